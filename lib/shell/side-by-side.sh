# shellcheck shell=bash
# Commands side by side, for tools/release.sh, tools/reproducible.sh and
# .ci/run: each in a process group of its own, stopped whole, with its own
# log and TMPDIR, by which what leaves the group is found. Sourced; call:
#   side_by_side DIR                    logs in DIR/logs, TMPDIRs in DIR/tmp
#   side_start NAME DIR OWN COMMAND...  starts COMMAND as NAME (see below)
#   side_wait                           waits for one to end (see below)
#   side_stop                           stops all that still run
#   side_jobs                           how many at once, for commands that wait
# `side_running` maps the running ones' process ids to their names.

declare -A side_running=() side_own=() side_started=()

# side_by_side DIR: where the commands' logs and TMPDIRs go.
side_by_side() {
    side_dir=$1
    mkdir -p "$side_dir/logs" "$side_dir/tmp"
}

# side_start NAME DIR OWN COMMAND...: COMMAND (or a function), run in DIR,
# in a process group of its own, its output in side_log NAME, TMPDIR a new
# folder of its own. What runs with that TMPDIR, or with a Wine prefix in
# it or in the folder OWN (its build folder, say; '' for none), is NAME's.
side_start() {
    local name=$1 dir=$2
    side_own[$name]=$3
    shift 3
    mkdir "$side_dir/tmp/$name"
    # Job control gives the job its own group, and takes SIGINT as a job
    # in the foreground does, where a background one would ignore it.
    set -m
    (
        cd "$dir" || exit
        export TMPDIR=$side_dir/tmp/$name
        if declare -F "$1" >/dev/null; then "$@"; else exec "$@"; fi
    ) </dev/null >"$(side_log "$name")" 2>&1 &
    set +m
    side_running[$!]=$name
    side_started[$name]=$EPOCHREALTIME
}
# side_jobs: how many commands that often wait (on downloads, on a chroot
# being made) may run at once: two more than the CPUs.
side_jobs() { echo $(($(nproc) + 2)); }
# side_log NAME: the path of NAME's log.
side_log() { echo "$side_dir/logs/$1.log"; }

# side_wait: waits for a command to end and stops what it left; then
# `ended` is its name, `ended_status` its exit status and `ended_seconds`
# how long it ran. Returns that status.
side_wait() {
    local pid
    ended_status=0
    wait -n -p pid "${!side_running[@]}" || ended_status=$?
    ended=${side_running[$pid]}
    side_stop_one "$pid"
    # shellcheck disable=SC2034 # for the caller
    ended_seconds=$(side_seconds "${side_started[$ended]}")
    return "$ended_status"
}
# side_seconds START: whole seconds since EPOCHREALTIME was START.
side_seconds() {
    local now=${EPOCHREALTIME/[^0-9]/} start=${1/[^0-9]/}
    echo $(((now - start + 500000) / 1000000))
}

# side_stop: stops every command still running, all at once.
# shellcheck disable=SC2317 # run by the callers' traps
side_stop() {
    local pid
    for pid in "${!side_running[@]}"; do
        kill -TERM -- "-$pid" 2>/dev/null || true
    done
    for pid in "${!side_running[@]}"; do
        side_stop_one "$pid" signalled
    done
}
# side_stop_one PID [signalled]: stops all that is left of that command:
# its group (sent SIGTERM unless signalled already), killed when any of it
# is left twenty seconds on, then what runs with its TMPDIR or Wine
# prefixes, killed five seconds after SIGTERM.
# shellcheck disable=SC2317 # run by side_stop
side_stop_one() {
    local name=${side_running[$1]} left try
    # A second SIGTERM would cut short the traps that clean up.
    [[ ${2-} == signalled ]] || kill -TERM -- "-$1" 2>/dev/null || true
    for try in {1..200}; do
        kill -0 -- "-$1" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL -- "-$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
    for try in {1..100}; do
        left=$(side_left "$side_dir/tmp/$name" "${side_own[$name]}")
        [[ -n $left ]] || break
        # shellcheck disable=SC2086 # the ids, a word each
        if ((try == 1)); then
            kill -TERM $left 2>/dev/null || true
        elif ((try > 50)); then
            kill -KILL $left 2>/dev/null || true
        fi
        sleep 0.1
    done
    unset -v 'side_running[$1]'
}
# side_left TMP OWN: the processes whose TMPDIR is TMP or in it, or whose
# Wine prefix is in TMP or OWN (Wine drops TMPDIR), by their environment.
side_left() {
    local -a in=(-e "TMPDIR=$1/" -e "WINEPREFIX=$1/")
    [[ -z $2 ]] || in+=(-e "WINEPREFIX=$2/")
    {
        grep -lszxF "TMPDIR=$1" /proc/[0-9]*/environ || true
        grep -lszF "${in[@]}" /proc/[0-9]*/environ || true
    } | cut -d/ -f3 | sort -u
}
