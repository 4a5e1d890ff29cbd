#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""How much of a sound's start reaches a recording, for tests/perf/start_whole.sh.

The signal is COUNT samples of raw s16le mono whose values never repeat
(1 + i * 7919 mod 30000, so COUNT up to 30,000), and none is 0: a sample of
it found in a recording names its own place in the signal.

Usage:
  start_whole.py signal FILE COUNT    writes the signal
  start_whole.py heard RECORDING FROM COUNT
      prints, for the first sound in RECORDING at or after sample FROM:
      first=N (the signal's sample heard first: 0 when the start is whole,
      or "-" when nothing of the signal is there) and whole=N (how many
      samples from there on are the signal's, in order)
"""
import struct
import sys


def value(i):
    return 1 + (i * 7919) % 30000


def main(argv):
    if len(argv) == 4 and argv[1] == "signal":
        count = int(argv[3])
        with open(argv[2], "wb") as out:
            out.write(struct.pack("<%dh" % count, *(value(i) for i in range(count))))
        return 0
    if len(argv) == 5 and argv[1] == "heard":
        start, count = int(argv[3]), int(argv[4])
        with open(argv[2], "rb") as recording:
            recording.seek(2 * start)
            data = recording.read()
        samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
        place = {value(i): i for i in range(count)}
        at = next((k for k, s in enumerate(samples) if s != 0), None)
        if at is None or samples[at] not in place:
            print("first=-\nwhole=0")
            return 0
        first = place[samples[at]]
        whole = 0
        while (at + whole < len(samples) and first + whole < count
               and samples[at + whole] == value(first + whole)):
            whole += 1
        print("first=%d\nwhole=%d" % (first, whole))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
