/* Joining and cutting acoustic networks: two networks combined into one that scores both output sets in one pass
 * (sharing the lower layers they have in common), and copies whose output layer keeps, reorders, halves or repeats
 * the source's output rows. Every call works through evaluators and returns new evaluators that own new networks;
 * the networks given are never changed, except by dnnZeroMaskedInputs, which edits the net its evaluator owns.
 * C linkage; exported like the calls of kve_recognizer.h. */
#ifndef KVE_RECOGNIZER_NETWORK_JOIN_H
#define KVE_RECOGNIZER_NETWORK_JOIN_H

#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_networks.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A network scoring a's outputs then b's. Bit l of sharedMask shares layer l (the mask is first closed downward, so
 * the shared layers are a prefix); a shared layer is taken from a alone, the other layers hold a's units, then b's,
 * then one bias slot. A null a gives a copy of b, a null b a copy of a. Null when the kinds differ or are not
 * handled, the layer counts differ, the mask shares the output layer, shared layers differ in size or flags,
 * a non-shared layer's activation codes differ, a size or count would not fit its field, or without memory;
 * the reasons the caller can act on go to standard output. */
dnnEvaluator *dnnConcat(const dnnEvaluator *a, const dnnEvaluator *b, uint16_t sharedMask);

/* A copy whose output rows are those of the full names object's states named in the kept object, in the kept
 * object's order (the first full state of each name). 0 with the copy stored in *out; 1 for a null argument or
 * when no copy could be made; 2 when either names object is not valid (namesValid), the kept object has more
 * entries than the full one or the full one's entry count differs from the network's output count; 3 when a kept
 * name is missing from the full object. *out is null on every failure. */
int32_t dnnPruneOutputs(const dnnEvaluator *evaluator, const nnNames *full, const nnNames *kept, dnnEvaluator **out);

/* A copy whose output layer holds the listed rows in list order (repeats allowed). 0 with the copy stored in *out;
 * 1 for a null evaluator, names object, list (with a non-zero length) or place, or when no copy could be made; 2 when
 * the names object's entry count differs from the network's output count; 3 when an index is not below the output
 * count. *out is null on every failure. */
int32_t dnnSelectOutputs(const dnnEvaluator *evaluator, const nnNames *names, const uint16_t *indices, uint32_t count,
                         dnnEvaluator **out);

/* The mask telling dnnConcat how many leading layers a and b have identical (size, flag byte, row scales and
 * weights): 2^(k-1) for k identical layers counting the input layer, and 2^(n-2) when all n are identical, so the
 * output layer is never shared (bit 15 at most). 0 with *mask stored (0 when exactly one evaluator is null); -1 when
 * both are null, mask is null, the kinds differ or are not handled, the layer counts differ or are below 2, the
 * input layers differ in size or flags, or the activation codes of a compared layer differ. */
int32_t dnnSharedLayerMask(const dnnEvaluator *a, const dnnEvaluator *b, uint16_t *mask);

/* Copies whose output layer keeps the first R/2 (truncated) of its R computed rows, the remaining rows, or all R rows
 * twice; null without memory, for a kind not handled, or when the doubled layer would not fit its 16-bit size. */
dnnEvaluator *dnnKeepFirstOutputs(const dnnEvaluator *evaluator);
dnnEvaluator *dnnKeepSecondOutputs(const dnnEvaluator *evaluator);
dnnEvaluator *dnnDuplicateOutputs(const dnnEvaluator *evaluator);

/* Sets to 0 every first-layer weight of each input whose byte in inputs (one per computed input value) is 0, so
 * that the scores no longer depend on those inputs; bias weights stay. 0, or -1 for a null argument, a kind not
 * handled, or an evaluator that does not own its net. */
int32_t dnnZeroMaskedInputs(dnnEvaluator *evaluator, const uint8_t *inputs);

#ifdef __cplusplus
}
#endif

#endif
