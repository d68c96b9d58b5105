// One frame through a 441-512-512-2000 recognizer network of each kind (sigmoid hidden layers with bias slots, a
// log-sigmoid output), timed in turns with Eigen's float matrix-vector products over the same layers; the counter
// net_over_eigen is the ratio of their times (below 1: the network is faster), realtime_x the multiple of real time
// at one frame per 15 ms.
#include <benchmark/benchmark.h>

#include <Eigen/Dense>

#include <cstdint>
#include <vector>

#include "BenchReport.h"
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>

namespace bench_recognizer_networks {

constexpr uint32_t kSizes[] = {441, 512, 512, 2000};

void BM_RecognizerNetworkFrameVsEigen(benchmark::State &state)
{
    const auto kind = static_cast<uint32_t>(state.range(0));
    const uint32_t codes[] = {0, 0, 0, 0};
    const uint32_t bias[] = {1, 1, 1, 0};
    dnnEvaluator *source = dnnEvalCreate(nullptr, nullptr, dnnCreateRandomFloat(4, kSizes, codes, bias, 1));
    source->owns = 1;
    dnnEvaluator *e = dnnConvertKind(source, kind);
    dnnDestroy(source);
    if (e == nullptr) {
        state.SkipWithError("network refused");
        return;
    }
    const std::vector<float> input = whiteNoise(441, 2);
    auto *scores = static_cast<int16_t *>(dbMalloc(2000 * sizeof(int16_t)));
    const dnnVector in{1, const_cast<float *>(input.data())};
    dnnVector out{0, scores};

    const Eigen::MatrixXf w1 = Eigen::MatrixXf::Random(511, 441);
    const Eigen::MatrixXf w2 = Eigen::MatrixXf::Random(511, 512);
    const Eigen::MatrixXf w3 = Eigen::MatrixXf::Random(2000, 512);
    const Eigen::VectorXf x = Eigen::VectorXf::Random(441);
    Eigen::VectorXf h1(512), h2(512), y(2000);
    h1.setOnes();
    h2.setOnes();

    const auto [ownTime, eigenTime] = timeInTurns(
        state,
        [&] {
            dnnEvalRun(e, &in, &out, nullptr);
            benchmark::DoNotOptimize(scores);
        },
        [&] {
            h1.head(511).noalias() = w1 * x;
            h2.head(511).noalias() = w2 * h1;
            y.noalias() = w3 * h2;
            benchmark::DoNotOptimize(y.data());
        });
    const auto n = static_cast<double>(state.iterations());
    state.counters["net_ns"] = ownTime / n * 1e9;
    state.counters["eigen_ns"] = eigenTime / n * 1e9;
    state.counters["net_over_eigen"] = ownTime / eigenTime;
    state.counters["realtime_x"] = 0.015 * n / ownTime;
    dbFree(scores);
    dnnDestroy(e);
}
BENCHMARK(BM_RecognizerNetworkFrameVsEigen)
    ->ArgName("kind")
    ->Arg(DNN_KIND_S8)
    ->Arg(DNN_KIND_FLOAT)
    ->Arg(DNN_KIND_S16)
    ->UseRealTime();

} // namespace bench_recognizer_networks
