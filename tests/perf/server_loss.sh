#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The sound server disappears while the program plays: tavrek runs on a
# private PulseAudio null sink under a headless X server; after 3 s of tone
# the server is stopped (MODE kill: SIGKILL, as in a crash; MODE term: SIGTERM,
# an orderly shutdown). The program must keep running with its dialog, take a
# "+100" press, and end with exit code 0 within 10 s of Escape. Screenshots and
# logs in build/artifacts/perf/server-loss-MODE/.
#
# Usage: tests/perf/server_loss.sh [kill|term]   (default: both)
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
perf_build

one() {
    local mode=$1 signal
    signal=$([ "$mode" = kill ] && echo KILL || echo TERM)
    perf_init "server-loss-$mode"
    perf_environment
    perf_launch tavrek "$TAVREK"
    sys_wait_for 10 perf_child_pid || perf_fail "no process"
    local child
    child=$(perf_child_pid)
    perf_focus_dialog "$child"
    sleep 3
    kill "-$signal" "$PERF_PULSE_PID"
    sys_wait_for 10 sys__gone "$PERF_PULSE_PID" || perf_fail "the sound server does not stop"
    sys_log "sound server stopped with SIG$signal"
    sleep 3
    kill -0 "$child" 2>/dev/null || perf_fail "tavrek ended when the server went"
    xdotool search --onlyvisible --name "^$SYS_CAPTION\$" >/dev/null ||
        perf_fail "the dialog is gone"
    perf_key Tab Tab space
    sleep 1.5
    sys_screenshot "$PERF_OUT/dialog-after-loss.png" "$DIALOG"
    kill -0 "$child" 2>/dev/null || perf_fail "tavrek ended after a press without a server"
    perf_close_with_escape "$PERF_PID" 10
    echo "server loss ($mode): dialog kept, +100 taken, exit code $SYS_EXIT_CODE after Escape" |
        tee "$PERF_OUT/summary.txt"
    [ "$SYS_EXIT_CODE" = 0 ]
}

modes=(kill term)
[ $# -gt 0 ] && modes=("$@")
failed=0
for m in "${modes[@]}"; do
    (one "$m") || failed=$((failed + 1))
done
exit "$failed"
