// SoloMute and its Fract32 twin: which strips sound for each set of solo and mute flags, with the channels of one
// wire or whole wires as strips, and arrays sized for every strip the wiring can give.
#include "MuteTestSupport.h"

namespace mutetest {
namespace solo_mute_test {

// One row of the flag table: solo and mute flags for strips 0 to 2, and in `sounds` a 1 for each
// strip expected to fade toward unity and a 0 for each expected to stay at silence.
struct FlagCase {
    const char *what;
    std::array<int32_t, 3> solo, mute;
    std::array<int, 3> sounds;
};

// The rows keep one rule: a strip sounds only when its mute flag is not exactly 1 and, if any solo
// flag is non-zero, its own solo flag is non-zero too. In the first row the only soloed strip is
// also muted, so nothing sounds.
const FlagCase kFlagCases[] = {
    {"strip 1 soloed and muted silences all three", {0, 1, 0}, {0, 1, 0}, {0, 0, 0}},
    {"a mute flag counts only when it is 1", {0, 0, 0}, {2, 0, 0}, {1, 1, 1}},
    {"no flags", {0, 0, 0}, {0, 0, 0}, {1, 1, 1}},
    {"solo", {0, 1, 0}, {0, 0, 0}, {0, 1, 0}},
    {"any non-zero solo flag counts", {0, 5, 0}, {0, 0, 0}, {0, 1, 0}},
    {"mutes", {0, 0, 0}, {1, 0, 1}, {0, 1, 0}},
    {"a muted solo", {1, 0, 1}, {1, 0, 0}, {0, 0, 1}},
};

// The strips of a module: the channels of one wire, or one wire each.
struct Form {
    const char *what;
    std::vector<uint32_t> channels; // of each input wire
    // The numChannels construction argument: 0 for the single wire, whose strips come from its
    // channel count, and 3 to match the three wires.
    int32_t numChannels;
};

const Form kForms[] = {
    {"one input, channels as strips", {3}, 0},
    {"three inputs, wires as strips", {1, 2, 3}, 3},
};

class SoloMute : public Mutes {
protected:
    // The module with the wires built for it, inputs and outputs kept apart so a check can pair
    // input wire s with output wire s.
    struct Built {
        ClassModule *module = nullptr;
        std::vector<GenericWire *> inputs, outputs;
    };
    // A module of `classId` over input wires of the given channel counts, each with an output of its shape.
    Built build(uint32_t classId, const std::vector<uint32_t> &channels, int32_t numChannels, uint32_t block = 16,
                int32_t *status = nullptr)
    {
        Built b;
        std::vector<GenericWire *> wires;
        for (uint32_t ch : channels)
            b.inputs.push_back(wire(ch, block));
        for (uint32_t ch : channels)
            b.outputs.push_back(wire(ch, block));
        // Wires are passed inputs first, then outputs. The wire word n | n << 8 gives n inputs in
        // its low byte and n outputs in the next byte.
        wires = b.inputs;
        wires.insert(wires.end(), b.outputs.begin(), b.outputs.end());
        const auto n = static_cast<uint32_t>(channels.size());
        // Float bits of a smoothing time of 1.0; the tests take stepOf(1.0) as the step this time
        // gives.
        const uint32_t ms = bitsOf(1.0f);
        const auto count = static_cast<uint32_t>(numChannels);
        // The float class takes numChannels and then the time; the Fract32 class takes the time
        // and then numChannels. That is why later tests pick variable 0 or 1 by class.
        b.module = Mutes::build(classId, n | n << 8, wires,
                                classId == kSoloMute ? std::vector<uint32_t>{count, ms, 0}
                                                     : std::vector<uint32_t>{ms, count, 0},
                                status);
        return b;
    }
    static bool isFract32(uint32_t classId) { return classId == kSoloMuteFract32; }
    // Input word i of every wire: a level that is never zero.
    static void fillInputs(const Built &b, bool fract32)
    {
        // Levels cycle through 1 to 7 units: 1/128 each as float, 2^24 each as a Q1.31 word. Since
        // no input word is zero, a zero output can only come from a zero gain.
        for (GenericWire *w : b.inputs)
            for (uint32_t i = 0; i < kve::kit::wireWords(w); ++i) {
                if (fract32)
                    words(w)[i] = static_cast<int32_t>(0x01000000u * (i % 7 + 1));
                else
                    data(w)[i] = static_cast<float>(i % 7 + 1) / 128.0f;
            }
    }
};

TEST_F(SoloMute, FlagsDecideWhichStripsSound)
{
    // Per-frame step for the 1.0 time the builder sets; the checks feed it to glide() with the
    // number of frames done.
    const double a = stepOf(1.0);
    for (uint32_t classId : {kSoloMute, kSoloMuteFract32}) {
        const bool fract32 = isFract32(classId);
        for (const Form &form : kForms)
            for (const FlagCase &c : kFlagCases) {
                Built b = build(classId, form.channels, form.numChannels);
                ASSERT_NE(b.module, nullptr) << form.what;
                // Flags go into array 3 (solo) and array 4 (mute). The Set below has only bit 12
                // set, yet the solo rows still need array 3 to be read.
                std::copy(c.solo.begin(), c.solo.end(), array<int32_t>(b.module, 3));
                std::copy(c.mute.begin(), c.mute.end(), array<int32_t>(b.module, 4));
                ASSERT_EQ(ClassModule_Set(b.module, 1u << 12), 0);
                fillInputs(b, fract32);
                pump(b.module);
                // Array 6 holds each strip's target gain and array 5 its current gain. Current
                // starts at 0, so in this one block each strip either fades in or stays at 0.
                const uint32_t *target = array<uint32_t>(b.module, 6);
                const uint32_t *current = array<uint32_t>(b.module, 5);
                for (uint32_t s = 0; s < 3; ++s) {
                    // Unity target as stored: INT32_MAX for Q1.31, the bits of 1.0f for float; a
                    // silent strip's target is the word 0.
                    const uint32_t unity = fract32 ? static_cast<uint32_t>(INT32_MAX) : bitsOf(1.0f);
                    EXPECT_EQ(target[s], c.sounds[s] ? unity : 0u) << c.what << ", strip " << s << ", " << form.what;
                    // One input: strip s is channel s of wire 0; several: strip s is all of wire s.
                    const bool oneInput = b.inputs.size() == 1;
                    GenericWire *in = b.inputs[oneInput ? 0 : s];
                    GenericWire *out = b.outputs[oneInput ? 0 : s];
                    const uint32_t ch = kve::scalers::channels(in);
                    for (uint32_t t = 0; t < 16; ++t)
                        for (uint32_t c2 = oneInput ? s : 0; c2 < (oneInput ? s + 1 : ch); ++c2) {
                            // Wires are interleaved, so frame t of channel c2 is word t * ch + c2.
                            // With one input the strip is channel s alone; with several it is
                            // every channel of wire s.
                            const uint32_t i = t * ch + c2;
                            // Frame t is scaled by the gain after t + 1 steps, so even the first
                            // frame has moved off 0: a sounding strip's frame 0 gets glide(0, 1,
                            // a, 1).
                            const double g = glide(0.0, c.sounds[s], a, static_cast<int>(t) + 1);
                            ASSERT_NEAR(sample(out, i, fract32), sample(in, i, fract32) * g, 1e-6)
                                << c.what << ", strip " << s << ", " << form.what << ", frame " << t;
                        }
                    // After the 16-frame block, the current gain word must equal glide over 16
                    // steps, read as Q1.31 or as float bits.
                    const double end = fract32 ? static_cast<int32_t>(current[s]) / kFullScale
                                               : static_cast<double>(kvetest::floatOf(current[s]));
                    EXPECT_NEAR(end, glide(0.0, c.sounds[s], a, 16), 1e-6) << c.what << ", strip " << s;
                }
            }
    }
}

TEST_F(SoloMute, SetReadsFlagsAndTimeOnlyOnTheirMaskBits)
{
    for (uint32_t classId : {kSoloMute, kSoloMuteFract32}) {
        const bool fract32 = isFract32(classId);
        Built b = build(classId, {2}, 2);
        ASSERT_NE(b.module, nullptr);
        // The time variable is 0 for Fract32 and 1 for float. otherBit is the mask bit of
        // numChannels, the other argument variable, so the first Set below carries neither a time
        // bit nor a flag bit.
        const uint32_t timeVariable = fract32 ? 0 : 1;
        const uint32_t otherBit = fract32 ? 1u << 9 : 1u << 8;
        array<int32_t>(b.module, 4)[0] = 1;
        var<float>(b.module, timeVariable) = 4.0f;
        const uint32_t coeffBefore = var<uint32_t>(b.module, 2);
        // Bit 10 goes with variable 2, the coefficient itself. With it and otherBit set, the
        // coefficient keeps its value and strip 0 keeps the non-zero target it was built with,
        // though its mute flag is now 1.
        ASSERT_EQ(ClassModule_Set(b.module, otherBit | 1u << 10), 0);
        EXPECT_EQ(var<uint32_t>(b.module, 2), coeffBefore);
        EXPECT_NE(array<uint32_t>(b.module, 6)[0], 0u) << "mute flag not flagged";
        // Bit 8 + timeVariable makes Set recompute the coefficient for time 4.0. Bit 11, the solo
        // array's bit, makes Set read the flags, so muted strip 0 now targets 0.
        ASSERT_EQ(ClassModule_Set(b.module, 1u << (8 + timeVariable) | 1u << 11), 0);
        const uint32_t coeff = var<uint32_t>(b.module, 2);
        EXPECT_NEAR(fract32 ? static_cast<int32_t>(coeff) / kFullScale : kvetest::floatOf(coeff), stepOf(4.0), 1e-6);
        EXPECT_EQ(array<uint32_t>(b.module, 6)[0], 0u) << "mute flag flagged";
    }
}

TEST_F(SoloMute, ArraysHoldEveryStripAndNumChannelsIsClamped)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> channels;
        int32_t numChannels;   // construction argument
        uint32_t capacity;     // entries of every array
        int32_t hostWrites;    // numChannels written afterwards
        uint32_t servedStrips; // strips Set and Process then serve
    } cases[] = {
        {"one input sizes by its channels", {4}, 0, 4, 0, 4},
        {"one input ignores numChannels", {2}, 6, 6, 100, 2},
        {"inputs size by their count", {1, 1, 2}, 1, 3, 1000, 3},
        {"numChannels may ask for more", {1, 2}, 5, 5, 5, 2},
        {"numChannels below the inputs serves the first ones", {2, 2, 2}, 3, 3, 1, 1},
        {"a negative numChannels serves none", {2, 2}, 2, 2, -1, 0},
    };
    for (uint32_t classId : {kSoloMute, kSoloMuteFract32})
        for (const Case &c : cases) {
            Built b = build(classId, c.channels, c.numChannels);
            ASSERT_NE(b.module, nullptr) << c.what;
            // Each of the first four arrays holds max(strips from the wiring, numChannels)
            // entries. For example, {2} with numChannels 6 gives 6, and {1, 1, 2} with 1 gives 3.
            for (uint32_t k = 0; k < 4; ++k)
                EXPECT_EQ(kve::kit::capacity(b.module, k), c.capacity) << c.what;
            // The host then overwrites numChannels. A single wire still serves all of its channels
            // whatever is written. Several wires serve numChannels of them, clamped to the wire
            // count and to none when negative: 1000 serves 3 and -1 serves 0.
            var<int32_t>(b.module, isFract32(classId) ? 1 : 0) = c.hostWrites;
            // No flags: every served strip fades in from 0 and writes its output.
            ASSERT_EQ(ClassModule_Set(b.module, ~0u), 0);
            for (GenericWire *w : b.inputs)
                fillWords(w, 0x10000000);
            // Outputs start as the marker 0x7F800001; a served strip overwrites it with its faded
            // input, an unserved one leaves it.
            for (GenericWire *w : b.outputs)
                fillWords(w, 0x7F800001);
            pump(b.module);
            const bool oneInput = c.channels.size() == 1;
            // Strips are counted from the wiring, not the capacity, so a larger numChannels adds
            // no strips to check.
            for (uint32_t s = 0; s < (oneInput ? c.channels[0] : c.channels.size()); ++s) {
                GenericWire *out = b.outputs[oneInput ? 0 : s];
                const uint32_t ch = kve::scalers::channels(out);
                const uint32_t i = oneInput ? s : 0;
                EXPECT_EQ(words(out)[i] != 0x7F800001, s < c.servedStrips)
                    << c.what << ", strip " << s << (isFract32(classId) ? " (Fract32)" : "");
                // Last word of the strip: frame 15, at its own channel or at the last channel of
                // its wire. Both this word and the first must change exactly when s <
                // servedStrips.
                EXPECT_EQ(words(out)[ch * 15 + (oneInput ? s : ch - 1)] != 0x7F800001, s < c.servedStrips)
                    << c.what << ", strip " << s << " last word";
            }
        }
}

TEST_F(SoloMute, RefusesInputsWithoutTheirOutputs)
{
    for (uint32_t classId : {kSoloMute, kSoloMuteFract32}) {
        int32_t status = KVE_OK;
        GenericWire *a = wire(1, 16);
        GenericWire *b = wire(1, 16);
        GenericWire *c = wire(1, 16);
        // Wire word 0x102 asks for two inputs and one output. With unequal counts, build returns
        // no module and reports KVE_E_ARG_COUNT.
        EXPECT_EQ(Mutes::build(classId, 0x102, {a, b, c}, zeroArgs(classId), &status), nullptr);
        EXPECT_EQ(status, KVE_E_ARG_COUNT);
    }
}

} // namespace solo_mute_test
} // namespace mutetest
