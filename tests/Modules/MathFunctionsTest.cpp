// The float math modules against single-precision references from numpy: every unary class over one shared input
// vector through every path (out of place, in place, into an output shorter than its input), the two-input and
// two-output classes, the published values of the decibel floors, rounding and sign, complex signs, and the wirings
// that are refused.
#include "Modules/MathTestSupport.h"

namespace math_functions_test {

using namespace mathtest;

constexpr float kInf = INFINITY;
constexpr float kNaN = NAN;

// Odd in length (16 + 3 x 4 + 1), so the blocks of sixteen and of four and the one-by-one tail all run. No
// subnormal numbers: the library reads them as zero.
const std::vector<float> kInputs = {
    0.0f,  -0.0f,  0.3f,  -0.3f,  0.5f,  -0.5f,   0.999f, -1.0f,  1.0f,    1.5f,       -1.5f, 2.5f, -2.5f, 3.0f, -7.25f,
    10.0f, -10.0f, 40.0f, -40.0f, 88.5f, -103.0f, 200.0f, 1e-30f, -1e-30f, 12345.678f, -1e6f, kInf, -kInf, kNaN,
};

// The references: the float library's functions, correctly rounded, are met within 2 units in the last place (the
// platform's are within 1); forms built only of exactly rounded steps (division, square root, rounding, the
// polynomials) give the very word. The one exception is Undb20Approx, whose four-lane blocks split a level just
// below a whole negative t the other way (the fraction a hair below 0, not a hair below 1), where the quintic is up
// to 0.4 % from 2^t: within 2^16 units.
struct Unary {
    uint32_t classId;
    const char *oracle;
    int64_t ulps;
};

const Unary kUnary[] = {
    {kAcos, "acos", 2},
    {kAsin, "asin", 2},
    {kAtan, "atan", 2},
    {kCos, "cos", 2},
    {kCosh, "cosh", 2},
    {kSin, "sin", 2},
    {kSinh, "sinh", 2},
    {kTan, "tan", 2},
    {kTanh, "tanh", 2},
    {kExp, "exp", 2},
    {kLog, "log", 2},
    {kLog10, "log10", 2},
    {kLog2, "log2", 2},
    {kDb10, "db10", 2},
    {kDb20, "db20", 2},
    {kDb10Approx, "db10approx", 0},
    {kDb20Approx, "db20approx", 0},
    {kUndb10, "undb10", 2},
    {kUndb20, "undb20", 2},
    {kUndb10Approx, "undb10approx", 0},
    {kUndb20Approx, "undb20approx", 1 << 16},
    {kPow10toX, "pow10tox", 2},
    {kSqrt, "sqrt", 0},
    {kReciprocal, "reciprocal", 0},
    {kCeil, "ceil", 0},
    {kFloor, "floor", 0},
    {kRound, "round", 0},
    {kSign, "sign", 0},
};

TEST_F(MathModules, UnaryClassesFollowTheirFunctionInPlaceOutOfPlaceAndIntoAShortOutput)
{
    const uint32_t n = static_cast<uint32_t>(kInputs.size());
    std::vector<std::string> args{"unary"};
    for (const Unary &u : kUnary)
        args.emplace_back(u.oracle);
    appendGroup(args, {kInputs.begin(), kInputs.end()});
    const std::vector<double> want = kvetest::runOracle("math_modules.py", args);
    ASSERT_EQ(want.size(), std::size(kUnary) * n);

    constexpr uint32_t kShort = 19;
    for (size_t k = 0; k < std::size(kUnary); ++k) {
        const Unary &u = kUnary[k];
        GenericWire *in = wire(1, n);
        GenericWire *out = wire(1, n);
        GenericWire *both = wire(1, n);
        ClassModule *apart = build(u.classId, 0x101, {in, out});
        ClassModule *inPlace = build(u.classId, 0x101, {both, both});
        ASSERT_NE(apart, nullptr);
        ASSERT_NE(inPlace, nullptr);
        load(in, kInputs);
        load(both, kInputs);
        pump(apart);
        pump(inPlace);
        const std::vector<float> got = samples(out, n);
        for (uint32_t i = 0; i < n; ++i) {
            const float w = static_cast<float>(want[k * n + i]);
            EXPECT_TRUE(matches(got[i], w, u.ulps))
                << u.oracle << "(" << kInputs[i] << ") = " << got[i] << ", reference " << w;
            EXPECT_EQ(bitsOf(data(both)[i]), bitsOf(got[i])) << u.oracle << " in place at " << i;
        }

        // The output cut short after construction: what it still holds is written, nothing past it.
        reshape(out, kShort);
        expectWritesOnly(apart, out, got, kShort, u.oracle);
    }
}

// An output one word ahead of its input on the same buffer: sample by sample, each sample reads the word the one
// before it has just written, so the first sample's result runs through the whole block. Blocks of four would read
// four input words before writing any and give another answer.
TEST_F(MathModules, RoundingAndSignOnAnOutputOverlappingTheirInputGiveTheSampleBySampleResult)
{
    struct Case {
        uint32_t classId;
        float first;
    } cases[] = {{kFloor, 2.0f}, {kCeil, 3.0f}, {kRound, 3.0f}, {kSign, 1.0f}};
    constexpr uint32_t n = 13;
    for (const Case &c : cases) {
        GenericWire *in = wire(1, n + 1);
        GenericWire *out = wire(1, n);
        ClassModule *m = build(c.classId, 0x101, {in, out});
        ASSERT_NE(m, nullptr);
        std::vector<float> x(n + 1);
        for (uint32_t i = 0; i <= n; ++i)
            x[i] = 2.5f - 1.75f * static_cast<float>(i);
        load(in, x);
        reshape(in, n);
        out->buffer = data(in) + 1;
        pump(m);
        EXPECT_EQ(samples(out, n), std::vector<float>(n, c.first)) << std::hex << c.classId;
    }
}

TEST_F(MathModules, DecibelFloorsRoundingAndSignGiveTheirPublishedValues)
{
    struct Case {
        uint32_t classId;
        float x;
        float y;
    } cases[] = {
        {kDb10, 0.0f, -379.29779052734375f},
        {kDb10, -0.0f, -379.29779052734375f},
        {kDb10Approx, 0.0f, -379.29779052734375f},
        {kDb20, 0.0f, -758.5955810546875f},
        {kDb10, 1.0f, 0.0f},
        {kUndb10, 0.0f, 1.0f},
        {kUndb20, 0.0f, 1.0f},
        {kPow10toX, 0.0f, 1.0f},
        {kRound, -2.5f, -2.0f},
        {kRound, 2.5f, 3.0f},
        {kRound, -0.5f, 0.0f},
        {kSign, -0.0f, 0.0f},
        {kSign, kNaN, 1.0f},
        {kSign, -kInf, -1.0f},
        {kSqrt, -4.0f, 2.0f},
        {kReciprocal, -0.0f, -kInf},
    };
    for (const Case &c : cases) {
        GenericWire *in = wire(1, 1);
        GenericWire *out = wire(1, 1);
        ClassModule *m = build(c.classId, 0x101, {in, out});
        ASSERT_NE(m, nullptr);
        data(in)[0] = c.x;
        pump(m);
        EXPECT_EQ(bitsOf(data(out)[0]), bitsOf(c.y))
            << std::hex << c.classId << " of " << c.x << " gave " << data(out)[0];
    }
}

// Pairs that reach the zeros, infinities and NaN of each function, and divisors of both signs.
const std::vector<float> kA = {-1.0f, 5.5f,  -7.25f, 0.0f,    -0.0f, 2.0f,  3.0f, -3.0f, 10.0f, 0.5f, -0.5f,
                               7.0f,  1e-3f, 100.0f, -100.0f, kInf,  -kInf, kNaN, 1.0f,  4.0f,  2.5f};
const std::vector<float> kB = {3.0f, 2.0f, 1.5f, 3.0f,  2.0f, -0.5f, -2.0f, 0.0f, 0.0f, 2.5f, -3.0f,
                               kInf, 1.0f, 0.1f, -0.1f, 2.0f, 3.0f,  1.0f,  kNaN, 0.5f, 3.0f};
// Ldexp's second input is integer words: exponents that stay in range, overflow, underflow and the extremes.
const std::vector<int32_t> kExponents = {1, -1, 0,  5, 3, -126, 127, 200,       -200,      10, -10,
                                         2, 0,  -3, 3, 1, 1,    0,   INT32_MAX, INT32_MIN, 4};

TEST_F(MathModules, TwoInputClassesFollowTheirFunctionAndStopAtTheShorterInput)
{
    struct Binary {
        uint32_t classId;
        const char *oracle;
        int64_t ulps;
    } classes[] = {
        {kAtan2, "atan2", 2},
        {kPow, "pow", 2},
        {kFmod, "fmod", 0},
        {kLdexp, "ldexp", 0},
    };
    const uint32_t n = static_cast<uint32_t>(kA.size());
    std::vector<std::string> args{"binary"};
    for (const Binary &c : classes) {
        args.emplace_back(c.oracle);
        appendGroup(args, {kA.begin(), kA.end()});
        if (c.classId == kLdexp)
            appendGroup(args, {kExponents.begin(), kExponents.end()});
        else
            appendGroup(args, {kB.begin(), kB.end()});
        args.emplace_back("--");
    }
    args.pop_back();
    const std::vector<double> want = kvetest::runOracle("math_modules.py", args);
    ASSERT_EQ(want.size(), std::size(classes) * n);

    constexpr uint32_t kShort = 15;
    for (size_t k = 0; k < std::size(classes); ++k) {
        const Binary &c = classes[k];
        GenericWire *a = wire(1, n);
        GenericWire *b = wire(1, n);
        GenericWire *out = wire(1, n);
        ClassModule *m = build(c.classId, 0x102, {a, b, out});
        ASSERT_NE(m, nullptr);
        load(a, kA);
        if (c.classId == kLdexp)
            load(b, kExponents);
        else
            load(b, kB);
        pump(m);
        const std::vector<float> got = samples(out, n);
        for (uint32_t i = 0; i < n; ++i) {
            const float w = static_cast<float>(want[k * n + i]);
            EXPECT_TRUE(matches(got[i], w, c.ulps))
                << c.oracle << "(" << kA[i] << ", sample " << i << ") = " << got[i] << ", reference " << w;
        }

        reshape(b, kShort);
        expectWritesOnly(m, out, got, kShort, c.oracle);
    }
}

TEST_F(MathModules, FrexpAndModfSplitEverySampleIntoBothOutputs)
{
    const uint32_t n = static_cast<uint32_t>(kInputs.size());
    std::vector<std::string> args{"split", "frexp", "modf"};
    appendGroup(args, {kInputs.begin(), kInputs.end()});
    const std::vector<double> want = kvetest::runOracle("math_modules.py", args);
    ASSERT_EQ(want.size(), 4u * n);

    for (const uint32_t classId : {kFrexp, kModf}) {
        const double *first = want.data() + (classId == kFrexp ? 0 : 2 * n);
        const double *second = first + n;
        GenericWire *in = wire(1, n);
        GenericWire *one = wire(1, n);
        GenericWire *two = wire(1, n);
        GenericWire *shared = wire(1, n);
        GenericWire *other = wire(1, n);
        ClassModule *apart = build(classId, 0x201, {in, one, two});
        // The first output on the input's own buffer.
        ClassModule *inPlace = build(classId, 0x201, {shared, shared, other});
        ASSERT_NE(apart, nullptr);
        ASSERT_NE(inPlace, nullptr);
        load(in, kInputs);
        load(shared, kInputs);
        pump(apart);
        pump(inPlace);
        for (uint32_t i = 0; i < n; ++i) {
            const float wantFirst = static_cast<float>(first[i]);
            EXPECT_TRUE(matches(data(one)[i], wantFirst, 0)) << std::hex << classId << " first of " << kInputs[i];
            EXPECT_TRUE(matches(data(shared)[i], wantFirst, 0)) << std::hex << classId << " in place, " << kInputs[i];
            if (classId == kFrexp) {
                EXPECT_EQ(data<int32_t>(two)[i], static_cast<int32_t>(second[i])) << "exponent of " << kInputs[i];
                EXPECT_EQ(data<int32_t>(other)[i], static_cast<int32_t>(second[i])) << "in place, " << kInputs[i];
            } else {
                EXPECT_TRUE(matches(data(two)[i], static_cast<float>(second[i]), 0)) << "whole of " << kInputs[i];
                EXPECT_TRUE(matches(data(other)[i], static_cast<float>(second[i]), 0)) << "in place, " << kInputs[i];
            }
        }

        constexpr uint32_t kShort = 11;
        reshape(two, kShort);
        mark(one, n);
        mark(two, n);
        pump(apart);
        EXPECT_TRUE(untouched(one, kShort, n)) << std::hex << classId << " wrote past its shorter second output";
        EXPECT_TRUE(untouched(two, kShort, n)) << std::hex << classId << " wrote past its second output";
        EXPECT_FALSE(untouched(one, 0, kShort));
    }
}

TEST_F(MathModules, SignOfAComplexWireIsTheUnitPhasorOfEveryPair)
{
    const float half = static_cast<float>(std::sqrt(0.5));
    // (re, im) pairs and their phasors, from |z| = sqrt(re^2 + im^2); pairs far above and below the square root of
    // the float range keep their direction.
    const std::vector<float> z = {3.0f, 4.0f,  0.0f,  0.0f,   -2.0f,   0.0f,   0.0f,  -5.0f,
                                  5.0f, 12.0f, 1e30f, -1e30f, -3e-30f, 4e-30f, 3e20f, 4e20f};
    const std::vector<float> unit = {0.6f,
                                     0.8f,
                                     0.0f,
                                     0.0f,
                                     -1.0f,
                                     0.0f,
                                     0.0f,
                                     -1.0f,
                                     static_cast<float>(5.0 / 13.0),
                                     static_cast<float>(12.0 / 13.0),
                                     half,
                                     -half,
                                     -0.6f,
                                     0.8f,
                                     0.6f,
                                     0.8f};
    GenericWire *in = wire(2, 8, true);
    GenericWire *out = wire(2, 8, true);
    GenericWire *both = wire(2, 8, true);
    ClassModule *apart = build(kSign, 0x101, {in, out});
    ClassModule *inPlace = build(kSign, 0x101, {both, both});
    ASSERT_NE(apart, nullptr);
    ASSERT_NE(inPlace, nullptr);
    load(in, z);
    load(both, z);
    pump(apart);
    pump(inPlace);
    for (size_t i = 0; i < z.size(); ++i) {
        EXPECT_TRUE(matches(data(out)[i], unit[i], 1)) << "word " << i << " gave " << data(out)[i];
        EXPECT_EQ(bitsOf(data(both)[i]), bitsOf(data(out)[i])) << "in place, word " << i;
    }

    // Five words on a complex wire are two pairs and half of one: the pairs are written, the lone word is not.
    GenericWire *oddIn = wire(1, 5, true);
    GenericWire *oddOut = wire(1, 5, true);
    ClassModule *odd = build(kSign, 0x101, {oddIn, oddOut});
    ASSERT_NE(odd, nullptr);
    load(oddIn, std::vector<float>{3.0f, 4.0f, 0.0f, -2.0f, 7.0f});
    mark(oddOut, 5);
    pump(odd);
    EXPECT_EQ(samples(oddOut, 4), (std::vector<float>{0.6f, 0.8f, 0.0f, -1.0f}));
    EXPECT_TRUE(untouched(oddOut, 4, 5));
}

TEST_F(MathModules, WiringsWithFewerWiresThanProcessReadsAreRefused)
{
    struct Case {
        uint32_t classId;
        uint32_t wireWord;
    } cases[] = {
        {kSin, 0x001},   {kSin, 0x100},   {kAtan2, 0x101}, {kPow, 0x101},       {kFmod, 0x101},
        {kLdexp, 0x101}, {kFrexp, 0x101}, {kModf, 0x101},  {kRemainder, 0x100}, {kRemainder, 0x002},
    };
    for (const Case &c : cases) {
        GenericWire *w0 = wire(1, 4);
        GenericWire *w1 = wire(1, 4);
        int32_t status = KVE_OK;
        ClassModule *m = engine_.module(c.classId, c.wireWord, {w0, w1}, {0}, &status);
        EXPECT_EQ(m, nullptr) << std::hex << c.classId << " wired " << c.wireWord;
        EXPECT_EQ(status, KVE_E_ARG_COUNT) << std::hex << c.classId << " wired " << c.wireWord;
    }
}

} // namespace math_functions_test
