/*
 * Routes each score row through a small keyword state machine and an orchestra of one or two
 * keyword spotters. KeywordSpotterMachine first counts down the current state's timeout, then
 * hands the row to KeywordSpotterOrchestra, which pushes it into the shared score history and runs
 * each active spotter in slot order. Immediate detections go to the orchestra's handler, which
 * restarts every active spotter and republishes the event. The machine's handler then matches the
 * keyword against the current state's rules and switches state, activating and deactivating
 * spotters by keyword so that only the keywords the new state listens for keep running.
 */
#include "Voice/Trigger/KeywordSpotterMachine.h"

#include <algorithm>
#include <cstring>

namespace velto {

namespace {

// Keywords are matched by name; a missing name matches nothing.
bool sameKeyword(const char *a, const char *b)
{
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Rows the wake-word state waits for its next rule before its timeout returns to the initial
// state.
constexpr int32_t kWakeWordTimeoutFrames = 175;

} // namespace

void KeywordSpotterOrchestra::DetectionEventHandler::processPayloadImpl(const DetectionEvent *event)
{
    if (owner_ != nullptr)
        owner_->process(event);
}

// Sums both HMMs' workspace sizes, or takes the first alone when there is no second HMM; 0 when
// either HMM cannot be sized, which init treats as failure.
uint64_t KeywordSpotterOrchestra::workspaceBytes(const vtlSHmmSvmSpotterConfig *config)
{
    if (config == nullptr)
        return 0;
    const uint64_t first = KeywordHmm::workspaceBytes(&config->keywordHmms[0]);
    if (config->hasSecondHmm == 0 || first == 0)
        return first;
    const uint64_t second = KeywordHmm::workspaceBytes(&config->keywordHmms[1]);
    return second == 0 ? 0 : first + second;
}

int32_t KeywordSpotterOrchestra::init(vtlSHmmSvmSpotterConfig *config, KeywordSpotter *first,
                                      KeywordSpotter *second, vtlSKeywordClassifierPool *pool, uint32_t stride,
                                      void *workspace, uint64_t workspaceSize)
{
    // Slots are cleared before any check, so a failed init leaves no spotter for rows to reach.
    clearObservers();
    spotterCount_ = 0;
    slots_[0] = Slot{nullptr, false};
    slots_[1] = Slot{nullptr, false};
    const uint64_t needed = workspaceBytes(config);
    const bool two = config != nullptr && config->hasSecondHmm != 0;
    if (needed == 0 || workspace == nullptr || workspaceSize < needed || first == nullptr ||
        (two && second == nullptr))
        return 0;
    // The first HMM takes the start of the workspace and the second the needed - firstBytes bytes
    // that follow.
    const uint64_t firstBytes = KeywordHmm::workspaceBytes(&config->keywordHmms[0]);
    auto *base = static_cast<uint8_t *>(workspace);
    if (first->init(&config->keywordHmms[0], config->hasFirstSvm != 0 ? &config->svms[0] : nullptr, &config->symbols,
                    pool, stride, base, firstBytes) == 0)
        return 0;
    if (two && second->init(&config->keywordHmms[1], config->hasSecondSvm != 0 ? &config->svms[1] : nullptr,
                            &config->symbols, pool, stride, base + firstBytes, needed - firstBytes) == 0)
        return 0;
    referenceOutputA_ = config->referenceOutputA;
    referenceOutputB_ = config->referenceOutputB;
    frame_ = 0;
    slots_[0].spotter = first;
    slots_[1].spotter = two ? second : nullptr;
    // Spotters are built here but stay inactive until activate names their keyword.
    spotterCount_ = two ? 2 : 1;
    handler_.init(this);
    for (int32_t k = 0; k < spotterCount_; ++k)
        slots_[k].spotter->registerObserver(&handler_);
    scores_.reset();
    return 1;
}

// Restarts and activates only an inactive spotter with a matching keyword; a spotter that is
// already running is left alone and the call returns 0.
int32_t KeywordSpotterOrchestra::activate(const char *keyword)
{
    for (int32_t k = 0; k < spotterCount_; ++k) {
        Slot &slot = slots_[k];
        if (!slot.active && sameKeyword(slot.spotter->keyword(), keyword)) {
            slot.spotter->restart(restartFrame(k));
            slot.active = true;
            return 1;
        }
    }
    return 0;
}

int32_t KeywordSpotterOrchestra::deactivate(const char *keyword)
{
    for (int32_t k = 0; k < spotterCount_; ++k) {
        Slot &slot = slots_[k];
        if (slot.active && sameKeyword(slot.spotter->keyword(), keyword)) {
            slot.active = false;
            return 1;
        }
    }
    return 0;
}

bool KeywordSpotterOrchestra::isActive(const char *keyword) const
{
    for (int32_t k = 0; k < spotterCount_; ++k)
        if (slots_[k].active && sameKeyword(slots_[k].spotter->keyword(), keyword))
            return true;
    return false;
}

void KeywordSpotterOrchestra::processPayloadImpl(const constFloatVector_t *scores)
{
    if (scores == nullptr || scores->data == nullptr)
        return;
    // Counts rows since init or the last flush, which resets it to 0.
    ++frame_;
    // The searches read at most a slot's columns; a longer row keeps its first ones.
    scores_.push(scores->data, std::min(scores->count, ScoreBuffer::kSlotValues));
    const KeywordSpotterPayload payload = {&scores_, referenceOutputA_, referenceOutputB_};
    // A detection may switch spotters on or off within the row, so each flag is read when its turn comes.
    for (int32_t k = 0; k < spotterCount_; ++k) {
        if (slots_[k].active) {
            // rowSlot_ names the slot being run during a row and is -1 outside one.
            rowSlot_ = k;
            slots_[k].spotter->processPayload(&payload);
        }
    }
    rowSlot_ = -1;
}

void KeywordSpotterOrchestra::flushImpl()
{
    for (int32_t k = 0; k < spotterCount_; ++k)
        if (slots_[k].active)
            slots_[k].spotter->flush();
    frame_ = 0;
}

// Only immediate detections pass on. Every active spotter, including the one that detected,
// restarts before observers hear the event, so any spotter a state switch activates during publish
// starts after that restart.
void KeywordSpotterOrchestra::process(const DetectionEvent *event)
{
    if (event == nullptr || event->type != DetectionEvent::kImmediateDetection)
        return;
    for (int32_t k = 0; k < spotterCount_; ++k)
        if (slots_[k].active)
            slots_[k].spotter->restart(restartFrame(k));
    publish(event);
}

void KeywordSpotterMachine::DetectionEventHandler::processPayloadImpl(const DetectionEvent *event)
{
    if (owner_ != nullptr && event != nullptr && event->span != nullptr)
        owner_->applyRule(event->span->keyword);
}

void KeywordSpotterMachine::init(KeywordSpotterOrchestra *orchestra, vtlScoreRowFn scoreCallback, void *context)
{
    clearObservers();
    graph_ = Graph{};
    // State n lives at states[n - 1]. The initial state listens only for the wake word and has a
    // timeout of 0, which never counts down; the wake-word state also listens for a second keyword
    // that returns to the initial state.
    graph_.states[kInitialState - 1] = State{{{"ZARNI", kWakeWordHeard}}, 1, 0, kInitialState};
    graph_.states[kWakeWordHeard - 1] =
        State{{{"ZARNI", kWakeWordHeard}, {"STOP", kInitialState}}, 2, kWakeWordTimeoutFrames, kInitialState};
    graph_.stateCount = kMaxStates;
    orchestra_ = orchestra;
    handler_.init(this);
    current_ = kInitialState;
    countdown_ = state(kInitialState).timeout;
    if (orchestra_ != nullptr) {
        orchestra_->registerObserver(&handler_);
        const State &initial = state(kInitialState);
        // switchState activates only keywords that differ between states, so the initial state's
        // keywords are switched on directly here.
        for (int32_t r = 0; r < initial.ruleCount; ++r)
            orchestra_->activate(initial.rules[r].keyword);
    }
    scoreHandlers_ = vtlSScoreObserver{scorerPublishHandler, this, scoreCallback, context, scorerFlushHandler};
}

void KeywordSpotterMachine::processPayloadImpl(const constFloatVector_t *scores)
{
    // A countdown of 175 reaches 0 on the 175th row after the switch; the timeout event fires and
    // the state changes before that row reaches the spotters.
    if (countdown_ != 0 && --countdown_ == 0) {
        const TimeoutEvent event = {current_, state(current_).timeoutState};
        publish(&event);
        switchState(event.nextState);
    }
    if (orchestra_ != nullptr)
        orchestra_->processPayload(scores);
}

void KeywordSpotterMachine::flushImpl()
{
    if (orchestra_ != nullptr)
        orchestra_->flush();
    // Returns to the initial state after the spotters have been flushed.
    switchState(kInitialState);
}

// The first matching rule wins; a keyword with no rule leaves both the state and its countdown
// unchanged.
void KeywordSpotterMachine::applyRule(const char *keyword)
{
    const State &now = state(current_);
    for (int32_t r = 0; r < now.ruleCount; ++r) {
        if (sameKeyword(now.rules[r].keyword, keyword)) {
            switchState(now.rules[r].nextState);
            return;
        }
    }
}

// Moving from the wake-word state back to the initial state deactivates only the second keyword,
// and the wake word's spotter keeps running without a restart. Re-entering the same state still
// resets its countdown, so hearing the wake word again grants another 175 rows.
void KeywordSpotterMachine::switchState(int32_t next)
{
    if (next < 1 || next > graph_.stateCount)
        return;
    const State &from = state(current_);
    const State &to = state(next);
    // Keywords of both states keep listening; only those of one state change.
    auto listensFor = [](const State &s, const char *keyword) {
        for (int32_t r = 0; r < s.ruleCount; ++r)
            if (sameKeyword(s.rules[r].keyword, keyword))
                return true;
        return false;
    };
    if (orchestra_ != nullptr) {
        for (int32_t r = 0; r < from.ruleCount; ++r)
            if (!listensFor(to, from.rules[r].keyword))
                orchestra_->deactivate(from.rules[r].keyword);
        for (int32_t r = 0; r < to.ruleCount; ++r)
            if (!listensFor(from, to.rules[r].keyword))
                orchestra_->activate(to.rules[r].keyword);
    }
    current_ = next;
    countdown_ = to.timeout;
}

// Serves as a plain callback for vtlSScoreObserver; context is the machine registered in init.
void KeywordSpotterMachine::scorerPublishHandler(void *context, const constFloatVector_t *scores)
{
    if (context != nullptr)
        static_cast<KeywordSpotterMachine *>(context)->processPayload(scores);
}

void KeywordSpotterMachine::scorerFlushHandler(void *context)
{
    if (context != nullptr)
        static_cast<KeywordSpotterMachine *>(context)->flush();
}

} // namespace velto
