// WAVE files in and out of the recognizer as 16-bit mono samples, and the check that tells whether a recording is fit
// to learn from: no clipping or saturation beyond a few frames, no stuck input.
#include "Recognizer/Api/RecognizerRecord.h"

#include <kve/kve_recognizer_runtime.h>

#include <cstdint>
#include <cstdio>

namespace WaveCalls {

// The judgement of a recording: saturation from 0.88 of its peak, slopes within 2% count as flat, a repeated
// value held beyond 1 ms is stuck, samples beyond +-32000 are clipped.
constexpr waveQualityConfig kQuality{0.88f, 0.02f, 1.0f, 32000, 0};
constexpr float kMostClippedFrames = 3.0f;

} // namespace WaveCalls

extern "C" int qhvWaveFromFile(qhvSession_t *session, const char *path, int16_t **samples, uint64_t *count,
                               uint64_t *rate)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvWaveFromFile";
    if (samples == nullptr || count == nullptr || rate == nullptr)
        return fail(session, kCall, "invalid output buffer");
    FILE *file = path != nullptr ? std::fopen(path, "rb") : nullptr;
    if (file == nullptr)
        return fail(session, kCall, "Could not open file");
    gsResult *status = GS_NewResult();
    int16_t *read = nullptr;
    uint32_t readRate = 0;
    uint32_t readCount = 0;
    const bool ok = status != nullptr &&
                    riffReadWave(status, file, &read, &readRate, &readCount, 0, nullptr, -1.0, -1.0) == 0;
    GS_FreeResult(status);
    std::fclose(file);
    if (!ok)
        return fail(session, kCall, "riffReadWave");
    *samples = read;
    *count = readCount;
    *rate = readRate;
    return 1;
}

extern "C" int qhvWaveSaveToFile(qhvSession_t *session, const char *path, const int16_t *samples, uint64_t count,
                                 uint64_t rate)
{
    using RecognizerRecord::fail;
    constexpr const char *kCall = "qhvWaveSaveToFile";
    // The writer takes 32-bit counts and rates: a larger one would be written cut short, or at another rate.
    if (count > UINT32_MAX)
        return fail(session, kCall, "recording too long for a WAVE file");
    if (rate > UINT32_MAX)
        return fail(session, kCall, "sample rate out of range");
    gsResult *status = GS_NewResult();
    if (status == nullptr)
        return fail(session, kCall, "out of memory");
    const int written = riffWriteWave(status, path, samples, static_cast<uint32_t>(count),
                                      static_cast<uint32_t>(rate), 1, 0);
    if (written != 0)
        fail(session, kCall, status->text != nullptr ? status->text : "");
    GS_FreeResult(status);
    return written == 0 ? 1 : 0;
}

extern "C" int qhvCheckAudioQuality(qhvSession_t *, qhvRecog_t *recog, const int16_t *samples, int32_t count,
                                    uint16_t rate)
{
    if (recog == nullptr || recog->fex == nullptr)
        return 0;
    waveQuality *quality = waveCheckQuality(samples, count, &WaveCalls::kQuality, recog->fex->framePeriodMs, rate);
    if (quality == nullptr)
        return 0;
    const bool acceptable = quality->clipFrames <= WaveCalls::kMostClippedFrames && quality->stuckRuns == 0;
    dbFree(quality);
    return acceptable ? 1 : 0;
}
