#!/bin/bash
# Checks a downloaded release, offline, against pinned keys only; its
# reader is tools/verify_release.py, which says how:
#
#   tools/verify-release.sh DIR [--keyring FILE] [--complete]
#       [--builders FILE --attestations OUT [--min-signatures N]]
#       [--keep COPY]
#
# Debian's python3, which has python3-debian, whatever python3 comes first.
exec /usr/bin/python3 "$(dirname "$0")/verify_release.py" "$@"
