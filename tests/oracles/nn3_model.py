"""Float model of the three-layer network evaluator, written from its described behaviour.

The s0 - 1 inputs get a bias input 1.0 appended. Hidden unit j is 1 / (1 + exp(-a)) with a the double-precision sum
of its s0 weights times the inputs, clamped to [-100, 100]; output k is the same sigmoid of its s1 weights times the
hidden values, or 0.5 when its mask byte is 0.

With --step, one pass of online training, frame by frame: x from s0 - 1 Q12 inputs (value / 4096) and the bias input
1.0; for each trained output k the error is o - 1 for the target and o x weight[k] for the others, the loss adds
-ln(o) or -ln(1 - o); hidden errors g_j = sum of error_k w2[k][j] before the output rows move by -rate error_k h_j; then each
hidden row moves by -rate g_j h_j (1 - h_j) x_i.

usage: nn3_model.py FILE | nn3_model.py --step FILE
FILE holds whitespace-separated numbers: s0 s1 s2, the s1 x s0 hidden weights and s2 x s1 output weights, then
- scoring: the frame count F, then per frame s0 - 1 inputs and s2 mask bytes (1 wanted). Printed: the s2 outputs of
  each frame;
- --step: the rate, s2 class weights, s2 trained flags, the frame count F, then per frame the target and s0 - 1 Q12
  inputs. Printed: the summed loss, then the trained hidden and output weights.
"""

import sys

import numpy as np


def sigmoid(a):
    return 1.0 / (1.0 + np.exp(-np.clip(a, -100.0, 100.0)))


def step(s0, s1, s2, hidden, output, take):
    rate = take(1)[0]
    weights = take(s2)
    trained = take(s2)
    loss = 0.0
    for _ in range(int(take(1)[0])):
        target = int(take(1)[0])
        x = np.append(take(s0 - 1) / 4096.0, 1.0)
        h = sigmoid(hidden @ x)
        o = sigmoid(output @ h)
        error = np.zeros(s2)
        for k in range(s2):
            if trained[k] == 0:
                continue
            if k == target:
                loss -= np.log(max(o[k], 1e-38))
                error[k] = o[k] - 1.0
            else:
                loss -= np.log(max(1.0 - o[k], 1e-38))
                error[k] = o[k] * weights[k]
        g = error @ output
        output = output - rate * np.outer(error, h)
        hidden = hidden - rate * np.outer(g * h * (1.0 - h), x)
    print(repr(float(loss)))
    print(" ".join(repr(float(v)) for v in np.concatenate([hidden.ravel(), output.ravel()])))


def main():
    stepping = sys.argv[1] == "--step"
    values = open(sys.argv[-1]).read().split()
    pos = 0

    def take(n):
        nonlocal pos
        out = np.array([float(v) for v in values[pos:pos + n]], dtype=np.float64)
        pos += n
        return out

    s0, s1, s2 = (int(v) for v in take(3))
    hidden = take(s1 * s0).astype(np.float32).astype(np.float64).reshape(s1, s0)
    output = take(s2 * s1).astype(np.float32).astype(np.float64).reshape(s2, s1)
    if stepping:
        step(s0, s1, s2, hidden, output, take)
        return
    frames = int(take(1)[0])
    for _ in range(frames):
        x = np.append(take(s0 - 1).astype(np.float32).astype(np.float64), 1.0)
        mask = take(s2)
        h = sigmoid(hidden @ x).astype(np.float32).astype(np.float64)
        o = np.where(mask != 0, sigmoid(output @ h), 0.5).astype(np.float32)
        print(" ".join(repr(float(v)) for v in o))


if __name__ == "__main__":
    main()
