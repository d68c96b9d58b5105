// Pronunciations and word expansion: a word's pronunciation text becomes a network of phones of one acoustic model
// with the word's marker last, and a grammar of words becomes a network of phones in which every word leaves one
// marker node behind (shared by words of the same marker text), its phones sharing their first (or last) phones with
// the words beside them.
//
// Markers are linked one way: the phones list them as successors, the markers list nothing, so the phone passes can
// tell where a word ends (or starts) without the marker taking part in the phone network.
#include "Recognizer/Grammar/GrammarMerge.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/Grammar/NetMaintenance.h"
#include "Recognizer/None.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace pronunciation {
namespace {

using IndexList = GrowList<uint32_t>;
using net_maintenance::poolAppend;

// The name at offset in a names object's text, or null when the offset or the name's terminator lies outside it.
const uint8_t *namesText(const nnNames *names, int64_t offset)
{
    if (names->textA == nullptr || offset < 0 || offset >= static_cast<int64_t>(names->textALength))
        return nullptr;
    const uint8_t *name = names->textA + offset;
    if (std::memchr(name, 0, names->textALength - static_cast<size_t>(offset)) == nullptr)
        return nullptr;
    return name;
}

// Whether the phone name part of a label (length bytes, backslashes taking the byte after them literally) spells
// name exactly. UTF-8 sequences compare equal byte for byte exactly when their code points do.
bool sameName(const uint8_t *label, uint32_t length, const uint8_t *name)
{
    if (name == nullptr)
        return false;
    uint32_t at = 0;
    for (uint32_t k = 0; k < length; ++k) {
        if (label[k] == '\\' && k + 1 < length)
            ++k;
        if (name[at] == 0 || name[at] != label[k])
            return false;
        ++at;
    }
    return name[at] == 0;
}

// The length of a label's phone name: up to its first comma not made literal by a backslash.
uint32_t namePartLength(const uint8_t *label)
{
    uint32_t k = 0;
    while (label[k] != 0 && label[k] != ',') {
        if (label[k] == '\\' && label[k + 1] != 0)
            ++k;
        ++k;
    }
    return k;
}

// A decimal integer made of the whole of [text, end) (a sign allowed), reduced to its low 16 bits.
bool readDuration(const uint8_t *text, const uint8_t *end, uint16_t *value)
{
    bool negative = false;
    if (text < end && *text == '-') {
        negative = true;
        ++text;
    }
    if (text == end || end - text > 18)
        return false;
    uint64_t v = 0;
    for (; text < end; ++text) {
        if (*text < '0' || *text > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(*text - '0');
    }
    *value = static_cast<uint16_t>(negative ? 0u - v : v);
    return true;
}

// Resolves one pronunciation label to a phone index (temporary phones after the names object's phones) and its
// durations; false when no phone has the name or the durations are refused.
bool resolvePhone(const nnNames *names, const uint8_t *label, uint32_t *phone, uint16_t *minDur, uint16_t *maxDur)
{
    if (names == nullptr)
        return false;
    const uint32_t nameLength = namePartLength(label);
    uint32_t found = kNone32;
    bool temporary = false;
    for (uint32_t p = 0; p < names->entryCount && found == kNone32 && names->entries != nullptr; ++p)
        if (sameName(label, nameLength, namesText(names, names->entries[p].nameOffset))) {
            found = p;
            *minDur = names->entries[p].value2;
            *maxDur = names->entries[p].value3;
        }
    for (uint32_t t = 0; t < names->mapCount && found == kNone32 && names->maps != nullptr; ++t)
        if (sameName(label, nameLength, namesText(names, names->maps[t].value))) {
            found = names->entryCount + t;
            temporary = true;
            *minDur = names->maps[t].second;
            *maxDur = names->maps[t].third;
        }
    if (found == kNone32)
        return false;
    *phone = found;
    if (label[nameLength] == 0)
        return true;
    const uint8_t *first = label + nameLength + 1;
    const uint8_t *comma = first;
    while (*comma != 0 && *comma != ',')
        ++comma;
    if (*comma != ',')
        return false;
    const uint8_t *second = comma + 1;
    const uint8_t *end = second + std::strlen(reinterpret_cast<const char *>(second));
    uint16_t lo = 0;
    uint16_t hi = 0;
    if (!readDuration(first, comma, &lo) || !readDuration(second, end, &hi))
        return false;
    // A phone of the model may stay for no frame at all; a temporary phone is only known through its own durations,
    // so neither of them may be 0.
    if (temporary ? lo == 0 || hi == 0 : (lo & 0x8000) != 0 || hi == 0)
        return false;
    *minDur = lo;
    *maxDur = hi;
    return true;
}


// The pronunciation text as one expansion: the pronunciation grouped, then the word as one item whatever it holds
// (its blanks, bars, brackets and backslashes made literal). Null without memory.
char *pronunciationText(const char *pronunciation, const char *word, uint32_t *length)
{
    const size_t p = std::strlen(pronunciation);
    const size_t w = std::strlen(word);
    if (p + 2 * w + 4 >= UINT32_MAX)
        return nullptr;
    char *text = static_cast<char *>(dbMalloc(p + 2 * w + 4));
    if (text == nullptr)
        return nullptr;
    size_t at = 0;
    text[at++] = '(';
    std::memcpy(text + at, pronunciation, p);
    at += p;
    text[at++] = ')';
    text[at++] = ' ';
    for (size_t k = 0; k < w; ++k) {
        if (std::strchr(" \t\r\n|()[]<>{}\\", word[k]) != nullptr)
            text[at++] = '\\';
        text[at++] = word[k];
    }
    text[at] = 0;
    *length = static_cast<uint32_t>(at);
    return text;
}

// A node that ends the word and leads on to other phones is split: its duplicate, reached the same way, alone ends
// the word, so that the phones after the word's end never follow a word-final phone.
bool splitWordEnds(grammarNet *&net, uint32_t word)
{
    const uint32_t n = net->nNodes;
    for (uint32_t i = 0; i < n; ++i) {
        if (i == word || net->nodes[i].nSucc < 2 || !listHas(net->nodes[i].succ, net->nodes[i].nSucc, word))
            continue;
        if (addGrammarNode(net) == nullptr)
            return false;
        const uint32_t d = net->nNodes - 1;
        grammarNode *nodes = net->nodes;
        // The duplicate keeps the one-entry successor list the new node came with, pointed at the word.
        uint32_t *const succ = nodes[d].succ;
        dbFree(nodes[d].pred);
        nodes[d] = nodes[i];
        grammarNode &dup = nodes[d];
        dup.succ = succ;
        dup.succ[0] = word;
        dup.nSucc = 1;
        dup.pred = static_cast<uint32_t *>(dbMalloc(nodes[i].nPred * sizeof(uint32_t)));
        if (dup.pred == nullptr) {
            dup.nPred = 0;
            return false;
        }
        std::memcpy(dup.pred, nodes[i].pred, nodes[i].nPred * sizeof(uint32_t));
        for (uint32_t e = 0; e < dup.nPred; ++e) {
            const uint32_t p = dup.pred[e];
            if (p >= net->nNodes)
                continue;
            uint32_t *succ = insertSortedIndex(nodes[p].succ, nodes[p].nSucc, d);
            if (succ == nullptr)
                return false;
            nodes[p].succ = succ;
            ++nodes[p].nSucc;
        }
        for (uint32_t e = 0; e < nodes[i].nSucc; ++e)
            if (nodes[i].succ[e] == word) {
                nodes[i].succ = removeIndexAt(nodes[i].succ, nodes[i].nSucc, e);
                --nodes[i].nSucc;
                break;
            }
        for (uint32_t e = 0; e < nodes[word].nPred; ++e)
            if (nodes[word].pred[e] == i)
                nodes[word].pred[e] = d;
        sortIndexList(nodes[word].pred, nodes[word].nPred, 1);
    }
    return true;
}

// The pool reduced to the network's name, which the word node's label then shares: the phones' label texts are gone.
bool keepOnlyName(grammarNet *net, uint32_t word)
{
    const char *name = net->nameOffset < net->poolLength ? reinterpret_cast<const char *>(net->pool) + net->nameOffset
                                                         : "";
    const size_t length = std::strlen(name) + 1;
    auto *pool = static_cast<uint8_t *>(dbMalloc(length));
    if (pool == nullptr)
        return false;
    std::memcpy(pool, name, length);
    dbFree(net->pool);
    net->pool = pool;
    net->poolLength = static_cast<uint32_t>(length);
    net->nameOffset = 0;
    net->nodes[word].label = 0;
    return true;
}

// ---- expansion ----
//
// Every node of the expansion has a place of its own from the start: grammar word g owns as many places as its
// pronunciation has phones (the word waits in the first of them), the markers own the places after all the words',
// and the end marker comes after those. The places keep the order the nodes have in the result, so no node moves
// while the words go in: a word put in or two nodes merged rewrite only the lists of the nodes beside them, a merge
// leaves a place empty, and the result is numbered once at the end. Lists name places; every decision of the merges
// reads only their order, which is the order of the result.

// The text at a pool offset, or null when it lies outside the pool or is not terminated inside it.
const char *poolText(const grammarNet *net, uint32_t offset)
{
    if (net->pool == nullptr || offset >= net->poolLength ||
        std::memchr(net->pool + offset, 0, net->poolLength - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(net->pool + offset);
}

// A pronunciation network's phones: its nodes but the last (the word marker).
uint32_t phoneCount(const grammarNet *pron)
{
    return pron->nNodes - 1;
}

// Spreads a key's bits over its low half, where the table looks.
uint64_t mixKey(uint64_t key)
{
    key ^= key >> 33;
    key *= 0xFF51AFD7ED558CCDull;
    key ^= key >> 33;
    return key;
}

// The key of length bytes of text (FNV-1a), seed telling apart the same text in different models.
uint64_t textKey(const char *text, size_t length, uint64_t seed)
{
    uint64_t h = 0xCBF29CE484222325ull ^ seed;
    for (size_t k = 0; k < length; ++k)
        h = (h ^ static_cast<uint8_t>(text[k])) * 0x100000001B3ull;
    return h;
}

// An ascending set of values (places, pronunciation indices): found by halving, so the few it holds cost little.
struct SortedSet {
    uint32_t *data;
    uint32_t count;
    uint32_t capacity;

    uint32_t lowerBound(uint32_t value) const
    {
        uint32_t lo = 0, hi = count;
        while (lo < hi) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (data[mid] < value)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }
    // False without memory.
    bool insert(uint32_t value)
    {
        const uint32_t at = lowerBound(value);
        if (at < count && data[at] == value)
            return true;
        if (count == capacity) {
            const uint32_t grown = capacity == 0 ? 4 : capacity * 2;
            auto *moved = static_cast<uint32_t *>(dbRealloc(data, static_cast<size_t>(grown) * sizeof(uint32_t)));
            if (moved == nullptr)
                return false;
            data = moved;
            capacity = grown;
        }
        std::memmove(data + at + 1, data + at, (count - at) * sizeof(uint32_t));
        data[at] = value;
        ++count;
        return true;
    }
    void erase(uint32_t value)
    {
        const uint32_t at = lowerBound(value);
        if (at == count || data[at] != value)
            return;
        std::memmove(data + at, data + at + 1, (count - at - 1) * sizeof(uint32_t));
        --count;
    }
};

// Sets of values under 64-bit keys, in a table of open addressing, so a lookup costs the same however many keys.
class KeyedSets {
public:
    KeyedSets() = default;
    KeyedSets(const KeyedSets &) = delete;
    KeyedSets &operator=(const KeyedSets &) = delete;
    ~KeyedSets()
    {
        for (uint32_t k = 0; k < setCount_; ++k)
            dbFree(sets_[k].data);
        dbFree(sets_);
        dbFree(slots_);
    }
    // The set of key; with create, made empty when missing (null only without memory), else null when missing.
    SortedSet *find(uint64_t key, bool create)
    {
        if (create && (setCount_ + 1) * 2 > capacity_ && !grow())
            return nullptr;
        if (capacity_ == 0)
            return nullptr;
        Slot *slot = lookup(slots_, capacity_, key);
        if (slot->set != 0)
            return &sets_[slot->set - 1];
        if (!create)
            return nullptr;
        if (setCount_ == setCapacity_) {
            const uint32_t grown = setCapacity_ == 0 ? 16 : setCapacity_ * 2;
            auto *sets = static_cast<SortedSet *>(dbRealloc(sets_, static_cast<size_t>(grown) * sizeof(SortedSet)));
            if (sets == nullptr)
                return nullptr;
            sets_ = sets;
            setCapacity_ = grown;
        }
        sets_[setCount_] = SortedSet{nullptr, 0, 0};
        slot->key = key;
        slot->set = ++setCount_;
        return &sets_[setCount_ - 1];
    }

private:
    struct Slot {
        uint64_t key;
        uint32_t set; // 1 + the set's index; 0 for a free slot
    };
    static Slot *lookup(Slot *slots, uint32_t capacity, uint64_t key)
    {
        for (uint32_t at = static_cast<uint32_t>(mixKey(key)) & (capacity - 1);; at = (at + 1) & (capacity - 1))
            if (slots[at].set == 0 || slots[at].key == key)
                return &slots[at];
    }
    bool grow()
    {
        const uint32_t capacity = capacity_ == 0 ? 32 : capacity_ * 2;
        auto *slots = static_cast<Slot *>(dbMalloc(static_cast<size_t>(capacity) * sizeof(Slot)));
        if (slots == nullptr)
            return false;
        std::memset(slots, 0, static_cast<size_t>(capacity) * sizeof(Slot));
        for (uint32_t k = 0; k < capacity_; ++k)
            if (slots_[k].set != 0)
                *lookup(slots, capacity, slots_[k].key) = slots_[k];
        dbFree(slots_);
        slots_ = slots;
        capacity_ = capacity;
        return true;
    }

    Slot *slots_ = nullptr;
    uint32_t capacity_ = 0;
    SortedSet *sets_ = nullptr;
    uint32_t setCount_ = 0;
    uint32_t setCapacity_ = 0;
};

// The pronunciation of each word and acoustic model: the first network of that model named so.
class PronunciationIndex {
public:
    PronunciationIndex(grammarNet *const *prons, uint32_t count) : prons_(prons), count_(count) {}
    // False without memory.
    bool build()
    {
        for (uint32_t k = 0; prons_ != nullptr && k < count_; ++k) {
            const char *name = nameOf(k);
            if (name == nullptr)
                continue;
            const uint16_t am = prons_[k]->nodes[0].acousticModel;
            if (find(name, std::strlen(name), am) != nullptr)
                continue;
            SortedSet *set = byName_.find(textKey(name, std::strlen(name), am), true);
            if (set == nullptr || !set->insert(k))
                return false;
        }
        return true;
    }
    const grammarNet *find(const char *word, size_t length, uint16_t am)
    {
        const SortedSet *set = byName_.find(textKey(word, length, am), false);
        for (uint32_t e = 0; set != nullptr && e < set->count; ++e) {
            const grammarNet *p = prons_[set->data[e]];
            const char *name = nameOf(set->data[e]);
            if (p->nodes[0].acousticModel == am && std::strlen(name) == length && std::memcmp(name, word, length) == 0)
                return p;
        }
        return nullptr;
    }

private:
    // The name of pronunciation k, or null when it cannot serve.
    const char *nameOf(uint32_t k) const
    {
        const grammarNet *p = prons_[k];
        if (p == nullptr || p->nNodes < 2 || p->nodes == nullptr || p->nameOffset == GRAMMAR_NO_NAME)
            return nullptr;
        return poolText(p, p->nameOffset);
    }

    grammarNet *const *prons_;
    uint32_t count_;
    KeyedSets byName_;
};

// The expansion's network of places and what it keeps beside it.
struct Expansion {
    grammarNet *net = nullptr; // nNodes counts the places
    uint8_t *live = nullptr;   // per place: whether a node stands there
    bool markerAtStart = false;
    uint32_t markerBase = 0;   // the first marker's place
    uint32_t markerCount = 0;
    // Whether some phone carries the word flag: markers are then looked for among all word nodes.
    bool textPhones = false;
    // The nodes offered to merges (those with a non-zero tag in their phone field).
    SortedSet tagged{nullptr, 0, 0};
    // The nodes at the network's edge that merges look for (entered from the start for prefix merges, leading to
    // the end for suffix merges), under their label, acoustic model and flags.
    KeyedSets edge;
    // The markers under their texts.
    KeyedSets markers;

    Expansion() = default;
    Expansion(const Expansion &) = delete;
    Expansion &operator=(const Expansion &) = delete;
    ~Expansion()
    {
        freeGrammar(net);
        dbFree(live);
        dbFree(tagged.data);
    }
    uint32_t end() const { return net->nNodes; }
    bool atEdge(uint32_t x) const
    {
        const grammarNode &n = net->nodes[x];
        return markerAtStart ? listHas(n.succ, n.nSucc, end()) : listHas(n.pred, n.nPred, GRAMMAR_START_MARKER);
    }
    static uint64_t contentKey(const grammarNode &n)
    {
        return (static_cast<uint64_t>(n.label) << 32) | (static_cast<uint64_t>(n.acousticModel) << 16) | n.flags;
    }
    bool addEdge(uint32_t x)
    {
        SortedSet *set = edge.find(contentKey(net->nodes[x]), true);
        return set != nullptr && set->insert(x);
    }
    void removeEdge(uint32_t x)
    {
        SortedSet *set = edge.find(contentKey(net->nodes[x]), false);
        if (set != nullptr)
            set->erase(x);
    }
};

// Merges in place: drop's place is left empty and only the lists that name drop (those of its neighbours, and its
// own and keep's) are rewritten, as the merge on the array rewrites them, without moving any index; lists agree in
// both directions but for the markers', which no merge drops. A node's edge entry and its tag follow it into keep.
struct PlaceJoiner {
    Expansion *x;

    bool join(uint32_t keep, uint32_t drop)
    {
        grammarNet *net = x->net;
        if (keep == drop || !grammar_merge::isNode(net, keep) || !grammar_merge::isNode(net, drop))
            return false;
        grammarNode *nodes = net->nodes;
        uint32_t *succ = nullptr;
        uint32_t *pred = nullptr;
        if (nodes[drop].nSucc != 0) {
            succ = static_cast<uint32_t *>(
                dbMalloc((static_cast<size_t>(nodes[keep].nSucc) + nodes[drop].nSucc) * sizeof(uint32_t)));
            if (succ == nullptr)
                return false;
        }
        if (nodes[drop].nPred != 0) {
            pred = static_cast<uint32_t *>(
                dbMalloc((static_cast<size_t>(nodes[keep].nPred) + nodes[drop].nPred) * sizeof(uint32_t)));
            if (pred == nullptr) {
                dbFree(succ);
                return false;
            }
        }
        // The neighbours are read before any list changes: drop's own lists name it when it loops.
        IndexList before, after;
        bool ok = true;
        for (uint32_t e = 0; ok && e < nodes[drop].nPred; ++e)
            if (grammar_merge::isNode(net, nodes[drop].pred[e]))
                ok = before.push(nodes[drop].pred[e]);
        for (uint32_t e = 0; ok && e < nodes[drop].nSucc; ++e)
            if (grammar_merge::isNode(net, nodes[drop].succ[e]))
                ok = after.push(nodes[drop].succ[e]);
        if (!ok) {
            dbFree(succ);
            dbFree(pred);
            return false;
        }
        const bool keepAtEdge = x->atEdge(keep);
        const bool dropAtEdge = x->atEdge(drop);
        const auto rewrite = [&](uint32_t node) {
            grammar_merge::replaceDropped(nodes[node].succ, &nodes[node].nSucc, keep, drop, false);
            grammar_merge::replaceDropped(nodes[node].pred, &nodes[node].nPred, keep, drop, true);
        };
        if (x->textPhones) {
            // A phone that serves as a marker is named one way, by phones it does not list: every list is read.
            for (uint32_t node = 0; node < net->nNodes; ++node)
                if (x->live[node] != 0)
                    rewrite(node);
        } else {
            for (uint32_t e = 0; e < before.count; ++e)
                rewrite(before.data[e]);
            for (uint32_t e = 0; e < after.count; ++e)
                rewrite(after.data[e]);
            rewrite(keep);
            rewrite(drop);
        }
        grammarNode &k = nodes[keep];
        grammarNode &d = nodes[drop];
        grammar_merge::takeUnion(k, d, succ, pred);
        if (dropAtEdge)
            x->removeEdge(drop);
        if (dropAtEdge && !keepAtEdge)
            ok = x->addEdge(keep);
        if (d.phone != 0) {
            x->tagged.erase(drop);
            ok = x->tagged.insert(keep) && ok;
        }
        k.phone += d.phone;
        dbFree(d.succ);
        dbFree(d.pred);
        std::memset(&d, 0, sizeof(d));
        x->live[drop] = 0;
        return ok;
    }
    uint32_t moved(uint32_t node, uint32_t keep, uint32_t drop) const { return node == drop ? keep : node; }
};

// The word's initial phones take its place in its predecessors' successor lists (predecessors false), its final
// phones in its successors' predecessor lists; the caller sorts a list that changed. Null only without memory (*count
// then unchanged); a list that does not name the word is returned as it is.
uint32_t *replaceInList(uint32_t *list, uint32_t *count, bool predecessors, uint32_t word, const IndexList &initial,
                        const IndexList &final)
{
    if (!listHas(list, *count, word))
        return list;
    const IndexList &with = predecessors ? final : initial;
    IndexList out;
    for (uint32_t e = 0; e < *count; ++e)
        if (list[e] != word) {
            if (!out.push(list[e]))
                return nullptr;
        } else {
            for (uint32_t j = 0; j < with.count; ++j)
                if (!out.push(word + with.data[j]))
                    return nullptr;
        }
    dbFree(list);
    *count = out.count;
    uint32_t *result = out.data;
    out.data = nullptr;
    return result;
}

// A list holding each value once.
void dedupList(uint32_t *list, uint32_t *count, bool predecessors)
{
    sortIndexList(list, *count, predecessors ? 1 : 0);
    uint32_t kept = 0;
    for (uint32_t e = 0; e < *count; ++e)
        if (kept == 0 || list[kept - 1] != list[e])
            list[kept++] = list[e];
    *count = kept;
}

// Rewrites the list of a neighbour that names the word.
bool replaceInNeighbour(uint32_t **list, uint32_t *count, bool predecessors, uint32_t word, const IndexList &initial,
                        const IndexList &final)
{
    uint32_t *replaced = replaceInList(*list, count, predecessors, word, initial, final);
    if (replaced == nullptr)
        return false;
    if (replaced != *list) {
        *list = replaced;
        dedupList(*list, count, predecessors);
    }
    return true;
}

// The offsets of pron's word-initial phones (reached from outside the pronunciation) into initial, of its
// word-final ones into final; false without memory.
bool findWordEnds(const grammarNet *pron, uint32_t m, IndexList *initial, IndexList *final)
{
    for (uint32_t j = 0; j < m; ++j) {
        const grammarNode &p = pron->nodes[j];
        bool entry = p.nPred == 0;
        for (uint32_t e = 0; e < p.nPred; ++e)
            entry = entry || p.pred[e] >= m;
        bool exit = p.nSucc == 0;
        for (uint32_t e = 0; e < p.nSucc; ++e)
            exit = exit || p.succ[e] >= m;
        if ((entry && !initial->push(j)) || (exit && !final->push(j)))
            return false;
    }
    return true;
}

// One of the word's own lists as it reads after the replacement, in a new block (a loop on the word now runs from its
// last phones to its first); null without memory.
uint32_t *replacedWordList(const uint32_t *list, uint32_t *count, bool predecessors, uint32_t k,
                           const IndexList &initial, const IndexList &final)
{
    uint32_t *copy = static_cast<uint32_t *>(dbMalloc((*count + 1) * sizeof(uint32_t)));
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy, list, *count * sizeof(uint32_t));
    uint32_t *replaced = replaceInList(copy, count, predecessors, k, initial, final);
    if (replaced == nullptr)
        dbFree(copy);
    return replaced;
}

// c becomes the copy at place k + j of pron's phone j: the phone's values, the word's garbage, prior and duration
// weight, the lists renumbered to the places, the word's lists (word holds them as they read after the replacement)
// taken where the phone reaches outside the word. False without memory (c's lists then hold what was made).
bool copyPhone(const grammarNet *pron, uint32_t j, const grammarNode &word, uint32_t k, grammarNode *c)
{
    const uint32_t m = phoneCount(pron);
    const grammarNode &p = pron->nodes[j];
    std::memset(c, 0, sizeof(*c));
    c->label = p.label;
    c->flags = p.flags;
    c->acousticModel = p.acousticModel;
    c->minDur = p.minDur;
    c->maxDur = p.maxDur;
    c->wordScore = p.wordScore;
    std::memcpy(c->real, p.real, sizeof(c->real));
    c->garbage = word.garbage;
    c->prior = word.prior;
    c->durWeight = word.durWeight;
    for (int side = 0; side < 2; ++side) {
        const bool predecessors = side == 0;
        const uint32_t *src = predecessors ? p.pred : p.succ;
        const uint32_t srcCount = predecessors ? p.nPred : p.nSucc;
        IndexList all;
        bool outer = srcCount == 0;
        for (uint32_t e = 0; e < srcCount; ++e) {
            if (src[e] >= m)
                outer = true;
            else if (!all.push(k + src[e]))
                return false;
        }
        const uint32_t *wl = predecessors ? word.pred : word.succ;
        const uint32_t wc = predecessors ? word.nPred : word.nSucc;
        for (uint32_t e = 0; outer && e < wc; ++e)
            if (!all.push(wl[e]))
                return false;
        dedupList(all.data, &all.count, predecessors);
        (predecessors ? c->pred : c->succ) = all.data;
        (predecessors ? c->nPred : c->nSucc) = all.count;
        all.data = nullptr;
    }
    return true;
}

// The word's neighbours name the copies at its ends instead of it (only they name it); false without memory.
bool renameInNeighbours(grammarNet *net, const grammarNode &word, uint32_t k, const IndexList &initial,
                        const IndexList &final)
{
    for (uint32_t e = 0; e < word.nPred; ++e) {
        const uint32_t p = word.pred[e];
        if (p != k && grammar_merge::isNode(net, p) &&
            !replaceInNeighbour(&net->nodes[p].succ, &net->nodes[p].nSucc, false, k, initial, final))
            return false;
    }
    for (uint32_t e = 0; e < word.nSucc; ++e) {
        const uint32_t s = word.succ[e];
        if (s != k && grammar_merge::isNode(net, s) &&
            !replaceInNeighbour(&net->nodes[s].pred, &net->nodes[s].nPred, true, k, initial, final))
            return false;
    }
    return true;
}

// Replaces the word waiting at place k by copies of pron's phones in the places after it. The copies keep the
// pronunciation's phone values and take the word's garbage, prior and duration weight; the word-initial ones take
// the word's predecessors, the word-final ones its successors. initial and final receive the copies' offsets from k.
bool replaceWord(Expansion &x, uint32_t k, const grammarNet *pron, IndexList *initial, IndexList *final)
{
    grammarNet *net = x.net;
    const uint32_t m = phoneCount(pron);
    if (!findWordEnds(pron, m, initial, final))
        return false;
    const grammarNode word = net->nodes[k];
    auto *copies = static_cast<grammarNode *>(dbMalloc(m * sizeof(grammarNode)));
    // The copies at the word's ends take its lists as they read after the replacement.
    grammarNode replaced = word;
    replaced.pred = replacedWordList(word.pred, &replaced.nPred, true, k, *initial, *final);
    replaced.succ = replacedWordList(word.succ, &replaced.nSucc, false, k, *initial, *final);
    bool ok = copies != nullptr && replaced.pred != nullptr && replaced.succ != nullptr;
    uint32_t built = 0;
    for (; ok && built < m; ++built)
        ok = copyPhone(pron, built, replaced, k, &copies[built]);
    dbFree(replaced.pred);
    dbFree(replaced.succ);
    ok = ok && renameInNeighbours(net, word, k, *initial, *final);
    if (ok && x.atEdge(k))
        x.removeEdge(k);
    if (!ok) {
        for (uint32_t j = 0; copies != nullptr && j < built; ++j) {
            dbFree(copies[j].pred);
            dbFree(copies[j].succ);
        }
        dbFree(copies);
        return false;
    }
    dbFree(word.pred);
    dbFree(word.succ);
    std::memcpy(net->nodes + k, copies, m * sizeof(grammarNode));
    dbFree(copies);
    for (uint32_t j = 0; j < m && ok; ++j) {
        x.live[k + j] = 1;
        x.textPhones = x.textPhones || (net->nodes[k + j].flags & GRAMMAR_TEXT) != 0;
        ok = !x.atEdge(k + j) || x.addEdge(k + j);
    }
    return ok;
}

// The place of the marker node of text, given one (one-way linked, so with empty lists) when none has it yet.
uint32_t markerFor(Expansion &x, const char *text, size_t length)
{
    grammarNet *net = x.net;
    const auto named = [&](uint32_t k) {
        const char *t = poolText(net, net->nodes[k].label);
        return t != nullptr && std::strlen(t) == length && std::memcmp(t, text, length) == 0;
    };
    const uint64_t key = textKey(text, length, 0);
    if (x.textPhones) {
        // Phones that carry the word flag count as the markers do: the first word node of the text is the marker.
        for (uint32_t k = 0; k < net->nNodes; ++k)
            if (x.live[k] != 0 && (net->nodes[k].flags & GRAMMAR_TEXT) != 0 && named(k))
                return k;
    } else {
        const SortedSet *set = x.markers.find(key, false);
        for (uint32_t e = 0; set != nullptr && e < set->count; ++e)
            if (named(set->data[e]))
                return set->data[e];
    }
    const uint32_t label = poolAppend(net, text, length);
    SortedSet *set = x.markers.find(key, true);
    if (label == GRAMMAR_NO_NAME || set == nullptr)
        return kNone32;
    const uint32_t k = x.markerBase + x.markerCount;
    if (!set->insert(k))
        return kNone32;
    ++x.markerCount;
    grammarNode &node = net->nodes[k];
    std::memset(&node, 0, sizeof(grammarNode));
    node.label = label;
    node.flags = GRAMMAR_TEXT;
    x.live[k] = 1;
    return k;
}

// Whether y could merge with x at all: merges join only nodes of one label, acoustic model and kind, so the others
// need not be offered (a grammar of many words would offer every entry phone to every other).
bool mayMerge(const grammarNet *net, uint32_t x, uint32_t y)
{
    const grammarNode &a = net->nodes[x];
    const grammarNode &b = net->nodes[y];
    return x != y && a.label == b.label && a.acousticModel == b.acousticModel && a.flags == b.flags;
}

// Merges node x into y: y's prefix (marker at the word's end) or suffix (marker at its start) merge.
bool mergeInto(Expansion &e, uint32_t y, uint32_t x)
{
    PlaceJoiner joiner{&e};
    grammar_merge::Followed none{{}, 0, nullptr, nullptr};
    return e.markerAtStart ? grammar_merge::suffixMerge(e.net, joiner, y, x) != 0
                           : grammar_merge::prefixMerge(e.net, joiner, y, x, none) != 0;
}

// Offers node x to a merge with every node that shares a predecessor with it (marker at the word's end: prefix
// merging) or a successor (marker at the start: suffix merging), in the order of the places; the start and the end
// count as shared neighbours. True when one merge happened (x is then gone).
bool shareWithNeighbours(Expansion &e, uint32_t x)
{
    const grammarNet *net = e.net;
    const bool markerAtStart = e.markerAtStart;
    const grammarNode &node = net->nodes[x];
    const uint32_t *list = markerAtStart ? node.succ : node.pred;
    const uint32_t count = markerAtStart ? node.nSucc : node.nPred;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t via = list[k];
        const bool marker = markerAtStart ? via == net->nNodes : via == GRAMMAR_START_MARKER;
        if (!marker && via >= net->nNodes)
            continue;
        if (marker) {
            // The nodes at the edge with x's content, in the order of their places.
            const SortedSet *set = e.edge.find(Expansion::contentKey(node), false);
            for (uint32_t f = 0; set != nullptr && f < set->count; ++f) {
                const uint32_t y = set->data[f];
                if (mayMerge(net, x, y) && mergeInto(e, y, x))
                    return true;
            }
            continue;
        }
        const grammarNode &shared = net->nodes[via];
        const uint32_t *others = markerAtStart ? shared.pred : shared.succ;
        const uint32_t otherCount = markerAtStart ? shared.nPred : shared.nSucc;
        for (uint32_t f = 0; f < otherCount; ++f) {
            const uint32_t y = others[f];
            if (y >= net->nNodes || !mayMerge(net, x, y))
                continue;
            if (mergeInto(e, y, x))
                return true;
        }
    }
    return false;
}

// Expands the word waiting at place k into pron. False with the error set on failure.
bool expandWord(Expansion &x, uint32_t k, const grammarNet *grammar, const grammarNet *pron, bool useIdentifiers,
                grError *error)
{
    grammarNet *net = x.net;
    const grammarNode &word = net->nodes[k];
    const char *label = poolText(grammar, grammar->nodes[word.label].label);
    if (label == nullptr)
        label = "";
    const char *marker = label;
    const char *percent = std::strchr(label, '%');
    if (useIdentifiers && percent != nullptr)
        marker = percent[1] == '%' ? percent + 2 : percent + 1;
    const int16_t wordScore = word.wordScore;
    const uint32_t m = phoneCount(pron);
    IndexList initial;
    IndexList final;
    if (!replaceWord(x, k, pron, &initial, &final)) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    const uint32_t markerNode = markerFor(x, marker, std::strlen(marker));
    if (markerNode == kNone32) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    const IndexList &carriers = x.markerAtStart ? initial : final;
    for (uint32_t j = 0; j < carriers.count; ++j) {
        grammarNode &phone = net->nodes[k + carriers.data[j]];
        uint32_t *succ = addUniqueIndex(phone.succ, &phone.nSucc, markerNode);
        if (succ == nullptr) {
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return false;
        }
        phone.succ = succ;
        sortIndexList(phone.succ, phone.nSucc, 0);
        phone.wordScore = wordScore;
    }
    // The word's phones carry a tag in their scratch field while they are offered to the merges (a merge adds the
    // tags of the two nodes it joins, so a node that took a phone of this word in is offered again), in the order of
    // their places, from the first again after each merge.
    for (uint32_t j = 0; j < m; ++j) {
        net->nodes[k + j].phone = 1;
        if (!x.tagged.insert(k + j)) {
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return false;
        }
    }
    for (bool merged = true; merged;) {
        merged = false;
        for (uint32_t t = 0; t < x.tagged.count && !merged; ++t)
            merged = shareWithNeighbours(x, x.tagged.data[t]);
    }
    for (uint32_t t = 0; t < x.tagged.count; ++t)
        net->nodes[x.tagged.data[t]].phone = 0;
    x.tagged.count = 0;
    return true;
}

// Each grammar word's pronunciation into prons and the first of its places into first; the number of places the
// words take, or false with the error set.
bool findPronunciations(const grammarNet *grammar, PronunciationIndex &index, const grammarNet **prons,
                        uint32_t *first, uint32_t *places, grError *error)
{
    const uint32_t n = grammar->nNodes;
    uint64_t total = 0;
    for (uint32_t g = 0; g < n; ++g) {
        const char *label = poolText(grammar, grammar->nodes[g].label);
        if (label == nullptr)
            label = "";
        size_t spoken = 0;
        while (label[spoken] != 0 && label[spoken] != '%' && label[spoken] != ',')
            ++spoken;
        prons[g] = index.find(label, spoken, grammar->nodes[g].acousticModel);
        if (prons[g] == nullptr) {
            setGrError(error, GR_ERROR_NO_PRONUNCIATION, "%s", label);
            return false;
        }
        first[g] = static_cast<uint32_t>(total);
        total += phoneCount(prons[g]);
        if (total >= GRAMMAR_RESERVED - 1 - n) {
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return false;
        }
    }
    *places = static_cast<uint32_t>(total);
    return true;
}

// Grammar word g waits in the first of its places, its lists naming places (the end marker at total); false without
// memory.
bool placeWord(Expansion &x, const grammarNet *grammar, uint32_t g, const uint32_t *first, uint32_t total)
{
    const uint32_t n = grammar->nNodes;
    const auto place = [&](uint32_t v) { return v < n ? first[v] : v == n ? total : v; };
    const grammarNode &from = grammar->nodes[g];
    grammarNode &to = x.net->nodes[first[g]];
    to = from;
    to.label = g;
    to.flags = GRAMMAR_AWAITING_PRONUNCIATION;
    to.phone = 0;
    to.pred = from.nPred == 0 ? nullptr : static_cast<uint32_t *>(dbMalloc(from.nPred * sizeof(uint32_t)));
    to.succ = from.nSucc == 0 ? nullptr : static_cast<uint32_t *>(dbMalloc(from.nSucc * sizeof(uint32_t)));
    if ((from.nPred != 0 && to.pred == nullptr) || (from.nSucc != 0 && to.succ == nullptr)) {
        to.nPred = to.pred == nullptr ? 0 : to.nPred;
        to.nSucc = to.succ == nullptr ? 0 : to.nSucc;
        return false;
    }
    for (uint32_t e = 0; e < from.nPred; ++e)
        to.pred[e] = place(from.pred[e]);
    for (uint32_t e = 0; e < from.nSucc; ++e)
        to.succ[e] = place(from.succ[e]);
    x.live[first[g]] = 1;
    return true;
}

// The places of the grammar's words, each waiting for its pronunciation (label = its grammar index) in the first of
// its places, its lists naming places; prons receives each word's pronunciation. False with the error set.
bool layOutPlaces(Expansion &x, const grammarNet *grammar, PronunciationIndex &index, const grammarNet **prons,
                  uint32_t *first, grError *error)
{
    const uint32_t n = grammar->nNodes;
    uint32_t places = 0;
    if (!findPronunciations(grammar, index, prons, first, &places, error))
        return false;
    x.markerBase = places;
    const uint32_t total = places + n;
    grammarNet *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    if (net == nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    std::memset(net, 0, sizeof(*net));
    net->nameOffset = GRAMMAR_NO_NAME;
    x.net = net;
    net->nodes = static_cast<grammarNode *>(dbMalloc(static_cast<size_t>(total) * sizeof(grammarNode)));
    x.live = static_cast<uint8_t *>(dbMalloc(total));
    if (net->nodes == nullptr || x.live == nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    std::memset(net->nodes, 0, static_cast<size_t>(total) * sizeof(grammarNode));
    std::memset(x.live, 0, total);
    net->nNodes = total;
    const char *name = grammar->nameOffset == GRAMMAR_NO_NAME ? nullptr : poolText(grammar, grammar->nameOffset);
    if (name != nullptr && (net->nameOffset = poolAppend(net, name, std::strlen(name))) == GRAMMAR_NO_NAME) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return false;
    }
    for (uint32_t g = 0; g < n; ++g)
        if (!placeWord(x, grammar, g, first, total)) {
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return false;
        }
    for (uint32_t g = 0; g < n; ++g)
        if (x.atEdge(first[g]) && !x.addEdge(first[g])) {
            setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
            return false;
        }
    return true;
}

// Numbers the nodes once: the phones in the order of their places, then the markers, the lists naming them anew and
// sorted. False without memory (the network then unchanged).
bool numberPlaces(Expansion &x)
{
    grammarNet *net = x.net;
    const uint32_t total = net->nNodes;
    auto *index = static_cast<uint32_t *>(dbMalloc((static_cast<size_t>(total) + 1) * sizeof(uint32_t)));
    if (index == nullptr)
        return false;
    uint32_t n = 0;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t k = 0; k < total; ++k)
            if (x.live[k] != 0 && ((net->nodes[k].flags & GRAMMAR_TEXT) != 0) == (pass == 1))
                index[k] = n++;
    auto *nodes = static_cast<grammarNode *>(dbMalloc((n == 0 ? 1 : n) * sizeof(grammarNode)));
    if (nodes == nullptr) {
        dbFree(index);
        return false;
    }
    for (uint32_t k = 0; k < total; ++k) {
        if (x.live[k] == 0)
            continue;
        grammarNode &node = nodes[index[k]];
        node = net->nodes[k];
        for (uint32_t e = 0; e < node.nSucc; ++e)
            node.succ[e] = node.succ[e] < total ? index[node.succ[e]] : node.succ[e] == total ? n : node.succ[e];
        for (uint32_t e = 0; e < node.nPred; ++e)
            node.pred[e] = node.pred[e] < total ? index[node.pred[e]] : node.pred[e] == total ? n : node.pred[e];
    }
    dbFree(index);
    dbFree(net->nodes);
    net->nodes = nodes;
    net->nNodes = n;
    sortArcLists(net);
    return true;
}

// The network of a pronunciation with the word as its last item, its empty nodes removed; null with the error set.
grammarNet *parsePronunciation(const char *pronunciation, const char *word, grError *error)
{
    uint32_t length = 0;
    char *text = pronunciationText(pronunciation, word, &length);
    if (text == nullptr) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    grammarNet *net = parseExpansion(text, length, word, 0, error);
    // The pronunciation's own brackets must close within it, or its text would reach into the word's.
    const uint32_t group = net == nullptr ? 0 : findClosingBracket(text, length, ')', 0, error);
    dbFree(text);
    if (net != nullptr && group != std::strlen(pronunciation) + 2) {
        freeGrammar(net);
        if (group != 0)
            setGrError(error, GR_ERROR_SYNTAX, "Did not expect \"%c\" at \"%s\"", ')', pronunciation + group - 2);
        return nullptr;
    }
    if (net == nullptr)
        return nullptr;
    return removeEmptyNodes(net, error);
}

// Every node before the word node becomes the phone its label names, with the phone's durations and no word values;
// false with the error set when a label names no phone.
bool resolvePhones(grammarNet *net, uint32_t wordNode, const nnNames *names, grError *error)
{
    for (uint32_t k = 0; k < wordNode; ++k) {
        grammarNode &node = net->nodes[k];
        const char *label = poolText(net, node.label);
        uint32_t phone = 0;
        uint16_t minDur = 0;
        uint16_t maxDur = 0;
        if (label == nullptr ||
            !resolvePhone(names, reinterpret_cast<const uint8_t *>(label), &phone, &minDur, &maxDur)) {
            setGrError(error, GR_ERROR_NO_PRONUNCIATION, "%s", label == nullptr ? "" : label);
            return false;
        }
        node.label = phone;
        node.flags = static_cast<uint16_t>((node.flags & ~GRAMMAR_TEXT) | GRAMMAR_PHONE);
        node.minDur = static_cast<int16_t>(minDur);
        node.maxDur = static_cast<int16_t>(maxDur);
        node.wordScore = 0;
        node.garbage = 0;
    }
    return true;
}

// Puts the word node last again (splitting its ends appended duplicates behind it), the pool keeping only its name;
// false without memory.
bool moveWordLast(grammarNet *net, uint32_t wordNode)
{
    const uint32_t n = net->nNodes;
    auto *order = static_cast<uint32_t *>(dbMalloc(n * sizeof(uint32_t)));
    if (order == nullptr)
        return false;
    uint32_t at = 0;
    for (uint32_t k = 0; k < n; ++k)
        if (k != wordNode)
            order[at++] = k;
    order[at] = wordNode;
    const int32_t moved = permuteNodes(net, order, n);
    dbFree(order);
    return moved != 0 && keepOnlyName(net, n - 1);
}

} // namespace
} // namespace pronunciation

extern "C" {

grammarNet *parseWordPronunciation(const char *pronunciation, const char *word, const nnNames *names,
                                   uint16_t acousticModel, grError *error)
{
    using namespace pronunciation;
    clearGrError(error);
    if (pronunciation == nullptr || word == nullptr || word[0] == 0) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return nullptr;
    }
    grammarNet *net = parsePronunciation(pronunciation, word, error);
    if (net == nullptr)
        return nullptr;
    // The word is the expansion's last item: the last node, reached from the pronunciation's last phones.
    const uint32_t wordNode = net->nNodes - 1;
    if (listHas(net->nodes[wordNode].pred, net->nodes[wordNode].nPred, GRAMMAR_START_MARKER)) {
        freeGrammar(net);
        setGrError(error, GR_ERROR_SYNTAX, "Empty statement");
        return nullptr;
    }
    if (!resolvePhones(net, wordNode, names, error)) {
        freeGrammar(net);
        return nullptr;
    }
    for (uint32_t k = 0; k < net->nNodes; ++k)
        net->nodes[k].acousticModel = acousticModel;
    if (!splitWordEnds(net, wordNode) || !moveWordLast(net, wordNode)) {
        freeGrammar(net);
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        return nullptr;
    }
    optimizePronNet(net, 3, error);
    grammarNode &last = net->nodes[net->nNodes - 1];
    dbFree(last.pred);
    dbFree(last.succ);
    last.pred = nullptr;
    last.succ = nullptr;
    last.nPred = 0;
    last.nSucc = 0;
    topologicalOrder(net, 1);
    return net;
}

grammarNet *expandGrammar(const grammarNet *grammar, grammarNet *const *pronunciations, uint32_t count,
                          int32_t useIdentifiers, int32_t markerAtWordStart, grError *error)
{
    using namespace pronunciation;
    clearGrError(error);
    if (grammar == nullptr || grammar->nodes == nullptr || grammar->nNodes == 0) {
        setGrError(error, GR_ERROR_NULL_ARGUMENT, "%s", "");
        return nullptr;
    }
    const uint32_t n = grammar->nNodes;
    Expansion x;
    x.markerAtStart = markerAtWordStart != 0;
    PronunciationIndex index(pronunciations, count);
    auto *prons = static_cast<const grammarNet **>(dbMalloc(static_cast<size_t>(n) * sizeof(grammarNet *)));
    auto *first = static_cast<uint32_t *>(dbMalloc(static_cast<size_t>(n) * sizeof(uint32_t)));
    bool ok = prons != nullptr && first != nullptr && index.build();
    if (!ok)
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
    ok = ok && layOutPlaces(x, grammar, index, prons, first, error);
    // The words go in in the grammar's order, each merged with the phones before it.
    for (uint32_t g = 0; ok && g < n; ++g)
        ok = expandWord(x, first[g], grammar, prons[g], useIdentifiers != 0, error);
    dbFree(prons);
    dbFree(first);
    if (ok && !numberPlaces(x)) {
        setGrError(error, GR_ERROR_SYNTAX, "Failed to compile grammar");
        ok = false;
    }
    if (!ok)
        return nullptr;
    grammarNet *net = x.net;
    x.net = nullptr;
    return net;
}

} // extern "C"
