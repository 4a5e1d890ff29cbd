#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# `make run`: starts the Linux program built with the program preset (or the
# one in TAVREK_RUN_BUILD, a build folder that holds ui/tavrek). With a
# display it simply runs it. Without one it makes its own headless screen and
# sound sink, lets the program play for a few seconds, records the tone to
# build/demo/tone.wav, takes a screenshot to build/demo/dialog.png, closes the
# dialog with Escape and reports the exit code; everything it started is
# stopped again.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
REPO=$(pwd)
BUILD=${TAVREK_RUN_BUILD:-$REPO/build/program}
TAVREK=$BUILD/ui/tavrek
SECONDS_TO_PLAY=${1:-4}

if [ ! -x "$TAVREK" ]; then
    echo "run: $TAVREK is missing; build it with: make build"
    exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
    exec "$TAVREK"
fi

echo "run: no DISPLAY: starting a headless X server and a PulseAudio null sink for a demo"
# shellcheck source=../tests/harness/lib.sh
source "$REPO/tests/harness/lib.sh"
sys_init demo
DEMO=$REPO/build/demo
mkdir -p "$DEMO"
rm -f "$DEMO/tone.wav" "$DEMO/dialog.png"

sys_start_xvfb || exit 1
sys_start_pulse tavrek_demo Tavrek_Demo_Sink || exit 1
sys_start_parec tavrek_demo "$SYS_ROOT/tone.raw" || exit 1

"$TAVREK" >"$SYS_ROOT/tavrek.log" 2>&1 &
pid=$!
sys_track "$pid"
sys_focus_dialog "$pid" || {
    echo "run: the dialog did not appear; program output:"
    cat "$SYS_ROOT/tavrek.log"
    exit 1
}
win=$SYS_DIALOG
echo "run: the dialog is up; playing for $SECONDS_TO_PLAY s"
sleep "$SECONDS_TO_PLAY"
sys_screenshot "$DEMO/dialog.png" "$win"
xdotool key Escape
code="(still running after 10 s)"
if sys_wait_exit "$pid" 10; then
    code=$SYS_EXIT_CODE
fi
sleep 0.3  # the last samples reach the recorder
sys_stop "$SYS_PAREC_PID"
sox -t raw -r 44100 -e signed-integer -b 16 -c 1 -L "$SYS_ROOT/tone.raw" "$DEMO/tone.wav"

echo "run: recording: $DEMO/tone.wav ($(soxi -D "$DEMO/tone.wav" 2>/dev/null) s)"
# What was heard, against the engine's own table of the start tone.
# A demo that did not sound right fails, as does one that could not be judged.
TONE_CHECK=$BUILD/tests/harness/judge/tone_check
heard=no
if [ ! -x "$TONE_CHECK" ]; then
    echo "run: $TONE_CHECK is missing: the recording cannot be judged"
elif "$TONE_CHECK" --file "$SYS_ROOT/tone.raw" --from-second 1 --expect 1000,50,sine \
    --then-silence --allow-dropouts 10 >"$SYS_ROOT/check.txt"; then
    heard=yes
    echo "run: the recording holds the 1000 Hz, 50 %, sine table sample for sample" \
        "($(sys_value dropouts "$(cat "$SYS_ROOT/check.txt")") dropouts of the output)"
else
    echo "run: the recording does not hold the expected tone:"
    cat "$SYS_ROOT/check.txt"
fi
echo "run: screenshot: $DEMO/dialog.png"
echo "run: exit code of tavrek: $code"
[ "$code" = 0 ] && [ "$heard" = yes ]
