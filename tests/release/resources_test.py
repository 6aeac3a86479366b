#!/usr/bin/env python3
"""Reads the resources back out of the built quibrel.exe with wrestool (icoutils) and checks
what Windows takes from them: the version details Explorer shows, in Spanish (Spain), with the
project's version; and the application manifest as resource 1, asInvoker, Windows 7 to 11,
and nothing that changes how the program runs.

  resources_test.py EXE VERSION
"""

import re
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET

RT_VERSION = 16
RT_MANIFEST = 24
SPANISH_SPAIN = 0x0C0A
UNICODE_CODE_PAGE = 1200
ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPATIBILITY = "urn:schemas-microsoft-com:compatibility.v1"
SUPPORTED_OS = {
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "Windows 10 and 11",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "Windows 8.1",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "Windows 8",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "Windows 7",
}


def wrestool(*args: str) -> bytes:
    done = subprocess.run(["wrestool", *args], capture_output=True, timeout=60, check=False)
    if done.returncode != 0:
        sys.exit(f"wrestool {' '.join(args)} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout


def listed_resources(exe: str) -> set[tuple[int, int, int]]:
    """(type, name, language) of every resource, as wrestool lists them."""
    found = set()
    for line in wrestool("-l", exe).decode().splitlines():
        fields = dict(re.findall(r"--(type|name|language)=(\d+)", line))
        if len(fields) == 3:
            found.add((int(fields["type"]), int(fields["name"]), int(fields["language"])))
    return found


def version_node(data: bytes, offset: int) -> tuple[str, bytes, list, int]:
    """One node of a VS_VERSIONINFO tree: key, value bytes, children, and the next offset.
    Every node is wLength, wValueLength, wType, a NUL-ended UTF-16 key, then the value and
    the children, each aligned to 4 bytes."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = (key_end + 2 + 3) & ~3
    value_size = value_length * 2 if value_type == 1 else value_length  # text counts WCHARs
    value = data[value_start:value_start + value_size]
    children = []
    child = (value_start + value_size + 3) & ~3
    while child < end:
        node = version_node(data, child)
        children.append(node[:3])
        child = (node[3] + 3) & ~3
    return key, value, children, end


def version_strings(data: bytes) -> tuple[bytes, dict[str, dict[str, str]], bytes]:
    """The fixed file info, the string tables by block name, and the Translation value."""
    key, fixed, children, _ = version_node(data, 0)
    assert key == "VS_VERSION_INFO", key
    tables, translation = {}, b""
    for child_key, _, grandchildren in children:
        if child_key == "StringFileInfo":
            for block, _, values in grandchildren:
                tables[block] = {name: text.decode("utf-16-le").rstrip("\0")
                                 for name, text, _ in values}
        elif child_key == "VarFileInfo":
            translation = next(value for name, value, _ in grandchildren if name == "Translation")
    return fixed, tables, translation


def check_version(exe: str, version: str) -> list[str]:
    raw = wrestool("-x", "--raw", f"--type={RT_VERSION}", exe)
    if not raw:
        return ["no version resource"]
    fixed, tables, translation = version_strings(raw)
    faults = []
    block = f"{SPANISH_SPAIN:04X}{UNICODE_CODE_PAGE:04X}"
    if list(tables) != [block]:
        faults.append(f"string blocks {list(tables)}, expected only {block}")
    if translation != struct.pack("<HH", SPANISH_SPAIN, UNICODE_CODE_PAGE):
        faults.append(f"Translation {translation.hex()} is not Spanish (Spain), Unicode")
    expected = {
        "CompanyName": "quibrel",
        "FileDescription": "Corrección del archivo del modelo 347 para la AEAT",
        "FileVersion": version,
        "InternalName": "quibrel.exe",
        "LegalCopyright": None,  # present and non-empty
        "OriginalFilename": "quibrel.exe",
        "ProductName": "quibrel",
        "ProductVersion": version,
    }
    strings = tables.get(block, {})
    for name, want in expected.items():
        got = strings.get(name)
        if not got or (want is not None and got != want):
            faults.append(f"{name} = {got!r}, expected {want!r}")
    # VS_FIXEDFILEINFO: signature, struct version, then file and product version as
    # (minor, major, patch-of-build, build) 16-bit halves of two 32-bit words each.
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    parts = [int(p) for p in version.split(".")] + [0] * (4 - len(version.split(".")))
    want_ms, want_ls = parts[0] << 16 | parts[1], parts[2] << 16 | parts[3]
    if signature != 0xFEEF04BD:
        faults.append(f"fixed file info signature {signature:#x}")
    if (file_ms, file_ls) != (want_ms, want_ls) or (product_ms, product_ls) != (want_ms, want_ls):
        faults.append(f"binary versions {file_ms:#x}.{file_ls:#x} / {product_ms:#x}."
                      f"{product_ls:#x}, expected {want_ms:#x}.{want_ls:#x}")
    return faults


def check_manifest(exe: str) -> list[str]:
    faults = []
    manifests = [r for r in listed_resources(exe) if r[0] == RT_MANIFEST]
    if [name for _, name, _ in manifests] != [1]:
        faults.append(f"manifest resources {manifests}, expected exactly one named 1")
        return faults
    root = ET.fromstring(wrestool("-x", "--raw", f"--type={RT_MANIFEST}", "--name=1", exe))
    levels = root.findall(f".//{{{ASM_V3}}}requestedExecutionLevel")
    if [(e.get("level"), e.get("uiAccess")) for e in levels] != [("asInvoker", "false")]:
        faults.append(f"execution levels {[e.attrib for e in levels]}, expected asInvoker")
    ids = [e.get("Id") for e in root.iter(f"{{{COMPATIBILITY}}}supportedOS")]
    if sorted(ids) != sorted(SUPPORTED_OS):
        faults.append(f"supportedOS {ids}, expected {sorted(SUPPORTED_OS)}")
    # Only these elements: anything else (dpiAware, activeCodePage, dependencies, ...)
    # would change how the program runs.
    allowed = {f"{{{ASM_V1}}}assembly", f"{{{ASM_V3}}}trustInfo", f"{{{ASM_V3}}}security",
               f"{{{ASM_V3}}}requestedPrivileges", f"{{{ASM_V3}}}requestedExecutionLevel",
               f"{{{COMPATIBILITY}}}compatibility", f"{{{COMPATIBILITY}}}application",
               f"{{{COMPATIBILITY}}}supportedOS"}
    extra = sorted({e.tag for e in root.iter()} - allowed)
    if extra:
        faults.append(f"manifest elements that change behaviour: {extra}")
    return faults


def main() -> int:
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    exe, version = sys.argv[1:]
    if shutil.which("wrestool") is None:
        sys.exit("wrestool not found: install icoutils (bash scripts/setup.sh)")
    faults = check_version(exe, version) + check_manifest(exe)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"resources of {exe}: version {version}, Spanish (Spain), manifest asInvoker, "
          "Windows 7 to 11")
    return 0


if __name__ == "__main__":
    sys.exit(main())
