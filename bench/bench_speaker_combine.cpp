// The combined search of the committed phrases and an enrolled word decoding one second of speech, beside its peer:
// the phrase search and the word search decoding the same second apart. Both sides read frames scored beforehand
// (the joined model's scores for the combined decoder, the committed model's for the two apart), so the ratio is
// the decoders' alone; the target is at most 1.2.
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "support/SpeakerFixtures.h"

#include <algorithm>
#include <vector>

namespace bench_speaker_combine {

constexpr int kRate = 16000;
constexpr uint16_t kDelayMs = 300;
constexpr int16_t kGarbage = -544;
constexpr uint32_t kFramesPerSecond = 100;

using Models = speaker_fixtures::CommittedSpotModels;
using Scores = std::vector<std::vector<int16_t>>;

Scores scoreFrames(const cnnC *model, const std::vector<std::vector<int16_t>> &frames)
{
    Scores out;
    cnnScorer *scorer = cnnInit(const_cast<cnnC *>(model));
    for (const auto &frame : frames) {
        out.emplace_back(model->sizes[2]);
        cnnScoreFrame(scorer, frame.data(), out.back().data(), nullptr);
    }
    cnnFreeBuffers(scorer);
    return out;
}

// Feeds the scored frames to the decoder from a fresh utterance, asking for a spot after every frame.
uint32_t decode(fastSearch *decoder, const Scores &scores)
{
    uint32_t found = 0;
    const uint32_t outputs = decoder->net->nOutputs;
    resetFastSearch(decoder, 0);
    for (const auto &frame : scores) {
        std::copy(frame.begin(), frame.end(), decoder->outputScore);
        for (uint32_t k = 0; k < 3; ++k)
            decoder->outputScore[outputs - 3 + k] = kGarbage;
        updateFastSearch(decoder);
        pathRecord *w = nullptr, *mk = nullptr, *st = nullptr;
        found += checkPhrasespot(decoder, nullptr, 0, &w, &mk, &st) == 1 ? 1 : 0;
    }
    return found;
}

void BM_SpeakerCombinedSearchBesideTheTwoApart(benchmark::State &state)
{
    const Models m;
    if (!m.complete()) {
        state.SkipWithError("the committed keyword model could not be read");
        return;
    }
    // The phrases as the recognizer reads a search: the stored version 12, which a compiled word search can join
    // (neither holds a phrase's short last phone back).
    qhvRecog_t *recog =
        qhvRecogCreateFromFile(m.session, (speaker_fixtures::kModels + "spot.model").c_str(), 1600, 0, 0);
    qhvSearch_t *first =
        recog != nullptr
            ? qhvSearchCreateFromFile(m.session, recog, (speaker_fixtures::kModels + "spot-v12.search").c_str(), 0)
            : nullptr;
    // Apart, the phrases run on a decoder with the settings the combined decoder takes over from the word's: the same
    // trace flags, beams and penalties on both sides.
    nnNames *names[1] = {m.names};
    fastSearch *phrases = first != nullptr ? initFastSearch(first->net, names, 7, 0, kDelayMs, 0, 1.0f, 1000.0f,
                                                            1000.0f, 0.5f, 0.05f)
                                           : nullptr;
    searchfC *wordNet = nullptr;
    fastSearch *word = nullptr;
    compileWordSearch("banana", ".pau,15,90 b a# n a n @ .pau,15,90", m.names, 0, 0, &wordNet, &word, 0, 10.0f, 0.5f,
                      0.05f);
    fastSearch *combined = nullptr;
    cnnC *joinedModel = nullptr;
    qhvSearch_t second{};
    second.net = wordNet;
    second.fast = word;
    if (word != nullptr)
        configureFastSearch(word, 2, 0, kDelayMs);
    if (word == nullptr || phrases == nullptr ||
        combinePrunedCnnSearch(first, &second, m.net, m.net, nullptr, nullptr, &combined, &joinedModel, kDelayMs,
                               0) != 1) {
        state.SkipWithError("the searches could not be made");
    } else {
        // One second of speech: a phrase and the word, in a voice the model never heard.
        const speech_render::Samples said = speech_render::mixNoise(
            speech_render::render("en-us+f2", "lights off banana", kRate, 190, 50), speech_render::Noise::Pink, 25.0,
            3);
        int16_t **rows = nullptr;
        uint32_t count = 0;
        uint16_t dim = 0;
        waveToFeatures(nullptr, m.mfcc, said.data(), uint32_t(said.size()), &rows, &count, &dim);
        std::vector<std::vector<int16_t>> frames;
        for (uint32_t t = 0; t < std::min(count, kFramesPerSecond); ++t)
            frames.emplace_back(rows[t], rows[t] + dim);
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
        while (!frames.empty() && frames.size() < kFramesPerSecond)
            frames.push_back(frames[frames.size() % count]);
        const Scores committed = scoreFrames(m.net, frames);
        const Scores joined = scoreFrames(joinedModel, frames);
        uint32_t spots = 0;
        const auto [combinedTime, apartTime] = timeInTurns(
            state, [&] { spots += decode(combined, joined); },
            [&] { spots += decode(phrases, committed) + decode(word, committed); });
        benchmark::DoNotOptimize(spots);
        state.counters["combined_over_apart"] = combinedTime / apartTime;
        state.counters["combined_us_per_second"] = 1e6 * combinedTime / double(state.iterations());
    }
    cnnFree(joinedModel);
    fastSearchFreeWithNet(combined);
    freeFastSearch(word);
    freeSearchNet(wordNet);
    freeFastSearch(phrases);
    qhvSearchDestroy(first);
    qhvRecogDestroy(recog);
}
BENCHMARK(BM_SpeakerCombinedSearchBesideTheTwoApart)->UseRealTime();

} // namespace bench_speaker_combine
