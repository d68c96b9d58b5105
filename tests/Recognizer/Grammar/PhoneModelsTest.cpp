// Phone models: grammar words compiled down to acoustic units chosen by the phones around them (left and right maps,
// context-independent units, full context tables), units shared between contexts, the boundary phone at the edges,
// phones that follow themselves, duration shares, refused phones and broken names objects, and the skips over a
// phone's middle unit.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace phone_models_test {

using Paths = std::set<std::string>;

// A phone of a test names object and the parts it has: a left map ("<p>-L:<left>"), a context-independent unit
// ("<p>"), a right map ("<p>-R:<right>"), or instead a three-state context table ("<p>-S:0/<left>", "<p>-S:1",
// "<p>-S:2/<right>").
struct TestPhone {
    std::string name;
    uint16_t minDur;
    uint16_t maxDur;
    bool left;
    bool ci;
    bool right;
    bool table = false;
};

using search_fixtures::TemporaryPhone;

// Builds a names object whose unit names say which phone and context they were made for; alias renames the unit of
// one context ("<p>-L:<left>" -> another name), so two contexts can select one unit.
struct NamesBuilder {
    std::vector<TestPhone> phones;
    std::map<std::string, std::string> alias;
    std::vector<TemporaryPhone> temporary;

    uint16_t unit(const std::string &name)
    {
        const std::string wanted = alias.count(name) != 0 ? alias.at(name) : name;
        const auto at = std::find(units.begin(), units.end(), wanted);
        if (at != units.end())
            return static_cast<uint16_t>(at - units.begin());
        units.push_back(wanted);
        return static_cast<uint16_t>(units.size() - 1);
    }

    nnNames *build()
    {
        const size_t n = phones.size();
        std::vector<std::vector<uint16_t>> left(n), right(n), table(n);
        std::vector<uint16_t> ci(n, 65535);
        for (size_t p = 0; p < n; ++p) {
            const TestPhone &s = phones[p];
            for (size_t q = 0; q < n; ++q) {
                if (s.left)
                    left[p].push_back(unit(s.name + "-L:" + phones[q].name));
                if (s.right)
                    right[p].push_back(unit(s.name + "-R:" + phones[q].name));
            }
            if (s.ci)
                ci[p] = unit(s.name);
            for (size_t k = 0; s.table && k < 3; ++k)
                for (size_t l = 0; l < n; ++l)
                    for (size_t r = 0; r < n; ++r)
                        table[p].push_back(unit(s.name + "-S:" + std::to_string(k) +
                                                (k == 0 ? "/" + phones[l].name
                                                        : (k == 2 ? "/" + phones[r].name : std::string()))));
        }
        std::vector<search_fixtures::Phone> plain;
        for (const TestPhone &s : phones)
            plain.push_back({s.name, s.minDur, s.maxDur});
        nnNames *names = search_fixtures::namesFixture(plain, units);
        for (size_t p = 0; p < n; ++p) {
            nnNamesEntry &e = names->entries[p];
            e.value0 = ci[p];
            e.countA = static_cast<uint16_t>(left[p].size());
            e.arrayA = search_fixtures::dbCopy(left[p]);
            e.countB = static_cast<uint16_t>(right[p].size());
            e.arrayB = search_fixtures::dbCopy(right[p]);
            e.entryType = table[p].empty() ? 0 : 3;
            e.countT = static_cast<uint32_t>(table[p].size());
            e.arrayT = search_fixtures::dbCopy(table[p]);
        }
        search_fixtures::addTemporaryPhones(names, temporary);
        return names;
    }

    std::vector<std::string> units;
};

// y, e, s, o, w with all three parts; t with a context table; a with a left map and a right map only; the boundary
// ".pau" last. e's left units for y and s are one unit.
NamesBuilder standardBuilder()
{
    NamesBuilder b;
    b.phones = {{"y", 20, 90, true, true, true},
                {"e", 30, 120, true, true, true},
                {"s", 20, 90, true, true, true},
                {"t", 30, 90, false, false, false, true},
                {"a", 20, 80, true, false, true},
                {"o", 20, 90, true, true, true},
                {"w", 20, 90, true, true, true},
                {".pau", 10, 600, false, true, false}};
    b.alias = {{"e-L:y", "e-L:ys"}, {"e-L:s", "e-L:ys"}};
    b.temporary = {{"tq", 1, 3, 60}, {"tu", 1, 0, 0}};
    return b;
}

std::string unitName(const nnNames *names, uint32_t u)
{
    return reinterpret_cast<const char *>(names->textB + names->phoneValues[u]);
}

std::string phoneName(const nnNames *names, uint32_t p)
{
    const int32_t offset = p < names->entryCount ? names->entries[p].nameOffset
                                                 : names->maps[p - names->entryCount].value;
    return reinterpret_cast<const char *>(names->textA + offset);
}

// The text of a unit node and the markers hanging off it: "<word>" for word markers, "[phone]" for phone markers.
std::string nodeText(const grammarNet *net, const nnNames *names, uint32_t k)
{
    const grammarNode &node = net->nodes[k];
    std::string text = unitName(names, node.label);
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s >= net->nNodes)
            continue;
        const grammarNode &m = net->nodes[s];
        if (m.flags & GRAMMAR_TEXT)
            text += " <" + std::string(reinterpret_cast<const char *>(net->pool + m.label)) + ">";
        else if (m.flags & GRAMMAR_PHONE)
            text += " [" + phoneName(names, m.label) + "]";
    }
    return text;
}

// Every path of units from an entry unit to an exit unit, of at most maxUnits units (loops are cut there).
void walk(const grammarNet *net, const nnNames *names, uint32_t k, std::string path, uint32_t left, bool withMarkers,
          Paths &out)
{
    const grammarNode &node = net->nodes[k];
    path += " " + (withMarkers ? nodeText(net, names, k) : unitName(names, node.label));
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s >= net->nNodes)
            out.insert(path.substr(1));
        else if (left > 1 && (net->nodes[s].flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0)
            walk(net, names, s, path, left - 1, withMarkers, out);
    }
}

Paths unitPaths(const grammarNet *net, const nnNames *names, uint32_t maxUnits = 12, bool withMarkers = true)
{
    Paths out;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if ((net->nodes[k].flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0 && net->nodes[k].nPred > 0 &&
            net->nodes[k].pred[0] == GRAMMAR_START_MARKER)
            walk(net, names, k, "", maxUnits, withMarkers, out);
    return out;
}

// Unit nodes first, then word markers, then phone markers without lists; unit lists agree both ways.
void expectLaidOut(const grammarNet *net)
{
    uint32_t rank = 0;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const uint32_t r = (node.flags & GRAMMAR_TEXT) ? 1 : ((node.flags & GRAMMAR_PHONE) ? 2 : 0);
        EXPECT_GE(r, rank) << "node " << k << " out of its part";
        rank = r;
        if (r == 2) {
            EXPECT_EQ(node.nSucc + node.nPred, 0u) << "phone marker " << k << " keeps lists";
            EXPECT_EQ(node.minDur, 0);
            EXPECT_EQ(node.maxDur, 0);
        }
        if (r != 0)
            continue;
        EXPECT_TRUE(std::is_sorted(node.succ, node.succ + node.nSucc));
        EXPECT_EQ(node.phone, 0u);
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            EXPECT_LE(s, net->nNodes);
            if (s < net->nNodes && (net->nodes[s].flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0) {
                const grammarNode &next = net->nodes[s];
                EXPECT_TRUE(std::find(next.pred, next.pred + next.nPred, k) != next.pred + next.nPred);
            }
        }
    }
}

// A grammar text compiled through the parser, the pronunciations and the expansion to phones.
struct Expanded {
    grammarNet *net = nullptr;
    grError error{};

    Expanded(const std::string &text, const nnNames *names, const std::map<std::string, std::string> &prons,
             bool markerAtStart = false)
    {
        grammarNet *grammar = parseGrammar(text.c_str(), 0, nullptr, nullptr, &error);
        if (grammar == nullptr)
            return;
        std::vector<grammarNet *> words;
        for (const auto &[word, pron] : prons) {
            grammarNet *w = parseWordPronunciation(pron.c_str(), word.c_str(), names, 0, &error);
            if (w != nullptr)
                words.push_back(w);
        }
        net = expandGrammar(grammar, words.data(), static_cast<uint32_t>(words.size()), 0, markerAtStart ? 1 : 0,
                            &error);
        for (grammarNet *w : words)
            freeGrammar(w);
        freeGrammar(grammar);
    }
    ~Expanded() { freeGrammar(net); }
    Expanded(const Expanded &) = delete;
    Expanded &operator=(const Expanded &) = delete;
};

const std::map<std::string, std::string> kWords = {
    {"yes", "y e s"}, {"yet", "y e t"}, {"ye", "y e"}, {"se", "s e"}, {"xe", "(y | s) e"}, {"o", "o"},
    {"oo", "o o"},    {"aa", "a"},      {"wa", "w a"}, {"qe", "tq e"}, {"sil", ".pau"}};

class PhoneModels : public ::testing::Test {
protected:
    void SetUp() override
    {
        builder = standardBuilder();
        names = builder.build();
    }
    void TearDown() override { namesFree(names); }

    // The unit paths of a grammar text after the phone models, or one text "error <code> <text>".
    Paths compile(const std::string &text, bool markerAtStart = false, uint32_t maxUnits = 12,
                  uint32_t *unitCount = nullptr, uint32_t *phoneMarkers = nullptr)
    {
        Expanded x(text, names, kWords, markerAtStart);
        if (x.net == nullptr)
            return {"expansion error " + std::string(x.error.text)};
        nnNames *models[1] = {names};
        if (applyPhoneModels(x.net, models, markerAtStart ? 1 : 0, &error) != 1)
            return {"error " + std::to_string(error.code) + " " + error.text};
        expectLaidOut(x.net);
        if (unitCount != nullptr && phoneMarkers != nullptr) {
            *unitCount = *phoneMarkers = 0;
            for (uint32_t k = 0; k < x.net->nNodes; ++k) {
                *unitCount += (x.net->nodes[k].flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) == 0 ? 1 : 0;
                *phoneMarkers += (x.net->nodes[k].flags & GRAMMAR_PHONE) != 0 ? 1 : 0;
            }
        }
        return unitPaths(x.net, names, maxUnits);
    }

    NamesBuilder builder;
    nnNames *names = nullptr;
    grError error{};
};

TEST_F(PhoneModels, WordsBecomeTheUnitsOfTheirContexts)
{
    struct Case {
        const char *what;
        const char *grammar;
        bool markerAtStart;
        Paths paths;
        uint32_t units;
        uint32_t phoneMarkers; // one per phone, however often it is said
    };
    const Case cases[] = {
        // No left unit at the network's start and no right unit at its end; the last unit names phone and word.
        {"one word", "$g = yes;", false,
         {"y y-R:e [y] e-L:ys e e-R:s [e] s-L:e s <yes> [s]"}, 7, 3},
        {"markers at the start", "$g = yes;", true,
         {"y <yes> [y] y-R:e e-L:ys [e] e e-R:s s-L:e [s] s"}, 7, 3},
        // A context table phone: its first state follows the phone before it, its last is left out at the end.
        {"a context table", "$g = yet;", false, {"y y-R:e [y] e-L:ys e e-R:t [e] t-S:0/e t-S:1 <yet> [t]"}, 7, 3},
        // Two words in a row: the units at the join see the other word's phone.
        {"a sequence", "$g = ye yes;", false,
         {"y y-R:e [y] e-L:ys e e-R:y <ye> [e] y-L:e y y-R:e [y] e-L:ys e e-R:s [e] s-L:e s <yes> [s]"}, 13, 3},
        // e after y and after s selects one left unit: one node serves both contexts.
        {"a shared unit", "$g = xe;", false,
         {"y y-R:e [y] e-L:ys e <xe> [e]", "s s-R:e [s] e-L:ys e <xe> [e]"}, 6, 3},
        // A phone of a single unit keeps it even where the network's edges would leave out its first and last.
        {"a one-unit phone alone", "$g = sil;", false, {".pau <sil> [.pau]"}, 1, 1},
        // A temporary phone stands for the phone it maps to and keeps its own name as marker.
        {"a temporary phone", "$g = qe;", false, {"e e-R:e [tq] e-L:e e <qe> [e]"}, 4, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t units = 0;
        uint32_t phoneMarkers = 0;
        EXPECT_EQ(compile(c.grammar, c.markerAtStart, 30, &units, &phoneMarkers), c.paths);
        EXPECT_EQ(units, c.units);
        EXPECT_EQ(phoneMarkers, c.phoneMarkers);
    }
}

TEST_F(PhoneModels, APhoneStandingAloneTakesEveryContext)
{
    // "a" has a left and a right map only: between the start and the end every left unit leads to every right one.
    Expanded x("$g = aa;", names, kWords);
    ASSERT_NE(x.net, nullptr);
    nnNames *models[1] = {names};
    ASSERT_EQ(applyPhoneModels(x.net, models, 0, &error), 1) << error.text;
    const uint32_t n = names->entryCount;
    Paths expected;
    for (uint32_t l = 0; l < n; ++l)
        for (uint32_t r = 0; r < n; ++r)
            expected.insert("a-L:" + phoneName(names, l) + " a-R:" + phoneName(names, r) + " <aa> [a]");
    EXPECT_EQ(unitPaths(x.net, names), expected);
    expectLaidOut(x.net);
}

TEST_F(PhoneModels, APhoneThatFollowsItselfKeepsItsLoop)
{
    // The word "o" repeated: the phone node is its own predecessor. One "o" alone is the middle unit; each further
    // one enters through the right unit of the last and the left unit of the next, whose phone is o again.
    const std::string once = "o <o> [o]";
    const std::string again = "o o-R:o <o> [o] o-L:o ";
    EXPECT_EQ(compile("$g = <o>;", false, 7),
              (Paths{once, again + once, again + again + once}));
    // With the markers at the start each pass names the word and the phone once, on its first unit: the middle unit
    // that begins the first pass is not the one the left unit of a later pass leads to.
    const std::string first = "o <o> [o]";
    const std::string next = " o-R:o o-L:o <o> [o] o";
    EXPECT_EQ(compile("$g = <o>;", true, 7), (Paths{first, first + next, first + next + next}));
    // Within one word the second o is another node: no loop, two contexts.
    EXPECT_EQ(compile("$g = oo;"), (Paths{"o o-R:o [o] o-L:o o <oo> [o]"}));
    // A loop over a word of two phones runs from its last phone to its first.
    EXPECT_EQ(compile("$g = <ye>;", false, 10),
              (Paths{"y y-R:e [y] e-L:ys e <ye> [e]",
                     "y y-R:e [y] e-L:ys e e-R:y <ye> [e] y-L:e y y-R:e [y] e-L:ys e <ye> [e]"}));
}

TEST_F(PhoneModels, DurationsAreSharedOverThePositions)
{
    struct Case {
        const char *name;
        int16_t minDur;
        int16_t maxDur;
        uint32_t position;
        uint32_t positions;
        int16_t wantMin;
        int16_t wantMax;
    };
    const Case cases[] = {
        // A long pause keeps 100 at its edges and the rest in the middle; the minimum is a third, at least 5.
        {".pau", 30, 600, 0, 3, 10, 100},  {".pau", 30, 600, 1, 3, 10, 400}, {".pau", 30, 600, 2, 3, 10, 100},
        {".pau", 6, 600, 1, 3, 5, 400},    {".pau", 30, 600, 2, 4, 10, 100}, {".pau", 30, 600, 1, 4, 10, 100},
        // Up to 300 a pause is shared like any phone.
        {".pau", 30, 300, 0, 3, 10, 100},  {".pau", 30, 300, 1, 3, 10, 100}, {".pau", 30, 300, 2, 3, 10, 100},
        {".pau", 30, 600, 0, 2, 15, 300},
        // Other phones: each share rounded up; no positions counts as one.
        {"e", 31, 100, 1, 3, 11, 34},      {"e", 7, 10, 0, 2, 5, 5},         {"e", 30, 100, 0, 0, 30, 100},
        {"e", 0, 0, 0, 3, 5, 0},
    };
    for (const Case &c : cases) {
        int16_t minDur = -1;
        int16_t maxDur = -1;
        splitDuration(c.name, c.minDur, c.maxDur, c.position, c.positions, &minDur, &maxDur);
        EXPECT_EQ(minDur, c.wantMin) << c.name << " " << c.maxDur << " at " << c.position << "/" << c.positions;
        EXPECT_EQ(maxDur, c.wantMax) << c.name << " " << c.maxDur << " at " << c.position << "/" << c.positions;
    }
}

TEST_F(PhoneModels, UnitsTakeTheirShareOfThePhone)
{
    Expanded x("$g = yes;", names, kWords);
    ASSERT_NE(x.net, nullptr);
    for (uint32_t k = 0; k < x.net->nNodes; ++k)
        x.net->nodes[k].prior = static_cast<int16_t>(-7);
    nnNames *models[1] = {names};
    ASSERT_EQ(applyPhoneModels(x.net, models, 0, &error), 1) << error.text;
    // e (30..120 over three units) and y, s (20..90): ceil(m / 3) with 5 at least, ceil(x / 3).
    std::map<std::string, std::pair<int, int>> want = {{"e", {10, 40}}, {"e-L:ys", {10, 40}}, {"y", {7, 30}},
                                                       {"s-L:e", {7, 30}}};
    for (uint32_t k = 0; k < x.net->nNodes; ++k) {
        const grammarNode &node = x.net->nodes[k];
        if ((node.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT)) != 0)
            continue;
        EXPECT_EQ(node.prior, -7) << "units carry the word's values";
        const auto found = want.find(unitName(names, node.label));
        if (found == want.end())
            continue;
        EXPECT_EQ(node.minDur, found->second.first) << found->first;
        EXPECT_EQ(node.maxDur, found->second.second) << found->first;
    }
}

TEST_F(PhoneModels, ContextIndicesAndPositions)
{
    const uint32_t n = names->entryCount;
    const nnNamesEntry *t = &names->entries[3];
    EXPECT_EQ(contextUnitIndex(t, n, 2, 1, 5), 2 * n * n + 1 * n + 5);
    EXPECT_EQ(contextUnitIndex(t, n, 3, 0, 0), PHONE_NO_TABLE_INDEX) << "a state past the table";
    EXPECT_EQ(contextUnitIndex(t, n, 0, n, 0), PHONE_NO_TABLE_INDEX) << "a context that is no phone";
    EXPECT_EQ(contextUnitIndex(&names->entries[0], n, 0, 0, 0), PHONE_NO_TABLE_INDEX) << "no table";
    struct Case {
        std::string unit;
        uint32_t position;
    };
    const Case cases[] = {{"y-L:e", 0}, {"y", 1}, {"y-R:s", 2}, {"a-L:y", 0}, {"a-R:y", 1}, {".pau", 0},
                          {"t-S:0/y", 0}, {"t-S:1", 1}, {"t-S:2/w", 2}};
    for (const Case &c : cases) {
        const auto at = std::find(builder.units.begin(), builder.units.end(), c.unit);
        ASSERT_NE(at, builder.units.end()) << c.unit;
        EXPECT_EQ(stateOfUnit(static_cast<uint32_t>(at - builder.units.begin()), names), c.position) << c.unit;
    }
    EXPECT_EQ(stateOfUnit(60000, names), 0u) << "a unit of no phone";
}

// A chain of phone nodes (by name, temporary phones included) with the word marker "w" after the last; durations are
// the names object's defaults.
grammarNet *phoneChain(const nnNames *names, const std::vector<std::string> &phones, uint16_t acousticModel = 0)
{
    grammarNet *net = nullptr;
    const uint32_t n = static_cast<uint32_t>(phones.size()) + 1;
    for (uint32_t k = 0; k < n; ++k)
        net = addGrammarNode(net);
    const uint32_t all = names->entryCount + names->mapCount;
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        dbFree(node.pred);
        dbFree(node.succ);
        node.pred = node.succ = nullptr;
        node.nPred = node.nSucc = 0;
        node.acousticModel = acousticModel;
        if (k + 1 == n) {
            node.flags = GRAMMAR_TEXT;
            continue;
        }
        node.flags = GRAMMAR_PHONE;
        node.label = all;
        for (uint32_t p = 0; p < all; ++p)
            if (phoneName(names, p) == phones[k])
                node.label = p;
        node.minDur = 10;
        node.maxDur = 50;
        node.pred = appendIndex(nullptr, 0, k == 0 ? GRAMMAR_START_MARKER : k - 1);
        node.nPred = 1;
        node.succ = appendIndex(nullptr, 0, k + 2 == n ? n : k + 1);
        node.nSucc = 1;
        if (k + 2 == n)
            node.succ = appendIndex(node.succ, node.nSucc++, n - 1);
    }
    sortArcLists(net);
    return net;
}

TEST_F(PhoneModels, RefusedPhonesAndBrokenNamesObjects)
{
    struct Case {
        const char *what;
        std::vector<std::string> phones;
        void (*breakNames)(nnNames *names); // null: left as built
        uint32_t code;
        std::string text;
        uint16_t acousticModel = 0;
    };
    const Case cases[] = {
        {"an unresolved temporary phone", {"y", "tu"}, nullptr, 8, "Unresolved temporary phoneme \"tu\""},
        {"a phone past both tables", {"y", "?"}, nullptr, 8, "Unknown phoneme encountered"},
        {"a temporary phone mapped past the phones", {"tq", "e"},
         [](nnNames *n) { n->maps[0].first = 200; }, 8, "Unknown phoneme encountered"},
        {"a phone without parts", {"y", "e"},
         [](nnNames *n) {
             n->entries[1].countA = n->entries[1].countB = 0;
             n->entries[1].value0 = 65535;
         },
         8, "no nodes created"},
        {"a names object that is not there", {"y", "e"}, nullptr, 8, "Unknown phoneme encountered", 1},
        // Unit selection stays inside the names object.
        {"a left unit past the units", {"y", "e"}, [](nnNames *n) { n->entries[1].arrayA[0] = 900; }, 15,
         "Error in applyAcousticModelInPlace(): phn 'e' leftPhn 'y'\n"},
        {"a left context past the map", {"s", "e"}, [](nnNames *n) { n->entries[1].countA = 1; }, 15,
         "Error in applyAcousticModelInPlace(): phn 'e' leftPhn 's'\n"},
        {"an extra unit standing for no output", {"y", "e"},
         [](nnNames *n) {
             // The last unit becomes an extra unit that names an output past the outputs.
             n->firstAliasId = static_cast<uint16_t>(n->phoneCount - 1);
             n->aliasCount = 1;
             n->aliasTable = static_cast<uint16_t *>(dbMalloc(sizeof(uint16_t)));
             n->aliasTable[0] = n->firstAliasId;
             n->entries[1].arrayA[0] = n->firstAliasId;
         },
         15, "Error in applyAcousticModelInPlace(): phn 'e' leftPhn 'y'\n"},
        {"a refused context-independent unit", {"y", "e"}, [](nnNames *n) { n->entries[1].value0 = 65534; }, 15,
         "Error in applyAcousticModelInPlace(): CI phn 'e'\n"},
        {"a right unit of no unit", {"y", "e"}, [](nnNames *n) { n->entries[0].arrayB[1] = 65535; }, 15,
         "Error in applyAcousticModelInPlace(): phn 'y' right phn 'e'\n"},
        {"a table shorter than its states", {"e", "t"}, [](nnNames *n) { n->entries[3].countT = 5; }, 15,
         "Error in applyAcousticModelInPlace() UNKNOWN: phn 't' from 'e' to '.pau'\n"},
        {"a table entry of no unit", {"e", "t"}, [](nnNames *n) { n->entries[3].arrayT[64 + 1 * 8 + 7] = 65535; },
         15, "Error in applyAcousticModelInPlace(): phn 't' from 'e' to '.pau'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nnNames *broken = builder.build();
        if (c.breakNames != nullptr)
            c.breakNames(broken);
        grammarNet *net = phoneChain(broken, c.phones, c.acousticModel);
        nnNames *models[2] = {broken, nullptr};
        error.code = 99;
        EXPECT_EQ(applyPhoneModels(net, models, 0, &error), 0);
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.text, c.text);
        freeGrammar(net);
        namesFree(broken);
    }
    // A phone node without any value is refused by name.
    grammarNet *net = phoneChain(names, {"y", "e"});
    net->nodes[1].minDur = net->nodes[1].maxDur = 0;
    nnNames *models[1] = {names};
    EXPECT_EQ(applyPhoneModels(net, models, 0, &error), 0);
    EXPECT_EQ(error.code, 8u);
    EXPECT_STREQ(error.text, "Unable to use phoneme with attributes (minDur,maxDur) all zero: e");
    freeGrammar(net);
    EXPECT_EQ(applyPhoneModels(nullptr, models, 0, &error), 0);
    net = phoneChain(names, {});
    EXPECT_EQ(applyPhoneModels(net, nullptr, 0, &error), 1) << "no phones: nothing to read";
    freeGrammar(net);
}

TEST_F(PhoneModels, MiddleStateSkipsAddTheSkippedSequences)
{
    for (const char *grammar : {"$g = yes;", "$g = ye yes | se;"}) {
        SCOPED_TRACE(grammar);
        Expanded x(grammar, names, kWords);
        ASSERT_NE(x.net, nullptr);
        nnNames *models[1] = {names};
        ASSERT_EQ(applyPhoneModels(x.net, models, 0, &error), 1) << error.text;
        const Paths before = unitPaths(x.net, names, 30, false);
        // Every way of leaving out middle units that stand between two units of the path.
        Paths want;
        for (const std::string &path : before) {
            std::vector<std::string> units;
            for (size_t at = 0; at < path.size();) {
                const size_t end = std::min(path.find(' ', at), path.size());
                units.push_back(path.substr(at, end - at));
                at = end + 1;
            }
            std::vector<size_t> middles;
            for (size_t i = 1; i + 1 < units.size(); ++i)
                if (units[i].find('-') == std::string::npos && units[i] != "a")
                    middles.push_back(i);
            for (uint32_t mask = 0; mask < (1u << middles.size()); ++mask) {
                std::string s;
                for (size_t i = 0, m = 0; i < units.size(); ++i) {
                    const bool skipped = m < middles.size() && middles[m] == i && ((mask >> m) & 1) != 0;
                    m += m < middles.size() && middles[m] == i ? 1 : 0;
                    if (!skipped)
                        s += (s.empty() ? "" : " ") + units[i];
                }
                want.insert(s);
            }
        }
        EXPECT_EQ(addMiddleStateSkips(x.net, models, 1), 1);
        EXPECT_EQ(unitPaths(x.net, names, 30, false), want);
        EXPECT_GT(want.size(), before.size());
    }
}

TEST_F(PhoneModels, NodeOperations)
{
    // A chain y -> e -> s with the word marker w (node 3) after s; the end held as the phone passes hold it.
    grammarNet *net = phoneChain(names, {"y", "e", "s"});
    net->nodes[2].succ[1] = GRAMMAR_RESERVED;
    EXPECT_EQ(connectNodes(net, 0, 2, 1), 1);
    EXPECT_EQ(net->nodes[0].nSucc, 2u);
    EXPECT_EQ(net->nodes[2].nPred, 1u) << "side 1 leaves the predecessors alone";
    EXPECT_EQ(connectNodes(net, 0, 2, 0), 1);
    EXPECT_EQ(net->nodes[0].nSucc, 2u) << "no entry twice";
    EXPECT_EQ(net->nodes[2].nPred, 2u);
    EXPECT_EQ(connectNodes(net, 9, 2, 0), 0);
    EXPECT_EQ(moveArc(net, 0, 2, 1, 1), 1);
    EXPECT_EQ(net->nodes[0].nSucc, 1u);
    EXPECT_EQ(net->nodes[1].nSucc, 2u);
    EXPECT_EQ(net->nodes[1].nPred, 2u);
    EXPECT_EQ(moveArc(net, 0, 2, 1, 1), 0) << "no such arc";
    // A marker link and an edge move as what they are: listed by their node only.
    EXPECT_EQ(moveArc(net, 2, 3, 0, 3), 1);
    EXPECT_EQ(moveArc(net, 2, GRAMMAR_RESERVED, 0, GRAMMAR_RESERVED), 1);
    EXPECT_EQ(net->nodes[3].nPred, 0u);
    EXPECT_EQ(net->nodes[2].nSucc, 0u);
    ASSERT_EQ(net->nodes[0].nSucc, 3u);
    EXPECT_EQ(net->nodes[0].succ[2], GRAMMAR_RESERVED);
    // Appended nodes list nothing and leave every list as it was.
    const uint32_t copy = cloneNodeWithoutArcs(net, 1);
    EXPECT_EQ(copy, 4u);
    EXPECT_EQ(net->nodes[copy].label, net->nodes[1].label);
    EXPECT_EQ(net->nodes[copy].nSucc + net->nodes[copy].nPred, 0u);
    EXPECT_EQ(findOrAddNode(net, 77, 0, 0), 5u) << "no unit 77: a new one";
    EXPECT_EQ(findOrAddNode(net, 77, 0, 0), 5u) << "found";
    EXPECT_EQ(findOrAddNode(net, net->nodes[1].label, 0, 0), 6u) << "phone nodes are no units";
    EXPECT_EQ(net->nodes[0].succ[2], GRAMMAR_RESERVED);
    // A node still named stays; taken out of its neighbours' lists it goes, and the nodes after it move down.
    EXPECT_EQ(deleteNode(net, 1), 0xFFFFFFFFu) << "still named";
    EXPECT_EQ(removeAllConnections(net, 1), 0u);
    EXPECT_EQ(net->nodes[0].nSucc, 2u);
    EXPECT_EQ(net->nodes[2].nPred, 0u);
    EXPECT_EQ(deleteNode(net, 1), 0u);
    EXPECT_EQ(net->nNodes, 6u);
    ASSERT_EQ(net->nodes[0].nSucc, 2u);
    EXPECT_EQ(net->nodes[0].succ[0], 2u) << "the marker now node 2";
    EXPECT_EQ(net->nodes[0].succ[1], GRAMMAR_RESERVED);
    // Exchanged with every reference: the marker (2) and unit 77 (4) trade places.
    swapNodesRelinked(net, 2, 4);
    EXPECT_EQ(net->nodes[0].succ[0], 4u);
    EXPECT_EQ(net->nodes[4].flags, GRAMMAR_TEXT);
    EXPECT_EQ(partitionNodes(net), 1);
    EXPECT_EQ(net->nodes[0].label, 77u) << "the units first";
    EXPECT_EQ(net->nodes[2].flags, GRAMMAR_TEXT) << "then the word marker, then the phones";
    EXPECT_EQ(net->nodes[3].succ[0], 2u) << "y names the marker at its new place";
    freeGrammar(net);
}

} // namespace phone_models_test
