"""Pairs of small random grammar networks and whether they are the same up to node numbering, from networkx.

Usage: net_isomorphism.py SEED COUNT

Nodes carry a label from a small alphabet (so that many nodes look alike and only the arcs tell them apart) and
entry and exit marks. The second network of a pair is the first with its nodes renumbered, and half the time one
arc moved, one label changed or one mark toggled, which may or may not keep the two the same. Printed per pair,
for each network:
  n arcCount (from to)*arcCount
  label*n entry*n exit*n
then 1 when networkx.is_isomorphic (labels and marks matching) holds, else 0.
"""
import random
import sys

import networkx as nx


def graph_of(n, arcs, labels, entry, exit_):
    g = nx.DiGraph()
    for k in range(n):
        g.add_node(k, label=labels[k], entry=entry[k], exit=exit_[k])
    g.add_edges_from(arcs)
    return g


def random_net(rng):
    n = rng.randint(1, 9)
    alphabet = rng.randint(1, 3)
    labels = [rng.randrange(alphabet) for _ in range(n)]
    density = rng.choice([0.15, 0.3, 0.5])
    arcs = sorted({(u, v) for u in range(n) for v in range(n) if rng.random() < density})
    entry = [1 if rng.random() < 0.3 else 0 for _ in range(n)]
    exit_ = [1 if rng.random() < 0.3 else 0 for _ in range(n)]
    return n, arcs, labels, entry, exit_


def renumbered(rng, n, arcs, labels, entry, exit_):
    perm = list(range(n))
    rng.shuffle(perm)
    new_arcs = sorted((perm[u], perm[v]) for u, v in arcs)
    new_labels, new_entry, new_exit = [0] * n, [0] * n, [0] * n
    for k in range(n):
        new_labels[perm[k]] = labels[k]
        new_entry[perm[k]] = entry[k]
        new_exit[perm[k]] = exit_[k]
    return n, new_arcs, new_labels, new_entry, new_exit


def perturbed(rng, n, arcs, labels, entry, exit_):
    arcs, labels, entry, exit_ = list(arcs), list(labels), list(entry), list(exit_)
    kind = rng.randrange(3)
    if kind == 0 and arcs:
        u, v = arcs.pop(rng.randrange(len(arcs)))
        w = rng.randrange(n)
        arcs = sorted(set(arcs) | {(u, w)})
    elif kind == 1:
        labels[rng.randrange(n)] = rng.randrange(3)
    else:
        k = rng.randrange(n)
        if rng.random() < 0.5:
            entry[k] ^= 1
        else:
            exit_[k] ^= 1
    return n, arcs, labels, entry, exit_


def write(out, net):
    n, arcs, labels, entry, exit_ = net
    out.append(f"{n} {len(arcs)} " + " ".join(f"{u} {v}" for u, v in arcs))
    out.append(" ".join(str(x) for x in labels + entry + exit_))


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        a = random_net(rng)
        b = renumbered(rng, *a)
        if rng.random() < 0.5:
            b = perturbed(rng, *b)
        match = nx.is_isomorphic(graph_of(*a), graph_of(*b),
                                 node_match=lambda x, y: x == y)
        write(out, a)
        write(out, b)
        out.append("1" if match else "0")
    print("\n".join(out))


if __name__ == "__main__":
    main()
