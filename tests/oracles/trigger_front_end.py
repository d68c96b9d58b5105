"""Models of the wake-word front end's steps, written from their description: integer models of the DC removal and
pre-emphasis, the feature normaliser and the energy gate, and float references (numpy) of the transform, the log
mel energies, the frame energy and the mel-linear filter triangles.

Usage: trigger_front_end.py KIND ARGS...; every number is printed on a line of its own.
  windows SEED COEF   the case count, then per case 400 int16 samples and the 400 the window holds after the mean
                      (truncated toward zero) is taken off with 16-bit wrap-around and the pre-emphasis by the Q15
                      coefficient COEF runs (each sample saturated to 16 bits)
  norm SEED           the smoothing factor, 20 offsets, 20 scales, the frame count, then per frame: the silent flag,
                      20 log energies (Q25), the 20 normalised values and the 20 running means after it
  gate E...           per energy (dB, Q15) of consecutive frames: noise floor, voice, pass, gate open, dropped count
  logmel SEED F...    the case count, then per case 400 int16 samples and the 20 float log mel energies
                      ln(sum_k |rfft(x w, 512)[k]|^2 T_i[k]) of the window w and the filters F given as, per
                      filter, its first bin, its bin count and its weights (10 fraction bits)
  energy SEED         the case count, then per case 400 int16 samples and 10 log10(1 + sum x^2)
  mel                 per filter: first bin, bin count, then its weights (10 fraction bits)
  fft N BITS SEED     N integers of magnitude below 2^BITS, then numpy.fft.rfft of them packed as X[0], X[N/2],
                      Re X[1], Im X[1], ..., Im X[N/2 - 1]
"""
import sys

import numpy as np

WINDOW = 400
BANDS = 20
INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def sat(v, bits=32):
    lo, hi = -2 ** (bits - 1), 2 ** (bits - 1) - 1
    return max(lo, min(hi, v))


def round_shift(a, b, k):
    # round(a b / 2^k): a b + 2^(k-1), floored, saturated.
    return sat((a * b + (1 << (k - 1))) >> k)


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def wrap16(v):
    return ((v + 32768) % 65536) - 32768


def prepare(x, coef):
    mean = trunc_div(sum(x), WINDOW)
    y = [wrap16(v - mean) for v in x]
    out = list(y)
    for n in range(WINDOW - 1, 0, -1):
        out[n] = sat(y[n] - round_shift(coef, y[n - 1], 15), 16)
    out[0] = sat(y[0] - round_shift(coef, y[0], 15), 16)
    return out


def test_windows(rng):
    t = np.arange(WINDOW)
    cases = [
        rng.integers(-32768, 32768, WINDOW),
        np.full(WINDOW, 32767),                                    # DC only
        np.where(t % 2 == 0, 32767, -32768),                       # the pre-emphasis saturates
        np.concatenate([np.full(200, 32767), np.full(200, -32768)]),
        np.concatenate([np.full(390, 30000), np.full(10, -32768)]),  # large mean: taking it off wraps around
        np.full(WINDOW, -1),                                       # a negative sum divisible by 400
        np.concatenate([np.full(399, -3), [1]]),                   # a negative sum that is not
        (8000 * np.sin(2 * np.pi * 440 * t / 16000) - 1234).astype(np.int64),
        rng.integers(-40, 41, WINDOW),
    ]
    return [[int(v) for v in c] for c in cases]


def with_references(cases, reference):
    # The case count, then each case followed by what the reference makes of it.
    out = [len(cases)]
    for x in cases:
        out += x + reference(x)
    return out


def windows(seed, coef):
    return with_references(test_windows(np.random.default_rng(seed)), lambda x: prepare(x, coef))


def normalise(seed):
    rng = np.random.default_rng(seed)
    alpha = int(rng.integers(1 << 19, 1 << 22))
    offsets = [int(v) for v in rng.integers(-(3 << 25), 3 << 25, BANDS)]
    scales = [int(v) for v in rng.integers(1 << 23, 3 << 25, BANDS)]
    frames = []
    for f in range(14):
        x = [int(v) for v in rng.integers(-(20 << 25), 5 << 25, BANDS)]
        silent = 1 if f in (2, 9) else 0
        if f == 11:  # extremes: every sum and product saturates
            x = [INT32_MAX if i % 2 else INT32_MIN for i in range(BANDS)]
        frames.append((silent, x))
    mean = [0] * BANDS
    count = 0
    out = [alpha] + offsets + scales + [len(frames)]
    for silent, x in frames:
        if silent:
            y = list(x)
        elif count < 5:
            for i in range(BANDS):
                mean[i] = sat(mean[i] + (x[i] >> 5))
            y = [round_shift(sat(x[i] - offsets[i]), scales[i], 25) for i in range(BANDS)]
            count += 1
        else:
            if count == 5:
                mean = [sat(trunc_div(m * 2 ** 20, 5 * 2 ** 20) * 32) for m in mean]
            y = []
            for i in range(BANDS):
                mean[i] = sat(mean[i] + round_shift(sat(x[i] - mean[i]), alpha, 25))
                y.append(round_shift(sat(sat(x[i] - mean[i]) - offsets[i]), scales[i], 25))
            count += 1
        out += [silent] + x + y + mean
    return out


def gate(energies):
    floor, warm = 819200, 0
    is_open, open_count, silence, dropped = 1, 0, 0, 0
    out = []
    for e in energies:
        if warm < 10:
            warm += 1
            factor = 32768 // warm
        elif e < floor:
            factor = 983
        elif e <= floor + 229375:
            factor = 328
        else:
            factor = 0
        floor = min(1638400, max(819200, floor + round_shift(factor, e - floor, 15)))
        voice = 1 if e - floor > 229376 else 0
        if not is_open:
            if voice:
                is_open, open_count, silence = 1, 1, 0
            dropped += 1
            passed = 0
        else:
            open_count = min(open_count + 1, 32767)
            if open_count == 1:
                dropped += 1
                passed = 0
            else:
                passed = 1
                if open_count >= 150:
                    if voice:
                        silence = 0
                    else:
                        silence += 1
                        if silence > 49:
                            is_open = 0
        out += [floor, voice, passed, is_open, dropped]
    return out


def mel_triangles():
    def mel(f):
        return 1127.0 * np.log(1.0 + f / 700.0)

    edges = np.linspace(mel(100.0), mel(6000.0), BANDS + 2)
    filters = []
    for i in range(BANDS):
        lo, mid, hi = edges[i], edges[i + 1], edges[i + 2]
        first, weights = None, []
        for k in range(257):
            m = mel(k * 16000.0 / 512)
            if lo < m < hi:
                w = (m - lo) / (mid - lo) if m <= mid else (hi - m) / (hi - mid)
                first = k if first is None else first
                weights.append(int(np.floor(w * 1024 + 0.5)))
        filters.append((first, weights))
    return filters


def log_mel(x, filters):
    n = np.arange(WINDOW)
    window = (0.5 - 0.5 * np.cos(2 * np.pi * n / (WINDOW - 1))) ** 0.85
    spectrum = np.fft.rfft(np.asarray(x, dtype=np.float64) * window, 512)
    power = np.abs(spectrum) ** 2
    return [float(np.log(np.dot(power[f:f + len(w)], np.asarray(w, dtype=np.float64) / 1024.0)))
            for f, w in filters]


def parse_filters(values):
    filters, at = [], 0
    while at < len(values):
        first, count = values[at], values[at + 1]
        filters.append((first, values[at + 2:at + 2 + count]))
        at += 2 + count
    return filters


def signal_cases(rng):
    # Loud windows: the power spectrum keeps whole units at 2^-33 of the squared transform, so only bins well above
    # a few units are resolved to the precision the comparison asks for.
    t = np.arange(WINDOW) / 16000.0
    tilt = np.cumsum(rng.normal(0, 1, WINDOW))  # brown noise: a falling spectrum
    cases = [
        rng.normal(0, 10000, WINDOW),
        rng.normal(0, 6000, WINDOW) + 15000 * np.sin(2 * np.pi * 1000 * t),
        9000 * np.sin(2 * np.pi * 300 * t) + 7000 * np.sin(2 * np.pi * 2500 * t) + rng.normal(0, 5000, WINDOW),
        (tilt - tilt.mean()) * 25000 / np.max(np.abs(tilt - tilt.mean())) + rng.normal(0, 3000, WINDOW),
    ]
    return [[int(v) for v in np.clip(np.round(c), -32768, 32767)] for c in cases]


def logmel(seed, filters):
    return with_references(signal_cases(np.random.default_rng(seed)), lambda x: log_mel(x, filters))


def energy(seed):
    rng = np.random.default_rng(seed)
    cases = [[0] * WINDOW, [1] + [0] * (WINDOW - 1)]
    for rms in (1.0, 30.0, 1000.0, 20000.0):
        cases.append([int(v) for v in np.clip(np.round(rng.normal(0, rms, WINDOW)), -32768, 32767)])
    cases.append([-32768] * WINDOW)
    return with_references(cases, lambda x: [10.0 * np.log10(1.0 + float(np.sum(np.square(x, dtype=np.float64))))])


def mel():
    out = []
    for first, weights in mel_triangles():
        out += [first, len(weights)] + weights
    return out


def fft(n, bits, seed):
    rng = np.random.default_rng(seed)
    x = rng.integers(-(2 ** bits) + 1, 2 ** bits, n)
    spectrum = np.fft.rfft(x.astype(np.float64))
    packed = [spectrum[0].real, spectrum[n // 2].real]
    for k in range(1, n // 2):
        packed += [spectrum[k].real, spectrum[k].imag]
    return [int(v) for v in x] + packed


def main():
    kind, args = sys.argv[1], sys.argv[2:]
    if kind == "windows":
        values = windows(int(args[0]), int(args[1]))
    elif kind == "norm":
        values = normalise(int(args[0]))
    elif kind == "gate":
        values = gate([int(a) for a in args])
    elif kind == "logmel":
        values = logmel(int(args[0]), parse_filters([int(a) for a in args[1:]]))
    elif kind == "energy":
        values = energy(int(args[0]))
    elif kind == "mel":
        values = mel()
    elif kind == "fft":
        values = fft(int(args[0]), int(args[1]), int(args[2]))
    else:
        raise SystemExit("unknown kind " + kind)
    print("\n".join(repr(v) if isinstance(v, float) else str(v) for v in values))


if __name__ == "__main__":
    main()
