#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Change latency and soak of the Linux program on a private PulseAudio null
# sink: tavrek plays under a headless X server while xdotool alternates "+100"
# and "-100" (Tab focus, Space) every INTERVAL seconds, COUNT times. The
# recording is then checked change by change with tone_check: the tone before
# each press is the previous setting sample for sample, the change continues
# the engine's slot cursor, and the time from the press to the first changed
# sample is that change's latency. Runs of silence after the first second are
# counted by tone_check --silence-runs. The recorder asks for 100 ms (SYS_REC_LATENCY_MS
# may say otherwise), which leaves the sink's latency to the program, as on a
# desktop; the test suites' 20 ms would set it to 20 ms for every player.
# The recording's positions mean the same at either (sys_start_parec), so
# the latencies stay comparable. Figures in build/artifacts/perf/NAME/
# summary.txt, the same as key=value lines in summary.env.
#
# Usage: tests/perf/changes.sh [COUNT [INTERVAL [NAME]]]
#   latency: tests/perf/changes.sh 20 2 changes     (the default)
#   soak:    tests/perf/changes.sh 200 3 soak       (10 minutes)
#   TAVREK_PERF_SERVER=pipewire (or pipewire-pulse) plays on that server
#   instead of PulseAudio (tests/perf/lib.sh).
#   TAVREK_PERF_CANDIDATE="NAME:VAR=VALUE,..." plays that program instead of
#   the build's tavrek as it is (PROGRAM=PATH among the settings runs that
#   executable; perf_candidate in lib.sh, as in compare.sh's variants).
#   tests/perf/changes.sh --analyse NAME   checks a finished run's recording
#                                          again (positions in its run.env)
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
export SYS_REC_LATENCY_MS=${SYS_REC_LATENCY_MS:-100}

# record_run: plays, presses, records; positions and figures into run.env.
record_run() {
    perf_launch tavrek "${PERF_CANDIDATE_COMMAND[@]}"
    T0=$(cat "$PERF_T0_FILE")
    START_POS=$(sys_rec_position "$T0")
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    CHILD=$(perf_child_pid)
    perf_focus_dialog "$CHILD"
    sys_wait_rec_until $((START_POS + 2 * 44100)) 30 || perf_fail "the recording stalls"
    RSS_START=$(awk '/VmRSS/ { print $2 }' "/proc/$CHILD/status")

    # Focus: OK, then +1000, +100 (two Tabs); "-100" is four Tabs after "+100".
    xdotool key --delay 40 Tab Tab || perf_fail "xdotool"
    PRESS_LO=()
    PRESS_HI=()
    LOADS=()
    for ((i = 1; i <= COUNT; i++)); do
        if ((i > 1)); then
            if ((i % 2 == 0)); then
                xdotool key --delay 40 Tab Tab Tab Tab || perf_fail "xdotool"
            else
                xdotool key --delay 40 shift+Tab shift+Tab shift+Tab shift+Tab || perf_fail "xdotool"
            fi
        fi
        sleep 0.2
        perf_key space
        PRESS_LO[i]=$KEY_BEFORE
        PRESS_HI[i]=$KEY_AFTER
        LOADS[i]=$(cut -d' ' -f1 /proc/loadavg)
        if ((i % 20 == 0)); then sys_log "$i changes"; fi
        sleep "$(sys_calc "$INTERVAL - 0.2 - 0.16")"
    done
    sleep 1.5
    RSS_END=$(awk '/VmRSS/ { print $2 }' "/proc/$CHILD/status")
    perf_close_with_escape "$PERF_PID" 10
    ESC_POS=$KEY_BEFORE
    sys_wait_rec_until $((KEY_AFTER + 44100)) 30 || perf_fail "the recording stalls"
    kill "$SYS_PAREC_PID" 2>/dev/null
    {
        declare -p COUNT INTERVAL LATENCY_MS REC_LATENCY_MS START_POS ESC_POS PRESS_LO PRESS_HI RSS_START RSS_END \
            SYS_EXIT_CODE LOADS PERF_SERVER PERF_CANDIDATE_NAME PERF_CANDIDATE_PROGRAM PERF_CANDIDATE_DESC
    } >"$PERF_OUT/run.env"
}

if [ "${1:-}" = --analyse ]; then
    NAME=$2
    PERF_OUT=$PERF_REPO/build/artifacts/perf/$NAME
    REC=$PERF_OUT/recording.raw
    # shellcheck source=/dev/null
    source "$PERF_OUT/run.env" || perf_fail "no run.env in $PERF_OUT"
else
    COUNT=${1:-20}
    INTERVAL=${2:-2}
    NAME=${3:-changes}
    perf_build
    perf_candidate "${TAVREK_PERF_CANDIDATE:-}"
    # (Nothing goes into the environment before the candidate's own settings.)
    # shellcheck disable=SC2119
    perf_candidate_command
    perf_init "$NAME"
    perf_environment "${TAVREK_PERF_SERVER:-pulseaudio}"
    LATENCY_MS=$(sys_calc "$SYS_DEVICE_LATENCY * 1000")
    REC_LATENCY_MS=$SYS_REC_LATENCY_MS
    record_run
fi

# setting N: the frequency after N changes (1000, 1100, 1000, ...).
setting() { echo "$((1000 + 100 * ($1 % 2))),50,sine"; }

# The device's latency as the start to the first sample, less the 200 ms
# start delay (an upper bound: the program's own start-up is in it too).
FIRST=$("$TONE_CHECK" --file "$REC" --from-sample "$START_POS" --first-sound)
STARTUP_MS=$(sys_calc "(${FIRST#first_sound=} - $START_POS) / 44.1")
DEVICE_MS=$(sys_calc "$STARTUP_MS - 200")

CHECKS=$PERF_OUT/tone_check.txt
: >"$CHECKS"
from=$((START_POS + 44100))
breaks=0
latencies=()
late=0
for ((i = 1; i <= COUNT; i++)); do
    if ((i < COUNT)); then to=${PRESS_LO[i + 1]}; else to=$ESC_POS; fi
    args=(--file "$REC" --from-sample "$from" --to-sample "$to" --expect "$(setting $((i - 1)))"
        --change-to "$(setting "$i")" --change-within "${PRESS_LO[i]},$((PRESS_HI[i] + 3 * 44100))")
    out=$("$TONE_CHECK" "${args[@]}")
    rc=$?
    { echo "change $i: tone_check ${args[*]}"; echo "$out"; } >>"$CHECKS"
    at=$(sys_value change_at "$out")
    first=$(sys_value first_difference "$out")
    if [ $rc -ne 0 ] || [ -z "$at" ]; then
        breaks=$((breaks + 1))
        sys_log "change $i: $(grep -m1 FAIL <<<"$out")"
        # Go on once this change must have been heard (700 ms, the sink's
        # latency and a margin after the press); the rest of the segment is
        # not checked.
        from=$((PRESS_HI[i] + $(sys_ms 1200)))
        continue
    fi
    heard=$((first < at ? first : at))
    ms=$(sys_calc "($heard - ${PRESS_LO[i]}) / 44.1")
    latencies+=("$ms")
    if awk "BEGIN { exit !($ms < 200 || $ms > 700 + $DEVICE_MS) }"; then late=$((late + 1)); fi
    # The next segment starts after the stale slot (a shorter period) or the
    # mix that the change may begin with.
    from=$(((first > at ? first : at) + 1))
done

silence=$(perf_silence_runs "$REC" $((START_POS + 44100)) "$ESC_POS" 64)

# The figures below once more as key=value lines (summary.env).
SUMMARY_ENV=$PERF_OUT/summary.env
{
    echo "server=${PERF_SERVER:-unknown}"
    echo "candidate=${PERF_CANDIDATE_NAME:-unknown}"
    echo "program=${PERF_CANDIDATE_PROGRAM:-unknown}"
    echo "candidate=${PERF_CANDIDATE_DESC:-unknown}"
    echo "count=$COUNT"
    echo "interval_s=$INTERVAL"
    echo "sink_latency_ms=$LATENCY_MS"
    echo "rec_latency_ms=${REC_LATENCY_MS:-20}"
    echo "measured_changes=${#latencies[@]}"
    if [ ${#latencies[@]} -gt 0 ]; then
        echo "latency_min_ms=$(printf '%s\n' "${latencies[@]}" | sort -g | head -n1)"
        echo "latency_median_ms=$(printf '%s\n' "${latencies[@]}" | perf_median)"
        echo "latency_max_ms=$(printf '%s\n' "${latencies[@]}" | sort -g | tail -n1)"
    fi
    echo "startup_ms=$STARTUP_MS"
    echo "device_latency_ms=$DEVICE_MS"
    echo "late_changes=$late"
    echo "breaks=$breaks"
    echo "silence_runs=$(sys_value silence_runs "$silence")"
    echo "longest_silence=$(sys_value longest "$silence")"
    echo "rss_start_kb=$RSS_START"
    echo "rss_end_kb=$RSS_END"
    echo "user_s=$(perf_time_field tavrek "User time (seconds)")"
    echo "system_s=$(perf_time_field tavrek "System time (seconds)")"
    echo "peak_rss_kb=$(perf_time_field tavrek "Maximum resident set size (kbytes)")"
    echo "exit=$SYS_EXIT_CODE"
} >"$SUMMARY_ENV"

{
    echo "program: ${PERF_CANDIDATE_DESC:-unknown}, on ${PERF_SERVER:-unknown}"
    echo "changes: $COUNT, one every $INTERVAL s; tone checked from 1 s after the start to Escape"
    echo "sink latency (burst write -> recording): $LATENCY_MS ms; recorder latency ${REC_LATENCY_MS:-20} ms"
    if [ ${#latencies[@]} -gt 0 ]; then
        printf '%s\n' "${latencies[@]}" >"$PERF_OUT/latencies.txt"
        echo "change latency (press -> first changed sample), ms:" \
            "min $(sort -g "$PERF_OUT/latencies.txt" | head -n1)" \
            "median $(perf_median <"$PERF_OUT/latencies.txt")" \
            "max $(sort -g "$PERF_OUT/latencies.txt" | tail -n1)"
    fi
    echo "start to first sample: $STARTUP_MS ms; device latency (that less 200 ms): $DEVICE_MS ms"
    echo "changes outside 200 .. 700 ms + device latency: $late"
    echo "breaks (segments where the tone is not the expected table sample for sample): $breaks"
    echo "silence (runs of >= 64 zero samples after the first second):"
    sed 's/^/  /' <<<"$silence"
    echo "load average (1 min) at the presses: min $(printf '%s\n' "${LOADS[@]}" | sort -g | head -n1)," \
        "max $(printf '%s\n' "${LOADS[@]}" | sort -g | tail -n1)"
    echo "tavrek RSS: $RSS_START kB after 2 s, $RSS_END kB at the end"
    echo "tavrek CPU: user $(perf_time_field tavrek "User time (seconds)") s," \
        "system $(perf_time_field tavrek "System time (seconds)") s," \
        "peak RSS $(perf_time_field tavrek "Maximum resident set size (kbytes)") kB"
    echo "tavrek exit code: $SYS_EXIT_CODE"
} | tee "$PERF_OUT/summary.txt"
[ "$breaks" -eq 0 ] && [ "$SYS_EXIT_CODE" = 0 ] && grep -q '^silence_runs=0$' <<<"$silence"
