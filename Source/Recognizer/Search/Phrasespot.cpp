// The fast decoder's spot decision and results: which final state's path is reported and when (the delay, the ASAP
// wait, the duration term, repeated words), the best path as named word, marker and state segments, and the
// reference-score sums and duration measures behind them.
#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/StampChain.h"

#include <kve/kve_recognizer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace phrasespot {

constexpr int32_t kNoDuration = -8191;
constexpr int32_t kNoSvScore = -8193;
constexpr int32_t kLnOf128 = 1242;
constexpr uint32_t kRepeatBlockMs = 300;

char *text(const char *name)
{
    return const_cast<char *>(name);
}

int32_t saturated(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value));
}

// floor(sqrt(v)) bit by bit.
uint64_t integerSqrt(uint64_t v)
{
    uint64_t root = 0;
    for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
    }
    return root;
}

// num × 4096 / den, with den 0 giving 0 and den -1 giving -num × 4096; saturated into 32 bits.
int32_t ratioQ12(int64_t num, int64_t den)
{
    if (den == 0)
        return 0;
    if (den == -1)
        return saturated(-num * 4096);
    return saturated(num * 4096 / den);
}

uint32_t absoluteFrame(const fastSearch *search, uint32_t frame)
{
    return frame + search->clockBase;
}

bool visited(const fastSearch *search, uint32_t s)
{
    return search->entryTime[s] <= search->clock;
}

uint32_t linkOf(const fastSearch *search, uint32_t s)
{
    return search->link16 != nullptr ? uint32_t{search->link16[s]} : search->link32[s];
}

// The spot score of final state k: its live token, lowered by the short-duration penalty while it is short of its
// model's minDur when the network asks for it. False when the state holds no live token.
bool finalScore(const fastSearch *search, uint32_t k, int32_t *score)
{
    const searchfC *net = search->net;
    const uint32_t s = net->finalStates[k];
    if (!visited(search, s) || search->score[s] == SEARCH_DEAD_SCORE)
        return false;
    int32_t v = search->score[s];
    const int32_t shortBy = int32_t{net->models[net->stateModel[s]].minDur} - (search->clock - search->entryTime[s]);
    if ((search->mode & SEARCH_SHORT_AT_SPOT) != 0 && shortBy > 0)
        v += search->shortPenalty * shortBy;
    *score = v;
    return true;
}

// The first frame of the path ending in state s: the time of its oldest stamp (the start stamp).
uint32_t pathStartFrame(const fastSearch *search, uint32_t s)
{
    const stampStore *store = search->stamps;
    uint32_t frame = search->clock;
    uint32_t steps = 0;
    for (uint32_t i = stamp_chain::chainStart(store, linkOf(search, s)); i < store->capacity && steps < store->capacity;
         i = stamp_chain::previousStamp(store, i), ++steps)
        frame = store->time[i];
    return frame;
}

const char *markerText(const searchfC *net, uint32_t m)
{
    return m < net->nMarkers ? reinterpret_cast<const char *>(net->namePool + net->markerName[m]) : "";
}

// The phone (entry) or temporary phone (N + map index) of the first names object named name; kNone16 when none.
uint16_t phoneIndex(const nnNames *names, const char *name)
{
    if (names == nullptr)
        return kNone16;
    const auto *pool = reinterpret_cast<const char *>(names->textA);
    for (uint32_t i = 0; i < names->entryCount; ++i)
        if (std::strcmp(pool + names->entries[i].nameOffset, name) == 0)
            return static_cast<uint16_t>(i);
    for (uint32_t j = 0; j < names->mapCount && names->entryCount + j < kNone16; ++j) {
        const int32_t offset = names->maps[j].value;
        if (offset >= 0 && static_cast<uint32_t>(offset) < names->textALength &&
            std::memchr(pool + offset, 0, names->textALength - static_cast<uint32_t>(offset)) != nullptr &&
            std::strcmp(pool + offset, name) == 0)
            return static_cast<uint16_t>(names->entryCount + j);
    }
    return kNone16;
}

// Names the entries of freshly traced records: words by their marker, markers by their marker with the phone of the
// first names object as id, states by their output (a stamp holds the state itself under the ASAP delay).
void nameRecords(const fastSearch *search, pathRecord *const *records)
{
    const searchfC *net = search->net;
    if (pathRecord *words = records[PATH_WORDS]; words != nullptr) {
        words->nameOwnership = 2;
        for (uint32_t i = 0; i < words->count; ++i)
            words->name[i] = text(words->id[i] == kStartStampId ? "" : markerText(net, words->id[i]));
    }
    if (pathRecord *markers = records[PATH_MARKERS]; markers != nullptr) {
        markers->nameOwnership = 2;
        const nnNames *first = net->NNN != 0 ? search->names[0] : nullptr;
        for (uint32_t i = 0; i < markers->count; ++i) {
            const char *name = markerText(net, markers->stampId[i]);
            markers->name[i] = text(name);
            markers->id[i] = phoneIndex(first, name);
        }
    }
    if (pathRecord *states = records[PATH_STATES]; states != nullptr) {
        states->nameOwnership = 2;
        for (uint32_t i = 0; i < states->count; ++i) {
            uint32_t output = states->stampId[i];
            if ((search->trace & TRACE_ASAP) != 0)
                output = states->stampId[i] < net->S ? net->models[net->stateModel[states->stampId[i]]].output : 0u;
            states->id[i] = static_cast<uint16_t>(output);
            states->name[i] = text(decoder_common::outputName(search->net, search->names, output));
        }
    }
}

// Traces the path ending in state s into records (words; markers and states when traced) and names them.
int32_t tracePath(const fastSearch *search, uint32_t s, pathRecord *const *records)
{
    uint32_t wanted = 1u << PATH_WORDS;
    if ((search->trace & TRACE_MARKERS) != 0)
        wanted |= 1u << PATH_MARKERS;
    if ((search->trace & TRACE_STATE_RESULTS) != 0)
        wanted |= 1u << PATH_STATES;
    pathRecord *chosen[PATH_KINDS] = {};
    for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
        chosen[kind] = (wanted >> kind & 1u) != 0 ? records[kind] : nullptr;
    const int32_t *cumulative = search->net->startScores == nullptr ? search->bestHistory : nullptr;
    if (traceStamps(search->stamps, linkOf(search, s), wanted, chosen, cumulative, search->clock,
                    search->clockBase) != 0)
        return -1;
    nameRecords(search, chosen);
    return 0;
}

// Frames the spot decision waits: SEARCH_DELAY_NONE waits none, the ASAP delay one frame before its own wait.
uint32_t waitFrames(const fastSearch *search)
{
    if (search->delayFrames == SEARCH_DELAY_NONE)
        return 0;
    if (search->delayFrames == SEARCH_DELAY_ASAP)
        return 1;
    return search->delayFrames;
}

// With PHRASESPOT_ANY_SCORE a spot must beat the last reported score. Otherwise, unless overlaps are allowed, a spot
// that starts at or before the last reported one's end is ignored where the overlap rule holds: always while
// spotting, and in the single-best form while a delay is set (without one, repeated words are blocked instead).
bool acceptable(const fastSearch *search, uint32_t options, int32_t score, uint32_t start)
{
    if ((options & PHRASESPOT_ANY_SCORE) != 0)
        return score > search->lastSpotScore;
    const bool overlapRule = (search->mode & SEARCH_SPOTTING) != 0 || search->delayFrames != SEARCH_DELAY_NONE;
    return !overlapRule || search->allowOverlap != 0 || search->lastSpotEnd < 0 ||
           start > static_cast<uint32_t>(search->lastSpotEnd);
}

// The spot score with the duration term of a network with final values: score - ((-(v × finalValues[k])) >> 11).
int32_t withDurationTerm(const fastSearch *search, uint32_t k, int32_t score, const pathRecord *markers)
{
    const searchfC *net = search->net;
    const nnNames *first = net->NNN != 0 ? search->names[0] : nullptr;
    if (net->finalValues == nullptr || (search->trace & TRACE_MARKERS) == 0 || first == nullptr || markers == nullptr)
        return score;
    const int32_t period = net->framePeriod >= 2147483647.0f ? INT32_MAX : static_cast<int32_t>(net->framePeriod);
    const int64_t v = spotDurationScore(markers, first, period);
    return saturated(score - ((-(v * net->finalValues[k])) >> 11));
}

// The ASAP wait: some visited state off the pending path may still end above it.
bool mayBeOvertaken(const fastSearch *search)
{
    const searchfC *net = search->net;
    if (search->endEstimate == nullptr)
        return false;
    const uint32_t last = net->finalStates[search->pendingFinal];
    const pathRecord *states = search->bestPaths[PATH_STATES];
    const int64_t bar = int64_t{search->pendingScore} + search->endEstimate[last];
    for (uint32_t s = 0; s < net->S; ++s) {
        if (s == last || !visited(search, s) || search->score[s] == SEARCH_DEAD_SCORE)
            continue;
        bool onPath = false;
        for (uint32_t i = 0; states != nullptr && i < states->count && !onPath; ++i)
            onPath = states->stampId[i] == s;
        if (!onPath && int64_t{search->score[s]} + search->endEstimate[s] + 100 >= bar)
            return true;
    }
    return false;
}

// Repeated words under no delay: the spot's last word is reported once per 300 ms block; a repeat inside the block,
// or a "nota#" word standing for another word, is suppressed and extends that word's block.
bool passesWordBlock(fastSearch *search, pathRecord *words)
{
    const searchfC *net = search->net;
    if (words->count == 0 || words->id[words->count - 1] >= net->nWordMarkers)
        return true;
    const uint32_t m = words->id[words->count - 1];
    const uint32_t target = net->wordMap != nullptr && m < net->nWordMap ? net->wordMap[m] : m;
    const uint32_t now = absoluteFrame(search, search->clock);
    const double blockFrames = static_cast<double>(kRepeatBlockMs) / net->framePeriod;
    const uint32_t until = now + static_cast<uint32_t>(blockFrames > UINT16_MAX ? UINT16_MAX : blockFrames);
    if (target == m && now > search->wordBlock[m]) {
        search->wordBlock[m] = until;
        return true;
    }
    if (target < net->nWordMarkers)
        search->wordBlock[target] = until;
    words->count = 0;
    return false;
}

void handOut(pathRecord *const *records, const fastSearch *search, pathRecord **words, pathRecord **markers,
             pathRecord **states)
{
    decoder_common::handOutPaths(records, (search->trace & TRACE_MARKERS) != 0,
                                 (search->trace & TRACE_STATE_RESULTS) != 0, words, markers, states);
}

// The single-best form: one pending spot, the best final state's path.
int32_t checkSingleBest(fastSearch *search, int32_t *limit, uint32_t options, pathRecord **words,
                        pathRecord **markers, pathRecord **states)
{
    const searchfC *net = search->net;
    int32_t best = (options & PHRASESPOT_ANY_SCORE) != 0 ? -32767 : 0;
    int32_t found = -1;
    const int32_t ceiling = limit != nullptr ? *limit : INT32_MAX;
    for (uint32_t k = 0; k < net->nFinal; ++k) {
        int32_t score;
        if (finalScore(search, k, &score) && score > best && score < ceiling) {
            best = score;
            found = static_cast<int32_t>(k);
        }
    }
    if (found >= 0 && limit != nullptr)
        *limit = best;
    if (found < 0 && search->pendingSpot == 0)
        return 0;
    if (found >= 0 && (search->pendingSpot == 0 || search->pendingScore < best)) {
        const uint32_t s = net->finalStates[found];
        const uint32_t start = absoluteFrame(search, pathStartFrame(search, s));
        if (acceptable(search, options, best, start) && tracePath(search, s, search->bestPaths) == 0) {
            search->pendingSpot = static_cast<uint16_t>(waitFrames(search) + 1);
            search->pendingScore = best;
            search->pendingFinal = static_cast<uint32_t>(found);
            search->pendingStart = start;
            search->pendingEnd = absoluteFrame(search, search->clock);
        }
    }
    if (search->pendingSpot == 0)
        return 0;
    search->pendingSpot = static_cast<uint16_t>(search->pendingSpot - 1);
    if (search->pendingSpot != 0 && (options & PHRASESPOT_REPORT_NOW) == 0)
        return 0;
    if (search->delayFrames == SEARCH_DELAY_ASAP && (options & PHRASESPOT_REPORT_NOW) == 0 && mayBeOvertaken(search)) {
        search->pendingSpot = 1;
        return 0;
    }
    search->pendingSpot = 0;
    const int32_t score =
        withDurationTerm(search, search->pendingFinal, search->pendingScore, search->bestPaths[PATH_MARKERS]);
    if (score < 0 && (options & PHRASESPOT_ANY_SCORE) == 0)
        return 0;
    if (search->delayFrames == SEARCH_DELAY_NONE && !passesWordBlock(search, search->bestPaths[PATH_WORDS]))
        return 0;
    handOut(search->bestPaths, search, words, markers, states);
    search->lastSpotEnd = static_cast<int32_t>(search->pendingEnd);
    search->lastSpotScore = score;
    return 1;
}

// Takes final state k's new candidate as its pending spot, when it is acceptable and survives the duration term.
void takeCandidate(fastSearch *search, uint32_t k, int32_t score, uint32_t options)
{
    const searchfC *net = search->net;
    const uint32_t s = net->finalStates[k];
    const uint32_t start = absoluteFrame(search, pathStartFrame(search, s));
    if (!acceptable(search, options, score, start))
        return;
    const int32_t sv = search->svCount[s] != 0 ? search->svScore[s] * 32 / search->svCount[s] : kNoSvScore;
    // The records of an older pending spot are overwritten here, so a failure drops it as well.
    search->spotCountdown[k] = 0;
    if (traceSpotPath(search, k) != 0)
        return;
    const int32_t recorded = withDurationTerm(search, k, score, search->spotPaths[k * PATH_KINDS + PATH_MARKERS]);
    if (recorded < 0 && (options & PHRASESPOT_ANY_SCORE) == 0)
        return;
    search->spotScore[k] = recorded;
    search->spotStart[k] = start;
    search->spotEnd[k] = absoluteFrame(search, search->clock);
    search->spotSvScore[k] = sv;
    search->spotCountdown[k] = static_cast<uint16_t>(waitFrames(search) + 1);
}

// The spotting form: a pending spot per final state; the best due spot is reported once no other counts down.
int32_t checkSpotting(fastSearch *search, uint32_t options, pathRecord **words, pathRecord **markers,
                      pathRecord **states)
{
    const searchfC *net = search->net;
    const int32_t lowest = (options & PHRASESPOT_ANY_SCORE) != 0 ? -32767 : 0;
    for (uint32_t k = 0; k < net->nFinal; ++k) {
        int32_t score;
        if (!finalScore(search, k, &score) || score < lowest ||
            (search->spotCountdown[k] != 0 && score <= search->spotScore[k]))
            continue;
        takeCandidate(search, k, score, options);
    }
    bool counting = false;
    int32_t winner = -1;
    for (uint32_t k = 0; k < net->nFinal; ++k) {
        const uint16_t c = search->spotCountdown[k];
        if (c == 0)
            continue;
        if (c > 1 && (options & PHRASESPOT_REPORT_NOW) == 0) {
            search->spotCountdown[k] = static_cast<uint16_t>(c - 1);
            counting = true;
            continue;
        }
        // Due: it stays due (countdown 1) until it is reported or loses to a better due spot.
        search->spotCountdown[k] = 1;
        if (winner < 0 || search->spotScore[k] > search->spotScore[winner]) {
            if (winner >= 0)
                search->spotCountdown[winner] = 0;
            winner = static_cast<int32_t>(k);
        } else {
            search->spotCountdown[k] = 0;
        }
    }
    if (winner < 0 || counting)
        return 0;
    search->spotCountdown[winner] = 0;
    const int32_t sv = search->spotSvScore[winner];
    search->reportedSvScore = sv == kNoSvScore ? 8192 : sv;
    handOut(search->spotPaths + static_cast<uint32_t>(winner) * PATH_KINDS, search, words, markers, states);
    search->lastSpotEnd = static_cast<int32_t>(search->spotEnd[winner]);
    search->lastSpotScore = search->spotScore[winner];
    return 1;
}

// Segment scores against the reference: option 1 renames a segment that the reference beats (and gives it the
// reference sum), option 2 turns every score into the reference-to-score ratio in Q12.
void applyGarbage(const fastSearch *search, pathRecord *record, const char *garbageName, uint32_t garbage)
{
    if (record == nullptr)
        return;
    for (uint32_t i = 0; i < record->count; ++i) {
        const int32_t ref = refScoreSum(search, record->startFrame[i], record->endFrame[i]);
        if (garbage == GARBAGE_RENAME && ref > record->score[i]) {
            record->name[i] = text(garbageName);
            record->score[i] = ref;
        } else if (garbage == GARBAGE_RATIO) {
            record->score[i] = ratioQ12(ref, record->score[i]);
        }
    }
}

// Final states ranked by token score, ties by the later index: true when (a, ka) ranks above (b, kb).
bool ranksAbove(int32_t a, uint32_t ka, int32_t b, uint32_t kb)
{
    return a > b || (a == b && ka > kb);
}

// The best live final state ranking below (boundScore, boundK) when bounded; -1 when none.
int32_t nextFinal(const fastSearch *search, bool bounded, int32_t boundScore, uint32_t boundK)
{
    const searchfC *net = search->net;
    int32_t found = -1;
    int32_t best = 0;
    for (uint32_t k = 0; k < net->nFinal; ++k) {
        const uint32_t s = net->finalStates[k];
        if (!visited(search, s) || search->score[s] == SEARCH_DEAD_SCORE)
            continue;
        const int32_t score = search->score[s];
        if (bounded && !ranksAbove(boundScore, boundK, score, k))
            continue;
        if (found < 0 || ranksAbove(score, k, best, static_cast<uint32_t>(found))) {
            best = score;
            found = static_cast<int32_t>(k);
        }
    }
    return found;
}

bool countsAsWord(const char *name)
{
    return name != nullptr && name[0] != '\0' && name[0] != '*' && name[0] != '.';
}

// The duration pair of an entry's phone, when it has one and is not the boundary phone.
bool phoneDurations(const nnNames *names, uint16_t id, uint32_t *minimum, uint32_t *maximum)
{
    if (id == names->extraValue)
        return false;
    if (id < names->entryCount) {
        *minimum = names->entries[id].value2;
        *maximum = names->entries[id].value3;
    } else if (id - uint32_t{names->entryCount} < names->mapCount) {
        *minimum = names->maps[id - names->entryCount].second;
        *maximum = names->maps[id - names->entryCount].third;
    } else {
        return false;
    }
    return *minimum < *maximum;
}

// The frames of segment i; 0 for one that ends before it starts.
int64_t segmentFrames(const pathRecord *markers, uint32_t i)
{
    return markers->endFrame[i] > markers->startFrame[i] ? int64_t{markers->endFrame[i] - markers->startFrame[i]}
                                                         : int64_t{0};
}

// The phone's expected duration in 64ths of a frame: the geometric mean of its minimum (raised to P) and maximum.
int64_t expectedFrames(int32_t P, uint32_t minimum, uint32_t maximum)
{
    const uint64_t lower = static_cast<uint64_t>(minimum > static_cast<uint32_t>(P) ? minimum : P);
    return static_cast<int64_t>(integerSqrt(lower * maximum * 4096));
}

} // namespace phrasespot

extern "C" int32_t lnQ8(int32_t x)
{
    using namespace phrasespot;
    if (x <= 0)
        return INT32_MIN;
    // 32x into 32..63 by the largest of the shifts 9, 5, 2, 1 that leaves at least 32; 256 ln 2^k per shift.
    static const struct {
        int32_t shift;
        int32_t add;
    } steps[] = {{9, 1597}, {5, 887}, {2, 355}, {1, 177}};
    int64_t v = int64_t{x} << 5;
    int32_t result = 0;
    while (v > 63) {
        for (const auto &step : steps) {
            if ((v >> step.shift) >= 32) {
                v >>= step.shift;
                result += step.add;
                break;
            }
        }
    }
    if (v > 48) {
        v = v * 3 / 4;
        result += 74;
    }
    if (v > 40) {
        v = v * 7 / 8;
        result += 34;
    }
    if (v > 37) {
        v = v * 7 / 8;
        result += 34;
    }
    return result + 8 * static_cast<int32_t>(v - 32);
}

extern "C" int32_t spotDurationScore(const pathRecord *markers, const nnNames *names, int32_t P)
{
    using namespace phrasespot;
    if (markers == nullptr || names == nullptr || markers->count == 0 || markers->count > 127 || P > 32 || P <= 0)
        return kNoDuration;
    int64_t G = 0, D = 0;
    for (uint32_t i = 0; i < markers->count; ++i) {
        uint32_t minimum, maximum;
        if (!phoneDurations(names, markers->id[i], &minimum, &maximum))
            continue;
        G += expectedFrames(P, minimum, maximum);
        D += segmentFrames(markers, i);
    }
    if (D > 0x7FFFF)
        return kNoDuration;
    int64_t T = D * P;
    int64_t E = (G + 32) >> 6;
    while (T > 4095) {
        T >>= 1;
        E >>= 1;
    }
    if (E == 0)
        return kNoDuration;
    const int64_t R = ((T << 7) + (E >> 1)) / E;
    int64_t S = 0, m = 0;
    for (uint32_t i = 0; i < markers->count; ++i) {
        uint32_t minimum, maximum;
        if (!phoneDurations(names, markers->id[i], &minimum, &maximum))
            continue;
        int64_t e = (expectedFrames(P, minimum, maximum) >> 3) * R;
        int64_t a = (segmentFrames(markers, i) * P) << 10;
        while (e > 4095) {
            e >>= 1;
            a >>= 1;
        }
        while (a > 4095) {
            e >>= 1;
            a >>= 1;
        }
        if (e == 0)
            return 1;
        // A segment of no frames reads as the shortest measurable one, ln of the ratio taken at 1/128.
        const int64_t ratio = ((a << 7) + (e >> 1)) / e;
        const int64_t bounded = ratio < 1 ? 1 : (ratio > INT32_MAX ? INT32_MAX : ratio);
        const int64_t d = lnQ8(static_cast<int32_t>(bounded)) - kLnOf128;
        S += (d * d) >> 4;
        m += 1;
    }
    if (m == 0)
        return kNoDuration;
    const int64_t result = -S / (2 * m);
    return result < kNoDuration ? kNoDuration : static_cast<int32_t>(result);
}

extern "C" uint32_t findNamesBlock(const searchfC *net, uint32_t output)
{
    using namespace phrasespot;
    uint32_t block = 0;
    if (net == nullptr || net->blockStart == nullptr)
        return 0;
    for (uint32_t k = 0; k < net->NNN; ++k)
        if (net->blockStart[k] <= output)
            block = k;
    return block;
}

extern "C" uint32_t mapWordToNnsvIdx(const searchfC *net, uint32_t word, uint32_t *index)
{
    using namespace phrasespot;
    if (net == nullptr) {
        std::printf("Error in mapWordToNnsvIdx : search is NULL\n");
        return 0xFFFFFFFFu;
    }
    if (net->nWordMarkers == 0) {
        std::printf("Error in mapWordToNnsvIdx : search has no word markup\n");
        return 0xFFFFFFFFu;
    }
    if (word >= net->nWordMarkers)
        return 0xFFFFFFFFu;
    const uint32_t mapped = net->wordMap != nullptr && word < net->nWordMap ? net->wordMap[word] : word;
    if (index != nullptr)
        *index = mapped;
    return mapped;
}

extern "C" int32_t refScoreSum(const fastSearch *search, uint32_t first, uint32_t end)
{
    using namespace phrasespot;
    if (search == nullptr || search->refHistory == nullptr || first >= end || first >= search->clock)
        return 0;
    uint32_t last = end < search->clock ? end : search->clock;
    if (last > search->historySize)
        last = search->historySize;
    int64_t sum = 0;
    for (uint32_t f = first; f < last; ++f)
        sum += search->refHistory[f];
    return saturated(sum);
}

extern "C" int32_t isFastFinalActive(const fastSearch *search)
{
    using namespace phrasespot;
    if (search == nullptr)
        return 0;
    for (uint32_t k = 0; k < search->net->nFinal; ++k) {
        const uint32_t s = search->net->finalStates[k];
        if (visited(search, s) && search->score[s] == 0)
            return 1;
    }
    return 0;
}

extern "C" int32_t traceSpotPath(fastSearch *search, uint32_t k)
{
    using namespace phrasespot;
    if (search == nullptr || search->spotPaths == nullptr || k >= search->finalCount)
        return -1;
    return tracePath(search, search->net->finalStates[k], search->spotPaths + k * PATH_KINDS);
}

extern "C" int32_t checkPhrasespot(fastSearch *search, int32_t *limit, uint32_t options, pathRecord **words,
                                   pathRecord **markers, pathRecord **states)
{
    using namespace phrasespot;
    if (search == nullptr)
        return 0;
    if ((search->mode & SEARCH_SPOTTING) != 0)
        return checkSpotting(search, options, words, markers, states);
    return checkSingleBest(search, limit, options, words, markers, states);
}

extern "C" uint32_t getFastSearchResult(fastSearch *search, pathRecord **words, pathRecord **markers,
                                        pathRecord **states, int32_t *total, int32_t *normalised, uint32_t garbage)
{
    using namespace phrasespot;
    if (search == nullptr)
        return 0;
    pathRecord *const *records = search->bestPaths;
    for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
        records[kind]->count = 0;
    const int32_t found = nextFinal(search, false, 0, 0);
    int32_t sum = 0;
    if (found >= 0) {
        const uint32_t s = search->net->finalStates[found];
        if (tracePath(search, s, records) != 0)
            for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
                records[kind]->count = 0;
        sum = saturated(int64_t{search->score[s]} + search->clockBase);
        applyGarbage(search, records[PATH_WORDS], "*garbage", garbage);
        if ((search->trace & TRACE_STATE_RESULTS) != 0)
            applyGarbage(search, records[PATH_STATES], ".garbage", garbage);
    }
    if (total != nullptr)
        *total = sum;
    if (normalised != nullptr)
        *normalised = search->net->startScores == nullptr && found >= 0
                          ? ratioQ12(refScoreSum(search, 0, search->clock), sum)
                          : 0;
    handOut(records, search, words, markers, states);
    return records[PATH_WORDS]->count;
}

extern "C" float bestPathRefRatio(fastSearch *search)
{
    using namespace phrasespot;
    if (search == nullptr)
        return 0.0f;
    pathRecord *const *records = search->bestPaths;
    // The best path that holds a word: final states in rank order until one does.
    for (int32_t k = nextFinal(search, false, 0, 0); k >= 0;) {
        const uint32_t s = search->net->finalStates[k];
        if (tracePath(search, s, records) != 0)
            return 0.0f;
        const pathRecord *words = records[PATH_WORDS];
        bool hasWord = false;
        for (uint32_t i = 0; i < words->count; ++i)
            hasWord = hasWord || words->id[i] < search->net->nWordMarkers;
        if (!hasWord) {
            k = nextFinal(search, true, search->score[s], static_cast<uint32_t>(k));
            continue;
        }
        int64_t refSum = 0, scoreSum = 0;
        for (uint32_t i = 0; i < words->count; ++i) {
            if (!countsAsWord(words->name[i]))
                continue;
            refSum += refScoreSum(search, words->startFrame[i], words->endFrame[i]);
            scoreSum += words->score[i];
        }
        return scoreSum == 0 ? 0.0f : static_cast<float>(refSum) / static_cast<float>(scoreSum);
    }
    return 0.0f;
}
