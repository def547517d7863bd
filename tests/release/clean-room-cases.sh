#!/bin/bash
# Tests tools/rebuild.sh --chroot on small releases crafted from DIST:
# stopped, failing, with versions the archive lacks, or with shell text
# in the record, side by side. Each must exit as it should and leave no
# folder, mount or process. First, without root, it checks how the
# chroots read the mount table and apt's sources.
#
#   tests/release/clean-room-cases.sh DIST
#
# The rebuilds need root, mmdebstrap and current apt lists.
# shellcheck disable=SC2317 # the cases' functions run side by side, by name
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$(cd "$here/../../tools" && pwd)
usage() { echo "usage: $0 DIST"; }
tool=clean-room
# shellcheck source=lib/shell/command-line.sh
. "$here/../../lib/shell/command-line.sh"
# shellcheck source=tests/nested.sh
. "$here/../nested.sh"
no_options "$@"
(($# == 1)) || wrong "one DIST, a release's folder"
[[ -f $1/SHA256SUMS ]] || wrong "${1@Q} holds no SHA256SUMS: no release"
dist=$(cd "$1" && pwd)
export PYTHONDONTWRITEBYTECODE=1
record() { greet_python record "$@"; }
if ! { record_name=$(record locate "$dist") &&
    source=$(record files "$dist" Kind=source) &&
    epoch=$(record field "$dist/$record_name" Source-Date-Epoch) &&
    release=$(record field "$dist/$record_name" Build-Release); }; then
    echo "clean-room: $dist has no readable build record" >&2
    exit 2
fi
top=${source%.tar.gz}
native=$(dpkg --print-architecture)
# shellcheck source=lib/shell/debian-chroot.sh
. "$here/../../lib/shell/debian-chroot.sh"
# shellcheck source=lib/shell/side-by-side.sh
. "$here/../../lib/shell/side-by-side.sh"

work=$(mktemp -d)
# The cases run in groups of their own, which a signal to this one misses.
trap 'side_stop; remove_chroots "$work" || echo "clean-room: $work is left" >&2' EXIT
# shellcheck disable=SC2119 # no message of its own
exit_on_signals
work=$(cd "$work" && pwd -P)
failed=0
pass() { echo "pass: $*"; }
fail() {
    echo "FAIL: $*" >&2
    failed=1
}

# Mount table lines and the mount point each names (field 5, printf %b).
while IFS='|' read -r line wanted; do
    mapfile -td '' seen < <(mount_points <<<"$line")
    printf -v wanted '%b' "$wanted"
    if [[ ${#seen[@]} == 1 && ${seen[0]} == "$wanted" ]]; then
        pass "mount table: $line"
    else
        fail "mount table: $line: read as ${seen[*]@Q}, not ${wanted@Q}"
    fi
done <<'EOF'
36 28 8:1 / /srv/plain rw,relatime shared:1 - ext4 /dev/vda rw|/srv/plain
37 28 0:40 / /tmp/sp\040ace rw - tmpfs tmpfs rw|/tmp/sp ace
38 28 0:41 / /tmp/t\011ab rw - tmpfs tmpfs rw|/tmp/t\tab
39 28 0:42 / /tmp/line\012end rw - tmpfs tmpfs rw|/tmp/line\nend
40 28 0:43 / /tmp/back\134slash rw - tmpfs tmpfs rw|/tmp/back\\slash
41 28 0:44 / /tmp/\134040 rw - tmpfs tmpfs rw|/tmp/\\040
42 28 0:45 / /a\040\040b\011\012\134c rw - tmpfs tmpfs rw|/a  b\t\n\\c
43 28 8:1 /sub\040dir /mnt rw shared:2 master:3 - ext4 /dev/vda rw|/mnt
44 28 0:46 / /tmp/a\057c rw - tmpfs tmpfs rw|/tmp/a\\057c
45 28 0:47 / /tmp/q\x20z\040w rw - tmpfs tmpfs rw|/tmp/q\\x20z w
EOF

# Mounts under a path, deepest first, not beside it with a longer name.
# A name ending in a byte that begins a UTF-8 character (\351) must not
# hide the ones after it.
under=$'/tmp/a b'
printf '%s\n' '50 28 0:50 / /tmp/a\040b rw - tmpfs tmpfs rw' \
    '51 50 0:51 / /tmp/a\040b/root/dev rw - devtmpfs udev rw' \
    '52 51 0:52 / /tmp/a\040b/root/dev/pts rw - devpts devpts rw' \
    $'58 50 0:58 / /tmp/a\\040b/root/caf\351 rw - tmpfs tmpfs rw' \
    '53 50 0:53 / /tmp/a\040b/root/proc rw - proc proc rw' \
    '54 28 0:54 / /tmp/a\040bc/proc rw - proc proc rw' \
    '55 28 0:55 / /tmp/a\040b\012/proc rw - proc proc rw' \
    '56 28 0:56 / /tmp/a\134040b/proc rw - proc proc rw' \
    '57 28 0:57 / /tmp/a rw - tmpfs tmpfs rw' >"$work/mountinfo"
mapfile -td '' seen < <(export LC_ALL=C.UTF-8; mounts_in "$under" "$work/mountinfo")
wanted=("$under/root/proc" "$under/root/dev/pts" "$under/root/dev"
    "$under/root/caf"$'\351' "$under")
if [[ ${seen[*]@Q} == "${wanted[*]@Q}" ]]; then
    pass "mounts under ${under@Q}, deepest first"
else
    fail "mounts under ${under@Q}: ${seen[*]@Q}, not ${wanted[*]@Q}"
fi

# The chroots' apt sources: each row is a source, its Release Origin and
# Codename ('-': never fetched), and what it becomes for forky ('-': dropped).
# shellcheck source=/dev/null
host=$(. /etc/os-release && echo "$VERSION_CODENAME")
# crafted_apt DIR ROW...: an apt of those sources in DIR, lists empty.
crafted_apt() {
    local apt=$1 entry origin codename uri suite
    shift
    mkdir -p "$apt/lists/partial" "$apt/parts"
    printf '%s\n' "Dir::Etc::SourceList \"$apt/sources.list\";" \
        "Dir::Etc::SourceParts \"$apt/parts\";" \
        "Dir::State::Lists \"$apt/lists\";" >"$apt/apt.conf"
    while IFS='|' read -r entry origin codename _; do
        echo "$entry" >>"$apt/sources.list"
        [[ $origin == - ]] && continue
        read -r _ uri suite _ <<<"$entry"
        uri=${uri#*://}
        printf 'Origin: %s\nCodename: %s\n' "$origin" "$codename" \
            >"$apt/lists/${uri//\//_}_dists_${suite}_InRelease"
    done < <(printf '%s\n' "$@")
# apt reads a Release file only for a source whose lists it has.
    # shellcheck disable=SC2016 # apt's own $(FIELD)
    APT_CONFIG=$apt/apt.conf apt-get indextargets --no-release-info \
        --format '$(FILENAME)' | while read -r list; do : >"$list"; done
}
mapfile -t rows <<EOF
deb http://debian.invalid/debian $host main contrib|Debian|$host|deb http://debian.invalid/debian/ forky main contrib
deb http://debian.invalid/debian $host-updates main|Debian|$host-updates|deb http://debian.invalid/debian/ forky-updates main
deb http://security.invalid/debian-security $host-security main|Debian|$host-security|deb http://security.invalid/debian-security/ forky-security main
deb http://debian.invalid/debian $host-backports main|Debian Backports|$host-backports|deb http://debian.invalid/debian/ forky-backports main
deb http://mirror.invalid/debian stable main|Debian|$host|deb http://mirror.invalid/debian/ forky main
deb http://debian.invalid/debian $host-proposed-updates main|Debian|$host-proposed-updates|-
deb http://debian.invalid/debian sid main|Debian|sid|-
deb http://third.invalid/apt $host main|Third|$host|-
deb http://third.invalid/extras $host-updates main|Debian Extras|$host-updates|-
deb http://backports.invalid/apt $host-backports main|Debian|$host-backports|-
deb http://ports.invalid/debian-ports $host main|Debian Ports|$host|-
deb http://nodistro.invalid/node nodistro main|NodeSource|nodistro|-
deb http://unread.invalid/debian $host main|-|-|-
EOF
apt=$work/apt
crafted_apt "$apt" "${rows[@]}"
wanted=()
for row in "${rows[@]}"; do
    [[ ${row##*|} == - ]] || wanted+=("${row##*|}")
done
mapfile -t seen < <(APT_CONFIG=$apt/apt.conf greet_python debian sources forky |
    LC_ALL=C sort)
mapfile -t wanted < <(printf '%s\n' "${wanted[@]}" | LC_ALL=C sort)
if [[ ${seen[*]@Q} == "${wanted[*]@Q}" ]]; then
    pass "the clean room's sources: Debian's own, of this release"
else
    fail "the clean room's sources: taken: $(LC_ALL=C comm -23 \
        <(printf '%s\n' "${seen[@]}") <(printf '%s\n' "${wanted[@]}") |
        tr '\n' ';'); not taken: $(LC_ALL=C comm -13 \
        <(printf '%s\n' "${seen[@]}") <(printf '%s\n' "${wanted[@]}") |
        tr '\n' ';')"
fi
# The same sources judge what is stale: a package listed by one source
# only counts as current where the clean room takes that source.
if [[ -x /usr/bin/python3 ]] && /usr/bin/python3 -c 'import apt_pkg' 2>/dev/null; then
    grep -v '^Status: ' /var/lib/dpkg/status >"$work/installed"
    for row in "${rows[@]}"; do
        apt=$work/apt-stale
        rm -rf "$apt"
        crafted_apt "$apt" "$row"
        # shellcheck disable=SC2016 # apt's own $(FIELD)
        APT_CONFIG=$apt/apt.conf apt-get indextargets --no-release-info \
            --format '$(FILENAME)' 'Identifier: Packages' |
            while read -r list; do cp "$work/installed" "$list"; done
        said=$(APT_CONFIG=$apt/apt.conf greet_python buildinfo \
            --stale dpkg 2>&1)
        if [[ ${row##*|} == - && $said != *dpkg* ]]; then
            fail "stale: dpkg listed by ${row%%|*} alone is not named: ${said@Q}"
        elif [[ ${row##*|} != - && -n $said ]]; then
            fail "stale: dpkg listed by ${row%%|*} is named: ${said@Q}"
        else
            pass "stale: dpkg listed by ${row%%|*} alone"
        fi
    done
else
    echo "skip: what is stale (no /usr/bin/python3 with apt_pkg)"
fi

if ((EUID != 0)) || ! command -v mmdebstrap >/dev/null; then
    echo "skip: the rebuilds in a clean room (they need root and mmdebstrap)"
    exit $failed
fi
tar -xzf "$dist/$source" -C "$work"

# versions PACKAGE: the archive's versions, newest first: 'V1, V2'.
apt-cache madison hello tzdata libc6:i386 libgcc-s1:i386 >"$work/madison"
versions() {
    awk -F'|' -v name="$1" '{ gsub(/ /, "") } $1 == name && !seen[$2]++ {
        list = list (list == "" ? "" : ", ") $2 } END { print list }' \
        "$work/madison"
}
hello=$(versions hello)
tzdata=$(versions tzdata)
tzdata_oldest=${tzdata##*, }
libc6_i386=$(versions libc6:i386)
libc6_i386=${libc6_i386%%, *}
libgcc_i386=$(versions libgcc-s1:i386)
libgcc_i386=${libgcc_i386%%, *}
[[ -n $hello && -n $tzdata && -n $libc6_i386 && -n $libgcc_i386 ]] ||
    { echo "clean-room: this machine's apt has no hello, tzdata or i386" >&2; exit 2; }

# The small release's tools: make.sh builds the record and source archive;
# release.sh, by kind, makes it again, fails, or runs till stopped.
cat >"$work/make.sh" <<'EOF'
#!/bin/sh
set -e
cd "$1"
top=${PWD##*/}
mkdir dist
cp tools/record "dist/$top.buildinfo"
tar -C .. --sort=name --mtime=@"$SOURCE_DATE_EPOCH" --owner=0 --group=0 \
    --numeric-owner --mode=u=rwX,go=rX --exclude="$top/dist" -c "$top" |
    gzip -n >"dist/$top.tar.gz"
EOF
# Fails unless each tools/installed package is at its version ('*': any).
cat >"$work/release-make.sh" <<'EOF'
#!/bin/sh
set -e
tools=$(dirname "$0")
while read -r package version; do
    got=$(dpkg-query -W -f '${Version}' "$package")
    [ -n "$got" ] && { [ "$version" = '*' ] || [ "$got" = "$version" ]; } ||
        { echo "$package is '$got' here, not $version" >&2; exit 1; }
done <"$tools/installed"
exec sh "$tools/make.sh" "$tools/.."
EOF
cat >"$work/release-fail.sh" <<'EOF'
#!/bin/sh
echo "release: the compiler is on fire" >&2
exit 1
EOF
cat >"$work/release-sleep.sh" <<'EOF'
#!/bin/sh
touch "$(dirname "$0")/../running"
exec sleep 3600
EOF

# craft CASE KIND BUILD_RELEASE PACKAGES INSTALLED: a small release in
# $work/CASE with the release.sh of KIND and a record with those fields.
craft() {
    local tree=$work/$1-tree/$top
    mkdir -p "$work/$1" "${tree%/*}"
    cp -a "$work/$top" "$tree"
    cp "$work/release-$2.sh" "$tree/tools/release.sh"
    cp "$work/make.sh" "$tree/tools/make.sh"
    tr ' =' '\n ' <<<"$5" | grep . >"$tree/tools/installed"
    printf '%s\n' "Source-Archive: $top.tar.gz" "Source-Date-Epoch: $epoch" \
        "Build-Architecture: $native" "Build-Release: $3" \
        "Installed-Build-Depends: $4" "" "File: $top.tar.gz" "Kind: source" \
        "Architecture: source" "Signing: none" "" "File: $top.buildinfo" \
        "Kind: record" "Architecture: all" "Signing: none" \
        >"$tree/tools/record"
    SOURCE_DATE_EPOCH=$epoch sh "$tree/tools/make.sh" "$tree" &&
        mv "$tree"/dist/* "$work/$1/" &&
        (cd "$work/$1" && sha256sum -- * >SHA256SUMS)
}

# running_in DIR FILE: PIDs rooted in DIR or naming it in argv or
# environment; FILE, named otherwise, holds the pattern for grep.
running_in() {
    printf '%s\n' "$1" >"$2"
    {
        pids_in "$1"
        grep -lsFf "$2" /proc/[0-9]*/cmdline /proc/[0-9]*/environ |
            cut -d/ -f3
    } | sort -u
}

# left_behind: says what is left, mounted or running in TMPDIR, then clears
# it; like remove_chroots, it never deletes while something is mounted.
left_behind() {
    local pids left mount
    local -a mounts
    mapfile -t pids < <(running_in "$tmp" "$work/$name.pattern")
    if ((${#pids[@]})); then
        echo "running: $(ps -o pid=,args= -p "${pids[@]}" | tr '\n' ';')"
        kill -KILL "${pids[@]}" 2>/dev/null
    fi
    mapfile -td '' mounts < <(mounts_in "$tmp")
    if ((${#mounts[@]})); then
        echo "mounted: $(for mount in "${mounts[@]}"; do shown "$mount"; done | tr '\n' ' ')"
    fi
    left=$(find "$tmp" -mindepth 1 -maxdepth 1 -printf '%f ')
    [[ -z $left ]] || echo "left in TMPDIR: $left"
    if ((${#pids[@]} || ${#mounts[@]})) || [[ -n $left ]]; then
        remove_chroots "$tmp" >/dev/null 2>&1 && mkdir "$tmp"
    fi
}

# installing DIR: is apt-get installing in a chroot under DIR?
installing() {
    local cmdline root
    local -a argv
    for cmdline in /proc/[0-9]*/cmdline; do
        # Builtins only: forking per process is slower than apt's install.
        mapfile -td '' argv 2>/dev/null <"$cmdline" || continue
        [[ ${argv[0]-} == apt-get && ${argv[1]-} == install ]] || continue
        root=$(readlink "${cmdline%cmdline}root" 2>/dev/null) || continue
        [[ $root == "$1"/* ]] && return 0
    done
    return 1
}

# rebuild CASE SIGNAL: rebuilds $work/CASE into $work/CASE.out. SIGNAL is
# sent once the release runs (SIGNAL@apt: once apt installs): SIGINT to
# the process group like ^C, SIGTERM to the process like kill. After
# 300 s it is killed.
rebuild() {
    local pid tries at_apt=false started="$tmp/*/mmdebstrap.*/build/$top/running"
    # Own process group, so it takes SIGINT as in the foreground.
    set -m
    TMPDIR=$tmp "${default_signals[@]}" "$tools/rebuild.sh" "$work/$1" \
        --unverified --chroot \
        </dev/null >"$work/$1.out" 2>&1 &
    pid=$!
    set +m
    if [[ $2 != - ]]; then
    # Poll every 20 ms for 300 s: apt may install in a second.
        for ((tries = 15000; tries; tries--)); do
            if [[ $2 == *@apt ]] && installing "$tmp"; then
                at_apt=true
                break
            fi
            compgen -G "$started" >/dev/null && break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.02
        done
        if [[ $2 == *@apt ]] && ! $at_apt; then
            echo "clean-room: its apt was not seen installing" >>"$work/$1.out"
        fi
        ((tries)) || echo "clean-room: its release did not start" >>"$work/$1.out"
        case ${2%@apt} in
        INT) kill -INT -- "-$pid" ;;
        *) kill "-${2%@apt}" "$pid" ;;
        esac
    fi
    for ((tries = 3000; tries; tries--)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ((tries == 0)); then
        echo "clean-room: it did not end" >>"$work/$1.out"
        kill -KILL -- "-$pid"
    fi
    wait "$pid"
}

# Each case: what | release.sh kind | Build-Release ('-': DIST's) |
# Installed-Build-Depends | installed | signal | exit status | lines said (';').
mapfile -t cases <<EOF
stopped by SIGINT while its release runs|sleep|-|-|-|INT|130|rebuild: making the release again in the chroot's /build/$top
stopped by SIGTERM while its release runs|sleep|-|-|-|TERM|143|rebuild: making the release again in the chroot's /build/$top
a release that fails|fail|-|-|-|-|1|release: the compiler is on fire;rebuild: the rebuild failed
versions the archive has not: named, the archive's installed, the rest at the record's|make|-|hello (= 1.0-1), nowhere-in-debian (= 1.0), tzdata (= $tzdata_oldest), libc6:i386 (= $libc6_i386), libgcc-s1:i386 (= $libgcc_i386)|hello=* tzdata=$tzdata_oldest libc6:i386=$libc6_i386|-|0|rebuild: warning: hello is 1.0-1 in the build record, the archive has only $hello;rebuild: warning: nowhere-in-debian is 1.0 in the build record, the archive has none;rebuild: warning: apt installed beyond the build record's packages: gcc-12-base:i386;identical: $top.tar.gz;identical: $top.buildinfo
a codename that is shell text|make|Debian GNU/Linux 12 (book\$(id)worm), 12.11|-|-|-|1|record.py: $top.buildinfo: its Build-Release 'Debian GNU/Linux 12 (book\$(id)worm), 12.11' names no Debian codename
a version that is shell text|make|-|hello (= 1\$(id))|-|-|1|record.py: $top.buildinfo: Installed-Build-Depends: 'hello (= 1\$(id))' is no 'name[:arch] (= version)' of Debian's
a foreign architecture that is a path|make|-|hello:../i386 (= 1.0)|-|-|1|record.py: $top.buildinfo: Installed-Build-Depends: 'hello:../i386 (= 1.0)' is no 'name[:arch] (= version)' of Debian's
stopped by SIGINT while apt installs the record's packages|sleep|-|hello (= ${hello%%, *}), libc6:i386 (= $libc6_i386)|-|INT@apt|130|
EOF
# run_case N: case N, crafted and rebuilt in a TMPDIR of its own (with a
# space), saying pass or FAIL; fails when it does.
run_case() {
    local what kind build_release packages installed signal status says
    local name=case$1 got line left failed=0
    local -a problems lines
    local tmp="$work/tmp $1 with a space"
    mkdir "$tmp"
    IFS='|' read -r what kind build_release packages installed signal \
        status says <<<"${cases[$1 - 1]}"
    [[ $build_release == - ]] && build_release=$release
    [[ $packages == - ]] && packages=
    [[ $installed == - ]] && installed=
    if ! craft "$name" "$kind" "$build_release" "$packages" "$installed" \
        >"$work/$name.out" 2>&1; then
        fail "$what: not crafted: $(tail -n 3 "$work/$name.out")"
        return "$failed"
    fi
    rebuild "$name" "$signal"
    got=$?
    problems=()
    ((got == status)) || problems+=("exit status $got, not $status")
    IFS=';' read -ra lines <<<"$says"
    for line in "${lines[@]}"; do
        grep -qxF -- "$line" "$work/$name.out" || problems+=("no line '$line'")
    done
    ! grep -q Traceback "$work/$name.out" || problems+=("a traceback")
    while read -r line; do problems+=("$line"); done < <(grep '^clean-room: ' "$work/$name.out")
    left=$(left_behind)
    [[ -z $left ]] || problems+=("$left")
    if ((${#problems[@]})); then
        fail "$what: $(printf '%s; ' "${problems[@]}")"
        sed 's/^/    /' "$work/$name.out" | tail -n 20 >&2
    else
        pass "$what"
    fi
    return "$failed"
}
# Side by side, mostly waiting on apt; each says what it found, in order.
side_by_side "$work/side"
for ((count = 1; count <= ${#cases[@]}; count++)); do
    ((${#side_running[@]} < $(side_jobs))) || side_wait || failed=1
    side_start "case$count" "$work" '' run_case "$count"
done
while ((${#side_running[@]})); do side_wait || failed=1; done
for ((count = 1; count <= ${#cases[@]}; count++)); do
    cat -- "$(side_log "case$count")"
done

# A TMPDIR apt cannot take in a path is refused before anything is made.
for name in $'tab\there' $'line\nend'; do
    bad=$work/$name
    mkdir "$bad"
    TMPDIR=$bad "$tools/rebuild.sh" "$work/case1" --unverified --chroot \
        </dev/null >"$work/refused.out" 2>&1
    got=$?
    problems=()
    ((got == 1)) || problems+=("exit status $got, not 1")
    grep -qF "rebuild: TMPDIR ${bad@Q} holds a control character" \
        "$work/refused.out" || problems+=("TMPDIR not named")
    [[ -z $(find "$bad" -mindepth 1 -maxdepth 1) ]] || problems+=("left in it")
    if ((${#problems[@]})); then
        fail "a TMPDIR ${name@Q}: $(printf '%s; ' "${problems[@]}")"
        sed 's/^/    /' "$work/refused.out" | tail -n 20 >&2
    else
        pass "a TMPDIR ${name@Q}: refused"
    fi
done
exit $failed
