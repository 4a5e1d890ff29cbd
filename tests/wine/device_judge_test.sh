#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# device_judge (tests/wine/device_tests.sh), the verdict of the Windows
# suite's device tests, on recordings written by write_tone: a stretch heard
# whole passes; a recording that ends before the stretch does, or a tone that
# stops before it while the recording goes on, fails, however little of the
# stretch was judged. A dropout over the stretch's end (the tone goes on after
# it) passes, as the sound path's own. Wine's own slips pass up to the
# allowance of the wine that runs (wine_slip_seconds: one per 30 s for wine 8,
# one per 3 s for wine 10, and one more); one more slip than that fails, and a
# refill in the half being played, a slip every half second, fails under
# either.
#
#   device_judge_test.sh TONE_CHECK WRITE_TONE
set -uo pipefail
# shellcheck disable=SC2034  # TONE_CHECK and SYS_SINK_SPEED are read by the judge
TONE_CHECK=$1
WRITE_TONE=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../harness/lib.sh
source "$here/../harness/lib.sh"
# shellcheck source=device_tests.sh
source "$here/device_tests.sh"

SYS_ARTIFACTS=$(mktemp -d)
trap 'rm -rf "$SYS_ARTIFACTS"' EXIT
SYS_REC_FILE=$SYS_ARTIFACTS/rec.raw
# shellcheck disable=SC2034
SYS_SINK_SPEED=1
sys_log() { :; }
VERDICT=""
MESSAGE=""
fail() { VERDICT=fail; MESSAGE="$*"; }
pass() { VERDICT=pass; MESSAGE="$*"; }

LEAD=4410                    # silence before the tone: 0.1 s
FROM=$((LEAD + SYS_RATE))    # the stretch judged: from the tone's second second
TO=$((FROM + 10 * SYS_RATE)) # for 10 s
# slipped COUNT SIZE: pieces after the lead for a tone that loses SIZE samples
# COUNT times, evenly over the stretch, and goes on 1 s past it.
slipped() {
    local count=$1 size=$2 step pieces i
    step=$((10 * SYS_RATE / (count + 1)))
    pieces="tone:$((FROM - LEAD))"
    for ((i = 0; i < count; i++)); do
        pieces+=" tone:$step skip:$size"
    done
    echo "$pieces tone:$((TO + SYS_RATE - FROM - count * step))"
}
# name | pieces after the lead | verdict | words of the message | seconds a
# slip of wine's (30 when empty)
cases=(
    "whole, longer than the stretch|tone:$((TO + SYS_RATE - LEAD))|pass|10.0 s judged"
    "whole, ending with the stretch|tone:$((TO - LEAD))|pass|10.0 s judged"
    "dropout over the stretch's end|tone:$((TO - 2205 - LEAD)) silence:4410 tone:$SYS_RATE|pass|1 of 6 dropouts"
    "one sample short|tone:$((TO - 1 - LEAD))|fail|the recording ends at sample $((TO - 1))"
    "cut short after 5 s of the stretch|tone:$((FROM + 5 * SYS_RATE - LEAD))|fail|the recording ends at sample $((FROM + 5 * SYS_RATE))"
    "cut short before the stretch|tone:$((FROM - LEAD - 100))|fail|the recording ends at sample $((FROM - 100))"
    "tone stops after 5 s, recording goes on|tone:$((FROM + 5 * SYS_RATE - LEAD)) silence:$((10 * SYS_RATE))|fail|judged to sample $((FROM + 5 * SYS_RATE))"
    "wine 8: one slip in 10 s|$(slipped 1 12)|pass|1 break(s) (1 allowed)|30"
    "wine 8: two slips in 10 s|$(slipped 2 12)|fail|2 break(s) in 10.0 s|30"
    "wine 10: four slips in 10 s|$(slipped 4 22)|pass|4 break(s) (4 allowed)|3"
    "wine 10: five slips in 10 s|$(slipped 5 2)|fail|5 break(s) in 10.0 s|3"
    "wine 10: a slip every half second|$(slipped 19 100)|fail|19 break(s) in 10.0 s|3"
)

failures=0
for c in "${cases[@]}"; do
    IFS='|' read -r name pieces want words slip_seconds <<<"$c"
    # shellcheck disable=SC2034  # read by device_tests.sh's judge
    WINE_SLIP_SECONDS=${slip_seconds:-30}
    # shellcheck disable=SC2086  # the pieces are separate arguments
    "$WRITE_TONE" "$SYS_REC_FILE" 1000,50,sine silence:$LEAD $pieces || exit 2
    VERDICT=none
    MESSAGE=""
    device_judge "judge" "$FROM" "$TO"
    if [ "$VERDICT" != "$want" ] || [[ "$MESSAGE" != *"$words"* ]]; then
        echo "FAILED: $name: expected $want with \"$words\", got $VERDICT: $MESSAGE"
        failures=$((failures + 1))
    else
        echo "ok: $name: $VERDICT: $MESSAGE"
    fi
done
[ "$failures" -eq 0 ]
