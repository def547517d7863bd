#!/bin/bash
# Builds greet again beside a build, with a decoy of each TOOL first on
# PATH: a program a compiler driver runs when it finds one there (clang's
# wasm-opt, say). No decoy may run, and the greet built beside them must be
# the build's, byte for byte. A release's PATH is Debian's folders alone,
# but such a tool may be installed there all the same.
#
#   decoy-tools.sh CMAKE SOURCE_DIR GREET TOOL... -- CONFIGURE_ARG...
#
# GREET is the build's greet; CONFIGURE_ARGs configure the one made here
# as that build was (its toolchain file, type, flags and policy), with no
# compiler or flags from the environment.
set -u
# shellcheck source=tests/nested.sh
. "$(dirname "$0")/../nested.sh"
own_build_flags
cmake=$1 source_dir=$2 greet=$3
shift 3
tools=()
while (($#)) && [[ $1 != -- ]]; do
    tools+=("$1")
    shift
done
(($#)) && shift

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/decoys"
for tool in "${tools[@]}"; do
    # A decoy says it ran, and fails whatever runs it.
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' \
        "$tool" "$work/ran" >"$work/decoys/$tool"
    chmod 755 "$work/decoys/$tool"
done
# quietly COMMAND...: COMMAND's output only when it fails.
quietly() {
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
}
export PATH=$work/decoys:$PATH
build=$work/build
quietly "$cmake" -S "$source_dir" -B "$build" -DBUILD_TESTING=OFF "$@"
quietly "$cmake" --build "$build" --target greet
status=0
if [[ -s $work/ran ]]; then
    echo "FAIL: the build ran a tool found on PATH:" >&2
    cat "$work/ran" >&2
    status=1
fi
built=$build/${greet##*/}
cmp -- "$greet" "$built" ||
    { echo "FAIL: greet built beside decoys differs from $greet" >&2; status=1; }
exit $status
