// The keyword spotter's decisions, driven by scripted likelihood-ratio peaks (a hand-made keyword HMM whose ratio
// follows the script, tests/Voice/Trigger/KeywordSpotterScript.h) and scripted SVM scores (a stand-in for the
// segment mapper and SVM behind the spotter's classifier): detections of every type, escalations, quiet periods,
// candidates the scheme drops, the cleanup schedule and the likelihood-ratio test's limits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Voice/Trigger/KeywordSpotter.h"
#include "Voice/Trigger/KeywordSpotterScript.h"

namespace keyword_spotter_test {

using keyword_spotter_script::kLabel;
using keyword_spotter_script::ScriptedKeywordHmm;
using keyword_spotter_script::ScriptedSvm;
using keyword_spotter_script::SvmModel;
using keyword_spotter_script::Timing;
using velto::DetectionEvent;
using velto::EscalationEvent;
using velto::KeywordSpotter;
using velto::KeywordSpotterPayload;
using velto::LikelihoodRatioTestFrequencyFilter;
using velto::ProcessorObserver;
using velto::ScoreBuffer;
using velto::SegmentationEvent;

// %g prints whole numbers without decimals ("12") and prints an SVM score of minus infinity as
// "-inf", which is how the expected lines spell them.
std::string number(float value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Writes every detection and escalation into one log, prefixed with the spotter's frame when it was published.
class EventLog final : public ProcessorObserver<DetectionEvent>, public ProcessorObserver<EscalationEvent> {
public:
    // Detection lines are stamped with the spotter's frame counter, read when the event arrives.
    explicit EventLog(const KeywordSpotter *spotter) : spotter_(spotter) {}
    void processPayloadImpl(const DetectionEvent *event) override
    {
        const velto::KeywordSpan &span = *event->span;
        lines.push_back(std::to_string(spotter_->frameCounter()) + ": type " + std::to_string(event->type) + ", " +
                        span.keyword + " frames " + std::to_string(span.beginFrame) + "-" +
                        std::to_string(span.endFrame) + ", label " + std::to_string(span.label) + ", lr " +
                        number(event->hmmLikelihoodRatio) + ", svm " + number(event->svmScore));
    }
    void processPayloadImpl(const EscalationEvent *event) override
    {
        // Escalation lines use the frame carried by the event, not the spotter's counter.
        lines.push_back(std::to_string(event->frame) + ": escalation " +
                        (event->type == EscalationEvent::kBegin ? "begins" : "ends") + " for " + event->keyword);
    }

    std::vector<std::string> lines;

private:
    const KeywordSpotter *spotter_;
};

class SegmentationLog final : public ProcessorObserver<SegmentationEvent> {
public:
    void processPayloadImpl(const SegmentationEvent *event) override
    {
        events.push_back(*event);
        // The length is read from the features while the event is being delivered.
        lengths.push_back(event->features->length);
    }
    std::vector<SegmentationEvent> events;
    std::vector<int64_t> lengths;
};

// A likelihood-ratio peak standing on `frame` (the ratio is 0 on every other frame) and the SVM's score of its
// segment.
struct Peak {
    // A frame as counted by the spotter, starting from 1.
    int32_t frame;
    float ratio;
    float svm;
    // When set, the peak's keyword path ends with label 0 instead of label 7.
    bool labelZero = false;
};

// One spotter on a scripted keyword HMM, its score history and observers. With `svm` set the spotter gets a VSVM
// model and the scripted SVM behind its classifier.
struct Rig {
    // The lrt override is written into the HMM config before spotter.init reads it. Without `svm`
    // no VSVM model is given. The scripted SVM is attached only when the spotter built a
    // classifier.
    Rig(Timing timing, int16_t ringFrames, bool svm, vtlSLRTConfig lrt = {0, 0, 3, 1})
        : hmm("ZARNI", 0, timing, ringFrames), log(&spotter)
    {
        hmm.config.lrt = lrt;
        velto::resetClassifierPool(&pool);
        built = spotter.init(&hmm.config, svm ? &svmModel.config : nullptr, nullptr, &pool, ScoreBuffer::kSlotValues,
                             hmm.workspaceData(), hmm.workspaceSize());
        if (svm && spotter.classifier() != nullptr)
            spotter.classifier()->init(&scripted, &scripted);
        spotter.registerObserver(&log);
        spotter.escalationPublisher().registerObserver(&log);
        spotter.segmentationPublisher().registerObserver(&segments);
        // The score buffer is reset before the first row is pushed.
        scores.reset();
    }

    // Runs frames up to `last`, the peaks at their frames, and the SVM scoring each peak's segment as scripted.
    void run(const std::vector<Peak> &peaks, int32_t last)
    {
        // Keyed by the peak frame, which is the end frame of its one-frame keyword path and
        // therefore the key ScriptedSvm looks up.
        for (const Peak &peak : peaks)
            scripted.scoreAtPeak[peak.frame] = peak.svm;
        // `frame` carries over between calls, so repeated runs continue the same stream.
        while (frame < last) {
            ++frame;
            std::vector<float> row(ScoreBuffer::kSlotValues, 0.0f);
            // Sets ratio 0 on every frame; a peak's frame is overwritten below.
            hmm.score(row, 0.0f);
            for (const Peak &peak : peaks)
                if (peak.frame == frame)
                    hmm.score(row, peak.ratio, peak.labelZero);
            scores.push(row.data(), ScoreBuffer::kSlotValues);
            // The same score buffer is used every frame. 3 and 4 reappear as the segment's
            // reference outputs in the segment test.
            const KeywordSpotterPayload payload = {&scores, 3, 4};
            spotter.processPayload(&payload);
        }
    }

    ScriptedKeywordHmm hmm;
    SvmModel svmModel;
    vtlSKeywordClassifierPool pool;
    // Score history for all frames. The appraised segment points back into it rather than copying
    // rows.
    ScoreBuffer scores;
    KeywordSpotter spotter;
    ScriptedSvm scripted;
    EventLog log;
    SegmentationLog segments;
    // Result of spotter.init; 1 on success.
    int32_t built = 0;
    int32_t frame = 0;
};

// With T = 10 and E = 25, a strong candidate judged on frame 7 gives type 2 on frame 17. Its
// escalation ends 15 frames later, on frame 32.
constexpr Timing kTiming = {3, 10, 25, 1000}; // hold 3, candidate timeout 10, escalation time 25, cleanup 1000

// The spotter at a frame: its action state after that frame.
struct StateAt {
    int32_t frame;
    uint32_t state;
};

struct Scenario {
    const char *what;
    std::vector<Peak> peaks;
    std::vector<std::string> events;
    // States are checked in order, each after running up to its frame, so the frames must rise.
    std::vector<StateAt> states;
    Timing timing = kTiming;
    // Token ring length per HMM. The scenario that sets it to 2 makes the peak's trace too long
    // for the ring.
    int16_t ringFrames = 8;
    // Gap 0 and window 0: the test passes every call (see the last test).
    vtlSLRTConfig lrt = {0, 0, 3, 1};
    StateAt forcedAction = {0, 0}; // after this frame the test applies this action (frame 0: none)
};

// First scenario trace: the peak on 5 is detected on 7. The spotter stays in state 7 through frame
// 16 and idles on 17 = 7 + T, so the peak on 12 (judged on 14) is ignored and the one on 20 is
// detected on 22. In the "made strong" scenario, the held candidate from 5 is raised by the peak
// judged on 12, so type 2 comes on 22 and the escalation ends on 37. In the last scenario, the
// detection judged on 22 comes within 20 frames of the one on 7 and is refused, while the one on
// 32 passes.
TEST(KeywordSpotterDecisions, ScriptedPeaksGiveTheEventsOfTheActionScheme)
{
    // Thresholds: HMM a 10 (high), b 5 (middle), c 2 (low); SVM active 10, first secondary 5, second secondary 2. A
    // peak on frame n is judged on frame n + 2 (hold 3) and spans frames n - 1 to n.
    const Scenario scenarios[] = {
        {"both opinions high: immediate detection, then a quiet period of T frames that ignores peaks",
         {{5, 12, 12}, {12, 12, 12}, {20, 12, 12}},
         {"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 12",
          "22: type 3, ZARNI frames 19-20, label 7, lr 12, svm 12"},
         {{7, 7}, {16, 7}, {17, 0}}},
        {"ratio below threshold a in the idle state: no candidate, nothing appraised", {{5, 9, 12}}, {}, {{7, 0}}},
        {"SVM at the first secondary: strong candidate, type 2 and escalation after T, its end E - T later",
         {{5, 12, 7}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "32: escalation ends for ZARNI"},
         {{7, 3}, {16, 3}, {17, 4}, {31, 4}, {32, 0}}},
        {"SVM at the second secondary: candidate held, type 1 after T",
         {{5, 12, 3}},
         {"17: type 1, ZARNI frames 4-5, label 7, lr 12, svm 3"},
         {{7, 2}, {16, 2}, {17, 0}}},
        {"SVM below every threshold: nothing", {{5, 12, 1}}, {}, {{7, 0}}},
        {"a held candidate made strong by a peak at the middle threshold: type 2 T frames after the second",
         {{5, 12, 3}, {10, 6, 7}},
         {"22: type 2, ZARNI frames 9-10, label 7, lr 6, svm 7", "22: escalation begins for ZARNI",
          "37: escalation ends for ZARNI"},
         {{12, 3}, {21, 3}, {22, 4}}},
        {"a peak at the middle thresholds during the escalation: type 4 and no escalation end",
         {{5, 12, 7}, {20, 6, 7}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "22: type 4, ZARNI frames 19-20, label 7, lr 6, svm 7"},
         {{22, 7}, {31, 7}, {32, 0}, {40, 0}}},
        {"a high peak during the escalation: type 3",
         {{5, 12, 7}, {20, 12, 12}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "22: type 3, ZARNI frames 19-20, label 7, lr 12, svm 12"},
         {{22, 7}}},
        {"T2 and T1 on the same frame in state 5: escalation end, then the type-1 expiry, idle",
         {{5, 12, 7}, {20, 3, 12}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "32: escalation ends for ZARNI", "32: type 1, ZARNI frames 19-20, label 7, lr 3, svm 12"},
         {{22, 5}, {31, 5}, {32, 0}}},
        {"the candidate of state 5 expires first and the escalation goes on to its end",
         {{5, 12, 7}, {16, 3, 12}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "28: type 1, ZARNI frames 15-16, label 7, lr 3, svm 12", "32: escalation ends for ZARNI"},
         {{18, 5}, {28, 4}, {32, 0}}},
        {"a settled peak whose keyword path ends with label 0 gives no candidate",
         {{5, 12, 12, true}, {10, 12, 12}},
         {"12: type 3, ZARNI frames 9-10, label 7, lr 12, svm 12"},
         {{7, 0}}},
        {"a trace longer than the token ring keeps: action 0, the HMM restarts and T quiet frames follow",
         {{5, 12, 12}},
         {},
         {{7, 6}, {16, 6}, {17, 0}},
         kTiming,
         2},
        {"a held candidate of state 1 (action 2) expires as type 0",
         {{5, 12, 1}},
         {"17: type 0, ZARNI frames 4-5, label 7, lr 12, svm 1"},
         {{7, 1}, {16, 1}, {17, 0}},
         kTiming,
         8,
         {0, 0, 3, 1},
         {7, KeywordSpotter::kHoldWeakCandidate}},
        {"candidate timeout 0: the quiet period ends on the next frame",
         {{5, 12, 12}, {8, 12, 12}},
         {"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 12",
          "10: type 3, ZARNI frames 7-8, label 7, lr 12, svm 12"},
         {{7, 7}, {8, 0}},
         {3, 0, 25, 1000}},
        {"negative candidate timeout: the quiet period still ends on the next frame",
         {{5, 12, 12}, {8, 12, 12}},
         {"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 12",
          "10: type 3, ZARNI frames 7-8, label 7, lr 12, svm 12"},
         {{7, 7}, {8, 0}},
         {3, -4, 25, 1000}},
        {"escalation time within the candidate timeout: the escalation ends on the frame after it begins",
         {{5, 12, 7}},
         {"17: type 2, ZARNI frames 4-5, label 7, lr 12, svm 7", "17: escalation begins for ZARNI",
          "18: escalation ends for ZARNI"},
         {{17, 4}, {18, 0}},
         {3, 10, 5, 1000}},
        {"the default likelihood-ratio test passes detections in consecutive periods",
         {{5, 12, 12}, {20, 12, 12}, {35, 12, 12}},
         {"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 12",
          "22: type 3, ZARNI frames 19-20, label 7, lr 12, svm 12",
          "37: type 3, ZARNI frames 34-35, label 7, lr 12, svm 12"},
         {}},
        {"a test of one detection in 20 frames refuses the second and passes the third",
         {{5, 12, 12}, {20, 12, 12}, {30, 12, 12}},
         {"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 12",
          "32: type 3, ZARNI frames 29-30, label 7, lr 12, svm 12"},
         {{22, 0}},
         kTiming,
         8,
         {0, 20, 1, 1}},
    };
    // Each scenario gets a fresh rig, so no state or frame count carries over.
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.what);
        auto rig = std::make_unique<Rig>(s.timing, s.ringFrames, true, s.lrt);
        ASSERT_EQ(rig->built, 1);
        for (const StateAt &check : s.states) {
            rig->run(s.peaks, check.frame);
            // The forced action is applied right after its frame and before that frame's state is
            // checked.
            if (s.forcedAction.frame == check.frame)
                rig->spotter.processAction(static_cast<int32_t>(s.forcedAction.state));
            EXPECT_EQ(rig->spotter.actionState(), check.state) << "after frame " << check.frame;
        }
        // When no state check falls on the forced frame, the rig runs up to it and applies the
        // action there.
        if (s.forcedAction.frame > rig->frame) {
            rig->run(s.peaks, s.forcedAction.frame);
            rig->spotter.processAction(static_cast<int32_t>(s.forcedAction.state));
        }
        // Frame 45 lies past every scripted event; the latest is an escalation end on frame 37.
        rig->run(s.peaks, 45);
        EXPECT_EQ(rig->log.lines, s.events);
    }
}

TEST(KeywordSpotterDecisions, TheAppraisedSegmentIsThePeaksPathAndItsScoreVectors)
{
    auto rig = std::make_unique<Rig>(kTiming, 8, true);
    ASSERT_EQ(rig->built, 1);
    // The peak on 5 is appraised on frame 7, which publishes exactly one segmentation event.
    rig->run({{5, 12, 12}}, 7);
    ASSERT_EQ(rig->segments.events.size(), 1u);
    const SegmentationEvent &event = rig->segments.events[0];
    EXPECT_EQ(event.hmmLikelihoodRatio, 12.0f);
    // The keyword's posterior share of the two paths: 1 / (1 + e^-12).
    EXPECT_NEAR(event.hmmConfidence, 1.0 / (1.0 + std::exp(-12.0)), 2e-6);
    // The scripted keyword path is one frame long.
    EXPECT_EQ(rig->segments.lengths[0], 1);
    const velto::KeywordSegmentFeatures &segment = rig->scripted.last;
    // The segment is stamped with the judging frame, 7, not with the peak's frame 5.
    EXPECT_EQ(segment.frame, 7);
    // Taken from the two values in the payload.
    EXPECT_EQ(segment.referenceOutputA, 3);
    EXPECT_EQ(segment.referenceOutputB, 4);
    EXPECT_EQ(segment.alignment.emittingFrames, 1);
    // Final scores are costs: the keyword path ends 12 below the companion, which is the ratio of
    // 12.
    EXPECT_EQ(segment.keywordFinalScore - segment.companionFinalScore, -12.0f);
    // The first frame's score vector is that of the peak: column 1 holds its ratio.
    ASSERT_NE(segment.firstFrameScores, nullptr);
    // The label-7 path reads column 1, which the script filled with the ratio.
    EXPECT_EQ(segment.firstFrameScores[1], 12.0f);
    // Points into the score buffer itself rather than at a copy.
    EXPECT_EQ(segment.firstFrameScores, rig->scores.get(3));
    EXPECT_EQ(segment.hypothesis->label, kLabel);
}

TEST(KeywordSpotterDecisions, WithoutAnSvmTheHmmAloneDecides)
{
    struct Case {
        const char *what;
        bool svm;
        SvmModel model;
        std::vector<std::string> events;
    };
    // Shared start of the one detection expected; only the svm value differs between cases.
    const std::string detected = "7: type 3, ZARNI frames 4-5, label 7, lr 12, svm ";
    // Every weight is 0, so with the sign flag set the SVM scores -bias. SvmModel(-12) therefore
    // scores 12, above the active 10, and gives type 3. With the flag clear it scores -12, below
    // every threshold, and nothing is detected. Without a usable VSVM model, the svm score reads
    // -inf and the HMM's ratio of 12 alone gives type 3.
    const Case cases[] = {
        {"no VSVM model", false, SvmModel(), {detected + "-inf"}},
        {"a VSVM model of another classifier kind", true, SvmModel(0.0f, 1), {detected + "-inf"}},
        {"the model's SVM scoring 12 (sign flag set)", true, SvmModel(-12.0f), {detected + "12"}},
        {"the model's SVM negated to -12 (sign flag clear)", true, SvmModel(-12.0f, 0, 0), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedKeywordHmm hmm("ZARNI", 0, kTiming);
        // The copy's config still points at the arrays of the const case it came from. Repointing
        // it at the copy's own arrays makes the spotter read this model.
        SvmModel model = c.model;
        model.config.selection = model.selection;
        model.config.weights = model.weights;
        model.config.normalization = model.normalization;
        auto pool = std::make_unique<vtlSKeywordClassifierPool>();
        velto::resetClassifierPool(pool.get());
        auto spotter = std::make_unique<KeywordSpotter>();
        ASSERT_EQ(spotter->init(&hmm.config, c.svm ? &model.config : nullptr, nullptr, pool.get(),
                                ScoreBuffer::kSlotValues, hmm.workspaceData(), hmm.workspaceSize()),
                  1);
        EventLog log(spotter.get());
        spotter->registerObserver(&log);
        auto scores = std::make_unique<ScoreBuffer>();
        scores->reset();
        // Eight frames are enough, since the peak on frame 5 is judged on frame 7.
        for (int32_t frame = 1; frame <= 8; ++frame) {
            std::vector<float> row(ScoreBuffer::kSlotValues, 0.0f);
            hmm.score(row, frame == 5 ? 12.0f : 0.0f);
            scores->push(row.data(), ScoreBuffer::kSlotValues);
            const KeywordSpotterPayload payload = {scores.get(), 3, 4};
            spotter->processPayload(&payload);
        }
        EXPECT_EQ(log.lines, c.events);
    }
}

TEST(KeywordSpotterDecisions, ModelsTheSpotterCannotRunAreRefused)
{
    ScriptedKeywordHmm hmm("ZARNI", 0, kTiming);
    auto pool = std::make_unique<vtlSKeywordClassifierPool>();
    velto::resetClassifierPool(pool.get());
    auto spotter = std::make_unique<KeywordSpotter>();
    SvmModel tooWide;
    // A VSVM model of dimension 68 is refused first, then a workspace 8 bytes short of what the
    // HMM needs.
    tooWide.config.dimension = 68;
    EXPECT_EQ(spotter->init(&hmm.config, &tooWide.config, nullptr, pool.get(), ScoreBuffer::kSlotValues,
                            hmm.workspaceData(), hmm.workspaceSize()),
              0);
    EXPECT_EQ(spotter->init(&hmm.config, nullptr, nullptr, pool.get(), ScoreBuffer::kSlotValues, hmm.workspaceData(),
                            hmm.workspaceSize() - 8),
              0);
    // A spotter that failed to build ignores its frames.
    auto scores = std::make_unique<ScoreBuffer>();
    scores->reset();
    // Every column holds 12, which would give a working spotter a high ratio.
    std::vector<float> row(ScoreBuffer::kSlotValues, 12.0f);
    scores->push(row.data(), ScoreBuffer::kSlotValues);
    const KeywordSpotterPayload payload = {scores.get(), 3, 4};
    spotter->processPayload(&payload);
    // The spotter that failed to build did not even count the frame.
    EXPECT_EQ(spotter->frameCounter(), 0);
}

TEST(KeywordSpotterDecisions, TheCallersThresholdMovesTheSvmsActiveThreshold)
{
    auto rig = std::make_unique<Rig>(kTiming, 8, true);
    ASSERT_EQ(rig->built, 1);
    float out = 0.0f;
    // 1 maps to the low threshold, 1000 to the high one, 500 to the default.
    EXPECT_EQ(rig->spotter.updateDetectionThreshold(1000, &out), 0);
    EXPECT_EQ(out, 14.0f);
    EXPECT_EQ(rig->spotter.updateDetectionThreshold(500, &out), 0);
    EXPECT_EQ(out, 10.0f);
    EXPECT_EQ(rig->spotter.updateDetectionThreshold(1, &out), 0);
    EXPECT_EQ(out, 6.0f);
    // The spotter writes the new threshold into the VSVM config it was given, here the rig's own
    // svmModel.
    EXPECT_EQ(rig->svmModel.config.activeThreshold, 6.0f);
    // An SVM score of 7 now reaches the active threshold: a detection where the default gave a strong candidate.
    rig->run({{5, 12, 7}}, 8);
    // With the active threshold at 6, the SVM score of 7 gives type 3 on frame 7.
    EXPECT_EQ(rig->log.lines, std::vector<std::string>{"7: type 3, ZARNI frames 4-5, label 7, lr 12, svm 7"});

    auto bare = std::make_unique<Rig>(kTiming, 8, false);
    out = -1.0f;
    // With no SVM the call returns 1 and leaves `out` untouched.
    EXPECT_EQ(bare->spotter.updateDetectionThreshold(1000, &out), 1);
    EXPECT_EQ(out, -1.0f);
}

TEST(KeywordSpotterDecisions, RestartAndFlushStartAfreshAtTheirFrame)
{
    auto rig = std::make_unique<Rig>(kTiming, 8, true);
    ASSERT_EQ(rig->built, 1);
    rig->run({{5, 12, 7}}, 8);
    // The peak on 5 with SVM 7 leaves a strong candidate held after frame 8.
    ASSERT_EQ(rig->spotter.actionState(), KeywordSpotter::kStrongCandidateHeld);
    // The held candidate is dropped; frames count on from the restart's frame.
    rig->spotter.restart(100);
    rig->scripted.scoreAtPeak[104] = 12.0f; // the peak of the 12th row stands on frame 104
    EXPECT_EQ(rig->spotter.actionState(), KeywordSpotter::kIdle);
    // Rows 9 to 20 become frames 101 to 112. Row 12 is frame 104, so its peak is judged on 106 and
    // spans 103 to 104. The entry run writes under key 12 is never looked up.
    rig->run({{12, 12, 12}}, 20);
    EXPECT_EQ(rig->spotter.frameCounter(), 112);
    EXPECT_EQ(rig->log.lines, std::vector<std::string>{"106: type 3, ZARNI frames 103-104, label 7, lr 12, svm 12"});

    // The flush sets the frame counter back to 0 and the spotter to idle.
    rig->spotter.flush();
    EXPECT_EQ(rig->spotter.frameCounter(), 0);
    EXPECT_EQ(rig->spotter.actionState(), KeywordSpotter::kIdle);
}

TEST(KeywordSpotterDecisions, CleanupDiscountsBothSearchesOnceItsFrameIsReached)
{
    struct Case {
        const char *what;
        int16_t interval;
        std::vector<int32_t> cleanFrames; // frames after which the lowest active token score is 0
    };
    // An interval of 4 discounts after frames 4, 8 and 12. An interval of 0 or below discounts
    // after every frame.
    const Case cases[] = {
        {"every 4 frames", 4, {4, 8, 12}},
        {"interval 0: every frame", 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"negative interval: every frame", -3, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = std::make_unique<Rig>(Timing{3, 10, 25, c.interval}, 8, true);
        ASSERT_EQ(rig->built, 1);
        std::vector<int32_t> clean;
        for (int32_t frame = 1; frame <= 12; ++frame) {
            // The companion costs 1 more every frame and the keyword path 1.5 less than it, so no token score
            // settles at 0 by itself.
            ++rig->frame;
            std::vector<float> row(ScoreBuffer::kSlotValues, 0.0f);
            rig->hmm.score(row, 0.5f);
            // Overrides the 0 that score() wrote into the companion's column.
            row[0] = -1.0f;
            rig->scores.push(row.data(), ScoreBuffer::kSlotValues);
            const KeywordSpotterPayload payload = {&rig->scores, 3, 4};
            rig->spotter.processPayload(&payload);
            const velto::KeywordHmm &hmm = rig->spotter.keywordHmm();
            // A lowest active score of exactly 0 in either search marks a frame on which the
            // discount ran.
            if (std::min(hmm.keywordSearch().getMinActiveScore(), hmm.companionSearch().getMinActiveScore()) == 0.0f)
                clean.push_back(frame);
        }
        EXPECT_EQ(clean, c.cleanFrames);
    }
}

TEST(LikelihoodRatioTest, LimitsHowOftenCandidatesAndDetectionsPass)
{
    struct Call {
        int64_t frame;
        float score;
        bool candidate;
        // 1 when evaluate lets the call pass, 0 when it holds it back.
        int32_t passes;
    };
    struct Case {
        const char *what;
        vtlSLRTConfig config; // gap, window, detection limit, candidate limit
        std::vector<Call> calls;
    };
    // Gap trace: 3 on frame 10 is accepted. 2 on 12 is no higher and only 2 frames later, so it is
    // refused, and 3 on 14 is refused the same way. 4 on 14 is higher and passes. 4 on 18 is equal
    // and 4 frames on, so it is refused, while on 19 the full 5 frames have passed. Window trace:
    // candidates on 1 and 2 fill the limit of 2, so 3 and 10 are refused. On 11 the entry from
    // frame 1 has left, so one passes, and the next on 11 is refused.
    const Case cases[] = {
        {"the keyword HMM's own test (gap 0, window 0) passes every call",
         {0, 0, 3, 1},
         {{1, 5.0f, true, 1}, {1, 5.0f, true, 1}, {2, 1.0f, false, 1}, {2, -3.0e38f, true, 1}, {3, 9.0f, false, 1}}},
        {"gap 5: a score no higher than the last accepted waits 5 frames, a higher one passes at once",
         {5, 0, 5, 5},
         {{10, 3.0f, true, 1},
          {12, 2.0f, true, 0},
          {14, 3.0f, false, 0},
          {14, 4.0f, true, 1},
          {18, 4.0f, true, 0},
          {19, 4.0f, true, 1}}},
        {"window 10: two candidates at most, an entry leaves the window 10 frames after it",
         {0, 10, 5, 2},
         {{1, 1.0f, true, 1},
          {2, 2.0f, true, 1},
          {3, 3.0f, true, 0},
          {10, 4.0f, true, 0},
          {11, 5.0f, true, 1},
          {11, 6.0f, true, 0}}},
        {"candidates and detections are counted apart",
         {0, 10, 1, 1},
         {{1, 1.0f, true, 1}, {2, 2.0f, false, 1}, {3, 3.0f, false, 0}, {4, 4.0f, true, 0}}},
        {"a limit above the five frames a list holds allows five",
         {0, 100, 9, 1},
         {{1, 1.0f, false, 1},
          {2, 2.0f, false, 1},
          {3, 3.0f, false, 1},
          {4, 4.0f, false, 1},
          {5, 5.0f, false, 1},
          {6, 6.0f, false, 0}}},
        {"a limit of 0 refuses everything", {0, 0, 0, 0}, {{1, 1.0f, false, 0}, {2, 2.0f, true, 0}}},
        {"nothing accepted yet: the gap holds back no first call, then the largest gap holds",
         {INT32_MAX, 0, 3, 1},
         {{1, -3.4028235e38f, true, 1}, {2, -3.4028235e38f, true, 0}}},
    };
    // Counted apart: the candidate on 1 does not use up the detection limit, so the detection on 2
    // passes; the next detection and candidate each meet their own limit of 1. A limit of 9 still
    // refuses the sixth detection. With gap INT32_MAX the first call passes even at the lowest
    // score, and the second waits.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LikelihoodRatioTestFrequencyFilter filter;
        filter.init(c.config);
        for (const Call &call : c.calls)
            EXPECT_EQ(filter.evaluate(call.frame, call.score, call.candidate), call.passes) << "frame " << call.frame;
    }
}

} // namespace keyword_spotter_test
