#!/bin/bash
# Runs greet in one of the ways its users do and checks the bytes it writes,
# its standard error and its exit status.
#
#   GREETING=TEXT greet-cases.sh CASE COMMAND...
#
# TEXT is what greet must write, tests/program/greeting.cmake's greeting, which
# CTest sets. COMMAND starts greet: the executable, or an emulator followed
# by it. Exits 0 on a pass, 1 on a failure, 77 when the case cannot run here.
set -u

case_name=$1
shift
greet=("$@")

greeting=${GREETING-}
[[ -n $greeting ]] || { echo "FAIL ($case_name): GREETING is not set" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s' "$greeting" >"$work/want"

fail() {
    echo "FAIL ($case_name): $*" >&2
    exit 1
}
# skip WHY: the case cannot run on this machine.
skip() {
    echo "SKIP ($case_name): $*" >&2
    exit 77
}

# expect STATUS: the last run exited with STATUS and wrote nothing to stderr.
expect() {
    local err
    err=$(head -c 300 "$work/err" 2>/dev/null)
    # greet exits 0 or 1; 77 is what runs it saying it cannot run here.
    [[ $status != 77 ]] || skip "$err"
    [[ $status == "$1" ]] ||
        fail "exit status $status, expected $1${err:+; standard error: $err}"
    [[ ! -s $work/err ]] || fail "wrote to standard error: $err"
}

# escaped FILE: FILE's first 200 bytes as bash quotes them, anything
# unprintable escaped; a NUL byte, which no shell variable holds, as \0.
escaped() {
    local LC_ALL=C text
    text=$(head -c 200 "$1" | sed 's/\x0/\\0/g'; echo .)
    text=${text%.}
    echo "${text@Q}"
}

# expect_greeting FILE: FILE holds the greeting, byte for byte. A greeting
# changed in the sources but not in tests/program/greeting.cmake fails here, so
# the message names both places.
expect_greeting() {
    cmp -s "$work/want" "$1" ||
        fail "wrote $(escaped "$1") ($(wc -c <"$1") bytes), where the" \
            "greeting is $(escaped "$work/want") ($(wc -c <"$work/want")" \
            "bytes): the tests' greeting is tests/program/greeting.cmake's, the" \
            "program's is print.cpp's and print1.cpp's"
}

# run ARG...: greet with ARGs; output to $work/out and $work/err.
run() {
    "${greet[@]}" "$@" >"$work/out" 2>"$work/err"
    status=$?
}

# on_terminal COMMAND...: COMMAND in a pseudo-terminal made by script;
# what it shows goes to $work/out.
on_terminal() {
    script -qec "$(printf '%q ' "$@")" /dev/null \
        </dev/null >"$work/out" 2>"$work/err"
    status=$?
}
# has_terminal: script can make a pseudo-terminal here; a build chroot
# without /dev/pts has none.
has_terminal() {
    command -v script >/dev/null && script -qec true /dev/null </dev/null >/dev/null 2>&1
}

case $case_name in
file)
    run
    expect 0
    expect_greeting "$work/out"
    ;;
pipe)
    "${greet[@]}" 2>"$work/err" | cat >"$work/out"
    status=${PIPESTATUS[0]}
    expect 0
    expect_greeting "$work/out"
    ;;
arguments)
    long=$(printf 'x%.0s' {1..30000}) # fits a Windows command line too
    mapfile -t many < <(seq 1 1000)
    check() {
        run "$@"
        expect 0
        expect_greeting "$work/out"
    }
    check --help
    check -h -v --version -- -
    check '%s%n%s%n' '%x%x%x%x' '%'
    check ''
    check '' ''
    check $'\303\251' $'\377\376' $'\001' ' '
    check "${many[@]}"
    check "$long"
    ;;
terminal)
    # On a terminal nothing follows the greeting either: no line end, no
    # carriage return. Control sequences a console host adds (Wine's does)
    # are not greet's and are dropped.
    has_terminal || skip "no pseudo-terminal here"
    on_terminal "${greet[@]}"
    expect 0
    sed -E $'s/\e\\[[0-9;?]*[A-Za-z]//g' "$work/out" >"$work/shown"
    expect_greeting "$work/shown"
    ;;
empty-environment)
    # An emulator that needs settings sets them itself.
    env -i "${greet[@]}" >"$work/out" 2>"$work/err"
    status=$?
    expect 0
    expect_greeting "$work/out"
    ;;
second-run)
    run
    expect 0
    mv "$work/out" "$work/first"
    run
    expect 0
    expect_greeting "$work/first"
    expect_greeting "$work/out"
    ;;
full-device)
    [[ -w /dev/full ]] || skip "no /dev/full here"
    "${greet[@]}" >/dev/full 2>"$work/err"
    status=$?
    expect 1
    ;;
closed-stdout)
    "${greet[@]}" >&- 2>"$work/err"
    status=$?
    expect 1
    ;;
one-write)
    command -v strace >/dev/null || skip "no strace here"
    # LeakSanitizer cannot run under a tracer; leaks are not the point here.
    syscalls=write,writev,pwrite64,pwritev,pwritev2
    length=$(wc -c <"$work/want")
    traced=(env ASAN_OPTIONS=detect_leaks=0 strace -qq -e signal=none
        -s "$length" -o "$work/trace" -e trace="$syscalls" "${greet[@]}")
    # The greeting as strace quotes it, then as a pattern matching just that.
    text=${greeting//\\/\\\\}
    text=${text//\"/\\\"}
    # shellcheck disable=SC2001 # each of a set of characters
    text=$(sed 's/[][\\.^$*+?(){}|]/\\&/g' <<<"$text")
    # One call carries the whole greeting: glibc makes it a write, musl a
    # writev of the buffer and an empty tail. strace pads a short call's
    # line out to its result's column.
    want="^(write\(1, \"$text\", $length\)|writev\(1, \[\{iov_base=\"$text\", iov_len=$length\}(, \{iov_base=NULL, iov_len=0\})?\], [12]\)) += $length\$"
    # To a file the C library buffers fully, on a terminal by line.
    places=(file)
    if has_terminal; then
        places+=(terminal)
    else
        echo "one-write: no pseudo-terminal here; to a file only" >&2
    fi
    for where in "${places[@]}"; do
        if [[ $where == file ]]; then
            "${traced[@]}" >"$work/out" 2>"$work/err"
            status=$?
            # Checked first, so a wrong greeting is reported as one.
            expect 0
            expect_greeting "$work/out"
        else
            on_terminal "${traced[@]}"
        fi
        expect 0
        [[ $(cat "$work/trace") =~ $want ]] ||
            fail "to a $where, traced: $(head -n 5 "$work/trace")"
    done
    ;;
system-calls)
    # No calls beyond those of /bin/true, which starts the same way, and
    # the one write: greet itself neither allocates nor probes its output.
    if ! command -v strace >/dev/null || [[ ! -x /bin/true ]]; then
        skip "no strace or /bin/true here"
    fi
    # calls_of NAME COMMAND...: COMMAND's calls, counted by name, into NAME.
    calls_of() {
        strace -qq -o "$work/$1.trace" "${@:2}" >"$work/out" 2>"$work/err" </dev/null
        status=$?
        sed -nE 's/^([a-z0-9_]+)\(.*/\1/p' "$work/$1.trace" | sort | uniq -c |
            awk '{ print $2, $1 }' >"$work/$1"
    }
    calls_of true /bin/true
    calls_of greet "${greet[@]}"
    expect 0
    extra=$(awk 'NR == FNR { allowed[$1] = $2; next }
        $1 ~ /^writev?$/ { allowed[$1]++; writes++ }
        $2 > allowed[$1] { print $1 " " $2 " (true: " allowed[$1] + 0 ")" }
        END { if (writes != 1) print "writes: " writes + 0 }' \
        "$work/true" "$work/greet")
    [[ -z $extra ]] || fail "calls beyond true's and one write: $extra"
    ;;
*)
    fail "no such case"
    ;;
esac
