#!/bin/bash
# Follows the README top to bottom as a WASI tarball user, in one
# download folder and a home of its own: each sh block from "Getting it"
# to "Build and run", against a small release signed by a throwaway key
# that ~/greet pins at vVERSION. Blocks needing root, SOURCE or a missing
# download are skipped; without git, gpg, sqv or Debian's python3 the
# verify blocks are too, said so. Then the verify lines run again.
# greet-cases.sh judges the run: greeting, empty stderr, exit 0.
#
#   GREETING=TEXT readme-node.sh README VERSION MODULE NODE CASES
set -euo pipefail

readme=$1 version=$2 module=$3 node=$4 cases=$5
root=$(cd "$(dirname "$readme")" && pwd)
unverified=
for tool in git gpg gpgconf sqv /usr/bin/python3; do
    command -v "$tool" >/dev/null || unverified+=" $tool"
done
work=$(mktemp -d)
maintainer_home=$work/gpg-maintainer
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    for home in "$maintainer_home" "$work/home/.gnupg"; do
        [[ -d $home ]] && gpgconf --homedir "$home" --kill all
    done
    rm -rf "$work" "$maintainer_home"
}
trap cleanup EXIT
# A stopped release's SIGTERM too: the home may be outside TMPDIR.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

fail() {
    echo "FAIL (readme-node): $*" >&2
    exit 1
}

# The README's fenced blocks from "Getting it" to "Build and run" (which
# is for the source), each as "TYPE:LINE:SECTION" plus text with VERSION
# replaced, in $work/blocks/NNN.
mkdir "$work/blocks"
awk -v out="$work/blocks" '
    /^## Getting it$/ { on = 1 }
    /^## Build and run$/ { exit }
    !on { next }
    /^## / { section = substr($0, 4) }
    /^```/ && !inside { inside = 1; n++; file = sprintf("%s/%03d", out, n)
        printf "%s:%d:%s\n", substr($0, 4), NR, section >file; next }
    /^```$/ && inside { inside = 0; close(file); next }
    inside { print >file }
' "$readme"
sed -i "s/VERSION/$version/g" "$work/blocks"/*
stem=greet-$version-wasi-wasm32

# A git that reads no configuration but the empty scratch home's.
export HOME=$work/home GIT_CONFIG_NOSYSTEM=1 PYTHONDONTWRITEBYTECODE=1
unset GNUPGHOME
mkdir "$HOME"
downloads=$HOME/Downloads/greet-$version
mkdir -p "$work/tree/$stem/bin" "$downloads"

# The release as the README says to download it: the WASI tarball laid
# out as a release is, and sums signed by the throwaway key that greet's
# source pins at the tag the user cloned.
cp "$module" "$work/tree/$stem/bin/greet.wasm"
tar -czf "$downloads/$stem.tar.gz" -C "$work/tree" "$stem"
if [[ -z $unverified ]]; then
    # gpg-agent's sockets are in the home, and a socket's path is 107 bytes
    # at most (S.gpg-agent.browser the longest): under a long TMPDIR, /tmp.
    if ((${#maintainer_home} + 20 > 107)); then
        maintainer_home=$(mktemp -d /tmp/gpg.XXXXXX)
    else
        mkdir -m 700 "$maintainer_home"
    fi
    maintainer() { GNUPGHOME=$maintainer_home gpg --batch --quiet "$@"; }
    maintainer --passphrase '' --quick-gen-key \
        'Maintainer <maintainer@example.org>' ed25519 sign 1d 2>/dev/null
    (cd "$downloads" && sha256sum -- "$stem.tar.gz" >unsigned.SHA256SUMS &&
        sha256sum -- "$stem.tar.gz" unsigned.SHA256SUMS >SHA256SUMS)
    maintainer --armor --detach-sign --output "$downloads/SHA256SUMS.asc" \
        "$downloads/SHA256SUMS"
    mkdir -p "$work/greet/packaging"
    cp -r "$root/tools" "$root/lib" "$root/cmake" "$work/greet"
    maintainer --armor --export >"$work/greet/packaging/release-keys.asc"
    ident=(-c user.name=maintainer -c user.email=maintainer@example.org)
    git -C "$work/greet" init -q
    git -C "$work/greet" add .
    git -C "$work/greet" "${ident[@]}" commit -qm "greet $version"
    git -C "$work/greet" "${ident[@]}" tag -m "greet $version" "v$version"
    git clone -q "$work/greet" "$HOME/greet"
fi

# The user's walk: each block as written, output to the log except the
# node run's, which greet-cases.sh judges; a failure shows the log's end.
log=$work/log
user=$work/user.sh
: >"$log"
printf 'cd %q\n' "$downloads" >"$user"
# logged TEXT: runs a block with its output going to the log.
logged() { printf '{\n%s\n} >>%q 2>&1\n' "$1" "$log" >>"$user"; }
ran=() left=() verify=()
for block in "$work/blocks"/*; do
    IFS=: read -r type line section <"$block"
    text=$(tail -n +2 "$block")
    if [[ $type == js && $text == *node:wasi* ]]; then
        printf '%s\n' "$text" >"$block.mjs"
        printf 'cat %q >greet.mjs\n' "$block.mjs" >>"$user"
        ran+=("$line")
        continue
    fi
    [[ $type == sh ]] || continue
    names=$(grep -oE "greet[-_]${version//./\\.}[A-Za-z0-9_.<>-]*\\.(tar\\.gz|deb|rpm|zip)" \
        <<<"$text" || true)
    missing=
    for name in $names; do
        [[ -f $downloads/$name ]] || missing+=" $name"
    done
    if [[ $text =~ (^|[^[:alnum:]])sudo[[:space:]] || -n $missing ||
        $text =~ (^|[^[:alnum:]_])SOURCE([^[:alnum:]_]|$) ||
        ($section == "Verify a download" && -n $unverified) ]]; then
        left+=("$line")
        continue
    fi
    ran+=("$line")
    [[ $text != *verify-release.sh* ]] || verify+=("$text")
    if [[ $text =~ (^|$'\n')node[[:space:]] ]]; then
        printf '%s\n' "$text" >>"$user"
    else
        logged "$text"
    fi
done
grep -q '^node ' "$user" || fail "$readme: no sh block runs node"
grep -q '^cat .* >greet\.mjs$' "$user" || fail "$readme: no js block for node:wasi"
if [[ -n $unverified ]]; then
    echo "readme-node: no$unverified here: the README's checks are left out"
else
    ((${#verify[@]})) || fail "$readme: no sh block runs verify-release.sh"
    # Later, from the download folder again.
    printf 'cd %q\n' "$downloads" >>"$user"
    for text in "${verify[@]}"; do logged "$text"; done
fi
echo "readme-node: the README's blocks at lines ${ran[*]} run," \
    "those at ${left[*]:-none} left out"

status=0
PATH=$(dirname "$node"):$PATH bash "$cases" file bash -e "$user" || status=$?
if ((status != 0 && status != 77)) && [[ -s $log ]]; then
    # The blocks' own words, git's chatter too, the failing one's last;
    # cat -vT escapes control characters.
    echo "readme-node: the end of the blocks' log:" >&2
    tail -n 20 "$log" | cat -vT >&2
fi
exit "$status"
