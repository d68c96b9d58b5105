// The removal of the empty nodes that optional and repeated groups leave in a parsed expansion: every path through
// empty nodes becomes a direct link between the nodes that carry something, and a rule that could match nothing is
// refused.
//
// Joining every empty node's predecessors to its successors, one after the other, leaves between the nodes that
// carry something exactly the links of the paths whose inner nodes are all empty: each node's new successors are
// found by one walk through the empty nodes after it, so a run of optional items costs its result, not more.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/NetRebuild.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace empty_nodes {
namespace {

using grammar_rebuild::ListBuilder;

// The network's nodes and their numbering without the empty ones, and the walk that finds a node's successors
// through the empty nodes after it.
struct Rebuild {
    grammarNet *net;
    uint32_t n;                  // the old node count: the walk from the start is named by it
    uint32_t kept = 0;           // nodes that carry something, also the new end marker
    GrowList<uint32_t> newIndex; // per old node: its new index, UINT32_MAX for an empty one
    GrowList<uint32_t> stack;
    uint32_t *visited = nullptr; // per old node: the walk that entered it last
    ListBuilder builder;

    explicit Rebuild(grammarNet *network) : net(network), n(network->nNodes)
    {
        for (uint32_t k = 0; k < n; ++k)
            kept += isEmpty(k) ? 0 : 1;
    }
    Rebuild(const Rebuild &) = delete;
    Rebuild &operator=(const Rebuild &) = delete;
    ~Rebuild() { endWalks(); }

    bool isEmpty(uint32_t k) const { return (net->nodes[k].flags & GRAMMAR_EMPTY) != 0; }
    // false without memory.
    bool init()
    {
        visited = static_cast<uint32_t *>(dbMalloc((static_cast<size_t>(n) + 1) * sizeof(uint32_t)));
        if (visited == nullptr)
            return false;
        std::memset(visited, 0xFF, (static_cast<size_t>(n) + 1) * sizeof(uint32_t));
        if (!builder.init(n))
            return false;
        for (uint32_t k = 0, at = 0; k < n; ++k) {
            if (!newIndex.push(isEmpty(k) ? UINT32_MAX : at))
                return false;
            at += isEmpty(k) ? 0 : 1;
        }
        return true;
    }
    void endWalks()
    {
        dbFree(visited);
        visited = nullptr;
    }
    // Adds the successors of walk u (n stands for the start) through empty nodes to the builder's list: the nodes that
    // carry something and the end. false without memory.
    bool walk(uint32_t u, const uint32_t *succ, uint32_t nSucc)
    {
        stack.count = 0;
        for (uint32_t e = 0; e < nSucc; ++e)
            if (!step(u, succ[e]))
                return false;
        while (stack.count != 0) {
            const grammarNode &e = net->nodes[stack.data[--stack.count]];
            for (uint32_t x = 0; x < e.nSucc; ++x)
                if (!step(u, e.succ[x]))
                    return false;
        }
        return true;
    }

private:
    // One successor s met by walk u: listed when it carries something or is the end, else entered once.
    bool step(uint32_t u, uint32_t s)
    {
        if (s >= n)
            return builder.add(kept);
        if (!isEmpty(s))
            return builder.add(newIndex.data[s]);
        if (visited[s] == u)
            return true;
        visited[s] = u;
        return stack.push(s);
    }
};

enum class Entries { Found, MatchesNothing, NoMemory };

// The start's successors, the new network's entry nodes, found through empty nodes too; reaching the end so means
// the rule can match nothing.
Entries findEntries(Rebuild &r, GrowList<uint32_t> &entryNodes)
{
    GrowList<uint32_t> starts;
    for (uint32_t k = 0; k < r.n; ++k)
        if (listHas(r.net->nodes[k].pred, r.net->nodes[k].nPred, GRAMMAR_START_MARKER) && !starts.push(k))
            return Entries::NoMemory;
    r.builder.start();
    if (!r.walk(r.n, starts.data, starts.count))
        return Entries::NoMemory;
    for (uint32_t e = 0; e < r.builder.list.count; ++e) {
        if (r.builder.list.data[e] == r.kept)
            return Entries::MatchesNothing;
        if (!entryNodes.push(r.builder.list.data[e]))
            return Entries::NoMemory;
    }
    return r.kept == 0 ? Entries::MatchesNothing : Entries::Found;
}

// Copies every node that carries something to its new place with its successor list, and counts the predecessors
// each will have (the start for the entry nodes). false without memory.
bool linkSuccessors(Rebuild &r, grammarNode *nodes, const GrowList<uint32_t> &entryNodes,
                    GrowList<uint32_t> &predCount)
{
    for (uint32_t k = 0; k < r.kept; ++k)
        if (!predCount.push(0))
            return false;
    for (uint32_t e = 0; e < entryNodes.count; ++e)
        ++predCount.data[entryNodes.data[e]];
    for (uint32_t k = 0; k < r.n; ++k) {
        if (r.isEmpty(k))
            continue;
        grammarNode &to = nodes[r.newIndex.data[k]];
        to = r.net->nodes[k];
        to.pred = nullptr;
        to.succ = nullptr;
        to.nPred = 0;
        r.builder.start();
        if (!r.walk(k, r.net->nodes[k].succ, r.net->nodes[k].nSucc) || !r.builder.take(&to.succ, &to.nSucc, false))
            return false;
        for (uint32_t e = 0; e < to.nSucc; ++e)
            if (to.succ[e] < r.kept)
                ++predCount.data[to.succ[e]];
    }
    return true;
}

// Predecessor lists from the successor lists, already in order: the start first, then by index. false without
// memory.
bool linkPredecessors(grammarNode *nodes, uint32_t kept, const GrowList<uint32_t> &entryNodes,
                      const GrowList<uint32_t> &predCount)
{
    for (uint32_t k = 0; k < kept; ++k) {
        if (predCount.data[k] == 0)
            continue;
        nodes[k].pred = static_cast<uint32_t *>(dbMalloc(static_cast<size_t>(predCount.data[k]) * sizeof(uint32_t)));
        if (nodes[k].pred == nullptr)
            return false;
    }
    for (uint32_t e = 0; e < entryNodes.count; ++e) {
        grammarNode &to = nodes[entryNodes.data[e]];
        to.pred[to.nPred++] = GRAMMAR_START_MARKER;
    }
    for (uint32_t k = 0; k < kept; ++k)
        for (uint32_t e = 0; e < nodes[k].nSucc; ++e)
            if (nodes[k].succ[e] < kept) {
                grammarNode &to = nodes[nodes[k].succ[e]];
                to.pred[to.nPred++] = k;
            }
    return true;
}

} // namespace
} // namespace empty_nodes

extern "C" {

grammarNet *removeEmptyNodes(grammarNet *net, grError *error)
{
    using namespace empty_nodes;
    clearGrError(error);
    if (net == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return nullptr;
    }
    Rebuild r(net);
    if (r.kept == r.n) {
        sortArcLists(net);
        return net;
    }
    auto fail = [net, error](const char *message) {
        freeGrammar(net);
        setGrError(error, GR_ERROR_SYNTAX, "%s", message);
        return nullptr;
    };
    GrowList<uint32_t> entryNodes;
    if (!r.init())
        return fail("Failed to compile grammar");
    switch (findEntries(r, entryNodes)) {
    case Entries::Found: break;
    case Entries::MatchesNothing: return fail("Empty statement");
    case Entries::NoMemory: return fail("Failed to compile grammar");
    }
    const uint32_t kept = r.kept;
    grammarNode *nodes = static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(kept) * sizeof(grammarNode)));
    if (nodes == nullptr)
        return fail("Failed to compile grammar");
    std::memset(nodes, 0, static_cast<size_t>(kept) * sizeof(grammarNode));
    GrowList<uint32_t> predCount;
    bool ok = linkSuccessors(r, nodes, entryNodes, predCount);
    r.endWalks();
    ok = ok && linkPredecessors(nodes, kept, entryNodes, predCount);
    grammar_rebuild::PoolCut cut;
    ok = ok && cut.collect(net, [&r](uint32_t k) { return r.isEmpty(k); });
    uint8_t *pool = ok ? static_cast<uint8_t *>(dbMalloc(static_cast<size_t>(net->poolLength) - cut.removed + 1))
                       : nullptr;
    if (pool == nullptr) {
        grammar_rebuild::freeNodeArray(nodes, kept);
        return fail("Failed to compile grammar");
    }
    cut.copy(net, pool);
    for (uint32_t k = 0; k < r.n; ++k)
        if (!r.isEmpty(k) && grammar_rebuild::hasLabel(net, k))
            nodes[r.newIndex.data[k]].label = cut.remap(net->nodes[k].label);
    grammar_rebuild::replaceNodesAndPool(net, nodes, kept, pool, net->poolLength - cut.removed, cut);
    return net;
}

} // extern "C"
