#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows builds and the tests of the 64-bit twin under wine64.
#
# Builds the presets win32 (the product; this machine cannot run 32-bit code,
# so it is only built and inspected) and win64. Then, in a private wine prefix
# with its own HOME, X display (a wine virtual desktop) and PulseAudio null
# sink, it runs:
#   audio   audio_check.exe plays the start tone straight through winmm; the
#           recording must hold the start table sample for sample;
#   dialog  tavrek.exe operated by dialog_driver.exe: start texts, start tone,
#           "+100" heard as a phase-continuous switch to 1100 Hz, a typed
#           30000 clamped by "Sin", the device name in the status line,
#           close with exit code 0 and the tone gone; the close button
#           (WM_CLOSE) ends it the same way;
#   nodev   tavrek.exe with no sound server: the warning box, no dialog, exit
#           code 0;
#   locales tavrek.exe under a Russian, an English and a Greek locale (ANSI
#           code pages 1251, 1252, 1253): the caption "Генератор" and the
#           field "1000 Гц" read back as wide text each time; a status message
#           posted from another process with a bogus pointer and with the
#           program's image base leaves the program up and its status line
#           unchanged;
#   timer   timer_kill.exe: timeKillEvent of a TIME_KILL_SYNCHRONOUS timer
#           returns only after the procedure's 300 ms call has finished;
#   dpi     tavrek.exe at 96 and at 144 DPI: the dialog grows with the DPI,
#           every control inside it, the picture at its own size;
#   access  tavrek.exe read by msaa_reader.exe as a screen reader reads it
#           (MSAA), against tests/system/accessible_names.tsv, as far as wine
#           applies the program's accessibility annotation;
#   device_clock, device_stall, device_restart (tests/wine/device_tests.sh)
#           tavrek.exe on a sink whose clock runs 4 % fast and 4 % slow, after
#           a 1.3 s stop of its process, and after its sound server was
#           killed and started again: the tone sample for sample, no break.
# `windows.suite.sh device_clock device_stall` runs only the wine tests named (after
# the builds and their inspection).
# Before the wine tests, the manifest and the version resource of both
# builds are read back and checked.
# Artefacts (recordings, logs, screenshots) go to build/artifacts/windows;
# every failure says what was expected and what was seen or heard.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
# shellcheck source=checks.sh
source tests/wine/checks.sh

main() {
    sys_init windows
    local t_start
    t_start=$(sys_now)

    build_preset win32 || fail "win32 build" "expected: a warning-free build" \
        "seen:     errors, see $SYS_ARTIFACTS/build-win32.log"
    build_preset win64 || fail "win64 build" "expected: a warning-free build" \
        "seen:     errors, see $SYS_ARTIFACTS/build-win64.log"
    check_builds

    DRIVER=build/win64/tests/wine/dialog_driver.exe
    LISTER=build/win64/tests/wine/resource_list.exe
    build_tone_check
    WINE_DEVICE_NAME=$(wine_device_name)
    # shellcheck disable=SC2034  # both read by checks.sh and device_tests.sh
    DEVICE_NAME=$WINE_DEVICE_NAME
    # shellcheck disable=SC2034  # see above
    WINE_SLIP_SECONDS=$(wine_slip_seconds)
    if [ ! -f "$DRIVER" ] || [ ! -f "$LISTER" ] || [ ! -x "$TONE_CHECK" ]; then
        fail "wine tests" "expected: the win64 test programs and tone_check" "seen:     missing"
        finish "$t_start"
        return
    fi
    sys_start_xvfb || fail "X display" "expected: Xvfb" "seen:     none"
    start_wine
    # The status line's first text, as the program has it.
    CREDITS=$(drive credits)
    [ -n "$CREDITS" ] || fail "credits line" "expected: dialog_driver credits" "seen:     nothing"
    check_resources
    check_manifest_version
    sys_start_pulse "$SINK" "$SINK_DESC" || fail "sound server" "expected: PulseAudio" "seen:     none"
    local tests=(audio dialog close_button locales timer_kill no_device dpi accessibility
        device_clock device_stall device_restart) t
    [ $# -eq 0 ] || tests=("$@")
    local t0
    for t in "${tests[@]}"; do
        if declare -F "test_$t" >/dev/null; then
            t0=$(sys_now)
            "test_$t"
            sys_log "$t took $(sys_calc_int "$(sys_now) - $t0") s"
        else
            fail "$t" "expected: a test of this suite" "seen:     no test_$t"
        fi
    done
    finish "$t_start"
}

main "$@"
