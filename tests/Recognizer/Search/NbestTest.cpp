// The N-best decoder and its hashed stamp store: with one layer, token scores, entry times, beams and the best
// result bit-exact against a Python dynamic programme on seeded random networks; with two to five layers, the
// result list against a brute-force enumeration of every state path on small acyclic networks; then the path
// hashes, the merging of equal word sequences, the first frame, the clock's end, the store over 10,000 frames, the
// refusals and the link width switches.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "support/OracleValues.h"

namespace nbest_test {

using search_fixtures::NetBuilder;
using search_fixtures::namesFixture;

// A names object whose units name the outputs u0 .. u(count-1).
nnNames *unitNames(uint16_t count)
{
    // Builds one unit name per network output so the names object covers every output the decoder
    // can score; the fixture also gets two phone entries, "a" and ".pau", each with the pair (1,
    // 9).
    std::vector<std::string> units;
    for (uint16_t u = 0; u < count; ++u)
        units.push_back("u" + std::to_string(u));
    return namesFixture({{"a", 1, 9}, {".pau", 1, 9}}, units);
}

// Defaults handed to initNbestSearch by Decoder; the tests override only the fields they exercise,
// mostly nbest and traceFlags.
struct Settings {
    uint32_t traceFlags = 0;
    uint32_t nbest = 1;
    float weight = 7.99f;
    float maxBeam = 1000.0f;
    float shortProbability = 0.25f;
    float longProbability = 0.05f;
};

// A decoder over a network (owned unless told otherwise) and a names object it owns; the network's CRC is the
// names object's.
struct Decoder {
    searchfC *net = nullptr;
    nnNames *names = nullptr;
    nbestSearch *n = nullptr;
    bool ownsNet = true;
    // The names object is sized to the network's output count, and its CRC is written into
    // blockCrc[0] before initNbestSearch runs, since initialisation refuses an unchecked CRC (see
    // the refusal test below).
    Decoder(searchfC *built, const Settings &s, bool owns = true)
        : net(built), names(unitNames(built->nOutputs)), ownsNet(owns)
    {
        net->blockCrc[0] = namesCrc(names);
        n = initNbestSearch(net, &names, s.traceFlags, s.nbest, 0, s.weight, s.maxBeam, s.shortProbability,
                            s.longProbability);
    }
    // The decoder is freed before the network and names it was built over. With ownsNet false the
    // caller keeps the network, so one network can serve several decoders in turn.
    ~Decoder()
    {
        freeNbestSearch(n);
        if (ownsNet)
            freeSearchNet(net);
        namesFree(names);
    }
    Decoder(const Decoder &) = delete;
    Decoder &operator=(const Decoder &) = delete;

    // Every output slot is zeroed first, so outputs beyond the given scores read 0 and nothing
    // carries over from the previous frame; then exactly one decoder update runs.
    void frame(const std::vector<int16_t> &scores = {})
    {
        std::fill(n->outputScore, n->outputScore + n->outputSlots, int16_t{0});
        std::copy(scores.begin(), scores.end(), n->outputScore);
        updateNbestSearch(n);
    }
    // The next result: its total (0 none) and its word marker ids.
    int32_t result(int32_t total, std::vector<int> *words)
    {
        pathRecord *w = nullptr;
        words->clear();
        // Only word records are asked for; the marker and state record pointers are passed as
        // null.
        const uint32_t count = getNbestSearchResult(n, &w, nullptr, nullptr, &total);
        for (uint32_t i = 0; i < count; ++i)
            words->push_back(w->id[i]);
        return total;
    }
};

// Reads the network the oracle printed (no start scores).
searchfC *readNetwork(kvetest::OracleValues &v)
{
    // Each call consumes the next printed value, so the reads below must follow the oracle's print
    // order exactly.
    const auto u = [&v]() { return static_cast<int64_t>(v.takeOne()); };
    const auto S = static_cast<uint32_t>(u());
    NetBuilder b;
    b.withStartScores = false;
    b.flags = 0;
    b.nLoopStates = static_cast<uint32_t>(u());
    const auto nStart = static_cast<size_t>(u());
    const auto nFinal = static_cast<size_t>(u());
    const auto nMarkers = static_cast<uint32_t>(u());
    const auto nWordMarkers = static_cast<uint32_t>(u());
    b.nOutputs = static_cast<uint16_t>(u());
    // The first nWordMarkers markers are word markers and the rest are plain markers.
    for (uint32_t m = 0; m < nMarkers; ++m)
        b.marker("w" + std::to_string(m), m < nWordMarkers);
    for (uint32_t s = 0; s < S; ++s) {
        const auto minDur = static_cast<uint8_t>(u());
        const auto maxDur = static_cast<uint8_t>(u());
        const auto output = static_cast<uint16_t>(u());
        const auto bias = static_cast<int16_t>(u());
        b.stateWithModel(b.model(output, minDur, maxDur, bias));
        // Each state prints its arc count, then that many targets. A target below S is a state
        // arc; one at S or above is a marker arc to marker to - S, so with S = 5 a printed 7 is
        // marker 2.
        for (int64_t i = u(); i > 0; --i) {
            const auto to = static_cast<uint32_t>(u());
            if (to < S)
                b.arc(s, to);
            else
                b.markerArc(s, to - S);
        }
    }
    // Start states all get score 0, as the network carries no start scores.
    for (size_t k = 0; k < nStart; ++k)
        b.start(static_cast<uint32_t>(u()), 0);
    for (size_t k = 0; k < nFinal; ++k)
        b.final(static_cast<uint32_t>(u()));
    return b.build();
}

// Reads one row of `outputs` scores per frame, in frame order.
std::vector<std::vector<int16_t>> readFrames(kvetest::OracleValues &v, uint32_t frames, uint32_t outputs)
{
    std::vector<std::vector<int16_t>> out(frames);
    for (auto &f : out)
        for (double x : v.take(outputs))
            f.push_back(static_cast<int16_t>(x));
    return out;
}

// A word list is printed as its length followed by that many marker ids.
std::vector<int> readWords(kvetest::OracleValues &v)
{
    std::vector<int> words;
    for (double x : v.take(static_cast<size_t>(v.takeOne())))
        words.push_back(static_cast<int>(x));
    return words;
}

// ---- one layer against the dynamic programme ----

class OneLayerAgainstModel : public ::testing::TestWithParam<int> {};

// After each frame, the oracle's values come in this order: frameBest, beam, bestHistory[t], S
// scores, then S entry times.
TEST_P(OneLayerAgainstModel, ScoresEntryTimesBeamAndBestPathMatchTheModelFrameByFrame)
{
    constexpr uint32_t kFrames = 60;
    kvetest::OracleValues v("nbest_model.py", {"decode", std::to_string(GetParam()), std::to_string(kFrames)});
    ASSERT_FALSE(v.empty());
    Decoder d(readNetwork(v), Settings{});
    ASSERT_NE(d.n, nullptr);
    const uint32_t S = d.net->S;
    const auto frames = readFrames(v, kFrames, d.net->nOutputs);
    for (uint32_t t = 0; t < kFrames; ++t) {
        d.frame(frames[t]);
        SCOPED_TRACE("frame " + std::to_string(t));
        ASSERT_EQ(d.n->frameBest, v.takeOne());
        ASSERT_EQ(d.n->beam, v.takeOne());
        ASSERT_EQ(d.n->bestHistory[t], v.takeOne());
        const auto scores = v.take(S);
        const auto entries = v.take(S);
        for (uint32_t s = 0; s < S; ++s) {
            // Layer 0 is the only layer with nbest 1. Entry times are compared for every state,
            // scores only where the model reports the state visited.
            ASSERT_EQ(d.n->entryTime[0][s], entries[s]) << "state " << s;
            if (entries[s] != SEARCH_NOT_VISITED)
                ASSERT_EQ(d.n->score[0][s], scores[s]) << "state " << s;
        }
    }
    // After the last frame, the oracle prints whether a result exists, its total and its word ids;
    // a total of 0 from the decoder means no result.
    const bool found = v.takeOne() != 0;
    const auto total = static_cast<int32_t>(v.takeOne());
    const std::vector<int> words = readWords(v);
    std::vector<int> got;
    const int32_t gotTotal = d.result(0, &got);
    ASSERT_EQ(gotTotal != 0, found);
    EXPECT_EQ(gotTotal, total);
    EXPECT_EQ(got, words);
}

// Seeds 1 to 8 give eight random networks.
INSTANTIATE_TEST_SUITE_P(Seeds, OneLayerAgainstModel, ::testing::Range(1, 9));

// ---- several layers against the enumeration ----

class LayersAgainstEnumeration : public ::testing::TestWithParam<int> {};

TEST_P(LayersAgainstEnumeration, ResultsComeBestFirstWithTheEnumeratedTotalsThenNoMore)
{
    constexpr uint32_t kFrames = 7;
    kvetest::OracleValues v("nbest_model.py", {"enumerate", std::to_string(GetParam()), std::to_string(kFrames)});
    ASSERT_FALSE(v.empty());
    searchfC *net = readNetwork(v);
    const auto frames = readFrames(v, kFrames, net->nOutputs);
    // needed is the most layers any state requires on this network; the next value is how many
    // results the enumeration found, listed best first.
    const auto needed = static_cast<uint32_t>(v.takeOne());
    std::vector<std::pair<int32_t, std::vector<int>>> expected(static_cast<size_t>(v.takeOne()));
    for (auto &[total, words] : expected) {
        total = static_cast<int32_t>(v.takeOne());
        words = readWords(v);
    }
    // Exactly as many layers as the busiest state needs, and the most there are.
    for (uint32_t layers : {needed, uint32_t{NBEST_MAX}}) {
        SCOPED_TRACE("nbest " + std::to_string(layers));
        Settings s;
        s.nbest = layers;
        // The decoder does not own net, so the same network is decoded again with the next layer
        // count and freed once after the loop.
        Decoder d(net, s, false);
        ASSERT_NE(d.n, nullptr);
        for (const auto &f : frames)
            d.frame(f);
        int32_t total = 0;
        std::vector<int> words;
        for (size_t r = 0; r < expected.size(); ++r) {
            SCOPED_TRACE("result " + std::to_string(r));
            // Every enumerated result must have a negative total and come out in the enumeration's
            // order.
            total = d.result(total, &words);
            ASSERT_LT(total, 0);
            EXPECT_EQ(total, expected[r].first);
            EXPECT_EQ(words, expected[r].second);
        }
        // Once the list is exhausted, the next call gives total 0, and result leaves words empty
        // because it clears the list before reading.
        EXPECT_EQ(d.result(total, &words), 0);
        EXPECT_TRUE(words.empty());
    }
    freeSearchNet(net);
}

// Seeds 1 to 12 give twelve small acyclic networks.
INSTANTIATE_TEST_SUITE_P(Seeds, LayersAgainstEnumeration, ::testing::Range(1, 13));

// ---- the store's path hashes ----

uint16_t fold(uint16_t h, uint16_t m)
{
    // One hash step is h * 7919 + m + 1 modulo 65536. The + 1 lets marker 0 change the hash:
    // fold(0, 0) = 1 and fold(0, 40000) = 40001.
    return static_cast<uint16_t>((7919u * h + m + 1u) % 65536u);
}

TEST(NbestStampStore, WordStampsFoldTheirMarkerIntoTheHashAndOtherStampsCopyIt)
{
    // With allow16 every stamp here is a word stamp, so each one folds its marker. Without it the
    // state and marker stamps must copy their predecessor's hash unchanged.
    for (int allow16 : {1, 0}) {
        nbestStampStore *store = newNbestStampStore(100, 100, allow16);
        ASSERT_NE(store, nullptr);
        // STAMP_NONE32 as the predecessor starts the hash from 0.
        const uint32_t w1 = addNbestStamp(store, 40000, 0, STAMP_NONE32, 0, STAMP_WORD, nullptr, 0);
        const uint32_t st = addNbestStamp(store, 7, 1, w1, 0, allow16 ? STAMP_WORD : STAMP_STATE, nullptr, 0);
        const uint32_t w2 = addNbestStamp(store, 9, 2, st, 0, STAMP_WORD, nullptr, 0);
        const uint32_t mk = addNbestStamp(store, 3, 3, w2, 0, allow16 ? STAMP_WORD : STAMP_MARKER, nullptr, 0);
        EXPECT_EQ(store->hash[w1], fold(0, 40000));
        if (allow16) {
            EXPECT_EQ(store->hash[st], fold(fold(0, 40000), 7));
        } else {
            EXPECT_EQ(store->hash[st], store->hash[w1]);
            EXPECT_EQ(store->hash[w2], fold(fold(0, 40000), 9));
            EXPECT_EQ(store->hash[mk], store->hash[w2]);
        }
        freeNbestStampStore(store);
    }
}

TEST(NbestStampStore, TwoPathsThroughTheSameWordsThroughDifferentStatesHashAlike)
{
    nbestStampStore *store = newNbestStampStore(100, 100, 0);
    uint32_t a = STAMP_NONE32;
    uint32_t b = STAMP_NONE32;
    // Path a puts a state stamp before each word, while path b puts a state and a marker stamp
    // after each word. Only the word sequence 2, 5, 1 enters either hash, so the two must agree.
    for (uint16_t w : {2, 5, 1}) {
        a = addNbestStamp(store, 11, 0, a, 0, STAMP_STATE, nullptr, 0);
        a = addNbestStamp(store, w, 0, a, 0, STAMP_WORD, nullptr, 0);
        b = addNbestStamp(store, w, 0, b, 0, STAMP_WORD, nullptr, 0);
        b = addNbestStamp(store, 12, 0, b, 0, STAMP_STATE, nullptr, 0);
        b = addNbestStamp(store, 13, 0, b, 0, STAMP_MARKER, nullptr, 0);
    }
    EXPECT_EQ(store->hash[a], fold(fold(fold(0, 2), 5), 1));
    EXPECT_EQ(store->hash[a], store->hash[b]);
    // A path holding only word 2 hashes to fold(0, 2) and must differ from the three-word path.
    const uint32_t c = addNbestStamp(store, 2, 0, STAMP_NONE32, 0, STAMP_WORD, nullptr, 0);
    EXPECT_NE(store->hash[c], store->hash[a]);
    freeNbestStampStore(store);
}

TEST(NbestStampStore, ANarrowStoreGrowingPast32766TurnsWideWithEveryLayersLinks)
{
    constexpr uint32_t kStates = 3;
    // A narrow store with room for 32700 stamps; filling it exactly and adding one more forces it
    // to grow.
    nbestStampStore *store = newNbestStampStore(100, 32700, 1);
    ASSERT_NE(store->link16, nullptr);
    // Two layers, each with three 16-bit state links and one 16-bit loop link. Their 32-bit
    // counterparts start null, and stampLinks holds the arrays' addresses so the store can swap
    // them when it widens.
    std::vector<uint16_t *> state16(2), loop16(2);
    std::vector<uint32_t *> state32(2, nullptr), loop32(2, nullptr);
    std::vector<stampLinks> layers(2);
    for (uint32_t k = 0; k < 2; ++k) {
        state16[k] = static_cast<uint16_t *>(dbMalloc(kStates * sizeof(uint16_t)));
        loop16[k] = static_cast<uint16_t *>(dbMalloc(sizeof(uint16_t)));
        layers[k] = {&state16[k], &state32[k], kStates, &loop16[k], &loop32[k], 1};
    }
    uint32_t link = STAMP_NONE32;
    // A chain of 32700 word stamps, each linked to the one before, fills the store to capacity;
    // link ends as the last stamp.
    for (uint32_t i = 0; i < 32700; ++i)
        link = addNbestStamp(store, static_cast<uint16_t>(i % 50), 0, link, 0, STAMP_WORD, layers.data(), 2);
    ASSERT_EQ(store->capacity, 32700u);
    const uint16_t held = store->hash[1234];
    // Sample link values placed in the narrow arrays: a stamp index, STAMP_NONE16 and a loop link
    // of 17. All of them must survive the widening.
    state16[0][0] = 1234;
    state16[1][2] = 1234;
    state16[1][1] = STAMP_NONE16;
    loop16[1][0] = 17;
    // This add goes past the narrow capacity, so the store grows by 100 to 32800 and switches to
    // 32-bit links.
    const uint32_t added = addNbestStamp(store, 3, 0, link, 0, STAMP_WORD, layers.data(), 2);
    ASSERT_NE(added, STAMP_FULL);
    EXPECT_EQ(store->capacity, 32800u);
    ASSERT_EQ(store->link16, nullptr);
    ASSERT_NE(store->link32, nullptr);
    // Under the STAMP_NONE32 mask, stamp 1234's link still names 1233, its predecessor in the
    // chain; its hash is unchanged.
    EXPECT_EQ(store->link32[1234] & STAMP_NONE32, 1233u);
    EXPECT_EQ(store->hash[1234], held);
    // The new stamp folds marker 3 onto its predecessor's hash, as any word stamp does.
    EXPECT_EQ(store->hash[added], fold(store->hash[link], 3));
    for (uint32_t k = 0; k < 2; ++k) {
        // Each layer's 16-bit arrays are released and nulled, and 32-bit arrays take their place
        // through the addresses in stampLinks.
        EXPECT_EQ(state16[k], nullptr);
        ASSERT_NE(state32[k], nullptr);
    }
    EXPECT_EQ(state32[0][0], 1234u);
    EXPECT_EQ(state32[1][2], 1234u);
    // The narrow none value must become the wide one, not the number 65535.
    EXPECT_EQ(state32[1][1], STAMP_NONE32);
    EXPECT_EQ(loop32[1][0], 17u);
    for (uint32_t k = 0; k < 2; ++k) {
        // The store has replaced the arrays the test allocated, so the test frees the 32-bit ones
        // it now holds.
        dbFree(state32[k]);
        dbFree(loop32[k]);
    }
    freeNbestStampStore(store);
}

// ---- the decoder's rules on small networks ----

// A builder for a network without start scores whose markers are the given words, the last one "end".
NetBuilder plainBuilder(const std::vector<std::string> &words)
{
    // Markers get ids in the order given, so the first word is marker 0 and "end" is the last.
    NetBuilder b;
    b.withStartScores = false;
    b.flags = 0;
    for (const std::string &w : words)
        b.marker(w);
    return b;
}

// Start 3 -> 2 (marker "a") and 3 -> 1 (marker b); 2 and 1 both -> final 0, which ends through "end". With
// sameWord both middle states carry word "a".
searchfC *diamond(bool sameWord)
{
    NetBuilder b = plainBuilder({"a", "b", "end"});
    const uint32_t f = b.state(0);
    const uint32_t m1 = b.state(1);
    const uint32_t m2 = b.state(2);
    const uint32_t s = b.state(3);
    b.arc(s, m2);
    b.arc(s, m1);
    b.markerArc(m2, 0);
    // With sameWord, both middle states enter marker 0, so the two paths carry the same word
    // sequence.
    b.markerArc(m1, sameWord ? 0 : 1);
    b.arc(m2, f);
    b.arc(m1, f);
    b.markerArc(f, 2);
    b.start(s, 0);
    b.final(f);
    return b.build();
}

TEST(NbestDecoder, TwoTokensWithTheSameWordsKeepOneLayerAndDifferentWordsKeepTwo)
{
    // Frame 0 enters both middle states, frame 1 brings both into the final state; output 2 scores 64 better.
    const std::vector<int16_t> scores = {0, -640, -576, 0};
    for (bool sameWord : {true, false}) {
        SCOPED_TRACE(sameWord ? "same word" : "different words");
        Settings s;
        s.nbest = 3;
        s.shortProbability = 1.0f;
        Decoder d(diamond(sameWord), s);
        ASSERT_NE(d.n, nullptr);
        d.frame(scores);
        d.frame(scores);
        // A visited second layer at the final state means the decoder kept a second, distinct
        // token there.
        const uint32_t layers = d.n->entryTime[1][0] != SEARCH_NOT_VISITED ? 2u : 1u;
        EXPECT_EQ(layers, sameWord ? 1u : 2u);
        std::vector<int> words;
        const int32_t best = d.result(0, &words);
        EXPECT_EQ(words, (std::vector<int>{0, 2}));
        if (!sameWord) {
            const int32_t second = d.result(best, &words);
            // -640 >> 5 is -20 and -576 >> 5 is -18, so the path through marker 1 totals 2 less.
            EXPECT_EQ(second, best - 2); // (-640 >> 5) against (-576 >> 5)
            EXPECT_EQ(words, (std::vector<int>{1, 2}));
        }
        // After the last expected result, asking again gives 0: one result for the same words, two
        // for different ones.
        EXPECT_EQ(d.result(best - (sameWord ? 0 : 2), &words), 0);
    }
}

TEST(NbestDecoder, NoFinalIsActiveInTheFirstFrameAndOneIsOnceItsTokenIsOlder)
{
    Decoder d(diamond(false), Settings{});
    ASSERT_NE(d.n, nullptr);
    EXPECT_EQ(isNbestFinalActive(d.n), 0);
    // Only output 3 scores 0 here, so only the start's path stays strong, and no final state holds
    // a token yet.
    d.frame({-3200, -3200, -3200, 0});
    EXPECT_EQ(isNbestFinalActive(d.n), 0);
    d.frame({0, -3200, -3200, -3200}); // the final state is entered: its token is the best, but new
    EXPECT_EQ(d.n->score[0][0], 0);
    EXPECT_EQ(isNbestFinalActive(d.n), 0);
    d.frame({0, -3200, -3200, -3200});
    // The final token entered one frame earlier is now old enough for the final state to count as
    // active.
    EXPECT_EQ(isNbestFinalActive(d.n), 1);
}

// A one-word loop: state 1 (a loop state entering itself and the word state 0 through marker "w"), 0 back to 1.
searchfC *wordLoop()
{
    NetBuilder b = plainBuilder({"w", "end"});
    // States 0 and 1 both lie below nLoopStates, so each gets loop links (loopLink32 in the width
    // test below).
    b.nLoopStates = 2;
    const uint32_t word = b.state(0);
    const uint32_t garbage = b.state(1);
    b.arc(garbage, garbage);
    b.arc(garbage, word);
    b.markerArc(garbage, 0);
    b.arc(word, garbage);
    b.arc(word, word);
    b.markerArc(word, 1);
    b.start(garbage, 0);
    b.final(word);
    return b.build();
}

TEST(NbestDecoder, TheClockStopsAt65535AndFurtherFramesChangeNothing)
{
    Settings s;
    s.nbest = 2;
    Decoder d(wordLoop(), s);
    ASSERT_NE(d.n, nullptr);
    const auto frames = [&d](uint32_t count) {
        for (uint32_t t = 0; t < count; ++t)
            d.frame({static_cast<int16_t>(t % 7 == 0 ? 0 : -400), -200});
    };
    frames(10);
    d.n->clock = 65525; // as after as many frames: the tokens' entry times lie far behind
    frames(10);
    // 65525 plus 10 frames reaches 65535, where the clock stops.
    ASSERT_EQ(d.n->clock, 65535);
    // Layer 0's scores and the last recorded best are saved, so one more frame, with different
    // scores, can be shown to change neither.
    const std::vector<int16_t> before(d.n->score[0], d.n->score[0] + d.net->S);
    const int32_t best = d.n->bestHistory[65534];
    d.frame({0, 0});
    EXPECT_EQ(d.n->clock, 65535);
    EXPECT_EQ(std::vector<int16_t>(d.n->score[0], d.n->score[0] + d.net->S), before);
    EXPECT_EQ(d.n->bestHistory[65534], best);
}

// Garbage 2 -> lead 1 -> word 0 (ending through "end"): every state keeps its token as long as it likes, and a token
// enters the word through marker "w" whenever the lead scores better.
searchfC *garbageThenWord()
{
    NetBuilder b = plainBuilder({"w", "end"});
    const uint32_t word = b.state(0);
    const uint32_t lead = b.state(1);
    const uint32_t garbage = b.state(2);
    b.arc(garbage, lead);
    b.arc(lead, word);
    b.markerArc(lead, 0);
    b.markerArc(word, 1);
    b.start(garbage, 0);
    b.final(word);
    return b.build();
}

TEST(NbestDecoder, TheStoreStaysBoundedOver10000Frames)
{
    for (uint32_t traceFlags : {0u, 2u, 7u}) { // 2: the first state stamp turns the store and every layer 32-bit
        Settings s;
        s.nbest = 5;
        s.traceFlags = traceFlags;
        Decoder d(garbageThenWord(), s);
        ASSERT_NE(d.n, nullptr);
        uint32_t seed = 12345;
        for (uint32_t t = 0; t < 10000; ++t) {
            // A linear congruential sequence on 32-bit seeds. Output 0 gets -(seed >> 21), between
            // -2047 and 0; output 1 gets -(seed >> 22), between -1023 and 0 after the cast; output
            // 2 stays at -300.
            seed = seed * 1103515245u + 12345u;
            d.frame({static_cast<int16_t>(-static_cast<int32_t>(seed >> 21)), static_cast<int16_t>(-(seed >> 22)),
                     -300});
        }
        // Without the sweep at every frame end the store would grow by a stamp in most frames.
        EXPECT_LE(d.n->stamps->capacity, 200u) << "trace " << traceFlags;
        std::vector<int> words;
        EXPECT_LT(d.result(0, &words), 0);
        // The best path must still be word "w" (marker 0) followed by "end" (marker 1).
        EXPECT_EQ(words, (std::vector<int>{0, 1}));
    }
}

// ---- refusals ----

struct Refusal {
    const char *name;
    uint32_t nbest;
    float weight;
    float beam;
    float shortProbability;
    float longProbability;
};

TEST(NbestDecoder, RefusesLayerCountsOutsideOneToFiveNanSettingsAndBrokenNetworks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each case differs from an accepted setting in a single field, which alone must make
    // initNbestSearch return null.
    const Refusal cases[] = {
        {"nbest 0", 0, 1.0f, 500.0f, 0.25f, 0.05f},     {"nbest 6", 6, 1.0f, 500.0f, 0.25f, 0.05f},
        {"NaN weight", 1, nan, 500.0f, 0.25f, 0.05f},   {"NaN beam", 1, 1.0f, nan, 0.25f, 0.05f},
        {"NaN short", 1, 1.0f, 500.0f, nan, 0.05f},     {"NaN long", 1, 1.0f, 500.0f, 0.25f, nan},
        {"negative long", 1, 1.0f, 500.0f, 0.25f, -1.0f},
    };
    searchfC *net = diamond(false);
    nnNames *names = unitNames(net->nOutputs);
    net->blockCrc[0] = namesCrc(names);
    for (const Refusal &c : cases)
        EXPECT_EQ(initNbestSearch(net, &names, 0, c.nbest, 0, c.weight, c.beam, c.shortProbability,
                                  c.longProbability),
                  nullptr)
            << c.name;
    // Every layer count from 1 to NBEST_MAX must be accepted with the same otherwise valid
    // settings.
    for (uint32_t nbest = 1; nbest <= NBEST_MAX; ++nbest) {
        nbestSearch *n = initNbestSearch(net, &names, 0, nbest, 0, 1.0f, 500.0f, 0.25f, 0.05f);
        EXPECT_NE(n, nullptr) << nbest;
        freeNbestSearch(n);
    }
    EXPECT_EQ(initNbestSearch(net, nullptr, 0, 1, 0, 1.0f, 500.0f, 0.25f, 0.05f), nullptr) << "no names";
    // The unchecked CRC marker is refused, then the real CRC is restored, so the next case fails
    // only on its broken arc.
    net->blockCrc[0] = NAMES_CRC_UNCHECKED;
    EXPECT_EQ(initNbestSearch(net, &names, 0, 1, 0, 1.0f, 500.0f, 0.25f, 0.05f), nullptr) << "unchecked CRC";
    net->blockCrc[0] = namesCrc(names);
    // Arc targets at S or above name marker target - S, and this network has three markers, so
    // marker 40 does not exist.
    net->arcs[0] = net->S + 40; // a marker the network does not have
    EXPECT_EQ(initNbestSearch(net, &names, 0, 1, 0, 1.0f, 500.0f, 0.25f, 0.05f), nullptr) << "broken network";
    EXPECT_EQ(initNbestSearch(nullptr, &names, 0, 1, 0, 1.0f, 500.0f, 0.25f, 0.05f), nullptr) << "no network";
    namesFree(names);
    freeSearchNet(net);
}

// ---- link widths ----

TEST(NbestDecoder, TraceSwitchesGiveFreshLinksHoldingNoneAndRefuse16BitsWhileTracing)
{
    Settings s;
    s.nbest = 3;
    Decoder d(wordLoop(), s);
    ASSERT_NE(d.n, nullptr);
    // Without trace flags, the decoder starts with 16-bit links.
    ASSERT_NE(d.n->link16[0], nullptr);
    // Asking for the width the decoder already has succeeds.
    EXPECT_EQ(setNbestTrace16(d.n), 1);
    d.frame({0, -100});
    d.frame({-100, 0});
    // Switching to 32 bits after two frames frees every layer's 16-bit links and fills the new
    // state and loop links with STAMP_NONE32, so no old link survives.
    EXPECT_EQ(setNbestTrace32(d.n), 1);
    for (uint32_t k = 0; k < 3; ++k) {
        ASSERT_EQ(d.n->link16[k], nullptr);
        for (uint32_t st = 0; st < d.net->S; ++st)
            EXPECT_EQ(d.n->link32[k][st], STAMP_NONE32);
        for (uint32_t st = 0; st < d.net->nLoopStates; ++st)
            EXPECT_EQ(d.n->loopLink32[k][st], STAMP_NONE32);
    }
    // Switching back gives fresh 16-bit links, all STAMP_NONE16.
    EXPECT_EQ(setNbestTrace16(d.n), 1);
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t st = 0; st < d.net->S; ++st)
            EXPECT_EQ(d.n->link16[k][st], STAMP_NONE16);
    // After a reset the decoder runs in the new width as before.
    resetNbestSearch(d.n, 0);
    for (int t = 0; t < 20; ++t)
        d.frame({static_cast<int16_t>(t % 3 ? -300 : 0), -100});
    std::vector<int> words;
    EXPECT_LT(d.result(0, &words), 0);
    // The best path still ends with marker 1, "end".
    EXPECT_EQ(words.back(), 1);

    Settings traced = s;
    // Trace flag 1 keeps the decoder at 32-bit links, so the switch to 16 bits returns 0 and
    // link32 stays allocated.
    traced.traceFlags = 1;
    Decoder t(wordLoop(), traced);
    ASSERT_NE(t.n, nullptr);
    EXPECT_EQ(setNbestTrace16(t.n), 0);
    EXPECT_NE(t.n->link32[0], nullptr);
}

} // namespace nbest_test
