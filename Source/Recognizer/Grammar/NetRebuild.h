// What the node substitution and the empty-node removal share: both build a network's node array and pool anew in
// one pass, with lists free of repeated entries, and then put them in place of the old ones.
#pragma once

#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer_grammar.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace grammar_rebuild {

// Whether the node's label is a pool offset (text and empty nodes) inside the pool.
inline bool hasLabel(const grammarNet *net, uint32_t node)
{
    return (net->nodes[node].flags & (GRAMMAR_TEXT | GRAMMAR_EMPTY)) != 0 && net->nodes[node].label < net->poolLength;
}

// The pool without the labels of some nodes: the texts that stay keep their order and move down over the removed
// ones, as the offsets that point at them do.
struct PoolCut {
    GrowList<uint32_t> starts; // removed texts, ascending
    GrowList<uint32_t> before; // bytes removed before each of them
    uint32_t removed = 0;

    // drop(k) says whether node k's label goes.
    template <typename Drop> bool collect(const grammarNet *net, Drop drop)
    {
        for (uint32_t k = 0; k < net->nNodes; ++k)
            if (drop(k) && hasLabel(net, k) && !starts.push(net->nodes[k].label))
                return false;
        return measure(net);
    }
    // Where a text that stays moves to: down by the removed texts before it.
    uint32_t remap(uint32_t offset) const
    {
        const uint32_t k = static_cast<uint32_t>(std::upper_bound(starts.data, starts.data + starts.count, offset) -
                                                 starts.data);
        return offset - (k < starts.count ? before.data[k] : removed);
    }
    // Copies the texts that stay to out (poolLength - removed bytes).
    void copy(const grammarNet *net, uint8_t *out) const;

private:
    // Sorts the collected texts, drops repeats and counts the bytes removed before each.
    bool measure(const grammarNet *net);
};

// Builds lists without repeated entries: indices below the node count are told apart by a stamp per list, the
// markers by a search of the few entries.
struct ListBuilder {
    GrowList<uint32_t> list;
    uint32_t *stamps = nullptr;
    uint32_t nodes = 0;
    uint32_t stamp = 0;

    ListBuilder(const ListBuilder &) = delete;
    ListBuilder &operator=(const ListBuilder &) = delete;
    ListBuilder() = default;
    ~ListBuilder() { dbFree(stamps); }
    bool init(uint32_t nodeCount);
    void start()
    {
        list.count = 0;
        ++stamp;
    }
    bool add(uint32_t v)
    {
        if (v < nodes) {
            if (stamps[v] == stamp)
                return true;
            stamps[v] = stamp;
            return list.push(v);
        }
        return listHas(list.data, list.count, v) || list.push(v);
    }
    // The list, sorted as the passes keep it (the markers first among predecessors), as a dbMalloc block.
    bool take(uint32_t **out, uint32_t *count, bool reservedFirst);
};

// Frees count nodes' lists and the node array.
void freeNodeArray(grammarNode *nodes, uint32_t count);

// Puts a rebuilt node array (count nodes) and pool (poolLength bytes) in place of the network's own, which are
// freed; the network's name follows the cut that made the pool.
void replaceNodesAndPool(grammarNet *net, grammarNode *nodes, uint32_t count, uint8_t *pool, uint32_t poolLength,
                         const PoolCut &cut);

} // namespace grammar_rebuild
