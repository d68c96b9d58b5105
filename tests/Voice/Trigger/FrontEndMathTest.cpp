// The front end's arithmetic: the fixed-point logarithm against the C library's, the normalised 64-bit sums, and the
// real transform of every supported size against numpy's, with and without the block exponent at work.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/OracleValues.h"
#include "Voice/Trigger/FixedFft.h"
#include "Voice/Trigger/FixedMath.h"

namespace front_end_math_test {

TEST(TriggerFixedMath, LogIsNaturalLogOfTheValueOver2To15Within2ToMinus16)
{
    std::vector<int32_t> values = {1, 2, 3, 1000, 32767, 32768, 32769, 65535, 1 << 20, 123456789, INT32_MAX - 1,
                                   INT32_MAX};
    uint32_t state = 12345;
    for (int i = 0; i < 2000; ++i) {
        state = state * 1664525u + 1013904223u;
        values.push_back(static_cast<int32_t>(state >> (1 + i % 31)) | 1);
    }
    for (const int32_t x : values) {
        SCOPED_TRACE(x);
        const double expected = std::log(static_cast<double>(x) / 32768.0);
        EXPECT_NEAR(vtlMathLogFix(x) / 33554432.0, expected, 1.0 / 65536.0);
    }
    for (const int32_t x : {0, -1, INT32_MIN})
        EXPECT_EQ(vtlMathLogFix(x), 0) << x;
}

TEST(TriggerFixedMath, SumsAreShiftedByTheFewestBitsThatBringThemInto32Bits)
{
    struct Case {
        int64_t sum;
        int32_t exponent;
        int32_t value;
    };
    const Case cases[] = {
        {0, 0, 0},
        {INT32_MAX, 0, INT32_MAX},
        {int64_t{INT32_MAX} + 1, -1, 1 << 30},
        {(int64_t{1} << 40) + (int64_t{1} << 12) + 5, -10, (1 << 30) + 4},
        {INT32_MIN, 0, INT32_MIN},
        {int64_t{INT32_MIN} - 1, -1, -(1 << 30) - 1},
        {INT64_MAX, -32, INT32_MAX},
        {INT64_MIN, -32, INT32_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sum);
        int32_t value = 7;
        EXPECT_EQ(vtlMathNormalize64(c.sum, &value), c.exponent);
        EXPECT_EQ(value, c.value);
    }
    // Through the dot product and the sum of squares: 2^31 x 2^15 and 400 full-scale squares need 15 and 8 bits.
    const std::vector<int32_t> powers(4, INT32_MAX);
    const std::vector<int16_t> weights(4, 32767);
    int32_t value;
    EXPECT_EQ(vtlVecDotProductNorm(powers.data(), weights.data(), &value, 4), -17);
    EXPECT_EQ(value, static_cast<int32_t>((4 * int64_t{INT32_MAX} * 32767) >> 17));
    const std::vector<int16_t> loud(400, INT16_MIN);
    EXPECT_EQ(vtlVecSumOfSquaresNorm(loud.data(), 1, &value, 400), -8);
    EXPECT_EQ(value, static_cast<int32_t>((400 * (int64_t{1} << 30) + 1) >> 8));
}

TEST(TriggerFixedMath, RoundedProductsSaturate)
{
    struct Case {
        int32_t a, b, k, expected;
    };
    const Case cases[] = {
        {3, 5, 1, 8},                    // 7.5 rounds up
        {-3, 5, 1, -7},                  // -7.5 rounds up too
        {31785, -100, 15, -97},          // -96.99...
        {INT32_MIN, INT32_MIN, 15, INT32_MAX},
        {INT32_MAX, -INT32_MAX, 0, INT32_MIN},
        {INT32_MAX, INT32_MAX, 63, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(vtlMathMultFix(c.a, c.b, c.k), c.expected) << c.a << " x " << c.b << " >> " << c.k;
}

// The real transform of N integers (magnitudes below 2^bits) against numpy's, scaled back by its block exponent:
// within a few units of its last place per stage, and with the exponent no larger than the headroom needs.
TEST(TriggerFixedFft, RealTransformMatchesNumpyAtEverySize)
{
    for (const int n : {32, 64, 128, 256, 512}) {
        for (const int bits : {19, 31}) {
            SCOPED_TRACE(std::to_string(n) + " points below 2^" + std::to_string(bits));
            vtlSDspFft fft;
            ASSERT_EQ(CmplxMixedRadix4_ConsParam(&fft, n), 0);
            kvetest::OracleValues oracle("trigger_front_end.py",
                                         {"fft", std::to_string(n), std::to_string(bits), std::to_string(n + bits)});
            const std::vector<double> input = oracle.take(n), expected = oracle.take(n);
            ASSERT_EQ(expected.size(), size_t(n));
            std::vector<int32_t> data(VTL_FFT_OUTPUT_WORDS(n));
            for (int i = 0; i < n; ++i)
                data[i] = static_cast<int32_t>(input[i]);
            vtlDspFftReal(&fft, data.data());
            const int exponent = data[0];
            EXPECT_EQ(exponent == 0, bits == 19) << "exponent " << exponent;
            double peak = 0, worst = 0;
            for (int i = 0; i < n; ++i) {
                peak = std::max(peak, std::fabs(expected[i]));
                worst = std::max(worst, std::fabs(std::ldexp(data[i + 1], exponent) - expected[i]));
            }
            // Each stage's Q15 twiddles may err by 2^-16 of the values they turn; rounding and the exponent's shifts
            // add a few units of the last place.
            EXPECT_LT(worst, peak * std::log2(n) / 32768.0 + std::ldexp(16.0, exponent)) << "peak " << peak;
        }
    }
    vtlSDspFft fft;
    EXPECT_EQ(CmplxMixedRadix4_ConsParam(&fft, 1024), -1);
    EXPECT_EQ(CmplxMixedRadix4_ConsParam(nullptr, 512), -1);
    EXPECT_EQ(vtlDspFftInit()->realPoints, 512);
}

TEST(TriggerFixedFft, PowerSpectrumRoundsEachSquareAt2To33PlusTwiceTheExponent)
{
    // E, X0, X256, then (re, im) of bins 1..255.
    std::vector<int32_t> spectrum(VTL_FFT_OUTPUT_WORDS(512), 0);
    spectrum[1] = 1 << 20;         // 2^40 / 2^33 = 128
    spectrum[2] = -(1 << 17);      // 2^34 / 2^33 = 2
    spectrum[3] = 92682;           // 8589953124 / 2^33 = 1.0000022 -> 1
    spectrum[4] = -65536;          // 2^32 / 2^33 = 0.5 -> rounds to 1
    spectrum[5] = INT32_MIN;       // 2^62 / 2^33 = 2^29, twice: 2^30
    spectrum[6] = INT32_MIN;
    std::vector<int32_t> power(257, -1);
    vtlDspPowerSpectrum(spectrum.data(), power.data(), 512, 257);
    EXPECT_EQ(power[0], 128);
    EXPECT_EQ(power[1], 2);
    EXPECT_EQ(power[2], 1 << 30);
    EXPECT_EQ(power[3], 0);
    EXPECT_EQ(power[256], 2);
    // A block exponent of 2 scales the squares up by 16; bins past those asked for stay untouched.
    spectrum[0] = 2;
    std::fill(power.begin(), power.end(), -1);
    vtlDspPowerSpectrum(spectrum.data(), power.data(), 512, 192);
    EXPECT_EQ(power[0], 2048);
    EXPECT_EQ(power[1], 16 + 8);
    EXPECT_EQ(power[2], INT32_MAX);
    EXPECT_EQ(power[192], -1);
    EXPECT_EQ(power[256], -1);
}

} // namespace front_end_math_test
