#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Where tavrek's time and memory go, on a private null sink under a headless X
# server. Four runs of the program, each closed with Escape:
#   1. plain: CPU of each thread over 30 s of steady tone (/proc/PID/task),
#      and the resident memory by mapping (/proc/PID/smaps): Qt, fonts, heap;
#   2. under strace (only the calls that mark the start-up's phases): the
#      time line from exec to the first write to the sound server;
#   3. under heaptrack: the heap's peak and who allocates it;
#   4. under perf record (when perf may sample here): the steady state's
#      hottest functions.
# Results in build/artifacts/perf/profile/.
#
# Usage: tests/perf/profile.sh [STEADY_SECONDS]   (default 30)
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
STEADY=${1:-30}

perf_build
perf_init profile
perf_environment

# start_and_focus NAME COMMAND...: launches, finds the dialog; sets CHILD.
start_and_focus() {
    perf_launch "$@"
    sys_wait_for 10 perf_child_pid || perf_fail "$1: no process"
    CHILD=$(perf_child_pid)
    perf_focus_dialog "$CHILD"
}

# ---- 1. threads and memory -------------------------------------------------
start_and_focus plain "$TAVREK"
sleep 3
declare -A before woken
voluntary() { awk '/^voluntary_ctxt_switches/ { print $2 }' "$1/status"; }
for t in /proc/"$CHILD"/task/*; do
    before[${t##*/}]=$(awk '{ print $14 + $15 }' "$t/stat")
    woken[${t##*/}]=$(voluntary "$t")
done
sleep "$STEADY"
{
    echo "CPU and wake-ups (voluntary context switches) per thread over $STEADY s of steady tone" \
        "(ticks of 1/$CLK_TCK s):"
    for t in /proc/"$CHILD"/task/*; do
        id=${t##*/}
        now=$(awk '{ print $14 + $15 }' "$t/stat")
        printf '  %-16s %6d ticks  %6.2f %%  %6.1f wake-ups/s\n' "$(cat "$t/comm")" \
            "$((now - ${before[$id]:-0}))" \
            "$(sys_calc "100 * ($now - ${before[$id]:-0}) / $CLK_TCK / $STEADY")" \
            "$(sys_calc "($(voluntary "$t") - ${woken[$id]:-0}) / $STEADY")"
    done
    echo "context switches: $(grep ctxt "/proc/$CHILD/status" | tr -s '\t ' ' ' | tr '\n' ';')"
} | tee "$PERF_OUT/threads.txt"
cp "/proc/$CHILD/smaps_rollup" "$PERF_OUT/smaps_rollup.txt"
# Resident kB per mapped file (anonymous mappings as [anon], heap as [heap]).
awk '/^[0-9a-f]+-[0-9a-f]+ / { name = (NF >= 6) ? $6 : "[anon]" }
     /^Rss:/ { rss[name] += $2 }
     /^Private_Clean:|^Private_Dirty:/ { priv[name] += $2 }
     END { for (n in rss) if (rss[n] > 0) printf "%8d %8d  %s\n", rss[n], priv[n], n }' \
    "/proc/$CHILD/smaps" | sort -rn >"$PERF_OUT/rss_by_mapping.txt"
{
    echo "resident memory after $((STEADY + 3)) s (kB): $(grep -E '^(Rss|Pss|Shared_Clean|Private_Clean|Private_Dirty):' \
        "$PERF_OUT/smaps_rollup.txt" | tr -s ' ' | tr '\n' ';')"
    echo "largest mappings (rss kB, private kB, mapping):"
    head -n 25 "$PERF_OUT/rss_by_mapping.txt"
    awk '{ r += $1; p += $2 }
         $3 ~ /libQt6/ { qr += $1; qp += $2 }
         $3 ~ /fontconfig|freetype|\.ttf|fonts/ { fr += $1; fp += $2 }
         $3 ~ /libSDL2|libpulse/ { sr += $1; sp += $2 }
         $3 ~ /tavrek$/ { tr += $1; tp += $2 }
         $3 == "[heap]" || $3 == "[anon]" { hr += $1 }
         END { printf "groups (rss kB / private kB): Qt %d/%d, fonts %d/%d, SDL+pulse %d/%d, tavrek %d/%d, heap+anon %d, all %d/%d\n",
               qr, qp, fr, fp, sr, sp, tr, tp, hr, r, p }' "$PERF_OUT/rss_by_mapping.txt"
} | tee "$PERF_OUT/memory.txt"
perf_close_with_escape "$PERF_PID"

# ---- 2. start-up time line --------------------------------------------------
start_and_focus strace strace -f --seccomp-bpf -ttt -o "$PERF_OUT/strace.txt" \
    -e trace=execve,connect,clock_nanosleep,nanosleep,sendmsg,sendto,writev,write,openat "$TAVREK"
sleep 2
perf_close_with_escape "$PERF_PID"
t0=$(cat "$PERF_OUT/strace.t0")
# First exec, first X connection, first sound-server connection, the 200 ms
# start delay, and the fonts read.
awk -v t0="$t0" '
    function at(s) { return sprintf("%7.1f ms", (s - t0) * 1000) }
    /execve\(/ && !e { print at($2), "exec"; e = 1 }
    /openat\(.*libQt6Core/ && !q { print at($2), "Qt libraries loading"; q = 1 }
    /connect\(.*X11-unix/ && !x { print at($2), "connect to the X server"; x = 1 }
    /openat\(.*fonts.*\.ttf/ && !f { print at($2), "first font file"; f = 1 }
    /connect\(.*pulse/ && !p { print at($2), "connect to the sound server"; p = 1 }
    /clock_nanosleep\(.*\{tv_sec=0, tv_nsec=200000000\}/ && !s { print at($2), "Sleep(200) starts"; s = 1; sleeper = $1 }
    s && !w && $1 == sleeper && /resumed>|= 0$/ { print at($2), "Sleep(200) ends"; w = 1 }
' "$PERF_OUT/strace.txt" | tee "$PERF_OUT/startup.txt"
echo "font files opened: $(grep -c 'openat(.*\.ttf' "$PERF_OUT/strace.txt")," \
    "fontconfig files: $(grep -c 'openat(.*fontconfig' "$PERF_OUT/strace.txt")" |
    tee -a "$PERF_OUT/startup.txt"

# ---- 3. heap -----------------------------------------------------------------
start_and_focus heaptrack heaptrack -o "$PERF_OUT/heaptrack" "$TAVREK"
sleep 5
perf_close_with_escape "$PERF_PID" 30
sleep 1
heaptrack_print -f "$PERF_OUT/heaptrack.zst" -p 1 -a 0 -T 0 -l 0 -n 12 -s 2 \
    >"$PERF_OUT/heaptrack.txt" 2>&1
grep -E '^(total runtime|calls to allocation|temporary|peak heap|peak RSS|total memory leaked)' \
    "$PERF_OUT/heaptrack.txt" | tee "$PERF_OUT/heap.txt"

# ---- 4. hottest functions -------------------------------------------------------
if perf record -o /dev/null -- true >/dev/null 2>&1; then
    start_and_focus perf perf record -g -o "$PERF_OUT/perf.data" "$TAVREK"
    sleep "$STEADY"
    perf_close_with_escape "$PERF_PID"
    perf report -i "$PERF_OUT/perf.data" --stdio --no-children --sort dso,sym 2>/dev/null |
        grep -v '^#' | grep -v '^$' | head -n 40 >"$PERF_OUT/perf.txt"
    head -n 25 "$PERF_OUT/perf.txt"
else
    echo "perf cannot sample here (perf_event_paranoid $(cat /proc/sys/kernel/perf_event_paranoid))"
fi

# ---- 5. the floor of a Qt Widgets dialog ------------------------------------
# A bare dialog with one button and one field, built with the same Qt:
# what any Qt Widgets program's memory starts from on this system.
if cmake --build "$PERF_BUILD" --target qt_floor >"$PERF_OUT/qt_floor.build.log" 2>&1 &&
    FLOOR=$(perf_tool_path qt_floor); then
    "$FLOOR" >/dev/null 2>&1 &
    floor_pid=$!
    sys_track "$floor_pid"
    sleep 4
    echo "bare Qt Widgets dialog after 4 s (kB): $(grep -E '^(Rss|Pss|Private_Dirty):' \
        "/proc/$floor_pid/smaps_rollup" | tr -s ' ' | tr '\n' ';') peak RSS" \
        "$(awk '/VmHWM/ { print $2 }' "/proc/$floor_pid/status") kB" | tee "$PERF_OUT/qt_floor.txt"
    kill "$floor_pid" 2>/dev/null
    wait "$floor_pid" 2>/dev/null
    sys_untrack "$floor_pid"
else
    echo "could not build the bare Qt dialog (see $PERF_OUT/qt_floor.build.log)"
fi
