#!/bin/bash
# Makes one of greet's packages with CPack, checks its contents, and runs
# its greet from a scratch folder; nothing is installed.
#
#   packages.sh CPACK CONFIG RECORDS FILE STRIP OWN_FLAGS [EMULATOR...] [-- CHECK...]
#
# FILE's record in RECORDS (the build's release-files) gives its kind and
# CPack generator. OWN_FLAGS is ON when greet's own flags built it.
# EMULATOR runs a cross-built greet. CHECK checks the packaged executable,
# given last, and exits 77 when it cannot.
set -u
cpack=$1 config=$2 records=$3 file=$4 strip=$5 own_flags=$6
shift 6
emulator=()
while (($#)) && [[ $1 != -- ]]; do
    emulator+=("$1")
    shift
done
(($#)) && shift
check=("$@")
here=$(dirname "$0")
# shellcheck source=tests/nested.sh
. "$here/../nested.sh"
/usr/bin/python3 -c 'import debian.deb822' 2>/dev/null ||
    { echo "SKIP: no python3-debian here to read the build's records" >&2; exit 77; }
# The package's record; greet.record says why if it cannot be read.
read -r generator kind system libc arch executable < <(PYTHONPATH=$here/../../lib \
    /usr/bin/python3 -B -P -m greet.record get "$records" "$file" \
    Generator Kind System Libc Architecture Executable) || exit 1

test_scratch "$file"
# expect_fields PATTERN...: each PATTERN matches a whole line of $fields.
expect_fields() {
    for field; do
        grep -Eqx "$field" <<<"$fields" || fail "no field '$field'"
    done
}
# gzipped PATH...: each PATH under the unpacked tree is a whole gzip file.
gzipped() {
    for path; do
        gzip -t "$tree/$path" 2>/dev/null || fail "$path is not gzip"
    done
}
# has PATH...: each PATH exists under the unpacked tree.
has() {
    for path; do
        [[ -e $tree/$path ]] || fail "holds no $path"
    done
}

"$cpack" --config "$config" -G "$generator" -B "$work/out" >"$work/cpack.log" ||
    { cat "$work/cpack.log" >&2; exit 1; }
package=$work/out/$file
[[ -f $package ]] || { echo "FAIL: CPack made no $file" >&2; exit 1; }

mkdir "$work/tree"
case $generator in
TGZ | ZIP)
    (cd "$work/tree" && cmake -E tar xf "$package") || exit 1
    # Everything sits in one folder, whatever its name.
    tops=("$work"/tree/*)
    tree=${tops[0]}
    if ((${#tops[@]} != 1)) || [[ ! -d $tree ]]; then
        echo "FAIL ($file): not all in one folder" >&2
        exit 1
    fi
    ;;
DEB)
    dpkg-deb -x "$package" "$work/tree" || exit 1
    tree=$work/tree/usr
    fields=$(dpkg-deb -f "$package") || exit 1
    expect_fields 'Package: greet' 'Section: utils' "Architecture: $arch" \
        'Multi-Arch: foreign' 'Maintainer: .+ <.+@.+>' 'Depends: libc6 \(>= 2\.[0-9]+\)' \
        'Description: [a-z].+' ' [^ ].+'
    ;;
RPM)
    (cd "$work/tree" && rpm2cpio "$package" | cpio -idm --quiet) || exit 1
    tree=$work/tree/usr
    fields=$(rpm -qp --qf 'Name: %{NAME}\nLicense: %{LICENSE}\nSummary: %{SUMMARY}
Packager: %{PACKAGER}\nDescription: %{DESCRIPTION}\n[Requires: %{REQUIRES}\n]
[File: %{FILEFLAGS:fflags} %{FILENAMES}\n]' "$package") || exit 1
    # Requires come from rpm's generator; LICENSE is %license, README %doc.
    expect_fields 'Name: greet' 'License: MIT' 'Summary: [A-Z].+' \
        'Packager: .+ <.+@.+>' 'Description: [a-z].+' \
        'Requires: libc\.so\.6\(GLIBC_[0-9.]+\)\(64bit\)' \
        'File: [a-z]*l[a-z]* /usr/share/licenses/greet/LICENSE' \
        'File: [a-z]*d[a-z]* /usr/share/doc/greet/README.md'
    ;;
*)
    echo "FAIL ($file): no way known here to unpack a $generator package" >&2
    exit 1
    ;;
esac

# Contents by kind: a zip laid out as on Windows, a tarball with the C
# library linked in, or a distribution's package.
case $kind in
zip) has README.md LICENSE ;;
tarball)
    # Each library linked into greet comes with its copyright notice.
    has share/man/man1/greet.1 share/doc/greet/README.md share/doc/greet/LICENSE
    case $libc in
    musl) notices=(musl:musl) ;;
    wasi-libc) notices=(wasi-libc:wasi-libc libc++:LLVM) ;;
    *)
        fail "no copyright notices known here for $libc, its record's Libc"
        notices=()
        ;;
    esac
    for notice in "${notices[@]}"; do
        copyright=share/doc/greet/${notice%%:*}-copyright
        has "$copyright"
        grep -q "${notice#*:}" "$tree/$copyright" 2>/dev/null ||
            fail "${copyright##*/} is not ${notice%%:*}'s"
        # Texts cited from Debian's common-licenses ship along, as other
        # systems lack them.
        while read -r text; do
            text=${text%.}
            [[ -s $tree/share/doc/greet/common-licenses/$text ]] ||
                fail "${copyright##*/} cites $text, which it does not hold"
        done < <(grep -o '/usr/share/common-licenses/[A-Za-z0-9.+-]*' \
            "$tree/$copyright" | sed 's|.*/||' | sort -u)
    done
    # Unpacked under ~/.local as the README says: greet is on PATH and man
    # finds its page.
    if [[ $kind == tarball && $system == linux ]]; then
        mkdir "$work/local"
        tar -xzf "$package" --strip-components=1 -C "$work/local" || exit 1
        [[ $(PATH=$work/local/bin:$PATH command -v greet) == "$work/local/bin/greet" ]] ||
            fail "bin/greet is not on the PATH from ~/.local"
        if command -v man >/dev/null; then
            page=$(env -u MANPATH PATH="$work/local/bin:$PATH" man -w greet 2>&1)
            [[ $page == "$work/local/share/man/man1/greet.1" ]] ||
                fail "man greet does not find the page from ~/.local: $page"
        fi
    fi
    ;;
deb)
    has share/man/man1/greet.1.gz share/doc/greet/README.md.gz \
        share/doc/greet/copyright share/doc/greet/changelog.gz
    gzipped share/man/man1/greet.1.gz share/doc/greet/README.md.gz \
        share/doc/greet/changelog.gz
    if command -v lintian >/dev/null; then
        # Every tag down to pedantic except classification ones. The
        # running-as-root warning is not about the package. Without
        # greet's own flags, hardening and its tags are the packager's.
        suppress=()
        hardening="hardening-no-bindnow,hardening-no-fortify-functions"
        hardening+=",hardening-no-pie,hardening-no-relro"
        [[ $own_flags == ON ]] || suppress=(--suppress-tags "$hardening")
        lintian -EvIL +pedantic --fail-on error,warning,info,pedantic,override \
            "${suppress[@]}" "$package" 2>&1 |
            grep -v 'running with root privileges' >&2
        ((PIPESTATUS[0] == 0)) || fail 'lintian found faults'
    fi
    ;;
rpm)
    has share/man/man1/greet.1.gz share/doc/greet/README.md \
        share/licenses/greet/LICENSE
    gzipped share/man/man1/greet.1.gz
    if command -v rpmlint >/dev/null; then
        rpmlint -c "$here/../../packaging/rpm/rpmlint.toml" "$package" >&2 ||
            fail 'rpmlint found errors'
    fi
    ;;
*) fail "nothing known here of what a package of the kind '$kind' holds" ;;
esac
# A distribution's documentation folder holds no license of its own.
if [[ $generator == DEB || $generator == RPM ]]; then
    licenses=$(find "$tree/share/doc" -iname '*licen[cs]e*' -o -iname 'copying*')
    [[ -z $licenses ]] || fail "a license among the documentation: ${licenses//$tree\//}"
fi

exe=$tree/bin/$executable
[[ -f $exe ]] || { echo "FAIL: holds no bin/$executable" >&2; exit 1; }
# Stripping again changes nothing. strip writes the time into a PE header
# unless SOURCE_DATE_EPOCH is set; CPack's install sets 0, as here.
SOURCE_DATE_EPOCH=0 "$strip" -o "$work/stripped" "$exe" || exit 1
cmp -s "$exe" "$work/stripped" || fail 'the executable is not stripped'

# A check or greet this machine cannot run (77) skips the test, once the
# rest has passed.
skipped=0
run() {
    "$@"
    case $? in
    0) ;;
    77) skipped=1 ;;
    *) status=1 ;;
    esac
}
((${#check[@]})) && run "${check[@]}" "$exe"
run bash "$here/../program/greet-cases.sh" file "${emulator[@]}" "$exe"
((status == 0 && skipped)) && exit 77
exit $status
