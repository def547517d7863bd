# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# attest.sh and builder counting in verify-release: builders who agree,
# differ, sign twice or with two subkeys; attest.sh stopped or raced at
# the swap, and given hostile folders; a thousand hostile attestations;
# signatures judged from their packets; more folders than sqv judges.
# Sourced by tests/release-trust.sh after harness.sh.

# At the swap, OUT/NAME (an earlier attestation or a free name) is never
# missing and never taken by what is made there.
# attested DIR: is DIR builder1's attestation, or the earlier one?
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
    made_at_swap "$make" || problems+=("OUT/b1 was free: $(cat "$work/watch")")
    [[ -z $(find "$work/attest-swap" -mindepth 1 -maxdepth 1 ! -name b1) ]] ||
        problems+=("left in OUT: $(find "$work/attest-swap" -mindepth 1 -maxdepth 1 -printf "%f ")")
    verdict "attest: $what" "exit status $status, OUT/b1 $state"
done <<'EOF'
SIGTERM at the swap, an attestation there before|yes|TERM|-
SIGINT at the swap, a new name|no|INT|-
a folder made at an attestation's name at the swap|yes|-|folder
a file made at a new name at the swap|no|-|file
EOF
# A key missing from the builders' keys file writes nothing.
rm -rf "$work/attest-swap"
refused "attest: a key not among GREET_BUILDER_KEYS" \
    "attest: verify-release would not count this signature" \
    as stranger env GREET_BUILDER_KEYS="$work/builders.asc" "$tools/attest.sh" \
    "$dist" stranger "$work/attest-swap"
check "attest: nothing written for a key not among GREET_BUILDER_KEYS" \
    test -z "$(ls -A "$work/attest-swap")"

for who in builder1 builder2 builder3; do
    check "$who attests" as "$who" "$tools/attest.sh" "$dist" "$who" "$out"
done
refused "attest: a name that is a path" "plain folder name" \
    as builder1 "$tools/attest.sh" "$dist" ../escape "$out"
builders() { verify "$signed" --builders "$work/builders.asc" --attestations "$@"; }
check "three builders agree" builders "$out" --min-signatures 3
refused "four wanted, three agree" "3 distinct builders agree, at least 4" \
    builders "$out" --min-signatures 4
# A relative --attestations is resolved from the caller's folder.
check "--attestations, relative" bash -c 'cd "$1" && "$2" "$3" --keyring "$4" \
    --builders "$5" --attestations attestations' - "$work" "$tools/verify-release.sh" \
    "$signed" "$work/release-keys.asc" "$work/builders.asc"

# Then one whose rebuild differs, a bad signature, a stranger, one key
# signing twice, one key's two subkeys, and the maintainer (no builder):
# two agree.
cp -a "$out" "$work/mixed"
cp -a "$dist" "$work/other"
printf 'x' >>"$work/other/$first"
(cd "$work/other" && sha256sum -- * 2>/dev/null | grep -v ' SHA256SUMS$' >SHA256SUMS)
rm -r "$work/mixed/builder2"
as builder2 "$tools/attest.sh" "$work/other" builder2 "$work/mixed" >/dev/null
cp -a "$work/mixed/builder3" "$work/mixed/bad"
# Change the first digit of the first sum, whatever it was.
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
    "ok:        2 distinct builders agree, at least 2 wanted"; do
    says "mixed builders: ${line#*: }" "$line" "$work/verdict"
done
# One key's two subkeys count as one builder.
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
# Builders are counted on a partial download too, with no signed file.
mkdir "$work/partial-deb"
cp "$signed"/{SHA256SUMS,SHA256SUMS.asc,unsigned.SHA256SUMS,"$first"} "$work/partial-deb/"
refused "builders on a partial download" "FAILED:    2 distinct builders agree, at least 3" \
    verify "$work/partial-deb" --builders "$work/builders.asc" \
    --attestations "$work/mixed" --min-signatures 3
{ export_key multi && export_key builder2; } >"$work/multi-builder2.asc"
refused "one key's two subkeys are one builder" "1 distinct builders agree, at least 2" \
    verify "$signed" --builders "$work/multi-builder2.asc" \
    --attestations "$work/mixed" --min-signatures 2

# Hostile folders are refused whole, nothing written through. Then OUT as
# someone left it: NAME linked to the sentinel, or holding a signature
# linked to it. The new attestation replaces NAME whole.
for kind in "${hostile_kinds[@]}"; do
    hostile_folder "$kind"
    refused "attest: a folder holding a $kind" "$pattern" \
        as builder1 "$tools/attest.sh" "$work/hostile" hostile "$work/attest-out"
done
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

# A thousand hostile attestation folders sorted before a real builder's:
# empty, a 1 MiB file hard-linked as sums and signature, and a signature
# with too many packets. Each is judged within bounds; the real builder
# still counts, with root also under a 4 MiB TMPDIR.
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

# Signatures are judged from their packets before sqv: a stranger's, one
# naming no issuer and the maintainer's are refused there. One claiming a
# builder's key it was not made by reaches sqv and fails. A wrapper first
# on PATH counts sqv's runs.
mkdir "$work/sqv-bin"
printf '#!/bin/sh\necho run >>"$SQV_LOG"\nexec %s "$@"\n' "$(type -P sqv)" >"$work/sqv-bin/sqv"
chmod +x "$work/sqv-bin/sqv"
# sqv_runs COMMAND...: runs COMMAND, logging each sqv run to $work/sqv.log.
sqv_runs() {
    rm -f "$work/sqv.log"
    touch "$work/sqv.log"
    PATH=$work/sqv-bin:$PATH SQV_LOG=$work/sqv.log "$@"
}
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
detached builder2 "$signed/unsigned.SHA256SUMS" --detach-sign | craft reissue strip "${fpr[builder2]}" \
    >"$issuers/no-issuer/unsigned.SHA256SUMS.asc"
detached stranger "$signed/unsigned.SHA256SUMS" --detach-sign | craft reissue claim "${fpr[builder2]}" \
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
# sqv judges the maintainer's SHA256SUMS signature, the forged and the real one.
if ((status == 0)) && [[ $(wc -l <"$work/sqv.log") == 3 ]]; then
    pass "crafted builders: sqv judges only those naming a builder's key"
else
    fail "crafted builders: exit status $status, sqv ran $(wc -l <"$work/sqv.log") times, not 3"
fi
# More builder-signed folders than sqv judges (256): builder2's and a copy
# (no sqv cost), then 298 with other sums, sorted before builder1's,
# which is left unjudged.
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
