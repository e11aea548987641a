#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz harnesses (fuzz/corpus/<harness>/): a few whole sessions and
frame sequences in the harnesses' input formats, so fuzzing starts from inputs that reach every state.
Run from anywhere: python3 fuzz/seeds.py"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
u8 = lambda v: struct.pack('<B', v & 0xff)
u32 = lambda v: struct.pack('<I', v & 0xffffffff)
f32 = lambda v: struct.pack('<f', v)


def aec_input(line=400, gain=2.0, stable=1, fps=7680, lpf=1000, ab=2, index=80, light=1, flicker=0,
              afd=1, sensor=0):
    return (u32(line) + f32(gain) + u32(0) + u32(50) + u32(stable) + u32(fps) + u32(lpf) + u32(ab) +
            u32(index) + u32(light) + u8(flicker) + u8(afd) + u8(sensor) + u8(0))


def params(**kw):
    return u32(0) + aec_input(**kw) + u32(0) + u32(0)


# fuzz_commands: op byte, then the op's operands (see fuzz_commands.cpp).
def create(): return u8(0)
def init(**kw): return u8(1) + u8(0) + params(**kw)
def destroy(): return u8(2) + u8(0)
def process(cmd, **kw): return u8(3) + u8(0) + u32(cmd) + u32(0) + bytes(48) + params(**kw) + u8(cmd)
def get(t): return u8(4) + u8(0) + u8(t)
def set_words(t, words): return u8(5) + u8(0) + u32(t) + b''.join(u32(w) for w in (words + [0] * 14)[:14])
def event(mask): return u8(6) + u32(mask)
def fail(code_index, nth): return u8(7) + u8(code_index) + u8(nth)
def block(which, pattern): return u8(8) + u8(which) + bytes([pattern]) * 64


def exposure(long, short, gain):
    return set_words(12, [0, 0, 0, 0, 0, long, short, struct.unpack('<I', f32(gain))[0], 0, 0, 0, 0])


commands = {
    'session_outdoor': create() + init() + process(0) + event(0x30300) + b''.join(
        process(4) + exposure(400 + i, 50, 2.0) + get(0) for i in range(12)) + process(1) + destroy(),
    'session_indoor_flicker': create() + init(index=200, flicker=1) + process(0) + b''.join(
        process(4, index=200, flicker=1) + get(1) + get(2) for _ in range(8)) + destroy(),
    'setters': create() + init() + set_words(1, [15] + [0] * 11 + [10, 20]) + set_words(14, [1]) +
               set_words(15, [7]) + set_words(2, [1]) + set_words(6, []) + set_words(13, []) + get(3) + destroy(),
    'failures': create() + init() + fail(0, 2) + process(0) + block(0, 0x40) + event(0x100) +
                process(4) + exposure(500, 60, 1.5) + exposure(500, 60, 1.5) + process(1) + destroy(),
    'stale_handles': create() + destroy() + create() + init() + u8(3) + u8(0xff) + u32(256) + bytes(104) +
                     u8(4) + destroy(),
}

# fuzz_aec_cycle: a seed result record, then frames: AEC input, extras byte, the extras' operands.
def frame(extras=0, tail=b'', **kw): return aec_input(**kw) + u8(extras) + tail
def stats(long_sat, short_sat):
    return (u32(long_sat) * 48 + bytes([128]) * 48 + u32(short_sat) * 48 + bytes([60]) * 48 +
            bytes([1]) * 64 + bytes([2]) * 64 + u32(0x30300))
def smooth_hist(peak, scale): return u8(0x80) + u8(peak) + u32(scale)


cycle = {
    'outdoor_search': bytes(48) + frame(1 | 0x30, stats(21960, 100)) + b''.join(frame(0x30) for _ in range(10)) +
                      frame(0x30, stable=0) + b''.join(frame(0x30, stable=0) for _ in range(4)),
    'indoor_non_hdr': bytes(48) + frame(2 | 0x10, smooth_hist(180, 100000), index=200) +
                      b''.join(frame(0x10, index=200, ab=1) for _ in range(10)),
    'roi_and_sensors': bytes(48) + frame(4, u32(1000) + u32(1000) + u32(500) + u32(500) + u8(1), sensor=9,
                                         index=150) + frame(0x70, sensor=10, index=120) + frame(0x70, sensor=3),
    'indoor_to_outdoor': bytes(48) + frame(0x10, index=200) + frame(2 | 0x30, smooth_hist(250, 10 ** 6),
                                                                    index=90, light=17) + frame(0x30, index=90),
}

for harness, seeds in (('fuzz_commands', commands), ('fuzz_aec_cycle', cycle)):
    out = os.path.join(here, 'corpus', harness)
    os.makedirs(out, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)
