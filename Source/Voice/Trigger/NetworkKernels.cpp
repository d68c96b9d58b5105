#include "Voice/Trigger/NetworkKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Dsp/Fract32.h"
#include "Dsp/Neon.h"
#include "Voice/Trigger/TriggerTables.h"

namespace vtl_network_kernels {

// A lane takes 4 products of at most 2^22 from each 16-column block: 31 blocks stay below 2^29.
constexpr int32_t kBlocksPerGroup = 31;

// Adds the products of 16 columns to the lanes of each of Rows rows (lane j: columns j, j + 4, j + 8, j + 12),
// wrapping in 32 bits; the rows share the widened activations.
template <int Rows>
inline void addBlock16(int32x4_t (&lanes)[Rows], const int8_t *const (&w)[Rows], const int16_t *x)
{
    const int16x8_t x0 = vld1q_s16(x);
    const int16x8_t x1 = vld1q_s16(x + 8);
    const int16x4_t x00 = vget_low_s16(x0), x01 = vget_high_s16(x0), x10 = vget_low_s16(x1), x11 = vget_high_s16(x1);
    for (int r = 0; r < Rows; ++r) {
        const int8x16_t weights = vld1q_s8(w[r]);
        const int16x8_t low = vmovl_s8(vget_low_s8(weights));
        const int16x8_t high = vmovl_s8(vget_high_s8(weights));
        lanes[r] = vmlal_s16(lanes[r], vget_low_s16(low), x00);
        lanes[r] = vmlal_s16(lanes[r], vget_high_s16(low), x01);
        lanes[r] = vmlal_s16(lanes[r], vget_low_s16(high), x10);
        lanes[r] = vmlal_s16(lanes[r], vget_high_s16(high), x11);
    }
}

// Adds the products of 8 columns to the lanes (lane j: columns j and j + 4), saturating in 32 bits.
inline int32x4_t addBlock8(int32x4_t lanes, const int8_t *w, const int16_t *x)
{
    const int16x8_t weights = vmovl_s8(vld1_s8(w));
    const int16x8_t values = vld1q_s16(x);
    lanes = vqaddq_s32(lanes, vmull_s16(vget_low_s16(weights), vget_low_s16(values)));
    return vqaddq_s32(lanes, vmull_s16(vget_high_s16(weights), vget_high_s16(values)));
}

// Adds the products of 4 columns to the lanes, saturating in 32 bits; reads exactly the 4 weight bytes.
inline int32x4_t addBlock4(int32x4_t lanes, const int8_t *w, const int16_t *x)
{
    int32_t word;
    std::memcpy(&word, w, sizeof word);
    const int16x4_t weights = vget_low_s16(vmovl_s8(vreinterpret_s8_s32(vdup_n_s32(word))));
    return vqaddq_s32(lanes, vmull_s16(weights, vld1_s16(x)));
}

// Rows of the four-lane product, Rows at a time: groups of 31 blocks of 16 columns, then at most one block of 8
// and one of 4.
template <int Rows>
inline void rowProducts(const int8_t *w, ptrdiff_t stride, const int16_t *x, int32_t *out, int32_t cols)
{
    const int32_t blocks = cols / 16;
    int32x4_t total[Rows];
    for (int r = 0; r < Rows; ++r)
        total[r] = vdupq_n_s32(0);
    for (int32_t b = 0; b < blocks;) {
        const int32_t groupEnd = std::min(b + kBlocksPerGroup, blocks);
        int32x4_t group[Rows];
        for (int r = 0; r < Rows; ++r)
            group[r] = vdupq_n_s32(0);
        for (; b < groupEnd; ++b) {
            const int8_t *rows[Rows];
            for (int r = 0; r < Rows; ++r)
                rows[r] = w + r * stride + 16 * b;
            addBlock16<Rows>(group, rows, x + 16 * b);
        }
        for (int r = 0; r < Rows; ++r)
            total[r] = vqaddq_s32(total[r], group[r]);
    }
    for (int r = 0; r < Rows; ++r) {
        const int8_t *row = w + r * stride;
        int32_t c = blocks * 16;
        if (cols - c >= 8) {
            total[r] = addBlock8(total[r], row + c, x + c);
            c += 8;
        }
        if (cols - c >= 4)
            total[r] = addBlock4(total[r], row + c, x + c);
        const int64x2_t pairs = vpaddlq_s32(total[r]);
        out[r] = kve_saturate64(vgetq_lane_s64(pairs, 0) + vgetq_lane_s64(pairs, 1));
    }
}

} // namespace vtl_network_kernels

extern "C" {

void vtlMtxVecMultByteByShort(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols)
{
    vtlMtxVecMultByteByShortNeon(w, x, out, rows, cols);
}

void vtlMtxVecMultByteByShortNeon(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols)
{
    // Four rows share each block of activations; the last one to three rows go one at a time.
    const ptrdiff_t stride = std::max(cols, 0);
    int32_t r = 0;
    for (; rows - r >= 4; r += 4)
        vtl_network_kernels::rowProducts<4>(w + r * stride, stride, x, out + r, cols);
    for (; r < rows; ++r)
        vtl_network_kernels::rowProducts<1>(w + r * stride, stride, x, out + r, cols);
}

void vtlMtxVecMultByteByShortNaive(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols)
{
    const int32_t stride = std::max(cols, 0);
    for (int32_t r = 0; r < rows; ++r) {
        const int8_t *row = w + static_cast<ptrdiff_t>(r) * stride;
        int64_t sum = 0;
        for (int32_t i = 0; i < cols; ++i)
            sum += static_cast<int64_t>(row[i]) * x[i];
        out[r] = kve_saturate64(sum);
    }
}

void vtlVecAddFix(const int32_t *a, const int32_t *b, int32_t *out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = vtlMathAddInt(a[i], b[i]);
}

void vtlVecQDem(const int32_t *in, int16_t *out, int32_t count) { vtlVecSaturateShort(in, out, count); }

void vtlVecQDemRShrGt(const int32_t *in, int16_t *out, int32_t count, int32_t k)
{
    if (k < 1) {
        vtlVecSaturateShort(in, out, count);
        return;
    }
    // From 33 on the rounded value is 0 for every 32-bit input; 62 keeps the 64-bit sum in range.
    const int32_t shift = std::min(k, 62);
    const int64_t half = int64_t{1} << (shift - 1);
    for (int32_t i = 0; i < count; ++i)
        out[i] = vtlMathSaturateShort(kve_saturate64((in[i] + half) >> shift));
}

void vtlVecSaturateShort(const int32_t *in, int16_t *out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = vtlMathSaturateShort(in[i]);
}

int32_t vtlVecSumFix(const int32_t *v, int32_t count)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += v[i];
    return kve_saturate64(sum);
}

int64_t vtlVecDotProductInt(const int32_t *a, const int32_t *b, int32_t count)
{
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i)
        sum += static_cast<uint64_t>(static_cast<int64_t>(a[i]) * b[i]);
    return static_cast<int64_t>(sum);
}

int32_t vtlVecCrsbInt(const int32_t *v, int32_t count)
{
    int32_t fewest = 31;
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t magnitude = static_cast<uint32_t>(v[i] < 0 ? ~v[i] : v[i]);
        fewest = std::min(fewest, std::countl_zero(magnitude) - 1);
    }
    return fewest;
}

int32_t vtlMathFloatToFixNoSat(float x, int32_t q)
{
    const float y = std::ldexp(x, q);
    return kve_truncateToInt32(x >= 0.0f ? y + 0.5f : y - 0.5f);
}

int16_t vtlMathFloatToSFixNoSat(float x, int32_t q)
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(vtlMathFloatToFixNoSat(x, q))));
}

float vtlMathFixToFloat(int32_t v, int32_t q) { return std::ldexp(static_cast<float>(v), -q); }

float vtlMathSFixToFloat(int16_t v, int32_t q) { return std::ldexp(static_cast<float>(v), -q); }

int32_t vtlMathAddInt(int32_t a, int32_t b) { return kve_saturate64(static_cast<int64_t>(a) + b); }

int16_t vtlMathSaturateShort(int32_t x) { return static_cast<int16_t>(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)); }

int16_t vtlMathSigmoidFix(int32_t x)
{
    // The table covers |x| up to 8 (1024 steps of 1/128); beyond it the sigmoid is 0 or 1 to 14 bits.
    constexpr int32_t kTableEdge = 33554431;
    constexpr int32_t kOne = 16384;
    if (x < -kTableEdge)
        return 0;
    if (x > kTableEdge)
        return kOne;
    if (x > 0)
        return vtlSigmoidTable[(x + 16384) >> 15];
    return static_cast<int16_t>(kOne - vtlSigmoidTable[(16384 - x) >> 15]);
}

void vtlVecSigmoidFix(const int32_t *in, int16_t *out, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = vtlMathSigmoidFix(in[i]);
}

} // extern "C"
