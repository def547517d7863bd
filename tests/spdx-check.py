#!/usr/bin/env python3
"""Checks a release's bill of materials as an SPDX 2.3 reader would:

    tests/spdx-check.py DIST

the fields SPDX's JSON schema requires, and of the types it gives them;
identifiers of SPDX's form, each defined once, and every relationship
between defined ones; license expressions of known identifiers or of
references the document defines; and a package, with its SHA-256, for
every file the release ships but the SBOM itself, its build record and
its sums.
"""

import hashlib
import json
import os
import re
import sys

ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
LICENSES = {"MIT", "LGPL-2.1-or-later", "GPL-3.0-or-later", "ZPL-2.1",
            "CC0-1.0"}
EXCEPTIONS = {"GCC-exception-3.1"}
RELATIONSHIPS = {"DESCRIBES", "GENERATED_FROM", "STATIC_LINK", "DEPENDS_ON"}
errors = []


def need(ok, text):
    if not ok:
        errors.append(text)


def fields(what, obj, required):
    for name, kind in required.items():
        need(isinstance(obj.get(name), kind),
             f"{what}: '{name}' is not a {kind.__name__}")


def license_ok(expression, refs):
    words = re.split(r"\s+|[()]", expression)
    words = [w for w in words if w]
    for i, word in enumerate(words):
        if word in ("AND", "OR"):
            continue
        if word == "WITH":
            if i + 1 >= len(words) or words[i + 1] not in EXCEPTIONS:
                return False
            continue
        if i and words[i - 1] == "WITH":
            continue
        if word not in LICENSES and word not in refs and word not in (
                "NOASSERTION", "NONE"):
            return False
    return True


def main():
    dist = sys.argv[1]
    names = [n for n in os.listdir(dist) if n.endswith(".spdx.json")]
    if len(names) != 1:
        sys.exit(f"spdx-check: {dist} holds {len(names)} .spdx.json files")
    with open(os.path.join(dist, names[0])) as f:
        doc = json.load(f)

    fields("document", doc, {"spdxVersion": str, "dataLicense": str,
                             "SPDXID": str, "name": str,
                             "documentNamespace": str, "creationInfo": dict,
                             "packages": list, "relationships": list})
    need(doc.get("spdxVersion") == "SPDX-2.3", "spdxVersion is not SPDX-2.3")
    need(doc.get("dataLicense") == "CC0-1.0", "dataLicense is not CC0-1.0")
    need(doc.get("SPDXID") == "SPDXRef-DOCUMENT", "the document's SPDXID")
    need(re.match(r"^[a-z][a-z0-9+.-]*:[^#\s]+$",
                  doc.get("documentNamespace", "")) is not None,
         "documentNamespace is not an absolute URI without '#'")
    info = doc.get("creationInfo", {})
    need(re.match(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$",
                  str(info.get("created"))) is not None,
         "creationInfo.created is not a UTC time")
    need(bool(info.get("creators")) and all(
        re.match(r"^(Person|Organization|Tool): .+", c)
        for c in info.get("creators", [])), "creationInfo.creators")

    refs = {x.get("licenseId") for x in doc.get("hasExtractedLicensingInfos", [])
            if str(x.get("licenseId", "")).startswith("LicenseRef-")
            and x.get("extractedText")}
    ids = {"SPDXRef-DOCUMENT"}
    by_file = {}
    for package in doc.get("packages", []):
        what = f"package {package.get('SPDXID')}"
        fields(what, package, {"SPDXID": str, "name": str,
                               "downloadLocation": str})
        need(ID.match(package.get("SPDXID", "")) is not None, f"{what}: SPDXID")
        need(package.get("SPDXID") not in ids, f"{what}: defined twice")
        ids.add(package.get("SPDXID"))
        for key in ("licenseConcluded", "licenseDeclared"):
            if key in package:
                need(license_ok(package[key], refs),
                     f"{what}: {key} '{package[key]}'")
        for checksum in package.get("checksums", []):
            need(checksum.get("algorithm") == "SHA256" and re.match(
                "^[0-9a-f]{64}$", checksum.get("checksumValue", "")),
                f"{what}: a checksum")
        if "packageFileName" in package:
            by_file[package["packageFileName"]] = package
    for relation in doc.get("relationships", []):
        need(relation.get("relationshipType") in RELATIONSHIPS,
             f"relationship type {relation.get('relationshipType')}")
        for end in ("spdxElementId", "relatedSpdxElement"):
            need(relation.get(end) in ids,
                 f"relationship to undefined {relation.get(end)}")

    for name in sorted(os.listdir(dist)):
        if name.startswith(("SHA256SUMS", "unsigned.")) or name.endswith(
                (".buildinfo", ".spdx.json")):
            continue
        package = by_file.get(name)
        if package is None:
            errors.append(f"{name}: not in the SBOM")
            continue
        with open(os.path.join(dist, name), "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        values = [c.get("checksumValue") for c in package.get("checksums", [])]
        need(digest in values, f"{name}: its SHA-256 is not the SBOM's")
        need(any(r.get("relationshipType") == "DESCRIBES"
                 and r.get("relatedSpdxElement") == package.get("SPDXID")
                 for r in doc.get("relationships", [])),
             f"{name}: the document does not describe it")

    for error in errors:
        print(f"spdx-check: {error}", file=sys.stderr)
    if errors:
        sys.exit(1)
    print(f"spdx-check: {names[0]} holds, {len(by_file)} files")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: spdx-check.py DIST")
    main()
