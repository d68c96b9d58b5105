// The ZPT feature's cost per sample beside WebRTC's voice detection on the same speech in white noise, each on frames
// of its own (256 samples, 10 ms): per sample, per frame and as a multiple of real time. The target is the feature
// within 2x of WebRTC's cost per sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "kve/kve_zpt.h"
#include "VoiceQuality/VoicePeers.h"
#include "VoiceQuality/VoiceRig.h"

namespace bench_zpt {

using namespace voice;

// Two seconds of a phrase over white noise at 20 dB SNR, or noise alone when the synthesiser is missing.
Signal scene()
{
    Signal x = speech("en-us", "Turn the kitchen lights on, please.", 0.05);
    x.resize(std::max<size_t>(x.size(), 2 * kRate), 0.0f);
    const Signal noise = whiteNoise(x.size(), 0.005, 7);
    for (size_t t = 0; t < x.size(); ++t)
        x[t] += noise[t];
    return x;
}

void report(benchmark::State &state, int frameSamples)
{
    const auto n = static_cast<double>(state.iterations());
    state.counters["ns_per_sample"] =
        benchmark::Counter(n * frameSamples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["ns_per_frame"] =
        benchmark::Counter(n * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["realtime_x"] = benchmark::Counter(n * frameSamples / kRate, benchmark::Counter::kIsRate);
}

void BM_ZptFrame(benchmark::State &state)
{
    const Signal x = scene();
    std::vector<int16_t> pcm(x.size());
    std::transform(x.begin(), x.end(), pcm.begin(), [](float v) {
        return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L));
    });
    const size_t frames = pcm.size() / TISKAR_ZPT_FRAME;
    void *zpt = tiskar_zpt_create();
    if (zpt == nullptr) {
        state.SkipWithError("the feature could not be created");
        return;
    }
    size_t j = 0;
    uint32_t voiced = 0, ambient = 0, vad = 0;
    for (auto _ : state) {
        tiskar_zpt_process(zpt, &pcm[j * TISKAR_ZPT_FRAME], &voiced, &ambient, &vad);
        benchmark::DoNotOptimize(vad);
        j = j + 1 == frames ? 0 : j + 1;
    }
    tiskar_zpt_destroy(zpt);
    report(state, TISKAR_ZPT_FRAME);
}
BENCHMARK(BM_ZptFrame);

void BM_ZptPeerWebrtcVad(benchmark::State &state)
{
    std::unique_ptr<VoiceDetector> d = webrtcVoiceDetector();
    if (d == nullptr) {
        state.SkipWithError("peer not installed");
        return;
    }
    const Signal x = scene();
    const auto f = static_cast<size_t>(d->frame());
    const size_t frames = x.size() / f;
    size_t j = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(d->process(&x[j * f]));
        j = j + 1 == frames ? 0 : j + 1;
    }
    report(state, d->frame());
}
BENCHMARK(BM_ZptPeerWebrtcVad);

} // namespace bench_zpt
