#!/bin/bash
# Vouches for a release that you made again yourself (tools/rebuild.sh):
# signs the unsigned sums your own rebuild got with your OpenPGP key
# (GREET_SIGNING_KEY, in GNUPGHOME), for tools/verify-release.sh to count.
#
#   GREET_SIGNING_KEY=FINGERPRINT tools/attest.sh MYDIST NAME OUT
#
# writes OUT/NAME/unsigned.SHA256SUMS and OUT/NAME/unsigned.SHA256SUMS.asc.
# NAME, yours, is a folder name: letters, digits, '.', '_' and '-'.
set -euo pipefail

[[ $# == 3 && -d $1 ]] || { echo "usage: $0 MYDIST NAME OUT" >&2; exit 2; }
mydist=$1 name=$2 out=$3
[[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]] ||
    { echo "attest: '$name' is not a plain folder name" >&2; exit 2; }
[[ -n ${GREET_SIGNING_KEY:-} ]] ||
    { echo "attest: GREET_SIGNING_KEY names no key" >&2; exit 2; }

# A rebuild's sums are unsigned; a signed release keeps them beside.
sums=$mydist/SHA256SUMS
[[ -f $mydist/unsigned.SHA256SUMS ]] && sums=$mydist/unsigned.SHA256SUMS
[[ -f $sums ]] || { echo "attest: no SHA256SUMS in $mydist" >&2; exit 2; }
# Only what is there, as it is there, is vouched for.
(cd "$mydist" && sha256sum --quiet -c "${sums##*/}") ||
    { echo "attest: $mydist does not match ${sums##*/}" >&2; exit 1; }

mkdir -p "$out/$name"
cp "$sums" "$out/$name/unsigned.SHA256SUMS"
gpg --batch --yes --local-user "$GREET_SIGNING_KEY" --armor --detach-sign \
    --output "$out/$name/unsigned.SHA256SUMS.asc" "$out/$name/unsigned.SHA256SUMS"
echo "attest: $out/$name, signed by $GREET_SIGNING_KEY"
