// The HMM search: best final scores and back-traces against every path of small random HMMs (a brute-force model in
// tests/oracles/trigger_viterbi.py), the maximum-active rule, discounting, and the limits of the token ring, the
// alignment and the score history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Voice/Trigger/SearchSpace.h"
#include "support/OracleValues.h"

namespace search_space_test {

using velto::ScoreBuffer;
using velto::SearchSpace;

constexpr float kNoScore = SearchSpace::kNoScore;
constexpr uint32_t kColumns = ScoreBuffer::kSlotValues;

// An HMM's tables, its token ring (exactly the size it asks for, so a write past it is caught) and a search on it.
struct TestHmm {
    std::vector<int32_t> nonEmitting, emitting;
    std::vector<vtlSHmmArc> arcs;
    std::vector<vtlSHmmFinal> finals;
    std::vector<SearchSpace::Token> ring;
    std::vector<uint64_t> workspace;
    vtlSSingleHmmConfig config{};
    SearchSpace search;

    int32_t build(int16_t tokensPerFrame, int16_t ringFrames, int16_t maxActive)
    {
        config.stateCount = static_cast<int16_t>(nonEmitting.size() - 1);
        config.rangeLength = static_cast<int16_t>(nonEmitting.size());
        config.arcCount = static_cast<int16_t>(arcs.size());
        config.finalCount = static_cast<int16_t>(finals.size());
        config.maxActiveStates = maxActive;
        config.tokensPerFrame = tokensPerFrame;
        config.ringFrames = ringFrames;
        config.nonEmittingRanges = nonEmitting.data();
        config.emittingRanges = emitting.data();
        config.finals = finals.data();
        config.arcs = arcs.data();
        ring.assign(static_cast<size_t>(tokensPerFrame) * static_cast<size_t>(ringFrames), SearchSpace::Token{});
        config.tokenRing = ring.data();
        config.tokenRingBytes = ring.size() * sizeof(SearchSpace::Token);
        workspace.assign(SearchSpace::workspaceBytes(&config) / 8, 0);
        return search.init(&config, "test", velto::VTL_HMM_KEYWORD, workspace.data(), workspace.size() * 8);
    }
};

vtlSHmmArc arc(int32_t id, float cost, int32_t destination, int32_t column = 0, int32_t label = 0)
{
    return vtlSHmmArc{0, id, label, cost, destination, 1, 2, column};
}

// Entry state 0 reaches states 1..n in one frame, the k-th through score column k - 1 at no cost; every state is
// final at no exit cost and keeps its place by an emitting self-loop.
void fanOut(TestHmm &hmm, int32_t n)
{
    hmm.arcs = {arc(-1, 0.0f, 0)};
    hmm.nonEmitting.assign(static_cast<size_t>(n + 2), 1);
    hmm.emitting.clear();
    for (int32_t s = 0; s <= n; ++s) {
        hmm.emitting.push_back(static_cast<int32_t>(hmm.arcs.size()));
        if (s == 0)
            for (int32_t k = 1; k <= n; ++k)
                hmm.arcs.push_back(arc(1, 0.0f, k, k - 1));
        else
            hmm.arcs.push_back(arc(1, 0.0f, s, 49));
        hmm.finals.push_back(vtlSHmmFinal{s, 0.0f});
    }
    hmm.emitting.push_back(static_cast<int32_t>(hmm.arcs.size()));
}

// Score columns 0.. hold -candidate, so the k-th fan-out state scores candidates[k - 1].
std::vector<float> scoresFor(const std::vector<float> &candidates)
{
    std::vector<float> scores(kColumns, 0.0f);
    for (size_t k = 0; k < candidates.size(); ++k)
        scores[k] = -candidates[k];
    return scores;
}

// The model, score vectors and expected results the brute-force oracle printed for one random HMM.
struct OracleCase {
    TestHmm hmm;
    std::vector<std::vector<float>> scores;
    std::vector<float> bestPerFrame;
    int32_t label = 0;
    std::vector<SearchSpace::AlignmentEntry> entries;
    int32_t emittingFrames = 0;
    float total = 0.0f;
};

int32_t takeInt(kvetest::OracleValues &values)
{
    return static_cast<int32_t>(values.takeOne());
}

OracleCase readCase(kvetest::OracleValues &values)
{
    OracleCase c;
    const int32_t states = takeInt(values), arcCount = takeInt(values), finalCount = takeInt(values);
    const int32_t frames = takeInt(values);
    for (int32_t s = 0; s <= states; ++s)
        c.hmm.nonEmitting.push_back(takeInt(values));
    for (int32_t s = 0; s <= states; ++s)
        c.hmm.emitting.push_back(takeInt(values));
    for (int32_t a = 0; a < arcCount; ++a) {
        vtlSHmmArc r{};
        r.unused = takeInt(values);
        r.alignmentId = takeInt(values);
        r.outputLabel = takeInt(values);
        r.cost = static_cast<float>(values.takeOne());
        r.destination = takeInt(values);
        r.unitId = takeInt(values);
        r.unitPosition = takeInt(values);
        r.scoreIndex = takeInt(values);
        c.hmm.arcs.push_back(r);
    }
    for (int32_t f = 0; f < finalCount; ++f) {
        const int32_t state = takeInt(values);
        c.hmm.finals.push_back(vtlSHmmFinal{state, static_cast<float>(values.takeOne())});
    }
    for (int32_t f = 0; f < frames; ++f)
        c.scores.push_back(values.takeFloats(kColumns));
    c.bestPerFrame = values.takeFloats(static_cast<size_t>(frames + 1));
    c.label = takeInt(values);
    const int32_t entryCount = takeInt(values);
    for (int32_t e = 0; e < entryCount; ++e) {
        SearchSpace::AlignmentEntry entry{};
        entry.id = static_cast<uint16_t>(takeInt(values));
        entry.unitId = static_cast<uint16_t>(takeInt(values));
        entry.unitPosition = static_cast<uint16_t>(takeInt(values));
        entry.scoreIndex = static_cast<uint32_t>(takeInt(values));
        entry.score = static_cast<float>(values.takeOne());
        c.entries.push_back(entry);
    }
    c.emittingFrames = takeInt(values);
    c.total = static_cast<float>(values.takeOne());
    return c;
}

void expectNear(float actual, float expected, const std::string &what)
{
    if (expected == kNoScore) {
        EXPECT_EQ(actual, kNoScore) << what;
        return;
    }
    EXPECT_NEAR(actual, expected, 1e-5f * std::max(1.0f, std::fabs(expected))) << what;
}

TEST(SearchSpaceTest, BestFinalScoresAndTracesMatchEveryPathOfRandomModels)
{
    constexpr int32_t kCases = 30, kFrames = 7;
    kvetest::OracleValues values("trigger_viterbi.py", {"11", std::to_string(kCases), std::to_string(kFrames)});
    ASSERT_FALSE(values.empty());
    for (int32_t n = 0; n < kCases; ++n) {
        OracleCase c = readCase(values);
        SearchSpace &search = c.hmm.search;
        // Room for every state twice in a frame, a ring longer than the run, and no state pruned.
        ASSERT_EQ(c.hmm.build(16, kFrames + 2, 6), 1) << "case " << n;
        const std::string where = "case " + std::to_string(n);
        expectNear(search.getBestHypothesis().score, c.bestPerFrame[0], where + " at the entry");
        for (int32_t f = 0; f < kFrames; ++f) {
            search.processOne(c.scores[static_cast<size_t>(f)].data(), kNoScore);
            expectNear(search.getBestHypothesis().score, c.bestPerFrame[static_cast<size_t>(f + 1)],
                       where + " frame " + std::to_string(f + 1));
        }
        const SearchSpace::FinalHypothesis &best = search.getBestHypothesis();
        EXPECT_EQ(best.frame, static_cast<uint32_t>(kFrames)) << where;
        EXPECT_EQ(search.getOutputLabel(best), c.label) << where;
        SearchSpace::Alignment alignment;
        ASSERT_EQ(search.getAlignment(best, &alignment), 1) << where;
        ASSERT_EQ(alignment.entryCount, c.entries.size()) << where;
        for (size_t e = 0; e < c.entries.size(); ++e) {
            const SearchSpace::AlignmentEntry &got = alignment.entries[e], &want = c.entries[e];
            EXPECT_EQ(got.id, want.id) << where << " entry " << e;
            EXPECT_EQ(got.unitId, want.unitId) << where << " entry " << e;
            EXPECT_EQ(got.unitPosition, want.unitPosition) << where << " entry " << e;
            EXPECT_EQ(got.scoreIndex, want.scoreIndex) << where << " entry " << e;
            expectNear(got.score, want.score, where + " entry score");
        }
        EXPECT_EQ(alignment.emittingFrames, c.emittingFrames) << where;
        expectNear(alignment.totalScore, c.total, where + " total");
    }
}

TEST(SearchSpaceTest, MaximumActiveRuleSetsTheCutoffAtTheValueAtPositionMax)
{
    const std::vector<float> candidates = {0.5f, 0.25f, 1.0f, 0.75f, 2.0f, 1.5f};
    struct Case {
        const char *name;
        int32_t reached;
        int16_t maxActive;
        int32_t frames;
        float cutoff;    // after the last frame
        float bestFinal; // after the last frame
    };
    const Case cases[] = {
        {"fewer reached than the maximum", 4, 6, 1, kNoScore, 0.25f},
        {"exactly the maximum reached", 6, 6, 1, kNoScore, 0.25f},
        {"more reached than the maximum", 6, 3, 1, 1.0f, 0.25f},
        {"one allowed", 6, 1, 1, 0.5f, 0.25f},
        // None allowed: the first frame keeps no token, so the second has nothing to emit and keeps its cutoff.
        {"no active tokens", 6, 0, 2, kNoScore, kNoScore},
    };
    for (const Case &c : cases) {
        TestHmm hmm;
        fanOut(hmm, c.reached);
        ASSERT_EQ(hmm.build(16, 4, c.maxActive), 1) << c.name;
        const std::vector<float> scores = scoresFor(candidates);
        for (int32_t f = 0; f < c.frames; ++f)
            hmm.search.processOne(scores.data(), kNoScore);
        EXPECT_EQ(hmm.search.getCutoff(), c.cutoff) << c.name;
        EXPECT_EQ(hmm.search.getBestHypothesis().score, c.bestFinal) << c.name;
    }
}

TEST(SearchSpaceTest, PruningKeepsOnlyStatesBelowTheCutoff)
{
    // Of six candidates with the cutoff at 1.0, the states at 0.5, 0.25 and 0.75 survive; the next frame's
    // self-loops (column 49, score 0) keep exactly their scores, the lowest of them first.
    TestHmm hmm;
    fanOut(hmm, 6);
    ASSERT_EQ(hmm.build(16, 4, 3), 1);
    const std::vector<float> scores = scoresFor({0.5f, 0.25f, 1.0f, 0.75f, 2.0f, 1.5f});
    hmm.search.processOne(scores.data(), kNoScore);
    EXPECT_EQ(hmm.search.getMinActiveScore(), 0.25f);
    hmm.search.processOne(scores.data(), 0.6f);
    EXPECT_EQ(hmm.search.getMinActiveScore(), 0.25f);
    EXPECT_EQ(hmm.search.getCutoff(), 0.6f) << "three reached states are within the maximum";
    EXPECT_EQ(hmm.search.getBestHypothesis().score, 0.25f);
}

TEST(SearchSpaceTest, DiscountingShiftsEveryLaterScoreByTheAmountOnly)
{
    kvetest::OracleValues values("trigger_viterbi.py", {"23", "1", "12"});
    OracleCase plain = readCase(values);
    OracleCase discounted = plain;
    // A tight maximum makes the pruning part of what must not change.
    ASSERT_EQ(plain.hmm.build(16, 14, 2), 1);
    ASSERT_EQ(discounted.hmm.build(16, 14, 2), 1);
    constexpr float kAmount = 7.5f;
    for (size_t f = 0; f < plain.scores.size(); ++f) {
        plain.hmm.search.processOne(plain.scores[f].data(), kNoScore);
        discounted.hmm.search.processOne(plain.scores[f].data(), kNoScore);
        if (f == 3)
            discounted.hmm.search.discount(kAmount);
        const std::string where = "frame " + std::to_string(f + 1);
        EXPECT_NEAR(discounted.hmm.search.getMinActiveScore(),
                    plain.hmm.search.getMinActiveScore() - (f >= 3 ? kAmount : 0.0f), 1e-4f)
            << where;
        // The best final hypothesis moves with the tokens it was found on, so a trace from it stays whole.
        const float best = plain.hmm.search.getBestHypothesis().score;
        if (best < kNoScore)
            EXPECT_NEAR(discounted.hmm.search.getBestHypothesis().score, best - (f >= 3 ? kAmount : 0.0f), 1e-4f)
                << where;
        else
            EXPECT_EQ(discounted.hmm.search.getBestHypothesis().score, kNoScore) << where;
    }
}

TEST(SearchSpaceTest, ExhaustedTokenSlotsLeaveTheRemainingStatesUnreached)
{
    struct Case {
        const char *name;
        bool nonEmitting;  // the fan-out runs through non-emitting arcs at the entry instead of emitting arcs
        int16_t tokensPerFrame;
        float bestFinal;   // over the states that got a token
    };
    // Candidates in arc order; the best (0.25) lies beyond the slots unless every state gets one.
    const std::vector<float> candidates = {2.0f, 1.5f, 1.0f, 0.25f, 0.5f};
    const Case cases[] = {
        {"emitting, slots for all", false, 16, 0.25f},
        {"emitting, slots for the entry and two states", false, 3, 1.5f},
        {"non-emitting, slots for the entry and three states", true, 4, 1.0f},
    };
    for (const Case &c : cases) {
        TestHmm hmm;
        fanOut(hmm, 5);
        if (c.nonEmitting) {
            // The entry's arcs become non-emitting arcs of the candidate costs; the entry itself is no final here.
            hmm.nonEmitting = {1, 6, 6, 6, 6, 6, 6};
            for (int32_t k = 1; k <= 5; ++k)
                hmm.arcs[static_cast<size_t>(k)].cost = candidates[static_cast<size_t>(k - 1)];
            hmm.emitting[0] = 6;
            hmm.finals.erase(hmm.finals.begin());
        }
        ASSERT_EQ(hmm.build(c.tokensPerFrame, 3, 10), 1) << c.name;
        if (c.nonEmitting) {
            // Three slots after the entry: the states costing 2.0, 1.5 and 1.0.
            EXPECT_EQ(hmm.search.getBestHypothesis().score, c.bestFinal) << c.name;
            continue;
        }
        // The reset's entry token shares the first frame's slots.
        const std::vector<float> scores = scoresFor(candidates);
        for (int32_t f = 0; f < 6; ++f)
            hmm.search.processOne(scores.data(), kNoScore);
        EXPECT_EQ(hmm.search.getBestHypothesis().score, c.bestFinal) << c.name;
    }

    // Six states each reaching all six every frame, with two slots a frame: every frame, the last ring frame's
    // included, runs out; the ring is exactly as long as the model asks, so a token written past it is caught.
    TestHmm dense;
    dense.arcs = {arc(-1, 0.0f, 0)};
    dense.nonEmitting.assign(7, 1);
    for (int32_t s = 0; s < 6; ++s) {
        dense.emitting.push_back(static_cast<int32_t>(dense.arcs.size()));
        for (int32_t d = 0; d < 6; ++d)
            dense.arcs.push_back(arc(1, 0.25f * static_cast<float>(d + 1), d, d));
        dense.finals.push_back(vtlSHmmFinal{s, 0.0f});
    }
    dense.emitting.push_back(static_cast<int32_t>(dense.arcs.size()));
    ASSERT_EQ(dense.build(2, 2, 6), 1);
    const std::vector<float> scores(kColumns, -0.5f);
    SearchSpace::Alignment alignment;
    for (int32_t f = 0; f < 9; ++f) {
        dense.search.processOne(scores.data(), kNoScore);
        EXPECT_LT(dense.search.getBestHypothesis().score, kNoScore) << "frame " << f + 1;
        EXPECT_EQ(dense.search.getAlignment(dense.search.getBestHypothesis(), &alignment), f == 0 ? 1 : 0)
            << "a ring of two frames traces the first frame only";
    }
}

// State 0 is final; an emitting arc (id 1) leads to state 1 and, when `withReturn`, a non-emitting arc (id 0) leads
// back, so each frame adds one emitting entry and one empty one. Without it, state 0 loops on itself.
void chain(TestHmm &hmm, bool withReturn)
{
    hmm.finals = {vtlSHmmFinal{0, 0.0f}};
    if (withReturn) {
        hmm.arcs = {arc(-1, 0.0f, 0), arc(0, 0.0f, 0), arc(1, 0.125f, 1, 3)};
        hmm.nonEmitting = {1, 1, 2};
        hmm.emitting = {2, 3, 3};
    } else {
        hmm.arcs = {arc(-1, 0.0f, 0), arc(1, 0.125f, 0, 3)};
        hmm.nonEmitting = {1, 1};
        hmm.emitting = {1, 2};
    }
}

TEST(SearchSpaceTest, TracesFailCleanlyPastTheRingTheAlignmentOrTheScoreHistory)
{
    struct Case {
        const char *name;
        bool withReturn;
        int16_t ringFrames;
        int32_t frames;
        int32_t traced;  // 1 or 0
        uint32_t entries;
    };
    const Case cases[] = {
        {"within the ring", false, 20, 10, 1, 10},
        {"one frame short of the ring", false, 8, 7, 1, 7},
        {"as long as the ring", false, 8, 8, 0, 0},
        {"longer than the ring", false, 8, 30, 0, 0},
        {"149 emitting frames", false, 300, 149, 1, 149},
        {"150 emitting frames", false, 300, 150, 0, 0},
        {"150 entries, half of them empty", true, 300, 75, 1, 150},
        {"151 entries, 76 emitting", true, 300, 76, 0, 0},
    };
    for (const Case &c : cases) {
        TestHmm hmm;
        chain(hmm, c.withReturn);
        ASSERT_EQ(hmm.build(4, c.ringFrames, 4), 1) << c.name;
        const std::vector<float> scores(kColumns, -0.5f);
        for (int32_t f = 0; f < c.frames; ++f)
            hmm.search.processOne(scores.data(), kNoScore);
        const SearchSpace::FinalHypothesis best = hmm.search.getBestHypothesis();
        ASSERT_LT(best.score, kNoScore) << c.name;
        SearchSpace::Alignment alignment;
        EXPECT_EQ(hmm.search.getAlignment(best, &alignment), c.traced) << c.name;
        EXPECT_EQ(alignment.entryCount, c.entries) << c.name;
        if (c.traced == 1) {
            EXPECT_EQ(alignment.emittingFrames, static_cast<uint16_t>(c.frames)) << c.name;
            EXPECT_FLOAT_EQ(alignment.totalScore, 0.625f * static_cast<float>(c.frames)) << c.name;
            EXPECT_EQ(alignment.entries[0].id, 1) << c.name << ": entries run forward in time";
        } else {
            EXPECT_EQ(alignment.emittingFrames, 0) << c.name;
            EXPECT_EQ(alignment.totalScore, kNoScore) << c.name;
        }
    }
}

TEST(SearchSpaceTest, OlderHypothesesLeaveLessOfTheHistoryToTrace)
{
    // A hypothesis found k frames ago may span at most 149 - k emitting frames, and none once the ring has moved on.
    TestHmm hmm;
    chain(hmm, false);
    ASSERT_EQ(hmm.build(4, 200, 4), 1);
    const std::vector<float> scores(kColumns, -0.5f);
    for (int32_t f = 0; f < 140; ++f)
        hmm.search.processOne(scores.data(), kNoScore);
    const SearchSpace::FinalHypothesis held = hmm.search.getBestHypothesis();
    SearchSpace::Alignment alignment;
    for (int32_t f = 0; f < 9; ++f)
        hmm.search.processOne(scores.data(), kNoScore);
    EXPECT_EQ(hmm.search.getAlignment(held, &alignment), 1) << "140 frames, 9 old";
    hmm.search.processOne(scores.data(), kNoScore);
    EXPECT_EQ(hmm.search.getAlignment(held, &alignment), 0) << "140 frames, 10 old";

    TestHmm shortRing;
    chain(shortRing, false);
    ASSERT_EQ(shortRing.build(4, 6, 4), 1);
    shortRing.search.processOne(scores.data(), kNoScore);
    const SearchSpace::FinalHypothesis early = shortRing.search.getBestHypothesis();
    for (int32_t f = 0; f < 6; ++f)
        shortRing.search.processOne(scores.data(), kNoScore);
    EXPECT_EQ(shortRing.search.getAlignment(early, &alignment), 0) << "its tokens' frame was reused";
}

TEST(SearchSpaceTest, ModelsTheSearchCannotRunAreRefused)
{
    struct Case {
        const char *name;
        void (*spoil)(TestHmm &);
    };
    const Case cases[] = {
        {"arc destination past the states", [](TestHmm &h) { h.arcs[1].destination = 7; }},
        {"score column past the vector", [](TestHmm &h) { h.arcs[1].scoreIndex = 50; }},
        {"range past the arcs", [](TestHmm &h) { h.emitting[1] = 9; }},
        {"final state past the states", [](TestHmm &h) { h.finals[0].state = 3; }},
    };
    for (const Case &c : cases) {
        TestHmm hmm;
        chain(hmm, false);
        c.spoil(hmm);
        EXPECT_EQ(hmm.build(4, 8, 4), 0) << c.name;
        const std::vector<float> scores(kColumns, -0.5f);
        hmm.search.processOne(scores.data(), kNoScore);
        EXPECT_EQ(hmm.search.getBestHypothesis().score, kNoScore) << c.name;
    }
    TestHmm oneFrame;
    chain(oneFrame, false);
    EXPECT_EQ(oneFrame.build(4, 1, 4), 0) << "a ring of one frame cannot keep the frame before";
    TestHmm smallRing;
    chain(smallRing, false);
    ASSERT_EQ(smallRing.build(4, 8, 4), 1);
    smallRing.config.tokenRingBytes -= 1;
    EXPECT_EQ(smallRing.search.init(&smallRing.config, "test", velto::VTL_HMM_KEYWORD, smallRing.workspace.data(),
                                    smallRing.workspace.size() * 8),
              0)
        << "a ring smaller than the model asks for";
    smallRing.config.tokenRing = nullptr;
    EXPECT_EQ(smallRing.search.init(&smallRing.config, "test", velto::VTL_HMM_KEYWORD, smallRing.workspace.data(),
                                    smallRing.workspace.size() * 8),
              0)
        << "no ring, as for a keyword HMM whose searches get none";
}

TEST(SearchSpaceTest, NonEmittingCycleOfNegativeCostStillEndsEveryFrame)
{
    // States 0 and 1 lead to each other at a gain: each round improves both, for ever, unless the pass stops.
    TestHmm hmm;
    hmm.arcs = {arc(-1, 0.0f, 0), arc(0, -1.0f, 1), arc(0, -1.0f, 0), arc(1, 0.0f, 0, 3)};
    hmm.nonEmitting = {1, 2, 3};
    hmm.emitting = {3, 4, 4};
    hmm.finals = {vtlSHmmFinal{1, 0.0f}};
    ASSERT_EQ(hmm.build(4, 4, 4), 1);
    EXPECT_LT(hmm.search.getBestHypothesis().score, 0.0f);
    const std::vector<float> scores(kColumns, 0.0f);
    hmm.search.processOne(scores.data(), kNoScore);
    EXPECT_LT(hmm.search.getBestHypothesis().score, 0.0f);
}

TEST(SearchSpaceTest, ScoreBufferKeepsTheNewestVectorsContiguous)
{
    ScoreBuffer buffer;
    buffer.reset();
    EXPECT_EQ(buffer.get(1), nullptr);
    std::vector<float> v(kColumns);
    // Past the second copy's end twice over, so the move of the second copy onto the first is crossed.
    for (int32_t n = 1; n <= 700; ++n) {
        v[0] = static_cast<float>(n);
        v[49] = static_cast<float>(-n);
        ASSERT_EQ(buffer.push(v.data(), kColumns), 1);
        const uint32_t kept = std::min<uint32_t>(static_cast<uint32_t>(n), ScoreBuffer::kSlots);
        ASSERT_EQ(buffer.size(), kept);
        const float *oldest = buffer.get(kept);
        for (uint32_t k = 0; k < kept; ++k) {
            ASSERT_EQ(oldest[k * kColumns], static_cast<float>(n - static_cast<int32_t>(kept) + 1 +
                                                               static_cast<int32_t>(k)))
                << "vector " << n << " offset " << k;
            ASSERT_EQ(oldest[k * kColumns + 49], -oldest[k * kColumns]);
        }
        ASSERT_EQ(buffer.get(1), oldest + (kept - 1) * kColumns);
    }
    EXPECT_EQ(buffer.get(0), nullptr);
    EXPECT_EQ(buffer.get(ScoreBuffer::kSlots + 1), nullptr);
    EXPECT_EQ(buffer.push(v.data(), kColumns + 1), 0);
    const float shortVector[2] = {3.0f, 4.0f};
    ASSERT_EQ(buffer.push(shortVector, 2), 1);
    EXPECT_EQ(buffer.get(1)[1], 4.0f);
    EXPECT_EQ(buffer.get(1)[2], 0.0f) << "the rest of a short vector's slot is zero";
    buffer.reset();
    EXPECT_EQ(buffer.size(), 0u);
    ASSERT_EQ(buffer.push(shortVector, 2), 1);
    EXPECT_EQ(buffer.get(2), nullptr);
}

} // namespace search_space_test
