// The filter-bank front end: 16-bit audio to frames of normalised Q10 log mel band energies and a Q10 log energy per
// frame, all in fixed point with a block-floating-point FFT.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace fbank_frames {

// The power spectrum takes the FFT block's place as N/2 32-bit values. The block is allocated untyped (dbMalloc)
// and the power values are placed with memcpy, which starts their lifetime there; this is the one view of them.
const uint32_t *powerView(const fbankState *state)
{
    return reinterpret_cast<const uint32_t *>(state->fft);
}

// A butterfly's 16-bit store: saturated to +-32767 in the first two passes, whose inputs reach 16384 and whose
// twiddles are 1 and i (16384 + 16384 would wrap); later passes start from magnitudes of at most 8192, so
// u +- t stays below 8192 (1 + sqrt 2) and the store is exact.
template <bool Saturate> int16_t butterflyStore(int32_t v)
{
    return Saturate ? feSaturate(v) : static_cast<int16_t>(v);
}

// One radix-2 decimation-in-time pass over pairs mmax real values apart: t = a x e^(i theta) with Q12 products
// shifted right by 12, then a = u - t and u = u + t.
template <bool Saturate> void butterflyPass(int16_t *data, uint32_t fftLength, uint32_t mmax, const int16_t *cosines)
{
    const uint32_t groupStep = 2 * mmax;
    const uint32_t angleStep = fftLength / groupStep; // k = m N / (2 mmax), exact: 2 mmax divides N
    for (uint32_t m = 0; m < mmax; m += 2) {
        int32_t c;
        int32_t s;
        feTwiddle(cosines, fftLength, m * angleStep, &c, &s);
        for (uint32_t i = m; i < fftLength; i += groupStep) {
            const uint32_t j = i + mmax;
            const int32_t aRe = data[j];
            const int32_t aIm = data[j + 1];
            const int32_t tRe = (aRe * c - aIm * s) >> 12;
            const int32_t tIm = (aIm * c + aRe * s) >> 12;
            const int32_t uRe = data[i];
            const int32_t uIm = data[i + 1];
            data[j] = butterflyStore<Saturate>(uRe - tRe);
            data[j + 1] = butterflyStore<Saturate>(uIm - tIm);
            data[i] = butterflyStore<Saturate>(uRe + tRe);
            data[i + 1] = butterflyStore<Saturate>(uIm + tIm);
        }
    }
}

// The block-floating-point complex FFT of the N/2 values: normalised into (8192, 16384] before the first two passes
// and into (4096, 8192] before each later pass and after the last; returns the right shifts applied.
int32_t blockFft(int16_t *data, uint32_t fftLength, const int16_t *cosines)
{
    int32_t exponent = 0;
    feBitReverse(data, fftLength / 2);
    uint32_t pass = 0;
    for (uint32_t mmax = 2; mmax < fftLength; mmax *= 2, ++pass) {
        if (pass < 2) {
            fbankBlockNormalize(data, fftLength, 8192, 16384, &exponent);
            butterflyPass<true>(data, fftLength, mmax, cosines);
        } else {
            fbankBlockNormalize(data, fftLength, 4096, 8192, &exponent);
            butterflyPass<false>(data, fftLength, mmax, cosines);
        }
    }
    fbankBlockNormalize(data, fftLength, 4096, 8192, &exponent);
    return exponent;
}

// Turns the N/2-point complex FFT of the N real values into their real spectrum (bins 0 .. N/2 - 1, the DC and
// Nyquist terms packed at positions 0 and 1); halvings truncate toward zero, stores saturate to +-32767.
void realSplit(int16_t *data, uint32_t fftLength, const int16_t *cosines)
{
    const uint32_t quarter = fftLength / 4;
    for (uint32_t k = 1; k < quarter; ++k) {
        const uint32_t i1 = 2 * k;
        const uint32_t i3 = fftLength - 2 * k;
        const int32_t c = cosines[k];
        const int32_t s = cosines[quarter - k];
        const int32_t re1 = data[i1];
        const int32_t im1 = data[i1 + 1];
        const int32_t re2 = data[i3];
        const int32_t im2 = data[i3 + 1];
        const int32_t h1r = (re1 + re2) / 2;
        const int32_t h1i = (im1 - im2) / 2;
        const int32_t h2r = (im1 + im2) / 2;
        const int32_t h2i = (re2 - re1) / 2;
        const int32_t a = ((h2i * s) >> 12) - ((h2r * c) >> 12);
        const int32_t b = ((h2r * s) >> 12) + ((h2i * c) >> 12);
        data[i1] = feSaturate(h1r - a);
        data[i1 + 1] = feSaturate(h1i + b);
        data[i3] = feSaturate(h1r + a);
        data[i3 + 1] = feSaturate(b - h1i);
    }
    const int32_t re0 = data[0];
    const int32_t im0 = data[1];
    data[0] = feSaturate(re0 + im0);
    data[1] = feSaturate(re0 - im0);
}

// Power of bins 0 .. N/2 - 1 in place as 32-bit values: the DC term squared, then re^2 + im^2 (exact: at most 2^31).
void powerSpectrum(int16_t *data, uint32_t fftLength)
{
    for (uint32_t k = 0; k < fftLength / 2; ++k) {
        const int32_t re = data[2 * k];
        const int32_t im = k == 0 ? 0 : data[2 * k + 1];
        const uint32_t power = static_cast<uint32_t>(re * re) + static_cast<uint32_t>(im * im);
        std::memcpy(data + 2 * k, &power, sizeof(power));
    }
}

// The exponent the band logs take: twice the spectrum's shifts, or with the gain control the shifts above a floor
// that falls with loud frames and creeps back toward 0 by one per frame; plus 2.
int32_t bandExponent(fbankState *state, int32_t x)
{
    if ((state->flags & FBANK_AGC) == 0)
        return 2 * x + 2;
    const int32_t a = 48 * x;
    if (a < state->agcFloor)
        state->agcFloor = a;
    else
        state->agcFloor = std::min(state->agcFloor + 1, 0);
    const int32_t d = std::min(64 * x - state->agcFloor, 416);
    return d / 32 + 2;
}

// Adds sum x 2^-shift to the frame energy mantissa x 2^exponent, halving the mantissa (and raising the exponent)
// until it fits in 32 bits; bits shifted out are dropped.
void addEnergy(fbankState *state, uint32_t sum, int32_t shift)
{
    uint64_t acc = state->energyMantissa;
    while (shift < -32) { // keeps sum << -shift below 2^63
        acc >>= 1;
        ++state->energyExponent;
        ++shift;
    }
    if (shift >= 0)
        acc += shift >= 64 ? 0 : static_cast<uint64_t>(sum) >> shift;
    else
        acc += static_cast<uint64_t>(sum) << -shift;
    while (acc > 0xFFFFFFFFu) {
        acc >>= 1;
        ++state->energyExponent;
    }
    state->energyMantissa = static_cast<uint32_t>(acc);
}

// The band values of the frame in the FFT block: weighted band powers, their Q10 logs at exponent g, less the band
// mean, times the Q12 band scale (truncated toward zero, saturated to +-32767). With withEnergy the band powers also
// add up to the frame energy (e2 the power spectrum's exponent).
void computeBands(fbankState *state, int32_t e2, int32_t g, bool withEnergy)
{
    const fbankTables *t = state->tables;
    const uint32_t *power = powerView(state);
    const uint16_t *weights = t->weights;
    state->energyMantissa = 0;
    state->energyExponent = 0;
    for (uint32_t b = 0; b < t->bands; ++b) {
        const uint32_t first = t->edges[b] + 1u;
        const uint32_t count = t->edges[b + 2] > t->edges[b] ? t->edges[b + 2] - first : 0u;
        int32_t h = 0;
        const uint32_t sum = feBandSum(power + first, weights, count, &h);
        weights += count;
        if (withEnergy)
            addEnergy(state, sum, state->energyExponent + 16 - e2 - h);
        const int32_t level = feFixedLog(sum, h + g, t->logTable);
        state->bandValues[b] = feSaturate((static_cast<int64_t>(level - t->bandMeans[b]) * t->bandScales[b]) / 4096);
    }
}

// The energy offset: the Q10 log of the bins the bank spans, from the middle of the first band's rising side to
// the middle of the last band's.
int32_t energyOffset(const fbankTables *t)
{
    const int32_t b = t->bands;
    const int32_t e0 = t->edges[0];
    const int32_t e1 = t->edges[1];
    const int32_t eb2 = t->edges[b - 2];
    const int32_t eb1 = t->edges[b - 1];
    const int32_t d = (eb2 + (eb1 - eb2) / 2) - (e1 - (e1 - e0) / 2);
    return feFixedLog(static_cast<uint32_t>(std::max(d, 0)), 0, t->logTable);
}

// One frame from the W buffered samples: front processing, FFT, power and bands; writes the frame (and its energy)
// when out is given.
void computeFrame(fbankState *state, int16_t *out, int16_t *energy)
{
    const fbankTables *t = state->tables;
    int32_t x = feFrontProcess(state->samples, t->window, t->fftLength, t->windowTable, state->previous, state->fft);
    state->previous = state->samples[t->hop - 1];
    x += blockFft(state->fft, t->fftLength, t->cosineTable);
    realSplit(state->fft, t->fftLength, t->cosineTable);
    powerSpectrum(state->fft, t->fftLength);
    const int32_t e2 = 2 * x;
    const int32_t g = bandExponent(state, x);
    computeBands(state, e2, g, energy != nullptr);
    if (out == nullptr)
        return;
    if (energy != nullptr)
        *energy = feSaturate(feFixedLog(state->energyMantissa, state->energyExponent, t->logTable) -
                             static_cast<int64_t>(state->energyOffset));
    std::copy(state->bandValues, state->bandValues + t->bands, out);
}

} // namespace fbank_frames

extern "C" {

fbankState *fbankStateCreate(const fbankTables *tables, uint32_t flags)
{
    if (fbankTablesValid(tables) == 0)
        return nullptr;
    fbankState *state = static_cast<fbankState *>(dbMalloc(sizeof(fbankState)));
    if (state == nullptr)
        return nullptr;
    std::memset(state, 0, sizeof(fbankState));
    state->tables = tables;
    state->flags = flags;
    state->samples = static_cast<int16_t *>(dbMalloc(tables->window * sizeof(int16_t)));
    state->fft = static_cast<int16_t *>(dbMalloc(tables->fftLength * sizeof(int16_t)));
    state->bandValues = static_cast<int16_t *>(dbMalloc(tables->bands * sizeof(int16_t)));
    if (state->samples == nullptr || state->fft == nullptr || state->bandValues == nullptr) {
        fbankStateFree(state);
        return nullptr;
    }
    std::fill(state->fft, state->fft + tables->fftLength, 0);
    std::fill(state->bandValues, state->bandValues + tables->bands, 0);
    state->energyOffset = fbank_frames::energyOffset(tables);
    fbankStateReset(state);
    return state;
}

void fbankStateReset(fbankState *state)
{
    if (state == nullptr)
        return;
    std::fill(state->samples, state->samples + state->tables->window, 0);
    state->frameCounter = 0;
    state->buffered = 0;
    state->previous = 0;
    state->agcFloor = 0;
}

void fbankStateFree(fbankState *state)
{
    if (state == nullptr)
        return;
    dbFree(state->samples);
    dbFree(state->fft);
    dbFree(state->bandValues);
    dbFree(state);
}

uint32_t fbankNumFrames(const fbankState *state, uint32_t n)
{
    if (state == nullptr)
        return 0;
    const int64_t gap = static_cast<int64_t>(state->tables->window) - state->tables->hop;
    const int64_t available = static_cast<int64_t>(state->buffered) + n;
    return gap > available ? 0u : static_cast<uint32_t>((available - gap) / state->tables->hop);
}

uint32_t fbankProcess(fbankState *state, const int16_t *samples, uint32_t n, int16_t **frames, uint32_t capacity,
                      int16_t *energies)
{
    if (state == nullptr || samples == nullptr || n == 0)
        return 0;
    const fbankTables *t = state->tables;
    const uint32_t frameCount = fbankNumFrames(state, n);
    uint32_t consumed = std::min(n, t->window - state->buffered);
    std::copy(samples, samples + consumed, state->samples + state->buffered);
    state->buffered += consumed;
    if (frames == nullptr)
        capacity = 0;
    uint32_t written = 0;
    for (uint32_t f = 0; f < frameCount; ++f) {
        const bool keep = written < capacity;
        fbank_frames::computeFrame(state, keep ? frames[written] : nullptr,
                                   keep && energies != nullptr ? energies + written : nullptr);
        written += keep ? 1 : 0;
        const uint32_t kept = t->window - t->hop;
        std::copy(state->samples + t->hop, state->samples + t->window, state->samples);
        const uint32_t fresh = std::min<uint32_t>(t->hop, n - consumed);
        std::copy(samples + consumed, samples + consumed + fresh, state->samples + kept);
        state->buffered = kept + fresh;
        consumed += fresh;
        ++state->frameCounter;
    }
    return written;
}

int32_t fbankSetFlag(fbankState *state, uint32_t mask, int32_t on)
{
    if (state == nullptr)
        return 0;
    state->flags = on != 0 ? state->flags | mask : state->flags & ~mask;
    return 1;
}

int32_t fbankGetFlag(const fbankState *state, uint32_t mask)
{
    return state != nullptr && (state->flags & mask) != 0 ? 1 : 0;
}

int32_t fbankProcessWaveform(fbankState *state, const fbankTables *tables, int32_t preCheck, const int16_t *samples,
                             uint32_t n, int16_t ***frames, uint32_t *count, uint32_t *bands)
{
    if (tables == nullptr) {
        std::fputs("Error: featObC is NULL\n", stdout);
        return 0;
    }
    if (frames == nullptr || count == nullptr || bands == nullptr || (samples == nullptr && n > 0))
        return 0;
    fbankState *own = nullptr;
    if (state == nullptr) {
        own = fbankStateCreate(tables, 0);
        if (own == nullptr) {
            std::fputs("Error: featOb is NULL\n", stdout);
            return 0;
        }
        state = own;
    }
    fbankStateReset(state);
    const uint32_t frameCount = fbankNumFrames(state, n);
    if (preCheck != 0 && frameCount == 0) {
        std::fputs("Error: no frames of data were generated\n", stdout);
        fbankStateFree(own);
        return 0;
    }
    const uint32_t width = state->tables->bands;
    int16_t **array = nullptr;
    if (frameCount > 0) {
        array = static_cast<int16_t **>(dbMalloc(frameCount * sizeof(int16_t *)));
        int16_t *block = static_cast<int16_t *>(dbMalloc(static_cast<size_t>(frameCount) * width * sizeof(int16_t)));
        if (array == nullptr || block == nullptr) {
            dbFree(array);
            dbFree(block);
            fbankStateFree(own);
            return 0;
        }
        std::fill(block, block + static_cast<size_t>(frameCount) * width, 0);
        for (uint32_t f = 0; f < frameCount; ++f)
            array[f] = block + static_cast<size_t>(f) * width;
    }
    fbankStateReset(state);
    const uint32_t written = fbankProcess(state, samples, n, array, frameCount, nullptr);
    fbankStateReset(state);
    fbankStateFree(own);
    *frames = array;
    *count = written;
    *bands = width;
    return 1;
}

}
