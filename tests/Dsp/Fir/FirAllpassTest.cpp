// Schroeder allpass sections on a ring of Q15 words: the float section against scipy.signal.lfilter of its
// difference equations, its 16-bit quantisation word for word, and the Fract32 section against an exact integer
// model; indices carried across calls of every length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "Dsp/ExactModels.h"
#include "Dsp/Fir/FirSignals.h"
#include "Dsp/GuardedVector.h"
#include "kve/kve_vec.h"
#include "support/PythonOracle.h"

namespace fir_allpass_test {

using kvetest::bitsOf;
using kvetest::firBlockLengths;
using kvetest::firNoise;
using kvetest::firNoiseWords;

// A ring of delayLen Q15 words, with the write and read indices a test starts from.
struct Section {
    int32_t delayLen;
    int32_t writeIndex;
    int32_t readIndex;
    int32_t delay() const
    {
        // The double modulo keeps the result in [0, delayLen) even when the difference is
        // negative. For {8, 2, 5}, (2 − 5) % 8 = −3, then +8 and % 8 gives a delay of 5.
        const int32_t d = ((writeIndex - readIndex) % delayLen + delayLen) % delayLen;
        return d == 0 ? delayLen : d; // the read comes before the write, so equal indices delay by the whole ring
    }
};

TEST(FloatAllpass, FollowsItsDifferenceEquationsThroughTheQ15Ring)
{
    // Each case gives a gain, a ring with its start indices, and the noise amplitude.
    const struct {
        float gain;
        Section section;
        float amplitude;
    } cases[] = {{0.5f, {16, 5, 0}, 0.3f}, {-0.7f, {8, 2, 5}, 0.2f}, {0.3f, {30, 29, 0}, 0.5f},
                 {0.6f, {10, 3, 3}, 0.3f}, {0.0f, {7, 6, 4}, 0.9f},   {0.9f, {3, 1, 0}, 0.05f}};
    const int32_t n = 200;
    for (const auto &c : cases) {
        const Section &s = c.section;
        const std::vector<float> x = firNoise(static_cast<size_t>(n), 190, c.amplitude);
        // The oracle takes the gain, the delay in samples and the input. It prints y and then the
        // delayed signal, 2n values in all.
        std::vector<std::string> args = {kvetest::oracleArg(c.gain), std::to_string(s.delay())};
        kvetest::appendOracleArgs(args, x);
        const std::vector<double> expected = kvetest::runOracle("fir_allpass.py", args);
        ASSERT_EQ(expected.size(), 2 * x.size()) << "gain " << c.gain;

        // A zeroed Q15 ring; write and read go to the kernel by pointer and carry over from call
        // to call.
        std::vector<int16_t> line(static_cast<size_t>(s.delayLen), 0);
        int32_t write = s.writeIndex, read = s.readIndex;
        std::vector<float> y(x.size()), delayed(x.size());
        int32_t done = 0;
        // The 200 samples go through in calls of the lengths firBlockLengths gives, each call
        // starting where the last one stopped.
        for (int32_t len : firBlockLengths(n)) {
            kve_vecAllpassDelay16(line.data(), s.delayLen, &write, &read, x.data() + done, y.data() + done,
                                  delayed.data() + done, len, c.gain);
            done += len;
        }
        // Each stored word is off by at most 1.5 units of 2^-15 (the rounding moves negative values up), and the
        // feedback carries the error on.
        const double tol = 4.0 * 0x1p-15 / (1.0 - std::fabs(c.gain));
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_NEAR(y[i], expected[i], tol) << "gain " << c.gain << ", sample " << i;
            ASSERT_NEAR(delayed[i], expected[x.size() + i], tol) << "gain " << c.gain << ", delayed sample " << i;
        }
        // Each index moves on once per sample, modulo the ring. For {16, 5, 0}, write ends at 205
        // % 16 = 13 and read at 200 % 16 = 8.
        EXPECT_EQ(write, (s.writeIndex + n) % s.delayLen);
        EXPECT_EQ(read, (s.readIndex + n) % s.delayLen);
    }
}

// With gain 0 the section is a delay through the ring, so each word stored comes back one sample later.
TEST(FloatAllpass, StoresSamplesAsQ15WordsRoundedUpByHalfAUnit)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The table pins the rule: scale by 32768, add 0.5, cut toward zero, saturate at ±32767, and
    // NaN gives 0. For example, −1.4 units becomes −0.9 and is stored as 0, while −1.6 becomes
    // −1.1 and is stored as −1.
    const struct {
        float x;
        int16_t stored;
    } cases[] = {
        {0.5f, 16384},         {-0.5f, -16383},        {1.0f, 32767},          {-1.0f, -32767}, {2.0f, 32767},
        {-2.0f, -32767},       {1.4f / 32768, 1},      {-1.4f / 32768, 0},     {-1.6f / 32768, -1},
        {0.75f / 32768, 1},    {0.0f, 0},              {nan, 0},
    };
    const auto count = static_cast<int32_t>(std::size(cases));
    // A trailing zero sample gives one more step, so the last case's word also comes back out in
    // delayed.
    std::vector<float> x(static_cast<size_t>(count) + 1, 0.0f);
    for (int32_t k = 0; k < count; ++k)
        x[static_cast<size_t>(k)] = cases[k].x;
    // A ring of 4 with write 1 and read 0 delays by one sample, so delayed[k + 1] is case k's
    // stored word over 32768.
    int16_t line[4] = {};
    int32_t write = 1, read = 0;
    std::vector<float> y(x.size()), delayed(x.size());
    kve_vecAllpassDelay16(line, 4, &write, &read, x.data(), y.data(), delayed.data(), count + 1, 0.0f);
    for (int32_t k = 0; k < count; ++k)
        EXPECT_EQ(delayed[static_cast<size_t>(k) + 1], cases[k].stored / 32768.0f) << "input " << cases[k].x;
}

// The Fract32 section exactly, one sample at a time in 128 bits.
struct ExactAllpass {
    std::vector<int16_t> line;
    int32_t write, read;
    int32_t gain, shift; // shift: the low 16 bits of the post-shift, signed

    // The exact Q31 product of a and b, scaled by 2^shift and clamped to 32 bits.
    int32_t scaled(int32_t a, int32_t b) const
    {
        return kvetest::clampTo32(kvetest::scaleByPow2(kvetest::exactFract32Product(a, b), shift));
    }

    void step(int32_t x, int32_t &y, int32_t &delayed)
    {
        // The ring word widened to Q31. It is read before this sample's write.
        const int32_t d = line[static_cast<size_t>(read)] * 65536;
        // w = x + g·d, formed in 128 bits so it cannot wrap before the saturation below.
        const __int128 sum = static_cast<__int128>(x) + scaled(d, gain);
        int32_t w;
        int16_t stored;
        // A saturated w stores the extreme ring words directly.
        if (sum <= INT32_MIN) {
            w = INT32_MIN;
            stored = -32768;
        } else if (sum >= INT32_MAX) {
            w = INT32_MAX;
            stored = 32767;
        } else {
            w = static_cast<int32_t>(sum);
            // Rounds half up to Q15. A sum of 98304 (1.5 units of 2^16) becomes (98304 + 32768) /
            // 65536 = 2. Near INT32_MAX the result can reach 32768, hence the cap.
            const __int128 rounded = kvetest::floorDivPow2(sum + 32768, 16);
            stored = static_cast<int16_t>(rounded > 32767 ? 32767 : rounded);
        }
        delayed = d;
        // y = d − g·w, using the saturated w.
        y = kvetest::clampTo32(static_cast<__int128>(d) - scaled(w, gain));
        // The write comes after the read, so when the indices are equal the read returns the word
        // stored a whole ring earlier.
        line[static_cast<size_t>(write)] = stored;
        write = (write + 1) % static_cast<int32_t>(line.size());
        read = (read + 1) % static_cast<int32_t>(line.size());
    }
};

TEST(Fract32Allpass, IsTheExactSectionWithItsQ15Ring)
{
    // inputShift scales the noise down. postShift also includes 0x10001 and ±40, beyond 16 bits
    // and beyond 31.
    const struct {
        int32_t gain;
        int32_t postShift;
        int32_t inputShift; // inputs are full-range words shifted right by this much
        Section section;
    } cases[] = {
        {0x40000000, 0, 2, {16, 5, 0}},       {-0x60000000, 0, 1, {8, 2, 5}},   {0x30000000, 1, 2, {30, 29, 0}},
        {INT32_MAX, 0, 0, {10, 3, 3}},        {0x20000000, 2, 0, {7, 6, 4}},    {0x40000000, -1, 0, {5, 1, 0}},
        {0x12345678, 0x10001, 3, {9, 4, 0}},  {0x40000000, 40, 4, {6, 2, 0}},   {-0x40000000, -40, 0, {6, 2, 0}},
        {INT32_MIN, 0, 0, {4, 3, 0}},
    };
    const int32_t n = 300;
    for (const auto &c : cases) {
        const Section &s = c.section;
        // The seed depends on the ring length, so cases sharing a length get the same input.
        std::vector<int32_t> x = firNoiseWords(static_cast<size_t>(n), 200u + static_cast<uint64_t>(s.delayLen));
        for (int32_t &v : x)
            v >>= c.inputShift;
        // The model gets its own zeroed ring and the same start indices. Its shift keeps only the
        // low 16 bits of postShift, signed, so 0x10001 becomes 1, while the kernel is passed the
        // full value.
        ExactAllpass model{std::vector<int16_t>(static_cast<size_t>(s.delayLen), 0), s.writeIndex, s.readIndex,
                           c.gain, static_cast<int16_t>(c.postShift)};
        std::vector<int32_t> expectedY(x.size()), expectedDelayed(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            model.step(x[i], expectedY[i], expectedDelayed[i]);

        std::vector<int16_t> line(static_cast<size_t>(s.delayLen), 0);
        int32_t write = s.writeIndex, read = s.readIndex;
        std::vector<int32_t> y(x.size()), delayed(x.size());
        int32_t done = 0;
        // The kernel runs over the same samples in calls of varying length, carrying its ring and
        // indices between calls.
        for (int32_t len : firBlockLengths(n)) {
            kve_vecAllpassDelay16Fract32(line.data(), s.delayLen, &write, &read, x.data() + done, y.data() + done,
                                         delayed.data() + done, c.gain, c.postShift, len);
            done += len;
        }
        for (size_t i = 0; i < x.size(); ++i) {
            ASSERT_EQ(y[i], expectedY[i]) << "gain " << std::hex << c.gain << std::dec << ", sample " << i;
            ASSERT_EQ(delayed[i], expectedDelayed[i]) << "gain " << std::hex << c.gain << std::dec << ", sample " << i;
        }
        // After the run, the ring contents and both indices must match the model's.
        EXPECT_EQ(line, model.line);
        EXPECT_EQ(write, model.write);
        EXPECT_EQ(read, model.read);
    }
}

} // namespace fir_allpass_test
