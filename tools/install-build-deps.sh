#!/bin/bash
# Installs, with apt-get, what greet's presets and tools need on Debian 12
# and Debian 13, and only what is missing: the one list of greet's build
# dependencies. Installing needs root; finding nothing missing does not.
#
#   tools/install-build-deps.sh [--list | --check | --current] [NAME...]
#
# NAME is a workflow preset (default, portable, sanitize, lint, a system's
# of cmake/systems.txt: windows, wasi; linux-ARCH, portable-ARCH), a tool
# (release, reproducible, rebuild, sign, verify-release, release-trust,
# bench, fresh-machine, debhelper-build), or toolchain: what shapes a
# release's bytes, which its build record lists; with none, every one of
# them. --list prints what each needs; --check says what is not installed,
# and fails if anything is. Neither installs anything.
#
# Where the running release lacks a package (musl for mipsel on Debian 13,
# say), one line names each NAME it cannot serve there, and everything else
# is installed. A release leaves out the builds that the architecture table
# marks as made only where Debian has what they need, so release lacks
# nothing for them: a line names each build it leaves out, and what this
# release lacks for it, with --check too. Options come before or after the
# NAMEs. Exit status: 0 when every NAME is served, 1 when one
# named outright cannot be (or apt-get fails, or --check finds something
# missing), 2 on a wrong NAME or use.
#
# --current installs nothing missing: it brings each installed package that
# a NAME needs, at a version that Debian's archive has not any more (an older
# point release's, another source's), to the archive's newest. A release
# made then names in its record only versions that a rebuild's clean room
# can install (tools/rebuild.sh --chroot).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
    echo "usage: $0 [--list | --check | --current] [NAME...]"
}
# wrong_use WHY: says what is wrong with the command line, and stops.
wrong_use() {
    echo "install-build-deps: $*" >&2
    usage >&2
    exit 2
}
mode=install names=() operands=false
for argument; do
    if $operands || [[ $argument != -* ]]; then
        names+=("$argument")
        continue
    fi
    case $argument in
    --list | --check | --current)
        [[ $mode == install || $mode == "${argument#--}" ]] ||
            wrong_use "--$mode and $argument: one of them"
        mode=${argument#--}
        ;;
    --help)
        usage
        echo "Installs what greet's presets and tools NAME need (all of them"
        echo "with none named), or with --list prints it, with --check says"
        echo "what is not installed, with --current brings what is installed"
        echo "to the archive's versions. NAME is a workflow preset (default,"
        echo "portable, sanitize, lint, linux-ARCH, portable-ARCH, or a"
        echo "system's of cmake/systems.txt), a tool (release, reproducible,"
        echo "rebuild, sign, verify-release, release-trust, bench,"
        echo "fresh-machine, debhelper-build) or toolchain."
        exit 0
        ;;
    --) operands=true ;;
    *) wrong_use "no option ${argument@Q}" ;;
    esac
done

native=$(dpkg --print-architecture)
# shellcheck source=lib/shell/command-line.sh
. lib/shell/command-line.sh
# shellcheck source=lib/shell/architectures.sh
. lib/shell/architectures.sh

# What a release runs; those marked ? it may leave out.
required=() optional=()
while read -r preset; do
    if [[ $preset == *\? ]]; then
        optional+=("${preset%\?}")
    else
        required+=("$preset")
    fi
done < <(shipping_presets)
everything=("${required[@]}" "${optional[@]}" sanitize lint release
    reproducible rebuild sign verify-release release-trust bench
    fresh-machine debhelper-build toolchain)

# Debian's python3 with deb822 reads what each build records of the files
# it makes (lib/greet/record.py).
build=(cmake ninja-build python3-debian)
unit_tests=(libgtest-dev) # the printers' tests, with GoogleTest
deb=(file dpkg-dev lintian) # CPack's .deb, its Depends, and lintian
rpm=(rpm rpmlint cpio)      # rpmbuild, and rpm2cpio and cpio to unpack it

# needs NAME: the packages NAME needs, one a line; fails on an unknown NAME.
needs() {
    local arch
    [[ -n $1 ]] || return 1
    # A system's preset: what its row of cmake/systems.txt names.
    if [[ -v system_name[$1] ]]; then
        printf '%s\n' "${build[@]}" "${system_compiler[$1]// /$'\n'}" \
            "${system_needs[$1]// /$'\n'}"
        return
    fi
    case $1 in
    default)
        printf '%s\n' "${build[@]}" g++ "${unit_tests[@]}" strace man-db \
            valgrind "${deb[@]}" "${rpm[@]}"
        ;;
    portable) printf '%s\n' "${build[@]}" g++ musl-dev strace man-db ;;
    sanitize) printf '%s\n' "${build[@]}" g++ "${unit_tests[@]}" strace man-db ;;
    lint)
        printf '%s\n' "${build[@]}" g++ "${unit_tests[@]}" clang-tidy \
            clang-format shellcheck gnupg python3
        ;;
    linux-* | portable-*)
        # The presets the table makes: the builds its row names, for every
        # architecture but the one releases are made on.
        arch=${1#*-}
        [[ -n $arch && -v triplet[$arch] && $arch != "$release_arch" &&
            " ${builds[$arch]//\?/} " == *" ${1%%-*} "* ]] || return 1
        ;;&
    linux-*)
        printf '%s\n' "${build[@]}" "g++-${triplet[$arch]}" qemu-user-static \
            googletest man-db "${deb[@]}"
        ;;
    portable-*)
        printf '%s\n' "${build[@]}" "g++-${triplet[$arch]}" "musl-dev:$arch" \
            qemu-user-static man-db
        ;;
    release | rebuild)
        # git for the source archive of a clone; Debian's python3 writes the
        # bill of materials and the build record, with apt's reading of what
        # is installed, and deb822 reads the record.
        printf '%s\n' git python3 python3-apt python3-debian
        for name in "${required[@]}"; do needs "$name"; done
        # A rebuild verifies the download first. With --chroot, mmdebstrap
        # makes its clean room, and mount's umount and util-linux's setsid
        # clean up what it leaves.
        if [[ $1 == rebuild ]]; then
            needs verify-release
            printf '%s\n' mmdebstrap mount util-linux
        fi
        ;;
    sign) printf '%s\n' cmake gnupg rpm osslsigncode openssl python3-debian zip ;;
    # sqv judges the signatures; Debian's python3 with deb822 reads the rest.
    verify-release)
        printf '%s\n' cmake gnupg sqv rpm osslsigncode python3 python3-debian zip
        ;;
    release-trust)
        # The test of both, which makes its own throwaway certificate and
        # time-stamp authority, has sqop check the signature too, and ages
        # keys with faketime; the bill of materials' licenses are checked
        # against SPDX's list, and the build record against what apt says
        # is installed.
        needs sign
        needs verify-release
        printf '%s\n' openssl sqop faketime util-linux python3-apt \
            python3-license-expression
        ;;
    reproducible)
        # reprotest, and what its variations run that it does not depend on:
        # disorderfs and fusermount, another locale, sudo, and umount;
        # faketime for the year-later builds; useradd and setpriv for the
        # throwaway user. The last release is a rebuild's, in a clean room.
        needs rebuild
        printf '%s\n' reprotest disorderfs fuse3 locales-all sudo mount \
            faketime passwd util-linux
        ;;
    toolchain)
        # The compilers and C libraries, CMake and Ninja, and what packs.
        # base-files, whose /etc/os-release and /etc/debian_version the
        # record names.
        printf '%s\n' "${build[@]}" g++ musl-dev dpkg dpkg-dev rpm tar gzip \
            zip python3 base-files
        for preset in "${systems[@]}"; do
            printf '%s\n' "${system_compiler[$preset]// /$'\n'}"
        done
        for arch in "${architectures[@]}"; do
            [[ $arch == "$native" ]] && continue
            echo "g++-${triplet[$arch]}"
            [[ " ${builds[$arch]} " == *" portable"* ]] && echo "musl-dev:$arch"
        done
        ;;
    # cmake reads the greeting from tests/greeting.cmake.
    bench) printf '%s\n' valgrind strace hyperfine dash cmake ;;
    # mount for mmdebstrap's mounts; Debian's python3 reads CTest's records.
    fresh-machine) printf '%s\n' mmdebstrap git mount python3 ;;
    # A distribution's build of the source archive, in a chroot of its own;
    # cmake reads the greeting its greet must write.
    debhelper-build) printf '%s\n' mmdebstrap util-linux mount cmake ;;
    *) return 1 ;;
    esac
}

named=${#names[@]}
((named)) || names=("${everything[@]}")
# A release also makes what it may leave out, where this release has it.
declare -A may_lack=()
for tool in release reproducible rebuild; do
    [[ " ${names[*]} " == *" $tool "* ]] || continue
    for name in "${optional[@]}"; do
        may_lack[$name]=1
        [[ " ${names[*]} " == *" $name "* ]] || names+=("$name")
    done
done
declare -A packages_of=()
for name in "${names[@]}"; do
    [[ -n $name ]] || wrong_use "an empty NAME; one of: ${everything[*]}"
    packages_of[$name]=$(needs "$name" | LC_ALL=C sort -u) || {
        echo "install-build-deps: no preset or tool ${name@Q}; one of:" \
            "${everything[*]}" >&2
        usage >&2
        exit 2
    }
done

if [[ $mode == list ]]; then
    for name in "${names[@]}"; do
        echo "$name: ${packages_of[$name]//$'\n'/ }"
    done
    exit 0
fi
if [[ $mode == current ]]; then
    ((EUID == 0)) ||
        { echo "install-build-deps: --current needs root" >&2; exit 1; }
    apt-get update -qq
    # shellcheck disable=SC2046 # the packages, a word each
    stale=$(greet_python buildinfo --stale \
        $(printf '%s\n' "${packages_of[@]}")) || exit 1
    if [[ -z $stale ]]; then
        echo "install-build-deps: ${names[*]}: every package at a version" \
            "the archive has"
        exit 0
    fi
    echo "install-build-deps: to the archive's versions: ${stale//$'\n'/ }"
    # shellcheck disable=SC2086 # the packages, a word each
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends --allow-downgrades $stale </dev/null
    exit 0
fi

# installed PACKAGE: dpkg has it installed (PACKAGE may name an architecture).
installed() {
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}

# find_available PACKAGE...: into available, those of PACKAGEs this release
# has, from one look-up for all, as apt-cache policy names them (this
# machine's architecture unnamed) and with a candidate; is_available asks.
declare -A available=()
find_available() {
    local package
    while read -r package; do
        available[$package]=1
    done < <(LC_ALL=C apt-cache policy "$@" 2>/dev/null | awk '
        /^[^ ].*:$/ { package = substr($0, 1, length($0) - 1) }
        /^  Candidate:/ && $2 != "(none)" { print package }')
}
is_available() {
    [[ -v available[${1%:"$native"}] ]]
}

# Each package asked about once, however many names need it; firm: those
# a name needs that a release may not leave out (may_lack). The toolchain
# lists the compilers of the builds a release may leave out too: what only
# they need is as leavable as they are.
declare -A wanted=() missing=() firm=() only_leavable=()
if [[ " ${names[*]} " == *" toolchain "* ]]; then
    for package in $(for name in "${optional[@]}"; do needs "$name"; done); do
        only_leavable[$package]=1
    done
    for package in $(for name in "${required[@]}"; do needs "$name"; done); do
        unset -v 'only_leavable[$package]'
    done
fi
for name in "${names[@]}"; do
    for package in ${packages_of[$name]}; do
        wanted[$package]=1
        [[ -v may_lack[$name] ]] ||
            [[ $name == toolchain && -v only_leavable[$package] ]] ||
            firm[$package]=1
    done
done
for package in "${!wanted[@]}"; do
    installed "$package" || missing[$package]=1
done
# shellcheck source=/dev/null
release=$(. /etc/os-release && echo "${PRETTY_NAME:-this release}")
declare -A unavailable=()
# absent_for NAME: into absent, the packages NAME needs that this release
# does not have (unavailable).
absent_for() {
    local package
    absent=()
    for package in ${packages_of[$1]}; do
        if [[ -v unavailable[$package] ]]; then
            absent+=("$package")
        fi
    done
}
# leaves_out NAME: a release made here leaves NAME out, and says why; of
# the toolchain, that it is served without what those builds alone need.
leaves_out() {
    if [[ $1 == toolchain ]]; then
        echo "install-build-deps: toolchain: $release has no ${absent[*]}," \
            "which only the builds a release made here leaves out need"
        return
    fi
    echo "install-build-deps: a release made here leaves out $1: $release" \
        "has no ${absent[*]}"
}
if [[ $mode == check ]]; then
    # What a release may leave out, and this release cannot have, is not
    # missing: the release is made without it, and that is said.
    leavable=()
    for package in "${!missing[@]}"; do
        [[ -v firm[$package] ]] || leavable+=("$package")
    done
    ((${#leavable[@]} == 0)) || find_available "${leavable[@]}"
    for package in "${leavable[@]}"; do
        is_available "$package" && continue
        unset -v 'missing[$package]'
        unavailable[$package]=1
    done
    served=()
    for name in "${names[@]}"; do
        absent_for "$name"
        ((${#absent[@]})) && leaves_out "$name"
        [[ ${#absent[@]} == 0 || $name == toolchain ]] && served+=("$name")
    done
    if ((${#missing[@]})); then
        echo "install-build-deps: not installed:" "${!missing[@]}"
        exit 1
    fi
    echo "install-build-deps: nothing missing for ${served[*]}"
    exit 0
fi
if ((${#missing[@]} == 0)); then
    echo "install-build-deps: nothing missing for ${names[*]}"
    exit 0
fi
((EUID == 0)) || {
    echo "install-build-deps: needs root to install:" "${!missing[@]}" >&2
    exit 1
}

# Another architecture's packages need it added, then every list fetched.
for package in "${!missing[@]}"; do
    arch=${package#*:}
    [[ $package == *:* && $arch != "$native" ]] || continue
    dpkg --print-foreign-architectures | grep -qx "$arch" ||
        dpkg --add-architecture "$arch"
done
apt-get update -qq

find_available "${!missing[@]}"
install=()
for package in "${!missing[@]}"; do
    if is_available "$package"; then
        install+=("$package")
    else
        unavailable[$package]=1
    fi
done
if ((${#install[@]})); then
    mapfile -t install < <(printf '%s\n' "${install[@]}" | LC_ALL=C sort -u)
    # Only what is asked for: no Recommends, as Debian's build daemons.
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends "${install[@]}" </dev/null
fi

# What could not be served, said last, where it is seen.
status=0
for name in "${names[@]}"; do
    # The toolchain is the record's list; the presets say what they lack.
    [[ $name == toolchain ]] && continue
    absent_for "$name"
    ((${#absent[@]})) || continue
    if [[ -v may_lack[$name] ]]; then
        leaves_out "$name" >&2
        continue
    fi
    echo "install-build-deps: $release cannot serve $name: it has no" \
        "${absent[*]}" >&2
    # A failure when named outright; with none named, this release's lack.
    ((named)) && status=1
done

# Wine of another architecture cannot run the x86-64 greet.exe, and apt
# must never have brought one in.
if other=$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}:${Architecture}\n' \
    'wine*' 'libwine*' 2>/dev/null | sed -n 's/^ii *//p' |
    grep -v ':\(amd64\|all\)$'); then
    echo "install-build-deps: Wine of another architecture is installed:" \
        "$other" >&2
    status=1
fi
exit $status
