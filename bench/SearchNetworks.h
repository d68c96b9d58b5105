// The networks and frames the decoder benchmarks run: words as chains of six units behind a lead state, a garbage
// loop state that every word leaves into and enters from, and random acoustic scores with the reference output
// fixed.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/Search/SearchFixtures.h"

namespace bench_search_networks {

constexpr uint32_t kUnitsPerWord = 6;
constexpr uint16_t kOutputs = 400;
constexpr uint32_t kFrames = 64;

// State 0 is the garbage loop; each word is a lead state (entered from the garbage loop, with the word's marker)
// before a chain of units whose last one is final and returns to the garbage loop. With start scores the leads are
// start states too (score -100) and the garbage loop starts at 0; without, the garbage loop is the only start.
inline searchfC *wordNetwork(uint32_t stateCount, bool startScores)
{
    std::minstd_rand random(7);
    search_fixtures::NetBuilder b;
    if (!startScores) {
        b.withStartScores = false;
        b.flags = 0;
    }
    b.nOutputs = kOutputs;
    b.nLoopStates = 1;
    for (uint16_t o = 0; o < kOutputs; ++o)
        b.model(o, 1, 30);
    const auto state = [&] { return b.stateWithModel(static_cast<uint16_t>(random() % (kOutputs - 3))); };
    const uint32_t garbage = state();
    b.arc(garbage, garbage);
    const uint32_t words = (stateCount - 1) / (kUnitsPerWord + 1);
    for (uint32_t w = 0; w < words; ++w)
        b.marker("w" + std::to_string(w));
    std::vector<uint32_t> leads;
    for (uint32_t w = 0; w < words; ++w) {
        const uint32_t last = state();
        b.arc(last, garbage);
        b.final(last);
        for (uint32_t u = 1; u < kUnitsPerWord; ++u)
            b.arc(state(), last + u - 1);
        const uint32_t lead = state();
        b.markerArc(lead, w);
        b.arc(lead, lead - 1);
        b.arc(garbage, lead);
        leads.push_back(lead);
    }
    if (startScores)
        for (uint32_t k = words; k-- > 0;)
            b.start(leads[k], -100);
    b.start(garbage, 0);
    return b.build();
}

// kFrames frames of kOutputs random scores, the reference output fixed at -1500.
inline std::vector<int16_t> randomFrames()
{
    std::minstd_rand random(11);
    std::uniform_int_distribution<int> uniform(-6000, 0);
    std::vector<int16_t> scores(static_cast<size_t>(kFrames) * kOutputs);
    for (int16_t &v : scores)
        v = static_cast<int16_t>(uniform(random));
    for (uint32_t t = 0; t < kFrames; ++t)
        scores[t * kOutputs + kOutputs - 3] = -1500;
    return scores;
}

} // namespace bench_search_networks
