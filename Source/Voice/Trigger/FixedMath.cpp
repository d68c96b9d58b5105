#include "Voice/Trigger/FixedMath.h"

#include <algorithm>
#include <bit>

// File-local names stay in a namespace of their own: the library compiles its sources in unity batches.
namespace vtl_fixed_math {

constexpr int64_t kLn2Q31 = 1488522236; // ln 2 x 2^31, rounded
constexpr int64_t kOneQ31 = int64_t{1} << 31;

// ln(m / 2^30) in Q31 for m in [2^30, 2^31): 2 atanh(t) with t = (m - 1) / (m + 1) <= 1/3, summed to t^13, whose
// term is below 2^-23; every product truncates, each losing less than 2^-31.
int64_t logMantissaQ31(int64_t m)
{
    const int64_t t = ((m - (int64_t{1} << 30)) << 31) / (m + (int64_t{1} << 30));
    const int64_t t2 = (t * t) >> 31;
    int64_t series = kOneQ31 / 13;
    for (int64_t odd = 11; odd >= 1; odd -= 2)
        series = kOneQ31 / odd + ((series * t2) >> 31);
    return 2 * ((series * t) >> 31);
}


extern "C" {

int32_t vtlMathMultFix(int32_t a, int32_t b, int32_t k)
{
    if (k <= 0)
        return kve_saturate64(static_cast<int64_t>(a) * b);
    if (k > 62)
        return 0;
    return vtlRoundedProduct(a, b, k);
}

int32_t vtlMathAddFix(int32_t a, int32_t b) { return kve_saturate64(static_cast<int64_t>(a) + b); }

int32_t vtlMathLogFix(int32_t x)
{
    if (x < 1)
        return 0;
    const int top = std::bit_width(static_cast<uint32_t>(x)) - 1; // x = m x 2^(top - 30), m in [2^30, 2^31)
    const int64_t m = static_cast<int64_t>(x) << (30 - top);
    const int64_t lnQ31 = (top - 15) * kLn2Q31 + logMantissaQ31(m);
    return static_cast<int32_t>((lnQ31 + 32) >> 6);
}

int32_t vtlMathNormalize64(int64_t v, int32_t *out)
{
    const uint64_t magnitude = static_cast<uint64_t>(v ^ (v >> 63)); // |v| for v >= 0, |v| - 1 below
    const int r = std::max(0, static_cast<int>(std::bit_width(magnitude)) - 31);
    *out = static_cast<int32_t>(v >> r);
    return -r;
}

int32_t vtlVecDotProductNorm(const int32_t *x, const int16_t *w, int32_t *out, int32_t count)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += static_cast<int64_t>(x[i]) * w[i];
    return vtlMathNormalize64(sum, out);
}

int32_t vtlVecSumOfSquaresNorm(const int16_t *x, int64_t start, int32_t *out, int32_t count)
{
    // Every square, 2^30 at most, is exact in 32 bits.
    int64_t sum = start;
    for (int32_t i = 0; i < count; ++i)
        sum += static_cast<int32_t>(x[i]) * x[i];
    return vtlMathNormalize64(sum, out);
}

void vtlVecShiftRightInt32(const int32_t *x, int32_t *out, int32_t shift, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = x[i] >> shift;
}

} // extern "C"

} // namespace vtl_fixed_math
