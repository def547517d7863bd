#!/bin/bash
# Signs a made release, offline, with the maintainer's own keys:
#
#   GREET_SIGNING_KEY=FINGERPRINT [GNUPGHOME=...] [GREET_RELEASE_KEYS=FILE] \
#   [GREET_AUTHENTICODE_CERT=cert.pem GREET_AUTHENTICODE_KEY=key.pem \
#    [GREET_TIMESTAMP_URL=http://...]] tools/sign.sh DIST
#
# The OpenPGP key (in gpg's keyring), which must be one of the keys that
# users pin (FILE, by default packaging/release-keys.asc), signs the .rpm
# (rpmsign) and SHA256SUMS (SHA256SUMS.asc, detached and armoured); the
# Authenticode certificate and key, when both are given, sign greet.exe,
# with an RFC 3161 timestamp from GREET_TIMESTAMP_URL when it is set, and
# its zip is made again around it as reproducibly as before. A signature
# changes the file it is in, so the release's sums as built are kept first
# as unsigned.SHA256SUMS, which SHA256SUMS lists and so the signature
# covers. DIST may be written by others: its files are copied once into a
# private folder beside it, and only the copy is checked and signed, so it
# must hold what a release does (regular files with plain names), each
# listed in SHA256SUMS and each that it lists, with those sums; nothing
# else is signed, and no link in DIST is written through. The signed copy
# is swapped in by renames: whatever fails, a full disk included, DIST
# stays as it was. With no GREET_SIGNING_KEY nothing is signed. No key is
# ever kept here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

[[ $# == 1 && -d $1 ]] || { echo "usage: $0 DIST" >&2; exit 2; }
dist=$(cd "$1" && pwd -P)
if [[ -z ${GREET_SIGNING_KEY:-} ]]; then
    echo "sign: no GREET_SIGNING_KEY: nothing signed"
    exit 0
fi
key=$GREET_SIGNING_KEY
pinned=${GREET_RELEASE_KEYS:-$here/../packaging/release-keys.asc}
cert=${GREET_AUTHENTICODE_CERT:-}
cert_key=${GREET_AUTHENTICODE_KEY:-}
fail() {
    echo "sign: $*" >&2
    exit 1
}
if [[ -n $cert || -n $cert_key ]] && [[ ! -f $cert || ! -f $cert_key ]]; then
    echo "sign: GREET_AUTHENTICODE_CERT and GREET_AUTHENTICODE_KEY must both" \
        "name PEM files" >&2
    exit 2
fi
# The key signs only when users pin it: its primary key is in FILE.
primary=$(gpg --batch --with-colons --fixed-list-mode --list-secret-keys "$key" 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }') ||
    true
[[ -n $primary ]] || fail "no secret key $key in ${GNUPGHOME:-~/.gnupg}"
/usr/bin/python3 "$here/release_keys.py" "$pinned" | grep -qx "$primary" ||
    fail "the key $primary is not one of the release keys in $pinned, which" \
        "users check against: add it there first (RELEASING.md, Trusting a release)"
if [[ -n $cert ]]; then
    [[ $(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) == \
        "$(openssl pkey -in "$cert_key" -pubout 2>/dev/null)" &&
        -n $(openssl pkey -in "$cert_key" -pubout 2>/dev/null) ]] ||
        fail "GREET_AUTHENTICODE_KEY is not the key of GREET_AUTHENTICODE_CERT"
fi
timestamp=()
[[ -z ${GREET_TIMESTAMP_URL:-} ]] || timestamp=(-ts "$GREET_TIMESTAMP_URL")
[[ ! -e $dist/unsigned.SHA256SUMS ]] || { echo "sign: $dist is signed already" >&2; exit 2; }

# Signed in a copy beside the release, on its file system, so that the two
# renames at the end are the only change DIST ever sees.
signed=$(mktemp -d "$dist.signing.XXXXXX")
work=$signed/work
mkdir "$work"
trap 'rm -rf "$signed"' EXIT
/usr/bin/python3 "$here/release_files.py" copy "$dist" "$signed/release" \
    --listed SHA256SUMS || fail "$dist is not a release to sign: nothing signed"
chmod --reference="$dist" "$signed/release"
cd "$signed/release"
sha256sum --strict --quiet -c SHA256SUMS || fail "$dist does not match its SHA256SUMS"
record() { /usr/bin/python3 "$here/release_record.py" "$@"; }
epoch=$(record field . Source-Date-Epoch) ||
    fail "$dist has no build record with a Source-Date-Epoch"
# What each file's record says signs it.
if ! { rpms=$(record files . Signing=rpm) && zips=$(record files . Signing=authenticode); }; then
    fail "$dist has no build record to say what is signed"
fi
mapfile -t rpms <<<"$rpms"
mapfile -t zips <<<"$zips"

cp SHA256SUMS unsigned.SHA256SUMS

# rpmsign returns without signing when it finds no gpg, so rpm itself is
# asked, with the public key in a database of its own, whether it holds.
gpg --batch --armor --export "$primary" >"$work/key.asc"
rpm --dbpath "$work/rpmdb" --import "$work/key.asc"
for rpm in "${rpms[@]}"; do
    [[ -n $rpm ]] || continue
    rpmsign --addsign --define "_gpg_name $key" \
        --define "__gpg $(command -v gpg)" "$rpm" >/dev/null
    rpm --dbpath "$work/rpmdb" -K "$rpm" | grep -q ': digests signatures OK$' ||
        fail "$rpm is not signed: $(rpm --dbpath "$work/rpmdb" -K "$rpm")"
    echo "sign: $rpm"
done

if [[ -n $cert ]]; then
    for zip in "${zips[@]}"; do
        [[ -n $zip ]] || continue
        # Signed at the release's time: the same key signs the same bytes
        # (a timestamp, when asked for, is the authority's time).
        exe=$(record get . "$zip" Executable) || fail "$zip has no record"
        SOURCE_DATE_EPOCH=$epoch TMPDIR=$work "$here/repack-exes.sh" "$zip" \
            "$work/$zip" "$exe" osslsigncode sign -certs "$cert" -key "$cert_key" \
            -h sha256 -n greet -time "$epoch" "${timestamp[@]}" -in ||
            fail "osslsigncode could not sign the executables in $zip"
        mkdir "$work/check"
        /usr/bin/python3 "$here/release_files.py" unzip "$work/$zip" "$work/check"
        while IFS= read -r -d '' path; do
            osslsigncode verify -CAfile "$cert" -in "$path" >/dev/null ||
                fail "$exe in $zip does not verify"
        done < <(find "$work/check" -type f -name "$exe" -print0)
        rm -r "$work/check"
        mv "$work/$zip" "$zip"
        echo "sign: greet.exe in $zip"
    done
fi

mapfile -d '' files < <(printf '%s\0' * | grep -zvx 'SHA256SUMS\(\.asc\)\?' | LC_ALL=C sort -z)
sha256sum -- "${files[@]}" >SHA256SUMS
gpg --batch --yes --local-user "$key" --armor --detach-sign \
    --output SHA256SUMS.asc SHA256SUMS
gpg --batch --verify SHA256SUMS.asc SHA256SUMS 2>/dev/null ||
    fail "SHA256SUMS.asc does not verify"
sync --file-system .

# The swap: the release moves aside, the signed copy takes its name, and
# only then is the old one removed; a failed rename is undone.
cd /
mv -T "$dist" "$signed/old" || fail "could not move $dist aside"
if ! mv -T "$signed/release" "$dist"; then
    mv -T "$signed/old" "$dist"
    fail "could not put the signed release in place of $dist"
fi
echo "sign: SHA256SUMS.asc, by $key"
