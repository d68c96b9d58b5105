"""Models of the ZPT feature, written from its description: float references (numpy) of the per-frame features, and
integer models (Python integers, arithmetic shifts) of one feature tracker and of the voiced and ambient energy.

Usage: zpt_feature.py KIND SEED COUNT; every number is printed on a line of its own.
  features   per frame: 256 int16 samples, then the frame energy sum |X_k|^2 over the even bins k = 20 .. 80 of
             numpy.fft.rfft(x[:128], 256), the centroid sum k |X_k|^2 / 4096 over the same bins, and the clarity
             2^14 sqrt(min d / max d) of d(L) = r[0] - r[L], L = 32 .. 127, r[L] = floor(sum x[n] x[n+L] / 32)
             saturated to int32 (0 when max d < 1); then sum |X_k| over those bins and max |X_k| over all bins
  tracker    the knob, then per frame: the feature value, the tracker's vote and its noise threshold after it
  energy     per frame: the voice flag and the frame energy, then the voiced and the ambient energy after it
"""
import sys

import numpy as np

INT32_MIN, INT32_MAX = -2 ** 31, 2 ** 31 - 1


def sat32(v):
    return max(INT32_MIN, min(INT32_MAX, v))


def frames(rng, count):
    """Frames of many kinds: silence, full-scale square waves, tones, noise and voiced-like pulse trains."""
    out = []
    for i in range(count):
        kind = i % 6
        n = np.arange(256)
        if kind == 0:
            x = np.zeros(256)
        elif kind == 1:
            x = np.where((n // int(rng.integers(2, 40))) % 2 == 0, 32767, -32768).astype(float)
        elif kind == 2:
            f = rng.uniform(0.01, 0.45)
            x = rng.uniform(100, 32000) * np.sin(2 * np.pi * f * n + rng.uniform(0, 6.3))
        elif kind == 3:
            x = rng.normal(0, 10 ** rng.uniform(0, 4), 256)
        elif kind == 4:
            period = int(rng.integers(40, 120))
            x = np.zeros(256)
            x[::period] = rng.uniform(1000, 30000)
            x = np.convolve(x, np.exp(-np.arange(30) / 6.0) * np.cos(0.6 * np.arange(30)))[:256]
        else:
            x = rng.integers(-32768, 32768, 256).astype(float)
        out.append(np.clip(np.round(x), -32768, 32767).astype(np.int64))
    return out


def features(seed, count):
    rng = np.random.default_rng(seed)
    bins = np.arange(20, 81, 2)
    for x in frames(rng, count):
        spectrum = np.fft.rfft(x[:128].astype(float), 256)
        p = np.abs(spectrum[bins]) ** 2
        xs = [int(v) for v in x[:128]]
        r = [sat32(sum(xs[n] * xs[n + lag] for n in range(128 - lag)) >> 5) for lag in range(128)]
        d = [r[0] - r[lag] for lag in range(32, 128)]
        clarity = 0.0 if max(d) < 1 else 16384.0 * np.sqrt(min(d) / max(d))
        for v in x:
            print(int(v))
        print(repr(float(p.sum())))
        print(repr(float((bins * p).sum() / 4096.0)))
        print(repr(float(clarity)))
        print(repr(float(np.sqrt(p).sum())))
        print(repr(float(np.abs(spectrum).max())))


def q15(c, v):
    return (c * v) >> 15


def tracker(seed, count):
    """One tracker at frame size 256 fed a noise level with bursts well above it, its knob at 2.08 (Q13)."""
    rng = np.random.default_rng(seed)
    smooth_old, smooth_new = 25523, 7245
    fall_old, fall_new = 3631, 29137
    rise_old, rise_new = 32538, 230
    avg_old, avg_new = 32441, 327
    period = startup_count = 60
    knob = 17039
    floor = smoothed = last_below = average = threshold = 0
    startup = 1
    since = 0
    state = 0
    first = True
    history = [0] * 16
    register = 0
    print(knob)
    for i in range(count):
        burst = (i // 50) % 3 == 2 and i > 150
        v = int(rng.integers(800_000, 1_200_000)) * (40 if burst else 1)
        if first:
            floor = smoothed = v
            first = False
        else:
            smoothed = q15(smooth_new, v) + q15(smooth_old, smoothed)
            if smoothed < floor:
                last_below = smoothed
                since = 0
                floor = q15(fall_new, smoothed) + q15(fall_old, floor)
            else:
                if since >= period:
                    threshold = q15(fall_old, threshold) + q15(fall_new, last_below)
                    since = 0
                else:
                    since += 1
                floor = q15(rise_new, smoothed) + q15(rise_old, floor)
            if startup >= startup_count:
                state = 1 if smoothed > ((knob * threshold) >> 13) else 0
            else:
                if v < smoothed:
                    startup += 1
                state = 0
                average = q15(avg_new, v) + q15(avg_old, average)
                threshold = average
        history = history[1:] + [v]
        mean = sum(history[4:12]) >> 3
        register = (((register ^ 1) << 1) if state else (register << 1)) & 0xFFFF
        if register == 0:
            threshold = q15(avg_old, threshold) + q15(avg_new, mean)
        print(v)
        print(state)
        print(threshold)


def energy(seed, count):
    """The voiced and ambient energy at frame size 256 over scripted stretches of voice and of background."""
    rng = np.random.default_rng(seed)
    hangover_frames, s, decay, a = 25, 1311, 102, 786
    period, length = 9, 5
    v = amb = 0
    h = 0
    k = period
    ring = [0] * length
    held = 0
    read, write = 0, length - 1
    for i in range(count):
        vad = 1 if (i // 40) % 3 == 1 else 0
        e = int(rng.integers(10 ** 9, 10 ** 10)) if vad else int(rng.integers(10 ** 5, 10 ** 7))
        if i % 97 == 50:
            e = 2 ** 44  # beyond the int32 range: the outputs saturate
        if h > 0:
            h -= 1
        if k > 0:
            k -= 1
        store = True
        if h > 0:
            if vad:
                v += ((s * e) >> 16) - ((s * v) >> 16)
                h, k = hangover_frames, period
                store = False
        else:
            v -= (decay * v) >> 10
            v += ((s * e) >> 16) - ((s * v) >> 16)
            if vad:
                h, k = hangover_frames, period
                store = False
        if store:
            if k > 0:
                ring[write] = held
                write = (write + 1) % length
                read = (read + 1) % length
                ring[read] = held
                amb = held
            else:
                amb -= (a * (amb - e)) >> 16
                ring[write] = amb
                write = (write + 1) % length
                read = (read + 1) % length
                held = ring[read]
        print(vad)
        print(e)
        print(sat32(v))
        print(sat32(ring[read]))


def main():
    kind, seed, count = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    {"features": features, "tracker": tracker, "energy": energy}[kind](seed, count)


if __name__ == "__main__":
    main()
