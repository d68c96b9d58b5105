// The wake-word network: either a stack of int8-weight layers in fixed point that the engine evaluates (kind 0), or
// a network an accelerator outside the library evaluates through the four operations the caller hands in (kind 1).
// The network record, its layer descriptor and its buffers lie in one region of the decoder's memory, built there
// from the parsed network description; nothing allocates, and the model image is read in place.
#pragma once

#include <cstdint>

#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/VectorTypes.h"

extern "C" {

enum {
    VTL_DNN_MAX_LAYERS = 9,
    VTL_DNN_MAX_LAYER_OUTPUTS = 620, // the bias room of a layer record
    VTL_DNN_MAX_LAYER_INPUTS = 620,
};

// Status of the network's set-up calls: a network that cannot be built here, or an accelerator operation missing.
enum { VTL_DNN_OK = 0, VTL_DNN_FAILED = 1 };

// Layer kinds (the third value per layer of the description).
enum { VTL_DNN_LAYER_OUTPUT = 0, VTL_DNN_LAYER_SIGMOID = 1, VTL_DNN_LAYER_LINEAR = 2 };

// Writes `count` 16-bit activations with the layer's output fraction bits from its 32-bit sums; `shift` is the
// accumulator's fraction bits less the output's.
typedef void (*vtlDnnActivationFn)(const int32_t *in, int16_t *out, int32_t count, int32_t shift);

typedef struct vtlSDnnLayer {
    const int8_t *weights;                       // out rows of `paddedInputs` bytes, in the model image
    int32_t biases[VTL_DNN_MAX_LAYER_OUTPUTS];   // in the accumulator's format; 0 from `outputs` on
    int16_t paddedOutputs;                       // outputs rounded up to 4
    const int8_t *weightExponents;               // one per row, in the model image
    int16_t inputs;
    int16_t outputs;
    vtlDnnActivationFn activation;               // null for an output layer
    int8_t inputFractionBits;
    int8_t accumulatorFractionBits;
    int8_t outputFractionBits;                   // -1 for an output layer
} vtlSDnnLayer;

typedef struct _DNNDescriptor {
    int32_t layerCount;
    vtlSDnnLayer layers[VTL_DNN_MAX_LAYERS];
} _DNNDescriptor;

typedef struct vtlSDnn {
    _DNNDescriptor *descriptor;   // null for kind 1
    const float *priors;          // O inverse log priors, in the model image
    int32_t outputs;              // O
    int16_t *input;
    uint32_t inputCapacity;       // values
    int32_t *result;
    uint32_t resultCapacity;
    int32_t *accumulator;         // kind 0 only
    uint32_t accumulatorCapacity;
    int32_t declaredInputLength;  // the description's input length field
    int32_t declaredOutputs;
    int32_t kind;
    void *accelContext;
    vtlDnnAccelGetModelDataFn getDnnAccelModelData;
    vtlDnnAccelLoadModelFn loadModelCallback;
    vtlDnnAccelReleaseModelFn releaseModelCallback;
    vtlDnnAccelSetInputFn setInputCallback;
    vtlDnnAccelGetOutputFn getOutputCallback;
} vtlSDnn;

// The byte size of the network region for the description into *size; VTL_DNN_FAILED for a network that cannot be
// built: a kind other than 0 or 1, outputs outside 0..50, a negative input length; for kind 0, layers outside 1..9,
// a layer's outputs outside 1..620 or inputs outside 0..620, a layer kind outside 0..2, more outputs than the last
// layer gives, or a missing array.
int32_t vtlDnnGetRequiredMemSize(const vtlSDnnConfig *config, uint64_t *size);

// Builds the network in the region (8-byte aligned, *size bytes; the size used is written back). VTL_DNN_FAILED for
// what vtlDnnGetRequiredMemSize refuses, a region too small, or a kind-1 description without its model-data
// operation or any of the four accelerator operations; a non-zero result of either of the first two accelerator
// calls comes back unchanged.
int32_t vtlDnnInit(void *region, uint64_t *size, const vtlSDnnConfig *config);

// Releases an accelerator's model (kind 1) and returns that operation's result; 0 otherwise.
int32_t vtlDnnDestroy(vtlSDnn *network);

// Where the network keeps its priors pointer: an evaluator reads the priors through it at every compute.
const float *const *vtlDnnGetInverseLogPriors(const vtlSDnn *network);
int32_t vtlDnnGetInputDim(const vtlSDnn *network);
int32_t vtlDnnGetOutputDim(const vtlSDnn *network);

// Fills the layer descriptor of a kind-0 description that vtlDnnGetRequiredMemSize accepts.
void initializeNetwork(_DNNDescriptor *descriptor, const vtlSDnnConfig *config);

// Runs every layer on the input buffer (10 fraction bits); the last layer's sums end in `result`.
void dnnForward(int16_t *input, int32_t *accumulator, int32_t *result, const _DNNDescriptor *descriptor);

// Scores the rows 0, step, 2 step, ... of the input matrix into the score matrix (raw outputs over their scale);
// the rows in between repeat the last scored row.
void vtlDnnForwardPass(vtlSDnn *network, const constRnSFixMatrix_t *input, floatMatrix_t *scores, int32_t step);

// Turns raw network outputs into scores: the inverse log priors added, then the scale applied.
typedef struct vtlSDnnEvaluator {
    vtlSDnn *network;
    float scale;
    const float *const *priors;
    int32_t windowRows; // W: at most this many rows are scored
} vtlSDnnEvaluator;

void vtlDnnEvaluatorInit(vtlSDnnEvaluator *evaluator, float scale, vtlSDnn *network, int32_t windowRows);
void vtlDnnEvaluatorCompute(vtlSDnnEvaluator *evaluator, const constRnSFixMatrix_t *input, floatMatrix_t *scores,
                            int32_t step);

} // extern "C"
