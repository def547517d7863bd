#!/bin/bash
# Makes a release: runs the workflow (configure, build, test, package) of
# every preset that ships (default, portable, windows and the cross-built
# ones of the architecture table's builds) and gathers in dist/ the
# packages, the source archive, the bill of materials, the build record
# and SHA256SUMS over them. Stops at the first failure. A build the table
# marks as made only where Debian has what it needs is left out, and said
# so, when that is not installed.
#
#   tools/release.sh
#
# Every time inside the files is SOURCE_DATE_EPOCH. When it is unset, it is
# the commit's; a tree without git (the source archive, or git archive's)
# keeps that time in packaging/source-date-epoch.
set -euo pipefail
cd "$(dirname "$0")/.."

in_git=false
if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
    in_git=true
    [[ -z $(git status --porcelain) ]] ||
        { echo "release: uncommitted changes; commit them first" >&2; exit 2; }
fi
if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if $in_git; then
        SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
    else
        SOURCE_DATE_EPOCH=$(<packaging/source-date-epoch)
    fi
fi
[[ $SOURCE_DATE_EPOCH =~ ^[0-9]+$ ]] ||
    { echo "release: SOURCE_DATE_EPOCH is '$SOURCE_DATE_EPOCH', not a time" >&2; exit 2; }
export SOURCE_DATE_EPOCH
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
# The tools' Python leaves no caches in the tree the source archive is made of.
export PYTHONDONTWRITEBYTECODE=1

# shellcheck source=tools/architectures.sh
. tools/architectures.sh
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

record() { /usr/bin/python3 tools/release_record.py "$@"; }
log=$(mktemp)
stage=$(mktemp -d)
trap 'rm -rf "$log" "$stage"' EXIT
rm -rf dist
mkdir dist
records=()
for preset in "${presets[@]}"; do
    echo "release: $preset"
    # Each preset builds in build/<preset> (presets/bases.json), and its
    # configure step records there what its package step makes (the files
    # with a Generator); what an earlier run made goes first.
    build=build/$preset
    if [[ -f $build/release-files ]]; then
        packages=$(record files "$build/release-files" Generator) || exit 1
        (cd "$build" && xargs -r -d '\n' rm -f -- <<<"$packages")
    fi
    cmake --workflow --preset "$preset" --fresh >"$log" 2>&1 ||
        { cat "$log"; echo "release: $preset failed" >&2; exit 1; }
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

# The source archive: the commit's files as git archive gives them or,
# without git, this tree's less what builds make, packed as the packages
# are: sorted, owned by root, modes u=rwX,go=rX, every time the same.
version=$(<build/default/version.txt)
archive=$(record files "$stage/release-files" Kind=source)
source=${archive%.tar.gz}
mkdir "$stage/$source"
if $in_git; then
    git archive HEAD | tar -x -C "$stage/$source"
else
    tar -c --exclude=./build --exclude=./dist --exclude=__pycache__ . |
        tar -x -C "$stage/$source"
fi
tar -C "$stage" -c --sort=name --format=gnu --owner=root:0 --group=root:0 \
    --mode=u=rwX,go=rX --mtime=@"$SOURCE_DATE_EPOCH" "$source" |
    gzip -9n >"dist/$archive"

# What went into each binary, then what made them all.
tools/sbom.py dist "$stage/release-files" "$version" "$SOURCE_DATE_EPOCH"
read -ra toolchain < <(tools/install-build-deps.sh --list toolchain)
tools/buildinfo.py dist "$stage/release-files" "$version" "$SOURCE_DATE_EPOCH" \
    --left-out "${left_out[@]}" --toolchain "${toolchain[@]:1}"

# In byte order, whatever the locale.
cd dist
mapfile -t files < <(printf '%s\n' * | LC_ALL=C sort)
sha256sum -- "${files[@]}" >SHA256SUMS
echo "release: dist/ holds, made at SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat SHA256SUMS
for preset in "${left_out[@]}"; do
    echo "release: left out: $preset"
done
