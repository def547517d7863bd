#!/bin/bash
# Proves the release reproducible: tools/release.sh must refuse bad input
# before it builds, and four releases must come out the same bytes.
#
#   tools/reproducible.sh [--first TREE] [DIST]  DIST keeps the first release
#   tools/reproducible.sh --first-only TREE      the first release alone
#   tools/reproducible.sh --build | --later      what each release tree runs
# See --help.
set -euo pipefail
# shellcheck source=lib/shell/command-line.sh
. "$(dirname "$0")/../lib/shell/command-line.sh"

# made packages|executables BUILD: the files BUILD's records list, a line each.
# shellcheck disable=SC2317 # called by the builds a year later
made() {
    local records name
    case $1 in
    packages) records=$(greet_python record files \
        "$2/release-files" Generator) ;;
    executables) records=$(greet_python record list \
        "$2/release-files" Executable | awk '$1 != "-" { print $1 }' | sort -u) ;;
    esac
    [[ -z $records ]] || while read -r name; do echo "$2/$name"; done <<<"$records"
}

# stop_wine TREE...: stops, by its prefix, a Wine that a test left running.
# shellcheck disable=SC2317 # run by the traps
stop_wine() {
    local dir tree
    for tree; do
        for dir in "$tree"/build/*/wine; do
            [[ ! -d $dir/prefix ]] ||
                "$tree/tests/program/wine-env.sh" "$dir" wineserver -k 2>/dev/null || true
        done
    done
}

if [[ ${1:-} == --build || ${1:-} == --later ]]; then
    # In reprotest's tree, in its settings: the release, then its builds a
    # year later (--later: those alone, in the first release's tree);
    # reprotest compares all that they leave here. reprotest would run the whole release under
    # faketime, but libfaketime opens a file in every process, which fools
    # the closed-stdout case, and man's sandbox refuses it: so only the
    # builds again run under it.
    cd "$(dirname "$0")/.."
    tree=$PWD
    scratch=$(mktemp -d)
    # shellcheck source=lib/shell/side-by-side.sh
    . lib/shell/side-by-side.sh
    trap 'side_stop; stop_wine "$tree"; rm -rf "$scratch"' EXIT
    # shellcheck disable=SC2119 # no message of its own
    exit_on_signals
# lintian and rpm leave dotfiles in HOME; keep them out of the tree.
    if [[ ${HOME%/}/ == "$tree"/* ]]; then
        export HOME=$scratch/home
        mkdir "$HOME"
    fi
    [[ $1 == --later ]] || tools/release.sh
    SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(<packaging/source-date-epoch)}
    export SOURCE_DATE_EPOCH
    # year_later BUILD: its executables, then the same built and packaged
    # again from clean a year later.
    # shellcheck disable=SC2317 # run side by side, by name
    year_later() {
        local name=${1#*/} later=$scratch/later/${1#*/} package
        mkdir -p "unstripped/$name" "year-later/$name" "$later"
        made executables "$1" | xargs -r -d '\n' cp -t "unstripped/$name" --
        faketime -f +1y cmake --build "$1" --clean-first >/dev/null
        faketime -f +1y cpack --config "$1/CPackConfig.cmake" -B "$later" >/dev/null
        made executables "$1" | xargs -r -d '\n' cp -t "year-later/$name" --
        while read -r package; do
            cp -- "$later/${package##*/}" year-later/
        done < <(made packages "$1")
    }
    # later_ended: waits for a build a year later; the first failure stops all.
    later_ended() {
        side_wait && return 0
        tail -n 40 "$(side_log "$ended")" >&2
        echo "reproducible: $ended a year later failed (exit status $ended_status)" >&2
        exit 1
    }
    side_by_side "$scratch/side"
    for config in build/*/CPackConfig.cmake; do
        build=${config%/*}
        ((${#side_running[@]} < $(nproc))) || later_ended
        side_start "${build#*/}" "$tree" "$tree/$build" year_later "$build"
    done
    while ((${#side_running[@]})); do later_ended; done
    exit 0
fi

usage() { echo "usage: $0 [--first TREE | --first-only TREE] [DIST]"; }
help() {
    usage
    cat <<'EOF'
Makes the release of the committed tree four times and checks that every
file in dist/ comes out the same, byte for byte: it names each file that
differs ("DIFFERS", "NOT MADE", "EXTRA"), and diffoscope, when
installed, shows how. First it has tools/release.sh refuse, before it
builds, a compiler or flags exported, a TMPDIR it cannot take, and
checkouts that are not their commit's bytes.

- The first is made from a tree without git (git archive's), as it is.
  The second is reprotest's experiment, from another such tree, held to
  the first as its control, and varied in every way reprotest knows but
  time (environment, build path, ASLR, CPU count, directory order, host
  and domain name, HOME, kernel, locale, PATH, time zone, umask, and the
  user, a throwaway one when run as root). Each builds its builds again
  from clean a year later under faketime and packages them again: the
  packages and the unstripped executables must not change.
- The third is made on this machine as it is, from a clone whose files'
  times are mixed and whose git settings would run code (attributes,
  filters, textconv, fsmonitor, hooks), by a shell with settings of its
  own, a umask of 077 and a decoy of each tool first on PATH, one preset
  after another (-j 1).
- The fourth is made by tools/rebuild.sh --chroot from the first one's
  source archive alone, as a user of the release would, in a clean room.

Once the first is made, the other three are made side by side, each
saying what it found when all have ended. DIST, when given, gets the
first release, the one the others are held to. It needs reprotest,
disorderfs, faketime and, as root, sudo
(sudo tools/install-build-deps.sh reproducible installs them), and every
package the build record names at a version Debian's archive has (sudo
tools/install-build-deps.sh --current toolchain release).

Options:
  --first-only TREE  make the first release alone, in the new folder
                     TREE, its dist/ there; nothing else is checked
  --first TREE       hold the other three to TREE's first release, which
                     --first-only made, instead of making one
  --help             print this and exit

Exit status: 0 when every file comes out the same (or, with --first-only,
when the first release is made); 1 when one differs,
is not made or a release fails, or when a package is installed at a
version the archive no longer has; 2 on wrong use, or when a tool it
needs is missing.
EOF
}
tool=reproducible
# shellcheck source=lib/shell/commit-files.sh
. "$(dirname "$0")/../lib/shell/commit-files.sh"
# shellcheck disable=SC2034 # read by read_command_line
declare -A takes=([--first]='a TREE' [--first-only]='a TREE')
first='' first_only=''
option() {
    case $1 in
    --first) first=$2 ;;
    --first-only) first_only=$2 ;;
    *) return 1 ;;
    esac
}
read_command_line "$@"
set -- "${operands[@]}"
(($# <= 1)) || wrong "one DIST, not ${2@Q} too"
[[ $# == 0 || -n $1 ]] || wrong "an empty DIST"
[[ -z $first || -z $first_only ]] || wrong "--first or --first-only, not both"
[[ -z $first_only || $# == 0 ]] || wrong "no DIST with --first-only: TREE/dist holds the release"
source_dir=$(commit_git -C "$(dirname "$0")" rev-parse --show-toplevel)
# first_release TREE: the commit's files into the new folder TREE, and the
# first release made there; second_release builds its builds again.
first_release() {
    local scratch
    [[ ! -e $1 && ! -L $1 ]] || wrong "$(shown "$1") already exists: TREE is a new folder"
    mkdir -- "$1" || exit 2
    scratch=$(mktemp -d)
    commit_open "$source_dir" "$scratch/commit.git" || exit 2
    (umask 002 && commit_tree "$1") || exit 1
    rm -rf -- "$scratch"
    echo "reproducible: the first release, in $(shown "$1")"
    # The HOME reprotest gives its control: none of the caller's dotfiles
    # (~/.rpmmacros) reaches the builds a year later.
    (cd -- "$1" && HOME=/nonexistent/first-build tools/release.sh) ||
        fail "the first release failed (above)"
}
if [[ -n $first_only ]]; then
    [[ ! -e $first_only && ! -L $first_only ]] ||
        wrong "$(shown "$first_only") already exists: TREE is a new folder"
    command -v faketime >/dev/null ||
        { echo "reproducible: faketime is not installed" >&2; exit 2; }
    first_release "$first_only"
    exit 0
fi
if [[ -n $first ]]; then
    [[ -d $first ]] || wrong "$(shown "$first") is no folder"
    first=$(cd "$first" && pwd)
    for made in dist/SHA256SUMS build; do
        [[ -e $first/$made ]] ||
            wrong "$(shown "$first") holds no $made: no first release of --first-only"
    done
fi

tools=(reprotest disorderfs faketime)
((EUID)) || tools+=(sudo) # for the throwaway user
for needed in "${tools[@]}"; do
    command -v "$needed" >/dev/null ||
        { echo "reproducible: $needed is not installed" >&2; exit 2; }
done
# mtab FILE: fusermount needs FILE to unmount disorderfs, and a minimal
# container may lack it; root makes the usual link.
mtab() {
    [[ -e $1 || -L $1 ]] && return 0
    if ((EUID == 0)); then
        ln -s ../proc/self/mounts "$1"
        echo "reproducible: no $1 for fusermount: made it, a link to ../proc/self/mounts"
    else
        echo "reproducible: no $1, which fusermount needs to unmount disorderfs;" \
            "as root: ln -s ../proc/self/mounts $1" >&2
        return 1
    fi
}
mtab /etc/mtab || exit 2
# The clean room installs the record's versions, so each must still be
# in the archive.
here=$(dirname "$0")
toolchain=$("$here/install-build-deps.sh" --list toolchain release |
    cut -d: -f2-)
# shellcheck disable=SC2086 # the packages, a word each
if ! stale=$(greet_python buildinfo --stale $toolchain) ||
    [[ -n $stale ]]; then
    echo "reproducible: installed at versions the archive no longer has" \
        "(above): sudo tools/install-build-deps.sh --current toolchain" \
        "release brings them to the archive's" >&2
    exit 1
fi
keep=${1:-}
# By its real path, as the kernel's mount table names what is mounted there.
work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
store=$work/store
# The first release, as reprotest takes a control build: its files in
# source-root.
control=$work/control/source-root
experiment=$store/experiment-1/source-root
user=''
# shellcheck source=lib/shell/debian-chroot.sh
. "$here/../lib/shell/debian-chroot.sh"
# shellcheck source=lib/shell/side-by-side.sh
. "$here/../lib/shell/side-by-side.sh"
# shellcheck disable=SC2317 # run by the trap
cleanup() {
    local mount
    set +e
    side_stop
    stop_wine "$work"/tmp/reprotest.*/* "$work/first"
    while IFS= read -rd '' mount; do
        [[ $mount == "$work" ]] || fusermount3 -uz "$mount"
    done < <(mounts_in "$work")
    [[ -z $user ]] || userdel "$user"
    left_in "$work" && rm -rf --one-file-system -- "$work"
}
trap cleanup EXIT
# shellcheck disable=SC2119 # no message of its own
exit_on_signals

mkdir "$work/tree" "$work/tmp"
commit_open "$source_dir" "$work/commit.git" || exit 2
(umask 002 && commit_tree "$work/tree") || exit 1
# Where reprotest and the builds keep their scratch, /tmp's mode.
chmod 755 "$work"
chmod 1777 "$work/tmp"
path=$PATH
# Vary all but time: reprotest's faketime preloads libfaketime, which opens
# a file in every process (fooling the closed-stdout test) and which man's
# sandbox refuses. --build rebuilds a year later instead.
vary=(--vary=-time)
namespace=()
if ((EUID == 0)); then
    user=greet-repro-$$
    useradd --system --user-group --no-create-home --home-dir /nonexistent "$user"
    sudo -u "$user" test -w "$work/tmp" ||
        fail "$user, reprotest's throwaway user, cannot write $work/tmp:" \
            "every folder above it must be open to others (o+x)"
    # As root, domain_host takes its UTS namespace without a user namespace.
    vary+=("--vary=user_group.available+=$user:$user" --vary=domain_host.use_sudo=1)
# disorderfs runs as that user, who may not open /dev/fuse without udev;
# so reprotest gets its own mount namespace with a world-open /dev/fuse.
    read -r major minor < <(stat -c '%t %T' /dev/fuse)
    # shellcheck disable=SC2016 # for the namespace's bash to expand
    namespace=(unshare --mount --propagation private bash -c '
        mount -t tmpfs -o mode=755 fuse "$1" &&
            mknod -m 666 "$1/fuse" c "$((0x$2))" "$((0x$3))" &&
            mount --bind "$1/fuse" /dev/fuse && shift 3 && exec "$@"' -
        "$work/dev" "$major" "$minor")
    mkdir "$work/dev"
    # reprotest runs sudo -h localhost; sudo takes -h only to list rights.
    mkdir "$work/bin"
    cat >"$work/bin/sudo" <<'EOF'
#!/bin/sh
[ "$1 $2" != "-h localhost" ] || shift 2
exec /usr/bin/sudo "$@"
EOF
    chmod 755 "$work/bin/sudo"
    path=$work/bin:$PATH
else
    echo "reproducible: not root, so the second release is made as $USER too"
    vary+=(--vary=-user_group)
    # Without root, a user namespace gives the host name, where there is one.
    unshare -r --uts true 2>/dev/null || vary+=(--vary=-domain_host)
fi

# The host's objdump cannot take the other architectures' code apart.
diffoscope=(--exclude-command='^objdump .*--disassemble')

# git_settings CHECKOUT: settings that would change bytes or run code: eol
# and filter attributes, textconv, fsmonitor, hooks. Each script logs to
# git-ran; clean undoes smudge so git status sees no change.
scripts=$work/git-scripts
mkdir "$scripts"
for script in smudge clean textconv fsmonitor hook; do
    # shellcheck disable=SC2016 # the script's to expand
    case $script in
    smudge) run='cat; echo "a line the smudge filter added"' ;;
    clean) run="sed '/^a line the smudge filter added\$/d'" ;;
    textconv) run='cat "$1"' ;;
    # No answer: git looks at every file itself.
    fsmonitor) run='exit 1' ;;
    hook) run='exit 0' ;;
    esac
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n%s\n' \
        "$script" "$work/git-ran" "$run" >"$scripts/$script"
    chmod 755 "$scripts/$script"
done
git_settings() {
    local hook
    mkdir -p "$1/.git/info" "$1/.git/hooks"
    printf '%s\n' '*.cpp text eol=crlf' '*.h text eol=crlf' 'greet.1 filter=x' \
        '*.md diff=x' >"$1/.git/info/attributes"
    git -C "$1" config filter.x.smudge "$scripts/smudge"
    git -C "$1" config filter.x.clean "$scripts/clean"
    git -C "$1" config diff.x.textconv "$scripts/textconv"
    git -C "$1" config core.fsmonitor "$scripts/fsmonitor"
    for hook in post-index-change post-checkout reference-transaction; do
        cp "$scripts/hook" "$1/.git/hooks/$hook"
    done
}

# A maintainer's checkout: mixed file times and git settings of its own,
# none of which may reach the release.
checkout=$work/checkout
git clone -q --no-local --no-checkout "$source_dir" "$checkout"
git -C "$checkout" checkout -q --detach "$commit"
epoch=$(commit_time)
times=("@$((epoch - 3 * 86400))" "@$epoch" now "1 year")
count=0
while IFS= read -r -d '' file; do
    touch -h -d "${times[count++ % ${#times[@]}]}" -- "$checkout/$file"
done < <(commit_git -C "$checkout" ls-files -z)
git_settings "$checkout"

status=0
# refuses WHAT DIR [NAME=VALUE...] -- PATTERN...: release.sh, run in DIR
# with those set, must exit 2, say each PATTERN (a glob), make no build/ or
# dist/ and run nothing (no git-ran, no ran).
refuses() {
    local what=$1 dir=$2 said refused=0 pattern
    local -a settings=()
    shift 2
    while [[ $1 != -- ]]; do settings+=("$1"); shift; done
    shift
    said=$(cd "$dir" && env "${settings[@]}" tools/release.sh 2>&1) || refused=$?
    for pattern; do
        # shellcheck disable=SC2053 # a glob
        [[ $said == $pattern ]] || refused=-$refused
    done
    if ((refused == 2)) && [[ ! -e $dir/build && ! -e $dir/dist &&
        ! -e $dir/ran && ! -e $work/ran && ! -e $work/git-ran ]]; then
        echo "reproducible: refused before building, as it must be: $what"
    else
        echo "NOT REFUSED: $what, exit status ${refused#-}: $said" >&2
        [[ ! -e $work/git-ran ]] || cat "$work/git-ran" >&2
        status=1
    fi
}
# A compiler or flags in the environment: refused, naming each.
for setting in CC=clang CXX=clang++ CFLAGS=-O0 CXXFLAGS=-O0 \
    CPPFLAGS=-DNDEBUG LDFLAGS=-s; do
    variable=${setting%%=*}
    refuses "$setting" "$checkout" "$setting" -- \
        "*will not take $variable *" "*env -u $variable *"
done
# A TMPDIR the tools would mangle (whitespace, which rpmbuild cannot take,
# a glob, shell text), relative, not a folder, or in the tree.
for tmpdir in "$work/sp ace" "$work/ta"$'\t'b "$work/line"$'\n'end "$work/g*x" \
    "$work/e\$(touch ran)" "$work/p%x" relative "$work/absent" \
    "$checkout/scratch" "/$checkout/scratch"; do
    [[ $tmpdir == relative || $tmpdir == */absent ]] || mkdir -- "$tmpdir"
    refuses "TMPDIR ${tmpdir@Q}" "$checkout" "TMPDIR=$tmpdir" -- \
        "release: TMPDIR is *"
    [[ ! -d $tmpdir ]] || rmdir -- "$tmpdir"
done
# Files git converted on checkout (eol, smudge) are not the commit's
# bytes, whatever git status says.
converted=$work/converted
git clone -q --no-local --no-checkout "$source_dir" "$converted"
git_settings "$converted"
git -C "$converted" checkout -q --detach "$commit"
rm -f "$work/git-ran"
refuses "a checkout that git's attributes converted" "$converted" -- \
    "*greet.1: not the commit's bytes*filter=x*" \
    "*main.cpp: not the commit's bytes*text eol=crlf*"
# A staged path of shell text; a checkout whose core.worktree is elsewhere.
odd=$work/odd
git clone -q --no-local --no-checkout "$source_dir" "$odd"
git -C "$odd" checkout -q --detach "$commit"
git -C "$odd" update-index --add --cacheinfo \
    "100644,$(git -C "$odd" rev-parse "$commit:LICENSE"),x\$(touch $work/ran)"
elsewhere=$work/elsewhere
git clone -q --no-local "$source_dir" "$elsewhere"
git -C "$elsewhere" config core.worktree "$work"
# A Latin-1 file name and a change to the next file: named in any locale.
latin1=$work/latin1
git clone -q --no-local "$source_dir" "$latin1"
git -C "$latin1" checkout -q --detach "$commit"
echo latin1 >"$latin1/README.md"$'\351'
git -C "$latin1" add -A
git -C "$latin1" -c user.name=r -c user.email=r@r commit -q -m latin1
echo changed >>"$latin1/RELEASING.md"
# A partial clone missing its commit: no fetch may run its upload-pack.
lazy=$work/lazy
git clone -q --no-local "$source_dir" "$lazy"
git -C "$lazy" -c user.name=r -c user.email=r@r commit -q --allow-empty -m lazy
lazy_commit=$(git -C "$lazy" rev-parse HEAD)
rm -f "$lazy/.git/objects/${lazy_commit:0:2}/${lazy_commit:2}"
git -C "$lazy" config core.repositoryformatversion 1
git -C "$lazy" config extensions.partialClone origin
git -C "$lazy" config remote.origin.promisor true
git -C "$lazy" config remote.origin.uploadpack "touch $work/ran; git-upload-pack"
for case in "$odd|x\$(touch $work/ran): staged" \
    "$elsewhere|takes ${work@Q} for this checkout's work tree" \
    "$latin1|RELEASING.md: not the commit's bytes" \
    "$lazy|objects do not hold as a commit"; do
    # The text as it is: %q escapes what a glob would read.
    refuses "${case#*|}" "${case%%|*}" -- "*$(printf %q "${case#*|}")*"
done
rm -rf "$converted" "$work/git-ran"

# The first release, made here or by --first-only, as reprotest's control.
[[ -n $first ]] || { first=$work/first && first_release "$first"; }
mkdir -p "$control"
cp -a -- "$first/dist" "$control/"
chmod -R u+w "$control"
# Every time inside every file is SOURCE_DATE_EPOCH, the commit's.
/usr/bin/python3 "$work/tree/tests/release/release-times.py" \
    "${SOURCE_DATE_EPOCH:-$epoch}" "$control/dist" >/dev/null || status=1

# shellcheck disable=SC2317 # called by the releases below
compare() { # FIRST SECOND WHAT: says whether the two files are the same bytes
    local name=${1#"$control"/}
    if [[ ! -e $2 ]]; then
        echo "NOT MADE ($3): $name" >&2
    elif cmp -s -- "$1" "$2"; then
        echo "reproducible ($3): $name"
        return 0
    else
        echo "DIFFERS ($3): $name" >&2
    fi
    status=1
    return 1
}
# shellcheck disable=SC2317 # called by the releases below
show() { # FIRST SECOND: how they differ, where diffoscope is installed
    if command -v diffoscope >/dev/null; then
        diffoscope "${diffoscope[@]}" --max-text-report-size=20000 -- "$1" "$2" || true
    fi
}

# The second release: reprotest's experiment, held to the first.
# shellcheck disable=SC2317 # run side by side, by name
second_release() {
    local status=0 reprotest=0 file later min_cpus
    # The first's builds a year later, now that its dist/ is there for the
    # others, beside the third and fourth.
    echo "reproducible: the first release's builds, again a year later"
    (cd "$first" && HOME=/nonexistent/first-build tools/reproducible.sh --later) ||
        return 1
    cp -a -- "$first/unstripped" "$first/year-later" "$control/"
    echo "reproducible: the second release, by reprotest (${vary[*]})"
    # On half the CPUs or more; the third is -j 1.
    min_cpus=$(($(nproc) / 2))
    ((min_cpus)) || min_cpus=1
    (cd "$work" && TMPDIR=$work/tmp PATH=$path "${namespace[@]}" reprotest "${vary[@]}" \
        --verbosity=1 --min-cpus="$min_cpus" --store-dir="$store" \
        --control-build="${control%/*}" \
        "${diffoscope[@]/#/--diffoscope-arg=}" --diffoscope-arg=--max-text-report-size=100000 \
        -c 'tools/reproducible.sh --build' "$work/tree" 'dist/* unstripped year-later' \
        </dev/null) || reprotest=$?
    # The same: reprotest leaves a link to the control, which is not in
    # its store.
    [[ ! -L ${experiment%/*} ]] || experiment=$control
    if ((reprotest > 1)) || [[ ! -d $experiment ]]; then
        echo "reproducible: reprotest made no second release to compare" >&2
        return 1
    fi
    ((reprotest == 0)) || status=1
    # How the second release differs, reprotest has shown.
    while IFS= read -r -d '' file; do
        compare "$file" "$experiment/${file#"$control"/}" "second release" || true
    done < <(find "$control" -type f -print0 | LC_ALL=C sort -z)
    for file in "$control"/year-later/*; do
        [[ -f $file ]] || continue
        compare "$control/dist/${file##*/}" "$file" "a year later" ||
            show "$control/dist/${file##*/}" "$file"
    done
    for file in "$control"/unstripped/*/*; do
        later=$control/year-later/${file#"$control"/unstripped/}
        compare "$file" "$later" "a year later" || show "$file" "$later"
    done
    return "$status"
}

# The third release: the working checkout, -j 1, with exported settings,
# umask 077 and decoy tools first on PATH. Nothing of those may run, and
# the bytes must be the first's.
# shellcheck disable=SC2317 # run side by side, by name
third_release() {
    local status=0 decoys=$work/decoys decoy file
    echo "reproducible: the third release, from a working checkout" \
        "(${times[*]}, git settings of its own), -j 1"
    mkdir "$decoys"
    for decoy in wasm-opt cc c++ gcc g++ clang clang++ cmake ninja make ld as \
        strip tar gzip zip rpmbuild dpkg-deb python3 git env; do
        printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' \
            "$decoy" "$work/decoys-ran" >"$decoys/$decoy"
        chmod 755 "$decoys/$decoy"
    done
    (cd "$checkout" && umask 077 && env CMAKE_GENERATOR="Unix Makefiles" \
        CMAKE_BUILD_TYPE=Debug MAKEFLAGS="-j1 -k" TAR_OPTIONS=--owner=1234 \
        ZIPOPT=-0 CMAKE_CXX_COMPILER_LAUNCHER=false PATH="$decoys:$PATH" \
        GREET_RELEASE_ENVIRONMENT=own tools/release.sh -j 1) >"$work/checkout.log" 2>&1 || {
        tail -n 40 "$work/checkout.log" >&2
        echo "reproducible: the working checkout's release failed" >&2
        status=1
    }
    if [[ -s $work/decoys-ran ]]; then
        echo "reproducible: the release ran tools first on PATH:" >&2
        cat "$work/decoys-ran" >&2
        status=1
    fi
    if [[ -s $work/git-ran ]]; then
        echo "reproducible: the release ran the checkout's git scripts:" >&2
        cat "$work/git-ran" >&2
        status=1
    fi
    for file in "$control"/dist/*; do
        compare "$file" "$checkout/dist/${file##*/}" "working checkout" ||
            show "$file" "$checkout/dist/${file##*/}"
    done
    for file in "$checkout"/dist/*; do
        [[ -e $control/dist/${file##*/} ]] && continue
        echo "EXTRA (working checkout): ${file##*/}" >&2
        status=1
    done
    return "$status"
}

# The fourth release: from the first one's source archive, in a clean room.
# shellcheck disable=SC2317 # run side by side, by name
fourth_release() {
    echo "reproducible: the fourth release, from the first one's source" \
        "archive, in a clean room"
    "$work/tree/tools/rebuild.sh" "$control/dist" --unverified --chroot
}

# Side by side; each says what it found once all have ended, those that
# failed last.
side_by_side "$work/side"
for release in second third fourth; do
    side_start "$release" "$work" '' "${release}_release"
done
declare -A said=()
passed=() failed=()
while ((${#side_running[@]})); do
    if side_wait; then passed+=("$ended"); else failed+=("$ended"); fi
    said[$ended]="$ended_seconds s, exit status $ended_status"
done
for release in "${passed[@]}" "${failed[@]}"; do
    cat -- "$(side_log "$release")"
    echo "reproducible: the $release release: ${said[$release]}"
done
((${#failed[@]} == 0)) || status=1
if [[ -n $keep ]]; then
    mkdir -p "$keep"
    cp -- "$control"/dist/* "$keep/"
fi
exit $status
