# shellcheck shell=bash
# The clean room of tools/rebuild.sh --chroot, which sources it: a brand-new
# minbase chroot of the Debian release that the build record names, made by
# mmdebstrap from this machine's Debian sources with the architectures of
# the record's packages, and in it those packages at the record's versions;
# the release is made there and its dist/ copied out. Whatever happens, what
# runs there is stopped, what was mounted unmounted, and the chroot removed.
# It uses rebuild.sh's work, here, fail, record, read_release, log_end and
# release_failed.

# The steps' functions run in mmdebstrap's hook.
# shellcheck disable=SC2317

# shellcheck source=lib/shell/debian-chroot.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-chroot.sh"

# clean_room_plan RECORD: reads what the clean room is made of from the
# build record RECORD, which may be crafted: its Debian release, its
# architectures and its packages, each checked, into $work/packages.
clean_room_plan() {
    local tool debian native label arch
    for tool in mmdebstrap chroot setsid umount; do
        command -v $tool >/dev/null ||
            fail "$tool is not installed (tools/install-build-deps.sh rebuild)"
    done
    # The chroot's processes and mounts are found by its real path.
    work=$(cd "$work" && pwd -P)
    if ! debian=$(record debian "$1") ||
        ! record packages "$1" >"$work/packages"; then
        fail "${1##*/} says no clean room to make: nothing rebuilt"
    fi
    read -r suite native <<<"$debian"
    [[ $native == "$(dpkg --print-architecture)" ]] ||
        fail "${1##*/} was made on $native, this machine is not"
    architectures=$native
    while read -r label _; do
        [[ $label == *:* ]] || continue
        arch=${label#*:}
        [[ ,$architectures, == *,$arch,* ]] || architectures+=,$arch
    done <"$work/packages"
    mapfile -t sources < <(debian_sources "$suite")
    ((${#sources[@]})) ||
        fail "no Debian source in this machine's apt to make $suite of"
}

# clean_room_release TOP EPOCH: makes the release again in the clean room,
# in a copy of the source tree $work/source/TOP, at SOURCE_DATE_EPOCH
# EPOCH; its dist/ goes to $work/dist, its output to $work/log.
clean_room_release() {
    local status=0
    echo "rebuild: making a clean room: a minbase chroot of $suite" \
        "($architectures) with the build record's" \
        "$(wc -l <"$work/packages") packages"
    # The hook is shell text: the record's values reach it as data, in the
    # environment and in $work/packages, never in its code.
    # shellcheck disable=SC2154 # here is rebuild.sh's
    CLEAN_ROOM_DEFS="set -euo pipefail
$(declare -p work here greet_lib)
$(declare -f clean_room_steps install_recorded remove_unrecorded \
        installed_in in_chroot \
        stop_in pids_in read_release greet_python)"
    export CLEAN_ROOM_DEFS CLEAN_ROOM_TOP=$1 CLEAN_ROOM_EPOCH=$2
    # What the hook says to the user, mmdebstrap's own output to its log.
    exec 3>&1
    trap clean_room_exit EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # mmdebstrap in a session of its own, for clean_room_exit to stop it
    # and all it runs at once; it takes SIGINT as a job in the foreground
    # would, not ignoring it as one in the background does.
    # shellcheck disable=SC2016 # $1 and the variable are the hook's
    (
        trap - INT QUIT
        TMPDIR=$work exec setsid mmdebstrap --variant=minbase --format=null \
            --architectures="$architectures" \
            --customize-hook='exec bash -c "$CLEAN_ROOM_DEFS
clean_room_steps \"\$1\"" hook "$1"' \
            "$suite" /dev/null "${sources[@]}" \
            </dev/null >"$work/chroot.log" 2>&1
    ) &
    wait $! || status=$?
    if ((status)) || [[ ! -f $work/released ]]; then
        log_end "$work/chroot.log"
        fail "mmdebstrap made no clean room of $suite (exit status $status)"
    fi
    (($(<"$work/released") == 0)) || release_failed
}

# clean_room_exit: the EXIT trap, once the clean room is begun: mmdebstrap
# and all it runs stopped, in its session and in the chroot, what it
# mounted unmounted and the work folder removed, if nothing is mounted
# there. Signals wait till it is done.
clean_room_exit() {
    local job
    trap '' HUP INT TERM
    for job in $(jobs -p); do
        kill -KILL -- "-$job" "$job" 2>/dev/null || true
        wait "$job" 2>/dev/null || true
    done
    remove_chroots "$work" || echo "rebuild: $work is not removed" >&2
}

# clean_room_steps ROOT: mmdebstrap's customize hook, run by bash on this
# machine with the chroot ROOT mounted for it: the record's packages
# installed, the source tree copied in and the release made there, its
# exit status into $work/released and its dist/, regular files alone, into
# $work/dist. What it leaves running is killed, so that mmdebstrap can
# unmount.
clean_room_steps() {
    local top=$CLEAN_ROOM_TOP status=0
    root=$1
    trap 'stop_in "$root"' EXIT
    install_recorded "$root"
    remove_unrecorded "$root"
    mkdir "$root/build"
    cp -a -- "$work/source/$top" "$root/build/"
    echo "rebuild: making the release again in the chroot's /build/$top" >&3
    in_chroot "$root" SOURCE_DATE_EPOCH="$CLEAN_ROOM_EPOCH" \
        "/build/$top/tools/release.sh" >"$work/log" 2>&1 || status=$?
    stop_in "$root"
    if ((status == 0)); then
        read_release copy "$root/build/$top/dist" "$work/dist" \
            >>"$work/log" 2>&1 || status=$?
    fi
    echo "$status" >"$work/released"
}

# install_recorded ROOT: installs in ROOT each package of $work/packages
# ('name[:arch] version' lines), at that version where the archive has it,
# else at the archive's, saying so; one the archive has not is named and
# left out. It names what apt installed beyond them too. Both kinds go,
# a name a line, into $work/unlike, for rebuild.sh's verdict.
install_recorded() {
    local root=$1 label version before beyond=()
    local -a labels wanted=()
    local -A archive=() recorded=()
    : >"$work/unlike"
    mapfile -t labels < <(cut -d' ' -f1 "$work/packages")
    ((${#labels[@]})) || return 0
    # The archive's versions, as apt-cache madison lists them: 'name[:arch]
    # | version | source' a line, one for each source and architecture.
    in_chroot "$root" apt-cache madison "${labels[@]}" >"$work/madison"
    while IFS='|' read -r label version _; do
        label=${label// /} version=${version// /}
        [[ " ${archive[$label]-} " == *" $version "* ]] ||
            archive[$label]+=${archive[$label]:+ }$version
    done <"$work/madison"
    while read -r label version; do
        recorded[$label]=1
        if [[ " ${archive[$label]-} " == *" $version "* ]]; then
            wanted+=("$label=$version")
        elif [[ -v archive[$label] ]]; then
            echo "rebuild: warning: $label is $version in the build record," \
                "the archive has only ${archive[$label]// /, }" >&3
            wanted+=("$label")
            echo "$label" >>"$work/unlike"
        else
            echo "rebuild: warning: $label is $version in the build record," \
                "the archive has none" >&3
            echo "$label" >>"$work/unlike"
        fi
    done <"$work/packages"
    ((${#wanted[@]})) || return 0
    before=$(installed_in "$root")
    in_chroot "$root" apt-get install -y -q --no-install-recommends \
        --allow-downgrades "${wanted[@]}" </dev/null
    while read -r label; do
        [[ -v recorded[$label] ]] || beyond+=("$label")
    done < <(LC_ALL=C comm -13 <(echo "$before") <(installed_in "$root"))
    ((${#beyond[@]} == 0)) || {
        echo "rebuild: warning: apt installed beyond the build record's" \
            "packages: ${beyond[*]}" >&3
        printf '%s\n' "${beyond[@]}" >>"$work/unlike"
    }
}

# remove_unrecorded ROOT: removes from ROOT what minbase brought beyond
# the record that is not Essential nor of required or important priority
# (usrmerge, which bookworm's init-system-helpers takes before the record's
# usr-is-merged), when apt would remove nothing else with it: the record
# made there names no package that the record it is held to does not.
remove_unrecorded() {
    local root=$1 native label essential priority simulated
    local -a extra=() removed=() removable=()
    local -A recorded=()
    while read -r label _; do recorded[$label]=1; done <"$work/packages"
    native=$(chroot "$root" dpkg --print-architecture)
    # shellcheck disable=SC2016 # dpkg-query's own ${FIELD} names
    while read -r label essential priority; do
        label=${label%:"$native"} && label=${label%:all}
        [[ -v recorded[$label] || $essential == yes- ||
            $priority == required || $priority == important ]] && continue
        extra+=("$label")
    done < <(in_chroot "$root" dpkg-query -W \
        -f '${Package}:${Architecture} ${Essential}- ${Priority}\n')
    # Each alone, where apt would remove it and nothing else: not what an
    # Essential package needs.
    for label in "${extra[@]}"; do
        if simulated=$(in_chroot "$root" apt-get -s -q purge "$label" \
            </dev/null 2>&1) && mapfile -t removed < <(awk \
            '$1 == "Purg" { print $2 }' <<<"$simulated") &&
            [[ ${removed[*]} == "$label" ]]; then
            removable+=("$label")
        fi
    done
    ((${#removable[@]})) || return 0
    in_chroot "$root" apt-get purge -y -q "${removable[@]}" </dev/null ||
        echo "rebuild: warning: ${removable[*]} stay in the clean room," \
            "beyond the build record's packages" >&3
}

# installed_in ROOT: the packages installed in ROOT, named as the build
# record names them (with an architecture only when it is a foreign one),
# sorted.
installed_in() {
    local native
    native=$(chroot "$1" dpkg --print-architecture)
    # shellcheck disable=SC2016 # dpkg-query's own ${FIELD} names
    in_chroot "$1" dpkg-query -W -f '${Package}:${Architecture}\n' |
        sed -e "s/:$native\$//" -e 's/:all$//' | LC_ALL=C sort
}

# in_chroot ROOT [NAME=VALUE...] COMMAND...: COMMAND in the chroot ROOT, as
# root, in a clean environment but for the NAMEs, without this script's
# descriptor for the user.
in_chroot() {
    chroot "$1" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${@:2}" 3>&-
}
