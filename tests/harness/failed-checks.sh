#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# What `make test` prints last when ctest found a failure: for each failed
# test, the checks that failed in its output (a suite's "FAIL" lines with
# what was seen, a unit test's "[  FAILED  ]" lines), so that the end of a
# long CI log says which check broke and how, not only which suite.
# ctest keeps every test's output of the last run in LastTest.log.
#
# Usage: tests/harness/failed-checks.sh BUILD_DIR [MAX_LINES]
set -uo pipefail
build=${1:?usage: failed-checks.sh BUILD_DIR [MAX_LINES]}
max=${2:-24}
tmp=$build/Testing/Temporary
failed=$tmp/LastTestsFailed.log
[ -s "$failed" ] || exit 0

# LastTestsFailed.log holds "NUMBER:NAME" lines; LastTest.log each test's
# output between "N/M Test: NAME" and "<end of output>".
# ctest leaves the list of an earlier run in place when a run passes: only the
# tests of the last run count.
report=$(cut -d: -f2- "$failed" | while IFS= read -r name; do
    grep -qxF -- "$name" <(sed -n 's/^[0-9]*\/[0-9]* Test: //p' "$tmp/LastTest.log") || continue
    awk -v name="$name" '
        $0 ~ /^[0-9]+\/[0-9]+ Test: / { sub(/^[0-9]+\/[0-9]+ Test: /, ""); at = ($0 == name); on = 0; next }
        at && !on && /^-+$/ { on = 1; next }
        on && /^<end of output>/ { at = on = 0 }
        # a check that failed, and the "seen" line under it
        on && /\[  FAILED  \] [0-9]+ tests?, listed below/ { next }
        on && /(\] FAIL |\[  FAILED  \])/ { print; want = 1; next }
        on && want && /seen:/ { print; want = 0 }
    ' "$tmp/LastTest.log" 2>/dev/null |
        # the clock and the log prefixes go (an inner log's lines come
        # indented with "|"); the same line from an outer and an inner log
        # is said once
        sed -E 's/^[[:space:]|]*//; s/^\[[0-9:.]+\] +//; s/^(seen:)/    \1/' | awk '!seen[$0]++' |
        head -n "$max" | sed "s|^|  $name: |" | grep . ||
        echo "  $name: no failed check in its output (a crash or a timeout?): see its log"
done)
[ -z "$report" ] || printf 'make test: the checks that failed\n%s\n' "$report"
