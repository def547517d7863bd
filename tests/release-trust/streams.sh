# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# A verdict that cannot be written is no success: a full or closed
# stdout fails (1) with no traceback; wrong use is 2 whatever the
# streams. Likewise the record readers. Then verify-release's command
# line. Sourced by tests/release-trust.sh after harness.sh.
verify_signed="$tools/verify-release.sh $signed --keyring $work/release-keys.asc"
# The package's modules, as words the table runs.
python_m="env PYTHONPATH=$greet_lib /usr/bin/python3 -B -P -m"
other_toolchain "$work/streams.buildinfo"
while IFS='|' read -r what redirect status pattern command; do
    # shellcheck disable=SC2086 # each command is words
    exits "$what" "$status" "$pattern" bash -c "exec $redirect && exec \"\$@\"" - $command
done <<EOF
verify-release: standard output full|>/dev/full|1|standard output cannot be written|$verify_signed
verify-release: standard output closed|>&-|1|standard output cannot be written: it is closed|$verify_signed
verify-release: wrong use, standard error closed|2>&-|2||$verify_signed --unknown
verify-release: wrong use, standard output closed|>&-|2|^verify-release: no option|$verify_signed --unknown
record.py: standard output full|>/dev/full|1|standard output cannot be written|$python_m greet.record files $signed
record.py: wrong use, standard error closed|2>&-|2||$python_m greet.record nothing
files.py sums: standard output closed|>&-|1|it is closed|$python_m greet.files sums $signed/SHA256SUMS
buildinfo.py --compare: standard output full|>/dev/full|1|standard output cannot be written|$python_m greet.buildinfo --compare $work/streams.buildinfo
verify-release: options before the folder||0|^ok:        SHA256SUMS is signed|$tools/verify-release.sh --keyring $work/release-keys.asc $signed
verify-release: --help||0|^    tools/verify-release.sh DIR|$verify_signed --help
verify-release: two folders||2|one folder is checked, not both|$verify_signed $dist
EOF
