// The node substitution of the grammar compiler: sub-networks put in the places of nodes, all in one pass over the
// network, as the expansion parser does for the groups of a level and the statement parser for rule references.
// Also the rebuild steps the substitution shares with the empty-node removal.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/NetRebuild.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace grammar_rebuild {
namespace {

// Orders a list as the passes keep it: ascending, the start marker and the reserved value first among predecessors.
void sortList(uint32_t *list, uint32_t count, bool reservedFirst)
{
    std::sort(list, list + count, [reservedFirst](uint32_t a, uint32_t b) {
        if (reservedFirst && (a >= GRAMMAR_RESERVED) != (b >= GRAMMAR_RESERVED))
            return a >= GRAMMAR_RESERVED;
        return a < b;
    });
}

} // namespace

bool PoolCut::measure(const grammarNet *net)
{
    std::sort(starts.data, starts.data + starts.count);
    uint32_t distinct = 0;
    for (uint32_t k = 0; k < starts.count; ++k)
        if (k == 0 || starts.data[k] != starts.data[k - 1])
            starts.data[distinct++] = starts.data[k];
    starts.count = distinct;
    for (uint32_t k = 0; k < starts.count; ++k) {
        if (!before.push(removed))
            return false;
        const char *text = reinterpret_cast<const char *>(net->pool + starts.data[k]);
        removed += static_cast<uint32_t>(std::strlen(text)) + 1;
    }
    return true;
}

void PoolCut::copy(const grammarNet *net, uint8_t *out) const
{
    uint32_t from = 0, to = 0;
    for (uint32_t k = 0; k < starts.count; ++k) {
        const uint32_t size = (k + 1 < starts.count ? before.data[k + 1] : removed) - before.data[k];
        std::memcpy(out + to, net->pool + from, starts.data[k] - from);
        to += starts.data[k] - from;
        from = starts.data[k] + size;
    }
    std::memcpy(out + to, net->pool + from, net->poolLength - from);
}

bool ListBuilder::init(uint32_t nodeCount)
{
    nodes = nodeCount;
    stamps = static_cast<uint32_t *>(dbMalloc((static_cast<size_t>(nodeCount) + 1) * sizeof(uint32_t)));
    if (stamps != nullptr)
        std::memset(stamps, 0, (static_cast<size_t>(nodeCount) + 1) * sizeof(uint32_t));
    return stamps != nullptr;
}

bool ListBuilder::take(uint32_t **out, uint32_t *count, bool reservedFirst)
{
    sortList(list.data, list.count, reservedFirst);
    uint32_t *copy = nullptr;
    if (!grammar_parser::copyList(list.data, list.count, &copy))
        return false;
    *out = copy;
    *count = list.count;
    return true;
}

void freeNodeArray(grammarNode *nodes, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        dbFree(nodes[k].pred);
        dbFree(nodes[k].succ);
    }
    dbFree(nodes);
}

void replaceNodesAndPool(grammarNet *net, grammarNode *nodes, uint32_t count, uint8_t *pool, uint32_t poolLength,
                         const PoolCut &cut)
{
    if (net->nameOffset != GRAMMAR_NO_NAME && net->nameOffset < net->poolLength)
        net->nameOffset = cut.remap(net->nameOffset);
    freeNodeArray(net->nodes, net->nNodes);
    dbFree(net->pool);
    net->nodes = nodes;
    net->nNodes = count;
    net->pool = pool;
    net->poolLength = poolLength;
}

} // namespace grammar_rebuild

namespace node_substitution {
namespace {

using grammar_parser::Substitution;
using grammar_rebuild::ListBuilder;

// The sizes the network will have: false when a substitution is malformed (a node out of range or out of order, an
// empty or missing sub-network) or the result would pass the limits.
bool resultSizes(const grammarNet *net, const Substitution *subs, uint32_t count, uint64_t *nodes, uint64_t *pool)
{
    const uint32_t n = net->nNodes;
    uint64_t total = n;
    uint64_t poolTotal = net->poolLength;
    for (uint32_t k = 0; k < count; ++k) {
        if (subs[k].node >= n || subs[k].sub == nullptr || subs[k].sub->nNodes == 0 ||
            (k != 0 && subs[k].node <= subs[k - 1].node))
            return false;
        total += subs[k].sub->nNodes - 1u;
        poolTotal += subs[k].sub->poolLength;
    }
    *nodes = total;
    *pool = poolTotal;
    return total <= grammar_parser::kMaxNodes && poolTotal < grammar_parser::kMaxPool;
}

// Per old node: the sub-network replacing it (or none), where its nodes start, and the new indices a link to it
// turns into: its entry nodes for a successor entry, its exit nodes for a predecessor entry (the node itself when it
// stays).
struct Layout {
    uint32_t n = 0;      // the old node count, also the old end marker
    uint32_t newEnd = 0; // the new node count, also the new end marker
    GrowList<uint32_t> replacedBy, first, entryFrom, exitFrom, entries, exits;

    // false without memory.
    bool plan(const grammarNet *net, const Substitution *subs, uint32_t count)
    {
        n = net->nNodes;
        for (uint32_t i = 0, next = 0, at = 0; i < n; ++i) {
            const bool replaced = next < count && subs[next].node == i;
            if (!replacedBy.push(replaced ? next : UINT32_MAX) || !first.push(at) || !entryFrom.push(entries.count) ||
                !exitFrom.push(exits.count))
                return false;
            if (!replaced) {
                if (!entries.push(at) || !exits.push(at))
                    return false;
                ++at;
                continue;
            }
            const grammarNet *sub = subs[next++].sub;
            for (uint32_t j = 0; j < sub->nNodes; ++j) {
                if (listHas(sub->nodes[j].pred, sub->nodes[j].nPred, GRAMMAR_START_MARKER) && !entries.push(at + j))
                    return false;
                if (listHas(sub->nodes[j].succ, sub->nodes[j].nSucc, sub->nNodes) && !exits.push(at + j))
                    return false;
            }
            at += sub->nNodes;
        }
        return entryFrom.push(entries.count) && exitFrom.push(exits.count);
    }
    bool replaced(uint32_t i) const { return replacedBy.data[i] != UINT32_MAX; }
    // A predecessor entry of the old network: the start stays, a node becomes its exits.
    bool addPred(ListBuilder &builder, uint32_t p) const
    {
        if (p >= n)
            return builder.add(p);
        for (uint32_t e = exitFrom.data[p]; e < exitFrom.data[p + 1]; ++e)
            if (!builder.add(exits.data[e]))
                return false;
        return true;
    }
    // A successor entry of the old network: the end becomes the new end, a node its entries.
    bool addSucc(ListBuilder &builder, uint32_t v) const
    {
        if (v >= n)
            return builder.add(v == n ? newEnd : v);
        for (uint32_t e = entryFrom.data[v]; e < entryFrom.data[v + 1]; ++e)
            if (!builder.add(entries.data[e]))
                return false;
        return true;
    }
};

// The lists of a node that stays, its links renumbered.
bool linkKeptNode(const grammarNode &old, grammarNode &to, const Layout &layout, ListBuilder &builder)
{
    bool ok = true;
    builder.start();
    for (uint32_t e = 0; ok && e < old.nPred; ++e)
        ok = layout.addPred(builder, old.pred[e]);
    ok = ok && builder.take(&to.pred, &to.nPred, true);
    builder.start();
    for (uint32_t e = 0; ok && e < old.nSucc; ++e)
        ok = layout.addSucc(builder, old.succ[e]);
    return ok && builder.take(&to.succ, &to.nSucc, false);
}

// The lists of the sub-network's nodes from base on: inside it the start and the end become the replaced node's
// own links.
bool linkSubNetwork(const grammarNode &old, const grammarNet *sub, uint32_t base, grammarNode *nodes,
                    const Layout &layout, ListBuilder &builder)
{
    bool ok = true;
    for (uint32_t j = 0; ok && j < sub->nNodes; ++j) {
        const grammarNode &from = sub->nodes[j];
        grammarNode &to = nodes[base + j];
        to = from;
        to.pred = nullptr;
        to.succ = nullptr;
        builder.start();
        for (uint32_t e = 0; ok && e < from.nPred; ++e) {
            if (from.pred[e] != GRAMMAR_START_MARKER) {
                ok = builder.add(from.pred[e] < sub->nNodes ? base + from.pred[e] : from.pred[e]);
                continue;
            }
            for (uint32_t x = 0; ok && x < old.nPred; ++x)
                ok = layout.addPred(builder, old.pred[x]);
        }
        ok = ok && builder.take(&to.pred, &to.nPred, true);
        builder.start();
        for (uint32_t e = 0; ok && e < from.nSucc; ++e) {
            if (from.succ[e] != sub->nNodes) {
                ok = builder.add(from.succ[e] < sub->nNodes ? base + from.succ[e] : from.succ[e]);
                continue;
            }
            for (uint32_t x = 0; ok && x < old.nSucc; ++x)
                ok = layout.addSucc(builder, old.succ[x]);
        }
        ok = ok && builder.take(&to.succ, &to.nSucc, false);
    }
    return ok;
}

// Every node of the new array with its fields and lists; false without memory.
bool linkNodes(const grammarNet *net, const Substitution *subs, const Layout &layout, grammarNode *nodes,
               ListBuilder &builder)
{
    bool ok = true;
    for (uint32_t i = 0; ok && i < layout.n; ++i) {
        const grammarNode &old = net->nodes[i];
        if (layout.replaced(i)) {
            ok = linkSubNetwork(old, subs[layout.replacedBy.data[i]].sub, layout.first.data[i], nodes, layout,
                                builder);
            continue;
        }
        grammarNode &to = nodes[layout.first.data[i]];
        to = old;
        to.pred = nullptr;
        to.succ = nullptr;
        ok = linkKeptNode(old, to, layout, builder);
    }
    return ok;
}

// Fills the new pool: the old one without the replaced labels, then the sub-networks' pools in order, every label
// moved with its text. Its length.
uint32_t fillPool(const grammarNet *net, const Substitution *subs, const Layout &layout,
                  const grammar_rebuild::PoolCut &cut, grammarNode *nodes, uint8_t *pool)
{
    cut.copy(net, pool);
    uint32_t at = net->poolLength - cut.removed;
    for (uint32_t i = 0; i < layout.n; ++i) {
        if (!layout.replaced(i)) {
            if (grammar_rebuild::hasLabel(net, i))
                nodes[layout.first.data[i]].label = cut.remap(net->nodes[i].label);
            continue;
        }
        const grammarNet *sub = subs[layout.replacedBy.data[i]].sub;
        if (sub->poolLength != 0)
            std::memcpy(pool + at, sub->pool, sub->poolLength);
        for (uint32_t j = 0; j < sub->nNodes; ++j)
            if ((sub->nodes[j].flags & (GRAMMAR_TEXT | GRAMMAR_EMPTY)) != 0)
                nodes[layout.first.data[i] + j].label += at;
        at += sub->poolLength;
    }
    return at;
}

} // namespace
} // namespace node_substitution

namespace grammar_parser {

bool substituteNodes(grammarNet *net, const Substitution *subs, uint32_t count)
{
    using namespace node_substitution;
    // Every sub-network is consumed, whatever happens.
    struct Release {
        const Substitution *subs;
        uint32_t count;
        ~Release()
        {
            for (uint32_t k = 0; k < count; ++k)
                freeGrammar(subs[k].sub);
        }
    } release{subs, count};
    uint64_t total = 0;
    uint64_t poolTotal = 0;
    if (!resultSizes(net, subs, count, &total, &poolTotal))
        return false;
    Layout layout;
    layout.newEnd = static_cast<uint32_t>(total);
    ListBuilder builder;
    bool ok = layout.plan(net, subs, count) && builder.init(layout.newEnd);
    grammarNode *nodes =
        ok ? static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(total) * sizeof(grammarNode))) : nullptr;
    if (nodes == nullptr)
        return false;
    std::memset(nodes, 0, static_cast<size_t>(total) * sizeof(grammarNode));
    ok = linkNodes(net, subs, layout, nodes, builder);
    grammar_rebuild::PoolCut cut;
    ok = ok && cut.collect(net, [&](uint32_t k) { return layout.replaced(k); });
    uint8_t *pool = ok ? static_cast<uint8_t *>(dbMalloc(static_cast<size_t>(poolTotal) - cut.removed + 1)) : nullptr;
    if (pool == nullptr) {
        grammar_rebuild::freeNodeArray(nodes, layout.newEnd);
        return false;
    }
    // Every allocation has succeeded: the rest cannot fail.
    const uint32_t poolLength = fillPool(net, subs, layout, cut, nodes, pool);
    grammar_rebuild::replaceNodesAndPool(net, nodes, layout.newEnd, pool, poolLength, cut);
    return true;
}

bool copyList(const uint32_t *list, uint32_t count, uint32_t **out)
{
    *out = nullptr;
    if (count == 0)
        return true;
    *out = static_cast<uint32_t *>(dbMalloc(static_cast<size_t>(count) * sizeof(uint32_t)));
    if (*out == nullptr)
        return false;
    std::memcpy(*out, list, static_cast<size_t>(count) * sizeof(uint32_t));
    return true;
}

bool copyNode(const grammarNode &from, grammarNode *to)
{
    *to = from;
    to->pred = to->succ = nullptr;
    to->nPred = to->nSucc = 0;
    if (!copyList(from.pred, from.nPred, &to->pred) || !copyList(from.succ, from.nSucc, &to->succ))
        return false;
    to->nPred = from.nPred;
    to->nSucc = from.nSucc;
    return true;
}

} // namespace grammar_parser

extern "C" {

uint32_t substituteNode(grammarNet *net, uint32_t node, grammarNet *sub)
{
    if (net == nullptr || sub == nullptr || node >= net->nNodes || sub->nNodes == 0) {
        freeGrammar(sub);
        return 0xFFFFFFFFu;
    }
    const uint32_t m = sub->nNodes;
    const grammar_parser::Substitution one{node, sub};
    return grammar_parser::substituteNodes(net, &one, 1) ? m : 0xFFFFFFFFu;
}

} // extern "C"
