#!/usr/bin/env bash
# Every C++ file that git tracks is laid out as .clang-format says, by
# clang-format 19 (the same version on Debian 12 and 13).
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
git ls-files '*.cpp' '*.h' | xargs clang-format-19 --dry-run -Werror
