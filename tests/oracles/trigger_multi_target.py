"""A model of the multi-target keyword spotter, written from its description, in float32 numpy: per score row the
frame counter, the softmax, then for each target the sliding average over N frames (the plain mean when the ring
first fills, then the running update), the last low frame (fewer than 20 ring values above the threshold), the peak
with its margin, the look-ahead hold of H frames, and the detection when the peak exceeds the threshold; publishing
respects the minimum gap G after the last published detection (none before the first) and gives the span
[last low frame - 12 (0 when that frame is below 13), frame - H], at most 120 frames long and never beginning after
its end. A negative hold counts as none.

Usage: trigger_multi_target.py KIND ...; every number is printed on a line of its own.
  spot LOOKAHEAD O TARGETS ROWS
      TARGETS: targets separated by ";", each "output,N,H,G,threshold,margin"; ROWS: comma-separated logits, O per
      row. Prints the detection count, then per detection: the frame that published it, the target, the score, the
      begin and end frames and the threshold.
  softmax SEED
      Prints the vector count, then per vector its length, its values and scipy.special.softmax of them (float64).
"""
import sys

import numpy as np
from scipy.special import softmax as scipy_softmax

F = np.float32
NOTHING = None


class Target:
    def __init__(self, index, fields, lookahead):
        out, n, h, g = (int(v) for v in fields[:4])
        self.index, self.out, self.n, self.g = index, out, n, g
        self.h = max(h, 0) if lookahead else 0
        self.lookahead = lookahead
        self.threshold, self.margin = F(fields[4]), F(fields[5])
        self.ring = np.zeros(n, dtype=F)
        self.stored = 0          # values stored so far
        self.average = F(0)
        self.peak = F(0)
        self.hold_counter = 0
        self.last_low = 0

    def slide(self, p):
        at = self.stored % self.n
        overwritten = self.ring[at]
        self.ring[at] = p
        self.stored += 1
        if self.stored > self.n:
            self.average = F(self.average + F(F(p - overwritten) / F(self.n)))
        elif self.stored == self.n:
            total = F(0)
            for v in self.ring:
                total = F(total + v)
            self.average = F(total / F(self.n))

    def full(self):
        return self.stored >= self.n


def softmax32(row):
    row = np.asarray(row, dtype=F)
    e = np.exp(row - row.max()).astype(F)
    total = F(0)
    for v in e:
        total = F(total + v)
    return (e * F(F(1) / total)).astype(F)


def spot(lookahead, outputs, targets_text, rows_text):
    targets = [Target(i, t.split(","), lookahead) for i, t in enumerate(targets_text.split(";")) if t]
    values = [float(v) for v in rows_text.split(",") if v]
    rows = [values[k:k + outputs] for k in range(0, len(values), outputs)]
    frame, last_published = 0, NOTHING
    detections = []
    for row in rows:
        frame += 1
        probabilities = softmax32(row)
        for t in targets:
            t.slide(probabilities[t.out])
            if np.count_nonzero(t.ring > t.threshold) < 20:
                t.last_low = frame - 20
            if not t.full():
                continue
            if t.average > F(t.peak + t.margin):
                t.hold_counter, t.peak = 0, t.average
            if t.lookahead and t.hold_counter <= t.h:
                t.hold_counter += 1
                continue
            if t.peak > t.threshold:
                if last_published is NOTHING or frame - last_published >= t.g:
                    end = frame - t.h
                    begin = t.last_low - 12 if t.last_low >= 13 else 0
                    begin = max(begin, end - 120)
                    begin = min(begin, end)
                    detections.append((frame, t.index, t.peak, begin, end, t.threshold))
                    last_published = frame
            t.hold_counter, t.peak = 0, t.average
    print(len(detections))
    for d in detections:
        for v in d:
            print(repr(float(v)))


def softmax_cases(seed):
    rng = np.random.default_rng(seed)
    vectors = [
        [0.0],
        [3.0, 3.0, 3.0, 3.0],
        [1000.0, 1001.5, 999.0],
        [-1000.0, -1003.0, -1000.5, -999.0],
        [88.0, -88.0],
        [0.25, -7.5, 12.0, 0.0],
    ]
    for scale, length in ((1.0, 2), (1.0, 3), (5.0, 4), (20.0, 4), (1.0, 17), (3.0, 50)):
        for _ in range(3):
            vectors.append(list(rng.normal(0.0, scale, length).astype(F)))
    print(len(vectors))
    for v in vectors:
        v = np.asarray(v, dtype=F)
        print(len(v))
        for x in v:
            print(repr(float(x)))
        for y in scipy_softmax(v.astype(np.float64)):
            print(repr(float(y)))


def main():
    kind = sys.argv[1]
    if kind == "spot":
        spot(int(sys.argv[2]) != 0, int(sys.argv[3]), sys.argv[4], sys.argv[5])
    elif kind == "softmax":
        softmax_cases(int(sys.argv[2]))
    else:
        raise SystemExit("unknown kind " + kind)


if __name__ == "__main__":
    main()
