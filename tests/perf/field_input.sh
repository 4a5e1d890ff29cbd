#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Hostile field input to the running Linux program: through the clipboard
# (xclip, then Ctrl+V; pasted text is not filtered by the digit rule) each
# case puts 10,000 characters, control characters, Cyrillic or nothing into
# one of the two fields and then presses a step or shape button with Space.
# Before the press both fields are read back through the clipboard (Ctrl+A,
# Ctrl+C), and the expected field texts are worked out from what the fields
# held, with the reading, wrap and clamp rules of the dialog; after the press
# both fields must show exactly those texts. At the end the program must still
# run and exit with code 0 on Escape. Artefacts in
# build/artifacts/perf/field-input/.
#
# Usage: tests/perf/field_input.sh
set -uo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"
export LC_ALL=C.UTF-8
command -v xclip >/dev/null || perf_fail "xclip is missing"

perf_build
perf_init field-input
perf_environment

# Tab stops of the dialog, in order; the focus starts on OK.
OK=0 F_PLUS_1000=1 F_PLUS_100=2 F_PLUS_10=3 F_PLUS_1=4 F_MINUS_1000=5 F_MINUS_100=6
F_MINUS_10=7 F_MINUS_1=8 A_PLUS_10=9 A_PLUS_1=10 A_MINUS_10=11 A_MINUS_1=12
SINE=13 SQUARE=14 RAMP=15 FREQ=16 AMP=17 STOPS=18
FOCUS=$OK

goto() {
    local n=$((($1 - FOCUS + STOPS) % STOPS)) keys=()
    for ((k = 0; k < n; k++)); do keys+=(Tab); done
    if [ $n -gt 0 ]; then xdotool key --delay 30 "${keys[@]}" || perf_fail "xdotool"; fi
    FOCUS=$1
}

# read_field STOP: the field's whole text, through the clipboard, into
# FIELD_TEXT (not printed: the focus must be tracked in this shell).
# An empty field copies nothing, so the clipboard holds a marker before.
read_field() {
    goto "$1"
    printf '<not copied>' | xclip -selection clipboard -t UTF8_STRING -i || perf_fail "xclip"
    xdotool key --delay 30 ctrl+a ctrl+c || perf_fail "xdotool"
    sleep 0.2
    FIELD_TEXT=$(timeout 5 xclip -selection clipboard -o -t UTF8_STRING 2>/dev/null)
    [ "$FIELD_TEXT" = '<not copied>' ] && FIELD_TEXT=""
}

# paste_into STOP FILE: replaces the field's text with the file's (empty: deletes).
paste_into() {
    goto "$1"
    if [ -s "$2" ]; then
        xclip -selection clipboard -t UTF8_STRING -i "$2" || perf_fail "xclip"
        sleep 0.2
        xdotool key --delay 30 ctrl+a ctrl+v || perf_fail "xdotool"
    else
        xdotool key --delay 30 ctrl+a BackSpace || perf_fail "xdotool"
    fi
    sleep 0.3
}

# The dialog's number reading: the first 99 characters, white space (9 to 13
# and 32) skipped, one sign, decimal digits in wrapping 32-bit arithmetic.
field_number() {
    local t=${1:0:99} i=0 neg=0 v=0 c
    while ((i < ${#t})); do
        case ${t:i:1} in
        ' ' | $'\t' | $'\n' | $'\v' | $'\f' | $'\r') i=$((i + 1)) ;;
        *) break ;;
        esac
    done
    c=${t:i:1}
    if [ "$c" = + ]; then
        i=$((i + 1))
    elif [ "$c" = - ]; then
        neg=1
        i=$((i + 1))
    fi
    while ((i < ${#t})); do
        c=${t:i:1}
        case $c in
        [0123456789]) v=$(((v * 10 + c) & 0xFFFFFFFF)) ;;
        *) break ;;
        esac
        i=$((i + 1))
    done
    ((neg)) && v=$(((-v) & 0xFFFFFFFF))
    ((v >= 2147483648)) && v=$((v - 4294967296))
    echo "$v"
}
add32() {
    local v=$((($1 + $2) & 0xFFFFFFFF))
    ((v >= 2147483648)) && v=$((v - 4294967296))
    echo "$v"
}

# expect BUTTON FREQ_TEXT AMP_TEXT: the two field texts after the press.
expect() {
    local f a
    f=$(field_number "$2")
    a=$(field_number "$3")
    case $1 in
    "$F_PLUS_1000") f=$(add32 "$f" 1000) ;;
    "$F_PLUS_100") f=$(add32 "$f" 100) ;;
    "$F_PLUS_10") f=$(add32 "$f" 10) ;;
    "$F_PLUS_1") f=$(add32 "$f" 1) ;;
    "$F_MINUS_1000") f=$(add32 "$f" -1000) ;;
    "$F_MINUS_100") f=$(add32 "$f" -100) ;;
    "$F_MINUS_10") f=$(add32 "$f" -10) ;;
    "$F_MINUS_1") f=$(add32 "$f" -1) ;;
    "$A_PLUS_10") a=$(add32 "$a" 10) ;;
    "$A_PLUS_1") a=$(add32 "$a" 1) ;;
    "$A_MINUS_10") a=$(add32 "$a" -10) ;;
    "$A_MINUS_1") a=$(add32 "$a" -1) ;;
    esac
    if ((a > 100)); then a=0; elif ((a < 0)); then a=100; fi
    if ((f < 1)); then f=1; elif ((f > 22050)); then f=22050; fi
    EXPECT_FREQ="$f Гц"
    EXPECT_AMP="$a %"
}

# short TEXT: at most 24 characters, control characters shown as "?".
short() {
    local t=${1:0:24}
    t=${t//[[:cntrl:]]/?}
    [ ${#1} -gt 24 ] && t="$t..."
    echo "$t"
}

# The cases: name, field, content (written by a command), button.
D=$PERF_OUT/cases
mkdir -p "$D"
yes 1234567890 | tr -d '\n' | head -c 10000 >"$D/digits"
yes Я | tr -d '\n' | head -c 20000 >"$D/cyrillic" # 10,000 letters of 2 bytes
printf '\t\v\f\r 42\001\002xyz' >"$D/control"
: >"$D/nothing"
printf -- '-%s5' "$(printf '0%.0s' $(seq 36))" >"$D/sign-zeros"
{
    head -c 10000 /dev/zero | tr '\0' ' '
    printf 5
} >"$D/spaces-then-digit"
printf 'Гц 77' >"$D/cyrillic-first"
printf 4294967297 >"$D/wraps"
printf '\n\n123\n' >"$D/newlines"
yes $'\033\007\177' | tr -d '\n' | head -c 10000 >"$D/escapes"
cases=(
    "digits $FREQ $F_PLUS_1"
    "cyrillic $AMP $SINE"
    "control $FREQ $F_PLUS_10"
    "nothing $FREQ $SQUARE"
    "sign-zeros $AMP $A_PLUS_1"
    "spaces-then-digit $FREQ $RAMP"
    "cyrillic-first $AMP $A_MINUS_1"
    "wraps $FREQ $SINE"
    "newlines $FREQ $F_MINUS_1"
    "escapes $AMP $A_PLUS_10"
    "nothing $AMP $F_MINUS_1000"
)

perf_launch tavrek "$TAVREK"
sys_wait_for 10 perf_child_pid || perf_fail "no process"
CHILD=$(perf_child_pid)
perf_focus_dialog "$CHILD"

passed=0
failed=0
for c in "${cases[@]}"; do
    read -r name field button <<<"$c"
    paste_into "$field" "$D/$name"
    read_field "$FREQ"
    freq_before=$FIELD_TEXT
    read_field "$AMP"
    amp_before=$FIELD_TEXT
    expect "$button" "$freq_before" "$amp_before"
    goto "$button"
    xdotool key space || perf_fail "xdotool"
    sleep 0.3
    kill -0 "$CHILD" 2>/dev/null || perf_fail "tavrek ended in case $name"
    read_field "$FREQ"
    freq_after=$FIELD_TEXT
    read_field "$AMP"
    amp_after=$FIELD_TEXT
    held="before: \"$(short "$freq_before")\" \"$(short "$amp_before")\", ${#freq_before}/${#amp_before} characters"
    if [ "$freq_after" = "$EXPECT_FREQ" ] && [ "$amp_after" = "$EXPECT_AMP" ]; then
        passed=$((passed + 1))
        echo "ok   $name: \"$freq_after\" \"$amp_after\" ($held)"
    else
        failed=$((failed + 1))
        echo "FAIL $name: shows \"$(short "$freq_after")\" \"$(short "$amp_after")\", expected \"$EXPECT_FREQ\" \"$EXPECT_AMP\" ($held)"
    fi
done | tee "$PERF_OUT/cases.txt"
sys_screenshot "$PERF_OUT/dialog-at-end.png" "$DIALOG"
FOCUS=$OK # the last press moved the focus; Escape does not care where it is
perf_close_with_escape "$PERF_PID" 10
passed=$(grep -c '^ok ' "$PERF_OUT/cases.txt")
failed=$(grep -c '^FAIL ' "$PERF_OUT/cases.txt")
echo "field input: $passed passed, $failed failed; exit code $SYS_EXIT_CODE after Escape" |
    tee "$PERF_OUT/summary.txt"
[ "$failed" -eq 0 ] && [ "$SYS_EXIT_CODE" = 0 ]
