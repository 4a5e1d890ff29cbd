#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# failed-checks.sh against a real ctest run of a few made-up tests: a suite
# whose checks fail (one of them again in an inner log, indented with "|"), a
# GoogleTest failure, a test that times out without a word, and a passing
# test whose output merely mentions FAIL. What it must print is written out
# below in full.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(failed_checks NONE)
enable_testing()
add_test(NAME suite.good COMMAND sh -c "echo '[10:00:00.000] ok   FAIL is only a word here'")
add_test(NAME suite.bad COMMAND sh -c "printf '%s\\n' '[10:00:01.000] ok   first' '[10:00:02.000] FAIL the tone' '[10:00:02.001]      expected: 1000 Hz' '[10:00:02.002]      seen:     900 Hz' '     | [09:59:00.000] FAIL the tone' '     | [09:59:00.001]      seen:     900 Hz' '     | [10:00:03.000] FAIL inner check' '     |      seen:     nothing'; exit 1")
add_test(NAME unit.bad COMMAND sh -c "printf '%s\\n' '[  FAILED  ] Engine.Table (0 ms)' '[  FAILED  ] 1 test, listed below:' '[  FAILED  ] Engine.Table'; exit 1")
add_test(NAME suite.hangs COMMAND sleep 30)
set_tests_properties(suite.hangs PROPERTIES TIMEOUT 1)
CMAKE
cmake -S "$work" -B "$work/b" >/dev/null || exit 1
ctest --test-dir "$work/b" >/dev/null 2>&1

expected="make test: the checks that failed
  suite.bad: FAIL the tone
  suite.bad:     seen:     900 Hz
  suite.bad: FAIL inner check
  suite.bad:     seen:     nothing
  unit.bad: [  FAILED  ] Engine.Table (0 ms)
  unit.bad: [  FAILED  ] Engine.Table
  suite.hangs: no failed check in its output (a crash or a timeout?): see its log"
seen=$(bash "$here/failed-checks.sh" "$work/b")
if [ "$seen" != "$expected" ]; then
    echo "failed-checks.sh printed:"
    echo "$seen"
    echo "expected:"
    echo "$expected"
    diff <(echo "$expected") <(echo "$seen")
    exit 1
fi
# A run without failures prints nothing.
ctest --test-dir "$work/b" -R suite.good >/dev/null 2>&1
seen=$(bash "$here/failed-checks.sh" "$work/b")
[ -z "$seen" ] || { echo "after a passing run: '$seen', expected nothing"; exit 1; }
echo "failed-checks.sh: the failed checks of 3 failed tests, nothing after a passing run"
