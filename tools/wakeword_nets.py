"""The wake-word networks trained here: sigmoid hidden layers and a softmax output, trained in float by PyTorch
(Adam, class-weighted cross-entropy, fixed seeds, one thread: the same weights on every run), then quantised to the
engine's fixed point: int8 weights with one exponent per row (weight = q x 2^-e), int32 biases at the accumulator's
fraction bits (22 for a hidden layer, 10 for the output layer), inputs with 10 fraction bits, sigmoid activations
with 14.
"""
import ctypes

import numpy as np

INPUT_BITS = 10
HIDDEN_ACC_BITS = 22
SIGMOID_BITS = 14
OUTPUT_ACC_BITS = 10


def sigmoid(x):
    return 1.0 / (1.0 + np.exp(-np.clip(x, -60, 60)))


def keep_buffers_on_heap():
    """Every training step allocates and frees the same large tensors; glibc would map and unmap each one (a third of
    a step in page faults). Raising its thresholds keeps them on the heap for reuse."""
    try:
        libc = ctypes.CDLL('libc.so.6')
    except OSError:
        return
    m_trim_threshold, m_mmap_threshold = -1, -3
    libc.mallopt(m_mmap_threshold, 1 << 25)  # glibc's largest
    libc.mallopt(m_trim_threshold, 1 << 30)


class Net:
    """x (rows of features, already in real units) -> sigmoid layers -> a linear output (logits). Weights are kept
    as numpy arrays (inputs x outputs) between training passes."""

    def __init__(self, inputs, hidden, outputs, seed):
        rng = np.random.default_rng(seed)
        sizes = [inputs] + list(hidden) + [outputs]
        self.weights = [rng.standard_normal((a, b)) * np.sqrt(1.0 / a) for a, b in zip(sizes, sizes[1:])]
        self.biases = [np.zeros(b) for b in sizes[1:]]

    def logits(self, x, batch=65536):
        out = []
        for start in range(0, len(x), batch):
            h = np.asarray(x[start:start + batch], np.float64)
            for i, (w, b) in enumerate(zip(self.weights, self.biases)):
                h = h @ w + b
                if i < len(self.weights) - 1:
                    h = sigmoid(h)
            out.append(h)
        return np.concatenate(out) if out else np.zeros((0, self.weights[-1].shape[1]))

    def train(self, x, y, classes, epochs, seed, batch=512, rate=2e-3, weight_decay=1e-5, class_weights=None,
              sample_weights=None, threads=1, augment=None, centre=None):
        """Adam on class-weighted cross-entropy (times per-row weights if given), the rate halved every third of the
        epochs. augment(batch, generator), if given, returns each batch of rows changed as another talker or
        microphone would change them, drawn anew every epoch. centre, (frames, bands), takes each band's mean over
        the row's frames out of the inputs the first layer sees (fold_centring puts that into its weights)."""
        import torch
        keep_buffers_on_heap()
        torch.manual_seed(seed)
        torch.set_num_threads(threads)
        counts = np.bincount(y, minlength=classes).astype(np.float64)
        w = class_weights if class_weights is not None else counts.sum() / np.maximum(counts, 1) / classes
        params = []
        for wt, b in zip(self.weights, self.biases):
            params += [torch.tensor(wt, dtype=torch.float32, requires_grad=True),
                       torch.tensor(b, dtype=torch.float32, requires_grad=True)]
        optimiser = torch.optim.Adam(params, lr=rate, weight_decay=weight_decay)
        xt = torch.from_numpy(np.ascontiguousarray(x, np.float32))
        yt = torch.from_numpy(np.asarray(y, np.int64))
        row_weight = torch.from_numpy((w[y] * (1.0 if sample_weights is None else sample_weights)).astype(np.float32))
        generator = torch.Generator().manual_seed(seed + 1)
        for epoch in range(epochs):
            for group in optimiser.param_groups:
                group['lr'] = rate * (0.5 ** (epoch // max(1, epochs // 3)))
            order = torch.randperm(len(xt), generator=generator)
            for start in range(0, len(xt), batch):
                idx = order[start:start + batch]
                h = xt[idx]
                if augment is not None:
                    h = augment(h, generator)
                if centre is not None:
                    g = h.view(len(h), centre[0], centre[1])
                    h = (g - g.mean(dim=1, keepdim=True)).view(len(h), -1)
                for i in range(0, len(params), 2):
                    h = h @ params[i] + params[i + 1]
                    if i < len(params) - 2:
                        h = torch.sigmoid(h)
                loss = torch.nn.functional.cross_entropy(h, yt[idx], reduction='none')
                rw = row_weight[idx]
                loss = (loss * rw).sum() / rw.sum()
                optimiser.zero_grad()
                loss.backward()
                optimiser.step()
        self.weights = [params[i].detach().double().numpy() for i in range(0, len(params), 2)]
        self.biases = [params[i].detach().double().numpy() for i in range(1, len(params), 2)]


def fold_centring(net, frames, bands):
    """What train's centre does to the inputs, held in the first layer instead: each input's weights less their mean
    over the row's frames of the same band, so that the network sees the rows as they come."""
    w = net.weights[0].reshape(frames, bands, -1)
    net.weights[0] = (w - w.mean(axis=0, keepdims=True)).reshape(frames * bands, -1)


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


def network_chunk(net, priors):
    """The VDNN chunk (version 2, kind 0): the sigmoid layers and an output layer."""
    last = len(net.weights) - 1
    layers = [layer_record(w.T, b, 0 if i == last else 1, OUTPUT_ACC_BITS if i == last else HIDDEN_ACC_BITS)
              for i, (w, b) in enumerate(zip(net.weights, net.biases))]
    return {
        'version': 2, 'kind': 0, 'input_length_field': layers[0]['in'], 'outputs': layers[-1]['out'],
        'input_length': layers[0]['in'], 'layer_count': len(layers), 'priors': np.asarray(priors, np.float32),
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
