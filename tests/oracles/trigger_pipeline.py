"""A model of the wake-word pipeline between the front end and the spotters, written from its description: the frame
stacker's ring and flush, the sliding feature window, the batch scorer with its frame skip, the evaluator's priors
and scale, and the window scorer's flush.

The network stands in as a function of its input row: output j is the row's value at j x F (the first value of each
stacked frame), divided by the output scale the accelerator reports.

Usage: trigger_pipeline.py F L R OFFSETS W K O SCALE_OUT PRIORS SCALE EVENTS
  OFFSETS, PRIORS: comma-separated lists; EVENTS: comma-separated items, a number n for n more frames (frame t holds
  the values 100 t + i, i = 0..F-1) or "f" for a flush.
Prints, one number a line: per score row handed out, its O values; then the count of score rows, of network
evaluations and of flushes that reached the observer.
"""
import sys

import numpy as np


class Model:
    def __init__(self, f, left, right, offsets, w, k, o, out_scale, priors, scale):
        self.f, self.left, self.right, self.offsets = f, left, right, offsets
        self.w, self.k, self.o = w, k, o
        self.out_scale, self.priors, self.scale = out_scale, priors, scale
        self.ring = []        # the frames of the stacker's context, oldest first
        self.last = None
        self.window = []      # rows, newest last
        self.position = w - 1
        self.batch = None
        self.rows_out, self.evaluations, self.flushes = [], 0, 0

    # -- stacker --
    def frame(self, values):
        if self.left == 0 and self.right == 0:
            self.window_row(values)
            return
        self.last = values
        if not self.ring:
            self.ring = [values] * self.left
        self.ring = (self.ring + [values])[-(self.left + self.right + 1):]
        if len(self.ring) == self.left + self.right + 1:
            self.stack()

    def stack(self):
        # Offset 0 is the frame R frames before the newest.
        centre = self.left
        row = []
        for o in self.offsets:
            row += self.ring[centre + o]
        self.window_row(row)

    def flush(self):
        full = (self.left or self.right) and len(self.ring) == self.left + self.right + 1
        if full:
            for _ in range(self.right):
                self.ring = self.ring[1:] + [self.last]
                self.stack()
        self.ring = []
        if full:
            self.window_flush()

    # -- window scorer --
    def window_row(self, row):
        self.window = (self.window + [row])[-self.w:]
        if len(self.window) == self.w:
            self.hand_out()

    def hand_out(self):
        self.position += 1
        if self.position == self.w:
            self.batch = self.evaluate()
            self.position = 0
        self.rows_out.append(self.batch[self.position])

    def evaluate(self):
        scores = []
        for r in range(self.w):
            if r % (self.k + 1) == 0:
                self.evaluations += 1
                row = self.window[r]
                raw = [np.float32(row[j * self.f]) / np.float32(self.out_scale) for j in range(self.o)]
                scored = [np.float32(v + np.float32(p)) for v, p in zip(raw, self.priors)]
                if self.scale != 1.0:
                    scored = [np.float32(v * np.float32(self.scale)) for v in scored]
            scores.append(scored)
        return scores

    def window_flush(self):
        if self.window:
            # Copies of the newest row fill the window, then W - 1 copies in all push the waiting rows through.
            repeats = self.w - 1
            while repeats > 0 and len(self.window) < self.w - 1:
                self.window.append(self.window[-1])
                repeats -= 1
            while repeats > 0:
                self.window = (self.window + [self.window[-1]])[-self.w:]
                repeats -= 1
                if len(self.window) == self.w:
                    self.hand_out()
        self.window = []
        self.position = self.w - 1
        self.flushes += 1


def ints(text):
    return [int(v) for v in text.split(",") if v != ""]


def main(argv):
    f, left, right = int(argv[0]), int(argv[1]), int(argv[2])
    offsets = ints(argv[3])
    w, k, o = int(argv[4]), int(argv[5]), int(argv[6])
    out_scale = int(argv[7])
    priors = [float(v) for v in argv[8].split(",")]
    scale = float(argv[9])
    model = Model(f, left, right, offsets, w, k, o, out_scale, priors, scale)
    t = 0
    for item in argv[10].split(","):
        if item == "f":
            model.flush()
            continue
        for _ in range(int(item)):
            model.frame([100 * t + i for i in range(f)])
            t += 1
    for row in model.rows_out:
        for v in row:
            print(repr(float(v)))
    print(len(model.rows_out))
    print(model.evaluations)
    print(model.flushes)


if __name__ == "__main__":
    main(sys.argv[1:])
