// Search network emission from unit networks written out node by node: state numbering, chain forms, ends and
// parity worked out by hand for small shapes; the model table (durations in frames, offsets, outputs of several names
// objects, shared entries); start scores, word map and final values; every refusal with its code and text; the
// verification marks and the two marker passes; and small emitted networks decoded by both decoders. Every emitted
// network must pass the decoders' check and come back unchanged from an object file.
#include <gtest/gtest.h>

#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Grammar/NetToolsFixtures.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_grammar.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace search_emission_test {

using net_tools_fixtures::kEnd;
using search_fixtures::NetBuilder;

constexpr uint32_t kStart = GRAMMAR_START_MARKER;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// ---- networks and names ----

// One node of a phone-model network: a unit (flags 0, label = unit), a word marker (label text) or a phone marker
// (label = phone), with the attributes the emission reads.
struct Node {
    uint16_t flags = 0;
    uint32_t label = 0;
    std::string text;
    std::vector<uint32_t> succ;
    std::vector<uint32_t> pred;
    int16_t minDur = 30;
    int16_t maxDur = 300;
    int16_t wordScore = 0;
    int16_t garbage = 0;
    int16_t prior = 0;
    uint16_t durWeight = 0;
    uint16_t model = 0;
};

Node unit(uint32_t label, std::vector<uint32_t> pred, std::vector<uint32_t> succ)
{
    Node n;
    n.label = label;
    n.pred = std::move(pred);
    n.succ = std::move(succ);
    return n;
}

Node word(const std::string &text)
{
    Node n;
    n.flags = GRAMMAR_TEXT;
    n.text = text;
    return n;
}

Node phoneMarker(uint32_t phone)
{
    Node n;
    n.flags = GRAMMAR_PHONE;
    n.label = phone;
    return n;
}

struct GrammarRelease {
    void operator()(grammarNet *net) const { freeGrammar(net); }
};
using Grammar = std::unique_ptr<grammarNet, GrammarRelease>;

// The nodes as a network; word markers get their texts in one pool, written once.
Grammar grammar(const std::vector<Node> &nodes)
{
    std::vector<net_tools_fixtures::NodeSpec> specs;
    std::string pool;
    std::vector<uint32_t> labels;
    for (const Node &n : nodes) {
        // Texts are added below in one piece: a pool grown text by text makes large networks slow to build.
        specs.push_back({0, n.label, "", n.succ, n.pred});
        labels.push_back(n.flags == GRAMMAR_TEXT ? static_cast<uint32_t>(pool.size()) : n.label);
        if (n.flags == GRAMMAR_TEXT)
            pool.append(n.text).push_back('\0');
    }
    Grammar net(net_tools_fixtures::makeNet(specs));
    if (!pool.empty())
        net_tools_fixtures::poolAppend(net.get(), pool.substr(0, pool.size() - 1));
    for (size_t k = 0; k < nodes.size(); ++k) {
        grammarNode &g = net->nodes[k];
        g.flags = nodes[k].flags;
        g.label = labels[k];
        g.minDur = nodes[k].minDur;
        g.maxDur = nodes[k].maxDur;
        g.wordScore = nodes[k].wordScore;
        g.garbage = nodes[k].garbage;
        g.prior = nodes[k].prior;
        g.durWeight = nodes[k].durWeight;
        g.acousticModel = nodes[k].model;
    }
    return net;
}

// count separate units, each an entry and an exit node, whose prior the caller may set.
std::vector<Node> separateUnits(uint32_t count)
{
    return std::vector<Node>(count, unit(1, {kStart}, {kEnd}));
}

struct NamesRelease {
    void operator()(nnNames *names) const { namesFree(names); }
};
using Names = std::unique_ptr<nnNames, NamesRelease>;

// The phones of the spoken tests, each with its one unit (the unit of the same index), and the three specials.
enum : uint32_t { kPau, kY, kE, kS, kN, kO, kReference };
Names spokenNames()
{
    return Names(search_fixtures::namesFixture(
        {{".pau", 1, 50}, {"y", 3, 30}, {"e", 3, 30}, {"s", 3, 30}, {"n", 3, 30}, {"o", 3, 30}},
        {".pau-S:0", "y-S:0", "e-S:0", "s-S:0", "n-S:0", "o-S:0", "ref", "sp1", "sp2"}, 3, 0));
}

// Names with outputs units, then extra units (each mapped to the output given), then three specials.
Names blockNames(const std::string &prefix, uint16_t outputs, const std::vector<uint16_t> &extraMap)
{
    std::vector<std::string> units;
    for (uint16_t u = 0; u < outputs + extraMap.size(); ++u)
        units.push_back(prefix + std::to_string(u));
    units.insert(units.end(), {prefix + "ref", prefix + "sp1", prefix + "sp2"});
    nnNames *n = search_fixtures::namesFixture({{prefix, 1, 9}}, units, 3);
    n->firstAliasId = outputs;
    n->aliasCount = static_cast<uint16_t>(extraMap.size());
    n->aliasTable = search_fixtures::dbCopy(extraMap);
    return Names(n);
}

// ---- what an emitted network holds ----

template <typename T> std::string listText(const T *values, uint64_t count)
{
    std::ostringstream out;
    for (uint64_t i = 0; values != nullptr && i < count; ++i)
        out << (i == 0 ? "" : " ") << +values[i];
    return out.str();
}

// Every field of a record as text: two records print alike exactly when they hold the same network.
std::string dump(const searchfC *n)
{
    std::ostringstream out;
    uint32_t period = 0;
    std::memcpy(&period, &n->framePeriod, sizeof period);
    out << "counts " << n->nModels << ' ' << n->nStart << ' ' << n->nFinal << ' ' << n->nStartScores << ' '
        << n->nFinalValues << ' ' << n->nWordMap << ' ' << n->nMarkers << ' ' << n->nWordMarkers << ' '
        << n->nOutputs << ' ' << n->NNN << ' ' << n->S << ' ' << n->nLoopStates << ' ' << n->nArcs << ' '
        << n->namePoolSize << " period " << period << " flags " << n->flags << " floors " << n->nFloors
        << " extra " << n->nExtra << " sv " << n->svThreshold << '\n';
    out << "blocks " << listText(n->blockStart, n->NNN) << " / " << listText(n->blockCrc, n->NNN) << '\n';
    for (uint32_t m = 0; n->models != nullptr && m < n->nModels; ++m) {
        const searchModel &x = n->models[m];
        out << "model " << +x.minDur << ' ' << +x.maxDur << ' ' << x.output << ' ' << x.svOutput << ' ' << x.bias
            << '\n';
    }
    out << "names " << listText(n->markerName, n->nMarkers) << " / " << listText(n->namePool, n->namePoolSize)
        << '\n';
    out << "states " << listText(n->stateModel, n->S) << " / " << listText(n->succCount, n->S) << " / "
        << listText(n->predCount, n->S) << " / " << listText(n->arcStart, n->S) << '\n';
    out << "arcs " << listText(n->arcs, n->nArcs) << '\n';
    out << "ends " << listText(n->startStates, n->nStart) << " / " << listText(n->finalStates, n->nFinal) << " / "
        << listText(n->startScores, n->nStartScores) << " / " << listText(n->finalValues, n->nFinalValues) << '\n';
    out << "tables " << listText(n->stateFloor, n->nFloors) << " / " << listText(n->extra, n->nExtra) << " / "
        << listText(n->wordMap, n->nWordMap) << '\n';
    return out.str();
}

std::string markerName(const searchfC *n, uint32_t m)
{
    return reinterpret_cast<const char *>(n->namePool + n->markerName[m]);
}

std::vector<uint32_t> arcIndices(const searchfC *n)
{
    std::vector<uint32_t> v;
    for (uint32_t s = 0; s < n->S; ++s)
        v.push_back(search_arcs::firstArc(n, s));
    return v;
}

std::vector<uint32_t> arcBits(const searchfC *n, uint32_t bit)
{
    std::vector<uint32_t> v;
    for (uint32_t s = 0; s < n->S; ++s)
        v.push_back((n->arcStart[s] & bit) != 0 ? 1 : 0);
    return v;
}

template <typename T> std::vector<T> listOf(const T *values, uint64_t count)
{
    return values == nullptr ? std::vector<T>{} : std::vector<T>(values, values + count);
}

struct NetRelease {
    void operator()(searchfC *net) const { freeSearchNet(net); }
};
using Emitted = std::unique_ptr<searchfC, NetRelease>;

struct Settings {
    int16_t offset = 0;
    uint16_t flags = 0;
    const int16_t *floors = nullptr;
    const char *phones = nullptr;
    float period = 10.0f;
    float bonus = 0.0f;
    float threshold = -1.0f;
};

struct SearchEmissionTest : ::testing::Test {
    qhvSession_t *session = qhvSessionCreate();
    Names names = spokenNames();
    grError error{};
    ~SearchEmissionTest() override { qhvSessionDestroy(session); }

    Emitted emit(const grammarNet *net, const Settings &s = {}, std::vector<nnNames *> list = {})
    {
        if (list.empty())
            list.push_back(names.get());
        return Emitted(emitSearchNet(net, list.data(), static_cast<uint16_t>(list.size()), s.offset, s.floors,
                                     s.phones, s.flags, &error, s.period, s.bonus, s.threshold));
    }
    // An emission that must succeed: the network passes the decoders' check and an object file keeps it whole.
    Emitted emitSound(const grammarNet *net, const Settings &s = {}, std::vector<nnNames *> list = {})
    {
        Emitted out = emit(net, s, list);
        EXPECT_NE(out, nullptr) << error.code << " " << error.text;
        if (out == nullptr)
            return out;
        EXPECT_EQ(error.code, 0u);
        EXPECT_EQ(searchNetValid(out.get()), 1);
        object_file_round_trip::ReadBack back =
            object_file_round_trip::throughObjectFile(session, "usearch/searchfC15", out.get());
        EXPECT_NE(back, nullptr) << qhvGetLastError(session);
        if (back != nullptr) {
            EXPECT_EQ(dump(static_cast<const searchfC *>(back->object->instance)), dump(out.get()));
        }
        return out;
    }
};

// ---- numbering, arcs, ends ----

TEST_F(SearchEmissionTest, ShapesAreNumberedForTheUpwardSweepWithChainsEndsAndParity)
{
    struct Case {
        const char *what;
        std::vector<Node> nodes;
        uint32_t loops;
        std::vector<uint16_t> predCount, succCount;
        std::vector<uint32_t> arcStart, arcs, starts, finals, parity;
        std::vector<std::string> markers;
    };
    std::vector<Node> loopStart = {unit(kY, {kStart, 0}, {0, 1}), unit(kE, {kStart, 0}, {2}), unit(kS, {1}, {kEnd})};
    loopStart[0].prior = 10;
    loopStart[1].prior = 20;
    loopStart[2].prior = 30;
    const Case cases[] = {
        {"a chain of three is numbered 2, 1, 0 and linked by chain counts",
         {unit(kY, {kStart}, {1}), unit(kE, {0}, {2}), unit(kS, {1}, {3, kEnd}), word("yes")},
         0, {65535, 65535, 0}, {1, 65535, 65535}, {0, 0, 0}, {3}, {2}, {0}, {0, 1, 0}, {"yes"}},
        {"a unit entered from itself is loop state 0",
         {unit(kY, {kStart, 0}, {0, 1}), unit(kE, {0}, {kEnd})},
         1, {1, 1}, {2, 0}, {0, 3}, {0, 0, 1, 0}, {0}, {1}, {0, 1}, {}},
        {"starts come in decreasing state order, the loop state last",
         loopStart,
         1, {1, 65535, 1}, {2, 0, 65535}, {0, 4, 3}, {0, 0, 2, 0}, {2, 0}, {1}, {0, 0, 1}, {}},
        {"the word marker becomes the first successor, phone markers follow the word markers",
         {unit(kY, {kStart}, {1, 2, 3}), unit(kE, {0}, {kEnd}), word("go"), phoneMarker(kY)},
         0, {65535, 0}, {0, 3}, {3, 0}, {2, 0, 3}, {1}, {0}, {1, 0}, {"go", "y"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grammar g = grammar(c.nodes);
        Emitted n = emitSound(g.get());
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->S, c.predCount.size());
        EXPECT_EQ(n->nLoopStates, c.loops);
        EXPECT_EQ(listOf(n->predCount, n->S), c.predCount);
        EXPECT_EQ(listOf(n->succCount, n->S), c.succCount);
        EXPECT_EQ(arcIndices(n.get()), c.arcStart);
        EXPECT_EQ(listOf(n->arcs, n->nArcs), c.arcs);
        EXPECT_EQ(listOf(n->startStates, n->nStart), c.starts);
        EXPECT_EQ(listOf(n->finalStates, n->nFinal), c.finals);
        EXPECT_EQ(arcBits(n.get(), SEARCH_ARC_PARITY), c.parity);
        std::vector<std::string> markers;
        for (uint32_t m = 0; m < n->nMarkers; ++m)
            markers.push_back(markerName(n.get(), m));
        EXPECT_EQ(markers, c.markers);
        EXPECT_EQ(n->nWordMarkers, c.markers.empty() ? 0u : 1u);
    }
}

TEST_F(SearchEmissionTest, StartScoresFollowTheirStatesAndSaturate)
{
    // Priors 10, 20, 30 on nodes numbered 0, 2, 1: in decreasing state order the scores of nodes 1, 2, 0.
    std::vector<Node> nodes = {unit(kY, {kStart, 0}, {0, 1}), unit(kE, {kStart, 0}, {2}), unit(kS, {kStart, 1},
                                                                                               {kEnd})};
    struct Case {
        const char *what;
        std::vector<int16_t> priors;
        int16_t offset;
        std::vector<int16_t> scores;
        uint16_t startInSweep;
    };
    const Case cases[] = {
        {"prior plus offset", {10, 20, 30}, 5, {25, 35, 15}, SEARCH_START_IN_SWEEP},
        {"saturated above", {32000, 0, 1}, 1000, {1000, 1001, 32767}, SEARCH_START_IN_SWEEP},
        {"saturated below", {-32000, -32767, 0}, -1000, {-32767, -1000, -32767}, SEARCH_START_IN_SWEEP},
        {"no prior: starts before the sweep", {0, 0, 0}, -7, {-7, -7, -7}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (size_t k = 0; k < nodes.size(); ++k)
            nodes[k].prior = c.priors[k];
        Grammar g = grammar(nodes);
        Emitted n = emitSound(g.get(), {.offset = c.offset});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(listOf(n->startStates, n->nStart), (std::vector<uint32_t>{2, 1, 0}));
        EXPECT_EQ(listOf(n->startScores, n->nStartScores), c.scores);
        EXPECT_EQ(n->flags & SEARCH_START_IN_SWEEP, c.startInSweep);
    }
}

TEST_F(SearchEmissionTest, ReferenceNormalisationZeroesStartScoresAndMarksStatesBeforeNamedWords)
{
    // Units 0 and 1 lead to the words "yes" and "" (no name); unit 2 to no word.
    std::vector<Node> nodes = {unit(kY, {kStart}, {2, 3}), unit(kN, {kStart}, {2, 4}), unit(kS, {0, 1}, {kEnd}),
                               word("yes"), word("")};
    for (Node &n : nodes)
        n.garbage = 40;
    nodes[0].prior = 9;
    Grammar g = grammar(nodes);
    Emitted n = emitSound(g.get(), {.offset = 3, .flags = SEARCH_REFERENCE_NORMALISED});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(listOf(n->startScores, n->nStartScores), (std::vector<int16_t>{0, 0}));
    EXPECT_EQ(n->flags, SEARCH_REFERENCE_NORMALISED | SEARCH_START_IN_SWEEP);
    // States: node 0 is 2, node 1 is 1, node 2 is 0.
    EXPECT_EQ(arcBits(n.get(), SEARCH_ARC_ENTRY_BIAS), (std::vector<uint32_t>{0, 0, 1}));
    EXPECT_EQ(n->models[n->stateModel[2]].bias, 9) << "the prior is the model offset";

    nodes[1].garbage = 41;
    Grammar differing = grammar(nodes);
    EXPECT_EQ(emit(differing.get(), {.flags = SEARCH_REFERENCE_NORMALISED}), nullptr);
    EXPECT_EQ(error.code, 34u);
    EXPECT_STREQ(error.text, "");
}

TEST_F(SearchEmissionTest, WordMapFinalValuesAndTheNbestForm)
{
    // Two words in parallel; the second one's marker may be a "nota#" marker, and final units may weigh durations.
    const auto nodes = [](const std::string &second, uint16_t weight) {
        std::vector<Node> v = {unit(kY, {kStart}, {2, kEnd}), unit(kN, {kStart}, {3, kEnd}), word("yes"),
                               word(second)};
        v[1].durWeight = weight;
        return v;
    };
    struct Case {
        const char *what;
        std::string second;
        uint16_t weight;
        int16_t offset;
        std::vector<uint16_t> wordMap, finalValues;
        bool hasStartScores;
    };
    const Case cases[] = {
        {"plain words map to themselves", "no", 0, 0, {0, 1}, {}, true},
        {"a nota# word maps to the word it names", "nota#yes", 0, 0, {0, 0}, {}, true},
        {"a weighing final unit gives every final its weight", "no", 4, 0, {0, 1}, {0, 4}, true},
        {"the N-best form has no start scores, word map or final values", "nota#nothing", 4, SEARCH_NO_START_SCORES,
         {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grammar g = grammar(nodes(c.second, c.weight));
        Emitted n = emitSound(g.get(), {.offset = c.offset});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(listOf(n->wordMap, n->nWordMap), c.wordMap);
        EXPECT_EQ(listOf(n->finalValues, n->nFinalValues), c.finalValues);
        EXPECT_EQ(n->startScores != nullptr, c.hasStartScores);
        EXPECT_EQ(n->nStartScores, c.hasStartScores ? 2u : 0u);
        EXPECT_EQ(listOf(n->finalStates, n->nFinal), (std::vector<uint32_t>{1, 0}));
    }
    Grammar unknown = grammar(nodes("nota#yes", 0));
    unknown->pool[unknown->nodes[2].label] = 'Y';
    EXPECT_EQ(emit(unknown.get()), nullptr);
    EXPECT_EQ(error.code, 31u);
    EXPECT_STREQ(error.text, "nota#yes");
}

// ---- the model table ----

// A record ready for the model table of one names object.
Emitted tableRecord(const std::vector<nnNames *> &list, uint16_t flags = 0)
{
    searchfC *r = static_cast<searchfC *>(dbMalloc(sizeof(searchfC)));
    std::memset(r, 0, sizeof *r);
    r->NNN = static_cast<uint16_t>(list.size());
    std::vector<uint16_t> starts;
    uint32_t outputs = 0;
    for (const nnNames *n : list) {
        starts.push_back(static_cast<uint16_t>(outputs));
        outputs += n->firstAliasId;
    }
    r->blockStart = search_fixtures::dbCopy(starts);
    r->nOutputs = static_cast<uint16_t>(outputs + list[0]->trailingIdCount);
    r->flags = flags;
    r->svThreshold = -1024;
    return Emitted(r);
}

TEST_F(SearchEmissionTest, DurationsBecomeFramesRoundedHalfUpAndHeldToAByte)
{
    struct Case {
        int16_t minDur, maxDur;
        float period;
        uint8_t minFrames, maxFrames;
    };
    const Case cases[] = {
        {0, 3000, 10.0f, 1, 255},   // no minimum is one frame; 300 frames are held to 255
        {100, 50, 10.0f, 10, 10},   // a maximum below the minimum is raised to it
        {15, 14, 10.0f, 2, 2},      // 1.5 rounds up, 1.4 down and then up to the minimum
        {24, 25, 10.0f, 2, 3},      //
        {-20, -5, 10.0f, 1, 1},     // negative durations are the shortest stay
        {30, 40, 0.0f, 255, 255},   // an infinite count is held, not converted
        {0, 0, 0.0f, 1, 1},         // NaN is one frame
        {5, 20, kNaN, 1, 1},        //
        {20, 30, 2.5f, 8, 12},      //
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.minDur << " " << c.maxDur << " at " << c.period);
        std::vector<Node> nodes = separateUnits(1);
        nodes[0].minDur = c.minDur;
        nodes[0].maxDur = c.maxDur;
        Grammar g = grammar(nodes);
        Emitted r = tableRecord({names.get()});
        nnNames *list[1] = {names.get()};
        uint16_t *models = buildModelTable(r.get(), g.get(), list, 1, 1, &error, 0.0f, c.period);
        ASSERT_NE(models, nullptr) << error.text;
        EXPECT_EQ(models[0], 0u);
        ASSERT_EQ(r->nModels, 1u);
        EXPECT_EQ(r->models[0].minDur, c.minFrames);
        EXPECT_EQ(r->models[0].maxDur, c.maxFrames);
        dbFree(models);
    }
}

TEST_F(SearchEmissionTest, ModelOffsetsComeFromGarbagePriorOrWordScoreWithTheWordEndBonus)
{
    struct Case {
        const char *what;
        int32_t startScores;
        uint16_t flags;
        int16_t garbage, prior, wordScore;
        bool endsWord;
        float bonus;
        int16_t bias;
    };
    // Garbage g costs g percent of ln(1e-5) in 32nds, taken again in 32nds: floor(floor(-3.684136 g + 0.5) / 32).
    const Case cases[] = {
        {"garbage 100", 1, 0, 100, 7, 5, false, 0.0f, -12},
        {"garbage 50", 1, 0, 50, 0, 0, false, 0.0f, -6},
        {"garbage -100", 1, 0, -100, 0, 0, false, 0.0f, 11},
        {"garbage 0 with the word-end bonus", 1, 0, 0, 0, 0, true, 1.5f, 48},
        {"the bonus only at a word end", 1, 0, 0, 0, 0, false, 1.5f, 0},
        {"the prior under reference normalisation", 1, SEARCH_REFERENCE_NORMALISED, 100, 77, 5, false, 0.0f, 77},
        {"the word score without start scores", 0, 0, 100, 7, 3, true, -0.25f, 96 - 8},
        {"a word score below -29999 is a dead score", 0, 0, 0, 0, -30000, false, 0.0f, -30000},
        {"a word score x 32 saturates", 0, 0, 0, 0, -29999, false, 0.0f, -32767},
        {"a bonus saturates the sum", 0, 0, 0, 0, 1000, true, 2000.0f, 32767},
        {"a NaN bonus adds nothing", 0, 0, 0, 0, 2, true, kNaN, 64},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Node u = unit(kY, {kStart}, c.endsWord ? std::vector<uint32_t>{1, kEnd} : std::vector<uint32_t>{kEnd});
        u.garbage = c.garbage;
        u.prior = c.prior;
        u.wordScore = c.wordScore;
        std::vector<Node> nodes = {u};
        if (c.endsWord)
            nodes.push_back(word("w"));
        Grammar g = grammar(nodes);
        Emitted r = tableRecord({names.get()}, c.flags);
        nnNames *list[1] = {names.get()};
        uint16_t *models = buildModelTable(r.get(), g.get(), list, 1, c.startScores, &error, c.bonus, 10.0f);
        ASSERT_NE(models, nullptr) << error.text;
        EXPECT_EQ(r->models[models[0]].bias, c.bias);
        if (c.endsWord) {
            EXPECT_EQ(models[1], 65535u) << "a marker has no model";
        }
        dbFree(models);
    }
}

TEST_F(SearchEmissionTest, OutputsFollowTheNamesBlocksAndEqualUnitsShareAModel)
{
    // Object 0: outputs 0-2, extra unit 3 using output 1, specials 4-6. Object 1: outputs 0-1, specials 2-4.
    // Global: object 0 at 0, object 1 at 3, the shared specials at 5, 6, 7.
    Names a = blockNames("a", 3, {1});
    Names b = blockNames("b", 2, {});
    struct Unit {
        uint16_t model;
        uint32_t unit;
        uint16_t output;
    };
    const Unit units[] = {{0, 0, 0}, {0, 3, 1}, {0, 4, 5}, {0, 6, 7}, {1, 1, 4}, {1, 2, 5}, {1, 4, 7}, {0, 0, 0}};
    std::vector<Node> nodes;
    for (const Unit &u : units) {
        nodes.push_back(unit(u.unit, {kStart}, {kEnd}));
        nodes.back().model = u.model;
    }
    Grammar g = grammar(nodes);
    Emitted n = emitSound(g.get(), {}, {a.get(), b.get()});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->nOutputs, 8u);
    EXPECT_EQ(listOf(n->blockStart, n->NNN), (std::vector<uint16_t>{0, 3}));
    EXPECT_EQ(listOf(n->blockCrc, n->NNN), (std::vector<uint32_t>{namesCrc(a.get()), namesCrc(b.get())}));
    // Units 2 and 5 (output 5 from both objects), 3 and 6 (output 7) and 0 and 7 are alike: five models.
    EXPECT_EQ(n->nModels, 5u);
    for (size_t k = 0; k < nodes.size(); ++k) {
        const uint32_t s = static_cast<uint32_t>(nodes.size() - 1 - k);
        EXPECT_EQ(n->models[n->stateModel[s]].output, units[k].output) << "unit " << k;
        EXPECT_EQ(n->models[n->stateModel[s]].svOutput, units[k].output) << "unit " << k;
    }
    EXPECT_EQ(n->stateModel[0], n->stateModel[7]);
    EXPECT_EQ(n->stateModel[5], n->stateModel[2]);
    EXPECT_EQ(n->stateModel[4], n->stateModel[1]);
}

// ---- refusals ----

TEST_F(SearchEmissionTest, RefusalsGiveTheirCodeAndTextAndNoNetwork)
{
    Names twoSpecials(search_fixtures::namesFixture({{"x", 1, 9}}, {"x0", "r", "s"}, 2));
    Names badExtra = blockNames("c", 2, {2});
    const auto oneUnit = [](uint32_t label, uint16_t model) {
        std::vector<Node> v = separateUnits(1);
        v[0].label = label;
        v[0].model = model;
        return v;
    };
    std::vector<Node> noEntry = {unit(kY, {1}, {1, kEnd}), unit(kE, {0}, {0})};
    std::vector<Node> strayEntry = {unit(kY, {kStart}, {5})};
    std::vector<Node> unknownPhone = {unit(kY, {kStart}, {1, kEnd}), phoneMarker(6)};
    std::vector<Node> emptyNode = {unit(kY, {kStart}, {1, kEnd}), phoneMarker(kY)};
    emptyNode[1].flags = GRAMMAR_EMPTY;
    struct Case {
        const char *what;
        std::vector<Node> nodes;
        std::vector<nnNames *> names;
        uint16_t flags;
        uint32_t code;
        const char *text;
    };
    const Case cases[] = {
        {"an empty network", {}, {}, 0, 11, ""},
        {"no entry node", noEntry, {}, 0, 11, ""},
        {"a successor past the end marker", strayEntry, {}, 0, 11, ""},
        {"a phone marker of no phone", unknownPhone, {}, 0, 14, "markup2"},
        {"a node of no kind", emptyNode, {}, 0, 14, "markup3"},
        {"a unit of an acoustic model past the names", oneUnit(kY, 1), {}, 0, 15,
         "internal error in buildModelTable()"},
        {"a unit past its names object's units", oneUnit(9, 0), {}, 0, 15, "internal error in buildModelTable()"},
        {"an extra unit using no output of its object", oneUnit(2, 1), {nullptr, badExtra.get()}, 0, 15,
         "internal error in buildModelTable()"},
        {"names with other specials than the first", oneUnit(kY, 0), {nullptr, twoSpecials.get()}, 0, 17, "1"},
        {"a missing names object", oneUnit(kY, 0), {nullptr, nullptr}, 0, 17, "1"},
        {"a second verification bank past 16 bits", oneUnit(30000, 0), {}, SEARCH_SV_BANK, 15,
         "internal error in changeStatusTwoSVNets()"},
    };
    Names wide = blockNames("w", 40000, {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<nnNames *> list = c.names.empty() ? std::vector<nnNames *>{names.get()} : c.names;
        if (list[0] == nullptr)
            list[0] = names.get();
        if (c.flags == SEARCH_SV_BANK)
            list = {wide.get()};
        Grammar g = grammar(c.nodes);
        std::strcpy(error.text, "left over");
        EXPECT_EQ(emit(g.get(), {.flags = c.flags}, list), nullptr);
        EXPECT_EQ(error.code, c.code);
        EXPECT_STREQ(error.text, c.text);
    }
    EXPECT_EQ(emitSearchNet(nullptr, nullptr, 0, 0, nullptr, nullptr, 0, &error, 10.0f, 0.0f, 0.0f), nullptr);
    EXPECT_EQ(error.code, 11u);
}

TEST_F(SearchEmissionTest, CountsThatWouldWrapTheirSixteenBitFieldsAreRefused)
{
    // 65536 entry units pass the start count; 65536 word markers the marker counts; 65535 different priors (the
    // model offsets under reference normalisation) fill the model table.
    std::vector<Node> starts = separateUnits(65536);
    std::vector<Node> words(65537, word(""));
    words[0] = unit(kY, {kStart}, {kEnd});
    std::vector<Node> priors = separateUnits(65535);
    for (uint32_t k = 0; k < priors.size(); ++k)
        priors[k].prior = static_cast<int16_t>(int32_t(k) - 32767);
    struct Case {
        const char *what;
        const std::vector<Node> &nodes;
        uint16_t flags;
        uint32_t code;
        const char *text;
    };
    const Case cases[] = {
        {"starts", starts, 0, 16, ""},
        {"word markers", words, 0, 16, ""},
        {"models", priors, SEARCH_REFERENCE_NORMALISED, 7, "65535"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Grammar g = grammar(c.nodes);
        EXPECT_EQ(emit(g.get(), {.flags = c.flags}), nullptr);
        EXPECT_EQ(error.code, c.code);
        EXPECT_STREQ(error.text, c.text);
    }
    priors.pop_back();
    Grammar full = grammar(priors);
    Emitted n = emit(full.get(), {.flags = SEARCH_REFERENCE_NORMALISED});
    ASSERT_NE(n, nullptr) << error.text;
    EXPECT_EQ(n->nModels, 65534u);
    EXPECT_EQ(n->nStart, 65534u);
    EXPECT_EQ(searchNetValid(n.get()), 1);
}

// ---- verification and the marker passes ----

TEST_F(SearchEmissionTest, VerificationOutputsFollowTheBankFlagAndThreshold)
{
    struct Case {
        uint16_t flags;
        float threshold;
        int16_t svThreshold;
        int32_t svOffset; // -1: the output count itself
    };
    const Case cases[] = {
        {0, -1.0f, -1024, 0},
        {SEARCH_SV_BANK, -0.5f, -512, 9},
        {SEARCH_SV_BANK, 0.25f, 256, -1},
        {SEARCH_SV_BANK, 0.00048828125f, 1, -1}, // half a step rounds away from zero
        {0, -0.00048828125f, -1, 0},
        {0, kNaN, 0, 0},
        {0, 1e6f, 32767, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.flags << " " << c.threshold);
        Grammar g = grammar({unit(kY, {kStart}, {1}), unit(kS, {0}, {kEnd})});
        Emitted n = emitSound(g.get(), {.flags = c.flags, .threshold = c.threshold});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->svThreshold, c.svThreshold);
        EXPECT_EQ(n->flags & SEARCH_SV_BANK, c.flags & SEARCH_SV_BANK);
        for (uint32_t m = 0; m < n->nModels; ++m) {
            const searchModel &x = n->models[m];
            EXPECT_EQ(x.svOutput, c.svOffset < 0 ? n->nOutputs : x.output + c.svOffset);
        }
    }
    Emitted r = tableRecord({names.get()});
    EXPECT_EQ(changeStatusTwoSVNets(nullptr, SEARCH_SV_BANK, -1), 0);
    r->flags = SEARCH_SV_BANK | SEARCH_SPOTTING;
    EXPECT_EQ(changeStatusTwoSVNets(r.get(), 0, -1), 1);
    EXPECT_EQ(r->flags, SEARCH_SPOTTING) << "the bank flag follows the given flags, the others stay";
}

TEST_F(SearchEmissionTest, VerificationPhonesLeaveTheirStatesOutOfTheScore)
{
    // .pau y e s .pau: the listed phones' states lose the verification bit, every other state has it.
    Grammar g = grammar({unit(kPau, {kStart}, {1}), unit(kY, {0}, {2}), unit(kE, {1}, {3}), unit(kS, {2}, {4}),
                         unit(kPau, {3}, {kEnd})});
    struct Case {
        const char *phones;
        std::vector<uint32_t> bits; // by state: pau s e y pau
    };
    const Case cases[] = {
        {".pau", {0, 1, 1, 1, 0}},
        {"  y\t.pau   e ", {0, 1, 0, 0, 0}},
        {"", {1, 1, 1, 1, 1}},
        {"nothing yy", {1, 1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phones);
        Emitted n = emitSound(g.get(), {.phones = c.phones});
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(arcBits(n.get(), SEARCH_ARC_SV_STATE), c.bits);
        EXPECT_EQ(n->flags & SEARCH_SPOTTING, SEARCH_SPOTTING);
        EXPECT_EQ(arcBits(n.get(), SEARCH_ARC_PARITY), (std::vector<uint32_t>{0, 1, 0, 1, 0}));
    }
    Emitted plain = emitSound(g.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->flags & SEARCH_SPOTTING, 0);
    EXPECT_EQ(arcBits(plain.get(), SEARCH_ARC_SV_STATE), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
}

TEST_F(SearchEmissionTest, FloorsAreCopiedPerState)
{
    Grammar g = grammar({unit(kY, {kStart}, {1}), unit(kS, {0}, {kEnd})});
    const int16_t floors[2] = {-500, 7};
    Emitted n = emitSound(g.get(), {.floors = floors});
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(listOf(n->stateFloor, n->nFloors), (std::vector<int16_t>{-500, 7}));
    EXPECT_EQ(n->nExtra, 0u);
}

TEST(SearchMarkerPasses, WordMarkerFirstAndFinalWordMarkersRenamed)
{
    // State 2 leads to state 1 and the words a and b; state 1 (final) to state 0 and the words b and c and a
    // phone marker; state 0 (final) to word c only.
    NetBuilder b;
    b.chains = false;
    const uint32_t s2 = 2, s1 = 1, s0 = 0;
    b.state(2);
    b.state(1);
    b.state(0);
    const uint32_t wa = b.marker("a"), wb = b.marker("b"), wc = b.marker("c"), p = b.marker("p", false);
    b.arc(s2, s1);
    b.markerArc(s2, wa);
    b.markerArc(s2, wb);
    b.arc(s1, s0);
    b.markerArc(s1, p);
    b.markerArc(s1, wb);
    b.markerArc(s1, wc);
    b.markerArc(s0, wc);
    b.start(s2, 0);
    b.final(s1);
    b.final(s0);
    Emitted n(b.build());
    const uint32_t S = 3;

    putWordMarkerFirst(n.get());
    uint32_t count = 0;
    const uint32_t *succ = search_arcs::successors(n.get(), 1, count);
    EXPECT_EQ(std::vector<uint32_t>(succ, succ + count), (std::vector<uint32_t>{S + wb, S + p, s0, S + wc}));

    ASSERT_EQ(renameFinalWordMarkers(n.get(), "final"), 1);
    EXPECT_EQ(searchNetValid(n.get()), 1);
    std::vector<std::string> names;
    for (uint32_t m = 0; m < n->nMarkers; ++m)
        names.push_back(markerName(n.get(), m));
    EXPECT_EQ(names, (std::vector<std::string>{"a", "final", "final", "p"})) << "a is reached from no final state";
    std::vector<std::vector<uint32_t>> successors;
    for (uint32_t s = 0; s < S; ++s) {
        const uint32_t *first = search_arcs::successors(n.get(), s, count);
        successors.emplace_back(first, first + count);
    }
    EXPECT_EQ(successors, (std::vector<std::vector<uint32_t>>{{S + wc}, {S + wb, S + p, s0, S + wc}, {s1}}));
    EXPECT_EQ(n->nArcs, 8u);
    EXPECT_EQ(renameFinalWordMarkers(nullptr, "x"), 0);
    EXPECT_EQ(renameFinalWordMarkers(n.get(), nullptr), 0);
    putWordMarkerFirst(nullptr);
}

// ---- decoding emitted networks ----

// .pau (yes | no) with the word markers after each word's last unit, as the phone models leave them. The N-best
// decoder names a result by the word marker of its final state. The fast decoder stamps a word when a token crosses
// its marker, which a closing pause makes it do; there the opening pause is an optional loop with a prior, so that
// starts are entered inside the sweep and the loop state must be the last start.
Grammar yesNo(bool fast)
{
    if (!fast)
        return grammar({unit(kPau, {kStart}, {1, 4}), unit(kY, {0}, {2}), unit(kE, {1}, {3}),
                        unit(kS, {2}, {6, kEnd}), unit(kN, {0}, {5}), unit(kO, {4}, {7, kEnd}), word("yes"),
                        word("no")});
    std::vector<Node> nodes = {unit(kPau, {kStart, 0}, {0, 1, 4}), unit(kY, {kStart, 0}, {2}), unit(kE, {1}, {3}),
                               unit(kS, {2}, {6, 7}), unit(kN, {kStart, 0}, {5}), unit(kO, {4}, {6, 8}),
                               unit(kPau, {3, 5}, {kEnd}), word("yes"), word("no")};
    nodes[0].prior = 1;
    return grammar(nodes);
}

// Frames of a spoken word between pauses: five frames per unit, the spoken output at 0 and every other at -200
// score units.
std::vector<std::vector<int16_t>> spoken(const std::vector<uint32_t> &outputs, uint32_t slots)
{
    std::vector<std::vector<int16_t>> frames;
    for (uint32_t o : outputs)
        for (int f = 0; f < 5; ++f) {
            std::vector<int16_t> row(slots, -6400);
            row[o] = 0;
            row[kReference] = -3200;
            frames.push_back(row);
        }
    return frames;
}

struct Utterance {
    const char *word;
    std::vector<uint32_t> outputs;
};
const Utterance kUtterances[] = {{"yes", {kPau, kY, kE, kS}}, {"no", {kPau, kN, kO}}};

std::vector<uint32_t> closed(std::vector<uint32_t> outputs)
{
    outputs.push_back(kPau);
    return outputs;
}

TEST_F(SearchEmissionTest, FastDecoderFindsTheSpokenWordInAnEmittedNetwork)
{
    Grammar g = yesNo(true);
    Emitted n = emitSound(g.get(), {.bonus = 0.5f});
    ASSERT_NE(n, nullptr);
    ASSERT_NE(n->startScores, nullptr);
    ASSERT_EQ(n->flags & SEARCH_START_IN_SWEEP, SEARCH_START_IN_SWEEP);
    nnNames *list[1] = {names.get()};
    for (const Utterance &u : kUtterances) {
        SCOPED_TRACE(u.word);
        fastSearch *f = initFastSearch(n.get(), list, 4, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f,
                                       0.05f);
        ASSERT_NE(f, nullptr);
        resetFastSearch(f, 0);
        const std::vector<uint32_t> outputs = closed(u.outputs);
        for (const auto &row : spoken(outputs, f->outputSlots)) {
            std::copy(row.begin(), row.end(), f->outputScore);
            updateFastSearch(f);
        }
        pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
        int32_t total = 0, normalised = 0;
        const uint32_t count = getFastSearchResult(f, &words, &markers, &states, &total, &normalised, 0);
        ASSERT_GE(count, 1u);
        ASSERT_NE(words, nullptr);
        EXPECT_STREQ(words->name[words->count - 1], u.word);
        ASSERT_NE(states, nullptr);
        // States are stamped as they are left: the closing pause, where the path ends, is not among them.
        EXPECT_EQ(listOf(states->id, states->count), std::vector<uint16_t>(u.outputs.begin(), u.outputs.end()))
            << "the path starts in the opening pause";
        freeFastSearch(f);
    }
}

TEST_F(SearchEmissionTest, NbestDecoderRanksTheSpokenWordFirstInAnEmittedNetwork)
{
    Grammar g = yesNo(false);
    Emitted n = emitSound(g.get(), {.offset = SEARCH_NO_START_SCORES});
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->startScores, nullptr);
    nnNames *list[1] = {names.get()};
    for (const Utterance &u : kUtterances) {
        SCOPED_TRACE(u.word);
        nbestSearch *d = initNbestSearch(n.get(), list, 0, 2, 0, 7.99f, 1000.0f, 0.25f, 0.05f);
        ASSERT_NE(d, nullptr);
        for (const auto &row : spoken(u.outputs, d->outputSlots)) {
            std::copy(row.begin(), row.end(), d->outputScore);
            updateNbestSearch(d);
        }
        pathRecord *words = nullptr;
        int32_t total = 0;
        const uint32_t count = getNbestSearchResult(d, &words, nullptr, nullptr, &total);
        ASSERT_EQ(count, 1u);
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(markerName(n.get(), words->id[0]), u.word);
        freeNbestSearch(d);
    }
}

} // namespace search_emission_test
