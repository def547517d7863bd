#!/bin/bash
# Checks a downloaded release, offline, against pinned keys only; --help
# says how (lib/greet/verify.py):
#
#   tools/verify-release.sh DIR [--keyring FILE] [--complete] ...
# shellcheck source=lib/shell/command-line.sh
. "$(dirname -- "$0")/../lib/shell/command-line.sh"
PYTHONPATH=$greet_lib exec /usr/bin/python3 -B -P -m greet.verify "$@"
