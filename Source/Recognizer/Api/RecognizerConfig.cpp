// Tuning a recognizer by numbered keys: the speech detector's timing, thresholds and levels, the reset flags, the
// end-point quality and score adjustment rules, the speaker settings, the N-best early stop and the filter bank's
// level control.
//
// Values arrive as floats. Integer and flag fields take them truncated toward zero and saturated to the field, and a
// NaN is the keep value there (the call succeeds and nothing changes); a float field with a range accepts only values
// inside it; the speaker settings store what they are given, as their block does.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Nbest.h"

#include <cmath>
#include <cstdint>

namespace RecognizerConfig {

using RecognizerRecord::fail;

constexpr const char *kSet = "qhvRecogConfigSet";
constexpr const char *kGet = "qhvRecogConfigGet";
constexpr const char *kConfigure = "qhvRecogConfigure";
constexpr uint32_t kKeyCount = 47;
constexpr uint32_t kTimingKeys = 10;
// A time the detector keeps as it is; the longest a key can set is one below it.
constexpr uint16_t kKeepMs = UINT16_MAX;
constexpr uint16_t kLongestMs = kKeepMs - 1;
constexpr float kKeepThreshold = -999.0f;
// The frame buffers' capacity is a 16-bit signed count.
constexpr double kMostFrames = 32767.0;
// What the SNR keys read before an estimator has measured anything.
constexpr float kNoSnr = 1024.0f;

enum Key : uint32_t {
    kThreshold1 = 4,
    kThreshold2 = 5,
    kBackoff = 8,
    kEnable = 10,
    kParam0 = 11,
    kParam2 = 12,
    kParam1 = 13,
    kMode = 14,
    kResetDetector = 15,
    kResetFrontEnd = 16,
    kSkipFrontEndReset = 17,
    kEpqEnabled = 18,
    kEpqMin = 19,
    kEpqScore = 20,
    kEpqNoise = 21,
    kSvMethod = 22,
    kSvFirst = 23,
    kSvLast = 26,
    kParamAMethod = 27,
    kParamAFirst = 28,
    kParamALast = 31,
    kPhoneme = 32,
    kUseFeat = 33,
    kSpeakerFirst = 34,
    kPoorRecordings = 42,
    kSpeakerLast = 44,
    kEarlyStop = 45,
    kFbankAgc = 46
};

// The detector field each time key sets, in frames (keys 4 and 5 are the thresholds).
constexpr uint16_t efsdet::*kTimingField[kTimingKeys] = {
    &efsdet::timeout, &efsdet::endHold, &efsdet::maxLength, &efsdet::startHold, nullptr,
    nullptr,          &efsdet::fastCap, &efsdet::slowCap,   &efsdet::leadMargin, &efsdet::minSpeech};

// The ranges of the adjustment values, keys 23 to 31 (27 is the method).
struct Range {
    float low;
    float high;
    const char *text;
};
constexpr Range kSvRange[4] = {{-256.0f, 255.0f, "value must be -256..255"},
                               {0.0f, 2.0f, "value must be 0..2"},
                               {-256.0f, 255.0f, "value must be -256..255"},
                               {0.0f, 2.0f, "value must be 0..2"}};
constexpr Range kParamARange[4] = {{-4096.0f, 4095.0f, "value must be -4096..4095"},
                                   {-256.0f, 255.0f, "value must be -256..255"},
                                   {0.0f, 511.0f, "value must be 0..511"},
                                   {0.0f, 511.0f, "value must be 0..511"}};

// The ten timing values of one efsdetConfigure exchange in key order: times in ms (kKeepMs keeps) and, at keys 4 and
// 5, the two thresholds (-999 keeps).
struct Timing {
    uint16_t ms[kTimingKeys];
    float threshold[2];
};

Timing keepAll()
{
    Timing timing{};
    for (uint16_t &ms : timing.ms)
        ms = kKeepMs;
    timing.threshold[0] = kKeepThreshold;
    timing.threshold[1] = kKeepThreshold;
    return timing;
}

// Writes the values that do not keep and reads back all of them as the detector holds them; the lead margin and the
// minimum speech only when asked. 0, or 1 when the detector could not take them (nothing changed).
int32_t exchange(efsdet *detector, Timing &timing, bool withLeadAndMinimum)
{
    uint16_t *ms = timing.ms;
    return efsdetConfigure(detector, &ms[0], &ms[1], withLeadAndMinimum ? &ms[kBackoff] : nullptr, &ms[2], &ms[3],
                           withLeadAndMinimum ? &ms[9] : nullptr, &timing.threshold[0], &timing.threshold[1], &ms[6],
                           &ms[7]);
}

// A time key's value in ms: negative and NaN keep, anything past the longest time is the longest time.
uint16_t msValue(float value)
{
    if (!(value >= 0.0f))
        return kKeepMs;
    if (value >= static_cast<float>(kLongestMs))
        return kLongestMs;
    return static_cast<uint16_t>(value);
}

// ms as the detector holds it: floor(ms x 1000 / period + 0.5) frames, within the 16-bit range.
uint32_t framesOf(uint16_t ms, uint16_t periodUs)
{
    const double frames = std::floor(static_cast<double>(ms) * 1000.0 / periodUs + 0.5);
    return frames >= UINT16_MAX ? UINT16_MAX : static_cast<uint32_t>(frames);
}

// frames as ms, truncated, within the 16-bit range.
float msOf(uint32_t frames, uint16_t periodUs)
{
    const uint64_t ms = uint64_t{frames} * periodUs / 1000;
    return static_cast<float>(std::min<uint64_t>(ms, UINT16_MAX));
}

// Whether the detector would take a new time for key: it keeps a pair that could never run (minimum speech beyond
// the longest utterance, no fast average, a slow average no longer than the fast one) and says nothing.
bool timeFits(const efsdet *d, uint32_t key, uint32_t frames)
{
    switch (key) {
    case REC_SDET_MAX_LENGTH:
        return d->minSpeech <= frames;
    case REC_SDET_MIN_SPEECH:
        return frames <= d->maxLength;
    case REC_SDET_SHORT_AVERAGE:
        return frames != 0 && d->slowCap > frames;
    case REC_SDET_LONG_AVERAGE:
        return frames > d->fastCap;
    default:
        return true;
    }
}

int32_t saturatedInt32(float value)
{
    if (value >= 2147483648.0f)
        return INT32_MAX;
    if (value <= -2147483648.0f)
        return INT32_MIN;
    return static_cast<int32_t>(value);
}

uint8_t flag(float value)
{
    return value != 0.0f ? 1 : 0;
}

float asFloat(bool value)
{
    return value ? 1.0f : 0.0f;
}

// Frame buffers sized for one pipe call plus a lead margin of ms, as creation sizes them.
struct FrameBuffers {
    int16_t **frames = nullptr;
    int16_t *energies = nullptr;
    int16_t capacity = 0;
};

// New buffers for a lead margin of ms; false with the reason when they would not fit the 16-bit capacity.
bool newFrameBuffers(qhvSession_t *session, qhvRecog_t *recog, uint16_t ms, FrameBuffers *out)
{
    double frames = 0.0;
    if (!RecognizerRecord::pipeFrames(recog, ms, &frames) || !(frames <= kMostFrames))
        return fail(session, kSet, "value out of range") != 0;
    out->capacity = static_cast<int16_t>(frames);
    if (!RecognizerRecord::makeFrameBuffers(recog->fex, static_cast<uint32_t>(out->capacity), &out->energies,
                                            &out->frames))
        return fail(session, kSet, "out of memory") != 0;
    return true;
}

void replaceFrameBuffers(qhvRecog_t *recog, const FrameBuffers &buffers)
{
    fexFreeBuffer(recog->energies);
    fexFreeArray(recog->frames);
    recog->energies = buffers.energies;
    recog->frames = buffers.frames;
    recog->maxFrames = buffers.capacity;
}

// Keys 0 to 9: one time or threshold handed to the detector. The lead margin also resizes the frame buffers, which
// must then hold the frames the detector replays before a start.
int setTiming(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value)
{
    efsdet *detector = recog->detector;
    if (detector == nullptr)
        return fail(session, kConfigure, "speech detector not found.");
    Timing timing = keepAll();
    if (key == kThreshold1 || key == kThreshold2) {
        timing.threshold[key - kThreshold1] = std::isnan(value) ? kKeepThreshold : value;
    } else {
        timing.ms[key] = msValue(value);
        if (timing.ms[key] != kKeepMs && !timeFits(detector, key, framesOf(timing.ms[key], detector->framePeriodUs)))
            return fail(session, kSet, "value out of range");
    }
    FrameBuffers buffers;
    if (key == kBackoff) {
        if (recog->seqPendingFrames != 0)
            return fail(session, kSet, "cannot change REC_BACKOFF after calling qhvRecogPrepSeq.");
        if (!newFrameBuffers(session, recog, timing.ms[kBackoff], &buffers))
            return 0;
    }
    if (exchange(detector, timing, true) != 0) {
        fexFreeBuffer(buffers.energies);
        fexFreeArray(buffers.frames);
        return fail(session, kSet, "value out of range");
    }
    if (key == kBackoff)
        replaceFrameBuffers(recog, buffers);
    return 1;
}

int setRanged(qhvSession_t *session, float *field, const Range &range, float value)
{
    if (!(value >= range.low && value <= range.high))
        return fail(session, kSet, range.text);
    *field = value;
    return 1;
}

// The epqMin key: a new floor for the end-point quality check, with the estimator's frame counts recomputed (or the
// estimator made, when the recognizer has a front end to take the frame period from).
void setEpqMin(qhvRecog_t *recog, float value)
{
    recog->epqMin = value;
    if (recog->snr != nullptr)
        snrUpdateDerived(recog->snr);
    else if (recog->fex != nullptr)
        recog->snr = snrCreate(0, 0, recog->fex->framePeriodMs);
}

int setEarlyStop(qhvSession_t *session, qhvRecog_t *recog, float value)
{
    const nbestSearch *nbest = recog->nbest;
    if (nbest == nullptr)
        return fail(session, kSet, "no N-best search associated with this recognizer (call qhvRecogInit()?)");
    if (std::isnan(value))
        return 1;
    if (value != 0.0f) {
        if (nbest->nbest != 1)
            return fail(session, kSet, "REC_EARLYSTOP_NBEST requires nbest == 1");
        if (nbest->net == nullptr || nbest->net->nFinal != 1)
            return fail(session, kSet, "REC_EARLYSTOP_NBEST requires a single final state");
    }
    recog->nbestEarlyStop = flag(value);
    return 1;
}

// Keys 10 to 14: the detector's comparison switch, its hold-off, its two levels and its presets.
int setDetectorParam(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value)
{
    efsdet *detector = recog->detector;
    if (detector == nullptr)
        return fail(session, key == kEnable ? kSet : kGet, "speech detector not found.");
    if (std::isnan(value))
        return 1;
    switch (key) {
    case kEnable:
        // The detector's first flag: on compares the fast level's rise over the slow one, off their ratio.
        detector->differenceMode = flag(value);
        return 1;
    case kParam0:
        efsdetSetParam(detector, 0, value);
        return 1;
    case kParam2:
    case kParam1:
        if (value < -32768.0f || value > 32767.0f)
            return fail(session, kSet, "value must be -32768..32767");
        if (efsdetSetParam(detector, key == kParam2 ? 2 : 1, value) == 1)
            return fail(session, kSet, "value out of range");
        return 1;
    default:
        if (!(value > -1.0f && value < 3.0f))
            return fail(session, kSet,
                        "REC_SDET_MODE's value must be 0.0, 1.0 or 2.0 (REC_SDET_MODE_TRIGGER_COMMAND, "
                        "REC_SDET_MODE_COMMAND, or REC_SDET_MODE_ENROLL)");
        if (efsdetSetParam(detector, 3, std::trunc(value)) == 1)
            return fail(session, kSet, "out of memory");
        return 1;
    }
}

int setSpeaker(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value)
{
    if (recog->speakerSettings == nullptr)
        return fail(session, kSet, "no speaker settings");
    if (key == kPoorRecordings && value >= 0.0f)
        return fail(session, kSet, "POOR_RECORDINGS threshold must be less than 0");
    return speakerConfigSet(recog->speakerSettings, static_cast<uint16_t>(1u << (key - kSpeakerFirst)), value);
}

// Every key but the N-best early stop; 1, or 0 with the reason and nothing changed.
int setKey(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value)
{
    if (key < kTimingKeys)
        return setTiming(session, recog, key, value);
    if (key >= kEnable && key <= kMode)
        return setDetectorParam(session, recog, key, value);
    if (key >= kSvFirst && key <= kSvLast)
        return setRanged(session, &recog->svAdjust[key - kSvFirst], kSvRange[key - kSvFirst], value);
    if (key >= kParamAFirst && key <= kParamALast)
        return setRanged(session, &recog->paramAAdjust[key - kParamAFirst], kParamARange[key - kParamAFirst], value);
    if (key >= kSpeakerFirst && key <= kSpeakerLast)
        return setSpeaker(session, recog, key, value);
    switch (key) {
    case kEpqScore:
        return fail(session, kSet, "REC_EPQ_SCORE is read-only.");
    case kEpqNoise:
        return fail(session, kSet, "REC_EPQ_NOISE is read-only.");
    case kUseFeat:
        return fail(session, kSet, "REC_USE_FEAT is read-only.");
    case kPhoneme:
        // No phoneme recognizer is ever attached here, so the switch has nowhere to go.
        if (recog->phonemeRecognizer == nullptr)
            return fail(session, kSet, "recog not a phoneme recognizer or not initialized");
        if (value != 0.0f && value != 1.0f)
            return fail(session, kSet, "value must be 0 or 1");
        return 1;
    default:
        break;
    }
    if (std::isnan(value))
        return 1;
    switch (key) {
    case kResetDetector:
        recog->resetDetector = flag(value);
        break;
    case kResetFrontEnd:
        recog->resetFrontEnd = flag(value);
        break;
    case kSkipFrontEndReset:
        recog->skipFrontEndReset = flag(value);
        break;
    case kEpqEnabled:
        recog->epqEnabled = value > 0.0f ? 1 : 0;
        break;
    case kEpqMin:
        setEpqMin(recog, value);
        break;
    case kSvMethod:
        recog->svAdjustMethod = saturatedInt32(value);
        break;
    case kParamAMethod:
        recog->paramAAdjustMethod = saturatedInt32(value);
        break;
    default: // kFbankAgc: only a filter bank has the level control
        if (recog->fex != nullptr && recog->fex->kind == FEX_KIND_FBANK)
            fexFbankSetFlag(recog->fex, FBANK_AGC, saturatedInt32(value));
        break;
    }
    return 1;
}

// Key 33: whether the network's first layer reads the leading features. Its weights are the feature-use table, one
// row per hidden unit, one entry per input: with one input any non-zero weight counts, else the first two inputs.
float usesLeadingFeatures(const cnnC *cnn)
{
    const uint32_t rows = cnn->sizes[1];
    const uint32_t width = cnn->sizes[0];
    if (rows == 0 || width == 0 || cnn->weights == nullptr || uint64_t{rows} * width > cnn->weightCount)
        return 0.0f;
    const uint32_t read = width == 1 ? 1 : 2;
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < read; ++i)
            if (cnn->weights[uint64_t{r} * width + i] != 0)
                return 1.0f;
    return 0.0f;
}

// Keys 0 to 9 as the detector holds them, read from its fields: a read leaves the ring of kept frames alone.
float timingValue(const efsdet *d, uint32_t key)
{
    if (key == kThreshold1)
        return static_cast<float>(d->startThreshold) / 1000.0f;
    if (key == kThreshold2)
        return static_cast<float>(d->continueThreshold) / 1000.0f;
    return msOf(d->*kTimingField[key], d->framePeriodUs);
}

float snrResult(const snrEstimator *snr, int32_t index)
{
    float value = kNoSnr;
    if (snr != nullptr)
        snrGetResult(snr, index, &value);
    return value;
}

// The value of a key outside the ranges getKey reads. 1, or 0 with the reason.
int getSingleKey(qhvSession_t *session, const qhvRecog_t *recog, uint32_t key, float *out)
{
    const efsdet *detector = recog->detector;
    switch (key) {
    case kEnable:
        *out = asFloat(detector->differenceMode != 0);
        return 1;
    case kParam0:
        efsdetGetParam(detector, 0, out);
        return 1;
    case kParam2:
        efsdetGetParam(detector, 2, out);
        return 1;
    case kParam1:
        efsdetGetParam(detector, 1, out);
        return 1;
    case kResetDetector:
        *out = asFloat(recog->resetDetector != 0);
        return 1;
    case kResetFrontEnd:
        *out = asFloat(recog->resetFrontEnd != 0);
        return 1;
    case kSkipFrontEndReset:
        *out = asFloat(recog->skipFrontEndReset != 0);
        return 1;
    case kEpqEnabled:
        *out = asFloat(recog->epqEnabled != 0);
        return 1;
    case kEpqMin:
        *out = recog->epqMin;
        return 1;
    case kEpqScore:
        *out = snrResult(recog->snr, SNR_RESULT_SNR);
        return 1;
    case kEpqNoise:
        *out = snrResult(recog->snr, SNR_RESULT_NOISE_DB);
        return 1;
    case kSvMethod:
        *out = static_cast<float>(recog->svAdjustMethod);
        return 1;
    case kParamAMethod:
        *out = static_cast<float>(recog->paramAAdjustMethod);
        return 1;
    case kPhoneme:
        return fail(session, kGet, "recog not a phoneme recognizer or not initialized");
    case kUseFeat:
        if (recog->rom == nullptr || recog->rom->cnn == nullptr)
            return fail(session, kGet, "model does not support REC_USE_FEAT.");
        *out = usesLeadingFeatures(recog->rom->cnn);
        return 1;
    case kEarlyStop:
        *out = asFloat(recog->nbestEarlyStop != 0);
        return 1;
    case kFbankAgc:
        *out = static_cast<float>(fexFbankGetFlag(recog->fex, FBANK_AGC));
        return 1;
    default: // the presets of key 14 cannot be read back
        return fail(session, kGet, "unknown qhvRecogConfig_t key");
    }
}

int getKey(qhvSession_t *session, const qhvRecog_t *recog, uint32_t key, float *out)
{
    const efsdet *detector = recog->detector;
    if (key < kTimingKeys) {
        if (detector == nullptr)
            return fail(session, kConfigure, "speech detector not found.");
        *out = timingValue(detector, key);
        return 1;
    }
    if (key >= kEnable && key <= kParam1 && detector == nullptr)
        return fail(session, kGet, "speech detector not found.");
    if (key >= kSvFirst && key <= kSvLast) {
        *out = recog->svAdjust[key - kSvFirst];
        return 1;
    }
    if (key >= kParamAFirst && key <= kParamALast) {
        *out = recog->paramAAdjust[key - kParamAFirst];
        return 1;
    }
    if (key >= kSpeakerFirst && key <= kSpeakerLast) {
        if (recog->speakerSettings == nullptr)
            return fail(session, kGet, "no speaker settings");
        return speakerConfigGet(recog->speakerSettings, static_cast<uint16_t>(1u << (key - kSpeakerFirst)), out);
    }
    return getSingleKey(session, recog, key, out);
}

} // namespace RecognizerConfig

extern "C" int qhvRecogConfigSet(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value)
{
    using namespace RecognizerConfig;
    if (session == nullptr)
        return 0;
    if (recog == nullptr)
        return fail(session, kSet, "recog object not found");
    if (key >= kKeyCount)
        return fail(session, kSet, "unknown qhvRecogConfig_t key");
    if (key == kEarlyStop)
        return setEarlyStop(session, recog, value);
    const int result = setKey(session, recog, key, value);
    if (result != 0)
        RecognizerRecord::updateSnrTracking(recog);
    return result;
}

extern "C" int qhvRecogConfigGet(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float *value)
{
    using namespace RecognizerConfig;
    if (session == nullptr)
        return 0;
    if (recog == nullptr)
        return fail(session, kGet, "recog object not found");
    if (key >= kKeyCount)
        return fail(session, kGet, "unknown qhvRecogConfig_t key");
    if (value == nullptr)
        return fail(session, kGet, "no place for the value");
    return getKey(session, recog, key, value);
}

extern "C" int qhvRecogConfigure(qhvSession_t *session, qhvRecog_t *recog, uint16_t mask, float *timeout,
                                 float *endHold, float *maxLength, float *startHold, float *threshold1,
                                 float *threshold2, float *shortAverage, float *longAverage)
{
    using namespace RecognizerConfig;
    if (session == nullptr)
        return 0;
    if (recog == nullptr)
        return fail(session, kConfigure, "recog object not found.");
    efsdet *detector = recog->detector;
    if (detector == nullptr)
        return fail(session, kConfigure, "speech detector not found.");
    // The eight parameters in mask-bit order (0x2 up), each at its key.
    float *const values[8] = {timeout, endHold, maxLength, startHold, threshold1, threshold2, shortAverage,
                              longAverage};
    Timing timing = keepAll();
    for (uint32_t k = 0; k < 8; ++k) {
        if ((mask & (2u << k)) == 0 || values[k] == nullptr)
            continue;
        const float value = *values[k];
        if (k == kThreshold1 || k == kThreshold2)
            timing.threshold[k - kThreshold1] = std::isnan(value) ? kKeepThreshold : value;
        else
            timing.ms[k] = msValue(value);
    }
    if (exchange(detector, timing, false) != 0)
        return fail(session, kConfigure, "value out of range");
    for (uint32_t k = 0; k < 8; ++k)
        if (values[k] != nullptr)
            *values[k] = k == kThreshold1 || k == kThreshold2 ? timing.threshold[k - kThreshold1]
                                                              : static_cast<float>(timing.ms[k]);
    return 1;
}
