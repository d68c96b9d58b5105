// The rebuild passes of grammar networks: determinizeNet and minimizeNet keep the label sequences of random
// node-labelled networks (checked by OpenFst's command-line tools on acceptors over node keys), the minimised network
// has as many nodes as the smallest node-labelled network of its language, and the kind passes leave word and phone
// nodes last without lists of their own.
#include "Recognizer/Grammar/GrammarNet.h"
#include "support/PythonOracle.h"
#include "support/SlowBuilds.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace determinize_test {

constexpr uint32_t kStart = GRAMMAR_START_MARKER;

struct NodeDesc {
    uint16_t flags;
    uint32_t label;
    std::vector<uint32_t> succ; // node indices; kind successors are marker links (not listed back)
    bool entry = false;
    bool exit = false;
    int16_t prior = 0;
    double real0 = 0.0;
};

uint32_t *dbList(const std::vector<uint32_t> &v)
{
    if (v.empty())
        return nullptr;
    auto *p = static_cast<uint32_t *>(dbMalloc(v.size() * sizeof(uint32_t)));
    std::memcpy(p, v.data(), v.size() * sizeof(uint32_t));
    return p;
}

bool isKindFlags(uint16_t flags, uint32_t mask)
{
    return (flags & mask) != 0;
}

// A network of the given nodes; predecessor lists follow the successor lists, except into nodes of the kinds that
// hang off others (under the network's kind mask), which list no predecessors, as marker links do.
grammarNet *makeNet(const std::vector<NodeDesc> &desc)
{
    const uint32_t n = static_cast<uint32_t>(desc.size());
    auto *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    std::memset(net, 0, sizeof(*net));
    net->nNodes = n;
    net->nameOffset = GRAMMAR_NO_NAME;
    if (n == 0)
        return net;
    net->nodes = static_cast<grammarNode *>(dbMalloc(n * sizeof(grammarNode)));
    std::memset(net->nodes, 0, n * sizeof(grammarNode));
    uint32_t mask = 0;
    for (const NodeDesc &s : desc)
        if (s.flags == 0)
            mask = GRAMMAR_PHONE | GRAMMAR_TEXT;
        else if ((s.flags & GRAMMAR_PHONE) && mask == 0)
            mask = GRAMMAR_TEXT;
    std::vector<std::vector<uint32_t>> pred(n), succ(n);
    for (uint32_t i = 0; i < n; ++i) {
        if (desc[i].entry)
            pred[i].push_back(kStart);
        for (uint32_t s : desc[i].succ) {
            succ[i].push_back(s);
            if (!isKindFlags(desc[s].flags, mask))
                pred[s].push_back(i);
        }
        if (desc[i].exit)
            succ[i].push_back(n);
    }
    for (uint32_t i = 0; i < n; ++i) {
        grammarNode &node = net->nodes[i];
        node.flags = desc[i].flags;
        node.label = desc[i].label;
        node.prior = desc[i].prior;
        node.real[0] = desc[i].real0;
        node.phone = 0x12345u; // left over by an earlier pass
        node.succ = dbList(succ[i]);
        node.nSucc = static_cast<uint32_t>(succ[i].size());
        node.pred = dbList(pred[i]);
        node.nPred = static_cast<uint32_t>(pred[i].size());
    }
    return net;
}

std::vector<uint32_t> listOf(const uint32_t *list, uint32_t count)
{
    return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + count);
}

using Key = std::tuple<uint32_t, uint16_t, uint16_t, int16_t, int16_t, int16_t, int16_t, int16_t, uint16_t, uint32_t,
                       uint32_t>;

// A node's key: its own fields and the labels of the word and other kind nodes it leads to (the last of each).
Key keyOf(const grammarNet *net, uint32_t i, uint32_t mask)
{
    const grammarNode &node = net->nodes[i];
    uint32_t word = 0xFFFFFFFFu;
    uint32_t other = 0xFFFFFFFFu;
    for (uint32_t e = 0; e < node.nSucc; ++e) {
        const uint32_t s = node.succ[e];
        if (s < net->nNodes && isKindFlags(net->nodes[s].flags, mask))
            (net->nodes[s].flags & GRAMMAR_TEXT ? word : other) = net->nodes[s].label;
    }
    return Key{node.label,    node.acousticModel, uint16_t(node.flags & 12), node.minDur, node.maxDur, node.wordScore,
               node.garbage, node.prior,         node.durWeight,            word,        other};
}

// Symbols of keys, shared by the acceptors of one case.
struct Symbols {
    std::map<Key, uint32_t> ids;
    uint32_t of(const Key &key) { return ids.emplace(key, uint32_t(ids.size() + 1)).first->second; }
};

// The network as an acceptor: state 0 is the start, node i is state i + 1, and each arc is labelled by the key of
// the node it enters; kind nodes are labels of the nodes they hang off, not states.
std::string acceptorText(const grammarNet *net, Symbols &symbols)
{
    const uint32_t mask = netKindMask(net);
    const uint32_t n = net->nNodes;
    std::string starts, arcs, finals;
    for (uint32_t i = 0; i < n; ++i) {
        const grammarNode &node = net->nodes[i];
        if (isKindFlags(node.flags, mask))
            continue;
        const uint32_t symbol = symbols.of(keyOf(net, i, mask));
        for (uint32_t e = 0; e < node.nPred; ++e)
            if (node.pred[e] >= n)
                starts += "0 " + std::to_string(i + 1) + " " + std::to_string(symbol) + "\n";
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            const uint32_t s = node.succ[e];
            if (s >= n)
                finals += std::to_string(i + 1) + "\n";
            else if (!isKindFlags(net->nodes[s].flags, mask))
                arcs += std::to_string(i + 1) + " " + std::to_string(s + 1) + " " +
                        std::to_string(symbols.of(keyOf(net, s, mask))) + "\n";
        }
    }
    // The first line's source is the start state: without entry arcs the language is empty, as is an empty text.
    return starts.empty() ? std::string() : starts + arcs + finals;
}

// The rebuilt network keeps the network conventions: lists agree both ways, markers where they belong, no repeats,
// the working field cleared; kind nodes come last, word nodes before phone nodes, and have no lists.
void expectWellFormed(const grammarNet *net, uint32_t mask, const std::string &what)
{
    const uint32_t n = net->nNodes;
    bool kindSeen = false;
    bool phoneSeen = false;
    for (uint32_t i = 0; i < n; ++i) {
        const grammarNode &node = net->nodes[i];
        EXPECT_EQ(node.phone, 0u) << what << " node " << i;
        EXPECT_EQ(node.flags & ~12u, 0u) << what << " node " << i;
        if (isKindFlags(node.flags, mask)) {
            kindSeen = true;
            if (node.flags & GRAMMAR_PHONE && !(node.flags & GRAMMAR_TEXT)) {
                phoneSeen = true;
            } else {
                EXPECT_FALSE(phoneSeen) << what << ": word node " << i << " after a phone node";
            }
            EXPECT_EQ(node.nSucc + node.nPred, 0u) << what << ": kind node " << i << " keeps lists";
            continue;
        }
        EXPECT_FALSE(kindSeen) << what << ": node " << i << " after a kind node";
        const std::vector<uint32_t> succ = listOf(node.succ, node.nSucc);
        const std::vector<uint32_t> pred = listOf(node.pred, node.nPred);
        EXPECT_EQ(std::set<uint32_t>(succ.begin(), succ.end()).size(), succ.size()) << what << " node " << i;
        EXPECT_EQ(std::set<uint32_t>(pred.begin(), pred.end()).size(), pred.size()) << what << " node " << i;
        for (uint32_t s : succ) {
            ASSERT_LE(s, n) << what << " node " << i;
            if (s == n || isKindFlags(net->nodes[s].flags, mask))
                continue;
            const std::vector<uint32_t> back = listOf(net->nodes[s].pred, net->nodes[s].nPred);
            EXPECT_NE(std::find(back.begin(), back.end(), i), back.end()) << what << ": " << s << " misses " << i;
        }
        for (uint32_t p : pred) {
            if (p == kStart)
                continue;
            ASSERT_LT(p, n) << what << " node " << i;
            const std::vector<uint32_t> back = listOf(net->nodes[p].succ, net->nodes[p].nSucc);
            EXPECT_NE(std::find(back.begin(), back.end(), i), back.end()) << what << ": " << p << " misses " << i;
        }
    }
}

// No node of a determinized network has two successors, nor the start two entry nodes, with equal keys.
void expectDeterministic(const grammarNet *net, uint32_t mask, const std::string &what)
{
    std::set<Key> entries;
    for (uint32_t i = 0; i < net->nNodes; ++i) {
        const grammarNode &node = net->nodes[i];
        if (isKindFlags(node.flags, mask))
            continue;
        for (uint32_t e = 0; e < node.nPred; ++e) {
            if (node.pred[e] == kStart) {
                EXPECT_TRUE(entries.insert(keyOf(net, i, mask)).second) << what << ": entry " << i;
            }
        }
        std::set<Key> next;
        for (uint32_t e = 0; e < node.nSucc; ++e) {
            if (node.succ[e] < net->nNodes && !isKindFlags(net->nodes[node.succ[e]].flags, mask)) {
                EXPECT_TRUE(next.insert(keyOf(net, node.succ[e], mask)).second) << what << ": node " << i;
            }
        }
    }
}

uint32_t plainNodes(const grammarNet *net, uint32_t mask)
{
    uint32_t count = 0;
    for (uint32_t i = 0; i < net->nNodes; ++i)
        count += !isKindFlags(net->nodes[i].flags, mask);
    return count;
}

// Shapes of random networks: the flags of the path nodes and whether word and phone nodes hang off them.
struct Shape {
    const char *what;
    uint16_t pathFlags;
    bool words;
    bool phones;
};

// A random network of path nodes with labels from a small alphabet, random arcs (loops included), at least one entry
// node, and every path node leading to an exit node.
std::vector<NodeDesc> randomNet(std::mt19937 &rng, const Shape &shape)
{
    const uint32_t paths = 2 + rng() % 9;
    const uint32_t labels = 1 + rng() % 3;
    const uint32_t words = shape.words ? 2 : 0;
    const uint32_t phones = shape.phones ? 2 : 0;
    std::vector<NodeDesc> desc;
    for (uint32_t i = 0; i < paths; ++i) {
        NodeDesc node{shape.pathFlags, uint32_t(rng() % labels), {}};
        node.prior = rng() % 8 == 0 ? 1 : 0;
        node.entry = rng() % 3 == 0;
        node.exit = rng() % 4 == 0;
        const uint32_t fanOut = rng() % 4;
        for (uint32_t k = 0; k < fanOut; ++k) {
            const uint32_t s = rng() % paths;
            if (std::find(node.succ.begin(), node.succ.end(), s) == node.succ.end())
                node.succ.push_back(s);
        }
        desc.push_back(node);
    }
    desc[rng() % paths].entry = true;
    // Every path node reaches an exit: a node that reaches none becomes one.
    for (bool changed = true; changed;) {
        changed = false;
        std::vector<bool> reaches(paths);
        for (bool grew = true; grew;) {
            grew = false;
            for (uint32_t i = 0; i < paths; ++i) {
                bool r = desc[i].exit;
                for (uint32_t s : desc[i].succ)
                    r = r || reaches[s];
                if (r && !reaches[i])
                    reaches[i] = grew = true;
            }
        }
        for (uint32_t i = 0; i < paths && !changed; ++i)
            if (!reaches[i])
                desc[i].exit = changed = true;
    }
    for (uint32_t w = 0; w < words; ++w)
        desc.push_back(NodeDesc{GRAMMAR_TEXT, 100 + w, {}});
    for (uint32_t p = 0; p < phones; ++p)
        desc.push_back(NodeDesc{GRAMMAR_PHONE, 200 + p, {}});
    for (uint32_t i = 0; i < paths; ++i) {
        if (words && rng() % 3 == 0)
            desc[i].succ.push_back(paths + rng() % words);
        if (phones && rng() % 3 == 0)
            desc[i].succ.push_back(paths + words + rng() % phones);
    }
    return desc;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

TEST(GrammarRebuild, RandomNetworksKeepTheirLanguageAndMinimiseFully)
{
    const Shape shapes[] = {
        {"unit nodes", 0, false, false},
        {"unit nodes with word and phone leaves", 0, true, true},
        {"phone nodes with word leaves", GRAMMAR_PHONE, true, false},
        {"word nodes", GRAMMAR_TEXT, false, false},
    };
    char dirTemplate[] = "/tmp/kve_determinize_XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    std::mt19937 rng(38);
    // Under the sanitizers and the emulator the first 40 of the 120 networks, ten of each shape.
    constexpr uint32_t kCases = kvetest::kSlowBuild ? 40 : 120;
    std::vector<std::string> names;
    std::vector<uint32_t> minimised;
    for (uint32_t k = 0; k < kCases; ++k) {
        const Shape &shape = shapes[k % 4];
        const std::vector<NodeDesc> desc = randomNet(rng, shape);
        const std::string what = std::string(shape.what) + ", case " + std::to_string(k);
        grammarNet *net = makeNet(desc);
        grammarNet *alone = makeNet(desc);
        const uint32_t mask = netKindMask(net);
        Symbols symbols;
        const std::string base = dir + "/case" + std::to_string(k) + "_";
        writeFile(base + "in.txt", acceptorText(net, symbols));
        determinizeNet(net);
        expectWellFormed(net, mask, what + " determinized");
        expectDeterministic(net, mask, what + " determinized");
        writeFile(base + "det.txt", acceptorText(net, symbols));
        minimizeNet(net);
        expectWellFormed(net, mask, what + " minimised");
        writeFile(base + "min.txt", acceptorText(net, symbols));
        minimised.push_back(plainNodes(net, mask));
        minimizeNet(alone);
        expectWellFormed(alone, mask, what + " minimised alone");
        writeFile(base + "nmin.txt", acceptorText(alone, symbols));
        names.push_back(what);
        freeGrammar(net);
        freeGrammar(alone);
    }
    const std::vector<double> oracle = kvetest::runOracle("fst_acceptors.py", {dir, std::to_string(kCases)});
    ASSERT_EQ(oracle.size(), kCases * 5);
    for (uint32_t k = 0; k < kCases; ++k) {
        const double *o = &oracle[k * 5];
        EXPECT_EQ(o[0], 1.0) << names[k] << ": determinizing changed the language";
        EXPECT_EQ(o[1], 1.0) << names[k] << ": determinized acceptor not deterministic";
        EXPECT_EQ(o[2], 1.0) << names[k] << ": minimising changed the language";
        EXPECT_EQ(o[3], 1.0) << names[k] << ": minimising alone changed the language";
        EXPECT_EQ(double(minimised[k]), o[4]) << names[k] << ": minimised network not the smallest";
    }
    std::string remove = "rm -rf '" + dir + "'";
    EXPECT_EQ(std::system(remove.c_str()), 0);
}

// Small networks whose rebuilt size is known: nodes of equal keys meet, nodes that differ stay apart.
struct SmallCase {
    const char *what;
    std::vector<NodeDesc> desc;
    bool minimise; // else determinize
    uint32_t mask;
    uint32_t plain; // nodes that are not of the kinds hanging off others, after the pass
    uint32_t total;
};

TEST(GrammarRebuild, SmallNetworksRebuildToTheirKnownSize)
{
    const uint16_t unit = 0;
    const uint16_t word = GRAMMAR_TEXT;
    const uint16_t phone = GRAMMAR_PHONE;
    // Chains a b ending in the word leaf w (node 4), b with the given priors.
    const auto chains = [&](int16_t firstPrior, int16_t secondPrior) {
        NodeDesc a1{unit, 1, {1}, true};
        NodeDesc b1{unit, 2, {4}, false, true, firstPrior};
        NodeDesc a2{unit, 1, {3}, true};
        NodeDesc b2{unit, 2, {4}, false, true, secondPrior};
        return std::vector<NodeDesc>{a1, b1, a2, b2, NodeDesc{word, 9, {}}};
    };
    const SmallCase cases[] = {
        {"two entry nodes of one key", {{unit, 1, {}, true, true}, {unit, 1, {}, true, true}}, false, 12, 1, 1},
        {"two successors of one key",
         {{unit, 1, {1, 2}, true}, {unit, 2, {}, false, true}, {unit, 2, {}, false, true}},
         false, 12, 2, 2},
        {"no entry nodes", {{unit, 1, {1}}, {unit, 2, {}, false, true}}, false, 12, 0, 0},
        {"one unflagged node and a phone leaf", {{unit, 1, {1}, true, true}, {phone, 3, {}}}, false, 12, 1, 2},
        {"word nodes only", {{word, 1, {1, 2}, true}, {word, 2, {}, false, true}, {word, 2, {}, false, true}},
         false, 0, 2, 2},
        {"phone nodes with a word leaf", {{phone, 1, {1, 2}, true}, {phone, 1, {}, false, true}, {word, 5, {}}},
         false, 8, 2, 3},
        {"chains into one word leaf", chains(0, 0), true, 12, 2, 3},
        {"chains apart by a prior", chains(0, 1), true, 12, 4, 5},
        {"chains into one word leaf, determinized", chains(0, 0), false, 12, 2, 3},
    };
    for (const SmallCase &c : cases) {
        grammarNet *net = makeNet(c.desc);
        EXPECT_EQ(netKindMask(net), c.mask) << c.what;
        (c.minimise ? minimizeNet : determinizeNet)(net);
        expectWellFormed(net, c.mask, c.what);
        if (!c.minimise)
            expectDeterministic(net, c.mask, c.what);
        EXPECT_EQ(plainNodes(net, c.mask), c.plain) << c.what;
        EXPECT_EQ(net->nNodes, c.total) << c.what;
        freeGrammar(net);
    }
}

} // namespace determinize_test
