"""A model of the app-audio ring, written from its description, run on random stores and takes.

Usage: app_audio_ring.py SEED. Prints numbers separated by white space:
  the number of cases; per case its capacity (0: each brick is bound in place) and its number of operations;
  per operation its kind, 0 store or 1 take:
    store: the count, then that many samples (none for a negative count);
    take:  the offset and the count, the result (1 taken or skipped, 0 not), then the copied samples (count of them
           when a frame was taken with a count above 0);
  then the ring after it: write index, read index, stored count, frames taken, unread samples, frame ready (0/1).

The ring: unread = write - read, plus the capacity when negative. A store copies the brick to the write index,
wrapping at the buffer's end, and moves the write index on modulo the capacity; the stored count grows up to the
capacity. With capacity 0 the ring is bound to the brick itself: buffer = brick, stored = write = count, read = 0.
A take refuses (0, nothing changes) a negative offset or count or offset + count above 240; count 0 skips a frame
without looking at what is unread; otherwise fewer than 240 unread samples give 0, else the samples
offset .. offset + count - 1 of the frame at the read index are copied (wrapping). Taking or skipping moves the read
index 240 on modulo the capacity (while bound, 240 on but not past the brick's end, so that the brick drains) and
counts a frame.
"""
import sys

import numpy as np

FRAME = 240


class Ring:
    def __init__(self, capacity):
        self.capacity = capacity
        self.buffer = [0] * capacity
        self.write = self.read = self.stored = self.frames = 0

    def unread(self):
        d = self.write - self.read
        return d + self.capacity if d < 0 else d

    def store(self, samples):
        if self.capacity == 0:
            self.buffer = list(samples)
            self.stored = self.write = len(samples)
            self.read = 0
            return
        for i, s in enumerate(samples):
            self.buffer[(self.write + i) % self.capacity] = s
        self.write = (self.write + len(samples)) % self.capacity
        self.stored = min(self.capacity, self.stored + len(samples))

    def take(self, offset, count):
        if offset < 0 or count < 0 or offset + count > FRAME:
            return 0, []
        copied = []
        if count > 0:
            if self.unread() < FRAME:
                return 0, []
            size = len(self.buffer)
            copied = [self.buffer[(self.read + offset + i) % size] for i in range(count)]
        self.read = (self.read + FRAME) % self.capacity if self.capacity > 0 else min(self.read + FRAME, self.stored)
        self.frames += 1
        return 1, copied

    def state(self):
        return [self.write, self.read, self.stored, self.frames, self.unread(), int(self.unread() >= FRAME)]


def brick_count(rng, capacity):
    """Mostly whole bricks, sometimes odd, empty, negative or longer than the ring."""
    if capacity == 0:
        return int(rng.choice([240, 256, 300, 480, 100, 0, -3]))
    return int(rng.choice([160, 160, 320, 100, 77, 239, 0, -3, capacity + 123]))


def take_args(rng):
    """Mostly whole or partial frames inside 240, sometimes a skip or an argument out of range."""
    choice = int(rng.integers(0, 10))
    if choice == 0:
        return int(rng.integers(0, 240)), 0
    if choice == 1:
        return -1, 10
    if choice == 2:
        return 5, -2
    if choice == 3:
        return 100, 141
    if choice <= 6:
        return 0, FRAME
    offset = int(rng.integers(0, 240))
    return offset, int(rng.integers(1, FRAME - offset + 1))


def main():
    rng = np.random.default_rng(int(sys.argv[1]))
    capacities = [960, 1000, 700, 0]
    out = [len(capacities)]
    for capacity in capacities:
        ring = Ring(capacity)
        ops = 400
        out += [capacity, ops]
        for _ in range(ops):
            if rng.random() < 0.45:
                count = brick_count(rng, capacity)
                samples = [int(v) for v in rng.integers(-32768, 32768, max(count, 0))]
                if count >= 0:
                    ring.store(samples)
                out += [0, count] + samples
            else:
                offset, count = take_args(rng)
                result, copied = ring.take(offset, count)
                out += [1, offset, count, result] + copied
            out += ring.state()
    print("\n".join(str(v) for v in out))


if __name__ == "__main__":
    main()
