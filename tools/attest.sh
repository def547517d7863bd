#!/bin/bash
# Vouches for a release that you made again yourself (tools/rebuild.sh):
# signs the sums your own rebuild got with your OpenPGP key
# (GREET_SIGNING_KEY, in GNUPGHOME), for tools/verify-release.sh to count.
#
#   GREET_SIGNING_KEY=FINGERPRINT tools/attest.sh MYDIST NAME OUT
#
# writes OUT/NAME/unsigned.SHA256SUMS and OUT/NAME/unsigned.SHA256SUMS.asc.
# NAME, yours, is a folder name: letters, digits, '.', '_' and '-'. Only
# what MYDIST holds, as it is there, is vouched for: its files are copied
# once, and the copy must be what its SHA256SUMS lists, no more and no
# less. OUT/NAME is made in a private folder in OUT and renamed into place,
# so nothing already in OUT, a link say, is written through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[[ $# == 3 && -d $1 ]] || { echo "usage: $0 MYDIST NAME OUT" >&2; exit 2; }
mydist=$1 name=$2 out=$3
[[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]] ||
    { echo "attest: '$name' is not a plain folder name" >&2; exit 2; }
[[ -n ${GREET_SIGNING_KEY:-} ]] ||
    { echo "attest: GREET_SIGNING_KEY names no key" >&2; exit 2; }
fail() {
    echo "attest: $*" >&2
    exit 1
}

mkdir -p -- "$out"
work=$(mktemp -d)
stage=$(mktemp -d "$out/.attest.XXXXXX")
trap 'rm -rf "$work" "$stage"' EXIT
/usr/bin/python3 "$here/release_files.py" copy "$mydist" "$work/dist" \
    --listed SHA256SUMS || fail "$mydist is not what its SHA256SUMS lists"
(cd "$work/dist" && sha256sum --strict --quiet -c SHA256SUMS) ||
    fail "$mydist does not match its SHA256SUMS"

mkdir "$stage/$name"
cp "$work/dist/SHA256SUMS" "$stage/$name/unsigned.SHA256SUMS"
gpg --batch --yes --local-user "$GREET_SIGNING_KEY" --armor --detach-sign \
    --output "$stage/$name/unsigned.SHA256SUMS.asc" "$stage/$name/unsigned.SHA256SUMS"
chmod 755 "$stage/$name"
# An attestation of the same name before is replaced whole, link or folder.
if [[ -e $out/$name || -L $out/$name ]]; then
    mv -T "$out/$name" "$stage/old"
fi
mv -T "$stage/$name" "$out/$name"
echo "attest: $out/$name, signed by $GREET_SIGNING_KEY"
