// The fast decoder's life: creation against a checked network and its names objects, the reset before each
// utterance, spotting and the spot delay switched between utterances (with the per-state end estimates of the ASAP
// delay), and the release of everything the instance owns.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"

#include <kve/kve_recognizer.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace fast_search {

using decoder_common::allocate;
using decoder_common::ensureHistory;
using decoder_common::fill;
using decoder_common::markOutputs;
using decoder_common::penaltyFromProbability;
using decoder_common::release;
using decoder_common::scaledInt16;
using search_arcs::forEachSuccessorState;
using search_arcs::predecessors;

constexpr uint32_t kStoreGrowth = 100;
constexpr uint32_t kHistoryStep = 100;
constexpr uint32_t kMaxAsapStates = 65535;

// A value saturated into 16 bits.
int16_t saturate16(double v)
{
    return static_cast<int16_t>(v < -32768.0 ? -32768.0 : (v > 32767.0 ? 32767.0 : v));
}

// The names check: every names object up to NNN or the first unchecked entry must be given and match its stored
// CRC. Names that pass are kept; an unchecked network keeps none.
bool checkNames(fastSearch *search, nnNames *const *names, const uint32_t *crcs)
{
    const searchfC *net = search->net;
    if (net->NNN == 0 || net->blockCrc[0] == NAMES_CRC_UNCHECKED)
        return true;
    for (uint32_t k = 0; k < net->NNN && net->blockCrc[k] != NAMES_CRC_UNCHECKED; ++k) {
        nnNames *given = names != nullptr ? names[k] : nullptr;
        if (given == nullptr) {
            std::printf("CRC = %u but names = NULL\n", net->blockCrc[k]);
            std::printf("CRC mismatch!\n");
            return false;
        }
        // The checksum and the result names read the object's tables, which must hold what their counts say.
        if (crcs == nullptr && namesValid(given) == 0) {
            std::printf("names %u is not a valid names object\n", k);
            return false;
        }
        const uint32_t crc = crcs != nullptr ? crcs[k] : namesCrc(given);
        if (crc != net->blockCrc[k]) {
            std::printf("%u != %u\n", net->blockCrc[k], crc);
            std::printf("CRC mismatch!\n");
            return false;
        }
        search->names[k] = given;
    }
    return true;
}

// The most stamps a kind adds on one path (longest: longestPathStamps), 0 for a network with loop states.
int64_t pathStamps(const int32_t *longest, uint32_t kind)
{
    return longest[kind] < 0 ? 0 : longest[kind];
}

// A fixed capacity never below what the longest path of the network holds at once.
uint32_t fixedCapacity(const searchfC *net, const int32_t *longest, uint16_t trace, uint32_t asked)
{
    int64_t n = pathStamps(longest, STAMP_WORD) - 1;
    if ((trace & TRACE_MARKERS) != 0)
        n += pathStamps(longest, STAMP_MARKER) - 1;
    if ((trace & (TRACE_STATE_RESULTS | TRACE_ASAP)) != 0)
        n += pathStamps(longest, STAMP_STATE) - 1;
    n += net->nStartScores != 0 ? 2 : 1;
    return n > static_cast<int64_t>(asked) ? static_cast<uint32_t>(n) : asked;
}

// The decoder's links keep the store's width; its own arrays tell it even while a released store holds none.
bool isNarrow(const fastSearch *search)
{
    return search->link16 != nullptr;
}

uint32_t noLink(const fastSearch *search)
{
    return isNarrow(search) ? STAMP_NONE16 : STAMP_NONE32;
}

void setLink(fastSearch *search, uint32_t s, uint32_t link)
{
    if (isNarrow(search))
        search->link16[s] = static_cast<uint16_t>(link);
    else
        search->link32[s] = link;
}

bool allocateLinks(fastSearch *search)
{
    const searchfC *net = search->net;
    if (search->stamps->link16 != nullptr)
        return allocate(&search->link16, net->S) && allocate(&search->loopLink16, net->nLoopStates);
    return allocate(&search->link32, net->S) && allocate(&search->loopLink32, net->nLoopStates);
}

// Copies each state's model beside it, the layout the frame update reads; false without memory.
bool copyStateModels(fastSearch *search)
{
    const searchfC *net = search->net;
    if (!allocate(&search->stateModels, net->S))
        return false;
    for (uint32_t s = 0; s < net->S; ++s)
        search->stateModels[s] = net->models[net->stateModel[s]];
    return true;
}

// Entries a path record of the kind holds from the start: the network's longest path of that kind with its start
// stamp, so that tracing a spot allocates nothing; a kind a network with loop states cannot bound grows on demand.
uint32_t pathRoom(const int32_t *longest, uint32_t kind)
{
    const int32_t most = kind <= PATH_STATES ? longest[kind] : -1;
    return most < 0 ? 0u : static_cast<uint32_t>(most) + 2u;
}

void freeSpotting(fastSearch *search)
{
    release(&search->svScore, &search->svCount, &search->loopSvScore, &search->loopSvCount);
    if (search->spotPaths != nullptr)
        for (uint32_t i = 0; i < search->finalCount * uint32_t{PATH_KINDS}; ++i)
            freePathRecord(search->spotPaths[i]);
    release(&search->spotPaths, &search->spotCountdown, &search->spotScore, &search->spotStart, &search->spotEnd,
            &search->spotSvScore);
    search->mode = static_cast<uint16_t>(search->mode & ~SEARCH_SPOTTING);
}

// Spotting's tables: verification pairs per state and loop slot, and per final state its countdown, pending spot
// and four path records, those of a kind the network bounds already holding its longest path.
bool allocateSpotting(fastSearch *search)
{
    const searchfC *net = search->net;
    const uint32_t finals = search->finalCount;
    if (!allocate(&search->svScore, net->S) || !allocate(&search->svCount, net->S) ||
        !allocate(&search->loopSvScore, net->nLoopStates) || !allocate(&search->loopSvCount, net->nLoopStates) ||
        !allocate(&search->spotPaths, finals * size_t{PATH_KINDS}) || !allocate(&search->spotCountdown, finals) ||
        !allocate(&search->spotScore, finals) || !allocate(&search->spotStart, finals) ||
        !allocate(&search->spotEnd, finals) || !allocate(&search->spotSvScore, finals))
        return false;
    fill<int16_t>(search->svScore, net->S, 0);
    fill<uint16_t>(search->svCount, net->S, 0);
    fill<int16_t>(search->loopSvScore, net->nLoopStates, 0);
    fill<uint16_t>(search->loopSvCount, net->nLoopStates, 0);
    fill<pathRecord *>(search->spotPaths, finals * size_t{PATH_KINDS}, nullptr);
    fill<uint16_t>(search->spotCountdown, finals, 0);
    for (uint32_t i = 0; i < finals * uint32_t{PATH_KINDS}; ++i) {
        search->spotPaths[i] = newPathRecord(search->pathRoom[i % PATH_KINDS]);
        if (search->spotPaths[i] == nullptr)
            return false;
    }
    search->mode = static_cast<uint16_t>(search->mode | SEARCH_SPOTTING);
    return true;
}

struct StateMeans {
    float *D;       // mean frames from a start to the state
    float *G;       // mean start score on the way
    float *E;       // mean frames from the state to an end
    int32_t *start; // the state's first place in the start list, or -1
    uint8_t *final; // 1 for a final state
};

// The start places and final marks of every state, looked up once instead of searching the lists per state.
void markStartsAndFinals(const searchfC *net, const StateMeans &t)
{
    fill(t.start, net->S, int32_t{-1});
    fill(t.final, net->S, uint8_t{0});
    for (uint32_t k = net->nStart; k-- > 0;)
        if (net->startStates[k] < net->S)
            t.start[net->startStates[k]] = static_cast<int32_t>(k);
    for (uint32_t k = 0; k < net->nFinal; ++k)
        if (net->finalStates[k] < net->S)
            t.final[net->finalStates[k]] = 1;
}

// D and G, from the last state down: predecessors have higher numbers. A start state's own entry is one more term
// of the means (D term 0, G term its start score).
void meansFromStart(const searchfC *net, const StateMeans &t)
{
    for (uint32_t s = net->S; s-- > 0;) {
        const int32_t k = t.start[s];
        float dSum = 0.0f, gSum = 0.0f, terms = 0.0f;
        uint32_t count = 0;
        uint32_t chain = 0;
        const uint32_t *pred = predecessors(net, s, count, chain);
        for (uint32_t i = 0; i < count; ++i) {
            dSum += t.D[pred[i]];
            gSum += t.G[pred[i]];
            terms += 1.0f;
        }
        if (k >= 0 && net->startScores != nullptr) {
            gSum += net->startScores[k];
            terms += 1.0f;
        }
        t.D[s] = 1.0f + (terms > 0.0f ? dSum / terms : 0.0f);
        t.G[s] = terms > 0.0f ? gSum / terms : 0.0f;
    }
}

// E, from state 0 up: successors have lower numbers. A final state's own end is one more term of the mean (value 0).
void meansToEnd(const searchfC *net, const StateMeans &t)
{
    for (uint32_t s = 0; s < net->S; ++s) {
        float eSum = 0.0f, terms = 0.0f;
        forEachSuccessorState(net, s, [&](uint32_t to) {
            eSum += t.E[to];
            terms += 1.0f;
        });
        if (t.final[s] != 0)
            terms += 1.0f;
        t.E[s] = 1.0f + (terms > 0.0f ? eSum / terms : 0.0f);
    }
}

// The score still to come from a state, with D and E lowered by 1; states near a start (D < 12) are held back by 10
// per missing frame. Truncated toward zero and saturated into 16 bits.
int16_t endEstimateOf(float D, float E, float G)
{
    D -= 1.0f;
    E -= 1.0f;
    if (D == 0.0f && E == 0.0f)
        return 0;
    float v = -(G * E) / (D + E);
    if (D < 12.0f)
        v = -10.0f * (12.0f - D) - (E * G) / (D + E);
    if (std::isnan(v))
        return 0;
    return saturate16(std::trunc(static_cast<double>(v)));
}

bool computeEndEstimates(fastSearch *search)
{
    const searchfC *net = search->net;
    if (search->endEstimate == nullptr && !allocate(&search->endEstimate, net->S))
        return false;
    StateMeans t{};
    const auto release = [&t] {
        dbFree(t.D);
        dbFree(t.G);
        dbFree(t.E);
        dbFree(t.start);
        dbFree(t.final);
    };
    if (!allocate(&t.D, net->S) || !allocate(&t.G, net->S) || !allocate(&t.E, net->S) ||
        !allocate(&t.start, net->S) || !allocate(&t.final, net->S)) {
        release();
        return false;
    }
    fill(t.D, net->S, 0.0f);
    fill(t.G, net->S, 0.0f);
    fill(t.E, net->S, 0.0f);
    markStartsAndFinals(net, t);
    meansFromStart(net, t);
    meansToEnd(net, t);
    for (uint32_t s = 0; s < net->S; ++s)
        search->endEstimate[s] = endEstimateOf(t.D[s], t.E[s], t.G[s]);
    release();
    return true;
}

// Frames of a delay in ms: below 65534 the whole frames it spans (at most 65533), else none.
uint16_t delayInFrames(uint16_t delay, float framePeriod)
{
    if (delay >= SEARCH_DELAY_ASAP)
        return SEARCH_DELAY_NONE;
    const double frames = std::floor(static_cast<double>(delay) / framePeriod);
    return static_cast<uint16_t>(frames > 65533.0 ? 65533.0 : (frames < 0.0 ? 0.0 : frames));
}

// Visits the successor states of start state s at frame 1 with a dead token.
void visitSuccessors(fastSearch *search, uint32_t s)
{
    forEachSuccessorState(search->net, s, [search](uint32_t to) {
        if (search->entryTime[to] != SEARCH_NOT_VISITED)
            return;
        search->entryTime[to] = 1;
        search->score[to] = SEARCH_DEAD_SCORE;
        setLink(search, to, noLink(search));
        if (search->svScore != nullptr) {
            search->svScore[to] = 0;
            search->svCount[to] = 0;
        }
        markOutputs(search, to);
    });
}

// The trace flags a decoder runs with: what the caller asks, the markers a network with final values reports, and
// what an ASAP delay and the state results rely on.
uint16_t traceOf(const searchfC *net, uint32_t traceFlags, uint16_t delayMs)
{
    uint16_t trace = static_cast<uint16_t>(traceFlags & (TRACE_MARKERS | TRACE_STATES | TRACE_STATE_RESULTS));
    if (net->finalValues != nullptr)
        trace |= TRACE_MARKERS;
    if (delayMs == SEARCH_DELAY_ASAP)
        trace |= TRACE_ASAP;
    if ((trace & TRACE_STATE_RESULTS) != 0)
        trace |= TRACE_STATES;
    if ((trace & TRACE_ASAP) != 0)
        trace |= TRACE_STATES | TRACE_STATE_RESULTS;
    return trace;
}

// The decoder's stamp store, per-state and per-output arrays, start scores and best-path records. False without
// memory (what was allocated stays for freeFastSearch).
bool allocateWork(fastSearch *search, uint32_t stampCapacity)
{
    const searchfC *net = search->net;
    const uint16_t trace = search->trace;
    // The longest paths are measured once: spotting allocates records of these sizes for every final state.
    int32_t longest[3];
    longestPathStamps(net, longest);
    const bool wide = (trace & (TRACE_MARKERS | TRACE_STATE_RESULTS)) != 0;
    if (stampCapacity == 0) {
        search->stamps = newStampStore(kStoreGrowth, kStoreGrowth, !wide);
    } else {
        search->stamps = newStampStore(kStoreGrowth, fixedCapacity(net, longest, trace, stampCapacity), !wide);
        search->fixedStore = 1;
    }
    search->outputSlots = searchOutputSlots(net);
    bool ok = search->stamps != nullptr && allocateLinks(search) && copyStateModels(search) &&
              allocate(&search->score, net->S) && allocate(&search->entryTime, net->S) &&
              allocate(&search->loopScore, net->nLoopStates) &&
              allocate(&search->loopEntryTime, net->nLoopStates) &&
              allocate(&search->outputNeeded, search->outputSlots) &&
              allocate(&search->outputScore, search->outputSlots) && allocate(&search->wordBlock, net->nWordMarkers);
    if (ok && net->startScores != nullptr) {
        ok = allocate(&search->startScore, net->nStart);
        if (ok)
            std::memcpy(search->startScore, net->startScores, sizeof(int16_t) * net->nStart);
    }
    for (uint32_t kind = 0; kind < PATH_KINDS; ++kind) {
        search->pathRoom[kind] = pathRoom(longest, kind);
        ok = ok && (search->bestPaths[kind] = newPathRecord(search->pathRoom[kind])) != nullptr;
    }
    return ok;
}

} // namespace fast_search

extern "C" void freeFastSearch(fastSearch *search)
{
    using namespace fast_search;
    if (search == nullptr)
        return;
    freeSpotting(search);
    for (pathRecord *&record : search->bestPaths) {
        freePathRecord(record);
        record = nullptr;
    }
    namesFree(search->ownedNames);
    freeStampStore(search->stamps);
    release(&search->names, &search->stateModels, &search->loopScore, &search->loopEntryTime, &search->loopLink16,
            &search->loopLink32, &search->score, &search->entryTime, &search->link16, &search->link32,
            &search->outputNeeded, &search->outputScore, &search->startScore, &search->refHistory, &search->bestHistory,
            &search->wordBlock, &search->endEstimate);
    dbFree(search);
}

extern "C" void resetFastSearch(fastSearch *search, int32_t release)
{
    using namespace fast_search;
    if (search == nullptr)
        return;
    const searchfC *net = search->net;
    search->activeTotal = 0;
    search->activeMax = 0;
    search->pruneCount = 0;
    if (release != 0) {
        fast_search::release(&search->refHistory, &search->bestHistory);
        search->historySize = 0;
    }
    // A fixed store keeps its entries: released, it could not take a stamp again.
    resetStampStore(search->stamps, search->fixedStore != 0 ? 0 : release);
    std::memset(search->outputNeeded, 0, search->outputSlots);
    fill<uint16_t>(search->entryTime, net->S, SEARCH_NOT_VISITED);
    fill<int16_t>(search->score, net->S, SEARCH_DEAD_SCORE);
    fill<uint16_t>(search->loopEntryTime, net->nLoopStates, SEARCH_NOT_VISITED);
    fill<int16_t>(search->loopScore, net->nLoopStates, SEARCH_DEAD_SCORE);
    for (uint32_t s = 0; s < net->S; ++s)
        setLink(search, s, noLink(search));
    for (uint32_t s = 0; s < net->nLoopStates; ++s) {
        if (isNarrow(search))
            search->loopLink16[s] = STAMP_NONE16;
        else
            search->loopLink32[s] = STAMP_NONE32;
    }
    uint32_t startLink = noLink(search);
    if (net->startScores != nullptr && net->nStart != 0) {
        const stampLinks links = fastSearchLinks(search);
        const uint32_t stamp =
            addStamp(search->stamps, kStartStampId, 0, STAMP_NONE32, 0, STAMP_WORD, &links, search->fixedStore == 0);
        if (stamp != STAMP_FULL)
            startLink = stamp;
    }
    for (uint32_t k = 0; k < net->nStart; ++k) {
        const uint32_t s = net->startStates[k];
        search->entryTime[s] = 0;
        search->score[s] = net->startScores != nullptr ? SEARCH_DEAD_SCORE : 0;
        setLink(search, s, startLink);
        if (search->svScore != nullptr) {
            search->svScore[s] = 0;
            search->svCount[s] = 0;
        }
        markOutputs(search, s);
    }
    for (uint32_t k = 0; k < net->nStart; ++k)
        visitSuccessors(search, net->startStates[k]);
    search->beam = search->maxBeam;
    search->frameBest = SEARCH_DEAD_SCORE;
    search->clock = 0;
    search->clockBase = 0;
    if (net->startScores == nullptr)
        ensureHistory(search);
    fill<uint32_t>(search->wordBlock, net->nWordMarkers, 0);
    search->lastSpotEnd = -1;
    search->lastSpotScore = static_cast<int32_t>(0x80000001u);
    search->pendingSpot = 0;
    if (search->spotCountdown != nullptr)
        fill<uint16_t>(search->spotCountdown, search->finalCount, 0);
    for (pathRecord *record : search->bestPaths)
        if (record != nullptr)
            record->count = 0;
}

extern "C" int32_t configureFastSearch(fastSearch *search, uint32_t mask, uint32_t on, uint16_t delay)
{
    using namespace fast_search;
    if (search == nullptr)
        return 0;
    const searchfC *net = search->net;
    if ((mask & FAST_SEARCH_SET_SPOTTING) != 0 && on != 0 && (net->flags & SEARCH_SPOTTING) == 0)
        return 0;
    if ((mask & FAST_SEARCH_SET_DELAY) != 0 && delay == SEARCH_DELAY_ASAP && net->S > kMaxAsapStates)
        return 0;
    if ((mask & FAST_SEARCH_SET_SPOTTING) != 0) {
        const bool spotting = (search->mode & SEARCH_SPOTTING) != 0;
        if (on != 0 && !spotting && !allocateSpotting(search)) {
            freeSpotting(search);
            return 0;
        }
        if (on == 0 && spotting)
            freeSpotting(search);
    }
    if ((mask & FAST_SEARCH_SET_DELAY) != 0) {
        if (delay == SEARCH_DELAY_ASAP) {
            search->trace = static_cast<uint16_t>(search->trace | TRACE_STATES | TRACE_STATE_RESULTS | TRACE_ASAP);
            if (isNarrow(search)) {
                const stampLinks links = fastSearchLinks(search);
                widenStampStore(search->stamps, &links);
            }
            if (!computeEndEstimates(search))
                return 0;
            search->delayFrames = SEARCH_DELAY_ASAP;
        } else {
            release(&search->endEstimate);
            search->delayFrames = delayInFrames(delay, net->framePeriod);
        }
    }
    return 1;
}

extern "C" fastSearch *initFastSearch(const searchfC *net, nnNames *const *names, uint32_t traceFlags,
                                      uint8_t parityMode, uint16_t delayMs, uint32_t stampCapacity, float weight,
                                      float maxBeam, float floor, float shortProbability, float longProbability)
{
    return initFastSearchKnownNames(net, names, nullptr, traceFlags, parityMode, delayMs, stampCapacity, weight,
                                    maxBeam, floor, shortProbability, longProbability);
}

extern "C" fastSearch *initFastSearchKnownNames(const searchfC *net, nnNames *const *names, const uint32_t *crcs,
                                                uint32_t traceFlags, uint8_t parityMode, uint16_t delayMs,
                                                uint32_t stampCapacity, float weight, float maxBeam, float floor,
                                                float shortProbability, float longProbability)
{
    using namespace fast_search;
    if (searchNetValid(net) == 0)
        return nullptr;
    const uint16_t trace = traceOf(net, traceFlags, delayMs);
    if ((trace & TRACE_ASAP) != 0 && net->S > kMaxAsapStates)
        return nullptr;
    int16_t weightQ12, beam, absFloor, shortPenalty, longPenalty;
    if (!scaledInt16(weight, 4096.0, false, &weightQ12) || !scaledInt16(maxBeam, 32.0, false, &beam) ||
        !scaledInt16(floor, 32.0, true, &absFloor) || !penaltyFromProbability(shortProbability, &shortPenalty) ||
        !penaltyFromProbability(longProbability, &longPenalty))
        return nullptr;

    auto *search = static_cast<fastSearch *>(dbMalloc(sizeof(fastSearch)));
    if (search == nullptr)
        return nullptr;
    std::memset(search, 0, sizeof(*search));
    search->net = net;
    search->mode = static_cast<uint16_t>(net->flags & ~SEARCH_SPOTTING);
    search->weight = weightQ12;
    search->maxBeam = beam;
    search->absFloor = absFloor;
    search->shortPenalty = shortPenalty;
    search->longPenalty = longPenalty;
    search->trace = trace;
    search->parityMode = parityMode;
    search->finalCount = net->nFinal;
    search->historyStep = kHistoryStep;
    search->delayFrames = SEARCH_DELAY_NONE;
    search->reportedSvScore = 8192;
    if (!allocate(&search->names, net->NNN)) {
        freeFastSearch(search);
        return nullptr;
    }
    fill<nnNames *>(search->names, net->NNN, nullptr);
    if (!checkNames(search, names, crcs)) {
        freeFastSearch(search);
        return nullptr;
    }

    if (!allocateWork(search, stampCapacity) ||
        configureFastSearch(search, FAST_SEARCH_SET_SPOTTING, net->flags & SEARCH_SPOTTING, 0) == 0) {
        freeFastSearch(search);
        return nullptr;
    }
    fill<int16_t>(search->outputScore, search->outputSlots, 0);
    resetFastSearch(search, 0);
    if (configureFastSearch(search, FAST_SEARCH_SET_DELAY, 0, delayMs) == 0 ||
        (net->startScores == nullptr && search->refHistory == nullptr)) {
        freeFastSearch(search);
        return nullptr;
    }
    return search;
}
