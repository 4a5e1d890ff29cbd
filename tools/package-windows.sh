#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows half of `make package`, into the folder given (build/package
# by default):
#   tavrek-<version>-win32.zip    the 32-bit Windows program with a README
#   tavrek-<version>-win32.msi    the same two files as a Windows installer
# The zip is made by CPack (cmake/packaging.cmake) from the win32 preset, the
# installer by wixl (the win32 build's target msi, cmake/msi.cmake).
#
# Usage: tools/package-windows.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build/package}
jobs=$(nproc)

mkdir -p "$OUT"
rm -f "$OUT"/tavrek-*-win32.zip "$OUT"/tavrek-*-win32.msi

# Stripping a Windows program writes the current time into its header
# unless SOURCE_DATE_EPOCH gives one: with the time of the last commit the
# zip and the installer hold the same bytes of tavrek.exe, and another run
# at the same commit gives them again.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH
cmake --preset win32 >/dev/null
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' build/win32/CMakeCache.txt)
msi=build/win32/packaging/tavrek-$version-win32.msi
rm -f "$msi"  # built again with this run's SOURCE_DATE_EPOCH, as the zip is
cmake --build --preset win32 -j "$jobs" --target tavrek msi
cpack --config build/win32/CPackConfig.cmake -B "$OUT"
cp "$msi" "$OUT"/

rm -rf "$OUT/_CPack_Packages"
for f in "$OUT"/tavrek-*-win32.zip "$OUT"/tavrek-*-win32.msi; do
    echo "package: $f ($(stat -c %s "$f") bytes)"
done
