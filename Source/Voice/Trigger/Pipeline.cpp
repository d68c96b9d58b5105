/*
 * Carries front-end feature frames to the wake-word network and passes its scores on. A frame
 * stacker keeps a ring of the last left + 1 + right frames. It hands each stacked row, built from
 * the chosen offsets around the centre frame, to the sliding-window scorer. The scorer shifts each
 * row into a W-row window and, once the window holds W real rows, asks the batch scorer for one
 * score row per inserted row. The batch scorer evaluates the whole window only every W calls and
 * serves stored rows in between, so published scores trail the newest row by W - 1 rows. Flushing
 * runs stacker first: it pads the right context with the last frame, then pushes the waiting rows
 * out of the window before clearing it.
 */
#include "Voice/Trigger/Pipeline.h"

#include <algorithm>

namespace vtl_pipeline {

// Rows the stacker emits while flushing carry the front end's feature format.
constexpr int32_t kFlushFractionBits = 10;

// Copies `length` values into `count` places, padding with zeros.
void copyPadded(const int16_t *values, int32_t length, int16_t *out, int32_t count)
{
    // A null source or a negative length copies nothing, so the whole destination becomes zeros; a
    // longer source is cut at `count`.
    const int32_t copied = values == nullptr ? 0 : std::clamp(length, 0, count);
    std::copy(values, values + copied, out);
    std::fill(out + copied, out + count, int16_t{0});
}

void shiftUp(vtlSSlidingFeatureWindow &window)
{
    // Every row moves up one, dropping the oldest, and the last row stays as it was, so it now
    // appears twice: a repeat acts as inserting the last row again.
    std::copy(window.data + window.columns, window.data + window.rows * window.columns, window.data);
    std::copy(window.fractionBits + 1, window.fractionBits + window.rows, window.fractionBits);
    window.missingRows = std::max(window.missingRows - 1, 0);
}

// The batch scorer's next row to the network-score callback, then to the spotter.
void publishNextRow(vtlSSlidingFeatureWindowScorer &scorer)
{
    // The row points into the batch scorer's score matrix and holds only until its next
    // evaluation; either callback may be null.
    const constFloatVector_t row = {vtlBatchScorerNext(scorer.batch), static_cast<uint32_t>(scorer.batch->outputs)};
    const vtlSScoreObserver &observer = scorer.observer;
    if (observer.scoreCallback != nullptr)
        observer.scoreCallback(observer.scoreCallbackContext, &row);
    if (observer.process != nullptr)
        observer.process(observer.processContext, &row);
}

void writeRing(vtlSFrameStacker &stacker)
{
    std::copy(stacker.lastFrame, stacker.lastFrame + stacker.featureLength,
              stacker.ring + stacker.writeIndex * stacker.featureLength);
    // writeIndex names the slot written next, which in a full ring holds the oldest frame; fill
    // stops at ringFrames.
    stacker.writeIndex = (stacker.writeIndex + 1) % stacker.ringFrames;
    stacker.fill = std::min(stacker.fill + 1, stacker.ringFrames);
}

// The stacked row of a full ring, whose write index names the oldest frame.
void emitStacked(vtlSFrameStacker &stacker, int32_t fractionBits)
{
    const int32_t f = stacker.featureLength;
    for (int32_t s = 0; s < stacker.offsetCount; ++s) {
        // Offsets run from -left to right, so offset + left is 0..left + right and the slot never
        // goes negative. Example: left 2, right 1 (4 frames), writeIndex 1: offset -2 reads slot 1
        // (oldest), 0 reads slot 3 (the centre), 1 reads slot 0 (newest).
        const int32_t slot = (stacker.offsets[s] + stacker.left + stacker.writeIndex) % stacker.ringFrames;
        std::copy(stacker.ring + slot * f, stacker.ring + (slot + 1) * f, stacker.stacked + s * f);
    }
    const constSFixVector_t row = {stacker.stacked, stacker.stackedLength, fractionBits};
    vtlSlidingFeatureWindowScorerProcessPayload(stacker.scorer, &row);
}

} // namespace vtl_pipeline

extern "C" {

int32_t vtlFrameStackerInit(vtlSFrameStacker *stacker, vtlSSlidingFeatureWindowScorer *scorer, int32_t featureLength,
                            const int32_t *offsets, int32_t offsetCount, int32_t left, int32_t right)
{
    if (featureLength < 1 || featureLength > VTL_STACKER_MAX_FEATURES || left < 0 || right < 0 ||
        left + right + 1 > VTL_STACKER_MAX_FRAMES || offsetCount < 0 ||
        offsetCount * featureLength > VTL_WINDOW_MAX_VALUES || (offsetCount > 0 && offsets == nullptr))
        return VTL_PIPELINE_REFUSED;
    for (int32_t s = 0; s < offsetCount; ++s) {
        if (offsets[s] < -left || offsets[s] > right)
            return VTL_PIPELINE_REFUSED;
    }
    *stacker = vtlSFrameStacker{};
    stacker->scorer = scorer;
    stacker->featureLength = featureLength;
    // The offsets are kept by pointer and read for every emitted row, so the array must outlive
    // the stacker.
    stacker->offsets = offsets;
    stacker->offsetCount = offsetCount;
    stacker->left = left;
    stacker->right = right;
    // With no context each frame passes straight through unchanged, whatever the offsets.
    stacker->stacking = left + right != 0;
    stacker->stackedLength = offsetCount * featureLength;
    stacker->ringFrames = left + right + 1;
    return VTL_PIPELINE_OK;
}

void vtlFrameStackerprocessPayload(vtlSFrameStacker *stacker, const constSFixVector_t *frame)
{
    if (!stacker->stacking) {
        vtlSlidingFeatureWindowScorerProcessPayload(stacker->scorer, frame);
        return;
    }
    // Frames are cut or zero-padded to featureLength; the emitted row takes this frame's fraction
    // bits.
    vtl_pipeline::copyPadded(frame->data, frame->length, stacker->lastFrame, stacker->featureLength);
    stacker->lastFractionBits = frame->fractionBits;
    // The left context of the very first frame is that frame itself.
    if (stacker->fill == 0) {
        // Flush sets fill back to 0, so every stream starts with this repeat. Example, left 2,
        // right 1: the first frame fills 3 of 4 slots, the second fills the ring, and the first
        // stacked row is centred on the first frame, so rows trail input by `right` frames.
        for (int32_t i = 0; i < stacker->left; ++i)
            vtl_pipeline::writeRing(*stacker);
    }
    vtl_pipeline::writeRing(*stacker);
    if (stacker->fill == stacker->ringFrames)
        vtl_pipeline::emitStacked(*stacker, frame->fractionBits);
}

void vtlFrameStackerFlush(vtlSFrameStacker *stacker)
{
    // A ring that never filled has emitted nothing, so no right context is padded and the scorer
    // is not flushed.
    const bool full = stacker->stacking && stacker->fill == stacker->ringFrames;
    if (full) {
        for (int32_t i = 0; i < stacker->right; ++i) {
            vtl_pipeline::writeRing(*stacker);
            // The last frame stands in for the missing right context, one emitted row per frame
            // still waiting to be the centre; these rows take kFlushFractionBits, not the last
            // frame's bits.
            vtl_pipeline::emitStacked(*stacker, vtl_pipeline::kFlushFractionBits);
        }
    }
    stacker->fill = 0;
    stacker->writeIndex = 0;
    if (full)
        vtlSlidingFeatureWindowScorerFlush(stacker->scorer);
}

int32_t vtlSlidingFeatureWindowInit(vtlSSlidingFeatureWindow *window, int32_t rows, int32_t columns)
{
    if (rows < 1 || columns < 1 || static_cast<int64_t>(rows) * columns > VTL_WINDOW_MAX_VALUES)
        return VTL_PIPELINE_REFUSED;
    *window = vtlSSlidingFeatureWindow{};
    window->rows = rows;
    window->columns = columns;
    // The window counts as empty until `rows` rows have entered, so its zeroed data is never
    // scored.
    window->missingRows = rows;
    return VTL_PIPELINE_OK;
}

void vtlSlidingFeatureWindowShiftAndInsert(vtlSSlidingFeatureWindow *window, const constSFixVector_t *row)
{
    vtl_pipeline::shiftUp(*window);
    const int32_t last = window->rows - 1;
    vtl_pipeline::copyPadded(row->data, row->length, window->data + last * window->columns, window->columns);
    // Fraction bits are kept per row in 8 bits, clamped to -128..127.
    window->fractionBits[last] = static_cast<int8_t>(std::clamp(row->fractionBits, INT8_MIN, INT8_MAX));
}

void vtlSlidingFeatureWindowRepeat(vtlSSlidingFeatureWindow *window) { vtl_pipeline::shiftUp(*window); }

// Only the count is reset; old rows stay in the data but are shifted out before the window scores
// again.
void vtlSlidingFeatureWindowClear(vtlSSlidingFeatureWindow *window) { window->missingRows = window->rows; }

void vtlSlidingFeatureWindowScorerInit(vtlSSlidingFeatureWindowScorer *scorer, vtlSSlidingFeatureWindow *window,
                                       vtlSBatchScorer *batch, const vtlSScoreObserver *observer)
{
    scorer->window = window;
    scorer->batch = batch;
    // The observer is copied, so the caller's struct need not stay alive; with none given, rows
    // are scored but published nowhere.
    scorer->observer = observer != nullptr ? *observer : vtlSScoreObserver{};
}

void vtlSlidingFeatureWindowScorerProcessPayload(vtlSSlidingFeatureWindowScorer *scorer, const constSFixVector_t *row)
{
    vtlSlidingFeatureWindowShiftAndInsert(scorer->window, row);
    // Nothing is published until the window is full; from then on every inserted row publishes one
    // score row.
    if (scorer->window->missingRows > 0)
        return;
    vtl_pipeline::publishNextRow(*scorer);
}

void vtlSlidingFeatureWindowScorerFlush(vtlSSlidingFeatureWindowScorer *scorer)
{
    vtlSSlidingFeatureWindow *window = scorer->window;
    if (window->missingRows < window->rows) {
        // Rows short of a full window enter as copies of the last row without being scored; the rest of the
        // W - 1 repeats push the rows still waiting for their batch through the network.
        int32_t budget = window->rows - 1;
        // Example, W = 5 with 2 rows inserted (missingRows 3): two unscored repeats bring
        // missingRows to 1, then the last 2 repeats of the budget publish 2 rows, one per row
        // inserted. With a full window all 4 repeats publish.
        for (; budget > 0 && window->missingRows > 1; --budget)
            vtlSlidingFeatureWindowRepeat(window);
        for (; budget > 0; --budget) {
            vtlSlidingFeatureWindowRepeat(window);
            if (window->missingRows == 0)
                vtl_pipeline::publishNextRow(*scorer);
        }
    }
    vtlSlidingFeatureWindowClear(window);
    vtlBatchScorerReset(scorer->batch);
    if (scorer->observer.flush != nullptr)
        scorer->observer.flush(scorer->observer.processContext);
}

int32_t vtlBatchScorerInit(vtlSBatchScorer *batch, int32_t outputs, vtlSDnnEvaluator *evaluator,
                           vtlSSlidingFeatureWindow *window, int16_t frameSkip)
{
    if (evaluator == nullptr || window == nullptr || outputs < 0 || frameSkip < 0 ||
        static_cast<int64_t>(window->rows) * outputs > VTL_SCORES_MAX_VALUES)
        return VTL_PIPELINE_REFUSED;
    *batch = vtlSBatchScorer{};
    batch->outputs = outputs;
    batch->rows = window->rows;
    batch->evaluator = evaluator;
    batch->window = window;
    batch->frameSkip = frameSkip;
    // One row of `outputs` scores per window row, held in the batch itself.
    batch->scores = {batch->scoreValues, window->rows, outputs};
    vtlBatchScorerReset(batch);
    return VTL_PIPELINE_OK;
}

const float *vtlBatchScorerNext(vtlSBatchScorer *batch)
{
    // Reset leaves position at rows - 1, so the first call evaluates the window (step frameSkip +
    // 1) and the next rows - 1 calls only read it. Example, W = 3 holding frames 1..3: three calls
    // return frames 1, 2 and 3, and the fourth evaluates frames 4..6.
    if (++batch->position >= batch->rows) {
        const vtlSSlidingFeatureWindow &window = *batch->window;
        const constRnSFixMatrix_t rows = {window.data, window.rows, window.columns, window.fractionBits, window.rows};
        vtlDnnEvaluatorCompute(batch->evaluator, &rows, &batch->scores, batch->frameSkip + 1);
        batch->position = 0;
    }
    batch->currentRow = batch->scoreValues + batch->position * batch->outputs;
    return batch->currentRow;
}

void vtlBatchScorerReset(vtlSBatchScorer *batch)
{
    // The next call then evaluates afresh, so scores from before the reset are never served.
    batch->position = batch->rows - 1;
    batch->currentRow = batch->scoreValues + batch->position * batch->outputs;
}

} // extern "C"
