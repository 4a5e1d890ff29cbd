#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""A Windows program held to the rules of Microsoft's binary analyser BinSkim
that apply to a mingw-w64 build, one line a rule: PASS, FAIL, N/A (with the
reason) or NOT SIGNED.

  pe_rules.py [--signed] [--symbols LINKED.exe] PROGRAM.exe

PROGRAM.exe is the file as shipped (stripped). LINKED.exe, the same program
as the linker wrote it with its symbol table, gives what a stripped file no
longer names: the stack protector's functions, and the functions the program
hands to Windows, whose code must pop their arguments as Windows' stdcall
convention has it (i686). Its code must be the shipped file's byte for byte.
Without --signed a missing Authenticode signature is reported, not failed.
Exit status 1 when a rule fails.
"""

import argparse
import re
import subprocess
import sys

import pefile

DLL = {name: value for name, value in pefile.dll_characteristics}
SCN = {name: value for name, value in pefile.section_characteristics}
DIR = pefile.DIRECTORY_ENTRY

# The functions handed to Windows, by name as the demangled symbol table has
# it, with the bytes of arguments each pops on return (ret $N) on i686.
# Windows calls them with the stdcall convention; one compiled as cdecl
# returns with a bare ret, and the caller's stack is off by N bytes after
# every call.
CALLBACKS = [
    ("MainWndProc", 16, "the owner window's procedure (RegisterClass)"),
    ("GeneratorDlgProc", 16, "the dialog procedure (DialogBoxParam)"),
    ("DeviceCallback", 20, "the waveOut callback (waveOutOpen, CALLBACK_FUNCTION)"),
    ("RefillTimerProc", 20, "the multimedia timer callback (timeSetEvent)"),
    ("__dyn_tls_init", 12, "the C runtime's TLS callback"),
    ("__dyn_tls_dtor", 12, "the C runtime's TLS destructor callback"),
    ("_gnu_exception_handler", 4, "the C runtime's unhandled-exception filter"),
]

results = []


def rule(rule_id, verdict, text):
    results.append(verdict)
    print(f"{verdict:<10} {rule_id}: {text}")


def tool(pe, name):
    prefix = "i686" if pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"] else "x86_64"
    return f"{prefix}-w64-mingw32-{name}"


def section(pe, name):
    for s in pe.sections:
        if s.Name.rstrip(b"\0").decode() == name:
            return s
    return None


def codeview(pe):
    """The build id of the first CodeView (RSDS) debug entry, or None."""
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        if entry.struct.Type != pefile.DEBUG_TYPE["IMAGE_DEBUG_TYPE_CODEVIEW"]:
            continue
        raw = pe.__data__[entry.struct.PointerToRawData:entry.struct.PointerToRawData + entry.struct.SizeOfData]
        if len(raw) >= 24 and raw[:4] == b"RSDS":
            # As a debugger and a symbol server name the build: the GUID in
            # its usual form (the first three fields little-endian), then the
            # age.
            g, age = raw[4:20], int.from_bytes(raw[20:24], "little")
            guid = f"{g[3::-1].hex()}-{g[5:3:-1].hex()}-{g[7:5:-1].hex()}-{g[8:10].hex()}-{g[10:].hex()}"
            return f"{{{guid.upper()}}} age {age}"
    return None


def check_flags(pe, x64):
    oh = pe.OPTIONAL_HEADER
    dc = oh.DllCharacteristics
    relocs = sum(len(b.entries) for b in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))
    stripped = pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]
    ok = dc & DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"] and relocs > 0 and not stripped
    rule("BA2009 EnableASLR", "PASS" if ok else "FAIL",
         f"DYNAMIC_BASE {'set' if dc & DLL['IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE'] else 'missing'}, "
         f"{relocs} relocations{', relocations stripped' if stripped else ''}")
    if x64:
        ok = dc & DLL["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"] and dc & DLL["IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE"]
        rule("BA2015 HighEntropyVA", "PASS" if ok else "FAIL",
             "HIGH_ENTROPY_VA " + ("set" if dc & DLL["IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA"] else "missing"))
    else:
        rule("BA2015 HighEntropyVA", "N/A", "a 32-bit program has a 32-bit address space")
    rule("BA2016 MarkImageNXCompat", "PASS" if dc & DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"] else "FAIL",
         "NX_COMPAT " + ("set" if dc & DLL["IMAGE_DLLCHARACTERISTICS_NX_COMPAT"] else "missing"))
    if x64:
        rule("BA2018 EnableSafeSEH", "N/A", "x86_64 unwinds through the .pdata tables, not SEH frames")
    else:
        no_seh = dc & DLL["IMAGE_DLLCHARACTERISTICS_NO_SEH"]
        handlers = 0
        lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
        if lc is not None:
            handlers = getattr(lc.struct, "SEHandlerCount", 0)
        rule("BA2018 EnableSafeSEH", "PASS" if no_seh or handlers else "FAIL",
             "NO_SEH set" if no_seh else f"NO_SEH missing, {handlers} SafeSEH handlers")
    shared = [s.Name.rstrip(b"\0").decode() for s in pe.sections
              if s.Characteristics & SCN["IMAGE_SCN_MEM_SHARED"] and s.Characteristics & SCN["IMAGE_SCN_MEM_WRITE"]]
    rule("BA2019 DoNotMarkWritableSectionsAsShared", "FAIL" if shared else "PASS",
         "shared writable: " + " ".join(shared) if shared else "no shared writable section")
    wx = [s.Name.rstrip(b"\0").decode() for s in pe.sections
          if s.Characteristics & SCN["IMAGE_SCN_MEM_WRITE"] and s.Characteristics & SCN["IMAGE_SCN_MEM_EXECUTE"]]
    rule("BA2021 DoNotMarkWritableSectionsAsExecutable", "FAIL" if wx else "PASS",
         "writable and executable: " + " ".join(wx) if wx else "no writable executable section")
    rule("TerminalServerAware", "PASS" if dc & DLL["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"] else "FAIL",
         "TERMINAL_SERVER_AWARE " + ("set" if dc & DLL["IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE"] else "missing"))
    sub = (oh.MajorSubsystemVersion, oh.MinorSubsystemVersion)
    osv = (oh.MajorOperatingSystemVersion, oh.MinorOperatingSystemVersion)
    rule("SubsystemVersion", "PASS" if sub >= (6, 0) and osv >= (6, 0) else "FAIL",
         f"subsystem {sub[0]}.{sub[1]}, OS {osv[0]}.{osv[1]} (6.0 and later: Vista, the manifest's oldest)")
    build_id = codeview(pe)
    rule("DebugDirectoryCodeView", "PASS" if build_id else "FAIL",
         f"build id {build_id}" if build_id else "no CodeView (RSDS) debug entry")


def check_signature(pe, required):
    sec = pe.OPTIONAL_HEADER.DATA_DIRECTORY[DIR["IMAGE_DIRECTORY_ENTRY_SECURITY"]]
    # The security directory's address is a file offset: a WIN_CERTIFICATE
    # (dwLength, wRevision, wCertificateType 2 = PKCS#7 signed data).
    cert = pe.__data__[sec.VirtualAddress:sec.VirtualAddress + 8] if sec.Size >= 8 else b""
    signed = len(cert) == 8 and int.from_bytes(cert[6:8], "little") == 2
    if signed:
        rule("BA2022 SignSecurely", "PASS", f"Authenticode signature, {sec.Size} bytes")
    else:
        rule("BA2022 SignSecurely", "FAIL" if required else "NOT SIGNED", "no Authenticode signature")


def check_cfg(pe):
    lc = getattr(pe, "DIRECTORY_ENTRY_LOAD_CONFIG", None)
    flags = getattr(lc.struct, "GuardFlags", 0) if lc is not None else 0
    if flags & 0x100:  # IMAGE_GUARD_CF_INSTRUMENTED
        rule("BA2008 EnableControlFlowGuard", "PASS", "CF_INSTRUMENTED")
        return
    # Out of reach while the toolchain refuses the option: its own words.
    run = subprocess.run([tool(pe, "g++"), "-mguard=cf", "-x", "c++", "-c", "/dev/null", "-o", "/dev/null"],
                         capture_output=True, text=True)
    if run.returncode != 0:
        refusal = run.stderr.strip().splitlines()[-1] if run.stderr.strip() else f"exit {run.returncode}"
        rule("BA2008 EnableControlFlowGuard", "N/A", f"out of reach: {refusal}")
    else:
        rule("BA2008 EnableControlFlowGuard", "FAIL", f"{tool(pe, 'g++')} accepts -mguard=cf, the build does not use it")


def symbols(linked):
    """Demangled name (without arguments and @N) -> address, of the defined ones."""
    out = subprocess.run([tool(linked, "nm"), "-C", linked.path], capture_output=True, text=True, check=True).stdout
    table = {}
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[1] in "TtBbDdRr":
            name = re.sub(r"@\d+$", "", parts[2])
            table.setdefault(name.split("(")[0], int(parts[0], 16))
    return table


def check_linked(pe, linked, x64):
    text, ltext = section(pe, ".text"), section(linked, ".text")
    if text is None or ltext is None or text.get_data() != ltext.get_data():
        rule("SameCode", "FAIL", f"{linked.path}'s .text is not the shipped file's: its symbols do not describe it")
        return
    syms = symbols(linked)
    asm = subprocess.run([tool(linked, "objdump"), "-d", "--no-show-raw-insn", linked.path],
                         capture_output=True, text=True, check=True).stdout
    calls = len(re.findall(r"\bcall\s+[0-9a-f]+ <_+stack_chk_fail>", asm))
    have = [s for s in ("__stack_chk_fail", "__stack_chk_guard") if s in syms]
    rule("BA2011 EnableStackProtection", "PASS" if len(have) == 2 and calls else "FAIL",
         f"{' '.join(have) or 'no __stack_chk_fail, no __stack_chk_guard'}; {calls} checked returns")
    if x64:
        rule("StdcallCallbacks", "N/A", "x86_64 has one calling convention")
        return
    # Each function's instructions, from its label to the next label.
    bodies, current = {}, None
    for line in asm.splitlines():
        m = re.match(r"^([0-9a-f]+) <(.*)>:$", line)
        if m:
            current = int(m.group(1), 16)
            bodies[current] = []
        elif current is not None and "\t" in line:
            bodies[current].append(line.split("\t", 1)[1].strip())
    for name, pops, what in CALLBACKS:
        if name not in syms:
            rule(f"Stdcall {name}", "FAIL", f"{what}: no such function in {linked.path}")
            continue
        rets = [i for i in bodies.get(syms[name], []) if re.match(r"ret[lw]?\b", i)]
        wrong = [r for r in rets if r.replace(" ", "") not in (f"ret${pops:#x}", f"retl${pops:#x}")]
        ok = rets and not wrong
        rule(f"Stdcall {name}", "PASS" if ok else "FAIL",
             f"{what}: " + (f"ret ${pops:#x} ({len(rets)})" if ok else
                            f"expected ret ${pops:#x}, seen {', '.join(sorted(set(wrong))) or 'no ret'}"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--signed", action="store_true", help="a missing signature fails")
    parser.add_argument("--symbols", help="the same program as linked, with its symbol table")
    parser.add_argument("program")
    args = parser.parse_args()
    pe = pefile.PE(args.program)
    x64 = pe.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    print(f"{args.program}: {'x86_64' if x64 else 'i686'}")
    check_flags(pe, x64)
    check_signature(pe, args.signed)
    check_cfg(pe)
    if args.symbols:
        linked = pefile.PE(args.symbols)
        linked.path = args.symbols
        check_linked(pe, linked, x64)
    else:
        rule("BA2011 EnableStackProtection", "FAIL", "no --symbols: the stack protector cannot be seen")
    return 1 if "FAIL" in results else 0


if __name__ == "__main__":
    sys.exit(main())
