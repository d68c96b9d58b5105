// Convolution and correlation windows against numpy.convolve and numpy.correlate: windows that start before the
// first output, end past the last one, or lie inside; vectors read and written along increments; calls whose sizes
// leave nothing to compute write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Dsp/Fir/FirSignals.h"
#include "Dsp/GuardedVector.h"
#include "kve/kve_vec.h"
#include "support/PythonOracle.h"

namespace convolution_window_test {

using kvetest::GuardedVector;
using kvetest::kGuardWord;

using WindowKernel = void (*)(const float *, int32_t, int32_t, const float *, int32_t, int32_t, float *, int32_t,
                              int32_t, int32_t);

// One table row: the kernel under test, the mode name handed to the oracle, the lengths and
// increments of a, b and the destination, and a window of numOut outputs beginning at position
// start of the full result.
struct Window {
    const char *name;
    WindowKernel kernel;
    const char *mode;
    int32_t aLen, aInc, bLen, bInc, start, numOut, dstInc;
    std::vector<float> a, b; // noise of aLen and bLen values when empty
};

// A vector of values laid out along inc.
GuardedVector laidOut(const std::vector<float> &values, int32_t inc)
{
    // Each value goes in as its raw bits at logical position i, and the GuardedVector places that
    // position along inc, so the kernel reads it with the same increment, negative ones included.
    GuardedVector v(static_cast<int32_t>(values.size()), inc);
    for (size_t i = 0; i < values.size(); ++i)
        v[static_cast<ptrdiff_t>(i)] = kvetest::bitsOf(values[i]);
    return v;
}

// Lengths 2 and 2 give a full result of 3 values. A window of 5 from 0 therefore has two outputs
// past the last. A window of 4 from -1 covers positions -1, 0, 1 and 2, which should read 0, 1, 3
// and 2. Lengths 40 and 13 give 52.
const Window kWindows[] = {
    // The small cases whose results are known by hand: (1, 2) * (1, 1) is 1, 3, 2; correlating with (1) or (1, 0)
    // gives a back, the latter one step late.
    {"conv of (1,2) and (1,1)", kve_vecConv, "conv", 2, 1, 2, 1, 0, 3, 1, {1, 2}, {1, 1}},
    {"conv window past the end", kve_vecConv, "conv", 2, 1, 2, 1, 0, 5, 1, {1, 2}, {1, 1}},
    {"conv window from -1", kve_vecConv, "conv", 2, 1, 2, 1, -1, 4, 1, {1, 2}, {1, 1}},
    {"corr with one tap", kve_vecCorr, "corr", 3, 1, 1, 1, 0, 3, 1, {1, 2, 3}, {1}},
    {"corr with (1, 0)", kve_vecCorr, "corr", 3, 1, 2, 1, 0, 4, 1, {1, 2, 3}, {1, 0}},
    // Longer vectors: whole results, windows inside, windows across both ends, strides, a shorter than b.
    {"conv whole", kve_vecConv, "conv", 40, 1, 13, 1, 0, 52, 1, {}, {}},
    {"conv inside", kve_vecConv, "conv", 40, 1, 13, 1, 7, 20, 1, {}, {}},
    {"conv across both ends", kve_vecConv, "conv", 17, 1, 9, 1, -5, 40, 1, {}, {}},
    {"conv along increments", kve_vecConv, "conv", 23, 3, 6, 2, 2, 25, 4, {}, {}},
    {"conv backwards increments", kve_vecConv, "conv", 12, -1, 5, -2, -2, 20, -1, {}, {}},
    {"conv a shorter than b", kve_vecConv, "conv", 4, 1, 30, 1, 0, 40, 1, {}, {}},
    {"corr whole", kve_vecCorr, "corr", 40, 1, 13, 1, 0, 52, 1, {}, {}},
    {"corr inside", kve_vecCorr, "corr", 40, 1, 13, 1, 12, 10, 1, {}, {}},
    {"corr across both ends", kve_vecCorr, "corr", 17, 1, 9, 1, -3, 40, 1, {}, {}},
    {"corr along increments", kve_vecCorr, "corr", 23, 2, 6, 3, 1, 30, 2, {}, {}},
    {"corr a shorter than b", kve_vecCorr, "corr", 4, 1, 30, 1, 20, 20, 1, {}, {}},
};

// Outputs below expected.size() are checked: positions before 0 must be exact zeros, and the rest
// must match the oracle. Outputs at or past expected.size() must keep the guard word, so the
// oracle's length marks where the full result ends inside the window.
TEST(ConvolutionWindow, GivesTheWindowOfTheFullResultAndLeavesThePastEndUnwritten)
{
    for (const Window &w : kWindows) {
        SCOPED_TRACE(w.name);
        // The seed grows with the length, so rows of different lengths filter different noise.
        const std::vector<float> a =
            w.a.empty() ? kvetest::firNoise(static_cast<size_t>(w.aLen), 40u + static_cast<uint64_t>(w.aLen)) : w.a;
        const std::vector<float> b =
            w.b.empty() ? kvetest::firNoise(static_cast<size_t>(w.bLen), 70u + static_cast<uint64_t>(w.bLen)) : w.b;
        // The oracle gets only logical values; the increments affect just the memory layout handed
        // to the kernel.
        std::vector<std::string> args = {w.mode, std::to_string(w.aLen), std::to_string(w.bLen),
                                         std::to_string(w.start), std::to_string(w.numOut)};
        kvetest::appendOracleArgs(args, a);
        kvetest::appendOracleArgs(args, b);
        const std::vector<double> expected = kvetest::runOracle("adaptive_windows.py", args);
        // Stops at once if the oracle returned nothing, instead of reporting every output as
        // unwritten.
        ASSERT_FALSE(expected.empty());

        GuardedVector av = laidOut(a, w.aInc);
        GuardedVector bv = laidOut(b, w.bInc);
        // dst starts as guard words, which is how unwritten outputs are recognised below.
        GuardedVector dst(w.numOut, w.dstInc);
        w.kernel(av.as<float>(), w.aInc, w.aLen, bv.as<float>(), w.bInc, w.bLen, dst.as<float>(), w.dstInc, w.numOut,
                 w.start);

        double scale = 0.0;
        for (float v : b)
            scale = std::max(scale, static_cast<double>(std::fabs(v)));
        // The tolerance is bLen roundings of the largest |b|: 13 taps with max |b| of 1 allow 13 x
        // 2^-23, about 1.5e-6.
        const double tol = static_cast<double>(w.bLen) * scale * 0x1p-23;
        for (int32_t i = 0; i < w.numOut; ++i) {
            if (static_cast<size_t>(i) < expected.size()) {
                const float got = kvetest::floatOf(dst[i]);
                if (w.start + i < 0)
                    EXPECT_EQ(dst[i], kvetest::bitsOf(0.0f)) << "output " << i << " lies before the first";
                else
                    EXPECT_NEAR(got, expected[static_cast<size_t>(i)], tol) << "output " << i;
            } else {
                EXPECT_EQ(dst[i], kGuardWord) << "output " << i << " lies past the last and must stay unwritten";
            }
        }
        // The guard words on both sides of dst must survive, which catches writes beyond either
        // end for any dstInc sign.
        for (ptrdiff_t g = 0; g < GuardedVector::kGuards; ++g) {
            EXPECT_EQ(dst.words()[static_cast<size_t>(g)], kGuardWord);
            EXPECT_EQ(dst.words()[dst.words().size() - 1 - static_cast<size_t>(g)], kGuardWord);
        }
    }
}

// Each call here leaves nothing to compute. Lengths 4 and 4 give 7 results, so a start of 7 lies
// wholly past them. INT32_MAX - 2 plus 6 outputs goes beyond the int32_t range.
TEST(ConvolutionWindow, CallsWithNothingToComputeWriteNothing)
{
    struct Case {
        const char *name;
        int32_t aLen, bLen, start, numOut;
    };
    const Case cases[] = {
        {"empty a", 0, 4, 0, 6},
        {"negative a length", -3, 4, 0, 6},
        {"empty b", 4, 0, 0, 6},
        {"no outputs", 4, 4, 0, 0},
        {"negative output count", 4, 4, 0, -5},
        {"window wholly past the end", 4, 4, 7, 6},
        {"window start near the largest count", 4, 4, INT32_MAX - 2, 6},
    };
    // The 8 noise values serve as both a and b, since no case asks for more than 4.
    const std::vector<float> a = kvetest::firNoise(8, 1);
    for (WindowKernel kernel : {kve_vecConv, kve_vecCorr}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            GuardedVector dst(6, 1);
            kernel(a.data(), 1, c.aLen, a.data(), 1, c.bLen, dst.as<float>(), 1, c.numOut, c.start);
            // words() covers the guards and all six elements, so every word must still be the
            // guard.
            for (uint32_t word : dst.words())
                EXPECT_EQ(word, kGuardWord);
        }
    }
}

} // namespace convolution_window_test
