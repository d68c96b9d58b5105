// Trigonometric kernels: the sine and arctangent tables, the turn-based table kernels, and the polynomial sine,
// cosine and arctangent in radians, against numpy and at the angles where their index arithmetic turns.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Dsp/GuardedVector.h"
#include "Dsp/Math/MathModels.h"
#include "kve/kve_vec.h"
#include "support/PythonOracle.h"

namespace math_trig_test {

using kvetest::bitsOf;
using kvetest::GuardedVector;
using kvetest::reference;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

using TurnKernel = void (*)(const float *, int32_t, float *, int32_t, int32_t);
using PairKernel = void (*)(const float *, int32_t, const float *, int32_t, float *, int32_t, int32_t);

// Runs a one-input kernel on a single sample with increments 1, so cases can be stated one value
// at a time.
float one(TurnKernel kernel, float x)
{
    float out = 0.0f;
    kernel(&x, 1, &out, 1, 1);
    return out;
}

// Runs a two-input kernel on one pair, with y passed first and x second.
float one(PairKernel kernel, float y, float x)
{
    float out = 0.0f;
    kernel(&y, 1, &x, 1, &out, 1, 1);
    return out;
}

// Angles in turns across three circles either way, avoiding nothing: whole, half and quarter turns included.
std::vector<float> turnsSpread()
{
    // 3001 angles from -3 to 3 turns in steps of 1/500, each nudged by 0.000123 times (i % 7). C++
    // % keeps the sign of i, so negative i get nudges of 0 down to -6 x 0.000123.
    std::vector<float> x;
    for (int i = -1500; i <= 1500; ++i)
        x.push_back(static_cast<float>(i) / 500.0f + 0.000123f * static_cast<float>(i % 7));
    return x;
}

TEST(MathTables, HoldSineAndArctangentOfTheirIndexAsNumpyRoundsThem)
{
    // The oracle returns 512 sine entries followed by 514 arctangent entries, each compared after
    // rounding to float.
    const std::vector<double> expected = kvetest::runOracle("math_tables.py");
    ASSERT_EQ(expected.size(), 512u + 514u);
    for (int i = 0; i < 512; ++i)
        EXPECT_EQ(Vec_SinTable[i], static_cast<float>(expected[static_cast<size_t>(i)])) << "sine entry " << i;
    for (int i = 0; i < 514; ++i)
        EXPECT_EQ(Vec_AtanTable[i], static_cast<float>(expected[static_cast<size_t>(512 + i)])) << "atan entry " << i;
    // Entry 512 of the arctangent table must be exactly 0.125.
    EXPECT_EQ(Vec_AtanTable[512], 0.125f);
    // The four quadrant signs and offsets are checked entry by entry.
    const float sign[4] = {1.0f, -1.0f, -1.0f, 1.0f};
    const float offs[4] = {0.0f, 0.5f, 0.0f, -0.5f};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(Vec_AtanQuadSign[q], sign[q]);
        EXPECT_EQ(Vec_AtanQuadOffs[q], offs[q]);
    }
}

TEST(TurnTableKernels, ReadTheEntriesTheirIndexArithmeticNames)
{
    // Traces at 512 entries per turn: 1/1024 turn is 0.5 entries and rounds to 1, while -0.5
    // rounds to -1 and wraps to 511. 2.5/512 lies halfway between entries 2 and 3, and cosine
    // reads 128 entries (a quarter turn) ahead. 4194304.5 turns is 2^31 + 256 entries, past the
    // int32 range, and still lands on entry 256.
    const float *T = Vec_SinTable;
    const struct {
        TurnKernel kernel;
        float x;
        float expected;
        const char *what;
    } cases[] = {
        {kve_vecCosuiNear, 0.0f, 1.0f, "cos 0"},
        {kve_vecCosuiLinear, 0.0f, 1.0f, "cos 0"},
        {kve_vecCosuiNear, 0.25f, T[256], "cos of a quarter turn is sin pi as the table holds it"},
        {kve_vecCosuiLinear, 0.25f, T[256], "cos of a quarter turn is sin pi as the table holds it"},
        {kve_vecCosuiNear, -0.25f, one(kve_vecCosuiNear, 0.75f), "cos -1/4 = cos 3/4"},
        {kve_vecCosuiLinear, -0.25f, one(kve_vecCosuiLinear, 0.75f), "cos -1/4 = cos 3/4"},
        {kve_vecSinuiNear, 1.0f / 1024.0f, T[1], "half an entry rounds away from zero"},
        {kve_vecSinuiNear, -1.0f / 1024.0f, T[511], "half an entry below zero rounds down and wraps"},
        {kve_vecSinuiNear, 0.9f / 1024.0f, T[0], "less than half an entry"},
        {kve_vecSinuiLinear, 3.0f / 512.0f, T[3], "a whole positive position"},
        {kve_vecSinuiLinear, -1.0f / 512.0f, std::fma(T[511] - T[510], 1.0f, T[510]),
         "a whole negative position reads the entry below with a fraction of 1"},
        {kve_vecSinuiLinear, 2.5f / 512.0f, std::fma(T[3] - T[2], 0.5f, T[2]), "halfway between entries"},
        {kve_vecCosuiLinear, 2.5f / 512.0f, std::fma(T[131] - T[130], 0.5f, T[130]), "both entries a quarter ahead"},
        {kve_vecSinuiLinear, 1e30f, 0.0f, "a huge whole number of turns reads entry 0"},
        {kve_vecSinuiNear, -1e30f, 0.0f, "a huge whole number of turns reads entry 0"},
        {kve_vecSinuiNear, 4194304.5f, T[256], "positions past the 32-bit range still wrap by the table"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(bitsOf(one(c.kernel, c.x)), bitsOf(c.expected)) << c.what << ": x = " << c.x;
    // The half-turn entry is tiny but not zero, so the cases above compare against T[256] itself
    // rather than against 0.
    EXPECT_NE(T[256], 0.0f);
    EXPECT_LT(std::fabs(T[256]), 1e-15f);
    EXPECT_TRUE(std::isnan(one(kve_vecSinuiLinear, kNaN)));
    EXPECT_TRUE(std::isnan(one(kve_vecCosuiLinear, kNaN)));
}

TEST(TurnTableKernels, FollowSineAndCosineWithinTheirTableSpacing)
{
    const std::vector<float> x = turnsSpread();
    const auto n = static_cast<int32_t>(x.size());
    const std::vector<double> sine = reference("sin_turns", x);
    const std::vector<double> cosine = reference("cos_turns", x);
    const struct {
        TurnKernel kernel;
        const std::vector<double> &expected;
        double bound; // interpolation: (2 pi / 512)^2 / 8; nearest entry: half an entry's step, 2 pi / 1024
    } kernels[] = {
        {kve_vecSinuiLinear, sine, 2e-5},   {kve_vecCosuiLinear, cosine, 2e-5},
        {kve_vecSinuiNear, sine, 0.00615},  {kve_vecCosuiNear, cosine, 0.00615},
    };
    // Numerically, (2 pi / 512)^2 / 8 is about 1.88e-5, allowed as 2e-5, and 2 pi / 1024 is about
    // 0.006136, allowed as 0.00615.
    for (const auto &k : kernels) {
        std::vector<float> out(x.size());
        k.kernel(x.data(), 1, out.data(), 1, n);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(out[i], k.expected[i], k.bound) << "x = " << x[i];
    }
}

// The complex exponential writes the cosine and the sine kernels' values as (real, imaginary) pairs, dstInc floats
// apart, reading its input at its own increment.
TEST(TurnTableKernels, ComplexExponentialPairsTheCosineAndSine)
{
    const std::vector<float> x = turnsSpread();
    // With srcInc 3 the 37 inputs are x[0], x[3], ..., x[108].
    const int32_t n = 37;
    const int32_t srcInc = 3;
    const int32_t dstInc = 5; // gaps between pairs stay untouched
    const struct {
        TurnKernel cexp, cos, sin;
    } forms[] = {{kve_vecCexpuiLinear, kve_vecCosuiLinear, kve_vecSinuiLinear},
                 {kve_vecCexpuiNear, kve_vecCosuiNear, kve_vecSinuiNear}};
    for (const auto &f : forms) {
        GuardedVector out(n, dstInc);
        f.cexp(x.data(), srcInc, out.as<float>(), dstInc, n);
        for (int32_t i = 0; i < n; ++i) {
            const float xi = x[static_cast<size_t>(i * srcInc)];
            // out[i] is the word at kGuards + i x dstInc, the real part, and the word after it is
            // the imaginary part. The gap words between pairs are checked only before the last
            // pair, since the buffer need not extend a full increment past it.
            ASSERT_EQ(out[i], bitsOf(one(f.cos, xi))) << xi;
            ASSERT_EQ(out.words()[static_cast<size_t>(GuardedVector::kGuards + i * dstInc + 1)], bitsOf(one(f.sin, xi)))
                << xi;
            for (int32_t gap = 2; gap < dstInc && i + 1 < n; ++gap)
                ASSERT_EQ(out.words()[static_cast<size_t>(GuardedVector::kGuards + i * dstInc + gap)],
                          kvetest::kGuardWord);
        }
        EXPECT_EQ(out.words().front(), kvetest::kGuardWord);
        EXPECT_EQ(out.words().back(), kvetest::kGuardWord);
    }
}

TEST(TurnArctangent, PlacesEachQuadrantOnTheCircle)
{
    const struct {
        float y, x, expected;
    } cases[] = {
        {0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.25f}, {0.0f, -1.0f, 0.5f}, {-1.0f, 0.0f, -0.25f},
        {-1.0f, -1.0f, -0.375f}, {1.0f, 1.0f, 0.125f}, {1.0f, -1.0f, 0.375f}, {-1.0f, 1.0f, -0.125f},
        {-0.0f, -1.0f, 0.5f},  // a negative zero counts as not negative
        {0.0f, -0.0f, 0.0f},   // both zero: the angle is 0 and only the quadrant's offset remains
        {-0.0f, -0.0f, 0.0f},
    };
    // In turns: (1, 0) is a quarter turn, (0, -1) is half a turn, and (-1, -1) is -3/8. A y of -0
    // with negative x still gives +0.5.
    for (PairKernel kernel : {kve_vecAtan2uiLinear, kve_vecAtan2uiNear})
        for (const auto &c : cases)
            EXPECT_EQ(one(kernel, c.y, c.x), c.expected) << "(" << c.y << ", " << c.x << ")";
    for (PairKernel kernel : {kve_vecAtan2uiLinear, kve_vecAtan2uiNear}) {
        // A NaN in either input, or y = inf with x = -inf, must give NaN. y = inf with x = 1 must
        // give exactly a quarter turn.
        EXPECT_TRUE(std::isnan(one(kernel, kNaN, 1.0f)));
        EXPECT_TRUE(std::isnan(one(kernel, 0.0f, kNaN)));
        EXPECT_TRUE(std::isnan(one(kernel, kInf, -kInf)));
        EXPECT_EQ(one(kernel, kInf, 1.0f), 0.25f);
    }
}

TEST(TurnArctangent, FollowsAtan2InTurnsWithinTheTableSpacing)
{
    std::vector<float> yx;
    for (int i = 0; i < 1500; ++i) {
        const double a = -3.14159 + 6.28318 * i / 1499.0;
        // Radii cycle through 1e-3, 1 and 1e4 over the same angles, so the error bounds must hold
        // regardless of magnitude.
        const double r = i % 3 == 0 ? 1e-3 : (i % 3 == 1 ? 1.0 : 1e4);
        yx.push_back(static_cast<float>(r * std::sin(a)));
        yx.push_back(static_cast<float>(r * std::cos(a)));
    }
    const std::vector<double> expected = reference("atan2_turns", yx);
    const auto n = static_cast<int32_t>(yx.size() / 2);
    const struct {
        PairKernel kernel;
        // Numerically, (1/512)^2 / 8 is about 4.8e-7, and times max |atan''| of about 0.65 over 2
        // pi that is about 5e-8. 1/1024 / 2 pi is about 1.554e-4.
        double bound; // interpolation: (1/512)^2 / 8 x max |atan''| / 2 pi, plus rounding; nearest: 1/1024 / 2 pi
    } kernels[] = {{kve_vecAtan2uiLinear, 2e-7}, {kve_vecAtan2uiNear, 1.56e-4}};
    for (const auto &k : kernels) {
        std::vector<float> out(static_cast<size_t>(n));
        // y and x are read from the interleaved array at increment 2, starting one float apart.
        k.kernel(yx.data(), 2, yx.data() + 1, 2, out.data(), 1, n);
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], k.bound) << "(" << yx[2 * i] << ", " << yx[2 * i + 1] << ")";
    }
}

TEST(FastTrigonometry, FollowsSineCosineAndAtan2InRadians)
{
    std::vector<float> x;
    // 2001 angles from -pi to pi in steps of 2 pi / 2000, each checked to within 1e-6 absolute.
    for (int i = 0; i <= 2000; ++i)
        x.push_back(static_cast<float>(-3.1415927 + 6.2831853 * i / 2000.0));
    const auto n = static_cast<int32_t>(x.size());
    const struct {
        TurnKernel kernel;
        const char *function;
    } polys[] = {{kve_vecFastSin, "sin"}, {kve_vecFastCos, "cos"}};
    for (const auto &p : polys) {
        const std::vector<double> expected = reference(p.function, x);
        std::vector<float> out(x.size());
        p.kernel(x.data(), 1, out.data(), 1, n);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_NEAR(out[i], expected[i], 1e-6) << p.function << " " << x[i];
    }

    std::vector<float> yx;
    for (int i = 0; i < 1500; ++i) {
        const double a = -3.14159 + 6.28318 * i / 1499.0;
        yx.push_back(static_cast<float>(2.0 * std::sin(a)));
        yx.push_back(static_cast<float>(2.0 * std::cos(a)));
    }
    const auto pairs = static_cast<int32_t>(yx.size() / 2);
    const std::vector<double> expected = reference("atan2", yx);
    // Two floats of scratch per pair, 3000 in all.
    std::vector<float> scratch(2 * yx.size() / 2);
    std::vector<float> fast(static_cast<size_t>(pairs));
    // The increment of 7 is passed, yet fast is read contiguously, matching the packed output
    // shown in the next test.
    kve_vecFastAtan2(yx.data(), 2, yx.data() + 1, 2, fast.data(), 7, scratch.data(), pairs);
    std::vector<float> exact(static_cast<size_t>(pairs));
    kve_vecAtan2(yx.data(), 2, yx.data() + 1, 2, exact.data(), 1, pairs);
    for (size_t i = 0; i < fast.size(); ++i) {
        // The fast arctangent is allowed 2e-5 and the exact one 4e-7.
        ASSERT_NEAR(fast[i], expected[i], 2e-5) << "(" << yx[2 * i] << ", " << yx[2 * i + 1] << ")";
        ASSERT_NEAR(exact[i], expected[i], 4e-7) << "(" << yx[2 * i] << ", " << yx[2 * i + 1] << ")";
    }
}

TEST(FastTrigonometry, FastAtan2AtTheOriginAndOnTheNegativeAxis)
{
    const float y[3] = {0.0f, 0.0f, -1.0f};
    const float x[3] = {0.0f, -1.0f, -1.0f};
    float dst[4] = {9.0f, 9.0f, 9.0f, 9.0f};
    // Six floats of scratch cover two per pair for three pairs.
    float scratch[6];
    kve_vecFastAtan2(y, 1, x, 1, dst, 3, scratch, 3); // the output is contiguous whatever dstInc says
    EXPECT_EQ(dst[0], -1.5707964f); // a zero denominator takes 2^23 as its reciprocal, in quadrant code -1
    EXPECT_EQ(dst[1], 3.1415927f);  // pi itself is not reduced
    // (-1, -1) is -3 pi / 4.
    EXPECT_NEAR(dst[2], -2.3561945f, 2e-5);
    // The fourth slot keeps its 9, so nothing is written past the count.
    EXPECT_EQ(dst[3], 9.0f);
}

// Every strided kernel of the family leaves its output alone for a count below 1, and an in-place call with
// matching increments gives what a separate output gets.
TEST(TrigKernels, CountBelowOneWritesNothingAndInPlaceMatches)
{
    const TurnKernel kernels[] = {kve_vecSinuiLinear, kve_vecSinuiNear, kve_vecCosuiLinear, kve_vecCosuiNear,
                                  kve_vecCexpuiLinear, kve_vecCexpuiNear, kve_vecFastSin, kve_vecFastCos};
    for (TurnKernel kernel : kernels) {
        for (int32_t n : {0, -1}) {
            GuardedVector src(4, 1);
            GuardedVector dst(4, 2);
            // With counts 0 and -1 the destination's guard words must stay intact. dst uses
            // increment 2 because the complex kernels write pairs.
            kernel(src.as<float>(), 1, dst.as<float>(), 2, n);
            for (uint32_t w : dst.words())
                ASSERT_EQ(w, kvetest::kGuardWord);
        }
        const std::vector<float> x = {0.1f, -0.3f, 0.7f, 1.25f, -2.6f};
        std::vector<float> separate(2 * x.size()); // room for the complex pairs
        kernel(x.data(), 1, separate.data(), 2, 5);
        std::vector<float> inPlace(2 * x.size());
        for (size_t i = 0; i < x.size(); ++i)
            inPlace[2 * i] = x[i];
        // In place at increment 2, with inputs in the even slots. For the complex kernels each
        // pair overwrites slots 2i and 2i + 1 after reading 2i, and only the even slots are
        // compared.
        kernel(inPlace.data(), 2, inPlace.data(), 2, 5);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(bitsOf(inPlace[2 * i]), bitsOf(separate[2 * i]));
    }
    for (PairKernel kernel : {kve_vecAtan2, kve_vecAtan2uiLinear, kve_vecAtan2uiNear}) {
        GuardedVector dst(4, 1);
        const float y[1] = {1.0f};
        kernel(y, 1, y, 1, dst.as<float>(), 1, 0);
        for (uint32_t w : dst.words())
            ASSERT_EQ(w, kvetest::kGuardWord);
    }
    GuardedVector dst(4, 1);
    const float y[1] = {1.0f};
    float scratch[2] = {5.0f, 5.0f};
    // A count of -3 must touch neither the destination nor the scratch, whose first float keeps
    // its 5.
    kve_vecFastAtan2(y, 1, y, 1, dst.as<float>(), 1, scratch, -3);
    for (uint32_t w : dst.words())
        ASSERT_EQ(w, kvetest::kGuardWord);
    EXPECT_EQ(scratch[0], 5.0f);
}

} // namespace math_trig_test
