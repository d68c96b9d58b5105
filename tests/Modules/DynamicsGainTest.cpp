// The gain appliers: every audio channel times a one-channel gain signal.
#include <cstdint>

#include "Modules/DynamicsTestSupport.h"

namespace dynamicstest {
namespace dynamics_gain_test {

// Adds nothing to Dynamics; it only names the fixture that the gain applier tests share.
class GainAppliers : public Dynamics {};

// Construction arguments: the Fract32 class's postShift of 0.
std::vector<uint32_t> argsOf(uint32_t id)
{
    // Any id other than the Fract32 applier's, here the float one, is built with no arguments.
    return id == 0xBEEF0883u ? std::vector<uint32_t>{0} : std::vector<uint32_t>{};
}

TEST_F(GainAppliers, EveryChannelIsScaledByTheGainOfItsSampleTime)
{
    GenericWire *gain = wire(1, 8);
    GenericWire *audio = wire(3, 8);
    GenericWire *out = wire(3, 8);
    // Gains 0, 0.125, ..., 0.875 and audio 1 to 24 are exact in float, so every product can be
    // checked with EXPECT_EQ; word 3t+c is channel c at sample time t, so word 7 holds 8 and is
    // scaled by 0.25 to 2.
    for (uint32_t t = 0; t < 8; ++t)
        data(gain)[t] = 0.125f * static_cast<float>(t);
    for (uint32_t i = 0; i < 24; ++i)
        data(audio)[i] = 1.0f + static_cast<float>(i);
    pump(build(0xBEEF0FD0u, io(2, 1), {gain, audio, out}, {}));
    for (uint32_t t = 0; t < 8; ++t)
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_EQ(data(out)[3 * t + c], 0.125f * static_cast<float>(t) * (1.0f + static_cast<float>(3 * t + c)));
}

// The Fract32 product rounds toward minus infinity (an arithmetic shift of the 64-bit product), -1 x -1 saturates,
// then postShift moves it right arithmetically or left with saturation.
int32_t fract32Model(int32_t x, int32_t g, int32_t shift)
{
    // With INT32_MIN squared, 2^62 >> 31 gives 2^31, one past INT32_MAX, which the next line
    // saturates; -3 × 0x7FFFFFFF floors to -3.
    int64_t p = (int64_t{x} * g) >> 31;
    p = std::min<int64_t>(p, INT32_MAX);
    p = shift >= 0 ? p * (int64_t{1} << shift) : p >> -shift;
    // A left postShift of 2 can push the product past 32 bits, so the clamp comes after the shift.
    return static_cast<int32_t>(std::clamp<int64_t>(p, INT32_MIN, INT32_MAX));
}

TEST_F(GainAppliers, Fract32ProductsMatchTheIntegerModel)
{
    const int32_t audioWords[] = {INT32_MIN, 0x40000001, -0x12345678, 0x7FFFFFFF, -3, 0x00010000};
    const int32_t gainWords[] = {INT32_MIN, 0x40000000, 0x7FFFFFFF};
    for (int32_t shift : {0, -3, 2}) {
        GenericWire *gain = wire(1, 3);
        GenericWire *audio = wire(2, 3);
        GenericWire *out = wire(2, 3);
        put(gain, std::vector<int32_t>(std::begin(gainWords), std::end(gainWords)));
        put(audio, std::vector<int32_t>(std::begin(audioWords), std::end(audioWords)));
        // A shift of -3 goes in as its two's-complement word.
        pump(build(0xBEEF0883u, io(2, 1), {gain, audio, out}, {static_cast<uint32_t>(shift)}));
        for (uint32_t t = 0; t < 3; ++t)
            for (uint32_t c = 0; c < 2; ++c)
                EXPECT_EQ(data<int32_t>(out)[2 * t + c], fract32Model(audioWords[2 * t + c], gainWords[t], shift))
                    << "shift " << shift << " t " << t << " c " << c;
    }
}

// A gain signal shorter than the audio block scales only the frames it covers; the rest of the output is left.
TEST_F(GainAppliers, AShortGainSignalScalesOnlyTheFramesItCovers)
{
    GenericWire *gain = wire(1, 2);
    GenericWire *audio = wire(2, 4);
    GenericWire *out = wire(2, 4);
    fill(gain, 0.5f);
    fill(audio, 1.0f);
    // -9 marks the words the applier must leave alone: frames 2 and 3, which are words 4 to 7.
    fill(out, -9.0f);
    pump(build(0xBEEF0FD0u, io(2, 1), {gain, audio, out}, {}));
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(data(out)[i], i < 4 ? 0.5f : -9.0f) << i;
}

TEST_F(GainAppliers, BypassPassesTheAudioUnchanged)
{
    for (uint32_t id : {0xBEEF0FD0u, 0xBEEF0883u}) {
        GenericWire *gain = wire(1, 4);
        GenericWire *audio = wire(2, 4);
        GenericWire *out = wire(2, 4);
        // A zero gain would zero any scaled word, so output that matches the input shows that
        // bypass skips the gain altogether.
        fill(gain, 0.0f);
        // Distinct nonzero words, compared as int32, check both the float and the Fract32 applier
        // bit for bit.
        for (uint32_t i = 0; i < 8; ++i)
            data<int32_t>(audio)[i] = static_cast<int32_t>(0x01000000 * (i + 1));
        ClassModule *m = build(id, io(2, 1), {gain, audio, out}, argsOf(id));
        ASSERT_NE(m, nullptr);
        m->classRecord->bypass(m);
        for (uint32_t i = 0; i < 8; ++i)
            EXPECT_EQ(data<int32_t>(out)[i], data<int32_t>(audio)[i]) << i;
    }
}

TEST_F(GainAppliers, WiringWithoutTheAudioInputIsRefused)
{
    for (uint32_t id : {0xBEEF0FD0u, 0xBEEF0883u}) {
        GenericWire *gain = wire(1, 4);
        GenericWire *out = wire(1, 4);
        // Seeded with KVE_OK so the check below shows that build itself wrote the error status.
        int32_t status = KVE_OK;
        EXPECT_EQ(build(id, io(1, 1), {gain, out}, argsOf(id), &status), nullptr);
        EXPECT_EQ(status, KVE_E_ARG_COUNT);
    }
}

} // namespace dynamics_gain_test
} // namespace dynamicstest
