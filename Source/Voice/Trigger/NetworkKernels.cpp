#include "Voice/Trigger/NetworkKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "Dsp/Fract32.h"
#include "Dsp/Neon.h"
#include "Voice/Trigger/TriggerTables.h"

#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace vtl_network_kernels {

inline int32_t addSaturated(int32_t a, int32_t b) { return kve_saturate64(static_cast<int64_t>(a) + b); }

// The table covers |x| up to 8 (1024 steps of 1/128); beyond it the sigmoid is 0 or 1 to 14 bits. Chosen with
// masks, not branches: a layer's sums change sign at random, and a mispredicted branch costs more than the lookup.
inline int16_t sigmoid(int32_t x)
{
    constexpr int32_t kTableEdge = 33554431;
    constexpr int32_t kOne = 16384;
    const int32_t inside = std::clamp(x, -kTableEdge, kTableEdge);
    const int32_t positive = -static_cast<int32_t>(inside > 0);
    const int32_t magnitude = (inside & positive) | (-inside & ~positive);
    const int32_t entry = vtlSigmoidTable[(magnitude + 16384) >> 15];
    const int32_t value = (entry & positive) | ((kOne - entry) & ~positive);
    const int32_t above = -static_cast<int32_t>(x > kTableEdge);
    const int32_t below = -static_cast<int32_t>(x < -kTableEdge);
    return static_cast<int16_t>((value & ~above & ~below) | (kOne & above));
}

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

#if defined(__AVX2__)
// Off AArch64 the emulated four-lane form widens every product to 32 bits one lane at a time; x86-64's
// multiply-add of 16-bit pairs does sixteen columns per instruction. Lane k of a 16-column block sums columns 2k
// and 2k + 1 (a pair's sum lies within +-2^23), so a lane cannot wrap within a network's 620 columns; each row's
// lanes are added in 64 bits and saturated. Up to 620 columns no lane of the four-lane form saturates either, so
// both give the exact saturated sum.
constexpr int32_t kPairedColumnsLimit = 620;

inline int32_t pairedSum(__m256i lanes, __m128i tail)
{
    const __m128i eight = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    // Each of these lanes holds at most 78 pairs; the tail's and the lanes' totals are added in 64 bits.
    const __m128i low = _mm_cvtepi32_epi64(eight);
    const __m128i high = _mm_cvtepi32_epi64(_mm_srli_si128(eight, 8));
    const __m128i tailLow = _mm_cvtepi32_epi64(tail);
    const __m128i tailHigh = _mm_cvtepi32_epi64(_mm_srli_si128(tail, 8));
    const __m128i sum = _mm_add_epi64(_mm_add_epi64(low, high), _mm_add_epi64(tailLow, tailHigh));
    return kve_saturate64(_mm_cvtsi128_si64(sum) + _mm_extract_epi64(sum, 1));
}

// Row products, Rows rows sharing each 16-column block of activations; then at most one block of 8 and one of 4.
template <int Rows>
inline void pairedRowProducts(const int8_t *w, ptrdiff_t stride, const int16_t *x, int32_t *out, int32_t cols)
{
    const int32_t blocks = cols / 16;
    __m256i lanes[Rows];
    for (int r = 0; r < Rows; ++r)
        lanes[r] = _mm256_setzero_si256();
    for (int32_t b = 0; b < blocks; ++b) {
        const __m256i values = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + 16 * b));
        for (int r = 0; r < Rows; ++r) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(w + r * stride + 16 * b));
            lanes[r] = _mm256_add_epi32(lanes[r], _mm256_madd_epi16(_mm256_cvtepi8_epi16(bytes), values));
        }
    }
    for (int r = 0; r < Rows; ++r) {
        const int8_t *row = w + r * stride;
        int32_t c = blocks * 16;
        __m128i tail = _mm_setzero_si128();
        if (cols - c >= 8) {
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + c));
            const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + c));
            tail = _mm_madd_epi16(_mm_cvtepi8_epi16(bytes), values);
            c += 8;
        }
        if (cols - c >= 4) {
            int32_t word;
            std::memcpy(&word, row + c, sizeof word);
            const __m128i values = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(x + c));
            tail = _mm_add_epi32(tail, _mm_madd_epi16(_mm_cvtepi8_epi16(_mm_cvtsi32_si128(word)), values));
        }
        out[r] = pairedSum(lanes[r], tail);
    }
}

inline __m256i load8(const int32_t *v) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(v)); }
inline void store8(int32_t *v, __m256i x) { _mm256_storeu_si256(reinterpret_cast<__m256i *>(v), x); }

// The 32-bit limit on each value's side: INT32_MAX for 0 and up, INT32_MIN below.
inline __m256i limitOnSide8(__m256i x)
{
    return _mm256_xor_si256(_mm256_srai_epi32(x, 31), _mm256_set1_epi32(INT32_MAX));
}

// Eight 32-bit sums at once, each saturated: an overflow shows as a result whose sign differs from both addends'.
inline __m256i addSaturated8(__m256i a, __m256i b)
{
    const __m256i sum = _mm256_add_epi32(a, b);
    const __m256i overflow = _mm256_and_si256(_mm256_xor_si256(a, sum), _mm256_xor_si256(b, sum));
    const __m256i limit = limitOnSide8(a);
    return _mm256_castps_si256(_mm256_blendv_ps(_mm256_castsi256_ps(sum), _mm256_castsi256_ps(limit),
                                                _mm256_castsi256_ps(overflow)));
}

// sigmoid() of eight values. The table is gathered in 32-bit words that end at the entry (or, for entry 0, begin
// at it), so no word reaches past either end of the table.
inline __m128i sigmoid8(__m256i x)
{
    const __m256i edge = _mm256_set1_epi32(33554431);
    const __m256i one = _mm256_set1_epi32(16384);
    const __m256i negativeEdge = _mm256_sub_epi32(_mm256_setzero_si256(), edge);
    const __m256i inside = _mm256_max_epi32(_mm256_min_epi32(x, edge), negativeEdge);
    const __m256i positive = _mm256_cmpgt_epi32(inside, _mm256_setzero_si256());
    const __m256i index = _mm256_srai_epi32(_mm256_add_epi32(_mm256_abs_epi32(inside), one), 15);
    const __m256i first = _mm256_cmpeq_epi32(index, _mm256_setzero_si256());
    const __m256i word = _mm256_i32gather_epi32(reinterpret_cast<const int *>(vtlSigmoidTable),
                                                _mm256_max_epi32(_mm256_sub_epi32(index, _mm256_set1_epi32(1)),
                                                                 _mm256_setzero_si256()),
                                                2);
    const __m256i entry = _mm256_blendv_epi8(_mm256_srli_epi32(word, 16),
                                             _mm256_and_si256(word, _mm256_set1_epi32(0xffff)), first);
    __m256i value = _mm256_blendv_epi8(_mm256_sub_epi32(one, entry), entry, positive);
    value = _mm256_blendv_epi8(value, one, _mm256_cmpgt_epi32(x, edge));
    value = _mm256_andnot_si256(_mm256_cmpgt_epi32(negativeEdge, x), value);
    // Values 0 to 16384: the saturating pack keeps them; the pack works per 128-bit half.
    const __m256i packed = _mm256_packs_epi32(value, value);
    return _mm_unpacklo_epi64(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
}
#endif

void alignSums(int32_t *sums, const int8_t *exponents, int32_t formatShift, int32_t count)
{
    int32_t r = 0;
#if defined(__AVX2__)
    // Eight rows at once: a left shift that loses bits (or one of 32 and more, which clears the word) is found by
    // shifting back, and saturates to the sum's side.
    const __m256i zero = _mm256_setzero_si256();
    for (; count - r >= 8; r += 8) {
        const __m256i sum = load8(sums + r);
        const __m256i exponent =
            _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(exponents + r)));
        const __m256i wide = _mm256_sub_epi32(zero, _mm256_add_epi32(exponent, _mm256_set1_epi32(formatShift)));
        // The count as the scalar form reads it: its low 16 bits, signed.
        const __m256i left = _mm256_srai_epi32(_mm256_slli_epi32(wide, 16), 16);
        const __m256i shifted = _mm256_sllv_epi32(sum, left);
        const __m256i kept = _mm256_cmpeq_epi32(_mm256_srav_epi32(shifted, left), sum);
        const __m256i up = _mm256_blendv_epi8(limitOnSide8(sum), shifted, kept);
        const __m256i down = _mm256_srav_epi32(sum, _mm256_sub_epi32(zero, left));
        store8(sums + r, _mm256_blendv_epi8(up, down, _mm256_cmpgt_epi32(zero, left)));
    }
#endif
    for (; r < count; ++r)
        sums[r] = kve_shiftProductFract32(sums[r], -(exponents[r] + formatShift));
}

using RowProducts = void (*)(const int8_t *, ptrdiff_t, const int16_t *, int32_t *, int32_t);

// Four rows share each block of activations; the last one to three rows go one at a time.
inline void byFourRows(RowProducts four, RowProducts one, const int8_t *w, const int16_t *x, int32_t *out,
                       int32_t rows, int32_t cols)
{
    const ptrdiff_t stride = std::max(cols, 0);
    int32_t r = 0;
    for (; rows - r >= 4; r += 4)
        four(w + r * stride, stride, x, out + r, cols);
    for (; r < rows; ++r)
        one(w + r * stride, stride, x, out + r, cols);
}

} // namespace vtl_network_kernels

extern "C" {

void vtlMtxVecMultByteByShort(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols)
{
#if defined(__AVX2__)
    using namespace vtl_network_kernels;
    if (cols <= kPairedColumnsLimit) {
        byFourRows(pairedRowProducts<4>, pairedRowProducts<1>, w, x, out, rows, cols);
        return;
    }
#endif
    vtlMtxVecMultByteByShortNeon(w, x, out, rows, cols);
}

void vtlMtxVecMultByteByShortNeon(const int8_t *w, const int16_t *x, int32_t *out, int32_t rows, int32_t cols)
{
    using namespace vtl_network_kernels;
    byFourRows(rowProducts<4>, rowProducts<1>, w, x, out, rows, cols);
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
    int32_t i = 0;
#if defined(__AVX2__)
    for (; count - i >= 8; i += 8)
        vtl_network_kernels::store8(out + i, vtl_network_kernels::addSaturated8(vtl_network_kernels::load8(a + i),
                                                                              vtl_network_kernels::load8(b + i)));
#endif
    for (; i < count; ++i)
        out[i] = vtl_network_kernels::addSaturated(a[i], b[i]);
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

int32_t vtlMathAddInt(int32_t a, int32_t b) { return vtl_network_kernels::addSaturated(a, b); }

int16_t vtlMathSaturateShort(int32_t x) { return static_cast<int16_t>(std::clamp<int32_t>(x, INT16_MIN, INT16_MAX)); }

int16_t vtlMathSigmoidFix(int32_t x) { return vtl_network_kernels::sigmoid(x); }

void vtlVecSigmoidFix(const int32_t *in, int16_t *out, int32_t count)
{
    int32_t i = 0;
#if defined(__AVX2__)
    for (; count - i >= 8; i += 8)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i),
                         vtl_network_kernels::sigmoid8(vtl_network_kernels::load8(in + i)));
#endif
    for (; i < count; ++i)
        out[i] = vtl_network_kernels::sigmoid(in[i]);
}

} // extern "C"
