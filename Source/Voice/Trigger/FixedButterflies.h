// The steps that the voice code's two fixed-point transforms of 32-bit points (interleaved re, im) share, the
// wake-word front end's and ZPT's: the complex transform's stages and the real split's pairs. Each transform turns
// points by its own twiddle product and rounds the split by its own rule, so these take them as arguments; the sums
// themselves are exact in both.
#pragma once

#include <cstdint>
#include <utility>

namespace vtl_fixed_butterflies {

// Swaps each of `points` points with the one at its bit-reversed position (taken modulo the power of two `points`).
inline void bitReverse(int32_t *data, const int32_t *reversal, int32_t points)
{
    for (int32_t i = 0; i < points; ++i) {
        const int32_t j = reversal[i] & (points - 1);
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
    }
}

// Pairs of points become 2-point transforms: (a + b, a - b). Magnitudes up to 2^30 keep the sums within 32 bits.
inline void radix2Stage(int32_t *data, int32_t points)
{
    for (int32_t i = 0; i < 2 * points; i += 4) {
        const int32_t ar = data[i], ai = data[i + 1], br = data[i + 2], bi = data[i + 3];
        data[i] = ar + br;
        data[i + 1] = ai + bi;
        data[i + 2] = ar - br;
        data[i + 3] = ai - bi;
    }
}

// Joins four bit-reversed neighbouring transforms of `length` points into one of 4 x length: the blocks hold the
// sub-transforms of the residues 0, 2, 1, 3, and point k of the last three is turned by turn(re, im, w) with the
// {cos, -sin} pairs twiddles + 6k of the angles 2k, k and 3k (of 2 pi / 4 length) -- from k = FirstTurned on, the
// points before it meeting only the angle 0. The turn works on the loaded values, not in the array: the sums read
// them straight back, and a store and reload between the two cost the wake-word transform 40 % of its time.
// Magnitudes up to 2^28 keep every sum (at most 4 sqrt 2 times as large) within 32 bits.
template <int32_t FirstTurned, typename Turn>
inline void radix4Stage(int32_t *data, int32_t points, int32_t length, const int16_t *twiddles, Turn turn)
{
    for (int32_t base = 0; base < points; base += 4 * length) {
        for (int32_t k = 0; k < length; ++k) {
            int32_t *p0 = data + 2 * (base + k);
            int32_t *p1 = p0 + 2 * length, *p2 = p1 + 2 * length, *p3 = p2 + 2 * length;
            const int32_t ar = p0[0], ai = p0[1];
            int32_t br = p1[0], bi = p1[1], cr = p2[0], ci = p2[1], dr = p3[0], di = p3[1];
            if (k >= FirstTurned) {
                const int16_t *w = twiddles + 6 * k;
                turn(br, bi, w);
                turn(cr, ci, w + 2);
                turn(dr, di, w + 4);
            }
            const int32_t sr = ar + br, si = ai + bi, tr = ar - br, ti = ai - bi;
            const int32_t ur = cr + dr, ui = ci + di, vr = cr - dr, vi = ci - di;
            p0[0] = sr + ur;
            p0[1] = si + ui;
            p1[0] = tr + vi; // t - i v
            p1[1] = ti - vr;
            p2[0] = sr - ur;
            p2[1] = si - ui;
            p3[0] = tr - vi; // t + i v
            p3[1] = ti + vr;
        }
    }
}

// One pair of the real split, which makes the spectrum X of 2M real values from the complex transform Z of their even
// and odd samples: with a = Z[k], b = Z[M-k] and w = W^k = e^(-2 pi i k / 2M) as a Q15 {cos, -sin} pair,
// 2X[k] = (Z[k] + conj Z[M-k]) - i W^k (Z[k] - conj Z[M-k]) goes to a and its mirror 2X[M-k] to b, each part formed
// exactly at 2^15 and brought back by round(v). a and b may be the same point (k = M/2).
template <typename Round> inline void splitPair(int32_t *a, int32_t *b, const int16_t *w, Round round)
{
    const int64_t sumR = int64_t{a[0]} + b[0], diffR = int64_t{a[0]} - b[0];
    const int64_t sumI = int64_t{a[1]} + b[1], diffI = int64_t{a[1]} - b[1];
    const int64_t wr = w[0], wi = w[1];
    const int64_t p = wr * sumI + wi * diffR, q = wi * sumI - wr * diffR;
    constexpr int64_t one = int64_t{1} << 15;
    a[0] = round(sumR * one + p);
    a[1] = round(diffI * one + q);
    b[0] = round(sumR * one - p);
    b[1] = round(q - diffI * one);
}

} // namespace vtl_fixed_butterflies
