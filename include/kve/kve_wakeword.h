/* The wake-word engine's calls: a host sizes a decoder for a model image, builds it in one block of its own memory,
 * pushes 160 samples (10 ms at 16 kHz) at a time and receives detections and voice-activity changes through
 * callbacks that run inside the pushing call. The engine allocates nothing and frees nothing; the model image stays
 * in place and unchanged while the decoder lives. C linkage; every call returns one of the codes below.
 *
 * The audio is mono, signed 16-bit, at 16 kHz: an image's front end has no other rate (the same words at 8 or 12 kHz
 * are not heard). The front end floors quiet bands and digital silence, and the shipped images (D.en-US.zarni.bin,
 * HS.en-US.zarni.bin) learnt their keyword loud and under dither, so a host gives them what the `wake-word` example
 * layout gives its module: speech with its peaks near -6 dBFS (from -9 to -1 dBFS they found every keyword tried,
 * at -18 few), and triangular dither added to every sample, silence included: the sum of two independent uniform
 * integers in -256..255 (peak 512, -44 dBFS RMS). Without the dither, or at half that amplitude, they found almost
 * none of the same keywords. A keyword that begins in the first 0.2 s pushed after initialisation may be missed
 * (of ten beginning at 0.01 s none was found, at 0.11 s six): push at least 0.3 s of dithered audio first. */
#ifndef KVE_WAKEWORD_H
#define KVE_WAKEWORD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VELTOLITE_OK = 0,
    VELTOLITE_THRESHOLD_REFUSED = 1,   /* the decoder kept its previous threshold */
    VELTOLITE_BAD_ARGUMENT = 2,        /* also: no session-info record (the decoder is built all the same) */
    VELTOLITE_NULL_HANDLE = 3,
    VELTOLITE_HANDLE_IN_USE = 4,
    VELTOLITE_BAD_SAMPLE_COUNT = 5,
    VELTOLITE_MEMORY_TOO_SMALL = 6,
    VELTOLITE_RELEASE_FAILED = 7,      /* the accelerator did not release its model; the handle stays set */
    VELTOLITE_UNSUPPORTED_MODEL = 8,   /* a chunk version out of range, or an accelerator network without dnnAccel */
    VELTOLITE_INVALID_MODEL = 9,       /* malformed, also a chunk whose size field disagrees with what it holds */
    VELTOLITE_MISALIGNED_MODEL = 10,   /* the image, or a chunk header behind an odd-length blob, off the 4-byte grid */
};

/* The decoder: the caller's memory block itself. */
typedef void *VeltoLiteDecoderHandle;

/* A view of float values, valid only during the call that receives it. */
typedef struct constFloatVector_t {
    const float *data;
    uint32_t count;
} constFloatVector_t;

/* A detection's serialised metadata ("WWMD"): `length` bytes at `data`, valid only during the callback. */
typedef struct VeltoLiteMetadataBlob {
    uint32_t length;
    const uint8_t *data;
} VeltoLiteMetadataBlob;

typedef struct VeltoLiteDetectionScore {
    uint32_t detectionFlag; /* 1 for a detection, 0 for a result reported only with reportAll */
    float confidence;
} VeltoLiteDetectionScore;

/* The keyword's span in samples pushed since initialisation (frames the voice gate dropped count too): seconds are
 * index / 16000. The callback comes later than the end: with the shipped images in the push that holds the sample
 * 0.45 s (D) or 0.42 s (HS) after endSampleIndex. */
typedef struct VeltoLiteResult {
    int64_t beginSampleIndex; /* counted from the first sample pushed since initialisation */
    int64_t endSampleIndex;
    const char *keyword;      /* the keyword's name in the model ("ZARNI" in the shipped images); empty when none */
    VeltoLiteMetadataBlob metadataBlob;
    const VeltoLiteDetectionScore *detection;
} VeltoLiteResult;

/* The voice gate's state: reported as 1 during initialisation and during destruction (the gate's starting state),
 * and on every change between. */
typedef struct VeltoLiteVadEvent {
    uint32_t voicePresent; /* 1 voice present, 0 absent */
} VeltoLiteVadEvent;

/* Callbacks receive the decoder's base: the handle rounded up to a multiple of 8 (the handle itself only for a block
 * at a multiple of 8). They carry no context of the host's: a host keeps its state in a variable the callback can
 * reach, for several decoders one keyed by the block it owns, rounded up the same way.
 *
 * Callbacks run synchronously inside the call that delivers them (a push; Destroy's last detection and gate report;
 * Initialize's gate report), on its thread. From a callback, on the decoder that delivers it:
 * - Destroy from a callback of a push ends the decoder there: 0, the handle cleared, the network released; nothing
 *   more is scored or delivered, and the push returns 0 as soon as the callback returns, without touching the block
 *   again (the host may free it in the callback). 7 when an accelerator refuses the release: the decoder stays whole
 *   and the push goes on. From a callback Destroy or Initialize delivers: 4, nothing changed (that Destroy ends the
 *   decoder itself; Initialize has not yet set the host's handle, which gives 3).
 * - PushAudioSamples and RegisterDebugObservers: 4, nothing done.
 * - SetDetectionThreshold: from a push's callback as between two pushes (frames scored after the callback take it);
 *   from Destroy's or Initialize's, 4.
 * - IsDecoderInitialized: 1; 0 from Initialize's callback.
 * - Initialize into memory that overlaps the block of a decoder a call beneath the callback still runs over: 4, that
 *   block included after Destroy (it is free once that call has returned). Elsewhere it works as always, as do
 *   GetModelAttributes, GetEngineAttributes and every call on another decoder.
 * After Destroy from a push's callback, a copy of the old handle gives 3 (IsDecoderInitialized 0) until that push
 * has returned; after that it names no decoder and must not be used. */
typedef void (*VeltoLiteDetectionCallback)(VeltoLiteDecoderHandle decoder, const VeltoLiteResult *result);
typedef void (*VeltoLiteVadCallback)(VeltoLiteDecoderHandle decoder, const VeltoLiteVadEvent *event);
typedef void (*VeltoLiteDnnScoreCallback)(VeltoLiteDecoderHandle decoder, const constFloatVector_t *scores);

/* The accelerator that evaluates a network of kind 1; every operation receives the decoder as its context. Load
 * receives the model's two blobs (pointers, then sizes) once at initialisation and returns 0 for success. Per network
 * evaluation, input then output: counts are rounded up to multiples of 8; the input scale holds 1024, the output
 * scale is preset to 1 and may be changed. Release runs at destruction; non-zero fails it. */
typedef struct VeltoLiteDnnAccelConfig {
    int32_t (*loadModelCallback)(void *context, const void **blobs, const uint64_t *sizes);
    int32_t (*releaseModelCallback)(void *context);
    int32_t (*setInputCallback)(void *context, const int16_t *inputs, uint32_t count, int32_t *inputScale);
    int32_t (*getOutputCallback)(void *context, int32_t *outputs, uint32_t count, int32_t *outputScale);
} VeltoLiteDnnAccelConfig;

typedef struct VeltoLiteDecoderOptions {
    float rawThreshold;
    uint8_t reportAll;       /* also deliver results whose detection flag is 0 */
    uint8_t useRawThreshold; /* take rawThreshold unchanged instead of mapping detectThreshold */
    VeltoLiteDnnScoreCallback dnnScoreCallback; /* each network score vector; may be null */
} VeltoLiteDecoderOptions;

typedef struct VeltoLiteDecoderConfig {
    VeltoLiteDetectionCallback detectionCallback; /* required */
    VeltoLiteVadCallback vadCallback;             /* only with useVad */
    int32_t detectThreshold;                      /* 1..1000; 500: the model's own threshold */
    /* Non-zero: an energy gate in front of the detector drops frames without voice (open at least 1.5 s, closed
     * after 0.5 s without voice: in digital silence it closes 2 s after initialisation). Dithered input as the shipped
     * images need it (any triangular dither from peak 64 up) holds the gate open: it drops nothing and vadCallback
     * hears only the two starting-state reports. */
    uint8_t useVad;
    uint8_t lowLatency; /* multi-target keywords are published without their look-ahead hold */
    const void *model;  /* 4-byte aligned */
    uint64_t sizeofModel;
    void *decoderMem;
    uint64_t sizeofDecoderMem;
    VeltoLiteDnnAccelConfig *dnnAccel;  /* required for a network of kind 1 */
    VeltoLiteDecoderOptions *options;   /* optional; copied at initialisation */
} VeltoLiteDecoderConfig;

/* All zero except detectThreshold = 500. */
extern const VeltoLiteDecoderConfig VeltoLiteDecoderConfig_Default;

typedef struct VeltoLiteSessionInfo {
    uint32_t samplesPerFrame; /* 160 */
    const char *engineVersion;
    void *reserved;           /* left as the caller set it */
    const char *modelVersion; /* inside the model image */
    uint64_t requiredDecoderMem;
    uint64_t reservedZero[2];
} VeltoLiteSessionInfo;

typedef struct VeltoLiteEngineAttributes {
    const char *engineVersion;
} VeltoLiteEngineAttributes;

typedef struct VeltoLiteModelAttributes {
    const char *modelVersion; /* inside the model image */
    uint64_t requiredDecoderMem;
    uint64_t reservedZero;
} VeltoLiteModelAttributes;

int32_t VeltoLite_GetEngineAttributes(VeltoLiteEngineAttributes *attributes);
/* The model's version and the decoder memory it needs (D.en-US.zarni.bin 45,960 bytes, HS.en-US.zarni.bin 180,120);
 * the size depends on the image alone. 8, 9 or 10 for an image the engine refuses. */
int32_t VeltoLite_GetModelAttributes(const void *model, uint64_t sizeofModel, VeltoLiteModelAttributes *attributes);

/* Builds the decoder in config->decoderMem (any alignment, at least requiredDecoderMem bytes) and sets *decoder.
 * 4 when *decoder is already set, or from a callback for memory overlapping the block of a decoder a call beneath it
 * still runs over; 2 for no memory, no detection callback, a threshold outside 1..1000, a
 * vadCallback without useVad or no model; then the image's 8, 9 or 10; 6 for a block too small. With a null
 * sessionInfo the decoder is built and usable, *decoder set, and the call returns 2. */
int32_t VeltoLiteDecoder_Initialize(const VeltoLiteDecoderConfig *config, VeltoLiteSessionInfo *sessionInfo,
                                    VeltoLiteDecoderHandle *decoder);
/* Exactly 160 samples (10 ms at 16 kHz): any other count gives 5 and changes nothing; null samples 2, a null
 * decoder 3. Callbacks run before the call returns. 4 from a callback of a call on the same decoder. */
int32_t VeltoLiteDecoder_PushAudioSamples(VeltoLiteDecoderHandle decoder, const int16_t *samples, int32_t count);
/* Maps 1..1000 through the keyword's low, default and high thresholds (500: the model's default); a null keyword
 * means every keyword. A name must match a keyword name the image carries exactly, case included: the shipped
 * images carry one, "ZARNI", and take "zarni" or "Zarni" as no keyword (1, nothing changed). No call lists an
 * image's names; a host knows them from the image's documentation or from the `keyword` of its results. 1 when no
 * keyword took the threshold, 2 outside 1..1000, 3 for a null decoder. Allowed between any two pushes and from a
 * callback of a push; 4 from a callback Destroy or Initialize delivers. */
int32_t VeltoLiteDecoder_SetDetectionThreshold(VeltoLiteDecoderHandle decoder, const char *keyword,
                                               int32_t threshold);
/* Hooks the HMM/SVM kind's debugging observers into its keyword spotters (the multi-target kind has none); they
 * report nothing to the host, and detections and callbacks stay as they were. 0 (a second call changes nothing), or
 * 3 for a null decoder; 4 from a callback of a call on the same decoder. */
int32_t VeltoLiteDecoder_RegisterDebugObservers(VeltoLiteDecoderHandle decoder);
/* Scores what is pending (a last detection may be delivered), releases the network and clears the handle. From a
 * callback of a push it ends the decoder without scoring more, and the push returns as the callback does; 4 from a
 * callback this Destroy or Initialize delivers (see the callbacks above). */
int32_t VeltoLiteDecoder_Destroy(VeltoLiteDecoderHandle *decoder);
/* 1 for a handle that is not null, 0 for null; also 0 from Initialize's callback and, until the push returns, for
 * a decoder a callback of its push destroyed. */
int32_t VeltoLiteDecoder_IsDecoderInitialized(VeltoLiteDecoderHandle decoder);

#ifdef __cplusplus
}
#endif

#endif
