// The wake-word front end per 10 ms push, and its 512-point fixed-point transform, each timed in turns beside the
// same work in float: kissfft's real transform, and for the push also the float window, power spectrum, mel product,
// logarithm and normalisation. Reported as ns per push or transform and the ratio to the float work.
#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "BenchReport.h"
#include "Voice/Trigger/FrontEnd.h"
#include "Voice/Trigger/TriggerTables.h"

namespace bench_trigger_front_end {

// A real transform of N points gives N/2 + 1 complex bins, from DC through Nyquist: 257 for 512
// points.
constexpr int kBins = VTL_FFT_POINTS / 2 + 1;

std::vector<int16_t> speechLikeNoise(size_t n)
{
    // The fixed seed gives the same noise every run, so timings compare like for like.
    std::minstd_rand gen(7);
    // Gaussian samples with standard deviation 3000 are clamped to the int16 range before the
    // cast, so rare outliers saturate rather than wrap.
    std::normal_distribution<float> normal(0.0f, 3000.0f);
    std::vector<int16_t> x(n);
    for (int16_t &v : x)
        v = static_cast<int16_t>(std::clamp(normal(gen), -32768.0f, 32767.0f));
    return x;
}

// The front end's work in float: the mean taken off, pre-emphasis, window, kissfft's real transform, the power of
// the bins the filters read, the mel product, the logarithm and the running-mean normalisation.
class FloatFrontEnd {
public:
    FloatFrontEnd()
        : fft_(kiss_fftr_alloc(VTL_FFT_POINTS, 0, nullptr, nullptr)), window_(VTL_WINDOW_SAMPLES),
          frame_(VTL_FFT_POINTS, 0.0f), bins_(kBins), power_(VTL_MEL_BINS), weights_(VTL_MEL_WEIGHTS),
          mean_(VTL_MEL_BANDS, 0.0f), features_(VTL_MEL_BANDS)
    {
        // Dividing by 2^31 reads the window table as Q31 values in [-1, 1).
        for (int n = 0; n < VTL_WINDOW_SAMPLES; ++n)
            window_[n] = static_cast<float>(poveyWindowCoefs[n] / 2147483648.0);
        // Dividing by 1024 reads the mel weights as Q10.
        for (int k = 0; k < VTL_MEL_WEIGHTS; ++k)
            weights_[k] = melFilterBankCoefs[k] / 1024.0f;
    }
    ~FloatFrontEnd() { kiss_fftr_free(fft_); }
    FloatFrontEnd(const FloatFrontEnd &) = delete;
    FloatFrontEnd &operator=(const FloatFrontEnd &) = delete;

    void frame(const int16_t *x)
    {
        float sum = 0.0f;
        for (int n = 0; n < VTL_WINDOW_SAMPLES; ++n)
            sum += x[n];
        const float mean = sum / static_cast<float>(VTL_WINDOW_SAMPLES);
        // Seeding `previous` with the first centred sample makes the first output y0 - 0.97*y0 =
        // 0.03*y0 rather than y0.
        float previous = x[0] - mean;
        for (int n = 0; n < VTL_WINDOW_SAMPLES; ++n) {
            const float y = x[n] - mean;
            frame_[n] = (y - 0.97f * previous) * window_[n];
            previous = y;
        }
        kiss_fftr(fft_, frame_.data(), bins_.data());
        // Only the first VTL_MEL_BINS bins are squared, because the filters read no others.
        for (int k = 0; k < VTL_MEL_BINS; ++k)
            power_[k] = bins_[k].r * bins_[k].r + bins_[k].i * bins_[k].i;
        for (int i = 0; i < VTL_MEL_BANDS; ++i) {
            float energy = 0.0f;
            for (int k = 0; k < melFilterLength[i]; ++k)
                energy += power_[melFilterInputOffset[i] + k] * weights_[melFilterCoefOffset[i] + k];
            // The 1e-10 keeps the logarithm finite on an all-zero frame: there log gives about -23
            // instead of minus infinity.
            const float logEnergy = std::log(energy + 1e-10f);
            // The running mean moves 3% of the way to each new value. For example, with mean 0 and
            // logEnergy 10, the mean becomes 0.3 and the feature is 9.7.
            mean_[i] += 0.03f * (logEnergy - mean_[i]);
            features_[i] = logEnergy - mean_[i];
        }
    }
    // Exposes one feature so that DoNotOptimize keeps the whole float pipeline from being
    // discarded.
    float first() const { return features_[0]; }

private:
    kiss_fftr_cfg fft_;
    std::vector<float> window_, frame_;
    std::vector<kiss_fft_cpx> bins_;
    std::vector<float> power_, weights_, mean_, features_;
};

void BM_TriggerFrontEndPushBesideFloat(benchmark::State &state)
{
    static vtlSFeatConfig feat{};
    static const std::vector<int32_t> offsets(VTL_MEL_BANDS, 0), scales(VTL_MEL_BANDS, 1 << 25);
    feat.preEmphasis = 31785;
    feat.meanSmoothing = 1 << 20;
    feat.featureCount = VTL_MEL_BANDS;
    feat.normOffsets = offsets.data();
    feat.normScales = scales.data();
    auto featEx = std::make_unique<vtlSFeatEx>();
    auto frontend = std::make_unique<vtlSDecoderFrontend>();
    if (vtlFeatExInit(featEx.get(), &feat) != VTL_FRONTEND_OK ||
        vtlDecoderFrontendInit(frontend.get(), &feat, featEx.get(), 0, nullptr, nullptr) != VTL_FRONTEND_OK) {
        state.SkipWithError("front end not set up");
        return;
    }
    const std::vector<int16_t> x = speechLikeNoise(64 * VTL_PUSH_SAMPLES);
    int16_t sinkValue = 0;
    // Storing each frame's first value through the context keeps the fixed side's output live.
    const auto sink = [](void *context, const constSFixVector_t *frame) {
        *static_cast<int16_t *>(context) = frame->data[0];
    };
    // Two pushes fill the window; every push after them gives a frame.
    vtlDecoderFrontendPushAudioSamples(frontend.get(), x.data(), VTL_PUSH_SAMPLES, &sinkValue, sink);
    vtlDecoderFrontendPushAudioSamples(frontend.get(), x.data() + VTL_PUSH_SAMPLES, VTL_PUSH_SAMPLES, &sinkValue, sink);
    FloatFrontEnd reference;
    size_t fixedAt = 0, floatAt = 0;
    // This gives 61 start indices out of 64 pushes. The float side reads VTL_WINDOW_SAMPLES from
    // each start, so the pushes past the last start give its window room to run beyond one push.
    const size_t pushes = x.size() / VTL_PUSH_SAMPLES - 3;
    const auto [fixedTime, floatTime] = timeInTurns(
        state,
        [&] {
            vtlDecoderFrontendPushAudioSamples(frontend.get(), x.data() + fixedAt * VTL_PUSH_SAMPLES,
                                               VTL_PUSH_SAMPLES, &sinkValue, sink);
            // Both sides cycle over the same start indices. The fixed side starts again at push 0,
            // after the two fill pushes.
            fixedAt = (fixedAt + 1) % pushes;
        },
        [&] {
            reference.frame(x.data() + floatAt * VTL_PUSH_SAMPLES);
            floatAt = (floatAt + 1) % pushes;
        });
    benchmark::DoNotOptimize(sinkValue);
    benchmark::DoNotOptimize(reference.first());
    const auto n = static_cast<double>(state.iterations());
    state.counters["fixed_ns_per_push"] = fixedTime * 1e9 / n;
    state.counters["float_ns_per_push"] = floatTime * 1e9 / n;
    // Above 1 means the fixed-point push is slower than the float work.
    state.counters["fixed_over_float"] = fixedTime / floatTime;
    // Each push is 10 ms of audio, so n pushes cover n*0.01 seconds. For example, 1000 pushes in
    // 0.01 s of work make 1000x real time.
    state.counters["realtime_x"] = n * 0.01 / fixedTime;
}

void BM_TriggerFftBesideKissfft(benchmark::State &state)
{
    const vtlSDspFft *fft = vtlDspFftInit();
    std::vector<int32_t> input(VTL_FFT_POINTS), data(VTL_FFT_OUTPUT_WORDS(VTL_FFT_POINTS));
    std::vector<float> floats(VTL_FFT_POINTS), copy(VTL_FFT_POINTS);
    const std::vector<int16_t> x = speechLikeNoise(VTL_FFT_POINTS);
    for (int n = 0; n < VTL_FFT_POINTS; ++n) {
        input[n] = x[n] * 16; // the front end's windowed values enter as Q19
        floats[n] = x[n] / 32768.0f;
    }
    kiss_fftr_cfg cfg = kiss_fftr_alloc(VTL_FFT_POINTS, 0, nullptr, nullptr);
    std::vector<kiss_fft_cpx> bins(kBins);
    const auto [fixedTime, floatTime] = timeInTurns(
        state,
        [&] {
            // Each side copies its input every run. The fixed transform works in `data`, so the
            // copy makes each run start from the same values, and the cost of copying falls on
            // both sides alike.
            std::copy(input.begin(), input.end(), data.begin());
            vtlDspFftReal(fft, data.data());
        },
        [&] {
            std::copy(floats.begin(), floats.end(), copy.begin());
            kiss_fftr(cfg, copy.data(), bins.data());
        },
        8);
    kiss_fftr_free(cfg);
    // Eight transforms per iteration, so the per-transform times divide by iterations*8.
    const auto n = static_cast<double>(state.iterations()) * 8;
    state.counters["fixed_ns"] = fixedTime * 1e9 / n;
    state.counters["kissfft_ns"] = floatTime * 1e9 / n;
    state.counters["fixed_over_kissfft"] = fixedTime / floatTime;
}

BENCHMARK(BM_TriggerFrontEndPushBesideFloat);
BENCHMARK(BM_TriggerFftBesideKissfft);

} // namespace bench_trigger_front_end
