// The fixed-point FFT and what feeds it: the twiddle and bit-reversal tables, the bit-reversal permutation, and the
// block-floating-point transform against an exact integer model and, scaled by its block exponent, against numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "Dsp/Fft/FftModels.h"
#include "Dsp/GuardedVector.h"
#include "kve/kve_vec.h"
#include "support/PythonOracle.h"

namespace fft_fixed_test {

using kvetest::GuardedVector;
using kvetest::guardsIntact;

std::vector<int32_t> words(const std::vector<double> &values)
{
    std::vector<int32_t> w;
    for (double v : values)
        w.push_back(static_cast<int32_t>(v));
    return w;
}

TEST(FftTables, HoldTheTruncatedQ31TwiddlesAndTheTenBitReversals)
{
    // The oracle returns 1024 values: 512 cosine words, then 512 sine words.
    const std::vector<double> expected = kvetest::runOracle("fft_tables.py");
    ASSERT_EQ(expected.size(), 1024u);
    for (int i = 0; i < 512; ++i) {
        EXPECT_EQ(Twiddle_table_Cos[i], static_cast<int32_t>(expected[static_cast<size_t>(i)])) << "cos entry " << i;
        EXPECT_EQ(Twiddle_table_Sin[i], static_cast<int32_t>(expected[static_cast<size_t>(512 + i)])) << "sin " << i;
    }
    // Cosine entry 0 and sine entry 256 are full scale, saturated to INT32_MAX, and cosine entry
    // 256 is exactly 0: 256 entries make a quarter turn, so the 512 entries make half a turn.
    EXPECT_EQ(Twiddle_table_Cos[0], INT32_MAX);
    EXPECT_EQ(Twiddle_table_Sin[256], INT32_MAX);
    EXPECT_EQ(Twiddle_table_Cos[256], 0);
    for (int i = 0; i < 256; ++i) {
        // Entry i holds the 10-bit reversal of i + 1, not of i: entry 0 reverses 1 to 512, and
        // entry 255 reverses 256 = 2^8 to 2^1 = 2.
        EXPECT_EQ(BitRev_Table[i], kvetest::reverseBits(i + 1, 10)) << "entry " << i;
        EXPECT_EQ(BitRevTable[i], BitRev_Table[i]) << "entry " << i;
    }
    EXPECT_EQ(BitRev_Table[0], 512);
    EXPECT_EQ(BitRev_Table[255], 2);
}

TEST(FixedBitReversal, PutsEveryPositionAtItsBitReversalForEverySize)
{
    for (int32_t n = 4; n <= 1024; n *= 2) {
        std::vector<int32_t> x(static_cast<size_t>(2 * n));
        for (int32_t p = 0; p < n; ++p) {
            // Real word p and imaginary word -1000 - p identify each point and each part, so both
            // a misplaced point and swapped parts show.
            x[static_cast<size_t>(2 * p)] = p;
            x[static_cast<size_t>(2 * p + 1)] = -1000 - p;
        }
        GuardedVector buffer(2 * n, 1);
        for (int32_t i = 0; i < 2 * n; ++i)
            buffer[i] = kvetest::bitsOf(x[static_cast<size_t>(i)]);
        // The length counts words, two per point.
        kve_vecBitReversal(buffer.as<int32_t>(), 2 * n);
        const std::vector<int32_t> expected = kvetest::bitReversedModel(x, n);
        for (int32_t i = 0; i < 2 * n; ++i)
            ASSERT_EQ(kvetest::intOf(buffer[i]), expected[static_cast<size_t>(i)]) << "size " << n << " word " << i;
        EXPECT_TRUE(guardsIntact(buffer)) << "size " << n;
    }
}

TEST(FixedBitReversal, EightPointsSwapOneWithFourAndThreeWithSix)
{
    int32_t x[16];
    for (int p = 0; p < 8; ++p) {
        x[2 * p] = 10 * p;
        x[2 * p + 1] = 10 * p + 1;
    }
    kve_vecBitReversal(x, 16);
    // In three bits, 1 = 001 and 4 = 100 swap, as do 3 = 011 and 6 = 110; 0, 2, 5 and 7 read the
    // same both ways and stay put.
    const int32_t order[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    for (int p = 0; p < 8; ++p) {
        EXPECT_EQ(x[2 * p], 10 * order[p]) << "position " << p;
        EXPECT_EQ(x[2 * p + 1], 10 * order[p] + 1) << "position " << p;
    }
}

TEST(FixedBitReversal, LengthsOutsideFourToOneThousandTwentyFourPointsLeaveTheData)
{
    // Lengths count words: 4 words is 2 points, 6 and 12 words are 3 and 6 points, 2050 and 4096
    // words are 1025 and 2048 points, and 0, 1 or negative lengths hold no whole point.
    for (int32_t len : {-16, 0, 1, 2, 4, 6, 12, 2050, 4096}) {
        // Non-positive lengths still get an 8-word buffer, so there is data to compare afterwards.
        const int32_t words = len > 0 ? len : 8;
        GuardedVector buffer(words, 1);
        for (int32_t i = 0; i < words; ++i)
            buffer[i] = static_cast<uint32_t>(i * 7 + 1);
        // words() includes the guards, so this comparison covers the data and the words around it.
        const std::vector<uint32_t> before = buffer.words();
        kve_vecBitReversal(buffer.as<int32_t>(), len);
        EXPECT_EQ(buffer.words(), before) << "len " << len;
    }
}

// Inputs of three kinds for each size: numpy's random words below 2^30 in magnitude, words small enough that no
// stage shifts, and a full-scale tone with the most negative word in it.
std::vector<std::vector<int32_t>> fixedInputs(int32_t n, const std::vector<int32_t> &random)
{
    std::vector<int32_t> small(static_cast<size_t>(2 * n));
    std::vector<int32_t> loud(static_cast<size_t>(2 * n));
    for (int32_t i = 0; i < 2 * n; ++i) {
        // The small words span -2000 to 2000.
        small[static_cast<size_t>(i)] = (i * 7919) % 4001 - 2000;
        // Point i / 2 of a tone three cycles long; the imaginary word adds a quarter turn, so it
        // holds -sin of the angle. The amplitude 2147483000 sits just below INT32_MAX.
        const double phase = 2.0 * M_PI * 3.0 * (i / 2) / n + (i % 2) * M_PI / 2.0;
        loud[static_cast<size_t>(i)] = static_cast<int32_t>(std::lround(std::cos(phase) * 2147483000.0));
    }
    // The imaginary part of point 0 becomes the most negative word, whose magnitude 2^31 no
    // positive word reaches.
    loud[1] = INT32_MIN;
    return {random, small, loud};
}

struct NumpyCase {
    int32_t n;
    std::vector<int32_t> input; // natural order
    std::vector<double> spectrum;
};

// numpy's random words and their spectrum for N = 2, 4, ..., 1024.
std::vector<NumpyCase> numpyCases()
{
    std::vector<std::string> args{"fixed"};
    for (int32_t n = 2; n <= 1024; n *= 2)
        args.push_back(std::to_string(n));
    const std::vector<double> values = kvetest::runOracle("fft_transforms.py", args);
    std::vector<NumpyCase> cases;
    size_t at = 0;
    for (int32_t n = 2; n <= 1024; n *= 2) {
        const auto twice = static_cast<size_t>(2 * n);
        // The oracle output holds, size by size in order, the 2N input words and then the 2N
        // spectrum values.
        const auto blocks = kvetest::splitBlocks(values, at, {twice, twice});
        cases.push_back({n, words(blocks[0]), blocks[1]});
    }
    return cases;
}

TEST(FixedFft, MatchesTheExactIntegerModelForEverySizeAndInput)
{
    for (const NumpyCase &c : numpyCases()) {
        const int32_t n = c.n;
        const std::vector<std::vector<int32_t>> inputs = fixedInputs(n, c.input);
        for (size_t which = 0; which < inputs.size(); ++which) {
            // The wrapper takes its input already in bit-reversed order, so the model and the
            // buffer both get the reversed words; the model also returns the block exponent.
            const std::vector<int32_t> reversed = kvetest::bitReversedModel(inputs[which], n);
            const kvetest::FixedFftResult expected = kvetest::fixedFftModel(reversed, n);
            GuardedVector buffer(2 * n, 1);
            for (int32_t i = 0; i < 2 * n; ++i)
                buffer[i] = kvetest::bitsOf(reversed[static_cast<size_t>(i)]);
            const int32_t exponent = kve_vecCfftFract32Wrapper(buffer.as<int32_t>(), n);
            EXPECT_EQ(exponent, expected.exponent) << "size " << n << " input " << which;
            for (int32_t i = 0; i < 2 * n; ++i)
                ASSERT_EQ(kvetest::intOf(buffer[i]), expected.data[static_cast<size_t>(i)])
                    << "size " << n << " input " << which << " word " << i;
            EXPECT_TRUE(guardsIntact(buffer)) << "size " << n << " input " << which;
            // Input 1 is the small words, at most 2000 in magnitude.
            if (which == 1) {
                EXPECT_EQ(exponent, 0) << "size " << n << ": small words need no shift";
            }
        }
    }
}

TEST(FixedFft, ScaledByItsExponentStaysWithinBlockFloatingErrorOfNumpy)
{
    for (const NumpyCase &c : numpyCases()) {
        const int32_t n = c.n;
        std::vector<int32_t> x = c.input;
        kve_vecBitReversal(x.data(), 2 * n);
        const int32_t exponent = kve_vecCfftFract32Wrapper(x.data(), n);
        // Each stage drops what its shift and its products push below its last bit, rounding down, and the later
        // stages sum those errors over the points each bin gathers: they grow like the square root of the points,
        // to a few units of the final last bit times sqrt(N).
        const double unit = std::ldexp(1.0, exponent);
        // Example: N = 1024 with exponent 3 allows 5 x 32 x 8 = 1280 in the scaled value.
        const double tolerance = 5.0 * std::sqrt(static_cast<double>(n)) * unit;
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(std::ldexp(static_cast<double>(x[i]), exponent), c.spectrum[i], tolerance)
                << "size " << n << " word " << i << " exponent " << exponent;
    }
}

TEST(FixedFft, TwoPointsWithHeadroomAreNotShiftedAndAddTheNearlyUnitProduct)
{
    // b x 0x7FFFFFFF = 2^28 (1 - 2^-31), rounded down to 2^28 - 1.
    int32_t x[4] = {0x20000000, -0x08000000, 0x10000000, 0};
    // With b = 0x10000000 + 0j and the first twiddle just under 1, the outputs are a + bW =
    // 0x20000000 + 0x0FFFFFFF = 0x2FFFFFFF and a - bW = 0x10000001, with the imaginary parts
    // unchanged. Everything stays in range, so the exponent is 0.
    EXPECT_EQ(kve_vecCfftFract32Wrapper(x, 2), 0);
    EXPECT_EQ(x[0], 0x2FFFFFFF);
    EXPECT_EQ(x[1], -0x08000000);
    EXPECT_EQ(x[2], 0x10000001);
    EXPECT_EQ(x[3], -0x08000000);
}

TEST(FixedFft, FullScaleWordMakesTheFirstStageShift)
{
    for (int32_t n : {2, 8, 64}) {
        // Words at or beyond 2^30 in magnitude: INT32_MAX, INT32_MIN, 2^30 and -(2^30 + 1).
        for (int32_t word : {INT32_MAX, INT32_MIN, 0x40000000, -0x40000001}) {
            std::vector<int32_t> x(static_cast<size_t>(2 * n), 0);
            // Only point 0 is nonzero, and position 0 is its own bit reversal, so this vector is
            // already in the reversed order that the model and the kernel take.
            x[1] = word;
            const kvetest::FixedFftResult model = kvetest::fixedFftModel(x, n);
            const int32_t exponent = kve_vecCfftFract32Wrapper(x.data(), n);
            EXPECT_GE(exponent, 1) << "size " << n << " word " << word;
            EXPECT_EQ(exponent, model.exponent) << "size " << n << " word " << word;
            EXPECT_EQ(x, model.data) << "size " << n << " word " << word;
        }
    }
}

TEST(FixedFft, DerivesTheSizeFromNAloneWhateverShiftAndLogItIsGiven)
{
    std::vector<int32_t> x(64);
    // Words from -4e8 up to just below 4e8, formed in unsigned arithmetic and then shifted to
    // signed.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<int32_t>(i * 12345678u % 800000000u) - 400000000;
    std::vector<int32_t> viaWrapper = x;
    const int32_t expected = kve_vecCfftFract32Wrapper(viaWrapper.data(), 32);
    // The shift and log2 arguments include values unrelated to the 5 that fits 32 points, down to
    // -3 and up to 77, and the result must still match the wrapper.
    for (const auto &[shift, log2] : {std::pair{5, 5}, std::pair{0, 0}, std::pair{-3, 77}}) {
        std::vector<int32_t> y = x;
        EXPECT_EQ(kve_vecCfftFract32(32, shift, log2, y.data(), Twiddle_table_Cos, Twiddle_table_Sin), expected);
        EXPECT_EQ(y, viaWrapper) << "shift " << shift << " log2 " << log2;
    }
}

TEST(FixedFft, SizesOtherThanPowersOfTwoUpTo1024ReturnZeroAndLeaveTheData)
{
    for (int32_t n : {1, 3, 0, -2, 6, 1023, 2048}) {
        // Sizes above 0 and below 2048 get 2N words; the others get 16.
        const int32_t count = n > 0 && n < 2048 ? 2 * n : 16;
        for (bool wrapper : {true, false}) {
            GuardedVector buffer(count, 1);
            for (int32_t i = 0; i < count; ++i)
                buffer[i] = i % 2 == 0 ? 0x7FFFFFFFu : 0x80000000u;
            const std::vector<uint32_t> before = buffer.words();
            const int32_t exponent =
                wrapper ? kve_vecCfftFract32Wrapper(buffer.as<int32_t>(), n)
                        : kve_vecCfftFract32(n, 0, 0, buffer.as<int32_t>(), Twiddle_table_Cos, Twiddle_table_Sin);
            EXPECT_EQ(exponent, 0) << "N " << n;
            EXPECT_EQ(buffer.words(), before) << "N " << n << (wrapper ? " through the wrapper" : "");
        }
    }
}

} // namespace fft_fixed_test
