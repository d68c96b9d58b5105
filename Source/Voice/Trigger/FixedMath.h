// The fixed-point arithmetic of the wake-word front end: rounded products, the natural logarithm and the 64-bit
// sums that are brought back into 32 bits with the count of bits they lost. Every product and sum is formed in 64
// bits and saturated once, so a result never depends on the order of evaluation.
#pragma once

#include <cstdint>

#include "Dsp/Fract32.h"

// round(a x b / 2^k) for k in 1..62, saturated to 32 bits: the one rounded product of the front end, inlined into its
// sample loops.
static inline int32_t vtlRoundedProduct(int32_t a, int32_t b, int32_t k)
{
    return kve_saturate64((static_cast<int64_t>(a) * b + (int64_t{1} << (k - 1))) >> k);
}

extern "C" {

// round(a x b / 2^k) = (a x b + 2^(k-1)) >> k for k in 1..62 (k <= 0 gives a x b), saturated to 32 bits.
int32_t vtlMathMultFix(int32_t a, int32_t b, int32_t k);

// a + b, saturated to 32 bits.
int32_t vtlMathAddFix(int32_t a, int32_t b);

// ln(x / 2^15) with 25 fraction bits, within 2^-16; 0 for x < 1.
int32_t vtlMathLogFix(int32_t x);

// v shifted right arithmetically by the fewest bits r that bring it into the 32-bit range, into *out; returns -r.
int32_t vtlMathNormalize64(int64_t v, int32_t *out);

// x[i] x w[i] summed in 64 bits over count values, normalised into *out; returns -r (vtlMathNormalize64).
int32_t vtlVecDotProductNorm(const int32_t *x, const int16_t *w, int32_t *out, int32_t count);

// start + the sum of x[i]^2 over count values, in 64 bits, normalised into *out; returns -r.
int32_t vtlVecSumOfSquaresNorm(const int16_t *x, int64_t start, int32_t *out, int32_t count);

// out[i] = x[i] >> shift (arithmetic; shift in 0..31).
void vtlVecShiftRightInt32(const int32_t *x, int32_t *out, int32_t shift, int32_t count);

} // extern "C"
