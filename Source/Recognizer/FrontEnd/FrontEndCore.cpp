// Fixed-point steps shared by the filter-bank and MFCC front ends.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

// File-local helpers live in a namespace named after the file: the recognizer's sources compile in unity batches.
namespace front_end_core {

int32_t largestMagnitude(const int16_t *vector, uint32_t length)
{
    int32_t m = 0;
    for (uint32_t i = 0; i < length; ++i)
        m = std::max(m, std::abs(static_cast<int32_t>(vector[i])));
    return m;
}

} // namespace front_end_core

extern "C" {

// A negative s multiplies by 2^-s instead of shifting, so negative values are never left-shifted.
void feShiftBlock(int16_t *vector, uint32_t length, int32_t s)
{
    if (s > 0) {
        for (uint32_t i = 0; i < length; ++i)
            vector[i] = static_cast<int16_t>(vector[i] >> s);
    } else if (s < 0) {
        for (uint32_t i = 0; i < length; ++i)
            vector[i] = static_cast<int16_t>(vector[i] * (1 << -s));
    }
}

void feBitReverse(int16_t *data, uint32_t points)
{
    for (uint32_t i = 0, j = 0; i < points; ++i) {
        if (i < j) {
            std::swap(data[2 * i], data[2 * j]);
            std::swap(data[2 * i + 1], data[2 * j + 1]);
        }
        // Advances j to the bit-reversed successor of i by clearing its set top bits and setting
        // the first clear one; for 8 points, i = 1 gives j = 4. Swapping only when i < j exchanges
        // each pair once.
        uint32_t bit = points >> 1;
        while (bit != 0 && (j & bit) != 0) {
            j ^= bit;
            bit >>= 1;
        }
        j |= bit;
    }
}

int16_t feFixedLog(uint32_t mantissa, int32_t exponent, const int16_t *logTable)
{
    if (mantissa == 0)
        return 0;
    // At most 20 bits, so the times-512 below fits 32 bits.
    while (mantissa > 0xFFFFFu) {
        mantissa >>= 1;
        ++exponent;
    }
    mantissa *= 512;
    // Brings the mantissa into 512..1023, making index 0..511. For mantissa 3 and exponent 0: 1536
    // becomes 768 with exponent 1, so the result is 709 plus the table's value at index 256.
    while (mantissa >= 1024) {
        mantissa >>= 1;
        ++exponent;
    }
    if (exponent < 0)
        return 0;
    const uint32_t index = mantissa >= 512 ? mantissa - 512 : 0;
    return feSaturate(((static_cast<int64_t>(exponent) * 181704) >> 8) + logTable[index]);
}

void fbankBlockNormalize(int16_t *vector, uint32_t length, int32_t lo, int32_t hi, int32_t *exponent)
{
    int32_t m = front_end_core::largestMagnitude(vector, length);
    if (m == 0)
        return;
    int32_t s = 0;
    // For lo = 8192 and hi = 16384, m = 100 doubles seven times to 12800, so s = -7.
    while (m > hi) {
        m >>= 1;
        ++s;
    }
    while (m <= lo) {
        m <<= 1;
        --s;
    }
    feShiftBlock(vector, length, s);
    *exponent += s;
}

int32_t feFrontProcess(const int16_t *samples, uint32_t window, uint32_t fftLength, const int16_t *halfWindow,
                       int16_t previous, int16_t *out)
{
    std::copy(samples, samples + window, out);
    std::fill(out + window, out + fftLength, 0);
    int32_t m = std::max(std::abs(static_cast<int32_t>(previous)), front_end_core::largestMagnitude(out, window));
    int32_t s = 0;
    if (m > 0) {
        // One right shift is always enough, since no magnitude exceeds 32768. The previous sample
        // gets the same shift, so the pre-emphasis term matches the samples' scale.
        if (m > 16384) {
            s = 1;
            m >>= 1;
        }
        while (m <= 8192) {
            m <<= 1;
            --s;
        }
        feShiftBlock(out, window, s);
        feShiftBlock(&previous, 1, s);
    }
    int32_t p = previous;
    for (uint32_t i = 0; i < window; ++i) {
        const int32_t v = out[i];
        out[i] = static_cast<int16_t>(((v - ((p * 31785) >> 15)) * feWindowWeight(halfWindow, window, i)) >> 16);
        p = v;
    }
    return s;
}

uint32_t feBandSum(const uint32_t *power, const uint16_t *weights, uint32_t count, int32_t *shift)
{
    uint32_t sum = 0;
    int32_t h = *shift;
    for (uint32_t k = 0; k < count; ++k) {
        const uint32_t p = power[k];
        const uint32_t w = weights[k];
        uint32_t term;
        // Shifts of 32 or more are undefined, so such terms count as zero.
        if (h >= 32)
            term = 0;
        else if (w == 32768)
            term = p >> h;
        else
            term = (h + 15 >= 32 ? 0 : ((p & 0xFFFFu) * w) >> (15 + h)) + ((((p >> 16) * w) * 2) >> h);
        sum += term;
        // Halving whenever the top bit is set keeps room for the next term, and every later term
        // is shifted one place further to match.
        if (sum & 0x80000000u) {
            sum >>= 1;
            ++h;
        }
    }
    *shift = h;
    return sum;
}

}
