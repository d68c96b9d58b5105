// The network's fixed-point kernels: the int8 x int16 row products (four-lane, plain and the dispatching form)
// against exact sums from numpy, saturating ones included; the sigmoid against the logistic function; the scalar
// kernels' published cases as one table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Voice/Trigger/NetworkKernels.h"
#include "support/OracleValues.h"

namespace network_kernels_test {

constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin = std::numeric_limits<int32_t>::min();

using Product = void (*)(const int8_t *, const int16_t *, int32_t *, int32_t, int32_t);

// Each case in the stream gives rows and cols, then rows*cols weights, cols vector entries and
// rows expected sums, in that order. All three forms must produce those same 32-bit outputs for
// every case.
TEST(WakeWordNetworkKernels, RowProductsEqualTheExactSumsSaturatedTo32Bits)
{
    // Matrix and vector sit in buffers of exactly their size: ASan reports any read past a row.
    kvetest::OracleValues values("trigger_network.py", {"matvec", "11"});
    // The first value is the case count. Asserting it is positive keeps an empty or truncated
    // stream from passing with nothing checked.
    const auto cases = static_cast<int32_t>(values.takeOne());
    ASSERT_GT(cases, 0);
    // The forms are tried in turn on the same inputs, so any disagreement between them shows up as
    // a failure naming the form.
    const struct {
        const char *name;
        Product product;
    } forms[] = {{"four-lane", vtlMtxVecMultByteByShortNeon},
                 {"plain", vtlMtxVecMultByteByShortNaive},
                 {"dispatching", vtlMtxVecMultByteByShort}};
    for (int32_t c = 0; c < cases; ++c) {
        const auto rows = static_cast<int32_t>(values.takeOne());
        const auto cols = static_cast<int32_t>(values.takeOne());
        const std::vector<double> w = values.take(static_cast<size_t>(rows * cols));
        const std::vector<double> x = values.take(static_cast<size_t>(cols));
        const std::vector<double> expected = values.take(static_cast<size_t>(rows));
        ASSERT_EQ(expected.size(), static_cast<size_t>(rows));
        // The oracle's values come as doubles. Converting to int8 and int16 assumes they already
        // lie in those ranges.
        const std::vector<int8_t> matrix(w.begin(), w.end());
        const std::vector<int16_t> vector(x.begin(), x.end());
        for (const auto &form : forms) {
            SCOPED_TRACE(testing::Message() << form.name << " " << rows << "x" << cols << " case " << c);
            // out holds exactly rows entries, so a form that writes one row too many is reported
            // too.
            std::vector<int32_t> out(static_cast<size_t>(rows));
            form.product(matrix.data(), vector.data(), out.data(), rows, cols);
            // A double holds every int32 exactly, so the cast reproduces the oracle's
            // already-saturated sum without rounding.
            for (int32_t r = 0; r < rows; ++r)
                EXPECT_EQ(out[static_cast<size_t>(r)], static_cast<int32_t>(expected[static_cast<size_t>(r)]));
        }
    }
}

// The exact value treats the input as having 22 fraction bits (divide by 2^22) and the output as
// having 14 (1.0 is 16384). For an input of 2^22, that is 16384/(1+e^-1) ≈ 11977.6, which is the
// 11978 in the scalar table.
TEST(WakeWordNetworkKernels, SigmoidFollowsTheLogisticFunctionWithinTheTableStep)
{
    // The table samples every 1/128 and rounds to the nearest entry: 1/256 off in the input, at most a quarter of
    // it in the output (the sigmoid's slope), plus the entry's own rounding: 16.5 steps of 2^-14.
    int16_t previous = 0;
    // The sweep runs past ±2^25, which is ±8.0 with 22 fraction bits, so both saturated ends are
    // covered. The odd step of 9973 lands the inputs at many offsets inside the table's 2^22/128 =
    // 32768-wide intervals.
    for (int64_t x = -40000000; x <= 40000000; x += 9973) {
        const auto input = static_cast<int32_t>(x);
        const double exact = 16384.0 / (1.0 + std::exp(-static_cast<double>(input) / 4194304.0));
        const int16_t got = vtlMathSigmoidFix(input);
        ASSERT_NEAR(got, exact, 16.5) << input;
        // The output must never fall as the input rises. previous starts at 0, the lowest output
        // the table gives.
        ASSERT_GE(got, previous) << input;
        previous = got;
        if (input != 0) {
            // The pair must sum to exactly 16384, that is 1.0, with no rounding left over.
            ASSERT_EQ(got + vtlMathSigmoidFix(-input), 16384) << "sigmoid(-x) = 1 - sigmoid(x) at " << input;
        }
    }
}

// Every result is widened to int64 so 16-bit, 32-bit and 64-bit kernel results fit one table and
// one comparison.
struct KernelCase {
    const char *what;
    int64_t got;
    int64_t expected;
};

// Both helpers pass an initializer list as a pointer and a count, so an empty list reaches the
// kernel with a count of 0.
int32_t crsb(std::initializer_list<int32_t> v) { return vtlVecCrsbInt(v.begin(), static_cast<int32_t>(v.size())); }
int32_t sum(std::initializer_list<int32_t> v) { return vtlVecSumFix(v.begin(), static_cast<int32_t>(v.size())); }
// Runs the vector shift-and-demote kernel on a single element, giving its 16-bit result for one
// input x and shift k.
int16_t shiftRounded(int32_t x, int32_t k)
{
    int16_t out = 0;
    vtlVecQDemRShrGt(&x, &out, 1, k);
    return out;
}

// Worked cases. {1} has 31 leading zeros, one of them the sign, so it has 30 redundant sign bits.
// A set reports its least redundant element, and an empty set reports 31. For a rounded shift by
// 12, the rounding adds 2048 before shifting: 2048 gives 4096>>12 = 1, -2048 gives 0, and -2049
// gives -1. kMax would overflow if 2048 were added in 32 bits, yet it gives 32767.
TEST(WakeWordNetworkKernels, ScalarKernelCases)
{
    // kMax*kMax twice is about 2^63, which only the dot product's 64-bit result can hold.
    const int32_t big[2] = {kMax, kMax};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const KernelCase cases[] = {
        {"redundant sign bits of {0, -1}", crsb({0, -1}), 31},
        {"redundant sign bits of {1}", crsb({1}), 30},
        {"redundant sign bits of {2^30}", crsb({1073741824}), 0},
        {"redundant sign bits of {-2}", crsb({-2}), 30},
        {"redundant sign bits of {5, -2^30 - 1}", crsb({5, -1073741825}), 0},
        {"redundant sign bits of {3, -2^31}", crsb({3, kMin}), 0},
        {"redundant sign bits of nothing", crsb({}), 31},
        {"2.5 to fixed point rounds away from zero", vtlMathFloatToFixNoSat(2.5f, 0), 3},
        {"-2.5 to fixed point rounds away from zero", vtlMathFloatToFixNoSat(-2.5f, 0), -3},
        {"0.75 with 2 fraction bits", vtlMathFloatToFixNoSat(0.75f, 2), 3},
        {"half-away rounding is formed in single precision", vtlMathFloatToFixNoSat(0.49999997f, 0), 1},
        {"1.0 with 15 fraction bits", vtlMathFloatToFixNoSat(1.0f, 15), 32768},
        {"NaN to fixed point", vtlMathFloatToFixNoSat(nan, 4), 0},
        {"1e10 to fixed point saturates", vtlMathFloatToFixNoSat(1e10f, 0), kMax},
        {"-1e10 to fixed point saturates", vtlMathFloatToFixNoSat(-1e10f, 0), kMin},
        {"1.0 to 16-bit Q15 keeps the low half", vtlMathFloatToSFixNoSat(1.0f, 15), -32768},
        {"-0.5 to 16-bit Q15", vtlMathFloatToSFixNoSat(-0.5f, 15), -16384},
        {"sum of {2^31 - 1, 1} saturates", sum({kMax, 1}), kMax},
        {"sum of {-2^31, -1} saturates", sum({kMin, -1}), kMin},
        {"sum of {7, -9, 5}", sum({7, -9, 5}), 3},
        {"sum of nothing", sum({}), 0},
        {"dot product is not saturated", vtlVecDotProductInt(big, big, 2), 2 * int64_t{kMax} * kMax},
        {"dot product of nothing", vtlVecDotProductInt(big, big, 0), 0},
        {"add saturates up", vtlMathAddInt(kMax, 1), kMax},
        {"add saturates down", vtlMathAddInt(kMin, -1), kMin},
        {"16-bit saturation up", vtlMathSaturateShort(40000), 32767},
        {"16-bit saturation down", vtlMathSaturateShort(-40000), -32768},
        {"rounded shift by 12: a half rounds up", shiftRounded(2048, 12), 1},
        {"rounded shift by 12: below a half", shiftRounded(2047, 12), 0},
        {"rounded shift by 12: minus a half", shiftRounded(-2048, 12), 0},
        {"rounded shift by 12: beyond minus a half", shiftRounded(-2049, 12), -1},
        {"rounded shift of the largest sum does not overflow", shiftRounded(kMax, 12), 32767},
        {"rounded shift by 1 saturates", shiftRounded(-70000, 1), -32768},
        {"rounded shift by 40 is 0", shiftRounded(kMin, 40), 0},
        {"sigmoid of 0", vtlMathSigmoidFix(0), 8192},
        {"sigmoid of 1.0", vtlMathSigmoidFix(1 << 22), 11978},
        {"sigmoid of -1.0", vtlMathSigmoidFix(-(1 << 22)), 16384 - 11978},
        {"sigmoid at the table's end", vtlMathSigmoidFix(33554431), 16379},
        {"sigmoid past the table's end", vtlMathSigmoidFix(33554432), 16384},
        {"sigmoid at the table's negative end", vtlMathSigmoidFix(-33554431), 5},
        {"sigmoid past the table's negative end", vtlMathSigmoidFix(-33554432), 0},
    };
    // Each row is checked on its own, and its text names the failing case.
    for (const KernelCase &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.what;
    // The scales are powers of two, so exact float equality holds. -3072/2^10 = -3, -16384/2^14 =
    // -1, and 1/2^15 is exact.
    EXPECT_EQ(vtlMathFixToFloat(-3072, 10), -3.0f);
    EXPECT_EQ(vtlMathSFixToFloat(-16384, 14), -1.0f);
    EXPECT_EQ(vtlMathSFixToFloat(1, 15), 1.0f / 32768.0f);
}

TEST(WakeWordNetworkKernels, VectorKernelsWorkElementwise)
{
    const int32_t a[5] = {kMax, kMin, 100, -7, 40000};
    const int32_t b[5] = {1, -1, -300, 7, 0};
    int32_t sums[5];
    // The add saturates per element: kMax+1 stays kMax and kMin-1 stays kMin. 100-300 gives -200
    // and -7+7 gives 0.
    vtlVecAddFix(a, b, sums, 5);
    EXPECT_EQ(std::vector<int32_t>(sums, sums + 5), (std::vector<int32_t>{kMax, kMin, -200, 0, 40000}));
    int16_t saturated[5], demoted[5], sigmoid[5];
    vtlVecSaturateShort(a, saturated, 5);
    vtlVecQDem(a, demoted, 5);
    vtlVecSigmoidFix(b, sigmoid, 5);
    // Saturation and demotion agree on these inputs: 40000 and kMax clamp to 32767, kMin clamps to
    // -32768, and small values pass through.
    const std::vector<int16_t> expected = {32767, -32768, 100, -7, 32767};
    EXPECT_EQ(std::vector<int16_t>(saturated, saturated + 5), expected);
    EXPECT_EQ(std::vector<int16_t>(demoted, demoted + 5), expected);
    // b[4] is 0, and the sigmoid of 0 is 8192, half of 16384.
    EXPECT_EQ(sigmoid[4], 8192);
    int16_t untouched = 99;
    // With a count of 0, nothing may be written, so the sentinel value 99 must survive.
    vtlVecSaturateShort(a, &untouched, 0);
    EXPECT_EQ(untouched, 99);
}

TEST(WakeWordNetworkKernels, VectorFormsGiveTheScalarResultsInEveryLane)
{
    // The vector forms take eight values at a time and the rest one by one: the table's ends, the sign change and
    // the sums that overflow either way sit at every position of a block and in the tail.
    const int32_t edge = 33554431;
    // The special values are the int32 extremes, the table ends ±edge and their neighbours, the
    // values around zero, and the edges of the 16-bit range.
    const std::vector<int32_t> special = {kMin, kMin + 1, -edge - 1, -edge, -edge + 1, -16385, -16384, -1, 0, 1,
                                          16383, 16384, 32767, 32768, edge - 1, edge, edge + 1, kMax - 1, kMax};
    std::vector<int32_t> x, y;
    uint32_t state = 12345;
    // There are 19 special values and 157 = 8*19+5 entries. Because 19 and 8 share no factor, each
    // special value lands at all eight lane positions within the first 152 entries. The last 5
    // entries form the one-by-one tail.
    for (size_t i = 0; i < 8 * special.size() + 5; ++i) {
        // A linear congruential step with a fixed seed makes the run repeatable. The unsigned
        // arithmetic wraps, which is defined behaviour.
        state = state * 1664525u + 1013904223u;
        x.push_back(special[i % special.size()]);
        // Every third y is also a special value, so extreme pairs overflow upward and downward.
        // The rest are pseudo-random 32-bit values.
        y.push_back(i % 3 == 0 ? special[(i / 3) % special.size()] : static_cast<int32_t>(state));
    }
    const auto n = static_cast<int32_t>(x.size());
    std::vector<int16_t> sigmoids(x.size());
    std::vector<int32_t> sums(x.size());
    vtlVecSigmoidFix(x.data(), sigmoids.data(), n);
    vtlVecAddFix(x.data(), y.data(), sums.data(), n);
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(sigmoids[i], vtlMathSigmoidFix(x[i])) << "sigmoid of " << x[i] << " at " << i;
        ASSERT_EQ(sums[i], vtlMathAddInt(x[i], y[i])) << x[i] << " + " << y[i] << " at " << i;
    }
}

} // namespace network_kernels_test
