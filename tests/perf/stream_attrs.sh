#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# What a playback stream's buffer attributes cost a PulseAudio server: one
# private server with its default settings (shared memory on) and a null sink
# in the program's format, nothing recording it (a recorder on the sink's
# monitor sets the sink's latency for every player, and adds wake-ups of its
# own), and one player at a time, each for SECONDS, ROUNDS times in turn:
#   pacat T/M   pacat --latency-msec=T --process-time-msec=M: a stream of
#               T ms (tlength, with PA_STREAM_ADJUST_LATENCY, the mode of the
#               program's own client) and a minimum request of M ms ("-":
#               the server's choice), playing a 1000 Hz sine;
#   sox         `play -n synth SECONDS sine 1000`.
# For each, from 2 s after its start: the server's wake-ups in the median
# second (voluntary + involuntary context switches of all its threads,
# perf_wakeups), the latency the sink was configured to (what the server
# gave the stream's sink share) and the server's queue for the stream, both
# from pactl's JSON. Results in build/artifacts/perf/stream-attrs/SERVER/summary.tsv.
#
# Usage: tests/perf/stream_attrs.sh [SECONDS [ROUNDS [PLAYER...]]]
#   default: 8 s, 3 rounds, players "100/2 100/5 100/25 100/- 150/2 200/2 sox"
#   TAVREK_PERF_SERVER=pipewire-pulse: the same through PipeWire's
#   pipewire-pulse (all of PipeWire's processes counted).
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
SECONDS_EACH=${1:-8}
ROUNDS=${2:-3}
shift 2 2>/dev/null || shift $#
PLAYERS=("$@")
[ ${#PLAYERS[@]} -gt 0 ] || PLAYERS=(100/2 100/5 100/25 100/- 150/2 200/2 sox)

SERVER=${TAVREK_PERF_SERVER:-pulseaudio}
perf_init "stream-attrs/$SERVER"
perf_start_server "$SERVER" || perf_fail "no $SERVER server"
mapfile -t SERVER_PIDS < <(perf_server_pids)
TONE=$SYS_ROOT/tone.raw
sox -n -r "$SYS_RATE" -c 1 -b 16 -e signed -t raw "$TONE" synth $((SECONDS_EACH + 2)) sine 1000 ||
    perf_fail "sox cannot make the tone"

# sink_figures: "configured_sink_ms queue_ms" of the one playing stream.
sink_figures() {
    local sinks inputs
    sinks=$(pactl -f json list sinks) && inputs=$(pactl -f json list sink-inputs) || return 1
    python3 -c '
import json, sys
sinks = [s for s in json.loads(sys.argv[1]) if s["name"] == sys.argv[3]]
inputs = json.loads(sys.argv[2])
queue = inputs[0]["buffer_latency_usec"] / 1000 if inputs else float("nan")
print("%.1f %.1f" % (sinks[0]["latency"]["configured"] / 1000 if sinks else float("nan"), queue))' \
        "$sinks" "$inputs" "$PERF_SINK"
}

ROWS=$SYS_ARTIFACTS/rows.txt
: >"$ROWS"
for ((round = 1; round <= ROUNDS; round++)); do
    for player in "${PLAYERS[@]}"; do
        case $player in
        sox) play -q -n synth "$SECONDS_EACH" sine 1000 & ;;
        */*)
            args=(--latency-msec="${player%/*}")
            [ "${player#*/}" != - ] && args+=(--process-time-msec="${player#*/}")
            pacat --raw --format=s16le --rate="$SYS_RATE" --channels=1 "${args[@]}" "$TONE" &
            ;;
        *) perf_fail "unknown player $player" ;;
        esac
        pid=$!
        sys_track "$pid"
        sleep 2
        figures=$(sink_figures) || figures="- -"
        per_second=()
        last=$(perf_wakeups "${SERVER_PIDS[@]}")
        for ((s = 0; s < SECONDS_EACH - 3; s++)); do
            sleep 1
            now=$(perf_wakeups "${SERVER_PIDS[@]}")
            per_second+=($((now - last)))
            last=$now
        done
        median=$(printf '%s\n' "${per_second[@]}" | perf_median)
        echo "$player $round $median $figures" | tee -a "$ROWS"
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        sys_untrack "$pid"
        sleep 1
    done
done

{
    printf 'player\tserver_wakeups_per_s\tmin\tmax\tsink_configured_ms\tqueue_ms\n'
    for player in "${PLAYERS[@]}"; do
        awk -v p="$player" '$1 == p' "$ROWS" | sort -k3,3g | awk -v p="$player" '
            { v[NR] = $3; sink = $4; queue = $5 }
            END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                  printf "%s\t%.0f\t%.0f\t%.0f\t%s\t%s\n", p, m, v[1], v[NR], sink, queue }'
    done
} | tee "$SYS_ARTIFACTS/summary.tsv"
