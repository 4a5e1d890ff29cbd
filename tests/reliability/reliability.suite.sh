#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Reliability of the Linux program under a headless X server and a private
# PulseAudio null sink (about two minutes): hostile text pasted into both
# fields, the sound server killed and stopped while the tone plays, ten
# start/play/Escape cycles, and five more of the AddressSanitizer build with
# the leak check. The long runs (100 cycles, the soak, the
# performance comparison) stay manual: see docs/reliability.md and
# docs/performance.md.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=../harness/lib.sh
source tests/harness/lib.sh

# The build under test: TAVREK_SYS_BUILD, as every suite takes it, or the
# linux preset's, configured here.
if [ -z "${TAVREK_SYS_BUILD:-}" ]; then
    cmake --preset linux >/dev/null || sys_abort reliability "configuring the linux preset"
    TAVREK_SYS_BUILD=$PWD/build/linux
fi
export TAVREK_SYS_BUILD
cmake --build "$TAVREK_SYS_BUILD" -j "$(nproc)" --target tavrek tone_check >/dev/null ||
    sys_abort reliability "building tavrek and tone_check in $TAVREK_SYS_BUILD"

# The AddressSanitizer build of the program for the leak check: LeakSanitizer
# makes the exit code non-zero when anything the program allocated is left
# unreachable at its end; the libraries' own leftovers are listed in
# tests/reliability/lsan.supp. Complete allocation stacks (the slow unwinder): Qt's
# libraries have no frame pointers, and some suppressions name a Qt frame
# that the fast unwinder never reaches.
{ cmake --preset asan >/dev/null &&
    cmake --build --preset asan -j "$(nproc)" --target tavrek tone_check; } >/dev/null ||
    sys_abort reliability "the AddressSanitizer build (asan preset)"
asan_cycles() {
    TAVREK_SYS_BUILD=$PWD/build/asan ASAN_OPTIONS=fast_unwind_on_malloc=0 \
        LSAN_OPTIONS=suppressions=$PWD/tests/reliability/lsan.supp:print_suppressions=0 \
        bash tests/perf/cycles.sh "$1"
}
# run_step STEP: a script of tests/perf with its arguments, or a function here.
run_step() {
    # shellcheck disable=SC2086  # the step's arguments split on purpose
    case $1 in
    asan_cycles*) $1 ;;
    *) bash tests/perf/$1 ;;
    esac
}

for step in "field_input.sh" "server_loss.sh kill term" "cycles.sh 10" "asan_cycles 5"; do
    sys_log "--- $step"
    if run_step "$step"; then
        sys_pass "$step"
    else
        sys_fail "$step" "its output above; artefacts in build/artifacts/perf/"
    fi
done
sys_verdict reliability
