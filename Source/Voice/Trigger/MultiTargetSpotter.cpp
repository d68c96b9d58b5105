/*
 * Runs keyword spotting over network score rows. Each accepted row goes through a softmax, and
 * every configured target feeds the probability of its own output into a sliding average, a
 * low-frame tracker and a running peak. The window scorer reaches the spotter through its process
 * and flush callbacks, which forward to the payload and flush calls with the spotter as context. A
 * peak above the target's threshold becomes a detection event with a frame span once any
 * look-ahead hold has run out and the shared minimum gap allows it. The event handler turns that
 * span into sample indices and hands a keyword result with metadata to the caller's callback.
 */
#include "Voice/Trigger/MultiTargetSpotter.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "Voice/Trigger/KeywordSpotter.h"
#include "Voice/Trigger/Thresholds.h"

namespace vtl_multi_target_spotter {

// Sentinel for lastPublishedFrame: the gap check is skipped until the first detection records a
// real frame.
constexpr int64_t kNothingPublished = std::numeric_limits<int64_t>::max();
constexpr int32_t kLowCount = 20;        // ring values above the threshold below which a frame counts as low
constexpr int64_t kSpanLeadFrames = 12;  // frames a span begins before the last low frame
constexpr int64_t kSpanMaxFrames = 120;  // 1.2 s
// A peak is published as a detection at once: this spotter has no escalation.
constexpr uint32_t kPeakDetection = velto::DetectionEvent::kImmediateDetection;

// Stores p in the target's ring and keeps its average: the plain mean once the ring first fills, then a running
// update by (p - overwritten value) / N.
void slideAverage(vtlSKeywordTarget &target, float p)
{
    const float overwritten = target.ring[target.ringIndex];
    target.ring[target.ringIndex] = p;
    target.ringIndex += 1;
    // Skipped on the frame that fills the ring, since the full mean below sets that frame's
    // average. Example with N = 3: frames 1 to 3 give the mean of all three values, and frame 4
    // overwrites p1 and adds (p4 - p1) / 3.
    if (target.ringFull != 0)
        target.average += (p - overwritten) / static_cast<float>(target.averageLength);
    if (target.ringIndex < target.averageLength)
        return;
    target.ringIndex = 0;
    if (target.ringFull == 0) {
        float sum = 0.0f;
        for (int32_t k = 0; k < target.averageLength; ++k)
            sum += target.ring[k];
        target.average = sum / static_cast<float>(target.averageLength);
        target.ringFull = 1;
    }
}

// Remembers this frame as low when fewer than 20 of the ring's values exceed the threshold: spans begin there.
void trackLowFrame(vtlSKeywordTarget &target, int64_t frame)
{
    // Counts all N slots. Before the ring fills, the unwritten slots still hold the zeros Init
    // set.
    int32_t above = 0;
    for (int32_t k = 0; k < target.averageLength; ++k)
        above += target.ring[k] > target.threshold ? 1 : 0;
    // The frame is stored minus 20, and publishDetection subtracts 12 more, so a span begins 32
    // frames before the last low frame. With N below 20, every frame counts as low.
    if (above < kLowCount)
        target.lastLowFrame = frame - kLowCount;
}

// A detection of the target's peak, unless one was published fewer than G frames ago. Its span ends H frames back
// (where the peak stood) and begins 12 frames before the last low frame, at most 120 frames before its end, never
// before frame 0 and never after its end.
void publishDetection(vtlSMultiTargetDnnKeywordSpotter &spotter, const vtlSKeywordTarget &target)
{
    // lastPublishedFrame is one field for the whole spotter. A detection by any target therefore
    // starts the gap for every target, and each target measures it with its own minimumGap.
    if (spotter.lastPublishedFrame != kNothingPublished &&
        spotter.frameCounter - spotter.lastPublishedFrame < target.minimumGap)
        return;
    // Example: frameCounter 500 and hold 10 give end 490. A lastLowFrame of 440 gives begin 428, a
    // 62-frame span. A lastLowFrame of 300 gives 288, which is clamped to 490 - 120 = 370. A
    // lastLowFrame of 12 or less, including the 0 from Init, leaves begin at 0.
    vtlSKeywordSpanMtdnn span = {target.keyword, 0, spotter.frameCounter - target.hold};
    if (target.lastLowFrame > kSpanLeadFrames)
        span.beginFrame = target.lastLowFrame - kSpanLeadFrames;
    if (span.endFrame - span.beginFrame > kSpanMaxFrames)
        span.beginFrame = span.endFrame - kSpanMaxFrames;
    // Applies when the hold reaches back past the begin frame chosen above.
    if (span.beginFrame > span.endFrame)
        span.beginFrame = span.endFrame;
    // The event and its span live on this stack frame, so the handler must copy whatever it keeps.
    // The peak fills both score fields.
    const DetectionEventMtdnn event = {&span, kPeakDetection, target.peak, target.peak, target.threshold};
    if (spotter.observer != nullptr)
        vtlMultiTargetDnnDetectionEventHandler_PublishCallback(spotter.observer, &event);
    // Recorded even when there is no observer, so the gap still suppresses later detections.
    spotter.lastPublishedFrame = spotter.frameCounter;
}

// One frame of one target: the average, the low frame, and once the ring is full the peak, the hold and the
// detection.
void followTarget(vtlSMultiTargetDnnKeywordSpotter &spotter, vtlSKeywordTarget &target, float p)
{
    slideAverage(target, p);
    // Runs on every frame, whether or not the ring is full, so a low frame is known by the time
    // the first peak can publish.
    trackLowFrame(target, spotter.frameCounter);
    if (target.ringFull == 0)
        return;
    // Only a rise of more than margin counts as a new peak. Smaller changes leave the peak and the
    // hold counter as they are.
    if (target.average > target.peak + target.margin) {
        target.holdCounter = 0;
        target.peak = target.average;
    }
    // With look-ahead, the spotter waits hold + 1 frames after the last rise. Example with hold 2:
    // a rise at frame f holds through frames f, f+1 and f+2, then publishes at f+3 with span end
    // f+1. A further rise during the wait restarts it.
    if (target.lookAhead != 0 && target.holdCounter <= target.hold) {
        target.holdCounter += 1;
        return;
    }
    // Without look-ahead, this runs on every frame once the ring is full, and only the gap spaces
    // detections apart.
    if (target.peak > target.threshold)
        publishDetection(spotter, target);
    // The peak restarts from the current average whether or not a detection went out, so each peak
    // is judged once.
    target.holdCounter = 0;
    target.peak = target.average;
}

// Adapter with the signature the window scorer calls. A null row is dropped, and the payload
// call's status is not passed on.
void processRow(void *context, const constFloatVector_t *scores)
{
    if (scores != nullptr)
        vtlMultiTargetDnnKeywordSpotterProcessPayload(static_cast<vtlSMultiTargetDnnKeywordSpotter *>(context),
                                                      *scores);
}

void flushSpotter(void *context)
{
    vtlMultiTargetDnnKeywordSpotterFlush(static_cast<vtlSMultiTargetDnnKeywordSpotter *>(context));
}

// Checks a target against the fixed ring and probability buffers it will index. Init refuses the
// whole configuration at the first target that fails.
bool targetFits(const vtlSKeywordTargetConfig &target)
{
    return target.averageLength >= 1 && target.averageLength <= VTL_MTDNN_RING_LENGTH && target.outputIndex >= 0 &&
           target.outputIndex < VTL_MTDNN_MAX_OUTPUTS;
}

} // namespace vtl_multi_target_spotter

extern "C" {

void vtlVecSoftmax(const float *in, float *out, int32_t count)
{
    if (in == nullptr || out == nullptr || count < 1)
        return;
    // Subtracting the maximum keeps every exponent at or below 0, so exp cannot overflow, the
    // largest term is 1 and the sum is at least 1. Example: {2, 2} gives {0.5, 0.5}. In-place use
    // works because max is found before any write, and each out[i] is written only after in[i] is
    // read.
    float max = in[0];
    for (int32_t i = 1; i < count; ++i)
        max = in[i] > max ? in[i] : max;
    float sum = 0.0f;
    for (int32_t i = 0; i < count; ++i) {
        out[i] = std::exp(in[i] - max);
        sum += out[i];
    }
    const float reciprocal = 1.0f / sum;
    for (int32_t i = 0; i < count; ++i)
        out[i] *= reciprocal;
}

int32_t vtlMultiTargetDnnKeywordSpotterInit(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                            const vtlSMultiTargetDnnSpotterConfig *config,
                                            vtlSMultiTargetDnnDetectionEventHandler *observer)
{
    // Every check runs before the first write, so a refused call leaves the spotter as it was.
    if (spotter == nullptr || config == nullptr || config->targetCount < 0 ||
        config->targetCount > VTL_MULTI_TARGET_MAX_TARGETS)
        return VTL_MTDNN_REFUSED;
    for (int32_t t = 0; t < config->targetCount; ++t)
        if (!vtl_multi_target_spotter::targetFits(config->targets[t]))
            return VTL_MTDNN_REFUSED;
    *spotter = vtlSMultiTargetDnnKeywordSpotter{};
    // The zeroing above gives every ring, average, peak, counter and lastLowFrame the 0 that
    // tracking starts from. self lets the process and flush callbacks find the spotter.
    spotter->self = spotter;
    spotter->process = vtl_multi_target_spotter::processRow;
    spotter->flush = vtl_multi_target_spotter::flushSpotter;
    spotter->observer = observer;
    spotter->targetCount = config->targetCount;
    spotter->lastPublishedFrame = vtl_multi_target_spotter::kNothingPublished;
    // Kept for threshold updates, which read each target's low, default and high thresholds at the
    // same index t.
    spotter->config = config;
    for (int32_t t = 0; t < config->targetCount; ++t) {
        const vtlSKeywordTargetConfig &c = config->targets[t];
        vtlSKeywordTarget &target = spotter->targets[t];
        target.keyword = c.keyword;
        target.outputIndex = c.outputIndex;
        // A hold cannot look back: a negative one would end spans after the frame that publishes them.
        target.hold = config->lookAhead != 0 && c.hold > 0 ? c.hold : 0;
        target.margin = c.margin;
        target.threshold = c.activeThreshold;
        target.secondaryThreshold = c.firstSecondaryThreshold;
        target.minimumGap = c.minimumGap;
        target.averageLength = c.averageLength;
        target.lookAhead = config->lookAhead != 0 ? 1 : 0;
    }
    return VTL_MTDNN_OK;
}

int32_t vtlMultiTargetDnnKeywordSpotterProcessPayload(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                                      constFloatVector_t scores)
{
    // Every check here comes before the first change, so a refused row leaves frameCounter and all
    // averages untouched.
    if (spotter == nullptr || scores.data == nullptr || scores.count < 1 || scores.count > VTL_MTDNN_MAX_OUTPUTS)
        return VTL_MTDNN_REFUSED;
    const auto count = static_cast<int32_t>(scores.count);
    // Init checked output indices only against the four-slot buffer, so a row can still be shorter
    // than a target's index.
    for (int32_t t = 0; t < spotter->targetCount; ++t)
        if (spotter->targets[t].outputIndex >= count)
            return VTL_MTDNN_REFUSED;
    // One NaN would stay in a running average for the decoder's life and silence its keyword.
    for (int32_t i = 0; i < count; ++i)
        if (!std::isfinite(scores.data[i]))
            return VTL_MTDNN_REFUSED;
    // Counted before the targets run, so the first accepted row is frame 1.
    spotter->frameCounter += 1;
    vtlVecSoftmax(scores.data, spotter->probabilities, count);
    // Targets run in order. A detection by an earlier target in this frame makes a later target's
    // gap check see a distance of 0.
    for (int32_t t = 0; t < spotter->targetCount; ++t) {
        vtlSKeywordTarget &target = spotter->targets[t];
        vtl_multi_target_spotter::followTarget(*spotter, target, spotter->probabilities[target.outputIndex]);
    }
    return VTL_MTDNN_OK;
}

void vtlMultiTargetDnnKeywordSpotterFlush(vtlSMultiTargetDnnKeywordSpotter *) {}

int32_t vtlMultiTargetDnnKeywordSpotterUpdateDetectionThreshold(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                                                const char *keyword, int32_t threshold)
{
    if (spotter == nullptr || spotter->config == nullptr)
        return VTL_MTDNN_REFUSED;
    // Counts the matched targets. With targetCount 0, or a keyword no target has, the call refuses
    // and no threshold changes.
    int32_t updated = 0;
    for (int32_t t = 0; t < spotter->targetCount; ++t) {
        vtlSKeywordTarget &target = spotter->targets[t];
        // A null keyword matches every target. A target without a keyword matches only the null
        // keyword.
        if (keyword != nullptr && (target.keyword == nullptr || std::strcmp(target.keyword, keyword) != 0))
            continue;
        const vtlSKeywordTargetConfig &c = spotter->config->targets[t];
        // Replaces the active threshold copied at Init with the caller's value mapped through this
        // target's low, high and default thresholds.
        target.threshold =
            vtlMathLinearRegDenormalize(threshold, c.lowThreshold, c.highThreshold, c.defaultThreshold);
        ++updated;
    }
    return updated > 0 ? VTL_MTDNN_OK : VTL_MTDNN_REFUSED;
}

void vtlMultiTargetDnnDetectionEventHandlerInit(vtlSMultiTargetDnnDetectionEventHandler *handler,
                                                vtlKeywordResultFn resultCallback, void *resultContext,
                                                const int64_t *droppedFrames, int32_t samplesPerFrameShift,
                                                int32_t samplesPerMs, const char *modelVersion)
{
    // A null model version is stored as an empty string, so the metadata call gets a string.
    if (handler == nullptr)
        return;
    *handler = {resultCallback, resultContext, droppedFrames, samplesPerFrameShift, samplesPerMs,
                modelVersion != nullptr ? modelVersion : "", -1};
}

void vtlMultiTargetDnnDetectionEventHandler_PublishCallback(vtlSMultiTargetDnnDetectionEventHandler *handler,
                                                            const DetectionEventMtdnn *event)
{
    if (handler == nullptr || event == nullptr || event->span == nullptr)
        return;
    // The dropped count is read at publish time and shifts both indices. Example: 50 dropped
    // frames, begin frame 200 and a shift of 160 give begin sample 250 x 160 = 40000.
    const int64_t dropped = handler->droppedFrames != nullptr ? *handler->droppedFrames : 0;
    const char *keyword = event->span->keyword != nullptr ? event->span->keyword : "";
    _KeywordResult result = {};
    result.beginSampleIndex = (dropped + event->span->beginFrame) * handler->samplesPerFrameShift;
    result.endSampleIndex = (dropped + event->span->endFrame) * handler->samplesPerFrameShift;
    result.keyword = keyword;
    result.detectionFlag = velto::DetectionEvent::isDetection(event->type) ? 1 : 0;
    result.confidence = event->score;
    // The metadata takes four scores: the peak twice, then the threshold twice.
    const float scores[4] = {event->score, event->scoreAgain, event->threshold, event->threshold};
    const VeltoLiteMetadata metadata =
        vtlKeywordMetadata(handler->modelVersion, result.beginSampleIndex, result.endSampleIndex, keyword, scores,
                           handler->samplesPerMs, handler->previousBeginSample);
    // Updated before the callback runs, and even when there is none, so the next detection's
    // metadata receives this begin sample.
    handler->previousBeginSample = result.beginSampleIndex;
    if (handler->resultCallback != nullptr)
        handler->resultCallback(handler->resultContext, &result, &metadata);
}

} // extern "C"
