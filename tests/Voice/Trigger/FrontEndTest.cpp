// The wake-word front end: its integer steps bit for bit against numpy models of their description (the window's
// DC removal and pre-emphasis, the normaliser, the energy gate), its log mel energies and frame energy against float
// references, the mel table against mel-linear triangles, and the edges of the push cycle and the gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/OracleValues.h"
#include "Voice/Trigger/FrontEnd.h"

namespace front_end_test {

// 31785 / 32768 = 0.96997, the Q15 coefficient used both by the extractor's config and by the
// oracle's integer model of the window.
constexpr int32_t kPreEmphasis = 31785; // 0.97 in Q15
// 2^25: the log mel energies read from the extractor are natural logs with 25 fraction bits.
constexpr double kQ25 = 33554432.0;
// 2^15: frame energies and noise floors are decibels with 15 fraction bits, so 819200 / 32768 = 25
// dB.
constexpr double kQ15 = 32768.0;

// A FEAT record of 20 features; offsets 0 and scales 1 unless a test sets its own.
struct Feat {
    // The config below keeps raw pointers into these two vectors, so a Feat must not be copied,
    // and a vector that is refilled must keep its buffer.
    std::vector<int32_t> offsets = std::vector<int32_t>(VTL_MEL_BANDS, 0);
    // 1 << 25 is a scale of one at the 25 fraction bits the scales use here.
    std::vector<int32_t> scales = std::vector<int32_t>(VTL_MEL_BANDS, 1 << 25);
    vtlSFeatConfig config{};

    // The smoothing constant goes into the config untouched; the normaliser test replaces this
    // default with the oracle's own value.
    explicit Feat(int32_t smoothing = 1 << 20)
    {
        config.sampleRate = 16000;
        config.frameShiftMs = 10.0f;
        config.windowLengthMs = 25.0f;
        config.preEmphasis = kPreEmphasis;
        config.meanSmoothing = smoothing;
        config.featureCount = VTL_MEL_BANDS;
        // Refilling these vectors with assign() at the same size of 20 reuses their storage, so
        // these pointers stay valid.
        config.normOffsets = offsets.data();
        config.normScales = scales.data();
    }
};

// The oracle's values are whole numbers within int16_t range, so the conversion from double drops
// nothing.
std::vector<int16_t> toSamples(const std::vector<double> &v) { return std::vector<int16_t>(v.begin(), v.end()); }

// Gaussian samples at the given RMS, rounded and clamped to int16_t; a fixed seed gives the same
// window on every run.
std::vector<int16_t> noise(size_t n, double rms, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, rms);
    std::vector<int16_t> x(n);
    for (int16_t &v : x)
        v = static_cast<int16_t>(std::clamp(std::lround(dist(gen)), -32768L, 32767L));
    return x;
}

TEST(TriggerFrontEnd, WindowLosesItsMeanAndIsPreEmphasisedAsTheIntegerModelSays)
{
    Feat feat;
    auto featEx = std::make_unique<vtlSFeatEx>();
    ASSERT_EQ(vtlFeatExInit(featEx.get(), &feat.config), VTL_FRONTEND_OK);
    // The oracle runs its integer model with the same Q15 pre-emphasis coefficient that the
    // extractor's config holds.
    kvetest::OracleValues oracle("trigger_front_end.py", {"windows", "31", std::to_string(kPreEmphasis)});
    // The reply starts with the number of cases, followed by an input window and the expected
    // window for each case.
    const int cases = static_cast<int>(oracle.takeOne());
    ASSERT_GT(cases, 0);
    for (int c = 0; c < cases; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const std::vector<int16_t> input = toSamples(oracle.take(VTL_WINDOW_SAMPLES));
        const std::vector<int16_t> expected = toSamples(oracle.take(VTL_WINDOW_SAMPLES));
        // take() can return fewer values than asked for, so a short reply fails here and is never
        // compared.
        ASSERT_EQ(input.size(), size_t(VTL_WINDOW_SAMPLES));
        // This step reads raw samples and writes the processed window into featEx->window, so the
        // whole window is compared.
        vtlFeatExPreEmphasis(featEx.get(), input.data());
        EXPECT_EQ(std::vector<int16_t>(featEx->window, featEx->window + VTL_WINDOW_SAMPLES), expected);
    }
}

TEST(TriggerFrontEnd, NormaliserFollowsTheIntegerModelThroughWarmUpSilenceAndSaturation)
{
    kvetest::OracleValues oracle("trigger_front_end.py", {"norm", "7"});
    // The first value of the reply is the smoothing constant, so the config is built with it
    // before the normaliser is initialised.
    Feat feat(static_cast<int32_t>(oracle.takeOne()));
    const std::vector<double> offsets = oracle.take(VTL_MEL_BANDS), scales = oracle.take(VTL_MEL_BANDS);
    ASSERT_EQ(scales.size(), size_t(VTL_MEL_BANDS));
    // Offsets and scales also come from the oracle, so its model and the normaliser work from the
    // same integers.
    feat.offsets.assign(offsets.begin(), offsets.end());
    feat.scales.assign(scales.begin(), scales.end());
    vtlSFeatNorm norm;
    vtlFeatNormInit(&norm, &feat.config);
    const int frames = static_cast<int>(oracle.takeOne());
    for (int f = 0; f < frames; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        // Each frame brings a silent flag, the input energies, the expected output and the
        // expected mean after the frame.
        const int32_t silent = static_cast<int32_t>(oracle.takeOne());
        const std::vector<double> x = oracle.take(VTL_MEL_BANDS), out = oracle.take(VTL_MEL_BANDS),
                                  mean = oracle.take(VTL_MEL_BANDS);
        ASSERT_EQ(mean.size(), size_t(VTL_MEL_BANDS));
        const std::vector<int32_t> energies(x.begin(), x.end());
        std::vector<int32_t> got(VTL_MEL_BANDS);
        // Both the output and the running mean must match bit for bit, so the way silent frames
        // touch the mean is checked as well.
        vtlFeatNormApply(&norm, energies.data(), got.data(), silent, &feat.config);
        EXPECT_EQ(got, std::vector<int32_t>(out.begin(), out.end()));
        EXPECT_EQ(std::vector<int32_t>(norm.mean, norm.mean + VTL_MEL_BANDS),
                  std::vector<int32_t>(mean.begin(), mean.end()));
    }
}

// Windows of a scene that closes and opens the gate twice: quiet noise, a loud stretch, a long quiet stretch (past
// the gate's minimum and its 50 frames of silence), a louder noise, another loud stretch, near and then digital
// silence.
std::vector<std::vector<int16_t>> gateScene()
{
    std::vector<std::vector<int16_t>> frames;
    // The seed rises with each noisy frame, so no two windows repeat, while rms 0 gives all-zero
    // windows.
    uint32_t seed = 1;
    const auto add = [&](int count, double rms) {
        for (int i = 0; i < count; ++i)
            frames.push_back(rms > 0 ? noise(VTL_WINDOW_SAMPLES, rms, seed++)
                                     : std::vector<int16_t>(VTL_WINDOW_SAMPLES));
    };
    add(30, 8.0); // 44 dB
    add(40, 3000.0);
    // 230 quiet frames, more than the 50 frames of silence the gate waits for before it closes.
    add(230, 8.0);
    add(20, 60.0);
    add(30, 5000.0);
    add(60, 2.0);
    // 200 windows of digital silence end the scene, 610 windows in all.
    add(200, 0.0);
    return frames;
}

TEST(TriggerFrontEnd, GateAndNoiseFloorFollowTheIntegerModel)
{
    const auto frames = gateScene();
    vtlSVadGate gate;
    vtlVadGateInit(&gate);
    vtlSEnergyVad vad; // the gate's detector on its own, for its verdicts
    vtlEnergyVadInit(&vad);
    std::vector<std::string> energies;
    std::vector<int64_t> got;
    for (const auto &frame : frames) {
        // The gate and a standalone detector see the same window, and the assertion below shows
        // their energies agree, so the standalone verdict can stand for the gate's.
        const int32_t passed = vtlVadGateProcessFrame(&gate, frame.data());
        const int32_t voice = vtlEnergyVadProcess(&vad, frame.data());
        ASSERT_EQ(vad.lastEnergy, gate.vad.lastEnergy);
        // Only the integer energies go to the oracle, so its model of the floor and the gate
        // starts from the C code's own measurements.
        energies.push_back(std::to_string(gate.vad.lastEnergy));
        // Five values per frame, in the order the oracle replies and the message names below give.
        got.insert(got.end(), {gate.vad.noiseFloor, voice, passed, gate.open, gate.droppedFrames});
    }
    // The lambda runs at once and builds the argument list: the mode followed by one energy per
    // frame.
    kvetest::OracleValues oracle("trigger_front_end.py", [&] {
        std::vector<std::string> args{"gate"};
        args.insert(args.end(), energies.begin(), energies.end());
        return args;
    }());
    const std::vector<double> expected = oracle.take(got.size());
    ASSERT_EQ(expected.size(), got.size());
    for (size_t f = 0; f < frames.size(); ++f)
        for (size_t j = 0; j < 5; ++j)
            ASSERT_EQ(got[5 * f + j], static_cast<int64_t>(expected[5 * f + j]))
                << "frame " << f << ", " << (const char *[]){"floor", "voice", "pass", "open", "dropped"}[j];
    // The scene closes the gate and opens it again.
    int changes = 0;
    // Counts the changes of the expected open flag from one frame to the next; three or more means
    // the gate closed, opened and closed again.
    for (size_t f = 1; f < frames.size(); ++f)
        changes += expected[5 * f + 3] != expected[5 * (f - 1) + 3];
    EXPECT_GE(changes, 3);
}

TEST(TriggerFrontEnd, FrameEnergyIsTenLog10OfOnePlusTheSumOfSquares)
{
    kvetest::OracleValues oracle("trigger_front_end.py", {"energy", "3"});
    const int cases = static_cast<int>(oracle.takeOne());
    ASSERT_GT(cases, 0);
    for (int c = 0; c < cases; ++c) {
        const std::vector<int16_t> x = toSamples(oracle.take(VTL_WINDOW_SAMPLES));
        const double expected = oracle.takeOne();
        // A fresh detector for each case, so lastEnergy holds this window's energy alone.
        vtlSEnergyVad vad;
        vtlEnergyVadInit(&vad);
        vtlEnergyVadProcess(&vad, x.data());
        // lastEnergy is in dB with 15 fraction bits; the tolerance is a hundredth of a decibel.
        EXPECT_NEAR(vad.lastEnergy / kQ15, expected, 0.01) << "case " << c;
    }
}

TEST(TriggerFrontEnd, MelTableIsTheMelLinearTrianglesFrom100To6000Hz)
{
    kvetest::OracleValues oracle("trigger_front_end.py", {"mel"});
    // Tracks the furthest bin any filter reaches, which must equal the number of bins the table
    // covers.
    int32_t end = 0;
    for (int i = 0; i < VTL_MEL_BANDS; ++i) {
        SCOPED_TRACE("filter " + std::to_string(i));
        const int first = static_cast<int>(oracle.takeOne());
        const int length = static_cast<int>(oracle.takeOne());
        const std::vector<double> weights = oracle.take(static_cast<size_t>(length));
        ASSERT_EQ(weights.size(), static_cast<size_t>(length));
        EXPECT_EQ(melFilterInputOffset[i], first);
        ASSERT_EQ(melFilterLength[i], length);
        // The coefficients are packed back to back in filter order; for example, filter 1 starts
        // where filter 0's offset plus its length ends.
        EXPECT_EQ(melFilterCoefOffset[i], i == 0 ? 0 : melFilterCoefOffset[i - 1] + melFilterLength[i - 1]);
        for (int k = 0; k < length; ++k)
            EXPECT_NEAR(melFilterBankCoefs[melFilterCoefOffset[i] + k], weights[k], 1.0) << "bin " << first + k;
        end = std::max(end, first + length);
    }
    EXPECT_EQ(end, VTL_MEL_BINS);
    // The packed table ends exactly at its total size, leaving no gap or overlap.
    EXPECT_EQ(melFilterCoefOffset[VTL_MEL_BANDS - 1] + melFilterLength[VTL_MEL_BANDS - 1], VTL_MEL_WEIGHTS);
}

// ln(weighted power / 2^39) in the extractor's scale is the float log mel energy of the raw samples less 54 ln 2:
// the window, the 2^-12 before the transform and the 2^-33 of the power spectrum, the 2^10 of the weights and the
// 2^-39. Bands within 40 dB of the strongest keep to that constant within 0.01 nat.
TEST(TriggerFrontEnd, LogMelEnergiesAreTheFloatOnesLessOneConstant)
{
    Feat feat;
    auto featEx = std::make_unique<vtlSFeatEx>();
    ASSERT_EQ(vtlFeatExInit(featEx.get(), &feat.config), VTL_FRONTEND_OK);
    // The extractor's own integer table is sent to the oracle, so the float reference uses exactly
    // these weights.
    std::vector<std::string> args{"logmel", "11"};
    for (int i = 0; i < VTL_MEL_BANDS; ++i) {
        args.push_back(std::to_string(melFilterInputOffset[i]));
        args.push_back(std::to_string(melFilterLength[i]));
        for (int k = 0; k < melFilterLength[i]; ++k)
            args.push_back(std::to_string(melFilterBankCoefs[melFilterCoefOffset[i] + k]));
    }
    kvetest::OracleValues oracle("trigger_front_end.py", args);
    const int cases = static_cast<int>(oracle.takeOne());
    ASSERT_GT(cases, 0);
    double lowest = 1e9, highest = -1e9;
    for (int c = 0; c < cases; ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        const std::vector<int16_t> x = toSamples(oracle.take(VTL_WINDOW_SAMPLES));
        const std::vector<double> expected = oracle.take(VTL_MEL_BANDS);
        ASSERT_EQ(expected.size(), size_t(VTL_MEL_BANDS));
        // Copied straight into the window, which skips the pre-emphasis step; the extractor works
        // on whatever the window holds.
        std::copy(x.begin(), x.end(), featEx->window);
        int16_t values[VTL_MEL_BANDS];
        // Data, length and fraction bits; the fraction bits start at 0 and extraction fills them
        // in.
        sfixVector_t frame{values, VTL_MEL_BANDS, 0};
        EXPECT_EQ(vtlFeatExExtractFeatureFrame(featEx.get(), &frame), 0);
        const double strongest = *std::max_element(expected.begin(), expected.end());
        for (int i = 0; i < VTL_MEL_BANDS; ++i) {
            // ln(1e4) = 9.21 nat, 40 dB of power; weaker bands are left out of the check.
            if (expected[i] < strongest - std::log(1e4))
                continue;
            // logMel is in nats with 25 fraction bits, so each offset is a plain difference in
            // nats.
            const double offset = featEx->logMel[i] / kQ25 - expected[i];
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
        }
    }
    // Across all cases the offsets must spread by less than 0.01 nat, so they differ from the
    // float values by one constant.
    EXPECT_LT(highest - lowest, 0.01);
    // -54 ln 2 = -37.43 nat, the sum of the scalings listed above the test.
    EXPECT_NEAR((highest + lowest) / 2, -54 * std::log(2.0), 0.01);
}

TEST(TriggerFrontEnd, AllZeroWindowGivesASilentFrameOfRawLogEnergiesAndLeavesTheMean)
{
    Feat feat;
    auto featEx = std::make_unique<vtlSFeatEx>();
    ASSERT_EQ(vtlFeatExInit(featEx.get(), &feat.config), VTL_FRONTEND_OK);
    int16_t values[VTL_MEL_BANDS];
    sfixVector_t frame{values, VTL_MEL_BANDS, 0};
    // Two voiced frames first, so the mean holds something to keep.
    const auto loud = noise(VTL_WINDOW_SAMPLES, 3000.0, 5);
    // Two frames through the full extraction, so the normaliser's mean and frame count hold
    // values.
    for (int i = 0; i < 2; ++i) {
        std::copy(loud.begin(), loud.end(), featEx->window);
        EXPECT_EQ(vtlFeatExExtractFeatureFrame(featEx.get(), &frame), 0);
    }
    // A copy of the normaliser taken before the silent frame, to compare with afterwards.
    const vtlSFeatNorm before = featEx->norm;
    std::fill(featEx->window, featEx->window + VTL_WINDOW_SAMPLES, int16_t{0});
    // A window of zeros makes extraction return 1, the silent result; a voiced frame returns 0.
    EXPECT_EQ(vtlFeatExExtractFeatureFrame(featEx.get(), &frame), 1);
    // Every band's sum is 0, read as ln(2^-24) = -16.64 nat: -17035 with 10 fraction bits.
    for (int i = 0; i < VTL_MEL_BANDS; ++i)
        EXPECT_EQ(values[i], -17035) << "band " << i;
    EXPECT_EQ(frame.fractionBits, VTL_FEATURE_FRACTION_BITS);
    // The silent frame leaves both the frame count and the mean as they were.
    EXPECT_EQ(featEx->norm.frameCount, before.frameCount);
    EXPECT_TRUE(std::equal(before.mean, before.mean + VTL_MEL_BANDS, featEx->norm.mean));
}

// A front end whose frames and gate reports are collected.
struct Collector {
    std::vector<std::vector<int16_t>> frames;
    std::vector<int32_t> gateStates;

    // A plain function taking a void pointer, as the C callback expects; it copies each frame's
    // values into its own vector.
    static void sink(void *context, const constSFixVector_t *frame)
    {
        static_cast<Collector *>(context)->frames.emplace_back(frame->data, frame->data + frame->length);
    }
    // Records each gate state the front end reports, in order.
    static void vad(void *context, int32_t state) { static_cast<Collector *>(context)->gateStates.push_back(state); }
};

struct FrontEndRig {
    // Declared first so that its config exists before the extractor and the front end are
    // initialised with it.
    Feat feat;
    std::unique_ptr<vtlSFeatEx> featEx = std::make_unique<vtlSFeatEx>();
    std::unique_ptr<vtlSDecoderFrontend> frontend = std::make_unique<vtlSDecoderFrontend>();
    Collector seen;

    explicit FrontEndRig(bool useVad)
    {
        EXPECT_EQ(vtlFeatExInit(featEx.get(), &feat.config), VTL_FRONTEND_OK);
        // The collector is also the context for the gate callback, so gate reports and frames land
        // in the same object.
        EXPECT_EQ(vtlDecoderFrontendInit(frontend.get(), &feat.config, featEx.get(), useVad, &Collector::vad, &seen),
                  VTL_FRONTEND_OK);
    }
    // Pushes the signal 160 samples at a time; the number of frames each push gave.
    std::vector<size_t> push(const std::vector<int16_t> &x)
    {
        std::vector<size_t> gave;
        // Pushes only whole 160-sample blocks, so a trailing remainder is never sent.
        for (size_t at = 0; at + VTL_PUSH_SAMPLES <= x.size(); at += VTL_PUSH_SAMPLES) {
            const size_t before = seen.frames.size();
            EXPECT_EQ(vtlDecoderFrontendPushAudioSamples(frontend.get(), x.data() + at, VTL_PUSH_SAMPLES, &seen,
                                                         &Collector::sink),
                      VTL_FRONTEND_OK);
            // The frames that arrived during this one push: 0 or 1 in the tests below.
            gave.push_back(seen.frames.size() - before);
        }
        return gave;
    }
};

TEST(TriggerFrontEnd, FirstTwoPushesGiveNoFrameAndEveryLaterPushOne)
{
    FrontEndRig rig(false);
    const std::vector<size_t> gave = rig.push(noise(10 * VTL_PUSH_SAMPLES, 1000.0, 3));
    // A 400-sample window needs three pushes: 320 samples fall short and 480 are enough.
    EXPECT_EQ(gave, (std::vector<size_t>{0, 0, 1, 1, 1, 1, 1, 1, 1, 1}));
    EXPECT_TRUE(rig.seen.gateStates.empty()); // without the gate nothing is reported
    for (const auto &frame : rig.seen.frames)
        EXPECT_EQ(frame.size(), size_t(VTL_MEL_BANDS));

    // The third push's frame is the feature frame of the first 400 samples; the next starts 160 samples later.
    const auto x = noise(4 * VTL_PUSH_SAMPLES, 1000.0, 4);
    FrontEndRig again(false);
    again.push(x);
    auto featEx = std::make_unique<vtlSFeatEx>();
    // A second extractor, starting from the same fresh state, rebuilds the frames by hand; running
    // them in order keeps its normaliser in step with the rig's.
    ASSERT_EQ(vtlFeatExInit(featEx.get(), &again.feat.config), VTL_FRONTEND_OK);
    for (size_t f = 0; f < 2; ++f) {
        int16_t values[VTL_MEL_BANDS];
        sfixVector_t frame{values, VTL_MEL_BANDS, 0};
        // Frame f uses the window that starts at sample 160 f, so frames 0 and 1 start at samples
        // 0 and 160.
        vtlFeatExPreEmphasis(featEx.get(), x.data() + f * VTL_PUSH_SAMPLES);
        vtlFeatExExtractFeatureFrame(featEx.get(), &frame);
        EXPECT_EQ(again.seen.frames[f], std::vector<int16_t>(values, values + VTL_MEL_BANDS)) << "frame " << f;
    }
}

TEST(TriggerFrontEnd, PushRefusesAnyCountButOneHundredSixty)
{
    FrontEndRig rig(false);
    const std::vector<int16_t> x(2 * VTL_PUSH_SAMPLES, 100);
    // Every count other than 160 is refused, including 0, a negative count and a double push.
    for (const int32_t count : {0, 159, 161, 320, -160})
        EXPECT_EQ(vtlDecoderFrontendPushAudioSamples(rig.frontend.get(), x.data(), count, &rig.seen, &Collector::sink),
                  VTL_FRONTEND_BAD_COUNT)
            << count;
    EXPECT_EQ(vtlDecoderFrontendPushAudioSamples(rig.frontend.get(), nullptr, 160, &rig.seen, &Collector::sink),
              VTL_FRONTEND_BAD_ARGUMENT);
    EXPECT_EQ(vtlDecoderFrontendPushAudioSamples(nullptr, x.data(), 160, &rig.seen, &Collector::sink),
              VTL_FRONTEND_BAD_ARGUMENT);
    // The refused pushes leave the sample count at zero.
    EXPECT_EQ(rig.frontend->sampleCount, 0);
    EXPECT_EQ(vtlDecoderFrontendInit(rig.frontend.get(), &rig.feat.config, nullptr, 1, nullptr, nullptr),
              VTL_FRONTEND_BAD_ARGUMENT);
    Feat wrong;
    // 19 features where the extractor has 20 bands.
    wrong.config.featureCount = 19;
    EXPECT_EQ(vtlFeatExInit(rig.featEx.get(), &wrong.config), VTL_FRONTEND_BAD_ARGUMENT);
}

TEST(TriggerFrontEnd, GateDropsTheFirstFrameAfterResetAndReportsOnlyItsChanges)
{
    FrontEndRig rig(true);
    EXPECT_EQ(rig.seen.gateStates, (std::vector<int32_t>{1})); // the reset reports the open gate

    // Voice from the start: the first frame is dropped although the gate is open, the rest pass.
    std::vector<size_t> gave = rig.push(noise(200 * VTL_PUSH_SAMPLES, 3000.0, 8));
    // Push 2 is the first to complete a window; its frame is dropped even though the gate is open.
    EXPECT_EQ(gave[2], 0u);
    EXPECT_EQ(std::count(gave.begin() + 3, gave.end(), 1u), 197);
    EXPECT_EQ(rig.frontend->gate.droppedFrames, 1);
    // Quiet for long enough: the gate closes after 50 frames without voice, and quiet frames are dropped from then.
    gave = rig.push(noise(100 * VTL_PUSH_SAMPLES, 3.0, 9));
    EXPECT_EQ(rig.seen.gateStates, (std::vector<int32_t>{1, 0}));
    // 52 frames still pass: the first two quiet windows still hold loud samples, and 50 quiet
    // frames follow before the gate closes.
    EXPECT_EQ(std::count(gave.begin(), gave.end(), 0u), 100 - 52);
    // Voice again opens it at the first window it reaches; that frame is still dropped.
    gave = rig.push(noise(10 * VTL_PUSH_SAMPLES, 3000.0, 10));
    EXPECT_EQ(rig.seen.gateStates, (std::vector<int32_t>{1, 0, 1}));
    // The first voiced push already opens the gate, with a window of 160 loud samples after 240
    // quiet ones.
    EXPECT_EQ(gave, (std::vector<size_t>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
    // A reset reports the gate again (open), and takes the floor back to 25 dB.
    vtlDecoderFrontendReset(rig.frontend.get());
    EXPECT_EQ(rig.seen.gateStates, (std::vector<int32_t>{1, 0, 1, 1}));
    // 819200 = 25 × 32768, the 25 dB floor.
    EXPECT_EQ(rig.frontend->gate.vad.noiseFloor, 819200);
    EXPECT_EQ(rig.frontend->gate.droppedFrames, 0);
}

TEST(TriggerFrontEnd, NoiseFloorStaysWithin25And50Db)
{
    struct Case {
        const char *name;
        std::vector<int16_t> frame;
        bool settlesOnTheLevel; // else it ends at the nearer bound
        int32_t bound;
    };
    const std::vector<Case> cases = {
        {"full scale, 116 dB", std::vector<int16_t>(VTL_WINDOW_SAMPLES, INT16_MIN), false, 1638400},
        {"digital silence, 0 dB", std::vector<int16_t>(VTL_WINDOW_SAMPLES, 0), false, 819200},
        {"quiet noise, near 38 dB", noise(VTL_WINDOW_SAMPLES, 4.0, 12), true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vtlSEnergyVad vad;
        vtlEnergyVadInit(&vad);
        // 400 frames are enough for the floor to settle; it is checked against both bounds after
        // every frame.
        for (int f = 0; f < 400; ++f) {
            vtlEnergyVadProcess(&vad, c.frame.data());
            ASSERT_GE(vad.noiseFloor, 819200);
            ASSERT_LE(vad.noiseFloor, 1638400);
        }
        if (c.settlesOnTheLevel)
            EXPECT_NEAR(vad.noiseFloor, vad.lastEnergy, 16);
        else
            EXPECT_EQ(vad.noiseFloor, c.bound);
    }
}

TEST(TriggerFrontEnd, SevenDbAboveTheFloorIsNotVoiceAnyMoreIs)
{
    const auto frame = noise(VTL_WINDOW_SAMPLES, 30.0, 13); // near 55 dB
    vtlSEnergyVad probe;
    vtlEnergyVadInit(&probe);
    // Measures the window's energy, so each case can place the floor exactly margin below it.
    vtlEnergyVadProcess(&probe, frame.data());
    const int32_t level = probe.lastEnergy;
    struct Case {
        int32_t margin;
        int32_t voice;
    };
    // 229376 = 7 × 32768: exactly 7 dB above the floor is not voice, and one unit more is.
    for (const Case c : {Case{229375, 0}, Case{229376, 0}, Case{229377, 1}, Case{400000, 1}}) {
        // The first member is set to the level less the margin; the other two take the values
        // shown.
        vtlSEnergyVad vad{level - c.margin, 10, 0};
        EXPECT_EQ(vtlEnergyVadProcess(&vad, frame.data()), c.voice) << "margin " << c.margin;
    }
}

TEST(TriggerFrontEnd, GateOpenCountStopsAt32767AndTheGateStaysOpen)
{
    const auto loud = noise(VTL_WINDOW_SAMPLES, 3000.0, 14);
    vtlSVadGate gate;
    vtlVadGateInit(&gate);
    int32_t passed = 0;
    // 33000 frames run past 32767, so the open count must stop rather than wrap.
    for (int f = 0; f < 33000; ++f)
        passed += vtlVadGateProcessFrame(&gate, loud.data());
    EXPECT_EQ(gate.openCount, 32767);
    EXPECT_EQ(gate.open, 1);
    // Only the first frame after init is dropped; every later loud frame passes.
    EXPECT_EQ(passed, 33000 - 1);
    EXPECT_EQ(gate.droppedFrames, 1);
}

} // namespace front_end_test
