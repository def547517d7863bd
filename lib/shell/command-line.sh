# shellcheck shell=bash
# What the tools share: the command line, scratch folders, signals, and
# Debian's python3 for lib/greet. Sourced once the tool has set `tool`,
# its name in messages, and defined usage(), its usage line, and help(),
# its full reference, when it has one. See each function's line below.
# shellcheck disable=SC2154 # tool is the sourcing tool's

# wrong MESSAGE: MESSAGE and the usage on standard error, exit 2.
wrong() {
    echo "$tool: $1" >&2
    usage >&2
    exit 2
}
# fail MESSAGE...: MESSAGE on standard error, exit 1.
fail() {
    echo "$tool: $*" >&2
    exit 1
}
# show_help: help(), or usage() when the tool has no help(), exit 0.
show_help() {
    if declare -F help >/dev/null; then help; else usage; fi
    exit 0
}
# no_options ARG...: --help shows the help; any other option is wrong use.
no_options() {
    local arg
    for arg; do
        case $arg in
        --help) show_help ;;
        -?*) wrong "no option ${arg@Q}" ;;
        esac
    done
}
# read_command_line ARG...: options anywhere, operands into `operands`.
# Each option goes to the tool's option() as NAME [VALUE], which fails on
# an unknown NAME. Keys of the array `takes` take a value (-j N, -jN,
# --jobs N, --jobs=N); the value says what ("a FILE"). --help shows the
# help; -- ends the options.
read_command_line() {
    local arg
    operands=()
    while (($#)); do
        arg=$1
        shift
        case $arg in
        --help) show_help ;;
        --) operands+=("$@"); return ;;
        -?*)
            if [[ $arg == --*=* ]] && takes_value "${arg%%=*}"; then
                option "${arg%%=*}" "${arg#*=}"
            elif [[ $arg == -[!-]?* ]] && takes_value "${arg:0:2}"; then
                option "${arg:0:2}" "${arg:2}"
            elif takes_value "$arg"; then
                (($#)) || wrong "$arg needs ${takes[$arg]}"
                option "$arg" "$1"
                shift
            else
                option "$arg"
            fi || wrong "no option ${arg@Q}"
            ;;
        *) operands+=("$arg") ;;
        esac
    done
}
# read_check_option ARG...: read_command_line for a tool whose one option
# is --check, which sets `check` true.
read_check_option() {
    check=false
    # shellcheck disable=SC2034 # for the sourcing tool
    option() { [[ $1 == --check ]] && check=true; }
    read_command_line "$@"
}
# takes_value NAME: NAME is a key of `takes`, compared as text alone.
takes_value() {
    local key
    for key in "${!takes[@]}"; do
        [[ $key != "$1" ]] || return 0
    done
    return 1
}

# The variables a plain cmake build takes a compiler or flags from, which
# a release refuses and a nested build unsets.
# shellcheck disable=SC2034 # for the sourcing tool
build_flags=(CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS)

# remove_at_exit PATH...: scratch PATHs are removed at exit, after the
# tool's at_exit() when it has one.
remove_at_exit() {
    scratch_folders+=("$@")
    trap leave EXIT
}
# shellcheck disable=SC2317 # run by the trap
leave() {
    ! declare -F at_exit >/dev/null || at_exit || true
    rm -rf -- "${scratch_folders[@]}" || true
}
# exit_on_signals [FUNCTION]: SIGINT, SIGTERM and SIGHUP end the tool with
# 128 + the signal's number, after FUNCTION SIGNAL when given.
exit_on_signals() {
    local signal
    for signal in INT TERM HUP; do
        # shellcheck disable=SC2064 # the signal's name, now
        trap "${1:+$1 $signal; }exit $((128 + $(kill -l "$signal")))" "$signal"
    done
}

# greet_python MODULE ARG...: runs lib/greet/MODULE.py with Debian's
# python3 (python3-debian, apt_pkg), whatever python3 is first on PATH,
# searching neither PYTHONPATH nor the working folder.
greet_lib=${BASH_SOURCE[0]%/*}
[[ $greet_lib != "${BASH_SOURCE[0]}" ]] || greet_lib=.
greet_lib=$(cd "$greet_lib/.." && pwd -P)
greet_python() {
    PYTHONPATH=$greet_lib /usr/bin/python3 -B -P -m "greet.$1" "${@:2}"
}
# shown TEXT: TEXT as it is, or quoted as $'...' when it holds a control
# character or a byte that is no character of the locale's; one line.
shown() {
    local quoted=${1@Q}
    if [[ $quoted == "\$'"* ]]; then
        printf '%s\n' "$quoted"
    else
        printf '%s\n' "$1"
    fi
}
