// The recognizer's pipe takes every block up to its creation buffer (and, with the speech detector, the detector's
// delay besides), and its flush ends the audio at any buffer size: on both committed models, with and without the
// detector, every buffer and block size gives the spots (texts, word alignments and scores) and the speech range of a
// large buffer piped in large blocks, the spot the flush brings out included; a block well beyond the buffer is
// refused with the pipe's text.
#include <gtest/gtest.h>

#include "Recognizer/Api/Handles.h"
#include "Recognizer/Api/SpeechRender.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace recognizer_blocks_test {

using recognizer_handles::kModels;
using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

// What a recognizer is made and piped with. The spot delay (0: as soon as possible) holds the sentence's last spot
// back until the flush's tail has run past it.
struct Road {
    const char *what;
    const char *model;  // model and search: tools/models/<model>.model and .search
    uint8_t useSdet;
    uint8_t mode;
    float delayMs;
};

// A recognizer with its search bound, as a host makes one.
struct Spotter {
    Session session{qhvSessionCreate()};
    Recog recog;
    Search search;

    Spotter(const Road &road, uint64_t bufSamples)
    {
        const std::string base = kModels + road.model;
        recog.reset(qhvRecogCreateFromFile(session.get(), (base + ".model").c_str(), bufSamples, 65535, road.useSdet));
        if (recog != nullptr)
            search.reset(qhvSearchCreateFromFile(session.get(), recog.get(), (base + ".search").c_str(), 0));
        if (search == nullptr || qhvRecogInit(session.get(), recog.get(), search.get(), QHV_INIT_MODE_WORD_ALIGN) != 1 ||
            (road.delayMs > 0.0f && qhvPhrasespotConfigSet(session.get(), recog.get(), search.get(), PS_DELAY,
                                                            road.delayMs) != 1))
            recog.reset();
    }
    std::string error() const { return qhvGetLastError(session.get()); }
};

// What a run reports: each spot as "text | alignment | score", the flush's marked, and the detector's speech range.
struct Outcome {
    std::string failure; // empty when every call succeeded
    std::vector<std::string> spots;
    float speechStart = 0.0f, speechEnd = 0.0f;
};

// The samples in blocks of `block`, then the flush. A status 3 carries a spot; with the detector it also stays 3 once
// the utterance has ended, so a spot counts once.
Outcome pipeAll(const Road &road, uint64_t bufSamples, size_t block, const speech_render::Samples &x)
{
    Outcome out;
    Spotter s(road, bufSamples);
    if (s.recog == nullptr) {
        out.failure = "no recognizer: " + s.error();
        return out;
    }
    const auto take = [&](uint16_t status, const char *where) {
        float score = 0.0f;
        char *text = nullptr, *align = nullptr;
        if (status != QHV_PIPE_STATUS_RESULT || road.mode == QHV_PIPE_SDET_ONLY ||
            qhvRecogResult(s.session.get(), s.recog.get(), &score, &text, &align, nullptr, nullptr, nullptr, nullptr,
                           nullptr) != 1 ||
            text == nullptr)
            return;
        const std::string spot = std::string(where) + text + " | " + (align != nullptr ? align : "") + " | " +
                                 std::to_string(score);
        if (out.spots.empty() || out.spots.back().substr(out.spots.back().find(' ')) != spot.substr(spot.find(' ')))
            out.spots.push_back(spot);
    };
    for (size_t at = 0; at < x.size(); at += block) {
        uint16_t status = 99;
        const size_t n = std::min(block, x.size() - at);
        if (qhvRecogPipe(s.session.get(), s.recog.get(), n, x.data() + at, road.mode, &status) != 1) {
            out.failure = "block at " + std::to_string(at) + ": " + s.error();
            return out;
        }
        take(status, "pipe: ");
    }
    uint16_t status = 99;
    if (qhvRecogPipeFlush(s.session.get(), s.recog.get(), road.mode, &status) != 1) {
        out.failure = "flush: " + s.error();
        return out;
    }
    take(status, "flush: ");
    if (road.useSdet != 0)
        qhvRecogGetSpeechRange(s.session.get(), s.recog.get(), &out.speechStart, &out.speechEnd);
    return out;
}

TEST(RecognizerBlocks, EveryBlockUpToTheBufferAndTheFlushGiveTheLargeBuffersSpots)
{
    // A quiet room, as the models were trained in (never digital silence); the last phrase ends the audio, so only
    // the flush's tail can bring out its spot.
    const speech_render::Stream stream = speech_render::compose(
        {"en-us+f2"}, {{"play music", true}, {"lights off", true}}, {16000, 0.3, 0.5, 0.6, 0.0, 3});
    ASSERT_FALSE(stream.samples.empty());
    const speech_render::Samples x = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 318);

    const Road roads[] = {
        {"keyword model (MFCC), search only", "spot", 0, QHV_PIPE_SEARCH_ONLY, 0.0f},
        {"keyword model (MFCC), detector and search", "spot", 1, QHV_PIPE_SDET_SEARCH, 0.0f},
        {"phone model (filter bank), search only", "phones", 0, QHV_PIPE_SEARCH_ONLY, 100.0f},
        {"phone model (filter bank), detector and search", "phones", 1, QHV_PIPE_SDET_SEARCH, 100.0f},
        {"phone model (filter bank), detector only", "phones", 1, QHV_PIPE_SDET_ONLY, 100.0f},
    };
    const uint64_t bufferSizes[] = {160, 480, 1000, 5440, 10080};
    // The detector's delay of 500 ms (the default, 65535): a block may carry that much beyond the buffer.
    constexpr size_t kDelaySamples = 8000;
    for (const Road &road : roads) {
        SCOPED_TRACE(road.what);
        const Outcome reference = pipeAll(road, 10080, 10080, x);
        ASSERT_EQ(reference.failure, "");
        if (road.mode == QHV_PIPE_SDET_ONLY) {
            EXPECT_GT(reference.speechEnd, reference.speechStart);
        } else {
            ASSERT_EQ(reference.spots.size(), 2u);
            EXPECT_NE(reference.spots[0].find("pipe: play music"), std::string::npos) << reference.spots[0];
            EXPECT_NE(reference.spots[1].find("flush: lights off"), std::string::npos) << reference.spots[1];
        }
        // A block well beyond the buffer (and the delay) is refused with the pipe's own text, not the extractor's.
        Spotter over(road, 480);
        ASSERT_NE(over.recog, nullptr) << over.error();
        const size_t tooMany = 2 * (480 + (road.useSdet != 0 ? kDelaySamples : 0)) + 3200;
        uint16_t status = 99;
        EXPECT_EQ(qhvRecogPipe(over.session.get(), over.recog.get(), tooMany, x.data(), road.mode, &status), 0);
        EXPECT_EQ(over.error(), "qhvRecogPipe failed: audio buffer exceeds maxbuf size");
        for (uint64_t bufSamples : bufferSizes) {
            std::vector<size_t> blocks = {1, 160, 479, bufSamples};
            if (road.useSdet != 0)
                blocks.push_back(bufSamples + kDelaySamples);
            for (size_t k = 0; k < blocks.size(); ++k) {
                const size_t block = blocks[k];
                if (block > bufSamples + (road.useSdet != 0 ? kDelaySamples : 0) ||
                    std::find(blocks.begin(), blocks.begin() + static_cast<std::ptrdiff_t>(k), block) !=
                        blocks.begin() + static_cast<std::ptrdiff_t>(k))
                    continue; // beyond what the buffer is made for, or already run
                SCOPED_TRACE("buffer " + std::to_string(bufSamples) + ", blocks of " + std::to_string(block));
                const Outcome o = pipeAll(road, bufSamples, block, x);
                ASSERT_EQ(o.failure, "");
                EXPECT_EQ(o.spots, reference.spots);
                EXPECT_EQ(o.speechStart, reference.speechStart);
                EXPECT_EQ(o.speechEnd, reference.speechEnd);
            }
        }
    }
}

// Priming takes 160 ms of audio and the forced flush (spots at the end, ParamA 32768) drains the front end, both
// into the buffers of the smallest recognizer: the filter bank's carried context frames and the MFCC history's last
// frames come on top of what one call makes.
TEST(RecognizerBlocks, PrimingAndTheForcedFlushFitSmallBuffers)
{
    speech_render::Samples primer(2560);
    for (size_t i = 0; i < primer.size(); ++i)
        primer[i] = static_cast<int16_t>(1000.0 * std::sin(0.05 * static_cast<double>(i)));
    const speech_render::Samples quiet(160, 3);
    for (const char *model : {"spot", "phones"}) {
        for (uint64_t bufSamples : {160, 1600}) {
            SCOPED_TRACE(std::string(model) + ", buffer " + std::to_string(bufSamples));
            const Road road = {"", model, 0, QHV_PIPE_SEARCH_ONLY, 0.0f};
            Spotter primed(road, bufSamples);
            ASSERT_NE(primed.recog, nullptr);
            EXPECT_EQ(qhvRecogPrep(primed.session.get(), primed.recog.get(), primer.size(), primer.data()), 1)
                << primed.error();
            uint16_t status = 99;
            EXPECT_EQ(qhvRecogPipe(primed.session.get(), primed.recog.get(), quiet.size(), quiet.data(),
                                   QHV_PIPE_SEARCH_ONLY, &status),
                      1)
                << primed.error();

            Spotter atEnd(road, bufSamples);
            ASSERT_NE(atEnd.recog, nullptr);
            ASSERT_EQ(qhvPhrasespotConfigSet(atEnd.session.get(), atEnd.recog.get(), atEnd.search.get(), PS_PARAM_A,
                                             32768.0f),
                      1);
            for (int k = 0; k < 10; ++k)
                ASSERT_EQ(qhvRecogPipe(atEnd.session.get(), atEnd.recog.get(), quiet.size(), quiet.data(),
                                       QHV_PIPE_SEARCH_ONLY, &status),
                          1)
                    << atEnd.error();
            EXPECT_EQ(qhvRecogPipeFlush(atEnd.session.get(), atEnd.recog.get(), QHV_PIPE_SEARCH_ONLY, &status), 1)
                << atEnd.error();
        }
    }
}

} // namespace recognizer_blocks_test
