// The decoder record both wake-word decoder kinds are reached through, and the contract between the call layer and
// a kind: the call layer lays the decoder out in the caller's block (its size first, then in place), copies the
// parsed records, and hands the kind its state region together with the feature extractor, the network and the
// decoder record. From then on the call layer drives the kind only through the five slots.
#pragma once

#include <cstdint>

#include "Voice/Trigger/FrontEnd.h"
#include "Voice/Trigger/KeywordResult.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Network.h"
#include "Voice/Trigger/VectorTypes.h"
#include "kve/kve_wakeword.h"

extern "C" {

// The timing a model's front end declares: frame shift and window length in microseconds, samples per millisecond.
typedef struct vtlSFrameModel {
    int32_t frameShiftUs;
    int32_t windowLengthUs;
    int32_t samplesPerMs;
} vtlSFrameModel;

void vtlFrameModelInit(vtlSFrameModel *model, const vtlSFeatConfig *feat);
// Samples one frame shift spans: frameShiftUs x samplesPerMs / 1000, truncated, saturated to 0..INT32_MAX.
int32_t vtlFrameModelSamplesPerShift(const vtlSFrameModel *model);

// Tells a host's voice-activity callback the gate's state (1 voice present, 0 absent); a missing callback hears
// nothing.
inline void vtlDecoderReportVad(VeltoLiteVadCallback vadCallback, void *context, int32_t voicePresent)
{
    if (vadCallback == nullptr)
        return;
    const VeltoLiteVadEvent event{voicePresent != 0 ? 1u : 0u};
    vadCallback(context, &event);
}

typedef struct vtlSDecoder vtlSDecoder;

// What a kind's init receives beside its state region. All three are built when init runs.
typedef struct vtlSDecoderParts {
    vtlSFeatEx *featEx;
    vtlSDnn *network;
    vtlSDecoder *decoder;
} vtlSDecoderParts;

// Receives each network score vector (the call layer passes it on to the caller's score callback).
typedef void (*vtlDecoderScoreFn)(void *context, const constFloatVector_t *scores);

// Builds the kind in its state region. Results go to `resultCallback`, gate changes to `vadCallback` (null: none),
// score vectors to `scoreCallback` before the spotter sees them; each with `context`. 0 for success.
typedef int32_t (*vtlDecoderInitFn)(void *state, const vtlSDecoderParts *parts, int32_t useVad,
                                    vtlKeywordResultFn resultCallback, VeltoLiteVadCallback vadCallback,
                                    vtlDecoderScoreFn scoreCallback, void *context);
// Takes exactly 160 samples; callbacks may run. 0 for success.
typedef int32_t (*vtlDecoderPushFn)(void *state, const int16_t *samples, int32_t count);
// Scores what is pending and resets the front end.
typedef void (*vtlDecoderResetFn)(void *state);
typedef void (*vtlDecoderRegisterDebugObserversFn)(void *state);
// Maps a caller's value (1..1000) through the keyword's thresholds (null keyword: the kind's own choice of targets);
// non-zero when the kind refuses, the previous threshold staying in force.
typedef int32_t (*vtlDecoderUpdateThresholdFn)(void *state, const char *keyword, int32_t threshold);

struct vtlSDecoder {
    const char *modelVersion;
    vtlEDecoderType decoderType;
    vtlSFeatConfig *feat;
    vtlSScorerConfig *scorer;
    vtlSDnnConfig *dnn;
    void *spotter; // vtlSHmmSvmSpotterConfig or vtlSMultiTargetDnnSpotterConfig, as decoderType says
    vtlDecoderInitFn init;
    vtlDecoderPushFn push;
    vtlDecoderResetFn reset;
    vtlDecoderRegisterDebugObserversFn registerDebugObservers;
    vtlDecoderUpdateThresholdFn updateDetectionThreshold;
    void *state;
    vtlSFeatEx *featEx;
    vtlSDnn *network;
};

// The byte-order mark a metadata blob carries: 1 on a little-endian host, 0 on a big-endian one.
uint8_t vtlEndian(void);

// HMM/SVM kind. The state's bytes (everything its objects need beyond their records, workspaces included), 0 when
// the model cannot be built; the bytes of its token rings, placed by the call layer into the SHMM records of the
// spotter copy before init runs.
uint64_t vtlDecoderHmmSvmStateBytes(const vtlSModelConfig *model);
uint64_t vtlDecoderHmmSvmTokenRingBytes(const vtlSModelConfig *model);
int32_t vtlDecoderInitHmmSvm(void *state, const vtlSDecoderParts *parts, int32_t useVad,
                             vtlKeywordResultFn resultCallback, VeltoLiteVadCallback vadCallback,
                             vtlDecoderScoreFn scoreCallback, void *context);
int32_t vtlDecoderPushAudioSamplesHmmSvm(void *state, const int16_t *samples, int32_t count);
void vtlDecoderResetHmmSvm(void *state);
void vtlDecoderRegisterDebugObserversHmmSvm(void *state);
int32_t vtlDecoderUpdateDetectionThresholdHmmSvm(void *state, const char *keyword, int32_t threshold);

// Multi-target kind. The state's bytes, 0 when the model cannot be built.
uint64_t vtlDecoderMtdnnStateBytes(const vtlSModelConfig *model);
int32_t vtlDecoderInitMtdnn(void *state, const vtlSDecoderParts *parts, int32_t useVad,
                            vtlKeywordResultFn resultCallback, VeltoLiteVadCallback vadCallback,
                            vtlDecoderScoreFn scoreCallback, void *context);
int32_t vtlDecoderPushAudioSamplesMtdnn(void *state, const int16_t *samples, int32_t count);
void vtlDecoderResetMtdnn(void *state);
void vtlDecoderRegisterDebugObserversMtdnn(void *state);
int32_t vtlDecoderUpdateDetectionThresholdMtdnn(void *state, const char *keyword, int32_t threshold);

} // extern "C"
