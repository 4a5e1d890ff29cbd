#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The product itself: the i686 tavrek.exe, run under 32-bit wine in an
# emulated x86-64 machine, as a 32-bit program runs on 64-bit Windows. This
# machine's processor has no 32-bit mode; qemu-system-x86_64 emulates one
# whole (tests/win32/image.sh builds the machine, tests/win32/init starts it,
# tests/win32/checks.sh plays, drives and records inside it). The guest
# judges nothing: this script reads what it did and the recordings it made,
# and judges them here with the Windows suite's own checks and tone_check:
#   - the program runs as 32-bit code (the ELF class of its wine process);
#   - the resource list, the manifest and the version resource as 32-bit
#     wine reads them from the file;
#   - timeKillEvent of a running TIME_KILL_SYNCHRONOUS timer waits for its
#     call (what the program's close relies on);
#   - no sound server: the warning box, no dialog, exit code 0;
#   - the dialog's 23 controls, each found by id with its text;
#   - the start tone sample for sample from its first sound; "+100", a typed
#     frequency, a shape and two amplitude steps, each heard continuing the
#     refill's slot cursor 0.1-0.9 s after the click, the fields' texts
#     after each;
#   - the device's name in the status line 35 s after the start, the tone on
#     to the close, Escape's close with exit code 0 and silence after it;
#   - a sink whose clock runs 4 % fast: the refill follows the device, with
#     no more breaks than loop_check.exe (the tone looped by wine alone, no
#     refill) shows beside it on the same server.
# Where the emulator's speed makes wine's output run dry, the dropouts are
# allowed as the Windows suite allows them, each named in the log.
# Artefacts (the guest's output, recordings, console log) go to
# build/artifacts/windows32. The image is cached in ~/.cache/tavrek/guest
# (TAVREK_GUEST_CACHE to move it); a changed package list or image script
# builds it again.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
GUEST_CACHE=${TAVREK_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tavrek/guest}
# shellcheck source=../wine/checks.sh
source tests/wine/checks.sh

# What the guest is told: wine's stream buffer at the sound server, and the
# lengths of the run. Under the emulator wine runs late far more often than
# here; with the 60 ms of the Windows suite its output ran dry 4-6 times in
# the 40 s of the start tone and 4-19 times in 30 s on the fast sink, and
# clicks were lost in clusters of silence; with 100 ms, 3 and 0 times, every
# change judged. The refill leaves the device 200 ms, so 100 ms of buffer
# still hears every change as designed (no stale half in any run).
GUEST_SETTINGS=(
    wine_latency_ms=100
    long_seconds=45
    step_seconds=2
    step_pause=1.5
    clock_seconds=30
    clock_speed=1.04
    installed_seconds=12
)

# guest_setting KEY: the value the guest is told for KEY.
guest_setting() { printf '%s\n' "${GUEST_SETTINGS[@]}" | sed -n "s/^$1=//p"; }

# The dialog's changes, in order: a label, what the driver does, the table
# before and after (FREQUENCY,AMPLITUDE,SHAPE; "-" where the change is not
# judged: the 22050 Hz sine is two samples a period, all zeros), and the
# fields' texts after it.
STEPS=(
    "+100|click IDC_FREQUENCY_PLUS_100|1000,50,sine|1100,50,sine|1100 Гц|50 %"
    "typed 30000 and Sin|settext IDC_FREQUENCY 30000;sleep 1.5;click IDC_SHAPE_SINE|1100,50,sine|22050,50,sine|22050 Гц|50 %"
    "typed 1000 and Sin|settext IDC_FREQUENCY 1000;sleep 1.5;click IDC_SHAPE_SINE|-|-|1000 Гц|50 %"
    "square|click IDC_SHAPE_SQUARE|1000,50,sine|1000,50,square|1000 Гц|50 %"
    "amplitude +10|click IDC_AMPLITUDE_PLUS_10|1000,50,square|1000,60,square|1000 Гц|60 %"
    "Sin|click IDC_SHAPE_SINE|1000,60,square|1000,60,sine|1000 Гц|60 %"
    "amplitude -10|click IDC_AMPLITUDE_MINUS_10|1000,60,sine|1000,50,sine|1000 Гц|50 %"
)

BIN_EXES=(ui/tavrek.exe tests/wine/dialog_driver.exe tests/wine/resource_list.exe
    tests/wine/timer_kill.exe tests/wine/loop_check.exe)

declare -A R=()
# r KEY: what the guest reported for KEY ("" when nothing).
r() { echo "${R[$1]:-}"; }

# guest_share DIR: the files the guest reads.
guest_share() {
    local share=$1 exe s
    mkdir -p "$share/bin" "$share/repo/tests/harness" "$share/out"
    cp tests/win32/checks.sh "$share/run.sh"
    cp tests/harness/lib.sh tests/harness/pipewire.sh "$share/repo/tests/harness/"
    for exe in "${BIN_EXES[@]}"; do
        built "windows32 $exe" "build/win32/$exe" || return 1
        cp "build/win32/$exe" "$share/bin/"
    done
    # The installer, as `make package` leaves it.
    local msi
    msi=$(ls build/win32/packaging/tavrek-*-win32.msi 2>/dev/null | head -n1)
    built "windows32 installer" "${msi:-build/win32/packaging/tavrek-VERSION-win32.msi}" || return 1
    cp "$msi" "$share/bin/"
    printf '%s\n' "${GUEST_SETTINGS[@]}" >"$share/settings.txt"
    : >"$share/steps.txt"
    for s in "${STEPS[@]}"; do
        IFS='|' read -r label actions _ <<<"$s"
        printf '%s\t%s\n' "$label" "$actions" >>"$share/steps.txt"
    done
}

# guest_boot DIR SHARE CONSOLE: the emulated machine started on the image in
# DIR, as a snapshot (the image stays as it is), with SHARE as its 9p share,
# no network, its console into CONSOLE; returns when it has powered off.
guest_boot() {
    local dir=$1 share=$2 console=$3
    timeout 1500 qemu-system-x86_64 -accel tcg,thread=multi -smp 2 -m 3G \
        -kernel "$dir/vmlinuz" -initrd "$dir/initrd.img" \
        -append "root=/dev/vda rw console=ttyS0 init=/sbin/tavrek-init quiet" \
        -drive "file=$dir/guest.img,if=virtio,format=raw,snapshot=on" \
        -virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
        -nic none -nographic -no-reboot >"$console" 2>&1 </dev/null
}

# The guest's key=value lines into R.
read_results() {
    local file key value
    for file in "$@"; do
        [ -f "$file" ] || continue
        while IFS='=' read -r key value; do
            [ -n "$key" ] && R[$key]=$value
        done <"$file"
    done
}

# The 23 controls of the dialog as the running 32-bit program made them,
# each found by its id, with its text: the buttons' texts are the names the
# table of screen-reader names gives them, the three group boxes' texts its
# groups, the fields the start values, the status line the credits.
check_controls() {
    local list=$1 table=tests/system/accessible_names.tsv
    if [ ! -s "$list" ]; then
        fail "dialog controls" "expected: the list of the dialog's controls" "seen:     none"
        return
    fi
    expect_eq "dialog controls" 23 "$(wc -l <"$list")"
    local control name rest want seen
    while IFS=$'\t' read -r control _ name _ rest; do
        case "$control" in '#'* | '') continue ;; esac
        case "$control" in
        IDC_FREQUENCY) want="1000 Гц" ;;
        IDC_AMPLITUDE) want="50 %" ;;
        IDC_STATUS) want=$CREDITS ;;
        IDC_PICTURE) want="" ;;
        *) want=$name ;;
        esac
        seen=$(awk -F'\t' -v c="$control" '$2 == c { print $4; n++ } END { if (n != 1) print "(found " n + 0 " times)" }' "$list")
        if [ "$control" = IDC_PICTURE ]; then
            # A picture's window text is its image's resource number.
            expect_eq "control $control found by id" 1 "$(awk -F'\t' -v c="$control" '$2 == c' "$list" | wc -l)"
        else
            expect_eq "control $control text" "$want" "$seen"
        fi
    done <"$table"
    expect_eq "group boxes' texts" "Амплитуда;Форма;Частота;" \
        "$(awk -F'\t' '$2 ~ /^-?[0-9]+$/ && $3 == "Button" { print $4 }' "$list" | sort | tr '\n' ';')"
}

judge_timer_kill() {
    local line
    line=$(grep '^TIME_PERIODIC | TIME_KILL_SYNCHRONOUS:' "$1")
    case "$line" in
    *"caught in call yes, finished when timeKillEvent returned yes,"*"calls after 0")
        pass "timer kill waits for the running call ($line)"
        ;;
    *)
        fail "timer kill waits for the running call" \
            "expected: caught in call yes, finished when timeKillEvent returned yes, calls after 0" \
            "seen:     ${line:-nothing}"
        ;;
    esac
}

judge_no_device() {
    expect_eq "warning without a device" "Can not find waveform output device." "$(r nodev_text)"
    [ -n "$(r nodev_box_s)" ] && sys_log "warning shown $(r nodev_box_s) s after the start"
    expect_eq "warning caption (wine's default)" "Ошибка" "$(r nodev_caption)"
    expect_eq "dialog while the warning is shown" "no" "$(r nodev_dialog)"
    expect_eq "exit code after the warning" 0 "$(r nodev_exit)"
}

# registry_write_silences NAME REC_T0 REPORT: the silences of a judged
# stretch (sys_judge_tone's REPORT) that begin within 0.6 s after a moment at
# which wine's server writes the registry (every 30 s from its start;
# tests/harness/lib.sh, sys_wine_saves), each named in the log. While it writes,
# every wine process waits; under the emulator a write takes long enough for
# the output to run dry, for up to about half a second. REC_T0 is the
# guest's wall clock of the recording's sample 0. Sets REG_WRITES, how many
# of the stretch's breaks (silences longer than a dropout) they are.
registry_write_silences() {
    local name=$1 t0=$2 report=$3 rate rate_ks marks until lines t0_us
    REG_WRITES=0
    SYS_WINESERVER_T0=$(r wineserver_t0)
    [ -n "$SYS_WINESERVER_T0" ] || return 0
    sys__sink_rate_ks rate_ks
    printf -v rate '%d.%06d' $((rate_ks / 1000)) $((rate_ks % 1000 * 1000))
    until=$(sys_value checked_until "$report")
    sys__to_us t0_us "$t0"
    # The stretch's end on the guest's clock, a second more, to the nearest
    # microsecond.
    marks=$(sys_wine_saves "$t0" "$(sys_seconds_of $((t0_us + (${until:-0} * 2000000000 + rate_ks) / (2 * rate_ks) + 1000000)))" |
        awk -v t0="$t0" -v rate="$rate" '{ printf "%d %.1f\n", ($1 - t0) * rate, $1 - t0 }')
    [ -n "$marks" ] || return 0
    lines=$({
        sed -n 's/^dropout=\([0-9]*\),\([0-9]*\),.*/dropout,\1,\2/p' <<<"$report"
        sed -n 's/^tone_break=\([0-9]*\),silence,\([0-9]*\)$/break,\1,\2/p' <<<"$report"
    } | awk -F, -v rate="$rate" -v marks="$marks" -v name="$name" '
            BEGIN { n = split(marks, m, "\n"); for (i = 1; i <= n; i++) { split(m[i], f, " "); pos[i] = f[1]; at[i] = f[2] } }
            { for (i = 1; i <= n; i++) if ($2 >= pos[i] - rate / 10 && $2 <= pos[i] + rate * 6 / 10)
                printf "%s %s: %.0f ms of silence %.0f ms after wine'"'"'s registry write at %s s of the recording\n",
                    $1, name, $3 * 1000 / rate, ($2 - pos[i]) * 1000 / rate, at[i] }')
    [ -n "$lines" ] || return 0
    while read -r kind line; do
        sys_log "$line"
        [ "$kind" != break ] || REG_WRITES=$((REG_WRITES + 1))
    done <<<"$lines"
}

# judge_stretch NAME FROM TO REC_T0 [BREAKS WHY [DROPOUTS]]: device_judge
# over [FROM, TO) of the current recording, with wine's own slips (one per
# 30 s and one more, or BREAKS for WHY) and, besides them, one break for each
# silence of wine's registry writes in the stretch.
judge_stretch() {
    local name=$1 from=$2 to=$3 t0=$4 breaks=${5:-0} why=${6:-} dropouts=${7:-0} slips report rate_ks
    report=$(sys_judge_tone "$TONE_CHECK" "$SYS_REC_FILE" "$from" "$to")
    registry_write_silences "$name" "$t0" "$report"
    sys__sink_rate_ks rate_ks
    slips=$(((to - from) * 1000 / (rate_ks * WINE_SLIP_SECONDS) + 1))
    if [ "$breaks" -lt "$slips" ]; then
        breaks=$slips
        why="wine's own slips, one per $WINE_SLIP_SECONDS s and one more"
    fi
    if [ "$REG_WRITES" -gt 0 ]; then
        breaks=$((breaks + REG_WRITES))
        why="$why; and $REG_WRITES silence(s) of wine's registry writes"
    fi
    device_judge "$name" "$from" "$to" "$breaks" "$why" "$dropouts"
}

# judge_change NAME POSITION OLD NEW: the recording around the click at
# POSITION holds OLD sample for sample, then NEW, heard first 0.1-0.9 s after
# the click and continuing the refill's slot cursor (tone_check, with the
# allowance of the Windows suite's changes). Under the emulator wine's output
# runs dry more often, and a stall of the emulated machine can silence it
# for longer than a dropout: where the check stops at a run of silence, the
# sound path ran dry there and the change is hidden (returns 3, named in the
# log); where it stops at sound that is not the tone due, the program is at
# fault (fails, returns 1). Returns 0 when all holds.
judge_change() {
    local name=$1 c=$2 old=$3 new=$4 from to allowed report rc
    from=$((c - SYS_RATE))
    to=$((c + SYS_RATE * 8 / 5))
    allowed=$(((to - from) / SYS_RATE / 2 + 1))
    report="$SYS_ARTIFACTS/tone-${name// /_}.txt"
    unset TONE_change_at TONE_silence_from TONE_breaks
    run_tone_check "$report" --from-sample "$from" --to-sample "$to" --expect "$old" \
        --change-to "$new" --change-within "$((c + SYS_RATE / 10)),$((c + SYS_RATE * 9 / 10))" \
        --allow-breaks "$allowed"
    rc=$?
    case $rc in
    0)
        pass "$name (breaks of the wine output: $(grep -c '^break=' "$report"))"
        return 0
        ;;
    3)
        sys_log "$name: a break of the wine output hides the change; no verdict ($report)"
        return 3
        ;;
    esac
    local until zeros
    until=$(sed -n 's/^checked_until=//p' "$report")
    zeros=$(sys__zeros "$SYS_REC_FILE" "${until:-0}" $((SYS_RATE * 2)))
    if [ -n "$until" ] && [ "$zeros" -ge 2 ]; then
        sys_log "$name: the sound path ran dry where the check stopped, $(ms_between "$c" "$until") ms" \
            "after the click ($(ms_between 0 "$zeros") ms of silence, $(grep -c '^break=' "$report") break(s)" \
            "before it); no verdict ($report)"
        return 3
    fi
    fail "$name" "expected: $old, then $new 0.1-0.9 s after the click, $allowed breaks allowed" \
        "heard:    $(grep -A3 '^FAIL' "$report" | tr '\n' ' ')" "report:   $report"
    return 1
}

# The dialog's run: start tone, the steps, the status line, the long stretch
# and the close.
judge_dialog() {
    local out=$1
    SYS_REC_FILE=$out/dialog.raw
    SYS_SINK_SPEED=1
    if [ "$(r dialog_s)" = none ] || [ -z "$(r dialog_s)" ]; then
        fail "dialog appears" "expected: the window \"Генератор\"" "seen:     none"
        return
    fi
    pass "dialog appears ($(r dialog_s) s after the start)"
    expect_eq "tavrek.exe runs as 32-bit code (ELF class of its process)" 1 "$(r program_elf_class)"
    check_controls "$out/controls.txt"
    expect_eq "frequency field at start" "1000 Гц" "$(r frequency_start)"
    expect_eq "amplitude field at start" "50 %" "$(r amplitude_start)"
    expect_eq "status line at start" "$CREDITS" "$(r status_start)"

    local first
    first=$(first_sound)
    if [ -z "$first" ]; then
        fail "start tone" "expected: the start tone" "heard:    silence"
        return
    fi
    # The start tone from its first sound to a second before the first
    # change: the long stretch, past the 35 s of the status line's change.
    # Each dropout of wine's output is named with its time from the first
    # sound.
    local first_step=$(($(r step_1_at) - SYS_RATE))
    judge_stretch "start tone from its first sound" "$first" "$first_step" "$(r dialog_rec_t0)"

    local i=0 s label actions old new freq amp c judged=0 hidden=0
    for s in "${STEPS[@]}"; do
        i=$((i + 1))
        IFS='|' read -r label actions old new freq amp <<<"$s"
        expect_eq "$label: label of step $i" "$label" "$(r "step_${i}_label")"
        expect_eq "frequency field after $label" "$freq" "$(r "step_${i}_frequency")"
        expect_eq "amplitude field after $label" "$amp" "$(r "step_${i}_amplitude")"
        [ "$old" != - ] || continue
        c=$(r "step_${i}_at")
        if [ -z "$c" ]; then
            fail "$label" "expected: the step done in the guest" "seen:     no position"
            continue
        fi
        judge_change "$label switches $old to $new" "$c" "$old" "$new"
        case $? in
        0)
            judged=$((judged + 1))
            [ -z "${TONE_change_at:-}" ] || sys_log "$label: heard $(ms_between "$c" "$TONE_change_at") ms after the click"
            ;;
        3) hidden=$((hidden + 1)) ;;
        esac
    done
    sys_log "changes: $judged judged, $hidden hidden where the sound path ran dry"
    # A fault of the program's change shows in every change; the sound
    # path's runs of silence come and go. Half of them must be judged.
    if [ $((judged * 2)) -lt $((judged + hidden)) ]; then
        fail "changes heard" "expected: at least half of the changes judged" \
            "heard:    $judged judged, $hidden hidden where the sound path ran dry"
    fi

    expect_eq "status line after 35 s" PulseAudio "$(r status_text)"
    local after
    after=$(r status_after_s)
    if [ -n "$after" ]; then
        sys_log "status changed $after s after the start"
        if awk "BEGIN { exit !($after < 34.9) }"; then
            fail "status line changes after 35 s" "expected: at 35 s or later" "seen:     after $after s"
        fi
    fi

    expect_eq "exit code after the close" 0 "$(r exit_code)"
    [ -z "$(r exit_after_s)" ] || sys_log "program ended $(r exit_after_s) s after the close"
    # The tone from 1.5 s after the last change to the close (the start
    # table again), judged as the start tone is, wine's registry writes
    # named; then silence within 1 s of the close.
    local last_at long_from long_to p_close
    last_at=$(r "step_${#STEPS[@]}_at")
    long_from=$((last_at + SYS_RATE * 3 / 2))
    long_to=$(sys_rec_samples)
    p_close=$(r close_at)
    judge_stretch "tone until the close" "$long_from" "$p_close" "$(r dialog_rec_t0)"
    if check_tone "silence after the close" $((p_close - SYS_RATE / 2)) "$long_to" 1000,50,sine \
        --then-silence; then
        local stop_ms
        # shellcheck disable=SC2154  # set by run_tone_check (printf -v)
        stop_ms=$(ms_between "$p_close" "$TONE_silence_from")
        sys_log "tone stopped $stop_ms ms after the close was sent; the tone judged from" \
            "$(ms_between "$first" "$long_from") ms to $(ms_between "$first" "$p_close") ms after the first sound"
        if [ "$stop_ms" -gt 1000 ]; then
            fail "tone stops at the close" "expected: silence within 1 s of the close" \
                "heard:    tone for $stop_ms ms"
        fi
    fi
}

# The installer under 32-bit wine: installed silently, the program played
# from where it was put, removed silently without a trace.
judge_installed() {
    local out=$1
    expect_eq "installer: msiexec /i /qn exit code" 0 "$(r msi_install_exit)"
    expect_eq "installer: files in C:\\Program Files\\TAVREK" "LICENSE.txt README.txt THIRD-PARTY-NOTICES.txt tavrek.exe " "$(r msi_files)"
    # Wine 8 puts a per-machine package's shortcut into the user's Start menu
    # (Windows: the all-users one); either is the Start menu.
    case "$(r msi_shortcuts)" in
    "./ProgramData/Microsoft/Windows/Start Menu/Programs/TAVREK.lnk " | \
        "./users/"*"/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/TAVREK.lnk ")
        pass "installer: Start-menu shortcut ($(r msi_shortcuts))"
        ;;
    *)
        fail "installer: Start-menu shortcut" "expected: TAVREK.lnk in a Start menu's Programs" \
            "seen:     \"$(r msi_shortcuts)\""
        ;;
    esac
    if [ "$(r installed_dialog_s)" = none ] || [ -z "$(r installed_dialog_s)" ]; then
        fail "installed program: dialog appears" "expected: the window \"Генератор\"" "seen:     none"
    else
        pass "installed program: dialog appears ($(r installed_dialog_s) s after the start)"
        expect_eq "installed program: exit code after the close" 0 "$(r installed_exit)"
        local first seconds
        SYS_REC_FILE=$out/installed.raw
        SYS_SINK_SPEED=1
        first=$(first_sound)
        seconds=$(guest_setting installed_seconds)
        if [ -z "$first" ]; then
            fail "installed program: start tone" "expected: the start tone" "heard:    silence"
        else
            judge_stretch "installed program: start tone from its first sound" "$first" \
                $((first + (seconds - 2) * SYS_RATE)) "$(r installed_rec_t0)"
        fi
    fi
    expect_eq "installer: msiexec /x /qn exit code" 0 "$(r msi_remove_exit)"
    expect_eq "installer: nothing left after the removal" "" "$(r msi_left)"
}

# The sink 4 % fast: the program against loop_check.exe beside it.
judge_clock() {
    local out=$1 speed
    speed=$(r clock_speed)
    if [ -z "$speed" ] || [ "$speed" = failed ]; then
        fail "device clock" "expected: a sound server on a fast clock" "seen:     none"
        return
    fi
    local name="device clock x$speed"
    # shellcheck disable=SC2034  # read by lib.sh's sys__sink_rate_ks
    SYS_SINK_SPEED=$speed
    expect_eq "$name: exit code after the close" 0 "$(r clock_exit)"
    sys_log "$name: the recording's growth looked at 3 + 3 times (a second apart at each end);" \
        "the furthest-behind look of an end lagged $(r clock_lag_ms) ms behind that end's leading one"
    device_sink_rate "$name" "$speed" "$(r clock_rate)" || return
    local seconds loop_first win_first speed_u
    sys__to_us speed_u "$speed"
    seconds=$(guest_setting clock_seconds)
    loop_first=$(SYS_REC_FILE=$out/clock-loop.raw first_sound)
    win_first=$(SYS_REC_FILE=$out/clock.raw first_sound)
    if [ -z "$loop_first" ] || [ -z "$win_first" ]; then
        fail "$name" "expected: the tone of loop_check.exe and of tavrek.exe" \
            "heard:    loop_check ${loop_first:-silence}, tavrek ${win_first:-silence}"
        return
    fi
    device_report "$name, wine alone" "$out/clock-loop.raw" $((loop_first + SYS_RATE * speed_u / 1000000)) \
        $((loop_first + SYS_RATE * speed_u * (seconds + 1) / 1000000))
    sys_log "$name, wine alone beside it (loop_check.exe, no refill): $JUDGE_BREAKS break(s)" \
        "with no silence near them, $JUDGE_DROPOUTS dropout(s), $JUDGE_RESYNCS re-sync(s)"
    # Under the emulator the program's own work (its timer thread, its
    # position calls) competes with wine's output for the emulated
    # processors: measured here, it ran dry up to twice as often as wine
    # alone beside it (4 against 2, 14 against 19, 125 against 81 in 30 s).
    # Its dropouts are allowed up to twice wine alone's, each named; its
    # breaks no more than wine alone's.
    SYS_REC_FILE=$out/clock.raw
    judge_stretch "$name" $((win_first + SYS_RATE * speed_u / 1000000)) \
        $((win_first + SYS_RATE * speed_u * (seconds + 1) / 1000000)) "$(r clock_rec_t0)" \
        "$JUDGE_BREAKS" "as many as wine alone beside it" $((JUDGE_DROPOUTS * 2))
}

# The cases: what the host judges of one run of the guest, in order, each a
# line: the name (its function is case_NAME, given the guest's output
# folder) and ctest's timeout in seconds. A new case is its function and a
# line here: tests/suites.cmake makes a ctest test of each from `--list`,
# which judges the last run of the guest (suite.windows32/guest, a fixture:
# the machine boots once for all of them).
CASES="
manifest    120
timer_kill  120
no_device   120
dialog      300
installed   300
clock       300
"
case_manifest() {
    [ -n "$CREDITS" ] || fail "credits line" "expected: dialog_driver credits" "seen:     nothing"
    check_manifest_version_of "win32 under 32-bit wine" "$1/lister-list.txt" "$1/lister-manifest.xml" \
        "$1/lister-actctx.txt" "$1/lister-version.txt"
}
case_timer_kill() { judge_timer_kill "$1/timer_kill.txt"; }
case_no_device() { judge_no_device; }
case_dialog() { judge_dialog "$1"; }
case_installed() { judge_installed "$1"; }
case_clock() { judge_clock "$1"; }

# run_guest: the builds, the image and one run of the emulated machine; its
# output in $SYS_ARTIFACTS/guest, its key=value lines in R. Status 1 when
# there is nothing to judge.
run_guest() {
    build_preset win32 || fail "win32 build" "expected: a warning-free build" \
        "seen:     errors, see $SYS_ARTIFACTS/build-win32.log"
    cmake --build --preset win32 -j "$JOBS" --target msi >"$SYS_ARTIFACTS/build-msi.log" 2>&1 ||
        fail "win32 installer build" "expected: the .msi" "seen:     see $SYS_ARTIFACTS/build-msi.log"
    build_tone_check
    [ -x "${TONE_CHECK:-}" ] || return 1

    local image=$SYS_ARTIFACTS/image.txt t0
    t0=$(sys_now)
    if ! tests/win32/image.sh "$GUEST_CACHE" >"$image" 2>"$SYS_ARTIFACTS/image.log"; then
        fail "guest image" "expected: the emulated machine's image" "seen:     see $SYS_ARTIFACTS/image.log"
        return 1
    fi
    read_results "$image"
    sys_log "guest image: $(r guest_dir) (cached: $(r guest_cached); built in $(r guest_build_s) s;" \
        "$(($(r guest_image_bytes) / 1048576)) MiB allocated)"

    local share=$SYS_ROOT/share out
    out=$share/out
    guest_share "$share" || return 1
    t0=$(sys_now)
    sys_log "booting the emulated machine (qemu-system-x86_64, TCG, 2 processors, 3 GiB)"
    guest_boot "$(r guest_dir)" "$share" "$SYS_ARTIFACTS/console.log"
    local rc=$? guest_s
    guest_s=$(sys_seconds_since "$t0")
    mkdir -p "$SYS_ARTIFACTS/guest"
    cp -r "$out"/. "$SYS_ARTIFACTS/guest/"
    read_results "$out/boot.txt" "$out/results.txt"
    if [ $rc -ne 0 ] || [ "$(r guest_rc)" != 0 ]; then
        fail "emulated machine" "expected: the checks run and the machine off" \
            "seen:     qemu exit code $rc, guest script ${R[guest_rc]:-not run}; see $SYS_ARTIFACTS/console.log"
        return 1
    fi
    sys_log "emulated machine: $(r guest_processors) processors, $(r guest_memory_kb) kB;" \
        "$(r wine_version); init reached $(r guest_init_s) s after the kernel started"
    sys_log "times: guest run $guest_s s in all; wine's first start (wineboot of a win32 prefix)" \
        "$(r wineboot_s) s; the first wine program after it $(r first_wine_program_s) s;" \
        "the checks $(r guest_run_s) s"
}

# judge_cases DIR NAME...: the cases named, on the guest's output in DIR.
judge_cases() {
    local out=$1 name
    shift
    CREDITS=$(r credits)
    for name in "$@"; do
        "case_$name" "$out"
    done
}

# windows32.suite.sh: the guest's run and every case; --guest: the run alone
# (the fixture); NAME...: the cases named, on the last run's output; --list:
# the cases as ctest runs them (a line each: name, timeout, -, name).
main32() {
    local names=() name timeout t_start
    while read -r name timeout; do
        [ -n "$name" ] && names+=("$name")
        [ "${1:-}" = --list ] && [ -n "$name" ] && echo "$name $timeout - $name"
    done <<<"$CASES"
    [ "${1:-}" = --list ] && exit 0
    if [ $# -gt 0 ] && [ "$1" != --guest ]; then
        for name in "$@"; do
            declare -F "case_$name" >/dev/null || { echo "windows32: no case $name" >&2; exit 2; }
        done
        local tag
        tag=$(IFS=-; echo "$*")
        sys_init "windows32/$tag"
        t_start=$(sys_now)
        local guest
        guest=$(dirname "$SYS_ARTIFACTS")/guest
        if [ ! -f "$guest/results.txt" ]; then
            fail "guest's run" "expected: its output in $guest (windows32.suite.sh --guest)" "seen:     none"
            finish "$t_start"
        fi
        build_tone_check
        read_results "$guest/boot.txt" "$guest/results.txt"
        judge_cases "$guest" "$@"
        finish "$t_start"
    fi
    sys_init windows32
    t_start=$(sys_now)
    if run_guest && [ $# -eq 0 ]; then
        judge_cases "$SYS_ARTIFACTS/guest" "${names[@]}"
    fi
    finish "$t_start"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main32 "$@"
fi
