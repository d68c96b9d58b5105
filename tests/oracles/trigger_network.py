"""Models of the wake-word network, written from its description: an integer model of the int8 layers (the row
product, the per-row exponent shift, the aligned bias, the sigmoid table and the linear rounding) and a float model
of the same network with a bound on how far the fixed-point result may lie from it.

Usage: trigger_network.py KIND SEED; every number is printed on a line of its own.
  matvec SEED        the case count, then per case: rows, columns, the int8 matrix, the int16 vector and the exact
                     row sums saturated to 32 bits (cases up to 620 columns, the saturating ones included)
  net SEED SHAPE     a random network and input rows, then the scores of the integer model (float32 of the last
                     layer's 32-bit values over 2^accumulator bits), of the float model and the bound between them.
                     Printed: layer count; per layer its inputs, outputs and kind; the weight bytes (count, values),
                     the weight exponents, the biases and the bias exponents (each block padded to 4 per layer as
                     stored); the row count and row length; the rows; then the three score tables, row by row.
                     SHAPE: "mixed" (sigmoid, linear, output layers), "narrow" (widths off the 4-grid), "linear"
                     (a linear last layer), "extreme" (full-range weights, inputs and exponents: shifts of 32 and
                     more and saturating sums; the float model means nothing there: its scores print as 0, its bounds as -1)
"""
import sys

import numpy as np

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1
SIGMOID, LINEAR, OUTPUT = 1, 2, 0


def sat(v, bits):
    lo, hi = -2 ** (bits - 1), 2 ** (bits - 1) - 1
    return max(lo, min(hi, v))


def pad4(n):
    return (n + 3) // 4 * 4


def out(values):
    for v in values:
        print(v)


# ---- The integer model ----

def sigmoid_table():
    k = np.arange(1025)
    return np.floor(16384.0 / (1.0 + np.exp(-k / 128.0)) + 0.5).astype(np.int64)


TABLE = sigmoid_table()


def sigmoid_fix(x):
    # x with 22 fraction bits to the sigmoid with 14, from the nearest of the 1/128 steps; the negative half mirrors.
    if x < -33554431:
        return 0
    if x > 33554431:
        return 16384
    if x > 0:
        return int(TABLE[(x + 16384) >> 15])
    return 16384 - int(TABLE[(16384 - x) >> 15])


def scale_pow2(v, left):
    # v x 2^left: left shifts exact in Python integers, right shifts flooring.
    return v << left if left >= 0 else v >> -left


def layer_bits(kind, in_bits):
    acc = 10 if kind == OUTPUT else 22
    out_bits = {SIGMOID: 14, LINEAR: 10, OUTPUT: -1}[kind]
    return in_bits, acc, out_bits


def integer_forward(layers, x):
    """Scores of one input row: the last layer's 32-bit values and the divisor."""
    act = [int(v) for v in x]
    in_bits = 10
    for layer in layers:
        w, we, b, be, kind = layer["w"], layer["we"], layer["b"], layer["be"], layer["kind"]
        in_bits, acc_bits, out_bits = layer_bits(kind, in_bits)
        values = []
        for r in range(w.shape[0]):
            row_sum = sat(sum(int(w[r, i]) * act[i] for i in range(w.shape[1])), 32)
            # The row's exponent brings the sum to the accumulator's format: 2^-(e + in - acc), saturated.
            s = int(we[r]) + in_bits - acc_bits
            acc = sat(scale_pow2(row_sum, -s), 32)
            # The bias b x 2^(acc - e), kept to its low 32 bits.
            shift = acc_bits - int(be[r])
            bias = scale_pow2(int(b[r]), shift)
            bias = ((bias + 2 ** 31) % 2 ** 32) - 2 ** 31
            values.append(sat(acc + bias, 32))
        if kind == SIGMOID:
            act = [sigmoid_fix(v) for v in values]
        elif kind == LINEAR:
            k = acc_bits - out_bits
            act = [sat((v + (1 << (k - 1))) >> k, 16) for v in values]
        last, divisor = values, 2 ** acc_bits
        in_bits = out_bits if out_bits >= 0 else 10
    return last, divisor


# ---- The float model and the fixed-point error bound ----

def float_forward(layers, x):
    a = np.asarray(x, dtype=np.float64) / 1024.0
    err = np.zeros_like(a)
    in_bits = 10
    for layer in layers:
        kind = layer["kind"]
        in_bits, acc_bits, out_bits = layer_bits(kind, in_bits)
        w = layer["w"].astype(np.float64) * np.power(2.0, -layer["we"].astype(np.float64))[:, None]
        b = layer["b"].astype(np.float64) * np.power(2.0, -layer["be"].astype(np.float64))
        pre = w @ a + b
        lsb = 2.0 ** -acc_bits
        row_shift = layer["we"].astype(np.int64) + in_bits - acc_bits
        bias_shift = acc_bits - layer["be"].astype(np.int64)
        pre_err = np.abs(w) @ err + np.where(row_shift > 0, lsb, 0.0) + np.where(bias_shift < 0, lsb, 0.0)
        if kind == SIGMOID:
            # The table's input step is 1/128 (nearest: 1/256 off), its slope at most 1/4, its entries rounded.
            a = 1.0 / (1.0 + np.exp(-pre))
            err = 0.25 * pre_err + 1.0 / 1024 + 2.0 ** -15
        elif kind == LINEAR:
            a = pre
            err = pre_err + 2.0 ** -11
        else:
            a = pre
            err = pre_err
        in_bits = out_bits if out_bits >= 0 else 10
    return a, err + 1e-6 * np.abs(a)


# ---- Random networks ----

def make_layer(rng, n_in, n_out, kind, extreme):
    if extreme:
        w = rng.integers(-128, 128, size=(n_out, n_in))
        w[0, :] = -128
        we = rng.integers(-128, 128, size=n_out)
        we[: min(n_out, 4)] = [-128, -40, 40, 127][: min(n_out, 4)]
        b = rng.integers(INT32_MIN, INT32_MAX, size=n_out, endpoint=True)
        be = rng.integers(-128, 128, size=n_out)
        be[: min(n_out, 4)] = [-128, -20, 60, 127][: min(n_out, 4)]
    else:
        exponents = {SIGMOID: (6, 9), LINEAR: (8, 11), OUTPUT: (7, 10)}[kind]
        w = rng.integers(-127, 128, size=(n_out, n_in))
        we = rng.integers(exponents[0], exponents[1], size=n_out)
        be = rng.choice([6, 9, 12, 24] if kind != OUTPUT else [8, 12], size=n_out)
        b = np.round(rng.uniform(-1.0, 1.0, size=n_out) * np.power(2.0, be)).astype(np.int64)
    return {"w": w.astype(np.int64), "we": we.astype(np.int64), "b": b.astype(np.int64),
            "be": be.astype(np.int64), "kind": kind}


SHAPES = {
    "mixed": [(40, 48, SIGMOID), (48, 32, LINEAR), (32, 6, OUTPUT)],
    "narrow": [(42, 37, SIGMOID), (37, 19, SIGMOID), (19, 5, OUTPUT)],
    "linear": [(24, 20, SIGMOID), (20, 7, LINEAR)],
    "extreme": [(620, 12, SIGMOID), (12, 9, LINEAR), (9, 5, OUTPUT)],
}


def padded_block(values_per_layer):
    block = []
    for values in values_per_layer:
        block += [int(v) for v in values] + [0] * (pad4(len(values)) - len(values))
    return block


def net(seed, shape):
    rng = np.random.default_rng(seed)
    extreme = shape == "extreme"
    layers = [make_layer(rng, n_in, n_out, kind, extreme) for n_in, n_out, kind in SHAPES[shape]]
    print(len(layers))
    for layer in layers:
        out([layer["w"].shape[1], layer["w"].shape[0], layer["kind"]])
    weights = []
    for layer in layers:
        for row in layer["w"]:
            weights += [int(v) for v in row] + [0] * (pad4(len(row)) - len(row))
    for block in (weights, padded_block(l["we"] for l in layers), padded_block(l["b"] for l in layers),
                  padded_block(l["be"] for l in layers)):
        print(len(block))
        out(block)
    n_rows, d = 6, layers[0]["w"].shape[1]
    if extreme:
        x = rng.integers(-32768, 32768, size=(n_rows, d))
        x[0, :] = -32768
    else:
        x = rng.integers(-2048, 2049, size=(n_rows, d))
    out([n_rows, d])
    for row in x:
        out(int(v) for v in row)
    fixed, floats, bounds = [], [], []
    for row in x:
        values, divisor = integer_forward(layers, row)
        fixed += [repr(float(np.float32(v) / np.float32(divisor))) for v in values]
        if extreme:
            floats += [0] * len(values)
            bounds += [-1] * len(values)
            continue
        model, bound = float_forward(layers, row)
        floats += [repr(float(v)) for v in model]
        bounds += [repr(float(v)) for v in bound]
    out(fixed)
    out(floats)
    out(bounds)


def matvec(seed):
    rng = np.random.default_rng(seed)
    cases = []
    for cols in (4, 8, 12, 16, 20, 24, 28, 124, 496, 500, 508, 512, 616, 620):
        cases.append((rng.integers(-128, 128, size=(5, cols)), rng.integers(-32768, 32768, size=cols)))
    # The largest products all of one sign: sums beyond the 32-bit range either way.
    for w_value, x_value in ((-128, -32768), (-128, 32767), (127, 32767), (127, -32768)):
        w = np.full((5, 620), w_value)
        for r in range(1, 5):
            w[r, : 100 * r] = 0
        cases.append((w, np.full(620, x_value)))
    print(len(cases))
    for w, x in cases:
        out([w.shape[0], w.shape[1]])
        out(int(v) for v in w.flat)
        out(int(v) for v in x)
        out(sat(int(np.dot(row.astype(object), x.astype(object))), 32) for row in w)


if __name__ == "__main__":
    if sys.argv[1] == "matvec":
        matvec(int(sys.argv[2]))
    elif sys.argv[1] == "net":
        net(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit("unknown kind " + sys.argv[1])
