// Tools over whole grammar networks beside the compiler: the union of two networks by aligning their paths from the
// entry nodes, merging one network into another, a similarity measure and an identity test.
//
// The union works inside one network that holds both inputs (the second after the first) and a free-node pool: a
// union node copies a node of the first network and takes on the successors of its partner in the second, aligning
// partners of the same label in turn; word successors that differ become one word of alternatives, "(yes|no)".
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/NetMaintenance.h"

#include "Recognizer/Grammar/GrammarSets.h"
#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace net_tools {

using net_maintenance::poolAppend;
using net_maintenance::WorkArray;

constexpr uint16_t kAlignFlags =
    ALIGN_FIRST_NET | ALIGN_MADE | ALIGN_HAS_WORD | ALIGN_SECOND_WORD | ALIGN_HAS_EXIT | ALIGN_SECOND_EXIT;

bool isNode(const grammarNet *net, uint32_t entry)
{
    return entry < net->nNodes;
}

bool isWord(const grammarNet *net, uint32_t entry)
{
    return entry < net->nNodes && (net->nodes[entry].flags & GRAMMAR_TEXT) != 0;
}

bool hasExit(const grammarNet *net, uint32_t k)
{
    const grammarNode &node = net->nodes[k];
    for (uint32_t e = 0; e < node.nSucc; ++e)
        if (!isNode(net, node.succ[e]))
            return true;
    return false;
}

bool isEntry(const grammarNet *net, uint32_t k)
{
    const grammarNode &node = net->nodes[k];
    for (uint32_t e = 0; e < node.nPred; ++e)
        if (!isNode(net, node.pred[e]))
            return true;
    return false;
}

// The label text of a text node; an offset outside the pool reads as the empty text.
const char *labelOf(const grammarNet *net, uint32_t k)
{
    const uint32_t at = net->nodes[k].label;
    if (at >= net->poolLength || std::memchr(net->pool + at, 0, net->poolLength - at) == nullptr)
        return "";
    return reinterpret_cast<const char *>(net->pool + at);
}

// The first word successor of node k below count, or GRAMMAR_NO_NODE.
uint32_t firstWordSuccessor(const grammarNet *net, uint32_t k, uint32_t count)
{
    const grammarNode &node = net->nodes[k];
    for (uint32_t e = 0; e < node.nSucc; ++e)
        if (node.succ[e] < count && isWord(net, node.succ[e]))
            return node.succ[e];
    return GRAMMAR_NO_NODE;
}

// The alternatives of a word label: the label itself, or for "(a|b|...)" its alternatives, nested groups opened
// too. Each is a span of the label; false without memory.
struct Span {
    const char *text;
    uint32_t length;
};

bool sameSpan(const Span &a, const Span &b)
{
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

bool alternatives(const char *label, GrowList<Span> &out)
{
    const size_t length = std::strlen(label);
    if (length < 2 || label[0] != '(' || label[length - 1] != ')')
        return out.push(Span{label, static_cast<uint32_t>(length)});
    // The outer group must close at the last character; "(a)(b)" is one word.
    uint32_t depth = 0;
    for (size_t i = 0; i < length; ++i) {
        depth += label[i] == '(';
        if (label[i] == ')' && --depth == 0 && i + 1 != length)
            return out.push(Span{label, static_cast<uint32_t>(length)});
    }
    size_t start = 1;
    depth = 0;
    for (size_t i = 1; i < length; ++i) {
        const char c = label[i];
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')' && depth > 0) {
            --depth;
            continue;
        }
        if ((c == '|' && depth == 0) || i + 1 == length) {
            const Span alt{label + start, static_cast<uint32_t>(i - start)};
            if (alt.length >= 2 && alt.text[0] == '(') {
                // A nested group: its alternatives count as the word's own.
                char *copy = static_cast<char *>(dbMalloc(alt.length + 1));
                if (copy == nullptr)
                    return false;
                std::memcpy(copy, alt.text, alt.length);
                copy[alt.length] = 0;
                GrowList<Span> inner;
                const bool ok = alternatives(copy, inner);
                for (uint32_t k = 0; ok && k < inner.count; ++k) {
                    // Spans must point into the label, which outlives them; the copy does not.
                    const Span s{alt.text + (inner.data[k].text - copy), inner.data[k].length};
                    if (!out.push(s)) {
                        dbFree(copy);
                        return false;
                    }
                }
                dbFree(copy);
                if (!ok)
                    return false;
            } else if (!out.push(alt)) {
                return false;
            }
            start = i + 1;
        }
    }
    return true;
}

bool containsSpan(const GrowList<Span> &set, const Span &s)
{
    for (uint32_t k = 0; k < set.count; ++k)
        if (sameSpan(set.data[k], s))
            return true;
    return false;
}

// Whether every alternative of a is one of b; -1 without memory.
int32_t alternativesWithin(const char *a, const char *b)
{
    GrowList<Span> as, bs;
    if (!alternatives(a, as) || !alternatives(b, bs))
        return -1;
    for (uint32_t k = 0; k < as.count; ++k)
        if (!containsSpan(bs, as.data[k]))
            return 0;
    return 1;
}

// A word node whose alternatives are exactly those of w and t together, or GRAMMAR_NO_NODE.
uint32_t findJoinedWord(const grammarNet *net, const char *w, const char *t)
{
    GrowList<Span> joined;
    if (!alternatives(w, joined))
        return GRAMMAR_NO_NODE;
    GrowList<Span> more;
    if (!alternatives(t, more))
        return GRAMMAR_NO_NODE;
    for (uint32_t k = 0; k < more.count; ++k)
        if (!containsSpan(joined, more.data[k]) && !joined.push(more.data[k]))
            return GRAMMAR_NO_NODE;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        if (!isWord(net, k))
            continue;
        GrowList<Span> own;
        if (!alternatives(labelOf(net, k), own))
            return GRAMMAR_NO_NODE;
        uint32_t distinct = 0;
        bool all = true;
        for (uint32_t j = 0; j < own.count && all; ++j) {
            all = containsSpan(joined, own.data[j]);
            bool repeated = false;
            for (uint32_t i = 0; i < j && !repeated; ++i)
                repeated = sameSpan(own.data[i], own.data[j]);
            distinct += repeated ? 0 : 1;
        }
        if (all && distinct == joined.count)
            return k;
    }
    return GRAMMAR_NO_NODE;
}

bool memoAdd(alignMemoEntry &entry, uint32_t x, uint32_t r)
{
    if (entry.count == entry.capacity) {
        const uint32_t grown = entry.capacity == 0 ? 4 : entry.capacity * 2;
        auto *first = static_cast<uint32_t *>(dbRealloc(entry.first, grown * sizeof(uint32_t)));
        if (first == nullptr)
            return false;
        entry.first = first;
        auto *result = static_cast<uint32_t *>(dbRealloc(entry.result, grown * sizeof(uint32_t)));
        if (result == nullptr)
            return false;
        entry.result = result;
        entry.capacity = grown;
    }
    entry.first[entry.count] = x;
    entry.result[entry.count] = r;
    ++entry.count;
    return true;
}

bool appendTo(uint32_t *&list, uint32_t &count, uint32_t value)
{
    uint32_t *grown = appendIndex(list, count, value);
    if (grown == nullptr)
        return false;
    list = grown;
    ++count;
    return true;
}

// The word node that joins r's word successor w with t, made from the pool unless one exists; GRAMMAR_NO_NODE
// without memory.
uint32_t joinedWord(grammarNet *net, uint32_t w, uint32_t t, grNodePool *pool)
{
    const uint32_t found = findJoinedWord(net, labelOf(net, w), labelOf(net, t));
    if (found != GRAMMAR_NO_NODE)
        return found;
    const size_t length = std::strlen(labelOf(net, w)) + std::strlen(labelOf(net, t)) + 3;
    char *text = static_cast<char *>(dbMalloc(length + 1));
    if (text == nullptr)
        return GRAMMAR_NO_NODE;
    std::snprintf(text, length + 1, "(%s|%s)", labelOf(net, w), labelOf(net, t));
    const uint32_t node = takeFreeNode(net, pool);
    const uint32_t at = node == GRAMMAR_NO_NODE ? GRAMMAR_NO_NAME : poolAppend(net, text, length);
    dbFree(text);
    if (at == GRAMMAR_NO_NAME)
        return GRAMMAR_NO_NODE;
    net->nodes[node].flags = GRAMMAR_TEXT;
    net->nodes[node].label = at;
    return node;
}

// The union nodes reachable from the entries into order, each node's place there into index (GRAMMAR_NO_NODE for
// the others): the entries first, then breadth first through the successors of nodes that are no word. The count.
uint32_t orderReachable(const grammarNet *net, const uint32_t *entries, uint32_t entryCount,
                        WorkArray<uint32_t> &index, WorkArray<uint32_t> &order)
{
    uint32_t count = 0;
    for (uint32_t e = 0; e < entryCount; ++e)
        if (index[entries[e]] == GRAMMAR_NO_NODE) {
            index[entries[e]] = count;
            order[count++] = entries[e];
        }
    for (uint32_t k = 0; k < count; ++k) {
        const grammarNode &node = net->nodes[order[k]];
        if ((node.flags & GRAMMAR_TEXT) != 0)
            continue;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (isNode(net, node.succ[e]) && index[node.succ[e]] == GRAMMAR_NO_NODE) {
                index[node.succ[e]] = count;
                order[count++] = node.succ[e];
            }
    }
    return count;
}

// A new network of the count nodes of net listed in order, without lists, the alignment's working flags cleared,
// word labels copied into its pool; null without memory.
grammarNet *copyOrderedNodes(const grammarNet *net, const WorkArray<uint32_t> &order, uint32_t count)
{
    grammarNet *out = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    if (out == nullptr)
        return nullptr;
    std::memset(out, 0, sizeof(*out));
    out->nameOffset = GRAMMAR_NO_NAME;
    out->nodes = static_cast<grammarNode *>(dbMalloc((count == 0 ? 1 : count) * sizeof(grammarNode)));
    if (out->nodes == nullptr) {
        freeGrammar(out);
        return nullptr;
    }
    for (uint32_t k = 0; k < count; ++k) {
        grammarNode &to = out->nodes[k];
        to = net->nodes[order[k]];
        to.succ = to.pred = nullptr;
        to.nSucc = to.nPred = 0;
        to.flags &= static_cast<uint16_t>(~kAlignFlags);
        to.phone = 0;
        out->nNodes = k + 1;
        if ((to.flags & GRAMMAR_TEXT) != 0) {
            const char *text = labelOf(net, order[k]);
            to.label = poolAppend(out, text, std::strlen(text));
            if (to.label == GRAMMAR_NO_NAME) {
                freeGrammar(out);
                return nullptr;
            }
        }
    }
    return out;
}

// The lists of the copied union nodes: the start marker for entries that are no word, each successor renumbered
// (a successor outside the network becomes out's end marker) and the predecessor lists rebuilt from them, word nodes
// left without lists. False without memory.
bool linkCopiedNodes(const grammarNet *net, grammarNet *out, const uint32_t *entries, uint32_t entryCount,
                     const WorkArray<uint32_t> &index, const WorkArray<uint32_t> &order)
{
    const uint32_t count = out->nNodes;
    for (uint32_t e = 0; e < entryCount; ++e) {
        grammarNode &to = out->nodes[index[entries[e]]];
        if ((to.flags & GRAMMAR_TEXT) == 0 && to.nPred == 0 && !appendTo(to.pred, to.nPred, GRAMMAR_START_MARKER))
            return false;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const grammarNode &from = net->nodes[order[k]];
        if ((from.flags & GRAMMAR_TEXT) != 0)
            continue;
        bool exit = false;
        for (uint32_t e = 0; e < from.nSucc; ++e) {
            const uint32_t s = from.succ[e];
            if (!isNode(net, s)) {
                exit = true;
                continue;
            }
            grammarNode &to = out->nodes[k];
            if (listHas(to.succ, to.nSucc, index[s]))
                continue;
            if (!appendTo(to.succ, to.nSucc, index[s]))
                return false;
            grammarNode &next = out->nodes[index[s]];
            if ((next.flags & GRAMMAR_TEXT) == 0 && !listHas(next.pred, next.nPred, k) &&
                !appendTo(next.pred, next.nPred, k))
                return false;
        }
        if (exit && !appendTo(out->nodes[k].succ, out->nodes[k].nSucc, count))
            return false;
    }
    return true;
}

// Copies the union nodes reachable from the entries (made nodes that took the start marker and entry nodes that
// found no partner) into a new network: lists renumbered, predecessors rebuilt from the successors, word nodes
// without lists, the alignment's working flags cleared.
grammarNet *collectUnion(const grammarNet *net, const uint32_t *entries, uint32_t entryCount)
{
    const uint32_t n = net->nNodes;
    WorkArray<uint32_t> index(n, GRAMMAR_NO_NODE), order(n, 0);
    if (!index.ok() || !order.ok())
        return nullptr;
    const uint32_t count = orderReachable(net, entries, entryCount, index, order);
    grammarNet *out = copyOrderedNodes(net, order, count);
    if (out == nullptr)
        return nullptr;
    if (!linkCopiedNodes(net, out, entries, entryCount, index, order)) {
        freeGrammar(out);
        return nullptr;
    }
    sortArcLists(out);
    return out;
}

// A copy of first with second's nodes behind its own: the first network's end marker moves to the joined count, the
// second network is renumbered behind it, its labels copied into the pool. Null without memory or room.
grammarNet *joinedCopy(const grammarNet *first, const grammarNet *second)
{
    grammarNet *net = net_maintenance::cloneNet(first);
    if (net == nullptr)
        return nullptr;
    const uint32_t n1 = first->nNodes, n2 = second->nNodes;
    const uint32_t total = n1 + n2;
    bool ok = n2 < GRAMMAR_RESERVED - 1 - n1;
    if (ok && n2 != 0) {
        auto *nodes =
            static_cast<grammarNode *>(dbRealloc(net->nodes, static_cast<size_t>(total) * sizeof(grammarNode)));
        ok = nodes != nullptr;
        if (ok)
            net->nodes = nodes;
    }
    for (uint32_t k = 0; ok && k < n1; ++k) {
        grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] >= n1 && node.succ[e] < total)
                node.succ[e] = total;
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] >= n1 && node.pred[e] < total)
                node.pred[e] = GRAMMAR_START_MARKER;
    }
    for (uint32_t k = 0; ok && k < n2; ++k) {
        const grammarNode &from = second->nodes[k];
        grammarNode &to = net->nodes[n1 + k];
        to = from;
        to.succ = to.pred = nullptr;
        to.nSucc = to.nPred = 0;
        net->nNodes = n1 + k + 1;
        for (uint32_t e = 0; e < from.nSucc && ok; ++e)
            ok = appendTo(to.succ, to.nSucc, from.succ[e] < n2 ? from.succ[e] + n1 : total);
        for (uint32_t e = 0; e < from.nPred && ok; ++e)
            ok = appendTo(to.pred, to.nPred, from.pred[e] < n2 ? from.pred[e] + n1 : GRAMMAR_START_MARKER);
        if (ok && (from.flags & GRAMMAR_TEXT) != 0) {
            const char *text = labelOf(second, k);
            to.label = poolAppend(net, text, std::strlen(text));
            ok = to.label != GRAMMAR_NO_NAME;
        }
    }
    if (!ok) {
        freeGrammar(net);
        return nullptr;
    }
    return net;
}

// The union network of first (the larger) and second, which stay as they are.
grammarNet *unionOf(const grammarNet *first, const grammarNet *second)
{
    grammarNet *net = joinedCopy(first, second);
    if (net == nullptr)
        return nullptr;
    const uint32_t n1 = first->nNodes;
    const uint32_t total = net->nNodes;
    grammarNet *result = nullptr;
    GrowList<uint32_t> entries;
    alignMemo *memo = createAlignMemo(second->nNodes);
    grNodePool *pool = createNodePool(net);
    WorkArray<uint8_t> aligned(total, 0);
    bool ok = memo != nullptr && pool != nullptr && aligned.ok();
    for (uint32_t e1 = 0; ok && e1 < n1; ++e1) {
        if (!isEntry(net, e1) || isWord(net, e1))
            continue;
        for (uint32_t e2 = n1; ok && e2 < total; ++e2) {
            if (!isEntry(net, e2) || isWord(net, e2) || net->nodes[e1].label != net->nodes[e2].label ||
                hasExit(net, e1) != hasExit(net, e2) || !sameNodeAndWord(0, net, e1, e2))
                continue;
            const uint32_t r = align(net, e1, e2, memo, n1, pool);
            ok = r != GRAMMAR_NO_NODE && entries.push(r);
            if (ok && !listHas(net->nodes[r].pred, net->nodes[r].nPred, GRAMMAR_START_MARKER))
                ok = appendTo(net->nodes[r].pred, net->nodes[r].nPred, GRAMMAR_START_MARKER);
            aligned[e1] = aligned[e2] = 1;
        }
    }
    // Entry nodes without a partner begin paths of their own network only, which the union keeps.
    for (uint32_t k = 0; ok && k < total; ++k)
        if (aligned[k] == 0 && isEntry(net, k) && !isWord(net, k))
            ok = entries.push(k);
    if (ok)
        result = collectUnion(net, entries.data, entries.count);
    freeAlignMemo(memo);
    freeNodePool(pool);
    freeGrammar(net);
    return result;
}

// Kuhn's augmenting search: whether left entry i finds a right entry, taking one from another left entry when that
// one can move.
template <typename Fits>
bool augment(uint32_t i, uint32_t rightCount, Fits &fits, uint32_t *matchOfRight, uint8_t *seen)
{
    for (uint32_t j = 0; j < rightCount; ++j) {
        if (seen[j] != 0 || !fits(i, j))
            continue;
        seen[j] = 1;
        if (matchOfRight[j] == GRAMMAR_NO_NODE || augment(matchOfRight[j], rightCount, fits, matchOfRight, seen)) {
            matchOfRight[j] = i;
            return true;
        }
    }
    return false;
}

// Whether every entry of la pairs with a distinct entry of lb (equal counts) under fits.
template <typename Fits> int32_t listsPairUp(const uint32_t *la, const uint32_t *lb, uint32_t count, Fits fits)
{
    if (count == 0)
        return 1;
    WorkArray<uint32_t> matchOfRight(count, GRAMMAR_NO_NODE);
    WorkArray<uint8_t> seen(count, 0);
    if (!matchOfRight.ok() || !seen.ok())
        return 0;
    auto byPosition = [&](uint32_t i, uint32_t j) { return fits(la[i], lb[j]); };
    for (uint32_t i = 0; i < count; ++i) {
        std::memset(seen.data, 0, count);
        if (!augment(i, count, byPosition, matchOfRight.data, seen.data))
            return 0;
    }
    return 1;
}

// The search for a mapping of A's nodes onto B's through the candidates, node by node in an order where each node
// after the first of its component has a mapped neighbour, checking every list entry between mapped nodes.
struct MappingSearch {
    const grammarNet *a;
    const grammarNet *b;
    const nodeCandidates *candidates;
    uint32_t *order;
    uint32_t *map;
    uint8_t *used;

    uint32_t nonNodes(const uint32_t *list, uint32_t count, uint32_t nNodes) const
    {
        uint32_t c = 0;
        for (uint32_t e = 0; e < count; ++e)
            c += list[e] >= nNodes;
        return c;
    }

    bool consistent(uint32_t x, uint32_t y) const
    {
        const grammarNode &nx = a->nodes[x], &ny = b->nodes[y];
        if (nonNodes(nx.succ, nx.nSucc, a->nNodes) != nonNodes(ny.succ, ny.nSucc, b->nNodes) ||
            nonNodes(nx.pred, nx.nPred, a->nNodes) != nonNodes(ny.pred, ny.nPred, b->nNodes))
            return false;
        for (uint32_t e = 0; e < nx.nSucc; ++e) {
            const uint32_t s = nx.succ[e];
            const uint32_t image = s == x ? y : s < a->nNodes ? map[s] : GRAMMAR_NO_NODE;
            if (image != GRAMMAR_NO_NODE && !listHas(ny.succ, ny.nSucc, image))
                return false;
        }
        for (uint32_t e = 0; e < nx.nPred; ++e) {
            const uint32_t p = nx.pred[e];
            const uint32_t image = p == x ? y : p < a->nNodes ? map[p] : GRAMMAR_NO_NODE;
            if (image != GRAMMAR_NO_NODE && !listHas(ny.pred, ny.nPred, image))
                return false;
        }
        return true;
    }

    // Depth-first over the positions of order, with an explicit stack of the candidate tried at each position.
    bool run(uint32_t *tried)
    {
        const uint32_t n = a->nNodes;
        uint32_t depth = 0;
        tried[0] = 0;
        while (true) {
            if (depth == n)
                return true;
            const uint32_t x = order[depth];
            const nodeCandidates &c = candidates[x];
            bool placed = false;
            while (tried[depth] < c.count) {
                const uint32_t y = c.nodes[tried[depth]++];
                if (used[y] == 0 && consistent(x, y)) {
                    map[x] = y;
                    used[y] = 1;
                    placed = true;
                    break;
                }
            }
            if (placed) {
                ++depth;
                if (depth < n)
                    tried[depth] = 0;
                continue;
            }
            if (depth == 0)
                return false;
            --depth;
            used[map[order[depth]]] = 0;
            map[order[depth]] = GRAMMAR_NO_NODE;
        }
    }
};

// Nodes of A in breadth-first order over both list directions, so that the search meets constrained nodes early.
void searchOrder(const grammarNet *a, uint32_t *order, uint8_t *seen)
{
    const uint32_t n = a->nNodes;
    uint32_t count = 0;
    for (uint32_t start = 0; start < n; ++start) {
        if (seen[start] != 0)
            continue;
        seen[start] = 1;
        uint32_t head = count;
        order[count++] = start;
        while (head < count) {
            const grammarNode &node = a->nodes[order[head++]];
            for (uint32_t e = 0; e < node.nSucc + node.nPred; ++e) {
                const uint32_t next = e < node.nSucc ? node.succ[e] : node.pred[e - node.nSucc];
                if (next < n && seen[next] == 0) {
                    seen[next] = 1;
                    order[count++] = next;
                }
            }
        }
    }
}

void freeCandidates(nodeCandidates *candidates, uint32_t count)
{
    for (uint32_t k = 0; candidates != nullptr && k < count; ++k)
        dbFree(candidates[k].nodes);
    dbFree(candidates);
}

// 1 differ, 0 same, over candidates already made at depth 0 and narrowed.
int32_t settleMapping(const grammarNet *a, const grammarNet *b, const nodeCandidates *candidates)
{
    const uint32_t n = a->nNodes;
    WorkArray<uint32_t> order(n, 0), map(n, GRAMMAR_NO_NODE), tried(n, 0);
    WorkArray<uint8_t> seen(n, 0), used(b->nNodes, 0);
    if (!order.ok() || !map.ok() || !tried.ok() || !seen.ok() || !used.ok())
        return 1;
    searchOrder(a, order.data, seen.data);
    MappingSearch search{a, b, candidates, order.data, map.data, used.data};
    return search.run(tried.data) ? 0 : 1;
}

// Clears every flag but the node kinds and counts the unit nodes left before the first flagged node.
uint32_t plainPrefix(grammarNet *net)
{
    truncateAtFlagged(net);
    keepKindFlags(net);
    return countPlainNodes(net);
}

// Whether node a has no flags and its phone field names a pool text equal to the label of word node b.
bool wordMatches(const grammarNet *netA, uint32_t a, const grammarNet *netB, uint32_t b)
{
    const grammarNode &node = netA->nodes[a];
    if (node.flags != 0 || node.phone >= netA->poolLength || !isWord(netB, b))
        return false;
    const uint8_t *text = netA->pool + node.phone;
    if (std::memchr(text, 0, netA->poolLength - node.phone) == nullptr)
        return false;
    return std::strcmp(reinterpret_cast<const char *>(text), labelOf(netB, b)) == 0;
}

// A union node waiting for the successors of its second-network node y: the next of them to align, and the place
// in the node's successor list that the partner being aligned now will take.
struct AlignFrame {
    uint32_t y;
    uint32_t r;
    uint32_t next;
    uint32_t at;
};

// The union node of x and y from the memo (*made false), or a new one from the pool holding a copy of x with x's
// successors (*made true); GRAMMAR_NO_NODE for nodes outside the network or the memo, or without memory.
uint32_t beginUnionNode(grammarNet *net, uint32_t x, uint32_t y, alignMemo *memo, uint32_t base, grNodePool *pool,
                        bool *made)
{
    *made = false;
    if (x >= net->nNodes || y >= net->nNodes || y < base || y - base >= memo->size)
        return GRAMMAR_NO_NODE;
    alignMemoEntry &seen = memo->entries[y - base];
    for (uint32_t k = 0; k < seen.count; ++k)
        if (seen.first[k] == x)
            return seen.result[k];
    const uint32_t r = takeFreeNode(net, pool);
    if (r == GRAMMAR_NO_NODE || !memoAdd(memo->entries[y - base], x, r))
        return GRAMMAR_NO_NODE;
    // Nodes may have moved with the pool's growth: they are reached through the network from here on.
    const grammarNode &from = net->nodes[x];
    uint32_t *succ = nullptr;
    if (from.nSucc != 0) {
        succ = static_cast<uint32_t *>(dbMalloc(from.nSucc * sizeof(uint32_t)));
        if (succ == nullptr)
            return GRAMMAR_NO_NODE;
        std::memcpy(succ, from.succ, from.nSucc * sizeof(uint32_t));
    }
    grammarNode &node = net->nodes[r];
    node = from;
    node.flags = static_cast<uint16_t>(from.flags | ALIGN_FIRST_NET | ALIGN_MADE);
    node.pred = nullptr;
    node.nPred = 0;
    node.succ = succ;
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        if (isWord(net, node.succ[e]))
            node.flags |= ALIGN_HAS_WORD;
        else if (!isNode(net, node.succ[e]))
            node.flags |= ALIGN_HAS_EXIT;
    }
    *made = true;
    return r;
}

// Joins successor t of the second network into union node r: an exit or a word joins r's own (words into one word
// of alternatives), a node r has no partner for is listed; a node of r's successors with the same label, exit status
// and word goes to *partner with its place in *at, to be aligned with t. False without memory.
bool joinSecondSuccessor(grammarNet *net, uint32_t r, uint32_t t, grNodePool *pool, uint32_t *partner, uint32_t *at)
{
    *partner = GRAMMAR_NO_NODE;
    if (!isNode(net, t)) {
        net->nodes[r].flags |= ALIGN_SECOND_EXIT;
        if ((net->nodes[r].flags & ALIGN_HAS_EXIT) == 0) {
            if (!appendTo(net->nodes[r].succ, net->nodes[r].nSucc, GRAMMAR_START_MARKER))
                return false;
            net->nodes[r].flags |= ALIGN_HAS_EXIT;
        }
        return true;
    }
    if (isWord(net, t)) {
        net->nodes[r].flags |= ALIGN_SECOND_WORD;
        if ((net->nodes[r].flags & ALIGN_HAS_WORD) == 0) {
            if (!appendTo(net->nodes[r].succ, net->nodes[r].nSucc, t))
                return false;
            net->nodes[r].flags |= ALIGN_HAS_WORD;
            return true;
        }
        const uint32_t w = firstWordSuccessor(net, r, net->nNodes);
        if (w == t)
            return true;
        const int32_t within = alternativesWithin(labelOf(net, t), labelOf(net, w));
        if (within < 0)
            return false;
        if (within == 1)
            return true;
        const uint32_t joined = joinedWord(net, w, t, pool);
        if (joined == GRAMMAR_NO_NODE)
            return false;
        grammarNode &node = net->nodes[r];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] == w)
                node.succ[e] = joined;
        return true;
    }
    for (uint32_t e = 0; e < net->nodes[r].nSucc; ++e) {
        const uint32_t u = net->nodes[r].succ[e];
        if (isNode(net, u) && !isWord(net, u) && net->nodes[u].label == net->nodes[t].label &&
            hasExit(net, u) == hasExit(net, t) && sameNodeAndWord(0, net, u, t) != 0) {
            *partner = u;
            *at = e;
            return true;
        }
    }
    return listHas(net->nodes[r].succ, net->nodes[r].nSucc, t) ||
           appendTo(net->nodes[r].succ, net->nodes[r].nSucc, t);
}

// Lists union node r as a predecessor of its plain successors. False without memory.
bool linkUnionSuccessors(grammarNet *net, uint32_t r)
{
    for (uint32_t e = 0; e < net->nodes[r].nSucc; ++e) {
        const uint32_t s = net->nodes[r].succ[e];
        if (!isNode(net, s) || isWord(net, s))
            continue;
        grammarNode &next = net->nodes[s];
        uint32_t *grown = addUniqueIndex(next.pred, &next.nPred, r);
        if (grown == nullptr)
            return false;
        next.pred = grown;
    }
    return true;
}

} // namespace net_tools

extern "C" {

alignMemo *createAlignMemo(uint32_t size)
{
    auto *memo = static_cast<alignMemo *>(dbMalloc(sizeof(alignMemo)));
    if (memo == nullptr)
        return nullptr;
    memo->size = size;
    memo->entries = static_cast<alignMemoEntry *>(dbMalloc((size == 0 ? 1 : size) * sizeof(alignMemoEntry)));
    if (memo->entries == nullptr) {
        dbFree(memo);
        return nullptr;
    }
    std::memset(memo->entries, 0, (size == 0 ? 1 : size) * sizeof(alignMemoEntry));
    return memo;
}

void freeAlignMemo(alignMemo *memo)
{
    if (memo == nullptr)
        return;
    for (uint32_t k = 0; k < memo->size; ++k) {
        dbFree(memo->entries[k].first);
        dbFree(memo->entries[k].result);
    }
    dbFree(memo->entries);
    dbFree(memo);
}

uint32_t align(grammarNet *net, uint32_t x, uint32_t y, alignMemo *memo, uint32_t base, grNodePool *pool)
{
    using namespace net_tools;
    if (net == nullptr || memo == nullptr || pool == nullptr)
        return GRAMMAR_NO_NODE;
    // Pairs of successors align in turn, as deep as the networks' paths run: the pairs waiting for theirs are kept on
    // a stack of the call's own, not the call stack, so a long path cannot exhaust it.
    bool made = false;
    uint32_t r = beginUnionNode(net, x, y, memo, base, pool, &made);
    if (r == GRAMMAR_NO_NODE || !made)
        return r;
    GrowList<AlignFrame> frames;
    if (!frames.push(AlignFrame{y, r, 0, 0}))
        return GRAMMAR_NO_NODE;
    while (true) {
        AlignFrame &f = frames.top();
        if (f.next == net->nodes[f.y].nSucc) {
            if (!linkUnionSuccessors(net, f.r))
                return GRAMMAR_NO_NODE;
            const uint32_t done = f.r;
            frames.pop();
            if (frames.empty())
                return done;
            AlignFrame &parent = frames.top();
            net->nodes[parent.r].succ[parent.at] = done;
            continue;
        }
        const uint32_t t = net->nodes[f.y].succ[f.next++];
        uint32_t partner = GRAMMAR_NO_NODE, at = 0;
        if (!joinSecondSuccessor(net, f.r, t, pool, &partner, &at))
            return GRAMMAR_NO_NODE;
        if (partner == GRAMMAR_NO_NODE)
            continue;
        const uint32_t parentNode = f.r;
        const uint32_t joined = beginUnionNode(net, partner, t, memo, base, pool, &made);
        if (joined == GRAMMAR_NO_NODE)
            return GRAMMAR_NO_NODE;
        if (!made) {
            net->nodes[parentNode].succ[at] = joined;
            continue;
        }
        f.at = at;
        if (!frames.push(AlignFrame{t, joined, 0, 0}))
            return GRAMMAR_NO_NODE;
    }
}

grammarNet *alignNets(grammarNet *a, grammarNet *b)
{
    using namespace net_tools;
    if (a == nullptr || b == nullptr)
        return nullptr;
    grammarNet *first = a->nNodes >= b->nNodes ? a : b;
    grammarNet *second = first == a ? b : a;
    grammarNet *result = unionOf(first, second);
    if (result != nullptr && second != first)
        freeGrammar(second);
    return result;
}

void copyWordAttributes(grammarNet *netA, uint32_t a, const grammarNet *netB, uint32_t b)
{
    using namespace net_tools;
    if (netA == nullptr || netB == nullptr || a >= netA->nNodes || b >= netB->nNodes)
        return;
    // Pairs met once are not walked again, so that loops in either network end.
    const uint64_t pairs = static_cast<uint64_t>(netA->nNodes) * netB->nNodes;
    if (pairs > UINT32_MAX)
        return;
    idSet met;
    GrowList<uint64_t> stack;
    if (!idSetInit(&met))
        return;
    if (!stack.push((static_cast<uint64_t>(a) << 32) | b)) {
        idSetFree(&met);
        return;
    }
    while (!stack.empty()) {
        const uint64_t top = stack.top();
        stack.pop();
        const uint32_t x = static_cast<uint32_t>(top >> 32), y = static_cast<uint32_t>(top);
        if (idSetInsert(&met, x * netB->nNodes + y) != 1)
            continue;
        grammarNode &node = netA->nodes[x];
        if (wordMatches(netA, x, netB, y)) {
            node.garbage = netB->nodes[y].garbage;
            node.prior = netB->nodes[y].prior;
            node.durWeight = netB->nodes[y].durWeight;
            node.phone = 0xFFFFFFFFu;
        }
        const bool wordNext = firstWordSuccessor(netA, x, netA->nNodes) != GRAMMAR_NO_NODE;
        const grammarNode &other = netB->nodes[y];
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= netA->nNodes)
                continue;
            bool ok = true;
            if (!wordNext)
                ok = stack.push((static_cast<uint64_t>(s) << 32) | y);
            for (uint32_t f = 0; wordNext && ok && f < other.nSucc; ++f)
                ok = other.succ[f] >= netB->nNodes || stack.push((static_cast<uint64_t>(s) << 32) | other.succ[f]);
            if (!ok) {
                idSetFree(&met);
                return;
            }
        }
    }
    idSetFree(&met);
}

void mergeNetInto(grammarNet *net, const grammarNet *other)
{
    using namespace net_tools;
    if (net == nullptr || other == nullptr)
        return;
    grammarNet *copy = net_maintenance::cloneNet(other);
    grammarNet *work = net_maintenance::cloneNet(net);
    grNodePool *pool = work == nullptr ? nullptr : createNodePool(work);
    bool ok = copy != nullptr && pool != nullptr;
    const uint32_t n = net->nNodes;
    for (uint32_t k = 0; ok && k < n; ++k) {
        grammarNode &node = work->nodes[k];
        node.phone = 0xFFFFFFFFu;
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] >= n)
                node.pred[e] = GRAMMAR_START_MARKER;
    }
    for (uint32_t a = 0; ok && a < n; ++a)
        for (uint32_t b = 0; b < copy->nNodes; ++b)
            if (isEntry(work, a) && isEntry(copy, b))
                copyWordAttributes(work, a, copy, b);
    // The copy's nodes join the network as nodes of their own; the rebuilds then share what the two have in common.
    WorkArray<uint32_t> place(ok ? copy->nNodes : 0, GRAMMAR_NO_NODE);
    ok = ok && place.ok();
    for (uint32_t k = 0; ok && k < copy->nNodes; ++k) {
        place[k] = takeFreeNode(work, pool);
        ok = place[k] != GRAMMAR_NO_NODE;
    }
    for (uint32_t k = 0; ok && k < copy->nNodes; ++k) {
        grammarNode &from = copy->nodes[k];
        grammarNode &to = work->nodes[place[k]];
        const uint32_t *succ = from.succ, *pred = from.pred;
        const uint32_t nSucc = from.nSucc, nPred = from.nPred;
        to = from;
        to.succ = to.pred = nullptr;
        to.nSucc = to.nPred = 0;
        to.phone = 0;
        for (uint32_t e = 0; e < nSucc && ok; ++e)
            ok = appendTo(to.succ, to.nSucc, succ[e] < copy->nNodes ? place[succ[e]] : work->nNodes);
        for (uint32_t e = 0; e < nPred && ok; ++e)
            ok = appendTo(to.pred, to.nPred, pred[e] < copy->nNodes ? place[pred[e]] : GRAMMAR_START_MARKER);
        if (ok && (from.flags & GRAMMAR_TEXT) != 0) {
            const char *text = labelOf(copy, k);
            to.label = poolAppend(work, text, std::strlen(text));
            ok = to.label != GRAMMAR_NO_NAME;
        }
    }
    freeGrammar(copy);
    freeNodePool(pool);
    if (!ok) {
        freeGrammar(work);
        return;
    }
    // Spare nodes nothing reaches are dropped by the rebuilds.
    const uint32_t mask = netKindMask(work);
    determinizeNet(work);
    minimizeNet(work);
    compactNet(work, nullptr);
    topologicalOrder(work, mask == (GRAMMAR_PHONE | GRAMMAR_TEXT) ? 0 : 1);
    net_maintenance::replaceNet(net, work);
}

int32_t sameNodeAndWord(uint32_t count, const grammarNet *net, uint32_t x, uint32_t y)
{
    using namespace net_tools;
    if (net == nullptr || x >= net->nNodes || y >= net->nNodes)
        return 0;
    const grammarNode &a = net->nodes[x], &b = net->nodes[y];
    if (a.minDur != b.minDur || a.maxDur != b.maxDur || a.wordScore != b.wordScore || a.garbage != b.garbage ||
        a.prior != b.prior || a.durWeight != b.durWeight)
        return 0;
    const uint32_t limit = count < net->nNodes ? count : net->nNodes;
    const uint32_t wx = firstWordSuccessor(net, x, limit), wy = firstWordSuccessor(net, y, limit);
    if (wx == GRAMMAR_NO_NODE || wy == GRAMMAR_NO_NODE)
        return wx == wy;
    return std::strcmp(labelOf(net, wx), labelOf(net, wy)) == 0;
}

int32_t sameNodeMapped(const grammarNet *netA, uint32_t a, const grammarNet *netB, uint32_t b,
                       const nodeCandidates *candidates, uint32_t depth)
{
    using namespace net_tools;
    if (netA == nullptr || netB == nullptr || a >= netA->nNodes || b >= netB->nNodes)
        return 0;
    const grammarNode &x = netA->nodes[a], &y = netB->nodes[b];
    if (x.nSucc != y.nSucc || x.nPred != y.nPred || x.flags != y.flags || x.acousticModel != y.acousticModel ||
        x.garbage != y.garbage || x.prior != y.prior)
        return 0;
    if ((x.flags & GRAMMAR_TEXT) != 0 ? std::strcmp(labelOf(netA, a), labelOf(netB, b)) != 0 : x.label != y.label)
        return 0;
    if (depth == 0 || candidates == nullptr || (x.nSucc == 0 && x.nPred == 0))
        return 1;
    // Entries pair up as a matching rather than first fit, so that an order of the lists never parts equal nodes.
    const auto fits = [&](uint32_t s, uint32_t t) {
        const bool sNode = s < netA->nNodes, tNode = t < netB->nNodes;
        if (!sNode || !tNode)
            return !sNode && !tNode;
        const nodeCandidates &c = candidates[s];
        if (c.count == 1)
            return c.nodes[0] == t;
        return c.count >= 2 && listHas(c.nodes, c.count, t) &&
               sameNodeMapped(netA, s, netB, t, candidates, depth - 1) != 0;
    };
    return listsPairUp(x.succ, y.succ, x.nSucc, fits) != 0 && listsPairUp(x.pred, y.pred, x.nPred, fits) != 0;
}

int32_t netsDiffer(const grammarNet *netA, const grammarNet *netB)
{
    using namespace net_tools;
    if (netA == nullptr || netB == nullptr || netA->nNodes != netB->nNodes)
        return 1;
    const uint32_t n = netA->nNodes;
    if (n == 0)
        return 0;
    auto *candidates = static_cast<nodeCandidates *>(dbMalloc(n * sizeof(nodeCandidates)));
    if (candidates == nullptr)
        return 1;
    std::memset(candidates, 0, n * sizeof(nodeCandidates));
    int32_t differ = 0;
    bool ambiguous = false;
    for (uint32_t a = 0; a < n && differ == 0; ++a) {
        GrowList<uint32_t> found;
        for (uint32_t b = 0; b < n; ++b)
            if (sameNodeMapped(netA, a, netB, b, nullptr, 0) != 0 && !found.push(b))
                differ = 1;
        if (found.count == 0)
            differ = 1;
        ambiguous = ambiguous || found.count >= 2;
        candidates[a].nodes = found.data;
        candidates[a].count = found.count;
        found.data = nullptr;
    }
    // Narrowing passes: a candidate stays only while its neighbours can still correspond through the current lists.
    // Each pass looks one step deep over the lists the previous passes narrowed, which reaches as far as deeper
    // looks would while each pass stays linear in the lists.
    for (uint32_t d = 1; d <= n && ambiguous && differ == 0; ++d) {
        bool changed = false;
        ambiguous = false;
        for (uint32_t a = 0; a < n && differ == 0; ++a) {
            nodeCandidates &c = candidates[a];
            if (c.count < 2)
                continue;
            uint32_t kept = 0;
            for (uint32_t k = 0; k < c.count; ++k)
                if (sameNodeMapped(netA, a, netB, c.nodes[k], candidates, 1) != 0)
                    c.nodes[kept++] = c.nodes[k];
            changed = changed || kept != c.count;
            c.count = kept;
            if (kept == 0)
                differ = 1;
            ambiguous = ambiguous || kept >= 2;
        }
        if (!changed)
            break;
    }
    // What stays ambiguous, and the final check of every list entry, is settled by a search for a mapping.
    if (differ == 0)
        differ = settleMapping(netA, netB, candidates);
    freeCandidates(candidates, n);
    return differ;
}

float netSimilarity(const grammarNet *netA, const grammarNet *netB)
{
    using namespace net_tools;
    grammarNet *copyA = net_maintenance::cloneNet(netA);
    grammarNet *copyB = net_maintenance::cloneNet(netB);
    if (copyA == nullptr || copyB == nullptr) {
        freeGrammar(copyA);
        freeGrammar(copyB);
        return -1.0f;
    }
    const uint32_t ca = plainPrefix(copyA), cb = plainPrefix(copyB);
    // Without a unit node on either side there is nothing to compare (the measure would divide by zero).
    if (ca == 0 || cb == 0) {
        freeGrammar(copyA);
        freeGrammar(copyB);
        return -1.0f;
    }
    // alignNets frees the smaller copy when it succeeds.
    grammarNet *larger = copyA->nNodes >= copyB->nNodes ? copyA : copyB;
    grammarNet *joined = alignNets(copyA, copyB);
    if (joined == nullptr) {
        freeGrammar(copyA);
        freeGrammar(copyB);
        return -1.0f;
    }
    freeGrammar(larger);
    keepKindFlags(joined);
    minimizeNet(joined);
    const uint32_t cu = countPlainNodes(joined);
    freeGrammar(joined);
    const double ratio = (static_cast<double>(ca) + static_cast<double>(cb) - static_cast<double>(cu)) /
                         static_cast<double>(ca < cb ? ca : cb);
    return static_cast<float>(ratio);
}

} // extern "C"
