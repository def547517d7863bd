#!/bin/bash
# Makes a downloaded release again from its source archive alone, and says
# for each of its files whether the rebuild made the same bytes. See --help.
#
#   tools/rebuild.sh DIST [MYDIST] [--keyring FILE] [--unverified] [--chroot]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tool=rebuild
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"

usage() { echo "usage: $0 DIST [MYDIST] [--keyring FILE] [--unverified] [--chroot]"; }
help() {
    usage
    cat <<'TEXT'
Makes the release in DIST again from its source archive alone, and prints
for every file it lists "identical:", "DIFFERS:" or "NOT MADE:", and
"EXTRA:" for a file the rebuild made that it does not list.

DIST holds the release, or as much of it as was downloaded, with at least
SHA256SUMS, SHA256SUMS.asc, unsigned.SHA256SUMS, the source archive and
the build record (greet-VERSION.buildinfo). tools/verify-release.sh first
reads each file once into a private copy and finds it signed by a pinned
key; everything after reads that copy alone, and nothing is unpacked or
run before. Then each package whose version here differs from the build
record's is named (a warning: the bytes may differ), the source archive's
listing is checked whole, it is unpacked, and tools/release.sh runs there
at the record's SOURCE_DATE_EPOCH, with no compiler or flags from this
shell. When the build record alone differs, and only in the packages the
warnings named, a last line says so.

MYDIST, when given, gets the rebuild's dist/ (for tools/attest.sh).

Options:
  --keyring FILE  the keys to trust instead of packaging/release-keys.asc
  --unverified    skip the signature, for a release of your own that
                  nobody signed (said first); the copy is made all the same
  --chroot        as root, make the release in a clean room instead: a new
                  minbase chroot of the record's Debian release with the
                  record's packages, each at its version where the archive
                  still has it, else named; nothing of it is left after
  --help          print this and exit

A rebuild needs what made the release: the Debian release and packages
the build record names (Build-Release, Installed-Build-Depends);
sudo tools/install-build-deps.sh rebuild installs them here.

Environment:
  TMPDIR                 where it works (with --chroot, no tab or line end)
  GREET_DEBIAN_TARBALLS  with --chroot, a folder whose SUITE.tar, a minbase
                         chroot of SUITE made from this machine's Debian
                         sources (as .ci/run makes one), the clean room
                         starts from instead of the archive's packages

Exit status: 0 when every file is identical; 1 when one is not or a check
fails; 2 on wrong use.
TEXT
}
# shellcheck disable=SC2034 # read by read_command_line
declare -A takes=([--keyring]='a FILE')
keyring=() verified=true chroot=false
option() {
    case $1 in
    --keyring) keyring=(--keyring "$2") ;;
    --unverified) verified=false ;;
    --chroot) chroot=true ;;
    *) return 1 ;;
    esac
}
read_command_line "$@"
folders=("${operands[@]}")
((${#folders[@]} >= 1)) || wrong "no DIST named"
((${#folders[@]} <= 2)) || wrong "DIST and MYDIST, not ${folders[2]@Q} too"
[[ -d ${folders[0]} ]] || wrong "${folders[0]@Q} is no folder"
if $chroot && ((EUID)); then
    echo "rebuild: --chroot makes a chroot: run it as root" >&2
    exit 2
fi
dist=$(cd "${folders[0]}" && pwd)
mydist=${folders[1]:-}
[[ -z $mydist ]] || mydist=$(realpath -m "$mydist")
read_release() { greet_python files "$@"; }
record() { greet_python record "$@"; }
# log_end FILE: the end of a log, which may say anything, on standard
# error without its control characters.
log_end() { tail -n 40 "$1" | LC_ALL=C tr -d '\000-\010\013-\037\177' >&2; }
release_failed() {
    log_end "$work/log"
    fail "the rebuild failed"
}

work=$(mktemp -d)
remove_at_exit "$work"
# mmdebstrap writes the clean room's path into apt's settings, where a tab
# or a line end breaks them; a space does not. Said before anything is read.
if $chroot && [[ $(cd "$work" && pwd -P) == *[[:cntrl:]]* ]]; then
    fail "TMPDIR ${TMPDIR@Q} holds a control character (a tab, a line" \
        "end), which apt takes in no path: nothing rebuilt"
fi
copy=$work/copy
if $verified; then
    "$here/verify-release.sh" "$dist" "${keyring[@]}" --keep "$copy" ||
        fail "$dist is not a release signed by a key you trust: nothing rebuilt"
else
    echo "rebuild: --unverified: $dist is not checked against any key"
    read_release copy "$dist" "$copy" || fail "$dist holds what no release does"
fi

reference=$copy/SHA256SUMS
[[ -f $copy/unsigned.SHA256SUMS ]] && reference=$copy/unsigned.SHA256SUMS
listed=$(read_release sums "$reference") || fail "no readable sums in $dist"
# The build record and the source archive are the ones the release lists.
records=$(record locate "$copy") || fail "no one build record in $dist"
record=$copy/$records
source=$(record field "$record" Source-Archive) || fail "$records is no build record"
epoch=$(record field "$record" Source-Date-Epoch)
left_out=$(record field "$record" Left-Out)
for file in "$source" "$records"; do
    [[ -f $copy/$file ]] || fail "no $file in $dist"
    grep -Fqx "$(sha256sum <"$copy/$file" | cut -d' ' -f1) $file" <<<"$listed" ||
        fail "$file is not the one ${reference##*/} lists"
done
[[ -z $left_out ]] || echo "rebuild: the release left out $left_out"

# The toolchain: what differs from the record may change the bytes. A
# clean room has the record's packages instead, and names those it cannot.
if $chroot; then
    # shellcheck source=lib/shell/clean-room.sh
    . "$here/../lib/shell/clean-room.sh"
    clean_room_plan "$record"
fi
compared=
if ! $chroot; then
    compared=$(greet_python buildinfo --compare "$record") ||
        fail "$records names no packages to compare: nothing rebuilt"
fi
# The packages named: the verdict may find the record differs in them alone.
unlike=()
while read -r package here_version version; do
    [[ $here_version == - ]] && here_version="not installed"
    echo "rebuild: warning: $package is $here_version here, $version in the" \
        "build record"
    unlike+=("$package")
done < <([[ -z $compared ]] || echo "$compared")
differ=${#unlike[@]}
((differ == 0)) || echo "rebuild: warning: $differ packages differ from the" \
    "build record's: the bytes may differ too"

mkdir "$work/source"
# One folder, named for the archive: the source tree.
tree=$work/source/${source%.tar.gz}
read_release untar "$copy/$source" "${tree##*/}" "$work/source" ||
    fail "$source is no source archive of a release"
[[ -x $tree/tools/release.sh ]] || fail "$source holds no tools/release.sh"
made=$tree/dist
if $chroot; then
    made=$work/dist
    clean_room_release "${tree##*/}" "$epoch"
else
    # Nothing of this shell's environment but PATH and TMPDIR.
    echo "rebuild: making the release again in $tree"
    (cd "$tree" && env -i PATH="$PATH" TMPDIR="${TMPDIR:-/tmp}" \
        SOURCE_DATE_EPOCH="$epoch" tools/release.sh) >"$work/log" 2>&1 ||
        release_failed
fi

status=0 others=0
declare -A released=()
while read -r sum name; do
    released[$name]=1
    if [[ ! -f $made/$name ]]; then
        echo "NOT MADE:  $name"
        status=1 others=1
    elif [[ $(sha256sum <"$made/$name") == "$sum  -" ]]; then
        echo "identical: $name"
    else
        echo "DIFFERS:   $name"
        status=1
        [[ $name == "$records" ]] || others=1
    fi
done <<<"$listed"
for file in "$made"/*; do
    [[ -v released[${file##*/}] || ${file##*/} == SHA256SUMS ]] && continue
    echo "EXTRA:     ${file##*/}, which the release does not hold"
    status=1 others=1
done
# When the record alone differs, and only in the packages named above,
# that is said; record.py names any other difference. It still fails.
[[ ! -f $work/unlike ]] || mapfile -t -O "${#unlike[@]}" unlike <"$work/unlike"
if ((status && !others)) &&
    differing=$(record unlike "$record" "$made/$records" "${unlike[@]}") &&
    [[ -n $differing ]]; then
    echo "rebuild: every file but $records is identical, and it differs" \
        "only in the packages the warnings above name:" \
        "$(cut -d' ' -f1 <<<"$differing" | paste -sd' ')"
fi
if [[ -n $mydist ]]; then
    mkdir -p "$mydist"
    cp -- "$made"/* "$mydist/"
fi
exit $status
