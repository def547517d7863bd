#!/bin/bash
# Packages greet's source archive as a Debian packager would, with no
# patch, in a buildd chroot of SUITE, natively and cross for each ARCH;
# lintian must say nothing and greet must carry the packager's flags.
#
#   tests/packages/debhelper-build.sh [--keep DIR] SOURCE_ARCHIVE SUITE [ARCH...]
#
# Run as root. --keep DIR, a new folder, keeps packages and logs. Exit 0,
# 1 when a step fails, 2 on wrong use. The archive is untrusted: its names
# never enter shell text and its contents run only in the chroot.
# The step functions run only through step.
# shellcheck disable=SC2317
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
fixture=$source_dir/tests/packages/debhelper-fixture/debian

usage() { echo "usage: $0 [--keep DIR] SOURCE_ARCHIVE SUITE [ARCH...]"; }
tool=debhelper-build
# shellcheck source=lib/shell/command-line.sh
. "$source_dir/lib/shell/command-line.sh"
die() {
    echo "debhelper-build: $*" >&2
    exit 2
}
keep=
operands=()
while (($#)); do
    case $1 in
    --keep)
        (($# >= 2)) || wrong "--keep needs a DIR"
        keep=$2
        shift
        [[ ! -e $keep && ! -L $keep ]] || die "$keep already exists"
        ;;
    --help) usage; exit 0 ;;
    -*) wrong "no option ${1@Q}" ;;
    *) operands+=("$1") ;;
    esac
    shift
done
set -- "${operands[@]}"
(($# >= 2)) || wrong "SOURCE_ARCHIVE and SUITE are needed"
archive=$1
suite=$2
shift 2
[[ $suite =~ ^[a-z]+$ ]] || die "'$suite' is not a Debian codename"
name=${archive##*/}
[[ $name =~ ^greet-([0-9][0-9A-Za-z.~+-]*)\.tar\.gz$ ]] ||
    die "$archive: not named greet-VERSION.tar.gz"
version=${BASH_REMATCH[1]}
[[ -f $archive ]] || die "$archive: not a file"
((EUID == 0)) || die "run it as root"
for command in mmdebstrap unshare setsid timeout mount umount chroot apt-get tar cmake; do
    command -v $command >/dev/null || die "$command is not installed"
done
native=$(dpkg --print-architecture)
archs=()
for arch in "$@"; do
    [[ $arch =~ ^[a-z0-9][a-z0-9-]*$ ]] || die "'$arch' is not a Debian architecture"
    [[ $arch != "$native" ]] || die "$arch is this machine's own architecture"
    [[ " ${archs[*]} " == *" $arch "* ]] || archs+=("$arch")
done

# A new upstream version needs its own changelog entry, as a packager writes.
read -r changelog_line <"$fixture/changelog"
[[ $changelog_line =~ ^greet\ \(([^\ ]+)-[0-9A-Za-z.~+]+\)\  ]] ||
    die "$fixture/changelog: no 'greet (VERSION-REVISION)' at its top"
[[ ${BASH_REMATCH[1]} == "$version" ]] ||
    die "$fixture/changelog is for greet ${BASH_REMATCH[1]}, not $version: add an entry for $version-1"

# The greeting comes from this tree's tests, not from the archive.
if ! greeting=$(cmake -P "$source_dir/tests/program/greeting.cmake") || [[ -z $greeting ]]; then
    die "no greeting from $source_dir/tests/program/greeting.cmake"
fi

# shellcheck source=lib/shell/debian-chroot.sh
. "$source_dir/lib/shell/debian-chroot.sh"
chroot_sources "$suite" || exit 2
chroot_work debhelper-build || exit 2
mkdir "$work/in" "$work/logs"
# Copies, so what is checked is what is built; the archive is read once.
greet_python files take "$archive" "$work/in/$name" ||
    die "$archive: not a source archive to build"
cp -r -- "$fixture" "$work/in/debian"
# The description and copyright come from this tree's packaging.
awk 'NR == 1 { print "Description: " $0; next }
    { print " " ($0 == "" ? "." : $0) }' "$source_dir/packaging/description" \
    >>"$work/in/debian/control"
cp -- "$source_dir/packaging/debian/copyright" "$work/in/debian/"

user=builder
build=/build
top=greet-$version
jobs=$(nproc)
# A chroot step running longer than this is taken to hang.
limit=40m
# Verdicts go to fd 3; mmdebstrap's output goes to its log.
exec 3>&1

failed=0
# as_builder FUNCTION [ARG...]: runs FUNCTION in the chroot as the builder,
# sealed as on a buildd: no network, no pseudo-terminal, and whatever it
# leaves running is killed. mmdebstrap's devpts is lost only in here.
as_builder() {
    timeout --kill-after=30s "$limit" \
        unshare --mount --propagation private --pid --fork --kill-child --net \
        bash -c "$CHROOT_DEFS"$'\n''sealed "$@"' sealed "$root" "$@"
}
# sealed ROOT FUNCTION [ARG...]: inside the namespaces, before chroot.
sealed() {
    umount "$1/dev/pts"
    mount -t proc proc "$1/proc"
    exec setsid --wait chroot "$1" \
        setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs \
        env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
        PATH=/usr/bin:/bin LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="parallel=$jobs" \
        bash -c "$CHROOT_DEFS"$'\n''"$@"' "$2" "${@:2}"
}

# The archive as a packager takes it: the .orig.tar.gz, unpacked, with debian/.
unpack() {
    cd "$build"
    cp "/srv/in/$top.tar.gz" "greet_$version.orig.tar.gz"
    tar -xzf "greet_$version.orig.tar.gz"
    [[ -d $top && ! -L $top ]] || { echo "$name: $top is not a folder" >&2; return 1; }
    [[ ! -e $top/debian && ! -L $top/debian ]] ||
        { echo "$name: $top/debian is there already" >&2; return 1; }
    cp -r /srv/in/debian "$top/debian"
}
prepare() {
    in_chroot "$root" useradd --create-home --shell /bin/bash "$user"
    in_chroot "$root" install -d -o "$user" -g "$user" "$build"
    # Root owns the results, out of the builder's reach.
    in_chroot "$root" install -d -m 755 /srv/out
    as_builder unpack
}

# Build dependencies, native and for each cross build. A cross build also
# needs what sbuild gives: cross compilers and ARCH's C and C++ libraries,
# where dpkg-shlibdeps looks.
build_deps() {
    in_chroot "$root" apt-get build-dep -y --no-install-recommends "$build/$top"
    for arch in "${archs[@]}"; do
        in_chroot "$root" apt-get satisfy -y --no-install-recommends \
            "crossbuild-essential-$arch, libc-dev:$arch, libstdc++-dev:$arch"
        in_chroot "$root" apt-get build-dep -y --no-install-recommends \
            -a "$arch" -P cross,nocheck "$build/$top"
    done
}

# Tests that need a terminal skip, as on a buildd: script finds none.
no_terminal() {
    local said
    command -v script >/dev/null || { echo "no script to try with" >&2; return 1; }
    if said=$(script -qec true /dev/null 2>&1); then
        echo "script made a pseudo-terminal" >&2
        return 1
    fi
    echo "$said"
    [[ $said == *"failed to create pseudo-terminal"* ]]
}

# The native build runs greet's tests, including those run with dh's flags.
build_native() {
    cd "$build/$top"
    dpkg-buildpackage -us -uc -b 2>&1 | tee "$build/native.log"
    grep -E '^100% tests passed, 0 tests failed out of [1-9]' "$build/native.log"
    grep -E ' package\.rpm \.+ +Passed' "$build/native.log"
    grep -E ' package\.checkout-times \.+ +Passed' "$build/native.log"
    grep -A20 'The following tests did not run' "$build/native.log" || true
}
# As a buildd cross-builds: no tests.
build_cross() {
    cd "$build/$top"
    DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS nocheck" \
        dpkg-buildpackage -a "$1" -Pcross,nocheck -us -uc -b
}

# Only regular files are collected, into root's /srv/out.
collect() {
    local file
    for file in "$root$build"/*.changes "$root$build"/*.buildinfo \
        "$root$build"/*.deb; do
        [[ -f $file && ! -L $file ]] || { echo "$file: not a regular file" >&2; return 1; }
        install -m 644 "$file" "$root/srv/out/"
    done
    ls -l "$root/srv/out"
}

# lint ARCH: lintian at every level gives no tag on the .changes.
lint() {
    local tags changes
    changes=(/srv/out/greet_*_"$1".changes)
    [[ ${#changes[@]} == 1 && -f ${changes[0]} ]] ||
        { echo "no single .changes for $1: ${changes[*]}" >&2; return 1; }
    lintian --no-cfg -EvIL +pedantic --fail-on error,warning,info,pedantic \
        "${changes[0]}" 2>&1 | tee "$HOME/lintian.log"
    tags=$(grep -Ev '^N: ' "$HOME/lintian.log" || true)
    [[ -z $tags ]] || { echo "lintian: tags given" >&2; return 1; }
}

# unpack_deb PACKAGE ARCH DIR: unpacks the one .deb of PACKAGE for ARCH.
unpack_deb() {
    local debs
    debs=(/srv/out/"$1"_*_"$2".deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] ||
        { echo "no single $1 .deb for $2: ${debs[*]}" >&2; return 1; }
    [[ $(dpkg-deb -f "${debs[0]}" Architecture) == "$2" ]] ||
        { echo "${debs[0]}: Architecture is not $2" >&2; return 1; }
    dpkg-deb -x "${debs[0]}" "$3"
}

# The packager's flags built the native greet: every DW_AT_comp_dir is
# mapped to ".", it has dpkg's -O, no build path is left, and BIND_NOW is set.
native_flags() {
    local dir id debug dump comp_dir producer want got
    dir=$(mktemp -d)
    unpack_deb greet "$1" "$dir/bin"
    unpack_deb greet-dbgsym "$1" "$dir/dbg"
    id=$(readelf -n "$dir/bin/usr/bin/greet" | awk '/Build ID:/ { print $3 }')
    debug=$dir/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -n $id && -f $debug ]] || { echo "no debug file for build ID '$id'" >&2; return 1; }
    # readelf complains harmlessly of the .debug file's empty .interp.
    dump=$(readelf --debug-dump=info,rawline "$debug" 2>"$dir/readelf.err") ||
        { cat "$dir/readelf.err" >&2; return 1; }
    awk '/DW_AT_comp_dir/ { print $NF }' <<<"$dump" | sort -u >"$dir/comp_dirs"
    echo "DW_AT_comp_dir: $(paste -sd ' ' "$dir/comp_dirs")"
    [[ -s $dir/comp_dirs ]] || { echo "no DW_AT_comp_dir" >&2; return 1; }
    while read -r comp_dir; do
        [[ $comp_dir == . || $comp_dir == ./* ]] ||
            { echo "DW_AT_comp_dir $comp_dir: not mapped to . by dpkg" >&2; return 1; }
    done <"$dir/comp_dirs"
    want=$(dpkg-buildflags --get CXXFLAGS | grep -oE -- '-O[^ ]*' | paste -sd ' ')
    grep 'DW_AT_producer' <<<"$dump" >"$dir/producers"
    [[ -s $dir/producers ]] || { echo "no DW_AT_producer" >&2; return 1; }
    while read -r producer; do
        got=$(grep -oE -- '-O[^ ]*' <<<"$producer" | paste -sd ' ')
        [[ $got == "$want" ]] ||
            { echo "compiled with '$got', not dpkg's '$want': $producer" >&2; return 1; }
    done <"$dir/producers"
    if grep -F "$build/$top" <<<"$dump"; then
        echo "the debug info names the build path" >&2
        return 1
    fi
    if grep -alF "$build/$top" "$debug" "$dir/bin/usr/bin/greet"; then
        echo "the build path is in the files above" >&2
        return 1
    fi
    readelf -d "$dir/bin/usr/bin/greet" | grep -E '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' ||
        { echo "greet is not bound at start-up (BIND_NOW)" >&2; return 1; }
}

native_run() {
    local dir
    dir=$(mktemp -d)
    unpack_deb greet "$1" "$dir"
    "$dir/usr/bin/greet" >"$dir/out" 2>"$dir/err"
    local LC_ALL=C wrote
    wrote=$(head -c 200 "$dir/out" | tr -d '\0'; echo .)
    wrote=${wrote%.}
    printf '%s' "$greeting" | cmp -s - "$dir/out" || {
        echo "greet wrote ${wrote@Q}, where the greeting is ${greeting@Q}: the" \
            "tests' greeting is tests/program/greeting.cmake's, the program's is" \
            "print.cpp's and print1.cpp's" >&2
        return 1
    }
    [[ ! -s $dir/err ]] || { echo "greet wrote to standard error:" >&2; cat "$dir/err" >&2; return 1; }
}

# A cross-built greet's ELF machine matches ARCH's libc.
cross_machine() {
    local dir libc want got
    dir=$(mktemp -d)
    unpack_deb greet "$1" "$dir"
    libc=$("$(dpkg-architecture -a "$1" -qDEB_HOST_GNU_TYPE 2>/dev/null)-gcc" \
        -print-file-name=libc.so.6)
    want=$(readelf -h "$libc" | grep 'Machine:')
    got=$(readelf -h "$dir/usr/bin/greet" | grep 'Machine:')
    echo "greet: $got; $libc: $want"
    [[ -n $got && $got == "$want" ]]
}

build_steps() {
    step "user $user unpacks $name as greet_$version.orig.tar.gz, adds debian/" prepare
    ((failed == 0)) || exit 1
    step "build dependencies from debian/control for $architectures" build_deps
    ((failed == 0)) || exit 1
    step "no pseudo-terminal where greet builds" as_builder no_terminal
    ((failed == 0)) || exit 1
    step "dpkg-buildpackage -us -uc -b: $native, greet's tests included" \
        as_builder build_native
    for arch in "${archs[@]}"; do
        step "dpkg-buildpackage -a $arch -Pcross,nocheck -us -uc -b" \
            as_builder build_cross "$arch"
    done
    ((failed == 0)) || exit 1
    step "results collected" collect
    exit "$failed"
}
judge_steps() {
    for arch in "$native" "${archs[@]}"; do
        step "lintian greet_*_$arch.changes: no tag at all" \
            as_builder lint "$arch"
    done
    step "$native greet: dpkg's path map and hardening, no build path" \
        as_builder native_flags "$native"
    step "$native greet from its .deb writes the greeting" \
        as_builder native_run "$native"
    for arch in "${archs[@]}"; do
        step "$arch greet: a program for $arch" as_builder cross_machine "$arch"
    done
    exit "$failed"
}

# The archive holds greet-VERSION/ alone, only folders and regular files,
# within release bounds, checked from its listing before unpacking.
check_archive() {
    greet_python files untar "$work/in/$name" "$top"
}
step "$name holds $top/ alone, within bounds" check_archive
((failed == 0)) || exit 1

architectures=$native
((${#archs[@]} == 0)) || architectures+=$(printf ',%s' "${archs[@]}")
chroot_export work name version top user build greeting jobs limit native \
    archs architectures failed
# Besides lintian, what greet's package tests need to run in dh_auto_test:
# rpm, rpm2cpio and cpio for the .rpm, python3-debian to read packages.
started=$EPOCHSECONDS
log=$(new_log mmdebstrap)
status=0
chroot_make "$suite" --variant=buildd --architectures="$architectures" \
    --include=lintian,rpm,rpm2cpio,cpio,python3-debian \
    --customize-hook="copy-in $work/in /srv" \
    --customize-hook="$(chroot_hook build_steps)" \
    --customize-hook="copy-out /srv/out $work" \
    --customize-hook="$(chroot_hook judge_steps)" \
    >"$log" 2>&1 || status=$?
verdict "mmdebstrap: a buildd chroot of $suite ($architectures), used and removed" \
    "$started" "$status" "$log"
step "nothing left of the chroot" chroot_gone

if [[ -n $keep ]]; then
    mkdir -- "$keep"
    cp -r -- "$work/logs" "$keep/logs"
    [[ ! -d $work/out ]] || cp -- "$work/out"/* "$keep/"
    echo "debhelper-build: kept in $keep" >&3
fi
exit $failed
