// The fast decoder's frame update: token scores, entry times, beams and word sequences bit-exact against a Python
// dynamic programme on seeded random networks in the three start modes; then the rules one at a time on small
// networks: the token age limit, the tie-breaks between equal candidates, dead tokens, the beam adaptation rows,
// the clock rebase across 70,000 frames, parity states, the loop states' second slot, the duration penalties, a
// fixed stamp store without room, the speaker-verification sums and the exponential table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "support/OracleValues.h"

namespace fast_update_test {

using search_fixtures::NetBuilder;

// A decoder over a network it owns; the search loader's settings (short-duration probability 0.25) unless a case
// changes them.
struct Settings {
    uint32_t traceFlags = 0;
    uint8_t parityMode = 0;
    uint32_t stampCapacity = 0;
    float weight = 1.0f;
    float maxBeam = 1000.0f;
    float floor = 1000.0f;
    float shortProbability = 0.25f;
    float longProbability = 0.05f;
};

struct Decoder {
    searchfC *net = nullptr;
    fastSearch *f = nullptr;
    Decoder(searchfC *n, const Settings &s) : net(n)
    {
        f = initFastSearch(net, nullptr, s.traceFlags, s.parityMode, SEARCH_DELAY_NONE, s.stampCapacity, s.weight,
                           s.maxBeam, s.floor, s.shortProbability, s.longProbability);
    }
    ~Decoder()
    {
        freeFastSearch(f);
        freeSearchNet(net);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // One frame with the given acoustic scores (missing outputs score 0).
    void frame(const std::vector<int16_t> &scores = {})
    {
        std::fill(f->outputScore, f->outputScore + f->outputSlots, int16_t{0});
        std::copy(scores.begin(), scores.end(), f->outputScore);
        updateFastSearch(f);
    }
    uint32_t link(uint32_t s) const
    {
        if (f->link32)
            return f->link32[s];
        return f->link16[s] >= STAMP_NONE16 ? STAMP_NONE32 : f->link16[s];
    }
    // The word markers on the path of state s's token, oldest first (start stamps left out).
    std::vector<int> words(uint32_t s) const
    {
        pathRecord *records[PATH_KINDS] = {newPathRecord(0), nullptr, nullptr, nullptr};
        std::vector<int> out;
        if (traceStamps(f->stamps, link(s), 1u, records, nullptr, f->clock, f->clockBase) == 0)
            for (uint32_t i = 0; i < records[0]->count; ++i)
                if (records[0]->id[i] != 65535)
                    out.push_back(records[0]->id[i]);
        freePathRecord(records[0]);
        return out;
    }
    // The id of the newest stamp on state s's token, or -1 without one.
    int newestStampId(uint32_t s) const
    {
        const uint32_t l = link(s);
        return l == STAMP_NONE32 ? -1 : f->stamps->id[l];
    }
};

// ---- the dynamic programme ----

// Reads the network the oracle printed into a searchfC.
searchfC *readNetwork(kvetest::OracleValues &v, uint32_t &traceFlags)
{
    const auto u = [&v]() { return static_cast<int64_t>(v.takeOne()); };
    const auto S = static_cast<uint32_t>(u());
    NetBuilder b;
    b.nLoopStates = static_cast<uint32_t>(u());
    const auto nStart = static_cast<size_t>(u());
    const auto nFinal = static_cast<size_t>(u());
    const auto nMarkers = static_cast<uint32_t>(u());
    const auto nWordMarkers = static_cast<uint32_t>(u());
    b.nOutputs = static_cast<uint16_t>(u());
    b.flags = static_cast<uint16_t>(u());
    traceFlags = static_cast<uint32_t>(u());
    b.withStartScores = u() != 0;
    for (uint32_t m = 0; m < nMarkers; ++m)
        b.marker("w" + std::to_string(m), m < nWordMarkers);
    std::vector<bool> entryBias(S);
    for (uint32_t s = 0; s < S; ++s) {
        const auto minDur = static_cast<uint8_t>(u());
        const auto maxDur = static_cast<uint8_t>(u());
        const auto output = static_cast<uint16_t>(u());
        const auto bias = static_cast<int16_t>(u());
        b.stateWithModel(b.model(output, minDur, maxDur, bias));
        entryBias[s] = u() != 0;
        for (int64_t i = u(); i > 0; --i) {
            const auto to = static_cast<uint32_t>(u());
            if (to < S)
                b.arc(s, to);
            else
                b.markerArc(s, to - S);
        }
    }
    std::vector<uint32_t> starts(nStart);
    for (uint32_t &s : starts)
        s = static_cast<uint32_t>(u());
    for (uint32_t s : starts)
        b.start(s, b.withStartScores ? static_cast<int16_t>(u()) : int16_t{0});
    for (size_t k = 0; k < nFinal; ++k)
        b.final(static_cast<uint32_t>(u()));
    searchfC *net = b.build();
    for (uint32_t s = 0; s < S; ++s)
        if (entryBias[s])
            net->arcStart[s] |= SEARCH_ARC_ENTRY_BIAS;
    return net;
}

struct ModelCase {
    const char *name;
    int mode; // 0 starts before the sweep, 1 inside it, 2 single-best
};

void PrintTo(const ModelCase &c, std::ostream *os)
{
    *os << c.name;
}

class FastSearchModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(FastSearchModel, ScoresEntriesBeamsAndWordsMatchTheDynamicProgramme)
{
    constexpr int kFrames = 120;
    for (int seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        kvetest::OracleValues v("fast_search_model.py",
                                {std::to_string(seed), std::to_string(GetParam().mode), std::to_string(kFrames)});
        ASSERT_FALSE(v.empty());
        Settings settings;
        settings.weight = 7.99f;
        searchfC *net = readNetwork(v, settings.traceFlags);
        const uint32_t S = net->S;
        const uint16_t nOutputs = net->nOutputs;
        const std::vector<uint32_t> finals(net->finalStates, net->finalStates + net->nFinal);
        Decoder d(net, settings);
        ASSERT_NE(d.f, nullptr);
        std::vector<std::vector<int16_t>> frames;
        for (int t = 0; t < kFrames; ++t) {
            const std::vector<double> o = v.take(nOutputs);
            frames.emplace_back(o.begin(), o.end());
        }
        for (int t = 0; t < kFrames; ++t) {
            SCOPED_TRACE("frame " + std::to_string(t));
            d.frame(frames[static_cast<size_t>(t)]);
            EXPECT_EQ(d.f->frameBest, v.takeOne());
            EXPECT_EQ(d.f->beam, v.takeOne());
            const double cumulative = v.takeOne();
            if (GetParam().mode == 2) {
                EXPECT_EQ(d.f->bestHistory[t], cumulative);
            }
            const std::vector<double> scores = v.take(S);
            const std::vector<double> entries = v.take(S);
            ASSERT_EQ(entries.size(), S);
            for (uint32_t s = 0; s < S; ++s) {
                EXPECT_EQ(d.f->score[s], scores[s]) << "state " << s;
                EXPECT_EQ(d.f->entryTime[s], entries[s]) << "state " << s;
            }
        }
        for (uint32_t f : finals) {
            const bool live = v.takeOne() != 0;
            const double score = v.takeOne();
            const std::vector<double> expected = v.take(static_cast<size_t>(v.takeOne()));
            if (!live)
                continue;
            EXPECT_EQ(d.f->score[f], score);
            const std::vector<int> words = d.words(f);
            EXPECT_EQ(std::vector<double>(words.begin(), words.end()), expected) << "final state " << f;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StartModes, FastSearchModel,
                         ::testing::Values(ModelCase{"StartsBeforeSweep", 0}, ModelCase{"StartsInsideSweep", 1},
                                           ModelCase{"SingleBest", 2}),
                         [](const ::testing::TestParamInfo<ModelCase> &i) { return std::string(i.param.name); });

// ---- the rules one at a time ----

// Loop states 0 and 1, each entering itself and the other; state 1 is the start state, state 0 the final one. With
// a marker, a token passing from state 1 to state 0 crosses word marker 0.
NetBuilder twoStateLoop(bool withMarker)
{
    NetBuilder b;
    if (withMarker)
        b.marker("loop");
    b.state(0);
    b.state(1);
    b.arc(0, 0);
    b.arc(0, 1);
    b.arc(1, 1);
    if (withMarker)
        b.markerArc(1, 0);
    b.arc(1, 0);
    b.nLoopStates = 2;
    b.start(1, 0);
    b.final(0);
    return b;
}

// A single start state holding its own token (single-best, so nothing re-enters it).
TEST(FastUpdateAge, ATokenOf2000FramesSurvivesAndOneOf2001IsDropped)
{
    struct Case {
        int frames;
        bool visited;
    };
    for (const Case c : {Case{2001, true}, Case{2002, false}}) {
        NetBuilder b;
        b.withStartScores = false;
        const uint32_t s = b.state(0);
        b.start(s, 0);
        b.final(s);
        Decoder d(b.build(), Settings{});
        ASSERT_NE(d.f, nullptr);
        for (int t = 0; t < c.frames; ++t)
            d.frame();
        EXPECT_EQ(d.f->entryTime[s] != SEARCH_NOT_VISITED, c.visited) << c.frames << " frames";
    }
}

// State 0 is a start state; states 1 and 2 are start states that enter it, each behind a word marker of its own.
// Every output scores 0, so after the first frame all three hold 0 and the second frame compares equal scores.
TEST(FastUpdateTieBreaks, EqualCandidatesArePickedByShorterMaxDurThenOutputThenMinDurElseTheOwnToken)
{
    struct Model {
        uint8_t maxDur;
        uint16_t output;
        uint8_t minDur;
    };
    struct Case {
        const char *what;
        Model own, first, second;
        int winner; // marker of the predecessor taken (0 first, 1 second), -1 the own token
    };
    const Case cases[] = {
        {"smaller maxDur wins", {9, 0, 1}, {5, 3, 1}, {4, 4, 1}, 1},
        {"equal maxDur: smaller output wins", {9, 0, 1}, {5, 3, 1}, {5, 2, 1}, 1},
        {"equal maxDur and output: smaller minDur wins", {9, 0, 1}, {5, 3, 2}, {5, 3, 1}, 1},
        {"all equal: the first predecessor stays", {9, 0, 1}, {5, 3, 1}, {5, 3, 1}, 0},
        {"predecessors like the own model: own token kept", {5, 3, 1}, {5, 3, 1}, {5, 3, 1}, -1},
        {"own model shorter: own token kept", {4, 3, 1}, {5, 3, 1}, {5, 3, 1}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetBuilder b;
        b.marker("first");
        b.marker("second");
        const uint32_t s = b.state(c.own.output, c.own.minDur, c.own.maxDur);
        const uint32_t q1 = b.state(c.first.output, c.first.minDur, c.first.maxDur);
        const uint32_t q2 = b.state(c.second.output, c.second.minDur, c.second.maxDur);
        b.markerArc(q1, 0);
        b.arc(q1, s);
        b.markerArc(q2, 1);
        b.arc(q2, s);
        b.start(q2, 0);
        b.start(q1, 0);
        b.start(s, 0);
        b.final(s);
        Decoder d(b.build(), Settings{});
        ASSERT_NE(d.f, nullptr);
        d.frame();
        ASSERT_EQ(d.f->score[s], 0);
        ASSERT_EQ(d.f->score[q1], 0);
        ASSERT_EQ(d.f->score[q2], 0);
        d.frame();
        if (c.winner < 0) {
            EXPECT_EQ(d.f->entryTime[s], 0);
            EXPECT_EQ(d.newestStampId(s), 65535); // still the start stamp
        } else {
            EXPECT_EQ(d.f->entryTime[s], 2);
            EXPECT_EQ(d.newestStampId(s), c.winner);
        }
    }
}

// A start state q enters s, whose floor (100) every token fails; q's own floor decides whether s keeps a dead token.
TEST(FastUpdateDeadTokens, APrunedStateWithASurvivingPredecessorKeepsADeadTokenElseStops)
{
    struct Case {
        const char *what;
        int16_t predecessorFloor;
        bool dead; // s keeps a dead token (else it is no longer visited)
    };
    for (const Case &c : {Case{"predecessor passes", -30000, true}, Case{"predecessor fails too", 100, false}}) {
        SCOPED_TRACE(c.what);
        NetBuilder b;
        const uint32_t s = b.state(0);
        const uint32_t q = b.state(1);
        b.arc(q, s);
        b.start(q, 0);
        b.final(s);
        b.stateFloor = {100, c.predecessorFloor};
        Decoder d(b.build(), Settings{});
        ASSERT_NE(d.f, nullptr);
        d.frame(); // q enters; s waits for the next frame
        ASSERT_EQ(d.f->entryTime[s], 1);
        for (uint16_t t = 1; t < 4; ++t) {
            d.frame();
            if (c.dead) {
                EXPECT_EQ(d.f->score[s], SEARCH_DEAD_SCORE);
                EXPECT_EQ(d.f->entryTime[s], t + 1); // swept again next frame
            } else {
                EXPECT_EQ(d.f->entryTime[s], SEARCH_NOT_VISITED);
                break;
            }
        }
    }
}

// 128 states, n of them single-best start states that keep their tokens, weight 1/8: the visited-state measure q of
// the beam rule is then n itself.
TEST(FastUpdateBeam, EachRowOfTheAdaptationAndItsLimits)
{
    struct Case {
        uint32_t q;
        int16_t beam;
        int16_t expected;
    };
    const Case cases[] = {
        {81, 1000, 500},    {80, 1000, 800},    {33, 1000, 800},  {32, 1000, 899},  {21, 1000, 899},
        {20, 1000, 888},    {17, 1000, 969},    {16, 1000, 1000}, {15, 1000, 1033}, {13, 1000, 1115},
        {12, 1000, 1100},   {8, 1000, 1100},    {7, 1000, 1250},  {3, 1000, 1250},  {2, 1000, 2000},
        {1, 1000, 2000},    {81, 150, 80},      {17, 32767, 31774}, {20, 32767, 29126}, {13, 20000, 22307},
        {15, 32767, 32767}, {2, 20000, 32767},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("q " + std::to_string(c.q) + ", beam " + std::to_string(c.beam));
        NetBuilder b;
        b.withStartScores = false;
        for (uint32_t s = 0; s < 128; ++s)
            b.state(0);
        for (uint32_t k = 0; k < c.q; ++k)
            b.start(127 - k, 0);
        b.final(0);
        Settings settings;
        settings.weight = 0.125f;
        settings.maxBeam = 32767.0f / 32.0f;
        Decoder d(b.build(), settings);
        ASSERT_NE(d.f, nullptr);
        ASSERT_EQ(d.f->maxBeam, 32767);
        d.f->beam = c.beam;
        d.frame();
        EXPECT_EQ(d.f->activeMax, c.q);
        EXPECT_EQ(d.f->beam, c.expected);
    }
}

// A two-state garbage loop (each state loops on itself and the other, a word marker on the way from the second to
// the first) keeps a path of marker stamps back to the first frames while the clock runs past its last value.
TEST(FastUpdateRebase, SeventyThousandFramesMoveEveryTimeAndTheHistoriesDown)
{
    NetBuilder b = twoStateLoop(true);
    b.withStartScores = false;
    const uint32_t g0 = 0;
    Decoder d(b.build(), Settings{});
    ASSERT_NE(d.f, nullptr);
    // The two outputs take turns in scoring better, so the token keeps crossing between the two states.
    const auto frameAt = [&d](uint32_t t) {
        const bool first = (t / 100) % 2 == 0;
        d.frame({static_cast<int16_t>(first ? 0 : -2048), static_cast<int16_t>(first ? -2048 : 0)});
    };
    uint32_t t = 0;
    for (; d.f->clock < 65534; ++t)
        frameAt(t);
    const std::vector<int16_t> ref(d.f->refHistory, d.f->refHistory + 65534);
    const std::vector<int32_t> best(d.f->bestHistory, d.f->bestHistory + 65534);
    std::vector<std::pair<uint32_t, uint16_t>> inUse;
    const stampStore *store = d.f->stamps;
    const auto stampInUse = [store](uint32_t i) {
        return !(store->link16 ? store->link16[i] & STAMP_FREE16 : store->link32[i] & STAMP_FREE32);
    };
    for (uint32_t i = 0; i < store->capacity; ++i)
        if (stampInUse(i))
            inUse.emplace_back(i, store->time[i]);
    ASSERT_FALSE(d.words(g0).empty());

    frameAt(t++);
    const uint32_t m = d.f->clockBase;
    EXPECT_GE(m, 32767u);
    EXPECT_EQ(d.f->clock, 65534 - m + 1);
    bool someTimeBecameZero = false;
    for (const auto &[i, time] : inUse) {
        if (store->time[i] == 65534 - m)
            continue; // reused by this frame
        EXPECT_EQ(store->time[i], time < m ? 0 : time - m) << "stamp " << i;
        someTimeBecameZero |= time < m;
    }
    EXPECT_TRUE(someTimeBecameZero);
    for (uint32_t i = 0; i + m < 65534; ++i) {
        ASSERT_EQ(d.f->refHistory[i], ref[i + m]) << "frame " << i;
        ASSERT_EQ(d.f->bestHistory[i], best[i + m]) << "frame " << i;
    }
    for (uint32_t s = 0; s < 2; ++s)
        EXPECT_TRUE(d.f->entryTime[s] == SEARCH_NOT_VISITED || d.f->entryTime[s] <= d.f->clock);

    for (; t < 70000; ++t)
        frameAt(t);
    EXPECT_EQ(d.f->clock + d.f->clockBase, 70000u);
    EXPECT_FALSE(d.words(g0).empty());
    for (uint32_t i = 0; i < store->capacity; ++i)
        if (stampInUse(i)) {
            EXPECT_LE(store->time[i], d.f->clock);
        }
}

// A start state q (output 1 scores +10 a frame) enters s, which enters t. With parity, s has parity bit 1: in odd
// frames it only scores its own token, and the successors it enters take its score instead of a dead token.
TEST(FastUpdateParity, AParityStateOnlyScoresInItsFramesAndPassesItsScoreOn)
{
    struct Case {
        uint8_t parityMode;
        int16_t sAfterFrame1;
        int16_t tAfterFrame2;
    };
    for (const Case c : {Case{0, 10, 10}, Case{1, SEARCH_DEAD_SCORE, 20}}) {
        SCOPED_TRACE("parity mode " + std::to_string(c.parityMode));
        NetBuilder b;
        const uint32_t t = b.state(0);
        const uint32_t s = b.state(0);
        const uint32_t q = b.state(1);
        b.arc(q, s);
        b.arc(s, t);
        b.start(q, 0);
        b.final(t);
        searchfC *net = b.build();
        net->arcStart[s] |= SEARCH_ARC_PARITY;
        Settings settings;
        settings.parityMode = c.parityMode;
        Decoder d(net, settings);
        ASSERT_NE(d.f, nullptr);
        const std::vector<int16_t> scores = {0, 320};
        d.frame(scores);
        d.frame(scores);
        EXPECT_EQ(d.f->score[s], c.sAfterFrame1);
        d.frame(scores);
        EXPECT_EQ(d.f->score[s], 20);
        EXPECT_EQ(d.f->entryTime[s], 3);
        EXPECT_EQ(d.f->score[t], c.tAfterFrame2);
        EXPECT_EQ(d.f->entryTime[t], 3);
    }
}

// Loop states 0 and 1 enter each other and themselves; the token moves one state per frame, since a loop state
// reads the other's token of the previous frame even after the sweep has updated it.
TEST(FastUpdateLoopStates, ALoopStateReadsThePreviousFramesTokenOfAnotherLoopState)
{
    const uint32_t g0 = 0;
    const uint32_t g1 = 1;
    Decoder d(twoStateLoop(false).build(), Settings{});
    ASSERT_NE(d.f, nullptr);
    const std::vector<int16_t> scores = {3200, 0}; // state 0 gains 100 a frame, state 1 nothing
    d.frame(scores);
    EXPECT_EQ(d.f->score[g1], 0);
    d.frame(scores); // state 0 takes state 1's token; state 1 sees state 0's dead token of the frame before
    EXPECT_EQ(d.f->score[g0], 100);
    EXPECT_EQ(d.f->entryTime[g0], 2);
    EXPECT_EQ(d.f->score[g1], 0);
    EXPECT_EQ(d.f->entryTime[g1], 0);
    d.frame(scores); // now state 1 takes state 0's token of frame 1
    EXPECT_EQ(d.f->score[g0], 200);
    EXPECT_EQ(d.f->score[g1], 100);
    EXPECT_EQ(d.f->entryTime[g1], 3);
}

// A chain 2 -> 1 -> 0 into a loop state 0 that is not visited: state 1, swept after it, enters it for the next frame.
TEST(FastUpdateLoopStates, ALoopStateTheSweepHasPassedIsEnteredForTheNextFrame)
{
    NetBuilder b;
    const uint32_t g = b.state(0);
    const uint32_t u = b.state(1);
    const uint32_t lead = b.state(2);
    b.arc(g, g);
    b.arc(u, g);
    b.arc(lead, u);
    b.nLoopStates = 1;
    b.start(lead, 0);
    b.final(g);
    Decoder d(b.build(), Settings{});
    ASSERT_NE(d.f, nullptr);
    const std::vector<int16_t> scores = {0, 0, 640}; // the lead state gains 20 a frame
    d.frame(scores);
    EXPECT_EQ(d.f->entryTime[g], SEARCH_NOT_VISITED);
    d.frame(scores); // state 1 takes the lead's token (20) and enters state 0
    EXPECT_EQ(d.f->score[u], 20);
    EXPECT_EQ(d.f->entryTime[g], 2);
    EXPECT_EQ(d.f->score[g], SEARCH_DEAD_SCORE);
    d.frame(scores);
    EXPECT_EQ(d.f->score[g], 20);
    EXPECT_EQ(d.f->entryTime[g], 3);
}

// State numbers run past 16 bits: a chain of 65,540 states started at its top moves its token one state a frame,
// across state 65535 like any other.
TEST(FastUpdateChains, ATokenMovesDownAChainPastState65535)
{
    constexpr uint32_t kStates = 65540;
    NetBuilder b;
    const uint16_t m = b.model(0);
    for (uint32_t s = 0; s < kStates; ++s)
        b.stateWithModel(m);
    for (uint32_t s = 1; s < kStates; ++s)
        b.arc(s, s - 1);
    b.start(kStates - 1, 0);
    b.final(0);
    Decoder d(b.build(), Settings{});
    ASSERT_NE(d.f, nullptr);
    for (uint16_t t = 1; t <= 6; ++t) {
        d.frame();
        const uint32_t front = kStates - 1 - t;
        EXPECT_EQ(d.f->entryTime[front], t) << "state " << front;
        EXPECT_EQ(d.f->entryTime[front - 1], SEARCH_NOT_VISITED) << "state " << front - 1;
    }
}

// The score of state s after two frames of zero scores.
int16_t scoreAfterTwoFrames(const NetBuilder &b, const Settings &settings, uint32_t s)
{
    Decoder d(b.build(), settings);
    if (d.f == nullptr)
        return 0;
    d.frame();
    d.frame();
    return d.f->score[s];
}

// A start state with maxDur 1 pays the long penalty in its second frame; a state entered from a predecessor with
// minDur 3 after two frames in it pays the short penalty once.
TEST(FastUpdatePenalties, DurationPenaltiesFollowTheirProbabilities)
{
    struct Case {
        float probability;
        int16_t penalty; // floor(32 ln p + 0.5)
    };
    NetBuilder held;
    held.state(0, 1, 1);
    held.start(0, 0);
    held.final(0);
    NetBuilder left;
    left.state(0);
    left.state(1, 3);
    left.arc(1, 0);
    left.start(1, 0);
    left.final(0);
    for (const Case c : {Case{0.05f, -96}, Case{0.5f, -22}, Case{0.25f, -44}}) {
        SCOPED_TRACE(c.probability);
        Settings longSettings;
        longSettings.longProbability = c.probability;
        EXPECT_EQ(scoreAfterTwoFrames(held, longSettings, 0), c.penalty);
        Settings shortSettings;
        shortSettings.shortProbability = c.probability;
        EXPECT_EQ(scoreAfterTwoFrames(left, shortSettings, 0), c.penalty);
    }
}

// A fixed store of two stamps: the frame's start stamp takes one, and the token entering the word's unit needs two
// word stamps. Pruning finds no token to remove, and the entering token is dropped instead of waiting for room for
// ever.
TEST(FastUpdateFixedStore, ATokenWhoseStampsFindNoRoomIsDropped)
{
    NetBuilder b;
    b.marker("first");
    b.marker("second");
    const uint32_t g = b.state(0);
    const uint32_t unit = b.state(1);
    const uint32_t lead = b.state(2);
    b.arc(g, g);
    b.markerArc(lead, 0);
    b.markerArc(lead, 1);
    b.arc(lead, unit);
    b.nLoopStates = 1;
    b.start(lead, 0);
    b.start(g, 0);
    b.final(unit);
    Settings settings;
    settings.stampCapacity = 2;
    Decoder d(b.build(), settings);
    ASSERT_NE(d.f, nullptr);
    ASSERT_EQ(d.f->stamps->capacity, 2u);
    d.frame();
    EXPECT_EQ(d.f->score[lead], 0);
    EXPECT_EQ(d.f->entryTime[unit], 1);
    d.frame();
    EXPECT_EQ(d.f->entryTime[unit], SEARCH_NOT_VISITED);
    EXPECT_GE(d.f->pruneCount, 1u);
    for (int t = 0; t < 10; ++t)
        d.frame();
    EXPECT_EQ(d.f->clock, 12);
    EXPECT_EQ(d.f->score[lead], 0);
    EXPECT_EQ(d.f->score[g], 0);
}

// A spotting network entered inside the sweep, one verification state (output 0 scores it, output 1 verifies it):
// its pair after two frames, both accumulated on the same token.
TEST(FastUpdateVerification, BothFormsAccumulateTheVerificationOutput)
{
    struct Case {
        const char *what;
        int16_t threshold;
        int16_t x;     // the verification output, unshifted
        int16_t first; // the sum after the first frame, or -1 to leave it
        int16_t sum;
        uint16_t count;
    };
    const Case cases[] = {
        {"e^(x/1024)/256 per frame at x = 0", -1024, 0, -1, 512, 2},
        {"e^(x/1024)/256 per frame at x = -1024 (1507/16)", -1024, -1024, -1, 188, 2},
        {"a sum that would wrap stays", -1024, 0, 32700, 32700, 1},
        {"above the threshold: (x/2 + 512)/4", 100, 300, -1, 330, 2},
        {"below minus the threshold: (x/2 + 512)/4", 100, -300, -1, 180, 2},
        {"inside the threshold: nothing", 100, 50, -1, 0, 0},
        {"clamped at 32767", 100, 300, 32700, 32767, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetBuilder b;
        b.flags = SEARCH_SPOTTING | SEARCH_START_IN_SWEEP;
        b.svThreshold = c.threshold;
        const uint32_t s = b.state(0);
        b.start(s, 0);
        b.final(s);
        searchfC *net = b.build();
        net->arcStart[s] |= SEARCH_ARC_SV_STATE;
        net->models[net->stateModel[s]].svOutput = 1;
        Decoder d(net, Settings{});
        ASSERT_NE(d.f, nullptr);
        ASSERT_NE(d.f->svScore, nullptr);
        const std::vector<int16_t> scores = {0, c.x};
        d.frame(scores);
        if (c.first >= 0)
            d.f->svScore[s] = c.first;
        d.frame(scores);
        EXPECT_EQ(d.f->entryTime[s], 1); // the token of the first frame
        EXPECT_EQ(d.f->svScore[s], c.sum);
        EXPECT_EQ(d.f->svCount[s], c.count);
    }
}

TEST(FastUpdateExp, Exp1024IsWithinOneOf4096TimesEToTheXOver1024)
{
    for (int32_t x = -12000; x <= 3000; ++x) {
        const int32_t e = exp1024(x);
        if (x >= 0)
            ASSERT_EQ(e, 4096) << x;
        else
            ASSERT_LE(std::fabs(e - 4096.0 * std::exp(x / 1024.0)), 1.0) << x;
    }
    EXPECT_EQ(exp1024(-9228), 0);
    EXPECT_EQ(exp1024(INT32_MIN), 0);
    EXPECT_EQ(exp1024(INT32_MAX), 4096);
}

} // namespace fast_update_test
