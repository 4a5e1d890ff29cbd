#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Every C++ file that git tracks is laid out as .clang-format says, by
# clang-format 19 (the same version on Debian 12 and 13), and every file
# says its licence and copyright as the REUSE rules ask (reuse lint: an SPDX
# header, or the file named in .reuse/dep5).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
status=0
git ls-files '*.cpp' '*.h' | xargs clang-format-19 --dry-run -Werror || status=1
if ! lint=$(reuse lint 2>&1); then
    grep -E '^\* ' <<<"$lint" | head -n 20
    echo "reuse lint: not compliant (a file without its SPDX lines or a .reuse/dep5 entry)"
    status=1
else
    echo "reuse lint: $(sed -n 's/^\* Files with license information: //p' <<<"$lint") files carry their licence"
fi
exit $status
