// The wake-word network's int8 x int16 matrix-vector product at the sizes of its layers (128 and 620 rows of 620
// columns), timed in turns with Eigen's float matrix-vector product of the same shape; the counter
// int8_over_eigen is the ratio of their times (below 1: the int8 product is faster). Also the whole forward pass
// of a 620-128-128-50 network per evaluated row.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cstdint>
#include <random>
#include <vector>

#include "BenchReport.h"
#include "Voice/Trigger/Network.h"
#include "Voice/Trigger/NetworkKernels.h"

namespace bench_trigger_network {

template <class T> std::vector<T> uniformInts(size_t count, int lo, int hi, unsigned seed)
{
    std::minstd_rand generator(seed);
    std::uniform_int_distribution<int> uniform(lo, hi);
    std::vector<T> values(count);
    for (T &v : values)
        v = static_cast<T>(uniform(generator));
    return values;
}

void BM_TriggerMatrixProductVsEigen(benchmark::State &state)
{
    const auto rows = static_cast<int32_t>(state.range(0));
    const auto cols = static_cast<int32_t>(state.range(1));
    const std::vector<int8_t> weights = uniformInts<int8_t>(size_t(rows) * cols, -128, 127, 1);
    const std::vector<int16_t> x = uniformInts<int16_t>(size_t(cols), -4096, 4096, 2);
    std::vector<int32_t> out(static_cast<size_t>(rows));

    const Eigen::MatrixXf matrix = Eigen::MatrixXf::Random(rows, cols);
    const Eigen::VectorXf vector = Eigen::VectorXf::Random(cols);
    Eigen::VectorXf product(rows);

    const auto [ownTime, eigenTime] = timeInTurns(
        state,
        [&] {
            vtlMtxVecMultByteByShort(weights.data(), x.data(), out.data(), rows, cols);
            benchmark::DoNotOptimize(out.data());
        },
        [&] {
            product.noalias() = matrix * vector;
            benchmark::DoNotOptimize(product.data());
        });
    const auto n = static_cast<double>(state.iterations());
    state.counters["int8_ns"] = ownTime / n * 1e9;
    state.counters["eigen_ns"] = eigenTime / n * 1e9;
    state.counters["int8_over_eigen"] = ownTime / eigenTime;
}
BENCHMARK(BM_TriggerMatrixProductVsEigen)->Args({128, 620})->Args({620, 620})->UseRealTime();

// One evaluated row through four int8 layers (sigmoid, sigmoid, sigmoid, output), in the network's own region.
void BM_TriggerForwardPassRow(benchmark::State &state)
{
    const int32_t in[4] = {620, 128, 128, 128}, out[4] = {128, 128, 128, 50};
    const int32_t kinds[4] = {VTL_DNN_LAYER_SIGMOID, VTL_DNN_LAYER_SIGMOID, VTL_DNN_LAYER_SIGMOID,
                              VTL_DNN_LAYER_OUTPUT};
    const std::vector<int8_t> weights = uniformInts<int8_t>(620 * 128 + 3 * 128 * 128, -128, 127, 3);
    const std::vector<int8_t> exponents(3 * 128 + 52, 16);
    const std::vector<int32_t> biases = uniformInts<int32_t>(3 * 128 + 52, -1000, 1000, 4);
    const std::vector<int8_t> biasExponents(3 * 128 + 52, 10);
    const std::vector<float> priors(50, 0.0f);
    vtlSDnnConfig config{};
    config.outputs = 50;
    config.inputLength = 620;
    config.layerCount = 4;
    config.priors = priors.data();
    config.layerIn = in;
    config.layerOut = out;
    config.layerKind = kinds;
    config.weights = weights.data();
    config.weightExponents = exponents.data();
    config.biases = biases.data();
    config.biasExponents = biasExponents.data();
    uint64_t size = 0;
    if (vtlDnnGetRequiredMemSize(&config, &size) != VTL_DNN_OK) {
        state.SkipWithError("network refused");
        return;
    }
    std::vector<uint64_t> region((size + 7) / 8);
    vtlDnnInit(region.data(), &size, &config);
    auto *network = reinterpret_cast<vtlSDnn *>(region.data());
    const std::vector<int16_t> row = uniformInts<int16_t>(620, -2048, 2048, 5);
    const int8_t bits[1] = {10};
    const constRnSFixMatrix_t input = {row.data(), 1, 620, bits, 1};
    float scores[50];
    floatMatrix_t matrix = {scores, 1, 50};
    for (auto _ : state) {
        vtlDnnForwardPass(network, &input, &matrix, 1);
        benchmark::DoNotOptimize(scores);
    }
    // One row per 10 ms frame at most.
    state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TriggerForwardPassRow);

} // namespace bench_trigger_network
