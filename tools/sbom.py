#!/usr/bin/env python3
"""Writes a release's software bill of materials, SPDX 2.3 in JSON:

    tools/sbom.py DIST VERSION SOURCE_DATE_EPOCH

Every file in DIST, with its checksum, and what is built into each binary:
the C library and GCC's runtime, with the Debian package and version they
came from and their licenses. The same files and packages give the same
bytes: no time but SOURCE_DATE_EPOCH, no random identifier.
"""

import hashlib
import json
import os
import re
import sys
import uuid
from datetime import datetime, timezone

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import debian_packages  # noqa: E402

GREET_LICENSE = "MIT"
SUPPLIER = "Organization: The greet authors"
LIBGCC_LICENSE = "GPL-3.0-or-later WITH GCC-exception-3.1"
# MinGW-w64's runtime: ZPL 2.1, its start-up files in the public domain.
MINGW_LICENSE = "ZPL-2.1 AND LicenseRef-public-domain"


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def spdx_id(text):
    return "SPDXRef-" + re.sub(r"[^A-Za-z0-9.-]+", "-", text)


class Sbom:
    def __init__(self, installed):
        self.installed = installed
        self.packages = {}
        self.relationships = []

    def component(self, name, debian_package, license_id, comment):
        """A piece built into a binary, from Debian's debian_package."""
        keys = self.installed.resolve(debian_package)
        if not keys:
            sys.exit(f"sbom: {debian_package} is not installed")
        key = sorted(keys)[0]
        package_id = spdx_id(f"{name}-{self.installed.label(key)}")
        self.packages.setdefault(package_id, {
            "SPDXID": package_id,
            "name": name,
            "versionInfo": self.installed.version(key),
            "supplier": "Organization: Debian",
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": license_id,
            "licenseDeclared": license_id,
            "copyrightText": "NOASSERTION",
            "comment": f"{comment}, from Debian's package "
                       f"{self.installed.label(key)} "
                       f"{self.installed.version(key)}",
            "primaryPackagePurpose": "LIBRARY",
        })
        return package_id

    def relate(self, a, kind, b):
        self.relationships.append({"spdxElementId": a,
                                   "relationshipType": kind,
                                   "relatedSpdxElement": b})


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: sbom.py DIST VERSION SOURCE_DATE_EPOCH")
    dist, version, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    installed = debian_packages.Installed()
    native = installed.native
    sbom = Sbom(installed)
    # The cross toolchains' triplets, by Debian's architecture.
    triplets = {}
    with open(os.path.join(os.path.dirname(__file__), "..", "cmake",
                           "architectures.txt")) as table:
        for row in table:
            if row.strip() and not row.startswith("#"):
                fields = row.split()
                triplets[fields[0]] = fields[1]

    files = sorted(f for f in os.listdir(dist)
                   if not f.startswith(("SHA256SUMS", "unsigned."))
                   and not f.endswith((".buildinfo", ".spdx.json")))
    source_name = f"greet-{version}.tar.gz"
    shipped = []
    for name in files:
        package_id = spdx_id(name)
        purpose = "SOURCE" if name == source_name else (
            "INSTALL" if name.endswith((".deb", ".rpm")) else "ARCHIVE")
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
            "primaryPackagePurpose": purpose,
        }
        shipped.append(package_id)
        if name == source_name:
            continue
        sbom.relate(package_id, "GENERATED_FROM", spdx_id(source_name))

        # What each kind of package's greet is built with.
        deb = re.fullmatch(rf"greet_{re.escape(version)}_([a-z0-9]+)\.deb",
                           name)
        tarball = re.fullmatch(
            rf"greet-{re.escape(version)}-linux-([a-z0-9]+)\.tar\.gz", name)
        if deb or name.endswith(".rpm"):
            arch = deb.group(1) if deb else native
            cross = arch != native
            glibc = sbom.component(
                "glibc", f"libc6-dev-{arch}-cross" if cross else "libc6-dev",
                "LGPL-2.1-or-later",
                "The GNU C library, which greet loads at run time")
            sbom.relate(package_id, "DEPENDS_ON", glibc)
            gcc = f"gcc-{triplets[arch]}" if cross else "gcc"
        elif tarball:
            arch = tarball.group(1)
            musl = sbom.component(
                "musl", "musl-dev" if arch == native else f"musl-dev:{arch}",
                "MIT", "The musl C library, linked into greet")
            sbom.relate(package_id, "STATIC_LINK", musl)
            gcc = "gcc" if arch == native else f"gcc-{triplets[arch]}"
        elif name.endswith(".zip"):
            mingw = sbom.component(
                "mingw-w64-crt", "mingw-w64-x86-64-dev", MINGW_LICENSE,
                "MinGW-w64's C runtime start-up and import libraries, "
                "linked into greet.exe")
            sbom.relate(package_id, "STATIC_LINK", mingw)
            gcc = "gcc-mingw-w64-x86-64-posix"
        else:
            continue
        libgcc = sbom.component("libgcc", gcc, LIBGCC_LICENSE,
                                "GCC's run-time library and start files, "
                                "linked into greet")
        sbom.relate(package_id, "STATIC_LINK", libgcc)

    for package_id in shipped:
        sbom.relate("SPDXRef-DOCUMENT", "DESCRIBES", package_id)

    source_sha = sha256(os.path.join(dist, source_name))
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
    out = os.path.join(dist, f"greet-{version}.spdx.json")
    with open(out, "w") as f:
        json.dump(document, f, indent=2, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
