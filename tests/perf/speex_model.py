#!/usr/bin/env python3

# SPDX-FileCopyrightText: 2026–2027 The TAVREK developers
#
# SPDX-License-Identifier: MIT

# Models what PulseAudio's speex-float-1 resampler does to a stream at equal
# rates, and compares the model with a recording of ramp_check.exe's looped
# ramp (raw s16le mono, from tests/perf/ramp_run.sh): s16 to float
# (x / 32768), libspeexdsp at the given quality (1 unless told) from 44,100
# to 44,100 Hz, float to s16 (x * 32768, rounded to nearest, clamped). The
# model's third pass is set against every whole pass of the recording (those
# between two wraps), and the number of samples that differ is printed for
# each. Uses the machine's own libspeexdsp.so.1 (the one PulseAudio uses).
#
# Usage: speex_model.py RECORDING [QUALITY]
import ctypes, struct, sys, math
lib = ctypes.CDLL('libspeexdsp.so.1')
lib.speex_resampler_init.restype = ctypes.c_void_p
lib.speex_resampler_init.argtypes = [ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
lib.speex_resampler_process_interleaved_float.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_uint), ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_uint)]
lib.speex_resampler_get_input_latency.argtypes=[ctypes.c_void_p]
lib.speex_resampler_get_output_latency.argtypes=[ctypes.c_void_p]
err = ctypes.c_int()
quality = int(sys.argv[2]) if len(sys.argv) > 2 else 1
st = lib.speex_resampler_init(1, 44100, 44100, quality, ctypes.byref(err))
print('init err', err.value, 'latency in/out', lib.speex_resampler_get_input_latency(st), lib.speex_resampler_get_output_latency(st))
ramp = [v - 32768 for v in range(65536)]
passes = 4
inp = ramp * passes
n = len(inp)
fin = (ctypes.c_float * n)(*[ctypes.c_float(v * (1.0 / 32768)).value for v in inp])
fout = (ctypes.c_float * (n + 100))()
ilen = ctypes.c_uint(n); olen = ctypes.c_uint(n + 100)
lib.speex_resampler_process_interleaved_float(st, fin, ctypes.byref(ilen), fout, ctypes.byref(olen))
print('consumed', ilen.value, 'produced', olen.value)
def s16(x):
    v = x * 32768.0
    r = int(round(v))  # lrintf: round half even
    return max(-32768, min(32767, r))
model = [s16(fout[i]) for i in range(olen.value)]
d = open(sys.argv[1], 'rb').read()
rec = struct.unpack('<%dh' % (len(d) // 2), d)
# the model's third pass (steady state) against the recording's steady passes
st_m = [i for i in range(1, len(model)) if model[i-1] > 20000 and model[i] < -20000]
st_r = [i for i in range(1, len(rec)) if rec[i-1] > 20000 and rec[i] < -20000]
print('model pass starts', st_m[:4], 'rec', st_r[:3])
m = model[st_m[1]-20: st_m[1]-20+65536]
best = None
for r0 in st_r[1:-1]:
    r = rec[r0-20: r0-20+65536]
    diff = sum(1 for a, b in zip(m, r) if a != b)
    print('recorded pass at', r0, 'differs from the model in', diff, 'of', len(m))
    if diff:
        ex = [(k, m[k], r[k]) for k in range(len(m)) if m[k] != r[k]][:10]
        print('  first', ex)
