// Merging of grammar network nodes that are reached the same way (prefix merging) or lead on the same way (suffix
// merging), so that pronunciation and word alternatives share their first and last phones.
//
// Two nodes may only merge when they carry the same thing: label, durations (minimum and maximum), word score,
// acoustic model and flags. Whether they are reached or left the same way is decided by comparing their neighbours
// position by position in the sorted lists. Both comparisons walk pairs of nodes on a stack of their own, so chains
// of any length and deep nestings cost heap, not call stack. A merge never changes the label sequences the network
// accepts from its entry nodes to its exit nodes.
#include "Recognizer/Grammar/GrammarMerge.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace grammar_optimise {
namespace {

using grammar_merge::isNode;

// What two nodes must share to stand for one another.
bool sameContent(const grammarNode &x, const grammarNode &y)
{
    return x.label == y.label && x.minDur == y.minDur && x.maxDur == y.maxDur && x.wordScore == y.wordScore &&
           x.acousticModel == y.acousticModel && x.flags == y.flags;
}


// The comparisons' stacks.
template <typename T> using Stack = GrowList<T>;

// A set of 64-bit keys (nodes, or pairs of nodes) with open addressing, so that membership stays cheap however many
// nodes a comparison meets.
class KeySet {
public:
    ~KeySet() { dbFree(slots_); }
    // False without memory.
    bool insert(uint64_t key)
    {
        if ((count_ + 1) * 2 > capacity_ && !grow())
            return false;
        uint64_t *slot = find(slots_, capacity_, key);
        if (*slot != kEmpty)
            return true;
        *slot = key;
        ++count_;
        return true;
    }
    bool contains(uint64_t key) const { return count_ != 0 && *find(slots_, capacity_, key) == key; }

private:
    static constexpr uint64_t kEmpty = ~uint64_t{0};

    static uint64_t *find(uint64_t *slots, uint32_t capacity, uint64_t key)
    {
        uint64_t h = key * 0x9E3779B97F4A7C15ull;
        for (uint32_t at = static_cast<uint32_t>(h >> 32) & (capacity - 1);; at = (at + 1) & (capacity - 1))
            if (slots[at] == key || slots[at] == kEmpty)
                return &slots[at];
    }
    bool grow()
    {
        const uint32_t capacity = capacity_ == 0 ? 32 : capacity_ * 2;
        auto *slots = static_cast<uint64_t *>(dbMalloc(static_cast<size_t>(capacity) * sizeof(uint64_t)));
        if (slots == nullptr)
            return false;
        std::memset(slots, 0xFF, static_cast<size_t>(capacity) * sizeof(uint64_t));
        for (uint32_t k = 0; k < capacity_; ++k)
            if (slots_[k] != kEmpty)
                *find(slots, capacity, slots_[k]) = slots_[k];
        dbFree(slots_);
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    uint64_t *slots_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t count_ = 0;
};

uint64_t pairKey(uint32_t a, uint32_t b)
{
    return (static_cast<uint64_t>(a) << 32) | b;
}

// The caller's visited list of samePast, extended in place, with a set beside it for the membership tests.
class VisitedList {
public:
    VisitedList(uint32_t **list, uint32_t *count) : list_(list), count_(count) {}
    bool seed()
    {
        for (uint32_t k = 0; k < *count_; ++k)
            if (!set_.insert((*list_)[k]))
                return false;
        return true;
    }
    bool contains(uint32_t node) const { return set_.contains(node); }
    bool add(uint32_t node)
    {
        if (*count_ == UINT32_MAX)
            return false;
        const size_t room = *list_ == nullptr ? 0 : dbAllocSize(*list_) / sizeof(uint32_t);
        if (*count_ >= room) {
            const size_t grown = room < 8 ? 8 : room * 2;
            auto *list = static_cast<uint32_t *>(dbRealloc(*list_, grown * sizeof(uint32_t)));
            if (list == nullptr)
                return false;
            *list_ = list;
        }
        (*list_)[(*count_)++] = node;
        return set_.insert(node);
    }

private:
    uint32_t **list_;
    uint32_t *count_;
    KeySet set_;
};

// The entry that list position x holds after node drop merged into keep and left the array.
uint32_t movedIndex(uint32_t x, uint32_t keep, uint32_t drop)
{
    if (x >= GRAMMAR_RESERVED)
        return x;
    if (x == drop)
        x = keep;
    return x > drop ? x - 1 : x;
}

// Removes repeated entries of a sorted list in place; the new count.
uint32_t squeezeRepeats(uint32_t *list, uint32_t count)
{
    if (count < 2)
        return count;
    uint32_t kept = 1;
    for (uint32_t k = 1; k < count; ++k)
        if (list[k] != list[kept - 1])
            list[kept++] = list[k];
    return kept;
}

// Rewrites one list for the merge of drop into keep: drop becomes keep (or goes, when keep is listed already), the
// list is sorted again when that changed it, and the entries above drop move down one place.
void rewriteList(uint32_t *list, uint32_t *count, uint32_t keep, uint32_t drop, bool reservedFirst, bool squeeze)
{
    // Most lists of a large network name only nodes below drop: one branch-free pass finds them unchanged, as a
    // merge renumbers every list of the network.
    if (!squeeze) {
        uint32_t touched = 0, hasDrop = 0;
        for (uint32_t k = 0; k < *count; ++k) {
            touched |= static_cast<uint32_t>(list[k] >= drop && list[k] < GRAMMAR_RESERVED);
            hasDrop |= static_cast<uint32_t>(list[k] == drop);
        }
        if (touched == 0)
            return;
        if (hasDrop == 0) {
            for (uint32_t k = 0; k < *count; ++k)
                list[k] -= static_cast<uint32_t>(list[k] > drop && list[k] < GRAMMAR_RESERVED);
            return;
        }
    }
    grammar_merge::replaceDropped(list, count, keep, drop, reservedFirst);
    const uint32_t n = *count;
    for (uint32_t k = 0; k < n; ++k)
        if (list[k] > drop && list[k] < GRAMMAR_RESERVED)
            --list[k];
    if (squeeze)
        *count = squeezeRepeats(list, n);
}

// How a merge treats the two nodes' lists.
struct JoinRule {
    bool takeSuccessors;  // keep receives drop's successors
    bool takePredecessors; // keep receives drop's predecessors
    bool sumPhones;       // keep's phone field adds drop's
    bool squeezeAll;      // every list of the network loses repeated entries
    // drop's arcs to successors that keep lacks go with drop: a node that only drop led to no longer lists keep as a
    // predecessor, since keep does not lead to it.
    bool dropOwnArcs;
};

// Removes every entry equal to value from a list in place.
void removeEntries(uint32_t *list, uint32_t *count, uint32_t value)
{
    uint32_t n = 0;
    for (uint32_t k = 0; k < *count; ++k)
        if (list[k] != value)
            list[n++] = list[k];
    *count = n;
}

// Merges node drop into node keep under the rule and removes drop from the array. False (nothing changed) for equal
// or missing nodes, or without memory.
bool joinNodes(grammarNet *net, uint32_t keep, uint32_t drop, const JoinRule &rule)
{
    if (net == nullptr || keep == drop || !isNode(net, keep) || !isNode(net, drop))
        return false;
    grammarNode *nodes = net->nodes;
    // keep's merged lists are allocated before anything changes, so that a failure leaves the network whole.
    uint32_t *succ = nullptr;
    uint32_t *pred = nullptr;
    if (rule.takeSuccessors && nodes[drop].nSucc != 0) {
        succ = static_cast<uint32_t *>(
            dbMalloc((static_cast<size_t>(nodes[keep].nSucc) + nodes[drop].nSucc) * sizeof(uint32_t)));
        if (succ == nullptr)
            return false;
    }
    if (rule.takePredecessors && nodes[drop].nPred != 0) {
        pred = static_cast<uint32_t *>(
            dbMalloc((static_cast<size_t>(nodes[keep].nPred) + nodes[drop].nPred) * sizeof(uint32_t)));
        if (pred == nullptr) {
            dbFree(succ);
            return false;
        }
    }
    if (rule.dropOwnArcs) {
        const grammarNode &d = nodes[drop];
        const grammarNode &k = nodes[keep];
        // After the rewrite keep leads to itself when it led to itself or to drop.
        const bool keepLoops = listHas(k.succ, k.nSucc, keep) || listHas(k.succ, k.nSucc, drop);
        for (uint32_t e = 0; e < d.nSucc; ++e) {
            const uint32_t s = d.succ[e];
            const bool kept = listHas(k.succ, k.nSucc, s) || ((s == keep || s == drop) && keepLoops);
            if (isNode(net, s) && !kept)
                removeEntries(nodes[s].pred, &nodes[s].nPred, drop);
        }
    }
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        rewriteList(nodes[k].succ, &nodes[k].nSucc, keep, drop, false, rule.squeezeAll);
        rewriteList(nodes[k].pred, &nodes[k].nPred, keep, drop, true, rule.squeezeAll);
    }
    grammarNode &k = nodes[keep];
    grammarNode &d = nodes[drop];
    grammar_merge::takeUnion(k, d, succ, pred);
    if (rule.sumPhones)
        k.phone += d.phone;
    dbFree(d.succ);
    dbFree(d.pred);
    std::memmove(&nodes[drop], &nodes[drop + 1], static_cast<size_t>(net->nNodes - drop - 1) * sizeof(grammarNode));
    --net->nNodes;
    // Lists that lost every entry hold no block, as everywhere in the network.
    for (uint32_t n = 0; n < net->nNodes; ++n) {
        if (nodes[n].nSucc == 0 && nodes[n].succ != nullptr) {
            dbFree(nodes[n].succ);
            nodes[n].succ = nullptr;
        }
        if (nodes[n].nPred == 0 && nodes[n].pred != nullptr) {
            dbFree(nodes[n].pred);
            nodes[n].pred = nullptr;
        }
    }
    return true;
}

constexpr JoinRule kPairRule{true, true, true, false, false};
constexpr JoinRule kPrefixPassRule{true, true, false, true, false};
constexpr JoinRule kSuffixPassRule{false, true, true, true, true};

// Merges on the array: a merged node leaves it and the nodes above it move down one place.
struct ArrayJoiner {
    grammarNet *net;
    bool join(uint32_t keep, uint32_t drop) { return joinNodes(net, keep, drop, kPairRule); }
    uint32_t moved(uint32_t x, uint32_t keep, uint32_t drop) const { return movedIndex(x, keep, drop); }
};

} // namespace
} // namespace grammar_optimise

extern "C" {

int32_t sameFuture(const grammarNet *net, uint32_t a, uint32_t b)
{
    using namespace grammar_optimise;
    if (a == b)
        return 1;
    if (net == nullptr || !isNode(net, a) || !isNode(net, b))
        return 0;
    const grammarNode *nodes = net->nodes;
    if (!sameContent(nodes[a], nodes[b]) || nodes[a].nSucc != nodes[b].nSucc)
        return 0;
    struct Frame {
        uint32_t a, b, k;
    };
    // Every pair of successors the walk meets is compared, loops back to a included: that a's loop returns to a says
    // nothing of where b's successor at that place leads. A pair met again counts as equal: a failure anywhere fails
    // the whole comparison, so every pair met before is either still being compared (a loop back to it) or already
    // found equal, and the pairs met when the walk ends all lead on the same way.
    KeySet met;
    Stack<Frame> frames;
    if (!met.insert(pairKey(a, b)) || !frames.push(Frame{a, b, 0}))
        return 0;
    while (!frames.empty()) {
        Frame &f = frames.top();
        if (f.k == nodes[f.a].nSucc) {
            frames.pop();
            continue;
        }
        const uint32_t sa = nodes[f.a].succ[f.k];
        const uint32_t sb = nodes[f.b].succ[f.k];
        ++f.k;
        if (sa == sb)
            continue;
        if (!isNode(net, sa) || !isNode(net, sb))
            return 0;
        if (met.contains(pairKey(sa, sb)))
            continue;
        if (!sameContent(nodes[sa], nodes[sb]) || nodes[sa].nSucc != nodes[sb].nSucc)
            return 0;
        if (!met.insert(pairKey(sa, sb)) || !frames.push(Frame{sa, sb, 0}))
            return 0;
    }
    return 1;
}

int32_t samePast(const grammarNet *net, uint32_t a, uint32_t b, uint32_t **visited, uint32_t *visitedCount)
{
    using namespace grammar_optimise;
    if (net == nullptr || !isNode(net, a) || !isNode(net, b))
        return 0;
    const grammarNode *nodes = net->nodes;
    if (!sameContent(nodes[a], nodes[b]) || nodes[a].nPred != nodes[b].nPred)
        return 0;
    uint32_t *ownList = nullptr;
    uint32_t ownCount = 0;
    if (visited == nullptr || visitedCount == nullptr) {
        visited = &ownList;
        visitedCount = &ownCount;
    }
    struct Frame {
        uint32_t a, b, k;
    };
    int32_t same = 1;
    {
        VisitedList seen(visited, visitedCount);
        Stack<Frame> frames;
        if (!seen.seed() || !seen.add(a) || !seen.add(b) || !frames.push(Frame{a, b, 0}))
            same = 0;
        while (same != 0 && !frames.empty()) {
            Frame &f = frames.top();
            if (f.k == nodes[f.a].nPred) {
                frames.pop();
                continue;
            }
            const uint32_t pa = nodes[f.a].pred[f.k];
            const uint32_t pb = nodes[f.b].pred[f.k];
            const bool wordNode = (nodes[f.a].flags & GRAMMAR_TEXT) != 0;
            ++f.k;
            if (pa == pb)
                continue;
            // A predecessor met before would close a loop or a second route: such pasts count as different.
            if (!isNode(net, pa) || !isNode(net, pb) || seen.contains(pa) || seen.contains(pb))
                same = 0;
            else if (!wordNode &&
                     grammar_merge::firstWordSuccessor(net, pa) != grammar_merge::firstWordSuccessor(net, pb))
                same = 0;
            else if (!sameContent(nodes[pa], nodes[pb]) || nodes[pa].nPred != nodes[pb].nPred)
                same = 0;
            else if (!seen.add(pa) || !seen.add(pb) || !frames.push(Frame{pa, pb, 0}))
                same = 0;
        }
    }
    dbFree(ownList);
    return same;
}

int32_t mergeNodePair(grammarNet *net, uint32_t keep, uint32_t drop)
{
    using namespace grammar_optimise;
    return joinNodes(net, keep, drop, kPairRule) ? 1 : 0;
}

int32_t mergePrefixNodes(grammarNet *net, uint32_t a, uint32_t b)
{
    using namespace grammar_optimise;
    grammar_merge::Followed none{{}, 0, nullptr, nullptr};
    ArrayJoiner joiner{net};
    return grammar_merge::prefixMerge(net, joiner, a, b, none);
}

int32_t mergeSuffixNodes(grammarNet *net, uint32_t a, uint32_t b)
{
    using namespace grammar_optimise;
    ArrayJoiner joiner{net};
    return grammar_merge::suffixMerge(net, joiner, a, b);
}

uint32_t *mergeFromWorklist(grammarNet *net, uint32_t *list, uint32_t *count)
{
    using namespace grammar_optimise;
    if (list == nullptr || count == nullptr || *count == 0)
        return list;
    uint32_t x = list[0];
    list = removeIndexAt(list, *count, 0);
    --*count;
    if (net == nullptr || !isNode(net, x))
        return list;
    for (bool again = true; again;) {
        again = false;
        for (uint32_t k = 1; !again && k < net->nodes[x].nSucc; ++k)
            for (uint32_t m = k; !again && m < net->nodes[x].nSucc; ++m) {
                uint32_t earlier = net->nodes[x].succ[k - 1];
                const uint32_t later = net->nodes[x].succ[m];
                if (!isNode(net, later) || later == x)
                    continue;
                grammar_merge::Followed f{{&x, &earlier}, 2, &list, count};
                ArrayJoiner joiner{net};
                if (grammar_merge::prefixMerge(net, joiner, earlier, later, f) == 0)
                    continue;
                uint32_t *grown = addUniqueIndex(list, count, earlier);
                if (grown != nullptr)
                    list = grown;
                again = true;
            }
    }
    return list;
}

uint32_t *dedupSortedList(uint32_t *list, uint32_t *count)
{
    using namespace grammar_optimise;
    if (list == nullptr || count == nullptr || *count < 2)
        return list;
    const uint32_t kept = squeezeRepeats(list, *count);
    if (kept == *count)
        return list;
    *count = kept;
    auto *shrunk = static_cast<uint32_t *>(dbRealloc(list, static_cast<size_t>(kept) * sizeof(uint32_t)));
    return shrunk != nullptr ? shrunk : list;
}

uint32_t optimizePronNet(grammarNet *net, uint32_t mode, grError *error)
{
    using namespace grammar_optimise;
    clearGrError(error);
    if (net == nullptr || net->nodes == nullptr)
        return net == nullptr ? 0 : net->nNodes;
    sortArcLists(net);
    bool merged = false;
    if ((mode & 1) != 0)
        for (uint32_t i = 0; i < net->nNodes; ++i)
            for (uint32_t j = i + 1; j < net->nNodes;) {
                // j stays: after a merge the next node has moved into its place.
                if ((net->nodes[j].flags & GRAMMAR_PHONE) != 0 && grammar_merge::samePastFresh(net, i, j) != 0 &&
                    grammar_merge::firstWordSuccessor(net, i) == grammar_merge::firstWordSuccessor(net, j) &&
                    joinNodes(net, i, j, kPrefixPassRule))
                    merged = true;
                else
                    ++j;
            }
    if ((mode & 2) != 0)
        for (uint32_t i = 0; i < net->nNodes; ++i)
            for (uint32_t j = i + 1; j < net->nNodes;) {
                if ((net->nodes[j].flags & GRAMMAR_PHONE) != 0 && sameFuture(net, i, j) != 0 &&
                    joinNodes(net, i, j, kSuffixPassRule))
                    merged = true;
                else
                    ++j;
            }
    if (merged) {
        auto *nodes =
            static_cast<grammarNode *>(dbRealloc(net->nodes, static_cast<size_t>(net->nNodes) * sizeof(grammarNode)));
        if (nodes != nullptr)
            net->nodes = nodes;
    }
    sortArcLists(net);
    return net->nNodes;
}

} // extern "C"
