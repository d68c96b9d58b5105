// The multi-target keyword spotter: each network score row goes through a softmax, and every keyword target follows
// the probability of its own output through a sliding average and a running peak. A peak above the target's
// threshold becomes a detection, after an optional look-ahead hold and not within a minimum gap of the last one.
// The detection event handler turns detections into keyword results for the call layer.
#pragma once

#include <cstdint>

#include "Voice/Trigger/KeywordResult.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Pipeline.h"
#include "Voice/Trigger/VectorTypes.h"

extern "C" {

enum {
    VTL_MTDNN_RING_LENGTH = 70, // N at most: the frames one sliding average spans
    VTL_MTDNN_MAX_OUTPUTS = 4,  // network outputs the softmax buffer holds
};

// Status of the spotter's calls: VTL_MTDNN_REFUSED for a configuration or a score row its records cannot hold, or a
// threshold update no target takes.
enum { VTL_MTDNN_OK = 0, VTL_MTDNN_REFUSED = 1 };

// Frames of a detection and the keyword they belong to.
typedef struct vtlSKeywordSpanMtdnn {
    const char *keyword;
    int64_t beginFrame;
    int64_t endFrame;
} vtlSKeywordSpanMtdnn;

// A detection, valid only while it is being published. This spotter publishes immediate detections only.
typedef struct DetectionEventMtdnn {
    const vtlSKeywordSpanMtdnn *span;
    uint32_t type;
    float score;
    float scoreAgain;
    float threshold;
} DetectionEventMtdnn;

// Turns detection events into keyword results: frames become sample indices counted from the first pushed sample
// (the frames the voice-activity gate dropped included).
typedef struct vtlSMultiTargetDnnDetectionEventHandler {
    vtlKeywordResultFn resultCallback;
    void *resultContext;
    const int64_t *droppedFrames; // the gate's count; null counts none
    int32_t samplesPerFrameShift; // 160
    int32_t samplesPerMs;         // 16
    const char *modelVersion;
    int64_t previousBeginSample; // -1: no detection yet
} vtlSMultiTargetDnnDetectionEventHandler;

// One keyword the spotter follows.
typedef struct vtlSKeywordTarget {
    const char *keyword;
    int32_t outputIndex;
    int32_t hold;       // H: the configured hold with look-ahead, else 0
    float margin;       // the rise of the average that restarts the hold
    float threshold;    // the active threshold
    float secondaryThreshold;
    int32_t minimumGap; // G: frames from one published detection to the next
    int64_t lastLowFrame; // the latest frame at which fewer than 20 ring values exceeded the threshold, minus 20
    int32_t averageLength; // N
    int32_t lookAhead;
    float ring[VTL_MTDNN_RING_LENGTH];
    int32_t ringIndex;
    float average;
    int32_t ringFull;
    float peak;
    int32_t holdCounter;
} vtlSKeywordTarget;

typedef struct vtlSMultiTargetDnnKeywordSpotter {
    // The spotter as the window scorer's observer sees it: its process and flush operations, called with `self`.
    void *self;
    vtlScoreRowFn process;
    vtlScoreFlushFn flush;
    vtlSMultiTargetDnnDetectionEventHandler *observer;
    int32_t targetCount;
    vtlSKeywordTarget targets[VTL_MULTI_TARGET_MAX_TARGETS];
    int64_t frameCounter;
    int64_t lastPublishedFrame; // INT64_MAX: nothing published yet
    const vtlSMultiTargetDnnSpotterConfig *config;
    float probabilities[VTL_MTDNN_MAX_OUTPUTS]; // the softmax of the current score row
} vtlSMultiTargetDnnKeywordSpotter;

// out[i] = exp(in[i] - max) / sum_j exp(in[j] - max) in float32, each value times the sum's reciprocal. In place is
// allowed; a count below 1 does nothing.
void vtlVecSoftmax(const float *in, float *out, int32_t count);

// Builds the spotter from its configuration, which must outlive it. VTL_MTDNN_REFUSED (spotter untouched) for more
// than two targets, a negative target count, an average length outside 1..70 or an output index outside 0..3.
int32_t vtlMultiTargetDnnKeywordSpotterInit(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                            const vtlSMultiTargetDnnSpotterConfig *config,
                                            vtlSMultiTargetDnnDetectionEventHandler *observer);
// Takes one score row, publishing any detection to the observer. VTL_MTDNN_REFUSED, with nothing changed, for a row
// without values, with more than four, too short for a target's output index, or with a value not finite.
int32_t vtlMultiTargetDnnKeywordSpotterProcessPayload(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                                      constFloatVector_t scores);
// Nothing is pending between rows: the averages and the peaks carry on.
void vtlMultiTargetDnnKeywordSpotterFlush(vtlSMultiTargetDnnKeywordSpotter *spotter);
// Maps the caller's value (1..1000) through each matching target's low, default and high thresholds; a null keyword
// matches every target. VTL_MTDNN_REFUSED when no target has that keyword.
int32_t vtlMultiTargetDnnKeywordSpotterUpdateDetectionThreshold(vtlSMultiTargetDnnKeywordSpotter *spotter,
                                                                const char *keyword, int32_t threshold);

void vtlMultiTargetDnnDetectionEventHandlerInit(vtlSMultiTargetDnnDetectionEventHandler *handler,
                                                vtlKeywordResultFn resultCallback, void *resultContext,
                                                const int64_t *droppedFrames, int32_t samplesPerFrameShift,
                                                int32_t samplesPerMs, const char *modelVersion);
// Builds the keyword result and its metadata for one detection and hands them to the result callback.
void vtlMultiTargetDnnDetectionEventHandler_PublishCallback(vtlSMultiTargetDnnDetectionEventHandler *handler,
                                                            const DetectionEventMtdnn *event);

} // extern "C"
