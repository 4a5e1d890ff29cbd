#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Wine's periodic registry writes against wine's sound output. In the
# suite's sandbox (X server, wine prefix with its persistent server,
# PulseAudio null sink; tests/wine/checks.sh), loop_check.exe plays the
# start tone looped by wine's wave device
# alone (no refill, no timer, no window) for SECONDS, RUNS times in the same
# prefix, each run recorded. Meanwhile perf traces the wine server's open()
# and rename() calls: the server writes each changed registry branch into a
# temporary file and renames it over system.reg or user.reg, so a run of
# renames is one write of the registry, and the open before it its start.
# Each write is listed with its time from the server's start (the 30 s grid of
# sys_wine_saves) and how long it took; each run of silence in the
# recordings with its time and its distance to the nearest write.
#
# With BIG_VALUES, that many registry values (100 characters each) are
# imported into the prefix first: every write then takes as long as a fresh
# prefix's does in the emulated 32-bit machine, where the silence shows.
# Needs perf (linux-perf, tools/install-deps.sh) and root. Results in
# build/artifacts/perf/wine-saves/summary.txt.
#
# Usage: tests/perf/wine_saves.sh [SECONDS [BIG_VALUES [RUNS]]]
#        (default one run of 70 s, no extra values)
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
SECONDS_EACH=${1:-70}
BIG=${2:-0}
RUNS=${3:-1}
OUT=$PWD/build/artifacts/perf/wine-saves
rm -rf "$OUT"
mkdir -p "$OUT"
SUMMARY=$OUT/summary.txt

command -v perf >/dev/null || {
    echo "FAIL: no perf"
    exit 1
}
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
LOOP=build/win64/tests/wine/loop_check.exe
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
if [ "$BIG" -gt 0 ]; then
    reg=$SYS_ROOT/values.reg
    {
        printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\Padding]\r\n'
        awk -v n="$BIG" 'BEGIN { for (i = 0; i < n; i++) printf "\"v%06d\"=\"%0100d\"\r\n", i, i }'
    } >"$reg"
    t0=$(sys_now)
    wine_run regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1
    sys_log "$BIG registry values imported in $(sys_calc "$(sys_now) - $t0") s"
fi
# The persistent server's process (the wrapper execs it under the same pid).
server=${SYS_PIDS[-1]}
sys_start_pulse "$SINK" "$SINK_DESC" || exit 1

# A marker program's exec ties perf's clock to the wall clock.
marker=$SYS_ROOT/perf_marker
cp /bin/true "$marker"
perf record -q -a -e sched:sched_process_exec \
    -e syscalls:sys_enter_openat --filter "common_pid == $server" \
    -e syscalls:sys_exit_rename --filter "common_pid == $server" \
    -o "$SYS_ROOT/perf.data" >/dev/null 2>&1 &
perf_pid=$!
sys_track $perf_pid
sleep 1
marker_wall=$(sys_now)
"$marker"

recordings=()
for ((i = 1; i <= RUNS; i++)); do
    start_recorder "$SYS_ARTIFACTS/run-$i.raw" || exit 1
    recordings+=("$SYS_REC_T0")
    wine_run "$LOOP" "$SECONDS_EACH" >"$SYS_ARTIFACTS/run-$i.txt" 2>&1
    sleep 0.5
    sys_stop "$SYS_PAREC_PID"
done
kill -INT "$perf_pid"
sys_wait_exit "$perf_pid" 20 || sys_stop "$perf_pid"

# Perf's events as "SECONDS EVENT" on the wall clock.
perf script -i "$SYS_ROOT/perf.data" -F comm,time,event 2>/dev/null |
    awk -v wall="$marker_wall" '
        { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+\.[0-9]+:$/) t = substr($i, 1, length($i) - 1) }
        /perf_marker/ && /sched_process_exec/ { base = t; next }
        /sys_enter_openat/ { print t, "open"; next }
        /sys_exit_rename/ { print t, "rename" }
        END { print base, "base" }' >"$SYS_ROOT/events.txt"
base=$(awk '$2 == "base" { print $1 }' "$SYS_ROOT/events.txt")
# Writes: runs of renames, each from the last open before its first rename.
writes=$(awk -v base="$base" -v wall="$marker_wall" -v t0="$SYS_WINESERVER_T0" '
    $2 == "open" { last_open = $1; next }
    $2 == "rename" {
        if (start == "" || $1 - end > 1) {
            if (start != "") printf "%.3f %.1f\n", wall + start - base, (end - start) * 1000
            start = last_open != "" ? last_open : $1
        }
        end = $1
    }
    END { if (start != "") printf "%.3f %.1f\n", wall + start - base, (end - start) * 1000 }' \
    "$SYS_ROOT/events.txt")

{
    echo "server_start=$SYS_WINESERVER_T0"
    echo "extra_values=$BIG"
    echo "writes=$(grep -c . <<<"$writes")"
    while read -r at took; do
        [ -n "$at" ] || continue
        echo "write=$(sys_calc "$at - $SYS_WINESERVER_T0") s after the server's start, ${took} ms"
    done <<<"$writes"
    for ((i = 1; i <= RUNS; i++)); do
        file=$SYS_ARTIFACTS/run-$i.raw
        first=$(SYS_REC_FILE=$file first_sound) || {
            echo "run $i: no tone"
            continue
        }
        # From 0.1 s after the first sound to 0.1 s before the last.
        out=$("$TONE_CHECK" --file "$file" --from-sample $((first + SYS_RATE / 10)) \
            --to-sample $(($(stat -c %s "$file") / 2 - SYS_RATE / 10)) \
            --expect 1000,50,sine --allow-breaks 1000000 2>&1)
        echo "$out" >"${file%.raw}.check.txt"
        echo "run $i: $(grep -c '^break=[0-9]*,silence,' <<<"$out") runs of silence"
        sed -n 's/^break=\([0-9]*\),silence,\([0-9]*\).*/\1 \2/p' <<<"$out" |
            while read -r pos len; do
                at=$(sys_calc "${recordings[$((i - 1))]} + $pos / $SYS_RATE")
                near=$(awk -v at="$at" '{ d = at - $1; if (n == "" || (d < 0 ? -d : d) < (m < 0 ? -m : m)) { m = d; n = 1 } }
                    END { if (n) printf "%.0f", m * 1000; else print "none" }' <<<"$writes")
                echo "silence=$(sys_calc "$at - $SYS_WINESERVER_T0") s after the server's start," \
                    "$((len * 1000 / SYS_RATE)) ms, ${near} ms from the nearest write"
            done
    done
} | tee "$SUMMARY"
