// The per-keyword decision maker of the HMM/SVM decoder. Every score vector advances the keyword HMM; a peak of the
// likelihood ratio (companion cost minus keyword cost) that has stood its hold time becomes a keyword hypothesis with a
// span, the SVM classifier appraises the segment, and a small action/state scheme decides whether to publish a
// detection at once, hold a candidate until it times out, escalate, or drop it. Everything is built in place in the
// decoder's memory: nothing allocates, nothing throws.
#pragma once

#include <cstdint>

#include "Voice/Trigger/KeywordClassifier.h"
#include "Voice/Trigger/KeywordHmm.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Processor.h"
#include "Voice/Trigger/SearchSpace.h"

namespace velto {

// What the orchestra hands each active spotter per score vector.
struct KeywordSpotterPayload {
    const ScoreBuffer *scores; // the shared history; its newest vector is this frame's
    int32_t referenceOutputA;  // network outputs the segment features compare every unit against
    int32_t referenceOutputB;
};

// The frames a keyword was heard in and the symbol its path ended with.
struct KeywordSpan {
    const char *keyword;
    int64_t beginFrame;
    int64_t endFrame;
    int32_t label;
};

// A published outcome of a keyword candidate; valid only during the call.
struct DetectionEvent {
    enum DetectionType : uint32_t {
        kWeakCandidateExpired = 0,  // a candidate held in state 1 timed out
        kCandidateExpired = 1,      // a candidate held in state 2 or 5 timed out
        kEscalationBegins = 2,      // a strong candidate timed out and an escalation begins
        kImmediateDetection = 3,    // both opinions were strong enough
        kEscalationDetection = 4,   // detected while an escalation was running
    };
    // Whether an outcome of this type is a detection: the keyword results' detection flag.
    static constexpr bool isDetection(uint32_t type)
    {
        return type == kImmediateDetection || type == kEscalationDetection;
    }

    const KeywordSpan *span;
    DetectionType type;
    float hmmLikelihoodRatio;
    float svmScore;
    float hmmConfidence;
};

struct EscalationEvent {
    enum EscalationType : uint32_t { kBegin = 0, kEnd = 1 };

    const char *keyword;
    int64_t frame;
    EscalationType type;
};

// A candidate segment about to be appraised.
struct SegmentationEvent {
    const KeywordSegmentFeatures *features;
    float hmmLikelihoodRatio;
    float hmmConfidence;
};

// Limits how often candidates and detections may pass: at most `limit` of each kind within `window` frames, and a
// score no higher than the last accepted one only `gap` frames after it.
class LikelihoodRatioTestFrequencyFilter {
public:
    static constexpr int32_t kMaxEntries = 5;

    // Takes the test's settings; a limit above the five frames a list holds counts as five.
    void init(const vtlSLRTConfig &config);
    void reset();
    // Returns 1 and remembers the frame when the candidate (or detection, `candidate` false) may pass, else 0.
    int32_t evaluate(int64_t frame, float score, bool candidate);

private:
    struct FrameList {
        int64_t frames[kMaxEntries];
        int32_t count;
        int32_t limit;
    };

    int32_t gap_ = 0;
    int32_t window_ = 0;
    FrameList detections_ = {};
    FrameList candidates_ = {};
    int64_t lastAcceptedFrame_ = INT64_MAX;
    float lastAcceptedScore_ = -SearchSpace::kNoScore;
};

class KeywordSpotter final : public Processor<KeywordSpotterPayload, DetectionEvent> {
public:
    using KeywordHypothesis = velto::KeywordHypothesis;

    // Actions in rising order of strength.
    enum Action : int32_t {
        kResetHmm = 0,             // the trace failed: start the HMM afresh and stay quiet for T frames
        kNoAction = 1,
        kHoldWeakCandidate = 2,    // state 1
        kHoldCandidate = 3,        // state 2, or 5 during an escalation
        kHoldStrongCandidate = 4,  // state 3
        kDetectInEscalation = 5,   // publish kEscalationDetection
        kDetectNow = 6,            // publish kImmediateDetection
    };

    enum ActionState : uint32_t {
        kIdle = 0,
        kWeakCandidateHeld = 1,
        kCandidateHeld = 2,
        kStrongCandidateHeld = 3,
        kEscalation = 4,
        kEscalationWithCandidate = 5,
        kQuietAfterReset = 6,
        kQuietAfterDetection = 7,
    };

    class EscalationEventPublisher final : public ProcessorPublisher<EscalationEvent> {
        friend class KeywordSpotter;
    };
    class SegmentationEventPublisher final : public ProcessorPublisher<SegmentationEvent> {
        friend class KeywordSpotter;
    };

    // Builds the spotter for one keyword HMM: its searches' tables go into `workspace`
    // (KeywordHmm::workspaceBytes(khmm) bytes), its classifier into the pool when `svm` is given and asks for one.
    // `stride` is the distance between score vectors the classifier reads. Returns 1, or 0 when the HMM cannot be
    // built or the SVM model does not fit the classifier; a spotter that failed to build ignores every frame.
    int32_t init(const vtlSKeywordHmmConfig *khmm, vtlSSvmConfig *svm, const vtlSSymbolTableConfig *symbols,
                 vtlSKeywordClassifierPool *pool, uint32_t stride, void *workspace, uint64_t workspaceSize);
    // Starts afresh at `frame`: HMM, filter and classifier reset, idle, the next cleanup P frames on.
    void restart(int64_t frame);
    // One score vector.
    void process(const KeywordSpotterPayload *payload);
    void processPayloadImpl(const KeywordSpotterPayload *payload) override { process(payload); }
    // Tells every observer to flush (detection, segmentation, escalation, then classification), then restarts at 0.
    void flush() override;
    // Moves the SVM's active threshold to the caller's value (1..1000, 500 the model's default) and writes it to
    // `out`. Returns 0, or 1 for a spotter without an SVM config.
    int32_t updateDetectionThreshold(int32_t value, float *out);

    // The action a score earns in the current state against three thresholds, high to low.
    Action getAction(float score, float high, float middle, float low) const;
    void processAction(int32_t action);

    EscalationEventPublisher &escalationPublisher() { return escalations_; }
    SegmentationEventPublisher &segmentationPublisher() { return segmentations_; }
    KeywordVectorSpaceMapperAndClassifier *classifier() const { return classifier_; }
    const KeywordHmm &keywordHmm() const { return hmm_; }
    const char *keyword() const { return khmm_ != nullptr ? khmm_->keyword : nullptr; }
    ActionState actionState() const { return state_; }
    int64_t frameCounter() const { return frame_; }

private:
    void processTimeouts();
    int32_t findCandidate(const KeywordSpotterPayload &payload);
    int32_t trackHmmLikelihoodRatio(const KeywordSpotterPayload &payload);
    void setCurrentHmmHypothesisVals(const KeywordHmm::ScoreDiffTracker &tracker,
                                     const SearchSpace::Alignment &alignment, int64_t frame,
                                     KeywordHypothesis *hypothesis) const;
    const KeywordSegmentFeatures *buildSegmentFeatures(const KeywordSpotterPayload &payload);
    int32_t appraiseCandidate(const KeywordSegmentFeatures *features);
    void cleanup();
    void publishDetectionEvent(const KeywordHypothesis &hypothesis, DetectionEvent::DetectionType type);
    void publishEscalationEvent(int64_t frame, EscalationEvent::EscalationType type);
    // Publishes the held candidate as `type` and returns to `next`.
    void expireCandidate(DetectionEvent::DetectionType type, ActionState next);

    const vtlSKeywordHmmConfig *khmm_ = nullptr;
    vtlSSvmConfig *svm_ = nullptr;
    KeywordHmm hmm_;
    LikelihoodRatioTestFrequencyFilter filter_;
    KeywordVectorSpaceMapperAndClassifier *classifier_ = nullptr;
    KeywordSegmentFeatures segment_ = {};
    ActionState state_ = kIdle;
    int64_t frame_ = 0;
    int64_t timeout1_ = 0; // the held candidate or quiet period ends
    int64_t timeout2_ = 0; // the escalation ends
    int64_t nextCleanup_ = 0;
    SearchSpace::Alignment alignment_;
    KeywordHypothesis current_ = {};
    KeywordHypothesis pending_ = {};
    EscalationEventPublisher escalations_;
    SegmentationEventPublisher segmentations_;
};

} // namespace velto
