#!/usr/bin/env python3
"""Writes the seed corpus of the process_frame fuzz target (corpus/process_frame/).

The layout is the one ProcessFrameFuzz.cpp reads. Run from anywhere; the files
are committed, so this only needs running when the layout or the seeds change.
"""
import os
import struct

DEFAULT_SLIDERS = [0] * 16
DEFAULT_CHECKS = [1, 0, 0, 0, 0, 0, 0, 0, 0]


def seed(level=0, released=False, w=720, h=480, stride=720, sliders=None, checks=None,
         saving=0, luma=(256,)):
    sliders = list(DEFAULT_SLIDERS if sliders is None else sliders)
    checks = list(DEFAULT_CHECKS if checks is None else checks)
    mode = (1 if level == 2 else 0) | (2 if released else 0)
    out = struct.pack('<Bqqq', mode, w, h, stride)
    out += struct.pack('<16i', *sliders) + struct.pack('<9i', *checks) + struct.pack('<i', saving)
    out += struct.pack('<%dh' % len(luma), *luma)
    return out


def taps(position, strength, common=(0, 0), sync=(0, 0)):
    return [sync[0], sync[1], common[0], common[1]] + [position, strength] * 6


ALL_TAPS = [1, 1, 1, 1, 1, 1, 1, 0, 0]
# Black edges with bright bars: the black level qualifies and the echoes bite.
BARS = [256] * 8 + [3760] * 16 + [256] * 8 + [1000, -32768, 32767, 0]

SEEDS = {
    'defaults_plain': seed(),
    'defaults_4wide': seed(level=2),
    'one_tap_4wide': seed(level=2, sliders=taps(40, -80), checks=[1, 1, 0, 0, 0, 0, 0, 0, 0], luma=BARS),
    'all_taps_far_plain': seed(sliders=taps(500, 100, (50, 50), (20, 100)), checks=ALL_TAPS, luma=BARS),
    'all_taps_back_4wide': seed(level=2, sliders=taps(-100, -100, (-50, -50), (-20, -100)), checks=ALL_TAPS,
                                luma=BARS),
    'sliders_out_of_range': seed(level=2, sliders=[2**31 - 1, -2**31] * 8, checks=ALL_TAPS, luma=BARS),
    'checks_not_one': seed(sliders=taps(10, 50), checks=[2, -1, 1, 2**31 - 1, 0, 1, 3, 2, 1], luma=BARS),
    'blur_both_plain': seed(checks=[1, 1, 0, 0, 0, 0, 0, 1, 1], sliders=taps(40, -80), luma=BARS),
    'blur_both_4wide_stride': seed(level=2, stride=737, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1],
                                   sliders=taps(40, -80), luma=BARS),
    'blur_while_saving': seed(level=2, checks=[0, 0, 0, 0, 0, 0, 0, 1, 1], saving=-7, luma=BARS),
    'wide_stride': seed(level=2, stride=1440, checks=ALL_TAPS, sliders=taps(3, 9), luma=BARS),
    'bottom_up': seed(stride=-720, checks=[1, 0, 0, 1, 0, 0, 0, 1, 0], sliders=taps(100, 30), luma=BARS),
    'extreme_luma': seed(level=2, checks=ALL_TAPS, sliders=taps(1, 100, (0, 50)), luma=(32767, -32768)),
    'released': seed(released=True, checks=ALL_TAPS, sliders=taps(40, -80), luma=BARS),
    'size_720x576': seed(h=576, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1], sliders=taps(40, -80)),
    'size_704x480': seed(w=704, stride=704, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1], sliders=taps(40, -80)),
    'size_721x480': seed(w=721, stride=721, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1], sliders=taps(40, -80)),
    'size_empty': seed(w=0, h=0, stride=0, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1]),
    'size_wrapping': seed(w=720 + 2**32, h=480 - 2**32, stride=2**40, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1]),
    'size_negative': seed(w=-720, h=-480, stride=-1, checks=[1, 1, 0, 0, 0, 0, 0, 1, 1]),
}

if __name__ == '__main__':
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'process_frame')
    os.makedirs(folder, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
