// The dot products under every network layer: a row of weights times the activation vector, in a four-lane build and
// a generic one per weight type, the selectors that pick between them, and the float momentum update of the trainers.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer_networks.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "Dsp/Neon.h"

// On x86 the integer builds use the AVX2 multiply-add the library is compiled for: there the emulated widening
// multiply-accumulate of the Advanced SIMD form ran ten times slower than the compiler's own loop.
#if !defined(__aarch64__) && defined(__AVX2__)
#define KVE_DOT_X86 1
#include <immintrin.h>
#endif

namespace networks_kernels {

// Sum of activation x weight over n elements, wrapping in 32 bits.
template <class Weight> uint32_t wrappedSum(const int16_t *activations, const Weight *weights, uint64_t n)
{
    uint32_t s = 0;
    for (uint64_t i = 0; i < n; ++i)
        s += static_cast<uint32_t>(int32_t{activations[i]} * int32_t{weights[i]});
    return s;
}

// ((s >> shift) x scale) >> 9: arithmetic shifts, the product wrapping in 32 bits.
inline int32_t scaledSum(uint32_t s, int shift, uint16_t scale)
{
    const auto reduced = static_cast<uint32_t>(static_cast<int32_t>(s) >> shift);
    return static_cast<int32_t>(reduced * scale) >> 9;
}

// The four lanes' sum, wrapping in 32 bits.
#if defined(KVE_DOT_X86)
inline uint32_t laneSum(__m256i lanes)
{
    __m128i half = _mm_add_epi32(_mm256_castsi256_si128(lanes), _mm256_extracti128_si256(lanes, 1));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0x4E));
    half = _mm_add_epi32(half, _mm_shuffle_epi32(half, 0xB1));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(half));
}

// Sixteen products of one step, summed in pairs into eight 32-bit lanes.
inline __m256i step(const int16_t *activations, const int8_t *weights)
{
    const __m256i w = _mm256_cvtepi8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(weights)));
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(activations)), w);
}

inline __m256i step(const int16_t *activations, const int16_t *weights)
{
    return _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(activations)),
                             _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights)));
}

// The wrapped sum of the x86 builds: sixteen products per step, two steps per pass into two accumulators, the rest
// one by one. Pair sums wrap as the 32-bit sum does, so the order of the terms changes nothing.
template <class Weight> uint32_t steppedSum(const int16_t *activations, const Weight *weights, uint64_t n)
{
    __m256i first = _mm256_setzero_si256();
    __m256i second = _mm256_setzero_si256();
    uint64_t i = 0;
    for (; i + 32 <= n; i += 32) {
        first = _mm256_add_epi32(first, step(activations + i, weights + i));
        second = _mm256_add_epi32(second, step(activations + i + 16, weights + i + 16));
    }
    if (i + 16 <= n) {
        first = _mm256_add_epi32(first, step(activations + i, weights + i));
        i += 16;
    }
    return laneSum(_mm256_add_epi32(first, second)) + wrappedSum(activations + i, weights + i, n - i);
}
#else
inline uint32_t laneSum(int32x4_t lanes)
{
    return vaddvq_u32(vreinterpretq_u32_s32(lanes));
}
#endif

} // namespace networks_kernels

extern "C" {

#if defined(KVE_DOT_X86)
int32_t dotS16S8Simd(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale)
{
    return networks_kernels::scaledSum(networks_kernels::steppedSum(activations, weights, n), 7, scale);
}

int32_t dotS16S16Simd(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale)
{
    return networks_kernels::scaledSum(networks_kernels::steppedSum(activations, weights, n), 12, scale);
}
#else
// Sixteen products per step into four 32-bit lanes (lane j: elements j, j + 4, j + 8, j + 12), the rest one by one.
int32_t dotS16S8Simd(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale)
{
    int32x4_t lanes = vdupq_n_s32(0);
    uint64_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const int8x16_t w = vld1q_s8(weights + i);
        const int16x8_t low = vmovl_s8(vget_low_s8(w));
        const int16x8_t high = vmovl_s8(vget_high_s8(w));
        const int16x8_t x0 = vld1q_s16(activations + i);
        const int16x8_t x1 = vld1q_s16(activations + i + 8);
        lanes = vmlal_s16(lanes, vget_low_s16(x0), vget_low_s16(low));
        lanes = vmlal_s16(lanes, vget_high_s16(x0), vget_high_s16(low));
        lanes = vmlal_s16(lanes, vget_low_s16(x1), vget_low_s16(high));
        lanes = vmlal_s16(lanes, vget_high_s16(x1), vget_high_s16(high));
    }
    const uint32_t s =
        networks_kernels::laneSum(lanes) + networks_kernels::wrappedSum(activations + i, weights + i, n - i);
    return networks_kernels::scaledSum(s, 7, scale);
}

// Eight products per step into four 32-bit lanes (lane j: elements j and j + 4), the rest one by one.
int32_t dotS16S16Simd(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale)
{
    int32x4_t lanes = vdupq_n_s32(0);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t w = vld1q_s16(weights + i);
        const int16x8_t x = vld1q_s16(activations + i);
        lanes = vmlal_s16(lanes, vget_low_s16(x), vget_low_s16(w));
        lanes = vmlal_s16(lanes, vget_high_s16(x), vget_high_s16(w));
    }
    const uint32_t s =
        networks_kernels::laneSum(lanes) + networks_kernels::wrappedSum(activations + i, weights + i, n - i);
    return networks_kernels::scaledSum(s, 12, scale);
}
#endif

int32_t dotS16S8Generic(const int16_t *activations, const int8_t *weights, uint64_t n, uint16_t scale)
{
    return networks_kernels::scaledSum(networks_kernels::wrappedSum(activations, weights, n), 7, scale);
}

int32_t dotS16S16Generic(const int16_t *activations, const int16_t *weights, uint64_t n, uint16_t scale)
{
    return networks_kernels::scaledSum(networks_kernels::wrappedSum(activations, weights, n), 12, scale);
}

// Lanes summed as (0 + 2) + (1 + 3) after the two accumulators are added; every product is fused, single precision.
float dotFloatSimd(const float *a, const float *b, uint64_t n)
{
    float32x4_t first = vdupq_n_f32(0.0f);
    float32x4_t second = vdupq_n_f32(0.0f);
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        first = vfmaq_f32(first, vld1q_f32(a + i), vld1q_f32(b + i));
        second = vfmaq_f32(second, vld1q_f32(a + i + 4), vld1q_f32(b + i + 4));
    }
    const float32x4_t lanes = vaddq_f32(first, second);
    const float32x2_t pairs = vadd_f32(vget_low_f32(lanes), vget_high_f32(lanes));
    float sum = vget_lane_f32(pairs, 0) + vget_lane_f32(pairs, 1);
    for (; i < n; ++i)
        sum = std::fmaf(a[i], b[i], sum);
    return sum;
}

// Fused in double precision element by element, rounded to float once at the end.
float dotFloatGeneric(const float *a, const float *b, uint64_t n)
{
    double sum = 0.0;
    for (uint64_t i = 0; i < n; ++i)
        sum = std::fma(static_cast<double>(a[i]), static_cast<double>(b[i]), sum);
    return static_cast<float>(sum);
}

dotS16S8Kernel selectDotS16S8(int32_t allowSimd)
{
    return allowSimd != 0 && detectSimd() != 0 ? dotS16S8Simd : dotS16S8Generic;
}

dotS16S16Kernel selectDotS16S16(int32_t allowSimd)
{
    return allowSimd != 0 && detectSimd() != 0 ? dotS16S16Simd : dotS16S16Generic;
}

dotFloatKernel selectDotFloat(int32_t allowSimd)
{
    return allowSimd != 0 && detectSimd() != 0 ? dotFloatSimd : dotFloatGeneric;
}

// Gradient step with momentum over a row-major rows x cols block: the new delta is fused, single precision.
void momentumUpdateGeneric(float *weights, uint32_t cols, uint32_t rows, const float *x, const float *e, float *delta,
                           float rate, float momentum)
{
    for (uint32_t i = 0; i < rows; ++i) {
        const float g = rate * e[i];
        float *w = weights + static_cast<size_t>(i) * cols;
        float *d = delta + static_cast<size_t>(i) * cols;
        for (uint32_t j = 0; j < cols; ++j) {
            d[j] = std::fmaf(x[j], g, momentum * d[j]);
            w[j] += d[j];
        }
    }
}

} // extern "C"

#undef KVE_DOT_X86
