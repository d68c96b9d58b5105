"""The wake-word networks trained here: a sigmoid hidden layer and a softmax output, trained in float by numpy
(Adam, class-balanced cross-entropy, fixed seeds), then quantised to the engine's fixed point: int8 weights with one
exponent per row (weight = q x 2^-e), int32 biases at the accumulator's fraction bits (22 for a hidden layer, 10 for
the output layer), inputs with 10 fraction bits, sigmoid activations with 14.
"""
import numpy as np

INPUT_BITS = 10
HIDDEN_ACC_BITS = 22
SIGMOID_BITS = 14
OUTPUT_ACC_BITS = 10


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-np.clip(x, -60, 60)))


def log_softmax(z):
    z = z - z.max(axis=1, keepdims=True)
    return z - np.log(np.exp(z).sum(axis=1, keepdims=True))


class Mlp:
    """x (rows of features, already in real units) -> sigmoid(x W1 + b1) -> W2 + b2 (logits)."""

    def __init__(self, inputs, hidden, outputs, seed):
        rng = np.random.default_rng(seed)
        self.w1 = rng.standard_normal((inputs, hidden)) * np.sqrt(1.0 / inputs)
        self.b1 = np.zeros(hidden)
        self.w2 = rng.standard_normal((hidden, outputs)) * np.sqrt(1.0 / hidden)
        self.b2 = np.zeros(outputs)

    def params(self):
        return [self.w1, self.b1, self.w2, self.b2]

    def logits(self, x):
        return sigmoid(x @ self.w1 + self.b1) @ self.w2 + self.b2

    def train(self, x, y, classes, epochs, seed, batch=256, rate=2e-3, weight_decay=1e-4, class_weights=None):
        rng = np.random.default_rng(seed)
        counts = np.bincount(y, minlength=classes).astype(np.float64)
        w = class_weights if class_weights is not None else counts.sum() / np.maximum(counts, 1) / classes
        sample_weight = w[y]
        moments = [(np.zeros_like(p), np.zeros_like(p)) for p in self.params()]
        step = 0
        for epoch in range(epochs):
            order = rng.permutation(len(x))
            lr = rate * (0.5 ** (epoch // max(1, epochs // 3)))
            for start in range(0, len(x), batch):
                idx = order[start:start + batch]
                xb, yb, sw = x[idx], y[idx], sample_weight[idx]
                h = sigmoid(xb @ self.w1 + self.b1)
                z = h @ self.w2 + self.b2
                p = np.exp(log_softmax(z))
                p[np.arange(len(yb)), yb] -= 1.0
                dz = p * sw[:, None] / sw.sum()
                dw2 = h.T @ dz + weight_decay * self.w2
                db2 = dz.sum(axis=0)
                dh = dz @ self.w2.T * h * (1 - h)
                dw1 = xb.T @ dh + weight_decay * self.w1
                db1 = dh.sum(axis=0)
                step += 1
                for param, grad, (m, v) in zip(self.params(), [dw1, db1, dw2, db2], moments):
                    m *= 0.9
                    m += 0.1 * grad
                    v *= 0.999
                    v += 0.001 * grad * grad
                    param -= lr * (m / (1 - 0.9 ** step)) / (np.sqrt(v / (1 - 0.999 ** step)) + 1e-8)


def quantise_rows(w):
    """int8 rows and one exponent per row: the largest exponent that keeps the row's peak within 127."""
    peak = np.maximum(np.abs(w).max(axis=1), 1e-12)
    e = np.clip(np.floor(np.log2(127.0 / peak)), -128, 127).astype(np.int64)
    q = np.clip(np.round(w * 2.0 ** e[:, None]), -128, 127).astype(np.int8)
    return q, e.astype(np.int8)


def layer_record(w, b, kind, acc_bits):
    """A layer of the image writer from float weights (outputs x inputs) and biases."""
    q, e = quantise_rows(w)
    return {
        'in': w.shape[1], 'out': w.shape[0], 'kind': kind, 'weights': q, 'weight_exponents': e,
        'biases': np.clip(np.round(b * 2.0 ** acc_bits), -(1 << 31), (1 << 31) - 1).astype(np.int32),
        'bias_exponents': np.full(w.shape[0], acc_bits, np.int8),
    }


def network_chunk(mlp, priors):
    """The VDNN chunk (version 2, kind 0): a sigmoid layer and an output layer."""
    layers = [layer_record(mlp.w1.T, mlp.b1, 1, HIDDEN_ACC_BITS), layer_record(mlp.w2.T, mlp.b2, 0, OUTPUT_ACC_BITS)]
    return {
        'version': 2, 'kind': 0, 'input_length_field': layers[0]['in'], 'outputs': layers[-1]['out'],
        'input_length': layers[0]['in'], 'layer_count': 2, 'priors': np.asarray(priors, np.float32),
        'layers': layers,
    }


def fixed_point_logits(chunk, rows):
    """The quantised network on int16 rows (10 fraction bits), approximately as the engine runs it (float sigmoid
    instead of its table): for choosing thresholds before the library decodes."""
    x = rows.astype(np.float64) / (1 << INPUT_BITS)
    for layer in chunk['layers']:
        w = layer['weights'].astype(np.float64) * 2.0 ** -layer['weight_exponents'].astype(np.float64)[:, None]
        b = layer['biases'].astype(np.float64) * 2.0 ** -layer['bias_exponents'].astype(np.float64)
        x = x @ w.T + b
        if layer['kind'] == 1:
            x = np.round(sigmoid(x) * (1 << SIGMOID_BITS)) / (1 << SIGMOID_BITS)
    return x
