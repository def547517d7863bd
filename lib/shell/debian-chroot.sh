# shellcheck shell=bash
# What the tools that make a Debian chroot with mmdebstrap share, sourced
# by tests/fresh-machine.sh, tools/rebuild.sh and tests/debhelper-build.sh;
# tools/reproducible.sh reads its mounts here too.

# debian_sources SUITE: this machine's sources of Debian's own archive,
# one "deb URI SUITE COMPONENT..." line each, their codename swapped for
# SUITE's: bookworm-security becomes trixie-security, and so on. Only those
# whose Release file, as apt read it, names this release or its -updates
# or -security, and says Origin: Debian, or its -backports, with Origin:
# Debian Backports; never a third party's, whatever its suite is named.
# lib/greet/debian.py judges what is stale by the same suites.
debian_sources() {
    local host_suite fields
    # shellcheck source=/dev/null
    host_suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
    # apt's own $(FIELD)s, a tab after each: an Origin may hold spaces
    # ("Debian Ports"). One the Release file lacks stays as its $(NAME).
    # shellcheck disable=SC2016
    fields=$(printf '$(%s)\t' TARGET_OF IDENTIFIER ORIGIN CODENAME REPO_URI COMPONENT)
    apt-get indextargets --format "$fields" |
        awk -F '\t' -v from="$host_suite" -v to="$1" '
            BEGIN {
                origin[""] = origin["-updates"] = origin["-security"] = "Debian"
                origin["-backports"] = "Debian Backports"
            }
            $1 == "deb" && $2 == "Packages" && index($4, from) == 1 {
                rest = substr($4, length(from) + 1)
                if (!(rest in origin) || origin[rest] != $3) next
                key = $5 " " to rest
                if (!(key in parts)) order[n++] = key
                if (index(" " parts[key] " ", " " $6 " ") == 0) parts[key] = parts[key] " " $6
            }
            END { for (i = 0; i < n; i++) print "deb " order[i] parts[order[i]] }'
}

# left_in PATH: nothing of a chroot is left under PATH, no mount and no
# process; else it says what is, and fails.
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

# mount_points: the mount points of a mount table in the kernel's format
# (/proc/self/mountinfo) on standard input, each ended by a NUL. The fifth
# field is the mount point, with a space, tab, line end and backslash
# written as \040, \011, \012 and \134; the fields are split on spaces.
# Decoded here, since findmnt writes its own escapes (\x20), even raw.
mount_points() {
    local point
    local -a fields
    # Byte by byte (LC_ALL=C): in a UTF-8 locale read takes the line end
    # or NUL after a byte that begins a character (a Latin-1 name's \351)
    # for part of it, and so the next mount with the one before.
    while LC_ALL=C IFS=' ' read -ra fields; do
        point=${fields[4]-}
        [[ -n $point ]] || continue
        # The kernel's four escapes; a backslash of the name is \134, so
        # it goes last, and nothing else is decoded.
        point=${point//\\040/ } point=${point//\\011/$'\t'}
        point=${point//\\012/$'\n'} point=${point//\\134/\\}
        printf '%s\0' "$point"
    done
}

# mounts_in PATH [TABLE]: what is mounted on PATH or under it, as the
# kernel's own table says (or TABLE, a file in its format), deepest first,
# each ended by a NUL.
mounts_in() {
    local point
    mount_points <"${2:-/proc/self/mountinfo}" | while LC_ALL=C IFS= read -rd '' point; do
        [[ $point == "$1" || $point == "$1"/* ]] && printf '%s\0' "$point"
    done | LC_ALL=C sort -rz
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
# nothing is removed while something is still mounted there, as the
# kernel's table says right before; else it says what is left, and fails.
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
