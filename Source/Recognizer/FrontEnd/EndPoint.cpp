// The speech end-point detector: a fast and a slow running average of the per-frame log energy, a small state machine
// over their distance with timing limits in frames, and a ring of recent feature frames from which the lead margin
// before a confirmed start is replayed. Frame indices are 32-bit; every sum of an index and a duration is formed in 64
// bits, and every range handed out stays inside the new frames and the frames the ring holds.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace end_point {

constexpr uint16_t kUnchanged = UINT16_MAX;      // a time of this many ms leaves its setting
constexpr uint32_t kLongestHistory = UINT16_MAX; // frames; the ring's length and index are 16-bit
constexpr uint32_t kFastSpanUs = 100000;    // the fast weight grows by one frame while it spans at most this
constexpr uint32_t kSlowSpanUs = 80000;

// The settings the preset restores, in ms and thousandths.
constexpr uint16_t kDefaultTimeoutMs = 5000;
constexpr uint16_t kDefaultEndHoldMs = 750;
constexpr uint16_t kDefaultLeadMarginMs = 500;
constexpr uint16_t kDefaultStartHoldMs = 200;
constexpr uint16_t kDefaultMinSpeechMs = 200;
constexpr uint16_t kDefaultStartThreshold = 400;
constexpr int16_t kDefaultContinueThreshold = 200;
constexpr uint16_t kDefaultFastCapMs = 300;
constexpr uint16_t kDefaultSlowCapMs = 3000;

// The frame period in us, ms x 1000 + 0.5 truncated; false outside 1 .. 65535 us (and for NaN).
bool framePeriodUs(float ms, uint16_t *periodUs)
{
    const double us = static_cast<double>(ms) * 1000.0 + 0.5;
    if (!(us >= 1.0 && us < 65536.0))
        return false;
    *periodUs = static_cast<uint16_t>(us);
    return true;
}

// floor(ms x 1000 / period + 0.5) frames, saturated to 0 .. limit; NaN gives 0.
uint32_t msToFrames(double ms, uint16_t periodUs, uint32_t limit)
{
    const double frames = std::floor(ms * 1000.0 / periodUs + 0.5);
    if (!(frames > 0.0))
        return 0;
    return frames >= limit ? limit : static_cast<uint32_t>(frames);
}

uint16_t msToFrames16(uint16_t ms, uint16_t periodUs)
{
    return static_cast<uint16_t>(msToFrames(ms, periodUs, UINT16_MAX));
}

// frames x period / 1000 ms (truncated), saturated to the 16-bit range.
uint16_t framesToMs(uint32_t frames, uint16_t periodUs)
{
    return static_cast<uint16_t>(std::min<uint64_t>(uint64_t{frames} * periodUs / 1000, UINT16_MAX));
}

// floor(value x 1000 + 0.5), saturated to lo .. hi; the caller has refused NaN.
int32_t thousandths(float value, int32_t lo, int32_t hi)
{
    const double units = std::floor(static_cast<double>(value) * 1000.0 + 0.5);
    return units <= lo ? lo : units >= hi ? hi : static_cast<int32_t>(units);
}

// A level written by the host: a value up to 65535 taken as a signed 16-bit word (values above 32767 wrap, as a
// 16-bit store does), truncated toward zero; values below -32768 give -32768.
int16_t levelFromValue(float value)
{
    const float clamped = std::max(value, -32768.0f);
    return static_cast<int16_t>(static_cast<int32_t>(clamped));
}

// A level the host starts an average at, with its weight at the cap; 1 (nothing changed) above 65535 or for NaN.
int32_t presetLevel(int16_t *level, uint16_t *weight, uint16_t cap, float value)
{
    if (!(value <= UINT16_MAX))
        return 1;
    *level = levelFromValue(value);
    *weight = cap;
    return 0;
}

int16_t saturate16(int64_t value)
{
    return static_cast<int16_t>(std::clamp<int64_t>(value, -32768, 32767));
}

// The running average over k + 1 frames: (k level + x + (k + 1) / 2) / (k + 1), truncated toward zero, saturated to
// 16 bits.
int16_t runningAverage(int16_t level, int16_t x, uint16_t k)
{
    return saturate16((int64_t{k} * level + x + (k + 1) / 2) / (k + 1));
}

// The fast average: at weight 12 the shift form (236 level + 20 x + 128) >> 8, else the running average.
int16_t fastAverage(int16_t level, int16_t x, uint16_t k)
{
    return k == 12 ? saturate16((236 * level + 20 * x + 128) >> 8) : runningAverage(level, x, k);
}

// The slow average: at weight 29 the shift form (31 level + x + 16) >> 5, else the running average.
int16_t slowAverage(int16_t level, int16_t x, uint16_t k)
{
    return k == 29 ? saturate16((31 * level + x + 16) >> 5) : runningAverage(level, x, k);
}

// The next weight of an average: one frame more while the weight spans at most spanUs, then straight to the cap.
uint16_t nextWeight(uint16_t k, uint16_t cap, uint16_t periodUs, uint32_t spanUs)
{
    if (k >= cap)
        return k;
    return uint64_t{k} * periodUs <= spanUs ? static_cast<uint16_t>(k + 1) : cap;
}

// How far the fast level stands above the slow one: their difference, or 1000 x fast / slow saturated to 16 bits;
// with a slow level of 0 or below the ratio is 32767 for a positive fast level, else 0.
int32_t levelDistance(const efsdet *d)
{
    if (d->differenceMode != 0)
        return d->fastLevel - d->slowLevel;
    if (d->slowLevel <= 0)
        return d->fastLevel > 0 ? 32767 : 0;
    return std::clamp(1000 * d->fastLevel / d->slowLevel, -32768, 32767);
}

// Quiet: below the continue threshold in speech, below the start threshold while waiting or in trailing quiet, and
// always once the utterance has ended.
bool isQuiet(const efsdet *d, int32_t distance)
{
    switch (d->state) {
    case EFSDET_IN_SPEECH:
        return d->continueThreshold > distance;
    case EFSDET_WAITING:
    case EFSDET_POSSIBLE_START:
    case EFSDET_TRAILING_QUIET:
        return d->startThreshold > distance;
    default:
        return true;
    }
}

// One frame i of the state machine.
void stepState(efsdet *d, bool quiet, int64_t i)
{
    const uint32_t frame = static_cast<uint32_t>(i);
    switch (d->state) {
    case EFSDET_WAITING:
        if (!quiet) {
            d->speechStart = frame;
            d->state = EFSDET_POSSIBLE_START;
        } else if (int64_t{d->referenceFrame} + d->timeout <= i) {
            d->speechStart = d->speechEnd = d->referenceFrame;
            d->state = EFSDET_TIMEOUT;
        }
        break;
    case EFSDET_POSSIBLE_START:
        if (quiet) {
            d->speechStart = 0;
            d->state = EFSDET_WAITING;
        } else if (int64_t{d->speechStart} + d->startHold <= i) {
            d->state = EFSDET_IN_SPEECH;
        }
        break;
    case EFSDET_IN_SPEECH:
        if (quiet) {
            d->speechEnd = frame;
            d->state = EFSDET_TRAILING_QUIET;
        }
        break;
    case EFSDET_TRAILING_QUIET:
        if (!quiet) {
            d->speechEnd = 0;
            d->state = EFSDET_IN_SPEECH;
        } else if (int64_t{d->speechEnd} + d->endHold <= i) {
            // Too short an utterance is dropped, not ended.
            if (int64_t{d->speechEnd} < int64_t{d->speechStart} + d->minSpeech) {
                d->speechStart = 0;
                d->state = EFSDET_WAITING;
            } else {
                d->state = EFSDET_END_FOUND;
            }
            return;
        }
        break;
    default:
        return;
    }
    const bool running = d->state >= EFSDET_POSSIBLE_START && d->state <= EFSDET_TRAILING_QUIET;
    if (running && i + 1 >= int64_t{d->speechStart} + d->maxLength) {
        d->speechEnd = static_cast<uint32_t>(i + 1);
        d->state = EFSDET_MAX_LENGTH;
    }
}

// One energy through the averages and the state machine: frame j of the call.
void processEnergy(efsdet *d, int16_t x, uint32_t j)
{
    if (d->slowWeight == 0 && d->fastWeight == 0) {
        d->slowLevel = x;
        d->fastLevel = 0;
        d->referenceFrame = 0;
        d->frameCounter = 0;
    }
    const int64_t i = int64_t{d->frameCounter} + j;
    if (d->holdOff > 0)
        --d->holdOff;
    const bool updating = d->holdOff == 0;
    if (updating) {
        d->fastLevel = fastAverage(d->fastLevel, x, d->fastWeight);
        d->fastWeight = nextWeight(d->fastWeight, d->fastCap, d->framePeriodUs, kFastSpanUs);
    }
    const bool quiet = isQuiet(d, levelDistance(d));
    if (updating) {
        d->slowLevel = slowAverage(d->slowLevel, x, d->slowWeight);
        d->slowWeight = nextWeight(d->slowWeight, d->slowCap, d->framePeriodUs, kSlowSpanUs);
    }
    stepState(d, quiet, i);
}

// Hands out base[offset ..] as range `slot` when count is positive (ranges and counts were cleared before).
void setRange(int16_t ***ranges, uint16_t *counts, int slot, int16_t **base, int64_t offset, int64_t count)
{
    if (count <= 0)
        return;
    ranges[slot] = base + offset;
    counts[slot] = static_cast<uint16_t>(count);
}

// Copies the new frames into the ring of recent frames.
void keepInHistory(efsdet *d, int16_t *const *frames, uint16_t n)
{
    if (d->history == nullptr)
        return;
    for (uint32_t j = 0; j < n; ++j) {
        std::memcpy(d->history[d->historyIndex], frames[j], size_t{d->featureDim} * sizeof(int16_t));
        d->historyIndex = static_cast<uint16_t>((d->historyIndex + 1u) % d->historyLength);
        d->historyFilled = static_cast<uint16_t>(std::min<uint32_t>(d->historyFilled + 1u, d->historyLength));
    }
}

// Tells which frames go on to the recognizer once speech is confirmed: first the replayed frames from the lead margin
// before the start (as many as the ring holds), then the new frames up to end + end hold. Before that the new frames
// only enter the ring.
void routeFrames(efsdet *d, int16_t **frames, uint16_t n, int16_t ***ranges, uint16_t *counts)
{
    for (int slot = 0; slot < 3; ++slot) {
        ranges[slot] = nullptr;
        counts[slot] = 0;
    }
    const int64_t counter = d->frameCounter;
    const int64_t start = d->speechStart;
    const int64_t end = d->speechEnd;
    int64_t cut = 0;
    if (end > start && end + d->endHold < counter)
        cut = std::min<int64_t>(counter - end - d->endHold, n);
    const int64_t kept = n - cut;
    if (d->outputStarted != 0) {
        setRange(ranges, counts, 0, frames, 0, kept);
        return;
    }
    if (d->state < EFSDET_IN_SPEECH || d->state > EFSDET_MAX_LENGTH) {
        keepInHistory(d, frames, n);
        return;
    }
    const int64_t first = start - std::min<int64_t>(start, d->leadMargin);
    const int64_t replay = std::min<int64_t>(counter - n - first, d->historyFilled);
    const int64_t index = d->historyIndex;
    if (replay < 0) {
        const int64_t skip = std::min<int64_t>(-replay, n);
        setRange(ranges, counts, 0, frames, skip, kept - skip);
    } else if (replay < index) {
        setRange(ranges, counts, 0, d->history, index - replay, replay);
        setRange(ranges, counts, 1, frames, 0, kept);
    } else {
        setRange(ranges, counts, 0, d->history, d->historyLength - (replay - index), replay - index);
        setRange(ranges, counts, 1, d->history, 0, index);
        setRange(ranges, counts, 2, frames, 0, kept);
    }
    d->outputStarted = 1;
}

void freeHistory(int16_t **history)
{
    if (history == nullptr)
        return;
    dbFree(history[0]);
    dbFree(history);
}

// A zeroed ring of `length` frame slots of `dim` values in one block; null when memory is short.
int16_t **newHistory(uint32_t length, uint16_t dim)
{
    auto **slots = static_cast<int16_t **>(dbMalloc(length * sizeof(int16_t *)));
    auto *block = static_cast<int16_t *>(dbMalloc(size_t{length} * dim * sizeof(int16_t)));
    if (slots == nullptr || block == nullptr) {
        dbFree(slots);
        dbFree(block);
        return nullptr;
    }
    std::fill_n(block, size_t{length} * dim, int16_t{0});
    for (uint32_t k = 0; k < length; ++k)
        slots[k] = block + size_t{k} * dim;
    return slots;
}

// Makes `next` the detector's settings with an empty ring sized for its lead margin and start hold (none without
// feature values). 1, with nothing changed, when the ring would pass 65535 frames or its memory is short.
int32_t adoptSettings(efsdet *d, efsdet next)
{
    const uint32_t length = uint32_t{next.leadMargin} + next.startHold + 1u;
    if (length > kLongestHistory)
        return 1;
    int16_t **history = nullptr;
    if (next.featureDim != 0) {
        history = newHistory(length, next.featureDim);
        if (history == nullptr)
            return 1;
    }
    freeHistory(d->history);
    next.history = history;
    next.historyLength = static_cast<uint16_t>(length);
    next.historyIndex = 0;
    next.historyFilled = 0;
    *d = next;
    return 0;
}

void takeTime(uint16_t *frames, const uint16_t *ms, uint16_t periodUs)
{
    if (ms != nullptr && *ms != kUnchanged)
        *frames = msToFrames16(*ms, periodUs);
}

void reportTime(uint16_t frames, uint16_t *ms, uint16_t periodUs)
{
    if (ms != nullptr)
        *ms = framesToMs(frames, periodUs);
}

bool validStartThreshold(float value)
{
    return value >= 0.0f;
}

bool validContinueThreshold(float value)
{
    return value >= -2.0f;
}

// The preset: the recognizer's default timings, thresholds and caps (the max length stays), difference mode, the
// ring sized again for the default lead margin and start hold, and a reset of everything. 1 when the ring cannot be
// made, with nothing changed.
int32_t restoreDefaults(efsdet *d)
{
    efsdet next = *d;
    const uint16_t period = next.framePeriodUs;
    next.timeout = msToFrames16(kDefaultTimeoutMs, period);
    next.endHold = msToFrames16(kDefaultEndHoldMs, period);
    next.leadMargin = msToFrames16(kDefaultLeadMarginMs, period);
    next.startHold = msToFrames16(kDefaultStartHoldMs, period);
    next.minSpeech = msToFrames16(kDefaultMinSpeechMs, period);
    next.fastCap = msToFrames16(kDefaultFastCapMs, period);
    next.slowCap = msToFrames16(kDefaultSlowCapMs, period);
    next.startThreshold = kDefaultStartThreshold;
    next.continueThreshold = kDefaultContinueThreshold;
    next.differenceMode = 1;
    if (adoptSettings(d, next) != 0)
        return 1;
    efsdetReset(d, 0, 0);
    return 0;
}

} // namespace end_point

extern "C" {

efsdet *efsdetCreate(uint16_t timeoutMs, uint16_t endHoldMs, uint16_t leadMarginMs, uint16_t maxLengthMs,
                     uint16_t startHoldMs, uint16_t minSpeechMs, uint16_t featureDim, uint16_t fastCapMs,
                     uint16_t slowCapMs, int32_t *error, float framePeriodMs, float startThreshold,
                     float continueThreshold)
{
    efsdet next{};
    bool valid = end_point::framePeriodUs(framePeriodMs, &next.framePeriodUs) &&
                 end_point::validStartThreshold(startThreshold) &&
                 end_point::validContinueThreshold(continueThreshold);
    if (valid) {
        const uint16_t period = next.framePeriodUs;
        next.timeout = end_point::msToFrames16(timeoutMs, period);
        next.endHold = end_point::msToFrames16(endHoldMs, period);
        next.leadMargin = end_point::msToFrames16(leadMarginMs, period);
        next.maxLength = end_point::msToFrames16(maxLengthMs, period);
        next.startHold = end_point::msToFrames16(startHoldMs, period);
        next.minSpeech = end_point::msToFrames16(minSpeechMs, period);
        next.fastCap = end_point::msToFrames16(fastCapMs, period);
        next.slowCap = end_point::msToFrames16(slowCapMs, period);
        next.featureDim = featureDim;
        next.startThreshold = static_cast<uint16_t>(end_point::thousandths(startThreshold, 0, UINT16_MAX));
        next.continueThreshold = static_cast<int16_t>(end_point::thousandths(continueThreshold, -2000, 32767));
        next.differenceMode = 1;
        valid = next.minSpeech <= next.maxLength && next.fastCap != 0 && next.slowCap > next.fastCap;
    }
    efsdet *d = valid ? static_cast<efsdet *>(dbMalloc(sizeof(efsdet))) : nullptr;
    if (d != nullptr) {
        *d = efsdet{};
        if (end_point::adoptSettings(d, next) != 0) {
            dbFree(d);
            d = nullptr;
        }
    }
    if (d != nullptr)
        efsdetReset(d, 0, 0);
    if (error != nullptr)
        *error = d != nullptr ? 0 : 2;
    return d;
}

int32_t efsdetConfigure(efsdet *detector, uint16_t *timeoutMs, uint16_t *endHoldMs, uint16_t *leadMarginMs,
                        uint16_t *maxLengthMs, uint16_t *startHoldMs, uint16_t *minSpeechMs, float *startThreshold,
                        float *continueThreshold, uint16_t *fastCapMs, uint16_t *slowCapMs)
{
    if (detector == nullptr)
        return 1;
    efsdet next = *detector;
    const uint16_t period = next.framePeriodUs;
    end_point::takeTime(&next.timeout, timeoutMs, period);
    end_point::takeTime(&next.endHold, endHoldMs, period);
    end_point::takeTime(&next.leadMargin, leadMarginMs, period);
    end_point::takeTime(&next.maxLength, maxLengthMs, period);
    end_point::takeTime(&next.startHold, startHoldMs, period);
    end_point::takeTime(&next.minSpeech, minSpeechMs, period);
    end_point::takeTime(&next.fastCap, fastCapMs, period);
    end_point::takeTime(&next.slowCap, slowCapMs, period);
    // Settings that creation refuses are refused here too: with a fast cap of 0 every frame would restart the levels
    // and the timeout would never come, and speech could never be both long enough and short enough.
    if (next.fastCap == 0 || next.slowCap <= next.fastCap) {
        next.fastCap = detector->fastCap;
        next.slowCap = detector->slowCap;
    }
    if (next.minSpeech > next.maxLength) {
        next.minSpeech = detector->minSpeech;
        next.maxLength = detector->maxLength;
    }
    if (startThreshold != nullptr && end_point::validStartThreshold(*startThreshold))
        next.startThreshold = static_cast<uint16_t>(end_point::thousandths(*startThreshold, 0, UINT16_MAX));
    if (continueThreshold != nullptr && end_point::validContinueThreshold(*continueThreshold))
        next.continueThreshold = static_cast<int16_t>(end_point::thousandths(*continueThreshold, -2000, 32767));
    const int32_t result = end_point::adoptSettings(detector, next);
    const efsdet *d = detector;
    end_point::reportTime(d->timeout, timeoutMs, period);
    end_point::reportTime(d->endHold, endHoldMs, period);
    end_point::reportTime(d->leadMargin, leadMarginMs, period);
    end_point::reportTime(d->maxLength, maxLengthMs, period);
    end_point::reportTime(d->startHold, startHoldMs, period);
    end_point::reportTime(d->minSpeech, minSpeechMs, period);
    end_point::reportTime(d->fastCap, fastCapMs, period);
    end_point::reportTime(d->slowCap, slowCapMs, period);
    if (startThreshold != nullptr)
        *startThreshold = static_cast<float>(d->startThreshold) / 1000.0f;
    if (continueThreshold != nullptr)
        *continueThreshold = static_cast<float>(d->continueThreshold) / 1000.0f;
    return result;
}

int32_t efsdetSetParam(efsdet *detector, int32_t index, float value)
{
    if (detector == nullptr)
        return 1;
    switch (index) {
    case 0:
        if (std::isnan(value))
            return 1;
        detector->holdOff = end_point::msToFrames(value, detector->framePeriodUs, UINT32_MAX);
        return 0;
    case 1:
        return end_point::presetLevel(&detector->slowLevel, &detector->slowWeight, detector->slowCap, value);
    case 2:
        return end_point::presetLevel(&detector->fastLevel, &detector->fastWeight, detector->fastCap, value);
    case 3:
        return value < 3.0f ? end_point::restoreDefaults(detector) : 1;
    default:
        return 0;
    }
}

int32_t efsdetGetParam(const efsdet *detector, int32_t index, float *value)
{
    if (detector == nullptr || value == nullptr)
        return 1;
    switch (index) {
    case 0:
        *value = static_cast<float>(uint64_t{detector->framePeriodUs} * detector->holdOff / 1000);
        return 0;
    case 1:
        *value = detector->slowLevel;
        return 0;
    case 2:
        *value = detector->fastLevel;
        return 0;
    case 3:
        *value = -1.0f;
        return 3;
    default:
        return 0;
    }
}

void efsdetReset(efsdet *detector, uint8_t keepFrameCount, uint8_t keepLevels)
{
    if (detector == nullptr)
        return;
    if (keepFrameCount != 0) {
        detector->referenceFrame = detector->frameCounter;
    } else {
        detector->frameCounter = 0;
        detector->referenceFrame = 0;
    }
    if (keepLevels == 0) {
        detector->slowLevel = 0;
        detector->fastLevel = 0;
        detector->slowWeight = 0;
        detector->fastWeight = 0;
    }
    detector->speechStart = 0;
    detector->speechEnd = 0;
    detector->state = EFSDET_WAITING;
    detector->outputStarted = 0;
    detector->historyIndex = 0;
    detector->historyFilled = 0;
    detector->holdOff = 0;
}

int32_t efsdetProcessFrame(efsdet *detector, const int16_t *energies, uint16_t n, int16_t **frames,
                           int16_t ***ranges, uint16_t *counts)
{
    if (detector == nullptr || (n > 0 && energies == nullptr))
        return -1;
    for (uint32_t j = 0; j < n; ++j)
        end_point::processEnergy(detector, energies[j], j);
    detector->frameCounter += n;
    if (frames != nullptr && ranges != nullptr && counts != nullptr)
        end_point::routeFrames(detector, frames, n, ranges, counts);
    return detector->state;
}

void efsdetDestroy(efsdet *detector)
{
    if (detector == nullptr)
        return;
    end_point::freeHistory(detector->history);
    dbFree(detector);
}

} // extern "C"
