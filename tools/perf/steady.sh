#!/usr/bin/env bash
# Steady tone for a long time: tavrek plays its start tone on each sound
# server at once (one sandbox each: Xvfb, server, recorder), optionally with
# BUSY shell loops beside them that keep the processors busy (at the
# ordinary priority: the sound path runs at the sandbox's raised one). After
# SECONDS the dialog is closed with Escape. Counted from 1 s after the first
# sound to the Escape: runs of 64 or more zero samples (silence_runs) and
# every break of the tone (tone_check); the program's and the server's CPU.
# Beside them wake_probe, at a real-time priority, notes every moment the
# machine let no thread run for 20 ms or more; a run of silence near one is
# the machine's. Results in build/artifacts/perf/steady-NAME/summary.txt.
#
# Usage: tools/perf/steady.sh SECONDS [BUSY [NAME [SERVER...]]]
#   e.g. tools/perf/steady.sh 600          10 minutes on all three servers
#        tools/perf/steady.sh 600 4 busy   the same beside four busy loops
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
DURATION=${1:?usage: steady.sh SECONDS [BUSY [NAME [SERVER...]]]}
BUSY=${2:-0}
NAME=${3:-steady}
shift 3 2>/dev/null || shift $#
SERVERS=("$@")
[ ${#SERVERS[@]} -gt 0 ] || SERVERS=("${PERF_SERVERS[@]}")

one() {
    perf_init "steady-$NAME/$1"
    perf_environment "$1"
    perf_launch tavrek "$TAVREK"
    sys_wait_for 10 perf_child_pid || perf_fail "no tavrek process"
    local child t0 start c0 s0 a0 c1 s1 a1
    child=$(perf_child_pid)
    perf_focus_dialog "$child"
    t0=$(cat "$PERF_T0_FILE")
    start=$(sys_rec_position "$t0")
    sys_wait_rec_until $((start + 3 * 44100)) 30 || perf_fail "the recording stalls"
    a0=$(sys_now)
    c0=$(perf_cpu_ticks "$child")
    s0=$(perf_server_ticks)
    perf_sleep_until "$(sys_calc "$t0 + $DURATION")"
    a1=$(sys_now)
    c1=$(perf_cpu_ticks "$child")
    s1=$(perf_server_ticks)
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
    sed -n 's/^run at sample \([0-9]*\) .*: \([0-9]*\) samples$/\1 \2/p' <<<"$silence" |
        awk -v t0="$SYS_REC_T0" -v s="$1" '{ printf "%.3f %s %d\n", t0 + $1 / 44100, s, $2 }' \
            >"$PERF_OUT/moments.txt"
    breaks=$(grep -c '^break=' <<<"$check")
    kinds=$(sed -n 's/^break=[0-9]*,\([a-z]*\),.*$/\1/p' <<<"$check" | sort | uniq -c |
        awk '{ printf "%s%s:%d", (NR > 1 ? "," : ""), $2, $1 }')
    echo "$1: $(sys_calc_int "($esc - $first - 44100) / 44100") s checked," \
        "silence_runs=$(sys_value silence_runs "$silence") longest=$(sys_value longest "$silence")" \
        "breaks=$breaks (${kinds:-none})," \
        "program $(sys_calc "100 * ($c1 - $c0) / $CLK_TCK / ($a1 - $a0)") %," \
        "server $(sys_calc "100 * ($s1 - $s0) / $CLK_TCK / ($a1 - $a0)") % of a core, exit $SYS_EXIT_CODE"
}

perf_build
perf_tool_path silence_runs >/dev/null || perf_fail "no silence_runs"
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
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} | tee "$OUT/summary.txt"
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
    }' | tee -a "$OUT/summary.txt"
kill "$probe_pid" 2>/dev/null
wait "$probe_pid" 2>/dev/null
# The probe's late wake-ups, and the runs of silence that began within 0.3 s
# of one (the moment the machine stood still, or the queue's length after it).
{
    echo "wake_probe: $(awk 'NF == 2 { n++; if ($2 > w) w = $2 } END { printf "%d wake-ups 20 ms or more late, the worst %.1f ms", n, w }' "$OUT/wake_probe.txt")"
    cat "$OUT"/*/moments.txt 2>/dev/null | awk -v probe="$OUT/wake_probe.txt" '
        BEGIN { while ((getline line < probe) > 0) { split(line, f, " "); if (f[2] != "") { late[++m] = f[1]; ms[m] = f[2] } } }
        { runs++; for (i = 1; i <= m; i++) if ($1 - late[i] > -0.3 && $1 - late[i] < 0.3 + ms[i] / 1000) { near++; break } }
        END { printf "runs of silence within 0.3 s of a late wake-up of the probe: %d of %d\n", near, runs }'
} | tee -a "$OUT/summary.txt"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" | tee -a "$OUT/summary.txt"
