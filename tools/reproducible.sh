#!/bin/bash
# Makes the release (tools/release.sh) three times from the committed tree
# and checks that every file in dist/ comes out the same, byte for byte; it
# names each file that differs, and diffoscope, when installed, shows how.
#
#   tools/reproducible.sh [DIST]
#
# DIST, when given, gets the first release, the one the others are held to.
#
# The second release is made from a tree without git (git archive's) in
# another folder, time zone, locale and umask, as a throwaway user (when run
# as root), with the tree's directory entries shuffled by disorderfs. Then,
# under faketime, a year later, each of its builds is built again from clean
# and packaged again. That pass runs no tests: libfaketime opens a file in
# every process, which fools the closed-stdout case, and man's sandbox
# refuses it. reprotest would run the tests under faketime too, hence this.
# The third release is made by tools/rebuild.sh from the first one's source
# archive alone, as a user of the release would.
set -euo pipefail

for tool in disorderfs faketime; do
    command -v $tool >/dev/null ||
        { echo "reproducible: $tool is not installed" >&2; exit 2; }
done
keep=${1:-}
source_dir=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
commit=$(git -C "$source_dir" rev-parse HEAD)
work=$(mktemp -d)
first=$work/first
second=$work/second/in/another/folder
user=
as_user=()
# A Wine that a test left running, stopped by its prefix as whoever ran it.
# shellcheck disable=SC2317 # run by the trap
stop_wine() { # TREE [AS_USER...]
    local dir tree=$1
    shift
    for dir in "$tree"/build/*/wine; do
        [[ ! -d $dir/prefix ]] ||
            "$@" "$tree/tests/wine-env.sh" "$dir" wineserver -k 2>/dev/null || true
    done
}
status=0
trap '
    stop_wine "$first"
    stop_wine "$second" "${as_user[@]}"
    if mountpoint -q "$second"; then
        fusermount3 -u "$second" || umount -l "$second"
    fi
    [[ -z $user ]] || userdel "$user" || true
    rm -rf "$work"' EXIT

echo "reproducible: the first release, from a clone in $first"
git clone -q "$source_dir" "$first"
git -C "$first" checkout -q --detach "$commit"
(cd "$first" && umask 022 && TZ=UTC0 LC_ALL=C.UTF-8 tools/release.sh)

mkdir -p "$work/tree" "$second" "$work/later"
(umask 002 && git -C "$source_dir" archive "$commit" | tar -x -C "$work/tree")
multi_user=()
if ((EUID == 0)); then
    user=greet-repro-$$
    useradd --user-group --create-home --home-dir "$work/home" "$user"
    chmod 755 "$work"
    chown -R "$user:" "$work/tree" "$work/second" "$work/later"
    as_user=(setpriv --reuid="$user" --regid="$user" --init-groups
        env HOME="$work/home" USER="$user" LOGNAME="$user")
    multi_user=(--multi-user=yes)
else
    echo "reproducible: not root, so the second release is made as $USER too"
fi
disorderfs -q --shuffle-dirents=yes "${multi_user[@]}" "$work/tree" "$second"
# Another locale: French where it is installed, else any but C.
locale=$(locale -a | grep -ix -m1 'fr_FR\.utf-\?8' ||
    locale -a | grep -vix -m1 'c\|posix\|c\.utf-\?8') || locale=C.UTF-8
in_second() { # COMMAND...: run in the second tree, in its settings
    (cd "$second" && umask 002 &&
        TZ='<+14>-14' LC_ALL=$locale "${as_user[@]}" "$@")
}
echo "reproducible: the second release, in $second," \
    "as ${user:-$USER}, umask 002, TZ +14, LC_ALL=$locale, shuffled"
in_second tools/release.sh

echo "reproducible: the second release's builds again, a year later"
# The time the second release took from its tree, as release.sh does.
SOURCE_DATE_EPOCH=$(<"$work/tree/packaging/source-date-epoch")
export SOURCE_DATE_EPOCH
packages=()
for config in "$second"/build/*/CPackConfig.cmake; do
    in_second faketime -f +1y cmake --build "${config%/*}" --clean-first >/dev/null
    in_second faketime -f +1y cpack --config "$config" -B "$work/later" >/dev/null
    mapfile -t -O "${#packages[@]}" packages <"${config%/*}/packages.txt"
done

echo "reproducible: the third release, from the first one's source archive"
"$first/tools/rebuild.sh" "$first/dist" --unverified || status=1

compare() { # FIRST SECOND WHAT: the two files are the same bytes
    local name=${1#"$first"/}
    if [[ ! -e $2 ]]; then
        echo "NOT MADE ($3): $name" >&2
        status=1
    elif cmp -s "$1" "$2"; then
        echo "reproducible ($3): $name"
    else
        echo "DIFFERS ($3): $name" >&2
        status=1
        if command -v diffoscope >/dev/null; then
            diffoscope "$1" "$2" | head -n 200 || true
        fi
    fi
}
for file in "$first"/dist/*; do
    compare "$file" "$second/dist/${file##*/}" "second release"
done
# A year later CPack makes the packages only, the rest is release.sh's.
for package in "${packages[@]}"; do
    compare "$first/dist/${package##*/}" "$work/later/${package##*/}" "a year later"
done
# The unstripped executables too, as the builds a year later left them.
for file in "$first"/build/*/greet "$first"/build/*/greet.exe; do
    compare "$file" "$second/${file#"$first"/}" "a year later"
done
if [[ -n $keep ]]; then
    mkdir -p "$keep"
    cp -- "$first"/dist/* "$keep/"
fi
exit $status
