// The recognizer's filter-bank front end per frame (one 15 ms hop of 16 kHz audio in, 40 log bands and an energy
// out), timed in turns beside the same work in float: pre-emphasis, the Hamming window, kissfft's 512-point real
// transform, the power spectrum, the mel product over the same triangle weights and a logarithm per band. Reported
// as ns per frame and the ratio to the float work.
#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchReport.h"
#include "Recognizer/FrontEnd/FrontEnd.h"

namespace bench_recognizer_fbank {

// White noise at about -15 dBFS as 16-bit samples.
std::vector<int16_t> noiseSamples(size_t n)
{
    const std::vector<float> noise = whiteNoise(n, 7);
    std::vector<int16_t> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<int16_t>(noise[i] * 6000.0f);
    return x;
}

// The filter bank's frame in float over the tables' window and weights.
class FloatFilterBank {
public:
    explicit FloatFilterBank(const fbankTables *t)
        : t_(t), fft_(kiss_fftr_alloc(t->fftLength, 0, nullptr, nullptr)), window_(t->window),
          frame_(t->fftLength, 0.0f), bins_(t->fftLength / 2 + 1), power_(t->fftLength / 2),
          weights_(t->weightCount), bands_(t->bands)
    {
        for (uint32_t i = 0; i < t->window; ++i)
            window_[i] = static_cast<float>(feWindowWeight(t->windowTable, t->window, i)) / 32768.0f;
        for (uint32_t k = 0; k < t->weightCount; ++k)
            weights_[k] = t->weights[k] / 32768.0f;
    }
    ~FloatFilterBank() { kiss_fftr_free(fft_); }
    FloatFilterBank(const FloatFilterBank &) = delete;
    FloatFilterBank &operator=(const FloatFilterBank &) = delete;

    void frame(const int16_t *x, float previous)
    {
        for (uint32_t n = 0; n < t_->window; ++n) {
            frame_[n] = (x[n] - 0.97f * previous) * window_[n];
            previous = x[n];
        }
        kiss_fftr(fft_, frame_.data(), bins_.data());
        for (size_t k = 0; k < power_.size(); ++k)
            power_[k] = bins_[k].r * bins_[k].r + bins_[k].i * bins_[k].i;
        const float *w = weights_.data();
        for (uint32_t b = 0; b < t_->bands; ++b) {
            float energy = 0.0f;
            for (uint32_t k = t_->edges[b] + 1u; k < t_->edges[b + 2]; ++k)
                energy += power_[k] * *w++;
            bands_[b] = std::log(energy + 1e-10f);
        }
    }
    float first() const { return bands_[0]; }

private:
    const fbankTables *t_;
    kiss_fftr_cfg fft_;
    std::vector<float> window_, frame_;
    std::vector<kiss_fft_cpx> bins_;
    std::vector<float> power_, weights_, bands_;
};

void BM_FilterBankFrameBesideFloat(benchmark::State &state)
{
    fbankParams *params = fbankDefaultParams();
    fbankTables *tables = fbankBuildTables(params);
    fbankParamsFree(params);
    fbankState *fbank = fbankStateCreate(tables, 0);
    if (fbank == nullptr) {
        state.SkipWithError("filter bank not set up");
        fbankTablesFree(tables);
        return;
    }
    const uint32_t hop = tables->hop;
    const std::vector<int16_t> x = noiseSamples(200 * hop);
    std::vector<int16_t> frame(tables->bands);
    int16_t *frames[1] = {frame.data()};
    int16_t energy = 0;
    // The first call fills the window up to one hop short; every hop after it completes a frame.
    fbankProcess(fbank, x.data(), tables->window - hop, frames, 1, &energy);
    FloatFilterBank reference(tables);
    size_t fixedAt = 0, floatAt = 0;
    const size_t hops = x.size() / hop - 2;
    uint32_t made = 0;
    const auto [fixedTime, floatTime] = timeInTurns(
        state,
        [&] {
            made += fbankProcess(fbank, x.data() + fixedAt * hop, hop, frames, 1, &energy);
            fixedAt = (fixedAt + 1) % hops;
        },
        [&] {
            reference.frame(x.data() + floatAt * hop, floatAt > 0 ? x[floatAt * hop - 1] : 0.0f);
            floatAt = (floatAt + 1) % hops;
        });
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(reference.first());
    const auto n = static_cast<double>(state.iterations());
    if (made != state.iterations())
        state.SkipWithError("a hop did not complete a frame");
    state.counters["fixed_ns_per_frame"] = fixedTime * 1e9 / n;
    state.counters["float_ns_per_frame"] = floatTime * 1e9 / n;
    state.counters["fixed_over_float"] = fixedTime / floatTime;
    state.counters["realtime_x"] = n * hop / 16000.0 / fixedTime;
    fbankStateFree(fbank);
    fbankTablesFree(tables);
}

BENCHMARK(BM_FilterBankFrameBesideFloat);

} // namespace bench_recognizer_fbank
