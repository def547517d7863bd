# shellcheck shell=bash
# shellcheck disable=SC2154,SC2016 # set by the entry; bash -c takes arguments
# The bill of materials and build record, and hostile build records read
# by verify-release, buildinfo --compare, rebuild and record unlike.
# Sourced by tests/release-trust.sh after harness.sh.

# The bill of materials holds for the release, not for a changed file.
check "the bill of materials holds" "$here/packages/spdx-check.py" "$dist"
cp -a "$dist" "$work/changed"
printf 'x' >>"$work/changed/$first"
refused "the bill of materials: a changed file" "$first: its SHA-256" \
    "$here/packages/spdx-check.py" "$work/changed"
# Licenses no SPDX reader takes are refused by name: unknown identifiers,
# license and exception swapped, undefined references, NOASSERTION in an
# expression, a lower-case operator, unparsable expressions, and (empty)
# the extracted licenses dropped that the MinGW runtime's license needs.
# Last, an SPDX license greet never used is taken.
while IFS='|' read -r expression says; do
    rm -rf "$work/licensed"
    cp -a "$dist" "$work/licensed"
    craft license "$work/licensed/$sbom" "$expression"
    if [[ -z $says ]]; then
        check "the bill of materials: any of SPDX's licenses" \
            "$here/packages/spdx-check.py" "$work/licensed"
    else
        refused "the bill of materials: the license '$expression'" "$says" \
            "$here/packages/spdx-check.py" "$work/licensed"
    fi
done <<'EOF'
MIT-Foo|licenseDeclared 'MIT-Foo'
GPL-3.0-or-later WITH Foo-exception-1.0|licenseDeclared 'GPL-3.0-or-later WITH Foo-exception-1.0'
MIT WITH GPL-3.0-or-later|licenseDeclared 'MIT WITH GPL-3.0-or-later'
GCC-exception-3.1|licenseDeclared 'GCC-exception-3.1'
MIT AND LicenseRef-undefined|licenseDeclared 'MIT AND LicenseRef-undefined'
LicenseRef-scancode-public-domain|licenseDeclared 'LicenseRef-scancode-public-domain'
MIT AND NOASSERTION|licenseDeclared 'MIT AND NOASSERTION'
MIT and ISC|licenseDeclared 'MIT and ISC'
MIT AND|licenseDeclared 'MIT AND'
(MIT OR ISC|licenseDeclared '(MIT OR ISC'
MIT ISC|licenseDeclared 'MIT ISC'
|licenseConcluded 'ZPL-2.1 AND LicenseRef-public-domain'
Apache-2.0 WITH LLVM-exception OR (MIT AND BSD-3-Clause)|
EOF
rm -rf "$work/licensed"

# The build record names each toolchain package that differs here: none
# on this machine, then one at another version and one not installed.
greet_python buildinfo --compare "$dist/$record_name" >"$work/differ"
check "the build record's toolchain is this machine's" test ! -s "$work/differ"
other_toolchain "$work/other.buildinfo"
greet_python buildinfo --compare "$work/other.buildinfo" >"$work/differ"
for line in "cmake $(dpkg-query -W -f='${Version}' cmake) 0.0-other" \
    "not-a-package - 1.0"; do
    says "build record: $line" "$line" "$work/differ"
done

# A crafted record in a signed release is refused by name before it
# judges any file, since it says how each is signed; nothing in it runs.
while IFS='|' read -r forgery pattern paragraph; do
    copy "record-$forgery"
    dir=$work/record-$forgery
    paragraph=${paragraph//@dir/$dir}
    printf '\n%s\n' "${paragraph//;/$'\n'}" >>"$dir/$record_name"
    vouch "$dir" "$record_name"
    refused "a crafted build record: $forgery" \
        "FAILED:    no build record here, to check .*$pattern" verify "$dir"
    check "a crafted build record ran nothing" test ! -e "$dir/pwned"
done <<EOF
path|'../escape.rpm' is no plain name|File: ../escape.rpm;Kind: rpm;Architecture: amd64;Signing: rpm
shell|x.rpm: Kind: .* is no field of a record|File: x.rpm;Kind: \$(touch @dir/pwned);Architecture: amd64;Signing: rpm
twice|$first has two records|File: $first;Kind: deb;Architecture: amd64;Signing: none
EOF
# Signed records that deb822 readers would read differently: no header,
# a field given twice (readers take the last), VT, FF or U+2028 in a line
# (str.splitlines() splits there), an ESC in a version. verify-release,
# buildinfo --compare and rebuild refuse each by name, with no traceback
# and nothing printed raw.
while IFS='|' read -r flaw edit pattern; do
    copy "malformed-$flaw"
    dir=$work/malformed-$flaw
    sed -i "$edit" "$dir/$record_name"
    vouch "$dir" "$record_name"
    exits "a signed build record: $flaw" 1 "FAILED: .*$record_name.*$pattern" verify "$dir"
    exits "buildinfo.py --compare: a build record: $flaw" 1 "$record_name.*$pattern" \
        greet_python buildinfo --compare "$dir/$record_name"
done <<'EOF'
no-header|1,/^$/d|has no header paragraph
twice|s/^Source-Date-Epoch: .*/&\nSource-Date-Epoch: 0/|gives Source-Date-Epoch twice
vt|s/^Signing: rpm$/&\x0bSigning: none/|line [0-9]*: holds U+000B
ff|s/^Signing: rpm$/&\x0cSigning: none/|line [0-9]*: holds U+000C
u2028|s/^Signing: rpm$/&\xe2\x80\xa8Signing: none/|line [0-9]*: holds U+2028
esc|s/^ cmake (= \([^)]*\))/ cmake (= \1\x1b]0;pwned\x07)/|line [0-9]*: holds U+001B
EOF
exits "rebuild: a build record with an ESC sequence" 1 "holds U+001B" \
    "$tools/rebuild.sh" "$work/malformed-esc" --unverified
# record unlike: the downloaded record against the rebuild's may differ
# only in the packages named (those not at the record's versions). Any
# other difference is refused by name; the download is read as hostile.
while IFS='|' read -r what edit packages status pattern; do
    sed "$edit" "$dist/$record_name" >"$work/unlike.buildinfo"
    # shellcheck disable=SC2086 # the packages, a word each
    exits "record.py unlike: $what" "$status" "$pattern" \
        greet_python record unlike \
        "$work/unlike.buildinfo" "$dist/$record_name" $packages
done <<'EOF'
a named package's version|s/^ cmake (= [^)]*)/ cmake (= 9.9)/|cmake cmake-data|0|^cmake 9.9 [^ ]*$
a package's version, not named|s/^ cmake (= [^)]*)/ cmake (= 9.9)/|cmake-data|1|differ in cmake: 9.9 and
a named package the rebuild has and the record not|/^ cmake (= /d|cmake|0|^cmake - [^ ]*$
a named package the record has and the rebuild not|s/^Installed-Build-Depends:$/&\n aaa-extra (= 1.0),/|aaa-extra|0|^aaa-extra 1.0 -$
the point release with base-files|s/^\(Build-Release: .*, \)[0-9.]*$/\112.99/;s/^ base-files (= [^)]*)/ base-files (= 99)/|base-files|0|^base-files 99 
the point release without base-files|s/^\(Build-Release: .*, \)[0-9.]*$/\112.99/|cmake|1|differ in Build-Release
another codename with base-files|s/(bookworm)/(trixie)/|base-files|1|differ in Build-Release
no Build-Release with base-files|/^Build-Release: /d|base-files|1|names no Debian codename
the time|s/^Source-Date-Epoch: .*/Source-Date-Epoch: 1/|cmake|1|differ in Source-Date-Epoch
a file's sum|s/^\( [0-9a-f]\{63\}\)[0-9a-f]/\1x/|cmake|1|differ in Checksums-Sha256
a file's record|0,/^Signing: rpm$/s//Signing: none/|cmake|1|differ in their files' records: [^ ]*\.rpm: Signing: none and rpm$
a file the record has and the rebuild not|$s/$/\n\nFile: zzz.tar\nKind: tarball\nArchitecture: all\nSigning: none/|cmake|1|files' records: record [0-9]* is of zzz.tar and of -$
a file's value of 32 KiB, cut short|0,/^Signing: rpm$/s//Signing: rx/;/^Signing: rx/{:a;/x\{30000\}/!{s/x*$/&&/;ta}}|cmake|1|: Signing: rx\{99\}\.\.\. and rpm$
an ESC sequence in a version|s/^ cmake (= \([^)]*\))/ cmake (= \1\x1b]0;pwned\x07)/|cmake|1|holds U+001B
a version that is shell text|s/^ cmake (= [^)]*)/ cmake (= 1$(id))/|cmake|1|is no 'name\[:arch\] (= version)'
EOF
