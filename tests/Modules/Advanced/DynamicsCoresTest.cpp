// The gain-computing dynamics modules: static gains of the expanders and compressors against closed forms, their
// fixed-point forms bit-exact against an integer model, the ducker's hold and release counted in blocks, slew limits
// per unit, envelope stages and the mask handling of the envelope's Set, and the guards on what a layout writes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Modules/Advanced/DynamicsCores.h"
#include "support/ModuleFixture.h"
#include "support/ModuleVariables.h"
#include "support/PythonOracle.h"
#include "support/TestEngine.h"

namespace dynamics_cores_test {

using kvetest::bitsOf;
using kvetest::privateArray;
using kvetest::variable;

// Each Fract32 form's identifier is one below its float form's: 0xBEEF0CB0 against 0xBEEF0CB1, and
// likewise for the compressor, expander and ducker.
constexpr uint32_t kAttackRelease = 0xBEEF0CB1u;
constexpr uint32_t kAttackReleaseFract32 = 0xBEEF0CB0u;
constexpr uint32_t kCompressor = 0xBEEF0CB3u;
constexpr uint32_t kCompressorFract32 = 0xBEEF0CB2u;
constexpr uint32_t kAgcFract32 = 0xBEEF0CB4u;
constexpr uint32_t kVariableAttackRelease = 0xBEEF0CB5u;
constexpr uint32_t kEnvelope = 0xBEEF0CBCu;
constexpr uint32_t kExpander = 0xBEEF0CEFu;
constexpr uint32_t kExpanderFract32 = 0xBEEF0CEEu;
constexpr uint32_t kDucker = 0xBEEF0CF1u;
constexpr uint32_t kDuckerFract32 = 0xBEEF0CF0u;
constexpr uint32_t kSlew = 0xBEEF0D37u;

// SetUp gives these twelve descriptors to the engine, one for each identifier above, so build and
// buildWith can resolve them.
const ModClassDescriptor *const kTable[] = {
    &kve_modAGCAttackReleaseClass.record,         &kve_modAGCAttackReleaseFract32Class.record,
    &kve_modAGCCompressorCoreClass.record,        &kve_modAGCCompressorCoreFract32Class.record,
    &kve_modAGCCoreFract32Class.record,           &kve_modAGCVariableAttackReleaseClass.record,
    &kve_modAttackDecaySustainReleaseClass.record, &kve_modDownwardExpanderCoreClass.record,
    &kve_modDownwardExpanderCoreFract32Class.record, &kve_modDuckerClass.record,
    &kve_modDuckerFract32Class.record,            &kve_modSlewRateLimiterClass.record,
};

// Module arguments travel as uint32 words, so a float parameter is passed as its bit pattern. db
// turns a linear amplitude into decibels, so db(0.1) is -20.
uint32_t f(float v) { return bitsOf(v); }
double db(double linear) { return 20.0 * std::log10(linear); }
Fract32 q31(double v) { return static_cast<Fract32>(std::lround(v * 2147483648.0)); }

class DynamicsCores : public kvetest::ModuleFixture {
protected:
    // Every test in this fixture resolves its class identifiers through kTable.
    void SetUp() override { useTable(kTable); }

    // A module built with arguments assembled at run time.
    ClassModule *buildWith(uint32_t cls, uint32_t wireWord, std::vector<GenericWire *> wires,
                           std::vector<uint32_t> args)
    {
        // The status is reported through EXPECT_NE, which does not stop the test, so a refused
        // module still comes back as null. Callers assert on the pointer before using it.
        int32_t status = KVE_OK;
        ClassModule *m = ClassModule_Constructor3(engine_.get(), cls, &status, wireWord, wires.data(),
                                                  static_cast<uint32_t>(args.size()), args.data());
        EXPECT_NE(m, nullptr) << "status " << status;
        return m;
    }

    // Runs a mono gain computer on a constant level for `blocks` blocks and returns the last gain, linear.
    template <class T> double steadyGain(ClassModule *m, GenericWire *in, GenericWire *out, T level, int blocks)
    {
        // A constant input on every word of the wire lets the detector and smoother converge on
        // one steady level.
        std::fill_n(data<T>(in), kve::kit::wireWords(in), level);
        for (int b = 0; b < blocks; ++b)
            pump(m);
        // The last word of the last block is read because it has had the most samples to settle.
        const T g = data<T>(out)[kve::kit::wireWords(out) - 1];
        // A float gain is already linear. A Fract32 gain is Q31, so it is scaled by 2^-31, and
        // INT32_MAX reads as just under 1.
        if constexpr (std::is_same_v<T, float>)
            return g;
        else
            return g * 0x1p-31;
    }
};

// Each word is sent as a decimal string, with the mode placed first. The model's numbers come back
// as doubles and are truncated toward zero to int64 for exact comparison with module words.
std::vector<int64_t> oracle(const std::string &mode, const std::vector<int64_t> &words)
{
    std::vector<std::string> args;
    for (int64_t w : words)
        args.push_back(std::to_string(w));
    args.insert(args.begin(), mode);
    const std::vector<double> r = kvetest::runOracle("dynamics_fixed_point.py", args);
    return std::vector<int64_t>(r.begin(), r.end());
}

// ---- Downward expanders ----

// The expander's gain in dB at a detected level L: unity from threshold + knee up, (ratio - 1) dB per dB below
// threshold - knee, and the quadratic that meets both in between.
double expanderDb(double level, double threshold, double ratio, double knee)
{
    // Worked example with threshold -40, ratio 3 and knee 6. A level of -37 gives over = -3 and a
    // gain of -2 × 9 / 24 = -0.75 dB. At -46 the quadratic gives -12 dB, which is the same as the
    // straight branch, -2 × 6. With a knee of 0 one of the first two returns is always taken, so
    // the division by 4 × knee never runs.
    if (level >= threshold + knee)
        return 0.0;
    if (level < threshold - knee)
        return -(ratio - 1.0) * (threshold - level);
    const double over = level - threshold - knee;
    return (1.0 - ratio) * over * over / (4.0 * knee);
}

TEST_F(DynamicsCores, ExpanderStaticGainsMatchTheClosedFormOnBothSidesOfTheKnee)
{
    const float threshold = -40.0f;
    const float ratio = 3.0f;
    // With a 6 dB knee the soft region runs from -46 to -34. The list covers both of its edges,
    // points inside it, and -45.99 and -46.01 on either side of its lower edge.
    const double levels[] = {-10.0, -20.0, -34.0, -35.0, -37.0, -40.0, -43.0, -45.99, -46.01, -60.0, -90.0};
    for (float knee : {0.0f, 6.0f}) {
        for (uint32_t cls : {kExpander, kExpanderFract32}) {
            for (double level : levels) {
                // Fresh wires and a fresh module for every level, so no detector state carries
                // over from the previous level.
                GenericWire *in = engine_.wire(1, 32);
                GenericWire *out = engine_.wire(1, 32);
                const double amplitude = std::pow(10.0, level / 20.0);
                // Times of 0 make the detector follow the level at once.
                double gain = 0.0;
                if (cls == kExpander) {
                    // The float class takes nine argument words and the Fract32 class thirteen.
                    // Everything after threshold, ratio and knee is left 0.
                    ClassModule *m = build(cls, 0x101, {in, out}, {f(threshold), f(ratio), f(knee), 0, 0, 0, 0, 0, 0});
                    // Because the detector follows the level at once, two blocks of a constant
                    // level are enough to reach the static gain.
                    gain = steadyGain(m, in, out, static_cast<float>(amplitude), 2);
                } else {
                    ClassModule *m = build(cls, 0x101, {in, out},
                                           {f(threshold), f(ratio), f(knee), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
                    gain = steadyGain(m, in, out, q31(amplitude), 2);
                }
                const std::string what = "class " + std::to_string(cls) + " knee " + std::to_string(knee) +
                                         " level " + std::to_string(level);
                EXPECT_NEAR(db(gain), expanderDb(level, threshold, ratio, knee), 0.05) << what;
                // At least 1 dB above the knee the gain must be exactly unity, not just close to
                // it. For a 6 dB knee that admits only -10 and -20. For knee 0 it also admits -34,
                // -35 and -37, and leaves out the boundary level -40.
                if (level >= threshold + knee + 1.0)
                    EXPECT_EQ(gain, cls == kExpander ? 1.0 : INT32_MAX * 0x1p-31) << what;
            }
        }
    }
}

TEST_F(DynamicsCores, ExpanderFract32MatchesTheIntegerModelSampleBySample)
{
    struct Case {
        float ratio, knee, attackMs, releaseMs;
    };
    // The third case has zero times and a 30 dB knee, so the knee's quadratic covers -60 to 0 dB
    // and most of the block falls inside it.
    const Case cases[] = {{2.0f, 0.0f, 1.0f, 20.0f}, {4.0f, 10.0f, 0.5f, 5.0f}, {1.5f, 30.0f, 0.0f, 0.0f}};
    for (const Case &c : cases) {
        GenericWire *in = engine_.wire(1, 64);
        GenericWire *out = engine_.wire(1, 64);
        ClassModule *m = build(kExpanderFract32, 0x101, {in, out},
                               {f(-30.0f), f(c.ratio), f(c.knee), f(c.attackMs), f(c.releaseMs), 0, 0, 0, 0, 0, 0,
                                0, 0});
        // Levels from silence to full scale, and a few negative ones, which the detector takes as they come.
        std::vector<Fract32> x = kvetest::noiseFract32(64, 7);
        // Sample i is shifted right by i mod 12, so the level steps down by as much as 11 octaves
        // within the block. The arithmetic shift keeps each sample's sign.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = static_cast<Fract32>(x[i] >> (i % 12));
        // The model's starting state is read from the module after construction: variables 9, 6, 7
        // and 8, the three words of private array 13, then variables 10 and 11. The samples follow
        // them.
        std::vector<int64_t> words = {variable<Fract32>(m, 9), variable<Fract32>(m, 6), variable<Fract32>(m, 7),
                                      variable<Fract32>(m, 8)};
        const Fract32 *knee = privateArray<Fract32>(m, 13);
        words.insert(words.end(), {knee[0], knee[1], knee[2], variable<Fract32>(m, 10), variable<Fract32>(m, 11)});
        words.insert(words.end(), x.begin(), x.end());
        const std::vector<int64_t> expected = oracle("expander", words);
        // The model returns one output word per sample, followed by the final value of variable 9.
        ASSERT_EQ(expected.size(), x.size() + 1);
        fill(in, x);
        pump(m);
        for (size_t i = 0; i < x.size(); ++i)
            ASSERT_EQ(data<Fract32>(out)[i], expected[i]) << "ratio " << c.ratio << " knee " << c.knee << " at " << i;
        EXPECT_EQ(variable<Fract32>(m, 9), expected.back());
        // After the block, variable 5 holds the gain of the last sample.
        EXPECT_EQ(variable<Fract32>(m, 5), expected[x.size() - 1]);
    }
}

// ---- Compressor gain computers ----

TEST_F(DynamicsCores, CompressorsSettleOnTheSlopeAboveThreshold)
{
    const float threshold = -20.0f;
    const float offset = -1.0f;
    for (float ratio : {2.0f, 4.0f}) {
        for (double level : {-40.0, -20.0, -10.0, -3.0}) {
            // Worked example for ratio 4 at a level of -10: -1 - 0.75 × 10 = -8.5 dB. At -40,
            // below threshold, the gain is the offset alone, -1 dB.
            const double expected = offset - (1.0 - 1.0 / ratio) * std::max(level - threshold, 0.0);
            const double amplitude = std::pow(10.0, level / 20.0);
            for (uint32_t cls : {kCompressor, kCompressorFract32}) {
                GenericWire *in = engine_.wire(1, 32);
                GenericWire *out = engine_.wire(1, 32);
                // Threshold, offset and ratio set the static curve. The four values after them are
                // fixed for every case, and 400 blocks give the gain time to settle whatever they
                // are.
                std::vector<uint32_t> args = {f(threshold), f(offset), f(ratio), f(2.0f), f(0.5f), f(4.0f), f(1.0f)};
                // The float class takes 15 argument words and the Fract32 class 17. resize pads
                // the list with zeros.
                args.resize(cls == kCompressor ? 15 : 17, 0);
                ClassModule *built = buildWith(cls, 0x101, {in, out}, args);
                ASSERT_NE(built, nullptr);
                const double gain = cls == kCompressor
                                        ? steadyGain(built, in, out, static_cast<float>(amplitude), 400)
                                        : steadyGain(built, in, out, q31(amplitude), 400);
                EXPECT_NEAR(db(gain), expected, 0.05) << "class " << cls << " ratio " << ratio << " level " << level;
            }
        }
    }
}

// The compressor's words the model needs, read from the module after its Set: level state, gain, threshold, offset,
// slope and the four coefficients.
std::vector<int64_t> compressorWords(ClassModule *m)
{
    return {variable<Fract32>(m, 16), variable<Fract32>(m, 7),  variable<Fract32>(m, 8),
            variable<Fract32>(m, 9),  variable<Fract32>(m, 10), variable<Fract32>(m, 12),
            variable<Fract32>(m, 13), variable<Fract32>(m, 14), variable<Fract32>(m, 15)};
}

TEST_F(DynamicsCores, CompressorFract32MatchesTheIntegerModelBlockByBlock)
{
    struct Case {
        float threshold, offset, ratio;
        int shift; // the level's size: full-scale noise shifted right
    };
    // The cases span a threshold of 0 with ratio 100 down to -60 dB with ratio 1.5, with levels
    // reduced by 0 to 31 bits of shift.
    const Case cases[] = {{-20.0f, 0.0f, 4.0f, 0}, {-6.0f, -3.0f, 2.0f, 1}, {-40.0f, 6.0f, 10.0f, 4},
                          {-60.0f, 0.0f, 1.5f, 12}, {0.0f, 12.0f, 100.0f, 0},
                          // Silence: a level state of 0, whose normalisation stops at the lowest octave.
                          {-20.0f, -6.0f, 4.0f, 31}};
    constexpr uint32_t kBlock = 16;
    constexpr int kBlocks = 6;
    for (const Case &c : cases) {
        GenericWire *in = engine_.wire(1, kBlock);
        GenericWire *out = engine_.wire(1, kBlock);
        ClassModule *m = buildWith(kCompressorFract32, 0x101, {in, out},
                                   {f(c.threshold), f(c.offset), f(c.ratio), f(3.0f), f(0.5f), f(30.0f), f(2.0f), 0, 0,
                                    0, 0, 0, 0, 0, 0, 0, 0});
        ASSERT_NE(m, nullptr);
        // Threshold and slope are stored divided by 128. A threshold of -20 dB becomes
        // q31(-0.15625) = -335544320, and ratio 4's slope of 0.75 becomes q31(0.005859375) =
        // 12582912.
        EXPECT_EQ(variable<Fract32>(m, 8), q31(c.threshold / 128.0));
        EXPECT_EQ(variable<Fract32>(m, 10), q31((1.0 - 1.0 / c.ratio) / 128.0));
        std::vector<Fract32> x = kvetest::noiseFract32(kBlock * kBlocks, 11);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = x[i] >> std::min(i < x.size() / 2 ? c.shift : c.shift + 6, 31); // loud, then quiet: both pairs
        std::vector<int64_t> words = compressorWords(m);
        // The model is also given the block size, so that it follows the module one block at a
        // time.
        words.push_back(kBlock);
        words.insert(words.end(), x.begin(), x.end());
        const std::vector<int64_t> expected = oracle("compressor", words);
        // The model returns one word per sample, then the final values of variables 16 and 7.
        ASSERT_EQ(expected.size(), x.size() + 2);
        for (int b = 0; b < kBlocks; ++b) {
            // Each block takes the next 16 samples of x, starting at b × 16.
            fill(in, x, b * kBlock);
            pump(m);
            for (uint32_t i = 0; i < kBlock; ++i)
                ASSERT_EQ(data<Fract32>(out)[i], expected[b * kBlock + i])
                    << "threshold " << c.threshold << " block " << b << " sample " << i;
        }
        EXPECT_EQ(variable<Fract32>(m, 16), expected[x.size()]);
        EXPECT_EQ(variable<Fract32>(m, 7), expected[x.size() + 1]);
    }
}

TEST_F(DynamicsCores, CompressorFract32OnAnEmptyBlockReleasesItsLevelState)
{
    // Zero-word wires: the module processes a block that has no samples.
    GenericWire *in = engine_.wire(1, 0);
    GenericWire *out = engine_.wire(1, 0);
    ASSERT_NE(in, nullptr);
    ClassModule *m = buildWith(kCompressorFract32, 0x101, {in, out},
                               {f(-20.0f), 0, f(4.0f), f(3.0f), f(0.5f), f(30.0f), f(2.0f), 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                0x40000000});
    ASSERT_NE(m, nullptr);
    std::vector<int64_t> words = compressorWords(m);
    // A block size of 0 and no samples, so the model returns only the two final words.
    words.push_back(0);
    const std::vector<int64_t> expected = oracle("compressor", words);
    ASSERT_EQ(expected.size(), 2u);
    pump(m);
    EXPECT_EQ(variable<Fract32>(m, 16), expected[0]);
    // The level must drop below its start, but by no more than 0.5 × variable 14 plus two words of
    // rounding.
    EXPECT_LT(variable<Fract32>(m, 16), 0x40000000);
    EXPECT_GT(variable<Fract32>(m, 16), 0x40000000 - kve_mulFract32(0x40000000, variable<Fract32>(m, 14)) - 2);
}

// ---- AGC core ----

// The AGC core's arguments: target -20 dB, ratio 2 (half the distance), at most +6 dB of gain and 10 dB of
// attenuation, both smoothing times 1 ms, and the activation level given.
std::vector<uint32_t> agcArgs(float activationDb)
{
    // Thirty argument words, zero except the seven set here. One test also overwrites words 15 to
    // 17.
    std::vector<uint32_t> args(30, 0);
    args[0] = f(-20.0f);
    args[1] = f(2.0f);
    args[2] = f(6.0f);
    args[3] = f(10.0f);
    args[4] = f(activationDb);
    args[5] = f(1.0f);
    args[7] = f(1.0f);
    return args;
}

TEST_F(DynamicsCores, AgcCoreFract32SettlesOnTheTargetWithinItsLimits)
{
    struct Case {
        double levelDb; // of the mean square
        double gainDb;  // expected
    };
    // Worked examples. At -30 dB the level is 10 dB below the target and ratio 2 halves that,
    // giving +5 dB. At -14 the result is -3 dB. At -40 the uncapped +10 is limited to +6. At -1
    // the result is -9.5. At 0 the -10 dB would exceed nothing yet reaches the attenuation limit
    // exactly.
    const Case cases[] = {{-30.0, 5.0}, {-20.0, 0.0}, {-14.0, -3.0}, {-40.0, 6.0}, {-1.0, -9.5}, {0.0, -10.0}};
    for (const Case &c : cases) {
        // Two input channels but a one-channel output: the module writes one gain word per sample.
        GenericWire *in = engine_.wire(2, 32);
        GenericWire *out = engine_.wire(1, 32);
        std::vector<uint32_t> args = agcArgs(-60.0f);
        ClassModule *m = buildWith(kAgcFract32, 0x101, {in, out}, args);
        ASSERT_NE(m, nullptr);
        // A square wave of amplitude a has mean square a^2.
        const double a = std::pow(10.0, c.levelDb / 20.0);
        // With two channels interleaved, words 0 and 1 are positive and words 2 and 3 negative.
        // Each channel therefore flips sign every sample and keeps a mean square of a^2. The min
        // keeps a = 1 from overflowing past INT32_MAX.
        for (uint32_t i = 0; i < 64; ++i)
            data<Fract32>(in)[i] =
                static_cast<Fract32>(std::min(a * 2147483648.0, 2147483647.0)) * (i % 4 < 2 ? 1 : -1);
        for (int b = 0; b < 300; ++b)
            pump(m);
        // Output gain words are read at a scale of 2^-28 to get a linear gain.
        const double gain = data<Fract32>(out)[31] * 0x1p-28;
        EXPECT_NEAR(db(gain), c.gainDb, 0.05) << "level " << c.levelDb;
        // After a Get with bit 16, float variable 8 must equal Fract32 variable 29 converted at
        // that same 2^-28 scale.
        ASSERT_EQ(m->classRecord->get(m, 1u << 16), 0);
        EXPECT_EQ(variable<float>(m, 8), static_cast<float>(variable<Fract32>(m, 29)) * 0x1p-28f);
    }
}

TEST_F(DynamicsCores, AgcCoreFract32BelowActivationHoldsItsHoldGain)
{
    // The hold gain is 4 x hold level x scale in the Q8.24 of the gain kernel (512 x their product as fractions),
    // with the high scale above a hold level of 2^-7 and the low one at or below it.
    struct Case {
        float holdLevel, high, low;
        double gain;
    };
    // Worked examples at 512 × level × scale. A hold level of 0.0625 is above 2^-7, so the high
    // scale applies: 512 × 0.0625 × 0.015625 = 0.5. A hold level of exactly 2^-7 takes the low
    // scale: 512 × 2^-7 × 0.125 = 0.5. For the third case: 512 × 0.25 × 0.0078125 = 1.0.
    const Case cases[] = {
        {0.0625f, 0.015625f, 0.5f, 0.5}, {0.0078125f, 0.5f, 0.125f, 0.5}, {0.25f, 0.0078125f, 0.0f, 1.0}};
    for (const Case &c : cases) {
        GenericWire *in = engine_.wire(1, 32);
        GenericWire *out = engine_.wire(1, 32);
        // The activation level is -50 dB, and the input of 2^-19 sits far below it.
        std::vector<uint32_t> args = agcArgs(-50.0f);
        args[15] = f(c.holdLevel);
        args[16] = f(c.high);
        args[17] = f(c.low);
        ClassModule *m = buildWith(kAgcFract32, 0x101, {in, out}, args);
        ASSERT_NE(m, nullptr);
        std::fill_n(data<Fract32>(in), 32, 1 << 12); // about -114 dB
        for (int b = 0; b < 300; ++b)
            pump(m);
        EXPECT_NEAR(data<Fract32>(out)[31] * 0x1p-28, c.gain, 1e-6) << "hold level " << c.holdLevel;
    }
}

// ---- Ducker ----

TEST_F(DynamicsCores, DuckerHoldsForItsCountOfBlocksThenReleases)
{
    struct Case {
        float attackMs, holdMs;
        int32_t holdBlocks; // 48 samples per ms, 32 per block: trunc(48 (3 attack + hold) / 32)
    };
    // Worked examples. Attack 1 and hold 1 give trunc(48 × 4 / 32) = 6 blocks. Hold 2 with no
    // attack gives trunc(96 / 32) = 3. Hold 0.5 gives trunc(24 / 32) = 0.
    const Case cases[] = {{0.0f, 0.0f, 0}, {0.0f, 0.5f, 0}, {0.0f, 2.0f, 3}, {1.0f, 1.0f, 6}};
    for (uint32_t cls : {kDucker, kDuckerFract32}) {
        for (const Case &c : cases) {
            GenericWire *trigger = engine_.wire(1, 1);
            GenericWire *audio = engine_.wire(2, 32);
            GenericWire *out = engine_.wire(2, 32);
            // Wiring word 0x102 with three wires: trigger and audio in, audio out. The unity gain
            // is written as the eleventh argument word: 1.0f for float, INT32_MAX for Fract32.
            ClassModule *m = build(cls, 0x102, {trigger, audio, out},
                                   {f(-20.0f), f(c.attackMs), f(c.holdMs), f(5.0f), 0, 0, 0, 0, 0, 0,
                                    cls == kDucker ? f(1.0f) : 0x7FFFFFFFu, 0, 0});
            // Variable 8 holds the hold count that construction worked out from the attack and
            // hold times.
            ASSERT_EQ(variable<int32_t>(m, 8), c.holdBlocks);
            const uint32_t unity = cls == kDucker ? f(1.0f) : 0x7FFFFFFFu;
            // A trigger word of 1 in one block ducks the signal, so variable 11 leaves unity.
            // Clearing the trigger afterwards starts the hold countdown.
            data<uint32_t>(trigger)[0] = 1;
            pump(m);
            EXPECT_NE(variable<uint32_t>(m, 11), unity);
            data<uint32_t>(trigger)[0] = 0;
            // Ducked through the hold; released on the first block whose countdown stands at 0.
            int released = -1;
            for (int b = 1; b <= 20 && released < 0; ++b) {
                pump(m);
                if (variable<uint32_t>(m, 11) == unity)
                    released = b;
            }
            // A count of 0 still needs one block to release, hence the max. With holdBlocks 3,
            // variable 11 returns to unity on the third block after the trigger.
            EXPECT_EQ(released, std::max(c.holdBlocks, 1)) << "class " << cls << " hold " << c.holdMs;
            for (int b = 0; b < 5; ++b)
                pump(m);
            // Five more blocks with no trigger must leave variables 9 and 12 resting, not counting
            // further.
            EXPECT_EQ(variable<int32_t>(m, 9), 0) << "the countdown rests at 0";
            EXPECT_EQ(variable<uint32_t>(m, 12), variable<uint32_t>(m, 7)) << "released with the release coefficient";
        }
    }
}

TEST_F(DynamicsCores, DuckerScalesEveryChannelToTheDuckedGainAndForceDucksOnce)
{
    GenericWire *trigger = engine_.wire(1, 1);
    GenericWire *audio = engine_.wire(3, 8);
    GenericWire *out = engine_.wire(3, 8);
    // Argument word 4 is 1 and the hold and release times are 0, so the first block ducks with no
    // trigger present.
    ClassModule *m = build(kDucker, 0x102, {trigger, audio, out},
                           {f(-20.0f), 0, f(0.0f), f(0.0f), 1, 0, 0, 0, 0, 0, f(1.0f), f(1.0f), 0});
    const std::vector<float> x = kvetest::noise(24, 3);
    fill(audio, x);
    pump(m);
    EXPECT_EQ(variable<int32_t>(m, 4), 0) << "force is taken once";
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(data<float>(out)[i], x[i] * 0.1f, 1e-6f) << i;
    // With no trigger and nothing held, the next block passes the input unchanged.
    pump(m);
    for (size_t i = 0; i < x.size(); ++i)
        EXPECT_NEAR(data<float>(out)[i], x[i], 1e-6f) << i;
}

// ---- Slew-rate limiter ----

TEST_F(DynamicsCores, SlewLimiterStepsAtMostItsRiseAndFallPerSampleInEachUnit)
{
    struct Case {
        int32_t unit;
        float fall, rise;
        float fallPerSample, risePerSample;
    };
    // The limits per sample for each unit. Unit 0 uses the values as given. Unit 1 takes them per
    // millisecond, divided by 48 samples. Unit 2 takes them per second at 48000 Hz, so a rise of
    // 4800 becomes 0.1.
    const Case cases[] = {{0, -0.25f, 0.125f, -0.25f, 0.125f},
                          {1, -2.0f, 1.0f, -2.0f / 48.0f, 1.0f / 48.0f},
                          {2, -9600.0f, 4800.0f, -0.2f, 0.1f}};
    for (const Case &c : cases) {
        GenericWire *in = engine_.wire(2, 32);
        GenericWire *out = engine_.wire(2, 32);
        ClassModule *m = build(kSlew, 0x101, {in, out}, {static_cast<uint32_t>(c.unit), f(c.fall), f(c.rise), 0, 0, 0});
        // Channel 0 jumps up to 1, channel 1 down to -1, from a start of 0.
        std::vector<float> x(64);
        for (size_t t = 0; t < 32; ++t) {
            x[2 * t] = 1.0f;
            x[2 * t + 1] = -1.0f;
        }
        fill(in, x);
        pump(m);
        for (size_t t = 0; t < 32; ++t) {
            // The output rises by at most the step until it meets the input. A rise of 0.125
            // reaches 1 at t = 7, and unit 2's 0.1 reaches it at t = 9. A fall of -0.25 reaches -1
            // at t = 3.
            EXPECT_NEAR(data<float>(out)[2 * t], std::min(1.0f, (t + 1) * c.risePerSample), 1e-5f)
                << "unit " << c.unit << " at " << t;
            EXPECT_NEAR(data<float>(out)[2 * t + 1], std::max(-1.0f, (t + 1) * c.fallPerSample), 1e-5f)
                << "unit " << c.unit << " at " << t;
        }
    }
}

TEST_F(DynamicsCores, SlewLimiterResetRestartsFromTheInputOnce)
{
    GenericWire *in = engine_.wire(1, 4);
    GenericWire *out = engine_.wire(1, 4);
    // Argument word 3 is 1, which starts this module with a reset pending. The limits are ±0.1 per
    // sample.
    ClassModule *m = build(kSlew, 0x101, {in, out}, {0, f(-0.1f), f(0.1f), 1, 0, 0});
    fill(in, std::vector<float>{5.0f, 5.0f, 6.0f, 6.0f});
    pump(m);
    // The reset makes the first output equal its input, 5. After that the limit applies: 5, then
    // 5.1 and 5.2 toward 6. The pending flag in variable 3 is then cleared.
    EXPECT_EQ(words<float>(out), (std::vector<float>{5.0f, 5.0f, 5.1f, 5.2f}));
    EXPECT_EQ(variable<int32_t>(m, 3), 0);
    fill(in, std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f});
    pump(m);
    // The next block carries on from 5.2 and falls by 0.1 to 5.1 instead of jumping to 0, so the
    // reset is taken only once.
    EXPECT_NEAR(data<float>(out)[0], 5.1f, 1e-6f);
}

// ---- Envelopes ----

TEST_F(DynamicsCores, EnvelopeSetRecomputesOnlyTheCoefficientsItsMaskNames)
{
    GenericWire *in = engine_.wire(1, 32);
    GenericWire *out = engine_.wire(1, 32);
    // Attack 1 ms, decay 2 ms, sustain 0.5, release 4 ms, and a fifth word of 1.0.
    ClassModule *m =
        build(kEnvelope, 0x101, {in, out}, {f(1.0f), f(2.0f), f(0.5f), f(4.0f), f(1.0f), 0, 0, 0, 0, 0, 0});
    const float attack = design_smoother(1, 1.0f, 48000.0f);
    const float decay = design_smoother(1, 2.0f, 48000.0f);
    const float release = design_smoother(1, 4.0f, 48000.0f);
    EXPECT_EQ(variable<float>(m, 7), attack);
    EXPECT_EQ(variable<float>(m, 8), decay);
    EXPECT_EQ(variable<float>(m, 9), release);
    // Variables 0, 1 and 3 are set to 8 ms. This lets each Set below show exactly which
    // coefficients it recomputed.
    variable<float>(m, 0) = 8.0f;
    variable<float>(m, 1) = 8.0f;
    variable<float>(m, 3) = 8.0f;
    // A mask with bit 10 alone leaves all three coefficients unchanged, although their times were
    // altered.
    ASSERT_EQ(m->classRecord->set(m, 1u << 10), 0); // the sustain level only
    EXPECT_EQ(variable<float>(m, 7), attack);
    EXPECT_EQ(variable<float>(m, 8), decay);
    EXPECT_EQ(variable<float>(m, 9), release);
    // A mask with bit 9 recomputes only variable 8, from the new 8 ms, while attack and release
    // keep their old values.
    ASSERT_EQ(m->classRecord->set(m, 1u << 9), 0);
    EXPECT_EQ(variable<float>(m, 7), attack);
    EXPECT_EQ(variable<float>(m, 8), design_smoother(1, 8.0f, 48000.0f));
    set(m);
    EXPECT_EQ(variable<float>(m, 7), design_smoother(1, 8.0f, 48000.0f));
    EXPECT_EQ(variable<float>(m, 9), design_smoother(1, 8.0f, 48000.0f));
}

TEST_F(DynamicsCores, EnvelopeRunsAttackDecaySustainAndReleaseOnEveryChannelAlike)
{
    GenericWire *in = engine_.wire(2, 32);
    GenericWire *out = engine_.wire(2, 32);
    ClassModule *m =
        build(kEnvelope, 0x101, {in, out}, {f(0.2f), f(0.5f), f(0.4f), f(0.5f), f(1.0f), 1, 0, 0, 0, 0, 0});
    std::vector<float> x(64);
    for (size_t t = 0; t < 32; ++t) {
        x[2 * t] = 1.0f;
        x[2 * t + 1] = -2.0f;
    }
    fill(in, x);
    float peak = 0.0f;
    for (int b = 0; b < 20; ++b) {
        pump(m);
        for (size_t t = 0; t < 32; ++t) {
            peak = std::max(peak, data<float>(out)[2 * t]);
            // Channel 1's input of -2 comes out as exactly -2 times channel 0's output, so one
            // envelope scales every channel's input.
            EXPECT_EQ(data<float>(out)[2 * t + 1], -2.0f * data<float>(out)[2 * t]);
        }
    }
    EXPECT_EQ(variable<int32_t>(m, 5), 0) << "the trigger is taken";
    EXPECT_GE(peak, 0.99f);
    EXPECT_EQ(variable<uint32_t>(m, 10), 2u) << "sustaining";
    // Word 62 is channel 0's last sample: the sustain level of 0.4 times an input of 1.
    EXPECT_EQ(data<float>(out)[62], 0.4f);
    variable<int32_t>(m, 6) = 1; // a release request
    pump(m);
    // The release request moves the stage in variable 10 from 2 to 3, and the output starts to
    // fall below 0.4.
    EXPECT_EQ(variable<uint32_t>(m, 10), 3u);
    EXPECT_LT(data<float>(out)[62], 0.4f);
    variable<int32_t>(m, 5) = 1; // a new trigger attacks from where the release stands
    pump(m);
    // The new trigger sets the stage back to 0 or 1, and the block rises from the level where the
    // release left it.
    EXPECT_LE(variable<uint32_t>(m, 10), 1u);
    EXPECT_GT(data<float>(out)[62], data<float>(out)[0]);
}

TEST_F(DynamicsCores, AttackReleaseFollowsEachChannelsMagnitude)
{
    const float attackMs = 0.5f;
    const float releaseMs = 2.0f;
    const double a = design_smoother(1, attackMs, 48000.0f);
    const double r = design_smoother(1, releaseMs, 48000.0f);
    GenericWire *in = engine_.wire(2, 32);
    GenericWire *out = engine_.wire(2, 32);
    GenericWire *inQ = engine_.wire(2, 32);
    GenericWire *outQ = engine_.wire(2, 32);
    // Both forms take attack and release times in milliseconds as float words, even the Fract32
    // one.
    ClassModule *m = build(kAttackRelease, 0x101, {in, out}, {f(attackMs), f(releaseMs), 0, 0});
    ClassModule *mq = build(kAttackReleaseFract32, 0x101, {inQ, outQ}, {f(attackMs), f(releaseMs), 0, 0});
    // Channel 0 a step of -0.5 for a block, then silence; channel 1 silent throughout.
    for (int b = 0; b < 2; ++b) {
        for (size_t t = 0; t < 32; ++t) {
            data<float>(in)[2 * t] = b == 0 ? -0.5f : 0.0f;
            data<float>(in)[2 * t + 1] = 0.0f;
            // -(1 << 30) is -0.5 in Q31, matching the float step.
            data<Fract32>(inQ)[2 * t] = b == 0 ? -(1 << 30) : 0;
            data<Fract32>(inQ)[2 * t + 1] = 0;
        }
        pump(m);
        pump(mq);
        for (size_t t = 0; t < 32; ++t) {
            const double n = static_cast<double>(t + 1);
            // Each sample moves the level a fraction a of the way toward the input's magnitude.
            // From 0 toward 0.5 this gives 0.5 × (1 - (1 - a)^n). In the second block the level
            // decays from the first block's end by (1 - r)^n.
            const double expected = b == 0 ? 0.5 * (1.0 - std::pow(1.0 - a, n))
                                           : 0.5 * (1.0 - std::pow(1.0 - a, 32.0)) * std::pow(1.0 - r, n);
            EXPECT_NEAR(data<float>(out)[2 * t], expected, 1e-5) << "block " << b << " at " << t;
            EXPECT_NEAR(data<Fract32>(outQ)[2 * t] * 0x1p-31, expected, 1e-6) << "block " << b << " at " << t;
            EXPECT_EQ(data<float>(out)[2 * t + 1], 0.0f);
        }
    }
}

TEST_F(DynamicsCores, VariableAttackReleaseStaysFiniteWithATurnLevelOfZero)
{
    GenericWire *in = engine_.wire(1, 8);
    GenericWire *out = engine_.wire(1, 8);
    ClassModule *m = build(kVariableAttackRelease, 0x101, {in, out},
                           {f(0.1f), f(1.0f), f(0.5f), f(5.0f), 0, 0, 0, 0, 0, f(0.5f), f(0.0f)});
    // Falling from 0.5 with no turn seen: the turn level a layout wrote, 0, stands.
    fill(in, std::vector<float>(8, 0.1f));
    pump(m);
    const double fast = design_smoother(1, 0.5f, 48000.0f);
    double level = 0.5;
    for (int i = 0; i < 8; ++i) {
        // First sample: 0.5 + fast × (0.1 - 0.5). A weight of (level - x) / turn would divide by
        // the zero turn level; instead the weight is held at 1 and the output stays finite.
        level = fast * 0.1 + (1.0 - fast) * level; // the weight is held at 1: the fast release
        EXPECT_NEAR(data<float>(out)[i], level, 1e-6) << i;
    }
}

TEST_F(DynamicsCores, VariableAttackReleaseBlendsByDistanceAndHoldsOnItsSecondInput)
{
    GenericWire *in = engine_.wire(1, 4);
    GenericWire *hold = engine_.wire(1, 1);
    GenericWire *out = engine_.wire(1, 4);
    ClassModule *m = build(kVariableAttackRelease, 0x102, {in, hold, out},
                           {f(0.1f), f(1.0f), f(0.5f), f(5.0f), 0, 0, 0, 0, 0, f(0.2f), f(0.0f)});
    const double fa = design_smoother(1, 0.1f, 48000.0f), sa = design_smoother(1, 1.0f, 48000.0f);
    const double fr = design_smoother(1, 0.5f, 48000.0f), sr = design_smoother(1, 5.0f, 48000.0f);
    fill(in, std::vector<float>{-0.8f, -0.8f, 0.1f, 0.1f});
    pump(m);
    // This mirrors the module's rule. A rising input blends the fast and slow attack by (x -
    // level) / x. For the first sample that is (0.8 - 0.2) / 0.8 = 0.75 toward the fast attack.
    // Once the input falls, the blend uses (level - x) / turn, where turn is the level at the last
    // rise.
    double level = 0.2, turn = 0.0;
    bool rising = false;
    for (int i = 0; i < 4; ++i) {
        // The detector works on magnitudes, so the inputs of -0.8 count as 0.8.
        const double x = i < 2 ? 0.8 : 0.1;
        double k;
        if (x >= level) {
            rising = true;
            const double w = (x - level) / x;
            k = w * fa + (1 - w) * sa;
        } else {
            if (rising)
                turn = level;
            rising = false;
            const double w = (level - x) / turn;
            k = w * fr + (1 - w) * sr;
        }
        level = k * x + (1 - k) * level;
        EXPECT_NEAR(data<float>(out)[i], level, 1e-6) << i;
    }
    // The turn is recorded at the first falling sample, from the level after sample 1, and it sits
    // in variable 10.
    EXPECT_NEAR(variable<float>(m, 10), data<float>(out)[1], 1e-7) << "the level at the turn";
    data<uint32_t>(hold)[0] = 1;
    fill(in, std::vector<float>{1.0f, 1.0f, 1.0f, 1.0f});
    pump(m);
    // With the hold input set, every output word repeats the last level, and the new input of 1.0
    // is ignored.
    EXPECT_EQ(words<float>(out), std::vector<float>(4, data<float>(out)[3]));
    EXPECT_NEAR(data<float>(out)[0], level, 1e-6);
}

} // namespace dynamics_cores_test
