// The fast decoder's frame update on networks of 1,000 to 60,000 states (words as chains of six units behind a lead
// state, a garbage loop state that every word leaves into and enters from, random acoustic scores, the search
// loader's settings), timed in turns with a bare sweep over the same arrays: a loop over the states that reads each
// visited state's score, entry time and predecessors and adds its output score. Counters: ns per visited state of
// both, their ratio (update_over_bare) and the visited states per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "BenchReport.h"
#include "SearchNetworks.h"

#include <kve/kve_recognizer.h>

namespace bench_recognizer_search {

using bench_search_networks::kFrames;
using bench_search_networks::kOutputs;

// The bare sweep: every visited state takes the best of its own and its visited predecessors' scores plus its
// output score, written to a scratch table; the network and the decoder's tables are only read. The number of
// visited states.
uint32_t bareSweep(const fastSearch *f, const searchfC *net, int16_t *scratch)
{
    const uint16_t clock = f->clock;
    uint32_t visited = 0;
    for (uint32_t s = 0; s < net->S; ++s) {
        if (f->entryTime[s] > clock)
            continue;
        int32_t c = f->score[s];
        const uint32_t count = net->predCount[s] == SEARCH_CHAIN ? 1 : net->predCount[s];
        const uint32_t *pred = net->arcs + (net->arcStart[s] & SEARCH_ARC_INDEX_MASK);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t q = net->predCount[s] == SEARCH_CHAIN ? s + 1 : pred[i];
            if (f->entryTime[q] <= clock && f->score[q] > c)
                c = f->score[q];
        }
        c += f->outputScore[net->models[net->stateModel[s]].output] >> 5;
        scratch[s] = static_cast<int16_t>(c);
        ++visited;
    }
    return visited;
}

void BM_RecognizerSearchFrameVsBareSweep(benchmark::State &state)
{
    searchfC *net = bench_search_networks::wordNetwork(static_cast<uint32_t>(state.range(0)), true);
    fastSearch *f = initFastSearch(net, nullptr, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    if (f == nullptr) {
        state.SkipWithError("decoder refused the network");
        freeSearchNet(net);
        return;
    }
    const std::vector<int16_t> scores = bench_search_networks::randomFrames();
    std::vector<int16_t> scratch(net->S);
    uint32_t frame = 0;
    const auto nextFrame = [&] {
        std::memcpy(f->outputScore, &scores[(frame++ % kFrames) * kOutputs], kOutputs * sizeof(int16_t));
    };
    for (uint32_t t = 0; t < 200; ++t) { // past the first frames, while the tokens spread
        nextFrame();
        updateFastSearch(f);
    }
    const uint32_t visitedBefore = f->activeTotal;
    const uint32_t framesBefore = f->clock + f->clockBase;

    uint64_t bareVisited = 0;
    const auto [updateTime, bareTime] = timeInTurns(
        state,
        [&] {
            nextFrame();
            updateFastSearch(f);
        },
        [&] {
            bareVisited += bareSweep(f, net, scratch.data());
            benchmark::DoNotOptimize(scratch.data());
        });
    const double frames = static_cast<double>(f->clock + f->clockBase - framesBefore);
    const double visited = static_cast<double>(f->activeTotal - visitedBefore);
    state.counters["visited_per_frame"] = visited / frames;
    state.counters["update_ns_per_visited"] = updateTime / visited * 1e9;
    state.counters["bare_ns_per_visited"] = bareTime / static_cast<double>(bareVisited) * 1e9;
    state.counters["update_over_bare"] =
        (updateTime / visited) / (bareTime / static_cast<double>(bareVisited));
    state.counters["update_ns_per_frame"] = updateTime / frames * 1e9;
    freeFastSearch(f);
    freeSearchNet(net);
}
BENCHMARK(BM_RecognizerSearchFrameVsBareSweep)
    ->ArgName("states")
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(15000)
    ->Arg(60000)
    ->UseRealTime();

} // namespace bench_recognizer_search
