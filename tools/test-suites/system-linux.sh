#!/usr/bin/env bash
# System tests of the Linux program: each test starts its own headless X
# server, a private PulseAudio server with a null sink and a recorder of that
# sink, runs build/linux/ui/tavrek, drives the dialog with the keyboard through
# xdotool and checks the recording sample for sample with tone_check.
# Artefacts (recordings, screenshots, logs) go to
# build/artifacts/system-linux/<test>/. Up to ALLOWED_DROPOUTS short dropouts
# per check (silence where the output ran dry on a machine starved of CPU;
# any PulseAudio client shows them then) are printed as warnings, not failed.
# Run single tests by name: system-linux.sh start_tone changes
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
STATUS_CHECK=$build_dir/tools/status_line_check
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

# Screen, sound server, recorder and the latency of the sink.
start_environment() {
    sys_start_xvfb || fail "no X server"
    sys_start_pulse "$SINK" "$SINK_DESC" || fail "no sound server"
    REC="$SYS_ARTIFACTS/recording.raw"
    sys_start_parec "$SINK" "$REC" || fail "no recorder"
    sys_measure_latency "$SINK" "$TONE_CHECK" || fail "could not measure the sink's latency"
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
    DIALOG=$(sys_find_window 30 --name "^$CAPTION\$") ||
        DIALOG=$(sys_find_window 5 --pid "$PROGRAM_PID") ||
        fail "no dialog window within 30 s"
    timeout 10 xdotool windowfocus --sync "$DIALOG" || fail "the dialog does not take the focus"
    sleep 0.3  # Qt activates the window after the focus event
    sys_log "dialog window $DIALOG"
}

# key NAME...: presses keys in the focused dialog; sets KEY_BEFORE and
# KEY_AFTER, the recording positions just before and after.
key() {
    local before after
    before=$(sys_now)
    xdotool key --delay 60 "$@" || fail "xdotool key $*"
    after=$(sys_now)
    KEY_BEFORE=$(sys_rec_position "$before")
    KEY_AFTER=$(sys_rec_position "$after")
    sys_log "keys $* between samples $KEY_BEFORE and $KEY_AFTER"
}

# ms N: N milliseconds in samples.
ms() { sys_calc_int "$1 * 44.1"; }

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
value_of() { sed -n "s/^$1=//p" <<<"$2"; }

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
    lo=$((press1_lo + $(ms 200) - $(ms 30)))
    hi=$((press1_hi + $(ms 700) + $(sys_calc_int "$LATENCY * 44100") + $(ms 150)))
    out=$(check --from-sample $((START_POS + 44100)) --to-sample "$press2_lo" \
        --expect 1000,50,sine --change-to 1100,50,sine --change-within "$lo,$hi") ||
        fail "the change to 1100 Hz (expected within samples $lo..$hi)"
    local at
    at=$(value_of change_at "$out")
    # xdotool sends the whole key sequence between _lo and _hi: the press
    # itself lies somewhere in that stretch.
    echo "+100: 1100 Hz $(((at - press1_hi) * 1000 / 44100)) to $(((at - press1_lo) * 1000 / 44100))" \
        "ms after the press, $(value_of mixed_samples "$out") mixed samples"

    lo=$((press2_lo + $(ms 200) - $(ms 30)))
    hi=$((press2_hi + $(ms 700) + $(sys_calc_int "$LATENCY * 44100") + $(ms 150)))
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
    [ "$stop" -ge "$esc_lo" ] || fail "the tone stopped at sample $stop, before Escape ($esc_lo)"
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
    sys_start_pulse "$SINK" "$SINK_DESC" || fail "no sound server"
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

passed=0
failed=()
run() {
    local name=$1
    echo "--- $name"
    (
        # shellcheck source=../sys/lib.sh
        source "$REPO/tools/sys/lib.sh"
        sys_init "system-linux/$name"
        "test_$name"
    )
    if [ $? -eq 0 ]; then
        passed=$((passed + 1))
        echo "--- $name: ok"
    else
        failed+=("$name")
        echo "--- $name: FAILED (artefacts in build/artifacts/system-linux/$name)"
    fi
}

tests=(start_tone changes escape no_device status_line status_line_utf8)
if [ $# -gt 0 ]; then tests=("$@"); fi
for t in "${tests[@]}"; do run "$t"; done
echo "system-linux: $passed passed, ${#failed[@]} failed ${failed[*]}"
[ ${#failed[@]} -eq 0 ]
