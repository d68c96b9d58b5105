// Engines on threads of their own: two library objects in one process, each pumped on its own audio thread, give
// what each gives alone; and a thread that runs audio under another float mode than the library's gets the
// library's results once it calls kve_fwSetFloatMode().
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <thread>
#include <vector>

#include "Engine/LibraryHost.h"
#include "kve/kve_engine.h"

#if defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace engine_objects_threads_test {

using kvepackets::bits;

constexpr uint32_t kButterworthFilterClassId = 0xBEEF0805u;
constexpr uint32_t kOneInOneOut = 0x101u;

// Engine input pin -> Butterworth lowpass (its biquad cascade built as the next object) -> engine output pin.
kvepackets::LayoutStream lowpassLayout(uint32_t channels, uint32_t block, uint32_t order, float cutoffHz)
{
    kvepackets::LayoutStream s;
    s.lookupTable(16);
    const uint32_t in = s.wire(channels, block);
    const uint32_t out = s.wire(channels, block);
    s.bind(in, kvepackets::inputPin(0)).bind(out, kvepackets::outputPin(0));
    const uint32_t lowpass =
        s.module(kButterworthFilterClassId, kOneInOneOut, {in, out}, {0, order, bits(cutoffHz)}, 1);
    s.place(s.layout(1), 0, {lowpass});
    s.start();
    return s;
}

// An engine as a host sets one up for a layout: created for its block and channels, the stream sent, the pump
// addresses set to the layout's input and output wire (the first wire, its input, and the last).
struct Engine {
    kvehost::Library lib = kvehost::makeLibrary();
    uint32_t channels, block;

    Engine(const kvepackets::LayoutStream &layout, uint32_t channelCount, uint32_t blockSize, uint32_t outWire = 2)
        : channels(channelCount), block(blockSize)
    {
        EXPECT_EQ(lib->CreateEx("threads", 0.0f, 0.0f, false, block, 0, channels, channels), 0);
        EXPECT_EQ(kvehost::sendStream(*lib, layout.words()), 0);
        lib->SetLayoutAddresses(1, outWire, 0);
    }
    uint32_t words() const { return channels * block; }
};

// Every output word of `blocks` blocks of the input (cycled), with the engine's own input wire's sample rate written
// and read back before each block: a write that reached another engine, or a value another engine wrote, fails.
struct Pumped {
    std::vector<uint32_t> out;
    int valueFailures = 0;
    int pumpFailures = 0;
};

Pumped pump(Engine &e, const std::vector<float> &in, uint32_t blocks, float rateBase)
{
    Pumped r;
    std::vector<_Sample> blockIn(e.words()), blockOut(e.words());
    const uint32_t rate = KVE_MEMBER_ADDRESS(1, 4);
    for (uint32_t b = 0; b < blocks; ++b) {
        _Sample v{};
        v.f = rateBase + static_cast<float>(b);
        r.valueFailures += e.lib->SetValue(rate, v) != 0;
        int32_t status = -1;
        r.valueFailures += e.lib->FetchValue(rate, &status).u != v.u || status != 0;
        for (uint32_t i = 0; i < e.words(); ++i)
            blockIn[i].f = in[(b * e.words() + i) % in.size()];
        r.pumpFailures += e.lib->PumpAudio(blockIn.data(), blockOut.data(), e.words(), e.words()) != 0;
        for (const _Sample &s : blockOut)
            r.out.push_back(s.u);
    }
    return r;
}

std::vector<float> noise(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.5f, 0.5f);
    std::vector<float> x(n);
    for (float &v : x)
        v = u(rng);
    return x;
}

TEST(EngineObjectsThreads, TwoObjectsPumpedOnTwoThreadsEachGiveWhatTheyGiveAlone)
{
    constexpr uint32_t kBlocks = 300;
    struct Shape {
        uint32_t channels, block;
        kvepackets::LayoutStream layout;
        uint32_t outWire;
        std::vector<float> in;
        float rateBase;
    };
    // Two layouts of different shapes: a copier chain (wires 1, 2, 3) and a lowpass, each on its own noise.
    const kvehost::CopierChain chain = kvehost::copierChain(2, 32, 2);
    ASSERT_EQ(chain.inputWire, 1u);
    const Shape shapes[2] = {
        {2, 32, chain.stream, chain.outputWire, noise(4096, 1), 8000.0f},
        {1, 80, lowpassLayout(1, 80, 4, 3000.0f), 2, noise(4096, 2), 16000.0f},
    };
    Pumped alone[2];
    for (int k = 0; k < 2; ++k) {
        Engine e(shapes[k].layout, shapes[k].channels, shapes[k].block, shapes[k].outWire);
        alone[k] = pump(e, shapes[k].in, kBlocks, shapes[k].rateBase);
    }
    // The copier chain gives its input back: the references are right, not only alike.
    for (size_t i = 0; i < alone[0].out.size(); ++i) {
        float v;
        std::memcpy(&v, &alone[0].out[i], sizeof v);
        ASSERT_EQ(v, shapes[0].in[i % shapes[0].in.size()]) << "word " << i;
    }

    Engine a(shapes[0].layout, shapes[0].channels, shapes[0].block, shapes[0].outWire);
    Engine b(shapes[1].layout, shapes[1].channels, shapes[1].block, shapes[1].outWire);
    Pumped together[2];
    std::thread ta([&] { together[0] = pump(a, shapes[0].in, kBlocks, shapes[0].rateBase); });
    std::thread tb([&] { together[1] = pump(b, shapes[1].in, kBlocks, shapes[1].rateBase); });
    ta.join();
    tb.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "copier chain" : "lowpass");
        EXPECT_EQ(together[k].pumpFailures, 0);
        EXPECT_EQ(together[k].valueFailures, 0);
        EXPECT_EQ(alone[k].pumpFailures, 0);
        EXPECT_EQ(alone[k].valueFailures, 0);
        EXPECT_TRUE(together[k].out == alone[k].out);
    }
}

// ---- The float mode ----

// The processor's default mode: gradual underflow (no flush-to-zero, no denormals-are-zero), round to nearest, the
// mode of a thread that was running before the library was loaded.
void useDefaultFloatMode()
{
#if defined(__aarch64__)
    const uint64_t fpcr = 0;
    __asm__ volatile("msr fpcr, %0" : : "r"(fpcr));
#elif defined(__x86_64__)
    _mm_setcsr(0x1F80u);
#endif
}

// A unit impulse on every channel, then silence, through a lowpass: the filter's tail decays into the subnormal
// range, where flush-to-zero ends it and gradual underflow does not.
std::vector<uint32_t> impulseResponse()
{
    constexpr uint32_t kChannels = 2, kBlock = 32, kBlocks = 300;
    Engine e(lowpassLayout(kChannels, kBlock, 4, 5000.0f), kChannels, kBlock);
    std::vector<float> in(kChannels * kBlock * kBlocks, 0.0f);
    for (uint32_t c = 0; c < kChannels; ++c)
        in[c] = 1.0f;
    const Pumped r = pump(e, in, kBlocks, 48000.0f);
    EXPECT_EQ(r.pumpFailures, 0);
    return r.out;
}

bool subnormal(uint32_t word) { return (word & 0x7F800000u) == 0 && (word & 0x007FFFFFu) != 0; }

TEST(EngineFloatMode, AThreadInAnotherModeGetsTheLibrarysResultsAfterSettingIt)
{
    // The test program's main thread loaded the library and runs in its mode.
    const std::vector<uint32_t> reference = impulseResponse();
    ASSERT_EQ(std::count_if(reference.begin(), reference.end(), subnormal), 0);

    std::vector<uint32_t> before, after;
    std::thread other([&] {
        useDefaultFloatMode();
        before = impulseResponse();
        kve_fwSetFloatMode();
        after = impulseResponse();
    });
    other.join();
    ASSERT_EQ(before.size(), reference.size());
    const auto differing = std::inner_product(before.begin(), before.end(), reference.begin(), size_t{0}, std::plus<>(),
                                              std::not_equal_to<>());
    EXPECT_GT(differing, reference.size() / 2) << "without the call the tail lingers below the normal range";
    EXPECT_GT(std::count_if(before.begin(), before.end(), subnormal), 0);
    EXPECT_TRUE(after == reference);
}

TEST(EngineFloatMode, AThreadStartedAfterTheLoadRunsInTheLibrarysMode)
{
    const std::vector<uint32_t> reference = impulseResponse();
    std::vector<uint32_t> started;
    std::thread other([&] { started = impulseResponse(); });
    other.join();
    EXPECT_TRUE(started == reference);
}

} // namespace engine_objects_threads_test
