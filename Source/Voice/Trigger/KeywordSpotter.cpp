#include "Voice/Trigger/KeywordSpotter.h"

#include <algorithm>
#include <cmath>

#include "Voice/Trigger/Thresholds.h"

namespace velto {

namespace {

// Whether `frame` lies at least `distance` frames after `start` (frame >= start + distance), exactly: a sum past the
// int64 range counts as the value it stands for.
bool reachedAfter(int64_t frame, int64_t start, int32_t distance)
{
    if (distance >= 0)
        return start <= INT64_MAX - distance && frame >= start + distance;
    return start < INT64_MIN - distance || frame >= start + distance;
}

// Whether the frame counter has reached a deadline. Deadlines are met on or after their frame, so a deadline set at
// or before the current frame (a model timing of 0, negative, or an escalation time within the candidate timeout)
// falls due on the next frame instead of never.
bool due(int64_t frame, int64_t deadline)
{
    return frame >= deadline;
}

constexpr float kNoHypothesisScore = -INFINITY;

} // namespace

void LikelihoodRatioTestFrequencyFilter::init(const vtlSLRTConfig &config)
{
    gap_ = config.gap;
    window_ = config.window;
    detections_.limit = std::min(config.detectionLimit, kMaxEntries);
    candidates_.limit = std::min(config.candidateLimit, kMaxEntries);
    reset();
}

void LikelihoodRatioTestFrequencyFilter::reset()
{
    detections_.count = 0;
    candidates_.count = 0;
    lastAcceptedFrame_ = INT64_MAX;
    lastAcceptedScore_ = -SearchSpace::kNoScore;
}

int32_t LikelihoodRatioTestFrequencyFilter::evaluate(int64_t frame, float score, bool candidate)
{
    // A score no higher than the last accepted one must keep its distance from it; a higher one, or any score before
    // the first accepted, may pass at once.
    const bool spaced = lastAcceptedFrame_ == INT64_MAX || !(score <= lastAcceptedScore_) ||
                        reachedAfter(frame, lastAcceptedFrame_, gap_);
    FrameList &list = candidate ? candidates_ : detections_;
    int32_t expired = 0;
    while (expired < list.count && reachedAfter(frame, list.frames[expired], window_))
        ++expired;
    std::copy(list.frames + expired, list.frames + list.count, list.frames);
    list.count -= expired;
    if (list.count >= list.limit || !spaced)
        return 0;
    list.frames[list.count++] = frame;
    lastAcceptedScore_ = score;
    lastAcceptedFrame_ = frame;
    return 1;
}

int32_t KeywordSpotter::init(const vtlSKeywordHmmConfig *khmm, vtlSSvmConfig *svm, const vtlSSymbolTableConfig *symbols,
                             vtlSKeywordClassifierPool *pool, uint32_t stride, void *workspace,
                             uint64_t workspaceSize)
{
    khmm_ = nullptr;
    svm_ = nullptr;
    classifier_ = nullptr;
    current_ = KeywordHypothesis{nullptr, 0, 0, 0, kNoHypothesisScore, kNoHypothesisScore, kNoHypothesisScore};
    pending_ = current_;
    clearObservers();
    segmentations_.clearObservers();
    if (khmm == nullptr || hmm_.init(khmm, workspace, workspaceSize) == 0)
        return 0;
    if (svm != nullptr) {
        classifier_ = buildKeywordClassifier(pool, svm, symbols, stride);
        // Another kind of classifier means none; an SVM the classifier cannot hold is a model to refuse.
        if (classifier_ == nullptr && svm->classifierKind == 0)
            return 0;
    }
    khmm_ = khmm;
    svm_ = svm;
    filter_.init(khmm->lrt);
    current_.keyword = khmm->keyword;
    alignment_.entryCount = 0;
    alignment_.emittingFrames = 0;
    alignment_.totalScore = SearchSpace::kNoScore;
    restart(0);
    return 1;
}

void KeywordSpotter::restart(int64_t frame)
{
    frame_ = frame;
    hmm_.reset();
    filter_.reset();
    if (classifier_ != nullptr)
        classifier_->reset();
    state_ = kIdle;
    timeout1_ = 0;
    timeout2_ = 0;
    nextCleanup_ = frame + (khmm_ != nullptr ? khmm_->cleanupInterval : 0);
}

void KeywordSpotter::process(const KeywordSpotterPayload *payload)
{
    if (khmm_ == nullptr || payload == nullptr || payload->scores == nullptr)
        return;
    ++frame_;
    processTimeouts();
    const int32_t hmmAction = findCandidate(*payload);
    if (hmmAction > kNoAction) {
        const KeywordSegmentFeatures *features = buildSegmentFeatures(*payload);
        const SegmentationEvent event = {features, current_.hmmLikelihoodRatio, current_.hmmConfidence};
        segmentations_.publish(&event);
        processAction(std::min(appraiseCandidate(features), hmmAction));
    } else {
        processAction(hmmAction);
    }
    cleanup();
}

void KeywordSpotter::flush()
{
    flushImpl();
    flushObservers();
    segmentations_.flushObservers();
    escalations_.flushObservers();
    if (classifier_ != nullptr)
        classifier_->flushObservers();
    restart(0);
}

int32_t KeywordSpotter::updateDetectionThreshold(int32_t value, float *out)
{
    if (svm_ == nullptr)
        return 1;
    svm_->activeThreshold = vtlMathLinearRegDenormalize(value, svm_->lowThreshold, svm_->highThreshold,
                                                        svm_->defaultThreshold);
    if (out != nullptr)
        *out = svm_->activeThreshold;
    return 0;
}

KeywordSpotter::Action KeywordSpotter::getAction(float score, float high, float middle, float low) const
{
    // Rows: action states; columns: the score reaches high, else middle, else low, else none of them.
    static constexpr Action kActions[8][4] = {
        {kDetectNow, kHoldStrongCandidate, kHoldCandidate, kNoAction},
        {kDetectNow, kHoldStrongCandidate, kHoldCandidate, kNoAction},
        {kDetectNow, kHoldStrongCandidate, kNoAction, kNoAction},
        {kDetectNow, kNoAction, kNoAction, kNoAction},
        {kDetectNow, kDetectInEscalation, kHoldCandidate, kNoAction},
        {kDetectNow, kDetectInEscalation, kNoAction, kNoAction},
        {kNoAction, kNoAction, kNoAction, kNoAction},
        {kNoAction, kNoAction, kNoAction, kNoAction},
    };
    const int32_t column = score >= high ? 0 : score >= middle ? 1 : score >= low ? 2 : 3;
    return kActions[state_][column];
}

void KeywordSpotter::processAction(int32_t action)
{
    if (khmm_ == nullptr)
        return;
    switch (action) {
    case kResetHmm:
        hmm_.reset();
        state_ = kQuietAfterReset;
        break;
    case kHoldWeakCandidate:
        pending_ = current_;
        state_ = kWeakCandidateHeld;
        break;
    case kHoldCandidate:
        pending_ = current_;
        state_ = state_ == kIdle ? kCandidateHeld : kEscalationWithCandidate;
        break;
    case kHoldStrongCandidate:
        pending_ = current_;
        state_ = kStrongCandidateHeld;
        break;
    case kDetectInEscalation:
    case kDetectNow:
        publishDetectionEvent(current_, action == kDetectNow ? DetectionEvent::kImmediateDetection
                                                             : DetectionEvent::kEscalationDetection);
        hmm_.reset();
        state_ = kQuietAfterDetection;
        break;
    default: // kNoAction, or nothing the scheme knows
        return;
    }
    // Read after publishing: an observer may have restarted the spotter at another frame.
    timeout1_ = frame_ + khmm_->candidateTimeout;
}

void KeywordSpotter::processTimeouts()
{
    switch (state_) {
    case kWeakCandidateHeld:
        if (due(frame_, timeout1_))
            expireCandidate(DetectionEvent::kWeakCandidateExpired, kIdle);
        break;
    case kCandidateHeld:
        if (due(frame_, timeout1_))
            expireCandidate(DetectionEvent::kCandidateExpired, kIdle);
        break;
    case kStrongCandidateHeld:
        if (due(frame_, timeout1_)) {
            expireCandidate(DetectionEvent::kEscalationBegins, kEscalation);
            publishEscalationEvent(frame_, EscalationEvent::kBegin);
            timeout2_ = frame_ + (khmm_->escalationTime - khmm_->candidateTimeout);
        }
        break;
    case kEscalation:
        if (due(frame_, timeout2_)) {
            publishEscalationEvent(frame_, EscalationEvent::kEnd);
            state_ = kIdle;
        }
        break;
    case kEscalationWithCandidate:
        // The escalation's end comes first, so both deadlines on one frame end with the candidate's expiry.
        if (due(frame_, timeout2_)) {
            publishEscalationEvent(frame_, EscalationEvent::kEnd);
            state_ = kCandidateHeld;
        }
        if (due(frame_, timeout1_))
            expireCandidate(DetectionEvent::kCandidateExpired, state_ == kCandidateHeld ? kIdle : kEscalation);
        break;
    case kQuietAfterReset:
    case kQuietAfterDetection:
        if (due(frame_, timeout1_))
            state_ = kIdle;
        break;
    case kIdle:
        break;
    }
}

void KeywordSpotter::expireCandidate(DetectionEvent::DetectionType type, ActionState next)
{
    publishDetectionEvent(pending_, type);
    state_ = next;
}

int32_t KeywordSpotter::findCandidate(const KeywordSpotterPayload &payload)
{
    current_.label = 0;
    if (trackHmmLikelihoodRatio(payload) < 2)
        return kNoAction;
    const KeywordHmm::ScoreDiffTracker &tracker = hmm_.tracker();
    if (hmm_.keywordSearch().getOutputLabel(tracker.keywordHypothesis()) == 0)
        return kNoAction;
    if (hmm_.keywordSearch().getAlignment(tracker.keywordHypothesis(), &alignment_) == 0)
        return kResetHmm;
    setCurrentHmmHypothesisVals(tracker, alignment_, frame_, &current_);
    const Action action =
        getAction(current_.hmmLikelihoodRatio, khmm_->thresholdA, khmm_->thresholdB, khmm_->thresholdC);
    if (filter_.evaluate(frame_, current_.hmmLikelihoodRatio, action <= kHoldStrongCandidate) == 0)
        return kNoAction;
    return action;
}

int32_t KeywordSpotter::trackHmmLikelihoodRatio(const KeywordSpotterPayload &payload)
{
    hmm_.process(*payload.scores);
    float threshold = 0.0f;
    switch (state_) {
    case kQuietAfterReset:
    case kQuietAfterDetection:
        return 0;
    case kIdle:
    case kStrongCandidateHeld:
        threshold = khmm_->thresholdA;
        break;
    case kWeakCandidateHeld:
    case kEscalation:
        threshold = khmm_->thresholdC;
        break;
    case kCandidateHeld:
    case kEscalationWithCandidate:
        threshold = khmm_->thresholdB;
        break;
    }
    const KeywordHmm::ScoreDiffTracker &tracker = hmm_.tracker();
    // The peak must have stood the hold time before it is judged.
    if (tracker.frameCount() != khmm_->hold)
        return 0;
    return tracker.largestDifference() >= threshold ? 2 : 1;
}

void KeywordSpotter::setCurrentHmmHypothesisVals(const KeywordHmm::ScoreDiffTracker &tracker,
                                                 const SearchSpace::Alignment &alignment, int64_t frame,
                                                 KeywordHypothesis *hypothesis) const
{
    // The peak was found frameCount - 1 frames ago; the path's emitting frames lead up to it.
    hypothesis->endFrame = frame - (tracker.frameCount() - 1);
    hypothesis->beginFrame = hypothesis->endFrame - alignment.emittingFrames;
    hypothesis->label = hmm_.keywordSearch().getOutputLabel(tracker.keywordHypothesis());
    hypothesis->hmmLikelihoodRatio = tracker.largestDifference();
    hypothesis->hmmConfidence =
        keywordPathConfidence(tracker.keywordHypothesis().score, tracker.companionHypothesis().score);
}

const KeywordSegmentFeatures *KeywordSpotter::buildSegmentFeatures(const KeywordSpotterPayload &payload)
{
    const KeywordHmm::ScoreDiffTracker &tracker = hmm_.tracker();
    segment_.referenceOutputA = payload.referenceOutputA;
    segment_.referenceOutputB = payload.referenceOutputB;
    segment_.frame = static_cast<int32_t>(frame_);
    segment_.hypothesis = &current_;
    segment_.keywordFinalScore = tracker.keywordHypothesis().score;
    segment_.companionFinalScore = tracker.companionHypothesis().score;
    segment_.alignment = alignment_;
    // The vector of the frame after the begin frame; a segment older than the history gets none, which the
    // classifier refuses to read.
    const int64_t age = frame_ - current_.beginFrame;
    segment_.firstFrameScores =
        age > 0 && age <= ScoreBuffer::kSlots ? payload.scores->get(static_cast<uint32_t>(age)) : nullptr;
    segment_.length = current_.endFrame - current_.beginFrame;
    return &segment_;
}

int32_t KeywordSpotter::appraiseCandidate(const KeywordSegmentFeatures *features)
{
    if (classifier_ == nullptr)
        return kDetectNow;
    current_.svmScore = classifier_->score(features);
    return getAction(current_.svmScore, svm_->activeThreshold, svm_->firstSecondaryThreshold,
                     svm_->secondSecondaryThreshold);
}

void KeywordSpotter::cleanup()
{
    // Token scores grow without bound over a long run; shifting both searches alike keeps them small.
    if (!due(frame_, nextCleanup_))
        return;
    hmm_.purge();
    nextCleanup_ = frame_ + khmm_->cleanupInterval;
}

void KeywordSpotter::publishDetectionEvent(const KeywordHypothesis &hypothesis, DetectionEvent::DetectionType type)
{
    const KeywordSpan span = {hypothesis.keyword, hypothesis.beginFrame, hypothesis.endFrame, hypothesis.label};
    const DetectionEvent event = {&span, type, hypothesis.hmmLikelihoodRatio, hypothesis.svmScore,
                                  hypothesis.hmmConfidence};
    publish(&event);
}

void KeywordSpotter::publishEscalationEvent(int64_t frame, EscalationEvent::EscalationType type)
{
    const EscalationEvent event = {khmm_->keyword, frame, type};
    escalations_.publish(&event);
}

} // namespace velto
