#!/usr/bin/python3
"""Signal-to-noise ratios of a recording and of its noisier copy, measured above 1 kHz.

Usage: speaker_augment.py RATE START END INPUT [OUTPUT]  (raw 16-bit native-endian samples)
  Both recordings go through scipy.signal.butter(2, 1000, 'highpass', fs=RATE) (lfilter from rest). Over the
  filtered INPUT, Ps is the mean square over samples START .. END-1 (the speech) and Pn over the others (1e-10 when
  there are none or they are silent).
  prints: 10 log10((Ps - Pn) / Pn), then, with OUTPUT, 10 log10((Ps - Pn) / Pno) where Pno is the mean square of
  the filtered OUTPUT outside the speech.
"""
import sys

import numpy as np
from scipy import signal


def filtered(path, rate):
    x = np.fromfile(path, dtype=np.int16).astype(np.float64)
    b, a = signal.butter(2, 1000, 'highpass', fs=rate)
    return signal.lfilter(b, a, x)


def background(y, start, end):
    outside = np.concatenate([y[:start], y[end:]])
    power = float(np.mean(outside ** 2)) if len(outside) else 0.0
    return max(power, 1e-10)


def main():
    rate, start, end = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    y = filtered(sys.argv[4], rate)
    speech = float(np.mean(y[start:end] ** 2))
    noise = background(y, start, end)
    print(10.0 * np.log10((speech - noise) / noise))
    if len(sys.argv) > 5:
        after = background(filtered(sys.argv[5], rate), start, end)
        print(10.0 * np.log10((speech - noise) / after))


if __name__ == "__main__":
    main()
