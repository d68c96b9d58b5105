// The grammar network every compiler pass works on, its index lists and the compile error record.
//
// Lists are plain dbMalloc arrays whose length the owner keeps beside them; an empty list is null. Entries are node
// indices, the end marker (the node count) in successor lists, and the two reserved values in predecessor lists.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace grammar_net {
namespace {

// The list grown to count + 1 entries (the old entries kept), or null without memory or past the u32 range.
uint32_t *growList(uint32_t *list, uint32_t count)
{
    if (count == UINT32_MAX)
        return nullptr;
    return static_cast<uint32_t *>(dbRealloc(list, (static_cast<size_t>(count) + 1) * sizeof(uint32_t)));
}

// Whether x comes before y in a list sorted with the reserved values first (when reservedFirst) and ascending.
bool sortsBefore(uint32_t x, uint32_t y, bool reservedFirst)
{
    if (reservedFirst) {
        const bool xReserved = x >= GRAMMAR_RESERVED;
        const bool yReserved = y >= GRAMMAR_RESERVED;
        if (xReserved != yReserved)
            return xReserved;
    }
    return x < y;
}

// A node with the defaults of a new one: an empty label at pool offset label, start and end markers as its links.
bool initNode(grammarNode *node, uint32_t label, uint32_t endMarker)
{
    std::memset(node, 0, sizeof(*node));
    node->label = label;
    node->flags = GRAMMAR_EMPTY | GRAMMAR_TEXT;
    node->pred = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    node->succ = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    if (node->pred == nullptr || node->succ == nullptr) {
        dbFree(node->pred);
        dbFree(node->succ);
        return false;
    }
    node->pred[0] = GRAMMAR_START_MARKER;
    node->succ[0] = endMarker;
    node->nPred = 1;
    node->nSucc = 1;
    return true;
}

// The name of phone p of a names object, or null when the object or the phone is missing.
const char *phoneName(const nnNames *names, uint32_t p)
{
    if (names == nullptr || names->entries == nullptr || p >= names->entryCount || names->textA == nullptr)
        return nullptr;
    const uint32_t offset = static_cast<uint32_t>(names->entries[p].nameOffset);
    if (offset >= names->textALength || std::memchr(names->textA + offset, 0, names->textALength - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(names->textA + offset);
}

} // namespace
} // namespace grammar_net

extern "C" {

grammarNet *addGrammarNode(grammarNet *net)
{
    using namespace grammar_net;
    grammarNet *created = nullptr;
    if (net == nullptr) {
        created = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
        if (created == nullptr)
            return nullptr;
        std::memset(created, 0, sizeof(*created));
        net = created;
    }
    const uint32_t n = net->nNodes;
    if (n >= GRAMMAR_RESERVED - 1 || net->poolLength == UINT32_MAX) {
        freeGrammar(created);
        return nullptr;
    }
    uint8_t *pool = static_cast<uint8_t *>(dbRealloc(net->pool, static_cast<size_t>(net->poolLength) + 1));
    if (pool == nullptr) {
        freeGrammar(created);
        return nullptr;
    }
    net->pool = pool;
    grammarNode *nodes =
        static_cast<grammarNode *>(dbRealloc(net->nodes, (static_cast<size_t>(n) + 1) * sizeof(grammarNode)));
    if (nodes == nullptr) {
        freeGrammar(created);
        return nullptr;
    }
    net->nodes = nodes;
    if (!initNode(&nodes[n], net->poolLength, n + 1)) {
        freeGrammar(created);
        return nullptr;
    }
    pool[net->poolLength] = 0;
    ++net->poolLength;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t e = 0; e < nodes[k].nSucc; ++e)
            if (nodes[k].succ[e] == n)
                nodes[k].succ[e] = n + 1;
    net->nNodes = n + 1;
    return net;
}

void freeGrammar(grammarNet *net)
{
    using namespace grammar_net;
    if (net == nullptr)
        return;
    for (uint32_t k = 0; net->nodes != nullptr && k < net->nNodes; ++k) {
        dbFree(net->nodes[k].succ);
        dbFree(net->nodes[k].pred);
    }
    dbFree(net->nodes);
    dbFree(net->pool);
    dbFree(net);
}

uint32_t *insertSortedIndex(uint32_t *list, uint32_t count, uint32_t value)
{
    using namespace grammar_net;
    uint32_t *grown = growList(list, count);
    if (grown == nullptr)
        return nullptr;
    uint32_t at = 0;
    if (value != GRAMMAR_START_MARKER)
        while (at < count && (grown[at] == GRAMMAR_START_MARKER || grown[at] < value))
            ++at;
    std::memmove(grown + at + 1, grown + at, (count - at) * sizeof(uint32_t));
    grown[at] = value;
    return grown;
}

uint32_t *appendIndex(uint32_t *list, uint32_t count, uint32_t value)
{
    using namespace grammar_net;
    uint32_t *grown = growList(list, count);
    if (grown != nullptr)
        grown[count] = value;
    return grown;
}

uint32_t *addUniqueIndex(uint32_t *list, uint32_t *count, uint32_t value)
{
    using namespace grammar_net;
    for (uint32_t k = 0; k < *count; ++k)
        if (list[k] == value)
            return list;
    uint32_t *grown = insertSortedIndex(list, *count, value);
    if (grown != nullptr)
        ++*count;
    return grown;
}

uint32_t *removeIndexAt(uint32_t *list, uint32_t count, uint32_t position)
{
    using namespace grammar_net;
    if (count < 2) {
        dbFree(list);
        return nullptr;
    }
    if (position >= count)
        return list;
    std::memmove(list + position, list + position + 1, (count - position - 1) * sizeof(uint32_t));
    return list;
}

// Exchange sort: lists are short and mostly sorted already, so it ends after one pass over a sorted list.
void sortIndexList(uint32_t *list, uint32_t count, int32_t reservedFirst)
{
    using namespace grammar_net;
    if (list == nullptr || count < 2)
        return;
    for (bool swapped = true; swapped;) {
        swapped = false;
        for (uint32_t k = 0; k + 1 < count; ++k)
            if (sortsBefore(list[k + 1], list[k], reservedFirst != 0)) {
                const uint32_t t = list[k];
                list[k] = list[k + 1];
                list[k + 1] = t;
                swapped = true;
            }
    }
}

void sortArcLists(grammarNet *net)
{
    using namespace grammar_net;
    if (net == nullptr || net->nodes == nullptr)
        return;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        sortIndexList(net->nodes[k].pred, net->nodes[k].nPred, 1);
        sortIndexList(net->nodes[k].succ, net->nodes[k].nSucc, 0);
    }
}

void clearGrError(grError *error)
{
    using namespace grammar_net;
    if (error == nullptr)
        return;
    error->code = 0;
    error->text[0] = 0;
}

int32_t setGrError(grError *error, uint32_t code, const char *format, ...)
{
    using namespace grammar_net;
    if (error == nullptr)
        return 0;
    char buffer[GR_ERROR_TEXT];
    buffer[0] = 0;
    if (format != nullptr) {
        va_list args;
        va_start(args, format);
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        va_end(args);
    }
    std::memcpy(error->text, buffer, sizeof(buffer));
    error->text[GR_ERROR_TEXT - 1] = 0;
    error->code = code;
    return 0;
}

uint32_t samePhoneName(nnNames *const *names, uint32_t a, uint32_t phone, uint32_t b)
{
    using namespace grammar_net;
    if (a == b)
        return phone;
    const nnNames *to = names == nullptr ? nullptr : names[b];
    if (to == nullptr)
        return phone;
    const char *name = phoneName(names[a], phone);
    for (uint32_t p = 0; name != nullptr && p < to->entryCount; ++p) {
        const char *candidate = phoneName(to, p);
        if (candidate != nullptr && std::strcmp(candidate, name) == 0)
            return p;
    }
    return to->extraValue;
}

} // extern "C"
