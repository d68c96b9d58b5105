#!/usr/bin/env python3
"""The recognizer's detector keys as a host sees them, from their published rules.

A time key's value in ms becomes a 16-bit value: negative and NaN keep the setting, anything from 65534 up is 65534,
fractions are dropped. The detector holds it as floor(ms x 1000 / period + 0.5) whole frames (at most 65535), with
period = floor(frame ms x 1000 + 0.5) us, and reads it back as frames x period / 1000 ms, truncated (at most 65535).
A threshold is held in thousandths, floor(value x 1000 + 0.5), and read back divided by 1000 in single precision.
The lead margin also sizes the frame buffers: ceil(buffer samples x 1000 / rate / frame ms) frames, plus the margin
in ms divided by the truncated frame ms (65535 for a value that keeps), plus the context frames; a capacity beyond
32767 frames is refused.

Usage: recognizer_config_keys.py times FRAME_MS START_MS V...   ms read back after each value in turn, from START_MS
       recognizer_config_keys.py threshold V...                 each threshold read back
       recognizer_config_keys.py capacity SAMPLES RATE FRAME_MS CONTEXT V...   capacity per value, -1 when refused
"""
import math
import sys

import numpy as np

KEEP = 65535
LONGEST = 65534
MOST_FRAMES = 32767


def ms_value(v):
    if math.isnan(v) or v < 0:
        return KEEP
    return LONGEST if v >= LONGEST else int(v)


def period_us(frame_ms):
    return int(math.floor(float(np.float32(frame_ms)) * 1000.0 + 0.5))


def frames_of(ms, period):
    return min(int(math.floor(ms * 1000.0 / period + 0.5)), 65535)


def ms_of(frames, period):
    return min(frames * period // 1000, 65535)


def times(frame_ms, start_ms, values):
    period = period_us(frame_ms)
    frames = frames_of(int(start_ms), period)
    out = []
    for v in values:
        ms = ms_value(v)
        if ms != KEEP:
            frames = frames_of(ms, period)
        out.append(ms_of(frames, period))
    return out


def threshold(v):
    return float(np.float32(math.floor(float(np.float32(v)) * 1000.0 + 0.5)) / np.float32(1000.0))


def capacity(samples, rate, frame_ms, context, v):
    p = float(np.float32(frame_ms))
    frames = math.ceil(samples * 1000.0 / rate / p) + ms_value(v) // int(p) + context
    return frames if frames <= MOST_FRAMES else -1


def main(argv):
    mode = argv[0]
    if mode == "times":
        out = times(float(argv[1]), float(argv[2]), [float(a) for a in argv[3:]])
    elif mode == "threshold":
        out = [threshold(float(a)) for a in argv[1:]]
    else:
        samples, rate, frame_ms, context = int(argv[1]), int(argv[2]), float(argv[3]), int(argv[4])
        out = [capacity(samples, rate, frame_ms, context, float(a)) for a in argv[5:]]
    print(" ".join(repr(x) for x in out))


if __name__ == "__main__":
    main(sys.argv[1:])
