"""Models of the compact three-layer network's comparison and averaging, written from their described behaviour.

A compact model holds sizes s0 s1 s2, s1 + s2 signed 16-bit row scales and s1 x s0 + s2 x s1 8-bit weights (s1 hidden
rows of s0, then s2 output rows of s1). In float, row r's weights are w8 x (scale_r / 65024) in single precision.

compare FILE: FILE holds s0 s1 s2, then model a's scales and weights, then model b's. Printed: the smallest Pearson
correlation of the hidden rows over all weights, the same over weights 2 onwards, and the correlation of the hidden
rows' first two weights gathered row after row. Rows that are bitwise equal correlate 1.

average FILE: FILE holds the model count M, s0 s1 s2, then M models' scales and weights. The float weights are
averaged (double precision, stored as single) and quantised per row: scale = ceil(max |w| x 512) limited to 65535,
w8 = floor(w x 127 / (scale / 512) + 0.5) limited to -127..127 (0 for a zero scale). Printed: the scales, then the
weights.
"""

import sys

import numpy as np


def read_model(values, at, s0, s1, s2):
    scales = np.array(values[at:at + s1 + s2], dtype=np.int64)
    at += s1 + s2
    count = s1 * s0 + s2 * s1
    weights = np.array(values[at:at + count], dtype=np.int64)
    return scales, weights, at + count


def row_slices(s0, s1, s2):
    rows = [slice(r * s0, (r + 1) * s0) for r in range(s1)]
    base = s1 * s0
    rows += [slice(base + o * s1, base + (o + 1) * s1) for o in range(s2)]
    return rows


def to_float(scales, weights, s0, s1, s2):
    out = np.zeros(len(weights), dtype=np.float32)
    for r, sl in enumerate(row_slices(s0, s1, s2)):
        step = np.float32(np.int16(scales[r])) / np.float32(65024.0)
        out[sl] = weights[sl].astype(np.float32) * step
    return out


def pearson(a, b):
    if np.array_equal(a.view(np.uint32), b.view(np.uint32)):
        return 1.0
    return float(np.corrcoef(a.astype(np.float64), b.astype(np.float64))[0, 1])


def compare(values):
    s0, s1, s2 = (int(v) for v in values[:3])
    sa, wa, at = read_model(values, 3, s0, s1, s2)
    sb, wb, _ = read_model(values, at, s0, s1, s2)
    fa = to_float(sa, wa, s0, s1, s2)
    fb = to_float(sb, wb, s0, s1, s2)
    hidden_a = fa[:s1 * s0].reshape(s1, s0)
    hidden_b = fb[:s1 * s0].reshape(s1, s0)
    whole = min([1.0] + [pearson(hidden_a[r], hidden_b[r]) for r in range(s1)])
    tail = min([1.0] + [pearson(hidden_a[r, 2:], hidden_b[r, 2:]) for r in range(s1)])
    leading = pearson(hidden_a[:, :2].reshape(-1), hidden_b[:, :2].reshape(-1))
    print(whole, tail, leading)


def average(values):
    m = int(values[0])
    s0, s1, s2 = (int(v) for v in values[1:4])
    at = 4
    floats = []
    for _ in range(m):
        scales, weights, at = read_model(values, at, s0, s1, s2)
        floats.append(to_float(scales, weights, s0, s1, s2).astype(np.float64))
    mean = (np.sum(floats, axis=0) / m).astype(np.float32).astype(np.float64)
    scales_out = []
    weights_out = np.zeros(len(mean), dtype=np.int64)
    for sl in row_slices(s0, s1, s2):
        row = mean[sl]
        scale = min(np.ceil(np.max(np.abs(row)) * 512.0), 65535.0)
        scales_out.append(int(scale))
        if scale > 0:
            weights_out[sl] = np.clip(np.floor(row * 127.0 / (scale / 512.0) + 0.5), -127, 127)
    print(" ".join(str(np.int16(np.uint16(s))) for s in scales_out))
    print(" ".join(str(int(w)) for w in weights_out))


def main():
    command, path = sys.argv[1], sys.argv[2]
    with open(path) as f:
        values = [int(v) for v in f.read().split()]
    {"compare": compare, "average": average}[command](values)


if __name__ == "__main__":
    main()
