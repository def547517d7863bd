#!/bin/bash
# Builds every greet (default, portable and greet.exe) from the committed
# tree twice, in two folders of different names and at different times, and
# checks that each pair is bit-for-bit identical.
set -euo pipefail

source_dir=$(git -C "$(dirname "$0")" rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # FOLDER
    mkdir -p "$1"
    git -C "$source_dir" archive HEAD | tar -x -C "$1"
    for preset in default portable windows; do
        (cd "$1" &&
            cmake --preset $preset -DBUILD_TESTING=OFF >/dev/null &&
            cmake --build --preset $preset --target greet >/dev/null)
    done
    # greet.exe stripped, as the zip and an install with --strip hold it.
    (cd "$1/build/windows" &&
        cpack -G ZIP -D CPACK_PACKAGE_FILE_NAME=greet -B packaged >/dev/null &&
        cmake -E chdir packaged cmake -E tar xf greet.zip &&
        cmake --install . --strip --prefix installed >/dev/null)
}

build "$work/first"
sleep 2 # a timestamp inside would now differ
build "$work/second-copy/of/greet"

status=0
for exe in build/default/greet build/portable/greet build/windows/greet.exe \
    build/windows/packaged/greet/bin/greet.exe \
    build/windows/installed/bin/greet.exe; do
    if cmp "$work/first/$exe" "$work/second-copy/of/greet/$exe"; then
        echo "reproducible: $exe ($(sha256sum <"$work/first/$exe" | cut -c1-16))"
    else
        echo "NOT reproducible: $exe" >&2
        status=1
    fi
done
exit $status
