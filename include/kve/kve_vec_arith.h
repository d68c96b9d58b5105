/* Elementwise arithmetic kernels on float, Fract32 and 32-bit integer vectors. */
#ifndef KVE_VEC_ARITH_H
#define KVE_VEC_ARITH_H

#include <stdint.h>

#include <kve/kve_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sums and differences ---- */
void kve_vecAdd2x1(const float *a, int32_t aInc, const float *b, int32_t bInc, float *dst, int32_t dstInc, int32_t n);
/* Same argument order as the float kernel above: each source with its stride, then the destination
   with its stride, then the count n. */
void kve_vecAdd2x1Fract32(const Fract32 *a, int32_t aInc, const Fract32 *b, int32_t bInc, Fract32 *dst,
                          int32_t dstInc, int32_t n);
/* The 32-bit integer sum keeps the strided order of the float and Fract32 sums. */
void kve_vecAdd2x1Int32(const int32_t *a, int32_t aInc, const int32_t *b, int32_t bInc, int32_t *dst,
                        int32_t dstInc, int32_t n);
/* The first source is a and the second b, which matters for a difference, while a sum gives the
   same result either way. */
void kve_vecSubtract2x1(const float *a, int32_t aInc, const float *b, int32_t bInc, float *dst, int32_t dstInc,
                        int32_t n);
void kve_vecSubtract2x1Fract32(const Fract32 *a, int32_t aInc, const Fract32 *b, int32_t bInc, Fract32 *dst,
                               int32_t dstInc, int32_t n);
/* Unlike every other sum and difference here, this takes no strides: a, b and dst are bare
   pointers followed directly by n. */
void kve_vecSubtract2x1Int32(const int32_t *a, const int32_t *b, int32_t *dst, int32_t n);

/* ---- Products, multiply-adds and division ---- */
void kve_vecMultiply2x1(const float *a, int32_t aInc, const float *b, int32_t bInc, float *dst, int32_t dstInc,
                        int32_t n);
/* The Fract32 product has the same argument order as kve_vecMultiply2x1 and, unlike the Fract32
   scaling kernels below, no postShift argument. */
void kve_vecMultiply2x1Fract32(const Fract32 *a, int32_t aInc, const Fract32 *b, int32_t bInc, Fract32 *dst,
                               int32_t dstInc, int32_t n);
/* Three strided sources a, b and c come before the strided destination and n. */
void kve_vecMultiplyAdd(const float *a, int32_t aInc, const float *b, int32_t bInc, const float *c, int32_t cInc,
                        float *dst, int32_t dstInc, int32_t n);
/* The Fract32 multiply-add mirrors the float parameter list exactly and also takes no postShift. */
void kve_vecMultiplyAddFract32(const Fract32 *a, int32_t aInc, const Fract32 *b, int32_t bInc, const Fract32 *c,
                               int32_t cInc, Fract32 *dst, int32_t dstInc, int32_t n);
/* Takes no strides, and both num and den are const float pointers, so swapping them still compiles
   without a warning. */
void kve_vecDivide2x1(const float *num, const float *den, float *dst, int32_t n);

/* ---- Scaling, offsets and mixing ---- */
void kve_vecScale(const float *src, int32_t srcInc, float *dst, int32_t dstInc, float gain, int32_t n);
/* The Fract32 scale adds a postShift after gain, which the float kve_vecScale lacks, so porting a
   float call needs that extra argument. */
void kve_vecScaleFract32(const Fract32 *src, int32_t srcInc, Fract32 *dst, int32_t dstInc, Fract32 gain,
                         int32_t postShift, int32_t n);
/* The integer scale takes an int32_t factor and, unlike the Fract32 version, no postShift. */
void kve_vecIntegerScale(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t factor,
                         int32_t n);
void kve_vecOffset(const float *src, int32_t srcInc, float *dst, int32_t dstInc, float offset, int32_t n);
/* Gain comes before offset in the argument list. */
void kve_vecScaleOffset(const float *src, int32_t srcInc, float *dst, int32_t dstInc, float gain, float offset,
                        int32_t n);
/* Here postShift sits between gain and offset, so offset is the seventh argument, not the sixth as
   in the float kernel. */
void kve_vecScaleOffsetFract32(const Fract32 *src, int32_t srcInc, Fract32 *dst, int32_t dstInc, Fract32 gain,
                               int32_t postShift, Fract32 offset, int32_t n);
/* The integer variant takes gain and offset as int32_t and no postShift, keeping the float
   argument order. */
void kve_vecScaleOffsetInt32(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t gain,
                             int32_t offset, int32_t n);
/* This _SIMD4 form drops both strides but otherwise keeps the order of kve_vecScaleOffset. */
void kve_vecScaleOffset_SIMD4(const float *src, float *dst, float gain, float offset, int32_t n);
void kve_vecScaleAdd(const float *src, int32_t srcInc, float *dst, int32_t dstInc, float gain, int32_t n);
/* As with kve_vecScaleFract32, postShift follows gain. */
void kve_vecScaleAddFract32(const Fract32 *src, int32_t srcInc, Fract32 *dst, int32_t dstInc, Fract32 gain,
                            int32_t postShift, int32_t n);
/* Same as kve_vecScaleAdd without the two stride arguments. */
void kve_vecScaleAdd_SIMD4(const float *src, float *dst, float gain, int32_t n);
/* Each source gets its own gain, with gainA for a and gainB for b, both placed after dst. */
void kve_vecScale2x1(const float *a, const float *b, float *dst, float gainA, float gainB, int32_t n);
/* Its parameter types match kve_vecScale2x1 one for one, so calling either in place of the other
   compiles unnoticed. */
void kve_vecWeightedAdd(const float *a, const float *b, float *dst, float weightA, float weightB, int32_t n);

/* ---- Squares, half sums and differences ---- */
void kve_vecSquareAdd(const float *src, int32_t srcInc, float *dst, int32_t dstInc, int32_t n);
/* The Fract32 square-add keeps the strided float order and has no postShift. */
void kve_vecSquareAddFract32(const Fract32 *src, int32_t srcInc, Fract32 *dst, int32_t dstInc, int32_t n);
void kve_vecSquareAdd_SIMD4(const float *src, float *dst, int32_t n);
/* Writes two outputs, sum and diff, from one pair of inputs, and takes no scale argument; only the
   _SIMD4 variant below does. */
void kve_vecScaleSumDiff(const float *a, const float *b, float *sum, float *diff, int32_t n);
void kve_vecScaleSumDiffFract32(const Fract32 *a, const Fract32 *b, Fract32 *sum, Fract32 *diff, int32_t n);
void kve_vecScaleSumDiffInt32(const int32_t *a, const int32_t *b, int32_t *sum, int32_t *diff, int32_t n);
/* Unlike the plain float, Fract32 and integer versions, this one takes a float scale just before
   n. */
void kve_vecScaleSumDiff_SIMD4(const float *a, const float *b, float *sum, float *diff, float scale, int32_t n);

/* ---- Magnitudes and clipping ---- */
void kve_vecAbs(const float *src, int32_t srcInc, float *dst, int32_t dstInc, int32_t n);
/* The Fract32 magnitude has the same strided argument order as the float one. */
void kve_vecAbsFract32(const Fract32 *src, int32_t srcInc, Fract32 *dst, int32_t dstInc, int32_t n);
void kve_vecAbsInt(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t n);
/* Lower comes before upper, and the Fract32 clip uses the same order. */
void kve_vecClipAsym(const float *src, float *dst, float lower, float upper, int32_t n);
void kve_vecClipAsymFract32(const Fract32 *src, Fract32 *dst, Fract32 lower, Fract32 upper, int32_t n);
void kve_vecSoftClip(const float *src, float *dst, float threshold, float limit, int32_t n);
/* The argument order differs from kve_vecSoftClip: here threshold and limit come before dst, while
   in the float kernel they follow it. */
void kve_vecSoftClipFract32(const Fract32 *src, Fract32 threshold, Fract32 limit, Fract32 *dst, int32_t n);

/* ---- Shifts of 32-bit words ---- */
void kve_vecShift(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t shift, int32_t n);
/* It has exactly the same parameter list as kve_vecShift, so the two can be swapped at a call site
   without a compiler complaint. */
void kve_vecShiftNoSat(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t shift, int32_t n);
/* Shares that same parameter list as well. */
void kve_vecLShift(const int32_t *src, int32_t srcInc, int32_t *dst, int32_t dstInc, int32_t shift, int32_t n);

#ifdef __cplusplus
}
#endif

#endif
