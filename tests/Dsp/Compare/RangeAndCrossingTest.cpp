// The range tests and the zero-crossing detector: which words each output mode writes (and that none outside them
// is touched), NaN samples and signed extremes, and the detector's sign carried from one block to the next, checked
// against numpy.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Dsp/GuardedVector.h"
#include "kve/kve_vec.h"
#include "support/PythonOracle.h"

namespace range_and_crossing_test {

using kvetest::GuardedVector;
using kvetest::kGuardWord;

// Tests the range kernels and the Fract32 zero-crossing detector. Each range case is one kernel
// call, and expectRange compares every word of two guarded outputs against the expected words,
// where kUnwritten marks words that must keep their guard value. The detector tests go through
// detect, which makes one contiguous call and hands the state word back through a reference. Its
// results are checked against a hand-traced table, against numpy for one call and for every
// two-call split, and against strided calls.
constexpr uint32_t kUnwritten = kGuardWord;

// One range-kernel call and the words it must leave behind. The samples, bounds and mode are its
// inputs, and perSample and all are the expected contents of the per-sample vector and the block
// flag.
template <typename T>
struct RangeCase {
    const char *what;
    int32_t mode;
    std::vector<T> samples;
    T lower;
    T upper;
    bool perSampleVector; // false: dstVec is a null pointer
    std::vector<uint32_t> perSample; // the words of dstVec afterwards, kUnwritten where nothing may be written
    // The expected block flag word, 1 only when every sample is within the bounds and also 1 when
    // there are no samples.
    int32_t all;
};

template <typename T, typename Kernel>
void expectRange(const RangeCase<T> &c, Kernel kernel)
{
    const auto n = static_cast<int32_t>(c.samples.size());
    // Sized from perSample, not from the samples, so the cases with no samples still get words
    // that must stay guarded with n = 0, except for the first word that mode 1 fills.
    GuardedVector dstVec(static_cast<int32_t>(c.perSample.size()), 1);
    GuardedVector dstAll(1, 1);
    // When perSampleVector is false the kernel gets a null pointer, so dstVec must keep every
    // guard word, which the all-U expectation checks.
    kernel(c.samples.data(), c.perSampleVector ? dstVec.as<int32_t>() : nullptr, c.lower, c.upper, c.mode,
           dstAll.as<int32_t>(), n);
    GuardedVector expectedVec(static_cast<int32_t>(c.perSample.size()), 1);
    // U entries copy the guard value back in, so untouched words compare equal. Comparing words()
    // also covers the guards around the samples.
    for (size_t i = 0; i < c.perSample.size(); ++i)
        expectedVec[static_cast<ptrdiff_t>(i)] = c.perSample[i];
    GuardedVector expectedAll(1, 1);
    expectedAll[0] = static_cast<uint32_t>(c.all);
    EXPECT_EQ(dstVec.words(), expectedVec.words()) << c.what;
    EXPECT_EQ(dstAll.words(), expectedAll.words()) << c.what;
}

// A short alias that keeps the case tables readable.
const uint32_t U = kUnwritten;

TEST(RangeKernels, FloatSamplesSetTheFlagsTheModeAsksFor)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> mixed = {-0.5f, 0.0f, 1.0f, 1.5f};
    // With bounds 0 and 1 inclusive, mixed gives -0.5 out, 0.0 in, 1.0 in and 1.5 out, that is {0,
    // 1, 1, 0}, and a block flag of 0 because not every sample is in range.
    const RangeCase<float> cases[] = {
        {"mode 2: one flag per sample", 2, mixed, 0.0f, 1.0f, true, {0, 1, 1, 0}, 0},
        {"mode 1: the block flag, also in the first word", 1, mixed, 0.0f, 1.0f, true, {0, U, U, U}, 0},
        {"mode 0: the block flag only", 0, mixed, 0.0f, 1.0f, true, {U, U, U, U}, 0},
        {"a negative mode acts as mode 0", -3, mixed, 0.0f, 1.0f, true, {U, U, U, U}, 0},
        {"a mode above 2 acts as mode 2", 9, mixed, 0.0f, 1.0f, true, {0, 1, 1, 0}, 0},
        {"every sample on or inside the bounds", 2, {0.0f, -0.0f, 0.5f, 1.0f}, 0.0f, 1.0f, true, {1, 1, 1, 1}, 1},
        {"mode 1 with every sample in range", 1, {0.25f, 0.75f}, 0.0f, 1.0f, true, {1, U}, 1},
        {"a NaN sample counts as in range", 2, {nan, 0.5f, 2.0f}, 0.0f, 1.0f, true, {1, 1, 0}, 0},
        {"NaN bounds let every sample in", 2, {-9.0f, 9.0f}, nan, nan, true, {1, 1}, 1},
        {"bounds crossed over: nothing is in range", 2, {0.5f, 0.0f, 1.0f}, 1.0f, 0.0f, true, {0, 0, 0}, 0},
        {"no samples, mode 2: the block flag alone", 2, {}, 0.0f, 1.0f, true, {U, U}, 1},
        {"no samples, mode 1: the block flag, also in the first word", 1, {}, 0.0f, 1.0f, true, {1, U}, 1},
        {"no samples, mode 0", 0, {}, 0.0f, 1.0f, true, {U, U}, 1},
        {"no per-sample vector, mode 2: the block flag alone", 2, mixed, 0.0f, 1.0f, false, {U, U, U, U}, 0},
        {"no per-sample vector, mode 1: the block flag alone", 1, mixed, 0.0f, 1.0f, false, {U, U, U, U}, 0},
        {"no per-sample vector and no samples", 1, {}, 0.0f, 1.0f, false, {U}, 1},
    };
    for (const auto &c : cases)
        expectRange(c, kve_vecWithinRange);
}

TEST(RangeKernels, Fract32SamplesCompareAsSignedWords)
{
    const std::vector<int32_t> extremes = {INT32_MIN, -1, 0, 0x40000000, INT32_MAX};
    // With bounds -1 and 0x40000000, INT32_MIN and INT32_MAX fall outside and the middle three
    // inside, giving {0, 1, 1, 1, 0}. A mode of 3 is expected to act as mode 2.
    const RangeCase<int32_t> cases[] = {
        {"full scale bounds hold everything", 2, extremes, INT32_MIN, INT32_MAX, true, {1, 1, 1, 1, 1}, 1},
        {"negative lower bound", 2, extremes, -1, 0x40000000, true, {0, 1, 1, 1, 0}, 0},
        {"mode 1 over the same samples", 1, extremes, -1, 0x40000000, true, {0, U, U, U, U}, 0},
        {"mode 0 over the same samples", 0, extremes, -1, 0x40000000, true, {U, U, U, U, U}, 0},
        {"a single value range", 3, {5, 6, 4, 5}, 5, 5, true, {1, 0, 0, 1}, 0},
        {"no samples, mode 1", 1, {}, 0, 1, true, {1, U}, 1},
        {"no per-sample vector, mode 2", 2, extremes, -1, 0x40000000, false, {U}, 0},
    };
    for (const auto &c : cases)
        expectRange(c, kve_vecWithinRangeFract32);
}

// Runs the detector over x with an initial state; returns the outputs and leaves the final state in state.
std::vector<int32_t> detect(const std::vector<int32_t> &x, int32_t mode, int32_t &state)
{
    // Prefilled with 7, so any sample the detector skips shows up as 7 instead of passing for a 0
    // flag.
    std::vector<int32_t> out(x.size(), 7);
    kve_vecZeroCrossingDetectorFract32(x.data(), 1, out.data(), 1, mode, &state, static_cast<int32_t>(x.size()));
    return out;
}

TEST(ZeroCrossingKernel, ReportsTheCrossingsOfTheSelectedDirection)
{
    // INT32_MAX marks a reported crossing and 0 marks none.
    constexpr int32_t F = INT32_MAX;
    const std::vector<int32_t> signal = {5, 3, -2, -1, 4};
    const struct {
        const char *what;
        int32_t mode;
        int32_t state;
        std::vector<int32_t> samples;
        std::vector<int32_t> out;
        // The state after the last sample. In both cases ending on a zero sample it is 1, so a
        // zero counts on the positive side.
        int32_t finalState;
    } cases[] = {
        {"both directions from no sign", 0, 0, signal, {F, 0, F, 0, F}, 1},
        {"rising from a negative sign", 1, -1, signal, {F, 0, 0, 0, F}, 1},
        {"falling from a positive sign", -1, 1, signal, {0, 0, F, 0, 0}, 1},
        {"rising: no sign before the first sample reports nothing", 5, 0, {3, -1}, {0, 0}, -1},
        {"falling: no sign before the first sample reports nothing", -5, 0, {-3, 1, -1}, {0, 0, F}, -1},
        {"zero after a negative sample is a rising crossing", 1, 1, {-7, 0, 0, -1, 0}, {0, F, 0, 0, F}, 1},
        {"zero after a positive sample is no crossing", 0, 1, {1, 0, INT32_MIN, 0}, {0, 0, F, F}, 1},
        {"no samples leave the state as it was", 0, -1, {}, {}, -1},
    };
    for (const auto &c : cases) {
        // A copy, because the case table is const and the detector writes the state back.
        int32_t state = c.state;
        EXPECT_EQ(detect(c.samples, c.mode, state), c.out) << c.what;
        EXPECT_EQ(state, c.finalState) << c.what;
    }
}

// A noisy signal detected in one call must give what numpy finds, and so must the same signal split into two calls
// at any point, the state word carrying the sign across.
TEST(ZeroCrossingKernel, CarriesTheSignAcrossCalls)
{
    std::vector<int32_t> signal;
    uint32_t seed = 12345u;
    // A linear congruential sequence, shifted right by 4 to keep its sign. Samples 4, 13, 22 and
    // 31 are forced to zero so the zero handling is exercised.
    for (int i = 0; i < 37; ++i) {
        seed = seed * 1664525u + 1013904223u;
        signal.push_back(i % 9 == 4 ? 0 : static_cast<int32_t>(seed) >> 4);
    }
    std::vector<std::string> args;
    for (const int32_t x : signal)
        args.push_back(std::to_string(x));
    const std::vector<double> oracle = kvetest::runOracle("zero_crossings.py", args);
    // Nine runs (three modes times three initial states), each with one flag per sample followed
    // by the final state: 9 × 38 = 342 values, read in the same mode-then-state order as the loops
    // below.
    ASSERT_EQ(oracle.size(), 9 * (signal.size() + 1));
    auto next = oracle.begin();
    for (const int32_t mode : {0, 1, -1}) {
        for (const int32_t initial : {0, 1, -1}) {
            std::vector<int32_t> expected;
            for (size_t i = 0; i < signal.size(); ++i)
                expected.push_back(*next++ != 0.0 ? INT32_MAX : 0);
            const auto finalState = static_cast<int32_t>(*next++);
            const std::string run = "mode " + std::to_string(mode) + ", state " + std::to_string(initial);

            int32_t state = initial;
            EXPECT_EQ(detect(signal, mode, state), expected) << run << ", one call";
            EXPECT_EQ(state, finalState) << run << ", one call";

            // Split points run from 0 to the full length, so an empty head and an empty tail are
            // both called.
            for (size_t split = 0; split <= signal.size(); ++split) {
                const std::vector<int32_t> head(signal.begin(), signal.begin() + static_cast<ptrdiff_t>(split));
                const std::vector<int32_t> tail(signal.begin() + static_cast<ptrdiff_t>(split), signal.end());
                // Reset for every split, because the previous split left its final state here. It
                // is not reset between head and tail, so the state word alone carries the sign
                // across.
                state = initial;
                std::vector<int32_t> out = detect(head, mode, state);
                const std::vector<int32_t> rest = detect(tail, mode, state);
                out.insert(out.end(), rest.begin(), rest.end());
                EXPECT_EQ(out, expected) << run << ", split at " << split;
                EXPECT_EQ(state, finalState) << run << ", split at " << split;
            }
        }
    }
}

// Strided input and output (one channel of an interleaved block, written backward): the same flags as the
// contiguous call, and no word between or around the output samples written.
TEST(ZeroCrossingKernel, FollowsTheIncrements)
{
    // Includes a zero and a repeated value, so the strided path meets the same special cases as
    // the contiguous one.
    const std::vector<int32_t> signal = {4, -4, -9, 0, 7, -1, 2, 2, -3};
    const auto n = static_cast<int32_t>(signal.size());
    for (const int32_t mode : {0, 1, -1}) {
        int32_t state = 0;
        // The contiguous reference, starting from state 0 like the strided calls below.
        const std::vector<int32_t> expected = detect(signal, mode, state);

        // Samples sit at increment 2, like one channel of two interleaved. src[i] addresses the
        // i-th sample at that increment.
        GuardedVector src(n, 2);
        for (int32_t i = 0; i < n; ++i)
            src[i] = kvetest::bitsOf(signal[static_cast<size_t>(i)]);
        // Increment 3 leaves two words between outputs and -1 writes backward. want uses the same
        // layout, so the comparison also checks the gaps and guards.
        for (const int32_t dstInc : {3, -1}) {
            GuardedVector dst(n, dstInc);
            GuardedVector want(n, dstInc);
            for (int32_t i = 0; i < n; ++i)
                want[i] = kvetest::bitsOf(expected[static_cast<size_t>(i)]);
            int32_t stridedState = 0;
            kve_vecZeroCrossingDetectorFract32(src.as<int32_t>(), 2, dst.as<int32_t>(), dstInc, mode, &stridedState,
                                               n);
            EXPECT_EQ(dst.words(), want.words()) << "mode " << mode << ", output increment " << dstInc;
            // The strided call must end in the same state as the contiguous one.
            EXPECT_EQ(stridedState, state);
        }
    }
}

} // namespace range_and_crossing_test
