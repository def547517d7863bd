#!/bin/bash
# Times a release with its workflows side by side (the default, one per
# CPU) and one after another (-j 1), beside the CPU count. Each runs in a
# fresh tree of the commit's files, as a release would reuse an earlier
# one's builds; side by side goes first, so the second finds caches warm.
#
#   bench/release-time.sh
#
# Exit status: 1 when a release fails, 2 when this is no git checkout or on
# wrong use; --help prints the usage. The times are never judged.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
usage() { echo "usage: $0"; }
tool=bench
# shellcheck source=lib/shell/command-line.sh
. "$root/lib/shell/command-line.sh"
# shellcheck source=lib/shell/commit-files.sh
. "$root/lib/shell/commit-files.sh"
no_options "$@"
(($# == 0)) || wrong "no operand ${1@Q}: it takes none"
commit_git -C "$root" rev-parse --verify -q HEAD >/dev/null ||
    { echo "bench: $root is no git checkout with a commit" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
commit_open "$root" "$work/commit.git" || exit 1

declare -A took=()
for jobs in default 1; do
    commit_tree "$work/$jobs" || exit 1
    options=()
    [[ $jobs == default ]] || options=(--jobs "$jobs")
    start=${EPOCHREALTIME/./}
    if ! "$work/$jobs/tools/release.sh" "${options[@]}" >"$work/$jobs.log" 2>&1; then
        tail -n 40 "$work/$jobs.log" >&2
        echo "bench: the release (${options[*]:-its default}) failed" >&2
        exit 1
    fi
    took[$jobs]=$(((${EPOCHREALTIME/./} - start) / 1000)) # ms
done

presets=$(grep -c ' built and passed its tests ' "$work/1.log")
printf 'release of %s presets on %s CPUs:\n' "$presets" "$(nproc)"
seconds() { printf '%d.%d' $(($1 / 1000)) $(($1 % 1000 / 100)); }
echo "  one after another (-j 1): $(seconds "${took[1]}") s"
echo "  side by side (-j $(nproc)): $(seconds "${took[default]}") s," \
    "$(printf '%.2f' "$((took[default] * 100 / took[1]))e-2") of -j 1"
