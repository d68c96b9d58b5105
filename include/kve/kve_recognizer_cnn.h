/* The compact three-layer network ("nn/cnnC": input with a bias slot, a sigmoid hidden layer, a log-sigmoid output
 * layer, 8-bit weights with signed row scales and its own lookup tables), its scorer, the converters between it, the
 * three-layer float record "nn/nnC" and the general networks, and the phone duration model ("nn/durmodel") built for
 * a names object. C linkage; exported like the calls of kve_recognizer.h. Scores are natural-log Q10 values with the
 * floor -11789. */
#ifndef KVE_RECOGNIZER_CNN_H
#define KVE_RECOGNIZER_CNN_H

#include <kve/kve_recognizer_networks.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- compact network and its scorer ----

/* The stored records; their fields are declared with the other registered records. */
typedef struct cnnC cnnC;
typedef struct nn_nnC nn_nnC;
typedef struct nnDuration nnDuration;
typedef struct nnDurationEntry nnDurationEntry;
typedef struct nnNames nnNames;

/* What scoring a compact network needs besides the model, which the scorer reads but does not own. */
typedef struct cnnScorer {
    const cnnC *model;
    const int8_t **rows;         /* s1 hidden rows, then s2 output rows, into the model's weights */
    int16_t *bufferA;            /* max(s0, s2) values: the input, then the output scores */
    int16_t *bufferB;            /* s1 hidden activations, in the block of bufferA */
    const int16_t *hiddenScales; /* the model's row scales, hidden rows first */
    const int16_t *outputScales;
} cnnScorer;

/* Entries in each of a model's lookup tables. */
#define CNN_TABLE_LENGTH 64u
/* What cnnScoreFrame answers when the scorer or a needed input is missing (the copy's code for a null pointer). */
#define CNN_SCORE_NO_INPUT 7000u

/* 1 when the model holds what scoring reads: sizes of at least 1, 64-entry tables, s1 + s2 row scales, at least
 * s1 x s0 + s2 x s1 weights, and the arrays those counts need; else 0. */
int32_t cnnCValid(const cnnC *model);
/* A scorer over the model, or null for a model cnnCValid refuses or a short memory. */
cnnScorer *cnnInit(const cnnC *model);
/* Scores one frame: input holds s0 - 1 Q12 values; output (when not null) receives s2 Q10 log scores; mask is null or
 * one byte per output (0: not wanted, scored -11789). The copy's code, 0 on success. */
uint32_t cnnScoreFrame(cnnScorer *scorer, const int16_t *input, int16_t *output, const uint8_t *mask);
/* Frees the scorer (null accepted); the model stays the caller's. */
void cnnFreeBuffers(cnnScorer *scorer);
/* Frees the model: weights, scales, both tables and the record (null accepted). */
void cnnFree(cnnC *model);

// ---- conversions ----

/* A compact model copied from a three-layer 8-bit net with flags 131, 0, 1; null for any other net. */
cnnC *dnnDowngradeToCnn(const dnnS8Net *net);
/* A compact model from an 8-bit evaluator (flags 131, 0, 1) or a float one (flags 131, 0, 0, quantised); else null. */
cnnC *cnnFromEvaluator(const dnnEvaluator *evaluator);
/* An 8-bit evaluator over a wrapper of the model; destroying it leaves the model to the caller. */
dnnEvaluator *dnnEvalCreateFromCnnC(cnnC *model);
/* A new 8-bit net copied from the model; null unless it holds s1 x (s0 + s2) weights. Warns "Oops: index:value" for
 * each scale of 32768 or more. */
dnnS8Net *dnnFromCnnC(const cnnC *model);
/* A new float net (flags 131, 0, 0) copied from the three-layer float record; null for a record too short. */
dnnFloatNet *dnnFloatFromNnC(const nn_nnC *record);
/* A float evaluator over a wrapper sharing the record's sizes and weights; null unless it holds exactly
 * s1 x (s0 + s2) weights. Destroying it leaves the record to the caller. */
dnnEvaluator *dnnEvalCreateFromNnC(nn_nnC *record);
/* A new three-layer float record from an 8-bit evaluator (flags 131, 0, 1: each weight w8 x scale / 4) or a float one
 * (flags 131, 0, 0: copied); else null. */
nn_nnC *dnnToNnC(const dnnEvaluator *evaluator);
/* Joins two compact models: mode 2 side by side (own hidden layers), mode 0 or 1 on the hidden layer of a or of b.
 * A new model, or null when they do not fit together. */
cnnC *concatCnnC(const cnnC *a, const cnnC *b, uint32_t mode);

// ---- phone duration model ----

/* The duration no entry holds. */
#define NN_DURATION_NONE 65535u
/* What nnDurationFind answers for a sequence without an entry. */
#define NN_DURATION_NOT_FOUND 0xFFFFFFFFu

/* A model for the names object: two trees of one root per phone, no durations; null on a short memory. */
nnDuration *nnDurationBuild(const nnNames *names);
/* Stores the durations of the phone sequence in the first or second tree, adding missing entries. 1, or 0 for a
 * phone id outside the model, an empty sequence, a broken model or a short memory (nothing changed). */
int32_t nnDurationSet(int32_t secondTree, const uint16_t *phones, uint32_t count, uint16_t minDur, uint16_t maxDur,
                      nnDuration *model);
/* The entry index of the sequence, or NN_DURATION_NOT_FOUND. */
uint32_t nnDurationFind(int32_t secondTree, const uint16_t *phones, uint32_t count, const nnDuration *model);
/* Gives each entry without durations of its own the truncated averages of its children's, children first. */
void nnDurationFillAverages(nnDuration *model);
void nnDurationFree(nnDuration *model);

#ifdef __cplusplus
}
#endif

#endif
