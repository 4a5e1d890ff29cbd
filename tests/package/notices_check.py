#!/usr/bin/python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""Whether THIRD-PARTY-NOTICES.txt covers everything a Windows program is
linked from, read from the linker's map (-Wl,-Map).

  notices_check.py LINK.map THIRD-PARTY-NOTICES.txt

Every library archive the linker took a member from, and every object file it
loaded from the toolchain (crt2.o, crtbegin.o ...), must be in the table
below, and the notices it names must be in the file with the words their
licences require. The project's own archives (paths outside /usr) are its
own code, under LICENSE.txt, which the file must point to. One line an
archive, PASS or FAIL; exit status 1 when one fails.
"""

import os
import re
import sys

MINGW = "1. The mingw-w64 runtime"
GDTOA = "2. gdtoa, in the mingw-w64 runtime"
PFORMAT = "3. printf formatting, in the mingw-w64 runtime"
GCC = "4. The GCC runtime libraries"

# What each notice must say: its heading, and the text its licence asks to
# be reproduced.
NOTICE_TEXT = {
    MINGW: ["the mingw-w64 project", "Zope Public License (ZPL) Version 2.1",
            "Redistributions in binary form must reproduce the accompanying",
            "THIS SOFTWARE IS PROVIDED BY THE COPYRIGHT HOLDERS"],
    GDTOA: ["Lucent Technologies", "David M. Gay", "LUCENT DISCLAIMS ALL WARRANTIES",
            "THE AUTHOR DISCLAIMS ALL WARRANTIES"],
    PFORMAT: ["Keith Marshall", "without restriction of copyright"],
    GCC: ["GCC RUNTIME LIBRARY EXCEPTION", "Version 3.1, 31 March 2009", "Grant of Additional Permission"],
}

# The toolchain's archives and objects, by file name, and the notices that
# cover them. The import libraries of the Windows system DLLs are built by
# the mingw-w64 project from its own definition files.
SYSTEM_IMPORTS = ["kernel32", "user32", "gdi32", "winmm", "ole32", "oleaut32", "oleacc", "advapi32",
                  "shell32", "comdlg32", "winspool", "msvcrt"]
COVERED = {
    "crt2.o": [MINGW],
    "libmingw32.a": [MINGW],
    # gdtoa (the C++ runtime's demangler prints numbers with it) and
    # mingw_pformat are in libmingwex.
    "libmingwex.a": [MINGW, GDTOA, PFORMAT],
    "libmoldname.a": [MINGW],
    "libuuid.a": [MINGW],
    "crtbegin.o": [GCC],
    "crtend.o": [GCC],
    "libgcc.a": [GCC],
    "libgcc_eh.a": [GCC],
    "libstdc++.a": [GCC],
    "libssp.a": [GCC],
    "libssp_nonshared.a": [GCC],
}
COVERED.update({f"lib{name}.a": [MINGW] for name in SYSTEM_IMPORTS})


def linked_from(map_text):
    """The archives a member was taken from, and the objects loaded whole."""
    archives = set()
    section = re.search(r"^Archive member included to satisfy reference by file \(symbol\)\n(.*?)"
                        r"^(?:Allocating common symbols|Discarded input sections|Memory Configuration)$",
                        map_text, re.S | re.M)
    if section:
        for line in section.group(1).splitlines():
            m = re.match(r"^(\S+\.a)\(", line)
            if m:
                archives.add(os.path.normpath(m.group(1)))
    objects = {os.path.normpath(m.group(1)) for m in re.finditer(r"^LOAD (\S+\.o(?:bj)?)$", map_text, re.M)}
    return archives, objects


def main():
    map_path, notices_path = sys.argv[1], sys.argv[2]
    with open(map_path, encoding="utf-8", errors="replace") as f:
        archives, objects = linked_from(f.read())
    with open(notices_path, encoding="utf-8") as f:
        notices = f.read()
    failed = False
    if not archives:
        print(f"FAIL  {map_path}: no archive member in the map")
        return 1
    own = sorted(p for p in archives | objects if not p.startswith("/usr/"))
    toolchain = sorted(p for p in archives | objects if p.startswith("/usr/"))
    ok = "LICENSE.txt" in notices
    failed |= not ok
    print(f"{'PASS' if ok else 'FAIL':<5} own code ({', '.join(os.path.basename(p) for p in own)}): "
          + ("LICENSE.txt named" if ok else "the file does not point to LICENSE.txt"))
    for path in toolchain:
        name = os.path.basename(path)
        if name not in COVERED:
            failed = True
            print(f"FAIL  {name} ({path}): linked in, but no notice in the table covers it")
            continue
        missing = [f"{heading}: {text!r}" for heading in COVERED[name]
                   for text in NOTICE_TEXT[heading] if text not in notices]
        # Each notice under its own heading, underlined, not only in the list
        # at the top.
        missing += [f"the heading {heading!r}" for heading in COVERED[name]
                    if not re.search(rf"^{re.escape(heading)}\n=+$", notices, re.M)]
        failed |= bool(missing)
        print(f"{'FAIL' if missing else 'PASS':<5} {name}: "
              + (f"missing from {os.path.basename(notices_path)}: " + "; ".join(missing) if missing
                 else "; ".join(COVERED[name])))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
