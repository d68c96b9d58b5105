// The enrollment recording checks over three 2-second recordings (every check, with the alignments enrollment
// passes, and without them, when the level analysis finds the speech), timed in turns beside the MFCC front end alone
// over the same audio into buffers already held: the checks' own work is the clipping scan, the energy statistics
// and the scores on top of the features they need.
#include <benchmark/benchmark.h>

#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "BenchReport.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace bench_speaker_checks {

constexpr int kRecordings = 3;
constexpr uint32_t kSamples = 32000;

// Half a second of room noise, a second of a voiced buzz whose level and pitch move like a word, half a second of
// room noise again.
std::vector<int16_t> recording(unsigned seed)
{
    const std::vector<float> noise = whiteNoise(kSamples, seed);
    std::vector<int16_t> x(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
        const double t = double(i) / 16000.0;
        double v = 60.0 * noise[i];
        if (t >= 0.5 && t < 1.5) {
            const double envelope = std::sin(M_PI * (t - 0.5)) * (0.6 + 0.4 * std::sin(2.0 * M_PI * 3.0 * t));
            const double pitch = 120.0 + 30.0 * std::sin(2.0 * M_PI * t);
            v += 9000.0 * envelope * (std::sin(2.0 * M_PI * pitch * t) + 0.5 * std::sin(4.0 * M_PI * pitch * t));
        }
        x[i] = int16_t(std::lround(v));
    }
    return x;
}

void checksBesideFrontEnd(benchmark::State &state, bool aligned)
{
    imfccddParams params{10.0f, 25.0f, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32};
    imfccddTables *tables = imfccddBuildTables(&params);
    imfccddState *extractor = imfccddInit(tables);
    if (extractor == nullptr) {
        state.SkipWithError("no MFCC front end");
        imfccddFreeTables(tables);
        return;
    }
    std::vector<std::vector<int16_t>> wavs;
    std::vector<const int16_t *> pointers;
    std::vector<uint32_t> lengths;
    std::vector<pathRecord *> alignments;
    const char *names[] = {".pau", "w", "aI", "d", ".pau"};
    const uint16_t bounds[] = {0, 50, 80, 120, 150, 200};
    for (int w = 0; w < kRecordings; ++w) {
        wavs.push_back(recording(unsigned(w + 1)));
        pointers.push_back(wavs.back().data());
        lengths.push_back(kSamples);
        pathRecord *a = newPathRecord(5);
        a->count = 5;
        for (uint32_t k = 0; k < 5; ++k) {
            a->name[k] = const_cast<char *>(names[k]);
            a->startFrame[k] = bounds[k];
            a->endFrame[k] = bounds[k + 1];
            a->score[k] = -100 * int32_t(k + w);
        }
        alignments.push_back(a);
    }
    speakerConfig settings;
    speakerConfigDefaults(&settings);
    std::vector<speakerConfig> results(kRecordings);
    std::vector<uint32_t> flags(kRecordings);
    uint32_t summary = 0;

    const uint32_t width = 3u * tables->cepstrumCount;
    const uint32_t capacity = imfccddNumFrames(extractor, kSamples, 1) + 4;
    std::vector<int16_t> block(size_t(capacity) * width), energies(capacity);
    std::vector<int16_t *> rows(capacity);
    for (uint32_t f = 0; f < capacity; ++f)
        rows[f] = block.data() + size_t(f) * width;
    int32_t ok = 1;
    const auto [checkTime, frontEndTime] = timeInTurns(
        state,
        [&] {
            ok &= checkRecording(&settings, results.data(), 0xFFFF, extractor, tables, kRecordings, pointers.data(),
                                 lengths.data(), aligned ? kRecordings : 0, aligned ? alignments.data() : nullptr, 0,
                                 10, &summary, kRecordings, flags.data(), 10.0f, 16000.0f);
            benchmark::DoNotOptimize(results.data());
        },
        [&] {
            for (int w = 0; w < kRecordings; ++w) {
                imfccddReset(extractor, 1);
                const uint32_t n = imfccddNumFrames(extractor, kSamples, 1);
                benchmark::DoNotOptimize(
                    imfccddProcess(extractor, pointers[size_t(w)], kSamples, rows.data(), n, energies.data(), 1));
            }
            imfccddReset(extractor, 1);
            benchmark::DoNotOptimize(block.data());
        });
    if (ok != 1)
        state.SkipWithError("the checks did not run");
    state.counters["checks_over_front_end"] = checkTime / frontEndTime;
    for (pathRecord *a : alignments)
        freePathRecord(a);
    imfccddFree(extractor);
    imfccddFreeTables(tables);
}

void BM_CheckRecordingAlignedBesideFrontEnd(benchmark::State &state)
{
    checksBesideFrontEnd(state, true);
}
BENCHMARK(BM_CheckRecordingAlignedBesideFrontEnd)->UseRealTime();

void BM_CheckRecordingByLevelsBesideFrontEnd(benchmark::State &state)
{
    checksBesideFrontEnd(state, false);
}
BENCHMARK(BM_CheckRecordingByLevelsBesideFrontEnd)->UseRealTime();

} // namespace bench_speaker_checks
