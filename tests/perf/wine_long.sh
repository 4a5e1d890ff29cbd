#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows suite's long check ("tone until the close"), RUNS times in a
# row, each in a sandbox of its own set up exactly as the suite sets up its
# own (new wine prefix, Xvfb, PulseAudio null sink, audio_check first, then
# the dialog test whose last check is the long one). The suite's functions
# are used as they are (tests/wine/checks.sh). Only the win64 preset is
# built. Each run's dry runs (runs of
# silence from wine's output) inside the long check are what the suite
# itself now logs for it; the list goes to
# build/artifacts/perf/wine-long/summary.txt.
#
# Usage: tests/perf/wine_long.sh [RUNS]   (default 10)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
RUNS=${1:-10}
OUT=$PWD/build/artifacts/perf/wine-long
mkdir -p "$OUT"
SUMMARY=$OUT/summary.txt
: >"$SUMMARY"

cmake --preset win64 >/dev/null && cmake --build --preset win64 -j 2 >/dev/null || {
    echo "FAIL: win64 build"
    exit 1
}

# shellcheck disable=SC2034  # DRIVER, LISTER, TONE_CHECK, DEVICE_NAME, CREDITS: read by checks.sh
one() {
    # The Windows suite's checks and their judges.
    # shellcheck disable=SC1090
    source tests/wine/checks.sh
    SYS_ARTIFACTS_BASE=$OUT sys_init "run-$1"
    DRIVER=build/win64/tests/wine/dialog_driver.exe
    LISTER=build/win64/tests/wine/resource_list.exe
    TONE_CHECK=build/windows-tools/tests/harness/judge/tone_check
    {
        cmake -S . -B build/windows-tools -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTAVREK_QT=OFF -DTAVREK_SDL=OFF -DTAVREK_TESTS=OFF -DTAVREK_BENCHMARKS=OFF -DTAVREK_WERROR=ON &&
            cmake --build build/windows-tools -j 2 --target tone_check
    } >/dev/null 2>&1 || exit 1
    WINE_DEVICE_NAME=$(wine_device_name)
    DEVICE_NAME=$WINE_DEVICE_NAME
    sys_start_xvfb || exit 1
    start_wine
    CREDITS=$(drive credits)
    sys_start_pulse "$SINK" "$SINK_DESC" || exit 1
    test_audio
    test_dialog
    echo "run $1: failed checks: ${#SYS_FAILED[@]} (${SYS_FAILED[*]:-none}); load $(cut -d' ' -f1-3 /proc/loadavg)"
}

for ((i = 1; i <= RUNS; i++)); do
    line=$( (one "$i") 2>"$OUT/run-$i.log" | tail -n1)
    long=$(sed -n 's/^\[[0-9:.]*\] long check: //p' "$OUT/run-$i.log")
    echo "${line:-run $i: no result (see $OUT/run-$i.log)}; long check: ${long:-none}" |
        tee -a "$SUMMARY"
done
