// Pronunciations and word expansion: a word's pronunciation text becomes a network of phones of one acoustic model
// with the word's marker last, and a grammar of words becomes a network of phones in which every word leaves one
// marker node behind (shared by words of the same marker text), its phones sharing their first (or last) phones with
// the words beside them.
//
// Markers are linked one way: the phones list them as successors, the markers list nothing, so the phone passes can
// tell where a word ends (or starts) without the marker taking part in the phone network.
#include "Recognizer/Search/GrowList.h"
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstring>

namespace pronunciation {
namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

using IndexList = GrowList<uint32_t>;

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
    uint32_t found = kNone;
    bool temporary = false;
    for (uint32_t p = 0; p < names->entryCount && found == kNone && names->entries != nullptr; ++p)
        if (sameName(label, nameLength, namesText(names, names->entries[p].nameOffset))) {
            found = p;
            *minDur = names->entries[p].value2;
            *maxDur = names->entries[p].value3;
        }
    for (uint32_t t = 0; t < names->mapCount && found == kNone && names->maps != nullptr; ++t)
        if (sameName(label, nameLength, namesText(names, names->maps[t].value))) {
            found = names->entryCount + t;
            temporary = true;
            *minDur = names->maps[t].second;
            *maxDur = names->maps[t].third;
        }
    if (found == kNone)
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

// The text at a pool offset, or null when it lies outside the pool or is not terminated inside it.
const char *poolText(const grammarNet *net, uint32_t offset)
{
    if (net->pool == nullptr || offset >= net->poolLength ||
        std::memchr(net->pool + offset, 0, net->poolLength - offset) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(net->pool + offset);
}

// Appends text (length bytes and a NUL) to the pool: its offset, or kNone without memory.
uint32_t poolAppend(grammarNet *net, const char *text, size_t length)
{
    if (static_cast<uint64_t>(net->poolLength) + length + 1 >= kNone)
        return kNone;
    auto *pool = static_cast<uint8_t *>(dbRealloc(net->pool, net->poolLength + length + 1));
    if (pool == nullptr)
        return kNone;
    net->pool = pool;
    const uint32_t offset = net->poolLength;
    std::memcpy(pool + offset, text, length);
    pool[offset + length] = 0;
    net->poolLength = static_cast<uint32_t>(offset + length + 1);
    return offset;
}

// The grammar's nodes with their lists and values, each waiting for its pronunciation: label = its own index.
grammarNet *copyAwaiting(const grammarNet *grammar)
{
    auto *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    if (net == nullptr)
        return nullptr;
    std::memset(net, 0, sizeof(*net));
    net->nameOffset = GRAMMAR_NO_NAME;
    const char *name = grammar->nameOffset == GRAMMAR_NO_NAME ? nullptr : poolText(grammar, grammar->nameOffset);
    if (name != nullptr && (net->nameOffset = poolAppend(net, name, std::strlen(name))) == kNone) {
        freeGrammar(net);
        return nullptr;
    }
    const uint32_t n = grammar->nNodes;
    net->nodes = static_cast<grammarNode *>(dbMalloc((n == 0 ? 1 : n) * sizeof(grammarNode)));
    if (net->nodes == nullptr) {
        freeGrammar(net);
        return nullptr;
    }
    for (uint32_t k = 0; k < n; ++k) {
        const grammarNode &from = grammar->nodes[k];
        grammarNode &to = net->nodes[k];
        to = from;
        to.label = k;
        to.flags = GRAMMAR_AWAITING_PRONUNCIATION;
        to.phone = 0;
        to.pred = from.nPred == 0 ? nullptr : static_cast<uint32_t *>(dbMalloc(from.nPred * sizeof(uint32_t)));
        to.succ = from.nSucc == 0 ? nullptr : static_cast<uint32_t *>(dbMalloc(from.nSucc * sizeof(uint32_t)));
        net->nNodes = k + 1;
        if ((from.nPred != 0 && to.pred == nullptr) || (from.nSucc != 0 && to.succ == nullptr)) {
            to.nPred = to.pred == nullptr ? 0 : to.nPred;
            to.nSucc = to.succ == nullptr ? 0 : to.nSucc;
            freeGrammar(net);
            return nullptr;
        }
        if (from.nPred != 0)
            std::memcpy(to.pred, from.pred, from.nPred * sizeof(uint32_t));
        if (from.nSucc != 0)
            std::memcpy(to.succ, from.succ, from.nSucc * sizeof(uint32_t));
    }
    return net;
}

// A pronunciation network's phones: its nodes but the last (the word marker).
uint32_t phoneCount(const grammarNet *pron)
{
    return pron->nNodes - 1;
}

// The pronunciation of word for acoustic model am: the first network of that model named word, or null.
const grammarNet *findPronunciation(grammarNet *const *prons, uint32_t count, const char *word, size_t length,
                                    uint16_t am)
{
    for (uint32_t k = 0; prons != nullptr && k < count; ++k) {
        const grammarNet *p = prons[k];
        if (p == nullptr || p->nNodes < 2 || p->nodes == nullptr || p->nodes[0].acousticModel != am)
            continue;
        const char *name = p->nameOffset == GRAMMAR_NO_NAME ? nullptr : poolText(p, p->nameOffset);
        if (name != nullptr && std::strlen(name) == length && std::memcmp(name, word, length) == 0)
            return p;
    }
    return nullptr;
}

// Where the nodes of a replaced word stand after the replacement: word k of n nodes gave way to m phones, whose
// word-initial ones (at k + initial[...]) take the place of k in successor lists and the word-final ones in
// predecessor lists.
struct Replacement {
    uint32_t k;
    uint32_t n;
    uint32_t m;
    const IndexList *initial;
    const IndexList *final;
};

// The list with every entry moved to its place after the replacement; the caller sorts it. Null only without memory
// (*count then unchanged); a list without k is rewritten in place.
uint32_t *replaceInList(uint32_t *list, uint32_t *count, bool predecessors, const Replacement &r)
{
    bool hasWord = false;
    for (uint32_t e = 0; e < *count; ++e) {
        const uint32_t v = list[e];
        if (v == r.k)
            hasWord = true;
        else if (v >= GRAMMAR_RESERVED)
            continue;
        else if (v == r.n && !predecessors)
            list[e] = r.n + r.m - 1;
        else if (v > r.k && v < r.n)
            list[e] = v + r.m - 1;
    }
    if (!hasWord)
        return list;
    const IndexList *with = predecessors ? r.final : r.initial;
    IndexList out;
    for (uint32_t e = 0; e < *count; ++e)
        if (list[e] != r.k) {
            if (!out.push(list[e]))
                return nullptr;
        } else {
            for (uint32_t j = 0; j < with->count; ++j)
                if (!out.push(r.k + with->data[j]))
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

// Replaces node k (a word awaiting its pronunciation) by copies of pron's phones in place. The copies keep the
// pronunciation's phone values and take the word's garbage, prior and duration weight; the word-initial ones take
// the word's predecessors, the word-final ones its successors. initial and final receive the copies' offsets from k.
bool replaceWord(grammarNet *net, uint32_t k, const grammarNet *pron, IndexList *initial, IndexList *final)
{
    const uint32_t n = net->nNodes;
    const uint32_t m = phoneCount(pron);
    if (static_cast<uint64_t>(n) + m >= GRAMMAR_RESERVED - 1)
        return false;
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
    const Replacement r{k, n, m, initial, final};
    const grammarNode word = net->nodes[k];
    // The word's own lists as they read after the replacement (a loop on the word now runs from its last phones to
    // its first); the copies at the word's ends take them.
    uint32_t wordPredCount = word.nPred;
    uint32_t wordSuccCount = word.nSucc;
    uint32_t *wordPred = static_cast<uint32_t *>(dbMalloc((wordPredCount + 1) * sizeof(uint32_t)));
    uint32_t *wordSucc = static_cast<uint32_t *>(dbMalloc((wordSuccCount + 1) * sizeof(uint32_t)));
    auto *copies = static_cast<grammarNode *>(dbMalloc(m * sizeof(grammarNode)));
    bool ok = wordPred != nullptr && wordSucc != nullptr && copies != nullptr;
    if (ok) {
        std::memcpy(wordPred, word.pred, wordPredCount * sizeof(uint32_t));
        std::memcpy(wordSucc, word.succ, wordSuccCount * sizeof(uint32_t));
        wordPred = replaceInList(wordPred, &wordPredCount, true, r);
        wordSucc = replaceInList(wordSucc, &wordSuccCount, false, r);
        ok = wordPred != nullptr && wordSucc != nullptr;
    }
    uint32_t built = 0;
    for (; ok && built < m; ++built) {
        const grammarNode &p = pron->nodes[built];
        grammarNode &c = copies[built];
        std::memset(&c, 0, sizeof(c));
        c.label = p.label;
        c.flags = p.flags;
        c.acousticModel = p.acousticModel;
        c.minDur = p.minDur;
        c.maxDur = p.maxDur;
        c.wordScore = p.wordScore;
        std::memcpy(c.real, p.real, sizeof(c.real));
        c.garbage = word.garbage;
        c.prior = word.prior;
        c.durWeight = word.durWeight;
        for (int side = 0; side < 2 && ok; ++side) {
            const bool predecessors = side == 0;
            const uint32_t *src = predecessors ? p.pred : p.succ;
            const uint32_t srcCount = predecessors ? p.nPred : p.nSucc;
            IndexList all;
            bool outer = srcCount == 0;
            for (uint32_t e = 0; e < srcCount && ok; ++e) {
                if (src[e] < m)
                    ok = all.push(k + src[e]);
                else
                    outer = true;
            }
            const uint32_t *wl = predecessors ? wordPred : wordSucc;
            const uint32_t wc = predecessors ? wordPredCount : wordSuccCount;
            for (uint32_t e = 0; outer && e < wc && ok; ++e)
                ok = all.push(wl[e]);
            if (!ok)
                break;
            dedupList(all.data, &all.count, predecessors);
            (predecessors ? c.pred : c.succ) = all.data;
            (predecessors ? c.nPred : c.nSucc) = all.count;
            all.data = nullptr;
        }
    }
    dbFree(wordPred);
    dbFree(wordSucc);
    for (uint32_t i = 0; i < n && ok; ++i) {
        if (i == k)
            continue;
        grammarNode &node = net->nodes[i];
        uint32_t *pred = replaceInList(node.pred, &node.nPred, true, r);
        if (pred != nullptr && pred != node.pred) {
            node.pred = pred;
            dedupList(node.pred, &node.nPred, true);
        }
        uint32_t *succ = replaceInList(node.succ, &node.nSucc, false, r);
        if (succ != nullptr && succ != node.succ) {
            node.succ = succ;
            dedupList(node.succ, &node.nSucc, false);
        }
        ok = (pred != nullptr || node.nPred == 0) && (succ != nullptr || node.nSucc == 0);
    }
    grammarNode *nodes = nullptr;
    if (ok) {
        const size_t bytes = (static_cast<size_t>(n) + m - 1) * sizeof(grammarNode);
        nodes = static_cast<grammarNode *>(dbRealloc(net->nodes, bytes));
        ok = nodes != nullptr;
    }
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
    net->nodes = nodes;
    std::memmove(nodes + k + m, nodes + k + 1, (n - k - 1) * sizeof(grammarNode));
    std::memcpy(nodes + k, copies, m * sizeof(grammarNode));
    dbFree(copies);
    net->nNodes = n + m - 1;
    return true;
}

// The index of the marker node of text, appending one (one-way linked, so with empty lists) when none has it yet.
uint32_t markerFor(grammarNet *net, const char *text, size_t length)
{
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if ((net->nodes[k].flags & GRAMMAR_TEXT) != 0) {
            const char *t = poolText(net, net->nodes[k].label);
            if (t != nullptr && std::strlen(t) == length && std::memcmp(t, text, length) == 0)
                return k;
        }
    const uint32_t n = net->nNodes;
    const uint32_t label = poolAppend(net, text, length);
    if (label == kNone)
        return kNone;
    auto *nodes = static_cast<grammarNode *>(dbRealloc(net->nodes, (static_cast<size_t>(n) + 1) * sizeof(grammarNode)));
    if (nodes == nullptr)
        return kNone;
    net->nodes = nodes;
    std::memset(&nodes[n], 0, sizeof(grammarNode));
    nodes[n].label = label;
    nodes[n].flags = GRAMMAR_TEXT;
    for (uint32_t k = 0; k < n; ++k)
        for (uint32_t e = 0; e < nodes[k].nSucc; ++e)
            if (nodes[k].succ[e] == n)
                nodes[k].succ[e] = n + 1;
    net->nNodes = n + 1;
    return n;
}

// Whether y could merge with x at all: merges join only nodes of one label, acoustic model and kind, so the others
// need not be offered (a grammar of many words would offer every entry phone to every other).
bool mayMerge(const grammarNet *net, uint32_t x, uint32_t y)
{
    const grammarNode &a = net->nodes[x];
    const grammarNode &b = net->nodes[y];
    return x != y && a.label == b.label && a.acousticModel == b.acousticModel && a.flags == b.flags;
}

// Offers node x to a merge with every node that shares a predecessor with it (marker at the word's end: prefix
// merging) or a successor (marker at the start: suffix merging); the start and the end count as shared neighbours.
// True when one merge happened (x is then gone and indices have moved).
bool shareWithNeighbours(grammarNet *net, uint32_t x, bool markerAtStart)
{
    const grammarNode &node = net->nodes[x];
    const uint32_t *list = markerAtStart ? node.succ : node.pred;
    const uint32_t count = markerAtStart ? node.nSucc : node.nPred;
    for (uint32_t e = 0; e < count; ++e) {
        const uint32_t via = list[e];
        const bool marker = markerAtStart ? via == net->nNodes : via == GRAMMAR_START_MARKER;
        if (!marker && via >= net->nNodes)
            continue;
        if (marker) {
            for (uint32_t y = 0; y < net->nNodes; ++y) {
                const grammarNode &other = net->nodes[y];
                if (!mayMerge(net, x, y) ||
                    !listHas(markerAtStart ? other.succ : other.pred, markerAtStart ? other.nSucc : other.nPred,
                             markerAtStart ? net->nNodes : GRAMMAR_START_MARKER))
                    continue;
                if (markerAtStart ? mergeSuffixNodes(net, y, x) != 0 : mergePrefixNodes(net, y, x) != 0)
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
            if (markerAtStart ? mergeSuffixNodes(net, y, x) != 0 : mergePrefixNodes(net, y, x) != 0)
                return true;
        }
    }
    return false;
}

// Expands the first word waiting for its pronunciation. False with the error set on failure.
bool expandWord(grammarNet *net, uint32_t k, const grammarNet *grammar, grammarNet *const *prons, uint32_t count,
                bool useIdentifiers, bool markerAtStart, grError *error)
{
    const grammarNode &word = net->nodes[k];
    const uint32_t source = word.label;
    const char *label = source < grammar->nNodes ? poolText(grammar, grammar->nodes[source].label) : nullptr;
    if (label == nullptr)
        label = "";
    size_t spoken = 0;
    while (label[spoken] != 0 && label[spoken] != '%' && label[spoken] != ',')
        ++spoken;
    const grammarNet *pron = findPronunciation(prons, count, label, spoken, word.acousticModel);
    if (pron == nullptr) {
        setGrError(error, 5, "%s", label);
        return false;
    }
    const char *marker = label;
    const char *percent = std::strchr(label, '%');
    if (useIdentifiers && percent != nullptr)
        marker = percent[1] == '%' ? percent + 2 : percent + 1;
    const int16_t wordScore = word.wordScore;
    const uint32_t m = phoneCount(pron);
    IndexList initial;
    IndexList final;
    if (!replaceWord(net, k, pron, &initial, &final)) {
        setGrError(error, 3, "Failed to compile grammar");
        return false;
    }
    const uint32_t markerNode = markerFor(net, marker, std::strlen(marker));
    if (markerNode == kNone) {
        setGrError(error, 3, "Failed to compile grammar");
        return false;
    }
    const IndexList &carriers = markerAtStart ? initial : final;
    for (uint32_t j = 0; j < carriers.count; ++j) {
        grammarNode &phone = net->nodes[k + carriers.data[j]];
        uint32_t *succ = addUniqueIndex(phone.succ, &phone.nSucc, markerNode);
        if (succ == nullptr) {
            setGrError(error, 3, "Failed to compile grammar");
            return false;
        }
        phone.succ = succ;
        sortIndexList(phone.succ, phone.nSucc, 0);
        phone.wordScore = wordScore;
    }
    // The word's phones carry a tag in their scratch field while they are offered to the merges (a merge adds the
    // tags of the two nodes it joins, so a node that took a phone of this word in is offered again).
    for (uint32_t i = 0; i < net->nNodes; ++i)
        net->nodes[i].phone = i >= k && i < k + m ? 1 : 0;
    for (bool merged = true; merged;) {
        merged = false;
        for (uint32_t x = 0; x < net->nNodes && !merged; ++x)
            if (net->nodes[x].phone != 0)
                merged = shareWithNeighbours(net, x, markerAtStart);
    }
    for (uint32_t i = 0; i < net->nNodes; ++i)
        net->nodes[i].phone = 0;
    return true;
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
        setGrError(error, 1, "%s", "");
        return nullptr;
    }
    uint32_t length = 0;
    char *text = pronunciationText(pronunciation, word, &length);
    if (text == nullptr) {
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    grammarNet *net = parseExpansion(text, length, word, 0, error);
    // The pronunciation's own brackets must close within it, or its text would reach into the word's.
    const uint32_t group = net == nullptr ? 0 : findClosingBracket(text, length, ')', 0, error);
    dbFree(text);
    if (net != nullptr && group != std::strlen(pronunciation) + 2) {
        freeGrammar(net);
        if (group != 0)
            setGrError(error, 3, "Did not expect \"%c\" at \"%s\"", ')', pronunciation + group - 2);
        return nullptr;
    }
    if (net == nullptr)
        return nullptr;
    net = removeEmptyNodes(net, error);
    if (net == nullptr)
        return nullptr;
    // The word is the expansion's last item: the last node, reached from the pronunciation's last phones.
    const uint32_t wordNode = net->nNodes - 1;
    if (listHas(net->nodes[wordNode].pred, net->nodes[wordNode].nPred, GRAMMAR_START_MARKER)) {
        freeGrammar(net);
        setGrError(error, 3, "Empty statement");
        return nullptr;
    }
    for (uint32_t k = 0; k < wordNode; ++k) {
        grammarNode &node = net->nodes[k];
        const char *label = poolText(net, node.label);
        uint32_t phone = 0;
        uint16_t minDur = 0;
        uint16_t maxDur = 0;
        if (label == nullptr ||
            !resolvePhone(names, reinterpret_cast<const uint8_t *>(label), &phone, &minDur, &maxDur)) {
            setGrError(error, 5, "%s", label == nullptr ? "" : label);
            freeGrammar(net);
            return nullptr;
        }
        node.label = phone;
        node.flags = static_cast<uint16_t>((node.flags & ~GRAMMAR_TEXT) | GRAMMAR_PHONE);
        node.minDur = static_cast<int16_t>(minDur);
        node.maxDur = static_cast<int16_t>(maxDur);
        node.wordScore = 0;
        node.garbage = 0;
    }
    for (uint32_t k = 0; k < net->nNodes; ++k)
        net->nodes[k].acousticModel = acousticModel;
    if (!splitWordEnds(net, wordNode)) {
        freeGrammar(net);
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    // The word node goes last again (the split appended duplicates behind it).
    const uint32_t n = net->nNodes;
    auto *order = static_cast<uint32_t *>(dbMalloc(n * sizeof(uint32_t)));
    if (order == nullptr) {
        freeGrammar(net);
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    uint32_t at = 0;
    for (uint32_t k = 0; k < n; ++k)
        if (k != wordNode)
            order[at++] = k;
    order[at] = wordNode;
    const int32_t moved = permuteNodes(net, order, n);
    dbFree(order);
    if (moved == 0 || !keepOnlyName(net, n - 1)) {
        freeGrammar(net);
        setGrError(error, 3, "Failed to compile grammar");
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
        setGrError(error, 1, "%s", "");
        return nullptr;
    }
    grammarNet *net = copyAwaiting(grammar);
    if (net == nullptr) {
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    for (uint32_t k = 0; k < net->nNodes;) {
        if (net->nodes[k].flags != GRAMMAR_AWAITING_PRONUNCIATION) {
            ++k;
            continue;
        }
        if (!expandWord(net, k, grammar, pronunciations, count, useIdentifiers != 0, markerAtWordStart != 0, error)) {
            freeGrammar(net);
            return nullptr;
        }
        k = 0; // the merges move nodes: look for the next waiting word from the start
    }
    uint32_t *order = static_cast<uint32_t *>(dbMalloc(net->nNodes * sizeof(uint32_t)));
    if (order == nullptr) {
        freeGrammar(net);
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    uint32_t at = 0;
    for (uint32_t pass = 0; pass < 2; ++pass)
        for (uint32_t k = 0; k < net->nNodes; ++k)
            if (((net->nodes[k].flags & GRAMMAR_TEXT) != 0) == (pass == 1))
                order[at++] = k;
    const int32_t moved = permuteNodes(net, order, net->nNodes);
    dbFree(order);
    if (moved == 0) {
        freeGrammar(net);
        setGrError(error, 3, "Failed to compile grammar");
        return nullptr;
    }
    return net;
}

} // extern "C"
