#!/bin/bash
# Vouches for a release you made again yourself (tools/rebuild.sh): signs
# your rebuild's sums, for tools/verify-release.sh to count. See --help.
#
#   GREET_SIGNING_KEY=FINGERPRINT tools/attest.sh MYDIST NAME OUT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=attest
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"

usage() { echo "usage: $0 MYDIST NAME OUT"; }
help() {
    usage
    cat <<'EOF'
Signs the sums of a release you made again yourself (MYDIST, the dist/ of
tools/rebuild.sh) with your OpenPGP key, as OUT/NAME/unsigned.SHA256SUMS
and OUT/NAME/unsigned.SHA256SUMS.asc, which tools/verify-release.sh
--builders KEYS --attestations OUT counts.

NAME, yours, is a folder name: letters, digits, '.', '_' and '-'. Only
what MYDIST holds is vouched for: its files are copied once, and the copy
must be what its SHA256SUMS lists, no more and no less, with those sums.
OUT/NAME is made in a private folder in OUT and put in place in one step:
an attestation of that name before, link or folder, is exchanged for it
whole, never written through; a new name is taken only while it is free.

Environment:
  GREET_SIGNING_KEY   your key's fingerprint (a subkey as FPR! too), in
                      gpg's keyring (GNUPGHOME)
  GREET_BUILDER_KEYS  the builders' keys file verifiers pass as
                      --builders: the signature must hold against it as
                      verify-release judges it, or nothing is written;
                      without it, that is not checked, and said so

Exit status: 0 when OUT/NAME is written; 1 when it is not; 2 on wrong
use; 128 + the signal's number when SIGINT, SIGTERM or SIGHUP stops it.
EOF
}
no_options "$@"
[[ $# == 3 ]] || wrong "a MYDIST, a NAME and an OUT, not $# operands"
[[ -d $1 ]] || wrong "${1@Q} is no folder"
mydist=$1 name=$2 out=$3
[[ $name =~ ^[A-Za-z0-9_][A-Za-z0-9._-]*$ ]] ||
    { echo "attest: ${name@Q} is not a plain folder name" >&2; exit 2; }
[[ -n ${GREET_SIGNING_KEY:-} ]] ||
    { echo "attest: GREET_SIGNING_KEY names no key" >&2; exit 2; }

keys=${GREET_BUILDER_KEYS:-} signer=""
[[ -z $keys || -f $keys ]] ||
    { echo "attest: GREET_BUILDER_KEYS ${keys@Q} is no file" >&2; exit 2; }

mkdir -p -- "$out"
work=$(mktemp -d)
remove_at_exit "$work"
# The stage holds the new attestation before the exchange, the old after.
stage=$(mktemp -d "$out/.attest.XXXXXX")
remove_at_exit "$stage"
# shellcheck disable=SC2317 # run by the traps
stopped() { echo "attest: stopped by SIG$1" >&2; }
# A signal waits for what runs to end.
exit_on_signals stopped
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
trap '' INT TERM HUP
if [[ -e $out/$name || -L $out/$name ]]; then
    greet_python exchange swap "$stage/$name" "$out/$name" ||
        fail "nothing written in $out/$name"
else
    greet_python exchange move "$stage/$name" "$out/$name" ||
        fail "$out/$name was made while it was attested: it is left as it is"
fi
echo "attest: $out/$name, signed by $GREET_SIGNING_KEY${signer:+ (a key of $keys)}"
