"""Reference orders of grammar networks with cycles, from networkx.

Usage: topological_order.py SEED COUNT

Writes COUNT random networks (plain random arcs, and chains with nested loops and self-loops whose nodes are
shuffled) and, for each, what the ordering must give. Printed per network:
  n mode arcCount (from to)*arcCount
  onCycle*n         1 when the node lies on a cycle (networkx strongly connected components, self-loops)
  order*n           the node placed at each position, by the ordering's own steps: marks trimmed off sources and
                    sinks, one breaker per weakly connected component of what stays marked (largest first, its first
                    node on a cycle), the breakers first, then sweeps in index order that place a node once none of
                    its predecessors is unplaced; a sweep that places nothing places one more breaker (the first
                    unplaced node when it lies on a cycle of unplaced nodes, else the lowest node of the cycle met by
                    walking back over first unplaced predecessors).
"""
import random
import sys

import networkx as nx


def on_cycle(graph, nodes):
    """The nodes of the subgraph on nodes that lie on one of its cycles."""
    sub = graph.subgraph(nodes)
    result = set()
    for comp in nx.strongly_connected_components(sub):
        if len(comp) > 1:
            result |= comp
    result |= {v for v in sub.nodes if sub.has_edge(v, v)}
    return result


def reference_order(n, arcs, mode):
    graph = nx.DiGraph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from(arcs)
    preds = [sorted(graph.predecessors(k)) for k in range(n)]
    succs = [sorted(graph.successors(k)) for k in range(n)]

    marked = set(range(n))
    changed = True
    while changed:
        changed = False
        for k in range(n):
            if k in marked and not any(p in marked for p in preds[k]):
                marked.discard(k)
                changed = True
        for k in reversed(range(n)):
            if k in marked and not any(s in marked for s in succs[k]):
                marked.discard(k)
                changed = True

    limit = n
    if mode & 2:
        limit = max((k + 1 for k in range(n) if any(p >= k for p in preds[k])), default=0)

    breakers = []
    while True:
        components = list(nx.weakly_connected_components(graph.subgraph(marked)))
        best, best_size = None, 0
        for k in range(limit):
            comp = next((c for c in components if k in c), None)
            if comp is None or min(comp) != k or len(comp) <= best_size:
                continue
            cyclic = on_cycle(graph, comp)
            choice = next((v for v in sorted(comp) if v < limit and v in cyclic), None)
            if choice is not None:
                best, best_size = choice, len(comp)
        if best is None:
            break
        breakers.append(best)
        marked -= next(c for c in components if best in c)

    order = list(breakers)
    unplaced = set(range(n)) - set(breakers)
    while unplaced:
        progress = False
        for k in range(n):
            if k in unplaced and not any(p in unplaced for p in preds[k]):
                order.append(k)
                unplaced.discard(k)
                progress = True
        if progress:
            continue
        first = min(unplaced)
        if first in on_cycle(graph, unplaced):
            breaker = first
        else:
            walk, v = [], first
            while v not in walk:
                walk.append(v)
                v = next(p for p in preds[v] if p in unplaced)
            breaker = min(walk[walk.index(v):])
        order.append(breaker)
        unplaced.discard(breaker)
    return order, on_cycle(graph, range(n))


def random_arcs(rng, n):
    arcs = set()
    if rng.random() < 0.5:
        p = rng.uniform(0.03, 0.25)
        for u in range(n):
            for v in range(n):
                if rng.random() < p:
                    arcs.add((u, v))
    else:
        # A chain with loops back over nested stretches (repeats inside repeats) and self-loops, nodes shuffled.
        place = list(range(n))
        rng.shuffle(place)
        for k in range(n - 1):
            arcs.add((place[k], place[k + 1]))
        for _ in range(rng.randint(0, max(1, n // 3))):
            a, b = sorted(rng.sample(range(n), 2)) if n > 1 else (0, 0)
            arcs.add((place[b], place[a]))
        for _ in range(rng.randint(0, 2)):
            v = place[rng.randrange(n)]
            arcs.add((v, v))
    return sorted(arcs)


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        n = rng.randint(1, 24)
        mode = rng.randrange(4)
        arcs = random_arcs(rng, n)
        order, cyclic = reference_order(n, arcs, mode)
        out.append(f"{n} {mode} {len(arcs)} " + " ".join(f"{u} {v}" for u, v in arcs))
        out.append(" ".join("1" if k in cyclic else "0" for k in range(n)))
        out.append(" ".join(str(k) for k in order))
    print("\n".join(out))


if __name__ == "__main__":
    main()
