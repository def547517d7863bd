"""Reads a Windows executable's version resource and application manifest
back with pefile, a reader independent of the tools that wrote them, and
checks them against the project's version and names.

    pe-resources.py NAME VERSION SUMMARY VENDOR EXE
"""

import sys
import xml.etree.ElementTree as ElementTree

import pefile

RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
# The manifest Windows reads when it creates the process.
PROCESS_MANIFEST_ID = 1
# U.S. English (0409) in Unicode (code page 1200, 04b0).
STRING_TABLE = "040904b0"
TRANSLATION = "0x0409 0x04b0"

SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
}
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"

failures = []


def fail(message):
    failures.append(message)


def resources(pe, type_id):
    """{resource ID: [data of each language]} of one resource type."""
    found = {}
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in directory.entries if directory else []:
        if type_entry.id != type_id:
            continue
        for entry in type_entry.directory.entries:
            found[entry.id] = [
                pe.get_data(language.data.struct.OffsetToData,
                            language.data.struct.Size)
                for language in entry.directory.entries]
    return found


def version_numbers(version):
    """The four 16-bit numbers Windows keeps: 1.0.0 is 1.0.0.0."""
    numbers = [int(part) for part in version.split(".")] + [0, 0, 0]
    return numbers[:4]


def check_version(pe, name, version, summary, vendor):
    if len(resources(pe, RT_VERSION)) != 1:
        fail("not exactly one version resource")
        return
    fixed = pe.VS_FIXEDFILEINFO[0]
    major, minor, patch, tweak = version_numbers(version)
    want = (major << 16 | minor, patch << 16 | tweak)
    for field in "FileVersion", "ProductVersion":
        got = (getattr(fixed, field + "MS"), getattr(fixed, field + "LS"))
        if got != want:
            fail(f"{field} numbers are {got}, expected {want}")

    want_strings = {
        "CompanyName": vendor,
        "FileDescription": summary,
        "FileVersion": version,
        "InternalName": name,
        "LegalCopyright": vendor,
        "OriginalFilename": name + ".exe",
        "ProductName": name,
        "ProductVersion": version,
    }
    tables, translations = [], []
    for info in pe.FileInfo[0]:
        tables += getattr(info, "StringTable", [])
        translations += [var.entry.get(b"Translation")
                         for var in getattr(info, "Var", [])]
    if [table.LangID.decode().lower() for table in tables] != [STRING_TABLE]:
        fail(f"string tables are not the one {STRING_TABLE}")
        return
    strings = {key.decode(): value.decode()
               for key, value in tables[0].entries.items()}
    for key in sorted(want_strings.keys() | strings.keys()):
        if strings.get(key) != want_strings.get(key):
            fail(f"{key} is {strings.get(key)!r}, "
                 f"expected {want_strings.get(key)!r}")
    if translations != [TRANSLATION]:
        fail(f"translations are {translations}, expected {TRANSLATION}")


def check_manifest(pe):
    manifests = resources(pe, RT_MANIFEST)
    if list(manifests) != [PROCESS_MANIFEST_ID] or \
            len(manifests[PROCESS_MANIFEST_ID]) != 1:
        fail(f"manifests are {manifests!r:.200}, expected one with ID 1")
        return
    try:
        root = ElementTree.fromstring(manifests[PROCESS_MANIFEST_ID][0])
    except ElementTree.ParseError as error:
        fail(f"the manifest is not XML: {error}")
        return
    if root.tag != ASM_V1 + "assembly":
        fail(f"the manifest's root is {root.tag}")

    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/"
                          f"{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    attributes = [level.attrib for level in levels]
    want = [{"level": "asInvoker", "uiAccess": "false"}]
    if attributes != want:
        fail(f"requestedExecutionLevel is {attributes}, expected {want}")

    ids = [os.get("Id", "").lower() for os in root.findall(
        f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
        f"{COMPATIBILITY}supportedOS")]
    for guid, system in SUPPORTED_OS.items():
        if guid not in ids:
            fail(f"supportedOS lacks {system}")
    for guid in ids:
        if guid not in SUPPORTED_OS:
            fail(f"supportedOS names an unknown system {guid}")


def main():
    name, version, summary, vendor, exe = sys.argv[1:]
    try:
        pe = pefile.PE(exe)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL: {exe}: {error}", file=sys.stderr)
        return 1
    check_version(pe, name, version, summary, vendor)
    check_manifest(pe)
    for message in failures:
        print(f"FAIL: {message}", file=sys.stderr)
    if not failures:
        print(f"version {'.'.join(map(str, version_numbers(version)))}; "
              f"manifest: asInvoker, {', '.join(SUPPORTED_OS.values())}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
