// Recognizers on threads of their own: each thread with its own session, recognizer and search, made and piped at
// the same time as the other's, spots what the same objects spot one thread after the other. Speech of voices the
// model never heard, rendered by espeak-ng.
#include <gtest/gtest.h>

#include <kve/kve_recognizer.h>

#include <string>
#include <thread>
#include <vector>

#include "Recognizer/Api/Handles.h"
#include "Recognizer/Api/SpeechRender.h"

namespace recognizer_threads_test {

using recognizer_handles::kModels;

constexpr int kRate = 16000;
constexpr size_t kBlock = 480;
constexpr float kSpotDelayMs = 300.0f;

struct Spot {
    std::string text;
    float score = 0;
    std::string alignment;
    size_t block = 0; // the pipe call that reported it
    bool operator==(const Spot &) const = default;
};

struct Outcome {
    std::vector<Spot> spots;
    std::string failure;
};

// A spotting host on one stream: its own session, the committed model and search, the spot delay set, bound,
// piped in blocks of 480 in search-only mode with each spot read before piping on, and flushed.
Outcome spotAlone(const speech_render::Samples &x)
{
    Outcome o;
    const recognizer_handles::Session session(qhvSessionCreate());
    qhvSession_t *s = session.get();
    const recognizer_handles::Recog recog(qhvRecogCreateFromFile(s, (kModels + "spot.model").c_str(), kBlock, 0, 0));
    const recognizer_handles::Search search(
        recog ? qhvSearchCreateFromFile(s, recog.get(), (kModels + "spot.search").c_str(), 1) : nullptr);
    if (!search || qhvPhrasespotConfigSet(s, recog.get(), search.get(), PS_DELAY, kSpotDelayMs) != 1 ||
        !qhvRecogInit(s, recog.get(), search.get(), QHV_INIT_MODE_RESULTS)) {
        o.failure = qhvGetLastError(s);
        return o;
    }
    const auto read = [&](size_t block) {
        float score = 0;
        char *text = nullptr, *align = nullptr;
        if (!qhvRecogResult(s, recog.get(), &score, &text, &align, nullptr, nullptr, nullptr, nullptr, nullptr))
            return false;
        o.spots.push_back({text ? text : "", score, align ? align : "", block});
        return true;
    };
    uint16_t status = 0;
    for (size_t at = 0; at < x.size(); at += kBlock) {
        const size_t n = std::min(kBlock, x.size() - at);
        if (!qhvRecogPipe(s, recog.get(), n, x.data() + at, QHV_PIPE_SEARCH_ONLY, &status) ||
            (status == QHV_PIPE_STATUS_RESULT && !read(at / kBlock))) {
            o.failure = qhvGetLastError(s);
            return o;
        }
    }
    if (!qhvRecogPipeFlush(s, recog.get(), QHV_PIPE_SEARCH_ONLY, &status) ||
        (status == QHV_PIPE_STATUS_RESULT && !read(x.size() / kBlock + 1)))
        o.failure = qhvGetLastError(s);
    return o;
}

TEST(RecognizerThreads, TwoRecognizersWithTheirOwnSessionsSpotOnTwoThreadsAsOneAfterTheOther)
{
    // Two phrases among other words in each of two voices the model never heard, about four seconds each.
    const speech_render::StreamShape shape{kRate, 0.3, 0.5, 0.5, 0.5, 7};
    const speech_render::Stream streams[2] = {
        speech_render::compose({"en+m3", 150, 40},
                               {{"kitchen window", false}, {"play music", true}, {"lights off", true}}, shape),
        speech_render::compose({"en-029+f4", 160, 60},
                               {{"open the door", true}, {"call mother", false}, {"play music", true}}, shape),
    };
    speech_render::Samples noisy[2];
    for (int k = 0; k < 2; ++k) {
        ASSERT_FALSE(streams[k].samples.empty()) << "espeak-ng and sox must render the speech";
        noisy[k] = speech_render::mixNoise(streams[k].samples, speech_render::Noise::White, 20.0, 31 + k);
    }

    Outcome alone[2];
    for (int k = 0; k < 2; ++k) {
        alone[k] = spotAlone(noisy[k]);
        ASSERT_EQ(alone[k].failure, "");
        // The references are spots of the phrases said, so equal outcomes compare real work.
        ASSERT_FALSE(alone[k].spots.empty());
        for (const Spot &spot : alone[k].spots)
            EXPECT_TRUE(spot.text == "play music" || spot.text == "lights off" || spot.text == "open the door")
                << spot.text;
    }

    Outcome together[2];
    std::thread a([&] { together[0] = spotAlone(noisy[0]); });
    std::thread b([&] { together[1] = spotAlone(noisy[1]); });
    a.join();
    b.join();
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(together[k].failure, "");
        EXPECT_TRUE(together[k].spots == alone[k].spots) << "stream " << k;
    }
}

} // namespace recognizer_threads_test
