"""Writes a release's software bill of materials, SPDX 2.3 in JSON:
every file in DIST that FILES, the builds' records gathered, names, with
its checksum, and what is built into each package, as its record says (the
C library, the compiler's run-time library and any C++ library, with the
Debian package and version they came from and their licenses). The same
files and packages give the same bytes: no time but SOURCE_DATE_EPOCH, no
random identifier.
"""

import hashlib
import json
import os
import re
import sys
import uuid
from datetime import datetime, timezone

from greet import cli
from greet import files as rf
from greet import record as release_record
from greet.toolchain import Toolchain

GREET_LICENSE = "MIT"
SUPPLIER = "Organization: The greet authors"
LIBGCC_LICENSE = "GPL-3.0-or-later WITH GCC-exception-3.1"
# Each C library a record can name: its name here, license and what it is.
# MinGW-w64's runtime: ZPL 2.1, its start-up files in the public domain.
LIBRARIES = {
    "glibc": ("glibc", "LGPL-2.1-or-later", "The GNU C library"),
    "musl": ("musl", "MIT", "The musl C library"),
    "mingw-w64": ("mingw-w64-crt", "ZPL-2.1 AND LicenseRef-public-domain",
                  "MinGW-w64's C runtime start-up and import libraries"),
    # As Debian's copyright file gives the parts greet links: musl's stdio,
    # cloudlibc's system interface, the rest wasi-libc's own.
    "wasi-libc": ("wasi-libc", "MIT AND BSD-2-Clause AND CC0-1.0",
                  "The WASI C library"),
}
# What a record's other packages hold, by its field: the C++ library and a
# compiler's run-time library other than GCC's (whose is the Compiler's).
LLVM_LICENSE = "Apache-2.0 WITH LLVM-exception"
# greet takes nothing from libc++'s archive (wasm-ld --trace shows it):
# only its headers' inline code is compiled in, under the LLVM exception.
LINKED = {
    "Cxx-Library-Package": ("libc++", LLVM_LICENSE,
                            "LLVM's C++ library, whose headers greet is "
                            "compiled with: their inline code is in greet, "
                            "nothing of its archive"),
    "Runtime-Package": ("compiler-rt", LLVM_LICENSE,
                        "LLVM's compiler run-time builtins, which greet is "
                        "linked against, taking only what its code calls"),
}
# How a package's greet has its C library, and what SPDX calls that.
LINKS = {"dynamic": ("DEPENDS_ON", "which greet loads at run time"),
         "static": ("STATIC_LINK", "linked into greet")}
# What a kind of file is for, SPDX's word; any other is an archive.
PURPOSES = {"source": "SOURCE", "deb": "INSTALL", "rpm": "INSTALL"}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text)


class Sbom:
    def __init__(self, packages):
        self.toolchain = packages
        self.packages = {}
        self.relationships = []

    def component(self, name, debian_package, license_id, comment):
        """A piece built into a binary, from Debian's debian_package."""
        label = self.toolchain.providing(debian_package)
        if label is None:
            sys.exit(f"sbom.py: {debian_package} is not installed")
        version = self.toolchain.version[label]
        package_id = spdx_id(f"{name}-{label}")
        self.packages.setdefault(package_id, {
            "SPDXID": package_id,
            "name": name,
            "versionInfo": version,
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": license_id,
            "licenseDeclared": license_id,
            "copyrightText": "NOASSERTION",
            "comment": f"{comment}, from Debian's package {label} "
                       f"{version}",
            "primaryPackagePurpose": "LIBRARY",
        })
        return package_id

    def relate(self, a, kind, b):
        self.relationships.append({"spdxElementId": a,
                                   "relationshipType": kind,
                                   "relatedSpdxElement": b})


def main(argv):
    top = cli.Parser(prog="sbom.py", description=__doc__)
    for operand in ("DIST", "FILES", "VERSION", "SOURCE_DATE_EPOCH"):
        top.add_argument(operand.lower(), metavar=operand)
    args = top.parse_args(argv)
    dist, plan, version = args.dist, args.files, args.version
    if not args.source_date_epoch.isdigit() or \
            not args.source_date_epoch.isascii():
        top.error(f"SOURCE_DATE_EPOCH {rf.shown(args.source_date_epoch)} is "
                  "no time in seconds")
    epoch = int(args.source_date_epoch)
    sbom = Sbom(Toolchain())
    files = release_record.read(plan)[1]
    (own,) = release_record.select(files, ["Kind=sbom"])
    (source,) = release_record.select(files, ["Kind=source"])
    shipped = []
    for record in files:
        name = record["File"]
        if record["Kind"] in ("sbom", "record"):
            continue
        package_id = spdx_id(name)
        sbom.packages[package_id] = {
            "SPDXID": package_id,
            "name": "greet",
            "versionInfo": version,
            "packageFileName": name,
            "supplier": SUPPLIER,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "checksums": [{"algorithm": "SHA256",
                           "checksumValue": sha256(os.path.join(dist, name))}],
            "licenseConcluded": GREET_LICENSE,
            "licenseDeclared": GREET_LICENSE,
            "copyrightText": "Copyright The greet authors",
            "primaryPackagePurpose": PURPOSES.get(record["Kind"], "ARCHIVE"),
        }
        shipped.append(package_id)
        if record is source:
            continue
        sbom.relate(package_id, "GENERATED_FROM", spdx_id(source["File"]))
        if "Libc" not in record:
            continue
        library, license_id, what = LIBRARIES[record["Libc"]]
        relation, how = LINKS[record["Linkage"]]
        libc = sbom.component(library, record["Libc-Package"], license_id,
                              f"{what}, {how}")
        sbom.relate(package_id, relation, libc)
        if "Runtime-Package" not in record:
            libgcc = sbom.component("libgcc", record["Compiler"],
                                    LIBGCC_LICENSE,
                                    "GCC's run-time library and start files, "
                                    "linked into greet")
            sbom.relate(package_id, "STATIC_LINK", libgcc)
        for field, (name, license_id, what) in LINKED.items():
            if field in record:
                linked = sbom.component(name, record[field], license_id, what)
                sbom.relate(package_id, "STATIC_LINK", linked)

    for package_id in shipped:
        sbom.relate("SPDXRef-DOCUMENT", "DESCRIBES", package_id)

    source_sha = sha256(os.path.join(dist, source["File"]))
    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": f"greet-{version}",
        # Named by the release's source, so the same release has the same.
        "documentNamespace": "urn:uuid:" + str(
            uuid.uuid5(uuid.NAMESPACE_URL, f"greet:{version}:{source_sha}")),
        "creationInfo": {
            "created": datetime.fromtimestamp(epoch, timezone.utc)
            .strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: The greet authors",
                         "Tool: greet-sbom"],
        },
        "packages": [sbom.packages[k] for k in sorted(sbom.packages)],
        "relationships": sbom.relationships,
        "hasExtractedLicensingInfos": [{
            "licenseId": "LicenseRef-public-domain",
            "name": "public domain",
            "extractedText": "This file has no copyright assigned and is "
                             "placed in the Public Domain.",
        }],
    }
    with open(os.path.join(dist, own["File"]), "w") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")
    return 0


if __name__ == "__main__":
    cli.run(main)
