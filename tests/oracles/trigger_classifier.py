"""Models of the wake-word segment classifier, written from its description: the segment features of a keyword
candidate (its alignment through the keyword model and the network scores of its frames), the shift-and-scale
normalisation and the linear SVM with one float32 rounding per fused multiply-add.

Usage: trigger_classifier.py KIND SEED; every number is printed on a line of its own.
  segments SEED   the case count, then per case: its kind (the CASES index); reference outputs A and B; keyword and
                  companion final scores; the alignment's total score, emitting-frame count and entry count; each entry
                  as id, unit id, unit position, score column, score; the frame count and each frame's 50 scores; the
                  selection flag, D and the D selection indices; then the feature count and the features.
  chain SEED      one SVM model and two segments scored by it in turn: D, bias, sign flag, the D weights, the D
                  normalisation entries (shift, scale, lower, upper); then per segment as in "segments" (without the
                  selection, which is clear), its score and the bound within which a float32 evaluation must meet it.
  svm SEED        the case count, then per case: D, bias, sign flag, the D weights, the D values, the score with one
                  rounding per multiply-add and the score with the product rounded before the sum.
  normalize SEED  the case count, then per case: the value count n, D, the n values, the D entries (shift, scale,
                  lower, upper), the output count and the output values.
"""
import math
import sys
from fractions import Fraction

import numpy as np
from scipy.special import logsumexp
from scipy.stats import entropy

SLOT = 50
NO_SCORE = float(np.float32(3.4028235e38))
F32 = np.float32
CASES = ["one unit", "two units", "several units with empty entries", "units split on a falling position",
         "companion without a final", "no share anywhere", "more units than the vector holds", "empty alignment",
         "selected features", "keyword path far behind the companion"]


def out(values):
    for v in values:
        print(repr(float(v)))


def f32(x):
    return float(np.float32(x))


# ---- Segment features ----

def sigma(x):
    return 1.0 if x >= 0 else (0.0 if x <= -99 else math.exp(x))


def confidence(k, g):
    # The keyword's posterior share of the two paths, evaluated in float32 the way the formula is written.
    if g == NO_SCORE:
        return 1.0
    k, g = F32(k), F32(g)
    if g < k:
        x = -k - (np.log1p(np.exp(g - k)) - g)
    else:
        x = -k - (np.log1p(np.exp(k - g)) - k)
    return sigma(float(x))


def h(values, base, fallback):
    if sum(values) == 0:
        return fallback
    return float(entropy([v for v in values if v != 0], base=base))


def features(seg):
    """The 4 + 9 U features of a segment, before selection."""
    A, B = seg["A"], seg["B"]
    emitting = [e for e in seg["entries"] if e[0] != 0]
    F = len(emitting)
    f = [float(F), seg["total"], f32(F32(seg["total"]) / F32(F)) if F else float("inf"),
         confidence(seg["k"], seg["g"])]
    units = []
    prev = None
    for i, e in enumerate(emitting):
        if prev is None or e[1] != prev[1] or e[2] < prev[2]:
            if len(units) == 10:
                break
            units.append({"frames": [], "cols": []})
        u = units[-1]
        u["frames"].append(i)
        if not u["cols"] or u["cols"][-1] != e[3]:
            u["cols"].append(e[3])
        prev = e
    s = seg["scores"]
    ref = [float(logsumexp([s[i][A], s[i][B]])) for i in range(F)]

    def mean(u, value):
        return float(np.mean([sigma(value(i) - ref[i]) for i in u["frames"]]))

    def best(cols):
        return lambda i: max(s[i][j] for j in cols)

    r = []
    for n, u in enumerate(units):
        d = len(u["frames"])
        r.append([d, d / F, mean(u, lambda i: s[i][emitting[i][3]]), mean(u, lambda i: s[i][A]),
                  mean(u, best(units[n - 1]["cols"])) if n > 0 else 0.0, mean(u, best(u["cols"])),
                  mean(u, best(units[n + 1]["cols"])) if n + 1 < len(units) else 0.0, 0.0, 0.0])
    U = len(r)
    for n in range(U if U > 1 else 0):
        x = r[n]
        if n == 0:
            x[7] = h([x[5], x[6]], 2, 1.5849625)
            x[8] = h([x[5], r[1][4]], 2, 1.5849625)
        elif n == U - 1:
            x[7] = h([x[4], x[5]], 2, 1.5849625)
            x[8] = h([r[n - 1][6], x[5]], 2, 1.5849625)
        else:
            x[7] = h([x[4], x[5], x[6]], 3, 1.0)
            x[8] = h([r[n - 1][6], x[5], r[n + 1][4]], 3, 1.0)
    for x in r:
        f.extend(x)
    return f


def select(f, indices):
    # In place, in rising i: a feature moves down only from a higher position; positions past the segment are 0.
    g = list(f) + [0.0] * (94 - len(f))
    for i, j in enumerate(indices):
        if j > i:
            g[i] = g[j]
    return g[:len(indices)]


def make_units(rng, plan):
    """Alignment entries for units given as (unit id, frames, first position); positions rise within a unit."""
    entries = []
    for uid, frames, start in plan:
        cols = [int(c) for c in rng.choice(SLOT, size=3, replace=False)]
        pos = start
        for _ in range(frames):
            entries.append([int(rng.integers(1, 300)), uid, pos, cols[pos % 3], f32(rng.uniform(-3, 3))])
            pos += int(rng.integers(0, 2))
    return entries


def add_empty_entries(rng, entries, count):
    for _ in range(count):
        entries.insert(int(rng.integers(0, len(entries) + 1)), [0, 65535, 65535, 65535, 0.0])
    return entries


def segment(rng, kind):
    A, B = (int(v) for v in rng.choice(SLOT, size=2, replace=False))
    k, g = f32(rng.uniform(0, 6)), f32(rng.uniform(0, 6))
    name = CASES[kind]
    if name == "one unit":
        plan = [(4, 5, 0)]
    elif name == "two units":
        plan = [(4, 3, 0), (7, 4, 1)]
    elif name == "several units with empty entries":
        plan = [(1, 2, 0), (2, 4, 0), (3, 1, 2), (4, 6, 0), (5, 3, 1)]
    elif name == "units split on a falling position":
        plan = [(9, 3, 2), (9, 4, 0), (9, 2, 1), (3, 3, 0)]
    elif name == "more units than the vector holds":
        plan = [(u % 3, 2 + u % 3, 0) for u in range(12)]
    elif name == "empty alignment":
        plan = []
    else:
        plan = [(1, 3, 0), (2, 2, 0), (3, 4, 0)]
    entries = make_units(rng, plan)
    if name == "units split on a falling position":
        fix_falling(entries, plan)
    if name == "several units with empty entries":
        add_empty_entries(rng, entries, 4)
    if name == "companion without a final":
        g = NO_SCORE
    if name == "keyword path far behind the companion":
        k, g = 140.25, 3.5
    F = sum(1 for e in entries if e[0] != 0)
    scores = [[f32(rng.uniform(-7, 1.5)) for _ in range(SLOT)] for _ in range(F)]
    if name == "no share anywhere":
        used = {e[3] for e in entries}
        A, B = (int(v) for v in sorted(set(range(SLOT)) - used)[:2])
        scores = [[0.0 if j in (A, B) else -150.0 for j in range(SLOT)] for _ in range(F)]
    total = f32(sum(e[4] for e in entries)) if entries else NO_SCORE
    selection = []
    if name == "selected features":
        selection = [3, 1, 0, 5, 60, 4, 27, 2, 93, 9, 20, 11, 12, 40, 0, 30]
    return {"kind": kind, "A": A, "B": B, "k": k, "g": g, "total": total, "entries": entries, "scores": scores,
            "selection": selection}


def fix_falling(entries, plan):
    # A unit followed by one of the same id ends above the position the next one starts at, so only the fall in
    # position splits them.
    at = 0
    for n, (_, frames, _) in enumerate(plan):
        if n + 1 < len(plan) and plan[n + 1][0] == plan[n][0]:
            last = entries[at + frames - 1]
            if last[2] <= plan[n + 1][2]:
                last[2] = plan[n + 1][2] + 1
        at += frames


def print_segment(seg):
    out([seg["A"], seg["B"], seg["k"], seg["g"], seg["total"], sum(1 for e in seg["entries"] if e[0] != 0),
         len(seg["entries"])])
    for e in seg["entries"]:
        out(e)
    out([len(seg["scores"])])
    for row in seg["scores"]:
        out(row)


def run_segments(rng):
    out([len(CASES)])
    for kind in range(len(CASES)):
        seg = segment(rng, kind)
        out([kind])
        print_segment(seg)
        f = features(seg)
        if seg["selection"]:
            f = select(f, seg["selection"])
        out([1 if seg["selection"] else 0, len(seg["selection"])])
        out(seg["selection"])
        out([len(f)])
        out(f)


# ---- Normalisation and the SVM ----

def round_f32(q):
    """The float32 nearest to the exact rational q, ties to even (normal range only)."""
    if q == 0:
        return 0.0
    sign, q = (-1, -q) if q < 0 else (1, q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    while Fraction(2) ** e > q:
        e -= 1
    while Fraction(2) ** (e + 1) <= q:
        e += 1
    m = q * Fraction(2) ** (23 - e)
    n = math.floor(m)
    rest = m - n
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and n % 2 == 1):
        n += 1
    return sign * math.ldexp(n, e - 23)


def svm_fused(x, w, bias):
    a = -f32(bias)
    for xi, wi in zip(x, w):
        a = round_f32(Fraction(xi) * Fraction(wi) + Fraction(a))
    return a


def svm_unfused(x, w, bias):
    a = F32(-f32(bias))
    for xi, wi in zip(x, w):
        a = F32(a + F32(F32(xi) * F32(wi)))
    return float(a)


def normalize(values, entries, D):
    n = len(values)
    v = np.zeros(max(n, D), dtype=np.float32)
    v[:n] = values
    for i in range(D):
        shift, scale, lo, hi = (F32(t) for t in entries[i])
        c = np.minimum(np.maximum(v[i], lo), hi)
        v[i] = (c + shift) * scale
    return [float(t) for t in v]


def random_entries(rng, D):
    rows = []
    for _ in range(D):
        lo = f32(rng.uniform(-4, 0))
        rows.append([f32(rng.uniform(-2, 2)), f32(rng.uniform(0.1, 3)), lo, f32(lo + rng.uniform(0.5, 6))])
    return rows


def run_svm(rng):
    cases = [(0, 1), (1, 1), (5, 0), (23, 1), (67, 1), (67, 0), (40, 0)]
    out([len(cases)])
    for D, sign in cases:
        w = [f32(rng.normal()) for _ in range(D)]
        x = [f32(rng.normal() * 3) for _ in range(D)]
        bias = f32(rng.normal())
        fused, unfused = svm_fused(x, w, bias), svm_unfused(x, w, bias)
        if not sign:
            fused, unfused = -fused, -unfused
        out([D, bias, sign])
        out(w)
        out(x)
        out([fused, unfused])


def run_normalize(rng):
    cases = [(10, 10), (94, 67), (5, 12), (30, 0)]
    out([len(cases)])
    for n, D in cases:
        values = [f32(rng.uniform(-8, 8)) for _ in range(n)]
        entries = random_entries(rng, D)
        result = normalize(values, entries, D)
        out([n, D])
        out(values)
        for e in entries:
            out(e)
        out([len(result)])
        out(result)


def run_chain(rng):
    D = 67
    w = [f32(rng.normal()) for _ in range(D)]
    bias = f32(rng.normal())
    entries = random_entries(rng, D)
    out([D, bias, 1])
    out(w)
    for e in entries:
        out(e)
    for kind in (CASES.index("more units than the vector holds"), CASES.index("two units")):
        seg = segment(rng, kind)
        print_segment(seg)
        f = [f32(v) for v in features(seg)]
        x = normalize(f, entries, D)
        score = svm_fused(x[:D], w, bias)
        # The features may differ from the float32 evaluation by 1e-6 of their size; scaled, weighted and summed.
        padded = f + [0.0] * (D - len(f))
        bound = 1e-5 * sum(abs(wi) * (abs(e[1] * fi) + abs(xi)) for wi, e, fi, xi in zip(w, entries, padded, x))
        out([score, bound + 1e-6])


if __name__ == "__main__":
    kind, seed = sys.argv[1], int(sys.argv[2])
    generator = np.random.default_rng(seed)
    {"segments": run_segments, "chain": run_chain, "svm": run_svm, "normalize": run_normalize}[kind](generator)
