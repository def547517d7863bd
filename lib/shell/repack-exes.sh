#!/bin/bash
# Makes a release's zip again with its executable passed through a command
# (osslsigncode's, to sign or unsign it), packed as the release packs its
# zips, at SOURCE_DATE_EPOCH:
#
#   SOURCE_DATE_EPOCH=... cmake/repack-exes.sh ZIP OUT NAME COMMAND...
#
# runs COMMAND... EXE -out NEW for each file EXE named NAME (the zip's
# record's Executable), and fails when there is none; NEW takes EXE's
# place, mode and all. OUT is the new zip. The zip is unpacked by the
# tools' reader of a release, which refuses an entry that would land
# outside the scratch folder, a link, or a name twice.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# COMMAND's own options are its: only --help, first, is this script's.
usage() { echo "usage: $0 ZIP OUT NAME COMMAND..."; }
tool=repack-exes
# shellcheck source=lib/shell/command-line.sh
. "$here/command-line.sh"
if [[ ${1:-} == --help ]]; then usage; exit 0; fi
[[ ${1:-} != -* ]] || wrong "no option ${1@Q}"
(($# >= 4)) || wrong "ZIP, OUT, NAME and a COMMAND, not $# operands"
zip=$(realpath "$1") out=$(realpath "$2") name=$3
shift 3

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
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
