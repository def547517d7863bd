# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# rebuild.sh runs nothing a pinned key has not signed: an unsigned
# release, an archive bomb, archives with entries outside the tree, and a
# folder that changes as it is read. Sourced by tests/release-trust.sh.

# A source archive whose release.sh would write to the sentinel.
cp -a "$dist" "$work/rebuild-unsigned"
mkdir -p "$work/evil/greet/tools"
printf '#!/bin/sh\ntouch %s/pwned\n' "$work/sentinel" >"$work/evil/greet/tools/release.sh"
chmod +x "$work/evil/greet/tools/release.sh"
tar -czf "$work/rebuild-unsigned/$source" -C "$work/evil" greet
(cd "$work/rebuild-unsigned" && sha256sum -- * 2>/dev/null | grep -v ' SHA256SUMS$' >SHA256SUMS)
refused "rebuild: an unsigned release" "rebuild: .* is not a release signed by a key you trust" \
    "$tools/rebuild.sh" "$work/rebuild-unsigned" --keyring "$work/release-keys.asc"
refused "rebuild: a wrong option" "usage:" "$tools/rebuild.sh" "$dist" --keyring

# An archive bomb: a tiny signed archive holding a sparse 8 GiB file.
# rebuild and a packager's build refuse it from its listing, unpacking nothing.
top=${source%.tar.gz}
mkdir -p "$work/bomb/$top"
truncate -s 8G "$work/bomb/$top/big"
copy bomb-release
tar --sparse -czf "$work/bomb-release/$source" -C "$work/bomb" "$top"
vouch "$work/bomb-release" "$source"
refused "rebuild: an archive bomb" "$source: unpacks to more than 128 MiB" \
    "$tools/rebuild.sh" "$work/bomb-release" --keyring "$work/release-keys.asc"
if ((EUID == 0)) && command -v mmdebstrap >/dev/null; then
    refused "debhelper-build: an archive bomb" "$source: unpacks to more than 128 MiB" \
        "$here/packages/debhelper-build.sh" "$work/bomb-release/$source" bookworm
else
    echo "skip: debhelper-build on an archive bomb (needs root and mmdebstrap)"
fi
# Entries that would land outside the tree, or are not folders and
# files, are refused from the listing.
while IFS='|' read -r kind pattern; do
    copy "tar-$kind"
    craft tar "$kind" "$work/tar-$kind/$source" "$top" "$work/sentinel"
    vouch "$work/tar-$kind" "$source"
    refused "rebuild: a source archive with an entry $kind" "$source: the entry .* $pattern" \
        "$tools/rebuild.sh" "$work/tar-$kind" --keyring "$work/release-keys.asc"
done <<'EOF'
dotdot|is not a plain path
link|is no folder or regular file
in-a-file|is in a regular file, not a folder
EOF

# A folder that changes during a rebuild: after a file's first or second
# close, a crafted archive (or crafted sums with it) is renamed over the
# real one. The rebuild must succeed or refuse; the crafted release.sh
# never runs. The small release here rebuilds byte for byte.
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
    /usr/bin/python3 "$trust/swap-on-close.py" "$work/changing" "$name" "$closes" \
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
