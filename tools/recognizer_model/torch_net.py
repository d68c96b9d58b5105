"""The acoustic network trained by PyTorch (Debian's python3-torch): the compact scorer's shape (39 Q12 features and
a bias input, sigmoid hidden units, one log-sigmoid output per phone, no output bias), each output its own
cross-entropy with the one true phone weighing as much as all the others, as network.Network trains it; Adam with a
falling rate. Seeded, on a fixed number of threads, so that a run gives the same weights."""
import numpy as np
import torch

from . import network

THREADS = 4


class TorchNetwork:
    def __init__(self, seed, n_in, n_out, hidden):
        torch.manual_seed(seed)
        torch.set_num_threads(THREADS)
        g = torch.Generator().manual_seed(seed)
        self.w1 = torch.randn(hidden, n_in, generator=g) / np.sqrt(n_in)
        self.w2 = torch.randn(n_out, hidden, generator=g) / np.sqrt(hidden)
        self.w1.requires_grad_(True)
        self.w2.requires_grad_(True)
        self.seed = seed

    def numpy(self):
        return self.w1.detach().numpy().astype(np.float32), self.w2.detach().numpy().astype(np.float32)

    def scores(self, x):
        """Log-sigmoid outputs (natural log) of input rows (numpy, with the bias column)."""
        with torch.no_grad():
            z = torch.sigmoid(torch.from_numpy(np.ascontiguousarray(x, np.float32)) @ self.w1.T) @ self.w2.T
            return torch.nn.functional.logsigmoid(z).numpy()

    def train(self, x, labels, epochs, rate=0.002, batch=1024, final_rate=0.0002):
        """x: features (frames x 39, Q12 int16), labels: output per frame."""
        n_out = self.w2.shape[0]
        xs = torch.from_numpy(np.ascontiguousarray(x))
        ys = torch.from_numpy(np.ascontiguousarray(labels, np.int64))
        opt = torch.optim.Adam([self.w1, self.w2], lr=rate)
        steps = epochs * ((len(xs) + batch - 1) // batch)
        decay = (final_rate / rate) ** (1.0 / max(1, steps))
        sched = torch.optim.lr_scheduler.ExponentialLR(opt, decay)
        g = torch.Generator().manual_seed(self.seed + 17)
        ones = torch.ones(batch, 1)
        for _ in range(epochs):
            order = torch.randperm(len(xs), generator=g)
            for start in range(0, len(xs), batch):
                rows = order[start:start + batch]
                xb = torch.cat([xs[rows].float() / network.Q12, ones[:len(rows)]], dim=1)
                target = torch.nn.functional.one_hot(ys[rows], n_out).float()
                z = torch.sigmoid(xb @ self.w1.T) @ self.w2.T
                weight = torch.where(target > 0, float(n_out - 1), 1.0)
                loss = (torch.nn.functional.binary_cross_entropy_with_logits(z, target, weight=weight,
                                                                             reduction="sum") / len(rows))
                opt.zero_grad()
                loss.backward()
                opt.step()
                sched.step()
                with torch.no_grad():
                    self.w1.clamp_(-60.0, 60.0)
                    self.w2.clamp_(-60.0, 60.0)
