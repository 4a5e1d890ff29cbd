# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash disable=SC2034  # variables here are read by the callers
# The sandbox of every test suite, measurement script and the demo: a private
# root folder, a headless X server, a private PulseAudio server with a null
# sink, a recorder of that sink, a private wine prefix, the program's dialog
# found and given the keyboard, keys with the recording positions around them,
# screenshots, and the recording analyser's key=value output read back.
# Everything started here is remembered by pid and stopped on exit; nothing
# else is touched.
#
# Usage:  source tests/harness/lib.sh; sys_init NAME; sys_start_xvfb;
#         sys_start_pulse SINK "Description"; sys_start_parec SINK FILE; ...
#    or:  sys_init NAME; sys_environment SINK "Description" TONE_CHECK; ...
# The EXIT trap set by sys_init stops what was started and removes the root.

SYS_REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
SYS_RATE=44100
SYS_PIDS=()
SYS_ROOT=""
SYS_ARTIFACTS=""

sys_log() { echo "[$(date +%H:%M:%S.%3N)] $*" >&2; }

# Wall clock in seconds with microseconds, as one decimal number; read
# without starting a process, so that timing a key or an exit stays close.
sys_now() { echo "$EPOCHREALTIME"; }
# The same in whole microseconds, for comparisons in the shell itself.
sys__us() { echo "${EPOCHREALTIME/./}"; }
# sys__deadline SECONDS: the microsecond clock SECONDS from now.
sys__deadline() {
    local us
    sys__to_us us "$1"
    echo $((${EPOCHREALTIME/./} + us))
}

# Times in seconds with a fraction (the clock above, the recording's start,
# a latency) are reckoned in whole microseconds in the shell itself, with no
# process started and nothing rounded. sys__to_us VAR SECONDS sets VAR to
# them as microseconds (digits beyond the sixth dropped), sys__to_seconds VAR
# US back to seconds with six decimals, the form sys_now has; sys_us_of and
# sys_seconds_of print the same.
sys__to_us() {
    local _v=$2 _sign="" _whole _frac=""
    [ "${_v#-}" = "$_v" ] || _sign=- _v=${_v#-}
    _whole=${_v%%.*}
    [ "$_whole" = "$_v" ] || _frac=${_v#*.}
    _frac=${_frac}000000
    printf -v "$1" '%s%d' "$_sign" $((10#${_whole:-0} * 1000000 + 10#${_frac:0:6}))
}
sys__to_seconds() {
    local _us=$2 _sign=""
    [ "$_us" -ge 0 ] || _sign=- _us=$((-_us))
    printf -v "$1" '%s%d.%06d' "$_sign" $((_us / 1000000)) $((_us % 1000000))
}
sys_us_of() {
    local us
    sys__to_us us "$1"
    echo "$us"
}
sys_seconds_of() {
    local s
    sys__to_seconds s "$1"
    echo "$s"
}
# sys_later TIME SECONDS: the time SECONDS after TIME; sys_ms_between T1 T2:
# the whole milliseconds from T1 to T2 (cut towards zero, as awk's %d did);
# sys_seconds_since TIME: the seconds from TIME to now, six decimals;
# sys_seconds_between T1 T2: the seconds from T1 to T2, six decimals;
# sys_whole_seconds_since TIME: the whole seconds from TIME to now (cut
# towards zero, as awk's %d did).
sys_later() {
    local t dt
    sys__to_us t "$1"
    sys__to_us dt "$2"
    sys_seconds_of $((t + dt))
}
sys_ms_between() {
    local t1 t2
    sys__to_us t1 "$1"
    sys__to_us t2 "$2"
    echo $(((t2 - t1) / 1000))
}
sys_seconds_since() {
    local t
    sys__to_us t "$1"
    sys_seconds_of $((${EPOCHREALTIME/./} - t))
}
sys_seconds_between() {
    local t1 t2
    sys__to_us t1 "$1"
    sys__to_us t2 "$2"
    sys_seconds_of $((t2 - t1))
}
sys_whole_seconds_since() {
    local t
    sys__to_us t "$1"
    echo $(((${EPOCHREALTIME/./} - t) / 1000000))
}
# sys__sink_rate_ks VAR: sets VAR to the sink's rate in samples per 1000 s
# (SYS_RATE on a sink with its own clock, SYS_SINK_SPEED times it: 45864000
# at 1.04), exact for a speed of up to five decimals; positions reckoned
# from times with it stay within 64 bits for days.
sys__sink_rate_ks() {
    local _speed
    sys__to_us _speed "$SYS_SINK_SPEED"
    printf -v "$1" '%d' $((SYS_RATE * _speed / 1000))
}
sys__past() { [ "$(sys__us)" -gt "$1" ]; }
# sys__percent_off VAR RATE: sets VAR to how far RATE samples a second lies
# from SYS_RATE, in millionths of a percent, rounded to the nearest (no rate
# in whole samples lies half-way); sys__tenths VAR NUMBER MILLIONTHS sets VAR
# to them to a tenth, "4.0" or "-0.0" as printf's %.1f shows them, and
# NUMBER to those tenths (none of a rate's lies half-way).
sys__percent_off() {
    local _n=$((($2 - SYS_RATE) * 200000000))
    if [ "$_n" -ge 0 ]; then
        printf -v "$1" '%d' $(((_n + SYS_RATE) / (2 * SYS_RATE)))
    else
        printf -v "$1" '%d' $((-((-_n + SYS_RATE) / (2 * SYS_RATE))))
    fi
}
sys__tenths() {
    local _m=$3 _sign=""
    [ "$_m" -ge 0 ] || _sign=- _m=$((-_m))
    _m=$(((_m + 50000) / 100000))
    printf -v "$1" '%s%d.%d' "$_sign" $((_m / 10)) $((_m % 10))
    printf -v "$2" '%s%d' "$_sign" "$_m"
}

# How a check went, said the same way in every suite: sys_pass NAME prints
# "ok   NAME"; sys_fail NAME [LINE...] prints "FAIL NAME" and the lines under
# it (what was expected, what was seen) and counts the failure;
# sys_verdict SUITE prints how many failed and returns 1 if any did.
SYS_FAILED=()
sys_pass() { sys_log "ok   $*"; }
sys_fail() {
    SYS_FAILED+=("$1")
    sys_log "FAIL $1"
    shift
    local line
    for line in "$@"; do sys_log "     $line"; done
}
sys_verdict() {
    if [ ${#SYS_FAILED[@]} -eq 0 ]; then
        sys_log "$1: all checks passed"
        return 0
    fi
    sys_log "$1: ${#SYS_FAILED[@]} check(s) failed:"
    local name
    for name in "${SYS_FAILED[@]}"; do sys_log "     $name"; done
    return 1
}

# sys_abort SUITE NAME [LINE...]: a failed check after which the suite cannot
# go on (nothing built, no server): sys_fail, the verdict, exit status 1.
sys_abort() {
    local suite=$1
    shift
    sys_fail "$@"
    sys_verdict "$suite"
    exit 1
}

# What the shell cannot reckon in integers (a percentage, a rate against
# another clock), one awk each: sys_calc "EXPR" (awk syntax). Times are
# reckoned in microseconds above.
sys_calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
sys_calc_int() { awk "BEGIN { printf \"%d\", $1 }"; }

# sys_init NAME: private root under mktemp, artefacts in build/artifacts/NAME,
# the EXIT trap that cleans up.
sys_init() {
    local name=$1
    SYS_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/tavrek-${name//\//-}.XXXXXX")
    SYS_ARTIFACTS="${SYS_ARTIFACTS_BASE:-$SYS_REPO/build/artifacts}/$name"
    rm -rf "$SYS_ARTIFACTS"
    mkdir -p "$SYS_ARTIFACTS" "$SYS_ROOT/home" "$SYS_ROOT/xdg" "$SYS_ROOT/pulse"
    chmod 700 "$SYS_ROOT/xdg" "$SYS_ROOT/pulse"
    export HOME="$SYS_ROOT/home" XDG_RUNTIME_DIR="$SYS_ROOT/xdg"
    # Nothing of the caller's sound or display setup may leak in.
    unset PULSE_SERVER PULSE_SINK PULSE_SOURCE PULSE_COOKIE DISPLAY
    export PULSE_RUNTIME_PATH="$SYS_ROOT/pulse"
    trap sys_cleanup EXIT
}

# Sound should not starve when the machine is busy with other work: as root,
# the sound server, the recorder and the program under test run at a higher
# priority than ordinary processes; elsewhere they run as they are. (On a
# virtual machine whose processors stall, dropouts of the output still occur;
# tone_check reports those.)
SYS_PRIORITY=()
if [ "$(id -u)" -eq 0 ] && nice -n -10 true 2>/dev/null; then
    SYS_PRIORITY=(nice -n -10)
fi

# Remembers a pid so that sys_cleanup stops it.
sys_track() { SYS_PIDS+=("$1"); }

# Forgets a pid once its process has been collected: the number may then
# belong to another process, which must not be signalled.
sys_untrack() {
    local keep=() p
    for p in "${SYS_PIDS[@]}"; do
        [ "$p" = "$1" ] || keep+=("$p")
    done
    SYS_PIDS=("${keep[@]}")
}

# sys_stop PID: TERM, up to 3 s, then KILL, then collects it; only for
# children of this shell.
sys_stop() {
    local pid=$1 i
    sys_untrack "$pid"
    if ! sys__gone "$pid"; then
        kill -TERM "$pid" 2>/dev/null
        for i in $(seq 30); do
            sys__gone "$pid" && break
            sleep 0.1
        done
        sys__gone "$pid" || kill -KILL "$pid" 2>/dev/null
    fi
    wait "$pid" 2>/dev/null
    return 0
}

sys_cleanup() {
    local rc=$? i
    local pids=("${SYS_PIDS[@]}")
    # wineserver -k ends every program of this run's own wine prefix.
    if [ -n "${SYS_WINEPREFIX:-}" ] && [ -d "$SYS_WINEPREFIX" ]; then
        WINEPREFIX=$SYS_WINEPREFIX "$SYS_WINESERVER" -k 2>/dev/null
    fi
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
        sys_stop "${pids[$i]}"
    done
    if [ -n "$SYS_ROOT" ] && [ -d "$SYS_ROOT" ]; then
        if [ -d "$SYS_ARTIFACTS" ]; then
            cp -f "$SYS_ROOT"/*.log "$SYS_ARTIFACTS"/ 2>/dev/null
        fi
        rm -rf "$SYS_ROOT"
    fi
    return $rc
}

# sys_wait_for SECONDS COMMAND...: polls the command every 0.1 s until it
# succeeds; fails after the given time.
sys_wait_for() {
    local limit=$1
    shift
    local deadline
    deadline=$(sys__deadline "$limit")
    while ! "$@" >/dev/null 2>&1; do
        if sys__past "$deadline"; then
            return 1
        fi
        sleep 0.05
    done
}

# sys_start_xvfb: a headless X server on a display that it picks itself as
# free; exports DISPLAY.
sys_start_xvfb() {
    local fifo="$SYS_ROOT/xvfb.display" n
    : >"$fifo"
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$fifo" >"$SYS_ROOT/xvfb.log" 2>&1 &
    sys_track $!
    if ! sys_wait_for 20 grep -q '[0-9]' "$fifo"; then
        sys_log "Xvfb did not start"
        cat "$SYS_ROOT/xvfb.log" >&2
        return 1
    fi
    n=$(tr -dc '0-9' <"$fifo")
    export DISPLAY=":$n"
    sys_wait_for 10 xdpyinfo || {
        sys_log "display $DISPLAY does not answer"
        return 1
    }
    sys_log "Xvfb on $DISPLAY"
}

# sys_start_weston SCALE: a headless Wayland compositor (Debian's weston,
# its headless backend) whose one output has that scale, as a HiDPI desktop
# has; exports WAYLAND_DISPLAY and takes DISPLAY away, so that Qt is a native
# Wayland client (qt6-wayland) or fails, never an X11 one.
sys_start_weston() {
    local scale=$1 socket=wayland-tavrek
    weston --backend=headless-backend.so --scale="$scale" --socket="$socket" --idle-time=0 \
        --no-config >"$SYS_ROOT/weston.log" 2>&1 &
    sys_track $!
    if ! sys_wait_for 20 test -S "$XDG_RUNTIME_DIR/$socket"; then
        sys_log "weston did not start"
        cat "$SYS_ROOT/weston.log" >&2
        return 1
    fi
    export WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland
    unset DISPLAY
    sys_log "weston (headless, scale $scale) on $WAYLAND_DISPLAY"
}

# sys_start_pulse SINK DESCRIPTION [SPEED]: a private PulseAudio server whose
# only device is a null sink in the program's format; exports PULSE_SERVER and
# sets SYS_PULSE_PID. With SPEED (1.04, 0.96, ...) the server alone runs on a
# clock SPEED times the real one (libfaketime preloaded into it), so that its
# null sink takes SPEED x 44,100 samples per second of the system clock: a
# sound card whose crystal differs from the system clock, for every client
# alike (native or wine's). The recorder and the programs stay on the true
# clock; the recording holds the sink's own samples. Sets SYS_SINK_SPEED,
# which the recording positions below take into account.
SYS_FAKETIME_LIB=/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1
SYS_SINK_SPEED=1
sys_start_pulse() {
    local sink=$1 desc=$2 speed=${3:-1}
    local socket="$SYS_ROOT/pulse/native" clock=()
    if [ "$speed" != 1 ]; then
        if [ ! -f "$SYS_FAKETIME_LIB" ]; then
            sys_log "no $SYS_FAKETIME_LIB (Debian package libfaketime): no sink clock at x$speed"
            return 1
        fi
        # FAKETIME_DONT_RESET: the server's own helpers keep its clock.
        clock=(env "LD_PRELOAD=$SYS_FAKETIME_LIB" "FAKETIME=+0 x$speed" FAKETIME_DONT_RESET=1)
    fi
    SYS_SINK_SPEED=$speed
    # Shared memory stays on (memfd, PulseAudio's default, as on every
    # desktop): clients hand their audio over in shared blocks rather than
    # copying it through the socket, so the server's work and wake-ups here
    # are the ones a desktop's server has.
    # The trivial resampler: a stream in the sink's own format normally gets
    # no resampler at all, but wine 10's gets one all the same (probably as a
    # variable-rate stream); with the default speex-float-1 it then passes a
    # 16-tap filter even from 44,100 to 44,100 Hz and many samples come out
    # one or two off (docs/debian13.md). The trivial one at equal rates hands
    # every sample on as it is.
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} ${clock[@]+"${clock[@]}"} \
        pulseaudio -n --resample-method=trivial --daemonize=no --use-pid-file=no --exit-idle-time=-1 \
        --disallow-exit --log-target=stderr \
        --load="module-null-sink sink_name=$sink format=s16le rate=$SYS_RATE channels=1 sink_properties=device.description=$desc" \
        --load="module-native-protocol-unix socket=$socket auth-anonymous=1" \
        >"$SYS_ROOT/pulse.log" 2>&1 &
    SYS_PULSE_PID=$!
    sys_track $SYS_PULSE_PID
    export PULSE_SERVER="unix:$socket"
    if ! sys_wait_for 20 pactl info; then
        sys_log "PulseAudio did not start"
        cat "$SYS_ROOT/pulse.log" >&2
        return 1
    fi
    sys_log "PulseAudio on $PULSE_SERVER, sink $sink ($desc)${clock[*]:+, its clock x$speed}"
}

# sys_start_parec SINK FILE: records the sink's monitor as raw s16le mono
# 44.1 kHz, asking for SYS_REC_LATENCY_MS of latency (20 unless set; the
# measurements that must leave the sink's timing to the program ask for 100
# or more). Sets SYS_PAREC_PID, SYS_SINK_BLOCK (a PulseAudio sink's block in
# samples, 0 on other servers) and SYS_REC_T0, the wall clock of the
# recording's sample 0, estimated from the file's growth: the recorder gets
# its data in blocks of about its latency and writes each as it comes, so
# every write is seen (inotifywait) for ten of them (0.4 s at least, 3 s at
# most), and the smallest (now - recorded time), the one just after a block
# arrived, is taken. (Through pipewire-pulse a 100 ms block leaves on the
# next 46 ms period of the graph after it is full, up to 40 ms late; which
# block left closest to its end repeats only every half second or so.)
# Each look is woken by the write itself, where a clock of a few
# milliseconds' period would see it up to a period late.
#
# PulseAudio's null sink renders one block of its latency ahead of its
# clock, and its monitor receives each block as it is rendered: the file
# runs that block ahead of the sink's clock, and the estimate is early by
# it (about 20 ms with the 20 ms recorder alone on the sink, which every
# figure of the test suites has always included). With a longer recorder
# latency the sink's block, while nothing else plays, is that latency; the
# estimate is moved later by the part of it beyond 20 ms, so that positions
# mean the same whatever the recorder asked for. (PipeWire's graph runs on
# its own fixed period here, whatever the recorder asks: nothing to move.)
sys_start_parec() {
    local sink=$1 file=$2 latency=${SYS_REC_LATENCY_MS:-20}
    : >"$file"
    # Watching before the recorder starts, so that no write goes unseen:
    # inotifywait says on stderr when its watch is in place.
    local writes watcher line="" said=""
    exec {writes}< <(exec inotifywait -m -e modify --format . "$file" 2>&1)
    watcher=$!
    sys_track "$watcher"
    while [ "$line" != "Watches established." ]; do
        [ -z "$line" ] || said=$line
        read -r -t 10 -u "$writes" line || {
            sys_log "inotifywait does not watch the recording${said:+: $said}"
            exec {writes}<&-
            sys_stop "$watcher"
            return 1
        }
    done
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} parec -d "$sink.monitor" --format=s16le --channels=1 \
        --rate=$SYS_RATE --raw --latency-msec="$latency" >"$file" 2>"$SYS_ROOT/parec.log" &
    SYS_PAREC_PID=$!
    sys_track $SYS_PAREC_PID
    SYS_REC_FILE=$file
    # The first write within 10 s, then each one for the span. Each look
    # takes the size first, then the clock: a block that arrives between the
    # two makes it late, never early, and the smallest one is kept.
    local span_us looks=0 size now_us end_us="" left=10 estimate earliest="" rate
    span_us=$((latency * 10000))
    span_us=$((span_us < 400000 ? 400000 : span_us > 3000000 ? 3000000 : span_us))
    sys__sink_rate_ks rate
    while read -r -t "$left" -u "$writes" line; do
        size=$(stat -c %s "$file")
        now_us=${EPOCHREALTIME/./}
        [ "$size" -gt 0 ] || continue
        : "${end_us:=$((now_us + span_us))}"
        looks=$((looks + 1))
        estimate=$((now_us - size * 1000000000 / (2 * rate)))
        [ -n "$earliest" ] && [ "$earliest" -le "$estimate" ] || earliest=$estimate
        now_us=${EPOCHREALTIME/./}
        [ "$end_us" -gt "$now_us" ] || break
        sys__to_seconds left $((end_us - now_us))
    done
    # (Closed first: its next line then ends it at once.)
    exec {writes}<&-
    sys_stop "$watcher"
    if [ -z "$earliest" ]; then
        sys_log "the recorder writes nothing"
        cat "$SYS_ROOT/parec.log" >&2
        return 1
    fi
    local block_us block=""
    block_us=$(sys__sink_block_us "$sink")
    SYS_SINK_BLOCK=0
    if [ -n "$block_us" ]; then
        SYS_SINK_BLOCK=$((block_us * SYS_RATE / 1000000))
        block=", sink block $((block_us / 1000)) ms"
        if [ "$block_us" -gt 20000 ]; then
            earliest=$((earliest + block_us - 20000))
        fi
    fi
    sys__to_seconds SYS_REC_T0 "$earliest"
    sys_log "recording $sink.monitor to $file (latency $latency ms$block, $looks looks)"
}

# sys__sink_block_us SINK: the configured latency of a PulseAudio server's
# sink in microseconds; nothing on another server (pipewire-pulse).
sys__sink_block_us() {
    pactl info 2>/dev/null | grep -qx 'Server Name: pulseaudio' || return 0
    pactl list sinks 2>/dev/null | awk -v name="$1" '
        $1 == "Name:" { here = ($2 == name) }
        here && /configured [0-9]+ usec/ { sub(/.*configured /, ""); print $1 + 0; exit }'
}

# Current length of the recording in samples.
sys_rec_samples() { echo $(($(stat -c %s "$SYS_REC_FILE") / 2)); }

# sys_rec_position WALLCLOCK: the recording's sample position at that time
# (on a sink with its own clock, SYS_SINK_SPEED samples of the sink per
# sample of the system clock).
sys_rec_position() {
    local t t0 rate
    sys__to_us t "$1"
    sys__to_us t0 "$SYS_REC_T0"
    sys__sink_rate_ks rate
    echo $(((t - t0) * rate / 1000000000))
}

# sys_wait_rec_until POSITION [LIMIT]: waits until the recording holds that
# many samples.
sys_wait_rec_until() {
    local want=$1 limit=${2:-30}
    sys_wait_for "$limit" sys__rec_at_least "$want"
}
sys__rec_at_least() { [ "$(sys_rec_samples)" -ge "$1" ]; }

# sys_measure_latency SINK TONE_CHECK: plays a 50 ms burst into the sink with
# pacat before the program starts, finds it in the recording and sets
# SYS_DEVICE_LATENCY (seconds from the write to the recording, the error of
# the recorder's start estimate included).
sys_measure_latency() {
    local sink=$1 tone_check=$2
    local burst="$SYS_ROOT/burst.raw"
    head -c 4410 /dev/zero | tr '\0' '\100' >"$burst"  # 2205 samples of 0x4040
    local from
    from=$(sys_rec_samples)
    local t
    t=$(sys_now)
    pacat -d "$sink" --format=s16le --channels=1 --rate=$SYS_RATE --raw \
        --latency-msec=20 "$burst" 2>>"$SYS_ROOT/parec.log"
    sys_wait_rec_until $(($(sys_rec_samples) + SYS_RATE / 2)) 10
    local found
    found=$("$tone_check" --file "$SYS_REC_FILE" --from-sample "$from" --first-sound) || {
        sys_log "the latency burst was not recorded"
        return 1
    }
    found=${found#first_sound=}
    local rate t_us t0_us latency_us
    sys__sink_rate_ks rate
    sys__to_us t_us "$t"
    sys__to_us t0_us "$SYS_REC_T0"
    latency_us=$((found * 1000000000 / rate - (t_us - t0_us)))
    sys__to_seconds SYS_DEVICE_LATENCY "$latency_us"
    sys_log "device latency $((latency_us / 1000)) ms (burst at sample $found)"
}

# sys_find_window TIMEOUT ARGS...: the first visible window that
# `xdotool search ARGS` finds, waiting up to TIMEOUT seconds.
sys_find_window() {
    local limit=$1
    shift
    local deadline win
    deadline=$(sys__deadline "$limit")
    while :; do
        win=$(xdotool search --onlyvisible "$@" 2>/dev/null | head -n1)
        if [ -n "$win" ]; then
            echo "$win"
            return 0
        fi
        if sys__past "$deadline"; then
            return 1
        fi
        sleep 0.1
    done
}

# sys_screenshot FILE [WINDOW]: PNG of a window, or of the whole screen.
sys_screenshot() {
    local file=$1 win=${2:-root}
    import -display "$DISPLAY" -window "$win" "$file" 2>>"$SYS_ROOT/import.log" ||
        import -display "$DISPLAY" -window root "$file" 2>>"$SYS_ROOT/import.log"
}

# sys_wait_exit PID SECONDS: waits for a child of this shell to end and sets
# SYS_EXIT_CODE and SYS_EXIT_TIME (wall clock when the end was seen). Fails if
# it still runs after the limit. Not in a $(...) subshell: only the shell that
# started the child can collect its exit code.
sys_wait_exit() {
    local pid=$1 limit=$2
    SYS_EXIT_CODE=""
    if ! sys_wait_for "$limit" sys__gone "$pid"; then
        return 1
    fi
    SYS_EXIT_TIME=$(sys_now)
    SYS_EXIT_CODE=0
    wait "$pid" || SYS_EXIT_CODE=$?
    sys_untrack "$pid"
}
# True when the process has ended (gone, or a zombie not yet collected);
# read from /proc without starting a process.
sys__gone() {
    local stat
    { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 0
    stat=${stat##*) }
    [ "${stat%% *}" = Z ]
}

# ---- the program under test ---------------------------------------------------

SYS_CAPTION="Генератор"

# sys_environment SINK DESCRIPTION TONE_CHECK [START_SERVER]: X server, sound
# server (START_SERVER SINK DESCRIPTION; sys_start_pulse unless given), a
# recorder of the sink started before any program (into
# $SYS_ARTIFACTS/recording.raw, SYS_REC_FILE; at SYS_REC_LATENCY_MS, see
# sys_start_parec) and the sink's latency (SYS_DEVICE_LATENCY). With
# SYS_RECORDER=none there is no recorder and no latency burst: nothing but
# the program plays or records on the sink, as on a desktop (SYS_REC_FILE
# and SYS_DEVICE_LATENCY are empty; SYS_REC_T0 is the moment the server
# answered, so that key positions stay defined, though nothing is recorded
# at them). Fails, having said which part did not start.
sys_environment() {
    local sink=$1 desc=$2 tone_check=$3 start_server=${4:-sys_start_pulse}
    sys_start_xvfb || return 1
    "$start_server" "$sink" "$desc" || return 1
    if [ "${SYS_RECORDER:-}" = none ]; then
        SYS_REC_FILE="" SYS_DEVICE_LATENCY="" SYS_PAREC_PID=""
        SYS_REC_T0=$(sys_now)
        sys_log "no recorder on $sink"
        return 0
    fi
    sys_start_parec "$sink" "$SYS_ARTIFACTS/recording.raw" || return 1
    sys_measure_latency "$sink" "$tone_check" || return 1
}

# sys_focus_dialog PID: finds the program's dialog (by its caption, else by
# the pid's window) and gives it the keyboard; sets SYS_DIALOG.
sys_focus_dialog() {
    SYS_DIALOG=$(sys_find_window 30 --name "^$SYS_CAPTION\$") ||
        SYS_DIALOG=$(sys_find_window 5 --pid "$1") || {
        sys_log "no dialog window within 30 s"
        return 1
    }
    timeout 10 xdotool windowfocus --sync "$SYS_DIALOG" || {
        sys_log "the dialog does not take the focus"
        return 1
    }
    sleep 0.3 # Qt activates the window after the focus event
    sys_log "dialog window $SYS_DIALOG"
}

# sys_key KEY...: presses keys in the focused window, SYS_KEY_DELAY ms apart
# (60 unless set); sets KEY_BEFORE and KEY_AFTER, the recording positions just
# before and after.
sys_key() {
    local before after
    before=$(sys_now)
    xdotool key --delay "${SYS_KEY_DELAY:-60}" "$@" || {
        sys_log "xdotool key $* failed"
        return 1
    }
    after=$(sys_now)
    KEY_BEFORE=$(sys_rec_position "$before")
    KEY_AFTER=$(sys_rec_position "$after")
    sys_log "keys $* between samples $KEY_BEFORE and $KEY_AFTER"
}

# sys_ms N: N milliseconds in samples.
sys_ms() { echo $(($1 * SYS_RATE / 1000)); }

# sys_value KEY TEXT: the value of a key=value line of tone_check's output.
sys_value() { sed -n "s/^$1=//p" <<<"$2" | head -n1; }

# sys_judge_tone TONE_CHECK FILE FROM TO: the start tone (1000 Hz, 50 %,
# sine) in [FROM, TO) of a recording, judged sample for sample with every
# break followed to the end, and each break told as the sound path's or the
# program's by what the recording holds there:
#  - a dropout: silence (two or more zero samples, which the start table
#    never holds in a row) of at most 250 ms, after which the tone goes on,
#    at the slot that was due or elsewhere in its period: the output ran dry
#    (the sound server or wine, on a busy machine);
#  - a re-sync: samples lost or repeated with no silence, within 250 ms of a
#    dropout (before its start or after its end). Wine's PulseAudio driver
#    does this: it counts its buffer as played by the sink's clock whatever
#    the server took, and when the server reports an underflow it moves its
#    write position to that count (wine 8, dlls/winepulse.drv,
#    pulse_underflow_callback); seen in the recording up to 30 ms before
#    the silence and up to 210 ms after it;
#  - a tone break: every other place where the tone goes on at another slot
#    of its period (a refill in the half being played leaves the half's
#    older content there), and anything tone_check cannot follow (longer
#    silence, samples of no table); the check goes on 10 ms after those.
# Prints key=value lines: tone_start (first sound at or after FROM; empty
# when there is none), checked_until, tone_breaks and one
# tone_break=POS,KIND,SIZE each (KIND as tone_check's, or "silence" with its
# length, or "unknown"), dropouts and one dropout=POS,LENGTH,WHERE each
# (WHERE: "due" when the tone went on at the slot due, else tone_check's
# "lost" or "jump"), resyncs and one resync=POS,KIND,SIZE,DISTANCE each
# (DISTANCE: samples from the nearest dropout, negative before it).
# The judging is tone_check's (--tell-breaks, TellToneBreaks in
# tests/harness/judge/tone_analysis.cpp): one run of the judge over the
# whole stretch, however many breaks it holds.
sys_judge_tone() {
    "$1" --file "$2" --from-sample "$3" --to-sample "$4" --expect 1000,50,sine --tell-breaks
}

# sys__zeros FILE POS MAX: how many zero samples a raw recording holds from
# POS on (at most MAX).
sys__zeros() {
    od -An -v -t d2 -j $(($2 * 2)) -N $(($3 * 2)) "$1" |
        awk '{ for (i = 1; i <= NF; i++) { if ($i != 0) { print n + 0; found = 1; exit } n++ } }
             END { if (!found) print n + 0 }'
}

# ---- wine ----------------------------------------------------------------------

SYS_WINE=/usr/lib/wine/wine64
SYS_WINESERVER=/usr/lib/wine/wineserver

# sys_wine ARGS...: a program under wine64 (SYS_WINE) with the ANSI code page
# 1251, at the raised priority of the sound path. A 60 ms stream buffer at the
# sound server makes wine's dropouts rarer; it is still far inside the 200 ms
# that the refill leaves the device. SYS_WINE_LATENCY_MS sets another.
SYS_WINE_LATENCY_MS=60
sys_wine() {
    env LC_ALL=ru_RU.UTF-8 PULSE_LATENCY_MSEC="$SYS_WINE_LATENCY_MS" ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} \
        "$SYS_WINE" "$@"
}

# sys_start_wine: a new wine prefix in the root (exports WINEPREFIX), with
# wine's own fonts, a virtual desktop and a persistent wine server (so that
# later starts take a fraction of a second); the server is ended on exit.
# Sets SYS_WINE_BOOT_S, the seconds the prefix took.
sys_start_wine() {
    export WINEPREFIX=$SYS_ROOT/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    SYS_WINEPREFIX=$WINEPREFIX
    local t0
    t0=$(sys_now)
    sys_wine wineboot --init >"$SYS_ROOT/wineboot.log" 2>&1
    "$SYS_WINESERVER" -w
    SYS_WINE_BOOT_S=$(sys_seconds_since "$t0")
    sys_log "new wine prefix in $SYS_WINE_BOOT_S s"
    # Debian's wine does not find the fonts of the package fonts-wine (the
    # caption buttons' Marlett, MS Sans Serif) where they are installed;
    # in the prefix's Fonts folder it does.
    cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/" 2>/dev/null
    # A virtual desktop: without a window manager a modal dialog's end takes
    # about 2 s to come back from DialogBoxParamA; on a wine desktop 40 ms.
    sys_wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
    sys_wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x400 /f \
        >/dev/null 2>&1
    "$SYS_WINESERVER" -w
    SYS_WINESERVER_T0=$(sys_now)
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} "$SYS_WINESERVER" -f -p >"$SYS_ROOT/wineserver.log" 2>&1 &
    sys_track $!
}

# Wine's server writes the registry's changed branches (system.reg, user.reg)
# to the prefix every 30 s, counted from its own start, in its only thread.
# While it writes, every wine process that asks it anything waits, and wine's
# sound output runs dry in all of them at the same moment. In the emulated
# 32-bit machine that left 136-316 ms of silence 30, 60 and 90 s after the
# server's start, in the program and in loop_check.exe alike. Here a write
# of a fresh prefix's registry takes 20-30 ms, within wine's stream buffer,
# and leaves none; with 40,000 more registry values it took 60 ms and left
# 30-45 ms of silence at each write (tests/perf/wine_saves.sh). Nothing is
# written while nothing changed, but a new wine process that plays sound
# changes the registry, and the next 30 s mark writes it.
SYS_WINE_SAVE_PERIOD=30

# sys_wine_saves FROM TO: the wall-clock times (seconds) between FROM and TO
# at which the persistent server of sys_start_wine writes the registry if it
# has changed, one a line.
sys_wine_saves() {
    awk -v t0="$SYS_WINESERVER_T0" -v from="$1" -v to="$2" -v period="$SYS_WINE_SAVE_PERIOD" 'BEGIN {
        for (k = 1; t0 + k * period <= to; k++)
            if (t0 + k * period >= from) printf "%.3f\n", t0 + k * period
    }'
}

# The private PipeWire server, the other sound server of the system tests.
# shellcheck source=pipewire.sh
source "$SYS_REPO/tests/harness/pipewire.sh"

# ---- the release packages ------------------------------------------------------

# sys_package_commit DIR: the commit whose `git archive` is DIR's orig tarball
# (git writes its id into the archive's header), so that a suite can tell a
# package of this commit from an older one; nothing when there is none.
sys_package_commit() {
    local orig
    orig=$(ls "$1"/tavrek_*.orig.tar.* 2>/dev/null | head -n1)
    [ -n "$orig" ] || return 0
    case $orig in
    *.gz) gzip -dc "$orig" ;;
    *.xz) xz -dc "$orig" ;;
    *) cat "$orig" ;;
    esac 2>/dev/null | git get-tar-commit-id 2>/dev/null || true
}
