// The keyword HMM: the companion model's best path end entering the keyword model, the events it publishes, the
// tracker of the widest companion-over-keyword margin and its replacement at the hold limit, and purging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Voice/Trigger/KeywordHmm.h"

namespace keyword_hmm_test {

using velto::HmmEvent;
using velto::KeywordHmm;
using velto::ScoreBuffer;
using velto::SearchSpace;

constexpr float kNoScore = SearchSpace::kNoScore;
constexpr int16_t kHold = 3;
constexpr int32_t kKeywordLabel = 5;

struct EventLog : velto::ProcessorObserver<HmmEvent> {
    std::vector<HmmEvent> events;
    void processPayloadImpl(const HmmEvent *event) override { events.push_back(*event); }
};

// The companion model: one final state looping on itself through score column 0. The keyword model: its entry
// state leads through column 1 into a final state that goes no further, so each frame's keyword path is the
// companion's path of the frame before plus one step.
struct KeywordHmmFixture {
    std::vector<int32_t> companionNonEmitting = {1, 1}, companionEmitting = {1, 2};
    std::vector<vtlSHmmArc> companionArcs = {{0, -1, 0, 0.0f, 0, 0, 0, 0}, {0, 1, 0, 0.0f, 0, 0, 0, 0}};
    std::vector<vtlSHmmFinal> companionFinals = {{0, 0.0f}};
    std::vector<int32_t> keywordNonEmitting = {1, 1, 1}, keywordEmitting = {1, 2, 2};
    std::vector<vtlSHmmArc> keywordArcs = {{0, -1, 0, 0.0f, 0, 0, 0, 0}, {0, 1, kKeywordLabel, 0.0f, 1, 0, 0, 1}};
    std::vector<vtlSHmmFinal> keywordFinals = {{1, 0.0f}};
    std::vector<SearchSpace::Token> rings[2];
    std::vector<uint64_t> workspace;
    vtlSKeywordHmmConfig config{};
    KeywordHmm hmm;
    EventLog log;
    ScoreBuffer buffer;

    static void describe(vtlSSingleHmmConfig &m, std::vector<int32_t> &ne, std::vector<int32_t> &em,
                         std::vector<vtlSHmmArc> &arcs, std::vector<vtlSHmmFinal> &finals,
                         std::vector<SearchSpace::Token> &ring)
    {
        m.stateCount = static_cast<int16_t>(ne.size() - 1);
        m.rangeLength = static_cast<int16_t>(ne.size());
        m.arcCount = static_cast<int16_t>(arcs.size());
        m.finalCount = static_cast<int16_t>(finals.size());
        m.maxActiveStates = 4;
        m.tokensPerFrame = 4;
        m.ringFrames = 20;
        m.nonEmittingRanges = ne.data();
        m.emittingRanges = em.data();
        m.arcs = arcs.data();
        m.finals = finals.data();
        ring.resize(4 * 20);
        m.tokenRing = ring.data();
        m.tokenRingBytes = ring.size() * sizeof(SearchSpace::Token);
    }

    int32_t build()
    {
        config.keyword = "ZARNI";
        config.hold = kHold;
        describe(config.models[0], keywordNonEmitting, keywordEmitting, keywordArcs, keywordFinals, rings[0]);
        describe(config.models[1], companionNonEmitting, companionEmitting, companionArcs, companionFinals, rings[1]);
        workspace.assign(KeywordHmm::workspaceBytes(&config) / 8, 0);
        const int32_t built = hmm.init(&config, workspace.data(), workspace.size() * 8);
        hmm.registerObserver(&log);
        buffer.reset();
        return built;
    }

    // One frame whose companion score column reads `companion` and keyword column reads `keyword`.
    void frame(float companion, float keyword)
    {
        std::vector<float> scores(ScoreBuffer::kSlotValues, 0.0f);
        scores[0] = companion;
        scores[1] = keyword;
        buffer.push(scores.data(), ScoreBuffer::kSlotValues);
        hmm.process(buffer);
    }
};

TEST(KeywordHmmTest, CompanionPathEndsEnterTheKeywordModel)
{
    KeywordHmmFixture f;
    ASSERT_EQ(f.build(), 1);
    const float companionScores[] = {-1.0f, -0.25f, -2.0f, -0.5f, -1.5f};
    const float keywordScores[] = {-0.5f, -3.0f, -0.125f, -1.0f, -2.5f};
    float companionBefore = 0.0f; // the companion's best at the entry frame: the reset enters both models at 0
    for (size_t n = 0; n < 5; ++n) {
        f.frame(companionScores[n], keywordScores[n]);
        const float companion = companionBefore - companionScores[n];
        ASSERT_EQ(f.log.events.size(), n + 1);
        const HmmEvent &event = f.log.events.back();
        EXPECT_EQ(event.companionScore, companion) << "frame " << n + 1;
        EXPECT_EQ(event.keywordScore, companionBefore - keywordScores[n]) << "frame " << n + 1;
        EXPECT_EQ(event.frame, static_cast<uint32_t>(n + 1));
        EXPECT_EQ(f.hmm.keywordSearch().getOutputLabel(f.hmm.keywordSearch().getBestHypothesis()), kKeywordLabel);
        companionBefore = companion;
    }
}

TEST(KeywordHmmTest, TrackerKeepsTheWidestMarginUntilItHasStoodTheHold)
{
    KeywordHmmFixture f;
    ASSERT_EQ(f.build(), 1);
    // The companion gains 1 a frame, so a frame's margin (companion - keyword) is its keyword column + 1.
    struct Row {
        float margin;
        float largest;
        int32_t count;
        uint32_t storedFrame;
    };
    const Row rows[] = {
        {1.0f, 1.0f, 1, 1},   // any margin beats the empty tracker
        {0.5f, 1.0f, 2, 1},
        {0.0f, 1.0f, 3, 1},   // the margin has stood the hold of 3 frames
        {-1.0f, -1.0f, 1, 4}, // at the limit the next frame's margin takes over, however small
        {2.0f, 2.0f, 1, 5},   // a wider margin takes over at once
        {2.0f, 2.0f, 2, 5},   // an equal one does not
        {0.5f, 2.0f, 3, 5},
        {3.0f, 3.0f, 1, 8},
    };
    uint32_t frame = 0;
    for (const Row &r : rows) {
        f.frame(-1.0f, r.margin - 1.0f);
        ++frame;
        const KeywordHmm::ScoreDiffTracker &t = f.hmm.tracker();
        EXPECT_EQ(t.largestDifference(), r.largest) << "frame " << frame;
        EXPECT_EQ(t.frameCount(), r.count) << "frame " << frame;
        EXPECT_EQ(t.keywordHypothesis().frame, r.storedFrame) << "frame " << frame;
        EXPECT_EQ(t.companionHypothesis().frame, r.storedFrame) << "frame " << frame;
        EXPECT_EQ(t.companionHypothesis().score - t.keywordHypothesis().score, r.largest) << "frame " << frame;
    }
    f.hmm.reset();
    EXPECT_EQ(f.hmm.tracker().frameCount(), 0);
    EXPECT_EQ(f.hmm.tracker().largestDifference(), -kNoScore);
    EXPECT_EQ(f.hmm.tracker().keywordHypothesis().score, kNoScore);
    EXPECT_EQ(f.hmm.tracker().companionHypothesis().score, kNoScore);
}

TEST(KeywordHmmTest, TrackerCountsFramesWithoutAKeywordPath)
{
    KeywordHmm::ScoreDiffTracker tracker;
    tracker.init(2);
    SearchSpace::FinalHypothesis none, keyword, companion;
    companion.score = 5.0f;
    tracker.process(none, companion);
    EXPECT_EQ(tracker.largestDifference(), -kNoScore);
    EXPECT_EQ(tracker.frameCount(), 1);
    tracker.process(none, companion);
    EXPECT_EQ(tracker.frameCount(), 2);
    keyword.score = 7.0f;
    tracker.process(keyword, companion);
    EXPECT_EQ(tracker.largestDifference(), -2.0f);
    EXPECT_EQ(tracker.frameCount(), 1);
}

TEST(KeywordHmmTest, PurgeDiscountsBothSearchesByTheLowerActiveScore)
{
    KeywordHmmFixture f;
    ASSERT_EQ(f.build(), 1);
    for (int32_t n = 0; n < 4; ++n)
        f.frame(-1.0f, -3.0f);
    const float lowest =
        std::min(f.hmm.keywordSearch().getMinActiveScore(), f.hmm.companionSearch().getMinActiveScore());
    const HmmEvent before = f.log.events.back();
    f.hmm.purge();
    EXPECT_EQ(std::min(f.hmm.keywordSearch().getMinActiveScore(), f.hmm.companionSearch().getMinActiveScore()), 0.0f);
    f.frame(-1.0f, -3.0f);
    EXPECT_EQ(f.log.events.back().companionScore, before.companionScore + 1.0f - lowest);
    EXPECT_EQ(f.log.events.back().keywordScore, before.keywordScore + 1.0f - lowest);
}

// A purge between a margin's peak and its trace (the spotter's cleanup may fall in the hold) moves the ring and the
// kept final scores alike: the trace of the kept hypothesis totals what it did before.
TEST(KeywordHmmTest, PurgeKeepsTheTraceOfTheKeptHypothesisWhole)
{
    KeywordHmmFixture f;
    ASSERT_EQ(f.build(), 1);
    for (int32_t n = 0; n < 4; ++n)
        f.frame(-1.0f, -2.5f);
    SearchSpace::Alignment before{}, after{};
    ASSERT_EQ(f.hmm.keywordSearch().getAlignment(f.hmm.tracker().keywordHypothesis(), &before), 1);
    const float margin = f.hmm.tracker().largestDifference();
    f.hmm.purge();
    ASSERT_EQ(f.hmm.keywordSearch().getAlignment(f.hmm.tracker().keywordHypothesis(), &after), 1);
    EXPECT_EQ(after.totalScore, before.totalScore);
    EXPECT_EQ(after.entryCount, before.entryCount);
    EXPECT_EQ(f.hmm.tracker().largestDifference(), margin);
    EXPECT_EQ(f.hmm.tracker().companionHypothesis().score - f.hmm.tracker().keywordHypothesis().score, margin);
}

TEST(KeywordHmmTest, KeywordHmmWithoutATokenRingStaysSilent)
{
    KeywordHmmFixture f;
    ASSERT_EQ(f.build(), 1);
    // Decoder set-up gives the searches no rings when the spotter record says so.
    vtlSKeywordHmmConfig noRing = f.config;
    noRing.models[0].tokenRing = nullptr;
    KeywordHmm silent;
    EXPECT_EQ(silent.init(&noRing, f.workspace.data(), f.workspace.size() * 8), 0);
    EventLog log;
    silent.registerObserver(&log);
    f.frame(-1.0f, -1.0f);
    silent.process(f.buffer);
    silent.purge();
    EXPECT_TRUE(log.events.empty());
}

} // namespace keyword_hmm_test
