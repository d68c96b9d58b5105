/*
 * Implements the score history ring and the token-passing Viterbi search over one HMM. ScoreBuffer
 * keeps twice its capacity in slots, so the newest vectors can be returned as one pointer.
 * SearchSpace::init checks the model's tables, splits the caller's workspace into per-state tables
 * and clears the token ring, then reset enters the model. Each processOne expands the previous
 * frame's active tokens along emitting arcs, prunes them by the cutoff, relaxes non-emitting arcs
 * from a stack, records the best final state, and advances the ring frame. getAlignment follows
 * back indexes through the ring to rebuild a path.
 */
#include "Voice/Trigger/SearchSpace.h"

#include <algorithm>
#include <cstring>

namespace velto {

// init and tokenRingBytes size the ring as a token count times sizeof(Token), so this layout fixes
// how many bytes each ring slot takes.
static_assert(sizeof(SearchSpace::Token) == 12, "a token is three 32-bit words of the ring");

namespace {

// Written into emitting entries that no arc has reached this frame.
constexpr uint16_t kNoArc = 32767;
constexpr uint16_t kNoLabel = 65535;
// The carried fields and score column of an alignment step through a state that emits nothing.
constexpr uint16_t kNotCarried = 65535;

// Keeps every table offset a multiple of 8; for example, 13 bytes round to (13 + 7) & ~7 = 16.
uint64_t roundUp8(uint64_t bytes) { return (bytes + 7u) & ~uint64_t{7}; }

// True when every range of `ranges` lies inside the arc table and ends where the next state's range begins.
bool rangesAreOrdered(const int32_t *ranges, int32_t states, int32_t arcs)
{
    for (int32_t s = 0; s < states; ++s)
        if (ranges[s] < 0 || ranges[s] > ranges[s + 1] || ranges[s + 1] > arcs)
            return false;
    return true;
}

// True when the search can run the model without reading outside its tables or the score vector.
bool modelIsRunnable(const vtlSSingleHmmConfig *m)
{
    // rangeLength must cover stateCount + 1 entries because each state's range ends at the next
    // state's entry.
    if (m == nullptr || m->stateCount < 1 || m->arcCount < 1 || m->finalCount < 0 || m->maxActiveStates < 0 ||
        m->tokensPerFrame < 1 || m->ringFrames < 2 || m->rangeLength < m->stateCount + 1)
        return false;
    if (m->arcs == nullptr || m->nonEmittingRanges == nullptr || m->emittingRanges == nullptr ||
        (m->finalCount > 0 && m->finals == nullptr))
        return false;
    if (!rangesAreOrdered(m->nonEmittingRanges, m->stateCount, m->arcCount) ||
        !rangesAreOrdered(m->emittingRanges, m->stateCount, m->arcCount))
        return false;
    // Destinations index every per-state table, so each must be below stateCount.
    for (int32_t a = 0; a < m->arcCount; ++a)
        if (m->arcs[a].destination < 0 || m->arcs[a].destination >= m->stateCount)
            return false;
    // Only emitting arcs read the score vector, and processEmitting reads it from one ScoreBuffer
    // slot, so their columns must lie below kSlotValues.
    for (int32_t a = m->emittingRanges[0]; a < m->emittingRanges[m->stateCount]; ++a)
        if (m->arcs[a].scoreIndex < 0 || m->arcs[a].scoreIndex >= static_cast<int32_t>(ScoreBuffer::kSlotValues))
            return false;
    // Final states index nonemitting_ in finishNonemitting.
    for (int32_t f = 0; f < m->finalCount; ++f)
        if (m->finals[f].state < 0 || m->finals[f].state >= m->stateCount)
            return false;
    return true;
}

// The per-state tables of one search, as offsets into its workspace.
struct WorkspacePlan {
    // Byte offsets from the workspace base; total is the size init requires.
    uint64_t emitting, nonemitting, active, scratch, reached, stack, onStack, total;
};

// Example for 3 states: emitting at 0 (36 bytes, rounded to 40), nonemitting at 40, active at 64,
// scratch at 88, reached at 104, stack at 112, onStack at 120, total 128.
WorkspacePlan planWorkspace(int32_t states)
{
    const auto n = static_cast<uint64_t>(states);
    WorkspacePlan p{};
    p.emitting = 0;
    p.nonemitting = p.emitting + roundUp8(n * 12u);
    // A state holds at most one token from its frame's pass and one from an activation that follows it.
    p.active = p.nonemitting + roundUp8(n * 8u);
    p.scratch = p.active + roundUp8(2u * n * sizeof(int32_t));
    p.reached = p.scratch + roundUp8(n * sizeof(float));
    p.stack = p.reached + roundUp8(n * sizeof(uint16_t));
    p.onStack = p.stack + roundUp8(n * sizeof(uint16_t));
    p.total = p.onStack + roundUp8(n);
    return p;
}

} // namespace

// Old values stay in memory, but get consults stored_ and so never returns them.
void ScoreBuffer::reset()
{
    writeSlot_ = 0;
    stored_ = 0;
}

int32_t ScoreBuffer::push(const float *scores, uint32_t count)
{
    if (scores == nullptr || count > kSlotValues)
        return 0;
    float *slot = values_ + writeSlot_ * kSlotValues;
    std::copy(scores, scores + count, slot);
    std::fill(slot + count, slot + kSlotValues, 0.0f);
    ++writeSlot_;
    // stored_ stops at kSlots while writeSlot_ never falls below it, so get's slot index
    // writeSlot_ - k is never negative.
    stored_ = std::min(stored_ + 1u, kSlots);
    // The second copy is full: it becomes the first, so the newest kSlots vectors stay contiguous.
    if (writeSlot_ == 2 * kSlots) {
        std::memmove(values_, values_ + kSlots * kSlotValues, sizeof(float) * kSlots * kSlotValues);
        writeSlot_ = kSlots;
    }
    return 1;
}

// k = 1 gives the slot just written. Once writeSlot_ has reached 2 kSlots = 302, the memmove moves
// slots 151..301 to 0..150 and writing resumes at 151.
const float *ScoreBuffer::get(uint32_t k) const
{
    if (k == 0 || k > stored_)
        return nullptr;
    return values_ + (writeSlot_ - k) * kSlotValues;
}

uint64_t SearchSpace::workspaceBytes(const vtlSSingleHmmConfig *model)
{
    return modelIsRunnable(model) ? planWorkspace(model->stateCount).total : 0;
}

// Example: 10 tokens per frame and 4 ring frames give 10 x 4 x 12 = 480 bytes.
uint64_t SearchSpace::tokenRingBytes(const vtlSSingleHmmConfig *model)
{
    if (model == nullptr || model->tokensPerFrame < 1 || model->ringFrames < 1)
        return 0;
    return roundUp8(static_cast<uint64_t>(model->tokensPerFrame) * static_cast<uint64_t>(model->ringFrames) *
                    sizeof(Token));
}

int32_t SearchSpace::init(const vtlSSingleHmmConfig *model, const char *name, vtlEHmmType type, void *workspace,
                          uint64_t workspaceSize)
{
    // Cleared before any check so that a failed init leaves a search whose methods return at once
    // on model_ == nullptr.
    model_ = nullptr;
    name_ = name;
    type_ = type;
    // The workspace must be 8-byte aligned because every planned offset is a multiple of 8.
    if (!modelIsRunnable(model) || workspace == nullptr || reinterpret_cast<uintptr_t>(workspace) % 8 != 0 ||
        model->tokenRing == nullptr || reinterpret_cast<uintptr_t>(model->tokenRing) % alignof(Token) != 0)
        return 0;
    const WorkspacePlan plan = planWorkspace(model->stateCount);
    const uint64_t tokens = static_cast<uint64_t>(model->tokensPerFrame) * static_cast<uint64_t>(model->ringFrames);
    if (workspaceSize < plan.total || model->tokenRingBytes < tokens * sizeof(Token))
        return 0;

    auto *base = static_cast<uint8_t *>(workspace);
    emitting_ = reinterpret_cast<EmittingEntry *>(base + plan.emitting);
    nonemitting_ = reinterpret_cast<NonemittingEntry *>(base + plan.nonemitting);
    active_ = reinterpret_cast<int32_t *>(base + plan.active);
    scratch_ = reinterpret_cast<float *>(base + plan.scratch);
    reached_ = reinterpret_cast<uint16_t *>(base + plan.reached);
    stack_ = reinterpret_cast<uint16_t *>(base + plan.stack);
    onStack_ = base + plan.onStack;
    ring_ = static_cast<Token *>(model->tokenRing);
    // Every slot starts unreached, with no predecessor.
    std::fill(ring_, ring_ + tokens, Token{kNoScore, 0, 0, -1});
    model_ = model;
    // The frame counter is zeroed only here; reset keeps it, so hypothesis frames stay comparable
    // across resets.
    frame_ = 0;
    reset();
    return 1;
}

// Ring contents stay in place; only the write position and the active list restart.
void SearchSpace::clearTokens()
{
    ringFrame_ = 0;
    nextFree_ = 0;
    activeCount_ = 0;
}

void SearchSpace::reset()
{
    if (model_ == nullptr)
        return;
    clearTokens();
    reachedCount_ = 0;
    stackCount_ = 0;
    std::fill(onStack_, onStack_ + model_->stateCount, uint8_t{0});
    std::fill(emitting_, emitting_ + model_->stateCount, EmittingEntry{kNoScore, kNoArc, kNoLabel, -1});
    cutoff_ = kNoScore;
    std::fill(nonemitting_, nonemitting_ + model_->stateCount, NonemittingEntry{kNoScore, -1});
    best_ = FinalHypothesis{};
    best_.frame = frame_;
    // activate only enters a state whose score it improves, so the tables above must hold kNoScore
    // first.
    activate(0.0f);
}

// Example: 8 tokens per frame, ring frame 2, third free slot gives index 2 x 8 + 2 = 18.
int32_t SearchSpace::newToken()
{
    if (model_ == nullptr || nextFree_ >= model_->tokensPerFrame)
        return -1;
    return ringFrame_ * model_->tokensPerFrame + nextFree_++;
}

int32_t SearchSpace::takeActiveToken()
{
    // active_ was laid out with 2 x stateCount entries.
    if (activeCount_ >= 2u * static_cast<uint32_t>(model_->stateCount))
        return -1;
    const int32_t token = newToken();
    if (token >= 0)
        active_[activeCount_++] = token;
    return token;
}

int32_t SearchSpace::tokenUsed() const { return nextFree_; }

int32_t SearchSpace::ringFrameOf(int32_t token) const { return token / model_->tokensPerFrame; }

// Reusing a current-frame token lets repeated improvements of one state within a pass overwrite
// one slot instead of using up the frame's slots.
bool SearchSpace::claimToken(NonemittingEntry &entry)
{
    // A token of an earlier ring frame is never rewritten, so a trace steps back at most one ring frame at a time.
    if (entry.token >= 0 && ringFrameOf(entry.token) == ringFrame_)
        return true;
    const int32_t token = takeActiveToken();
    if (token < 0)
        return false;
    entry.token = token;
    return true;
}

// The flag keeps a state on the stack at most once, so the stack never holds more than stateCount
// entries.
void SearchSpace::pushState(uint16_t state)
{
    if (onStack_[state] != 0)
        return;
    onStack_[state] = 1;
    stack_[stackCount_++] = state;
}

void SearchSpace::activate(float score)
{
    if (model_ == nullptr)
        return;
    // The model is entered at the destination of arc 0. The negated test also rejects a NaN score.
    const auto entry = static_cast<uint16_t>(model_->arcs[0].destination);
    NonemittingEntry &e = nonemitting_[entry];
    if (!(e.score > score))
        return;
    if (!claimToken(e))
        return;
    e.score = score;
    ring_[e.token] = Token{score, 0, 0, -1};
    pushState(entry);
    processNonemitting();
    finishNonemitting();
}

void SearchSpace::processOne(const float *scores, float cutoff)
{
    if (model_ == nullptr || scores == nullptr)
        return;
    cutoff_ = cutoff;
    ++frame_;
    // Dropping last frame's entries also drops their token indexes, so claimToken gives improved
    // states fresh slots of the current ring frame.
    std::fill(nonemitting_, nonemitting_ + model_->stateCount, NonemittingEntry{kNoScore, -1});
    processEmitting(scores);
    finishEmitting();
    processNonemitting();
    finishNonemitting();
    nextFrame();
}

// Only the states reached last frame are cleared, not the whole table. A higher network score
// lowers the candidate; for example, token 2.0 + cost 0.5 - score 1.5 gives 1.0. Each destination
// keeps its lowest candidate.
void SearchSpace::processEmitting(const float *scores)
{
    if (model_ == nullptr || scores == nullptr)
        return;
    for (uint32_t r = 0; r < reachedCount_; ++r)
        emitting_[reached_[r]] = EmittingEntry{kNoScore, kNoArc, kNoLabel, -1};
    reachedCount_ = 0;
    const vtlSHmmArc *arcs = model_->arcs;
    for (uint32_t i = 0; i < activeCount_; ++i) {
        const int32_t t = active_[i];
        const Token &token = ring_[t];
        const int32_t s = arcs[token.arc].destination;
        for (int32_t a = model_->emittingRanges[s]; a < model_->emittingRanges[s + 1]; ++a) {
            const vtlSHmmArc &arc = arcs[a];
            const float candidate = token.score + arc.cost - scores[arc.scoreIndex];
            EmittingEntry &d = emitting_[arc.destination];
            if (!(candidate < d.score))
                continue;
            // A negative source marks the first arrival this frame, so each state enters reached_
            // once.
            if (d.source < 0)
                reached_[reachedCount_++] = static_cast<uint16_t>(arc.destination);
            d = EmittingEntry{candidate, static_cast<uint16_t>(a),
                              arc.outputLabel != 0 ? static_cast<uint16_t>(arc.outputLabel) : token.label, t};
        }
    }
    updateCutoffWithMaxActive();
    // The previous frame's tokens are used up; finishEmitting fills the list with this frame's.
    activeCount_ = 0;
}

// nth_element puts the (max + 1)-th lowest score at scratch_[max]. With max 2 and reached scores
// {5, 1, 3, 4}, that is 4, so only the states scoring 1 and 3 stay below the cutoff.
void SearchSpace::updateCutoffWithMaxActive()
{
    if (model_ == nullptr)
        return;
    const auto maxActive = static_cast<uint32_t>(model_->maxActiveStates);
    if (reachedCount_ <= maxActive)
        return;
    for (uint32_t r = 0; r < reachedCount_; ++r)
        scratch_[r] = emitting_[reached_[r]].score;
    std::nth_element(scratch_, scratch_ + maxActive, scratch_ + reachedCount_, compare_float);
    cutoff_ = std::min(cutoff_, scratch_[maxActive]);
}

// Each state under the cutoff becomes a token that points back to its source token. It also seeds
// the non-emitting pass through nonemitting_ and the stack.
void SearchSpace::finishEmitting()
{
    if (model_ == nullptr)
        return;
    for (uint32_t r = 0; r < reachedCount_; ++r) {
        const uint16_t state = reached_[r];
        const EmittingEntry &e = emitting_[state];
        if (!(e.score < cutoff_))
            continue;
        const int32_t token = takeActiveToken();
        // Running out of slots ends the loop, so states later in reached_ get no token this frame.
        if (token < 0)
            return;
        ring_[token] = Token{e.score, e.arc, e.label, e.source};
        nonemitting_[state] = NonemittingEntry{e.score, token};
        pushState(state);
    }
}

// A state popped and improved again is pushed again. An improvement whose token cannot be claimed
// is skipped.
void SearchSpace::processNonemitting()
{
    if (model_ == nullptr)
        return;
    // A model whose non-emitting arcs form a cycle of negative cost would improve its states without end; the
    // budget ends the pass after more improvements than any model without such a cycle needs.
    const auto states = static_cast<uint64_t>(model_->stateCount);
    uint64_t budget = states * states + states;
    const vtlSHmmArc *arcs = model_->arcs;
    while (stackCount_ > 0 && budget > 0) {
        --budget;
        const uint16_t s = stack_[--stackCount_];
        onStack_[s] = 0;
        const NonemittingEntry from = nonemitting_[s];
        for (int32_t a = model_->nonEmittingRanges[s]; a < model_->nonEmittingRanges[s + 1]; ++a) {
            const vtlSHmmArc &arc = arcs[a];
            const float candidate = from.score + arc.cost;
            NonemittingEntry &d = nonemitting_[arc.destination];
            if (!(candidate < d.score))
                continue;
            if (!claimToken(d))
                continue;
            d.score = candidate;
            ring_[d.token] = Token{
                candidate, static_cast<uint16_t>(a),
                arc.outputLabel != 0 ? static_cast<uint16_t>(arc.outputLabel) : ring_[from.token].label, from.token};
            pushState(static_cast<uint16_t>(arc.destination));
        }
    }
    // Leftover entries after the budget runs out are unflagged, so the next pass starts with
    // onStack_ all zero.
    while (stackCount_ > 0)
        onStack_[stack_[--stackCount_]] = 0;
}

// best_ is rebuilt every call, so it describes only the current frame. Finals without a token this
// frame are skipped, and on a tie the earlier final wins.
void SearchSpace::finishNonemitting()
{
    if (model_ == nullptr)
        return;
    best_ = FinalHypothesis{};
    best_.frame = frame_;
    for (int32_t f = 0; f < model_->finalCount; ++f) {
        const vtlSHmmFinal &final = model_->finals[f];
        const int32_t token = nonemitting_[final.state].token;
        if (token < 0)
            continue;
        const float score = ring_[token].score + final.exitCost;
        if (score < best_.score) {
            best_.score = score;
            best_.token = token;
        }
    }
}

void SearchSpace::nextFrame()
{
    if (model_ == nullptr)
        return;
    // The next frame's slots are rewritten from slot 0, so tokens older than ringFrames frames are
    // lost; getAlignment checks against this.
    ringFrame_ = (ringFrame_ + 1) % model_->ringFrames;
    nextFree_ = 0;
}

void SearchSpace::discount(float amount)
{
    if (model_ == nullptr)
        return;
    // Every slot is shifted, whether in use or not, so back-traced score differences are
    // unchanged.
    const int32_t tokens = model_->tokensPerFrame * model_->ringFrames;
    for (int32_t t = 0; t < tokens; ++t)
        ring_[t].score -= amount;
    best_.score = discounted(best_.score, amount);
}

// After processOne the active list holds the tokens of the frame just processed.
float SearchSpace::getMinActiveScore() const
{
    float lowest = kNoScore;
    for (uint32_t i = 0; i < activeCount_; ++i)
        lowest = std::min(lowest, ring_[active_[i]].score);
    return lowest;
}

uint16_t SearchSpace::getOutputLabel(const FinalHypothesis &final) const
{
    if (model_ == nullptr || final.token < 0 || final.token >= model_->tokensPerFrame * model_->ringFrames)
        return 0;
    return ring_[final.token].label;
}

int32_t SearchSpace::getAlignment(const FinalHypothesis &final, Alignment *alignment) const
{
    if (alignment == nullptr)
        return 0;
    alignment->entryCount = 0;
    alignment->emittingFrames = 0;
    alignment->totalScore = kNoScore;
    if (model_ == nullptr)
        return 0;
    const int32_t frames = model_->ringFrames;
    const int32_t tokens = model_->tokensPerFrame * frames;
    if (final.token < 0 || final.token >= tokens)
        return 0;

    // How many ring frames back the walk stands: a hypothesis found `elapsed` frames ago lies that many frames back,
    // or one more when its token came from the frame's own pass. Each step back moves at most one ring frame.
    const uint32_t elapsed = frame_ - final.frame;
    if (elapsed >= static_cast<uint32_t>(frames))
        return 0;
    // Example: 4 ring frames, current ring frame 1, token in ring frame 3 gives (1 - 3 + 4) % 4 =
    // 2. If elapsed were 3, age becomes 6 and the walk fails at once.
    int32_t age = (ringFrame_ - ringFrameOf(final.token) + frames) % frames;
    if (age < static_cast<int32_t>(elapsed))
        age += frames;
    // The uint16 arithmetic yields 150 minus the hypothesis's age; a hypothesis 3 frames old may
    // cover at most 147 emitting steps.
    const auto emittingLimit =
        static_cast<uint16_t>(kMaxAlignmentEntries + static_cast<uint16_t>(final.frame - frame_));

    int32_t t = final.token;
    uint32_t count = 0;
    uint16_t emittingFrames = 0;
    bool failed = false;
    while (!failed) {
        if (age >= frames) {
            failed = true;
            break;
        }
        const Token &token = ring_[t];
        const vtlSHmmArc &arc = model_->arcs[token.arc];
        // An alignment id of -1 marks the arc where the walk stops.
        if (arc.alignmentId == -1)
            break;
        if (count == kMaxAlignmentEntries || token.back < 0 || token.back >= tokens) {
            failed = true;
            break;
        }
        const Token &previous = ring_[token.back];
        AlignmentEntry &entry = alignment->entries[count++];
        // An emitting step records the score gained between its token and the previous one; a zero
        // id records an empty entry.
        if (arc.alignmentId != 0) {
            entry = AlignmentEntry{static_cast<uint16_t>(arc.alignmentId), static_cast<uint16_t>(arc.unitId),
                                   static_cast<uint16_t>(arc.unitPosition), static_cast<uint32_t>(arc.scoreIndex),
                                   token.score - previous.score};
            ++emittingFrames;
        } else {
            entry = AlignmentEntry{0, kNotCarried, kNotCarried, kNotCarried, 0.0f};
        }
        if (emittingFrames == emittingLimit) {
            failed = true;
            break;
        }
        // A step within one frame's non-emitting pass adds 0; a step across a frame adds the
        // ring-frame distance, 1 for an emitting arc.
        age += (ringFrameOf(t) - ringFrameOf(token.back) + frames) % frames;
        t = token.back;
    }
    if (failed) {
        alignment->entryCount = 0;
        return 0;
    }
    alignment->entryCount = count;
    alignment->emittingFrames = emittingFrames;
    // The stop token's score is subtracted, leaving only the score gained along the traced path.
    alignment->totalScore = final.score - ring_[t].score;
    // The walk collects entries newest first; reversing puts them in time order.
    std::reverse(alignment->entries, alignment->entries + count);
    return 1;
}

} // namespace velto
