# shellcheck shell=bash
# Debian chroots that mmdebstrap makes and removes, for clean-room.sh,
# fresh-machine.sh and debhelper-build.sh. Sourced; call in order:
#   chroot_sources SUITE      `sources`: this machine's Debian sources for SUITE
#   chroot_work NAME          `work`: a new folder, guarded (or chroot_guard WORK)
#   chroot_export NAME...     the caller's NAMEs and functions, for the hooks
#   chroot_make SUITE OPT...  mmdebstrap, its hooks from chroot_hook FUNCTION
#   chroot_tarball SUITE FILE a minbase tarball that chroot_make may start from
#   chroot_gone               nothing of the chroot is left
#   step WHAT COMMAND...      a driver's step, its log and its verdict line
# On failure each says why on stderr; chroot_make returns mmdebstrap's status.

# shellcheck source=lib/shell/command-line.sh
. "$(dirname "${BASH_SOURCE[0]}")/command-line.sh"

# chroot_sources SUITE: lib/greet/debian.py holds which suites are Debian's.
chroot_sources() {
    local listed
    listed=$(greet_python debian sources "$1") || return 1
    mapfile -t sources <<<"$listed"
    [[ -n $listed ]] && return 0
    # shellcheck disable=SC2154 # tool is the sourcing tool's
    echo "$tool: no Debian source in this machine's apt to make $1 of" >&2
    return 1
}

# chroot_work NAME: NAME.XXXXXX in TMPDIR, by its real path, as the kernel
# names mounts; plain, since mmdebstrap splits a copy-in hook into words.
chroot_work() {
    work=$(mktemp -d -p "${TMPDIR:-/var/tmp}" "$1.XXXXXX") || return 1
    chroot_guard "$work"
    work=$(cd "$work" && pwd -P) && chroot_dir=$work
    [[ $work =~ ^[A-Za-z0-9/._-]+$ ]] && return 0
    echo "$tool: $(shown "$work"): TMPDIR must be a plain path" >&2
    return 1
}

# chroot_guard WORK: from now on, on exit, SIGHUP, SIGINT or SIGTERM,
# chroot_make's session is killed and WORK removed, as remove_chroots does.
chroot_guard() {
    chroot_dir=$1
    trap chroot_exit EXIT
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
}
chroot_exit() {
    trap '' HUP INT TERM
    if [[ -n ${chroot_session-} ]]; then
        kill -KILL -- "-$chroot_session" "$chroot_session" 2>/dev/null || true
        wait "$chroot_session" 2>/dev/null || true
    fi
    remove_chroots "$chroot_dir" ||
        echo "$tool: $(shown "$chroot_dir") is not removed" >&2
}

# chroot_export NAME...: CHROOT_DEFS, the hooks' shell text: strict
# settings, the variables NAMEs, greet_lib and tool, and every function.
chroot_export() {
    CHROOT_DEFS="set -euo pipefail
$(declare -p greet_lib tool "$@")
$(declare -f)"
    export CHROOT_DEFS
}

# chroot_hook FUNCTION: a customize hook that runs FUNCTION ROOT in bash
# with CHROOT_DEFS, `root` set; what it leaves running there is killed as
# it ends, so that mmdebstrap can unmount.
chroot_hook() {
    # shellcheck disable=SC2016 # the hook's sh expands them
    printf 'exec bash -c "$CHROOT_DEFS\nchroot_in_hook %s \\"\\$1\\"" hook "$1"' "$1"
}
chroot_in_hook() {
    root=$2
    trap 'stop_in "$root"' EXIT
    "$1" "$root"
}

# chroot_make SUITE OPTION...: mmdebstrap makes SUITE from `sources` in the
# guarded WORK and keeps nothing. Call it from the guarding shell, not a
# subshell: only that shell knows the session to kill. When the folder
# GREET_DEBIAN_TARBALLS holds SUITE.tar, a minbase chroot_tarball made in
# this run, the chroot starts from it instead of the archive's packages.
chroot_make() {
    local -a options=("${@:2}")
    chroot_from_tarball "$1" || return 1
    chroot_mmdebstrap --format=null "${options[@]}" "$1" /dev/null
}
# chroot_mmdebstrap ARG...: mmdebstrap ARG... `sources`, in the guarded
# WORK; returns its exit status.
chroot_mmdebstrap() {
    local status=0
    # A session of its own, killed whole; SIGINT taken as by a job in the
    # foreground, not ignored as by one in the background.
    (
        trap - INT QUIT
        TMPDIR=$chroot_dir exec setsid mmdebstrap "$@" "${sources[@]}" </dev/null
    ) &
    chroot_session=$!
    wait "$chroot_session" || status=$?
    # Ended, not stopped (a signal's trap exits): its id may be reused.
    chroot_session=
    return "$status"
}
# chroot_from_tarball SUITE: `options` made to unpack SUITE's tarball, when
# there is one, and to install in a first hook what the variant and
# --include would have (buildd: build-essential), as mmdebstrap would.
chroot_from_tarball() {
    local option
    local -a extra=() more kept=()
    CHROOT_TARBALL=${GREET_DEBIAN_TARBALLS:+$GREET_DEBIAN_TARBALLS/$1.tar}
    [[ -n $CHROOT_TARBALL && -f $CHROOT_TARBALL ]] || return 0
    for option in "${options[@]}"; do
        case $option in
        --variant=minbase) ;;
        --variant=buildd) extra+=(build-essential) ;;
        --variant=*)
            echo "$tool: no chroot of ${option#--variant=} from a minbase tarball" >&2
            return 1 ;;
        --include=*)
            IFS=', ' read -ra more <<<"${option#--include=}"
            extra+=("${more[@]}") ;;
        *) kept+=("$option") ;;
        esac
    done
    export CHROOT_TARBALL CHROOT_EXTRA=${extra[*]}
    # The setup step wrote the architectures dpkg takes, which stay; the
    # mount step makes /dev.
    # shellcheck disable=SC2016 # the hooks' sh expands them
    options=(--variant=custom
        --setup-hook='tar -C "$1" --exclude=./dev/* --exclude=./var/lib/dpkg/arch -xf "$CHROOT_TARBALL"')
    # shellcheck disable=SC2016 # the hook's sh expands them
    ((${#extra[@]} == 0)) || options+=(--customize-hook='chroot "$1" env \
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends $CHROOT_EXTRA </dev/null')
    options+=("${kept[@]}")
}

# chroot_tarball SUITE FILE: a minbase chroot of SUITE from `sources`, as
# FILE, for chroot_make to start from; made in the guarded WORK.
chroot_tarball() {
    chroot_mmdebstrap --variant=minbase --format=tar "$1" "$2"
}

# in_chroot ROOT [NAME=VALUE...] COMMAND...: COMMAND in ROOT as root, in a
# clean environment but for the NAMEs, without descriptor 3.
in_chroot() {
    chroot "$1" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin \
        LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${@:2}" 3>&-
}

# chroot_gone: no chroot folder, mount or process is left in WORK.
chroot_gone() {
    if compgen -G "$chroot_dir/mmdebstrap.*" >/dev/null; then
        echo "the chroot is still there" >&2
        return 1
    fi
    left_in "$chroot_dir"
}

# left_in PATH: no mount and no process is left under PATH.
left_in() {
    local mount pids
    local -a mounts
    mapfile -td '' mounts < <(mounts_in "$1")
    if ((${#mounts[@]})); then
        for mount in "${mounts[@]}"; do shown "$mount"; done >&2
        echo "still mounted under $(shown "$1")" >&2
        return 1
    fi
    pids=$(pids_in "$1")
    [[ -z $pids ]] || { echo "still running in $(shown "$1"): ${pids//$'\n'/ }" >&2; return 1; }
}

# mount_points: each mount point (field 5) of a mountinfo table on stdin,
# NUL-ended; decoded here, as findmnt escapes even with --raw.
mount_points() {
    local point
    local -a fields
    # Bytes (LC_ALL=C): in UTF-8, read takes the end after a byte that
    # begins a character (Latin-1's \351) for part of it.
    while LC_ALL=C IFS=' ' read -ra fields; do
        point=${fields[4]-}
        [[ -n $point ]] || continue
        # The kernel's four escapes; \134, the backslash, last.
        point=${point//\\040/ } point=${point//\\011/$'\t'}
        point=${point//\\012/$'\n'} point=${point//\\134/\\}
        printf '%s\0' "$point"
    done
}

# mounts_in PATH [TABLE]: what is mounted on or under PATH, as the kernel's
# table (or TABLE) says, deepest first, each ended by a NUL.
mounts_in() {
    local point
    mount_points <"${2:-/proc/self/mountinfo}" | while LC_ALL=C IFS= read -rd '' point; do
        [[ $point == "$1" || $point == "$1"/* ]] && printf '%s\0' "$point"
    done | LC_ALL=C sort -rz
}

# pids_in ROOT: the processes whose root is ROOT or a folder in it.
pids_in() {
    local link target
    for link in /proc/[0-9]*/root; do
        target=$(readlink "$link" 2>/dev/null) || continue
        [[ $target == "$1" || $target == "$1"/* ]] || continue
        link=${link#/proc/}
        echo "${link%/root}"
    done
}

# stop_in PATH: kills what runs under PATH and waits till it is gone.
stop_in() {
    local pids tries=100
    while mapfile -t pids < <(pids_in "$1") && ((${#pids[@]})); do
        kill -KILL "${pids[@]}" 2>/dev/null || true
        ((--tries)) || return 1
        sleep 0.1
    done
}

# remove_chroots PATH: kill what runs there, unmount deepest first, and
# remove nothing while the kernel still shows a mount under PATH.
remove_chroots() {
    local mount root
    local -a mounts
    [[ -e $1 || -L $1 ]] || return 0
    # By its real path, as the kernel names mounts (a line end kept).
    root=$(cd -- "$1" && pwd -P && echo .) || return 1
    root=${root%$'\n.'}
    stop_in "$root" || true
    mapfile -td '' mounts < <(mounts_in "$root")
    for mount in "${mounts[@]}"; do
        umount -- "$mount" || true
    done
    left_in "$root" && rm -rf --one-file-system -- "$root"
}

# step WHAT COMMAND...: COMMAND, stopping at its first failure, its output
# in a numbered log of $work/logs; then WHAT's verdict (verdict below).
step() {
    local what=$1 started=$EPOCHSECONDS status log
    shift
    log=$(new_log "$@")
    set +e
    (set -e && "$@") </dev/null >"$log" 2>&1
    status=$?
    set -e
    verdict "$what" "$started" "$status" "$log"
}
# new_log WORD...: a new log's path in $work/logs, by number and WORDs.
new_log() {
    local count slug=$*
    count=$(find "$work/logs" -type f | wc -l)
    slug=${slug#as_builder }
    # A step's words may be a command line: a name of plain characters.
    slug=${slug//[^A-Za-z0-9._-]/-}
    echo "$work/logs/$(printf '%02d' $((count + 1)))-${slug:0:60}.log"
}
# verdict WHAT STARTED STATUS LOG: "$tool: ok|FAIL WHAT (N s)" on
# descriptor 3; when STATUS says it failed, `failed` set and LOG's end.
verdict() {
    local word=ok
    # shellcheck disable=SC2034 # the driver's verdict
    (($3 == 0)) || { word=FAIL; failed=1; }
    printf '%s: %-4s %s (%d s)\n' "$tool" "$word" "$1" $((EPOCHSECONDS - $2)) >&3
    # A log's text may come from a download: no control characters.
    (($3 == 0)) || tail -n 40 "$4" |
        LC_ALL=C tr -d '\000-\010\013-\037\177' | sed 's/^/    /' >&3
}
