// The grammar language parser: every failure a text can meet with its code and message, the language's edge cases,
// rule paths in the labels, attribute statements (most specific wins, the earlier on ties), the word order and the
// phonology rules; the accepted label sequences against an independent reading of the language in Python, and UTF-8
// decoding against Python's codec and RFC 2279.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Recognizer/Grammar/GrammarLanguageCases.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Grammar/GrammarParser.h"
#include "support/OracleValues.h"

namespace grammar_parser_test {

using Sequence = std::vector<std::string>;

std::string labelOf(const grammarNet *net, uint32_t node)
{
    // The pool is byte storage and a node's label field is an offset into it; the label is read
    // from there up to its terminating zero byte.
    return reinterpret_cast<const char *>(net->pool + net->nodes[node].label);
}

// Labels come out in node-index order, so comparing them against a vector also checks the order of
// the nodes.
std::vector<std::string> labels(const grammarNet *net)
{
    std::vector<std::string> out;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        out.push_back(labelOf(net, k));
    return out;
}

// Linear search over the first count entries; a count of zero finds nothing.
bool listed(const uint32_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t k = 0; k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}

// Every label sequence of up to maxLength labels from an entry node to an exit node; empty nodes add no label.
std::set<Sequence> sequences(const grammarNet *net, size_t maxLength)
{
    // Collects each label sequence whose walk reached the exit marker; being a set, paths that
    // spell the same labels count once.
    std::set<Sequence> out;
    // The frontier holds pairs of a node and the labels read so far; the set drops identical
    // pairs, so paths through empty nodes that rejoin do not multiply.
    std::set<std::pair<uint32_t, Sequence>> layer;
    // Entry nodes are those whose predecessor list holds GRAMMAR_START_MARKER; an empty entry node
    // starts its path with no label.
    for (uint32_t k = 0; k < net->nNodes; ++k)
        if (listed(net->nodes[k].pred, net->nodes[k].nPred, GRAMMAR_START_MARKER))
            layer.insert({k, (net->nodes[k].flags & GRAMMAR_EMPTY) != 0 ? Sequence{} : Sequence{labelOf(net, k)}});
    // Each round follows one more arc from every frontier pair; pairs stop growing once their
    // labels reach maxLength.
    while (!layer.empty()) {
        std::set<std::pair<uint32_t, Sequence>> next;
        for (const auto &[node, seq] : layer) {
            const grammarNode &n = net->nodes[node];
            for (uint32_t e = 0; e < n.nSucc; ++e) {
                // A successor index equal to nNodes is the exit marker, not a node, so the
                // sequence is recorded whatever its length.
                if (n.succ[e] == net->nNodes) {
                    out.insert(seq);
                } else if (seq.size() < maxLength) {
                    Sequence longer = seq;
                    // An empty successor is still walked but contributes no label, which is how
                    // optional and repeated groups yield shorter sequences.
                    if ((net->nodes[n.succ[e]].flags & GRAMMAR_EMPTY) == 0)
                        longer.push_back(labelOf(net, n.succ[e]));
                    next.insert({n.succ[e], longer});
                }
            }
        }
        // The next frontier replaces the current one; when no pair can move further the set is
        // empty and the walk ends.
        layer = std::move(next);
    }
    return out;
}

// Both directions of every arc agree, lists are sorted, and every index is a node or a marker.
void expectConsistent(const grammarNet *net)
{
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &n = net->nodes[k];
        for (uint32_t e = 0; e < n.nSucc; ++e) {
            // A successor may equal nNodes, the exit marker. The ASSERT returns from this function
            // before a larger index could be used to reach into the node array.
            ASSERT_LE(n.succ[e], net->nNodes);
            if (e > 0) {
                // Strictly increasing successors mean the list is sorted and holds no duplicate
                // arc.
                EXPECT_LT(n.succ[e - 1], n.succ[e]) << "node " << k;
            }
            // The exit marker has no node, so it has no predecessor list to check.
            if (n.succ[e] < net->nNodes) {
                EXPECT_TRUE(listed(net->nodes[n.succ[e]].pred, net->nodes[n.succ[e]].nPred, k));
            }
        }
        for (uint32_t e = 0; e < n.nPred; ++e) {
            // The only predecessor that is not a node is the start marker.
            ASSERT_TRUE(n.pred[e] < net->nNodes || n.pred[e] == GRAMMAR_START_MARKER);
            if (n.pred[e] != GRAMMAR_START_MARKER) {
                EXPECT_TRUE(listed(net->nodes[n.pred[e]].succ, net->nodes[n.pred[e]].nSucc, k));
            }
        }
        // Every node must carry exactly GRAMMAR_TEXT, so this check only passes on networks with
        // no empty nodes left; the parseGrammar results checked here, including those with
        // optional groups, meet it.
        EXPECT_EQ(n.flags, GRAMMAR_TEXT) << "node " << k;
        // The label offset must fall inside the pool that labelOf reads from.
        EXPECT_LT(n.label, net->poolLength);
    }
}

// Selects which entry point a failure case is driven through.
enum class Call { Grammar, Expansion, ClosingBracket, CorruptAttribute };

// One input text with the error code and message the call must leave in the error record.
struct Failure {
    Call call;
    std::string text;
    uint32_t code;
    std::string message;
};

// A count of zero or less gives an empty string.
std::string repeated(const std::string &part, int times)
{
    std::string out;
    for (int k = 0; k < times; ++k)
        out += part;
    return out;
}

// Rules of 2048 words named 2049 times ask for more nodes than a network may hold.
std::string tooManyNodes()
{
    // 2048 × 2049 = 4,196,352 nodes, which is 2048 more than the 4,194,304 (1 << 22) words of the
    // next case's group.
    return "$w = " + repeated("w ", 2048) + ";$x = " + repeated("$w ", 2049) + ";";
}

// A group of as many words as a network may hold fits alone, but not beside one more word.
std::string groupTooLargeForItsPlace()
{
    // 1 << 22 = 4,194,304 copies of "a ", about eight megabytes of text; the trailing b is the one
    // word too many.
    return "(" + repeated("a ", 1 << 22) + ") b";
}

TEST(GrammarParser, EveryFailureHasItsCodeAndMessage)
{
    // 257 nested groups, one more than the 256 that GroupsNestAsDeepAsAllowed accepts.
    const std::string deep = "$a = " + repeated("(", 257) + "x" + repeated(")", 257) + ";";
    // Code 2 goes with bad UTF-8, and its message is the text from the offending byte on. Code 4
    // names the unresolved reference as written. Code 9 comes from expansions with a stray closing
    // bracket, and code 12 from brackets of mismatched kinds or internal states.
    const Failure cases[] = {
        {Call::Grammar, "", 3, "Failed to compile grammar"},
        {Call::Grammar, " \t\r\n", 3, "Failed to compile grammar"},
        {Call::Grammar, "hello;", 3, "Failed to compile grammar"},
        {Call::Grammar, "$a = x \xC3(;", 2, "\xC3(;"},
        {Call::Grammar, "$a = \xC0\xAF;", 2, "\xC0\xAF;"},
        {Call::Grammar, "$a = x;\xFE", 2, "\xFE"},
        {Call::Grammar, "$a = x \xE2\x82", 2, "\xE2\x82"},
        {Call::Grammar, "$a = x, y;", 3, "Commas are not allowed in grammar definitions"},
        {Call::Grammar, "$a = x;prior: $a 1,5;", 3, "Commas are not allowed in grammar definitions"},
        {Call::Grammar, "$a = hello | [world];", 3, "Empty statement"},
        {Call::Grammar, "$a = [world];", 3, "Empty statement"},
        {Call::Grammar, "$a = x |;", 3, "Empty statement"},
        {Call::Grammar, "$a = {x} [y];", 3, "Empty statement"},
        {Call::Grammar, "$a = (x y;", 3, "No matching \")\" in: (x y"},
        {Call::Grammar, "$a = x <y [z;", 3, "No matching \">\" in: <y [z"},
        {Call::Grammar, "$a = x; prior: $b 1;", 3, "Instance spec '$b' doesn't match anything"},
        {Call::Grammar, "$a = x; prior: x 1; prior: x 2;", 3, "Instance spec 'x' doesn't match anything"},
        {Call::Grammar, "$a = x y; $b = $a; garbage: $b/$a/q 1;", 3,
         "Instance spec '$b/$a/q' doesn't match anything"},
        {Call::Grammar, "$a x = y;", 3, "Did not expect \"x\" at \"x = y;\""},
        {Call::Grammar, "$a = x; prior x: 1;", 3, "Did not expect \"x\" at \"x: 1;\""},
        {Call::Grammar, "$a = x; prior;", 3, "Did not expect \";\" at \";\""},
        {Call::Grammar, "$a = x; pryor: x 1;", 3, "Invalid attribute name at \"pryor: x 1;\""},
        {Call::Grammar, "$a = x; prior: x 1; $b = y;", 3, "Invalid attribute name at \"$b = y;\""},
        {Call::Grammar, "$a = x; prior: x 1.5e3;", 3, "Invalid attribute value at \"1.5e3;\""},
        {Call::Grammar, "$a = x; prior: x;", 3, "Invalid attribute value at \";\""},
        {Call::Grammar, "$a = x; phonology: x never;", 3, "Invalid attribute value at \"never;\""},
        {Call::Grammar, "$a = x; acousticmodel: x 1.0;", 3, "Invalid attribute value at \"1.0;\""},
        {Call::Grammar, "$a = x; acousticmodel: x 65536;", 3, "Invalid attribute value at \"65536;\""},
        {Call::Grammar, "$a = x; garbage: x 2147483648;", 3, "Invalid attribute value at \"2147483648;\""},
        {Call::Grammar, "$a = x; prior: x -2147483649;", 3, "Invalid attribute value at \"-2147483649;\""},
        {Call::Grammar, "$a = x; durW: x -1;", 3, "Invalid attribute value at \"-1;\""},
        {Call::Grammar, "$a = x; durW: x 4294967296;", 3, "Invalid attribute value at \"4294967296;\""},
        {Call::Grammar, "$a = x; widorder: ;", 3, "Invalid attribute value at \";\""},
        {Call::Grammar, "$a = word", 3, "No ending \";\""},
        {Call::Grammar, "$a = x;$a = y;", 3, "Redefinition of variable \"a\" at $a = y;"},
        {Call::Grammar, "a = x; $b = y; $a = z;", 3, "Redefinition of variable \"a\" at $a = z;"},
        {Call::Grammar, "$a = x; widorder: x; widorder: y;", 3, "widorder can only be specified once in a grammar"},
        {Call::Grammar, "= x;", 3, "utf8_getNextStatement state 0 = x;"},
        {Call::Grammar, "$ = x;", 3, "utf8_getNextStatement state 1 $ = x;"},
        {Call::Grammar, "$a = x; prior", 3, "utf8_getNextAttribute state 1 prior"},
        {Call::Grammar, "$a = x; prior: x", 3, "utf8_getNextAttribute state 2 prior: x"},
        {Call::Grammar, "$a = x; prior: x 1", 3, "utf8_getNextAttribute state 3 prior: x 1"},
        {Call::Grammar, deep, 3, "Failed to compile grammar"},
        {Call::Grammar, tooManyNodes(), 3, "Failed to compile grammar"},
        {Call::Grammar, "$a = $b;", 4, "$b"},
        {Call::Grammar, "$a = x; $b = y $c%q;", 4, "$c%q"},
        {Call::Grammar, "$a = x; $b = $b;", 4, "$b"},
        {Call::Grammar, "$ab = x; $b = $a;", 4, "$a"},
        {Call::Expansion, groupTooLargeForItsPlace(), 3, "Failed to compile grammar"},
        {Call::Expansion, "(a })", 9, "}"},
        {Call::Expansion, "x [a b>]", 9, ">"},
        {Call::Grammar, "$a = (x];", 12, ""},
        {Call::Grammar, "$a = x [<y]>;", 12, ""},
        {Call::ClosingBracket, "x)", 12, "Internal error 1"},
        {Call::CorruptAttribute, "$a = x;", 12, "Corrupted attribute type"},
    };
    // Each case starts from a record holding code 99 and "stale", so matching values prove the
    // call wrote both fields.
    for (const Failure &c : cases) {
        grError error;
        error.code = 99;
        std::strcpy(error.text, "stale");
        switch (c.call) {
        // Outputs start as null so the checks below show a failed parse leaves them unset.
        case Call::Grammar: {
            widorder *order = nullptr;
            grPhonology *phonology = nullptr;
            // Only the first 200 characters are printed, since some inputs are megabytes long.
            EXPECT_EQ(parseGrammar(c.text.c_str(), 1, &order, &phonology, &error), nullptr) << c.text.substr(0, 200);
            EXPECT_EQ(order, nullptr);
            EXPECT_EQ(phonology, nullptr);
            break;
        }
        case Call::Expansion:
            // The expansion is given its length explicitly and named "w"; the 0 turns off the
            // bracket forms that the expansion test below enables with 1.
            EXPECT_EQ(parseExpansion(c.text.c_str(), static_cast<uint32_t>(c.text.size()), "w", 0, &error), nullptr);
            break;
        case Call::ClosingBracket:
            // Zero is this call's failure result; here it fails with code 12 even though the text
            // does contain a ')'.
            EXPECT_EQ(findClosingBracket(c.text.c_str(), static_cast<uint32_t>(c.text.size()), ')', 1, &error), 0u);
            break;
        // A valid network is built first; applyAttribute is then handed a phonology-typed
        // attribute, which it rejects as corrupted.
        case Call::CorruptAttribute: {
            grammarNet *net = parseGrammar(c.text.c_str(), 1, nullptr, nullptr, &error);
            ASSERT_NE(net, nullptr);
            grAttribute attribute{};
            attribute.type = GRAMMAR_ATTR_PHONOLOGY;
            // One specificity slot per node per attribute type, indexed node ×
            // GRAMMAR_ATTRIBUTE_TYPES + type, all starting unset.
            std::vector<uint32_t> specificity(net->nNodes * GRAMMAR_ATTRIBUTE_TYPES, GRAMMAR_NO_SPECIFICITY);
            EXPECT_EQ(applyAttribute(net, &attribute, "a", specificity.data(), &error), 0);
            freeGrammar(net);
            break;
        }
        }
        EXPECT_EQ(error.code, c.code) << c.text.substr(0, 200);
        EXPECT_EQ(std::string(error.text), c.message) << c.text.substr(0, 200);
    }
    // A null text fails with code 1 and an empty message.
    grError error{};
    EXPECT_EQ(parseGrammar(nullptr, 0, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error.code, 1u);
    EXPECT_STREQ(error.text, "");
    // Without an error record even valid text yields null.
    EXPECT_EQ(parseGrammar("$a = x;", 0, nullptr, nullptr, nullptr), nullptr);
}

TEST(GrammarParser, SuccessClearsTheErrorRecord)
{
    grError error;
    error.code = 7;
    std::strcpy(error.text, "stale");
    // A successful parse resets the record to code 0 and an empty message, overwriting the stale
    // values.
    grammarNet *net = parseGrammar("$a = x;", 0, nullptr, nullptr, &error);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(error.code, 0u);
    EXPECT_STREQ(error.text, "");
    freeGrammar(net);
}

struct Accepted {
    std::string text;
    std::set<Sequence> paths;
};

TEST(GrammarParser, EdgeCasesOfTheLanguage)
{
    // Brackets glued inside a word stay part of its label ("a(b)", "x[y]"), and escaped spaces,
    // bars and brackets stay escaped. A rule name without $ is accepted. With paths capped at four
    // labels, <x> shows one to three repeats and {x} zero to three.
    const Accepted cases[] = {
        {"$a = hello [world];", {{"hello"}, {"hello", "world"}}},
        {"$a = a(b);", {{"a(b)"}}},
        {"$a = a(b c);", {{"a(b", "c)"}}},
        {"$a = (a)b;", {{"a", "b"}}},
        {"$a = (a)(b)|c;", {{"a", "b"}, {"c"}}},
        {"$a = x\\ y z\\|w;", {{"x\\ y", "z\\|w"}}},
        {"$a = \\(x y\\);", {{"\\(x", "y\\)"}}},
        {"$a = x[y];", {{"x[y]"}}},
        {"  a\t=\n x  |y ;", {{"x"}, {"y"}}},
        {"$a = <x> y;", {{"x", "y"}, {"x", "x", "y"}, {"x", "x", "x", "y"}}},
        {"$a = {x} y;", {{"y"}, {"x", "y"}, {"x", "x", "y"}, {"x", "x", "x", "y"}}},
        {"$a = ((((x))));", {{"x"}}},
        {"$a = (x | (y z)) w;", {{"x", "w"}, {"y", "z", "w"}}},
        {"$a = x () y;", {{"x", "y"}}},
        // Empty nodes that lead to empty nodes, and a loop through one.
        {"$a = [x] [y] z;", {{"z"}, {"x", "z"}, {"y", "z"}, {"x", "y", "z"}}},
        {"$a = {[x]} y;", {{"y"}, {"x", "y"}, {"x", "x", "y"}, {"x", "x", "x", "y"}}},
        {"$a = x;  ", {{"x"}}},
        {"$a = \xC3\xA9t\xC3\xA9 \xF0\x9F\x8E\xB5;", {{"\xC3\xA9t\xC3\xA9", "\xF0\x9F\x8E\xB5"}}},
    };
    for (const Accepted &c : cases) {
        grError error{};
        // Keep flag 0, so labels carry no rule paths and match the plain words listed above.
        grammarNet *net = parseGrammar(c.text.c_str(), 0, nullptr, nullptr, &error);
        ASSERT_NE(net, nullptr) << c.text << ": " << error.text;
        EXPECT_EQ(sequences(net, 4), c.paths) << c.text;
        expectConsistent(net);
        freeGrammar(net);
    }
}

TEST(GrammarParser, GroupsNestAsDeepAsAllowed)
{
    // 256 levels of nesting are still accepted.
    const std::string nested = "$a = " + repeated("(", 256) + "x" + repeated(")", 256) + ";";
    // 255 groups, each opening after a word, nest as deep as the 256 above without any run of bare
    // parentheses.
    const std::string chained = "$a = " + repeated("x (", 255) + "y" + repeated(")", 255) + ";";
    for (const std::string &text : {nested, chained}) {
        grError error{};
        grammarNet *net = parseGrammar(text.c_str(), 0, nullptr, nullptr, &error);
        ASSERT_NE(net, nullptr) << error.text;
        // The innermost word is the last node of the network.
        EXPECT_EQ(labelOf(net, net->nNodes - 1), text == nested ? "x" : "y");
        freeGrammar(net);
    }
}

TEST(GrammarParser, LabelsKeepOrLoseTheirRulePaths)
{
    // x%1 in $d reached through $d%q inside $n becomes "x%q,d,n"; y, with no suffix, also takes
    // the %q. Through the bare $d% both take "%%". Words met directly in $top get no path, and the
    // second $d use in $top gives "x%1,d" and "y,d".
    const char *text = "$d = x%1 y; $n = $d%q | z | $d%; $top = $n w $d;";
    const std::vector<std::string> kept = {"x%q,d,n", "y%q,d,n", "z,n", "x%%,d,n", "y%%,d,n", "w", "x%1,d", "y,d"};
    const std::vector<std::string> stripped = {"x%q", "y%q", "z", "x%%", "y%%", "w", "x%1", "y"};
    for (int32_t keep : {1, 0}) {
        grError error{};
        grammarNet *net = parseGrammar(text, keep, nullptr, nullptr, &error);
        ASSERT_NE(net, nullptr) << error.text;
        std::vector<std::string> got = labels(net);
        // A multiset, because the node order is not checked here and labels may repeat.
        std::multiset<std::string> want(keep != 0 ? kept.begin() : stripped.begin(),
                                        keep != 0 ? kept.end() : stripped.end());
        EXPECT_EQ(std::multiset<std::string>(got.begin(), got.end()), want);
        // The network is named after $top; the name is stored without its $.
        EXPECT_STREQ(reinterpret_cast<const char *>(net->pool + net->nameOffset), "top");
        expectConsistent(net);
        if (keep == 0) {
            // "top" plus its terminating zero byte. The stripped labels add 4+4+2+4+4+2+4+2 = 26
            // bytes, so the pool must be exactly 30 bytes long.
            size_t used = 4; // the name
            for (const std::string &l : got)
                used += l.size() + 1;
            EXPECT_EQ(net->poolLength, used) << "the pool holds the spoken parts only";
        }
        freeGrammar(net);
    }
}

// Each node's prior, garbage, duration weight and acoustic model after the statements, by its label.
struct NodeValues {
    int16_t prior, garbage;
    uint16_t durWeight, acousticModel;
    // Field-wise equality, needed for EXPECT_EQ to compare the maps below.
    bool operator==(const NodeValues &o) const
    {
        return prior == o.prior && garbage == o.garbage && durWeight == o.durWeight && acousticModel == o.acousticModel;
    }
};

// Keyed by label, so two nodes with equal labels would share one entry; with rule paths kept, the
// labels in these grammars are distinct.
std::map<std::string, NodeValues> valuesByLabel(const grammarNet *net)
{
    std::map<std::string, NodeValues> out;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &n = net->nodes[k];
        out[labelOf(net, k)] = NodeValues{n.prior, n.garbage, n.durWeight, n.acousticModel};
    }
    return out;
}

TEST(GrammarParser, TheMostSpecificAttributeStatementWins)
{
    // Labels: one,n,d  two,n,d  three,d  (from $d) and one,n  two,n (from $n).
    const std::string rules = "$n = one | two; $d = $n | three; $top = $d $n;";
    struct Case {
        std::string statements;
        std::map<std::string, NodeValues> values;
    };
    // A word statement outranks a rule statement, and $n outranks $d on the nodes it encloses.
    // Values are cut to 16 bits: -3.9 becomes -3, 12.7 becomes 12, 65537 becomes 1, 40000.9
    // becomes 40000 − 65536 = -25536, and "-." becomes 0. By the values, paramA lands in the
    // prior, paramB in the garbage value and paramC in the duration weight.
    const Case cases[] = {
        {"prior: $n 5; prior: one 7; prior: $d 9;",
         {{"one,n,d", {7, 0, 0, 0}}, {"two,n,d", {5, 0, 0, 0}}, {"three,d", {9, 0, 0, 0}},
          {"one,n", {7, 0, 0, 0}}, {"two,n", {5, 0, 0, 0}}}},
        {"garbage: one 7; garbage: $n -3.9;",
         {{"one,n,d", {0, 7, 0, 0}}, {"two,n,d", {0, -3, 0, 0}}, {"three,d", {0, 0, 0, 0}},
          {"one,n", {0, 7, 0, 0}}, {"two,n", {0, -3, 0, 0}}}},
        {"paramC: $d/$n 4; durW: $d 2; acousticmodel: $top/$n/two 3; paramA: three 12.7; paramB: $d 65537;",
         {{"one,n,d", {0, 1, 4, 0}}, {"two,n,d", {0, 1, 4, 3}}, {"three,d", {12, 1, 2, 0}},
          {"one,n", {0, 0, 0, 0}}, {"two,n", {0, 0, 0, 3}}}},
        // The top rule alone names every node at the word itself.
        {"prior: $d/three -.; prior: $n 40000.9; durW: $n 1; durW: $top 7;",
         {{"one,n,d", {-25536, 0, 7, 0}}, {"two,n,d", {-25536, 0, 7, 0}}, {"three,d", {0, 0, 7, 0}},
          {"one,n", {-25536, 0, 7, 0}}, {"two,n", {-25536, 0, 7, 0}}}},
    };
    for (const Case &c : cases) {
        const std::string text = rules + c.statements;
        grError error{};
        // Paths are kept so that each node is told apart by its label.
        grammarNet *net = parseGrammar(text.c_str(), 1, nullptr, nullptr, &error);
        ASSERT_NE(net, nullptr) << c.statements << ": " << error.text;
        EXPECT_EQ(valuesByLabel(net), c.values) << c.statements;
        freeGrammar(net);
    }
}

TEST(GrammarParser, EqualSpecificityKeepsTheEarlierValue)
{
    grError error{};
    grammarNet *net = parseGrammar("$n = one | two; $top = $n two;", 1, nullptr, nullptr, &error);
    ASSERT_NE(net, nullptr);
    // "two" appears twice: once through $n (node 1) and once directly in $top (node 2).
    ASSERT_EQ(labels(net), (std::vector<std::string>{"one,n", "two,n", "two"}));
    std::vector<uint32_t> specificity(net->nNodes * GRAMMAR_ATTRIBUTE_TYPES, GRAMMAR_NO_SPECIFICITY);
    // Builds by hand a prior statement naming the word "two", applied within the rule "top".
    char item[] = "two";
    char *items[] = {item};
    grAttribute attribute{};
    attribute.type = GRAMMAR_ATTR_PRIOR;
    attribute.itemCount = 1;
    attribute.items = items;
    attribute.prior = 1;
    // Returns 1 because the statement set at least one node; here it sets both copies of "two".
    ASSERT_EQ(applyAttribute(net, &attribute, "top", specificity.data(), &error), 1);
    // The last node forgets its statement; the second statement is as specific as the first on node 1.
    specificity[2 * GRAMMAR_ATTRIBUTE_TYPES + GRAMMAR_ATTR_PRIOR] = GRAMMAR_NO_SPECIFICITY;
    attribute.prior = 2;
    // Node 1 already holds a value of equal specificity and keeps 1; node 2, whose slot was
    // cleared, takes 2.
    EXPECT_EQ(applyAttribute(net, &attribute, "top", specificity.data(), &error), 1);
    EXPECT_EQ(net->nodes[1].prior, 1);
    EXPECT_EQ(net->nodes[2].prior, 2);
    // Both nodes now hold equally specific values, so the statement changes nothing and is
    // reported as matching nothing; this is also why "prior: x 1; prior: x 2;" fails.
    EXPECT_EQ(applyAttribute(net, &attribute, "top", specificity.data(), &error), 0);
    EXPECT_STREQ(error.text, "Instance spec 'two' doesn't match anything");
    freeGrammar(net);
}

TEST(GrammarParser, WordOrderAndPhonologyGoToTheCaller)
{
    // Word-order words are split on spaces and tabs. For phonology, "opt", "r" and "ignore" select
    // the optional, rewrite and ignore kinds, and the rule text, even "x/y" or "$a", is kept as
    // written.
    const char *text = "$a = x; phonology: x/y opt; widorder:  go stop\tnow ; phonology:a r;phonology: $a ignore;";
    grError error{};
    widorder *order = nullptr;
    grPhonology *phonology = nullptr;
    grammarNet *net = parseGrammar(text, 0, &order, &phonology, &error);
    ASSERT_NE(net, nullptr) << error.text;
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->count, 3);
    // 12 = "go" (3) + "stop" (5) + "now" (4), each with its terminating zero byte.
    EXPECT_EQ(order->chars, 12);
    const char *words[] = {"go", "stop", "now"};
    for (uint32_t k = 0; k < 3; ++k)
        EXPECT_STREQ(reinterpret_cast<const char *>(order->text + order->offsets[k]), words[k]);
    ASSERT_NE(phonology, nullptr);
    // Rules are kept in statement order.
    ASSERT_EQ(phonology->count, 3u);
    EXPECT_STREQ(phonology->rules[0], "x/y");
    EXPECT_EQ(phonology->kinds[0], GRAMMAR_PHONOLOGY_OPTIONAL);
    EXPECT_STREQ(phonology->rules[1], "a");
    EXPECT_EQ(phonology->kinds[1], GRAMMAR_PHONOLOGY_REWRITE);
    EXPECT_STREQ(phonology->rules[2], "$a");
    EXPECT_EQ(phonology->kinds[2], GRAMMAR_PHONOLOGY_IGNORE);
    // The caller frees the word order, the phonology rules and the network separately.
    widorderFree(order);
    grPhonologyFree(phonology);
    freeGrammar(net);

    // Without outputs the statements are read and dropped; without such statements the outputs stay empty.
    net = parseGrammar(text, 0, nullptr, nullptr, &error);
    ASSERT_NE(net, nullptr);
    freeGrammar(net);
    net = parseGrammar("$a = x;", 0, &order, &phonology, &error);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(order, nullptr);
    EXPECT_EQ(phonology, nullptr);
    freeGrammar(net);
    // Both free functions accept null.
    widorderFree(nullptr);
    grPhonologyFree(nullptr);
}

TEST(GrammarParser, ExpansionsAsThePronunciationParserUsesThem)
{
    struct Case {
        std::string text;
        int32_t extended;
        std::set<Sequence> paths;
        uint32_t nodes;
    };
    // Alternatives are not merged: the first case has a, b, a, c and word as five nodes. With 0,
    // <a>, {b} and ",3,9" stay literal labels. With 1, [a] gives a plus an empty node, and an
    // empty text or a trailing bar yields the empty path, unlike "x |" in parseGrammar.
    const Case cases[] = {
        {"(a b|a c) word", 0, {{"a", "b", "word"}, {"a", "c", "word"}}, 5},
        {"x,3,9 [y,1,2]", 0, {{"x,3,9"}, {"x,3,9", "y,1,2"}}, 3},
        {"<a> {b}", 0, {{"<a>", "{b}"}}, 2},
        {"[a]", 1, {{"a"}, Sequence{}}, 2},
        {"", 1, {Sequence{}}, 1},
        {"a|", 1, {{"a"}, Sequence{}}, 2},
    };
    for (const Case &c : cases) {
        grError error{};
        grammarNet *net =
            parseExpansion(c.text.c_str(), static_cast<uint32_t>(c.text.size()), "word", c.extended, &error);
        ASSERT_NE(net, nullptr) << c.text << ": " << error.text;
        EXPECT_EQ(net->nNodes, c.nodes) << c.text;
        EXPECT_EQ(sequences(net, 4), c.paths) << c.text;
        EXPECT_STREQ(reinterpret_cast<const char *>(net->pool + net->nameOffset), "word");
        freeGrammar(net);
    }
    grError error{};
    // Only the first byte is read, and with a null name the network has no name offset.
    grammarNet *net = parseExpansion("a", 1, nullptr, 1, &error);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->nameOffset, GRAMMAR_NO_NAME);
    freeGrammar(net);
}

// A -> B -> C with B replaced by a two-way network: its nodes take B's place, the ones after move up.
TEST(GrammarParser, SubstitutedNodesTakeThePlaceAndTheLinks)
{
    grError error{};
    // Length 5 covers the whole of "a b c", giving a chain of three nodes with b at index 1.
    grammarNet *net = parseExpansion("a b c", 5, "n", 1, &error);
    grammarNet *sub = parseExpansion("x y|z", 5, nullptr, 1, &error);
    ASSERT_NE(net, nullptr);
    ASSERT_NE(sub, nullptr);
    // Returns the number of nodes that took b's place, here x, y and z.
    EXPECT_EQ(substituteNode(net, 1, sub), 3u);
    // The arc lists are re-sorted so that expectConsistent's strictly increasing check holds.
    sortArcLists(net);
    // c moves up from index 2 to index 4, after the three new nodes.
    EXPECT_EQ(labels(net), (std::vector<std::string>{"a", "x", "y", "z", "c"}));
    EXPECT_EQ(sequences(net, 5), (std::set<Sequence>{{"a", "x", "y", "c"}, {"a", "z", "c"}}));
    EXPECT_STREQ(reinterpret_cast<const char *>(net->pool + net->nameOffset), "n");
    // "n" plus a, x, y, z and c, each with its terminating zero byte: 6 × 2 = 12.
    EXPECT_EQ(net->poolLength, 12u) << "b's text left the pool";
    expectConsistent(net);
    // Index 5 is past the five nodes, so the call fails with all ones.
    EXPECT_EQ(substituteNode(net, 5, parseExpansion("q", 1, nullptr, 1, &error)), 0xFFFFFFFFu);
    // A null replacement fails the same way.
    EXPECT_EQ(substituteNode(net, 0, nullptr), 0xFFFFFFFFu);
    freeGrammar(net);
}

TEST(GrammarParser, EmptyNodesAreJoinedOut)
{
    grError error{};
    // Six nodes: a, b, c and d, plus an empty node from [a] and one from {c}.
    grammarNet *net = parseExpansion("[a] b {c} d", 11, nullptr, 1, &error);
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->nNodes, 6u);
    // The result is taken from the return value, since the call hands back the network to use from
    // then on.
    net = removeEmptyNodes(net, &error);
    ASSERT_NE(net, nullptr) << error.text;
    EXPECT_EQ(labels(net), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Up to four labels, c repeats until the cap is reached; a and c stay optional once the empty
    // nodes are joined out.
    EXPECT_EQ(sequences(net, 4),
              (std::set<Sequence>{{"b", "d"}, {"a", "b", "d"}, {"b", "c", "d"}, {"a", "b", "c", "d"},
                                  {"b", "c", "c", "d"}}));
    // Four one-letter labels with terminators and no name: 8 bytes.
    EXPECT_EQ(net->poolLength, 8u);
    expectConsistent(net);
    freeGrammar(net);
}

TEST(GrammarParser, AcceptedSequencesMatchTheLanguage)
{
    constexpr int kCases = 300;
    constexpr size_t kMaxLength = 5;
    // Each case holds a grammar, whether it compiles, and its label sequences read by the Python
    // oracle, with and without rule paths, up to five labels.
    const auto cases = grammar_language_cases::readLanguageCases(38, kCases, kMaxLength);
    ASSERT_EQ(cases.size(), size_t{kCases});
    int compiled = 0;
    for (const grammar_language_cases::LanguageCase &c : cases) {
        // A grammar the oracle rejects must fail with "Empty statement".
        if (!c.compiles) {
            grError error{};
            EXPECT_EQ(parseGrammar(c.grammar.c_str(), 1, nullptr, nullptr, &error), nullptr) << c.grammar;
            EXPECT_STREQ(error.text, "Empty statement") << c.grammar;
            continue;
        }
        ++compiled;
        for (int32_t keep : {1, 0}) {
            grError error{};
            grammarNet *net = parseGrammar(c.grammar.c_str(), keep, nullptr, nullptr, &error);
            ASSERT_NE(net, nullptr) << c.grammar << ": " << error.text;
            // Keep flag 1 is checked against the sequences with rule paths, and 0 against the
            // spoken words alone.
            EXPECT_EQ(sequences(net, kMaxLength), keep != 0 ? c.full : c.spoken) << c.grammar;
            expectConsistent(net);
            freeGrammar(net);
        }
    }
    // More than half the cases must compile, so the comparison covers real networks.
    EXPECT_GT(compiled, kCases / 2);
}

TEST(GrammarParser, Utf8DecodesAsPythonsCodec)
{
    kvetest::OracleValues v("grammar_language.py", {"utf8"});
    ASSERT_FALSE(v.empty());
    // The values run as a count, then for each case a byte count, the bytes, the expected length
    // and the expected code point.
    const size_t count = static_cast<size_t>(v.takeOne());
    // 255 + 128 × 255 = 32,895 sequences at least.
    ASSERT_GE(count, 255u + 128u * 255u) << "every sequence of one and two bytes at least";
    size_t mismatches = 0;
    for (size_t c = 0; c < count; ++c) {
        std::string bytes;
        const size_t n = static_cast<size_t>(v.takeOne());
        for (double b : v.take(n))
            bytes.push_back(static_cast<char>(static_cast<uint8_t>(b)));
        const uint32_t wantLength = static_cast<uint32_t>(v.takeOne());
        const uint32_t wantCode = static_cast<uint32_t>(v.takeOne());
        grError error{};
        // Preset to all ones so that a decoder which writes nothing is noticed.
        uint32_t code = 0xFFFFFFFFu;
        const uint32_t used = utf8DecodeChar(bytes.c_str(), &code, &error);
        // A failure uses 0 bytes, sets code 2 and copies the input into the message; a success
        // must match both the length and the code point.
        const bool same = used == wantLength && (used == 0 ? error.code == 2 && bytes == error.text : code == wantCode);
        // Only the first ten mismatches are printed, while all are counted.
        if (!same && ++mismatches <= 10)
            ADD_FAILURE() << "bytes " << testing::PrintToString(bytes) << ": " << used << " " << code << ", want "
                          << wantLength << " " << wantCode;
    }
    EXPECT_EQ(mismatches, 0u);
}

TEST(GrammarParser, Utf8LongFormsFollowRfc2279)
{
    struct Case {
        const char *bytes;
        uint32_t length;
        uint32_t code;
    };
    // Code points past 0x10FFFF, up to 0x7FFFFFFF in six bytes, are accepted. Overlong, truncated,
    // broken or 0xFE/0xFF-led sequences yield length 0.
    const Case cases[] = {
        {"\xF4\x90\x80\x80", 4, 0x110000},
        {"\xF7\xBF\xBF\xBF", 4, 0x1FFFFF},
        {"\xF8\x88\x80\x80\x80", 5, 0x200000},
        {"\xFB\xBF\xBF\xBF\xBF", 5, 0x3FFFFFF},
        {"\xFC\x84\x80\x80\x80\x80", 6, 0x4000000},
        {"\xFD\xBF\xBF\xBF\xBF\xBF", 6, 0x7FFFFFFF},
        {"\xF8\x87\xBF\xBF\xBF", 0, 0},      // overlong 0x1FFFFF
        {"\xF8\x80\x80\x80\x80", 0, 0},      // overlong 0
        {"\xFC\x83\xBF\xBF\xBF\xBF", 0, 0},  // overlong 0x3FFFFFF
        {"\xFC\x80\x80\x80\x80\x80", 0, 0},  // overlong 0
        {"\xFB\xBF\xBF\xBF", 0, 0},          // cut by the end
        {"\xFD\xBF\xBF\xBF\xBF\x41", 0, 0},  // a continuation missing
        {"\xFE\x80\x80\x80\x80\x80\x80", 0, 0},
        {"\xFF", 0, 0},
    };
    for (const Case &c : cases) {
        grError error{};
        uint32_t code = 0;
        EXPECT_EQ(utf8DecodeChar(c.bytes, &code, &error), c.length) << testing::PrintToString(c.bytes);
        if (c.length != 0) {
            EXPECT_EQ(code, c.code);
        } else {
            EXPECT_EQ(error.code, 2u);
        }
    }
    grError error{};
    // 1 + 2 + 6 = 9 bytes, with the six-byte form counted as one character.
    EXPECT_EQ(utf8ByteLength("a\xC3\xA9\xFD\xBF\xBF\xBF\xBF\xBF", &error), 9u);
    // All ones on failure, with the message holding the text from the bad lead byte on.
    EXPECT_EQ(utf8ByteLength("ab\xC3(cd", &error), 0xFFFFFFFFu);
    EXPECT_EQ(error.code, 2u);
    EXPECT_STREQ(error.text, "\xC3(cd");
}

} // namespace grammar_parser_test
