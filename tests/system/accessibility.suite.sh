#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The Linux program as a screen reader finds it, through AT-SPI: on a private
# X display, sound server, D-Bus session and accessibility bus, with Qt's
# accessibility switched on (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), as Orca
# would have it:
#   tree    the dialog's accessibility tree (artefact tree.txt, and printed);
#   names   every control of tests/system/accessible_names.tsv has its role,
#           name, group (the group box around it in the tree) and description,
#           the picture is not presented, and nothing else is there;
#   events  what the screen reader is told while the keyboard works the
#           dialog: each Tab's focus with its group (the Tab order of the
#           template), "+100" pressed with Space changing the field named
#           after its group to 1100 Гц, the status line's text changing to the
#           output device's name about 35 s after the start; Escape then ends
#           the program with exit code 0;
#   default the default button follows the focus as on Windows: at the start
#           OK is focused and default; after Tab "+1000" is both and OK
#           neither, and Return there steps the frequency to 2000 Гц; with the
#           focus in a field (Shift+Tab twice) OK is default again and Return
#           ends the program with exit code 0; Return at the start too.
# Artefacts go to build/artifacts/accessibility. About 50 s, most of it the
# wait for the status line.
#
# TAVREK_SYS_BUILD=DIR uses an existing build directory instead of configuring
# and building the linux preset.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
REPO=$(pwd)
source tests/harness/lib.sh
source tests/harness/atspi.sh

SINK=tavrek_a11y
SINK_DESC=Tavrek_A11y_Sink
TABLE=$REPO/tests/system/accessible_names.tsv
CHECK=$REPO/tests/harness/atspi_check.py
# Debian's interpreter, which has pyatspi (python3-pyatspi).
PYTHON=/usr/bin/python3
# A check's result, in the sandbox's one form (sys_pass, sys_fail).
fail() { sys_fail "$@"; }
pass() { sys_pass "$1"; }

build_dir=${TAVREK_SYS_BUILD:-}
if [ -z "$build_dir" ]; then
    build_dir=$REPO/build/linux
    { cmake --preset linux >/dev/null && cmake --build --preset linux -j 2 --target tavrek; } ||
        {
            echo "accessibility: the build failed"
            exit 1
        }
fi
TAVREK=$build_dir/ui/tavrek
[ -x "$TAVREK" ] || {
    echo "accessibility: missing $TAVREK"
    exit 1
}

# table_field CONTROL COLUMN: a column (1-5) of the control's row.
table_field() { awk -F'\t' -v c="$1" -v n="$2" '$1 == c { print $n }' "$TABLE"; }
dash_empty() { [ "$1" = - ] && echo "" || echo "$1"; }

main() {
    sys_init accessibility
    local t_start
    t_start=$(sys_now)
    sys_start_xvfb || fail "X display" "expected: Xvfb" "seen:     none"
    sys_start_pulse "$SINK" "$SINK_DESC" || fail "sound server" "expected: PulseAudio" "seen: none"
    sys_start_atspi || fail "accessibility bus" "expected: at-spi-bus-launcher" "seen:     none"
    [ ${#SYS_FAILED[@]} -eq 0 ] || finish "$t_start"

    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "${SYS_PRIORITY[@]}" "$TAVREK" \
        >"$SYS_ROOT/tavrek.log" 2>&1 &
    local pid=$!
    sys_track "$pid"
    if ! sys_focus_dialog "$pid"; then
        fail "dialog" "expected: the window \"$SYS_CAPTION\"" "seen:     none"
        finish "$t_start"
    fi

    # The tree, as a listing.
    local tree=$SYS_ARTIFACTS/tree.txt
    if "$PYTHON" "$CHECK" tree "$pid" >"$tree" 2>"$SYS_ARTIFACTS/tree.err"; then
        pass "accessibility tree ($(wc -l <"$tree") objects, $tree)"
        sed 's/^/     /' "$tree" >&2
    else
        fail "accessibility tree" "expected: the program on the accessibility bus" \
            "seen:     $(cat "$SYS_ARTIFACTS/tree.err")"
        finish "$t_start"
    fi

    # Every control by the table.
    local names=$SYS_ARTIFACTS/names.txt
    if "$PYTHON" "$CHECK" check "$pid" "$TABLE" >"$names" 2>&1; then
        pass "names, groups and descriptions: $(grep -c '^ok' "$names") rows of $(basename "$TABLE")"
    else
        fail "names, groups and descriptions" "expected: every row as in $(basename "$TABLE")" \
            "$(grep -v '^ok' "$names")"
    fi

    # The keyboard at work, as the screen reader hears it (nothing is
    # recorded: the key positions are not used).
    # shellcheck disable=SC2034  # read by lib.sh's sys_rec_position
    SYS_REC_T0=$(sys_now)
    local events=$SYS_ARTIFACTS/events.txt
    "$PYTHON" "$CHECK" events "$pid" 50 >"$events" 2>"$SYS_ARTIFACTS/events.err" &
    local listener=$!
    sys_track "$listener"
    sys_wait_for 20 grep -q '^listening' "$events" ||
        fail "event listener" "expected: listening" "seen:     $(cat "$SYS_ARTIFACTS/events.err")"
    sys_key Tab Tab space
    sys_key Tab Tab Tab Tab Tab Tab Tab
    # The status line shows the device about 35 s after the start.
    if sys_wait_exit "$listener" 55; then
        expect_status=$(printf 'name\tlabel\t%s' "$SINK_DESC")
        if grep -qxF "$expect_status" "$events"; then
            pass "status line's change announced $(sys_seconds_since "$t_start") s after the start: \"$SINK_DESC\""
        else
            fail "status line's change announced" "expected: $expect_status" \
                "seen:     $(grep '^name' "$events" | tr '\t\n' ' ;')"
        fi
    else
        fail "event listener ends" "expected: within 55 s" "seen:     still running"
        sys_stop "$listener"
    fi
    local control expected=() seen=()
    for control in IDC_FREQUENCY_PLUS_1000 IDC_FREQUENCY_PLUS_100 IDC_FREQUENCY_PLUS_10 \
        IDC_FREQUENCY_PLUS_1 IDC_FREQUENCY_MINUS_1000 IDC_FREQUENCY_MINUS_100 \
        IDC_FREQUENCY_MINUS_10 IDC_FREQUENCY_MINUS_1 IDC_AMPLITUDE_PLUS_10; do
        expected+=("$(table_field "$control" 3) in $(table_field "$control" 4) [$(dash_empty "$(table_field "$control" 5)")]")
    done
    mapfile -t seen < <(awk -F'\t' '$1 == "focus" { printf "%s in %s [%s]\n", $3, $4, $5 }' "$events")
    if [ "${seen[*]}" = "${expected[*]}" ]; then
        pass "focus announced with its group, Tab by Tab: ${#seen[@]} steps"
    else
        fail "focus announced with its group, Tab by Tab" "expected: ${expected[*]}" \
            "seen:     ${seen[*]}"
    fi
    local field
    field=$(printf 'text\ttext\t%s\t1100 Гц' "$(table_field IDC_FREQUENCY 3)")
    if grep -qxF "$field" "$events"; then
        pass "\"+100\" announced as the field \"$(table_field IDC_FREQUENCY 3)\" now reading 1100 Гц"
    else
        fail "frequency field's change announced" "expected: $field" \
            "seen:     $(grep '^text' "$events" | tr '\t\n' ' ;')"
    fi

    sys_key Escape
    if sys_wait_exit "$pid" 5; then
        [ "$SYS_EXIT_CODE" = 0 ] && pass "Escape ends the program with exit code 0" ||
            fail "exit code after Escape" "expected: 0" "seen:     $SYS_EXIT_CODE"
    else
        fail "program ends after Escape" "expected: within 5 s" "seen:     still running"
    fi
    default_button
    finish "$t_start"
}

# expect_states PID WHAT LINE...: the dialog's focused and default objects
# (atspi_check.py states) become LINE... within 5 s.
expect_states() {
    local pid=$1 what=$2
    shift 2
    local want seen deadline
    want=$(printf '%s\n' "$@" | sort)
    deadline=$(sys__deadline 5)
    while :; do
        seen=$("$PYTHON" "$CHECK" states "$pid" 2>&1)
        [ "$seen" = "$want" ] && break
        if sys__past "$deadline"; then
            fail "$what" "expected: $(tr '\t\n' ' ;' <<<"$want")" "seen:     $(tr '\t\n' ' ;' <<<"$seen")"
            return 1
        fi
        sleep 0.2
    done
    pass "$what: $(tr '\t\n' ' ;' <<<"$seen")"
}

# start_dialog: the program again, its dialog given the keyboard; sets PID.
start_dialog() {
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "${SYS_PRIORITY[@]}" "$TAVREK" \
        >>"$SYS_ROOT/tavrek.log" 2>&1 &
    PID=$!
    sys_track "$PID"
    sys_focus_dialog "$PID" || {
        fail "dialog" "expected: the window \"$SYS_CAPTION\"" "seen:     none"
        return 1
    }
}

# expect_exit WHAT: the program of start_dialog ends with exit code 0.
expect_exit() {
    if sys_wait_exit "$PID" 5; then
        [ "$SYS_EXIT_CODE" = 0 ] && pass "$1 ends the program with exit code 0" ||
            fail "exit code after $1" "expected: 0" "seen:     $SYS_EXIT_CODE"
    else
        fail "program ends after $1" "expected: within 5 s" "seen:     still running"
        sys_stop "$PID"
    fi
}

default_button() {
    local ok plus field t
    t=$(printf '\t')
    ok="push button${t}OK$t-"
    plus="push button$t$(table_field IDC_FREQUENCY_PLUS_1000 3)$t$(table_field IDC_FREQUENCY_PLUS_1000 4)"
    field="text$t$(table_field IDC_AMPLITUDE 3)$t$(table_field IDC_AMPLITUDE 4)"
    start_dialog || return
    expect_states "$PID" "at the start OK is focused and default" "focused$t$ok" "default$t$ok"
    sys_key Tab
    expect_states "$PID" "after Tab \"+1000\" is focused and default, OK neither" \
        "focused$t$plus" "default$t$plus"
    sys_key Return
    local frequency deadline
    deadline=$(sys__deadline 5)
    while :; do
        frequency=$("$PYTHON" "$CHECK" read "$PID" "$(table_field IDC_FREQUENCY 3)" 2>&1)
        [ "$frequency" = "2000 Гц" ] && break
        sys__past "$deadline" && break
        sleep 0.2
    done
    [ "$frequency" = "2000 Гц" ] && pass "Return on the default \"+1000\" steps the frequency to 2000 Гц" ||
        fail "Return on the default \"+1000\"" "expected: the field reading \"2000 Гц\"" \
            "seen:     $frequency"
    sys_key shift+Tab shift+Tab
    expect_states "$PID" "with the focus in a field OK is default again" "focused$t$field" \
        "default$t$ok"
    sys_key Return
    expect_exit "Return in a field"
    start_dialog || return
    sys_key Return
    expect_exit "Return at the start"
}

finish() {
    sys_log "accessibility suite took $(sys_seconds_since "$1") s"
    if [ ${#SYS_FAILED[@]} -gt 0 ]; then
        sys_log "failed: ${#SYS_FAILED[@]} check(s); artefacts in $SYS_ARTIFACTS"
        exit 1
    fi
    exit 0
}

main "$@"
