"""Integer model of the compact three-layer network's scorer, written from its described behaviour.

A frame of s0 - 1 Q12 inputs gets a bias value 4096 appended. Each hidden row sums input x 8-bit weight over the s0
inputs (32-bit wrap-around), takes v = (scale x (sum >> 7)) >> 9 with its signed 16-bit scale (32-bit product), and
maps v through the sigmoid table: k = (v x 116) >> 16, i = k + 32 as a signed 16-bit value; i < 0 gives 0, i > 62 gives
4096, else d = v - 565 k (signed 16-bit) and (d T[i+1] + (565 - d) T[i]) >> 12. Each output row sums hidden value x
weight over the s1 hidden values, p = scale x (sum >> 7), v = p >> 9, k = (v x 184) >> 16, i = k + 32: i < 0 gives
max(p >> 11, -11789), i > 62 gives 0, else d = v - 356 k and (d L[i+1] + (356 - d) L[i]) >> 10. An output whose mask
byte is 0 scores -11789.

usage: cnn_model.py FILE
FILE holds whitespace-separated integers: s0 s1 s2, the 64 sigmoid and 64 log-sigmoid table values, s1 + s2 scales,
s1 x s0 + s2 x s1 weights, the frame count F, then per frame s0 - 1 inputs and s2 mask bytes (1 wanted). Printed: the
s2 scores of each frame.
"""

import sys

import numpy as np


def wrap(x, bits):
    x = np.asarray(x, dtype=np.int64)
    half = 1 << (bits - 1)
    return ((x + half) % (1 << bits)) - half


def sigmoid_q12(v, table):
    k = wrap(v * 116, 32) >> 16
    i = wrap(k + 32, 16)
    d = wrap(v - 565 * k, 16)
    inside = np.clip(i, 0, 62)
    mid = (d * table[inside + 1] + (565 - d) * table[inside]) >> 12
    return np.where(i < 0, 0, np.where(i > 62, 4096, mid))


def log_sigmoid_q10(p, table):
    v = p >> 9
    k = wrap(v * 184, 32) >> 16
    i = wrap(k + 32, 16)
    d = wrap(v - 356 * k, 16)
    inside = np.clip(i, 0, 62)
    mid = (d * table[inside + 1] + (356 - d) * table[inside]) >> 10
    return np.where(i < 0, np.maximum(p >> 11, -11789), np.where(i > 62, 0, mid))


def main():
    v = np.array(open(sys.argv[1]).read().split(), dtype=np.int64)
    s0, s1, s2 = (int(x) for x in v[:3])
    at = 3
    sig = v[at:at + 64]
    at += 64
    lsig = v[at:at + 64]
    at += 64
    scales = v[at:at + s1 + s2]
    at += s1 + s2
    hidden_w = v[at:at + s1 * s0].reshape(s1, s0)
    at += s1 * s0
    output_w = v[at:at + s2 * s1].reshape(s2, s1)
    at += s2 * s1
    frames = int(v[at])
    at += 1
    out = []
    for _ in range(frames):
        x = np.append(v[at:at + s0 - 1], 4096)
        at += s0 - 1
        mask = v[at:at + s2]
        at += s2
        hsum = wrap(hidden_w @ x, 32)
        h = sigmoid_q12(wrap(scales[:s1] * (hsum >> 7), 32) >> 9, sig)
        osum = wrap(output_w @ h, 32)
        p = wrap(scales[s1:] * (osum >> 7), 32)
        scores = np.where(mask == 0, -11789, log_sigmoid_q10(p, lsig))
        out.append(" ".join(str(int(s)) for s in scores))
    print("\n".join(out))


if __name__ == "__main__":
    main()
