#!/bin/bash
# Makes a release's zip again as OUT, packed as the release packs it at
# SOURCE_DATE_EPOCH, with each file named NAME replaced by what
# `COMMAND... EXE -out NEW` makes of it (osslsigncode signing or
# unsigning); it fails when the zip holds no NAME. lib/greet/files.py
# unpacks the zip, refusing links, names twice and paths outside.
#
#   SOURCE_DATE_EPOCH=... lib/shell/repack-exes.sh ZIP OUT NAME COMMAND...
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# COMMAND's own options are its: only --help, first, is this script's.
usage() { echo "usage: $0 ZIP OUT NAME COMMAND..."; }
tool=repack-exes
# shellcheck source=lib/shell/command-line.sh
. "$here/command-line.sh"
[[ ${1:-} != --help ]] || show_help
[[ ${1:-} != -* ]] || wrong "no option ${1@Q}"
(($# >= 4)) || wrong "ZIP, OUT, NAME and a COMMAND, not $# operands"
zip=$(realpath "$1") out=$(realpath "$2") name=$3
shift 3

tree=$(mktemp -d)
remove_at_exit "$tree"
greet_python files unzip "$zip" "$tree"
mapfile -d "" exes < <(find "$tree" -type f -name "$name" -print0)
# A zip without it would come out as it went in, as if it had been done.
((${#exes[@]})) || { echo "repack-exes: $zip holds no $name" >&2; exit 1; }
for exe in "${exes[@]}"; do
    "$@" "$exe" -out "$exe.new" >/dev/null
    chmod --reference="$exe" "$exe.new"
    mv "$exe.new" "$exe"
done
rm -f "$out"
(cd "$tree" && zip -q -r "$out" .)
# Sorted, owned by root, in UTC, every time the epoch: as CPack's, after it.
cmake -DCPACK_GENERATOR=ZIP -DCPACK_PACKAGE_FILES="$out" \
    -P "$here/../../cmake/RepackArchives.cmake"
