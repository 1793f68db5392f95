#!/usr/bin/env python3
"""Writes the seed corpus of the process_frame fuzz target (corpus/process_frame/).

The layout is the one ProcessFrameFuzz.cpp reads. The files are committed; this
only needs running when the layout or the seeds change.
"""
import os
import struct

INT32_MIN, INT32_MAX = -2**31, 2**31 - 1


def seed(level=0, released=False, raw=None, dw=0, dh=0, gap=0, sliders=None, extreme=(),
         on=(0,), off=None, saving=0, luma=(256,)):
    """on: boxes that hold 1; off: the other boxes' values (int8, 127/-128 for the ends);
    extreme: sliders at INT32_MIN/MAX by the sign of their value; raw: (w, h, stride)."""
    sliders = list(sliders or [0] * 16)
    off = list(off or [0] * 9)
    mode = (1 if level == 2 else 0) | (2 if released else 0) | (4 if raw else 0)
    out = struct.pack('<BH', mode, sum(1 << i for i in on)) + struct.pack('<9b', *off)
    out += struct.pack('<H', sum(1 << i for i in extreme)) + struct.pack('<16h', *sliders)
    out += struct.pack('<i', saving)
    out += struct.pack('<qqq', *raw) if raw else struct.pack('<bbh20x', dw, dh, gap)
    return out + struct.pack('<%dh' % len(luma), *luma)


def taps(position, strength, common=(0, 0), sync=(0, 0)):
    return [sync[0], sync[1], common[0], common[1]] + [position, strength] * 6


ALL_TAPS = (0, 1, 2, 3, 4, 5, 6)
BLUR = (7, 8)
# Black edges with bright bars: the black level qualifies and the echoes bite.
BARS = [256] * 8 + [3760] * 16 + [256] * 8 + [1000, -32768, 32767, 0]

SEEDS = {
    'defaults_plain': seed(),
    'defaults_4wide': seed(level=2),
    'one_tap_4wide': seed(level=2, sliders=taps(40, -80), on=(0, 1), luma=BARS),
    'all_taps_far_plain': seed(sliders=taps(500, 100, (50, 50), (20, 100)), on=ALL_TAPS, luma=BARS),
    'all_taps_back_4wide': seed(level=2, sliders=taps(-100, -100, (-50, -50), (-20, -100)), on=ALL_TAPS,
                                luma=BARS),
    'sliders_out_of_range': seed(level=2, sliders=[1000, -1000] * 8, on=ALL_TAPS, luma=BARS),
    'sliders_at_the_ends': seed(sliders=[1, -1] * 8, extreme=range(16), on=ALL_TAPS, luma=BARS),
    'checks_not_one': seed(sliders=taps(10, 50), on=(2, 5, 8), off=[2, -1, 0, 127, 0, 0, 3, -128, 0],
                           luma=BARS),
    'blur_both_plain': seed(sliders=taps(40, -80), on=(0, 1) + BLUR, luma=BARS),
    'blur_both_4wide_gap': seed(level=2, gap=17, sliders=taps(40, -80), on=(0, 1) + BLUR, luma=BARS),
    'blur_while_saving': seed(level=2, on=BLUR, saving=-7, luma=BARS),
    'wide_stride': seed(level=2, gap=720, sliders=taps(3, 9), on=ALL_TAPS, luma=BARS),
    'bottom_up': seed(gap=-1440, sliders=taps(100, 30), on=(0, 3, 7), luma=BARS),
    'extreme_luma': seed(level=2, sliders=taps(1, 100, (0, 50)), on=ALL_TAPS, luma=(32767, -32768)),
    'released': seed(released=True, sliders=taps(40, -80), on=ALL_TAPS + BLUR, luma=BARS),
    'size_720x576': seed(dh=96, sliders=taps(40, -80), on=(0, 1) + BLUR),
    'size_704x480': seed(dw=-16, sliders=taps(40, -80), on=(0, 1) + BLUR),
    'size_721x480': seed(dw=1, sliders=taps(40, -80), on=(0, 1) + BLUR),
    'size_720x479': seed(dh=-1, sliders=taps(40, -80), on=(0, 1) + BLUR),
    'size_empty': seed(raw=(0, 0, 0), on=(0, 1) + BLUR),
    'size_wrapping': seed(raw=(720 + 2**32, 480 - 2**32, 2**40), on=(0, 1) + BLUR),
    'size_negative': seed(raw=(-720, -480, -1), on=(0, 1) + BLUR),
}

if __name__ == '__main__':
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'process_frame')
    os.makedirs(folder, exist_ok=True)
    for old in os.listdir(folder):
        os.remove(os.path.join(folder, old))
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
