#!/bin/bash
# Start-up cost of greet beside coreutils' true, and coreutils' printf
# writing the same greeting: instructions executed (callgrind, repeatable
# on a busy machine), system calls and writes (strace), and mean wall time
# when hyperfine is installed.
#
#   bench/startup.sh [--check] [GREET]
#
# GREET defaults to build/default/greet. With --check it exits 1 when greet
# misses a target: at most half of true's instructions, exactly one write,
# at most 20 system calls. Times are printed, never judged.
set -euo pipefail

check=false
if [[ ${1:-} == --check ]]; then
    check=true
    shift
fi
greet=$(realpath "${1:-build/default/greet}")
greeting='Hello World!Hello Kivo!'
names=(greet true printf)

for tool in valgrind strace; do
    command -v $tool >/dev/null || { echo "needs $tool" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# run NAME ARG...: runs NAME's command (the programs, not shell builtins).
run() {
    local name=$1
    shift
    case $name in
    greet) "$@" "$greet" ;;
    true) "$@" "$(type -P true)" ;;
    printf) "$@" "$(type -P printf)" "$greeting" ;;
    esac
}

declare -A instructions calls writes wall
for name in "${names[@]}"; do
    run $name valgrind --tool=callgrind --callgrind-out-file=/dev/null \
        >/dev/null 2>"$work/callgrind"
    instructions[$name]=$(awk '/Collected :/ { print $NF }' "$work/callgrind")

    run $name strace -qq -o "$work/trace" >/dev/null
    calls[$name]=$(grep -cv '^+++' "$work/trace" || true)
    writes[$name]=$(grep -cE '^(write|writev|pwrite64|pwritev2?)\(' \
        "$work/trace" || true)

    wall[$name]=-
    if command -v hyperfine >/dev/null; then
        # hyperfine takes one command line, which it splits itself.
        line=$(run $name printf '%q ')
        hyperfine --shell=none --warmup 50 --runs 500 --style none \
            --export-json "$work/times.json" "$line" >/dev/null 2>&1
        wall[$name]=$(grep -o '"mean": [0-9.e-]*' "$work/times.json" |
            awk '{ printf "%.0f", $2 * 1e6 }')
    fi
done

printf '%-8s %14s %9s %7s %10s\n' program instructions syscalls writes 'wall (us)'
for name in "${names[@]}"; do
    printf '%-8s %14s %9s %7s %10s\n' "$name" "${instructions[$name]}" \
        "${calls[$name]}" "${writes[$name]}" "${wall[$name]}"
done
ratio=$(awk -v g="${instructions[greet]}" -v t="${instructions[true]}" \
    'BEGIN { printf "%.3f", g / t }')
echo "greet/true instructions: $ratio (target: at most 0.5)"

if $check; then
    missed=()
    awk -v r="$ratio" 'BEGIN { exit !(r <= 0.5) }' ||
        missed+=("instructions at $ratio of true's")
    ((writes[greet] == 1)) || missed+=("${writes[greet]} writes")
    ((calls[greet] <= 20)) || missed+=("${calls[greet]} system calls")
    if ((${#missed[@]})); then
        echo "targets missed: ${missed[*]}" >&2
        exit 1
    fi
    echo "targets met: instructions, one write, system calls"
fi
