"""The N-best decoder, modelled from its described behaviour in two independent ways.

decode SEED FRAMES: a seeded random network without start scores (a two-state garbage loop, words as rows of one or
two parallel states behind a lead state that carries the word marker, final rows leaving through an end word marker
and sometimes a non-word marker, most words entered from and leaving into the garbage loop) runs over random acoustic
frames with one token per state, frame by frame with the integer rules: own token first, then the predecessors in
list order, a candidate replacing the kept one only when strictly better; duration penalties, the predecessor's bias,
the observation, the beam on the previous frame's normalised scores (never binding here), successors entered for the
next frame, normalisation by the frame's best and the beam adaptation.

enumerate SEED FRAMES: a small acyclic network without duration limits, and a brute-force enumeration of every state
path over the frames: each path's total is the sum of its observations and of the bias of every state it leaves; per
final state and word sequence the best total is kept. The network is drawn again until some state sees two to five
word sequences at a frame and none sees more, and the totals are all different; the most sequences a state sees is
printed: a decoder with at least that many layers keeps every one.

Printed, whitespace-separated: S nLoopStates nStart nFinal nMarkers nWordMarkers nOutputs; per state its model
(minDur maxDur output bias), its successor count and successors (a state, or S + a marker); startStates;
finalStates; per frame the nOutputs acoustic scores. decode: per frame frameBest, beam, bestHistory and the S scores
and S entry times after the frame; then the best result: found (1/0), total, word count and words. enumerate: nbest,
the number of results, then per result (best first) its total, word count and words.
"""

import itertools
import math
import random
import sys

DEAD = -30000
NOT_VISITED = 65535
WEIGHT = math.floor(4096 * 7.99 + 0.5)
MAX_BEAM = math.floor(32 * 1000.0 + 0.5)
SHORT_PENALTY = math.floor(32 * math.log(0.25) + 0.5)
LONG_PENALTY = math.floor(32 * math.log(0.05) + 0.5)
N_OUTPUTS = 12


def clamp(c):
    return max(-32767, min(32767, c))


def build_network(rng, acyclic):
    """States numbered so that every predecessor of a non-loop state is higher: words are laid out from their final
    row up to the lead state. Word markers 0..n-1 name the words, marker n is the end word, n + 1 a non-word marker."""
    n_words = rng.randint(2, 4)
    models, succ = [], []

    def new_state():
        if acyclic:
            models.append((0, 255, rng.randrange(N_OUTPUTS), rng.randint(-20, 20)))
        else:
            models.append((rng.randint(0, 3), rng.choice([2, 3, 5, 255]), rng.randrange(N_OUTPUTS),
                           rng.randint(-20, 20)))
        succ.append([])
        return len(models) - 1

    end_word, other = n_words, n_words + 1
    n_loop = 0
    starts, finals = [], []
    if not acyclic:
        g0, g1 = new_state(), new_state()
        succ[g0] += [('s', g0), ('s', g1)]
        succ[g1] += [('s', g1), ('s', g0)]
        n_loop = 2
        starts.append(g1)
    entries = []
    for w in range(n_words):
        rows = [[new_state() for _ in range(rng.choice([1, 1, 2]))] for _ in range(rng.randint(1, 2 if acyclic else 3))]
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
            succ[f].append(('m', end_word))
            if rng.random() < 0.5:
                succ[f].append(('m', other))
            if not acyclic and rng.random() < 0.7:
                succ[f].append(('s', 0))
        entries.append((lead, rows[0]))
        if not acyclic and rng.random() < 0.7:
            succ[1].append(('s', lead))
        starts.append(lead)
    if acyclic:
        # words follow each other: a final row of a later-built word leads into an earlier-built word's lead state
        for w in range(1, n_words):
            for f in entries[w][1]:
                if rng.random() < 0.8:
                    succ[f].append(('s', entries[rng.randrange(w)][0]))
        starts = [entries[-1][0]] + [lead for lead, _ in entries[:-1] if rng.random() < 0.5]
    S = len(models)
    starts = sorted(set(starts), reverse=True)
    pred = [[] for _ in range(S)]
    for s in range(S):
        for kind, t in succ[s]:
            if kind == 's':
                pred[t].append(s)
    return dict(S=S, n_loop=n_loop, models=models, starts=starts, finals=finals, n_markers=n_words + 2,
                n_word_markers=n_words + 1, end_word=end_word, pred=pred, succ=succ)


def words_leaving(net, q):
    return tuple(t for kind, t in net['succ'][q] if kind == 'm' and t < net['n_word_markers'])


def successor_states(net, s):
    return [t for kind, t in net['succ'][s] if kind == 's']


def adapted_beam(beam, q):
    if q > 80:
        return beam >> 1
    if q >= 33:
        return (beam * 3277) >> 12
    if q >= 21:
        return (beam * 3686) >> 12
    if q >= 17:
        return ((beam << 17) // (q + 16)) >> 12
    if q <= 2:
        return 2 * beam
    if q <= 7:
        return (5 * beam) >> 2
    if q <= 12:
        return (beam * 4506) >> 12
    if q <= 15:
        return (beam >> 1) + (((beam << 15) // q) >> 12)
    return beam


def decode(net, frames):
    """One token per state: [score, entry, words]; a visited state without a token holds [DEAD, entry, ()]."""
    S, models, pred = net['S'], net['models'], net['pred']
    tok = [[DEAD, NOT_VISITED, ()] for _ in range(S)]
    for s in net['starts']:
        tok[s] = [0, 0, ()]
    for s in net['starts']:
        for t in successor_states(net, s):
            if tok[t][1] == NOT_VISITED:
                tok[t] = [DEAD, 0, ()]
    beam, cumulative, out = MAX_BEAM, 0, []
    for clock, o in enumerate(frames):
        old = [list(t) for t in tok]
        new = [list(t) for t in tok]
        frame_best = DEAD
        visited = 0

        def holds(t):
            return t[1] <= clock and t[0] != DEAD

        for s in range(S):
            if old[s][1] > clock:
                continue
            visited += 1
            mn, mx, output, bias = models[s]
            best = None  # (score, from, words, entry)
            if holds(old[s]):
                c = old[s][0] + (LONG_PENALTY if clock + 1 - old[s][1] > mx else 0)
                best = (c, 'own', old[s][2], old[s][1])
            live = False
            for q in pred[s]:
                if not holds(old[q]):
                    continue
                live = live or old[q][0] >= -beam
                qmn, _, _, qbias = models[q]
                dq = clock + 1 - old[q][1]
                c = old[q][0] + qbias + (SHORT_PENALTY * (qmn - dq) if qmn > dq else 0)
                if best is None or c > best[0]:
                    best = (c, q, old[q][2] + words_leaving(net, q), clock + 1)
            if best is not None and best[0] < -beam:
                best = None
            if best is None:
                new[s] = [DEAD, clock + 1 if live else NOT_VISITED, ()]
                continue
            c = clamp(best[0] + (o[output] >> 5))
            new[s] = [c, best[3], best[2]]
            frame_best = max(frame_best, c)
            if best[1] != 'own':
                for t in successor_states(net, s):
                    if new[t][1] == NOT_VISITED:
                        new[t] = [DEAD, clock + 1, ()]
        normaliser = 0 if frame_best == DEAD else frame_best
        for t in new:
            if t[1] != NOT_VISITED and t[0] != DEAD:
                t[0] = clamp(t[0] - normaliser)
        tok = new
        q = ((visited * 4096) // max(1, (S * WEIGHT) >> 12)) >> 8
        nb = adapted_beam(beam, q)
        beam = min(nb, MAX_BEAM) if nb > 79 else 80
        cumulative += frame_best
        out.append((frame_best, beam, cumulative, [t[0] for t in tok], [t[1] for t in tok]))
    best = None
    for f in net['finals']:
        t = tok[f]
        if t[1] != NOT_VISITED and t[0] > DEAD and (best is None or t[0] > best[0]):
            best = (t[0], t[2])
    result = (1, best[0] + cumulative, best[1] + (net['end_word'],)) if best else (0, 0, ())
    return out, result


def enumerate_paths(net, frames):
    """Every state path: a start state before frame 0, then one state per frame, each the state before or one of
    its successors. Returns the best total per (final state, words) and the most word sequences any state held at
    any frame."""
    models = net['models']
    T = len(frames)
    # per frame: state -> {words: best total}
    layer = {}
    for s in net['starts']:
        layer.setdefault(s, {})[()] = 0
    # the start states hold their tokens before frame 0; a step either stays or leaves through a successor
    most = 1
    for clock in range(T):
        o = frames[clock]
        nxt = {}
        for s, hist in layer.items():
            for words, score in hist.items():
                moves = [(s, words, score)]
                moves += [(t, words + words_leaving(net, s), score + models[s][3]) for t in successor_states(net, s)]
                for t, w, sc in moves:
                    total = sc + (o[models[t][2]] >> 5)
                    h = nxt.setdefault(t, {})
                    if w not in h or total > h[w]:
                        h[w] = total
        layer = nxt
        most = max([most] + [len(h) for h in layer.values()])
    results = []
    for f in net['finals']:
        for words, total in layer.get(f, {}).items():
            results.append((total, words + (net['end_word'],)))
    results.sort(key=lambda r: -r[0])
    return results, most


def random_frames(rng, n):
    frames = []
    for _ in range(n):
        o = [rng.randint(-3000, 0) for _ in range(N_OUTPUTS)]
        o[N_OUTPUTS - 3] = rng.randint(-900, -300)
        frames.append(o)
    return frames


def network_values(net):
    S = net['S']
    v = [S, net['n_loop'], len(net['starts']), len(net['finals']), net['n_markers'], net['n_word_markers'],
         N_OUTPUTS]
    for s in range(S):
        v += list(net['models'][s]) + [len(net['succ'][s])]
        v += [t if kind == 's' else S + t for kind, t in net['succ'][s]]
    return v + net['starts'] + net['finals']


def main():
    what, seed, n_frames = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    rng = random.Random(seed)
    if what == 'decode':
        net = build_network(rng, False)
        frames = random_frames(rng, n_frames)
        out, (found, total, words) = decode(net, frames)
        v = network_values(net) + list(itertools.chain.from_iterable(frames))
        for best, beam, cumulative, scores, entries in out:
            v += [best, beam, cumulative] + scores + entries
        v += [found, total, len(words)] + list(words)
    else:
        while True:
            net = build_network(rng, True)
            frames = random_frames(rng, n_frames)
            results, most = enumerate_paths(net, frames)
            totals = [r[0] for r in results]
            if 2 <= most <= 5 and len(set(totals)) == len(totals):
                break
        v = network_values(net) + list(itertools.chain.from_iterable(frames))
        v += [most, len(results)]
        for total, words in results:
            v += [total, len(words)] + list(words)
    print(' '.join(str(x) for x in v))


if __name__ == '__main__':
    main()
