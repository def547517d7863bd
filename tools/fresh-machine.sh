#!/bin/bash
# Tries greet on a brand-new Debian machine: a minbase chroot of the Debian
# release SUITE, made by mmdebstrap from the package source this machine's
# apt uses. In it a new user, with sudo as a newcomer would have it, clones
# the current commit, runs the README's "Build and run" lines as written,
# then installs what the named presets need and runs their workflows.
#
#   tools/fresh-machine.sh SUITE [PRESET...]
#
# Run as root; SUITE is a Debian codename (bookworm, trixie). It prints one
# line per step with its verdict, and the end of the log of a step that
# fails. A step fails when its command does, or when a test is left out or
# not run. Whatever happens, it stops what runs in the chroot, unmounts it
# and removes it. Exit status: 0 when every step passes, 1 when one fails,
# 2 on wrong use or when it cannot start.

# The steps' functions run only through step and the trap.
# shellcheck disable=SC2317
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)

usage() {
    echo "usage: $0 SUITE [PRESET...]" >&2
    exit 2
}
if (($# == 0)) || [[ ! $1 =~ ^[a-z]+$ ]]; then
    usage
fi
suite=$1
shift
presets=("$@")
((EUID == 0)) || { echo "fresh-machine: run it as root" >&2; exit 2; }
for tool in mmdebstrap git; do
    command -v $tool >/dev/null ||
        { echo "fresh-machine: $tool is not installed" >&2; exit 2; }
done
# Preset names go into the chroot's commands: only known ones.
if ((${#presets[@]})); then
    "$source_dir/tools/install-build-deps.sh" --list "${presets[@]}" >/dev/null
fi
commit=$(git -C "$source_dir" rev-parse HEAD)

# shellcheck source=tools/debian-chroot.sh
. "$source_dir/tools/debian-chroot.sh"
mapfile -t sources < <(debian_sources "$suite")
((${#sources[@]})) || {
    echo "fresh-machine: no Debian source in this machine's apt to make $suite of" >&2
    exit 2
}

work=$(mktemp -d -p "${TMPDIR:-/var/tmp}" fresh-machine.XXXXXX)
work=$(cd "$work" && pwd -P)
root=$work/root
user=newcomer
home=/home/$user
cleanup() {
    local pids
    mapfile -t pids < <(pids_in "$root")
    ((${#pids[@]} == 0)) || kill -KILL "${pids[@]}" 2>/dev/null || true
    for dir in "$root/dev" "$root/proc"; do
        ! mountpoint -q "$dir" || umount -R "$dir" || umount -lR "$dir" || true
    done
    if findmnt -rno TARGET | grep -q "^$root/"; then
        echo "fresh-machine: still mounted under $root; not removed" >&2
    else
        rm -rf --one-file-system "$work"
    fi
}
trap cleanup EXIT

failed=0
step_number=0
# step WHAT COMMAND...: runs COMMAND, stopping at its first failure, with
# its output in a log of its own; prints WHAT with its verdict and time,
# and sets failed when it fails.
step() {
    local what=$1 started=$SECONDS verdict=ok status
    local step_log=$work/step-$((++step_number)).log
    shift
    set +e
    (set -e && "$@") </dev/null >"$step_log" 2>&1
    status=$?
    set -e
    ((status == 0)) || verdict=FAIL
    # A tool missing leaves a test out when CMake configures, or skips
    # it when CTest runs; neither is a pass.
    if [[ $verdict == ok ]] &&
        grep -E 'left out|not tested|\*\*\*Skipped|tests did not run' \
            "$step_log" >"$work/skipped"; then
        verdict=FAIL
        cat "$work/skipped" >>"$step_log"
    fi
    printf 'fresh-machine: %-4s %s (%d s)\n' "$verdict" "$what" \
        $((SECONDS - started))
    if [[ $verdict == FAIL ]]; then
        failed=1
        tail -n 40 "$step_log" | sed 's/^/    /'
    fi
}
# as_user COMMAND: COMMAND in a login shell of the new user, in the clone.
as_user() {
    chroot "$root" runuser -l "$user" -c "cd greet && $1"
}

make_root() {
    mmdebstrap --variant=minbase --include=sudo "$suite" "$root" "${sources[@]}"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    chroot "$root" useradd --create-home --shell /bin/bash "$user"
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$root/etc/sudoers.d/$user"
    chmod 440 "$root/etc/sudoers.d/$user"
}
clone() {
    git clone -q --no-local --no-checkout "$source_dir" "$root$home/greet"
    git -C "$root$home/greet" checkout -q --detach "$commit"
    chroot "$root" chown -R "$user:" "$home/greet"
}
step "a minbase chroot of $suite" make_root
((failed == 0)) || exit 1
step "clone of $commit" clone
((failed == 0)) || exit 1

# The README's "Build and run": every line of its sh blocks, in order.
mapfile -t lines < <(awk '
    /^## / { inside = ($0 == "## Build and run") }
    inside && /^```/ { block = !block && $0 == "```sh"; next }
    inside && block && NF' "$root$home/greet/README.md")
((${#lines[@]})) || { echo "fresh-machine: the README has no Build and run lines" >&2; exit 1; }
for line in "${lines[@]}"; do
    step "README: $line" as_user "$line"
    ((failed == 0)) || exit 1
done

if ((${#presets[@]})); then
    step "sudo tools/install-build-deps.sh ${presets[*]}" \
        as_user "sudo tools/install-build-deps.sh ${presets[*]}"
    for preset in "${presets[@]}"; do
        step "cmake --workflow --preset $preset" \
            as_user "cmake --workflow --preset $preset"
    done
fi

left_running() {
    local pids
    mapfile -t pids < <(pids_in "$root")
    ((${#pids[@]} == 0)) && return 0
    ps -o pid,args -p "${pids[@]}"
    return 1
}
step "nothing left running in the chroot" left_running
exit $failed
