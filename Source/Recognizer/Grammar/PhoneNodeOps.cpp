// Node operations of the phone passes: arcs made, moved and taken away one at a time, nodes added, copied, deleted
// and exchanged, and the kinds gathered into their parts of the array.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace phone_node_ops {
namespace {

// A word marker, or a phone marker: a phone node that has given its durations and values to its units. A phone node
// still waiting for its units is an ordinary neighbour.
bool listsNothingBack(const grammarNode &node)
{
    if ((node.flags & GRAMMAR_TEXT) != 0)
        return true;
    return (node.flags & GRAMMAR_PHONE) != 0 && node.minDur == 0 && node.maxDur == 0 && node.wordScore == 0 &&
           node.garbage == 0 && node.prior == 0 && node.durWeight == 0;
}

bool isNode(const grammarNet *net, uint32_t index)
{
    return index < net->nNodes;
}

// Removes every entry equal to value (order kept); the list is freed when it empties. Whether one was there.
bool removeValue(uint32_t *&list, uint32_t &count, uint32_t value)
{
    uint32_t kept = 0;
    for (uint32_t e = 0; e < count; ++e)
        if (list[e] != value)
            list[kept++] = list[e];
    const bool found = kept != count;
    count = kept;
    if (count == 0) {
        dbFree(list);
        list = nullptr;
    }
    return found;
}

bool addValue(uint32_t *&list, uint32_t &count, uint32_t value)
{
    uint32_t *grown = addUniqueIndex(list, &count, value);
    if (grown == nullptr)
        return false;
    list = grown;
    return true;
}

// Room for one more node; the array doubles when its block is full (pointers into it do not survive). The phone
// passes add many nodes one at a time; the spare capacity is read back from the block's recorded size.
bool reserveNode(grammarNet *net)
{
    if (net->nNodes >= GRAMMAR_RESERVED - 1)
        return false;
    const size_t have = net->nodes == nullptr ? 0 : dbAllocSize(net->nodes) / sizeof(grammarNode);
    if (net->nNodes < have)
        return true;
    const size_t grown = have < 8 ? 8 : have * 2;
    grammarNode *nodes = static_cast<grammarNode *>(dbRealloc(net->nodes, grown * sizeof(grammarNode)));
    if (nodes == nullptr)
        return false;
    net->nodes = nodes;
    return true;
}

// A zeroed node appended. Successor entries equal to the count are left alone: the phone passes hold the end marker
// as GRAMMAR_RESERVED while they add nodes, so that no exit needs renumbering.
uint32_t appendNode(grammarNet *net)
{
    if (!reserveNode(net))
        return GRAMMAR_NO_NODE;
    std::memset(&net->nodes[net->nNodes], 0, sizeof(grammarNode));
    return net->nNodes++;
}

// Whether any list of the network names node (its own lists included).
bool isReferenced(const grammarNet *net, uint32_t node)
{
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nSucc; ++e)
            if (n.succ[e] == node)
                return true;
        for (uint32_t e = 0; e < n.nPred; ++e)
            if (n.pred[e] == node)
                return true;
    }
    return false;
}

// The kind rank of partitionNodes: units, word markers, phone markers.
uint32_t kindRank(uint16_t flags)
{
    if (flags & GRAMMAR_TEXT)
        return 1;
    return (flags & GRAMMAR_PHONE) != 0 ? 2 : 0;
}

} // namespace
} // namespace phone_node_ops

extern "C" {

// Reserved entries (the start marker, the temporary end) stand for edges and have no lists to add to.
int32_t connectNodes(grammarNet *net, uint32_t from, uint32_t to, uint32_t side)
{
    using namespace phone_node_ops;
    if (net == nullptr)
        return 0;
    if ((from < GRAMMAR_RESERVED && !isNode(net, from)) || (to < GRAMMAR_RESERVED && to != net->nNodes &&
                                                            !isNode(net, to)))
        return 0;
    if (side != 2 && isNode(net, from) && !addValue(net->nodes[from].succ, net->nodes[from].nSucc, to))
        return 0;
    if (side != 1 && isNode(net, to) && !addValue(net->nodes[to].pred, net->nodes[to].nPred, from))
        return 0;
    return 1;
}

uint32_t removeAllConnections(grammarNet *net, uint32_t node)
{
    using namespace phone_node_ops;
    if (net == nullptr || !isNode(net, node))
        return 0xFFFFFFFFu;
    uint32_t result = 0;
    grammarNode *self = &net->nodes[node];
    for (uint32_t e = 0; e < self->nPred; ++e) {
        const uint32_t p = self->pred[e];
        if (!isNode(net, p) || p == node || listsNothingBack(net->nodes[p]))
            continue;
        if (!removeValue(net->nodes[p].succ, net->nodes[p].nSucc, node))
            result = 0xFFFFFFFFu;
    }
    for (uint32_t e = 0; e < self->nSucc; ++e) {
        const uint32_t s = self->succ[e];
        if (!isNode(net, s) || s == node || listsNothingBack(net->nodes[s]))
            continue;
        if (!removeValue(net->nodes[s].pred, net->nodes[s].nPred, node))
            result = 0xFFFFFFFFu;
    }
    dbFree(self->pred);
    dbFree(self->succ);
    self->pred = nullptr;
    self->succ = nullptr;
    self->nPred = 0;
    self->nSucc = 0;
    return result;
}

// The new arc is listed on the sides the old one was, so a marker link (listed by its unit only) stays one and an edge
// (the start before a node, the end after it) keeps being listed by its node alone.
int32_t moveArc(grammarNet *net, uint32_t from, uint32_t to, uint32_t newFrom, uint32_t newTo)
{
    using namespace phone_node_ops;
    if (net == nullptr)
        return 0;
    const bool fromSide = isNode(net, from) && listHas(net->nodes[from].succ, net->nodes[from].nSucc, to);
    const bool toSide = isNode(net, to) && listHas(net->nodes[to].pred, net->nodes[to].nPred, from);
    if (!fromSide && !toSide)
        return 0;
    if ((newFrom < GRAMMAR_RESERVED && !isNode(net, newFrom)) ||
        (newTo < GRAMMAR_RESERVED && newTo != net->nNodes && !isNode(net, newTo)))
        return 0;
    if (fromSide)
        removeValue(net->nodes[from].succ, net->nodes[from].nSucc, to);
    if (toSide)
        removeValue(net->nodes[to].pred, net->nodes[to].nPred, from);
    return connectNodes(net, newFrom, newTo, fromSide && toSide ? 0 : (fromSide ? 1 : 2));
}

uint32_t deleteNode(grammarNet *net, uint32_t node)
{
    using namespace phone_node_ops;
    if (net == nullptr || !isNode(net, node) || isReferenced(net, node))
        return 0xFFFFFFFFu;
    dbFree(net->nodes[node].succ);
    dbFree(net->nodes[node].pred);
    std::memmove(&net->nodes[node], &net->nodes[node + 1], (net->nNodes - node - 1) * sizeof(grammarNode));
    --net->nNodes;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nSucc; ++e)
            if (n.succ[e] > node && n.succ[e] < GRAMMAR_RESERVED)
                --n.succ[e];
        for (uint32_t e = 0; e < n.nPred; ++e)
            if (n.pred[e] > node && n.pred[e] < GRAMMAR_RESERVED)
                --n.pred[e];
    }
    return 0;
}

uint32_t findOrAddNode(grammarNet *net, uint32_t unit, uint16_t acousticModel, uint32_t firstIndex)
{
    using namespace phone_node_ops;
    if (net == nullptr)
        return GRAMMAR_NO_NODE;
    for (uint32_t k = firstIndex; k < net->nNodes; ++k) {
        const grammarNode &n = net->nodes[k];
        if (n.label == unit && n.acousticModel == acousticModel && (n.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0)
            return k;
    }
    const uint32_t added = appendNode(net);
    if (added != GRAMMAR_NO_NODE) {
        net->nodes[added].label = unit;
        net->nodes[added].acousticModel = acousticModel;
    }
    return added;
}

uint32_t cloneNodeWithoutArcs(grammarNet *net, uint32_t node)
{
    using namespace phone_node_ops;
    if (net == nullptr || !isNode(net, node))
        return GRAMMAR_NO_NODE;
    const uint32_t added = appendNode(net);
    if (added == GRAMMAR_NO_NODE)
        return added;
    grammarNode &copy = net->nodes[added];
    copy = net->nodes[node];
    copy.nSucc = 0;
    copy.nPred = 0;
    copy.succ = nullptr;
    copy.pred = nullptr;
    return added;
}

void swapNodes(grammarNet *net, uint32_t a, uint32_t b)
{
    using namespace phone_node_ops;
    if (net == nullptr || !isNode(net, a) || !isNode(net, b) || a == b)
        return;
    const grammarNode t = net->nodes[a];
    net->nodes[a] = net->nodes[b];
    net->nodes[b] = t;
}

void swapNodesRelinked(grammarNet *net, uint32_t a, uint32_t b)
{
    using namespace phone_node_ops;
    if (net == nullptr || !isNode(net, a) || !isNode(net, b) || a == b)
        return;
    swapNodes(net, a, b);
    const auto swapped = [a, b](uint32_t v) { return v == a ? b : (v == b ? a : v); };
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nSucc; ++e)
            n.succ[e] = swapped(n.succ[e]);
        for (uint32_t e = 0; e < n.nPred; ++e)
            n.pred[e] = swapped(n.pred[e]);
    }
    sortArcLists(net);
}

int32_t partitionNodes(grammarNet *net)
{
    using namespace phone_node_ops;
    if (net == nullptr || net->nNodes == 0)
        return 1;
    const uint32_t n = net->nNodes;
    uint32_t *newIndex = static_cast<uint32_t *>(dbMalloc(n * sizeof(uint32_t)));
    grammarNode *moved = static_cast<grammarNode *>(dbMalloc(n * sizeof(grammarNode)));
    if (newIndex == nullptr || moved == nullptr) {
        dbFree(newIndex);
        dbFree(moved);
        return 0;
    }
    uint32_t at = 0;
    for (uint32_t rank = 0; rank < 3; ++rank)
        for (uint32_t k = 0; k < n; ++k)
            if (kindRank(net->nodes[k].flags) == rank) {
                newIndex[k] = at;
                moved[at++] = net->nodes[k];
            }
    std::memcpy(net->nodes, moved, n * sizeof(grammarNode));
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] < n)
                node.succ[e] = newIndex[node.succ[e]];
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] < n)
                node.pred[e] = newIndex[node.pred[e]];
    }
    sortArcLists(net);
    dbFree(newIndex);
    dbFree(moved);
    return 1;
}

} // extern "C"
