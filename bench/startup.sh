#!/bin/bash
# Start-up cost of greet, both builds, beside a yardstick, a floor,
# coreutils' true and what a user would otherwise run to print the
# greeting; with --check, judged on counts. See --help.
#
#   bench/startup.sh [--check] [PORTABLE [DEFAULT]]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
tool=bench
# shellcheck source=lib/shell/command-line.sh
. "$root/lib/shell/command-line.sh"
usage() { echo "usage: $0 [--check] [PORTABLE [DEFAULT]]"; }
help() {
    usage
    cat <<'EOF'
Measures the start-up of greet's portable and default builds beside the
yardstick (built as the default greet is, its main one write(2) of the
greeting), the floor (one write and exit, no C library), coreutils' true,
and coreutils' printf and echo and dash's printf. Instructions come from
callgrind, system calls and writes from strace, allocations from memcheck,
and mean wall times from hyperfine when installed, as ratios to true's.
Every program runs in a fixed environment, then with 500 more variables.

PORTABLE and DEFAULT default to build/portable/greet and
build/default/greet; the yardstick is bench/yardstick in DEFAULT's build
folder, the greeting tests/program/greeting.cmake's.

Options:
  --check  judge both builds in both environments, on counts: the
           portable greet at most 0.05 of true's instructions, at most 6
           system calls counting execve, exactly one write; the default
           greet at most 1.05 of the yardstick's instructions, at most its
           system calls, no allocation
  --help   print this and exit

Exit status: 0 when measured (and every target met); 1 when a target is
missed or a program fails; 2 when something it needs is missing or on
wrong use. Times are printed, never judged.
EOF
}
read_check_option "$@"
builds=("${operands[@]}")
((${#builds[@]} <= 2)) || wrong "PORTABLE and DEFAULT, not ${builds[2]@Q} too"
portable=${builds[0]:-$root/build/portable/greet}
default=${builds[1]:-$root/build/default/greet}

for needed in valgrind strace cmake; do
    command -v $needed >/dev/null || { echo "needs $needed" >&2; exit 2; }
done
# The greeting, and the same as a C string for the floor.
if ! { greeting=$(cmake -P "$root/tests/program/greeting.cmake") &&
    literal=$(cmake -DFORM=c -P "$root/tests/program/greeting.cmake"); } || [[ -z $greeting ]]; then
    echo "no greeting from $root/tests/program/greeting.cmake" >&2
    exit 2
fi
# Debian's valgrind is a script that adds LD_LIBRARY_PATH and two GLIBCXX
# variables before it runs the real launcher; run that one directly.
valgrind=$(type -P valgrind)
[[ -x $valgrind.bin ]] && valgrind=$valgrind.bin
hyperfine=$(type -P hyperfine || true)

# The environments, in byte order: hyperfine hands its commands their
# environment sorted, and the order must not differ between tools.
path=/usr/bin:/bin
fixed=("PATH=$path")
printf -v pad '%90s' ''
large=()
for ((i = 0; i < 500; i++)); do
    large+=("$(printf 'BENCH_%03d=%s' "$i" "${pad// /x}")")
done
large+=("${fixed[@]}")

work=$(mktemp -d)
remove_at_exit "$work"

declare -A labels=([portable]='greet portable' [default]='greet default'
    [yardstick]=yardstick [floor]=floor [true]=true
    [printf]='coreutils printf' [echo]='coreutils echo' [dash]='dash printf')
declare -A bin=([portable]=$portable [default]=$default
    [yardstick]=$(dirname "$(realpath -m -- "$default")")/bench/yardstick)
names=()
for build in portable default yardstick; do
    if [[ -x ${bin[$build]} ]]; then
        names+=("$build")
        bin[$build]=$(realpath "${bin[$build]}")
    elif $check; then
        echo "--check needs the ${labels[$build]} row: no ${bin[$build]}" >&2
        exit 2
    else
        echo "no ${bin[$build]}: the ${labels[$build]} row is left out" >&2
    fi
done
# The bench's own floor; it needs gcc and x86-64.
gcc -O2 -nostdlib -static -fno-stack-protector "-DGREETING=$literal" \
    -o "$work/floor" "$here/floor.c" 2>"$work/gcc" || true
if [[ -x $work/floor ]]; then
    names+=(floor)
    bin[floor]=$work/floor
else
    echo "cannot build the floor here, its row is left out:" \
        "$(head -n 1 "$work/gcc" 2>/dev/null)" >&2
fi
for program in true printf echo env; do
    bin[$program]=$(PATH=$path type -P $program) ||
        { echo "needs coreutils' $program in $path" >&2; exit 2; }
done
names+=(true printf echo)
if bin[dash]=$(PATH=$path type -P dash); then
    names+=(dash)
else
    echo "no dash: its printf's row is left out" >&2
fi

# run NAME ARG...: runs ARG... followed by NAME's command line.
run() {
    local name=$1
    shift
    case $name in
    printf) "$@" "${bin[printf]}" "$greeting" ;;
    echo) "$@" "${bin[echo]}" -n "$greeting" ;;
    dash)
        # shellcheck disable=SC2016 # dash's own $1
        "$@" "${bin[dash]}" -c 'printf "$1"' dash "$greeting"
        ;;
    *) "$@" "${bin[$name]}" ;;
    esac
}

# same_environment TOOL FILE: fails unless FILE, what env(1) printed when
# run by TOOL, is exactly the environment in vars.
same_environment() {
    if ! diff <(printf '%s\n' "${vars[@]}") "$2" >"$work/diff"; then
        echo "$1 changes the measured programs' environment:" >&2
        head -n 5 "$work/diff" >&2
        exit 2
    fi
}

# measure SET: the counts and times of every program in environment SET
# (fixed or large), once the tools are seen to pass it on untouched.
declare -A instructions calls writes allocs wall
measure() {
    local set=$1 name lines=()
    local -n vars=$set
    # valgrind always adds LD_PRELOAD for its own library (it cannot be
    # turned off): counted instructions include a static C library reading
    # one more variable, and a dynamic loader mapping that library (about
    # 11,000 instructions with glibc 2.36, found by preloading a copy).
    env -i "${vars[@]}" "$valgrind" --tool=callgrind \
        --callgrind-out-file=/dev/null --log-file=/dev/null "${bin[env]}" |
        grep -v '^LD_PRELOAD=[^:]*/vgpreload_[^:/]*\.so$' >"$work/seen"
    same_environment callgrind "$work/seen"
    env -i "${vars[@]}" strace -qq -o /dev/null "${bin[env]}" >"$work/seen"
    same_environment strace "$work/seen"
    if [[ -n $hyperfine ]]; then
        # hyperfine adds a variable of random length, so stack alignment does
        # not bias the times; from 1.18 (Debian 13), the run's number too.
        env -i "${vars[@]}" "$hyperfine" --shell=none --runs 2 --style none \
            --output "$work/seen" "${bin[env]}" >/dev/null 2>&1 ||
            { echo "hyperfine cannot run env" >&2; exit 2; }
        grep -v '^HYPERFINE_\(RANDOMIZED_ENVIRONMENT_OFFSET\|ITERATION\)=' \
            "$work/seen" >"$work/kept" || true
        same_environment hyperfine "$work/kept"
    fi

    for name in "${names[@]}"; do
        run "$name" env -i "${vars[@]}" "$valgrind" --tool=callgrind \
            --callgrind-out-file=/dev/null --log-file="$work/callgrind" \
            </dev/null >/dev/null ||
            { echo "${labels[$name]} failed under callgrind" >&2; exit 1; }
        instructions[$set.$name]=$(awk '/Collected :/ { print $NF }' \
            "$work/callgrind")

        # memcheck sees a dynamic C library's malloc only.
        run "$name" env -i "${vars[@]}" "$valgrind" --tool=memcheck \
            --log-file="$work/memcheck" </dev/null >/dev/null ||
            { echo "${labels[$name]} failed under memcheck" >&2; exit 1; }
        allocs[$set.$name]=$(sed -n 's/.*total heap usage: \([0-9,]*\) allocs.*/\1/p' \
            "$work/memcheck" | tr -d ,)

        run "$name" env -i "${vars[@]}" strace -qq -o "$work/trace" \
            </dev/null >/dev/null ||
            { echo "${labels[$name]} failed under strace" >&2; exit 1; }
        calls[$set.$name]=$(grep -cE '^[a-z0-9_]+\(' "$work/trace" || true)
        writes[$set.$name]=$(grep -cE \
            '^(write|writev|pwrite64|pwritev|pwritev2)\(' "$work/trace" ||
            true)

        # hyperfine takes each command as one line, which it splits itself.
        lines+=("$(run "$name" printf '%q ')")
        wall[$set.$name]=-
    done

    # Every program in one run, so that they share whatever the machine is
    # doing; the means come back in the order of the commands.
    if [[ -n $hyperfine ]] &&
        env -i "${vars[@]}" "$hyperfine" --shell=none --warmup 50 \
            --runs 500 --style none --export-json "$work/times.json" \
            "${lines[@]}" >/dev/null 2>&1; then
        local means
        mapfile -t means < <(grep -o '"mean": [0-9.e-]*' "$work/times.json" |
            awk '{ printf "%.1f\n", $2 * 1e6 }')
        for name in "${names[@]}"; do
            wall[$set.$name]=${means[0]}
            means=("${means[@]:1}")
        done
    fi
}

# 1234567 -> 1,234,567
grouped() {
    local n=$1 out=
    while ((${#n} > 3)); do
        out=,${n: -3}$out
        n=${n:0:${#n}-3}
    done
    echo "$n$out"
}

# ratio FIGURES SET NAME [BY]: NAME's figure over BY's (true's), in the
# same set; - when either has none.
ratio() {
    local -n figures=$1
    awk -v g="${figures[$2.$3]:--}" -v t="${figures[$2.${4:-true}]:--}" \
        'BEGIN { if (g == "-" || t == "-") print "-"; else printf "%.3f", g / t }'
}

# table SET: prints SET's figures; the large set also shows how many
# instructions each program gained over the fixed one.
table() {
    local set=$1 name after before growth=''
    [[ $set == large ]] && growth=growth
    printf '%-16s %12s %10s %8s %6s %6s %9s %7s\n' program instructions \
        "$growth" syscalls writes allocs 'wall (us)' 'x true'
    for name in "${names[@]}"; do
        growth=
        if [[ $set == large ]]; then
            after=${instructions[large.$name]}
            before=${instructions[fixed.$name]}
            growth=+$(grouped $((after - before)))
        fi
        printf '%-16s %12s %10s %8s %6s %6s %9s %7s\n' "${labels[$name]}" \
            "$(grouped "${instructions[$set.$name]}")" "$growth" \
            "${calls[$set.$name]}" "${writes[$set.$name]}" \
            "${allocs[$set.$name]}" "${wall[$set.$name]}" \
            "$(ratio wall "$set" "$name")"
    done
    for name in portable default; do
        echo "greet $name/true instructions: $(ratio instructions "$set" "$name")"
    done
    echo "greet default/yardstick instructions:" \
        "$(ratio instructions "$set" default yardstick)"
}

measure fixed
measure large

echo "Each program runs under env -i, stdin and stdout on /dev/null, with:"
echo "1. PATH=$path only"
table fixed
echo
echo "2. the same and 500 variables of 100 bytes (BENCH_000=xxx...)"
table large
echo
echo "Instructions: callgrind, which always adds its LD_PRELOAD, so dynamic"
echo "programs' counts include the loader mapping valgrind's library"
echo "(about 11,000 instructions)."
echo "Yardstick: bench/yardstick in the default greet's build, built with"
echo "greet's options and properties; its main makes one write(2) of the"
echo "greeting."
echo "System calls count execve; writes: write, writev, pwrite*."
echo "Allocations: memcheck's, which sees a dynamic C library's malloc only."
if [[ -n $hyperfine ]]; then
    echo "Wall: hyperfine's mean of 500 runs, which include its own cost of"
    echo "starting a command; it adds a variable or two of its own. Every"
    echo "program runs in one hyperfine run, and x true divides by true's mean"
    echo "in it."
else
    echo "Wall: needs hyperfine."
fi

if $check; then
    echo
    missed=0
    # verdict MET TEXT: prints TEXT as met or missed.
    verdict() {
        if (($1)); then
            echo "met:    $2"
        else
            echo "missed: $2"
            missed=1
        fi
    }
    for set in fixed large; do
        n=1
        [[ $set == large ]] && n=2
        r=$(ratio instructions $set portable)
        verdict "$(awk -v r="$r" 'BEGIN { print r <= 0.05 }')" \
            "portable greet in $n: instructions $r of true's, at most 0.05"
        verdict "$((calls[$set.portable] <= 6))" \
            "portable greet in $n: ${calls[$set.portable]} system calls, at most 6"
        verdict "$((writes[$set.portable] == 1))" \
            "portable greet in $n: writes ${writes[$set.portable]}, exactly 1"

        r=$(ratio instructions $set default yardstick)
        verdict "$(awk -v r="$r" 'BEGIN { print r <= 1.05 }')" \
            "default greet in $n: instructions $r of the yardstick's, at most 1.05"
        verdict "$((calls[$set.default] <= calls[$set.yardstick]))" \
            "default greet in $n: ${calls[$set.default]} system calls, at most the yardstick's ${calls[$set.yardstick]}"
        verdict "$((allocs[$set.default] == 0))" \
            "default greet in $n: ${allocs[$set.default]} allocations, none"
    done
    exit $missed
fi
