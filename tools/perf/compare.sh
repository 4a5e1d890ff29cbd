#!/usr/bin/env bash
# One minute of a 1000 Hz tone from three programs in turn, on one private
# PulseAudio null sink under a headless X server: tavrek (closed with Escape
# after 60 s), SoX's `play -n synth 60 sine 1000` and ALSA's
# `speaker-test -t sine -f 1000 -c 1` through the pulse plugin (stopped after
# 60 s). For each: CPU seconds (user + system, /usr/bin/time -v), peak RSS,
# the steady CPU load between 5 s and 58 s (/proc), the sound server's CPU
# meanwhile, and the time from the exec to the first non-silent sample in the
# recording. Results in build/artifacts/perf/compare/summary.txt.
#
# Usage: tools/perf/compare.sh [SECONDS]   (default 60)
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
SECONDS_EACH=${1:-60}

perf_build
perf_init compare
perf_environment
# ALSA's default device is the pulse plugin, which follows PULSE_SERVER.
printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$HOME/.asoundrc"
SUMMARY=$PERF_OUT/summary.txt
: >"$SUMMARY"

# measure NAME: the figures of one run, after it ended, into NAME.vars.
measure() {
    local name=$1 t0 from first startup user sys rss
    t0=$(cat "$PERF_OUT/$name.t0")
    from=$(sys_rec_position "$t0")
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$from" --first-sound)
    first=${first#first_sound=}
    if [[ $first =~ ^[0-9]+$ ]]; then
        startup=$(sys_calc "($first - $from) / 44.1")
    else
        startup=nan
    fi
    user=$(perf_time_field "$name" "User time (seconds)")
    sys=$(perf_time_field "$name" "System time (seconds)")
    rss=$(perf_time_field "$name" "Maximum resident set size (kbytes)")
    {
        echo "cpu=$(sys_calc "$user + $sys")"
        echo "user=$user"
        echo "sys=$sys"
        echo "rss_kb=$rss"
        echo "startup_ms=$startup"
        echo "steady_pct=$STEADY"
        echo "server_cpu=$SERVER_CPU"
        echo "exit=$SYS_EXIT_CODE"
    } >"$PERF_OUT/$name.vars"
    sys_log "$name: cpu $(sys_calc "$user + $sys") s, rss $rss kB, first sample $startup ms after exec"
}

# run NAME STOP COMMAND...: one program for SECONDS_EACH seconds. STOP is
# "escape" (the dialog is closed with Escape), "self" (the command ends by
# itself after the time) or "signal" (SIGTERM to the command after the time,
# SIGKILL 3 s later if it is still there).
run() {
    local name=$1 stop=$2
    shift 2
    local server0 child c5 c58
    server0=$(perf_cpu_ticks "$PERF_PULSE_PID")
    perf_launch "$name" "$@"
    local t0
    t0=$(cat "$PERF_T0_FILE")
    sys_wait_for 10 perf_child_pid || perf_fail "$name: no process"
    child=$(perf_child_pid)
    if [ "$stop" = escape ]; then
        perf_focus_dialog "$child"
    fi
    sleep "$(sys_calc "$t0 + 5 - $(sys_now)")"
    c5=$(perf_cpu_ticks "$child")
    sleep "$(sys_calc "$t0 + $SECONDS_EACH - 2 - $(sys_now)")"
    c58=$(perf_cpu_ticks "$child")
    STEADY=$(sys_calc "100 * ($c58 - $c5) / $CLK_TCK / ($SECONDS_EACH - 7)")
    if [ "$stop" = escape ]; then
        sleep "$(sys_calc "$t0 + $SECONDS_EACH - $(sys_now)")"
        perf_close_with_escape "$PERF_PID" 10
    elif [ "$stop" = signal ]; then
        sleep "$(sys_calc "$t0 + $SECONDS_EACH - $(sys_now)")"
        kill -TERM "$child" 2>/dev/null
        sys_wait_exit "$PERF_PID" 3 || {
            kill -KILL "$child" 2>/dev/null
            sys_wait_exit "$PERF_PID" 5 || perf_fail "$name still runs after SIGKILL"
        }
    else
        sys_wait_exit "$PERF_PID" 15 || perf_fail "$name still runs"
    fi
    SERVER_CPU=$(sys_calc "($(perf_cpu_ticks "$PERF_PULSE_PID") - $server0) / $CLK_TCK")
    measure "$name"
    sleep 1
}

run tavrek escape "$TAVREK"
run sox self env AUDIODRIVER=pulseaudio play -q -n synth "$SECONDS_EACH" sine 1000
# speaker-test runs until it is stopped.
run speaker-test signal speaker-test -t sine -f 1000 -c 1

v() { sed -n "s/^$2=//p" "$PERF_OUT/$1.vars"; }
{
    echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n1)," \
        "$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)"
    echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "sink latency (burst write -> recording): $(sys_calc "$SYS_DEVICE_LATENCY * 1000") ms"
    printf '%-13s %9s %8s %9s %9s %10s %12s %6s\n' program cpu_s cpu/sox steady_% rss_MB rss/sox \
        start_ms server_s
    for p in tavrek sox speaker-test; do
        printf '%-13s %9.2f %8.2f %9.2f %9.1f %10.2f %12s %6.2f\n' "$p" "$(v $p cpu)" \
            "$(sys_calc "$(v $p cpu) / $(v sox cpu)")" "$(v $p steady_pct)" \
            "$(sys_calc "$(v $p rss_kb) / 1024")" "$(sys_calc "$(v $p rss_kb) / $(v sox rss_kb)")" \
            "$(v $p startup_ms)" "$(v $p server_cpu)"
    done
    echo "tavrek exit code: $(v tavrek exit)"
    echo "tavrek start to first sample minus sink latency:" \
        "$(sys_calc "$(v tavrek startup_ms) - $SYS_DEVICE_LATENCY * 1000") ms"
} | tee "$SUMMARY"
