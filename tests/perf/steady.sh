#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Steady tone for a long time: tavrek plays its start tone on each sound
# server at once (one sandbox each: Xvfb, server, recorder), optionally with
# BUSY shell loops beside them that keep the processors busy (at the
# ordinary priority: the sound path runs at the sandbox's raised one). After
# SECONDS the dialog is closed with Escape. Counted from 1 s after the first
# sound to the Escape: runs of 64 or more zero samples (silence_runs) and
# every break of the tone (tone_check); the program's and the server's CPU.
# Beside them wake_probe, at a real-time priority, notes every moment the
# machine let no thread run for 20 ms or more; a run of silence near one is
# the machine's. The recorder asks for 100 ms (SYS_REC_LATENCY_MS, which
# may say otherwise): that does not take the sink's latency below what the
# program asks for, so the stream runs as on a desktop, where the 20 ms of
# the test suites' recorder would set the sink's pace for every player.
# Results in build/artifacts/perf/steady-NAME: summary.txt,
# the same per server in summary.tsv (one header line, tab-separated) and
# the run's own figures in summary.env (key=value).
#
# Usage: tests/perf/steady.sh SECONDS [BUSY [NAME [SERVER...]]]
#   e.g. tests/perf/steady.sh 600          10 minutes on all three servers
#        tests/perf/steady.sh 600 4 busy   the same beside four busy loops
#   TAVREK_PERF_CANDIDATE="NAME:VAR=VALUE,..." plays that program instead of
#   the build's tavrek as it is (PROGRAM=PATH among the settings runs that
#   executable; perf_candidate in lib.sh, as in compare.sh's variants).
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
DURATION=${1:?usage: steady.sh SECONDS [BUSY [NAME [SERVER...]]]}
BUSY=${2:-0}
NAME=${3:-steady}
shift 3 2>/dev/null || shift $#
SERVERS=("$@")
[ ${#SERVERS[@]} -gt 0 ] || SERVERS=("${PERF_SERVERS[@]}")
export SYS_REC_LATENCY_MS=${SYS_REC_LATENCY_MS:-100}

one() {
    perf_init "steady-$NAME/$1"
    perf_environment "$1"
    perf_launch tavrek "${PERF_CANDIDATE_COMMAND[@]}"
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    local child t0 start c0 s0 a0 c1 s1 a1 r0 q0 v0 r1 q1 v1 server_pids
    child=$(perf_child_pid)
    perf_focus_dialog "$child"
    mapfile -t server_pids < <(perf_server_pids)
    t0=$(cat "$PERF_T0_FILE")
    start=$(sys_rec_position "$t0")
    sys_wait_rec_until $((start + 3 * 44100)) 30 || perf_fail "the recording stalls"
    # CPU by the kernel's ticks and by the scheduler's run time; the
    # server's wake-ups.
    a0=$(sys_now)
    c0=$(perf_cpu_ticks "$child")
    s0=$(perf_server_ticks)
    r0=$(perf_runtime_us "$child")
    q0=$(perf_runtime_us "${server_pids[@]}")
    v0=$(perf_wakeups "${server_pids[@]}")
    perf_sleep_until "$(sys_calc "$t0 + $DURATION")"
    a1=$(sys_now)
    c1=$(perf_cpu_ticks "$child")
    s1=$(perf_server_ticks)
    r1=$(perf_runtime_us "$child")
    q1=$(perf_runtime_us "${server_pids[@]}")
    v1=$(perf_wakeups "${server_pids[@]}")
    perf_close_with_escape "$PERF_PID" 10
    local esc=$KEY_BEFORE first silence check breaks kinds
    sys_wait_rec_until $((KEY_AFTER + 44100)) 30 || perf_fail "the recording stalls"
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$start" --first-sound)
    first=${first#first_sound=}
    silence=$(perf_silence_runs "$REC" $((first + 44100)) "$esc" 64)
    check=$("$TONE_CHECK" --file "$REC" --from-sample $((first + 44100)) --to-sample "$esc" \
        --expect 1000,50,sine --allow-breaks 1000000)
    printf '%s\n' "$silence" "$check" >"$PERF_OUT/analysis.txt"
    # Each run of silence at its wall-clock time (Unix seconds, from the
    # recording's start time), so that the sandboxes of one run can be laid
    # side by side: a moment they share is the machine's, not one stream's.
    sed -n 's/^silence_run=\([0-9]*\),\([0-9]*\) .*$/\1 \2/p' <<<"$silence" |
        awk -v t0="$SYS_REC_T0" -v s="$1" '{ printf "%.3f %s %d\n", t0 + $1 / 44100, s, $2 }' \
            >"$PERF_OUT/moments.txt"
    breaks=$(grep -c '^break=' <<<"$check")
    kinds=$(sed -n 's/^break=[0-9]*,\([a-z]*\),.*$/\1/p' <<<"$check" | sort | uniq -c |
        awk '{ printf "%s%s:%d", (NR > 1 ? "," : ""), $2, $1 }')
    local span checked program_pct server_pct
    span=$(sys_calc "$a1 - $a0")
    checked=$(sys_calc_int "($esc - $first - 44100) / 44100")
    program_pct=$(sys_calc "100 * ($c1 - $c0) / $CLK_TCK / $span")
    server_pct=$(sys_calc "100 * ($s1 - $s0) / $CLK_TCK / $span")
    # One line of summary.tsv (the columns of STEADY_COLUMNS).
    printf '%s\t' "$1" "$PERF_CANDIDATE_NAME" "$checked" "$(sys_value silence_runs "$silence")" \
        "$(sys_value longest "$silence")" "$breaks" "${kinds:-none}" "$program_pct" "$server_pct" \
        "$(sys_calc "($r1 - $r0) / 1e4 / $span")" "$(sys_calc "($q1 - $q0) / 1e4 / $span")" \
        "$(sys_calc "($v1 - $v0) / $span")" >"$PERF_OUT/result.tsv"
    echo "$SYS_EXIT_CODE" >>"$PERF_OUT/result.tsv"
    echo "$1: $checked s checked," \
        "silence_runs=$(sys_value silence_runs "$silence") longest=$(sys_value longest "$silence")" \
        "breaks=$breaks (${kinds:-none})," \
        "program $program_pct %," \
        "server $server_pct % of a core, exit $SYS_EXIT_CODE"
}
STEADY_COLUMNS="server\tcandidate\tchecked_s\tsilence_runs\tlongest_silence\tbreaks\tbreak_kinds"
STEADY_COLUMNS+="\tprogram_pct\tserver_pct\tprogram_run_pct\tserver_run_pct\tserver_wakeups_per_s\texit"

perf_build
perf_candidate "${TAVREK_PERF_CANDIDATE:-}"
# (Nothing goes into the environment before the candidate's own settings.)
# shellcheck disable=SC2119
perf_candidate_command
OUT=$PERF_REPO/build/artifacts/perf/steady-$NAME
rm -rf "$OUT"
mkdir -p "$OUT"
busy_pids=()
for ((i = 0; i < BUSY; i++)); do
    sh -c 'while :; do :; done' &
    busy_pids+=($!)
done
trap 'for p in "${busy_pids[@]}" ${probe_pid:-}; do kill "$p" 2>/dev/null; done' EXIT
{
    echo "$DURATION s of steady tone on ${SERVERS[*]} at once, $BUSY busy loops beside them"
    echo "program: $PERF_CANDIDATE_DESC"
    echo "recorder latency: $SYS_REC_LATENCY_MS ms"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$OUT/summary.txt"
{
    echo "seconds=$DURATION"
    echo "busy=$BUSY"
    echo "servers=${SERVERS[*]}"
    echo "candidate=$PERF_CANDIDATE_NAME"
    echo "program=$PERF_CANDIDATE_PROGRAM"
    echo "candidate=$PERF_CANDIDATE_DESC"
    echo "rec_latency_ms=$SYS_REC_LATENCY_MS"
    echo "load_before=$(cut -d' ' -f1 /proc/loadavg)"
} >"$OUT/summary.env"
probe=$(perf_tool_path wake_probe) || perf_fail "no wake_probe"
chrt -f 10 "$probe" $((DURATION + 60)) 20 >"$OUT/wake_probe.txt" 2>&1 &
probe_pid=$!
pids=()
for server in "${SERVERS[@]}"; do
    (one "$server" >"$OUT/$server.result" 2>"$OUT/$server.log") &
    pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done
for server in "${SERVERS[@]}"; do
    line=$(tail -n1 "$OUT/$server.result" 2>/dev/null)
    echo "${line:-$server: FAILED (see $OUT/$server.log)}"
done | tee -a "$OUT/summary.txt"
{
    echo -e "$STEADY_COLUMNS"
    for server in "${SERVERS[@]}"; do
        cat "$OUT/$server/result.tsv" 2>/dev/null || echo -e "$server\t$PERF_CANDIDATE_NAME\tFAILED"
    done
} >"$OUT/summary.tsv"
# Runs of silence of different servers less than 0.2 s apart (the recordings'
# start times are estimated to within about 0.1 s): the moments the whole
# machine stood still.
cat "$OUT"/*/moments.txt 2>/dev/null | sort -n | awk '
    { t[NR] = $1; s[NR] = $2 }
    END {
        for (i = 1; i <= NR; i++) {
            shared = 0
            for (j = 1; j <= NR; j++) {
                if (j != i && s[j] != s[i] && t[j] - t[i] < 0.2 && t[i] - t[j] < 0.2) shared = 1
            }
            n += shared
            if (shared) list = list sprintf("%s%s@%s", (n > 1 ? "," : ""), s[i],
                                            strftime("%H:%M:%S", int(t[i]), 1) substr(sprintf("%.2f", t[i] - int(t[i])), 2))
        }
        printf "runs of silence shared with another server at the same moment: %d of %d%s\n",
               n, NR, (n ? " (" list ")" : "")
        printf "shared_silence_runs=%d\nall_silence_runs=%d\n", n, NR > "/dev/stderr"
    }' 2>>"$OUT/summary.env" | tee -a "$OUT/summary.txt"
kill "$probe_pid" 2>/dev/null
wait "$probe_pid" 2>/dev/null
# The probe's late wake-ups, and the runs of silence that began within 0.3 s
# of one (the moment the machine stood still, or the queue's length after it).
awk 'NF == 2 { n++; if ($2 > w) w = $2 } END { printf "probe_late_wakeups=%d\nprobe_worst_ms=%.1f\n", n, w }' \
    "$OUT/wake_probe.txt" >>"$OUT/summary.env"
{
    echo "wake_probe: $(awk 'NF == 2 { n++; if ($2 > w) w = $2 } END { printf "%d wake-ups 20 ms or more late, the worst %.1f ms", n, w }' "$OUT/wake_probe.txt")"
    cat "$OUT"/*/moments.txt 2>/dev/null | awk -v probe="$OUT/wake_probe.txt" '
        BEGIN { while ((getline line < probe) > 0) { split(line, f, " "); if (f[2] != "") { late[++m] = f[1]; ms[m] = f[2] } } }
        { runs++; for (i = 1; i <= m; i++) if ($1 - late[i] > -0.3 && $1 - late[i] < 0.3 + ms[i] / 1000) { near++; break } }
        END { printf "runs of silence within 0.3 s of a late wake-up of the probe: %d of %d\n", near, runs }'
} | tee -a "$OUT/summary.txt"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$OUT/summary.txt"
echo "load_after=$(cut -d' ' -f1 /proc/loadavg)" >>"$OUT/summary.env"
