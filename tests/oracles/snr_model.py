#!/usr/bin/python3
"""Reference values for the recognizer's signal-to-noise estimator, its Q12 high-pass and the noise mixer.

Written from the described behaviour in float64 numpy/scipy, not from the C++ code:

  rows RATE F1 F2 ...      the largest distance of the rate's Q12 row from butter(2, 1000 Hz, high-pass) x 4096,
                           then the row's response in dB (scipy freqz) at each frequency
  fft M SEED               2^M random complex points (re, im), their forward transform numpy.fft.fft / N (re, im)
                           and their inverse numpy.fft.ifft (re, im)
  power FILE RATE          mean square of the 16-bit samples in FILE after the rate's high-pass (float filter)
  mixsnr FILE RATE START END
                           FILE holds speech then mix (16-bit, equal halves): 10 log10 of the high-passed speech
                           power over the high-passed power of (mix - speech), both over samples START..END-1
  estimator SEED MODE TYPE PERIOD FRAMES
                           random frame energies; prints the energies, the speech and noise level after every
                           frame, then segment queries: current, start, end, status, SNR, signal dB, noise dB,
                           noise power, deviation
"""
import sys

import numpy as np
from scipy import signal

# The Q12 high-pass rows: b0, b1, b2, a1, a2 (a0 = 4096).
ROWS = {
    8000: (2331, -4662, 2331, -3862, 1365),
    11025: (2731, -5461, 2731, -4993, 1834),
    16000: (3101, -6202, 3101, -5956, 2351),
    18655: (3227, -6454, 3227, -6267, 2544),
    18656: (3227, -6454, 3227, -6267, 2544),
    22050: (3348, -6696, 3348, -6558, 2738),
    44100: (3703, -7407, 3703, -7369, 3349),
}


def emit(values):
    print(" ".join("%.17g" % v for v in values))


def high_pass(rate, x):
    r = np.array(ROWS[rate], dtype=float) / 4096.0
    return signal.lfilter(r[:3], [1.0, r[3], r[4]], np.asarray(x, dtype=float))


def rows(rate, freqs):
    b, a = signal.butter(2, 1000, "highpass", fs=rate)
    reference = np.concatenate([b, a[1:]]) * 4096.0
    emit([np.max(np.abs(reference - np.array(ROWS[rate], dtype=float)))])
    r = np.array(ROWS[rate], dtype=float)
    _, h = signal.freqz(r[:3], [4096.0, r[3], r[4]], worN=np.array(freqs, dtype=float), fs=rate)
    emit(20.0 * np.log10(np.abs(h)))


def fft(m, seed):
    n = 1 << m
    rng = np.random.default_rng(seed)
    x = rng.uniform(-1.0, 1.0, n) + 1j * rng.uniform(-1.0, 1.0, n)
    forward = np.fft.fft(x) / n
    inverse = np.fft.ifft(x)
    for part in (x, forward, inverse):
        emit(part.real)
        emit(part.imag)


def read_samples(path):
    return np.fromfile(path, dtype="<i2").astype(float)


def power(path, rate):
    y = high_pass(rate, read_samples(path))
    emit([np.mean(y * y)])


def mix_snr(path, rate, start, end):
    data = read_samples(path)
    half = len(data) // 2
    speech, mix = data[:half], data[half:]
    s = high_pass(rate, speech)[start:end]
    n = high_pass(rate, mix - speech)[start:end]
    emit([10.0 * np.log10(np.mean(s * s) / np.mean(n * n))])


# Energy ranges per feature type from below the table's start to about 80 dB; single huge energies reach its end.
ENERGY_RANGES = {0: (5000.0, 21000.0), 1: (-3000.0, 19000.0), 2: (-2000.0, 20500.0)}


def energy_power(table, ftype, x):
    """Power of one frame energy: the table position by feature type, interpolated, floor 0.1."""
    if np.isnan(x):
        y = np.nan
    elif ftype == 0:
        y = 1.6 * x / 280.0 - 41.0 if x / 280.0 > 27.0 else np.nan
    elif ftype == 1:
        y = 10.0 * x / 2357.847135225903
    else:
        y = x / 256.0
    if np.isnan(y) or y < 0.0:
        p = table[0]
    elif y > 126.0:
        p = table[126]
    else:
        k = int(np.floor(y))
        f = y - k
        p = (1.0 - f) * table[k] + f * table[k + 1]
    return max(p, 0.1)


class Estimator:
    def __init__(self, mode, ftype, period):
        self.mode, self.ftype = mode, ftype
        self.table = 10.0 ** (np.arange(128) / 10.0)
        self.speech_frames = 500.0 / period
        self.noise_frames = 150.0 / period
        self.lead = int(np.floor(90.0 / period + 0.5))
        self.step = max(1, int(np.floor(45.0 / period + 0.5)))
        self.h = int(np.floor(3150.0 / period + 0.5)) // self.step
        self.index = 0
        self.speech_hist = np.zeros(self.h)
        self.noise_hist = np.zeros(self.h)
        self.power_hist = np.zeros(self.h)
        self.speech = self.noise = 0.0
        # SNR, signal dB, noise dB, noise power, deviation
        self.results = [1024.0, 1024.0, 1024.0, -1.0, 10.0]

    def add(self, i, x):
        sf, nf = self.speech_frames, self.noise_frames
        a = i / (i + 1.0) if i < sf else sf / (sf + 1.0)
        b = i / (i + 1.0) if i < nf else nf / (nf + 1.0)
        p = energy_power(self.table, self.ftype, x)
        self.speech = a * self.speech + (1.0 - a) * p
        self.noise = b * self.noise + (1.0 - b) * p
        if self.h > 0 and i % self.step == 0:
            self.index = (self.index + 1) % self.h
            self.speech_hist[self.index] = self.speech
            self.noise_hist[self.index] = self.noise
            self.power_hist[self.index] = p

    def slot(self, back):
        j = self.index - back
        if j < 0:
            j += self.h
        return None if j < 0 or j >= self.h else j

    def segment(self, c, s, e):
        """Status of one segment request; the results list keeps what the request leaves there."""
        self.results[0] = 1024.0
        self.results[4] = 10.0
        k, h = self.step, self.h
        q = int((c - e) / k)
        if q < 0 or q > h:
            return -7
        je = self.slot(q)
        if je is None:
            return -7
        r = int((self.lead + c - s) / k)
        if r < 0 or r - self.lead // k > h:
            return -7
        jn = self.slot(min(r, h))
        if jn is None:
            return -7
        while self.noise_hist[jn] == 0.0:
            jn = (jn + 1) % h
            if jn == je:
                return -7
        n = self.noise_hist[jn]
        if self.mode == 0:
            if self.speech_hist[je] == 0.0:
                return -7
            d = self.speech_hist[je] - n
        else:
            js = self.slot(int((c - s) / k))
            if js is None or js == je:
                return -7
            slots = []
            j = js
            while j != je:
                slots.append(j)
                j = (j + 1) % h
            p = self.power_hist[slots]
            p = p[p > 0.001]
            if len(p) == 0:
                return -7
            if len(p) > 1:
                self.results[4] = np.std(10.0 * np.log10(p), ddof=1)
            d = np.mean(p) - n
        if d > 0.001:
            self.results[0] = 10.0 * np.log10(d / n)
            self.results[1] = 10.0 * np.log10(d)
        else:
            self.results[0] = 10.0 * np.log10(0.001 / n)
            self.results[1] = -30.0
        self.results[2] = 10.0 * np.log10(n)
        self.results[3] = n
        return 0


def estimator(seed, mode, ftype, period, frames):
    rng = np.random.default_rng(seed)
    lo, hi = ENERGY_RANGES[ftype]
    # Quiet stretches with louder bursts, so segments see both levels, and a few energies no table covers.
    base = rng.uniform(lo, (lo + hi) / 2.0, frames)
    loud = rng.uniform((lo + hi) / 2.0, hi, frames)
    energies = np.where((np.arange(frames) // 25) % 2 == 1, loud, base)
    for v in (np.nan, 1.0e30, -1.0e30):
        energies[rng.integers(0, frames)] = v
    energies = energies.astype(np.float32)
    est = Estimator(mode, ftype, period)
    levels = []
    for i, x in enumerate(energies):
        est.add(i, float(x))
        levels += [est.speech, est.noise]
    emit(energies)
    emit(levels)
    c = frames - 1
    reach = (est.h + 3) * est.step
    queries = []
    for _ in range(60):
        e = int(rng.integers(c - reach, c + 3))
        s = int(rng.integers(e - 120, e + 4))
        queries.append((c, s, e))
    queries += [(c, c - 10, c - 3), (c, c - est.lead - 1, c), (c, c - 1, c - 1), (c, c - est.step, c)]
    for c, s, e in queries:
        status = est.segment(c, s, e)
        emit([c, s, e, status] + list(est.results))


def main():
    mode = sys.argv[1]
    if mode == "rows":
        rows(int(sys.argv[2]), [float(f) for f in sys.argv[3:]])
    elif mode == "fft":
        fft(int(sys.argv[2]), int(sys.argv[3]))
    elif mode == "power":
        power(sys.argv[2], int(sys.argv[3]))
    elif mode == "mixsnr":
        mix_snr(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif mode == "estimator":
        estimator(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
