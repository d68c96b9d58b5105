// How a state's arc list is read, by the decoders and by everything else that walks a compiled network: a state's
// entries start at its arc index, its predecessors first, then its successors (states, and markers from S up); a
// chain count stores no entry and means the neighbouring state (s + 1 before, s - 1 after).
#pragma once

#include <kve/kve_recognizer_search.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

namespace search_arcs {

// Where the entries of s begin in the arc list: its predecessor entries, when it stores any.
inline uint32_t firstArc(const searchfC *net, uint32_t s)
{
    return net->arcStart[s] & SEARCH_ARC_INDEX_MASK;
}

// Where the successor entries of s begin in the arc list. At most 2^29 - 1 + 65534, so neither this nor its sum
// with a successor count wraps in 32 bits; callers that check the list against nArcs may still do so in 64.
inline uint32_t firstSuccessor(const searchfC *net, uint32_t s)
{
    return firstArc(net, s) + (net->predCount[s] == SEARCH_CHAIN ? 0u : net->predCount[s]);
}

// How many successor entries s stores: none for a chain successor.
inline uint32_t storedSuccessors(const searchfC *net, uint32_t s)
{
    return net->succCount[s] == SEARCH_CHAIN ? 0u : net->succCount[s];
}

// The predecessors of s: the chain state s + 1 (held in chain), or its predecessor entries.
inline const uint32_t *predecessors(const searchfC *net, uint32_t s, uint32_t &count, uint32_t &chain)
{
    if (net->predCount[s] == SEARCH_CHAIN) {
        chain = s + 1;
        count = 1;
        return &chain;
    }
    count = net->predCount[s];
    return net->arcs + firstArc(net, s);
}

// The successor entries s stores (states, and markers from S up); none for a chain successor, which is the state
// s - 1. Writable, as the record's own arcs are.
inline uint32_t *successors(const searchfC *net, uint32_t s, uint32_t &count)
{
    count = storedSuccessors(net, s);
    return net->arcs + firstSuccessor(net, s);
}

// Calls visit(j) for every successor state j of s: the chain state s - 1 (none below state 0) or its entries below S.
template <typename Visit> inline void forEachSuccessorState(const searchfC *net, uint32_t s, Visit visit)
{
    if (net->succCount[s] == SEARCH_CHAIN) {
        if (s > 0)
            visit(s - 1);
        return;
    }
    uint32_t count = 0;
    const uint32_t *succ = successors(net, s, count);
    for (uint32_t i = 0; i < count; ++i)
        if (succ[i] < net->S)
            visit(succ[i]);
}

} // namespace search_arcs
