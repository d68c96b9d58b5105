// Phone tests and edits of grammar networks beside the compiler: vowel phones, pause nodes at the network's edges,
// dropping unscored unit nodes, and one phone inventory built from several names objects.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/NetMaintenance.h"

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Grammar/GrowList.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>

#include <cstdint>
#include <cstring>

namespace net_phone_tools {

// Phone names that are vowels, in the spellings of the phone sets (oe stands twice, as the sets list it).
constexpr const char *kVowels[] = {
    "&", "&r", "2", "3:", "3r", "5", ">", "@", "@:", "@~", "@~:", "^", "A", "a", "A:", "a:", "ae", "ae:", "ax", "ax:",
    "ax~", "a~", "a~:", "E", "e", "E:", "e:", "e~", "e~:", "I", "i", "I:", "i:", "ix", "I~", "i~", "i~:", "ja", "je",
    "jo", "ju", "o", "o7", "o7:", "o:", "oe", "oe-T", "oe-T:", "ox", "ox:", "o~", "o~:", "U", "u", "u:", "uu", "ux",
    "ux:", "ux_+:", "u~", "u~:", "W", "W~", "Y", "y", "y:", "&ux", "5e", ">I", ">i", ">u", "@>", "@e", "@I", "@ux",
    "aI", "ai", "ai~", "aj", "AU", "aU", "au", "au~", "aw", "axj", "axj~", "axux", "axw~", "e&", "Ei", "eI", "ei",
    "ej", "ej~", "eu", "ew", "I&", "i&", "iw", "oe", "oey", "oI", "oi", "oj", "oj~", "oU", "ou", "ow", "U&", "ui",
    "uj", "uui", "ux&",
};
static_assert(sizeof(kVowels) / sizeof(kVowels[0]) == 113, "the vowel table holds 113 names");

// Characters that split a pronunciation text into tokens.
constexpr const char *kTokenBreaks = " \t\n\r()[]|";

// A NUL-terminated text at offset inside a block of length bytes, or null.
const char *textAt(const uint8_t *block, uint32_t length, int64_t offset)
{
    if (block == nullptr || offset < 0 || offset >= length)
        return nullptr;
    const uint8_t *start = block + offset;
    if (std::memchr(start, 0, length - static_cast<uint32_t>(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(start);
}

// The name of id in a names object: a phone below the entry count, else a unit; "*?*" when it names neither.
const char *idName(const nnNames *names, uint32_t id)
{
    const char *name = nullptr;
    if (names != nullptr && id < names->entryCount && names->entries != nullptr)
        name = textAt(names->textA, names->textALength, names->entries[id].nameOffset);
    else if (names != nullptr && id >= names->entryCount && id - names->entryCount < names->phoneCount &&
             names->phoneValues != nullptr)
        name = textAt(names->textB, names->textBLength, names->phoneValues[id - names->entryCount]);
    return name == nullptr ? "*?*" : name;
}

// The two pause ids of a set of names objects: after their phones and maps, and after their phones less the
// trailing ids.
uint32_t unitPauseId(nnNames *const *names, uint32_t count)
{
    uint32_t id = 1;
    for (uint32_t k = 0; names != nullptr && k < count; ++k)
        if (names[k] != nullptr)
            id += static_cast<uint32_t>(names[k]->entryCount) + names[k]->mapCount;
    return id;
}

uint32_t phonePauseId(nnNames *const *names, uint32_t count)
{
    uint32_t id = 1;
    for (uint32_t k = 0; names != nullptr && k < count; ++k)
        if (names[k] != nullptr)
            id += static_cast<uint32_t>(names[k]->entryCount) - names[k]->trailingIdCount;
    return id;
}

bool atEdge(const grammarNet *net, uint32_t k)
{
    const grammarNode &node = net->nodes[k];
    if (node.nPred == 1 && node.pred[0] >= net->nNodes)
        return true;
    if (node.nSucc != 2)
        return false;
    return node.succ[0] >= net->nNodes || node.succ[1] >= net->nNodes;
}

// Removes every entry equal to value by moving the list's last entry into its place.
void swapRemove(uint32_t *&list, uint32_t &count, uint32_t value)
{
    for (uint32_t e = 0; e < count;) {
        if (list[e] == value)
            list[e] = list[--count];
        else
            ++e;
    }
    if (count == 0) {
        dbFree(list);
        list = nullptr;
    }
}

// The phone names gathered for a combined names object, each NUL-terminated in one pool.
struct PhoneList {
    GrowList<uint32_t> offsets;
    GrowList<uint8_t> pool;

    bool add(const char *name, size_t length)
    {
        if (!offsets.push(pool.count))
            return false;
        for (size_t i = 0; i < length; ++i)
            if (!pool.push(static_cast<uint8_t>(name[i])))
                return false;
        return pool.push(0);
    }
    bool has(const char *name, size_t length) const
    {
        for (uint32_t k = 0; k < offsets.count; ++k) {
            const char *own = reinterpret_cast<const char *>(pool.data + offsets.data[k]);
            if (std::strlen(own) == length && std::memcmp(own, name, length) == 0)
                return true;
        }
        return false;
    }
};

// Adds the tokens of a pronunciation text that name no phone yet. A token directly followed by "[" or "(" runs on
// to the next break after the bracket, so that a phone with attributes stays one name.
bool addTextTokens(PhoneList &phones, const char *text)
{
    size_t i = 0;
    const size_t length = std::strlen(text);
    while (i < length) {
        if (std::strchr(kTokenBreaks, text[i]) != nullptr) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < length && std::strchr(kTokenBreaks, text[end]) == nullptr)
            ++end;
        if (end < length && (text[end] == '[' || text[end] == '(')) {
            ++end;
            while (end < length && std::strchr(kTokenBreaks, text[end]) == nullptr)
                ++end;
        }
        if (!phones.has(text + i, end - i) && !phones.add(text + i, end - i))
            return false;
        i = end;
    }
    return true;
}

template <typename T> T *blockCopy(const T *data, uint32_t count)
{
    T *copy = static_cast<T *>(dbMalloc((count == 0 ? 1 : static_cast<size_t>(count)) * sizeof(T)));
    if (copy != nullptr && count != 0)
        std::memcpy(copy, data, static_cast<size_t>(count) * sizeof(T));
    return copy;
}

// The edge nodes of the network, at their places once two nodes are inserted at place at: those the start marker
// enters into entries, those leaving through the end marker into exits. Labels hanging off other nodes are no edge.
// False without memory.
bool findEdgeNodes(const grammarNet *net, uint32_t at, GrowList<uint32_t> &entries, GrowList<uint32_t> &exits)
{
    const uint32_t n = net->nNodes;
    const uint32_t mask = netKindMask(net);
    for (uint32_t k = 0; k < n; ++k) {
        if ((net->nodes[k].flags & mask) != 0)
            continue;
        const uint32_t moved = k < at ? k : k + 2;
        if (listHas(net->nodes[k].pred, net->nodes[k].nPred, GRAMMAR_START_MARKER) && !entries.push(moved))
            return false;
        if (listHas(net->nodes[k].succ, net->nodes[k].nSucc, n) && !exits.push(moved))
            return false;
    }
    return true;
}

// Inserts two places at at (the node array already holds room for them): the nodes from at on and the end marker
// move two places on, every list naming them anew. The two new places are left for the caller to fill.
void openTwoPlaces(grammarNet *net, uint32_t at)
{
    const uint32_t n = net->nNodes;
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] >= at && node.succ[e] <= n)
                node.succ[e] += 2;
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] >= at && node.pred[e] < n)
                node.pred[e] += 2;
    }
    std::memmove(net->nodes + at + 2, net->nodes + at, static_cast<size_t>(n - at) * sizeof(grammarNode));
    net->nNodes = n + 2;
}

// A pause phone node holding the given lists; its duration fields hold the edge pause's position word.
void makePause(grammarNode *pause, uint32_t pauseId, uint32_t *pred, uint32_t nPred, uint32_t *succ, uint32_t nSucc)
{
    const uint32_t position = 0x00010000u;
    std::memset(pause, 0, sizeof(*pause));
    pause->label = pauseId;
    pause->flags = GRAMMAR_PHONE;
    std::memcpy(&pause->minDur, &position, sizeof(position));
    pause->pred = pred;
    pause->nPred = nPred;
    pause->succ = succ;
    pause->nSucc = nSucc;
}

// In the predecessor (or successor) lists of the listed nodes, from becomes to.
void renameInLists(grammarNet *net, const GrowList<uint32_t> &nodes, bool predecessors, uint32_t from, uint32_t to)
{
    for (uint32_t e = 0; e < nodes.count; ++e) {
        grammarNode &node = net->nodes[nodes.data[e]];
        uint32_t *list = predecessors ? node.pred : node.succ;
        const uint32_t count = predecessors ? node.nPred : node.nSucc;
        for (uint32_t i = 0; i < count; ++i)
            if (list[i] == from)
                list[i] = to;
    }
}

} // namespace net_phone_tools

extern "C" {

int32_t isVowelNode(const grammarNet *net, nnNames *const *names, uint32_t node)
{
    using namespace net_phone_tools;
    if (net == nullptr || node >= net->nNodes)
        return 0;
    const grammarNode &n = net->nodes[node];
    const nnNames *object = names == nullptr ? nullptr : names[n.acousticModel];
    const char *name = idName(object, n.label);
    size_t length = std::strlen(name);
    // A final digit numbers the phone's states or stress; the vowel is the name before it.
    if (length > 0 && name[length - 1] >= '0' && name[length - 1] <= '9')
        --length;
    for (const char *vowel : kVowels)
        if (std::strlen(vowel) == length && std::memcmp(vowel, name, length) == 0)
            return 1;
    return 0;
}

int32_t isFrameTick(int32_t value)
{
    return (static_cast<int64_t>(value) - 5) % 20 == 0;
}

void removeEdgePauses(grammarNet *net, nnNames *const *names, uint32_t count)
{
    using namespace net_phone_tools;
    if (net == nullptr)
        return;
    const uint32_t unitId = unitPauseId(names, count), phoneId = phonePauseId(names, count);
    bool passedOver = false;
    for (uint32_t k = 0; k < net->nNodes;) {
        const grammarNode &node = net->nodes[k];
        bool remove = false;
        if (node.flags == GRAMMAR_PHONE && node.label == phoneId && !passedOver) {
            remove = true;
        } else if (node.flags == 0 && node.label == unitId) {
            remove = atEdge(net, k);
            passedOver = passedOver || !remove;
        }
        if (remove)
            removeNode(net, k);
        else
            ++k;
    }
}

void addEdgePauses(grammarNet *net, nnNames *const *names, uint32_t count)
{
    using namespace net_phone_tools;
    if (net == nullptr || net->nNodes >= GRAMMAR_RESERVED - 3)
        return;
    const uint32_t n = net->nNodes;
    uint32_t at = 0;
    while (at < n && (net->nodes[at].flags & GRAMMAR_TEXT) == 0)
        ++at;
    const uint32_t grown = n + 2;
    uint32_t *firstSucc = nullptr, *lastPred = nullptr, *entry = nullptr, *exit = nullptr;
    auto *nodes = static_cast<grammarNode *>(dbRealloc(net->nodes, static_cast<size_t>(grown) * sizeof(grammarNode)));
    if (nodes == nullptr)
        return;
    net->nodes = nodes;
    entry = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    exit = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    // Which nodes stand at the edges is read before anything moves.
    GrowList<uint32_t> entries, exits;
    bool ok = entry != nullptr && exit != nullptr && findEdgeNodes(net, at, entries, exits);
    if (ok && entries.count != 0)
        ok = (firstSucc = blockCopy(entries.data, entries.count)) != nullptr;
    if (ok && exits.count != 0)
        ok = (lastPred = blockCopy(exits.data, exits.count)) != nullptr;
    if (!ok) {
        dbFree(entry);
        dbFree(exit);
        dbFree(firstSucc);
        dbFree(lastPred);
        return;
    }
    openTwoPlaces(net, at);
    const uint32_t pauseId = phonePauseId(names, count);
    entry[0] = GRAMMAR_START_MARKER;
    makePause(&net->nodes[at], pauseId, entry, 1, firstSucc, entries.count);
    exit[0] = grown;
    makePause(&net->nodes[at + 1], pauseId, lastPred, exits.count, exit, 1);
    renameInLists(net, entries, true, GRAMMAR_START_MARKER, at);
    renameInLists(net, exits, false, grown, at + 1);
}

nnNames *buildCombinedNames(nnNames *const *namesObjects, uint32_t count, const char *const *texts,
                            uint32_t textCount)
{
    using namespace net_phone_tools;
    if (count != 0 && namesObjects == nullptr)
        return nullptr;
    PhoneList phones;
    uint32_t pause = GRAMMAR_NO_NODE;
    bool dotSeen = false;
    for (uint32_t k = 0; k < count; ++k) {
        const nnNames *names = namesObjects[k];
        if (names == nullptr || namesValid(names) == 0)
            return nullptr;
        for (uint32_t p = 0; p < names->entryCount; ++p) {
            const char *name = textAt(names->textA, names->textALength, names->entries[p].nameOffset);
            if (name == nullptr)
                return nullptr;
            if (std::strcmp(name, ".pau") == 0)
                pause = phones.offsets.count;
            dotSeen = dotSeen || std::strcmp(name, ".") == 0;
            if (!phones.add(name, std::strlen(name)))
                return nullptr;
        }
    }
    if (pause == GRAMMAR_NO_NODE) {
        pause = phones.offsets.count;
        if (!phones.add(".pau", 4))
            return nullptr;
    }
    for (uint32_t t = 0; t < textCount; ++t)
        if (texts != nullptr && texts[t] != nullptr && !addTextTokens(phones, texts[t]))
            return nullptr;
    const uint32_t entryCount = phones.offsets.count;
    if (entryCount > UINT16_MAX || pause > UINT16_MAX)
        return nullptr;

    auto *out = static_cast<nnNames *>(dbMalloc(sizeof(nnNames)));
    if (out == nullptr)
        return nullptr;
    std::memset(out, 0, sizeof(*out));
    out->entries = static_cast<nnNamesEntry *>(dbMalloc(entryCount * sizeof(nnNamesEntry)));
    out->textA = blockCopy(phones.pool.data, phones.pool.count);
    if (out->entries == nullptr || out->textA == nullptr) {
        namesFree(out);
        return nullptr;
    }
    std::memset(out->entries, 0, entryCount * sizeof(nnNamesEntry));
    out->entryCount = static_cast<uint16_t>(entryCount);
    out->textALength = phones.pool.count;
    for (uint32_t p = 0; p < entryCount; ++p) {
        out->entries[p].value1 = static_cast<uint16_t>(p);
        out->entries[p].nameOffset = static_cast<int32_t>(phones.offsets.data[p]);
    }
    out->extraValue = static_cast<uint16_t>(pause);
    // The "." state stands for the frames between phones; an inventory without a "." phone gets it as a unit.
    if (!dotSeen) {
        out->phoneValues = static_cast<int32_t *>(dbMalloc(sizeof(int32_t)));
        out->textB = static_cast<uint8_t *>(dbMalloc(2));
        if (out->phoneValues == nullptr || out->textB == nullptr) {
            namesFree(out);
            return nullptr;
        }
        out->phoneValues[0] = 0;
        out->textB[0] = '.';
        out->textB[1] = 0;
        out->textBLength = 2;
        out->phoneCount = 1;
    }
    out->firstAliasId = out->phoneCount;
    return out;
}

void pruneScoredNodes(grammarNet *net)
{
    using namespace net_phone_tools;
    if (net == nullptr)
        return;
    const uint32_t n = net->nNodes;
    bool scored = false;
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        if (node.flags != 0)
            continue;
        for (uint32_t e = 0; e < node.nSucc; ++e)
            if (node.succ[e] >= n)
                node.succ[e] = GRAMMAR_START_MARKER;
        scored = scored || node.real[2] > 0.0;
    }
    if (!scored)
        return;
    grNodePool *pool = createNodePool(net);
    if (pool == nullptr)
        return;
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        if (node.flags != 0 || node.real[2] != 0.0 || net_maintenance::isFreeNode(node))
            continue;
        // Every neighbour forgets the node, flagged ones too, so that no list names the free node it becomes.
        for (uint32_t e = 0; e < node.nPred; ++e) {
            const uint32_t p = node.pred[e];
            if (p < net->nNodes && p != k)
                swapRemove(net->nodes[p].succ, net->nodes[p].nSucc, k);
        }
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s < net->nNodes && s != k)
                swapRemove(net->nodes[s].pred, net->nodes[s].nPred, k);
        }
        net_maintenance::resetToFreeNode(&node);
        net_maintenance::pushFreeNode(pool, k);
    }
    compactNet(net, pool);
    freeNodePool(pool);
    sortNodesByKind(net);
}

} // extern "C"
