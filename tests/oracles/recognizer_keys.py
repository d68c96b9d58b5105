#!/usr/bin/env python3
"""The special-output sensitivities of a search, from their published mapping: a model's special value g0 and a
sensitivity x in 0..1 give a stored 16-bit value (0.5 keeps g0, 1.0 gives 0), which reads back as a sensitivity.
Single-precision steps as the recognizer's floats; round() is floor(v + 0.5).

Usage: recognizer_keys.py G0 X...   prints, per x, the stored value and the sensitivity read back from it
"""
import math
import sys

import numpy as np

F = np.float32
K = F(-368.4136047363281)
LOG_1E_5 = F(-11.512925)


def rnd(v):
    return int(math.floor(float(v) + 0.5))


def steps(g0):
    d = rnd((F(g0) - F(0.5)) * F(100.0) / K)
    return d, max(2 * d, 2000)


def saturate(v):
    return max(-32768, min(32767, v))


def stored(g0, x):
    x = F(min(max(x, 0.0), 1.0))
    d, low = steps(g0)
    if x < F(0.5):
        t = F(low) + F(d - low) * F(2.0) * x
    else:
        t = F(2.0) * F(d) * (F(1.0) - x)
    return saturate(rnd(F(rnd(t)) * F(32.0) * LOG_1E_5 / F(100.0)))


def read_back(g0, v):
    d, low = steps(g0)
    e = rnd((F(v) - F(0.5)) * F(100.0) / K)
    if d > e:
        x = 1.0 if d == 0 else F(2 * d - e) / F(2 * d)
    else:
        x = F(e - low) / F(2 * (d - low))
    return min(max(float(x), 0.0), 1.0)


def main():
    g0 = int(sys.argv[1])
    for x in sys.argv[2:]:
        v = stored(g0, float(x))
        print(v, repr(read_back(g0, v)))


if __name__ == "__main__":
    main()
