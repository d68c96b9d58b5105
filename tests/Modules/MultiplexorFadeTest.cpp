// MultiplexorFade and MultiplexorFadeFract32: a changed index cross-fades old and new inputs until the old one has
// faded, then passes the new one alone.
#include "RoutersTestSupport.h"

namespace routertest {
namespace multiplexor_fade_test {

// Passed to build to pick which module is created; the second one is fed Q31 words in place of
// float samples.
constexpr uint32_t kFade = 0xBEEF0FEDu;
constexpr uint32_t kFadeFract32 = 0xBEEF0FECu;
constexpr uint32_t kBlock = 16;

// Two-channel input wire k holds (k + 1) / 8 on channel 0 and -(k + 1) / 16 on channel 1.
double valueOf(uint32_t k, uint32_t c) { return c == 0 ? (k + 1) / 8.0 : -(k + 1.0) / 16.0; }

// One scenario: the index and current index written into the module, the wires the output fades
// from and to once both are limited to the three inputs, and the index the module is expected to
// store.
struct Case {
    const char *what;
    int32_t index;
    int32_t currentIndex;
    uint32_t from, to; // the wires the fade runs between
    int32_t indexAfter;
};
// Traces: index 9 with current 0 fades wire 0 into wire 2 and stores 2; current 7 is limited to 2,
// so wire 2 fades into wire 0; index -5 with current 1 fades wire 1 into wire 0.
const Case kCases[] = {
    {"index 9 of three is limited to 2 and stored", 9, 0, 0, 2, 2},
    {"a current index past the inputs is limited", 0, 7, 2, 0, 0},
    {"a negative index is limited to 0", -5, 1, 1, 0, 0},
};

TEST_F(Multiplexors, MultiplexorFadeCrossFadesAlongTheGlide)
{
    // Step for every reference glide, derived from the same 1.0 that is written as the module's
    // second word.
    const double a = scalertest::stepOf(1.0);
    for (const Case &c : kCases) {
        GenericWire *in[3] = {wire(2, kBlock), wire(2, kBlock), wire(2, kBlock)};
        GenericWire *out = wire(2, kBlock);
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t t = 0; t < kBlock; ++t)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    data(in[k])[2 * t + ch] = static_cast<float>(valueOf(k, ch));
        // Words in order: index, the 1.0 also given to stepOf, a zero, the current index and a
        // starting gain of 1.0; the test reads word 0 back as the stored index, word 3 as the
        // current wire and word 4 as the gain.
        ClassModule *m = build(kFade, 0x103, {in[0], in[1], in[2], out},
                               {static_cast<uint32_t>(c.index), bitsOf(1.0f), 0,
                                static_cast<uint32_t>(c.currentIndex), bitsOf(1.0f)});
        ASSERT_NE(m, nullptr) << c.what;
        // Gain of the outgoing wire at the start of each block; the incoming wire's gain starts at
        // 1 - g.
        double g = 1.0;
        bool fading = true;
        for (int block = 0; block < 20; ++block) {
            pump(m);
            EXPECT_EQ(var<int32_t>(m, 0), c.indexAfter) << c.what;
            for (uint32_t t = 0; t < kBlock; ++t)
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    // Frames count from 1, so the first output frame has already taken one glide
                    // step.
                    const int k = static_cast<int>(t) + 1;
                    // The outgoing wire glides from g toward 0 while the incoming one glides from
                    // 1 - g toward 1; once fading ends, the incoming wire passes unscaled.
                    const double expected = fading ? valueOf(c.from, ch) * scalertest::glide(g, 0.0, a, k) +
                                                         valueOf(c.to, ch) * scalertest::glide(1.0 - g, 1.0, a, k)
                                                   : valueOf(c.to, ch);
                    ASSERT_NEAR(data(out)[2 * t + ch], expected, 1e-6)
                        << c.what << ", block " << block << " frame " << t << " channel " << ch;
                }
            if (fading) {
                // Advance the reference by a whole block so the next block starts where this one
                // ended.
                g = scalertest::glide(g, 0.0, a, kBlock);
                // The fade ends in the block where the gain drops below 0.01; after that block the
                // module must report a gain reset to exactly 1.0.
                fading = g >= 0.01;
                EXPECT_NEAR(var(m, 4), g, 1e-6) << c.what;
            } else {
                EXPECT_EQ(var(m, 4), 1.0f) << c.what;
            }
            // The current wire stays the old one while fading and becomes the new one in the same
            // block the gain falls below the limit.
            EXPECT_EQ(var<int32_t>(m, 3), fading ? static_cast<int32_t>(c.from) : static_cast<int32_t>(c.to))
                << c.what << ", block " << block;
        }
        // Twenty blocks must be enough for the glide to drop below 0.01, or the pass-through
        // branch would never be checked.
        EXPECT_FALSE(fading) << c.what << ": the fade ends within the run";
    }
}

TEST_F(Multiplexors, MultiplexorFadeFract32MatchesTheIntegerFadeBitForBit)
{
    for (const Case &c : kCases) {
        GenericWire *in[3] = {wire(2, kBlock), wire(2, kBlock), wire(2, kBlock)};
        GenericWire *out = wire(2, kBlock);
        // Each value is scaled by 2^31 into Q31 form; magnitudes are at most 3/8, so every word
        // fits in int32.
        for (uint32_t k = 0; k < 3; ++k)
            for (uint32_t t = 0; t < kBlock; ++t)
                for (uint32_t ch = 0; ch < 2; ++ch)
                    words(in[k])[2 * t + ch] = static_cast<int32_t>(std::ldexp(valueOf(k, ch), 31));
        // 0x7FFFFFFF is the largest Q31 word, the fixed-point counterpart of the float test's
        // starting gain of 1.0.
        ClassModule *m = build(kFadeFract32, 0x103, {in[0], in[1], in[2], out},
                               {static_cast<uint32_t>(c.index), bitsOf(1.0f), 0,
                                static_cast<uint32_t>(c.currentIndex), 0x7FFFFFFFu});
        ASSERT_NE(m, nullptr) << c.what;
        // The coefficient is read back from the module so the reference steps with exactly its
        // value.
        const int32_t coeff = var<int32_t>(m, 2);
        int32_t g = 0x7FFFFFFF;
        bool fading = true;
        int switchedAt = -1;
        for (int block = 0; block < 12 && switchedAt < 0; ++block) {
            pump(m);
            // Both channels start from the same g and step identically, so the gain left after the
            // last channel is the block's end gain.
            int32_t end = g;
            for (uint32_t ch = 0; ch < 2; ++ch) {
                int32_t gOut = g;
                // The incoming gain mirrors the outgoing one against full scale.
                int32_t gIn = 0x7FFFFFFF - g;
                for (uint32_t t = 0; t < kBlock; ++t) {
                    // The gain is stepped before each sample is weighted, as the float test counts
                    // frames from 1.
                    gOut = stepQ31(gOut, 0, coeff);
                    gIn = stepQ31(gIn, 0x7FFFFFFF, coeff);
                    // Exact equality holds only because the reference uses the same Q31 multiply,
                    // add and step as the module.
                    const int32_t expected = addQ31(mulQ31(words(in[c.from])[2 * t + ch], gOut),
                                                    mulQ31(words(in[c.to])[2 * t + ch], gIn));
                    ASSERT_EQ(words(out)[2 * t + ch], expected)
                        << c.what << ", block " << block << " frame " << t << " channel " << ch;
                }
                end = gOut;
            }
            g = end;
            ASSERT_EQ(var<int32_t>(m, 4), g) << c.what;
            // Once the end-of-block gain is at or below this threshold, the module must name the
            // new wire as current, and the loop stops.
            if (g <= 0x0CCCCCCC) {
                fading = false;
                switchedAt = block;
            }
            EXPECT_EQ(var<int32_t>(m, 3), fading ? static_cast<int32_t>(c.from) : static_cast<int32_t>(c.to))
                << c.what;
        }
        // The switch must happen within 12 blocks.
        ASSERT_GE(switchedAt, 0) << c.what;
        // One more block after the switch: the new wire is copied word for word and the gain is
        // back at full scale.
        pump(m);
        for (uint32_t i = 0; i < 2 * kBlock; ++i)
            ASSERT_EQ(words(out)[i], words(in[c.to])[i]) << c.what << ": the new input alone after the fade";
        EXPECT_EQ(var<int32_t>(m, 4), 0x7FFFFFFF) << c.what;
    }
}

} // namespace multiplexor_fade_test
} // namespace routertest
