// The HMM/SVM decoder kind driven by the hand-set tone model: its network scores a 1 kHz tone, a 2 kHz tone and
// anything else, "ZARNI" is the low tone then the high one and its likelihood ratio grows by 0.125 for every tone
// frame on its path (less 2). Tone lengths therefore script what speech cannot hit on cue: a confidence
// (1 / (1 + e^-ratio), the keyword path's posterior share) between the SVM's thresholds, a candidate held until it
// expires, an escalation, the time "STOP" is listened for after "ZARNI". Every sound is a tone over a noise floor
// (the front end's running means learn the quiet level from it), 16 kHz, pushed through the wake-word calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "kve/kve_wakeword.h"
#include "support/WakeWordImage.h"

namespace tone_model_test {

const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";
constexpr int kPush = 160;
constexpr int kRate = 16000;
constexpr int kWindow = 400;
constexpr double kToneAmplitude = 8000.0;
constexpr double kNoiseLevel = 1000.0; // standard deviation of the floor
constexpr int kRest = 0, kLowTone = 1, kHighTone = 2;

// ---- Sounds ----

// One piece of a sound: a tone of `hz` (0: the noise floor alone, -1: loud noise) lasting `frames` pushes.
struct Piece {
    int hz;
    int frames;
};

struct Sound {
    std::vector<int16_t> samples;
    std::vector<int64_t> starts, ends; // each piece's first sample and the one after its last
};

// A second of the floor, the pieces, a second of the floor; every sample with noise of its own.
Sound sound(const std::vector<Piece> &pieces, uint32_t seed = 5)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> floorNoise(0.0, kNoiseLevel);
    std::normal_distribution<double> loudNoise(0.0, kToneAmplitude);
    Sound s;
    std::vector<double> x(kRate, 0.0);
    for (const Piece &p : pieces) {
        s.starts.push_back(static_cast<int64_t>(x.size()));
        for (int n = 0; n < p.frames * kPush; ++n) {
            if (p.hz > 0)
                x.push_back(kToneAmplitude * std::sin(2.0 * std::numbers::pi * p.hz * n / kRate));
            else
                x.push_back(p.hz < 0 ? loudNoise(rng) : 0.0);
        }
        s.ends.push_back(static_cast<int64_t>(x.size()));
    }
    x.resize(x.size() + kRate, 0.0);
    for (double v : x)
        s.samples.push_back(static_cast<int16_t>(std::clamp(std::lround(v + floorNoise(rng)), -32768L, 32767L)));
    return s;
}

// ---- The decoder ----

using Image = test_support::WakeWordImage;

Image readImage(const std::string &name) { return test_support::readWakeWordImage(kImages + name + ".bin"); }

// The writer's own record of what it stored: "name value..." lines.
float field(const std::string &image, const std::string &key)
{
    std::ifstream in(kImages + image + ".fields");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name, value;
        words >> name >> value;
        if (name == key)
            return std::stof(value);
    }
    ADD_FAILURE() << key << " missing from " << image << ".fields";
    return 0.0f;
}

// What the detection callback received, with the push (0-based) that delivered it and the likelihood ratio from
// the metadata blob.
struct Result {
    int push;
    int64_t begin, end;
    std::string keyword;
    uint32_t flag;
    float confidence;
    float ratio;
};

// The blob's first score: after the tag, two bytes, the byte-order mark, two texts and the two sample indices, then
// the keyword text.
float blobRatio(const VeltoLiteMetadataBlob &blob)
{
    const uint8_t *p = blob.data + 7;
    const uint8_t *end = blob.data + blob.length;
    auto skipText = [&] { p = std::find(p, end, uint8_t{0}) + 1; };
    skipText();
    skipText();
    p += 16;
    skipText();
    float ratio;
    std::memcpy(&ratio, p, sizeof ratio);
    return ratio;
}

struct Decoded {
    std::vector<Result> results;
    std::vector<std::vector<float>> scores;
    int push = 0;
};
Decoded *gRun = nullptr;

void onResult(VeltoLiteDecoderHandle, const VeltoLiteResult *r)
{
    gRun->results.push_back({gRun->push, r->beginSampleIndex, r->endSampleIndex, r->keyword,
                             r->detection->detectionFlag, r->detection->confidence, blobRatio(r->metadataBlob)});
}

void onScores(VeltoLiteDecoderHandle, const constFloatVector_t *v)
{
    gRun->scores.emplace_back(v->data, v->data + v->count);
}

// Pushes the sound through a decoder of the image with every result reported, at the caller's threshold.
Decoded decode(const std::string &imageName, const std::vector<int16_t> &x, int32_t threshold = 500)
{
    Image image = readImage(imageName);
    VeltoLiteModelAttributes attributes{};
    EXPECT_EQ(VeltoLite_GetModelAttributes(image.words.data(), image.bytes, &attributes), VELTOLITE_OK);
    std::vector<uint64_t> memory(attributes.requiredDecoderMem / 8 + 1);
    VeltoLiteDecoderOptions options{};
    options.reportAll = 1;
    options.dnnScoreCallback = onScores;
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    config.detectionCallback = onResult;
    config.detectThreshold = threshold;
    config.model = image.words.data();
    config.sizeofModel = image.bytes;
    config.decoderMem = memory.data();
    config.sizeofDecoderMem = memory.size() * 8;
    config.options = &options;
    Decoded run;
    gRun = &run;
    VeltoLiteSessionInfo info{};
    VeltoLiteDecoderHandle handle = nullptr;
    EXPECT_EQ(VeltoLiteDecoder_Initialize(&config, &info, &handle), VELTOLITE_OK);
    for (run.push = 0; (run.push + 1) * kPush <= static_cast<int>(x.size()); ++run.push)
        EXPECT_EQ(VeltoLiteDecoder_PushAudioSamples(handle, x.data() + run.push * kPush, kPush), VELTOLITE_OK);
    EXPECT_EQ(VeltoLiteDecoder_Destroy(&handle), VELTOLITE_OK);
    gRun = nullptr;
    return run;
}

std::vector<Result> detections(const Decoded &run)
{
    std::vector<Result> out;
    std::copy_if(run.results.begin(), run.results.end(), std::back_inserter(out),
                 [](const Result &r) { return r.flag == 1; });
    return out;
}

std::vector<std::string> keywords(const std::vector<Result> &results)
{
    std::vector<std::string> out;
    for (const Result &r : results)
        out.push_back(r.keyword);
    return out;
}

// A span runs from its first frame's window start to one push past its last frame's window start. It lies on the
// audio from `begin` to `end` when the first window reaches into the first sample and the last window starts
// before the last sample, within a window of it.
void expectSpanOn(const Result &r, int64_t begin, int64_t end)
{
    EXPECT_GT(r.begin, begin - kWindow);
    EXPECT_LE(r.begin, begin + kPush);
    EXPECT_LE(r.end, end);
    EXPECT_GT(r.end, end - kWindow);
}

// The keyword path with the best likelihood ratio among the score rows [from, to), found over every split of those
// rows into rest, the keyword's first tone column, then its second (each at least one row), as the tone model's
// HMM allows: the ratio of a path ending at row t is what its tone rows score above rest there, less the exit cost
// 2. The spotter publishes the path at the ratio's peak; its span runs from the first path row's window start to
// one push past the last's.
struct Path {
    int64_t begin, end;
    double ratio;
};

Path bestPath(const std::vector<std::vector<float>> &rows, int firstColumn, int secondColumn, int from, int to)
{
    constexpr double kNone = -1e30;
    double inFirst = kNone, inSecond = kNone;
    int firstStart = 0, secondStart = 0;
    Path best{0, 0, kNone};
    for (int t = from; t < to; ++t) {
        const std::vector<float> &row = rows[static_cast<size_t>(t)];
        const double rest = row[kRest];
        // The second tone's state is entered from the first's previous row or continues.
        if (inFirst > inSecond) {
            inSecond = inFirst;
            secondStart = firstStart;
        }
        inSecond += row[static_cast<size_t>(secondColumn)] - rest;
        // The first tone's state is entered from rest at this row or continues.
        if (inFirst < 0.0) {
            inFirst = 0.0;
            firstStart = t;
        }
        inFirst += row[static_cast<size_t>(firstColumn)] - rest;
        if (inSecond - 2.0 > best.ratio)
            best = {int64_t{secondStart} * kPush, int64_t{t + 1} * kPush, inSecond - 2.0};
    }
    return best;
}

// The result against the best path over the rows around the word from `begin` to `end`.
void expectBestPath(const Result &r, const Decoded &run, int firstColumn, int secondColumn, int64_t begin, int64_t end)
{
    const Path p = bestPath(run.scores, firstColumn, secondColumn, static_cast<int>(begin / kPush) - 5,
                            static_cast<int>(end / kPush) + 5);
    EXPECT_EQ(r.begin, p.begin);
    EXPECT_EQ(r.end, p.end);
    EXPECT_NEAR(r.ratio, p.ratio, 1e-3);
}

// Frames from a span's end to the push that delivered its result.
int framesAfterEnd(const Result &r) { return static_cast<int>(((r.push + 1) * int64_t{kPush} - r.end) / kPush); }

// ---- The network ----

TEST(ToneModel, EachToneLeadsItsOwnScoreAndEverythingElseLeadsRest)
{
    // Past the first and last frames of each piece (windows reaching across an edge) the column with the top score
    // names what is heard; rows run one frame behind the windows (the stacker's right context).
    const struct {
        int hz;
        int column;
    } cases[] = {{1000, kLowTone}, {2000, kHighTone}, {0, kRest}, {-1, kRest}, {500, kRest}, {1500, kRest},
                 {2500, kRest}, {3000, kRest}, {4000, kRest}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hz);
        const Sound s = sound({{c.hz, 50}});
        const Decoded run = decode("tone", s.samples);
        const int first = static_cast<int>(s.starts[0] / kPush);
        ASSERT_GE(run.scores.size(), static_cast<size_t>(first + 60));
        for (int frame = first + 3; frame < first + 46; ++frame) {
            const std::vector<float> &row = run.scores[static_cast<size_t>(frame)];
            ASSERT_EQ(row.size(), 3u);
            EXPECT_EQ(std::max_element(row.begin(), row.end()) - row.begin(), c.column) << "frame " << frame;
        }
    }
}

// ---- "ZARNI" ----

TEST(ToneModel, OnlyTheLowToneThenTheHighToneIsZarni)
{
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        bool detected;
    } cases[] = {
        {"low then high", {{1000, 25}, {2000, 25}}, true},
        {"low then high, longer", {{1000, 40}, {2000, 30}}, true},
        {"high then low", {{2000, 25}, {1000, 25}}, false},
        {"low alone", {{1000, 50}}, false},
        {"high alone", {{2000, 50}}, false},
        {"a pause between them", {{1000, 25}, {0, 20}, {2000, 25}}, false},
        {"another tone between them", {{1000, 25}, {3000, 20}, {2000, 25}}, false},
        {"low then loud noise", {{1000, 25}, {-1, 25}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Sound s = sound(c.pieces);
        const Decoded run = decode("tone", s.samples);
        if (!c.detected) {
            // Nothing comes near a candidate: not even a held one is reported.
            for (const Result &r : run.results)
                ADD_FAILURE() << r.keyword << " " << r.begin << ".." << r.end << " flag " << r.flag << " confidence "
                              << r.confidence << " ratio " << r.ratio;
            continue;
        }
        ASSERT_EQ(run.results.size(), 1u);
        const Result &r = run.results[0];
        EXPECT_EQ(r.keyword, "ZARNI");
        EXPECT_EQ(r.flag, 1u);
        expectSpanOn(r, s.starts[0], s.ends[1]);
        expectBestPath(r, run, kLowTone, kHighTone, s.starts[0], s.ends[1]);
        // The ratio counts the frames on the path: those of the tones and up to four more whose windows reach into
        // a tone across an edge (a window lasts 2.5 frames). The confidence is its posterior share.
        const int toneFrames = c.pieces[0].frames + c.pieces[1].frames;
        EXPECT_GE(r.ratio, 0.125 * toneFrames - 2.0);
        EXPECT_LE(r.ratio, 0.125 * (toneFrames + 4) - 2.0);
        EXPECT_NEAR(r.confidence, 1.0 / (1.0 + std::exp(-static_cast<double>(r.ratio))), 1e-5);
    }
}

TEST(ToneModel, ShortWordsAreHeldCandidatesReportedWithTheirSvmScoreBetweenTheThresholds)
{
    // The SVM scores the confidence alone. At or above the active threshold a word is a detection, published when
    // its ratio's peak has stood; between the first secondary threshold and the active one it is a strong
    // candidate, between the second and the first a candidate: both are held for the candidate timeout and then
    // reported without the detection flag. The caller's 1 and 1000 move the active threshold to low and high.
    const float second = field("tone", "hssp.svm0.second_secondary");
    const float first = field("tone", "hssp.svm0.first_secondary");
    const float timeout = field("tone", "hssp.khmm0.candidate_timeout");
    const std::map<int32_t, float> active = {{1, field("tone", "hssp.svm0.low")},
                                             {500, field("tone", "hssp.svm0.default")},
                                             {1000, field("tone", "hssp.svm0.high")}};
    enum Band { kCandidate, kStrongCandidate, kDetection };
    const struct {
        const char *image;
        int frames; // of each tone
        int32_t threshold;
        Band band;
    } cases[] = {
        {"tone", 8, 500, kCandidate},        {"tone", 12, 500, kStrongCandidate},
        {"tone", 12, 1, kDetection},         {"tone", 20, 500, kDetection},
        {"tone", 20, 1000, kStrongCandidate},
        // Without its SVM the word acts on the ratio alone: any ratio at or above HMM threshold a is a detection.
        {"tone_no_svm", 8, 500, kDetection},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " " + std::to_string(c.frames) + " frames, threshold " +
                     std::to_string(c.threshold));
        const std::vector<Piece> pieces = {{1000, c.frames}, {2000, c.frames}};
        const Sound s = sound(pieces);
        const Decoded run = decode(c.image, s.samples, c.threshold);
        ASSERT_EQ(run.results.size(), 1u);
        const Result &r = run.results[0];
        EXPECT_EQ(r.keyword, "ZARNI");
        expectSpanOn(r, s.starts[0], s.ends[1]);
        expectBestPath(r, run, kLowTone, kHighTone, s.starts[0], s.ends[1]);
        if (c.band == kDetection) {
            EXPECT_EQ(r.flag, 1u);
            EXPECT_LT(framesAfterEnd(r), timeout);
            if (std::string(c.image) == "tone") {
                EXPECT_GE(r.confidence, active.at(c.threshold));
            }
            continue;
        }
        EXPECT_EQ(r.flag, 0u);
        EXPECT_GE(framesAfterEnd(r), timeout);
        EXPECT_LT(r.confidence, active.at(c.threshold));
        EXPECT_GE(r.confidence, c.band == kStrongCandidate ? first : second);
        if (c.band == kCandidate) {
            EXPECT_LT(r.confidence, first);
        }
    }
}

TEST(ToneModel, AStrongCandidateStartsAnEscalationInWhichTheNextStrongCandidateIsADetection)
{
    // A strong candidate's expiry starts an escalation (the escalation time less the candidate timeout, 30 frames);
    // a second strong candidate inside it is published at once as a detection. After a plain candidate's expiry
    // there is no escalation, and the same second word is held again.
    const struct {
        int firstFrames; // of each tone of the first word
        uint32_t secondFlag;
    } cases[] = {{12, 1u}, {8, 0u}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstFrames);
        const std::vector<Piece> pieces = {{1000, c.firstFrames}, {2000, c.firstFrames}, {0, 10}, {1000, 12},
                                           {2000, 12}};
        const Sound s = sound(pieces);
        const Decoded run = decode("tone", s.samples);
        ASSERT_EQ(run.results.size(), 2u);
        EXPECT_EQ(run.results[0].flag, 0u);
        EXPECT_EQ(run.results[1].flag, c.secondFlag);
        expectSpanOn(run.results[1], s.starts[3], s.ends[4]);
        // Both words score alike: the escalation, not the score, makes the second a detection.
        EXPECT_LT(run.results[1].confidence, field("tone", "hssp.svm0.default"));
    }
}

// ---- "STOP" after "ZARNI" ----

TEST(ToneModel, StopIsHeardOnlyWithinItsTimeAfterZarni)
{
    // After "ZARNI" the model also listens for "STOP" (the high tone then the low one) for 175 frames; "STOP" or
    // the timeout returns it to "ZARNI" alone, and a further "ZARNI" starts the 175 frames again. A word lasts 50
    // frames and is published 4 frames after its end (its peak stands 5 frames), so "STOP" is heard when it ends
    // within 175 frames of the end of the "ZARNI" before it: a pause below 125 frames.
    const Piece z1 = {1000, 25}, z2 = {2000, 25}, s1 = {2000, 25}, s2 = {1000, 25};
    const struct {
        const char *name;
        std::vector<Piece> pieces;
        std::vector<std::string> heard;
    } cases[] = {
        {"stop 30 frames after zarni", {z1, z2, {0, 30}, s1, s2}, {"ZARNI", "STOP"}},
        {"stop 110 frames after zarni", {z1, z2, {0, 110}, s1, s2}, {"ZARNI", "STOP"}},
        {"stop 140 frames after zarni", {z1, z2, {0, 140}, s1, s2}, {"ZARNI"}},
        {"stop 250 frames after zarni", {z1, z2, {0, 250}, s1, s2}, {"ZARNI"}},
        {"stop alone", {s1, s2}, {}},
        {"a second stop after the first", {z1, z2, {0, 30}, s1, s2, {0, 30}, s1, s2}, {"ZARNI", "STOP"}},
        {"a second zarni restarts the time", {z1, z2, {0, 60}, z1, z2, {0, 100}, s1, s2}, {"ZARNI", "ZARNI", "STOP"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Sound s = sound(c.pieces);
        const Decoded run = decode("tone_stop", s.samples);
        EXPECT_EQ(run.results.size(), c.heard.size()) << "nothing but detections is reported";
        const std::vector<Result> heard = detections(run);
        ASSERT_EQ(keywords(heard), c.heard);
    }
}

// "STOP" is switched on by the "ZARNI" detection within a row and then takes that same row: its spotter must still
// count frames with the orchestra, so that its span lies on its tones as "ZARNI"'s does (it ran one push late).
TEST(ToneModel, StopSpanLiesOnItsTonesLikeZarnis)
{
    const std::vector<Piece> pieces = {{1000, 25}, {2000, 25}, {0, 30}, {2000, 25}, {1000, 25}};
    const Sound s = sound(pieces);
    const Decoded run = decode("tone_stop", s.samples);
    const std::vector<Result> heard = detections(run);
    ASSERT_EQ(keywords(heard), (std::vector<std::string>{"ZARNI", "STOP"}));
    expectBestPath(heard[0], run, kLowTone, kHighTone, s.starts[0], s.ends[1]);
    expectBestPath(heard[1], run, kHighTone, kLowTone, s.starts[3], s.ends[4]);
}

} // namespace tone_model_test
