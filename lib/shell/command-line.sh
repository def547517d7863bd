# shellcheck shell=bash
# The command line the tools share. Sourced once a tool has set `tool`, its
# name in messages, and defined usage(), which prints its usage line:
#
#   wrong MESSAGE      MESSAGE and the usage on standard error, exit 2
#   no_options ARG...  --help, wherever it stands, prints the usage on
#                      standard output and exits 0; any other option is
#                      wrong use
# shellcheck disable=SC2154 # tool is the sourcing tool's
wrong() {
    echo "$tool: $1" >&2
    usage >&2
    exit 2
}
no_options() {
    local arg
    for arg; do
        case $arg in
        --help) usage; exit 0 ;;
        -*) wrong "no option ${arg@Q}" ;;
        esac
    done
}
# greet_python MODULE ARG...: runs lib/greet/MODULE.py with Debian's python3,
# which has python3-debian and apt_pkg, whatever python3 comes first on PATH;
# the caller's PYTHONPATH and working folder are not searched.
greet_lib=$(realpath -- "$(dirname -- "${BASH_SOURCE[0]}")/..")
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
