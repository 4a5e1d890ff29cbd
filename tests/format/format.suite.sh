#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Every C++ file that git tracks is laid out as .clang-format says, by
# clang-format 19 (the same version on Debian 12 and 13), and every file
# says its licence and copyright as the REUSE rules ask (reuse lint: an SPDX
# header, or the file named in .reuse/dep5), and every shell script it tracks
# (*.sh, and the scripts without an ending that start with a shell's #!) has
# no finding of shellcheck at warning level; an exception is a directive,
# with its reason, where it is made.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
status=0
git ls-files '*.cpp' '*.h' | xargs clang-format-19 --dry-run -Werror || status=1
mapfile -t scripts < <(
    git ls-files '*.sh'
    git ls-files | while read -r f; do
        case ${f##*/} in *.*) continue ;; esac
        head -n1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && echo "$f"
    done
)
# One script a call, so that a script's findings do not depend on which others
# share its call (a variable set in one and read in another), on every core.
if printf '%s\0' "${scripts[@]}" | xargs -0 -n 1 -P "$(nproc)" shellcheck -S warning; then
    echo "shellcheck: ${#scripts[@]} shell scripts without a finding at warning level"
else
    echo "shellcheck: findings at warning level (above)"
    status=1
fi
if ! lint=$(reuse lint 2>&1); then
    grep -E '^\* ' <<<"$lint" | head -n 20
    echo "reuse lint: not compliant (a file without its SPDX lines or a .reuse/dep5 entry)"
    status=1
else
    echo "reuse lint: $(sed -n 's/^\* Files with license information: //p' <<<"$lint") files carry their licence"
fi
exit $status
