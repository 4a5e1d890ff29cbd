#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Start/stop endurance of the Linux program: COUNT cycles of start, one second
# of tone, Escape, on one private null sink under one headless X server. Each
# cycle must show the dialog, be heard (a non-silent sample in the recording
# after its start), end within 10 s of Escape (otherwise it counts as a hang
# and is killed) and exit with code 0. Summary in
# build/artifacts/perf/cycles/summary.txt; exit 0 when every cycle passed.
#
# Usage: tests/perf/cycles.sh [COUNT]   (default 100)
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
COUNT=${1:-100}

perf_build
perf_init cycles
perf_environment

hangs=0
bad_exit=0
silent=0
no_dialog=0
exit_ms=()
: >"$PERF_OUT/cycles.txt"
: >"$PERF_OUT/stderr-all.txt"
for ((i = 1; i <= COUNT; i++)); do
    perf_launch cycle "$TAVREK"
    start=$(sys_rec_position "$(cat "$PERF_T0_FILE")")
    if ! DIALOG=$(sys_find_window 30 --name "^$SYS_CAPTION\$"); then
        no_dialog=$((no_dialog + 1))
        echo "cycle $i: no dialog" >>"$PERF_OUT/cycles.txt"
        sys_stop "$PERF_PID"
        continue
    fi
    child=$(perf_child_pid)
    timeout 10 xdotool windowfocus --sync "$DIALOG" >/dev/null 2>&1
    sleep 1.2
    perf_key Escape
    esc=$(sys_now)
    if ! sys_wait_exit "$PERF_PID" 10; then
        hangs=$((hangs + 1))
        echo "cycle $i: still running 10 s after Escape" >>"$PERF_OUT/cycles.txt"
        cp "$PERF_OUT/cycle.log" "$PERF_OUT/hang-$i.log"
        # The program itself, not /usr/bin/time, which would leave it behind.
        [ -n "$child" ] && kill -KILL "$child" 2>/dev/null
        sys_stop "$PERF_PID"
        continue
    fi
    ms=$(sys_calc_int "($SYS_EXIT_TIME - $esc) * 1000")
    exit_ms+=("$ms")
    first=$("$TONE_CHECK" --file "$REC" --from-sample "$start" --first-sound 2>/dev/null)
    heard=yes
    if [[ ! $first =~ ^first_sound= ]] || [ "${first#first_sound=}" -ge "$KEY_BEFORE" ]; then
        heard=no
        silent=$((silent + 1))
    fi
    [ "$SYS_EXIT_CODE" = 0 ] || bad_exit=$((bad_exit + 1))
    echo "cycle $i: exit $SYS_EXIT_CODE, ended $ms ms after Escape, tone heard: $heard" \
        >>"$PERF_OUT/cycles.txt"
    cat "$PERF_OUT/cycle.log" >>"$PERF_OUT/stderr-all.txt"
    if ((i % 10 == 0)); then sys_log "$i cycles"; fi
done

{
    echo "cycles: $COUNT (start, 1.2 s, Escape)"
    echo "no dialog: $no_dialog; hangs (> 10 s after Escape): $hangs; exit code not 0: $bad_exit;" \
        "no tone heard: $silent"
    if [ ${#exit_ms[@]} -gt 0 ]; then
        printf '%s\n' "${exit_ms[@]}" >"$PERF_OUT/exit_ms.txt"
        echo "Escape to process end, ms: min $(sort -g "$PERF_OUT/exit_ms.txt" | head -n1)," \
            "median $(perf_median <"$PERF_OUT/exit_ms.txt"), max $(sort -g "$PERF_OUT/exit_ms.txt" | tail -n1)"
    fi
    echo "distinct stderr lines of all cycles (the time report excluded):"
    grep -v -e '^Command ' "$PERF_OUT/stderr-all.txt" | sort | uniq -c | sort -rn | head -n 10 |
        sed 's/^/  /'
} | tee "$PERF_OUT/summary.txt"
[ $((hangs + bad_exit + silent + no_dialog)) -eq 0 ]
