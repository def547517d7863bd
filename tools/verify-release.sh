#!/bin/bash
# Checks a downloaded release, offline, with the OpenPGP keys in the
# caller's keyring (GNUPGHOME) as the ones the caller trusts:
#
#   tools/verify-release.sh DIST [--attestations OUT --min-signatures N]
#
# every file against SHA256SUMS, the maintainer's signature of it
# (SHA256SUMS.asc), the unsigned sums (unsigned.SHA256SUMS: each signed
# file is its unsigned bytes and a signature), and, with --attestations, how
# many distinct trusted builders vouch for exactly these unsigned sums
# (OUT/NAME/unsigned.SHA256SUMS and .asc, as tools/attest.sh makes them).
# One line a check and a builder; a builder whose signature does not hold
# or whose sums differ is named and not counted. Exit status 0 only when
# every check holds and at least N builders (default 1) agree.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/release-files.sh
. "$here/release-files.sh"

usage() {
    echo "usage: $0 DIST [--attestations OUT --min-signatures N]" >&2
    exit 2
}
if (($# < 1)) || [[ ! -d $1 ]]; then usage; fi
dist=$(cd "$1" && pwd)
shift
attestations='' min=1
while (($#)); do
    case $1 in
    --attestations) [[ -d ${2:-} ]] || usage; attestations=$2 ;;
    --min-signatures) [[ ${2:-} =~ ^[0-9]+$ ]] || usage; min=$2 ;;
    *) usage ;;
    esac
    shift 2
done

failed=0
ok() { echo "ok:     $*"; }
uncounted() { echo "not counted: $*"; }
bad() {
    echo "FAILED: $*"
    failed=1
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# signer SIGNATURE FILE: the fingerprint of the trusted key that made
# SIGNATURE of FILE; fails, saying why, when there is none.
signer() {
    local status
    status=$(gpg --batch --status-fd 1 --verify "$1" "$2" 2>/dev/null)
    if [[ $status =~ \[GNUPG:\]\ VALIDSIG\ ([0-9A-F]+) ]]; then
        echo "${BASH_REMATCH[1]}"
    elif [[ $status == *"[GNUPG:] BADSIG"* ]]; then
        echo "a bad signature"
        return 1
    elif [[ $status == *"[GNUPG:] NO_PUBKEY"* ]]; then
        echo "signed by a key not in the keyring"
        return 1
    else
        echo "no valid signature"
        return 1
    fi
}

cd "$dist" || exit 2
# 1. Every file as SHA256SUMS says, and nothing it does not list.
if [[ ! -f SHA256SUMS ]]; then
    bad "no SHA256SUMS"
    exit 1
fi
declare -A listed=()
while read -r sum name; do
    name=${name#\*}
    if ! plain "$name"; then
        bad "SHA256SUMS lists '$name', which is no file name of a release"
        continue
    fi
    listed[$name]=$sum
    if [[ ! -f $name ]]; then
        bad "$name is missing"
    elif [[ $(sha256sum <"$name") != "$sum  -" ]]; then
        bad "$name does not match SHA256SUMS"
    else
        ok "$name matches SHA256SUMS"
    fi
done <SHA256SUMS
for name in *; do
    [[ -v listed[$name] || $name == SHA256SUMS || $name == SHA256SUMS.asc ]] ||
        bad "$name is not in SHA256SUMS"
done

# 2. The maintainer's signature, by gpg and, where installed, by Sequoia's
# sqop, a second implementation.
if [[ ! -f SHA256SUMS.asc ]]; then
    bad "no SHA256SUMS.asc: the release is not signed"
elif maintainer=$(signer SHA256SUMS.asc SHA256SUMS); then
    ok "SHA256SUMS is signed by $maintainer"
    # The same key checks the .rpm, in an rpm database of this run's own.
    gpg --batch --armor --export "$maintainer" >"$work/maintainer.asc"
    rpm --dbpath "$work/rpmdb" --import "$work/maintainer.asc" 2>/dev/null
    if command -v sqop >/dev/null; then
        if sqop verify SHA256SUMS.asc "$work/maintainer.asc" <SHA256SUMS >/dev/null 2>&1; then
            ok "sqop agrees that SHA256SUMS is signed by $maintainer"
        else
            bad "sqop does not verify SHA256SUMS.asc"
        fi
    fi
else
    bad "SHA256SUMS.asc: $maintainer"
fi

# 3. The unsigned sums: what a rebuild gives. A file that differs from them
# is the same bytes with a signature added.
unsigned=SHA256SUMS
if [[ -f unsigned.SHA256SUMS ]]; then
    unsigned=unsigned.SHA256SUMS
    while read -r sum name; do
        name=${name#\*}
        if ! plain "$name"; then
            bad "$unsigned lists '$name', which is no file name of a release"
            continue
        fi
        [[ -f $name ]] || { bad "$name, in $unsigned, is missing"; continue; }
        [[ $(sha256sum <"$name") == "$sum  -" ]] && continue
        case $name in
        *.rpm)
            # Signing leaves an .rpm's header and payload alone: past its
            # signature header it is as the build record says, and rpm
            # finds its signature good with the maintainer's key.
            record=$(awk -v rpm="$name" '/^[^ ]/ { body = /^Rpm-Body-Sha256:/ }
                body && $2 == rpm { print $1 }' ./*.buildinfo)
            body=$(python3 "$here/rpm_body.py" "$name")
            checked=$(rpm --dbpath "$work/rpmdb" -K "$name")
            if [[ -z $record || $body != "$record" ]]; then
                bad "$name: its header and payload are not the build record's"
            elif [[ $checked != *": digests signatures OK" ]]; then
                bad "$name: rpm -K: $checked"
            else
                ok "$name is the build record's header and payload, signed"
            fi
            ;;
        *.zip)
            # Without greet.exe's signature, the zip as it was made.
            if ! command -v osslsigncode >/dev/null; then
                bad "$name differs from $unsigned; osslsigncode, which would check why, is not installed"
                continue
            fi
            if ! epoch=$(record_epoch ./*.buildinfo); then
                bad "$name differs from $unsigned; the build record gives no time to pack it at"
                continue
            fi
            SOURCE_DATE_EPOCH=$epoch "$here/repack-exes.sh" "$name" \
                "$work/$name" osslsigncode remove-signature -in
            if [[ $(sha256sum <"$work/$name") == "$sum  -" ]]; then
                ok "$name without its executables' signatures is its unsigned bytes"
            else
                bad "$name without its executables' signatures is not as $unsigned says"
            fi
            ;;
        *) bad "$name differs from $unsigned" ;;
        esac
    done <"$unsigned"
fi

# 4. Builders who vouch: each trusted key counted once, however many folders
# it signed.
if [[ -n $attestations ]]; then
    declare -A agreeing=()
    for folder in "$attestations"/*/; do
        name=$(basename "$folder")
        sums=$folder/unsigned.SHA256SUMS
        if [[ ! -f $sums || ! -f $sums.asc ]]; then
            uncounted "builder $name: no unsigned.SHA256SUMS and .asc"
        elif ! who=$(signer "$sums.asc" "$sums"); then
            uncounted "builder $name: $who"
        elif ! cmp -s "$sums" "$unsigned"; then
            uncounted "builder $name ($who) got other sums:" \
                "$(diff "$unsigned" "$sums" | sed -n 's/^> [0-9a-f]*  //p' | tr '\n' ' ')"
        else
            ok "builder $name ($who) got the same unsigned sums"
            agreeing[$who]=1
        fi
    done
    if ((${#agreeing[@]} >= min)); then
        ok "${#agreeing[@]} distinct builders agree, at least $min wanted"
    else
        bad "${#agreeing[@]} distinct builders agree, at least $min wanted"
    fi
fi
exit $failed
