#!/usr/bin/env bash
# `make package`: the release packages, in build/package/:
#   tavrek_<version>_amd64.deb    the Linux program for Debian and derivatives
#   tavrek-<version>-win32.zip    the 32-bit Windows program with a README
# Both are made by CPack (cmake/packaging.cmake) from the linux and win32
# presets; <version> is the project's version in the top CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=build/package
jobs=$(nproc)

mkdir -p "$OUT"
rm -f "$OUT"/tavrek_*.deb "$OUT"/tavrek-*-win32.zip

# What the Debian package installs: the program, its icons, the compressed man
# page and changelog (the rest are source files).
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target tavrek desktop_icon package_docs
cpack --config build/linux/CPackConfig.cmake -B "$OUT"

cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target tavrek
cpack --config build/win32/CPackConfig.cmake -B "$OUT"

rm -rf "$OUT/_CPack_Packages"
for f in "$OUT"/tavrek_*.deb "$OUT"/tavrek-*-win32.zip; do
    echo "package: $f ($(stat -c %s "$f") bytes)"
done
