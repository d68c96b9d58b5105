// Search network emission: the last pass of the grammar compiler. The unit nodes of a phone-model network become the
// states of a compiled search network (loop units first, the others numbered downward so that every predecessor of
// a state that is no loop state has a higher number), their links its arcs, the word and phone markers its markers;
// each unit gets a model entry (output, duration frames, score offset), and the start scores, word map, final values
// and verification marks follow from the node attributes.
//
// Every 16-bit field of the record is checked before it is written: a count that would wrap there makes a decoder
// read past an array, so the emission fails instead.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrowList.h"
#include "Recognizer/None.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace search_emission {
namespace {

constexpr int32_t kScoreLimit = 32767;
// The model table is full when it would reach this many entries.
constexpr uint32_t kModelLimit = 65535;
// Explicit arcs of one state: a count field holding SEARCH_CHAIN is the chain form, so a list must stay below it.
constexpr uint32_t kArcListLimit = 65535;
constexpr uint32_t kCountLimit = 65535;
constexpr char kModelTableFault[] = "internal error in buildModelTable()";
constexpr char kNotaPrefix[] = "nota#";

enum class Kind { Unit, WordMarker, PhoneMarker, Other };

// A unit node carries no kind bit; a marker exactly one of the two marker kinds.
Kind kindOf(const grammarNode &node)
{
    const uint16_t kind = node.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT | GRAMMAR_EMPTY | GRAMMAR_AWAITING_PRONUNCIATION);
    if (kind == 0)
        return Kind::Unit;
    if (kind == GRAMMAR_TEXT)
        return Kind::WordMarker;
    if (kind == GRAMMAR_PHONE)
        return Kind::PhoneMarker;
    return Kind::Other;
}

bool isUnit(const grammarNet *net, uint32_t k)
{
    return k < net->nNodes && kindOf(net->nodes[k]) == Kind::Unit;
}

// A new zero-filled block of count elements; null for a zero count or without memory (ok then false).
template <typename T> T *newArray(uint64_t count, bool &ok)
{
    if (count == 0)
        return nullptr;
    T *block = count <= SIZE_MAX / sizeof(T) ? static_cast<T *>(dbMalloc(size_t(count) * sizeof(T))) : nullptr;
    if (block == nullptr)
        ok = false;
    else
        std::memset(block, 0, size_t(count) * sizeof(T));
    return block;
}

// The NUL-terminated text at offset of a buffer of length bytes, or null when it does not end inside the buffer.
const char *textAt(const uint8_t *buffer, uint32_t length, int64_t offset)
{
    if (buffer == nullptr || offset < 0 || offset >= length)
        return nullptr;
    const uint8_t *at = buffer + offset;
    return std::memchr(at, 0, length - size_t(offset)) != nullptr ? reinterpret_cast<const char *>(at) : nullptr;
}

// Every list entry names a node, the start marker (predecessors) or the end marker (successors).
bool listsValid(const grammarNet *net)
{
    if (net->nNodes != 0 && net->nodes == nullptr)
        return false;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        if ((node.nPred != 0 && node.pred == nullptr) || (node.nSucc != 0 && node.succ == nullptr))
            return false;
        for (uint32_t i = 0; i < node.nPred; ++i)
            if (node.pred[i] >= net->nNodes && node.pred[i] != GRAMMAR_START_MARKER)
                return false;
        for (uint32_t i = 0; i < node.nSucc; ++i)
            if (node.succ[i] > net->nNodes)
                return false;
    }
    return true;
}

// ---- durations and offsets ----

// Frames of a duration at the frame period, rounded half up and held to 0..255 before converting; NaN is 1 frame.
uint32_t durationFrames(int16_t duration, float framePeriod)
{
    const double frames = std::floor(double(duration) / double(framePeriod) + 0.5);
    if (std::isnan(frames))
        return 1;
    return frames <= 0.0 ? 0u : frames >= 255.0 ? 255u : uint32_t(frames);
}

// floor(value x 32 + 0.5) in score units, held where a sum with a 16-bit score still saturates alike; NaN adds 0.
int32_t scoreUnits(float value)
{
    const double units = std::floor(double(value) * 32.0 + 0.5);
    if (std::isnan(units))
        return 0;
    return units <= -65534.0 ? -65534 : units >= 65534.0 ? 65534 : int32_t(units);
}

int32_t saturateScore(int64_t value)
{
    return value < -kScoreLimit ? -kScoreLimit : value > kScoreLimit ? kScoreLimit : int32_t(value);
}

// The garbage value as a model offset: garbage percent of ln(1e-5) per frame, at 32 units, then in units of 32.
int32_t garbageOffset(int16_t garbage)
{
    const float product = float(garbage) * 32.0f * -11.512925f;
    return int32_t(std::floor(double(product) / 100.0 + 0.5)) >> 5;
}

bool leadsToWordMarker(const grammarNet *net, const grammarNode &node)
{
    for (uint32_t i = 0; i < node.nSucc; ++i)
        if (node.succ[i] < net->nNodes && kindOf(net->nodes[node.succ[i]]) == Kind::WordMarker)
            return true;
    return false;
}

// The model offset of a unit (before the word-end bonus): its prior when the score is normalised by the reference
// output, its garbage value otherwise; without start scores its word score stands in for them.
int32_t unitOffset(const grammarNode &node, bool startScores, uint16_t flags)
{
    if (!startScores)
        return node.wordScore < -29999 ? SEARCH_DEAD_SCORE : int32_t(node.wordScore) * 32;
    if ((flags & SEARCH_REFERENCE_NORMALISED) != 0)
        return node.prior;
    return garbageOffset(node.garbage);
}

// ---- outputs ----

// The global output of unit u of names object k: its own output, an extra unit's output, or a special output (the
// specials of all names objects share the places after the last object's outputs). kNone32 for a unit past the
// object's units or an extra unit mapped outside the object's outputs: neither names an output of this object.
uint32_t globalOutput(const searchfC *record, nnNames *const *names, uint32_t k, uint32_t u)
{
    const nnNames *n = names[k];
    const nnNames *last = names[record->NNN - 1];
    const uint32_t outputs = n->firstAliasId;
    const uint32_t extras = n->aliasCount;
    uint32_t output = kNone32;
    if (u < outputs) {
        output = u + record->blockStart[k];
    } else if (u - outputs < extras) {
        const uint32_t target = n->aliasTable[u - outputs];
        if (target < outputs)
            output = target + record->blockStart[k];
    } else if (u - outputs - extras < n->trailingIdCount) {
        output = (u - outputs - extras) + last->firstAliasId + record->blockStart[record->NNN - 1];
    }
    return output < record->nOutputs ? output : kNone32;
}

// ---- the model table ----

// An open-addressing index of the model entries by their four values, so that equal units share one entry.
struct ModelIndex {
    uint32_t *slot = nullptr; // model index + 1, 0 empty
    uint32_t mask = 0;

    ModelIndex() = default;
    ModelIndex(const ModelIndex &) = delete;
    ModelIndex &operator=(const ModelIndex &) = delete;
    ~ModelIndex() { dbFree(slot); }

    bool reserve(uint32_t entries)
    {
        uint32_t size = 16;
        while (size < 2 * entries)
            size *= 2;
        bool ok = true;
        slot = newArray<uint32_t>(size, ok);
        mask = size - 1;
        return ok;
    }
    static uint64_t key(const searchModel &m)
    {
        return uint64_t(m.output) << 32 | uint64_t(uint16_t(m.bias)) << 16 | uint64_t(m.minDur) << 8 | m.maxDur;
    }
    // The slot holding an equal model, or the empty slot where it goes.
    uint32_t find(const searchModel *models, const searchModel &m) const
    {
        const uint64_t k = key(m);
        uint32_t at = uint32_t((k * 0x9E3779B97F4A7C15ull) >> 40) & mask;
        while (slot[at] != 0 && key(models[slot[at] - 1]) != k)
            at = (at + 1) & mask;
        return at;
    }
};

bool namesBlocksReady(const searchfC *record, nnNames *const *names, uint16_t NNN)
{
    if (record == nullptr || names == nullptr || NNN == 0 || record->NNN != NNN || record->blockStart == nullptr ||
        (record->nModels != 0 && record->models == nullptr))
        return false;
    for (uint32_t k = 0; k < NNN; ++k)
        if (names[k] == nullptr || (names[k]->aliasCount != 0 && names[k]->aliasTable == nullptr))
            return false;
    return true;
}

// The model of every unit node, appended to the record's table; false with the error set (the record's count then
// as it was).
bool fillModels(searchfC *record, const grammarNet *net, nnNames *const *names, uint16_t NNN, bool startScores,
                grError *error, float wordEndBonus, float framePeriod, uint16_t *modelOf)
{
    const uint32_t before = record->nModels;
    ModelIndex index;
    const uint64_t most = std::clamp<uint64_t>(uint64_t(before) + net->nNodes, 1, kModelLimit);
    bool ok = index.reserve(uint32_t(most));
    searchModel *models = ok ? static_cast<searchModel *>(dbRealloc(record->models, most * sizeof(searchModel)))
                             : nullptr;
    if (models == nullptr)
        return setGrError(error, GR_ERROR_ACOUSTIC_UNIT, "%s", kModelTableFault) != 0;
    record->models = models;
    for (uint32_t m = 0; m < before; ++m) {
        const uint32_t at = index.find(models, models[m]);
        if (index.slot[at] == 0)
            index.slot[at] = m + 1;
    }
    const int32_t bonus = scoreUnits(wordEndBonus);
    uint32_t count = before;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        modelOf[k] = kNone16;
        if (kindOf(node) != Kind::Unit)
            continue;
        const uint32_t output =
            node.acousticModel < NNN ? globalOutput(record, names, node.acousticModel, node.label) : kNone32;
        if (output == kNone32) {
            record->nModels = uint16_t(before);
            return setGrError(error, GR_ERROR_ACOUSTIC_UNIT, "%s", kModelTableFault) != 0;
        }
        const uint32_t minFrames = std::max(durationFrames(node.minDur, framePeriod), 1u);
        const uint32_t maxFrames = std::max(durationFrames(node.maxDur, framePeriod), minFrames);
        int64_t offset = unitOffset(node, startScores, record->flags);
        if (leadsToWordMarker(net, node))
            offset += bonus;
        const searchModel model{uint8_t(minFrames), uint8_t(maxFrames), uint16_t(output), uint16_t(output),
                                int16_t(saturateScore(offset))};
        const uint32_t at = index.find(models, model);
        if (index.slot[at] == 0) {
            if (count + 1 >= kModelLimit) {
                record->nModels = uint16_t(before);
                return setGrError(error, GR_ERROR_MODEL_TABLE_FULL, "%u", count + 1) != 0;
            }
            models[count] = model;
            index.slot[at] = ++count;
        }
        modelOf[k] = uint16_t(index.slot[at] - 1);
    }
    record->nModels = uint16_t(count);
    if (count == 0) {
        dbFree(record->models);
        record->models = nullptr;
    }
    return true;
}

// ---- the emission ----

// The working state of one emission: the record being filled and, per node, its state or marker number, its model
// and its frame parity.
struct Emission {
    const grammarNet *net;
    nnNames *const *names;
    uint16_t NNN;
    grError *error;
    searchfC *record = nullptr;
    uint32_t *number = nullptr;
    uint16_t *modelOf = nullptr;
    uint8_t *parity = nullptr;
    uint32_t nArcsMost = 0;
    uint32_t *startNode = nullptr; // the unit node of each start state, in the order of startStates

    Emission(const grammarNet *n, nnNames *const *nm, uint16_t count, grError *e)
        : net(n), names(nm), NNN(count), error(e)
    {
    }
    Emission(const Emission &) = delete;
    Emission &operator=(const Emission &) = delete;
    ~Emission()
    {
        freeSearchNet(record);
        dbFree(number);
        dbFree(modelOf);
        dbFree(parity);
        dbFree(startNode);
    }
    bool fail(grErrorCode code, const char *text) { return setGrError(error, code, "%s", text) != 0; }
    bool tooLarge() { return fail(GR_ERROR_TOO_LARGE, ""); }
};

// Frame parity: from the first entry unit, each unit reached over a link gets the other parity than the unit it was
// reached from (first reach wins). Markers are not states and take no frame, so the flood passes only over units.
bool floodParity(Emission &e, uint32_t entry)
{
    const grammarNet *net = e.net;
    bool ok = true;
    uint32_t *queue = newArray<uint32_t>(net->nNodes, ok);
    uint8_t *seen = newArray<uint8_t>(net->nNodes, ok);
    if (!ok) {
        dbFree(queue);
        dbFree(seen);
        return e.tooLarge();
    }
    uint32_t head = 0, tail = 0;
    queue[tail++] = entry;
    seen[entry] = 1;
    while (head < tail) {
        const uint32_t k = queue[head++];
        const grammarNode &node = net->nodes[k];
        for (int side = 0; side < 2; ++side) {
            const uint32_t *list = side == 0 ? node.succ : node.pred;
            const uint32_t count = side == 0 ? node.nSucc : node.nPred;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t next = list[i];
                if (!isUnit(net, next) || seen[next] != 0)
                    continue;
                seen[next] = 1;
                e.parity[next] = uint8_t(e.parity[k] ^ 1u);
                queue[tail++] = next;
            }
        }
    }
    dbFree(queue);
    dbFree(seen);
    return true;
}

// The names blocks: outputs of each object in turn, the shared specials after them, and each object's CRC.
bool fillNamesBlocks(Emission &e)
{
    searchfC *r = e.record;
    bool ok = true;
    r->NNN = e.NNN;
    r->blockStart = newArray<uint16_t>(e.NNN, ok);
    r->blockCrc = newArray<uint32_t>(e.NNN, ok);
    if (!ok)
        return e.tooLarge();
    if (e.names == nullptr || e.NNN == 0)
        return setGrError(e.error, GR_ERROR_NAMES_OBJECT, "%d", 0) != 0;
    uint64_t outputs = 0;
    for (uint32_t k = 0; k < e.NNN; ++k) {
        const nnNames *n = e.names[k];
        // A missing or malformed object cannot give its outputs any more than one with other specials can.
        if (n == nullptr || namesValid(n) == 0 || n->trailingIdCount != e.names[0]->trailingIdCount)
            return setGrError(e.error, GR_ERROR_NAMES_OBJECT, "%u", k) != 0;
        r->blockStart[k] = uint16_t(outputs);
        r->blockCrc[k] = namesCrc(n);
        outputs += n->firstAliasId;
        if (outputs > kCountLimit)
            return e.tooLarge();
    }
    outputs += e.names[0]->trailingIdCount;
    if (outputs > kCountLimit)
        return e.tooLarge();
    r->nOutputs = uint16_t(outputs);
    return true;
}

// Counts and numbers: loop units (a unit predecessor at or after their own index) get states 0, 1, ..., the other
// units S-1, S-2, ... in node order; word markers then the phone markers get the marker numbers.
bool numberNodes(Emission &e)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    uint64_t S = 0, loops = 0, starts = 0, finals = 0, arcs = 0, wordMarkers = 0, markers = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const Kind kind = kindOf(node);
        if (kind == Kind::WordMarker)
            ++wordMarkers;
        if (kind != Kind::Unit) {
            ++markers;
            continue;
        }
        ++S;
        bool loop = false;
        for (uint32_t i = 0; i < node.nPred; ++i) {
            if (isUnit(net, node.pred[i])) {
                ++arcs;
                loop = loop || node.pred[i] >= k;
            }
        }
        for (uint32_t i = 0; i < node.nSucc; ++i)
            if (node.succ[i] < net->nNodes)
                ++arcs;
        loops += loop ? 1 : 0;
        starts += listHas(node.pred, node.nPred, GRAMMAR_START_MARKER) ? 1 : 0;
        finals += listHas(node.succ, node.nSucc, net->nNodes) ? 1 : 0;
    }
    if (markers > kCountLimit || wordMarkers > kCountLimit || starts > kCountLimit || finals > kCountLimit ||
        arcs > SEARCH_ARC_INDEX_MASK)
        return e.tooLarge();
    r->S = uint32_t(S);
    r->nLoopStates = uint32_t(loops);
    r->nStart = uint16_t(starts);
    r->nFinal = uint16_t(finals);
    r->nMarkers = uint16_t(markers);
    r->nWordMarkers = uint16_t(wordMarkers);
    e.nArcsMost = uint32_t(arcs);

    uint32_t nextLoop = 0, nextState = uint32_t(S), nextWord = 0, nextMarker = uint32_t(wordMarkers);
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const Kind kind = kindOf(node);
        if (kind == Kind::WordMarker) {
            e.number[k] = nextWord++;
        } else if (kind != Kind::Unit) {
            e.number[k] = nextMarker++;
        } else {
            bool loop = false;
            for (uint32_t i = 0; i < node.nPred && !loop; ++i)
                loop = isUnit(net, node.pred[i]) && node.pred[i] >= k;
            e.number[k] = loop ? nextLoop++ : --nextState;
        }
    }
    return true;
}

// The name of a phone of a names object: a phone entry's, or past the entries a temporary phone's; null for none.
const char *phoneName(const nnNames *names, uint32_t phone)
{
    if (names == nullptr)
        return nullptr;
    if (phone < names->entryCount)
        return textAt(names->textA, names->textALength, names->entries[phone].nameOffset);
    if (phone - names->entryCount < names->mapCount && names->maps != nullptr)
        return textAt(names->textA, names->textALength, names->maps[phone - names->entryCount].value);
    return nullptr;
}

// The name of marker node k: a word marker's label text, a phone marker's phone name.
const char *markerText(const Emission &e, uint32_t k)
{
    const grammarNode &node = e.net->nodes[k];
    if (kindOf(node) == Kind::WordMarker)
        return textAt(e.net->pool, e.net->poolLength, node.label);
    return node.acousticModel < e.NNN ? phoneName(e.names[node.acousticModel], node.label) : nullptr;
}

bool fillMarkerNames(Emission &e)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    uint64_t poolSize = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const Kind kind = kindOf(net->nodes[k]);
        if (kind == Kind::Unit)
            continue;
        if (kind == Kind::Other)
            return e.fail(GR_ERROR_NETWORK_LINKS, "markup3");
        const char *name = markerText(e, k);
        if (name == nullptr)
            return e.fail(GR_ERROR_NETWORK_LINKS, "markup2");
        poolSize += std::strlen(name) + 1;
    }
    if (poolSize > UINT32_MAX)
        return e.tooLarge();
    bool ok = true;
    r->markerName = newArray<uint32_t>(r->nMarkers, ok);
    r->namePool = newArray<uint8_t>(poolSize, ok);
    if (!ok)
        return e.tooLarge();
    r->namePoolSize = uint32_t(poolSize);
    uint32_t at = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        if (kindOf(net->nodes[k]) == Kind::Unit)
            continue;
        const char *name = markerText(e, k);
        const size_t length = std::strlen(name) + 1;
        r->markerName[e.number[k]] = at;
        std::memcpy(r->namePool + at, name, length);
        at += uint32_t(length);
    }
    return true;
}

// The predecessor arcs of unit node k from arcs on: the chain form when its one unit predecessor is the next state
// up, else the list; a node the start marker enters is a start state. False with the error set for too long a list.
bool fillPredecessorArcs(Emission &e, uint32_t k, uint32_t &arcs, uint32_t &starts)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    const grammarNode &node = net->nodes[k];
    const uint32_t s = e.number[k];
    uint32_t preds = 0, lastPred = 0;
    bool start = false;
    for (uint32_t i = 0; i < node.nPred; ++i) {
        start = start || node.pred[i] == GRAMMAR_START_MARKER;
        if (isUnit(net, node.pred[i])) {
            ++preds;
            lastPred = e.number[node.pred[i]];
        }
    }
    if (preds >= kArcListLimit)
        return e.tooLarge();
    if (start) {
        e.startNode[starts] = k;
        r->startStates[starts++] = s;
    }
    if (preds == 1 && lastPred == s + 1) {
        r->predCount[s] = SEARCH_CHAIN;
    } else {
        r->predCount[s] = uint16_t(preds);
        for (uint32_t i = 0; i < node.nPred; ++i)
            if (isUnit(net, node.pred[i]))
                r->arcs[arcs++] = e.number[node.pred[i]];
    }
    return true;
}

// The successor arcs of unit node k from arcs on (a marker successor as S plus its marker number): the chain form when
// its one successor is the next state down, else the list; a node leading to the end marker is a final state. False
// with the error set for too long a list.
bool fillSuccessorArcs(Emission &e, uint32_t k, uint32_t &arcs, uint32_t &finals)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    const grammarNode &node = net->nodes[k];
    const uint32_t s = e.number[k];
    uint32_t succs = 0;
    bool final = false, chain = false;
    for (uint32_t i = 0; i < node.nSucc; ++i) {
        const uint32_t t = node.succ[i];
        final = final || t == net->nNodes;
        if (t < net->nNodes) {
            ++succs;
            chain = isUnit(net, t) && e.number[t] + 1 == s;
        }
    }
    if (succs >= kArcListLimit)
        return e.tooLarge();
    if (final)
        r->finalStates[finals++] = s;
    if (succs == 1 && chain) {
        r->succCount[s] = SEARCH_CHAIN;
    } else {
        r->succCount[s] = uint16_t(succs);
        for (uint32_t i = 0; i < node.nSucc; ++i) {
            const uint32_t t = node.succ[i];
            if (t < net->nNodes)
                r->arcs[arcs++] = isUnit(net, t) ? e.number[t] : r->S + e.number[t];
        }
    }
    return true;
}

// Arcs, counts and ends of every state. A single predecessor s + 1 or a single successor s - 1 takes the chain form.
bool fillArcs(Emission &e)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    const uint32_t S = r->S;
    bool ok = true;
    r->stateModel = newArray<uint16_t>(S, ok);
    r->succCount = newArray<uint16_t>(S, ok);
    r->predCount = newArray<uint16_t>(S, ok);
    r->arcStart = newArray<uint32_t>(S, ok);
    r->arcs = newArray<uint32_t>(e.nArcsMost, ok);
    r->startStates = newArray<uint32_t>(r->nStart, ok);
    r->finalStates = newArray<uint32_t>(r->nFinal, ok);
    e.startNode = newArray<uint32_t>(r->nStart, ok);
    if (!ok)
        return e.tooLarge();
    uint32_t arcs = 0, starts = 0, finals = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        if (kindOf(net->nodes[k]) != Kind::Unit)
            continue;
        const uint32_t s = e.number[k];
        r->stateModel[s] = e.modelOf[k];
        r->arcStart[s] = arcs | (e.parity[k] != 0 ? SEARCH_ARC_PARITY : 0u);
        if (!fillPredecessorArcs(e, k, arcs, starts) || !fillSuccessorArcs(e, k, arcs, finals))
            return false;
    }
    r->nArcs = arcs;
    if (arcs == 0) {
        dbFree(r->arcs);
        r->arcs = nullptr;
    }
    return true;
}

// Start states in decreasing state order, each with its start node: a decoder that enters starts inside its upward
// sweep walks the list from its end, so a start that is a loop state must come after the higher states.
bool orderStarts(Emission &e)
{
    searchfC *r = e.record;
    struct Start {
        uint32_t state;
        uint32_t node;
    };
    bool ok = true;
    Start *starts = newArray<Start>(r->nStart, ok);
    if (!ok)
        return e.tooLarge();
    for (uint32_t i = 0; i < r->nStart; ++i)
        starts[i] = Start{r->startStates[i], e.startNode[i]};
    std::sort(starts, starts + r->nStart, [](const Start &a, const Start &b) { return a.state > b.state; });
    for (uint32_t i = 0; i < r->nStart; ++i) {
        r->startStates[i] = starts[i].state;
        e.startNode[i] = starts[i].node;
    }
    dbFree(starts);
    return true;
}

// Each word marker stands for itself, a "nota#name" marker for the first word marker named name.
bool fillWordMap(Emission &e)
{
    searchfC *r = e.record;
    bool ok = true;
    r->wordMap = newArray<uint16_t>(r->nWordMarkers, ok);
    if (!ok)
        return e.tooLarge();
    r->nWordMap = r->nWordMarkers;
    const size_t prefix = sizeof kNotaPrefix - 1;
    for (uint32_t w = 0; w < r->nWordMarkers; ++w) {
        const char *name = reinterpret_cast<const char *>(r->namePool + r->markerName[w]);
        r->wordMap[w] = uint16_t(w);
        if (std::strncmp(name, kNotaPrefix, prefix) != 0)
            continue;
        uint32_t target = 0;
        while (target < r->nWordMarkers &&
               std::strcmp(reinterpret_cast<const char *>(r->namePool + r->markerName[target]), name + prefix) != 0)
            ++target;
        if (target == r->nWordMarkers)
            return e.fail(GR_ERROR_UNKNOWN_NOTA_WORD, name);
        r->wordMap[w] = uint16_t(target);
    }
    return true;
}

// Start scores (the start unit's prior plus the offset, saturated) and the start-in-sweep flag when a start unit
// carries a word value; under reference normalisation zeros, the flag always, and the bias marks on the states that
// lead to a named word (their units must share one garbage value, which the reference output stands in for).
bool fillStartScores(Emission &e, int16_t offset)
{
    const grammarNet *net = e.net;
    searchfC *r = e.record;
    bool ok = true;
    r->startScores = newArray<int16_t>(r->nStart, ok);
    if (!ok)
        return e.tooLarge();
    r->nStartScores = r->nStart;
    if ((r->flags & SEARCH_REFERENCE_NORMALISED) != 0) {
        r->flags |= SEARCH_START_IN_SWEEP;
        int32_t garbage = 0;
        bool first = true;
        for (uint32_t k = 0; k < net->nNodes; ++k) {
            const grammarNode &node = net->nodes[k];
            if (kindOf(node) != Kind::Unit)
                continue;
            if (!first && node.garbage != garbage)
                return e.fail(GR_ERROR_MIXED_GARBAGE, "");
            garbage = node.garbage;
            first = false;
        }
        for (uint32_t s = 0; s < r->S; ++s) {
            uint32_t count = 0;
            const uint32_t *succ = search_arcs::successors(r, s, count);
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t m = succ[i] - r->S;
                if (succ[i] >= r->S && m < r->nWordMarkers && r->namePool[r->markerName[m]] != 0) {
                    r->arcStart[s] |= SEARCH_ARC_ENTRY_BIAS;
                    break;
                }
            }
        }
    } else {
        for (uint32_t i = 0; i < r->nStart; ++i) {
            const grammarNode &node = net->nodes[e.startNode[i]];
            r->startScores[i] = int16_t(saturateScore(int64_t(node.prior) + offset));
            if (node.garbage != 0 || node.prior != 0 || node.durWeight != 0)
                r->flags |= SEARCH_START_IN_SWEEP;
        }
    }
    return true;
}

// Final values: the duration weights of the final units, when one of them weighs at all.
bool fillFinalValues(Emission &e)
{
    searchfC *r = e.record;
    bool weighted = false;
    for (uint32_t k = 0; k < e.net->nNodes; ++k) {
        const grammarNode &node = e.net->nodes[k];
        weighted = weighted || (kindOf(node) == Kind::Unit && node.durWeight >= 1 &&
                                listHas(node.succ, node.nSucc, e.net->nNodes));
    }
    if (!weighted)
        return true;
    bool ok = true;
    r->finalValues = newArray<uint16_t>(r->nFinal, ok);
    if (!ok)
        return e.tooLarge();
    r->nFinalValues = r->nFinal;
    uint32_t i = 0;
    for (uint32_t k = 0; k < e.net->nNodes; ++k) {
        const grammarNode &node = e.net->nodes[k];
        if (kindOf(node) == Kind::Unit && listHas(node.succ, node.nSucc, e.net->nNodes))
            r->finalValues[i++] = node.durWeight;
    }
    return true;
}

// The verification threshold in steps of 1/1024, rounded half away from zero and held to 16 bits; NaN is 0.
int16_t thresholdSteps(float threshold)
{
    const double steps = double(threshold) * 1024.0;
    if (std::isnan(steps))
        return 0;
    const double rounded = steps < 0.0 ? -std::floor(-steps + 0.5) : std::floor(steps + 0.5);
    return int16_t(rounded <= -32768.0 ? -32768.0 : rounded >= 32767.0 ? 32767.0 : rounded);
}

// The model of every unit node (kNone16 for other nodes) in a new block, or null with the error set.
uint16_t *modelTable(searchfC *record, const grammarNet *net, nnNames *const *names, uint16_t NNN, bool startScores,
                     grError *error, float wordEndBonus, float framePeriod)
{
    if (net == nullptr || !listsValid(net) || !namesBlocksReady(record, names, NNN)) {
        setGrError(error, GR_ERROR_ACOUSTIC_UNIT, "%s", kModelTableFault);
        return nullptr;
    }
    bool ok = true;
    uint16_t *modelOf = newArray<uint16_t>(std::max(net->nNodes, 1u), ok);
    if (!ok) {
        setGrError(error, GR_ERROR_ACOUSTIC_UNIT, "%s", kModelTableFault);
        return nullptr;
    }
    const uint16_t before = record->nModels;
    if (!fillModels(record, net, names, NNN, startScores, error, wordEndBonus, framePeriod, modelOf)) {
        dbFree(modelOf);
        return nullptr;
    }
    if (changeStatusTwoSVNets(record, record->flags, record->svThreshold) == 0) {
        record->nModels = before;
        dbFree(modelOf);
        setGrError(error, GR_ERROR_ACOUSTIC_UNIT, "%s", "internal error in changeStatusTwoSVNets()");
        return nullptr;
    }
    return modelOf;
}

// Whether every state's arc list lies inside the arcs and the markers have names, as the marker passes need.
bool arcsInBounds(const searchfC *r)
{
    if (r->S != 0 && (r->arcStart == nullptr || r->succCount == nullptr || r->predCount == nullptr))
        return false;
    if ((r->nArcs != 0 && r->arcs == nullptr) || (r->nMarkers != 0 && r->markerName == nullptr) ||
        (r->nFinal != 0 && r->finalStates == nullptr) || r->nWordMarkers > r->nMarkers)
        return false;
    for (uint32_t s = 0; s < r->S; ++s)
        if (uint64_t(search_arcs::firstSuccessor(r, s)) + search_arcs::storedSuccessors(r, s) > r->nArcs)
            return false;
    return true;
}

bool isWordMarkerEntry(const searchfC *r, uint32_t entry)
{
    return entry >= r->S && entry - r->S < r->nWordMarkers;
}

} // namespace
} // namespace search_emission

extern "C" {

int32_t changeStatusTwoSVNets(searchfC *record, uint16_t flags, int16_t threshold)
{
    if (record == nullptr || (record->nModels != 0 && record->models == nullptr))
        return 0;
    const bool bank = (flags & SEARCH_SV_BANK) != 0;
    // The second bank sits behind the outputs; a verification output past 16 bits would score another output.
    for (uint32_t m = 0; bank && threshold < 0 && m < record->nModels; ++m)
        if (uint32_t(record->models[m].output) + record->nOutputs > UINT16_MAX)
            return 0;
    record->flags = uint16_t(bank ? record->flags | SEARCH_SV_BANK : record->flags & ~SEARCH_SV_BANK);
    for (uint32_t m = 0; m < record->nModels; ++m) {
        searchModel &model = record->models[m];
        if (!bank)
            model.svOutput = model.output;
        else
            model.svOutput = uint16_t(threshold < 0 ? model.output + record->nOutputs : record->nOutputs);
    }
    return 1;
}

uint16_t *buildModelTable(searchfC *record, const grammarNet *net, nnNames *const *names, uint16_t NNN,
                          int32_t startScores, grError *error, float wordEndBonus, float framePeriod)
{
    clearGrError(error);
    return search_emission::modelTable(record, net, names, NNN, startScores != 0, error, wordEndBonus, framePeriod);
}

int32_t markSpeakerVerificationStates(searchfC *record, const nnNames *names, const char *phones)
{
    using namespace search_emission;
    if (record == nullptr || (record->S != 0 && (record->arcStart == nullptr || record->stateModel == nullptr)) ||
        (record->nModels != 0 && record->models == nullptr))
        return 0;
    bool ok = true;
    uint8_t *marked = newArray<uint8_t>(record->nOutputs, ok);
    if (!ok)
        return 0;
    record->flags |= SEARCH_SPOTTING;
    const auto mark = [&](uint32_t unit) {
        uint32_t output = unit;
        if (unit >= names->firstAliasId) {
            const uint32_t extra = unit - names->firstAliasId;
            output = extra < names->aliasCount ? names->aliasTable[extra] : kNone32;
        }
        if (output < record->nOutputs)
            marked[output] = 1;
    };
    const bool usable = names != nullptr && namesValid(names) != 0;
    for (const char *at = phones; usable && at != nullptr && *at != 0;) {
        while (*at == ' ' || *at == '\t')
            ++at;
        const size_t length = std::strcspn(at, " \t");
        for (uint32_t p = 0; length != 0 && p < names->entryCount; ++p) {
            const char *name = phoneName(names, p);
            if (name == nullptr || std::strlen(name) != length || std::strncmp(name, at, length) != 0)
                continue;
            const nnNamesEntry &entry = names->entries[p];
            for (uint32_t i = 0; i < entry.countT; ++i)
                mark(entry.arrayT[i]);
            for (uint32_t i = 0; i < entry.countA; ++i)
                mark(entry.arrayA[i]);
            mark(entry.value0);
            for (uint32_t i = 0; i < entry.countB; ++i)
                mark(entry.arrayB[i]);
        }
        at += length;
    }
    for (uint32_t s = 0; s < record->S; ++s) {
        const uint32_t m = record->stateModel[s];
        const bool listed = m < record->nModels && record->models[m].output < record->nOutputs &&
                            marked[record->models[m].output] != 0;
        record->arcStart[s] = listed ? record->arcStart[s] & ~SEARCH_ARC_SV_STATE
                                     : record->arcStart[s] | SEARCH_ARC_SV_STATE;
    }
    dbFree(marked);
    return 1;
}

void putWordMarkerFirst(searchfC *record)
{
    using namespace search_emission;
    if (record == nullptr || !arcsInBounds(record))
        return;
    for (uint32_t s = 0; s < record->S; ++s) {
        if (record->succCount[s] == SEARCH_CHAIN)
            continue;
        uint32_t count = 0;
        uint32_t *succ = search_arcs::successors(record, s, count);
        for (uint32_t i = 1; i < count; ++i) {
            if (isWordMarkerEntry(record, succ[i])) {
                std::swap(succ[0], succ[i]);
                break;
            }
        }
    }
}

int32_t renameFinalWordMarkers(searchfC *record, const char *text)
{
    using namespace search_emission;
    if (record == nullptr || text == nullptr || !arcsInBounds(record))
        return 0;
    bool ok = true;
    uint8_t *final = newArray<uint8_t>(record->S, ok);
    uint32_t *arcs = newArray<uint32_t>(record->nArcs, ok);
    const size_t length = std::strlen(text) + 1;
    uint8_t *pool = nullptr;
    if (ok && uint64_t(record->namePoolSize) + length <= UINT32_MAX)
        pool = static_cast<uint8_t *>(dbRealloc(record->namePool, record->namePoolSize + length));
    if (pool == nullptr) {
        dbFree(final);
        dbFree(arcs);
        return 0;
    }
    // The new name goes behind the pool; markers that keep their names keep their offsets.
    const uint32_t renamed = record->namePoolSize;
    std::memcpy(pool + renamed, text, length);
    record->namePool = pool;
    record->namePoolSize += uint32_t(length);
    for (uint32_t k = 0; k < record->nFinal; ++k)
        if (record->finalStates[k] < record->S)
            final[record->finalStates[k]] = 1;
    // Final states keep their word markers, which take the new name; the others lose theirs. The arcs are laid out
    // anew, state by state, without the dropped entries.
    uint32_t at = 0;
    for (uint32_t s = 0; s < record->S; ++s) {
        const uint32_t first = search_arcs::firstArc(record, s);
        const uint32_t next = search_arcs::firstSuccessor(record, s);
        uint32_t count = 0;
        const uint32_t *succ = search_arcs::successors(record, s, count);
        record->arcStart[s] = (record->arcStart[s] & ~SEARCH_ARC_INDEX_MASK) | at;
        for (uint32_t i = first; i < next; ++i)
            arcs[at++] = record->arcs[i];
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t entry = succ[i];
            if (isWordMarkerEntry(record, entry)) {
                if (final[s] == 0)
                    continue;
                record->markerName[entry - record->S] = renamed;
            }
            arcs[at++] = entry;
            ++kept;
        }
        if (record->succCount[s] != SEARCH_CHAIN)
            record->succCount[s] = uint16_t(kept);
    }
    dbFree(record->arcs);
    record->arcs = arcs;
    if (at == 0) {
        dbFree(arcs);
        record->arcs = nullptr;
    }
    record->nArcs = at;
    dbFree(final);
    return 1;
}

searchfC *emitSearchNet(const grammarNet *net, nnNames *const *names, uint16_t NNN, int16_t startScoreOffset,
                        const int16_t *stateFloors, const char *verificationPhones, uint16_t flags, grError *error,
                        float framePeriod, float wordEndBonus, float verificationThreshold)
{
    using namespace search_emission;
    clearGrError(error);
    const bool usable = net != nullptr && listsValid(net);
    uint32_t entry = 0;
    while (usable && entry < net->nNodes &&
           !listHas(net->nodes[entry].pred, net->nodes[entry].nPred, GRAMMAR_START_MARKER))
        ++entry;
    if (!usable || entry == net->nNodes) {
        setGrError(error, GR_ERROR_EMPTY_NETWORK, "%s", "");
        return nullptr;
    }
    Emission e(net, names, NNN, error);
    bool ok = true;
    e.record = newArray<searchfC>(1, ok);
    e.number = newArray<uint32_t>(net->nNodes, ok);
    e.parity = newArray<uint8_t>(net->nNodes, ok);
    if (!ok) {
        e.tooLarge();
        return nullptr;
    }
    searchfC *r = e.record;
    r->flags = flags;
    r->framePeriod = framePeriod;
    while (entry < net->nNodes && !(isUnit(net, entry) && listHas(net->nodes[entry].pred, net->nodes[entry].nPred,
                                                                  GRAMMAR_START_MARKER)))
        ++entry;
    if ((entry < net->nNodes && !floodParity(e, entry)) || !fillNamesBlocks(e))
        return nullptr;
    r->svThreshold = thresholdSteps(verificationThreshold);
    const bool startScores = startScoreOffset != SEARCH_NO_START_SCORES;
    e.modelOf = modelTable(r, net, names, NNN, startScores, error, wordEndBonus, framePeriod);
    if (e.modelOf == nullptr || !numberNodes(e) || !fillMarkerNames(e) || !fillArcs(e) || !orderStarts(e))
        return nullptr;
    if (startScores && (!fillWordMap(e) || !fillStartScores(e, startScoreOffset) || !fillFinalValues(e)))
        return nullptr;
    if (stateFloors != nullptr) {
        r->stateFloor = newArray<int16_t>(r->S, ok);
        if (!ok) {
            e.tooLarge();
            return nullptr;
        }
        r->nFloors = r->S;
        if (r->S != 0)
            std::memcpy(r->stateFloor, stateFloors, r->S * sizeof(int16_t));
    }
    if (verificationPhones != nullptr && markSpeakerVerificationStates(r, names[0], verificationPhones) == 0) {
        e.tooLarge();
        return nullptr;
    }
    putWordMarkerFirst(r);
    e.record = nullptr;
    return r;
}

} // extern "C"
