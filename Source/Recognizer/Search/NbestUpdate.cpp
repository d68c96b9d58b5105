// The N-best decoder's frame update: one in-place sweep over the states in increasing order (every non-loop state
// reads its predecessors' layers of the previous frame; a loop state writes its second slot), in which each state
// gathers up to nbest candidates with different word histories from its own layers and its predecessors' layers;
// then normalisation, the sweep of the stamp store, the outputs the next frame needs and the beam adaptation.
// Nothing here allocates except the history tables' growth every historyStep frames and the store's growth.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/StampChain.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace nbest_update {
namespace {

constexpr int32_t kScoreLimit = 32767;
constexpr uint16_t kLastClock = 65535;

// Clamps a score to -32767..32767.
inline int16_t clampScore(int64_t c)
{
    return static_cast<int16_t>(std::clamp<int64_t>(c, -kScoreLimit, kScoreLimit));
}

// One candidate for a state's layers: its score so far, where it comes from and the hash of its word history.
struct Candidate {
    int32_t score;
    uint32_t from;   // the source state
    uint32_t layer;  // the source layer
    bool own;        // the state's own token, which keeps its entry time and link
    uint16_t hash;
    uint16_t entry;
    uint32_t link;
};

// Up to nbest candidates with different hashes; worst is INT32_MIN until the list is full.
struct CandidateList {
    Candidate slot[NBEST_MAX];
    uint32_t count;
    uint32_t capacity;
    int32_t worst;
    uint32_t worstSlot;
};

inline void findWorst(CandidateList &list)
{
    list.worst = INT32_MIN;
    list.worstSlot = 0;
    if (list.count < list.capacity)
        return;
    list.worst = list.slot[0].score;
    for (uint32_t i = 1; i < list.count; ++i) {
        if (list.slot[i].score < list.worst) {
            list.worst = list.slot[i].score;
            list.worstSlot = i;
        }
    }
}

// A candidate above the worst takes the slot of its word history when it beats it, else a free slot or the worst.
inline void offer(CandidateList &list, const Candidate &c)
{
    if (c.score <= list.worst)
        return;
    for (uint32_t i = 0; i < list.count; ++i) {
        if (list.slot[i].hash == c.hash) {
            if (c.score > list.slot[i].score) {
                list.slot[i] = c;
                findWorst(list);
            }
            return;
        }
    }
    if (list.count < list.capacity)
        list.slot[list.count++] = c;
    else
        list.slot[list.worstSlot] = c;
    findWorst(list);
}

// Drops every candidate below the beam; the last slot takes a dropped one's place.
void dropBelowBeam(CandidateList &list, int32_t beam)
{
    for (uint32_t i = 0; i < list.count;) {
        if (list.slot[i].score < -beam)
            list.slot[i] = list.slot[--list.count];
        else
            ++i;
    }
}

using decoder_common::predecessors;

// The successor entries of s (states, and markers from S up): the chain state s - 1 as one entry, or its entries.
inline const uint32_t *successors(const searchfC *net, uint32_t s, uint32_t &count, uint32_t &chain)
{
    if (net->succCount[s] == SEARCH_CHAIN) {
        chain = s - 1;
        count = s > 0 ? 1 : 0;
        return &chain;
    }
    count = net->succCount[s];
    const uint32_t first = net->predCount[s] == SEARCH_CHAIN ? 0 : net->predCount[s];
    return net->arcs + (net->arcStart[s] & SEARCH_ARC_INDEX_MASK) + first;
}

struct Frame {
    nbestSearch *n;
    const searchfC *net;
    uint16_t clock;
    stampLinks layers[NBEST_MAX];
};

// The path hash of the stamp a link names (0 for none).
uint16_t hashOf(const nbestSearch *n, uint32_t link)
{
    const nbestStampStore *store = n->stamps;
    const stampStore view = {store->capacity, store->growth, store->rover, store->id, store->score, store->time,
                             store->link16, store->link32};
    const uint32_t i = stamp_chain::chainStart(&view, link);
    return i < store->capacity ? store->hash[i] : uint16_t{0};
}

// Layer k's own slot or a loop state's second slot.
struct Layer {
    int16_t *score;
    uint16_t *entryTime;
    uint16_t *link16;
    uint32_t *link32;
};

inline Layer ownLayer(nbestSearch *n, uint32_t k)
{
    return {n->score[k], n->entryTime[k], n->link16[k], n->link32[k]};
}

inline Layer secondLayer(nbestSearch *n, uint32_t k)
{
    return {n->loopScore[k], n->loopEntryTime[k], n->loopLink16[k], n->loopLink32[k]};
}

inline void writeToken(const Layer &l, uint32_t s, uint16_t entry, int16_t score, uint32_t link)
{
    l.entryTime[s] = entry;
    l.score[s] = score;
    nbestWriteLink(l.link16, l.link32, s, link);
}

// Layer k of state s holds a token of an earlier frame.
inline bool holdsToken(const nbestSearch *n, uint32_t k, uint32_t s, uint16_t clock)
{
    return n->entryTime[k][s] <= clock && n->score[k][s] != SEARCH_DEAD_SCORE;
}

// Visits state j for the next frame with a dead first layer when it is not visited; a loop state the sweep has
// passed takes it in its second slot.
void visitState(Frame &fr, uint32_t j, uint32_t passed)
{
    nbestSearch *n = fr.n;
    const Layer l = j < fr.net->nLoopStates && j < passed ? secondLayer(n, 0) : ownLayer(n, 0);
    if (l.entryTime[j] == SEARCH_NOT_VISITED)
        writeToken(l, j, static_cast<uint16_t>(fr.clock + 1), SEARCH_DEAD_SCORE, STAMP_NONE32);
}

void visitSuccessors(Frame &fr, uint32_t s)
{
    uint32_t count = 0;
    uint32_t chain = 0;
    const uint32_t *succ = successors(fr.net, s, count, chain);
    for (uint32_t i = 0; i < count; ++i)
        if (succ[i] < fr.net->S)
            visitState(fr, succ[i], s + 1);
}

// The link of a token passing from layer k of q: q's link behind a state stamp of q's output when states are traced
// and a stamp for each marker between q and its successor. STAMP_FULL without memory.
uint32_t enteringLink(Frame &fr, uint32_t q, uint32_t k)
{
    nbestSearch *n = fr.n;
    const searchfC *net = fr.net;
    const int16_t score = n->score[k][q];
    uint32_t link = nbestReadLink(n->link16[k], n->link32[k], q);
    if ((n->trace & TRACE_STATES) != 0) {
        link = addNbestStamp(n->stamps, net->models[net->stateModel[q]].output, fr.clock, link, score, STAMP_STATE,
                             fr.layers, n->nbest);
        if (link == STAMP_FULL)
            return link;
    }
    uint32_t count = 0;
    uint32_t chain = 0;
    const uint32_t *succ = successors(net, q, count, chain);
    const nbestMarkers &span = n->markers[q];
    for (uint32_t i = span.begin; i < span.end; ++i) {
        if (succ[i] < net->S)
            continue;
        const uint32_t marker = succ[i] - net->S;
        if (marker < net->nWordMarkers)
            link = addNbestStamp(n->stamps, static_cast<uint16_t>(marker), fr.clock, link, score, STAMP_WORD,
                                 fr.layers, n->nbest);
        else if ((n->trace & TRACE_MARKERS) != 0)
            link = addNbestStamp(n->stamps, static_cast<uint16_t>(marker), fr.clock, link, score, STAMP_MARKER,
                                 fr.layers, n->nbest);
        if (link == STAMP_FULL)
            return link;
    }
    return link;
}

// The state's own layers as candidates, each past its model's longest duration paying the long penalty.
void offerOwnLayers(Frame &fr, CandidateList &list, uint32_t s, const searchModel &m)
{
    nbestSearch *n = fr.n;
    for (uint32_t k = 0; k < n->nbest; ++k) {
        if (!holdsToken(n, k, s, fr.clock))
            continue;
        const uint16_t entry = n->entryTime[k][s];
        const uint32_t link = nbestReadLink(n->link16[k], n->link32[k], s);
        int32_t c = n->score[k][s];
        if (fr.clock + 1 - entry > m.maxDur)
            c += n->longPenalty;
        offer(list, {c, s, k, true, hashOf(n, link), entry, link});
    }
}

// Each layer of each visited predecessor as a candidate: short-duration penalty and the predecessor model's bias.
// Returns whether some predecessor holds a token within the beam.
bool offerPredecessorLayers(Frame &fr, CandidateList &list, uint32_t s)
{
    nbestSearch *n = fr.n;
    const searchfC *net = fr.net;
    bool live = false;
    uint32_t count = 0;
    uint32_t chain = 0;
    const uint32_t *pred = predecessors(net, s, count, chain);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = pred[i];
        const searchModel &mq = net->models[net->stateModel[q]];
        for (uint32_t k = 0; k < n->nbest; ++k) {
            if (!holdsToken(n, k, q, fr.clock))
                continue;
            live = live || n->score[k][q] >= -n->beam;
            const int32_t dq = fr.clock + 1 - n->entryTime[k][q];
            int32_t c = n->score[k][q] + mq.bias;
            if (mq.minDur > dq)
                c += n->shortPenalty * (mq.minDur - dq);
            const uint32_t link = nbestReadLink(n->link16[k], n->link32[k], q);
            const nbestMarkers &fold = n->markers[q];
            const auto hash = static_cast<uint16_t>(uint32_t{fold.multiplier} * hashOf(n, link) + fold.offset);
            offer(list, {c, q, k, false, hash, 0, link});
        }
    }
    return live;
}

// One state of the sweep.
void sweepState(Frame &fr, uint32_t s)
{
    nbestSearch *n = fr.n;
    const searchfC *net = fr.net;
    const searchModel &m = net->models[net->stateModel[s]];
    const bool loop = s < net->nLoopStates;
    CandidateList list; // slots are written before they are read: no clearing per state
    list.count = 0;
    list.capacity = n->nbest;
    list.worst = INT32_MIN;
    list.worstSlot = 0;
    offerOwnLayers(fr, list, s, m);
    const bool livePredecessor = offerPredecessorLayers(fr, list, s);
    dropBelowBeam(list, n->beam);

    const int32_t observation = n->outputScore[m.output] >> 5;
    const uint16_t next = static_cast<uint16_t>(fr.clock + 1);
    uint32_t stored = 0;
    bool entered = false;
    for (uint32_t i = 0; i < list.count; ++i) {
        const Candidate &c = list.slot[i];
        uint16_t entry = c.entry;
        uint32_t link = c.link;
        if (!c.own) {
            link = enteringLink(fr, c.from, c.layer);
            if (link == STAMP_FULL)
                continue; // no memory for the entering token's stamps: the token is dropped
            entry = next;
            entered = true;
        }
        const int16_t score = clampScore(int64_t{c.score} + observation);
        n->frameBest = std::max(n->frameBest, score);
        writeToken(loop ? secondLayer(n, stored) : ownLayer(n, stored), s, entry, score, link);
        ++stored;
    }
    if (stored == 0) {
        // Every candidate fell below the beam: a dead token waits for a predecessor still within it, else the
        // state is no longer visited.
        const Layer l = loop ? secondLayer(n, 0) : ownLayer(n, 0);
        writeToken(l, s, livePredecessor ? next : uint16_t{SEARCH_NOT_VISITED}, SEARCH_DEAD_SCORE, STAMP_NONE32);
        stored = 1;
    }
    for (uint32_t k = stored; k < n->nbest; ++k)
        writeToken(loop ? secondLayer(n, k) : ownLayer(n, k), s, SEARCH_NOT_VISITED, SEARCH_DEAD_SCORE,
                   STAMP_NONE32);
    if (entered)
        visitSuccessors(fr, s);
}

// A loop state the sweep skips keeps its own slot: its second slot, which becomes current at the frame end, takes
// a copy.
void keepSkippedLoopState(nbestSearch *n, uint32_t s)
{
    for (uint32_t k = 0; k < n->nbest; ++k) {
        n->loopEntryTime[k][s] = n->entryTime[k][s];
        n->loopScore[k][s] = n->score[k][s];
        nbestWriteLink(n->loopLink16[k], n->loopLink32[k], s, nbestReadLink(n->link16[k], n->link32[k], s));
    }
}

// A parity frame's state: every token only adds its observation (and the long penalty past its longest duration).
void scoreParityState(Frame &fr, uint32_t s)
{
    nbestSearch *n = fr.n;
    const searchModel &m = fr.net->models[fr.net->stateModel[s]];
    for (uint32_t k = 0; k < n->nbest; ++k) {
        if (!holdsToken(n, k, s, fr.clock))
            continue;
        int32_t c = n->score[k][s] + (n->outputScore[m.output] >> 5);
        if (fr.clock + 1 - n->entryTime[k][s] > m.maxDur)
            c += n->longPenalty;
        n->score[k][s] = clampScore(c);
        n->frameBest = std::max(n->frameBest, n->score[k][s]);
    }
    if (s < fr.net->nLoopStates)
        keepSkippedLoopState(n, s);
}

// The sweep over every state (in a parity frame each token only scores); the number of states it scored.
uint32_t sweepStates(Frame &fr, bool parity)
{
    nbestSearch *n = fr.n;
    const searchfC *net = fr.net;
    uint32_t visited = 0;
    for (uint32_t s = 0; s < net->S; ++s) {
        if (n->entryTime[0][s] > fr.clock) {
            if (s < net->nLoopStates)
                keepSkippedLoopState(n, s);
            continue;
        }
        ++visited;
        if (parity)
            scoreParityState(fr, s);
        else
            sweepState(fr, s);
    }
    return visited;
}

// The frame end: loop states take their second slot, scores are normalised by the frame's best, the stamps of live
// tokens are kept and every other entry freed, and the outputs of visited states marked for the next frame.
void finishFrame(nbestSearch *n, uint32_t visited)
{
    const searchfC *net = n->net;
    const int32_t normaliser = n->frameBest == SEARCH_DEAD_SCORE ? 0 : n->frameBest;
    std::memset(n->outputNeeded, 0, n->outputSlots);
    markNbestStampsFree(n->stamps);
    const nbestStampStore *store = n->stamps;
    stampStore view = {store->capacity, store->growth, store->rover, store->id, store->score, store->time,
                       store->link16, store->link32};
    for (uint32_t k = 0; k < n->nbest; ++k) {
        for (uint32_t s = 0; s < net->nLoopStates; ++s) {
            n->entryTime[k][s] = n->loopEntryTime[k][s];
            n->score[k][s] = n->loopScore[k][s];
            nbestWriteLink(n->link16[k], n->link32[k], s, nbestReadLink(n->loopLink16[k], n->loopLink32[k], s));
        }
    }
    const bool secondOutputs = (net->flags & SEARCH_SECOND_OUTPUTS) != 0;
    for (uint32_t s = 0; s < net->S; ++s) {
        if (n->entryTime[0][s] == SEARCH_NOT_VISITED)
            continue;
        const uint16_t output = net->models[net->stateModel[s]].output;
        n->outputNeeded[output] = 1;
        if (secondOutputs)
            n->outputNeeded[net->nOutputs - 3u + output] = 1;
        for (uint32_t k = 0; k < n->nbest; ++k) {
            if (n->entryTime[k][s] == SEARCH_NOT_VISITED)
                continue;
            // A dead token stays the dead mark.
            if (n->score[k][s] != SEARCH_DEAD_SCORE)
                n->score[k][s] = clampScore(n->score[k][s] - normaliser);
            const uint32_t link = nbestReadLink(n->link16[k], n->link32[k], s);
            for (uint32_t i = stamp_chain::chainStart(&view, link);
                 i < view.capacity && stamp_chain::isFree(&view, i); i = stamp_chain::previousStamp(&view, i))
                stamp_chain::markInUse(&view, i);
        }
    }
    n->beam = decoder_common::nextBeam(n->beam, n->maxBeam, n->weight, net->S, visited);
    if (decoder_common::reserveHistory(n)) {
        const int64_t before = n->clock == 0 ? 0 : n->bestHistory[n->clock - 1];
        n->bestHistory[n->clock] =
            static_cast<int32_t>(std::clamp<int64_t>(before + n->frameBest, INT32_MIN, INT32_MAX));
    }
    n->clock = static_cast<uint16_t>(n->clock + 1);
}

} // namespace
} // namespace nbest_update

extern "C" void updateNbestSearch(nbestSearch *search)
{
    if (search == nullptr || search->net == nullptr || search->score[0] == nullptr ||
        search->clock >= nbest_update::kLastClock)
        return;
    const searchfC *net = search->net;
    if (decoder_common::reserveHistory(search))
        search->refHistory[search->clock] = static_cast<int16_t>(search->outputScore[net->nOutputs - 3u] >> 5);
    nbest_update::Frame fr{};
    fr.n = search;
    fr.net = net;
    fr.clock = search->clock;
    nbestSearchLinks(search, fr.layers);
    search->frameBest = SEARCH_DEAD_SCORE;
    const bool parity = search->parityMode != 0 && (search->clock & 1u) != 0;
    const uint32_t visited = nbest_update::sweepStates(fr, parity);
    nbest_update::finishFrame(search, visited);
}
