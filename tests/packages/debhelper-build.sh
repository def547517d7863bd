#!/bin/bash
# Packages greet's source archive as a Debian packager would, with no patch
# (tests/packages/debhelper-fixture), in a buildd chroot of SUITE
# (lib/shell/debian-chroot.sh), natively and cross for each ARCH (arm64);
# then lintian must have nothing to say, and greet must be built with the
# packager's flags, not greet's own. As root:
#
#   tests/packages/debhelper-build.sh [--keep DIR] SOURCE_ARCHIVE SUITE [ARCH...]
#
# SOURCE_ARCHIVE is greet-VERSION.tar.gz; --keep DIR, a new folder, keeps
# the packages, .changes, .buildinfo and logs. One verdict line a step;
# exit status 0, 1 when a step fails, 2 on wrong use or when it cannot start.

# The archive is untrusted: its names are parsed, never put into shell
# text, and what it holds runs only in the chroot, as a user of its own.

# The steps' functions run only through step, mostly in the chroot.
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

# The fixture's changelog names the upstream version it packages; another
# version needs an entry of its own, as a packager would write.
read -r changelog_line <"$fixture/changelog"
[[ $changelog_line =~ ^greet\ \(([^\ ]+)-[0-9A-Za-z.~+]+\)\  ]] ||
    die "$fixture/changelog: no 'greet (VERSION-REVISION)' at its top"
[[ ${BASH_REMATCH[1]} == "$version" ]] ||
    die "$fixture/changelog is for greet ${BASH_REMATCH[1]}, not $version: add an entry for $version-1"

# What the packaged greet must write: the greeting greet's tests hold it
# to, read by cmake from this tree's tests/program/greeting.cmake, not the archive's.
if ! greeting=$(cmake -P "$source_dir/tests/program/greeting.cmake") || [[ -z $greeting ]]; then
    die "no greeting from $source_dir/tests/program/greeting.cmake"
fi

# shellcheck source=lib/shell/debian-chroot.sh
. "$source_dir/lib/shell/debian-chroot.sh"
chroot_sources "$suite" || exit 2
chroot_work debhelper-build || exit 2
mkdir "$work/in" "$work/logs"
# Copies, so that what is checked is what is built: the archive read once,
# within what a release's may weigh.
greet_python files take "$archive" "$work/in/$name" ||
    die "$archive: not a source archive to build"
cp -r -- "$fixture" "$work/in/debian"
# The description and the copyright are greet's packages' own, from this
# tree: the summary, then the rest as control's continuation lines.
awk 'NR == 1 { print "Description: " $0; next }
    { print " " ($0 == "" ? "." : $0) }' "$source_dir/packaging/description" \
    >>"$work/in/debian/control"
cp -- "$source_dir/packaging/debian/copyright" "$work/in/debian/"

user=builder
build=/build
top=greet-$version
jobs=$(nproc)
# A step in the chroot that runs longer than this is taken to hang.
limit=40m
# The steps print their verdicts here, mmdebstrap's own output goes to its log.
exec 3>&1

failed=0
# as_builder FUNCTION [ARG...]: FUNCTION, one of this script's, run by bash
# in the chroot as the builder, sealed off as on a buildd: in namespaces of
# its own, with no network and no pseudo-terminal, and whatever it leaves
# running is killed when it ends. mmdebstrap mounts a devpts for its hooks;
# only these namespaces lose it.
as_builder() {
    timeout --kill-after=30s "$limit" \
        unshare --mount --propagation private --pid --fork --kill-child --net \
        bash -c "$CHROOT_DEFS"$'\n''sealed "$@"' sealed "$root" "$@"
}
# sealed ROOT FUNCTION [ARG...]: in those namespaces, still outside the chroot.
sealed() {
    umount "$1/dev/pts"
    mount -t proc proc "$1/proc"
    exec setsid --wait chroot "$1" \
        setpriv --reuid="$user" --regid="$user" --init-groups --no-new-privs \
        env -i HOME="/home/$user" USER="$user" LOGNAME="$user" \
        PATH=/usr/bin:/bin LC_ALL=C.UTF-8 DEB_BUILD_OPTIONS="parallel=$jobs" \
        bash -c "$CHROOT_DEFS"$'\n''"$@"' "$2" "${@:2}"
}

# The archive as a packager takes it: greet_VERSION.orig.tar.gz, unpacked,
# with the packaging's debian/ put in.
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
    # Root's: the results, out of the builder's reach once collected.
    in_chroot "$root" install -d -m 755 /srv/out
    as_builder unpack
}

# What debian/control asks for, natively and for each cross build; the
# build profiles choose among them. A cross build needs more, as sbuild
# gives it: the cross compilers, and ARCH's own C and C++ libraries, where
# dpkg-shlibdeps looks for what greet links with.
build_deps() {
    in_chroot "$root" apt-get build-dep -y --no-install-recommends "$build/$top"
    for arch in "${archs[@]}"; do
        in_chroot "$root" apt-get satisfy -y --no-install-recommends \
            "crossbuild-essential-$arch, libc-dev:$arch, libstdc++-dev:$arch"
        in_chroot "$root" apt-get build-dep -y --no-install-recommends \
            -a "$arch" -P cross,nocheck "$build/$top"
    done
}

# Tests that need one skip, as on a buildd: script, which greet's tests
# use, finds none to open.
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

# The native build runs greet's tests (dh_auto_test), and they ran, those
# that make packages with dh's flags in the environment included.
build_native() {
    cd "$build/$top"
    dpkg-buildpackage -us -uc -b 2>&1 | tee "$build/native.log"
    grep -E '^100% tests passed, 0 tests failed out of [1-9]' "$build/native.log"
    grep -E ' package\.rpm \.+ +Passed' "$build/native.log"
    grep -E ' package\.checkout-times \.+ +Passed' "$build/native.log"
    grep -A20 'The following tests did not run' "$build/native.log" || true
}
# As a buildd cross-builds: tests neither built nor run.
build_cross() {
    cd "$build/$top"
    DEB_BUILD_OPTIONS="$DEB_BUILD_OPTIONS nocheck" \
        dpkg-buildpackage -a "$1" -Pcross,nocheck -us -uc -b
}

# The results, only regular files: into root's /srv/out, then copied out.
collect() {
    local file
    for file in "$root$build"/*.changes "$root$build"/*.buildinfo \
        "$root$build"/*.deb; do
        [[ -f $file && ! -L $file ]] || { echo "$file: not a regular file" >&2; return 1; }
        install -m 644 "$file" "$root/srv/out/"
    done
    ls -l "$root/srv/out"
}

# lint ARCH: lintian, at every level, has not a single tag to give on the
# build's .changes.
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

# unpack_deb PACKAGE ARCH DIR: the one .deb of PACKAGE for ARCH, unpacked
# into DIR.
unpack_deb() {
    local debs
    debs=(/srv/out/"$1"_*_"$2".deb)
    [[ ${#debs[@]} == 1 && -f ${debs[0]} ]] ||
        { echo "no single $1 .deb for $2: ${debs[*]}" >&2; return 1; }
    [[ $(dpkg-deb -f "${debs[0]}" Architecture) == "$2" ]] ||
        { echo "${debs[0]}: Architecture is not $2" >&2; return 1; }
    dpkg-deb -x "${debs[0]}" "$3"
}

# The packager's flags, not greet's own, made the native greet: its debug
# info shows dpkg's map of the build path to "." (so every compile folder
# is . or under it) and dpkg's optimization, and no build path is left in
# it or in greet; its hardening's BIND_NOW is in the binary.
native_flags() {
    local dir id debug dump comp_dir producer want got
    dir=$(mktemp -d)
    unpack_deb greet "$1" "$dir/bin"
    unpack_deb greet-dbgsym "$1" "$dir/dbg"
    id=$(readelf -n "$dir/bin/usr/bin/greet" | awk '/Build ID:/ { print $3 }')
    debug=$dir/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -n $id && -f $debug ]] || { echo "no debug file for build ID '$id'" >&2; return 1; }
    # readelf complains of the .debug file's empty .interp, harmlessly.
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

# The packaged greet writes the greeting, nothing else, and exits 0.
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

# A cross-built greet is a program of ARCH: its .deb says so, and its ELF
# machine is that of the C library ARCH's cross compiler links with.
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

# The steps of the two customize hooks.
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

# The archive holds greet-VERSION/ and nothing beside it, folders and
# regular files only, within the entries and the size a release's may
# unpack to: all read from its listing before anything is unpacked.
check_archive() {
    greet_python files untar "$work/in/$name" "$top"
}
step "$name holds $top/ alone, within bounds" check_archive
((failed == 0)) || exit 1

architectures=$native
((${#archs[@]} == 0)) || architectures+=$(printf ',%s' "${archs[@]}")
chroot_export work name version top user build greeting jobs limit native \
    archs architectures failed
# Beside lintian, what a packager's machine may have that greet's package
# tests use, so that they run in dh_auto_test under dh's exported flags:
# rpm, rpm2cpio and cpio to make and unpack the .rpm, python3-debian to
# read the packages.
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
