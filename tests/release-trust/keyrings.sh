# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# Which keys vouch: keys extended and retired as RELEASING.md says, the
# repository's keys file, signatures by other keys, keys that come with
# the download, keys files in many forms, and SHA256SUMS.asc in other
# forms. Sourced by tests/release-trust.sh after harness.sh.
attestations
# shellcheck disable=SC2317 # run by check and refused
keys() { greet_python keys "$@"; }

# An extended key's new export goes after the old one: gpg exports only
# the newest self-signature, and sqv needs one as old as each signature.
# Without the old block, earlier signatures fail.
extending_key
GNUPGHOME=$work/gpg-extending faketime "$(date -u -d '-9 days' '+%F %T')" \
    gpg --batch --yes --local-user "${fpr[extending]}" --armor --detach-sign \
    --output "$work/before-extension.asc" "$dist/SHA256SUMS"
check "an extended key added again: a signature from before the extension" \
    keys verify "$work/extended-keys.asc" "$work/before-extension.asc" "$dist/SHA256SUMS"
refused "an extended key's new export alone: a signature from before it" \
    "No binding signature" keys verify "$work/extended-only.asc" \
    "$work/before-extension.asc" "$dist/SHA256SUMS"
# Retired the same way (expiry moved to the past, new export added): the
# newer self-signature sets the expiry, whichever block comes first.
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

# The repository's keys file holds none of this test's keys, and none at
# all before the first key is pinned.
if grep -q -- '-----BEGIN PGP PUBLIC KEY BLOCK-----' "$tools/../packaging/release-keys.asc"; then
    refused "the repository's keys file, whose keys signed none of this" \
        "FAILED:    SHA256SUMS.asc: no good signature" "$tools/verify-release.sh" "$signed"
else
    refused "the repository's keys file, which holds no key yet" "holds no OpenPGP key" \
        "$tools/verify-release.sh" "$signed"
fi

# None of these is the maintainer's signature.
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
# The other verifiers the README names refuse a stranger's signature too.
refused "gpg: SHA256SUMS signed by a stranger" "BAD\|No public key\|no valid" bash -c '
    GNUPGHOME=$1 gpg --batch --yes --local-user "$2" --armor --detach-sign \
        --output "$3/stranger.asc" "$3/SHA256SUMS" &&
    GNUPGHOME=$4 gpg --batch --verify "$3/stranger.asc" "$3/SHA256SUMS"' - \
    "$work/gpg-stranger" "${fpr[stranger]}" "$work/by-stranger" "$user"
refused "sqop: SHA256SUMS against another key" "" bash -c \
    'sqop verify "$1/SHA256SUMS.asc" "$2" <"$1/SHA256SUMS"' - "$signed" \
    <(export_key stranger)

# Keys that come with the download vouch for nothing: a keys file in the
# folder, a link to it, or builders' keys there are refused before
# anything is read, by verify-release and rebuild alike.
copy keys-inside
cp "$work/release-keys.asc" "$work/builders.asc" "$work/keys-inside/"
ln -s keys-inside/release-keys.asc "$work/keys-link.asc"
while IFS='|' read -r what args; do
    # shellcheck disable=SC2086 # each case is words
    wrong_use "keys in the download: $what" 'a key that comes with the download vouches for nothing' \
        "$tools/verify-release.sh" "$work/keys-inside" ${args//@/$work}
done <<'EOF'
its keys file|--keyring @/keys-inside/release-keys.asc
a link to its keys file|--keyring @/keys-link.asc
its builders' keys|--keyring @/release-keys.asc --builders @/keys-inside/builders.asc --attestations @/attestations
EOF
refused "rebuild: keys in the download" "vouches for nothing" \
    "$tools/rebuild.sh" "$work/keys-inside" --keyring "$work/keys-inside/release-keys.asc"

# Keys files the user names: binary, with armour headers, with CRLF, or
# behind 20,000 BEGIN lines are taken. A FIFO, a device, a folder, an
# oversized file, BEGIN lines alone, a cut block, bad base64 and a secret
# key are refused by name at once, leaving no scratch.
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

# Other SHA256SUMS.asc forms: a stranger's signature before the real one
# changes nothing; too many signatures, an oversized file, clearsigned,
# inline or compressed are refused before sqv is asked.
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
