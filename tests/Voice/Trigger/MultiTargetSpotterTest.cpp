// The multi-target keyword spotter: scripted network scores against tests/oracles/trigger_multi_target.py (detection
// frames, scores, spans, the minimum gap, the look-ahead hold), the softmax against scipy, the keyword results and
// metadata the detection event handler builds, threshold updates, and the configurations and rows it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Voice/Trigger/MultiTargetSpotter.h"
#include "Voice/Trigger/Thresholds.h"
#include "support/OracleValues.h"

namespace multi_target_spotter_test {

constexpr int32_t kOutputs = 3; // background, then the two keywords' outputs
constexpr int64_t kDropped = 5; // frames the voice-activity gate dropped before the spotter's first
// Frame shift in samples: the handler gets it at init, and record divides sample indices by it to
// turn them back into frames.
constexpr int32_t kShift = 160;

// Per-target settings: n becomes averageLength, gap becomes minimumGap, and threshold sets both
// the active and default thresholds in configFor.
struct TargetSetup {
    int32_t n, hold, gap;
    float threshold;
};

// `frames` score rows whose keyword logits are `first` and `second` (background 0), each value with uniform noise
// of +-`noise`; `alternate` flips the first keyword's logit's sign every other row.
struct Segment {
    int32_t frames;
    float first, second, noise;
    bool alternate;
};

// One scripted run: the look-ahead flag, settings for both targets, segments played back to back,
// and the seed that makes the noise repeatable so the oracle gets exactly the rows the spotter
// saw.
struct SpotCase {
    const char *what;
    int32_t lookAhead;
    TargetSetup targets[2];
    std::vector<Segment> script;
    unsigned seed;
};

// Flattens the segments into rows of kOutputs floats in the order background, first keyword,
// second keyword. Each row draws three values from the seeded generator in column order. For
// example, {2, 3, -4, 0, true} gives {0, 3, -4} then {0, -3, -4}.
std::vector<float> scriptedLogits(const SpotCase &c)
{
    std::minstd_rand generator(c.seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> rows;
    for (const Segment &s : c.script)
        for (int32_t f = 0; f < s.frames; ++f) {
            // f restarts at 0 in each segment, so the flip falls on the segment's odd frames, not
            // the run's.
            const float sign = s.alternate && f % 2 == 1 ? -1.0f : 1.0f;
            rows.push_back(s.noise * uniform(generator));
            rows.push_back(sign * s.first + s.noise * uniform(generator));
            rows.push_back(s.second + s.noise * uniform(generator));
        }
    return rows;
}

// Builds a two-target configuration from the setups. Output indices start at 1 because column 0 of
// every row is background.
vtlSMultiTargetDnnSpotterConfig configFor(int32_t lookAhead, const TargetSetup (&setups)[2])
{
    static const char *const names[2] = {"ZARNI", "STOP"};
    vtlSMultiTargetDnnSpotterConfig config{};
    config.kindMarker = 1;
    config.lookAhead = static_cast<uint8_t>(lookAhead);
    config.targetCount = 2;
    for (int32_t t = 0; t < 2; ++t) {
        vtlSKeywordTargetConfig &target = config.targets[t];
        target.keyword = names[t];
        target.outputIndex = t + 1;
        target.averageLength = setups[t].n;
        target.hold = setups[t].hold;
        target.minimumGap = setups[t].gap;
        // Active and default start equal, so a threshold update mapping 500 lands back on the
        // starting value.
        target.activeThreshold = target.defaultThreshold = setups[t].threshold;
        target.lowThreshold = 0.1f;
        target.highThreshold = 0.9f;
        // Secondary thresholds are set far above any softmax score, which never exceeds 1.
        target.firstSecondaryThreshold = target.secondSecondaryThreshold = 1e37f;
        // Must stay equal to the margin targetsArg sends the oracle, or spotter and oracle would
        // decide on different rules.
        target.margin = 0.005f;
    }
    return config;
}

// One published detection as the test sees it. frame is the spotter's frameCounter when the
// callback ran, begin and end are frames counted from the spotter's first frame, and threshold is
// the metadata's scores[2].
struct Detection {
    int64_t frame;
    int32_t target;
    float score;
    int64_t begin, end;
    float threshold;
};

// The spotter with its detection event handler; every keyword result is turned back into frames.
struct Spotter {
    // The handler is set up before the spotter because spotter init takes its address. Init also
    // gets this member copy of the config, not the caller's temporary. Because `this` and member
    // addresses are handed out, a Spotter must not be copied or moved once built.
    explicit Spotter(const vtlSMultiTargetDnnSpotterConfig &c) : config(c)
    {
        vtlMultiTargetDnnDetectionEventHandlerInit(&handler, record, this, &dropped, kShift, 16, "model 7");
        built = vtlMultiTargetDnnKeywordSpotterInit(&spotter, &config, &handler) == VTL_MTDNN_OK;
    }

    // Keyword names map back to target indices; any name other than ZARNI counts as target 1. A
    // sample index is (frame + dropped) * kShift, so a begin sample of 2080 gives 2080 / 160 - 5 =
    // 8.
    static void record(void *context, const _KeywordResult *result, const VeltoLiteMetadata *metadata)
    {
        auto &self = *static_cast<Spotter *>(context);
        const int32_t target = std::strcmp(result->keyword, "ZARNI") == 0 ? 0 : 1;
        self.detections.push_back({self.spotter.frameCounter, target, result->confidence,
                                   result->beginSampleIndex / kShift - kDropped,
                                   result->endSampleIndex / kShift - kDropped, metadata->scores[2]});
        // Every result that reaches this callback during a run is expected to be a detection.
        EXPECT_EQ(result->detectionFlag, 1u);
        // Spans are built from whole frames, so the begin sample sits on a frame boundary.
        EXPECT_EQ(result->beginSampleIndex % kShift, 0);
    }

    // Feeds one row of kOutputs values per call. A failed ASSERT here returns only from run, and
    // the calling test goes on with its checks.
    void run(const std::vector<float> &rows)
    {
        for (size_t at = 0; at < rows.size(); at += kOutputs) {
            const constFloatVector_t row = {rows.data() + at, kOutputs};
            ASSERT_EQ(vtlMultiTargetDnnKeywordSpotterProcessPayload(&spotter, row), VTL_MTDNN_OK);
        }
    }

    vtlSMultiTargetDnnSpotterConfig config;
    // The handler reads the dropped-frame count through a pointer to this member, so it must
    // outlive the handler.
    int64_t dropped = kDropped;
    vtlSMultiTargetDnnDetectionEventHandler handler{};
    vtlSMultiTargetDnnKeywordSpotter spotter{};
    bool built = false;
    std::vector<Detection> detections;
};

// Comma-separates values formatted by oracleArg, with no leading comma. An empty vector gives an
// empty string.
std::string joined(const std::vector<float> &values)
{
    std::string text;
    for (float v : values)
        text += (text.empty() ? "" : ",") + kvetest::oracleArg(v);
    return text;
}

// Writes "outputIndex,n,hold,gap,threshold,margin;" for each target, mirroring configFor's output
// index t + 1 and margin 0.005. With calm that gives "1,30,8,100,…;2,30,8,100,…;".
std::string targetsArg(const TargetSetup (&setups)[2])
{
    std::string text;
    for (int32_t t = 0; t < 2; ++t)
        text += std::to_string(t + 1) + "," + std::to_string(setups[t].n) + "," + std::to_string(setups[t].hold) +
                "," + std::to_string(setups[t].gap) + "," + kvetest::oracleArg(setups[t].threshold) + "," +
                kvetest::oracleArg(0.005f) + ";";
    return text;
}

// The oracle replies with a count, then six values per detection in order: frame, target, score,
// begin, end, threshold.
TEST(MultiTargetSpotter, DetectionsFollowTheModelOfAveragesPeaksHoldAndGap)
{
    // With background 0, a row {0, 4, -4} gives the first keyword a softmax score of about 54.6 /
    // 55.6 ≈ 0.98. A row {0, -4, -4} gives it about 0.018, well on either side of 0.5.
    const TargetSetup calm = {30, 8, 100, 0.5f};
    const SpotCase cases[] = {
        {"a burst is published after the look-ahead hold, its span ending H frames back", 1,
         {calm, calm}, {{60, -4, -4, 0.3f, false}, {50, 4, -4, 0.3f, false}, {60, -4, -4, 0.3f, false}}, 1},
        {"the same burst with the look-ahead off is published as soon as its peak crosses", 0,
         {calm, calm}, {{60, -4, -4, 0.3f, false}, {50, 4, -4, 0.3f, false}, {60, -4, -4, 0.3f, false}}, 1},
        {"no detection before the ring holds N frames", 0, {{50, 0, 10, 0.5f}, {70, 0, 10, 0.5f}},
         {{120, 5, -5, 0.2f, false}}, 2},
        {"a burst within the gap G is dropped, a later one published", 1, {{30, 8, 150, 0.5f}, calm},
         {{40, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false}, {40, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false},
          {200, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false}, {40, -4, -4, 0.3f, false}}, 3},
        {"the gap after one keyword holds back the other", 1, {{30, 8, 150, 0.5f}, {30, 8, 150, 0.5f}},
         {{40, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false}, {20, -4, -4, 0.3f, false}, {40, -4, 4, 0.3f, false},
          {200, -4, -4, 0.3f, false}, {40, -4, 4, 0.3f, false}, {40, -4, -4, 0.3f, false}}, 4},
        {"a span after a long stretch above the threshold is cut to 120 frames", 0,
         {{70, 0, 10, 0.6f}, calm}, {{30, -4, -4, 0.2f, false}, {250, 3, -4, 0.2f, true}, {60, 4, -4, 0.2f, false}},
         5},
        {"a detection near the start begins at frame 0", 0, {{5, 0, 10, 0.5f}, calm},
         {{3, -4, -4, 0.2f, false}, {20, 4, -4, 0.2f, false}}, 6},
        {"a hold longer than the span's lead keeps its begin at its end", 1, {{10, 45, 10, 0.5f}, calm},
         {{60, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false}, {80, -4, -4, 0.3f, false}}, 7},
        {"a negative hold counts as none", 1, {{20, -6, 10, 0.5f}, calm},
         {{60, -4, -4, 0.3f, false}, {40, 4, -4, 0.3f, false}, {40, -4, -4, 0.3f, false}}, 8},
        {"noisy scores crossing the thresholds again and again", 1, {{20, 3, 40, 0.55f}, {35, 6, 25, 0.45f}},
         {{100, 0, 0, 4, false}, {60, 3, -2, 3, false}, {80, -2, 3, 3, false}, {60, 2, 2, 3, false},
          {100, 0, 0, 4, false}, {50, 4, 0, 2, false}, {30, -3, -3, 1, false}}, 9},
    };
    for (const SpotCase &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh spotter per case keeps ring, counters and gap state from leaking between cases.
        Spotter spotter(configFor(c.lookAhead, c.targets));
        ASSERT_TRUE(spotter.built);
        const std::vector<float> rows = scriptedLogits(c);
        spotter.run(rows);

        // The oracle gets the very rows the spotter processed, so the noise only has to be
        // reproducible within one run.
        kvetest::OracleValues values("trigger_multi_target.py",
                                     {"spot", std::to_string(c.lookAhead), std::to_string(kOutputs),
                                      targetsArg(c.targets), joined(rows)});
        ASSERT_FALSE(values.empty());
        const auto expectedCount = static_cast<size_t>(values.takeOne());
        // Requiring at least one detection keeps a case from passing with both sides publishing
        // nothing.
        EXPECT_GT(expectedCount, 0u) << "the script publishes something";
        ASSERT_EQ(spotter.detections.size(), expectedCount);
        for (const Detection &seen : spotter.detections) {
            const std::vector<double> want = values.take(6);
            ASSERT_EQ(want.size(), 6u);
            EXPECT_EQ(seen.frame, static_cast<int64_t>(want[0])) << "publishing frame";
            EXPECT_EQ(seen.target, static_cast<int32_t>(want[1]));
            // Relative tolerance, since the spotter's float averages and the oracle's values need
            // not round alike.
            EXPECT_NEAR(seen.score, want[2], 1e-5 * std::fabs(want[2])) << "score at frame " << seen.frame;
            EXPECT_EQ(seen.begin, static_cast<int64_t>(want[3])) << "span begin at frame " << seen.frame;
            EXPECT_EQ(seen.end, static_cast<int64_t>(want[4])) << "span end at frame " << seen.frame;
            // Exact equality: the oracle's threshold cast to float must match the value carried in
            // metadata scores[2].
            EXPECT_EQ(seen.threshold, static_cast<float>(want[5]));
            // A target cannot publish before its averaging ring has taken n frames.
            EXPECT_GE(seen.frame, c.targets[seen.target].n) << "the ring was full";
            // Spans are expected to stay within 120 frames, as the long-stretch case exercises.
            EXPECT_LE(seen.end - seen.begin, 120);
            EXPECT_GE(seen.begin, 0);
        }
    }
}

// process and flush are called through the spotter's own function pointers with its self argument,
// the path an upstream producer uses. Row {0, 6, -6} scores the first keyword about 0.9975 and the
// second about 6e-6.
TEST(MultiTargetSpotter, ScoreRowsReachTheSpotterThroughItsObserverOperations)
{
    const TargetSetup setup = {5, 0, 10, 0.5f};
    Spotter spotter(configFor(0, {setup, setup}));
    ASSERT_TRUE(spotter.built);
    const float row[kOutputs] = {0.0f, 6.0f, -6.0f};
    const constFloatVector_t vector = {row, kOutputs};
    for (int32_t f = 0; f < 6; ++f)
        spotter.spotter.process(spotter.spotter.self, &vector);
    spotter.spotter.flush(spotter.spotter.self);
    EXPECT_EQ(spotter.spotter.frameCounter, 6);
    ASSERT_EQ(spotter.detections.size(), 1u);
    EXPECT_EQ(spotter.detections[0].frame, 5) << "the frame the ring filled, its peak above 0.5";
}

TEST(MultiTargetSpotter, SoftmaxMatchesScipyWithinFloatPrecision)
{
    // The oracle gives a vector count, then for each vector its length, its inputs and scipy's
    // outputs.
    kvetest::OracleValues values("trigger_multi_target.py", {"softmax", "11"});
    ASSERT_FALSE(values.empty());
    const auto vectors = static_cast<size_t>(values.takeOne());
    for (size_t v = 0; v < vectors; ++v) {
        const auto length = static_cast<size_t>(values.takeOne());
        const std::vector<float> in = values.takeFloats(length);
        const std::vector<double> want = values.take(length);
        ASSERT_EQ(want.size(), length);
        // Prefilling with -1 makes any entry the softmax leaves unwritten fail the comparison.
        std::vector<float> out(length, -1.0f);
        vtlVecSoftmax(in.data(), out.data(), static_cast<int32_t>(length));
        std::vector<float> inPlace = in;
        // Running the softmax in place must give bit-for-bit the same result as writing to a
        // separate buffer.
        vtlVecSoftmax(inPlace.data(), inPlace.data(), static_cast<int32_t>(length));
        for (size_t i = 0; i < length; ++i) {
            SCOPED_TRACE(testing::Message() << "vector " << v << " value " << i << " of " << length);
            // Relative tolerance of 16 float epsilons; the added 1e-30 keeps the bound positive
            // where the expected value is zero.
            EXPECT_NEAR(out[i], want[i], 16 * FLT_EPSILON * want[i] + 1e-30);
            EXPECT_EQ(inPlace[i], out[i]);
        }
    }
    // A length of 0 must leave the buffer untouched.
    float untouched = 7.0f;
    vtlVecSoftmax(&untouched, &untouched, 0);
    EXPECT_EQ(untouched, 7.0f) << "an empty vector";
}

TEST(MultiTargetSpotter, ThresholdUpdatesMapTheCallersValueByKeyword)
{
    // Published mapping: 500 the default, 1 the low, 1000 the high threshold, linear on each side.
    auto mapped = [](int32_t v, double low, double def, double high) {
        // For example, STOP at 250 with low 0.05, default 0.6 and high 0.7 gives 249 * 0.55 / 499
        // + 0.05 ≈ 0.3244. ZARNI at 731 with 0.45 and 0.95 gives 231 * 0.5 / 500 + 0.45 = 0.681.
        return v <= 500 ? (v - 1) * (def - low) / 499.0 + low : (v - 500) * (high - def) / 500.0 + def;
    };
    struct Case {
        const char *keyword;
        int32_t value;
        int32_t status;
        bool zarni, stop; // which targets take the value
    };
    // A null keyword sends the value to every target. Keyword matching is case-sensitive, so
    // "zarni" is refused like an unknown name.
    const Case cases[] = {
        {"STOP", 250, VTL_MTDNN_OK, false, true},    {"ZARNI", 1, VTL_MTDNN_OK, true, false},
        {"ZARNI", 1000, VTL_MTDNN_OK, true, false},  {nullptr, 731, VTL_MTDNN_OK, true, true},
        {nullptr, 500, VTL_MTDNN_OK, true, true},    {"HELLO", 300, VTL_MTDNN_REFUSED, false, false},
        {"zarni", 300, VTL_MTDNN_REFUSED, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.keyword ? c.keyword : "(every keyword)") << " " << c.value);
        // A fresh configuration and spotter per case keeps an earlier update from changing the
        // baseline.
        vtlSMultiTargetDnnSpotterConfig config = configFor(1, {{10, 2, 5, 0.5f}, {10, 2, 5, 0.5f}});
        // The two targets get different low, default and high values, so a value routed to the
        // wrong target shows up as a wrong threshold.
        config.targets[0].lowThreshold = 0.2f;
        config.targets[0].defaultThreshold = config.targets[0].activeThreshold = 0.45f;
        config.targets[0].highThreshold = 0.95f;
        config.targets[1].lowThreshold = 0.05f;
        config.targets[1].defaultThreshold = config.targets[1].activeThreshold = 0.6f;
        config.targets[1].highThreshold = 0.7f;
        Spotter spotter(config);
        ASSERT_TRUE(spotter.built);
        EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterUpdateDetectionThreshold(&spotter.spotter, c.keyword, c.value),
                  c.status);
        const bool takes[2] = {c.zarni, c.stop};
        for (int32_t t = 0; t < 2; ++t) {
            const vtlSKeywordTargetConfig &tc = config.targets[t];
            // Targets that do not take the value must keep their active threshold, including after
            // a refused call.
            const double want = takes[t] ? mapped(c.value, tc.lowThreshold, tc.defaultThreshold, tc.highThreshold)
                                         : tc.activeThreshold;
            EXPECT_FLOAT_EQ(spotter.spotter.targets[t].threshold, static_cast<float>(want)) << "target " << t;
        }
    }
    // The endpoints are checked for exact equality. This function takes value, low, high, default,
    // an order unlike the lambda's.
    EXPECT_EQ(vtlMathLinearRegDenormalize(500, 0.2f, 0.95f, 0.45f), 0.45f) << "500 is the default exactly";
    EXPECT_EQ(vtlMathLinearRegDenormalize(1, 0.2f, 0.95f, 0.45f), 0.2f) << "1 is the low threshold exactly";
}

// The rules under test: low <= default <= high with no NaN, or refusal. The secondaries are
// clamped down to the active threshold, and the second is clamped to at most the first.
TEST(MultiTargetSpotter, ModelThresholdsAreClampedAndRefusedOutOfOrder)
{
    struct Case {
        const char *what;
        float active, low, def, high, first, second;
        int32_t status;
        float firstAfter, secondAfter;
    };
    const float nan = std::nanf("");
    // In every refused case the secondaries come back unchanged, so refusal happens before any
    // clamping is written.
    const Case cases[] = {
        {"secondaries far above are clamped down to the active one", 0.5f, 0.1f, 0.5f, 0.9f, 1e37f, 1e37f,
         VTL_THRESHOLDS_OK, 0.5f, 0.5f},
        {"the second secondary stays at most the first", 0.5f, 0.1f, 0.5f, 0.9f, 0.3f, 0.4f, VTL_THRESHOLDS_OK, 0.3f,
         0.3f},
        {"secondaries already in order stay", 0.5f, 0.1f, 0.5f, 0.9f, 0.4f, 0.2f, VTL_THRESHOLDS_OK, 0.4f, 0.2f},
        {"equal low, default and high pass", 0.5f, 0.5f, 0.5f, 0.5f, 0.6f, 0.6f, VTL_THRESHOLDS_OK, 0.5f, 0.5f},
        {"low above default is refused", 0.5f, 0.6f, 0.5f, 0.9f, 0.4f, 0.2f, VTL_THRESHOLDS_REFUSED, 0.4f, 0.2f},
        {"default above high is refused", 0.5f, 0.1f, 0.5f, 0.4f, 0.4f, 0.2f, VTL_THRESHOLDS_REFUSED, 0.4f, 0.2f},
        {"a NaN default is refused", 0.5f, 0.1f, nan, 0.9f, 0.4f, 0.2f, VTL_THRESHOLDS_REFUSED, 0.4f, 0.2f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Copies are used because validateThresholds writes the secondaries back through the
        // pointers.
        float first = c.first, second = c.second;
        EXPECT_EQ(validateThresholds(c.active, c.low, c.def, c.high, &first, &second), c.status);
        EXPECT_EQ(first, c.firstAfter);
        EXPECT_EQ(second, c.secondAfter);
    }
}

TEST(MultiTargetSpotter, ConfigurationsBeyondItsRecordsAreRefusedUntouched)
{
    struct Case {
        const char *what;
        int32_t targetCount, n, outputIndex;
    };
    // Taken together, these cases and the edge check below show targetCount above 2 or negative
    // refused, averageLength accepted in 1..70, and outputIndex accepted up to 3 but not 4 or
    // negative.
    const Case cases[] = {
        {"three targets", 3, 10, 1},          {"a negative target count", -1, 10, 1},
        {"an average length of 0", 2, 0, 1}, {"an average length of 71", 2, 71, 1},
        {"output index 4", 2, 10, 4},        {"a negative output index", 2, 10, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vtlSMultiTargetDnnSpotterConfig config = configFor(1, {{10, 2, 5, 0.5f}, {10, 2, 5, 0.5f}});
        config.targetCount = c.targetCount;
        config.targets[1].averageLength = c.n;
        config.targets[1].outputIndex = c.outputIndex;
        vtlSMultiTargetDnnKeywordSpotter spotter;
        // The 0x5A fill marks every byte, so the count below proves a refused init wrote nothing.
        std::memset(&spotter, 0x5A, sizeof spotter);
        EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterInit(&spotter, &config, nullptr), VTL_MTDNN_REFUSED);
        const auto *bytes = reinterpret_cast<const uint8_t *>(&spotter);
        EXPECT_EQ(std::count(bytes, bytes + sizeof spotter, 0x5A), static_cast<std::ptrdiff_t>(sizeof spotter));
    }
    vtlSMultiTargetDnnSpotterConfig edges = configFor(1, {{1, 2, 5, 0.5f}, {70, 2, 5, 0.5f}});
    edges.targets[1].outputIndex = 3;
    vtlSMultiTargetDnnKeywordSpotter spotter{};
    // A null handler is accepted when the configuration is valid.
    EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterInit(&spotter, &edges, nullptr), VTL_MTDNN_OK) << "N of 1 and 70";
    EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterInit(&spotter, nullptr, nullptr), VTL_MTDNN_REFUSED);
}

TEST(MultiTargetSpotter, ScoreRowsItCannotHoldChangeNothing)
{
    // N of 1, gap 0 and threshold 0.1 would let any accepted row publish at once. Row {0, 9, 9}
    // scores each keyword about 0.49997, so no detections proves every row was turned away.
    const TargetSetup setup = {1, 0, 0, 0.1f};
    Spotter spotter(configFor(0, {setup, setup}));
    ASSERT_TRUE(spotter.built);
    // Five values are stored so the five-value case reads within the array.
    const float values[5] = {0.0f, 9.0f, 9.0f, 9.0f, 9.0f};
    const float nan = std::nanf(""), inf = INFINITY;
    const float notFinite[3][3] = {{0.0f, nan, 1.0f}, {inf, 1.0f, 0.0f}, {-inf, -inf, -inf}};
    struct Case {
        const char *what;
        constFloatVector_t row;
    };
    const Case cases[] = {
        {"no values", {values, 0}},
        {"five values, one more than the softmax holds", {values, 5}},
        {"a row too short for the second keyword's output", {values, 2}},
        {"a row without data", {nullptr, 3}},
        {"a NaN score", {notFinite[0], 3}},
        {"an infinite score", {notFinite[1], 3}},
        {"scores all minus infinity", {notFinite[2], 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterProcessPayload(&spotter.spotter, c.row), VTL_MTDNN_REFUSED);
    }
    // After all the refusals, no frame was counted and target 0's ring index never moved.
    EXPECT_EQ(spotter.spotter.frameCounter, 0);
    EXPECT_EQ(spotter.spotter.targets[0].ringIndex, 0);
    EXPECT_TRUE(spotter.detections.empty());
    EXPECT_EQ(vtlMultiTargetDnnKeywordSpotterProcessPayload(nullptr, {values, 3}), VTL_MTDNN_REFUSED);
}

// What the result callback received.
struct Delivered {
    std::vector<_KeywordResult> results;
    std::vector<VeltoLiteMetadata> metadata;
    static void take(void *context, const _KeywordResult *result, const VeltoLiteMetadata *metadata)
    {
        static_cast<Delivered *>(context)->results.push_back(*result);
        static_cast<Delivered *>(context)->metadata.push_back(*metadata);
    }
};

// Sample indices are (frame + dropped) * kShift: (10 + 3) * 160 = 2080 and 53 * 160 = 8480, and
// 8480 / 16 gives an end of 530 ms. The second case begins at 48480 / 16 = 3030 ms, 2900 after the
// first's 130.
TEST(MultiTargetSpotter, DetectionEventsBecomeKeywordResultsWithTheirMetadata)
{
    struct Case {
        const char *what;
        int64_t dropped;
        int32_t samplesPerMs;
        uint32_t type;
        int64_t begin, end;
        int64_t wantBegin, wantEnd; // samples
        uint32_t wantFlag;
        int64_t wantEndMs, wantSinceMs;
    };
    // One handler sees the cases in order: each detection's time since the previous one's begin.
    const Case cases[] = {
        {"the first detection has no previous one", 3, 16, 3, 10, 50, 2080, 8480, 1, 530, -1},
        {"a later one counts from the previous begin", 3, 16, 3, 300, 340, 48480, 54880, 1, 3430, 2900},
        {"one beginning before the previous begin counts 0", 0, 16, 4, 100, 170, 16000, 27200, 1, 1700, 0},
        {"types 0 to 2 are no detections", 10, 16, 2, 200, 210, 33600, 35200, 0, 2200, 1100},
        {"a frame model without a rate gives no milliseconds", 0, 0, 3, 400, 410, 64000, 65600, 1, 0, 0},
    };
    Delivered delivered;
    // The handler reads this through its pointer at publish time, so setting it per case changes
    // the conversion.
    int64_t dropped = 0;
    vtlSMultiTargetDnnDetectionEventHandler handler{};
    vtlMultiTargetDnnDetectionEventHandlerInit(&handler, Delivered::take, &delivered, &dropped, kShift, 16, "m-1.4");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dropped = c.dropped;
        // Overrides the rate given at init. The last case sets 0, and both millisecond fields come
        // out 0.
        handler.samplesPerMs = c.samplesPerMs;
        const vtlSKeywordSpanMtdnn span = {"STOP", c.begin, c.end};
        // Type, then three scores: 0.75 becomes the confidence and scores[0], 0.625 becomes
        // scores[1], and 0.5 fills both scores[2] and scores[3].
        const DetectionEventMtdnn event = {&span, c.type, 0.75f, 0.625f, 0.5f};
        vtlMultiTargetDnnDetectionEventHandler_PublishCallback(&handler, &event);
        // Guards back() below; it also requires every event, even a type-2 one, to reach the
        // callback.
        ASSERT_FALSE(delivered.results.empty());
        const _KeywordResult &r = delivered.results.back();
        const VeltoLiteMetadata &m = delivered.metadata.back();
        EXPECT_EQ(r.beginSampleIndex, c.wantBegin);
        EXPECT_EQ(r.endSampleIndex, c.wantEnd);
        EXPECT_STREQ(r.keyword, "STOP");
        EXPECT_EQ(r.detectionFlag, c.wantFlag);
        EXPECT_EQ(r.confidence, 0.75f);
        EXPECT_EQ(r.metadataBlob.length, 0u);
        EXPECT_EQ(r.metadataBlob.data, nullptr);
        EXPECT_EQ(m.formatVersion, 1);
        EXPECT_STREQ(m.engineBuild, "1.0.2-3c0bc57");
        EXPECT_STREQ(m.modelVersion, "m-1.4");
        EXPECT_EQ(m.beginSampleIndex, c.wantBegin);
        EXPECT_EQ(m.endSampleIndex, c.wantEnd);
        EXPECT_STREQ(m.keyword, "STOP");
        EXPECT_EQ(m.scores[0], 0.75f);
        EXPECT_EQ(m.scores[1], 0.625f);
        EXPECT_EQ(m.scores[2], 0.5f);
        EXPECT_EQ(m.scores[3], 0.5f);
        EXPECT_EQ(m.keptValue, -1);
        EXPECT_EQ(m.endMilliseconds, c.wantEndMs);
        EXPECT_EQ(m.sincePreviousMilliseconds, c.wantSinceMs);
        EXPECT_EQ(m.trailingValue, 0);
    }
    // Each event produced exactly one delivery, the no-detection type included.
    EXPECT_EQ(delivered.results.size(), std::size(cases));
}

} // namespace multi_target_spotter_test
