// Pronunciations and grammar expansion: pronunciation texts resolved against a names object (phones, temporary
// phones, durations, names that lie outside their text), the phone paths of each word, the word-end split, and the
// expansion of grammars into phones with their word markers (at the word's end or start, shared by text, identifiers
// after "%") and shared first or last phones.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pronunciation_test {

using Paths = std::set<std::string>;

using search_fixtures::TemporaryPhone;

// Phones a b c e l o s t y n k x (durations per phone), the boundary ".pau", temporary phones tq (2..7) and tu
// (unresolved), and two names that are no names: one whose offset lies past the text, one whose terminator does.
nnNames *testNames()
{
    using search_fixtures::Phone;
    // Each entry gives a name and its shortest and longest duration: the "x" case below expects 4
    // and 20 when no durations are written. The entry index follows the list order, so "far" is
    // entry 12.
    const std::vector<Phone> phones = {{"a", 2, 10}, {"b", 3, 12}, {"c", 1, 5},  {"e", 2, 9},  {"l", 2, 9},
                                       {"o", 2, 9},  {"s", 2, 9},  {"t", 2, 9},  {"y", 2, 9},  {"n", 2, 9},
                                       {"k", 2, 9},  {"x", 4, 20}, {"far", 1, 1}, {".pau", 1, 1}};
    nnNames *names = search_fixtures::namesFixture(phones, {"u0"});
    // The "tq" case below resolves tq to durations 2..7. No case parses "tu", and "zz" is only
    // ever refused.
    const std::vector<TemporaryPhone> temporary = {{"tq", 0, 2, 7}, {"tu", 1, 0, 0}, {"zz", 0, 1, 1}};
    search_fixtures::addTemporaryPhones(names, temporary);
    // "far" points past the text; "zz", the last name, loses its terminator to the text's length.
    names->entries[12].nameOffset = static_cast<int32_t>(names->textALength + 40);
    // Because "zz" was added last, its terminating zero was the text's last byte. Cutting one byte
    // leaves the name unterminated within the text, and "zz" is refused like an unknown phone.
    names->textALength -= 1;
    return names;
}

// Labels below entryCount index the entries directly. Higher labels index the temporary-phone
// maps: label entryCount + 1 reads maps[1], whose value is the name's offset in the same text.
const char *phoneName(const nnNames *names, uint32_t phone)
{
    if (phone < names->entryCount)
        return reinterpret_cast<const char *>(names->textA + names->entries[phone].nameOffset);
    return reinterpret_cast<const char *>(names->textA + names->maps[phone - names->entryCount].value);
}

// An offset outside the pool yields "?" instead of reading past it, so a bad label shows up as a
// failed comparison.
std::string poolText(const grammarNet *net, uint32_t offset)
{
    return offset < net->poolLength ? std::string(reinterpret_cast<const char *>(net->pool + offset)) : "?";
}

std::string netName(const grammarNet *net)
{
    // A net without a name compares as the empty string.
    return net->nameOffset == GRAMMAR_NO_NAME ? "" : poolText(net, net->nameOffset);
}

// Every path of phone names from an entry node to an exit: a node that lists a marker node as successor (the end of
// a word) puts "<marker>" after its phone, or before it when markers stand at the word's start. A path ends at a
// pronunciation's word marker or at the end marker. Paths are cut after 40 nodes (loops).
void walk(const grammarNet *net, const nnNames *names, uint32_t k, bool markerAtStart, std::string path, Paths &out,
          int depth)
{
    // Looped nets (see the "a loop" case) would recurse forever; the depth cut stops them, and
    // such paths are never compared.
    if (depth > 40)
        return;
    const grammarNode &node = net->nodes[k];
    std::string markers;
    // Text-flagged successors are word markers. A phone may list several, and each one is written
    // in successor order.
    for (uint32_t e = 0; e < node.nSucc; ++e)
        if (node.succ[e] < net->nNodes && (net->nodes[node.succ[e]].flags & GRAMMAR_TEXT) != 0)
            markers += " <" + poolText(net, net->nodes[node.succ[e]].label) + ">";
    const std::string phone = std::string(" ") + phoneName(names, node.label);
    // With markers at the word's start, the marker comes before the phone that follows the word
    // boundary. In the "shared suffix" case, "<bat>" is printed ahead of b.
    path += markerAtStart ? markers + phone : phone + markers;
    bool exit = true;
    // The path is passed by value, so each branch extends its own copy. A node with two phone
    // successors yields two paths that share the prefix built so far.
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s < net->nNodes && (net->nodes[s].flags & GRAMMAR_PHONE) != 0) {
            exit = false;
            walk(net, names, s, markerAtStart, path, out, depth + 1);
        }
    }
    // An exit: the end marker follows, or nothing but markers does.
    if (exit || node.succ[node.nSucc - 1] == net->nNodes)
        out.insert(path.substr(1));
}

// Entry nodes are phone nodes whose first predecessor is the start marker. The set both removes
// duplicate paths and sorts them, so expected paths can be listed in any order.
Paths phonePaths(const grammarNet *net, const nnNames *names, bool markerAtStart = false)
{
    Paths out;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if ((net->nodes[k].flags & GRAMMAR_PHONE) != 0 && net->nodes[k].nPred > 0 &&
            net->nodes[k].pred[0] == GRAMMAR_START_MARKER)
            walk(net, names, k, markerAtStart, "", out, 0);
    return out;
}

// Every arc between phones goes forward, the lists agree both ways (markers apart) and are sorted.
void expectOrderedAndConsistent(const grammarNet *net)
{
    // Arcs to the end marker (index nNodes) and to text markers are exempt from the forward and
    // back-link checks. Marker nodes keep no matching predecessor lists.
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        EXPECT_TRUE(std::is_sorted(node.succ, node.succ + node.nSucc)) << "successors of " << k;
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= net->nNodes || (net->nodes[s].flags & GRAMMAR_TEXT) != 0)
                continue;
            // An arc counts as forward only when the successor's index is greater, which requires
            // the phones to be stored in topological order.
            EXPECT_GT(s, k) << "arc " << k << " -> " << s << " goes back";
            const grammarNode &next = net->nodes[s];
            // Each phone arc must also appear in the successor's predecessor list.
            EXPECT_TRUE(std::find(next.pred, next.pred + next.nPred, k) != next.pred + next.nPred);
        }
        // The visited flag must be cleared again once parsing or expansion is done with it.
        EXPECT_EQ(node.flags & GRAMMAR_VISITED, 0);
    }
}

// Each test gets a fresh names object from testNames, freed in TearDown, so mutations made in one
// test never reach another.
class Pronunciations : public ::testing::Test {
protected:
    void SetUp() override { names = testNames(); }
    void TearDown() override { namesFree(names); }
    // The error record is a member, so tests read the code and text of the latest call after it
    // returns.
    grammarNet *parse(const char *pron, const char *word = "w", uint16_t am = 0)
    {
        return parseWordPronunciation(pron, word, names, am, &error);
    }
    nnNames *names = nullptr;
    grError error{};
};

TEST_F(Pronunciations, PhonePathsPerWord)
{
    struct Case {
        const char *pronunciation;
        Paths paths;
        // For example, "(a|b) (c|e)" gives four phones plus the word marker, 5 nodes. "b a|c a"
        // gives 4, because the final a is shared by both paths.
        uint32_t nodes; // phones after merging, and the word marker
    };
    const Case cases[] = {
        {"a b c", {"a b c <w>"}, 4},
        // Two paths that share their first phone once merged.
        {"a b|a c", {"a b <w>", "a c <w>"}, 4},
        {"(a|b) (c|e)", {"a c <w>", "a e <w>", "b c <w>", "b e <w>"}, 5},
        {"a [b] c", {"a c <w>", "a b c <w>"}, 4},
        // a ends the word and leads on to b: its duplicate alone ends the word.
        {"a [b]", {"a <w>", "a b <w>"}, 4},
        {"b a|c a", {"b a <w>", "c a <w>"}, 4},
        {"\\a tq", {"a tq <w>"}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pronunciation);
        grammarNet *net = parse(c.pronunciation);
        ASSERT_NE(net, nullptr) << error.text;
        EXPECT_EQ(error.code, 0u);
        EXPECT_EQ(phonePaths(net, names), c.paths);
        EXPECT_EQ(net->nNodes, c.nodes);
        EXPECT_EQ(netName(net), "w");
        // The pronunciation's word marker is always the last node, and its label is the word text
        // passed to the parser.
        const grammarNode &word = net->nodes[net->nNodes - 1];
        EXPECT_EQ(word.flags, GRAMMAR_TEXT);
        EXPECT_EQ(word.nPred + word.nSucc, 0u) << "the word marker is last, without lists";
        EXPECT_EQ(poolText(net, word.label), "w");
        for (uint32_t k = 0; k + 1 < net->nNodes; ++k) {
            const grammarNode &node = net->nodes[k];
            EXPECT_EQ(node.flags, GRAMMAR_PHONE);
            const uint32_t *begin = node.succ;
            const uint32_t *end = begin + node.nSucc;
            // A phone ends the word when it lists the marker. In "a [b]", the a that continues to
            // b cannot also end the word, so a second a node ends it alone.
            const bool endsWord = std::find(begin, end, net->nNodes - 1) != end;
            if (endsWord) {
                EXPECT_EQ(node.nSucc, 1u) << "a word-final phone leads nowhere else";
            }
        }
        expectOrderedAndConsistent(net);
        freeGrammar(net);
    }
}

TEST_F(Pronunciations, PhonesDurationsAndRefusals)
{
    struct Case {
        const char *pronunciation;
        uint32_t code;
        const char *text;   // error text, or the phone found
        int16_t minDur;
        int16_t maxDur;
    };
    // Code 5 covers unknown phones and malformed or out-of-range durations, code 3 a pronunciation
    // that can be entirely empty, and code 2 the last case's input. Refusals quote the offending
    // token. Duration overrides on x must give exactly two integers with a nonzero maximum. On tq,
    // 3..4 is accepted while 0,9 and 9,0 are refused.
    const Case cases[] = {
        {"x", 0, "x", 4, 20},
        {"x,3,9", 0, "x", 3, 9},
        {"x,0,9", 0, "x", 0, 9},
        {"tq", 0, "tq", 2, 7},
        {"tq,3,4", 0, "tq", 3, 4},
        {"x,3", 5, "x,3", 0, 0},
        {"x,3,9,1", 5, "x,3,9,1", 0, 0},
        {"x,,9", 5, "x,,9", 0, 0},
        {"x,3,0", 5, "x,3,0", 0, 0},
        {"x,-1,9", 5, "x,-1,9", 0, 0},
        {"x,32768,9", 5, "x,32768,9", 0, 0},
        {"tq,0,9", 5, "tq,0,9", 0, 0},
        {"tq,9,0", 5, "tq,9,0", 0, 0},
        {"a qq", 5, "qq", 0, 0},
        {"X", 5, "X", 0, 0},
        // Names that lie outside the names object's text match nothing.
        {"far", 5, "far", 0, 0},
        {"zz", 5, "zz", 0, 0},
        {"", 3, "Empty statement", 0, 0},
        {"[a]", 3, "Empty statement", 0, 0},
        {"a|[b]", 3, "Empty statement", 0, 0},
        {"a) | (b", 3, "Did not expect \")\" at \") | (b\"", 0, 0},
        {"a \xC3", 2, "\xC3) w", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pronunciation);
        // Model 3 checks that the acoustic model passed to the parser reaches both the phone and
        // the word marker.
        grammarNet *net = parse(c.pronunciation, "w", 3);
        EXPECT_EQ(error.code, c.code);
        if (c.code != 0) {
            EXPECT_EQ(net, nullptr);
            EXPECT_STREQ(error.text, c.text);
            continue;
        }
        ASSERT_NE(net, nullptr);
        // One phone and its word marker.
        ASSERT_EQ(net->nNodes, 2u);
        const grammarNode &phone = net->nodes[0];
        EXPECT_STREQ(phoneName(names, phone.label), c.text);
        EXPECT_EQ(phone.minDur, c.minDur);
        EXPECT_EQ(phone.maxDur, c.maxDur);
        EXPECT_EQ(phone.acousticModel, 3);
        EXPECT_EQ(net->nodes[1].acousticModel, 3);
        // A freshly parsed pronunciation carries no word score or garbage value; expansion sets
        // those from the grammar's words.
        EXPECT_EQ(phone.wordScore | phone.garbage, 0);
        freeGrammar(net);
    }
    // Without a pronunciation the code is 1. Without a names object it is 5, the same code as an
    // unknown phone.
    EXPECT_EQ(parseWordPronunciation(nullptr, "w", names, 0, &error), nullptr);
    EXPECT_EQ(error.code, 1u);
    EXPECT_EQ(parseWordPronunciation("a", "w", nullptr, 0, &error), nullptr);
    EXPECT_EQ(error.code, 5u);
}

TEST_F(Pronunciations, WordsWithBlanksAndBracketsStayOneWord)
{
    // These labels contain characters that are pronunciation syntax (blank, "|", brackets,
    // backslash). As word labels they are kept verbatim as both the net's name and the marker's
    // text.
    for (const char *word : {"new york", "a|b", "(x)", "[noise]", "back\\slash"}) {
        SCOPED_TRACE(word);
        grammarNet *net = parse("a b", word);
        ASSERT_NE(net, nullptr) << error.text;
        EXPECT_EQ(netName(net), word);
        EXPECT_EQ(net->nNodes, 3u);
        const std::string marker = std::string("<") + word + ">";
        EXPECT_EQ(phonePaths(net, names), Paths{"a b " + marker});
        freeGrammar(net);
    }
}

// A grammar network of words built by hand: labels, acoustic models and arcs (entry and exit nodes as in buildNet).
grammarNet *grammarOf(const std::vector<std::string> &words, const std::vector<std::pair<uint32_t, uint32_t>> &arcs,
                      const std::vector<uint16_t> &models = {})
{
    // The grammar net gets one text node per word, grown through addGrammarNode. Arcs are
    // collected into sets first, so duplicate arcs collapse and each list comes out sorted.
    const uint32_t n = static_cast<uint32_t>(words.size());
    grammarNet *net = nullptr;
    for (uint32_t k = 0; k < n; ++k)
        net = addGrammarNode(net);
    // The pool starts with "g" and its terminator, so offset 0 is the net's name, which the
    // expansion tests expect to see again as "g".
    std::vector<uint8_t> pool = {'g', 0};
    std::vector<std::set<uint32_t>> pred(n), succ(n);
    for (const auto &[u, v] : arcs) {
        succ[u].insert(v);
        pred[v].insert(u);
    }
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &node = net->nodes[k];
        node.flags = GRAMMAR_TEXT;
        node.label = static_cast<uint32_t>(pool.size());
        pool.insert(pool.end(), words[k].begin(), words[k].end());
        pool.push_back(0);
        node.acousticModel = k < models.size() ? models[k] : 0;
        std::vector<uint32_t> p(pred[k].begin(), pred[k].end()), s(succ[k].begin(), succ[k].end());
        // A word without predecessors is an entry and points at the start marker. A word without
        // successors is an exit and points at n, one past the last node. For words {"yes","no"}
        // and arc {0,1}, node 0 gets pred {START} and succ {1}, and node 1 gets pred {0} and succ
        // {2}.
        if (p.empty())
            p.push_back(GRAMMAR_START_MARKER);
        if (s.empty())
            s.push_back(n);
        // The lists that addGrammarNode left are released before they are replaced by copies of
        // the computed vectors.
        dbFree(node.pred);
        dbFree(node.succ);
        node.pred = search_fixtures::dbCopy(p);
        node.succ = search_fixtures::dbCopy(s);
        node.nPred = static_cast<uint32_t>(p.size());
        node.nSucc = static_cast<uint32_t>(s.size());
    }
    // The pool is replaced in the same way, and its length must match the copy, since poolText
    // relies on it.
    dbFree(net->pool);
    net->pool = search_fixtures::dbCopy(pool);
    net->poolLength = static_cast<uint32_t>(pool.size());
    net->nameOffset = 0;
    return net;
}

// The parsed pronunciations belong to prons. They are freed before the base TearDown frees the
// names they were resolved against.
class Expansion : public Pronunciations {
protected:
    void TearDown() override
    {
        for (grammarNet *p : prons)
            freeGrammar(p);
        Pronunciations::TearDown();
    }
    // ASSERT_NE returns from this helper only, so a failed parse leaves prons unchanged and the
    // test carries on.
    void pronounce(const char *word, const char *pron, uint16_t am = 0)
    {
        grammarNet *p = parse(pron, word, am);
        ASSERT_NE(p, nullptr) << error.text;
        prons.push_back(p);
    }
    // Every pronunciation parsed so far is offered to the expansion, and the fixture's error
    // record receives its report.
    grammarNet *expand(const grammarNet *grammar, bool ids = false, bool atStart = false)
    {
        return expandGrammar(grammar, prons.data(), static_cast<uint32_t>(prons.size()), ids, atStart, &error);
    }
    std::vector<grammarNet *> prons;
};

TEST_F(Expansion, WordsBecomePhonesWithTheirMarkers)
{
    pronounce("yes", "y e s");
    pronounce("yellow", "y e l o");
    pronounce("no", "n o|n a");
    pronounce("bat", "b a t");
    pronounce("cat", "k a t");
    struct Case {
        const char *what;
        std::vector<std::string> words;
        std::vector<std::pair<uint32_t, uint32_t>> arcs;
        bool ids;
        bool atStart;
        Paths paths;
        uint32_t nodes;
        std::vector<std::string> markers; // the last nodes, in order
    };
    // Node counts are phones plus markers. "shared prefix" gives y e s l o plus two markers, 7
    // nodes. "one marker per text" gives six phones but a single "<1>" marker, because both words
    // report id 1: 7 nodes.
    const Case cases[] = {
        {"alternatives", {"yes", "no"}, {}, false, false, {"y e s <yes>", "n o <no>", "n a <no>"}, 8, {"yes", "no"}},
        {"a sequence", {"yes", "no"}, {{0, 1}}, false, false, {"y e s <yes> n o <no>", "y e s <yes> n a <no>"}, 8,
         {"yes", "no"}},
        // Shared first phones: y e once, then s and l o.
        {"shared prefix", {"yes", "yellow"}, {}, false, false, {"y e s <yes>", "y e l o <yellow>"}, 7,
         {"yes", "yellow"}},
        // Markers at the word's start: the last phones are shared instead.
        {"shared suffix", {"bat", "cat"}, {}, false, true, {"<bat> b a t", "<cat> k a t"}, 6, {"bat", "cat"}},
        {"identifiers", {"yes%7", "no%%x"}, {}, true, false, {"y e s <7>", "n o <x>", "n a <x>"}, 8, {"7", "x"}},
        {"whole labels", {"yes%7", "no,rule"}, {}, false, false, {"y e s <yes%7>", "n o <no,rule>", "n a <no,rule>"},
         8, {"yes%7", "no,rule"}},
        {"one marker per text", {"yes%1", "no%1"}, {}, true, false, {"y e s <1>", "n o <1>", "n a <1>"}, 7, {"1"}},
        {"a loop", {"no"}, {{0, 0}}, false, false, {}, 4, {"no"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        grammarNet *grammar = grammarOf(c.words, c.arcs);
        grammarNet *net = expand(grammar, c.ids, c.atStart);
        ASSERT_NE(net, nullptr) << error.text;
        EXPECT_EQ(error.code, 0u);
        // The looped case has no phone path to compare, since its entries are not reached as clean
        // start-to-exit paths.
        if (!c.paths.empty()) {
            EXPECT_EQ(phonePaths(net, names, c.atStart), c.paths);
        }
        EXPECT_EQ(net->nNodes, c.nodes);
        EXPECT_EQ(netName(net), "g");
        // Markers are the last nodes. With 8 nodes and 2 markers, nodes 6 and 7 must be "yes" and
        // "no" in that order.
        const uint32_t firstMarker = net->nNodes - static_cast<uint32_t>(c.markers.size());
        for (uint32_t k = 0; k < net->nNodes; ++k) {
            const grammarNode &node = net->nodes[k];
            if (k < firstMarker) {
                EXPECT_EQ(node.flags, GRAMMAR_PHONE) << k;
            } else {
                EXPECT_EQ(node.flags, GRAMMAR_TEXT) << k;
                EXPECT_EQ(poolText(net, node.label), c.markers[k - firstMarker]);
            }
        }
        // The grammar itself is left alone.
        EXPECT_EQ(grammar->nodes[0].flags, GRAMMAR_TEXT);
        // Expansion must not rewrite the input grammar's nodes or pool.
        EXPECT_EQ(poolText(grammar, grammar->nodes[0].label), c.words[0]);
        freeGrammar(net);
        freeGrammar(grammar);
    }
}

TEST_F(Expansion, ALoopedWordRunsFromItsLastPhonesToItsFirst)
{
    pronounce("no", "n o|n a");
    grammarNet *grammar = grammarOf({"no"}, {{0, 0}});
    grammarNet *net = expand(grammar);
    ASSERT_NE(net, nullptr) << error.text;
    // The two pronunciations share n, so the phones are n, o and a, and the fourth node is the
    // word marker.
    ASSERT_EQ(net->nNodes, 4u); // n, o, a, <no>
    std::set<std::pair<std::string, std::string>> arcs;
    // Only arcs among the three phones are collected, which leaves out the arcs to the marker. The
    // self-loop on the word must appear as o→n and a→n.
    for (uint32_t k = 0; k < 3; ++k)
        for (uint32_t e = 0; e < net->nodes[k].nSucc; ++e)
            if (net->nodes[k].succ[e] < 3)
                arcs.insert({phoneName(names, net->nodes[k].label),
                             phoneName(names, net->nodes[net->nodes[k].succ[e]].label)});
    EXPECT_EQ(arcs, (std::set<std::pair<std::string, std::string>>{{"n", "o"}, {"n", "a"}, {"o", "n"}, {"a", "n"}}));
    freeGrammar(net);
    freeGrammar(grammar);
}

TEST_F(Expansion, PhonesTakeTheWordsValues)
{
    pronounce("yes", "y e s");
    // Two pronunciations of the same word, one for model 0 and one for model 1. Each grammar word
    // must pick the one that matches its own acoustic model.
    pronounce("yes", "e s", 1);
    // Word k uses model k, so each phone's acousticModel identifies its word. For example, a phone
    // of the second word expects garbage 12, prior -6, durWeight 301, and a score of 8 on its s
    // only.
    grammarNet *grammar = grammarOf({"yes", "yes"}, {{0, 1}}, {0, 1});
    for (uint32_t k = 0; k < 2; ++k) {
        grammar->nodes[k].garbage = static_cast<int16_t>(11 + k);
        grammar->nodes[k].prior = static_cast<int16_t>(-5 - static_cast<int>(k));
        grammar->nodes[k].durWeight = static_cast<uint16_t>(300 + k);
        grammar->nodes[k].wordScore = static_cast<int16_t>(7 + k);
    }
    grammarNet *net = expand(grammar);
    ASSERT_NE(net, nullptr) << error.text;
    // The e s path has the model-1 pronunciation.
    EXPECT_EQ(phonePaths(net, names), Paths{"y e s <yes> e s <yes>"}) << "each word takes its model's pronunciation";
    ASSERT_EQ(net->nNodes, 6u);
    for (uint32_t k = 0; k < 5; ++k) {
        const grammarNode &phone = net->nodes[k];
        const uint32_t w = phone.acousticModel;
        EXPECT_EQ(phone.garbage, 11 + static_cast<int>(w));
        EXPECT_EQ(phone.prior, -5 - static_cast<int>(w));
        EXPECT_EQ(phone.durWeight, 300 + w);
        const bool last = std::string(phoneName(names, phone.label)) == "s";
        EXPECT_EQ(phone.wordScore, last ? 7 + static_cast<int>(w) : 0) << "the marker's phone carries the score";
    }
    freeGrammar(net);
    freeGrammar(grammar);
}

TEST_F(Expansion, WordsWithoutPronunciationFail)
{
    // The only pronunciation is for model 1, while the grammar's word uses model 0, so expansion
    // finds nothing to use.
    pronounce("yes", "y e s", 1);
    grammarNet *grammar = grammarOf({"yes%3,top"}, {});
    EXPECT_EQ(expand(grammar), nullptr);
    EXPECT_EQ(error.code, 5u);
    // The error quotes the whole word label, including the text after "%".
    EXPECT_STREQ(error.text, "yes%3,top") << "a pronunciation of another acoustic model does not count";
    // With no pronunciations at all, the code is still 5.
    EXPECT_EQ(expandGrammar(grammar, nullptr, 0, 0, 0, &error), nullptr);
    EXPECT_EQ(error.code, 5u);
    EXPECT_EQ(expandGrammar(nullptr, nullptr, 0, 0, 0, &error), nullptr);
    EXPECT_NE(error.code, 0u);
    freeGrammar(grammar);
}

TEST_F(Expansion, ParsedGrammarsExpandToTheirWordsPronunciations)
{
    pronounce("yes", "y e s");
    pronounce("yellow", "y e l o|y a l o");
    pronounce("no", "n o");
    grError parseError{};
    // The grammar is parsed from text, with a rule reference and an optional word. Six phone paths
    // are expected: each of three word pronunciations, either alone or followed by "n o <no>".
    grammarNet *grammar = parseGrammar("$a = yes | yellow; $b = $a [no];", 0, nullptr, nullptr, &parseError);
    ASSERT_NE(grammar, nullptr) << parseError.text;
    grammarNet *net = expand(grammar);
    ASSERT_NE(net, nullptr) << error.text;
    EXPECT_EQ(phonePaths(net, names), (Paths{"y e s <yes>", "y e l o <yellow>", "y a l o <yellow>",
                                             "y e s <yes> n o <no>", "y e l o <yellow> n o <no>",
                                             "y a l o <yellow> n o <no>"}));
    // Once topologicalOrder has run, every arc between phones must point forward and every list
    // must stay sorted and consistent.
    topologicalOrder(net, 1);
    expectOrderedAndConsistent(net);
    freeGrammar(net);
    freeGrammar(grammar);
}

} // namespace pronunciation_test
