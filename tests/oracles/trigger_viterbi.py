"""A brute-force model of the wake-word HMM search, written from its description: every path through a small random
HMM is followed, frame by frame, in float32 (an emitting step adds the arc cost and subtracts the network score of the
arc's column; a non-emitting step adds the arc cost; a path leaves through a final state at that state's exit cost),
and the best way out of the model in each frame is the lowest of all of them. The best path of the last frame gives
the alignment a back-trace of the search must equal.

Usage: trigger_viterbi.py SEED CASES FRAMES; every number is printed on a line of its own. Per case:
  state count S, arc count A, final count F, frame count T;
  the non-emitting arc ranges (S + 1 first-arc indices), the emitting arc ranges (S + 1);
  A arcs of 8 numbers (unused, alignment id, output label, cost, destination, unit id, unit position, score index);
  F finals (state, exit cost); T score vectors of 50 values;
  the best final score of frames 0..T (3.4028235e38 when no path is in a final state);
  for the best path of frame T: its output label, its alignment entry count, the entries in time order
  (id, unit id, unit position, score index, score gained), the emitting-frame count and the total score.
Arc 0 leads into state 0 and ends a trace (id -1); the non-emitting arcs run from a state to a higher one, so the
paths of a frame are finite; emitting arcs go anywhere, self-loops included.
"""
import sys

import numpy as np

NO_SCORE = np.float32(3.4028235e38)
COLUMNS = 50
f32 = np.float32


def make_model(rng, states):
    nonemitting = [[] for _ in range(states)]
    emitting = [[] for _ in range(states)]
    for s in range(states):
        if s + 1 < states and rng.random() < 0.5:
            t = int(rng.integers(s + 1, states))
            nonemitting[s].append((t, 0))
        if rng.random() < 0.8:
            emitting[s].append((s, int(rng.integers(1, 20))))
        for _ in range(int(rng.integers(0, 3))):
            emitting[s].append((int(rng.integers(0, states)), int(rng.integers(1, 20))))
    arcs = [(0, -1, 0, f32(0), 0, 0, 0, 0)]

    def arc(dest, ident, emits):
        label = 0 if rng.random() < 0.6 else int(rng.integers(1, 8))
        cost = f32(rng.uniform(0.0, 3.0))
        return (int(rng.integers(0, 100)), ident, label, cost, dest, int(rng.integers(0, 10)),
                int(rng.integers(0, 10)), int(rng.integers(0, COLUMNS)) if emits else 0)

    ne_ranges, em_ranges = [], []
    for s in range(states):
        ne_ranges.append(len(arcs))
        arcs += [arc(d, i, False) for d, i in nonemitting[s]]
    ne_ranges.append(len(arcs))
    for s in range(states):
        em_ranges.append(len(arcs))
        arcs += [arc(d, i, True) for d, i in emitting[s]]
    em_ranges.append(len(arcs))
    final_states = rng.choice(states, size=int(rng.integers(1, min(states, 3) + 1)), replace=False)
    finals = [(int(s), f32(rng.uniform(0.0, 2.0))) for s in final_states]
    return ne_ranges, em_ranges, arcs, finals


def close(paths, ne_ranges, arcs):
    """Every path extended by any run of non-emitting arcs (none included)."""
    done, stack = [], list(paths)
    while stack:
        p = stack.pop()
        done.append(p)
        state, score, steps, label = p
        for a in range(ne_ranges[state], ne_ranges[state + 1]):
            _, _, out, cost, dest, _, _, _ = arcs[a]
            new = f32(score + cost)
            stack.append((dest, new, steps + [(a, score, new)], out if out != 0 else label))
    return done


def best_final(paths, finals):
    best, best_path = NO_SCORE, None
    for p in paths:
        for state, exit_cost in finals:
            if p[0] == state:
                v = f32(p[1] + exit_cost)
                if v < best:
                    best, best_path = v, p
    return best, best_path


def run_case(rng, frames):
    while True:
        states = int(rng.integers(1, 7))
        ne_ranges, em_ranges, arcs, finals = make_model(rng, states)
        scores = rng.uniform(-3.0, 0.0, size=(frames, COLUMNS)).astype(np.float32)
        paths = close([(0, f32(0), [], 0)], ne_ranges, arcs)
        bests = [best_final(paths, finals)]
        for f in range(frames):
            moved = []
            for state, score, steps, label in paths:
                for a in range(em_ranges[state], em_ranges[state + 1]):
                    _, _, out, cost, dest, _, _, column = arcs[a]
                    new = f32(f32(score + cost) - scores[f][column])
                    moved.append((dest, new, steps + [(a, score, new)], out if out != 0 else label))
            paths = close(moved, ne_ranges, arcs)
            bests.append(best_final(paths, finals))
        if bests[-1][1] is not None:
            return states, ne_ranges, em_ranges, arcs, finals, scores, bests


def main():
    seed, cases, frames = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    rng = np.random.default_rng(seed)
    for _ in range(cases):
        states, ne_ranges, em_ranges, arcs, finals, scores, bests = run_case(rng, frames)
        lines = [states, len(arcs), len(finals), frames] + ne_ranges + em_ranges
        for a in arcs:
            lines += [a[0], a[1], a[2], repr(float(a[3])), a[4], a[5], a[6], a[7]]
        for state, exit_cost in finals:
            lines += [state, repr(float(exit_cost))]
        lines += [repr(float(v)) for v in scores.ravel()]
        lines += [repr(float(b[0])) for b in bests]
        score, path = bests[-1]
        entries = []
        for a, before, after in path[2]:
            ident = arcs[a][1]
            if ident != 0:
                entries.append([ident, arcs[a][5], arcs[a][6], arcs[a][7], repr(float(f32(after - before)))])
            else:
                entries.append([0, 65535, 65535, 65535, 0.0])
        lines += [path[3], len(entries)]
        for e in entries:
            lines += e
        lines += [sum(1 for e in entries if e[0] != 0), repr(float(score))]
        print("\n".join(str(v) for v in lines))


if __name__ == "__main__":
    main()
