#!/bin/bash
# What builders' folders cost a verification: times a plain
# tools/verify-release.sh of a tiny signed release beside two that count
# builders over FOLDERS crafted attestation folders. See --help.
#
#   bench/builders.sh [FOLDERS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=bench
# shellcheck source=lib/shell/command-line.sh
. "$root/lib/shell/command-line.sh"
usage() { echo "usage: $0 [FOLDERS]"; }
help() {
    usage
    cat <<'EOF'
Times, the best of three runs each, a plain verify of a tiny signed
release; one that also counts builders over FOLDERS hostile attestation
folders (signed by a key that is no builder's, empty, or junk) and one
real builder's; and one over FOLDERS folders a builder's key signs, each
over other sums, which sqv must judge up to its bound. The keys are
throwaway ones, made in scratch homes. FOLDERS is 10000 by default.

Exit status: 0 when every verification ends as it should; 1 when one
does not; 2 on wrong use. The times are printed, never judged.
EOF
}
no_options "$@"
if (($# > 1)) || [[ ! ${1:-1} =~ ^[1-9][0-9]{0,6}$ ]]; then
    wrong "${1@Q}${2+ ${2@Q}}: FOLDERS is one number, 1 or more"
fi
count=${1:-10000}
verify=$root/tools/verify-release.sh
work=$(mktemp -d)
remove_at_exit "$work"
# shellcheck disable=SC2317 # run at exit
at_exit() { # stops the scratch homes' gpg-agents
    for home in "$work"/gpg-*; do
        [[ ! -d $home ]] || gpgconf --homedir "$home" --kill all
    done
}

for who in maintainer builder stranger; do
    mkdir -m 700 "$work/gpg-$who"
    GNUPGHOME=$work/gpg-$who gpg --batch --quiet --passphrase '' \
        --quick-gen-key "$who <$who@example.org>" ed25519 sign never 2>/dev/null
done
export_key() { GNUPGHOME=$work/gpg-$1 gpg --batch --armor --export; }
export_key maintainer >"$work/maintainer.asc"
export_key builder >"$work/builders.asc"
sign() { # WHO FILE: FILE.asc, WHO's signature of FILE
    GNUPGHOME=$work/gpg-$1 gpg --batch --yes --armor --detach-sign \
        --output "$2.asc" "$2"
}

# The release: two files, what the build made, and the maintainer's sums.
release=$work/release
mkdir "$release"
echo "Hello World!" >"$release/greet.txt"
head -c 4096 /dev/urandom >"$release/greet.bin"
(cd "$release" && sha256sum -- greet.bin greet.txt >unsigned.SHA256SUMS &&
    sha256sum -- greet.bin greet.txt unsigned.SHA256SUMS >SHA256SUMS)
sign maintainer "$release/SHA256SUMS"

# The real builder's attestation, and a stranger's of the same sums.
mkdir "$work/real" "$work/stranger"
cp "$release/unsigned.SHA256SUMS" "$work/real/"
cp "$release/unsigned.SHA256SUMS" "$work/stranger/"
sign builder "$work/real/unsigned.SHA256SUMS"
sign stranger "$work/stranger/unsigned.SHA256SUMS"
echo junk >"$work/junk"
# FOLDERS hostile ones, sorted before the real builder's; then as many
# with the real one's signature, each but the first over sums of its own,
# so that sqv judges each (the same bytes would share one verdict).
hostile=$work/hostile others=$work/others
/usr/bin/python3 - "$work" "$count" <<'EOF'
import os
import sys

work, count = sys.argv[1], int(sys.argv[2])
names = ("unsigned.SHA256SUMS", "unsigned.SHA256SUMS.asc")
for kind in ("hostile", "others"):
    os.mkdir(os.path.join(work, kind))
for i in range(count):
    hostile = os.path.join(work, "hostile", f"a{i:07}")
    copy = os.path.join(work, "others", f"a{i:07}")
    os.mkdir(hostile)
    os.mkdir(copy)
    # Signed by a stranger, empty, or junk.
    for name in names:
        if i % 4 < 2:
            os.link(os.path.join(work, "stranger", name),
                    os.path.join(hostile, name))
        elif i % 4 == 3:
            os.link(os.path.join(work, "junk"), os.path.join(hostile, name))
    os.link(os.path.join(work, "real", names[1]), os.path.join(copy, names[1]))
    with open(os.path.join(work, "real", names[0]), "rb") as f:
        sums = f.read()
    with open(os.path.join(copy, names[0]), "wb") as f:
        # The first is the real one, which counts.
        f.write(sums + (b"%064d  other%d\n" % (0, i) if i else b""))
EOF
cp -a "$work/real" "$hostile/zbuilder"

# took COMMAND...: COMMAND's wall time in ms, the best of three.
took() {
    local best='' start ms
    for _ in 1 2 3; do
        start=${EPOCHREALTIME/./}
        if ! "$@" >"$work/out" 2>&1; then
            tail -n 5 "$work/out" >&2
            echo "bench: $* failed" >&2
            exit 1
        fi
        ms=$(((${EPOCHREALTIME/./} - start) / 1000))
        [[ -n $best ]] && ((best <= ms)) || best=$ms
    done
    echo "$best"
}
counted() {
    "$verify" "$release" --keyring "$work/maintainer.asc" \
        --builders "$work/builders.asc" --attestations "$1"
}
plain=$(took "$verify" "$release" --keyring "$work/maintainer.asc")
many=$(took counted "$hostile")
grep -q '^ok:        builder zbuilder ' "$work/out" ||
    { echo "bench: the real builder is not counted" >&2; exit 1; }
judged=$(took counted "$others")
seconds() { printf '%d.%03d' $(($1 / 1000)) $(($1 % 1000)); }
ratio() { printf '%d.%d' $(($1 / $2)) $(($1 * 10 / $2 % 10)); }
echo "verify-release, the best of three runs each, on $(nproc) CPUs:"
echo "  plain verify: $(seconds "$plain") s"
echo "  with $count hostile builders' folders and a real one:" \
    "$(seconds "$many") s, $(ratio "$many" "$plain") times a plain verify"
echo "  with $count folders a builder's key signs, each other sums, which" \
    "sqv judges up to its bound: $(seconds "$judged") s, $(ratio "$judged" "$plain") times"
