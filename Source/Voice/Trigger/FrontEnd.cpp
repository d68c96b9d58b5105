#include "Voice/Trigger/FrontEnd.h"

#include <algorithm>
#include <cstring>

#include "Voice/Trigger/FixedMath.h"

// File-local names stay in a namespace of their own: the library compiles its sources in unity batches.
namespace vtl_front_end {

constexpr int32_t kLn2Q25 = 23258160;         // ln 2 with 25 fraction bits
constexpr int32_t kMelScaleBits = 39;         // the log energies are ln(weighted power / 2^39)
constexpr int32_t kFftInputShift = 12;        // the windowed values enter the transform as Q19
constexpr int32_t kNormFractionBits = 25;
constexpr int32_t kStartFrames = 5;           // frames averaged before the running mean starts to smooth
constexpr int32_t kMeanAccumulateShift = 5;   // each of the first frames adds x / 32 to the mean

constexpr int32_t kFloorMin = 819200;         // 25 dB with 15 fraction bits
constexpr int32_t kFloorMax = 1638400;        // 50 dB
constexpr int32_t kVoiceMargin = 229376;      // 7 dB
constexpr int32_t kWarmUpFrames = 10;
constexpr int32_t kFloorFallFactor = 983;     // 0.03 in Q15, while the level is below the floor
constexpr int32_t kFloorRiseFactor = 328;     // 0.01, while it is no more than 7 dB above
constexpr int32_t kDbPerNeperQ22 = 17789;     // 10 / ln 10 with 22 fraction bits, taking Q25 nepers to Q15 dB

constexpr int16_t kGateMinimumOpen = 150;     // frames the gate stays open at least
constexpr int16_t kGateCloseAfter = 49;       // it closes when more frames than this in a row hold no voice
constexpr int16_t kOpenCountLimit = INT16_MAX;

// The mean of n 16-bit samples truncated toward zero, as (sum x 1374389535) >> 39 (plus 1 below zero) does for
// n = 400: the multiplier is 2^39 / 400 rounded up, too little to move the quotient across an integer.
int16_t windowMean(const int16_t *x, int32_t n)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < n; ++i)
        sum += x[i];
    int64_t mean = (sum * 1374389535) >> 39;
    if (sum < 0)
        mean += 1;
    return static_cast<int16_t>(std::clamp<int64_t>(mean, INT16_MIN, INT16_MAX));
}

// ln(v x 2^-r / 2^39) with 25 fraction bits for a sum v normalised by r bits (the returned -r); 0 counts as below 1.
int32_t logOfNormalised(int32_t value, int32_t exponent, int32_t scaleBits)
{
    return static_cast<int32_t>(vtlMathLogFix(value) + int64_t{kLn2Q25} * (15 - (exponent + scaleBits)));
}

int16_t saturate16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX)); }


extern "C" {

int32_t vtlFeatExInit(vtlSFeatEx *featEx, const vtlSFeatConfig *config)
{
    if (featEx == nullptr || config == nullptr || config->featureCount != VTL_MEL_BANDS ||
        config->normOffsets == nullptr || config->normScales == nullptr)
        return VTL_FRONTEND_BAD_ARGUMENT;
    std::memset(featEx, 0, sizeof *featEx);
    featEx->config = config;
    featEx->fft = vtlDspFftInit();
    featEx->melBins = VTL_MEL_BINS;
    vtlFeatNormInit(&featEx->norm, config);
    return VTL_FRONTEND_OK;
}

void vtlFeatExPreEmphasis(vtlSFeatEx *featEx, const int16_t *window)
{
    const int16_t mean = windowMean(window, VTL_WINDOW_SAMPLES);
    for (int32_t i = 0; i < VTL_WINDOW_SAMPLES; ++i)
        featEx->window[i] = static_cast<int16_t>(window[i] - mean);
    const auto coefficient = static_cast<int16_t>(featEx->config->preEmphasis & 0xFFFF);
    vtlDspPreEmphasize(featEx->window, coefficient, VTL_WINDOW_SAMPLES);
}

int32_t vtlFeatExExtractFeatureFrame(vtlSFeatEx *featEx, sfixVector_t *out)
{
    int32_t *spectrum = featEx->spectrum;
    vtlDspPoveyWindow(featEx->window, spectrum, VTL_WINDOW_SAMPLES);
    std::fill(spectrum + VTL_WINDOW_SAMPLES, spectrum + VTL_FFT_POINTS, 0);
    vtlVecShiftRightInt32(spectrum, spectrum, kFftInputShift, VTL_WINDOW_SAMPLES);
    vtlDspFftReal(featEx->fft, spectrum);
    vtlDspPowerSpectrum(spectrum, featEx->power, VTL_FFT_POINTS, featEx->melBins);

    const int32_t silent =
        std::all_of(featEx->power, featEx->power + featEx->melBins, [](int32_t p) { return p == 0; });
    for (int32_t i = 0; i < VTL_MEL_BANDS; ++i) {
        int32_t dot;
        const int32_t exponent = vtlVecDotProductNorm(featEx->power + melFilterInputOffset[i],
                                                      melFilterBankCoefs + melFilterCoefOffset[i], &dot,
                                                      melFilterLength[i]);
        featEx->logMel[i] = logOfNormalised(dot, exponent, kMelScaleBits);
    }
    vtlFeatNormApply(&featEx->norm, featEx->logMel, featEx->features, silent, featEx->config);
    const int32_t count = std::min<int32_t>(out->length, VTL_MEL_BANDS);
    for (int32_t i = 0; i < count; ++i)
        out->data[i] = saturate16(featEx->features[i] >> (kNormFractionBits - VTL_FEATURE_FRACTION_BITS));
    out->fractionBits = VTL_FEATURE_FRACTION_BITS;
    return silent;
}

void vtlFeatNormInit(vtlSFeatNorm *norm, const vtlSFeatConfig *config)
{
    std::memset(norm, 0, sizeof *norm);
    std::copy(config->normOffsets, config->normOffsets + VTL_MEL_BANDS, norm->offsets);
    std::copy(config->normScales, config->normScales + VTL_MEL_BANDS, norm->scales);
}

void vtlFeatNormApply(vtlSFeatNorm *norm, const int32_t *logEnergies, int32_t *out, int32_t silent,
                      const vtlSFeatConfig *config)
{
    // A silent frame carries no level to learn from: it passes as it is and leaves the mean alone.
    if (silent) {
        std::copy(logEnergies, logEnergies + VTL_MEL_BANDS, out);
        return;
    }
    if (norm->frameCount < kStartFrames) {
        for (int32_t i = 0; i < VTL_MEL_BANDS; ++i) {
            norm->mean[i] = vtlMathAddFix(norm->mean[i], logEnergies[i] >> kMeanAccumulateShift);
            out[i] = vtlMathMultFix(vtlMathAddFix(logEnergies[i], -norm->offsets[i]), norm->scales[i],
                                    kNormFractionBits);
        }
        ++norm->frameCount;
        return;
    }
    if (norm->frameCount == kStartFrames) {
        // The sum of the first five frames' x / 32 becomes their mean: divided by 5, then scaled back by 32.
        for (int32_t i = 0; i < VTL_MEL_BANDS; ++i)
            norm->mean[i] = kve_saturate64(int64_t{norm->mean[i] / kStartFrames} << kMeanAccumulateShift);
    }
    for (int32_t i = 0; i < VTL_MEL_BANDS; ++i) {
        const int32_t x = logEnergies[i];
        norm->mean[i] = vtlMathAddFix(
            norm->mean[i], vtlMathMultFix(vtlMathAddFix(x, -norm->mean[i]), config->meanSmoothing, kNormFractionBits));
        const int32_t centred = vtlMathAddFix(vtlMathAddFix(x, -norm->mean[i]), -norm->offsets[i]);
        out[i] = vtlMathMultFix(centred, norm->scales[i], kNormFractionBits);
    }
    norm->frameCount = vtlMathAddFix(norm->frameCount, 1);
}

void vtlEnergyVadInit(vtlSEnergyVad *vad)
{
    vad->noiseFloor = kFloorMin;
    vad->warmUpCount = 0;
    vad->lastEnergy = 0;
}

int32_t vtlEnergyVadProcess(vtlSEnergyVad *vad, const int16_t *samples)
{
    int32_t sum;
    const int32_t exponent = vtlVecSumOfSquaresNorm(samples, 1, &sum, VTL_WINDOW_SAMPLES);
    const int64_t nepers = int64_t{vtlMathLogFix(sum)} + int64_t{kLn2Q25} * (15 - exponent);
    const auto energy = static_cast<int32_t>((nepers * kDbPerNeperQ22) >> 22);
    vad->lastEnergy = energy;

    int32_t factor;
    if (vad->warmUpCount < kWarmUpFrames) {
        vad->warmUpCount += 1;
        factor = 32768 / vad->warmUpCount; // a running average over the first frames
    } else if (energy < vad->noiseFloor) {
        factor = kFloorFallFactor;
    } else if (energy - vad->noiseFloor < kVoiceMargin) {
        factor = kFloorRiseFactor;
    } else {
        factor = 0;
    }
    const int32_t step = vtlMathMultFix(factor, energy - vad->noiseFloor, 15);
    vad->noiseFloor = std::clamp(vtlMathAddFix(vad->noiseFloor, step), kFloorMin, kFloorMax);
    return energy - vad->noiseFloor > kVoiceMargin ? 1 : 0;
}

void vtlVadGateInit(vtlSVadGate *gate)
{
    vtlEnergyVadInit(&gate->vad);
    gate->open = 1;
    gate->openCount = 0;
    gate->silenceCount = 0;
    gate->droppedFrames = 0;
}

int32_t vtlVadGateProcessFrame(vtlSVadGate *gate, const int16_t *samples)
{
    const int32_t voice = vtlEnergyVadProcess(&gate->vad, samples);
    if (!gate->open) {
        if (voice) {
            gate->open = 1;
            gate->openCount = 1;
            gate->silenceCount = 0;
        }
        gate->droppedFrames += 1;
        return 0;
    }
    if (gate->openCount < kOpenCountLimit)
        gate->openCount = static_cast<int16_t>(gate->openCount + 1);
    if (gate->openCount == 1) {
        gate->droppedFrames += 1;
        return 0;
    }
    if (gate->openCount < kGateMinimumOpen)
        return 1;
    if (voice) {
        gate->silenceCount = 0;
    } else {
        gate->silenceCount = static_cast<int16_t>(gate->silenceCount + 1);
        if (gate->silenceCount > kGateCloseAfter)
            gate->open = 0;
    }
    return 1;
}

int32_t vtlDecoderFrontendInit(vtlSDecoderFrontend *frontend, const vtlSFeatConfig *config, vtlSFeatEx *featEx,
                               int32_t useVad, vtlFrontendVadCallback vadCallback, void *context)
{
    if (frontend == nullptr || config == nullptr || featEx == nullptr)
        return VTL_FRONTEND_BAD_ARGUMENT;
    frontend->config = config;
    frontend->featEx = featEx;
    frontend->useVad = useVad != 0;
    frontend->vadCallback = vadCallback;
    frontend->vadContext = context;
    vtlDecoderFrontendReset(frontend);
    return VTL_FRONTEND_OK;
}

void vtlDecoderFrontendReset(vtlSDecoderFrontend *frontend)
{
    frontend->sampleCount = 0;
    frontend->frame = sfixVector_t{frontend->frameValues, VTL_MEL_BANDS, VTL_FEATURE_FRACTION_BITS};
    vtlVadGateInit(&frontend->gate);
    if (frontend->useVad && frontend->vadCallback != nullptr)
        frontend->vadCallback(frontend->vadContext, frontend->gate.open);
}

int32_t vtlDecoderFrontendPushAudioSamples(vtlSDecoderFrontend *frontend, const int16_t *samples, int32_t count,
                                           void *sinkContext, vtlFrontendFrameSink sink)
{
    if (frontend == nullptr || samples == nullptr)
        return VTL_FRONTEND_BAD_ARGUMENT;
    if (count != VTL_PUSH_SAMPLES)
        return VTL_FRONTEND_BAD_COUNT;
    std::copy(samples, samples + count, frontend->samples + frontend->sampleCount);
    frontend->sampleCount += count;
    if (frontend->sampleCount < VTL_WINDOW_SAMPLES)
        return VTL_FRONTEND_OK;

    vtlSFeatEx *featEx = frontend->featEx;
    vtlFeatExPreEmphasis(featEx, frontend->samples);
    bool pass = true;
    if (frontend->useVad) {
        const int32_t wasOpen = frontend->gate.open;
        pass = vtlVadGateProcessFrame(&frontend->gate, featEx->window) != 0;
        if (frontend->gate.open != wasOpen && frontend->vadCallback != nullptr)
            frontend->vadCallback(frontend->vadContext, frontend->gate.open);
    }
    if (pass) {
        vtlFeatExExtractFeatureFrame(featEx, &frontend->frame);
        if (sink != nullptr) {
            const constSFixVector_t frame{frontend->frame.data, frontend->frame.length, frontend->frame.fractionBits};
            sink(sinkContext, &frame);
        }
    }
    // The window advances by one push: the last 240 samples start the next one.
    frontend->sampleCount -= VTL_PUSH_SAMPLES;
    std::memmove(frontend->samples, frontend->samples + VTL_PUSH_SAMPLES,
                 sizeof(int16_t) * static_cast<size_t>(frontend->sampleCount));
    return VTL_FRONTEND_OK;
}

} // extern "C"

} // namespace vtl_front_end
