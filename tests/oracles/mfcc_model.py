#!/usr/bin/python3
"""Reference models of the MFCC front end, written from its described behaviour.

  mfcc_model.py frame FILE   -> the float band values, then the float cepstra, of one frame (numpy rfft)
  mfcc_model.py deltas FILE  -> the integer output vectors, then their energies, from a run of cepstral frames

FILE holds whitespace-separated integers. For `frame`: options, W, N, b0, B, nc, then the W samples, the W window
weights (Q15), the B band start bins, the 2B inclusive weight ranges, the weight count and the Q15 weights, the
nc x (B - b0) Q8 cosine matrix and the nc Q8 lifter values. For `deltas`: h, nc, K (mean count cap), options, flush
(0/1), T, then T frames of nc cepstra.
"""
import sys

import numpy as np

OPTION_HELD_COUNT = 8
OPTION_EXACT_NINE = 16
OPTION_CENTRE_MEAN = 32
OPTION_CUBE_ROOT = 64


class Tokens:
    def __init__(self, path):
        with open(path) as f:
            self.values = [int(t) for t in f.read().split()]
        self.at = 0

    def take(self, n=None):
        if n is None:
            self.at += 1
            return self.values[self.at - 1]
        part = self.values[self.at:self.at + n]
        self.at += n
        return part


def frame_model(path):
    t = Tokens(path)
    options, w, n, b0, bands, nc = t.take(6)
    samples = np.array(t.take(w), dtype=float)
    window = np.array(t.take(w), dtype=float) / 32768.0
    starts = t.take(bands)
    ranges = t.take(2 * bands)
    weights = np.array(t.take(t.take()), dtype=float) / 32768.0
    dct = np.array(t.take(nc * (bands - b0)), dtype=float).reshape(nc, bands - b0) / 256.0
    lifter = np.array(t.take(nc), dtype=float) / 256.0

    # Pre-emphasis 0.97 against the sample before the frame (silence after a reset), then the Hamming window.
    previous = np.concatenate(([0.0], samples[:-1]))
    x = (samples - (31785.0 / 32768.0) * previous) * window
    power = np.abs(np.fft.rfft(x, n)) ** 2

    values = []
    for b in range(b0, bands):
        first, last = ranges[2 * b], ranges[2 * b + 1]
        count = last + 1 - first
        energy = float(np.dot(weights[first:first + count], power[starts[b]:starts[b] + count]))
        if options & OPTION_CUBE_ROOT:
            values.append(energy ** 0.33)
        else:
            values.append(1024.0 * np.log(max(energy, 1e-30)))
    band_values = np.array(values)
    cepstra = (dct @ band_values) * lifter
    print(" ".join(repr(float(v)) for v in band_values))
    print(" ".join(repr(float(v)) for v in cepstra))


def sat(v):
    return max(-32767, min(32767, int(v)))


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def vector(c, m, h, exact, nc):
    """The static part, delta and delta-delta of the centre frame; c(k) is frame t + k."""
    s, dl, dd = [], [], []
    for j in range(nc):
        v = lambda k: c(k)[j]
        centre = v(0) - m[j]
        if h == 3:
            s.append(sat(centre))
            dl.append(sat(v(1) - v(-1)))
            dd.append(sat(v(-1) - 2 * v(0) + v(1)))
        elif h == 5:
            s.append(sat(2 * centre))
            dl.append(sat(v(1) + v(2) - v(-1) - v(-2)))
            dd.append(sat(v(-2) - 2 * v(0) + v(2)))
        elif h == 7:
            s.append(sat(2 * centre))
            dl.append(sat(v(1) + v(2) - v(-1) - v(-2)))
            dd.append(sat((2 * v(-3) + v(-2) - v(-1) - 4 * v(0) - v(1) + v(2) + 2 * v(3)) >> 1))
        elif exact:
            s.append(sat(4 * centre))
            dl.append(sat(tdiv(8 * (v(2) - v(-2)) + 4 * (v(1) - v(-1)), 10)))
            dd.append(sat(tdiv(16 * (v(-4) + v(-3) + v(3) + v(4)) + 4 * (v(-2) + v(2))
                               - 16 * (v(-1) + v(1)) - 40 * v(0), 100)))
        else:
            both = lambda k, sh: (v(-k) >> sh) + (v(k) >> sh)
            s.append(sat((centre >> 5) * 128))
            dl.append(sat(tdiv(((v(2) >> 4) + (v(1) >> 5) - (v(-1) >> 5) - (v(-2) >> 4)) * 128, 10)))
            dd.append(sat(tdiv((both(4, 3) + both(3, 3) + both(2, 5) - both(1, 3) - 5 * (v(0) >> 4)) * 128, 100)))
    return s + dl + dd


def deltas_model(path):
    t = Tokens(path)
    h, nc, cap, options, flush, count = t.take(6)
    frames = [t.take(nc) for _ in range(count)]
    d = h // 2
    # Frames before the first read as the first; a flush repeats the last as the frames after it.
    at = lambda i: frames[min(max(i, 0), count - 1)]
    mean = [0] * nc
    held = 0
    vectors, energies = [], []
    last_centre = count if flush else count - d
    for centre in range(0, max(last_centre, 0)):
        energies.append(at(centre)[0])
        # The mean follows the centre frame, or the oldest frame of the window (the first while there is none).
        index = centre if options & OPTION_CENTRE_MEAN else max(centre - d, 0)
        f = at(index)
        if options & OPTION_HELD_COUNT:
            n = held if held < cap else cap
            held = min(held + 1, cap)
            mean = [sat(tdiv((n * mean[k] + f[k]) * 4, n + 1) >> 2) for k in range(nc)]
        else:
            n = min(index, cap) + 1
            mean = [sat(tdiv(mean[k] * (n - 1) + f[k], n)) for k in range(nc)]
        vectors.append(vector(lambda k: at(centre + k), mean, h, options & OPTION_EXACT_NINE, nc))
    for v in vectors:
        print(" ".join(str(x) for x in v))
    print(" ".join(str(e) for e in energies))


if __name__ == "__main__":
    {"frame": frame_model, "deltas": deltas_model}[sys.argv[1]](sys.argv[2])
