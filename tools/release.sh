#!/bin/bash
# Makes a release of this tree in dist/: every shipping preset's workflow,
# side by side, then the source archive, bill of materials, build record
# and SHA256SUMS. See --help.
#
#   tools/release.sh [-j N | --jobs N]
set -euo pipefail
# Its full path, found with no tool from PATH: it runs itself again below.
script=$0
[[ $script == /* ]] || script=$PWD/$script
cd "${script%/*}/.."
tool=release
# shellcheck source=lib/shell/command-line.sh
. lib/shell/command-line.sh

usage() { echo "usage: $0 [-j N | --jobs N]"; }
help() {
    usage
    cat <<EOF
Makes a release of this tree in dist/: runs the workflow (configure,
build, test, package) of every preset that ships, at most N side by side,
and gathers the packages, the source archive, the bill of materials, the
build record and SHA256SUMS over them, which it prints. The presets are
default, portable, the systems' of cmake/systems.txt and each other
architecture's builds in cmake/architectures.txt; a build marked ? there
is left out, and said so, when its packages are not installed. Before
building it warns of each package the build record will name at a
version Debian's archive no longer has, which a rebuild's clean room
cannot install (sudo tools/install-build-deps.sh --current toolchain
release brings them to the archive's).

A checkout must be its commit: no changed, staged or untracked file. The
presets build the commit's blobs in a scratch folder, never the
checkout's files, times, attributes, filters or hooks. The first failure
stops every workflow, shows the end of its log and leaves no dist/; so
does Ctrl-C or SIGTERM. A dist/ of an earlier run is made again, but a
signed one is first moved aside to dist.signed-TIME, never removed.

Options:
  -j N, --jobs N  at most N workflows at once, 1 to 9999 (default: the
                  number of CPUs; -j 1, one after another). N changes the
                  time only, never the bytes.
  --help          print this and exit

Environment: it runs itself again in an environment of its own (PATH
/usr/sbin:/usr/bin:/sbin:/bin, an empty HOME, LANG=C.UTF-8), keeping only
  SOURCE_DATE_EPOCH  every time in the files (default: the commit's, or,
                     without git, packaging/source-date-epoch's)
  TMPDIR             where it builds (default /tmp): an absolute path of
                     letters, digits and /._+,=@- alone, outside the tree
  CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL
                     each workflow's jobs (default: the number of CPUs)
It will not take a compiler or flags: ${build_flags[*]}
must be unset (env -u NAME $0).

Exit status: 0 when dist/ is made; 1 when a workflow fails or what it
needs is missing (sudo tools/install-build-deps.sh release installs it);
2 on wrong use, or a refused environment, TMPDIR or checkout; 128 + the
signal's number when SIGINT, SIGTERM or SIGHUP stops it.
EOF
}
# shellcheck disable=SC2034 # read by read_command_line
declare -A takes=([-j]='a number' [--jobs]='a number')
jobs=''
option() {
    case $1 in
    -j | --jobs) jobs=$2 ;;
    *) return 1 ;;
    esac
}
read_command_line "$@"
((${#operands[@]} == 0)) || wrong "no operand ${operands[0]@Q}: it takes none"
if [[ -n $jobs ]]; then
    [[ $jobs =~ ^[1-9][0-9]{0,3}$ ]] ||
        wrong "the number of presets at once is ${jobs@Q}, not a number from 1 to 9999"
fi
taken=()
for variable in "${build_flags[@]}"; do
    [[ ! -v $variable ]] || taken+=("$variable")
done
if ((${#taken[@]})); then
    echo "release: will not take ${taken[*]} from the environment: a" \
        "release is built with its presets' compilers and flags alone;" \
        "run env ${taken[*]/#/-u } $0" >&2
    exit 2
fi
# The builds' tools take TMPDIR's path as shell and make text (rpmbuild
# refuses whitespace, Wine a glob): checked now, before any build.
plain_path='^/[A-Za-z0-9/._+,=@-]*$'
if [[ -n ${TMPDIR:-} ]]; then
    why=
    if [[ ! $TMPDIR =~ $plain_path ]]; then
        why="not an absolute path of letters, digits and /._+,=@- alone"
    elif [[ ! -d $TMPDIR || ! -w $TMPDIR ]]; then
        why="no folder that can be written"
    elif [[ ! $(cd "$TMPDIR" && pwd -P) =~ $plain_path ]]; then
        why="a link to a path of other characters"
    else
        # Not inside the tree, however named (//tmp, a link, a bind mount).
        dir=$(cd "$TMPDIR" && pwd -P)
        until [[ $dir -ef . ]] || [[ $dir -ef / ]]; do
            dir=$(cd "$dir/.." && pwd -P)
        done
        [[ ! $dir -ef . ]] || why="in the tree that is released"
    fi
    if [[ -n $why ]]; then
        echo "release: TMPDIR is ${TMPDIR@Q}, $why, and the builds are" \
            "made under it; set TMPDIR to another folder, or unset it for /tmp" >&2
        exit 2
    fi
fi
# The environment of its own: what may be passed on, passed on by name.
passed=(SOURCE_DATE_EPOCH TMPDIR CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL)
own=(GREET_RELEASE_ENVIRONMENT=own PATH=/usr/sbin:/usr/bin:/sbin:/bin
    LANG=C.UTF-8)
# own_environment: this shell's environment holds own's, passed's and
# bash's own names alone; else `unexpected` is the first other.
own_environment() {
    local entry name
    local -A allowed=([PWD]=1 [OLDPWD]=1 [SHLVL]=1 [_]=1)
    # Set by the exec below, whose process this is: no other has its id.
    [[ ${GREET_RELEASE_PID-} != "$$" ]] || allowed[GREET_RELEASE_PID]=1
    for entry in "${own[@]}"; do
        name=${entry%%=*}
        [[ -v $name && ${!name} == "${entry#*=}" ]] || { unexpected=$name; return 1; }
        allowed[$name]=1
    done
    for name in "${passed[@]}"; do allowed[$name]=1; done
    # env -0, not compgen -e, which omits exported functions
    # (BASH_FUNC_tar%%) and names no variable can have (.SHELLFLAGS).
    while IFS= read -r -d '' entry; do
        name=${entry%%=*}
        [[ -n $name && -n ${allowed[$name]:-} ]] || { unexpected=$name; return 1; }
    done < <(/usr/bin/env -0)
}
if ! own_environment; then
    # Made already by the exec below: never exec again.
    if [[ ${GREET_RELEASE_PID-} == "$$" ]]; then
        echo "release: the environment it made for itself holds" \
            "${unexpected@Q} too; nothing is built" >&2
        exit 2
    fi
    for variable in "${passed[@]}"; do
        [[ ! -v $variable ]] || own+=("$variable=${!variable}")
    done
    options=()
    [[ -z $jobs ]] || options=(--jobs "$jobs")
    exec /usr/bin/env -i "${own[@]}" GREET_RELEASE_PID=$$ /bin/bash "$script" \
        "${options[@]}"
fi
unset GREET_RELEASE_PID
# A HOME of its own: no ~/.rpmmacros, ~/.gitconfig or other settings.
HOME=$(mktemp -d)
remove_at_exit "$HOME"
export HOME

# Git reads the commit's objects alone: no attribute, filter, hook or
# fsmonitor of the checkout runs.
# shellcheck source=lib/shell/commit-files.sh
. lib/shell/commit-files.sh
in_git=false
if [[ -e .git || -L .git ]]; then
    if ! toplevel=$(commit_git rev-parse --show-toplevel); then
        echo "release: git cannot read this checkout (above)" >&2
        exit 2
    elif [[ $toplevel != "$(pwd -P)" ]]; then
        echo "release: git takes ${toplevel@Q} for this checkout's work" \
            "tree (its core.worktree?), not the folder its .git is in" >&2
        exit 2
    fi
fi
if [[ $(commit_git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
    in_git=true
    commit_open . "$HOME/commit.git" || exit 2
    # Clean: every file is its commit's bytes, hashed without filters
    # (git status would run the checkout's filters and fsmonitor).
    changes=$(checkout_changes) || exit 2
    if [[ -n $changes ]]; then
        echo "release: the checkout is not its commit; commit or undo what" \
            "differs (a file that git's attributes convert, check out" \
            "again without them):" >&2
        echo "$changes" >&2
        exit 2
    fi
elif [[ ! $(pwd -P) =~ $plain_path ]]; then
    # Without git the builds are made here, as under TMPDIR above.
    here=$(pwd -P)
    echo "release: this tree is in ${here@Q}, not a path of letters," \
        "digits and /._+,=@- alone, which the builds' tools take apart;" \
        "move it to one that is" >&2
    exit 2
fi
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if $in_git; then
        SOURCE_DATE_EPOCH=$(commit_time)
    else
        SOURCE_DATE_EPOCH=$(<packaging/source-date-epoch)
    fi
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
    { echo "release: SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a time" >&2; exit 2; }
export SOURCE_DATE_EPOCH
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# No Python caches in the tree the source archive is made of.
export PYTHONDONTWRITEBYTECODE=1

# shellcheck source=lib/shell/architectures.sh
. lib/shell/architectures.sh

# The record names what shapes the bytes and what the release ran, tests
# included: what a rebuild installs.
toolchain=()
while read -r _ packages; do
    read -ra packages <<<"$packages"
    toolchain+=("${packages[@]}")
done < <(tools/install-build-deps.sh --list toolchain release)
# In the background (apt takes seconds): those at a version the archive
# has not, which a clean room cannot install.
greet_python buildinfo --stale "${toolchain[@]}" \
    >/dev/null 2>"$HOME/stale" &
finding=$!
# shellcheck disable=SC2317 # run at exit
at_exit() { kill "$finding" 2>/dev/null; }
presets=() left_out=()
while read -r preset; do
    if [[ $preset != *\? ]]; then
        presets+=("$preset")
    elif missing=$(tools/install-build-deps.sh --check "${preset%\?}"); then
        presets+=("${preset%\?}")
    else
        left_out+=("${preset%\?}")
        echo "release: leaves out ${preset%\?} (made only where Debian" \
            "packages musl for its architecture): ${missing#*: }"
    fi
done < <(shipping_presets)
missing=$(tools/install-build-deps.sh --check "${presets[@]}") || {
    echo "release: ${missing#*: }; sudo tools/install-build-deps.sh release" \
        "installs them" >&2
    exit 1
}
# Warned of, not refused: only the record would differ from a clean
# room's, and rebuilds only compare records.
found=0
wait "$finding" || found=$?
unset -f at_exit
stale=$(sed 's/^buildinfo: /release: warning: /' "$HOME/stale")
if ((found > 1)); then
    # No answer is not taken for no finding.
    echo "$stale" >&2
    echo "release: warning: which recorded packages the archive has not" \
        "could not be told (above); tools/rebuild.sh --chroot will say" >&2
    stale=
elif [[ -n $stale ]]; then
    echo "$stale" >&2
    echo "release: warning: the build record will name these versions," \
        "which a clean room cannot install (tools/rebuild.sh --chroot):" \
        "sudo tools/install-build-deps.sh --current toolchain release" \
        "brings them to the archive's" >&2
fi

# A signed dist/ is never removed: it is moved aside to a free name
# before any trap could remove dist/.
if [[ -e dist/SHA256SUMS.asc || -e dist/unsigned.SHA256SUMS ]]; then
    aside=dist.signed-$(date -u +%Y%m%dT%H%M%SZ)
    for try in '' .{1..9}; do
        [[ -e $aside$try || -L $aside$try ]] || break
    done
    greet_python exchange move dist "$aside$try" || {
        echo "release: dist/ holds a signed release, which could not be" \
            "moved aside: move it yourself (mv -T dist ${aside@Q})" >&2
        exit 1
    }
    echo "release: dist/ held a signed release: moved to $aside$try"
fi

record() { greet_python record "$@"; }
# shellcheck source=lib/shell/side-by-side.sh
. lib/shell/side-by-side.sh
# shellcheck disable=SC2317 # run by the trap
stop_workflows() {
    local name
    # Signals are ignored while the workflows are stopped.
    trap '' INT TERM HUP
    for name in "${side_running[@]}"; do echo "release: stopped $name" >&2; done
    side_stop
}
stage=$(mktemp -d)
remove_at_exit "$stage"
# A release that did not end well leaves no dist/, not half of one.
made=false
# shellcheck disable=SC2317 # run at exit
at_exit() {
    stop_workflows
    $made || rm -rf dist
}
# shellcheck disable=SC2119 # no message of its own
exit_on_signals
rm -rf dist
# Presets build the commit's proven blobs in a folder of their own, so no
# file time (a future one keeps Ninja regenerating), ignored file or git
# setting of the checkout reaches the release. Without git, this archive's
# tree is built as it is.
tree=$PWD
if $in_git; then
    tree=$stage/tree
    commit_tree "$tree" || exit 1
fi

# At most $jobs workflows at once, each in a session, a log and a TMPDIR
# of its own, built in build/<preset>, whose configure records what its
# package step makes.
jobs=${jobs:-$(nproc)}
side_by_side "$stage"
start() { # PRESET: starts its workflow, afresh
    local build=$tree/build/$1 packages
    # What an earlier run made goes first; a record an interrupted
    # configure cut short cannot say what: the build is made again.
    if [[ -f $build/release-files ]]; then
        if packages=$(record files "$build/release-files" Generator 2>/dev/null); then
            (cd "$build" && xargs -r -d '\n' rm -f -- <<<"$packages")
        else
            echo "release: $build/release-files, of an earlier run, cannot" \
                "be read (an interrupted configure?): $build is made again"
            rm -rf -- "$build"
        fi
    fi
    side_start "$1" "$tree" "$build" cmake --workflow --preset "$1" --fresh
}
ended() { # waits for a workflow to end; stops the others if it failed
    if ! side_wait; then
        tail -n 60 "$(side_log "$ended")" >&2
        echo "release: $ended failed (exit status $ended_status); its log's" \
            "last lines are above" >&2
        exit 1
    fi
    echo "release: $ended built and passed its tests ($ended_seconds s)"
}
echo "release: ${#presets[@]} presets' workflows, at most $jobs at once," \
    "on $(nproc) CPUs"
for preset in "${presets[@]}"; do
    ((${#side_running[@]} < jobs)) || ended
    start "$preset"
done
while ((${#side_running[@]})); do ended; done

# Every package, in the presets' order, whatever order they ended in.
mkdir dist
records=()
for preset in "${presets[@]}"; do
    build=$tree/build/$preset
    records+=("$build/release-files")
    packages=$(record files "$build/release-files" Generator) || exit 1
    [[ -n $packages ]] || { echo "release: $preset made no package" >&2; exit 1; }
    while read -r package; do
        [[ -f $build/$package ]] ||
            { echo "release: $preset did not make $package" >&2; exit 1; }
        [[ ! -e dist/$package ]] ||
            { echo "release: two presets make $package" >&2; exit 1; }
        cp "$build/$package" dist/
    done <<<"$packages"
done
# The release's files, the packages and those made below, as one record.
record gather "$stage/release-files" "${records[@]}"

# The source archive: the commit's files, or without git this tree's
# less what builds make; sorted, owned by root, u=rwX,go=rX, one time.
version=$(<"$tree/build/default/version.txt")
archive=$(record files "$stage/release-files" Kind=source)
source=${archive%.tar.gz}
if $in_git; then
    commit_tree "$stage/$source" || exit 1
else
    mkdir "$stage/$source"
    tar -c --exclude=./.git --exclude=./build --exclude=./dist --exclude='./dist.signed-*' \
        --exclude=__pycache__ . |
        tar -x -C "$stage/$source"
fi
tar -C "$stage" -c --sort=name --format=gnu --owner=root:0 --group=root:0 \
    --mode=u=rwX,go=rX --mtime=@"$SOURCE_DATE_EPOCH" "$source" |
    gzip -9n >"dist/$archive"

# What went into each binary, then what made them all.
greet_python sbom dist "$stage/release-files" "$version" "$SOURCE_DATE_EPOCH"
greet_python buildinfo dist "$stage/release-files" "$version" "$SOURCE_DATE_EPOCH" \
    --left-out "${left_out[@]}" --toolchain "${toolchain[@]}"

# In byte order, whatever the locale.
mapfile -t files < <(cd dist && printf '%s\n' * | LC_ALL=C sort)
(cd dist && sha256sum -- "${files[@]}" >SHA256SUMS)
echo "release: dist/ holds, made at SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH" \
    "in $SECONDS s, at most $jobs presets at once on $(nproc) CPUs:"
cat dist/SHA256SUMS
for preset in "${left_out[@]}"; do
    echo "release: left out: $preset"
done
[[ -z $stale ]] || echo "release: warning: the build record names" \
    "versions the archive has not, as said before the build" >&2
made=true
