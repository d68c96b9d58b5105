// The signal-to-noise estimator: a slow "speech" and a fast "noise" average of the frame powers, a decimated history
// of both, and the SNR of a word segment read back from that history after a recognition.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// The estimator's result codes, and the size of its dB table.
enum : int32_t {
    SNR_OK = 0,
    SNR_MISSING = -1,
    SNR_BAD_PERIOD = -2,
    SNR_BELOW_RANGE = -3,
    SNR_ABOVE_RANGE = -4,
    SNR_BAD_FEATURE_TYPE = -5,
    SNR_NO_PARAMETER = -6,
    SNR_OUTSIDE_HISTORY = -7,
    SNR_DB_TABLE_SIZE = 128,
};

namespace snr_estimator {

// History modes: a segment's signal is the slow average at its end, or the mean power over the segment.
constexpr float kSpeechLevelMode = 0.0f;
constexpr float kMeanPowerMode = 1.0f;

// floor(v + 0.5) as a frame count: NaN and negatives give 0, values beyond the 32-bit range saturate.
uint32_t roundedFrames(double v)
{
    // The half is added before flooring, so halves round up: a 45 ms step at a 10 ms frame period
    // gives floor(4.5 + 0.5) = 5 frames, and a 90 ms lead gives 9.
    const double r = std::floor(v + 0.5);
    // The negated comparison catches NaN as well as zero and negative values.
    if (!(r > 0.0))
        return 0;
    return r >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(r);
}

void resetResults(snrEstimator *e)
{
    // noResult marks a missing SNR or dB value and -1 marks a missing noise power, so a reader can
    // tell an unmeasured result from a real one.
    e->snr = e->noResult;
    e->noisePower = -1.0f;
    e->signalDb = e->noResult;
    e->noiseDb = e->noResult;
    e->deviation = e->deviationDefault;
}

// A zeroed history of n floats; null when n is 0 or the memory is short.
float *newHistory(uint32_t n)
{
    if (n == 0)
        return nullptr;
    // The count is widened to size_t before the multiplication.
    auto *h = static_cast<float *>(dbMalloc(static_cast<size_t>(n) * sizeof(float)));
    if (h != nullptr)
        std::memset(h, 0, static_cast<size_t>(n) * sizeof(float));
    return h;
}

void freeHistories(snrEstimator *e)
{
    // Nulling the pointers afterwards means snrDestroy, run after a failed snrUpdateDerived, does
    // not free the same blocks a second time.
    dbFree(e->speechHistory);
    dbFree(e->noiseHistory);
    dbFree(e->powerHistory);
    e->speechHistory = nullptr;
    e->noiseHistory = nullptr;
    e->powerHistory = nullptr;
}

// The dB-table position of an energy of the given feature type; NaN marks "below the table" (type 0 under its
// floor, and energies that are not a number).
float tablePosition(float featureType, float x)
{
    // A type 0 energy must exceed 27 × 280 to be placed at all. At that threshold the position is
    // 1.6 × 27 − 41 = 2.2. At x = 8400 it is 1.6 × 30 − 41 = 7.
    if (featureType == 0.0f)
        return x / 280.0f > 27.0f ? 1.6f * x / 280.0f - 41.0f : NAN;
    if (featureType == 1.0f)
        return 10.0f * x / 2357.847135225903f;
    // Type 2, and any other type, scales by 256 alone.
    return x / 256.0f;
}

// The power 10^(y/10) by linear interpolation in the dB table; positions below 0 (or NaN) read entry 0, above 126
// entry 126.
float tablePower(const float *table, float y)
{
    if (!(y >= 0.0f))
        return table[0];
    // Only positions up to 126 reach the interpolation, so k + 1 is at most 127, the last entry of
    // the 128-entry table. Worked case: y = 3.25 gives 0.75·table[3] + 0.25·table[4], about
    // 0.75·1.995 + 0.25·2.512 ≈ 2.124.
    if (y > 126.0f)
        return table[126];
    const auto k = static_cast<uint32_t>(y);
    const float f = y - static_cast<float>(k);
    return (1.0f - f) * table[k] + f * table[k + 1];
}

// Slot `back` steps before the history index, wrapped once; -1 when it falls outside the history.
int64_t slotBefore(const snrEstimator *e, int64_t back)
{
    const auto h = static_cast<int64_t>(e->historyLength);
    // Worked case: with 63 slots, index 5 and back 10, j is −5 and wraps to 58. A back of 68 or
    // more stays negative and gives −1. With no history (h = 0), every call gives −1.
    int64_t j = static_cast<int64_t>(e->historyIndex) - back;
    if (j < 0)
        j += h;
    return j < 0 || j >= h ? -1 : j;
}

// Mean power over the slots from js up to (not including) je with a power above 0.001, and the sample deviation of
// their decibel values (the deviation default for a single slot); false when no slot qualifies.
bool powerStats(const snrEstimator *e, int64_t js, int64_t je, float *meanPower, float *deviation)
{
    const auto h = static_cast<int64_t>(e->historyLength);
    double sum = 0.0, sumDb = 0.0, sumDb2 = 0.0;
    int64_t n = 0;
    // The walk goes forward modulo the history length and stops before je, so je itself is never
    // read. A range with js equal to je reads no slot and reports no qualifying slot.
    for (int64_t j = js; j != je; j = (j + 1) % h) {
        const double p = e->powerHistory[j];
        if (!(p > 0.001))
            continue;
        const double db = 10.0 * std::log10(p);
        sum += p;
        sumDb += db;
        sumDb2 += db * db;
        ++n;
    }
    if (n == 0)
        return false;
    *meanPower = static_cast<float>(sum / static_cast<double>(n));
    // With a single qualifying slot, *deviation keeps whatever the caller put there.
    // snrSegmentStats sets it to the deviation default first.
    if (n > 1) {
        const double mean = sumDb / static_cast<double>(n);
        // This is the sample variance from the running sums. Rounding can push it slightly below
        // zero, so the value is clamped before the square root.
        const double var = (sumDb2 - static_cast<double>(n) * mean * mean) / static_cast<double>(n - 1);
        *deviation = static_cast<float>(std::sqrt(var > 0.0 ? var : 0.0));
    }
    return true;
}

// Stores value when it lies in [lo, hi] (NaN does not); otherwise reports the nearest bound.
int32_t setInRange(float *field, float *bound, float value, float lo, float hi)
{
    // NaN fails both comparisons. It is then reported as below range, with lo as the bound.
    if (value >= lo && value <= hi) {
        *field = value;
        return SNR_OK;
    }
    const bool above = value > hi;
    if (bound != nullptr)
        *bound = above ? hi : lo;
    return above ? SNR_ABOVE_RANGE : SNR_BELOW_RANGE;
}

} // namespace snr_estimator

extern "C" {

snrEstimator *snrCreate(int16_t featureType, int16_t historyMode, float framePeriodMs)
{
    if (!(framePeriodMs > 0.0f))
        return nullptr;
    auto *e = static_cast<snrEstimator *>(dbMalloc(sizeof(snrEstimator)));
    if (e == nullptr)
        return nullptr;
    // Zeroing leaves every history pointer null, so the snrDestroy on the failure path frees only
    // what was allocated.
    std::memset(e, 0, sizeof *e);
    e->historyMode = historyMode;
    e->tableSize = SNR_DB_TABLE_SIZE;
    e->featureType = featureType;
    e->framePeriodMs = framePeriodMs;
    // At a 10 ms frame period these defaults give 50 speech frames, 15 noise frames, 9 lead
    // frames, a 5-frame step and 3150 / 10 / 5 = 63 history slots.
    e->speechTimeMs = 500.0f;
    e->noiseTimeMs = 150.0f;
    e->noResult = 1024.0f;
    e->deviationDefault = 10.0f;
    e->leadTimeMs = 90.0f;
    e->stepTimeMs = 45.0f;
    e->historyTimeMs = 3150.0f;
    e->dbTable = static_cast<float *>(dbMalloc(SNR_DB_TABLE_SIZE * sizeof(float)));
    // snrUpdateDerived does not read the dB table, so the table can be filled after this call.
    const int32_t status = e->dbTable == nullptr ? SNR_MISSING : snrUpdateDerived(e);
    if (status != SNR_OK) {
        std::printf("Error: %d\n", static_cast<int>(status));
        snrDestroy(e);
        return nullptr;
    }
    for (uint32_t i = 0; i < SNR_DB_TABLE_SIZE; ++i)
        e->dbTable[i] = static_cast<float>(std::pow(10.0, i / 10.0));
    return e;
}

int32_t snrUpdateDerived(snrEstimator *e)
{
    if (e == nullptr)
        return SNR_MISSING;
    const float t = e->framePeriodMs;
    if (!(t > 0.0f))
        return SNR_BAD_PERIOD;
    // The speech and noise frame counts stay fractional. They act only as time constants for the
    // averaging weights.
    e->speechFrames = e->speechTimeMs / t;
    e->noiseFrames = e->noiseTimeMs / t;
    e->leadFrames = snr_estimator::roundedFrames(e->leadTimeMs / t);
    const uint32_t step = snr_estimator::roundedFrames(e->stepTimeMs / t);
    // The step is held at one frame or more, so the division below and the modulo in
    // snrAddFrameEnergy never meet zero.
    e->stepFrames = step < 1 ? 1 : step;
    e->historyLength = snr_estimator::roundedFrames(e->historyTimeMs / t) / e->stepFrames;
    // Every running average, the history position and all results restart here. A changed step or
    // history time therefore discards everything accumulated so far.
    e->historyIndex = 0;
    e->speechWeight = e->speechLevel = e->noiseWeight = e->noiseLevel = 0.0f;
    snr_estimator::resetResults(e);
    // All three histories are kept whatever the mode, so a mode changed later never meets a missing one.
    snr_estimator::freeHistories(e);
    e->speechHistory = snr_estimator::newHistory(e->historyLength);
    e->noiseHistory = snr_estimator::newHistory(e->historyLength);
    e->powerHistory = snr_estimator::newHistory(e->historyLength);
    // A history length of 0 is not an error. The histories stay null, frames are then never
    // stored, and every segment query reports SNR_OUTSIDE_HISTORY.
    if (e->historyLength != 0 && (e->speechHistory == nullptr || e->noiseHistory == nullptr ||
                                  e->powerHistory == nullptr)) {
        snr_estimator::freeHistories(e);
        e->historyLength = 0;
        return SNR_MISSING;
    }
    return SNR_OK;
}

int32_t snrAddFrameEnergy(snrEstimator *e, int32_t frameIndex, float energy)
{
    if (e == nullptr)
        return SNR_MISSING;
    if (e->featureType != 0.0f && e->featureType != 1.0f && e->featureType != 2.0f) {
        std::printf("Error: only MFCC and FBANK feature types are currently supported\n");
        return SNR_BAD_FEATURE_TYPE;
    }
    const auto i = static_cast<float>(frameIndex);
    const float sf = e->speechFrames, nf = e->noiseFrames;
    // Below the time constant, the weight i/(i+1) makes the level a plain running mean. Frame 0
    // gets weight 0 and takes the power outright, and frame 1 averages two frames. After that the
    // weight is fixed, for example 50/51 ≈ 0.980 for speech and 15/16 = 0.9375 for noise.
    const float a = i < sf ? i / (i + 1.0f) : sf / (sf + 1.0f);
    const float b = i < nf ? i / (i + 1.0f) : nf / (nf + 1.0f);
    float p = snr_estimator::tablePower(e->dbTable, snr_estimator::tablePosition(e->featureType, energy));
    if (p < 0.1f)
        p = 0.1f;
    e->speechWeight = a;
    e->noiseWeight = b;
    e->speechLevel = a * e->speechLevel + (1.0f - a) * p;
    e->noiseLevel = b * e->noiseLevel + (1.0f - b) * p;
    // Only every stepFrames-th frame is stored. The index moves before the write, so historyIndex
    // always names the newest slot. Slots never written stay 0, and the segment query treats a 0
    // as "no reading".
    if (e->historyLength != 0 && frameIndex % static_cast<int64_t>(e->stepFrames) == 0) {
        e->historyIndex = e->historyIndex + 1 >= e->historyLength ? 0 : e->historyIndex + 1;
        e->speechHistory[e->historyIndex] = e->speechLevel;
        e->noiseHistory[e->historyIndex] = e->noiseLevel;
        e->powerHistory[e->historyIndex] = p;
    }
    return SNR_OK;
}

int32_t snrSegmentStats(snrEstimator *e, int32_t currentFrame, int32_t startFrame, int32_t endFrame, float *snr)
{
    if (e == nullptr)
        return SNR_MISSING;
    // Only snr and deviation are reset. On a failed query, signalDb, noiseDb and noisePower keep
    // the values of the last successful one.
    e->snr = e->noResult;
    e->deviation = e->deviationDefault;
    const auto k = static_cast<int64_t>(e->stepFrames);
    const auto h = static_cast<int64_t>(e->historyLength);
    const int64_t c = currentFrame, s = startFrame;
    // This is the number of stored slots from the newest back to the segment end. For example, a
    // step of 5, current frame 200 and end frame 180 give 4.
    const int64_t q = (c - endFrame) / k;
    if (q < 0 || q > h)
        return SNR_OUTSIDE_HISTORY;
    const int64_t je = snr_estimator::slotBefore(e, q);
    if (je < 0)
        return SNR_OUTSIDE_HISTORY;
    const auto lead = static_cast<int64_t>(e->leadFrames);
    // This reaches back to lead frames before the segment start. With lead 9, start 150 and
    // current 200 it gives (9 + 50) / 5 = 11 slots. A reach beyond the history by up to lead /
    // step slots is accepted and clamped to the oldest slot.
    const int64_t r = (lead + c - s) / k;
    if (r < 0 || r - lead / k > h)
        return SNR_OUTSIDE_HISTORY;
    int64_t jn = snr_estimator::slotBefore(e, r < h ? r : h);
    if (jn < 0)
        return SNR_OUTSIDE_HISTORY;
    // The scan moves forward past never-written slots toward the segment end. Meeting je means no
    // noise reading exists before the end, and it guarantees that the noise used below is
    // non-zero.
    while (e->noiseHistory[jn] == 0.0f) {
        jn = (jn + 1) % h;
        if (jn == je)
            return SNR_OUTSIDE_HISTORY;
    }
    const float noise = e->noiseHistory[jn];
    float d;
    if (e->historyMode == snr_estimator::kSpeechLevelMode) {
        const float speech = e->speechHistory[je];
        if (speech == 0.0f)
            return SNR_OUTSIDE_HISTORY;
        d = speech - noise;
    } else if (e->historyMode == snr_estimator::kMeanPowerMode) {
        // js is the slot at the segment start. The mean power covers js up to, but not including,
        // the end slot, and its deviation goes straight into e->deviation.
        const int64_t js = snr_estimator::slotBefore(e, (c - s) / k);
        if (js < 0 || js == je)
            return SNR_OUTSIDE_HISTORY;
        float meanPower = 0.0f;
        if (!snr_estimator::powerStats(e, js, je, &meanPower, &e->deviation))
            return SNR_OUTSIDE_HISTORY;
        d = meanPower - noise;
    } else {
        if (snr != nullptr)
            *snr = e->snr;
        return SNR_OK;
    }
    // The SNR is 10·log10((signal − noise) / noise). Worked case: speech level 100 and noise 1
    // give d = 99 and about 19.96 dB. A difference of 0.001 or less is floored to 0.001, which
    // gives the fixed −30 dB signal.
    if (d > 0.001f) {
        e->snr = static_cast<float>(10.0 * std::log10(static_cast<double>(d) / noise));
        e->signalDb = static_cast<float>(10.0 * std::log10(static_cast<double>(d)));
    } else {
        e->snr = static_cast<float>(10.0 * std::log10(0.001 / noise));
        e->signalDb = -30.0f;
    }
    e->noisePower = noise;
    e->noiseDb = static_cast<float>(10.0 * std::log10(static_cast<double>(noise)));
    if (snr != nullptr)
        *snr = e->snr;
    return SNR_OK;
}

// These are the values left by the last snrSegmentStats, or by the reset in snrUpdateDerived.
int32_t snrGetResult(const snrEstimator *e, int32_t index, float *value)
{
    if (e == nullptr || value == nullptr)
        return SNR_MISSING;
    switch (index) {
    case SNR_RESULT_SNR: *value = e->snr; return SNR_OK;
    case SNR_RESULT_SIGNAL_DB: *value = e->signalDb; return SNR_OK;
    case SNR_RESULT_NOISE_DB: *value = e->noiseDb; return SNR_OK;
    case SNR_RESULT_NOISE_POWER: *value = e->noisePower; return SNR_OK;
    case SNR_RESULT_DEVIATION: *value = e->deviation; return SNR_OK;
    default: return 1;
    }
}

int32_t snrIsBelow(const snrEstimator *e, float level)
{
    // The result is 0 only when level exceeds the last SNR. A null estimator, or a level at or
    // below −1024, always gives 1.
    if (e == nullptr || level <= -1024.0f)
        return 1;
    return level > e->snr ? 0 : 1;
}

int32_t snrGetParam(const snrEstimator *e, int32_t index, float *value)
{
    if (e == nullptr || value == nullptr)
        return SNR_MISSING;
    // In SNR_PARAM_* order.
    const float values[SNR_PARAM_COUNT] = {e->historyMode, e->featureType, e->speechTimeMs,
                                           e->noiseTimeMs, e->noResult,    e->leadTimeMs,
                                           e->stepTimeMs,  e->historyTimeMs, e->deviationDefault};
    // Indices outside 0 to SNR_PARAM_COUNT leave *value untouched.
    if (index == SNR_PARAM_COUNT)
        return SNR_NO_PARAMETER;
    if (index >= 0 && index < SNR_PARAM_COUNT)
        *value = values[index];
    return SNR_OK;
}

int32_t snrSetParam(snrEstimator *e, int32_t index, float *bound, float value)
{
    if (e == nullptr)
        return SNR_MISSING;
    // The frame period is also the lower bound for the step and history times below, so neither
    // can be shorter than one frame.
    const float t = e->framePeriodMs;
    int32_t status;
    switch (index) {
    case SNR_PARAM_HISTORY_MODE: return snr_estimator::setInRange(&e->historyMode, bound, value, 0.0f, 1.0f);
    case SNR_PARAM_FEATURE_TYPE: return snr_estimator::setInRange(&e->featureType, bound, value, 0.0f, 2.0f);
    case SNR_PARAM_SPEECH_TIME:
        // A new speech time only recomputes its frame count. The current averages and the history
        // are kept.
        if ((status = snr_estimator::setInRange(&e->speechTimeMs, bound, value, 0.0f, 5000.0f)) != SNR_OK)
            return status;
        if (!(t > 0.0f))
            return SNR_BAD_PERIOD;
        e->speechFrames = e->speechTimeMs / t;
        return SNR_OK;
    case SNR_PARAM_NOISE_TIME:
        if ((status = snr_estimator::setInRange(&e->noiseTimeMs, bound, value, 0.0f, 5000.0f)) != SNR_OK)
            return status;
        if (!(t > 0.0f))
            return SNR_BAD_PERIOD;
        e->noiseFrames = e->noiseTimeMs / t;
        return SNR_OK;
    case SNR_PARAM_NO_RESULT: return snr_estimator::setInRange(&e->noResult, bound, value, -5000.0f, 5000.0f);
    case SNR_PARAM_LEAD_TIME:
        // The lead time is bounded by the history time as it stands at this call.
        if ((status = snr_estimator::setInRange(&e->leadTimeMs, bound, value, 0.0f, e->historyTimeMs)) != SNR_OK)
            return status;
        if (!(t > 0.0f))
            return SNR_BAD_PERIOD;
        e->leadFrames = snr_estimator::roundedFrames(e->leadTimeMs / t);
        return SNR_OK;
    case SNR_PARAM_STEP_TIME:
        if ((status = snr_estimator::setInRange(&e->stepTimeMs, bound, value, t, 500.0f)) != SNR_OK)
            return status;
        // Changing the step or the history time reallocates the histories through
        // snrUpdateDerived, which clears all averages and results. If that allocation fails, the
        // estimator is left with no history.
        return snrUpdateDerived(e);
    case SNR_PARAM_HISTORY_TIME:
        if ((status = snr_estimator::setInRange(&e->historyTimeMs, bound, value, t, 20000.0f)) != SNR_OK)
            return status;
        return snrUpdateDerived(e);
    case SNR_PARAM_DEVIATION_DEFAULT:
        return snr_estimator::setInRange(&e->deviationDefault, bound, value, 0.0f, 100.0f);
    default: return SNR_NO_PARAMETER;
    }
}

int32_t snrDestroy(snrEstimator *e)
{
    if (e == nullptr)
        return SNR_MISSING;
    // The histories, the dB table and then the estimator itself are released. The pointer must not
    // be used afterwards.
    snr_estimator::freeHistories(e);
    dbFree(e->dbTable);
    dbFree(e);
    return SNR_OK;
}

} // extern "C"
