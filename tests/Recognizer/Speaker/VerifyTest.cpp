// Verification scores: the alignment an utterance gets through the phrase search and the subject's own network, the
// mean likelihoods of the aligned states under a subject's network and its anti network, the outputs of a
// verification under each evaluation flag, the leading silence a multi-subject scoring cuts, the refusals, and a
// synthetic speaker set (espeak-ng voice variants enrolled from renders of one phrase) whose equal error rate and
// ranking are held against a textbook Gaussian baseline computed by numpy on the same frames.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Utils/FileTestDir.h"
#include "support/CaptureOutput.h"
#include "support/PythonOracle.h"
#include "support/SpeakerFixtures.h"
#include "support/SlowBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace verify_test {

constexpr bool kUnderSanitizers = kvetest::kSanitized;

constexpr int kRate = 16000;
constexpr uint16_t kFeatDim = 39;

using Frames = std::vector<std::vector<int16_t>>;
using Labels = std::vector<uint16_t>;

using test_support::stdoutOf;

// The committed keyword model and phrase search, read once for the whole program.
struct Models : speaker_fixtures::CommittedSpotModels {
    // A new decoder over the phrase search that traces state segments and reports each better spot at once (a delay
    // of 0 frames: no repeated-word block, which would hold back the later, longer paths of the same phrase).
    fastSearch *decoder() const
    {
        nnNames *blocks[1] = {names};
        return initFastSearch(phrases, blocks, 4, 0, 0, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    }
};

const Models &models()
{
    static Models m;
    return m;
}

struct SearchRelease {
    void operator()(fastSearch *f) const { freeFastSearch(f); }
};
using Decoder = std::unique_ptr<fastSearch, SearchRelease>;

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

// The front end's frames of a rendering, through the model's own MFCC tables.
Frames featuresOf(const speech_render::Samples &x)
{
    const Models &m = models();
    imfccddState *state = imfccddInit(m.mfcc);
    int16_t **rows = nullptr;
    int16_t *energies = nullptr;
    uint32_t count = 0, width = 0;
    Frames out;
    if (state != nullptr && imfccddGetFeats(state, m.mfcc, 0, x.data(), uint32_t(x.size()), &rows, &count, &width,
                                            nullptr) == 1) {
        for (uint32_t f = 0; f < count; ++f)
            out.emplace_back(rows[f], rows[f] + width);
        fexFreeArray(rows);
    }
    fexFreeBuffer(energies);
    imfccddFree(state);
    return out;
}

// The phrase search's best state path over the keyword network's scores, one output per frame (frames after the path
// keep the last state): the alignment a recognizer gives an utterance. Empty when nothing is spotted.
Labels statePath(const Frames &frames, size_t *pathEnd = nullptr, size_t *pathStart = nullptr)
{
    const Models &m = models();
    Decoder f(m.decoder());
    cnnScorer *scorer = cnnInit(m.net);
    const uint32_t outputs = m.net->sizes[2];
    std::vector<int16_t> scores(outputs);
    Labels labels;
    for (size_t t = 0; f != nullptr && scorer != nullptr && t < frames.size(); ++t) {
        cnnScoreFrame(scorer, frames[t].data(), scores.data(), nullptr);
        std::copy(scores.begin(), scores.end(), f->outputScore);
        for (uint32_t k = 0; k < 3; ++k)
            f->outputScore[m.phrases->nOutputs - 3 + k] = 0;
        updateFastSearch(f.get());
        pathRecord *w = nullptr, *mk = nullptr, *st = nullptr;
        if (checkPhrasespot(f.get(), nullptr, t + 1 == frames.size() ? 3u : 2u, &w, &mk, &st) == 1 && st != nullptr &&
            st->count != 0) {
            labels.assign(frames.size(), 0);
            for (uint32_t k = 0; k < st->count; ++k)
                for (uint32_t fr = st->startFrame[k]; fr < st->endFrame[k] && fr < frames.size(); ++fr)
                    labels[fr] = st->id[k];
            for (size_t fr = st->endFrame[st->count - 1]; fr < frames.size(); ++fr)
                labels[fr] = st->id[st->count - 1];
            if (pathEnd != nullptr)
                *pathEnd = st->endFrame[st->count - 1];
            if (pathStart != nullptr)
                *pathStart = st->startFrame[0];
        }
    }
    cnnFreeBuffers(scorer);
    return labels;
}

// Makes frames the object's current utterance: ring rows 0.. and one alignment segment per run of equal labels.
void setUtterance(Speaker *spk, const Frames &frames, const Labels &labels)
{
    Speaker_resetBuffers(spk);
    ASSERT_LE(frames.size(), size_t(spk->featBufLen));
    ASSERT_EQ(frames.size(), labels.size());
    for (size_t f = 0; f < frames.size(); ++f)
        std::memcpy(spk->featRows[f], frames[f].data(), size_t(spk->featDim) * sizeof(int16_t));
    std::vector<size_t> starts;
    for (size_t f = 0; f < labels.size(); ++f)
        if (f == 0 || labels[f] != labels[f - 1])
            starts.push_back(f);
    const uint32_t n = uint32_t(starts.size());
    auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
    list->count = n;
    list->begin = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t)));
    list->end = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t)));
    list->category = static_cast<int16_t *>(dbMalloc(n * sizeof(int16_t)));
    list->score = static_cast<float *>(dbMalloc(n * sizeof(float)));
    for (uint32_t k = 0; k < n; ++k) {
        list->begin[k] = int16_t(starts[k]);
        list->end[k] = int16_t(k + 1 < n ? starts[k + 1] : labels.size());
        list->category[k] = int16_t(labels[starts[k]]);
        list->score[k] = 0.0f;
    }
    spk->modList = list;
    spk->nModList = 1;
    spk->featStartIdx = 0;
    spk->delay = 0;
    spk->featStopIdx = int16_t(frames.size() - 1);
}

// A speaker object with a ring of 8 s of 10 ms frames and subject 1.
SpeakerPtr newSpeaker(uint32_t maxRecordings = 5)
{
    return SpeakerPtr(Speaker_create(1, maxRecordings, 40, 10, kFeatDim));
}

// Gives the subject a copy of the keyword network (and of it again as its anti network) and marks it adapted.
void giveNetworks(Speaker *spk, uint16_t id, bool anti, cnnC *own = nullptr)
{
    spkrSubject &s = spk->subjects[Speaker_findSubjectIdx(spk, id)];
    s.net = own != nullptr ? own : models().netCopy();
    s.nNet = 1;
    if (anti) {
        s.antiNet = models().netCopy();
        s.nAntiNet = 1;
    }
    s.adapted = 1;
}

// A network whose every output scores 0 (likelihood 1): zero output rows read a log-sigmoid table of zeros.
cnnC *certainNet()
{
    cnnC *n = models().netCopy();
    const uint32_t s0 = n->sizes[0], s1 = n->sizes[1], s2 = n->sizes[2];
    std::memset(n->weights + size_t(s1) * s0, 0, size_t(s2) * s1);
    std::memset(n->logSigmoidTable, 0, n->tableLength * sizeof(int16_t));
    return n;
}

// One rendering of "open the door" in a voice, its speed and pitch jittered around the voice's own.
struct Render {
    std::string voice;
    int speed;
    int pitch;
};

std::vector<Render> jittered(const std::string &voice, int count, uint32_t seed)
{
    std::mt19937 bits(seed);
    std::vector<Render> out;
    for (int k = 0; k < count; ++k)
        out.push_back({voice, 150 + int(bits() % 31), 40 + int(bits() % 21)});
    return out;
}

const speech_render::Samples &said(const Render &r)
{
    return speech_render::render(r.voice, "open the door", kRate, r.speed, r.pitch);
}

// An aligned utterance: frames and the phrase search's labels.
struct Utterance {
    Frames frames;
    Labels labels;
    size_t end = 0; // the frame after the path's last segment
};

// The rendering's frames and labels; spotted keeps only the frames of its voiced stretch (espeak-ng's quiet lead-in and
// tail cut off, as the alignment of a recognised utterance holds the speech), the path's first state standing for
// the frames before the path.
Utterance utteranceOf(const Render &r, bool spotted = false)
{
    Utterance u;
    u.frames = featuresOf(said(r));
    size_t start = 0;
    u.labels = statePath(u.frames, &u.end, &start);
    if (spotted && !u.labels.empty()) {
        const speech_render::Range voiced = speech_render::voiced(said(r), kRate);
        const size_t perFrame = kRate / 100;
        const size_t first = std::min(voiced.begin / perFrame, u.frames.size());
        const size_t last = std::min(voiced.end / perFrame, u.frames.size());
        for (size_t k = 0; k < start; ++k)
            u.labels[k] = u.labels[start];
        u.frames = Frames(u.frames.begin() + long(first), u.frames.begin() + long(last));
        u.labels = Labels(u.labels.begin() + long(first), u.labels.begin() + long(last));
        u.end = u.end > first ? std::min(u.end, last) - first : 0;
    }
    return u;
}

const Utterance &door()
{
    static const Utterance u = utteranceOf({"en-us+m4", 160, 50});
    return u;
}

// ---- scoring one subject ----

// The mean likelihood of the aligned states, worked out here from the network's full score vectors: special states
// and ignored categories left out.
double meanLikelihood(const cnnC *net, const Frames &frames, const Labels &labels, size_t end,
                      const std::vector<uint16_t> &ignore)
{
    cnnScorer *scorer = cnnInit(net);
    std::vector<int16_t> scores(net->sizes[2]);
    double sum = 0.0;
    size_t count = 0;
    for (size_t f = 0; f < end; ++f) {
        if (labels[f] >= net->sizes[2] || std::count(ignore.begin(), ignore.end(), labels[f]) != 0)
            continue;
        cnnScoreFrame(scorer, frames[f].data(), scores.data(), nullptr);
        sum += std::exp(scores[labels[f]] / 1024.0);
        ++count;
    }
    cnnFreeBuffers(scorer);
    return count == 0 ? 0.0 : sum / double(count);
}

TEST(SubjectScore, AlignsThroughThePhraseAndAveragesTheAlignedLikelihoods)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const Utterance &u = door();
    ASSERT_FALSE(u.labels.empty());
    SpeakerPtr spk = newSpeaker();
    giveNetworks(spk.get(), 1, false);
    Decoder f(m.decoder());
    ASSERT_NE(f, nullptr);
    std::vector<int16_t *> rows;
    for (const auto &frame : u.frames)
        rows.push_back(const_cast<int16_t *>(frame.data()));
    const uint16_t finalCount = m.phrases->nFinalValues;
    const uint16_t *finalValues = m.phrases->finalValues;

    // Labels in range but wrong: the alignment replaces them with the phrase's state path.
    Labels labels(u.frames.size(), 0);
    float spkScore = 5.0f, antiScore = 5.0f;
    ASSERT_EQ(getSpeakerModelScore(kFeatDim, spk->subjects, 0, f.get(), rows.data(), uint32_t(rows.size()),
                                   labels.data(), &spkScore, &antiScore),
              1);
    const size_t aligned = u.end;
    ASSERT_GT(aligned, 50u);
    EXPECT_TRUE(std::equal(labels.begin(), labels.begin() + long(aligned), u.labels.begin()));
    EXPECT_TRUE(std::all_of(labels.begin() + long(aligned), labels.end(), [](uint16_t c) { return c == 0; }));
    EXPECT_NEAR(spkScore, meanLikelihood(m.net, u.frames, labels, aligned, {}), 1e-5);
    EXPECT_GT(spkScore, 0.1f);
    EXPECT_EQ(antiScore, 0.0f); // no anti network
    // The beam and floor are left open; the network's final values are back.
    EXPECT_EQ(f->maxBeam, 32767);
    EXPECT_EQ(f->absFloor, -32767);
    EXPECT_EQ(m.phrases->nFinalValues, finalCount);
    EXPECT_EQ(m.phrases->finalValues, finalValues);

    // Ignored categories leave the mean; the anti network scores the same states.
    spkrSubject &s = spk->subjects[0];
    std::vector<uint16_t> ignore = {labels[aligned / 2], labels[aligned / 3]};
    s.ignoreCats = static_cast<int16_t *>(dbMalloc(2 * sizeof(int16_t)));
    s.ignoreCats[0] = int16_t(ignore[0]);
    s.ignoreCats[1] = int16_t(ignore[1]);
    s.nIgnoreCats = 2;
    s.antiNet = certainNet();
    s.nAntiNet = 1;
    float ignoring = 0.0f;
    ASSERT_EQ(getSpeakerModelScore(kFeatDim, spk->subjects, 0, f.get(), rows.data(), uint32_t(rows.size()),
                                   labels.data(), &ignoring, &antiScore),
              1);
    EXPECT_NEAR(ignoring, meanLikelihood(m.net, u.frames, labels, aligned, ignore), 1e-5);
    EXPECT_NE(ignoring, spkScore);
    EXPECT_EQ(antiScore, 1.0f);
}

// Cases of the scoring's edges: {what, frames taken, frame width, labels, networks, expected result, spkScore,
// antiScore, message}.
struct EdgeCase {
    const char *what;
    size_t frames;
    uint16_t featDim;
    int label; // -1: the phrase's own labels
    bool networks; // certain networks as the subject's network and anti network
    int32_t result;
    float spkScore;
    float antiScore;
    const char *message;
};

class SubjectScoreEdges : public testing::TestWithParam<EdgeCase> {};

TEST_P(SubjectScoreEdges, ScoresAndResult)
{
    const EdgeCase &c = GetParam();
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const Utterance &u = door();
    ASSERT_FALSE(u.labels.empty());
    SpeakerPtr spk = newSpeaker();
    if (c.networks) {
        giveNetworks(spk.get(), 1, false, certainNet());
        spk->subjects[0].antiNet = certainNet();
        spk->subjects[0].nAntiNet = 1;
    }
    Decoder f(m.decoder());
    std::vector<int16_t *> rows;
    Labels labels;
    for (size_t k = 0; k < c.frames; ++k) {
        rows.push_back(const_cast<int16_t *>(u.frames[k].data()));
        labels.push_back(c.label < 0 ? u.labels[k] : uint16_t(c.label));
    }
    float spkScore = 5.0f, antiScore = 5.0f;
    int32_t result = -1;
    EXPECT_EQ(stdoutOf([&] {
                  result = getSpeakerModelScore(c.featDim, spk->subjects, 0, f.get(), rows.data(),
                                                uint32_t(rows.size()), labels.data(), &spkScore, &antiScore);
              }),
              c.message);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(spkScore, c.spkScore);
    EXPECT_EQ(antiScore, c.antiScore);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubjectScoreEdges,
    testing::Values(
        EdgeCase{"NoNetwork", 50, kFeatDim, -1, false, 0, 0.0f, 0.0f,
                 "Error: called getSpeakerModelScore() with no speaker model\n"},
        EdgeCase{"NoFrames", 0, kFeatDim, -1, true, 0, -1000.0f, -1000.0f, ""},
        // Three frames cannot reach the end of any phrase.
        EdgeCase{"NoSpot", 3, kFeatDim, -1, true, 0, -1000.0f, -1000.0f, ""},
        EdgeCase{"LabelOutOfRange", 50, kFeatDim, 51, true, 0, 0.0f, 0.0f,
                 "Error: category 51 out of range 0 to 51\n"},
        // Frames narrower than the network's input would be read past their ends.
        EdgeCase{"NarrowFrames", 50, 20, -1, true, 0, 0.0f, 0.0f,
                 "Error: network of subject 1 does not fit its frames, its anti network or the search\n"},
        // Every aligned state scores 0 under both networks: likelihood 1.
        EdgeCase{"CertainNetworks", 120, kFeatDim, -1, true, 1, 1.0f, 1.0f, ""}),
    [](const testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.what); });

// ---- verification of the current utterance ----

TEST(Verification, OutputsUnderEachEvaluationFlag)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const Utterance &u = door();
    ASSERT_FALSE(u.labels.empty());
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(Speaker_addSubject(spk.get(), 2), 1);
    giveNetworks(spk.get(), 1, false);
    giveNetworks(spk.get(), 2, true);
    setUtterance(spk.get(), u.frames, u.labels);
    Decoder f(m.decoder());

    // No anti network: anti 0.0 and the difference is the subject's own score.
    float diff = 7.0f, own = 7.0f, anti = 7.0f;
    ASSERT_EQ(Speaker_verify(spk.get(), 1, f.get(), nullptr, &diff, &own, &anti, nullptr), 1);
    EXPECT_GT(own, 0.1f);
    EXPECT_LE(own, 1.0f);
    EXPECT_EQ(anti, 0.0f);
    EXPECT_EQ(diff, own);
    // The same network as its own anti network: equal scores, no difference.
    float same = 7.0f;
    ASSERT_EQ(Speaker_verify(spk.get(), 2, f.get(), nullptr, &diff, &same, &anti, nullptr), 1);
    EXPECT_EQ(same, own);
    EXPECT_EQ(anti, own);
    EXPECT_EQ(diff, 0.0f);

    struct FlagCase {
        int16_t flag;
        float expected; // -1: scored; otherwise every output holds this value
    };
    for (const FlagCase c : {FlagCase{0, 0.0f}, FlagCase{1, -1.0f}, FlagCase{2, 7.0f}, FlagCase{-1, 7.0f}}) {
        int16_t flag = c.flag;
        diff = own = anti = 7.0f;
        ASSERT_EQ(Speaker_verify(spk.get(), 1, f.get(), nullptr, &diff, &own, &anti, &flag), 1) << c.flag;
        EXPECT_EQ(flag, c.flag);
        if (c.expected < 0.0f) {
            EXPECT_EQ(diff, own) << c.flag;
            EXPECT_GT(own, 0.1f) << c.flag;
        } else {
            EXPECT_EQ(diff, c.expected) << c.flag;
            EXPECT_EQ(own, c.expected) << c.flag;
            EXPECT_EQ(anti, c.expected) << c.flag;
        }
    }

    // An utterance no phrase fits: still 1, with both missing scores clamped to 0.
    setUtterance(spk.get(), Frames(u.frames.begin(), u.frames.begin() + 3), Labels(3, u.labels[0]));
    diff = own = anti = 7.0f;
    ASSERT_EQ(Speaker_verify(spk.get(), 2, f.get(), nullptr, &diff, &own, &anti, nullptr), 1);
    EXPECT_EQ(diff, 0.0f);
    EXPECT_EQ(own, 0.0f);
    EXPECT_EQ(anti, 0.0f);
}

TEST(Verification, RefusalsAndTheirMessages)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(Speaker_addSubject(spk.get(), 2), 1);
    ASSERT_EQ(Speaker_addSubject(spk.get(), 3), 1);
    giveNetworks(spk.get(), 1, false);
    giveNetworks(spk.get(), 3, false);
    spk->subjects[2].adapted = 0; // a network, but not adapted
    Decoder f(m.decoder());
    float diff = 0.0f, own = 0.0f, anti = 0.0f, scores[3] = {};
    const uint16_t one[] = {1}, unknown[] = {1, 9}, unadapted[] = {1, 3};
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        const char *message;
    };
    const std::vector<Case> cases = {
        {"verify null", [&] { return Speaker_verify(nullptr, 1, f.get(), nullptr, &diff, &own, &anti, nullptr); },
         "Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n"},
        {"verify unknown", [&] { return Speaker_verify(spk.get(), 9, f.get(), nullptr, &diff, &own, &anti, nullptr); },
         "Error: subject ID 9 not found in speaker object\n"},
        {"verify no net", [&] { return Speaker_verify(spk.get(), 2, f.get(), nullptr, &diff, &own, &anti, nullptr); },
         "Error: called Speaker_verify() with no adapted network.\n"},
        {"verify unadapted",
         [&] { return Speaker_verify(spk.get(), 3, f.get(), nullptr, &diff, &own, &anti, nullptr); },
         "Error: called Speaker_verify() with no adapted network.\n"},
        {"verify no utterance",
         [&] { return Speaker_verify(spk.get(), 1, f.get(), nullptr, &diff, &own, &anti, nullptr); },
         "Error: called Speaker_linearizeData() with NULL mod list\n"
         "Error: Called Speaker_linearizeData() with no frames.\n"},
        {"scores null", [&] { return Speaker_getScores(nullptr, nullptr, 0, f.get(), scores); },
         "Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n"},
        {"scores all, one unadapted", [&] { return Speaker_getScores(spk.get(), nullptr, 0, f.get(), scores); },
         "Error: called Speaker_getScores(sIdx=1) before adaptation.\n"},
        {"scores none listed", [&] { return Speaker_getScores(spk.get(), one, 0, f.get(), scores); },
         "Error: called Speaker_getScores() with numSpeakers=0\n"},
        {"scores unknown", [&] { return Speaker_getScores(spk.get(), unknown, 2, f.get(), scores); },
         "Error: subject ID 9 not found in speaker object\n"},
        {"scores unadapted", [&] { return Speaker_getScores(spk.get(), unadapted, 2, f.get(), scores); },
         "Error: called Speaker_getScores(s=3) before adaptation.\n"},
        {"scores no utterance", [&] { return Speaker_getScores(spk.get(), one, 1, f.get(), scores); },
         "Error: called Speaker_linearizeData() with NULL mod list\n"
         "Error: Called Speaker_linearizeData() with no frames.\n"},
    };
    for (const Case &c : cases) {
        int32_t result = -1;
        EXPECT_EQ(stdoutOf([&] { result = c.call(); }), c.message) << c.what;
        EXPECT_EQ(result, 0) << c.what;
    }
}

// ---- scoring several subjects ----

TEST(SubjectScores, LeadingRunIsCutToNinetyMilliseconds)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    ASSERT_EQ(m.phrases->framePeriod, 10.0f);
    const Utterance &u = door();
    ASSERT_GE(u.frames.size(), 120u);
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(Speaker_addSubject(spk.get(), 2), 1);
    giveNetworks(spk.get(), 1, false);
    giveNetworks(spk.get(), 2, false, certainNet());
    Decoder f(m.decoder());

    // What scoring subject 1 alone gives for frames [from, end) of the rendering.
    const auto direct = [&](size_t from, size_t end, const Labels &given) {
        std::vector<int16_t *> rows;
        Labels labels(given.begin() + long(from), given.begin() + long(end));
        for (size_t k = from; k < end; ++k)
            rows.push_back(const_cast<int16_t *>(u.frames[k].data()));
        float own = 0.0f, anti = 0.0f;
        getSpeakerModelScore(kFeatDim, spk->subjects, 0, f.get(), rows.data(), uint32_t(rows.size()), labels.data(),
                             &own, &anti);
        return std::clamp(own - anti, 0.0f, 1.0f);
    };
    // 120 frames whose first `alike` share one category: K = floor(90 / 10) = 9 of them are kept.
    const size_t n = 120;
    struct CutCase {
        size_t alike;
        size_t dropped;
    };
    for (const CutCase c : {CutCase{60, 51}, CutCase{30, 21}, CutCase{10, 1}, CutCase{9, 0}, CutCase{n, 0}}) {
        Labels labels(u.labels.begin(), u.labels.begin() + n);
        for (size_t k = 0; k < n; ++k)
            labels[k] = k < c.alike ? uint16_t(3) : uint16_t(4 + k % 2);
        setUtterance(spk.get(), Frames(u.frames.begin(), u.frames.begin() + n), labels);
        float scores[2] = {-5.0f, -5.0f};
        ASSERT_EQ(Speaker_getScores(spk.get(), nullptr, 0, f.get(), scores), 1) << c.alike;
        const float expected = direct(c.dropped, n, labels);
        EXPECT_GT(expected, 0.0f) << c.alike;
        EXPECT_EQ(scores[0], expected) << c.alike;
        if (c.dropped != 0) {
            EXPECT_NE(scores[0], direct(c.dropped - 1, n, labels)) << c.alike;
        }
        // A certain network without an anti network: 1.0 - 0.0.
        EXPECT_EQ(scores[1], 1.0f) << c.alike;
        const uint16_t reversed[] = {2, 1};
        float listed[2] = {-5.0f, -5.0f};
        ASSERT_EQ(Speaker_getScores(spk.get(), reversed, 2, f.get(), listed), 1);
        EXPECT_EQ(listed[0], 1.0f) << c.alike;
        EXPECT_EQ(listed[1], scores[0]) << c.alike;
    }
}

TEST(SubjectScores, EmptyObjectScoresNothing)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(Speaker_removeSubject(spk.get(), 1), 1);
    ASSERT_EQ(spk->nSubjects, 0);
    Decoder f(m.decoder());
    float score = -5.0f;
    EXPECT_EQ(stdoutOf([&] { EXPECT_EQ(Speaker_getScores(spk.get(), nullptr, 7, f.get(), &score), 1); }), "");
    EXPECT_EQ(score, -5.0f);
}

// ---- the synthetic speaker set ----

// Equal error rate: the lowest, over thresholds at every score, of the larger of the false rejections (targets below
// the threshold) and false acceptances (impostors at or above it).
double equalErrorRate(const std::vector<double> &targets, const std::vector<double> &impostors)
{
    std::vector<double> thresholds = targets;
    thresholds.insert(thresholds.end(), impostors.begin(), impostors.end());
    double best = 1.0;
    for (double t : thresholds) {
        const double rejected = double(std::count_if(targets.begin(), targets.end(), [t](double s) { return s < t; }));
        const double accepted =
            double(std::count_if(impostors.begin(), impostors.end(), [t](double s) { return s >= t; }));
        best = std::min(best, std::max(rejected / double(targets.size()), accepted / double(impostors.size())));
    }
    return best;
}

// The frames of an utterance as the verification reads them, for the baseline.
void writeFrames(std::ofstream &out, const char *head, const Frames &frames)
{
    out << head << " " << frames.size() << "\n";
    for (const auto &frame : frames) {
        for (int16_t v : frame)
            out << v << " ";
        out << "\n";
    }
}

// Adaptation of each subject against the others (the integer trainer): 30 frames per category, categories of at most
// 15 frames left out, 8 passes at rate 0.1.
constexpr uint32_t kFramesPerClass = 30;
constexpr uint32_t kMinFrames = 15;
constexpr uint16_t kPasses = 8;
constexpr float kTrainRate = 0.1f;

TEST(SpeakerSet, EnrolledVoicesAreAcceptedImpostorsRejectedAndTheSpeakerRankedFirst)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const std::vector<std::string> enrolled = {"en-us+m1", "en-us+m3", "en-us+m5", "en-us+m7", "en-us+f2", "en-us+f4"};
    const std::vector<std::string> impostors = {"en-us+m2", "en-us+m4", "en-us+m6", "en-us+f1", "en-us+f3"};
    // Under the sanitizers, whose run is slow, two trials per voice (scoring is most of the run); the enrollment stays
    // whole, as adaptation from fewer recordings is another matter.
    const int enrolRenders = 5;
    const int trialRenders = kUnderSanitizers ? 2 : 5;

    std::vector<speech_render::RenderKey> keys;
    std::vector<std::vector<Render>> enrolments, trials;
    std::vector<std::string> voices = enrolled;
    voices.insert(voices.end(), impostors.begin(), impostors.end());
    for (size_t v = 0; v < voices.size(); ++v) {
        enrolments.push_back(v < enrolled.size() ? jittered(voices[v], enrolRenders, uint32_t(100 + v))
                                                 : std::vector<Render>{});
        trials.push_back(jittered(voices[v], trialRenders, uint32_t(200 + v)));
        for (const auto *set : {&enrolments.back(), &trials.back()})
            for (const Render &r : *set)
                keys.emplace_back(r.voice, "open the door", kRate, r.speed, r.pitch);
    }
    speech_render::prefetch(keys);

    SpeakerPtr spk = newSpeaker(uint32_t(enrolRenders));
    kvetest::ScratchDir dir;
    const std::string path = dir / "frames.txt";
    std::ofstream baseline(path);
    baseline << "subjects " << enrolled.size() << " " << kFeatDim << "\n";
    for (size_t s = 0; s < enrolled.size(); ++s) {
        const uint16_t id = uint16_t(s + 1);
        if (id != 1) {
            ASSERT_EQ(Speaker_addSubject(spk.get(), id), 1);
        }
        Frames all;
        for (const Render &r : enrolments[s]) {
            const Utterance u = utteranceOf(r, true);
            ASSERT_FALSE(u.labels.empty()) << r.voice << " " << r.speed << " " << r.pitch;
            setUtterance(spk.get(), u.frames, u.labels);
            ASSERT_EQ(Speaker_storeLastRecording(spk.get(), id, 0, 1), 1);
            all.insert(all.end(), u.frames.begin(), u.frames.end());
        }
        writeFrames(baseline, "enrol", all);
    }
    for (size_t s = 0; s < enrolled.size(); ++s)
        ASSERT_EQ(Speaker_adaptNet(spk.get(), uint16_t(s + 1), m.names, m.net, 0, nullptr, kFramesPerClass,
                                   kMinFrames, kPasses, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                   kTrainRate, 0.0f),
                  1)
            << enrolled[s];

    Decoder f(m.decoder());
    std::vector<double> targetScores, impostorScores;
    size_t ranked = 0, rankTrials = 0;
    size_t tests = 0;
    for (size_t v = 0; v < voices.size(); ++v)
        tests += trials[v].size();
    baseline << "tests " << tests << "\n";
    for (size_t v = 0; v < voices.size(); ++v)
        for (const Render &r : trials[v]) {
            const Utterance u = utteranceOf(r, true);
            ASSERT_FALSE(u.labels.empty()) << r.voice;
            writeFrames(baseline, "test", u.frames);
            setUtterance(spk.get(), u.frames, u.labels);
            for (size_t s = 0; s < enrolled.size(); ++s) {
                float diff = 0.0f, own = 0.0f, anti = 0.0f;
                ASSERT_EQ(Speaker_verify(spk.get(), uint16_t(s + 1), f.get(), nullptr, &diff, &own, &anti, nullptr),
                          1);
                if (v == s)
                    targetScores.push_back(diff);
                else if (v >= enrolled.size())
                    impostorScores.push_back(diff);
            }
            if (v < enrolled.size()) {
                std::vector<float> scores(enrolled.size(), -1.0f);
                ASSERT_EQ(Speaker_getScores(spk.get(), nullptr, 0, f.get(), scores.data()), 1);
                // First means above every other subject: a tie (two scores clamped to 0) ranks no one first.
                bool first = true;
                for (size_t s = 0; s < scores.size(); ++s)
                    first = first && (s == v || scores[s] < scores[v]);
                ranked += first ? 1 : 0;
                ++rankTrials;
            }
        }
    baseline.close();

    // The textbook baseline on the same frames: one Gaussian per subject against the pooled one.
    const std::vector<double> llr = kvetest::runOracle("speaker_baseline.py", {path});
    ASSERT_EQ(llr.size(), tests * enrolled.size());
    std::vector<double> baseTargets, baseImpostors;
    size_t t = 0;
    for (size_t v = 0; v < voices.size(); ++v)
        for (size_t k = 0; k < trials[v].size(); ++k, ++t)
            for (size_t s = 0; s < enrolled.size(); ++s) {
                if (v == s)
                    baseTargets.push_back(llr[t * enrolled.size() + s]);
                else if (v >= enrolled.size())
                    baseImpostors.push_back(llr[t * enrolled.size() + s]);
            }
    const double eer = equalErrorRate(targetScores, impostorScores);
    const double baseEer = equalErrorRate(baseTargets, baseImpostors);
    RecordProperty("equal_error_rate", std::to_string(eer));
    RecordProperty("baseline_equal_error_rate", std::to_string(baseEer));
    RecordProperty("ranked_first", std::to_string(ranked) + " of " + std::to_string(rankTrials));
    EXPECT_TRUE(eer <= 0.10 || eer <= baseEer + 0.05) << "equal error rate " << eer << ", baseline " << baseEer;
    EXPECT_GE(double(ranked) / double(rankTrials), 0.8) << ranked << " of " << rankTrials;
}

} // namespace verify_test
