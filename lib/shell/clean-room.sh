# shellcheck shell=bash
# tools/rebuild.sh --chroot's clean room, sourced by it: a minbase chroot of
# the build record's Debian release (lib/shell/debian-chroot.sh) with the
# record's packages at its versions, where the release is made again and
# its dist/ copied out. Uses rebuild.sh's work, here, fail, record,
# read_release, log_end and release_failed.

# The steps' functions run in mmdebstrap's hook.
# shellcheck disable=SC2317

# shellcheck source=lib/shell/debian-chroot.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian-chroot.sh"

# clean_room_plan RECORD: what the clean room is made of, from the build
# record RECORD, which may be crafted: its Debian release, architectures
# and packages, each checked, the packages into $work/packages.
clean_room_plan() {
    local command debian native label arch
    for command in mmdebstrap chroot setsid umount; do
        command -v $command >/dev/null ||
            fail "$command is not installed (tools/install-build-deps.sh rebuild)"
    done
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
    chroot_sources "$suite" || exit 1
}

# clean_room_release TOP EPOCH: the release made again in the clean room,
# from $work/source/TOP at SOURCE_DATE_EPOCH EPOCH; its dist/ into
# $work/dist, its output into $work/log.
clean_room_release() {
    local status=0
    echo "rebuild: making a clean room: a minbase chroot of $suite" \
        "($architectures) with the build record's" \
        "$(wc -l <"$work/packages") packages"
    # The record's values reach the hook as data, in the environment and
    # in $work/packages, never in its code.
    # shellcheck disable=SC2154 # here is rebuild.sh's
    chroot_export work here
    export CLEAN_ROOM_TOP=$1 CLEAN_ROOM_EPOCH=$2
    # What the hook says to the user, mmdebstrap's own output to its log.
    exec 3>&1
    chroot_guard "$work"
    chroot_make "$suite" --variant=minbase --architectures="$architectures" \
        --customize-hook="$(chroot_hook clean_room_steps)" \
        >"$work/chroot.log" 2>&1 || status=$?
    if ((status)) || [[ ! -f $work/released ]]; then
        log_end "$work/chroot.log"
        fail "mmdebstrap made no clean room of $suite (exit status $status)"
    fi
    (($(<"$work/released") == 0)) || release_failed
}

# clean_room_steps ROOT: the hook: the record's packages installed, the
# source tree copied in and the release made there; its exit status into
# $work/released, its dist/, regular files alone, into $work/dist.
clean_room_steps() {
    local top=$CLEAN_ROOM_TOP status=0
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

# install_recorded ROOT: each package of $work/packages ('name[:arch]
# version') at its version, else the archive's, else left out, saying so;
# those and what apt added go to $work/unlike for rebuild.sh's verdict.
install_recorded() {
    local root=$1 label version before beyond=()
    local -a labels wanted=()
    local -A archive=() recorded=()
    : >"$work/unlike"
    mapfile -t labels < <(cut -d' ' -f1 "$work/packages")
    ((${#labels[@]})) || return 0
    # madison: 'name[:arch] | version | source', a line a source and arch.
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

# remove_unrecorded ROOT: purges what minbase brought beyond the record
# that is not Essential, required or important (bookworm's usrmerge), where
# apt would purge nothing else with it, so the new record adds no package.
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
    # Each alone: what an Essential package needs takes more with it.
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

# installed_in ROOT: ROOT's packages, sorted, named as the record names
# them (an architecture only when foreign).
installed_in() {
    local native
    native=$(chroot "$1" dpkg --print-architecture)
    # shellcheck disable=SC2016 # dpkg-query's own ${FIELD} names
    in_chroot "$1" dpkg-query -W -f '${Package}:${Architecture}\n' |
        sed -e "s/:$native\$//" -e 's/:all$//' | LC_ALL=C sort
}
