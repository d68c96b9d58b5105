"""Models of the recognizer's network kernels, written from their described behaviour in exact Python arithmetic.

Integer dot products: s = sum of activation x weight wrapped to a signed 32-bit value; the result is
((s >> 7) x scale) >> 9 for 8-bit weights and ((s >> 12) x scale) >> 9 for 16-bit weights, with arithmetic shifts
and the product with the scale wrapped to 32 bits.

Float dot product in double precision: one fused multiply-add per element in order, then rounded to float. A
product of two floats is exact in double, so each step is one rounding of the exact sum.

Momentum update over a row-major rows x cols block: g = rate x e[i] (float); D[i][j] = fma(x[j], g, momentum x
D[i][j]) rounded once to float; W[i][j] += D[i][j] in float (numpy float32; the fused step rounds the exact
value once).

usage: dot_kernels_model.py integer SEED   cases of lengths 0 to 4100, some with sums far past 2^31
       dot_kernels_model.py float SEED     cases of lengths 0 to 4100
       dot_kernels_model.py momentum SEED  a 7 x 13 block over 5 steps

Printed, integer: the case count, then per case n, scale, n activations, n 8-bit weights, n 16-bit weights, the
8-bit result and the 16-bit result. Float: the case count, then per case n, n values of a, n of b and the result.
Momentum: rows cols steps rate momentum, W and D (row-major), per step x (cols) and e (rows), then the final W
and D.
"""

import sys

import numpy as np

from arithmetic_modules import fma

LENGTHS = [0, 1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 441, 1000, 2047, 4096, 4097, 4099, 4100]


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def scaled(s, shift, scale):
    return wrap32((wrap32(s) >> shift) * scale) >> 9


def integer_cases(rng):
    cases = []
    for n in LENGTHS:
        a = rng.integers(-32768, 32768, n)
        w8 = rng.integers(-128, 128, n)
        w16 = rng.integers(-32768, 32768, n)
        cases.append((a, w8, w16, int(rng.integers(0, 65536))))
    # Same-signed extremes: sums of 2^33 and more in either direction, and every scale end.
    for n, sign, scale in [(4100, 1, 65535), (4100, -1, 65535), (3001, 1, 1), (2049, -1, 0), (4097, 1, 512)]:
        a = sign * rng.integers(30000, 32768, n)
        cases.append((a, rng.integers(100, 128, n), rng.integers(30000, 32768, n), scale))
    cases.append((np.full(4100, -32768), np.full(4100, -128), np.full(4100, -32768), 65535))
    out = [len(cases)]
    for a, w8, w16, scale in cases:
        s8 = sum(int(x) * int(w) for x, w in zip(a, w8))
        s16 = sum(int(x) * int(w) for x, w in zip(a, w16))
        out += [len(a), scale, *a.tolist(), *w8.tolist(), *w16.tolist(), scaled(s8, 7, scale), scaled(s16, 12, scale)]
    return out


def float_cases(rng):
    out = [len(LENGTHS) + 1]
    for n in LENGTHS:
        a = rng.standard_normal(n).astype(np.float32)
        b = rng.standard_normal(n).astype(np.float32)
        out += [n, *map(repr, map(float, a)), *map(repr, map(float, b)), repr(float(np.float32(sequential(a, b))))]
    # Large terms that cancel: the double sum keeps what a float sum loses.
    a = np.array([1e8, 1.0, -1e8, 3.0] * 25, dtype=np.float32)
    b = np.ones(100, dtype=np.float32)
    out += [100, *map(repr, map(float, a)), *map(repr, map(float, b)), repr(float(np.float32(sequential(a, b))))]
    return out


def sequential(a, b):
    s = 0.0
    for x, y in zip(a.tolist(), b.tolist()):
        s += x * y
    return s


def momentum(rng):
    rows, cols, steps = 7, 13, 5
    rate, mom = np.float32(0.01), np.float32(0.9)
    w = rng.standard_normal((rows, cols)).astype(np.float32)
    d = (0.1 * rng.standard_normal((rows, cols))).astype(np.float32)
    out = [rows, cols, steps, repr(float(rate)), repr(float(mom)), *map(repr, map(float, w.ravel())),
           *map(repr, map(float, d.ravel()))]
    for _ in range(steps):
        x = rng.standard_normal(cols).astype(np.float32)
        e = rng.standard_normal(rows).astype(np.float32)
        out += [*map(repr, map(float, x)), *map(repr, map(float, e))]
        for i in range(rows):
            g = rate * e[i]
            for j in range(cols):
                d[i, j] = fma(x[j], g, mom * d[i, j])
                w[i, j] = w[i, j] + d[i, j]
    out += [repr(float(v)) for v in w.ravel()] + [repr(float(v)) for v in d.ravel()]
    return out


def main():
    mode, seed = sys.argv[1], int(sys.argv[2])
    rng = np.random.default_rng(seed)
    values = {"integer": integer_cases, "float": float_cases, "momentum": momentum}[mode](rng)
    print(" ".join(str(v) for v in values))


if __name__ == "__main__":
    main()
