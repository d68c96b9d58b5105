// What the network code shares inside the library: the table lookups of the integer activations, which the general
// evaluators and the compact scorer both read through a table of their own.
#pragma once

#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_trainers.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <stdint.h>

#include <atomic>
#include <cmath>

// The network code's own steps: evaluator kinds, dot-product kernels, conversions between the stored forms,
// output selections and the trainers' helpers, which only the library's calls reach.
extern "C" {

/* An 8-bit net sharing the model's sizes, scales and weights (only its flags are its own: free them and the record);
 * null for a model cnnCValid refuses. Warns "Oops: index:value" for each negative scale. */
dnnS8Net *dnnWrapCnnC(cnnC *model);
void dnnEvalFreeCnnWrap(dnnEvaluator *evaluator);
void dnnEvalFreeNnWrap(dnnEvaluator *evaluator);
int32_t dotS16S8Simd(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale);
int32_t dotS16S8Generic(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale);
int32_t dotS16S16Simd(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale);
int32_t dotS16S16Generic(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale);
/* Two four-lane fused multiply-add accumulators over blocks of 8, then the tail one element at a time. */
float dotFloatSimd(const float *a, const float *b, uint64_t n);
/* One fused multiply-add per element in double precision, returned as float. */
float dotFloatGeneric(const float *a, const float *b, uint64_t n);
/* The vector kernel when allowSimd is non-zero and the probe found a vector unit, else the generic one. */
dotS16S8Kernel selectDotS16S8(int32_t allowSimd);
dotFloatKernel selectDotFloat(int32_t allowSimd);
/* 0 no vector unit, 1 a vector unit, 2 a vector unit with fused multiply-add; the CPU is probed once. */
int32_t detectSimd(void);
void dnnFreeS16(dnnS16Net *net);
void dnnFreeFloat(dnnFloatNet *net);
uint32_t dnnNumOutputs(const dnnEvaluator *evaluator);
/* A new evaluator owning a deep copy of the net. */
dnnEvaluator *dnnEvalClone(const dnnEvaluator *evaluator);
/* exp(x / 2048) in Q11 for x <= 0. */
int32_t dnnExpQ11(int32_t x);
/* ln(x / 8192) in Q13. */
int32_t dnnLogQ13(int32_t x);
int32_t dnnS16NetValid(const dnnS16Net *net);
int32_t dnnFloatNetValid(const dnnFloatNet *net);
/* The evaluator's slots of each kind: evaluate, convert the input, convert the output, free scratch and record. */
void dnnS8Evaluate(dnnEvaluator *evaluator, const uint8_t *mask);
void dnnS16Evaluate(dnnEvaluator *evaluator, const uint8_t *mask);
void dnnFloatEvaluate(dnnEvaluator *evaluator, const uint8_t *mask);
uint32_t dnnFixedInput(dnnEvaluator *evaluator, const dnnVector *input);
uint32_t dnnFloatInput(dnnEvaluator *evaluator, const dnnVector *input);
uint32_t dnnFixedOutput(dnnEvaluator *evaluator, dnnVector *output);
uint32_t dnnFloatOutput(dnnEvaluator *evaluator, dnnVector *output);
void dnnEvalFreeS8(dnnEvaluator *evaluator);
void dnnEvalFreeFloat(dnnEvaluator *evaluator);
void dnnEvalFreeS16(dnnEvaluator *evaluator);
/* The weights a net's layer sizes call for. */
uint32_t dnnCountWeights(const dnnS8Net *net);
/* Quantises a float net to 8-bit weights with one scale per computed row. */
dnnS8Net *dnnFloatToS8(const dnnFloatNet *net);
/* A new owning evaluator over a copy of the net converted to kind; null for other kinds. */
dnnEvaluator *dnnConvertKind(const dnnEvaluator *evaluator, uint32_t kind);
/* An evaluator over the record (not owned), or null when the record lacks sizes of at least 1 or holds fewer than
 * s1 x s0 + s2 x s1 weights, or on a short memory. */
nnEval *nnEvalCreate(nn_nnC *record);
/* Frees the evaluator (null accepted); the record stays the caller's. */
void nnEvalFree(nnEval *evaluator);
/* Per-output weights of the non-target error: (s2 - 1) x count / (T - count) for a class with frames, 1.0 for a class
 * without frames or holding every frame (T frames with targets below s2). Fills data->classWeights (s2 values);
 * nothing for a null data, weight array or sizes. */
void cgrdClassWeights(cgrdTrainData *data, const uint16_t *sizes);

}

// The lookups sit here, inline, because every row of every integer layer goes through one of them.
namespace networks_lookup {

// (v x m) >> 16 with the product wrapping in 32 bits, as the fixed-point lookups index their tables.
inline int32_t tableStep(int32_t v, uint32_t m)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v) * m) >> 16;
}

} // namespace networks_lookup

// The scale of an 8-bit weight row as the integer networks store it: ceil(max |w| x 512), saturated to the 16-bit
// range; NaN weights count as 0.
template <typename Weight> uint16_t networksRowScale(const Weight *row, uint32_t n)
{
    double largest = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        if (std::fabs(static_cast<double>(row[i])) > largest)
            largest = std::fabs(static_cast<double>(row[i]));
    const double scale = std::ceil(largest * 512.0);
    return static_cast<uint16_t>(scale >= UINT16_MAX ? UINT16_MAX : scale);
}

extern "C" {

// The Q12 sigmoid of a Q12 value by linear interpolation in a 64-entry sigmoid table (slut or a model's copy):
// k = (v x 116) >> 16, i = k + 32; below the table 0, above it 4096.
inline int16_t dnnSigmoidLookup(int32_t v, const int16_t *table)
{
    const int32_t k = networks_lookup::tableStep(v, 116);
    const auto i = static_cast<int16_t>(k + 32);
    if (i < 0)
        return 0;
    if (i > 62)
        return 4096;
    const auto d = static_cast<int16_t>(static_cast<uint32_t>(v) - 565u * static_cast<uint32_t>(k));
    return static_cast<int16_t>((d * table[i + 1] + (565 - d) * table[i]) >> 12);
}

// The Q10 log-sigmoid of a Q12 value by linear interpolation in a 64-entry log-sigmoid table (llut or a model's copy):
// k = (v x 184) >> 16, i = k + 32; below the table belowTable, above it 0.
inline int16_t dnnLogSigmoidLookup(int32_t v, const int16_t *table, int32_t belowTable)
{
    const int32_t k = networks_lookup::tableStep(v, 184);
    const auto i = static_cast<int16_t>(k + 32);
    if (i < 0)
        return static_cast<int16_t>(belowTable);
    if (i > 62)
        return 0;
    const auto d = static_cast<int16_t>(static_cast<uint32_t>(v) - 356u * static_cast<uint32_t>(k));
    return static_cast<int16_t>((d * table[i + 1] + (356 - d) * table[i]) >> 10);
}
}

// ---- the vector-unit probe ----

// The probe's feature word: 0 until the first probe, then bit 0 and what the CPU description named (2 a vector unit,
// 4 fused multiply-add vectors, 8 DSP extensions). Filled once without a lock: racing probes store the same word.
extern std::atomic<uint32_t> afeats;

extern "C" {

// The feature word a CPU description in /proc/cpuinfo's format gives: its lines scanned the way the probe scans the
// file, up to the first "Features" or "flags" line; bit 0 always set.
uint32_t simdFeaturesFromText(const char *text);

// For tests: forgets the probe's result, so the next probe reads path (null: /proc/cpuinfo), which must outlive it.
void simdProbeReset(const char *path);
}
