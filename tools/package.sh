#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# `make package`: the release packages, in build/package/: the Linux half
# (tools/package-deb.sh: the Debian source package and the .deb built from it
# in a clean root) and the Windows half (tools/package-windows.sh), then
# SHA256SUMS over every file there, for checking a download with
# `sha256sum -c --ignore-missing SHA256SUMS`. The folder is emptied first, so
# that it holds this release and nothing else.
#
# Usage: tools/package.sh [--deb-only DIR]
#   --deb-only DIR  only the Debian package, made the same way, into DIR
#                   (the Debian 13 suite installs it in a clean root)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --deb-only ]; then
    exec bash tools/package-deb.sh "${2:?usage: package.sh [--deb-only DIR]}"
fi
rm -rf build/package
mkdir -p build/package
bash tools/package-deb.sh build/package
bash tools/package-windows.sh build/package
(cd build/package && find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | LC_ALL=C sort |
    xargs sha256sum >SHA256SUMS)
echo "package: build/package/SHA256SUMS ($(wc -l <build/package/SHA256SUMS) files)"
