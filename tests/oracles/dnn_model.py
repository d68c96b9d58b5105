"""Float model of the recognizer's feed-forward networks, written from their described behaviour.

A net has L layers of sizes s[0..L-1] and flag bytes f[0..L-1]: bits 0-2 hold the activation code of the layer's
outputs, bit 7 a bias slot (the layer's last value is a constant 1.0 when it feeds the next layer, and it is not
computed). Layer l (1 .. L-1) computes s[l] - bias(l) rows, each the dot product of its s[l-1] weights (rows stored
one after the other) with the previous layer's values. Activations: 0 and 1 the logistic sigmoid 1/(1+exp(-x)) with x
clamped to [-100, 100], 2 max(x, 0), 3 x, 4 exp(x - m) with m the larger of 0 and the layer's largest value (not
divided by the sum).

GAIN multiplies every row's dot product before its activation (1 for the float and 16-bit kinds; 127/128 models the
8-bit kind's weight scaling).

usage: dnn_model.py NETFILE GAIN

NETFILE holds whitespace-separated numbers: L, the L sizes, the L flag bytes, the weight count, the weights, the
frame count F, then F input vectors of s[0] - bias(0) values. Printed, frame after frame: the raw values of the last
layer (its computed rows; a last-layer bias slot is not printed), computed in double precision.
"""

import sys

import numpy as np


def activate(x, code):
    if code in (0, 1):
        return 1.0 / (1.0 + np.exp(-np.clip(x, -100.0, 100.0)))
    if code == 2:
        return np.maximum(x, 0.0)
    if code == 3:
        return x
    if code == 4:
        return np.exp(x - max(0.0, float(np.max(x)) if x.size else 0.0))
    raise ValueError("activation code %d" % code)


def main():
    values = open(sys.argv[1]).read().split()
    gain = float(sys.argv[2])
    at = 0

    def take(n, kind=float):
        nonlocal at
        part = [kind(v) for v in values[at:at + n]]
        at += n
        return part

    count = take(1, int)[0]
    sizes = take(count, int)
    flags = take(count, int)
    weights = np.array(take(take(1, int)[0]), dtype=np.float64)
    bias = [1 if f & 128 else 0 for f in flags]
    frames = take(1, int)[0]
    out = []
    for _ in range(frames):
        x = np.array(take(sizes[0] - bias[0]), dtype=np.float64)
        w = 0
        for l in range(1, count):
            if bias[l - 1]:
                x = np.append(x, 1.0)
            rows = sizes[l] - bias[l]
            m = weights[w:w + rows * sizes[l - 1]].reshape(rows, sizes[l - 1])
            w += rows * sizes[l - 1]
            x = activate(gain * (m @ x), flags[l] & 7)
        out.extend(x.tolist())
    print(" ".join("%.17g" % v for v in out))


if __name__ == "__main__":
    main()
