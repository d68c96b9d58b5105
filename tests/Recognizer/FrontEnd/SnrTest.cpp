// The signal-to-noise estimator: its derived frame counts, its speech and noise levels and segment statistics against
// a numpy model over random energy series (both history modes, all three feature types), energies beyond the dB
// table, and its parameter ranges.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "support/OracleValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace snr_test {

using kvetest::OracleValues;

// NaN serves three roles here: as an energy, as a period, and as the "no bound written" value that
// snrSetParam must leave untouched.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Owns one estimator for a test's scope, so snrDestroy runs once at scope exit; copying is deleted
// so two wrappers cannot destroy the same pointer.
struct Estimator {
    snrEstimator *e;
    // The pointer is not checked here; tests that depend on a real estimator assert it is non-null
    // first.
    Estimator(int16_t type, int16_t mode, float periodMs) : e(snrCreate(type, mode, periodMs)) {}
    ~Estimator() { snrDestroy(e); }
    Estimator(const Estimator &) = delete;
    Estimator &operator=(const Estimator &) = delete;
};

// SNR, signal dB, noise dB, noise power, deviation.
std::vector<float> results(const snrEstimator *e)
{
    // Reads result indices 0 to 4 in the order listed above, and each read must report status 0.
    std::vector<float> r(5);
    for (int32_t i = 0; i < 5; ++i)
        EXPECT_EQ(snrGetResult(e, i, &r[static_cast<size_t>(i)]), 0);
    return r;
}

TEST(SnrEstimator, FifteenMsFramesGiveStepThreeLeadSixHistorySeventy)
{
    Estimator est(1, 0, 15.0f);
    ASSERT_NE(est.e, nullptr);
    // The frame counts follow from the parameter defaults checked below at 15 ms per frame: step
    // 45/15 = 3, lead 90/15 = 6, history 3150/45 = 70 steps, speech 500/15, noise 150/15 = 10.
    EXPECT_EQ(est.e->stepFrames, 3u);
    EXPECT_EQ(est.e->leadFrames, 6u);
    EXPECT_EQ(est.e->historyLength, 70u);
    EXPECT_FLOAT_EQ(est.e->speechFrames, 500.0f / 15.0f);
    EXPECT_FLOAT_EQ(est.e->noiseFrames, 10.0f);
    // Before any frame, the three dB results read 1024, the same as parameter 4's default, and the
    // deviation reads 10, parameter 8's default.
    EXPECT_EQ(results(est.e), (std::vector<float>{1024.0f, 1024.0f, 1024.0f, -1.0f, 10.0f}));
    const float defaults[] = {0.0f, 1.0f, 500.0f, 150.0f, 1024.0f, 90.0f, 45.0f, 3150.0f, 10.0f};
    for (int32_t i = 0; i < 9; ++i) {
        float v = -99.0f;
        EXPECT_EQ(snrGetParam(est.e, i, &v), 0);
        EXPECT_EQ(v, defaults[i]) << "parameter " << i;
    }
}

TEST(SnrEstimator, PeriodThatIsNotPositiveMakesNoEstimator)
{
    // A zero, negative or NaN frame period yields no estimator at all.
    for (float period : {0.0f, -15.0f, kNaN})
        EXPECT_EQ(snrCreate(1, 0, period), nullptr) << period;
}

// The first frame takes weight 0, so both levels equal its power; energies no table position covers read its ends.
TEST(SnrEstimator, FirstFramePowerAndEnergiesBeyondTheTable)
{
    // The largest power any feature type yields. Energies above the table clamp to it, while
    // energies below it, and NaN, read the bottom power 1.
    const float top = std::pow(10.0f, 12.6f);
    struct Case {
        int16_t type;
        float energy;
        float power;
    } cases[] = {
        {1, 0.0f, 1.0f},       {1, 2357.847f, 10.0f}, {2, 2560.0f, 10.0f},
        {0, 10675.0f, 100.0f}, {0, 5000.0f, 1.0f},    {1, kNaN, 1.0f},
        {2, kNaN, 1.0f},       {0, kNaN, 1.0f},       {1, kInf, top},
        {1, -kInf, 1.0f},      {2, 1.0e30f, top},     {2, -1.0e30f, 1.0f},
        {0, kInf, top},        {0, -kInf, 1.0f},      {1, 2357.847f * 12.7f, top},
    };
    for (const Case &c : cases) {
        Estimator est(c.type, 0, 15.0f);
        ASSERT_EQ(snrAddFrameEnergy(est.e, 0, c.energy), 0);
        // The tolerance is relative (1e-5 of the expected power), since expected powers range from
        // 1 up to 10^12.6.
        EXPECT_NEAR(est.e->speechLevel, c.power, c.power * 1e-5f) << c.type << " " << c.energy;
        EXPECT_NEAR(est.e->noiseLevel, c.power, c.power * 1e-5f) << c.type << " " << c.energy;
    }
}

TEST(SnrEstimator, UnsupportedFeatureTypeChangesNothing)
{
    // Creation accepts feature type 3; only snrAddFrameEnergy refuses it, with -5, leaving the
    // level and history index untouched.
    Estimator est(3, 0, 15.0f);
    ASSERT_NE(est.e, nullptr);
    EXPECT_EQ(snrAddFrameEnergy(est.e, 0, 1000.0f), -5);
    EXPECT_EQ(est.e->speechLevel, 0.0f);
    EXPECT_EQ(est.e->historyIndex, 0u);
    EXPECT_EQ(snrAddFrameEnergy(nullptr, 0, 1000.0f), -1);
}

// One model run: the seed fed to the script, history mode, feature type, frame period in ms and
// number of frames.
struct Series {
    int seed;
    int mode;
    int type;
    float period;
    int frames;
};

std::ostream &operator<<(std::ostream &out, const Series &s)
{
    return out << "seed " << s.seed << ", mode " << s.mode << ", type " << s.type << ", " << s.period << " ms, "
               << s.frames << " frames";
}

class SnrAgainstModel : public ::testing::TestWithParam<Series> {};

TEST_P(SnrAgainstModel, LevelsAndSegmentStatisticsMatch)
{
    const Series p = GetParam();
    // The script's output is consumed in order: the energies, then a speech and noise level pair
    // per frame, then rows of nine values per segment query.
    OracleValues oracle("snr_model.py",
                        {"estimator", std::to_string(p.seed), std::to_string(p.mode), std::to_string(p.type),
                         kvetest::oracleArg(p.period), std::to_string(p.frames)});
    ASSERT_FALSE(oracle.empty());
    const auto frames = static_cast<size_t>(p.frames);
    const std::vector<float> energies = oracle.takeFloats(frames);
    const std::vector<double> levels = oracle.take(2 * frames);
    ASSERT_EQ(levels.size(), 2 * frames);
    Estimator est(static_cast<int16_t>(p.type), static_cast<int16_t>(p.mode), p.period);
    ASSERT_NE(est.e, nullptr);
    for (size_t i = 0; i < frames; ++i) {
        ASSERT_EQ(snrAddFrameEnergy(est.e, static_cast<int32_t>(i), energies[i]), 0);
        // ASSERT stops at the first frame whose level differs beyond 1e-4 relative, so the report
        // names that frame.
        ASSERT_NEAR(est.e->speechLevel, levels[2 * i], levels[2 * i] * 1e-4) << "frame " << i;
        ASSERT_NEAR(est.e->noiseLevel, levels[2 * i + 1], levels[2 * i + 1] * 1e-4) << "frame " << i;
    }
    int answered = 0, refused = 0;
    // Each row holds the current frame, segment start, segment end, expected status and the five
    // expected results; a short final take ends the loop.
    for (std::vector<double> q = oracle.take(9); q.size() == 9; q = oracle.take(9)) {
        const auto c = static_cast<int32_t>(q[0]), s = static_cast<int32_t>(q[1]), e = static_cast<int32_t>(q[2]);
        float snr = -12345.0f;
        const int32_t status = snrSegmentStats(est.e, c, s, e, &snr);
        const std::string where =
            "segment " + std::to_string(s) + ".." + std::to_string(e) + " at " + std::to_string(c);
        ASSERT_EQ(status, static_cast<int32_t>(q[3])) << where;
        status == 0 ? ++answered : ++refused;
        // Results are compared after refused queries too, so a refusal must leave them exactly as
        // the model predicts.
        const std::vector<float> r = results(est.e);
        EXPECT_NEAR(r[0], q[4], 0.01) << where;
        EXPECT_NEAR(r[1], q[5], 0.01) << where;
        EXPECT_NEAR(r[2], q[6], 0.01) << where;
        // Noise power gets a relative tolerance, because its scale varies widely; the dB values
        // get an absolute 0.01.
        EXPECT_NEAR(r[3], q[7], std::fabs(q[7]) * 1e-4) << where;
        EXPECT_NEAR(r[4], q[8], 0.01) << where;
        if (status == 0) {
            // On success the returned SNR must equal result 0 exactly.
            EXPECT_EQ(snr, r[0]) << where;
        }
    }
    // Each series must exercise both the answered and the refused paths of snrSegmentStats.
    EXPECT_GT(answered, 5);
    EXPECT_GT(refused, 0);
}

// Seeds 1 to 6 cover both modes with all three types; the 60-frame series stay below the 70-step
// history at 15 ms, and the 10 ms and 16 ms series change every derived count.
INSTANTIATE_TEST_SUITE_P(BothModesAllTypes, SnrAgainstModel,
                         ::testing::Values(Series{1, 0, 0, 15.0f, 400}, Series{2, 0, 1, 15.0f, 400},
                                           Series{3, 0, 2, 15.0f, 400}, Series{4, 1, 0, 15.0f, 400},
                                           Series{5, 1, 1, 15.0f, 400}, Series{6, 1, 2, 15.0f, 400},
                                           Series{7, 0, 1, 15.0f, 60}, Series{8, 1, 1, 15.0f, 60},
                                           Series{9, 1, 2, 10.0f, 700}, Series{10, 0, 0, 16.0f, 250}));

TEST(SnrEstimator, OneUsableSlotGivesTheDeviationDefault)
{
    Estimator est(2, 1, 15.0f);
    for (int32_t i = 0; i < 30; ++i)
        snrAddFrameEnergy(est.e, i, 256.0f * static_cast<float>(i % 7 * 5));
    // Setting parameter 8 after the frames shows the deviation default is read when the segment is
    // queried.
    ASSERT_EQ(snrSetParam(est.e, 8, nullptr, 42.0f), 0);
    float snr = 0.0f;
    // Frames 26..29 span little more than one 3-frame step, so per the test name only one history
    // slot is usable.
    ASSERT_EQ(snrSegmentStats(est.e, 29, 26, 29, &snr), 0);
    float deviation = 0.0f;
    snrGetResult(est.e, 4, &deviation);
    EXPECT_EQ(deviation, 42.0f);
}

TEST(SnrEstimator, IsBelowComparesWithTheLastSnr)
{
    EXPECT_EQ(snrIsBelow(nullptr, 5.0f), 1);
    Estimator est(1, 0, 15.0f);
    // Writing the stored SNR directly isolates snrIsBelow from any estimation.
    est.e->snr = 12.0f;
    struct Case {
        float level;
        int32_t below;
    } cases[] = {{-1024.0f, 1}, {-2000.0f, 1}, {11.0f, 1}, {12.0f, 1}, {12.5f, 0}, {kNaN, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(snrIsBelow(est.e, c.level), c.below) << c.level;
    est.e->snr = -1030.0f;
    // With a stored SNR of -1030, even the larger level -1024 gives 1.
    EXPECT_EQ(snrIsBelow(est.e, -1024.0f), 1);
}

TEST(SnrEstimator, ResultAndParameterIndicesOutsideTheirLists)
{
    Estimator est(1, 0, 15.0f);
    float v = -7.0f;
    // Result indices outside 0..4 return 1, while a null output or a null estimator returns -1.
    EXPECT_EQ(snrGetResult(est.e, 5, &v), 1);
    EXPECT_EQ(snrGetResult(est.e, -1, &v), 1);
    EXPECT_EQ(snrGetResult(est.e, 0, nullptr), -1);
    EXPECT_EQ(snrGetResult(nullptr, 0, &v), -1);
    EXPECT_EQ(snrGetParam(est.e, 9, &v), -6);
    EXPECT_EQ(snrGetParam(est.e, 10, &v), 0);
    EXPECT_EQ(v, -7.0f) << "an index above 9 writes nothing";
    EXPECT_EQ(snrSegmentStats(nullptr, 0, 0, 0, nullptr), -1);
}

TEST(SnrEstimator, SetParamRangesAndReportedBounds)
{
    struct Case {
        int32_t index;
        float value;
        int32_t status;
        // Cases with NaN here expect snrSetParam to write no bound.
        float bound; // NaN: no bound reported
        float stored;
    } cases[] = {
        {0, 1.0f, 0, kNaN, 1.0f},
        {0, 1.5f, -4, 1.0f, 0.0f},
        {0, -0.1f, -3, 0.0f, 0.0f},
        {1, 2.0f, 0, kNaN, 2.0f},
        {1, 3.0f, -4, 2.0f, 1.0f},
        {2, 5000.0f, 0, kNaN, 5000.0f},
        {2, 5001.0f, -4, 5000.0f, 500.0f},
        {2, -1.0f, -3, 0.0f, 500.0f},
        {3, 0.0f, 0, kNaN, 0.0f},
        {3, 6000.0f, -4, 5000.0f, 150.0f},
        {4, -5000.0f, 0, kNaN, -5000.0f},
        {4, 5000.5f, -4, 5000.0f, 1024.0f},
        {4, -5001.0f, -3, -5000.0f, 1024.0f},
        {5, 3150.0f, 0, kNaN, 3150.0f},
        {5, 3151.0f, -4, 3150.0f, 90.0f},
        {5, -1.0f, -3, 0.0f, 90.0f},
        {6, 15.0f, 0, kNaN, 15.0f},
        {6, 14.9f, -3, 15.0f, 45.0f},
        {6, 500.5f, -4, 500.0f, 45.0f},
        {7, 20000.0f, 0, kNaN, 20000.0f},
        {7, 14.0f, -3, 15.0f, 3150.0f},
        {7, 20001.0f, -4, 20000.0f, 3150.0f},
        {8, 100.0f, 0, kNaN, 100.0f},
        {8, 100.1f, -4, 100.0f, 10.0f},
        {8, -0.5f, -3, 0.0f, 10.0f},
        {8, kNaN, -3, 0.0f, 10.0f},
        {9, 1.0f, -6, kNaN, kNaN},
        {12, 1.0f, -6, kNaN, kNaN},
    };
    for (const Case &c : cases) {
        // A fresh estimator per case keeps earlier accepted values from changing the defaults that
        // later cases expect.
        Estimator est(1, 0, 15.0f);
        float bound = kNaN;
        EXPECT_EQ(snrSetParam(est.e, c.index, &bound, c.value), c.status) << c.index << " " << c.value;
        if (std::isnan(c.bound)) {
            EXPECT_TRUE(std::isnan(bound)) << c.index << " " << c.value;
        } else {
            EXPECT_EQ(bound, c.bound) << c.index << " " << c.value;
        }
        float stored = kNaN;
        if (c.index < 9) {
            snrGetParam(est.e, c.index, &stored);
            EXPECT_EQ(stored, c.stored) << c.index << " " << c.value;
        }
        // Passing no place for the bound must not change the status.
        EXPECT_EQ(snrSetParam(est.e, c.index, nullptr, c.value), c.status) << "without a place for the bound";
    }
    EXPECT_EQ(snrSetParam(nullptr, 2, nullptr, 1.0f), -1);
}

// Changing the times rescales the frame counts; the step and history times rebuild the (cleared) history.
TEST(SnrEstimator, TimesRecomputeTheirFrameCounts)
{
    Estimator est(1, 0, 15.0f);
    for (int32_t i = 0; i < 20; ++i)
        snrAddFrameEnergy(est.e, i, 5000.0f);
    // 300 ms at 15 ms per frame gives 20 speech frames; likewise 45 ms gives 3 noise frames and 60
    // ms gives a lead of 4.
    ASSERT_EQ(snrSetParam(est.e, 2, nullptr, 300.0f), 0);
    EXPECT_FLOAT_EQ(est.e->speechFrames, 20.0f);
    ASSERT_EQ(snrSetParam(est.e, 3, nullptr, 45.0f), 0);
    EXPECT_FLOAT_EQ(est.e->noiseFrames, 3.0f);
    ASSERT_EQ(snrSetParam(est.e, 5, nullptr, 60.0f), 0);
    EXPECT_EQ(est.e->leadFrames, 4u);
    // Changing the lead time keeps the accumulated levels.
    EXPECT_NE(est.e->speechLevel, 0.0f);
    ASSERT_EQ(snrSetParam(est.e, 6, nullptr, 90.0f), 0);
    EXPECT_EQ(est.e->stepFrames, 6u);
    // A 90 ms step is 6 frames, and the 3150 ms history becomes 3150/90 = 35 steps; the levels and
    // history index are reset.
    EXPECT_EQ(est.e->historyLength, 35u);
    EXPECT_EQ(est.e->speechLevel, 0.0f);
    EXPECT_EQ(est.e->historyIndex, 0u);
    ASSERT_EQ(snrSetParam(est.e, 7, nullptr, 15.0f), 0);
    // A 15 ms history against a 90 ms step leaves zero steps.
    EXPECT_EQ(est.e->historyLength, 0u) << "one frame of history is shorter than one step";
    for (int32_t i = 0; i < 20; ++i)
        EXPECT_EQ(snrAddFrameEnergy(est.e, i, 5000.0f), 0);
    // With no history, frames are still accepted but segment statistics are refused with -7.
    EXPECT_EQ(snrSegmentStats(est.e, 19, 10, 19, nullptr), -7);
}

} // namespace snr_test
