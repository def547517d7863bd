#!/bin/bash
# Stops tools/release.sh half-way: by a failing default-preset test
# while others run, by SIGINT and by SIGTERM; planted tests sleep under
# Wine and qemu. Each case must exit as expected, name what failed, stop
# every other preset, and leave no process, TMPDIR scratch or dist/.
#
#   tests/release/release-stop.sh
#
# Exit 0 when every case holds, 1 when one fails, 77 when the presets'
# tools are not installed.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
usage() { echo "usage: $0"; }
tool=release-stop
# shellcheck source=tests/nested.sh
. "$here/../nested.sh"
no_options "$@"
(($# == 0)) || wrong "no operand ${1@Q}: it takes none"
if ! missing=$("$root/tools/install-build-deps.sh" --check release); then
    echo "SKIP: release-stop: ${missing#*: }" >&2
    exit 77
fi

work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
# Leftover processes: all that name the work folder in their environment
# or command line, as everything a release starts does (its TMPDIR).
pattern=$(mktemp)
printf '%s\n' "$work" >"$pattern"
left_running() {
    grep -lsF -f "$pattern" /proc/[0-9]*/environ /proc/[0-9]*/cmdline |
        cut -d/ -f3 | sort -un
}
remove_at_exit "$work" "$pattern"
# shellcheck disable=SC2119 # no message of its own
exit_on_signals
# shellcheck disable=SC2317 # run at exit
at_exit() {
    local pid
    for pid in $(left_running); do kill -KILL "$pid" 2>/dev/null; done
}

# Planted tests: a sleeper touches markers/<preset> as it starts; the
# default preset's waits for Windows' and arm64's, then fails or sleeps.
mkdir "$work/tree" "$work/markers" "$work/tmp"
(cd "$root" && tar -c --exclude=./build --exclude=./dist --exclude=./.git .) |
    tar -x -C "$work/tree"
cat >>"$work/tree/tests/CMakeLists.txt" <<EOF

# Planted by tests/release/release-stop.sh.
get_filename_component(planted_preset \${CMAKE_BINARY_DIR} NAME)
if(CMAKE_CROSSCOMPILING AND NOT CMAKE_SYSTEM_NAME STREQUAL "WASI")
    file(WRITE \${CMAKE_CURRENT_BINARY_DIR}/sleeper.cpp [[
#ifdef _WIN32
#include <windows.h>
int main() { Sleep(600000); }
#else
#include <unistd.h>
int main() { sleep(600); }
#endif
]])
    add_executable(planted-sleeper \${CMAKE_CURRENT_BINARY_DIR}/sleeper.cpp)
    if(MINGW)
        target_link_options(planted-sleeper PRIVATE -static)
    endif()
    add_test(NAME planted.sleeper COMMAND \${BASH_PROGRAM} -c [[touch "\$0" && exec "\$@"]]
        $work/markers/\${planted_preset} \${emulator} \$<TARGET_FILE:planted-sleeper>)
    if(wine_dir)
        set_tests_properties(planted.sleeper PROPERTIES FIXTURES_REQUIRED wine)
    endif()
elseif(planted_preset STREQUAL "default")
    add_test(NAME planted.failure COMMAND \${BASH_PROGRAM} -c [=[
        for _ in {1..6000}; do
            [[ -e \$0/windows && -e \$0/linux-arm64 ]] && break
            sleep 0.1
        done
        [[ \$(<\$0/../mode) == fail ]] || exec sleep 600
        echo "planted: the default preset fails here"
        exit 1]=] $work/markers)
endif()
EOF

failed=0
# The release refuses a compiler or flags from the environment.
own_build_flags
# release MODE SIGNAL: runs the copy's release into $work/out, sending
# SIGNAL once Windows' and arm64's sleepers run; killed after 20 minutes.
release() {
    local pid tries
    echo "$1" >"$work/mode"
    rm -f "$work"/markers/*
    # Own process group, so it takes SIGINT as in the foreground.
    set -m
    # A checkout's packaging/source-date-epoch holds no time.
    TMPDIR=$work/tmp SOURCE_DATE_EPOCH=1700000000 "${default_signals[@]}" \
        "$work/tree/tools/release.sh" --jobs 4 \
        </dev/null >"$work/out" 2>&1 &
    pid=$!
    set +m
    if [[ $2 != - ]]; then
        for ((tries = 6000; tries; tries--)); do
            [[ -e $work/markers/windows && -e $work/markers/linux-arm64 ]] &&
                break
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        case $2 in
        INT) kill -INT -- "-$pid" ;;
        *) kill "-$2" "$pid" ;;
        esac
    fi
    for ((tries = 12000; tries; tries--)); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    if ((tries == 0)); then
        echo "release-stop: it did not end" >>"$work/out"
        kill -KILL -- "-$pid"
    fi
    wait "$pid"
}

# Left by earlier runs: a signed dist/, to be moved aside whole, and a
# release-files cut short by an interrupted configure, to be remade.
mkdir -p "$work/tree/dist" "$work/tree/build/default" "$work/signed"
for file in SHA256SUMS SHA256SUMS.asc unsigned.SHA256SUMS greet_1.0.0_amd64.deb; do
    echo "$file, as signed" >"$work/tree/dist/$file"
done
cp -a "$work/tree/dist/." "$work/signed/"
printf 'File: greet_1.0.0_amd64.deb\nKind: deb\n' >"$work/tree/build/default/release-files"
# Each case: what | mode | signal | exit status | lines said (';').
while IFS='|' read -r what mode signal status says; do
    release "$mode" "$signal"
    got=$?
    problems=()
    ((got == status)) || problems+=("exit status $got, not $status")
    IFS=';' read -ra lines <<<"$says"
    for line in "${lines[@]}"; do
        grep -qF -- "$line" "$work/out" || problems+=("no '$line'")
    done
    left=$(left_running | paste -sd,)
    [[ -z $left ]] || problems+=("left running: $(ps -o args= -p "$left" | paste -sd' ')")
    names() { find "$1" -mindepth 1 -maxdepth 1 -printf '%f '; }
    [[ -z $(names "$work/tmp") ]] || problems+=("left in TMPDIR: $(names "$work/tmp")")
    [[ ! -e $work/tree/dist ]] || problems+=("a dist/: $(names "$work/tree/dist")")
    if ((${#problems[@]})); then
        echo "FAIL: $what: $(printf '%s; ' "${problems[@]}")" >&2
        sed 's/^/    /' "$work/out" | tail -n 30 >&2
        failed=1
        for pid in $(left_running); do kill -KILL "$pid" 2>/dev/null; done
    else
        echo "pass: $what"
    fi
    rm -rf "${work:?}"/tmp/*
done <<'EOF'
a preset that fails while others run|fail|-|1|planted: the default preset fails here;release: default failed (exit status;release: stopped windows;release: stopped linux-arm64;release: dist/ held a signed release: moved to dist.signed-;build/default/release-files, of an earlier run, cannot be read
stopped by SIGINT|sleep|INT|130|release: stopped default;release: stopped windows;release: stopped linux-arm64
stopped by SIGTERM|sleep|TERM|143|release: stopped default;release: stopped windows;release: stopped linux-arm64
EOF
aside=("$work"/tree/dist.signed-*)
if [[ ${#aside[@]} == 1 ]] && diff -r "$work/signed" "${aside[0]}" >&2; then
    echo "pass: a signed dist/ is moved aside whole"
else
    echo "FAIL: a signed dist/ is not moved aside whole: ${aside[*]}" >&2
    failed=1
fi
exit $failed
