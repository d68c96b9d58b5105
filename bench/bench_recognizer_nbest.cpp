// The N-best decoder's frame update on networks of 1,000 and 10,000 states without start scores (words as chains
// of six units behind a lead state with the word's marker, a garbage loop state that every word leaves into and
// enters from, random acoustic scores): one layer timed in turns with the fast decoder in single-best mode on the
// same network and frames, and five layers in turns with one. Counters: ns per frame of each side and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "Recognizer/Search/Nbest.h"
#include "SearchNetworks.h"

#include <kve/kve_recognizer.h>

namespace bench_recognizer_nbest {

using bench_search_networks::kFrames;
using bench_search_networks::kOutputs;
using bench_search_networks::randomFrames;

struct Network {
    searchfC *net;
    nnNames *names;
    explicit Network(uint32_t states) : net(bench_search_networks::wordNetwork(states, false))
    {
        std::vector<std::string> units;
        for (uint16_t u = 0; u < kOutputs; ++u)
            units.push_back("u" + std::to_string(u));
        names = search_fixtures::namesFixture({{"a", 1, 9}, {".pau", 1, 9}}, units);
        net->blockCrc[0] = namesCrc(names);
    }
    ~Network()
    {
        freeSearchNet(net);
        namesFree(names);
    }
    nbestSearch *nbest(uint32_t layers) const
    {
        return initNbestSearch(net, &names, 0, layers, 0, 1.0f, 500.0f, 0.5f, 0.05f);
    }
};

// Runs a decoder's update over the frames in order, restarting it before its clock stops.
template <class Update> struct Runner {
    const std::vector<int16_t> &scores;
    int16_t *outputScore;
    Update update;
    uint32_t frame = 0;
    void operator()()
    {
        std::memcpy(outputScore, &scores[(frame++ % kFrames) * kOutputs], kOutputs * sizeof(int16_t));
        update();
    }
};

template <class First, class Second>
void timeBoth(benchmark::State &state, First &first, Second &second, const char *ratioName)
{
    for (uint32_t t = 0; t < 200; ++t) { // past the first frames, while the tokens spread
        first();
        second();
    }
    const uint32_t before = first.frame;
    const auto [firstTime, secondTime] = timeInTurns(state, [&] { first(); }, [&] { second(); });
    const double frames = static_cast<double>(first.frame - before);
    state.counters["first_ns_per_frame"] = firstTime / frames * 1e9;
    state.counters["second_ns_per_frame"] = secondTime / frames * 1e9;
    state.counters[ratioName] = firstTime / secondTime;
}

// One layer against the fast decoder in single-best mode.
void BM_NbestOneLayerVsFastDecoder(benchmark::State &state)
{
    const Network n(static_cast<uint32_t>(state.range(0)));
    nbestSearch *one = n.nbest(1);
    fastSearch *fast =
        initFastSearch(n.net, &n.names, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 500.0f, 1000.0f, 0.5f, 0.05f);
    if (one == nullptr || fast == nullptr) {
        state.SkipWithError("a decoder refused the network");
    } else {
        const std::vector<int16_t> scores = randomFrames();
        auto oneUpdate = [one] {
            if (one->clock > 60000)
                resetNbestSearch(one, 0);
            updateNbestSearch(one);
        };
        auto fastUpdate = [fast] { updateFastSearch(fast); };
        Runner<decltype(oneUpdate)> first{scores, one->outputScore, oneUpdate};
        Runner<decltype(fastUpdate)> second{scores, fast->outputScore, fastUpdate};
        timeBoth(state, first, second, "nbest1_over_fast");
    }
    freeNbestSearch(one);
    freeFastSearch(fast);
}
BENCHMARK(BM_NbestOneLayerVsFastDecoder)->ArgName("states")->Arg(1000)->Arg(10000)->UseRealTime();

// Five layers against one.
void BM_NbestFiveLayersVsOne(benchmark::State &state)
{
    const Network n(static_cast<uint32_t>(state.range(0)));
    nbestSearch *five = n.nbest(5);
    nbestSearch *one = n.nbest(1);
    if (five == nullptr || one == nullptr) {
        state.SkipWithError("the decoder refused the network");
    } else {
        const std::vector<int16_t> scores = randomFrames();
        const auto updateOf = [](nbestSearch *d) {
            return [d] {
                if (d->clock > 60000)
                    resetNbestSearch(d, 0);
                updateNbestSearch(d);
            };
        };
        auto fiveUpdate = updateOf(five);
        auto oneUpdate = updateOf(one);
        Runner<decltype(fiveUpdate)> first{scores, five->outputScore, fiveUpdate};
        Runner<decltype(oneUpdate)> second{scores, one->outputScore, oneUpdate};
        timeBoth(state, first, second, "nbest5_over_nbest1");
    }
    freeNbestSearch(five);
    freeNbestSearch(one);
}
BENCHMARK(BM_NbestFiveLayersVsOne)->ArgName("states")->Arg(1000)->Arg(10000)->UseRealTime();

} // namespace bench_recognizer_nbest
