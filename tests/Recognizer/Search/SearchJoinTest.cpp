// Clones and joins of compiled search networks: the joined layout (counts, outputs, markers, starts and finals,
// floors, word maps), every refusal, the word sequences of a join against the union of its inputs' (paths enumerated
// here from the networks' arcs) over pairs written by tools/search_writer.py in every combination of floors, final
// values, word maps, markers, outputs and start scores, spots of either input found again in the join with the same
// totals, and inputs left as they were.
#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace search_join_test {

using search_fixtures::NetBuilder;
using search_fixtures::spotNet;
using search_fixtures::WordPlace;

// Every field and array of a network, as bytes, to compare networks and to see that an input did not change.
std::vector<uint8_t> snapshot(const searchfC *net)
{
    // Each array's bytes go in followed by one presence byte, 1 for a non-null pointer and 0 for
    // null, so a null array and a zero-length non-null array give different snapshots.
    std::vector<uint8_t> out;
    auto put = [&out](const void *p, size_t bytes) {
        if (p != nullptr)
            out.insert(out.end(), static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + bytes);
        out.push_back(p == nullptr ? 0 : 1);
    };
    // The scalars are copied and every pointer is cleared, so two networks with equal contents at
    // different addresses give equal snapshots.
    searchfC scalars = *net;
    scalars.blockStart = nullptr, scalars.blockCrc = nullptr, scalars.models = nullptr, scalars.markerName = nullptr;
    scalars.namePool = nullptr, scalars.stateModel = nullptr, scalars.succCount = nullptr, scalars.predCount = nullptr;
    scalars.arcStart = nullptr, scalars.arcs = nullptr, scalars.startStates = nullptr, scalars.finalStates = nullptr;
    scalars.startScores = nullptr, scalars.finalValues = nullptr, scalars.stateFloor = nullptr, scalars.extra = nullptr;
    scalars.wordMap = nullptr;
    put(&scalars, sizeof(scalars));
    // Each array's byte length is its own count field times its element width, e.g. 2 bytes per
    // blockStart entry and 4 per blockCrc entry, both counted by NNN.
    put(net->blockStart, net->NNN * 2u);
    put(net->blockCrc, net->NNN * 4u);
    put(net->models, net->nModels * sizeof(searchModel));
    put(net->markerName, net->nMarkers * 4u);
    put(net->namePool, net->namePoolSize);
    put(net->stateModel, net->S * 2u);
    put(net->succCount, net->S * 2u);
    put(net->predCount, net->S * 2u);
    put(net->arcStart, net->S * 4u);
    put(net->arcs, net->nArcs * 4u);
    put(net->startStates, net->nStart * 4u);
    put(net->finalStates, net->nFinal * 4u);
    put(net->startScores, net->nStartScores * 2u);
    put(net->finalValues, net->nFinalValues * 2u);
    put(net->stateFloor, net->nFloors * 2u);
    put(net->extra, net->nExtra * 2u);
    put(net->wordMap, net->nWordMap * 2u);
    return out;
}

std::string markerText(const searchfC *net, uint32_t m)
{
    // Reads the name from the pool offset up to the first NUL, so the offset must lie inside the
    // pool and the name must end in a NUL there.
    return reinterpret_cast<const char *>(net->namePool + net->markerName[m]);
}

// The successor entries of state s (states, and S + m for marker m).
std::vector<uint32_t> successors(const searchfC *net, uint32_t s)
{
    // The chain form has no entry in arcs: its single successor is the next lower state.
    if (net->succCount[s] == SEARCH_CHAIN)
        return {s - 1};
    uint32_t count = 0;
    // Entries at or above S are markers (S + m); the rest are states.
    const uint32_t *succ = search_arcs::successors(net, s, count);
    return std::vector<uint32_t>(succ, succ + count);
}

// The word marker m stands for: its word map entry, itself where the map has none.
uint32_t wordOf(const searchfC *net, uint32_t m)
{
    // With no map, or a map shorter than m, the marker is its own word. In netB the map {0, 0}
    // makes marker 1, "nota#stop", stand for word 0, "stop".
    return net->wordMap != nullptr && m < net->nWordMap ? net->wordMap[m] : m;
}

// Every marker sequence from a start state to a final state of an acyclic network, word markers written as the
// word they stand for (the word map applied) and marked "w:", other markers "m:".
std::set<std::vector<std::string>> markerPaths(const searchfC *net)
{
    std::set<uint32_t> finals(net->finalStates, net->finalStates + net->nFinal);
    std::set<std::vector<std::string>> paths;
    std::vector<std::string> path;
    // Plain recursion with no visited set, so a loop state such as spotNet's garbage state would
    // never return.
    std::function<void(uint32_t)> walk = [&](uint32_t s) {
        // A final state records the path so far but the walk goes on, since a final state may
        // still have successors.
        if (finals.count(s) != 0)
            paths.insert(path);
        // The markers leaving s are pushed before any successor state is walked, so they belong to
        // every path through s.
        const std::vector<uint32_t> next = successors(net, s);
        size_t markers = 0;
        for (uint32_t v : next)
            if (v >= net->S) {
                const uint32_t m = v - net->S;
                // The "w:" and "m:" tags keep a word and a non-word marker of the same name apart.
                path.push_back(m < net->nWordMarkers ? "w:" + markerText(net, wordOf(net, m))
                                                     : "m:" + markerText(net, m));
                ++markers;
            }
        for (uint32_t v : next)
            if (v < net->S)
                walk(v);
        // Drops only the markers this state pushed, so the next sibling path starts from the same
        // prefix.
        path.resize(path.size() - markers);
    };
    for (uint32_t k = 0; k < net->nStart; ++k)
        walk(net->startStates[k]);
    // The set merges equal sequences reached by different paths. For netB this gives {"w:stop"}
    // from state 4 and {"w:stop", "m:pause"} from state 2.
    return paths;
}

std::set<std::vector<std::string>> prefixed(std::set<std::vector<std::string>> paths, const std::string &prefix)
{
    std::set<std::vector<std::string>> out;
    // Each path is copied, because set elements are const and the edit may change their order.
    for (std::vector<std::string> p : paths) {
        for (std::string &m : p)
            if (m.rfind("w:", 0) == 0)
                m = "w:" + prefix + m.substr(2);
        out.insert(p);
    }
    return out;
}

// Network a: words "yes" (units 0, 2) and "no" (unit 3), a non-word marker "sil" after "no"'s lead; 10 outputs.
NetBuilder netA()
{
    // "no" is laid out first: unit 3 at state 0 and its lead at state 1. "yes" follows: unit 2 at
    // state 2, unit 0 at state 3 and its lead at state 4. Starts are 4 then 1 and finals 2 then 0,
    // with output 1 as the lead output, so S is 5.
    NetBuilder b = spotNet({{"yes", {0, 2}}, {"no", {3}}});
    // Ten outputs, so that with netB's eight the join test expects 10 + 8 - 3 = 15.
    b.nOutputs = 10;
    return b;
}

// Network b: words "stop" (units 3, 4) and "nota#stop" (unit 2), a non-word marker "pause"; 8 outputs.
NetBuilder netB()
{
    NetBuilder b;
    b.flags = SEARCH_SPOTTING;
    const uint32_t stop = b.marker("stop"), nota = b.marker("nota#stop"), pause = b.marker("pause", false);
    // Numbers: s4 = 0 (output 4), s3 = 1 (output 3), lead = 2 (output 1), n2 = 3 (output 2), nlead
    // = 4 (output 1).
    const uint32_t s4 = b.state(4), s3 = b.state(3), lead = b.state(1);
    const uint32_t n2 = b.state(2), nlead = b.state(1);
    b.markerArc(lead, stop);
    b.arc(lead, s3);
    b.arc(s3, s4);
    // s3 has two successors (s4 and the pause marker), so it is written with arcs {0, S + 2}, not
    // in chain form.
    b.markerArc(s3, pause);
    b.markerArc(nlead, nota);
    b.arc(nlead, n2);
    // nlead (state 4) is started before lead (state 2) to keep the decreasing start order the
    // builder requires.
    b.start(nlead, -4);
    b.start(lead, 0);
    b.final(s4);
    b.final(n2);
    // Both word markers stand for word 0, so spotting "nota#stop" counts as the word "stop".
    b.wordMap = {0, 0};
    b.nOutputs = 8;
    return b;
}

// Builds both networks from their builders, joins them with the given prefixes, and frees all
// three networks when it goes out of scope.
struct Join {
    searchfC *a, *b, *joined = nullptr;
    grError error;
    Join(const NetBuilder &na, const NetBuilder &nb, const char *pa = "A_", const char *pb = "B_")
        : a(na.build()), b(nb.build())
    {
        // concatSearch fills error, which the tests print when the result is null.
        joined = concatSearch(a, b, pa, pb, &error);
    }
    ~Join()
    {
        freeSearchNet(a);
        freeSearchNet(b);
        freeSearchNet(joined);
    }
    // Copying is deleted so two Join objects never free the same networks.
    Join(const Join &) = delete;
    Join &operator=(const Join &) = delete;
};

TEST(SearchJoin, JoinedLayoutPutsBAfterA)
{
    // Only b gets floors (-500 on every state), final values and a threshold. a keeps the
    // builder's default threshold of -1024, so the join's threshold of 300 is b's.
    NetBuilder nb = netB();
    nb.stateFloor = std::vector<int16_t>(nb.stateCount(), -500);
    nb.withFinalValues = true;
    nb.svThreshold = 300;
    NetBuilder na = netA();
    // A flag outside the checked ones, set on one side only; the test expects it in the joined
    // flags.
    na.flags |= SEARCH_SECOND_OUTPUTS;
    Join j(na, nb);
    ASSERT_NE(j.joined, nullptr) << j.error.text;
    const searchfC *a = j.a, *b = j.b, *r = j.joined;
    EXPECT_EQ(j.error.code, 0u);
    EXPECT_EQ(r->nOutputs, 15) << "10 + 8 - 3 shared specials";
    EXPECT_EQ(r->S, a->S + b->S);
    EXPECT_EQ(r->nModels, a->nModels + b->nModels);
    EXPECT_EQ(r->nArcs, a->nArcs + b->nArcs);
    EXPECT_EQ(r->flags, SEARCH_SPOTTING | SEARCH_SECOND_OUTPUTS);
    EXPECT_EQ(r->NNN, 1);
    EXPECT_EQ(r->blockCrc[0], NAMES_CRC_UNCHECKED);
    EXPECT_EQ(r->svThreshold, 300);
    // b's model on output 3 now uses 10; a's on output 2 keeps it.
    EXPECT_EQ(r->models[r->stateModel[a->S + 1]].output, 10);
    EXPECT_EQ(r->models[r->stateModel[a->S + 0]].output, 11);
    // a's states use outputs 0 to 3 only, and the test expects each to keep its output.
    for (uint32_t s = 0; s < a->S; ++s)
        EXPECT_EQ(r->models[r->stateModel[s]].output, a->models[a->stateModel[s]].output);
    // Starts: b's (moved past a's states) first; finals: a's first.
    std::vector<uint32_t> starts, finals;
    // b's starts 4 and 2 become 9 and 7 and come before a's 4 and 1, so the joined list {9, 7, 4,
    // 1} is still decreasing. The finals come out as {2, 0, 5, 8}.
    for (uint32_t k = 0; k < b->nStart; ++k)
        starts.push_back(b->startStates[k] + a->S);
    starts.insert(starts.end(), a->startStates, a->startStates + a->nStart);
    finals.assign(a->finalStates, a->finalStates + a->nFinal);
    for (uint32_t k = 0; k < b->nFinal; ++k)
        finals.push_back(b->finalStates[k] + a->S);
    EXPECT_EQ(std::vector<uint32_t>(r->startStates, r->startStates + r->nStart), starts);
    EXPECT_EQ(std::vector<uint32_t>(r->finalStates, r->finalStates + r->nFinal), finals);
    // b's scores -4 and 0 come first, then a's two 0s, following the start order.
    EXPECT_EQ(std::vector<int16_t>(r->startScores, r->startScores + r->nStartScores),
              (std::vector<int16_t>{-4, 0, 0, 0}));
    // Markers: a's words, b's words, a's others (none), b's others.
    std::vector<std::string> names;
    for (uint32_t m = 0; m < r->nMarkers; ++m)
        names.push_back(markerText(r, m));
    EXPECT_EQ(names, (std::vector<std::string>{"A_yes", "A_no", "B_stop", "B_nota#stop", "pause"}));
    EXPECT_EQ(r->nWordMarkers, 4);
    // b's map {0, 0} is shifted by a's two word markers to {2, 2}.
    EXPECT_EQ(std::vector<uint16_t>(r->wordMap, r->wordMap + r->nWordMap), (std::vector<uint16_t>{0, 1, 2, 2}));
    // b's word marker 0 from its state 2 is marker Wa + 0 from state Sa + 2; its non-word marker k is Na + k.
    EXPECT_EQ(successors(r, a->S + 2), (std::vector<uint32_t>{r->S + 2, a->S + 1}));
    const std::vector<uint32_t> fromS3 = successors(r, a->S + 1);
    // b's pause is b's marker 2, so it becomes joined marker 2 + 2 = 4. It stays a non-word marker
    // and is placed after every word marker.
    EXPECT_EQ(fromS3, (std::vector<uint32_t>{a->S + 0, r->S + 2 + 2}));
    // Floors: only b had them; final values: only b had them.
    ASSERT_EQ(r->nFloors, r->S);
    for (uint32_t s = 0; s < r->S; ++s)
        EXPECT_EQ(r->stateFloor[s], s < a->S ? -30000 : -500) << s;
    // Final values are expected for every joined final, although only b asked for them.
    ASSERT_EQ(r->nFinalValues, r->nFinal);
    EXPECT_TRUE(searchNetValid(r));
}

// The name marker m of net has where the join reads it: from its offset up to a NUL or the pool's end, "" when the
// offset lies outside the pool.
std::string sourceName(const searchfC *net, uint32_t m)
{
    // An offset at or past the pool's end gives an empty name, as the join is expected to treat
    // it.
    const uint32_t at = net->markerName[m];
    if (at >= net->namePoolSize)
        return "";
    const char *name = reinterpret_cast<const char *>(net->namePool + at);
    // strnlen stops at the pool's end. So in "st\0op\0pause", offset 6 yields "pause" even though
    // no NUL follows it.
    return std::string(name, strnlen(name, net->namePoolSize - at));
}

// Gives net a new name pool (bytes, NULs included) and marker offsets.
void setNames(searchfC *net, const std::string &pool, const std::vector<uint32_t> &offsets)
{
    // Replaces the whole pool. The offsets are copied over markerName from entry 0, so there must
    // be no more offsets than markers; every case gives three.
    dbFree(net->namePool);
    net->namePool = static_cast<uint8_t *>(dbMalloc(pool.size()));
    std::memcpy(net->namePool, pool.data(), pool.size());
    net->namePoolSize = static_cast<uint32_t>(pool.size());
    std::copy(offsets.begin(), offsets.end(), net->markerName);
}

// The joined pool is every marker's name in joined order (a's words, b's words, a's others, b's others), word names
// behind their side's prefix, each ending in one NUL and nothing between them, whatever order, sharing, damage or
// packing the input pools had; every other field is what the join of the same networks with plain pools gives.
TEST(SearchJoin, MarkerNamesAreRewrittenInJoinedOrderFromAnyPoolLayout)
{
    using namespace std::string_literals;
    // An empty namesA or namesB keeps that side's pool as the builder packed it.
    struct Case {
        const char *what, *pa, *pb;
        std::string poolA;
        std::vector<uint32_t> namesA;  // yes, no, sil
        std::string poolB;
        std::vector<uint32_t> namesB;  // stop, nota#stop, pause
    };
    const Case cases[] = {
        {"packed pools", "A_", "B_", "", {}, "", {}},
        {"no prefixes", nullptr, nullptr, "", {}, "", {}},
        {"empty and long prefixes", "", "a-rather-long-prefix/", "", {}, "", {}},
        {"names out of order and shared", "A_", "B_", "sil\0no\0yes\0"s, {7, 4, 0}, "pause\0stop\0"s, {6, 6, 0}},
        {"gaps and stray bytes between names", "p.", "q.", "xx\0yes\0\0\0no\0zz\0sil\0"s, {3, 9, 15},
         "stop\0junk\0nota#stop\0\0pause\0"s, {0, 10, 21}},
        {"offsets outside the pool", "A_", "B_", "yes\0no\0"s, {0, 7, 400}, "stop\0"s, {0, 5, 0xFFFFFFFFu}},
        {"names cut by a NUL inside or ending at the pool's end", "A_", "B_", "ye\0s\0no"s, {0, 6, 3},
         "st\0op\0pause"s, {0, 3, 6}},
        {"an empty pool", "A_", "B_", "", {}, "\0"s, {0, 0, 0}},
        {"names and prefixes about 16 bytes long", "sixteen-bytes-pf", "B_",
         "fifteen-bytes-n\0sixteen-bytes-nm\0s\0"s, {0, 16, 33}, "seventeen-bytes-n\0x\0"s, {18, 0, 18}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetBuilder na = netA(), nb = netB();
        // Adds a third, non-word marker to a with no arc to it, so each side has three markers,
        // matching the three offsets in every case.
        na.marker("sil", false);
        // The reference join uses the builders' packed pools and the same prefixes.
        Join plain(na, nb, c.pa, c.pb);
        ASSERT_NE(plain.joined, nullptr) << plain.error.text;
        // Separate builds whose pools are then rewritten; plain's inputs are left as built.
        searchfC *a = na.build(), *b = nb.build();
        if (!c.namesA.empty())
            setNames(a, c.poolA, c.namesA);
        if (!c.namesB.empty())
            setNames(b, c.poolB, c.namesB);
        grError e;
        searchfC *r = concatSearch(a, b, c.pa, c.pb, &e);
        ASSERT_NE(r, nullptr) << e.text;
        // A null prefix adds nothing, the same as an empty one.
        const std::string pa = c.pa ? c.pa : "", pb = c.pb ? c.pb : "";
        // For example, "ye\0s\0no" with offsets {0, 6, 3} gives a's names "ye", "no" and "s", then
        // "A_ye", "A_no", and "s" after b's words.
        const std::vector<std::string> names = {pa + sourceName(a, 0), pa + sourceName(a, 1), pb + sourceName(b, 0),
                                                pb + sourceName(b, 1), sourceName(a, 2), sourceName(b, 2)};
        std::string pool;
        std::vector<uint32_t> offsets;
        // The expected pool is packed: each name is followed by exactly one NUL, and each offset
        // is where its name starts.
        for (const std::string &n : names) {
            offsets.push_back(static_cast<uint32_t>(pool.size()));
            pool += n + '\0';
        }
        ASSERT_EQ(r->nMarkers, names.size());
        EXPECT_EQ(std::vector<uint32_t>(r->markerName, r->markerName + r->nMarkers), offsets);
        ASSERT_EQ(r->namePoolSize, pool.size());
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(r->namePool), r->namePoolSize), pool);
        // The names and their sizes are dropped from both joins, so the snapshot compares every
        // other field, including the scalar namePoolSize.
        for (searchfC *net : {r, plain.joined}) {
            dbFree(net->markerName), dbFree(net->namePool);
            net->markerName = nullptr, net->namePool = nullptr, net->namePoolSize = 0;
        }
        EXPECT_EQ(snapshot(r), snapshot(plain.joined));
        freeSearchNet(r);
        freeSearchNet(a);
        freeSearchNet(b);
    }
}

TEST(SearchJoin, SpecialAndVerificationOutputsOfEachSide)
{
    NetBuilder na = netA(), nb = netB();
    // netA's five states use models 0 to 4, so these three new models get indices 5, 6 and 7 and
    // serve no state.
    const uint16_t special = na.model(9);           // a's last special output
    const uint16_t reference = na.model(7);         // a's reference output
    const uint16_t second = na.model(4);
    searchfC *a = na.build();
    // Set on the built copy, whose models keep the builder's order, so the index still names the
    // same model.
    a->models[second].svOutput = 12;                // a second-bank verification output
    searchfC *b = nb.build();
    // Model 0 of b is the model of state s4.
    b->models[0].svOutput = 9;                      // b's second bank, one past its range + 1
    grError e;
    searchfC *r = concatSearch(a, b, nullptr, nullptr, &e);
    ASSERT_NE(r, nullptr) << e.text;
    // a's last three outputs are moved to the end of the 15 joined outputs: 9 becomes 14 and 7
    // becomes 12.
    EXPECT_EQ(r->models[special].output, 14) << "a's specials are the shared ones at the end";
    EXPECT_EQ(r->models[reference].output, 12) << "a's reference output is the join's reference";
    // 12 moves by the 5 outputs the join adds to a's 10, giving 17.
    EXPECT_EQ(r->models[second].svOutput, 17) << "second bank moves with the output count";
    // The expected value traces to 17 + 9 + 1 - 8 = 19.
    EXPECT_EQ(r->models[a->nModels + 0].svOutput, 17 + 9 + 1 - 8) << "b's second bank follows a's";
    freeSearchNet(r);
    freeSearchNet(a);
    freeSearchNet(b);
}

TEST(SearchJoin, WordSequencesAreTheUnionOfBothInputs)
{
    struct Case {
        const char *pa, *pb;
        bool mapOnA, floorsOnA, finalsOnB;
    };
    // The cases cover null and empty prefixes, a word map on a, floors on a and final values on b.
    const Case cases[] = {{"A_", "B_", false, false, false}, {nullptr, "x.", true, true, true},
                          {"", nullptr, false, true, false}};
    for (const Case &c : cases) {
        NetBuilder na = netA(), nb = netB();
        // With the map {0, 0}, a's "no" marker stands for word 0, so its path reads as "yes" on
        // both sides of the comparison.
        if (c.mapOnA)
            na.wordMap = {0, 0};
        if (c.floorsOnA)
            na.stateFloor = std::vector<int16_t>(na.stateCount(), -100);
        nb.withFinalValues = c.finalsOnB;
        Join j(na, nb, c.pa, c.pb);
        ASSERT_NE(j.joined, nullptr) << j.error.text;
        // The expected set is the union of both inputs' prefixed sequences. The join must add no
        // sequence and lose none.
        std::set<std::vector<std::string>> expected = prefixed(markerPaths(j.a), c.pa ? c.pa : "");
        const std::set<std::vector<std::string>> fromB = prefixed(markerPaths(j.b), c.pb ? c.pb : "");
        expected.insert(fromB.begin(), fromB.end());
        EXPECT_EQ(markerPaths(j.joined), expected) << (c.pa ? c.pa : "(null)");
        // Guards against the comparison passing because both sides are empty.
        EXPECT_FALSE(markerPaths(j.a).empty());
    }
}

TEST(SearchJoin, RefusalsCarryCode32AndTheirReason)
{
    struct Case {
        const char *message;
        std::function<void(NetBuilder &, NetBuilder &)> change;
        std::function<void(searchfC *, searchfC *)> after;
    };
    // Used by cases that change only the builders.
    const auto none = [](searchfC *, searchfC *) {};
    const Case cases[] = {
        {"Search flags do not match", [](NetBuilder &a, NetBuilder &) { a.flags |= SEARCH_START_IN_SWEEP; }, none},
        {"Search flags do not match", [](NetBuilder &, NetBuilder &b) { b.flags |= SEARCH_SHORT_AT_SPOT; }, none},
        {"Search flags do not match", [](NetBuilder &a, NetBuilder &) { a.flags |= SEARCH_REFERENCE_NORMALISED; },
         none},
        {"Hybrid nets are not supported",
         [](NetBuilder &a, NetBuilder &) {
             // Two blocks make the network hybrid.
             a.blockStart = {0, 5};
             a.blockCrc = {NAMES_CRC_UNCHECKED, NAMES_CRC_UNCHECKED};
         },
         none},
        {"Hybrid nets are not supported",
         [](NetBuilder &, NetBuilder &b) {
             b.blockStart = {0, 5};
             b.blockCrc = {NAMES_CRC_UNCHECKED, NAMES_CRC_UNCHECKED};
         },
         none},
        {"Recurrent graphs are not supported",
         [](NetBuilder &a, NetBuilder &) { a = spotNet({{"yes", {2}}}, nullptr, true); },
         none},
        {"Recurrent graphs are not supported",
         [](NetBuilder &, NetBuilder &b) { b = spotNet({{"go", {2}}}, nullptr, true); },
         none},
        {"Frame sizes do not match", [](NetBuilder &a, NetBuilder &) { a.framePeriod = 16.0f; }, none},
        {"Frame sizes do not match",
         [](NetBuilder &a, NetBuilder &b) { a.framePeriod = b.framePeriod = std::nanf(""); }, none},
        {"Language models not supported", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *a, searchfC *) {
             // A nonzero nExtra with its array is expected to count as a language model.
             a->nExtra = 1;
             a->extra = static_cast<int16_t *>(dbMalloc(2));
             a->extra[0] = 7;
         }},
        {"Language models not supported", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *, searchfC *b) {
             b->nExtra = 1;
             b->extra = static_cast<int16_t *>(dbMalloc(2));
             b->extra[0] = 7;
         }},
        {"Start scores do not match", [](NetBuilder &, NetBuilder &b) { b.withStartScores = false; }, none},
        {"Joined search is too large", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *a, searchfC *b) {
             // 60000 + 5600 - 3 shared outputs is more than a uint16_t can hold.
             a->nOutputs = 60000;
             b->nOutputs = 5600;
         }},
        {"Joined search is too large", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *, searchfC *b) { b->arcStart[0] = (1u << 29) - 2; }},
        {"Joined search is too large", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *a, searchfC *b) { a->models[0].svOutput = b->models[0].svOutput = 65530; }},
        {"Joined search is too large", [](NetBuilder &, NetBuilder &b) { b.nOutputs = 2; }, none},
        {"Joined search is too large", [](NetBuilder &, NetBuilder &) {},
         [](searchfC *a, searchfC *) { a->nWordMarkers = uint16_t(a->nMarkers + 1); }},
    };
    for (const Case &c : cases) {
        NetBuilder na = netA(), nb = netB();
        c.change(na, nb);
        // Built first, then passed to after(), so cases can set fields the builder does not offer
        // (extra, raw arc offsets, model fields).
        searchfC *a = na.build(), *b = nb.build();
        c.after(a, b);
        // Taken after any damage, so the check below shows a refusal writes nothing into either
        // input.
        const std::vector<uint8_t> beforeA = snapshot(a), beforeB = snapshot(b);
        grError e;
        // A stale code and text, so the checks below show that the refusal overwrites both.
        setGrError(&e, 99, "stale");
        EXPECT_EQ(concatSearch(a, b, "p", "q", &e), nullptr) << c.message;
        EXPECT_EQ(e.code, 32u) << c.message;
        EXPECT_STREQ(e.text, c.message);
        EXPECT_EQ(snapshot(a), beforeA) << c.message;
        EXPECT_EQ(snapshot(b), beforeB) << c.message;
        freeSearchNet(a);
        freeSearchNet(b);
    }
}

TEST(SearchJoin, FlagsOutsideTheCheckedOnesJoinAsTheirUnion)
{
    NetBuilder na = netA(), nb = netB();
    // These flags are outside the checked set, so the join is expected to OR them rather than
    // refuse.
    na.flags = SEARCH_SPOTTING;
    nb.flags = SEARCH_SECOND_OUTPUTS | SEARCH_SV_BANK;
    // Equal periods, which the join must keep bit for bit.
    nb.framePeriod = na.framePeriod = 0.01f;
    Join j(na, nb);
    ASSERT_NE(j.joined, nullptr) << j.error.text;
    EXPECT_EQ(j.joined->flags, SEARCH_SPOTTING | SEARCH_SECOND_OUTPUTS | SEARCH_SV_BANK);
    EXPECT_EQ(j.joined->framePeriod, 0.01f);
}

TEST(SearchJoin, NullInputsGiveNothingOrAnUnprefixedCopy)
{
    grError e;
    // A stale error, which the double-null call is expected to clear to code 0 and empty text.
    setGrError(&e, 3, "old");
    EXPECT_EQ(concatSearch(nullptr, nullptr, "a", "b", &e), nullptr);
    EXPECT_EQ(e.code, 0u);
    EXPECT_STREQ(e.text, "");
    searchfC *b = netB().build();
    for (int side = 0; side < 2; ++side) {
        // With one side null, the result is expected to be a copy of the other, byte for byte,
        // with no prefix.
        searchfC *copy = side == 0 ? concatSearch(nullptr, b, "a", "b", &e) : concatSearch(b, nullptr, "a", "b", &e);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(snapshot(copy), snapshot(b));
        EXPECT_EQ(markerText(copy, 0), "stop");
        // The copy must own its own arrays.
        EXPECT_NE(copy->arcs, b->arcs);
        freeSearchNet(copy);
    }
    freeSearchNet(b);
}

TEST(SearchJoin, InputsAreLeftUnchanged)
{
    NetBuilder na = netA(), nb = netB();
    nb.stateFloor = std::vector<int16_t>(nb.stateCount(), -7);
    searchfC *a = na.build(), *b = nb.build();
    const std::vector<uint8_t> beforeA = snapshot(a), beforeB = snapshot(b);
    grError e;
    searchfC *r = concatSearch(a, b, "p", "q", &e);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(snapshot(a), beforeA);
    EXPECT_EQ(snapshot(b), beforeB);
    freeSearchNet(a);
    freeSearchNet(b);
    EXPECT_TRUE(searchNetValid(r)) << "the join owns all its arrays";
    freeSearchNet(r);
}

TEST(SearchClone, CopiesAreEqualAndIndependent)
{
    NetBuilder nb = netB();
    nb.stateFloor = std::vector<int16_t>(nb.stateCount(), -7);
    nb.withFinalValues = true;
    searchfC *source = nb.build();
    searchfC *copy = cloneSearchNet(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(snapshot(copy), snapshot(source));
    // Only the copy is changed; the source's name is checked to show nothing is shared.
    copy->arcs[0] ^= 1;
    copy->namePool[0] = 'X';
    EXPECT_EQ(markerText(source, 0), "stop");
    // The source is freed before the copy is read, so any shared array would show up here.
    freeSearchNet(source);
    EXPECT_EQ(markerText(copy, 0), "Xtop");
    freeSearchNet(copy);
    // A null source gives a null clone.
    EXPECT_EQ(cloneSearchNet(nullptr), nullptr);
}

TEST(SearchClone, WordMapFollowsTheWordMarkerCount)
{
    struct Case {
        std::vector<uint16_t> map;
        uint16_t count;
        std::vector<uint16_t> cloned;
    };
    // netB has two word markers, so every clone's map has two entries.
    const Case cases[] = {
        {{1, 0}, 2, {1, 0}},     // as stored
        {{1}, 1, {1, 1}},        // shorter map: the rest is the identity
        {{}, 0, {0, 1}},         // no map: the identity
        {{1, 0, 1}, 3, {1, 0}},  // longer map: cut to the word markers
    };
    for (const Case &c : cases) {
        searchfC *net = netB().build();
        dbFree(net->wordMap);
        // dbCopy returns nullptr for an empty vector, so the third case has no map at all.
        net->wordMap = search_fixtures::dbCopy(c.map);
        net->nWordMap = c.count;
        searchfC *copy = cloneSearchNet(net);
        // The clone's map length follows nWordMarkers, not the stored nWordMap.
        EXPECT_EQ(copy->nWordMap, net->nWordMarkers);
        EXPECT_EQ(std::vector<uint16_t>(copy->wordMap, copy->wordMap + copy->nWordMap), c.cloned);
        freeSearchNet(copy);
        freeSearchNet(net);
    }
}

// Frames that spot a phrase: spoken outputs score +100 a frame, the rest -100, lead and reference outputs 0.
constexpr int16_t kSpoken = 3200;
// The scores used for outputs not spoken in a frame.
constexpr int16_t kSilent = -3200;

// A spot is equal to another only when frame, word and total all match.
struct Spot {
    uint32_t frame = 0;
    std::string word;
    int32_t total = 0;
    bool operator==(const Spot &o) const { return frame == o.frame && word == o.word && total == o.total; }
};

// Runs the fast decoder over frames of spoken outputs (a list per frame, in the net's own numbering); lead and
// reference give the outputs scored 0. The first spot, or frame 0 with no word.
Spot firstSpot(const searchfC *net, const std::vector<std::vector<uint16_t>> &frames, uint16_t lead, uint16_t reference)
{
    // One names slot, left null.
    nnNames *names[1] = {nullptr};
    fastSearch *f = initFastSearch(net, names, 0, 0, 0, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    Spot spot;
    // If the decoder cannot be set up, the empty spot is returned.
    if (f == nullptr)
        return spot;
    // The loop stops at the frame after which a word was first spotted.
    for (uint32_t t = 0; t < frames.size() && spot.word.empty(); ++t) {
        // Every slot is made silent first. Lead and reference are then set to 0, and spoken
        // outputs are set last, so a listed output overrides them.
        for (uint32_t o = 0; o < f->outputSlots; ++o)
            f->outputScore[o] = kSilent;
        f->outputScore[lead] = 0;
        f->outputScore[reference] = 0;
        for (uint16_t o : frames[t])
            f->outputScore[o] = kSpoken;
        updateFastSearch(f);
        int32_t limit = 32767;
        pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
        // Only a return of 1 with at least one word counts. The last word and the record's total
        // make the spot.
        if (checkPhrasespot(f, &limit, 0, &words, &markers, &states) == 1 && words != nullptr && words->count) {
            spot.frame = t;
            spot.word = words->name[words->count - 1];
            spot.total = words->total;
        }
    }
    freeFastSearch(f);
    return spot;
}

TEST(SearchJoin, PhrasesOfEitherInputSpotInTheJoinWithTheSameScore)
{
    Join j(netA(), netB(), "A_", "B_");
    ASSERT_NE(j.joined, nullptr) << j.error.text;
    const uint16_t Oa = j.a->nOutputs, Ob = j.b->nOutputs;
    // b's ordinary output o maps to 10 + o - 3: 3 becomes 10, 4 becomes 11, and lead 1 becomes 8,
    // as the layout test expects.
    const auto fromB = [Oa](uint16_t o) { return uint16_t(Oa + o - 3); };
    // 10 + 8 - 6 = 12, where a's reference 7 was placed.
    const uint16_t joinedReference = uint16_t(Oa + Ob - 6);
    struct Case {
        bool inA;
        std::vector<std::vector<uint16_t>> frames;
        const char *word;
    };
    // Each phrase's units are spoken two frames each, then silence follows until the spot.
    const Case cases[] = {
        {true, {{}, {0}, {0}, {2}, {2}, {}, {}, {}, {}}, "yes"},
        {true, {{}, {3}, {3}, {}, {}, {}, {}}, "no"},
        {false, {{}, {3}, {3}, {4}, {4}, {}, {}, {}, {}}, "stop"},
        {false, {{}, {2}, {2}, {}, {}, {}, {}}, "nota#stop"},
    };
    for (const Case &c : cases) {
        const searchfC *alone = c.inA ? j.a : j.b;
        // The reference output alone is nOutputs - 3: 7 for a and 5 for b.
        const Spot single = firstSpot(alone, c.frames, 1, uint16_t(alone->nOutputs - 3));
        ASSERT_EQ(single.word, c.word);
        std::vector<std::vector<uint16_t>> moved = c.frames;
        // a's outputs keep their numbers in the join; only b's are moved.
        if (!c.inA)
            for (std::vector<uint16_t> &frame : moved)
                for (uint16_t &o : frame)
                    o = fromB(o);
        Spot joined = firstSpot(j.joined, moved, c.inA ? 1 : fromB(1), joinedReference);
        const std::string prefix = c.inA ? "A_" : "B_";
        ASSERT_EQ(joined.word.rfind(prefix, 0), 0u) << joined.word;
        // With the prefix removed, the word, frame and total must equal the single network's.
        joined.word = joined.word.substr(prefix.size());
        EXPECT_EQ(joined, single) << c.word << ": frame " << joined.frame << " total " << joined.total << " vs "
                                  << single.frame << " " << single.total;
    }
}

// Every pair the writer makes: the join is a network a decoder accepts, spells the word sequences of both inputs
// and no others, gives each state its own floor (or none) and each final state its own value (or 0), and leaves
// its inputs as they were.
TEST(SearchJoin, WriterPairsJoinInEveryCombination)
{
    kvetest::ScratchDir dir;
    // The writer writes the pairs into the scratch directory and prints a single number, the count
    // of pairs.
    const std::vector<double> printed = kvetest::runOracle("../../tools/search_writer.py", {"pairs", dir.path()});
    ASSERT_EQ(printed.size(), 1u);
    qhvSession_t *session = qhvSessionCreate();
    const auto network = [&](const std::string &file) {
        object_file_round_trip::ReadBack list(qhvObjRead(session, (dir / file).c_str()),
                                              object_file_round_trip::ListRelease{session});
        searchfC *net = nullptr;
        // Only an object of the search container type is taken. Its instance is cleared in the
        // list, handing the network to this test, which frees it with freeSearchNet.
        if (list != nullptr && std::strcmp(containerName(list->object->type), "usearch/searchfC15") == 0) {
            net = static_cast<searchfC *>(list->object->instance);
            list->object->instance = nullptr;
        }
        return net;
    };
    // Files are named pair<k>a.obj and pair<k>b.obj for k from 0 up to the printed count.
    for (uint32_t k = 0; k < uint32_t(printed[0]); ++k) {
        SCOPED_TRACE("pair " + std::to_string(k));
        searchfC *a = network("pair" + std::to_string(k) + "a.obj");
        searchfC *b = network("pair" + std::to_string(k) + "b.obj");
        ASSERT_TRUE(a != nullptr && b != nullptr);
        const std::vector<uint8_t> beforeA = snapshot(a), beforeB = snapshot(b);
        grError e;
        searchfC *r = concatSearch(a, b, "a:", "b:", &e);
        ASSERT_NE(r, nullptr) << e.text;
        EXPECT_TRUE(searchNetValid(r));
        std::set<std::vector<std::string>> expected = prefixed(markerPaths(a), "a:");
        const std::set<std::vector<std::string>> fromB = prefixed(markerPaths(b), "b:");
        expected.insert(fromB.begin(), fromB.end());
        EXPECT_EQ(markerPaths(r), expected);
        // No floors when neither side had any. Otherwise each joined state has one, and a side
        // without floors gets -30000.
        EXPECT_EQ(r->nFloors, a->nFloors + b->nFloors == 0 ? 0 : r->S);
        for (uint32_t s = 0; s < r->nFloors; ++s) {
            const searchfC *side = s < a->S ? a : b;
            const uint32_t own = s < a->S ? s : s - a->S;
            EXPECT_EQ(r->stateFloor[s], side->nFloors == 0 ? -30000 : side->stateFloor[own]) << "state " << s;
        }
        // Likewise for final values, with 0 for the finals of a side that had none.
        EXPECT_EQ(r->nFinalValues, a->nFinalValues + b->nFinalValues == 0 ? 0 : r->nFinal);
        for (uint32_t f = 0; f < r->nFinalValues; ++f) {
            const searchfC *side = f < a->nFinal ? a : b;
            const uint32_t own = f < a->nFinal ? f : f - a->nFinal;
            EXPECT_EQ(r->finalValues[f], side->nFinalValues == 0 ? 0 : side->finalValues[own]) << "final " << f;
        }
        EXPECT_EQ(r->nStartScores, a->nStartScores + b->nStartScores);
        // The join keeps the larger threshold.
        EXPECT_EQ(r->svThreshold, std::max(a->svThreshold, b->svThreshold));
        EXPECT_EQ(snapshot(a), beforeA);
        EXPECT_EQ(snapshot(b), beforeB);
        freeSearchNet(r);
        freeSearchNet(a);
        freeSearchNet(b);
    }
    qhvSessionDestroy(session);
}

} // namespace search_join_test
