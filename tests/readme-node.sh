#!/bin/bash
# Runs greet.wasm as the README tells a user to under Node: in a download
# folder holding the WASI tarball, its lines that unpack it and go into
# its folder, then its js block saved there as greet.mjs, then its lines
# that run node, each as written, VERSION being the project's version.
# greet-cases.sh judges the run: the greeting, byte for byte, nothing on
# standard error, exit status 0.
#
#   GREETING=TEXT readme-node.sh README VERSION MODULE NODE CASES
set -euo pipefail

readme=$1 version=$2 module=$3 node=$4 cases=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "FAIL (readme-node): $*" >&2
    exit 1
}

# block TYPE REGEX: the README's first TYPE block with a line matching
# REGEX, VERSION replaced.
block() {
    awk -v type="$1" -v regex="$2" '
        /^```/ && !inside { inside = ($0 == "```" type); text = ""; next }
        /^```$/ && inside { inside = 0; if (found) { printf "%s", text; exit } }
        inside { text = text $0 "\n"; if ($0 ~ regex) found = 1 }
    ' "$readme" | sed "s/VERSION/$version/g"
}

stem=greet-$version-wasi-wasm32
unpack=$(block sh "^tar -xzf greet-VERSION-wasi-wasm32\\.tar\\.gz")
[[ -n $unpack ]] || fail "$readme: no sh block unpacks $stem.tar.gz"
block js 'node:wasi' >"$work/greet.mjs"
[[ -s $work/greet.mjs ]] || fail "$readme: no js block for node:wasi"
run=$(block sh '^node ')
[[ -n $run ]] || fail "$readme: no sh block runs node"

# The tarball as the release lays it out, alone in the download folder.
mkdir -p "$work/tree/$stem/bin" "$work/download"
cp "$module" "$work/tree/$stem/bin/greet.wasm"
tar -czf "$work/download/$stem.tar.gz" -C "$work/tree" "$stem"

{
    printf '%s\n' "$unpack"
    printf 'cat %q >greet.mjs\n' "$work/greet.mjs"
    printf '%s\n' "$run"
} >"$work/user.sh"

cd "$work/download"
PATH=$(dirname "$node"):$PATH bash "$cases" file bash -e "$work/user.sh"
