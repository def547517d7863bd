#!/bin/bash
# The command lines of the tools, benches and test drivers run by hand:
# --help prints usage on stdout, nothing on stderr, and exits 0; an
# unknown option exits 2 and is named; options after operands are still
# options; a wrong operand, empty or with control characters, is named
# and escaped. Every case ends before any work is built, signed or run.
#
#   tests/command-lines.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[[ $# == 0 ]] || { echo "usage: $0" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
    echo "FAIL: $*"
    failed=1
}
# run TOOL ARG...: runs TOOL (a path under the root, or a lib/greet module
# run by Debian's python), status in $status, output in $work/out and
# $work/err. A tool that mistakes a bad command line for work is stopped
# rather than waited on for a whole release.
run() {
    local command=(bash "$root/$1")
    shift
    if [[ ${command[1]} == */lib/greet/*.py ]]; then
        command=(env PYTHONPATH="$root/lib" /usr/bin/python3 -B -P -m
            "greet.$(basename "${command[1]}" .py)")
    fi
    timeout -k 5 60 "${command[@]}" "$@" >"$work/out" 2>"$work/err" </dev/null
    status=$?
    ((status != 124)) || echo "(stopped after 60 s: it went to work)" >>"$work/err"
}
said() { head -c 300 "$work/$1" | LC_ALL=C tr -d '\000-\010\013-\037\177'; }

# A release folder to name: a file and its sums.
mkdir "$work/dist"
echo greet >"$work/dist/greet-1.0.0.txt"
(cd "$work/dist" && sha256sum greet-1.0.0.txt >SHA256SUMS)

# TOOL|OPERANDS: after OPERANDS, --help and an unknown option are still
# options. No OPERANDS: the tool takes none, or options come first only,
# as when its operands end in a command of their own.
cases=(
    ".ci/run|"
    "tools/verify-release.sh|$work/dist"
    "tools/sign.sh|$work/dist"
    "tools/attest.sh|$work/dist b1 $work/out"
    "tools/rebuild.sh|$work/dist"
    "tools/release.sh|"
    "tools/install-build-deps.sh|default"
    "tools/sync-architectures.sh|--check"
    "tools/reproducible.sh|$work/keep"
    "tests/fresh-machine.sh|bookworm default"
    "lib/shell/repack-exes.sh|"
    "lib/greet/debian.py|sources trixie"
    "lib/greet/exchange.py|"
    "lib/greet/record.py|"
    "lib/greet/files.py|sums $work/dist/SHA256SUMS"
    "lib/greet/keys.py|$root/packaging/release-keys.asc"
    "lib/greet/buildinfo.py|--compare $work/dist"
    "lib/greet/sbom.py|$work/dist files 1.0.0 1700000000"
    "bench/startup.sh|portable default"
    "bench/release-time.sh|"
    "bench/builders.sh|"
    "tests/release-trust.sh|$work/dist"
    "tests/release/clean-room-cases.sh|$work/dist"
    "tests/release/release-stop.sh|"
    "tests/packages/debhelper-build.sh|greet-1.0.0.tar.gz bookworm"
    "tests/packages/checkout-times.sh|"
)
for case in "${cases[@]}"; do
    tool=${case%%|*}
    read -ra operands <<<"${case#*|}"
    for where in before after; do
        [[ $where == before ]] || ((${#operands[@]})) || continue
        given=()
        [[ $where == before ]] || given=("${operands[@]}")
        run "$tool" "${given[@]}" --help
        if [[ $status != 0 || ! -s $work/out || -s $work/err ]] ||
            ! grep -q "${tool##*/}" "$work/out"; then
            fail "$tool ${given[*]} --help: exit status $status, standard" \
                "output '$(said out)', standard error '$(said err)'"
        fi
        run "$tool" "${given[@]}" --no-such-option
        if [[ $status != 2 ]] || ! grep -q -- --no-such-option "$work/err"; then
            fail "$tool ${given[*]} --no-such-option: exit status $status," \
                "standard error '$(said err)'"
        fi
    done
done

# Every file in tools/ is a command whose --help is its reference: more
# than its usage line.
for tool in "$root"/tools/*; do
    run "tools/${tool##*/}" --help
    if [[ $status != 0 ]] || (($(grep -c . "$work/out") < 3)); then
        fail "tools/${tool##*/} --help: exit status $status, no reference" \
            "beyond '$(said out)'"
    fi
done

# TOOL|WANTED|ARG...: a wrong operand is named as WANTED, exit status 2.
wrong=(
    "tools/verify-release.sh|an empty name|"
    "tools/verify-release.sh|not both $work/dist and '\\x1b'|$work/dist|"$'\e'
    "tools/sign.sh|'' is no folder|"
    "tools/rebuild.sh|'' is no folder|"
    "tools/reproducible.sh|an empty DIST|"
    "tools/reproducible.sh|--first needs a TREE|--first"
    "tools/reproducible.sh|holds no dist/SHA256SUMS|--first|$root/tests"
    "tools/reproducible.sh|holds no build: no first release|--first|$work"
    "tools/reproducible.sh|is no folder|--first|$work/absent"
    "tools/reproducible.sh|--first or --first-only, not both|--first|a|--first-only|b"
    "tools/reproducible.sh|no DIST with --first-only|--first-only|a|b"
    "tools/reproducible.sh|already exists: TREE is a new folder|--first-only|$work"
    "tools/install-build-deps.sh|an empty NAME|"
    "tools/install-build-deps.sh|--list and --check: one of them|default|--list|--check"
    "tools/release.sh|-j needs a number|-j"
    "tools/release.sh|is '0', not a number from 1 to 9999|--jobs=0"
    "tools/release.sh|is \$'1\\E', not a number|-j1"$'\e'
    "tools/rebuild.sh|--keyring needs a FILE|$work/dist|--keyring"
    "tools/sync-architectures.sh|no operand 'x'|x"
    "tools/install-build-deps.sh|no preset or tool \$'a\\Eb'|a"$'\e'"b"
    "tests/fresh-machine.sh|\$'bad\\E'|bad"$'\e'
    "lib/greet/files.py|invalid choice: 'frob'|frob"
    "lib/greet/files.py|unrecognized arguments: b\\x1b|sums|a|b"$'\e'
    "lib/greet/keys.py|verify takes FILE|verify|a"
    "lib/greet/sbom.py|SOURCE_DATE_EPOCH soon is no time|a|b|c|soon"
    "lib/greet/files.py|--listed is given twice|copy|a|b|--listed|x|--listed|y"
    "lib/greet/record.py|no option '--\\x1b'|files|a|--"$'\e'
    "lib/greet/exchange.py|no option '--x'|swap|--x"
    "lib/greet/buildinfo.py|--compare goes alone|--compare|a|--stale|b"
    "tests/release-trust.sh|holds no SHA256SUMS|$work"
)
for case in "${wrong[@]}"; do
    IFS='|' read -ra fields <<<"$case"
    tool=${fields[0]} wanted=${fields[1]}
    args=("${fields[@]:2}")
    # read drops an empty last field; put the empty name back.
    [[ $case != *'|' ]] || args+=("")
    run "$tool" "${args[@]}"
    if [[ $status != 2 ]] || ! grep -qF -- "$wanted" "$work/err"; then
        fail "$tool ${args[*]@Q}: exit status $status, standard error" \
            "'$(said err)', not naming $wanted"
    fi
    if LC_ALL=C grep -q $'[\001-\010\013-\037\177]' "$work/err"; then
        fail "$tool ${args[*]@Q}: a control character raw on standard error"
    fi
done

# An option with its value after the operands is taken as before them.
for order in before after; do
    if [[ $order == before ]]; then
        run lib/greet/files.py copy --listed SHA256SUMS "$work/dist" "$work/$order"
    else
        run lib/greet/files.py copy "$work/dist" "$work/$order" --listed SHA256SUMS
    fi
    [[ $status == 0 ]] || fail "files.py copy, --listed $order: exit" \
        "status $status, standard error '$(said err)'"
done
diff -r "$work/before" "$work/after" >/dev/null ||
    fail "files.py copy: --listed before and after copy otherwise"
rm -r "$work/dist/SHA256SUMS" && echo other >"$work/dist/SHA256SUMS"
run lib/greet/files.py copy "$work/dist" "$work/unlisted" --listed SHA256SUMS
[[ $status == 1 ]] || fail "files.py copy --listed after the" \
    "operands left unchecked: exit status $status"

((failed)) || echo "pass: ${#cases[@]} tools' command lines, ${#wrong[@]} wrong operands"
exit $failed
