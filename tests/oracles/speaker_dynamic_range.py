#!/usr/bin/python3
"""The dynamic range enrollment asks of a recording: a tone over white noise, built to a chosen range.

Usage: speaker_dynamic_range.py FILE TARGET_DB SEED
  Writes FILE: 1.5 s at 16000 Hz, raw 16-bit native-endian samples: seeded white noise (deviation 200) throughout
  and a 1 kHz tone from 0.9 s on, whose amplitude is searched so that the range below comes out at TARGET_DB.
  prints: the range in dB of the samples as written, then 1 when it is at least 22 dB, else 0.

The range, for speech given as 10 ms frames B = 20 .. E = 80:
  hop = floor(rate * 0.03), frames = n // hop; the mean is removed from the samples.
  w = numpy.hamming(W) ** 2 with W = floor(rate * 0.024), divided by numpy.hamming(W).sum().
  frame k: sum of w[i] * x[k * hop - W // 2 + i]^2 over i < 2 * (W // 2) whose sample lies in the recording, at
  least 1.0.
  S = frames - floor(E * 10 / 30 - B * 10 / 30); floor = min of frames 0 .. S-1, peak = max of frame 0 and
  frames S .. frames-1; range = 10 log10(peak / floor).
"""
import sys

import numpy as np

RATE = 16000
BEGIN, END, PERIOD_MS = 20, 80, 10.0


def frame_energies(x):
    hop = int(np.floor(RATE * 0.03))
    width = int(np.floor(RATE * 0.024))
    frames = len(x) // hop
    x = x.astype(np.float64)
    x = x - x.mean()
    hamming = np.hamming(width)
    w = hamming ** 2 / hamming.sum()
    half = width // 2
    padded = np.concatenate([np.zeros(half), x, np.zeros(2 * half)])
    energies = np.empty(frames)
    for k in range(frames):
        # padded index of sample k * hop - half is k * hop
        segment = padded[k * hop:k * hop + 2 * half]
        energies[k] = max(1.0, float(np.sum(w[:2 * half] * segment ** 2)))
    return energies


def dynamic_range(x):
    e = frame_energies(x)
    frames = len(e)
    s = frames - int(np.floor(END * PERIOD_MS / 30.0 - BEGIN * PERIOD_MS / 30.0))
    floor = e[:s].min()
    peak = max(e[0], e[s:].max())
    return 10.0 * np.log10(peak / floor)


def recording(amplitude, noise):
    n = len(noise)
    t = np.arange(n) / RATE
    tone = amplitude * np.sin(2 * np.pi * 1000.0 * t) * (t >= 0.9)
    return np.clip(np.round(noise + tone), -32768, 32767).astype(np.int16)


def main():
    path, target, seed = sys.argv[1], float(sys.argv[2]), int(sys.argv[3])
    noise = np.random.default_rng(seed).normal(0.0, 200.0, int(1.5 * RATE))
    low, high = 0.0, 30000.0
    for _ in range(60):
        middle = (low + high) / 2
        if dynamic_range(recording(middle, noise)) < target:
            low = middle
        else:
            high = middle
    x = recording((low + high) / 2, noise)
    x.tofile(path)
    db = dynamic_range(x)
    print("%.17g %d" % (db, 1 if db >= 22.0 else 0))


if __name__ == "__main__":
    main()
