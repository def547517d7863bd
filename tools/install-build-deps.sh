#!/bin/bash
# Installs with apt-get what greet's presets and tools need on Debian 12
# and 13, only what is missing: the one list of greet's build
# dependencies. See --help.
#
#   tools/install-build-deps.sh [--list | --check | --current] [NAME...]
set -euo pipefail
cd "$(dirname "$0")/.."
tool='install-build-deps'
# shellcheck source=lib/shell/command-line.sh
. lib/shell/command-line.sh

known_tools=(release reproducible rebuild sign verify-release release-trust
    bench fresh-machine debhelper-build)
usage() { echo "usage: $0 [--list | --check | --current] [NAME...]"; }
help() {
    usage
    cat <<EOF
Installs with apt-get, as root, what the named presets and tools need on
Debian 12 and 13, and only what is missing; with no NAME, everything,
adding the other architectures the linux-ARCH and portable-ARCH presets
need. No Recommends are installed, as on Debian's build daemons, and
never a Wine of another architecture than x86-64.

NAME is a workflow preset (default, portable, sanitize, lint, a system's
of cmake/systems.txt such as windows or wasi, linux-ARCH, portable-ARCH),
a tool ($(fold -s -w 66 <<<"${known_tools[*]}")),
or toolchain: what shapes a release's bytes, which its build record
lists.

Options (one of them; before or after the NAMEs):
  --list     print what each NAME needs, one NAME a line
  --check    say what is not installed, and fail if anything is
  --current  install nothing missing, but bring each installed package a
             NAME needs, at a version Debian's archive no longer has, to
             the archive's: a release made then records only versions a
             rebuild's clean room can install (tools/rebuild.sh --chroot)
  --help     print this and exit
--list and --check install nothing and need no root.

Where this Debian release lacks a package, one line names each NAME it
cannot serve, and the rest is installed. For release, reproducible and
rebuild it also serves the builds the architecture table marks ?, where
this release has what they need; where it has not, a line says that a
release made here leaves them out, and those NAMEs are still served.

Exit status: 0 when every NAME is served; 1 when one named outright
cannot be, apt-get fails, root is needed, or --check finds something
missing; 2 on a wrong NAME or wrong use.
EOF
}
mode=install
option() {
    case $1 in
    --list | --check | --current)
        [[ $mode == install || $mode == "${1#--}" ]] ||
            wrong "--$mode and $1: one of them"
        mode=${1#--}
        ;;
    *) return 1 ;;
    esac
}
read_command_line "$@"
names=("${operands[@]}")

native=$(dpkg --print-architecture)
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
everything=("${required[@]}" "${optional[@]}" sanitize lint
    "${known_tools[@]}" toolchain)

# python3-debian reads each build's record of its files.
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
        # Each row's builds, but for the architecture releases are made on.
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
        # git for a clone's source archive; python3-apt and python3-debian
        # for the bill of materials and the build record.
        printf '%s\n' git python3 python3-apt python3-debian
        for name in "${required[@]}"; do needs "$name"; done
        # A rebuild verifies first; --chroot: mmdebstrap, umount and setsid.
        if [[ $1 == rebuild ]]; then
            needs verify-release
            printf '%s\n' mmdebstrap mount util-linux
        fi
        ;;
    sign) printf '%s\n' cmake gnupg rpm osslsigncode openssl python3-debian zip ;;
    # sqv judges the signatures.
    verify-release)
        printf '%s\n' cmake gnupg sqv rpm osslsigncode python3 python3-debian zip
        ;;
    release-trust)
        # Its own certificate and time-stamp authority (openssl), sqop,
        # keys aged by faketime, licenses checked against SPDX's list.
        needs sign
        needs verify-release
        printf '%s\n' openssl sqop faketime util-linux python3-apt \
            python3-license-expression python3-pytest
        ;;
    reproducible)
        # reprotest and what its variations run without depending on it;
        # faketime for the year-later builds; useradd and setpriv for the
        # throwaway user; a rebuild in a clean room.
        needs rebuild
        printf '%s\n' reprotest disorderfs fuse3 locales-all sudo mount \
            faketime passwd util-linux
        ;;
    toolchain)
        # Compilers, C libraries, CMake, Ninja, what packs, and base-files,
        # whose os-release the record names.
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
    # cmake reads the greeting from tests/program/greeting.cmake.
    bench) printf '%s\n' valgrind strace hyperfine dash cmake ;;
    # mount for mmdebstrap's mounts; Debian's python3 reads CTest's records.
    fresh-machine) printf '%s\n' mmdebstrap git mount python3 ;;
    # cmake reads the greeting its greet must write.
    debhelper-build) printf '%s\n' mmdebstrap util-linux mount cmake ;;
    *) return 1 ;;
    esac
}

named=${#names[@]}
((named)) || names=("${everything[@]}")
# A release also makes what it may leave out, where this release has it.
declare -A may_lack=()
for releasing in release reproducible rebuild; do
    [[ " ${names[*]} " == *" $releasing "* ]] || continue
    for name in "${optional[@]}"; do
        may_lack[$name]=1
        [[ " ${names[*]} " == *" $name "* ]] || names+=("$name")
    done
done
declare -A packages_of=()
for name in "${names[@]}"; do
    [[ -n $name ]] || wrong "an empty NAME; one of: ${everything[*]}"
    packages_of[$name]=$(needs "$name" | LC_ALL=C sort -u) ||
        wrong "no preset or tool ${name@Q}; one of: ${everything[*]}"
done

if [[ $mode == list ]]; then
    for name in "${names[@]}"; do
        echo "$name: ${packages_of[$name]//$'\n'/ }"
    done
    exit 0
fi
# installed PACKAGE: dpkg has it installed (PACKAGE may name an architecture).
installed() {
    [[ $(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null) == ii* ]]
}

if [[ $mode == current ]]; then
    ((EUID == 0)) ||
        { echo "install-build-deps: --current needs root" >&2; exit 1; }
    # A build a release made here leaves out, not installed, is not checked.
    checked=()
    for name in "${names[@]}"; do
        if [[ -v may_lack[$name] ]]; then
            for package in ${packages_of[$name]}; do
                installed "$package" || continue 2
            done
        fi
        checked+=("$name")
    done
    apt-get update -qq
    # shellcheck disable=SC2046 # the packages, a word each
    stale=$(greet_python buildinfo --stale $(for name in "${checked[@]}"; do
        echo "${packages_of[$name]}"
    done)) || exit 1
    if [[ -z $stale ]]; then
        echo "install-build-deps: ${checked[*]}: every package at a version" \
            "the archive has"
        exit 0
    fi
    echo "install-build-deps: to the archive's versions: ${stale//$'\n'/ }"
    # shellcheck disable=SC2086 # the packages, a word each
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends --allow-downgrades $stale </dev/null
    exit 0
fi

# find_available PACKAGE...: into available, those PACKAGEs this release
# has a candidate for, in one look-up; is_available PACKAGE asks.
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

# Each package asked about once. firm: needed by a NAME a release may not
# leave out; of the toolchain, what only leavable builds need is leavable.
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
# absent_for NAME: into absent, what NAME needs that this release lacks.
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
