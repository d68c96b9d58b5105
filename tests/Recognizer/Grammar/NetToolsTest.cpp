// Union and comparison tools of grammar networks: the identity test against networkx isomorphism on random
// networks whose nodes look alike, the similarity measure, the union by alignment that joins differing words into
// alternatives, vowel phones, combined phone inventories and pause nodes at a network's edges.
#include "Recognizer/Grammar/NetToolsFixtures.h"

#include "support/OracleValues.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_grammar.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace net_tools_test {

using namespace net_tools_fixtures;
using search_fixtures::namesFixture;
using search_fixtures::Phone;

// Reads one network from the oracle stream in a fixed order: the node count, the arc count, that
// many source and target pairs, then the labels, entry flags and exit flags, one per node. It
// returns null if an arc pair comes back short or the exit list is not n long. Because the lists
// are taken in turn, a stream that runs out during the labels or entry flags also leaves the exit
// list short.
grammarNet *oracleNet(kvetest::OracleValues &v)
{
    const uint32_t n = static_cast<uint32_t>(v.takeOne());
    const uint32_t m = static_cast<uint32_t>(v.takeOne());
    std::vector<std::pair<uint32_t, uint32_t>> arcs;
    for (uint32_t e = 0; e < m; ++e) {
        const std::vector<double> a = v.take(2);
        if (a.size() != 2)
            return nullptr;
        arcs.push_back({static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1])});
    }
    // The order of the three takes must match the order the oracle writes them. The doubles are
    // narrowed below to uint8_t flags and uint32_t labels.
    const std::vector<double> labels = v.take(n), entry = v.take(n), exit = v.take(n);
    if (exit.size() != n)
        return nullptr;
    // arcNet takes the entry and exit flags before the labels, while the stream carries the labels
    // first.
    return arcNet(n, arcs, std::vector<uint8_t>(entry.begin(), entry.end()),
                  std::vector<uint8_t>(exit.begin(), exit.end()), std::vector<uint32_t>(labels.begin(), labels.end()));
}

// For each of three seeds, 300 pairs are read, each followed by a flag where 1 means the oracle
// found the pair isomorphic. netsDiffer must answer 0 for such pairs and 1 otherwise, in both
// argument orders, and 0 for a network against itself.
TEST(NetTools, NetworksDifferExactlyWhenNotIsomorphic)
{
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        constexpr int kPairs = 300;
        // An empty stream fails the seed at once, so a missing oracle cannot pass silently with
        // zero comparisons.
        kvetest::OracleValues v("net_isomorphism.py", {std::to_string(seed), std::to_string(kPairs)});
        ASSERT_FALSE(v.empty());
        for (int g = 0; g < kPairs; ++g) {
            SCOPED_TRACE("pair " + std::to_string(g));
            grammarNet *a = oracleNet(v);
            grammarNet *b = oracleNet(v);
            // The flag is taken after both networks because each pair is laid out in the stream as
            // network, network, flag.
            const int32_t same = static_cast<int32_t>(v.takeOne());
            ASSERT_NE(a, nullptr);
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(netsDiffer(a, b), same == 1 ? 0 : 1);
            EXPECT_EQ(netsDiffer(b, a), same == 1 ? 0 : 1);
            EXPECT_EQ(netsDiffer(a, a), 0);
            // Both networks are freed on every pass, so 900 pairs never pile up.
            freeGrammar(a);
            freeGrammar(b);
        }
    }
}

TEST(NetTools, NetworksOfDifferentSizesOrWordsDiffer)
{
    grammarNet *two = arcNet(2, {{0, 1}}, {1, 0}, {0, 1});
    grammarNet *three = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1});
    // Node counts of 2 and 3 alone make the networks differ.
    EXPECT_EQ(netsDiffer(two, three), 1);
    // A null on one side counts as a difference, not an error.
    EXPECT_EQ(netsDiffer(two, nullptr), 1);
    freeGrammar(two);
    freeGrammar(three);
    // Word labels compare as texts, wherever they stand in the pool.
    grammarNet *yes = makeNet({{0, 5, "", {1, kEnd}, {GRAMMAR_START_MARKER}}, {GRAMMAR_TEXT, 0, "yes", {}, {}}});
    grammarNet *no = makeNet({{0, 5, "", {1, kEnd}, {GRAMMAR_START_MARKER}}, {GRAMMAR_TEXT, 0, "no", {}, {}}});
    grammarNet *yesAgain = makeNet({{0, 5, "", {1, kEnd}, {GRAMMAR_START_MARKER}}, {GRAMMAR_TEXT, 0, "yes", {}, {}}});
    // Giving one copy a network name in its pool must not change the comparison.
    yesAgain->nameOffset = poolAppend(yesAgain, "grammar");
    // The same two nodes in the opposite order, with the word first and the unit's successor index
    // shifted to 0. The comparison must match nodes by structure, not by index.
    grammarNet *shifted = makeNet({{GRAMMAR_TEXT, 0, "yes", {}, {}}, {0, 5, "", {0, kEnd}, {GRAMMAR_START_MARKER}}});
    EXPECT_EQ(netsDiffer(yes, no), 1);
    EXPECT_EQ(netsDiffer(yes, yesAgain), 0);
    EXPECT_EQ(netsDiffer(yes, shifted), 0);
    freeGrammar(yes);
    freeGrammar(no);
    freeGrammar(yesAgain);
    freeGrammar(shifted);
}

// Unit nodes labelled 5 then 6 in a chain, the second naming the word.
grammarNet *wordNet(const char *word)
{
    // Node 0 is the only entry. Node 1 leads both to the word node at index 2 and to the end, so
    // it is the exit that names the word.
    return makeNet({
        {0, 5, "", {1}, {GRAMMAR_START_MARKER}},
        {0, 6, "", {2, kEnd}, {0}},
        {GRAMMAR_TEXT, 0, word, {}, {}},
    });
}

TEST(NetTools, AligningDifferentWordsJoinsThemIntoAlternatives)
{
    grammarNet *yes = wordNet("yes");
    grammarNet *no = wordNet("no");
    grammarNet *joined = alignNets(yes, no); // frees no
    ASSERT_NE(joined, nullptr);
    // The union keeps the two unit nodes and puts both words into one word text, "(yes|no)".
    grammarNet *expected = wordNet("(yes|no)");
    EXPECT_EQ(netsDiffer(joined, expected), 0);

    // Aligning with a word that is already one of the alternatives must leave the union as it was.
    grammarNet *again = alignNets(joined, yes); // frees yes
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(netsDiffer(again, expected), 0) << "yes is one of the alternatives already";
    freeGrammar(again);
    freeGrammar(joined);
    freeGrammar(expected);
    // Two null networks give null rather than a network.
    EXPECT_EQ(alignNets(nullptr, nullptr), nullptr);
}

TEST(NetTools, UnionKeepsThePathsOfBothNetworks)
{
    // 1 2 3 and 1 2 4 share their first two units: the union holds 1 2 (3|4).
    grammarNet *a = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {1, 2, 3});
    grammarNet *b = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {1, 2, 4});
    // As in the test above, the second network is handed over, so only a, the result and expected
    // are freed below.
    grammarNet *joined = alignNets(a, b);
    ASSERT_NE(joined, nullptr);
    // The shared units 1 and 2 stay as nodes 0 and 1. Node 1 then branches to two exits labelled 3
    // and 4, giving four nodes where the inputs had three each.
    grammarNet *expected = arcNet(4, {{0, 1}, {1, 2}, {1, 3}}, {1, 0, 0, 0}, {0, 0, 1, 1}, {1, 2, 3, 4});
    EXPECT_EQ(netsDiffer(joined, expected), 0);
    freeGrammar(joined);
    freeGrammar(expected);
    freeGrammar(a);
}

// The chain length makes any walk that spends one frame per unit go 100,000 deep. The test itself
// checks only that a result comes back with the right node count.
TEST(NetTools, LongPathsAlignWithoutTheCallStack)
{
    // Two chains of 100,000 units that differ only in their last: the union shares every unit but the last two.
    constexpr uint32_t kLength = 100000;
    std::vector<std::pair<uint32_t, uint32_t>> arcs;
    std::vector<uint8_t> entry(kLength, 0), exit(kLength, 0);
    std::vector<uint32_t> labels(kLength);
    for (uint32_t k = 0; k < kLength; ++k) {
        // Labels cycle through 0 to 6. The last unit of a is 99999 % 7 = 4, and setting b's last
        // to 7 below can match no label in a.
        labels[k] = k % 7;
        if (k + 1 < kLength)
            arcs.push_back({k, k + 1});
    }
    entry[0] = 1;
    exit[kLength - 1] = 1;
    grammarNet *a = arcNet(kLength, arcs, entry, exit, labels);
    labels.back() = 7;
    grammarNet *b = arcNet(kLength, arcs, entry, exit, labels);
    grammarNet *joined = alignNets(a, b);
    ASSERT_NE(joined, nullptr);
    // The first 99,999 units are shared and the two differing last units both remain: 99,999 + 2 =
    // 100,001 = kLength + 1.
    EXPECT_EQ(joined->nNodes, kLength + 1);
    freeGrammar(joined);
    // Frees whichever input was not returned as the result.
    freeGrammar(a == joined ? b : a);
}

TEST(NetTools, SimilarityCountsSharedUnitNodes)
{
    grammarNet *a = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {1, 2, 3});
    grammarNet *b = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {1, 2, 4});
    // Against itself, every unit node is shared, so the measure is exactly 1.
    EXPECT_FLOAT_EQ(netSimilarity(a, a), 1.0f);
    // Shared 1 2, then one unit each: (3 + 3 - 4) / 3.
    EXPECT_FLOAT_EQ(netSimilarity(a, b), static_cast<float>(2.0 / 3.0));
    // A word network compares over its unit nodes before the word.
    grammarNet *yes = wordNet("yes");
    EXPECT_FLOAT_EQ(netSimilarity(yes, yes), 1.0f);
    // Without a unit node on one side the measure has nothing to divide by.
    grammarNet *words = makeNet({{GRAMMAR_TEXT, 0, "yes", {kEnd}, {GRAMMAR_START_MARKER}}});
    // -1 is returned whether the network without units is the first or the second argument, and
    // also for a null network.
    EXPECT_EQ(netSimilarity(words, a), -1.0f);
    EXPECT_EQ(netSimilarity(a, words), -1.0f);
    EXPECT_EQ(netSimilarity(nullptr, a), -1.0f);
    freeGrammar(a);
    freeGrammar(b);
    freeGrammar(yes);
    freeGrammar(words);
}

TEST(NetTools, VowelPhonesAndStates)
{
    // Three phones, then two units, so labels 0 to 2 name phones and labels 3 and 4 name units.
    nnNames *names = namesFixture({{"aI1", 1, 5}, {"p", 1, 5}, {"@", 1, 5}}, {"a:", "x"});
    nnNames *const byModel[] = {names};
    struct Case {
        uint32_t label;
        int32_t vowel;
    };
    // Phones 0 to 2, then units 3 and 4, then nothing.
    const Case cases[] = {{0, 1}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {5, 0}, {0xFFFFFFF0u, 0}};
    for (const Case &c : cases) {
        grammarNet *net = makeNet({{GRAMMAR_PHONE, c.label, "", {kEnd}, {GRAMMAR_START_MARKER}}});
        // Each case is a one-node network, and node 0 of it is asked about.
        EXPECT_EQ(isVowelNode(net, byModel, 0), c.vowel) << "label " << c.label;
        freeGrammar(net);
    }
    namesFree(names);
    // The accepted 5, 45 and -15 are odd multiples of 5, and the refused 20 is an even one. These
    // four checks pin only those points.
    EXPECT_EQ(isFrameTick(5), 1);
    EXPECT_EQ(isFrameTick(45), 1);
    EXPECT_EQ(isFrameTick(-15), 1);
    EXPECT_EQ(isFrameTick(20), 0);
}

// Lists the entry names in order from textA. It also checks that each entry's value1 equals its
// position, so a combined object numbers its phones consecutively.
std::vector<std::string> phoneNames(const nnNames *names)
{
    std::vector<std::string> out;
    for (uint32_t p = 0; p < names->entryCount; ++p) {
        out.emplace_back(reinterpret_cast<const char *>(names->textA + names->entries[p].nameOffset));
        EXPECT_EQ(names->entries[p].value1, p);
    }
    return out;
}

// Phones from all objects are kept in order, duplicates included, as "b" appears twice in the
// first case. extraValue is the index of ".pau": either the one already present, or one appended
// after the phones. "." is not taken as the pause.
TEST(NetTools, CombinedNamesHoldEveryPhoneOnePauseAndTheTextTokens)
{
    nnNames *withPause = namesFixture({{"a", 1, 5}, {".pau", 1, 5}, {"b", 1, 5}}, {"a1"});
    nnNames *plain = namesFixture({{"b", 1, 5}, {"c", 1, 5}}, {"b1"});
    nnNames *withDot = namesFixture({{".", 1, 5}}, {"d1"});
    struct Case {
        const char *what;
        std::vector<nnNames *> objects;
        std::vector<const char *> texts;
        std::vector<std::string> phones;
        uint16_t pause;
        uint16_t states;
    };
    const Case cases[] = {
        {"a pause already there", {withPause, plain}, {}, {"a", ".pau", "b", "b", "c"}, 1, 1},
        {"no pause", {plain}, {}, {"b", "c", ".pau"}, 2, 1},
        {"a dot phone", {withDot}, {}, {".", ".pau"}, 1, 0},
        {"text tokens", {plain}, {"b x(1) (y[2]|c)\tz", "z w"}, {"b", "c", ".pau", "x(1", "y[2", "z", "w"}, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nnNames *combined = buildCombinedNames(c.objects.data(), static_cast<uint32_t>(c.objects.size()),
                                               c.texts.data(), static_cast<uint32_t>(c.texts.size()));
        ASSERT_NE(combined, nullptr);
        EXPECT_EQ(namesValid(combined), 1);
        EXPECT_EQ(phoneNames(combined), c.phones);
        EXPECT_EQ(combined->extraValue, c.pause);
        ASSERT_EQ(combined->phoneCount, c.states);
        // When the combined object holds one unit, that unit must be named ".".
        if (c.states == 1) {
            EXPECT_STREQ(reinterpret_cast<const char *>(combined->textB + combined->phoneValues[0]), ".");
        }
        namesFree(combined);
    }
    nnNames *missing[] = {plain, nullptr};
    // One null object in the list makes the whole build fail with null.
    EXPECT_EQ(buildCombinedNames(missing, 2, nullptr, 0), nullptr);
    namesFree(withPause);
    namesFree(plain);
    namesFree(withDot);
}

TEST(NetTools, EdgePausesComeAndGo)
{
    // Two names objects: the pause phone id is 1 + (4 - 1) + (2 - 0) = 6, the unit pause id 1 + 4 + 2 = 7.
    nnNames *first = namesFixture({{"a", 1, 5}, {"b", 1, 5}, {"c", 1, 5}, {".pau", 1, 5}}, {"u0", "u1", "u2"}, 1);
    nnNames *second = namesFixture({{"d", 1, 5}, {"e", 1, 5}}, {"v0"});
    nnNames *const names[] = {first, second};
    struct Case {
        const char *what;
        std::vector<NodeSpec> nodes;
        uint32_t at; // where the pauses go
    };
    const Case cases[] = {
        {"before the word nodes",
         {{0, 1, "", {1}, {GRAMMAR_START_MARKER}},
          {0, 2, "", {2, kEnd}, {0}},
          {GRAMMAR_TEXT, 0, "w", {kEnd}, {}}},
         2},
        {"no word node, two entries and exits",
         {{0, 1, "", {2, kEnd}, {GRAMMAR_START_MARKER}},
          {0, 2, "", {2}, {GRAMMAR_START_MARKER}},
          {0, 3, "", {kEnd}, {0, 1}}},
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        grammarNet *net = makeNet(c.nodes);
        const std::vector<NodePicture> before = picture(net);
        const uint32_t n = net->nNodes;
        // Two pause phone nodes are added at index at, and the nodes behind them move up by two.
        addEdgePauses(net, names, 2);
        ASSERT_EQ(net->nNodes, n + 2);
        for (uint32_t p = c.at; p < c.at + 2; ++p) {
            EXPECT_EQ(net->nodes[p].flags, GRAMMAR_PHONE);
            EXPECT_EQ(net->nodes[p].label, 6u);
            EXPECT_EQ(net->nodes[p].minDur, 0);
            EXPECT_EQ(net->nodes[p].maxDur, 1);
        }
        // The first pause becomes the only entry, and the second leads to index n + 2. That equals
        // the new node count, so it is the network's end.
        EXPECT_EQ(listOf(net->nodes[c.at].pred, net->nodes[c.at].nPred), std::vector<uint32_t>{GRAMMAR_START_MARKER});
        EXPECT_EQ(listOf(net->nodes[c.at + 1].succ, net->nodes[c.at + 1].nSucc), std::vector<uint32_t>{n + 2});
        // Every former entry now hangs off the first pause, so no other node may still list the
        // start marker first.
        for (uint32_t k = 0; k < net->nNodes; ++k) {
            if (k == c.at)
                continue;
            EXPECT_FALSE(listOf(net->nodes[k].pred, net->nodes[k].nPred).size() != 0 &&
                         net->nodes[k].pred[0] == GRAMMAR_START_MARKER)
                << "node " << k << " is no entry any more";
        }
        removeEdgePauses(net, names, 2);
        // Removing the pauses must give back the network exactly as it was before they were added.
        EXPECT_EQ(picture(net), before);
        freeGrammar(net);
    }

    // A unit pause at the start goes; one inside the network is passed over, and so are the phone pauses after it.
    grammarNet *units = makeNet({
        {0, 7, "", {1}, {GRAMMAR_START_MARKER}},
        {0, 1, "", {2}, {0}},
        {0, 7, "", {3}, {1}},
        {GRAMMAR_PHONE, 6, "", {kEnd}, {2}},
    });
    // Only the unit pause at the start is removed. The pause unit in the middle and the phone
    // pause after it stay, so four nodes become three.
    removeEdgePauses(units, names, 2);
    ASSERT_EQ(units->nNodes, 3u);
    // The old node 1 moves down to index 0 and takes over the start marker.
    EXPECT_EQ(units->nodes[0].label, 1u);
    EXPECT_EQ(listOf(units->nodes[0].pred, units->nodes[0].nPred), std::vector<uint32_t>{GRAMMAR_START_MARKER});
    EXPECT_EQ(units->nodes[1].label, 7u);
    EXPECT_EQ(units->nodes[2].label, 6u);
    freeGrammar(units);
    namesFree(first);
    namesFree(second);
}

TEST(NetTools, MergingANetworkAddsItsPaths)
{
    grammarNet *net = wordNet("no");
    grammarNet *yes = wordNet("yes");
    const std::vector<NodePicture> yesBefore = picture(yes);
    // The second network's paths are copied into the first, and the second is left as it was.
    mergeNetInto(net, yes);
    grammarNet *expected = makeNet({
        {0, 5, "", {1, 2}, {GRAMMAR_START_MARKER}},
        {0, 6, "", {3, kEnd}, {0}},
        {0, 6, "", {4, kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "no", {}, {1}},
        {GRAMMAR_TEXT, 0, "yes", {}, {2}},
    });
    // The entry unit 5 is shared, but each unit 6 stays separate because it names its own word.
    EXPECT_EQ(netsDiffer(net, expected), 0);
    EXPECT_EQ(picture(yes), yesBefore) << "the merged network is not changed";
    freeGrammar(net);
    freeGrammar(yes);
    freeGrammar(expected);

    // Units 5 7 8 joined with 5 6 9 share their first unit.
    grammarNet *chain = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {5, 6, 9});
    grammarNet *other = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1}, {5, 7, 8});
    mergeNetInto(chain, other);
    // Unit 5 is shared and branches into 6 and 7. These lead to the separate exits 9 and 8, making
    // five nodes from two chains of three.
    grammarNet *both = arcNet(5, {{0, 1}, {0, 2}, {1, 3}, {2, 4}}, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 1}, {5, 6, 7, 9, 8});
    EXPECT_EQ(netsDiffer(chain, both), 0);
    freeGrammar(chain);
    freeGrammar(other);
    freeGrammar(both);
}

TEST(NetTools, NodesCompareByAttributesAndFirstWord)
{
    // Units 0 to 3 with the same attributes; 0 and 1 name "yes", 2 names "no", 3 none; unit 4 has another garbage.
    grammarNet *net = makeNet({
        {0, 1, "", {5, kEnd}, {GRAMMAR_START_MARKER}},
        {0, 2, "", {6, kEnd}, {GRAMMAR_START_MARKER}},
        {0, 3, "", {7, kEnd}, {GRAMMAR_START_MARKER}},
        {0, 4, "", {kEnd}, {GRAMMAR_START_MARKER}},
        {0, 1, "", {kEnd}, {GRAMMAR_START_MARKER}},
        {GRAMMAR_TEXT, 0, "yes", {}, {}},
        {GRAMMAR_TEXT, 0, "yes", {}, {}},
        {GRAMMAR_TEXT, 0, "no", {}, {}},
    });
    // Garbage is the only attribute set apart: node 4 has no word, like node 3.
    net->nodes[4].garbage = 2;
    struct Case {
        uint32_t count, x, y;
        int32_t same;
    };
    const Case cases[] = {
        {8, 0, 1, 1}, // the same word text in two nodes
        {8, 0, 2, 0}, {8, 0, 3, 0}, {8, 3, 3, 1},
        {5, 0, 2, 1}, // words at or past count are not looked at
        {8, 3, 4, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(sameNodeAndWord(c.count, net, c.x, c.y), c.same) << c.count << " " << c.x << " " << c.y;
    freeGrammar(net);
}

TEST(NetTools, WordAttributesFollowTheMatchingTexts)
{
    // Units 0 and 1 form a loop and each holds the pool offset of "yes" in its phone field; unit 2 holds "no".
    grammarNet *a = makeNet({
        {0, 1, "", {1}, {GRAMMAR_START_MARKER, 1}},
        {0, 2, "", {0, 2}, {0}},
        {0, 3, "", {kEnd}, {1}},
    });
    // poolAppend returns the pool offsets of the texts, and these offsets are stored in the units'
    // phone fields.
    const uint32_t yes = poolAppend(a, "yes"), no = poolAppend(a, "no");
    a->nodes[0].phone = yes;
    a->nodes[1].phone = yes;
    a->nodes[2].phone = no;
    grammarNet *b = makeNet({{GRAMMAR_TEXT, 0, "yes", {kEnd}, {GRAMMAR_START_MARKER}}});
    b->nodes[0].garbage = 3;
    b->nodes[0].prior = -2;
    b->nodes[0].durWeight = 7;
    // Copies garbage, prior and durWeight from b's word node to every unit of a whose phone field
    // names the same text, "yes". This reaches both nodes of the loop.
    copyWordAttributes(a, 0, b, 0);
    for (uint32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(a->nodes[k].garbage, 3) << k;
        EXPECT_EQ(a->nodes[k].prior, -2) << k;
        EXPECT_EQ(a->nodes[k].durWeight, 7u) << k;
        // After the copy, a unit's phone field is cleared to 0xFFFFFFFF.
        EXPECT_EQ(a->nodes[k].phone, 0xFFFFFFFFu) << k;
    }
    // Unit 2 names "no", so it keeps its attributes and its text offset.
    EXPECT_EQ(a->nodes[2].garbage, 0);
    EXPECT_EQ(a->nodes[2].phone, no);
    freeGrammar(a);
    freeGrammar(b);
}

} // namespace net_tools_test
