"""Quantises a three-layer float network to 8 bits, row by row, as an adapted speaker network is stored: the row
scale s = ceil(max|w| x 512) / 512 (at least 1/512, at most 32767/512) and the weight floor(w x 128 / s + 0.5)
within -128..127. Reads the sizes s0 s1 s2 and then every weight (hidden rows of s0, output rows of s1); prints the
s1 + s2 scales in 1/512 steps, then the weights."""
import sys

import numpy as np


def main(path):
    values = open(path).read().split()
    s0, s1, s2 = (int(v) for v in values[:3])
    w = np.array([float(v) for v in values[3:]], dtype=np.float32).astype(np.float64)
    rows = [w[r * s0:(r + 1) * s0] for r in range(s1)]
    rows += [w[s1 * s0 + k * s1:s1 * s0 + (k + 1) * s1] for k in range(s2)]
    scales, weights = [], []
    for row in rows:
        scale = np.clip(np.ceil(np.max(np.abs(row)) * 512.0), 1.0, 32767.0)
        scales.append(int(scale))
        weights.extend(np.clip(np.floor(row * 128.0 / (scale / 512.0) + 0.5), -128, 127).astype(int).tolist())
    print(" ".join(str(v) for v in scales + weights))


if __name__ == "__main__":
    main(sys.argv[1])
