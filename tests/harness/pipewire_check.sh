#!/usr/bin/env bash

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# The private PipeWire of the system tests on its own, without the program:
# it starts (PipeWire, WirePlumber, pipewire-pulse) with its null sink as the
# default sink and no daemon thread real-time or reniced (the priority check
# of sys_start_pipewire), and a known signal played by pacat comes back from
# parec on the sink's monitor sample for sample. The signal is 3 s of
# 16-bit noise drawn afresh each run over the whole range (-32768..32767),
# so that any conversion that is not exact on some values shows. A quick
# look at the sandbox on a new system (about 15 s).
#
# Usage: tests/harness/pipewire_check.sh
# Exit code 0 when all three hold.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
# shellcheck source=tests/harness/lib.sh
source tests/harness/lib.sh
sys_init pipewire-check
SINK=tavrek_check

sys_start_pipewire "$SINK" "Tavrek check" || {
    echo "FAIL: the PipeWire sandbox did not start"
    exit 1
}
default=$(pactl get-default-sink 2>/dev/null)
if [ "$default" != "$SINK" ]; then
    echo "FAIL: the default sink is '$default', not $SINK"
    exit 1
fi
echo "default sink: $default"

signal=$SYS_ROOT/signal.raw rec=$SYS_ROOT/rec.raw
head -c $((SYS_RATE * 2 * 3)) /dev/urandom >"$signal"
sys_start_parec "$SINK" "$rec" || exit 1
sleep 1
pacat --format=s16le --channels=1 --rate=$SYS_RATE --raw "$signal" || {
    echo "FAIL: pacat"
    exit 1
}
sleep 1
sys_stop "$SYS_PAREC_PID"

# The signal's place in the recording: the first offset where its first
# 32 samples stand; from there the whole signal must follow unchanged.
python3 - "$signal" "$rec" <<'PY'
import sys
sig = open(sys.argv[1], 'rb').read()
rec = open(sys.argv[2], 'rb').read()
at = -1
pos = rec.find(sig[:64])
while pos >= 0:
    if pos % 2 == 0:
        at = pos
        break
    pos = rec.find(sig[:64], pos + 1)
if at < 0:
    print("FAIL: the signal's start is not in the recording (%d bytes)" % len(rec))
    sys.exit(1)
got = rec[at:at + len(sig)]
if len(got) < len(sig):
    print("FAIL: the recording ends %d samples into the signal" % (len(got) // 2))
    sys.exit(1)
bad = [i // 2 for i in range(0, len(sig), 2) if sig[i:i + 2] != got[i:i + 2]]
if bad:
    zeros = sum(1 for k in bad if got[2 * k:2 * k + 2] == b"\0\0")
    print("FAIL: %d of %d samples differ, from sample %d to %d of the signal; %d of them "
          "recorded as 0 (a dropout)" % (len(bad), len(sig) // 2, bad[0], bad[-1], zeros))
    sys.exit(1)
print("bit-exact: %d samples at sample %d of the recording" % (len(sig) // 2, at // 2))
PY
rc=$?
[ $rc -eq 0 ] && echo "PASS: PipeWire sandbox" || echo "FAIL: PipeWire sandbox"
exit $rc
