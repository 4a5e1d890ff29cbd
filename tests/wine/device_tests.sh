# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# shellcheck shell=bash
# The Windows program (the 64-bit twin under wine64) against its sound device:
# a sound card whose clock differs from the system clock, the whole program
# stopped for a while, and the sound server lost and started again. Sourced
# by tests/wine/windows.suite.sh, which runs these tests after its other wine
# tests and provides fail, pass, drive, wine_run, start_recorder,
# first_sound, close_and_expect_exit, TONE_CHECK, SINK and SINK_DESC.
#
#   device_clock    60 s of the start tone on a null sink whose server runs
#                   on a clock 4 % fast, then on one 4 % slow (libfaketime on
#                   the server only, tests/harness/lib.sh): no break of the tone
#                   (no more than the tone looped by wine alone beside it);
#   device_stall    the wine process that runs tavrek.exe stopped for 1.3 s
#                   (SIGSTOP, SIGCONT) after 5 s of tone: exact before the
#                   stop, and from 2 s after it for 30 s;
#   device_restart  the sound server killed (SIGKILL) after 5 s of tone and a
#                   new one started on the same socket 2.5 s later: the tone
#                   back within 3 s of the new server and exact for 30 s from
#                   then; the close that Escape makes (IDCANCEL) then ends the
#                   program with exit code 0.
#
# Every stretch is judged by sys_judge_tone, sample for sample against the
# start table. The sound path's own faults are told apart and named in the
# log, each with its place: dropouts, where wine's output ran dry and the
# tone goes on after a short silence, allowed at the rate of the suite's
# other checks (one per 2 s, and one more); and wine's re-syncs, samples lost
# or repeated within 250 ms of a dropout, where its PulseAudio driver moves
# its write position to the sink's clock. A break of the tone itself (the
# tone going on at another slot of its period anywhere else, as a refill in
# the half being played leaves it, or silence longer than a dropout) fails
# the test beyond wine's own slips (WINE_SLIP_SECONDS below), as does a
# stretch that opens with more silence than a dropout.
# device_clock also records loop_check.exe beside the program: the tone
# looped by the wave device with no refill, the sound path's breaks alone.
# Commands: `bash tests/wine/windows.suite.sh device_clock device_stall
# device_restart` (about 4 minutes after the suite's builds).

# Wine's own slips: a few samples lost or repeated with no silence anywhere
# near, which wine's output does by itself now and then. Every stretch may
# hold one per WINE_SLIP_SECONDS and one more, each named in the log with its
# place. A refill that lands in the half being played breaks the tone twice a
# second, and fails all the same. How often wine slips depends on its version
# (wine_slip_seconds); measured on an idle machine with
# tests/perf/wine_alone.sh 10 30, loop_check.exe (the tone looped by wine, no
# refill, no timer) beside tavrek.exe, 28 s judged of each run:
#   wine 8 (Debian 12): loop_check.exe 3 slips in 280 s, tavrek.exe 5, never
#     more than one in a run; the Windows suite saw one in a 30 s stretch
#     after a server restart: one per 30 s.
#   wine 10 (Debian 13): loop_check.exe 41 slips in 280 s, 2 to 7 a run (37
#     of 1 to 22 samples lost, 4 jumps), tavrek.exe 6; the Windows suite saw
#     4 in the 30 s after a server restart, twice: one per 3 s, which allows
#     11 in a 30 s stretch, where wine alone averages 4.4 and a refill in the
#     half being played breaks the tone 60 times.
WINE_SLIP_SECONDS=30
wine_slip_seconds() {
    if [ "$(wine_major)" -ge 10 ]; then
        echo 3
    else
        echo 30
    fi
}
DEVICE_SECONDS=60      # the tone on each drifting sink
DEVICE_AFTER=30        # judged after a stall or a restart
DEVICE_SPEEDS=(1.04 0.96)

# device_server SPEED: the suite's sound server (or the last test's) stopped
# and a new one started with its clock at SPEED times the real one.
device_server() {
    if [ -n "${SYS_PULSE_PID:-}" ] && ! sys__gone "$SYS_PULSE_PID"; then
        sys_stop "$SYS_PULSE_PID"
    fi
    sys_start_pulse "$SINK" "$SINK_DESC" "$1"
}

# device_program NAME: tavrek.exe started under wine; waits for its dialog and
# its first sound. Sets WIN_PID (the shell's child, whose exit code is the
# program's), WIN_PROCESS (the wine process that is tavrek.exe) and
# WIN_FIRST (the recording position of the first sound).
device_program() {
    local name=$1
    wine_run build/win64/ui/tavrek.exe >"$SYS_ARTIFACTS/$name.out" 2>"$SYS_ARTIFACTS/$name.err" &
    WIN_PID=$!
    sys_track "$WIN_PID"
    if ! drive wait-dialog 20; then
        fail "$name: dialog appears" "expected: the window \"Генератор\" within 20 s" "seen:     none"
        return 1
    fi
    WIN_PROCESS=$(device_wine_process "$WIN_PID")
    if [ -z "$WIN_PROCESS" ]; then
        fail "$name: the program's process" "expected: a process running tavrek.exe under $WIN_PID" \
            "seen:     $(ps -o pid=,args= --ppid "$WIN_PID" | tr '\n' ';')"
        return 1
    fi
    sys_wait_for 10 has_sound
    WIN_FIRST=$(first_sound)
    if [ -z "$WIN_FIRST" ]; then
        fail "$name: start tone" "expected: the start tone within 10 s" "heard:    silence"
        return 1
    fi
}

# device_wine_process PID: the process below PID (or PID itself) whose
# command line names tavrek.exe: the one to stop for a stall of the whole
# program (wine runs its threads, the sound output's among them, there).
device_wine_process() {
    ps -e -o pid=,ppid=,args= | awk -v root="$1" '
        { parent[$1] = $2; line[$1] = $0 }
        END {
            for (p in line) {
                if (line[p] !~ /tavrek\.exe/) continue
                for (q = p; q != "" && q != 0 && q != 1; q = parent[q])
                    if (q == root) { print p; exit }
            }
        }'
}

# device_s EXPR: seconds to a tenth, rounded as printf rounds; one awk each,
# on a failure or once per stretch judged.
device_s() { awk "BEGIN { printf \"%.1f\", $1 }"; }

# device_report NAME FILE FROM TO: sys_judge_tone over [FROM, TO) of the
# recording FILE, its report kept as an artefact, and the sound path's part
# named in the log: each dropout (where, seconds into the stretch; how long;
# where the tone went on) and each re-sync of wine's. Sets JUDGE_REPORT (the
# output), JUDGE_START, JUDGE_UNTIL, JUDGE_BREAKS, JUDGE_FIRST_BREAK (empty
# when none), JUDGE_DROPOUTS, JUDGE_RESYNCS and JUDGE_RATE (the sink's
# samples per second).
device_report() {
    local name=$1 file=$2 from=$3 to=$4
    local report="$SYS_ARTIFACTS/judge-${name// /_}.txt"
    JUDGE_REPORT=$(sys_judge_tone "$TONE_CHECK" "$file" "$from" "$to")
    echo "$JUDGE_REPORT" >"$report"
    JUDGE_START=$(sys_value tone_start "$JUDGE_REPORT")
    JUDGE_UNTIL=$(sys_value checked_until "$JUDGE_REPORT")
    JUDGE_BREAKS=$(sys_value tone_breaks "$JUDGE_REPORT")
    JUDGE_DROPOUTS=$(sys_value dropouts "$JUDGE_REPORT")
    JUDGE_RESYNCS=$(sys_value resyncs "$JUDGE_REPORT")
    JUDGE_FIRST_BREAK=$(sys_value tone_break "$JUDGE_REPORT" | cut -d, -f1)
    # The sink's rate in samples per 1000 s, and as samples a second for the
    # reports below (six decimals, the form they have always had).
    sys__sink_rate_ks JUDGE_RATE_KS
    printf -v JUDGE_RATE '%d.%06d' $((JUDGE_RATE_KS / 1000)) $((JUDGE_RATE_KS % 1000 * 1000))
    local named
    named=$(sed -n 's/^dropout=//p' <<<"$JUDGE_REPORT" | awk -F, -v from="$from" -v rate="$JUDGE_RATE" '
        { printf "%s%.1f s +%.0f ms (%s)", (NR > 1 ? ", " : ""), ($1 - from) / rate, $2 * 1000 / rate,
              ($3 == "due" ? "went on at the slot due" : "went on " $3) }')
    sys_log "$name: $JUDGE_DROPOUTS dropout(s) of wine's output${named:+: $named}"
    named=$(sed -n 's/^resync=//p' <<<"$JUDGE_REPORT" | awk -F, -v from="$from" -v rate="$JUDGE_RATE" '
        { printf "%s%.1f s: %d samples %s, %.0f ms %s a dropout", (NR > 1 ? ", " : ""),
              ($1 - from) / rate, $3, ($2 == "lost" ? "lost" : "repeated"),
              ($4 < 0 ? -$4 : $4) * 1000 / rate, ($4 < 0 ? "before" : "after") }')
    [ "$JUDGE_RESYNCS" = 0 ] || sys_log "$name: $JUDGE_RESYNCS re-sync(s) of wine's output: $named"
}

# device_judge NAME FROM TO [BREAKS WHY [DROPOUTS]]: device_report on the
# current recording, and the verdict: the check NAME fails on any break of the
# tone (beyond BREAKS, which WHY explains), on more dropouts than allowed (one
# per 2 s and one more, or DROPOUTS where that is more), when the stretch
# opens with more silence than a dropout, and when it is not judged to its
# end: the recording ends before TO, or the tone stops before TO and does not
# come back. Short of TO it may end only at a dropout that runs over TO (the
# tone goes on after it) or within the 10 ms that sys_judge_tone skips after
# a break.
device_judge() {
    local name=$1 from=$2 to=$3 breaks=${4:-0} why=${5:-} allowed slips length
    device_report "$name" "$SYS_REC_FILE" "$from" "$to"
    local report="$SYS_ARTIFACTS/judge-${name// /_}.txt" rate=$JUDGE_RATE
    length=$(($(stat -c %s "$SYS_REC_FILE") / 2))
    if [ "$length" -lt "$to" ]; then
        fail "$name" "expected: the recording to sample $to" \
            "heard:    the recording ends at sample $length, $((to - length)) samples ($(device_s "($to - $length) / $rate") s) short" \
            "report:   $report"
        return 1
    fi
    # Per second of the wall clock: the recording runs at the sink's rate,
    # and wine's dropouts and slips come with the time that passes.
    allowed=$(((to - from) * 1000 / (JUDGE_RATE_KS * 2) + 1))
    [ "${6:-0}" -le "$allowed" ] || allowed=$6
    slips=$(((to - from) * 1000 / (JUDGE_RATE_KS * WINE_SLIP_SECONDS) + 1))
    if [ "$breaks" -lt "$slips" ]; then
        breaks=$slips
        why="wine's own slips, one per $WINE_SLIP_SECONDS s and one more"
    fi
    if [ -z "$JUDGE_START" ]; then
        fail "$name" "expected: the start tone from sample $from" "heard:    silence to sample $to" \
            "report:   $report"
        return 1
    fi
    if [ "$JUDGE_START" -gt $((from + SYS_RATE / 4)) ]; then
        fail "$name" "expected: the start tone from sample $from" \
            "heard:    silence for $(device_s "($JUDGE_START - $from) / $rate") s first" \
            "report:   $report"
        return 1
    fi
    if [ "$JUDGE_BREAKS" -gt "$breaks" ]; then
        fail "$name" "expected: the start table sample for sample, $breaks breaks${why:+ ($why)}" \
            "heard:    $JUDGE_BREAKS break(s) in $(device_s "($to - $from) / $rate") s, the first" \
            "          $(device_s "($JUDGE_FIRST_BREAK - $from) / $rate") s into it (position,kind,size:" \
            "          $(sed -n 's/^tone_break=//p' <<<"$JUDGE_REPORT" | head -n4 | tr '\n' ' '))" \
            "report:   $report"
        return 1
    fi
    if [ "$JUDGE_DROPOUTS" -gt "$allowed" ]; then
        fail "$name" "expected: at most $allowed dropouts of wine's output" \
            "heard:    $JUDGE_DROPOUTS" "report:   $report"
        return 1
    fi
    local reached=$JUDGE_UNTIL over
    over=$(sed -n "s/^dropout=$JUDGE_UNTIL,\([0-9]*\),.*/\1/p" <<<"$JUDGE_REPORT" | head -n1)
    [ -z "$over" ] || reached=$((JUDGE_UNTIL + over))
    if [ $((reached + SYS_RATE / 100)) -lt "$to" ]; then
        fail "$name" "expected: the start tone judged to sample $to" \
            "heard:    judged to sample $JUDGE_UNTIL, $(device_s "($to - $JUDGE_UNTIL) / $rate") s short:" \
            "          the tone does not go on there ($(sys__zeros "$SYS_REC_FILE" "$JUDGE_UNTIL" \
                $((to - JUDGE_UNTIL))) zero samples follow)" \
            "report:   $report"
        return 1
    fi
    if [ "$JUDGE_BREAKS" -gt 0 ]; then
        sys_log "$name: $JUDGE_BREAKS break(s) allowed, $why:" \
            "$(sed -n 's/^tone_break=//p' <<<"$JUDGE_REPORT" | tr '\n' ' ')"
    fi
    pass "$name: $(device_s "($JUDGE_UNTIL - $from) / $rate") s judged sample for sample, $JUDGE_BREAKS break(s) ($breaks allowed), $JUDGE_DROPOUTS of $allowed dropouts allowed, $JUDGE_RESYNCS re-sync(s)"
}

# The program for DEVICE_SECONDS on a sink at each of DEVICE_SPEEDS: from its
# second second on, the start table with no break. The sink's rate is
# measured against the system clock from the recording's growth: a clock
# that did not take leaves nothing to show and fails. Beside the program,
# on a second null sink of the same server, loop_check.exe plays the start
# tone looped by the device alone, with no refill: the breaks in its
# recording are the sound path's own at the same time and load (on a busy
# machine wine loses a few samples now and then with no silence at all).
# The program's recording may hold as many breaks as that one, or wine's
# own slips (WINE_SLIP_SECONDS), whichever is more.
# device_sink_rate NAME SPEED RATE: the sink took RATE samples a second of
# the system clock; it must be SPEED times 44,100, within 1 %.
device_sink_rate() {
    local name=$1 speed=$2 rate=$3 percent want percent_u want_u shown _
    sys__percent_off percent_u "$rate"
    sys__to_seconds percent "$percent_u"
    sys__to_us want_u "$speed"
    want_u=$(((want_u - 1000000) * 100))
    sys__to_seconds want "$want_u"
    sys__tenths shown _ "$percent_u"
    sys_log "$name: the sink took $rate samples/s ($shown % against the system clock)"
    if [ $((percent_u - want_u)) -gt 1000000 ] || [ $((percent_u - want_u)) -lt -1000000 ]; then
        fail "$name: the sink's clock" "expected: $want % (within 1 %)" "seen:     $percent %"
        return 1
    fi
}

test_device_clock() {
    local exe=build/win64/ui/tavrek.exe loop=build/win64/tests/wine/loop_check.exe
    built "device clock" "$exe" || return
    built "device clock: loop_check" "$loop" || return
    local speed speed_u name t0 n0 t1 n1 loop_rec loop_pid loop_file loop_first
    for speed in "${DEVICE_SPEEDS[@]}"; do
        name="device clock x$speed"
        sys__to_us speed_u "$speed"
        device_server "$speed" || {
            fail "$name" "expected: a sound server at x$speed" "seen:     none"
            continue
        }
        pactl load-module module-null-sink sink_name="${SINK}_loop" format=s16le rate=$SYS_RATE \
            channels=1 sink_properties=device.description=TavrekLoopSink >/dev/null
        loop_file="$SYS_ARTIFACTS/device-clock-$speed-loop.raw"
        ${SYS_PRIORITY[@]+"${SYS_PRIORITY[@]}"} parec -d "${SINK}_loop.monitor" --format=s16le \
            --channels=1 --rate=$SYS_RATE --raw --latency-msec=20 >"$loop_file" 2>>"$SYS_ROOT/parec.log" &
        loop_rec=$!
        sys_track "$loop_rec"
        PULSE_SINK="${SINK}_loop" wine_run "$loop" $((DEVICE_SECONDS + 3)) 2>/dev/null |
            tr -d '\r' >"$SYS_ARTIFACTS/device-clock-$speed-loop.txt" &
        loop_pid=$!
        sys_track "$loop_pid"
        start_recorder "$SYS_ARTIFACTS/device-clock-$speed.raw" || continue
        device_program "device-clock-$speed" || {
            sys_stop "$WIN_PID"
            continue
        }
        t0=$(sys_now)
        n0=$(sys_rec_samples)
        sleep $((DEVICE_SECONDS + 1))
        t1=$(sys_now)
        n1=$(sys_rec_samples)
        close_and_expect_exit "$WIN_PID" "on the sink at x$speed"
        sys_wait_exit "$loop_pid" 15 || sys_stop "$loop_pid"
        sleep 0.5
        sys_stop "$SYS_PAREC_PID"
        sys_stop "$loop_rec"
        sys__to_us t0 "$t0"
        sys__to_us t1 "$t1"
        device_sink_rate "$name" "$speed" $(((n1 - n0) * 1000000 / (t1 - t0))) || continue
        loop_first=$(SYS_REC_FILE=$loop_file first_sound)
        if [ -z "$loop_first" ]; then
            fail "$name: wine alone" "expected: the tone of loop_check.exe" \
                "heard:    silence ($(head -n1 "$SYS_ARTIFACTS/device-clock-$speed-loop.txt"))"
            continue
        fi
        # From one second (of the wall clock, at the sink's rate) after the
        # first sound, DEVICE_SECONDS long.
        device_report "$name, wine alone" "$loop_file" $((loop_first + SYS_RATE * speed_u / 1000000)) \
            $((loop_first + SYS_RATE * speed_u * (DEVICE_SECONDS + 1) / 1000000))
        sys_log "$name, wine alone beside it (loop_check.exe, no refill): $JUDGE_BREAKS break(s)" \
            "with no silence near them, $JUDGE_DROPOUTS dropout(s), $JUDGE_RESYNCS re-sync(s)"
        device_judge "$name" $((WIN_FIRST + SYS_RATE * speed_u / 1000000)) \
            $((WIN_FIRST + SYS_RATE * speed_u * (DEVICE_SECONDS + 1) / 1000000)) \
            "$JUDGE_BREAKS" "as many as wine alone beside it"
    done
}

# device_start NAME RECORDING: the program on a server of the true clock,
# recorded into RECORDING.raw, after 5 s of its tone; false (with the fault
# said) when any of it cannot be had.
device_start() {
    local name=$1
    built "$name" build/win64/ui/tavrek.exe || return 1
    device_server 1 || {
        fail "$name" "expected: a sound server" "seen:     none"
        return 1
    }
    start_recorder "$SYS_ARTIFACTS/$2.raw" || return 1
    device_program "${name// /-}" || {
        sys_stop "$WIN_PID"
        return 1
    }
    sys_wait_rec_until $((WIN_FIRST + 5 * SYS_RATE)) 20
    return 0
}

# The whole program stopped for 1.3 s after 5 s of tone.
test_device_stall() {
    device_start "device stall" device-stall || return
    local stopped stop_pos
    stopped=$(sys_now)
    kill -STOP "$WIN_PROCESS"
    sleep 1.3
    kill -CONT "$WIN_PROCESS"
    stop_pos=$(sys_rec_position "$stopped")
    sys_log "device stall: process $WIN_PROCESS stopped for 1.3 s at recording sample $stop_pos"
    sys_wait_rec_until $((stop_pos + (DEVICE_AFTER + 3) * SYS_RATE)) $((DEVICE_AFTER + 20))
    close_and_expect_exit "$WIN_PID" "after the stall"
    sleep 0.5
    sys_stop "$SYS_PAREC_PID"
    # The stop is placed by the wall clock, which the recorder can only lag:
    # it shows no later in the recording.
    device_judge "device stall: before the stop" $((WIN_FIRST + SYS_RATE)) $((stop_pos - SYS_RATE / 2))
    device_judge "device stall: from 2 s after the stop for $DEVICE_AFTER s" \
        $((stop_pos + 2 * SYS_RATE)) $((stop_pos + (DEVICE_AFTER + 2) * SYS_RATE))
}

# The sound server killed while the program plays and a new one started.
# Wine's driver reports nothing when its server goes: every WinMM call still
# succeeds, and the device's position stops moving.
test_device_restart() {
    device_start "device restart" device-restart-before || return
    local server=$SYS_PULSE_PID
    kill -KILL "$server"
    sys_wait_for 10 sys__gone "$server"
    sys_untrack "$server"
    wait "$server" 2>/dev/null
    sys_stop "$SYS_PAREC_PID"
    sys_log "device restart: sound server killed"
    sleep 2.5
    if sys__gone "$WIN_PROCESS"; then
        fail "device restart" "expected: the program running without its server" "seen:     it ended"
        return
    fi
    sys_start_pulse "$SINK" "$SINK_DESC" || {
        fail "device restart" "expected: a second sound server" "seen:     none"
        sys_stop "$WIN_PID"
        return
    }
    local up back_by first
    up=$(sys_now)
    start_recorder "$SYS_ARTIFACTS/device-restart-after.raw" || {
        sys_stop "$WIN_PID"
        return
    }
    back_by=$(sys_rec_position "$(sys_later "$up" 3)")
    # A fresh null sink gives its recorder the first samples up to 2 s late:
    # a recorder that starts after the 3 s cannot see earlier than its own
    # start, and the tone must then be there within its first 100 ms.
    if [ "$back_by" -lt $((SYS_RATE / 10)) ]; then
        sys_log "device restart: the recorder started" \
            "$(sys_ms_between "$up" "$SYS_REC_T0") ms after the new server"
        back_by=$((SYS_RATE / 10))
    fi
    sys_wait_rec_until $((back_by + (DEVICE_AFTER + 1) * SYS_RATE)) $((DEVICE_AFTER + 20))
    close_and_expect_exit "$WIN_PID" "after the server restart"
    sleep 0.5
    sys_stop "$SYS_PAREC_PID"
    first=$(first_sound)
    if [ -z "$first" ]; then
        fail "device restart: tone back" "expected: the tone within 3 s of the new server" \
            "heard:    silence for the $(device_s "$(sys_rec_samples) / $SYS_RATE") s recorded"
        return
    fi
    local up_us rec_us
    sys__to_us up_us "$up"
    sys__to_us rec_us "$SYS_REC_T0"
    sys_log "device restart: tone back" \
        "$(((first * 1000000 - (up_us - rec_us) * SYS_RATE) / (1000 * SYS_RATE))) ms after the new server"
    if [ "$first" -gt "$back_by" ]; then
        fail "device restart: tone back" "expected: the tone by sample $back_by (3 s after the new server)" \
            "heard:    from sample $first"
        return
    fi
    pass "device restart: tone back within 3 s of the new server"
    device_judge "device restart: $DEVICE_AFTER s after the tone is due back" "$back_by" \
        $((back_by + DEVICE_AFTER * SYS_RATE))
}
