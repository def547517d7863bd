#!/bin/bash
# Signs a made release in place, offline, with the maintainer's own keys:
#
#   GREET_SIGNING_KEY=FINGERPRINT [GNUPGHOME=...] \
#   [GREET_AUTHENTICODE_CERT=cert.pem GREET_AUTHENTICODE_KEY=key.pem] \
#   tools/sign.sh DIST
#
# The OpenPGP key (in gpg's keyring) signs the .rpm (rpmsign) and
# SHA256SUMS (SHA256SUMS.asc, detached and armoured); the Authenticode
# certificate and key, when both are given, sign greet.exe, and its zip is
# made again around it as reproducibly as before. A signature changes the
# file it is in, so the release's sums as built are kept first as
# unsigned.SHA256SUMS, which SHA256SUMS lists and so the signature covers.
# With no GREET_SIGNING_KEY nothing is signed. No key is ever kept here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tools/release-files.sh
. "$here/release-files.sh"

[[ $# == 1 && -d $1 ]] || { echo "usage: $0 DIST" >&2; exit 2; }
dist=$(cd "$1" && pwd)
if [[ -z ${GREET_SIGNING_KEY:-} ]]; then
    echo "sign: no GREET_SIGNING_KEY: nothing signed"
    exit 0
fi
key=$GREET_SIGNING_KEY
cert=${GREET_AUTHENTICODE_CERT:-}
cert_key=${GREET_AUTHENTICODE_KEY:-}
if [[ -n $cert || -n $cert_key ]] && [[ ! -f $cert || ! -f $cert_key ]]; then
    echo "sign: GREET_AUTHENTICODE_CERT and GREET_AUTHENTICODE_KEY must both" \
        "name PEM files" >&2
    exit 2
fi
cd "$dist"
[[ ! -e unsigned.SHA256SUMS ]] ||
    { echo "sign: $dist is signed already" >&2; exit 2; }
sha256sum --quiet -c SHA256SUMS ||
    { echo "sign: $dist does not match its SHA256SUMS" >&2; exit 1; }
gpg --batch --list-secret-keys "$key" >/dev/null 2>&1 ||
    { echo "sign: no secret key $key in ${GNUPGHOME:-~/.gnupg}" >&2; exit 1; }
epoch=$(record_epoch ./*.buildinfo) ||
    { echo "sign: $dist has no build record with a Source-Date-Epoch" >&2; exit 1; }

# Signed in a copy, which replaces the release only once all has held.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -a . "$work/dist"
cd "$work/dist"
cp SHA256SUMS unsigned.SHA256SUMS

# rpmsign returns without signing when it finds no gpg, so rpm itself is
# asked, with the public key in a database of its own, whether it holds.
gpg --batch --armor --export "$key" >"$work/key.asc"
rpm --dbpath "$work/rpmdb" --import "$work/key.asc"
for rpm in *.rpm; do
    [[ -e $rpm ]] || continue
    rpmsign --addsign --define "_gpg_name $key" \
        --define "__gpg $(command -v gpg)" "$rpm" >/dev/null
    rpm --dbpath "$work/rpmdb" -K "$rpm" | grep -q ': digests signatures OK$' ||
        { echo "sign: $rpm is not signed: $(rpm --dbpath "$work/rpmdb" -K "$rpm")" >&2; exit 1; }
    echo "sign: $rpm"
done

if [[ -n $cert ]]; then
    for zip in *-windows-*.zip; do
        [[ -e $zip ]] || continue
        # Signed at the release's time: the same key signs the same bytes.
        SOURCE_DATE_EPOCH=$epoch "$here/repack-exes.sh" "$zip" "$work/$zip" \
            osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 \
            -n greet -time "$epoch" -in
        mkdir "$work/check"
        (cd "$work/check" && cmake -E tar xf "$work/$zip")
        while read -r exe; do
            osslsigncode verify -CAfile "$cert" -in "$exe" >/dev/null ||
                { echo "sign: ${exe##*/} in $zip does not verify" >&2; exit 1; }
        done < <(find "$work/check" -name '*.exe')
        rm -r "$work/check"
        mv "$work/$zip" "$zip"
        echo "sign: greet.exe in $zip"
    done
fi

mapfile -t files < <(printf '%s\n' * | grep -vx 'SHA256SUMS\(\.asc\)\?' | LC_ALL=C sort)
sha256sum -- "${files[@]}" >SHA256SUMS
gpg --batch --yes --local-user "$key" --armor --detach-sign \
    --output SHA256SUMS.asc SHA256SUMS
gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null ||
    { echo "sign: SHA256SUMS.asc does not verify" >&2; exit 1; }
cp -- * "$dist/"
echo "sign: SHA256SUMS.asc, by $key"
