// The fast decoder's frame update: one in-place sweep over the states (in increasing order, so that every non-loop
// state reads its predecessors' tokens of the previous frame), then normalisation, stamp collection, the outputs the
// next frame needs and the beam adaptation. Nothing here allocates except the history tables' growth every
// historyStep frames and the stamp store's growth of a growable store.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Search/StampChain.h"
#include "Recognizer/ConstExp.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <type_traits>

// File-local names inside a namespace of the file's own, so that they meet no neighbour's in a unity batch.
namespace fast_update {
namespace {

constexpr int32_t kScoreLimit = 32767;
constexpr uint16_t kLastClock = 65534;  // an entry time of clock + 1 must stay below the not-visited mark
constexpr uint32_t kMinRebase = 32767;
constexpr int32_t kMaxAge = 2000;
// The own candidate of a start state that holds no token: below every score a start can bring.
constexpr int32_t kNoToken = -(1 << 30);

// T1[k] = 32768 e^(-k/8), k = 0..72, to the nearest integer.
constexpr std::array<int32_t, 73> makeCoarseExp()
{
    std::array<int32_t, 73> t{};
    for (int k = 0; k < 73; ++k)
        t[static_cast<size_t>(k)] = static_cast<int32_t>(32768.0 * recognizer_exp::exponential(-k / 8.0) + 0.5);
    return t;
}

// T2[j] = 65536 e^(-j/1024), j = 0..127, to the nearest integer; T2[0] held as 65535.
constexpr std::array<int32_t, 128> makeFineExp()
{
    std::array<int32_t, 128> t{};
    for (int j = 0; j < 128; ++j)
        t[static_cast<size_t>(j)] = static_cast<int32_t>(65536.0 * recognizer_exp::exponential(-j / 1024.0) + 0.5);
    t[0] = UINT16_MAX;
    return t;
}

constexpr std::array<int32_t, 73> kCoarseExp = makeCoarseExp();
constexpr std::array<int32_t, 128> kFineExp = makeFineExp();

// Clamps a score to -32767..32767.
inline int16_t clampScore(int64_t c)
{
    return static_cast<int16_t>(std::clamp<int64_t>(c, -kScoreLimit, kScoreLimit));
}

// A time t stored before a rebase by m: t - m, 0 when t < m; the not-visited mark stays.
inline uint16_t rebaseTime(uint16_t t, uint32_t m)
{
    if (t == SEARCH_NOT_VISITED)
        return t;
    return t < m ? 0 : static_cast<uint16_t>(t - m);
}

// A link of a 16-bit or 32-bit table (the other pointer null) in the 32-bit form; a 16-bit 32767 reads as none.
inline uint32_t readLink(const uint16_t *links16, const uint32_t *links32, uint32_t s)
{
    if (links32)
        return links32[s];
    return links16[s] >= STAMP_NONE16 ? STAMP_NONE32 : links16[s];
}

inline void writeLink(uint16_t *links16, uint32_t *links32, uint32_t s, uint32_t link)
{
    if (links32)
        links32[s] = link;
    else
        links16[s] = static_cast<uint16_t>(link & STAMP_NONE16);
}

// The token links of a state's own slot and of a loop state's second slot, in the store's width at the time.
inline uint32_t stateLink(const fastSearch *f, uint32_t s)
{
    return readLink(f->link16, f->link32, s);
}

inline void setStateLink(fastSearch *f, uint32_t s, uint32_t link)
{
    writeLink(f->link16, f->link32, s, link);
}

inline uint32_t loopLink(const fastSearch *f, uint32_t s)
{
    return readLink(f->loopLink16, f->loopLink32, s);
}

inline void setLoopLink(fastSearch *f, uint32_t s, uint32_t link)
{
    writeLink(f->loopLink16, f->loopLink32, s, link);
}

// Selects a when pick holds, else b, by masks: a plain conditional may be compiled into a branch, which mispredicts
// half the time on a choice between random scores.
template <typename T> inline T pickIf(bool pick, T a, T b)
{
    using U = std::make_unsigned_t<T>;
    const U mask = static_cast<U>(-static_cast<int32_t>(pick));
    return static_cast<T>((static_cast<U>(a) & mask) | (static_cast<U>(b) & static_cast<U>(~mask)));
}

// State s takes state q's link when taken, read and written in the store's width as setStateLink(stateLink(q))
// would, and keeps its own otherwise.
inline void takeLinkIf(fastSearch *f, uint32_t s, uint32_t q, bool taken)
{
    if (f->link32)
        f->link32[s] = pickIf(taken, f->link32[q], f->link32[s]);
    else
        f->link16[s] = pickIf(taken, std::min<uint16_t>(f->link16[q], STAMP_NONE16), f->link16[s]);
}

// A state with more successor entries than this keeps the span of its markers for the frame.
constexpr uint32_t kManySuccessors = 8;

// Where the markers lie among a state's successor entries: [begin, end), empty when it has none. A state with
// many successors (a garbage loop entering every word) passes tokens to many states in one frame; the span of the
// last such state is kept, so that its entries are scanned once, however many tokens of other states pass between.
struct MarkerSpan {
    uint32_t state;
    uint32_t begin;
    uint32_t end;
};

// One frame's sweep: the instance, the frame's constants, the start stamp shared by the frame's fresh starts and
// the marker span of the last predecessor a token came from.
struct Frame {
    fastSearch *f;
    const searchfC *net;
    uint16_t clock;
    int32_t reference; // r: the reference output, shifted into score units
    int32_t previousBest; // p
    bool spotting;
    bool plain; // no verification slots, no parity scoring, no state stamps: chain states may take the fast path
    uint32_t startStamp;
    bool legacySvReported;
    MarkerSpan markers;
    // The instance's beam settings and the frame's best stored score, held here in 32 bits while the sweep runs: no
    // 16-bit store into the state tables can alias them, so they stay in registers.
    int32_t beam;
    int32_t absFloor;
    int32_t shortPenalty;
    int32_t longPenalty;
    int32_t best;
};

using search_arcs::forEachSuccessorState;
using search_arcs::predecessors;
using search_arcs::successors;

// Where a token entering state j for the next frame is written once the sweep has passed the states below passed:
// a loop state among them takes it in its second slot, every other state in its own slot, which the sweep then
// skips as entered for the next frame.
inline bool inSecondSlot(const searchfC *net, uint32_t j, uint32_t passed)
{
    return j < net->nLoopStates && j < passed;
}

// One token slot of a state: its own, or a loop state's second slot.
struct Slot {
    int16_t *score;
    uint16_t *entryTime;
    uint16_t *link16;
    uint32_t *link32;
    int16_t *svScore;
    uint16_t *svCount;
};

inline Slot ownSlot(fastSearch *f)
{
    return {f->score, f->entryTime, f->link16, f->link32, f->svScore, f->svCount};
}

inline Slot secondSlot(fastSearch *f)
{
    return {f->loopScore, f->loopEntryTime, f->loopLink16, f->loopLink32, f->loopSvScore, f->loopSvCount};
}

// Gives state j of the slot a token entered at the given time: score, no link, a cleared verification pair.
inline void enterToken(const Slot &slot, uint32_t j, uint16_t time, int16_t score)
{
    slot.entryTime[j] = time;
    slot.score[j] = score;
    writeLink(slot.link16, slot.link32, j, STAMP_NONE32);
    if (slot.svScore) {
        slot.svScore[j] = 0;
        slot.svCount[j] = 0;
    }
}

// Visits state j: when it is not visited it enters for the next frame with the given score.
void visitState(Frame &fr, uint32_t j, uint32_t passed, int16_t score)
{
    const Slot slot = inSecondSlot(fr.net, j, passed) ? secondSlot(fr.f) : ownSlot(fr.f);
    if (slot.entryTime[j] == SEARCH_NOT_VISITED)
        enterToken(slot, j, static_cast<uint16_t>(fr.clock + 1), score);
}

// Visits every successor state of s (markers are crossed, not visited).
inline void visitSuccessors(Frame &fr, uint32_t s, uint32_t passed, int16_t score)
{
    forEachSuccessorState(fr.net, s, [&](uint32_t j) { visitState(fr, j, passed, score); });
}

// The frame's start stamp (id kStartStampId, time clock, no link, score 0, kind 0), added at its first use;
// STAMP_FULL when the store has no room.
uint32_t frameStartStamp(Frame &fr, uint32_t s)
{
    if (fr.startStamp == STAMP_FULL)
        fr.startStamp = addFastStamp(fr.f, kStartStampId, fr.clock, STAMP_NONE32, 0, STAMP_WORD, s,
                                     static_cast<int16_t>(fr.previousBest));
    return fr.startStamp;
}

// The link of a token passing from q into s: q's link, behind a state stamp of q when states are traced and a
// stamp for each marker between q and s. STAMP_FULL when the store had no room.
uint32_t enteringLink(Frame &fr, uint32_t s, uint32_t q)
{
    fastSearch *f = fr.f;
    const searchfC *net = fr.net;
    const int16_t best = static_cast<int16_t>(fr.previousBest);
    const int16_t score = f->score[q];
    uint32_t link = stateLink(f, q);
    if (f->trace & TRACE_STATES) {
        const uint16_t id = (f->trace & TRACE_ASAP) ? static_cast<uint16_t>(q) : f->stateModels[q].output;
        link = addFastStamp(f, id, fr.clock, link, score, STAMP_STATE, s, best);
        if (link == STAMP_FULL)
            return link;
    }
    uint32_t count = 0;
    const uint32_t *succ = successors(net, q, count);
    MarkerSpan span = {q, 0, count};
    if (count > kManySuccessors) {
        if (fr.markers.state != q) {
            fr.markers = {q, count, count};
            for (uint32_t i = 0; i < count; ++i) {
                if (succ[i] >= net->S) {
                    fr.markers.begin = std::min(fr.markers.begin, i);
                    fr.markers.end = i + 1;
                }
            }
        }
        span = fr.markers;
    }
    for (uint32_t i = span.begin; i < span.end; ++i) {
        if (succ[i] < net->S)
            continue;
        const uint32_t marker = succ[i] - net->S;
        if (marker < net->nWordMarkers)
            link = addFastStamp(f, static_cast<uint16_t>(marker), fr.clock, link, score, STAMP_WORD, s, best);
        else if (f->trace & TRACE_MARKERS)
            link = addFastStamp(f, static_cast<uint16_t>(marker), fr.clock, link, score, STAMP_MARKER, s, best);
        if (link == STAMP_FULL)
            return link;
    }
    return link;
}

// Accumulating verification form: adds e^(x/1024) / 256, wrapped to 16 bits, unless that lowers the sum; the count
// saturates at 65535.
inline void accumulateSvExp(int16_t &sum, uint16_t &count, int32_t x)
{
    const int16_t v = static_cast<int16_t>(sum + (exp1024(x) >> 4));
    if (v >= sum) {
        sum = v;
        count = static_cast<uint16_t>(std::min<uint32_t>(count + 1u, UINT16_MAX));
    }
}

// Thresholded verification form: outputs beyond the threshold add (x/2 + 512)/4, toward zero, clamped to
// -32767..32767; the count saturates at 65535.
inline void accumulateSvThreshold(int16_t &sum, uint16_t &count, int32_t x, int32_t threshold)
{
    if (x > threshold || -x > threshold) {
        sum = clampScore(sum + (x / 2 + 512) / 4);
        count = static_cast<uint16_t>(std::min<uint32_t>(count + 1u, UINT16_MAX));
    }
}

// The beam test: a score fails below the previous best by more than the beam, below the absolute floor, or below
// the state's own floor.
inline bool failsBeam(const Frame &fr, uint32_t s, int32_t c)
{
    return c - fr.previousBest < -fr.beam || c < fr.absFloor ||
           (fr.net->stateFloor && fr.net->stateFloor[s] > c);
}

// Whether some visited predecessor of s passes the beam test itself: then s stays visited with a dead token.
bool hasLivePredecessor(const Frame &fr, uint32_t s)
{
    const fastSearch *f = fr.f;
    uint32_t count = 0;
    uint32_t chain = 0;
    const uint32_t *pred = predecessors(fr.net, s, count, chain);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t q = pred[i];
        if (f->entryTime[q] <= fr.clock && !failsBeam(fr, q, f->score[q]))
            return true;
    }
    return false;
}

// Ends the token of s for this frame: a dead token entered for the next frame, or not visited at all.
void endToken(Frame &fr, uint32_t s, bool keepDead)
{
    const Slot slot = s < fr.net->nLoopStates ? secondSlot(fr.f) : ownSlot(fr.f);
    if (keepDead)
        enterToken(slot, s, static_cast<uint16_t>(fr.clock + 1), SEARCH_DEAD_SCORE);
    else
        slot.entryTime[s] = SEARCH_NOT_VISITED;
}

// The candidate a state takes this frame: its own token, a predecessor's or a fresh start.
enum : int64_t { kOwnToken = -1, kFreshStart = -2 };

struct Candidate {
    int32_t score;
    int64_t from; // a predecessor state, kOwnToken or kFreshStart
    const searchModel *model;
    int16_t svScore;
    uint16_t svCount;
};

// A predecessor with model q and score cq replaces the chosen candidate when it scores higher; on equal scores when
// its model stays shorter at most, then has the smaller output, then the smaller minimum duration. Evaluated without
// branches: on random scores the outcome is a coin toss that a branch would mispredict half the time.
inline bool replaces(int32_t cq, const searchModel &q, const Candidate &chosen)
{
    const searchModel &m = *chosen.model;
    const bool byOutput = (q.output < m.output) | ((q.output == m.output) & (q.minDur < m.minDur));
    const bool tie = (q.maxDur < m.maxDur) | ((q.maxDur == m.maxDur) & byOutput);
    return (cq > chosen.score) | ((cq == chosen.score) & tie);
}

// A parity state in its scoring frame: the observation on its own token, nothing else.
void scoreParityState(Frame &fr, uint32_t s, const searchModel &m, int32_t d)
{
    fastSearch *f = fr.f;
    int32_t c = (f->outputScore[m.output] >> 5) - fr.reference + f->score[s];
    if (d > m.maxDur)
        c += fr.longPenalty;
    const int16_t stored = clampScore(c);
    fr.best = std::max<int32_t>(fr.best, stored);
    if (s < fr.net->nLoopStates) {
        f->loopEntryTime[s] = f->entryTime[s];
        setLoopLink(f, s, stateLink(f, s));
        f->loopScore[s] = stored;
        if (f->loopSvScore) {
            f->loopSvScore[s] = f->svScore[s];
            f->loopSvCount[s] = f->svCount[s];
        }
    } else {
        f->score[s] = stored;
    }
}

// The steps of sweepState, in the order it takes them; each is inlined into it, as the sweep is the decoder's
// hot loop.

// The state's own token as the first candidate, past its model's longest duration paying the long penalty; below
// every other when it holds none. A loop state's second slot starts with its entry time and link.
[[gnu::always_inline]] inline Candidate ownCandidate(Frame &fr, uint32_t s, const searchModel &m, uint16_t entry,
                                                     bool visited, bool loop, int32_t d)
{
    fastSearch *f = fr.f;
    Candidate chosen = {kNoToken, kOwnToken, &m, 0, 0};
    if (visited) {
        chosen.score = f->score[s] + (d > m.maxDur ? fr.longPenalty : 0);
        if (fr.spotting) {
            chosen.svScore = f->svScore[s];
            chosen.svCount = f->svCount[s];
        }
    }
    if (loop) {
        f->loopEntryTime[s] = entry;
        setLoopLink(f, s, stateLink(f, s));
    }
    return chosen;
}

// Each visited predecessor q as a candidate: the entry bias b where q's arc carries it, the short penalty while q is
// below its model's shortest duration and, when starts are not entered in the sweep, q's model bias.
[[gnu::always_inline]] inline void gatherPredecessors(const Frame &fr, uint32_t s, uint16_t mode, int32_t b,
                                                      Candidate &chosen)
{
    const fastSearch *f = fr.f;
    const searchfC *net = fr.net;
    uint32_t predTotal = 0;
    uint32_t chain = 0;
    const uint32_t *pred = predecessors(net, s, predTotal, chain);
    for (uint32_t i = 0; i < predTotal; ++i) {
        const uint32_t q = pred[i];
        const uint16_t qEntry = f->entryTime[q];
        if (qEntry > fr.clock)
            continue;
        const searchModel &mq = f->stateModels[q];
        const int32_t dq = fr.clock + 1 - qEntry;
        int32_t cq = f->score[q];
        if (net->arcStart[q] & SEARCH_ARC_ENTRY_BIAS)
            cq += b;
        if (mq.minDur > dq)
            cq += fr.shortPenalty * (mq.minDur - dq);
        if (!(mode & SEARCH_START_IN_SWEEP))
            cq += mq.bias;
        const bool taken = replaces(cq, mq, chosen);
        chosen.score = taken ? cq : chosen.score;
        chosen.from = taken ? static_cast<int64_t>(q) : chosen.from;
        chosen.model = taken ? &mq : chosen.model;
        if (fr.spotting && taken) {
            chosen.svScore = f->svScore[q];
            chosen.svCount = f->svCount[q];
        }
    }
}

// A start state's fresh token, its start score with the entry bias b, replaces the candidate scoring less.
[[gnu::always_inline]] inline void offerStart(const Frame &fr, int32_t startIndex, int32_t b, int32_t &c,
                                              Candidate &chosen)
{
    const int32_t e = fr.f->startScore[startIndex] + b;
    if (c < e) {
        c = e;
        chosen.from = kFreshStart;
        chosen.svScore = 0;
        chosen.svCount = 0;
    }
}

// With starts entered in the sweep the observation comes before the beam test: the state's output less the
// reference (or its model's bias when not reference-normalised), and a verification state's output in the sum.
[[gnu::always_inline]] inline void observeBeforeBeam(const Frame &fr, const searchModel &m, uint16_t mode,
                                                     bool svState, int32_t &c, Candidate &chosen)
{
    const fastSearch *f = fr.f;
    c += (f->outputScore[m.output] >> 5) - ((mode & SEARCH_REFERENCE_NORMALISED) ? fr.reference : m.bias);
    if (svState) {
        const int32_t x = f->outputScore[m.svOutput];
        if (fr.net->svThreshold < 0)
            accumulateSvExp(chosen.svScore, chosen.svCount, x);
        else
            accumulateSvThreshold(chosen.svScore, chosen.svCount, x, fr.net->svThreshold);
    }
}

// The age and beam tests of a state that is no start this frame: false when its token ended here.
[[gnu::always_inline]] inline bool keepsToken(Frame &fr, uint32_t s, bool visited, uint16_t entry, int32_t c)
{
    if (visited && fr.clock - entry > kMaxAge) {
        endToken(fr, s, false);
        return false;
    }
    if (failsBeam(fr, s, c)) {
        endToken(fr, s, hasLivePredecessor(fr, s));
        return false;
    }
    return true;
}

// Otherwise the observation comes after the beam test: the state's output, less the reference where starts are
// scored, else with the verification state's output in the sum.
[[gnu::always_inline]] inline void observeAfterBeam(Frame &fr, const searchModel &m, bool svState, int32_t &c,
                                                    Candidate &chosen)
{
    const fastSearch *f = fr.f;
    c += f->outputScore[m.output] >> 5;
    if (fr.net->startScores) {
        c -= fr.reference;
    } else if (svState) {
        if (fr.net->svThreshold >= 0 && !fr.legacySvReported) {
            std::printf("ERROR: nnsv SV not implemented for this block of legacy code\n");
            fr.legacySvReported = true;
        }
        accumulateSvExp(chosen.svScore, chosen.svCount, f->outputScore[m.svOutput]);
    }
}

// A token entering s (a predecessor's or a fresh start) takes its link and the next frame's entry time and visits
// the successors of s, with its own score plus the short penalty in parity mode, else dead. False when the stamp
// store had no room for its stamps: the token is dropped.
[[gnu::always_inline]] inline bool enterChosen(Frame &fr, uint32_t s, const searchModel &m, uint16_t mode, bool loop,
                                               int32_t d, int32_t c, const Candidate &chosen)
{
    fastSearch *f = fr.f;
    const uint32_t link = chosen.from == kFreshStart ? frameStartStamp(fr, s)
                                                      : enteringLink(fr, s, static_cast<uint32_t>(chosen.from));
    if (link == STAMP_FULL) {
        endToken(fr, s, false);
        return false;
    }
    const uint16_t next = static_cast<uint16_t>(fr.clock + 1);
    if (loop) {
        f->loopEntryTime[s] = next;
        setLoopLink(f, s, link);
    } else {
        f->entryTime[s] = next;
        setStateLink(f, s, link);
    }
    int16_t successorScore = SEARCH_DEAD_SCORE;
    if (f->parityMode) {
        int32_t sc = c + ((mode & SEARCH_START_IN_SWEEP) ? 0 : m.bias);
        if (m.minDur + 1 - d > 0)
            sc += fr.shortPenalty * (m.minDur + 1 - d);
        successorScore = clampScore(sc);
    }
    visitSuccessors(fr, s, s + 1, successorScore);
    return true;
}

// The token's score, clamped, and its verification pair in the slot the state writes this frame.
[[gnu::always_inline]] inline void storeToken(Frame &fr, uint32_t s, bool loop, int32_t c, const Candidate &chosen)
{
    const int16_t stored = clampScore(c);
    fr.best = std::max<int32_t>(fr.best, stored);
    const Slot slot = loop ? secondSlot(fr.f) : ownSlot(fr.f);
    slot.score[s] = stored;
    if (slot.svScore) {
        slot.svScore[s] = chosen.svScore;
        slot.svCount[s] = chosen.svCount;
    }
}

// One state of the sweep; startIndex is the start-list entry of s when starts are entered inside the sweep, else -1.
void sweepState(Frame &fr, uint32_t s, int32_t startIndex)
{
    fastSearch *f = fr.f;
    const uint16_t mode = f->mode;
    const searchModel &m = f->stateModels[s];
    const uint16_t entry = f->entryTime[s];
    const bool visited = entry <= fr.clock;
    const bool loop = s < fr.net->nLoopStates;
    const int32_t d = fr.clock + 1 - entry;
    const int32_t b = (mode & SEARCH_REFERENCE_NORMALISED) ? m.bias : 0;
    const uint32_t arc = fr.net->arcStart[s];

    if (f->parityMode && visited && (fr.clock & 1u) == (arc >> 31)) {
        scoreParityState(fr, s, m, d);
        return;
    }

    Candidate chosen = ownCandidate(fr, s, m, entry, visited, loop, d);
    gatherPredecessors(fr, s, mode, b, chosen);
    int32_t c = chosen.score;
    if (startIndex >= 0)
        offerStart(fr, startIndex, b, c, chosen);

    const bool svState = fr.spotting && (arc & SEARCH_ARC_SV_STATE);
    if (mode & SEARCH_START_IN_SWEEP)
        observeBeforeBeam(fr, m, mode, svState, c, chosen);
    if (startIndex < 0 && !keepsToken(fr, s, visited, entry, c))
        return;
    if (!(mode & SEARCH_START_IN_SWEEP))
        observeAfterBeam(fr, m, svState, c, chosen);

    if (chosen.from != kOwnToken && !enterChosen(fr, s, m, mode, loop, d, c, chosen))
        return;
    storeToken(fr, s, loop, c, chosen);
}

// Whether s is the common state of a word's chain in a plain frame: its one predecessor s + 1 passes it no marker
// (s + 1 has no successor but s), and it has no second slot.
inline bool isPlainChainState(const Frame &fr, uint32_t s)
{
    const searchfC *net = fr.net;
    return fr.plain && s >= net->nLoopStates && net->predCount[s] == SEARCH_CHAIN &&
           net->succCount[s + 1] == SEARCH_CHAIN;
}

// visitState with a dead token for a successor j of a state whose token was taken from its predecessor; the one
// test of both conditions is rarely true and so well predicted, where a test of taken alone would not be.
inline void visitStateIfTaken(Frame &fr, uint32_t j, uint32_t passed, bool taken)
{
    const uint16_t entry = inSecondSlot(fr.net, j, passed) ? fr.f->loopEntryTime[j] : fr.f->entryTime[j];
    if (taken & (entry == SEARCH_NOT_VISITED))
        visitState(fr, j, passed, SEARCH_DEAD_SCORE);
}

// sweepState for a plain chain state that is no start this frame: the same result, with the choice between its own
// token and its predecessor's, and the entry of the chosen token, made without branches (on random scores the
// choice is a coin toss that a branch would mispredict half the time).
void sweepChainState(Frame &fr, uint32_t s)
{
    fastSearch *f = fr.f;
    const searchfC *net = fr.net;
    const uint16_t mode = f->mode;
    const bool startInSweep = mode & SEARCH_START_IN_SWEEP;
    const searchModel &m = f->stateModels[s];
    const uint16_t entry = f->entryTime[s];
    const int32_t d = fr.clock + 1 - entry;
    const int32_t b = (mode & SEARCH_REFERENCE_NORMALISED) ? m.bias : 0;
    const Candidate own = {f->score[s] + (d > m.maxDur ? fr.longPenalty : 0), kOwnToken, &m, 0, 0};

    const uint32_t q = s + 1;
    const searchModel &mq = f->stateModels[q];
    const uint16_t qEntry = f->entryTime[q];
    const int32_t dq = fr.clock + 1 - qEntry;
    const int32_t cq = f->score[q] + ((net->arcStart[q] & SEARCH_ARC_ENTRY_BIAS) ? b : 0) +
                       (mq.minDur > dq ? fr.shortPenalty * (mq.minDur - dq) : 0) + (startInSweep ? 0 : mq.bias);
    const bool taken = (qEntry <= fr.clock) & replaces(cq, mq, own);

    int32_t c = pickIf(taken, cq, own.score);
    if (startInSweep)
        c += (f->outputScore[m.output] >> 5) - ((mode & SEARCH_REFERENCE_NORMALISED) ? fr.reference : m.bias);
    if (fr.clock - entry > kMaxAge) {
        endToken(fr, s, false);
        return;
    }
    if (failsBeam(fr, s, c)) {
        endToken(fr, s, hasLivePredecessor(fr, s));
        return;
    }
    if (!startInSweep) {
        c += f->outputScore[m.output] >> 5;
        if (net->startScores)
            c -= fr.reference;
    }

    // The predecessor passes no marker and no state stamp is traced: its token enters with its link unchanged.
    takeLinkIf(f, s, q, taken);
    f->entryTime[s] = pickIf(taken, static_cast<uint16_t>(fr.clock + 1), entry);
    forEachSuccessorState(net, s, [&](uint32_t j) { visitStateIfTaken(fr, j, s + 1, taken); });

    const int16_t stored = clampScore(c);
    fr.best = std::max<int32_t>(fr.best, stored);
    f->score[s] = stored;
}

// A loop state the sweep skips keeps its own slot (not visited, or entered for the next frame): its second slot,
// which becomes current at the frame end, takes a copy.
inline void keepSkippedLoopState(fastSearch *f, uint32_t s)
{
    f->loopEntryTime[s] = f->entryTime[s];
    f->loopScore[s] = f->score[s];
    setLoopLink(f, s, stateLink(f, s));
    if (f->loopSvScore) {
        f->loopSvScore[s] = f->svScore[s];
        f->loopSvCount[s] = f->svCount[s];
    }
}

// The sweep over every state; the number of states it scored.
uint32_t sweepStates(Frame &fr)
{
    fastSearch *f = fr.f;
    const searchfC *net = fr.net;
    const bool startsInSweep = net->startScores && (f->mode & SEARCH_START_IN_SWEEP);
    int32_t nextStart = startsInSweep ? static_cast<int32_t>(net->nStart) - 1 : -1;
    uint32_t swept = 0;
    for (uint32_t s = 0; s < net->S; ++s) {
        int32_t startIndex = -1;
        if (nextStart >= 0 && net->startStates[nextStart] == s)
            startIndex = nextStart--;
        if (f->entryTime[s] > fr.clock && startIndex < 0) {
            if (s < net->nLoopStates)
                keepSkippedLoopState(f, s);
            continue;
        }
        ++swept;
        if (startIndex < 0 && isPlainChainState(fr, s))
            sweepChainState(fr, s);
        else
            sweepState(fr, s, startIndex);
    }
    return swept;
}

// Starts entered before the sweep: a start state takes its start score when it is not visited or scores less.
void enterStarts(Frame &fr)
{
    fastSearch *f = fr.f;
    const searchfC *net = fr.net;
    for (uint32_t k = 0; k < net->nStart; ++k) {
        const uint32_t s = net->startStates[k];
        if (f->entryTime[s] != SEARCH_NOT_VISITED && f->startScore[k] <= f->score[s])
            continue;
        const uint32_t link = frameStartStamp(fr, s);
        if (link == STAMP_FULL)
            continue;
        visitSuccessors(fr, s, 0, SEARCH_DEAD_SCORE);
        enterToken(ownSlot(f), s, fr.clock, f->startScore[k]);
        setStateLink(f, s, link);
    }
}

// A spot counting down before it is reported; its path records keep frames that the rebase must move.
inline bool spotPending(const fastSearch *f, uint32_t k)
{
    return f->spotCountdown && f->spotCountdown[k] != 0;
}

// The path record sets of the pending spots, handed to fn one set (PATH_KINDS records) at a time.
template <typename Fn> void forEachPendingSpot(fastSearch *f, Fn fn)
{
    if (f->pendingSpot != 0)
        fn(f->bestPaths);
    if (!f->spotPaths)
        return;
    for (uint32_t k = 0; k < f->finalCount; ++k)
        if (spotPending(f, k))
            fn(f->spotPaths + static_cast<size_t>(k) * PATH_KINDS);
}

// The smallest frame the decoder still needs: entry times, stamps in use and the starts of pending spots.
uint32_t earliestNeededFrame(fastSearch *f)
{
    const searchfC *net = f->net;
    uint32_t m = SEARCH_NOT_VISITED;
    for (uint32_t s = 0; s < net->S; ++s)
        m = std::min<uint32_t>(m, f->entryTime[s]);
    for (uint32_t s = 0; s < net->nLoopStates; ++s)
        m = std::min<uint32_t>(m, f->loopEntryTime[s]);
    const stampStore *store = f->stamps;
    for (uint32_t i = 0; store && i < store->capacity; ++i)
        if (!stamp_chain::isFree(store, i))
            m = std::min<uint32_t>(m, store->time[i]);
    forEachPendingSpot(f, [&m](pathRecord **paths) {
        const pathRecord *words = paths[PATH_WORDS];
        if (words && words->count > 0)
            m = std::min<uint32_t>(m, words->startFrame[0]);
    });
    return m;
}

// Moves every stored time down by at least 32767 frames when the clock reaches its last value, so that entry times
// of clock + 1 stay below the not-visited mark; clockBase keeps the frames removed.
void rebaseClock(fastSearch *f)
{
    const searchfC *net = f->net;
    const uint32_t m = std::max(earliestNeededFrame(f), kMinRebase);
    for (uint32_t s = 0; s < net->S; ++s)
        f->entryTime[s] = rebaseTime(f->entryTime[s], m);
    for (uint32_t s = 0; s < net->nLoopStates; ++s)
        f->loopEntryTime[s] = rebaseTime(f->loopEntryTime[s], m);
    stampStore *store = f->stamps;
    for (uint32_t i = 0; store && i < store->capacity; ++i)
        if (!stamp_chain::isFree(store, i))
            store->time[i] = rebaseTime(store->time[i], m);
    forEachPendingSpot(f, [m](pathRecord **paths) {
        for (uint32_t kind = 0; kind < PATH_KINDS; ++kind) {
            pathRecord *r = paths[kind];
            for (uint32_t i = 0; r && i < r->count; ++i) {
                r->startFrame[i] = rebaseTime(r->startFrame[i], m);
                r->endFrame[i] = rebaseTime(r->endFrame[i], m);
            }
        }
    });
    const uint32_t kept = std::min<uint32_t>(f->historySize, f->clock);
    if (m < kept) {
        if (f->refHistory)
            std::memmove(f->refHistory, f->refHistory + m, (kept - m) * sizeof(*f->refHistory));
        if (f->bestHistory)
            std::memmove(f->bestHistory, f->bestHistory + m, (kept - m) * sizeof(*f->bestHistory));
    }
    f->clock = m > kLastClock - 1u ? 0 : static_cast<uint16_t>(kLastClock - m);
    f->clockBase += m;
}

// Subtracts the normaliser from the scores of visited states; a dead token stays the dead mark, which the spot
// decision tells from live scores. A loop of its own, free of calls and branches, so that it is vectorised.
void normaliseScores(fastSearch *f, int32_t normaliser)
{
    int16_t *score = f->score;
    const uint16_t *entryTime = f->entryTime;
    for (uint32_t s = 0; s < f->net->S; ++s) {
        const int16_t v = score[s];
        const bool kept = entryTime[s] == SEARCH_NOT_VISITED || v == SEARCH_DEAD_SCORE;
        score[s] = kept ? v : clampScore(v - normaliser);
    }
}

// Keeps a token's stamps in use, down to the first one an earlier token already kept. Every kept stamp's chain is
// kept, so the token's own stamp is marked without testing it (whether an earlier token shares it is a coin toss a
// branch would often mispredict) and the walk goes on only while the stamps before it are still free.
inline void keepTokenStamps(stampStore *store, uint32_t link)
{
    const uint32_t first = stamp_chain::chainStart(store, link);
    if (first == store->capacity)
        return;
    stamp_chain::markInUse(store, first);
    for (uint32_t i = stamp_chain::previousStamp(store, first); i < store->capacity && stamp_chain::isFree(store, i);
         i = stamp_chain::previousStamp(store, i))
        stamp_chain::markInUse(store, i);
}

// The frame end: loop states take their second slot, scores are normalised, the stamps of live tokens are kept and
// the outputs of visited states marked for the next frame.
void finishFrame(fastSearch *f, uint32_t visited)
{
    const searchfC *net = f->net;
    f->activeTotal += visited;
    f->activeMax = std::max(f->activeMax, visited);
    const int32_t normaliser = net->startScores ? 0 : f->frameBest;
    std::memset(f->outputNeeded, 0, f->outputSlots);
    stampStore *store = f->stamps;
    markStampsFree(store);
    for (uint32_t s = 0; s < net->nLoopStates; ++s) {
        f->entryTime[s] = f->loopEntryTime[s];
        f->score[s] = f->loopScore[s];
        setStateLink(f, s, loopLink(f, s));
        if (f->svScore && f->loopSvScore) {
            f->svScore[s] = f->loopSvScore[s];
            f->svCount[s] = f->loopSvCount[s];
        }
    }
    normaliseScores(f, normaliser);
    const bool secondOutputs = net->flags & SEARCH_SECOND_OUTPUTS;
    const uint32_t secondBank = net->nOutputs - 3u;
    for (uint32_t s = 0; s < net->S; ++s) {
        if (f->entryTime[s] == SEARCH_NOT_VISITED)
            continue;
        const uint16_t output = f->stateModels[s].output;
        f->outputNeeded[output] = 1;
        if (secondOutputs)
            f->outputNeeded[secondBank + output] = 1;
        keepTokenStamps(store, stateLink(f, s));
    }
    f->beam = decoder_common::nextBeam(f->beam, f->maxBeam, f->weight, net->S, visited);
    if (!net->startScores && decoder_common::reserveHistory(f)) {
        const int64_t before = f->clock == 0 ? 0 : f->bestHistory[f->clock - 1];
        f->bestHistory[f->clock] = static_cast<int32_t>(
            std::clamp<int64_t>(before + f->frameBest, INT32_MIN, INT32_MAX));
    }
    f->clock = static_cast<uint16_t>(f->clock + 1);
}

} // namespace
} // namespace fast_update

extern "C" {

int32_t exp1024(int32_t x)
{
    if (x >= 0)
        return 4096;
    if (x < -9227)
        return 0;
    const int32_t y = -x;
    const int64_t product = static_cast<int64_t>(fast_update::kCoarseExp[static_cast<size_t>(y >> 7)]) *
                            fast_update::kFineExp[static_cast<size_t>(y & 127)];
    return static_cast<int32_t>((product + (1 << 18)) >> 19);
}

void updateFastSearch(fastSearch *search)
{
    if (!search || !search->net || !search->score || !search->outputScore)
        return;
    const searchfC *net = search->net;
    if (search->clock >= fast_update::kLastClock)
        fast_update::rebaseClock(search);

    const bool spotting = (search->mode & SEARCH_SPOTTING) && search->svScore;
    const bool plain = !search->svScore && !search->parityMode && !(search->trace & TRACE_STATES);
    fast_update::Frame fr = {search, net, search->clock, search->outputScore[net->nOutputs - 3u] >> 5, 0, spotting,
                             plain, STAMP_FULL, false, {UINT32_MAX, 0, 0}, search->beam, search->absFloor,
                             search->shortPenalty, search->longPenalty, SEARCH_DEAD_SCORE};
    if (!net->startScores && decoder_common::reserveHistory(search))
        search->refHistory[search->clock] = static_cast<int16_t>(fr.reference);
    if (net->startScores && !(search->mode & SEARCH_START_IN_SWEEP))
        fast_update::enterStarts(fr);
    fr.previousBest = net->startScores ? search->frameBest : 0;

    const uint32_t visited = fast_update::sweepStates(fr);
    search->frameBest = static_cast<int16_t>(fr.best);
    fast_update::finishFrame(search, visited);
}

} // extern "C"
