#!/usr/bin/env bash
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
# all of them alike.
#
# For each run, over the steady part (from 3 s after the start to 1 s before
# the end): the program's CPU (all threads, the scheduler's own run time) and
# the server's (all its processes: pulseaudio; or pipewire, wireplumber and
# pipewire-pulse), in % of one core, over the whole stretch and second by
# second (NAME.seconds); the median second of the two together; the
# program's and the server's wake-ups a second (voluntary context switches
# of all their threads); and the runs of 64 or more zero samples in the
# recording of that stretch (silence_runs); where perf may record here, the
# program's and the server's CPU by perf's samples over the same stretch
# (perf_sampled_pct in lib.sh: the work, without the time a virtual
# machine's host took from them). Then the median over the rounds
# of each figure, per program and server, with the peak RSS (/usr/bin/time
# -v) and the time from the exec to the first sound in the recording.
# Whole-run CPU seconds are in each run's .vars file.
#
# Usage: tools/perf/compare.sh [SECONDS [ROUNDS]]     (default 20 3)
#   TAVREK_PERF_SERVERS="pulseaudio pipewire" (the default) picks servers.
#   TAVREK_PERF_VARIANTS="NAME:VAR=VALUE,VAR=VALUE ..." runs tavrek once more
#   per round for each variant, with those variables in its environment
#   (for trying stream settings that the environment can express).
# Results in build/artifacts/perf/compare/summary.txt (raw rows in rows.txt).
set -uo pipefail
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

# run NAME STOP COMMAND...: one program for SECONDS_EACH seconds; STOP is
# "escape", "self" or "signal" (as above). Appends a row to ROWS:
# SERVER NAME ROUND program_% server_% wakeups/s silence_runs load peak_RSS_kB
# first_sound_ms server_wakeups/s median_second_sum_% dear_seconds
# program_sampled_% server_sampled_% ("-" without perf).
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
    # a processor in that second (% of one core), one line each in
    # NAME.seconds: "UNIX-TIME program_% server_%".
    local a0 c0 s0 w0 v0 a1 c1 s1 w1 v1 end next t c s
    a0=$(sys_now)
    c0=$(perf_runtime_us "$child")
    s0=$(perf_runtime_us "${server_pids[@]}")
    w0=$(perf_wakeups "$child")
    v0=$(perf_wakeups "${server_pids[@]}")
    end=$(sys_calc "$t0 + $SECONDS_EACH - 1")
    a1=$a0 c1=$c0 s1=$s0
    : >"$PERF_OUT/$tag.seconds"
    while next=$(sys_calc "$a1 + 1") && awk "BEGIN { exit !($next <= $end + 0.01) }"; do
        perf_sleep_until "$next"
        t=$(sys_now)
        c=$(perf_runtime_us "$child")
        s=$(perf_runtime_us "${server_pids[@]}")
        echo "$t $(sys_calc "($c - $c1) / 1e4 / ($t - $a1)") $(sys_calc "($s - $s1) / 1e4 / ($t - $a1)")" \
            >>"$PERF_OUT/$tag.seconds"
        a1=$t c1=$c s1=$s
    done
    w1=$(perf_wakeups "$child")
    v1=$(perf_wakeups "${server_pids[@]}")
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
    local span silence first
    span=$(sys_calc "$a1 - $a0")
    silence=$(perf_silence_runs "$REC" "$(sys_rec_position "$a0")" "$(sys_rec_position "$a1")" 64)
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$(sys_rec_position "$t0")" --first-sound)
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
        echo "server_wakeups_per_s=$(sys_calc "($v1 - $v0) / $span")"
        echo "silence_runs=$(sys_value silence_runs "$silence")"
        echo "first_sound_ms=$(sys_calc "(${first#first_sound=} - $(sys_rec_position "$t0")) / 44.1")"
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
    echo "$PERF_SERVER $name $ROUND $(v program_pct) $(v server_pct) $(v wakeups_per_s) $(v silence_runs) $(v load) $(v rss_kb) $(v first_sound_ms) $(v server_wakeups_per_s) $(v sum_median_pct) $(v dear_seconds) $(v program_sampled_pct) $(v server_sampled_pct)" |
        tee -a "$ROWS"
    sleep 1
    # The next turn starts when the recording has been silent for a quarter
    # of a second: a program stopped by a signal can leave sound queued in
    # the server (speaker-test through pipewire-pulse, for over a second),
    # which the next one's time to its first sound would otherwise find.
    sys_wait_for 5 quiet_recording || sys_log "$name: the recording is not silent 6 s after the end"
}

# quiet_recording: the recording's last 0.25 s are all zero samples.
quiet_recording() {
    local n quarter=$((SYS_RATE / 4))
    n=$(sys_rec_samples)
    [ "$n" -gt "$quarter" ] || return 1
    perf_silence_runs "$REC" $((n - quarter)) "$n" "$quarter" >/dev/null
    [ $? -eq 1 ]
}

# tavrek_variant NAME SETTINGS: tavrek with VAR=VALUE,... in its environment.
tavrek_variant() {
    local name=$1 settings=$2 env_args=()
    [ -n "$settings" ] && IFS=, read -ra env_args <<<"$settings"
    run "$name" escape env ${env_args[@]+"${env_args[@]}"} "$TAVREK"
}

one_server() {
    perf_init "compare/$1"
    perf_environment "$1"
    # ALSA's default device is the pulse plugin, which follows PULSE_SERVER.
    printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
    sys_log "$1: load average $(cut -d' ' -f1-3 /proc/loadavg)"
    # The turns of a round, one word each; each round starts one turn later
    # than the one before, so that no program always follows the same one or
    # always meets the same moment of the round.
    local turns=() v i
    if [ "$1" = pipewire ]; then
        turns+=("tavrek[pw]|SDL_AUDIODRIVER=pipewire" "tavrek[pulse]|SDL_AUDIODRIVER=pulseaudio")
    else
        turns+=("tavrek|")
    fi
    for v in "${VARIANTS[@]}"; do
        if [ "$1" = pipewire ]; then
            turns+=("${v%%:*}[pw]|SDL_AUDIODRIVER=pipewire,${v#*:}" "${v%%:*}[pulse]|SDL_AUDIODRIVER=pulseaudio,${v#*:}")
        else
            turns+=("${v%%:*}|${v#*:}")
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
            *) tavrek_variant "${v%%|*}" "${v#*|}" ;;
            esac
        done
    done
}

{
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
} >"$OUT/header.txt"
for server in "${SERVERS[@]}"; do
    (one_server "$server") || echo "FAIL: $server (see above)" >&2
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$OUT/header.txt"

# The medians per server and program, and the sums against sox.
{
    cat "$OUT/header.txt"
    echo "steady part of $SECONDS_EACH s runs, $ROUNDS rounds; medians (min-max) over the rounds;"
    echo "CPU in % of one core; server = all the sound server's processes"
    echo "sum_med_% = the median second's program + server (robust to a few seconds the machine charged"
    echo "to a process for time it did not work); ×sox and ×sox_med compare the two kinds of sum with sox's;"
    echo "dear_s = seconds of all rounds that cost more than three times their round's median second"
    echo "smp_% = program + server by perf's samples (the work done, without the time a virtual machine's"
    echo "host took from the processor while one of them held it); ×sox_smp against sox's; - without perf"
    printf '%-15s %-16s %17s %17s %7s %6s %9s %8s %6s %6s %8s %10s %13s %8s %7s %9s\n' server program program_% server_% \
        sum_% '×sox' sum_med_% '×sox_med' dear_s smp_% '×sox_smp' wakeups/s server_wakes/s silence rss_MB start_ms
    awk '{ print $1 "|" $2 }' "$ROWS" | awk '!seen[$0]++' | while IFS='|' read -r server prog; do
        stat() {
            awk -v s="$server" -v p="$prog" -v c="$1" '$1 == s && $2 == p { print $c }' "$ROWS" |
                sort -g | awk '{ v[NR] = $1 } END {
                    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
                    printf "%.2f (%.2f-%.2f)", m, v[1], v[NR] }'
        }
        # median over the rounds of program + server (column 4 + 5), of the
        # median second (column 12), or of the sampled program + server
        # (column 14 + 15; "-" when a round has none)
        sums() {
            local values
            values=$(awk -v s="$server" -v p="$1" -v c="$2" '$1 == s && $2 == p {
                    if (c == 12) print $12
                    else if (c == 14) print (($14 == "-" || $15 == "-") ? "-" : $14 + $15)
                    else print $4 + $5 }' "$ROWS")
            case $values in
            *-*) printf -- '-' ;;
            *) perf_median <<<"$values" | awk '{ printf "%.2f", $1 }' ;;
            esac
        }
        ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a != "-" && b > 0) printf "%.2f", a / b; else print "-" }'; }
        sum=$(sums "$prog" 4)
        med=$(sums "$prog" 12)
        smp=$(sums "$prog" 14)
        total() { awk -v s="$server" -v p="$prog" -v c="$1" '$1 == s && $2 == p { t += $c } END { print t + 0 }' "$ROWS"; }
        silence=$(total 7)
        printf '%-15s %-16s %17s %17s %7s %6s %9s %8s %6s %6s %8s %10s %13s %8s %7.1f %9s\n' "$server" "$prog" "$(stat 4)" \
            "$(stat 5)" "$sum" "$(ratio "$sum" "$(sums sox 4)")" "$med" "$(ratio "$med" "$(sums sox 12)")" "$(total 13)" \
            "$smp" "$(ratio "$smp" "$(sums sox 14)")" \
            "$(stat 6 | cut -d' ' -f1)" "$(stat 11 | cut -d' ' -f1)" "$silence" \
            "$(stat 9 | awk '{ print $1 / 1024 }')" "$(stat 10 | cut -d' ' -f1)"
    done
} | tee "$OUT/summary.txt"
