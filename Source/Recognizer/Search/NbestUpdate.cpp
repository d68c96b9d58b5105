// The N-best decoder's frame update: one in-place sweep over the states in increasing order (every non-loop state
// reads its predecessors' layers of the previous frame; a loop state writes its second slot), in which each state
// gathers up to nbest candidates with different word histories from its own layers and its predecessors' layers;
// then normalisation, the sweep of the stamp store, the outputs the next frame needs and the beam adaptation.
// Nothing here allocates except the history tables' growth every historyStep frames and the store's growth.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/SearchArcs.h"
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

// Whether a candidate of this score can enter the list: only then is its word history's hash worth looking up.
inline bool admits(const CandidateList &list, int32_t score)
{
    return score > list.worst;
}

// A candidate the list admits takes the slot of its word history when it beats it, else a free slot or the worst.
inline void offer(CandidateList &list, const Candidate &c)
{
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

using search_arcs::forEachSuccessorState;
using search_arcs::predecessors;
using search_arcs::successors;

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

// Whether layer k of state s is in use: a state's tokens fill its first layers and the rest are not visited, so
// the first layer not visited ends the look for tokens.
inline bool layerInUse(const nbestSearch *n, uint32_t k, uint32_t s)
{
    return k < n->nbest && n->entryTime[k][s] != SEARCH_NOT_VISITED;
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
    forEachSuccessorState(fr.net, s, [&](uint32_t j) { visitState(fr, j, s + 1); });
}

// Whether a token passing from q takes stamps on its way (see enteringLink); else it keeps q's link.
inline bool stampsOnEntry(const nbestSearch *n, uint32_t q)
{
    return ((n->trace & TRACE_STATES) != 0) | (n->markers[q].begin != n->markers[q].end);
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
        link = addNbestStamp(n->stamps, n->stateModels[q].output, fr.clock, link, score, STAMP_STATE,
                             fr.layers, n->nbest);
        if (link == STAMP_FULL)
            return link;
    }
    const nbestMarkers &span = n->markers[q];
    if (span.begin == span.end)
        return link;
    uint32_t count = 0;
    const uint32_t *succ = successors(net, q, count);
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
    for (uint32_t k = 0; layerInUse(n, k, s); ++k) {
        if (!holdsToken(n, k, s, fr.clock))
            continue;
        const uint16_t entry = n->entryTime[k][s];
        const uint32_t link = nbestReadLink(n->link16[k], n->link32[k], s);
        int32_t c = n->score[k][s];
        if (fr.clock + 1 - entry > m.maxDur)
            c += n->longPenalty;
        if (admits(list, c))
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
        const searchModel &mq = n->stateModels[q];
        for (uint32_t k = 0; layerInUse(n, k, q); ++k) {
            if (!holdsToken(n, k, q, fr.clock))
                continue;
            live = live || n->score[k][q] >= -n->beam;
            const int32_t dq = fr.clock + 1 - n->entryTime[k][q];
            int32_t c = n->score[k][q] + mq.bias;
            if (mq.minDur > dq)
                c += n->shortPenalty * (mq.minDur - dq);
            if (!admits(list, c))
                continue;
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
    const searchModel &m = n->stateModels[s];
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

// What the one-layer sweep reads at every state, loaded once per frame: the token stores write 16-bit values that
// the compiler must otherwise assume may change the decoder's settings. Layer 0's scores and entry times stay put;
// its links move only when a new stamp widens the store, after which they are loaded again. The frame's best is
// kept here and stored once at the end.
struct OneLayerFrame {
    Layer own;
    Layer second;
    const searchModel *models;
    const int16_t *outputScore;
    int32_t beam;
    int32_t shortPenalty;
    int32_t longPenalty;
    uint16_t clock;
    uint16_t next;
    int16_t frameBest;
};

// The best candidate of a state with one layer: the first of equal ones, whatever its word history, since a single
// slot keeps it; so no hash is looked up and no list kept. Without any candidate the score stays kNoCandidate,
// below every sum of 16-bit scores and penalties, so that the first one always wins; the choice is made without
// branches, as which candidate wins is as random as the scores.
constexpr int32_t kNoCandidate = INT32_MIN;

struct OneLayerBest {
    int32_t score;
    uint32_t from;
    bool own; // the state's own token, which keeps its entry time and link
    bool livePredecessor;
};

inline OneLayerBest bestCandidate(const Frame &fr, const OneLayerFrame &o, uint32_t s)
{
    const int16_t *score = o.own.score;
    const uint16_t *entryTime = o.own.entryTime;
    OneLayerBest best{kNoCandidate, s, false, false};
    if (entryTime[s] <= o.clock && score[s] != SEARCH_DEAD_SCORE) {
        best.score = score[s] + (o.next - entryTime[s] > o.models[s].maxDur ? o.longPenalty : 0);
        best.own = true;
    }
    uint32_t count = 0;
    uint32_t chain = 0;
    const uint32_t *pred = predecessors(fr.net, s, count, chain);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = pred[i];
        if (entryTime[q] > o.clock || score[q] == SEARCH_DEAD_SCORE)
            continue;
        best.livePredecessor = best.livePredecessor || score[q] >= -o.beam;
        const searchModel &mq = o.models[q];
        const int32_t dq = o.next - entryTime[q];
        const int32_t c = score[q] + mq.bias + (mq.minDur > dq ? o.shortPenalty * (mq.minDur - dq) : 0);
        const bool better = c > best.score;
        best.score = better ? c : best.score;
        best.from = better ? q : best.from;
        best.own = !better && best.own;
    }
    return best;
}

// One state of the sweep with one layer, as sweepState does it for a single slot.
void sweepStateOneLayer(Frame &fr, OneLayerFrame &o, uint32_t s)
{
    nbestSearch *n = fr.n;
    const OneLayerBest best = bestCandidate(fr, o, s);
    const bool loop = s < fr.net->nLoopStates;
    if (best.score != kNoCandidate && best.score >= -o.beam) {
        // The own token and most entering ones keep the link of the state they come from (best.from is s for
        // the own token): only stamps on the way need a branch.
        const bool entered = !best.own;
        const uint16_t entry = entered ? o.next : o.own.entryTime[s];
        uint32_t link = nbestReadLink(o.own.link16, o.own.link32, best.from);
        if (entered & stampsOnEntry(n, best.from)) {
            link = enteringLink(fr, best.from, 0);
            o.own = ownLayer(n, 0);
            o.second = secondLayer(n, 0);
        }
        if (link != STAMP_FULL) {
            const int16_t token = clampScore(int64_t{best.score} + (o.outputScore[o.models[s].output] >> 5));
            o.frameBest = std::max(o.frameBest, token);
            writeToken(loop ? o.second : o.own, s, entry, token, link);
            if (entered)
                visitSuccessors(fr, s);
            return;
        }
    }
    // No candidate within the beam, or no memory for the entering token's stamps: as in sweepState.
    writeToken(loop ? o.second : o.own, s, best.livePredecessor ? o.next : uint16_t{SEARCH_NOT_VISITED},
               SEARCH_DEAD_SCORE, STAMP_NONE32);
}

// The sweep of a frame that is no parity frame, with one layer; the number of states it scored.
uint32_t sweepOneLayer(Frame &fr)
{
    nbestSearch *n = fr.n;
    OneLayerFrame o{.own = ownLayer(n, 0),
                    .second = secondLayer(n, 0),
                    .models = n->stateModels,
                    .outputScore = n->outputScore,
                    .beam = n->beam,
                    .shortPenalty = n->shortPenalty,
                    .longPenalty = n->longPenalty,
                    .clock = fr.clock,
                    .next = static_cast<uint16_t>(fr.clock + 1),
                    .frameBest = n->frameBest};
    const uint32_t S = fr.net->S;
    const uint32_t loopStates = fr.net->nLoopStates;
    uint32_t visited = 0;
    for (uint32_t s = 0; s < S; ++s) {
        if (o.own.entryTime[s] > o.clock) {
            if (s < loopStates)
                keepSkippedLoopState(n, s);
            continue;
        }
        ++visited;
        sweepStateOneLayer(fr, o, s);
    }
    n->frameBest = o.frameBest;
    return visited;
}

// A parity frame's state: every token only adds its observation (and the long penalty past its longest duration).
void scoreParityState(Frame &fr, uint32_t s)
{
    nbestSearch *n = fr.n;
    const searchModel &m = n->stateModels[s];
    for (uint32_t k = 0; layerInUse(n, k, s); ++k) {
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
    if (!parity && n->nbest == 1)
        return sweepOneLayer(fr);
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

// A decoder's layers copied out of its record: the output marks are byte stores, which the compiler must otherwise
// assume may change any field of the record and reload it at every token. Nothing moves during the frame end.
struct Layers {
    uint32_t count;
    int16_t *score[NBEST_MAX];
    uint16_t *entryTime[NBEST_MAX];
    uint16_t *link16[NBEST_MAX];
    uint32_t *link32[NBEST_MAX];
};

Layers layersOf(const nbestSearch *n)
{
    Layers l{};
    l.count = n->nbest;
    for (uint32_t k = 0; k < l.count; ++k) {
        l.score[k] = n->score[k];
        l.entryTime[k] = n->entryTime[k];
        l.link16[k] = n->link16[k];
        l.link32[k] = n->link32[k];
    }
    return l;
}

// A loop state takes its second slot in every layer.
void takeSecondSlot(const nbestSearch *n, const Layers &l, uint32_t s)
{
    for (uint32_t k = 0; k < l.count; ++k) {
        l.entryTime[k][s] = n->loopEntryTime[k][s];
        l.score[k][s] = n->loopScore[k][s];
        nbestWriteLink(l.link16[k], l.link32[k], s, nbestReadLink(n->loopLink16[k], n->loopLink32[k], s));
    }
}

// The frame end: loop states take their second slot, scores are normalised by the frame's best, the stamps of live
// tokens are kept and every other entry freed, and the outputs of visited states marked for the next frame. One
// pass does it, as each step of a state reads nothing of the other states.
void finishFrame(nbestSearch *n, uint32_t visited)
{
    const searchfC *net = n->net;
    const int32_t normaliser = n->frameBest == SEARCH_DEAD_SCORE ? 0 : n->frameBest;
    uint8_t *outputNeeded = n->outputNeeded;
    std::memset(outputNeeded, 0, n->outputSlots);
    markNbestStampsFree(n->stamps);
    const nbestStampStore *store = n->stamps;
    stampStore view = {store->capacity, store->growth, store->rover, store->id, store->score, store->time,
                       store->link16, store->link32};
    const Layers l = layersOf(n);
    const searchModel *models = n->stateModels;
    const uint32_t S = net->S;
    const uint32_t loopStates = net->nLoopStates;
    const bool secondOutputs = (net->flags & SEARCH_SECOND_OUTPUTS) != 0;
    const uint32_t secondOutputBase = net->nOutputs - 3u;
    uint32_t lastKept = STAMP_NONE32;
    for (uint32_t s = 0; s < S; ++s) {
        if (s < loopStates)
            takeSecondSlot(n, l, s);
        if (l.entryTime[0][s] == SEARCH_NOT_VISITED)
            continue;
        const uint16_t output = models[s].output;
        outputNeeded[output] = 1;
        if (secondOutputs)
            outputNeeded[secondOutputBase + output] = 1;
        for (uint32_t k = 0; k < l.count && l.entryTime[k][s] != SEARCH_NOT_VISITED; ++k) {
            // A dead token stays the dead mark.
            if (l.score[k][s] != SEARCH_DEAD_SCORE)
                l.score[k][s] = clampScore(l.score[k][s] - normaliser);
            // Neighbouring states of a word mostly share their link: once kept, the same chain stops at once.
            const uint32_t link = nbestReadLink(l.link16[k], l.link32[k], s);
            if (link == lastKept)
                continue;
            lastKept = link;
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
