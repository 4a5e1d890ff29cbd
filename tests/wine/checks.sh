# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash
# The checks of the Windows programs under wine64 and what they stand on: the
# Windows builds and their inspection, a private wine prefix, the recordings
# of wine's output and their judges, and one function test_NAME for each
# check of tests/wine/windows.suite.sh. The suites of the 64-bit twin
# (windows.suite.sh) and of the 32-bit program (windows32.suite.sh) and the wine
# measurements of tests/perf source this file and call what they run; it runs
# nothing itself. Source it from the top of the repository.
# shellcheck source=../harness/lib.sh
source tests/harness/lib.sh
# shellcheck source=device_tests.sh
source tests/wine/device_tests.sh

SINK=tavrek_wine
SINK_DESC=TavrekWineSink
JOBS=2

# A check's result, in the sandbox's one form (sys_pass, sys_fail).
fail() { sys_fail "$@"; }
pass() { sys_pass "$1"; }

# built TEST EXE: whether TEST's program EXE was built. A test without its
# program fails rather than being left out.
built() {
    [ -f "$2" ] && return 0
    fail "$1" "expected: $2" "seen:     not built"
    return 1
}

# expect_eq NAME EXPECTED SEEN
expect_eq() {
    if [ "$2" = "$3" ]; then
        pass "$1: \"$3\""
    else
        fail "$1" "expected: \"$2\"" "seen:     \"$3\""
    fi
}

# ---------------------------------------------------------------- builds

build_preset() {
    local p=$1
    local log=$SYS_ARTIFACTS/build-$p.log
    sys_log "building preset $p"
    cmake --preset "$p" >"$SYS_ARTIFACTS/configure-$p.log" 2>&1 &&
        cmake --build --preset "$p" -j "$JOBS" >"$log" 2>&1 || return 1
    # Compiler warnings are errors already; the resource compiler's and the
    # linker's are not.
    if grep -qi 'warning' "$log"; then
        fail "$p build without warnings" "expected: no warning" "seen:     $(grep -i -m3 warning "$log")"
    fi
}

# The DLLs a program imports; only the system's own are allowed.
check_imports() {
    local name=$1 exe=$2 dll bad=()
    for dll in $(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p'); do
        case "${dll,,}" in
        kernel32.dll | user32.dll | gdi32.dll | winmm.dll | msvcrt.dll | advapi32.dll | ole32.dll | oleacc.dll | oleaut32.dll) ;;
        *) bad+=("$dll") ;;
        esac
    done
    if [ ${#bad[@]} -eq 0 ]; then
        pass "$name imports only system DLLs"
    else
        fail "$name imports only system DLLs" "expected: KERNEL32, USER32, GDI32, WINMM, msvcrt, OLE32, OLEACC, OLEAUT32" \
            "seen:     ${bad[*]}"
    fi
}

subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem\s*[0-9a-f]*\s*//p'; }

check_builds() {
    local p exe
    for p in win32 win64; do
        local dir=build/$p
        for exe in ui/tavrek.exe tests/wine/audio_check.exe tests/wine/dialog_driver.exe \
            tests/wine/resource_list.exe tests/wine/timer_kill.exe tests/wine/msaa_reader.exe \
            tests/wine/loop_check.exe; do
            if [ ! -f "$dir/$exe" ]; then
                fail "$p builds $exe" "expected: $dir/$exe" "seen:     no such file"
                continue
            fi
            check_imports "$p $(basename "$exe")" "$dir/$exe"
        done
        if [ -f "$dir/ui/tavrek.exe" ]; then
            expect_eq "$p tavrek.exe subsystem" "(Windows GUI)" "$(subsystem "$dir/ui/tavrek.exe")"
        fi
    done
    if [ -f build/win32/ui/tavrek.exe ]; then
        expect_eq "win32 tavrek.exe machine" "pei-i386" \
            "$(x86_64-w64-mingw32-objdump -f build/win32/ui/tavrek.exe |
                sed -n 's/.*file format //p')"
    fi
    # The i686 compiles use SSE2 for double arithmetic: every compile
    # command carries the flags, and the engine's code multiplies with SSE2.
    local compiles without
    compiles=$(grep '"command": "[^ ]*-w64-mingw32-g[c+][c+] ' build/win32/compile_commands.json)
    without=$(grep -vc -- '-msse2 -mfpmath=sse' <<<"$compiles")
    expect_eq "win32 C/C++ compiles without -msse2 -mfpmath=sse" 0 "$without"
    local engine_asm=$SYS_ARTIFACTS/win32-engine.asm
    i686-w64-mingw32-objdump -d build/win32/engine/libengine.a >"$engine_asm"
    local sse x87
    sse=$(grep -cE '\s(mulsd|divsd|addsd|subsd|cvttsd2si)\s' "$engine_asm")
    x87=$(grep -cE '\s(fmul|fmulp|fadd|faddp|fdiv|fdivp|fsub|fsubp|fistp|fisttp)[lsq]?\s' \
        "$engine_asm")
    if [ "$sse" -gt 0 ] && [ "$x87" -eq 0 ]; then
        pass "win32 engine uses SSE2 double arithmetic ($sse SSE2, 0 x87 arithmetic instructions)"
    else
        fail "win32 engine uses SSE2 double arithmetic" "expected: SSE2 instructions, no x87 arithmetic" \
            "seen:     $sse SSE2, $x87 x87 (see $engine_asm)"
    fi
}

# The native recording analyser, in a build of its own without Qt or SDL;
# sets TONE_CHECK.
build_tone_check() {
    TONE_CHECK=build/windows-tools/tests/harness/judge/tone_check
    {
        cmake -S . -B build/windows-tools -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DTAVREK_QT=OFF -DTAVREK_SDL=OFF -DTAVREK_TESTS=OFF -DTAVREK_BENCHMARKS=OFF -DTAVREK_WERROR=ON &&
            cmake --build build/windows-tools -j "$JOBS" --target tone_check
    } >"$SYS_ARTIFACTS/build-tone_check.log" 2>&1 ||
        fail "tone_check build" "expected: $TONE_CHECK" "seen:     see build-tone_check.log"
}

# ---------------------------------------------------------------- wine

# Wine hands the sound to PulseAudio about 25 ms ahead of the sink, so a busy
# machine (parallel builds) makes it drop samples: sys_wine runs it at a
# raised priority with a longer stream buffer.
wine_run() { sys_wine "$@"; }

# The name wine's PulseAudio driver gives the default output device, which the
# program shows in its status line: "PulseAudio" in wine 8 (Debian 12),
# "PulseAudio Output" in wine 10 (Debian 13).
wine_device_name() {
    if [ "$(wine_major)" -ge 10 ]; then
        echo "PulseAudio Output"
    else
        echo PulseAudio
    fi
}

# wine_major: the major version of the wine that runs the programs (8, 10),
# 0 when it does not say.
wine_major() {
    local major
    major=$("$SYS_WINE" --version 2>/dev/null | sed -n 's/^wine-\([0-9]*\).*/\1/p')
    echo "${major:-0}"
}
drive() { wine_run "$DRIVER" "$@" 2>>"$SYS_ROOT/driver.log"; }

# close_and_expect_exit PID WHEN: closes the dialog and expects the
# program to end within 10 s with exit code 0.
close_and_expect_exit() {
    local pid=$1 when=$2
    drive close >/dev/null
    if sys_wait_exit "$pid" 10; then
        expect_eq "exit code after close $when" 0 "$SYS_EXIT_CODE"
    else
        fail "program ends after close $when" "expected: exit within 10 s" "seen:     still running"
        sys_stop "$pid"
    fi
}

start_wine() {
    sys_start_wine
    local i t0
    for i in first second; do
        t0=$(sys_now)
        wine_run "$DRIVER" has-dialog >/dev/null 2>&1
        sys_log "$i wine program run on the persistent server: $(sys_seconds_since "$t0") s"
    done
}

check_resources() {
    local exe=build/win32/ui/tavrek.exe list=$SYS_ARTIFACTS/win32-resources.txt
    built "win32 resources readable" "$exe" || return
    wine_run "$LISTER" "$exe" >"$list" 2>>"$SYS_ROOT/driver.log" || {
        fail "win32 resources readable" "expected: the resource list" "seen:     none"
        return
    }
    # Type 14 is the icon group: the first one in the file is the program's icon.
    expect_eq "win32 first icon group" "107" "$(awk '$1 == 14 { print $2; exit }' "$list")"
    local want
    for want in "14 108" "5 103" "2 130" "6 7"; do
        if grep -q "^$want " "$list"; then
            pass "win32 has resource $want"
        else
            fail "win32 has resource $want" "expected: type and id $want" \
                "seen:     $(tr '\n' ';' <"$list")"
        fi
    done
}

# ---------------------------------------------------------------- recordings

# run_tone_check REPORT ARGS...: tone_check on the recording; sets TONE_<key>
# from its report.
run_tone_check() {
    local report=$1
    shift
    "$TONE_CHECK" --file "$SYS_REC_FILE" "$@" >"$report" 2>&1
    local rc=$? key value
    while IFS='=' read -r key value; do
        case "$key" in
        change_at | silence_from | breaks) printf -v "TONE_$key" '%s' "$value" ;;
        esac
    done <"$report"
    return $rc
}

# check_tone NAME FROM TO OLD [--change NEW WFROM WUNTIL] [--then-silence]
# The recording in [FROM, TO) holds the table OLD ("1000,50,sine") sample for
# sample, continuing its phase; with --change it switches to NEW, heard first
# within [WFROM, WUNTIL], continuing the refill's slot cursor; with
# --then-silence the tone ends and only zeros follow. Under load wine misses
# the sink's deadline now and then (it hands PulseAudio only about 25 ms
# ahead): the sink plays zeros or samples are lost. tone_check follows such
# breaks, one per two seconds and one more. Returns 0 when all holds, 1 on a
# mismatch (reported), 3 when a break hides the change (nothing reported).
check_tone() {
    local name=$1 from=$2 to=$3 old=$4
    shift 4
    local args=(--from-sample "$from" --to-sample "$to" --expect "$old")
    while [ $# -gt 0 ]; do
        case $1 in
        --change)
            args+=(--change-to "$2" --change-within "$3,$4")
            shift 4
            ;;
        --then-silence)
            args+=(--then-silence)
            shift
            ;;
        esac
    done
    local allowed=$(((to - from) / SYS_RATE / 2 + 1))
    local report="$SYS_ARTIFACTS/tone-${name// /_}.txt"
    unset TONE_change_at TONE_silence_from TONE_breaks
    run_tone_check "$report" "${args[@]}" --allow-breaks "$allowed"
    local rc=$?
    case $rc in
    0)
        local kinds
        kinds=$(sed -n 's/^break=[0-9]*,\([a-z]*\),.*$/\1/p' "$report" | grep -v '^stale$' |
            sort | uniq -c | awk '{ printf "%s%d %s", (NR > 1 ? ", " : ""), $1, $2 }')
        pass "$name (breaks of the wine output: ${kinds:-none})"
        ;;
    3) sys_log "$name: a break of the wine output hides the change; no verdict ($report)" ;;
    *)
        fail "$name" "expected: ${args[*]} --allow-breaks $allowed" \
            "heard:    $(grep -A3 '^FAIL' "$report" | tr '\n' ' ')" "report:   $report"
        rc=1
        ;;
    esac
    return $rc
}

# The recorder (at the raised priority of wine: when it runs late the sound
# server drops what it recorded).
start_recorder() {
    if ! sys_start_parec "$SINK" "$1"; then
        fail "recorder" "expected: parec recording $SINK" "seen:     none"
        return 1
    fi
}

# The recording position of the first sound, or nothing when the recording
# is silent.
first_sound() {
    local out
    out=$("$TONE_CHECK" --file "$SYS_REC_FILE" --from-sample 0 --first-sound 2>/dev/null) ||
        return 1
    echo "${out#first_sound=}"
}

has_sound() { [ -n "$(first_sound)" ]; }

ms_between() { echo $(((${2:-0} - ${1:-0}) * 1000 / SYS_RATE)); }

# ---------------------------------------------------------------- tests

# audio_check.exe plays the start table for 3 s straight through winmm.
test_audio() {
    local exe=build/win64/tests/wine/audio_check.exe out=$SYS_ARTIFACTS/audio_check.txt
    built "audio" "$exe" || return
    start_recorder "$SYS_ARTIFACTS/audio_check.raw" || return
    local t0
    t0=$(sys_now)
    wine_run "$exe" 2>"$SYS_ARTIFACTS/audio_check.err" | tr -d '\r' >"$out"
    local rc=${PIPESTATUS[0]}
    sys_log "audio_check.exe ran $(sys_seconds_since "$t0") s"
    sleep 0.5
    sys_stop "$SYS_PAREC_PID"
    expect_eq "audio_check exit code" 0 "$rc"
    local step
    for step in OpenAudioOutput PrefillLoopBuffer StartPlayback CloseAudioOutput; do
        expect_eq "audio_check $step" "$step: ok" "$(grep "^$step:" "$out")"
    done
    expect_eq "audio_check period" "BuildPeriodTable: period 44" "$(grep '^BuildPeriodTable:' "$out")"
    DEVICE_NAME=$(sed -n 's/^device: //p' "$out")
    if [ "$DEVICE_NAME" = "$WINE_DEVICE_NAME" ] || [ "$DEVICE_NAME" = "$SINK_DESC" ]; then
        pass "audio_check device name \"$DEVICE_NAME\""
    else
        fail "audio_check device name" "expected: \"$WINE_DEVICE_NAME\" or \"$SINK_DESC\"" \
            "seen:     \"$DEVICE_NAME\""
    fi
    local first
    first=$(first_sound)
    if [ -z "$first" ]; then
        fail "audio tone" "expected: the start tone" "heard:    silence"
        return
    fi
    # The first second under wine may have gaps; from the second on the
    # recording must be the start table, then silence after the close.
    if check_tone "audio start tone" $((first + SYS_RATE)) "$(sys_rec_samples)" 1000,50,sine \
        --then-silence; then
        # shellcheck disable=SC2154  # set by run_tone_check (printf -v)
        sys_log "audio_check: tone heard for $(ms_between "$first" "$TONE_silence_from") ms"
    fi
}

# change_step NAME OLD NEW DRIVER-ARGS...: waits until the last change is far
# enough back, clicks through the driver, and checks that the recording
# switches from frequency OLD to NEW (50 %, sine), continuing the phase,
# 0.2 to 0.7 s after the click; the bounds checked, 0.1 to 0.9 s, leave room
# for the timer's resolution and the recording clock's estimate. Returns
# check_tone's result.
change_step() {
    local name=$1 old=$2 new=$3
    shift 3
    sys_wait_rec_until $((LAST_CHANGE + SYS_RATE * 5 / 2)) 10
    local posted c
    posted=$(drive "$@")
    if [ -z "$posted" ]; then
        fail "$name" "expected: the click posted" "seen:     $(tail -n1 "$SYS_ROOT/driver.log")"
        return 1
    fi
    c=$(sys_rec_position "$posted")
    LAST_CHANGE=$c
    sys_wait_rec_until $((c + SYS_RATE * 8 / 5)) 10
    check_tone "$name" $((c - SYS_RATE)) $((c + SYS_RATE * 8 / 5)) "$old,50,sine" \
        --change "$new,50,sine" $((c + SYS_RATE / 10)) $((c + SYS_RATE * 9 / 10))
    local rc=$?
    if [ $rc -eq 0 ] && [ -n "${TONE_change_at:-}" ]; then
        sys_log "$name: heard $(ms_between "$c" "$TONE_change_at") ms after the click"
    fi
    return $rc
}

# The program, operated through its dialog.
test_dialog() {
    local exe=build/win64/ui/tavrek.exe
    built "dialog" "$exe" || return
    start_recorder "$SYS_ARTIFACTS/tavrek.raw" || return
    local t_start
    t_start=$(sys_now)
    wine_run "$exe" >"$SYS_ARTIFACTS/tavrek.out" 2>"$SYS_ARTIFACTS/tavrek.err" &
    local pid=$!
    sys_track $pid
    if ! drive wait-dialog 20; then
        fail "dialog appears" "expected: the window \"Генератор\" within 20 s" "seen:     none"
        return
    fi
    sys_log "dialog visible $(sys_seconds_since "$t_start") s after the start"
    pass "dialog appears"

    expect_eq "frequency field at start" "1000 Гц" "$(drive read IDC_FREQUENCY)"
    expect_eq "amplitude field at start" "50 %" "$(drive read IDC_AMPLITUDE)"
    expect_eq "status line at start" "$CREDITS" "$(drive status)"
    screenshot

    local first
    sys_wait_for 10 has_sound
    first=$(first_sound)
    if [ -z "$first" ]; then
        fail "start tone" "expected: the start tone" "heard:    silence"
        drive close >/dev/null
        return
    fi
    # The start tone from its second second on; the first may have gaps.
    LAST_CHANGE=$first
    sys_wait_rec_until $((first + SYS_RATE * 5 / 2)) 10
    check_tone "start tone" $((first + SYS_RATE)) $((first + SYS_RATE * 5 / 2)) 1000,50,sine

    # "+100" switches to 1100 Hz. When a dropout hides the switch, the step
    # is repeated the other way ("-100") and so on.
    local freq=1000 next step label rc
    for _ in 1 2 3 4; do
        if [ $freq -eq 1000 ]; then
            next=1100 step=IDC_FREQUENCY_PLUS_100 label="+100"
        else
            next=1000 step=IDC_FREQUENCY_MINUS_100 label="-100"
        fi
        change_step "$label switches $freq Hz to $next Hz" $freq $next click $step
        rc=$?
        expect_eq "frequency field after $label" "$next Гц" "$(drive read IDC_FREQUENCY)"
        expect_eq "amplitude field after $label" "50 %" "$(drive read IDC_AMPLITUDE)"
        freq=$next
        [ $rc -eq 3 ] || break
    done
    [ $rc -eq 3 ] && fail "frequency step heard" "expected: a switch without dropouts" \
        "heard:    dropouts in every one of 4 attempts"

    # A typed 30000 changes nothing until "Sin", which clamps it to 22050
    # (a sine of two samples per period: silence); then back to 1000 Hz.
    local posted
    for _ in 1 2 3; do
        drive settext IDC_FREQUENCY 30000
        expect_eq "frequency field typed" "30000" "$(drive read IDC_FREQUENCY)"
        change_step "typed 30000 and Sin switch $freq Hz to 22050 Hz" $freq 22050 click IDC_SHAPE_SINE
        rc=$?
        expect_eq "frequency field after Sin" "22050 Гц" "$(drive read IDC_FREQUENCY)"
        drive settext IDC_FREQUENCY 1000
        sys_wait_rec_until $((LAST_CHANGE + SYS_RATE * 2)) 10
        posted=$(drive click IDC_SHAPE_SINE)
        LAST_CHANGE=$(sys_rec_position "$posted")
        expect_eq "frequency field after 1000 and Sin" "1000 Гц" "$(drive read IDC_FREQUENCY)"
        freq=1000
        [ $rc -eq 3 ] || break
    done
    [ $rc -eq 3 ] && fail "clamp to 22050 Hz heard" "expected: a switch without dropouts" \
        "heard:    dropouts in every one of 3 attempts"

    # The device name replaces the credits line 35 s after the timer starts.
    # One driver waits for it (a new wine process every half second would
    # compete with wine's sound output in the stretch the long check judges).
    local status="" t_status="" seen left
    sys__to_us left "$t_start"
    left=$(((left + 45000000 - ${EPOCHREALTIME/./}) / 1000000))
    seen=$(drive wait-status-change $((left > 0 ? left : 0))) || true
    status=$(sed -n 1p <<<"$seen")
    t_status=$(sed -n 2p <<<"$seen")
    [ -n "$seen" ] || status=$(drive status)
    expect_eq "status line after 35 s" "$DEVICE_NAME" "$status"
    if [ -n "$t_status" ]; then
        local after after_us
        after=$(sys_seconds_between "$t_start" "$t_status")
        sys__to_us after_us "$after"
        sys_log "status changed $after s after the start"
        # The timer starts after the launch, so the 70th tick cannot come
        # before 35 s from it.
        if [ "$after_us" -lt 34900000 ]; then
            fail "status line changes after 35 s" "expected: at 35 s or later" \
                "seen:     after $after s"
        fi
    fi

    local t_close p_close
    t_close=$(drive close)
    [ -n "$t_close" ] || t_close=$(sys_now)
    if sys_wait_exit "$pid" 10; then
        expect_eq "exit code after close" 0 "$SYS_EXIT_CODE"
        sys_log "program ended $(sys_seconds_between "$t_close" "$SYS_EXIT_TIME") s after the close"
    else
        fail "program ends after close" "expected: exit within 10 s" "seen:     still running"
    fi
    sleep 0.5
    sys_stop "$SYS_PAREC_PID"
    p_close=$(sys_rec_position "$t_close")
    # 1000 Hz from 1.5 s after the last change to the close, then silence.
    local long_from=$((LAST_CHANGE + SYS_RATE * 3 / 2)) long_to
    long_to=$(sys_rec_samples)
    count_dry_runs "$long_from" "$long_to"
    if check_tone "tone until the close, then silence" "$long_from" "$long_to" 1000,50,sine \
        --then-silence; then
        local stop_ms
        stop_ms=$(ms_between "$p_close" "$TONE_silence_from")
        sys_log "tone stopped $stop_ms ms after the close was sent"
        if [ "$stop_ms" -gt 1000 ]; then
            fail "tone stops at the close" "expected: silence within 1 s of the close" \
                "heard:    tone for $stop_ms ms"
        fi
    fi
}

# count_dry_runs FROM TO: how often wine's output ran dry (runs of silence
# inside the tone) and what other breaks it had, over the whole stretch, for
# the log of every run: the check itself stops at its allowance.
count_dry_runs() {
    local out dry other
    out=$("$TONE_CHECK" --file "$SYS_REC_FILE" --from-sample "$1" --to-sample "$2" \
        --expect 1000,50,sine --then-silence --allow-breaks 1000000 2>&1)
    dry=$(grep -c '^break=[0-9]*,silence,' <<<"$out")
    other=$(grep '^break=' <<<"$out" | grep -vc ',silence,')
    sys_log "long check: $dry dry runs of wine's output (runs of silence), $other other breaks," \
        "in $(sys_seconds_of $(((($2 - $1) * 2000000 + SYS_RATE) / (2 * SYS_RATE)))) s"
}

# The caption's close button (WM_CLOSE) ends the program like Escape.
test_close_button() {
    local exe=build/win64/ui/tavrek.exe
    built "close button" "$exe" || return
    wine_run "$exe" >"$SYS_ARTIFACTS/close.out" 2>"$SYS_ARTIFACTS/close.err" &
    local pid=$!
    sys_track $pid
    if ! drive wait-dialog 20; then
        fail "dialog appears" "expected: the window \"Генератор\" within 20 s" "seen:     none"
        return
    fi
    drive close-wm >/dev/null
    if sys_wait_exit "$pid" 10; then
        expect_eq "exit code after WM_CLOSE" 0 "$SYS_EXIT_CODE"
    else
        fail "program ends after WM_CLOSE" "expected: exit within 10 s" "seen:     still running"
    fi
}

# The texts that the user sees, under code pages other than Cyrillic: the
# dialog is created with the wide operation and writes its fields as UTF-16,
# so wine's ANSI code page (taken from LC_ALL) must not matter. The driver
# finds the dialog by its frequency field, not by its caption, so that a
# garbled caption is shown rather than missed. In the same run another
# process posts the status message (WM_APP + 1) with pointers of its choosing.
test_locales() {
    local exe=build/win64/ui/tavrek.exe locale
    built "locales" "$exe" || return
    for locale in ru_RU.UTF-8 en_US.UTF-8 el_GR.UTF-8; do
        env LC_ALL="$locale" PULSE_LATENCY_MSEC=60 ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} \
            "$SYS_WINE" "$exe" \
            >"$SYS_ARTIFACTS/locale-$locale.out" 2>"$SYS_ARTIFACTS/locale-$locale.err" &
        local pid=$!
        sys_track $pid
        local caption=""
        for _ in $(seq 1 100); do
            caption=$(drive caption 2>/dev/null) && [ -n "$caption" ] && break
            sleep 0.2
        done
        expect_eq "caption under $locale" "Генератор" "$caption"
        # The reads below find the dialog by its field when the caption is
        # wrong.
        drive wait-dialog 5 || fail "dialog found by its caption under $locale" \
            "expected: \"Генератор\"" "seen:     \"$caption\""
        expect_eq "frequency field under $locale" "1000 Гц" "$(drive read IDC_FREQUENCY)"
        expect_eq "square button under $locale" "Прямоугол." "$(drive read IDC_SHAPE_SQUARE)"

        local before after base
        before=$(drive status)
        base=$(drive post-foreign-status)
        # Posted messages are handled within milliseconds by the idle dialog;
        # a second lets a fault show even on a loaded machine.
        sleep 1
        if kill -0 "$pid" 2>/dev/null && [ -n "$(drive caption)" ]; then
            pass "program up after foreign status messages under $locale (image base $base)"
        else
            fail "program up after foreign status messages under $locale" \
                "expected: the dialog still there" "seen:     gone"
            continue
        fi
        after=$(drive status)
        expect_eq "status line after foreign status messages under $locale" "$before" "$after"
        expect_eq "status line is the credits under $locale" "$CREDITS" "$after"

        close_and_expect_exit "$pid" "under $locale"
    done
}

# A timer whose procedure sleeps 300 ms is killed during a call: with
# TIME_KILL_SYNCHRONOUS, as the program makes its refill timer, the kill
# returns only after the call. Without it the line is only logged.
test_timer_kill() {
    local exe=build/win64/tests/wine/timer_kill.exe out=$SYS_ARTIFACTS/timer_kill.txt
    built "timer kill" "$exe" || return
    wine_run "$exe" 2>"$SYS_ARTIFACTS/timer_kill.err" | tr -d '\r' >"$out"
    local rc=${PIPESTATUS[0]}
    sys_log "timer_kill: $(grep '^TIME_PERIODIC:' "$out")"
    local line
    line=$(grep '^TIME_PERIODIC | TIME_KILL_SYNCHRONOUS:' "$out")
    case "$line" in
    *"caught in call yes, finished when timeKillEvent returned yes,"*"calls after 0")
        pass "timer kill waits for the running call ($line)"
        ;;
    *)
        fail "timer kill waits for the running call" \
            "expected: caught in call yes, finished when timeKillEvent returned yes, calls after 0" \
            "seen:     ${line:-nothing} (exit code $rc)"
        ;;
    esac
}

# No sound server: wine finds no waveform device, the program shows its
# warning and ends.
test_no_device() {
    local exe=build/win64/ui/tavrek.exe
    built "no device" "$exe" || return
    local t0
    t0=$(sys_now)
    PULSE_SERVER=unix:$SYS_ROOT/nowhere wine_run "$exe" >"$SYS_ARTIFACTS/nodev.out" \
        2>"$SYS_ARTIFACTS/nodev.err" &
    local pid=$!
    sys_track $pid
    local text
    text=$(drive read-box 20)
    expect_eq "warning without a device" "Can not find waveform output device." "$text"
    if [ -z "$text" ]; then
        return
    fi
    sys_log "warning shown $(sys_seconds_since "$t0") s after the start"
    expect_eq "warning caption (wine's default)" "Ошибка" "$(drive box-caption)"
    expect_eq "dialog while the warning is shown" "no" "$(drive has-dialog)"
    sys_screenshot "$SYS_ARTIFACTS/nodev.png"
    drive wait-box 5 >/dev/null
    if sys_wait_exit "$pid" 10; then
        expect_eq "exit code after the warning" 0 "$SYS_EXIT_CODE"
    else
        fail "program ends after the warning" "expected: exit within 10 s" "seen:     still running"
    fi
}

# The dialog, cut out of the screen, as an artefact (`make screenshots` puts
# it into docs/).
screenshot() {
    local root=$SYS_ARTIFACTS/screen.png shot=$SYS_ARTIFACTS/dialog.png rect
    sleep 0.3
    sys_screenshot "$root"
    rect=$(drive rect)
    if [ -n "$rect" ] && convert "$root" -crop "$rect" +repage -strip \
        -define png:exclude-chunks=date,time "$shot" 2>>"$SYS_ROOT/import.log"; then
        sys_log "screenshot $shot ($rect)"
    else
        fail "screenshot" "expected: the dialog's picture" "seen:     none (rect \"$rect\")"
    fi
}

# ---------------------------------------------------------------- manifest, version, DPI

# version_field FILE KEY: what follows KEY on its line of resource_list's
# --version output.
version_field() {
    awk -v key="$2" 'index($0, key) == 1 { v = substr($0, length(key) + 1); sub(/^ /, "", v); print v }' "$1"
}
# xml_text FILE XPATH: the text of the first node that XPATH selects.
xml_text() { xmllint --xpath "string($2)" "$1" 2>/dev/null; }
# An element by name and namespace, for the XPaths below.
el() { echo "*[local-name()='$1' and namespace-uri()='$2']"; }

# The application manifest (type 24) and the version resource (type 16) of
# both builds, read back from the program files (the 32-bit one loaded as
# data by the 64-bit lister) into files, then checked by
# check_manifest_version_of.
check_manifest_version() {
    local p exe
    for p in win32 win64; do
        exe=build/$p/ui/tavrek.exe
        built "$p manifest" "$exe" || continue
        wine_run "$LISTER" "$exe" 2>>"$SYS_ROOT/driver.log" | tr -d '\r' >"$SYS_ARTIFACTS/$p-resources-all.txt"
        wine_run "$LISTER" --manifest "$exe" >"$SYS_ARTIFACTS/$p-manifest.xml" 2>>"$SYS_ROOT/driver.log"
        wine_run "$LISTER" --actctx "$exe" 2>>"$SYS_ROOT/driver.log" | tr -d '\r' >"$SYS_ARTIFACTS/$p-actctx.txt"
        wine_run "$LISTER" --version "$exe" 2>>"$SYS_ROOT/driver.log" | tr -d '\r' >"$SYS_ARTIFACTS/$p-version.txt"
        check_manifest_version_of "$p" "$SYS_ARTIFACTS/$p-resources-all.txt" "$SYS_ARTIFACTS/$p-manifest.xml" \
            "$SYS_ARTIFACTS/$p-actctx.txt" "$SYS_ARTIFACTS/$p-version.txt"
    done
}

# check_manifest_version_of NAME LIST XML ACTCTX INFO: what resource_list.exe
# read from one program file (the resource list, --manifest, --actctx and
# --version): the manifest parsed as XML, each element looked up in its own
# namespace, and read by wine's activation context code; the version decoded
# field by field, its numbers from project(VERSION) in CMakeLists.txt.
check_manifest_version_of() {
    local p=$1 list=$2 xml=$3 actctx=$4 info=$5 version
    version=$(sed -n 's/^project(tavrek VERSION \([0-9][0-9.]*\) .*/\1/p' CMakeLists.txt)
    local asm1=urn:schemas-microsoft-com:asm.v1 asm3=urn:schemas-microsoft-com:asm.v3
    local ws2005=http://schemas.microsoft.com/SMI/2005/WindowsSettings
    local ws2016=http://schemas.microsoft.com/SMI/2016/WindowsSettings
    local compat=urn:schemas-microsoft-com:compatibility.v1
    local settings
    settings="/$(el assembly $asm1)/$(el application $asm3)/$(el windowsSettings $asm3)"
    local controls
    controls="/$(el assembly $asm1)/$(el dependency $asm1)/$(el dependentAssembly $asm1)"
    controls+="/$(el assemblyIdentity $asm1)"
    controls+="[@type='win32' and @name='Microsoft.Windows.Common-Controls']"
    # Both in English (United States), as the dialog and the strings.
    expect_eq "$p manifest resource (type id language)" "24 1 0409" "$(grep '^24 ' "$list")"
    expect_eq "$p version resource (type id language)" "16 1 0409" "$(grep '^16 ' "$list")"

    if [ ! -s "$xml" ] || ! xmllint --noout "$xml" 2>>"$SYS_ROOT/driver.log"; then
        fail "$p manifest" "expected: a well-formed XML manifest" "seen:     see $xml"
    else
        expect_eq "$p manifest dpiAwareness (2016)" "PerMonitorV2, System" \
            "$(xml_text "$xml" "$settings/$(el dpiAwareness $ws2016)")"
        expect_eq "$p manifest dpiAware (2005)" "true" \
            "$(xml_text "$xml" "$settings/$(el dpiAware $ws2005)")"
        expect_eq "$p manifest common controls" "6.0.0.0 * 6595b64144ccf1df" \
            "$(xml_text "$xml" "$controls/@version") $(xml_text "$xml" "$controls/@processorArchitecture") $(xml_text "$xml" "$controls/@publicKeyToken")"
        # Vista, 7, 8, 8.1, 10/11.
        local os=() i n
        n=$(xml_text "$xml" "count(/$(el assembly $asm1)/$(el compatibility $compat)/$(el application $compat)/$(el supportedOS $compat))")
        for ((i = 1; i <= n; i++)); do
            os+=("$(xml_text "$xml" "(//$(el supportedOS $compat))[$i]/@Id")")
        done
        expect_eq "$p manifest supportedOS" \
            "{1f676c76-80e1-4239-95bb-83d0f6d0da78} {35138b9a-5d96-4fbd-8e2d-a2440225f93a} {4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38} {8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a} {e2011457-1546-43c5-a5fe-008deee3d3f0}" \
            "$(printf '%s\n' "${os[@]}" | sort | tr '\n' ' ' | sed 's/ $//')"
    fi
    # Wine's own side-by-side loader takes the manifest as process creation
    # does: it must find common controls 6 (which then take the Button class
    # over) and read the DPI settings.
    expect_eq "$p activation context from the manifest" \
        "dpiAware true;dpiAwareness PerMonitorV2, System;Button class redirected yes;" \
        "$(tr '\n' ';' <"$actctx")"

    if [ ! -s "$info" ]; then
        fail "$p version resource" "expected: a well-formed VS_VERSIONINFO" "seen:     see $info"
        return
    fi
    local rows=(
        "file-version" "$version.0" "product-version" "$version.0" "file-type" 1
        "string 040904B0 ProductName=" TAVREK
        "string 040904B0 FileDescription=" "TAVREK tone generator"
        "string 040904B0 FileVersion=" "$version" "string 040904B0 ProductVersion=" "$version"
        "var Translation" "0409 04b0")
    for ((i = 0; i < ${#rows[@]}; i += 2)); do
        expect_eq "$p version ${rows[i]}" "${rows[i + 1]}" "$(version_field "$info" "${rows[i]}")"
    done
    expect_eq "$p version has no CompanyName" "" "$(grep CompanyName "$info")"
}

# restart_wine: a new persistent server, so that every wine process (the
# desktop included) starts afresh from the registry as it is now.
restart_wine() {
    "$SYS_WINESERVER" -k 2>/dev/null
    "$SYS_WINESERVER" -w
    local p
    for p in "${SYS_PIDS[@]}"; do # the old server, ended by -k
        if sys__gone "$p"; then
            wait "$p" 2>/dev/null
            sys_untrack "$p"
        fi
    done
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} "$SYS_WINESERVER" -f -p >>"$SYS_ROOT/wineserver.log" 2>&1 &
    sys_track $!
}

# The dialog at 96 and at 144 DPI (the prefix's HKCU\Control Panel\Desktop
# LogPixels; wine 8 takes it before the machine-wide value under HKLM\System\
# CurrentControlSet\Hardware Profiles\Current\Software\Fonts): dialog_driver's layout check gives
# the DPI the dialog's window runs at (so the setting has taken effect),
# checks the client area against the template in the font's dialog units and
# every control inside it, and at 144 DPI the growth over the 96-DPI size.
# Wine does not stretch programs that are not DPI aware, so here the dialog
# would grow without the manifest as well: what the manifest itself does is
# checked above, through wine's activation context. The picture keeps its
# bitmap's 87 x 57 pixels, unstretched, inside the area of its template.
# Screenshots of both go to the artefacts.
test_dpi() {
    local exe=build/win64/ui/tavrek.exe
    built "dpi" "$exe" || return
    # The 144-DPI dialog (about 410 x 490 pixels) does not fit the 640 x 400
    # desktop of the other tests.
    wine_run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1000x740 /f \
        >/dev/null 2>&1
    local dpi base="" layout pid rc shot
    for dpi in 96 144; do
        wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
            >/dev/null 2>&1
        restart_wine
        wine_run "$exe" >"$SYS_ARTIFACTS/dpi-$dpi.out" 2>"$SYS_ARTIFACTS/dpi-$dpi.err" &
        pid=$!
        sys_track $pid
        if ! drive wait-dialog 30; then
            fail "dialog at $dpi DPI appears" "expected: the window \"Генератор\" within 30 s" \
                "seen:     none"
            sys_stop "$pid"
            continue
        fi
        layout=$SYS_ARTIFACTS/layout-${dpi}dpi.txt
        # shellcheck disable=SC2086  # base: five numbers or nothing
        wine_run "$DRIVER" layout $base 2>"$layout.err" | tr -d '\r' >"$layout"
        rc=${PIPESTATUS[0]}
        expect_eq "dialog window's DPI with LogPixels $dpi" "dpi $dpi" "$(grep '^dpi ' "$layout")"
        if [ "$rc" -eq 0 ]; then
            pass "layout at $dpi DPI: client $(sed -n 's/^client //p' "$layout"), base units $(sed -n 's/^base-units //p' "$layout"), $(grep -c '^control ' "$layout") controls inside${base:+, $(sed -n 's/^growth //p' "$layout")}"
        else
            fail "layout at $dpi DPI" "expected: client area as the template, controls inside, grown with the DPI" \
                "seen:     $(tr '\n' ';' <"$layout.err")" "layout:   $layout"
        fi
        expect_eq "controls at $dpi DPI" 23 "$(grep -c '^control ' "$layout")"
        # The picture (id 2): its bitmap's own size, inside the template's
        # rectangle 112, 107, 58 x 35 in dialog units.
        expect_eq "picture at $dpi DPI" "87x57 inside its area" "$(awk '
            function muldiv(a, b, c) { return int((a * b + int(c / 2)) / c) }
            $1 == "base-units" { bx = $2; by = $3 }
            $1 == "control" && $2 == 2 {
                l = muldiv(112, bx, 4); t = muldiv(107, by, 8)
                r = l + muldiv(58, bx, 4); b = t + muldiv(35, by, 8)
                inside = $3 >= l && $4 >= t && $5 <= r && $6 <= b ? "inside its area" : sprintf("outside (%d,%d)-(%d,%d)", l, t, r, b)
                printf "%dx%d %s", $5 - $3, $6 - $4, inside
            }' "$layout")"
        shot=$SYS_ARTIFACTS/dialog-${dpi}dpi.png
        sleep 0.3
        sys_screenshot "$SYS_ROOT/screen-$dpi.png"
        if convert "$SYS_ROOT/screen-$dpi.png" -crop "$(sed -n 's/^window //p' "$layout")" +repage \
            -strip -define png:exclude-chunks=date,time "$shot" 2>>"$SYS_ROOT/import.log"; then
            sys_log "screenshot $shot"
        else
            fail "screenshot at $dpi DPI" "expected: the dialog's picture" "seen:     none"
        fi
        close_and_expect_exit "$pid" "at $dpi DPI"
        if [ "$dpi" -eq 96 ]; then
            base="96 $(sed -n 's/^client //p' "$layout") $(sed -n 's/^base-units //p' "$layout")"
        fi
    done
    # Back to the setting of the other tests.
    wine_run reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f \
        >/dev/null 2>&1
    wine_run reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 640x400 /f \
        >/dev/null 2>&1
    restart_wine
}

# Screen readers (MSAA): msaa_reader.exe reads each control's name and
# description from the running program, which tests/system/accessible_names.tsv
# gives. The program annotates them through oleacc at start-up; wine 8's
# oleacc answers every annotation with E_NOTIMPL, and the reader's own probe
# says whether this wine applies it. If it does, every row is checked. If not,
# what needs no annotation is: each button's name is its own text and the
# status line's its text, no control has a description (as before), and the
# program goes on working; the fields' names, all descriptions and the
# picture's empty name are only logged, with what wine shows instead (only
# real Windows shows them).
test_accessibility() {
    local exe=build/win64/ui/tavrek.exe reader=build/win64/tests/wine/msaa_reader.exe
    local table=tests/system/accessible_names.tsv out=$SYS_ARTIFACTS/msaa.txt
    built "accessibility" "$exe" || return
    built "accessibility" "$reader" || return
    wine_run "$exe" >"$SYS_ARTIFACTS/access.out" 2>"$SYS_ARTIFACTS/access.err" &
    local pid=$!
    sys_track $pid
    if ! drive wait-dialog 20; then
        fail "dialog appears" "expected: the window \"Генератор\" within 20 s" "seen:     none"
        sys_stop "$pid"
        return
    fi
    local probe annotated=no
    probe=$(wine_run "$reader" annotation 2>>"$SYS_ROOT/driver.log" | tr -d '\r')
    [ "$(cut -f3 <<<"$probe")" = annotated ] && annotated=yes
    sys_log "dynamic annotation applied by this wine: $annotated (SetHwndPropStr $(cut -f2 <<<"$probe"), name read back \"$(cut -f3 <<<"$probe")\")"
    if ! wine_run "$reader" controls 2>>"$SYS_ROOT/driver.log" | tr -d '\r' >"$out" ||
        [ ! -s "$out" ]; then
        fail "MSAA reading of the dialog" "expected: one line per control" "seen:     see $out"
        close_and_expect_exit "$pid" "after the MSAA reading"
        return
    fi
    local control name group description seen_name seen_description shown=()
    while IFS=$'\t' read -r control _ name group description; do
        [ -z "$control" ] || [ "${control:0:1}" = "#" ] && continue
        seen_name=$(awk -F'\t' -v c="$control" '$1 == c { print $3 }' "$out")
        seen_description=$(awk -F'\t' -v c="$control" '$1 == c { print $4 }' "$out")
        [ "$name" = "*" ] && name=$(drive read "$control")
        [ "$name" = - ] && name=""
        [ "$description" = - ] && description=""
        if [ $annotated = yes ]; then
            expect_eq "MSAA $control name" "$name" "$seen_name"
            expect_eq "MSAA $control description" "$description" "$seen_description"
            continue
        fi
        # Without annotation: a name that is the control's own text, and no
        # description.
        if [ "$name" != "$group" ] && [ -n "$name" ]; then
            expect_eq "MSAA $control name (its own text)" "$name" "$seen_name"
        else
            shown+=("$control name \"$seen_name\" (annotated: \"$name\")")
        fi
        expect_eq "MSAA $control description without annotation" "" "$seen_description"
        [ -n "$description" ] && shown+=("$control description \"\" (annotated: \"$description\")")
    done <"$table"
    if [ ${#shown[@]} -gt 0 ]; then
        sys_log "only real Windows shows (wine does not annotate): ${shown[*]}"
    fi
    expect_eq "frequency field after the MSAA reading" "1000 Гц" "$(drive read IDC_FREQUENCY)"
    close_and_expect_exit "$pid" "after the MSAA reading"
}

# finish T_START: the suite's time and its verdict (named after the suite's
# artefacts folder, as sys_init made it) as its exit code.
finish() {
    local suite=${SYS_ARTIFACTS##*/}
    sys_log "$suite suite took $(sys_seconds_since "$1") s; artefacts in $SYS_ARTIFACTS"
    sys_verdict "$suite"
    exit
}
