#!/bin/bash
# shellcheck disable=SC2016 # the bash -c scripts take their arguments so
# Checks a made release's bill of materials and build record, signs a copy
# of the release with throwaway keys, then checks it as its users do: gpg,
# sqv, sqop, rpm -K and osslsigncode; the signatures stripped back to the
# unsigned bytes; builders vouching for it; and then hostile downloads,
# each class of them failing closed, under a time limit, naming the file or
# key and why, with nothing outside the scratch folders changed.
#
#   tests/release-trust.sh DIST
#
# DIST is left as it is; every key lives and dies in a scratch folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../tools
usage() { echo "usage: $0 DIST"; }
tool=release-trust
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"
# shellcheck source=tests/nested.sh
. "$here/nested.sh"
no_options "$@"
(($# == 1)) || wrong "one DIST, a release's folder"
[[ -f $1/SHA256SUMS ]] || wrong "${1@Q} holds no SHA256SUMS: no release"
dist=$(cd "$1" && pwd)
export PYTHONDONTWRITEBYTECODE=1
# The release's files by what they are, as its build record says.
record() { greet_python record "$@"; }
if ! { record_name=$(record locate "$dist") && source=$(record files "$dist" Kind=source) &&
    debs=$(record files "$dist" Kind=deb) && rpms=$(record files "$dist" Signing=rpm) &&
    zip_name=$(record files "$dist" Signing=authenticode) &&
    sbom=$(record files "$dist" Kind=sbom) &&
    exe_name=$(record get "$dist" "$zip_name" Executable); }; then
    echo "release-trust: $dist has no readable build record" >&2
    exit 2
fi
mapfile -t debs <<<"$debs"
mapfile -t rpms <<<"$rpms"
first=${debs[0]}

work=$(mktemp -d)
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for home in "$work"/gpg-*; do gpgconf --homedir "$home" --kill all; done
    [[ -n ${tsa_pid:-} ]] && kill "$tsa_pid" 2>/dev/null
    for mount in "$work/full" "$work/small" "$work/tiny"; do
        mountpoint -q "$mount" 2>/dev/null && umount "$mount"
    done
    rm -rf "$work"
}
trap cleanup EXIT
# The tools' own scratch folders, to find any they leave behind.
mkdir "$work/tmp"
export TMPDIR=$work/tmp
failed=0
pass() { echo "pass: $*"; }
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
# limited COMMAND...: COMMAND, stopped after 300 s (exit status 124). The
# helpers below that are functions stop their own commands so.
limited() {
    if [[ $(type -t "$1") == function ]]; then "$@"; else timeout 300 "$@"; fi
}
# check TEXT COMMAND...: COMMAND succeeds.
check() {
    local text=$1
    shift
    if limited "$@" >"$work/out" 2>&1; then pass "$text"; else
        fail "$text"
        tail -n 20 "$work/out" >&2
    fi
}
# refused TEXT PATTERN COMMAND...: COMMAND fails, within the time limit, and
# says PATTERN (grep's basic expression), and nothing outside the scratch
# folders has changed: not the sentinel folder, where a hostile download
# aims its writes, nor TMPDIR, where the tools keep their scratch.
mkdir "$work/sentinel"
echo untouched >"$work/sentinel/file"
snapshot() {
    (cd "$work" && find sentinel -printf '%p %s %T@\n' && find tmp -mindepth 1) |
        LC_ALL=C sort
}
snapshot >"$work/sentinel.before"
# unchanged TEXT: TEXT passes when nothing outside the scratch folders has
# changed; otherwise it fails, showing what did.
unchanged() {
    if snapshot | cmp -s - "$work/sentinel.before"; then
        pass "$1"
    else
        fail "$1: something outside the scratch folders changed:"
        snapshot | diff "$work/sentinel.before" - >&2
    fi
}
refused() {
    local text=$1 pattern=$2 status
    shift 2
    limited "$@" >"$work/out" 2>&1
    status=$?
    if ((status == 0)); then
        fail "$text: it passed"
    elif ((status == 124)); then
        fail "$text: no answer in 300 s"
    elif ! grep -q -- "$pattern" "$work/out"; then
        fail "$text: no '$pattern' in: $(tail -n 5 "$work/out")"
    else
        unchanged "$text"
    fi
}
# says TEXT PATTERN FILE: FILE has a line PATTERN (fixed text).
says() {
    if grep -qxF -- "$2" "$3"; then pass "$1"; else
        fail "$1: no line '$2' in:"
        cat "$3" >&2
    fi
}

# Keys: the maintainer, three builders, a stranger, one revoked, one that
# has expired, and one with two signing subkeys. Made in the past where
# they must expire, under faketime.
declare -A fpr=()
newkey() { # WHO [EXPIRY [FAKETIME]]
    local who=$1 home=$work/gpg-$1
    mkdir -m 700 "$home"
    GNUPGHOME=$home ${3:+faketime "$3"} gpg --batch --passphrase '' \
        --quick-gen-key "$who <$who@example.org>" ed25519 sign "${2:-never}" 2>/dev/null
    fpr[$who]=$(GNUPGHOME=$home gpg --batch --with-colons --list-secret-keys |
        awk -F: '$1 == "fpr" { print $10; exit }')
}
export_key() { GNUPGHOME=$work/gpg-$1 gpg --batch --armor --export "${fpr[$1]}"; }
for who in builder1 builder2 builder3 stranger revoked multi; do
    newkey "$who"
done
newkey maintainer never "$(date -u -d '-30 days' '+%F %T')"
newkey expired 2d "$(date -u -d '-10 days' '+%F %T')"
for _ in 1 2; do
    GNUPGHOME=$work/gpg-multi gpg --batch --passphrase '' \
        --quick-add-key "${fpr[multi]}" ed25519 sign never 2>/dev/null
done
mapfile -t multi_subkeys < <(GNUPGHOME=$work/gpg-multi gpg --batch --with-colons \
    --list-keys "${fpr[multi]}" | awk -F: '$1 == "sub" { s = 1; next }
    $1 == "fpr" && s { print $10 } { s = 0 }')
# The pinned keys, as packaging/release-keys.asc holds them: words, then keys.
{
    echo "The keys that may sign this test's releases."
    export_key maintainer
} >"$work/release-keys.asc"
for who in builder1 builder2 builder3 multi; do export_key "$who"; done >"$work/builders.asc"
export_key maintainer >>"$work/builders.asc"
# The user's own gpg keyring: the README's gpg line imports the pinned keys.
user=$work/gpg-user
mkdir -m 700 "$user"
GNUPGHOME=$user gpg --batch --import "$work/release-keys.asc" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=greet-test -days 2 \
    -keyout "$work/authenticode.key" -out "$work/authenticode.crt" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=other -days 2 \
    -keyout "$work/other.key" -out "$work/other.crt" 2>/dev/null
# as WHO COMMAND...: COMMAND with WHO's keyring and signing key.
as() {
    local who=$1
    shift
    GNUPGHOME=$work/gpg-$who GREET_SIGNING_KEY=${fpr[$who]:-} \
        GREET_RELEASE_KEYS=$work/release-keys.asc timeout 300 "$@"
}
verify() { timeout 300 "$tools/verify-release.sh" "$@" --keyring "$work/release-keys.asc"; }
# resign DIR: SHA256SUMS made again over DIR and signed by the maintainer, as
# if the maintainer's own build had been crafted.
resign() {
    local files
    (cd "$1" && rm -f SHA256SUMS.asc &&
        mapfile -t files < <(printf '%s\n' * | grep -vx 'SHA256SUMS' | LC_ALL=C sort) &&
        sha256sum -- "${files[@]}" >SHA256SUMS.new && mv SHA256SUMS.new SHA256SUMS &&
        GNUPGHOME=$work/gpg-maintainer gpg --batch --yes --local-user \
            "${fpr[maintainer]}" --armor --detach-sign --output SHA256SUMS.asc SHA256SUMS)
}
# copy NAME: a fresh copy of the signed release as $work/NAME.
copy() {
    rm -rf "${work:?}/$1"
    cp -a "$work/signed" "$work/$1"
}

# The bill of materials, of the release as made, and a file it does not know.
check "the bill of materials holds" "$here/spdx-check.py" "$dist"
cp -a "$dist" "$work/changed"
printf 'x' >>"$work/changed/$first"
refused "the bill of materials: a changed file" "$first: its SHA-256" \
    "$here/spdx-check.py" "$work/changed"
# licensed FILE EXPRESSION: the bill of materials FILE with its first package
# declared under EXPRESSION; with none, the document's extracted licenses
# dropped, which the MinGW runtime's license refers to.
licensed() {
    /usr/bin/python3 - "$@" <<'EOF'
import json, sys
path, expression = sys.argv[1:]
with open(path) as f:
    doc = json.load(f)
if expression:
    doc["packages"][0]["licenseDeclared"] = expression
else:
    del doc["hasExtractedLicensingInfos"]
with open(path, "w") as f:
    json.dump(doc, f)
EOF
}
# Licenses no SPDX reader takes, each refused by name: identifiers not on
# SPDX's list, a license as an exception and the reverse, references the
# document does not define (the license library's own too), NOASSERTION
# inside an expression, an operator in lower case, expressions that do not
# parse; then one of SPDX's licenses that greet has never used, taken.
while IFS='|' read -r expression says; do
    rm -rf "$work/licensed"
    cp -a "$dist" "$work/licensed"
    licensed "$work/licensed/$sbom" "$expression"
    refused "the bill of materials: the license '$expression'" "$says" \
        "$here/spdx-check.py" "$work/licensed"
done <<'EOF'
MIT-Foo|licenseDeclared 'MIT-Foo'
GPL-3.0-or-later WITH Foo-exception-1.0|licenseDeclared 'GPL-3.0-or-later WITH Foo-exception-1.0'
MIT WITH GPL-3.0-or-later|licenseDeclared 'MIT WITH GPL-3.0-or-later'
GCC-exception-3.1|licenseDeclared 'GCC-exception-3.1'
MIT AND LicenseRef-undefined|licenseDeclared 'MIT AND LicenseRef-undefined'
LicenseRef-scancode-public-domain|licenseDeclared 'LicenseRef-scancode-public-domain'
MIT AND NOASSERTION|licenseDeclared 'MIT AND NOASSERTION'
MIT and ISC|licenseDeclared 'MIT and ISC'
MIT AND|licenseDeclared 'MIT AND'
(MIT OR ISC|licenseDeclared '(MIT OR ISC'
MIT ISC|licenseDeclared 'MIT ISC'
|licenseConcluded 'ZPL-2.1 AND LicenseRef-public-domain'
EOF
rm -rf "$work/licensed"
cp -a "$dist" "$work/licensed"
licensed "$work/licensed/$sbom" "Apache-2.0 WITH LLVM-exception OR (MIT AND BSD-3-Clause)"
check "the bill of materials: any of SPDX's licenses" \
    "$here/spdx-check.py" "$work/licensed"

# The build record names each package of its toolchain that differs here,
# as a rebuild warns of it: none on the machine that made it, then one at
# another version and one not installed.
greet_python buildinfo --compare "$dist/$record_name" >"$work/differ"
check "the build record's toolchain is this machine's" test ! -s "$work/differ"
sed 's/^ cmake (= [^)]*)/ cmake (= 0.0-other)/
    s/^ \(dpkg (= [^)]*),\)$/ \1\n not-a-package (= 1.0),/' \
    "$dist/$record_name" >"$work/other.buildinfo"
greet_python buildinfo --compare "$work/other.buildinfo" >"$work/differ"
for line in "cmake $(dpkg-query -W -f='${Version}' cmake) 0.0-other" \
    "not-a-package - 1.0"; do
    says "build record: $line" "$line" "$work/differ"
done

# Signing. Without a key nothing changes; a key users do not pin, or a
# certificate with another's key, is refused, and the release stays as it is.
cp -a "$dist" "$work/plain"
check "no key: nothing signed" env -u GREET_SIGNING_KEY "$tools/sign.sh" "$work/plain"
check "no key: the release as it was" diff -r "$dist" "$work/plain"
refused "sign: a key that is not pinned" "sign: the key ${fpr[stranger]} is not one of the release keys" \
    as stranger "$tools/sign.sh" "$work/plain"
refused "sign: a certificate and another's key" "sign: GREET_AUTHENTICODE_KEY is not the key" \
    as maintainer env GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/other.key" "$tools/sign.sh" "$work/plain"
check "refused signing: the release as it was" diff -r "$dist" "$work/plain"

cp -a "$dist" "$work/signed"
check "signs" as maintainer env GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/authenticode.key" "$tools/sign.sh" "$work/signed"
says "signing without a timestamp is warned of" \
    "sign: warning: no GREET_TIMESTAMP_URL: greet.exe's signature has no timestamp, and lapses when its certificate expires" \
    "$work/out"
signed=$work/signed
check "signing leaves nothing beside the release" \
    test -z "$(find "$work" -maxdepth 1 -name 'signed?*')"
check "unsigned.SHA256SUMS is the release's sums" \
    cmp "$dist/SHA256SUMS" "$signed/unsigned.SHA256SUMS"
check "gpg verifies SHA256SUMS.asc, as the README says" env GNUPGHOME="$user" \
    gpg --batch --verify "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS"
check "sqv verifies SHA256SUMS.asc, as the README says" sqv --keyring \
    "$work/release-keys.asc" "$signed/SHA256SUMS.asc" "$signed/SHA256SUMS"
check "sqop verifies SHA256SUMS.asc" bash -c \
    'sqop verify "$1/SHA256SUMS.asc" "$2" <"$1/SHA256SUMS"' - "$signed" \
    <(export_key maintainer)
check "the files match SHA256SUMS" bash -c 'cd "$1" && sha256sum -c --quiet SHA256SUMS' - "$signed"

rpm --dbpath "$work/rpmdb" --import "$work/release-keys.asc"
digests() { rpm --dbpath "$work/rpmdb" -qp --nosignature --qf '%{SHA256HEADER} %{PAYLOADDIGEST}' "$1"; }
for rpm in "${rpms[@]}"; do
    file=$signed/$rpm
    check "rpm -K: ${file##*/} digests signatures OK" bash -c \
        'rpm --dbpath "$1" -K "$2" | grep -q ": digests signatures OK$"' - \
        "$work/rpmdb" "$file"
    # rpm 4.18's --delsign does not give the bytes back; what signing
    # leaves alone, the header and payload rpm keeps digests of, must be
    # the unsigned .rpm's.
    cp "$file" "$work/delsigned.rpm"
    rpmsign --delsign "$work/delsigned.rpm" >/dev/null 2>&1
    unsigned_digests=$(digests "$dist/${file##*/}")
    check "${file##*/}: header and payload are the unsigned .rpm's" bash -c \
        '[[ $1 == "$2" && $1 == "$3" && $1 == *" "* ]]' - "$unsigned_digests" \
        "$(digests "$file")" "$(digests "$work/delsigned.rpm")"
    if cmp -s "$work/delsigned.rpm" "$dist/${file##*/}"; then
        pass "${file##*/}: --delsign gives back the unsigned bytes"
    else
        echo "note: ${file##*/}: rpmsign --delsign does not give back the unsigned bytes"
    fi
done

if [[ -n $zip_name ]]; then
    mkdir -p "$work/zip-signed" "$work/zip-unsigned"
    (cd "$work/zip-signed" && cmake -E tar xf "$signed/$zip_name")
    (cd "$work/zip-unsigned" && cmake -E tar xf "$dist/$zip_name")
    exe=$(cd "$work/zip-signed" && find . -name "$exe_name")
    check "osslsigncode verifies greet.exe" osslsigncode verify \
        -CAfile "$work/authenticode.crt" -in "$work/zip-signed/$exe"
    osslsigncode remove-signature -in "$work/zip-signed/$exe" \
        -out "$work/bare.exe" >/dev/null
    check "greet.exe without its signature is the unsigned bytes" \
        cmp "$work/bare.exe" "$work/zip-unsigned/$exe"
fi
check "verify-release: the signed release holds" verify "$signed" --complete

# Stopped, or a name made, at the moment the signed copy takes DIST's place
# (the first rename in sign.sh's scratch, or of DIST's own name), or once
# the copy's SHA256SUMS.asc is written: DIST is whole after each, the
# release as it was or a signed one that verify-release takes, never
# missing, and nothing can be made at its name. SIGINT goes to the process
# group, as a terminal's ^C sends it. What a SIGKILL leaves, the next run
# names, and signs nothing beside it.
# at_swap WHEN SIGNAL MAKE PARENT NAME PREFIX COMMAND...: COMMAND, started
# once the watcher is ready, its output in $work/out and the watcher's in
# $work/watch; its exit status.
at_swap() {
    local when=$1 signal=$2 make=$3 parent=$4 name=$5 prefix=$6 pid target tries
    shift 6
    rm -f "$work/ready"
    # A session of its own, where it takes SIGINT as in the foreground,
    # with the signals at their default whatever started this test.
    "${default_signals[@]}" /usr/bin/python3 -c 'import os, sys, time
os.setsid()
while not os.path.exists(sys.argv[1]):
    time.sleep(0.05)
os.execvp(sys.argv[2], sys.argv[2:])' "$work/ready" "$@" >"$work/out" 2>&1 &
    pid=$!
    target=$pid
    [[ $signal != INT ]] || target=-$pid
    timeout 300 /usr/bin/python3 "$here/signal-at-swap.py" "$parent" "$name" \
        "$prefix" "$when" "$target" "$signal" "$make" "$work/ready" >"$work/watch" 2>&1 &
    for ((tries = 3000; tries; tries--)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    ((tries)) || { echo "at_swap: no end in 300 s" >>"$work/out"; kill -KILL -- "-$pid"; }
    wait "$pid"
    local status=$?
    wait "$!"
    return "$status"
}
# whole DIR: DIR is the release as it was, or a signed one that holds.
whole() {
    if diff -r "$dist" "$1" >/dev/null 2>&1; then echo "as it was"
    elif verify "$1" --complete >/dev/null 2>&1; then echo signed
    else echo "not whole: $(find "$1" -maxdepth 1 -printf "%f " 2>&1 | head -c 200)"; fi
}
to_sign=(env GNUPGHOME="$work/gpg-maintainer" GREET_SIGNING_KEY="${fpr[maintainer]}"
    GREET_RELEASE_KEYS="$work/release-keys.asc" "$tools/sign.sh")
# what | when | signal | what is made | what DIST may be after (either: as it
# was or signed) | what is left beside it (none, maybe, named)
while IFS='|' read -r what when signal make after leftover; do
    rm -rf "$work/swapping" "$work"/swapping.signing.*
    cp -a "$dist" "$work/swapping"
    at_swap "$when" "$signal" "$make" "$work" swapping swapping.signing. \
        "${to_sign[@]}" "$work/swapping" 2>/dev/null
    status=$?
    state=$(whole "$work/swapping")
    left=("$work"/swapping.signing.*)
    [[ -e ${left[0]} ]] || left=()
    problems=()
    case $status:$signal in
    0:*) [[ $state == signed ]] || problems+=("exit status 0, but DIST is $state")
        grep -q '^sign: SHA256SUMS.asc, by' "$work/out" || problems+=("no word of signing") ;;
    137:KILL) ;;
    *:KILL | *:-) problems+=("exit status $status") ;;
    *) ((status == 128 + $(kill -l "$signal"))) || problems+=("exit status $status")
        grep -q "^sign: stopped by SIG$signal" "$work/out" || problems+=("no word of SIG$signal") ;;
    esac
    [[ $state == "as it was" || $state == signed ]] || problems+=("DIST is $state")
    [[ $after == either || $state == "$after" ]] || problems+=("DIST is $state, not $after")
    [[ $make == - ]] || grep -q "^signal-at-swap: no $make made: File exists" "$work/watch" ||
        problems+=("DIST's name was free: $(cat "$work/watch")")
    case $leftover in
    none) ((${#left[@]} == 0)) || problems+=("left: ${left[*]}") ;;
    named) ((${#left[@]} == 1)) || problems+=("left: ${left[*]:-nothing}") ;;
    esac
    if ((${#problems[@]})); then
        fail "sign: $what: $(printf '%s; ' "${problems[@]}")"
        tail -n 5 "$work/out" "$work/watch" >&2
    else
        pass "sign: $what: exit status $status, the release $state"
    fi
    if ((${#left[@]})); then
        refused "sign: after $what, the next run names what is left" \
            "^sign: ${left[0]} is left from a run that was stopped" \
            "${to_sign[@]}" "$work/swapping"
        check "sign: after $what, the release as it was then" \
            test "$(whole "$work/swapping")" == "$state"
    fi
done <<'EOF2'
SIGTERM at the swap|swap|TERM|-|either|none
SIGHUP at the swap|swap|HUP|-|either|none
SIGINT at the swap|swap|INT|-|either|none
SIGKILL at the swap|swap|KILL|-|either|maybe
SIGTERM once signed|signed|TERM|-|as it was|none
SIGKILL once signed|signed|KILL|-|as it was|named
a folder made at DIST's name at the swap|swap|-|folder|signed|none
a file made at DIST's name at the swap|swap|-|file|signed|none
EOF2
rm -rf "$work/swapping" "$work"/swapping.signing.*

# The same for attest.sh: OUT/NAME, an attestation before or a name not
# yet taken, is never missing and never taken by what is made there.
# attested DIR: DIR is builder1's attestation of the release, or the
# earlier one.
attested() {
    if [[ -f $1/earlier ]]; then echo earlier
    elif cmp -s "$1/unsigned.SHA256SUMS" "$dist/SHA256SUMS" &&
        greet_python keys verify "$work/builders.asc" \
            "$1/unsigned.SHA256SUMS.asc" "$1/unsigned.SHA256SUMS" >/dev/null 2>&1; then
        echo attested
    else echo "not whole: $(find "$1" -maxdepth 1 -printf "%f " 2>&1)"; fi
}
while IFS='|' read -r what before signal make; do
    rm -rf "$work/attest-swap"
    mkdir -p "$work/attest-swap"
    if [[ $before == yes ]]; then
        mkdir "$work/attest-swap/b1"
        echo earlier >"$work/attest-swap/b1/earlier"
    fi
    at_swap swap "$signal" "$make" "$work/attest-swap" b1 .attest. env \
        GNUPGHOME="$work/gpg-builder1" GREET_SIGNING_KEY="${fpr[builder1]}" \
        GREET_BUILDER_KEYS="$work/builders.asc" "$tools/attest.sh" "$dist" b1 \
        "$work/attest-swap" 2>/dev/null
    status=$?
    state=$(attested "$work/attest-swap/b1")
    problems=()
    if [[ $signal == - ]]; then
        ((status == 0)) || problems+=("exit status $status")
    elif ((status != 0 && status != 128 + $(kill -l "$signal"))); then
        problems+=("exit status $status")
    fi
    [[ $state == attested || ($state == earlier && $status != 0) ]] ||
        problems+=("OUT/b1 is $state")
    [[ $make == - ]] || grep -q "^signal-at-swap: no $make made: File exists" "$work/watch" ||
        problems+=("OUT/b1 was free: $(cat "$work/watch")")
    [[ -z $(find "$work/attest-swap" -mindepth 1 -maxdepth 1 ! -name b1) ]] ||
        problems+=("left in OUT: $(find "$work/attest-swap" -mindepth 1 -maxdepth 1 -printf "%f ")")
    if ((${#problems[@]})); then
        fail "attest: $what: $(printf '%s; ' "${problems[@]}")"
        tail -n 5 "$work/out" "$work/watch" >&2
    else
        pass "attest: $what: exit status $status, OUT/b1 $state"
    fi
done <<'EOF2'
SIGTERM at the swap, an attestation there before|yes|TERM|-
SIGINT at the swap, a new name|no|INT|-
a folder made at an attestation's name at the swap|yes|-|folder
a file made at a new name at the swap|no|-|file
EOF2
# Its signature is judged as verifiers count builders: a key that is not
# in the builders' keys file writes nothing.
rm -rf "$work/attest-swap"
refused "attest: a key not among GREET_BUILDER_KEYS" \
    "attest: verify-release would not count this signature" \
    as stranger env GREET_BUILDER_KEYS="$work/builders.asc" "$tools/attest.sh" \
    "$dist" stranger "$work/attest-swap"
check "attest: nothing written for a key not among GREET_BUILDER_KEYS" \
    test -z "$(ls -A "$work/attest-swap")"

# Signatures that users refuse, though the maintainer's gpg takes them: the
# pinned key exported before its expiry was extended, a signature made with
# SHA-1 (gpg.conf's digest-algo), a key bound with SHA-1. sign.sh judges
# as verify-release does, refuses, naming why, and DIST is as it was.
newkey extending 2d "$(date -u -d '-10 days' '+%F %T')"
export_key extending >"$work/extending-keys.asc" 2>/dev/null
GNUPGHOME=$work/gpg-extending gpg --batch --quick-set-expire "${fpr[extending]}" 1y 2>/dev/null
newkey sha1-signing
echo 'digest-algo SHA1' >"$work/gpg-sha1-signing/gpg.conf"
export_key sha1-signing >"$work/sha1-signing-keys.asc" 2>/dev/null
mkdir -m 700 "$work/gpg-sha1-bound"
GNUPGHOME=$work/gpg-sha1-bound gpg --batch --passphrase '' --cert-digest-algo SHA1 \
    --quick-gen-key "sha1-bound <sha1-bound@example.org>" rsa2048 sign never 2>/dev/null
fpr[sha1-bound]=$(GNUPGHOME=$work/gpg-sha1-bound gpg --batch --with-colons \
    --list-secret-keys | awk -F: '$1 == "fpr" { print $10; exit }')
export_key sha1-bound >"$work/sha1-bound-keys.asc" 2>/dev/null
while IFS='|' read -r who why; do
    rm -rf "$work/refused-sign"
    cp -a "$dist" "$work/refused-sign"
    refused "sign: $why" "^sign: verify-release refuses the signed release" \
        as "$who" env GREET_RELEASE_KEYS="$work/$who-keys.asc" "$tools/sign.sh" \
        "$work/refused-sign"
    cp "$work/out" "$work/refusal"
    check "sign: $why: the verifier's reason shown" \
        grep -q '^FAILED:    SHA256SUMS.asc: ' "$work/refusal"
    check "sign: $why: the release as it was, nothing beside it" bash -c \
        'diff -r "$1" "$2" && test -z "$(find "$3" -maxdepth 1 -name "refused-sign?*")"' - \
        "$dist" "$work/refused-sign" "$work"
done <<'EOF2'
extending|the pinned key exported before its expiry was extended
sha1-signing|a signature made with SHA-1
sha1-bound|a key bound with SHA-1
EOF2
rm -rf "$work/refused-sign"
# Extended the way RELEASING.md says, its new export added after the old
# one: gpg exports only the newest self-signature, and sqv needs one as
# old as each signature, so the old block keeps the key's earlier
# signatures good while the new one extends it. Without it they fail.
export_key extending >"$work/extended-only.asc"
cat "$work/extending-keys.asc" "$work/extended-only.asc" >"$work/extended-keys.asc"
GNUPGHOME=$work/gpg-extending faketime "$(date -u -d '-9 days' '+%F %T')" \
    gpg --batch --yes --local-user "${fpr[extending]}" --armor --detach-sign \
    --output "$work/before-extension.asc" "$dist/SHA256SUMS"
# shellcheck disable=SC2317 # run by check and refused
keys() { greet_python keys "$@"; }
check "an extended key added again: a signature from before the extension" \
    keys verify "$work/extended-keys.asc" "$work/before-extension.asc" "$dist/SHA256SUMS"
refused "an extended key's new export alone: a signature from before it" \
    "No binding signature" keys verify "$work/extended-only.asc" \
    "$work/before-extension.asc" "$dist/SHA256SUMS"
cp -a "$dist" "$work/extended"
check "sign: an extended key added again signs" as extending \
    env GREET_RELEASE_KEYS="$work/extended-keys.asc" "$tools/sign.sh" "$work/extended"
# Retired the same way, its expiry shortened to the past and the new export
# added after the old block, which never expires: the newer self-signature
# says when the key expires, whichever block comes first.
newkey retiring never "$(date -u -d '-10 days' '+%F %T')"
export_key retiring >"$work/retiring-old.asc"
GNUPGHOME=$work/gpg-retiring faketime "$(date -u -d '-9 days' '+%F %T')" \
    gpg --batch --quick-set-expire "${fpr[retiring]}" 1d 2>/dev/null
export_key retiring >"$work/retiring-new.asc"
GNUPGHOME=$work/gpg-retiring faketime "$(date -u -d '-9 days +1 hour' '+%F %T')" \
    gpg --batch --yes --local-user "${fpr[retiring]}" --armor --detach-sign \
    --output "$work/before-retiring.asc" "$dist/SHA256SUMS"
for order in "old new" "new old"; do
    read -r one other <<<"$order"
    cat "$work/retiring-$one.asc" "$work/retiring-$other.asc" >"$work/retired-keys.asc"
    refused "a key retired, its shortened export added again ($order): expired" \
        "signed by ${fpr[retiring]}, but its key ${fpr[retiring]} expired on" \
        keys verify "$work/retired-keys.asc" "$work/before-retiring.asc" "$dist/SHA256SUMS"
done
check "a key retired: its old export alone still signs" \
    keys verify "$work/retiring-old.asc" "$work/before-retiring.asc" "$dist/SHA256SUMS"

# A timestamp from an RFC 3161 authority, here one on 127.0.0.1.
/usr/bin/python3 "$here/tsa-responder.py" "$work/tsa" "$work/tsa.port" &
tsa_pid=$!
for _ in $(seq 300); do [[ -s $work/tsa.port ]] && break; sleep 0.1; done
cp -a "$dist" "$work/stamped"
check "signs with a timestamp" as maintainer env \
    GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/authenticode.key" \
    GREET_TIMESTAMP_URL="http://127.0.0.1:$(cat "$work/tsa.port")" \
    "$tools/sign.sh" "$work/stamped"
kill "$tsa_pid"
wait "$tsa_pid" 2>/dev/null
# Its port closed now: an authority that does not answer.
cp -a "$dist" "$work/unstamped"
refused "sign: a time-stamp authority that does not answer" \
    "the time-stamp authority at 'http://127.0.0.1:$(cat "$work/tsa.port")' gave no timestamp" \
    as maintainer env GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/authenticode.key" \
    GREET_TIMESTAMP_URL="http://127.0.0.1:$(cat "$work/tsa.port")" \
    "$tools/sign.sh" "$work/unstamped"
check "sign: no timestamp: the release as it was, nothing beside it" bash -c \
    'diff -r "$1" "$2" && test -z "$(find "$3" -maxdepth 1 -name "unstamped?*")"' - \
    "$dist" "$work/unstamped" "$work"
mkdir "$work/zip-stamped"
(cd "$work/zip-stamped" && cmake -E tar xf "$work/stamped/$zip_name")
check "the timestamp verifies" bash -c 'osslsigncode verify -CAfile "$1" \
    -TSA-CAfile "$2" -in "$3" | grep -q "Timestamp Server Signature verification: ok"' - \
    "$work/authenticode.crt" "$work/tsa/tsa-ca.crt" "$(find "$work/zip-stamped" -name "$exe_name")"
check "verify-release: the timestamped release holds" verify "$work/stamped"

# A partial download: what a user took, checked from its folder. Every
# file here is checked; what is not here is said so, and fails only when
# all is wanted.
mkdir "$work/partial"
cp "$signed"/{SHA256SUMS,SHA256SUMS.asc,unsigned.SHA256SUMS,"$zip_name"} "$work/partial/"
cp "$signed/$record_name" "$work/partial/"
(cd "$work/partial" && timeout 300 "$tools/verify-release.sh" . \
    --keyring ../release-keys.asc) >"$work/verdict" 2>&1
status=$?
if ((status == 0)); then pass "a partial download holds"; else
    fail "a partial download: exit status $status"
    cat "$work/verdict" >&2
fi
says "a partial download: its zip is checked" \
    "ok:        $zip_name: its entries and, signatures off, its bytes are the unsigned zip's" \
    "$work/verdict"
says "a partial download: what is not here is said" \
    "not here:  $first" "$work/verdict"
says "a key the user named is not called pinned" \
    "ok:        SHA256SUMS is signed by ${fpr[maintainer]}, a key of $work/release-keys.asc" \
    "$work/verdict"
refused "a partial download, all wanted" "FAILED: .*$first is missing" \
    verify "$work/partial" --complete
cp "$signed/SHA256SUMS" "$work/partial/notes.txt"
refused "a file SHA256SUMS does not list" "FAILED: .*notes.txt is not in SHA256SUMS" \
    verify "$work/partial"

# Builders: three who made the same bytes, one with two signing subkeys.
out=$work/attestations
for who in builder1 builder2 builder3; do
    check "$who attests" as "$who" "$tools/attest.sh" "$dist" "$who" "$out"
done
refused "attest: a name that is a path" "plain folder name" \
    as builder1 "$tools/attest.sh" "$dist" ../escape "$out"
builders() { verify "$signed" --builders "$work/builders.asc" --attestations "$@"; }
check "three builders agree" builders "$out" --min-signatures 3
refused "four wanted, three agree" "3 distinct builders agree, at least 4" \
    builders "$out" --min-signatures 4
# A relative --attestations is the caller's.
check "--attestations, relative" bash -c 'cd "$1" && "$2" "$3" --keyring "$4" \
    --builders "$5" --attestations attestations' - "$work" "$tools/verify-release.sh" \
    "$signed" "$work/release-keys.asc" "$work/builders.asc"

# Then one whose rebuild differs, a bad signature, a stranger, one key
# signing twice, one key's two subkeys, and the maintainer, who is no
# builder: two agree.
cp -a "$out" "$work/mixed"
cp -a "$dist" "$work/other"
printf 'x' >>"$work/other/$first"
(cd "$work/other" && sha256sum -- * 2>/dev/null | grep -v ' SHA256SUMS$' >SHA256SUMS)
rm -r "$work/mixed/builder2"
as builder2 "$tools/attest.sh" "$work/other" builder2 "$work/mixed" >/dev/null
cp -a "$work/mixed/builder3" "$work/mixed/bad"
# The first sum's first digit made another, whatever it was.
sed -i '1{s/^0/1/;t;s/^./0/}' "$work/mixed/bad/unsigned.SHA256SUMS"
rm -r "$work/mixed/builder3"
as stranger "$tools/attest.sh" "$dist" stranger "$work/mixed" >/dev/null
as builder1 "$tools/attest.sh" "$dist" builder1-again "$work/mixed" >/dev/null
as maintainer "$tools/attest.sh" "$dist" maintainer "$work/mixed" >/dev/null
for sub in "${multi_subkeys[@]}"; do
    GREET_SIGNING_KEY=$sub! GNUPGHOME=$work/gpg-multi \
        "$tools/attest.sh" "$dist" "multi-${sub:0:8}" "$work/mixed" >/dev/null
done
ln -s builder1 "$work/mixed/link"
builders "$work/mixed" --min-signatures 2 >"$work/verdict" 2>&1
status=$?
for line in "not counted: builder builder2 (${fpr[builder2]}) got other sums" \
    "not counted: builder builder1-again (${fpr[builder1]}): that key is counted once" \
    "not counted: builder link: not a folder of attest.sh's" \
    "FAILED:    2 distinct builders agree, at least 2 wanted"; do
    [[ $line == FAILED* ]] && line="ok:        2 distinct builders agree, at least 2 wanted"
    says "mixed builders: ${line#*: }" "$line" "$work/verdict"
done
# Its two subkeys signed; the key is one builder.
if [[ $(grep -c "^ok:        builder multi-.* (${fpr[multi]}) got the same" "$work/verdict") == 1 &&
    $(grep -c "^not counted: builder multi-.* (${fpr[multi]}): that key is counted once" \
        "$work/verdict") == 1 ]]; then
    pass "mixed builders: a key's two subkeys count once"
else
    fail "mixed builders: a key's two subkeys do not count once:"
    cat "$work/verdict" >&2
fi
for who in bad stranger maintainer; do
    if grep -q "^not counted: builder $who: \(no good signature\|.*a maintainer's key\)" \
        "$work/verdict"; then
        pass "mixed builders: $who not counted"
    else
        fail "mixed builders: $who counted:"
        cat "$work/verdict" >&2
    fi
done
if ((status == 0)); then pass "mixed builders: two agree, enough"; else
    fail "mixed builders: exit status $status, two agree"
fi
# Builders are counted on a partial download too, where no signed file is.
mkdir "$work/partial-deb"
cp "$signed"/{SHA256SUMS,SHA256SUMS.asc,unsigned.SHA256SUMS,"$first"} "$work/partial-deb/"
refused "builders on a partial download" "FAILED:    2 distinct builders agree, at least 3" \
    verify "$work/partial-deb" --builders "$work/builders.asc" \
    --attestations "$work/mixed" --min-signatures 3
{ export_key multi && export_key builder2; } >"$work/multi-builder2.asc"
refused "one key's two subkeys are one builder" "1 distinct builders agree, at least 2" \
    verify "$signed" --builders "$work/multi-builder2.asc" \
    --attestations "$work/mixed" --min-signatures 2

# Wrong use, each refused with exit status 2 before anything is read.
for args in "--min-signatures 2" "--attestations $out --min-signatures 2" \
    "--builders $work/builders.asc --attestations $out --min-signatures 010" \
    "--builders $work/builders.asc --attestations $out --min-signatures 08" \
    "--builders $work/builders.asc --attestations $out --min-signatures -1" \
    "--builders $work/builders.asc --attestations $out --min-signatures +1" \
    "--builders $work/builders.asc --attestations $out --min-signatures 0" \
    "--builders $work/builders.asc --attestations $out --min-signatures 9223372036854775809" \
    "--builders $work/builders.asc --attestations $out --min-signatures 5" \
    "--attestations $out/missing --builders $work/builders.asc" "--unknown"; do
    # shellcheck disable=SC2086 # each case is words
    timeout 300 "$tools/verify-release.sh" "$signed" --keyring \
        "$work/release-keys.asc" $args >"$work/out" 2>&1
    status=$?
    if ((status == 2)) && grep -q '^verify-release: ' "$work/out"; then
        pass "wrong use refused: ${args//$work/...}"
    else
        fail "wrong use: ${args//$work/...}: exit status $status: $(head -n 2 "$work/out")"
    fi
done

# exits TEXT STATUS PATTERN COMMAND...: COMMAND exits with STATUS, within
# the time limit, says PATTERN (grep's basic expression; none when empty),
# prints no traceback and no raw control character, and nothing outside
# the scratch folders has changed.
exits() {
    local text=$1 want=$2 pattern=$3 status
    shift 3
    limited "$@" >"$work/out" 2>&1
    status=$?
    if ((status != want)); then
        fail "$text: exit status $status, not $want: $(tail -n 5 "$work/out")"
    elif [[ -n $pattern ]] && ! grep -q -- "$pattern" "$work/out"; then
        fail "$text: no '$pattern' in: $(tail -n 5 "$work/out")"
    elif grep -q Traceback "$work/out"; then
        fail "$text: a traceback:"
        cat "$work/out" >&2
    elif LC_ALL=C grep -qP '[\x00-\x08\x0b-\x1f\x7f]' "$work/out"; then
        fail "$text: a raw control character in: $(tail -n 5 "$work/out" | cat -v)"
    else
        unchanged "$text"
    fi
}
# A verdict that cannot be written is no success: standard output full or
# closed fails the run (1), with no traceback; wrong use is 2 however the
# streams are. The record readers alike. Then verify-release's command
# line: options before the folder, --help, two folders.
verify_signed="$tools/verify-release.sh $signed --keyring $work/release-keys.asc"
# The package's modules as a command line of words, as the table runs them.
python_m="env PYTHONPATH=$greet_lib /usr/bin/python3 -B -P -m"
while IFS='|' read -r what redirect status pattern command; do
    # shellcheck disable=SC2086 # each command is words
    exits "$what" "$status" "$pattern" bash -c "exec $redirect && exec \"\$@\"" - $command
done <<EOF
verify-release: standard output full|>/dev/full|1|standard output cannot be written|$verify_signed
verify-release: standard output closed|>&-|1|standard output cannot be written: it is closed|$verify_signed
verify-release: wrong use, standard error closed|2>&-|2||$verify_signed --unknown
verify-release: wrong use, standard output closed|>&-|2|^verify-release: no option|$verify_signed --unknown
release_record.py: standard output full|>/dev/full|1|standard output cannot be written|$python_m greet.record files $signed
release_record.py: wrong use, standard error closed|2>&-|2||$python_m greet.record nothing
release_files.py sums: standard output closed|>&-|1|it is closed|$python_m greet.files sums $signed/SHA256SUMS
buildinfo.py --compare: standard output full|>/dev/full|1|standard output cannot be written|$python_m greet.buildinfo --compare $work/other.buildinfo
verify-release: options before the folder||0|^ok:        SHA256SUMS is signed|$tools/verify-release.sh --keyring $work/release-keys.asc $signed
verify-release: --help||0|^    tools/verify-release.sh DIR|$verify_signed --help
verify-release: two folders||2|one folder is checked, not both|$verify_signed $dist
EOF

# --keep COPY: the copy only after a run in which every check held, and
# then the files checked. A failed run (a tampered file) and a full disk
# where COPY goes (named, file and all) leave no COPY and no scratch beside
# it; COPY in the download, or there through a link, is wrong use.
ln -s "$signed" "$work/signed-link"
mkdir "$work/tiny"
while IFS='|' read -r case status pattern; do
    dir=$signed keep=$work/kept
    case $case in
    tampered) copy keep-tampered
        dir=$work/keep-tampered
        printf 'x' >>"$dir/$first" ;;
    inside) keep=$signed/kept ;;
    link) keep=$work/signed-link/kept ;;
    full) if ((EUID == 0)) && mount -t tmpfs -o size=100k tmpfs "$work/tiny" 2>/dev/null; then
            keep=$work/tiny/kept
        else
            echo "skip: --keep on a full disk (needs root to mount a tmpfs)"
            continue
        fi ;;
    esac
    exits "--keep: $case" "$status" "$pattern" verify "$dir" --keep "$keep"
    if [[ $case == holds ]]; then
        check "--keep: COPY holds the files checked" diff -r "$signed" "$keep"
        rm -r "$keep"
    elif [[ -e $keep ]]; then
        fail "--keep: $case: COPY was left"
        rm -rf "$keep"
    fi
    if compgen -G "${keep%/*}/.verify-release.*" >/dev/null; then
        fail "--keep: $case: scratch left beside COPY"
    fi
    [[ $case != full ]] || umount "$work/tiny"
done <<EOF
holds|0|^ok:        SHA256SUMS is signed
tampered|1|FAILED:    $first does not match SHA256SUMS
inside|2|--keep .*/signed/kept is in the folder being checked
link|2|--keep .*/signed-link/kept is in the folder being checked
full|1|FAILED:    $work/tiny/kept/.*: No space left on device
EOF
# Stopped by SIGTERM, SIGINT (a terminal's Ctrl-C) or SIGHUP while sqv
# judges the signature, here an sqv that waits: the run ends with
# 128 + the signal and a line that says so, no traceback, and no COPY nor
# scratch, beside it or in TMPDIR.
mkdir "$work/slow-bin"
printf '#!/bin/sh\ntouch "%s"\nexec sleep 300\n' "$work/asked" >"$work/slow-bin/sqv"
chmod +x "$work/slow-bin/sqv"
for sig in TERM INT HUP; do
    rm -f "$work/asked"
    # A script's background job ignores SIGINT; this one takes it, as from
    # a terminal, and the others whatever started this test.
    PATH=$work/slow-bin:$PATH "${default_signals[@]}" \
        "$tools/verify-release.sh" "$signed" --keyring "$work/release-keys.asc" \
        --keep "$work/kept" >"$work/out" 2>&1 &
    pid=$!
    for _ in $(seq 300); do [[ -e $work/asked ]] && break; sleep 0.1; done
    kill -s "$sig" "$pid"
    for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -s KILL "$pid" 2>/dev/null
    wait "$pid"
    status=$?
    want=$((128 + $(kill -l "$sig")))
    what="verify-release --keep, stopped by SIG$sig"
    if [[ ! -e $work/asked ]]; then
        fail "$what: sqv was never asked: $(tail -n 3 "$work/out")"
    elif ((status != want)); then
        fail "$what: exit status $status, not $want: $(tail -n 3 "$work/out")"
    elif ! grep -q "^verify-release: stopped by SIG$sig" "$work/out" ||
        grep -q Traceback "$work/out"; then
        fail "$what: said:"
        cat "$work/out" >&2
    elif [[ -e $work/kept ]] || compgen -G "$work/.verify-release.*" >/dev/null ||
        [[ -n $(ls -A "$work/tmp") ]]; then
        fail "$what: COPY or scratch left:"
        ls -Ad "$work"/kept "$work"/.verify-release.* "$work"/tmp/* >&2
    else
        pass "$what: no COPY, no scratch"
    fi
done
# The repository's own keys file: none of this test's keys is in it, and
# before the first key is pinned it holds none at all.
if grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$tools/../packaging/release-keys.asc"; then
    refused "the repository's keys file, whose keys signed none of this" \
        "FAILED:    SHA256SUMS.asc: no good signature" "$tools/verify-release.sh" "$signed"
else
    refused "the repository's keys file, which holds no key yet" "holds no OpenPGP key" \
        "$tools/verify-release.sh" "$signed"
fi

# Keys: a stranger's, a builder's, a revoked key, one expired now and an
# expired signature: none is the maintainer's signature.
sign_sums() { # DIR WHO [GPG OPTION...]: DIR's SHA256SUMS signed by WHO
    local dir=$1 who=$2
    shift 2
    GNUPGHOME=$work/gpg-$who gpg --batch --yes --local-user "${fpr[$who]}" "$@" \
        --armor --detach-sign --output "$dir/SHA256SUMS.asc" "$dir/SHA256SUMS"
}
for who in stranger builder1; do
    copy "by-$who"
    sign_sums "$work/by-$who" "$who"
    refused "signed by $who" "FAILED:    SHA256SUMS.asc: no good signature" \
        verify "$work/by-$who"
done
copy revoked
sign_sums "$work/revoked" revoked
rev=$work/gpg-revoked/openpgp-revocs.d/${fpr[revoked]}.rev
sed -i 's/^:-----BEGIN/-----BEGIN/' "$rev"
GNUPGHOME=$work/gpg-revoked gpg --batch --import "$rev" 2>/dev/null
export_key revoked >"$work/revoked.asc"
refused "a revoked key" "FAILED:    SHA256SUMS.asc: .*revoked" \
    "$tools/verify-release.sh" "$work/revoked" --keyring "$work/revoked.asc"
copy expired
GNUPGHOME=$work/gpg-expired faketime "$(date -u -d '-9 days' '+%F %T')" \
    gpg --batch --yes --local-user "${fpr[expired]}" --armor --detach-sign \
    --output "$work/expired/SHA256SUMS.asc" "$work/expired/SHA256SUMS"
export_key expired >"$work/expired.asc"
refused "a key expired now" "FAILED:    SHA256SUMS.asc: .*expired" \
    "$tools/verify-release.sh" "$work/expired" --keyring "$work/expired.asc"
copy sig-expired
GNUPGHOME=$work/gpg-maintainer faketime "$(date -u -d '-9 days' '+%F %T')" \
    gpg --batch --yes --local-user "${fpr[maintainer]}" --default-sig-expire 1d \
    --armor --detach-sign --output "$work/sig-expired/SHA256SUMS.asc" \
    "$work/sig-expired/SHA256SUMS"
refused "an expired signature" "FAILED:    SHA256SUMS.asc: .*[Ee]xpired" \
    verify "$work/sig-expired"

# What is not a release's file: refused by the listing, before any file is
# opened (a FIFO would hang a reader), each named, escaped.
for kind in link fifo folder unpacked hidden newline; do
    copy "odd-$kind"
    dir=$work/odd-$kind
    case $kind in
    link)
        rm "$dir/$first"
        ln -s /etc/passwd "$dir/$first"
        pattern="FAILED:    $first: not a regular file"
        ;;
    fifo)
        rm "$dir/$record_name"
        mkfifo "$dir/$record_name"
        pattern="FAILED:    $record_name: not a regular file"
        ;;
    folder)
        mkdir "$dir/x.zip"
        pattern="FAILED:    x.zip: not a regular file"
        ;;
    unpacked)
        # As a user leaves it who unpacks a tarball where it was saved.
        mkdir "$dir/${source%.tar.gz}"
        pattern="FAILED:    ${source%.tar.gz}: not a regular file but a folder, named as the one $source here makes .*tar -dzf $source"
        ;;
    hidden)
        touch "$dir/.hidden"
        pattern="FAILED:    '.hidden': no plain file name"
        ;;
    newline)
        touch "$dir/a"$'\n'"ok:        forged"
        pattern="FAILED:    'a\\\\nok:        forged': no plain file name"
        ;;
    esac
    refused "a download holding a $kind" "$pattern" verify "$dir"
    if grep -q '^ok:' "$work/out"; then fail "a $kind: a line says ok:"; fi
done
# A folder whose own name holds a line end prints no forged line either.
copy $'named\nok:        forged'
refused "a folder named with a line end" "FAILED:    SHA256SUMS.asc" \
    bash -c 'sed -i "1{s/^0/1/;t;s/^./0/}" "$1/SHA256SUMS" && "$2" "$1" --keyring "$3"' - \
    "$work/named"$'\n'"ok:        forged" "$tools/verify-release.sh" "$work/release-keys.asc"
if grep -q '^ok:        forged' "$work/out"; then fail "a folder's name forged a line"; fi

# Zips with entries that would land outside the scratch folder, a link and
# a file through it, a name twice, one entry more: refused, nothing
# unpacked. First as they come, unsigned; then as if the maintainer had
# signed them, so that the zip's own check is what refuses them.
evil_zip() { # KIND OUT
    /usr/bin/python3 - "$1" "$2" "$signed/$zip_name" "$work/sentinel" "$exe_name" <<'EOF'
import stat
import sys
import zipfile

kind, out, good, sentinel, exe_name = sys.argv[1:]
with zipfile.ZipFile(good) as src, zipfile.ZipFile(out, "w") as dst:
    for entry in src.infolist():
        dst.writestr(entry, src.read(entry))
    exe = next(e for e in src.infolist()
               if e.filename.rsplit("/", 1)[-1] == exe_name)
    top = exe.filename.split("/")[0]
    if kind == "absolute":
        dst.writestr(sentinel + "/pwned", "x")
    elif kind == "dotdot":
        dst.writestr("../" * 40 + sentinel.lstrip("/") + "/pwned", "x")
    elif kind == "link":
        link = zipfile.ZipInfo(top + "/out")
        link.external_attr = (stat.S_IFLNK | 0o777) << 16
        dst.writestr(link, sentinel)
        dst.writestr(top + "/out/pwned", "x")
    elif kind == "twice":
        dst.writestr(exe, b"MZ not greet")
    elif kind == "extra":
        dst.writestr(top + "/bin/extra.txt", "x")
EOF
}
for kind in absolute dotdot link twice extra; do
    copy "zip-$kind-unsigned"
    evil_zip "$kind" "$work/zip-$kind-unsigned/$zip_name" 2>/dev/null
    refused "a zip with an entry $kind, not signed" \
        "FAILED:    $zip_name does not match SHA256SUMS" verify "$work/zip-$kind-unsigned"
    copy "zip-$kind"
    evil_zip "$kind" "$work/zip-$kind/$zip_name" 2>/dev/null
    resign "$work/zip-$kind"
    case $kind in
    absolute | dotdot) pattern="is no plain relative path" ;;
    link) pattern="is no regular file" ;;
    twice) pattern="is there twice" ;;
    extra) pattern="is not the zip unsigned.SHA256SUMS lists" ;;
    esac
    refused "a zip with an entry $kind, signed" "FAILED:    $zip_name.*$pattern" \
        verify "$work/zip-$kind"
done

# What no build made: a file the maintainer's sums list but the unsigned
# sums do not, and one changed where no signature goes.
copy unvouched
cp "$signed/$first" "$work/unvouched/greet_9.9.9_amd64.deb"
resign "$work/unvouched"
refused "a file no build made" \
    "FAILED:    greet_9.9.9_amd64.deb is in SHA256SUMS but not in unsigned.SHA256SUMS" \
    verify "$work/unvouched"
copy changed-deb
printf 'x' >>"$work/changed-deb/$first"
resign "$work/changed-deb"
refused "a changed .deb, signed" "FAILED:    $first differs from unsigned.SHA256SUMS" \
    verify "$work/changed-deb"

# A changed byte anywhere fails the checks that cover it, naming the file.
for name in SHA256SUMS unsigned.SHA256SUMS SHA256SUMS.asc $(record files "$dist"); do
    copy tampered
    # The byte in the middle, so that armour and headers stay parseable,
    # made another letter.
    size=$(stat -c %s "$work/tampered/$name")
    byte=$(head -c $((size / 2 + 1)) "$work/tampered/$name" | tail -c 1 | tr -d '\0')
    [[ $byte == x ]] && byte=y || byte=x
    printf '%s' "$byte" |
        dd of="$work/tampered/$name" bs=1 seek=$((size / 2)) conv=notrunc 2>/dev/null
    pattern=$name
    [[ $name == SHA256SUMS* ]] && pattern=SHA256SUMS
    refused "a changed byte in $name" "FAILED: .*$pattern" verify "$work/tampered"
done
# A name in the signed lists that is shell or sed text is refused and runs
# nothing.
copy crafted
crafted='x;s/.*/touch pwned/e;#.rpm'
printf '%064d  %s\n' 0 "$crafted" >>"$work/crafted/unsigned.SHA256SUMS"
resign "$work/crafted"
refused "a crafted name in unsigned.SHA256SUMS" "FAILED: .*'$crafted' is no file name" \
    verify "$work/crafted"
check "a crafted name ran nothing" test ! -e "$work/crafted/pwned"
# A crafted build record in a signed release, as if the build made it: the
# record says how each file is signed, so it is refused, naming it, before
# any signed file is judged by it; nothing in it runs.
for forgery in path shell twice; do
    copy "record-$forgery"
    dir=$work/record-$forgery
    case $forgery in
    path) paragraph="File: ../escape.rpm|Kind: rpm|Architecture: amd64|Signing: rpm"
        pattern="'../escape.rpm' is no plain name" ;;
    shell) paragraph="File: x.rpm|Kind: \$(touch $dir/pwned)|Architecture: amd64|Signing: rpm"
        pattern="x.rpm: Kind: .* is no field of a record" ;;
    twice) paragraph="File: $first|Kind: deb|Architecture: amd64|Signing: none"
        pattern="$first has two records" ;;
    esac
    printf '\n%s\n' "${paragraph//|/$'\n'}" >>"$dir/$record_name"
    sum=$(sha256sum <"$dir/$record_name")
    sed -i "s/^[0-9a-f]*\(  $record_name\)$/${sum%% *}\1/" "$dir/unsigned.SHA256SUMS"
    resign "$dir"
    refused "a crafted build record: $forgery" \
        "FAILED:    no build record here, to check .*$pattern" verify "$dir"
    check "a crafted build record ran nothing" test ! -e "$dir/pwned"
done
# Signed build records that deb822's readers would not read alike, each as
# if the maintainer's build had made it: no header paragraph; a field given
# twice, of which a reader silently takes the last; a VT, FF or U+2028 in a
# line, which str.splitlines() makes two (a second Signing); an ESC
# sequence in a package's version. Each is refused, naming the record and
# why, with no traceback and nothing printed raw: by verify-release, by
# buildinfo.py --compare, and by a rebuild, which compares with it.
while IFS='|' read -r flaw edit pattern; do
    copy "malformed-$flaw"
    dir=$work/malformed-$flaw
    sed -i "$edit" "$dir/$record_name"
    sum=$(sha256sum <"$dir/$record_name")
    sed -i "s/^[0-9a-f]*\(  $record_name\)$/${sum%% *}\1/" "$dir/unsigned.SHA256SUMS"
    resign "$dir"
    exits "a signed build record: $flaw" 1 "FAILED: .*$record_name.*$pattern" verify "$dir"
    exits "buildinfo.py --compare: a build record: $flaw" 1 "$record_name.*$pattern" \
        greet_python buildinfo --compare "$dir/$record_name"
done <<'EOF'
no-header|1,/^$/d|has no header paragraph
twice|s/^Source-Date-Epoch: .*/&\nSource-Date-Epoch: 0/|gives Source-Date-Epoch twice
vt|s/^Signing: rpm$/&\x0bSigning: none/|line [0-9]*: holds U+000B
ff|s/^Signing: rpm$/&\x0cSigning: none/|line [0-9]*: holds U+000C
u2028|s/^Signing: rpm$/&\xe2\x80\xa8Signing: none/|line [0-9]*: holds U+2028
esc|s/^ cmake (= \([^)]*\))/ cmake (= \1\x1b]0;pwned\x07)/|line [0-9]*: holds U+001B
EOF
exits "rebuild: a build record with an ESC sequence" 1 "holds U+001B" \
    "$tools/rebuild.sh" "$work/malformed-esc" --unverified
# A rebuild's verdict: the release's record, as downloaded, against the
# one the rebuild made, alike but for the packages it names (those it
# could not have at the record's versions). Any other difference is
# refused, naming it; the download's record is read as hostile. Each
# case edits the release's record and names the packages.
while IFS='|' read -r what edit packages status pattern; do
    sed "$edit" "$dist/$record_name" >"$work/unlike.buildinfo"
    # shellcheck disable=SC2086 # the packages, a word each
    exits "release_record.py unlike: $what" "$status" "$pattern" \
        greet_python record unlike \
        "$work/unlike.buildinfo" "$dist/$record_name" $packages
done <<'EOF'
a named package's version|s/^ cmake (= [^)]*)/ cmake (= 9.9)/|cmake cmake-data|0|^cmake 9.9 [^ ]*$
a package's version, not named|s/^ cmake (= [^)]*)/ cmake (= 9.9)/|cmake-data|1|differ in cmake: 9.9 and
a named package the rebuild has and the record not|/^ cmake (= /d|cmake|0|^cmake - [^ ]*$
a named package the record has and the rebuild not|s/^Installed-Build-Depends:$/&\n aaa-extra (= 1.0),/|aaa-extra|0|^aaa-extra 1.0 -$
the point release with base-files|s/^\(Build-Release: .*, \)[0-9.]*$/\112.99/;s/^ base-files (= [^)]*)/ base-files (= 99)/|base-files|0|^base-files 99 
the point release without base-files|s/^\(Build-Release: .*, \)[0-9.]*$/\112.99/|cmake|1|differ in Build-Release
another codename with base-files|s/(bookworm)/(trixie)/|base-files|1|differ in Build-Release
no Build-Release with base-files|/^Build-Release: /d|base-files|1|names no Debian codename
the time|s/^Source-Date-Epoch: .*/Source-Date-Epoch: 1/|cmake|1|differ in Source-Date-Epoch
a file's sum|s/^\( [0-9a-f]\{63\}\)[0-9a-f]/\1x/|cmake|1|differ in Checksums-Sha256
a file's record|0,/^Signing: rpm$/s//Signing: none/|cmake|1|differ in their files' records: [^ ]*\.rpm: Signing: none and rpm$
a file the record has and the rebuild not|$s/$/\n\nFile: zzz.tar\nKind: tarball\nArchitecture: all\nSigning: none/|cmake|1|files' records: record [0-9]* is of zzz.tar and of -$
a file's value of 32 KiB, cut short|0,/^Signing: rpm$/s//Signing: rx/;/^Signing: rx/{:a;/x\{30000\}/!{s/x*$/&&/;ta}}|cmake|1|: Signing: rx\{99\}\.\.\. and rpm$
an ESC sequence in a version|s/^ cmake (= \([^)]*\))/ cmake (= \1\x1b]0;pwned\x07)/|cmake|1|holds U+001B
a version that is shell text|s/^ cmake (= [^)]*)/ cmake (= 1$(id))/|cmake|1|is no 'name\[:arch\] (= version)'
EOF
refused "gpg: SHA256SUMS signed by a stranger" "BAD\|No public key\|no valid" bash -c '
    GNUPGHOME=$1 gpg --batch --yes --local-user "$2" --armor --detach-sign \
        --output "$3/stranger.asc" "$3/SHA256SUMS" &&
    GNUPGHOME=$4 gpg --batch --verify "$3/stranger.asc" "$3/SHA256SUMS"' - \
    "$work/gpg-stranger" "${fpr[stranger]}" "$work/by-stranger" "$user"
refused "sqop: SHA256SUMS against another key" "" bash -c \
    'sqop verify "$1/SHA256SUMS.asc" "$2" <"$1/SHA256SUMS"' - "$signed" \
    <(export_key stranger)

# A rebuild unpacks and runs nothing that is not signed by a pinned key:
# here a source archive whose release.sh would write to the sentinel.
cp -a "$dist" "$work/rebuild-unsigned"
mkdir -p "$work/evil/greet/tools"
printf '#!/bin/sh\ntouch %s/pwned\n' "$work/sentinel" >"$work/evil/greet/tools/release.sh"
chmod +x "$work/evil/greet/tools/release.sh"
tar -czf "$work/rebuild-unsigned/$source" -C "$work/evil" greet
(cd "$work/rebuild-unsigned" && sha256sum -- * 2>/dev/null | grep -v ' SHA256SUMS$' >SHA256SUMS)
refused "rebuild: an unsigned release" "rebuild: .* is not a release signed by a key you trust" \
    "$tools/rebuild.sh" "$work/rebuild-unsigned" --keyring "$work/release-keys.asc"
refused "rebuild: a wrong option" "usage:" "$tools/rebuild.sh" "$dist" --keyring

# Keys that come with the download vouch for nothing: a keys file in the
# folder, by its path or through a link to it, and builders' keys there,
# are wrong use, refused before anything is read; a rebuild refuses them
# too.
copy keys-inside
cp "$work/release-keys.asc" "$work/builders.asc" "$work/keys-inside/"
ln -s keys-inside/release-keys.asc "$work/keys-link.asc"
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086 # each case is words
    timeout 300 "$tools/verify-release.sh" "$work/keys-inside" ${args//@/$work} >"$work/out" 2>&1
    status=$?
    if ((status == 2)) && grep -q 'a key that comes with the download vouches for nothing' "$work/out"; then
        pass "keys in the download: $what"
    else
        fail "keys in the download: $what: exit status $status: $(head -n 2 "$work/out")"
    fi
done <<'EOF'
its keys file|--keyring @/keys-inside/release-keys.asc
a link to its keys file|--keyring @/keys-link.asc
its builders' keys|--keyring @/release-keys.asc --builders @/keys-inside/builders.asc --attestations @/attestations
EOF
refused "rebuild: keys in the download" "vouches for nothing" \
    "$tools/rebuild.sh" "$work/keys-inside" --keyring "$work/keys-inside/release-keys.asc"

# Keys files the user names, as gpg and others write them or not: binary
# (gpg --export), with armour headers, with CRLF line ends, behind 20,000
# BEGIN lines, taken; a FIFO, a device, a folder, a file over the cap,
# 20,000 BEGIN lines alone, a file cut short in its block, armour that is
# no base64 and a secret key are
# wrong use, refused by name, at once, leaving no scratch behind.
keys=$work/keys-files
mkdir "$keys"
mkfifo "$keys/fifo"
export_binary() { GNUPGHOME=$work/gpg-$1 gpg --batch --export "${fpr[$1]}"; }
export_binary maintainer >"$keys/binary"
for who in builder1 builder2 builder3 multi maintainer; do export_binary "$who"; done \
    >"$keys/builders-binary"
export_key maintainer | sed '1a Comment: greet'"'"'s maintainer\nVersion: GnuPG v2' >"$keys/headers"
export_key maintainer | sed 's/$/\r/' >"$keys/crlf"
{
    for _ in $(seq 20000); do echo "-----BEGIN PGP PUBLIC KEY BLOCK-----"; done
    export_key maintainer
} >"$keys/begins-then-key"
for _ in $(seq 20000); do echo "-----BEGIN PGP PUBLIC KEY BLOCK-----"; done >"$keys/begins"
{ export_key maintainer && head -c $((4 << 20)) /dev/zero | tr '\0' '\n'; } >"$keys/large"
export_key maintainer | sed '3s/^./*/' >"$keys/not-base64"
export_key maintainer | head -n 5 >"$keys/cut-short"
GNUPGHOME=$work/gpg-maintainer gpg --batch --pinentry-mode loopback --passphrase '' \
    --export-secret-keys "${fpr[maintainer]}" >"$keys/secret"
while IFS='|' read -r option file pattern; do
    path=$keys/$file
    [[ $file == /* ]] && path=$file
    args=(--keyring "$path")
    [[ $option == --builders ]] &&
        args=(--keyring "$work/release-keys.asc" --builders "$path" --attestations "$out")
    timeout 300 "$tools/verify-release.sh" "$signed" "${args[@]}" >"$work/out" 2>&1
    status=$?
    what="keys files: $option $file"
    if [[ -z $pattern ]] && ((status == 0)); then
        pass "$what: taken"
    elif [[ -n $pattern ]] && ((status == 2)) &&
        grep -q -- "^verify-release: $option ${path//./\\.}:\? $pattern" "$work/out"; then
        pass "$what: refused"
    else
        fail "$what: exit status $status: $(head -n 2 "$work/out")"
    fi
    snapshot | cmp -s - "$work/sentinel.before" || fail "$what: scratch left behind"
done <<'EOF'
--keyring|binary|
--builders|builders-binary|
--keyring|headers|
--keyring|crlf|
--keyring|begins-then-key|
--keyring|fifo|not a regular file
--builders|fifo|not a regular file
--keyring|/dev/zero|not a regular file
--keyring|/tmp|not a regular file
--keyring|large|larger than 4 MiB
--builders|large|larger than 4 MiB
--keyring|begins|its key block 1 has no END line
--keyring|cut-short|its key block 1 has no END line
--keyring|not-base64|its key block 1 is no base64
--keyring|secret|a packet of type 5
EOF

# SHA256SUMS.asc beside and instead of the maintainer's signature: a
# stranger's before it counts for nothing either way; more signatures than
# a release has, a file larger than one, SHA256SUMS clearsigned, signed
# inline or compressed are refused, each before sqv is asked.
detached() { # WHO FILE GPG OPTION...: WHO's signature of FILE, on standard output
    GNUPGHOME=$work/gpg-$1 gpg --batch --local-user "${fpr[$1]}" "${@:3}" \
        --output - "$2"
}
while IFS='|' read -r form pattern; do
    copy "form-$form"
    dir=$work/form-$form
    case $form in
    stranger-first) { detached stranger "$dir/SHA256SUMS" -a --detach-sign && cat "$dir/SHA256SUMS.asc"; } >"$dir/new" ;;
    seventeen) for _ in $(seq 17); do detached maintainer "$dir/SHA256SUMS" -a --detach-sign; done >"$dir/new" ;;
    large) { cat "$dir/SHA256SUMS.asc" && head -c 20000 /dev/zero | tr '\0' '\n'; } >"$dir/new" ;;
    clearsigned) detached maintainer "$dir/SHA256SUMS" --clearsign >"$dir/new" ;;
    inline) detached maintainer "$dir/SHA256SUMS" --sign --compress-algo none >"$dir/new" ;;
    compressed) detached maintainer "$dir/SHA256SUMS" --sign >"$dir/new" ;;
    esac
    mv "$dir/new" "$dir/SHA256SUMS.asc"
    if [[ -z $pattern ]]; then
        check "SHA256SUMS.asc: $form" verify "$dir"
    else
        refused "SHA256SUMS.asc: $form" "FAILED:    SHA256SUMS.asc: $pattern" verify "$dir"
    fi
done <<'EOF'
stranger-first|
seventeen|no good signature: more than 16 signatures
large|larger than 16 KiB
clearsigned|no good signature: not armoured OpenPGP signatures
inline|no good signature: a packet of type 4, not a signature
compressed|no good signature: a packet of no stated length
EOF

# The lesser ones: a SHA256SUMS line with a form feed, one line to
# sha256sum and two to a reader that splits at any line break, is read as
# sha256sum reads it, and so refused for its name; an .rpm left unsigned,
# which its record says rpm signs, fails; a TMPDIR, or a release's folder,
# whose name holds a line end changes nothing.
copy formfeed
printf '%s  %s\f%s  notes.txt\n' "$(sha256sum <"$signed/$first" | cut -d' ' -f1)" \
    "$first" "$(sha256sum <"$signed/$first" | cut -d' ' -f1)" >>"$work/formfeed/SHA256SUMS"
sign_sums "$work/formfeed" maintainer
refused "a form feed in a line of SHA256SUMS" "FAILED:    SHA256SUMS, line .* is no file name" \
    verify "$work/formfeed"
for rpm in "${rpms[@]}"; do
    copy unsigned-rpm
    cp "$dist/$rpm" "$work/unsigned-rpm/$rpm"
    resign "$work/unsigned-rpm"
    refused "an unsigned .rpm that its record says rpm signs" \
        "FAILED:    $rpm: rpm -K with the maintainer's key" verify "$work/unsigned-rpm"
done
mkdir "$work/line"$'\n'"end"
check "verify-release: a TMPDIR whose name holds a line end" env \
    TMPDIR="$work/line"$'\n'"end" timeout 300 "$tools/verify-release.sh" "$signed" \
    --keyring "$work/release-keys.asc"
cp -a "$dist" "$work/to sign"$'\n'"named"
check "sign: a release whose folder's name holds a line end" as maintainer env \
    GREET_AUTHENTICODE_CERT="$work/authenticode.crt" GREET_AUTHENTICODE_KEY="$work/authenticode.key" \
    "$tools/sign.sh" "$work/to sign"$'\n'"named"
check "sign: that release holds" verify "$work/to sign"$'\n'"named" --complete

# Folders that someone else wrote, given to sign.sh and attest.sh: a file
# SHA256SUMS does not list, links to the sentinel (a package, the
# signature to be), a FIFO. Each is refused as a whole, nothing is signed
# or written through, nothing hangs.
for kind in unlisted link signature-link fifo; do
    rm -rf "$work/hostile"
    cp -a "$dist" "$work/hostile"
    dir=$work/hostile
    case $kind in
    unlisted) echo notes >"$dir/notes.txt"
        pattern="notes.txt is not in SHA256SUMS" ;;
    link) rm "$dir/${rpms[0]}"
        ln -s "$work/sentinel/file" "$dir/${rpms[0]}"
        pattern="${rpms[0]}: not a regular file" ;;
    signature-link) ln -s "$work/sentinel/file" "$dir/SHA256SUMS.asc"
        pattern="SHA256SUMS.asc: not a regular file" ;;
    fifo) rm "$dir/$record_name"
        mkfifo "$dir/$record_name"
        pattern="$record_name: not a regular file" ;;
    esac
    refused "sign: a folder holding a $kind" "$pattern" as maintainer "$tools/sign.sh" "$dir"
    refused "attest: a folder holding a $kind" "$pattern" \
        as builder1 "$tools/attest.sh" "$dir" hostile "$work/attest-out"
done
# OUT as someone else left it: NAME a link to the sentinel folder, or a
# folder whose signature is a link to the sentinel's file. The new
# attestation takes NAME's place whole, and nothing is written through.
mkdir -p "$work/attest-out/inside"
ln -s "$work/sentinel" "$work/attest-out/linked"
ln -s "$work/sentinel/file" "$work/attest-out/inside/unsigned.SHA256SUMS.asc"
for name in linked inside; do
    check "attest: OUT/$name as someone left it" \
        as builder1 "$tools/attest.sh" "$dist" "$name" "$work/attest-out"
    check "attest: OUT/$name is the attestation, in a folder of its own" bash -c \
        '[[ -d $1 && ! -L $1 && -f $1/unsigned.SHA256SUMS.asc && ! -L $1/unsigned.SHA256SUMS.asc ]]' \
        - "$work/attest-out/$name"
done
unchanged "attest: nothing written through OUT's links"

# A thousand hostile attestation folders, sorted before a real builder's:
# empty ones, a 1 MiB file hard-linked as sums and signature, and a
# signature of more packets than any release's. Each is judged, within
# bounds, and gone once judged: the real builder counts, and with root,
# also with a TMPDIR of 4 MiB.
many=$work/many
mkdir "$many"
head -c $((1 << 20)) /dev/zero >"$work/big"
for _ in $(seq 17); do
    detached builder2 "$signed/unsigned.SHA256SUMS" -a --detach-sign
done >"$work/packets.asc"
for i in $(seq -w 1 1000); do
    mkdir "$many/a$i"
    case $((10#$i % 3)) in
    1) ln "$work/big" "$many/a$i/unsigned.SHA256SUMS"
        ln "$work/big" "$many/a$i/unsigned.SHA256SUMS.asc" ;;
    2) ln "$signed/unsigned.SHA256SUMS" "$many/a$i/unsigned.SHA256SUMS"
        ln "$work/packets.asc" "$many/a$i/unsigned.SHA256SUMS.asc" ;;
    esac
done
cp -a "$out/builder1" "$many/builder1"
started=$SECONDS
builders "$many" >"$work/verdict" 2>&1
status=$?
echo "note: 1001 attestation folders judged in $((SECONDS - started)) s"
if ((status == 0)) && grep -q "^ok:        builder builder1 (${fpr[builder1]})" "$work/verdict"; then
    pass "a thousand hostile attestations: the real builder counts"
else
    fail "a thousand hostile attestations: exit status $status:"
    grep -v '^not counted: builder a[0-9]' "$work/verdict" >&2
fi
for what in "larger than 64 KiB" "more than 16 signatures" "No such file"; do
    if grep -q "^not counted: builder a[0-9]*: .*$what" "$work/verdict"; then
        pass "a thousand hostile attestations: $what"
    else
        fail "a thousand hostile attestations: none refused for '$what'"
    fi
done
mkdir "$work/small"
if ((EUID == 0)) && mount -t tmpfs -o size=4m tmpfs "$work/small" 2>/dev/null; then
    # shellcheck disable=SC2317 # run by check
    small() { TMPDIR=$work/small builders "$many"; }
    check "a thousand hostile attestations, a TMPDIR of 4 MiB: the real builder counts" small
    umount "$work/small"
else
    echo "skip: attestations with a small TMPDIR (needs root to mount a tmpfs)"
fi

# Builders' folders are judged by what their signatures can prove: one
# signed by a stranger, one naming no issuer, the maintainer's, are refused
# from their packets, before sqv; one naming a builder's key that is not
# the signer's reaches sqv and fails there; the real builder counts. sqv's
# runs are counted by a wrapper first on PATH.
mkdir "$work/sqv-bin"
printf '#!/bin/sh\necho run >>"$SQV_LOG"\nexec %s "$@"\n' "$(type -P sqv)" >"$work/sqv-bin/sqv"
chmod +x "$work/sqv-bin/sqv"
# sqv_runs COMMAND...: COMMAND, with the number of sqv's runs in $work/sqv.log.
sqv_runs() {
    rm -f "$work/sqv.log"
    touch "$work/sqv.log"
    PATH=$work/sqv-bin:$PATH SQV_LOG=$work/sqv.log "$@"
}
# reissued MODE FPR <SIG >SIG: a binary signature with its issuer
# subpackets taken out (strip) or naming FPR's key (claim).
cat >"$work/reissued.py" <<'EOF'
import sys

mode, fpr = sys.argv[1], bytes.fromhex(sys.argv[2])
data = sys.stdin.buffer.read()
head = data[0]
if head & 0x40:
    body = data[2:2 + data[1]] if data[1] < 192 else \
        data[3:3 + ((data[1] - 192) << 8) + data[2] + 192]
else:
    octets = (1, 2, 4)[head & 3]
    body = data[1 + octets:]


def area(raw):
    out, at = b"", 0
    while at < len(raw):
        length = raw[at]
        kind, value = raw[at + 1] & 0x7F, raw[at + 2:at + 1 + length]
        at += 1 + length
        if kind in (16, 33):
            if mode == "strip":
                continue
            value = fpr[-8:] if kind == 16 else b"\x04" + fpr
        out += bytes([len(value) + 1, raw[at - length]]) + value
    return len(out).to_bytes(2, "big") + out


hashed = int.from_bytes(body[4:6], "big")
unhashed = int.from_bytes(body[6 + hashed:8 + hashed], "big")
new = body[:4] + area(body[6:6 + hashed]) + \
    area(body[8 + hashed:8 + hashed + unhashed]) + body[8 + hashed + unhashed:]
length = len(new) - 192
header = bytes([0xC2, len(new)]) if length < 0 else \
    bytes([0xC2, (length >> 8) + 192, length & 0xFF])
sys.stdout.buffer.write(header + new)
EOF
reissued() { /usr/bin/python3 "$work/reissued.py" "$@"; }
issuers=$work/issuers
mkdir "$issuers"
cp -a "$out/builder1" "$issuers/builder1"
for who in stranger no-issuer forged maintainer; do
    mkdir "$issuers/$who"
    cp "$signed/unsigned.SHA256SUMS" "$issuers/$who/"
done
detached stranger "$signed/unsigned.SHA256SUMS" -a --detach-sign \
    >"$issuers/stranger/unsigned.SHA256SUMS.asc"
detached maintainer "$signed/unsigned.SHA256SUMS" -a --detach-sign \
    >"$issuers/maintainer/unsigned.SHA256SUMS.asc"
detached builder2 "$signed/unsigned.SHA256SUMS" --detach-sign | reissued strip "${fpr[builder2]}" \
    >"$issuers/no-issuer/unsigned.SHA256SUMS.asc"
detached stranger "$signed/unsigned.SHA256SUMS" --detach-sign | reissued claim "${fpr[builder2]}" \
    >"$issuers/forged/unsigned.SHA256SUMS.asc"
sqv_runs builders "$issuers" >"$work/verdict" 2>&1
status=$?
while IFS='|' read -r who line; do
    if grep -q -- "^$line" "$work/verdict"; then pass "crafted builders: $who"; else
        fail "crafted builders: $who: no '$line' in:"
        cat "$work/verdict" >&2
    fi
done <<EOF
a stranger's, from its packets|not counted: builder stranger: no good signature: its issuer ${fpr[stranger]} is no key of builders.asc
one naming no issuer|not counted: builder no-issuer: no good signature: it names no issuer
the maintainer's, from its packets|not counted: builder maintainer: signed by ${fpr[maintainer]}, a maintainer's key
one naming a builder's key, by sqv|not counted: builder forged: no good signature by a key of builders.asc: sqv:
the real builder|ok:        builder builder1 (${fpr[builder1]}) got the same unsigned sums
EOF
# The maintainer's signature of SHA256SUMS, the forged one and the real one.
if ((status == 0)) && [[ $(wc -l <"$work/sqv.log") == 3 ]]; then
    pass "crafted builders: sqv judges only those naming a builder's key"
else
    fail "crafted builders: exit status $status, sqv ran $(wc -l <"$work/sqv.log") times, not 3"
fi
# More folders signed by builders' keys than sqv judges (256): builder2's
# and a copy of it, which costs no sqv, then 298 whose sums are each
# another, sorted before builder1's, which is left unjudged.
bounded=$work/bounded
mkdir "$bounded"
cp -a "$out/builder1" "$bounded/builder1"
for i in $(seq -w 1 300); do
    mkdir "$bounded/a$i"
    ln "$out/builder2/unsigned.SHA256SUMS.asc" "$bounded/a$i/"
    if ((10#$i <= 2)); then
        ln "$out/builder2/unsigned.SHA256SUMS" "$bounded/a$i/"
    else
        { cat "$out/builder2/unsigned.SHA256SUMS" && printf '%064d  other%s\n' 0 "$i"; } \
            >"$bounded/a$i/unsigned.SHA256SUMS"
    fi
done
sqv_runs builders "$bounded" --min-signatures 2 >"$work/verdict" 2>&1
status=$?
while IFS='|' read -r what line; do
    says "more builders' folders than sqv judges: $what" "$line" "$work/verdict"
done <<EOF
the first counts|ok:        builder a001 (${fpr[builder2]}) got the same unsigned sums
its copy, by the same verdict|not counted: builder a002 (${fpr[builder2]}): that key is counted once
the 257th that differs is not judged|not counted: builder a258: not judged: sqv judged 256 folders signed by builders' keys already
nor is builder1's|not counted: builder builder1: not judged: sqv judged 256 folders signed by builders' keys already
how many are left|not counted: 44 folders left unjudged: at most 256 signed by builders' keys are judged
too few agree|FAILED:    1 distinct builders agree, at least 2 wanted
EOF
if ((status == 1)) && [[ $(wc -l <"$work/sqv.log") == 257 ]]; then
    pass "more builders' folders than sqv judges: 256 judged, and the maintainer's"
else
    fail "more builders' folders than sqv judges: exit status $status, sqv ran $(wc -l <"$work/sqv.log") times"
fi

# An archive bomb: a signed release whose source archive, some hundred
# bytes, holds a sparse 8 GiB file. A rebuild refuses it from its listing,
# at once, before anything is unpacked, and so does a packager's build.
mkdir -p "$work/bomb/${source%.tar.gz}"
truncate -s 8G "$work/bomb/${source%.tar.gz}/big"
copy bomb-release
tar --sparse -czf "$work/bomb-release/$source" -C "$work/bomb" "${source%.tar.gz}"
sum=$(sha256sum <"$work/bomb-release/$source")
sed -i "s/^[0-9a-f]*\(  $source\)$/${sum%% *}\1/" "$work/bomb-release/unsigned.SHA256SUMS"
resign "$work/bomb-release"
refused "rebuild: an archive bomb" "$source: unpacks to more than 128 MiB" \
    "$tools/rebuild.sh" "$work/bomb-release" --keyring "$work/release-keys.asc"
if ((EUID == 0)) && command -v mmdebstrap >/dev/null; then
    refused "debhelper-build: an archive bomb" "$source: unpacks to more than 128 MiB" \
        "$here/debhelper-build.sh" "$work/bomb-release/$source" bookworm
else
    echo "skip: debhelper-build on an archive bomb (needs root and mmdebstrap)"
fi
# Signed source archives with entries that would land outside the tree, or
# not as folders and files: refused from the listing, nothing unpacked.
while IFS='|' read -r kind pattern; do
    copy "tar-$kind"
    /usr/bin/python3 - "$kind" "$work/tar-$kind/$source" "${source%.tar.gz}" "$work/sentinel" <<'EOF'
import io
import sys
import tarfile

kind, out, top, sentinel = sys.argv[1:]
entries = {"dotdot": [(top + "/../../pwned", tarfile.REGTYPE, "")],
           "link": [(top + "/out", tarfile.SYMTYPE, sentinel),
                    (top + "/out/pwned", tarfile.REGTYPE, "")],
           "in-a-file": [(top + "/tools", tarfile.REGTYPE, ""),
                         (top + "/tools/release.sh", tarfile.REGTYPE, "")]}
with tarfile.open(out, "w:gz") as archive:
    for name, type_, target in entries[kind]:
        entry = tarfile.TarInfo(name)
        entry.type, entry.linkname = type_, target
        archive.addfile(entry, io.BytesIO() if type_ == tarfile.REGTYPE else None)
EOF
    sum=$(sha256sum <"$work/tar-$kind/$source")
    sed -i "s/^[0-9a-f]*\(  $source\)$/${sum%% *}\1/" "$work/tar-$kind/unsigned.SHA256SUMS"
    resign "$work/tar-$kind"
    refused "rebuild: a source archive with an entry $kind" "$source: the entry .* $pattern" \
        "$tools/rebuild.sh" "$work/tar-$kind" --keyring "$work/release-keys.asc"
done <<'EOF'
dotdot|is not a plain path
link|is no folder or regular file
in-a-file|is in a regular file, not a folder
EOF

# A folder that changes while a rebuild reads it: once a file has been
# closed once or twice, someone renames a crafted source archive over the
# real one, or crafted sums with it, whose release.sh would write to the
# sentinel. The rebuild is the good one or a refusal; the crafted code
# never runs. The release here is a small one, signed by the maintainer,
# whose release.sh makes its files again, byte for byte.
top=${source%.tar.gz}
mkdir -p "$work/small-src/$top/tools" "$work/crafted-src/$top/tools" "$work/small-release"
cat >"$work/small-src/$top/tools/release.sh" <<'EOF'
#!/bin/sh
# Makes this release again: its build record and its source archive.
set -e
cd "$(dirname "$0")/.."
top=${PWD##*/}
mkdir dist
cp tools/record "dist/$top.buildinfo"
tar -C .. --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner \
    --mode=u=rwX,go=rX --exclude="$top/dist" -c "$top" | gzip -n >"dist/$top.tar.gz"
EOF
printf '%s\n' "Source-Archive: $source" "Source-Date-Epoch: 0" "" "File: $source" \
    "Kind: source" "Architecture: source" "Signing: none" "" "File: $record_name" \
    "Kind: record" "Architecture: all" "Signing: none" >"$work/small-src/$top/tools/record"
printf '#!/bin/sh\ntouch %s/pwned\n' "$work/sentinel" >"$work/crafted-src/$top/tools/release.sh"
chmod +x "$work/small-src/$top/tools/release.sh" "$work/crafted-src/$top/tools/release.sh"
(cd "$work/small-src/$top" && tools/release.sh && mv dist/* "$work/small-release/")
(cd "$work/small-release" && sha256sum -- * >SHA256SUMS)
check "a small release is signed" as maintainer "$tools/sign.sh" "$work/small-release"
mkdir "$work/swapped"
tar -czf "$work/swapped/$source" -C "$work/crafted-src" "$top"
sum=$(sha256sum <"$work/swapped/$source")
sed "s/^[0-9a-f]*\(  $source\)$/${sum%% *}\1/" "$work/small-release/unsigned.SHA256SUMS" \
    >"$work/swapped/unsigned.SHA256SUMS"
check "a small release rebuilds" "$tools/rebuild.sh" "$work/small-release" \
    --keyring "$work/release-keys.asc"
while read -r name closes swapped; do
    rm -rf "$work/changing" "$work/swaps" "$work/ready"
    cp -a "$work/small-release" "$work/changing"
    mkdir "$work/swaps"
    for file in $swapped; do cp "$work/swapped/$file" "$work/swaps/"; done
    /usr/bin/python3 "$here/swap-on-close.py" "$work/changing" "$name" "$closes" \
        "$work/swaps" "$work/ready" &
    watcher=$!
    for _ in $(seq 300); do [[ -e $work/ready ]] && break; sleep 0.1; done
    limited "$tools/rebuild.sh" "$work/changing" --keyring "$work/release-keys.asc" \
        >"$work/out" 2>&1
    status=$?
    kill "$watcher" 2>/dev/null
    wait "$watcher" && when="swapped in" || when="not closed so often"
    what="a folder that changes: ${swapped// / and } after $name's close $closes ($when)"
    if [[ -e $work/sentinel/pwned ]]; then
        fail "$what: the crafted release.sh ran"
        rm "$work/sentinel/pwned"
    elif ((status == 0)) && grep -q "^identical: $source" "$work/out"; then
        pass "$what: the good rebuild"
    elif ((status == 1)) && grep -q '^rebuild: ' "$work/out"; then
        pass "$what: refused"
    else
        fail "$what: exit status $status: $(tail -n 5 "$work/out")"
    fi
done <<EOF
$source 1 $source
$source 2 $source
unsigned.SHA256SUMS 1 unsigned.SHA256SUMS $source
$record_name 1 $source
EOF

# A full disk while signing: the release is exactly as it was.
mkdir "$work/full"
if ((EUID == 0)) && mount -t tmpfs -o size=$(($(du -sk "$dist" | cut -f1) * 3 / 2))k \
    tmpfs "$work/full" 2>/dev/null; then
    cp -a "$dist" "$work/full/dist"
    refused "sign: a full disk" \
        "^sign: no space left on device for the copy to sign, $work/full/dist.signing" \
        as maintainer env \
        GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
        GREET_AUTHENTICODE_KEY="$work/authenticode.key" "$tools/sign.sh" "$work/full/dist"
    check "a full disk: the release as it was" diff -r "$dist" "$work/full/dist"
    check "a full disk: nothing beside it" test "$(ls "$work/full")" == dist
    umount "$work/full"
else
    echo "skip: a full disk while signing (needs root to mount a tmpfs)"
fi
check "the tools leave no scratch behind" test -z "$(ls -A "$work/tmp")"
exit $failed
