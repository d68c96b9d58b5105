// Audio of any integer rate brought to the model's rate: a polyphase windowed-sinc filter of L phases of T taps in
// Q14, run over a history that the recognizer keeps between calls, so a stream may arrive in chunks of any size.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Dsp/Neon.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>

namespace SampleConvert {

constexpr const char *kCall = "qhvRecogSampleConvert";
constexpr uint32_t kMaxTaps = 1536;

// The filter and where the stream stands. The counters are 64-bit: down x produced in 32 bits wrapped within ten
// minutes at 44.1 kHz and moved the input window outside the history.
struct Converter {
    uint32_t inputRate;
    uint32_t up;   // L: output samples per period of the common rate
    uint32_t down; // M: input samples per period
    uint32_t taps;
    uint32_t fill;     // samples held in the history
    uint32_t capacity; // history length that a call may fill before it must produce
    uint64_t produced;
    uint64_t consumed; // input samples dropped from the front of the history: down x produced / up
    uint64_t phase;    // produced mod up: the coefficient row of the next output
    int16_t *coefficients; // up rows of taps
    // capacity + taps samples: the history, then room to join the first samples of a call on behind it, so that a
    // window reaching across the two is read from one place.
    int16_t *history;
};

void destroy(Converter *converter)
{
    if (converter == nullptr)
        return;
    dbFree(converter->coefficients);
    dbFree(converter->history);
    dbFree(converter);
}

uint32_t gcd(uint32_t a, uint32_t b)
{
    while (b != 0) {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

// One tap: the sinc of cutoff fc (cycles per input sample) under a Gaussian window of width w, at time t (in input
// samples) from the filter's centre, with a gain of 0.8 in Q14, rounded half up.
double tapValue(double fc, double w, double t)
{
    constexpr double kTwoPi = 2.0 * std::numbers::pi;
    const double a = kTwoPi * fc * t;
    const double s = std::fabs(a) < 1e-50 ? 1.0 : std::sin(std::fmod(a, kTwoPi)) / a;
    const double u = 2.0 * w * t;
    return std::floor(2.0 * fc * s * std::exp(-std::numbers::pi * (u * u)) * 0.8 * 16384.0 + 0.5);
}

// The coefficient rows: row j serves the outputs whose position falls j x down / up (mod 1) past an input sample.
void fillCoefficients(Converter *c, double fc, double w)
{
    const uint32_t taps = c->taps;
    for (uint32_t j = 0; j < c->up; ++j) {
        const double x = std::fmod(static_cast<double>(j) * static_cast<double>(c->down) / c->up, 1.0);
        for (uint32_t k = 0; k < taps; ++k) {
            const double t = static_cast<double>(taps - 1) * 0.5 + x - static_cast<double>(k);
            const double value = tapValue(fc, w, t);
            // Every value the window allows is far inside; the report only guards a change of the constants.
            const auto v = static_cast<int64_t>(std::fmax(-2147483648.0, std::fmin(2147483647.0, value)));
            if (v < -32767 || v > 63351)
                std::fprintf(stderr, "OVERFLOW on icoeff: %u\n", static_cast<unsigned>(v));
            c->coefficients[static_cast<size_t>(j) * taps + k] = static_cast<int16_t>(static_cast<uint16_t>(v));
        }
    }
}

// A converter from inputRate to modelRate, or null (rates of 0 or beyond 32 bits, a filter of more than kMaxTaps
// taps, no memory).
Converter *create(uint64_t inputRate, uint64_t modelRate)
{
    if (inputRate == 0 || modelRate == 0 || inputRate > UINT32_MAX || modelRate > UINT32_MAX)
        return nullptr;
    const uint32_t g = gcd(static_cast<uint32_t>(modelRate), static_cast<uint32_t>(inputRate));
    if (g == 0xFFFFFFFFu)
        return nullptr;
    const uint32_t up = static_cast<uint32_t>(modelRate) / g;
    const uint32_t down = static_cast<uint32_t>(inputRate) / g;
    // Decimating, the cutoff and window follow the output's band; interpolating, they stay at the input's.
    const bool decimating = down >= up;
    const float ratio = decimating ? 162.0f * static_cast<float>(down) / static_cast<float>(up)
                                   : 162.0f * static_cast<float>(up) / static_cast<float>(down);
    if (!(ratio >= 1.0f && ratio < static_cast<float>(kMaxTaps + 1)))
        return nullptr;
    const auto taps = static_cast<uint32_t>(ratio);
    const double fc = decimating ? 0.461 * up / down : 0.461;
    const double w = decimating ? 0.0116 * up / down : 0.0116;

    auto *c = static_cast<Converter *>(dbMalloc(sizeof(Converter)));
    if (c == nullptr)
        return nullptr;
    std::memset(c, 0, sizeof *c);
    c->inputRate = static_cast<uint32_t>(inputRate);
    c->up = up;
    c->down = down;
    c->taps = taps;
    c->capacity = taps + 2 + (down > up ? down - up : 0);
    c->fill = taps / 2;
    const uint64_t coefficientCount = static_cast<uint64_t>(up) * taps;
    const uint64_t historyLength = static_cast<uint64_t>(c->capacity) + taps;
    if (coefficientCount > SIZE_MAX / sizeof(int16_t) || historyLength > SIZE_MAX / sizeof(int16_t)) {
        destroy(c);
        return nullptr;
    }
    c->coefficients = static_cast<int16_t *>(dbMalloc(coefficientCount * sizeof(int16_t)));
    c->history = static_cast<int16_t *>(dbMalloc(historyLength * sizeof(int16_t)));
    if (c->coefficients == nullptr || c->history == nullptr) {
        destroy(c);
        return nullptr;
    }
    std::memset(c->history, 0, historyLength * sizeof(int16_t));
    fillCoefficients(c, fc, w);
    return c;
}

// The sum over the taps of x[k] x h[k] / 1024, each product truncated toward zero. With at most kMaxTaps taps of
// 16-bit values the sum stays within 32 bits.
int32_t dotTruncated(const int16_t *x, const int16_t *h, uint32_t taps)
{
    int32x4_t low = vdupq_n_s32(0);
    int32x4_t high = vdupq_n_s32(0);
    uint32_t k = 0;
    for (; k + 8 <= taps; k += 8) {
        const int16x8_t xv = vld1q_s16(x + k);
        const int16x8_t hv = vld1q_s16(h + k);
        const int32x4_t p0 = vmull_s16(vget_low_s16(xv), vget_low_s16(hv));
        const int32x4_t p1 = vmull_s16(vget_high_s16(xv), vget_high_s16(hv));
        // A negative product gains 1023 before the arithmetic shift, which then truncates toward zero.
        const uint32x4_t b0 = vsraq_n_u32(vreinterpretq_u32_s32(p0), vreinterpretq_u32_s32(vshrq_n_s32(p0, 31)), 22);
        const uint32x4_t b1 = vsraq_n_u32(vreinterpretq_u32_s32(p1), vreinterpretq_u32_s32(vshrq_n_s32(p1, 31)), 22);
        low = vsraq_n_s32(low, vreinterpretq_s32_u32(b0), 10);
        high = vsraq_n_s32(high, vreinterpretq_s32_u32(b1), 10);
    }
    int32_t sum = vaddvq_s32(vaddq_s32(low, high));
    for (; k < taps; ++k)
        sum += static_cast<int32_t>(x[k]) * h[k] / 1024;
    return sum;
}

// One output: the tap sum in sixteenths, truncated toward zero and saturated to 16 bits.
int16_t outputSample(const int16_t *window, const int16_t *row, uint32_t taps)
{
    const int32_t y = dotTruncated(window, row, taps) / 16;
    return static_cast<int16_t>(y > INT16_MAX ? INT16_MAX : y < INT16_MIN ? INT16_MIN : y);
}

// Where output i of this call starts in the stream that the history begins: down x (produced + i) / up - consumed.
uint64_t windowStart(const Converter *c, uint64_t i)
{
    return static_cast<uint64_t>(c->down) * (c->produced + i) / c->up - c->consumed;
}

const int16_t *row(const Converter *c, uint64_t i)
{
    return c->coefficients + static_cast<size_t>((c->phase + i) % c->up) * c->taps;
}

// Moves the counters past n outputs; returns the input samples the history may drop from its front.
uint64_t advance(Converter *c, uint64_t n)
{
    const uint64_t before = c->consumed;
    c->produced += n;
    c->consumed = static_cast<uint64_t>(c->down) * c->produced / c->up;
    c->phase = (c->phase + n % c->up) % c->up;
    return c->consumed - before;
}

// The filter as a new stream finds it: silence of half its length behind the first sample, counters at 0.
void restart(Converter *c)
{
    std::memset(c->history, 0, (static_cast<size_t>(c->capacity) + c->taps) * sizeof(int16_t));
    c->fill = c->taps / 2;
    c->produced = 0;
    c->consumed = 0;
    c->phase = 0;
}

int16_t *newOutput(uint64_t n)
{
    if (n > SIZE_MAX / sizeof(int16_t))
        return nullptr;
    return static_cast<int16_t *>(dbMalloc(static_cast<size_t>(n) * sizeof(int16_t)));
}

// A call's samples behind the history: every output whose window the two hold, then the history keeps the samples
// the next call's windows still need. 1, or 0 without memory (nothing changed).
int convert(qhvSession_t *session, Converter *c, const int16_t *samples, uint64_t count, int16_t **out,
            uint64_t *outCount)
{
    const uint32_t taps = c->taps;
    const uint64_t available = c->fill + count - taps;
    const auto outputs = static_cast<uint64_t>(static_cast<unsigned __int128>(available) * c->up / c->down);
    int16_t *y = newOutput(outputs);
    if (y == nullptr)
        return RecognizerRecord::fail(session, kCall, "out of memory");
    // A window starting in the history ends within its first `taps` samples past it.
    const uint32_t fill = c->fill;
    const auto joined = static_cast<uint32_t>(count < taps ? count : taps);
    std::memcpy(c->history + fill, samples, joined * sizeof(int16_t));
    for (uint64_t i = 0; i < outputs; ++i) {
        const uint64_t start = windowStart(c, i);
        const int16_t *window = start < fill ? c->history + start : samples + (start - fill);
        y[i] = outputSample(window, row(c, i), taps);
    }
    const uint64_t dropped = advance(c, outputs);
    const uint64_t kept = fill + count - dropped;
    if (kept <= count) {
        std::memcpy(c->history, samples + (count - kept), static_cast<size_t>(kept) * sizeof(int16_t));
    } else {
        const auto old = static_cast<size_t>(kept - count);
        std::memmove(c->history, c->history + (fill - old), old * sizeof(int16_t));
        std::memcpy(c->history + old, samples, static_cast<size_t>(count) * sizeof(int16_t));
    }
    c->fill = static_cast<uint32_t>(kept);
    *out = y;
    *outCount = outputs;
    return 1;
}

// The end of a stream: the outputs still owed for the samples held, as if silence followed them, then the filter
// starts over. 1, or 0 without memory (nothing changed).
int flush(qhvSession_t *session, Converter *c, int16_t **out, uint64_t *outCount)
{
    const uint32_t taps = c->taps;
    const uint64_t outputs =
        taps < 2 * static_cast<uint64_t>(c->fill) ? static_cast<uint64_t>(c->fill - taps / 2) * c->up / c->down : 0;
    if (outputs > 0) {
        int16_t *y = newOutput(outputs);
        if (y == nullptr)
            return RecognizerRecord::fail(session, kCall, "out of memory");
        // Every window starts at or before the fill and so ends within the history's room, zeroed past the fill.
        std::memset(c->history + c->fill, 0, (static_cast<size_t>(c->capacity) + taps - c->fill) * sizeof(int16_t));
        for (uint64_t i = 0; i < outputs; ++i)
            y[i] = outputSample(c->history + windowStart(c, i), row(c, i), taps);
        *out = y;
        *outCount = outputs;
    }
    restart(c);
    return 1;
}

} // namespace SampleConvert

namespace RecognizerRecord {

void freeSampleConverter(void *converter)
{
    SampleConvert::destroy(static_cast<SampleConvert::Converter *>(converter));
}

void resetSampleConverter(void *converter)
{
    auto *c = static_cast<SampleConvert::Converter *>(converter);
    if (c == nullptr)
        return;
    std::memset(c->history, 0, static_cast<size_t>(c->taps) * sizeof(int16_t));
    c->fill = c->taps / 2;
}

} // namespace RecognizerRecord

extern "C" int qhvRecogSampleConvert(qhvSession_t *session, qhvRecog_t *recog, uint64_t inputRate,
                                     const int16_t *samples, uint64_t count, int16_t **out, uint64_t *outCount)
{
    using namespace SampleConvert;
    if (recog == nullptr)
        return 0;
    if (out != nullptr)
        *out = nullptr;
    if (outCount != nullptr)
        *outCount = 0;
    auto *c = static_cast<Converter *>(recog->sampleConverter);
    const bool invalid = session == nullptr || inputRate == 0 || out == nullptr || outCount == nullptr;
    if (invalid || samples == nullptr) {
        destroy(c);
        recog->sampleConverter = nullptr;
        return invalid ? 0 : RecognizerRecord::fail(session, kCall, "invalid input buffer");
    }
    if (c == nullptr || c->inputRate != inputRate) {
        destroy(c);
        recog->sampleConverter = c = recog->rom != nullptr ? create(inputRate, recog->rom->sampleRate) : nullptr;
        if (c == nullptr)
            return 0;
    }
    if (count == 0)
        return flush(session, c, out, outCount);
    if (count <= c->capacity - c->fill) {
        std::memcpy(c->history + c->fill, samples, static_cast<size_t>(count) * sizeof(int16_t));
        c->fill += static_cast<uint32_t>(count);
        return 1;
    }
    return convert(session, c, samples, count, out, outCount);
}
