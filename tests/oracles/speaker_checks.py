#!/usr/bin/python3
"""What the enrollment recording checks measure, counted with numpy.

Usage:
  speaker_checks.py clip FILE LEVEL   (FILE: raw 16-bit native-endian samples)
    prints: clipped flattened. Clipped: samples above LEVEL or below -LEVEL. Flattened, for recordings of at least
    4 samples: samples x[i], i >= 3, with |x| >= 0.88 max|x|, |x| < LEVEL, x != 0, and |(x - x[i-k]) / x| <= 0.02
    (the quotient rounded to float32) for k = 1, 2, 3.
  speaker_checks.py energy FILE START END   (FILE: raw 16-bit native-endian frame energies)
    prints: the largest e = energy / 280 over frames START .. END-1, then their standard deviation (ddof=1).
"""
import sys

import numpy as np


def clip(path, level):
    x = np.fromfile(path, dtype=np.int16).astype(np.float64)
    clipped = int(np.sum((x > level) | (x < -level)))
    flattened = 0
    if len(x) >= 4:
        v = x[3:]
        peak = np.max(np.abs(x))
        near = (np.abs(v) >= 0.88 * peak) & (np.abs(v) < level) & (v != 0)
        safe = np.where(v == 0, 1.0, v)
        flat = near
        for k in (1, 2, 3):
            neighbour = x[3 - k:len(x) - k]
            quotient = np.abs((v - neighbour) / safe).astype(np.float32)
            flat = flat & (quotient <= np.float32(0.02))
        flattened = int(np.sum(flat))
    print(clipped, flattened)


def energy(path, start, end):
    e = np.fromfile(path, dtype=np.int16).astype(np.float64)[start:end] / 280.0
    print(repr(float(np.max(e))), repr(float(np.std(e, ddof=1))))


def main():
    if sys.argv[1] == "clip":
        clip(sys.argv[2], float(sys.argv[3]))
    elif sys.argv[1] == "energy":
        energy(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
    else:
        sys.exit("unknown measure " + sys.argv[1])


if __name__ == "__main__":
    main()
