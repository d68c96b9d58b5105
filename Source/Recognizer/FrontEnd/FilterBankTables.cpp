// The filter bank's constant tables: the default parameters, the record computed from parameters, and the check a
// stored record passes before a state runs on it.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace fbank_tables {

constexpr uint32_t kDefaultBands = 40;
constexpr uint32_t kLogTableLength = 512;

// Q10 log values subtracted per band by default.
constexpr int16_t kDefaultMeans[kDefaultBands] = {
    12589, 13790, 15024, 15601, 15775, 15776, 15962, 16104, 16409, 16219, 15938, 15986, 15808, 15926,
    15882, 15860, 16083, 16190, 16478, 16680, 16668, 16650, 16792, 17002, 17159, 17169, 17106, 17162,
    17283, 17236, 17069, 16931, 16859, 16797, 16704, 16664, 16675, 16521, 16350, 15709};

// Q12 factors per band by default.
constexpr int16_t kDefaultScales[kDefaultBands] = {
    3621, 3602, 3749, 3850, 3893, 3882, 3963, 4026, 4011, 3988, 3926, 3816, 3710, 3611,
    3576, 3568, 3541, 3524, 3529, 3509, 3462, 3421, 3409, 3436, 3462, 3425, 3385, 3392,
    3387, 3381, 3356, 3357, 3342, 3326, 3329, 3316, 3315, 3342, 3373, 3476};

// A new dbMalloc copy of count values; null for no values or no memory.
template <typename T> T *copyArray(const T *values, uint32_t count)
{
    if (values == nullptr || count == 0)
        return nullptr;
    T *copy = static_cast<T *>(dbMalloc(count * sizeof(T)));
    if (copy != nullptr)
        std::memcpy(copy, values, count * sizeof(T));
    return copy;
}

// floor(v) as an integer clamped to [lo, hi]; NaN gives lo.
int64_t floorClamped(double v, int64_t lo, int64_t hi)
{
    if (!(v >= static_cast<double>(lo)))
        return lo;
    if (v >= static_cast<double>(hi))
        return hi;
    return static_cast<int64_t>(std::floor(v));
}

// Samples in a span of ms at rate, rounded half up; the product ms x rate is formed in single precision.
int64_t samplesOf(float ms, int32_t rate)
{
    const float product = ms * static_cast<float>(rate);
    return floorClamped(static_cast<double>(product) * 0.001 + 0.5, 0, 65536);
}

// The smallest power of two >= w; 0 for w <= 1.
uint32_t fftLengthFor(uint32_t w)
{
    if (w <= 1)
        return 0;
    uint32_t n = 1;
    while (n < w)
        n <<= 1;
    return n;
}

// Bins the triangle of band b covers: edge[b] + 1 .. edge[b + 2] - 1 (none when the edges meet).
uint32_t bandBins(const uint16_t *edges, uint32_t b)
{
    return edges[b + 2] > edges[b] ? edges[b + 2] - 1u - edges[b] : 0u;
}

// The weights all bands together read.
uint32_t weightsOf(const uint16_t *edges, uint32_t bands)
{
    uint32_t total = 0;
    for (uint32_t b = 0; b < bands; ++b)
        total += bandBins(edges, b);
    return total;
}

// Q15 Hamming half window, rounded, saturated at 32767 (the peak of an even window of 548 samples or more would
// otherwise reach 32768).
void buildWindow(int16_t *table, uint32_t window)
{
    const double pi = std::acos(-1.0);
    for (uint32_t i = 0; i < window / 2; ++i) {
        const double w = (0.54 - 0.46 * std::cos(2.0 * pi * i / (window - 1.0))) * 65536.0 + 0.5;
        table[i] = static_cast<int16_t>(std::min<int64_t>(floorClamped(w, 0, 65536) >> 1, 32767));
    }
}

// Q12 cos(2 pi k / N), k = 0 .. N/4, by the rotation recurrence, each entry rounded half up.
void buildCosines(int16_t *table, uint32_t fftLength)
{
    const double pi = std::acos(-1.0);
    const double x = 2.0 * pi / fftLength;
    const double alpha = 2.0 * std::sin(x / 2.0) * std::sin(x / 2.0);
    const double beta = std::sin(x);
    double c = 1.0;
    double s = 0.0;
    table[0] = 4096;
    for (uint32_t k = 1; k <= fftLength / 4; ++k) {
        const double sNext = s + (c * beta - s * alpha);
        c = c - (c * alpha + s * beta);
        s = sNext;
        table[k] = static_cast<int16_t>(floorClamped(4096.0 * c + 0.5, -32768, 32767));
    }
}

// FFT bins of the B + 2 mel edges, evenly spaced on 2595 log10(1 + f / 700) from the low edge to half the rate.
// False when an edge falls outside 0 .. N/2.
bool buildEdges(uint16_t *edges, uint32_t bands, int32_t lowEdge, int32_t rate, uint32_t fftLength)
{
    const double lo = std::log10(1.0 + lowEdge / 700.0);
    const double hi = std::log10(1.0 + (rate / 2.0) / 700.0);
    const double step = std::fma(hi, 2595.0, -2595.0 * lo) / (bands + 1.0);
    for (uint32_t i = 0; i < bands + 2; ++i) {
        const double f = 700.0 * (std::pow(10.0, std::fma(lo, 2595.0, i * step) / 2595.0) - 1.0);
        const int64_t edge = -floorClamped(-(static_cast<double>(fftLength) * f / rate), -65536, 65536) - 1;
        if (edge < 0 || edge > fftLength / 2)
            return false;
        edges[i] = static_cast<uint16_t>(edge);
    }
    return true;
}

// Unsigned Q15 triangle weights band after band, rising to 32768 at the centre bin, rounded half up.
void buildWeights(uint16_t *weights, const uint16_t *edges, uint32_t bands)
{
    uint32_t j = 0;
    for (uint32_t b = 0; b < bands; ++b) {
        const uint32_t l = edges[b];
        const uint32_t c = edges[b + 1];
        const uint32_t r = edges[b + 2];
        for (uint32_t k = l + 1; k < c; ++k)
            weights[j++] = static_cast<uint16_t>(std::floor((k - l) * 32768.0 / (c - l) + 0.5));
        for (uint32_t k = std::max(c, l + 1); k < r; ++k)
            weights[j++] = static_cast<uint16_t>(std::floor((r - k) * 32768.0 / (r - c) + 0.5));
    }
}

// Q10 ln(1 + i / 512), rounded half up.
void buildLogTable(int16_t *table)
{
    for (uint32_t i = 0; i < kLogTableLength; ++i)
        table[i] = static_cast<int16_t>(std::floor(1024.0 * std::log(1.0 + i / 512.0) + 0.5));
}

template <typename T> T *newArray(uint32_t count)
{
    return static_cast<T *>(dbMalloc(std::max<uint32_t>(count, 1) * sizeof(T)));
}

} // namespace fbank_tables

extern "C" {

fbankParams *fbankDefaultParams(void)
{
    fbankParams *params = static_cast<fbankParams *>(dbMalloc(sizeof(fbankParams)));
    if (params == nullptr)
        return nullptr;
    params->framePeriodMs = 15.0f;
    params->windowMs = 24.0f;
    params->sampleRate = 16000;
    params->lowEdge = 2;
    params->bands = fbank_tables::kDefaultBands;
    params->bandMeans = fbank_tables::copyArray(fbank_tables::kDefaultMeans, fbank_tables::kDefaultBands);
    params->bandScales = fbank_tables::copyArray(fbank_tables::kDefaultScales, fbank_tables::kDefaultBands);
    if (params->bandMeans == nullptr || params->bandScales == nullptr) {
        fbankParamsFree(params);
        return nullptr;
    }
    return params;
}

void fbankParamsFree(fbankParams *params)
{
    if (params == nullptr)
        return;
    dbFree(params->bandMeans);
    dbFree(params->bandScales);
    dbFree(params);
}

int32_t fbankTablesValid(const fbankTables *t)
{
    if (t == nullptr)
        return 0;
    const uint32_t w = t->window;
    const uint32_t n = t->fftLength;
    const uint32_t bands = t->bands;
    if (w == 0 || !std::has_single_bit(n) || n < w || n < 4 || t->hop < 1 || t->hop > w || bands < 2)
        return 0;
    if (t->halfWindow != w / 2 || t->cosineTableLength != n / 4 + 1 || t->edgeCount != bands + 2 ||
        t->logTableLength != fbank_tables::kLogTableLength)
        return 0;
    if ((t->halfWindow > 0 && t->windowTable == nullptr) || t->logTable == nullptr || t->cosineTable == nullptr ||
        t->edges == nullptr || t->bandMeans == nullptr || t->bandScales == nullptr)
        return 0;
    for (uint32_t i = 0; i < t->edgeCount; ++i) {
        if (t->edges[i] > n / 2 || (i > 0 && t->edges[i] < t->edges[i - 1]))
            return 0;
    }
    const uint32_t weights = fbank_tables::weightsOf(t->edges, bands);
    return t->weightCount == weights && (weights == 0 || t->weights != nullptr) ? 1 : 0;
}

fbankTables *fbankBuildTables(const fbankParams *params)
{
    if (params == nullptr || params->sampleRate < 1 || params->sampleRate > UINT16_MAX || params->lowEdge < 0 ||
        params->lowEdge > UINT16_MAX || params->bands < 2 || params->bands > 65533)
        return nullptr;
    const int64_t hop = fbank_tables::samplesOf(params->framePeriodMs, params->sampleRate);
    const int64_t window = fbank_tables::samplesOf(params->windowMs, params->sampleRate);
    if (window < 2 || window > 32768 || hop < 1 || hop > window)
        return nullptr;
    fbankTables *t = static_cast<fbankTables *>(dbMalloc(sizeof(fbankTables)));
    if (t == nullptr)
        return nullptr;
    std::memset(t, 0, sizeof(fbankTables));
    const uint32_t bands = static_cast<uint32_t>(params->bands);
    t->framePeriod = params->framePeriodMs;
    t->windowLength = params->windowMs;
    t->sampleRate = static_cast<uint16_t>(params->sampleRate);
    t->lowEdge = static_cast<uint16_t>(params->lowEdge);
    t->bands = static_cast<uint16_t>(bands);
    t->hop = static_cast<uint16_t>(hop);
    t->window = static_cast<uint16_t>(window);
    t->halfWindow = static_cast<uint16_t>(window / 2);
    const uint32_t fftLength = fbank_tables::fftLengthFor(static_cast<uint32_t>(window));
    t->fftLength = static_cast<uint16_t>(fftLength);
    t->logTableLength = fbank_tables::kLogTableLength;
    t->edgeCount = static_cast<uint16_t>(bands + 2);
    t->cosineTableLength = static_cast<uint16_t>(fftLength / 4 + 1);
    t->windowTable = fbank_tables::newArray<int16_t>(t->halfWindow);
    t->logTable = fbank_tables::newArray<int16_t>(fbank_tables::kLogTableLength);
    t->cosineTable = fbank_tables::newArray<int16_t>(t->cosineTableLength);
    t->edges = fbank_tables::newArray<uint16_t>(t->edgeCount);
    t->bandMeans = fbank_tables::newArray<int16_t>(bands);
    t->bandScales = fbank_tables::newArray<int16_t>(bands);
    if (t->windowTable == nullptr || t->logTable == nullptr || t->cosineTable == nullptr || t->edges == nullptr ||
        t->bandMeans == nullptr || t->bandScales == nullptr ||
        !fbank_tables::buildEdges(t->edges, bands, params->lowEdge, params->sampleRate, fftLength)) {
        fbankTablesFree(t);
        return nullptr;
    }
    const uint32_t weights = fbank_tables::weightsOf(t->edges, bands);
    t->weights = weights <= UINT16_MAX ? fbank_tables::newArray<uint16_t>(weights) : nullptr;
    if (t->weights == nullptr) {
        fbankTablesFree(t);
        return nullptr;
    }
    t->weightCount = static_cast<uint16_t>(weights);
    fbank_tables::buildWindow(t->windowTable, t->window);
    fbank_tables::buildCosines(t->cosineTable, fftLength);
    fbank_tables::buildWeights(t->weights, t->edges, bands);
    fbank_tables::buildLogTable(t->logTable);
    for (uint32_t b = 0; b < bands; ++b) {
        t->bandMeans[b] = params->bandMeans != nullptr ? params->bandMeans[b] : 0;
        t->bandScales[b] = params->bandScales != nullptr ? params->bandScales[b] : 4096;
    }
    return t;
}

void fbankTablesFree(fbankTables *tables)
{
    if (tables == nullptr)
        return;
    dbFree(tables->windowTable);
    dbFree(tables->logTable);
    dbFree(tables->cosineTable);
    dbFree(tables->edges);
    dbFree(tables->weights);
    dbFree(tables->bandMeans);
    dbFree(tables->bandScales);
    dbFree(tables->spareArray);
    dbFree(tables);
}

}
