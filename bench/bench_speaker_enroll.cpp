// Enrollment of a new word from four 1-second recordings with three candidate pronunciations, beside the peer of the
// work it cannot avoid done alone: compiling each candidate into a one-word search, the front end over each recording
// and its noise-augmented copy, and a decoding pass of every recording through every candidate's search (each frame
// scored by the keyword network and fed to the decoder). Enrollment adds the augmentation itself and the storing of
// labelled frames.
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/SpeakerFixtures.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace bench_speaker_enroll {

constexpr int kRate = 16000;
// The same value is passed to augmentWaveform for the peer's noisy copies and to enrollment as its
// last argument.
constexpr float kAugment = 20.0f;
// Enrollment is told there are 3 candidates, and the peer compiles each of the same 3.
const char *const kCandidates[] = {".pau b a# n a n @ .pau", ".pau b a# n A: n @ .pau", ".pau b a# n A: n a# .pau"};

using Models = speaker_fixtures::CommittedSpotModels;

// Frees feature rows returned as one value block under rows[0] plus the row-pointer array; rows[0]
// is read only when rows is non-null.
void freeFrames(int16_t **rows)
{
    if (rows != nullptr)
        dbFree(rows[0]);
    dbFree(rows);
}

void BM_SpeakerEnrollBesideCompilesFrontEndAndDecoding(benchmark::State &state)
{
    const Models m;
    if (!m.complete()) {
        state.SkipWithError("the committed keyword model could not be read");
        return;
    }
    // Four seconds of recordings: the word at four speeds, each in the middle of one second of faint noise.
    std::vector<speech_render::Samples> waves;
    std::vector<const int16_t *> pointers;
    std::vector<uint32_t> lengths;
    // Each speed also serves as the noise seed, so the four recordings differ in both tempo and
    // noise.
    for (const int speed : {150, 160, 170, 180}) {
        const speech_render::Samples &said = speech_render::render("en-us+f2", "banana", kRate, speed, 50);
        // Anything longer than kRate samples would overrun the one-second buffer it is copied
        // into.
        if (said.empty() || said.size() > size_t(kRate)) {
            state.SkipWithError("no rendering of under a second");
            return;
        }
        speech_render::Samples x(size_t(kRate), 0);
        // Centres the word: a 12000-sample rendering starts at (16000 - 12000) / 2 = 2000.
        std::copy(said.begin(), said.end(), x.begin() + long((x.size() - said.size()) / 2));
        waves.push_back(speech_render::mixNoise(x, speech_render::Noise::White, 45.0, uint32_t(speed)));
    }
    for (const auto &w : waves) {
        pointers.push_back(w.data());
        lengths.push_back(uint32_t(w.size()));
    }
    // The augmented copies are made once, outside the timing, so the peer times only the front end
    // over them; they are released after the timing.
    std::vector<int16_t *> augmented;
    for (const auto &w : waves)
        augmented.push_back(augmentWaveform(w.data(), uint32_t(w.size()), speakerNoiseTable, SPEAKER_NOISE_LENGTH,
                                            kRate, nullptr, nullptr, kAugment, 0.0f, 1000.0f));
    // One scorer serves every frame of every peer pass.
    cnnScorer *scorer = cnnInit(m.net);

    uint32_t enrolled = 0, spots = 0;
    const auto [enrollTime, peerTime] = timeInTurns(
        state,
        [&] {
            // A new speaker each turn, so every enrollment starts from an empty store and all
            // turns do equal work.
            Speaker *spk = Speaker_create(1, 8, 50, 10, 39);
            char *text = Speaker_selectBestPronAndStore(
                spk, 1, 1, 0, 4, pointers.data(), lengths.data(), nullptr, nullptr, 3, kCandidates, m.mfcc, m.names,
                m.net, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0.5f, 0.05f,
                kAugment);
            // Counted so that a run where every enrollment failed is reported as skipped rather
            // than timed.
            enrolled += text != nullptr ? 1 : 0;
            dbFree(text);
            Speaker_destroy(spk);
        },
        [&] {
            std::vector<int16_t **> rows(4, nullptr);
            std::vector<uint32_t> counts(4, 0);
            uint16_t dim = 0;
            for (size_t i = 0; i < 4; ++i) {
                int16_t **aug = nullptr;
                uint32_t augCount = 0;
                // dim is overwritten by every call; all recordings share the one front end.
                waveToFeatures(nullptr, m.mfcc, pointers[i], lengths[i], &rows[i], &counts[i], &dim);
                waveToFeatures(nullptr, m.mfcc, augmented[i], lengths[i], &aug, &augCount, &dim);
                // Only the cost of featurizing the augmented copy is counted, so its rows are
                // dropped at once.
                freeFrames(aug);
            }
            for (uint32_t p = 0; p < 3; ++p) {
                searchfC *net = nullptr;
                fastSearch *f = nullptr;
                // If compiling fails, f stays null and decoding is skipped, but the free calls
                // below still run.
                compileWordSearch("word0", kCandidates[p], m.names, 0, 0, &net, &f, 0, 10.0f, 0.5f, 0.05f);
                for (size_t i = 0; f != nullptr && i < 4; ++i) {
                    resetFastSearch(f, 0);
                    for (uint32_t t = 0; t < counts[i]; ++t) {
                        cnnScoreFrame(scorer, rows[i][t], f->outputScore, nullptr);
                        for (uint32_t k = 0; k < 3; ++k)
                            f->outputScore[net->nOutputs - 3 + k] = 0;
                        updateFastSearch(f);
                        pathRecord *w = nullptr, *mk = nullptr, *s = nullptr;
                        // The final frame of each recording passes 3 instead of 2.
                        spots += checkPhrasespot(f, nullptr, t + 1 == counts[i] ? 3u : 2u, &w, &mk, &s) == 1 ? 1 : 0;
                    }
                }
                freeFastSearch(f);
                freeSearchNet(net);
            }
            for (int16_t **r : rows)
                freeFrames(r);
        });
    // Keeps the spot count live so the decoding loop is not optimized away.
    benchmark::DoNotOptimize(spots);
    // The counters below are still written when enrollment failed.
    if (enrolled == 0)
        state.SkipWithError("nothing was enrolled");
    state.counters["enroll_over_compiles_front_end_decoding"] = enrollTime / peerTime;
    // enrollTime is summed over all iterations; dividing by the iteration count gives milliseconds
    // per enrollment.
    state.counters["enroll_ms"] = 1000.0 * enrollTime / double(state.iterations());
    for (int16_t *a : augmented)
        dbFree(a);
    cnnFreeBuffers(scorer);
}
BENCHMARK(BM_SpeakerEnrollBesideCompilesFrontEndAndDecoding)->UseRealTime();

} // namespace bench_speaker_enroll
