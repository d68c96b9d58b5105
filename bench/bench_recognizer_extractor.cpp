// The recognizer's feature extractor over the filter bank, stacking 5 + 5 context frames as a recognizer does, timed
// in turns beside bare fbankProcess on the same audio in the same chunks: the difference is what the context rings
// and the stacked frame block cost. Reported as ns per frame of each, their ratio and multiples of real time.
#include "BenchReport.h"

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Runtime/ContainerTypes.h"

#include <kve/kve_recognizer_frontend.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_recognizer_extractor {

constexpr uint32_t kContext = 5;

void BM_ExtractorBesideBareFilterBank(benchmark::State &state)
{
    const auto chunk = static_cast<uint32_t>(state.range(0));
    const std::vector<float> noise = whiteNoise(16000, 5);
    std::vector<int16_t> audio(noise.size());
    for (size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<int16_t>(std::lround(noise[i] * 6000.0f));
    const uint32_t chunks = static_cast<uint32_t>(audio.size()) / chunk;

    fbankParams *params = fbankDefaultParams();
    fbankTables *tables = fbankBuildTables(params);
    fbankParamsFree(params);
    featureExtractor *fex = fexAlloc();
    char text[256] = "";
    if (fexFbankCreate(fex, text, tables, 1, kContext, kContext) != 0) {
        state.SkipWithError(text);
        fexDestroy(fex);
        return;
    }
    const uint32_t capacity = chunk / 240 + 2 * kContext + 3;
    int16_t **frames = fex->newFrames(fex, capacity);
    int16_t *energies = fex->newEnergies(fex, capacity);
    fbankState *bare = fbankStateCreate(tables, 0);
    std::vector<int16_t> bareBlock(static_cast<size_t>(capacity) * tables->bands);
    std::vector<int16_t *> bareFrames(capacity);
    for (uint32_t k = 0; k < capacity; ++k)
        bareFrames[k] = bareBlock.data() + static_cast<size_t>(k) * tables->bands;
    std::vector<int16_t> bareEnergies(capacity);

    uint32_t fexAt = 0, bareAt = 0;
    uint64_t fexFrames = 0, bareFrameCount = 0;
    int32_t failures = 0;
    const auto [fexTime, bareTime] = timeInTurns(
        state,
        [&] {
            uint32_t produced = 0;
            failures += fex->process(fex, text, 0, chunk, audio.data() + static_cast<size_t>(fexAt) * chunk,
                                     capacity, &produced, frames, energies);
            fexFrames += produced;
            fexAt = (fexAt + 1) % chunks;
        },
        [&] {
            bareFrameCount += fbankProcess(bare, audio.data() + static_cast<size_t>(bareAt) * chunk, chunk,
                                           bareFrames.data(), capacity, bareEnergies.data());
            bareAt = (bareAt + 1) % chunks;
        });
    if (failures != 0)
        state.SkipWithError(text);
    benchmark::DoNotOptimize(frames[0][0]);
    benchmark::DoNotOptimize(bareBlock[0]);
    const double frameCount = static_cast<double>(std::max<uint64_t>(bareFrameCount, 1));
    state.counters["extractor_ns_per_frame"] = fexTime * 1e9 / frameCount;
    state.counters["fbank_ns_per_frame"] = bareTime * 1e9 / frameCount;
    state.counters["extractor_over_fbank"] = fexTime / bareTime;
    state.counters["realtime_x"] = frameCount * 0.015 / fexTime;
    state.counters["vectors_per_frame"] = static_cast<double>(fexFrames) / frameCount;

    fexFreeArray(frames);
    fexFreeBuffer(energies);
    fbankStateFree(bare);
    fexDestroy(fex);
}

// One frame per call (a 15 ms push), and 10 frames per call.
BENCHMARK(BM_ExtractorBesideBareFilterBank)->Arg(240)->Arg(2400);

} // namespace bench_recognizer_extractor
