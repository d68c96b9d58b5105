// Prefix and suffix merging of grammar networks: the label sequences a network accepts never change, alternatives
// share their first and last phones, nodes that carry different things stay apart, every list keeps agreeing with
// the others after a merge, and long chains, deep nestings and loops are walked without the call stack.
#include "Recognizer/Grammar/GrammarMerge.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace grammar_optimise_test {

constexpr uint32_t kStart = GRAMMAR_START_MARKER;
// Stands for the end marker in a network description (the node count once the network is built).
constexpr uint32_t kEnd = 0xFFFFFFF0u;

struct Node {
    uint32_t label;
    uint16_t flags = GRAMMAR_PHONE;
    int16_t minDur = 0;
    int16_t maxDur = 0;
    int16_t wordScore = 0;
    uint16_t acousticModel = 0;
    uint32_t phone = 0;
};

struct Arc {
    uint32_t from; // kStart: the node is an entry node (GRAMMAR_RESERVED: that value in its predecessor list)
    uint32_t to;   // kEnd: the node is an exit node
};

std::vector<uint32_t> listOf(const uint32_t *list, uint32_t count)
{
    return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + count);
}

// A network of the given nodes and arcs, its lists sorted as the passes keep them (or in the order of the arcs).
grammarNet *buildNet(const std::vector<Node> &nodes, const std::vector<Arc> &arcs, bool sorted = true)
{
    const uint32_t n = uint32_t(nodes.size());
    std::vector<std::vector<uint32_t>> succ(n), pred(n);
    for (const Arc &a : arcs) {
        if (a.from < GRAMMAR_RESERVED)
            succ[a.from].push_back(a.to == kEnd ? n : a.to);
        if (a.to != kEnd)
            pred[a.to].push_back(a.from);
    }
    auto *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    std::memset(net, 0, sizeof(*net));
    net->nNodes = n;
    net->nameOffset = GRAMMAR_NO_NAME;
    net->nodes = static_cast<grammarNode *>(dbMalloc(std::max<size_t>(n, 1) * sizeof(grammarNode)));
    for (uint32_t k = 0; k < n; ++k) {
        grammarNode &g = net->nodes[k];
        std::memset(&g, 0, sizeof(g));
        g.label = nodes[k].label;
        g.flags = nodes[k].flags;
        g.minDur = nodes[k].minDur;
        g.maxDur = nodes[k].maxDur;
        g.wordScore = nodes[k].wordScore;
        g.acousticModel = nodes[k].acousticModel;
        g.phone = nodes[k].phone;
        if (sorted) {
            std::sort(succ[k].begin(), succ[k].end());
            std::sort(pred[k].begin(), pred[k].end(), [](uint32_t x, uint32_t y) {
                return (x >= GRAMMAR_RESERVED) != (y >= GRAMMAR_RESERVED) ? x >= GRAMMAR_RESERVED : x < y;
            });
        }
        g.nSucc = uint32_t(succ[k].size());
        g.nPred = uint32_t(pred[k].size());
        g.succ = search_fixtures::dbCopy(succ[k]);
        g.pred = search_fixtures::dbCopy(pred[k]);
    }
    return net;
}

// Chains of phones from the entry to the exit, one per pronunciation, in the order given.
grammarNet *chainsNet(const std::vector<std::string> &chains)
{
    std::vector<Node> nodes;
    std::vector<Arc> arcs;
    for (const std::string &c : chains) {
        uint32_t previous = kStart;
        for (const char ch : c) {
            const uint32_t k = uint32_t(nodes.size());
            nodes.push_back(Node{uint32_t(ch)});
            arcs.push_back({previous, k});
            previous = k;
        }
        arcs.push_back({previous, kEnd});
    }
    return buildNet(nodes, arcs);
}

// The network as text: each node's label (a letter for the small labels the tables use) and its arcs, "S" for the
// start marker and "E" for the end marker. Only successor lists are read: the lists' agreement is checked apart.
std::string describe(const grammarNet *net)
{
    std::ostringstream out;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const uint32_t label = net->nodes[k].label;
        out << (k == 0 ? "" : " ");
        if (label >= 'a' && label <= 'z')
            out << char(label);
        else
            out << label;
    }
    out << " |";
    for (uint32_t k = 0; k < net->nNodes; ++k)
        for (uint32_t p : listOf(net->nodes[k].pred, net->nodes[k].nPred))
            if (p == kStart)
                out << " S-" << k;
    for (uint32_t k = 0; k < net->nNodes; ++k)
        for (uint32_t s : listOf(net->nodes[k].succ, net->nodes[k].nSucc)) {
            out << " " << k << "-";
            if (s == net->nNodes)
                out << "E";
            else
                out << s;
        }
    return out.str();
}

// The first way the network breaks the rules every pass relies on (empty when it keeps them): entries in range,
// lists sorted without repeats (predecessors with the reserved values first), null lists exactly when empty, and
// successor and predecessor lists agreeing in both directions.
std::string listFault(const grammarNet *net)
{
    const uint32_t n = net->nNodes;
    std::set<std::pair<uint32_t, uint32_t>> forward, backward;
    for (uint32_t k = 0; k < n; ++k) {
        const grammarNode &g = net->nodes[k];
        if ((g.succ == nullptr) != (g.nSucc == 0) || (g.pred == nullptr) != (g.nPred == 0))
            return "node " + std::to_string(k) + ": a list block that does not match its count";
        const std::vector<uint32_t> succ = listOf(g.succ, g.nSucc), pred = listOf(g.pred, g.nPred);
        for (size_t e = 0; e < succ.size(); ++e) {
            if (succ[e] > n)
                return "node " + std::to_string(k) + ": successor out of range";
            if (e > 0 && succ[e - 1] >= succ[e])
                return "node " + std::to_string(k) + ": successors not sorted or repeated";
            if (succ[e] < n)
                forward.insert({k, succ[e]});
        }
        for (size_t e = 0; e < pred.size(); ++e) {
            if (pred[e] >= n && pred[e] < GRAMMAR_RESERVED)
                return "node " + std::to_string(k) + ": predecessor out of range";
            if (e > 0) {
                const uint32_t x = pred[e - 1], y = pred[e];
                const bool ordered =
                    x >= GRAMMAR_RESERVED ? (y < GRAMMAR_RESERVED || x < y) : (y < GRAMMAR_RESERVED && x < y);
                if (!ordered)
                    return "node " + std::to_string(k) + ": predecessors not sorted or repeated";
            }
            if (pred[e] < n)
                backward.insert({pred[e], k});
        }
    }
    if (forward != backward)
        return "successor and predecessor lists disagree";
    return "";
}

using Symbol = std::pair<uint32_t, uint16_t>; // label and kind (phone or word) of a node on a path
using Sequence = std::vector<Symbol>;

// Where a network can stand after reading a label sequence from an entry node: the nodes the sequence can end on,
// or kBeforeEntry alone before anything is read.
using Standing = std::vector<uint32_t>;
constexpr uint32_t kBeforeEntry = 0xFFFFFFFFu;

Symbol symbolOf(const grammarNet *net, uint32_t node)
{
    const grammarNode &g = net->nodes[node];
    return {g.label, uint16_t(g.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT))};
}

// The nodes read next from where a network stands: the entry nodes at first, then the successors.
std::vector<uint32_t> nextNodes(const grammarNet *net, const Standing &at)
{
    std::vector<uint32_t> next;
    for (uint32_t x : at)
        if (x == kBeforeEntry) {
            for (uint32_t k = 0; k < net->nNodes; ++k)
                for (uint32_t p : listOf(net->nodes[k].pred, net->nodes[k].nPred))
                    if (p == kStart)
                        next.push_back(k);
        } else {
            for (uint32_t s : listOf(net->nodes[x].succ, net->nodes[x].nSucc))
                if (s < net->nNodes)
                    next.push_back(s);
        }
    return next;
}

// Where the network stands after reading one more symbol.
Standing step(const grammarNet *net, const Standing &at, const Symbol &symbol)
{
    Standing to;
    for (uint32_t x : nextNodes(net, at))
        if (symbolOf(net, x) == symbol)
            to.push_back(x);
    std::sort(to.begin(), to.end());
    to.erase(std::unique(to.begin(), to.end()), to.end());
    return to;
}

// Whether the sequence read so far is accepted: one of the nodes it can end on is an exit node.
bool endsHere(const grammarNet *net, const Standing &at)
{
    for (uint32_t x : at)
        if (x != kBeforeEntry)
            for (uint32_t s : listOf(net->nodes[x].succ, net->nodes[x].nSucc))
                if (s == net->nNodes)
                    return true;
    return false;
}

// The shortest label sequence from an entry node to an exit node that one network accepts and the other does not,
// however long the sequences of a looping network grow; nothing when both accept the same sequences. Both networks
// are read at once as automata over node labels, each standing on the set of nodes the sequence can end on.
std::optional<Sequence> firstDifference(const grammarNet *x, const grammarNet *y)
{
    using Pair = std::pair<Standing, Standing>;
    std::set<Pair> seen{{{kBeforeEntry}, {kBeforeEntry}}};
    std::deque<std::pair<Pair, Sequence>> queue{{{{kBeforeEntry}, {kBeforeEntry}}, {}}};
    while (!queue.empty()) {
        const auto [at, read] = queue.front();
        queue.pop_front();
        if (endsHere(x, at.first) != endsHere(y, at.second))
            return read;
        std::set<Symbol> symbols;
        for (uint32_t k : nextNodes(x, at.first))
            symbols.insert(symbolOf(x, k));
        for (uint32_t k : nextNodes(y, at.second))
            symbols.insert(symbolOf(y, k));
        for (const Symbol &symbol : symbols) {
            Pair to{step(x, at.first, symbol), step(y, at.second, symbol)};
            if (seen.insert(to).second) {
                Sequence longer = read;
                longer.push_back(symbol);
                queue.push_back({std::move(to), std::move(longer)});
            }
        }
    }
    return std::nullopt;
}

// A network's copy, to compare against after merges.
grammarNet *copyNet(const grammarNet *net)
{
    auto *copy = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    std::memcpy(copy, net, sizeof(*net));
    copy->poolLength = 0;
    copy->pool = nullptr;
    copy->nodes = static_cast<grammarNode *>(dbMalloc(std::max<size_t>(net->nNodes, 1) * sizeof(grammarNode)));
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        copy->nodes[k] = net->nodes[k];
        copy->nodes[k].succ = search_fixtures::dbCopy(listOf(net->nodes[k].succ, net->nodes[k].nSucc));
        copy->nodes[k].pred = search_fixtures::dbCopy(listOf(net->nodes[k].pred, net->nodes[k].nPred));
    }
    return copy;
}

// Empty when both networks accept the same label sequences, else the first sequence that tells them apart.
std::string languageChange(const grammarNet *before, const grammarNet *after)
{
    const std::optional<Sequence> differs = firstDifference(before, after);
    if (!differs)
        return "";
    std::ostringstream out;
    out << "accepted by only one of them:";
    for (const Symbol &s : *differs)
        out << " " << s.first;
    return out.str();
}

// A pronunciation network as expansion makes them: each word's pronunciations are phone chains over a small
// alphabet (so that they share first and last phones), led into the word's marker node or led out of it; nodes are
// numbered in a random order. With loops, a few arcs lead back to the start of a chain, or from the end or the middle
// of a chain to any node of any chain (itself included). Now and then a node carries another duration, word score or
// acoustic model.
grammarNet *randomPronunciations(std::mt19937 &rng, bool loops)
{
    auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
    std::vector<Node> nodes;
    std::vector<Arc> arcs;
    std::vector<std::vector<uint32_t>> chains;
    const uint32_t words = 1 + pick(3);
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t marker = uint32_t(nodes.size());
        nodes.push_back(Node{100 + pick(3), GRAMMAR_TEXT});
        const bool markerFirst = pick(4) == 0;
        if (markerFirst)
            arcs.push_back({kStart, marker});
        else
            arcs.push_back({marker, kEnd});
        const uint32_t prons = 1 + pick(3);
        for (uint32_t p = 0; p < prons; ++p) {
            std::vector<uint32_t> chain;
            const uint32_t length = 1 + pick(3);
            for (uint32_t k = 0; k < length; ++k) {
                Node phone{pick(3)};
                if (pick(12) == 0)
                    phone.minDur = 2;
                if (pick(16) == 0)
                    phone.acousticModel = 1;
                if (pick(16) == 0)
                    phone.wordScore = -3;
                phone.phone = 1 + pick(5);
                chain.push_back(uint32_t(nodes.size()));
                nodes.push_back(phone);
            }
            for (uint32_t k = 1; k < length; ++k)
                arcs.push_back({chain[k - 1], chain[k]});
            if (markerFirst) {
                arcs.push_back({marker, chain.front()});
                arcs.push_back({chain.back(), kEnd});
            } else {
                arcs.push_back({kStart, chain.front()});
                arcs.push_back({chain.back(), marker});
            }
            chains.push_back(chain);
        }
    }
    if (loops)
        for (uint32_t extra = 1 + pick(2); extra > 0; --extra) {
            const std::vector<uint32_t> &c = chains[pick(uint32_t(chains.size()))];
            const std::vector<uint32_t> &d = chains[pick(uint32_t(chains.size()))];
            const uint32_t kind = pick(3);
            if (kind == 0)
                arcs.push_back({c[pick(uint32_t(c.size()))], c[0]});
            else if (kind == 1)
                arcs.push_back({c.back(), d[pick(uint32_t(d.size()))]});
            else
                arcs.push_back({c[pick(uint32_t(c.size()))], d[pick(uint32_t(d.size()))]});
        }
    // Renumber in a random order: the passes meet the nodes in index order.
    std::vector<uint32_t> order(nodes.size());
    for (uint32_t k = 0; k < order.size(); ++k)
        order[k] = k;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<Node> shuffled(nodes.size());
    for (uint32_t k = 0; k < order.size(); ++k)
        shuffled[order[k]] = nodes[k];
    std::set<std::pair<uint32_t, uint32_t>> unique;
    std::vector<Arc> renumbered;
    for (const Arc &a : arcs) {
        const Arc r{a.from == kStart ? kStart : order[a.from], a.to == kEnd ? kEnd : order[a.to]};
        if (unique.insert({r.from, r.to}).second)
            renumbered.push_back(r);
    }
    return buildNet(shuffled, renumbered);
}

TEST(GrammarOptimise, WholeNetworkPassesKeepTheAcceptedLabelSequences)
{
    uint32_t removed[4] = {};
    for (uint32_t seed = 0; seed < 1000; ++seed)
        for (const bool loops : {false, true})
            for (const uint32_t mode : {1u, 2u, 3u}) {
                std::mt19937 rng(seed);
                grammarNet *net = randomPronunciations(rng, loops);
                const std::string before = describe(net);
                grammarNet *original = copyNet(net);
                const uint32_t n = net->nNodes;
                grError error;
                setGrError(&error, 9, "%s", "stale");
                EXPECT_EQ(optimizePronNet(net, mode, &error), net->nNodes);
                EXPECT_EQ(error.code, 0u);
                EXPECT_STREQ(error.text, "");
                ASSERT_EQ(listFault(net), "") << "seed " << seed << " mode " << mode << "\n" << before;
                ASSERT_EQ(languageChange(original, net), "")
                    << "seed " << seed << " mode " << mode << "\n" << before << "\n" << describe(net);
                removed[mode] += n - net->nNodes;
                freeGrammar(original);
                freeGrammar(net);
            }
    for (const uint32_t mode : {1u, 2u, 3u})
        EXPECT_GT(removed[mode], 200u) << "mode " << mode << " merges nodes of these networks";
    EXPECT_GT(removed[3], removed[1]) << "the suffix pass merges what the prefix pass leaves";
}

TEST(GrammarOptimise, PairMergesKeepTheAcceptedLabelSequences)
{
    uint32_t prefixMerges = 0, suffixMerges = 0, worklistMerges = 0;
    for (uint32_t seed = 0; seed < 1000; ++seed)
        for (const bool loops : {false, true}) {
            std::mt19937 rng(seed + 1000);
            grammarNet *net = randomPronunciations(rng, loops);
            const std::string before = describe(net);
            grammarNet *original = copyNet(net);
            for (uint32_t attempt = 0; attempt < 40 && net->nNodes > 1; ++attempt) {
                const uint32_t a = uint32_t(rng() % net->nNodes), b = uint32_t(rng() % net->nNodes);
                const bool prefix = attempt % 2 == 0;
                const std::string unmerged = describe(net);
                const int32_t merged = prefix ? mergePrefixNodes(net, a, b) : mergeSuffixNodes(net, a, b);
                (prefix ? prefixMerges : suffixMerges) += uint32_t(merged);
                ASSERT_EQ(listFault(net), "") << "seed " << seed << (prefix ? " prefix " : " suffix ") << a << " "
                                              << b << "\n" << before;
                if (merged == 0) {
                    ASSERT_EQ(describe(net), unmerged) << "seed " << seed << ": a refused merge changes nothing";
                    continue;
                }
                ASSERT_EQ(languageChange(original, net), "")
                    << "seed " << seed << (prefix ? " prefix " : " suffix ") << a << " " << b << "\n"
                    << before << "\n" << describe(net);
            }
            freeGrammar(net);

            std::mt19937 again(seed + 1000);
            net = randomPronunciations(again, loops);
            std::vector<uint32_t> all;
            for (uint32_t k = 0; k < net->nNodes; ++k)
                all.push_back(k);
            uint32_t count = uint32_t(all.size());
            uint32_t *work = search_fixtures::dbCopy(all);
            const uint32_t n = net->nNodes;
            for (uint32_t step = 0; step < 4 * n && count > 0; ++step) {
                work = mergeFromWorklist(net, work, &count);
                ASSERT_EQ(listFault(net), "") << "seed " << seed << " worklist\n" << before;
                for (uint32_t k = 0; k < count; ++k) {
                    ASSERT_LT(work[k], net->nNodes) << "the worklist names nodes only";
                    ASSERT_TRUE(k == 0 || work[k - 1] < work[k]) << "the worklist stays sorted";
                }
            }
            EXPECT_EQ(count, 0u) << "every step takes one node off, and merges put back at most one";
            ASSERT_EQ(languageChange(original, net), "") << "seed " << seed << " worklist\n" << before;
            worklistMerges += n - net->nNodes;
            dbFree(work);
            freeGrammar(original);
            freeGrammar(net);
        }
    EXPECT_GT(prefixMerges, 50u);
    EXPECT_GT(suffixMerges, 50u);
    EXPECT_GT(worklistMerges, 50u);
}

TEST(GrammarOptimise, AlternativesShareTheirFirstAndLastPhonesAsTries)
{
    std::mt19937 rng(7);
    for (uint32_t round = 0; round < 200; ++round) {
        std::vector<std::string> prons;
        for (uint32_t k = 1 + rng() % 6; k > 0; --k) {
            std::string p;
            for (uint32_t len = 1 + rng() % 4; len > 0; --len)
                p += char('a' + rng() % 3);
            prons.push_back(p);
        }
        std::set<std::string> prefixes, suffixes;
        for (const std::string &p : prons)
            for (size_t k = 1; k <= p.size(); ++k) {
                prefixes.insert(p.substr(0, k));
                suffixes.insert(p.substr(p.size() - k));
            }
        grammarNet *net = chainsNet(prons);
        EXPECT_EQ(optimizePronNet(net, 1, nullptr), prefixes.size()) << "one node per distinct first phones";
        EXPECT_EQ(listFault(net), "");
        freeGrammar(net);
        net = chainsNet(prons);
        EXPECT_EQ(optimizePronNet(net, 2, nullptr), suffixes.size()) << "one node per distinct last phones";
        EXPECT_EQ(listFault(net), "");
        freeGrammar(net);
    }
}

// The networks of the table: small letters are phone labels.
Node ph(char label, uint32_t phone = 0)
{
    Node n{uint32_t(label)};
    n.phone = phone;
    return n;
}

Node word(uint32_t label)
{
    return Node{label, GRAMMAR_TEXT};
}

TEST(GrammarOptimise, MergesOfTheTable)
{
    enum Op { Pass, Prefix, Suffix, Pair };
    struct Case {
        const char *what;
        std::vector<Node> nodes;
        std::vector<Arc> arcs;
        Op op;
        uint32_t mode; // Pass: the mode
        uint32_t a, b; // Prefix, Suffix: the nodes; Pair: keep and drop
        int32_t merged; // Prefix, Suffix, Pair
        std::string after;
    };
    const std::vector<Node> abcAbd{ph('a'), ph('b'), ph('c'), ph('a'), ph('b'), ph('d')};
    const std::vector<Arc> abcAbdArcs{{kStart, 0}, {0, 1}, {1, 2}, {2, kEnd}, {kStart, 3}, {3, 4}, {4, 5}, {5, kEnd}};
    const std::string abcAbdShared = "a b c d | S-0 0-1 1-2 1-3 2-E 3-E";
    const std::vector<Node> xcYc{ph('x'), ph('c'), ph('y'), ph('c')};
    const std::vector<Arc> xcYcArcs{{kStart, 0}, {0, 1}, {1, kEnd}, {kStart, 2}, {2, 3}, {3, kEnd}};
    const std::string xcYcShared = "x c y | S-0 S-2 0-1 1-E 2-1";
    const std::vector<Node> xabYab{ph('x'), ph('a'), ph('b'), ph('y'), ph('a'), ph('b')};
    const std::vector<Arc> xabYabArcs{{kStart, 0}, {0, 1}, {1, 2}, {2, kEnd}, {kStart, 3}, {3, 4}, {4, 5}, {5, kEnd}};
    // b c d with b and a second b both before c and d: the second b goes, the lists name the first once.
    const std::vector<Node> shift{ph('a'), ph('b', 1), ph('c'), ph('b', 2), ph('d')};
    const std::vector<Arc> shiftArcs{{kStart, 0}, {0, 1}, {0, 3}, {1, 2}, {3, 2}, {2, 4}, {3, 4}, {4, kEnd},
                                     {2, kEnd}};
    const std::vector<Arc> twoWords{{kStart, 0}, {0, 1}, {1, kEnd}, {kStart, 2}, {2, 3}, {3, kEnd}};
    const std::vector<Arc> oneWord{{kStart, 0}, {0, 1}, {1, kEnd}, {kStart, 2}, {2, 1}};
    // a loops on itself (a a a ...), b is followed by c: a's loop must not stand for b's different successor.
    const std::vector<Node> loopAgainstChain{ph('p'), ph('p'), ph('q')};
    const std::vector<Arc> loopArcs{{kStart, 0}, {kStart, 1}, {0, 0}, {0, kEnd}, {1, 2}, {1, kEnd}, {2, kEnd}};
    const Case cases[] = {
        {"a b c / a b d: prefix pass", abcAbd, abcAbdArcs, Pass, 1, 0, 0, 0, abcAbdShared},
        {"a b c / a b d: both passes", abcAbd, abcAbdArcs, Pass, 3, 0, 0, 0, abcAbdShared},
        {"a b c / a b d: the b nodes with their predecessors", abcAbd, abcAbdArcs, Prefix, 0, 1, 4, 1, abcAbdShared},
        {"a b c / a b d: the suffix pass finds nothing", abcAbd, abcAbdArcs, Pass, 2, 0, 0, 0,
         "a b c a b d | S-0 S-3 0-1 1-2 2-E 3-4 4-5 5-E"},
        {"x c / y c: suffix pass", xcYc, xcYcArcs, Pass, 2, 0, 0, 0, xcYcShared},
        {"x c / y c: both passes", xcYc, xcYcArcs, Pass, 3, 0, 0, 0, xcYcShared},
        {"x c / y c: the c nodes", xcYc, xcYcArcs, Suffix, 0, 1, 3, 1, xcYcShared},
        {"x c / y c: the prefix pass finds nothing", xcYc, xcYcArcs, Pass, 1, 0, 0, 0,
         "x c y c | S-0 S-2 0-1 1-E 2-3 3-E"},
        {"x a b / y a b: the a nodes with their successors", xabYab, xabYabArcs, Suffix, 0, 1, 4, 1,
         "x a b y | S-0 S-3 0-1 1-2 2-E 3-1"},
        {"x a b / y a b: the suffix pass", xabYab, xabYabArcs, Pass, 2, 0, 0, 0,
         "x a b y | S-0 S-3 0-1 1-2 2-E 3-1"},
        {"x a b / y a b: the a nodes are not reached the same way", xabYab, xabYabArcs, Prefix, 0, 1, 4, 0,
         "x a b y a b | S-0 S-3 0-1 1-2 2-E 3-4 4-5 5-E"},
        {"indices above the dropped node move down", shift, shiftArcs, Pair, 0, 1, 3, 1,
         "a b c d | S-0 0-1 1-2 1-3 2-3 2-E 3-E"},
        {"keeping the higher node", shift, shiftArcs, Pair, 0, 3, 1, 1, "a c b d | S-0 0-2 1-3 1-E 2-1 2-3 3-E"},
        {"a node is not merged with itself", shift, shiftArcs, Pair, 0, 2, 2, 0,
         "a b c b d | S-0 0-1 0-3 1-2 2-4 2-E 3-2 3-4 4-E"},
        {"a missing node is not merged", shift, shiftArcs, Pair, 0, 1, 5, 0,
         "a b c b d | S-0 0-1 0-3 1-2 2-4 2-E 3-2 3-4 4-E"},
        {"different word successors keep prefixes apart", {ph('a'), word(1000), ph('a'), word(1001)}, twoWords, Pass,
         1, 0, 0, 0, "a 1000 a 1001 | S-0 S-2 0-1 1-E 2-3 3-E"},
        {"different word successors: pair merge refused", {ph('a'), word(1000), ph('a'), word(1001)}, twoWords,
         Prefix, 0, 0, 2, 0, "a 1000 a 1001 | S-0 S-2 0-1 1-E 2-3 3-E"},
        {"the same word successor", {ph('a'), word(1000), ph('a')}, oneWord, Pass, 1, 0, 0, 0,
         "a 1000 | S-0 0-1 1-E"},
        {"a loop back to the first node is no other successor", loopAgainstChain, loopArcs, Pass, 2, 0, 0, 0,
         "p p q | S-0 S-1 0-0 0-E 1-2 1-E 2-E"},
        {"a loop back to the first node: pair merge refused", loopAgainstChain, loopArcs, Suffix, 0, 0, 1, 0,
         "p p q | S-0 S-1 0-0 0-E 1-2 1-E 2-E"},
    };
    for (const Case &c : cases) {
        grammarNet *net = buildNet(c.nodes, c.arcs);
        switch (c.op) {
        case Pass:
            EXPECT_EQ(optimizePronNet(net, c.mode, nullptr), net->nNodes) << c.what;
            break;
        case Prefix:
            EXPECT_EQ(mergePrefixNodes(net, c.a, c.b), c.merged) << c.what;
            break;
        case Suffix:
            EXPECT_EQ(mergeSuffixNodes(net, c.a, c.b), c.merged) << c.what;
            break;
        case Pair:
            EXPECT_EQ(mergeNodePair(net, c.a, c.b), c.merged) << c.what;
            break;
        }
        EXPECT_EQ(describe(net), c.after) << c.what;
        EXPECT_EQ(listFault(net), "") << c.what;
        freeGrammar(net);
    }
}

TEST(GrammarOptimise, NodesThatCarryDifferentThingsAreNeverMerged)
{
    struct Case {
        const char *what;
        Node other;
    };
    Node longer = ph('a');
    longer.minDur = 3;
    Node capped = ph('a');
    capped.maxDur = 9;
    Node scored = ph('a');
    scored.wordScore = -2;
    Node model = ph('a');
    model.acousticModel = 1;
    Node text = ph('a');
    text.flags = GRAMMAR_PHONE | GRAMMAR_TEXT;
    const Case cases[] = {{"another minimum duration", longer}, {"another maximum duration", capped},
                          {"another word score", scored},       {"another acoustic model", model},
                          {"other flags", text},                {"another label", ph('b')}};
    // Two alternatives of one node each, and the same two after a common first node and before a common last one.
    const std::vector<Arc> parallel{{kStart, 0}, {0, kEnd}, {kStart, 1}, {1, kEnd}};
    const std::vector<Arc> inner{{kStart, 0}, {0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, kEnd}};
    for (const Case &c : cases)
        for (const uint32_t mode : {1u, 2u, 3u}) {
            grammarNet *net = buildNet({ph('a'), c.other}, parallel);
            EXPECT_EQ(optimizePronNet(net, mode, nullptr), 2u) << c.what << ", mode " << mode;
            EXPECT_EQ(mergePrefixNodes(net, 0, 1), 0) << c.what;
            EXPECT_EQ(mergeSuffixNodes(net, 0, 1), 0) << c.what;
            EXPECT_EQ(sameFuture(net, 0, 1), 0) << c.what;
            EXPECT_EQ(samePast(net, 0, 1, nullptr, nullptr), 0) << c.what;
            freeGrammar(net);
            net = buildNet({ph('s'), ph('a'), c.other, ph('t')}, inner);
            EXPECT_EQ(optimizePronNet(net, mode, nullptr), 4u) << c.what << " inside, mode " << mode;
            freeGrammar(net);
        }
    // The same two alternatives with nothing between them merge in every mode.
    for (const uint32_t mode : {1u, 2u, 3u}) {
        grammarNet *net = buildNet({ph('a'), ph('a')}, parallel);
        EXPECT_EQ(optimizePronNet(net, mode, nullptr), 1u) << "mode " << mode;
        freeGrammar(net);
    }
}

TEST(GrammarOptimise, ModeZeroOnlySortsTheLists)
{
    // The lists come in the order of the arcs: unsorted.
    const std::vector<Node> nodes{ph('a'), ph('a'), ph('b'), ph('b')};
    const std::vector<Arc> arcs{{3, kEnd}, {1, 3}, {0, 2}, {kStart, 1}, {kStart, 0}, {2, kEnd}, {1, 2}, {0, 3}};
    grammarNet *net = buildNet(nodes, arcs, false);
    ASSERT_NE(listFault(net), "");
    EXPECT_EQ(optimizePronNet(net, 0, nullptr), 4u);
    EXPECT_EQ(listFault(net), "");
    EXPECT_EQ(describe(net), "a a b b | S-0 S-1 0-2 0-3 1-2 1-3 2-E 3-E");
    freeGrammar(net);
    grammarNet *sorted = buildNet(nodes, arcs);
    EXPECT_EQ(optimizePronNet(sorted, 3, nullptr), 2u) << "the same network merges in the other modes";
    freeGrammar(sorted);
    EXPECT_EQ(optimizePronNet(nullptr, 3, nullptr), 0u);
}

TEST(GrammarOptimise, PhoneFieldsAddUpWhereTheFutureIsShared)
{
    struct Case {
        const char *what;
        std::vector<Arc> arcs;
        uint32_t mode;
        uint32_t phone;
    };
    const Case cases[] = {
        {"suffix pass: counts add up", {{kStart, 0}, {0, kEnd}, {kStart, 1}, {1, kEnd}}, 2, 7},
        {"prefix pass: the kept node's count stays", {{kStart, 0}, {0, kEnd}, {kStart, 1}, {1, kEnd}}, 1, 3},
    };
    for (const Case &c : cases) {
        grammarNet *net = buildNet({ph('a', 3), ph('a', 4)}, c.arcs);
        ASSERT_EQ(optimizePronNet(net, c.mode, nullptr), 1u) << c.what;
        EXPECT_EQ(net->nodes[0].phone, c.phone) << c.what;
        freeGrammar(net);
    }
    grammarNet *net = buildNet({ph('a', 3), ph('a', 4)}, {{kStart, 0}, {0, kEnd}, {kStart, 1}, {1, kEnd}});
    ASSERT_EQ(mergeNodePair(net, 1, 0), 1);
    EXPECT_EQ(net->nodes[0].phone, 7u) << "a pair merge adds them";
    freeGrammar(net);
}

TEST(GrammarOptimise, ReservedPredecessorEntriesKeepTheirValue)
{
    grammarNet *net = buildNet({ph('a'), ph('b'), ph('b'), ph('c')},
                               {{kStart, 0}, {0, 1}, {0, 2}, {1, 3}, {2, 3}, {3, kEnd}, {GRAMMAR_RESERVED, 3}});
    ASSERT_EQ(mergeNodePair(net, 1, 2), 1);
    EXPECT_EQ(listOf(net->nodes[2].pred, net->nodes[2].nPred), (std::vector<uint32_t>{GRAMMAR_RESERVED, 1}));
    EXPECT_EQ(listOf(net->nodes[0].pred, net->nodes[0].nPred), (std::vector<uint32_t>{kStart}));
    EXPECT_EQ(listOf(net->nodes[2].succ, net->nodes[2].nSucc), (std::vector<uint32_t>{3})) << "the new end marker";
    freeGrammar(net);
}

TEST(GrammarOptimise, RepeatedListEntriesAreLeftOnce)
{
    struct Case {
        std::vector<uint32_t> list;
        std::vector<uint32_t> left;
    };
    const Case cases[] = {
        {{}, {}},
        {{4}, {4}},
        {{4, 4}, {4}},
        {{1, 1, 1, 2, 2, 3}, {1, 2, 3}},
        {{1, 2, 3}, {1, 2, 3}},
        {{kStart, kStart, 0, 0, 5}, {kStart, 0, 5}},
    };
    for (const Case &c : cases) {
        uint32_t count = uint32_t(c.list.size());
        uint32_t *list = dedupSortedList(search_fixtures::dbCopy(c.list), &count);
        EXPECT_EQ(listOf(list, count), c.left);
        if (list != nullptr) {
            EXPECT_EQ(dbAllocSize(list), count * sizeof(uint32_t)) << "the block shrinks with the list";
        }
        dbFree(list);
    }
}

TEST(GrammarOptimise, WorklistMergesTheSuccessorsOfItsFirstNode)
{
    // x leads to two a nodes, one before c and one before d; the worklist holds x and d.
    grammarNet *net = buildNet({ph('x'), ph('a'), ph('c'), ph('a'), ph('d')},
                               {{kStart, 0}, {0, 1}, {1, 2}, {2, kEnd}, {0, 3}, {3, 4}, {4, kEnd}});
    uint32_t count = 2;
    uint32_t *list = search_fixtures::dbCopy(std::vector<uint32_t>{0, 4});
    list = mergeFromWorklist(net, list, &count);
    EXPECT_EQ(describe(net), "x a c d | S-0 0-1 1-2 1-3 2-E 3-E");
    EXPECT_EQ(listOf(list, count), (std::vector<uint32_t>{1, 3})) << "d moved down, the kept a joined the list";
    list = mergeFromWorklist(net, list, &count);
    list = mergeFromWorklist(net, list, &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(mergeFromWorklist(net, nullptr, &count), nullptr);
    freeGrammar(net);
}

// Two parallel chains of n phone nodes from the entry to the exit, labelled 1 .. n, the second chain's node k at
// index n + k; the second chain's node at changedAt carries another label.
grammarNet *twoChains(uint32_t n, uint32_t changedAt = UINT32_MAX)
{
    std::vector<Node> nodes;
    std::vector<Arc> arcs;
    for (uint32_t c = 0; c < 2; ++c)
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t index = c * n + k;
            nodes.push_back(Node{k + 1 + (c == 1 && k == changedAt ? n : 0)});
            arcs.push_back({k == 0 ? kStart : index - 1, index});
            if (k + 1 == n)
                arcs.push_back({index, kEnd});
        }
    return buildNet(nodes, arcs);
}

TEST(GrammarOptimise, LongChainsAreComparedWithoutTheCallStack)
{
    constexpr uint32_t n = 100000;
    struct Case {
        const char *what;
        uint32_t changedAt;
        int32_t same;
    };
    const Case cases[] = {
        {"equal chains", UINT32_MAX, 1}, {"first nodes differ", 0, 0}, {"last nodes differ", n - 1, 0}};
    for (const Case &c : cases) {
        grammarNet *net = twoChains(n, c.changedAt);
        EXPECT_EQ(sameFuture(net, 0, n), c.same) << c.what;
        uint32_t *visited = nullptr;
        uint32_t count = 0;
        EXPECT_EQ(samePast(net, n - 1, 2 * n - 1, &visited, &count), c.same) << c.what;
        if (c.same != 0) {
            EXPECT_EQ(count, 2 * n) << c.what << ": every compared node is listed";
        }
        dbFree(visited);
        freeGrammar(net);
    }
    grammarNet *net = twoChains(n);
    EXPECT_EQ(mergeSuffixNodes(net, 0, n), 1) << "the heads, with the pair after them";
    EXPECT_EQ(net->nNodes, 2 * n - 2);
    EXPECT_EQ(mergePrefixNodes(net, n - 1, 2 * n - 3), 1) << "the tails, with the pair before them";
    EXPECT_EQ(net->nNodes, 2 * n - 4);
    EXPECT_EQ(listFault(net), "");
    freeGrammar(net);
}

TEST(GrammarOptimise, NestedAlternativesAreComparedWithoutTheCallStack)
{
    // Two copies of a ladder as nested groups make it: each level holds alternatives a and b, both following both
    // nodes of the level before. Routes multiply with every level, so only a comparison that meets each pair once
    // ends.
    constexpr uint32_t levels = 50000;
    std::vector<Node> nodes;
    std::vector<Arc> arcs;
    for (uint32_t copy = 0; copy < 2; ++copy)
        for (uint32_t l = 0; l < levels; ++l)
            for (uint32_t alt = 0; alt < 2; ++alt) {
                const uint32_t index = copy * 2 * levels + 2 * l + alt;
                nodes.push_back(ph(alt == 0 ? 'a' : 'b'));
                if (l == 0)
                    arcs.push_back({kStart, index});
                else {
                    arcs.push_back({index - 2 - alt, index});
                    arcs.push_back({index - 1 - alt, index});
                }
                if (l + 1 == levels)
                    arcs.push_back({index, kEnd});
            }
    grammarNet *net = buildNet(nodes, arcs);
    const uint32_t second = 2 * levels;
    EXPECT_EQ(sameFuture(net, 0, second), 1);
    EXPECT_EQ(sameFuture(net, 0, second + 1), 0);
    EXPECT_EQ(samePast(net, second - 1, 2 * second - 1, nullptr, nullptr), 0)
        << "a second route to a node already compared counts as a different past";
    freeGrammar(net);
}

TEST(GrammarOptimise, ParallelLoopsEndTheComparison)
{
    // a (b c)+ twice: once as a two-node loop, once unrolled to four nodes; after the first node, so that no loop
    // returns to it.
    struct Case {
        const char *what;
        uint32_t lastLabel; // of the unrolled loop's last node
        int32_t same;
    };
    const Case cases[] = {{"equal loops", 'c', 1}, {"the second turn differs", 'd', 0}};
    for (const Case &c : cases) {
        const std::vector<Node> nodes{ph('a'), ph('b'), ph('c'), ph('a'),
                                      ph('b'), ph('c'), ph('b'), ph(char(c.lastLabel))};
        const std::vector<Arc> arcs{{kStart, 0}, {0, 1}, {1, 2}, {2, 1}, {2, kEnd}, {kStart, 3}, {3, 4},
                                    {4, 5},      {5, 6}, {6, 7}, {7, 4}, {7, kEnd}, {5, kEnd}};
        grammarNet *net = buildNet(nodes, arcs);
        EXPECT_EQ(sameFuture(net, 0, 3), c.same) << c.what;
        EXPECT_EQ(sameFuture(net, 2, 7), c.same) << c.what << ", inside the loops";
        EXPECT_EQ(samePast(net, 2, 5, nullptr, nullptr), 0) << c.what << ": a loop's past is not compared";
        grammarNet *original = copyNet(net);
        EXPECT_EQ(mergeSuffixNodes(net, 0, 3), c.same) << c.what;
        EXPECT_EQ(listFault(net), "") << c.what;
        EXPECT_EQ(languageChange(original, net), "") << c.what;
        freeGrammar(net);
        net = buildNet(nodes, arcs);
        optimizePronNet(net, 3, nullptr);
        EXPECT_EQ(listFault(net), "") << c.what;
        EXPECT_EQ(languageChange(original, net), "") << c.what;
        freeGrammar(net);
        freeGrammar(original);
    }
    // Two nodes a that each loop on themselves beside one more successor: the pair of loops is met again at once,
    // and counting it equal must not hide a difference in the pair beside it, listed before or after the loop.
    struct SelfLoop {
        const char *what;
        std::vector<Node> nodes;
        std::vector<Arc> arcs;
        uint32_t a, b;
        int32_t same;
    };
    const std::vector<Arc> loopLast{{kStart, 1}, {1, 1}, {1, 0}, {0, kEnd}, {kStart, 3}, {3, 3}, {3, 2}, {2, kEnd}};
    const std::vector<Arc> loopFirst{{kStart, 0}, {0, 0}, {0, 1}, {1, kEnd}, {kStart, 2}, {2, 2}, {2, 3}, {3, kEnd}};
    const SelfLoop loops[] = {
        {"loop listed last, equal siblings", {ph('x'), ph('a'), ph('x'), ph('a')}, loopLast, 1, 3, 1},
        {"loop listed last, the siblings differ", {ph('x'), ph('a'), ph('y'), ph('a')}, loopLast, 1, 3, 0},
        {"loop listed first, equal siblings", {ph('a'), ph('x'), ph('a'), ph('x')}, loopFirst, 0, 2, 1},
        {"loop listed first, the siblings differ", {ph('a'), ph('x'), ph('a'), ph('y')}, loopFirst, 0, 2, 0},
    };
    for (const SelfLoop &c : loops) {
        grammarNet *net = buildNet(c.nodes, c.arcs);
        grammarNet *original = copyNet(net);
        EXPECT_EQ(sameFuture(net, c.a, c.b), c.same) << c.what;
        EXPECT_EQ(sameFuture(net, c.b, c.a), c.same) << c.what << ", the other way round";
        EXPECT_EQ(mergeSuffixNodes(net, c.a, c.b), c.same) << c.what;
        EXPECT_EQ(listFault(net), "") << c.what;
        EXPECT_EQ(languageChange(original, net), "") << c.what;
        freeGrammar(net);
        net = buildNet(c.nodes, c.arcs);
        EXPECT_EQ(optimizePronNet(net, 3, nullptr), c.same != 0 ? 2u : 4u) << c.what;
        EXPECT_EQ(languageChange(original, net), "") << c.what;
        freeGrammar(net);
        freeGrammar(original);
    }
}

TEST(GrammarOptimise, ComparisonsOfMarkersAndMissingNodes)
{
    grammarNet *net = buildNet({ph('a'), ph('a')}, {{kStart, 0}, {0, kEnd}, {kStart, 1}, {1, kEnd}});
    struct Case {
        uint32_t a, b;
        int32_t future, past;
    };
    const Case cases[] = {
        {0, 1, 1, 1},
        {0, 0, 1, 1},
        {0, 2, 0, 0},           // the end marker is no node
        {2, 2, 1, 0},           // nor a node for its past
        {kStart, 0, 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(sameFuture(net, c.a, c.b), c.future) << c.a << " " << c.b;
        EXPECT_EQ(samePast(net, c.a, c.b, nullptr, nullptr), c.past) << c.a << " " << c.b;
    }
    EXPECT_EQ(sameFuture(nullptr, 0, 1), 0);
    EXPECT_EQ(samePast(nullptr, 0, 1, nullptr, nullptr), 0);
    EXPECT_EQ(mergePrefixNodes(nullptr, 0, 1), 0);
    EXPECT_EQ(mergeSuffixNodes(nullptr, 0, 1), 0);
    EXPECT_EQ(mergeNodePair(nullptr, 0, 1), 0);
    // A visited list handed in: a predecessor listed there makes the pasts differ.
    grammarNet *chains = buildNet({ph('s'), ph('a'), ph('t'), ph('a')},
                                  {{kStart, 0}, {0, 1}, {1, kEnd}, {kStart, 2}, {2, 3}, {3, kEnd}});
    chains->nodes[2].label = 's';
    uint32_t count = 1;
    uint32_t *visited = search_fixtures::dbCopy(std::vector<uint32_t>{2});
    EXPECT_EQ(samePast(chains, 1, 3, &visited, &count), 0);
    count = 1;
    visited[0] = 7;
    EXPECT_EQ(samePast(chains, 1, 3, &visited, &count), 1);
    EXPECT_EQ(listOf(visited, count), (std::vector<uint32_t>{7, 1, 3, 0, 2})) << "extended by each compared pair";
    dbFree(visited);
    freeGrammar(chains);
    freeGrammar(net);
}

} // namespace grammar_optimise_test
