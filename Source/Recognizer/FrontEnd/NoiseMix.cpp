// The Q12 speech high-pass (a 1000 Hz second-order Butterworth per sample rate), the power measured through it, the
// double-precision FFT behind the impulse-response convolution, and the noise mixer that adds noise to speech at a
// target signal-to-noise ratio.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <cmath>
#include <cstring>
#include <utility>

namespace noise_mix {

// b0, b1, b2, a1, a2 in Q12 and a stored 0, one row per supported sample rate.
struct HighPassRow {
    uint16_t rate;
    int16_t coefficients[6];
};

constexpr HighPassRow kHighPassRows[] = {
    {8000, {2331, -4662, 2331, -3862, 1365, 0}},  {11025, {2731, -5461, 2731, -4993, 1834, 0}},
    {16000, {3101, -6202, 3101, -5956, 2351, 0}}, {18655, {3227, -6454, 3227, -6267, 2544, 0}},
    {18656, {3227, -6454, 3227, -6267, 2544, 0}}, {22050, {3348, -6696, 3348, -6558, 2738, 0}},
    {44100, {3703, -7407, 3703, -7369, 3349, 0}},
};

// The largest Q12 noise gain: with it, noise x gain and scale x mixed sample still fit in 32 bits.
constexpr int32_t kMaxNoiseGain = 61439;
constexpr int32_t kHeadroom = 32700;

const int16_t *highPassRow(uint16_t rate)
{
    for (const HighPassRow &r : kHighPassRows)
        if (r.rate == rate)
            return r.coefficients;
    return nullptr;
}

// The input and output history of one running high-pass.
struct HighPassState {
    int32_t x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// One output of the Q12 biquad: (b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2) >> 12, arithmetic shift (rounds toward minus
// infinity); the output is kept at full width for the feedback.
int32_t highPassStep(const int16_t *row, HighPassState *s, int32_t x)
{
    const int64_t acc = static_cast<int64_t>(row[0]) * x + static_cast<int64_t>(row[1]) * s->x1 +
                        static_cast<int64_t>(row[2]) * s->x2 - static_cast<int64_t>(row[3]) * s->y1 -
                        static_cast<int64_t>(row[4]) * s->y2;
    const auto y = static_cast<int32_t>(acc >> 12);
    s->x2 = s->x1;
    s->x1 = x;
    s->y2 = s->y1;
    s->y1 = y;
    return y;
}

// Saturates to the 16-bit sample range.
int16_t saturate16(int64_t v)
{
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// v with its fraction dropped (toward zero), saturated to the 16-bit range; NaN gives 0.
int16_t sampleTowardZero(double v)
{
    if (std::isnan(v))
        return 0;
    return v >= 32767.0 ? 32767 : v <= -32768.0 ? -32768 : static_cast<int16_t>(v);
}

// floor(v + 0.5) as a 32-bit integer, saturated; NaN gives 0.
int32_t roundToInt32(double v)
{
    const double r = std::floor(v + 0.5);
    if (std::isnan(r))
        return 0;
    return r >= 2147483647.0 ? 2147483647 : r <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(r);
}

// A new zeroed array of n doubles from the recognizer's allocator; null when short of memory.
double *newDoubles(size_t n)
{
    auto *a = static_cast<double *>(dbMalloc(n * sizeof(double)));
    if (a != nullptr)
        std::memset(a, 0, n * sizeof(double));
    return a;
}

// out[i] = sum over k < min(i + 1, K) of h[k] s[i - k] / 4096 through the FFT: the product is rounded by adding 0.5
// and dropping the fraction toward zero (negative values move one step toward zero), then saturated to 16 bits.
// False when the memory is short.
bool convolve(const int16_t *speech, int64_t length, const int16_t *impulse, uint16_t taps, int16_t *out)
{
    const uint64_t span = static_cast<uint64_t>(length) + taps;
    int32_t m = 0;
    while ((uint64_t{1} << m) <= span) {
        if (m == 40)
            return false;
        ++m;
    }
    const size_t n = size_t{1} << m;
    double *sr = newDoubles(n), *si = newDoubles(n), *hr = newDoubles(n), *hi = newDoubles(n);
    const bool ok = sr != nullptr && si != nullptr && hr != nullptr && hi != nullptr;
    if (ok) {
        for (int64_t i = 0; i < length; ++i)
            sr[taps + i] = speech[i];
        for (uint16_t k = 0; k < taps; ++k)
            hr[k] = impulse[k] / 4096.0;
        snoiseFft(1, m, sr, si);
        snoiseFft(1, m, hr, hi);
        for (size_t i = 0; i < n; ++i) {
            const double re = sr[i] * hr[i] - si[i] * hi[i];
            si[i] = sr[i] * hi[i] + si[i] * hr[i];
            sr[i] = re;
        }
        snoiseFft(-1, m, sr, si);
        for (int64_t i = 0; i < length; ++i)
            out[i] = sampleTowardZero(sr[taps + i] * static_cast<double>(n) + 0.5);
    }
    dbFree(sr);
    dbFree(si);
    dbFree(hr);
    dbFree(hi);
    return ok;
}

// The Q12 noise gain that puts the noise powerNoise at targetDb below the speech power powerSpeech: floor(4096 g +
// 0.5) with g = sqrt(Ps / (Pn 10^(SNR/10))); NaN gives 0 and an unbounded gain stops at the
// largest one whose products fit in 32 bits.
int32_t noiseGain(double powerSpeech, double powerNoise, float targetDb)
{
    const double g = std::sqrt(powerSpeech / (powerNoise * std::pow(10.0, targetDb / 10.0)));
    const double q = std::floor(4096.0 * g + 0.5);
    if (std::isnan(q))
        return 0;
    return q >= kMaxNoiseGain ? kMaxNoiseGain : static_cast<int32_t>(q);
}

// The speech and noise powers over the position pairs, each pair weighted by its length (single-precision sums);
// pairs outside the signal, reversed or empty are skipped. False when no pair is left.
bool pairPowers(const int16_t *speech, const int16_t *noise, int64_t length, const int64_t *positions,
                uint16_t positionCount, const int16_t *row, double *powerSpeech, double *powerNoise)
{
    float sumSpeech = 0.0f, sumNoise = 0.0f;
    int64_t total = 0;
    for (uint32_t j = 0; j + 1 < positionCount; j += 2) {
        const int64_t start = positions[j], end = positions[j + 1];
        if (start < 0 || end > length || end <= start)
            continue;
        const int64_t l = end - start;
        sumSpeech += static_cast<float>(l) * static_cast<float>(snoiseFilteredPower(speech + start, l, row));
        sumNoise += static_cast<float>(l) * static_cast<float>(snoiseFilteredPower(noise + start, l, row));
        total += l;
    }
    if (total == 0)
        return false;
    *powerSpeech = roundToInt32(static_cast<double>(sumSpeech / static_cast<float>(total)));
    *powerNoise = roundToInt32(static_cast<double>(sumNoise / static_cast<float>(total)));
    return true;
}

// The mixed sample speech + (noise x gain) >> 12 (arithmetic shift); 32-bit products for gains up to the limit.
int32_t mixedSample(int16_t speech, int16_t noise, int32_t gain)
{
    return speech + ((noise * gain) >> 12);
}

} // namespace noise_mix

extern "C" {

int16_t *snoiseHighPass(const int16_t *samples, uint32_t count, uint16_t sampleRate)
{
    const int16_t *row = noise_mix::highPassRow(sampleRate);
    if (row == nullptr || (samples == nullptr && count != 0))
        return nullptr;
    auto *out = static_cast<int16_t *>(dbMalloc((count == 0 ? 1 : count) * sizeof(int16_t)));
    if (out == nullptr)
        return nullptr;
    noise_mix::HighPassState state;
    for (uint32_t i = 0; i < count; ++i)
        out[i] = noise_mix::saturate16(noise_mix::highPassStep(row, &state, samples[i]));
    return out;
}

int32_t snoiseFilteredPower(const int16_t *samples, int64_t count, const int16_t *row)
{
    if (samples == nullptr || row == nullptr || count <= 0)
        return 0;
    noise_mix::HighPassState state;
    int64_t sum = 0;
    int32_t s = 0;
    for (int64_t i = 0; i < count; ++i) {
        const int64_t y = noise_mix::highPassStep(row, &state, samples[i]);
        sum += (y * y) >> s;
        if (sum > (1 << 28) - 1) {
            if ((count >> (s + 1)) == 0)
                break;
            sum >>= 1;
            ++s;
        }
    }
    const int64_t n = count >> s;
    if (n == 0)
        return 0;
    const int64_t mean = sum / n;
    return mean > INT32_MAX ? INT32_MAX : static_cast<int32_t>(mean);
}

void snoiseFft(int16_t direction, int32_t m, double *re, double *im)
{
    if (re == nullptr || im == nullptr || m < 0 || m > 40)
        return;
    const int64_t n = int64_t{1} << m;
    // Bit-reversal permutation.
    for (int64_t i = 0, j = 0; i < n - 1; ++i) {
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
        int64_t k = n >> 1;
        while (k <= j) {
            j -= k;
            k >>= 1;
        }
        j += k;
    }
    // Butterfly stages; each stage's twiddle step comes from the previous one by the half-angle formulas.
    double c1 = -1.0, c2 = 0.0;
    for (int64_t half = 1; half < n; half <<= 1) {
        double u1 = 1.0, u2 = 0.0;
        for (int64_t j = 0; j < half; ++j) {
            for (int64_t i = j; i < n; i += 2 * half) {
                const int64_t i1 = i + half;
                const double t1 = u1 * re[i1] - u2 * im[i1];
                const double t2 = u1 * im[i1] + u2 * re[i1];
                re[i1] = re[i] - t1;
                im[i1] = im[i] - t2;
                re[i] += t1;
                im[i] += t2;
            }
            const double z = u1 * c1 - u2 * c2;
            u2 = u1 * c2 + u2 * c1;
            u1 = z;
        }
        c2 = std::sqrt((1.0 - c1) / 2.0);
        if (direction == 1)
            c2 = -c2;
        c1 = std::sqrt((1.0 + c1) / 2.0);
    }
    if (direction == 1) {
        for (int64_t i = 0; i < n; ++i) {
            re[i] /= static_cast<double>(n);
            im[i] /= static_cast<double>(n);
        }
    }
}

int16_t *snoiseMix(const int16_t *speech, int64_t length, uint16_t sampleRate, const int16_t *noise,
                   const int64_t *positions, uint16_t positionCount, const int16_t *impulse, uint16_t taps,
                   float targetSnrDb)
{
    if (length < 0 || (speech == nullptr && length != 0) || length > INT64_MAX / 4)
        return nullptr;
    auto *out = static_cast<int16_t *>(dbMalloc(static_cast<size_t>(length == 0 ? 1 : length) * sizeof(int16_t)));
    if (out == nullptr)
        return nullptr;
    if (impulse == nullptr) {
        if (length != 0)
            std::memcpy(out, speech, static_cast<size_t>(length) * sizeof(int16_t));
    } else if (!noise_mix::convolve(speech, length, impulse, taps, out)) {
        dbFree(out);
        return nullptr;
    }
    if (noise == nullptr)
        return out;
    const int16_t *row = noise_mix::highPassRow(sampleRate);
    if (row == nullptr) {
        dbFree(out);
        return nullptr;
    }
    double powerSpeech = 0.0, powerNoise = 0.0;
    int32_t gain = 0;
    if (positionCount == 0 || positions == nullptr) {
        powerSpeech = snoiseFilteredPower(out, length, row);
        powerNoise = snoiseFilteredPower(noise, length, row);
        gain = noise_mix::noiseGain(powerSpeech, powerNoise, targetSnrDb);
    } else if (noise_mix::pairPowers(out, noise, length, positions, positionCount, row, &powerSpeech, &powerNoise)) {
        gain = noise_mix::noiseGain(powerSpeech, powerNoise, targetSnrDb);
    }
    // Scale the whole mix down once, just enough that its largest sample stays within the headroom.
    int32_t scale = 4096;
    for (int64_t i = 0; i < length; ++i) {
        const int32_t v = (scale * noise_mix::mixedSample(out[i], noise[i], gain)) >> 12;
        if (v > noise_mix::kHeadroom || v < -noise_mix::kHeadroom)
            scale = scale * noise_mix::kHeadroom / (v < 0 ? -v : v);
    }
    for (int64_t i = 0; i < length; ++i) {
        const int64_t mixed = noise_mix::mixedSample(out[i], noise[i], gain);
        out[i] = noise_mix::saturate16((mixed * scale) >> 12);
    }
    return out;
}

} // extern "C"
