// Noisier copies of enrollment recordings: a rendered phrase between stretches of a quiet room, its signal-to-noise
// ratio measured against scipy's 1 kHz Butterworth high-pass before and after the noise is mixed to a target, the
// mix taken apart again into the recording plus one gain times the cyclic noise, the limit on loud mixes, and the
// recordings no noise is mixed into.
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace augment_test {

using Samples = std::vector<int16_t>;

struct Release {
    void operator()(int16_t *p) const { dbFree(p); }
};
using Mix = std::unique_ptr<int16_t, Release>;

// A phrase scaled to the peak asked, 300 ms of room before and after it, and a faint noise floor (deviation 50)
// throughout; the speech is the phrase's samples [start, end).
struct Recording {
    Samples x;
    uint32_t start = 0, end = 0;
    float startMs() const { return float(start) / 16.0f; }
    float endMs() const { return float(end) / 16.0f; }
};

Recording phraseInRoom(double peakWanted)
{
    const Samples &said = speech_render::render("en-us+m3", "open the door", 16000, 150, 45);
    const speech_render::Range v = speech_render::voiced(said, 16000);
    int peak = 1;
    for (size_t i = v.begin; i < v.end; ++i)
        peak = std::max(peak, std::abs(int(said[i])));
    Recording r;
    const size_t pad = 4800;
    std::vector<double> x(pad, 0.0);
    for (size_t i = v.begin; i < v.end; ++i)
        x.push_back(said[i] * peakWanted / peak);
    x.resize(x.size() + pad, 0.0);
    const std::vector<double> floor = speech_render::unitNoise(x.size(), speech_render::Noise::White, 17);
    r.x.resize(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        r.x[i] = int16_t(std::lround(std::clamp(x[i] + 50.0 * floor[i], -32767.0, 32767.0)));
    r.start = uint32_t(pad);
    r.end = uint32_t(x.size() - pad);
    return r;
}

const Recording &phrase()
{
    static const Recording r = phraseInRoom(16000.0);
    return r;
}

struct Mixed {
    Mix out;
    float before = 0.0f, after = 0.0f;
};

Mixed augment(const Samples &x, const int16_t *noise, uint32_t noiseLength, float target, float startMs, float endMs,
              uint16_t rate = 16000)
{
    Mixed m;
    m.out.reset(augmentWaveform(x.data(), uint32_t(x.size()), noise, noiseLength, rate, &m.before, &m.after, target,
                                startMs, endMs));
    return m;
}

std::string rawBytes(const int16_t *x, size_t n)
{
    return std::string(reinterpret_cast<const char *>(x), n * sizeof(int16_t));
}

TEST(AugmentRatio, BeforeAndAfterAgainstScipyHighPass)
{
    const Recording &r = phrase();
    ASSERT_GT(r.end, r.start + 8000);
    for (const int16_t *noise : {speakerNoiseTable, static_cast<const int16_t *>(nullptr)}) {
        SCOPED_TRACE(noise == nullptr ? "generated noise" : "noise table");
        const Mixed m = augment(r.x, noise, SPEAKER_NOISE_LENGTH, 20.0f, r.startMs(), r.endMs());
        ASSERT_NE(m.out, nullptr);
        kvetest::ScratchDir dir;
        const std::string in = dir.write("in.raw", rawBytes(r.x.data(), r.x.size()));
        const std::string out = dir.write("out.raw", rawBytes(m.out.get(), r.x.size()));
        const std::vector<double> scipy = kvetest::runOracle(
            "speaker_augment.py", {"16000", std::to_string(r.start), std::to_string(r.end), in, out});
        ASSERT_EQ(scipy.size(), 2u);
        EXPECT_GT(scipy[0], 24.0); // cleaner than the target, so noise is mixed in
        EXPECT_NEAR(m.before, scipy[0], 0.2);
        EXPECT_NEAR(m.after, 20.0, 0.5);
        EXPECT_NEAR(scipy[1], 20.0, 0.5);
    }
}

// Where the table is read from: the first draw of the runtime's generator seeded with first + count + last sample.
uint32_t tableOffset(const Samples &x)
{
    const uint32_t seed = uint32_t(int32_t(x.front())) + uint32_t(x.size()) + uint32_t(int32_t(x.back()));
    srandomRecord *g = srandomCreate(seed);
    const uint32_t offset = srandomNext(g) % SPEAKER_NOISE_LENGTH;
    srandomDestroy(g);
    return offset;
}

// Each output sample is trunc(input + g x noise + 0.5): within half a sample of the mix where that is positive, and
// from half to one and a half above it where it is negative (truncation toward zero).
TEST(AugmentMix, OutputIsInputPlusOneGainTimesCyclicTable)
{
    const Recording &r = phrase();
    const Mixed m = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 20.0f, r.startMs(), r.endMs());
    ASSERT_NE(m.out, nullptr);
    const uint32_t offset = tableOffset(r.x);
    const auto noiseAt = [offset](size_t i) { return double(speakerNoiseTable[(offset + i) % SPEAKER_NOISE_LENGTH]); };
    // The gain by least squares over the samples rounded symmetrically.
    double dn = 0.0, nn = 0.0;
    for (size_t i = 0; i < r.x.size(); ++i)
        if (m.out.get()[i] > 0) {
            dn += (m.out.get()[i] - r.x[i]) * noiseAt(i);
            nn += noiseAt(i) * noiseAt(i);
        }
    const double gain = dn / nn;
    EXPECT_GT(gain, 0.0);
    double low = 0.0, high = 0.0;
    int peak = 0;
    for (size_t i = 0; i < r.x.size(); ++i) {
        const double mix = r.x[i] + gain * noiseAt(i);
        const double residual = m.out.get()[i] - mix;
        const double shift = mix < -0.5 ? 1.0 : 0.0;
        low = std::min(low, residual - shift);
        high = std::max(high, residual - shift);
        peak = std::max(peak, std::abs(int(m.out.get()[i])));
    }
    EXPECT_GE(low, -0.55);
    EXPECT_LE(high, 0.55);
    EXPECT_LE(peak, 32766);
}

TEST(AugmentMix, LoudMixIsScaledToPeak32766)
{
    const Recording loud = phraseInRoom(32000.0);
    const Mixed m = augment(loud.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 0.0f, loud.startMs(), loud.endMs());
    ASSERT_NE(m.out, nullptr);
    int highest = 0, lowest = 0;
    for (size_t i = 0; i < loud.x.size(); ++i) {
        highest = std::max(highest, int(m.out.get()[i]));
        lowest = std::min(lowest, int(m.out.get()[i]));
    }
    EXPECT_EQ(std::max(highest, -lowest), 32766);
    EXPECT_GE(lowest, -32766);
}

TEST(AugmentMix, SameInputSameOutput)
{
    const Recording &r = phrase();
    for (const int16_t *noise : {speakerNoiseTable, static_cast<const int16_t *>(nullptr)}) {
        const Mixed a = augment(r.x, noise, SPEAKER_NOISE_LENGTH, 15.0f, r.startMs(), r.endMs());
        const Mixed b = augment(r.x, noise, SPEAKER_NOISE_LENGTH, 15.0f, r.startMs(), r.endMs());
        ASSERT_NE(a.out, nullptr);
        ASSERT_NE(b.out, nullptr);
        EXPECT_EQ(std::memcmp(a.out.get(), b.out.get(), r.x.size() * sizeof(int16_t)), 0);
        EXPECT_EQ(a.before, b.before);
        EXPECT_EQ(a.after, b.after);
    }
}

bool sameAsInput(const Mixed &m, const Samples &x)
{
    return m.out != nullptr && std::memcmp(m.out.get(), x.data(), x.size() * sizeof(int16_t)) == 0;
}

TEST(AugmentUnchanged, RecordingsNoNoiseIsMixedInto)
{
    const Recording &r = phrase();
    const Mixed reference = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 20.0f, r.startMs(), r.endMs());

    // Target 255 and above: a copy, and only the ratio before is measured.
    const Mixed off = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 255.0f, r.startMs(), r.endMs());
    EXPECT_TRUE(sameAsInput(off, r.x));
    EXPECT_EQ(off.before, reference.before);
    EXPECT_EQ(off.after, -1000.0f);

    // Already noisier than the target: a copy, the ratio after is the ratio before.
    const Mixed noisy = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, reference.before + 5.0f, r.startMs(),
                                r.endMs());
    EXPECT_TRUE(sameAsInput(noisy, r.x));
    EXPECT_EQ(noisy.after, noisy.before);

    // A noise without power cannot reach any target: a copy, not an endless gain.
    const Samples silentNoise(SPEAKER_NOISE_LENGTH, 0);
    const Mixed silent = augment(r.x, silentNoise.data(), SPEAKER_NOISE_LENGTH, 20.0f, r.startMs(), r.endMs());
    EXPECT_TRUE(sameAsInput(silent, r.x));
    EXPECT_EQ(silent.after, silent.before);

    // Speech that ends before it starts: a copy, nothing measured.
    const Mixed backwards = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 20.0f, r.endMs(), r.startMs());
    EXPECT_TRUE(sameAsInput(backwards, r.x));
    EXPECT_EQ(backwards.before, -1000.0f);
    EXPECT_EQ(backwards.after, -1000.0f);
}

TEST(AugmentWholeRecording, EqualTimesOrTimesBeyondItMakeAllOfItSpeech)
{
    const Recording &r = phrase();
    const Mixed equal = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 20.0f, 250.0f, 250.0f);
    ASSERT_NE(equal.out, nullptr);
    // No background: it counts as 10^-10, a very large but finite ratio, before and after.
    EXPECT_GT(equal.before, 100.0f);
    EXPECT_TRUE(std::isfinite(equal.before));
    EXPECT_GT(equal.after, 100.0f);
    EXPECT_TRUE(std::isfinite(equal.after));

    const Mixed beyond = augment(r.x, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 20.0f, -40.0f, 1.0e9f);
    ASSERT_NE(beyond.out, nullptr);
    EXPECT_EQ(beyond.before, equal.before);
    EXPECT_EQ(std::memcmp(beyond.out.get(), equal.out.get(), r.x.size() * sizeof(int16_t)), 0);
}

TEST(AugmentRefused, NoSamplesEmptyTableOrUnfilteredRate)
{
    const Recording &r = phrase();
    float before = 0.0f, after = 0.0f;
    EXPECT_EQ(augmentWaveform(nullptr, 100, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 16000, &before, &after, 20.0f,
                              0.0f, 0.0f),
              nullptr);
    EXPECT_EQ(before, -1000.0f);
    EXPECT_EQ(augmentWaveform(r.x.data(), 0, speakerNoiseTable, SPEAKER_NOISE_LENGTH, 16000, nullptr, nullptr, 20.0f,
                              0.0f, 0.0f),
              nullptr);
    EXPECT_EQ(augmentWaveform(r.x.data(), uint32_t(r.x.size()), speakerNoiseTable, 0, 16000, nullptr, nullptr, 20.0f,
                              r.startMs(), r.endMs()),
              nullptr);
    // A rate the high-pass has no filter for: nothing, rather than a silent recording stored as the speaker.
    for (const int16_t *noise : {speakerNoiseTable, static_cast<const int16_t *>(nullptr)})
        EXPECT_EQ(augmentWaveform(r.x.data(), uint32_t(r.x.size()), noise, SPEAKER_NOISE_LENGTH, 12000, &before,
                                  &after, 20.0f, r.startMs(), r.endMs()),
                  nullptr);
}

} // namespace augment_test
