"""Live nodes of random grammar networks, from networkx reachability.

Usage: net_reachability.py SEED COUNT

A node is live when it lies on a path from an entry node to an exit node: it is a descendant of (or is) an entry
node and an ancestor of (or is) an exit node. Printed per network:
  n arcCount (from to)*arcCount
  entry*n     1 when the node is an entry node
  exit*n      1 when the node is an exit node
  live*n      1 when the node is live
"""
import random
import sys

import networkx as nx


def live_nodes(n, arcs, entries, exits):
    graph = nx.DiGraph()
    graph.add_nodes_from(range(n))
    graph.add_edges_from(arcs)
    forward = set(entries)
    for e in entries:
        forward |= nx.descendants(graph, e)
    backward = set(exits)
    for x in exits:
        backward |= nx.ancestors(graph, x)
    return forward & backward


def main():
    seed, count = int(sys.argv[1]), int(sys.argv[2])
    rng = random.Random(seed)
    out = []
    for _ in range(count):
        n = rng.randint(1, 16)
        density = rng.choice([0.08, 0.15, 0.3])
        arcs = sorted({(u, v) for u in range(n) for v in range(n) if rng.random() < density})
        entries = {k for k in range(n) if rng.random() < 0.2}
        exits = {k for k in range(n) if rng.random() < 0.2}
        live = live_nodes(n, arcs, entries, exits)
        out.append(f"{n} {len(arcs)} " + " ".join(f"{u} {v}" for u, v in arcs))
        out.append(" ".join("1" if k in entries else "0" for k in range(n)))
        out.append(" ".join("1" if k in exits else "0" for k in range(n)))
        out.append(" ".join("1" if k in live else "0" for k in range(n)))
    print("\n".join(out))


if __name__ == "__main__":
    main()
