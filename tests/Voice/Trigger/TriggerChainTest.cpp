// The wake-word engine's stages joined as a decoder joins them, from the records a stored image parses into: the
// front end's frames are stacked, windowed and scored by the image's network. Each stage is checked against its own
// model elsewhere; here the records one stage's parse writes must fit the next stage's set-up, and every frame the
// front end gives must come out as exactly one score row once the pipeline is flushed.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Voice/Trigger/FrontEnd.h"
#include "Voice/Trigger/ModelImage.h"
#include "Voice/Trigger/Pipeline.h"

namespace trigger_chain_test {

const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";

// A whole image, kept 8-byte aligned as a decoder's caller keeps it.
std::vector<uint64_t> readImage(const std::string &name, uint64_t *bytes)
{
    std::ifstream in(kImages + name + ".bin", std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint64_t> words((raw.size() + 7) / 8);
    std::copy(raw.begin(), raw.end(), reinterpret_cast<char *>(words.data()));
    *bytes = raw.size();
    return words;
}

// The pipeline of one decoder, built from a parsed image, with a tally of the score rows that reach the spotter.
struct Chain {
    vtlSModelConfig model{};
    vtlSFeatEx featEx{};
    vtlSDecoderFrontend frontEnd{};
    std::vector<uint64_t> networkRegion;
    vtlSDnnEvaluator evaluator{};
    vtlSSlidingFeatureWindow window{};
    vtlSBatchScorer batch{};
    vtlSSlidingFeatureWindowScorer scorer{};
    vtlSFrameStacker stacker{};
    int frames = 0;
    int scoreRows = 0;
    bool finiteScores = true;

    static void countRow(void *context, const constFloatVector_t *row)
    {
        auto *chain = static_cast<Chain *>(context);
        ++chain->scoreRows;
        for (uint32_t j = 0; j < row->count; ++j)
            chain->finiteScores = chain->finiteScores && std::isfinite(row->data[j]);
    }
    static void takeFrame(void *context, const constSFixVector_t *frame)
    {
        auto *chain = static_cast<Chain *>(context);
        ++chain->frames;
        vtlFrameStackerprocessPayload(&chain->stacker, frame);
    }

    // Every set-up call's status, in order, so a refusal names its stage.
    std::vector<int32_t> build(const void *image, uint64_t bytes)
    {
        std::vector<int32_t> codes;
        codes.push_back(vtlModelWWCfgInit(&model, image, bytes));
        codes.push_back(vtlFeatExInit(&featEx, &model.feat));
        codes.push_back(vtlDecoderFrontendInit(&frontEnd, &model.feat, &featEx, 0, nullptr, nullptr));
        uint64_t size = 0;
        codes.push_back(vtlDnnGetRequiredMemSize(&model.dnn, &size));
        networkRegion.assign((size + 7) / 8, 0);
        codes.push_back(vtlDnnInit(networkRegion.data(), &size, &model.dnn));
        auto *network = reinterpret_cast<vtlSDnn *>(networkRegion.data());
        const vtlSScorerConfig &s = model.scorer;
        vtlDnnEvaluatorInit(&evaluator, s.scale, network, s.windowRows);
        codes.push_back(vtlSlidingFeatureWindowInit(&window, s.windowRows, model.feat.windowRowLength));
        codes.push_back(vtlBatchScorerInit(&batch, vtlDnnGetOutputDim(network), &evaluator, &window, s.frameSkip));
        const vtlSScoreObserver observer{countRow, this, nullptr, nullptr, nullptr};
        vtlSlidingFeatureWindowScorerInit(&scorer, &window, &batch, &observer);
        codes.push_back(vtlFrameStackerInit(&stacker, &scorer, model.feat.featureCount, model.feat.stackOffsets,
                                            model.feat.stackOffsetCount, model.feat.stackLeft,
                                            model.feat.stackRight));
        return codes;
    }
};

class TriggerChain : public testing::TestWithParam<const char *> {};

TEST_P(TriggerChain, ScoresEveryFrameOfTheFrontEndOnceFlushed)
{
    uint64_t bytes = 0;
    const std::vector<uint64_t> image = readImage(GetParam(), &bytes);
    auto chain = std::make_unique<Chain>();
    ASSERT_EQ(chain->build(image.data(), bytes), std::vector<int32_t>(8, 0));

    // One second of a rising tone at about -20 dBFS: 100 pushes, 98 windows.
    constexpr int kPushes = 100;
    std::vector<int16_t> push(VTL_PUSH_SAMPLES);
    double phase = 0.0;
    for (int p = 0; p < kPushes; ++p) {
        for (auto &s : push) {
            phase += 2.0 * M_PI * (200.0 + 30.0 * p) / 16000.0;
            s = static_cast<int16_t>(std::lround(3000.0 * std::sin(phase)));
        }
        ASSERT_EQ(vtlDecoderFrontendPushAudioSamples(&chain->frontEnd, push.data(), VTL_PUSH_SAMPLES, chain.get(),
                                                     Chain::takeFrame),
                  VTL_FRONTEND_OK);
    }
    EXPECT_EQ(chain->frames, kPushes - 2);
    // The newest R frames wait for their right context and the window's first W - 1 rows for the window to fill.
    EXPECT_EQ(chain->scoreRows, chain->frames - chain->model.feat.stackRight - (chain->model.scorer.windowRows - 1));
    vtlFrameStackerFlush(&chain->stacker);
    EXPECT_EQ(chain->scoreRows, chain->frames);
    EXPECT_TRUE(chain->finiteScores);
}

INSTANTIATE_TEST_SUITE_P(KindZeroImages, TriggerChain, testing::Values("multi_target", "multi_target_v1", "hmm_svm"));

} // namespace trigger_chain_test
