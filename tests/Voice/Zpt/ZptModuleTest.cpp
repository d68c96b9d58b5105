// The ZPT module against direct calls of the feature: the same frames of the top 16 bits of its Fract32 input give
// the same voiced energy, ambient energy and voice flag, published in the block in which each frame completes, for
// blocks shorter, equal to and longer than a frame; Set with all bits restarts the frame on a fresh feature object;
// without a feature object the outputs hold; wirings it cannot publish on are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kve/kve_zpt.h"
#include "support/ModuleFixture.h"
#include "support/ModuleVariables.h"

namespace zpt_module_test {

constexpr uint32_t kTiskarZpt = 0xBEEF7EF2u;
constexpr uint32_t kOneInThreeOut = 0x301u;
constexpr size_t kFrame = TISKAR_ZPT_FRAME;

using Outputs = std::array<uint32_t, 3>; // voiced energy, ambient energy, voice flag

// Input words: quiet stretches (long enough for the feature's start-up) and loud bursts of noise over a tone, each
// sample's low 16 bits random, so that only the top half may reach the feature (negative samples included).
std::vector<int32_t> inputWords(size_t frames)
{
    std::mt19937 rng(29);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::uniform_int_distribution<int32_t> low(0, 0xFFFF);
    std::vector<int32_t> x(frames * kFrame);
    for (size_t n = 0; n < x.size(); ++n) {
        const bool loud = (n / (kFrame * 16)) % 3 == 2;
        const double level = loud ? 6000.0 : 150.0;
        const double v = level * (noise(rng) + (loud ? 2.0 * std::sin(0.07 * static_cast<double>(n)) : 0.0));
        const auto top = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
        x[n] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(top)) << 16) | low(rng);
    }
    return x;
}

// The outputs after each whole frame of x[from ...], from a fresh feature object called directly.
std::vector<Outputs> directFrames(const std::vector<int32_t> &x, size_t from)
{
    void *zpt = tiskar_zpt_create();
    EXPECT_NE(zpt, nullptr);
    std::vector<Outputs> after;
    std::array<int16_t, kFrame> frame{};
    for (size_t at = from; at + kFrame <= x.size(); at += kFrame) {
        for (size_t i = 0; i < kFrame; ++i)
            frame[i] = static_cast<int16_t>(x[at + i] >> 16);
        Outputs o{};
        EXPECT_EQ(tiskar_zpt_process(zpt, frame.data(), &o[0], &o[1], &o[2]), 0);
        after.push_back(o);
    }
    tiskar_zpt_destroy(zpt);
    return after;
}

class ZptModule : public kvetest::ModuleFixture {
protected:
    void SetUp() override
    {
        engine_->classTable = g_module_descriptor_table;
        engine_->classCount = g_module_descriptor_count;
    }
    // Teardown gives each feature object back to the process heap: the engine's heaps do not hold it.
    void TearDown() override
    {
        for (ClassModule *m : built_)
            EXPECT_EQ(m->classRecord->set(m, KVE_MASK_TEARDOWN), KVE_OK);
    }
    ClassModule *zpt(uint32_t block)
    {
        in_ = engine_.wire(1, block);
        for (GenericWire *&o : out_)
            o = engine_.wire(1, 1);
        ClassModule *m = build(kTiskarZpt, kOneInThreeOut, {in_, out_[0], out_[1], out_[2]}, {0, 0, 0});
        if (m != nullptr)
            built_.push_back(m);
        return m;
    }
    // Pumps the block of x starting at `at` and returns what the three outputs carry.
    Outputs run(ClassModule *m, const std::vector<int32_t> &x, size_t at)
    {
        fill(in_, x, at);
        pump(m);
        return {data<uint32_t>(out_[0])[0], data<uint32_t>(out_[1])[0], data<uint32_t>(out_[2])[0]};
    }

    GenericWire *in_ = nullptr;
    std::array<GenericWire *, 3> out_{};
    std::vector<ClassModule *> built_;
};

TEST_F(ZptModule, PublishesWhatDirectCallsGiveInTheBlockEachFrameCompletes)
{
    struct Case {
        uint32_t block;
        size_t firstFrameBlock; // 1-based
    };
    const Case cases[] = {{100, 3}, {256, 1}, {32, 8}, {160, 2}, {1000, 1}, {1, 256}};
    const std::vector<int32_t> x = inputWords(200);
    const std::vector<Outputs> direct = directFrames(x, 0);
    bool voiced = false;
    for (const Outputs &o : direct)
        voiced = voiced || o[2] == 1;
    EXPECT_TRUE(voiced) << "the signal never gives the voice flag: the flag goes unchecked";
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "block " << c.block);
        ClassModule *m = zpt(c.block);
        ASSERT_NE(m, nullptr);
        size_t firstSeen = 0;
        for (size_t b = 0; (b + 1) * c.block <= x.size(); ++b) {
            const Outputs got = run(m, x, b * c.block);
            const size_t frames = (b + 1) * c.block / kFrame;
            const Outputs want = frames == 0 ? Outputs{} : direct[frames - 1];
            ASSERT_EQ(got, want) << "block " << b + 1 << " after " << frames << " frames";
            if (firstSeen == 0 && got != Outputs{})
                firstSeen = b + 1;
        }
        EXPECT_EQ(firstSeen, c.firstFrameBlock);
    }
}

TEST_F(ZptModule, SetWithAllBitsRestartsTheFrameOnAFreshFeatureObject)
{
    constexpr uint32_t kBlock = 100;
    const std::vector<int32_t> x = inputWords(40);
    const std::vector<Outputs> before = directFrames(x, 0);
    // Set lands after block 7: two frames done and 188 samples gathered, which the restart drops.
    constexpr size_t kSetAt = 700;
    const std::vector<Outputs> after = directFrames(x, kSetAt);
    ClassModule *m = zpt(kBlock);
    ASSERT_NE(m, nullptr);
    for (size_t at = 0; at + kBlock <= x.size(); at += kBlock) {
        if (at == kSetAt)
            set(m);
        const Outputs got = run(m, x, at);
        const size_t end = at + kBlock;
        const size_t framesAfterSet = end > kSetAt ? (end - kSetAt) / kFrame : 0;
        // Until the first new frame completes the outputs hold the old object's last frame.
        const size_t framesBeforeSet = std::min(end, kSetAt) / kFrame;
        const Outputs want = framesAfterSet > 0    ? after[framesAfterSet - 1]
                             : framesBeforeSet > 0 ? before[framesBeforeSet - 1]
                                                   : Outputs{};
        ASSERT_EQ(got, want) << "block ending at sample " << end;
    }
}

TEST_F(ZptModule, WithoutAFeatureObjectTheOutputsHoldTheLastFrame)
{
    const std::vector<int32_t> x = inputWords(8);
    const std::vector<Outputs> direct = directFrames(x, 0);
    ClassModule *m = zpt(256);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(run(m, x, 0), direct[0]);
    // What the module holds when the process heap refused its feature object.
    struct State {
        void *feature;
        uint32_t gathered;
    };
    State *state = kvetest::privateArray<State>(m, 4);
    tiskar_zpt_destroy(state->feature);
    state->feature = nullptr;
    for (size_t at = 256; at + 256 <= x.size(); at += 256)
        EXPECT_EQ(run(m, x, at), direct[0]);
    // A gathered count written from outside the frame restarts the frame instead of writing past it.
    state->gathered = 1u << 20;
    EXPECT_EQ(run(m, x, 0), direct[0]);
    EXPECT_EQ(state->gathered, 0u);
}

TEST_F(ZptModule, WiringsItCannotPublishOnAreRefused)
{
    struct Case {
        const char *what;
        uint32_t wireWord;
        bool inputChannels, outputWords;
        int32_t status;
    };
    const Case cases[] = {
        {"two outputs", 0x201u, true, true, KVE_E_ARG_COUNT},
        {"no input", 0x300u, true, true, KVE_E_ARG_COUNT},
        {"input without a channel", kOneInThreeOut, false, true, KVE_E_BAD_ARGUMENT},
        {"output without a word", kOneInThreeOut, true, false, KVE_E_BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GenericWire *in = engine_.wire(1, 32);
        GenericWire *out = engine_.wire(1, 1);
        GenericWire *ok = engine_.wire(1, 1);
        if (!c.inputChannels)
            in->info1 &= ~0x3FFu;
        if (!c.outputWords)
            out->info2 &= ~0x1FFFFu;
        int32_t status = KVE_OK;
        EXPECT_EQ(build(kTiskarZpt, c.wireWord, {in, ok, out, ok}, {0, 0, 0}, &status), nullptr);
        EXPECT_EQ(status, c.status);
    }
}

} // namespace zpt_module_test
