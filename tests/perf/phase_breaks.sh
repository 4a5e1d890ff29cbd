#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Counts the phase breaks in a recording of the 1000 Hz start tone (raw s16le
# mono 44.1 kHz): tone_check is run from FROM; where it reports a break, the
# break is counted and the check starts again 10 ms later, with the slot found
# there, until the recording (or TO) ends. A run of silence inside the tone is
# a dropout, counted apart; silence up to the end is where the tone stopped.
# Prints the count, the first break and the last.
#
# Usage: tests/perf/phase_breaks.sh FILE [FROM_SAMPLE [TO_SAMPLE]]
#   TONE_CHECK=PATH (default build/linux/tests/harness/judge/tone_check)
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
tone_check=${TONE_CHECK:-$repo/build/linux/tests/harness/judge/tone_check}
file=$1
from=${2:-0}
to=${3:-$(($(stat -c %s "$file") / 2))}
breaks=0
dropouts=0
first=""
last=""
while [ "$from" -lt "$to" ]; do
    out=$("$tone_check" --file "$file" --from-sample "$from" --to-sample "$to" \
        --expect 1000,50,sine --allow-dropouts 1000000)
    d=$(sed -n 's/^dropouts=//p' <<<"$out")
    # A tone that breaks is checked up to the break (checked_until).
    at=""
    [ "$(sed -n 's/^verdict=//p' <<<"$out")" = ok ] ||
        at=$(sed -n 's/^checked_until=//p' <<<"$out")
    if [ -z "$at" ]; then
        dropouts=$((dropouts + ${d:-0}))
        break
    fi
    dropouts=$((dropouts + ${d:-0}))
    # Silence from there to the end is where the tone stopped, not a break.
    if ! "$tone_check" --file "$file" --from-sample "$at" --first-sound >/dev/null ||
        [ "$("$tone_check" --file "$file" --from-sample "$at" --first-sound | sed 's/.*=//')" -ge "$to" ]; then
        break
    fi
    breaks=$((breaks + 1))
    first=${first:-$at}
    last=$at
    from=$((at + 441))
done
echo "breaks=$breaks"
echo "dropouts=$dropouts"
[ -n "$first" ] && echo "first_break=$first ($(awk "BEGIN { printf \"%.1f\", $first / 44100 }") s)"
[ -n "$last" ] && echo "last_break=$last ($(awk "BEGIN { printf \"%.1f\", $last / 44100 }") s)"
exit 0
