"""The acoustic network: 39 Q12 features and a bias input, 256 sigmoid hidden units, one log-sigmoid output per
phone; trained on frame labels by Adam on the outputs' cross-entropy, the labels refined by forced alignment; then
quantised to 8-bit rows with 1/512 scale steps."""
import numpy as np

HIDDEN = 256
Q12 = 4096.0


def inputs(features):
    x = features.astype(np.float32) / np.float32(Q12)
    return np.concatenate([x, np.ones((len(x), 1), np.float32)], axis=1)


def sigmoid(z):
    return 1.0 / (1.0 + np.exp(-np.clip(z, -60.0, 60.0)))


def log_sigmoid(z):
    return -np.logaddexp(0.0, -z)


class Network:
    def __init__(self, rng, n_in, n_out):
        self.w1 = (rng.standard_normal((HIDDEN, n_in)) / np.sqrt(n_in)).astype(np.float32)
        self.w2 = (rng.standard_normal((n_out, HIDDEN)) / np.sqrt(HIDDEN)).astype(np.float32)

    def scores(self, x):
        """Log-sigmoid outputs (natural log) of input rows."""
        return log_sigmoid(sigmoid(x @ self.w1.T) @ self.w2.T)

    def train(self, rng, x, labels, epochs, rate=0.002, batch=256):
        moments = [[np.zeros_like(w), np.zeros_like(w)] for w in (self.w1, self.w2)]
        step = 0
        n_out = self.w2.shape[0]
        for _ in range(epochs):
            order = rng.permutation(len(x))
            for start in range(0, len(x), batch):
                rows = order[start:start + batch]
                xb, target = x[rows], np.zeros((len(rows), n_out), np.float32)
                target[np.arange(len(rows)), labels[rows]] = 1.0
                h = sigmoid(xb @ self.w1.T)
                y = sigmoid(h @ self.w2.T)
                # Each output's own cross-entropy; the one true phone weighs as much as all the others.
                weight = np.where(target > 0, np.float32(n_out - 1), np.float32(1.0)) / np.float32(len(rows))
                dz = (y - target) * weight
                g2 = dz.T @ h
                dh = (dz @ self.w2) * h * (1.0 - h)
                g1 = dh.T @ xb
                step += 1
                for w, g, m in zip((self.w1, self.w2), (g1, g2), moments):
                    m[0] = 0.9 * m[0] + 0.1 * g
                    m[1] = 0.999 * m[1] + 0.001 * g * g
                    mh = m[0] / (1 - 0.9 ** step)
                    vh = m[1] / (1 - 0.999 ** step)
                    w -= (rate * mh / (np.sqrt(vh) + 1e-8)).astype(np.float32)
                    np.clip(w, -60.0, 60.0, out=w)


def align(scores, sequence):
    """The frame labels of the best path through the phone sequence in order, each phone at least one frame."""
    frames, length = len(scores), len(sequence)
    if frames < length:
        return None
    emit = scores[:, sequence]
    best = np.full(length, -np.inf)
    best[0] = emit[0, 0]
    moved = np.zeros((frames, length), bool)
    for t in range(1, frames):
        stay = best
        enter = np.concatenate([[-np.inf], best[:-1]])
        moved[t] = enter > stay
        best = np.maximum(stay, enter) + emit[t]
    labels = np.empty(frames, np.int64)
    state = length - 1
    for t in range(frames - 1, -1, -1):
        labels[t] = sequence[state]
        if t > 0 and moved[t, state]:
            state -= 1
    return labels


def speech_frames(frames, sequence, span, hop):
    """The first and last frame of the speech span (samples), room left for the phones between the pauses."""
    first = min(max(span[0] // hop, 1), frames - 1)
    last = min(max(span[1] // hop, first + len(sequence) - 2), frames - 1)
    return first, last


def segmented(frames, sequence, span, hop=160):
    """Labels with the first and last phone (the pauses) on the frames before and after the speech span (samples),
    the phones between them sharing the speech frames evenly."""
    first, last = speech_frames(frames, sequence, span, hop)
    inner = sequence[1:-1]
    if len(inner) == 0 or last - first < len(inner):
        return uniform(frames, sequence)
    labels = np.full(frames, sequence[0], np.int64)
    labels[first:last] = uniform(last - first, inner)
    labels[last:] = sequence[-1]
    return labels


def align_within(scores, sequence, span, hop=160):
    """Labels with the pauses held where the speech span (samples) says there is none, the phones between them
    aligned to the speech frames: weak onsets and endings stay speech instead of turning into pause."""
    first, last = speech_frames(len(scores), sequence, span, hop)
    inner = sequence[1:-1]
    if len(inner) == 0 or last - first < len(inner):
        return align(scores, sequence)
    labels = np.full(len(scores), sequence[0], np.int64)
    labels[first:last] = align(scores[first:last], inner)
    labels[last:] = sequence[-1]
    return labels


def uniform(frames, sequence):
    return np.array(sequence)[np.minimum(np.arange(frames) * len(sequence) // frames, len(sequence) - 1)]


def quantise(w):
    """Row scales (units of 1/512) and 8-bit weights: s = ceil(max|w| x 512) / 512 per row, weight =
    floor(w x 128 / s + 0.5) limited to -128..127."""
    steps = np.maximum(np.ceil(np.max(np.abs(w.astype(np.float64)), axis=1) * 512.0), 1.0)
    q = np.floor(w.astype(np.float64) * 128.0 / (steps[:, None] / 512.0) + 0.5)
    return steps.astype(np.int64), np.clip(q, -128, 127).astype(np.int64)


def sigmoid_table():
    i = np.arange(64)
    return np.round(sigmoid(4.0 * (i - 32) / 29.0) * 4096.0 * 4096.0 / 565.0).astype(np.int64)


def log_sigmoid_table():
    i = np.arange(64)
    return np.floor(log_sigmoid(2.0 * (i - 32) / 23.0) * 1024.0 * 1024.0 / 356.0 + 0.5).astype(np.int64)


def wrap(x, bits):
    half = 1 << (bits - 1)
    return ((np.asarray(x, np.int64) + half) % (1 << bits)) - half


def integer_scores(features, scales, w1q, w2q):
    """The compact scorer's Q10 scores of feature rows, in integer arithmetic."""
    slut, llut = sigmoid_table(), log_sigmoid_table()
    s1 = w1q.shape[0]
    x = np.concatenate([features.astype(np.int64), np.full((len(features), 1), 4096, np.int64)], axis=1)
    v = wrap(scales[:s1] * (wrap(x @ w1q.T, 32) >> 7), 32) >> 9
    k = wrap(v * 116, 32) >> 16
    i = wrap(k + 32, 16)
    d = wrap(v - 565 * k, 16)
    ii = np.clip(i, 0, 62)
    h = np.where(i < 0, 0, np.where(i > 62, 4096, (d * slut[ii + 1] + (565 - d) * slut[ii]) >> 12))
    p = wrap(scales[s1:] * (wrap(h @ w2q.T, 32) >> 7), 32)
    v = p >> 9
    k = wrap(v * 184, 32) >> 16
    i = wrap(k + 32, 16)
    d = wrap(v - 356 * k, 16)
    ii = np.clip(i, 0, 62)
    mid = (d * llut[ii + 1] + (356 - d) * llut[ii]) >> 10
    return np.where(i < 0, np.maximum(p >> 11, -11789), np.where(i > 62, 0, mid))

