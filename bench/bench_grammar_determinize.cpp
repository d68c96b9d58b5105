// determinizeNet then minimizeNet on random node-labelled networks of 1,000, 10,000 and 100,000 nodes, timed in
// turns with OpenFst's Determinize and Minimize on the same networks as acceptors (state 0 the start, node i state
// i + 1, each arc labelled by the key of the node it enters), built in the same run. Counters: ms per rebuild of each
// side and their ratio, and the sizes each side ends with.
#include <benchmark/benchmark.h>

#include <fst/fstlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_search.h>

namespace bench_grammar_determinize {

// Labels per network: with at most four successors per node, about one node in ten has two successors of one label,
// so subset construction has work to do while the rebuilt networks stay about the size of the random ones (a fifth
// larger), as a grammar's do.
constexpr uint32_t kLabels = 16;
constexpr uint32_t kMostExtraSuccessors = 3;

struct Network {
    std::vector<uint32_t> label;
    std::vector<std::vector<uint32_t>> succ;
    std::vector<bool> entry;
    std::vector<bool> exit;
};

// Node i leads to node i + 1 and to up to three random nodes (loops included), so every node reaches the last one,
// an exit; node 0 and about one node in a hundred are entries, one in twenty exits.
Network randomNetwork(uint32_t nodes)
{
    std::mt19937 random(nodes);
    Network n;
    n.label.resize(nodes);
    n.succ.resize(nodes);
    n.entry.assign(nodes, false);
    n.exit.assign(nodes, false);
    for (uint32_t i = 0; i < nodes; ++i) {
        n.label[i] = random() % kLabels;
        n.entry[i] = i == 0 || random() % 100 == 0;
        n.exit[i] = i + 1 == nodes || random() % 20 == 0;
        if (i + 1 < nodes)
            n.succ[i].push_back(i + 1);
        for (uint32_t k = random() % (kMostExtraSuccessors + 1); k > 0; --k) {
            const uint32_t s = random() % nodes;
            bool listed = false;
            for (uint32_t t : n.succ[i])
                listed = listed || t == s;
            if (!listed)
                n.succ[i].push_back(s);
        }
    }
    return n;
}

uint32_t *listCopy(const std::vector<uint32_t> &list)
{
    if (list.empty())
        return nullptr;
    auto *copy = static_cast<uint32_t *>(dbMalloc(list.size() * sizeof(uint32_t)));
    std::memcpy(copy, list.data(), list.size() * sizeof(uint32_t));
    return copy;
}

// The network as a grammar network of unit nodes (no flags), with the markers of its entries and exits.
grammarNet *grammarNetwork(const Network &n)
{
    const auto count = static_cast<uint32_t>(n.label.size());
    std::vector<std::vector<uint32_t>> succ(count), pred(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (n.entry[i])
            pred[i].push_back(GRAMMAR_START_MARKER);
        for (uint32_t s : n.succ[i]) {
            succ[i].push_back(s);
            pred[s].push_back(i);
        }
        if (n.exit[i])
            succ[i].push_back(count);
    }
    auto *net = static_cast<grammarNet *>(dbMalloc(sizeof(grammarNet)));
    std::memset(net, 0, sizeof(*net));
    net->nNodes = count;
    net->nameOffset = GRAMMAR_NO_NAME;
    net->nodes = static_cast<grammarNode *>(dbMalloc(count * sizeof(grammarNode)));
    std::memset(net->nodes, 0, count * sizeof(grammarNode));
    for (uint32_t i = 0; i < count; ++i) {
        grammarNode &node = net->nodes[i];
        node.label = n.label[i];
        node.succ = listCopy(succ[i]);
        node.nSucc = static_cast<uint32_t>(succ[i].size());
        node.pred = listCopy(pred[i]);
        node.nPred = static_cast<uint32_t>(pred[i].size());
    }
    return net;
}

// The same network as an acceptor; labels are shifted by one, as OpenFst keeps label 0 for the empty label.
fst::StdVectorFst acceptor(const Network &n)
{
    const auto count = static_cast<uint32_t>(n.label.size());
    fst::StdVectorFst a;
    a.ReserveStates(count + 1);
    for (uint32_t s = 0; s <= count; ++s)
        a.AddState();
    a.SetStart(0);
    const auto arc = [&](uint32_t from, uint32_t node) {
        const auto label = static_cast<int>(n.label[node] + 1);
        a.AddArc(from, fst::StdArc(label, label, fst::TropicalWeight::One(), static_cast<int>(node + 1)));
    };
    for (uint32_t i = 0; i < count; ++i) {
        if (n.entry[i])
            arc(0, i);
        for (uint32_t s : n.succ[i])
            arc(i + 1, s);
        if (n.exit[i])
            a.SetFinal(static_cast<int>(i + 1), fst::TropicalWeight::One());
    }
    return a;
}

void BM_GrammarDeterminizeMinimizeVsOpenFst(benchmark::State &state)
{
    using Clock = std::chrono::steady_clock;
    const Network network = randomNetwork(static_cast<uint32_t>(state.range(0)));
    const fst::StdVectorFst source = acceptor(network);
    Clock::duration oursTime{}, peerTime{};
    uint32_t nodes = 0;
    int states = 0;
    // Each turn rebuilds a fresh copy of the network on both sides; the copies are made outside the clock readings.
    for (auto _ : state) {
        grammarNet *net = grammarNetwork(network);
        fst::StdVectorFst rebuilt;
        const auto t0 = Clock::now();
        determinizeNet(net);
        minimizeNet(net);
        benchmark::ClobberMemory();
        const auto t1 = Clock::now();
        fst::Determinize(source, &rebuilt);
        fst::Minimize(&rebuilt);
        benchmark::ClobberMemory();
        const auto t2 = Clock::now();
        oursTime += t1 - t0;
        peerTime += t2 - t1;
        nodes = net->nNodes;
        states = rebuilt.NumStates();
        freeGrammar(net);
    }
    const double turns = static_cast<double>(state.iterations());
    const double ours = std::chrono::duration<double>(oursTime).count();
    const double peer = std::chrono::duration<double>(peerTime).count();
    state.counters["ours_ms"] = ours / turns * 1e3;
    state.counters["openfst_ms"] = peer / turns * 1e3;
    state.counters["ours_over_openfst"] = ours / peer;
    // A node stands for a label entering a state, so the node count is at least the state count less the start.
    state.counters["nodes"] = nodes;
    state.counters["openfst_states"] = states;
}

BENCHMARK(BM_GrammarDeterminizeMinimizeVsOpenFst)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace bench_grammar_determinize
