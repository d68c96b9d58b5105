// Maintenance passes of grammar networks: dead nodes leave every list and the string pool (checked against
// networkx reachability on random networks), free-node pools hand out their spare nodes and grow, the whole-network
// optimisation keeps only a result that did not grow, and node ordering places marked nodes first and refuses an
// unbroken cycle.
#include "Recognizer/Grammar/NetToolsFixtures.h"

#include "support/OracleValues.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace net_maintenance_test {

using namespace net_tools_fixtures;
using Arcs = std::vector<std::pair<uint32_t, uint32_t>>;

bool isFree(const grammarNode &node)
{
    return node.label == GRAMMAR_FREE_LABEL && node.flags == 0 && node.nSucc == 0 && node.nPred == 0 &&
           node.succ == nullptr && node.pred == nullptr;
}

TEST(NetMaintenance, DeadNodesAreThoseOffEveryEntryToExitPath)
{
    for (int seed = 1; seed <= 3; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        constexpr int kNetworks = 200;
        kvetest::OracleValues v("net_reachability.py", {std::to_string(seed), std::to_string(kNetworks)});
        ASSERT_FALSE(v.empty());
        for (int g = 0; g < kNetworks; ++g) {
            SCOPED_TRACE("network " + std::to_string(g));
            const uint32_t n = static_cast<uint32_t>(v.takeOne());
            const uint32_t m = static_cast<uint32_t>(v.takeOne());
            Arcs arcs;
            for (uint32_t e = 0; e < m; ++e) {
                const std::vector<double> a = v.take(2);
                ASSERT_EQ(a.size(), 2u);
                arcs.push_back({static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1])});
            }
            const std::vector<double> entryValues = v.take(n), exitValues = v.take(n), liveValues = v.take(n);
            ASSERT_EQ(liveValues.size(), n);
            const std::vector<uint8_t> entry(entryValues.begin(), entryValues.end());
            const std::vector<uint8_t> exit(exitValues.begin(), exitValues.end());
            const std::vector<uint8_t> live(liveValues.begin(), liveValues.end());

            grammarNet *net = arcNet(n, arcs, entry, exit);
            // The pool's own spare nodes are free already and must not be handed out twice.
            grNodePool *pool = createNodePool(net);
            ASSERT_NE(pool, nullptr);
            removeDeadNodes(net, pool);
            ASSERT_EQ(net->nNodes, n + 10);

            std::multiset<uint32_t> expectedPool;
            for (uint32_t k = n; k < n + 10; ++k)
                expectedPool.insert(k);
            for (uint32_t k = 0; k < n; ++k) {
                const grammarNode &node = net->nodes[k];
                if (live[k] == 0) {
                    EXPECT_TRUE(isFree(node)) << "dead node " << k;
                    expectedPool.insert(k);
                    continue;
                }
                std::vector<uint32_t> succ, pred;
                if (entry[k] != 0)
                    pred.push_back(GRAMMAR_START_MARKER);
                for (const auto &[a, b] : arcs) {
                    if (a == k && live[b] != 0)
                        succ.push_back(b);
                    if (b == k && live[a] != 0)
                        pred.push_back(a);
                }
                std::sort(succ.begin(), succ.end());
                std::sort(pred.begin() + (entry[k] != 0 ? 1 : 0), pred.end());
                if (exit[k] != 0)
                    succ.push_back(net->nNodes);
                EXPECT_EQ(listOf(node.succ, node.nSucc), succ) << "successors of live node " << k;
                EXPECT_EQ(listOf(node.pred, node.nPred), pred) << "predecessors of live node " << k;
                EXPECT_EQ(node.label, k);
            }
            EXPECT_EQ(std::multiset<uint32_t>(pool->free, pool->free + pool->count), expectedPool);
            freeNodePool(pool);
            freeGrammar(net);
        }
    }
}

TEST(NetMaintenance, DeadWordNodesLeaveThePoolAndTheLiveOnesFollowIt)
{
    // Node 1 is never entered, so it and its word "no" die; node 7 is live, but the listless word "lost" it names
    // is on no path and only a node that met a word successor during alignment (0x0040) keeps such a word.
    grammarNet *net = makeNet({
        {0x0040, 10, "", {2, 4, 5, kEnd}, {GRAMMAR_START_MARKER}},
        {0, 11, "", {3, kEnd}, {}},
        {GRAMMAR_TEXT, 0, "yes", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "no", {kEnd}, {1}},
        {GRAMMAR_TEXT, 0, "maybe", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "kept", {}, {}},
        {GRAMMAR_TEXT, 0, "lost", {}, {}},
        {0, 17, "", {6, kEnd}, {GRAMMAR_START_MARKER}},
    });
    net->nameOffset = poolAppend(net, "grammar");
    removeDeadNodes(net, nullptr);
    ASSERT_EQ(net->nNodes, 8u);
    EXPECT_TRUE(isFree(net->nodes[1]));
    EXPECT_TRUE(isFree(net->nodes[3]));
    EXPECT_TRUE(isFree(net->nodes[6]));
    EXPECT_EQ(labelText(net, 2), "yes");
    EXPECT_EQ(labelText(net, 4), "maybe");
    EXPECT_EQ(labelText(net, 5), "kept");
    const std::string pool(reinterpret_cast<const char *>(net->pool), net->poolLength);
    EXPECT_EQ(pool, std::string("yes\0maybe\0kept\0grammar\0", 23));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(net->pool + net->nameOffset)), "grammar");
    EXPECT_EQ(listOf(net->nodes[0].succ, net->nodes[0].nSucc), (std::vector<uint32_t>{2, 4, 5, 8}));
    EXPECT_EQ(listOf(net->nodes[7].succ, net->nodes[7].nSucc), (std::vector<uint32_t>{8}));
    freeGrammar(net);

    // A network whose every node lies on an entry-to-exit path keeps everything.
    grammarNet *whole = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1});
    const std::vector<NodePicture> before = picture(whole);
    removeDeadNodes(whole, nullptr);
    EXPECT_EQ(picture(whole), before);
    freeGrammar(whole);
}

TEST(NetMaintenance, FreeNodesComeHighestFirstAndThePoolGrowsByDoubling)
{
    grammarNet *net = arcNet(3, {{0, 1}, {1, 2}}, {1, 0, 0}, {0, 0, 1});
    grNodePool *pool = createNodePool(net);
    ASSERT_NE(pool, nullptr);
    ASSERT_EQ(net->nNodes, 13u);
    EXPECT_EQ(listOf(net->nodes[2].succ, net->nodes[2].nSucc), std::vector<uint32_t>{13}) << "the end marker moves";
    for (uint32_t expected = 12; expected >= 3; --expected) {
        const uint32_t k = takeFreeNode(net, pool);
        EXPECT_EQ(k, expected);
        EXPECT_TRUE(isFree(net->nodes[k]));
    }
    EXPECT_EQ(net->nNodes, 13u);
    EXPECT_EQ(takeFreeNode(net, pool), 32u) << "the eleventh node comes from 20 new spare nodes";
    EXPECT_EQ(net->nNodes, 33u);
    EXPECT_EQ(listOf(net->nodes[2].succ, net->nodes[2].nSucc), std::vector<uint32_t>{33});
    for (uint32_t k = 0; k < 19; ++k)
        takeFreeNode(net, pool);
    EXPECT_EQ(takeFreeNode(net, pool), 72u) << "then 40";
    EXPECT_EQ(net->nNodes, 73u);
    freeNodePool(pool);
    freeGrammar(net);
    EXPECT_EQ(createNodePool(nullptr), nullptr);
}

TEST(NetMaintenance, OptimisationKeepsOnlyAResultThatDidNotGrow)
{
    // Labels 0 and 1 stand for two units a and b.
    // Two parallel a b paths merge into one.
    grammarNet *parallel = makeNet({
        {0, 0, "", {2}, {GRAMMAR_START_MARKER}},
        {0, 0, "", {3}, {GRAMMAR_START_MARKER}},
        {0, 1, "", {kEnd}, {0}},
        {0, 1, "", {kEnd}, {1}},
    });
    optimizeNet(parallel);
    ASSERT_EQ(parallel->nNodes, 2u);
    EXPECT_EQ(parallel->nodes[0].label, 0u);
    EXPECT_EQ(parallel->nodes[1].label, 1u);
    freeGrammar(parallel);

    // "The third unit from the end is a" takes 7 nodes written nondeterministically and 8 deterministically (one per
    // last three units): the optimised form is dropped.
    const std::vector<NodeSpec> thirdFromEnd = {
        {0, 0, "", {0, 1, 2}, {GRAMMAR_START_MARKER, 0, 1}},
        {0, 1, "", {0, 1, 2}, {GRAMMAR_START_MARKER, 0, 1}},
        {0, 0, "", {3, 4}, {GRAMMAR_START_MARKER, 0, 1}},
        {0, 0, "", {5, 6}, {2}},
        {0, 1, "", {5, 6}, {2}},
        {0, 0, "", {kEnd}, {3, 4}},
        {0, 1, "", {kEnd}, {3, 4}},
    };
    grammarNet *grown = makeNet(thirdFromEnd);
    determinizeNet(grown);
    minimizeNet(grown);
    ASSERT_GT(grown->nNodes, 7u) << "the fixture must grow under determinization";
    freeGrammar(grown);

    grammarNet *net = makeNet(thirdFromEnd);
    const std::vector<NodePicture> before = picture(net);
    optimizeNet(net);
    EXPECT_EQ(picture(net), before);
    freeGrammar(net);
    optimizeNet(nullptr);
}

TEST(NetMaintenance, OrderingPlacesMarkedNodesFirstAndRefusesAnUnbrokenCycle)
{
    struct Case {
        const char *what;
        uint32_t n;
        Arcs arcs;
        std::vector<uint32_t> marked;
        int32_t result;
        std::vector<uint32_t> order; // original index at each position
    };
    const Case cases[] = {
        {"a chain written backwards", 3, {{2, 1}, {1, 0}}, {}, 1, {2, 1, 0}},
        {"a node waits a sweep for a later predecessor", 3, {{2, 0}, {0, 1}, {1, 2}}, {1}, 1, {1, 2, 0}},
        {"marked nodes from the last backwards", 3, {{0, 1}, {1, 2}, {2, 0}}, {0, 2}, 1, {2, 0, 1}},
        {"an unbroken cycle", 3, {{0, 1}, {1, 0}, {2, 0}}, {}, 0, {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> entry(c.n, 0), exit(c.n, 0);
        for (uint32_t k = 0; k < c.n; ++k) {
            entry[k] = 1;
            exit[k] = 1;
        }
        grammarNet *plain = arcNet(c.n, c.arcs, entry, exit);
        // A word node behind the units, named by node 0, stays in place and follows node 0's new index.
        std::vector<NodeSpec> specs;
        for (uint32_t k = 0; k < c.n; ++k) {
            const grammarNode &node = plain->nodes[k];
            NodeSpec s{0, k, "", listOf(node.succ, node.nSucc), listOf(node.pred, node.nPred)};
            s.succ.back() = kEnd;
            if (k == 0)
                s.succ.insert(s.succ.begin(), c.n);
            specs.push_back(s);
        }
        freeGrammar(plain);
        specs.push_back({GRAMMAR_TEXT, 0, "word", {kEnd}, {0}});
        for (uint32_t k : c.marked)
            specs[k].flags |= GRAMMAR_VISITED;
        grammarNet *net = makeNet(specs);
        const std::vector<NodePicture> before = picture(net);

        EXPECT_EQ(orderNodes(net), c.result);
        if (c.result == 0) {
            EXPECT_EQ(picture(net), before);
            freeGrammar(net);
            continue;
        }
        std::vector<uint32_t> at, position(c.n);
        for (uint32_t k = 0; k < c.n; ++k) {
            at.push_back(net->nodes[k].label);
            position[net->nodes[k].label] = k;
            const bool wasMarked = std::find(c.marked.begin(), c.marked.end(), net->nodes[k].label) != c.marked.end();
            EXPECT_EQ((net->nodes[k].flags & GRAMMAR_VISITED) != 0, wasMarked) << "marks stay the caller's";
        }
        EXPECT_EQ(at, c.order);
        std::set<std::pair<uint32_t, uint32_t>> arcs;
        for (uint32_t k = 0; k < c.n; ++k)
            for (uint32_t s : listOf(net->nodes[k].succ, net->nodes[k].nSucc))
                if (s < c.n)
                    arcs.insert({net->nodes[k].label, net->nodes[s].label});
        const std::set<std::pair<uint32_t, uint32_t>> given(c.arcs.begin(), c.arcs.end());
        EXPECT_EQ(arcs, given);
        EXPECT_EQ(labelText(net, c.n), "word");
        EXPECT_EQ(listOf(net->nodes[c.n].pred, net->nodes[c.n].nPred), (std::vector<uint32_t>{position[0]}));
        freeGrammar(net);
    }
}

TEST(NetMaintenance, CompactionAndWordMovesFollowMarkerLinks)
{
    // Unit 0 names its word marker 4 without the marker naming it back; compaction must still rename the marker.
    const NodeSpec freeNode{0, GRAMMAR_FREE_LABEL, "", {}, {}};
    grammarNet *net = makeNet({
        {0, 10, "", {3, 4}, {GRAMMAR_START_MARKER}},
        freeNode,
        freeNode,
        {0, 13, "", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "w", {}, {}},
    });
    grNodePool *pool = createNodePool(net);
    ASSERT_NE(pool, nullptr);
    compactNet(net, pool);
    EXPECT_EQ(pool->count, 0u);
    freeNodePool(pool);
    const std::vector<NodePicture> compacted = {
        {0, 10, "", {1, 2}, {GRAMMAR_START_MARKER}},
        {GRAMMAR_TEXT, 0, "w", {}, {0}},
        {0, 13, "", {kEnd}, {0}},
    };
    EXPECT_EQ(picture(net), compacted);
    EXPECT_EQ(net->nNodes, 3u);
    freeGrammar(net);

    // The first word changes places with the last unit; the word nodes lose their predecessor lists.
    grammarNet *words = makeNet({
        {GRAMMAR_TEXT, 0, "a", {}, {1}},
        {0, 11, "", {0, 3}, {GRAMMAR_START_MARKER}},
        {GRAMMAR_TEXT, 0, "b", {}, {}},
        {0, 13, "", {2, kEnd}, {1}},
    });
    moveWordNodesLast(words);
    const std::vector<NodePicture> moved = {
        {0, 13, "", {2, kEnd}, {1}},
        {0, 11, "", {0, 3}, {GRAMMAR_START_MARKER}},
        {GRAMMAR_TEXT, 0, "b", {}, {}},
        {GRAMMAR_TEXT, 0, "a", {}, {}},
    };
    EXPECT_EQ(picture(words), moved);
    freeGrammar(words);
}

TEST(NetMaintenance, CuttingKeepsTheLeadingNodes)
{
    // keepWordLabels: cut at the phone node, the pool keeps only the kept word labels (in node order), the name
    // becomes empty, and the unit's exit becomes 0xFFFFFFFF.
    grammarNet *net = makeNet({
        {0, 10, "", {1, 2, 3, 4, kEnd}, {GRAMMAR_START_MARKER}},
        {GRAMMAR_TEXT, 0, "x", {}, {0}},
        {GRAMMAR_TEXT, 0, "y", {}, {0}},
        {GRAMMAR_PHONE, 7, "", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "z", {}, {0}},
    });
    net->nodes[2].label = poolAppend(net, "unused") + 2; // "used": a label need not start a pool text
    net->nameOffset = poolAppend(net, "rule");
    keepWordLabels(net);
    ASSERT_EQ(net->nNodes, 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(net->pool), net->poolLength), std::string("x\0used\0", 7));
    EXPECT_EQ(labelText(net, 1), "x");
    EXPECT_EQ(labelText(net, 2), "used");
    EXPECT_EQ(net->nameOffset, 6u);
    EXPECT_EQ(listOf(net->nodes[0].succ, net->nodes[0].nSucc), (std::vector<uint32_t>{1, 2, GRAMMAR_START_MARKER}));
    freeGrammar(net);

    // truncateAtFlagged: cut at the first flagged node; entries to removed nodes go, the old end marker stays.
    grammarNet *flagged = makeNet({
        {0, 10, "", {1, 2, kEnd}, {GRAMMAR_START_MARKER}},
        {0, 11, "", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "w", {}, {0}},
        {0, 12, "", {kEnd}, {GRAMMAR_START_MARKER}},
    });
    truncateAtFlagged(flagged);
    ASSERT_EQ(flagged->nNodes, 2u);
    EXPECT_EQ(listOf(flagged->nodes[0].succ, flagged->nodes[0].nSucc), (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(countPlainNodes(flagged), 2u);
    freeGrammar(flagged);
}

TEST(NetMaintenance, UnscoredUnitsArePruned)
{
    grammarNet *net = makeNet({
        {0, 10, "", {1, 2}, {GRAMMAR_START_MARKER}},
        {0, 11, "", {kEnd}, {0}},
        {0, 12, "", {kEnd}, {0}},
        {GRAMMAR_TEXT, 0, "w", {}, {}},
    });
    net->nodes[0].real[2] = 1.0;
    net->nodes[2].real[2] = 0.5;
    pruneScoredNodes(net);
    const std::vector<NodePicture> pruned = {
        {0, 10, "", {1}, {GRAMMAR_START_MARKER}},
        {0, 12, "", {GRAMMAR_START_MARKER}, {0}},
        {GRAMMAR_TEXT, 0, "w", {}, {}},
    };
    EXPECT_EQ(picture(net), pruned);
    freeGrammar(net);

    // Without a scored unit only the exits change.
    grammarNet *plain = arcNet(2, {{0, 1}}, {1, 0}, {0, 1});
    pruneScoredNodes(plain);
    EXPECT_EQ(plain->nNodes, 2u);
    EXPECT_EQ(listOf(plain->nodes[1].succ, plain->nodes[1].nSucc), std::vector<uint32_t>{GRAMMAR_START_MARKER});
    freeGrammar(plain);
}

} // namespace net_maintenance_test
