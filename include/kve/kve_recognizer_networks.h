/* The recognizer's acoustic networks: the three stored network kinds and the evaluator that scores a feature vector
 * with one of them, the dot-product kernels under it and the probe that picks them. C linkage; exported like the
 * calls of kve_recognizer.h. Activations of the integer kinds are Q12 (4096 = 1.0), row scales steps of 1/512, log
 * outputs natural-log scores in Q10 with the floor -11789. Each area keeps its own section below. */
#ifndef KVE_RECOGNIZER_NETWORKS_H
#define KVE_RECOGNIZER_NETWORKS_H

#include <kve/kve_recognizer_runtime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- dot-product kernels and the vector-unit probe ----

/* ((sum of activation x weight, wrapping in 32 bits) >> 7) x scale >> 9; 0 for n = 0. */
typedef int32_t (*dotS16S8Kernel)(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale);
/* ((sum of activation x weight, wrapping in 32 bits) >> 12) x scale >> 9; 0 for n = 0. */
typedef int32_t (*dotS16S16Kernel)(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale);
typedef float (*dotFloatKernel)(const float *a, const float *b, uint64_t n);

/* The vector kernel when allowSimd is non-zero and the probe found a vector unit, else the generic one. */
dotS16S16Kernel selectDotS16S16(int32_t allowSimd);
const char *getAccelerationText(void);
/* D[i][j] = fma(x[j], rate x e[i], momentum x D[i][j]); W[i][j] += D[i][j], over rows x cols. */
void momentumUpdateGeneric(float *weights, uint32_t cols, uint32_t rows, const float *x, const float *e, float *delta,
                           float rate, float momentum);

// ---- network records and their evaluation ----

/* The stored records "dnn/cC" (8-bit weights), "dnn/sC" (16-bit weights) and "dnn/fC" (float weights); their
 * fields are declared with the other registered records. */
typedef struct dnnS8Net dnnS8Net;
typedef struct dnnS16Net dnnS16Net;
typedef struct dnnFloatNet dnnFloatNet;

/* Network kinds. */
enum { DNN_KIND_S8 = 0, DNN_KIND_FLOAT = 1, DNN_KIND_S16 = 2 };
/* Layer flags: activation code in bits 0-2, bias slot in bit 7. */
enum { DNN_ACTIVATION_MASK = 7, DNN_BIAS_SLOT = 128 };
enum {
    DNN_SIGMOID = 0,
    DNN_LOG_SIGMOID = 1,
    DNN_RECTIFIER = 2,
    DNN_LINEAR = 3,
    DNN_LOG_SOFTMAX = 4
};
/* The floor of log scores, ln 1e-5 in Q10. */
#define DNN_LOG_FLOOR (-11789)

/* Formats of the values a conversion reads or writes; the probabilities on output only. */
enum {
    DNN_VECTOR_S16 = 0,                /* 16-bit values: Q12 inputs, the last layer's raw outputs */
    DNN_VECTOR_FLOAT = 1,              /* floats */
    DNN_VECTOR_S16_PROBABILITIES = 2,  /* 16-bit Q10 probabilities */
    DNN_VECTOR_FLOAT_PROBABILITIES = 3 /* float probabilities */
};
typedef struct dnnVector {
    uint32_t format; /* DNN_VECTOR_* */
    void *values;
} dnnVector;

typedef struct dnnEvaluator dnnEvaluator;
/* The network handle the recognizer's other parts hold. */
typedef dnnEvaluator *dnnHandle;

struct dnnEvaluator {
    uint32_t kind; /* DNN_KIND_* */
    uint32_t owns; /* 1: the net is freed with the evaluator */
    void *net;
    void *scratch; /* every layer's activations, layer after layer */
    void (*evaluate)(dnnEvaluator *evaluator, const uint8_t *mask);
    uint32_t (*convertInput)(dnnEvaluator *evaluator, const dnnVector *input);
    uint32_t (*convertOutput)(dnnEvaluator *evaluator, dnnVector *output);
    void (*free)(dnnEvaluator *evaluator);
};

/* The 64-entry tables of the integer activations. */
extern const int16_t slut[64];
extern const int16_t llut[64];

/* An evaluator over the first of the three nets that is not null (not owning it); null when all are null. */
dnnEvaluator *dnnEvalCreate(dnnS8Net *s8Net, dnnS16Net *s16Net, dnnFloatNet *floatNet);
/* Converts the input, evaluates (mask: one byte per output, 0 = not wanted, or null) and converts the output when
 * given. 0, or the first conversion's non-zero code (1 also for a null evaluator or input). */
uint32_t dnnEvalRun(dnnEvaluator *evaluator, const dnnVector *input, dnnVector *output, const uint8_t *mask);
/* The net; with take, the caller's from then on (null when the evaluator does not own it). */
void *dnnGetC(dnnEvaluator *evaluator, int32_t take);
void dnnDestroy(dnnEvaluator *evaluator);
void dnnFreeType0(dnnS8Net *net);
uint32_t dnnGetKind(const dnnEvaluator *evaluator);
uint32_t dnnNumInputs(const dnnEvaluator *evaluator);
uint32_t dnnGetLayerSizes(const dnnEvaluator *evaluator, const uint16_t **sizes);
uint32_t dnnGetLayerFlags(const dnnEvaluator *evaluator, const uint8_t **flags);
uint32_t dnnScratchBytes(const dnnEvaluator *evaluator);

/* 1 when the net holds everything evaluation reads (layer arrays, a bias slot's room in its layer, and the
 * weights and row scales its layer sizes call for), else 0; null gives 0. Records read from object files are
 * checked with these before use. */
int32_t dnnS8NetValid(const dnnS8Net *net);

/* The weights a net's layer sizes call for. */
uint32_t dnnCountWeightsS16(const dnnS16Net *net);
uint32_t dnnCountWeightsFloat(const dnnFloatNet *net);
/* A seeded random float net; null for more than 65535 layers or a size above 65535 or a code above 4. */
dnnFloatNet *dnnCreateRandomFloat(uint32_t count, const uint32_t *sizes, const uint32_t *codes,
                                  const uint32_t *biasFlags, uint32_t seed);

#ifdef __cplusplus
}
#endif

#endif
