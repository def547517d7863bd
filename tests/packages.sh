#!/bin/bash
# Makes one of greet's packages with CPack, checks what it holds, and runs
# the greet inside it from a scratch folder: nothing is installed.
#
#   packages.sh CPACK CONFIG GENERATOR FILE STRIP [EMULATOR...] [-- CHECK...]
#
# FILE is the package's expected name; EMULATOR runs a cross-built greet;
# CHECK is a command that checks the packaged executable, named last.
set -u
cpack=$1 config=$2 generator=$3 file=$4 strip=$5
shift 5
emulator=()
while (($#)) && [[ $1 != -- ]]; do
    emulator+=("$1")
    shift
done
(($#)) && shift
check=("$@")
here=$(dirname "$0")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "FAIL ($file): $*" >&2
    status=1
}
# has PATH...: each PATH exists under the unpacked tree.
has() {
    for path; do
        [[ -e $tree/$path ]] || fail "holds no $path"
    done
}

"$cpack" --config "$config" -G "$generator" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; exit 1; }
package=$work/out/$file
[[ -f $package ]] || { echo "FAIL: CPack made no $file" >&2; exit 1; }

mkdir "$work/tree"
case $generator in
TGZ | ZIP)
    (cd "$work/tree" && cmake -E tar xf "$package") || exit 1
    tree=$work/tree/${file%.*}
    tree=${tree%.tar}
    ;;
DEB)
    dpkg-deb -x "$package" "$work/tree" || exit 1
    tree=$work/tree/usr
    control=$(dpkg-deb -f "$package") || exit 1
    for field in 'Package: greet' 'Section: utils' 'Architecture: amd64' \
        'Maintainer: .+ <.+@.+>' 'Description: [a-z].+' '^ [^ ].+'; do
        grep -Eq "^$field" <<<"$control" || fail "control lacks '$field'"
    done
    ;;
esac

case $generator in
TGZ) has share/man/man1/greet.1 share/doc/greet/README.md share/doc/greet/LICENSE ;;
ZIP) has README.md LICENSE ;;
DEB)
    has share/man/man1/greet.1.gz share/doc/greet/README.md \
        share/doc/greet/copyright share/doc/greet/changelog.gz
    for gz in share/man/man1/greet.1.gz share/doc/greet/changelog.gz; do
        gzip -t "$tree/$gz" 2>/dev/null || fail "$gz is not gzip"
    done
    if command -v lintian >/dev/null; then
        # Lintian warns when run as root, which says nothing of the package.
        lintian --fail-on error,warning "$package" 2>&1 |
            grep -v 'running with root privileges' >&2
        ((PIPESTATUS[0] == 0)) || fail 'lintian found faults'
    fi
    ;;
esac

exe=$(find "$tree/bin" -name 'greet*' -type f | head -n 1)
[[ -n $exe ]] || { echo "FAIL: holds no bin/greet" >&2; exit 1; }
# strip writes the time into a PE header unless SOURCE_DATE_EPOCH names
# one; the install that CPack runs sets it to 0, and so does this.
SOURCE_DATE_EPOCH=0 "$strip" -o "$work/stripped" "$exe" || exit 1
cmp -s "$exe" "$work/stripped" || fail 'the executable is not stripped'
if [[ $generator == ZIP ]]; then
    # The PE header starts where bytes 60 to 63 say; its time is at byte 8.
    header=$(od -An -tu4 -j60 -N4 "$exe")
    timestamp=$(od -An -tu4 -j$((header + 8)) -N4 "$exe")
    ((timestamp == 0)) || fail "the header's timestamp is $((timestamp)), not 0"
fi
if ((${#check[@]})); then
    "${check[@]}" "$exe" || status=1
fi

bash "$here/greet-cases.sh" file "${emulator[@]}" "$exe" || status=1
exit $status
