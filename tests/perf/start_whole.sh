#!/bin/bash
# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# How much of a new stream's start a recording of the sink hears, for
# programs that start playing at once (sox's play, pacat).
#
# Usage: tests/perf/start_whole.sh [RUNS [NAME]]
#   RUNS  rounds (5 unless given), each playing the signal once with each
#         program; NAME: the artefacts' folder, build/artifacts/perf/NAME
#         ("start_whole").
#
# On one private PulseAudio server and null sink, recorded from before the
# first start with the recorder asking for 20 ms as in startup.sh, each
# program plays half a second of a signal in which every sample value names
# its place (start_whole.py). A stream that starts while the sink has
# already rendered ahead is mixed in by the server's rewind of the sink; the
# first sample heard then says how much of the start the recording lost
# (0: none). For tavrek's own stream the same is asserted to the sample by
# PulseWaveOut.BlockIsHeardSampleForSampleThenSilenceAndHandedBack.
#
# Output: ROUND PROGRAM FIRST WHOLE rows in runs.tsv, and summary.txt, in the
# artefacts' folder.
set -u
source "$(dirname "$0")/lib.sh"

RUNS=${1:-5}
NAME=${2:-start_whole}
COUNT=22050
HELPER=$(dirname "$0")/start_whole.py

perf_build
command -v play >/dev/null || perf_fail "sox's play is missing"
command -v pacat >/dev/null || perf_fail "pacat is missing"
perf_init "$NAME"
export SYS_REC_LATENCY_MS=${SYS_REC_LATENCY_MS:-20}
perf_environment pulseaudio
OUT=$PERF_OUT
SIGNAL=$OUT/signal.raw
python3 "$HELPER" signal "$SIGNAL" "$COUNT" || perf_fail "the signal"
ROWS=$OUT/runs.tsv
: >"$ROWS"

# heard T0: what of the signal the recording has from T0 on, once it has
# passed T0 by 2 s: "FIRST WHOLE".
heard() {
    local from result
    from=$(sys_rec_position "$1")
    sys_wait_rec_until "$(sys_rec_position "$(sys_later "$1" 2)")" 30 ||
        perf_fail "the recording stalls"
    result=$(python3 "$HELPER" heard "$REC" "$from" "$COUNT") || perf_fail "start_whole.py"
    sed -n 's/^first=//p; s/^whole=//p' <<<"$result" | paste -sd' '
}

for round in $(seq 1 "$RUNS"); do
    for program in sox pacat; do
        case $program in
        sox) command=(play -q -t raw -r 44100 -e signed -b 16 -c 1 "$SIGNAL") ;;
        pacat) command=(pacat --format=s16le --channels=1 --rate=44100 --raw "$SIGNAL") ;;
        esac
        perf_launch "$program-$round" "${command[@]}"
        t0=$(cat "$PERF_T0_FILE")
        sys_wait_exit "$PERF_PID" 15 || perf_fail "$program still runs"
        read -r first whole <<<"$(heard "$t0")"
        printf '%s\t%s\t%s\t%s\n' "$round" "$program" "$first" "$whole" | tee -a "$ROWS"
        sleep 1
    done
done

{
    for program in sox pacat; do
        echo "$program: first sample heard $(awk -F'\t' -v p="$program" '$2 == p { printf "%s ", $3 }' "$ROWS")(of $COUNT; 0 = whole)"
    done
} | tee "$OUT/summary.txt"
