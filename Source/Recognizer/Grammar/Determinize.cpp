// The rebuild passes of grammar networks: subset construction from the entry nodes (determinizeNet) and partition
// refinement of nodes with the same key and the same future (minimizeNet), with the kind passes around them that hang
// word and phone nodes off the nodes they label and gather them at the end of the node array.
//
// Both rebuilds read the network, build the new node array aside and only then replace the old one, so a failed
// allocation (or a result beyond the size bound) leaves the network's nodes and lists as they were.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarSets.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace determinize {
namespace {

// The most nodes a rebuilt network may have: subset construction can grow a network exponentially, and a grammar is
// outside input. The same bound as a compiled grammar's.
constexpr uint32_t kMostNodes = 1u << 22;
// Working bits of the phone field and of a block's flag word.
constexpr uint32_t kEntryBit = 1;
constexpr uint32_t kExitBit = 2;

// The kind that moveKindNodes and sortNodesByKind gather: a word node is of kind 8 whatever else it carries.
uint32_t kindOf(uint16_t flags)
{
    if (flags & GRAMMAR_TEXT)
        return GRAMMAR_TEXT;
    return flags & GRAMMAR_PHONE;
}

bool isEntry(const grammarNet *net, uint32_t node)
{
    const grammarNode &n = net->nodes[node];
    for (uint32_t e = 0; e < n.nPred; ++e)
        if (n.pred[e] >= net->nNodes)
            return true;
    return false;
}

bool isExit(const grammarNet *net, uint32_t node)
{
    const grammarNode &n = net->nodes[node];
    for (uint32_t e = 0; e < n.nSucc; ++e)
        if (n.succ[e] >= net->nNodes)
            return true;
    return false;
}

template <typename T> T *newArray(uint64_t count)
{
    if (count == 0 || count > SIZE_MAX / sizeof(T))
        return nullptr;
    return static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
}

template <typename T> T *zeroedArray(uint64_t count)
{
    T *array = newArray<T>(count);
    if (array != nullptr)
        std::memset(static_cast<void *>(array), 0, size_t(count) * sizeof(T));
    return array;
}

// Visits every member of a group, bucket by bucket and in list order.
template <typename F> void forEachMember(const nodeGroup *group, F visit)
{
    const idSet &set = group->members;
    for (uint32_t b = 0; b < set.bucketCount; ++b)
        for (uint32_t k = 0; k < set.buckets[b].count; ++k)
            visit(set.buckets[b].ids[k]);
}

// The key of every node, computed once: lists do not change while a pass reads them.
nodeKey *keysOf(const grammarNet *net, uint32_t mask)
{
    nodeKey *keys = newArray<nodeKey>(net->nNodes);
    for (uint32_t i = 0; keys != nullptr && i < net->nNodes; ++i)
        keys[i] = nodeKeyFromNode(net, i, mask);
    return keys;
}

// A new node array of count nodes whose list lengths are given; null (nothing left allocated) without memory.
grammarNode *newNodes(uint32_t count, const uint32_t *nSucc, const uint32_t *nPred)
{
    grammarNode *nodes = zeroedArray<grammarNode>(count);
    if (nodes == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        nodes[k].succ = nSucc[k] == 0 ? nullptr : newArray<uint32_t>(nSucc[k]);
        nodes[k].pred = nPred[k] == 0 ? nullptr : newArray<uint32_t>(nPred[k]);
        if ((nSucc[k] != 0 && nodes[k].succ == nullptr) || (nPred[k] != 0 && nodes[k].pred == nullptr)) {
            for (uint32_t j = 0; j <= k; ++j) {
                dbFree(nodes[j].succ);
                dbFree(nodes[j].pred);
            }
            dbFree(nodes);
            return nullptr;
        }
    }
    return nodes;
}

// Puts the rebuilt nodes in place of the network's, freeing the old ones.
void replaceNodes(grammarNet *net, grammarNode *nodes, uint32_t count)
{
    for (uint32_t i = 0; i < net->nNodes; ++i) {
        dbFree(net->nodes[i].succ);
        dbFree(net->nodes[i].pred);
    }
    dbFree(net->nodes);
    net->nodes = nodes;
    net->nNodes = count;
}

// Builds the rebuilt network from groups[k] = node k: node k lists its group's links as successors (forward) or as
// predecessors (!forward), the opposite lists follow, the end marker goes to exits and the start marker to entries.
bool buildFromGroups(grammarNet *net, nodeGroup *const *groups, uint32_t count, const uint8_t *entry,
                     const uint8_t *exit, bool forward)
{
    if (count == 0) {
        replaceNodes(net, nullptr, 0);
        return true;
    }
    uint32_t *nSucc = zeroedArray<uint32_t>(count);
    uint32_t *nPred = zeroedArray<uint32_t>(count);
    grammarNode *nodes = nullptr;
    if (nSucc != nullptr && nPred != nullptr) {
        uint32_t *own = forward ? nSucc : nPred;
        uint32_t *other = forward ? nPred : nSucc;
        for (uint32_t k = 0; k < count; ++k) {
            own[k] += groups[k]->links.count;
            for (uint32_t e = 0; e < groups[k]->links.count; ++e)
                ++other[groups[k]->links.ids[e]];
            nSucc[k] += exit[k];
            nPred[k] += entry[k];
        }
        nodes = newNodes(count, nSucc, nPred);
    }
    if (nodes != nullptr) {
        for (uint32_t k = 0; k < count; ++k) {
            nodeFromKey(&nodes[k], &groups[k]->key);
            grammarNode &node = nodes[k];
            for (uint32_t e = 0; e < groups[k]->links.count; ++e) {
                const uint32_t j = groups[k]->links.ids[e];
                if (forward) {
                    node.succ[node.nSucc++] = j;
                    nodes[j].pred[nodes[j].nPred++] = k;
                } else {
                    node.pred[node.nPred++] = j;
                    nodes[j].succ[nodes[j].nSucc++] = k;
                }
            }
        }
        for (uint32_t k = 0; k < count; ++k) {
            if (exit[k])
                nodes[k].succ[nodes[k].nSucc++] = count;
            if (entry[k])
                nodes[k].pred[nodes[k].nPred++] = GRAMMAR_START_MARKER;
        }
        replaceNodes(net, nodes, count);
    }
    dbFree(nSucc);
    dbFree(nPred);
    return nodes != nullptr;
}

// The working state of determinizeNet; everything is released with it.
struct Subsets {
    nodeKey *keys = nullptr;
    groupTable entries{};   // T: the entry groups, by key
    groupTable subsets{};   // R: every group made, by member set
    ptrList work{};         // groups whose successors are still to be grouped
    ptrList byNumber{};     // every group of R, at its number
    ptrList fresh{};        // the groups of one node's successors before they enter R
    bool entriesOwnGroups = true; // until byNumber holds the entry groups
    ~Subsets()
    {
        dbFree(keys);
        groupTableFree(&entries, entriesOwnGroups);
        groupTableFree(&subsets, false);
        ptrListFree(&work, false);
        ptrListFree(&byNumber, true);
        ptrListFree(&fresh, true);
    }
};

// Groups the successors of g's members by key and links g to the group of R equal to each: false without memory or
// beyond the size bound.
bool expandSubset(const grammarNet *net, Subsets &s, nodeGroup *g)
{
    groupTable next;
    if (!groupTableInit(&next, GROUPS_BY_KEY))
        return false;
    bool ok = true;
    forEachMember(g, [&](uint32_t m) {
        const grammarNode &node = net->nodes[m];
        for (uint32_t e = 0; ok && e < node.nSucc; ++e)
            if (node.succ[e] < net->nNodes)
                ok = groupTableAddByKey(&next, &s.keys[node.succ[e]], node.succ[e]) == 1;
    });
    s.fresh.count = 0;
    const bool collected = groupTableCollect(&s.fresh, &next);
    if (!collected)
        s.fresh.count = 0; // every group is still in next
    groupTableFree(&next, !collected);
    if (!collected || !ok)
        return false;
    // The fresh list keeps the groups it still owns at its front when a step fails.
    for (uint32_t j = 0; j < s.fresh.count; ++j) {
        nodeGroup *h = s.fresh.items[j];
        const int32_t inserted = groupTableInsert(&s.subsets, h);
        bool owned = false;
        bool stepOk = inserted >= 0 && s.subsets.count <= kMostNodes && nodeGroupLink(g, h->number);
        if (stepOk && inserted == 1) {
            owned = ptrListAppend(&s.byNumber, h);
            stepOk = owned && ptrListAppend(&s.work, h);
        } else if (stepOk) {
            nodeGroupFree(h);
            owned = true;
        }
        if (!stepOk) {
            const uint32_t from = owned ? j + 1 : j;
            std::memmove(s.fresh.items, s.fresh.items + from, (s.fresh.count - from) * sizeof(nodeGroup *));
            s.fresh.count -= from;
            return false;
        }
    }
    s.fresh.count = 0;
    return true;
}

// The working state of minimizeNet.
struct Blocks {
    nodeKey *keys = nullptr;
    uint8_t *bits = nullptr;  // per node: entry and exit bits
    uint32_t *mark = nullptr; // per node: the splitter that last touched it
    groupTable exits{};       // A
    groupTable others{};      // B
    ptrList blocks{};         // every block, at its number
    ptrList work{};
    idList inWork{};          // per block: 1 while it waits in the work list
    idList touchCount{};      // per block: members touched by the current splitter
    idList touchedBlocks{};
    idList touched{};         // nodes touched by the current splitter
    idList sorted{};          // the same, grouped by block
    idList moving{};
    bool tablesOwnGroups = true; // until blocks holds every group
    ~Blocks()
    {
        dbFree(keys);
        dbFree(bits);
        dbFree(mark);
        groupTableFree(&exits, tablesOwnGroups);
        groupTableFree(&others, tablesOwnGroups);
        ptrListFree(&blocks, true);
        ptrListFree(&work, false);
        idListFree(&inWork);
        idListFree(&touchCount);
        idListFree(&touchedBlocks);
        idListFree(&touched);
        idListFree(&sorted);
        idListFree(&moving);
    }
};

bool addToWork(Blocks &b, nodeGroup *block)
{
    if (b.inWork.ids[block->number])
        return true;
    b.inWork.ids[block->number] = 1;
    return ptrListAppend(&b.work, block);
}

// Whether a node lists two successors in one block: then a block's predecessors are not split by either half of it
// alone, and both halves of every split must serve as splitters.
bool hasTwoSuccessorsInABlock(const grammarNet *net, uint32_t blockCount)
{
    uint32_t *seen = zeroedArray<uint32_t>(blockCount);
    if (seen == nullptr)
        return true;
    bool found = false;
    for (uint32_t i = 0; !found && i < net->nNodes; ++i) {
        const grammarNode &node = net->nodes[i];
        for (uint32_t e = 0; !found && e < node.nSucc; ++e)
            if (node.succ[e] < net->nNodes) {
                uint32_t &last = seen[net->nodes[node.succ[e]].phone];
                found = last == i + 1;
                last = i + 1;
            }
    }
    dbFree(seen);
    return found;
}

// Moves the listed nodes from block from into a new block numbered with the block count.
nodeGroup *splitOff(grammarNet *net, Blocks &b, nodeGroup *from, const uint32_t *nodes, uint32_t count)
{
    nodeGroup *block = nodeGroupCreate(&from->key);
    if (block == nullptr)
        return nullptr;
    const uint32_t number = b.blocks.count;
    if (!ptrListAppend(&b.blocks, block)) {
        nodeGroupFree(block);
        return nullptr;
    }
    block->number = number;
    if (!idListAppend(&b.inWork, 0) || !idListAppend(&b.touchCount, 0))
        return nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        const double none[3] = {0.0, 0.0, 0.0};
        if (nodeGroupAdd(block, nodes[k], none) < 0)
            return nullptr;
        nodeGroupRemove(from, nodes[k]);
        net->nodes[nodes[k]].phone = number;
    }
    return block;
}

// Splits every block by whether its members have a successor in splitter s: false without memory.
bool splitBy(grammarNet *net, Blocks &b, nodeGroup *s, uint32_t stamp, uint32_t mask, bool bothHalves)
{
    b.touched.count = 0;
    b.touchedBlocks.count = 0;
    bool ok = true;
    forEachMember(s, [&](uint32_t m) {
        const grammarNode &node = net->nodes[m];
        for (uint32_t e = 0; ok && e < node.nPred; ++e) {
            const uint32_t p = node.pred[e];
            if (p >= net->nNodes || b.mark[p] == stamp || (net->nodes[p].flags & mask) != 0)
                continue;
            b.mark[p] = stamp;
            const uint32_t block = net->nodes[p].phone;
            ok = idListAppend(&b.touched, p) &&
                 (b.touchCount.ids[block]++ != 0 || idListAppend(&b.touchedBlocks, block));
        }
    });
    // Group the touched nodes by block: touchCount becomes each block's end offset in sorted.
    b.sorted.count = 0;
    for (uint32_t k = 0; ok && k < b.touched.count; ++k)
        ok = idListAppend(&b.sorted, 0);
    uint32_t offset = 0;
    for (uint32_t k = 0; ok && k < b.touchedBlocks.count; ++k) {
        uint32_t &count = b.touchCount.ids[b.touchedBlocks.ids[k]];
        offset += count;
        count = offset;
    }
    for (uint32_t k = b.touched.count; ok && k-- > 0;) {
        const uint32_t p = b.touched.ids[k];
        b.sorted.ids[--b.touchCount.ids[net->nodes[p].phone]] = p;
    }
    // touchCount now holds each block's start offset.
    bool splitterSplit = false;
    for (uint32_t k = 0; ok && k < b.touchedBlocks.count; ++k) {
        const uint32_t number = b.touchedBlocks.ids[k];
        const uint32_t start = b.touchCount.ids[number];
        const uint32_t end = k + 1 < b.touchedBlocks.count ? b.touchCount.ids[b.touchedBlocks.ids[k + 1]]
                                                          : b.touched.count;
        nodeGroup *block = b.blocks.items[number];
        const uint32_t inside = end - start;
        const uint32_t outside = block->members.count - inside;
        if (splitterSplit || outside == 0)
            continue;
        // The new block takes the smaller half, so each split costs no more than the touched members.
        const uint32_t *moved = b.sorted.ids + start;
        uint32_t movedCount = inside;
        if (outside <= inside) {
            b.moving.count = 0;
            forEachMember(block, [&](uint32_t m) {
                if (ok && b.mark[m] != stamp)
                    ok = idListAppend(&b.moving, m);
            });
            moved = b.moving.ids;
            movedCount = b.moving.count;
        }
        nodeGroup *half = ok ? splitOff(net, b, block, moved, movedCount) : nullptr;
        if (half == nullptr)
            return false;
        if (block == s) {
            ok = addToWork(b, block) && addToWork(b, half);
            splitterSplit = true;
        } else if (b.inWork.ids[number] || bothHalves) {
            ok = addToWork(b, block) && addToWork(b, half);
        } else {
            ok = addToWork(b, half);
        }
    }
    for (uint32_t k = 0; k < b.touchedBlocks.count; ++k)
        b.touchCount.ids[b.touchedBlocks.ids[k]] = 0;
    return ok;
}

// The first blocks of minimizeNet: the exit nodes and the other nodes, each grouped by key, numbered in that order
// (the exits first), every node's phone field naming its block, every block in the work list. False without memory.
bool initialBlocks(grammarNet *net, Blocks &b, uint32_t mask)
{
    const uint32_t n = net->nNodes;
    if (!groupTableInit(&b.exits, GROUPS_BY_KEY) || !groupTableInit(&b.others, GROUPS_BY_KEY))
        return false;
    b.keys = keysOf(net, mask);
    b.bits = zeroedArray<uint8_t>(n);
    b.mark = zeroedArray<uint32_t>(n);
    if (b.keys == nullptr || b.bits == nullptr || b.mark == nullptr)
        return false;
    for (uint32_t i = 0; i < n; ++i) {
        const bool exit = isExit(net, i);
        if (groupTableAddByKey(exit ? &b.exits : &b.others, &b.keys[i], i) != 1)
            return false;
        b.bits[i] = static_cast<uint8_t>((exit ? kExitBit : 0) | (isEntry(net, i) ? kEntryBit : 0));
    }
    if (!groupTableCollect(&b.blocks, &b.exits) || !groupTableCollect(&b.blocks, &b.others)) {
        b.blocks.count = 0; // the tables still own every group
        return false;
    }
    b.tablesOwnGroups = false;
    for (uint32_t k = 0; k < b.blocks.count; ++k) {
        forEachMember(b.blocks.items[k], [&](uint32_t m) { net->nodes[m].phone = k; });
        if (!idListAppend(&b.inWork, 0) || !idListAppend(&b.touchCount, 0) || !addToWork(b, b.blocks.items[k]))
            return false;
    }
    return true;
}

// Links of the final blocks: the blocks of each block's members' predecessors, without repeats; flag words (entry
// and exit per block into entry and exit); summed real values. False without memory.
bool linkBlocks(const grammarNet *net, Blocks &b, uint32_t mask, uint8_t *entry, uint8_t *exit)
{
    const uint32_t n = net->nNodes;
    const uint32_t count = b.blocks.count;
    uint32_t *seen = zeroedArray<uint32_t>(count);
    bool ok = seen != nullptr;
    for (uint32_t k = 0; ok && k < count; ++k) {
        nodeGroup *block = b.blocks.items[k];
        block->memberSum = 0;
        for (int r = 0; r < 3; ++r)
            block->key.real[r] = 0.0;
        forEachMember(block, [&](uint32_t m) {
            const grammarNode &node = net->nodes[m];
            block->memberSum |= b.bits[m];
            for (int r = 0; r < 3; ++r)
                block->key.real[r] += node.real[r];
            for (uint32_t e = 0; ok && e < node.nPred; ++e) {
                const uint32_t p = node.pred[e];
                if (p >= n || (net->nodes[p].flags & mask) != 0 || seen[net->nodes[p].phone] == k + 1)
                    continue;
                seen[net->nodes[p].phone] = k + 1;
                ok = nodeGroupLink(block, net->nodes[p].phone);
            }
        });
        entry[k] = (block->memberSum & kEntryBit) != 0;
        exit[k] = (block->memberSum & kExitBit) != 0;
    }
    dbFree(seen);
    return ok;
}

} // namespace
} // namespace determinize

extern "C" {

uint32_t netKindMask(const grammarNet *net)
{
    if (net == nullptr)
        return 0;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < net->nNodes; ++i) {
        if (net->nodes[i].flags == 0)
            return GRAMMAR_PHONE | GRAMMAR_TEXT;
        if (net->nodes[i].flags & GRAMMAR_PHONE)
            mask = GRAMMAR_TEXT;
    }
    return mask;
}

void makeKindLeaves(grammarNet *net, uint32_t mask)
{
    using determinize::zeroedArray;
    if (net == nullptr || mask == 0 || net->nNodes == 0)
        return;
    const uint32_t n = net->nNodes;
    grammarNode *nodes = net->nodes;
    uint32_t *added = zeroedArray<uint32_t>(n);
    if (added == nullptr)
        return;
    for (uint32_t i = 0; i < n; ++i)
        if ((nodes[i].flags & mask) == 0)
            for (uint32_t e = 0; e < nodes[i].nSucc; ++e)
                if (nodes[i].succ[e] < n && (nodes[nodes[i].succ[e]].flags & mask) != 0)
                    ++added[nodes[i].succ[e]];
    // Room for every new predecessor first, so that a failure leaves the lists as they were.
    bool ok = true;
    for (uint32_t i = 0; ok && i < n; ++i) {
        if (added[i] == 0)
            continue;
        uint32_t *grown = static_cast<uint32_t *>(
            dbRealloc(nodes[i].pred, (size_t(nodes[i].nPred) + added[i]) * sizeof(uint32_t)));
        ok = grown != nullptr;
        if (ok)
            nodes[i].pred = grown;
    }
    for (uint32_t i = 0; ok && i < n; ++i)
        if ((nodes[i].flags & mask) == 0)
            for (uint32_t e = 0; e < nodes[i].nSucc; ++e) {
                const uint32_t s = nodes[i].succ[e];
                if (s < n && (nodes[s].flags & mask) != 0)
                    nodes[s].pred[nodes[s].nPred++] = i;
            }
    for (uint32_t i = 0; ok && i < n; ++i) {
        if ((nodes[i].flags & mask) == 0)
            continue;
        uint32_t *end = nodes[i].nSucc > 0 ? nodes[i].succ : appendIndex(nullptr, 0, n);
        if (end == nullptr)
            break;
        end[0] = n;
        nodes[i].succ = end;
        nodes[i].nSucc = 1;
    }
    dbFree(added);
}

void moveKindNodes(grammarNet *net, uint32_t mask, uint32_t start, uint32_t count)
{
    using determinize::kindOf;
    using determinize::newArray;
    if (net == nullptr || net->nNodes == 0 || start > net->nNodes)
        return;
    const uint32_t n = net->nNodes;
    const uint32_t end = count > n - start ? n : start + count;
    grammarNode *nodes = net->nodes;
    uint32_t *moved = newArray<uint32_t>(n);
    if (moved == nullptr)
        return;
    for (uint32_t i = 0; i < n; ++i)
        moved[i] = i;
    bool exchanged = false;
    uint32_t in = start;
    uint32_t out = 0;
    for (;;) {
        while (in < end && (kindOf(nodes[in].flags) & mask) != 0)
            ++in;
        while (out < n && ((out >= start && out < end) || (kindOf(nodes[out].flags) & mask) == 0))
            ++out;
        if (in >= end || out >= n)
            break;
        const grammarNode t = nodes[in];
        nodes[in] = nodes[out];
        nodes[out] = t;
        moved[in] = out;
        moved[out] = in;
        exchanged = true;
        ++in;
        ++out;
    }
    for (uint32_t i = 0; exchanged && i < n; ++i) {
        for (uint32_t e = 0; e < nodes[i].nSucc; ++e)
            if (nodes[i].succ[e] < n)
                nodes[i].succ[e] = moved[nodes[i].succ[e]];
        for (uint32_t e = 0; e < nodes[i].nPred; ++e)
            if (nodes[i].pred[e] < n)
                nodes[i].pred[e] = moved[nodes[i].pred[e]];
    }
    dbFree(moved);
    for (uint32_t i = 0; i < n; ++i)
        if ((kindOf(nodes[i].flags) & mask) != 0) {
            dbFree(nodes[i].succ);
            dbFree(nodes[i].pred);
            nodes[i].succ = nullptr;
            nodes[i].pred = nullptr;
            nodes[i].nSucc = 0;
            nodes[i].nPred = 0;
        }
}

void sortNodesByKind(grammarNet *net)
{
    if (net == nullptr)
        return;
    const uint32_t mask = netKindMask(net);
    uint32_t words = 0;
    uint32_t phones = 0;
    for (uint32_t i = 0; i < net->nNodes; ++i) {
        if (net->nodes[i].flags & GRAMMAR_TEXT)
            ++words;
        else if (net->nodes[i].flags & GRAMMAR_PHONE)
            ++phones;
    }
    const uint32_t n = net->nNodes;
    if (mask == GRAMMAR_TEXT) {
        moveKindNodes(net, GRAMMAR_TEXT, n - words, words);
    } else if (mask == (GRAMMAR_PHONE | GRAMMAR_TEXT)) {
        moveKindNodes(net, GRAMMAR_TEXT, n - phones - words, words);
        moveKindNodes(net, GRAMMAR_PHONE, n - phones, phones);
    }
}

void determinizeNet(grammarNet *net)
{
    using determinize::buildFromGroups;
    using determinize::expandSubset;
    using determinize::forEachMember;
    using determinize::isEntry;
    using determinize::isExit;
    using determinize::kExitBit;
    using determinize::keysOf;
    using determinize::Subsets;
    using determinize::zeroedArray;
    if (net == nullptr)
        return;
    const uint32_t mask = netKindMask(net);
    makeKindLeaves(net, mask);
    Subsets s;
    const uint32_t n = net->nNodes;
    if (!groupTableInit(&s.entries, GROUPS_BY_KEY) || !groupTableInit(&s.subsets, GROUPS_BY_SET))
        return;
    if (n > 0 && (s.keys = keysOf(net, mask)) == nullptr)
        return;
    for (uint32_t i = 0; i < n; ++i) {
        if (isEntry(net, i) && groupTableAddByKey(&s.entries, &s.keys[i], i) != 1)
            return;
        net->nodes[i].phone = isExit(net, i) ? kExitBit : 0;
    }
    // The entry groups are the first groups of R, numbered in the order they enter it.
    if (!groupTableCollect(&s.byNumber, &s.entries)) {
        s.byNumber.count = 0; // the entry table still owns every group
        return;
    }
    s.entriesOwnGroups = false;
    for (uint32_t k = 0; k < s.byNumber.count; ++k)
        if (groupTableInsert(&s.subsets, s.byNumber.items[k]) != 1)
            return;
    if (!groupTableCollect(&s.work, &s.subsets))
        return;
    // groupTableCollect numbered the groups by their place in the work list; their numbers are those of R.
    for (uint32_t k = 0; k < s.byNumber.count; ++k)
        s.byNumber.items[k]->number = k;
    while (s.work.count > 0) {
        nodeGroup *g = s.work.items[0];
        ptrListRemoveAt(&s.work, 0);
        if (!expandSubset(net, s, g))
            return;
    }
    const uint32_t count = s.byNumber.count;
    uint8_t *entry = zeroedArray<uint8_t>(count);
    uint8_t *exit = zeroedArray<uint8_t>(count);
    bool built = false;
    if (count == 0 || (entry != nullptr && exit != nullptr)) {
        for (uint32_t b = 0; b < s.entries.bucketCount; ++b)
            for (uint32_t k = 0; k < s.entries.buckets[b].count; ++k)
                entry[s.entries.buckets[b].items[k]->number] = 1;
        for (uint32_t k = 0; k < count; ++k) {
            nodeGroup *g = s.byNumber.items[k];
            g->memberSum = 0;
            forEachMember(g, [&](uint32_t m) {
                if (net->nodes[m].phone & kExitBit)
                    g->memberSum = 1;
            });
            exit[k] = static_cast<uint8_t>(g->memberSum);
        }
        built = buildFromGroups(net, s.byNumber.items, count, entry, exit, true);
    }
    dbFree(entry);
    dbFree(exit);
    if (built)
        sortNodesByKind(net);
}

void minimizeNet(grammarNet *net)
{
    using determinize::Blocks;
    using determinize::buildFromGroups;
    using determinize::hasTwoSuccessorsInABlock;
    using determinize::initialBlocks;
    using determinize::linkBlocks;
    using determinize::newArray;
    using determinize::splitBy;
    if (net == nullptr || net->nNodes == 0)
        return;
    const uint32_t mask = netKindMask(net);
    makeKindLeaves(net, mask);
    Blocks b;
    if (!initialBlocks(net, b, mask))
        return;
    const bool bothHalves = hasTwoSuccessorsInABlock(net, b.blocks.count);
    for (uint32_t stamp = 1; b.work.count > 0; ++stamp) {
        nodeGroup *s = b.work.items[0];
        ptrListRemoveAt(&b.work, 0);
        b.inWork.ids[s->number] = 0;
        if (!splitBy(net, b, s, stamp, mask, bothHalves))
            return;
    }
    const uint32_t count = b.blocks.count;
    uint8_t *entry = newArray<uint8_t>(count);
    uint8_t *exit = newArray<uint8_t>(count);
    const bool built = entry != nullptr && exit != nullptr && linkBlocks(net, b, mask, entry, exit) &&
                       buildFromGroups(net, b.blocks.items, count, entry, exit, false);
    dbFree(entry);
    dbFree(exit);
    if (built)
        sortNodesByKind(net);
}

} // extern "C"
