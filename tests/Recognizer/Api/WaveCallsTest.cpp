// WAVE files through the recognizer's calls, held to libsndfile both ways: files we save open in libsndfile with our
// samples, and files libsndfile writes (mono and stereo, 16- and 8-bit) come back as the 16-bit mono samples the
// WAVE reader's rules make of them. Each refusal with its text; recordings judged for clipping, saturation and stuck
// samples by the model's frame length.
#include <gtest/gtest.h>

#include "Utils/FileTestDir.h"

#include <kve/kve_recognizer.h>
#include "Recognizer/Api/Handles.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#ifdef KVE_TEST_SNDFILE
#include <sndfile.h>
#endif

namespace wave_calls_test {

using Samples = std::vector<int16_t>;

using recognizer_handles::kModels;
using recognizer_handles::Recog;
using recognizer_handles::Session;

struct Read {
    int status = -1;
    Samples samples;
    uint64_t rate = 0;
};

Read readWave(qhvSession_t *session, const char *path)
{
    Read r;
    int16_t *samples = nullptr;
    uint64_t count = 0;
    r.status = qhvWaveFromFile(session, path, &samples, &count, &r.rate);
    if (r.status == 1)
        r.samples.assign(samples, samples + count);
    qhvFree(samples);
    return r;
}

// A tone of the given level and frequency, with a little noise so that no two neighbours repeat by chance.
Samples tone(size_t count, double level, double hz, double rate)
{
    Samples x(count);
    uint32_t seed = 99;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const double v = level * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate) +
                         static_cast<double>(seed >> 29);
        x[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return x;
}

#ifdef KVE_TEST_SNDFILE
struct SndRead {
    Samples interleaved;
    SF_INFO info{};
};

SndRead sndRead(const std::string &path)
{
    SndRead r;
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &r.info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return r;
    r.interleaved.resize(static_cast<size_t>(r.info.frames * r.info.channels));
    EXPECT_EQ(sf_read_short(file, r.interleaved.data(), static_cast<sf_count_t>(r.interleaved.size())),
              static_cast<sf_count_t>(r.interleaved.size()));
    sf_close(file);
    return r;
}

void sndWrite(const std::string &path, int format, int channels, int rate, const Samples &interleaved)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(sf_write_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size())),
              static_cast<sf_count_t>(interleaved.size()));
    sf_close(file);
}

// Saved recordings open in libsndfile as 16-bit PCM mono at their rate, sample for sample, and read back alike.
TEST(WaveCalls, SavedRecordingsOpenInLibsndfile)
{
    kvetest::ScratchDir dir;
    Session session(qhvSessionCreate());
    const struct {
        uint64_t rate;
        size_t count;
    } cases[] = {{16000, 16000}, {44100, 1}, {8000, 0}, {96000, 4801}};
    for (const auto &c : cases) {
        const std::string path = dir / ("saved_" + std::to_string(c.rate) + ".wav");
        const Samples x = tone(c.count, 30000.0, 440.0, static_cast<double>(c.rate));
        const int16_t none = 0;
        ASSERT_EQ(qhvWaveSaveToFile(session.get(), path.c_str(), c.count > 0 ? x.data() : &none, c.count, c.rate), 1)
            << qhvGetLastError(session.get());
        const SndRead r = sndRead(path);
        EXPECT_EQ(r.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16) << c.rate;
        EXPECT_EQ(r.info.channels, 1);
        EXPECT_EQ(r.info.samplerate, static_cast<int>(c.rate));
        EXPECT_EQ(r.interleaved, x) << c.rate;
        // The reader takes what was saved, but refuses the empty data chunk of an empty recording.
        const Read back = readWave(session.get(), path.c_str());
        EXPECT_EQ(back.status, c.count > 0 ? 1 : 0) << c.rate;
        EXPECT_EQ(back.samples, c.count > 0 ? x : Samples{});
        EXPECT_EQ(back.rate, c.count > 0 ? c.rate : 0);
    }
}

// Files libsndfile writes come back as one 16-bit channel: 8-bit samples scaled by 256 about their midpoint, two
// channels averaged with truncation toward zero, each as libsndfile itself reads them.
TEST(WaveCalls, LibsndfileRecordingsReadAsOneSixteenBitChannel)
{
    kvetest::ScratchDir dir;
    Session session(qhvSessionCreate());
    const struct {
        const char *name;
        int format;
        int channels;
        int rate;
    } cases[] = {
        {"mono16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, 16000},
        {"stereo16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 22050},
        {"mono8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, 8000},
        {"stereo8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, 48000},
    };
    for (const auto &c : cases) {
        const std::string path = dir / (std::string(c.name) + ".wav");
        // The right channel against the left at a third of its level, its sums odd and even: the average is
        // truncated on both sides of zero.
        Samples frames = tone(3000 * static_cast<size_t>(c.channels), 32767.0, 997.0, c.rate);
        if (c.channels == 2)
            for (size_t i = 1; i < frames.size(); i += 2)
                frames[i] = static_cast<int16_t>(-frames[i - 1] / 3 - static_cast<int>(i / 2 % 2));
        sndWrite(path, c.format, c.channels, c.rate, frames);
        const SndRead theirs = sndRead(path);
        const Samples &t = theirs.interleaved;
        Samples want(t.size() / static_cast<size_t>(c.channels));
        for (size_t i = 0; i < want.size(); ++i)
            want[i] = c.channels == 1 ? t[i] : static_cast<int16_t>((t[2 * i] + t[2 * i + 1]) / 2);
        const Read ours = readWave(session.get(), path.c_str());
        ASSERT_EQ(ours.status, 1) << c.name << ": " << qhvGetLastError(session.get());
        EXPECT_EQ(ours.rate, static_cast<uint64_t>(c.rate)) << c.name;
        EXPECT_EQ(ours.samples, want) << c.name;
    }
}
#endif

// Every refusal returns 0 with its reason, and leaves the caller's pointers and files alone.
TEST(WaveCalls, RefusalsExplainThemselves)
{
    kvetest::ScratchDir dir;
    Session session(qhvSessionCreate());
    const std::string text = dir.write("notes.wav", "these are not samples");
    const std::string missing = dir / "missing.wav";
    // A WAVE file of 24-bit samples, which the reader does not take.
    std::string wide = "RIFF";
    const auto word = [&wide](uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            wide.push_back(static_cast<char>(v >> (8 * k) & 0xFF));
    };
    word(36 + 6, 4);
    wide += "WAVEfmt ";
    word(16, 4), word(1, 2), word(1, 2), word(16000, 4), word(48000, 4), word(3, 2), word(24, 2);
    wide += "data";
    word(6, 4), word(0x123456, 3), word(0x654321, 3);
    const std::string wideFile = dir.write("wide.wav", wide);

    const struct {
        const char *path;
        const char *text;
    } reads[] = {
        {missing.c_str(), "qhvWaveFromFile failed: Could not open file"},
        {nullptr, "qhvWaveFromFile failed: Could not open file"},
        {text.c_str(), "qhvWaveFromFile failed: riffReadWave"},
        {wideFile.c_str(), "qhvWaveFromFile failed: riffReadWave"},
    };
    for (const auto &r : reads) {
        qhvResetLastError(session.get());
        int16_t *samples = reinterpret_cast<int16_t *>(8);
        uint64_t count = 7, rate = 5;
        EXPECT_EQ(qhvWaveFromFile(session.get(), r.path, &samples, &count, &rate), 0);
        EXPECT_STREQ(qhvGetLastError(session.get()), r.text);
        EXPECT_EQ(samples, reinterpret_cast<int16_t *>(8));
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(rate, 5u);
    }
    int16_t *samples = nullptr;
    uint64_t count = 0, rate = 0;
    EXPECT_EQ(qhvWaveFromFile(session.get(), wideFile.c_str(), &samples, &count, nullptr), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvWaveFromFile failed: invalid output buffer");
    EXPECT_EQ(qhvWaveFromFile(nullptr, missing.c_str(), &samples, &count, &rate), 0);

    const Samples x = tone(100, 1000.0, 440.0, 16000.0);
    const std::string noDir = dir / "no/such/dir.wav";
    const std::string kept = dir / "kept.wav";
    const struct {
        const char *path;
        const int16_t *samples;
        uint64_t count;
        uint64_t rate;
        std::string text;
    } saves[] = {
        {noDir.c_str(), x.data(), x.size(), 16000,
         "qhvWaveSaveToFile failed: could not open \"" + noDir + "\" for output: No such file or directory"},
        {kept.c_str(), nullptr, 10, 16000, "qhvWaveSaveToFile failed: no samples to write"},
        // Beyond the header's 32 bits: refused before a sample is read, rather than written cut short.
        {kept.c_str(), x.data(), (uint64_t{1} << 32) + 100, 16000,
         "qhvWaveSaveToFile failed: recording too long for a WAVE file"},
        {kept.c_str(), x.data(), x.size(), (uint64_t{1} << 32) + 16000,
         "qhvWaveSaveToFile failed: sample rate out of range"},
    };
    for (const auto &s : saves) {
        qhvResetLastError(session.get());
        EXPECT_EQ(qhvWaveSaveToFile(session.get(), s.path, s.samples, s.count, s.rate), 0) << s.text;
        EXPECT_EQ(qhvGetLastError(session.get()), s.text);
        EXPECT_FALSE(std::filesystem::exists(s.path)) << s.text;
    }
    EXPECT_EQ(qhvWaveSaveToFile(nullptr, noDir.c_str(), x.data(), x.size(), 16000), 0);
}

// A recording passes when at most three frames (of the model's 10 ms, at the rate given) hold a sample beyond
// +-32000 or one pressed flat near the peak, and no value repeats for more than 1 ms.
TEST(WaveCalls, RecordingsAreJudgedForClippingSaturationAndStuckSamples)
{
    Session session(qhvSessionCreate());
    Recog recog(qhvRecogCreateFromFile(session.get(), (kModels + "spot.model").c_str(), 16000, 65535, 0));
    ASSERT_NE(recog, nullptr) << qhvGetLastError(session.get());

    const auto clean = [](double rate) { return tone(static_cast<size_t>(rate), 20000.0, 1000.0, rate); };
    const auto spikes = [&](double rate, std::vector<size_t> at) {
        Samples x = clean(rate);
        for (size_t i : at)
            x[i] = 32001;
        return x;
    };
    const auto stuck = [&](double rate, size_t length) {
        Samples x = clean(rate);
        std::fill_n(x.begin() + 4000, length, int16_t{1234});
        return x;
    };
    Samples clipped = tone(16000, 45000.0, 1000.0, 16000.0);
    // Flat tops at 30000, below the clip level: an input stage that saturates before the converter.
    Samples saturated = tone(16000, 40000.0, 300.0, 16000.0);
    for (int16_t &v : saturated)
        v = std::clamp<int16_t>(v, -30000, 30000);

    const struct {
        const char *what;
        Samples x;
        uint16_t rate;
        int acceptable;
    } cases[] = {
        {"clean sine", clean(16000), 16000, 1},
        {"clipped sine", clipped, 16000, 0},
        {"flattened tops", saturated, 16000, 0},
        {"clipped samples in three frames", spikes(16000, {100, 500, 900}), 16000, 1},
        {"clipped samples in four frames", spikes(16000, {100, 500, 900, 1300}), 16000, 0},
        {"four clipped samples in two frames", spikes(16000, {100, 110, 500, 510}), 16000, 1},
        // At 8 kHz a frame of 10 ms is 80 samples: the same samples fall in four frames.
        {"clipped samples in four frames at 8 kHz", spikes(8000, {10, 100, 170, 250}), 8000, 0},
        {"a value held for 1 ms", stuck(16000, 17), 16000, 1},
        {"a value held past 1 ms", stuck(16000, 18), 16000, 0},
        {"a stuck run of 5 ms", stuck(16000, 80), 16000, 0},
        {"a value held 2 ms at 32 kHz", stuck(32000, 64), 32000, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qhvCheckAudioQuality(session.get(), recog.get(), c.x.data(), static_cast<int32_t>(c.x.size()),
                                       c.rate),
                  c.acceptable)
            << c.what;

    // Without a recording, a rate, or a model to take the frame length from, nothing is judged acceptable.
    const Samples x = clean(16000);
    const auto n = static_cast<int32_t>(x.size());
    EXPECT_EQ(qhvCheckAudioQuality(session.get(), nullptr, x.data(), n, 16000), 0);
    Recog stub(qhvRecogCreateStub(session.get(), 16000));
    EXPECT_EQ(qhvCheckAudioQuality(session.get(), stub.get(), x.data(), n, 16000), 0);
    EXPECT_EQ(qhvCheckAudioQuality(session.get(), recog.get(), nullptr, n, 16000), 0);
    EXPECT_EQ(qhvCheckAudioQuality(session.get(), recog.get(), x.data(), 0, 16000), 0);
    EXPECT_EQ(qhvCheckAudioQuality(session.get(), recog.get(), x.data(), n, 0), 0);
}

} // namespace wave_calls_test
