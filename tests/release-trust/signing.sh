# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# sign.sh: the signed copy checked as users check it and stripped back to
# the unsigned bytes; bad keys and certificates; stopped or raced at the
# swap; keys users refuse; a timestamp; a full disk. Sourced by
# tests/release-trust.sh after harness.sh, which signed $signed.

# Without a key nothing changes; an unpinned key, or a certificate with
# another's key, is refused and the release is left as it was.
cp -a "$dist" "$work/plain"
check "no key: nothing signed" env -u GREET_SIGNING_KEY "$tools/sign.sh" "$work/plain"
check "no key: the release as it was" diff -r "$dist" "$work/plain"
refused "sign: a key that is not pinned" "sign: the key ${fpr[stranger]} is not one of the release keys" \
    as stranger "$tools/sign.sh" "$work/plain"
refused "sign: a certificate and another's key" "sign: GREET_AUTHENTICODE_KEY is not the key" \
    as maintainer env GREET_AUTHENTICODE_CERT="$work/authenticode.crt" \
    GREET_AUTHENTICODE_KEY="$work/other.key" "$tools/sign.sh" "$work/plain"
check "refused signing: the release as it was" diff -r "$dist" "$work/plain"

if ((signed_status == 0)); then pass "signs"; else
    fail "signs: exit status $signed_status"
    tail -n 20 "$work/signing.out" >&2
fi
says "signing without a timestamp is warned of" \
    "sign: warning: no GREET_TIMESTAMP_URL: greet.exe's signature has no timestamp, and lapses when its certificate expires" \
    "$work/signing.out"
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
    # rpm 4.18's --delsign does not restore the bytes, so compare only
    # the header and payload digests that signing leaves alone.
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

# Stopped, or a name made, as the signed copy replaces DIST (sign.sh's
# first rename, or DIST's own) or once SHA256SUMS.asc is written: DIST
# is always whole, as it was or signed, never missing or taken. SIGINT
# goes to the process group like ^C. After a SIGKILL, the next run names
# what was left and signs nothing beside it.
# whole DIR: DIR is the release as it was, or a signed one that holds.
whole() {
    if diff -r "$dist" "$1" >/dev/null 2>&1; then echo "as it was"
    elif verify "$1" --complete >/dev/null 2>&1; then echo signed
    else echo "not whole: $(find "$1" -maxdepth 1 -printf "%f " 2>&1 | head -c 200)"; fi
}
to_sign=(env GNUPGHOME="$work/gpg-maintainer" GREET_SIGNING_KEY="${fpr[maintainer]}"
    GREET_RELEASE_KEYS="$work/release-keys.asc" "$tools/sign.sh")
# what | when | signal | what is made | DIST after (either: as it was or
# signed) | what is left beside it (none, maybe, named)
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
    made_at_swap "$make" || problems+=("DIST's name was free: $(cat "$work/watch")")
    case $leftover in
    none) ((${#left[@]} == 0)) || problems+=("left: ${left[*]}") ;;
    named) ((${#left[@]} == 1)) || problems+=("left: ${left[*]:-nothing}") ;;
    esac
    verdict "sign: $what" "exit status $status, the release $state"
    if ((${#left[@]})); then
        refused "sign: after $what, the next run names what is left" \
            "^sign: ${left[0]} is left from a run that was stopped" \
            "${to_sign[@]}" "$work/swapping"
        check "sign: after $what, the release as it was then" \
            test "$(whole "$work/swapping")" == "$state"
    fi
done <<'EOF'
SIGTERM at the swap|swap|TERM|-|either|none
SIGHUP at the swap|swap|HUP|-|either|none
SIGINT at the swap|swap|INT|-|either|none
SIGKILL at the swap|swap|KILL|-|either|maybe
SIGTERM once signed|signed|TERM|-|as it was|none
SIGKILL once signed|signed|KILL|-|as it was|named
a folder made at DIST's name at the swap|swap|-|folder|signed|none
a file made at DIST's name at the swap|swap|-|file|signed|none
EOF
rm -rf "$work/swapping" "$work"/swapping.signing.*

# Signatures users refuse though the maintainer's gpg takes them: the key
# exported before its expiry was extended, a SHA-1 signature, a key bound
# with SHA-1. sign.sh judges as verify-release does, refuses by reason,
# and leaves DIST as it was.
extending_key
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
    check "sign: $why: the release as it was, nothing beside it" \
        as_it_was "$work/refused-sign"
done <<'EOF'
extending|the pinned key exported before its expiry was extended
sha1-signing|a signature made with SHA-1
sha1-bound|a key bound with SHA-1
EOF
rm -rf "$work/refused-sign"
# Extended as RELEASING.md says (new export after the old), the key signs.
cp -a "$dist" "$work/extended"
check "sign: an extended key added again signs" as extending \
    env GREET_RELEASE_KEYS="$work/extended-keys.asc" "$tools/sign.sh" "$work/extended"

# A timestamp from an RFC 3161 authority on 127.0.0.1.
/usr/bin/python3 "$trust/tsa-responder.py" "$work/tsa" "$work/tsa.port" &
tsa_pid=$!
for _ in $(seq 300); do [[ -s $work/tsa.port ]] && break; sleep 0.1; done
tsa_url=http://127.0.0.1:$(cat "$work/tsa.port")
cp -a "$dist" "$work/stamped"
check "signs with a timestamp" as maintainer "${cert[@]}" GREET_TIMESTAMP_URL="$tsa_url" \
    "$tools/sign.sh" "$work/stamped"
kill "$tsa_pid"
wait "$tsa_pid" 2>/dev/null
# With its port now closed, the authority does not answer.
cp -a "$dist" "$work/unstamped"
refused "sign: a time-stamp authority that does not answer" \
    "the time-stamp authority at '$tsa_url' gave no timestamp" \
    as maintainer "${cert[@]}" GREET_TIMESTAMP_URL="$tsa_url" \
    "$tools/sign.sh" "$work/unstamped"
check "sign: no timestamp: the release as it was, nothing beside it" \
    as_it_was "$work/unstamped"
mkdir "$work/zip-stamped"
(cd "$work/zip-stamped" && cmake -E tar xf "$work/stamped/$zip_name")
check "the timestamp verifies" bash -c 'osslsigncode verify -CAfile "$1" \
    -TSA-CAfile "$2" -in "$3" | grep -q "Timestamp Server Signature verification: ok"' - \
    "$work/authenticode.crt" "$work/tsa/tsa-ca.crt" "$(find "$work/zip-stamped" -name "$exe_name")"
check "verify-release: the timestamped release holds" verify "$work/stamped"

# A release folder whose name holds a line end signs and holds.
cp -a "$dist" "$work/to sign"$'\n'"named"
check "sign: a release whose folder's name holds a line end" as maintainer \
    "${cert[@]}" "$tools/sign.sh" "$work/to sign"$'\n'"named"
check "sign: that release holds" verify "$work/to sign"$'\n'"named" --complete

# Hostile folders are refused whole: nothing signed or written through,
# nothing hangs.
for kind in "${hostile_kinds[@]}"; do
    hostile_folder "$kind"
    refused "sign: a folder holding a $kind" "$pattern" as maintainer "$tools/sign.sh" "$work/hostile"
done

# A full disk while signing leaves the release exactly as it was.
mkdir "$work/full"
if ((EUID == 0)) && mount -t tmpfs -o size=$(($(du -sk "$dist" | cut -f1) * 3 / 2))k \
    tmpfs "$work/full" 2>/dev/null; then
    cp -a "$dist" "$work/full/dist"
    refused "sign: a full disk" \
        "^sign: no space left on device for the copy to sign, $work/full/dist.signing" \
        as maintainer "${cert[@]}" "$tools/sign.sh" "$work/full/dist"
    check "a full disk: the release as it was" diff -r "$dist" "$work/full/dist"
    check "a full disk: nothing beside it" test "$(ls "$work/full")" == dist
    umount "$work/full"
else
    echo "skip: a full disk while signing (needs root to mount a tmpfs)"
fi
