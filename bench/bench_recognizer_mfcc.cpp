// The recognizer's MFCC front end per frame (25 ms windows every 10 ms at 16 kHz, 512-point transform, 24 bands,
// 13 cepstra, deltas over 5 frames), timed in turns beside the same work in float: pre-emphasis and window,
// kissfft's real transform, the power spectrum, the mel product, the logarithm and the cosine transform. Reported as
// ns per frame and the ratio to the float work.
#include <benchmark/benchmark.h>

#include <kiss_fftr.h>

#include <kve/kve_recognizer_frontend.h>

#include "BenchReport.h"
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_recognizer_mfcc {

// White noise at a third of full scale, as 16-bit samples.
std::vector<int16_t> noiseSamples(size_t n)
{
    const std::vector<float> noise = whiteNoise(n, 7);
    std::vector<int16_t> x(n);
    std::transform(noise.begin(), noise.end(), x.begin(),
                   [](float v) { return static_cast<int16_t>(std::clamp(v, -1.0f, 1.0f) * 10000.0f); });
    return x;
}

// The frame's work in float over the same tables: window and band weights, bins and cosine rows.
class FloatMfcc {
public:
    explicit FloatMfcc(const imfccddTables *t)
        : t_(t), fft_(kiss_fftr_alloc(t->fftLength, 0, nullptr, nullptr)), window_(t->window),
          frame_(t->fftLength, 0.0f), bins_(t->fftLength / 2 + 1), power_(t->fftLength / 2 + 1),
          weights_(t->weightCount), dct_(t->dctCount), bands_(t->bandCount - t->firstBand), cepstra_(t->cepstrumCount)
    {
        for (uint32_t i = 0; i < t->window; ++i)
            window_[i] = static_cast<float>(feWindowWeight(t->windowTable, t->window, i)) / 32768.0f;
        for (uint32_t k = 0; k < t->weightCount; ++k)
            weights_[k] = t->bandWeights[k] / 32768.0f;
        for (uint32_t k = 0; k < t->dctCount; ++k)
            dct_[k] = t->dctMatrix[k] * (t->lifter[k / bands_.size()] / 65536.0f);
    }
    ~FloatMfcc() { kiss_fftr_free(fft_); }
    FloatMfcc(const FloatMfcc &) = delete;
    FloatMfcc &operator=(const FloatMfcc &) = delete;

    void frame(const int16_t *x, float previous)
    {
        for (uint32_t n = 0; n < t_->window; ++n) {
            frame_[n] = (x[n] - 0.97f * previous) * window_[n];
            previous = x[n];
        }
        kiss_fftr(fft_, frame_.data(), bins_.data());
        for (size_t k = 0; k < bins_.size(); ++k)
            power_[k] = bins_[k].r * bins_[k].r + bins_[k].i * bins_[k].i;
        for (size_t b = 0; b < bands_.size(); ++b) {
            const uint32_t band = t_->firstBand + static_cast<uint32_t>(b);
            const uint32_t first = t_->bandRanges[2 * band];
            const uint32_t count = t_->bandRanges[2 * band + 1] + 1u - first;
            float energy = 0.0f;
            for (uint32_t k = 0; k < count; ++k)
                energy += power_[t_->bandStarts[band] + k] * weights_[first + k];
            bands_[b] = std::log(energy + 1e-10f);
        }
        for (size_t j = 0; j < cepstra_.size(); ++j) {
            float sum = 0.0f;
            for (size_t b = 0; b < bands_.size(); ++b)
                sum += bands_[b] * dct_[j * bands_.size() + b];
            cepstra_[j] = sum;
        }
    }
    float first() const { return cepstra_[0]; }

private:
    const imfccddTables *t_;
    kiss_fftr_cfg fft_;
    std::vector<float> window_, frame_;
    std::vector<kiss_fft_cpx> bins_;
    std::vector<float> power_, weights_, dct_, bands_, cepstra_;
};

void BM_RecognizerMfccFrameBesideFloat(benchmark::State &state)
{
    const uint32_t options = static_cast<uint32_t>(state.range(0));
    const imfccddParams params{10.0f, 25.0f, 16000, 64, 24, 1, 13, 5, 100, options};
    imfccddTables *tables = imfccddBuildTables(&params);
    imfccddState *mfcc = imfccddInit(tables);
    if (mfcc == nullptr) {
        state.SkipWithError("tables not built");
        imfccddFreeTables(tables);
        return;
    }
    const uint32_t hop = tables->hop;
    const std::vector<int16_t> x = noiseSamples(200 * hop + tables->window);
    std::vector<int16_t> vector(3u * tables->cepstrumCount);
    int16_t *slot = vector.data();
    int16_t energy = 0;
    // The window fills first; every hop after it gives a frame.
    imfccddProcess(mfcc, x.data(), tables->window - hop, &slot, 1, &energy, 0);
    FloatMfcc reference(tables);
    size_t fixedAt = 0, floatAt = 0;
    const size_t frames = 200;
    const auto [fixedTime, floatTime] = timeInTurns(
        state,
        [&] {
            imfccddProcess(mfcc, x.data() + tables->window - hop + fixedAt * hop, hop, &slot, 1, &energy, 0);
            fixedAt = (fixedAt + 1) % frames;
        },
        [&] {
            reference.frame(x.data() + floatAt * hop, floatAt > 0 ? x[floatAt * hop - 1] : 0.0f);
            floatAt = (floatAt + 1) % frames;
        });
    benchmark::DoNotOptimize(vector.data());
    benchmark::DoNotOptimize(reference.first());
    const auto n = static_cast<double>(state.iterations());
    state.counters["fixed_ns_per_frame"] = fixedTime * 1e9 / n;
    state.counters["float_ns_per_frame"] = floatTime * 1e9 / n;
    state.counters["fixed_over_float"] = fixedTime / floatTime;
    state.counters["realtime_x"] = n * 0.01 / fixedTime;
    imfccddFree(mfcc);
    imfccddFreeTables(tables);
}

// The table log (0), the Q10 log (4) and the cube root (64).
BENCHMARK(BM_RecognizerMfccFrameBesideFloat)->Arg(0)->Arg(4)->Arg(64);

} // namespace bench_recognizer_mfcc
