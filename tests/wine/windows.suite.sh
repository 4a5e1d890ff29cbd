#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Windows builds and the tests of the 64-bit twin under wine64.
#
# Builds the presets win32 (the product; this machine cannot run 32-bit code,
# so it is only built and inspected) and win64, and prepares one wine prefix
# (wineboot, wine's fonts, a virtual desktop: what every case starts from).
# Then each case runs in a sandbox of its own: its own HOME, X display (a wine
# virtual desktop), PulseAudio null sink, wine server and copy of that prefix.
# The cases (the table CASES below; each is the function test_NAME):
#   builds  both builds inspected: only system DLLs imported, the GUI
#           subsystem, the 32-bit machine, SSE2 for double arithmetic;
#   resources  the win32 program's resources, and the manifest and the
#           version resource of both builds read back;
#   audio   audio_check.exe plays the start tone straight through winmm; the
#           recording must hold the start table sample for sample;
#   dialog  tavrek.exe operated by dialog_driver.exe: start texts, start tone,
#           "+100" heard as a phase-continuous switch to 1100 Hz, a typed
#           30000 clamped by "Sin", the device name in the status line,
#           close with exit code 0 and the tone gone;
#   close_button  the close button (WM_CLOSE) ends it the same way;
#   locales tavrek.exe under a Russian, an English and a Greek locale (ANSI
#           code pages 1251, 1252, 1253): the caption "Генератор" and the
#           field "1000 Гц" read back as wide text each time; a status message
#           posted from another process with a bogus pointer and with the
#           program's image base leaves the program up and its status line
#           unchanged;
#   timer_kill  timer_kill.exe: timeKillEvent of a TIME_KILL_SYNCHRONOUS timer
#           returns only after the procedure's 300 ms call has finished;
#   no_device  tavrek.exe with no sound server: the warning box, no dialog,
#           exit code 0;
#   dpi     tavrek.exe at 96 and at 144 DPI: the dialog grows with the DPI,
#           every control inside it, the picture at its own size;
#   accessibility  tavrek.exe read by msaa_reader.exe as a screen reader reads
#           it (MSAA), against tests/system/accessible_names.tsv, as far as
#           wine applies the program's accessibility annotation;
#   device_clock, device_stall, device_restart (tests/wine/device_tests.sh)
#           tavrek.exe on a sink whose clock runs 4 % fast and 4 % slow, after
#           a 1.3 s stop of its process, and after its sound server was
#           killed and started again: the tone sample for sample, no break.
#
# `windows.suite.sh` runs the builds, the prefix and every case;
# `windows.suite.sh device_clock device_stall` the builds, the prefix and the
# cases named; `windows.suite.sh --prefix` the builds and the prefix alone
# (ctest's fixture suite.windows/prefix); `windows.suite.sh --list` prints the
# cases as tests/suites.cmake makes a ctest test of each. With TAVREK_SYS_BUILD
# set (as ctest sets it) the cases named run on the builds and the prefix that
# the fixtures left.
# Artefacts (recordings, logs, screenshots) go to build/artifacts/windows/CASE
# (the builds' and the prefix's logs to build/artifacts/windows/prefix);
# every failure says what was expected and what was seen or heard.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.." || exit 1
# shellcheck source=checks.sh
source tests/wine/checks.sh

# The cases, one a line: the name (its function is test_NAME), what it runs
# on (host: the builds alone; wine: its own display, wine and sound server)
# and ctest's timeout for it in seconds. A new case is its function and a
# line here.
CASES="
builds          host  60
resources       wine  120
audio           wine  120
dialog          wine  240
close_button    wine  60
locales         wine  120
timer_kill      wine  60
no_device       wine  60
dpi             wine  120
accessibility   wine  120
device_clock    wine  420
device_stall    wine  240
device_restart  wine  240
"
declare -A CASE_ON
CASE_ORDER=()
while read -r name on timeout; do
    [ -n "$name" ] || continue
    CASE_ORDER+=("$name")
    CASE_ON[$name]=$on
    [ "${1:-}" = --list ] && echo "$name $timeout - $name"
done <<<"$CASES"
[ "${1:-}" = --list ] && exit 0

test_builds() { check_builds; }
test_resources() {
    check_resources
    check_manifest_version
}

# The prepared prefix (what sys_start_wine makes: wineboot takes about 12 s
# of the 13) and each case's copy of it, side by side on one file system:
# a copy is hard links to the prefix's 700 MB (wine's DLLs, which nothing
# writes) and a copy of its registry, which the case's wine server writes.
PREFIX_DIR=$SYS_REPO/build/wine-prefix
PREFIX=$PREFIX_DIR/prepared

# make_prefix: the prefix, as every case starts it (an X display running).
make_prefix() {
    sys_start_wine
    # Its persistent server, the last process it started, ended (and so
    # the registry written) before the prefix moves: it keeps the folder
    # open and would write into it from there.
    local server=${SYS_PIDS[-1]}
    if [[ "$(ps -o comm= -p "$server")" != wineserver* ]]; then
        fail "wine prefix" "expected: the wine server of the prefix" "seen:     $(ps -o args= -p "$server")"
        return 1
    fi
    sys_stop "$server"
    rm -rf "$PREFIX" "$PREFIX.made"
    mkdir -p "$PREFIX_DIR"
    if mv "$SYS_ROOT/wine" "$PREFIX" && touch "$PREFIX.made"; then
        sys_log "wine prefix prepared in $PREFIX"
    else
        fail "wine prefix" "expected: the prepared prefix in $PREFIX" "seen:     none"
    fi
}

# copy_prefix NAME: the case's wine: a copy of the prepared prefix (exports
# WINEPREFIX) and its own persistent wine server, as sys_start_wine leaves
# them. A prepared file changed since it was made (written through a hard
# link by an earlier case) fails the case: its copy would not be the prefix
# as made.
copy_prefix() {
    local name=$1 changed
    if [ ! -f "$PREFIX.made" ]; then
        fail "wine prefix" "expected: $PREFIX (windows.suite.sh --prefix)" "seen:     none"
        return 1
    fi
    changed=$(find "$PREFIX" -newer "$PREFIX.made" ! -type d | head -n3 | tr '\n' ' ')
    if [ -n "$changed" ]; then
        fail "wine prefix" "expected: $PREFIX as it was made" "seen:     changed since: $changed"
        return 1
    fi
    export WINEPREFIX=$PREFIX_DIR/$name WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    rm -rf "$WINEPREFIX"
    local reg ok=yes
    cp -al "$PREFIX" "$WINEPREFIX" || ok=no
    for reg in system.reg user.reg userdef.reg; do
        cp -a --remove-destination "$PREFIX/$reg" "$WINEPREFIX/$reg" || ok=no
    done
    # Debian's wine keeps the name of the server's folder in /tmp in the
    # file "wineserver"; without it the copy's server makes a folder of its
    # own, as for a new prefix. (The copies take the same inode one after
    # the other, and wine's folder is named after the prefix's inode.)
    rm -f "$WINEPREFIX/wineserver" || ok=no
    if [ $ok = no ]; then
        fail "wine prefix" "expected: a copy of $PREFIX in $WINEPREFIX" "seen:     cp failed"
        return 1
    fi
    # shellcheck disable=SC2034  # both read by the harness (its cleanup, sys_wine_saves)
    SYS_WINEPREFIX=$WINEPREFIX
    # shellcheck disable=SC2034  # see above
    SYS_WINESERVER_T0=$(sys_now)
    ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} "$SYS_WINESERVER" -f -p >"$SYS_ROOT/wineserver.log" 2>&1 &
    sys_track $!
    # The server up (it names its folder once it holds the prefix) before
    # the first program, which would otherwise start one of its own.
    sys_wait_for 2 test -s "$WINEPREFIX/wineserver" ||
        sys_log "$name: no $WINEPREFIX/wineserver after 2 s (a wine without Debian's folder file)"
}

# remove_copy NAME: the case's copy of the prefix and its wine server's
# folder in /tmp, once the case has ended.
remove_copy() {
    local copy=$PREFIX_DIR/$1 folder=""
    [ -f "$copy/wineserver" ] && folder=$(<"$copy/wineserver")
    if [[ "$folder" =~ ^wine-[A-Za-z0-9]+$ ]] && [ "$folder" != "$(<"$PREFIX/wineserver")" ]; then
        rm -rf "${TMPDIR:-/tmp}/$folder" "/tmp/$folder"
    fi
    rm -rf "${copy:?}"
}

# prepare: the builds, their checks' programs and the prefix
# (build/artifacts/windows/prefix).
prepare() {
    sys_init windows/prefix
    build_preset win32 || fail "win32 build" "expected: a warning-free build" \
        "seen:     errors, see $SYS_ARTIFACTS/build-win32.log"
    build_preset win64 || fail "win64 build" "expected: a warning-free build" \
        "seen:     errors, see $SYS_ARTIFACTS/build-win64.log"
    build_tone_check
    sys_start_xvfb || fail "X display" "expected: Xvfb" "seen:     none"
    local t0
    t0=$(sys_now)
    make_prefix
    sys_log "prefix took $(sys_seconds_since "$t0") s"
    sys_verdict windows/prefix
}

# run_case NAME: the case in a sandbox of its own (build/artifacts/windows/NAME);
# its verdict as its status.
run_case() {
    local name=$1
    sys_init "windows/$name"
    local t0
    t0=$(sys_now)
    DRIVER=build/win64/tests/wine/dialog_driver.exe
    LISTER=build/win64/tests/wine/resource_list.exe
    TONE_CHECK=build/windows-tools/tests/harness/judge/tone_check
    WINE_DEVICE_NAME=$(wine_device_name)
    # shellcheck disable=SC2034  # both read by checks.sh and device_tests.sh
    DEVICE_NAME=$WINE_DEVICE_NAME
    # shellcheck disable=SC2034  # see above
    WINE_SLIP_SECONDS=$(wine_slip_seconds)
    if [ "${CASE_ON[$name]}" = wine ]; then
        if [ ! -f "$DRIVER" ] || [ ! -f "$LISTER" ] || [ ! -x "$TONE_CHECK" ]; then
            fail "wine tests" "expected: the win64 test programs and tone_check" "seen:     missing"
            sys_verdict "windows/$name"
            return
        fi
        sys_start_xvfb || fail "X display" "expected: Xvfb" "seen:     none"
        copy_prefix "$name" || {
            sys_verdict "windows/$name"
            return
        }
        # The status line's first text, as the program has it (also the
        # case's first wine program, which starts wine's own processes).
        CREDITS=$(drive credits)
        [ -n "$CREDITS" ] || fail "credits line" "expected: dialog_driver credits" "seen:     nothing"
        sys_start_pulse "$SINK" "$SINK_DESC" || fail "sound server" "expected: PulseAudio" "seen:     none"
        sys_log "$name: its sandbox started in $(sys_seconds_since "$t0") s"
    fi
    local t1
    t1=$(sys_now)
    "test_$name"
    sys_log "$name took $(sys_whole_seconds_since "$t1") s" \
        "($(sys_seconds_since "$t0") s with its sandbox)"
    sys_verdict "windows/$name"
}

# in_sandbox STEP ARG...: the step in a subshell (its own sandbox, cleaned up
# when it ends), its outcome a check of the suite.
in_sandbox() {
    local label=${2:-prefix}
    (
        # shellcheck disable=SC2034  # the harness's list of failed checks, the step's own
        SYS_FAILED=()
        "$@"
    )
    if [ $? -eq 0 ]; then
        sys_pass "$label"
    else
        sys_fail "$label" "artefacts in ${SYS_ARTIFACTS_BASE:-$SYS_REPO/build/artifacts}/windows/$label"
    fi
    [ "$1" = prepare ] || remove_copy "$label"
}

main() {
    local t_start names=() name
    t_start=$(sys_now)
    if [ "${1:-}" = --prefix ]; then
        in_sandbox prepare
        sys_verdict windows
        return
    fi
    [ $# -eq 0 ] || names=("$@")
    [ $# -gt 0 ] || names=("${CASE_ORDER[@]}")
    [ -n "${TAVREK_SYS_BUILD:-}" ] || in_sandbox prepare
    for name in "${names[@]}"; do
        if [ -n "${CASE_ON[$name]:-}" ]; then
            in_sandbox run_case "$name"
        else
            fail "$name" "expected: a test of this suite" "seen:     no test_$name"
        fi
    done
    sys_log "windows suite took $(sys_seconds_since "$t_start") s; artefacts in" \
        "${SYS_ARTIFACTS_BASE:-$SYS_REPO/build/artifacts}/windows"
    sys_verdict windows
}

main "$@"
