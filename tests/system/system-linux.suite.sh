#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# System tests of the Linux program: each test starts its own headless X
# server, a private sound server with a null sink and a recorder of that
# sink, runs build/linux/ui/tavrek, drives the dialog with the keyboard through
# xdotool and checks the recording sample for sample with tone_check.
# Artefacts (recordings, screenshots, logs) go to
# build/artifacts/system-linux/<server>/<test>/ (<test>/ for the tests that
# run once). Up to ALLOWED_DROPOUTS short dropouts
# per check (silence where the output ran dry on a machine starved of CPU;
# any PulseAudio client shows them then) are printed as warnings, not failed.
# The tests that play run once per sound server: PulseAudio, PipeWire through
# SDL's PipeWire driver, and PipeWire through pipewire-pulse; the summary
# lists each server with its results.
# Run single tests by name: system-linux.suite.sh start_tone changes
# TAVREK_SYS_SERVERS="pipewire" runs them against the named servers only.
#
# TAVREK_SYS_BUILD=DIR uses an existing build directory instead of configuring
# and building the linux preset.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)
# The results' form (sys_pass, sys_fail, sys_verdict); each test sources the
# harness again in its own subshell, for its own sandbox.
# shellcheck source=../harness/lib.sh
source "$REPO/tests/harness/lib.sh"

SINK=tavrek_sink
SINK_DESC=Tavrek_Null_Sink
CAPTION="Генератор"
ALLOWED_DROPOUTS=${TAVREK_SYS_DROPOUTS:-8}  # TAVREK_SYS_DROPOUTS=0: strict
AFTER_EVENT=30  # seconds of tone judged after a stall or a server restart
# PulseAudio's margins, for tests that start their server themselves; set
# per server by start_sound_server.
MARGIN_MS=150
REC_AHEAD=0

# The cases, one a line: the name (its function is test_NAME), where it
# runs (on each sound server, or once) and ctest's timeout for one run in
# seconds. A new case is its function and a line here: tests/suites.cmake
# makes a ctest test of each run from `system-linux.suite.sh --list`.
CASES="
start_tone          server 120
changes             server 120
escape              server 120
no_device           once   120
status_line         server 180
status_line_utf8    once   180
drift_fast          once   240
drift_slow          once   240
sink_clock          once   240
stall               server 240
server_restart      server 240
server_hang         server 240
server_hang_escape  server 120
wayland             once   120
no_display          once   60
"
declare -A CASE_RUNS CASE_TIMEOUT
CASE_ORDER=()
while read -r name runs timeout; do
    [ -n "$name" ] || continue
    CASE_ORDER+=("$name")
    CASE_RUNS[$name]=$runs
    CASE_TIMEOUT[$name]=$timeout
done <<<"$CASES"

# --list: a line for each run, as ctest runs it: its name, its timeout, the
# server (- for a case that runs once) and the case.
if [ "${1:-}" = --list ]; then
    read -ra servers <<<"${TAVREK_SYS_SERVERS:-pulseaudio pipewire pipewire-pulse}"
    for server in "${servers[@]}"; do
        for name in "${CASE_ORDER[@]}"; do
            [ "${CASE_RUNS[$name]}" = server ] &&
                echo "$server/$name ${CASE_TIMEOUT[$name]} $server $name"
        done
    done
    for name in "${CASE_ORDER[@]}"; do
        [ "${CASE_RUNS[$name]}" = once ] && echo "$name ${CASE_TIMEOUT[$name]} - $name"
    done
    exit 0
fi

build_dir=${TAVREK_SYS_BUILD:-}
if [ -z "$build_dir" ]; then
    build_dir=$REPO/build/linux
    { cmake --preset linux >/dev/null &&
        cmake --build --preset linux -j "$(nproc)" --target tavrek tone_check status_line_check; } ||
        sys_abort system-linux "building the linux preset"
fi
TAVREK=$build_dir/ui/tavrek
TONE_CHECK=$build_dir/tests/harness/judge/tone_check
STATUS_CHECK=$build_dir/tests/system/status_line_check
for f in "$TAVREK" "$TONE_CHECK"; do
    [ -x "$f" ] || sys_abort system-linux "$f built"
done

# ---- helpers shared by the tests (run inside each test's subshell) ----------

# fail REASON: the test stops at its first failed check; the runner reports
# it with REASON under its name.
fail() {
    server_crash
    if [ -n "$SERVER_CRASH" ]; then
        # The server's own fault ends what the run can judge of the program:
        # said as such, and ctest counts the run as not run (skipped), not
        # as passed.
        sys_log "not judged: $SERVER_CRASH; then: $*"
        echo "not judged: $SERVER_CRASH; then: $*" >"$SYS_ARTIFACTS/failure.txt"
        exit 77
    fi
    sys_log "stopped: $*"
    echo "$*" >"$SYS_ARTIFACTS/failure.txt"
    if [ -n "${DISPLAY:-}" ]; then
        sys_screenshot "$SYS_ARTIFACTS/failure.png"
    fi
    exit 1
}

# server_crash: sets SERVER_CRASH to what names a process of this run's
# sound server that died of a fault of its own (a crash signal), or to
# nothing. The tests stop, kill and restart servers themselves, but never
# with these signals. (PipeWire 0.3.65's pipewire-pulse was seen to die of
# SIGSEGV once when it went on after a SIGSTOP, with the recorder's
# "Connection refused" as the first sign of it.) Not in a $(...): only this
# shell can ask how its children ended.
SERVER_CRASH=""
server_crash() {
    local pid status signals=([4]=SIGILL [6]=SIGABRT [7]=SIGBUS [8]=SIGFPE [11]=SIGSEGV)
    SERVER_CRASH=""
    for pid in ${SYS_PULSE_PID:-} ${SYS_PIPEWIRE_PIDS[@]+"${SYS_PIPEWIRE_PIDS[@]}"}; do
        kill -0 "$pid" 2>/dev/null && continue
        wait "$pid" 2>/dev/null
        status=$?
        if [ "$status" -gt 128 ] && [ -n "${signals[status - 128]:-}" ]; then
            SERVER_CRASH="the sound server crashed ($SERVER, pid $pid, ${signals[status - 128]})"
            return
        fi
    done
}

# The sound server of this run (the runner sets SERVER): a private
# PulseAudio server, or a private PipeWire reached through its own protocol
# or through pipewire-pulse. On the first two SDL_AUDIODRIVER is left unset,
# as on a user's desktop: the program finds its way itself (its own
# PulseAudio client; SDL's PipeWire driver); for the third it is
# "pulseaudio", which makes the program a PulseAudio client of PipeWire. Each has the null sink SINK, recorded
# through its PulseAudio protocol as SINK.monitor; PulseAudio's clock runs
# SINK_SPEED times the real one when that is set (tests/harness/lib.sh). Sets
# MARGIN_MS, the extra
# time the server may take beyond the sink's measured latency before a
# change is heard (PipeWire starts and changes streams in whole 2048-sample
# quanta and its first sample comes about 0.2 s later than PulseAudio's), and
# REC_AHEAD, how many samples the recording's clock may run ahead of the wall
# clock: PipeWire's null sink hands out a whole quantum at the start of each
# cycle, so the recorder holds samples up to 46 ms before their time, and the
# recording position of a key press is late by up to that much.
start_sound_server() {
    case "$SERVER" in
        pulseaudio)
            unset SDL_AUDIODRIVER
            MARGIN_MS=150
            REC_AHEAD=0
            sys_start_pulse "$SINK" "$SINK_DESC" "${SINK_SPEED:-1}"
            ;;
        pipewire | pipewire-pulse)
            if [ "$SERVER" = pipewire ]; then
                unset SDL_AUDIODRIVER
            else
                export SDL_AUDIODRIVER=pulseaudio
            fi
            MARGIN_MS=300
            REC_AHEAD=$SYS_PIPEWIRE_QUANTUM
            sys_start_pipewire "$SINK" "$SINK_DESC"
            ;;
        *)
            sys_log "unknown sound server $SERVER"
            return 1
            ;;
    esac
}

# Fails unless the running program reaches the sound server the way this
# run means: under PipeWire as its own client (SDL's PipeWire driver) or
# through pipewire-pulse, and over the PulseAudio protocol as the program's
# own PulseAudio client, not SDL's; so that no run passes on a fallback path.
check_sound_path() {
    local want path client=""
    case "$SERVER" in
        pipewire) want=native ;;
        pipewire-pulse) want=pipewire-pulse ;;
        *) want="" ;;
    esac
    if [ -n "$want" ]; then
        path=$(sys_pipewire_client_path "$PROGRAM_PID")
        [ "$path" = "$want" ] || fail "the program reaches PipeWire as '$path', expected '$want'"
    fi
    if [ "$SERVER" != pipewire ]; then
        client=$(pulse_stream_application "$PROGRAM_PID")
        [ "$client" = TAVREK ] ||
            fail "the program's PulseAudio stream belongs to '$client', expected our own client 'TAVREK'"
    fi
    echo "sound path: $SERVER, SDL_AUDIODRIVER ${SDL_AUDIODRIVER:-unset}${want:+, PipeWire client $path}${client:+, PulseAudio stream of $client}"
}

# pulse_stream_application PID: the application name of PID's playback
# stream as the PulseAudio server (or pipewire-pulse) lists it, from pactl's
# JSON; "none" when it has none.
pulse_stream_application() {
    pactl -f json list sink-inputs 2>/dev/null | jq -r --arg pid "$1" '
        [.[] | .properties // {} | select(.["application.process.id"] == $pid)
             | .["application.name"] // ""]
        | .[0] // "none"'
}

# Screen, sound server, recorder and the latency of the sink.
start_environment() {
    sys_environment "$SINK" "$SINK_DESC" "$TONE_CHECK" start_sound_server ||
        fail "the test environment ($SERVER; see above)"
    REC=$SYS_REC_FILE
    LATENCY_US=$(sys_us_of "$SYS_DEVICE_LATENCY")
    [ "$LATENCY_US" -gt 0 ] || LATENCY_US=0
}

# Starts the program; sets PROGRAM_PID and START_POS (recording position at
# the start).
start_program() {
    START_POS=$(sys_rec_position "$(sys_now)")
    "${SYS_PRIORITY[@]}" "$TAVREK" >"$SYS_ROOT/tavrek.log" 2>&1 &
    PROGRAM_PID=$!
    sys_track "$PROGRAM_PID"
    sys_log "started tavrek (pid $PROGRAM_PID) at recording sample $START_POS"
}

# Finds the dialog and gives it the keyboard; sets DIALOG.
focus_dialog() {
    sys_focus_dialog "$PROGRAM_PID" || fail "the dialog (see above)"
    DIALOG=$SYS_DIALOG
}

# key NAME...: presses keys in the focused dialog; sets KEY_BEFORE and
# KEY_AFTER, the recording positions just before and after.
key() { sys_key "$@" || fail "xdotool key $*"; }

# ms N: N milliseconds in samples.
ms() { sys_ms "$1"; }

# check ARGS...: tone_check on the recording, output kept as an artefact.
# A few dropouts (silence where the output ran dry, on a machine too busy
# for the sound path) are reported, not failed; every other sample counts.
check() {
    local log="$SYS_ARTIFACTS/tone_check.txt" out rc=0
    echo "tone_check $* --allow-dropouts $ALLOWED_DROPOUTS" >>"$log"
    out=$("$TONE_CHECK" --file "$REC" "$@" --allow-dropouts "$ALLOWED_DROPOUTS") || rc=$?
    echo "$out" >>"$log"
    echo "$out"
    local dropouts
    dropouts=$(value_of dropouts "$out")
    if [ "${dropouts:-0}" -gt 0 ]; then
        echo "WARNING: $dropouts dropout(s) where the output ran dry:" \
            "$(grep '^dropout=' <<<"$out" | tr '\n' ' ')" >&2
    fi
    if [ $rc -ne 0 ]; then
        echo "$out" >&2
    fi
    return $rc
}
value_of() { sys_value "$@"; }

# dropouts_for SECONDS: the dropouts a check of that much tone allows: the
# suite's ALLOWED_DROPOUTS per 10 s (the length of its shorter checks), no
# fewer than ALLOWED_DROPOUTS. Each is named in the output all the same.
dropouts_for() {
    local n=$((ALLOWED_DROPOUTS * $1 / 10))
    echo $((n > ALLOWED_DROPOUTS ? n : ALLOWED_DROPOUTS))
}

screenshot() { sys_screenshot "$SYS_ARTIFACTS/$1.png" "${2:-root}"; }

# Ends the program with Escape and checks its exit code.
close_with_escape() {
    key Escape
    sys_wait_exit "$PROGRAM_PID" 5 || fail "the program still runs 5 s after Escape"
    [ "$SYS_EXIT_CODE" = 0 ] || fail "exit code $SYS_EXIT_CODE, expected 0"
}

# ---- the tests ---------------------------------------------------------------

# (1) From the second second on the recording holds the start table, 1000 Hz,
# 50 %, sine (period 44), sample for sample and without a break.
test_start_tone() {
    start_environment
    start_program
    focus_dialog
    check_sound_path
    screenshot dialog "$DIALOG"
    sys_wait_rec_until $((START_POS + 6 * 44100)) 30 || fail "the recording stalls"
    close_with_escape
    local out
    out=$(check --from-sample $((START_POS + 44100)) --to-sample $((START_POS + 6 * 44100)) \
        --expect 1000,50,sine) || fail "the start tone is not the 1000 Hz sine table"
    local start until
    start=$(value_of tone_start "$out")
    until=$(value_of checked_until "$out")
    [ $((until - start)) -ge $((4 * 44100)) ] ||
        fail "only $((until - start)) samples of tone checked, expected at least 4 s"
    echo "start tone: $(((until - start) * 1000 / 44100)) ms checked sample for sample"
}

# (2) "+100" (Tab twice, Space) switches to 1100 Hz between 200 and 700 ms
# after the press (plus the sink's latency and a margin), in phase; then a
# typed frequency applied with "Sin".
test_changes() {
    start_environment
    start_program
    focus_dialog
    sys_wait_rec_until $((START_POS + 3 * 44100)) 30 || fail "the recording stalls"

    key Tab Tab space
    local press1_lo=$KEY_BEFORE press1_hi=$KEY_AFTER
    sys_wait_rec_until $((press1_hi + 2 * 44100)) 30 || fail "the recording stalls"
    screenshot after-plus-100 "$DIALOG"

    # Focus is on "+100": Tab 14 more times reaches the frequency field.
    key Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab Tab
    key ctrl+a 2 0 0 0
    # Back to "Sin" (field -> ramp -> square -> Sin) and press it.
    key shift+Tab shift+Tab shift+Tab
    key space
    local press2_lo=$KEY_BEFORE press2_hi=$KEY_AFTER
    sys_wait_rec_until $((press2_hi + 2 * 44100)) 30 || fail "the recording stalls"
    screenshot after-typed-2000 "$DIALOG"
    close_with_escape

    local lo hi out
    lo=$((press1_lo + $(ms 200) - $(ms 30) - REC_AHEAD))
    hi=$((press1_hi + $(ms 700) + LATENCY_US * 44100 / 1000000 + $(ms "$MARGIN_MS")))
    out=$(check --from-sample $((START_POS + 44100)) --to-sample "$press2_lo" \
        --expect 1000,50,sine --change-to 1100,50,sine --change-within "$lo,$hi") ||
        fail "the change to 1100 Hz (expected within samples $lo..$hi)"
    local at
    at=$(value_of change_at "$out")
    # xdotool sends the whole key sequence between _lo and _hi: the press
    # itself lies somewhere in that stretch.
    echo "+100: 1100 Hz $(((at - press1_hi) * 1000 / 44100)) to $(((at - press1_lo) * 1000 / 44100))" \
        "ms after the press, $(value_of mixed_samples "$out") mixed samples"

    lo=$((press2_lo + $(ms 200) - $(ms 30) - REC_AHEAD))
    hi=$((press2_hi + $(ms 700) + LATENCY_US * 44100 / 1000000 + $(ms "$MARGIN_MS")))
    out=$(check --from-sample $((press1_hi + 44100)) --to-sample $((press2_hi + 2 * 44100)) \
        --expect 1100,50,sine --change-to 2000,50,sine --change-within "$lo,$hi") ||
        fail "the typed 2000 Hz applied with Sin (expected within samples $lo..$hi)"
    at=$(value_of change_at "$out")
    echo "typed 2000 + Sin: 2000 Hz $(((at - press2_hi) * 1000 / 44100)) to" \
        "$(((at - press2_lo) * 1000 / 44100)) ms after the press"
}

# (3) Escape ends the program with exit code 0 within a second, and the tone
# stops: the recording is silent from then on.
test_escape() {
    start_environment
    start_program
    focus_dialog
    sys_wait_rec_until $((START_POS + 3 * 44100)) 30 || fail "the recording stalls"
    key Escape
    local esc_lo=$KEY_BEFORE esc_hi=$KEY_AFTER
    sys_wait_exit "$PROGRAM_PID" 5 || fail "the program still runs 5 s after Escape"
    local took
    took=$(($(sys_rec_position "$SYS_EXIT_TIME") - esc_lo))
    [ "$SYS_EXIT_CODE" = 0 ] || fail "exit code $SYS_EXIT_CODE, expected 0"
    [ "$took" -le 44100 ] || fail "the program ended $((took * 1000 / 44100)) ms after Escape"
    sys_wait_rec_until $((esc_hi + 2 * 44100)) 30 || fail "the recording stalls"
    local out stop
    out=$(check --from-sample $((START_POS + 44100)) --expect 1000,50,sine --then-silence) ||
        fail "the tone does not end in silence"
    stop=$(value_of silence_from "$out")
    # The recording's positions run a sink block ahead (sys_start_parec), and
    # PulseAudio's null sink renders a whole block at a time: the block it
    # rendered before the reset, which no flush takes back, ends anywhere
    # within one block before the key's position. A program that stops at
    # once is heard stopping up to that block early (one such run: 2.7 ms).
    local early=$((REC_AHEAD + ${SYS_SINK_BLOCK:-0}))
    [ "$stop" -ge $((esc_lo - early)) ] ||
        fail "the tone stopped at sample $stop, before Escape ($esc_lo, recording ahead by up to $early)"
    # The reset drops what the server holds: the tone stops within the
    # sink's own latency and 50 ms of the key.
    local stop_by=$((esc_hi + (LATENCY_US + 50000) * 44100 / 1000000 + REC_AHEAD))
    [ "$stop" -le "$stop_by" ] ||
        fail "the tone stopped at sample $stop, $(((stop - esc_hi) * 1000 / 44100)) ms after Escape ($esc_hi); the sink's latency is $((LATENCY_US / 1000)) ms"
    echo "Escape: exit code 0 after $((took * 1000 / 44100)) ms," \
        "silence $(((stop - esc_lo) * 1000 / 44100)) ms after the key"
}

# (4) Without a sound server SDL finds no output device: the warning box, no
# dialog, Return dismisses it, exit code 0.
test_no_device() {
    sys_start_xvfb || fail "no X server"
    # A server address where nothing listens, and no autospawned server.
    export PULSE_SERVER="unix:$SYS_ROOT/nothing/native"
    printf 'autospawn = no\n' >"$SYS_ROOT/client.conf"
    export PULSE_CLIENTCONFIG="$SYS_ROOT/client.conf"
    "$TAVREK" >"$SYS_ROOT/tavrek.log" 2>&1 &
    PROGRAM_PID=$!
    sys_track "$PROGRAM_PID"
    local box
    box=$(sys_find_window 30 --name '^Error$') || fail "no warning box within 30 s"
    if xdotool search --onlyvisible --name "^$CAPTION\$" >/dev/null 2>&1; then
        fail "the dialog is shown with the warning box"
    fi
    timeout 10 xdotool windowfocus --sync "$box" || fail "the box does not take the focus"
    sleep 0.3
    # The box's text is not readable from outside a Qt program: it is in the
    # screenshot.
    screenshot warning-box "$box"
    xdotool key Return
    sys_wait_exit "$PROGRAM_PID" 10 || fail "the program still runs 10 s after Return"
    [ "$SYS_EXIT_CODE" = 0 ] || fail "exit code $SYS_EXIT_CODE, expected 0"
    grep -q '^tavrek: no audio output device' "$SYS_ROOT/tavrek.log" ||
        fail "stderr does not say that SDL found no output device"
    echo "no device: warning box, Return, exit code 0, no dialog"
}

# (5) About 35 s after the start the status line changes from the credits to
# the device's name (the sink's description): the dialog, engine, timer and
# SDL run in-process, and the label's text is read through GetWindowTextA.
# status_line_case DESCRIPTION SHOWN: when DESCRIPTION differs from the usual
# sink's, a second null sink of that description becomes the server's
# default; the status line must show SHOWN.
status_line_case() {
    local description=$1 shown=$2
    [ -x "$STATUS_CHECK" ] || fail "missing $STATUS_CHECK"
    start_sound_server || fail "no sound server ($SERVER)"
    if [ "$description" != "$SINK_DESC" ]; then
        # The value of sink_properties in double quotes, so that the module's
        # arguments keep its blanks, and the description in single quotes
        # inside it for the property list.
        pactl load-module module-null-sink sink_name="${SINK}_named" format=s16le \
            rate="$SYS_RATE" channels=1 "sink_properties=\"device.description='$description'\"" \
            >/dev/null && pactl set-default-sink "${SINK}_named" ||
            fail "could not add the sink \"$description\""
        pactl list sinks | grep -F "Description: $description" >/dev/null ||
            fail "no sink named \"$description\": $(pactl list sinks | grep Description)"
    fi
    QT_QPA_PLATFORM=offscreen timeout 120 "${SYS_PRIORITY[@]}" "$STATUS_CHECK" "$shown" \
        >"$SYS_ARTIFACTS/status_line_check.txt" 2>&1
    local rc=$?
    if [ $rc != 0 ]; then
        cat "$SYS_ARTIFACTS/status_line_check.txt"
        fail "status line check (exit $rc)"
    fi
    grep "^status line:" "$SYS_ARTIFACTS/status_line_check.txt"
}

test_status_line() { status_line_case "$SINK_DESC" "$SINK_DESC"; }

# (6) A name with letters beyond Windows-1251 (and beyond Latin-1), 36 bytes of
# UTF-8: the status line shows its longest prefix of whole characters that
# fits the 31 bytes of the device's product name.
test_status_line_utf8() {
    status_line_case "Stéréo Kopfhörer Ελληνικά" "Stéréo Kopfhörer Ελλην"
}

# ---- the device's sample clock, stalls, a lost server, no display -----------

# The tone as the device consumed it, from FROM to TO, strictly: no dropout
# and no break allowed (a device file holds every sample the device took).
check_strict() {
    local file=$1 from=$2 to=$3 log="$SYS_ARTIFACTS/tone_check.txt" out rc=0
    echo "tone_check --file $file --from-sample $from --to-sample $to --expect 1000,50,sine" >>"$log"
    out=$("$TONE_CHECK" --file "$file" --from-sample "$from" --to-sample "$to" \
        --expect 1000,50,sine --allow-dropouts 0) || rc=$?
    echo "$out" >>"$log"
    echo "$out"
    [ $rc -eq 0 ] || echo "$out" >&2
    return $rc
}

# drift DELAY_MS LOW_PERCENT HIGH_PERCENT: SDL's disk driver as the device,
# sleeping DELAY_MS per callback of 2,048 samples (46.4 ms), so that its sample
# clock runs fast or slow against the system clock; the file holds exactly
# what it consumed. 40 s of tone must hold the start table sample for sample
# with no break at all; the device's rate is meant to lie between the bounds.
drift() {
    local delay=$1 low=$2 high=$3
    sys_start_xvfb || fail "no X server"
    local file="$SYS_ARTIFACTS/device.raw"
    SYS_REC_T0=$(sys_now)  # no recorder: key positions are not used here
    SDL_AUDIODRIVER=disk SDL_DISKAUDIODELAY=$delay SDL_DISKAUDIOFILE=$file \
        "${SYS_PRIORITY[@]}" "$TAVREK" >"$SYS_ROOT/tavrek.log" 2>&1 &
    PROGRAM_PID=$!
    sys_track "$PROGRAM_PID"
    focus_dialog
    local t0 n0 t1 n1
    sys_wait_for 10 test -s "$file" || fail "the device writes nothing"
    t0=$(sys_now)
    n0=$(($(stat -c %s "$file") / 2))
    sleep 40
    t1=$(sys_now)
    n1=$(($(stat -c %s "$file") / 2))
    close_with_escape
    local rate percent percent_u low_u high_u
    rate=$(((n1 - n0) * 1000000 / ($(sys_us_of "$t1") - $(sys_us_of "$t0"))))
    sys__percent_off percent_u "$rate"
    sys__to_seconds percent "$percent_u"
    sys__to_us low_u "$low"
    sys__to_us high_u "$high"
    echo "device clock: $rate samples/s ($percent % against the system clock)"
    # The disk driver sleeps its delay after each callback's work, so a busy
    # machine slows it down: what counts is that it drifts at all, by 1.5 %
    # or more (0.6 s in the 40 s, three times the refill's margin).
    [ "$percent_u" -ge 1500000 ] || [ "$percent_u" -le -1500000 ] ||
        fail "the device's clock is off by only $percent %: nothing to show"
    { [ "$percent_u" -ge "$low_u" ] && [ "$percent_u" -le "$high_u" ]; } ||
        echo "WARNING: the device ran $percent %, not between $low and $high % as meant" \
            "(the machine is busy)" >&2
    local out start until
    out=$(check_strict "$file" 0 "$n1") || fail "the tone breaks on a device running $percent %"
    start=$(value_of tone_start "$out")
    until=$(value_of checked_until "$out")
    # All that the device took in the 40 s, less the start-up before the tone.
    [ $((until - start)) -ge $((n1 - n0 - 44100)) ] ||
        fail "only $((until - start)) samples of tone checked of the $((n1 - n0)) taken in 40 s"
    echo "drift $percent %: $(((until - start) * 1000 / 44100)) ms of tone, 0 breaks"
}

# (7) A device whose sample clock runs about 4 % fast.
test_drift_fast() { drift 44 1.5 8; }

# (8) A device whose sample clock runs about 5 % slow.
test_drift_slow() { drift 48 -12 -2.5; }

# sink_clock SPEED: the program for 60 s on PulseAudio's null sink, whose
# server runs on a clock SPEED times the real one (libfaketime on the server
# only): a sound card whose crystal differs from the system clock, for the
# whole stream path as a real card's would. From its second second the tone
# must hold the start table sample for sample (with the suite's allowance for
# dropouts of the sink); the sink's rate, measured from the recording's
# growth against the system clock, must be SPEED's within 1 %.
sink_clock() {
    local speed=$1
    SINK_SPEED=$speed
    start_environment
    start_program
    focus_dialog
    sys_wait_for 10 "$TONE_CHECK" --file "$REC" --from-sample "$START_POS" --first-sound ||
        fail "no tone within 10 s"
    local first t0 n0 t1 n1
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$START_POS" --first-sound)
    first=${first#first_sound=}
    t0=$(sys_now)
    n0=$(sys_rec_samples)
    sleep 61
    t1=$(sys_now)
    n1=$(sys_rec_samples)
    close_with_escape
    local rate percent want percent_u want_u p10 w10
    rate=$(((n1 - n0) * 1000000 / ($(sys_us_of "$t1") - $(sys_us_of "$t0"))))
    sys__percent_off percent_u "$rate"
    sys__tenths percent p10 "$percent_u"
    sys__to_us want_u "$speed"
    sys__tenths want w10 $(((want_u - 1000000) * 100))
    # Shown with a sign, as printf's %+.1f shows them.
    [ "${percent#-}" != "$percent" ] || percent=+$percent
    [ "${want#-}" != "$want" ] || want=+$want
    echo "sink clock: $rate samples/s ($percent % against the system clock)"
    # Within 1 % as the two are shown, to a tenth.
    [ $((p10 - w10)) -le 10 ] && [ $((p10 - w10)) -ge -10 ] ||
        fail "the sink's clock runs $percent %, not $want %: nothing to show"
    local out allowed
    allowed=$(dropouts_for 60)
    local ALLOWED_DROPOUTS=$allowed
    out=$(check --from-sample $((first + 44100)) \
        --to-sample $((first + 44100 * $(sys_us_of "$speed") * 61 / 1000000)) --expect 1000,50,sine) ||
        fail "the tone breaks on a sink whose clock runs $percent %"
    echo "sink clock $percent %:" \
        "$(awk "BEGIN { printf \"%.1f\", ($(value_of checked_until "$out") - $first - 44100) / (44100 * $speed) }") s" \
        "of tone sample for sample, 0 breaks, $(value_of dropouts "$out") dropout(s) of the sink"
}

# (9) PulseAudio's sink clock 4 % fast and 4 % slow, side by side: each in
# a sandbox of its own (X server, sound server, recorder and program), so
# that the two minutes of tone take one; their lines are marked with the
# speed.
test_sink_clock() {
    local speed pids=() rc=0 p
    for speed in 1.04 0.96; do
        (
            sys_init "system-linux/sink_clock/x$speed"
            sink_clock "$speed"
        ) > >(sed -u "s/^/[x$speed] /") 2>&1 &
        pids+=($!)
    done
    for p in "${pids[@]}"; do
        wait "$p" || rc=1
    done
    sleep 0.2 # the marked lines' last flush
    return $rc
}

# (10) The whole program stopped for 1.3 s (SIGSTOP, SIGCONT): the tone is
# exact before the stop, and again from 2 s after the stop to Escape, at
# least AFTER_EVENT seconds later (a refill left with a thin margin by the
# stop breaks seconds after it, not at once).
test_stall() {
    start_environment
    start_program
    focus_dialog
    sys_wait_rec_until $((START_POS + 5 * 44100)) 30 || fail "the recording stalls"
    local stopped stop_pos
    stopped=$(sys_now)
    kill -STOP "$PROGRAM_PID"
    sleep 1.3
    kill -CONT "$PROGRAM_PID"
    stop_pos=$(sys_rec_position "$stopped")
    sys_log "stopped for 1.3 s at recording sample $stop_pos"
    sys_wait_rec_until $((stop_pos + (AFTER_EVENT + 3) * 44100)) $((AFTER_EVENT + 20)) ||
        fail "the recording stalls"
    close_with_escape
    sys_wait_rec_until $(($(sys_rec_samples) + 44100)) 30 || fail "the recording stalls"
    # Positions from the wall clock are at most what the recorder lost late
    # (it may fall behind on a busy machine): the stop shows no later in the
    # recording, and the end is found as the silence after Escape.
    local out
    check --from-sample $((START_POS + 44100)) --to-sample $((stop_pos - 22050)) \
        --expect 1000,50,sine >/dev/null || fail "the tone before the stop"
    local allowed
    allowed=$(dropouts_for "$AFTER_EVENT")
    local ALLOWED_DROPOUTS=$allowed
    out=$(check --from-sample $((stop_pos + 2 * 44100)) --expect 1000,50,sine --then-silence) ||
        fail "a break later than 2 s after the stop"
    local checked=$(($(value_of silence_from "$out") - stop_pos - 2 * 44100))
    [ "$checked" -ge $((AFTER_EVENT * 44100)) ] ||
        fail "only $((checked * 1000 / 44100)) ms of tone after the stall, expected $AFTER_EVENT s"
    echo "stall: 1.3 s stopped, tone exact from 2 s after the stop for $((checked * 1000 / 44100)) ms"
}

# (11) The sound server killed while the program plays, and a new one started
# on the same socket 2.5 s later: the tone is back within 3 s of the new server,
# sample for sample from then on for at least AFTER_EVENT seconds, and Escape
# ends the program with 0.
test_server_restart() {
    sys_start_xvfb || fail "no X server"
    start_sound_server || fail "no sound server ($SERVER)"
    local pulse_pid=${SYS_PULSE_PID:-}
    REC="$SYS_ARTIFACTS/recording-before.raw"
    sys_start_parec "$SINK" "$REC" || fail "no recorder"
    start_program
    focus_dialog
    sys_wait_rec_until $((START_POS + 3 * 44100)) 30 || fail "the recording stalls"
    if [ "$SERVER" = pulseaudio ]; then
        kill -KILL "$pulse_pid"
        sys_wait_for 10 sys__gone "$pulse_pid" || fail "the sound server does not stop"
        sys_untrack "$pulse_pid"
        wait "$pulse_pid" 2>/dev/null
    else
        sys_kill_pipewire
    fi
    sys_stop "$SYS_PAREC_PID"
    sys_log "sound server killed"
    # Long enough for the program to find no server at least once.
    sleep 2.5
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "tavrek ended when the server went"
    start_sound_server || fail "no second sound server ($SERVER)"
    local up
    up=$(sys_now)
    REC="$SYS_ARTIFACTS/recording-after.raw"
    sys_start_parec "$SINK" "$REC" || fail "no recorder on the second server"
    local back_by
    back_by=$(sys_rec_position "$(sys_later "$up" 3)")
    sys_wait_rec_until $((back_by + (AFTER_EVENT + 1) * 44100)) $((AFTER_EVENT + 25)) ||
        fail "the recording stalls"
    close_with_escape
    local first out
    first=$("$TONE_CHECK" --file "$REC" --first-sound) || fail "no tone after the new server started"
    first=${first#first_sound=}
    # A recorder that starts late (the new null sink renders ahead first)
    # cannot see earlier than its own start: the tone must then be there
    # within its first 100 ms.
    if [ "$back_by" -lt 4410 ]; then
        echo "WARNING: the recorder started $(sys_ms_between "$up" "$SYS_REC_T0") ms" \
            "after the new server; the tone must be there from its start" >&2
        back_by=4410
    fi
    [ "$first" -le "$back_by" ] ||
        fail "the tone came back at sample $first, more than 3 s after the new server ($back_by)"
    sys_wait_rec_until $(($(sys_rec_samples) + 44100)) 30 || fail "the recording stalls"
    local allowed
    allowed=$(dropouts_for "$AFTER_EVENT")
    local ALLOWED_DROPOUTS=$allowed
    out=$(check --from-sample "$back_by" --expect 1000,50,sine --then-silence) ||
        fail "the tone after the new server is not exact"
    local checked=$(($(value_of silence_from "$out") - back_by))
    [ "$checked" -ge $((AFTER_EVENT * 44100)) ] ||
        fail "only $((checked * 1000 / 44100)) ms of tone after the restart, expected $AFTER_EVENT s"
    echo "server restart: tone back $((first * 1000 / 44100 - $(sys_ms_between "$SYS_REC_T0" "$up")))" \
        "ms after the new server, exact for $((checked * 1000 / 44100)) ms, exit code 0 after Escape"
}

# server_signal SIGNAL: sends SIGNAL to every process of this run's sound
# server.
server_signal() {
    local pid
    for pid in ${SYS_PULSE_PID:-} "${SYS_PIPEWIRE_PIDS[@]}"; do
        kill "-$1" "$pid" 2>/dev/null
    done
}

# play_then_hang_server RECORDING: the program plays 3 s of its start tone,
# recorded into RECORDING; then the recorder stops and the sound server
# hangs (SIGSTOP to all its processes).
play_then_hang_server() {
    sys_start_xvfb || fail "no X server"
    start_sound_server || fail "no sound server ($SERVER)"
    REC=$1
    sys_start_parec "$SINK" "$REC" || fail "no recorder"
    start_program
    focus_dialog
    sys_wait_rec_until $((START_POS + 3 * 44100)) 30 || fail "the recording stalls"
    sys_stop "$SYS_PAREC_PID"
    server_signal STOP
    sys_log "sound server stopped"
}

# (12) The sound server hangs (SIGSTOP) for 10 s while the program plays: the
# program finds its device still after 3 s and tries to open it again once a
# second, each try given up within the wave output's limit, and says so once
# on stderr; after SIGCONT the tone is back within 3 s, sample for sample for
# at least 10 s, and Escape ends the program with 0.
test_server_hang() {
    play_then_hang_server "$SYS_ARTIFACTS/recording-before.raw"
    sleep 10
    server_signal CONT
    local up
    up=$(sys_now)
    sys_log "sound server continued"
    kill -0 "$PROGRAM_PID" 2>/dev/null || fail "tavrek ended while the server hung"
    REC="$SYS_ARTIFACTS/recording-after.raw"
    sys_start_parec "$SINK" "$REC" || fail "no recorder after the server went on"
    local back_by
    back_by=$(sys_rec_position "$(sys_later "$up" 3)")
    if [ "$back_by" -lt 4410 ]; then
        echo "WARNING: the recorder started $(sys_ms_between "$up" "$SYS_REC_T0") ms" \
            "after the server went on; the tone must be there from its start" >&2
        back_by=4410
    fi
    sys_wait_rec_until $((back_by + 11 * 44100)) 40 || fail "the recording stalls"
    close_with_escape
    local said
    said=$(grep -c "cannot open the audio output: the sound server did not answer in time" \
        "$SYS_ROOT/tavrek.log")
    [ "$said" = 1 ] || fail "stderr says $said times that the server did not answer, expected once"
    local first out
    first=$("$TONE_CHECK" --file "$REC" --first-sound) || fail "no tone after the server went on"
    first=${first#first_sound=}
    [ "$first" -le "$back_by" ] ||
        fail "the tone came back at sample $first, more than 3 s after the server went on ($back_by)"
    sys_wait_rec_until $(($(sys_rec_samples) + 44100)) 30 || fail "the recording stalls"
    out=$(check --from-sample "$back_by" --expect 1000,50,sine --then-silence) ||
        fail "the tone after the server went on is not exact"
    local checked=$(($(value_of silence_from "$out") - back_by))
    [ "$checked" -ge $((10 * 44100)) ] ||
        fail "only $((checked * 1000 / 44100)) ms of tone after the server went on, expected 10 s"
    echo "server hang: 10 s stopped, tone back $((first * 1000 / 44100 - $(sys_ms_between "$SYS_REC_T0" "$up")))" \
        "ms after it went on, exact for $((checked * 1000 / 44100)) ms, exit code 0 after Escape"
}

# (13) Escape while the sound server hangs and the program is trying to open
# it again: the dialog closes within 0.5 s, with exit code 0.
test_server_hang_escape() {
    play_then_hang_server "$SYS_ARTIFACTS/recording.raw"
    # The still device is given up after 3 s; from then on an open is tried
    # once a second.
    sleep 5.5
    local pressed
    pressed=$(sys_now)
    key Escape
    sys_wait_exit "$PROGRAM_PID" 5 || fail "the program still runs 5 s after Escape"
    server_signal CONT
    local took
    took=$(sys_ms_between "$pressed" "$SYS_EXIT_TIME")
    [ "$SYS_EXIT_CODE" = 0 ] || fail "exit code $SYS_EXIT_CODE, expected 0"
    grep -q "cannot open the audio output: the sound server did not answer in time" \
        "$SYS_ROOT/tavrek.log" || fail "no open was tried while the server hung"
    [ "$took" -le 500 ] || fail "the program ended $took ms after Escape, expected 500 ms at most"
    echo "server hang: Escape ended the program after $took ms with exit code 0"
}

# (14) A Wayland desktop at scale 2 (weston's headless backend): the program
# is a native Wayland client (qt6-wayland), not an X11 one: its toplevel's
# title is the caption and it draws its buffers at scale 2 (what it tells the
# compositor, from WAYLAND_DEBUG); the start tone is exact; "OK", pressed
# through the accessibility interface (a headless compositor takes no keys
# from outside), ends the program with exit code 0.
test_wayland() {
    # shellcheck source=../harness/atspi.sh
    source "$REPO/tests/harness/atspi.sh"
    sys_start_weston 2 || fail "no Wayland compositor"
    sys_start_atspi || fail "no accessibility bus"
    start_sound_server || fail "no sound server ($SERVER)"
    REC="$SYS_ARTIFACTS/recording.raw"
    sys_start_parec "$SINK" "$REC" || fail "no recorder"
    local log="$SYS_ROOT/tavrek.log"
    # WAYLAND_DEBUG names an object interface@id in libwayland 1.21 (Debian
    # 12) and interface#id in 1.23 (Debian 13).
    local id='[@#][0-9]*'
    START_POS=$(sys_rec_position "$(sys_now)")
    WAYLAND_DEBUG=client QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "${SYS_PRIORITY[@]}" "$TAVREK" >"$log" 2>&1 &
    PROGRAM_PID=$!
    sys_track "$PROGRAM_PID"
    sys_wait_for 30 grep -q "xdg_toplevel$id\\.set_title" "$log" ||
        fail "no Wayland toplevel within 30 s (an X11 or no window)"
    sys_wait_rec_until $((START_POS + 6 * 44100)) 30 || fail "the recording stalls"
    /usr/bin/python3 "$REPO/tests/harness/atspi_check.py" press "$PROGRAM_PID" OK ||
        fail "\"OK\" cannot be pressed through AT-SPI"
    sys_wait_exit "$PROGRAM_PID" 5 || fail "the program still runs 5 s after \"OK\""
    [ "$SYS_EXIT_CODE" = 0 ] || fail "exit code $SYS_EXIT_CODE, expected 0"
    cp "$log" "$SYS_ARTIFACTS/wayland-debug.log"
    grep -q "xdg_toplevel$id\\.set_title(\"$CAPTION\")" "$log" ||
        fail "the toplevel's title is not \"$CAPTION\": $(grep -o 'set_title([^)]*)' "$log" | head -n1)"
    grep -q "wl_surface$id\\.set_buffer_scale(2)" "$log" ||
        fail "no buffer drawn at scale 2: $(grep -o 'set_buffer_scale([^)]*)' "$log" | sort -u | tr '\n' ' ')"
    local out start until
    out=$(check --from-sample $((START_POS + 44100)) --to-sample $((START_POS + 6 * 44100)) \
        --expect 1000,50,sine) || fail "the start tone is not the 1000 Hz sine table"
    start=$(value_of tone_start "$out")
    until=$(value_of checked_until "$out")
    [ $((until - start)) -ge $((4 * 44100)) ] ||
        fail "only $((until - start)) samples of tone checked, expected at least 4 s"
    echo "wayland: a native client titled \"$CAPTION\" at buffer scale 2," \
        "$(((until - start) * 1000 / 44100)) ms of start tone exact, exit code 0 after \"OK\""
}

# (15) No display at all, and Qt left to pick its usual X11 platform: one line
# on stderr saying so and a non-zero exit status, not an abort.
test_no_display() {
    local err="$SYS_ARTIFACTS/stderr.txt" rc=0
    (
        unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM XDG_SESSION_TYPE
        ulimit -c 0
        exec timeout 30 "$TAVREK"
    ) >"$SYS_ARTIFACTS/stdout.txt" 2>"$err" || rc=$?
    cat "$err"
    [ "$rc" -ne 0 ] || fail "exit status 0 without a display"
    [ "$rc" -lt 124 ] || fail "exit status $rc: timed out or killed by a signal (134 is an abort)"
    [ "$(wc -l <"$err")" -eq 1 ] || fail "stderr holds $(wc -l <"$err") lines, expected one"
    grep -q '^tavrek: cannot open a display: .' "$err" || fail "stderr does not say why"
    echo "no display: exit status $rc, one line on stderr"
}

# ---- runner -----------------------------------------------------------------

# The sound servers the tests that play run against (TAVREK_SYS_SERVERS
# narrows the list): PulseAudio's null sink; PipeWire's null sink through
# SDL's PipeWire driver; the same through pipewire-pulse and SDL's
# PulseAudio driver. Tests that need no server run once.
read -ra servers <<<"${TAVREK_SYS_SERVERS:-pulseaudio pipewire pipewire-pulse}"

results=()  # "SERVER TEST ok|FAILED|NOT-JUDGED", for the summary
NOT_JUDGED=()  # runs that the sound server's own crash left without a verdict
run() {
    local name=$1 server=$2 label=$1
    [ "$server" = - ] || label="$server/$1"
    sys_log "--- $label"
    (
        # shellcheck source=../harness/lib.sh
        source "$REPO/tests/harness/lib.sh"
        SERVER=$server
        [ "$SERVER" = - ] && SERVER=pulseaudio
        sys_init "system-linux/$label"
        "test_$name"
    )
    local rc=$?
    if [ $rc -eq 0 ]; then
        results+=("$server $name ok")
        sys_pass "$label"
    elif [ $rc -eq 77 ]; then
        local artefacts=${SYS_ARTIFACTS_BASE:-$REPO/build/artifacts}/system-linux/$label
        results+=("$server $name NOT-JUDGED")
        NOT_JUDGED+=("$label")
        sys_log "$label: $(cat "$artefacts/failure.txt" 2>/dev/null)"
    else
        local artefacts=${SYS_ARTIFACTS_BASE:-$REPO/build/artifacts}/system-linux/$label
        results+=("$server $name FAILED")
        sys_fail "$label" "$(cat "$artefacts/failure.txt" 2>/dev/null || echo "ended with no reason given")" \
            "artefacts in $artefacts"
    fi
}

# The cases named on the command line (all of them without), in the table's
# order: the ones that play on each server first, server by server.
tests=("${CASE_ORDER[@]}")
if [ $# -gt 0 ]; then
    tests=("$@")
    for t in "${tests[@]}"; do
        [ -n "${CASE_RUNS[$t]:-}" ] || sys_abort system-linux "$t" "not a case of this suite (the table CASES)"
    done
fi
for server in "${servers[@]}"; do
    for t in "${tests[@]}"; do
        [ "${CASE_RUNS[$t]}" = server ] && run "$t" "$server"
    done
done
for t in "${tests[@]}"; do
    [ "${CASE_RUNS[$t]}" = server ] || run "$t" -
done

echo "system-linux summary:"
for server in "${servers[@]}" -; do
    line=""
    for r in "${results[@]}"; do
        read -r s n v <<<"$r"
        [ "$s" = "$server" ] && line+=" $n=$v"
    done
    [ -n "$line" ] || continue
    [ "$server" = - ] && server="once"
    printf '  %-18s%s\n' "$server:" "$line"
done
# Runs without a verdict pass nothing: when every run was one, the suite
# is not run (77) as a whole; otherwise the runs that were judged speak, and
# the others are named.
[ ${#NOT_JUDGED[@]} -eq 0 ] || sys_log "${#NOT_JUDGED[@]} run(s) not judged (the sound server crashed): ${NOT_JUDGED[*]}"
sys_verdict system-linux || exit 1
[ ${#NOT_JUDGED[@]} -eq 0 ] || [ ${#NOT_JUDGED[@]} -lt ${#results[@]} ] || exit 77
