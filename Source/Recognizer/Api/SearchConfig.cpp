// Tuning a search: the decoder's weight and beams, the three special-output sensitivities, the duration penalty,
// the phrase-spotting offset, floor and delay, and the rings that keep audio and frames for sequential recognition.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/Search/DecoderCommon.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <algorithm>
#include <cmath>

namespace SearchConfig {

using RecognizerRecord::fail;

// The call name under which qhvSearchConfigure and checked report errors; the spotting helpers
// report under kSpotConfigure, as do the set and get calls when recog is null.
constexpr const char *kConfigure = "qhvSearchConfigure";
constexpr const char *kSpotConfigure = "qhvPhrasespotConfigure";
// 32 ln(10^-5): the score of a sensitivity step, as the model's special values are scaled.
constexpr float kSensitivityScale = -368.4136047363281f;
// ln(10^-5). sensitivityValue multiplies a step count by 32 × this / 100, so each sensitivity step
// is worth about -3.684 score units, one hundredth of kSensitivityScale.
constexpr float kLogTenToMinusFive = -11.512925f;
// The delay a spot reported at the end of speech reads as.
constexpr uint16_t kFinalSpotDelay = 65520;
// A ParamA of exactly this value does not shift the start scores. It switches the recognizer to
// PHRASESPOT_ANY_SCORE, so currentDelay then reads kFinalSpotDelay.
constexpr float kParamAFinal = 32768.0f;

// round(x × scale) saturated into 16 bits, NaN as 0.
int16_t scaled(float x, double scale)
{
    // When scaledInt16 reports failure the result is 0, whatever it left in out.
    int16_t out = 0;
    return decoder_common::scaledInt16(x, scale, false, &out) ? out : 0;
}

// A probability as a penalty, round(32 ln x); below 0 taken as 0.
int16_t penalty(float x)
{
    // A negative probability is clamped to 0 before conversion. A failed conversion gives 0.
    int16_t out = 0;
    return decoder_common::penaltyFromProbability(x < 0.0f ? 0.0f : x, &out) ? out : 0;
}

// Rounds halves upward through floor(x + 0.5), computed in double: 2.5 gives 3 and -2.5 gives -2.
int32_t roundToInt(float x)
{
    return static_cast<int32_t>(std::floor(static_cast<double>(x) + 0.5));
}

// The sensitivity steps of a model's special value g0: the middle d and the low end L.
void sensitivitySteps(int16_t g0, int32_t *d, int32_t *L)
{
    *d = roundToInt((static_cast<float>(g0) - 0.5f) * 100.0f / kSensitivityScale);
    *L = std::max(2 * *d, 2000);
}

// The special value for sensitivity x (0..1): 0.5 keeps the model's value, 1.0 gives 0.
int16_t sensitivityValue(int16_t g0, float x)
{
    // Example: g0 = -3684 gives d = round(-368450 / -368.41) = 1000 and L = max(2000, 2000) =
    // 2000.
    int32_t d, L;
    sensitivitySteps(g0, &d, &L);
    // Piecewise linear in x: from 0 to 0.5, t runs from L down to d; from 0.5 to 1, it runs from d
    // down to 0. With d = 1000 and L = 2000, x = 0.25 gives t = 2000 - 1000 × 0.5 = 1500.
    float t = x < 0.5f ? static_cast<float>(L) + static_cast<float>(d - L) * 2.0f * x
                       : 2.0f * static_cast<float>(d) * (1.0f - x);
    // The step count is rounded before scaling. t = 1500 gives -5526.2, stored as -5526; t = 1000
    // gives -3684, the model's own value.
    float v = static_cast<float>(roundToInt(t)) * 32.0f * kLogTenToMinusFive / 100.0f;
    return scaled(v, 1.0);
}

// Inverse of sensitivityValue. It turns the stored value back into steps e and finds which half of
// the piecewise line e lies on.
float sensitivityOf(int16_t g0, int16_t v)
{
    int32_t d, L;
    sensitivitySteps(g0, &d, &L);
    // Example: v = -5526 gives e = round(-552650 / -368.41) = 1500.
    int32_t e = roundToInt((static_cast<float>(v) - 0.5f) * 100.0f / kSensitivityScale);
    float x;
    // e below d lies on the upper half (x from 0.5 to 1). e = 0 gives 1 and e = d gives 0.5. A
    // zero d reads as 1.
    if (d > e)
        x = d == 0 ? 1.0f : static_cast<float>(2 * d - e) / static_cast<float>(2 * d);
    else
        x = static_cast<float>(e - L) / static_cast<float>(2 * (d - L));
    // Step counts outside 0..L would fall outside the range, so they are clamped. With d = 1000, L
    // = 2000 and e = 1500: x = -500 / -2000 = 0.25.
    return std::clamp(x, 0.0f, 1.0f);
}

// A null x neither sets nor reads. Setting turns NaN into 0.5, which keeps the model's value. The
// x handed back is always recomputed from the stored value, so the caller sees it after rounding.
void sensitivity(int16_t g0, int16_t *value, float *x, bool set)
{
    if (x == nullptr)
        return;
    if (set) {
        *x = std::isnan(*x) ? 0.5f : std::clamp(*x, 0.0f, 1.0f);
        *value = sensitivityValue(g0, *x);
    }
    *x = sensitivityOf(g0, *value);
}

// Reports a missing recog before a missing search, under the call name passed in. The result on
// failure is fail's return tested against 0.
bool checked(qhvSession_t *session, const char *call, const qhvRecog_t *recog, const qhvSearch_t *search)
{
    if (recog == nullptr)
        return fail(session, call, "recog object not found") != 0;
    if (search == nullptr)
        return fail(session, call, "search object not found") != 0;
    return true;
}

// Only a search that has a fast decoder accepts phrase-spotting settings. A search that has only
// an n-best decoder is refused here.
bool checkedSpotting(qhvSession_t *session, const qhvRecog_t *recog, const qhvSearch_t *search)
{
    if (!checked(session, kSpotConfigure, recog, search))
        return false;
    if (search->fast == nullptr)
        return fail(session, kSpotConfigure, "search object not configured for phrasespotting") != 0;
    return true;
}

// The delay the decoder runs with: ASAP and the others as set, the final-spot mode as its own value.
uint16_t currentDelay(const qhvRecog_t *recog)
{
    // In final-spot mode the delay reads as kFinalSpotDelay, whatever spotDelayMs holds.
    return recog->spotFinality == PHRASESPOT_ANY_SCORE ? kFinalSpotDelay : recog->spotDelayMs;
}

// The whole start-score table moved by offset must stay above the floor.
bool offsetFits(const fastSearch *fast, int32_t offset, int32_t floor)
{
    // The test is strict. Example: floor -3200, score -3100 and offset -100 give -3200, which is
    // not above the floor, so the offset is refused.
    for (uint32_t k = 0; k < fast->net->nStart; ++k)
        if (!(fast->startScore[k] + offset > floor))
            return false;
    return true;
}

// NaN gives 0. Other values are clamped to ±65536 and then truncated toward zero: 12.7 gives 12
// and -12.7 gives -12.
int32_t truncated(float value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int32_t>(std::clamp(value, -65536.0f, 65536.0f));
}

// Moves the decoder's current start-score table by the truncated value. paramA reads the result as
// the first entry's distance from the network's stored first score.
bool setParamA(qhvSession_t *session, qhvRecog_t *recog, fastSearch *fast, float value)
{
    if (value == kParamAFinal) {
        recog->spotFinality = PHRASESPOT_ANY_SCORE;
        return true;
    }
    int32_t offset = truncated(value);
    // Checked before anything changes, so a refused offset leaves both the table and the finality
    // mode as they were.
    if (fast->startScore != nullptr && !offsetFits(fast, offset, fast->absFloor))
        return fail(session, kSpotConfigure, "Absbeam too small for ParamA") != 0;
    // Any value other than kParamAFinal leaves final-spot mode.
    recog->spotFinality = 0;
    // The decoder's delay is set to 0 while the table is rewritten. Afterwards it is set back to
    // currentDelay, which now reads spotDelayMs.
    configureFastSearch(fast, FAST_SEARCH_SET_DELAY, 0, 0);
    if (fast->startScore != nullptr)
        for (uint32_t k = 0; k < fast->net->nStart; ++k)
            fast->startScore[k] = static_cast<int16_t>(std::clamp(fast->startScore[k] + offset, -32768, 32767));
    configureFastSearch(fast, FAST_SEARCH_SET_DELAY, 0, currentDelay(recog));
    return true;
}

// Reads 0 when there is no current table, no stored table, or no start entries.
float paramA(const fastSearch *fast)
{
    if (fast->startScore == nullptr || fast->net->startScores == nullptr || fast->net->nStart == 0)
        return 0.0f;
    return static_cast<float>(fast->startScore[0] - fast->net->startScores[0]);
}

// The floor is the negated beam in 1/32 units: 100 gives -3200. It is checked against the
// unshifted current table, and a refusal keeps the old floor.
bool setAbsbeam(qhvSession_t *session, fastSearch *fast, float value)
{
    int16_t floor = static_cast<int16_t>(-scaled(value, 32.0));
    if (fast->startScore != nullptr && !offsetFits(fast, 0, floor))
        return fail(session, kSpotConfigure, "Absbeam too small for ParamA") != 0;
    fast->absFloor = floor;
    return true;
}

bool setDelay(qhvSession_t *session, qhvRecog_t *recog, fastSearch *fast, float value)
{
    // delaySetting converts the float into the stored 16-bit delay.
    uint16_t delay = RecognizerRecord::delaySetting(value);
    // With a speaker verifier attached, a delay of 0 or ASAP is refused before the decoder is
    // touched.
    if (recog->speaker != nullptr && (delay == 0 || delay == PHRASESPOT_DELAY_ASAP))
        return fail(session, kSpotConfigure, "delay not allowed with speaker verification") != 0;
    // In final-spot mode the decoder and the record get kFinalSpotDelay instead of the requested
    // delay.
    if (recog->spotFinality == PHRASESPOT_ANY_SCORE)
        delay = kFinalSpotDelay;
    // A zero from configureFastSearch means the decoder rejects this delay. spotDelayMs then keeps
    // its old value.
    if (configureFastSearch(fast, FAST_SEARCH_SET_DELAY, 0, delay) == 0)
        return fail(session, kSpotConfigure, "delay not supported by this search") != 0;
    recog->spotDelayMs = delay;
    return true;
}

// Rebuilds the sequential rings for a buffer of ms milliseconds (none for 0 or less).
bool setSequenceBuffer(qhvSession_t *session, qhvRecog_t *recog, float ms)
{
    // The old rings are released first. Every return from here, early or failing, leaves no rings
    // from before.
    rcRelease(recog->seqAudio);
    rcRelease(recog->seqEnergies);
    rcRelease(recog->seqFrames);
    recog->seqAudio = recog->seqEnergies = recog->seqFrames = nullptr;
    const featureExtractor *fex = recog->fex;
    // A size of 0, a negative size, NaN, no feature extractor, or a non-positive frame period all
    // end with no rings and success.
    if (!(ms > 0.0f) || fex == nullptr || !(fex->framePeriodMs > 0.0f))
        return true;
    // Frames are rounded up: 1000 ms at 10 ms per frame gives 100, and 1005 ms gives 101.
    double n = std::ceil(static_cast<double>(ms) / fex->framePeriodMs);
    if (n == 0.0)
        return true;
    // A ring of more than a million frames is refused.
    if (n > 1.0e6)
        return fail(session, "qhvPhrasespotConfigSet", "PS_SEQ_BUFFER too large") != 0;
    size_t frames = static_cast<size_t>(n);
    // The audio ring adds the extractor's context frames plus 2. Example: 10 ms frames, contexts 5
    // + 5, 100 frames and 16000 Hz give 10 × 112 × 16 = 17920 samples.
    if (RecognizerRecord::keepsAudio(recog)) {
        double samples = std::trunc(fex->framePeriodMs * (fex->contextBefore + fex->contextAfter + 2 + n) *
                                    static_cast<double>(recog->rom->sampleRate) / 1000.0);
        recog->seqAudio = bufferCreate(static_cast<size_t>(samples), sizeof(int16_t), 1, 1);
    }
    recog->seqEnergies = bufferCreate(frames, sizeof(int16_t), 1, 1);
    recog->seqFrames = bufferCreate(frames, sizeof(int16_t) * fex->featureDim, 1, 1);
    // A missing energy ring or frame ring is reported as out of memory.
    if (recog->seqEnergies == nullptr || recog->seqFrames == nullptr)
        return fail(session, "qhvPhrasespotConfigSet", "out of memory") != 0;
    return true;
}

bool sequenceSamples(qhvSession_t *session, const qhvRecog_t *recog, float *out)
{
    constexpr const char *kGet = "qhvPhrasespotConfigGet";
    if (recog->seqEnergies == nullptr || recog->seqFrames == nullptr)
        return fail(session, kGet,
                    "recognizer is not configured for sequential recognition (set PS_SEQ_BUFFER > 0)") != 0;
    // A frame index in the frame ring's count; -1 means no spot since the search was made.
    int64_t f = recog->seqFromSpotStart ? recog->lastSpotStart : recog->lastSpotEnd;
    uint64_t read = bufferReadCount(recog->seqFrames);
    uint64_t written = bufferWriteCount(recog->seqFrames);
    // The spot's frame must still be between the ring's read and write counts. Example: written
    // 500, f 450, 10 ms frames at 16000 Hz give 50 × 10 × 16 = 8000 samples.
    if (f >= 0 && static_cast<uint64_t>(f) >= read && static_cast<uint64_t>(f) <= written) {
        *out = static_cast<float>(static_cast<double>(written - static_cast<uint64_t>(f)) *
                                  recog->fex->framePeriodMs * static_cast<double>(recog->rom->sampleRate) / 1000.0);
        return true;
    }
    // Without a usable spot frame, the allow flag turns the answer into 0 samples instead of an
    // error.
    if (recog->seqAllowWithoutSpot) {
        *out = 0.0f;
        return true;
    }
    return fail(session, kGet,
                "data for the last spot in src are not available in the buffer (increase PS_SEQ_BUFFER size?)") != 0;
}

} // namespace SearchConfig

// Mask bits select what is set: 1 weight, 2 beam, 4 garbage, 8 any, 16 nota, 32 long penalty.
// Every non-null pointer is then written back from the stored value, so a mask of 0 reads them
// all.
extern "C" int qhvSearchConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask,
                                  float *weight, float *beam, float *garbage, float *any, float *nota,
                                  float *longPenalty)
{
    using namespace SearchConfig;
    if (!checked(session, kConfigure, recog, search))
        return 0;
    nbestSearch *nbest = search->nbest;
    fastSearch *fast = search->fast;
    if (weight != nullptr && (nbest != nullptr || fast != nullptr)) {
        // When both decoders exist, the n-best decoder holds the weight and beam. The weight is
        // kept in 1/4096 units, so 0.5 is stored as 2048.
        int16_t &stored = nbest != nullptr ? nbest->weight : fast->weight;
        if ((mask & 1u) != 0)
            stored = scaled(*weight, 4096.0);
        *weight = static_cast<float>(stored) / 4096.0f;
    }
    if (beam != nullptr && (nbest != nullptr || fast != nullptr)) {
        // The beam is kept in 1/32 units, so 10 is stored as 320.
        int16_t &stored = nbest != nullptr ? nbest->maxBeam : fast->maxBeam;
        if ((mask & 2u) != 0)
            stored = scaled(*beam, 32.0);
        *beam = static_cast<float>(stored) / 32.0f;
    }
    const qhvRecogRom_t *rom = recog->rom;
    // The three sensitivities live on the search and need no decoder. Each is measured against the
    // model's own special value.
    sensitivity(rom->garbage, &search->garbage, garbage, (mask & 4u) != 0);
    sensitivity(rom->any, &search->any, any, (mask & 8u) != 0);
    sensitivity(rom->nota, &search->nota, nota, (mask & 16u) != 0);
    // Only the n-best decoder has this penalty. Example: 0.05 is stored as round(32 ln 0.05) = -96
    // and reads back as exp(-3) ≈ 0.0498.
    if (longPenalty != nullptr && nbest != nullptr) {
        if ((mask & 32u) != 0)
            nbest->longPenalty = penalty(*longPenalty);
        *longPenalty = std::exp(static_cast<float>(nbest->longPenalty) / 32.0f);
    }
    return 1;
}

extern "C" int qhvSearchConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search,
                                  qhvSearchConfig_t key, float value)
{
    if (session == nullptr)
        return 0;
    // The cast to unsigned makes negative keys fail too.
    if (static_cast<uint32_t>(key) > 5)
        return RecognizerRecord::fail(session, "qhvSearchConfigSet", "unknown qhvSearchConfig_t key");
    // The key picks both the argument slot and mask bit 1 << key, so only that one field is set.
    // Its read-back lands in the local copy and is dropped.
    float *slots[6] = {};
    slots[key] = &value;
    return qhvSearchConfigure(session, recog, search, static_cast<uint16_t>(1u << key), slots[0], slots[1], slots[2],
                              slots[3], slots[4], slots[5]);
}

extern "C" int qhvSearchConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search,
                                  qhvSearchConfig_t key, float *value)
{
    if (session == nullptr)
        return 0;
    if (static_cast<uint32_t>(key) > 5 || value == nullptr)
        return RecognizerRecord::fail(session, "qhvSearchConfigGet", "unknown qhvSearchConfig_t key");
    // Mask 0 reads all six fields. A field the search's decoders do not carry stays 0.
    float values[6] = {};
    if (qhvSearchConfigure(session, recog, search, 0, &values[0], &values[1], &values[2], &values[3], &values[4],
                           &values[5]) == 0)
        return 0;
    *value = values[key];
    return 1;
}

// Mask bits: 1 ParamA, 2 beam, 4 absbeam, 8 delay, 16 long penalty. A refused setter returns at
// once, so fields handled before it stay applied.
extern "C" int qhvPhrasespotConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask,
                                      float *paramA, float *beam, float *absbeam, float *delay, float *longPenalty)
{
    using namespace SearchConfig;
    if (!checkedSpotting(session, recog, search))
        return 0;
    fastSearch *fast = search->fast;
    if (paramA != nullptr) {
        if ((mask & 1u) != 0 && !setParamA(session, recog, fast, *paramA))
            return 0;
        *paramA = SearchConfig::paramA(fast);
    }
    if (beam != nullptr) {
        if ((mask & 2u) != 0)
            fast->maxBeam = scaled(*beam, 32.0);
        // Setting or reading the beam also resets the decoder's running beam to the maximum.
        fast->beam = fast->maxBeam;
        *beam = static_cast<float>(fast->maxBeam) / 32.0f;
    }
    if (absbeam != nullptr) {
        if ((mask & 4u) != 0 && !setAbsbeam(session, fast, *absbeam))
            return 0;
        *absbeam = -static_cast<float>(fast->absFloor) / 32.0f;
    }
    if (delay != nullptr) {
        if ((mask & 8u) != 0 && !setDelay(session, recog, fast, *delay))
            return 0;
        *delay = static_cast<float>(currentDelay(recog));
    } else if (recog->spotFinality == PHRASESPOT_ANY_SCORE) {
        recog->spotDelayMs = kFinalSpotDelay;
    }
    if (longPenalty != nullptr) {
        if ((mask & 16u) != 0)
            fast->longPenalty = penalty(*longPenalty);
        *longPenalty = std::exp(static_cast<float>(fast->longPenalty) / 32.0f);
    }
    return 1;
}

extern "C" int qhvPhrasespotConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search,
                                      qhvPhrasespotConfig_t key, float value)
{
    using namespace SearchConfig;
    constexpr const char *kSet = "qhvPhrasespotConfigSet";
    if (session == nullptr)
        return 0;
    const uint32_t k = static_cast<uint32_t>(key);
    // Keys are ordered by value: the sequential keys handled below come up to PS_SEQ_SAMPLES, and
    // anything larger is unknown.
    if (k > PS_SEQ_SAMPLES)
        return fail(session, kSet, "unknown qhvPhrasespotConfig_t key");
    if (k == PS_SEQ_SAMPLES)
        return fail(session, kSet, "PS_SEQ_SAMPLES is read-only");
    // The buffer size needs only the recognizer; no search is checked.
    if (k == PS_SEQ_BUFFER) {
        if (recog == nullptr)
            return fail(session, kSpotConfigure, "recog object not found");
        return setSequenceBuffer(session, recog, value) ? 1 : 0;
    }
    if (k == PS_SEQ_ALLOW_NO_SPOT || k == PS_SEQ_START_AT_SPOT) {
        if (recog == nullptr)
            return fail(session, kSpotConfigure, "recog object not found");
        (k == PS_SEQ_ALLOW_NO_SPOT ? recog->seqAllowWithoutSpot : recog->seqFromSpotStart) = value != 0.0f;
        return checkedSpotting(session, recog, search) ? 1 : 0;
    }
    // The remaining keys pick the argument slot and the mask bit of qhvPhrasespotConfigure by
    // their value.
    float *slots[5] = {};
    slots[k] = &value;
    return qhvPhrasespotConfigure(session, recog, search, static_cast<uint16_t>(1u << k), slots[0], slots[1],
                                  slots[2], slots[3], slots[4]);
}

extern "C" int qhvPhrasespotConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search,
                                      qhvPhrasespotConfig_t key, float *value)
{
    using namespace SearchConfig;
    constexpr const char *kGet = "qhvPhrasespotConfigGet";
    if (session == nullptr)
        return 0;
    const uint32_t k = static_cast<uint32_t>(key);
    if (k > PS_SEQ_SAMPLES || value == nullptr)
        return fail(session, kGet, "unknown qhvPhrasespotConfig_t key");
    // The sequential keys read the recognizer only, so only it must be present.
    if (k >= PS_SEQ_BUFFER && recog == nullptr)
        return fail(session, kSpotConfigure, "recog object not found");
    switch (k) {
    // Reads back the ring's capacity in milliseconds. A request of 1005 ms at 10 ms per frame
    // reads 1010.
    case PS_SEQ_BUFFER:
        *value = recog->seqFrames == nullptr
                     ? 0.0f
                     : static_cast<float>(bufferCapacity(recog->seqFrames)) * recog->fex->framePeriodMs;
        return 1;
    case PS_SEQ_ALLOW_NO_SPOT:
        *value = recog->seqAllowWithoutSpot ? 1.0f : 0.0f;
        return 1;
    case PS_SEQ_START_AT_SPOT:
        *value = recog->seqFromSpotStart ? 1.0f : 0.0f;
        return 1;
    case PS_SEQ_SAMPLES:
        return sequenceSamples(session, recog, value) ? 1 : 0;
    default:
        break;
    }
    float values[5] = {};
    if (qhvPhrasespotConfigure(session, recog, search, 0, &values[0], &values[1], &values[2], &values[3],
                               &values[4]) == 0)
        return 0;
    // The decoder's delay is set again from the record after the read-all call.
    configureFastSearch(search->fast, FAST_SEARCH_SET_DELAY, 0, currentDelay(recog));
    // The beam reads 0: the decoder's beam moves every frame, and the configured one is read through the full call.
    *value = k == PS_BEAM ? 0.0f : values[k];
    return 1;
}
