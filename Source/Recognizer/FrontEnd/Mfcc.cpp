// The MFCC front end: 16-bit audio in, vectors of mean-normalised cepstra with deltas and delta-deltas out, in fixed
// point. Each frame runs front processing, a Q8 real FFT, the band sums, a compression and a Q8 cosine transform with
// a Q8 lifter; a ring of the last h frames delays the output by h / 2 frames so that the deltas can look ahead.
#include "Dsp/Neon.h"
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Internal linkage: the library's calls stay inlinable under -fPIC.
namespace mfcc {
namespace {

// Above this a butterfly pass's outputs could overflow the next pass, which then halves its outputs.
constexpr int32_t kPassHeadroom = 10922;
// Above this after the last pass the split's sums could overflow, so the split halves once more.
constexpr int32_t kSplitHeadroom = 8192;

uint32_t historyOffset(const imfccddTables *t)
{
    return t->historyLength / 2u;
}

// (v * 31785) >> 15: the pre-emphasis term of the previous sample.
int32_t preEmphasis(int32_t previous)
{
    return (previous * 31785) >> 15;
}

// Front processing with pre-emphasis and window first: e = sat(x - 0.97 p) x w >> 16, then the block shifted so that
// its largest magnitude lies in (10921 / 4, 10921 / 2] with at most 10 left shifts. Returns the left-shift count
// (negative for right shifts; -1 for a silent frame).
int32_t emphasiseThenScale(const int16_t *samples, uint32_t window, uint32_t fftLength, const int16_t *halfWindow,
                           int16_t previous, int16_t *out)
{
    int32_t p = previous;
    int32_t largest = 0;
    for (uint32_t i = 0; i < window; ++i) {
        const int32_t e = feSaturate(samples[i] - preEmphasis(p));
        p = samples[i];
        const int32_t y = (e * feWindowWeight(halfWindow, window, i)) >> 16;
        out[i] = static_cast<int16_t>(y);
        largest = std::max(largest, std::abs(y));
    }
    std::fill(out + window, out + fftLength, 0);
    int32_t s = -1;
    if (largest >= 1) {
        do {
            ++s;
            largest *= 2;
        } while (largest <= 10921 && s < 10);
        while (largest > 10921) {
            largest >>= 1;
            --s;
        }
    }
    feShiftBlock(out, window, -s);
    return s;
}

// Clamps each lane to the 16-bit range +-32767.
int32x4_t saturateLanes(int32x4_t v)
{
    return vmaxq_s32(vminq_s32(v, vdupq_n_s32(32767)), vdupq_n_s32(-32767));
}

// Four butterflies: t = a x e^(i theta) with Q8 products (>> 8, saturated), then a = u - t and u = u + t, shifted
// right by -shift and saturated; the largest magnitude written joins *high. Inlined: the lanes stay in registers.
[[gnu::always_inline]] inline void butterflyLanes(int16x4_t *ur, int16x4_t *ui, int16x4_t *ar, int16x4_t *ai,
                                                  int32x4_t c, int32x4_t s, int32x4_t shift, int32x4_t *high)
{
    const int32x4_t re = vmovl_s16(*ar), im = vmovl_s16(*ai);
    const int32x4_t tr = saturateLanes(vshrq_n_s32(vsubq_s32(vmulq_s32(re, c), vmulq_s32(im, s)), 8));
    const int32x4_t ti = saturateLanes(vshrq_n_s32(vaddq_s32(vmulq_s32(im, c), vmulq_s32(re, s)), 8));
    const int32x4_t r = vmovl_s16(*ur), i = vmovl_s16(*ui);
    const int32x4_t nar = saturateLanes(vshlq_s32(vsubq_s32(r, tr), shift));
    const int32x4_t nai = saturateLanes(vshlq_s32(vsubq_s32(i, ti), shift));
    const int32x4_t nur = saturateLanes(vshlq_s32(vaddq_s32(r, tr), shift));
    const int32x4_t nui = saturateLanes(vshlq_s32(vaddq_s32(i, ti), shift));
    *ar = vmovn_s32(nar);
    *ai = vmovn_s32(nai);
    *ur = vmovn_s32(nur);
    *ui = vmovn_s32(nui);
    *high = vmaxq_s32(*high, vmaxq_s32(vmaxq_s32(vabsq_s32(nar), vabsq_s32(nai)),
                                       vmaxq_s32(vabsq_s32(nur), vabsq_s32(nui))));
}

// One butterfly as butterflyLanes computes it, on the complex values at u and a. Returns the largest magnitude
// written.
[[gnu::always_inline]] inline int32_t butterflyOne(int16_t *u, int16_t *a, int32_t c, int32_t s, int32_t scale)
{
    const int32_t tr = feSaturate((a[0] * c - a[1] * s) >> 8);
    const int32_t ti = feSaturate((a[1] * c + a[0] * s) >> 8);
    const int16_t ar = feSaturate((u[0] - tr) >> scale);
    const int16_t ai = feSaturate((u[1] - ti) >> scale);
    const int16_t ur = feSaturate((u[0] + tr) >> scale);
    const int16_t ui = feSaturate((u[1] + ti) >> scale);
    a[0] = ar;
    a[1] = ai;
    u[0] = ur;
    u[1] = ui;
    return std::max(std::max(std::abs(int32_t{ar}), std::abs(int32_t{ai})),
                    std::max(std::abs(int32_t{ur}), std::abs(int32_t{ui})));
}

// One radix-2 pass over pairs half complex positions apart, with the pass's Q8 twiddles cosines[j], sines[j], each
// result shifted right by `scale`. The record's twiddles lie within +-256, so the products fit 32 bits. Four pairs
// at a time (four adjacent groups in the first pass), beside a scalar tail. Returns the largest magnitude written.
int32_t butterflyPass(int16_t *data, uint32_t points, uint32_t half, const int32_t *cosines, const int32_t *sines,
                      int32_t scale)
{
    const int32x4_t shift = vdupq_n_s32(-scale);
    int32x4_t high4 = vdupq_n_s32(0);
    int32_t high = 0;
    if (half == 1) {
        uint32_t g = 0;
        for (; g + 8 <= points; g += 8) {
            int16x4x4_t v = vld4_s16(data + 2 * g);
            butterflyLanes(&v.val[0], &v.val[1], &v.val[2], &v.val[3], vdupq_n_s32(cosines[0]),
                           vdupq_n_s32(sines[0]), shift, &high4);
            vst4_s16(data + 2 * g, v);
        }
        for (; g < points; g += 2)
            high = std::max(high, butterflyOne(data + 2 * g, data + 2 * g + 2, cosines[0], sines[0], scale));
        return std::max(high, vmaxvq_s32(high4));
    }
    const uint32_t lanes = half & ~3u;
    for (uint32_t g = 0; g < points; g += 2 * half) {
        int16_t *u = data + 2 * g;
        int16_t *a = data + 2 * (g + half);
        for (uint32_t j = 0; j < lanes; j += 4) {
            int16x4x2_t av = vld2_s16(a + 2 * j);
            int16x4x2_t uv = vld2_s16(u + 2 * j);
            butterflyLanes(&uv.val[0], &uv.val[1], &av.val[0], &av.val[1], vld1q_s32(cosines + j),
                           vld1q_s32(sines + j), shift, &high4);
            vst2_s16(a + 2 * j, av);
            vst2_s16(u + 2 * j, uv);
        }
        for (uint32_t j = lanes; j < half; ++j)
            high = std::max(high, butterflyOne(u + 2 * j, a + 2 * j, cosines[j], sines[j], scale));
    }
    return std::max(high, vmaxvq_s32(high4));
}

// Turns the N/2-point complex transform of the even/odd samples into the first half of the N-point real transform
// (DC at position 0, Nyquist packed at position 1), every value shifted right by `extra` more. Saturating stores.
void realSplit(int16_t *data, const int16_t *quarter, uint32_t fftLength, int32_t extra)
{
    const uint32_t q = fftLength / 4;
    const int32_t shift = 1 + extra;
    for (uint32_t k = 1; k < q; ++k) {
        int16_t *x1 = data + 2 * k;
        int16_t *x2 = data + fftLength - 2 * k;
        const int32_t h1r = (x1[0] + x2[0]) >> shift;
        const int32_t h1i = (x1[1] - x2[1]) >> shift;
        const int32_t h2r = (x1[1] + x2[1]) >> shift;
        const int32_t h2i = (x2[0] - x1[0]) >> shift;
        const int32_t c = quarter[k];
        const int32_t s = quarter[q - k];
        const int32_t a = ((h2i * s) >> 8) - ((h2r * c) >> 8);
        const int32_t b = ((h2r * s) >> 8) + ((h2i * c) >> 8);
        x1[0] = feSaturate(h1r - a);
        x1[1] = feSaturate(h1i + b);
        x2[0] = feSaturate(h1r + a);
        x2[1] = feSaturate(b - h1i);
    }
    // The bin at N/4 pairs with itself: the passes left its full value, so only the extra halving applies.
    data[2 * q] = static_cast<int16_t>(data[2 * q] >> extra);
    data[2 * q + 1] = static_cast<int16_t>(data[2 * q + 1] >> extra);
    const int32_t re0 = data[0];
    const int32_t im0 = data[1];
    data[0] = feSaturate((re0 + im0) >> extra);
    data[1] = feSaturate((re0 - im0) >> extra);
}

// The real FFT of the N values in place, with no block normaliser: the first pass never scales, each later pass
// halves its outputs when the previous pass wrote a magnitude above 10922, and the split halves once more when the
// last pass wrote one above 8192. `scratch` holds N/2 values for each pass's twiddles. Returns the number of
// halvings.
int32_t realFft(int16_t *data, const int16_t *quarter, uint32_t fftLength, int32_t *scratch)
{
    const uint32_t points = fftLength / 2;
    feBitReverse(data, points);
    int32_t halvings = 0;
    int32_t largest = 0;
    for (uint32_t half = 1; half < points; half *= 2) {
        int32_t *cosines = scratch;
        int32_t *sines = scratch + half;
        const uint32_t step = fftLength / (2 * half);
        for (uint32_t j = 0; j < half; ++j)
            feTwiddle(quarter, fftLength, j * step, &cosines[j], &sines[j]);
        const int32_t scale = half > 1 && largest > kPassHeadroom ? 1 : 0;
        halvings += scale;
        largest = butterflyPass(data, points, half, cosines, sines, scale);
    }
    const int32_t extra = largest > kSplitHeadroom ? 1 : 0;
    realSplit(data, quarter, fftLength, extra);
    return halvings + extra;
}

// Bin powers re^2 + im^2 for bins 1 .. N/2 - 1, DC^2 at 0 and the packed Nyquist value squared at N/2.
void binPowers(const int16_t *data, uint32_t fftLength, uint32_t *power)
{
    const auto square = [](int32_t v) { return static_cast<uint32_t>(v * v); };
    power[0] = square(data[0]);
    for (uint32_t k = 1; k < fftLength / 2; ++k)
        power[k] = square(data[2 * k]) + square(data[2 * k + 1]);
    power[fftLength / 2] = square(data[1]);
}

// (1024 S)^0.33 x 2^(0.33 e) in single precision, rounded half up, capped at 32767.
int16_t cubeRoot(uint32_t sum, int32_t exponent)
{
    const float v =
        std::pow(1024.0f * static_cast<float>(sum), 0.33f) * std::exp2(0.33f * static_cast<float>(exponent));
    if (std::isnan(v))
        return 0;
    return static_cast<int16_t>(v >= 32766.5f ? 32767.0f : std::floor(v + 0.5f));
}

// The table log of S x 2^e: linear interpolation between the breakpoint values of the interval holding S, less the
// exponent correction at index -e (clamped to its table; negated entry for a negative index); saturated to +-32767.
int16_t tableLog(const imfccddTables *t, uint32_t sum, int32_t exponent)
{
    const int32_t *points = t->logBreakpoints;
    const uint32_t last = t->logLength - 1u;
    int64_t s = sum;
    while (s >= 3 && s >= points[last]) {
        s >>= 1;
        ++exponent;
    }
    if (s <= 1)
        return 0;
    uint32_t lo = 0;
    uint32_t hi = last;
    while (hi - lo > 1) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (s >= points[mid])
            lo = mid;
        else
            hi = mid;
    }
    int64_t offset = s - points[lo];
    int64_t width = static_cast<int64_t>(points[hi]) - points[lo];
    while (offset > (1 << 20)) {
        offset >>= 1;
        width >>= 1;
    }
    if (width == 0)
        return 0;
    const int64_t value = t->logValues[lo] + offset * (t->logValues[hi] - t->logValues[lo]) / width;
    int64_t correction = 0;
    if (t->exponentCount > 0) {
        const int64_t index = -static_cast<int64_t>(exponent);
        const int64_t at = std::min<int64_t>(index < 0 ? -index : index, t->exponentCount - 1);
        correction = index < 0 ? -t->exponentCorrection[at] : t->exponentCorrection[at];
    }
    return feSaturate(value - correction);
}

// One band sum S x 2^e compressed by the record's option: cube root (64), the Q10 log table (4) or the table log.
int16_t compress(const imfccddTables *t, uint32_t sum, int32_t exponent)
{
    if ((t->options & IMFCCDD_CUBE_ROOT) != 0)
        return cubeRoot(sum, exponent);
    if ((t->options & IMFCCDD_LOG_TABLE) != 0)
        return feFixedLog(sum, exponent, t->logValues);
    return tableLog(t, sum, exponent);
}

int16_t *historyAt(const imfccddState *state, uint32_t counter)
{
    return state->history[counter % state->tables->historyLength];
}

// Computes one frame's cepstra from the W buffered samples into `out`.
void imfccddFrame(imfccddState *state, int16_t *out)
{
    const imfccddTables *t = state->tables;
    int32_t x;
    if ((t->options & IMFCCDD_FILTER_BANK_FRONT) != 0)
        x = -feFrontProcess(state->samples, t->window, t->fftLength, t->windowTable, state->previous, state->fft) - 1;
    else
        x = emphasiseThenScale(state->samples, t->window, t->fftLength, t->windowTable, state->previous, state->fft);
    state->previous = state->samples[t->hop - 1];
    // The power buffer is free until the bins are squared: it holds the passes' twiddles meanwhile.
    x -= realFft(state->fft, t->twiddles, t->fftLength, reinterpret_cast<int32_t *>(state->power));
    binPowers(state->fft, t->fftLength, state->power);

    for (uint32_t b = t->firstBand; b < t->bandCount; ++b) {
        const uint32_t first = t->bandRanges[2 * b];
        const uint32_t count = t->bandRanges[2 * b + 1] + 1u - first;
        int32_t h = 0;
        const uint32_t sum = feBandSum(state->power + t->bandStarts[b], t->bandWeights + first, count, &h);
        state->bandValues[b] = compress(t, sum, h - 2 * x);
    }

    const uint32_t bands = t->bandCount - t->firstBand;
    for (uint32_t j = 0; j < t->cepstrumCount; ++j) {
        const int16_t *row = t->dctMatrix + static_cast<uint64_t>(j) * bands;
        int64_t sum = 0;
        for (uint32_t b = 0; b < bands; ++b)
            sum += int32_t{state->bandValues[t->firstBand + b]} * row[b];
        out[j] = feSaturate(((sum >> 8) * t->lifter[j]) >> 8);
    }
}

// Updates the running cepstral mean with one history frame: the centre frame (option 32) or the oldest, frame 0
// standing in while the history has not filled. Weights n/(n+1) on the old mean, n capped at the record's cap.
void imfccddCmnUpdate(imfccddState *state)
{
    const imfccddTables *t = state->tables;
    const uint32_t h = t->historyLength;
    const uint32_t d = historyOffset(t);
    const uint32_t K = t->meanCountCap;
    uint32_t i;
    if ((t->options & IMFCCDD_CENTRE_MEAN) != 0)
        i = state->frameCounter - d;
    else
        i = state->frameCounter + 1 >= h ? state->frameCounter + 1 - h : 0;
    const int16_t *f = historyAt(state, i);
    if ((t->options & IMFCCDD_HELD_MEAN_COUNT) == 0) {
        const int64_t n = std::min(i, K) + 1;
        for (uint32_t k = 0; k < t->cepstrumCount; ++k)
            state->mean[k] = feSaturate((state->mean[k] * (n - 1) + f[k]) / n);
        return;
    }
    int64_t n = K;
    if (state->meanCount < K)
        n = state->meanCount++;
    for (uint32_t k = 0; k < t->cepstrumCount; ++k)
        state->mean[k] = feSaturate(((n * state->mean[k] + f[k]) * 4 / (n + 1)) >> 2);
}

// The output vector for the centre frame: static part, delta and delta-delta by the history length's regression,
// every value saturated to +-32767.
void imfccddDelta(const imfccddState *state, int16_t *out)
{
    const imfccddTables *t = state->tables;
    const uint32_t h = t->historyLength;
    const uint32_t d = historyOffset(t);
    const uint32_t nc = t->cepstrumCount;
    const int16_t *m = state->mean;
    // c[k] is frame t + k - d of the history, for k = 0 .. h - 1.
    const int16_t *c[9];
    for (uint32_t k = 0; k < h; ++k)
        c[k] = historyAt(state, state->frameCounter + h - 2 * d + k);
    const bool exact = (t->options & IMFCCDD_NINE_FRAME_REGRESSION) != 0;
    for (uint32_t j = 0; j < nc; ++j) {
        const auto v = [&](int32_t offset) -> int32_t { return c[static_cast<int32_t>(d) + offset][j]; };
        const int32_t centre = v(0) - m[j];
        int32_t s, dl, dd;
        if (h == 3) {
            s = centre;
            dl = v(1) - v(-1);
            dd = v(-1) - 2 * v(0) + v(1);
        } else if (h == 5) {
            s = 2 * centre;
            dl = v(1) + v(2) - v(-1) - v(-2);
            dd = v(-2) - 2 * v(0) + v(2);
        } else if (h == 7) {
            s = 2 * centre;
            dl = v(1) + v(2) - v(-1) - v(-2);
            dd = (2 * v(-3) + v(-2) - v(-1) - 4 * v(0) - v(1) + v(2) + 2 * v(3)) >> 1;
        } else if (exact) {
            s = 4 * centre;
            dl = (8 * (v(2) - v(-2)) + 4 * (v(1) - v(-1))) / 10;
            dd = (16 * (v(-4) + v(-3) + v(3) + v(4)) + 4 * (v(-2) + v(2)) - 16 * (v(-1) + v(1)) - 40 * v(0)) / 100;
        } else {
            const auto both = [&](int32_t k, int32_t shift) { return (v(-k) >> shift) + (v(k) >> shift); };
            s = (centre >> 5) * 128;
            dl = ((v(2) >> 4) + (v(1) >> 5) - (v(-1) >> 5) - (v(-2) >> 4)) * 128 / 10;
            dd = ((both(4, 3) + both(3, 3) + both(2, 5) - both(1, 3) - 5 * (v(0) >> 4)) * 128) / 100;
        }
        out[j] = feSaturate(s);
        out[nc + j] = feSaturate(dl);
        out[2 * nc + j] = feSaturate(dd);
    }
}

// Emits the vector centred d frames behind the newest one when there is one and room for it, then advances the
// counter. Returns 1 when a vector was written.
uint32_t emitAndAdvance(imfccddState *state, int16_t **frames, uint32_t capacity, uint32_t written,
                        int16_t *energies)
{
    const uint32_t d = historyOffset(state->tables);
    uint32_t emitted = 0;
    if (state->frameCounter >= d && written < capacity) {
        if (energies != nullptr)
            energies[written] = historyAt(state, state->frameCounter - d)[0];
        imfccddCmnUpdate(state);
        imfccddDelta(state, frames[written]);
        emitted = 1;
    }
    ++state->frameCounter;
    return emitted;
}

// Frames that `total` buffered-plus-new samples complete (0 when too few).
uint32_t framesFrom(const imfccddTables *t, uint64_t total)
{
    const uint64_t overlap = t->window - t->hop;
    return total < overlap ? 0 : static_cast<uint32_t>(std::min<uint64_t>((total - overlap) / t->hop, UINT32_MAX));
}

void freeStateBuffers(imfccddState *state)
{
    dbFree(state->samples);
    dbFree(state->fft);
    dbFree(state->bandValues);
    dbFree(state->mean);
    if (state->history != nullptr)
        dbFree(state->history[0]);
    dbFree(state->history);
    dbFree(state->power);
}

template <class T>
T *zeroed(uint64_t count)
{
    void *p = dbMalloc(count * sizeof(T));
    if (p != nullptr)
        std::memset(p, 0, count * sizeof(T));
    return static_cast<T *>(p);
}

} // namespace
} // namespace mfcc

extern "C" {

imfccddState *imfccddInit(const imfccddTables *tables)
{
    if (!imfccddTablesValid(tables))
        return nullptr;
    auto *state = mfcc::zeroed<imfccddState>(1);
    if (state == nullptr)
        return nullptr;
    state->tables = tables;
    const uint32_t h = tables->historyLength;
    const uint32_t nc = tables->cepstrumCount;
    state->samples = mfcc::zeroed<int16_t>(tables->window);
    state->fft = mfcc::zeroed<int16_t>(tables->fftLength);
    state->power = mfcc::zeroed<uint32_t>(tables->fftLength / 2u + 1u);
    state->bandValues = mfcc::zeroed<int16_t>(tables->bandCount);
    state->mean = mfcc::zeroed<int16_t>(nc);
    state->history = mfcc::zeroed<int16_t *>(h);
    int16_t *block = mfcc::zeroed<int16_t>(static_cast<uint64_t>(h) * nc);
    if (state->history != nullptr) {
        state->history[0] = block;
        for (uint32_t k = 1; block != nullptr && k < h; ++k)
            state->history[k] = block + static_cast<uint64_t>(k) * nc;
    } else {
        dbFree(block);
    }
    if (state->samples == nullptr || state->fft == nullptr || state->power == nullptr ||
        state->bandValues == nullptr || state->mean == nullptr || state->history == nullptr || block == nullptr) {
        imfccddFree(state);
        return nullptr;
    }
    return state;
}

void imfccddReset(imfccddState *state, uint8_t clearMean)
{
    if (state == nullptr)
        return;
    const imfccddTables *t = state->tables;
    state->frameCounter = 0;
    state->buffered = 0;
    state->previous = 0;
    std::fill_n(state->history[0], static_cast<uint64_t>(t->historyLength) * t->cepstrumCount, int16_t{0});
    if (clearMean != 0) {
        std::fill_n(state->mean, t->cepstrumCount, int16_t{0});
        if ((t->options & IMFCCDD_HELD_MEAN_COUNT) != 0)
            state->meanCount = 0;
    }
}

void imfccddFree(imfccddState *state)
{
    if (state == nullptr)
        return;
    mfcc::freeStateBuffers(state);
    dbFree(state);
}

uint32_t imfccddNumFrames(const imfccddState *state, uint32_t n, int32_t flush)
{
    if (state == nullptr)
        return 0;
    const imfccddTables *t = state->tables;
    const uint64_t d = mfcc::historyOffset(t);
    const uint64_t counter = state->frameCounter;
    const uint64_t frames = mfcc::framesFrom(t, static_cast<uint64_t>(state->buffered) + n);
    uint64_t count;
    if (flush != 0)
        count = frames + std::min(counter, d);
    else if (counter >= d)
        count = frames;
    else
        count = counter + frames <= d ? 0 : counter + frames - d;
    return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

uint32_t imfccddProcess(imfccddState *state, const int16_t *samples, uint32_t n, int16_t **frames, uint32_t capacity,
                        int16_t *energies, int32_t flush)
{
    if (state == nullptr)
        return 0;
    if (frames == nullptr)
        capacity = 0;
    const imfccddTables *t = state->tables;
    const uint32_t W = t->window;
    const uint32_t hop = t->hop;
    const uint32_t h = t->historyLength;
    const uint32_t d = mfcc::historyOffset(t);
    uint32_t written = 0;
    if (n > 0 && samples != nullptr) {
        const uint32_t count = mfcc::framesFrom(t, static_cast<uint64_t>(state->buffered) + n);
        uint32_t consumed = std::min(n, W - state->buffered);
        std::copy_n(samples, consumed, state->samples + state->buffered);
        state->buffered += consumed;
        for (uint32_t f = 0; f < count; ++f) {
            int16_t *slot = mfcc::historyAt(state, state->frameCounter);
            mfcc::imfccddFrame(state, slot);
            // Frames before the first read as copies of it.
            if (state->frameCounter == 0) {
                for (uint32_t k = d + 1; k < h; ++k)
                    std::copy_n(slot, t->cepstrumCount, state->history[k]);
            }
            written += mfcc::emitAndAdvance(state, frames, capacity, written, energies);
            std::copy(state->samples + hop, state->samples + W, state->samples);
            const uint32_t more = std::min(hop, n - consumed);
            std::copy_n(samples + consumed, more, state->samples + (W - hop));
            state->buffered = W - hop + more;
            consumed += more;
        }
    }
    // The flush repeats the newest frame as the frames after it, d times, so that every computed frame (also in an
    // utterance shorter than d frames) comes out once as a centre.
    if (flush != 0 && state->frameCounter > 0) {
        for (uint32_t r = 0; r < d; ++r) {
            std::copy_n(mfcc::historyAt(state, state->frameCounter - 1), t->cepstrumCount,
                        mfcc::historyAt(state, state->frameCounter));
            written += mfcc::emitAndAdvance(state, frames, capacity, written, energies);
        }
    }
    return written;
}

int32_t imfccddGetFeats(imfccddState *state, const imfccddTables *tables, int16_t prePass, const int16_t *samples,
                        uint32_t n, int16_t ***frames, uint32_t *count, uint32_t *vectorLength, int16_t **energies)
{
    if (frames == nullptr || count == nullptr || vectorLength == nullptr) {
        std::fputs("passed in invalid NULL pointers to imfccddGetFeats\n", stdout);
        return 0;
    }
    *frames = nullptr;
    *count = 0;
    *vectorLength = 0;
    if (energies != nullptr)
        *energies = nullptr;
    imfccddState *own = nullptr;
    if (state != nullptr) {
        imfccddReset(state, 1);
    } else {
        if (tables == nullptr) {
            std::fputs("Error: featOb and featObC are both NULL\n", stdout);
            return 0;
        }
        own = state = imfccddInit(tables);
        if (state == nullptr) {
            std::fputs("Error: featOb is NULL\n", stdout);
            return 0;
        }
    }
    const uint32_t length = 3u * state->tables->cepstrumCount;
    *vectorLength = length;
    int32_t ok = 1;
    if (prePass != 0) {
        // A first pass over the whole waveform lets the cepstral mean adapt to it before the vectors are kept.
        if (imfccddNumFrames(state, n, 0) == 0) {
            imfccddFree(own);
            return 1;
        }
        const uint32_t scratchCount = imfccddNumFrames(state, n, 1);
        int16_t **scratch = fexFrameArray(scratchCount, scratchCount, length);
        if (scratch == nullptr)
            ok = 0;
        imfccddProcess(state, samples, n, scratch, scratchCount, nullptr, 1);
        fexFreeArray(scratch);
        imfccddReset(state, 0);
    }
    const uint32_t total = ok != 0 ? imfccddNumFrames(state, n, 1) : 0;
    if (total > 0) {
        imfccddReset(state, 0);
        int16_t **out = fexFrameArray(total, total, length);
        int16_t *outEnergies = energies != nullptr ? fexZeroValues(total) : nullptr;
        if (out == nullptr || (energies != nullptr && outEnergies == nullptr)) {
            fexFreeArray(out);
            fexFreeBuffer(outEnergies);
            ok = 0;
        } else {
            *count = imfccddProcess(state, samples, n, out, total, outEnergies, 1);
            *frames = out;
            if (energies != nullptr)
                *energies = outEnergies;
        }
        imfccddReset(state, 1);
    }
    imfccddFree(own);
    return ok;
}

} // extern "C"
