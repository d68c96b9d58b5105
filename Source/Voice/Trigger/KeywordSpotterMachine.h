// Which keywords the HMM/SVM decoder listens for. The orchestra owns the keyword spotters and the shared score history
// and runs the active spotters on every score row; the machine is a fixed two-state graph over keyword names: after
// "ZARNI", "STOP" is listened for as well for 175 frames, and "STOP" or the timeout returns to "ZARNI" alone.
#pragma once

#include <cstdint>

#include "Voice/Trigger/KeywordClassifier.h"
#include "Voice/Trigger/KeywordSpotter.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Pipeline.h"
#include "Voice/Trigger/Processor.h"
#include "Voice/Trigger/SearchSpace.h"
#include "Voice/Trigger/VectorTypes.h"

namespace velto {

class KeywordSpotterOrchestra final : public Processor<constFloatVector_t, DetectionEvent> {
public:
    static constexpr int32_t kMaxSpotters = 2;

    // Hears every spotter's detections for its orchestra.
    class DetectionEventHandler final : public ProcessorObserver<DetectionEvent> {
    public:
        void init(KeywordSpotterOrchestra *owner) { owner_ = owner; }
        void processPayloadImpl(const DetectionEvent *event) override;

    private:
        KeywordSpotterOrchestra *owner_ = nullptr;
    };

    // Workspace bytes the spotters' keyword HMMs need, or 0 when one cannot be run.
    static uint64_t workspaceBytes(const vtlSHmmSvmSpotterConfig *config);

    // Builds the primary spotter in `first` and, when the model has a second keyword HMM, the second in `second`,
    // their classifiers in `pool` and their search tables in `workspace`; both start inactive. Returns 1, or 0 when
    // a spotter cannot be built.
    int32_t init(vtlSHmmSvmSpotterConfig *config, KeywordSpotter *first, KeywordSpotter *second,
                 vtlSKeywordClassifierPool *pool, uint32_t stride, void *workspace, uint64_t workspaceSize);
    // Starts listening for the keyword (its spotter restarted at the orchestra's frame). Returns 1 when a spotter
    // changed, else 0.
    int32_t activate(const char *keyword);
    int32_t deactivate(const char *keyword);
    bool isActive(const char *keyword) const;

    void processPayloadImpl(const constFloatVector_t *scores) override;
    void flushImpl() override;
    // An immediate detection restarts every active spotter, then goes to the orchestra's observers; others stop here.
    void process(const DetectionEvent *event);

    int32_t spotterCount() const { return spotterCount_; }
    int64_t frameCounter() const { return frame_; }

private:
    struct Slot {
        KeywordSpotter *spotter;
        bool active;
    };
    // The frame a spotter restarts at: within a row, a slot the row has yet to reach counts that row when it
    // processes it, so it starts one frame back and its counter stays the orchestra's.
    int64_t restartFrame(int32_t slot) const { return rowSlot_ >= 0 && slot > rowSlot_ ? frame_ - 1 : frame_; }

    int32_t referenceOutputA_ = 0;
    int32_t referenceOutputB_ = 0;
    Slot slots_[kMaxSpotters] = {};
    int32_t spotterCount_ = 0;
    int64_t frame_ = 0;
    int32_t rowSlot_ = -1; // the slot processing the current row; -1 between rows
    ScoreBuffer scores_;
    DetectionEventHandler handler_;
};

// The state that ran out of time and the one the machine moves to.
struct TimeoutEvent {
    int32_t state;
    int32_t nextState;
};

class KeywordSpotterMachine final : public ProcessorObserver<constFloatVector_t>,
                                    public ProcessorPublisher<TimeoutEvent> {
public:
    static constexpr int32_t kMaxRules = 2;
    static constexpr int32_t kMaxStates = 2;
    // States are numbered from 1, the initial state.
    static constexpr int32_t kInitialState = 1;
    static constexpr int32_t kWakeWordHeard = 2;

    struct Rule {
        const char *keyword;
        int32_t nextState;
    };
    struct State {
        Rule rules[kMaxRules];
        int32_t ruleCount;
        int32_t timeout; // frames; 0: none
        int32_t timeoutState;
    };
    struct Graph {
        State states[kMaxStates];
        int32_t stateCount;
    };

    // Applies the machine's rules to the orchestra's detections.
    class DetectionEventHandler final : public ProcessorObserver<DetectionEvent> {
    public:
        void init(KeywordSpotterMachine *owner) { owner_ = owner; }
        void processPayloadImpl(const DetectionEvent *event) override;

    private:
        KeywordSpotterMachine *owner_ = nullptr;
    };

    // Builds the graph, listens to the orchestra's detections and activates the initial state's keywords. Score rows
    // reach `scoreCallback` (with `context`) first and then the machine, through scoreHandlers().
    void init(KeywordSpotterOrchestra *orchestra, vtlScoreRowFn scoreCallback, void *context);
    // Counts the timeout down, then hands the row to the orchestra.
    void processPayloadImpl(const constFloatVector_t *scores) override;
    // Flushes the orchestra and its spotters, then returns to the initial state.
    void flushImpl() override;
    // Follows the current state's rule for the keyword; a keyword without a rule leaves the state as it is.
    void applyRule(const char *keyword);
    void switchState(int32_t state);

    // The window scorer's operations: a score row, and the end of the pending rows.
    static void scorerPublishHandler(void *context, const constFloatVector_t *scores);
    static void scorerFlushHandler(void *context);
    // What the window scorer is to call, filled by init.
    const vtlSScoreObserver *scoreHandlers() const { return &scoreHandlers_; }

    int32_t currentState() const { return current_; }
    int32_t countdown() const { return countdown_; }

private:
    const State &state(int32_t number) const { return graph_.states[number - 1]; }

    KeywordSpotterOrchestra *orchestra_ = nullptr;
    Graph graph_ = {};
    int32_t current_ = kInitialState;
    int32_t countdown_ = 0;
    DetectionEventHandler handler_;
    vtlSScoreObserver scoreHandlers_ = {};
};

} // namespace velto
