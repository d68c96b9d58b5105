#!/usr/bin/env python3
"""Frames that speak a word sequence through a compiled search network.

Usage: grammar_frames.py NETWORK.json WORD...

NETWORK.json describes the network as a test dumps it: {"S": states, "models": [[output, minFrames, maxFrames], ...],
"stateModel": [...], "succ": [[entry, ...] per state] (an entry >= S names marker entry - S), "markers": [names],
"wordMarkers": count, "starts": [...], "finals": [...]}.

The script looks for the shortest path from a start state to a final state whose word markers (the word markers
listed among each path state's successors, in order) spell the words, holds each state of it for its model's
minimum frame count (at least one), and prints the output each frame should favour, one number per frame. It prints
nothing when no path spells the words.
"""
import collections
import json
import sys


def path_for(net, words):
    S = net["S"]
    succ = net["succ"]
    names = net["markers"]
    word_markers = net["wordMarkers"]

    def spoken(s):
        return [names[e - S] for e in succ[s] if e >= S and e - S < word_markers]

    def advance(s, k):
        said = spoken(s)
        if words[k:k + len(said)] != said:
            return None
        return k + len(said)

    finals = set(net["finals"])
    queue = collections.deque()
    came = {}
    for s in net["starts"]:
        k = advance(s, 0)
        if k is not None and (s, k) not in came:
            came[(s, k)] = None
            queue.append((s, k))
    while queue:
        s, k = queue.popleft()
        if s in finals and k == len(words):
            path = []
            node = (s, k)
            while node is not None:
                path.append(node[0])
                node = came[node]
            return path[::-1]
        for t in succ[s]:
            if t >= S:
                continue
            k2 = advance(t, k)
            if k2 is not None and (t, k2) not in came:
                came[(t, k2)] = (s, k)
                queue.append((t, k2))
    return None


def main(argv):
    with open(argv[1]) as f:
        net = json.load(f)
    path = path_for(net, argv[2:])
    if path is None:
        return 0
    frames = []
    for s in path:
        output, minimum, _ = net["models"][net["stateModel"][s]]
        frames += [output] * max(minimum, 1)
    print(" ".join(str(v) for v in frames))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
