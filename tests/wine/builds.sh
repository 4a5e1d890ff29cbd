#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows builds that the wine, win32 and package suites share: the win32
# preset (the product, with its installer) and the win64 preset (its twin
# under wine64, with the test programs), each built warning-free. ctest runs
# this once as the fixture of those suites (tests/suites.cmake); each suite
# still builds what it needs when run alone, which is then only a check that
# nothing changed. Logs in build/artifacts/windows-builds.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
# shellcheck source=checks.sh
source tests/wine/checks.sh

sys_init windows-builds
for p in win32 win64; do
    if build_preset "$p"; then
        grep -qi warning "$SYS_ARTIFACTS/build-$p.log" || pass "$p build without warnings"
    else
        fail "$p build" "expected: a warning-free build" "seen:     errors, see $SYS_ARTIFACTS/build-$p.log"
    fi
done
cmake --build --preset win32 -j "$JOBS" --target msi >"$SYS_ARTIFACTS/build-msi.log" 2>&1 &&
    pass "win32 installer build" ||
    fail "win32 installer build" "expected: the .msi" "seen:     see $SYS_ARTIFACTS/build-msi.log"
sys_verdict windows-builds
