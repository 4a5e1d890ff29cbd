#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

"""What the sound path does to each 16-bit sample value, from a recording
(raw s16le mono) of tests/wine/ramp_check.cpp's looped ramp.

Finds the passes (a run from a sample near -32768 to the next wrap), keeps
those exactly 65,536 samples long (a shorter or longer one had a dropout),
and checks that they agree with each other. Then prints, as key=value lines:
passes found/kept, how many values come out unchanged and how many changed,
the differences seen (out - in) with their counts, and the first changed
values; and, for each candidate conversion given below, how many of the
65,536 values it predicts exactly.

Usage: ramp_table.py RECORDING [TABLE_OUT]
TABLE_OUT, when given, receives "in out" for every value.
"""
import math
import struct
import sys


def candidates():
    # s16 -> float -> s16 round trips with the scales common in sound code,
    # and the rounding modes: each a function of the input sample.
    def clamp(v):
        return max(-32768, min(32767, v))

    def rint(x):  # round half to even, as lrintf in the default mode
        return int(round(x))

    def away(x):  # round half away from zero
        return int(math.floor(abs(x) + 0.5)) * (1 if x >= 0 else -1)

    def f32(x):
        return struct.unpack('f', struct.pack('f', x))[0]

    out = {}
    out['identity'] = lambda v: v
    for name, down, up in (('/32768*32767', 32768.0, 32767.0),
                           ('/32767*32768', 32767.0, 32768.0),
                           ('/32768*32768', 32768.0, 32768.0),
                           ('/32767*32767', 32767.0, 32767.0)):
        for rname, r in (('rint', rint), ('away', away), ('trunc', int),
                         ('floor', math.floor)):
            out['f32 x' + name + ' ' + rname] = (
                lambda d, u, r: lambda v: clamp(r(f32(f32(f32(v) / d) * u))))(down, up, r)
    return out


def main():
    data = open(sys.argv[1], 'rb').read()
    n = len(data) // 2
    s = struct.unpack('<%dh' % n, data[:2 * n])
    # Pass starts: a big downward jump (from near the top to near the bottom).
    starts = [i for i in range(1, n) if s[i - 1] > 30000 and s[i] < -30000]
    passes = [(a, b) for a, b in zip(starts, starts[1:])]
    kept = [(a, b) for a, b in passes if b - a == 65536]
    print('samples=%d' % n)
    print('passes_found=%d' % len(passes))
    print('passes_kept=%d' % len(kept))
    print('pass_lengths=%s' % ','.join(str(b - a) for a, b in passes))
    if not kept:
        return 1
    first = s[kept[0][0]:kept[0][1]]
    agree = all(s[a:b] == first for a, b in kept)
    print('passes_agree=%s' % ('yes' if agree else 'no'))
    if not agree:
        for a, b in kept[1:]:
            d = sum(1 for x, y in zip(s[a:b], first) if x != y)
            print('pass_at_%d_differs_in=%d' % (a, d))
    table = [(v - 32768, first[v]) for v in range(65536)]
    diffs = {}
    for i, o in table:
        diffs[o - i] = diffs.get(o - i, 0) + 1
    print('unchanged=%d' % diffs.get(0, 0))
    print('changed=%d' % (65536 - diffs.get(0, 0)))
    print('differences=%s' % ' '.join('%+d:%d' % (k, diffs[k]) for k in sorted(diffs)))
    changed = [(i, o) for i, o in table if o != i]
    print('first_changed=%s' % ' '.join('%d>%d' % p for p in changed[:24]))
    print('last_changed=%s' % ' '.join('%d>%d' % p for p in changed[-8:]))
    for name, f in candidates().items():
        hits = sum(1 for i, o in table if f(i) == o)
        print('candidate[%s]=%d' % (name, hits))
    if len(sys.argv) > 2:
        with open(sys.argv[2], 'w') as t:
            for i, o in table:
                t.write('%d %d\n' % (i, o))
    return 0


if __name__ == '__main__':
    sys.exit(main())
