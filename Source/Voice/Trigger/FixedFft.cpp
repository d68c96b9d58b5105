#include "Voice/Trigger/FixedFft.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Voice/Trigger/FixedButterflies.h"
#include "Voice/Trigger/FixedMath.h"
#include "Voice/Trigger/TriggerTables.h"

// File-local names stay in a namespace of their own: the library compiles its sources in unity batches.
namespace vtl_fixed_fft {

using namespace vtl_fixed_butterflies;

constexpr int32_t kPowerShift = 33; // the power spectrum's scale 2^-33, before the block exponent

// The handle of one size: its tables, and where the real split's twiddles start (after 3 pairs per point of every
// radix-4 stage).
constexpr vtlSDspFft makeFft(int32_t realPoints, const int32_t *bitReversal, const int16_t *twiddles)
{
    const int32_t m = realPoints / 2;
    const int32_t leading = (std::bit_width(static_cast<uint32_t>(m)) - 1) % 2;
    int32_t pairs = 0;
    for (int32_t length = leading ? 2 : 1; length < m; length *= 4)
        pairs += 3 * length;
    return vtlSDspFft{realPoints, m, leading, 2 * pairs, bitReversal, twiddles};
}

constexpr vtlSDspFft kFfts[] = {
    makeFft(32, FFT32_DrTable, FFT32_TwiddleTable),    makeFft(64, FFT64_DrTable, FFT64_TwiddleTable),
    makeFft(128, FFT128_DrTable, FFT128_TwiddleTable), makeFft(256, FFT256_DrTable, FFT256_TwiddleTable),
    makeFft(512, FFT512_DrTable, FFT512_TwiddleTable),
};

// The bits by which values must be shifted right so that every magnitude is at most 2^maxBits.
int32_t headroomShift(const int32_t *data, int32_t count, int32_t maxBits)
{
    uint32_t bits = 0;
    for (int32_t i = 0; i < count; ++i)
        bits |= static_cast<uint32_t>(data[i] ^ (data[i] >> 31)); // |x| for x >= 0, |x| - 1 below
    return std::max(0, static_cast<int>(std::bit_width(bits)) - maxBits);
}

// Shifts every value right (arithmetic) so that every magnitude is at most 2^maxBits; returns the shift, to be added
// to the block exponent.
int32_t scaleDown(int32_t *data, int32_t count, int32_t maxBits)
{
    const int32_t shift = headroomShift(data, count, maxBits);
    if (shift > 0)
        vtlVecShiftRightInt32(data, data, shift, count);
    return shift;
}

// (re + i im) x (wr + i wi) with Q15 twiddles, each part rounded: (p + 2^14) >> 15.
struct RoundedTurn {
    void operator()(int32_t &re, int32_t &im, const int16_t *w) const
    {
        const int32_t r = static_cast<int32_t>((int64_t{re} * w[0] - int64_t{im} * w[1] + (1 << 14)) >> 15);
        im = static_cast<int32_t>((int64_t{re} * w[1] + int64_t{im} * w[0] + (1 << 14)) >> 15);
        re = r;
    }
};

// The spectrum of N real values from the complex transform Z of their even and odd samples: for k and M - k
// together, X[k] = (Z[k] + conj Z[M-k]) / 2 + W^k (Z[k] - conj Z[M-k]) / 2i, with W = e^(-2 pi i / N), each part
// rounded once: (v + 2^15) >> 16 of the sum formed at 2^15. Magnitudes up to 2^28 keep the results within 32 bits.
void realSplit(int32_t *data, int32_t points, const int16_t *twiddles)
{
    const int32_t z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = z0r - z0i;
    const auto round = [](int64_t v) { return static_cast<int32_t>((v + (int64_t{1} << 15)) >> 16); };
    for (int32_t k = 1; k <= points / 2; ++k)
        splitPair(data + 2 * k, data + 2 * (points - k), twiddles + 2 * k, round);
}

// sq / 2^shift rounded; a shift of 0 or less scales up, saturating to 32 bits.
int64_t scaledSquare(uint64_t sq, int32_t shift)
{
    if (shift >= 64)
        return 0;
    if (shift > 0)
        return static_cast<int64_t>((sq + (uint64_t{1} << (shift - 1))) >> shift);
    if (sq == 0)
        return 0;
    if (-shift >= 32 || sq > (uint64_t{INT32_MAX} >> -shift))
        return INT32_MAX;
    return static_cast<int64_t>(sq << -shift);
}

uint64_t square(int32_t v) { return static_cast<uint64_t>(int64_t{v} * v); }


extern "C" {

int32_t CmplxMixedRadix4_ConsParam(vtlSDspFft *fft, int32_t realPoints)
{
    if (fft == nullptr)
        return -1;
    for (const vtlSDspFft &f : kFfts) {
        if (f.realPoints == realPoints) {
            *fft = f;
            return 0;
        }
    }
    return -1;
}

const vtlSDspFft *vtlDspFftInit(void) { return &kFfts[4]; }

int32_t CmplxMixedRadix4fft(const vtlSDspFft *fft, int32_t *data)
{
    const int32_t points = fft->complexPoints, words = 2 * points;
    bitReverse(data, fft->bitReversal, points);
    int32_t exponent = 0;
    int32_t length = 1;
    if (fft->leadingRadix2) {
        exponent += scaleDown(data, words, 30);
        radix2Stage(data, points);
        length = 2;
    }
    const int16_t *twiddles = fft->twiddles;
    for (; length < points; length *= 4) {
        exponent += scaleDown(data, words, 28);
        radix4Stage<0>(data, points, length, twiddles, RoundedTurn{});
        twiddles += 6 * length;
    }
    return exponent;
}

void vtlDspFftReal(const vtlSDspFft *fft, int32_t *data)
{
    const int32_t n = fft->realPoints;
    int32_t exponent = CmplxMixedRadix4fft(fft, data);
    exponent += scaleDown(data, n, 28);
    realSplit(data, fft->complexPoints, fft->twiddles + fft->splitTwiddles);
    std::memmove(data + 1, data, sizeof(int32_t) * static_cast<size_t>(n));
    data[0] = exponent;
}

void vtlDspPowerSpectrum(const int32_t *spectrum, int32_t *power, int32_t realPoints, int32_t bins)
{
    const int32_t shift = kPowerShift - 2 * spectrum[0];
    const int32_t nyquist = realPoints / 2;
    bins = std::min(bins, nyquist + 1);
    if (bins <= 0)
        return;
    power[0] = kve_saturate64(scaledSquare(square(spectrum[1]), shift));
    for (int32_t k = 1; k < std::min(bins, nyquist); ++k) {
        const int64_t re = scaledSquare(square(spectrum[1 + 2 * k]), shift);
        const int64_t im = scaledSquare(square(spectrum[2 + 2 * k]), shift);
        power[k] = kve_saturate64(re + im);
    }
    if (bins == nyquist + 1)
        power[nyquist] = kve_saturate64(scaledSquare(square(spectrum[2]), shift));
}

void vtlDspPoveyWindow(const int16_t *x, int32_t *out, int32_t count)
{
    count = std::min<int32_t>(count, sizeof poveyWindowCoefs / sizeof poveyWindowCoefs[0]);
    for (int32_t n = 0; n < count; ++n)
        out[n] = vtlRoundedProduct(x[n], poveyWindowCoefs[n], 15);
}

void vtlDspPreEmphasize(int16_t *x, int16_t coefficient, int32_t count)
{
    if (count <= 0)
        return;
    const auto emphasised = [coefficient](int16_t now, int16_t before) {
        const int32_t v = int32_t{now} - vtlRoundedProduct(coefficient, before, 15);
        return static_cast<int16_t>(std::clamp<int32_t>(v, INT16_MIN, INT16_MAX));
    };
    for (int32_t n = count - 1; n > 0; --n)
        x[n] = emphasised(x[n], x[n - 1]);
    x[0] = emphasised(x[0], x[0]);
}

} // extern "C"

} // namespace vtl_fixed_fft
