// The wake-word front end's energy voice-activity detector beside WebRTC's voice detection, on the same 10 ms frames
// of one scene: synthesised speech at -26 dBFS with pauses over white noise at -70 dBFS, then noise at -90 dBFS,
// then digital silence. It must call voice in at least 90% of the frames WebRTC calls voiced in the speech, in at
// most 5% of the noise-only frames after its 10 frames of warm-up, and in none of the silent ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "VoiceQuality/VoicePeers.h"
#include "VoiceQuality/VoiceRig.h"
#include "Voice/Trigger/FrontEnd.h"

namespace vad_quality_test {

using namespace voice;

constexpr double kSpeechLevel = 0.05;            // -26 dBFS
constexpr double kNoiseLevel = 3.1622776e-4;     // -70 dBFS
constexpr double kQuietNoiseLevel = 3.1622776e-5; // -90 dBFS
constexpr int kWarmUpFrames = 10;

const char *const kPhrases[] = {
    "Turn the kitchen lights on, please.",
    "What will the weather be like tomorrow morning?",
    "Set a timer for ten minutes.",
};

enum class Part { Noise, Speech, QuietNoise, Silence };

// The scene sample by sample, and what each sample belongs to.
struct Scene {
    Signal x;
    std::vector<Part> part;

    void append(const Signal &s, Part p)
    {
        x.insert(x.end(), s.begin(), s.end());
        part.insert(part.end(), s.size(), p);
    }
};

Scene makeScene()
{
    Scene scene;
    const Signal pause(static_cast<size_t>(0.8 * kRate), 0.0f);
    scene.append(Signal(kRate, 0.0f), Part::Noise);
    for (const char *phrase : kPhrases) {
        const Signal s = speech("en-us", phrase, kSpeechLevel);
        EXPECT_FALSE(s.empty());
        // The synthesiser's own leading and trailing silence counts as a pause.
        const auto loud = [](float v) { return std::fabs(v) > 1e-3f; };
        const auto first = std::find_if(s.begin(), s.end(), loud);
        const auto last = std::find_if(s.rbegin(), s.rend(), loud).base();
        if (first < last)
            scene.append(Signal(first, last), Part::Speech);
        scene.append(pause, Part::Noise);
    }
    const Signal noise = whiteNoise(scene.x.size(), kNoiseLevel, 31);
    for (size_t t = 0; t < scene.x.size(); ++t)
        scene.x[t] += noise[t];
    scene.append(whiteNoise(3 * kRate, kQuietNoiseLevel, 32), Part::QuietNoise);
    scene.append(Signal(2 * kRate, 0.0f), Part::Silence);
    return scene;
}

std::vector<int16_t> toPcm(const Signal &x)
{
    std::vector<int16_t> pcm(x.size());
    for (size_t t = 0; t < x.size(); ++t)
        pcm[t] = static_cast<int16_t>(std::clamp(std::lround(x[t] * 32768.0f), -32768L, 32767L));
    return pcm;
}

// The part a whole window belongs to, or Speech when it touches any speech or spans two parts.
Part windowPart(const Scene &scene, size_t start, size_t length)
{
    const Part p = scene.part[start];
    for (size_t t = start; t < start + length; ++t)
        if (scene.part[t] != p)
            return Part::Speech;
    return p;
}

TEST(VadQuality, EnergyDetectorFindsWebrtcsVoicedFramesAndLeavesNoiseAndSilence)
{
    const Scene scene = makeScene();
    ASSERT_FALSE(scene.x.empty());
    const std::vector<int16_t> pcm = toPcm(scene.x);

    // The energy detector on the front end's windows: window j holds samples 160 j .. 160 j + 399, so the 10 ms frame
    // j + 1 lies in its middle.
    vtlSFeatConfig feat{};
    const std::vector<int32_t> offsets(VTL_MEL_BANDS, 0), scales(VTL_MEL_BANDS, 1 << 25);
    feat.preEmphasis = 31785; // 0.97
    feat.featureCount = VTL_MEL_BANDS;
    feat.normOffsets = offsets.data();
    feat.normScales = scales.data();
    auto featEx = std::make_unique<vtlSFeatEx>();
    ASSERT_EQ(vtlFeatExInit(featEx.get(), &feat), VTL_FRONTEND_OK);
    vtlSEnergyVad vad;
    vtlEnergyVadInit(&vad);
    const size_t frames = pcm.size() / VTL_PUSH_SAMPLES;
    std::vector<int> energyVoice(frames, -1); // -1: no window centred on the frame
    for (size_t j = 0; (j * VTL_PUSH_SAMPLES) + VTL_WINDOW_SAMPLES <= pcm.size(); ++j) {
        vtlFeatExPreEmphasis(featEx.get(), pcm.data() + j * VTL_PUSH_SAMPLES);
        energyVoice[j + 1] = vtlEnergyVadProcess(&vad, featEx->window);
    }

    auto webrtc = webrtcVoiceDetector();
    if (webrtc == nullptr)
        GTEST_SKIP() << "WebRTC's audio processing was not found at build time";
    ASSERT_EQ(webrtc->frame(), VTL_PUSH_SAMPLES);
    std::vector<int> webrtcVoice(frames);
    for (size_t i = 0; i < frames; ++i)
        webrtcVoice[i] = webrtc->process(&scene.x[i * VTL_PUSH_SAMPLES]);

    struct Count {
        int frames = 0, energy = 0, webrtc = 0;
    };
    Count speechVoiced, noiseOnly, silence;
    for (size_t i = kWarmUpFrames + 1; i < frames; ++i) {
        if (energyVoice[i] < 0)
            continue;
        const size_t start = (i - 1) * VTL_PUSH_SAMPLES;
        const Part p = windowPart(scene, start, VTL_WINDOW_SAMPLES);
        Count *c = p == Part::Silence ? &silence : p == Part::Speech ? &speechVoiced : &noiseOnly;
        if (p == Part::Speech && !webrtcVoice[i])
            continue;
        c->frames += 1;
        c->energy += energyVoice[i];
        c->webrtc += webrtcVoice[i];
    }
    std::printf("[ vad ] frames WebRTC calls voiced in speech: %d, energy detector agrees on %d (%.1f%%)\n",
                speechVoiced.frames, speechVoiced.energy,
                100.0 * speechVoiced.energy / std::max(1, speechVoiced.frames));
    std::printf("[ vad ] noise-only frames: %d, voice by energy %d (%.1f%%), by WebRTC %d (%.1f%%)\n", noiseOnly.frames,
                noiseOnly.energy, 100.0 * noiseOnly.energy / std::max(1, noiseOnly.frames), noiseOnly.webrtc,
                100.0 * noiseOnly.webrtc / std::max(1, noiseOnly.frames));
    std::printf("[ vad ] silent frames: %d, voice by energy %d, by WebRTC %d\n", silence.frames, silence.energy,
                silence.webrtc);
    ASSERT_GT(speechVoiced.frames, 100);
    ASSERT_GT(noiseOnly.frames, 300);
    ASSERT_GT(silence.frames, 150);
    EXPECT_GE(speechVoiced.energy, 0.9 * speechVoiced.frames);
    EXPECT_LE(noiseOnly.energy, 0.05 * noiseOnly.frames);
    EXPECT_EQ(silence.energy, 0);
}

} // namespace vad_quality_test
