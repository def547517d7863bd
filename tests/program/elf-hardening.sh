#!/bin/bash
# Checks that a Linux executable is position-independent and hardened: full
# RELRO with immediate binding, a non-executable stack, no segment both
# writable and executable; and linked as it was built: static-pie, dynamic,
# or fortified (dynamic with glibc's checking printf). A plain static one,
# where the target cannot have a static-pie, has nothing to relocate or
# bind, and is checked for its stack and segments only.
#
#   elf-hardening.sh READELF EXE static-pie|static|dynamic|fortified
set -u
readelf=$1 exe=$2 linkage=$3
# readelf's words are matched, so in English whatever the locale.
export LC_ALL=C

segments=$("$readelf" -lW "$exe") || exit 1
dynamic=$("$readelf" -dW "$exe") || exit 1
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}

if [[ $linkage != static ]]; then
    grep -q 'Elf file type is DYN' <<<"$segments" || fail 'not position-independent'
    grep -q 'GNU_RELRO' <<<"$segments" || fail 'no RELRO segment'
    grep -Eq '\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' <<<"$dynamic" ||
        fail 'not bound at start-up (no BIND_NOW)'
fi
# Program headers, one line each: type and flags ("R E" joined to "RE").
flags=$(awk '$1 ~ /^[A-Z_]+$/ && $2 ~ /^0x/ {
    f = ""; for (i = 7; i < NF; i++) f = f $i; print $1, f }' <<<"$segments")
stack=$(awk '$1 == "GNU_STACK" { print $2 }' <<<"$flags")
[[ $stack == RW ]] || fail "stack flags are '${stack:-missing}', not RW"
grep -Eq '^LOAD .*W.*E' <<<"$flags" && fail 'a segment is writable and executable'

case $linkage in
static-pie | static)
    grep -q 'INTERP' <<<"$segments" && fail 'has a dynamic loader'
    grep -q '(NEEDED)' <<<"$dynamic" && fail 'needs shared libraries'
    ;;
dynamic | fortified)
    grep -q '(NEEDED)' <<<"$dynamic" || fail 'needs no shared library'
    ;;
*)
    fail "unknown linkage '$linkage'"
    ;;
esac
if [[ $linkage == fortified ]]; then
    symbols=$("$readelf" --dyn-syms -W "$exe") || exit 1
    grep -Eq ' __printf_chk(@|$)' <<<"$symbols" || fail 'printf is not fortified'
    grep -Eq ' printf(@|$)' <<<"$symbols" && fail 'calls the unchecked printf'
fi
exit $status
