"""Dynamic programme of the fast decoder's frame update, written from its described behaviour.

A seeded random search network (a two-state garbage loop, words as rows of one or two parallel states with a word
marker after the lead state, a non-word marker after some final states, most words entered from the garbage loop and
leaving into it) runs over random acoustic frames. The model
keeps, per state, a token (score, entry frame, words crossed) and advances it frame by frame with the described
integer rules: start entry before the sweep or inside it, the own token against the predecessors (duration
penalties, entry bias, tie-breaks), the observation against the reference output, the beam and floor tests, the
successors entered for the next frame, normalisation and the beam adaptation. The beam and floors are wide enough
never to bind; duration penalties do.

usage: fast_search_model.py SEED MODE FRAMES
MODE 0: start scores entered before the sweep; 1: inside the sweep (flag bit 0); 2: single-best (no start scores).

Printed, whitespace-separated: S nLoopStates nStart nFinal nMarkers nWordMarkers nOutputs flags traceFlags
hasStartScores; per state its model (minDur maxDur output bias), its entry-bias flag (arcStart bit 29), its successor
count and successors (a state, or S + a marker); startStates; startScores (when present); finalStates; then per frame
the nOutputs acoustic scores; then per frame frameBest, beam, bestHistory (0 with start scores) and the S scores and S
entry times after the frame; last, per final state: visited and live (1/0), score, word count and the word markers of
its token.
"""

import math
import random
import sys

DEAD = -30000
NOT_VISITED = 65535
WEIGHT = math.floor(4096 * 7.99 + 0.5)  # so many states per visited state that the beam stays at its largest
MAX_BEAM = math.floor(32 * 1000.0 + 0.5)
ABS_FLOOR = -math.floor(32 * 1000.0 + 0.5)
SHORT_PENALTY = math.floor(32 * math.log(0.25) + 0.5)
LONG_PENALTY = math.floor(32 * math.log(0.05) + 0.5)


def clamp(c):
    return max(-32767, min(32767, c))


def trunc_div(a, b):
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def build_network(rng, mode):
    """States numbered so that every predecessor of a non-loop state is higher: words are laid out from their
    final row up to the lead state."""
    n_words = rng.randint(2, 4)
    n_outputs = 12
    models = []  # minDur, maxDur, output, bias
    succ = []  # per state: list of ('s', state) or ('m', marker)
    bit29 = []

    def new_state():
        models.append((rng.randint(0, 3), rng.choice([2, 3, 5, 255]), rng.randrange(n_outputs), rng.randint(-20, 20)))
        succ.append([])
        bit29.append(rng.random() < 0.3)
        return len(models) - 1

    # garbage loop: states 0 and 1, each looping on itself and on the other
    g0, g1 = new_state(), new_state()
    succ[g0] += [('s', g0), ('s', g1)]
    succ[g1] += [('s', g1), ('s', g0)]
    n_loop = 2
    n_word_markers = n_words
    other_marker = n_words  # a non-word marker
    starts, finals = [g1], []
    for w in range(n_words):
        rows = [[new_state() for _ in range(rng.choice([1, 1, 2]))] for _ in range(rng.randint(1, 3))]
        # rows were created final row first: rows[0] is the final row, rows[-1] the first unit row
        for r in range(len(rows) - 1, 0, -1):
            for a in rows[r]:
                for b in rows[r - 1]:
                    succ[a].append(('s', b))
        lead = new_state()
        succ[lead].append(('m', w))
        for b in rows[-1]:
            succ[lead].append(('s', b))
        for f in rows[0]:
            finals.append(f)
            if rng.random() < 0.5:
                succ[f].append(('m', other_marker))
            if rng.random() < 0.7:
                succ[f].append(('s', g0))  # back into the garbage loop, and from there to further words
        if rng.random() < 0.7:
            succ[g1].append(('s', lead))
        starts.append(lead)
    S = len(models)
    starts.sort(reverse=True)
    # predecessors in increasing state order, as the network lists them
    pred = [[] for _ in range(S)]
    for s in range(S):
        for kind, t in succ[s]:
            if kind == 's':
                pred[t].append(s)
    flags = (0x01 if mode == 1 else 0) | (0x10 if rng.random() < 0.5 else 0)
    trace_flags = rng.choice([0, 1, 5])
    start_scores = [rng.randint(-40, 0) for _ in starts] if mode != 2 else None
    return dict(S=S, n_loop=n_loop, models=models, bit29=bit29, starts=starts, start_scores=start_scores,
                finals=finals, n_markers=n_words + 1, n_word_markers=n_word_markers, n_outputs=n_outputs,
                flags=flags, trace_flags=trace_flags, pred=pred, succ=succ)


class Token:
    __slots__ = ('score', 'entry', 'words')

    def __init__(self, score, entry, words):
        self.score, self.entry, self.words = score, entry, words

    def copy(self):
        return Token(self.score, self.entry, self.words)


def run(net, frames):
    S, models, succ, pred = net['S'], net['models'], net['succ'], net['pred']
    flags, starts, start_scores = net['flags'], net['starts'], net['start_scores']
    in_sweep = flags & 0x01
    ref_normalised = flags & 0x10
    n_word_markers = net['n_word_markers']
    tok = [Token(DEAD, NOT_VISITED, ()) for _ in range(S)]
    for s in starts:
        tok[s] = Token(DEAD if start_scores is not None else 0, 0, ())
    for s in starts:
        for kind, t in succ[s]:
            if kind == 's' and tok[t].entry == NOT_VISITED:
                tok[t] = Token(DEAD, 1, ())
    beam, frame_best, cumulative = MAX_BEAM, DEAD, 0
    out = []
    for clock, o in enumerate(frames):
        r = o[net['n_outputs'] - 3] >> 5
        if start_scores is not None and not in_sweep:
            for k, s in enumerate(starts):
                if tok[s].entry == NOT_VISITED or start_scores[k] > tok[s].score:
                    for kind, t in succ[s]:
                        if kind == 's' and tok[t].entry == NOT_VISITED:
                            tok[t] = Token(DEAD, clock + 1, ())
                    tok[s] = Token(start_scores[k], clock, ())
        p = frame_best if start_scores is not None else 0
        frame_best = DEAD
        old = [t.copy() for t in tok]
        new = [t.copy() for t in tok]
        start_of = {s: k for k, s in enumerate(starts)} if (start_scores is not None and in_sweep) else {}

        def fails(s, c):
            return c - p < -beam or c < ABS_FLOOR

        visited_count = 0
        for s in range(S):
            is_start = s in start_of
            if old[s].entry > clock and not is_start:
                continue
            visited_count += 1
            mn, mx, output, bias = models[s]
            own_visited = old[s].entry <= clock
            d = clock + 1 - old[s].entry
            b = bias if ref_normalised else 0
            if own_visited:
                c = old[s].score + (LONG_PENALTY if d > mx else 0)
            else:
                c = None
            chosen, chosen_model = 'own', models[s]
            for q in pred[s]:
                if old[q].entry > clock:
                    continue
                qmn, qmx, qout, qbias = models[q]
                dq = clock + 1 - old[q].entry
                cq = old[q].score
                if net['bit29'][q]:
                    cq += b
                if qmn - dq > 0:
                    cq += SHORT_PENALTY * (qmn - dq)
                if not in_sweep:
                    cq += qbias
                cmn, cmx, cout, _ = chosen_model
                if c is None or cq > c or (cq == c and (qmx < cmx or (qmx == cmx and (qout < cout or (
                        qout == cout and qmn < cmn))))):
                    c, chosen, chosen_model = cq, q, models[q]
            if is_start:
                e = start_scores[start_of[s]] + b
                if c is None or c < e:
                    c, chosen = e, 'fresh'
            if in_sweep:
                c += (o[output] >> 5) - (r if ref_normalised else bias)
            if not is_start:
                if own_visited and clock - old[s].entry > 2000:
                    new[s].entry = NOT_VISITED
                    continue
                if fails(s, c):
                    alive = any(old[q].entry <= clock and not fails(q, old[q].score) for q in pred[s])
                    new[s] = Token(DEAD, clock + 1, ()) if alive else Token(new[s].score, NOT_VISITED, ())
                    continue
            if not in_sweep:
                c += o[output] >> 5
                if start_scores is not None:
                    c -= r
            if chosen == 'own':
                new[s] = Token(clamp(c), old[s].entry, old[s].words)
            else:
                if chosen == 'fresh':
                    words = ()
                else:
                    words = old[chosen].words + tuple(t for kind, t in succ[chosen]
                                                      if kind == 'm' and t < n_word_markers)
                new[s] = Token(clamp(c), clock + 1, words)
                for kind, t in succ[s]:
                    if kind == 's' and new[t].entry == NOT_VISITED:
                        new[t] = Token(DEAD, clock + 1, ())
            frame_best = max(frame_best, clamp(c))
        normaliser = 0 if start_scores is not None else frame_best
        for t in new:
            if t.entry != NOT_VISITED and t.score != DEAD:
                t.score = clamp(t.score - normaliser)
        tok = new
        weighted = max(1, (S * WEIGHT) >> 12)
        q = ((visited_count * 4096) // weighted) >> 8
        if q > 80:
            nb = beam >> 1
        elif q >= 33:
            nb = (beam * 3277) >> 12
        elif q >= 21:
            nb = (beam * 3686) >> 12
        elif q >= 17:
            nb = ((beam << 17) // (q + 16)) >> 12
        elif q <= 2:
            nb = 2 * beam
        elif q <= 7:
            nb = (5 * beam) >> 2
        elif q <= 12:
            nb = (beam * 4506) >> 12
        elif q <= 15:
            nb = (beam >> 1) + (((beam << 15) // q) >> 12)
        else:
            nb = beam
        beam = min(nb, MAX_BEAM) if nb > 79 else 80
        if start_scores is None:
            cumulative += frame_best
        out.append((frame_best, beam, cumulative if start_scores is None else 0,
                    [t.score for t in tok], [t.entry for t in tok]))
    return out, tok


def main():
    seed, mode, n_frames = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed * 10 + mode)
    net = build_network(rng, mode)
    n_out = net['n_outputs']
    frames = []
    for _ in range(n_frames):
        o = [rng.randint(-3000, 0) for _ in range(n_out)]
        o[n_out - 3] = rng.randint(-900, -300)
        frames.append(o)
    results, tok = run(net, frames)
    S = net['S']
    v = [S, net['n_loop'], len(net['starts']), len(net['finals']), net['n_markers'], net['n_word_markers'], n_out,
         net['flags'], net['trace_flags'], int(net['start_scores'] is not None)]
    for s in range(S):
        v += list(net['models'][s]) + [int(net['bit29'][s]), len(net['succ'][s])]
        v += [t if kind == 's' else S + t for kind, t in net['succ'][s]]
    v += net['starts']
    if net['start_scores'] is not None:
        v += net['start_scores']
    v += net['finals']
    for o in frames:
        v += o
    for best, beam, cumulative, scores, entries in results:
        v += [best, beam, cumulative] + scores + entries
    for f in net['finals']:
        t = tok[f]
        live = t.entry != NOT_VISITED and t.score != DEAD
        v += [int(live), t.score, len(t.words)] + list(t.words)
    print(' '.join(str(x) for x in v))


if __name__ == '__main__':
    main()
