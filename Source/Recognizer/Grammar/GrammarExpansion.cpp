// The expansion language of the grammar compiler: alternatives, sequences of items and the four kinds of groups,
// parsed into a grammar network; the node substitution that puts a sub-network in a node's place; the removal of the
// empty nodes that groups leave; UTF-8 decoding of the texts.
//
// An expansion is parsed level by level: a level splits its text into alternatives and items, makes one node per
// item (a group's node keeps the group's text as its label) and then parses again every label that still holds a
// group or a separator, putting the result in the node's place. Group nesting is bounded, so the recursion is too.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace grammar_expansion {
namespace {

// Recursion of one expansion level into the labels it made: two levels per group at most (the item, then the
// group's content), and a few for the separators around them.
constexpr uint32_t kMaxLevels = 2 * grammar_parser::kMaxGroupDepth + 4;

bool opensGroup(uint8_t c, bool extended)
{
    return c == '(' || c == '[' || (extended && (c == '<' || c == '{'));
}

bool closesGroup(uint8_t c, bool extended)
{
    return c == ')' || c == ']' || (extended && (c == '>' || c == '}'));
}

uint8_t closerOf(uint8_t open)
{
    switch (open) {
    case '(': return ')';
    case '[': return ']';
    case '<': return '>';
    default: return '}';
    }
}

uint8_t openerOf(uint32_t close)
{
    switch (close) {
    case ')': return '(';
    case ']': return '[';
    case '>': return '<';
    case '}': return '{';
    default: return 0;
    }
}

// Decodes the sequence at p with avail bytes: its length, 0 when it is malformed (a stray continuation byte, 0xFE or
// 0xFF, a missing continuation byte, an overlong form).
uint32_t decode(const uint8_t *p, size_t avail, uint32_t *codePoint)
{
    static const uint32_t kSmallest[7] = {0, 0, 0x80, 0x800, 0x10000, 0x200000, 0x4000000};
    if (avail == 0)
        return 0;
    const uint8_t lead = p[0];
    uint32_t length;
    uint32_t value;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    }
    if (lead < 0xC0 || lead >= 0xFE)
        return 0;
    if (lead < 0xE0) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead < 0xF0) {
        length = 3;
        value = lead & 0x0Fu;
    } else if (lead < 0xF8) {
        length = 4;
        value = lead & 0x07u;
    } else if (lead < 0xFC) {
        length = 5;
        value = lead & 0x03u;
    } else {
        length = 6;
        value = lead & 0x01u;
    }
    if (avail < length)
        return 0;
    for (uint32_t k = 1; k < length; ++k) {
        if ((p[k] & 0xC0u) != 0x80u)
            return 0;
        value = (value << 6) | (p[k] & 0x3Fu);
    }
    if (value < kSmallest[length])
        return 0;
    *codePoint = value;
    return length;
}

// Whether a label must be parsed again: it opens with a group or holds a blank or "|" that no backslash escapes.
bool needsReparse(const uint8_t *label, size_t length, bool extended)
{
    using grammar_parser::isBlank;
    if (length == 0)
        return false;
    if (opensGroup(label[0], extended))
        return true;
    for (size_t pos = 0; pos < length;) {
        if (label[pos] == '\\') {
            pos += grammar_parser::unitLength(label + pos, length - pos);
            continue;
        }
        if (isBlank(label[pos]) || label[pos] == '|')
            return true;
        ++pos;
    }
    return false;
}

// One item of an expansion level: its bytes, its alternative, whether it is a group.
struct Item {
    uint32_t begin;
    uint32_t end;
    uint32_t alternative;
    bool group;
};

// A node of the level's network before it is built: its label bytes, flags and links in the level's own numbering
// (kStart, kEnd for the markers, kSelf for a loop).
struct NodePlan {
    uint32_t begin;
    uint32_t end;
    uint16_t flags;
    uint32_t pred;  // the previous node, or kStart
    uint32_t succ;  // the next node, or kEnd
    bool loop;
};
constexpr uint32_t kStart = GRAMMAR_START_MARKER;
constexpr uint32_t kEnd = 0xFFFFFFF0u;

bool planAlternative(const Item *items, uint32_t count, const uint8_t *text, GrowList<NodePlan> &plan)
{
    if (count == 0)
        return plan.push(NodePlan{0, 0, GRAMMAR_EMPTY, kStart, kEnd, false});
    if (count == 1 && items[0].group) {
        const uint8_t open = text[items[0].begin];
        const uint32_t begin = items[0].begin + 1;
        const uint32_t end = items[0].end - 1;
        const bool loop = open == '<' || open == '{';
        const uint16_t flags = begin == end ? GRAMMAR_EMPTY : GRAMMAR_TEXT;
        if (!plan.push(NodePlan{begin, end, flags, kStart, kEnd, loop}))
            return false;
        if (open == '[' || open == '{')
            return plan.push(NodePlan{0, 0, GRAMMAR_EMPTY, kStart, kEnd, false});
        return true;
    }
    const uint32_t first = plan.count;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t pred = k == 0 ? kStart : first + k - 1;
        const uint32_t succ = k + 1 == count ? kEnd : first + k + 1;
        if (!plan.push(NodePlan{items[k].begin, items[k].end, GRAMMAR_TEXT, pred, succ, false}))
            return false;
    }
    return true;
}

// Builds the network the plan describes; null without memory.
grammarNet *buildPlanned(const uint8_t *text, const GrowList<NodePlan> &plan)
{
    grammarNet *net = grammar_parser::newNet();
    if (net == nullptr)
        return nullptr;
    const uint32_t n = plan.count;
    net->nodes = static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(n) * sizeof(grammarNode)));
    if (net->nodes == nullptr) {
        freeGrammar(net);
        return nullptr;
    }
    std::memset(net->nodes, 0, static_cast<size_t>(n) * sizeof(grammarNode));
    net->nNodes = n;
    for (uint32_t k = 0; k < n; ++k) {
        const NodePlan &p = plan.data[k];
        grammarNode &node = net->nodes[k];
        node.flags = p.flags;
        const uint32_t label = grammar_parser::poolAppend(net, text + p.begin, p.end - p.begin);
        const uint32_t links = p.loop ? 2 : 1;
        node.pred = static_cast<uint32_t *>(dbMalloc(links * sizeof(uint32_t)));
        node.succ = static_cast<uint32_t *>(dbMalloc(links * sizeof(uint32_t)));
        if (label == UINT32_MAX || node.pred == nullptr || node.succ == nullptr) {
            freeGrammar(net);
            return nullptr;
        }
        node.label = label;
        node.nPred = links;
        node.nSucc = links;
        node.pred[0] = p.pred == kStart ? kStart : p.pred;
        node.succ[0] = p.succ == kEnd ? n : p.succ;
        if (p.loop) {
            node.pred[1] = k;
            node.succ[1] = k;
        }
    }
    return net;
}

// Splits one level into alternatives and items: false with the error set on a bracket fault or without memory.
bool splitLevel(const uint8_t *text, uint32_t length, bool extended, GrowList<Item> &items, uint32_t *alternatives,
                grError *error)
{
    using grammar_parser::isBlank;
    uint32_t alternative = 0;
    bool open = false;
    Item current{};
    for (uint32_t pos = 0; pos < length;) {
        const uint8_t c = text[pos];
        if (isBlank(c) || c == '|') {
            if (open && !items.push(current))
                return setGrError(error, 3, "Failed to compile grammar") != 0;
            open = false;
            ++pos;
            if (c == '|') {
                ++alternative;
                while (pos < length && isBlank(text[pos]))
                    ++pos;
            }
            continue;
        }
        if (!open && opensGroup(c, extended)) {
            const uint32_t n = findClosingBracket(reinterpret_cast<const char *>(text + pos), length - pos,
                                                  closerOf(c), extended ? 1 : 0, error);
            if (n == 0)
                return false;
            if (!items.push(Item{pos, pos + n, alternative, true}))
                return setGrError(error, 3, "Failed to compile grammar") != 0;
            pos += n;
            continue;
        }
        if (!open) {
            current = Item{pos, pos, alternative, false};
            open = true;
        }
        pos += static_cast<uint32_t>(c == '\\' ? grammar_parser::unitLength(text + pos, length - pos)
                                               : grammar_parser::charLength(text + pos, length - pos));
        current.end = pos;
    }
    if (open && !items.push(current))
        return setGrError(error, 3, "Failed to compile grammar") != 0;
    *alternatives = alternative + 1;
    return true;
}

// Sub-networks waiting for their nodes' places; those not yet put in place are freed with the holder.
struct Substitutions : GrowList<grammar_parser::Substitution> {
    ~Substitutions()
    {
        for (uint32_t k = 0; k < count; ++k)
            freeGrammar(data[k].sub);
    }
    // Puts them all in place; they are consumed either way.
    bool apply(grammarNet *net)
    {
        const uint32_t n = count;
        count = 0;
        return grammar_parser::substituteNodes(net, data, n);
    }
};

// One level and, recursively, the labels it leaves holding groups or separators. budget is the most nodes the
// level's network may end with: the nodes around it in the networks it will take the place of count against the
// grammar's limit, so a sub-expression too large for its place fails before it is built.
grammarNet *expandLevel(const uint8_t *text, uint32_t length, bool extended, uint32_t level, uint32_t budget,
                        grError *error)
{
    if (level > kMaxLevels) {
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    GrowList<Item> items;
    uint32_t alternatives = 0;
    if (!splitLevel(text, length, extended, items, &alternatives, error))
        return nullptr;
    GrowList<NodePlan> plan;
    uint32_t next = 0;
    for (uint32_t a = 0; a < alternatives; ++a) {
        const uint32_t first = next;
        while (next < items.count && items.data[next].alternative == a)
            ++next;
        if (!planAlternative(items.data + first, next - first, text, plan)) {
            setGrError(error, 3, "Failed to compile grammar");
            return nullptr;
        }
    }
    if (plan.count > budget) {
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    grammarNet *net = buildPlanned(text, plan);
    if (net == nullptr) {
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    Substitutions subs;
    uint32_t total = net->nNodes;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const uint8_t *label = net->pool + node.label;
        const size_t labelLength = std::strlen(reinterpret_cast<const char *>(label));
        if ((node.flags & GRAMMAR_TEXT) == 0 || !needsReparse(label, labelLength, extended))
            continue;
        // The node's place is taken by the sub-network: every other node of this level stays beside it.
        grammarNet *sub = expandLevel(label, static_cast<uint32_t>(labelLength), extended, level + 1,
                                      budget - (total - 1), error);
        if (sub == nullptr) {
            freeGrammar(net);
            return nullptr;
        }
        total += sub->nNodes - 1;
        if (!subs.push(grammar_parser::Substitution{k, sub})) {
            freeGrammar(sub);
            freeGrammar(net);
            setGrError(error, 3, "Failed to compile grammar");
            return nullptr;
        }
    }
    if (subs.count != 0 && !subs.apply(net)) {
        setGrError(error, 13, "%s", "");
        freeGrammar(net);
        return nullptr;
    }
    return net;
}


bool hasLabel(const grammarNet *net, uint32_t node)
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
    // Where a text that stays moves to: down by the removed texts before it.
    uint32_t remap(uint32_t offset) const
    {
        const uint32_t k = static_cast<uint32_t>(std::upper_bound(starts.data, starts.data + starts.count, offset) -
                                                 starts.data);
        return offset - (k < starts.count ? before.data[k] : removed);
    }
    // Copies the texts that stay to out (poolLength - removed bytes).
    void copy(const grammarNet *net, uint8_t *out) const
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
};

// Orders a list as the passes keep it: ascending, the start marker and the reserved value first among predecessors.
void sortList(uint32_t *list, uint32_t count, bool reservedFirst)
{
    std::sort(list, list + count, [reservedFirst](uint32_t a, uint32_t b) {
        if (reservedFirst && (a >= GRAMMAR_RESERVED) != (b >= GRAMMAR_RESERVED))
            return a >= GRAMMAR_RESERVED;
        return a < b;
    });
}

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
    bool init(uint32_t nodeCount)
    {
        nodes = nodeCount;
        stamps = static_cast<uint32_t *>(dbMalloc((static_cast<size_t>(nodeCount) + 1) * sizeof(uint32_t)));
        if (stamps != nullptr)
            std::memset(stamps, 0, (static_cast<size_t>(nodeCount) + 1) * sizeof(uint32_t));
        return stamps != nullptr;
    }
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
    // The list, sorted, as a dbMalloc block.
    bool take(uint32_t **out, uint32_t *count, bool reservedFirst)
    {
        sortList(list.data, list.count, reservedFirst);
        uint32_t *copy = nullptr;
        if (!grammar_parser::copyList(list.data, list.count, &copy))
            return false;
        *out = copy;
        *count = list.count;
        return true;
    }
};

void freeNodeLists(grammarNode *nodes, uint32_t count)
{
    for (uint32_t k = 0; k < count; ++k) {
        dbFree(nodes[k].pred);
        dbFree(nodes[k].succ);
    }
}

} // namespace
} // namespace grammar_expansion

namespace grammar_parser {

size_t charLength(const uint8_t *p, size_t avail)
{
    const uint8_t lead = p[0];
    size_t length = 1;
    if (lead >= 0xFC)
        length = 6;
    else if (lead >= 0xF8)
        length = 5;
    else if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return length < avail ? length : avail;
}

size_t unitLength(const uint8_t *p, size_t avail)
{
    if (p[0] != '\\' || avail < 2)
        return charLength(p, avail);
    return 1 + charLength(p + 1, avail - 1);
}

bool checkUtf8(const uint8_t *text, size_t length, grError *error)
{
    for (size_t pos = 0; pos < length;) {
        uint32_t codePoint = 0;
        const uint32_t n = grammar_expansion::decode(text + pos, length - pos, &codePoint);
        if (n == 0) {
            const size_t rest = length - pos;
            setGrError(error, 2, "%.*s", static_cast<int>(rest < GR_ERROR_TEXT ? rest : GR_ERROR_TEXT),
                       reinterpret_cast<const char *>(text + pos));
            return false;
        }
        pos += n;
    }
    return true;
}

grammarNet *newNet()
{
    grammarNet *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    if (net != nullptr) {
        std::memset(net, 0, sizeof(*net));
        net->nameOffset = GRAMMAR_NO_NAME;
    }
    return net;
}

uint32_t poolAppend(grammarNet *net, const void *text, size_t length)
{
    const size_t old = net->poolLength;
    if (length >= kMaxPool || old + length + 1 >= kMaxPool)
        return UINT32_MAX;
    // The pool's block may be larger than its used length: labels appended one by one grow it by doubling.
    uint8_t *pool = net->pool;
    const size_t capacity = pool == nullptr ? 0 : dbAllocSize(pool);
    if (old + length + 1 > capacity) {
        size_t grown = capacity < 64 ? 64 : capacity * 2;
        if (grown < old + length + 1)
            grown = old + length + 1;
        pool = static_cast<uint8_t *>(dbRealloc(pool, grown));
        if (pool == nullptr)
            return UINT32_MAX;
    }
    if (length != 0)
        std::memcpy(pool + old, text, length);
    pool[old + length] = 0;
    net->pool = pool;
    net->poolLength = static_cast<uint32_t>(old + length + 1);
    return static_cast<uint32_t>(old);
}

bool substituteNodes(grammarNet *net, const Substitution *subs, uint32_t count)
{
    using namespace grammar_expansion;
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
    if (total > kMaxNodes || poolTotal >= kMaxPool)
        return false;
    const uint32_t newEnd = static_cast<uint32_t>(total);
    // Per old node: the sub-network replacing it (or none), where its nodes start, and the new indices a link to it
    // turns into: its entry nodes for a successor entry, its exit nodes for a predecessor entry (the node itself
    // when it stays).
    GrowList<uint32_t> replacedBy, first, entryFrom, exitFrom, entries, exits;
    bool ok = true;
    for (uint32_t i = 0, next = 0, at = 0; ok && i < n; ++i) {
        const bool replaced = next < count && subs[next].node == i;
        ok = replacedBy.push(replaced ? next : UINT32_MAX) && first.push(at) && entryFrom.push(entries.count) &&
             exitFrom.push(exits.count);
        if (!replaced) {
            ok = ok && entries.push(at) && exits.push(at);
            ++at;
            continue;
        }
        const grammarNet *sub = subs[next++].sub;
        for (uint32_t j = 0; ok && j < sub->nNodes; ++j) {
            if (listHas(sub->nodes[j].pred, sub->nodes[j].nPred, GRAMMAR_START_MARKER))
                ok = entries.push(at + j);
            if (ok && listHas(sub->nodes[j].succ, sub->nodes[j].nSucc, sub->nNodes))
                ok = exits.push(at + j);
        }
        at += sub->nNodes;
    }
    ok = ok && entryFrom.push(entries.count) && exitFrom.push(exits.count);
    ListBuilder builder;
    ok = ok && builder.init(newEnd);
    grammarNode *nodes =
        ok ? static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(total) * sizeof(grammarNode))) : nullptr;
    if (nodes == nullptr)
        return false;
    std::memset(nodes, 0, static_cast<size_t>(total) * sizeof(grammarNode));
    // A predecessor entry of the old network: the start stays, a node becomes its exits.
    auto addPred = [&](uint32_t p) {
        if (p >= n)
            return builder.add(p);
        for (uint32_t e = exitFrom.data[p]; e < exitFrom.data[p + 1]; ++e)
            if (!builder.add(exits.data[e]))
                return false;
        return true;
    };
    auto addSucc = [&](uint32_t v) {
        if (v >= n)
            return builder.add(v == n ? newEnd : v);
        for (uint32_t e = entryFrom.data[v]; e < entryFrom.data[v + 1]; ++e)
            if (!builder.add(entries.data[e]))
                return false;
        return true;
    };
    for (uint32_t i = 0; ok && i < n; ++i) {
        const grammarNode &old = net->nodes[i];
        if (replacedBy.data[i] == UINT32_MAX) {
            grammarNode &to = nodes[first.data[i]];
            to = old;
            to.pred = nullptr;
            to.succ = nullptr;
            builder.start();
            for (uint32_t e = 0; ok && e < old.nPred; ++e)
                ok = addPred(old.pred[e]);
            ok = ok && builder.take(&to.pred, &to.nPred, true);
            builder.start();
            for (uint32_t e = 0; ok && e < old.nSucc; ++e)
                ok = addSucc(old.succ[e]);
            ok = ok && builder.take(&to.succ, &to.nSucc, false);
            continue;
        }
        // Inside the sub-network the start and the end become the replaced node's own links.
        const grammarNet *sub = subs[replacedBy.data[i]].sub;
        const uint32_t base = first.data[i];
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
                    ok = addPred(old.pred[x]);
            }
            ok = ok && builder.take(&to.pred, &to.nPred, true);
            builder.start();
            for (uint32_t e = 0; ok && e < from.nSucc; ++e) {
                if (from.succ[e] != sub->nNodes) {
                    ok = builder.add(from.succ[e] < sub->nNodes ? base + from.succ[e] : from.succ[e]);
                    continue;
                }
                for (uint32_t x = 0; ok && x < old.nSucc; ++x)
                    ok = addSucc(old.succ[x]);
            }
            ok = ok && builder.take(&to.succ, &to.nSucc, false);
        }
    }
    // The pool without the replaced labels, then the sub-networks' pools in order.
    PoolCut cut;
    ok = ok && cut.collect(net, [&](uint32_t k) { return replacedBy.data[k] != UINT32_MAX; });
    uint8_t *pool = ok ? static_cast<uint8_t *>(dbMalloc(static_cast<size_t>(poolTotal) - cut.removed + 1)) : nullptr;
    if (pool == nullptr) {
        freeNodeLists(nodes, newEnd);
        dbFree(nodes);
        return false;
    }
    // Every allocation has succeeded: the rest cannot fail.
    cut.copy(net, pool);
    uint32_t at = net->poolLength - cut.removed;
    for (uint32_t i = 0; i < n; ++i) {
        if (replacedBy.data[i] == UINT32_MAX) {
            if (hasLabel(net, i))
                nodes[first.data[i]].label = cut.remap(net->nodes[i].label);
            continue;
        }
        const grammarNet *sub = subs[replacedBy.data[i]].sub;
        if (sub->poolLength != 0)
            std::memcpy(pool + at, sub->pool, sub->poolLength);
        for (uint32_t j = 0; j < sub->nNodes; ++j)
            if ((sub->nodes[j].flags & (GRAMMAR_TEXT | GRAMMAR_EMPTY)) != 0)
                nodes[first.data[i] + j].label += at;
        at += sub->poolLength;
    }
    if (net->nameOffset != GRAMMAR_NO_NAME && net->nameOffset < net->poolLength)
        net->nameOffset = cut.remap(net->nameOffset);
    freeNodeLists(net->nodes, n);
    dbFree(net->nodes);
    dbFree(net->pool);
    net->nodes = nodes;
    net->nNodes = newEnd;
    net->pool = pool;
    net->poolLength = at;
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

} // namespace grammar_parser

extern "C" {

uint32_t utf8DecodeChar(const char *text, uint32_t *codePoint, grError *error)
{
    using grammar_expansion::decode;
    if (text == nullptr || codePoint == nullptr) {
        setGrError(error, 1, "%s", "");
        return 0;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    const uint32_t n = decode(p, strnlen(text, 6) + (p[0] == 0 ? 1 : 0), codePoint);
    if (n == 0)
        setGrError(error, 2, "%s", text);
    return n;
}

uint32_t utf8ByteLength(const char *text, grError *error)
{
    if (text == nullptr) {
        setGrError(error, 1, "%s", "");
        return 0xFFFFFFFFu;
    }
    const size_t length = std::strlen(text);
    if (length >= 0xFFFFFFFFu) {
        setGrError(error, 3, "Failed to compile grammar");
        return 0xFFFFFFFFu;
    }
    if (!grammar_parser::checkUtf8(reinterpret_cast<const uint8_t *>(text), length, error))
        return 0xFFFFFFFFu;
    return static_cast<uint32_t>(length);
}

uint32_t findClosingBracket(const char *text, uint32_t length, uint32_t closing, int32_t extendedBrackets,
                            grError *error)
{
    using namespace grammar_expansion;
    using grammar_parser::isBlank;
    const bool extended = extendedBrackets != 0;
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    const uint8_t open = openerOf(closing);
    if (t == nullptr || length == 0 || open == 0 || t[0] != open || !opensGroup(open, extended)) {
        setGrError(error, 12, "Internal error 1");
        return 0;
    }
    uint8_t expected[grammar_parser::kMaxGroupDepth];
    uint32_t depth = 1;
    expected[0] = static_cast<uint8_t>(closing);
    bool itemStart = true;
    for (uint32_t pos = 1; pos < length;) {
        const uint8_t c = t[pos];
        if (c == '\\') {
            pos += static_cast<uint32_t>(grammar_parser::unitLength(t + pos, length - pos));
            itemStart = false;
        } else if (isBlank(c) || c == '|') {
            ++pos;
            itemStart = true;
        } else if (closesGroup(c, extended)) {
            if (c != expected[depth - 1]) {
                setGrError(error, 12, "%s", "");
                return 0;
            }
            ++pos;
            if (--depth == 0)
                return pos;
            itemStart = true;
        } else if (!extended && (c == '}' || c == '>')) {
            setGrError(error, 9, "%c", c);
            return 0;
        } else if (itemStart && opensGroup(c, extended)) {
            if (depth == grammar_parser::kMaxGroupDepth) {
                setGrError(error, 3, "Failed to compile grammar");
                return 0;
            }
            expected[depth++] = closerOf(c);
            ++pos;
        } else {
            pos += static_cast<uint32_t>(grammar_parser::charLength(t + pos, length - pos));
            itemStart = false;
        }
    }
    setGrError(error, 3, "No matching \"%c\" in: %.*s", static_cast<int>(closing),
               static_cast<int>(length < GR_ERROR_TEXT ? length : GR_ERROR_TEXT), text);
    return 0;
}

grammarNet *parseExpansion(const char *text, uint32_t length, const char *name, int32_t extendedBrackets,
                           grError *error)
{
    using namespace grammar_expansion;
    clearGrError(error);
    if (text == nullptr) {
        setGrError(error, 1, "%s", "");
        return nullptr;
    }
    const uint8_t *t = reinterpret_cast<const uint8_t *>(text);
    if (!grammar_parser::checkUtf8(t, length, error))
        return nullptr;
    grammarNet *net = expandLevel(t, length, extendedBrackets != 0, 0, grammar_parser::kMaxNodes, error);
    if (net == nullptr)
        return nullptr;
    if (name != nullptr) {
        const uint32_t offset = grammar_parser::poolAppend(net, name, std::strlen(name));
        if (offset == UINT32_MAX) {
            freeGrammar(net);
            setGrError(error, 3, "Failed to compile grammar");
            return nullptr;
        }
        net->nameOffset = offset;
    }
    sortArcLists(net);
    return net;
}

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

grammarNet *removeEmptyNodes(grammarNet *net, grError *error)
{
    using namespace grammar_expansion;
    clearGrError(error);
    if (net == nullptr) {
        setGrError(error, 1, "%s", "");
        return nullptr;
    }
    const uint32_t n = net->nNodes;
    auto isEmpty = [net](uint32_t k) { return (net->nodes[k].flags & GRAMMAR_EMPTY) != 0; };
    uint32_t kept = 0;
    for (uint32_t k = 0; k < n; ++k)
        kept += isEmpty(k) ? 0 : 1;
    if (kept == n) {
        sortArcLists(net);
        return net;
    }
    auto fail = [net, error](const char *message) {
        freeGrammar(net);
        setGrError(error, 3, "%s", message);
        return nullptr;
    };
    // Joining every empty node's predecessors to its successors, one after the other, leaves between the nodes that
    // carry something exactly the links of the paths whose inner nodes are all empty: each node's new successors are
    // found by one walk through the empty nodes after it, so a run of optional items costs its result, not more.
    GrowList<uint32_t> stack, newIndex;
    uint32_t *visited = static_cast<uint32_t *>(dbMalloc((static_cast<size_t>(n) + 1) * sizeof(uint32_t)));
    if (visited == nullptr)
        return fail("Failed to compile grammar");
    std::memset(visited, 0xFF, (static_cast<size_t>(n) + 1) * sizeof(uint32_t));
    ListBuilder builder;
    bool ok = builder.init(n);
    for (uint32_t k = 0, at = 0; ok && k < n; ++k) {
        ok = newIndex.push(isEmpty(k) ? UINT32_MAX : at);
        at += isEmpty(k) ? 0 : 1;
    }
    // Successors through empty nodes of u (n stands for the start): the nodes that carry something and the end.
    auto walk = [&](uint32_t u, const uint32_t *succ, uint32_t nSucc) {
        stack.count = 0;
        for (uint32_t e = 0; e < nSucc; ++e) {
            const uint32_t s = succ[e];
            if (s >= n)
                ok = ok && builder.add(kept);
            else if (!isEmpty(s))
                ok = ok && builder.add(newIndex.data[s]);
            else if (visited[s] != u) {
                visited[s] = u;
                ok = ok && stack.push(s);
            }
        }
        while (ok && stack.count != 0) {
            const grammarNode &e = net->nodes[stack.data[--stack.count]];
            for (uint32_t x = 0; ok && x < e.nSucc; ++x) {
                const uint32_t s = e.succ[x];
                if (s >= n)
                    ok = builder.add(kept);
                else if (!isEmpty(s))
                    ok = builder.add(newIndex.data[s]);
                else if (visited[s] != u) {
                    visited[s] = u;
                    ok = stack.push(s);
                }
            }
        }
    };
    // The start's successors: the entry nodes, through empty nodes too; reaching the end so means the rule can match
    // nothing.
    GrowList<uint32_t> entryNodes;
    {
        GrowList<uint32_t> starts;
        for (uint32_t k = 0; ok && k < n; ++k)
            if (listHas(net->nodes[k].pred, net->nodes[k].nPred, GRAMMAR_START_MARKER))
                ok = starts.push(k);
        builder.start();
        if (ok)
            walk(n, starts.data, starts.count);
        for (uint32_t e = 0; ok && e < builder.list.count; ++e) {
            if (builder.list.data[e] == kept) {
                dbFree(visited);
                return fail("Empty statement");
            }
            ok = entryNodes.push(builder.list.data[e]);
        }
    }
    if (ok && kept == 0) {
        dbFree(visited);
        return fail("Empty statement");
    }
    grammarNode *nodes =
        ok ? static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(kept) * sizeof(grammarNode))) : nullptr;
    if (nodes == nullptr) {
        dbFree(visited);
        return fail("Failed to compile grammar");
    }
    std::memset(nodes, 0, static_cast<size_t>(kept) * sizeof(grammarNode));
    GrowList<uint32_t> predCount;
    for (uint32_t k = 0; ok && k < kept; ++k)
        ok = predCount.push(0);
    for (uint32_t e = 0; ok && e < entryNodes.count; ++e)
        ++predCount.data[entryNodes.data[e]];
    for (uint32_t k = 0; ok && k < n; ++k) {
        if (isEmpty(k))
            continue;
        grammarNode &to = nodes[newIndex.data[k]];
        to = net->nodes[k];
        to.pred = nullptr;
        to.succ = nullptr;
        to.nPred = 0;
        builder.start();
        walk(k, net->nodes[k].succ, net->nodes[k].nSucc);
        ok = ok && builder.take(&to.succ, &to.nSucc, false);
        for (uint32_t e = 0; ok && e < to.nSucc; ++e)
            if (to.succ[e] < kept)
                ++predCount.data[to.succ[e]];
    }
    dbFree(visited);
    // Predecessor lists from the successor lists, already in order: the start first, then by index.
    for (uint32_t k = 0; ok && k < kept; ++k) {
        if (predCount.data[k] == 0)
            continue;
        nodes[k].pred = static_cast<uint32_t *>(dbMalloc(static_cast<size_t>(predCount.data[k]) * sizeof(uint32_t)));
        ok = nodes[k].pred != nullptr;
    }
    for (uint32_t e = 0; ok && e < entryNodes.count; ++e) {
        grammarNode &to = nodes[entryNodes.data[e]];
        to.pred[to.nPred++] = GRAMMAR_START_MARKER;
    }
    for (uint32_t k = 0; ok && k < kept; ++k)
        for (uint32_t e = 0; e < nodes[k].nSucc; ++e)
            if (nodes[k].succ[e] < kept) {
                grammarNode &to = nodes[nodes[k].succ[e]];
                to.pred[to.nPred++] = k;
            }
    PoolCut cut;
    ok = ok && cut.collect(net, isEmpty);
    uint8_t *pool = ok ? static_cast<uint8_t *>(dbMalloc(static_cast<size_t>(net->poolLength) - cut.removed + 1))
                       : nullptr;
    if (pool == nullptr) {
        freeNodeLists(nodes, kept);
        dbFree(nodes);
        return fail("Failed to compile grammar");
    }
    cut.copy(net, pool);
    for (uint32_t k = 0; k < n; ++k)
        if (!isEmpty(k) && hasLabel(net, k))
            nodes[newIndex.data[k]].label = cut.remap(net->nodes[k].label);
    if (net->nameOffset != GRAMMAR_NO_NAME && net->nameOffset < net->poolLength)
        net->nameOffset = cut.remap(net->nameOffset);
    freeNodeLists(net->nodes, n);
    dbFree(net->nodes);
    dbFree(net->pool);
    net->nodes = nodes;
    net->nNodes = kept;
    net->pool = pool;
    net->poolLength -= cut.removed;
    return net;
}

} // extern "C"
