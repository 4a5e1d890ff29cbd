#!/bin/bash
# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Exec to first sound, in turns with sox, and where a start's time goes.
#
# Usage: tests/perf/startup.sh [RUNS [NAME [CANDIDATE...]]]
#   RUNS       rounds (5 unless given); each round starts every candidate
#              twice, plain and with its milestones stamped, then sox
#              (`play -q -n synth 2 sine 1000`);
#   NAME       the artefacts' folder, build/artifacts/perf/NAME ("startup");
#   CANDIDATE  as lib.sh's perf_candidate (NAME:PROGRAM=PATH,VAR=VALUE...);
#              the build's tavrek unless given.
#
# Every program starts on the same private PulseAudio server and null sink,
# recorded from before the first start; the first sound is tone_check's first
# non-silent sample after the exec, read on the wall clock through the
# recording's start estimate. The recorder asks for 20 ms unless
# SYS_REC_LATENCY_MS says otherwise: the sink's block is then 20 ms whatever
# a program's stream asks for, and the estimate means the same for every
# program. (With a recorder of 100 ms, a stream that asks for less, as
# tavrek's does, shortens the sink's block, sox's does not, and the two
# programs' figures are then read against different render-aheads of the
# sink.) The stamped
# start preloads tests/perf/start_stamps.cpp (the loader's end, Qt's start,
# each socket connection, the start delay, the stream's connection and first
# write, the dialog's show; no tracer, which would slow every step after the
# first). Once per candidate it is also started under
# `strace -f -e trace=connect` to count its connections to the sound server
# (not timed).
#
# Output: one row per start in runs.tsv
# (ROUND PROGRAM KIND FIRST_SOUND_MS LOAD), the stamps of each stamped start
# as milliseconds from its exec in NAME-ROUND.stamps, the medians and the
# connection counts in summary.txt, all in the artefacts' folder.
set -u
source "$(dirname "$0")/lib.sh"

RUNS=${1:-5}
NAME=${2:-startup}
shift $(($# < 2 ? $# : 2))
CANDIDATES=("$@")
[ ${#CANDIDATES[@]} -gt 0 ] || CANDIDATES=(tavrek)

perf_build
cmake --build "$PERF_BUILD" -j2 --target start_stamps >/dev/null || perf_fail "build start_stamps"
STAMPS_LIB=$PERF_BUILD/tests/perf/start_stamps.so
[ -f "$STAMPS_LIB" ] || perf_fail "no $STAMPS_LIB"
command -v play >/dev/null || perf_fail "sox's play is missing"
perf_init "$NAME"
export SYS_REC_LATENCY_MS=${SYS_REC_LATENCY_MS:-20}
perf_environment pulseaudio
OUT=$PERF_OUT
ROWS=$OUT/runs.tsv
: >"$ROWS"
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" | tee "$OUT/summary.txt"

# first_sound_ms T0 STOP_CMD...: waits for the recording to pass 2 s after
# T0, then the first sound after T0 in ms from T0.
first_sound_ms() {
    local t0=$1 from first
    from=$(sys_rec_position "$t0")
    sys_wait_rec_until "$(sys_rec_position "$(sys_calc "$t0 + 2")")" 30 ||
        perf_fail "the recording stalls"
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$from" --first-sound) || {
        echo "-"
        return
    }
    sys_calc "(${first#first_sound=} / ($SYS_RATE * $SYS_SINK_SPEED) + $SYS_REC_T0 - $t0) * 1000"
}

# start_candidate TAG [VAR=VALUE...]: the candidate that perf_candidate last
# named, to its dialog and for 2 s, then Escape; echoes its first sound.
start_candidate() {
    local tag=$1 t0 ms
    shift
    perf_candidate_command "$@"
    perf_launch "$tag" "${PERF_CANDIDATE_COMMAND[@]}"
    t0=$(cat "$PERF_T0_FILE")
    sys_wait_for 10 perf_child_pid || perf_fail "$tag: no process"
    perf_focus_dialog "$(perf_child_pid)" >/dev/null 2>&1
    perf_sleep_until "$(sys_calc "$t0 + 2")"
    perf_close_with_escape "$PERF_PID" 10
    ms=$(first_sound_ms "$t0")
    echo "$ms"
}

# relative_stamps FILE T0: the stamps as milliseconds from T0.
relative_stamps() {
    awk -v t0="$2" '{ $1 = sprintf("%8.1f", ($1 - t0) * 1000); print }' "$1"
}

for round in $(seq 1 "$RUNS"); do
    for candidate in "${CANDIDATES[@]}"; do
        perf_candidate "$candidate"
        name=$PERF_CANDIDATE_NAME
        ms=$(start_candidate "$name-$round")
        printf '%s\t%s\tplain\t%s\t%s\n' "$round" "$name" "$ms" "$(cut -d' ' -f1 /proc/loadavg)" |
            tee -a "$ROWS"
        sleep 1
        stamps=$OUT/$name-$round.raw-stamps
        rm -f "$stamps"
        ms=$(start_candidate "$name-stamped-$round" "TAVREK_START_STAMPS=$stamps" "LD_PRELOAD=$STAMPS_LIB")
        relative_stamps "$stamps" "$(cat "$OUT/$name-stamped-$round.t0")" >"$OUT/$name-$round.stamps"
        printf '%8.1f first-sound\n' "$ms" >>"$OUT/$name-$round.stamps"
        printf '%s\t%s\tstamped\t%s\t%s\n' "$round" "$name" "$ms" "$(cut -d' ' -f1 /proc/loadavg)" |
            tee -a "$ROWS"
        sleep 1
    done
    perf_launch "sox-$round" play -q -n synth 2 sine 1000
    t0=$(cat "$PERF_T0_FILE")
    sys_wait_exit "$PERF_PID" 15 || perf_fail "sox still runs"
    ms=$(first_sound_ms "$t0")
    printf '%s\tsox\tplain\t%s\t%s\n' "$round" "$ms" "$(cut -d' ' -f1 /proc/loadavg)" | tee -a "$ROWS"
    sleep 1
done

{
    for program in $(cut -f2 "$ROWS" | sort -u); do
        for kind in plain stamped; do
            values=$(awk -F'\t' -v p="$program" -v k="$kind" '$2 == p && $3 == k && $4 != "-" { print $4 }' "$ROWS")
            [ -n "$values" ] || continue
            echo "$program $kind: $(echo "$values" | awk '{ printf "%.1f ", $1 }')median $(echo "$values" | perf_median)"
        done
    done
    # A stamped start's milestones, each the median over the rounds.
    for candidate in "${CANDIDATES[@]}"; do
        perf_candidate "$candidate"
        name=$PERF_CANDIDATE_NAME
        echo "$name milestones (ms from exec, median of $RUNS; n-th of a kind numbered):"
        for f in "$OUT/$name"-*.stamps; do
            awk '{ key = $2 " " $3; k[key]++; printf "%s#%d\t%s\n", key, k[key], $1 }' "$f"
        done | awk -F'\t' '{ v[$1] = v[$1] " " $2; if (!($1 in order)) { order[$1] = ++n; names[n] = $1 } }
            END { for (i = 1; i <= n; i++) print names[i] "\t" v[names[i]] }' |
            while IFS=$'\t' read -r key values; do
                printf '  %-60s %8s\n' "$key" "$(tr ' ' '\n' <<<"$values" | sed '/^$/d' | perf_median)"
            done
    done
    # The connections of one start, under strace (not timed).
    if command -v strace >/dev/null; then
        pulse_socket=${PULSE_SERVER#unix:}
        for candidate in "${CANDIDATES[@]}"; do
            perf_candidate "$candidate"
            perf_candidate_command
            perf_launch "$PERF_CANDIDATE_NAME-strace" strace -f -e trace=connect \
                -o "$OUT/$PERF_CANDIDATE_NAME.connect" "${PERF_CANDIDATE_COMMAND[@]}"
            sys_wait_for 10 perf_child_pid || perf_fail "strace: no process"
            perf_focus_dialog "$(pgrep -P "$(perf_child_pid)" | head -n1)" >/dev/null 2>&1
            sleep 1
            perf_close_with_escape "$PERF_PID" 10
            echo "$PERF_CANDIDATE_NAME connections under strace:" \
                "sound server $(grep -c "connect(.*\"$pulse_socket\"" "$OUT/$PERF_CANDIDATE_NAME.connect")," \
                "X server $(grep -c 'connect(.*X11-unix' "$OUT/$PERF_CANDIDATE_NAME.connect")," \
                "all $(grep -c 'connect(' "$OUT/$PERF_CANDIDATE_NAME.connect")"
        done
    fi
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee -a "$OUT/summary.txt"
