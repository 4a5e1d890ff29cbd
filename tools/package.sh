#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# `make package`: the release packages, in build/package/: the Linux half
# (tools/package-deb.sh) and the Windows half (tools/package-windows.sh).
#
# Usage: tools/package.sh [--deb-only DIR]
#   --deb-only DIR  only the Debian package, made the same way, into DIR
#                   (the Debian 13 suite installs it in a clean root)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" = --deb-only ]; then
    exec bash tools/package-deb.sh "${2:?usage: package.sh [--deb-only DIR]}"
fi
bash tools/package-deb.sh build/package
bash tools/package-windows.sh build/package
