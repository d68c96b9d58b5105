#!/usr/bin/python3
"""A model of the speech end-point detector, written from its described behaviour: the fast and slow averages of the
frame energies, the state machine with its timing limits, and the frames it hands on (the lead margin replayed from
a ring of recent frames, as far as the ring holds them, then the new frames up to end + end hold).

Usage: endpoint_model.py SEED SCRIPTS

Prints SCRIPTS random scripts as numbers, each a sequence of steps led by a code:
  1 PERIOD_MS TIMEOUT END_HOLD LEAD MAX_LEN START_HOLD MIN_SPEECH FAST_CAP SLOW_CAP START_THR CONT_THR   (create)
  2                           ratio comparison instead of the difference
  3 KEEP_COUNT KEEP_LEVELS    reset
  4 MS                        hold-off
  5                           the recognizer forces an end: state 4, end = counter - end hold
  6 N E1 .. EN STATE C0 C1 C2 M ID1 .. IDM
                              frames, then what the detector returns and hands on (M frame numbers in order)
  0                           end of the script
Frame numbers count every frame fed since the script's create.
"""
import math
import random
import sys

import numpy as np


def f32(value):
    return float(np.float32(value))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b > 0) else -q


def clamp(value, lo, hi):
    return max(lo, min(hi, value))


class Detector:
    def __init__(self, period_ms, timeout, end_hold, lead, max_len, start_hold, min_speech, fast_cap, slow_cap,
                 start_thr, cont_thr):
        self.period = int(f32(period_ms) * 1000.0 + 0.5)

        def frames(ms):
            return clamp(math.floor(ms * 1000.0 / self.period + 0.5), 0, 65535)

        self.timeout = frames(timeout)
        self.end_hold = frames(end_hold)
        self.lead = frames(lead)
        self.max_len = frames(max_len)
        self.start_hold = frames(start_hold)
        self.min_speech = frames(min_speech)
        self.fast_cap = frames(fast_cap)
        self.slow_cap = frames(slow_cap)
        self.start_thr = clamp(math.floor(f32(start_thr) * 1000.0 + 0.5), 0, 65535)
        self.cont_thr = clamp(math.floor(f32(cont_thr) * 1000.0 + 0.5), -2000, 32767)
        self.ring_length = self.lead + self.start_hold + 1
        self.ratio = False
        self.reset(False, False)

    def reset(self, keep_count, keep_levels):
        if keep_count:
            self.reference = self.counter
        else:
            self.counter = 0
            self.reference = 0
        if not keep_levels:
            self.slow = self.fast = 0
            self.k_slow = self.k_fast = 0
        self.start = self.end = 0
        self.state = 0
        self.started = False
        self.ring = []    # frame numbers, oldest first
        self.written = 0  # frames written to the ring since it was emptied
        self.holdoff = 0

    def distance(self):
        if not self.ratio:
            return self.fast - self.slow
        if self.slow <= 0:
            return 32767 if self.fast > 0 else 0
        return clamp(trunc_div(1000 * self.fast, self.slow), -32768, 32767)

    @staticmethod
    def average(level, x, k, special_k, special):
        if k == special_k:
            return special(level, x)
        return clamp(trunc_div(k * level + x + (k + 1) // 2, k + 1), -32768, 32767)

    def grow(self, k, cap, span_us):
        if k >= cap:
            return k
        return k + 1 if k * self.period <= span_us else cap

    def one_frame(self, x, j):
        if self.k_slow == 0 and self.k_fast == 0:
            self.slow, self.fast = x, 0
            self.reference = self.counter = 0
        i = self.counter + j
        if self.holdoff > 0:
            self.holdoff -= 1
        moving = self.holdoff == 0
        if moving:
            self.fast = self.average(self.fast, x, self.k_fast, 12, lambda l, e: (236 * l + 20 * e + 128) >> 8)
            self.k_fast = self.grow(self.k_fast, self.fast_cap, 100000)
        v = self.distance()
        if self.state >= 4:
            quiet = True
        elif self.state == 2:
            quiet = self.cont_thr > v
        else:
            quiet = self.start_thr > v
        if moving:
            self.slow = self.average(self.slow, x, self.k_slow, 29, lambda l, e: (31 * l + e + 16) >> 5)
            self.k_slow = self.grow(self.k_slow, self.slow_cap, 80000)

        s = self.state
        if s == 0:
            if not quiet:
                self.start, self.state = i, 1
            elif self.reference + self.timeout <= i:
                self.start = self.end = self.reference
                self.state = 7
        elif s == 1:
            if quiet:
                self.start, self.state = 0, 0
            elif self.start + self.start_hold <= i:
                self.state = 2
        elif s == 2:
            if quiet:
                self.end, self.state = i, 3
        elif s == 3:
            if not quiet:
                self.end, self.state = 0, 2
            elif self.end + self.end_hold <= i:
                if self.end < self.start + self.min_speech:
                    self.start, self.state = 0, 0
                else:
                    self.state = 4
                return
        if 1 <= self.state <= 3 and i + 1 >= self.start + self.max_len:
            self.state, self.end = 5, i + 1

    def frames(self, energies, numbers):
        n = len(energies)
        for j, x in enumerate(energies):
            self.one_frame(x, j)
        self.counter += n
        return self.hand_on(numbers)

    def hand_on(self, numbers):
        n = len(numbers)
        cut = 0
        if self.end > self.start and self.end + self.end_hold < self.counter:
            cut = min(self.counter - self.end - self.end_hold, n)
        new = numbers[:n - cut]
        if self.started:
            return [len(new), 0, 0], new
        if 2 <= self.state <= 5:
            self.started = True
            first = self.start - min(self.start, self.lead)
            back = min(self.counter - n - first, len(self.ring))
            if back < 0:
                kept = numbers[-back:n - cut]
                return [len(kept), 0, 0], kept
            replay = self.ring[len(self.ring) - back:] if back > 0 else []
            index = self.written % self.ring_length
            if back < index:
                return [back, len(new), 0], replay + new
            return [back - index, index, len(new)], replay + new
        self.ring = (self.ring + numbers)[-self.ring_length:]
        self.written += n
        return [0, 0, 0], []


def script(rng, out):
    period = rng.choice([10.0, 12.5, 15.0, 16.0, 20.0, 25.0])
    max_len = rng.randint(800, 12000)
    fast_cap = rng.randint(60, 500)
    args = [period, rng.randint(500, 6000), rng.randint(50, 1000), rng.randint(0, 700), max_len,
            rng.randint(20, 300), rng.randint(0, min(max_len, 800)), fast_cap, rng.randint(fast_cap + 100, 4000),
            rng.choice([0.1, 0.25, 0.4, 0.6]), rng.choice([-0.1, 0.0, 0.1, 0.2, 0.3])]
    out.append("1 " + " ".join(str(a) for a in args))
    d = Detector(*args)
    if rng.random() < 0.2:
        d.ratio = True
        out.append("2")
    quiet_level = rng.randint(-300, 400) if d.ratio else rng.randint(1000, 6000)
    fed = 0
    segment_left, loud = 0, False
    for _ in range(rng.randint(20, 120)):
        event = rng.random()
        if d.state in (4, 5, 7) or event < 0.03:
            keep_count, keep_levels = rng.randint(0, 1), rng.randint(0, 1)
            out.append(f"3 {keep_count} {keep_levels}")
            d.reset(keep_count, keep_levels)
        elif event < 0.06:
            ms = rng.randint(0, 300)
            out.append(f"4 {ms}")
            d.holdoff = clamp(math.floor(ms * 1000.0 / d.period + 0.5), 0, 2**32 - 1)
        elif event < 0.09:
            out.append("5")
            d.state, d.end = 4, max(d.counter - d.end_hold, 0)
        n = rng.choice([0, 1, 1, 2, 3, 5, 8, 13, 20, 33, 50])
        energies = []
        for _ in range(n):
            if segment_left == 0:
                loud = not loud
                segment_left = rng.randint(1, 150 if loud else 80)
            segment_left -= 1
            rise = rng.randint(800, 6000) if loud else 0
            energies.append(clamp(quiet_level + rise + int(rng.gauss(0, 150)), -32768, 32767))
        numbers = list(range(fed, fed + n))
        fed += n
        counts, handed = d.frames(energies, numbers)
        out.append(" ".join(map(str, [6, n] + energies + [d.state] + counts + [len(handed)] + handed)))
    out.append("0")


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        script(rng, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
