#!/usr/bin/env bash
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
# Run single tests by name: system-linux.sh start_tone changes
# TAVREK_SYS_SERVERS="pipewire" runs them against the named servers only.
#
# TAVREK_SYS_BUILD=DIR uses an existing build directory instead of configuring
# and building the linux preset.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)

SINK=tavrek_sink
SINK_DESC=Tavrek_Null_Sink
CAPTION="Генератор"
ALLOWED_DROPOUTS=${TAVREK_SYS_DROPOUTS:-8}  # TAVREK_SYS_DROPOUTS=0: strict
# PulseAudio's margins, for tests that start their server themselves; set
# per server by start_sound_server.
MARGIN_MS=150
REC_AHEAD=0

build_dir=${TAVREK_SYS_BUILD:-}
if [ -z "$build_dir" ]; then
    build_dir=$REPO/build/linux
    { cmake --preset linux >/dev/null &&
        cmake --build --preset linux -j "$(nproc)" --target tavrek tone_check status_line_check; } ||
        {
            echo "system-linux: the build failed"
            exit 1
        }
fi
TAVREK=$build_dir/ui/tavrek
TONE_CHECK=$build_dir/tools/tone_check
STATUS_CHECK=$build_dir/tests/system/status_line_check
for f in "$TAVREK" "$TONE_CHECK"; do
    [ -x "$f" ] || {
        echo "system-linux: missing $f"
        exit 1
    }
done

# ---- helpers shared by the tests (run inside each test's subshell) ----------

fail() {
    echo "FAIL: $*"
    if [ -n "${DISPLAY:-}" ]; then
        sys_screenshot "$SYS_ARTIFACTS/failure.png"
    fi
    exit 1
}

# The sound server of this run (the runner sets SERVER): a private
# PulseAudio server, or a private PipeWire reached through SDL's own PipeWire
# driver or through pipewire-pulse. Each has the null sink SINK, recorded
# through its PulseAudio protocol as SINK.monitor. Sets MARGIN_MS, the extra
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
            export SDL_AUDIODRIVER=pulseaudio
            MARGIN_MS=150
            REC_AHEAD=0
            sys_start_pulse "$SINK" "$SINK_DESC"
            ;;
        pipewire | pipewire-pulse)
            if [ "$SERVER" = pipewire ]; then
                export SDL_AUDIODRIVER=pipewire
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
# through pipewire-pulse; so that no run passes on a fallback path.
check_sound_path() {
    local want path
    case "$SERVER" in
        pipewire) want=native ;;
        pipewire-pulse) want=pipewire-pulse ;;
        *) return 0 ;;
    esac
    path=$(sys_pipewire_client_path "$PROGRAM_PID")
    [ "$path" = "$want" ] || fail "the program reaches PipeWire as '$path', expected '$want'"
    echo "sound path: $SERVER, SDL driver $SDL_AUDIODRIVER, PipeWire client $path"
}

# Screen, sound server, recorder and the latency of the sink.
start_environment() {
    sys_environment "$SINK" "$SINK_DESC" "$TONE_CHECK" start_sound_server ||
        fail "the test environment ($SERVER; see above)"
    REC=$SYS_REC_FILE
    LATENCY=$(sys_calc "($SYS_DEVICE_LATENCY > 0) ? $SYS_DEVICE_LATENCY : 0")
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
    hi=$((press1_hi + $(ms 700) + $(sys_calc_int "$LATENCY * 44100") + $(ms "$MARGIN_MS")))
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
    hi=$((press2_hi + $(ms 700) + $(sys_calc_int "$LATENCY * 44100") + $(ms "$MARGIN_MS")))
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
    [ "$stop" -ge $((esc_lo - REC_AHEAD)) ] ||
        fail "the tone stopped at sample $stop, before Escape ($esc_lo, recording ahead by up to $REC_AHEAD)"
    [ "$stop" -le $((esc_hi + 44100)) ] ||
        fail "the tone stopped at sample $stop, more than 1 s after Escape ($esc_hi)"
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

# A name with letters beyond Windows-1251 (and beyond Latin-1), 36 bytes of
# UTF-8: the status line shows its longest prefix of whole characters that
# fits the 31 bytes of the device's product name.
test_status_line_utf8() {
    status_line_case "Stéréo Kopfhörer Ελληνικά" "Stéréo Kopfhörer Ελλην"
}

# ---- runner -----------------------------------------------------------------

# The sound servers the tests that play run against (TAVREK_SYS_SERVERS
# narrows the list): PulseAudio's null sink; PipeWire's null sink through
# SDL's PipeWire driver; the same through pipewire-pulse and SDL's
# PulseAudio driver. Tests that need no server run once.
read -ra servers <<<"${TAVREK_SYS_SERVERS:-pulseaudio pipewire pipewire-pulse}"
server_tests=" start_tone changes escape status_line "

passed=0
failed=()
results=()  # "SERVER TEST ok|FAILED", for the summary
run() {
    local name=$1 server=$2 label=$1
    [ "$server" = - ] || label="$server/$1"
    echo "--- $label"
    (
        # shellcheck source=../sys/lib.sh
        source "$REPO/tools/sys/lib.sh"
        SERVER=$server
        [ "$SERVER" = - ] && SERVER=pulseaudio
        sys_init "system-linux/$label"
        "test_$name"
    )
    if [ $? -eq 0 ]; then
        passed=$((passed + 1))
        results+=("$server $name ok")
        echo "--- $label: ok"
    else
        failed+=("$label")
        results+=("$server $name FAILED")
        echo "--- $label: FAILED (artefacts in build/artifacts/system-linux/$label)"
    fi
}

tests=(start_tone changes escape no_device status_line status_line_utf8)
if [ $# -gt 0 ]; then tests=("$@"); fi
for server in "${servers[@]}"; do
    for t in "${tests[@]}"; do
        [[ "$server_tests" == *" $t "* ]] && run "$t" "$server"
    done
done
for t in "${tests[@]}"; do
    [[ "$server_tests" == *" $t "* ]] || run "$t" -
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
echo "system-linux: $passed passed, ${#failed[@]} failed ${failed[*]}"
[ ${#failed[@]} -eq 0 ]
