"""Float model of the recognizer's filter-bank front end, written from its described behaviour.

Each frame of W samples (frames hop samples apart) is pre-emphasised with 31785/32768 (the sample before the frame
is the previous sample, 0 before the first frame), weighted by the Hamming half window of the table record (the
centre of an odd window weighs 32767), transformed with numpy's rfft at the FFT length N, and the powers of bins
l+1 .. r-1 of each band (edges l, c, r) are summed with the table's Q15 triangle weights. A band's value is
1024 ln(weighted power); a frame's energy is 1024 ln(sum of its band powers); its peak is 1024 ln(power of its
strongest bin, 0 .. N/2). The fixed-point front end tracks these
up to one constant per configuration.

A second model follows the described 16-bit arithmetic step by step in Python integers (block normalisation,
pre-emphasis and window, the radix-2 passes with Q12 twiddles, the real split, the weighted band sums with their
running shift, the table logarithm, the means and scales, the frame energy): the fixed-point front end must match
it bit for bit.

usage: fbank_model.py frames TABLEFILE     speech-like and tone-plus-noise signals at a few levels (float model)
       fbank_model.py fullscale TABLEFILE  square waves, clicks and clipped noise at full scale (incl. -32768)
       fbank_model.py fixed TABLEFILE      a few frames of each signal above, through the integer model

TABLEFILE holds whitespace-separated integers: rate hop W N B halfWindow weightCount, then the half window, the
B + 2 edges, the weights, the cosine table, the log table, the band means and the band scales. Printed: the signal
count, then per signal its sample count and samples, its frame count, the frames' band values (frame after frame),
their energies and (float model) their peaks. A band without power prints -1e9.
"""

import sys

import numpy as np
from scipy import signal as sps


def read_tables(path):
    v = np.array(open(path).read().split(), dtype=np.int64)
    rate, hop, w, n, bands, half, wc = (int(x) for x in v[:7])
    at = 7
    window = v[at:at + half].astype(np.float64)
    at += half
    edges = v[at:at + bands + 2]
    at += bands + 2
    weights = v[at:at + wc].astype(np.float64)
    at += wc
    cosines = v[at:at + n // 4 + 1]
    at += n // 4 + 1
    logs = v[at:at + 512]
    at += 512
    means = v[at:at + bands]
    at += bands
    scales = v[at:at + bands]
    return dict(rate=rate, hop=hop, w=w, n=n, bands=bands, window=window, edges=edges, weights=weights,
                cosines=cosines, logs=logs, means=means, scales=scales)


def window_weights(t):
    w = t["w"]
    i = np.arange(w)
    j = np.minimum(i, w - 1 - i)
    full = np.full(w, 32767.0)
    inside = j < len(t["window"])
    full[inside] = t["window"][j[inside]]
    return full / 32768.0


def mel_matrix(t):
    """Band x bin weights from the table's triangle weights, band after band in bin order."""
    m = np.zeros((t["bands"], t["n"] // 2))
    at = 0
    e = t["edges"]
    for b in range(t["bands"]):
        l, r = int(e[b]), int(e[b + 2])
        for k in range(l + 1, r):
            m[b, k] = t["weights"][at] / 32768.0
            at += 1
    assert at == len(t["weights"])
    return m


def model(t, x):
    x = x.astype(np.float64)
    w, hop, n = t["w"], t["hop"], t["n"]
    frames = 0 if len(x) < w else (len(x) - w) // hop + 1
    win = window_weights(t)
    mel = mel_matrix(t)
    bands = np.zeros((frames, t["bands"]))
    energies = np.zeros(frames)
    peaks = np.zeros(frames)
    for f in range(frames):
        seg = x[f * hop:f * hop + w]
        prev = np.concatenate(([x[f * hop - 1] if f > 0 else 0.0], seg[:-1]))
        y = (seg - (31785.0 / 32768.0) * prev) * win
        spectrum = np.abs(np.fft.rfft(y, n)) ** 2
        power = spectrum[: n // 2]
        p = mel @ power
        peaks[f] = 1024.0 * np.log(max(spectrum.max(), 1e-300))
        with np.errstate(divide="ignore"):
            bands[f] = np.where(p > 0, 1024.0 * np.log(p), -1e9)
            total = p.sum()
            energies[f] = 1024.0 * np.log(total) if total > 0 else -1e9
    return bands, energies, peaks


def to_int16(x):
    return np.clip(np.round(x), -32768, 32767).astype(np.int64)


def speech_like(rate, seconds, rms_dbfs, rng):
    """Noise through three resonances (a vowel-like spectrum) under a 4 Hz syllable envelope."""
    n = int(rate * seconds)
    e = rng.standard_normal(n)
    y = e
    for f0, bw in ((700.0, 120.0), (1200.0, 150.0), (2600.0, 250.0)):
        if f0 < rate / 2:
            r = np.exp(-np.pi * bw / rate)
            y = sps.lfilter([1.0], [1.0, -2.0 * r * np.cos(2 * np.pi * f0 / rate), r * r], y)
    t = np.arange(n) / rate
    y = y * (0.15 + np.abs(np.sin(2 * np.pi * 2.0 * t)))
    y *= 32768.0 * 10 ** (rms_dbfs / 20) / np.sqrt(np.mean(y ** 2))
    return to_int16(y)


def tone_noise(rate, seconds, peak_dbfs, rng):
    """A 1 kHz tone with white noise 30 dB below it."""
    n = int(rate * seconds)
    a = 32767.0 * 10 ** (peak_dbfs / 20)
    tone = a * np.sin(2 * np.pi * 1000.0 * np.arange(n) / rate + 0.3)
    noise = rng.standard_normal(n) * a / np.sqrt(2) * 10 ** (-30 / 20)
    return to_int16(tone + noise)


def full_scale(rate, seconds, rng):
    n = int(rate * seconds)
    i = np.arange(n)
    square = np.where((i // 4) % 2 == 0, 32767, -32768)
    nyquist = np.where(i % 2 == 0, 32767, -32768)
    clicks = np.zeros(n, dtype=np.int64)
    clicks[::97] = -32768
    clicks[50::97] = 32767
    clipped = to_int16(rng.standard_normal(n) * 40000.0)
    low = np.full(n, -32768)
    low[::160] = 32767
    # Peaks 256 samples apart, each after a small negative sample: under a flat window and a 512-point transform
    # with a 256 hop, every frame's first pass adds two values of exactly 16384.
    pairs = np.zeros(n, dtype=np.int64)
    pairs[1::256] = -4
    pairs[2::256] = 32767
    return [square, nyquist, clicks, clipped, low, pairs]


def emit(signals, run):
    """Prints each signal with the frame count and the value lists run(signal) gives."""
    out = [str(len(signals))]
    for x in signals:
        frames, columns = run(x)
        out.append(str(len(x)))
        out.append(" ".join(str(int(v)) for v in x))
        out.append(str(frames))
        out.extend(" ".join(repr(v) for v in column) for column in columns)
    print("\n".join(out))


def float_columns(t, x):
    bands, energies, peaks = model(t, x)
    return len(energies), [[float(v) for v in bands.ravel()], [float(v) for v in energies], [float(v) for v in peaks]]


# ---- the integer model ----


def sat16(a):
    return max(-32767, min(32767, a))


def trunc_half(a):
    return a // 2 if a >= 0 else -((-a) // 2)


def block_normalize(d, lo, hi):
    m = max(abs(a) for a in d)
    if m == 0:
        return 0
    s = 0
    while m > hi:
        m >>= 1
        s += 1
    while m <= lo:
        m <<= 1
        s -= 1
    for i in range(len(d)):
        d[i] = d[i] >> s if s > 0 else d[i] << -s
    return s


def fixed_log(t, m, e):
    if m == 0:
        return 0
    while m > 0xFFFFF:
        m >>= 1
        e += 1
    m *= 512
    while m >= 1024:
        m >>= 1
        e += 1
    if e < 0:
        return 0
    return sat16(((e * 181704) >> 8) + int(t["logs"][m - 512 if m >= 512 else 0]))


def window_weight(t, i):
    j = min(i, t["w"] - 1 - i)
    return int(t["window"][j]) if j < t["w"] // 2 else 32767


def fixed_spectrum(t, samples, prev):
    """The power of bins 0 .. N/2 - 1 and the exponent x of the frame."""
    w, n, cos = t["w"], t["n"], [int(c) for c in t["cosines"]]
    v = [int(a) for a in samples]
    m = max([abs(prev)] + [abs(a) for a in v])
    s = 0
    if m > 0:
        if m > 16384:
            s, m = 1, m >> 1
        while m <= 8192:
            m, s = m << 1, s - 1
        v = [a >> s if s > 0 else a << -s for a in v]
        prev = prev >> s if s > 0 else prev << -s
    d = [0] * n
    p = prev
    for i in range(w):
        d[i] = ((v[i] - ((p * 31785) >> 15)) * window_weight(t, i)) >> 16
        p = v[i]
    x = s
    half = n // 2
    bits = half.bit_length() - 1
    z = [(d[2 * k], d[2 * k + 1]) for k in range(half)]
    z = [z[int(format(k, "0%db" % bits)[::-1], 2) if bits else 0] for k in range(half)]
    d = [c for pair in z for c in pair]
    quarter = n // 4
    mmax, passes = 2, 0
    while mmax < n:
        x += block_normalize(d, 8192, 16384) if passes < 2 else block_normalize(d, 4096, 8192)
        for m in range(0, mmax, 2):
            k = m * n // (2 * mmax)
            c, sn = (cos[k], cos[quarter - k]) if k <= quarter else (-cos[half - k], cos[k - quarter])
            for i in range(m, n, 2 * mmax):
                j = i + mmax
                tr = (d[j] * c - d[j + 1] * sn) >> 12
                ti = (d[j + 1] * c + d[j] * sn) >> 12
                ur, ui = d[i], d[i + 1]
                d[j], d[j + 1], d[i], d[i + 1] = sat16(ur - tr), sat16(ui - ti), sat16(ur + tr), sat16(ui + ti)
        mmax *= 2
        passes += 1
    x += block_normalize(d, 4096, 8192)
    for k in range(1, quarter):
        i1, i3 = 2 * k, n - 2 * k
        c, sn = cos[k], cos[quarter - k]
        re1, im1, re2, im2 = d[i1], d[i1 + 1], d[i3], d[i3 + 1]
        h1r, h1i = trunc_half(re1 + re2), trunc_half(im1 - im2)
        h2r, h2i = trunc_half(im1 + im2), trunc_half(re2 - re1)
        a = ((h2i * sn) >> 12) - ((h2r * c) >> 12)
        b = ((h2r * sn) >> 12) + ((h2i * c) >> 12)
        d[i1], d[i1 + 1], d[i3], d[i3 + 1] = sat16(h1r - a), sat16(h1i + b), sat16(h1r + a), sat16(b - h1i)
    d[0], d[1] = sat16(d[0] + d[1]), sat16(d[0] - d[1])
    power = [d[0] * d[0]] + [d[2 * k] ** 2 + d[2 * k + 1] ** 2 for k in range(1, half)]
    return power, x


def band_sum(power, weights):
    total, h = 0, 0
    for p, w in zip(power, weights):
        if h >= 32:
            term = 0
        elif w == 32768:
            term = p >> h
        else:
            term = (((p & 0xFFFF) * w) >> (15 + h) if h + 15 < 32 else 0) + (((((p >> 16) * w * 2)) & 0xFFFFFFFF) >> h)
        total = (total + term) & 0xFFFFFFFF
        if total & 0x80000000:
            total >>= 1
            h += 1
    return total, h


def fixed_model(t, x):
    w, hop, bands, e = t["w"], t["hop"], t["bands"], [int(a) for a in t["edges"]]
    b2, b1 = e[bands - 2], e[bands - 1]
    d = (b2 + trunc_half(b1 - b2)) - (e[1] - trunc_half(e[1] - e[0]))
    offset = fixed_log(t, max(d, 0), 0)
    frames = 0 if len(x) < w else (len(x) - w) // hop + 1
    out, energies = [], []
    for f in range(frames):
        power, xs = fixed_spectrum(t, x[f * hop:f * hop + w], int(x[f * hop - 1]) if f > 0 else 0)
        e2, g = 2 * xs, 2 * xs + 2
        mantissa, exponent, at = 0, 0, 0
        for b in range(bands):
            l, r = e[b], e[b + 2]
            count = max(r - 1 - l, 0)
            total, h = band_sum(power[l + 1:r], [int(v) for v in t["weights"][at:at + count]])
            at += count
            shift = exponent + 16 - e2 - h
            mantissa += total >> shift if shift >= 0 else total << -shift
            while mantissa > 0xFFFFFFFF:
                mantissa >>= 1
                exponent += 1
            level = fixed_log(t, total, h + g)
            v = (level - int(t["means"][b])) * int(t["scales"][b])
            out.append(sat16(v // 4096 if v >= 0 else -((-v) // 4096)))
        energies.append(sat16(fixed_log(t, mantissa, exponent) - offset))
    return out, energies, frames


def fixed_columns(t, x):
    bands, energies, frames = fixed_model(t, x)
    return frames, [bands, energies]


def main():
    mode, path = sys.argv[1], sys.argv[2]
    t = read_tables(path)
    rng = np.random.default_rng(20261212)
    if mode == "frames":
        signals = [speech_like(t["rate"], 0.5, level, rng) for level in (-45.0, -25.0, -8.0)]
        signals += [tone_noise(t["rate"], 0.3, level, rng) for level in (-50.0, -20.0, -1.0)]
    elif mode == "fullscale":
        signals = full_scale(t["rate"], 0.3, rng)
    elif mode == "fixed":
        seconds = (t["w"] + 3 * t["hop"]) / t["rate"]
        signals = [speech_like(t["rate"], seconds, level, rng) for level in (-60.0, -25.0, -3.0)]
        signals += [tone_noise(t["rate"], seconds, -6.0, rng)] + full_scale(t["rate"], seconds, rng)
        emit(signals, lambda x: fixed_columns(t, x))
        return
    else:
        raise SystemExit("unknown mode " + mode)
    emit(signals, lambda x: float_columns(t, x))


if __name__ == "__main__":
    main()
