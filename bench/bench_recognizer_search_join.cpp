// Joining two searches of 10,000 states beside cloning both, timed in turns: the join writes what the two clones
// write, renumbering states, arcs, markers and outputs on the way and rebuilding the marker names with their
// prefixes, name by name, where a clone copies the name pool whole; so words of 6 units (a word marker every 7
// states) cost more than words of 15. Counters: ns per state of each, and their ratio (join_over_clones).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "BenchReport.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>

namespace bench_recognizer_search_join {

constexpr uint16_t kOutputs = 400;

// Words as chains of units behind a lead state (a start state carrying the word's marker), the last unit final;
// every tenth unit also carries a non-word marker, and every word has a floor.
searchfC *wordNetwork(uint32_t stateCount, uint32_t unitsPerWord, uint32_t seed)
{
    std::minstd_rand random(seed);
    search_fixtures::NetBuilder b;
    b.nOutputs = kOutputs;
    b.flags = SEARCH_SPOTTING;
    for (uint16_t o = 0; o < kOutputs; ++o)
        b.model(o, 1, 30);
    const auto state = [&] { return b.stateWithModel(static_cast<uint16_t>(random() % (kOutputs - 3))); };
    const uint32_t words = stateCount / (unitsPerWord + 1);
    for (uint32_t w = 0; w < words; ++w)
        b.marker("word" + std::to_string(w));
    const uint32_t pause = b.marker("pause", false);
    std::vector<uint32_t> leads;
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t last = state();
        b.final(last);
        for (uint32_t u = 1; u < unitsPerWord; ++u) {
            const uint32_t s = state();
            b.arc(s, s - 1);
            if (s % 10 == 0)
                b.markerArc(s, pause);
        }
        const uint32_t lead = state();
        b.markerArc(lead, w);
        b.arc(lead, lead - 1);
        leads.push_back(lead);
    }
    for (uint32_t k = words; k-- > 0;)
        b.start(leads[k], -100);
    b.stateFloor.assign(b.stateCount(), -2000);
    return b.build();
}

void BM_RecognizerSearchJoinVsClones(benchmark::State &state)
{
    const uint32_t states = static_cast<uint32_t>(state.range(0));
    const uint32_t units = static_cast<uint32_t>(state.range(1));
    searchfC *a = wordNetwork(states, units, 3);
    searchfC *b = wordNetwork(states, units, 5);
    grError error;
    const auto [joinTime, cloneTime] = timeInTurns(
        state,
        [&] {
            searchfC *joined = concatSearch(a, b, "a.", "b.", &error);
            benchmark::DoNotOptimize(joined);
            freeSearchNet(joined);
        },
        [&] {
            searchfC *ca = cloneSearchNet(a);
            searchfC *cb = cloneSearchNet(b);
            benchmark::DoNotOptimize(ca);
            benchmark::DoNotOptimize(cb);
            freeSearchNet(ca);
            freeSearchNet(cb);
        });
    const double joinedStates = static_cast<double>(state.iterations()) * (a->S + b->S);
    state.counters["join_ns_per_state"] = joinTime / joinedStates * 1e9;
    state.counters["clones_ns_per_state"] = cloneTime / joinedStates * 1e9;
    state.counters["join_over_clones"] = joinTime / cloneTime;
    freeSearchNet(a);
    freeSearchNet(b);
}
BENCHMARK(BM_RecognizerSearchJoinVsClones)
    ->ArgNames({"states", "units_per_word"})
    ->Args({10000, 6})
    ->Args({10000, 15})
    ->UseRealTime();

} // namespace bench_recognizer_search_join
