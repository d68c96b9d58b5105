// The node order every later compiler pass relies on: arcs go from lower to higher indices, except the arcs into the
// cycle breakers, which are placed first.
//
// The considered nodes are the leading part of the array (up to the last phone node, or up to the last unit node);
// the ones behind them keep their places. Cycle nodes carry the working mark GRAMMAR_VISITED while a call runs and
// lose it before it returns.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/None.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace topological_order {
namespace {

bool marked(const grammarNode &node)
{
    return (node.flags & GRAMMAR_VISITED) != 0;
}

bool anyMarked(const grammarNet *net, const uint32_t *list, uint32_t n, uint32_t count)
{
    for (uint32_t e = 0; e < n; ++e)
        if (list[e] < count && marked(net->nodes[list[e]]))
            return true;
    return false;
}

uint32_t *allocIndices(size_t n)
{
    return static_cast<uint32_t *>(dbMalloc((n == 0 ? 1 : n) * sizeof(uint32_t)));
}

// The number of leading nodes the mode orders: up to the last phone node (mode bit 0), else up to the last unit node.
uint32_t consideredCount(const grammarNet *net, uint32_t mode)
{
    uint32_t count = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const uint16_t flags = net->nodes[k].flags;
        const bool wanted =
            (mode & 1) != 0 ? (flags & GRAMMAR_PHONE) != 0 : (flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0;
        if (wanted)
            count = k + 1;
    }
    return count;
}

// In modes with bit 1 a breaker must stand at or before the last node that an arc enters from itself or from behind:
// the nodes past it are already in order among themselves.
uint32_t candidateLimit(const grammarNet *net, uint32_t count, uint32_t mode)
{
    if ((mode & 2) == 0)
        return count;
    uint32_t limit = 0;
    for (uint32_t k = 0; k < count; ++k) {
        const grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] < count && node.pred[e] >= k)
                limit = k + 1;
    }
    return limit;
}

// Whether v lies on a cycle of the nodes that inSet accepts: a walk over successors from v comes back to v. seen and
// stack hold count entries; seen entries equal to stamp were visited by this walk.
template <typename InSet>
bool onCycle(const grammarNet *net, uint32_t count, uint32_t v, InSet inSet, uint32_t *seen, uint32_t stamp,
             uint32_t *stack)
{
    uint32_t top = 0;
    stack[top++] = v;
    seen[v] = stamp;
    while (top > 0) {
        const grammarNode &node = net->nodes[stack[--top]];
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= count || !inSet(s))
                continue;
            if (s == v)
                return true;
            if (seen[s] != stamp) {
                seen[s] = stamp;
                stack[top++] = s;
            }
        }
    }
    return false;
}

// The scratch of one ordering: the placement order, each node's unplaced-predecessor count and sweep, the arcs by
// predecessor (successor lists may hold one-way marker links, so the predecessor lists are the ones read), a heap of
// nodes ready to place and the walk arrays of the cycle tests.
struct Scratch {
    uint32_t *order;
    uint32_t *waiting;
    uint32_t *sweep;
    uint32_t *outStart;
    uint32_t *out;
    uint64_t *heap;
    uint32_t *work; // 3 × count: component ids, walk stamps, walk stack
};

void freeScratch(Scratch *s)
{
    dbFree(s->order);
    dbFree(s->waiting);
    dbFree(s->sweep);
    dbFree(s->outStart);
    dbFree(s->out);
    dbFree(s->heap);
    dbFree(s->work);
}

bool allocScratch(Scratch *s, const grammarNet *net, uint32_t count)
{
    std::memset(s, 0, sizeof(*s));
    size_t arcs = 0;
    for (uint32_t k = 0; k < count; ++k)
        arcs += net->nodes[k].nPred;
    s->order = allocIndices(count);
    s->waiting = allocIndices(count);
    s->sweep = allocIndices(count);
    s->outStart = allocIndices(static_cast<size_t>(count) + 1);
    s->out = allocIndices(arcs);
    s->heap = static_cast<uint64_t *>(dbMalloc((count == 0 ? 1 : count) * sizeof(uint64_t)));
    s->work = allocIndices(3 * static_cast<size_t>(count));
    if (s->order == nullptr || s->waiting == nullptr || s->sweep == nullptr || s->outStart == nullptr ||
        s->out == nullptr || s->heap == nullptr || s->work == nullptr) {
        freeScratch(s);
        return false;
    }
    return true;
}

// Arcs p -> j of considered nodes, grouped by p, read from the predecessor lists.
void buildArcsByPredecessor(const grammarNet *net, uint32_t count, Scratch *s)
{
    std::memset(s->outStart, 0, (static_cast<size_t>(count) + 1) * sizeof(uint32_t));
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t e = 0; e < net->nodes[j].nPred; ++e)
            if (net->nodes[j].pred[e] < count)
                ++s->outStart[net->nodes[j].pred[e] + 1];
    for (uint32_t p = 0; p < count; ++p)
        s->outStart[p + 1] += s->outStart[p];
    uint32_t *fill = s->waiting; // used as a cursor per predecessor before it holds the counts
    std::memcpy(fill, s->outStart, count * sizeof(uint32_t));
    for (uint32_t j = 0; j < count; ++j)
        for (uint32_t e = 0; e < net->nodes[j].nPred; ++e)
            if (net->nodes[j].pred[e] < count)
                s->out[fill[net->nodes[j].pred[e]]++] = j;
}

// Ready nodes in the order the sweeps reach them: by sweep, then by index.
void heapPush(uint64_t *heap, uint32_t *size, uint64_t key)
{
    uint32_t at = (*size)++;
    while (at > 0 && heap[(at - 1) / 2] > key) {
        heap[at] = heap[(at - 1) / 2];
        at = (at - 1) / 2;
    }
    heap[at] = key;
}

uint64_t heapPop(uint64_t *heap, uint32_t *size)
{
    const uint64_t top = heap[0];
    const uint64_t last = heap[--*size];
    uint32_t at = 0;
    for (;;) {
        uint32_t child = 2 * at + 1;
        if (child >= *size)
            break;
        if (child + 1 < *size && heap[child + 1] < heap[child])
            ++child;
        if (heap[child] >= last)
            break;
        heap[at] = heap[child];
        at = child;
    }
    if (*size > 0)
        heap[at] = last;
    return top;
}

// The extra breaker of a sweep that placed nothing: the lowest-index unplaced node when it lies on a cycle of unplaced
// nodes, else the lowest-index node of the cycle met by walking back over unplaced predecessors from it (every
// unplaced node has an unplaced predecessor when nothing could be placed, so the walk closes a cycle).
uint32_t stallBreaker(const grammarNet *net, uint32_t count, uint32_t *work, uint32_t *stamp)
{
    uint32_t first = 0;
    while (!marked(net->nodes[first]))
        ++first;
    uint32_t *seen = work + count;
    uint32_t *stack = work + 2 * count;
    const auto unplaced = [net](uint32_t k) { return marked(net->nodes[k]); };
    if (onCycle(net, count, first, unplaced, seen, ++*stamp, stack))
        return first;
    const uint32_t walk = ++*stamp;
    uint32_t v = first;
    while (seen[v] != walk) {
        seen[v] = walk;
        const grammarNode &node = net->nodes[v];
        uint32_t next = kNone32;
        for (uint32_t e = 0; e < node.nPred && next == kNone32; ++e)
            if (node.pred[e] < count && marked(net->nodes[node.pred[e]]))
                next = node.pred[e];
        v = next;
    }
    uint32_t lowest = v;
    const grammarNode *node = &net->nodes[v];
    for (uint32_t u = kNone32; u != v;) {
        u = kNone32;
        for (uint32_t e = 0; e < node->nPred && u == kNone32; ++e)
            if (node->pred[e] < count && marked(net->nodes[node->pred[e]]))
                u = node->pred[e];
        lowest = u < lowest ? u : lowest;
        node = &net->nodes[u];
    }
    return lowest;
}

// Places node k: unmarks it, appends it and readies the successors it was the last marked predecessor of.
void place(grammarNet *net, Scratch *s, uint32_t *placed, uint32_t *heapSize, uint32_t k, bool breaker)
{
    net->nodes[k].flags = static_cast<uint16_t>(net->nodes[k].flags & ~GRAMMAR_VISITED);
    s->order[(*placed)++] = k;
    for (uint32_t e = s->outStart[k]; e < s->outStart[k + 1]; ++e) {
        const uint32_t j = s->out[e];
        if (!marked(net->nodes[j]))
            continue;
        // A later node of the same sweep can follow k; an earlier one, or any node after a breaker, waits for the
        // next sweep.
        const uint32_t at = breaker || j < k ? s->sweep[k] + 1 : s->sweep[k];
        s->sweep[j] = at > s->sweep[j] ? at : s->sweep[j];
        if (--s->waiting[j] == 0)
            heapPush(s->heap, heapSize, (static_cast<uint64_t>(s->sweep[j]) << 32) | j);
    }
}

} // namespace
} // namespace topological_order

extern "C" {

uint32_t trimAcyclicMarks(grammarNet *net, uint32_t count)
{
    using topological_order::anyMarked;
    using topological_order::marked;
    if (net == nullptr || net->nodes == nullptr)
        return 0;
    count = count < net->nNodes ? count : net->nNodes;
    for (bool changed = true; changed;) {
        changed = false;
        for (uint32_t k = 0; k < count; ++k) {
            grammarNode &node = net->nodes[k];
            if (marked(node) && !anyMarked(net, node.pred, node.nPred, count)) {
                node.flags = static_cast<uint16_t>(node.flags & ~GRAMMAR_VISITED);
                changed = true;
            }
        }
        for (uint32_t k = count; k-- > 0;) {
            grammarNode &node = net->nodes[k];
            if (marked(node) && !anyMarked(net, node.succ, node.nSucc, count)) {
                node.flags = static_cast<uint16_t>(node.flags & ~GRAMMAR_VISITED);
                changed = true;
            }
        }
    }
    uint32_t left = 0;
    for (uint32_t k = 0; k < count; ++k)
        left += marked(net->nodes[k]) ? 1 : 0;
    return left;
}

uint32_t collectMarkedComponent(grammarNet *net, uint32_t count, uint32_t node, uint32_t *members)
{
    using topological_order::marked;
    if (net == nullptr || members == nullptr || node >= count || node >= net->nNodes || !marked(net->nodes[node]))
        return 0;
    count = count < net->nNodes ? count : net->nNodes;
    uint32_t size = 0;
    members[size++] = node;
    net->nodes[node].flags = static_cast<uint16_t>(net->nodes[node].flags & ~GRAMMAR_VISITED);
    for (uint32_t at = 0; at < size; ++at) {
        const grammarNode &n = net->nodes[members[at]];
        for (int side = 0; side < 2; ++side) {
            const uint32_t *list = side == 0 ? n.succ : n.pred;
            const uint32_t len = side == 0 ? n.nSucc : n.nPred;
            for (uint32_t e = 0; e < len; ++e) {
                const uint32_t m = list[e];
                if (m < count && marked(net->nodes[m])) {
                    net->nodes[m].flags = static_cast<uint16_t>(net->nodes[m].flags & ~GRAMMAR_VISITED);
                    members[size++] = m;
                }
            }
        }
    }
    return size;
}

uint32_t findLargestMarkedComponent(grammarNet *net, uint32_t count, uint32_t candidates, uint32_t *work)
{
    using topological_order::marked;
    using topological_order::onCycle;
    if (net == nullptr || work == nullptr)
        return kNone32;
    count = count < net->nNodes ? count : net->nNodes;
    candidates = candidates < count ? candidates : count;
    // Each component is collected (unmarking it) into the front of work, measured, and marked again at the end; the
    // back two thirds serve the cycle tests, which look at one component at a time.
    uint32_t *members = work;
    uint32_t *seen = work + count;
    uint32_t *stack = work + 2 * count;
    uint32_t collected = 0;
    uint32_t best = kNone32;
    uint32_t bestSize = 0;
    for (uint32_t k = 0; k < count; ++k)
        seen[k] = 0;
    uint32_t stamp = 0;
    for (uint32_t k = 0; k < candidates; ++k) {
        if (!marked(net->nodes[k]))
            continue;
        const uint32_t start = collected;
        const uint32_t size = collectMarkedComponent(net, count, k, members + start);
        collected += size;
        if (size <= bestSize)
            continue;
        // The component's first node is its breaker unless it only joins cycles; then the next one on a cycle.
        const uint32_t componentStamp = ++stamp;
        for (uint32_t m = start; m < collected; ++m)
            seen[members[m]] = componentStamp;
        const auto inComponent = [seen, componentStamp](uint32_t v) { return seen[v] >= componentStamp; };
        uint32_t breaker = kNone32;
        for (uint32_t v = k; v < candidates && breaker == kNone32; ++v)
            if (inComponent(v) && onCycle(net, count, v, inComponent, seen, ++stamp, stack))
                breaker = v;
        if (breaker != kNone32) {
            best = breaker;
            bestSize = size;
        }
    }
    for (uint32_t m = 0; m < collected; ++m)
        net->nodes[members[m]].flags = static_cast<uint16_t>(net->nodes[members[m]].flags | GRAMMAR_VISITED);
    return best;
}

int32_t permuteNodes(grammarNet *net, const uint32_t *order, uint32_t count)
{
    if (net == nullptr || order == nullptr || count > net->nNodes)
        return 0;
    uint32_t *newIndex = static_cast<uint32_t *>(dbMalloc((count == 0 ? 1 : count) * sizeof(uint32_t)));
    grammarNode *moved = static_cast<grammarNode *>(dbMalloc((count == 0 ? 1 : count) * sizeof(grammarNode)));
    if (newIndex == nullptr || moved == nullptr) {
        dbFree(newIndex);
        dbFree(moved);
        return 0;
    }
    for (uint32_t k = 0; k < count; ++k)
        newIndex[k] = GRAMMAR_START_MARKER;
    bool valid = true;
    for (uint32_t k = 0; k < count && valid; ++k) {
        valid = order[k] < count && newIndex[order[k]] == GRAMMAR_START_MARKER;
        if (valid)
            newIndex[order[k]] = k;
    }
    if (valid) {
        for (uint32_t k = 0; k < count; ++k)
            moved[k] = net->nodes[order[k]];
        std::memcpy(net->nodes, moved, count * sizeof(grammarNode));
        // Every list, the trailing nodes' and one-way marker links included, names the moved nodes anew.
        for (uint32_t k = 0; k < net->nNodes; ++k) {
            grammarNode &node = net->nodes[k];
            for (uint32_t e = 0; e < node.nSucc; ++e)
                if (node.succ[e] < count)
                    node.succ[e] = newIndex[node.succ[e]];
            for (uint32_t e = 0; e < node.nPred; ++e)
                if (node.pred[e] < count)
                    node.pred[e] = newIndex[node.pred[e]];
        }
        sortArcLists(net);
    }
    dbFree(newIndex);
    dbFree(moved);
    return valid ? 1 : 0;
}

void renumberNodeReferences(grammarNet *net, uint32_t node, uint32_t from, uint32_t to)
{
    if (net == nullptr || node >= net->nNodes || from == to)
        return;
    const grammarNode &n = net->nodes[node];
    const auto rewrite = [from, to](uint32_t *list, uint32_t len) {
        for (uint32_t e = 0; e < len; ++e)
            if (list[e] == from)
                list[e] = to;
    };
    // Successors list the node as predecessor and predecessors list it as successor; the node itself (a loop, named
    // from in its own lists) is rewritten last, so that its lists still name its neighbours while they are visited.
    for (uint32_t e = 0; e < n.nSucc; ++e)
        if (n.succ[e] < net->nNodes && n.succ[e] != node && n.succ[e] != from)
            rewrite(net->nodes[n.succ[e]].pred, net->nodes[n.succ[e]].nPred);
    for (uint32_t e = 0; e < n.nPred; ++e)
        if (n.pred[e] < net->nNodes && n.pred[e] != node && n.pred[e] != from)
            rewrite(net->nodes[n.pred[e]].succ, net->nodes[n.pred[e]].nSucc);
    rewrite(net->nodes[node].succ, net->nodes[node].nSucc);
    rewrite(net->nodes[node].pred, net->nodes[node].nPred);
}

void topologicalOrder(grammarNet *net, uint32_t mode)
{
    using namespace topological_order;
    if (net == nullptr || net->nodes == nullptr)
        return;
    const uint32_t count = consideredCount(net, mode);
    if (count == 0)
        return;
    Scratch s;
    if (!allocScratch(&s, net, count))
        return;
    for (uint32_t k = 0; k < count; ++k)
        net->nodes[k].flags = static_cast<uint16_t>(net->nodes[k].flags | GRAMMAR_VISITED);
    trimAcyclicMarks(net, count);
    // One breaker per component of cycle nodes, largest component first.
    const uint32_t limit = candidateLimit(net, count, mode);
    uint32_t nBreakers = 0;
    for (;;) {
        const uint32_t breaker = findLargestMarkedComponent(net, count, limit, s.work);
        if (breaker == kNone32)
            break;
        collectMarkedComponent(net, count, breaker, s.work);
        s.order[nBreakers++] = breaker;
    }
    for (uint32_t k = 0; k < count; ++k) {
        net->nodes[k].flags = static_cast<uint16_t>(net->nodes[k].flags & ~GRAMMAR_VISITED);
        s.sweep[k] = 0;
    }
    buildArcsByPredecessor(net, count, &s);
    std::memset(s.waiting, 0, count * sizeof(uint32_t));
    for (uint32_t p = 0; p < count; ++p)
        for (uint32_t e = s.outStart[p]; e < s.outStart[p + 1]; ++e)
            ++s.waiting[s.out[e]];
    for (uint32_t k = 0; k < count; ++k)
        net->nodes[k].flags = static_cast<uint16_t>(net->nodes[k].flags | GRAMMAR_VISITED);
    // The sweeps in index order, done as one pass over a heap keyed by (sweep, index): a node is placed in the first
    // sweep that finds all its predecessors placed, so the heap yields the sweeps' order without rescanning.
    uint32_t placed = 0;
    uint32_t heapSize = 0;
    const uint32_t breakers = nBreakers;
    for (uint32_t b = 0; b < breakers; ++b)
        place(net, &s, &placed, &heapSize, s.order[b], true);
    // Nodes without predecessors go in the first sweep (the breakers' successors are already waiting in the heap).
    for (uint32_t k = 0; k < count; ++k)
        if (marked(net->nodes[k]) && s.waiting[k] == 0 && s.sweep[k] == 0) {
            s.sweep[k] = 1;
            heapPush(s.heap, &heapSize, (1ull << 32) | k);
        }
    uint32_t stamp = 0;
    uint32_t *seen = s.work + count;
    for (uint32_t k = 0; k < count; ++k)
        seen[k] = 0;
    while (placed < count) {
        if (heapSize == 0) {
            // A sweep placed nothing: nested cycles are left that the breakers did not open.
            const uint32_t lastSweep = placed == 0 ? 0 : s.sweep[s.order[placed - 1]];
            const uint32_t b = stallBreaker(net, count, s.work, &stamp);
            s.sweep[b] = lastSweep + 1;
            place(net, &s, &placed, &heapSize, b, true);
            continue;
        }
        const uint32_t k = static_cast<uint32_t>(heapPop(s.heap, &heapSize) & 0xFFFFFFFFu);
        if (marked(net->nodes[k]))
            place(net, &s, &placed, &heapSize, k, false);
    }
    permuteNodes(net, s.order, count);
    freeScratch(&s);
}

} // extern "C"
