#!/usr/bin/env bash
# The Linux wave output against a real sound server. Starts a private
# PulseAudio server whose only device is a null sink in the program's format,
# records the sink's monitor, and plays the start tone (1000 Hz, 50 %, sine)
# for three seconds through the program's own audio output: open, period
# table, prefill, start, close. The recording must hold the start table's
# samples in order, without a break, from the tone's second second on, and the
# device name must be the sink's description (UTF-8, cut to 31 bytes at a
# character's start). A recording with a dropout (silence inside the tone, a
# starved machine) is taken again, at most twice. On failure the recording and the
# logs stay in build/artifacts/audio-pulse.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
ART="$ROOT/build/artifacts/audio-pulse"
SINK=tavrek_audio_pulse
# Cyrillic and longer than 31 bytes, to exercise conversion and cut.
DESC="Таврек_нулевой_выход_проверки_звука"

WORK=$(mktemp -d /tmp/tavrek-audio-pulse.XXXXXX)
mkdir -p "$WORK/home" "$WORK/xdg" "$WORK/pulse"
chmod 700 "$WORK/xdg" "$WORK/pulse"
export HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/xdg" PULSE_RUNTIME_PATH="$WORK/pulse"
export PULSE_SERVER="unix:$WORK/pulse/native"
export SDL_AUDIODRIVER=pulseaudio
REC="$WORK/recording.raw"
PAREC_PID=""
PULSE_STARTED=no

log() { echo "audio-pulse: $*"; }

cleanup() {
    if [ -n "$PAREC_PID" ]; then
        kill "$PAREC_PID" 2>/dev/null
        wait "$PAREC_PID" 2>/dev/null
    fi
    if [ "$PULSE_STARTED" = yes ]; then
        pulseaudio --kill 2>/dev/null
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

keep_artifacts() {
    mkdir -p "$ART"
    cp "$WORK"/*.log "$ART"/ 2>/dev/null
    [ -f "$REC" ] && cp "$REC" "$ART"/
    log "recording and logs kept in $ART"
}

# A prebuilt checker may be named for development runs.
CHECK=${TAVREK_AUDIO_PULSE_CHECK:-}
if [ -z "$CHECK" ]; then
    log "building audio_pulse_check (preset linux)"
    if ! { cmake --preset linux >"$WORK/configure.log" 2>&1 &&
        cmake --build --preset linux --target audio_pulse_check -j 2 >"$WORK/build.log" 2>&1; }; then
        log "FAILED: build"
        tail -n 30 "$WORK/configure.log" "$WORK/build.log"
        keep_artifacts
        exit 1
    fi
    CHECK="$ROOT/build/linux/audio/audio_pulse_check"
fi

pulseaudio --daemonize=yes --exit-idle-time=-1 -n --use-pid-file=yes --disable-shm=yes \
    --log-target=file:"$WORK/pulse.log" \
    --load="module-null-sink sink_name=$SINK format=s16le rate=44100 channels=1 sink_properties=device.description=$DESC" \
    --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1"
PULSE_STARTED=yes
for _ in $(seq 100); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
if ! pactl info >/dev/null 2>&1; then
    log "FAILED: PulseAudio did not start"
    keep_artifacts
    exit 1
fi

# One recording of the tone; returns the checker's verdict (0 ok, 3 dropout).
attempt() {
    # The recorder runs before the playback: an idle null sink renders ahead
    # and would delay the first heard sample.
    : >"$REC"
    parec -d "$SINK.monitor" --format=s16le --channels=1 --rate=44100 --raw --latency-msec=20 \
        >"$REC" 2>"$WORK/parec.log" &
    PAREC_PID=$!
    for _ in $(seq 100); do
        [ -s "$REC" ] && break
        sleep 0.05
    done
    sleep 0.3

    "$CHECK" play "$REC" "$DESC" >"$WORK/play.log" 2>&1
    local play=$?
    cat "$WORK/play.log"
    sleep 0.5
    kill "$PAREC_PID" 2>/dev/null
    wait "$PAREC_PID" 2>/dev/null
    PAREC_PID=""
    [ "$play" -eq 0 ] || return 1

    local written
    written=$(sed -n 's/^written at: //p' "$WORK/play.log")
    "$CHECK" verify "$REC" "${written:-0}" >"$WORK/verify.log" 2>&1
    local verify=$?
    cat "$WORK/verify.log"
    return "$verify"
}

# A dropout (silence inside the tone) comes from a starved machine, not from
# wrong samples; such a recording is taken again, at most twice. Any other
# failure ends the suite at once.
result=1
for try in 1 2 3; do
    log "recording $try"
    attempt
    result=$?
    [ "$result" -eq 3 ] || break
    log "dropout of the sound server in recording $try"
done
if [ "$result" -ne 0 ]; then
    log "FAILED"
    keep_artifacts
    exit 1
fi
log "ok"
