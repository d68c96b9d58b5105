/* Network tools: deep copies of the general networks, growing an 8-bit net's output layer, and the three-layer
 * records' conversions (float "nn/nnC", 16-bit "nn/innC" and the compact model), averaging and comparison. Row
 * scales are 16-bit counts of 1/512 steps, ceil(max |w| x 512) over the row, saturated at 65535. C linkage; exported
 * like the calls of kve_recognizer.h. Every call returns a new record (or null) and leaves its arguments as they were,
 * except dnnAddOutputStates, which grows its net in place. */
#ifndef KVE_RECOGNIZER_NETWORK_TOOLS_H
#define KVE_RECOGNIZER_NETWORK_TOOLS_H

#include <kve/kve_recognizer_cnn.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- copies of the general networks ----

/* Deep copies (record, sizes, flags, scales, weights; arrays of length 0 stay absent); null for a net its checker
 * refuses or a short memory. */
dnnS8Net *dnnCloneLayerSizes(const dnnS8Net *net);
dnnS16Net *dnnCloneS16(const dnnS16Net *net);
dnnFloatNet *dnnCloneFloat(const dnnFloatNet *net);

/* What dnnAddOutputStates answers when it changed nothing. */
#define DNN_ADD_OUTPUTS_REFUSED 0xFFFFFFFFu

/* Grows the last layer by count rows, row k a copy (weights and scale) of old output row states[k]. 0, also for a
 * null list or a count of 0 (nothing done); DNN_ADD_OUTPUTS_REFUSED, nothing changed, for a null or broken net, a
 * state at or above the old output count, a size or count that would pass 16 (32 for weights) bits, or a short
 * memory. */
uint32_t dnnAddOutputStates(dnnS8Net *net, const uint32_t *states, uint32_t count);

// ---- three-layer records ----

/* The 16-bit-weight twin of the compact model ("nn/innC"): its fields, weights being 16-bit signed. */
typedef struct nn_innC nn_innC;

/* A deep copy of the compact model (sizes, table length, both tables, scales, weights); null for a model cnnCValid
 * refuses. */
cnnC *dnnQuantClone(const cnnC *model);
/* A float record from the compact model: row r's weights w8 x (scale_r / 65024) in single precision, the scale read
 * as signed. */
nn_nnC *dnnInt8ToFloat(const cnnC *model);
/* Quantised float records with the tables rebuilt: 16-bit w16 = floor(w x 4096 / (scale / 512) + 0.5) and 8-bit
 * w8 = floor(w x 127 / (scale / 512) + 0.5), limited to +-32767 and +-127; null for a record without the weights its
 * sizes call for. */
nn_innC *nnQuantizeS16(const nn_nnC *record);
cnnC *nnQuantizeS8(const nn_nnC *record);
/* 16-bit weights to 8 bits: w8 = (w16 + 16) >> 5 limited to -128..127, scales kept. */
cnnC *innNarrowToCnn(const nn_innC *model);
/* 16-bit weights to float: w16 x scale x 2^-21, the scale read as signed. */
nn_nnC *innWidenToFloat(const nn_innC *model);
/* The compact model with s2 >> 1 outputs: output rows 0 .. (s2 >> 1) - 1, or those from row s2 >> 1 on; all hidden
 * rows. Null when s2 < 2. */
cnnC *cnnKeepFirstHalf(const cnnC *model);
cnnC *cnnKeepSecondHalf(const cnnC *model);
/* The compact model with 2 x s2 outputs: its output rows, then a second copy of them. */
cnnC *cnnDuplicateOutputs(const cnnC *model);
/* The models' float weights averaged and quantised to 8 bits. Null, with an "Error: " line on standard output, for
 * an empty list, a missing model or models of different sizes or weight counts. */
cnnC *cnnAverage(const cnnC *const *models, uint32_t count);
/* Compares two compact models' hidden layers: 0 different tables or inputs, 1 different hidden sizes or hidden rows
 * correlating at 0.99 or less, 2 alike. measure1 is the smallest hidden-row correlation (from weight 2 on when measure2
 * is given and s0 > 2), measure2 the correlation of every hidden row's first two weights; code (2 unless alike) is 1
 * when b's hidden-row scales span more powers of two than a's, else 0. Out-parameters may be null. */
uint32_t cnnCompare(const cnnC *a, const cnnC *b, uint32_t *code, float *measure1, float *measure2);
/* Frees a float three-layer record (null accepted). */
void nnFree(nn_nnC *record);

#ifdef __cplusplus
}
#endif

#endif
