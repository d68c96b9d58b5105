// What a recognizer reports after a spot or an utterance, through its public calls on the committed model: the spot's
// text and word alignment where the phrase was said, the distinct hypotheses of an N-best search without sentence
// markers, and the speaker-verification score with its SNR adjustment.
#include <gtest/gtest.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Nbest.h"

#include <kve/kve_recognizer.h>
#include "Recognizer/Api/Handles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace recognizer_result_test {

using recognizer_handles::kModels;

using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

struct Recognizer {
    Session session{qhvSessionCreate()};
    Recog recog;
    Search search;

    Recognizer(const char *searchFile, uint8_t mode, uint8_t useSdet, uint16_t nbest = 0)
    {
        recog.reset(qhvRecogCreateFromFile(session.get(), (kModels + "spot.model").c_str(), 10080, 65535, useSdet));
        EXPECT_NE(recog, nullptr) << error();
        if (recog == nullptr)
            return;
        search.reset(qhvSearchCreateFromFile(session.get(), recog.get(), (kModels + searchFile).c_str(), nbest));
        EXPECT_NE(search, nullptr) << error();
        EXPECT_EQ(qhvRecogInit(session.get(), recog.get(), search.get(), mode), 1) << error();
    }
    qhvSession_t *s() const { return session.get(); }
    qhvRecog_t *r() const { return recog.get(); }
    std::string error() const { return qhvGetLastError(session.get()); }
};

// One alignment line: begin and end in ms, the label and the score as written.
struct Line {
    int begin = 0, end = 0;
    std::string label, score;
};

std::vector<Line> parseAlignment(const char *text)
{
    std::vector<Line> lines;
    std::istringstream in(text != nullptr ? text : "");
    std::string row;
    while (std::getline(in, row)) {
        std::istringstream fields(row);
        Line line;
        fields >> line.begin >> line.end >> line.label >> line.score;
        lines.push_back(line);
    }
    return lines;
}

std::string labelsOf(const std::vector<Line> &lines)
{
    std::string out;
    for (const Line &l : lines)
        out += (out.empty() ? "" : " ") + l.label;
    return out;
}

TEST(RecognizerResult, SpotTextAndAlignmentLieWhereThePhraseWasSaid)
{
    struct Case {
        const char *voice;
        const char *phrase;
    };
    const Case cases[] = {{"en-gb+m3", "open the door"}, {"en-gb-x-rp+f5", "play music"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.voice);
        Recognizer rec("spot.search", 2, 0);
        ASSERT_NE(rec.search, nullptr);
        float score = -1.0f;
        char *text = reinterpret_cast<char *>(1);
        // Before any spot there is no text and the score is the reset's.
        ASSERT_EQ(qhvRecogResult(rec.s(), rec.r(), &score, &text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  1);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(score, 0.0f);

        speech_render::Stream stream = speech_render::compose(
            {c.voice}, {{"good morning to you", false}, {c.phrase, true}}, {16000, 0.4, 0.4, 0.8, 1.0, 3});
        ASSERT_FALSE(stream.samples.empty());
        // A quiet room, as the model was trained in: never digital silence.
        stream.samples = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 107);
        std::string spotText, alignment;
        for (size_t at = 0; at < stream.samples.size() && spotText.empty(); at += 480) {
            uint16_t status = 0;
            const size_t n = std::min<size_t>(480, stream.samples.size() - at);
            ASSERT_EQ(qhvRecogPipe(rec.s(), rec.r(), n, stream.samples.data() + at, QHV_PIPE_SEARCH_ONLY, &status), 1);
            if (status != 3)
                continue;
            char *align = nullptr;
            ASSERT_EQ(qhvRecogResult(rec.s(), rec.r(), &score, &text, &align, nullptr, nullptr, nullptr, nullptr,
                                     nullptr),
                      1);
            spotText = text;
            alignment = align;
        }
        EXPECT_EQ(spotText, c.phrase);
        const std::vector<Line> lines = parseAlignment(alignment.c_str());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(labelsOf(lines), c.phrase);
        for (const Line &l : lines) {
            EXPECT_EQ(l.score, "0.00") << l.label;
            EXPECT_LE(l.begin, l.end) << l.label;
        }
        // The spot is reported as soon as the phrase may have ended: its words lie within what was said.
        const speech_render::Range said = stream.phrases()[0].at;
        EXPECT_GE(lines.front().begin, speech_render::milliseconds(said.begin, 16000) - 150.0) << alignment;
        EXPECT_LE(lines.back().end, speech_render::milliseconds(said.end, 16000) + 150.0) << alignment;
        for (size_t k = 1; k < lines.size(); ++k)
            EXPECT_EQ(lines[k].begin, lines[k - 1].end) << alignment;
    }
}

// Pipes the utterance with the detector and the N-best search until the detector ends it.
void pipeUtterance(Recognizer &rec, const speech_render::Samples &x)
{
    uint16_t status = 0;
    for (size_t at = 0; at < x.size() && status != 3; at += 480) {
        const size_t n = std::min<size_t>(480, x.size() - at);
        ASSERT_EQ(qhvRecogPipe(rec.s(), rec.r(), n, x.data() + at, QHV_PIPE_SDET_SEARCH, &status), 1) << rec.error();
    }
    EXPECT_EQ(status, 3);
}

TEST(RecognizerResult, NbestHypothesesAreDistinctAndCarryNoSentenceMarkers)
{
    Recognizer rec("commands.search", 3, 1, 5);
    ASSERT_NE(rec.search, nullptr);
    speech_render::Stream stream =
        speech_render::compose({"en-us+f2"}, {{"lights off", true}}, {16000, 0.3, 0.3, 0.8, 1.5, 5});
    ASSERT_FALSE(stream.samples.empty());
    stream.samples = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 157);
    pipeUtterance(rec, stream.samples);

    float score = 0.0f;
    char *text = nullptr, *words = nullptr;
    ASSERT_EQ(qhvRecogResult(rec.s(), rec.r(), &score, &text, &words, nullptr, nullptr, nullptr, nullptr, nullptr),
              1)
        << rec.error();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(score, 1.0f);
    // One line per word of the text, the decoder's word score in log units over 4096 less a hundred-thousandth.
    const std::vector<Line> lines = parseAlignment(words);
    EXPECT_EQ(labelsOf(lines), text);
    for (const Line &l : lines)
        EXPECT_LE(l.begin, l.end) << words;
    std::vector<std::string> texts{text};
    for (int k = 0; k < 6; ++k) {
        ASSERT_EQ(qhvRecogResult(rec.s(), rec.r(), &score, &text, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  1);
        if (text == nullptr) {
            EXPECT_EQ(score, 0.0f);
            break;
        }
        texts.emplace_back(text);
        // Later hypotheses score below the best, as the ratio of its score to theirs.
        EXPECT_GT(score, 0.0f) << text;
        EXPECT_LE(score, 1.0f) << text;
    }
    EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), texts.size()) << testing::PrintToString(texts);
    EXPECT_NE(std::find(texts.begin(), texts.end(), "lights off"), texts.end()) << testing::PrintToString(texts);
    for (const std::string &t : texts)
        EXPECT_TRUE(t.find("<s>") == std::string::npos && t.find("</s>") == std::string::npos) << t;
    float start = 0, end = 0;
    ASSERT_EQ(qhvRecogGetSpeechRange(rec.s(), rec.r(), &start, &end), 1);
    const speech_render::Range said = stream.phrases()[0].at;
    EXPECT_NEAR(start, speech_render::milliseconds(said.begin, 16000), 150.0 + 500.0);
    EXPECT_GT(end, speech_render::milliseconds(said.end, 16000) - 150.0);

    // The next utterance starts from nothing.
    ASSERT_EQ(qhvRecogReset(rec.s(), rec.r()), 1);
    ASSERT_EQ(qhvRecogResult(rec.s(), rec.r(), &score, &text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
    EXPECT_EQ(text, nullptr);
}

TEST(RecognizerResult, RefusalsNameTheCall)
{
    Recognizer rec("spot.search", 2, 0);
    float score = 0;
    char *text = nullptr;
    EXPECT_EQ(qhvRecogResult(rec.s(), nullptr, &score, &text, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_EQ(rec.error(), "qhvRecogResult failed: recog object not found.");
    EXPECT_EQ(qhvRecogSVscore(rec.s(), nullptr), -1000.0f);
    EXPECT_EQ(rec.error(), "qhvRecogSVscore failed: recog object not found");

    Recognizer nbest("commands.search", 2, 0);
    EXPECT_EQ(qhvRecogSVscore(nbest.s(), nbest.r()), -1000.0f);
    EXPECT_EQ(nbest.error(), "qhvRecogSVscore failed: search object not found");

    ASSERT_EQ(configureFastSearch(rec.r()->fast, 1, 0, 0), 1);
    EXPECT_EQ(qhvRecogSVscore(rec.s(), rec.r()), -1000.0f);
    EXPECT_EQ(rec.error(),
              "qhvRecogSVscore failed: search not configured for 'deep' SV; consider using qhvSpeakerVerify()");
}

TEST(RecognizerResult, VerificationScoreMovesWithTheSegmentSnr)
{
    struct Case {
        float spot;       // the spot's normalised score
        float snr;        // the estimator's segment SNR (1024: none)
        int32_t method;   // SVadjustMethod
        float adjust[4];  // SVadjust1..4
        float expected;
    };
    const Case cases[] = {
        {0.5f, 10.0f, 1, {20.0f, 0.01f, 255.0f, 0.0f}, 0.6f},    // quiet: raised by 0.01 per dB under 20
        {0.5f, -5.0f, 1, {20.0f, 0.01f, 255.0f, 0.0f}, 0.7f},    // the SNR counts from 0 dB
        {0.5f, 0.0f, 1, {20.0f, 0.5f, 255.0f, 0.0f}, 0.75f},     // at most a quarter
        {0.9f, 0.0f, 1, {20.0f, 0.5f, 255.0f, 0.0f}, 1.0f},      // and never above 1
        {0.5f, 50.0f, 1, {-256.0f, 0.0f, 30.0f, 0.02f}, 0.7f},   // loud: 0.02 per dB over 30, the SNR capped at 40
        {0.5f, 25.0f, 1, {20.0f, 0.01f, 30.0f, 0.02f}, 0.5f},    // between the two bounds: unchanged
        {0.5f, 10.0f, 2, {20.0f, 0.01f, 255.0f, 0.0f}, 0.5f},    // another method: unchanged
        {0.5f, 1024.0f, 1, {20.0f, 0.01f, 255.0f, 0.0f}, 0.5f},  // no segment SNR: unchanged
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.spot << " at " << c.snr << " dB, method " << c.method);
        Recognizer rec("spot.search", 2, 0);
        qhvRecog_t *r = rec.r();
        ASSERT_NE(r->snr, nullptr);
        // The committed search spots single-best; verification scores come with per-phrase spotting.
        r->fast->mode |= SEARCH_SPOTTING;
        r->spotNormalisedScore = c.spot;
        r->snr->snr = c.snr;
        r->svAdjustMethod = c.method;
        std::copy(std::begin(c.adjust), std::end(c.adjust), r->svAdjust);
        EXPECT_NEAR(qhvRecogSVscore(rec.s(), r), c.expected, 1e-6f);
    }
}

} // namespace recognizer_result_test

