"""Checks greet.exe with pefile, a reader independent of the tools that
wrote it: a 64-bit console program that imports only DLLs every Windows
has, holds no time, stays small, and carries the project's version
resource and manifest.

    pe-image.py [--own-flags] [--stripped] NAME VERSION SUMMARY VENDOR EXE

--own-flags: built with GREET_OWN_FLAGS, so ASLR, DEP and terminal-server
awareness are required. --stripped: EXE is the one a package ships, with
no symbols or debug sections left.
"""

import argparse
import sys
import xml.etree.ElementTree as ElementTree

import pefile

AMD64 = pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
CONSOLE = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
RELOCS_STRIPPED = pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
BASERELOC = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]
OWN_FLAGS = ["HIGH_ENTROPY_VA", "DYNAMIC_BASE", "NX_COMPAT",
             "TERMINAL_SERVER_AWARE"]
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll"}
MAX_BYTES = 65536
SYMBOL_SIZE = 18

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


def section_names(pe, data):
    """Each section's name. A long one, "/OFFSET", is read from the COFF
    string table after the symbols."""
    header = pe.FILE_HEADER
    strings = (header.PointerToSymbolTable
               + SYMBOL_SIZE * header.NumberOfSymbols)
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name[:1] == b"/" and name[1:].isdigit() and \
                header.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = data[start:start + 256].split(b"\0")[0]
        names.append(name.decode("ascii", "replace"))
    return names


def check_headers(pe, own_flags):
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    if header.Machine != AMD64:
        machine = pefile.MACHINE_TYPE.get(header.Machine, hex(header.Machine))
        fail(f"machine is {machine}, not AMD64")
    if optional.Magic != pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS:
        # The rest of the optional header, read as PE32+, would be nonsense.
        fail(f"optional header magic is {optional.Magic:#x}, not PE32+")
        return False
    if optional.Subsystem != CONSOLE:
        subsystem = pefile.SUBSYSTEM_TYPE.get(optional.Subsystem,
                                              optional.Subsystem)
        fail(f"subsystem is {subsystem}, not the console")
    if not own_flags:
        return True
    # The packager's flags decide these in a distribution's build.
    for flag in OWN_FLAGS:
        if not optional.DllCharacteristics & \
                pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + flag]:
            fail(f"DllCharacteristics lacks {flag}")
    # ASLR moves only an image that keeps its relocations.
    relocations = optional.DATA_DIRECTORY[BASERELOC].Size
    if header.Characteristics & RELOCS_STRIPPED or not relocations:
        fail("no base relocations: DYNAMIC_BASE cannot move it")
    return True


def check_imports(pe):
    dlls = [entry.dll.decode("ascii", "replace") for entry in
            getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) +
            getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]
    if not dlls:
        fail("no imports found")
    for dll in dlls:
        if dll.lower() not in SYSTEM_DLLS:
            fail(f"imports {dll}, not a system DLL")
    return dlls


def resource_directories(directory):
    """The resource tree's directory tables, at every level."""
    yield directory
    for entry in directory.entries:
        if hasattr(entry, "directory"):
            yield from resource_directories(entry.directory)


def check_times(pe):
    # The linker and strip write the time unless told not to, and then the
    # same sources would not give the same bytes.
    if pe.FILE_HEADER.TimeDateStamp:
        fail(f"the header's timestamp is {pe.FILE_HEADER.TimeDateStamp}, "
             "not 0")
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    times = {table.struct.TimeDateStamp
             for table in resource_directories(root)} if root else set()
    if times - {0}:
        fail(f"resource directories have timestamps {sorted(times - {0})}")


def check_size(pe, data, stripped):
    """The size of the headers and of every section but the debug ones,
    about what a package ships; checks a stripped EXE kept none of those."""
    header = pe.FILE_HEADER
    names = section_names(pe, data)
    debug = [name for name in names if name.startswith((".debug", ".zdebug"))]
    if stripped:
        if header.PointerToSymbolTable or header.NumberOfSymbols:
            fail(f"not stripped: {header.NumberOfSymbols} symbols")
        if debug:
            fail(f"not stripped: debug sections {' '.join(debug)}")
    end = max((section.PointerToRawData + section.SizeOfRawData
               for section in pe.sections), default=0)
    if len(data) < end:
        fail(f"truncated: {len(data)} bytes, its sections end at {end}")
    size = pe.OPTIONAL_HEADER.SizeOfHeaders + sum(
        section.SizeOfRawData
        for section, name in zip(pe.sections, names) if name not in debug)
    if size > MAX_BYTES:
        fail(f"{size} bytes without symbols and debug sections, "
             f"over {MAX_BYTES}")
    return size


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
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--own-flags", action="store_true")
    parser.add_argument("--stripped", action="store_true")
    for field in "name", "version", "summary", "vendor", "exe":
        parser.add_argument(field)
    args = parser.parse_args()
    try:
        with open(args.exe, "rb") as file:
            data = file.read()
        pe = pefile.PE(data=data)
    except (OSError, pefile.PEFormatError) as error:
        print(f"FAIL: {args.exe}: {error}", file=sys.stderr)
        return 1
    dlls, size = [], 0
    try:
        if check_headers(pe, args.own_flags):
            dlls = check_imports(pe)
            check_times(pe)
            size = check_size(pe, data, args.stripped)
            check_version(pe, args.name, args.version, args.summary,
                          args.vendor)
            check_manifest(pe)
    except (AttributeError, IndexError, KeyError, ValueError) as error:
        fail(f"unreadable: {error!r}")
    for message in failures:
        print(f"FAIL: {args.exe}: {message}", file=sys.stderr)
    if not failures:
        print(f"imports: {' '.join(dlls)}; {size} bytes without symbols; "
              f"version {'.'.join(map(str, version_numbers(args.version)))}; "
              f"manifest: asInvoker, {', '.join(SUPPORTED_OS.values())}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
