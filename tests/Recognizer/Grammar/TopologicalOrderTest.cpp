// Node ordering of grammar networks: arcs go forward except into cycle breakers, which lie on cycles and come first;
// the ordering ends on nested cycles, keeps trailing nodes in place and renames every list. Random networks are
// checked against networkx's cycles and an order built by the ordering's own steps on networkx's components.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/SearchFixtures.h"

#include "support/OracleValues.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace topological_order_test {

using Arcs = std::vector<std::pair<uint32_t, uint32_t>>;

std::vector<uint32_t> listOf(const uint32_t *list, uint32_t count)
{
    return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + count);
}

void setList(uint32_t *&list, uint32_t &count, const std::vector<uint32_t> &values)
{
    dbFree(list);
    list = search_fixtures::dbCopy(values);
    count = static_cast<uint32_t>(values.size());
}

// n nodes of the given flags joined by arcs (nodes without predecessors are entry nodes, without successors exit
// nodes), each labelled with its own index so that the tests can follow it, then the trailing nodes given by their
// flags, each entered from node 0 and leaving to the end.
grammarNet *buildNet(uint32_t n, const Arcs &arcs, uint16_t flags, const std::vector<uint16_t> &trailing = {})
{
    const uint32_t total = n + static_cast<uint32_t>(trailing.size());
    grammarNet *net = nullptr;
    for (uint32_t k = 0; k < total; ++k)
        net = addGrammarNode(net);
    std::vector<std::set<uint32_t>> pred(total), succ(total);
    for (const auto &[u, v] : arcs) {
        succ[u].insert(v);
        pred[v].insert(u);
    }
    for (uint32_t t = n; t < total; ++t) {
        succ[0].insert(t);
        pred[t].insert(0);
    }
    for (uint32_t k = 0; k < total; ++k) {
        grammarNode &node = net->nodes[k];
        node.label = k;
        node.flags = k < n ? flags : trailing[k - n];
        std::vector<uint32_t> p(pred[k].begin(), pred[k].end()), s(succ[k].begin(), succ[k].end());
        if (p.empty())
            p.push_back(GRAMMAR_START_MARKER);
        if (s.empty() || k >= n)
            s.push_back(total);
        setList(node.pred, node.nPred, p);
        setList(node.succ, node.nSucc, s);
    }
    return net;
}

// The original index of the node at each position (the labels buildNet gave).
std::vector<uint32_t> originals(const grammarNet *net)
{
    std::vector<uint32_t> at;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        at.push_back(net->nodes[k].label);
    return at;
}

// The arcs between nodes in original indices, read from the successor lists after checking that the predecessor
// lists say the same and both are sorted.
std::set<std::pair<uint32_t, uint32_t>> originalArcs(const grammarNet *net)
{
    std::set<std::pair<uint32_t, uint32_t>> fromSucc, fromPred;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        const std::vector<uint32_t> s = listOf(node.succ, node.nSucc), p = listOf(node.pred, node.nPred);
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << "successors of " << k;
        EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](uint32_t x, uint32_t y) {
            return (x >= GRAMMAR_RESERVED) != (y >= GRAMMAR_RESERVED) ? x >= GRAMMAR_RESERVED : x < y;
        })) << "predecessors of " << k;
        for (uint32_t v : s)
            if (v < net->nNodes)
                fromSucc.insert({node.label, net->nodes[v].label});
        for (uint32_t u : p)
            if (u < net->nNodes)
                fromPred.insert({net->nodes[u].label, node.label});
        EXPECT_EQ(node.flags & GRAMMAR_VISITED, 0) << "mark left on " << k;
    }
    EXPECT_EQ(fromSucc, fromPred);
    return fromSucc;
}

TEST(TopologicalOrder, PlacesLoopsFirstAndEndsOnNestedCycles)
{
    struct Case {
        const char *what;
        uint32_t n;
        Arcs arcs;
        uint32_t mode;
        std::vector<uint32_t> order; // original index at each position
    };
    const Case cases[] = {
        {"already in order", 3, {{0, 1}, {1, 2}}, 1, {0, 1, 2}},
        {"a chain written backwards", 4, {{3, 2}, {2, 1}, {1, 0}}, 1, {3, 2, 1, 0}},
        // '<a> b' with b first: the loop on a makes it the breaker, b follows.
        {"a loop placed first", 2, {{1, 1}, {1, 0}}, 1, {1, 0}},
        // '<a {b}>' with b first: b (first node of the one component) breaks the outer cycle, and the loop on a is
        // only opened by the extra breaker of a sweep that placed nothing.
        {"nested loops", 2, {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, 1, {0, 1}},
        {"nested loops, unit nodes", 2, {{1, 0}, {0, 0}, {0, 1}, {1, 1}}, 0, {0, 1}},
        // A later node of a sweep follows an earlier one placed in the same sweep; an earlier one waits a sweep.
        {"one sweep carries a chain forward", 4, {{2, 0}, {0, 3}, {3, 1}}, 1, {2, 0, 3, 1}},
        // Two cycles joined by node 0, which lies on neither: each component's breaker is a node of a cycle.
        {"a joining node is no breaker", 5, {{1, 2}, {2, 1}, {2, 0}, {0, 3}, {3, 4}, {4, 3}}, 1, {1, 2, 0, 3, 4}},
        {"largest component first", 5, {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 2}}, 3, {2, 0, 1, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint16_t flags = (c.mode & 1) != 0 ? GRAMMAR_PHONE : 0;
        grammarNet *net = buildNet(c.n, c.arcs, flags);
        std::set<std::pair<uint32_t, uint32_t>> before(c.arcs.begin(), c.arcs.end());
        topologicalOrder(net, c.mode);
        EXPECT_EQ(originals(net), c.order);
        EXPECT_EQ(originalArcs(net), before);
        freeGrammar(net);
    }
}

TEST(TopologicalOrder, TrailingNodesKeepTheirPlacesAndTheirLinks)
{
    // Mode 1 orders up to the last phone node: the unit node and the word marker behind it stay. Mode 0 orders up to
    // the last unit node: the markers behind it stay.
    struct Case {
        uint32_t mode;
        uint16_t flags;
        std::vector<uint16_t> trailing;
    };
    const Case cases[] = {
        {1, GRAMMAR_PHONE, {0, GRAMMAR_TEXT}},
        {0, 0, {GRAMMAR_TEXT, GRAMMAR_PHONE}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        grammarNet *net = buildNet(3, {{2, 1}, {1, 0}}, c.flags, c.trailing);
        topologicalOrder(net, c.mode);
        EXPECT_EQ(originals(net), (std::vector<uint32_t>{2, 1, 0, 3, 4}));
        for (uint32_t t = 3; t < 5; ++t)
            EXPECT_EQ(listOf(net->nodes[t].pred, net->nodes[t].nPred), std::vector<uint32_t>{2}) << "node 0 is now 2";
        EXPECT_EQ(listOf(net->nodes[2].succ, net->nodes[2].nSucc), (std::vector<uint32_t>{3, 4}));
        freeGrammar(net);
    }
    // No node of the mode's kind: nothing moves.
    grammarNet *net = buildNet(2, {{1, 0}}, GRAMMAR_TEXT);
    topologicalOrder(net, 1);
    topologicalOrder(net, 0);
    EXPECT_EQ(originals(net), (std::vector<uint32_t>{0, 1}));
    freeGrammar(net);
    topologicalOrder(nullptr, 1);
}

TEST(TopologicalOrder, RandomNetworksAgainstNetworkx)
{
    for (int seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        constexpr int kNetworks = 250;
        kvetest::OracleValues v("topological_order.py", {std::to_string(seed), std::to_string(kNetworks)});
        ASSERT_FALSE(v.empty());
        for (int g = 0; g < kNetworks; ++g) {
            SCOPED_TRACE("network " + std::to_string(g));
            const uint32_t n = static_cast<uint32_t>(v.takeOne());
            const uint32_t mode = static_cast<uint32_t>(v.takeOne());
            const uint32_t m = static_cast<uint32_t>(v.takeOne());
            Arcs arcs;
            for (uint32_t e = 0; e < m; ++e) {
                const std::vector<double> a = v.take(2);
                ASSERT_EQ(a.size(), 2u);
                arcs.push_back({static_cast<uint32_t>(a[0]), static_cast<uint32_t>(a[1])});
            }
            const std::vector<double> cyclic = v.take(n);
            const std::vector<double> expected = v.take(n);
            ASSERT_EQ(expected.size(), n);
            grammarNet *net = buildNet(n, arcs, (mode & 1) != 0 ? GRAMMAR_PHONE : 0, {GRAMMAR_TEXT});
            topologicalOrder(net, mode);
            const std::vector<uint32_t> at = originals(net);
            EXPECT_EQ(std::vector<uint32_t>(at.begin(), at.begin() + n),
                      std::vector<uint32_t>(expected.begin(), expected.end()));
            EXPECT_EQ(at[n], n) << "the trailing node stays";
            // Every arc into a node that is not a breaker goes forward; a breaker (entered from itself or from
            // behind) lies on a cycle.
            for (uint32_t k = 0; k < n; ++k)
                for (uint32_t e = 0; e < net->nodes[k].nPred; ++e) {
                    const uint32_t p = net->nodes[k].pred[e];
                    if (p < n && p >= k) {
                        EXPECT_EQ(cyclic[at[k]], 1.0) << "node " << at[k] << " entered from behind, on no cycle";
                    }
                }
            const std::set<std::pair<uint32_t, uint32_t>> kept = originalArcs(net);
            std::set<std::pair<uint32_t, uint32_t>> want(arcs.begin(), arcs.end());
            want.insert({0, n});
            EXPECT_EQ(kept, want);
            freeGrammar(net);
        }
    }
}

TEST(CycleMarks, TrimmingKeepsCyclesAndWhatJoinsThem)
{
    // 0 -> (1 <-> 2) -> 3 -> (4 <-> 5) -> 6: the sources and sinks lose their marks, node 3 between the cycles
    // keeps it; one component of five nodes, whose breaker is its first node on a cycle.
    grammarNet *net = buildNet(7, {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 4}, {4, 5}, {5, 4}, {5, 6}}, 0);
    for (uint32_t k = 0; k < 7; ++k)
        net->nodes[k].flags |= GRAMMAR_VISITED;
    EXPECT_EQ(trimAcyclicMarks(net, 7), 5u);
    std::vector<uint32_t> markedNodes;
    for (uint32_t k = 0; k < 7; ++k)
        if ((net->nodes[k].flags & GRAMMAR_VISITED) != 0)
            markedNodes.push_back(k);
    EXPECT_EQ(markedNodes, (std::vector<uint32_t>{1, 2, 3, 4, 5}));

    std::vector<uint32_t> work(3 * 7);
    EXPECT_EQ(findLargestMarkedComponent(net, 7, 7, work.data()), 1u);
    EXPECT_EQ(net->nodes[3].flags & GRAMMAR_VISITED, GRAMMAR_VISITED) << "marks are left as they were";
    EXPECT_EQ(collectMarkedComponent(net, 7, 3, work.data()), 5u);
    EXPECT_EQ(std::set<uint32_t>(work.begin(), work.begin() + 5), (std::set<uint32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(collectMarkedComponent(net, 7, 3, work.data()), 0u) << "counted off";
    EXPECT_EQ(findLargestMarkedComponent(net, 7, 7, work.data()), 0xFFFFFFFFu);
    freeGrammar(net);

    // Components of two and three nodes, then two of equal size: the larger, else the first.
    grammarNet *two = buildNet(5, {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 2}}, 0);
    grammarNet *equal = buildNet(4, {{0, 1}, {1, 0}, {2, 3}, {3, 2}}, 0);
    for (grammarNet *g : {two, equal})
        for (uint32_t k = 0; k < g->nNodes; ++k)
            g->nodes[k].flags |= GRAMMAR_VISITED;
    EXPECT_EQ(findLargestMarkedComponent(two, 5, 5, work.data()), 2u);
    EXPECT_EQ(findLargestMarkedComponent(equal, 4, 4, work.data()), 0u);
    EXPECT_EQ(findLargestMarkedComponent(equal, 4, 0, work.data()), 0xFFFFFFFFu) << "no candidates";
    freeGrammar(two);
    freeGrammar(equal);
}

TEST(NodePermutation, MovesRecordsAndRenamesEveryList)
{
    // Unit node 1 links to marker 2 one way (the marker does not list it back); reversing the first two nodes keeps
    // that link pointing at the marker and renames node 0's successor.
    grammarNet *net = buildNet(2, {{0, 1}}, 0, {GRAMMAR_TEXT});
    net->nodes[1].succ = appendIndex(net->nodes[1].succ, net->nodes[1].nSucc, 2);
    ++net->nodes[1].nSucc;
    sortArcLists(net);
    const uint32_t duplicate[] = {1, 1};
    EXPECT_EQ(permuteNodes(net, duplicate, 2), 0);
    EXPECT_EQ(originals(net), (std::vector<uint32_t>{0, 1, 2}));
    const uint32_t reverse[] = {1, 0};
    EXPECT_EQ(permuteNodes(net, reverse, 2), 1);
    EXPECT_EQ(originals(net), (std::vector<uint32_t>{1, 0, 2}));
    EXPECT_EQ(listOf(net->nodes[0].succ, net->nodes[0].nSucc), (std::vector<uint32_t>{2, 3}));
    EXPECT_EQ(listOf(net->nodes[0].pred, net->nodes[0].nPred), std::vector<uint32_t>{1});
    EXPECT_EQ(listOf(net->nodes[1].succ, net->nodes[1].nSucc), (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(listOf(net->nodes[2].pred, net->nodes[2].nPred), std::vector<uint32_t>{1});
    freeGrammar(net);
}

TEST(NodePermutation, RenamingANodeRewritesItsNeighboursAndItsLoop)
{
    // 0 -> 1 -> 2, 1 loops: node 1 takes the temporary name, then its own again.
    grammarNet *net = buildNet(3, {{0, 1}, {1, 1}, {1, 2}}, 0);
    renumberNodeReferences(net, 1, 1, GRAMMAR_RESERVED);
    EXPECT_EQ(listOf(net->nodes[0].succ, net->nodes[0].nSucc), std::vector<uint32_t>{GRAMMAR_RESERVED});
    EXPECT_EQ(listOf(net->nodes[2].pred, net->nodes[2].nPred), std::vector<uint32_t>{GRAMMAR_RESERVED});
    EXPECT_EQ(listOf(net->nodes[1].succ, net->nodes[1].nSucc), (std::vector<uint32_t>{GRAMMAR_RESERVED, 2}));
    EXPECT_EQ(listOf(net->nodes[1].pred, net->nodes[1].nPred), (std::vector<uint32_t>{0, GRAMMAR_RESERVED}));
    renumberNodeReferences(net, 1, GRAMMAR_RESERVED, 1);
    sortArcLists(net);
    EXPECT_EQ(originalArcs(net), (std::set<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 1}, {1, 2}}));
    freeGrammar(net);
}

} // namespace topological_order_test
