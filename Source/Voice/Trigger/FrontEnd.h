// The wake-word front end shared by both decoder kinds: 160-sample pushes become overlapping 25 ms windows (400
// samples, advanced by 10 ms), each freed of its DC and pre-emphasised, optionally passed through the energy gate
// that drops frames while no voice is present, and turned into 20 normalised log mel energies with 10 fraction
// bits. All in integer fixed point, bit for bit what the trained models expect, in fixed buffers of the decoder's
// memory.
#pragma once

#include <cstdint>

#include "Voice/Trigger/FixedFft.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/VectorTypes.h"

extern "C" {

enum {
    VTL_PUSH_SAMPLES = 160,   // 10 ms at 16 kHz: the window's advance
    VTL_WINDOW_SAMPLES = 400, // 25 ms
    VTL_FFT_POINTS = 512,
    VTL_POWER_BINS = VTL_FFT_POINTS / 2 + 1,
    VTL_MEL_BANDS = 20,
    VTL_MEL_BINS = 192,       // the last bin a mel filter reaches, plus one
    VTL_MEL_WEIGHTS = 354,
    VTL_FEATURE_FRACTION_BITS = 10,
};

// Status codes of the front end's calls.
enum { VTL_FRONTEND_OK = 0, VTL_FRONTEND_BAD_ARGUMENT = 2, VTL_FRONTEND_BAD_COUNT = 5 };

// The mel filter bank: filter i sums melFilterLength[i] power bins from melFilterInputOffset[i], weighted by the
// Q10 values from melFilterBankCoefs[melFilterCoefOffset[i]].
extern const int16_t melFilterInputOffset[VTL_MEL_BANDS];
extern const int8_t melFilterLength[VTL_MEL_BANDS];
extern const int16_t melFilterCoefOffset[VTL_MEL_BANDS];
extern const int16_t melFilterBankCoefs[VTL_MEL_WEIGHTS];

// The running mean the log energies are normalised against, and the model's offsets and scales.
typedef struct vtlSFeatNorm {
    int32_t frameCount;            // non-silent frames seen, stops at INT32_MAX
    int32_t mean[VTL_MEL_BANDS];   // natural log, 25 fraction bits
    int32_t offsets[VTL_MEL_BANDS];
    int32_t scales[VTL_MEL_BANDS]; // 25 fraction bits
} vtlSFeatNorm;

typedef struct vtlSFeatEx {
    const vtlSFeatConfig *config;
    int16_t window[VTL_WINDOW_SAMPLES];                        // DC-free and pre-emphasised
    int32_t spectrum[VTL_FFT_OUTPUT_WORDS(VTL_FFT_POINTS)];   // windowed values, then the transform's output
    int32_t power[VTL_POWER_BINS];
    int32_t logMel[VTL_MEL_BANDS];                            // ln(weighted power / 2^39), 25 fraction bits
    int32_t features[VTL_MEL_BANDS];                          // normalised, 25 fraction bits
    const vtlSDspFft *fft;
    vtlSFeatNorm norm;
    int32_t melBins;                                          // power bins the filter bank reads
} vtlSFeatEx;

// The energy voice-activity detector: the frame's level against a tracked noise floor, both in dB with 15
// fraction bits.
typedef struct vtlSEnergyVad {
    int32_t noiseFloor;  // 25..50 dB
    int32_t warmUpCount; // frames averaged into the floor so far, up to 10
    int32_t lastEnergy;  // 10 log10(1 + sum of squares) of the last frame
} vtlSEnergyVad;

// The gate that drops frames while no voice is present; once open it stays open for at least 150 frames and closes
// after 50 frames in a row without voice.
typedef struct vtlSVadGate {
    vtlSEnergyVad vad;
    int32_t open;
    int16_t openCount;    // frames since the gate opened, stops at 32767
    int16_t silenceCount; // frames without voice in a row, once the minimum has passed
    int64_t droppedFrames;
} vtlSVadGate;

// Receives each feature frame: 20 values with 10 fraction bits.
typedef void (*vtlFrontendFrameSink)(void *context, const constSFixVector_t *frame);
// Told the gate's state (1 voice present, 0 absent) when it changes and at every reset.
typedef void (*vtlFrontendVadCallback)(void *context, int32_t voicePresent);

typedef struct vtlSDecoderFrontend {
    int16_t samples[VTL_WINDOW_SAMPLES + VTL_PUSH_SAMPLES];
    int32_t sampleCount;
    const vtlSFeatConfig *config;
    vtlSFeatEx *featEx;
    int32_t useVad;
    vtlSVadGate gate;
    int16_t frameValues[VTL_MEL_BANDS];
    sfixVector_t frame;
    vtlFrontendVadCallback vadCallback;
    void *vadContext;
} vtlSDecoderFrontend;

// Stores the arguments and resets; VTL_FRONTEND_BAD_ARGUMENT for a missing front end, record or extractor.
int32_t vtlDecoderFrontendInit(vtlSDecoderFrontend *frontend, const vtlSFeatConfig *config, vtlSFeatEx *featEx,
                               int32_t useVad, vtlFrontendVadCallback vadCallback, void *context);
// Empties the sample buffer and re-initialises the gate; with the gate in use, tells the callback its state.
void vtlDecoderFrontendReset(vtlSDecoderFrontend *frontend);
// Takes exactly 160 samples; hands the sink a feature frame when a window is complete and the gate passes it.
int32_t vtlDecoderFrontendPushAudioSamples(vtlSDecoderFrontend *frontend, const int16_t *samples, int32_t count,
                                           void *sinkContext, vtlFrontendFrameSink sink);

// Sets the extractor up for a FEAT record of 20 features with its offsets and scales.
int32_t vtlFeatExInit(vtlSFeatEx *featEx, const vtlSFeatConfig *config);
// The extractor's window: 400 samples freed of their mean (16-bit wrap-around) and pre-emphasised.
void vtlFeatExPreEmphasis(vtlSFeatEx *featEx, const int16_t *window);
// The feature frame of the extractor's window into out (20 values, 10 fraction bits); returns 1 for a silent frame.
int32_t vtlFeatExExtractFeatureFrame(vtlSFeatEx *featEx, sfixVector_t *out);

void vtlFeatNormInit(vtlSFeatNorm *norm, const vtlSFeatConfig *config);
// Normalises 20 log energies against the running mean and updates it; a silent frame passes unchanged.
void vtlFeatNormApply(vtlSFeatNorm *norm, const int32_t *logEnergies, int32_t *out, int32_t silent,
                      const vtlSFeatConfig *config);

void vtlVadGateInit(vtlSVadGate *gate);
// 1: pass the frame, 0: drop it.
int32_t vtlVadGateProcessFrame(vtlSVadGate *gate, const int16_t *samples);

void vtlEnergyVadInit(vtlSEnergyVad *vad);
// 1 when the 400 pre-emphasised samples hold voice.
int32_t vtlEnergyVadProcess(vtlSEnergyVad *vad, const int16_t *samples);

} // extern "C"
