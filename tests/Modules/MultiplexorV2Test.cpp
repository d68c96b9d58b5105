// MultiplexorV2: the fade length in blocks, and a change of input that fades the old one out alone for that many
// blocks before the new one fades in over it.
#include "RoutersTestSupport.h"

namespace routertest {
namespace multiplexor_v2_test {

constexpr uint32_t kV2 = 0xBEEF0868u;
constexpr uint32_t kV2Fract32 = 0xBEEF08A4u;
constexpr uint32_t kInputs = 3;

// Arguments: index, smoothingTime, fadeTime, numControlPins, then the state, all zero.
std::vector<uint32_t> argsOf(int32_t index, float fadeTimeMs, int32_t numControlPins)
{
    // The index goes in word 0, which the crossfade test reads back through var(m, 0) to show the
    // module never rewrites it. The smoothing time is fixed at 1 ms, so stepOf(1.0) there gives
    // the same per-sample glide coefficient.
    return {static_cast<uint32_t>(index), bitsOf(1.0f), bitsOf(fadeTimeMs), static_cast<uint32_t>(numControlPins),
            0, 0, 0, 0, 0, 0, 0};
}

TEST_F(Multiplexors, MultiplexorV2CountsTheFadeInBlocks)
{
    const struct {
        uint32_t block;
        float fadeTime;
        bool complex;
        int32_t blocks;
    } cases[] = {
        {32, 10.0f, false, 15}, // 480000 / 32000
        {32, 10.0f, true, 30},  // 16 complex frames per block
        {64, 1.0f, false, 1},   // 0.75 rounds up
        {32, 0.0f, false, 0},
        {32, -5.0f, false, 0},
    };
    for (const auto &c : cases) {
        GenericWire *in = wire(1, c.block, c.complex);
        GenericWire *out = wire(1, c.block, c.complex);
        // The wire word 0x101 is one input and one output, with the input count in the low byte.
        ClassModule *m = build(kV2, 0x101, {in, out}, argsOf(0, c.fadeTime, 0));
        ASSERT_NE(m, nullptr);
        // Only the block count is compared. The zero and negative fade times show that a time that
        // is not positive leaves no fade-out phase at all.
        EXPECT_EQ(var<int32_t>(m, 8), c.blocks) << c.block << " words, " << c.fadeTime << " ms";
    }
}

TEST_F(Multiplexors, MultiplexorV2FadesOutAloneThenCrossFades)
{
    // This is the per-sample glide coefficient for the 1 ms smoothing time that argsOf passes.
    const double a = scalertest::stepOf(1.0);
    constexpr uint32_t kBlock = 24;
    const struct {
        const char *what;
        int32_t numControlPins;
        int32_t request; // index, or the control word
        float fadeTime;  // 1 ms: two blocks of 24 at 48 kHz
        uint32_t to;
    } cases[] = {
        {"index 2 after two blocks of fade-out", 0, 2, 1.0f, 2},
        {"control word 9, limited to the last input, at once", 1, 9, 0.0f, 2},
        {"negative index, limited to the first", 0, -1, 0.0f, 0},
    };
    for (const auto &c : cases) {
        std::vector<GenericWire *> wires;
        GenericWire *pin = wire(1, kBlock);
        // The pin word is filled in every case but wired only when numControlPins is set; in that
        // case the index argument is 0 and the control word picks the input.
        words(pin)[0] = c.request;
        if (c.numControlPins != 0)
            wires.push_back(pin);
        for (uint32_t k = 0; k < kInputs; ++k) {
            GenericWire *w = wire(2, kBlock);
            for (uint32_t t = 0; t < kBlock; ++t) {
                data(w)[2 * t] = (k + 1) / 8.0f;
                data(w)[2 * t + 1] = -static_cast<float>(k + 1) / 16.0f;
            }
            wires.push_back(w);
        }
        GenericWire *out = wire(2, kBlock);
        wires.push_back(out);
        // The count covers every wire but the output, so a wired control pin counts as an input in
        // the wire word.
        const auto inputs = static_cast<uint32_t>(wires.size() - 1);
        ClassModule *m = build(kV2, 0x100 | inputs, wires, argsOf(c.numControlPins == 0 ? c.request : 0, c.fadeTime,
                                                                  c.numControlPins));
        ASSERT_NE(m, nullptr) << c.what;
        // Forcing the current input to 1 makes each case a switch away from input 1. The model
        // below starts with the old input at full gain and the new one silent.
        var<int32_t>(m, 9) = 1; // currently on input 1
        var<int32_t>(m, 10) = 1;
        // This skips the control pin, so wires[first + k] is always audio input k.
        const uint32_t first = static_cast<uint32_t>(c.numControlPins);
        const int32_t fadeBlocks = var<int32_t>(m, 8);
        uint32_t current = 1;
        double gOut = 1.0;
        double gIn = 0.0;
        // The counter holds the blocks of fade-out still owed before the fade-in starts. At 1 ms
        // and 24 frames it is 48 / 24 = 2; at 0 ms it is 0, so the crossfade starts in block 0.
        int counter = fadeBlocks;
        bool done = false;
        for (int block = 0; block < 40; ++block) {
            pump(m);
            // fadeIn is decided before the counter is decremented. With 2 fade blocks, blocks 0
            // and 1 hear only the old input fading, and block 2 is the first crossfade.
            const bool fadeIn = !done && counter <= 0;
            for (uint32_t t = 0; t < kBlock; ++t)
                for (uint32_t ch = 0; ch < 2; ++ch) {
                    // The glide is taken at k = t + 1, so frame 0 already carries one step from
                    // the gain at the start of the block.
                    const int k = static_cast<int>(t) + 1;
                    const double from = data(wires[first + current])[2 * t + ch];
                    const double to = data(wires[first + c.to])[2 * t + ch];
                    double expected = to;
                    // Once the switch is finished, the output is the new input unscaled.
                    if (!done)
                        expected = from * scalertest::glide(gOut, 0.0, a, k) +
                                   (fadeIn ? to * scalertest::glide(gIn, 1.0, a, k) : 0.0);
                    ASSERT_NEAR(data(out)[2 * t + ch], expected, 1e-5) << c.what << ", block " << block;
                }
            if (!done) {
                // Advancing both gains by the block length carries them into the next block, so
                // the per-sample model stays continuous across block boundaries.
                gOut = scalertest::glide(gOut, 0.0, a, kBlock);
                if (fadeIn)
                    gIn = scalertest::glide(gIn, 1.0, a, kBlock);
                else
                    --counter;
                // The model counts the switch as finished once the incoming gain passes 0.96. The
                // module must agree in the same block through var 9.
                if (gIn > 0.96) {
                    done = true;
                    EXPECT_GE(block, fadeBlocks) << c.what << ": the old input fades alone first";
                }
            }
            // Until then the module still reports input 1 as current.
            ASSERT_EQ(var<int32_t>(m, 9), done ? static_cast<int32_t>(c.to) : 1) << c.what << ", block " << block;
            EXPECT_EQ(var<int32_t>(m, 0), c.numControlPins == 0 ? c.request : 0) << c.what << ": index not written";
        }
        EXPECT_TRUE(done) << c.what;
    }
}

TEST_F(Multiplexors, MultiplexorV2Fract32MatchesTheIntegerFadeBitForBit)
{
    constexpr uint32_t kBlock = 24;
    for (float fadeTime : {1.0f, 0.0f}) {
        std::vector<GenericWire *> wires;
        for (uint32_t k = 0; k < kInputs; ++k) {
            GenericWire *w = wire(2, kBlock);
            for (uint32_t t = 0; t < kBlock; ++t) {
                words(w)[2 * t] = static_cast<int32_t>((k + 1) << 28);
                words(w)[2 * t + 1] = -static_cast<int32_t>((k + 1) << 27);
            }
            wires.push_back(w);
        }
        GenericWire *out = wire(2, kBlock);
        wires.push_back(out);
        ClassModule *m = build(kV2Fract32, 0x103, wires, argsOf(2, fadeTime, 0));
        ASSERT_NE(m, nullptr);
        // The model takes the module's own Q31 coefficient rather than deriving one, so only the
        // recurrence is under check.
        const int32_t coeff = var<int32_t>(m, 4);
        EXPECT_EQ(var<int32_t>(m, 8), fadeTime == 0.0f ? 0 : 2) << "48000 x 1 ms / 24000, as integers";
        var<int32_t>(m, 9) = 1;
        var<int32_t>(m, 10) = 1;
        int32_t gOut = 0x7FFFFFFF;
        int32_t gIn = 0;
        int counter = var<int32_t>(m, 8);
        bool done = false;
        for (int block = 0; block < 40; ++block) {
            pump(m);
            const bool fadeIn = !done && counter <= 0;
            int32_t outEnd = gOut;
            int32_t inEnd = gIn;
            // Each channel restarts from the gains at the start of the block, so both channels
            // walk the same sequence; the values left after the last channel become the gains at
            // the end of the block.
            for (uint32_t ch = 0; ch < 2; ++ch) {
                int32_t o = gOut;
                int32_t i = gIn;
                for (uint32_t t = 0; t < kBlock; ++t) {
                    int32_t expected = words(wires[2])[2 * t + ch];
                    if (!done) {
                        // The gain steps before it multiplies, which matches the float test's k =
                        // t + 1.
                        o = stepQ31(o, 0, coeff);
                        expected = mulQ31(words(wires[1])[2 * t + ch], o);
                        if (fadeIn) {
                            i = stepQ31(i, 0x7FFFFFFF, coeff);
                            expected = addQ31(expected, mulQ31(words(wires[2])[2 * t + ch], i));
                        }
                    }
                    // Exact equality: the Q31 model has to reproduce the module's products and
                    // saturating sums bit for bit.
                    ASSERT_EQ(words(out)[2 * t + ch], expected) << fadeTime << " ms, block " << block << " frame " << t;
                }
                outEnd = o;
                inEnd = i;
            }
            if (!done) {
                gOut = outEnd;
                gIn = inEnd;
                if (!fadeIn)
                    --counter;
                // done is set only after this block has been checked, so the plain new input is
                // expected from the next block on.
                done = gIn > 0x7AE147AD;
                // The stored gains must match the model after every fading block, which pins the
                // per-sample recurrence itself and not just the output.
                ASSERT_EQ(var<int32_t>(m, 5), gOut) << block;
                ASSERT_EQ(var<int32_t>(m, 6), gIn) << block;
            }
            ASSERT_EQ(var<int32_t>(m, 9), done ? 2 : 1) << fadeTime << " ms, block " << block;
        }
        EXPECT_TRUE(done) << fadeTime << " ms";
    }
}

} // namespace multiplexor_v2_test
} // namespace routertest
