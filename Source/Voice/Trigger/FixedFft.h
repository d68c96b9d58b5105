// The fixed-point transform of the wake-word front end: a complex mixed-radix-4 transform of 32-bit values with
// Q15 twiddles and a block exponent, the real transform built on it, and the steps around it (window, pre-emphasis,
// power spectrum).
#pragma once

#include <cstdint>

extern "C" {

// A real transform of N points, run as a complex transform of M = N / 2 points. Constant data: the handles of the
// supported sizes point at generated tables and are shared by every caller.
typedef struct vtlSDspFft {
    int32_t realPoints;          // N: 32, 64, 128, 256 or 512
    int32_t complexPoints;       // M = N / 2
    int32_t leadingRadix2;       // 1 when log2 M is odd: a radix-2 stage runs before the radix-4 stages
    int32_t splitTwiddles;       // index of the real split's first twiddle pair in `twiddles` (int16 values)
    const int32_t *bitReversal;  // M input positions
    const int16_t *twiddles;     // {cos, -sin} in Q15: the radix-4 stages' pairs, then the real split's
} vtlSDspFft;

// The words a transform of N real points writes: the block exponent, then N values of the spectrum.
#define VTL_FFT_OUTPUT_WORDS(points) ((points) + 1)

// Fills `fft` for a real transform of `realPoints` points; 0, or -1 when no tables exist for that size.
int32_t CmplxMixedRadix4_ConsParam(vtlSDspFft *fft, int32_t realPoints);

// The front end's 512-point handle.
const vtlSDspFft *vtlDspFftInit(void);

// In place: the unnormalised forward transform of M complex points (interleaved re, im) scaled by 2^-E, where the
// returned E >= 0 counts the bits the stages shifted out to stay within 32 bits.
int32_t CmplxMixedRadix4fft(const vtlSDspFft *fft, int32_t *data);

// In place: N real values in, N + 1 words out: E, the real parts of bins 0 and N/2, then re and im of bins
// 1 .. N/2 - 1, all scaled by 2^-E.
void vtlDspFftReal(const vtlSDspFft *fft, int32_t *data);

// The power of `bins` bins (at most N/2 + 1) of a transform output, scaled by 2^-33 and rounded per square, each
// bin saturated to 32 bits.
void vtlDspPowerSpectrum(const int32_t *spectrum, int32_t *power, int32_t realPoints, int32_t bins);

// out[n] = round(x[n] x window[n] / 2^15) with the Q31 analysis window, n < count <= 400.
void vtlDspPoveyWindow(const int16_t *x, int32_t *out, int32_t count);

// In place, from the last sample down: x[n] -= round(c x x[n-1] / 2^15), and x[0] -= round(c x x[0] / 2^15), each
// saturated to 16 bits.
void vtlDspPreEmphasize(int16_t *x, int16_t coefficient, int32_t count);

} // extern "C"
