// The recognizer's audio road through its public calls on the committed keyword model: the pipe's statuses and
// refusals, clipping counts, the synthetic tail of a flush, priming, the detector's hold on an ended utterance, and a
// second recognizer that carries on from a spot's end through the sequential buffers as if it had heard the audio.
#include <gtest/gtest.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Api/SpeechRender.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_speaker.h>
#include "Recognizer/Api/Handles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace recognizer_pipe_test {

using recognizer_handles::kModels;

using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

// A recognizer on spot.model, optionally with the detector and a bound search.
struct Spotter {
    // Members are built in declaration order, so the session exists before the constructor body
    // uses it. They are destroyed in reverse, so the search goes first, then the recognizer, then
    // the session.
    Session session{qhvSessionCreate()};
    Recog recog;
    Search search;

    // Each step is checked with EXPECT rather than ASSERT, so a failure is recorded and the test
    // goes on. Tests that dereference recog afterwards rely on creation having succeeded.
    explicit Spotter(const char *searchFile = "spot.search", uint8_t mode = 2, uint64_t bufSamples = 10080,
                     uint8_t useSdet = 0, uint16_t sdetDelay = 65535)
    {
        // The creation call takes the buffer size, then the detector delay, then the detector
        // flag. This is a different order from the constructor's own parameters.
        recog.reset(qhvRecogCreateFromFile(session.get(), (kModels + "spot.model").c_str(), bufSamples, sdetDelay,
                                           useSdet));
        EXPECT_NE(recog, nullptr) << qhvGetLastError(session.get());
        // A null search file leaves search empty. That gives a detector-only recognizer, which
        // several refusal cases need.
        if (searchFile != nullptr && recog != nullptr) {
            search.reset(qhvSearchCreateFromFile(session.get(), recog.get(), (kModels + searchFile).c_str(), 0));
            EXPECT_NE(search, nullptr) << qhvGetLastError(session.get());
        }
        // search.get() is null when no search was bound, so init also runs for detector-only
        // recognizers.
        if (recog != nullptr)
            EXPECT_EQ(qhvRecogInit(session.get(), recog.get(), search.get(), mode), 1)
                << qhvGetLastError(session.get());
    }
    // Tests compare this string exactly against the refusal texts, so it must be read right after
    // the failing call.
    std::string error() const { return qhvGetLastError(session.get()); }
};

struct Spot {
    std::string text;
    std::string alignment;
    // Because of this, a spot's position is known only to the block: with blocks of 480 it is a
    // multiple of 480, or the stream's end.
    size_t blockEnd = 0; // samples piped up to the block that reported it
};

// Pipes the samples in blocks of `block` in search-only mode and collects every spot.
std::vector<Spot> spotAll(Spotter &s, const speech_render::Samples &x, size_t block)
{
    std::vector<Spot> spots;
    for (size_t at = 0; at < x.size(); at += block) {
        // The last block may be shorter: 1000 samples in blocks of 480 go in as 480, 480 and 40.
        const size_t n = std::min(block, x.size() - at);
        uint16_t status = 0;
        EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), n, x.data() + at, QHV_PIPE_SEARCH_ONLY, &status), 1)
            << s.error();
        // Only status 3 is treated as a reported spot. Every other status skips the result query.
        if (status != 3)
            continue;
        float score = 0;
        char *text = nullptr, *align = nullptr;
        EXPECT_EQ(qhvRecogResult(s.session.get(), s.recog.get(), &score, &text, &align, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
                  1);
        // A null text is stored as "<null>" so that a spot without text still counts and shows up
        // in a size or text mismatch.
        spots.push_back({text != nullptr ? text : "<null>", align != nullptr ? align : "", at + n});
    }
    return spots;
}

// The status starts at 99 so that a call which never writes it can be told apart. It is returned
// even when the pipe call itself fails.
uint16_t pipe(Spotter &s, const speech_render::Samples &x, uint8_t mode)
{
    uint16_t status = 99;
    EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), x.size(), x.data(), mode, &status), 1) << s.error();
    return status;
}

TEST(RecognizerPipe, RefusalsAndStatusesWithoutSpeech)
{
    // 1600 zero samples are 100 ms at the 16 samples per ms used elsewhere in this file. They are
    // also exactly one creation buffer in the cases below.
    const speech_render::Samples quiet(1600, 0);
    struct Case {
        const char *what;
        const char *search; // null: none bound
        uint8_t useSdet;
        uint64_t count;     // samples piped (0: none)
        uint8_t mode;
        int ok;
        uint16_t status;    // when ok
        const char *text;   // when refused
    };
    // An ok case gives the expected status: 6 for no audio, 2 for search only, and 0 when the
    // detector runs on quiet. A refused case gives the exact error text. Refusals come from asking
    // for a search or detector that the recognizer was built without.
    const Case cases[] = {
        {"no audio", "spot.search", 0, 0, QHV_PIPE_SEARCH_ONLY, 1, 6, ""},
        {"search only", "spot.search", 0, 1600, QHV_PIPE_SEARCH_ONLY, 1, 2, ""},
        {"detector only without a search", nullptr, 1, 1600, QHV_PIPE_SDET_ONLY, 1, 0, ""},
        {"detector and search in quiet", "spot.search", 1, 1600, QHV_PIPE_SDET_SEARCH, 1, 0, ""},
        {"search only without a search", nullptr, 1, 1600, QHV_PIPE_SEARCH_ONLY, 0, 0,
         "qhvRecogPipe failed: no search object, sdet only"},
        {"detector modes without a detector", "spot.search", 0, 1600, QHV_PIPE_SDET_SEARCH, 0, 0,
         "qhvRecogPipe failed: speech detector not found."},
        {"detector only without a detector", nullptr, 0, 1600, QHV_PIPE_SDET_ONLY, 0, 0,
         "qhvRecogPipe failed: speech detector not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is 1600 samples, so every case pipes at most one full buffer.
        Spotter s(c.search, 2, 1600, c.useSdet);
        uint16_t status = 99;
        // quiet.data() is passed even in the zero-count case. The separate check below covers a
        // null pointer with zero samples.
        EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), c.count, quiet.data(), c.mode, &status), c.ok);
        if (c.ok == 1)
            EXPECT_EQ(status, c.status);
        else
            EXPECT_EQ(s.error(), c.text);
    }

    // This recognizer is reused across every refusal below. The last pipe shows that refused calls
    // leave it able to take audio.
    Spotter s("spot.search", 2, 1600, 0);
    uint16_t status = 0;
    EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), quiet.size(), quiet.data(), 2, nullptr), 0);
    EXPECT_EQ(s.error(), "qhvRecogPipe failed: stateResult cannot be NULL");
    EXPECT_EQ(qhvRecogPipe(s.session.get(), nullptr, quiet.size(), quiet.data(), 2, &status), 0);
    EXPECT_EQ(s.error(), "qhvRecogPipe failed: recog object not found");
    // Zero samples with null data are accepted and give status 6, the same as the zero-count case
    // with real data.
    EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), 0, nullptr, 2, &status), 1);
    EXPECT_EQ(status, 6);
    // The frame buffers hold one creation buffer of samples; ten of them do not fit.
    const speech_render::Samples tooLong(16000, 0);
    // 16000 samples are ten buffers of 1600.
    EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), tooLong.size(), tooLong.data(), 2, &status), 0);
    EXPECT_EQ(s.error(), "qhvRecogPipe failed: audio buffer exceeds maxbuf size");
    EXPECT_EQ(pipe(s, quiet, QHV_PIPE_SEARCH_ONLY), 2);
}

TEST(RecognizerPipe, AnEndedUtteranceReportsItsResultUntilReset)
{
    Spotter s("spot.search", 2, 1600, 1);
    const speech_render::Samples quiet(1600, 0);
    // Quiet through the detector gives status 0 before the utterance is ended.
    EXPECT_EQ(pipe(s, quiet, QHV_PIPE_SDET_SEARCH), 0);
    // Forcing the detector done ends the utterance. From then on, each pipe reports 3 until the
    // reset.
    ASSERT_EQ(qhvRecogSdetForceDone(s.session.get(), s.recog.get()), 1);
    // This snapshot of the sample count proves the pipes below add nothing to it.
    const uint64_t piped = s.recog->totalSamples;
    for (uint8_t mode : {QHV_PIPE_SDET_ONLY, QHV_PIPE_SDET_SEARCH, QHV_PIPE_SDET_ONLY})
        EXPECT_EQ(pipe(s, quiet, mode), 3);
    // The ended utterance takes no more samples.
    EXPECT_EQ(s.recog->totalSamples, piped);
    // The reset clears the sample count and the ended state, so the detector returns to status 0
    // on quiet.
    ASSERT_EQ(qhvRecogReset(s.session.get(), s.recog.get()), 1);
    EXPECT_EQ(s.recog->totalSamples, 0u);
    EXPECT_EQ(pipe(s, quiet, QHV_PIPE_SDET_SEARCH), 0);

    // Built with neither detector nor search, so ending an utterance is refused. The reset refusal
    // uses a null recognizer instead.
    Spotter none(nullptr, 2, 1600, 0);
    EXPECT_EQ(qhvRecogSdetForceDone(none.session.get(), none.recog.get()), 0);
    EXPECT_EQ(none.error(), "qhvSdetForceDone failed: no speech detector configured");
    EXPECT_EQ(qhvRecogReset(none.session.get(), nullptr), 0);
    EXPECT_EQ(none.error(), "qhvRecogReset failed: recog object not found.");
}

TEST(RecognizerPipe, ClippedSamplesAreThoseBeyond32000)
{
    struct Case {
        int16_t value;
        float percent; // of a block of 100 holding it ten times
    };
    // Only magnitudes above 32000 count as clipped. Both 32000 and -32000 count as clean, while
    // one step beyond and the int16 extremes all count as clipped.
    const Case cases[] = {{32000, 0.0f}, {-32000, 0.0f}, {32001, 10.0f}, {-32001, 10.0f}, {32767, 10.0f},
                          {-32768, 10.0f}, {0, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Spotter s(nullptr, 2, 1600, 1);
        float percent = -1.0f;
        // A fresh recognizer reports 0 before any audio.
        ASSERT_EQ(qhvRecogGetClipping(s.session.get(), s.recog.get(), &percent), 1);
        EXPECT_EQ(percent, 0.0f);
        speech_render::Samples block(100, 0);
        for (size_t k = 0; k < 10; ++k)
            block[k * 10] = c.value;
        pipe(s, block, QHV_PIPE_SDET_ONLY);
        // The second block of zeros shows the figure covers all samples piped so far, not just the
        // last block. 10 clipped out of 200 is 5%, hence the halving below.
        pipe(s, speech_render::Samples(100, 0), QHV_PIPE_SDET_ONLY);
        ASSERT_EQ(qhvRecogGetClipping(s.session.get(), s.recog.get(), &percent), 1);
        EXPECT_FLOAT_EQ(percent, c.percent / 2.0f);
    }
    // Without a detector, the clipping, speech range and level calls are all refused. The
    // calibration refusal is triggered by a null recognizer instead.
    Spotter s(nullptr, 2, 1600, 0);
    float value = 0;
    EXPECT_EQ(qhvRecogGetClipping(s.session.get(), s.recog.get(), &value), 0);
    EXPECT_EQ(s.error(), "qhvRecogGetClipping failed: speech detector not found.");
    EXPECT_EQ(qhvRecogGetSpeechRange(s.session.get(), s.recog.get(), &value, &value), 0);
    EXPECT_EQ(s.error(), "qhvRecogGetSpeechRange failed: speech detector not found.");
    EXPECT_EQ(qhvRecogResetLevel(s.session.get(), s.recog.get()), 0);
    EXPECT_EQ(s.error(), "qhvRecogResetLevel failed: speech detector not found.");
    EXPECT_EQ(qhvRecogCalibrateLevel(s.session.get(), nullptr), 0);
    EXPECT_EQ(s.error(), "qhvRecogCalibrateLevel failed: recog object not found.");
}

TEST(RecognizerPipe, FlushPadsTheDelayAndFourFramesAtAnyBufferSize)
{
    struct Case {
        const char *what;
        uint64_t bufSamples;
        float delayMs;  // < 0: left at as soon as possible
        // A ParamA of 32768 puts the recognizer in the "spots at the end" case; the test expects
        // the flush then to add no samples.
        bool atEnd;     // ParamA 32768: spots at the end, the flush only drains the front end
    };
    const Case cases[] = {
        {"as soon as possible", 10080, -1.0f, false},
        {"100 ms delay", 10080, 100.0f, false},
        {"small buffer", 1600, -1.0f, false},
        {"buffer without room", 320, -1.0f, false},
        {"spots at the end", 10080, -1.0f, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Spotter s("spot.search", 2, c.bufSamples, 0);
        if (c.delayMs >= 0.0f)
            ASSERT_EQ(qhvPhrasespotConfigSet(s.session.get(), s.recog.get(), s.search.get(), PS_DELAY, c.delayMs), 1);
        if (c.atEnd)
            ASSERT_EQ(qhvPhrasespotConfigSet(s.session.get(), s.recog.get(), s.search.get(), PS_PARAM_A, 32768.0f),
                      1);
        // A loud last sample: the tail walks from it in steps of at most 15 and stays within +-32000.
        speech_render::Samples block(std::min<uint64_t>(c.bufSamples, 320), 0);
        // 31995 is 5 below the clip bound, so a tail that moved upward by more than 5 would cross
        // 32000.
        block.back() = 31995;
        pipe(s, block, QHV_PIPE_SEARCH_ONLY);
        const uint64_t before = s.recog->totalSamples;
        uint16_t status = 99;
        ASSERT_EQ(qhvRecogPipeFlush(s.session.get(), s.recog.get(), QHV_PIPE_SEARCH_ONLY, &status), 1) << s.error();
        // The tail is measured as growth of the sample count across the flush, so only synthetic
        // samples are counted.
        const uint64_t tail = s.recog->totalSamples - before;
        // The delay and four frames, whatever the buffer: one it leaves too little room for takes them in pieces.
        const uint64_t delay = c.delayMs >= 0.0f ? static_cast<uint64_t>(c.delayMs) * 16 : 300 * 16;
        const uint64_t expected = c.atEnd ? 0 : 4 * 160 + delay;
        EXPECT_EQ(tail, expected) << "capacity " << s.recog->maxFrames << " frames";
        // Outside the at-end case the expected tail is never zero. So this check only runs once
        // the tail check has failed, and it adds the flush's status to the report.
        if (tail == 0 && !c.atEnd)
            EXPECT_EQ(status, 6);
        if (tail == 0)
            continue;
        // The kept audio must hold at least the tail, or the pointer arithmetic below would start
        // before keptAudio.
        ASSERT_GE(s.recog->keptCount, tail);
        // The tail is the newest part of the kept audio, so its start lies tail samples back from
        // the end.
        const int16_t *walk = s.recog->keptAudio + s.recog->keptCount - tail;
        // The walk starts from the block's loud last sample, so the first synthetic sample must
        // also lie within 15 of 31995.
        int32_t previous = 31995;
        for (uint64_t i = 0; i < tail; ++i) {
            EXPECT_LE(std::abs(walk[i] - previous), 15) << i;
            EXPECT_LE(std::abs(int32_t{walk[i]}), 32000) << i;
            previous = walk[i];
        }
    }
}

TEST(RecognizerPipe, PrepNeedsAFrameOfAudio)
{
    struct Case {
        size_t count;
        int ok;
    };
    // Zero samples with null data are accepted. 100 samples are refused, since 160 ms is 2560
    // samples at 16 per ms. Exactly 2560 passes, and 16000 passes even though it is ten times the
    // creation buffer.
    const Case cases[] = {{0, 1}, {100, 0}, {2560, 1}, {16000, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.count);
        Spotter s("spot.search", 2, 1600, 1);
        speech_render::Samples x(c.count);
        for (size_t i = 0; i < c.count; ++i)
            x[i] = static_cast<int16_t>(1000.0 * std::sin(0.05 * static_cast<double>(i)));
        EXPECT_EQ(qhvRecogPrep(s.session.get(), s.recog.get(), c.count, c.count == 0 ? nullptr : x.data()), c.ok);
        if (c.ok == 0)
            EXPECT_EQ(s.error(), "qhvRecogPrep failed: Need at least 160ms of audio to prep");
        else
            EXPECT_EQ(pipe(s, speech_render::Samples(1600, 0), QHV_PIPE_SDET_SEARCH), 0);
    }
    Spotter s("spot.search", 2, 1600, 1);
    EXPECT_EQ(qhvRecogPrep(s.session.get(), nullptr, 0, nullptr), 0);
    EXPECT_EQ(s.error(), "qhvRecogPrep failed: recog object not found");
}

TEST(RecognizerPipe, KeptAudioHoldsTheNewestSamplesWithinItsLimit)
{
    struct Case {
        const char *what;
        const char *search;
        uint8_t useSdet;
        uint8_t mode;
        bool wholeBlock; // kept whole (at most ten seconds) rather than within the search's limit
    };
    const Case cases[] = {
        {"detector only", nullptr, 1, QHV_PIPE_SDET_ONLY, true},
        {"spotting search", "spot.search", 0, QHV_PIPE_SEARCH_ONLY, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Mode 1 is used here, unlike the mode 2 default.
        Spotter s(c.search, 1, 10080, c.useSdet);
        if (s.recog->detector != nullptr)
            s.recog->detector->timeout = 65535; // the quiet never times out
        // 160000 samples are ten seconds at 16 per ms. A spotting search is held to its own
        // keptLimit instead.
        const uint64_t limit = c.wholeBlock ? 160000 : s.recog->keptLimit;
        ASSERT_GT(limit, 0u);
        // Twelve seconds of blocks, each sample telling its block.
        uint64_t piped = 0;
        // Blocks of 10080 go in until 192000 are reached. That takes 20 blocks, k = 0 to 19, for
        // 201600 samples, and each sample holds its block number.
        for (int16_t k = 0; piped < 192000; ++k) {
            const speech_render::Samples block(10080, k);
            ASSERT_NE(pipe(s, block, c.mode), 99);
            piped += block.size();
        }
        // For the detector case, min(160000, 201600) keeps 160000 samples.
        ASSERT_EQ(s.recog->keptCount, std::min(limit, piped));
        // Worked: 201600 - 160000 = 41600, and 41600 / 10080 = 4, so the oldest kept sample comes
        // from block 4. The newest comes from block (201600 - 1) / 10080 = 19.
        const uint64_t oldest = piped - s.recog->keptCount;
        EXPECT_EQ(s.recog->keptAudio[0], static_cast<int16_t>(oldest / 10080));
        EXPECT_EQ(s.recog->keptAudio[s.recog->keptCount - 1], static_cast<int16_t>((piped - 1) / 10080));
    }
}

TEST(RecognizerPipe, ASpottingSpeakerObjectFollowsTheFramesAndTakesTheSpotsAlignment)
{
    Spotter s;
    // The speaker's feature width is taken from the recognizer's front end, so the two agree frame
    // by frame.
    const uint32_t width = s.recog->fex->featureDim;
    Speaker *speaker = Speaker_create(1, 3, 100, 10, static_cast<int16_t>(width));
    ASSERT_NE(speaker, nullptr);
    speaker->spotting = 1;
    // The speaker is attached directly to the recognizer, so the pipe calls below feed it frames.
    s.recog->speaker = speaker;
    speech_render::Stream stream =
        speech_render::compose({"en-us+f2"}, {{"the weather is nice", false}, {"lights off", true}}, {});
    ASSERT_FALSE(stream.samples.empty());
    // A quiet room, as the model was trained in: never digital silence.
    stream.samples = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 318);

    // Verification needs the phrase's whole end: a spot as soon as possible cannot carry it.
    uint16_t status = 0;
    // The default as-soon-as-possible delay is refused at the first pipe once a spotting speaker
    // is attached.
    EXPECT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), 480, stream.samples.data(), 2, &status), 0);
    EXPECT_EQ(s.error(), "qhvPhrasespotConfigure failed: Delay cannot be 0 or PHRASESPOT_DELAY_ASAP for a "
                         "speaker-verification object");
    // 200 ms at 10 ms per frame (160 samples of 16 per ms) is the 20-frame speaker delay checked
    // below.
    ASSERT_EQ(qhvPhrasespotConfigSet(s.session.get(), s.recog.get(), s.search.get(), PS_DELAY, 200.0f), 1);

    std::string text;
    // The stream goes in as 480-sample blocks of 3 frames each. The loop stops at the first spot,
    // and any tail shorter than 480 is never piped.
    for (size_t at = 0; at + 480 <= stream.samples.size() && text.empty(); at += 480) {
        ASSERT_EQ(qhvRecogPipe(s.session.get(), s.recog.get(), 480, stream.samples.data() + at, 2, &status), 1);
        if (status != 3)
            continue;
        float score = 0;
        char *spotText = nullptr;
        int16_t *audio = nullptr;
        uint64_t audioLength = 0;
        ASSERT_EQ(qhvRecogResult(s.session.get(), s.recog.get(), &score, &spotText, nullptr, nullptr, &audio,
                                 &audioLength, nullptr, nullptr),
                  1);
        text = spotText;
        // The returned audio points into the recognizer's own kept buffer rather than a separate
        // array.
        EXPECT_EQ(audio, s.recog->keptAudio);
        EXPECT_GT(audioLength, 0u);
        EXPECT_LE(audioLength, s.recog->keptCount);
    }
    EXPECT_EQ(text, "lights off");
    // Every frame up to the spot's frame went into the ring, the newest last.
    EXPECT_EQ(speaker->featStartIdx, 0);
    // The spot can fall anywhere inside a 3-frame block, which is why the ring's newest frame is
    // only bounded to the 3 frames before the decoded clock.
    const int32_t decoded = s.recog->fast->clock;
    EXPECT_LE(speaker->featStopIdx, decoded - 1);
    EXPECT_GE(speaker->featStopIdx, decoded - 3);
    EXPECT_EQ(speaker->delay, 20);
    ASSERT_EQ(speaker->nModList, 1);
    ASSERT_NE(s.recog->spotPath, nullptr);
    // The speaker receives one module list, and it matches the spot path entry for entry, starting
    // at frame 0.
    ASSERT_EQ(speaker->modList->count, s.recog->spotPath->count);
    EXPECT_EQ(speaker->modList->begin[0], 0);
    for (uint32_t k = 0; k < speaker->modList->count; ++k)
        EXPECT_LE(speaker->modList->begin[k], speaker->modList->end[k]);
}

// The begin of the first alignment line, in ms.
int alignmentBegin(const std::string &alignment)
{
    // atoi reads the leading integer and stops at the first non-digit. An empty alignment gives 0.
    return std::atoi(alignment.c_str());
}

TEST(RecognizerPipe, ASecondRecognizerCarriesOnFromTheSpotsEnd)
{
    const speech_render::Stream stream = speech_render::compose(
        {"en-gb+m3"},
        {{"lights off", true}, {"play music", true}, {"open the door", true}, {"lights off", true}},
        {16000, 0.6, 0.9, 0.8, 1.0, 7});
    ASSERT_FALSE(stream.samples.empty());
    const speech_render::Samples x = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 20.0, 11);

    Spotter a;
    // Without a sequential buffer, the spotter keeps no frames after a spot for a second
    // recognizer to take over. The refusal test below shows this.
    ASSERT_EQ(qhvPhrasespotConfigSet(a.session.get(), a.recog.get(), a.search.get(), PS_SEQ_BUFFER, 5000.0f), 1);
    size_t at = 0;
    std::vector<Spot> first;
    // The stream goes to spotAll one 480-sample block at a time so that feeding stops right after
    // the first spot. at then marks where the rest begins.
    while (at < x.size() && first.empty()) {
        const size_t n = std::min<size_t>(480, x.size() - at);
        first = spotAll(a, speech_render::Samples(x.begin() + at, x.begin() + at + n), 480);
        at += n;
    }
    ASSERT_EQ(first.size(), 1u);
    // The spot's end is a frame index. Multiplied by 160, it gives the sample where the third
    // recognizer starts.
    const int32_t spotEnd = a.recog->lastSpotEnd;
    ASSERT_GE(spotEnd, 0);

    Spotter b;
    ASSERT_EQ(qhvRecogPrepSeq(b.session.get(), b.recog.get(), a.recog.get()), 1) << b.error();
    // The second recognizer takes over every frame the first one wrote after the spot's end.
    EXPECT_EQ(b.recog->seqPendingFrames, bufferWriteCount(a.recog->seqFrames) - static_cast<uint64_t>(spotEnd));
    float kept = 0.0f;
    ASSERT_EQ(qhvPhrasespotConfigGet(a.session.get(), a.recog.get(), a.search.get(), PS_SEQ_SAMPLES, &kept), 1);
    // The samples kept behind those frames are 160 per frame: for example, 25 pending frames give
    // 4000 samples.
    EXPECT_EQ(kept, 160.0f * static_cast<float>(b.recog->seqPendingFrames));

    // The rest of the stream: the first recognizer going on, the second from the spot's end, and a third that hears
    // only the audio from there.
    const speech_render::Samples rest(x.begin() + static_cast<std::ptrdiff_t>(at), x.end());
    const std::vector<Spot> goingOn = spotAll(a, rest, 480);
    // b receives the same audio as a. Its pending frames stand in for the audio between the spot's
    // end and the end of the first feed.
    const std::vector<Spot> carried = spotAll(b, rest, 480);
    Spotter c;
    const std::vector<Spot> heard =
        spotAll(c, speech_render::Samples(x.begin() + static_cast<std::ptrdiff_t>(spotEnd) * 160, x.end()), 480);
    ASSERT_FALSE(goingOn.empty());
    ASSERT_EQ(carried.size(), goingOn.size());
    ASSERT_EQ(heard.size(), goingOn.size());
    for (size_t k = 0; k < goingOn.size(); ++k) {
        SCOPED_TRACE(goingOn[k].text);
        EXPECT_EQ(carried[k].text, goingOn[k].text);
        EXPECT_EQ(heard[k].text, goingOn[k].text);
        // The second and third recognizers count their frames from the spot's end.
        EXPECT_NEAR(alignmentBegin(carried[k].alignment) + 10 * spotEnd, alignmentBegin(goingOn[k].alignment), 30);
        EXPECT_NEAR(alignmentBegin(heard[k].alignment) + 10 * spotEnd, alignmentBegin(goingOn[k].alignment), 50);
    }
}

TEST(RecognizerPipe, PrepSeqRefusals)
{
    Spotter src, dst;
    const speech_render::Samples quiet(4800, 0);
    // The source has no sequential buffer yet, so handing over is refused.
    EXPECT_EQ(qhvRecogPrepSeq(dst.session.get(), dst.recog.get(), src.recog.get()), 0);
    EXPECT_EQ(dst.error(), "qhvRecogPrepSeq failed: src recognizer is not configured for sequential recognition (set "
                           "PS_SEQ_BUFFER > 0)");
    ASSERT_EQ(qhvPhrasespotConfigSet(src.session.get(), src.recog.get(), src.search.get(), PS_SEQ_BUFFER, 2000.0f), 1);
    // Quiet gives no spot, so there is nothing in the buffer to hand over.
    pipe(src, quiet, QHV_PIPE_SEARCH_ONLY);
    EXPECT_EQ(qhvRecogPrepSeq(dst.session.get(), dst.recog.get(), src.recog.get()), 0);
    EXPECT_EQ(dst.error(), "qhvRecogPrepSeq failed: data for the last spot in src are not available in the buffer "
                           "(increase PS_SEQ_BUFFER size?)");
    // With no-spot allowed, the handover succeeds and passes nothing, leaving zero pending frames.
    ASSERT_EQ(
        qhvPhrasespotConfigSet(src.session.get(), src.recog.get(), src.search.get(), PS_SEQ_ALLOW_NO_SPOT, 1.0f), 1);
    EXPECT_EQ(qhvRecogPrepSeq(dst.session.get(), dst.recog.get(), src.recog.get()), 1) << dst.error();
    EXPECT_EQ(dst.recog->seqPendingFrames, 0u);

    // A spot 20 frames back; the frames since then would take the capacity past its 16-bit limit.
    src.recog->lastSpotEnd = static_cast<int32_t>(bufferWriteCount(src.recog->seqFrames)) - 20;
    const int16_t capacity = dst.recog->maxFrames;
    // 32757 + 20 = 32777 goes past the 16-bit limit of 32767, so the handover is refused and
    // nothing is left pending.
    dst.recog->maxFrames = 32767 - 10;
    EXPECT_EQ(qhvRecogPrepSeq(dst.session.get(), dst.recog.get(), src.recog.get()), 0);
    EXPECT_EQ(dst.error(), "qhvRecogPrepSeq failed: audio buffer exceeds maxbuf size");
    EXPECT_EQ(dst.recog->seqPendingFrames, 0u);
    dst.recog->maxFrames = capacity;
    EXPECT_EQ(qhvRecogPrepSeq(dst.session.get(), dst.recog.get(), src.recog.get()), 1) << dst.error();
    EXPECT_EQ(dst.recog->seqPendingFrames, 20u);
    // The next pipe takes in the 20 pending frames along with the quiet and reports status 2,
    // leaving nothing pending.
    EXPECT_EQ(pipe(dst, quiet, QHV_PIPE_SEARCH_ONLY), 2);
    EXPECT_EQ(dst.recog->seqPendingFrames, 0u);
}

} // namespace recognizer_pipe_test
