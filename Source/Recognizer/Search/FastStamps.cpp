// The fast decoder's side of its stamp store: the mark and sweep from the links its tokens hold, and adding a stamp
// while the sweep runs, pruning the weaker half of the tokens when a fixed-size store is full.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Search/StampChain.h"

namespace fast_stamps {

using namespace stamp_chain;

constexpr int16_t kDeadScore = SEARCH_DEAD_SCORE;
constexpr uint16_t kNotVisited = SEARCH_NOT_VISITED;
constexpr uint16_t kChain = SEARCH_CHAIN;

// One token slot of a state: its own (first) slot, or a loop state's second slot that the sweep writes the new
// token into.
struct TokenSlot {
    int16_t *score;
    uint16_t *entryTime;
    uint16_t *link16;
    uint32_t *link32;
    uint32_t index;
};

TokenSlot firstSlot(const fastSearch *search, uint32_t s)
{
    return {search->score, search->entryTime, search->link16, search->link32, s};
}

TokenSlot secondSlot(const fastSearch *search, uint32_t s)
{
    return {search->loopScore, search->loopEntryTime, search->loopLink16, search->loopLink32, s};
}

bool isLoopState(const fastSearch *search, uint32_t s)
{
    return s < search->net->nLoopStates && search->loopEntryTime != nullptr;
}

// The slot that holds the state's current token: a loop state the sweep has passed keeps it in its second slot.
TokenSlot currentSlot(const fastSearch *search, uint32_t s, bool passed)
{
    return passed && isLoopState(search, s) ? secondSlot(search, s) : firstSlot(search, s);
}

// The slot's link as a 32-bit value; a 16-bit link of 32767 or above is none.
uint32_t slotLink(const TokenSlot &slot)
{
    if (slot.link16 != nullptr)
        return slot.link16[slot.index] >= kNarrowLimit ? STAMP_NONE32 : slot.link16[slot.index];
    return slot.link32 != nullptr ? slot.link32[slot.index] : STAMP_NONE32;
}

void clearLink(const TokenSlot &slot)
{
    if (slot.link16 != nullptr)
        slot.link16[slot.index] = STAMP_NONE16;
    if (slot.link32 != nullptr)
        slot.link32[slot.index] = STAMP_NONE32;
}

// The latest entry time at which a token counts as live: states the sweep has passed may hold tokens entered for
// the next frame.
uint32_t liveLimit(const fastSearch *search, bool passed)
{
    return search->clock + (passed ? 1u : 0u);
}

bool isVisited(const TokenSlot &slot, uint32_t limit)
{
    const uint16_t time = slot.entryTime[slot.index];
    return time != kNotVisited && time <= limit;
}

// Clears the free bit along a chain, stopping at the first stamp already in use (its elders are marked too).
void markChain(stampStore *store, uint32_t link)
{
    for (uint32_t i = chainStart(store, link); i < store->capacity && isFree(store, i); i = previousStamp(store, i))
        markInUse(store, i);
}

void markSlot(stampStore *store, const TokenSlot &slot, uint32_t limit)
{
    if (isVisited(slot, limit))
        markChain(store, slotLink(slot));
}

// The level a token must stay above: its state's floor, the absolute floor and the beam below the previous best.
int32_t pruneLevel(const fastSearch *search, uint32_t s, int16_t previousBest)
{
    const searchfC *net = search->net;
    const int32_t stateFloor =
        net->stateFloor != nullptr && s < net->nFloors ? net->stateFloor[s] : int32_t{SEARCH_DEAD_SCORE};
    int32_t level = stateFloor > search->absFloor ? stateFloor : search->absFloor;
    const int32_t beamLevel = int32_t{previousBest} - search->beam;
    return beamLevel > level ? beamLevel : level;
}

// Walks the start list (decreasing states) from its last entry as s rises: whether s is a start state.
bool isStartState(const searchfC *net, uint32_t s, uint32_t *cursor)
{
    while (*cursor > 0 && net->startStates[*cursor - 1] < s)
        --*cursor;
    return *cursor > 0 && net->startStates[*cursor - 1] == s;
}

// A state whose token may be pruned: not the one the sweep is at, not a start state, visited and holding a link.
bool isPrunable(const fastSearch *search, uint32_t s, uint32_t currentState, uint32_t *startCursor,
                TokenSlot *slot)
{
    const bool start = isStartState(search->net, s, startCursor);
    if (s == currentState || start)
        return false;
    const bool passed = s < currentState;
    *slot = currentSlot(search, s, passed);
    return isVisited(*slot, liveLimit(search, passed)) && slotLink(*slot) != STAMP_NONE32;
}

// Whether a visited predecessor of s scores at or above level.
bool predecessorHolds(const fastSearch *search, uint32_t s, uint32_t currentState, int32_t level)
{
    const searchfC *net = search->net;
    const auto holds = [&](uint32_t q) {
        if (q >= net->S)
            return false;
        const bool passed = q < currentState;
        const TokenSlot slot = currentSlot(search, q, passed);
        return isVisited(slot, liveLimit(search, passed)) && slot.score[slot.index] >= level;
    };
    if (net->predCount[s] == kChain)
        return holds(s + 1);
    const uint32_t first = search_arcs::firstArc(net, s);
    for (uint32_t i = 0; i < net->predCount[s] && first + i < net->nArcs; ++i) {
        if (holds(net->arcs[first + i]))
            return true;
    }
    return false;
}

// One pruning round: the tokens whose margin over their level lies in the lower half of the range of margins lose
// them (the threshold is one above the least margin when all are equal). A token with a predecessor still above
// the threshold stays as a dead token, so the state is swept again; otherwise the state is no longer visited. The
// number of tokens removed.
uint32_t pruneTokens(fastSearch *search, uint32_t currentState, int16_t previousBest)
{
    const searchfC *net = search->net;
    int32_t lo = 32767;
    int32_t hi = -32767;
    uint32_t cursor = net->nStart;
    TokenSlot slot{};
    for (uint32_t s = 0; s < net->S; ++s) {
        if (!isPrunable(search, s, currentState, &cursor, &slot))
            continue;
        const int32_t margin = slot.score[slot.index] - pruneLevel(search, s, previousBest);
        lo = margin < lo ? margin : lo;
        hi = margin > hi ? margin : hi;
    }
    const int32_t threshold = lo + 1 + ((hi - lo) >> 1);
    uint32_t removed = 0;
    cursor = net->nStart;
    for (uint32_t s = 0; s < net->S; ++s) {
        if (!isPrunable(search, s, currentState, &cursor, &slot))
            continue;
        const int32_t level = threshold + pruneLevel(search, s, previousBest);
        if (slot.score[slot.index] >= level)
            continue;
        const bool dead = predecessorHolds(search, s, currentState, level);
        slot.score[slot.index] = kDeadScore;
        slot.entryTime[slot.index] = dead ? static_cast<uint16_t>(liveLimit(search, s < currentState)) : kNotVisited;
        clearLink(slot);
        ++removed;
    }
    return removed;
}

} // namespace fast_stamps

extern "C" void collectStamps(fastSearch *search, uint32_t skipState, uint32_t keepLink)
{
    using namespace fast_stamps;
    if (search == nullptr || search->stamps == nullptr || search->net == nullptr)
        return;
    stampStore *store = search->stamps;
    markStampsFree(store);
    markChain(store, keepLink);
    for (uint32_t s = 0; s < search->net->S; ++s) {
        const bool passed = s < skipState;
        const bool loop = isLoopState(search, s);
        // A loop state's own slot keeps the previous frame's token, which later loop states may still enter from,
        // even while the sweep is at the state itself.
        if (s != skipState || loop)
            markSlot(store, firstSlot(search, s), liveLimit(search, passed));
        if (loop && passed)
            markSlot(store, secondSlot(search, s), liveLimit(search, true));
    }
}

extern "C" uint32_t addFastStamp(fastSearch *search, uint16_t id, uint16_t time, uint32_t link, int16_t score,
                                 uint32_t kind, uint32_t currentState, int16_t previousBest)
{
    using namespace fast_stamps;
    if (search == nullptr || search->stamps == nullptr || search->net == nullptr)
        return STAMP_FULL;
    const stampLinks links = fastSearchLinks(search);
    if (search->fixedStore == 0)
        return addStamp(search->stamps, id, time, link, score, kind, &links, 1);
    for (;;) {
        const uint32_t index = addStamp(search->stamps, id, time, link, score, kind, &links, 0);
        if (index != STAMP_FULL)
            return index;
        collectStamps(search, currentState, link);
        const uint32_t removed = pruneTokens(search, currentState, previousBest);
        ++search->pruneCount;
        collectStamps(search, currentState, link);
        // A round that removed nothing cannot make more room: one last try, then the caller drops the token.
        if (removed == 0)
            return addStamp(search->stamps, id, time, link, score, kind, &links, 0);
    }
}
