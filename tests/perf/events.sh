#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Runs of silence after a stall and after a sound-server restart. tavrek plays
# its start tone on a private null sink under a headless X server; after 5 s
#   stall    the whole program is stopped for 1.3 s (SIGSTOP, then SIGCONT);
#   restart  the sound server is killed (SIGKILL, all its processes) and a new
#            one is started on the same socket 2.5 s later, with a new recorder.
# The recording is then kept until 30 s after the tone came back. From that
# moment on, runs of 64 or more zero samples are counted (silence_runs) and
# the tone is checked sample for sample (tone_check, every break listed).
# Each run has its own sandbox; results in build/artifacts/perf/events/,
# one line a run in summary.txt.
#
# Usage: tests/perf/events.sh [EVENT [RUNS [SERVER...]]]
#   EVENT stall | restart | none, or several joined by commas (default
#   stall,restart), RUNS per event and server
#   (default 5), SERVER pulseaudio pipewire pipewire-pulse (default all).
#   none     nothing happens: the same 30 s counted from 6 s after the start,
#            for comparison.
#   TAVREK_PERF_TRACE=1 keeps the server's debug log of each run and the
#   waits of the program's and the server's threads for a processor.
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

EVENT=${1:-stall,restart}
RUNS=${2:-5}
shift 2 2>/dev/null || shift $#
SERVERS=("$@")
[ ${#SERVERS[@]} -gt 0 ] || SERVERS=("${PERF_SERVERS[@]}")
AFTER_S=30

# tone_after FROM: the figures of the 30 s from FROM in the recording REC,
# as "silence_runs=N longest=N breaks=N kinds" plus the runs' positions.
tone_after() {
    local from=$1 to silence check
    to=$((from + AFTER_S * 44100))
    sys_wait_rec_until "$to" 60 || perf_fail "the recording stalls"
    silence=$(perf_silence_runs "$REC" "$from" "$to" 64)
    check=$("$TONE_CHECK" --file "$REC" --from-sample "$((from + 4410))" --to-sample "$to" \
        --expect 1000,50,sine --allow-breaks 1000)
    {
        echo "silence_runs $from..$to:"
        echo "$silence"
        echo "tone_check from $((from + 4410)):"
        echo "$check"
    } >>"$PERF_OUT/analysis.txt"
    local runs longest breaks kinds where
    runs=$(sys_value silence_runs "$silence")
    longest=$(sys_value longest "$silence")
    breaks=$(grep -c '^break=' <<<"$check")
    kinds=$(sed -n 's/^break=[0-9]*,\([a-z]*\),.*$/\1/p' <<<"$check" | sort | uniq -c |
        awk '{ printf "%s%s:%d", (NR > 1 ? "," : ""), $2, $1 }')
    # Where the runs of silence are, in seconds after FROM.
    where=$(sed -n 's/^silence_run=\([0-9]*\),\([0-9]*\) .*$/\1 \2/p' <<<"$silence" |
        awk -v f="$from" '{ printf "%s%.2fs/%d", (NR > 1 ? "," : ""), ($1 - f) / 44100, $2 }')
    echo "silence_runs=$runs longest=$longest breaks=$breaks kinds=${kinds:-none} at=${where:--}"
}

one_stall() {
    perf_environment "$SERVER"
    perf_launch tavrek "$TAVREK"
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    local child t0 start stopped stop_pos gap gap_end servers
    child=$(perf_child_pid)
    mapfile -t servers < <(perf_server_pids)
    perf_sched_trace "$child" "${servers[@]}"
    perf_focus_dialog "$child"
    t0=$(cat "$PERF_T0_FILE")
    start=$(sys_rec_position "$t0")
    sys_wait_rec_until $((start + 5 * 44100)) 30 || perf_fail "the recording stalls"
    stopped=$(sys_now)
    kill -STOP "$child"
    sleep 1.3
    kill -CONT "$child"
    stop_pos=$(sys_rec_position "$stopped")
    sys_log "stopped for 1.3 s at recording sample $stop_pos"
    # The stall's own silence: the longest run of 100 ms or more near it.
    sys_wait_rec_until $((stop_pos + 6 * 44100)) 30 || perf_fail "the recording stalls"
    gap=$(perf_silence_runs "$REC" $((stop_pos - 44100)) $((stop_pos + 6 * 44100)) 4410 |
        sed -n 's/^silence_run=\([0-9]*\),\([0-9]*\) .*$/\1 \2/p' | sort -k2 -g | tail -n1)
    if [ -z "$gap" ]; then
        gap_end=$((stop_pos + 13 * 4410))
        sys_log "no silence of 100 ms or more around the stall"
    else
        gap_end=$((${gap% *} + ${gap#* }))
    fi
    local figures
    figures=$(tone_after "$gap_end")
    perf_close_with_escape "$PERF_PID" 10
    echo "$SERVER stall run $RUN: stall silence ${gap#* } samples; after it: $figures"
}

one_none() {
    perf_environment "$SERVER"
    perf_launch tavrek "$TAVREK"
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    local child t0 start figures servers
    child=$(perf_child_pid)
    mapfile -t servers < <(perf_server_pids)
    perf_sched_trace "$child" "${servers[@]}"
    perf_focus_dialog "$child"
    t0=$(cat "$PERF_T0_FILE")
    start=$(sys_rec_position "$t0")
    figures=$(tone_after $((start + 6 * 44100)))
    perf_close_with_escape "$PERF_PID" 10
    echo "$SERVER none run $RUN: from 6 s after the start: $figures"
}

one_restart() {
    perf_environment "$SERVER"
    perf_launch tavrek "$TAVREK"
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    local child t0 start up first
    child=$(perf_child_pid)
    perf_focus_dialog "$child"
    t0=$(cat "$PERF_T0_FILE")
    start=$(sys_rec_position "$t0")
    sys_wait_rec_until $((start + 5 * 44100)) 30 || perf_fail "the recording stalls"
    perf_kill_server
    sys_log "sound server killed"
    sleep 2.5
    perf_start_server "$SERVER" || perf_fail "no second sound server"
    up=$(sys_now)
    REC=$PERF_OUT/recording-after.raw
    sys_start_parec "$PERF_SINK" "$REC" || perf_fail "no recorder on the second server"
    sys_wait_for 15 "$TONE_CHECK" --file "$REC" --first-sound ||
        perf_fail "no tone within 15 s of the new server"
    first=$("$TONE_CHECK" --file "$REC" --first-sound)
    first=${first#first_sound=}
    local figures
    figures=$(tone_after "$first")
    perf_close_with_escape "$PERF_PID" 10
    echo "$SERVER restart run $RUN: tone back $(sys_calc_int "$first * 1000 / 44100 - ($up - $SYS_REC_T0) * 1000") ms after the new server; after it: $figures"
}

perf_build
SUMMARY_DIR=$PERF_REPO/build/artifacts/perf/events
mkdir -p "$SUMMARY_DIR"
SUMMARY=$SUMMARY_DIR/summary-$(date +%H%M%S).txt
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$SUMMARY"
IFS=, read -ra events <<<"$EVENT"
for ((RUN = 1; RUN <= RUNS; RUN++)); do
    for SERVER in "${SERVERS[@]}"; do
        for ev in "${events[@]}"; do
            line=$(
                perf_init "events/$SERVER-$ev-$RUN"
                "one_$ev"
            ) || line="$SERVER $ev run $RUN: FAILED ($line)"
            echo "$line [load $(cut -d' ' -f1 /proc/loadavg)]" | tee -a "$SUMMARY"
        done
    done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$SUMMARY"
