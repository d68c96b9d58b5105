// The fast decoder's life: creation against the names objects' checksums (with their messages), the refusals, the
// settings turned into score units, the state a reset leaves, spotting and delays switched by configuration, the
// fixed stamp capacity, and the ASAP end estimates of chains worked out by hand.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace fast_search_test {

using search_fixtures::namesFixture;
using search_fixtures::NetBuilder;
using search_fixtures::Phone;
using search_fixtures::spotNet;
using search_fixtures::Word;
using search_fixtures::WordPlace;

// Used to show that each float setting of initFastSearch is checked on its own.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A network and the decoder made on it, both released at the end of the test.
struct Decoder {
    // Owned; freed after the decoder in the destructor.
    searchfC *net = nullptr;
    // Null until create succeeds; freeFastSearch accepts null, as the life test shows, so a
    // refused create is harmless to destroy.
    fastSearch *f = nullptr;
    explicit Decoder(searchfC *n) : net(n) {}
    ~Decoder()
    {
        freeFastSearch(f);
        freeSearchNet(net);
    }
    // Copying would free the network and decoder twice.
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;
    // The recognizer loader's settings, with the given names, trace flags, delay and capacity.
    fastSearch *create(nnNames *const *names = nullptr, uint32_t trace = 0, uint16_t delay = SEARCH_DELAY_NONE,
                       uint32_t capacity = 0)
    {
        // The five fixed settings are weight 1.0, beam 1000, floor 1000, short and long
        // probabilities 0.5 and 0.05. f is overwritten, so a caller reusing a Decoder must free
        // the earlier instance first.
        f = initFastSearch(net, names, trace, 0, delay, capacity, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
        return f;
    }
};

struct Names {
    // Owned and released with namesFree.
    nnNames *n;
    Names()
        : n(namesFixture({{"a", 3, 9}, {"b", 2, 6}, {".pau", 1, 50}},
                         {"a-S:0", "b-S:0", ".pau-S:0", "ref", "sp1", "sp2"}, 3))
    {
    }
    ~Names() { namesFree(n); }
    Names(const Names &) = delete;
    Names &operator=(const Names &) = delete;
};

NetBuilder oneWord()
{
    // A spotting network, which a decoder made on it starts in spotting mode.
    return spotNet({{"go", {2, 3}}});
}

std::string captured()
{
    // printf output may sit in stdout's buffer; flushing first keeps it in the capture.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(FastSearchCreation, NamesMustMatchTheStoredChecksums)
{
    Names first, second;
    ASSERT_EQ(namesValid(first.n), 1);
    const uint32_t crc = namesCrc(first.n);
    // Flipping the lowest bit always gives a different checksum.
    const uint32_t wrong = crc ^ 1u;
    struct Case {
        const char *what;
        std::vector<uint32_t> stored;
        bool passFirst;
        bool created;
        std::string message;
        bool keepsFirst;
    };
    const Case cases[] = {
        {"matching checksum", {crc}, true, true, "", true},
        {"checksum differs", {wrong}, true, false,
         std::to_string(wrong) + " != " + std::to_string(crc) + "\nCRC mismatch!\n", false},
        {"names missing", {crc}, false, false,
         "CRC = " + std::to_string(crc) + " but names = NULL\nCRC mismatch!\n", false},
        {"unchecked network keeps no names", {NAMES_CRC_UNCHECKED}, true, true, "", false},
        {"unchecked network needs no names", {NAMES_CRC_UNCHECKED}, false, true, "", false},
        {"checks stop at the first unchecked entry", {crc, NAMES_CRC_UNCHECKED}, true, true, "", true},
    };
    for (const Case &c : cases) {
        NetBuilder b = oneWord();
        b.blockCrc = c.stored;
        // Each stored checksum gets a block start, entry k at 3k (0, 3, ...).
        b.blockStart.assign(c.stored.size(), 0);
        for (size_t k = 1; k < c.stored.size(); ++k)
            b.blockStart[k] = static_cast<uint16_t>(3 * k);
        Decoder d(b.build());
        // The second names object is always offered, yet entry 1 is expected to stay null.
        nnNames *given[2] = {c.passFirst ? first.n : nullptr, second.n};
        testing::internal::CaptureStdout();
        d.create(given);
        EXPECT_EQ(captured(), c.message) << c.what;
        ASSERT_EQ(d.f != nullptr, c.created) << c.what;
        if (d.f != nullptr) {
            EXPECT_EQ(d.f->names[0], c.keepsFirst ? first.n : nullptr) << c.what;
            if (c.stored.size() > 1) {
                EXPECT_EQ(d.f->names[1], nullptr) << c.what;
            }
        }
    }
}

TEST(FastSearchCreation, BrokenNamesObjectIsRefused)
{
    Names broken;
    // An offset equal to the text length points past the text, so namesValid rejects the object.
    broken.n->entries[1].nameOffset = static_cast<int32_t>(broken.n->textALength); // a name outside text A
    NetBuilder b = oneWord();
    b.blockCrc = {0x12345678u};
    Decoder d(b.build());
    nnNames *given[1] = {broken.n};
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.create(given), nullptr);
    EXPECT_EQ(captured(), "names 0 is not a valid names object\n");
}

TEST(FastSearchCreation, BrokenNetworksAndNaNSettingsAreRefused)
{
    {
        searchfC *net = oneWord().build();
        // Model index 200 does not exist in this network, so creation must fail and print why.
        net->stateModel[1] = 200; // no such model
        Decoder d(net);
        testing::internal::CaptureStdout();
        EXPECT_EQ(d.create(), nullptr);
        EXPECT_FALSE(captured().empty()) << "the broken rule is named";
    }
    struct Settings {
        float weight, beam, floor, shortP, longP;
    };
    const Settings nan[] = {{kNaN, 1000, 1000, 0.5f, 0.05f}, {1, kNaN, 1000, 0.5f, 0.05f},
                            {1, 1000, kNaN, 0.5f, 0.05f},    {1, 1000, 1000, kNaN, 0.05f},
                            {1, 1000, 1000, 0.5f, kNaN},     {1, 1000, 1000, -0.5f, 0.05f}};
    for (const Settings &s : nan) {
        Decoder d(oneWord().build());
        EXPECT_EQ(initFastSearch(d.net, nullptr, 0, 0, SEARCH_DELAY_NONE, 0, s.weight, s.beam, s.floor, s.shortP,
                                 s.longP),
                  nullptr);
    }
}

// A chain of n states from start state n-1 down to final state 0.
searchfC *chain(uint32_t n, int16_t startScore = 0)
{
    NetBuilder b;
    // States cycle through three models by s mod 3.
    const uint16_t models[3] = {b.model(0), b.model(1), b.model(2)};
    for (uint32_t s = 0; s < n; ++s)
        b.stateWithModel(models[s % 3]);
    for (uint32_t s = 1; s < n; ++s)
        b.arc(s, s - 1);
    b.marker("w");
    b.start(n - 1, startScore);
    b.final(0);
    return b.build();
}

TEST(FastSearchCreation, OnlyTheAsapDelayLimitsTheStateCount)
{
    // 65536 states is one more than the ASAP delay allows; 65535 fits.
    Decoder big(chain(65536));
    EXPECT_EQ(big.create(nullptr, 0, SEARCH_DELAY_ASAP), nullptr);
    ASSERT_NE(big.create(nullptr, 4, 100), nullptr) << "state results alone do not limit the states";
    // Reconfiguring to ASAP is refused on the oversized network and returns 0. The 10 frames taken
    // from the 100 ms delay at creation stay in force.
    EXPECT_EQ(configureFastSearch(big.f, 2, 0, SEARCH_DELAY_ASAP), 0);
    EXPECT_EQ(big.f->delayFrames, 10u) << "a refused delay leaves the one in force";
    Decoder fits(chain(65535));
    EXPECT_NE(fits.create(nullptr, 0, SEARCH_DELAY_ASAP), nullptr);
}

TEST(FastSearchCreation, SettingsBecomeScoreUnits)
{
    struct Case {
        float weight, beam, floor, shortP, longP;
        int16_t weightQ12, maxBeam, absFloor, shortPenalty, longPenalty;
    };
    // Expected values: weight × 4096, beam × 32 and floor × −32. The penalties are 32 × ln p
    // rounded: 0.5 → −22, 0.05 → −96, 1e-30 → −2210. p = 0 saturates to −32768, and ±5000 × 32 =
    // ±160000 saturates to the int16 limits.
    const Case cases[] = {
        {1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f, 4096, 32000, -32000, -22, -96},
        {0.25f, 10.0f, 2.5f, 0.0f, 1.0f, 1024, 320, -80, -32768, 0},
        // Beyond 16 bits the values saturate.
        {9.0f, 5000.0f, 5000.0f, 1e-30f, 1e30f, 32767, 32767, -32768, -2210, 2210},
        {-9.0f, -5000.0f, -5000.0f, 0.05f, 0.0f, -32768, -32768, 32767, -96, -32768},
    };
    for (const Case &c : cases) {
        Decoder d(oneWord().build());
        d.f = initFastSearch(d.net, nullptr, 0, 0, SEARCH_DELAY_NONE, 0, c.weight, c.beam, c.floor, c.shortP, c.longP);
        ASSERT_NE(d.f, nullptr);
        EXPECT_EQ(d.f->weight, c.weightQ12) << c.weight;
        EXPECT_EQ(d.f->maxBeam, c.maxBeam) << c.beam;
        EXPECT_EQ(d.f->absFloor, c.absFloor) << c.floor;
        EXPECT_EQ(d.f->shortPenalty, c.shortPenalty) << c.shortP;
        EXPECT_EQ(d.f->longPenalty, c.longPenalty) << c.longP;
        // The working beam starts at the maximum.
        EXPECT_EQ(d.f->beam, c.maxBeam);
    }
}

TEST(FastSearchCreation, TraceBitsFollowTheNetworkAndTheDelay)
{
    struct Case {
        uint32_t asked;
        bool finalValues;
        uint16_t delay;
        uint16_t trace;
        bool wideStore;
    };
    // Asked bits are kept and others added. Final values add 1 (0 → 1), asking 4 with a delay
    // gives 6, and ASAP gives 14 from 0 or 15 with 1. In this table the store is wide exactly when
    // bit 1 or 4 of the result is set.
    const Case cases[] = {
        {0, false, SEARCH_DELAY_NONE, 0, false},      {1, false, 100, 1, true},
        {0, true, SEARCH_DELAY_NONE, 1, true},        {4, false, 100, 6, true},
        {2, false, 100, 2, false},                    {0, false, SEARCH_DELAY_ASAP, 14, true},
        {1, true, SEARCH_DELAY_ASAP, 15, true},
    };
    for (const Case &c : cases) {
        NetBuilder b = oneWord();
        b.withFinalValues = c.finalValues;
        Decoder d(b.build());
        ASSERT_NE(d.create(nullptr, c.asked, c.delay), nullptr);
        EXPECT_EQ(d.f->trace, c.trace) << c.asked << " " << c.delay;
        EXPECT_EQ(d.f->stamps->link32 != nullptr, c.wideStore) << c.asked << " " << c.delay;
        EXPECT_EQ(d.f->link32 != nullptr, c.wideStore) << "the decoder's links take the store's width";
    }
}

TEST(FastSearchCreation, FixedCapacityHoldsTheLongestPath)
{
    // Word "go" has one word marker on its path; a word of three phones with markers between them has two more.
    NetBuilder b;
    b.marker("go");
    b.marker("g", false);
    b.marker("o", false);
    const uint32_t u3 = b.state(4), u2 = b.state(3), u1 = b.state(2), lead = b.state(1);
    // The word marker and the first phone marker both leave the lead state; the third marker sits
    // between u2 and u3.
    b.markerArc(lead, 0);
    b.markerArc(lead, 1);
    b.arc(lead, u1);
    b.arc(u1, u2);
    b.markerArc(u2, 2);
    b.arc(u2, u3);
    b.start(lead, 0);
    b.final(u3);
    Decoder d(b.build());
    ASSERT_EQ(maxPathStamps(d.net, STAMP_WORD), 1);
    ASSERT_EQ(maxPathStamps(d.net, STAMP_MARKER), 2);
    ASSERT_EQ(maxPathStamps(d.net, STAMP_STATE), 4);
    struct Case {
        uint32_t trace;
        uint32_t asked;
        uint32_t capacity;
    };
    // n = (1 - 1) [+ (2 - 1) with markers] [+ (4 - 1) with states] + 2 with start scores.
    const Case cases[] = {{0, 1, 2}, {1, 1, 3}, {4, 1, 5}, {5, 1, 6}, {5, 50, 50}};
    for (const Case &c : cases) {
        // create overwrites f, so the previous instance is freed before each new one.
        freeFastSearch(d.f);
        ASSERT_NE(d.create(nullptr, c.trace, SEARCH_DELAY_NONE, c.asked), nullptr);
        EXPECT_EQ(d.f->fixedStore, 1u);
        EXPECT_EQ(d.f->stamps->capacity, c.capacity) << "trace " << c.trace << " asked " << c.asked;
    }
    freeFastSearch(d.f);
    ASSERT_NE(d.create(nullptr, 0, SEARCH_DELAY_NONE, 0), nullptr);
    EXPECT_EQ(d.f->fixedStore, 0u);
    EXPECT_EQ(d.f->stamps->capacity, 100u) << "a growable store starts at 100";
}

TEST(FastSearchCreation, OutputTableCoversEveryOutputAStateAsksFor)
{
    struct Case {
        uint16_t flags;
        uint16_t svOutput;
        uint32_t slots;
    };
    // nOutputs 8; the largest output is 4: flag 0x20 asks for 8 - 3 + 4 = 9 as well.
    const Case cases[] = {{0, 0, 8}, {0, 10, 12}, {SEARCH_SECOND_OUTPUTS, 0, 10}, {SEARCH_SECOND_OUTPUTS, 20, 22}};
    for (const Case &c : cases) {
        NetBuilder b = spotNet({{"go", {2, 3, 4}}});
        b.flags = static_cast<uint16_t>(b.flags | c.flags);
        searchfC *net = b.build();
        // An svOutput of 0 keeps the model's own value; others raise the largest output a state
        // asks for.
        net->models[0].svOutput = c.svOutput == 0 ? net->models[0].svOutput : c.svOutput;
        Decoder d(net);
        ASSERT_NE(d.create(), nullptr);
        EXPECT_EQ(d.f->outputSlots, c.slots) << c.flags << " " << c.svOutput;
    }
}

TEST(FastSearchReset, StartStatesHoldTheUtterancesFirstTokens)
{
    std::vector<WordPlace> at;
    for (bool scored : {true, false}) {
        NetBuilder b = spotNet({{"go", {2, 3}}, {"stop", {4, 3, 2}}}, &at);
        b.withStartScores = scored;
        // Flags cleared, so the decoder is not in spotting mode and the reset state is the plain
        // one.
        b.flags = 0;
        Decoder d(b.build());
        ASSERT_NE(d.create(), nullptr);
        fastSearch *f = d.f;
        // Dirty the instance, then reset it.
        f->clock = 77;
        f->clockBase = 5;
        f->beam = 90;
        f->activeTotal = 9;
        f->lastSpotEnd = 12;
        f->wordBlock[1] = 400;
        for (uint32_t s = 0; s < d.net->S; ++s)
            f->entryTime[s] = 3;
        resetFastSearch(f, 0);
        EXPECT_EQ(f->clock, 0u);
        EXPECT_EQ(f->clockBase, 0u);
        EXPECT_EQ(f->beam, f->maxBeam);
        EXPECT_EQ(f->frameBest, SEARCH_DEAD_SCORE);
        EXPECT_EQ(f->activeTotal, 0u);
        EXPECT_EQ(f->lastSpotEnd, -1);
        EXPECT_EQ(f->lastSpotScore, static_cast<int32_t>(0x80000001u));
        EXPECT_EQ(f->wordBlock[1], 0u);
        std::vector<uint8_t> needed(f->outputSlots, 0);
        for (const WordPlace &w : at) {
            EXPECT_EQ(f->entryTime[w.lead], 0u);
            EXPECT_EQ(f->score[w.lead], scored ? SEARCH_DEAD_SCORE : 0);
            EXPECT_EQ(f->entryTime[w.units[0]], 1u) << "a start's successor is visited from frame 1";
            EXPECT_EQ(f->score[w.units[0]], SEARCH_DEAD_SCORE);
            for (size_t u = 1; u < w.units.size(); ++u)
                EXPECT_EQ(f->entryTime[w.units[u]], SEARCH_NOT_VISITED);
            // Slot 1 and the output of each word's first unit are the only slots expected to be
            // needed.
            needed[1] = 1;
            needed[d.net->models[d.net->stateModel[w.units[0]]].output] = 1;
        }
        EXPECT_EQ(std::vector<uint8_t>(f->outputNeeded, f->outputNeeded + f->outputSlots), needed);
        // Start states share one start stamp when the network scores its starts; otherwise they hold no link.
        const uint32_t link0 = f->link16 != nullptr ? f->link16[at[0].lead] : f->link32[at[0].lead];
        const uint32_t link1 = f->link16 != nullptr ? f->link16[at[1].lead] : f->link32[at[1].lead];
        EXPECT_EQ(link0, link1);
        if (scored) {
            ASSERT_LT(link0, f->stamps->capacity);
            EXPECT_EQ(f->stamps->id[link0], 65535u);
            EXPECT_EQ(f->stamps->time[link0], 0u);
        } else {
            EXPECT_EQ(link0, f->link16 != nullptr ? STAMP_NONE16 : STAMP_NONE32);
            EXPECT_NE(f->refHistory, nullptr) << "single-best mode keeps reference history";
            EXPECT_NE(f->bestHistory, nullptr);
        }
    }
}

TEST(FastSearchConfigure, SpottingNeedsTheNetworksSpottingFlag)
{
    NetBuilder plain = oneWord();
    plain.flags = 0;
    Decoder d(plain.build());
    ASSERT_NE(d.create(), nullptr);
    EXPECT_EQ(d.f->mode & SEARCH_SPOTTING, 0);
    // The network lacks the spotting flag, so asking for spotting is refused and returns 0.
    EXPECT_EQ(configureFastSearch(d.f, 1, 1, 0), 0);
    EXPECT_EQ(d.f->mode & SEARCH_SPOTTING, 0) << "nothing changes";
    EXPECT_EQ(d.f->spotPaths, nullptr);
    // This call includes the refused spotting request, so its delay of 100 is not applied either.
    EXPECT_EQ(configureFastSearch(d.f, 3, 1, 100), 0) << "a refused part refuses the whole call";
    EXPECT_EQ(d.f->delayFrames, SEARCH_DELAY_NONE);

    Decoder s(oneWord().build());
    ASSERT_NE(s.create(), nullptr);
    EXPECT_NE(s.f->mode & SEARCH_SPOTTING, 0) << "a spotting network starts spotting";
    ASSERT_NE(s.f->spotPaths, nullptr);
    ASSERT_NE(s.f->svScore, nullptr);
    for (uint32_t kind = 0; kind < PATH_KINDS; ++kind)
        EXPECT_NE(s.f->spotPaths[kind], nullptr);
    EXPECT_GE(s.f->spotPaths[PATH_WORDS]->capacity, 2u) << "room for the start and the word stamps";
    // Switching spotting off frees the spotting paths and scores; switching it on again is
    // accepted.
    EXPECT_EQ(configureFastSearch(s.f, 1, 0, 0), 1);
    EXPECT_EQ(s.f->mode & SEARCH_SPOTTING, 0);
    EXPECT_EQ(s.f->spotPaths, nullptr);
    EXPECT_EQ(s.f->svScore, nullptr);
    EXPECT_EQ(configureFastSearch(s.f, 1, 1, 0), 1);
    EXPECT_NE(s.f->mode & SEARCH_SPOTTING, 0);
}

TEST(FastSearchConfigure, DelaysBecomeFrames)
{
    struct Case {
        uint16_t ms;
        float period;
        uint16_t frames;
    };
    // Frames are milliseconds over the frame period, truncated: 105/10 → 10 and 99/16 → 6. 65533
    // ms at 0.5 ms, which would be 131066 frames, comes back as 65533. SEARCH_DELAY_NONE passes
    // through unchanged.
    const Case cases[] = {{0, 10.0f, 0},       {100, 10.0f, 10},   {105, 10.0f, 10},     {99, 16.0f, 6},
                          {65533, 0.5f, 65533}, {SEARCH_DELAY_NONE, 10.0f, SEARCH_DELAY_NONE}};
    for (const Case &c : cases) {
        NetBuilder b = oneWord();
        b.framePeriod = c.period;
        Decoder d(b.build());
        ASSERT_NE(d.create(nullptr, 0, c.ms), nullptr);
        EXPECT_EQ(d.f->delayFrames, c.frames) << c.ms << " ms at " << c.period;
        EXPECT_EQ(d.f->endEstimate, nullptr);
    }
    Decoder d(oneWord().build());
    ASSERT_NE(d.create(), nullptr);
    ASSERT_NE(d.f->link16, nullptr);
    // Switching to ASAP widens the 16-bit links to 32 and builds the end estimates.
    EXPECT_EQ(configureFastSearch(d.f, 2, 0, SEARCH_DELAY_ASAP), 1);
    EXPECT_EQ(d.f->delayFrames, SEARCH_DELAY_ASAP);
    EXPECT_EQ(d.f->trace, 14u);
    EXPECT_EQ(d.f->link16, nullptr) << "the store and the decoder's links widen";
    EXPECT_NE(d.f->link32, nullptr);
    EXPECT_NE(d.f->endEstimate, nullptr);
    // A later ordinary delay of 30 ms gives 3 frames and drops the estimates again.
    EXPECT_EQ(configureFastSearch(d.f, 2, 0, 30), 1);
    EXPECT_EQ(d.f->delayFrames, 3u);
    EXPECT_EQ(d.f->endEstimate, nullptr);
}

std::vector<int16_t> endEstimates(searchfC *net)
{
    Decoder d(net);
    // Estimates exist only with the ASAP delay.
    d.create(nullptr, 0, SEARCH_DELAY_ASAP);
    EXPECT_NE(d.f, nullptr);
    // A failed creation has already failed the test; the empty vector then keeps the comparison
    // from reading a null table.
    if (d.f == nullptr)
        return {};
    return std::vector<int16_t>(d.f->endEstimate, d.f->endEstimate + net->S);
}

// States 2 -> 1 -> 0 with one word marker; starts and finals are the caller's.
NetBuilder threeStates()
{
    NetBuilder b;
    for (uint16_t s = 0; s < 3; ++s)
        b.state(s);
    b.arc(2, 1);
    b.arc(1, 0);
    b.marker("w");
    return b;
}

TEST(FastSearchAsap, EndEstimatesOfAChainWorkedByHand)
{
    // Chain 14 -> 0, start score -70. From a start D(s) = 15 - s frames, to the end E(s) = s + 1; lowered by one
    // D = 14 - s, E = s, G = -70. D >= 12 (s <= 2): -(G E) / (D + E) = 5s. Else -10 (12 - D) + 5s = 20 - 5s.
    std::vector<int16_t> expected(15);
    for (int32_t s = 0; s < 15; ++s)
        expected[static_cast<size_t>(s)] = static_cast<int16_t>(s <= 2 ? 5 * s : 20 - 5 * s);
    EXPECT_EQ(endEstimates(chain(15, -70)), expected);

    // Chain 3 -> 0, start score -31: D = 0, 1, 2, 3 and E = 3, 2, 1, 0 for s = 3 .. 0 (after lowering), all near the
    // start: s=3: -120 + 31 = -89; s=2: -110 + 62/3 = -89.3; s=1: -100 + 31/3 = -89.7; s=0: -90.
    EXPECT_EQ(endEstimates(chain(4, -31)), (std::vector<int16_t>{-90, -89, -89, -89}));

    // Chain 2 -> 0 where state 1 is a start as well (scores -40 and -20): a start counts its own entry as one more
    // term of the means. D: 1, 0.5 x 1 + 1 = 1.5, 2.5; G: -40, (-20 - 40) / 2 = -30, -30; E: 3, 2, 1.
    // Lowered: s=2: -120 - (2 x -40) / 2 = -80; s=1: -115 - (1 x -30) / 1.5 = -95; s=0: -105 - 0 = -105.
    NetBuilder b = threeStates();
    b.start(2, -40);
    b.start(1, -20);
    b.final(0);
    EXPECT_EQ(endEstimates(b.build()), (std::vector<int16_t>{-105, -95, -80}));

    // A final state with a successor counts its own end as one more term: state 1 is final and goes on to final 0.
    // E(0) = 1, E(1) = 0.5 x 1 + 1 = 1.5, E(2) = 2.5; D = 1, 2, 3 for s = 2, 1, 0; G = 0.
    // Lowered: s=2: D 0 E 1.5: -120; s=1: D 1 E 0.5: -110; s=0: D 2 E 0: -100.
    NetBuilder f = threeStates();
    f.start(2, 0);
    f.final(1);
    f.final(0);
    EXPECT_EQ(endEstimates(f.build()), (std::vector<int16_t>{-100, -110, -120}));
}

TEST(FastSearchLife, FreeReleasesEveryTableInEveryMode)
{
    // Run under the address sanitizer: every block the instance took goes back, whatever was switched on.
    for (uint16_t delay : {uint16_t{0}, uint16_t{SEARCH_DELAY_ASAP}, uint16_t{SEARCH_DELAY_NONE}}) {
        for (uint32_t trace : {0u, 1u, 4u}) {
            Decoder d(spotNet({{"go", {2, 3}}, {"stop", {4, 3, 2}}}, nullptr, true).build());
            ASSERT_NE(d.create(nullptr, trace, delay), nullptr);
            EXPECT_EQ(configureFastSearch(d.f, 1, 0, 0), 1);
            resetFastSearch(d.f, 1);
            EXPECT_EQ(configureFastSearch(d.f, 1, 1, 0), 1);
            resetFastSearch(d.f, 0);
        }
    }
    // freeFastSearch accepts null.
    freeFastSearch(nullptr);
}

TEST(FastSearchReset, ReleaseEmptiesAGrowableStoreButKeepsAFixedOne)
{
    for (uint32_t capacity : {0u, 40u}) {
        Decoder d(oneWord().build());
        ASSERT_NE(d.create(nullptr, 0, SEARCH_DELAY_NONE, capacity), nullptr);
        // Reset with 1 releases the stamps and then stores a new start stamp.
        resetFastSearch(d.f, 1);
        const uint32_t lead = d.net->startStates[0];
        const uint32_t link = d.f->link16 != nullptr ? d.f->link16[lead] : d.f->link32[lead];
        ASSERT_LT(link, d.f->stamps->capacity) << "the start stamp is in the store again";
        EXPECT_EQ(d.f->stamps->id[link], 65535u);
        // A growable store shrinks back to its starting 100, while a fixed one keeps the 40 it was
        // given.
        EXPECT_EQ(d.f->stamps->capacity, capacity == 0 ? 100u : 40u);
        EXPECT_EQ(d.f->stamps->link16 != nullptr, d.f->link16 != nullptr) << "store and links keep one width";
    }
}

} // namespace fast_search_test
