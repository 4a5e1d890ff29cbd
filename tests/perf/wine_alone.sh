#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Wine's own dry runs beside the program's. In each run the Windows program
# (tavrek.exe, its start tone) plays on one null sink and loop_check.exe (the
# same tone looped by wine's wave device alone: no refill, no timer, no
# dialog) on a second null sink of the same server, at the same time. Both
# recordings are judged from 1 s after their first sound for SECONDS - 2 s:
# runs of silence (wine's output ran dry) and other breaks, as the Windows
# suite's long check counts them. One sandbox serves every run (X server, wine
# prefix and persistent wine server, PulseAudio), set up by the suite's own
# functions (the checks of tests/wine/checks.sh).
# Only the win64 preset is built. Results in
# build/artifacts/perf/wine-alone/summary.txt, a line a run, with each side's
# dry runs per minute of the wall clock.
#
# SPEED runs the sound server on a clock that many times the real one (1.04:
# a sink 4 % fast, as the device tests make it). BESIDE chooses what plays
# beside wine alone, to tell which part of the program adds to wine's dry runs:
#   program  tavrek.exe, the whole program (the default);
#   audio    audio_check.exe SECONDS: the program's sound path (device, refill
#            timer chain, position reads, refills) without its dialog;
#   timer    loop_check.exe with a 500 ms multimedia timer that reads the
#            position and writes nothing: wine's timer thread alone;
#   loop     a second loop_check.exe: wine alone on both sides.
#
# Usage: tests/perf/wine_alone.sh [RUNS [SECONDS [SPEED [BESIDE]]]]
#        (default 10 runs of 30 s on a sink of the true clock, the program)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
RUNS=${1:-10}
SECONDS_EACH=${2:-30}
SPEED=${3:-1}
BESIDE=${4:-program}
case $BESIDE in program | audio | timer | loop) ;; *)
    echo "usage: $0 [RUNS [SECONDS [SPEED [program|audio|timer|loop]]]]"
    exit 2
    ;;
esac
OUT=$PWD/build/artifacts/perf/wine-alone
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY=$OUT/summary.txt

if ! { cmake --preset win64 >/dev/null && cmake --build --preset win64 -j 2 >/dev/null; }; then
    echo "FAIL: win64 build"
    exit 1
fi

# The Windows suite's checks and their judges.
# shellcheck disable=SC1090
source tests/wine/checks.sh
SYS_ARTIFACTS_BASE=$OUT sys_init sandbox
export DRIVER=build/win64/tests/wine/dialog_driver.exe
TONE_CHECK=build/windows-tools/tests/harness/judge/tone_check
PROGRAM=build/win64/ui/tavrek.exe
LOOP=build/win64/tests/wine/loop_check.exe
AUDIO=build/win64/tests/wine/audio_check.exe
{
    cmake -S . -B build/windows-tools -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTAVREK_QT=OFF -DTAVREK_SDL=OFF -DTAVREK_TESTS=OFF -DTAVREK_BENCHMARKS=OFF -DTAVREK_WERROR=ON &&
        cmake --build build/windows-tools -j 2 --target tone_check
} >/dev/null 2>&1 || {
    echo "FAIL: tone_check build"
    exit 1
}
sys_start_xvfb || exit 1
start_wine
sys_start_pulse "$SINK" "$SINK_DESC" "$SPEED" || exit 1
pactl load-module module-null-sink sink_name="${SINK}_loop" format=s16le rate="$SYS_RATE" \
    channels=1 sink_properties=device.description=TavrekLoopSink >/dev/null || exit 1

# record SINK FILE: a recorder of the sink's monitor at the sound path's
# priority; its pid in REC_PID.
record() {
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} parec -d "$1.monitor" --format=s16le --channels=1 \
        --rate="$SYS_RATE" --raw --latency-msec=20 >"$2" 2>>"$SYS_ROOT/parec.log" &
    REC_PID=$!
    sys_track "$REC_PID"
}

# judge FILE: "D dry runs (R/min), O other breaks" in the judged stretch of
# the recording's tone; the recording holds the sink's samples, SPEED x 44,100
# a second of the wall clock.
judge() {
    local first from to out dry other per_min
    first=$(SYS_REC_FILE=$1 first_sound) || {
        echo "no tone"
        return
    }
    from=$(sys_calc_int "$first + $SYS_RATE * $SPEED")
    to=$(sys_calc_int "$from + ($SECONDS_EACH - 2) * $SYS_RATE * $SPEED")
    out=$("$TONE_CHECK" --file "$1" --from-sample "$from" --to-sample "$to" \
        --expect 1000,50,sine --allow-breaks 1000000 2>&1)
    echo "$out" >"${1%.raw}.check.txt"
    dry=$(grep -c '^break=[0-9]*,silence,' <<<"$out")
    other=$(grep '^break=' <<<"$out" | grep -vc ',silence,')
    per_min=$(awk -v d="$dry" -v s=$((SECONDS_EACH - 2)) 'BEGIN { printf "%.1f", d * 60 / s }')
    echo "$dry dry runs ($per_min/min), $other other breaks"
}

echo "$("$SYS_WINE" --version 2>/dev/null || echo "wine (no version)"):" \
    "$RUNS runs of $SECONDS_EACH s, sink clock x$SPEED, beside wine alone: $BESIDE;" \
    "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" |
    tee "$SUMMARY"
for ((i = 1; i <= RUNS; i++)); do
    program_rec=$SYS_ARTIFACTS/run-$i-program.raw
    loop_rec=$SYS_ARTIFACTS/run-$i-wine-alone.raw
    record "$SINK" "$program_rec"
    rec1=$REC_PID
    record "${SINK}_loop" "$loop_rec"
    rec2=$REC_PID
    sleep 0.5
    PULSE_SINK="${SINK}_loop" wine_run "$LOOP" $((SECONDS_EACH + 2)) >/dev/null 2>&1 &
    loop_pid=$!
    sys_track $loop_pid
    case $BESIDE in
    program) PULSE_SINK=$SINK wine_run "$PROGRAM" >/dev/null 2>&1 & ;;
    audio) PULSE_SINK=$SINK wine_run "$AUDIO" $((SECONDS_EACH + 1)) >/dev/null 2>&1 & ;;
    timer) PULSE_SINK=$SINK wine_run "$LOOP" $((SECONDS_EACH + 1)) 500 >/dev/null 2>&1 & ;;
    loop) PULSE_SINK=$SINK wine_run "$LOOP" $((SECONDS_EACH + 1)) >/dev/null 2>&1 & ;;
    esac
    program_pid=$!
    sys_track $program_pid
    if [ "$BESIDE" = program ]; then
        drive wait-dialog 20 >/dev/null
        sleep $((SECONDS_EACH + 1))
        drive close >/dev/null
    fi
    sys_wait_exit "$program_pid" $((SECONDS_EACH + 15)) || sys_stop "$program_pid"
    sys_wait_exit "$loop_pid" 15 || sys_stop "$loop_pid"
    sleep 0.5
    sys_stop "$rec1"
    sys_stop "$rec2"
    echo "run $i: $BESIDE: $(judge "$program_rec"); wine alone: $(judge "$loop_rec");" \
        "in $((SECONDS_EACH - 2)) s each; load $(cut -d' ' -f1 /proc/loadavg)" | tee -a "$SUMMARY"
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$SUMMARY"
