// The N-best decoder's life and results: creation against a checked network without start scores and its names
// objects, the reset before each utterance, the link width switches, and the word sequences read best first from
// the final states' token layers.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstring>

namespace nbest_search {
namespace {

using decoder_common::allocate;
using decoder_common::ensureHistory;
using decoder_common::fill;
using decoder_common::markOutputs;
using decoder_common::release;
using search_arcs::forEachSuccessorState;
using search_arcs::successors;

// Used both as the stamp store's growth step and as its starting capacity when the decoder is
// created.
constexpr uint32_t kStoreGrowth = 100;
// Only stored in the decoder's historyStep at creation; the history tables grow by this step.
constexpr uint32_t kHistoryStep = 100;
// A result's score limit, and the mark of a token already handed out, which lies above it.
constexpr int32_t kResultLimit = 2047;
// Lies above the default result limit of 2048 (kResultLimit + 1), so bestFinalToken's test score
// >= limit skips a token marked with it. A second result call with *total 0 therefore moves on to
// the next best layer.
constexpr int16_t kHandedOut = 2049;

// Every names object up to NNN given, well formed and matching its stored CRC; no stored value is exempt.
bool checkNames(nbestSearch *search, nnNames *const *names)
{
    // With NNN 0 the check passes even when names is null; otherwise a null array fails at the
    // first index.
    const searchfC *net = search->net;
    for (uint32_t k = 0; k < net->NNN; ++k) {
        nnNames *given = names != nullptr ? names[k] : nullptr;
        if (given == nullptr || namesValid(given) == 0 || namesCrc(given) != net->blockCrc[k])
            return false;
        // Stored only once its checks pass; on a later failure the earlier entries stay set, and
        // the caller frees the whole decoder.
        search->names[k] = given;
    }
    return true;
}

// Frees one layer's link arrays of both widths.
void releaseLinks(nbestSearch *search, uint32_t k)
{
    release(&search->link16[k]);
    release(&search->link32[k]);
    release(&search->loopLink16[k]);
    release(&search->loopLink32[k]);
}

// Fresh link arrays for every layer in the asked width, every link none; the old arrays are freed only when all
// new ones exist.
bool switchLinks(nbestSearch *search, bool narrow)
{
    const searchfC *net = search->net;
    // Zero-initialised: only the asked width is allocated, so the other width's slots stay null
    // and are installed as null below.
    uint16_t *state16[NBEST_MAX] = {}, *loop16[NBEST_MAX] = {};
    uint32_t *state32[NBEST_MAX] = {}, *loop32[NBEST_MAX] = {};
    bool ok = true;
    // Stops at the first failed allocation; later layers are never tried.
    for (uint32_t k = 0; k < search->nbest && ok; ++k) {
        if (narrow) {
            ok = allocate(&state16[k], net->S) && allocate(&loop16[k], net->nLoopStates);
            if (ok) {
                fill<uint16_t>(state16[k], net->S, STAMP_NONE16);
                fill<uint16_t>(loop16[k], net->nLoopStates, STAMP_NONE16);
            }
        } else {
            ok = allocate(&state32[k], net->S) && allocate(&loop32[k], net->nLoopStates);
            if (ok) {
                fill<uint32_t>(state32[k], net->S, STAMP_NONE32);
                fill<uint32_t>(loop32[k], net->nLoopStates, STAMP_NONE32);
            }
        }
    }
    // On failure the old arrays stay in place and every new one is freed. On success the old
    // arrays of both widths are freed first, then the new ones installed.
    for (uint32_t k = 0; k < search->nbest; ++k) {
        if (ok)
            releaseLinks(search, k);
        if (!ok) {
            dbFree(state16[k]);
            dbFree(loop16[k]);
            dbFree(state32[k]);
            dbFree(loop32[k]);
            continue;
        }
        // The width not asked for is installed as null, which is what isNarrow tests.
        search->link16[k] = state16[k];
        search->loopLink16[k] = loop16[k];
        search->link32[k] = state32[k];
        search->loopLink32[k] = loop32[k];
    }
    return ok;
}

bool isNarrow(const nbestSearch *search)
{
    // Layer 0's 16-bit link array exists only in the narrow width, because switchLinks installs
    // null for the other width.
    return search->link16[0] != nullptr;
}

// Layer k of state s holds no token.
void clearToken(nbestSearch *search, uint32_t k, uint32_t s)
{
    search->entryTime[k][s] = SEARCH_NOT_VISITED;
    search->score[k][s] = SEARCH_DEAD_SCORE;
    // Both widths are passed; one of them is null.
    nbestWriteLink(search->link16[k], search->link32[k], s, STAMP_NONE32);
}

// Visits the successor states of start state s at time 0 with a dead first layer.
void visitSuccessors(nbestSearch *search, uint32_t s)
{
    forEachSuccessorState(search->net, s, [search](uint32_t to) {
        // A state already visited, such as a start state that follows another start state, keeps
        // its entry and score 0.
        if (search->entryTime[0][to] != SEARCH_NOT_VISITED)
            return;
        // The entry time is set, but the score stays dead from clearToken, so the state is visited
        // without a live token.
        search->entryTime[0][to] = 0;
        markOutputs(search, to);
    });
}

// The marker span and word fold of every state's successor entries: each word marker m folds a hash h into
// (7919 h + m + 1) mod 2^16.
void findMarkers(nbestSearch *search)
{
    const searchfC *net = search->net;
    for (uint32_t s = 0; s < net->S; ++s) {
        uint32_t count = 0;
        const uint32_t *succ = successors(net, s, count);
        // begin = end = count marks an empty span. Multiplier 1 and offset 0 fold nothing.
        nbestMarkers fold = {count, count, 1, 0};
        for (uint32_t i = 0; i < count; ++i) {
            // Entries below S are states, not markers. They may lie between markers and so inside
            // the span, since end is the last marker plus 1.
            if (succ[i] < net->S)
                continue;
            fold.begin = std::min(fold.begin, i);
            fold.end = i + 1;
            // Only word markers change the fold; other markers only widen the span. Multiplier and
            // offset compose the per-marker folds, so a whole span applies as multiplier·h +
            // offset. For example, word markers 0 then 2 give multiplier 7919² mod 2^16 = 58145
            // and offset 7919·1 + 3 = 7922.
            if (succ[i] - net->S < net->nWordMarkers) {
                fold.multiplier = static_cast<uint16_t>(7919u * fold.multiplier);
                fold.offset = static_cast<uint16_t>(7919u * fold.offset + (succ[i] - net->S) + 1u);
            }
        }
        search->markers[s] = fold;
    }
}

// The markers that end a result at final state s: the first word marker (kNone16 when there is none: s then ends no
// result) and the first other marker (kNone16 when none).
struct EndMarkers {
    uint32_t word;
    uint32_t other;
};

EndMarkers endMarkers(const searchfC *net, uint32_t s)
{
    EndMarkers end = {kNone16, kNone16};
    uint32_t count = 0;
    const uint32_t *succ = successors(net, s, count);
    for (uint32_t i = 0; i < count; ++i) {
        if (succ[i] < net->S)
            continue;
        const uint32_t m = succ[i] - net->S;
        // Only the first marker of each kind is kept; later ones are ignored.
        if (m < net->nWordMarkers && end.word == kNone16)
            end.word = m;
        else if (m >= net->nWordMarkers && end.other == kNone16)
            end.other = m;
    }
    return end;
}

// The best token layer of the final states below the limit (and above the dead mark): its state and layer.
struct Choice {
    bool found;
    uint32_t state;
    uint32_t layer;
    EndMarkers end;
};

Choice bestFinalToken(const nbestSearch *search, int64_t limit)
{
    const searchfC *net = search->net;
    Choice best = {false, 0, 0, {kNone16, kNone16}};
    int32_t bestScore = SEARCH_DEAD_SCORE;
    for (uint32_t f = 0; f < net->nFinal; ++f) {
        const uint32_t s = net->finalStates[f];
        // Final state indices outside the net are skipped, as are final states whose first layer
        // is not visited.
        if (s >= net->S || search->entryTime[0][s] == SEARCH_NOT_VISITED)
            continue;
        const EndMarkers end = endMarkers(net, s);
        if (end.word == kNone16)
            continue;
        for (uint32_t k = 0; k < search->nbest; ++k) {
            const int32_t score = search->score[k][s];
            // The strict comparisons mean the first of equal scores wins, taken in final-state
            // order and then layer order. A dead score never beats the starting bestScore, and a
            // token at or above the limit is passed over.
            if (search->entryTime[k][s] == SEARCH_NOT_VISITED || score <= bestScore || score >= limit)
                continue;
            best = {true, s, k, end};
            bestScore = score;
        }
    }
    return best;
}

const char *markerText(const searchfC *net, uint32_t m)
{
    // A marker index beyond nMarkers gets the empty text. The name points into the net's pool and
    // is not copied.
    return m < net->nMarkers ? reinterpret_cast<const char *>(net->namePool + net->markerName[m]) : "";
}

// Appends the marker that ends the result, at the final frame with no score of its own.
void appendEnd(pathRecord *record, uint32_t marker, uint16_t frame)
{
    // If the record cannot grow, the end marker is left out without any error.
    if (record == nullptr || marker == kNone16 || pathRecordReserve(record, record->count + 1) != 0)
        return;
    const uint32_t i = record->count++;
    record->id[i] = static_cast<uint16_t>(marker);
    record->stampId[i] = static_cast<uint16_t>(marker);
    record->startFrame[i] = frame;
    record->endFrame[i] = frame;
    record->score[i] = 0;
}

// Names the traced records: words and markers by their marker, states by their output.
void nameRecords(const nbestSearch *search, pathRecord *const *records)
{
    const searchfC *net = search->net;
    // Every kind numbered from PATH_WORDS through PATH_MARKERS is named from the marker names.
    for (uint32_t kind = PATH_WORDS; kind <= PATH_MARKERS; ++kind) {
        pathRecord *r = records[kind];
        for (uint32_t i = 0; r != nullptr && i < r->count; ++i)
            r->name[i] = const_cast<char *>(markerText(net, r->id[i]));
    }
    pathRecord *states = records[PATH_STATES];
    for (uint32_t i = 0; states != nullptr && i < states->count; ++i)
        states->name[i] = const_cast<char *>(decoder_common::outputName(search->net, search->names, states->id[i]));
}

} // namespace

extern "C" void freeNbestSearch(nbestSearch *search)
{
    if (search == nullptr)
        return;
    // Goes over all NBEST_MAX layers rather than only nbest. initNbestSearch zeroes the record, so
    // layers past nbest and layers never built hold nulls. This is also why a partly built decoder
    // can be freed here.
    for (uint32_t k = 0; k < NBEST_MAX; ++k) {
        releaseLinks(search, k);
        release(&search->score[k]);
        release(&search->entryTime[k]);
        release(&search->loopScore[k]);
        release(&search->loopEntryTime[k]);
    }
    for (pathRecord *&record : search->paths) {
        freePathRecord(record);
        record = nullptr;
    }
    freeNbestStampStore(search->stamps);
    release(&search->names);
    release(&search->outputNeeded);
    release(&search->outputScore);
    release(&search->refHistory);
    release(&search->bestHistory);
    release(&search->markers);
    release(&search->stateModels);
    dbFree(search);
}

extern "C" void resetNbestSearch(nbestSearch *search, int32_t release)
{
    if (search == nullptr)
        return;
    const searchfC *net = search->net;
    // A nonzero release drops both history tables; ensureHistory below sets them up again.
    if (release != 0) {
        decoder_common::release(&search->refHistory);
        decoder_common::release(&search->bestHistory);
        search->historySize = 0;
    }
    resetNbestStampStore(search->stamps, release);
    // Output marks start empty; the start states and their successors then mark theirs again.
    std::memset(search->outputNeeded, 0, search->outputSlots);
    for (uint32_t k = 0; k < search->nbest; ++k) {
        for (uint32_t s = 0; s < net->S; ++s)
            clearToken(search, k, s);
        fill<uint16_t>(search->loopEntryTime[k], net->nLoopStates, SEARCH_NOT_VISITED);
        fill<int16_t>(search->loopScore[k], net->nLoopStates, SEARCH_DEAD_SCORE);
        for (uint32_t s = 0; s < net->nLoopStates; ++s)
            nbestWriteLink(search->loopLink16[k], search->loopLink32[k], s, STAMP_NONE32);
    }
    for (uint32_t i = 0; i < net->nStart; ++i) {
        const uint32_t s = net->startStates[i];
        // Start states get a live token with score 0 in layer 0 at time 0.
        search->entryTime[0][s] = 0;
        search->score[0][s] = 0;
        markOutputs(search, s);
    }
    // A second pass, after every start state is set, so that visiting successors cannot overwrite
    // a start state's live token.
    for (uint32_t i = 0; i < net->nStart; ++i)
        visitSuccessors(search, net->startStates[i]);
    // Each utterance starts with the widest beam and a clock of 0.
    search->beam = search->maxBeam;
    search->frameBest = SEARCH_DEAD_SCORE;
    search->clock = 0;
    ensureHistory(search);
    // The records are kept for reuse; only their counts are emptied.
    for (pathRecord *record : search->paths)
        record->count = 0;
}

extern "C" nbestSearch *initNbestSearch(const searchfC *net, nnNames *const *names, uint32_t traceFlags,
                                        uint32_t nbest, uint8_t parityMode, float weight, float maxBeam,
                                        float shortProbability, float longProbability)
{
    // Accepts 1 to NBEST_MAX layers, and only a valid net without start scores.
    if (nbest < 1 || nbest > NBEST_MAX || searchNetValid(net) == 0 || net->startScores != nullptr)
        return nullptr;
    // Only three trace flags are kept. State results need state stamps, so they imply
    // TRACE_STATES.
    uint16_t trace = static_cast<uint16_t>(traceFlags & (TRACE_MARKERS | TRACE_STATES | TRACE_STATE_RESULTS));
    if ((trace & TRACE_STATE_RESULTS) != 0)
        trace |= TRACE_STATES;
    int16_t weightQ12, beam, shortPenalty, longPenalty;
    // The weight becomes a Q12 integer and the beam is scaled by 32, the same scale as the >> 5
    // applied to output scores in the update; for example, a maxBeam of 10.0 becomes 320. If any
    // conversion refuses its value, no decoder is made.
    if (!decoder_common::scaledInt16(weight, 4096.0, false, &weightQ12) ||
        !decoder_common::scaledInt16(maxBeam, 32.0, false, &beam) ||
        !decoder_common::penaltyFromProbability(shortProbability, &shortPenalty) ||
        !decoder_common::penaltyFromProbability(longProbability, &longPenalty))
        return nullptr;

    auto *search = static_cast<nbestSearch *>(dbMalloc(sizeof(nbestSearch)));
    if (search == nullptr)
        return nullptr;
    // Zeroed so that freeNbestSearch can undo any partial build.
    std::memset(search, 0, sizeof(*search));
    search->net = net;
    search->weight = weightQ12;
    search->maxBeam = beam;
    search->shortPenalty = shortPenalty;
    search->longPenalty = longPenalty;
    search->trace = trace;
    search->nbest = static_cast<uint16_t>(nbest);
    search->parityMode = parityMode;
    search->historyStep = kHistoryStep;
    // Filled with nulls before checking, so slots the check never reached stay null.
    bool ok = allocate(&search->names, net->NNN);
    if (ok)
        fill<nnNames *>(search->names, net->NNN, nullptr);
    ok = ok && checkNames(search, names);

    // Tracing markers or state results starts the stamp store and the links in the 32-bit width.
    const bool wide = (trace & (TRACE_MARKERS | TRACE_STATE_RESULTS)) != 0;
    search->outputSlots = searchOutputSlots(net);
    // A chain of allocations: the first failure stops it, and the stamp store is assigned inside
    // the expression.
    ok = ok && (search->stamps = newNbestStampStore(kStoreGrowth, kStoreGrowth, !wide)) != nullptr &&
         switchLinks(search, !wide) && allocate(&search->outputNeeded, search->outputSlots) &&
         allocate(&search->outputScore, search->outputSlots) && allocate(&search->markers, net->S) &&
         allocate(&search->stateModels, net->S);
    // Token arrays are built only for the nbest layers in use.
    for (uint32_t k = 0; ok && k < nbest; ++k)
        ok = allocate(&search->score[k], net->S) && allocate(&search->entryTime[k], net->S) &&
             allocate(&search->loopScore[k], net->nLoopStates) && allocate(&search->loopEntryTime[k], net->nLoopStates);
    for (uint32_t kind = 0; ok && kind < PATH_KINDS; ++kind)
        ok = (search->paths[kind] = newPathRecord(0)) != nullptr;
    if (!ok) {
        freeNbestSearch(search);
        return nullptr;
    }
    fill<int16_t>(search->outputScore, search->outputSlots, 0);
    // Marker spans, folds and the per-state model copies are computed once per net, not per
    // utterance.
    findMarkers(search);
    for (uint32_t s = 0; s < net->S; ++s)
        search->stateModels[s] = net->models[net->stateModel[s]];
    // The first utterance's reset also creates the history tables; a null refHistory afterwards
    // means that allocation failed.
    resetNbestSearch(search, 0);
    if (search->refHistory == nullptr) {
        freeNbestSearch(search);
        return nullptr;
    }
    return search;
}

extern "C" int32_t setNbestTrace16(nbestSearch *search)
{
    // Refused whenever any trace flag is set. If the links are already narrow, nothing changes.
    if (search == nullptr || search->trace != 0)
        return 0;
    if (isNarrow(search))
        return 1;
    // On failure the old links stay in place.
    if (!switchLinks(search, true))
        return 0;
    // The stamps behind the old links are unreachable: the store comes back empty, in the links' width.
    resetNbestStampStore(search->stamps, 1);
    return 1;
}

extern "C" int32_t setNbestTrace32(nbestSearch *search)
{
    if (search == nullptr)
        return 0;
    if (!isNarrow(search))
        return 1;
    if (!switchLinks(search, false))
        return 0;
    // The stamp store is emptied for the same reason as in setNbestTrace16.
    resetNbestStampStore(search->stamps, 1);
    return 1;
}

extern "C" int32_t isNbestFinalActive(const nbestSearch *search)
{
    if (search == nullptr)
        return 0;
    const searchfC *net = search->net;
    for (uint32_t f = 0; f < net->nFinal; ++f) {
        const uint32_t s = net->finalStates[f];
        // A score of 0 is the frame's best after finishFrame's normalisation. A token entered at
        // the current clock does not count.
        if (s < net->S && search->entryTime[0][s] < search->clock && search->score[0][s] == 0)
            return 1;
    }
    return 0;
}

extern "C" uint32_t getNbestSearchResult(nbestSearch *search, pathRecord **words, pathRecord **markers,
                                         pathRecord **states, int32_t *total)
{
    if (search == nullptr) {
        // Without a decoder, the total reads 0 and no word is returned.
        if (total != nullptr)
            *total = 0;
        return 0;
    }
    const bool wantMarkers = (search->trace & TRACE_MARKERS) != 0;
    const bool wantStates = (search->trace & TRACE_STATE_RESULTS) != 0;
    pathRecord *const *records = search->paths;
    // Emptied first, so a call that finds no result hands out empty records.
    for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
        records[kind]->count = 0;
    // Token scores are relative to the frame's best; the cumulative history turns them back into
    // absolute sums.
    const int64_t best = search->clock == 0 ? 0 : search->bestHistory[search->clock - 1];
    const int32_t asked = total != nullptr ? *total : 0;
    // A negative *total asks for an absolute limit. For example, a request of -500 with best -300
    // gives a relative limit of -200.
    const int64_t limit = asked < 0 ? asked - best : int64_t{kResultLimit} + 1;
    const Choice choice = bestFinalToken(search, limit);
    int32_t sum = 0;
    if (choice.found) {
        const uint32_t k = choice.layer;
        const uint32_t s = choice.state;
        const uint32_t wanted = 1u << PATH_WORDS | (wantMarkers ? 1u << PATH_MARKERS : 0u) |
                                (wantStates ? 1u << PATH_STATES : 0u);
        const uint32_t link = nbestReadLink(search->link16[k], search->link32[k], s);
        // If the back-trace fails, every record is emptied; the result's total is still reported.
        if (traceNbestStamps(search->stamps, link, wanted, records, search->bestHistory, search->clock, 0) != 0) {
            for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
                records[kind]->count = 0;
        } else {
            appendEnd(records[PATH_WORDS], choice.end.word, search->clock);
            if (wantMarkers)
                appendEnd(records[PATH_MARKERS], choice.end.other, search->clock);
        }
        nameRecords(search, records);
        const int64_t absolute = search->score[k][s] + best;
        // The absolute sum is clamped to the int32 range.
        sum = static_cast<int32_t>(absolute < INT32_MIN ? INT32_MIN : absolute > INT32_MAX ? INT32_MAX : absolute);
        for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
            records[kind]->total = sum;
        // Only a request of 0 marks the token, so repeated calls with 0 step through the layers
        // best first.
        if (asked == 0)
            search->score[k][s] = kHandedOut;
    }
    if (total != nullptr)
        *total = sum;
    decoder_common::handOutPaths(records, wantMarkers, wantStates, words, markers, states);
    // The word count includes the end marker appended above.
    return records[PATH_WORDS]->count;
}

} // namespace nbest_search
