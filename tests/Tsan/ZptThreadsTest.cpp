// Voice-energy features on threads of their own: features made and run at the same time on several threads give,
// frame by frame, what each gives alone.
#include <gtest/gtest.h>

#include <kve/kve_zpt.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace zpt_threads_test {

constexpr int kFrames = 400; // 6.4 s at 16 kHz
constexpr int kThreads = 3;

struct Frame {
    uint32_t voiced, ambient, vad;
    bool operator==(const Frame &) const = default;
};

// Bursts of a tone with a pitch in the voice range over noise, and quiet between them, so that energies and the
// voice flag move.
std::vector<int16_t> signal(uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> x(static_cast<size_t>(kFrames) * TISKAR_ZPT_FRAME);
    for (size_t i = 0; i < x.size(); ++i) {
        const bool burst = (i / 12000) % 2 == 1;
        const double t = static_cast<double>(i) / 16000.0;
        const double tone =
            burst ? 300.0 * std::sin(2 * M_PI * (150.0 + 50.0 * seed) * t) * (1 + std::sin(20 * t)) : 0.0;
        x[i] = static_cast<int16_t>(std::lround(tone + 30.0 * noise(rng)));
    }
    return x;
}

std::vector<Frame> run(const std::vector<int16_t> &x)
{
    std::vector<Frame> out;
    void *zpt = tiskar_zpt_create();
    if (zpt == nullptr)
        return out;
    for (int f = 0; f < kFrames; ++f) {
        Frame r{};
        if (tiskar_zpt_process(zpt, x.data() + static_cast<size_t>(f) * TISKAR_ZPT_FRAME, &r.voiced, &r.ambient,
                               &r.vad) != 0)
            break;
        out.push_back(r);
    }
    tiskar_zpt_destroy(zpt);
    return out;
}

TEST(ZptThreads, FeaturesOnSeveralThreadsGiveWhatEachGivesAlone)
{
    std::vector<std::vector<int16_t>> inputs;
    std::vector<std::vector<Frame>> alone;
    for (int k = 0; k < kThreads; ++k) {
        inputs.push_back(signal(static_cast<uint32_t>(k + 1)));
        alone.push_back(run(inputs.back()));
        ASSERT_EQ(alone.back().size(), static_cast<size_t>(kFrames));
    }
    // The references move: a comparison of constant outputs would show nothing.
    EXPECT_NE(alone[0].front(), alone[0].back());

    std::vector<std::vector<Frame>> together(kThreads);
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k)
        threads.emplace_back([&, k] { together[k] = run(inputs[k]); });
    for (std::thread &t : threads)
        t.join();
    for (int k = 0; k < kThreads; ++k)
        EXPECT_TRUE(together[k] == alone[k]) << "thread " << k;
}

} // namespace zpt_threads_test
