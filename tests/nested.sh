# shellcheck shell=bash
# How a test starts the builds and tools it runs, whatever shell started
# it. Sourced:
#
#   own_build_flags         unsets the compiler and flag variables a plain
#                           cmake build takes (build_flags): a nested build
#                           has its own, and a release refuses them
#   "${default_signals[@]}" COMMAND...
#                           COMMAND with SIGHUP, SIGINT and SIGTERM at their
#                           default, for a test that sends it one: a signal
#                           ignored when a shell starts cannot be trapped
#   test_scratch [LABEL]    `work`, a folder removed at exit; `status` 0,
#                           which fail MESSAGE... sets to 1, going on
# shellcheck source=lib/shell/command-line.sh
. "${BASH_SOURCE[0]%/*}/../lib/shell/command-line.sh"
own_build_flags() {
    unset "${build_flags[@]}"
}
# shellcheck disable=SC2034,SC2054 # the sourcing test's; commas, not elements
default_signals=(env --default-signal=HUP,INT,TERM)
# shellcheck disable=SC2034,SC2317 # the sourcing test's; fail is called
test_scratch() {
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    failing=${1:+ ($1)}
    fail() {
        echo "FAIL$failing: $*" >&2
        status=1
    }
}
