#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Linux wave output against a real sound server. In the sandbox of
# tests/harness/lib.sh (a private PulseAudio server whose only device is a null
# sink in the program's format, and a recorder of that sink) it plays the
# start tone (1000 Hz, 50 %, sine) for three seconds through the program's
# own audio output: open, period table, prefill, start, close. tone_check
# then judges the recording: from the tone's second second on the start
# table's samples in order, then silence, with at least a second and a half
# of tone. The device name must be the sink's description (UTF-8, cut to
# 31 bytes at a character's start). Up to ALLOWED_DROPOUTS dropouts (silence where the output
# ran dry on a starved machine) are reported, not failed. Recording and logs
# stay in build/artifacts/audio-pulse.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source tests/harness/lib.sh

SINK=tavrek_audio_pulse
# Cyrillic and longer than 31 bytes, to exercise conversion and cut.
DESC="Таврек_нулевой_выход_проверки_звука"
ALLOWED_DROPOUTS=2

# Each step needs the one before: the first that fails ends the suite.
failed() { sys_abort audio-pulse "$@"; }

sys_init audio-pulse
export SDL_AUDIODRIVER=pulseaudio

# The build under test: TAVREK_SYS_BUILD, as every suite takes it, or the
# linux preset's, configured here.
BUILD=${TAVREK_SYS_BUILD:-}
if [ -z "$BUILD" ]; then
    cmake --preset linux >"$SYS_ARTIFACTS/configure.log" 2>&1 ||
        failed "configure" "$(tail -n 30 "$SYS_ARTIFACTS/configure.log")"
    BUILD=build/linux
fi
cmake --build "$BUILD" --target audio_pulse_check tone_check -j 2 >"$SYS_ARTIFACTS/build.log" 2>&1 ||
    failed "build" "$(tail -n 30 "$SYS_ARTIFACTS/build.log")"
CHECK=$BUILD/tests/platform/audio_pulse_check
TONE_CHECK=$BUILD/tests/harness/judge/tone_check

sys_start_pulse "$SINK" "$DESC" || failed "PulseAudio did not start"
# The recorder runs before the playback: an idle null sink renders ahead and
# would delay the first heard sample.
REC=$SYS_ARTIFACTS/recording.raw
sys_start_parec "$SINK" "$REC" || failed "no recorder"
sleep 0.3

"$CHECK" play "$REC" "$DESC" >"$SYS_ARTIFACTS/play.log" 2>&1
play=$?
cat "$SYS_ARTIFACTS/play.log"
sleep 0.5
sys_stop "$SYS_PAREC_PID"
[ "$play" -eq 0 ] || failed "play (exit code $play)"
sys_pass "play through the wave output, device name \"$DESC\" cut to 31 bytes"

written=$(sed -n 's/^written at: //p' "$SYS_ARTIFACTS/play.log")
first=$("$TONE_CHECK" --file "$REC" --first-sound) || failed "no tone recorded"
first=$(sys_value first_sound "$first")
if [ -n "$written" ] && [ "$first" -ge "$written" ]; then
    sys_log "latency from write to sink: $(((first - written) * 1000 / SYS_RATE)) ms" \
        "(recorder's 20 ms included)"
fi
out=$("$TONE_CHECK" --file "$REC" --from-sample $((first + SYS_RATE)) --expect 1000,50,sine \
    --then-silence --allow-dropouts "$ALLOWED_DROPOUTS")
rc=$?
echo "$out" >"$SYS_ARTIFACTS/tone_check.txt"
[ $rc -eq 0 ] ||
    failed "the recording is the start table from the second second on, then silence" "$out"
until=$(sys_value silence_from "$out")
tone=$((until - first - SYS_RATE))
[ "$tone" -ge $((SYS_RATE * 3 / 2)) ] ||
    failed "at least 1.5 s of tone after the first second" "seen: $tone samples"
sys_pass "$tone samples ($(sys_seconds_of $((tone * 1000000 / SYS_RATE))) s) from the second second on are the" \
    "start table, then silence; $(sys_value dropouts "$out") of $ALLOWED_DROPOUTS dropouts allowed"
sys_verdict audio-pulse
