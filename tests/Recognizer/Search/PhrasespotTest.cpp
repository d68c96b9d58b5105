// The spot decision on frames that score a phrase's units: the delays (none, 0, n frames, ASAP with its wait), the
// 300 ms block of repeated words and "nota#" words, two final states arbitrated, the duration term against a Python
// model of the duration score, the natural-log approximation against 256 ln x, and the best path's totals,
// reference ratios and garbage options against reference sums taken from the frames fed in.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace phrasespot_test {

using search_fixtures::namesFixture;
using search_fixtures::NetBuilder;
using search_fixtures::Phone;
using search_fixtures::spotNet;
using search_fixtures::WordPlace;

constexpr int16_t kSpoken = 3200;  // +100 score units a frame
constexpr int16_t kSilent = -3200; // -100
constexpr uint16_t kReference = 5; // output nOutputs - 3 of the fixture networks (8 outputs)

// A decoder fed one frame at a time: the spoken outputs score kSpoken, the lead output (1) and the reference score
// given values, every other output kSilent.
struct Feed {
    searchfC *net;
    fastSearch *f = nullptr;
    std::vector<int32_t> references; // the reference score (>> 5) of every frame fed
    pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
    int16_t reference = 0;
    int16_t lead = 0;

    Feed(searchfC *n, uint16_t delayMs, uint32_t trace = 0, nnNames *names = nullptr) : net(n)
    {
        nnNames *list[1] = {names};
        f = initFastSearch(net, list, trace, 0, delayMs, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    }
    ~Feed()
    {
        freePathRecord(spotWords);
        freePathRecord(spotMarkers);
        freeFastSearch(f);
        freeSearchNet(net);
    }
    Feed(const Feed &) = delete;
    Feed &operator=(const Feed &) = delete;

    void frame(std::initializer_list<uint16_t> spoken)
    {
        for (uint32_t o = 0; o < f->outputSlots; ++o)
            f->outputScore[o] = kSilent;
        f->outputScore[1] = lead;
        f->outputScore[kReference] = reference;
        for (uint16_t o : spoken)
            f->outputScore[o] = kSpoken;
        references.push_back(reference >> 5);
        updateFastSearch(f);
    }
    int32_t check(uint32_t options = 0)
    {
        int32_t limit = 32767;
        words = markers = states = nullptr;
        return checkPhrasespot(f, &limit, options, &words, &markers, &states);
    }
    // Feeds a frame and asks for a spot; the frames at which spots were reported are collected, with copies of the
    // last spot's records (the decoder's own are rewritten by later calls).
    std::vector<uint32_t> spots;
    pathRecord *spotWords = nullptr, *spotMarkers = nullptr;
    void step(std::initializer_list<uint16_t> spoken, uint32_t options = 0)
    {
        frame(spoken);
        if (check(options) == 1) {
            spots.push_back(static_cast<uint32_t>(references.size() - 1));
            freePathRecord(spotWords);
            freePathRecord(spotMarkers);
            spotWords = clonePathRecord(words);
            spotMarkers = clonePathRecord(markers);
        }
    }
    void silence(uint32_t frames)
    {
        for (uint32_t i = 0; i < frames; ++i)
            step({});
    }
    int32_t referenceSum(uint32_t first, uint32_t end) const
    {
        int32_t sum = 0;
        for (uint32_t t = first; t < end && t < references.size(); ++t)
            sum += references[t];
        return sum;
    }
};

std::string lastWord(const pathRecord *words)
{
    return words != nullptr && words->count != 0 ? words->name[words->count - 1] : "";
}

// Word "go": units 2 then 3 after a lead state scored by output 1.
searchfC *goNet(bool spotting)
{
    NetBuilder b = spotNet({{"go", {2, 3}}});
    b.flags = spotting ? SEARCH_SPOTTING : 0;
    return b.build();
}

TEST(PhraseSpotting, DelayPostponesTheReportByItsFrames)
{
    struct Case {
        uint16_t ms;
        uint32_t frames;
    };
    // 10 ms frames. The final state first scores above the reference in frame 2, when unit 3 is spoken after unit 2.
    const Case cases[] = {{0, 0}, {10, 1}, {50, 5}, {SEARCH_DELAY_NONE, 0}, {SEARCH_DELAY_ASAP, 1}};
    for (bool spotting : {true, false}) {
        for (const Case &c : cases) {
            Feed r(goNet(spotting), c.ms);
            ASSERT_NE(r.f, nullptr);
            r.step({});
            r.step({2});
            r.step({3});
            r.silence(12);
            ASSERT_EQ(r.spots, std::vector<uint32_t>{2 + c.frames}) << c.ms << " ms, spotting " << spotting;
        }
    }
}

TEST(PhraseSpotting, ReportedPathNamesTheWordAndItsFrames)
{
    for (bool spotting : {true, false}) {
        Feed r(goNet(spotting), 0, 1);
        ASSERT_NE(r.f, nullptr);
        r.step({});
        r.step({2});
        r.frame({3});
        ASSERT_EQ(r.check(), 1);
        ASSERT_NE(r.words, nullptr);
        ASSERT_EQ(r.words->count, 2u) << "the lead segment, then the word";
        EXPECT_EQ(r.words->id[0], 65535u);
        EXPECT_STREQ(r.words->name[0], "");
        EXPECT_EQ(r.words->id[1], 0u);
        EXPECT_EQ(lastWord(r.words), "go");
        EXPECT_EQ(r.words->startFrame[1], 1u) << "the word starts when its first unit is entered";
        EXPECT_EQ(r.words->endFrame[1], 3u) << "and ends with the frames seen";
        EXPECT_NE(r.markers, nullptr) << "marker segments were asked for";
        EXPECT_EQ(r.states, nullptr) << "state segments were not";
        EXPECT_EQ(r.f->lastSpotEnd, 3);
        // The same path is not reported again: it starts before the last spot's end.
        r.silence(3);
        EXPECT_TRUE(r.spots.empty());
    }
}

TEST(PhraseSpotting, RepeatedWordIsBlockedFor300Ms)
{
    // No delay, single-best form. The first "go" is reported; one 200 ms later falls in the block, which every
    // frame of the repeat extends (to 300 ms after it); one 400 ms after that is reported again.
    Feed r(goNet(false), SEARCH_DELAY_NONE);
    ASSERT_NE(r.f, nullptr);
    auto say = [&r] {
        r.step({2});
        r.step({3});
    };
    r.step({});
    say();              // frames 1, 2: reported at 2
    r.silence(18);      // to frame 20
    say();              // frames 21, 22: 200 ms later
    r.silence(37);      // to frame 59
    say();              // frames 60, 61: 380 ms after the last positive frame of the repeat
    r.silence(5);
    EXPECT_EQ(r.spots, (std::vector<uint32_t>{2, 61}));
}

TEST(PhraseSpotting, NotaWordBlocksTheWordItStandsFor)
{
    // "nota#yes" maps to "yes": spotting it reports nothing and blocks "yes" for 300 ms.
    NetBuilder b = spotNet({{"yes", {2, 3}}, {"nota#yes", {4, 3}}});
    b.flags = 0;
    b.wordMap = {0, 0};
    Feed r(b.build(), SEARCH_DELAY_NONE);
    ASSERT_NE(r.f, nullptr);
    r.step({});
    r.step({4});
    r.step({3}); // "nota#yes" at frame 2: suppressed
    r.silence(8);
    r.step({2});
    r.step({3}); // "yes" 100 ms later: inside the block
    r.silence(40);
    r.step({2});
    r.step({3}); // "yes" again, well after it
    r.silence(3);
    EXPECT_EQ(r.spots, std::vector<uint32_t>{54});
    EXPECT_EQ(lastWord(r.spotWords), "yes");
}

TEST(PhraseSpotting, AsapWaitsWhileAnotherStateMayStillEndHigher)
{
    // Single-best form, two words; "go" is pending after frame 2. A visited state off its path whose score plus
    // estimate (plus 100) reaches the pending score plus the final state's estimate holds the report back; states on
    // the pending path do not.
    std::vector<WordPlace> at;
    NetBuilder b = spotNet({{"go", {2, 3}}, {"gone", {6, 7, 4}}}, &at);
    b.flags = 0;
    struct Case {
        const char *what;
        bool asap;
        bool offPath;
        uint32_t waits;
    };
    const Case cases[] = {{"a strong rival off the path", true, true, 2},
                          {"a strong state on the path", true, false, 0},
                          {"no ASAP delay", false, true, 0}};
    for (const Case &c : cases) {
        Feed r(b.build(), c.asap ? SEARCH_DELAY_ASAP : 10);
        ASSERT_NE(r.f, nullptr);
        r.step({});
        r.step({2});
        r.step({3});
        ASSERT_TRUE(r.spots.empty()) << c.what << ": one frame of delay";
        const uint32_t held = c.offPath ? at[1].units[1] : at[0].units[0];
        r.f->entryTime[held] = 0;
        r.f->score[held] = 32000;
        uint32_t waited = 0;
        for (; waited < 3 && r.check() == 0; ++waited) {
        }
        EXPECT_EQ(waited, c.waits == 0 ? 0u : 3u) << c.what;
        if (c.waits != 0) {
            r.f->score[held] = SEARCH_DEAD_SCORE;
            EXPECT_EQ(r.check(), 1) << c.what << ": released once the rival dies";
        }
        EXPECT_EQ(lastWord(r.words), "go") << c.what;
    }
}

TEST(PhraseSpotting, TwoFinalStatesAreArbitratedByScore)
{
    // Spotting form, 2 frames of delay. Final A becomes pending one frame before final B: A falls due first but
    // waits while B counts down; when both are due the higher score wins and the other is dropped.
    struct Case {
        int16_t a, b;
        int16_t svScore;
        uint16_t svCount;
        uint32_t winner;
        int32_t sv;
    };
    const Case cases[] = {{50, 80, 0, 0, 1, 8192}, {80, 50, 10, 4, 0, 80}, {50, 50, 0, 0, 0, 8192}};
    for (const Case &c : cases) {
        std::vector<WordPlace> at;
        Feed r(spotNet({{"a", {2, 3}}, {"b", {4, 2}}}, &at).build(), 20);
        ASSERT_NE(r.f, nullptr);
        fastSearch *f = r.f;
        const uint32_t startLink = f->link16 != nullptr ? f->link16[at[0].lead] : f->link32[at[0].lead];
        const uint32_t finals[2] = {at[0].units.back(), at[1].units.back()};
        for (uint32_t s : finals) {
            if (f->link16 != nullptr)
                f->link16[s] = static_cast<uint16_t>(startLink);
            else
                f->link32[s] = startLink;
        }
        const uint32_t winner = finals[c.winner];
        f->svScore[winner] = c.svScore;
        f->svCount[winner] = c.svCount;
        std::vector<int32_t> results;
        for (uint16_t clock = 5; clock < 10; ++clock) {
            f->clock = clock;
            if (clock == 5) {
                f->entryTime[finals[0]] = 3;
                f->score[finals[0]] = c.a;
            }
            if (clock == 6) {
                f->entryTime[finals[1]] = 4;
                f->score[finals[1]] = c.b;
            }
            results.push_back(r.check());
            if (results.back() == 1) {
                EXPECT_EQ(r.words, f->spotPaths[c.winner * PATH_KINDS + PATH_WORDS]);
                EXPECT_EQ(f->lastSpotScore, c.winner == 0 ? c.a : c.b);
                EXPECT_EQ(f->lastSpotEnd, c.winner == 0 ? 5 : 6) << "the end noted when it became pending";
                EXPECT_EQ(f->reportedSvScore, c.sv);
            }
        }
        EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 1, 0})) << c.a << " vs " << c.b;
        EXPECT_EQ(f->spotCountdown[0], 0u);
        EXPECT_EQ(f->spotCountdown[1], 0u);
    }
}

TEST(PhraseSpotting, ReportNowOptionMakesPendingSpotsDue)
{
    for (bool spotting : {true, false}) {
        Feed r(goNet(spotting), 500);
        ASSERT_NE(r.f, nullptr);
        r.step({});
        r.step({2});
        r.step({3});
        r.silence(2);
        EXPECT_TRUE(r.spots.empty());
        EXPECT_EQ(r.check(1), 1) << "spotting " << spotting;
        EXPECT_EQ(lastWord(r.words), "go");
    }
}

TEST(PhraseSpotting, AcceptingLowScoresNeedsABetterScoreThanTheLastSpot)
{
    // Only the first unit is spoken: the final state reaches 0 and then falls. Without option bit 1 a spot must score
    // above 0 (single-best) or at least 0 (spotting); with it any live score counts but must beat the last spot's.
    struct Case {
        bool spotting;
        uint32_t options;
        std::vector<uint32_t> spots;
    };
    const Case cases[] = {{false, 0, {}}, {false, 2, {2}}, {true, 0, {2}}, {true, 2, {2}}};
    for (const Case &c : cases) {
        Feed r(goNet(c.spotting), 0);
        ASSERT_NE(r.f, nullptr);
        r.step({}, c.options);
        r.step({2}, c.options);
        r.step({}, c.options);
        for (uint32_t i = 0; i < 5; ++i)
            r.step({}, c.options);
        EXPECT_EQ(r.spots, c.spots) << "spotting " << c.spotting << " options " << c.options;
        if (!c.spots.empty()) {
            EXPECT_EQ(r.f->lastSpotScore, 0);
        }
    }
}

// Word "ab" of phones a and b, with a marker on entering each phone, final value weight as given.
searchfC *phoneNet(nnNames *names, uint16_t finalValue)
{
    NetBuilder b;
    b.flags = 0;
    b.marker("ab");
    b.marker("a", false);
    b.marker("b", false);
    const uint32_t ub = b.state(3), ua = b.state(2), lead = b.state(1);
    b.markerArc(lead, 0);
    b.markerArc(lead, 1);
    b.arc(lead, ua);
    b.markerArc(ua, 2);
    b.arc(ua, ub);
    b.start(lead, 0);
    b.final(ub, finalValue);
    b.withFinalValues = true;
    b.blockCrc = {namesCrc(names)};
    return b.build();
}

TEST(PhraseSpotting, DurationTermDropsPhrasesSpokenOutOfProportion)
{
    // Phones a and b share their usual durations, so equal segments keep the spot's score and a 2 : 12 split costs
    // more than the path scored.
    nnNames *names =
        namesFixture({{"a", 4, 8}, {"b", 4, 8}, {".pau", 1, 50}}, {"a", "b", ".pau", "r1", "r2", "r3", "x"});
    struct Case {
        uint32_t a, b;
        bool reported;
    };
    const Case cases[] = {{5, 5, true}, {8, 8, true}, {2, 12, false}};
    for (const Case &c : cases) {
        Feed r(phoneNet(names, 65535), 200, 0, names);
        ASSERT_NE(r.f, nullptr);
        r.step({});
        for (uint32_t i = 0; i < c.a; ++i)
            r.step({2});
        for (uint32_t i = 0; i < c.b; ++i)
            r.step({3});
        r.silence(25);
        ASSERT_EQ(r.spots.size(), c.reported ? 1u : 0u) << c.a << ":" << c.b;
        if (!c.reported)
            continue;
        const pathRecord *m = r.spotMarkers;
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->count, 2u);
        EXPECT_EQ(m->id[0], 0u) << "marker ids are phones of the names object";
        EXPECT_EQ(m->id[1], 1u);
        EXPECT_STREQ(m->name[1], "b");
        EXPECT_EQ(m->endFrame[0] - m->startFrame[0], c.a);
        EXPECT_EQ(m->endFrame[1] - m->startFrame[1], c.b);
        EXPECT_EQ(spotDurationScore(m, names, 10), 0);
        EXPECT_EQ(lastWord(r.spotWords), "ab");
        EXPECT_EQ(r.f->lastSpotScore, static_cast<int32_t>(100 * (c.a + c.b))) << "the term leaves the score alone";
    }
    namesFree(names);
}

pathRecord *markerRecord(const std::vector<std::vector<uint32_t>> &entries)
{
    pathRecord *r = newPathRecord(static_cast<uint32_t>(entries.size()));
    for (const auto &e : entries) {
        r->id[r->count] = static_cast<uint16_t>(e[0]);
        r->startFrame[r->count] = static_cast<uint16_t>(e[1]);
        r->endFrame[r->count] = static_cast<uint16_t>(e[2]);
        ++r->count;
    }
    return r;
}

TEST(SpotDurationScore, MatchesTheModelOnRandomPhrases)
{
    const std::vector<double> v = kvetest::runOracle("spot_duration.py", {"7", "300"});
    ASSERT_FALSE(v.empty());
    size_t at = 0;
    const size_t phones = static_cast<size_t>(v[at++]);
    std::vector<Phone> table;
    std::vector<std::string> units;
    for (size_t i = 0; i < phones; ++i) {
        table.push_back({"p" + std::to_string(i), static_cast<uint16_t>(v[at]), static_cast<uint16_t>(v[at + 1])});
        units.push_back("u" + std::to_string(i));
        at += 2;
    }
    const uint16_t boundary = static_cast<uint16_t>(v[at++]);
    nnNames *names = namesFixture(table, units, 0, boundary);
    uint32_t cases = 0, zero = 0, none = 0;
    while (at < v.size()) {
        const int32_t period = static_cast<int32_t>(v[at++]);
        const size_t n = static_cast<size_t>(v[at++]);
        std::vector<std::vector<uint32_t>> entries;
        for (size_t i = 0; i < n; ++i, at += 3)
            entries.push_back({static_cast<uint32_t>(v[at]), static_cast<uint32_t>(v[at + 1]),
                               static_cast<uint32_t>(v[at + 2])});
        const int32_t expected = static_cast<int32_t>(v[at++]);
        pathRecord *r = markerRecord(entries);
        EXPECT_EQ(spotDurationScore(r, names, period), expected) << "case " << cases;
        freePathRecord(r);
        ++cases;
        zero += expected == 0;
        none += expected == -8191;
    }
    EXPECT_EQ(cases, 300u);
    EXPECT_GT(zero, 10u) << "the cases hold phrases at their usual proportions";
    EXPECT_GT(none, 5u);
    namesFree(names);
}

TEST(SpotDurationScore, UsualProportionsScoreZeroAndBrokenRecordsNone)
{
    // g = floor(sqrt(max(P, min) x max x 4096)): a (4, 16) gives 809, b (9, 36) 1214 at P = 10, close to 2 : 3.
    nnNames *names = namesFixture({{"a", 4, 16}, {"b", 9, 36}, {"c", 5, 5}, {".pau", 1, 50}}, {"a", "b", "c", "p"});
    struct Case {
        const char *what;
        std::vector<std::vector<uint32_t>> entries;
        int32_t P;
        int32_t score;
    };
    std::vector<std::vector<uint32_t>> many(128, {0, 0, 2});
    std::vector<std::vector<uint32_t>> long9(9, {0, 0, 65535});
    const Case cases[] = {
        {"2 : 3", {{0, 0, 4}, {1, 4, 10}}, 10, 0},
        {"2 : 3 spoken slowly", {{0, 0, 8}, {1, 8, 20}}, 10, 0},
        {"2 : 3 with pauses", {{3, 0, 30}, {0, 30, 34}, {3, 34, 35}, {1, 35, 41}}, 10, 0},
        {"pairs without room are passed over", {{0, 0, 4}, {2, 4, 90}, {1, 90, 96}}, 10, 0},
        {"ids beyond the phones are passed over", {{0, 0, 4}, {65535, 4, 90}, {1, 90, 96}}, 10, 0},
        {"no entries", {}, 10, -8191},
        {"128 entries", many, 10, -8191},
        {"period above 32", {{0, 0, 4}, {1, 4, 10}}, 33, -8191},
        {"over 0x7FFFF frames", long9, 10, -8191},
        {"only the boundary phone", {{3, 0, 30}}, 10, -8191},
        {"only phones without a pair", {{2, 0, 30}, {9, 30, 40}}, 10, -8191},
        {"far out of proportion", {{0, 0, 1}, {1, 1, 60000}}, 10, -8191},
    };
    for (const Case &c : cases) {
        pathRecord *r = markerRecord(c.entries);
        EXPECT_EQ(spotDurationScore(r, names, c.P), c.score) << c.what;
        freePathRecord(r);
    }
    pathRecord *r = markerRecord({{0, 0, 2}, {1, 2, 20}});
    const int32_t skewed = spotDurationScore(r, names, 10);
    EXPECT_LT(skewed, 0);
    EXPECT_GT(skewed, -8191);
    freePathRecord(r);
    namesFree(names);
}

TEST(NaturalLog, WithinThirteenOf256LnX)
{
    EXPECT_EQ(lnQ8(128), 1242);
    EXPECT_EQ(lnQ8(1), 0);
    std::vector<int32_t> xs;
    for (int32_t x = 1; x < 70000; ++x)
        xs.push_back(x);
    for (int64_t x = 70000; x < 2147483647; x = x * 9 / 8 + 7)
        xs.push_back(static_cast<int32_t>(x));
    xs.push_back(2147483647);
    for (int32_t x : xs)
        ASSERT_NEAR(lnQ8(x), 256.0 * std::log(static_cast<double>(x)), 13.0) << x;
}

TEST(FastSearchResult, TotalsAndGarbageOptionsFollowTheReferenceSums)
{
    // Single-best network (no start scores): the reference output scores 20 a frame; the lead segment scores 0 a
    // frame (below the reference), the word 100 (above it).
    NetBuilder b = spotNet({{"go", {2, 3}}});
    b.flags = 0;
    b.withStartScores = false;
    Feed r(b.build(), SEARCH_DELAY_NONE, 4);
    ASSERT_NE(r.f, nullptr);
    r.reference = 640;
    r.step({});
    r.step({});
    for (uint32_t i = 0; i < 3; ++i)
        r.step({2});
    for (uint32_t i = 0; i < 3; ++i)
        r.step({3});
    pathRecord *words, *markers, *states;
    int32_t total = 0, normalised = 0;
    ASSERT_EQ(getFastSearchResult(r.f, &words, &markers, &states, &total, &normalised, 0), 1u)
        << "without start scores the path holds no start stamp";
    ASSERT_NE(states, nullptr);
    EXPECT_EQ(markers, nullptr);
    EXPECT_EQ(lastWord(words), "go");
    const int32_t refAll = r.referenceSum(0, 8);
    EXPECT_EQ(refAll, 160);
    EXPECT_EQ(normalised, total == 0 ? 0 : (total == -1 ? -refAll * 4096 : refAll * 4096 / total));
    EXPECT_EQ(refScoreSum(r.f, 0, 8), refAll);
    EXPECT_EQ(refScoreSum(r.f, 3, 3), 0);
    EXPECT_EQ(refScoreSum(r.f, 8, 20), 0) << "nothing from the clock on";
    EXPECT_EQ(refScoreSum(r.f, 6, 20), r.referenceSum(6, 8));

    struct Segments {
        std::vector<int32_t> score;
        std::vector<std::string> name;
        std::vector<int32_t> ref;
    };
    auto segments = [&r](const pathRecord *p) {
        Segments s;
        for (uint32_t i = 0; i < p->count; ++i) {
            s.score.push_back(p->score[i]);
            s.name.push_back(p->name[i]);
            s.ref.push_back(r.referenceSum(p->startFrame[i], p->endFrame[i]));
        }
        return s;
    };
    const Segments w0 = segments(words), s0 = segments(states);
    ASSERT_EQ(s0.score.size(), 2u) << "leaving the lead, leaving unit 2";
    EXPECT_EQ(states->id[0], 1u);
    EXPECT_EQ(states->id[1], 2u);
    EXPECT_EQ(s0.name[1], "nope!") << "no names object names the outputs";
    EXPECT_EQ(w0.ref[0], 120) << "the word's six frames";
    const float ratio = bestPathRefRatio(r.f);
    EXPECT_FLOAT_EQ(ratio, w0.score[0] == 0 ? 0.0f : static_cast<float>(w0.ref[0]) / static_cast<float>(w0.score[0]));

    uint32_t renamed = 0, kept = 0;
    for (uint32_t option : {1u, 2u}) {
        getFastSearchResult(r.f, &words, &markers, &states, &total, &normalised, option);
        const Segments w = segments(words), s = segments(states);
        struct Kind {
            const Segments &got, &was;
            std::string garbageName;
        };
        for (const Kind &k : {Kind{w, w0, "*garbage"}, Kind{s, s0, ".garbage"}}) {
            for (size_t i = 0; i < k.was.score.size(); ++i) {
                const int32_t ref = k.was.ref[i], score = k.was.score[i];
                if (option == 1) {
                    (ref > score ? renamed : kept) += 1;
                    EXPECT_EQ(k.got.name[i], ref > score ? k.garbageName : k.was.name[i]) << i;
                    EXPECT_EQ(k.got.score[i], ref > score ? ref : score) << i;
                } else {
                    const int32_t q = score == 0 ? 0 : (score == -1 ? -ref * 4096 : ref * 4096 / score);
                    EXPECT_EQ(k.got.score[i], q) << i;
                }
            }
        }
    }
    EXPECT_GT(renamed, 0u) << "the frames give segments on both sides of the reference";
    EXPECT_GT(kept, 0u);
}

TEST(FastSearchResult, FinalActivityAndHelpers)
{
    Feed r(goNet(false), 0);
    ASSERT_NE(r.f, nullptr);
    EXPECT_EQ(isFastFinalActive(r.f), 0);
    const uint32_t final0 = r.net->finalStates[0];
    r.f->entryTime[final0] = 0;
    r.f->score[final0] = 0;
    EXPECT_EQ(isFastFinalActive(r.f), 1);
    r.f->score[final0] = -1;
    EXPECT_EQ(isFastFinalActive(r.f), 0);

    NetBuilder b = spotNet({{"yes", {2}}, {"nota#yes", {3}}, {"no", {4}}});
    b.wordMap = {0, 0, 2};
    b.blockStart = {0, 4, 9};
    b.blockCrc = {NAMES_CRC_UNCHECKED, NAMES_CRC_UNCHECKED, NAMES_CRC_UNCHECKED};
    b.nOutputs = 12;
    searchfC *net = b.build();
    const uint32_t blocks[][2] = {{0, 0}, {3, 0}, {4, 1}, {8, 1}, {9, 2}, {11, 2}, {500, 2}};
    for (const auto &c : blocks)
        EXPECT_EQ(findNamesBlock(net, c[0]), c[1]) << c[0];
    uint32_t index = 99;
    EXPECT_EQ(mapWordToNnsvIdx(net, 1, &index), 0u);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(mapWordToNnsvIdx(net, 2, &index), 2u);
    EXPECT_EQ(mapWordToNnsvIdx(net, 3, &index), 0xFFFFFFFFu);
    testing::internal::CaptureStdout();
    EXPECT_EQ(mapWordToNnsvIdx(nullptr, 0, &index), 0xFFFFFFFFu);
    net->nWordMarkers = 0;
    EXPECT_EQ(mapWordToNnsvIdx(net, 0, &index), 0xFFFFFFFFu);
    std::fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error in mapWordToNnsvIdx : search is NULL\n"
                                                      "Error in mapWordToNnsvIdx : search has no word markup\n");
    freeSearchNet(net);
}

} // namespace phrasespot_test
