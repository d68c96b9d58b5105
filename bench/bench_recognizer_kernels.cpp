// The recognizer's row dot products (8-bit and 16-bit weights on 16-bit activations, float on float) at row lengths
// of 64 to 4096, each build (0 vector, 1 generic) timed in turns with Eigen's dot product over the same data: a
// float dot for the float kernel, an int32 dot of the same values for the integer ones. Counters: ns per element of
// each side and own_over_eigen, the ratio of their times (below 1: the kernel is faster).
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <vector>

#include "BenchReport.h"
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "kve/kve_recognizer_networks.h"

namespace bench_recognizer_kernels {

// Each turn runs this many dot products, so a 64-element row is not lost in the clock readings.
constexpr int kReps = 64;

// White noise of the given peak, rounded to integers.
template <class T> std::vector<T> integerNoise(size_t count, float peak, unsigned seed)
{
    const std::vector<float> noise = whiteNoise(count, seed);
    std::vector<T> values(count);
    for (size_t i = 0; i < count; ++i)
        values[i] = static_cast<T>(std::lround(noise[i] * peak));
    return values;
}

template <class T> Eigen::VectorXi asInt32(const std::vector<T> &values)
{
    Eigen::VectorXi v(static_cast<Eigen::Index>(values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        v[static_cast<Eigen::Index>(i)] = values[i];
    return v;
}

template <class Own, class Theirs>
void reportBesideEigen(benchmark::State &state, int64_t n, Own &&own, Theirs &&theirs)
{
    const auto [ownTime, eigenTime] = timeInTurns(state, own, theirs, kReps);
    const double elements = static_cast<double>(state.iterations()) * kReps * static_cast<double>(n);
    state.counters["own_ns_per_element"] = ownTime / elements * 1e9;
    state.counters["eigen_ns_per_element"] = eigenTime / elements * 1e9;
    state.counters["own_over_eigen"] = ownTime / eigenTime;
}

template <class Weight, class Kernel>
void integerDotBesideEigen(benchmark::State &state, Kernel vector, Kernel generic, float weightPeak)
{
    const int64_t n = state.range(0);
    const Kernel kernel = state.range(1) == 0 ? vector : generic;
    const std::vector<int16_t> x = integerNoise<int16_t>(size_t(n), 4096.0f, 1);
    const std::vector<Weight> w = integerNoise<Weight>(size_t(n), weightPeak, 2);
    const Eigen::VectorXi x32 = asInt32(x), w32 = asInt32(w);
    int32_t own = 0, eigen = 0;
    reportBesideEigen(
        state, n,
        [&] {
            own = kernel(x.data(), w.data(), uint64_t(n), 700);
            benchmark::DoNotOptimize(own);
        },
        [&] {
            eigen = x32.dot(w32);
            benchmark::DoNotOptimize(eigen);
        });
}

void BM_RecognizerDotS16S8BesideEigen(benchmark::State &state)
{
    integerDotBesideEigen<int8_t, dotS16S8Kernel>(state, dotS16S8Simd, dotS16S8Generic, 127.0f);
}

void BM_RecognizerDotS16S16BesideEigen(benchmark::State &state)
{
    integerDotBesideEigen<int16_t, dotS16S16Kernel>(state, dotS16S16Simd, dotS16S16Generic, 4096.0f);
}

void BM_RecognizerDotFloatBesideEigen(benchmark::State &state)
{
    const int64_t n = state.range(0);
    const dotFloatKernel kernel = state.range(1) == 0 ? dotFloatSimd : dotFloatGeneric;
    const std::vector<float> a = whiteNoise(size_t(n), 1), b = whiteNoise(size_t(n), 2);
    const Eigen::Map<const Eigen::VectorXf> ea(a.data(), n), eb(b.data(), n);
    float own = 0.0f, eigen = 0.0f;
    reportBesideEigen(
        state, n,
        [&] {
            own = kernel(a.data(), b.data(), uint64_t(n));
            benchmark::DoNotOptimize(own);
        },
        [&] {
            eigen = ea.dot(eb);
            benchmark::DoNotOptimize(eigen);
        });
}

void rowLengths(benchmark::internal::Benchmark *b)
{
    for (int64_t build : {0, 1})
        for (int64_t n : {64, 256, 1024, 4096})
            b->Args({n, build});
    b->ArgNames({"n", "generic"});
}

BENCHMARK(BM_RecognizerDotS16S8BesideEigen)->Apply(rowLengths)->UseRealTime();
BENCHMARK(BM_RecognizerDotS16S16BesideEigen)->Apply(rowLengths)->UseRealTime();
BENCHMARK(BM_RecognizerDotFloatBesideEigen)->Apply(rowLengths)->UseRealTime();

} // namespace bench_recognizer_kernels
