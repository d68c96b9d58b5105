// The wet/dry blend: the linear and square laws of the mix, glides against the one-pole closed form, inputs shorter
// than the output; and the refusal of wiring short of what the balance, polarity, crossfade and wet/dry modules read.
#include "FaderTestSupport.h"

namespace fadertest {
namespace wet_dry_test {

// Variables in member order.
enum : uint32_t { kMix, kSquareLaw, kTime, kCurrentA, kCurrentB, kCoeff };

using WetDry = Faders;

// Each case builds with smoothing time 0, so a single pump settles the gains; the linear law gives
// A = 1 - mix and B = mix, and the square law squares both.
TEST_F(WetDry, MixGivesLinearOrSquareLawGains)
{
    struct Case {
        float mix;
        uint32_t squareLaw;
        // For example, mix 0.3 under the square law gives 0.7² = 0.49 and 0.3² = 0.09, and mix 0.5
        // gives 0.25 each.
        double gainA, gainB;
    } cases[] = {
        {0.0f, 0, 1.0, 0.0},  {0.3f, 0, 0.7, 0.3},   {1.0f, 0, 0.0, 1.0},
        {0.0f, 1, 1.0, 0.0},  {0.3f, 1, 0.49, 0.09}, {1.0f, 1, 0.0, 1.0},
        {0.5f, 1, 0.25, 0.25},
    };
    for (const Case &c : cases) {
        GenericWire *a = wire(2, 8);
        GenericWire *b = wire(2, 8);
        // Two channels of 8 frames make the 16 words the check below walks.
        GenericWire *out = wire(2, 8);
        ramp(a, 1.0f);
        ramp(b, -30.0f);
        // A smoothing time of 0 reaches the target on the first sample.
        ClassModule *m = build(kWetDry, 0x102, {a, b, out}, {bitsOf(c.mix), c.squareLaw, 0, 0, 0, 0});
        ASSERT_NE(m, nullptr);
        pump(m);
        EXPECT_NEAR(var(m, kCurrentA), c.gainA, 1e-7) << "mix " << c.mix << " square law " << c.squareLaw;
        EXPECT_NEAR(var(m, kCurrentB), c.gainB, 1e-7) << "mix " << c.mix << " square law " << c.squareLaw;
        // Each output word must equal the inputs' words weighted by the settled gains.
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_NEAR(data(out)[i], data(a)[i] * c.gainA + data(b)[i] * c.gainB, 1e-5)
                << "mix " << c.mix << " square law " << c.squareLaw << ": word " << i;
    }
}

TEST_F(WetDry, GainsGlideTowardTheMixAcrossBlocks)
{
    // Square law at 0.8: A glides from 1 down to 0.04, B from 0 up to 0.64; A held at 1 and 2, B at 10 and 20.
    const double a = stepOf(1.5);
    GenericWire *inA = wire(2, 16);
    GenericWire *inB = wire(2, 16);
    GenericWire *out = wire(2, 16);
    for (uint32_t t = 0; t < 16; ++t) {
        data(inA)[2 * t] = 1.0f;
        data(inA)[2 * t + 1] = 2.0f;
        data(inB)[2 * t] = 10.0f;
        data(inB)[2 * t + 1] = 20.0f;
    }
    // The target is computed from the float 0.8f, as the module holds it, so it matches to within
    // the tolerances below.
    const double targetA = (1.0 - 0.8f) * (1.0 - 0.8f);
    const double targetB = 0.8f * 0.8f;
    // The current gains start at A = 1 and B = 0, so both glides begin away from their targets.
    ClassModule *m = build(kWetDry, 0x102, {inA, inB, out}, {bitsOf(0.8f), 1, bitsOf(1.5f), bitsOf(1.0f), 0, 0});
    ASSERT_NE(m, nullptr);
    // The coefficient derived from the 1.5 time must equal the step the closed form below uses.
    EXPECT_NEAR(var(m, kCoeff), a, 1e-7);
    // The glide state carries across pumps, so the second block continues where the first stopped.
    for (int block = 0; block < 2; ++block) {
        pump(m);
        for (uint32_t t = 0; t < 16; ++t) {
            // k counts samples from 1 across both blocks: block 1, frame 0 is sample 17, and the
            // last is sample 32.
            const int k = block * 16 + static_cast<int>(t) + 1;
            // On channel 0, A holds 1 and B holds 10, so the output is gainA + 10 × gainB; channel
            // 1 doubles both inputs, so its value and tolerance double.
            const double mixed = glide(1.0, targetA, a, k) + 10.0 * glide(0.0, targetB, a, k);
            EXPECT_NEAR(data(out)[2 * t], mixed, 2e-5) << "sample " << k;
            EXPECT_NEAR(data(out)[2 * t + 1], 2.0 * mixed, 4e-5) << "sample " << k;
        }
    }
    EXPECT_NEAR(var(m, kCurrentA), glide(1.0, targetA, a, 32), 1e-6);
    EXPECT_NEAR(var(m, kCurrentB), glide(0.0, targetB, a, 32), 1e-6);
}

// Only as many frames as the shortest wire holds are blended; each case makes that 4 frames, or 8
// words.
TEST_F(WetDry, OnlyTheFramesEveryWireHoldsAreBlended)
{
    struct Case {
        const char *what;
        uint32_t blockA, blockB, blockOut, written;
    } cases[] = {
        {"input B shorter", 16, 4, 16, 4},
        {"output shorter", 16, 16, 4, 4},
        {"input A shorter", 4, 16, 16, 4},
    };
    for (const Case &c : cases) {
        GenericWire *a = wire(2, c.blockA);
        GenericWire *b = wire(2, c.blockB);
        GenericWire *out = wire(2, c.blockOut);
        // A wire made after the others must come through with its guard word and sentinels
        // unchanged.
        GenericWire *after = wire(1, 4);
        ramp(a, 1.0f);
        ramp(b, 1.0f);
        fill(out, kSentinel);
        fill(after, kSentinel);
        ClassModule *m = build(kWetDry, 0x102, {a, b, out}, {bitsOf(0.5f), 0, 0, 0, 0, 0});
        ASSERT_NE(m, nullptr) << c.what;
        pump(m);
        for (uint32_t i = 0; i < 2 * c.blockOut; ++i)
            EXPECT_EQ(data(out)[i] == kSentinel, i >= 2 * c.written) << c.what << ": word " << i;
        EXPECT_EQ(after->guard, KVE_GUARD_WORD) << c.what;
        for (uint32_t t = 0; t < 4; ++t)
            EXPECT_EQ(data(after)[t], kSentinel) << c.what;
    }
}

TEST_F(WetDry, FadersRefuseWiringShortOfWhatProcessReads)
{
    struct Case {
        const char *what;
        uint32_t classId, wireWord, argc;
    } cases[] = {
        {"Balance without a right output", kBalance, 0x102, 7},
        {"Balance without a right input", kBalance, 0x201, 7},
        {"BalanceFract32 without a right output", kBalanceFract32, 0x102, 7},
        {"BalanceFract32 without a right input", kBalanceFract32, 0x201, 7},
        {"Invert without an output", kInvert, 0x001, 4},
        {"InvertFract32 without an output", kInvertFract32, 0x001, 6},
        {"InvertFract32 without an input", kInvertFract32, 0x100, 6},
        {"CrossFader without input B", kCrossFader, 0x102, 5},
        {"CrossFader without an output", kCrossFader, 0x003, 5},
        {"WetDry without input B", kWetDry, 0x101, 6},
        {"WetDry without an output", kWetDry, 0x002, 6},
    };
    for (const Case &c : cases) {
        // The low byte counts inputs and the next byte outputs: 0x102 gives 2 + 1 = 3 wires.
        const uint32_t count = (c.wireWord & 0xFF) + ((c.wireWord >> 8) & 0xFF);
        std::vector<GenericWire *> wires;
        for (uint32_t k = 0; k < count; ++k)
            wires.push_back(wire(1, 8));
        const KVEObject *before = engine_->lastObject;
        int32_t status = KVE_OK;
        // The arguments are all zero and only as many as each class takes, so the refusal can come
        // only from the wiring.
        EXPECT_EQ(build(c.classId, c.wireWord, wires, std::vector<uint32_t>(c.argc, 0), &status), nullptr) << c.what;
        EXPECT_EQ(status, KVE_E_ARG_COUNT) << c.what;
        // An unchanged last object shows that the refused build registered nothing.
        EXPECT_EQ(engine_->lastObject, before) << c.what << ": nothing is left behind";
    }
}

} // namespace wet_dry_test
} // namespace fadertest
