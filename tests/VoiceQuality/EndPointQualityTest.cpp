// The recognizer's speech end-point detector beside WebRTC's voice detection: synthesised sentences at -16 dBFS with a
// second of white noise before and after, the noise 20 dB below the speech throughout. The detector, made as the
// recognizer makes it, runs on the filter bank's frame energies; the start and end it finds must lie within 150 ms of
// the first and last 10 ms frames WebRTC calls voiced. WebRTC calls white noise at 20 dB below the speech voiced from
// the first frame on, so it marks the speech on the same sentence over noise at -70 dBFS.
#include <gtest/gtest.h>

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_frontend.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Recognizer/FrontEnd/FrontEnd.h"
#include "VoiceQuality/VoicePeers.h"
#include "VoiceQuality/VoiceRig.h"

namespace end_point_quality_test {

using namespace voice;

constexpr double kSpeechLevel = 0.158489;          // -16 dBFS
constexpr double kNoiseLevel = kSpeechLevel / 10.0; // 20 dB below
constexpr double kQuietNoiseLevel = 3.1622776e-4;   // -70 dBFS
constexpr double kToleranceMs = 150.0;
constexpr uint16_t kBlockFrames = 10; // frames per call, as the recognizer feeds a block

struct Sentence {
    const char *voice;
    const char *text;
};

const Sentence kSentences[] = {
    {"en-us", "Turn the kitchen lights on, please."},
    {"en-us", "What will the weather be like tomorrow morning?"},
    {"en-us+f3", "Call my sister and tell her I am running late."},
    {"en-us+f3", "Play some quiet music in the living room."},
};

// The sentence with a second of silence on each side, then white noise over the whole.
Signal makeScene(const Sentence &s, double noiseLevel, uint32_t seed)
{
    const Signal speechOnly = speech(s.voice, s.text, kSpeechLevel);
    if (speechOnly.empty())
        return {};
    Signal x(static_cast<size_t>(kRate), 0.0f);
    x.insert(x.end(), speechOnly.begin(), speechOnly.end());
    x.insert(x.end(), static_cast<size_t>(kRate), 0.0f);
    const Signal noise = whiteNoise(x.size(), noiseLevel, seed);
    for (size_t t = 0; t < x.size(); ++t)
        x[t] += noise[t];
    return x;
}

std::vector<int16_t> toPcm(const Signal &x)
{
    std::vector<int16_t> pcm(x.size());
    for (size_t t = 0; t < x.size(); ++t) {
        const float v = std::isnan(x[t]) ? 0.0f : std::clamp(x[t] * 32768.0f, -32768.0f, 32767.0f);
        pcm[t] = static_cast<int16_t>(std::lround(v));
    }
    return pcm;
}

// The filter bank's frames and their log energies over the whole signal, with the default tables.
struct FilterBankRun {
    uint32_t bands = 0, hop = 0, window = 0;
    std::vector<int16_t> values; // frames x bands
    std::vector<int16_t> energies;
};

FilterBankRun filterBank(const std::vector<int16_t> &pcm)
{
    FilterBankRun run;
    fbankParams *params = fbankDefaultParams();
    fbankTables *tables = params != nullptr ? fbankBuildTables(params) : nullptr;
    fbankState *state = tables != nullptr ? fbankStateCreate(tables, 0) : nullptr;
    if (state != nullptr) {
        run.bands = tables->bands;
        run.hop = tables->hop;
        run.window = tables->window;
        const uint32_t count = fbankNumFrames(state, static_cast<uint32_t>(pcm.size()));
        run.values.assign(size_t{count} * run.bands, 0);
        run.energies.assign(count, 0);
        std::vector<int16_t *> frames(count);
        for (uint32_t k = 0; k < count; ++k)
            frames[k] = run.values.data() + size_t{k} * run.bands;
        const uint32_t made = fbankProcess(state, pcm.data(), static_cast<uint32_t>(pcm.size()), frames.data(), count,
                                           run.energies.data());
        EXPECT_EQ(made, count);
    }
    fbankStateFree(state);
    fbankTablesFree(tables);
    fbankParamsFree(params);
    return run;
}

// The first and last 10 ms frames WebRTC calls voiced, as times in ms (from the start of the first, to the end of
// the last); both -1 when none is.
struct Voiced {
    double from = -1, to = -1;
};

Voiced webrtcVoiced(VoiceDetector &webrtc, const Signal &x)
{
    const auto frame = static_cast<size_t>(webrtc.frame());
    const double msPerFrame = 1000.0 * static_cast<double>(frame) / kRate;
    Voiced v;
    for (size_t i = 0; (i + 1) * frame <= x.size(); ++i) {
        if (webrtc.process(&x[i * frame])) {
            if (v.from < 0)
                v.from = static_cast<double>(i) * msPerFrame;
            v.to = static_cast<double>(i + 1) * msPerFrame;
        }
    }
    return v;
}

struct Found {
    int32_t state = -1;
    uint32_t start = 0, end = 0; // frames
};

// The detector as the recognizer makes it, fed block by block with the frames, until the utterance ends.
Found detect(FilterBankRun &run)
{
    Found found;
    int32_t error = -1;
    efsdet *d = efsdetCreate(5000, 750, 500, 10000, 200, 200, static_cast<uint16_t>(run.bands), 300, 3000, &error,
                             15.0f, 0.4f, 0.2f);
    EXPECT_NE(d, nullptr) << error;
    if (d == nullptr)
        return found;
    const size_t count = run.energies.size();
    std::vector<int16_t *> frames(count);
    for (size_t k = 0; k < count; ++k)
        frames[k] = run.values.data() + k * run.bands;
    for (size_t k = 0; k < count && found.state < EFSDET_END_FOUND; k += kBlockFrames) {
        const auto n = static_cast<uint16_t>(std::min<size_t>(kBlockFrames, count - k));
        int16_t **ranges[3] = {};
        uint16_t counts[3] = {};
        found.state = efsdetProcessFrame(d, run.energies.data() + k, n, frames.data() + k, ranges, counts);
    }
    found.start = d->speechStart;
    found.end = d->speechEnd;
    efsdetDestroy(d);
    return found;
}

TEST(EndPointQuality, DetectedStartAndEndLieWithin150MsOfWebrtcsVoicedFrames)
{
    uint32_t seed = 71;
    for (const Sentence &sentence : kSentences) {
        const Signal x = makeScene(sentence, kNoiseLevel, seed);
        const Signal quiet = makeScene(sentence, kQuietNoiseLevel, seed);
        ++seed;
        ASSERT_FALSE(x.empty()) << sentence.text;

        auto webrtc = webrtcVoiceDetector();
        auto webrtcOnNoise = webrtcVoiceDetector();
        if (webrtc == nullptr)
            GTEST_SKIP() << "WebRTC's audio processing was not found at build time";
        const Voiced voiced = webrtcVoiced(*webrtc, quiet);
        const Voiced voicedInNoise = webrtcVoiced(*webrtcOnNoise, x);
        ASSERT_GE(voiced.from, 0) << sentence.text;

        FilterBankRun run = filterBank(toPcm(x));
        ASSERT_GT(run.energies.size(), 100u);
        const Found found = detect(run);
        ASSERT_EQ(found.state, EFSDET_END_FOUND) << sentence.text;
        // A frame's time is its window's centre.
        const auto centreMs = [&](uint32_t k) {
            return 1000.0 * (static_cast<double>(k) * run.hop + run.window / 2.0) / kRate;
        };
        const double start = centreMs(found.start), end = centreMs(found.end);
        std::printf("[ end-point ] \"%s\" (%s): WebRTC voiced %.0f .. %.0f ms (%.0f .. %.0f ms in the noise), "
                    "detector %.0f .. %.0f ms\n",
                    sentence.text, sentence.voice, voiced.from, voiced.to, voicedInNoise.from, voicedInNoise.to, start,
                    end);
        EXPECT_NEAR(start, voiced.from, kToleranceMs) << sentence.text;
        EXPECT_NEAR(end, voiced.to, kToleranceMs) << sentence.text;
    }
}

} // namespace end_point_quality_test
