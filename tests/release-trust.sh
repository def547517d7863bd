#!/bin/bash
# Checks a release's bill of materials and build record, signs a copy
# with throwaway keys, verifies it as users do, and feeds the tools
# hostile downloads: each must fail closed, in time, naming the file or
# key and why, changing nothing outside the scratch folders. Each concern
# is a file in tests/release-trust/; CONCERN runs just that one.
#
#   tests/release-trust.sh DIST [CONCERN]
#
# DIST is not changed; every key lives and dies in a scratch folder.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
tools=$here/../tools
concerns=(records signing attesting verifying keyrings streams rebuilding)
usage() {
    local IFS='|'
    echo "usage: $0 DIST [${concerns[*]}]"
}
tool=release-trust
# shellcheck source=lib/shell/command-line.sh
. "$here/../lib/shell/command-line.sh"
# shellcheck source=tests/nested.sh
. "$here/nested.sh"
no_options "$@"
(($# == 1 || $# == 2)) || wrong "one DIST, a release's folder, and at most one CONCERN"
[[ -f $1/SHA256SUMS ]] || wrong "${1@Q} holds no SHA256SUMS: no release"
if (($# == 2)); then
    [[ " ${concerns[*]} " == *" $2 "* ]] || wrong "no concern ${2@Q}"
    concerns=("$2")
fi
dist=$(cd "$1" && pwd)
# shellcheck source=tests/release-trust/harness.sh
. "$here/release-trust/harness.sh"
for concern in "${concerns[@]}"; do
    # shellcheck disable=SC1090 # one of the files above
    . "$trust/$concern.sh"
done
if /usr/bin/python3 -c 'import pytest' 2>/dev/null; then
    check "the Python tests pass" /usr/bin/python3 -m pytest -q -p no:cacheprovider \
        --basetemp "$work/pytest" "$here/python"
else
    echo "skip: the Python tests (python3-pytest is not installed)"
fi
check "the tools leave no scratch behind" test -z "$(ls -A "$work/tmp")"
exit $failed
