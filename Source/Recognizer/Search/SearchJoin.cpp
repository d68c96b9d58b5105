// Copies and joins of compiled search networks. A join runs both networks side by side: a's states, markers and
// outputs first, b's after them, over one acoustic model whose outputs are a's ordinary ones, then b's ordinary ones,
// then the three special outputs both share. Neither call changes its inputs.
#include "Recognizer/Search/Search.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace search_join {
namespace {

// Special outputs at the end of every network's output range (the first of them is the reference output).
constexpr uint32_t kSpecials = 3;
// The floor of a state that had none, in a join where the other network has floors.
constexpr int16_t kNoFloor = -30000;
constexpr const char *kJoinTooLarge = "Joined search is too large";

// A dbMalloc block of count elements, left unset; null for a zero count. ok turns false without memory.
template <typename T> T *newArray(uint64_t count, bool *ok)
{
    if (count == 0 || !*ok)
        return nullptr;
    T *array = count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
    if (array == nullptr)
        *ok = false;
    return array;
}

// As newArray, each element set to fill.
template <typename T> T *filledArray(uint64_t count, T fill, bool *ok)
{
    T *array = newArray<T>(count, ok);
    if (array != nullptr)
        std::fill(array, array + count, fill);
    return array;
}

// Copies count elements of from (when present) to position at of to (when allocated).
template <typename T> void place(T *to, uint64_t at, const T *from, uint64_t count)
{
    if (to != nullptr && from != nullptr && count != 0)
        std::memcpy(to + at, from, size_t(count) * sizeof(T));
}

// to[k] = from[k] + shift for k < count (wrapping in T's width), zeros for an absent source; nothing when to is absent.
template <typename T> void shiftedCopy(T *to, const T *from, uint64_t count, uint32_t shift)
{
    if (to == nullptr)
        return;
    if (from == nullptr)
        std::fill(to, to + count, T{});
    else
        for (uint64_t k = 0; k < count; ++k)
            to[k] = T(from[k] + shift);
}

// A fresh copy of count elements of from, or null for a zero count or an absent source.
template <typename T> T *copyOf(const T *from, uint64_t count, bool *ok)
{
    if (from == nullptr)
        return nullptr;
    T *to = newArray<T>(count, ok);
    place(to, 0, from, count);
    return to;
}

// The word map of n entries: the identity, with the first min(have, n) entries of map (when present) over it.
uint16_t *wordMapOf(const uint16_t *map, uint32_t have, uint32_t n, bool *ok)
{
    uint16_t *to = newArray<uint16_t>(n, ok);
    for (uint32_t k = 0; to != nullptr && k < n; ++k)
        to[k] = map != nullptr && k < have ? map[k] : uint16_t(k);
    return to;
}

// A new zero-filled network record, or null without memory.
searchfC *newNet()
{
    searchfC *net = static_cast<searchfC *>(dbMalloc(sizeof(searchfC)));
    if (net != nullptr)
        std::memset(net, 0, sizeof(*net));
    return net;
}

// The net when every allocation succeeded; otherwise it is freed and null returned.
searchfC *finished(searchfC *net, bool ok)
{
    if (ok)
        return net;
    freeSearchNet(net);
    return nullptr;
}

// Where marker m's name starts in its pool, and the bytes left there; "" and 0 when it lies outside.
const char *markerStart(const searchfC *net, uint32_t m, uint32_t *room)
{
    *room = 0;
    if (net->markerName == nullptr || net->namePool == nullptr || net->markerName[m] >= net->namePoolSize)
        return "";
    *room = net->namePoolSize - net->markerName[m];
    return reinterpret_cast<const char *>(net->namePool + net->markerName[m]);
}

// A run of one network's markers with the prefix its names take in the join.
struct MarkerRun {
    const searchfC *net;
    uint32_t first, end;
    const char *prefix;
};

// Calls visit(k, prefix, prefixLength, name, room) for each marker of the runs in turn, k counting them in joined
// order, name and room as markerStart gives them.
template <typename Visit> void forEachName(const MarkerRun *runs, uint32_t runCount, Visit visit)
{
    uint32_t k = 0;
    for (uint32_t r = 0; r < runCount; ++r) {
        const size_t prefixLength = runs[r].prefix == nullptr ? 0 : std::strlen(runs[r].prefix);
        for (uint32_t m = runs[r].first; m < runs[r].end; ++m, ++k) {
            uint32_t room;
            const char *name = markerStart(runs[r].net, m, &room);
            visit(k, runs[r].prefix, prefixLength, name, room);
        }
    }
}

// Measures the names of the runs: each name's length goes to lengths (one entry per marker, in joined order); the
// bytes the joined pool needs, prefixes and terminating NULs included. A name not terminated inside its pool ends at
// the pool's end.
uint64_t measureNames(const MarkerRun *runs, uint32_t runCount, uint32_t *lengths)
{
    uint64_t bytes = 0;
    forEachName(runs, runCount, [&](uint32_t k, const char *, size_t prefixLength, const char *name, uint32_t room) {
        const void *end = std::memchr(name, 0, room);
        lengths[k] = end == nullptr ? room : uint32_t(static_cast<const char *>(end) - name);
        bytes += prefixLength + lengths[k] + 1;
    });
    return bytes;
}

// Writes prefix + name + NUL for each marker of the runs into pool; offsets holds each name's length on entry (as
// measureNames left it) and its offset in the pool on return.
void writeNames(const MarkerRun *runs, uint32_t runCount, uint32_t *offsets, uint8_t *pool)
{
    uint32_t size = 0;
    forEachName(runs, runCount, [&](uint32_t k, const char *prefix, size_t prefixLength, const char *name, uint32_t) {
        const uint32_t length = offsets[k];
        offsets[k] = size;
        if (prefixLength != 0)
            std::memcpy(pool + size, prefix, prefixLength);
        std::memcpy(pool + size + prefixLength, name, length);
        size += uint32_t(prefixLength + length);
        pool[size++] = 0;
    });
}

// The sizes of a join, each computed wide enough that a count beyond its field is seen before anything is built.
struct JoinSizes {
    uint32_t Sa, Sb, Wa, Wb, Na, Nb, Oa, Ob, Ma;
    uint64_t outputs;  // Oa + Ob - 3
    uint64_t lastSv;   // the largest speaker-verification output of a's models in the join, at least outputs - 1
};

// a's output o in the join: its special outputs move to the shared ones at the end.
uint64_t outputFromA(uint64_t o, const JoinSizes &z)
{
    return o + kSpecials >= z.Oa ? o + z.Ob - kSpecials : o;
}

// b's output o in the join: after a's ordinary outputs.
uint64_t outputFromB(uint64_t o, const JoinSizes &z)
{
    return z.Oa + o - kSpecials;
}

// b's speaker-verification output: an ordinary or special one as output; one past its range after a's last.
uint64_t svOutputFromB(uint64_t o, const JoinSizes &z)
{
    return o < z.Ob ? outputFromB(o, z) : z.lastSv + o + 1 - z.Ob;
}

// The message refusing the join, or null when the networks can be joined (the first failed check counts).
const char *joinRefusal(const searchfC *a, const searchfC *b)
{
    constexpr uint16_t mustMatch = SEARCH_START_IN_SWEEP | SEARCH_SHORT_AT_SPOT | SEARCH_REFERENCE_NORMALISED;
    if ((a->flags & mustMatch) != (b->flags & mustMatch))
        return "Search flags do not match";
    if (a->NNN != 1 || b->NNN != 1)
        return "Hybrid nets are not supported";
    if (a->nLoopStates != 0 || b->nLoopStates != 0)
        return "Recurrent graphs are not supported";
    if (!(a->framePeriod == b->framePeriod))
        return "Frame sizes do not match";
    if (a->nExtra != 0 || b->nExtra != 0)
        return "Language models not supported";
    if ((a->nStartScores != 0) != (b->nStartScores != 0))
        return "Start scores do not match";
    return nullptr;
}

// Fills the sizes of the join; false when a count or index of the result would not fit its field.
bool joinSizes(const searchfC *a, const searchfC *b, JoinSizes *z)
{
    *z = JoinSizes{a->S, b->S, a->nWordMarkers, b->nWordMarkers, a->nMarkers, b->nMarkers, a->nOutputs,
                   b->nOutputs, a->nModels, 0, 0};
    if (z->Oa < kSpecials || z->Ob < kSpecials || z->Wa > z->Na || z->Wb > z->Nb)
        return false;
    constexpr uint64_t u16 = UINT16_MAX;
    const uint64_t arcs = uint64_t(a->nArcs) + b->nArcs;
    if (uint64_t(a->nModels) + b->nModels > u16 || uint64_t(a->nStart) + b->nStart > u16 ||
        uint64_t(a->nFinal) + b->nFinal > u16 || uint64_t(a->nStartScores) + b->nStartScores > u16 ||
        uint64_t(z->Na) + z->Nb > u16 || arcs > SEARCH_ARC_INDEX_MASK ||
        uint64_t(z->Sa) + z->Sb + z->Na + z->Nb > UINT32_MAX)
        return false;
    z->outputs = uint64_t(z->Oa) + z->Ob - kSpecials;
    z->lastSv = z->outputs - 1;
    for (uint32_t m = 0; a->models != nullptr && m < a->nModels; ++m)
        z->lastSv = std::max(z->lastSv, outputFromA(a->models[m].svOutput, *z));
    if (z->outputs > u16 || z->lastSv > u16)
        return false;
    for (uint32_t m = 0; a->models != nullptr && m < a->nModels; ++m)
        if (outputFromA(a->models[m].output, *z) > u16)
            return false;
    for (uint32_t m = 0; b->models != nullptr && m < b->nModels; ++m)
        if (outputFromB(b->models[m].output, *z) > u16 || svOutputFromB(b->models[m].svOutput, *z) > u16)
            return false;
    uint32_t highestArc = 0;
    if (b->arcStart != nullptr)
        for (uint32_t s = 0; s < z->Sb; ++s)
            highestArc = std::max(highestArc, b->arcStart[s] & SEARCH_ARC_INDEX_MASK);
    return uint64_t(highestArc) + a->nArcs <= SEARCH_ARC_INDEX_MASK;
}

void joinModels(searchfC *to, const searchfC *a, const searchfC *b, const JoinSizes &z)
{
    for (uint32_t m = 0; to->models != nullptr && m < to->nModels; ++m) {
        const bool fromA = m < z.Ma;
        const searchModel *source = fromA ? a->models : b->models;
        searchModel model = source == nullptr ? searchModel{} : source[fromA ? m : m - z.Ma];
        model.output = uint16_t(fromA ? outputFromA(model.output, z) : outputFromB(model.output, z));
        model.svOutput = uint16_t(fromA ? outputFromA(model.svOutput, z) : svOutputFromB(model.svOutput, z));
        to->models[m] = model;
    }
}

// One side's arc entries in the join: its states (below states) move by stateShift, its word markers (the next words
// entries) by wordShift, its other markers by otherShift.
void renumberArcs(uint32_t *to, const uint32_t *from, uint32_t count, uint32_t states, uint32_t words,
                  uint32_t stateShift, uint32_t wordShift, uint32_t otherShift)
{
    if (to == nullptr)
        return;
    if (from == nullptr) {
        std::fill(to, to + count, 0u);
        return;
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t v = from[k];
        to[k] = v + (v < states ? stateShift : v - states < words ? wordShift : otherShift);
    }
}

// a's states, then b's with their models after a's and their arc indices past a's arcs (the flag bits above the
// index stay the state's own: the size check keeps the sum inside the index field).
void joinStates(searchfC *to, const searchfC *a, const searchfC *b, const JoinSizes &z)
{
    shiftedCopy(to->stateModel, a->stateModel, z.Sa, 0);
    shiftedCopy(to->succCount, a->succCount, z.Sa, 0);
    shiftedCopy(to->predCount, a->predCount, z.Sa, 0);
    shiftedCopy(to->arcStart, a->arcStart, z.Sa, 0);
    if (to->S != 0) {
        shiftedCopy(to->stateModel + z.Sa, b->stateModel, z.Sb, z.Ma);
        shiftedCopy(to->succCount + z.Sa, b->succCount, z.Sb, 0);
        shiftedCopy(to->predCount + z.Sa, b->predCount, z.Sb, 0);
        shiftedCopy(to->arcStart + z.Sa, b->arcStart, z.Sb, a->nArcs);
    }
    renumberArcs(to->arcs, a->arcs, a->nArcs, z.Sa, z.Wa, 0, z.Sb, z.Sb + z.Wb);
    if (to->nArcs != 0)
        renumberArcs(to->arcs + a->nArcs, b->arcs, b->nArcs, z.Sb, z.Wb, z.Sa, z.Sa + z.Wa, z.Sa + z.Na);
}

// b's starts (moved past a's states) come first, then a's, and the start scores in the same order; a's finals
// first. Final values, floors: each side's own at its positions over the defaults.
void joinEnds(searchfC *to, const searchfC *a, const searchfC *b, const JoinSizes &z)
{
    if (to->nStart != 0) {
        shiftedCopy(to->startStates, b->startStates, b->nStart, z.Sa);
        shiftedCopy(to->startStates + b->nStart, a->startStates, a->nStart, 0);
    }
    if (to->nStartScores != 0) {
        shiftedCopy(to->startScores, b->startScores, b->nStartScores, 0);
        shiftedCopy(to->startScores + b->nStartScores, a->startScores, a->nStartScores, 0);
    }
    if (to->nFinal != 0) {
        shiftedCopy(to->finalStates, a->finalStates, a->nFinal, 0);
        shiftedCopy(to->finalStates + a->nFinal, b->finalStates, b->nFinal, z.Sa);
    }
    place(to->finalValues, 0, a->finalValues, std::min<uint32_t>(a->nFinalValues, a->nFinal));
    place(to->finalValues, a->nFinal, b->finalValues, std::min<uint32_t>(b->nFinalValues, b->nFinal));
    place(to->stateFloor, 0, a->stateFloor, std::min(a->nFloors, z.Sa));
    place(to->stateFloor, z.Sa, b->stateFloor, std::min(b->nFloors, z.Sb));
}

// a's map entries stay at their word markers; b's entry k goes to position Wa + k and names marker Wa + entry.
void joinWordMaps(searchfC *to, const searchfC *a, const searchfC *b, const JoinSizes &z)
{
    if (to->wordMap == nullptr)
        return;
    place(to->wordMap, 0, a->wordMap, std::min<uint32_t>(a->nWordMap, z.Wa));
    for (uint32_t k = 0; b->wordMap != nullptr && k < std::min<uint32_t>(b->nWordMap, z.Wb); ++k)
        to->wordMap[z.Wa + k] = uint16_t(b->wordMap[k] + z.Wa);
}

// The joined network; null without memory, or with code 32 when its marker names would pass the 32-bit pool size.
searchfC *join(const searchfC *a, const searchfC *b, const char *prefixA, const char *prefixB, const JoinSizes &z,
              grError *error)
{
    searchfC *to = newNet();
    if (to == nullptr)
        return nullptr;
    bool ok = true;
    to->nModels = uint16_t(a->nModels + b->nModels);
    to->nStart = uint16_t(a->nStart + b->nStart);
    to->nFinal = uint16_t(a->nFinal + b->nFinal);
    to->nStartScores = uint16_t(a->nStartScores + b->nStartScores);
    to->nFinalValues = a->nFinalValues != 0 || b->nFinalValues != 0 ? to->nFinal : 0;
    to->nWordMarkers = uint16_t(z.Wa + z.Wb);
    to->nWordMap = to->nWordMarkers;
    to->nMarkers = uint16_t(z.Na + z.Nb);
    to->nOutputs = uint16_t(z.outputs);
    to->NNN = 1;
    to->S = z.Sa + z.Sb;
    to->nArcs = a->nArcs + b->nArcs;
    to->framePeriod = a->framePeriod;
    to->flags = uint16_t(a->flags | b->flags);
    to->nFloors = a->nFloors != 0 || b->nFloors != 0 ? to->S : 0;
    to->svThreshold = std::max(a->svThreshold, b->svThreshold);
    // The combined acoustic model is not known here: the caller stores its CRC once it has built it.
    to->blockStart = filledArray<uint16_t>(1, 0, &ok);
    to->blockCrc = filledArray<uint32_t>(1, NAMES_CRC_UNCHECKED, &ok);
    to->models = newArray<searchModel>(to->nModels, &ok);
    to->stateModel = newArray<uint16_t>(to->S, &ok);
    to->succCount = newArray<uint16_t>(to->S, &ok);
    to->predCount = newArray<uint16_t>(to->S, &ok);
    to->arcStart = newArray<uint32_t>(to->S, &ok);
    to->arcs = newArray<uint32_t>(to->nArcs, &ok);
    to->startStates = newArray<uint32_t>(to->nStart, &ok);
    to->finalStates = newArray<uint32_t>(to->nFinal, &ok);
    to->startScores = newArray<int16_t>(to->nStartScores, &ok);
    to->finalValues = filledArray<uint16_t>(to->nFinalValues, 0, &ok);
    to->stateFloor = filledArray<int16_t>(to->nFloors, kNoFloor, &ok);
    to->wordMap = wordMapOf(nullptr, 0, to->nWordMap, &ok);
    to->markerName = newArray<uint32_t>(to->nMarkers, &ok);
    if (!ok)
        return finished(to, false);
    const MarkerRun runs[] = {{a, 0, z.Wa, prefixA}, {b, 0, z.Wb, prefixB}, {a, z.Wa, z.Na, nullptr},
                              {b, z.Wb, z.Nb, nullptr}};
    const uint64_t poolSize = to->nMarkers == 0 ? 0 : measureNames(runs, 4, to->markerName);
    if (poolSize > UINT32_MAX) {
        freeSearchNet(to);
        setGrError(error, GR_ERROR_JOIN, "%s", kJoinTooLarge);
        return nullptr;
    }
    to->namePoolSize = uint32_t(poolSize);
    to->namePool = newArray<uint8_t>(poolSize, &ok);
    if (!ok)
        return finished(to, false);
    if (poolSize != 0)
        writeNames(runs, 4, to->markerName, to->namePool);
    joinModels(to, a, b, z);
    joinStates(to, a, b, z);
    joinEnds(to, a, b, z);
    joinWordMaps(to, a, b, z);
    return to;
}

} // namespace
} // namespace search_join

extern "C" {

searchfC *cloneSearchNet(const searchfC *net)
{
    using namespace search_join;
    if (net == nullptr)
        return nullptr;
    searchfC *to = newNet();
    if (to == nullptr)
        return nullptr;
    *to = *net;
    to->nWordMap = net->nWordMarkers;
    bool ok = true;
    to->blockStart = copyOf(net->blockStart, net->NNN, &ok);
    to->blockCrc = copyOf(net->blockCrc, net->NNN, &ok);
    to->models = copyOf(net->models, net->nModels, &ok);
    to->markerName = copyOf(net->markerName, net->nMarkers, &ok);
    to->namePool = copyOf(net->namePool, net->namePoolSize, &ok);
    to->stateModel = copyOf(net->stateModel, net->S, &ok);
    to->succCount = copyOf(net->succCount, net->S, &ok);
    to->predCount = copyOf(net->predCount, net->S, &ok);
    to->arcStart = copyOf(net->arcStart, net->S, &ok);
    to->arcs = copyOf(net->arcs, net->nArcs, &ok);
    to->startStates = copyOf(net->startStates, net->nStart, &ok);
    to->finalStates = copyOf(net->finalStates, net->nFinal, &ok);
    to->startScores = copyOf(net->startScores, net->nStartScores, &ok);
    to->finalValues = copyOf(net->finalValues, net->nFinalValues, &ok);
    to->stateFloor = copyOf(net->stateFloor, net->nFloors, &ok);
    to->extra = copyOf(net->extra, net->nExtra, &ok);
    to->wordMap = wordMapOf(net->wordMap, net->nWordMap, to->nWordMap, &ok);
    return finished(to, ok);
}

searchfC *concatSearch(const searchfC *a, const searchfC *b, const char *prefixA, const char *prefixB, grError *error)
{
    using namespace search_join;
    clearGrError(error);
    if (a == nullptr || b == nullptr)
        return cloneSearchNet(a == nullptr ? b : a);
    if (const char *refusal = joinRefusal(a, b)) {
        setGrError(error, GR_ERROR_JOIN, "%s", refusal);
        return nullptr;
    }
    JoinSizes sizes;
    if (!joinSizes(a, b, &sizes)) {
        setGrError(error, GR_ERROR_JOIN, "%s", kJoinTooLarge);
        return nullptr;
    }
    return join(a, b, prefixA, prefixB, sizes, error);
}

} // extern "C"
