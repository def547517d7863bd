#!/bin/bash
# shellcheck disable=SC2016 # the bash -c scripts take their arguments so
# Checks a made release's bill of materials and build record, signs a copy
# of the release with throwaway keys, then checks it as its users do: gpg,
# sqop, rpm -K and osslsigncode; the signatures stripped back to the
# unsigned bytes; three builders vouching for it; and a changed byte, a
# crafted name or another key failing every check that covers it.
#
#   tests/release-trust.sh DIST
#
# DIST is left as it is; every key lives and dies in a scratch folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../tools
[[ $# == 1 && -f $1/SHA256SUMS ]] || { echo "usage: $0 DIST" >&2; exit 2; }
dist=$(cd "$1" && pwd)
export PYTHONDONTWRITEBYTECODE=1

work=$(mktemp -d)
trap 'for home in "$work"/gpg-*; do gpgconf --homedir "$home" --kill all; done
    rm -rf "$work"' EXIT
failed=0
pass() { echo "pass: $*"; }
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
# check TEXT COMMAND...: COMMAND succeeds.
check() {
    local text=$1
    shift
    if "$@" >"$work/out" 2>&1; then pass "$text"; else
        fail "$text"
        tail -n 20 "$work/out" >&2
    fi
}
# refused TEXT PATTERN COMMAND...: COMMAND fails, and says PATTERN.
refused() {
    local text=$1 pattern=$2
    shift 2
    if "$@" >"$work/out" 2>&1; then
        fail "$text: it passed"
    elif ! grep -q -- "$pattern" "$work/out"; then
        fail "$text: no '$pattern' in: $(tail -n 5 "$work/out")"
    else
        pass "$text"
    fi
}

# A key each: the maintainer, three builders and a stranger. The user's
# keyring holds all but the stranger's.
declare -A fpr=()
for who in maintainer builder1 builder2 builder3 stranger; do
    home=$work/gpg-$who
    mkdir -m 700 "$home"
    GNUPGHOME=$home gpg --batch --passphrase '' --quick-gen-key \
        "$who <$who@example.org>" ed25519 sign never 2>/dev/null
    fpr[$who]=$(GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys |
        awk -F: '$1 == "fpr" { print $10; exit }')
    GNUPGHOME=$home gpg --batch --armor --export "${fpr[$who]}" >"$work/$who.asc"
done
user=$work/gpg-user
mkdir -m 700 "$user"
for who in maintainer builder1 builder2 builder3; do
    GNUPGHOME=$user gpg --batch --import "$work/$who.asc" 2>/dev/null
done
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=greet-test -days 2 \
    -keyout "$work/authenticode.key" -out "$work/authenticode.crt" 2>/dev/null
# as WHO COMMAND...: COMMAND with WHO's keyring and signing key.
as() {
    local who=$1
    shift
    GNUPGHOME=$work/gpg-$who GREET_SIGNING_KEY=${fpr[$who]:-} "$@"
}

# The bill of materials, of the release as made, and a file it does not know.
check "the bill of materials holds" python3 "$here/spdx-check.py" "$dist"
cp -a "$dist" "$work/changed"
debs=("$work/changed"/*.deb)
printf 'x' >>"${debs[0]}"
refused "the bill of materials: a changed file" "${debs[0]##*/}: its SHA-256" \
    python3 "$here/spdx-check.py" "$work/changed"

# The build record names each package of its toolchain that differs here,
# as a rebuild warns of it: none on the machine that made it, then one at
# another version and one not installed.
check "the build record's toolchain is this machine's" bash -c \
    '[[ -z $(python3 "$1" --compare "$2"/*.buildinfo) ]]' - \
    "$tools/buildinfo.py" "$dist"
sed 's/^ cmake (= [^)]*)/ cmake (= 0.0-other)/
    s/^ \(dpkg (= [^)]*),\)$/ \1\n not-a-package (= 1.0),/' \
    "$dist"/*.buildinfo >"$work/other.buildinfo"
python3 "$tools/buildinfo.py" --compare "$work/other.buildinfo" >"$work/differ"
for line in "cmake $(dpkg-query -W -f='${Version}' cmake) 0.0-other" \
    "not-a-package - 1.0"; do
    if grep -qxF -- "$line" "$work/differ"; then pass "build record: $line"; else
        fail "build record: no '$line' in: $(cat "$work/differ")"
    fi
done

# Without keys nothing changes.
cp -a "$dist" "$work/plain"
check "no key: nothing signed" env -u GREET_SIGNING_KEY "$tools/sign.sh" "$work/plain"
check "no key: the release as it was" diff -r "$dist" "$work/plain"

cp -a "$dist" "$work/signed"
check "signs" as maintainer env GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/authenticode.key" "$tools/sign.sh" "$work/signed"
signed=$work/signed
check "unsigned.SHA256SUMS is the release's sums" \
    cmp "$dist/SHA256SUMS" "$signed/unsigned.SHA256SUMS"
check "gpg verifies SHA256SUMS.asc" env GNUPGHOME="$user" \
    gpg --batch --verify "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS"
check "sqop verifies SHA256SUMS.asc" bash -c \
    'sqop verify "$1/SHA256SUMS.asc" "$2" <"$1/SHA256SUMS"' - "$signed" \
    "$work/maintainer.asc"
check "the files match SHA256SUMS" bash -c 'cd "$1" && sha256sum -c --quiet SHA256SUMS' - "$signed"

rpm --dbpath "$work/rpmdb" --import "$work/maintainer.asc"
for file in "$signed"/*.rpm; do
    check "rpm -K: ${file##*/} digests signatures OK" bash -c \
        'rpm --dbpath "$1" -K "$2" | grep -q ": digests signatures OK$"' - \
        "$work/rpmdb" "$file"
    # rpm 4.18's --delsign does not give the bytes back; what signing
    # leaves alone must be the unsigned .rpm's, byte for byte.
    cp "$file" "$work/delsigned.rpm"
    rpmsign --delsign "$work/delsigned.rpm" >/dev/null 2>&1
    check "${file##*/}: header and payload are the unsigned .rpm's" bash -c \
        '[[ $(python3 "$1" "$2") == $(python3 "$1" "$3") &&
            $(python3 "$1" "$3") == $(python3 "$1" "$4") ]]' - \
        "$tools/rpm_body.py" "$file" "$dist/${file##*/}" "$work/delsigned.rpm"
    if cmp -s "$work/delsigned.rpm" "$dist/${file##*/}"; then
        pass "${file##*/}: --delsign gives back the unsigned bytes"
    else
        echo "note: ${file##*/}: rpmsign --delsign does not give back the unsigned bytes"
    fi
done

for zip in "$signed"/*-windows-*.zip; do
    mkdir -p "$work/zip-signed" "$work/zip-unsigned"
    (cd "$work/zip-signed" && cmake -E tar xf "$zip")
    (cd "$work/zip-unsigned" && cmake -E tar xf "$dist/${zip##*/}")
    exe=$(cd "$work/zip-signed" && find . -name greet.exe)
    check "osslsigncode verifies greet.exe" osslsigncode verify \
        -CAfile "$work/authenticode.crt" -in "$work/zip-signed/$exe"
    osslsigncode remove-signature -in "$work/zip-signed/$exe" \
        -out "$work/bare.exe" >/dev/null
    check "greet.exe without its signature is the unsigned bytes" \
        cmp "$work/bare.exe" "$work/zip-unsigned/$exe"
done
check "verify-release: the signed release holds" env GNUPGHOME="$user" \
    "$tools/verify-release.sh" "$signed"

# Builders: three who made the same bytes, one whose rebuild differs, one
# bad signature, one stranger, and one key signing twice.
out=$work/attestations
for who in builder1 builder2 builder3; do
    check "$who attests" as "$who" "$tools/attest.sh" "$dist" "$who" "$out"
done
refused "attest: a name that is a path" "plain folder name" \
    as builder1 "$tools/attest.sh" "$dist" ../escape "$out"
check "three builders agree" env GNUPGHOME="$user" \
    "$tools/verify-release.sh" "$signed" --attestations "$out" --min-signatures 3
refused "four wanted, three agree" "3 distinct builders agree, at least 4" \
    env GNUPGHOME="$user" "$tools/verify-release.sh" "$signed" \
    --attestations "$out" --min-signatures 4

cp -a "$out" "$work/mixed"
cp -a "$dist" "$work/other"
debs=("$work/other"/*.deb)
first=${debs[0]##*/}
printf 'x' >>"$work/other/$first"
(cd "$work/other" && sha256sum -- * 2>/dev/null | grep -v ' SHA256SUMS$' >SHA256SUMS)
rm -r "$work/mixed/builder2"
as builder2 "$tools/attest.sh" "$work/other" builder2 "$work/mixed" >/dev/null
cp -a "$work/mixed/builder3" "$work/mixed/bad"
sed -i '1s/^./0/' "$work/mixed/bad/unsigned.SHA256SUMS"
as stranger "$tools/attest.sh" "$dist" stranger "$work/mixed" >/dev/null
as builder1 "$tools/attest.sh" "$dist" builder1-again "$work/mixed" >/dev/null
GNUPGHOME=$user "$tools/verify-release.sh" "$signed" --attestations "$work/mixed" \
    --min-signatures 2 >"$work/verdict" 2>&1
status=$?
for line in "builder builder2 (${fpr[builder2]}) got other sums: $first" \
    "builder bad: a bad signature" "builder stranger: signed by a key not in the keyring" \
    "ok:     2 distinct builders agree, at least 2"; do
    if grep -qF -- "$line" "$work/verdict"; then pass "mixed builders: $line"; else
        fail "mixed builders: no '$line' in:"
        cat "$work/verdict" >&2
    fi
done
if ((status == 0)); then pass "mixed builders: two agree, enough"; else
    fail "mixed builders: exit status $status, two agree"
fi

# A changed byte anywhere fails the checks that cover it, naming the file.
for name in "$first" SHA256SUMS unsigned.SHA256SUMS SHA256SUMS.asc \
    "$signed"/*.buildinfo "$signed"/*.rpm "$signed"/*.zip "$signed"/*.spdx.json; do
    name=${name##*/}
    rm -rf "$work/tampered"
    cp -a "$signed" "$work/tampered"
    # The byte in the middle, so that armour and headers stay parseable,
    # made another letter.
    size=$(stat -c %s "$work/tampered/$name")
    byte=$(head -c $((size / 2 + 1)) "$work/tampered/$name" | tail -c 1 | tr -d '\0')
    [[ $byte == x ]] && byte=y || byte=x
    printf '%s' "$byte" |
        dd of="$work/tampered/$name" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
    pattern=$name
    [[ $name == SHA256SUMS* ]] && pattern=SHA256SUMS
    refused "a changed byte in $name" "FAILED: .*$pattern" \
        env GNUPGHOME="$user" "$tools/verify-release.sh" "$work/tampered"
done
# The lists come with the download: a name in them that is sed or shell
# text, here a path to a file that is there, is refused and runs nothing.
rm -rf "$work/crafted"
cp -a "$signed" "$work/crafted"
crafted='x/y/;s/.*/touch pwned/e;#.rpm'
mkdir -p "$work/crafted/${crafted%/*}"
echo crafted >"$work/crafted/$crafted"
printf '%064d  %s\n' 0 "$crafted" >>"$work/crafted/unsigned.SHA256SUMS"
refused "a crafted name in unsigned.SHA256SUMS" "FAILED: .*'$crafted'" \
    env GNUPGHOME="$user" "$tools/verify-release.sh" "$work/crafted"
check "a crafted name ran nothing" test ! -e "$work/crafted/pwned"
refused "gpg: SHA256SUMS signed by a stranger" "BAD\|No public key\|no valid" bash -c '
    GNUPGHOME=$1 gpg --batch --yes --local-user "$2" --armor --detach-sign \
        --output "$3/stranger.asc" "$3/SHA256SUMS" &&
    GNUPGHOME=$4 gpg --batch --verify "$3/stranger.asc" "$3/SHA256SUMS"' - \
    "$work/gpg-stranger" "${fpr[stranger]}" "$signed" "$user"
refused "sqop: SHA256SUMS against another key" "" bash -c \
    'sqop verify "$1/SHA256SUMS.asc" "$2" <"$1/SHA256SUMS"' - "$signed" \
    "$work/stranger.asc"
exit $failed
