// The Q12 speech high-pass against the Butterworth design and scipy's response of its rows, the power measured
// through it, the double FFT against numpy, and the noise mixer: its gains, the SNR it reaches (measured in numpy),
// its headroom scaling, the impulse-response convolution and the inputs it must survive.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Utils/FileTestDir.h"
#include "support/OracleValues.h"
#include "support/Signals.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace noise_mix_test {

using kvetest::OracleValues;
using Samples = std::vector<int16_t>;

const int16_t kRow16k[6] = {3101, -6202, 3101, -5956, 2351, 0};

// Takes a buffer the library handed out: its n samples, then the buffer is freed.
Samples take(int16_t *buffer, size_t n)
{
    Samples s;
    if (buffer != nullptr)
        s.assign(buffer, buffer + n);
    dbFree(buffer);
    return s;
}

Samples randomSamples(size_t n, uint32_t seed, float scale)
{
    Samples s;
    for (float v : kvetest::noise(n, seed, scale))
        s.push_back(static_cast<int16_t>(std::lround(v)));
    return s;
}

Samples tone(size_t n, double frequency, double rate, double amplitude)
{
    Samples s(n);
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * frequency * i / rate)));
    return s;
}

// Amplitude of the tone at `frequency` in y[from..]: a least-squares fit of sine, cosine and offset.
double toneAmplitude(const Samples &y, size_t from, double frequency, double rate)
{
    double ss = 0, cc = 0, sc = 0, s1 = 0, c1 = 0, ys = 0, yc = 0, y1 = 0, n = 0;
    for (size_t i = from; i < y.size(); ++i) {
        const double w = 2.0 * std::numbers::pi * frequency * i / rate;
        const double s = std::sin(w), c = std::cos(w), v = y[i];
        ss += s * s, cc += c * c, sc += s * c, s1 += s, c1 += c, ys += v * s, yc += v * c, y1 += v, n += 1;
    }
    // Solve the 3 x 3 normal equations by Cramer's rule.
    const double a[3][3] = {{ss, sc, s1}, {sc, cc, c1}, {s1, c1, n}};
    const double b[3] = {ys, yc, y1};
    auto det = [](const double m[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    double coef[2];
    for (int k = 0; k < 2; ++k) {
        double m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                m[r][c] = c == k ? b[r] : a[r][c];
        coef[k] = det(m) / det(a);
    }
    return std::hypot(coef[0], coef[1]);
}

TEST(SpeechHighPass, RowsAreTheButterworthDesignAndTonesFollowTheirResponse)
{
    for (int rate : {8000, 11025, 16000, 18655, 18656, 22050, 44100}) {
        const std::vector<double> freqs = {150.0, 400.0, 1000.0, 2500.0, 0.4 * rate};
        std::vector<std::string> args = {"rows", std::to_string(rate)};
        for (double f : freqs)
            args.push_back(kvetest::oracleArg(f));
        OracleValues oracle("snr_model.py", args);
        ASSERT_FALSE(oracle.empty());
        EXPECT_LE(oracle.takeOne(), 1.0) << "row of " << rate << " Hz against butter x 4096";
        const std::vector<double> responseDb = oracle.take(freqs.size());
        ASSERT_EQ(responseDb.size(), freqs.size());
        const size_t n = static_cast<size_t>(rate) * 2;
        for (size_t k = 0; k < freqs.size(); ++k) {
            const Samples x = tone(n, freqs[k], rate, 16000.0);
            const Samples y = take(snoiseHighPass(x.data(), static_cast<uint32_t>(n), static_cast<uint16_t>(rate)), n);
            ASSERT_EQ(y.size(), n);
            const double gainDb = 20.0 * std::log10(toneAmplitude(y, n / 2, freqs[k], rate) / 16000.0);
            EXPECT_NEAR(gainDb, responseDb[k], 0.1) << rate << " Hz rate, tone " << freqs[k];
        }
    }
}

TEST(SpeechHighPass, RateWithoutARowGivesNull)
{
    const Samples x = tone(800, 440.0, 12000.0, 1000.0);
    for (uint16_t rate : {12000, 48000, 0})
        EXPECT_EQ(snoiseHighPass(x.data(), 800, rate), nullptr) << rate;
    EXPECT_EQ(snoiseHighPass(nullptr, 10, 16000), nullptr);
}

// A step from -32768 to 32767 gives 49,615 at the edge; it is stored as 32767, not wrapped to a negative sample.
TEST(SpeechHighPass, FullScaleStepSaturates)
{
    Samples x(4000, -32768);
    std::fill(x.begin() + 2000, x.end(), 32767);
    const Samples y = take(snoiseHighPass(x.data(), 4000, 16000), 4000);
    ASSERT_EQ(y.size(), 4000u);
    EXPECT_EQ(y[2000], 32767);
    EXPECT_GT(y[2001], 0);
    EXPECT_LT(std::abs(y[3999]), 40) << "the step has decayed";
}

TEST(SpeechHighPass, FilteredPowerIsTheMeanSquareAfterTheFilter)
{
    kvetest::ScratchDir dir;
    struct Case {
        size_t n;
        float scale;
    } cases[] = {{16000, 1500.0f}, {200000, 1500.0f}, {50, 1500.0f}, {4000, 100.0f}};
    for (const Case &c : cases) {
        const Samples x = randomSamples(c.n, 11, c.scale);
        const std::string path = dir / "power.raw";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(x.data()), static_cast<std::streamsize>(2 * c.n));
        OracleValues oracle("snr_model.py", {"power", path, "16000"});
        ASSERT_FALSE(oracle.empty());
        const double expected = oracle.takeOne();
        const int32_t power = snoiseFilteredPower(x.data(), static_cast<int64_t>(c.n), kRow16k);
        EXPECT_NEAR(power, expected, expected * 0.01) << c.n << " samples of " << c.scale;
    }
    EXPECT_EQ(snoiseFilteredPower(kRow16k, 0, kRow16k), 0);
}

TEST(NoiseFft, MatchesNumpyInBothDirections)
{
    for (int32_t m : {0, 1, 3, 6, 10}) {
        OracleValues oracle("snr_model.py", {"fft", std::to_string(m), std::to_string(100 + m)});
        const size_t n = size_t{1} << m;
        const std::vector<double> re = oracle.take(n), im = oracle.take(n);
        const std::vector<double> fre = oracle.take(n), fim = oracle.take(n);
        const std::vector<double> ire = oracle.take(n), iim = oracle.take(n);
        ASSERT_EQ(iim.size(), n);
        std::vector<double> a = re, b = im;
        snoiseFft(1, m, a.data(), b.data());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(a[i], fre[i], 1e-12) << "forward, " << n << " points, bin " << i;
            EXPECT_NEAR(b[i], fim[i], 1e-12) << "forward, " << n << " points, bin " << i;
        }
        // The inverse leaves the division by the length to its caller.
        a = re, b = im;
        snoiseFft(-1, m, a.data(), b.data());
        for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(a[i] / static_cast<double>(n), ire[i], 1e-12) << "inverse, " << n << " points, bin " << i;
            EXPECT_NEAR(b[i] / static_cast<double>(n), iim[i], 1e-12) << "inverse, " << n << " points, bin " << i;
        }
    }
}

// The mix of speech s and noise n with the Q12 gain g and the full output scale.
Samples unscaledMix(const Samples &s, const Samples &n, int32_t g)
{
    Samples out(s.size());
    for (size_t i = 0; i < s.size(); ++i)
        out[i] = static_cast<int16_t>(s[i] + ((n[i] * g) >> 12));
    return out;
}

Samples mix(const Samples &speech, const Samples &noise, float snrDb, const std::vector<int64_t> &positions = {},
            uint16_t rate = 16000)
{
    return take(snoiseMix(speech.data(), static_cast<int64_t>(speech.size()), rate, noise.data(), positions.data(),
                          static_cast<uint16_t>(positions.size()), nullptr, 0, snrDb),
                speech.size());
}

TEST(NoiseMix, EqualPowersGiveTheGainOfTheTarget)
{
    const Samples s = randomSamples(8000, 3, 1000.0f);
    struct Case {
        float snrDb;
        int32_t gain;
    } cases[] = {{0.0f, 4096}, {20.0f, 410}, {-6.0f, 8173}};
    for (const Case &c : cases) {
        EXPECT_EQ(mix(s, s, c.snrDb), unscaledMix(s, s, c.gain)) << c.snrDb << " dB";
        EXPECT_EQ(mix(s, s, c.snrDb, {0, 8000}), unscaledMix(s, s, c.gain)) << c.snrDb << " dB over one pair";
    }
}

TEST(NoiseMix, MixReachesTheTargetSnr)
{
    kvetest::ScratchDir dir;
    const size_t n = 32000;
    // Speech-like: a 300 Hz tone with harmonics and a noise floor; the noise white and independent.
    Samples speech = tone(n, 300.0, 16000.0, 2000.0);
    const Samples h2 = tone(n, 1700.0, 16000.0, 1500.0), floor = randomSamples(n, 5, 300.0f);
    for (size_t i = 0; i < n; ++i)
        speech[i] = static_cast<int16_t>(speech[i] + h2[i] + floor[i]);
    const Samples noise = randomSamples(n, 6, 2500.0f);
    struct Case {
        float snrDb;
        std::vector<int64_t> positions;
        int64_t from, to;
    } cases[] = {{0.0f, {}, 0, 32000},  {10.0f, {}, 0, 32000},  {20.0f, {}, 0, 32000},
                 {10.0f, {4000, 12000, 12000, 20000}, 4000, 20000}};
    for (const Case &c : cases) {
        Samples voiced = speech;
        if (!c.positions.empty()) {
            std::fill(voiced.begin(), voiced.begin() + c.from, 0);
            std::fill(voiced.begin() + c.to, voiced.end(), 0);
        }
        const Samples out = mix(voiced, noise, c.snrDb, c.positions);
        ASSERT_EQ(out.size(), n);
        Samples both = voiced;
        both.insert(both.end(), out.begin(), out.end());
        const std::string path = dir / "mix.raw";
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(both.data()), static_cast<std::streamsize>(2 * both.size()));
        OracleValues oracle("snr_model.py",
                            {"mixsnr", path, "16000", std::to_string(c.from), std::to_string(c.to)});
        ASSERT_FALSE(oracle.empty());
        EXPECT_NEAR(oracle.takeOne(), c.snrDb, 0.2) << c.snrDb << " dB, " << c.positions.size() << " positions";
    }
}

// Speech equal to the noise at 0 dB doubles every sample; the one sum of 40000 sets the scale to 3348 for all.
TEST(NoiseMix, HeadroomScalesTheWholeMixOnce)
{
    Samples s = randomSamples(4000, 8, 3000.0f);
    s[1000] = 20000;
    const Samples out = mix(s, s, 0.0f);
    ASSERT_EQ(out.size(), s.size());
    EXPECT_EQ(out[1000], 32695);
    for (size_t i = 0; i < s.size(); ++i)
        ASSERT_EQ(out[i], (2 * s[i] * 3348) >> 12) << i;
}

TEST(NoiseMix, OneTapResponseMovesNegativeSamplesOneStepTowardZero)
{
    const Samples s = {-1000, 1000, -1, 0, 1, -32768, 32767, -2, 7};
    const int16_t one = 4096;
    const Samples out = take(snoiseMix(s.data(), 9, 12000, nullptr, nullptr, 0, &one, 1, 0.0f), 9);
    EXPECT_EQ(out, (Samples{-999, 1000, 0, 0, 1, -32767, 32767, -1, 7}));
}

// The convolution's sums, rounded by adding 0.5 and dropping the fraction toward zero; sums beyond 16 bits saturate.
TEST(NoiseMix, ImpulseResponseConvolvesTheSpeech)
{
    const Samples s = randomSamples(3000, 9, 9000.0f);
    const Samples h = {2048, -1024, 512, 300, -77};
    const Samples out = take(snoiseMix(s.data(), 3000, 16000, nullptr, nullptr, 0, h.data(), 5, 0.0f), 3000);
    ASSERT_EQ(out.size(), s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        double sum = 0.0;
        for (size_t k = 0; k < h.size() && k <= i; ++k)
            sum += h[k] * static_cast<double>(s[i - k]) / 4096.0;
        // A sum exactly halfway between two samples may land on either side of the FFT's rounding error.
        const double rounded = std::trunc(sum + 0.5);
        const bool tie = std::fabs(sum + 0.5 - std::round(sum + 0.5)) < 1e-9;
        ASSERT_TRUE(out[i] == rounded || (tie && std::fabs(out[i] - rounded) == 1.0)) << i << ": " << sum;
    }
    const Samples loud = {30000, -30000, 20000};
    const int16_t twice = 8192;
    EXPECT_EQ(take(snoiseMix(loud.data(), 3, 16000, nullptr, nullptr, 0, &twice, 1, 0.0f), 3),
              (Samples{32767, -32768, 32767}));
}

TEST(NoiseMix, SilentSpeechOrEmptyResponseGivesSilence)
{
    const Samples noise = randomSamples(2000, 10, 5000.0f);
    const Samples silent(2000, 0);
    EXPECT_EQ(mix(silent, noise, 10.0f), silent);
    const Samples speech = randomSamples(2000, 12, 5000.0f);
    const int16_t unused = 4096;
    EXPECT_EQ(take(snoiseMix(speech.data(), 2000, 16000, noise.data(), nullptr, 0, &unused, 0, 10.0f), 2000), silent);
}

TEST(NoiseMix, WithoutNoiseTheSpeechIsCopiedAtAnyRate)
{
    const Samples s = randomSamples(500, 13, 20000.0f);
    for (uint16_t rate : {16000, 12000, 0})
        EXPECT_EQ(take(snoiseMix(s.data(), 500, rate, nullptr, nullptr, 0, nullptr, 0, 10.0f), 500), s) << rate;
    const Samples noise = randomSamples(500, 14, 1000.0f);
    EXPECT_EQ(snoiseMix(s.data(), 500, 12000, noise.data(), nullptr, 0, nullptr, 0, 10.0f), nullptr);
    EXPECT_EQ(mix(Samples{}, Samples{}, 0.0f), Samples{});
}

// Noise measured silent under the speech would need an unbounded gain: it stops at 61439, so the noise elsewhere
// is added at that gain and every product stays within 32 bits.
TEST(NoiseMix, SilentNoiseUnderTheSpeechCapsTheGain)
{
    const Samples s = randomSamples(6000, 15, 1000.0f);
    Samples noise(6000, 0);
    std::fill(noise.begin() + 4000, noise.end(), 100);
    EXPECT_EQ(mix(s, noise, 10.0f, {0, 4000}), unscaledMix(s, noise, 61439));
}

// Pairs outside the signal, reversed or empty do not count; an odd count's last value is not read; no usable pair
// leaves the speech as it is.
TEST(NoiseMix, PositionPairsThatCannotBeMeasuredAreSkipped)
{
    const Samples s = randomSamples(6000, 16, 2000.0f);
    const Samples noise = randomSamples(6000, 17, 3000.0f);
    const Samples reference = mix(s, noise, 5.0f, {1000, 3000});
    ASSERT_EQ(reference.size(), s.size());
    EXPECT_NE(reference, s);
    EXPECT_EQ(mix(s, noise, 5.0f, {-5, 100, 5990, 6010, 500, 400, 1000, 3000, 2000, 2000}), reference);
    EXPECT_EQ(mix(s, noise, 5.0f, {1000, 3000, 4000}), reference);
    EXPECT_EQ(mix(s, noise, 5.0f, {200, 200, 7000, 8000}), s);
}

} // namespace noise_mix_test
