#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""The application manifest of a Windows program held to the rules of
Microsoft's manifest schema and the settings this program must carry, one
line a rule, PASS or FAIL.

  manifest_check.py VERSION PROGRAM.exe|MANIFEST.xml

The manifest is read from the program's RT_MANIFEST resource (type 24, id 1,
the one process creation takes), or from a file. VERSION is the project's
version (a.b.c): the identity must give it as a.b.c.0. The processor the
identity names must be the program's (x86 for i686, amd64 for x86_64; a file
alone must name one of those). Exit status 1 when a rule fails.
"""

import sys

import pefile
from lxml import etree

ASM1 = "urn:schemas-microsoft-com:asm.v1"
ASM3 = "urn:schemas-microsoft-com:asm.v3"
ASM2 = "urn:schemas-microsoft-com:asm.v2"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
WS2005 = "http://schemas.microsoft.com/SMI/2005/WindowsSettings"
WS2016 = "http://schemas.microsoft.com/SMI/2016/WindowsSettings"
ARCH = {"IMAGE_FILE_MACHINE_I386": "x86", "IMAGE_FILE_MACHINE_AMD64": "amd64"}
# The supportedOS ids: Vista, 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {
    "{e2011457-1546-43c5-a5fe-008deee3d3f0}": "Vista",
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": "7",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": "8",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": "8.1",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": "10 and 11",
}
failed = False


def rule(name, ok, text):
    global failed
    failed |= not ok
    print(f"{'PASS' if ok else 'FAIL':<5} manifest {name}: {text}")


def read(path):
    """The manifest's bytes and the processor it must name (None: any)."""
    with open(path, "rb") as f:
        head = f.read(2)
    if head != b"MZ":
        with open(path, "rb") as f:
            return f.read(), None
    pe = pefile.PE(path)
    machine = pefile.MACHINE_TYPE[pe.FILE_HEADER.Machine]
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for ident in kind.directory.entries:
            if ident.id == 1:  # CREATEPROCESS_MANIFEST_RESOURCE_ID
                data = ident.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size), ARCH.get(machine, machine)
    return None, ARCH.get(machine, machine)


def element_children(node):
    return [c for c in node if isinstance(c.tag, str)]


def main():
    version, path = sys.argv[1], sys.argv[2]
    data, arch = read(path)
    print(f"{path}: manifest of {len(data) if data else 0} bytes")
    if not data:
        rule("resource", False, "no RT_MANIFEST resource with id 1")
        return 1
    try:
        root = etree.fromstring(data, etree.XMLParser(resolve_entities=False, no_network=True))
    except etree.XMLSyntaxError as e:
        rule("well-formed", False, str(e))
        return 1
    rule("well-formed", True, "parsed as XML")
    rule("root", root.tag == f"{{{ASM1}}}assembly" and root.get("manifestVersion") == "1.0",
         f"{root.tag} manifestVersion={root.get('manifestVersion')} (expected {{{ASM1}}}assembly 1.0)")

    # The schema: assemblyIdentity is the first child of assembly (after an
    # optional noInherit), with type, name and version; version has four
    # parts of at most 65535.
    children = [c for c in element_children(root) if c.tag != f"{{{ASM1}}}noInherit"]
    first = children[0] if children else None
    rule("assemblyIdentity first", first is not None and first.tag == f"{{{ASM1}}}assemblyIdentity",
         f"first element: {first.tag if first is not None else 'none'}")
    if first is not None and first.tag == f"{{{ASM1}}}assemblyIdentity":
        missing = [a for a in ("type", "name", "version") if not first.get(a)]
        rule("assemblyIdentity attributes", not missing,
             "type, name, version present" if not missing else "missing: " + " ".join(missing))
        parts = (first.get("version") or "").split(".")
        four = len(parts) == 4 and all(p.isdigit() and int(p) <= 65535 for p in parts)
        want = version + ".0"
        rule("assemblyIdentity version", four and first.get("version") == want,
             f"{first.get('version')} (expected {want}, four parts)")
        rule("assemblyIdentity type", first.get("type") == "win32", f"{first.get('type')} (expected win32)")
        got = first.get("processorArchitecture")
        ok = got == arch if arch else got in ARCH.values()
        rule("assemblyIdentity processorArchitecture", ok,
             f"{got} (expected {arch or ' or '.join(ARCH.values())})")

    # The execution level: trustInfo/security/requestedPrivileges/
    # requestedExecutionLevel, in the v2 or v3 namespace, exactly once.
    levels = []
    for ns in (ASM2, ASM3):
        levels += root.findall(f"{{{ns}}}trustInfo/{{{ns}}}security/{{{ns}}}requestedPrivileges/"
                               f"{{{ns}}}requestedExecutionLevel")
    if len(levels) != 1:
        rule("requestedExecutionLevel", False, f"{len(levels)} trustInfo/.../requestedExecutionLevel (expected 1)")
    else:
        lv = levels[0]
        rule("requestedExecutionLevel", lv.get("level") == "asInvoker" and lv.get("uiAccess") == "false",
             f"level={lv.get('level')} uiAccess={lv.get('uiAccess')} (expected asInvoker, false)")

    # DPI: Windows 10 1703 and later per monitor v2; 1607, which does not
    # know PerMonitorV2, the next value, which must be the system DPI, not
    # per monitor v1; before 10 dpiAware, which must not be per monitor
    # (true/pm or per monitor would be v1 on 8.1).
    settings = root.findall(f"{{{ASM3}}}application/{{{ASM3}}}windowsSettings")
    awareness = [e.text for s in settings for e in s.findall(f"{{{WS2016}}}dpiAwareness")]
    aware = [e.text for s in settings for e in s.findall(f"{{{WS2005}}}dpiAware")]
    values = [v.strip().lower() for v in (awareness[0] if len(awareness) == 1 else "").split(",")]
    known = {"unaware", "system", "permonitor", "permonitorv2"}
    rule("dpiAwareness", len(awareness) == 1 and values[:2] == ["permonitorv2", "system"]
         and all(v in known for v in values),
         f"{awareness} (expected one, 'PerMonitorV2, System' in the 2016 WindowsSettings namespace)")
    rule("dpiAware", len(aware) == 1 and (aware[0] or "").strip().lower() == "true",
         f"{aware} (expected one, 'true' in the 2005 WindowsSettings namespace)")

    ids = [e.get("Id") for e in root.findall(f"{{{COMPAT}}}compatibility/{{{COMPAT}}}application/"
                                             f"{{{COMPAT}}}supportedOS")]
    unknown = [i for i in ids if i not in SUPPORTED_OS]
    rule("supportedOS", sorted(ids) == sorted(SUPPORTED_OS) and not unknown,
         ", ".join(SUPPORTED_OS.get(i, f"unknown {i}") for i in ids) + " (expected Vista to 11, once each)")

    controls = [d for d in root.findall(f"{{{ASM1}}}dependency/{{{ASM1}}}dependentAssembly/{{{ASM1}}}assemblyIdentity")
                if d.get("name") == "Microsoft.Windows.Common-Controls"]
    rule("common controls 6", len(controls) == 1 and controls[0].get("version") == "6.0.0.0"
         and controls[0].get("publicKeyToken") == "6595b64144ccf1df" and controls[0].get("type") == "win32",
         f"{[dict(c.attrib) for c in controls]}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
