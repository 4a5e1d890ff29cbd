# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034  # variables here are read by the callers
# Shared functions of the measurement scripts in tests/perf, over the sandbox
# of tests/harness/lib.sh (screen, sound server, recorder, dialog, keys): the
# program started with an exact wall-clock stamp of its exec and per-process
# CPU and memory from /proc.
#
# Usage: source tests/perf/lib.sh; perf_init NAME; perf_environment; ...

PERF_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=../harness/lib.sh
source "$PERF_REPO/tests/harness/lib.sh"

PERF_SINK=perf_sink
PERF_SINK_DESC=Perf_Null_Sink
PERF_BUILD=${TAVREK_SYS_BUILD:-$PERF_REPO/build/linux}
TAVREK=$PERF_BUILD/ui/tavrek
TONE_CHECK=$PERF_BUILD/tests/harness/judge/tone_check
CLK_TCK=$(getconf CLK_TCK)

perf_fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# perf_build: builds the program, the analyser and the helpers of tests/perf
# in the linux preset (RelWithDebInfo, build/linux), or in the build that
# TAVREK_SYS_BUILD names, as every suite takes it (the asan preset's, say).
perf_build() {
    if [ -z "${TAVREK_SYS_BUILD:-}" ]; then
        (cd "$PERF_REPO" && cmake --preset linux >/dev/null) || perf_fail "configure"
    fi
    cmake --build "$PERF_BUILD" -j2 --target tavrek tone_check wake_probe >/dev/null ||
        perf_fail "build"
}

# perf_init NAME: private root and artefacts in build/artifacts/perf/NAME.
perf_init() {
    sys_init "perf/$1"
    PERF_OUT=$SYS_ARTIFACTS
}

# perf_environment [SERVER]: X server, sound server (perf_start_server),
# recorder (from before any program starts) and the sink's own latency
# (SYS_DEVICE_LATENCY, seconds).
perf_environment() {
    PERF_SERVER=${1:-pulseaudio}
    sys_environment "$PERF_SINK" "$PERF_SINK_DESC" "$TONE_CHECK" perf__start_server ||
        perf_fail "the measuring environment (see above)"
    PERF_PULSE_PID=${SYS_PULSE_PID:-}
    REC=$SYS_REC_FILE
}

# The sound servers the measurements run on, as in the system tests:
#   pulseaudio      a private PulseAudio server, SDL's PulseAudio driver;
#   pipewire        a private PipeWire (with WirePlumber and pipewire-pulse),
#                   SDL's own PipeWire driver;
#   pipewire-pulse  the same PipeWire, SDL's PulseAudio driver through
#                   pipewire-pulse.
# Other programs (sox, speaker-test, the recorder) reach either through the
# PulseAudio protocol.
PERF_SERVERS=(pulseaudio pipewire pipewire-pulse)

# perf_start_server SERVER: starts PERF_SERVER's sound server with the null
# sink and exports the SDL driver that reaches it.
perf_start_server() {
    PERF_SERVER=$1
    perf__start_server "$PERF_SINK" "$PERF_SINK_DESC"
}
perf__start_server() {
    case "$PERF_SERVER" in
    pulseaudio)
        export SDL_AUDIODRIVER=pulseaudio
        sys_start_pulse "$1" "$2" || return 1
        ;;
    pipewire | pipewire-pulse)
        if [ "$PERF_SERVER" = pipewire ]; then
            export SDL_AUDIODRIVER=pipewire
        else
            export SDL_AUDIODRIVER=pulseaudio
        fi
        sys_start_pipewire "$1" "$2" || return 1
        ;;
    *)
        sys_log "unknown sound server $PERF_SERVER"
        return 1
        ;;
    esac
    if [ -n "${TAVREK_PERF_TRACE:-}" ]; then
        perf__server_debug_log
    fi
}

# With TAVREK_PERF_TRACE=1 the server logs at debug level (underruns and
# rewinds of each stream; pulse.log, pipewire*.log in the artefacts), with
# PulseAudio's time stamps counted from the wall clock in server-log.t0.
perf__server_debug_log() {
    sys_now >"$SYS_ARTIFACTS/server-log.t0"
    if [ "$PERF_SERVER" = pulseaudio ]; then
        # pacmd wants a pid file, which the sandbox's server does not write:
        # the commands go straight to the command-line module's socket.
        local cli=$SYS_ROOT/pulse/cli
        pactl load-module module-cli-protocol-unix "socket=$cli" >/dev/null &&
            perl -MIO::Socket::UNIX -e '
                my $s = IO::Socket::UNIX->new(Peer => $ARGV[0]) or die "cli: $!";
                $s->autoflush(1);
                # ("exit" would end the server, not the session.)
                print $s "set-log-level 4\nset-log-time 1\n";
                select(undef, undef, undef, 0.3);' "$cli"
    else
        pw-metadata -n settings 0 log.level 4 >/dev/null
    fi
}

# The pids of the running sound server's processes, one a line.
perf_server_pids() {
    if [ "$PERF_SERVER" = pulseaudio ]; then
        echo "$SYS_PULSE_PID"
    else
        printf '%s\n' "${SYS_PIPEWIRE_PIDS[@]}"
    fi
}

# perf_server_ticks: user + system CPU of all the server's processes, in
# clock ticks.
perf_server_ticks() {
    local total=0 pid t
    for pid in $(perf_server_pids); do
        t=$(perf_cpu_ticks "$pid")
        total=$((total + ${t:-0}))
    done
    echo "$total"
}

# perf_kill_server: the whole server dies at once with SIGKILL, as in a crash
# (the recorder with it); perf_start_server starts it again.
perf_kill_server() {
    if [ "$PERF_SERVER" = pulseaudio ]; then
        kill -KILL "$SYS_PULSE_PID"
        sys_wait_for 10 sys__gone "$SYS_PULSE_PID" || perf_fail "the sound server does not stop"
        sys_untrack "$SYS_PULSE_PID"
        wait "$SYS_PULSE_PID" 2>/dev/null
        rm -f "$PULSE_RUNTIME_PATH/native"
    else
        sys_kill_pipewire
    fi
    sys_stop "$SYS_PAREC_PID"
}

# perf_launch NAME COMMAND...: starts COMMAND under /usr/bin/time -v (its
# report in $PERF_OUT/NAME.time); a bash between them writes the wall clock
# of the exec into $PERF_OUT/NAME.t0 and then becomes the command, so that the
# stamp is the process's start, not the shell's. Sets PERF_PID (the time
# process) and PERF_T0_FILE.
perf_launch() {
    local name=$1
    shift
    PERF_T0_FILE="$PERF_OUT/$name.t0"
    rm -f "$PERF_T0_FILE"
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} /usr/bin/time -v -o "$PERF_OUT/$name.time" \
        bash -c 'echo "$EPOCHREALTIME" >"$0"; exec "$@"' "$PERF_T0_FILE" "$@" \
        >"$PERF_OUT/$name.log" 2>&1 &
    PERF_PID=$!
    sys_track "$PERF_PID"
    sys_wait_for 10 test -s "$PERF_T0_FILE" || perf_fail "$name did not start"
}

# The pid of the command itself (the child of /usr/bin/time).
perf_child_pid() { pgrep -P "$PERF_PID" | head -n1; }

# perf_cpu_ticks PID: user + system CPU of a live process, in clock ticks.
perf_cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null; }

# perf_runtime_us PID...: the time the processes' threads have spent on a
# processor, in microseconds, from the scheduler's own clock
# (/proc/PID/task/TID/schedstat). The kernel here counts user and system time
# by sampling at its 250 Hz tick, which for a process that runs a few
# microseconds at a time is a coarse estimate; this is exact.
perf_runtime_us() {
    local pid files=()
    for pid in "$@"; do files+=(/proc/"$pid"/task/*/schedstat); done
    cat "${files[@]}" 2>/dev/null | awk '{ n += $1 } END { printf "%d\n", n / 1000 }'
}

# perf_wakeups PID...: the processes' wake-ups so far: the context switches
# of all their threads, voluntary (the thread slept: on a poll, a timer, a
# lock) and involuntary (the scheduler took the processor from it). Each is
# a time the thread was taken off a processor and later put back, which is
# what costs the machine, whatever the reason (/proc/PID/task/TID/status).
perf_wakeups() {
    local pid files=()
    for pid in "$@"; do files+=(/proc/"$pid"/task/*/status); done
    cat "${files[@]}" 2>/dev/null |
        awk '/^(voluntary|nonvoluntary)_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# perf_candidate CANDIDATE: one program to measure, named the same way by every
# script here. CANDIDATE is NAME, or NAME:VAR=VALUE,VAR=VALUE,... with the
# variables put into the program's environment; the setting PROGRAM=PATH
# runs that executable (an older build, say) instead of the build's tavrek.
# Sets PERF_CANDIDATE_NAME, PERF_CANDIDATE_PROGRAM (an absolute path),
# PERF_CANDIDATE_ENV (the other settings, an array) and
# PERF_CANDIDATE_DESC (all of it again, the program's path included, for
# summaries). An empty CANDIDATE is the build's tavrek as it is, named "tavrek".
perf_candidate() {
    local candidate=${1:-tavrek} settings=() setting
    PERF_CANDIDATE_NAME=${candidate%%:*}
    PERF_CANDIDATE_PROGRAM=$TAVREK
    PERF_CANDIDATE_ENV=()
    if [ "$candidate" != "$PERF_CANDIDATE_NAME" ] && [ -n "${candidate#*:}" ]; then
        IFS=, read -ra settings <<<"${candidate#*:}"
    fi
    case $PERF_CANDIDATE_NAME in
    "" | *[!a-zA-Z0-9_.+-]*) perf_fail "candidate \"$candidate\": the name may have letters, digits and _.+- only" ;;
    esac
    for setting in ${settings[@]+"${settings[@]}"}; do
        case $setting in
        PROGRAM=*)
            PERF_CANDIDATE_PROGRAM=${setting#PROGRAM=}
            [ "${PERF_CANDIDATE_PROGRAM#/}" != "$PERF_CANDIDATE_PROGRAM" ] ||
                PERF_CANDIDATE_PROGRAM=$PWD/$PERF_CANDIDATE_PROGRAM
            ;;
        [a-zA-Z_]*=*) PERF_CANDIDATE_ENV+=("$setting") ;;
        *) perf_fail "candidate \"$candidate\": \"$setting\" is not VAR=VALUE" ;;
        esac
    done
    if [ ! -f "$PERF_CANDIDATE_PROGRAM" ] || [ ! -x "$PERF_CANDIDATE_PROGRAM" ]; then
        perf_fail "candidate $PERF_CANDIDATE_NAME: no program $PERF_CANDIDATE_PROGRAM"
    fi
    PERF_CANDIDATE_DESC=$PERF_CANDIDATE_NAME:PROGRAM=$PERF_CANDIDATE_PROGRAM
    for setting in ${PERF_CANDIDATE_ENV[@]+"${PERF_CANDIDATE_ENV[@]}"}; do
        PERF_CANDIDATE_DESC+=",$setting"
    done
}

# perf_candidate_command: the command that runs the candidate that
# perf_candidate last named, with its settings, into PERF_CANDIDATE_COMMAND
# (an array, for perf_launch), after any VAR=VALUE given here (which the
# candidate's own settings override).
perf_candidate_command() {
    PERF_CANDIDATE_COMMAND=(env "$@" ${PERF_CANDIDATE_ENV[@]+"${PERF_CANDIDATE_ENV[@]}"} "$PERF_CANDIDATE_PROGRAM")
}

# The CPU a process took, by sampling: perf's cpu-clock event on every
# processor (-a), one sample every 0.5 ms of the wall clock, each counted to
# the thread it interrupted. On a virtual machine whose kernel has no
# steal-time accounting (this one: /proc/stat's steal stays 0), a stretch in
# which the host did not run the processor is charged in full to the thread
# it stopped (its schedstat run time grows by the whole stretch), but gives
# that thread one sample: perf's timer fires once when the processor runs
# again and skips the periods it missed. So the sampled figure is the work
# the thread did; its run time is that plus what the host took from it.
# Sampling every processor at a fixed rate costs every program alike, where
# sampling only the measured threads (-p) would add a timer's start and stop
# to each of their context switches, and so charge the program that switches
# more with more of perf's own cost.
PERF_SAMPLE_NS=500000

# perf_can_sample: perf is there and may record other processes here.
perf_can_sample() {
    command -v perf >/dev/null && perf record -q -a -o /dev/null -e cpu-clock -- true >/dev/null 2>&1
}

# perf_sample_start FILE: samples every processor into FILE, stamped with
# the wall clock, until perf_sample_stop; sets PERF_SAMPLE_PID.
perf_sample_start() {
    local file=$1
    perf record -q -a -k realtime -e cpu-clock -c "$PERF_SAMPLE_NS" -o "$file" >"$file.log" 2>&1 &
    PERF_SAMPLE_PID=$!
    sys_track "$PERF_SAMPLE_PID"
}

# perf_sample_stop: ends the recording that perf_sample_start began.
perf_sample_stop() {
    kill -INT "$PERF_SAMPLE_PID" 2>/dev/null
    sys_wait_exit "$PERF_SAMPLE_PID" 10 || kill -KILL "$PERF_SAMPLE_PID" 2>/dev/null
}

# perf_sampled_pct FILE FROM TO PID...: the processes' sampled CPU between
# the wall-clock times FROM and TO, in % of one core.
perf_sampled_pct() {
    local file=$1 from=$2 to=$3
    shift 3
    perf script -i "$file" -F pid,time 2>/dev/null | awk -v from="$from" -v to="$to" -v ns="$PERF_SAMPLE_NS" -v list="$*" '
        BEGIN { n = split(list, p, " "); for (i = 1; i <= n; i++) want[p[i]] = 1 }
        { t = $2; sub(/:$/, "", t) }
        ($1 in want) && t >= from && t < to { count++ }
        END { printf "%.3f\n", count * ns / 1e7 / (to - from) }'
}

# perf_time_field NAME "FIELD": a value from a /usr/bin/time -v report.
perf_time_field() { sed -n "s/^[[:space:]]*$2: //p" "$PERF_OUT/$1.time" | head -n1; }

# perf_focus_dialog PID: finds the program's dialog, gives it the keyboard;
# sets DIALOG.
perf_focus_dialog() {
    sys_focus_dialog "$1" || perf_fail "the dialog (see above)"
    DIALOG=$SYS_DIALOG
}

# perf_key KEY...: presses keys in the focused dialog; KEY_BEFORE/KEY_AFTER
# are the recording positions just before and after.
perf_key() { SYS_KEY_DELAY=40 sys_key "$@" || perf_fail "xdotool key $*"; }

# perf_sleep_until WALLCLOCK: sleeps until then (at once when it is past:
# on a busy machine the caller may already be late).
perf_sleep_until() {
    local left
    left=$(sys_calc "$1 - $(sys_now)")
    awk "BEGIN { exit !($left > 0) }" && sleep "$left"
    return 0
}

# perf_median: the median of the numbers on stdin, one a line.
perf_median() {
    sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# perf_close_with_escape PID [LIMIT]: Escape to the dialog, then the exit of
# the launched process; sets SYS_EXIT_CODE.
perf_close_with_escape() {
    local pid=$1 limit=${2:-10}
    perf_key Escape
    sys_wait_exit "$pid" "$limit" || perf_fail "still running $limit s after Escape"
}

# perf_silence_runs FILE FROM TO MIN: the runs of MIN or more zero samples
# between two positions of a recording (tone_check's silence scan, key=value).
perf_silence_runs() {
    "$TONE_CHECK" --file "$1" --from-sample "$2" --to-sample "$3" --silence-runs "$4"
}

# perf_tool NAME ARGS...: runs the measurement helper tests/perf/NAME.cpp.
perf_tool() {
    local bin
    bin=$(perf_tool_path "$1") || return 2
    shift
    "$bin" "$@"
}

# perf_tool_path NAME: the helper's program, a target of the build
# (tests/perf/CMakeLists.txt) that perf_build made.
perf_tool_path() {
    local bin=$PERF_BUILD/tests/perf/$1
    [ -x "$bin" ] || {
        echo "perf: $bin is missing (perf_build builds it)" >&2
        return 2
    }
    echo "$bin"
}

# perf_sched_trace PID...: with TAVREK_PERF_TRACE=1, samples every thread of
# the processes every 10 ms into sched-trace.txt and lists each wait for a
# processor of 10 ms or more (sched_trace.pl); ends with them.
perf_sched_trace() {
    [ -n "${TAVREK_PERF_TRACE:-}" ] || return 0
    perl "$PERF_REPO/tests/perf/sched_trace.pl" 10 10 "$@" >>"$PERF_OUT/sched-trace.txt" &
    sys_track $!
}
