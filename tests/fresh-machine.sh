#!/bin/bash
# Tries greet on a brand-new Debian machine, a minbase chroot of SUITE:
# a new user with sudo clones the current commit, runs the README's
# "Build and run" lines as written, then installs what the PRESETs need
# and runs their workflows. As root:
#
#   tests/fresh-machine.sh SUITE [PRESET...]
#
# One verdict line per step; a workflow also fails if a test was left
# out or did not pass. Exit 0, 1 when a step fails, 2 on wrong use.
# The step functions run only through step, most in mmdebstrap's hook.
# shellcheck disable=SC2317
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd -P)

usage() { echo "usage: $0 SUITE [PRESET...]"; }
die() {
    echo "fresh-machine: $*" >&2
    exit 2
}
tool=fresh-machine
# shellcheck source=lib/shell/command-line.sh
. "$source_dir/lib/shell/command-line.sh"
no_options "$@"
names=("$@")
((${#names[@]})) || wrong "no SUITE named"
[[ ${names[0]} =~ ^[a-z]+$ ]] ||
    wrong "${names[0]@Q} is no Debian codename (bookworm, trixie)"
suite=${names[0]}
presets=("${names[@]:1}")
((EUID == 0)) || die "run it as root"
# Debian's python3 reads CTest's records.
for command in mmdebstrap git setsid /usr/bin/python3; do
    command -v $command >/dev/null || die "$command is not installed"
done
# Preset names enter the chroot's commands, so only known ones.
if ((${#presets[@]})); then
    "$source_dir/tools/install-build-deps.sh" --list "${presets[@]}" >/dev/null
fi
commit=$(git -C "$source_dir" rev-parse HEAD)

# shellcheck source=lib/shell/debian-chroot.sh
. "$source_dir/lib/shell/debian-chroot.sh"
chroot_sources "$suite" || exit 2
chroot_work fresh-machine || exit 2
mkdir "$work/logs"
user=newcomer
home=/home/$user
# Verdicts go to fd 3; mmdebstrap's output goes to its log.
exec 3>&1

failed=0
# as_user COMMAND: runs COMMAND in the new user's login shell, in the clone.
as_user() {
    chroot "$root" runuser -l "$user" -c "cd greet && $1"
}

# tests_ran PRESET: build/PRESET left no test out and ran each one:
# CMake's list of tests skipped for a missing tool is empty, and CTest's
# JUnit record shows every test run, bar those the target's runtime
# cannot show anywhere (tests-unshown.txt).
tests_ran() {
    local dir=build/$1 left_out unshown
    left_out=$(as_user "cat $dir/tests-left-out.txt")
    if [[ -n $left_out ]]; then
        printf '%s: left out:\n%s\n' "$dir/tests-left-out.txt" "$left_out" >&2
        return 1
    fi
    unshown=$(as_user "cat $dir/tests-unshown.txt") || return 1
    as_user "cat $dir/tests.xml" | /usr/bin/python3 -c "$junit_check" \
        "$dir/tests.xml" "$unshown"
}
# Reads CTest's JUnit record on stdin: each test ran or is unshown ('NAME:
# why' lines); else names those that did not, with each one's last line
# (a skipping test says why).
junit_check=$(
    cat <<'EOF'
import sys
import xml.etree.ElementTree as ET

name = sys.argv[1]
try:
    cases = ET.parse(sys.stdin.buffer).getroot().findall("testcase")
except ET.ParseError as error:
    sys.exit(f"{name}: not CTest's JUnit record: {error}")
if not cases:
    sys.exit(f"{name}: names no test")
unshown = {line.partition(":")[0] for line in sys.argv[2].splitlines()}
bad = [case for case in cases if case.get("status") != "run" and
       not (case.get("status") == "notrun" and case.get("name") in unshown)]
for case in bad:
    said = (case.findtext("system-out") or "").strip().splitlines()[-1:]
    print(f"{name}: {case.get('name')}: {case.get('status')}", *said,
          sep="; ", file=sys.stderr)
sys.exit(1 if bad else 0)
EOF
)

# readme_line LINE: runs a README line; a workflow line also checks its tests.
readme_line() {
    as_user "$1"
    if [[ $1 =~ cmake\ --workflow\ --preset[=\ ]([A-Za-z0-9_-]+) ]]; then
        tests_ran "${BASH_REMATCH[1]}"
    fi
}
# workflow PRESET: runs it with its own TMPDIR, as a release does (Debian
# 13's Wine aborts when TMPDIR is set, unless the tests' Wine unsets it).
workflow() {
    # shellcheck disable=SC2016 # for the user's shell to expand
    as_user 'mkdir -p "$HOME/tmp" && TMPDIR=$HOME/tmp '"cmake --workflow --preset $1"
    tests_ran "$1"
}

# left_running: says what still runs in the chroot and stops it, so
# mmdebstrap can unmount.
left_running() {
    local pids
    mapfile -t pids < <(pids_in "$root")
    ((${#pids[@]} == 0)) && return 0
    ps -o pid,args -p "${pids[@]}"
    stop_in "$root"
    return 1
}

# The hooks, with ROOT mounted. First the new user, for the clone.
add_user() {
    chroot "$1" useradd --create-home --shell /bin/bash "$user"
    echo "$user ALL=(ALL) NOPASSWD: ALL" >"$1/etc/sudoers.d/$user"
    chmod 440 "$1/etc/sudoers.d/$user"
}
# Then, with the clone in, the steps as the new user; a failing README
# line stops the rest.
chroot_steps() {
    chroot "$root" chown -R "$user:" "$home/greet"
    verdict "$made" "$chroot_started" 0 /dev/null
    touch "$work/made"
    for line in "${lines[@]}"; do
        step "README: $line" readme_line "$line"
        ((failed == 0)) || exit 1
    done
    if ((${#presets[@]})); then
        step "sudo tools/install-build-deps.sh ${presets[*]}" \
            as_user "sudo tools/install-build-deps.sh ${presets[*]}"
        for preset in "${presets[@]}"; do
            step "cmake --workflow --preset $preset" workflow "$preset"
        done
    fi
    step "nothing left running in the chroot" left_running
    ((failed)) || touch "$work/passed"
    exit "$failed"
}
clone() {
    git clone -q --no-local --no-checkout "$source_dir" "$work/greet"
    git -C "$work/greet" checkout -q --detach "$commit"
}
step "clone of $commit" clone
((failed == 0)) || exit 1
# The README's "Build and run": every line of its sh blocks, in order.
mapfile -t lines < <(awk '
    /^## / { inside = ($0 == "## Build and run") }
    inside && /^```/ { block = !block && $0 == "```sh"; next }
    inside && block && NF' "$work/greet/README.md")
((${#lines[@]})) || { echo "fresh-machine: the README has no Build and run lines" >&2; exit 1; }

made="a minbase chroot of $suite with sudo, user $user and the clone"
chroot_started=$EPOCHSECONDS
chroot_export work user home suite presets lines junit_check made \
    chroot_started failed
chroot_status=0
chroot_make "$suite" --variant=minbase --include=sudo \
    --customize-hook="$(chroot_hook add_user)" \
    --customize-hook="copy-in $work/greet $home" \
    --customize-hook="$(chroot_hook chroot_steps)" \
    >"$work/chroot.log" 2>&1 || chroot_status=$?
[[ -f $work/made ]] || verdict "$made" "$chroot_started" 1 "$work/chroot.log"

# mmdebstrap fails when a step does; otherwise the failure is its own.
left_behind() {
    if ((chroot_status)) && [[ -f $work/passed ]]; then
        tail -n 20 "$work/chroot.log"
        return 1
    fi
    chroot_gone
}
step "nothing left of the chroot" left_behind
[[ -f $work/passed ]] || failed=1
exit $failed
