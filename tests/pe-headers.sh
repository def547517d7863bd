#!/bin/bash
# Checks that a Windows executable is a 64-bit console program with ASLR,
# DEP and terminal-server awareness, that it imports only DLLs every Windows
# has, and that it stays small.
#
#   pe-headers.sh OBJDUMP STRIP EXE
set -u
objdump=$1 strip=$2 exe=$3
# The tool's own words are matched: in English, whatever the locale.
export LC_ALL=C
max_bytes=65536
system_dlls=' kernel32.dll msvcrt.dll '

headers=$("$objdump" -p "$exe") || exit 1
status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
has() { grep -Eq "$1" <<<"$headers" || fail "$2"; }

has 'file format pei-x86-64' 'not an x86-64 PE image'
has '^Magic[[:space:]]+020b' 'not PE32+'
has '^Subsystem[[:space:]]+00000003' 'not the console subsystem'
# objdump's TERMINAL_SERVICE_AWARE is Windows' TERMINAL_SERVER_AWARE.
for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT TERMINAL_SERVICE_AWARE; do
    has "^[[:space:]]+$flag\$" "DllCharacteristics lacks $flag"
done

dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers")
[[ -n $dlls ]] || fail 'no imports found'
for dll in $dlls; do
    [[ $system_dlls == *" ${dll,,} "* ]] || fail "imports $dll, not a system DLL"
done

stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"$strip" -o "$stripped" "$exe" || exit 1
size=$(stat -c %s "$stripped")
((size <= max_bytes)) || fail "stripped size $size bytes, over $max_bytes"

echo "imports: ${dlls//$'\n'/ }; stripped size: $size bytes"
exit $status
