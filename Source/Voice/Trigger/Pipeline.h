// The fixed pipeline between the feature front end and the keyword spotters: the frame stacker joins each feature
// frame with its neighbours into one network input row; the sliding feature window keeps the last W rows; the batch
// scorer runs the network on the whole window once every W rows and hands out one score row per row entered; the
// window scorer joins them and passes each score row to its observer. Every record holds its buffers in itself, so
// the decoder's memory holds the whole pipeline and nothing allocates.
#pragma once

#include <cstdint>

#include "Voice/Trigger/Network.h"
#include "Voice/Trigger/VectorTypes.h"

extern "C" {

enum {
    VTL_STACKER_MAX_FRAMES = 64,   // the ring: L + R + 1 frames at most
    VTL_STACKER_MAX_FEATURES = 20, // F: the mel bands of a feature frame
    VTL_WINDOW_MAX_VALUES = 1860,  // W x D
    VTL_SCORES_MAX_VALUES = 150,   // W x O
};

// Status of the pipeline's set-up calls: VTL_PIPELINE_REFUSED for sizes the records cannot hold.
enum { VTL_PIPELINE_OK = 0, VTL_PIPELINE_REFUSED = 1 };

// Receives one score row (O values).
typedef void (*vtlScoreRowFn)(void *context, const constFloatVector_t *scores);
// Told that the pending rows have been scored and the pipeline starts afresh.
typedef void (*vtlScoreFlushFn)(void *context);

// Who receives the score rows: the network-score callback first, then the spotter. Any operation may be null.
typedef struct vtlSScoreObserver {
    vtlScoreRowFn process;
    void *processContext;
    vtlScoreRowFn scoreCallback;
    void *scoreCallbackContext;
    vtlScoreFlushFn flush; // called with processContext
} vtlSScoreObserver;

// The last W rows of D values, oldest first; rows still missing lie at the top.
typedef struct vtlSSlidingFeatureWindow {
    int32_t rows;        // W
    int32_t columns;     // D
    int32_t missingRows; // rows to enter before the window is full
    int16_t data[VTL_WINDOW_MAX_VALUES];
    int8_t fractionBits[VTL_WINDOW_MAX_VALUES]; // one per row
} vtlSSlidingFeatureWindow;

// Runs the network once every W rows over the whole window, then hands out the W score rows one at a time.
typedef struct vtlSBatchScorer {
    int32_t outputs; // O
    int32_t rows;    // W
    vtlSDnnEvaluator *evaluator;
    vtlSSlidingFeatureWindow *window;
    int16_t frameSkip; // k: the network runs on every (k + 1)-th row; the rows between repeat it
    int32_t position;  // the row handed out last; W - 1 before the first batch
    float scoreValues[VTL_SCORES_MAX_VALUES];
    floatMatrix_t scores;
    const float *currentRow;
} vtlSBatchScorer;

typedef struct vtlSSlidingFeatureWindowScorer {
    vtlSSlidingFeatureWindow *window;
    vtlSBatchScorer *batch;
    vtlSScoreObserver observer;
} vtlSSlidingFeatureWindowScorer;

// Joins each feature frame with its neighbours: for every offset o (-L..R), the frame o frames after the one R
// frames before the newest.
typedef struct vtlSFrameStacker {
    vtlSSlidingFeatureWindowScorer *scorer;
    int32_t featureLength; // F
    const int32_t *offsets;
    int32_t offsetCount;   // S
    int32_t left;          // L
    int32_t right;         // R
    int32_t stacking;      // L + R != 0; else frames pass unchanged
    int32_t stackedLength; // S x F
    int32_t ringFrames;    // L + R + 1
    int32_t fill;
    int32_t writeIndex;    // once the ring is full, also its oldest frame
    int16_t ring[VTL_STACKER_MAX_FRAMES * VTL_STACKER_MAX_FEATURES];
    int16_t lastFrame[VTL_STACKER_MAX_FEATURES];
    int32_t lastFractionBits;
    int16_t stacked[VTL_WINDOW_MAX_VALUES];
} vtlSFrameStacker;

// VTL_PIPELINE_REFUSED for F outside 1..20, L or R negative, L + R + 1 above 64, S negative, S x F above 1860, or an
// offset outside -L..R.
int32_t vtlFrameStackerInit(vtlSFrameStacker *stacker, vtlSSlidingFeatureWindowScorer *scorer, int32_t featureLength,
                            const int32_t *offsets, int32_t offsetCount, int32_t left, int32_t right);
// Takes one feature frame (F values; a shorter one is padded with zeros).
void vtlFrameStackerprocessPayload(vtlSFrameStacker *stacker, const constSFixVector_t *frame);
// Gives the newest R frames their right context by repeating the last frame, then flushes the window scorer, and
// empties the ring. A ring not yet full is only emptied.
void vtlFrameStackerFlush(vtlSFrameStacker *stacker);

// VTL_PIPELINE_REFUSED for W or D below 1 or W x D above 1860.
int32_t vtlSlidingFeatureWindowInit(vtlSSlidingFeatureWindow *window, int32_t rows, int32_t columns);
// Shifts the rows up by one and puts `row` last (D values; a shorter one padded with zeros, a longer one cut).
void vtlSlidingFeatureWindowShiftAndInsert(vtlSSlidingFeatureWindow *window, const constSFixVector_t *row);
// Shifts the rows up by one, the last row staying where it was: it enters again.
void vtlSlidingFeatureWindowRepeat(vtlSSlidingFeatureWindow *window);
// Every row missing.
void vtlSlidingFeatureWindowClear(vtlSSlidingFeatureWindow *window);

void vtlSlidingFeatureWindowScorerInit(vtlSSlidingFeatureWindowScorer *scorer, vtlSSlidingFeatureWindow *window,
                                       vtlSBatchScorer *batch, const vtlSScoreObserver *observer);
// Enters a row; once the window is full, passes on one score row.
void vtlSlidingFeatureWindowScorerProcessPayload(vtlSSlidingFeatureWindowScorer *scorer, const constSFixVector_t *row);
// Scores the rows still pending by repeating the last row W - 1 times, then starts afresh and tells the observer.
void vtlSlidingFeatureWindowScorerFlush(vtlSSlidingFeatureWindowScorer *scorer);

// VTL_PIPELINE_REFUSED for O or k negative, or W x O above 150.
int32_t vtlBatchScorerInit(vtlSBatchScorer *batch, int32_t outputs, vtlSDnnEvaluator *evaluator,
                           vtlSSlidingFeatureWindow *window, int16_t frameSkip);
// The next score row (O values); scores the whole window first when the last batch is used up.
const float *vtlBatchScorerNext(vtlSBatchScorer *batch);
void vtlBatchScorerReset(vtlSBatchScorer *batch);

} // extern "C"
