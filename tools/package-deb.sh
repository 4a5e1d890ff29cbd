#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Linux half of `make package`: the Debian package, into the folder
# given (build/package by default).
#   tavrek_<version>_amd64.deb    the Linux program for Debian and derivatives
# Made by CPack (cmake/packaging.cmake) from the linux preset; <version> is
# the project's version in the top CMakeLists.txt.
#
# Usage: tools/package-deb.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
OUT=${1:-build/package}
jobs=$(nproc)

mkdir -p "$OUT"
rm -f "$OUT"/tavrek_*.deb

# What the Debian package installs: the program, its icons, the compressed man
# page and changelog (the rest are source files).
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" --target tavrek desktop_icon package_docs
cpack --config build/linux/CPackConfig.cmake -B "$OUT"
rm -rf "$OUT/_CPack_Packages"
for f in "$OUT"/tavrek_*.deb; do
    echo "package: $f ($(stat -c %s "$f") bytes)"
done
