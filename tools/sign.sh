#!/bin/bash
# Signs a made release, offline, with the maintainer's own keys, in a
# private copy that takes DIST's place in one step. See --help.
#
#   GREET_SIGNING_KEY=FINGERPRINT tools/sign.sh DIST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=sign
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"

usage() { echo "usage: $0 DIST"; }
help() {
    usage
    cat <<'EOF'
Signs the release in DIST, offline, with the maintainer's own keys; no
key is ever kept in the tree. With no GREET_SIGNING_KEY nothing is signed.

- The sums as built are kept as unsigned.SHA256SUMS.
- The .rpm is signed with rpmsign, and rpm -K must then find it signed.
- With GREET_AUTHENTICODE_CERT and GREET_AUTHENTICODE_KEY, greet.exe is
  signed with osslsigncode at the release's time, and its zip made again
  around it as reproducibly as before.
- SHA256SUMS is made again over every file, unsigned.SHA256SUMS included,
  and SHA256SUMS.asc is its detached, armoured signature.

DIST may be written by others: its files are copied once into a private
folder beside it, DIST.signing.XXXXXX, and only the copy is checked and
signed. DIST must hold regular files with plain names, each listed in
SHA256SUMS with its sum, and every file it lists; no link is written
through. The signed copy is judged as users' tools/verify-release.sh
--complete judges it (sqv, against the pinned keys, now), and refused,
naming why, when it would be refused there. Only then does it take DIST's
place, by one exchange of names: DIST is at every instant the release as
it was or the signed one, and whatever fails, a full disk included, DIST
stays as it was. A killed run leaves its DIST.signing.XXXXXX, which the
next run names and will not sign beside until it is removed.

Environment:
  GREET_SIGNING_KEY        the OpenPGP key's fingerprint, in gpg's keyring
                           (GNUPGHOME); it must be a key of
  GREET_RELEASE_KEYS       the keys users pin (packaging/release-keys.asc)
  GREET_AUTHENTICODE_CERT  PEM certificate and
  GREET_AUTHENTICODE_KEY   its PEM key, both or neither, to sign greet.exe
  GREET_TIMESTAMP_URL      an RFC 3161 time-stamp authority for greet.exe;
                           without one, its signature lapses when the
                           certificate expires
  GPG_TTY                  where gpg asks for a passphrase (default:
                           standard input's terminal)

Exit status: 0 when DIST is signed, or nothing is to be signed; 1 when
signing fails, DIST as it was; 2 on wrong use, a DIST signed already, or
a certificate without its key; 128 + the signal's number when SIGINT,
SIGTERM or SIGHUP stops it.
EOF
}
no_options "$@"
[[ $# == 1 ]] || wrong "one DIST is signed"
[[ -d $1 ]] || wrong "${1@Q} is no folder"
dist=$(cd "$1" && pwd -P)
if [[ -z ${GREET_SIGNING_KEY:-} ]]; then
    echo "sign: no GREET_SIGNING_KEY: nothing signed"
    exit 0
fi
key=$GREET_SIGNING_KEY
pinned=${GREET_RELEASE_KEYS:-$here/../packaging/release-keys.asc}
[[ $pinned == /* ]] || pinned=$PWD/$pinned
cert=${GREET_AUTHENTICODE_CERT:-}
cert_key=${GREET_AUTHENTICODE_KEY:-}
if [[ -n $cert || -n $cert_key ]] && [[ ! -f $cert || ! -f $cert_key ]]; then
    echo "sign: GREET_AUTHENTICODE_CERT and GREET_AUTHENTICODE_KEY must both" \
        "name PEM files" >&2
    exit 2
fi
# By their full paths: the signing runs in a folder of its own.
[[ -z $cert || $cert == /* ]] || cert=$PWD/$cert
[[ -z $cert_key || $cert_key == /* ]] || cert_key=$PWD/$cert_key
# The key signs only when users pin its primary key.
primary=$(gpg --batch --with-colons --fixed-list-mode --list-secret-keys "$key" 2>/dev/null |
    awk -F: '$1 == "fpr" { print $10; exit }') ||
    true
[[ -n $primary ]] || fail "no secret key $key in ${GNUPGHOME:-~/.gnupg}"
greet_python keys "$pinned" | grep -qx "$primary" ||
    fail "the key $primary is not one of the release keys in $pinned, which" \
        "users check against: add it there first (RELEASING.md, Trusting a release)"
if [[ -n $cert ]]; then
    public=$(openssl pkey -in "$cert_key" -pubout 2>/dev/null) || public=
    [[ -n $public && $(openssl x509 -in "$cert" -noout -pubkey 2>/dev/null) == "$public" ]] ||
        fail "GREET_AUTHENTICODE_KEY is not the key of GREET_AUTHENTICODE_CERT"
fi
# gpg asks for a passphrase on GPG_TTY: standard input's terminal.
if [[ -z ${GPG_TTY:-} ]] && tty -s; then
    GPG_TTY=$(tty)
    export GPG_TTY
fi
timestamp=()
[[ -z ${GREET_TIMESTAMP_URL:-} ]] || timestamp=(-ts "$GREET_TIMESTAMP_URL")
if [[ -n $cert && -z ${GREET_TIMESTAMP_URL:-} ]]; then
    echo "sign: warning: no GREET_TIMESTAMP_URL: greet.exe's signature has" \
        "no timestamp, and lapses when its certificate expires" >&2
fi
# A stopped run's scratch is named, never removed: that run may still go.
for left in "$dist".signing.*; do
    [[ -e $left || -L $left ]] || continue
    if [[ -f $left/release/SHA256SUMS.asc ]]; then
        held="a signed copy that never took the release's place"
    elif [[ -d $left/release && -e $dist/unsigned.SHA256SUMS ]]; then
        held="the release as it was before it was signed"
    else
        held="a copy that was being signed"
    fi
    fail "$left is left from a run that was stopped (or one that still" \
        "runs): it holds $held; $dist is whole. Remove it" \
        "(rm -rf -- ${left@Q}) and sign again"
done
[[ ! -e $dist/unsigned.SHA256SUMS ]] || { echo "sign: $dist is signed already" >&2; exit 2; }

# Signed in a copy beside DIST, on its file system: the exchange of names
# at the end is the only change DIST ever sees.
original=$(stat -c %d:%i -- "$dist")
signed=$(mktemp -d "$dist.signing.XXXXXX")
# It holds the copy before the exchange and the release as it was after
# it, never DIST's only copy.
remove_at_exit "$signed"
work=$signed/work
copy=''
mkdir "$work"
# shellcheck disable=SC2317 # run by the traps
in_place() { [[ -n $copy && $(stat -c %d:%i -- "$dist" 2>/dev/null) == "$copy" ]]; }
# shellcheck disable=SC2317 # run by the traps
stopped() { # SIGNAL: says where the release stands
    trap '' INT TERM HUP
    if in_place; then
        echo "sign: stopped by SIG$1 once the signed release was in place:" \
            "$dist is signed" >&2
    else
        echo "sign: stopped by SIG$1: nothing signed, $dist is as it was" >&2
    fi
}
# A signal waits for what runs to end.
exit_on_signals stopped
if ! copied=$(greet_python files copy "$dist" \
    "$signed/release" --listed SHA256SUMS 2>&1); then
    [[ $copied != *'No space left on device'* ]] ||
        fail "no space left on device for the copy to sign," \
            "$signed/release: nothing signed, $dist is as it was"
    printf '%s\n' "$copied" >&2
    fail "$dist is not a release to sign: nothing signed"
fi
chmod --reference="$dist" "$signed/release"
cd "$signed/release"
sha256sum --strict --quiet -c SHA256SUMS || fail "$dist does not match its SHA256SUMS"
record() { greet_python record "$@"; }
epoch=$(record field . Source-Date-Epoch) ||
    fail "$dist has no build record with a Source-Date-Epoch"
if ! { rpms=$(record files . Signing=rpm) && zips=$(record files . Signing=authenticode); }; then
    fail "$dist has no build record to say what is signed"
fi
mapfile -t rpms <<<"$rpms"
mapfile -t zips <<<"$zips"

cp SHA256SUMS unsigned.SHA256SUMS

# rpmsign can return without signing, so rpm -K checks each, with the
# public key in a database of its own.
gpg --batch --armor --export "$primary" >"$work/key.asc"
rpm --dbpath "$work/rpmdb" --import "$work/key.asc"
for rpm in "${rpms[@]}"; do
    [[ -n $rpm ]] || continue
    # An empty GPG_TTY keeps rpmsign from warning when there is no terminal.
    GPG_TTY=${GPG_TTY-} rpmsign --addsign --define "_gpg_name $key" \
        --define "__gpg $(command -v gpg)" "$rpm" >/dev/null
    rpm --dbpath "$work/rpmdb" -K "$rpm" | grep -q ': digests signatures OK$' ||
        fail "$rpm is not signed: $(rpm --dbpath "$work/rpmdb" -K "$rpm")"
    echo "sign: signed in the copy: $rpm"
done

if [[ -n $cert ]]; then
    for zip in "${zips[@]}"; do
        [[ -n $zip ]] || continue
        # At the release's time, so the same key signs the same bytes.
        exe=$(record get . "$zip" Executable) || fail "$zip has no record"
        SOURCE_DATE_EPOCH=$epoch TMPDIR=$work "$here/../lib/shell/repack-exes.sh" "$zip" \
            "$work/$zip" "$exe" osslsigncode sign -certs "$cert" -key "$cert_key" \
            -h sha256 -n greet -time "$epoch" "${timestamp[@]}" -in ||
            fail "osslsigncode could not sign the executables in $zip" \
                "${GREET_TIMESTAMP_URL:+(or the time-stamp authority at ${GREET_TIMESTAMP_URL@Q} gave no timestamp) }(its output above says why);" \
                "nothing is signed, $dist is as it was"
        mkdir "$work/check"
        greet_python files unzip "$work/$zip" "$work/check"
        while IFS= read -r -d '' path; do
            osslsigncode verify -CAfile "$cert" -in "$path" >/dev/null ||
                fail "$exe in $zip does not verify"
        done < <(find "$work/check" -type f -name "$exe" -print0)
        rm -r "$work/check"
        mv "$work/$zip" "$zip"
        echo "sign: signed in the copy: greet.exe in $zip"
    done
else
    for zip in "${zips[@]}"; do
        [[ -z $zip ]] || echo "sign: no GREET_AUTHENTICODE_CERT: the" \
            "executables in $zip stay unsigned"
    done
fi

mapfile -d '' files < <(printf '%s\0' * | grep -zvx 'SHA256SUMS\(\.asc\)\?' | LC_ALL=C sort -z)
sha256sum -- "${files[@]}" >SHA256SUMS
gpg --batch --yes --local-user "$key" --armor --detach-sign \
    --output SHA256SUMS.asc SHA256SUMS
# Judged as users judge it: by verify-release against the pinned keys, not
# by gpg with the maintainer's keyring.
cd /
if ! verdict=$("$here/verify-release.sh" "$signed/release" --keyring "$pinned" \
    --complete 2>&1); then
    grep '^FAILED:\|^verify-release:' <<<"$verdict" >&2 ||
        tail -n 5 <<<"$verdict" >&2
    fail "verify-release refuses the signed release, as every user's would" \
        "with $pinned (above): nothing signed, $dist is as it was"
fi
sync --file-system "$signed/release"

# One exchange of names; the scratch then holds the release as it was.
copy=$(stat -c %d:%i -- "$signed/release")
[[ $(stat -c %d:%i -- "$dist") == "$original" ]] ||
    fail "$dist was replaced while it was signed: nothing changed"
# The swap ignores signals, as does this shell while it runs.
trap '' INT TERM HUP
greet_python exchange swap "$signed/release" "$dist" || true
exit_on_signals stopped
in_place || fail "could not put the signed release in place of $dist: it is as it was"
if [[ $(stat -c %d:%i -- "$signed/release") != "$original" ]]; then
    # Someone put it there while it was signed: it is theirs to remove.
    kept=$(mktemp -d "$dist.replaced.XXXXXX")
    mv -T "$signed/release" "$kept/release"
    echo "sign: $dist was replaced while it was signed: what stood" \
        "there is kept in $kept/release" >&2
fi
echo "sign: SHA256SUMS.asc, by $key"
