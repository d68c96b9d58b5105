// The ZPT feature: its per-frame features against numpy (tests/oracles/zpt_feature.py), its square root against the
// exact root, the saturations of the autocorrelation and the root, one tracker and the voiced and ambient energy
// against integer models written from their description, the voice decision's start-up, and the entry points: null
// handles, saturated outputs, and no allocation while frames are processed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "kve/kve_zpt.h"
#include "support/OracleValues.h"
#include "Voice/Zpt/Zpt.h"

namespace zpt_test {

// Allocations through operator new while `counting` is set; the one numbered `failing` (from 0) is refused.
std::atomic<bool> counting{false};
std::atomic<int> allocations{0};
std::atomic<int> failing{-1};

void *countedAllocation(std::size_t bytes)
{
    if (counting.load() && allocations.fetch_add(1) == failing.load())
        throw std::bad_alloc();
    if (void *p = std::malloc(bytes == 0 ? 1 : bytes))
        return p;
    throw std::bad_alloc();
}

// Out of line, so that the compiler does not pair this free with the operator new of a caller it inlined.
[[gnu::noinline]] void countedRelease(void *p) noexcept { std::free(p); }

} // namespace zpt_test

void *operator new(std::size_t bytes) { return zpt_test::countedAllocation(bytes); }
void *operator new[](std::size_t bytes) { return zpt_test::countedAllocation(bytes); }
void operator delete(void *p) noexcept { zpt_test::countedRelease(p); }
void operator delete[](void *p) noexcept { zpt_test::countedRelease(p); }
void operator delete(void *p, std::size_t) noexcept { zpt_test::countedRelease(p); }
void operator delete[](void *p, std::size_t) noexcept { zpt_test::countedRelease(p); }

namespace zpt_test {

using kvetest::OracleValues;

constexpr double kTwoPi = 6.283185307179586;

std::vector<int16_t> toSamples(const std::vector<double> &v)
{
    return std::vector<int16_t>(v.begin(), v.end());
}

// A reproducible frame of white noise of the given amplitude.
std::vector<int16_t> noiseFrame(uint32_t &state, int amplitude)
{
    std::vector<int16_t> x(TISKAR_ZPT_FRAME);
    for (int16_t &v : x) {
        state = state * 1664525u + 1013904223u;
        v = static_cast<int16_t>(static_cast<int32_t>(state >> 16) % (2 * amplitude + 1) - amplitude);
    }
    return x;
}

TEST(ZptFeatures, EnergyCentroidAndClarityMatchNumpyOnSilenceTonesNoiseAndSquareWaves)
{
    constexpr int kFrames = 60;
    OracleValues oracle("zpt_feature.py", {"features", "7", std::to_string(kFrames)});
    int loudInBand = 0; // frames held to 1e-4 alone: most of their energy in the band, far above the rounding
    ASSERT_FALSE(oracle.empty());
    XCORRClass xcorr(TISKAR_ZPT_FRAME);
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        const std::vector<int16_t> x = toSamples(oracle.take(TISKAR_ZPT_FRAME));
        const double energy = oracle.takeOne(), centroid = oracle.takeOne(), clarity = oracle.takeOne();
        const double bandMagnitude = oracle.takeOne(), peak = oracle.takeOne();
        ASSERT_EQ(x.size(), size_t{TISKAR_ZPT_FRAME});
        // Beyond 1e-4: each bin is rounded to an integer, and the Q15 twiddles leave an error of the order of 2^-16
        // of the strongest bin in every bin (it matters when a strong tone lies outside the band).
        const double binError = 1.0 + peak / 65536.0;
        const double tolerance = 1e-4 * energy + 2.0 * binError * bandMagnitude + 31.0 * binError * binError;
        xcorr.calcCorrFeatures(x.data());
        EXPECT_NEAR(static_cast<double>(xcorr.getFrameEnergy()), energy, tolerance);
        EXPECT_NEAR(static_cast<double>(xcorr.getFreqCentroid()), centroid, 80.0 * tolerance / 4096.0 + 1.0);
        EXPECT_NEAR(static_cast<double>(xcorr.getClarity()), clarity, 1.01);
        if (energy > 1e10 && peak * peak < energy) {
            EXPECT_NEAR(static_cast<double>(xcorr.getFrameEnergy()), energy, 1e-4 * energy);
            loudInBand += 1;
        }
    }
    EXPECT_GE(loudInBand, 5);
}

TEST(ZptFeatures, SilenceHasNoEnergyCentroidOrClarity)
{
    const std::vector<int16_t> zeros(TISKAR_ZPT_FRAME, 0);
    XCORRClass xcorr(TISKAR_ZPT_FRAME);
    xcorr.calcCorrFeatures(zeros.data());
    EXPECT_EQ(xcorr.getFrameEnergy(), 0);
    EXPECT_EQ(xcorr.getFreqCentroid(), 0);
    EXPECT_EQ(xcorr.getClarity(), 0u);
}

TEST(ZptFeatures, AutocorrelationOfFullScaleWavesSaturatesInsteadOfWrapping)
{
    struct Case {
        const char *name;
        int16_t even, odd; // the square wave's samples at even and odd n
        int32_t r0, r1;
    };
    const Case cases[] = {
        {"full-scale square wave", INT16_MIN, INT16_MIN, INT32_MAX, INT32_MAX},
        {"alternating full scale", INT16_MIN, INT16_MAX, INT32_MAX, INT32_MIN},
        {"small alternating", 1000, -1000, 128 * 1000 * 1000 / 32, -127 * 1000 * 1000 / 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> x(TISKAR_ZPT_FRAME);
        for (size_t n = 0; n < x.size(); ++n)
            x[n] = n % 2 ? c.odd : c.even;
        int32_t r[XCORRClass::kSamples];
        XCORRClass::autocorr(x.data(), r);
        EXPECT_EQ(r[0], c.r0);
        EXPECT_EQ(r[1], c.r1);
        // The clarity of such a frame stays a root of a ratio of at most 1.
        XCORRClass xcorr(TISKAR_ZPT_FRAME);
        xcorr.calcCorrFeatures(x.data());
        EXPECT_LE(xcorr.getClarity(), 16385u);
    }
}

TEST(ZptArithmetic, SquareRootIsWithinHalfOfTheExactRootUpTo2To28)
{
    std::vector<uint32_t> values;
    for (uint32_t x = 0; x < (1u << 20); ++x)
        values.push_back(x);
    uint32_t state = 99;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1664525u + 1013904223u;
        values.push_back(state >> (4 + i % 16));
    }
    for (uint32_t k = 1; k * k <= (1u << 28); k += 7) // perfect squares and their neighbours
        for (uint32_t x : {k * k - 1, k * k, k * k + 1, k * k + k, k * k + k + 1})
            values.push_back(x);
    values.push_back(1u << 28);
    int failures = 0;
    for (const uint32_t x : values) {
        if (x > (1u << 28))
            continue;
        const double error = std::fabs(Sqrt_Func(x) - std::sqrt(static_cast<double>(x)));
        if (error > 0.501 && ++failures <= 10)
            ADD_FAILURE() << "Sqrt_Func(" << x << ") = " << Sqrt_Func(x) << ", error " << error;
    }
    EXPECT_EQ(failures, 0);
}

TEST(ZptArithmetic, SquareRootOfTheTopRangeSaturatesAt65535)
{
    for (const uint32_t x : {0xFFFE0000u, 0xFFFE0001u, 0xFFFF0000u, 0xFFFFFFFFu})
        EXPECT_EQ(Sqrt_Func(x), 65535) << x;
    // Above 0x3FFF0000 the root comes from a quarter of the input, doubled: within 1.5 of the exact root.
    uint32_t state = 5;
    for (int i = 0; i < 100000; ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t x = 0x3FFF0001u + state % (0xFFFFFFFFu - 0x3FFF0000u);
        const double exact = std::min(65535.0, std::sqrt(static_cast<double>(x)));
        ASSERT_NEAR(Sqrt_Func(x), exact, 1.5) << x;
    }
}

TEST(ZptArithmetic, FixedPointRoutinesFollowTheirDefinitions)
{
    struct NormCase {
        int32_t x, shifts;
    };
    for (const NormCase c : {NormCase{0, 0}, {-1, 31}, {1, 30}, {-2, 30}, {0x40000000, 0}, {INT32_MAX, 0},
                             {INT32_MIN, 0}, {0x3FFFFFFF, 1}, {-0x40000001, 0}, {-0x40000000, 1}, {12345, 17}})
        EXPECT_EQ(_norm_c(c.x), c.shifts) << c.x;
    EXPECT_EQ(_mpy_c(0x18000, 2), -65536); // low 16 bits 0x8000 = -32768
    EXPECT_EQ(_mpy_c(0x7FFF0003, -4), -12);
    EXPECT_EQ(_mpy_c(-32768, -32768), 1 << 30);
    EXPECT_EQ(_mpylir_c(16384, 3), 2);   // 1.5 rounds up
    EXPECT_EQ(_mpylir_c(16384, -3), -1); // -1.5 rounds toward +infinity
    EXPECT_EQ(_mpylir_c(-32768, INT32_MIN), INT32_MIN); // 2^31 keeps its low 32 bits
    EXPECT_EQ(_mpy32ll_c(INT32_MIN, INT32_MIN), int64_t{1} << 62);
    EXPECT_EQ(_mpy32ll_c(INT32_MAX, -3), -int64_t{INT32_MAX} * 3);
}

TEST(ZptTracker, VotesAndNoiseThresholdFollowTheModelThroughStartUpAndBursts)
{
    constexpr int kFrames = 600;
    OracleValues oracle("zpt_feature.py", {"tracker", "11", std::to_string(kFrames)});
    ASSERT_FALSE(oracle.empty());
    MinPeakClass tracker;
    tracker.setFrameSize(TISKAR_ZPT_FRAME);
    tracker.turnThreshKnob(static_cast<int16_t>(oracle.takeOne()));
    int votes = 0;
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        const auto value = static_cast<int64_t>(oracle.takeOne());
        const int vote = static_cast<int>(oracle.takeOne());
        const auto threshold = static_cast<int64_t>(oracle.takeOne());
        tracker.update(value);
        ASSERT_EQ(tracker.getVADState(), vote);
        ASSERT_EQ(tracker.getNoiseThreshold(), threshold);
        votes += vote;
    }
    EXPECT_GT(votes, 20); // the bursts did get votes
}

TEST(ZptTracker, EveryTrackerConstructionIsCounted)
{
    const uint32_t before = MinPeakClass::getNumFeatures();
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    EXPECT_EQ(MinPeakClass::getNumFeatures() - before, 3u);
    tiskar_zpt_destroy(zpt);
}

TEST(ZptEnergy, VoicedAndAmbientEnergyFollowTheModelThroughVoiceHangoverAndHold)
{
    constexpr int kFrames = 500;
    OracleValues oracle("zpt_feature.py", {"energy", "13", std::to_string(kFrames)});
    ASSERT_FALSE(oracle.empty());
    FrameEnergyClass energy(TISKAR_ZPT_FRAME);
    bool saturated = false;
    for (int f = 0; f < kFrames; ++f) {
        SCOPED_TRACE(f);
        const bool vad = oracle.takeOne() != 0.0;
        const auto e = static_cast<int64_t>(oracle.takeOne());
        const auto voiced = static_cast<int32_t>(oracle.takeOne());
        const auto ambient = static_cast<int32_t>(oracle.takeOne());
        energy.process(vad, e);
        ASSERT_EQ(energy.getVoicedEnergy(), voiced);
        ASSERT_EQ(energy.getAmbientEnergy(), ambient);
        saturated = saturated || voiced == INT32_MAX || ambient == INT32_MAX;
    }
    EXPECT_TRUE(saturated);
}

TEST(ZptVoiceFlag, NoVoiceOnSilenceNorDuringTheStartUpOfLoudFrames)
{
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    const std::vector<int16_t> zeros(TISKAR_ZPT_FRAME, 0);
    uint32_t voiced = 1, ambient = 1, vad = 1;
    for (int f = 0; f < 100; ++f) {
        ASSERT_EQ(tiskar_zpt_process(zpt, zeros.data(), &voiced, &ambient, &vad), 0);
        ASSERT_EQ(vad, 0u);
    }
    EXPECT_EQ(voiced, 0u);
    EXPECT_EQ(ambient, 0u);
    tiskar_zpt_destroy(zpt);

    // Loud tone frames from the start: a tracker votes only once 60 frames came in below its smoothed value.
    zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    std::vector<int16_t> tone(TISKAR_ZPT_FRAME);
    for (int f = 0; f < 60; ++f) {
        for (int n = 0; n < TISKAR_ZPT_FRAME; ++n)
            tone[n] = static_cast<int16_t>(std::lround(20000.0 * std::sin(0.3 * (f * TISKAR_ZPT_FRAME + n))));
        ASSERT_EQ(tiskar_zpt_process(zpt, tone.data(), &voiced, &ambient, &vad), 0);
        ASSERT_EQ(vad, 0u) << f;
    }
    tiskar_zpt_destroy(zpt);
}

TEST(ZptVoiceFlag, VoiceFollowsLoudPulseTrainsAfterQuietNoise)
{
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    uint32_t state = 3, voiced = 0, ambient = 0, vad = 0;
    int noiseVoice = 0;
    for (int f = 0; f < 200; ++f) {
        const std::vector<int16_t> x = noiseFrame(state, 30);
        ASSERT_EQ(tiskar_zpt_process(zpt, x.data(), &voiced, &ambient, &vad), 0);
        noiseVoice += static_cast<int>(vad);
    }
    const uint32_t quietAmbient = ambient;
    int speechVoice = 0;
    for (int f = 0; f < 40; ++f) {
        std::vector<int16_t> x = noiseFrame(state, 30);
        for (int n = 0; n < TISKAR_ZPT_FRAME; ++n) // a 200 Hz glottal-like pulse train through a 700 Hz resonance
            x[n] = static_cast<int16_t>(x[n] + 12000.0 * std::exp(-((f * 256 + n) % 80) / 12.0) *
                                                   std::cos(kTwoPi * 700.0 / 16000.0 * ((f * 256 + n) % 80)));
        ASSERT_EQ(tiskar_zpt_process(zpt, x.data(), &voiced, &ambient, &vad), 0);
        speechVoice += static_cast<int>(vad);
    }
    EXPECT_LE(noiseVoice, 10);
    EXPECT_GE(speechVoice, 30);
    EXPECT_GT(voiced, 100u * quietAmbient);
    tiskar_zpt_destroy(zpt);
}

TEST(ZptEntryPoints, NullHandlesAndFramesAreRefusedAndNullOutputsSkipped)
{
    tiskar_zpt_destroy(nullptr);
    const std::vector<int16_t> zeros(TISKAR_ZPT_FRAME, 0);
    uint32_t voiced = 7, ambient = 7, vad = 7;
    EXPECT_EQ(tiskar_zpt_process(nullptr, zeros.data(), &voiced, &ambient, &vad), -1);
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    EXPECT_EQ(tiskar_zpt_process(zpt, nullptr, &voiced, &ambient, &vad), -1);
    EXPECT_EQ(voiced, 7u);
    EXPECT_EQ(ambient, 7u);
    EXPECT_EQ(vad, 7u);
    EXPECT_EQ(tiskar_zpt_process(zpt, zeros.data(), nullptr, nullptr, &vad), 0);
    EXPECT_EQ(vad, 0u);
    tiskar_zpt_destroy(zpt);
}

TEST(ZptEntryPoints, EnergiesBeyondInt32AreReportedAs2147483647)
{
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    // A full-scale 2 kHz square wave: a frame energy of about 2^42, far beyond the int32 range.
    std::vector<int16_t> square(TISKAR_ZPT_FRAME);
    for (int n = 0; n < TISKAR_ZPT_FRAME; ++n)
        square[n] = (n / 4) % 2 ? INT16_MIN : INT16_MAX;
    uint32_t voiced = 0, ambient = 0, vad = 0;
    for (int f = 0; f < 300; ++f)
        ASSERT_EQ(tiskar_zpt_process(zpt, square.data(), &voiced, &ambient, &vad), 0);
    EXPECT_EQ(voiced, 2147483647u);
    EXPECT_EQ(ambient, 2147483647u);
    tiskar_zpt_destroy(zpt);
}

TEST(ZptEntryPoints, ProcessingFramesAllocatesNothing)
{
    void *zpt = tiskar_zpt_create();
    ASSERT_NE(zpt, nullptr);
    uint32_t state = 17, voiced = 0, ambient = 0, vad = 0;
    std::vector<std::vector<int16_t>> frames;
    for (int f = 0; f < 300; ++f)
        frames.push_back(noiseFrame(state, f % 50 < 20 ? 20000 : 50));
    allocations = 0;
    counting = true;
    for (const std::vector<int16_t> &x : frames)
        tiskar_zpt_process(zpt, x.data(), &voiced, &ambient, &vad);
    counting = false;
    EXPECT_EQ(allocations.load(), 0);
    // The counter does see the feature's own allocations.
    counting = true;
    void *other = tiskar_zpt_create();
    counting = false;
    EXPECT_GT(allocations.load(), 0);
    tiskar_zpt_destroy(other);
    tiskar_zpt_destroy(zpt);
}

TEST(ZptEntryPoints, CreateReturnsNullWhenAnyOfItsAllocationsFails)
{
    allocations = 0;
    counting = true;
    void *zpt = tiskar_zpt_create();
    counting = false;
    ASSERT_NE(zpt, nullptr);
    tiskar_zpt_destroy(zpt);
    const int needed = allocations.load();
    EXPECT_GE(needed, 6); // the feature, its detector, trackers, features, energy and ring
    for (int k = 0; k < needed; ++k) {
        allocations = 0;
        failing = k;
        counting = true;
        zpt = tiskar_zpt_create();
        counting = false;
        failing = -1;
        // The parts already built are freed on the way out (the checking build's leak report sees any that is not).
        EXPECT_EQ(zpt, nullptr) << "allocation " << k << " refused";
        tiskar_zpt_destroy(zpt);
    }
}

} // namespace zpt_test
