// The fixed-point kernels of the wake-word network: int8 weight rows times 16-bit activations into 32-bit sums, the
// bias additions, the reductions back to 16 bits and the sigmoid, with the conversions between fixed point and
// float beside them. sat16 clamps to -32768..32767, sat32 to -2147483648..2147483647.
#pragma once

#include <cstdint>

extern "C" {

// out[r] = sat32 of the sum of w[r][i] x x[i] over the row, for rows stored one after another, each `cols` bytes
// (a multiple of 4; columns past the last multiple of 4 are not read). Gives what the four-lane form gives: on
// x86-64 with AVX2 and up to 620 columns, a form summing column pairs in eight lanes; else the four-lane form.
void vtlMtxVecMultByteByShort(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols);

// The four-lane form: lane j sums the columns j, j + 4, j + 8, j + 12 of each 16-column block, wrapping within a
// group of 31 blocks (which cannot wrap) and saturating as each group, the 8-column and the 4-column block join the
// lane totals; the lanes are added in 64 bits and saturated. Equals the exact saturated sum for rows of up to 620
// columns, and reads nothing past a row.
void vtlMtxVecMultByteByShortNeon(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols);

// The same product as one 64-bit sum over every column, saturated to 32 bits.
void vtlMtxVecMultByteByShortNaive(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols);

// out[i] = sat32(a[i] + b[i]).
void vtlVecAddFix(const int32_t *a, const int32_t *b, int32_t *out, int32_t count);

// out[i] = sat16(in[i]).
void vtlVecQDem(const int32_t *in, int16_t *out, int32_t count);

// out[i] = sat16((in[i] + 2^(k-1)) >> k), formed in 64 bits: a right shift by k rounding halves up. k < 1 shifts
// nothing; k above 32 gives 0, as the exact scaling rounds to it.
void vtlVecQDemRShrGt(const int32_t *in, int16_t *out, int32_t count, int32_t k);

// out[i] = sat16(in[i]); nothing for count < 1.
void vtlVecSaturateShort(const int32_t *in, int16_t *out, int32_t count);

// sat32 of the 64-bit sum of v[0..count-1]; 0 for count < 1.
int32_t vtlVecSumFix(const int32_t *v, int32_t count);

// The sum of a[i] x b[i] in 64 bits, not saturated (wrapping modulo 2^64); 0 for count < 1.
int64_t vtlVecDotProductInt(const int32_t *a, const int32_t *b, int32_t count);

// The largest left shift that keeps every one of v[0..count-1] in the 32-bit range: the fewest redundant sign bits,
// 31 for 0 and -1 and for count < 1.
int32_t vtlVecCrsbInt(const int32_t *v, int32_t count);

// x x 2^q moved half a unit away from zero in single precision and truncated: rounding half away from zero. Beyond
// the 32-bit range it saturates and NaN gives 0, where a bare conversion would be undefined.
int32_t vtlMathFloatToFixNoSat(float x, int32_t q);

// The low 16 bits of vtlMathFloatToFixNoSat(x, q), read as a signed value (1.0 with q = 15 gives -32768).
int16_t vtlMathFloatToSFixNoSat(float x, int32_t q);

// v x 2^-q in single precision.
float vtlMathFixToFloat(int32_t v, int32_t q);
float vtlMathSFixToFloat(int16_t v, int32_t q);

// sat32(a + b).
int32_t vtlMathAddInt(int32_t a, int32_t b);

// sat16(x).
int16_t vtlMathSaturateShort(int32_t x);

// The sigmoid of x with 22 fraction bits, with 14 fraction bits, from the 1/128-step table (nearest entry):
// below -33554431 gives 0, above 33554431 gives 16384; negative inputs mirror the positive half.
int16_t vtlMathSigmoidFix(int32_t x);

// out[i] = vtlMathSigmoidFix(in[i]).
void vtlVecSigmoidFix(const int32_t *in, int16_t *out, int32_t count);

} // extern "C"

namespace vtl_network_kernels {

// Each row's sum, with the row's weight exponent, brought to the accumulator's fraction bits: sums[r] shifted by
// -(exponents[r] + formatShift) (its low 16 bits, signed), right arithmetically (at most 31), left saturating to
// 32 bits (from 32 on, every nonzero sum saturates).
void alignSums(int32_t *sums, const int8_t *exponents, int32_t formatShift, int32_t count);

} // namespace vtl_network_kernels
