// The multi-target keyword spotter per score row (two keywords, sliding averages of 70 frames, three network
// outputs), against the 10 ms of audio a row stands for: realtime_x is that multiple of real time on one core. The
// rows are noisy logits with keyword bursts, so the averages, peaks, holds and an occasional detection all run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "Voice/Trigger/MultiTargetSpotter.h"

namespace bench_trigger_spotters {

constexpr int32_t kOutputs = 3;
constexpr size_t kRows = 4096;

void ignoreResult(void *, const _KeywordResult *, const VeltoLiteMetadata *) {}

std::vector<float> burstyLogits()
{
    std::minstd_rand generator(17);
    std::normal_distribution<float> noise(0.0f, 1.5f);
    std::vector<float> rows;
    for (size_t r = 0; r < kRows; ++r) {
        const float burst = (r / 200) % 4 == 1 ? 4.0f : 0.0f; // a keyword every 800 rows, 200 rows long
        rows.push_back(noise(generator));
        rows.push_back(burst + noise(generator));
        rows.push_back(noise(generator));
    }
    return rows;
}

void BM_MultiTargetSpotterRow(benchmark::State &state)
{
    vtlSMultiTargetDnnSpotterConfig config{};
    config.kindMarker = 1;
    config.lookAhead = 1;
    config.targetCount = 2;
    const char *const names[2] = {"ZARNI", "STOP"};
    for (int32_t t = 0; t < 2; ++t) {
        vtlSKeywordTargetConfig &target = config.targets[t];
        target.keyword = names[t];
        target.outputIndex = t + 1;
        target.averageLength = 70;
        target.hold = 10;
        target.minimumGap = 100;
        target.activeThreshold = target.defaultThreshold = 0.6f;
        target.lowThreshold = 0.2f;
        target.highThreshold = 0.9f;
        target.margin = 0.005f;
    }
    int64_t dropped = 0;
    vtlSMultiTargetDnnDetectionEventHandler handler{};
    vtlMultiTargetDnnDetectionEventHandlerInit(&handler, ignoreResult, nullptr, &dropped, 160, 16, "bench");
    vtlSMultiTargetDnnKeywordSpotter spotter{};
    if (vtlMultiTargetDnnKeywordSpotterInit(&spotter, &config, &handler) != VTL_MTDNN_OK) {
        state.SkipWithError("spotter refused its configuration");
        return;
    }
    const std::vector<float> rows = burstyLogits();
    size_t row = 0;
    for (auto _ : state) {
        const constFloatVector_t scores = {rows.data() + row * kOutputs, kOutputs};
        benchmark::DoNotOptimize(vtlMultiTargetDnnKeywordSpotterProcessPayload(&spotter, scores));
        row = row + 1 == kRows ? 0 : row + 1;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["ns_per_row"] =
        benchmark::Counter(n * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(n * 0.01, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultiTargetSpotterRow);

} // namespace bench_trigger_spotters
