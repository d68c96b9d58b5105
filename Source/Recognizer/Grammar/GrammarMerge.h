// The merge decisions of the grammar passes, shared by the merges on a network's array (GrammarOptimise.cpp) and by
// the word expansion, which keeps its nodes in fixed places while it merges (Pronunciation.cpp).
//
// A merge decision reads only the network's lists and the relative order of the nodes they name, never where a node
// stands, so both callers take the same decisions. They differ in how a merge is carried out, which a joiner gives:
//   bool join(uint32_t keep, uint32_t drop)  merges drop into keep; false (nothing changed) when it cannot
//   uint32_t moved(uint32_t x, uint32_t keep, uint32_t drop)  what an index names after that merge
#pragma once

#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/None.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <cstdint>
#include <cstring>

// The merge passes' node-pair steps, and the pronunciation network pass built on them.
extern "C" {

/* Merges nodes that are reached the same way (mode bit 0) and then nodes that lead on the same way (mode bit 1);
 * error is only cleared. The node count. */
uint32_t optimizePronNet(grammarNet *net, uint32_t mode, grError *error);
/* 1 when nodes a and b lead on the same way: equal label, durations, word score, acoustic model and flags, equal
 * successor counts, and successors that pair up position by position the same way again (a pair met again counts as
 * equal, so loops end). a == b gives 1; a node against the end marker or a missing node 0. */
int32_t sameFuture(const grammarNet *net, uint32_t a, uint32_t b);
/* 1 when nodes a and b are reached the same way: equal label, durations, word score, acoustic model and flags, equal
 * predecessor counts, and predecessors that are the same node or, position by position, again reached the same way
 * (the pair's first word successors the same node, unless the node they lead to is a word node). visited is a dbMalloc
 * list of *visitedCount nodes (null and 0: empty) that the call extends with every node it compares, growing the
 * block; the caller frees it. A predecessor already listed makes the pasts differ. visited or visitedCount null: a
 * list of the call's own. */
int32_t samePast(const grammarNet *net, uint32_t a, uint32_t b, uint32_t **visited, uint32_t *visitedCount);
/* Leaves each value of a sorted list once, shrinking the block and *count. The list. */
uint32_t *dedupSortedList(uint32_t *list, uint32_t *count);

}

namespace grammar_merge {

inline bool isNode(const grammarNet *net, uint32_t x)
{
    return x < net->nNodes;
}

// The first successor of node that is a word node, or kNone32.
inline uint32_t firstWordSuccessor(const grammarNet *net, uint32_t node)
{
    const grammarNode &n = net->nodes[node];
    for (uint32_t k = 0; k < n.nSucc; ++k)
        if (isNode(net, n.succ[k]) && (net->nodes[n.succ[k]].flags & GRAMMAR_TEXT) != 0)
            return n.succ[k];
    return kNone32;
}

inline int32_t samePastFresh(const grammarNet *net, uint32_t a, uint32_t b)
{
    uint32_t *visited = nullptr;
    uint32_t count = 0;
    const int32_t same = samePast(net, a, b, &visited, &count);
    dbFree(visited);
    return same;
}

// A list naming drop, after drop merged into keep: drop becomes keep (or goes, when keep is listed already) and the
// list is sorted again when that changed it. Its entries keep their values otherwise.
inline void replaceDropped(uint32_t *list, uint32_t *count, uint32_t keep, uint32_t drop, bool reservedFirst)
{
    bool hasKeep = listHas(list, *count, keep);
    bool changed = false;
    uint32_t n = 0;
    for (uint32_t k = 0; k < *count; ++k) {
        uint32_t e = list[k];
        if (e == drop) {
            changed = true;
            if (hasKeep)
                continue;
            e = keep;
            hasKeep = true;
        }
        list[n++] = e;
    }
    *count = n;
    if (changed)
        sortIndexList(list, n, reservedFirst ? 1 : 0);
}

// keep's list after the merge: its own entries and those of drop's (both rewritten) that it lacks, sorted. buffer
// holds room for both lists.
inline uint32_t *unionInto(uint32_t *buffer, const uint32_t *own, uint32_t nOwn, const uint32_t *other,
                           uint32_t nOther, uint32_t *count, bool reservedFirst)
{
    uint32_t n = nOwn;
    if (nOwn != 0)
        std::memcpy(buffer, own, nOwn * sizeof(uint32_t));
    for (uint32_t k = 0; k < nOther; ++k)
        if (!listHas(buffer, n, other[k]))
            buffer[n++] = other[k];
    sortIndexList(buffer, n, reservedFirst ? 1 : 0);
    *count = n;
    return buffer;
}

// Gives keep the union of its lists and drop's (already rewritten) in the blocks made ready for them, each with room
// for both lists; a null block leaves that list as it is.
inline void takeUnion(grammarNode &keep, const grammarNode &drop, uint32_t *succ, uint32_t *pred)
{
    if (succ != nullptr) {
        unionInto(succ, keep.succ, keep.nSucc, drop.succ, drop.nSucc, &keep.nSucc, false);
        dbFree(keep.succ);
        keep.succ = succ;
    }
    if (pred != nullptr) {
        unionInto(pred, keep.pred, keep.nPred, drop.pred, drop.nPred, &keep.nPred, true);
        dbFree(keep.pred);
        keep.pred = pred;
    }
}

// Node indices (and optionally a sorted node list) that must keep naming the same nodes while merges remove others.
struct Followed {
    uint32_t *ids[4];
    uint32_t nIds;
    uint32_t **list;
    uint32_t *count;
};

template <typename Joiner> bool mergeFollowed(Joiner &joiner, uint32_t keep, uint32_t drop, Followed &f)
{
    if (!joiner.join(keep, drop))
        return false;
    for (uint32_t k = 0; k < f.nIds; ++k)
        *f.ids[k] = joiner.moved(*f.ids[k], keep, drop);
    if (f.list != nullptr && *f.list != nullptr) {
        for (uint32_t k = 0; k < *f.count; ++k)
            (*f.list)[k] = joiner.moved((*f.list)[k], keep, drop);
        sortIndexList(*f.list, *f.count, 0);
        *f.list = dedupSortedList(*f.list, f.count);
    }
    return true;
}

// Before a and b merge, each neighbour of b on one side (predecessors for a prefix merge, successors for a suffix
// merge) that a lacks merges with the first of a's neighbours there that it matches (same past, or same future), one
// pair at a time, the lists read again after each merge. a, b and f must follow the merges.
template <typename Joiner>
void mergeAlikeNeighbours(const grammarNet *net, Joiner &joiner, const uint32_t &a, const uint32_t &b, Followed &f,
                          bool predecessors)
{
    for (bool again = true; again;) {
        again = false;
        const grammarNode &na = net->nodes[a];
        const grammarNode &nb = net->nodes[b];
        const uint32_t *listA = predecessors ? na.pred : na.succ;
        const uint32_t *listB = predecessors ? nb.pred : nb.succ;
        const uint32_t countA = predecessors ? na.nPred : na.nSucc;
        const uint32_t countB = predecessors ? nb.nPred : nb.nSucc;
        for (uint32_t qk = 0; !again && qk < countB; ++qk) {
            const uint32_t q = listB[qk];
            if (!isNode(net, q) || listHas(listA, countA, q))
                continue;
            for (uint32_t pk = 0; pk < countA; ++pk) {
                const uint32_t p = listA[pk];
                if (p == q || !isNode(net, p) || (predecessors ? samePastFresh(net, p, q) : sameFuture(net, p, q)) == 0)
                    continue;
                const uint32_t lo = p < q ? p : q;
                const uint32_t hi = p < q ? q : p;
                if (!((lo == a && hi == b) || (lo == b && hi == a)))
                    again = mergeFollowed(joiner, lo, hi, f);
                break;
            }
        }
    }
}

// Prefix merge of b into a; a and b are followed through the merges of their predecessors, and so is f.
template <typename Joiner>
int32_t prefixMerge(const grammarNet *net, Joiner &joiner, uint32_t a, uint32_t b, Followed &f)
{
    if (net == nullptr || a == b || !isNode(net, a) || !isNode(net, b) || samePastFresh(net, a, b) == 0)
        return 0;
    if (firstWordSuccessor(net, a) != firstWordSuccessor(net, b))
        return 0;
    f.ids[f.nIds++] = &a;
    f.ids[f.nIds++] = &b;
    mergeAlikeNeighbours(net, joiner, a, b, f, true);
    const int32_t merged = mergeFollowed(joiner, a, b, f) ? 1 : 0;
    f.nIds -= 2;
    return merged;
}

// Suffix merge of b into a, the pairs of their successors that must merge first merged before.
template <typename Joiner> int32_t suffixMerge(const grammarNet *net, Joiner &joiner, uint32_t a, uint32_t b)
{
    if (net == nullptr || a == b || sameFuture(net, a, b) == 0)
        return 0;
    if (firstWordSuccessor(net, a) != firstWordSuccessor(net, b))
        return 0;
    Followed f{{&a, &b}, 2, nullptr, nullptr};
    mergeAlikeNeighbours(net, joiner, a, b, f, false);
    return joiner.join(a, b) ? 1 : 0;
}

} // namespace grammar_merge
