// Passes that tidy a grammar network around its rebuilds: a size-guarded optimisation, free-node pools and
// compaction, dead-node removal, reordering, reachability marks and cutting the network down to its leading nodes.
//
// The passes use a node's phone field as working storage, as the rebuilds do; its value afterwards means nothing.
#include "Recognizer/Grammar/NetMaintenance.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"

#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace net_maintenance {

// Free nodes a fresh pool appends; each later growth doubles the number.
constexpr uint32_t kFirstSpareNodes = 10;
// Keeps a grammar network's node array consistent as nodes come and go. List entries at or past
// nNodes stand for markers, and passes that change the count rename successor entries so the end
// marker follows the new count. Free nodes carry GRAMMAR_FREE_LABEL with no flags or lists. A node
// pool hands them out and refills by appending batches that double in size, removeDeadNodes turns
// unreachable nodes into free ones, and compactNet moves nodes down into the holes. Reachability
// marks are bits ORed into the phone field, which swapNodeRefs also uses for its stamps.
constexpr uint32_t kForwardMark = 1;
constexpr uint32_t kBackwardMark = 2;
// A node is live only when both marks are set: reached forward from an entry and backward from an
// exit.
constexpr uint32_t kLive = kForwardMark | kBackwardMark;
// Alignment flags that make a live node's word successors live.
constexpr uint16_t kWordSuccessorSeen = ALIGN_HAS_WORD | ALIGN_SECOND_WORD;

// Deep-copies the pool and every node through copyNode. The copy is zeroed first, so a failure
// hands freeGrammar a net whose unset fields are zero. A net with no nodes comes back with a null
// node array.
grammarNet *cloneNet(const grammarNet *net)
{
    if (net == nullptr)
        return nullptr;
    grammarNet *copy = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    if (copy == nullptr)
        return nullptr;
    std::memset(copy, 0, sizeof(*copy));
    copy->nameOffset = net->nameOffset;
    if (net->poolLength != 0) {
        copy->pool = static_cast<uint8_t *>(dbMalloc(net->poolLength));
        if (copy->pool == nullptr) {
            freeGrammar(copy);
            return nullptr;
        }
        std::memcpy(copy->pool, net->pool, net->poolLength);
        copy->poolLength = net->poolLength;
    }
    if (net->nNodes == 0)
        return copy;
    copy->nodes = static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(net->nNodes) * sizeof(grammarNode)));
    if (copy->nodes == nullptr) {
        freeGrammar(copy);
        return nullptr;
    }
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        // nNodes grows as each copy starts, so freeGrammar after a failed copyNode sees only nodes
        // whose copy was begun, never the uninitialised rest of the array.
        copy->nNodes = k + 1;
        if (!grammar_parser::copyNode(net->nodes[k], &copy->nodes[k])) {
            freeGrammar(copy);
            return nullptr;
        }
    }
    return copy;
}

// Releases net's node lists, node array and pool, then takes over from's fields and frees only the
// from block, whose arrays now belong to net. from must be a dbMalloc block, as cloneNet returns,
// and must not be used afterwards.
void replaceNet(grammarNet *net, grammarNet *from)
{
    for (uint32_t k = 0; net->nodes != nullptr && k < net->nNodes; ++k) {
        dbFree(net->nodes[k].succ);
        dbFree(net->nodes[k].pred);
    }
    dbFree(net->nodes);
    dbFree(net->pool);
    *net = *from;
    dbFree(from);
}

// The lists are released and every field is zeroed before the label is set, giving exactly the
// shape isFreeNode tests for.
void resetToFreeNode(grammarNode *node)
{
    dbFree(node->pred);
    dbFree(node->succ);
    std::memset(node, 0, sizeof(*node));
    node->label = GRAMMAR_FREE_LABEL;
}

bool isFreeNode(const grammarNode &node)
{
    return node.label == GRAMMAR_FREE_LABEL && node.flags == 0 && node.nSucc == 0 && node.nPred == 0;
}

// Grows the free list to 16 and then by doubling. A wrapped capacity or a failed realloc returns
// false with the pool unchanged.
bool pushFreeNode(grNodePool *pool, uint32_t node)
{
    if (pool->count == pool->capacity) {
        const uint32_t grown = pool->capacity == 0 ? 16 : pool->capacity * 2;
        if (grown <= pool->capacity)
            return false;
        auto *moved = static_cast<uint32_t *>(dbRealloc(pool->free, static_cast<size_t>(grown) * sizeof(uint32_t)));
        if (moved == nullptr)
            return false;
        pool->free = moved;
        pool->capacity = grown;
    }
    pool->free[pool->count++] = node;
    return true;
}

// Removes every entry equal to value, keeping order, and frees the list once nothing is left, so
// an empty list is null.
void dropEntries(uint32_t *&list, uint32_t &count, uint32_t value)
{
    uint32_t kept = 0;
    for (uint32_t e = 0; e < count; ++e)
        if (list[e] != value)
            list[kept++] = list[e];
    count = kept;
    if (count == 0) {
        dbFree(list);
        list = nullptr;
    }
}

// Keeps the entries the predicate accepts (order kept), freeing an emptied list.
template <typename Keep> void filterList(uint32_t *&list, uint32_t &count, Keep keep)
{
    uint32_t kept = 0;
    for (uint32_t e = 0; e < count; ++e)
        if (keep(list[e]))
            list[kept++] = list[e];
    count = kept;
    if (count == 0) {
        dbFree(list);
        list = nullptr;
    }
}

// Frees the nodes from count to oldCount and takes their indices out of the lists of the nodes below count; entries
// at or past oldCount (the markers) stay.
void dropNodesFrom(grammarNet *net, uint32_t count, uint32_t oldCount)
{
    for (uint32_t k = count; k < oldCount; ++k) {
        dbFree(net->nodes[k].succ);
        dbFree(net->nodes[k].pred);
    }
    // With count 5 and oldCount 8, entries 5 to 7 go, and 8, the old end marker, keeps its value.
    const auto kept = [count, oldCount](uint32_t entry) { return entry < count || entry >= oldCount; };
    for (uint32_t k = 0; k < count; ++k) {
        filterList(net->nodes[k].succ, net->nodes[k].nSucc, kept);
        filterList(net->nodes[k].pred, net->nodes[k].nPred, kept);
    }
}

// Appends spare free nodes; successor entries that named the old end marker follow it to the new count.
bool appendFreeNodes(grammarNet *net, grNodePool *pool, uint32_t spare)
{
    // spare must be non-zero and keep the new count at most GRAMMAR_RESERVED - 1. The pool's room
    // is made before the nodes move, so a failed node realloc leaves a larger pool but the same
    // pool count and an unchanged net.
    const uint32_t n = net->nNodes;
    if (spare == 0 || spare > GRAMMAR_RESERVED - 1 - n || pool->count > UINT32_MAX - spare)
        return false;
    const uint32_t grownCount = n + spare;
    if (pool->capacity < pool->count + spare) {
        auto *moved = static_cast<uint32_t *>(
            dbRealloc(pool->free, (static_cast<size_t>(pool->count) + spare) * sizeof(uint32_t)));
        if (moved == nullptr)
            return false;
        pool->free = moved;
        pool->capacity = pool->count + spare;
    }
    auto *nodes =
        static_cast<grammarNode *>(dbRealloc(net->nodes, static_cast<size_t>(grownCount) * sizeof(grammarNode)));
    if (nodes == nullptr)
        return false;
    net->nodes = nodes;
    // Entries from n up to the new count named the end marker at n, so they move to the new end:
    // with 20 nodes and 10 spare, an entry 20 becomes 30.
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t e = 0; e < nodes[k].nSucc; ++e)
            if (nodes[k].succ[e] >= n && nodes[k].succ[e] < grownCount)
                nodes[k].succ[e] = grownCount;
    // The new nodes are zeroed, labelled free and pushed in ascending order, so the pool hands out
    // the highest index first.
    for (uint32_t k = n; k < grownCount; ++k) {
        std::memset(&nodes[k], 0, sizeof(grammarNode));
        nodes[k].label = GRAMMAR_FREE_LABEL;
        pool->free[pool->count++] = k;
    }
    net->nNodes = grownCount;
    return true;
}

// Ors mark into the phone field of start and of every node its lists (successors or predecessors) reach.
void markReachable(grammarNet *net, uint32_t start, uint32_t mark, bool forward)
{
    // A start that is out of range or already marked is skipped, so an already marked region is
    // not walked again.
    if (net == nullptr || start >= net->nNodes || (net->nodes[start].phone & mark) != 0)
        return;
    GrowList<uint32_t> stack;
    net->nodes[start].phone |= mark;
    // The walk is depth-first with an explicit stack. A failed push stops it, leaving only part of
    // the reachable nodes marked.
    if (!stack.push(start))
        return;
    while (!stack.empty()) {
        const uint32_t k = stack.top();
        stack.pop();
        const grammarNode &node = net->nodes[k];
        const uint32_t *list = forward ? node.succ : node.pred;
        const uint32_t count = forward ? node.nSucc : node.nPred;
        for (uint32_t e = 0; e < count; ++e) {
            const uint32_t next = list[e];
            // Marker entries are not nodes and are skipped, as are nodes that already carry the
            // mark.
            if (next >= net->nNodes || (net->nodes[next].phone & mark) != 0)
                continue;
            net->nodes[next].phone |= mark;
            if (!stack.push(next))
                return;
        }
    }
}

// True when the list names a marker, that is, an entry at or past nNodes.
bool hasNonNode(const uint32_t *list, uint32_t count, uint32_t nNodes)
{
    for (uint32_t e = 0; e < count; ++e)
        if (list[e] >= nNodes)
            return true;
    return false;
}

// Takes the word labels of the dead nodes out of the pool, unless a surviving text node or the network's name still
// uses their bytes; the surviving offsets move down by what was removed before them.
void removeDeadLabels(grammarNet *net, const WorkArray<uint8_t> &dead)
{
    // drop flags the label bytes of dead nodes that are text but not phone. used flags the bytes
    // of surviving text labels and of the name, and it wins over drop, so shared bytes stay. Dead
    // nodes with both flags touch neither.
    const uint32_t length = net->poolLength;
    if (length == 0 || net->pool == nullptr)
        return;
    WorkArray<uint8_t> used(length, 0), drop(length, 0);
    WorkArray<uint32_t> removedBefore(length + 1, 0);
    // removedBefore holds length + 1 entries, so a length of UINT32_MAX is refused. A failed work
    // allocation leaves the pool untouched.
    if (!used.ok() || !drop.ok() || !removedBefore.ok() || length == UINT32_MAX)
        return;
    // The end of the text at offset, counting its NUL, or the pool's end when no NUL follows.
    const auto textEnd = [net, length](uint32_t offset) {
        const void *nul = std::memchr(net->pool + offset, 0, length - offset);
        return nul == nullptr ? length : static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - net->pool) + 1;
    };
    const auto markText = [&](WorkArray<uint8_t> &bytes, uint32_t offset) {
        if (offset < length)
            for (uint32_t b = offset, end = textEnd(offset); b < end; ++b)
                bytes[b] = 1;
    };
    bool any = false;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        if ((node.flags & GRAMMAR_TEXT) == 0)
            continue;
        if (dead[k] != 0 && (node.flags & (GRAMMAR_TEXT | GRAMMAR_PHONE)) == GRAMMAR_TEXT) {
            markText(drop, node.label);
            any = true;
        } else if (dead[k] == 0) {
            markText(used, node.label);
        }
    }
    if (!any)
        return;
    if (net->nameOffset != GRAMMAR_NO_NAME)
        markText(used, net->nameOffset);
    // removedBefore[b] counts the dropped bytes before b, and kept bytes slide down in place. With
    // six bytes of which the first three are dropped, removedBefore[3] is 3 and a label at offset
    // 3 moves to 0.
    uint32_t kept = 0;
    for (uint32_t b = 0; b < length; ++b) {
        removedBefore[b + 1] = removedBefore[b];
        if (drop[b] != 0 && used[b] == 0)
            ++removedBefore[b + 1];
        else
            net->pool[kept++] = net->pool[b];
    }
    // Only surviving text nodes are renamed; the dead ones are reset afterwards anyway.
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        grammarNode &node = net->nodes[k];
        if (dead[k] == 0 && (node.flags & GRAMMAR_TEXT) != 0 && node.label < length)
            node.label -= removedBefore[node.label];
    }
    if (net->nameOffset != GRAMMAR_NO_NAME && net->nameOffset < length)
        net->nameOffset -= removedBefore[net->nameOffset];
    net->poolLength = kept;
    if (kept == 0) {
        dbFree(net->pool);
        net->pool = nullptr;
    }
}

// The position of each node after the exchanges that bring the word nodes behind all others: the first word node
// changes places with the last other node until none stands before an other node. word holds n entries of work.
void wordsLastPositions(const grammarNet *net, WorkArray<uint32_t> &position, WorkArray<uint8_t> &word)
{
    const uint32_t n = net->nNodes;
    for (uint32_t k = 0; k < n; ++k) {
        position[k] = k;
        word[k] = (net->nodes[k].flags & GRAMMAR_TEXT) != 0;
    }
    // For kinds word, other, word, other: first is 0 and the last other node is 3, so the two swap
    // positions. Then first reaches 2 and last falls to 2, first passes last - 1, and the loop
    // ends with the words at 2 and 3.
    uint32_t first = 0, last = n;
    for (;;) {
        while (first < n && word[first] == 0)
            ++first;
        while (last > 0 && word[last - 1] != 0)
            --last;
        if (first >= n || last == 0 || first > last - 1)
            break;
        const uint32_t other = last - 1;
        position[first] = other;
        position[other] = first;
        // word is updated to the kinds now at those places, so moved nodes are not picked again
        // and each node moves at most once.
        word[first] = 0;
        word[other] = 1;
    }
}

// Renames every list entry through the position map and moves the nodes to their positions.
void applyPositions(grammarNet *net, const WorkArray<uint32_t> &position, WorkArray<grammarNode> &moved)
{
    // Entries at or past n are markers and keep their values. Nodes go through moved because the
    // targets of the position map would otherwise overwrite nodes not yet read.
    const uint32_t n = net->nNodes;
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] < n)
                node.succ[e] = position[node.succ[e]];
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] < n)
                node.pred[e] = position[node.pred[e]];
    }
    for (uint32_t k = 0; k < n; ++k)
        moved[position[k]] = net->nodes[k];
    std::memcpy(net->nodes, moved.data, static_cast<size_t>(n) * sizeof(grammarNode));
}

// Appends text (length bytes and a NUL) to the pool: its offset, or GRAMMAR_NO_NAME without memory or room.
uint32_t poolAppend(grammarNet *net, const char *text, size_t length)
{
    // The new length must stay below GRAMMAR_NO_NAME, so no offset returned can equal the failure
    // value. The test is done in 64 bits.
    if (static_cast<uint64_t>(net->poolLength) + length + 1 >= GRAMMAR_NO_NAME)
        return GRAMMAR_NO_NAME;
    auto *pool = static_cast<uint8_t *>(dbRealloc(net->pool, net->poolLength + length + 1));
    if (pool == nullptr)
        return GRAMMAR_NO_NAME;
    net->pool = pool;
    const uint32_t offset = net->poolLength;
    std::memcpy(pool + offset, text, length);
    pool[offset + length] = 0;
    net->poolLength = static_cast<uint32_t>(offset + length + 1);
    return offset;
}

} // namespace net_maintenance

extern "C" {

void optimizeNet(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr)
        return;
    // The kind mask is read before the rebuilds change the net.
    const uint32_t mask = netKindMask(net);
    grammarNet *before = cloneNet(net);
    // A failed clone leaves the net as it was, without the rebuilds.
    if (before == nullptr)
        return;
    determinizeNet(net);
    minimizeNet(net);
    topologicalOrder(net, mask == (GRAMMAR_PHONE | GRAMMAR_TEXT) ? 0 : 1);
    // A rebuild that grows the node count is undone: with 40 nodes before and 43 after, replaceNet
    // restores the copy; with 43 before and 40 after, the copy is freed.
    if (before->nNodes >= net->nNodes)
        freeGrammar(before);
    else
        replaceNet(net, before);
}

// Sets bit 1 on node and on everything its successors reach. markBackward sets bit 2 along
// predecessors, so a node both walks reach holds kLive.
void markForward(grammarNet *net, uint32_t node)
{
    net_maintenance::markReachable(net, node, net_maintenance::kForwardMark, true);
}

void markBackward(grammarNet *net, uint32_t node)
{
    net_maintenance::markReachable(net, node, net_maintenance::kBackwardMark, false);
}

// Exchanges x and y in node's lists and in the lists of each node those lists name. Each
// neighbour's phone field takes stamp once it is done, so a neighbour listed both as successor and
// predecessor is exchanged only once. A neighbour whose phone already equals stamp counts as done
// and is skipped.
void swapNodeRefs(grammarNet *net, uint32_t node, uint32_t x, uint32_t y, uint32_t stamp)
{
    if (net == nullptr || node >= net->nNodes)
        return;
    // One pass swaps both ways, so entries naming x become y and entries naming y become x in a
    // single visit.
    const auto exchange = [x, y](uint32_t *list, uint32_t count) {
        for (uint32_t e = 0; e < count; ++e) {
            if (list[e] == x)
                list[e] = y;
            else if (list[e] == y)
                list[e] = x;
        }
    };
    grammarNode &own = net->nodes[node];
    exchange(own.succ, own.nSucc);
    exchange(own.pred, own.nPred);
    const auto visit = [&](uint32_t neighbour) {
        if (neighbour >= net->nNodes || net->nodes[neighbour].phone == stamp)
            return;
        grammarNode &other = net->nodes[neighbour];
        other.phone = stamp;
        exchange(other.succ, other.nSucc);
        exchange(other.pred, other.nPred);
    };
    // The node's own lists already name its neighbours by their new indices.
    for (uint32_t e = 0; e < own.nSucc; ++e)
        visit(own.succ[e]);
    for (uint32_t e = 0; e < own.nPred; ++e)
        visit(own.pred[e]);
}

grNodePool *createNodePool(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr)
        return nullptr;
    // The pool starts zeroed. If the first ten free nodes cannot be appended, it is freed and null
    // is returned.
    auto *pool = static_cast<grNodePool *>(dbMalloc(sizeof(grNodePool)));
    if (pool == nullptr)
        return nullptr;
    std::memset(pool, 0, sizeof(*pool));
    if (!appendFreeNodes(net, pool, kFirstSpareNodes)) {
        freeNodePool(pool);
        return nullptr;
    }
    pool->step = kFirstSpareNodes;
    return pool;
}

// When the pool is empty, a batch twice the last one is appended (10, 20, 40 and so on). A doubled
// step that wraps or a failed append returns GRAMMAR_NO_NODE. Appending may move net->nodes, so
// pointers into the node array may not survive this call.
uint32_t takeFreeNode(grammarNet *net, grNodePool *pool)
{
    using namespace net_maintenance;
    if (net == nullptr || pool == nullptr)
        return GRAMMAR_NO_NODE;
    if (pool->count == 0) {
        const uint32_t step = pool->step == 0 ? kFirstSpareNodes : pool->step * 2;
        if (step < pool->step || !appendFreeNodes(net, pool, step))
            return GRAMMAR_NO_NODE;
        pool->step = step;
    }
    return pool->free[--pool->count];
}

void freeNodePool(grNodePool *pool)
{
    if (pool == nullptr)
        return;
    dbFree(pool->free);
    dbFree(pool);
}

// Forward walks start at every node with a marker predecessor, and backward walks at every node
// with a marker successor; a node reached by both is kept. A kept node with either word alignment
// flag also keeps its text successors. Dead nodes are the rest that are not already free: they
// leave the survivors' lists and the pool, then become free nodes, pushed onto pool when one is
// given.
void removeDeadNodes(grammarNet *net, grNodePool *pool)
{
    using namespace net_maintenance;
    if (net == nullptr || net->nNodes == 0)
        return;
    const uint32_t n = net->nNodes;
    // The marks are cleared first, so old phone values cannot pass for them.
    for (uint32_t k = 0; k < n; ++k)
        net->nodes[k].phone = 0;
    for (uint32_t k = 0; k < n; ++k) {
        const grammarNode &node = net->nodes[k];
        if (hasNonNode(node.pred, node.nPred, n))
            markForward(net, k);
        if (hasNonNode(node.succ, node.nSucc, n))
            markBackward(net, k);
    }
    WorkArray<uint8_t> live(n, 0), dead(n, 0);
    if (!live.ok() || !dead.ok())
        return;
    for (uint32_t k = 0; k < n; ++k)
        live[k] = net->nodes[k].phone == kLive;
    for (uint32_t k = 0; k < n; ++k) {
        const grammarNode &node = net->nodes[k];
        // This tests the phone marks, not live, so a text node kept through this loop does not
        // keep its own successors.
        if (net->nodes[k].phone != kLive || (node.flags & kWordSuccessorSeen) == 0)
            continue;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] < n && (net->nodes[node.succ[e]].flags & GRAMMAR_TEXT) != 0)
                live[node.succ[e]] = 1;
    }
    bool any = false;
    for (uint32_t k = 0; k < n; ++k) {
        dead[k] = live[k] == 0 && !isFreeNode(net->nodes[k]);
        any = any || dead[k] != 0;
    }
    if (!any)
        return;
    // Every list is swept rather than only the dead node's neighbours, as a unit lists its word marker as
    // successor without the marker listing it back.
    const auto alive = [&dead, n](uint32_t entry) { return entry >= n || dead[entry] == 0; };
    for (uint32_t k = 0; k < n; ++k) {
        if (dead[k] != 0)
            continue;
        grammarNode &node = net->nodes[k];
        filterList(node.succ, node.nSucc, alive);
        filterList(node.pred, node.nPred, alive);
    }
    removeDeadLabels(net, dead);
    for (uint32_t k = 0; k < n; ++k) {
        if (dead[k] == 0)
            continue;
        resetToFreeNode(&net->nodes[k]);
        if (pool != nullptr)
            pushFreeNode(pool, k);
    }
}

void compactNet(grammarNet *net, grNodePool *pool)
{
    using namespace net_maintenance;
    // The pool is emptied because moving nodes changes the indices it holds.
    if (pool != nullptr)
        pool->count = 0;
    if (net == nullptr || net->nNodes == 0)
        return;
    const uint32_t oldCount = net->nNodes;
    const uint32_t mask = netKindMask(net);
    // Kind nodes learn who names them, so that moving a node below renames every reference to it.
    for (uint32_t k = 0; k < oldCount && mask != 0; ++k) {
        const grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s < oldCount && (net->nodes[s].flags & mask) != 0) {
                grammarNode &kind = net->nodes[s];
                uint32_t *grown = addUniqueIndex(kind.pred, &kind.nPred, k);
                if (grown != nullptr)
                    kind.pred = grown;
            }
        }
    }
    uint32_t count = oldCount;
    // Each hole, scanning upward, takes the last non-free node once trailing free nodes are
    // trimmed. With free nodes at 2 and 6 out of 7, node 6 is trimmed, node 5 moves to 2, and the
    // count ends at 5.
    for (uint32_t hole = 0; hole < count; ++hole) {
        while (count > hole && isFreeNode(net->nodes[count - 1]))
            --count;
        if (hole >= count || !isFreeNode(net->nodes[hole]))
            continue;
        const uint32_t last = count - 1;
        net->nodes[hole] = net->nodes[last];
        std::memset(&net->nodes[last], 0, sizeof(grammarNode));
        net->nodes[last].label = GRAMMAR_FREE_LABEL;
        renumberNodeReferences(net, hole, last, hole);
        --count;
    }
    // Entries from the new count up to the old count, the old end marker included, now name the
    // end marker at the new count: with 7 nodes compacted to 5, entries 5 to 7 become 5.
    for (uint32_t k = 0; k < count; ++k) {
        grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] >= count && node.succ[e] <= oldCount)
                node.succ[e] = count;
    }
    net->nNodes = count;
    if (count == 0) {
        dbFree(net->nodes);
        net->nodes = nullptr;
    } else if (count < oldCount) {
        // A failed shrink keeps the larger array, which still holds every node.
        auto *shrunk =
            static_cast<grammarNode *>(dbRealloc(net->nodes, static_cast<size_t>(count) * sizeof(grammarNode)));
        if (shrunk != nullptr)
            net->nodes = shrunk;
    }
}

void moveWordNodesLast(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr || net->nNodes == 0)
        return;
    const uint32_t n = net->nNodes;
    for (uint32_t k = 0; k < n; ++k)
        net->nodes[k].phone = 0;
    // The exchanges are applied to every list at once: a unit names its word marker without the marker naming it
    // back, so following the marker's own lists would miss it.
    WorkArray<uint32_t> position(n, 0);
    WorkArray<uint8_t> word(n, 0);
    WorkArray<grammarNode> moved(n, grammarNode{});
    // A failed work allocation returns before any node has moved.
    if (!position.ok() || !word.ok() || !moved.ok())
        return;
    wordsLastPositions(net, position, word);
    applyPositions(net, position, moved);
    // After the move, text nodes lose their predecessor lists but keep their successors.
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        if ((node.flags & GRAMMAR_TEXT) != 0) {
            dbFree(node.pred);
            node.pred = nullptr;
            node.nPred = 0;
        }
    }
}

// Orders only the leading run of non-text nodes; nothing moves from the first text node on. Nodes
// with GRAMMAR_VISITED go first, highest index first. Each sweep then places, in index order, the
// unplaced nodes whose predecessors are all placed or lie at or past firstWord. Returns 1 with
// nothing to order, 0 on a cycle or a failed allocation, and otherwise what permuteNodes returns
// for the order.
int32_t orderNodes(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr)
        return 0;
    const uint32_t n = net->nNodes;
    uint32_t firstWord = 0;
    while (firstWord < n && (net->nodes[firstWord].flags & GRAMMAR_TEXT) == 0)
        ++firstWord;
    if (firstWord == 0)
        return 1;
    WorkArray<uint32_t> order(firstWord, 0);
    WorkArray<uint8_t> placed(firstWord, 0);
    if (!order.ok() || !placed.ok())
        return 0;
    uint32_t placedCount = 0;
    for (uint32_t k = firstWord; k-- > 0;)
        if ((net->nodes[k].flags & GRAMMAR_VISITED) != 0) {
            order[placedCount++] = k;
            placed[k] = 1;
        }
    while (placedCount < firstWord) {
        const uint32_t before = placedCount;
        for (uint32_t k = 0; k < firstWord; ++k) {
            if (placed[k] != 0)
                continue;
            const grammarNode &node = net->nodes[k];
            bool ready = true;
            for (uint32_t e = 0; e < node.nPred && ready; ++e)
                ready = node.pred[e] >= firstWord || placed[node.pred[e]] != 0;
            if (ready) {
                order[placedCount++] = k;
                placed[k] = 1;
            }
        }
        // Nodes left unplaced wait on one another around a cycle no mark breaks.
        if (placedCount == before)
            return 0;
    }
    return permuteNodes(net, order.data, firstWord);
}

// Keeps the leading run of nodes without the phone flag and frees the rest. The pool is rebuilt to
// hold only the labels of the text nodes in that run, in node order, each relabelled to its new
// offset. A label offset beyond the pool gives an empty label. Successor entries of kept non-text
// nodes at or past the old count become GRAMMAR_START_MARKER.
void keepWordLabels(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr)
        return;
    const uint32_t oldCount = net->nNodes;
    uint32_t count = 0;
    while (count < oldCount && (net->nodes[count].flags & GRAMMAR_PHONE) == 0)
        ++count;
    // The length of each kept label is measured first, so that a failed allocation leaves the network as it was.
    const auto labelLength = [net](uint32_t label) -> size_t {
        if (label >= net->poolLength)
            return 0;
        const void *nul = std::memchr(net->pool + label, 0, net->poolLength - label);
        return nul == nullptr ? net->poolLength - label
                              : static_cast<size_t>(static_cast<const uint8_t *>(nul) - (net->pool + label));
    };
    size_t total = 0;
    for (uint32_t k = 0; k < count; ++k)
        if ((net->nodes[k].flags & GRAMMAR_TEXT) != 0)
            total += labelLength(net->nodes[k].label) + 1;
    // A total this large could not be addressed, so the pass returns with nothing changed.
    if (total >= GRAMMAR_NO_NAME)
        return;
    uint8_t *newPool = nullptr;
    if (total != 0) {
        newPool = static_cast<uint8_t *>(dbMalloc(total));
        if (newPool == nullptr)
            return;
    }
    uint32_t used = 0;
    // Without a kept text node the pool ends empty and null, and the name becomes GRAMMAR_NO_NAME.
    uint32_t lastEnd = GRAMMAR_NO_NAME;
    for (uint32_t k = 0; k < count; ++k) {
        grammarNode &node = net->nodes[k];
        if ((node.flags & GRAMMAR_TEXT) == 0)
            continue;
        const size_t length = labelLength(node.label);
        if (length != 0)
            std::memcpy(newPool + used, net->pool + node.label, length);
        newPool[used + length] = 0;
        node.label = used;
        lastEnd = used + static_cast<uint32_t>(length);
        used = lastEnd + 1;
    }
    dbFree(net->pool);
    net->pool = newPool;
    net->poolLength = used;
    // The name shrinks to the empty text at the end of the last word label: the labels are all the pool keeps.
    net->nameOffset = lastEnd;
    dropNodesFrom(net, count, oldCount);
    for (uint32_t k = 0; k < count; ++k) {
        grammarNode &node = net->nodes[k];
        if ((node.flags & GRAMMAR_TEXT) != 0)
            continue;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] >= oldCount)
                node.succ[e] = GRAMMAR_START_MARKER;
    }
    net->nNodes = count;
}

// Keeps the leading nodes with no flag set, stopping at the first node that has one. Later nodes
// are freed and their indices leave the kept lists, while entries at or past the old count keep
// their values.
void truncateAtFlagged(grammarNet *net)
{
    using namespace net_maintenance;
    if (net == nullptr)
        return;
    const uint32_t oldCount = net->nNodes;
    uint32_t count = 0;
    while (count < oldCount && net->nodes[count].flags == 0)
        ++count;
    dropNodesFrom(net, count, oldCount);
    net->nNodes = count;
}

// Clears every flag except the phone and text kinds.
void keepKindFlags(grammarNet *net)
{
    for (uint32_t k = 0; net != nullptr && k < net->nNodes; ++k)
        net->nodes[k].flags &= GRAMMAR_PHONE | GRAMMAR_TEXT;
}

// Counts the nodes with neither the phone nor the text flag.
uint32_t countPlainNodes(const grammarNet *net)
{
    uint32_t count = 0;
    for (uint32_t k = 0; net != nullptr && k < net->nNodes; ++k)
        count += (net->nodes[k].flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0;
    return count;
}

// Removes node k and shifts the nodes above it down one. In the other nodes' predecessor lists, k
// becomes GRAMMAR_START_MARKER and entries above k and below GRAMMAR_RESERVED drop by one. In
// successor lists, k and every entry at or past n become the new end marker n - 1: with 6 nodes
// and k = 2, entries 2 and 6 become 5 and 4 becomes 3. The array keeps its size unless it empties.
void removeNode(grammarNet *net, uint32_t k)
{
    using namespace net_maintenance;
    if (net == nullptr || k >= net->nNodes)
        return;
    const uint32_t n = net->nNodes;
    const uint32_t end = n - 1;
    // A neighbour left with the marker twice would count as two entries or exits of one node.
    const auto dedupMarker = [](uint32_t *&list, uint32_t &count, uint32_t marker) {
        bool seen = false;
        filterList(list, count, [&seen, marker](uint32_t entry) {
            if (entry != marker)
                return true;
            const bool first = !seen;
            seen = true;
            return first;
        });
    };
    for (uint32_t j = 0; j < n; ++j) {
        if (j == k)
            continue;
        grammarNode &node = net->nodes[j];
        for (uint32_t e = 0; e < node.nPred; ++e) {
            uint32_t &p = node.pred[e];
            if (p == k)
                p = GRAMMAR_START_MARKER;
            else if (p > k && p < GRAMMAR_RESERVED)
                --p;
        }
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            uint32_t &s = node.succ[e];
            if (s == k || s >= n)
                s = end;
            else if (s > k)
                --s;
        }
        dedupMarker(node.pred, node.nPred, GRAMMAR_START_MARKER);
        dedupMarker(node.succ, node.nSucc, end);
    }
    // The node's own lists are released before the shift overwrites its slot.
    dbFree(net->nodes[k].succ);
    dbFree(net->nodes[k].pred);
    std::memmove(net->nodes + k, net->nodes + k + 1, static_cast<size_t>(n - k - 1) * sizeof(grammarNode));
    net->nNodes = end;
    if (end == 0) {
        dbFree(net->nodes);
        net->nodes = nullptr;
    }
}

// Returns x unchanged.
uint32_t netIdentity(uint32_t x)
{
    return x;
}

} // extern "C"
