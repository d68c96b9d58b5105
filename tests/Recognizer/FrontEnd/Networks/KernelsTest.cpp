// The network kernels: the integer dot products against an exact model of their wrapping sums, and their two builds
// against each other on random rows at any alignment; the four-lane float dot product against a scalar model of its
// lanes, bit for bit; the double-precision build and the momentum update against exact models; the vector-unit
// probe on CPU descriptions of ARM and x86 machines, read once per process; the kernel selectors.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "kve/kve_recognizer_networks.h"
#include "support/OracleValues.h"

namespace kernels_test {

// Each double is converted to T element by element, so the result has exactly as many entries as
// the oracle supplied; a short read shows up in the callers' size checks.
template <class T> std::vector<T> asVector(const std::vector<double> &values)
{
    return std::vector<T>(values.begin(), values.end());
}

// The number of cases the oracle printed first; 0 when it printed nothing.
size_t caseCount(kvetest::OracleValues &v)
{
    // With zero cases, or no output at all, the callers' ASSERT_GT stops the test, so a broken
    // oracle cannot pass by checking nothing.
    return v.empty() ? 0 : static_cast<size_t>(v.takeOne());
}

TEST(NetworkDotKernels, IntegerKernelsFollowTheWrappingModel)
{
    // Each case is read in a fixed order: n, scale, n inputs, n 8-bit weights, n 16-bit weights,
    // then the two expected sums. Reading out of that order would misalign every later case.
    kvetest::OracleValues v("dot_kernels_model.py", {"integer", "35"});
    const size_t cases = caseCount(v);
    ASSERT_GT(cases, 0u);
    for (size_t c = 0; c < cases; ++c) {
        const auto n = static_cast<size_t>(v.takeOne());
        const auto scale = static_cast<uint16_t>(v.takeOne());
        const auto x = asVector<int16_t>(v.take(n));
        const auto w8 = asVector<int8_t>(v.take(n));
        const auto w16 = asVector<int16_t>(v.take(n));
        const auto expected8 = static_cast<int32_t>(v.takeOne());
        const auto expected16 = static_cast<int32_t>(v.takeOne());
        // Stops the case before any kernel runs when fewer than n values were left for x or w16.
        ASSERT_EQ(x.size(), n);
        ASSERT_EQ(w16.size(), n);
        SCOPED_TRACE("case " + std::to_string(c) + ", n = " + std::to_string(n) + ", scale " + std::to_string(scale));
        // The generic and vector build of each width must match the same model value, so both
        // builds are tied to one exact sum.
        EXPECT_EQ(dotS16S8Generic(x.data(), w8.data(), n, scale), expected8);
        EXPECT_EQ(dotS16S8Simd(x.data(), w8.data(), n, scale), expected8);
        EXPECT_EQ(dotS16S16Generic(x.data(), w16.data(), n, scale), expected16);
        EXPECT_EQ(dotS16S16Simd(x.data(), w16.data(), n, scale), expected16);
    }
}

// Rows of random length at random offsets (any alignment, any remainder after the vector steps), with values over
// the full range or all near one end, so sums both stay small and wrap many times past 2^31.
TEST(NetworkDotKernels, BothIntegerBuildsAgreeOnRandomRows)
{
    // The kSlack spare elements let a start offset of up to 16 still fit a row of kLongest, since
    // 4100 + 16 = 4116.
    constexpr size_t kLongest = 4100, kSlack = 16;
    // A fixed seed makes every trial, and so any failure, reproducible.
    std::mt19937 rng(35);
    std::vector<int16_t> x(kLongest + kSlack);
    std::vector<int8_t> w8(kLongest + kSlack);
    std::vector<int16_t> w16(kLongest + kSlack);
    for (int trial = 0; trial < 400; ++trial) {
        // Every third trial uses values near the top of the range, and the sign of x alternates
        // with parity. For example, trial 0 has x positive and trial 3 has x negative. Weights
        // stay positive, so all products share x's sign and the sum runs one way until it wraps.
        const bool extreme = trial % 3 == 0;
        const int sign = trial % 2 == 0 ? 1 : -1;
        std::uniform_int_distribution<int> full16(-32768, 32767), high16(30000, 32767);
        std::uniform_int_distribution<int> full8(-128, 127), high8(100, 127);
        // The whole buffer is refilled, slack included, so every offset reads fresh values.
        for (size_t i = 0; i < x.size(); ++i) {
            x[i] = static_cast<int16_t>(extreme ? sign * high16(rng) : full16(rng));
            w8[i] = static_cast<int8_t>(extreme ? high8(rng) : full8(rng));
            w16[i] = static_cast<int16_t>(extreme ? high16(rng) : full16(rng));
        }
        // The first 40 trials take n = 0 to 39 in turn, so each short length and each small
        // remainder is hit once; later trials draw n from 0 to kLongest.
        const size_t n =
            trial < 40 ? static_cast<size_t>(trial) : std::uniform_int_distribution<size_t>(0, kLongest)(rng);
        const size_t ox = std::uniform_int_distribution<size_t>(0, kSlack)(rng);
        const size_t ow = std::uniform_int_distribution<size_t>(0, kSlack)(rng);
        const auto scale = static_cast<uint16_t>(std::uniform_int_distribution<int>(0, 65535)(rng));
        SCOPED_TRACE("n = " + std::to_string(n) + ", offsets " + std::to_string(ox) + " " + std::to_string(ow));
        // No model is used here: the generic build is the reference for the vector build.
        EXPECT_EQ(dotS16S8Simd(x.data() + ox, w8.data() + ow, n, scale),
                  dotS16S8Generic(x.data() + ox, w8.data() + ow, n, scale));
        EXPECT_EQ(dotS16S16Simd(x.data() + ox, w16.data() + ow, n, scale),
                  dotS16S16Generic(x.data() + ox, w16.data() + ow, n, scale));
    }
}

// Every product -32768 x -32768: two of them side by side sum to 2^31, which a pairwise multiply-add must wrap as
// the 32-bit sum does.
TEST(NetworkDotKernels, BothIntegerBuildsWrapPairsOfLargestProducts)
{
    // Each 16-bit product is 2^30. For n = 33 the sum is 33 * 2^30 = 8 * 2^32 + 2^30, which wraps
    // to 2^30. For n = 1000 it is 250 * 2^32, which wraps to 0.
    for (size_t n : {2u, 8u, 16u, 24u, 33u, 1000u}) {
        const std::vector<int16_t> x(n, -32768), w16(n, -32768);
        const std::vector<int8_t> w8(n, -128);
        SCOPED_TRACE("n = " + std::to_string(n));
        EXPECT_EQ(dotS16S16Simd(x.data(), w16.data(), n, 65535), dotS16S16Generic(x.data(), w16.data(), n, 65535));
        EXPECT_EQ(dotS16S8Simd(x.data(), w8.data(), n, 65535), dotS16S8Generic(x.data(), w8.data(), n, 65535));
    }
}

// Null rows with n = 0 would fault on any read, so passing shows that no kernel touches memory for
// an empty row. The float results must be +0.0 exactly, since bit pattern 0 excludes -0.0.
TEST(NetworkDotKernels, EmptyRowsGiveZeroWithoutReading)
{
    EXPECT_EQ(dotS16S8Simd(nullptr, nullptr, 0, 65535), 0);
    EXPECT_EQ(dotS16S8Generic(nullptr, nullptr, 0, 65535), 0);
    EXPECT_EQ(dotS16S16Simd(nullptr, nullptr, 0, 65535), 0);
    EXPECT_EQ(dotS16S16Generic(nullptr, nullptr, 0, 65535), 0);
    EXPECT_EQ(std::bit_cast<uint32_t>(dotFloatSimd(nullptr, nullptr, 0)), 0u);
    EXPECT_EQ(std::bit_cast<uint32_t>(dotFloatGeneric(nullptr, nullptr, 0)), 0u);
}

// Eight accumulators in single precision, element k of each block of 8 fused into accumulator k; then the two
// four-lane halves added lane by lane, (lane 0 + lane 2) + (lane 1 + lane 3), and the tail fused one by one.
float laneModel(const float *a, const float *b, size_t n)
{
    // For n = 11, elements 0 to 7 go one each into acc[0..7]. The lanes are then acc[k] +
    // acc[k+4], and elements 8, 9 and 10 are fused onto the combined sum in that order.
    float acc[8] = {};
    size_t i = 0;
    for (; i + 8 <= n; i += 8)
        for (size_t k = 0; k < 8; ++k)
            acc[k] = std::fmaf(a[i + k], b[i + k], acc[k]);
    float lane[4];
    for (size_t k = 0; k < 4; ++k)
        lane[k] = acc[k] + acc[k + 4];
    // Float addition is not associative, so this pairing must match the kernel's order exactly for
    // the bits to agree.
    float sum = (lane[0] + lane[2]) + (lane[1] + lane[3]);
    // The tail is folded in after the lanes are combined. A row shorter than 8 is therefore fused
    // one element at a time, starting from +0.0.
    for (; i < n; ++i)
        sum = std::fmaf(a[i], b[i], sum);
    return sum;
}

TEST(NetworkDotKernels, FloatVectorKernelFollowsItsLaneOrderBitForBit)
{
    constexpr size_t kLongest = 4100, kSlack = 8;
    std::mt19937 rng(121);
    // Magnitudes spread over many octaves, so that any other order or an unfused step changes the last bits.
    std::uniform_real_distribution<float> mantissa(-1.0f, 1.0f);
    std::uniform_int_distribution<int> octave(-20, 20);
    std::vector<float> a(kLongest + kSlack), b(kLongest + kSlack);
    for (int trial = 0; trial < 300; ++trial) {
        for (size_t i = 0; i < a.size(); ++i) {
            // Only a is scaled, by 2^-20 to 2^20, while b stays within [-1, 1).
            a[i] = std::ldexp(mantissa(rng), octave(rng));
            b[i] = mantissa(rng);
        }
        const size_t n =
            trial < 40 ? static_cast<size_t>(trial) : std::uniform_int_distribution<size_t>(0, kLongest)(rng);
        // The offset moves only a, so the two rows sit at different alignments relative to each
        // other.
        const size_t offset = std::uniform_int_distribution<size_t>(0, kSlack)(rng);
        SCOPED_TRACE("n = " + std::to_string(n));
        // Comparing bits rather than values also separates -0.0 from +0.0.
        EXPECT_EQ(std::bit_cast<uint32_t>(dotFloatSimd(a.data() + offset, b.data(), n)),
                  std::bit_cast<uint32_t>(laneModel(a.data() + offset, b.data(), n)));
    }
}

TEST(NetworkDotKernels, FloatGenericKernelRoundsTheDoubleSumOnce)
{
    // The expected value is narrowed from the oracle's double by a single conversion to float, and
    // the kernel's result must equal it bit for bit.
    kvetest::OracleValues v("dot_kernels_model.py", {"float", "35"});
    const size_t cases = caseCount(v);
    ASSERT_GT(cases, 0u);
    for (size_t c = 0; c < cases; ++c) {
        const auto n = static_cast<size_t>(v.takeOne());
        const std::vector<float> a = v.takeFloats(n);
        const std::vector<float> b = v.takeFloats(n);
        const auto expected = static_cast<float>(v.takeOne());
        ASSERT_EQ(b.size(), n);
        SCOPED_TRACE("n = " + std::to_string(n));
        EXPECT_EQ(std::bit_cast<uint32_t>(dotFloatGeneric(a.data(), b.data(), n)), std::bit_cast<uint32_t>(expected));
    }
}

TEST(NetworkMomentumUpdate, EveryStepFollowsTheExactModel)
{
    kvetest::OracleValues v("dot_kernels_model.py", {"momentum", "35"});
    ASSERT_FALSE(v.empty());
    // Read order: rows, cols, steps, rate, momentum, the initial w and d, then x (cols values) and
    // e (rows values) for each step, and finally the expected w and d.
    const auto rows = static_cast<uint32_t>(v.takeOne());
    const auto cols = static_cast<uint32_t>(v.takeOne());
    const auto steps = static_cast<int>(v.takeOne());
    const auto rate = static_cast<float>(v.takeOne());
    const auto momentum = static_cast<float>(v.takeOne());
    std::vector<float> w = v.takeFloats(size_t{rows} * cols);
    std::vector<float> d = v.takeFloats(size_t{rows} * cols);
    // w and d carry over from step to step, so a difference at any step shows up in the final
    // values compared below.
    for (int s = 0; s < steps; ++s) {
        const std::vector<float> x = v.takeFloats(cols);
        const std::vector<float> e = v.takeFloats(rows);
        ASSERT_EQ(e.size(), rows);
        // The column count is passed before the row count.
        momentumUpdateGeneric(w.data(), cols, rows, x.data(), e.data(), d.data(), rate, momentum);
    }
    EXPECT_EQ(w, v.takeFloats(size_t{rows} * cols));
    EXPECT_EQ(d, v.takeFloats(size_t{rows} * cols));
}

// The probe pointed at a CPU description of the test's own; the next test probes the machine again.
class SimdProbe : public testing::Test {
protected:
    void TearDown() override
    {
        // Passing nullptr returns the probe to the machine's own description, and the file is
        // removed, so later tests start from no leftover state.
        simdProbeReset(nullptr);
        std::remove(path_.c_str());
    }

    void describe(const std::string &text)
    {
        // The temporary stream is closed at the end of this statement, so the file holds the whole
        // text before the probe is reset.
        std::ofstream(path_, std::ios::binary) << text;
        simdProbeReset(path_.c_str());
    }

    void describeNothing()
    {
        // Removing the file first leaves the probe pointing at a path that does not exist.
        std::remove(path_.c_str());
        simdProbeReset(path_.c_str());
    }

    // Deletes the file without resetting, to show what the probe keeps afterwards.
    void removeDescription() { std::remove(path_.c_str()); }

private:
    // The process id in the name keeps test processes running in parallel off each other's file.
    const std::string path_ = testing::TempDir() + "kve_cpuinfo_" + std::to_string(getpid());
};

struct Description {
    const char *name;
    std::string text;
    // The value afeats must hold once the probe has read this text; the text parser must return
    // the same value.
    uint32_t word;   // afeats after the probe
    int32_t verdict; // detectSimd
};

// "Features\t:" plus 600 copies of " x" is 1210 characters, so "neon asimd" starts past 1024 and
// the expected word equals that of an empty description.
const std::string kLongFeatures = "Features\t:" + [] {
    std::string filler;
    for (int i = 0; i < 600; ++i)
        filler += " x";
    return filler;
}() + " neon asimd \n";

const std::vector<Description> kDescriptions = {
    {"64-bit ARM: asimd without neon",
     "processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd evtstrm aes pmull sha1 sha2 crc32 cpuid\n"
     "CPU implementer\t: 0x41\n",
     5, 2},
    {"64-bit ARM: asimd last on the line", "processor\t: 0\nFeatures\t: fp evtstrm asimd\n", 1, 0},
    {"64-bit ARM: asimd at the end of the text", "Features\t: fp asimd", 1, 0},
    {"64-bit ARM: only longer names that begin with asimd", "Features\t: fp asimdhp asimddp asimdrdm \n", 1, 0},
    {"32-bit ARM with vfpv4", "Features\t: half thumb fastmult vfp edsp neon vfpv3 tls vfpv4 idiva idivt \n", 15, 2},
    {"32-bit ARM without vfpv4", "Features\t: swp half thumb fastmult vfp edsp neon vfpv3 tls \n", 11, 1},
    {"x86 with sse4_1 and fma",
     "processor\t: 0\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 sse sse2 ssse3 fma cx16 sse4_1 sse4_2 avx avx2\n",
     7, 2},
    {"x86: fma without sse4_1", "flags\t\t: fpu sse sse2 fma cx16 sse4_2\n", 5, 2},
    {"x86: sse4_1 without fma", "flags\t\t: fpu sse sse2 sse4_1 sse4_2 popcnt\n", 3, 1},
    {"x86: sse4_2 alone", "flags\t\t: fpu sse sse2 sse4_2 \n", 1, 0},
    {"the first flags line ends the scan", "flags\t\t: fpu sse\nflags\t\t: fpu sse4_1 fma \n", 1, 0},
    {"a features word must begin its line", "  Features\t: neon asimd \n model flags : sse4_1 fma \n", 1, 0},
    {"names past the first 1024 characters of a line", kLongFeatures, 1, 0},
    {"no features line", "processor\t: 0\nmodel name\t: something\n", 1, 0},
    {"an empty description", "", 1, 0},
};

TEST_F(SimdProbe, CpuDescriptionsGiveTheirFeatures)
{
    // Each description is checked twice: once through the text parser directly, and once written
    // to a file and read by the probe.
    for (const Description &d : kDescriptions) {
        SCOPED_TRACE(d.name);
        EXPECT_EQ(simdFeaturesFromText(d.text.c_str()), d.word);
        describe(d.text);
        EXPECT_EQ(detectSimd(), d.verdict);
        EXPECT_EQ(afeats.load(), d.word);
        // Any nonzero verdict gives the same acceleration text, the x86 rows included.
        EXPECT_STREQ(getAccelerationText(), d.verdict == 0 ? "No SIMD acceleration" : "Using AARCH64 acceleration");
    }
}

TEST_F(SimdProbe, ThisMachinesDescriptionIsReadLikeItsText)
{
    // A missing file gives an empty string, which the comparison below still handles like any
    // other text.
    std::ifstream file("/proc/cpuinfo");
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    simdProbeReset(nullptr);
    detectSimd();
    // The probe's reading of this machine must agree with parsing the same text directly.
    EXPECT_EQ(afeats.load(), simdFeaturesFromText(text.c_str()));
}

TEST_F(SimdProbe, TheDescriptionIsReadOnce)
{
    describe("Features\t: fp asimd evtstrm\n");
    EXPECT_STREQ(getAccelerationText(), "Using AARCH64 acceleration");
    removeDescription();
    // The text is unchanged after the file is gone, and detectSimd and afeats still report the
    // removed description. The result is kept until the next reset.
    EXPECT_STREQ(getAccelerationText(), "Using AARCH64 acceleration");
    EXPECT_EQ(detectSimd(), 2);
    EXPECT_EQ(afeats.load(), 5u);
}

TEST_F(SimdProbe, MissingDescriptionMeansTheGenericKernels)
{
    describeNothing();
    EXPECT_STREQ(getAccelerationText(), "No SIMD acceleration");
    // 1 is the same word that an empty description gives.
    EXPECT_EQ(afeats.load(), 1u);
    EXPECT_EQ(selectDotS16S8(1), &dotS16S8Generic);
    EXPECT_EQ(selectDotS16S16(1), &dotS16S16Generic);
    EXPECT_EQ(selectDotFloat(1), &dotFloatGeneric);
}

TEST_F(SimdProbe, SelectorsTakeTheVectorKernelsOnlyWhenAllowedAndFound)
{
    describe("Features\t: fp asimd neon \n");
    // An argument of 0 forces the generic kernels even when the vector unit is found.
    EXPECT_EQ(selectDotS16S8(0), &dotS16S8Generic);
    EXPECT_EQ(selectDotS16S16(0), &dotS16S16Generic);
    EXPECT_EQ(selectDotFloat(0), &dotFloatGeneric);
    EXPECT_EQ(selectDotS16S8(1), &dotS16S8Simd);
    // Both 1 and -1 take the vector kernels when the vector unit is found.
    EXPECT_EQ(selectDotS16S16(-1), &dotS16S16Simd);
    EXPECT_EQ(selectDotFloat(1), &dotFloatSimd);
    describe("Features\t: swp half thumb neon \n");
    // A line with neon but without asimd or vfpv4 gives verdict 1, and the float selector still
    // takes the vector kernel.
    EXPECT_EQ(detectSimd(), 1);
    EXPECT_EQ(selectDotFloat(1), &dotFloatSimd);
}

} // namespace kernels_test
