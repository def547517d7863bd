#!/bin/bash
# Makes a release: runs the workflow (configure, build, test, package) of
# every preset that ships, which is every workflow preset but sanitize and
# lint, and gathers the packages and their SHA256SUMS in dist/. Stops at
# the first failure.
#
#   tools/release.sh
#
# Every time inside the packages is SOURCE_DATE_EPOCH. When it is unset,
# it is the commit's; a tree without git (from git archive) keeps that time
# in packaging/source-date-epoch.
set -euo pipefail
cd "$(dirname "$0")/.."

if [[ -z ${SOURCE_DATE_EPOCH:-} ]]; then
    if [[ $(git rev-parse --show-toplevel 2>/dev/null) == "$(pwd -P)" ]]; then
        [[ -z $(git status --porcelain) ]] ||
            { echo "release: uncommitted changes; commit them first" >&2; exit 2; }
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

mapfile -t presets < <(cmake --list-presets=workflow |
    sed -n 's/^  "\(.*\)"$/\1/p' | grep -vxE 'sanitize|lint')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
rm -rf dist
mkdir dist
for preset in "${presets[@]}"; do
    echo "release: $preset"
    cmake --workflow --preset "$preset" --fresh >"$log" 2>&1 ||
        { cat "$log"; echo "release: $preset failed" >&2; exit 1; }
    # Only what CPack made in this run, nothing left from an earlier one.
    mapfile -t packages < <(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$log")
    ((${#packages[@]})) || { echo "release: $preset made no package" >&2; exit 1; }
    for package in "${packages[@]}"; do
        [[ ! -e dist/${package##*/} ]] ||
            { echo "release: two presets make ${package##*/}" >&2; exit 1; }
        cp "$package" dist/
    done
done

# In byte order, whatever the locale.
cd dist
mapfile -t files < <(printf '%s\n' * | LC_ALL=C sort)
sha256sum -- "${files[@]}" >SHA256SUMS
echo "release: dist/ holds, made at SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH:"
cat SHA256SUMS
