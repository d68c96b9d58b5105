// The records a wake-word model image is parsed into. Arrays and texts point into the image, which therefore stays in
// place and unchanged for as long as a decoder built from it lives; scalars are copied out of it.
#pragma once

#include <cstdint>

extern "C" {

// Every chunk of a model image starts with this header, at an address divisible by 4.
typedef struct vtlSModelChunkHeader {
    char id[4];      // four ASCII characters, no terminator
    int32_t version;
    int32_t size;    // payload bytes, the header excluded
} vtlSModelChunkHeader;
static_assert(sizeof(vtlSModelChunkHeader) == 12, "a chunk header is 12 bytes of the image");

// Which decoder a model builds: the one whose spotter chunk (HSSP or MTSP) the image carries.
typedef enum vtlEDecoderType {
    VTL_DECODER_HMM_SVM = 0,
    VTL_DECODER_MULTI_TARGET = 1,
} vtlEDecoderType;

// Front-end configuration (FEAT chunk). The reserved fields are carried from the image unchanged and read by nothing;
// the image writer stores only filler in them.
typedef struct vtlSFeatConfig {
    int16_t sampleRate;        // Hz; the frame model counts sampleRate / 1000 samples per millisecond
    int16_t reservedFrontEnd1; // reserved: the first of two values meant for the front end
    int16_t reservedFrontEnd2; // reserved: the second
    float frameShiftMs;
    float windowLengthMs;
    int32_t preEmphasis;       // low 16 bits: the pre-emphasis coefficient, 15 fraction bits
    int32_t meanSmoothing;     // smoothing factor of the running feature mean, 25 fraction bits
    int32_t reservedCoefficient1; // reserved: the third of the four coefficients from preEmphasis on
    int32_t reservedCoefficient2; // reserved: the fourth
    int16_t reservedValue;     // reserved
    int16_t stackLeft;         // L: frames of left context the stacker joins
    int16_t stackRight;        // R: frames of right context
    int32_t windowRowLength;   // D: values of one network input row
    int16_t featureCount;      // F: values of one feature frame (the mel bands)
    int16_t stackOffsetCount;  // S
    const int32_t *stackOffsets;       // S frame offsets, -L..R
    const int32_t *normOffsets;        // F
    const int32_t *normScales;         // F
} vtlSFeatConfig;

// Scorer configuration (SCRR chunk).
typedef struct vtlSScorerConfig {
    int16_t orchestraValue; // handed to the keyword-spotter orchestra
    float scale;            // multiplies every network score
    int16_t windowRows;     // W: rows of the sliding feature window
    int16_t frameSkip;      // k: the network runs on every (k + 1)-th window row
} vtlSScorerConfig;

// The accelerator that evaluates a network of kind 1 lies outside the library; each operation receives the decoder
// as its context.
typedef int32_t (*vtlDnnAccelGetModelDataFn)(void *context, const void **blobs, uint64_t *sizes);
typedef int32_t (*vtlDnnAccelLoadModelFn)(void *context, const void **blobs, const uint64_t *sizes);
typedef int32_t (*vtlDnnAccelReleaseModelFn)(void *context);
typedef int32_t (*vtlDnnAccelSetInputFn)(void *context, const int16_t *inputs, uint32_t count, int32_t *inputScale);
typedef int32_t (*vtlDnnAccelGetOutputFn)(void *context, int32_t *outputs, uint32_t count, int32_t *outputScale);

enum { VTL_DNN_KIND_ENGINE = 0, VTL_DNN_KIND_ACCELERATOR = 1 };

// Network description (VDNN chunk).
typedef struct vtlSDnnConfig {
    int32_t version;           // chunk version, 0..2
    int32_t kind;              // VTL_DNN_KIND_*; versions below 2 are always kind 0
    int32_t inputLengthField;  // the first int32 after the optional kind field (an accelerator network's input)
    int32_t outputs;           // O, at most 50
    int32_t inputLength;       // the network's input length, at most 620 for kind 0
    int32_t layerCount;        // at most 9 for kind 0
    const float *priors;       // O inverse log priors
    // Kind 0 only.
    const int32_t *layerIn;    // input length of each layer
    const int32_t *layerOut;   // output length of each layer
    const int32_t *layerKind;  // 0 output, 1 sigmoid, 2 linear
    const int8_t *weights;     // every layer's out x in weights, rows padded to a multiple of 4
    const int8_t *weightExponents; // one per row, each layer's block padded to a multiple of 4
    const int32_t *biases;         // one per row, each layer's block padded to a multiple of 4
    const int8_t *biasExponents;   // one per row, each layer's block padded to a multiple of 4
    // Kind 1: the accelerator blobs (GNA1, GNA2) and, once a decoder is set up, its operations.
    const void *blobs[2];
    uint64_t blobSizes[2];
    void *accelContext;
    vtlDnnAccelGetModelDataFn getDnnAccelModelData;
    vtlDnnAccelLoadModelFn loadModelCallback;
    vtlDnnAccelReleaseModelFn releaseModelCallback;
    vtlDnnAccelSetInputFn setInputCallback;
    vtlDnnAccelGetOutputFn getOutputCallback;
} vtlSDnnConfig;


// One entry of the symbol table (SYMT), read in place: the label a keyword path ends with names its keyword here.
typedef struct vtlSSymbolEntry {
    char name[16]; // zero-terminated within the field
    int32_t id;    // the output label of the keyword path's final token
} vtlSSymbolEntry;
static_assert(sizeof(vtlSSymbolEntry) == 20, "a symbol entry is 20 bytes of the image");

typedef struct vtlSSymbolTableConfig {
    int32_t count;
    const vtlSSymbolEntry *entries;
} vtlSSymbolTableConfig;

// A final state of an HMM and the cost of leaving the model through it, read in place.
typedef struct vtlSHmmFinal {
    int32_t state;
    float exitCost;
} vtlSHmmFinal;
static_assert(sizeof(vtlSHmmFinal) == 8, "a final entry is 8 bytes of the image");

// One arc of an HMM, read in place.
typedef struct vtlSHmmArc {
    int32_t unused;      // not read by the search
    int32_t alignmentId; // 0: an empty alignment entry; -1: the arc that ends a trace
    int32_t outputLabel; // 0: the token keeps its label
    float cost;
    int32_t destination; // state
    int32_t unitId;      // carried into alignments: arcs of one unit share it
    int32_t unitPosition; // carried into alignments: rises within a unit
    int32_t scoreIndex;  // column of the network score vector an emitting arc reads
} vtlSHmmArc;
static_assert(sizeof(vtlSHmmArc) == 32, "an arc is 32 bytes of the image");

// One HMM (SHMM chunk). The search reads the arrays in place; decoder set-up hands it its token ring.
typedef struct vtlSSingleHmmConfig {
    int16_t finalCount;       // s0
    int16_t stateCount;       // s1
    int16_t arcCount;         // s2
    int16_t rangeLength;      // s3 = s1 + 1: the next state's first arc ends a state's range
    int16_t maxActiveStates;  // s4
    int16_t tokensPerFrame;   // s5
    int16_t ringFrames;       // s6: frames of tokens kept for the trace back
    const int32_t *nonEmittingRanges; // rangeLength first-arc indices
    const int32_t *emittingRanges;    // rangeLength first-arc indices
    const vtlSHmmFinal *finals;       // finalCount
    const vtlSHmmArc *arcs;           // arcCount; arc 0 leads into the entry state
    void *tokenRing;                  // tokensPerFrame x ringFrames tokens, placed by decoder set-up
    uint64_t tokenRingBytes;
} vtlSSingleHmmConfig;

// The likelihood-ratio test a keyword spotter applies; no chunk carries it, every keyword HMM gets the same.
typedef struct vtlSLRTConfig {
    int32_t gap;
    int32_t window;
    int32_t detectionLimit;
    int32_t candidateLimit;
} vtlSLRTConfig;

// A keyword HMM (KHMM chunk): the keyword model, its companion model and the spotter's timing and thresholds.
typedef struct vtlSKeywordHmmConfig {
    const char *keyword;
    int16_t hold;             // frames a likelihood-ratio peak must stand
    int16_t candidateTimeout; // frames
    int16_t escalationTime;   // frames
    int16_t cleanupInterval;  // frames
    float thresholdA;
    float thresholdC;
    float thresholdB;
    vtlSSingleHmmConfig models[2]; // the keyword model, then its companion model
    vtlSLRTConfig lrt;
} vtlSKeywordHmmConfig;

// The shift, scale and clamp applied to one feature before the SVM: (min(max(x, lower), upper) + shift) * scale.
typedef struct vtlSSvmNormalization {
    float shift;
    float scale;
    float lower;
    float upper;
} vtlSSvmNormalization;
static_assert(sizeof(vtlSSvmNormalization) == 16, "a normalisation entry is 16 bytes of the image");

// A linear SVM over a keyword segment's features (VSVM chunk), with the thresholds its score is compared to.
typedef struct vtlSSvmConfig {
    int32_t classifierKind;   // a classifier is built only for 0
    float bias;
    int32_t reservedValue;    // reserved: carried from the image unchanged, read by nothing (the writer stores filler)
    int32_t dimension;        // D, at most 67
    int32_t selectionFlag;    // non-zero: feature i is taken from selection[i]
    int32_t signFlag;         // zero: the score is negated
    float activeThreshold;    // starts as the default
    float defaultThreshold;
    float lowThreshold;
    float highThreshold;
    float firstSecondaryThreshold;
    float secondSecondaryThreshold;
    const int32_t *selection;                   // D feature indices, each below 94
    const float *weights;                       // D
    const vtlSSvmNormalization *normalization;  // D
} vtlSSvmConfig;

// The HMM/SVM spotter (HSSP chunk): one or two keyword HMMs, each with an optional SVM.
typedef struct vtlSHmmSvmSpotterConfig {
    const char *name;
    int32_t firstSearchFlag;  // the first keyword HMM's searches get token rings only when non-zero
    int32_t hasFirstSvm;
    int32_t hasSecondHmm;
    int32_t hasSecondSvm;
    int32_t referenceOutputA; // network outputs the segment features compare every unit against
    int32_t referenceOutputB;
    vtlSSymbolTableConfig symbols;
    vtlSKeywordHmmConfig keywordHmms[2];
    vtlSSvmConfig svms[2];
} vtlSHmmSvmSpotterConfig;

// One keyword of the multi-target spotter (an MTSP target entry).
typedef struct vtlSKeywordTargetConfig {
    const char *keyword;
    int32_t outputIndex;       // the network output that scores this keyword
    int32_t averageLength;     // N: frames of the sliding average, 1..70
    int32_t hold;              // H: look-ahead frames
    int32_t minimumGap;        // G: frames between two published detections
    float activeThreshold;     // starts as the default
    float defaultThreshold;
    float lowThreshold;
    float highThreshold;
    float firstSecondaryThreshold;  // 1e37
    float secondSecondaryThreshold; // 1e37
    float margin;                   // 0.005: the rise of the average that restarts the hold
} vtlSKeywordTargetConfig;

enum { VTL_MULTI_TARGET_MAX_TARGETS = 2 };

// The multi-target DNN spotter (MTSP chunk).
typedef struct vtlSMultiTargetDnnSpotterConfig {
    int32_t kindMarker;  // 1
    int32_t version;     // chunk version, 0..2
    uint8_t lookAhead;   // 1 after parsing; decoder set-up makes it the inverse of low latency
    int32_t targetCount; // K, at most 2
    vtlSKeywordTargetConfig targets[VTL_MULTI_TARGET_MAX_TARGETS];
} vtlSMultiTargetDnnSpotterConfig;

// Everything a decoder is built from, parsed from one model image.
typedef struct vtlSModelConfig {
    const char *modelVersion;
    vtlEDecoderType decoderType;
    vtlSFeatConfig feat;
    vtlSScorerConfig scorer;
    vtlSDnnConfig dnn;
    union {
        vtlSHmmSvmSpotterConfig hmmSvm;          // decoderType VTL_DECODER_HMM_SVM
        vtlSMultiTargetDnnSpotterConfig multiTarget; // decoderType VTL_DECODER_MULTI_TARGET
    } spotter;
} vtlSModelConfig;

} // extern "C"
