#!/bin/bash
# Vouches for a release that you made again yourself (tools/rebuild.sh):
# signs the sums your own rebuild got with your OpenPGP key
# (GREET_SIGNING_KEY, in GNUPGHOME), for tools/verify-release.sh to count.
#
#   GREET_SIGNING_KEY=FINGERPRINT [GREET_BUILDER_KEYS=FILE] \
#   tools/attest.sh MYDIST NAME OUT
#
# writes OUT/NAME/unsigned.SHA256SUMS and OUT/NAME/unsigned.SHA256SUMS.asc.
# NAME, yours, is a folder name: letters, digits, '.', '_' and '-'. Only
# what MYDIST holds, as it is there, is vouched for: its files are copied
# once, and the copy must be what its SHA256SUMS lists, no more and no
# less. With GREET_BUILDER_KEYS, the builders' keys file that verifiers
# pass as --builders, the signature must hold against it as verify-release
# judges it (sqv, now), or nothing is written; without it, that is not
# checked, and said so. OUT/NAME is made in a private folder in OUT and
# put in place in one step (lib/greet/exchange.py): an attestation of that
# name before is exchanged for it, whole; a new name is taken only while
# it is free, so that nothing made there meanwhile is lost. Nothing in
# OUT, a link say, is written through.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

usage() { echo "usage: $0 MYDIST NAME OUT"; }
tool=attest
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"
no_options "$@"
[[ $# == 3 ]] || wrong "a MYDIST, a NAME and an OUT, not $# operands"
[[ -d $1 ]] || wrong "${1@Q} is no folder"
mydist=$1 name=$2 out=$3
[[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]] ||
    { echo "attest: '$name' is not a plain folder name" >&2; exit 2; }
[[ -n ${GREET_SIGNING_KEY:-} ]] ||
    { echo "attest: GREET_SIGNING_KEY names no key" >&2; exit 2; }
fail() {
    echo "attest: $*" >&2
    exit 1
}

keys=${GREET_BUILDER_KEYS:-} signer=""
[[ -z $keys || -f $keys ]] ||
    { echo "attest: GREET_BUILDER_KEYS ${keys@Q} is no file" >&2; exit 2; }

mkdir -p -- "$out"
work=$(mktemp -d)
stage=$(mktemp -d "$out/.attest.XXXXXX")
# The stage holds the new attestation before the exchange and the old one
# after it. A signal waits for what runs to end.
trap 'rm -rf "$work" "$stage"' EXIT
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's name, now
    trap "echo 'attest: stopped by SIG$signal' >&2; exit $((128 + $(kill -l "$signal")))" \
        "$signal"
done
if ! copied=$(greet_python files copy "$mydist" \
    "$work/dist" --listed SHA256SUMS 2>&1); then
    [[ $copied != *'No space left on device'* ]] ||
        fail "no space left on device for the copy of $mydist, $work/dist:" \
            "nothing attested"
    printf '%s\n' "$copied" >&2
    fail "$mydist is not what its SHA256SUMS lists"
fi
(cd "$work/dist" && sha256sum --strict --quiet -c SHA256SUMS) ||
    fail "$mydist does not match its SHA256SUMS"

mkdir "$stage/$name"
cp "$work/dist/SHA256SUMS" "$stage/$name/unsigned.SHA256SUMS"
gpg --batch --yes --local-user "$GREET_SIGNING_KEY" --armor --detach-sign \
    --output "$stage/$name/unsigned.SHA256SUMS.asc" "$stage/$name/unsigned.SHA256SUMS"
chmod 755 "$stage/$name"
if [[ -n $keys ]]; then
    signer=$(greet_python keys verify "$keys" \
        "$stage/$name/unsigned.SHA256SUMS.asc" "$stage/$name/unsigned.SHA256SUMS") ||
        fail "verify-release would not count this signature with" \
            "--builders $keys (above): nothing written in $out"
else
    echo "attest: GREET_BUILDER_KEYS names no builders' keys file: not" \
        "checked that verifiers would count this signature"
fi
# An attestation of the same name before is replaced whole, link or folder,
# in one exchange of names; a free name is taken only while it is free.
sync --file-system "$stage"
# Once begun, it is seen through: a signal now is ignored, by it too.
trap '' INT TERM HUP
if [[ -e $out/$name || -L $out/$name ]]; then
    greet_python exchange swap "$stage/$name" "$out/$name" ||
        fail "nothing written in $out/$name"
else
    greet_python exchange move "$stage/$name" "$out/$name" ||
        fail "$out/$name was made while it was attested: it is left as it is"
fi
echo "attest: $out/$name, signed by $GREET_SIGNING_KEY${signer:+ (a key of $keys)}"
