#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The cost of a 1000 Hz tone to the machine: the program's CPU and the sound
# server's, side by side for three programs that play the same tone on the
# same private null sink under a headless X server, in one run:
#   tavrek        closed with Escape after SECONDS;
#   sox           `play -n synth SECONDS sine 1000` (ends by itself);
#   speaker-test  `speaker-test -t sine -f 1000 -c 1` through ALSA's pulse
#                 plugin (SIGTERM after SECONDS).
# On each sound server in turn: PulseAudio, and PipeWire, where tavrek runs
# twice, through SDL's own PipeWire driver ("tavrek[pw]") and through
# pipewire-pulse ("tavrek[pulse]"); sox and speaker-test reach PipeWire
# through pipewire-pulse. The programs take turns, ROUNDS times, each round
# starting one turn later, so that a change of the machine's load touches
# all of them alike, with 2 s between turns (a program stopped by a signal
# can leave sound queued in the server: speaker-test through pipewire-pulse,
# for over a second).
#
# Nothing records the sink here (SYS_RECORDER=none): a recorder on the
# monitor changes what is measured. On the private PulseAudio server (16,
# shared memory on, null sink), `parec --latency-msec=20` alone cost the
# server 76-150 wake-ups/s and set the sink's latency to 20 ms for every
# player: tavrek's stream then cost the server ~200 wake-ups/s and sox's
# ~290, against ~84 and ~60-63 with no recorder. A recorder asking for
# 100-1000 ms left a 100 ms tavrek stream at ~84/s (its sink latency stayed 48 ms) but
# still raised sox's to 78-90/s. A desktop has no recorder on its sink; so
# neither do these runs, and there are no figures that need a recording
# (runs of silence, the time to the first sound): steady.sh and changes.sh
# count those.
#
# PipeWire's period is left to PipeWire (SYS_PIPEWIRE_QUANTUM=0 unless set),
# as on a desktop: the test suites force 2048 samples for their recorder,
# and under a forced period every player through pipewire-pulse costs the
# same, whatever its stream asks for.
#
# For each run, over the steady part (from 3 s after the start to 1 s before
# the end), second by second (NAME.seconds) and over the whole stretch: the
# program's CPU (all threads, the scheduler's own run time) and the
# server's (all its processes: pulseaudio; or pipewire, wireplumber and
# pipewire-pulse), in % of one core; the server's and the program's
# wake-ups (context switches of all their threads, perf_wakeups in lib.sh);
# where perf may record here, the program's and the server's CPU by perf's samples over the same stretch (perf_sampled_pct in
# lib.sh: the work, without the time a virtual machine's host took from
# them). The two figures that count: the server's wake-ups a second in the
# median second of the stretch (what the program's stream costs the server,
# steady, and untouched by a second or two in which something else woke
# it), and the mean CPU of program and server together over the whole
# stretch (every second of it, the dear ones too). Then, per program and
# server, those two over the rounds beside sox's, with the sampled CPU, the
# program's own wake-ups and the peak RSS (/usr/bin/time -v); the columns
# silence_runs and start_ms of summary.tsv stay, as "-" (nothing recorded).
# Whole-run CPU seconds are in each run's .vars file.
#
# Usage: tests/perf/compare.sh [SECONDS [ROUNDS]]     (default 20 3)
#   TAVREK_PERF_SERVERS="pulseaudio pipewire" (the default) picks servers.
#   TAVREK_PERF_VARIANTS="NAME:VAR=VALUE,VAR=VALUE ..." runs one more
#   program per round for each variant, with those variables in its
#   environment (for trying stream settings that the environment can
#   express); PROGRAM=PATH among them runs that executable instead of the
#   build's tavrek, e.g. an older build beside the current one:
#     TAVREK_PERF_VARIANTS="old:PROGRAM=/work/baseline/build/perf/ui/tavrek"
#   (perf_candidate in lib.sh reads these, as in steady.sh and changes.sh).
# Results in build/artifacts/perf/compare: summary.txt, the same figures in
# summary.tsv (one header line, tab-separated), raw rows in rows.txt, the
# programs measured in candidates.tsv.
set -uo pipefail
export SYS_PIPEWIRE_QUANTUM=${SYS_PIPEWIRE_QUANTUM:-0}  # read when lib.sh is sourced
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
SECONDS_EACH=${1:-20}
ROUNDS=${2:-3}
read -ra SERVERS <<<"${TAVREK_PERF_SERVERS:-pulseaudio pipewire}"
read -ra VARIANTS <<<"${TAVREK_PERF_VARIANTS:-}"

perf_build
# Sampled CPU beside the run time, where perf may record here.
SAMPLING=
perf_can_sample && SAMPLING=1
OUT=$PERF_REPO/build/artifacts/perf/compare
rm -rf "$OUT"
mkdir -p "$OUT"
ROWS=$OUT/rows.txt
: >"$ROWS"

# The programs of the turns besides sox and speaker-test, checked before
# anything runs: the build's tavrek and the variants.
CANDIDATES=(tavrek ${VARIANTS[@]+"${VARIANTS[@]}"})
printf 'name\tprogram\tsettings\n' >"$OUT/candidates.tsv"
for candidate in "${CANDIDATES[@]}"; do
    perf_candidate "$candidate"
    if cut -f1 "$OUT/candidates.tsv" | grep -qxF "$PERF_CANDIDATE_NAME"; then
        perf_fail "two programs named $PERF_CANDIDATE_NAME"
    fi
    cand_settings=${PERF_CANDIDATE_ENV[*]+"${PERF_CANDIDATE_ENV[*]}"}
    printf '%s\t%s\t%s\n' "$PERF_CANDIDATE_NAME" "$PERF_CANDIDATE_PROGRAM" "${cand_settings// /,}" \
        >>"$OUT/candidates.tsv"
done

# run NAME STOP COMMAND...: one program for SECONDS_EACH seconds; STOP is
# "escape", "self" or "signal" (as above). Appends a row to ROWS:
# SERVER NAME ROUND program_% server_% wakeups/s silence_runs("-") load
# peak_RSS_kB first_sound_ms("-") server_wakeups/s(median second) median_second_sum_%
# dear_seconds program_sampled_% server_sampled_% ("-" without perf)
# server_wakeups/s(mean).
run() {
    local name=$1 stop=$2
    shift 2
    local tag=${PERF_SERVER}-${name//[^a-zA-Z0-9_-]/_}-$ROUND
    perf_launch "$tag" "$@"
    local t0 child server_pids
    t0=$(cat "$PERF_T0_FILE")
    sys_wait_for 10 perf_child_pid || perf_fail "$name: no process"
    child=$(perf_child_pid)
    if [ "$stop" = escape ]; then
        perf_focus_dialog "$child"
    fi
    mapfile -t server_pids < <(perf_server_pids)
    if [ -n "$SAMPLING" ]; then
        perf_sample_start "$PERF_OUT/$tag.perf"
    fi
    perf_sleep_until "$(sys_calc "$t0 + 3")"
    # Every second of the steady part: the program's and the server's time on
    # a processor in that second (% of one core) and their wake-ups in it
    # (a second), one line each in NAME.seconds:
    # "UNIX-TIME program_% server_% server_wakeups/s program_wakeups/s".
    local a0 c0 s0 w0 v0 a1 c1 s1 w1 v1 end next t c s w v
    a0=$(sys_now)
    c0=$(perf_runtime_us "$child")
    s0=$(perf_runtime_us "${server_pids[@]}")
    w0=$(perf_wakeups "$child")
    v0=$(perf_wakeups "${server_pids[@]}")
    end=$(sys_calc "$t0 + $SECONDS_EACH - 1")
    a1=$a0 c1=$c0 s1=$s0 w1=$w0 v1=$v0
    : >"$PERF_OUT/$tag.seconds"
    while next=$(sys_calc "$a1 + 1") && awk "BEGIN { exit !($next <= $end + 0.01) }"; do
        perf_sleep_until "$next"
        t=$(sys_now)
        c=$(perf_runtime_us "$child")
        s=$(perf_runtime_us "${server_pids[@]}")
        v=$(perf_wakeups "${server_pids[@]}")
        w=$(perf_wakeups "$child")
        awk -v t="$t" -v dt="$(sys_calc "$t - $a1")" -v c="$((c - c1))" -v s="$((s - s1))" \
            -v v="$((v - v1))" -v w="$((w - w1))" \
            'BEGIN { printf "%s %.6f %.6f %.3f %.3f\n", t, c / 1e4 / dt, s / 1e4 / dt, v / dt, w / dt }' \
            >>"$PERF_OUT/$tag.seconds"
        a1=$t c1=$c s1=$s w1=$w v1=$v
    done
    [ -n "$SAMPLING" ] && perf_sample_stop
    perf_sleep_until "$(sys_calc "$t0 + $SECONDS_EACH")"
    case $stop in
    escape) perf_close_with_escape "$PERF_PID" 10 ;;
    signal)
        kill -TERM "$child" 2>/dev/null
        sys_wait_exit "$PERF_PID" 3 || {
            kill -KILL "$child" 2>/dev/null
            sys_wait_exit "$PERF_PID" 5 || perf_fail "$name still runs after SIGKILL"
        }
        ;;
    *) sys_wait_exit "$PERF_PID" 15 || perf_fail "$name still runs" ;;
    esac
    local span
    span=$(sys_calc "$a1 - $a0")
    {
        echo "program_pct=$(sys_calc "($c1 - $c0) / 1e4 / $span")"
        echo "server_pct=$(sys_calc "($s1 - $s0) / 1e4 / $span")"
        # The typical second: the median of the seconds' sums, program and
        # server together (a few seconds in which the machine charged the
        # server for time it did not work move the mean, not this).
        local med
        med=$(awk '{ print $2 + $3 }' "$PERF_OUT/$tag.seconds" | perf_median)
        echo "sum_median_pct=$med"
        # The seconds that cost more than three times the median one.
        echo "dear_seconds=$(awk -v m="$med" '$2 + $3 > 3 * m { n++ } END { print n + 0 }' "$PERF_OUT/$tag.seconds")"
        echo "wakeups_per_s=$(sys_calc "($w1 - $w0) / $span")"
        # The server's wake-ups in the median second, and over the stretch.
        echo "server_wakeups_per_s=$(awk '{ print $4 }' "$PERF_OUT/$tag.seconds" | perf_median)"
        echo "server_wakeups_mean_per_s=$(sys_calc "($v1 - $v0) / $span")"
        # (Nothing records the sink: see above.)
        echo "silence_runs=-"
        echo "first_sound_ms=-"
        echo "cpu_s=$(sys_calc "$(perf_time_field "$tag" "User time (seconds)") + $(perf_time_field "$tag" "System time (seconds)")")"
        echo "rss_kb=$(perf_time_field "$tag" "Maximum resident set size (kbytes)")"
        if [ -n "$SAMPLING" ]; then
            echo "program_sampled_pct=$(perf_sampled_pct "$PERF_OUT/$tag.perf" "$a0" "$a1" "$child")"
            echo "server_sampled_pct=$(perf_sampled_pct "$PERF_OUT/$tag.perf" "$a0" "$a1" "${server_pids[@]}")"
        else
            echo "program_sampled_pct=-"
            echo "server_sampled_pct=-"
        fi
        echo "exit=$SYS_EXIT_CODE"
        echo "load=$(cut -d' ' -f1 /proc/loadavg)"
    } >"$PERF_OUT/$tag.vars"
    v() { sys_value "$1" "$(cat "$PERF_OUT/$tag.vars")"; }
    echo "$PERF_SERVER $name $ROUND $(v program_pct) $(v server_pct) $(v wakeups_per_s) $(v silence_runs) $(v load) $(v rss_kb) $(v first_sound_ms) $(v server_wakeups_per_s) $(v sum_median_pct) $(v dear_seconds) $(v program_sampled_pct) $(v server_sampled_pct) $(v server_wakeups_mean_per_s)" |
        tee -a "$ROWS"
    # A fixed pause before the next turn, for what the server still plays
    # of this one (see above).
    sleep 2
}

# run_candidate CANDIDATE SUFFIX DRIVER: the program that perf_candidate CANDIDATE
# names, as NAME+SUFFIX, with SDL_AUDIODRIVER=DRIVER (when given) before its
# own settings.
run_candidate() {
    perf_candidate "$1"
    perf_candidate_command ${3:+"SDL_AUDIODRIVER=$3"}
    run "$PERF_CANDIDATE_NAME$2" escape "${PERF_CANDIDATE_COMMAND[@]}"
}

one_server() {
    perf_init "compare/$1"
    SYS_RECORDER=none perf_environment "$1"
    # ALSA's default device is the pulse plugin, which follows PULSE_SERVER.
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
    sys_log "$1: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    # The turns of a round, one word each; each round starts one turn later
    # than the one before, so that no program always follows the same one or
    # always meets the same moment of the round.
    # A program's turn is "CANDIDATE|SUFFIX|SDL_DRIVER" (run_candidate).
    local turns=() v i
    for v in "${CANDIDATES[@]}"; do
        if [ "$1" = pipewire ]; then
            turns+=("$v|[pw]|pipewire" "$v|[pulse]|pulseaudio")
        else
            turns+=("$v||")
        fi
    done
    turns+=(sox speaker-test)
    for ((ROUND = 1; ROUND <= ROUNDS; ROUND++)); do
        for ((i = 0; i < ${#turns[@]}; i++)); do
            v=${turns[$(((i + ROUND - 1) % ${#turns[@]}))]}
            case $v in
            sox) run sox self env AUDIODRIVER=pulseaudio play -q -n synth "$SECONDS_EACH" sine 1000 ;;
            # speaker-test runs until it is stopped.
            speaker-test) run speaker-test signal speaker-test -t sine -f 1000 -c 1 ;;
            *)
                IFS='|' read -r candidate suffix driver <<<"$v"
                run_candidate "$candidate" "$suffix" "$driver"
                ;;
            esac
        done
    done
}

{
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "no recorder on the sink; 2 s between turns"
} >"$OUT/header.txt"
for server in "${SERVERS[@]}"; do
    (one_server "$server") || echo "FAIL: $server (see above)" >&2
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/header.txt"

# Per server and program over the rounds: the server's wake-ups a second in
# the median second (the median over the rounds, with their min and max),
# the mean CPU of program and server (the mean of the rounds' means, min and
# max), each against sox's on the same server; the sampled program + server
# (mean); the program's wake-ups and the peak RSS (medians); "-" for the
# runs of silence and the start; and as further columns the median second's
# CPU sum (median) and the dear seconds (all rounds).
awk '
    function sorted(key, col,   n, i, j, x) {
        n = split(val[key, col], a, " ")
        for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
        return n
    }
    function med(key, col,   n) { n = sorted(key, col); return n ? ((n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) : "-" }
    function lo(key, col) { return sorted(key, col) ? a[1] : "-" }
    function hi(key, col,   n) { n = sorted(key, col); return n ? a[n] : "-" }
    function mean(key, col,   n, i, t) { n = split(val[key, col], b, " "); for (i = 1; i <= n; i++) t += b[i]; return n ? t / n : "-" }
    function total(key, col,   n, i, t) { n = split(val[key, col], b, " "); for (i = 1; i <= n; i++) t += b[i]; return t + 0 }
    function add(key, col, x) { val[key, col] = val[key, col] (val[key, col] == "" ? "" : " ") x }
    function f(x) { return x == "-" ? "-" : sprintf("%.2f", x) }
    function ratio(x, y) { return (x == "-" || y == "-" || y <= 0) ? "-" : sprintf("%.2f", x / y) }
    {
        key = $1 SUBSEP $2
        if (!(key in seen)) { seen[key] = 1; order[++keys] = key; server[key] = $1; prog[key] = $2 }
        rounds[key]++
        add(key, "wake", $11); add(key, "cpu", $4 + $5); add(key, "pcpu", $4); add(key, "scpu", $5)
        add(key, "wakes", $6); add(key, "rss", $9)
        add(key, "summed", $12); add(key, "dear", $13); add(key, "wakemean", $16)
        if ($14 == "-" || $15 == "-") nosample[key] = 1; else add(key, "smp", $14 + $15)
    }
    END {
        print "server\tprogram\trounds\tserver_wakeups_per_s\tserver_wakeups_min\tserver_wakeups_max" \
              "\tcpu_pct\tcpu_min\tcpu_max\tserver_wakeups_x_sox\tcpu_x_sox\tsampled_pct\tsampled_x_sox" \
              "\tprogram_wakeups_per_s\tsilence_runs\trss_mb\tstart_ms\tprogram_pct\tserver_pct" \
              "\tserver_wakeups_mean_per_s\tsum_median_pct\tdear_seconds"
        for (k = 1; k <= keys; k++) {
            key = order[k]; sox = server[key] SUBSEP "sox"
            smp = (key in nosample) ? "-" : mean(key, "smp")
            soxsmp = (sox in nosample || !(sox in seen)) ? "-" : mean(sox, "smp")
            soxwake = (sox in seen) ? med(sox, "wake") : "-"
            soxcpu = (sox in seen) ? mean(sox, "cpu") : "-"
            # (silence_runs and start_ms: nothing records the sink.)
            printf "%s\t%s\t%d\t%.1f\t%.1f\t%.1f\t%.3f\t%.3f\t%.3f\t%s\t%s\t%s\t%s\t%.1f\t-\t%.1f\t-\t%.3f\t%.3f\t%.1f\t%.3f\t%d\n",
                server[key], prog[key], rounds[key], med(key, "wake"), lo(key, "wake"), hi(key, "wake"),
                mean(key, "cpu"), lo(key, "cpu"), hi(key, "cpu"),
                ratio(med(key, "wake"), soxwake), ratio(mean(key, "cpu"), soxcpu),
                (smp == "-" ? "-" : sprintf("%.3f", smp)), ratio(smp, soxsmp),
                med(key, "wakes"), med(key, "rss") / 1024,
                mean(key, "pcpu"), mean(key, "scpu"), med(key, "wakemean"), med(key, "summed"), total(key, "dear")
        }
    }' "$ROWS" >"$OUT/summary.tsv"

{
    cat "$OUT/header.txt"
    echo "steady part of $SECONDS_EACH s runs, $ROUNDS rounds; server = all the sound server's processes;"
    echo "programs:"
    awk -F'\t' 'NR > 1 { printf "  %-12s %s%s\n", $1, $2, ($3 == "" ? "" : " with " $3) }' "$OUT/candidates.tsv"
    echo "srv_wakes/s = the server's wake-ups (context switches of all its threads) in the median second"
    echo "  of a round: the median over the rounds (min-max); ×sox against sox's on the same server"
    echo "cpu_% = program + server, CPU in % of one core over the whole steady stretch (scheduler run"
    echo "  time, every second counted): the mean over the rounds (min-max); ×sox against sox's"
    echo "smp_% = program + server by perf's samples (the work done, without the time a virtual machine's"
    echo "  host took from the processor while one of them held it), mean over the rounds; - without perf"
    echo "wakes/s = the program's own wake-ups a second (median over the rounds); sum_med_% = the median"
    echo "  second's program + server; dear_s = seconds that cost more than three times their round's"
    echo "  median second, all rounds; no recorder on the sink (runs of silence: steady.sh)"
    printf '%-15s %-16s %22s %6s %21s %6s %7s %6s %8s %7s %9s %6s\n' server program srv_wakes/s '×sox' \
        cpu_% '×sox' smp_% '×sox' wakes/s rss_MB sum_med_% dear_s
    awk -F'\t' 'NR > 1 {
        printf "%-15s %-16s %22s %6s %21s %6s %7s %6s %8s %7s %9s %6s\n", $1, $2,
            sprintf("%.1f (%.1f-%.1f)", $4, $5, $6), $10, sprintf("%.2f (%.2f-%.2f)", $7, $8, $9), $11,
            ($12 == "-" ? "-" : sprintf("%.2f", $12)), $13, $14, $16, sprintf("%.2f", $21), $22 }' \
        "$OUT/summary.tsv"
} | tee "$OUT/summary.txt"
