// Verification of a 2-second utterance ("open the door" in a voice, padded with quiet) against a subject holding the
// committed keyword network and an anti network, beside the peer of scoring each frame once with the network and
// decoding it once through the phrase search: verification aligns (one scoring and decoding pass) and then scores
// the aligned state of each frame under both networks, so its cost is a small multiple of the peer's.
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "support/SpeakerFixtures.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace bench_speaker_verify {

constexpr int kRate = 16000;

using Models = speaker_fixtures::CommittedSpotModels;

// Scores one frame for the decoder and advances it: the peer's work per frame, and the first pass of verification.
bool scoreAndDecode(cnnScorer *scorer, fastSearch *f, const int16_t *frame, bool last)
{
    cnnScoreFrame(scorer, frame, f->outputScore, nullptr);
    for (uint32_t k = 0; k < 3; ++k)
        f->outputScore[f->net->nOutputs - 3 + k] = 0;
    updateFastSearch(f);
    pathRecord *w = nullptr, *m = nullptr, *s = nullptr;
    return checkPhrasespot(f, nullptr, last ? 3u : 2u, &w, &m, &s) == 1;
}

void BM_SpeakerVerifyBesideScoringAndDecoding(benchmark::State &state)
{
    const Models m;
    if (m.names == nullptr || m.net == nullptr || m.mfcc == nullptr || m.phrases == nullptr) {
        state.SkipWithError("the committed keyword model could not be read");
        return;
    }
    // Two seconds: the rendering in the middle of quiet.
    const speech_render::Samples &said = speech_render::render("en-us+m4", "open the door", kRate, 160, 50);
    if (said.empty() || said.size() > size_t(2 * kRate)) {
        state.SkipWithError("no rendering of under two seconds");
        return;
    }
    speech_render::Samples x(size_t(2 * kRate), 0);
    std::copy(said.begin(), said.end(), x.begin() + long((x.size() - said.size()) / 2));
    imfccddState *front = imfccddInit(m.mfcc);
    int16_t **rows = nullptr;
    uint32_t count = 0, width = 0;
    imfccddGetFeats(front, m.mfcc, 0, x.data(), uint32_t(x.size()), &rows, &count, &width, nullptr);
    imfccddFree(front);

    nnNames *blocks[1] = {m.names};
    fastSearch *f = initFastSearch(m.phrases, blocks, 4, 0, 0, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    cnnScorer *scorer = cnnInit(m.net);
    Speaker *spk = Speaker_create(1, 3, 40, 10, int16_t(width));
    if (rows == nullptr || f == nullptr || scorer == nullptr || spk == nullptr || count > uint32_t(spk->featBufLen)) {
        state.SkipWithError("no frames, decoder or speaker object");
        fexFreeArray(rows);
        freeFastSearch(f);
        cnnFreeBuffers(scorer);
        Speaker_destroy(spk);
        return;
    }
    // The current utterance: every frame, aligned to one category (the alignment pass replaces it).
    for (uint32_t t = 0; t < count; ++t)
        std::memcpy(spk->featRows[t], rows[t], width * sizeof(int16_t));
    speaker_fixtures::setOneSegment(spk, 0, int(count), 0);
    spk->featStopIdx = int16_t(count - 1);
    spkrSubject &subject = spk->subjects[0];
    subject.net = m.netCopy();
    subject.nNet = 1;
    subject.antiNet = m.netCopy();
    subject.nAntiNet = 1;
    subject.adapted = 1;

    float diff = 0.0f, own = 0.0f, anti = 0.0f;
    uint32_t spots = 0;
    const auto [verifyTime, peerTime] = timeInTurns(
        state, [&] { Speaker_verify(spk, 1, f, nullptr, &diff, &own, &anti, nullptr); },
        [&] {
            resetFastSearch(f, 0);
            for (uint32_t t = 0; t < count; ++t)
                spots += scoreAndDecode(scorer, f, rows[t], t + 1 == count) ? 1 : 0;
        });
    benchmark::DoNotOptimize(spots);
    if (!(own > 0.0f))
        state.SkipWithError("the utterance was not aligned");
    state.counters["frames"] = count;
    state.counters["verify_over_score_and_decode"] = verifyTime / peerTime;
    state.counters["verify_x_realtime"] = 2.0 * double(state.iterations()) / verifyTime;
    fexFreeArray(rows);
    freeFastSearch(f);
    cnnFreeBuffers(scorer);
    Speaker_destroy(spk);
}
BENCHMARK(BM_SpeakerVerifyBesideScoringAndDecoding)->UseRealTime();

} // namespace bench_speaker_verify
