"""The recognizer's sample converter modelled step by step in integers: a polyphase windowed-sinc filter of L phases
of T taps in Q14, fed in chunks, with its history, its three stream counters and its flush.

  sample_convert.py run <input rate> <model rate> <raw file> <chunks> <flush>
      <raw file>: the input as 16-bit little-endian samples; <chunks>: comma-separated chunk sizes used in turn,
      over and over, until the input is spent; <flush> 1 ends with a call of count 0.
      Prints T, L and M, then for every call the number of samples it made followed by those samples.
"""
import math
import sys

import numpy as np


def gcd(a, b):
    while b:
        a, b = b, a % b
    return a


class Converter:
    def __init__(self, rate_in, rate_out):
        g = gcd(rate_out, rate_in)
        self.L = rate_out // g
        self.M = rate_in // g
        L, M = self.L, self.M
        # The tap count is worked out in single precision.
        if M >= L:
            taps = np.float32(162.0) * np.float32(M) / np.float32(L)
            fc = 0.461 * L / M
            w = 0.0116 * L / M
        else:
            taps = np.float32(162.0) * np.float32(L) / np.float32(M)
            fc = 0.461
            w = 0.0116
        self.T = int(taps)
        if not 1 <= self.T <= 1536:
            raise ValueError("taps")
        T = self.T
        rows = []
        for j in range(L):
            x = math.fmod(j * M / L, 1.0)
            row = []
            for k in range(T):
                t = (T - 1) * 0.5 + x - k
                a = 2.0 * math.pi * fc * t
                s = 1.0 if abs(a) < 1e-50 else math.sin(math.fmod(a, 2.0 * math.pi)) / a
                u = 2.0 * w * t
                v = math.floor(2.0 * fc * s * math.exp(-math.pi * (u * u)) * 0.8 * 16384.0 + 0.5)
                row.append(((v + 32768) % 65536) - 32768)
            rows.append(row)
        self.coef = np.array(rows, dtype=np.int64)
        self.capacity = T + 2 + max(0, M - L)
        self.restart()

    def restart(self):
        self.history = [0] * (self.T // 2)
        self.produced = 0
        self.consumed = 0
        self.phase = 0

    def outputs(self, stream, n):
        """n outputs over `stream` (a numpy int64 array that starts where the history starts)."""
        T, L, M = self.T, self.L, self.M
        out = np.zeros(n, dtype=np.int64)
        taps = np.arange(T)
        for first in range(0, n, 2048):
            idx = np.arange(first, min(n, first + 2048))
            starts = (M * (self.produced + idx)) // L - self.consumed
            window = stream[starts[:, None] + taps[None, :]]
            rows = self.coef[(self.phase + idx) % L]
            p = window * rows
            q = np.sign(p) * (np.abs(p) // 1024)
            acc = q.sum(axis=1)
            y = np.sign(acc) * (np.abs(acc) // 16)
            out[idx] = np.clip(y, -32768, 32767)
        return out

    def advance(self, n):
        before = self.consumed
        self.produced += n
        self.consumed = self.M * self.produced // self.L
        self.phase = (self.phase + n % self.L) % self.L
        return self.consumed - before

    def call(self, chunk):
        T, L, M = self.T, self.L, self.M
        fill = len(self.history)
        if len(chunk) == 0:
            made = []
            if T < 2 * fill:
                n = (fill - T // 2) * L // M
                stream = np.array(self.history + [0] * (2 * T + M), dtype=np.int64)
                made = list(self.outputs(stream, n))
            self.restart()
            return made
        if fill + len(chunk) <= self.capacity:
            self.history += list(chunk)
            return []
        stream = self.history + list(chunk)
        n = (fill + len(chunk) - T) * L // M
        made = list(self.outputs(np.array(stream, dtype=np.int64), n))
        dropped = self.advance(n)
        self.history = stream[dropped:]
        assert len(self.history) == fill + len(chunk) - dropped
        return made


def main():
    if len(sys.argv) != 7 or sys.argv[1] != "run":
        sys.exit(__doc__)
    rate_in, rate_out = int(sys.argv[2]), int(sys.argv[3])
    samples = np.fromfile(sys.argv[4], dtype="<i2").astype(np.int64).tolist()
    chunks = [int(c) for c in sys.argv[5].split(",")]
    conv = Converter(rate_in, rate_out)
    print(conv.T, conv.L, conv.M)
    at = 0
    turn = 0
    while at < len(samples):
        size = chunks[turn % len(chunks)]
        turn += 1
        made = conv.call(samples[at:at + size])
        at += size
        print(len(made), " ".join(str(int(v)) for v in made))
    if sys.argv[6] == "1":
        made = conv.call([])
        print(len(made), " ".join(str(int(v)) for v in made))


if __name__ == "__main__":
    main()
