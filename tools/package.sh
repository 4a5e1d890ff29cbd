#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# `make package`: the release packages, in build/package/:
#   tavrek_<version>_amd64.deb    the Linux program for Debian and derivatives
#   tavrek-<version>-win32.zip    the 32-bit Windows program with a README
#   tavrek-<version>-win32.msi    the same two files as a Windows installer
# The first two are made by CPack (cmake/packaging.cmake) from the linux and
# win32 presets, the installer by wixl (the win32 build's target msi,
# cmake/msi.cmake); <version> is the project's version in the top
# CMakeLists.txt.
#
# Usage: tools/package.sh [--deb-only DIR]
#   --deb-only DIR  only the Debian package, made the same way, into DIR
#                   (the Debian 13 suite installs it in a clean root)
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/package
deb_only=no
if [ "${1:-}" = --deb-only ]; then
    deb_only=yes
    OUT=${2:?usage: package.sh [--deb-only DIR]}
fi
jobs=$(nproc)

mkdir -p "$OUT"
rm -f "$OUT"/tavrek_*.deb "$OUT"/tavrek-*-win32.zip "$OUT"/tavrek-*-win32.msi

# What the Debian package installs: the program, its icons, the compressed man
# page and changelog (the rest are source files).
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target tavrek desktop_icon package_docs
cpack --config build/linux/CPackConfig.cmake -B "$OUT"
if [ "$deb_only" = yes ]; then
    rm -rf "$OUT/_CPack_Packages"
    echo "package: $(ls "$OUT"/tavrek_*.deb)"
    exit 0
fi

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
for f in "$OUT"/tavrek_*.deb "$OUT"/tavrek-*-win32.zip "$OUT"/tavrek-*-win32.msi; do
    echo "package: $f ($(stat -c %s "$f") bytes)"
done
