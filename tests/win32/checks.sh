#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Runs inside the emulated machine (its init calls it as /share/run.sh): the
# i686 Windows programs under 32-bit wine, on a private X display and a
# PulseAudio null sink whose output is recorded. It plays, drives and
# records; it judges nothing. What it did and saw goes to /share/out as
# key=value lines (results.txt) beside the recordings and the programs'
# output, and the host judges them (tests/win32/windows32.suite.sh). Under
# the emulator every process is slow and every poll costs the sound path, so
# the script waits by the clock instead of watching the recording.
#
# The share holds: run.sh (this script), repo/tests/harness/ (the sandbox
# library), bin/ (tavrek.exe and the test programs, i686), steps.txt (the
# dialog's changes: a label, a tab, driver commands separated by ";") and
# settings.txt (key=value: the run's lengths and wine's stream buffer).
set -uo pipefail
SHARE=/share
OUT=$SHARE/out
export SYS_ARTIFACTS_BASE=/tmp/artifacts
# shellcheck source=../harness/lib.sh
source "$SHARE/repo/tests/harness/lib.sh"
sys_init guest
ART=$SYS_ARTIFACTS
RESULTS=$ART/results.txt
: >"$RESULTS"
result() { echo "$1=$2" >>"$RESULTS"; }
setting() { sed -n "s/^$1=//p" "$SHARE/settings.txt" | head -n1; }

# 32-bit wine: its own loader and server, a win32 prefix.
SYS_WINE=/usr/lib/wine/wine
# shellcheck disable=SC2034  # read by lib.sh's sys_cleanup
SYS_WINESERVER=/usr/lib/wine/wineserver
export WINEARCH=win32
# shellcheck disable=SC2034  # read by lib.sh's sys_wine
SYS_WINE_LATENCY_MS=$(setting wine_latency_ms)
LONG_S=$(setting long_seconds)
CLOCK_S=$(setting clock_seconds)
CLOCK_SPEED=$(setting clock_speed)
SINK=tavrek_wine
SINK_DESC=TavrekWineSink

BIN=/tmp/bin
mkdir -p "$BIN"
cp "$SHARE"/bin/* "$BIN"/
# The driver runs at the ordinary priority: under the emulator, starting a
# wine process takes a second or two of the processors, which must not be
# taken from the program and the sound server (raised, as in every suite).
drive() {
    local SYS_PRIORITY=()
    sys_wine "$BIN/dialog_driver.exe" "$@" 2>>"$ART/driver.log" | tr -d '\r'
}

result guest_processors "$(nproc)"
result guest_memory_kb "$(sed -n 's/^MemTotal: *\([0-9]*\).*/\1/p' /proc/meminfo)"
result wine_version "$("$SYS_WINE" --version 2>/dev/null)"

sys_start_xvfb || result xvfb failed
t0=$(sys_now)
sys_start_wine
result wineboot_s "$SYS_WINE_BOOT_S"
result wineserver_t0 "$SYS_WINESERVER_T0"
result credits "$(drive credits)"
result first_wine_program_s "$(sys_seconds_since "$(sys_later "$t0" "$SYS_WINE_BOOT_S")")"

# The resources as 32-bit Windows reads them from the program file.
sys_wine "$BIN/resource_list.exe" "$BIN/tavrek.exe" 2>>"$ART/driver.log" | tr -d '\r' >"$ART/lister-list.txt"
sys_wine "$BIN/resource_list.exe" --manifest "$BIN/tavrek.exe" 2>>"$ART/driver.log" >"$ART/lister-manifest.xml"
sys_wine "$BIN/resource_list.exe" --actctx "$BIN/tavrek.exe" 2>>"$ART/driver.log" | tr -d '\r' >"$ART/lister-actctx.txt"
sys_wine "$BIN/resource_list.exe" --version "$BIN/tavrek.exe" 2>>"$ART/driver.log" | tr -d '\r' >"$ART/lister-version.txt"

# A timer's end waits for its running call (what the program's close relies on).
sys_wine "$BIN/timer_kill.exe" 2>>"$ART/driver.log" | tr -d '\r' >"$ART/timer_kill.txt"

# No sound server: no wave device; the warning box, then the end.
t0=$(sys_now)
PULSE_SERVER=unix:$SYS_ROOT/nowhere sys_wine "$BIN/tavrek.exe" >"$ART/nodev.out" 2>"$ART/nodev.err" &
pid=$!
sys_track $pid
result nodev_text "$(drive read-box 90)"
result nodev_box_s "$(sys_seconds_since "$t0")"
result nodev_caption "$(drive box-caption)"
result nodev_dialog "$(drive has-dialog)"
drive wait-box 10 >/dev/null
if sys_wait_exit "$pid" 30; then result nodev_exit "$SYS_EXIT_CODE"; else result nodev_exit running; fi

# The program, operated through its dialog, its sound recorded.
sys_start_pulse "$SINK" "$SINK_DESC" || result pulse failed
sys_start_parec "$SINK" "$ART/dialog.raw" || result parec failed
result dialog_rec_t0 "$SYS_REC_T0"
t_start=$(sys_now)
sys_wine "$BIN/tavrek.exe" >"$ART/tavrek.out" 2>"$ART/tavrek.err" &
pid=$!
sys_track $pid
if drive wait-dialog 90; then
    result dialog_s "$(sys_seconds_since "$t_start")"
    # The ELF class of the process that runs tavrek.exe: 1 for 32-bit code.
    proc=$(pgrep -f 'tavrek\.exe' | head -n1)
    [ -z "$proc" ] || result program_elf_class "$(od -An -t u1 -j4 -N1 "/proc/$proc/exe" | tr -d ' ')"
    drive controls >"$ART/controls.txt"
    result frequency_start "$(drive read IDC_FREQUENCY)"
    result amplitude_start "$(drive read IDC_AMPLITUDE)"
    result status_start "$(drive status)"
    # The device's name replaces the credits line 35 s after the timer
    # starts; one driver waits for it and says when it came. Until LONG_S
    # seconds after the start the tone then plays on unchanged: the long
    # stretch of the start tone.
    seen=$(drive wait-status-change 90)
    result status_text "$(sed -n 1p <<<"$seen")"
    t_status=$(sed -n 2p <<<"$seen")
    [ -z "$t_status" ] || result status_after_s "$(sys_seconds_between "$t_start" "$t_status")"
    sys__to_us left "$(sys_later "$t_start" "$LONG_S")"
    left=$(((left - ${EPOCHREALTIME/./}) / 1000000))
    [ "$left" -le 0 ] || sleep "$left"
    # The changes: each step's commands ("sleep N" waits), then the fields
    # read once the change has been heard, away from the next step's
    # judged stretch.
    n=0
    while IFS=$'\t' read -r label actions; do
        [ -n "$label" ] || continue
        n=$((n + 1))
        posted=""
        IFS=';' read -ra cmds <<<"$actions"
        for c in "${cmds[@]}"; do
            # shellcheck disable=SC2086  # a command's words
            case $c in
            sleep*) $c ;;
            click*) posted=$(drive $c) ;;
            *) drive $c >/dev/null ;;
            esac
        done
        result "step_${n}_label" "$label"
        result "step_${n}_at" "$(sys_rec_position "${posted:-$(sys_now)}")"
        sleep "$(setting step_seconds)"
        result "step_${n}_frequency" "$(drive read IDC_FREQUENCY)"
        result "step_${n}_amplitude" "$(drive read IDC_AMPLITUDE)"
        sleep "$(setting step_pause)"
    done <"$SHARE/steps.txt"
    result steps "$n"
    t_close=$(drive close)
    result close_at "$(sys_rec_position "${t_close:-$(sys_now)}")"
    if sys_wait_exit "$pid" 30; then
        result exit_code "$SYS_EXIT_CODE"
        result exit_after_s "$(sys_seconds_between "${t_close:-0}" "$SYS_EXIT_TIME")"
    else
        result exit_code running
        sys_stop "$pid"
    fi
else
    result dialog_s none
    sys_stop "$pid"
fi
sleep 1
sys_stop "$SYS_PAREC_PID"
result dialog_rec_samples "$(sys_rec_samples)"

# The installer, as an administrator runs it: silently, then the installed
# program started from where it was put, its start tone recorded, and the
# package removed again.
msi=$(ls "$BIN"/*.msi 2>/dev/null | head -n1)
if [ -n "$msi" ]; then
    sys_wine msiexec /i "Z:${msi//\//\\}" /qn >"$ART/msi-install.out" 2>&1
    result msi_install_exit $?
    installed="$WINEPREFIX/drive_c/Program Files/TAVREK"
    result msi_files "$(cd "$installed" 2>/dev/null && ls | tr '\n' ' ')"
    result msi_shortcuts "$(cd "$WINEPREFIX/drive_c" && find . -iname '*tavrek*.lnk' | tr '\n' ' ')"
    sys_start_parec "$SINK" "$ART/installed.raw"
    result installed_rec_t0 "$SYS_REC_T0"
    t_start=$(sys_now)
    sys_wine 'C:\Program Files\TAVREK\tavrek.exe' >"$ART/installed.out" 2>"$ART/installed.err" &
    pid=$!
    sys_track $pid
    if drive wait-dialog 90; then
        result installed_dialog_s "$(sys_seconds_since "$t_start")"
        sleep "$(setting installed_seconds)"
        drive close >/dev/null
        if sys_wait_exit "$pid" 30; then result installed_exit "$SYS_EXIT_CODE"; else result installed_exit running; fi
    else
        result installed_dialog_s none
        sys_stop "$pid"
    fi
    sleep 1
    sys_stop "$SYS_PAREC_PID"
    sys_wine msiexec /x "Z:${msi//\//\\}" /qn >"$ART/msi-remove.out" 2>&1
    result msi_remove_exit $?
    result msi_left "$(ls -A "$installed" 2>/dev/null | tr '\n' ' ')$([ -d "$installed" ] && echo '(folder)')$(cd "$WINEPREFIX/drive_c" && find . -iname '*tavrek*.lnk' | tr '\n' ' ')"
else
    result msi_install_exit no-package
fi

# clock_nominal: the nominal rate at CLOCK_SPEED, samples a second with six
# decimals (exact), for the looks' awk below.
clock_nominal() {
    local speed
    sys__to_us speed "$CLOCK_SPEED"
    speed=$((SYS_RATE * speed))
    printf '%d.%06d' $((speed / 1000000)) $((speed % 1000000))
}
# clock_lead LOOKS: the look ("TIME SAMPLES", one a line) furthest ahead of
# the nominal rate at CLOCK_SPEED.
clock_lead() {
    awk -v r="$(clock_nominal)" '
        { ahead = $2 - r * $1; if (NR == 1 || ahead > best) { best = ahead; line = $0 } }
        END { print line }' <<<"$1"
}
# clock_rate FIRST LAST: samples a second between the leading looks of the
# two ends.
clock_rate() {
    local a b ta tb
    a=$(clock_lead "$1")
    b=$(clock_lead "$2")
    sys__to_us ta "${a% *}"
    sys__to_us tb "${b% *}"
    echo $(((${b#* } - ${a#* }) * 1000000 / (tb - ta)))
}
# clock_lag_ms LOOKS: how far, in ms of the nominal rate, the furthest-behind
# look of one end lay behind its leading one.
clock_lag_ms() {
    awk -v r="$(clock_nominal)" '
        { ahead = $2 - r * $1; if (NR == 1 || ahead > hi) hi = ahead; if (NR == 1 || ahead < lo) lo = ahead }
        END { printf "%d\n", (hi - lo) * 1000 / r }' <<<"$1"
}

# A sound card whose clock runs CLOCK_SPEED times the system clock: the
# program on one sink, loop_check.exe (the tone looped by wine alone, no
# refill) on a second sink of the same server beside it.
sys_stop "$SYS_PULSE_PID"
if sys_start_pulse "$SINK" "$SINK_DESC" "$CLOCK_SPEED"; then
    result clock_speed "$CLOCK_SPEED"
    pactl load-module module-null-sink sink_name="${SINK}_loop" format=s16le rate=$SYS_RATE \
        channels=1 sink_properties=device.description=TavrekLoopSink >/dev/null
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} parec -d "${SINK}_loop.monitor" --format=s16le \
        --channels=1 --rate=$SYS_RATE --raw --latency-msec=20 >"$ART/clock-loop.raw" 2>>"$SYS_ROOT/parec.log" &
    loop_rec=$!
    sys_track $loop_rec
    PULSE_SINK="${SINK}_loop" sys_wine "$BIN/loop_check.exe" $((CLOCK_S + 25)) 2>/dev/null |
        tr -d '\r' >"$ART/clock-loop.txt" &
    loop_pid=$!
    sys_track $loop_pid
    sys_start_parec "$SINK" "$ART/clock.raw"
    result clock_rec_t0 "$SYS_REC_T0"
    t_start=$(sys_now)
    sys_wine "$BIN/tavrek.exe" >"$ART/clock.out" 2>"$ART/clock.err" &
    pid=$!
    sys_track $pid
    if drive wait-dialog 90; then
        result clock_dialog_s "$(sys_seconds_since "$t_start")"
        sleep 5
        # The sink's rate from the recording's growth, looked at three times
        # a second apart at each end of the stretch: the guest's processors
        # can hold the server or the recorder back for tenths of a second
        # (once here the file was 0.6 s short at one look, and the two-look
        # rate 6 % instead of 4 %). A look that finds the file behind lies
        # below the line of the others; at each end the one furthest ahead
        # of the nominal clock is taken (on the line, whichever it is, the
        # rate is the same), and how far the others lagged is reported.
        first=()
        for _ in 1 2 3; do
            first+=("$(sys_now) $(sys_rec_samples)")
            sleep 1
        done
        sleep $((CLOCK_S - 4))
        last=()
        for _ in 1 2 3; do
            sleep 1
            last+=("$(sys_now) $(sys_rec_samples)")
        done
        result clock_looks "$(printf '%s;' "${first[@]}" "${last[@]}")"
        result clock_rate "$(clock_rate "$(printf '%s\n' "${first[@]}")" "$(printf '%s\n' "${last[@]}")")"
        lag0=$(clock_lag_ms "$(printf '%s\n' "${first[@]}")")
        lag1=$(clock_lag_ms "$(printf '%s\n' "${last[@]}")")
        result clock_lag_ms "$((lag0 > lag1 ? lag0 : lag1))"
        drive close >/dev/null
        if sys_wait_exit "$pid" 30; then result clock_exit "$SYS_EXIT_CODE"; else result clock_exit running; fi
    else
        result clock_dialog_s none
    fi
    sys_wait_exit "$loop_pid" 40 || sys_stop "$loop_pid"
    sleep 1
    sys_stop "$SYS_PAREC_PID"
    sys_stop "$loop_rec"
else
    result clock_speed failed
fi

result guest_run_s "$SECONDS"
cp -r "$ART"/. "$OUT"/
cp -f "$SYS_ROOT"/*.log "$OUT"/ 2>/dev/null
sync
