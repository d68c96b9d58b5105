// ScalerControl, ScalerDBControl, ScalerNControl: gains read from a control pin, glided at the audio rate.
#include "ScalerTestSupport.h"

namespace scalertest {
namespace scaler_control_test {

// Tests the float scalers whose gain targets come from a control wire. Each test builds a module
// over a control wire and input/output pairs, pumps once, compares outputs with the support glide
// model and then checks the stored current gain. ScalerControl splits the block into one sub-block
// per control sample and starts each pair from the same gain. ScalerDBControl takes only the first
// control sample, in decibels, and carries the glide from pair to pair. ScalerNControl gives each
// channel its own control sample and gain. Further cases cover complex inputs, empty control pins,
// channels claimed after construction and wiring that lacks a control pin or a pair.
constexpr uint32_t kScalerControl = 0xBEEF0818u;
constexpr uint32_t kScalerDBControl = 0xBEEF0819u;
constexpr uint32_t kScalerNControl = 0xBEEF08DBu;

// The control pin runs at a rate of its own; the smoothing step must come from the audio wire's rate.
constexpr float kControlRate = 1500.0f;

TEST_F(Scalers, ScalerControlGlidesTowardEachControlSampleOverItsSubBlock)
{
    // Four control samples over 32 audio frames make sub-blocks of 8 frames.
    GenericWire *control = wire(1, 4);
    control->sampleRate = kControlRate;
    GenericWire *in[2] = {wire(2, 32), wire(1, 32)};
    GenericWire *out[2] = {wire(2, 32), wire(1, 32)};
    const float targets[4] = {1.0f, 2.0f, -1.0f, 0.5f};
    std::copy(targets, targets + 4, data(control));
    fill(in[0], 1.0f);
    fill(in[1], -2.0f);
    // 0x203 wires the control pin and two audio inputs to two outputs; the second argument, 0.25,
    // is the gain the glide starts from.
    ClassModule *m = build(kScalerControl, 0x203, {control, in[0], in[1], out[0], out[1]},
                           {bitsOf(1.0f), bitsOf(0.25f), 0});
    ASSERT_NE(m, nullptr);
    const double a = stepOf(1.0);
    // var 2 holds the per-sample step built from the first argument's smoothing time of 1.
    EXPECT_NEAR(var(m, 2), a, 1e-5 * a);
    pump(m);
    double start = 0.25;
    for (int j = 0; j < 4; ++j) {
        for (int t = 0; t < 8; ++t) {
            // Frame t of sub-block j has taken t + 1 steps from the gain that sub-block started
            // with.
            const double g = glide(start, targets[j], a, t + 1);
            const int frame = 8 * j + t;
            EXPECT_NEAR(data(out[0])[2 * frame], g, 2e-5) << "frame " << frame;
            EXPECT_NEAR(data(out[0])[2 * frame + 1], g, 2e-5) << "frame " << frame;
            // The -2 input times the same gain shows that the second pair restarts where the first
            // pair started, not where it ended.
            EXPECT_NEAR(data(out[1])[frame], -2.0 * g, 4e-5) << "the second pair starts from the same gain";
        }
        // Eight steps carry the gain into the next sub-block.
        start = glide(start, targets[j], a, 8);
    }
    // var 1 keeps the gain reached at the end of the block.
    EXPECT_NEAR(var(m, 1), start, 2e-5);
}

TEST_F(Scalers, ScalerDBControlCarriesTheGlideFromPairToPair)
{
    GenericWire *control = wire(1, 4);
    control->sampleRate = kControlRate;
    GenericWire *in[2] = {wire(2, 16), wire(1, 16)};
    GenericWire *out[2] = {wire(2, 16), wire(1, 16)};
    // 6.0206 dB is close to a linear gain of 2.
    fill(control, 6.0206f);
    data(control)[1] = -40.0f; // only the first control sample counts
    fill(in[0], 1.0f);
    fill(in[1], 1.0f);
    ClassModule *m = build(kScalerDBControl, 0x203, {control, in[0], in[1], out[0], out[1]},
                           {bitsOf(2.0f), bitsOf(0.0f), 0});
    ASSERT_NE(m, nullptr);
    const double a = stepOf(2.0);
    const double target = linearOf(6.0206);
    pump(m);
    for (int t = 0; t < 16; ++t) {
        EXPECT_NEAR(data(out[0])[2 * t], glide(0.0, target, a, t + 1), 2e-5) << t;
        // The first pair takes steps 1 to 16, so frame t of the second pair is step 17 + t.
        EXPECT_NEAR(data(out[1])[t], glide(0.0, target, a, 16 + t + 1), 2e-5) << "second pair goes on, frame " << t;
    }
    // Two pairs of 16 frames make 32 steps in all.
    EXPECT_NEAR(var(m, 1), glide(0.0, target, a, 32), 2e-5);
}

TEST_F(Scalers, ControlScalersNeverSmoothAComplexInput)
{
    struct Case {
        const char *what;
        uint32_t classId;
        float controlSample;
        float gain;
    } cases[] = {
        {"ScalerControl", kScalerControl, -3.0f, -3.0f},
        {"ScalerDBControl", kScalerDBControl, -6.0206f, 0.5f},
    };
    for (const Case &c : cases) {
        GenericWire *control = wire(1, 4);
        // A complex wire of 2 channels with a block of 8 holds 16 words.
        GenericWire *in = wire(2, 8, true);
        GenericWire *out = wire(2, 8, true);
        fill(control, c.controlSample);
        ramp(in);
        ClassModule *m = build(c.classId, 0x102, {control, in, out}, {bitsOf(5.0f), bitsOf(0.75f), 0});
        ASSERT_NE(m, nullptr) << c.what;
        pump(m);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(data(out)[i], c.gain * data(in)[i]) << c.what << " " << i;
        EXPECT_EQ(var(m, 1), 0.75f) << c.what << ": currentGain kept";
    }
}

TEST_F(Scalers, ScalerNControlScalesEachChannelByItsControlSample)
{
    const float gains[3] = {0.5f, -2.0f, 4.0f};
    // A time of 0 must apply each gain at once, while 1 ms must glide each channel toward its
    // gain.
    for (float timeMs : {0.0f, 1.0f}) {
        GenericWire *control = wire(3, 1);
        control->sampleRate = kControlRate;
        GenericWire *in = wire(3, 32);
        GenericWire *out = wire(3, 32);
        std::copy(gains, gains + 3, data(control));
        fill(in, 1.0f);
        ClassModule *m = build(kScalerNControl, 0x102, {control, in, out}, {bitsOf(timeMs), 0});
        ASSERT_NE(m, nullptr);
        // The module's first array holds one entry per channel, three here.
        ASSERT_EQ(kve::kit::capacity(m, 0), 3u);
        // Array 2 holds per-channel current gains, so channel 1 starts its glide from 1 while
        // channels 0 and 2 start from 0.
        array(m, 2)[1] = 1.0f;
        pump(m);
        const double a = timeMs == 0.0f ? 0.0 : stepOf(timeMs);
        for (int t = 0; t < 32; ++t)
            for (int c = 0; c < 3; ++c) {
                const double g = timeMs == 0.0f ? gains[c] : glide(c == 1 ? 1.0 : 0.0, gains[c], a, t + 1);
                EXPECT_NEAR(data(out)[3 * t + c], g, 2e-5 * std::fabs(gains[c])) << timeMs << " ms, frame " << t;
            }
        // With a time of 0 the stored gain stays at 1; otherwise it ends where channel 1's last
        // output shows it, since that channel's input is 1.
        EXPECT_EQ(array(m, 2)[1], timeMs == 0.0f ? 1.0f : data(out)[3 * 31 + 1]) << timeMs << " ms";
    }
}

TEST_F(Scalers, ScalerNControlServesOnlyTheChannelsItsGainsWereBuiltFor)
{
    GenericWire *control = wire(2, 2);
    GenericWire *in = wire(2, 8);
    GenericWire *out = wire(2, 8);
    ClassModule *m = build(kScalerNControl, 0x102, {control, in, out}, {bitsOf(1.0f), 0});
    ASSERT_NE(m, nullptr);
    for (GenericWire *w : {control, in, out})
        w->info1 = (w->info1 & ~0x3FFu) | 4u;
    // 4 frames of 4 channels fill the same 16 words as the 2-by-8 buffers, and 1 control frame of
    // 4 channels the same 4 words.
    in->info2 = out->info2 = 4;
    control->info2 = 1;
    fill(control, 3.0f);
    fill(in, 1.0f);
    // 1234 marks output words the module must leave alone.
    fill(out, 1234.0f);
    pump(m);
    for (uint32_t t = 0; t < 4; ++t) {
        EXPECT_NE(data(out)[4 * t], 1234.0f);
        EXPECT_NE(data(out)[4 * t + 1], 1234.0f);
        EXPECT_EQ(data(out)[4 * t + 2], 1234.0f) << "channel 2 has no current gain";
        EXPECT_EQ(data(out)[4 * t + 3], 1234.0f) << "channel 3 has no current gain";
    }
}

TEST_F(Scalers, ControlScalersRefuseWiringWithoutAControlPinAndAPair)
{
    // Wire words carry the input count in the low byte and the output count in the next. 0x101
    // leaves no audio input beside the control pin, 0x2 has no output, and 0x202 and 0x302 have
    // outputs that do not match the audio inputs.
    struct Case {
        uint32_t classId;
        uint32_t wireWord;
    } cases[] = {
        {kScalerControl, 0x101}, {kScalerControl, 0x202}, {kScalerControl, 0x2},
        {kScalerDBControl, 0x101}, {kScalerDBControl, 0x302}, {kScalerNControl, 0x101}, {kScalerNControl, 0x2},
    };
    // The same wire fills every position, so the refusal must come from the counts alone.
    GenericWire *w = wire(1, 8);
    for (const Case &c : cases) {
        int32_t status = KVE_OK;
        EXPECT_EQ(build(c.classId, c.wireWord, {w, w, w, w, w, w}, zeroArgs(c.classId), &status), nullptr);
        EXPECT_EQ(status, KVE_E_ARG_COUNT) << std::hex << c.classId << " " << c.wireWord;
    }
}

TEST_F(Scalers, AnEmptyControlPinLeavesTheGainAsItStands)
{
    constexpr uint32_t kScalerV2 = 0xBEEF0813u;
    // The ScalerV2 cases take their gain from the first argument, read in decibels when the third
    // argument is 1; the control scalers are expected to pass the input at a gain of 1.
    struct Case {
        const char *what;
        uint32_t classId;
        std::vector<uint32_t> args;
        float gain;
    } cases[] = {
        {"ScalerV2 linear", kScalerV2, {bitsOf(3.0f), 0, 0, 0, 0, 0}, 3.0f},
        {"ScalerV2 dB", kScalerV2, {bitsOf(-6.0206f), 0, 1, 0, 0, 0}, 0.5f},
        {"ScalerControl", kScalerControl, {0, 0, 0}, 1.0f},
        {"ScalerDBControl", kScalerDBControl, {0, 0, 0}, 1.0f},
    };
    for (const Case &c : cases) {
        // A control wire with a block of 0 carries no sample to take a gain from.
        GenericWire *control = wire(1, 0);
        GenericWire *in = wire(2, 8, true);
        GenericWire *out = wire(2, 8, true);
        ramp(in);
        ClassModule *m = build(c.classId, 0x102, {control, in, out}, c.args);
        ASSERT_NE(m, nullptr) << c.what;
        pump(m);
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_FLOAT_EQ(data(out)[i], c.gain * data(in)[i]) << c.what << " " << i;
    }
}

} // namespace scaler_control_test
} // namespace scalertest
