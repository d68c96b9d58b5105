// Noisier copies of enrollment recordings: the frames stored for a subject should sound like what the recognizer
// hears in use, not like a close-talking recording in a quiet room. The signal-to-noise ratio is measured above
// 1 kHz (the speech high-pass), where speech and room noise differ most, and noise is mixed in only as far as a
// target ratio; a recording already as noisy is returned as it is.
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_speaker.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Recognizer/Speaker/Speaker.h"

namespace speaker_augment {

// What a silent or missing stretch counts as, so that a ratio over it stays finite.
constexpr double kSilentPower = 1e-10;
constexpr float kUnmeasured = -1000.0f;
constexpr float kNoSpeech = -50.0f;
// Generated noise: uniform values in -4000 .. 4000, a quarter second of them.
constexpr double kGeneratorTop = 1073741823.0;
constexpr double kGeneratedSpan = 8000.0;
constexpr int32_t kGeneratedOffset = 4000;
constexpr double kPeakLimit = 32766.0;

// A time in ms as a sample index limited to 0 .. count (NaN counts as 0).
uint32_t sampleAt(float ms, uint16_t sampleRate, uint32_t count)
{
    const double at = double(ms) / 1000.0 * sampleRate + 0.5;
    if (!(at > 0.0))
        return 0;
    return at >= double(count) ? count : uint32_t(at);
}

double meanPower(const int16_t *x, uint32_t begin, uint32_t end)
{
    double sum = 0.0;
    for (uint32_t i = begin; i < end; ++i)
        sum += double(x[i]) * x[i];
    return end > begin ? sum / double(end - begin) : 0.0;
}

// Mean power outside the speech [start, end); an empty or silent outside counts as kSilentPower.
double backgroundPower(const int16_t *x, uint32_t count, uint32_t start, uint32_t end)
{
    const uint32_t outside = start + (count - end);
    if (outside == 0)
        return kSilentPower;
    const double power = (meanPower(x, 0, start) * start + meanPower(x, end, count) * (count - end)) / outside;
    return power > kSilentPower ? power : kSilentPower;
}

float ratioDb(double speechPower, double noisePower)
{
    return speechPower > 0.0 ? float(10.0 * std::log10(speechPower / noisePower)) : kNoSpeech;
}

int16_t *copyOf(const int16_t *samples, uint32_t count)
{
    auto *out = static_cast<int16_t *>(dbMalloc(size_t(count) * sizeof(int16_t)));
    if (out != nullptr)
        std::memcpy(out, samples, size_t(count) * sizeof(int16_t));
    return out;
}

// A quarter second of uniform noise from the generator; its seed comes from the recording, so the same recording
// always gets the same noise.
int16_t *generatedNoise(uint32_t seed, uint32_t length)
{
    srandomRecord *generator = srandomCreate(seed);
    auto *noise = static_cast<int16_t *>(dbMalloc(size_t(length) * sizeof(int16_t)));
    if (generator == nullptr || noise == nullptr) {
        srandomDestroy(generator);
        dbFree(noise);
        return nullptr;
    }
    for (uint32_t i = 0; i < length; ++i)
        noise[i] = int16_t(int32_t(double(srandomNext(generator)) / kGeneratorTop * kGeneratedSpan) - kGeneratedOffset);
    srandomDestroy(generator);
    return noise;
}

uint32_t startOffset(uint32_t seed, uint32_t length)
{
    srandomRecord *generator = srandomCreate(seed);
    if (generator == nullptr)
        return 0;
    const uint32_t offset = srandomNext(generator) % length;
    srandomDestroy(generator);
    return offset;
}

// trunc(x + 0.5), the mixer's rounding (toward zero after the half is added).
double mixRound(double x)
{
    return std::trunc(x + 0.5);
}

// Mean power of the noise under the speech [start, end), the noise running from offset and round again.
double noisePowerUnder(const int16_t *noise, uint32_t noiseLength, uint32_t offset, uint32_t start, uint32_t end)
{
    double sum = 0.0;
    for (uint32_t i = start, at = uint32_t((uint64_t(offset) + start) % noiseLength); i < end; ++i) {
        sum += double(noise[at]) * noise[at];
        at = at + 1 == noiseLength ? 0 : at + 1;
    }
    return sum / double(end - start);
}

// The samples with gain times the noise (from offset, round again) added, scaled down as a whole when a mixed
// sample would pass the peak limit; null without memory.
int16_t *mixedWithNoise(const int16_t *samples, uint32_t count, const int16_t *noise, uint32_t noiseLength,
                        uint32_t offset, double gain)
{
    auto *out = static_cast<int16_t *>(dbMalloc(size_t(count) * sizeof(int16_t)));
    if (out == nullptr)
        return nullptr;
    const auto mixed = [&](uint32_t i, uint32_t at) { return double(samples[i]) + gain * double(noise[at]); };
    double peak = 0.0;
    for (uint32_t i = 0, at = offset; i < count; ++i) {
        peak = std::fmax(peak, std::fabs(mixRound(mixed(i, at))));
        at = at + 1 == noiseLength ? 0 : at + 1;
    }
    const double scale = peak > kPeakLimit ? kPeakLimit / peak : 1.0;
    for (uint32_t i = 0, at = offset; i < count; ++i) {
        out[i] = int16_t(std::fmin(kPeakLimit, std::fmax(-kPeakLimit, mixRound(mixed(i, at) * scale))));
        at = at + 1 == noiseLength ? 0 : at + 1;
    }
    return out;
}

// The buffers one call holds, released on every way out.
struct Work {
    int16_t *filtered = nullptr;
    int16_t *generated = nullptr;
    int16_t *filteredNoise = nullptr;
    int16_t *filteredOut = nullptr;
    ~Work()
    {
        dbFree(filtered);
        dbFree(generated);
        dbFree(filteredNoise);
        dbFree(filteredOut);
    }
};

} // namespace speaker_augment

extern "C" {

int16_t *augmentWaveform(const int16_t *samples, uint32_t numSamples, const int16_t *noise, uint32_t noiseLength,
                         uint16_t sampleRate, float *snrBefore, float *snrAfter, float targetSnr, float speechStartMs,
                         float speechEndMs)
{
    using namespace speaker_augment;
    if (snrBefore != nullptr)
        *snrBefore = kUnmeasured;
    if (snrAfter != nullptr)
        *snrAfter = kUnmeasured;
    if (samples == nullptr || numSamples == 0 || (noise != nullptr && noiseLength == 0))
        return nullptr;

    uint32_t start = 0, end = numSamples;
    if (speechStartMs != speechEndMs) {
        start = sampleAt(speechStartMs, sampleRate, numSamples);
        end = sampleAt(speechEndMs, sampleRate, numSamples);
    }
    Work work;
    // A rate the high-pass has no filter for cannot be measured; silence in its place would be stored as the
    // speaker's voice, so nothing is returned.
    work.filtered = snoiseHighPass(samples, numSamples, sampleRate);
    if (work.filtered == nullptr)
        return nullptr;
    if (start >= end)
        return copyOf(samples, numSamples);

    const double speechPower = meanPower(work.filtered, start, end);
    const double background = backgroundPower(work.filtered, numSamples, start, end);
    const float before = ratioDb(speechPower - background, background);
    if (snrBefore != nullptr)
        *snrBefore = before;
    if (targetSnr >= 255.0f)
        return copyOf(samples, numSamples);

    const uint32_t seed = uint32_t(int32_t(samples[0])) + numSamples + uint32_t(int32_t(samples[numSamples - 1]));
    if (noise == nullptr) {
        noiseLength = sampleRate / 4u;
        work.generated = noiseLength == 0 ? nullptr : generatedNoise(seed, noiseLength);
        if (work.generated == nullptr)
            return nullptr;
        noise = work.generated;
    }
    const uint32_t offset = startOffset(seed, noiseLength);
    work.filteredNoise = snoiseHighPass(noise, noiseLength, sampleRate);
    if (work.filteredNoise == nullptr)
        return nullptr;
    const double noisePower = noisePowerUnder(work.filteredNoise, noiseLength, offset, start, end);

    // The noise gain that brings the background to the target ratio. No gain is needed when the recording is
    // already that noisy, and none can help when the noise has no power above the high-pass.
    const double gainSquared =
        ((speechPower - background) / std::pow(10.0, double(targetSnr) / 10.0) - background) / noisePower;
    if (!(gainSquared > 0.0) || !std::isfinite(gainSquared)) {
        if (snrAfter != nullptr)
            *snrAfter = before;
        return copyOf(samples, numSamples);
    }
    const double gain = std::sqrt(gainSquared);

    int16_t *out = mixedWithNoise(samples, numSamples, noise, noiseLength, offset, gain);
    if (out == nullptr)
        return nullptr;
    if (snrAfter != nullptr) {
        work.filteredOut = snoiseHighPass(out, numSamples, sampleRate);
        if (work.filteredOut != nullptr)
            *snrAfter = ratioDb(speechPower - background, backgroundPower(work.filteredOut, numSamples, start, end));
    }
    return out;
}

} // extern "C"
