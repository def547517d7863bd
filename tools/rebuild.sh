#!/bin/bash
# Makes a downloaded release again from its source archive alone, and says
# for each of its files whether the rebuild made the same bytes:
#
#   tools/rebuild.sh DIST [MYDIST]
#
# DIST holds the release: its files and SHA256SUMS (unsigned.SHA256SUMS
# too, when it is signed), among them the source archive and the build
# record (greet-VERSION.buildinfo). First this machine's packages are
# compared with the record's, and each whose version differs is named: a
# warning, since it may change the bytes. Then the source archive is
# unpacked in a folder of its own and tools/release.sh run there, at the
# record's SOURCE_DATE_EPOCH. MYDIST, when given, gets the rebuild's dist/
# (for tools/attest.sh). Exit status 0 only when every file is identical.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/release-files.sh
. "$here/release-files.sh"

[[ ($# == 1 || $# == 2) && -d $1 ]] ||
    { echo "usage: $0 DIST [MYDIST]" >&2; exit 2; }
dist=$(cd "$1" && pwd)
mydist=${2:-}
fail() {
    echo "rebuild: $*" >&2
    exit 1
}

records=("$dist"/*.buildinfo)
[[ ${#records[@]} == 1 && -f ${records[0]} ]] ||
    fail "$dist holds no one build record (*.buildinfo)"
record=${records[0]}
field() { sed -n "s/^$1: //p" "$record"; }
source=$(field Source-Archive)
epoch=$(record_epoch "$record") ||
    fail "the build record's Source-Date-Epoch is no time"
reference=$dist/SHA256SUMS
[[ -f $dist/unsigned.SHA256SUMS ]] && reference=$dist/unsigned.SHA256SUMS
[[ -f $reference ]] || fail "no SHA256SUMS in $dist"

# A release's files are plain names in it, the source archive among them.
{ [[ $source == *.tar.gz ]] && plain "$source"; } ||
    fail "the build record's Source-Archive, '$source', is no file name of a release"
while read -r _ name; do
    plain "${name#\*}" ||
        fail "${reference##*/} lists '${name#\*}', which is no file name of a release"
done <"$reference"

# The source archive and the record are the ones the release lists.
for file in "$source" "${record##*/}"; do
    [[ -f $dist/$file ]] || fail "no $file in $dist"
    grep -Fqx "$(cd "$dist" && sha256sum -- "$file")" "$reference" ||
        fail "$file is not the one ${reference##*/} lists"
done

# The toolchain: what differs from the record may change the bytes.
differ=0
while read -r package here_version version; do
    [[ $here_version == - ]] && here_version="not installed"
    echo "rebuild: warning: $package is $here_version here, $version in the" \
        "build record"
    differ=$((differ + 1))
done < <(python3 "$here/buildinfo.py" --compare "$record")
((differ == 0)) || echo "rebuild: warning: $differ packages differ from the" \
    "build record's: the bytes may differ too"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -xzf "$dist/$source" -C "$work"
tree=$work/${source%.tar.gz}
[[ -x $tree/tools/release.sh ]] || fail "$source holds no ${tree##*/}/tools/release.sh"
echo "rebuild: making the release again in $tree"
(cd "$tree" && SOURCE_DATE_EPOCH=$epoch tools/release.sh) >"$work/log" 2>&1 ||
    { tail -n 40 "$work/log" >&2; fail "the rebuild failed"; }
grep '^release: \(leaves out\|left out\)' "$work/log" | sort -u || true

status=0
declare -A released=()
while read -r sum name; do
    name=${name#\*}
    released[$name]=1
    if [[ ! -f $tree/dist/$name ]]; then
        echo "NOT MADE:  $name"
        status=1
    elif [[ $(sha256sum <"$tree/dist/$name") == "$sum  -" ]]; then
        echo "identical: $name"
    else
        echo "DIFFERS:   $name"
        status=1
    fi
done <"$reference"
for file in "$tree"/dist/*; do
    [[ -v released[${file##*/}] || ${file##*/} == SHA256SUMS ]] && continue
    echo "EXTRA:     ${file##*/}, which the release does not hold"
    status=1
done
if [[ -n $mydist ]]; then
    mkdir -p "$mydist"
    cp -- "$tree"/dist/* "$mydist/"
fi
exit $status
