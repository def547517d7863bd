# shellcheck shell=bash
# How a test starts the builds and tools it runs, whatever shell started
# the test: one with a packager's compilers and flags exported, or with
# signals ignored, as nohup and a script's `cmd &` start it. Sourced:
#
#   own_build_flags         unsets CC, CXX, CFLAGS, CXXFLAGS, CPPFLAGS and
#                           LDFLAGS, which a plain cmake build takes and a
#                           release refuses: a nested build has its own
#   "${default_signals[@]}" COMMAND...
#                           COMMAND with SIGHUP, SIGINT and SIGTERM at their
#                           default, for a test that sends it one: a signal
#                           ignored when a shell starts cannot be trapped
own_build_flags() {
    unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
}
# shellcheck disable=SC2034,SC2054 # the sourcing test's; commas, not elements
default_signals=(env --default-signal=HUP,INT,TERM)
