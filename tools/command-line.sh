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
