# shellcheck shell=bash
# What the tools that make a Debian chroot with mmdebstrap share, sourced
# by tools/fresh-machine.sh, tools/rebuild.sh and tests/debhelper-build.sh.

# debian_sources SUITE: this machine's Debian sources, one "deb URI SUITE
# COMPONENT..." line each, its codename swapped for SUITE's:
# bookworm-security becomes trixie-security, and so on.
debian_sources() {
    local host_suite
    # shellcheck source=/dev/null
    host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # shellcheck disable=SC2016 # apt's own $(FIELD) names
    apt-get indextargets \
        --format '$(TARGET_OF) $(IDENTIFIER) $(REPO_URI) $(RELEASE) $(COMPONENT)' |
        awk -v from="$host_suite" -v to="$1" '
            $1 == "deb" && $2 == "Packages" && index($4, from) == 1 {
                key = $3 " " to substr($4, length(from) + 1)
                if (!(key in parts)) order[n++] = key
                if (index(" " parts[key] " ", " " $5 " ") == 0) parts[key] = parts[key] " " $5
            }
            END { for (i = 0; i < n; i++) print "deb " order[i] parts[order[i]] }'
}

# left_in PATH: nothing of a chroot is left under PATH, no mount and no
# process; else it says what is, and fails.
left_in() {
    local mounts pids
    mounts=$(mounts_in "$1")
    [[ -z $mounts ]] || { printf '%s\nstill mounted under %s\n' "$mounts" "$1" >&2; return 1; }
    pids=$(pids_in "$1")
    [[ -z $pids ]] || { echo "still running in $1: ${pids//$'\n'/ }" >&2; return 1; }
}

# mounts_in PATH: what is mounted on PATH or under it, deepest first.
mounts_in() {
    findmnt -rno TARGET | awk -v path="$1" '$0 == path || index($0, path "/") == 1' |
        LC_ALL=C sort -r
}

# pids_in ROOT: the processes whose root is ROOT, or a folder in it.
pids_in() {
    local link target
    for link in /proc/[0-9]*/root; do
        target=$(readlink "$link" 2>/dev/null) || continue
        [[ $target == "$1" || $target == "$1"/* ]] || continue
        link=${link#/proc/}
        echo "${link%/root}"
    done
}

# stop_in PATH: kills what runs under PATH, and waits till it is gone, so
# that what is mounted there can be unmounted.
stop_in() {
    local pids tries=100
    while mapfile -t pids < <(pids_in "$1") && ((${#pids[@]})); do
        kill -KILL "${pids[@]}" 2>/dev/null || true
        ((--tries)) || return 1
        sleep 0.1
    done
}

# remove_chroots PATH: removes PATH, a folder mmdebstrap made its chroots
# in, whatever it left there when stopped before it cleaned up: what still
# runs there is killed, what it mounted unmounted, deepest first, and
# nothing is removed while something is still mounted; else it says what
# is left, and fails.
remove_chroots() {
    local mount
    stop_in "$1" || true
    while read -r mount; do
        umount -- "$mount" || true
    done < <(mounts_in "$1")
    left_in "$1" && rm -rf --one-file-system "$1"
}
