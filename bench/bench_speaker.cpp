// The speaker object's ring taken out as one utterance in time order: a full 2000-frame ring of 39 values whose
// utterance wraps its end, beside one memcpy of the ring's bytes into a block already held (the floor: every byte
// is copied once either way; the linearised copy also takes its two blocks and lays the row view).
#include "BenchReport.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "support/SpeakerFixtures.h"

#include <cstring>
#include <vector>

namespace bench_speaker {

void BM_SpeakerLinearizeBesideMemcpy(benchmark::State &state)
{
    Speaker *spk = Speaker_create(1, 3, 100, 10, 39);
    if (spk == nullptr || spk->featBufLen != 2000) {
        state.SkipWithError("no 2000-frame speaker object");
        Speaker_destroy(spk);
        return;
    }
    const size_t values = spk->bufValues;
    for (size_t i = 0; i < values; ++i)
        spk->featBuf[i] = static_cast<int16_t>(i * 7);
    // The utterance fills the ring and ends mid-way, so the copy runs in two parts.
    speaker_fixtures::setOneSegment(spk, 0, 2000, 1);
    spk->featStopIdx = 1233;
    std::vector<int16_t> flat(values);
    uint32_t frames = 0;
    const auto [linearTime, copyTime] = timeInTurns(
        state,
        [&] {
            uint16_t dim = 0;
            int16_t **rows = Speaker_linearizeData(spk, &frames, &dim);
            benchmark::DoNotOptimize(rows);
            if (rows != nullptr) {
                dbFree(rows[0]);
                dbFree(rows);
            }
        },
        [&] {
            std::memcpy(flat.data(), spk->featBuf, values * sizeof(int16_t));
            benchmark::DoNotOptimize(flat.data());
        });
    if (frames != 2000)
        state.SkipWithError("the ring was not taken out whole");
    state.counters["linearize_over_memcpy"] = linearTime / copyTime;
    Speaker_destroy(spk);
}
BENCHMARK(BM_SpeakerLinearizeBesideMemcpy)->UseRealTime();

} // namespace bench_speaker
