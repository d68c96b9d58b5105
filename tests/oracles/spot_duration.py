#!/usr/bin/env python3
"""The duration score of a spotted phrase, modelled from its description: how far the durations of the phrase's
phone segments stray from the phones' usual proportions at the speaker's own rate (0 when they keep them, down to
-8191).

Usage: spot_duration.py SEED COUNT
Prints the phone table (count, then name-free entries: minimum, maximum), the boundary phone, then COUNT cases, each
as: P, entries, then per entry phone id, start frame, end frame, and finally the expected score.
"""
import math
import random
import sys

NO_DURATION = -8191


def ln_q8(x):
    """256 ln x with the integer steps of the description: shifts of 9, 5, 2, 1 bring 32x into 32..63, then three
    fractional corrections and 8 per unit above 32."""
    v = 32 * x
    result = 0
    for shift, add in ((9, 1597), (5, 887), (2, 355), (1, 177)):
        while v > 63 and (v >> shift) >= 32:
            v >>= shift
            result += add
    if v > 48:
        v = v * 3 // 4
        result += 74
    if v > 40:
        v = v * 7 // 8
        result += 34
    if v > 37:
        v = v * 7 // 8
        result += 34
    return result + 8 * (v - 32)


def expected_duration(period, minimum, maximum):
    """g: the square root of (the larger of P and the minimum) x maximum x 4096, rounded down."""
    return math.isqrt(max(period, minimum) * maximum * 4096)


def duration_score(entries, phones, boundary, period):
    if not entries or len(entries) > 127 or period > 32:
        return NO_DURATION
    kept = []
    for phone, start, end in entries:
        if phone == boundary or phone >= len(phones):
            continue
        minimum, maximum = phones[phone]
        if minimum < maximum:
            kept.append((expected_duration(period, minimum, maximum), max(end - start, 0)))
    total_g = sum(g for g, _ in kept)
    total_d = sum(d for _, d in kept)
    if total_d > 0x7FFFF:
        return NO_DURATION
    t = total_d * period
    e = (total_g + 32) >> 6
    while t > 4095:
        t >>= 1
        e >>= 1
    if e == 0:
        return NO_DURATION
    rate = ((t << 7) + (e >> 1)) // e
    s = 0
    for g, d in kept:
        exp = (g >> 3) * rate
        act = (d * period) << 10
        while exp > 4095:
            exp >>= 1
            act >>= 1
        while act > 4095:
            exp >>= 1
            act >>= 1
        if exp == 0:
            return 1
        ratio = max(((act << 7) + (exp >> 1)) // exp, 1)
        dev = ln_q8(ratio) - 1242
        s += (dev * dev) >> 4
    if not kept:
        return NO_DURATION
    # Truncated toward zero.
    result = -(s // (2 * len(kept)))
    return max(result, NO_DURATION)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    phones = [(rng.randint(1, 12), rng.randint(8, 60)) for _ in range(7)] + [(3, 3), (5, 40)]
    boundary = len(phones) - 1
    print(len(phones), *[v for p in phones for v in p], boundary)
    for _ in range(count):
        period = rng.choice([8, 10, 16, 20, 32])
        n = rng.randint(1, 9)
        entries = []
        frame = rng.randint(0, 50)
        usual = rng.random() < 0.5
        rate = rng.uniform(0.5, 2.0)
        for _ in range(n):
            # Ids beyond the phones have no duration pair and are passed over.
            phone = rng.randrange(len(phones) + 2)
            if usual and phone < len(phones):
                g = expected_duration(period, *phones[phone])
                length = max(1, round(rate * 4 * g / (64 * period)))
            else:
                length = rng.randint(0, 40)
            entries.append((phone, frame, frame + length))
            frame += length
        print(period, n, *[v for e in entries for v in e], duration_score(entries, phones, boundary, period))


if __name__ == "__main__":
    main()
