#!/bin/bash
# Makes greet's .deb and .rpm as the default preset does, without tests,
# from copies of the commit's files, each case with every file's time
# older than SOURCE_DATE_EPOCH (a maintainer's checkout), newer, equal or
# in the future. All packages must equal the first case's bytes, with
# every time SOURCE_DATE_EPOCH. Only here do sources have times other
# than the commit's, since a release builds its own tree. GENERATOR is
# the build's (a packager may lack Ninja); CXX and greet's own flags.
#
#   checkout-times.sh CMAKE CPACK GENERATOR SOURCE_DIR CXX
set -u
usage() { echo "usage: $0 CMAKE CPACK GENERATOR SOURCE_DIR CXX"; }
tool=checkout-times
# shellcheck source=lib/shell/command-line.sh
. "$(dirname "$0")/../../lib/shell/command-line.sh"
no_options "$@"
(($# == 5)) || wrong "CMAKE, CPACK, GENERATOR, SOURCE_DIR and CXX, not $# operands"
cmake=$1 cpack=$2 generator=$3 source_dir=$4 cxx=$5
here=$(dirname "$0")
# shellcheck source=tests/nested.sh
. "$here/../nested.sh"
own_build_flags
for needed in rpmbuild dpkg-deb dpkg-shlibdeps /usr/bin/python3; do
    command -v "$needed" >/dev/null ||
        { echo "SKIP: no $needed here to make and read the packages" >&2; exit 77; }
done

# One past time for every case, as a commit's is, and a day to step by.
export SOURCE_DATE_EPOCH=1700000000
day=86400
cases=(
    "older @$((SOURCE_DATE_EPOCH - 3 * day))"
    "newer @$((SOURCE_DATE_EPOCH + 3 * day))"
    "epoch @$SOURCE_DATE_EPOCH"
    "future @$((EPOCHSECONDS + 365 * day))"
)

test_scratch checkout-times

# The committed tree, as a release uses it, whatever the git settings;
# without git, the tree less build and release leftovers. Copied per case.
# shellcheck source=lib/shell/commit-files.sh
. "$here/../../lib/shell/commit-files.sh"
committed=$work/committed
if [[ $(commit_git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null) == \
    "$(cd "$source_dir" && pwd -P)" ]]; then
    if ! commit_open "$source_dir" "$work/commit.git" ||
        ! commit_tree "$committed"; then
        echo "FAIL: the commit's files could not be had" >&2
        exit 1
    fi
else
    mkdir "$committed"
    tar -C "$source_dir" -c --exclude=./.git --exclude=./build \
        --exclude=./dist . | tar -x -C "$committed"
fi
copy() { cp -a -- "$committed/." "$1"; }
# make_case NAME TIME: builds NAME's packages into $work/NAME/out with all
# file times at TIME, log in $work/NAME.log. CMake runs once: if its input
# files are newer than anything it writes, Ninja would rerun it forever
# and Make at every step.
make_case() {
    local tree=$work/$1/source build=$work/$1/build
    mkdir -p "$tree" &&
        copy "$tree" &&
        find "$tree" -exec touch -h -d "$2" {} + &&
        "$cmake" -S "$tree" -B "$build" -G "$generator" -DCMAKE_CXX_COMPILER="$cxx" \
            -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
            -DGREET_OWN_FLAGS=ON -DBUILD_TESTING=OFF \
            -DCMAKE_SUPPRESS_REGENERATION=ON &&
        "$cmake" --build "$build" &&
        (cd "$build" && "$cpack" -B "$work/$1/out")
} >"$work/$1.log" 2>&1

# Each case builds in its own folders.
pids=()
for case in "${cases[@]}"; do
    read -r name time <<<"$case"
    make_case "$name" "$time" &
    pids+=($!)
done
first=
for i in "${!cases[@]}"; do
    read -r name time <<<"${cases[i]}"
    if ! wait "${pids[i]}"; then
        cat "$work/$name.log" >&2
        fail "$name: files at $time: the packages were not made"
        continue
    fi
    packages=("$work/$name"/out/*.deb "$work/$name"/out/*.rpm)
    if ((${#packages[@]} != 2)) || [[ ! -f ${packages[0]} ||
        ! -f ${packages[1]} ]]; then
        fail "$name: CPack made no .deb and .rpm: ${packages[*]##*/}"
        continue
    fi
    /usr/bin/python3 "$here/../release/release-times.py" "$SOURCE_DATE_EPOCH" \
        "${packages[@]}" >/dev/null ||
        fail "$name: files at $time: a time in the packages is not" \
            "SOURCE_DATE_EPOCH $SOURCE_DATE_EPOCH"
    if [[ -z $first ]]; then
        first=$name
        continue
    fi
    for package in "${packages[@]}"; do
        cmp -s "$package" "$work/$first/out/${package##*/}" ||
            fail "$name: files at $time: ${package##*/} differs from" \
                "$first's"
    done
done
exit $status
