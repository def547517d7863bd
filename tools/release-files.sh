# shellcheck shell=bash
# Sourced by the tools that read a release, made here or downloaded
# (rebuild.sh, sign.sh, verify-release.sh): its lists and its build record
# come with it, so what they name is checked before it is used.

# plain NAME: NAME is a file name a release can hold, by itself in it: no
# path, option, shell or sed text.
plain() { [[ $1 =~ ^[A-Za-z0-9_+][A-Za-z0-9._+~-]*$ ]]; }

# record_epoch RECORD: the build record's SOURCE_DATE_EPOCH; fails when it
# names no time.
record_epoch() {
    local epoch
    epoch=$(sed -n 's/^Source-Date-Epoch: //p' "$1")
    [[ $epoch =~ ^[0-9]+$ ]] && echo "$epoch"
}
