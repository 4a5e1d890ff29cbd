#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# What wine's wave output does to each 16-bit sample value: ramp_check.exe
# (every value from -32768 to 32767, looped) on a private PulseAudio null
# sink in the program's format, recorded from the sink's monitor, and the
# recording tabulated by ramp_table.py (in -> out for all 65,536 values, the
# differences, and how well common float round trips predict them).
#
# Usage: tests/perf/ramp_run.sh EXE [SECONDS]   (default 12 s of ramp)
# EXE is the win64 build's tests/wine/ramp_check.exe. Results in
# build/artifacts/wine-ramp: recording.raw, table.txt, summary.txt.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
EXE=$(realpath "$1")
SECONDS_RAMP=${2:-12}
# shellcheck source=tests/harness/lib.sh
source tests/harness/lib.sh
sys_init wine-ramp
sys_start_xvfb || exit 1
sys_start_pulse ramp "Ramp" || exit 1
sys_start_wine
REC=$SYS_ARTIFACTS/recording.raw
sys_start_parec ramp "$REC" || exit 1
sys_wine "$EXE" "$SECONDS_RAMP" >"$SYS_ARTIFACTS/ramp_check.log" 2>&1
sleep 0.5
sys_stop "$SYS_PAREC_PID"
"$SYS_WINE" --version >"$SYS_ARTIFACTS/summary.txt" 2>&1
python3 tests/perf/ramp_table.py "$REC" "$SYS_ARTIFACTS/table.txt" | tee -a "$SYS_ARTIFACTS/summary.txt"
