#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# preset.suite.sh NAME: configures and builds the CMake preset NAME (tsan, asan) and
# runs its tests: the unit and platform tests under a sanitizer.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
p=${1:?usage: preset.suite.sh NAME}
cmake --preset "$p" >/dev/null && cmake --build --preset "$p" -j "$(nproc)" &&
    ctest --preset "$p" -j "$(nproc)"
