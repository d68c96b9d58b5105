// The expansion language of the grammar compiler: alternatives, sequences of items and the four kinds of groups,
// parsed into a grammar network; the bracket matching and the UTF-8 checks of the texts; the pool the parsed labels
// go to.
//
// An expansion is parsed level by level: a level splits its text into alternatives and items, makes one node per
// item (a group's node keeps the group's text as its label) and then parses again every label that still holds a
// group or a separator, putting the result in the node's place. Group nesting is bounded, so the recursion is too.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer.h>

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
                return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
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
                return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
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
        return setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar") != 0;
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
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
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
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return nullptr;
        }
    }
    if (plan.count > budget) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    grammarNet *net = buildPlanned(text, plan);
    if (net == nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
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
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return nullptr;
        }
    }
    if (subs.count != 0 && !subs.apply(net)) {
        setGrError(error, GR_ERROR_SUBSTITUTION, "%s", "");
        freeGrammar(net);
        return nullptr;
    }
    return net;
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
            setGrError(error, GR_ERROR_MALFORMED_UTF8, "%.*s",
                       static_cast<int>(rest < GR_ERROR_TEXT ? rest : GR_ERROR_TEXT),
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

} // namespace grammar_parser

extern "C" {

uint32_t utf8DecodeChar(const char *text, uint32_t *codePoint, grError *error)
{
    using grammar_expansion::decode;
    if (text == nullptr || codePoint == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return 0;
    }
    const uint8_t *p = reinterpret_cast<const uint8_t *>(text);
    const uint32_t n = decode(p, strnlen(text, 6) + (p[0] == 0 ? 1 : 0), codePoint);
    if (n == 0)
        setGrError(error, GR_ERROR_MALFORMED_UTF8, "%s", text);
    return n;
}

uint32_t utf8ByteLength(const char *text, grError *error)
{
    if (text == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return 0xFFFFFFFFu;
    }
    const size_t length = std::strlen(text);
    if (length >= 0xFFFFFFFFu) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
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
        setGrError(error, GR_ERROR_INTERNAL, "Internal error 1");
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
                setGrError(error, GR_ERROR_INTERNAL, "%s", "");
                return 0;
            }
            ++pos;
            if (--depth == 0)
                return pos;
            itemStart = true;
        } else if (!extended && (c == '}' || c == '>')) {
            setGrError(error, GR_ERROR_STRAY_BRACKET, "%c", c);
            return 0;
        } else if (itemStart && opensGroup(c, extended)) {
            if (depth == grammar_parser::kMaxGroupDepth) {
                setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
                return 0;
            }
            expected[depth++] = closerOf(c);
            ++pos;
        } else {
            pos += static_cast<uint32_t>(grammar_parser::charLength(t + pos, length - pos));
            itemStart = false;
        }
    }
    setGrError(error, GR_ERROR_SYNTAX, "No matching \"%c\" in: %.*s", static_cast<int>(closing),
               static_cast<int>(length < GR_ERROR_TEXT ? length : GR_ERROR_TEXT), text);
    return 0;
}

grammarNet *parseExpansion(const char *text, uint32_t length, const char *name, int32_t extendedBrackets,
                           grError *error)
{
    using namespace grammar_expansion;
    clearGrError(error);
    if (text == nullptr) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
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
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return nullptr;
        }
        net->nameOffset = offset;
    }
    sortArcLists(net);
    return net;
}

} // extern "C"
