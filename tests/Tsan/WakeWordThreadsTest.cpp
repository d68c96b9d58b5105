// Wake-word decoders on threads of their own: two decoders of the trained images, pushed at the same time on two
// threads, report the spans, confidences and metadata bytes each reports alone; and the metadata blob a detection
// hands its thread is that thread's own, left as it was while the other thread's decoder goes on reporting.
// Speech of voices the training never heard, rendered by espeak-ng, in white noise.
#include <gtest/gtest.h>

#include <kve/kve_wakeword.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Recognizer/Api/SpeechRender.h"
#include "support/WakeWordImage.h"

namespace wake_word_threads_test {

constexpr int kRate = 16000;
constexpr int32_t kPush = 160;
const std::string kModels = KVE_TESTS_DIR "/models/";

using Image = test_support::WakeWordImage;

Image readImage(const std::string &file) { return test_support::readWakeWordImage(kModels + file); }

struct Result {
    int64_t begin, end;
    std::string keyword;
    uint32_t flag;
    float confidence;
    std::vector<uint8_t> blob;
    bool operator==(const Result &) const = default;
};

// What one thread's decoder reported, and what its callback saw of the blob.
struct Heard {
    std::vector<Result> results;
    const uint8_t *blobAt = nullptr;
    bool blobMoved = false;   // the blob was at another address in a later callback
    bool blobChanged = false; // its bytes changed while the callback waited on the other thread
    std::string failure;
};

// Results delivered so far on each of the two threads, counted as a callback starts; a callback that waits for the
// other thread's next result reads it.
std::atomic<int64_t> delivered[2];
std::atomic<bool> finished[2];

thread_local Heard *tHeard = nullptr;
thread_local int tSide = -1; // 0 or 1 while two threads run, -1 alone
thread_local int tWaits = 0;

// The first few callbacks of a thread running beside another hold the blob until the other thread's decoder has
// delivered its next result (or finished), written into that thread's blob before its callback runs, and then read
// it again.
constexpr int kWaitingCallbacks = 4;

void onResult(VeltoLiteDecoderHandle, const VeltoLiteResult *r)
{
    Heard &h = *tHeard;
    if (tSide >= 0)
        delivered[tSide]++;
    const std::vector<uint8_t> blob(r->metadataBlob.data, r->metadataBlob.data + r->metadataBlob.length);
    h.results.push_back({r->beginSampleIndex, r->endSampleIndex, r->keyword, r->detection->detectionFlag,
                         r->detection->confidence, blob});
    if (h.blobAt != nullptr && h.blobAt != r->metadataBlob.data)
        h.blobMoved = true;
    h.blobAt = r->metadataBlob.data;
    if (tSide < 0 || tWaits >= kWaitingCallbacks)
        return;
    ++tWaits;
    const int other = 1 - tSide;
    const int64_t seen = delivered[other].load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (delivered[other].load() == seen && !finished[other].load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    if (std::memcmp(blob.data(), r->metadataBlob.data, blob.size()) != 0)
        h.blobChanged = true;
}

void onVad(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *) {}

// One decoder of the image on the audio, every result reported (detections and the rest), with the energy gate.
Heard decode(const Image &image, const std::vector<int16_t> &pcm, int side)
{
    Heard heard;
    tHeard = &heard;
    tSide = side;
    tWaits = 0;
    VeltoLiteModelAttributes attributes{};
    if (VeltoLite_GetModelAttributes(image.words.data(), image.bytes, &attributes) != 0) {
        heard.failure = "the image is not a model";
        return heard;
    }
    std::vector<uint64_t> memory(attributes.requiredDecoderMem / 8 + 1);
    VeltoLiteDecoderOptions options{};
    options.reportAll = 1;
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    config.detectionCallback = onResult;
    config.vadCallback = onVad;
    config.useVad = 1;
    config.model = image.words.data();
    config.sizeofModel = image.bytes;
    config.decoderMem = memory.data();
    config.sizeofDecoderMem = attributes.requiredDecoderMem;
    config.options = &options;
    VeltoLiteSessionInfo info{};
    VeltoLiteDecoderHandle handle = nullptr;
    if (VeltoLiteDecoder_Initialize(&config, &info, &handle) != 0) {
        heard.failure = "initialisation failed";
        return heard;
    }
    for (size_t at = 0; at + kPush <= pcm.size(); at += kPush) {
        if (VeltoLiteDecoder_PushAudioSamples(handle, pcm.data() + at, kPush) != 0)
            heard.failure = "a push failed";
    }
    if (VeltoLiteDecoder_Destroy(&handle) != 0)
        heard.failure = "destruction failed";
    if (side >= 0)
        finished[side] = true;
    tHeard = nullptr;
    return heard;
}

// The keyword said by two voices the training never heard, 0.8 s apart, at -16 dBFS over the voiced part, with
// white noise 20 dB below: about four seconds.
std::vector<int16_t> keywordScene(const char *first, const char *second, uint32_t seed)
{
    const speech_render::StreamShape shape{kRate, 0.8, 0.8, 1.0, 0.8, seed};
    speech_render::Stream s;
    for (const char *voice : {first, second}) {
        const speech_render::Stream one = speech_render::compose({voice, 160, 50}, {{"Zarni", true}}, shape);
        if (one.samples.empty())
            return {};
        const double gain = 0.15 * 32768.0 / std::sqrt(speech_render::speechPower(one.samples));
        for (int16_t v : one.samples)
            s.samples.push_back(static_cast<int16_t>(std::lround(std::clamp(v * gain, -32768.0, 32767.0))));
    }
    return speech_render::mixNoise(s.samples, speech_render::Noise::White, 20.0, seed);
}

struct PairCase {
    const char *first, *second;
};

class WakeWordThreads : public testing::TestWithParam<PairCase> {};

TEST_P(WakeWordThreads, TwoDecodersOnTwoThreadsReportWhatEachReportsAloneEachInItsOwnBlob)
{
    // Decoders of one image share it, as a host keeps one copy of a model.
    const Image first = readImage(GetParam().first);
    const Image second = std::string(GetParam().second) == GetParam().first ? Image{} : readImage(GetParam().second);
    const Image *images[2] = {&first, second.bytes > 0 ? &second : &first};
    const std::vector<int16_t> scenes[2] = {keywordScene("en-gb-x-gbcwmd", "en-us+m3", 11),
                                            keywordScene("en+f2", "en-029+klatt2", 12)};
    for (int k = 0; k < 2; ++k) {
        ASSERT_GT(images[k]->bytes, 0u);
        ASSERT_FALSE(scenes[k].empty()) << "espeak-ng and sox must render the speech";
    }
    Heard alone[2];
    for (int k = 0; k < 2; ++k) {
        alone[k] = decode(*images[k], scenes[k], -1);
        ASSERT_EQ(alone[k].failure, "");
        // The references hold detections of the keyword, so equal reports compare real work.
        EXPECT_TRUE(std::any_of(alone[k].results.begin(), alone[k].results.end(),
                                [](const Result &r) { return r.flag == 1 && r.keyword == "ZARNI"; }))
            << "decoder " << k;
    }

    Heard together[2];
    for (int k = 0; k < 2; ++k) {
        delivered[k] = 0;
        finished[k] = false;
    }
    std::thread a([&] { together[0] = decode(*images[0], scenes[0], 0); });
    std::thread b([&] { together[1] = decode(*images[1], scenes[1], 1); });
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("decoder " + std::to_string(k));
        EXPECT_EQ(together[k].failure, "");
        EXPECT_TRUE(together[k].results == alone[k].results);
        EXPECT_FALSE(together[k].blobMoved) << "one blob a thread";
        EXPECT_FALSE(together[k].blobChanged) << "another thread's decoder wrote this thread's blob";
    }
    EXPECT_NE(together[0].blobAt, together[1].blobAt);
}

INSTANTIATE_TEST_SUITE_P(TrainedImages, WakeWordThreads,
                         testing::Values(PairCase{"D.en-US.zarni.bin", "D.en-US.zarni.bin"},
                                         PairCase{"HS.en-US.zarni.bin", "HS.en-US.zarni.bin"},
                                         PairCase{"D.en-US.zarni.bin", "HS.en-US.zarni.bin"}),
                         [](const testing::TestParamInfo<PairCase> &info) {
                             const auto kind = [](const char *file) { return file[0] == 'D' ? "D" : "HS"; };
                             return std::string(kind(info.param.first)) + "Beside" + kind(info.param.second);
                         });

} // namespace wake_word_threads_test
