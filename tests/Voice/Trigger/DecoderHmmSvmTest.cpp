// The HMM/SVM decoder kind driven through its five slots, built in test memory the way decoder set-up builds it (the
// image parsed, the token rings placed, the feature extractor and network built, then the kind's init). Two stored
// images: hmm_svm (seeded weights, keywords the keyword graph does not listen for) and hmm_svm_scripted (constant
// scores on which the "ZARNI" spotter fires every ten frames, tools/gen_wakeword_image.py says how). Checked here:
// pushes reach the spotters, where a detection lands in the pushed audio with and without the voice-activity gate,
// the results' metadata, thresholds, the debug hooks and the reset; and the result handler's edge cases on
// hand-made detection events.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Voice/Trigger/DecoderHmmSvm.h"
#include "Voice/Trigger/ModelImage.h"
#include "Voice/Trigger/SearchSpace.h"

namespace decoder_hmm_svm_test {

using velto::DetectionEvent;
using velto::KeywordSpan;
using velto::KeywordSpotterMachine;

const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";

std::vector<uint64_t> readImage(const std::string &path, uint64_t *bytes)
{
    std::ifstream in(kImages + path + ".bin", std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint64_t> words((raw.size() + 7) / 8);
    std::copy(raw.begin(), raw.end(), reinterpret_cast<char *>(words.data()));
    *bytes = raw.size();
    return words;
}

// What the result callback saw, texts copied.
struct Result {
    int64_t begin, end;
    std::string keyword;
    uint32_t flag;
    float confidence;
    std::string metadataKeyword, modelVersion, build;
    float scores[4];
    int64_t endMs, sinceMs, trailing;
    int64_t pushedSamples; // samples pushed when the callback ran
};

// One decoder of the kind in test memory.
struct Decoder {
    std::vector<uint64_t> image;
    uint64_t imageBytes = 0;
    vtlSModelConfig model{};
    vtlSFeatEx featEx{};
    std::vector<uint64_t> network, rings, state;
    vtlSDecoder record{};
    std::vector<Result> results;
    std::vector<uint32_t> vadEvents;
    int32_t scoreRows = 0;
    int64_t pushed = 0;

    static void takeResult(void *context, const _KeywordResult *r, const VeltoLiteMetadata *m)
    {
        auto *d = static_cast<Decoder *>(context);
        d->results.push_back({r->beginSampleIndex,
                              r->endSampleIndex,
                              r->keyword,
                              r->detectionFlag,
                              r->confidence,
                              m->keyword,
                              m->modelVersion,
                              m->engineBuild,
                              {m->scores[0], m->scores[1], m->scores[2], m->scores[3]},
                              m->endMilliseconds,
                              m->sincePreviousMilliseconds,
                              m->trailingValue,
                              d->pushed});
    }
    static void takeVad(VeltoLiteDecoderHandle context, const VeltoLiteVadEvent *event)
    {
        static_cast<Decoder *>(context)->vadEvents.push_back(event->voicePresent);
    }
    static void countScores(void *context, const constFloatVector_t *) { ++static_cast<Decoder *>(context)->scoreRows; }

    // Every set-up step's status, in order; `edit` may change the parsed records first.
    std::vector<int32_t> build(const std::string &name, int32_t useVad,
                               const std::function<void(vtlSModelConfig &)> &edit = {})
    {
        std::vector<int32_t> codes;
        image = readImage(name, &imageBytes);
        codes.push_back(vtlModelWWCfgInit(&model, image.data(), imageBytes));
        if (edit)
            edit(model);
        placeTokenRings();
        codes.push_back(vtlFeatExInit(&featEx, &model.feat));
        uint64_t size = 0;
        codes.push_back(vtlDnnGetRequiredMemSize(&model.dnn, &size));
        network.assign(size / 8 + 1, 0);
        codes.push_back(vtlDnnInit(network.data(), &size, &model.dnn));
        record.modelVersion = model.modelVersion;
        record.decoderType = model.decoderType;
        record.feat = &model.feat;
        record.scorer = &model.scorer;
        record.dnn = &model.dnn;
        record.spotter = &model.spotter.hmmSvm;
        record.featEx = &featEx;
        record.network = reinterpret_cast<vtlSDnn *>(network.data());
        state.assign(vtlDecoderHmmSvmStateBytes(&model) / 8, 0);
        record.state = state.data();
        const vtlSDecoderParts parts = {&featEx, record.network, &record};
        codes.push_back(vtlDecoderInitHmmSvm(state.data(), &parts, useVad, takeResult, takeVad, countScores, this));
        return codes;
    }

    // The rings of every keyword HMM's two searches, one after another, as decoder set-up places them.
    void placeTokenRings()
    {
        rings.assign(vtlDecoderHmmSvmTokenRingBytes(&model) / 8, 0);
        auto *next = reinterpret_cast<uint8_t *>(rings.data());
        vtlSHmmSvmSpotterConfig &spotter = model.spotter.hmmSvm;
        for (int32_t k = 0; k < 1 + (spotter.hasSecondHmm != 0 ? 1 : 0); ++k) {
            for (vtlSSingleHmmConfig &hmm : spotter.keywordHmms[k].models) {
                hmm.tokenRing = next;
                hmm.tokenRingBytes = velto::SearchSpace::tokenRingBytes(&hmm);
                next += hmm.tokenRingBytes;
            }
        }
    }

    vtlSDecoderHmmSvm &kind() { return *reinterpret_cast<vtlSDecoderHmmSvm *>(state.data()); }
    velto::VeltoKeywordSpotter &spotter() { return kind().spotter; }

    // `pushes` pushes of a 1 kHz tone at `amplitude` (0: digital silence).
    void push(int32_t pushes, double amplitude)
    {
        int16_t samples[VTL_PUSH_SAMPLES];
        for (int32_t p = 0; p < pushes; ++p) {
            for (int32_t i = 0; i < VTL_PUSH_SAMPLES; ++i)
                samples[i] = static_cast<int16_t>(
                    std::lround(amplitude * std::sin(2.0 * M_PI * 1000.0 * static_cast<double>(pushed + i) / 16000.0)));
            pushed += VTL_PUSH_SAMPLES;
            ASSERT_EQ(vtlDecoderPushAudioSamplesHmmSvm(state.data(), samples, VTL_PUSH_SAMPLES), 0);
        }
    }
};

const std::vector<int32_t> kBuilt(5, 0);

// Pushes before the front end's first 400-sample window, plus the frames a score row waits for (the stacker's right
// context, the rest of the W-row window) and those the likelihood-ratio peak stands before it is judged (hold - 1):
// a detection is reported this many samples after the end of its span.
int64_t reportingDelay(const vtlSModelConfig &model)
{
    const int64_t frames =
        2 + model.feat.stackRight + (model.scorer.windowRows - 1) + (model.spotter.hmmSvm.keywordHmms[0].hold - 1);
    return frames * VTL_PUSH_SAMPLES;
}

TEST(DecoderHmmSvm, SizesFollowTheImagesSearches)
{
    // Each SHMM asks for tokens per frame x frames in its ring tokens of 12 bytes (the images' .fields files): four
    // SHMMs of 32 x 150 in hmm_svm, four of 8 x 8 in hmm_svm_scripted, two when the model has one keyword HMM.
    struct Case {
        const char *image;
        uint64_t ringBytes;
    };
    const Case cases[] = {{"hmm_svm", 4 * 32 * 150 * 12},
                          {"hmm_svm_scripted", 4 * 8 * 8 * 12},
                          {"variants/one_keyword_hmm_without_svm", 2 * 32 * 150 * 12},
                          {"multi_target", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        uint64_t bytes = 0;
        const std::vector<uint64_t> image = readImage(c.image, &bytes);
        auto model = std::make_unique<vtlSModelConfig>();
        ASSERT_EQ(vtlModelWWCfgInit(model.get(), image.data(), bytes), 0);
        EXPECT_EQ(vtlDecoderHmmSvmTokenRingBytes(model.get()), c.ringBytes);
        const uint64_t state = vtlDecoderHmmSvmStateBytes(model.get());
        EXPECT_EQ(state % 8, 0u);
        EXPECT_EQ(state == 0, c.ringBytes == 0);
    }
    EXPECT_EQ(vtlDecoderHmmSvmStateBytes(nullptr), 0u);
    EXPECT_EQ(vtlDecoderHmmSvmTokenRingBytes(nullptr), 0u);
}

TEST(DecoderHmmSvm, InitRefusesWhatItCannotBuild)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("hmm_svm_scripted", 0), kBuilt);
    const vtlSDecoderParts parts = {&d->featEx, d->record.network, &d->record};
    const vtlSDecoderParts noNetwork = {&d->featEx, nullptr, &d->record};
    const vtlSDecoderParts noRecord = {&d->featEx, d->record.network, nullptr};
    EXPECT_EQ(vtlDecoderInitHmmSvm(nullptr, &parts, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), nullptr, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), &noNetwork, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), &noRecord, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    d->record.decoderType = VTL_DECODER_MULTI_TARGET;
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), &parts, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    d->record.decoderType = VTL_DECODER_HMM_SVM;
    // A score stride the classifiers cannot read builds no spotter.
    d->model.scorer.orchestraValue = 49;
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), &parts, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 2);
    EXPECT_FALSE(d->spotter().isReady());
    d->model.scorer.orchestraValue = 50;
    EXPECT_EQ(vtlDecoderInitHmmSvm(d->state.data(), &parts, 0, Decoder::takeResult, nullptr, nullptr, d.get()), 0);
    EXPECT_TRUE(d->spotter().isReady());
}

TEST(DecoderHmmSvm, EveryFeatureFrameReachesTheOrchestraAndOnlyNamedKeywordsAreListenedFor)
{
    // hmm_svm names its keywords "hey_kve" and "stop": the keyword graph listens for "ZARNI" first, so no spotter of
    // that model ever runs, while every frame is still scored and counted.
    struct Case {
        const char *image;
        int64_t spotterFrames;
    };
    const Case cases[] = {{"hmm_svm", 0}, {"hmm_svm_scripted", 98 - 1 - 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        auto d = std::make_unique<Decoder>();
        ASSERT_EQ(d->build(c.image, 0), kBuilt);
        d->push(100, 3000.0);
        // 100 pushes make 98 frames; R of them wait for context and W - 1 rows for the window to fill.
        const int32_t rows = 98 - d->model.feat.stackRight - (d->model.scorer.windowRows - 1);
        EXPECT_EQ(d->scoreRows, rows);
        EXPECT_EQ(d->spotter().orchestra().frameCounter(), rows);
        EXPECT_EQ(d->spotter().spotter(0).frameCounter(), c.spotterFrames);
        EXPECT_EQ(d->results.empty(), c.spotterFrames == 0);
    }
}

TEST(DecoderHmmSvm, DetectionsLandOnThePushedAudioWithTheirMetadata)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("hmm_svm_scripted", 0), kBuilt);
    d->push(100, 3000.0);
    ASSERT_GE(d->results.size(), 5u);
    const int64_t delay = reportingDelay(d->model);
    int64_t previousBegin = -1;
    for (const Result &r : d->results) {
        SCOPED_TRACE("detection ending at " + std::to_string(r.end));
        EXPECT_EQ(r.pushedSamples - r.end, delay);
        EXPECT_EQ(r.end - r.begin, VTL_PUSH_SAMPLES); // the keyword path is one frame long
        EXPECT_EQ(r.keyword, "ZARNI");
        EXPECT_EQ(r.flag, 1u);
        EXPECT_EQ(r.confidence, 12.0f);
        EXPECT_EQ(r.metadataKeyword, "ZARNI");
        EXPECT_EQ(r.modelVersion, "kve-hmm-svm-scripted-1");
        EXPECT_EQ(r.build, "1.0.2-3c0bc57");
        // Likelihood ratio, SVM score, threshold a of "ZARNI", the SVM's active threshold.
        const std::vector<float> scores(r.scores, r.scores + 4);
        EXPECT_EQ(scores, (std::vector<float>{12.0f, 12.0f, 10.0f, 10.0f}));
        EXPECT_EQ(r.endMs, r.end / 16);
        EXPECT_EQ(r.sinceMs, previousBegin < 0 ? -1 : (r.begin - previousBegin) / 16);
        EXPECT_EQ(r.trailing, 0);
        previousBegin = r.begin;
    }
    // The first detection moved the graph on: "STOP" is listened for as well.
    EXPECT_EQ(d->spotter().machine().currentState(), KeywordSpotterMachine::kWakeWordHeard);
    EXPECT_TRUE(d->spotter().orchestra().isActive("STOP"));
}

TEST(DecoderHmmSvm, FramesTheGateDroppedStillCountTowardsThePosition)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("hmm_svm_scripted", 1), kBuilt);
    ASSERT_EQ(d->vadEvents, std::vector<uint32_t>{1}); // the gate's initial state
    // A tone, then silence well past the gate's 150-frame minimum and 50 silent frames, then the tone again.
    d->push(60, 8000.0);
    d->push(400, 0.0);
    const size_t beforeGap = d->results.size();
    d->push(100, 8000.0);
    EXPECT_EQ(d->vadEvents, (std::vector<uint32_t>{1, 0, 1}));
    const int64_t dropped = d->kind().frontEnd.gate.droppedFrames;
    EXPECT_GT(dropped, 100);
    ASSERT_GT(d->results.size(), beforeGap + 2);
    const int64_t delay = reportingDelay(d->model);
    // Detections whose span and report both follow the gap sit exactly where they were heard.
    for (size_t k = beforeGap + 1; k < d->results.size(); ++k) {
        SCOPED_TRACE("detection " + std::to_string(k));
        EXPECT_EQ(d->results[k].pushedSamples - d->results[k].end, delay);
        EXPECT_GT(d->results[k].begin, 460 * VTL_PUSH_SAMPLES);
    }
}

TEST(DecoderHmmSvm, ResetScoresThePendingFramesAndReturnsToTheInitialState)
{
    // The image's rows join three frames (±1); a front end without context passes every frame on alone (the rows'
    // other 40 values are zero, which this network does not read).
    static const int32_t kOneFrame[] = {0};
    struct Case {
        const char *what;
        std::function<void(vtlSModelConfig &)> edit;
    };
    const Case cases[] = {
        {"rows of three frames", {}},
        {"rows of one frame",
         [](vtlSModelConfig &m) {
             m.feat.stackLeft = 0;
             m.feat.stackRight = 0;
             m.feat.stackOffsets = kOneFrame;
             m.feat.stackOffsetCount = 1;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto d = std::make_unique<Decoder>();
        ASSERT_EQ(d->build("hmm_svm_scripted", 1, c.edit), kBuilt);
        d->push(100, 8000.0);
        ASSERT_EQ(d->spotter().machine().currentState(), KeywordSpotterMachine::kWakeWordHeard);
        const size_t vadBefore = d->vadEvents.size();
        const int64_t dropped = d->kind().frontEnd.gate.droppedFrames;
        vtlDecoderResetHmmSvm(d->state.data());
        // Every frame the gate passed is scored (100 pushes make 98 frames).
        EXPECT_EQ(d->scoreRows, 98 - dropped);
        EXPECT_EQ(d->spotter().machine().currentState(), KeywordSpotterMachine::kInitialState);
        EXPECT_EQ(d->spotter().orchestra().frameCounter(), 0);
        EXPECT_EQ(d->spotter().spotter(0).frameCounter(), 0);
        EXPECT_TRUE(d->spotter().orchestra().isActive("ZARNI"));
        EXPECT_FALSE(d->spotter().orchestra().isActive("STOP"));
        ASSERT_EQ(d->vadEvents.size(), vadBefore + 1);
        EXPECT_EQ(d->vadEvents.back(), 1u); // the front end starts afresh with the gate open
        // After the reset the front end needs its first window again before frames flow.
        const int32_t rows = d->scoreRows;
        d->push(2, 8000.0);
        EXPECT_EQ(d->scoreRows, rows);
    }
}

TEST(DecoderHmmSvm, ThresholdUpdatesMoveOnlyThePrimarySvm)
{
    // "ZARNI"'s SVM maps 1..1000 onto low 6, default 10 (at 500) and high 14; "STOP"'s SVM has the same thresholds.
    struct Case {
        const char *keyword;
        int32_t value;
        int32_t code;
        float primary;
    };
    const Case cases[] = {
        {nullptr, 1000, 0, 14.0f}, {"ZARNI", 1, 0, 6.0f}, {"ZARNI", 500, 0, 10.0f}, {"STOP", 1000, 1, 10.0f},
        {"zarni", 1000, 1, 10.0f}, {"", 1000, 1, 10.0f},  {nullptr, 0, 1, 10.0f},   {"ZARNI", 1001, 1, 10.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.keyword != nullptr ? c.keyword : "(null)") + " " + std::to_string(c.value));
        auto d = std::make_unique<Decoder>();
        ASSERT_EQ(d->build("hmm_svm_scripted", 0), kBuilt);
        EXPECT_EQ(vtlDecoderUpdateDetectionThresholdHmmSvm(d->state.data(), c.keyword, c.value), c.code);
        EXPECT_EQ(d->model.spotter.hmmSvm.svms[0].activeThreshold, c.primary);
        EXPECT_EQ(d->model.spotter.hmmSvm.svms[1].activeThreshold, 10.0f);
        EXPECT_EQ(d->spotter().detectionHandler().svmThreshold(), c.primary);
    }
}

TEST(DecoderHmmSvm, ARaisedThresholdTurnsDetectionsIntoEscalations)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("hmm_svm_scripted", 0), kBuilt);
    ASSERT_EQ(vtlDecoderUpdateDetectionThresholdHmmSvm(d->state.data(), nullptr, 1000), 0);
    d->push(100, 3000.0);
    // The SVM's 12 falls short of 14 but reaches the first secondary threshold 5: a strong candidate whose timeout
    // begins an escalation (type 2, flag 0). Type 4 (flag 1) follows as the escalation's detection, which neither
    // restarts the spotter nor moves the graph: every escalation ends that way, and the next candidate begins the next
    // one.
    ASSERT_GE(d->results.size(), 4u);
    const int64_t delay = reportingDelay(d->model);
    const int64_t candidateTimeout = d->model.spotter.hmmSvm.keywordHmms[0].candidateTimeout * VTL_PUSH_SAMPLES;
    for (size_t k = 0; k < d->results.size(); ++k) {
        SCOPED_TRACE("result " + std::to_string(k));
        const Result &r = d->results[k];
        EXPECT_EQ(r.flag, k % 2);
        // A held candidate is reported when its timeout runs out; a detection as soon as it is judged.
        EXPECT_EQ(r.pushedSamples - r.end, r.flag == 0 ? delay + candidateTimeout : delay);
        EXPECT_EQ(r.scores[3], 14.0f);
    }
    EXPECT_FALSE(d->spotter().orchestra().isActive("STOP"));
    EXPECT_EQ(d->spotter().machine().currentState(), KeywordSpotterMachine::kInitialState);
}

TEST(DecoderHmmSvm, AModelWhosePrimaryKeywordHasNoSvmBuildsAndRefusesThresholds)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("variants/one_keyword_hmm_without_svm", 0), kBuilt);
    EXPECT_EQ(d->spotter().orchestra().spotterCount(), 1);
    EXPECT_EQ(vtlDecoderUpdateDetectionThresholdHmmSvm(d->state.data(), nullptr, 700), 1);
    EXPECT_EQ(vtlDecoderUpdateDetectionThresholdHmmSvm(d->state.data(), "hey_kve", 700), 1);
    d->push(20, 3000.0);
    EXPECT_EQ(d->scoreRows, 18 - d->model.feat.stackRight - (d->model.scorer.windowRows - 1));
}

TEST(DecoderHmmSvm, DebugObserversHookIntoEverySpotterOnce)
{
    auto d = std::make_unique<Decoder>();
    ASSERT_EQ(d->build("hmm_svm_scripted", 0), kBuilt);
    velto::VeltoKeywordSpotter &s = d->spotter();
    const int32_t segmentation[2] = {s.spotter(0).segmentationPublisher().observerCount(),
                                     s.spotter(1).segmentationPublisher().observerCount()};
    const int32_t classification[2] = {s.spotter(0).classifier()->observerCount(),
                                       s.spotter(1).classifier()->observerCount()};
    for (int call = 0; call < 3; ++call)
        vtlDecoderRegisterDebugObserversHmmSvm(d->state.data());
    for (int32_t k = 0; k < 2; ++k) {
        EXPECT_EQ(s.spotter(k).segmentationPublisher().observerCount(), segmentation[k] + 1);
        EXPECT_EQ(s.spotter(k).classifier()->observerCount(), classification[k] + 1);
    }
    EXPECT_EQ(s.segmentationHandler().frameShift(), 160u);
    EXPECT_EQ(s.classificationHandler().frameShift(), 160u);
    // The hooks change nothing the caller sees.
    d->push(100, 3000.0);
    auto plain = std::make_unique<Decoder>();
    ASSERT_EQ(plain->build("hmm_svm_scripted", 0), kBuilt);
    plain->push(100, 3000.0);
    ASSERT_EQ(d->results.size(), plain->results.size());
    for (size_t k = 0; k < d->results.size(); ++k)
        EXPECT_EQ(d->results[k].end, plain->results[k].end);
}

TEST(DecoderHmmSvm, TheResultHandlerNamesPlacesAndFlagsEveryEventType)
{
    // Symbols: label 7 twice (the last entry names it), label 9 once; label 4 is in no entry.
    const vtlSSymbolEntry entries[] = {{"first", 7}, {"stop", 9}, {"second", 7}};
    const vtlSSymbolTableConfig symbols = {3, entries};
    struct Case {
        uint32_t type;
        int32_t label;
        int64_t beginFrame, endFrame, dropped;
        uint32_t flag;
        const char *keyword;
        int64_t sinceMs;
    };
    // Begin sample = (dropped + begin frame) x 160; the time since the previous begin is 0 when it is not later.
    const Case cases[] = {
        {3, 7, 10, 20, 0, 1, "second", -1},
        {4, 9, 30, 35, 5, 1, "stop", (5600 - 1600) / 16},
        {0, 4, 30, 35, 5, 0, "", 0},
        {1, 7, 40, 41, 5, 0, "second", (7200 - 5600) / 16},
        {2, 7, 50, 60, 100, 0, "second", (24000 - 7200) / 16},
    };
    std::vector<Result> results;
    int64_t dropped = 0;
    velto::DetectionEventHandler handler;
    handler.init({[](void *context, const _KeywordResult *r, const VeltoLiteMetadata *m) {
                      static_cast<std::vector<Result> *>(context)->push_back(
                          {r->beginSampleIndex,
                           r->endSampleIndex,
                           r->keyword,
                           r->detectionFlag,
                           r->confidence,
                           m->keyword,
                           m->modelVersion,
                           m->engineBuild,
                           {m->scores[0], m->scores[1], m->scores[2], m->scores[3]},
                           m->endMilliseconds,
                           m->sincePreviousMilliseconds,
                           m->trailingValue,
                           0});
                  },
                  &results, &dropped, &symbols, 160, 16, "model-7", 1.5f, 0.25f});
    for (const Case &c : cases) {
        dropped = c.dropped;
        const KeywordSpan span = {"KHMM-NAME", c.beginFrame, c.endFrame, c.label};
        const DetectionEvent event = {&span, static_cast<DetectionEvent::DetectionType>(c.type), 3.5f, -0.75f, 0.5f};
        handler.processPayload(&event);
    }
    ASSERT_EQ(results.size(), std::size(cases));
    for (size_t k = 0; k < results.size(); ++k) {
        const Case &c = cases[k];
        const Result &r = results[k];
        SCOPED_TRACE("type " + std::to_string(c.type));
        EXPECT_EQ(r.begin, (c.dropped + c.beginFrame) * 160);
        EXPECT_EQ(r.end, (c.dropped + c.endFrame) * 160);
        EXPECT_EQ(r.keyword, c.keyword);
        EXPECT_EQ(r.metadataKeyword, "KHMM-NAME");
        EXPECT_EQ(r.flag, c.flag);
        EXPECT_EQ(r.confidence, -0.75f);
        EXPECT_EQ(std::vector<float>(r.scores, r.scores + 4), (std::vector<float>{3.5f, -0.75f, 1.5f, 0.25f}));
        EXPECT_EQ(r.modelVersion, "model-7");
        EXPECT_EQ(r.endMs, r.end / 16);
        EXPECT_EQ(r.sinceMs, c.sinceMs);
    }
}

} // namespace decoder_hmm_svm_test
