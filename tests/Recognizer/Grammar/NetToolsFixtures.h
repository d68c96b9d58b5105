// Grammar networks written out node by node for the tests of the maintenance passes and the union and comparison
// tools, and a plain picture of a network to compare two of them.
#pragma once

#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace net_tools_fixtures {

// A successor entry standing for the end marker, whatever the node count.
constexpr uint32_t kEnd = 0xFFFFFFF0u;

// One node: a text node (flag GRAMMAR_TEXT) takes text as its label in the pool, others the number.
struct NodeSpec {
    uint16_t flags;
    uint32_t label;
    std::string text;
    std::vector<uint32_t> succ;
    std::vector<uint32_t> pred;
};

inline void setList(uint32_t *&list, uint32_t &count, const std::vector<uint32_t> &values)
{
    dbFree(list);
    list = search_fixtures::dbCopy(values);
    count = static_cast<uint32_t>(values.size());
}

inline uint32_t poolAppend(grammarNet *net, const std::string &text)
{
    const uint32_t at = net->poolLength;
    net->pool = static_cast<uint8_t *>(dbRealloc(net->pool, at + text.size() + 1));
    std::memcpy(net->pool + at, text.c_str(), text.size() + 1);
    net->poolLength = at + static_cast<uint32_t>(text.size()) + 1;
    return at;
}

inline grammarNet *makeNet(const std::vector<NodeSpec> &specs)
{
    grammarNet *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    std::memset(net, 0, sizeof(*net));
    net->nameOffset = GRAMMAR_NO_NAME;
    const uint32_t n = static_cast<uint32_t>(specs.size());
    net->nNodes = n;
    if (n != 0) {
        net->nodes = static_cast<grammarNode *>(dbMalloc(n * sizeof(grammarNode)));
        std::memset(net->nodes, 0, n * sizeof(grammarNode));
    }
    for (uint32_t k = 0; k < n; ++k) {
        const NodeSpec &s = specs[k];
        grammarNode &node = net->nodes[k];
        node.flags = s.flags;
        node.label = (s.flags & GRAMMAR_TEXT) != 0 ? poolAppend(net, s.text) : s.label;
        std::vector<uint32_t> succ = s.succ;
        for (uint32_t &e : succ)
            if (e == kEnd)
                e = n;
        setList(node.succ, node.nSucc, succ);
        setList(node.pred, node.nPred, s.pred);
    }
    return net;
}

// n unit nodes labelled with their own index (or the given labels), joined by arcs; entry nodes list the start
// marker, exit nodes the end marker.
inline grammarNet *arcNet(uint32_t n, const std::vector<std::pair<uint32_t, uint32_t>> &arcs,
                          const std::vector<uint8_t> &entry, const std::vector<uint8_t> &exit,
                          const std::vector<uint32_t> &labels = {})
{
    std::vector<std::set<uint32_t>> succ(n), pred(n);
    for (const auto &[u, v] : arcs) {
        succ[u].insert(v);
        pred[v].insert(u);
    }
    std::vector<NodeSpec> specs(n);
    for (uint32_t k = 0; k < n; ++k) {
        specs[k].label = labels.empty() ? k : labels[k];
        if (entry[k] != 0)
            specs[k].pred.push_back(GRAMMAR_START_MARKER);
        specs[k].pred.insert(specs[k].pred.end(), pred[k].begin(), pred[k].end());
        specs[k].succ.assign(succ[k].begin(), succ[k].end());
        if (exit[k] != 0)
            specs[k].succ.push_back(kEnd);
    }
    return makeNet(specs);
}

inline std::vector<uint32_t> listOf(const uint32_t *list, uint32_t count)
{
    return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + count);
}

inline std::string labelText(const grammarNet *net, uint32_t k)
{
    const uint32_t at = net->nodes[k].label;
    if (at >= net->poolLength)
        return "<outside the pool>";
    return std::string(reinterpret_cast<const char *>(net->pool + at));
}

// What a node stands for and links to, with the end marker written as kEnd and lists sorted.
struct NodePicture {
    uint16_t flags;
    uint32_t label;
    std::string text;
    std::vector<uint32_t> succ;
    std::vector<uint32_t> pred;
    bool operator==(const NodePicture &) const = default;
};

inline std::vector<NodePicture> picture(const grammarNet *net)
{
    std::vector<NodePicture> nodes;
    for (uint32_t k = 0; k < net->nNodes; ++k) {
        const grammarNode &node = net->nodes[k];
        NodePicture p{node.flags, node.label, "", listOf(node.succ, node.nSucc), listOf(node.pred, node.nPred)};
        if ((node.flags & GRAMMAR_TEXT) != 0) {
            p.label = 0;
            p.text = labelText(net, k);
        }
        for (uint32_t &e : p.succ)
            if (e == net->nNodes)
                e = kEnd;
        std::multiset<uint32_t> s(p.succ.begin(), p.succ.end()), q(p.pred.begin(), p.pred.end());
        p.succ.assign(s.begin(), s.end());
        p.pred.assign(q.begin(), q.end());
        nodes.push_back(p);
    }
    return nodes;
}

} // namespace net_tools_fixtures
