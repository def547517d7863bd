#!/bin/bash
# Builds greet as a distribution does, with plain cmake and the
# packager's flags, and checks each took effect: greet's own policy
# (warnings, hardening, path maps) comes only with its presets.
#
#   packager-build.sh CMAKE GENERATOR SOURCE_DIR CXX READELF
#
# The packager's choices are ones greet's policy would override: build
# type None with -O1, a debug path map (as debugedit and dpkg want), lazy
# binding, no RELRO, an absolute bin folder, installed stripped.
set -u
cmake=$1 generator=$2 source_dir=$3 cxx=$4 readelf=$5
export LC_ALL=C
# shellcheck source=tests/nested.sh
. "$(dirname "$0")/../nested.sh"

test_scratch packager-build
# quietly COMMAND...: shows COMMAND's output only when it fails.
quietly() {
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
}

build=$work/build root=$work/root
debug_root=/usr/src/debug/greet
# Use the packager's flags, not those of the calling shell.
own_build_flags
export CXXFLAGS="-O1 -g -ffile-prefix-map=$source_dir=$debug_root -ffile-prefix-map=$build=$debug_root/build"
export LDFLAGS="-Wl,-z,lazy -Wl,-z,norelro"
quietly "$cmake" -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=None -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_BINDIR=/usr/games
quietly "$cmake" --build "$build"
exe=$build/greet

# Debug sources sit where the packager's map puts them, each unit under
# its tree name, with no build path left in the binary.
info=$("$readelf" --debug-dump=info "$exe") || exit 1
attribute() {
    sed -nE "s/.*DW_AT_$1 *: (\(indirect[^)]*\): )?//p" <<<"$info"
}
units=$(attribute name | grep '\.cpp$')
for unit in main.cpp print.cpp print1.cpp; do
    grep -qx "$debug_root/$unit" <<<"$units" ||
        fail "$unit is not $debug_root/$unit in the debug information: ${units//$'\n'/ }"
done
dirs=$(attribute comp_dir | grep -v "^$debug_root/build$")
[[ -z $dirs ]] || fail "built in '$(head -n 1 <<<"$dirs")', not $debug_root/build"
for dir in "$source_dir" "$build"; do
    ! grep -qF "$dir" "$exe" || fail "the binary holds the build path $dir"
done

# The packager's optimization, and none of greet's hardening.
producer=$(attribute producer | head -n 1)
[[ $producer == *" -O1"* ]] || fail "not built with the packager's -O1: $producer"
for flag in -O2 -O3 -fstack-protector-strong -fstack-clash-protection -fcf-protection; do
    [[ $producer != *" $flag"* ]] || fail "greet's own $flag: $producer"
done

# The packager's link: bound lazily, no RELRO.
"$readelf" -dW "$exe" | grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' &&
    fail "bound at start-up despite -z lazy"
"$readelf" -lW "$exe" | grep -q GNU_RELRO && fail "has RELRO despite -z norelro"

# Installed stripped into the absolute bin folder. The doc folder holds the
# README but no license: a distribution ships that its own way.
DESTDIR=$root quietly "$cmake" --install "$build" --strip
if [[ -f $root/usr/games/greet ]]; then
    "$readelf" -SW "$root/usr/games/greet" | grep -Eq ' \.(symtab|comment) ' &&
        fail "/usr/games/greet is not stripped"
else
    fail "nothing installed as /usr/games/greet"
fi
[[ -f $root/usr/share/man/man1/greet.1 ]] || fail "no man page installed"
docs=$(cd "$root/usr/share/doc/greet" 2>/dev/null && printf '%s ' *)
[[ $docs == "README.md " ]] || fail "the documentation folder holds '${docs% }', not README.md"
exit $status
