#!/usr/bin/python3
"""Checks a release's bill of materials as an SPDX 2.3 reader would.

    tests/packages/spdx-check.py DIST

It checks the fields and types SPDX's JSON schema requires; SPDX-form
identifiers, each defined once, related only to defined ones; license
expressions of SPDX's licenses and exceptions or of LicenseRef-s defined
once; and a package with its SHA-256 for every file in the build record
but the SBOM and the record.
"""

import hashlib
import json
import os
import re
import sys

from license_expression import (ExpressionError, LicenseSymbol, Licensing,
                                get_spdx_licensing)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                os.pardir, os.pardir, "lib"))
from greet import record as release_record  # noqa: E402

ID = re.compile(r"^SPDXRef-[A-Za-z0-9.-]+$")
LICENSE_REF = re.compile(r"^LicenseRef-[A-Za-z0-9.-]+$")
RELATIONSHIPS = {"DESCRIBES", "GENERATED_FROM", "STATIC_LINK", "DEPENDS_ON"}
errors = []


def need(ok, text):
    if not ok:
        errors.append(text)


def fields(what, obj, required):
    for name, kind in required.items():
        need(isinstance(obj.get(name), kind),
             f"{what}: '{name}' is not a {kind.__name__}")


def licensing(refs):
    """SPDX's licenses and exceptions by their current identifiers, plus
    refs; not the library's aliases or its own LicenseRef- names."""
    symbols = [LicenseSymbol(s.key, is_exception=s.is_exception)
               for s in get_spdx_licensing().known_symbols.values()
               if not s.key.startswith("LicenseRef-")]
    return Licensing(symbols + [LicenseSymbol(ref) for ref in refs])


def license_error(expression, known):
    """Why expression is not an SPDX expression over known; None if it is."""
    if expression in ("NOASSERTION", "NONE"):
        return None
    if not isinstance(expression, str) or not expression.strip():
        return "not an expression"
    # SPDX takes identifiers in any case, but operators only in upper case.
    lowered = [w for w in re.split(r"[\s()]+", expression)
               if w.upper() in ("AND", "OR", "WITH") and not w.isupper()]
    if lowered:
        return f"operator '{lowered[0]}' is not upper case"
    try:
        known.parse(expression, validate=True, strict=True)
    except ExpressionError as e:
        return str(e)
    return None


def main():
    dist = sys.argv[1]
    files = release_record.read(dist)[1]
    names = [f["File"] for f in release_record.select(files, ["Kind=sbom"])]
    if len(names) != 1:
        sys.exit(f"spdx-check: the build record in {dist} names "
                 f"{len(names)} bills of materials")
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

    refs = set()
    for info in doc.get("hasExtractedLicensingInfos", []):
        ref = info.get("licenseId") if isinstance(info, dict) else None
        what = f"extracted license '{ref}'"
        if not (isinstance(ref, str) and LICENSE_REF.match(ref)):
            errors.append(f"{what}: not a LicenseRef- identifier")
        elif ref.lower() in {r.lower() for r in refs}:
            errors.append(f"{what}: defined twice")
        elif not info.get("extractedText"):
            errors.append(f"{what}: no extractedText")
        else:
            refs.add(ref)
    known = licensing(refs)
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
                error = license_error(package[key], known)
                need(error is None, f"{what}: {key} '{package[key]}': {error}")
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

    for record in files:
        name = record["File"]
        if record["Kind"] in ("sbom", "record"):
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
