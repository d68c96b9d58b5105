/* Speaker adaptation of small acoustic networks: online gradient-descent trainers for the three-layer float record
 * "nn/nnC" and the compact 8-bit network "nn/cnnC", the output-layer trainer of the general networks, the per-class
 * weights of the non-target outputs, and the float three-layer evaluator the float trainer scores with. C linkage;
 * exported like the calls of kve_recognizer.h. Inputs are Q12 values (4096 = 1.0) held as 32-bit integers. */
#ifndef KVE_RECOGNIZER_TRAINERS_H
#define KVE_RECOGNIZER_TRAINERS_H

#include <kve/kve_recognizer_cnn.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- the float three-layer evaluator ----

/* Scores a three-layer float record (sizes s0 with the bias input last, s1 sigmoid hidden units, s2 sigmoid outputs;
 * s1 hidden rows of s0 weights, then s2 output rows of s1 weights). */
typedef struct nnEval {
    nn_nnC *record;
    float **rows;   /* s1 hidden rows, then s2 output rows, into the record's weights */
    float *io;      /* max(s0, s2) values: the input, then the outputs */
    float *hidden;  /* s1 hidden activations */
} nnEval;

/* Scores the s0 - 1 input values: sums in double clamped to [-100, 100] through the sigmoid; an output the mask
 * (one byte per output, 0 = not wanted, or null) excludes is 0.5. Copies the s2 outputs to output when given and
 * returns the evaluator's own output buffer; null for a null evaluator or input. */
const float *nnEvalRun(nnEval *evaluator, const float *input, float *output, const uint8_t *mask);

// ---- training data, trainer state and progress callback ----

/* The frames a trainer reads. */
typedef struct cgrdTrainData {
    uint32_t frameCount;
    const int32_t *const *inputs; /* per frame s0 - 1 Q12 values */
    const uint16_t *targets;      /* per frame the target output */
    float *classWeights;          /* one per output, filled by cgrdClassWeights; null trains unweighted */
} cgrdTrainData;

typedef struct cgrdTrainState cgrdTrainState;

/* Progress report: code 0 every 2000 frames (float trainers) or 1000 frames (integer trainer) from frame 0 of a pass,
 * 1 after each pass, 3 after each pass of the float trainers, where a result of 0 (read as 16 bits) stops training. */
typedef int32_t (*cgrdCallback)(cgrdTrainState *state, int32_t code);

/* Progress codes. */
enum { CGRD_FRAMES = 0, CGRD_PASS_DONE = 1, CGRD_CONTINUE = 3 };

struct cgrdTrainState {
    void *evaluator; /* the nnEval (cgrdTrainIntStep), the cnnC (cgrdTrainInt) or the float dnnEvaluator copy
                        (dnnTrainOutputs) being trained */
    uint32_t one;    /* always 1 */
    void *context;   /* the caller's */
    cgrdCallback callback;
    float loss;      /* cross-entropy of the trained outputs, summed over the pass so far */
    uint32_t pass;
    uint32_t frame;  /* within the pass */
    uint32_t frameCount;
    cgrdTrainData *data;
};

// ---- trainers ----

/* Trains the float three-layer record for up to passes passes at learning rate rate, multiplied by decay after each
 * pass. mask (one byte per output, or null: all) selects the trained outputs; a pairOffset d above 0 trains only
 * each frame's target c and its partner c - d (c >= d) or c + d (partners outside the outputs are not trained).
 * trainHidden also trains the hidden rows; skipClassWeights trains without class weights. dropout is the keep
 * probability of a hidden unit (0: no dropout). The passes run; 0 for a record or data it cannot read. */
uint32_t cgrdTrainIntStep(nn_nnC *record, uint16_t passes, cgrdTrainData *data, void *context, cgrdCallback callback,
                          const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden, int32_t skipClassWeights,
                          float rate, float decay, float dropout);

/* The same training in fixed point on the compact model (weights and row scales rewritten at the end); dropout is
 * the drop probability of a hidden unit. Never stops early. 0 passes for a model cnnCValid refuses. */
uint32_t cgrdTrainInt(cnnC *model, uint16_t passes, cgrdTrainData *data, void *context, cgrdCallback callback,
                      const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden, int32_t skipClassWeights,
                      float rate, float decay, float dropout);

/* Trains only the output rows of a general network whose last layer is a sigmoid or log-sigmoid, on a float copy,
 * then writes the weights (and row scales) back into the evaluator's net. 0 (nothing changed) when trainHidden is
 * set, skipClassWeights is 0 or the last layer has another code; dropout is not used. The passes run. */
uint32_t dnnTrainOutputs(dnnEvaluator *evaluator, uint16_t passes, cgrdTrainData *data, void *context,
                         cgrdCallback callback, const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden,
                         int32_t skipClassWeights, float rate, float decay, float dropout);

#ifdef __cplusplus
}
#endif

#endif
