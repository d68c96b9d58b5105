"""The phone model's acoustic network, trained by PyTorch (Debian's python3-torch): each input is the filter bank's
frame with the frames around it (the front end's context), normalised per band; sigmoid hidden layers with bias
slots; a log-softmax over the phones, trained on the outputs' cross-entropy; Adam with a falling rate. Stored as a
"dnn/cC" record with 8-bit rows (network.quantise). Seeded, on a fixed number of threads, so that a run gives the
same weights."""
import numpy as np
import torch

from . import network, records
from .phone_corpus import BANDS

THREADS = 3
BEFORE = 5
AFTER = 5
WINDOW = BEFORE + 1 + AFTER
# Activation codes and the bias-slot flag of the stored layers.
SIGMOID, LOG_SIGMOID, LOG_SOFTMAX, BIAS_SLOT = 0, 1, 4, 128


def band_normalisation(raw_blocks):
    """Per-band Q10 means and Q12 scales that bring the bands of raw log energies (means 0, scales 4096) to mean 0
    and a spread of half a unit in Q12: the front end stores its values in 16 bits, so a wider spread would wrap."""
    count = sum(len(b) for b in raw_blocks)
    total = sum(b.sum(0, dtype=np.float64) for b in raw_blocks)
    mean = total / count
    square = sum(((b - mean) ** 2).sum(0) for b in raw_blocks) / count
    means = np.round(mean).astype(np.int64)
    scales = np.minimum(np.round(4096.0 * 2048.0 / np.sqrt(square)), 32767).astype(np.int64)
    return means, scales


def normalised(raw, means, scales):
    """The front end's band values for the given means and scales, from its raw values (means 0, scales 4096):
    (L - mean) x scale / 4096 truncated toward zero, kept to 16 bits."""
    q = (raw.astype(np.int64) - means) * scales
    return network.wrap(np.sign(q) * (np.abs(q) // 4096), 16).astype(np.int16)


def stacked(frames):
    """Each frame with its context as the front end hands it to the network: BEFORE frames, the frame, AFTER
    frames, oldest first; zero frames before the first and after the last."""
    padded = np.concatenate([np.zeros((BEFORE, frames.shape[1]), np.int16), frames,
                             np.zeros((AFTER, frames.shape[1]), np.int16)])
    index = np.arange(len(frames))[:, None] + np.arange(WINDOW)[None, :]
    return padded[index].reshape(len(frames), -1)


class Frames:
    """Utterances' normalised frames end to end, each between zero frames, and where each frame sits: a batch of
    stacked inputs is gathered from them without storing every frame WINDOW times."""

    def __init__(self, blocks):
        parts, centres, at = [], [], 0
        before, after = np.zeros((BEFORE, BANDS), np.int16), np.zeros((AFTER, BANDS), np.int16)
        for b in blocks:
            parts += [before, b, after]
            centres.append(np.arange(len(b)) + at + BEFORE)
            at += len(b) + BEFORE + AFTER
        self.frames = torch.from_numpy(np.concatenate(parts))
        self.centres = torch.from_numpy(np.concatenate(centres))
        self.offsets = torch.arange(-BEFORE, AFTER + 1)

    def __len__(self):
        return len(self.centres)

    def batch(self, rows):
        index = self.centres[rows][:, None] + self.offsets[None, :]
        return self.frames[index].reshape(len(rows), -1).float() / network.Q12


class TorchNetwork(torch.nn.Module):
    def __init__(self, seed, hidden, n_out, output=LOG_SOFTMAX):
        super().__init__()
        self.output = output
        torch.manual_seed(seed)
        torch.set_num_threads(THREADS)
        sizes = [WINDOW * BANDS] + list(hidden)
        self.hidden = torch.nn.ModuleList([torch.nn.Linear(a, b) for a, b in zip(sizes[:-1], sizes[1:])])
        self.out = torch.nn.Linear(sizes[-1], n_out)
        self.seed = seed

    def forward(self, x):
        for layer in self.hidden:
            x = torch.sigmoid(layer(x))
        return self.out(x)

    def scores(self, stacked_rows):
        """Log posteriors (natural log) of stacked int16 rows."""
        with torch.no_grad():
            x = torch.from_numpy(np.ascontiguousarray(stacked_rows, np.float32) / network.Q12)
            z = self(x)
            return (torch.log_softmax(z, 1) if self.output == LOG_SOFTMAX else
                    torch.nn.functional.logsigmoid(z)).numpy()

    def loss(self, z, labels):
        if self.output == LOG_SOFTMAX:
            return torch.nn.functional.cross_entropy(z, labels)
        # Each output its own cross-entropy, the one true phone weighing as much as all the others.
        target = torch.nn.functional.one_hot(labels, z.shape[1]).float()
        weight = torch.where(target > 0, float(z.shape[1] - 1), 1.0)
        return torch.nn.functional.binary_cross_entropy_with_logits(z, target, weight=weight,
                                                                    reduction="sum") / len(labels)

    def train_on(self, frames, labels, epochs, rate, final_rate, batch=4096, log=None):
        ys = torch.from_numpy(np.ascontiguousarray(labels, np.int64))
        opt = torch.optim.Adam(self.parameters(), lr=rate)
        steps = epochs * ((len(ys) + batch - 1) // batch)
        sched = torch.optim.lr_scheduler.ExponentialLR(opt, (final_rate / rate) ** (1.0 / max(1, steps)))
        g = torch.Generator().manual_seed(self.seed + 17)
        for epoch in range(epochs):
            order = torch.randperm(len(ys), generator=g)
            total = 0.0
            for start in range(0, len(ys), batch):
                rows = order[start:start + batch]
                loss = self.loss(self(frames.batch(rows)), ys[rows])
                opt.zero_grad()
                loss.backward()
                opt.step()
                sched.step()
                total += float(loss) * len(rows)
            if log:
                log("epoch %d: cross-entropy %.4f" % (epoch + 1, total / len(ys)))

    def record(self):
        """The "dnn/cC" record: every layer's rows with the bias weight last, 8-bit with row scales. The output
        layer is halved: the log-softmax reads its rows' values as Q11 logits, the hidden layers theirs as Q12."""
        rows = [torch.cat([layer.weight, layer.bias[:, None]], 1).detach().numpy().astype(np.float64)
                for layer in list(self.hidden) + [self.out]]
        if self.output == LOG_SOFTMAX:
            rows[-1] = rows[-1] / 2.0
        sizes = [WINDOW * BANDS + 1] + [len(r) + 1 for r in rows[:-1]] + [len(rows[-1])]
        flags = [BIAS_SLOT | 3] + [BIAS_SLOT | SIGMOID] * (len(rows) - 1) + [self.output]
        scales, weights = zip(*[network.quantise(r) for r in rows])
        return records.dnn_record(sizes, flags, np.concatenate(scales), weights)
