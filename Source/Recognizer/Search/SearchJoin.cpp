// Copies and joins of compiled search networks. A join runs both networks side by side: a's states, markers and
// outputs first, b's after them, over one acoustic model whose outputs are a's ordinary ones, then b's ordinary ones,
// then the three special outputs both share. Neither call changes its inputs.
#include "Recognizer/Grammar/GrammarNet.h"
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

// The first count entries of to: from's first have ones (when present), fill for the rest; each written once, as
// the floors of a join span every state.
template <typename T> void placeOrFill(T *to, const T *from, uint64_t have, uint64_t count, T fill)
{
    const uint64_t placed = from == nullptr ? 0 : std::min(have, count);
    place(to, 0, from, placed);
    std::fill(to + placed, to + count, fill);
}

// to[k] = from[k] + shift for k < count (wrapping in T's width), zeros for an absent source; nothing when to is absent.
template <typename T> void shiftedCopy(T *to, const T *from, uint64_t count, uint32_t shift)
{
    if (to == nullptr)
        return;
    if (from == nullptr)
        std::fill(to, to + count, T{});
    else if (shift == 0)
        place(to, 0, from, count); // the library's copy outruns the add loop where nothing moves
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

// The lengths of markers first..end-1's names, scanned one by one as markerStart gives them: a name not terminated
// inside its pool ends at the pool's end.
void scanLengths(const searchfC *net, uint32_t first, uint32_t end, uint32_t *lengths)
{
    for (uint32_t m = first; m < end; ++m) {
        uint32_t room;
        const char *name = markerStart(net, m, &room);
        const void *nul = std::memchr(name, 0, room);
        lengths[m - first] = nul == nullptr ? room : uint32_t(static_cast<const char *>(nul) - name);
    }
}

// The lengths of markers first..end-1's names when they lie back to back in marker order, each ending in the NUL
// just before the next starts and the last in a NUL inside the pool, as compiled networks keep them: the lengths
// then follow from the offsets, checked with a few passes over whole arrays rather than a scan per name. False
// (lengths unset) for any other layout.
bool packedLengths(const searchfC *net, uint32_t first, uint32_t end, uint32_t *lengths)
{
    if (first == end || net->markerName == nullptr || net->namePool == nullptr)
        return false;
    const uint32_t *offsets = net->markerName + first;
    const uint32_t count = end - first, last = offsets[count - 1];
    if (last >= net->namePoolSize)
        return false;
    // Rising offsets keep every boundary byte inside the pool and apart from the others.
    uint32_t falls = 0;
    for (uint32_t k = 0; k + 1 < count; ++k)
        falls |= offsets[k] >= offsets[k + 1];
    if (falls != 0)
        return false;
    const uint8_t *pool = net->namePool;
    uint32_t boundaryBytes = 0;
    for (uint32_t k = 1; k < count; ++k)
        boundaryBytes |= pool[offsets[k] - 1];
    const void *lastNul = std::memchr(pool + last, 0, net->namePoolSize - last);
    if (boundaryBytes != 0 || lastNul == nullptr)
        return false;
    // With a NUL before every next name and after the last, exactly count NULs in the span means none inside a name.
    const uint8_t *spanEnd = static_cast<const uint8_t *>(lastNul) + 1;
    uint32_t nuls = 0;  // counted in 32 bits, which vectorises wider than std::count's difference type
    for (const uint8_t *byte = pool + offsets[0]; byte != spanEnd; ++byte)
        nuls += *byte == 0;
    if (nuls != count)
        return false;
    for (uint32_t k = 0; k + 1 < count; ++k)
        lengths[k] = offsets[k + 1] - offsets[k] - 1;
    lengths[count - 1] = uint32_t(spanEnd - pool) - last - 1;
    return true;
}

// Measures the names of the runs: each name's length goes to lengths (one entry per marker, in joined order); the
// bytes the joined pool needs, prefixes and terminating NULs included.
uint64_t measureNames(const MarkerRun *runs, uint32_t runCount, uint32_t *lengths)
{
    uint64_t bytes = 0;
    for (uint32_t r = 0; r < runCount; ++r) {
        const MarkerRun &run = runs[r];
        if (!packedLengths(run.net, run.first, run.end, lengths))
            scanLengths(run.net, run.first, run.end, lengths);
        const size_t prefixLength = run.prefix == nullptr ? 0 : std::strlen(run.prefix);
        const uint32_t count = run.end - run.first;
        bytes += uint64_t(count) * (prefixLength + 1);
        for (uint32_t k = 0; k < count; ++k)
            bytes += lengths[k];
        lengths += count;
    }
    return bytes;
}

// Bytes moved at once for a short name or prefix: wide enough for most of them, narrow enough to be one vector move.
constexpr uint32_t kBlock = 16;

// Writes prefix + name + NUL for each marker of run into pool (of poolSize bytes) from *size on, moving *size past
// them; offsets holds each name's length on entry (as measureNames left it) and its offset in the pool on return.
// A name and prefix shorter than a block, lying a block away from their pools' ends, move as whole blocks rather than
// through a library call per name: the bytes past them are overwritten by the next name, and the name's own NUL is
// copied with it. The source arrays are held in locals because every byte written to the pool could otherwise alias
// them and force a reload per name.
void writeRun(const MarkerRun &run, uint32_t *offsets, uint8_t *pool, uint32_t poolSize, uint32_t *size)
{
    const size_t prefixLength = run.prefix == nullptr ? 0 : std::strlen(run.prefix);
    uint8_t prefixBlock[kBlock] = {};
    if (prefixLength != 0 && prefixLength <= kBlock)
        std::memcpy(prefixBlock, run.prefix, prefixLength);
    const uint32_t *names = run.net->markerName;
    const uint8_t *from = run.net->namePool;
    const uint64_t fromSize = run.net->namePoolSize;
    uint32_t at = *size;
    for (uint32_t m = run.first; m < run.end; ++m, ++offsets) {
        const uint32_t length = *offsets;
        *offsets = at;
        // Only a name found inside its pool has a length, so names and from are present then.
        if (length != 0 && length < kBlock && prefixLength <= kBlock && uint64_t(names[m]) + kBlock <= fromSize &&
            uint64_t(at) + prefixLength + kBlock <= poolSize) {
            std::memcpy(pool + at, prefixBlock, kBlock);
            std::memcpy(pool + at + prefixLength, from + names[m], kBlock);
            at += uint32_t(prefixLength) + length + 1;
            continue;
        }
        if (prefixLength != 0)
            std::memcpy(pool + at, run.prefix, prefixLength);
        at += uint32_t(prefixLength);
        if (length != 0)
            std::memcpy(pool + at, from + names[m], length);
        at += length;
        pool[at++] = 0;
    }
    *size = at;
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
    if (to->finalValues != nullptr) {
        placeOrFill(to->finalValues, a->finalValues, a->nFinalValues, a->nFinal, uint16_t(0));
        placeOrFill(to->finalValues + a->nFinal, b->finalValues, b->nFinalValues, b->nFinal, uint16_t(0));
    }
    if (to->stateFloor != nullptr) {
        placeOrFill(to->stateFloor, a->stateFloor, a->nFloors, z.Sa, kNoFloor);
        placeOrFill(to->stateFloor + z.Sa, b->stateFloor, b->nFloors, z.Sb, kNoFloor);
    }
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
    to->finalValues = newArray<uint16_t>(to->nFinalValues, &ok);
    to->stateFloor = newArray<int16_t>(to->nFloors, &ok);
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
    uint32_t *offsets = to->markerName, written = 0;
    for (const MarkerRun &run : runs) {
        writeRun(run, offsets, to->namePool, to->namePoolSize, &written);
        offsets += run.end - run.first;
    }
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
