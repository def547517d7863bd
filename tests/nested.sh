# shellcheck shell=bash
# How a test starts the builds and tools it runs, whatever shell started
# it. Sourced:
#
#   own_build_flags         unsets the compiler and flag variables cmake
#                           takes (build_flags): a nested build has its
#                           own, and a release refuses them
#   "${default_signals[@]}" COMMAND...
#                           runs COMMAND with HUP, INT and TERM at default:
#                           a signal ignored at shell start cannot be trapped
#   test_scratch [LABEL]    sets `work`, removed at exit, and `status` 0,
#                           which fail MESSAGE... sets to 1 and goes on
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
