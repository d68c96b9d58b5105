// The MFCC front end's table record "mfccdd/iconstant6": the check a record passes before a state runs on it, the
// builder that computes one from parameters, copies, the upgrade of older "mfccdd/iconstant5" records and freeing.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

// Internal linkage: the library's calls stay inlinable under -fPIC.
namespace mfcc_tables {
namespace {

constexpr uint32_t kLogTableLength = 512;
// Breakpoints of the table log, geometric from 2 to 2^31 - 1: about 8.5 % apart, so that a straight line between
// two of them stays within one Q10 unit of the logarithm.
constexpr uint32_t kTableLogPoints = 256;
// Exponent corrections k x 1024 ln 2 for k = 0 .. 46, the largest that fits 16 bits.
constexpr uint32_t kExponentCorrections = 47;
constexpr double kLn2Q10 = 1024.0 * 0.69314718055994530942;

const containerDescriptor *recordType()
{
    const containerDescriptor *type = nullptr;
    return containerFind(nullptr, "mfccdd/iconstant6", &type) == 0 ? type : nullptr;
}

// Every band b0 .. B - 1 reads its weights inside the weight array and its bins inside 0 .. N/2.
bool bandsInside(const imfccddTables *t)
{
    const uint32_t topBin = t->fftLength / 2u;
    for (uint32_t b = t->firstBand; b < t->bandCount; ++b) {
        const uint32_t first = t->bandRanges[2 * b];
        const uint32_t last = t->bandRanges[2 * b + 1];
        if (last + 1u < first)
            return false;
        const uint32_t count = last + 1u - first;
        if ((count > 0 && last >= t->weightCount) || t->bandStarts[b] + count > topBin + 1u)
            return false;
    }
    return true;
}

// The compression the options choose has the tables it reads: 512 log values for the Q10 log, at least two
// breakpoints in non-decreasing order for the table log, nothing for the cube root.
bool compressionTablesFit(const imfccddTables *t)
{
    if ((t->options & IMFCCDD_CUBE_ROOT) != 0)
        return true;
    if (t->logValues == nullptr)
        return false;
    if ((t->options & IMFCCDD_LOG_TABLE) != 0)
        return t->logLength == kLogTableLength;
    if (t->logLength < 2 || t->logBreakpoints == nullptr || (t->exponentCount > 0 && t->exponentCorrection == nullptr))
        return false;
    for (uint32_t i = 1; i < t->logLength; ++i) {
        if (t->logBreakpoints[i] < t->logBreakpoints[i - 1])
            return false;
    }
    return true;
}

// The window, twiddles, bands and weights from the filter bank's record of the same frame, window, rate, low edge
// and band count: the full Q15 window from its half window, Q8 twiddles from its Q12 cosines (rounded half up), each
// band's first bin and weight range from its mel edges, and its weights. False when a band has no bin.
bool takeFilterBank(imfccddTables *t, const fbankTables *fb)
{
    for (uint32_t i = 0; i < t->window; ++i)
        t->windowTable[i] = static_cast<int16_t>(feWindowWeight(fb->windowTable, t->window, i));
    for (uint32_t k = 0; k < t->twiddleCount; ++k)
        t->twiddles[k] = static_cast<int16_t>((fb->cosineTable[k] + 8) >> 4);
    uint32_t first = 0;
    for (uint32_t b = 0; b < t->bandCount; ++b) {
        const uint32_t l = fb->edges[b];
        const uint32_t r = fb->edges[b + 2];
        if (r < l + 2)
            return false;
        t->bandStarts[b] = static_cast<uint16_t>(l + 1);
        t->bandRanges[2 * b] = static_cast<uint16_t>(first);
        first += r - 1 - l;
        t->bandRanges[2 * b + 1] = static_cast<uint16_t>(first - 1);
    }
    std::copy_n(fb->weights, t->weightCount, t->bandWeights);
    return true;
}

// Q8 cosine transform rows cos((b + 0.5) j pi / M) over the M bands used, and a Q8 sine lifter 1 + 11 sin(pi j / 22)
// divided by M, so that cepstrum 0 is about the mean band value and the others stay within 16 bits.
void buildTransform(imfccddTables *t)
{
    const double pi = std::acos(-1.0);
    const uint32_t m = t->bandCount - t->firstBand;
    for (uint32_t j = 0; j < t->cepstrumCount; ++j) {
        for (uint32_t b = 0; b < m; ++b)
            t->dctMatrix[j * m + b] =
                static_cast<int16_t>(std::floor(256.0 * std::cos((b + 0.5) * j * pi / m) + 0.5));
        t->lifter[j] = static_cast<int16_t>(std::floor(256.0 * (1.0 + 11.0 * std::sin(pi * j / 22.0)) / m + 0.5));
    }
}

// The compression tables: for the Q10 log and the cube root, the filter bank's 512 values 1024 ln(1 + i/512) at the
// mantissas 512 + i they stand for; otherwise the table log's breakpoints with 1024 ln of each; and the exponent
// corrections.
void buildLogTables(imfccddTables *t, const fbankTables *fb)
{
    if (t->logLength == kLogTableLength) {
        std::copy_n(fb->logTable, kLogTableLength, t->logValues);
        for (uint32_t i = 0; i < kLogTableLength; ++i)
            t->logBreakpoints[i] = static_cast<int32_t>(kLogTableLength + i);
    } else {
        const double ratio = std::pow(2147483647.0 / 2.0, 1.0 / (kTableLogPoints - 1));
        int64_t previous = 1;
        for (uint32_t i = 0; i < kTableLogPoints; ++i) {
            const double v = 2.0 * std::pow(ratio, i);
            const int64_t rounded = v >= 2147483647.0 ? 2147483647 : !(v >= 2.0) ? 2 : std::llround(v);
            const int64_t point = std::max(previous + 1, rounded);
            t->logBreakpoints[i] = static_cast<int32_t>(point);
            t->logValues[i] = static_cast<int16_t>(std::floor(1024.0 * std::log(static_cast<double>(point)) + 0.5));
            previous = point;
        }
    }
    for (uint32_t k = 0; k < kExponentCorrections; ++k)
        t->exponentCorrection[k] = static_cast<int16_t>(std::floor(kLn2Q10 * k + 0.5));
}

template <typename T> T *newArray(uint32_t count)
{
    return static_cast<T *>(dbMalloc(std::max<uint32_t>(count, 1) * sizeof(T)));
}

bool allocateArrays(imfccddTables *t)
{
    t->windowTable = newArray<int16_t>(t->window);
    t->dctMatrix = newArray<int16_t>(t->dctCount);
    t->logValues = newArray<int16_t>(t->logLength);
    t->logBreakpoints = newArray<int32_t>(t->logLength);
    t->lifter = newArray<int16_t>(t->cepstrumCount);
    t->twiddles = newArray<int16_t>(t->twiddleCount);
    t->bandStarts = newArray<uint16_t>(t->bandStartCount);
    t->bandRanges = newArray<uint16_t>(t->bandRangeCount);
    t->bandWeights = newArray<uint16_t>(t->weightCount);
    t->exponentCorrection = newArray<int16_t>(t->exponentCount);
    return t->windowTable != nullptr && t->dctMatrix != nullptr && t->logValues != nullptr &&
           t->logBreakpoints != nullptr && t->lifter != nullptr && t->twiddles != nullptr &&
           t->bandStarts != nullptr && t->bandRanges != nullptr && t->bandWeights != nullptr &&
           t->exponentCorrection != nullptr;
}

bool paramsUsable(const imfccddParams *p)
{
    return p->sampleRate >= 1 && p->sampleRate <= UINT16_MAX && p->lowEdge >= 0 && p->bands >= 2 && p->bands <= 4096 &&
           p->firstBand >= 0 && p->firstBand <= p->bands - 2 && p->cepstra >= 1 && p->cepstra <= 256 &&
           (p->historyLength == 3 || p->historyLength == 5 || p->historyLength == 7 || p->historyLength == 9) &&
           p->meanCountCap >= 0 && p->meanCountCap <= UINT16_MAX && p->options <= UINT16_MAX;
}

} // namespace
} // namespace mfcc_tables

extern "C" {

int32_t imfccddTablesValid(const imfccddTables *t)
{
    if (t == nullptr)
        return 0;
    const uint32_t w = t->window;
    const uint32_t n = t->fftLength;
    const uint32_t bands = t->bandCount;
    const uint32_t h = t->historyLength;
    if (w == 0 || !std::has_single_bit(n) || n < w || n < 4 || t->hop < 1 || t->hop > w)
        return 0;
    if (bands < 2 || t->firstBand + 2u > bands || t->cepstrumCount == 0 || (h != 3 && h != 5 && h != 7 && h != 9))
        return 0;
    const uint32_t rows = static_cast<uint32_t>(t->cepstrumCount) * (bands - t->firstBand);
    if (t->twiddleCount != n / 4 + 1 || t->dctCount != rows ||
        t->bandStartCount != bands || t->bandRangeCount != 2 * bands)
        return 0;
    if (t->windowTable == nullptr || t->dctMatrix == nullptr || t->lifter == nullptr || t->twiddles == nullptr ||
        t->bandStarts == nullptr || t->bandRanges == nullptr || (t->weightCount > 0 && t->bandWeights == nullptr))
        return 0;
    // Q8 cosines lie within +-256; the butterflies' 32-bit products rely on it.
    for (uint32_t k = 0; k < t->twiddleCount; ++k) {
        if (t->twiddles[k] < -256 || t->twiddles[k] > 256)
            return 0;
    }
    return mfcc_tables::bandsInside(t) && mfcc_tables::compressionTablesFit(t) ? 1 : 0;
}

void imfccddFreeTables(imfccddTables *tables)
{
    if (tables == nullptr)
        return;
    containerFree(nullptr, mfcc_tables::recordType(), tables);
    dbFree(tables);
}

imfccddTables *imfccddUpgradeTables(mfccdd_iconstant5 *old)
{
    if (old == nullptr)
        return nullptr;
    auto *t = static_cast<imfccddTables *>(dbMalloc(sizeof(imfccddTables)));
    if (t == nullptr)
        return nullptr;
    // The two records share fields 0 to 29 in one layout; the arrays move over, the old record goes.
    static_assert(offsetof(imfccddTables, exponentCorrection) == offsetof(mfccdd_iconstant5, exponentCorrection));
    std::memset(t, 0, sizeof(imfccddTables));
    std::memcpy(t, old, sizeof(mfccdd_iconstant5));
    t->options = 0;
    dbFree(old);
    return t;
}

imfccddTables *imfccddTablesClone(const imfccddTables *tables)
{
    if (tables == nullptr)
        return nullptr;
    return static_cast<imfccddTables *>(containerDeepCopy(nullptr, mfcc_tables::recordType(), tables));
}

imfccddTables *imfccddBuildTables(const imfccddParams *params)
{
    if (params == nullptr || !mfcc_tables::paramsUsable(params))
        return nullptr;
    // The mel bank, window and timing are the filter bank's, so that both front ends see the same bands.
    const fbankParams bank{params->framePeriodMs, params->windowMs, params->sampleRate, params->lowEdge,
                           params->bands, nullptr, nullptr};
    fbankTables *fb = fbankBuildTables(&bank);
    const uint32_t bands = static_cast<uint32_t>(params->bands);
    const uint32_t dctCount = static_cast<uint32_t>(params->cepstra) * (bands - params->firstBand);
    auto *t = fb != nullptr && fb->fftLength >= 4 && dctCount <= UINT16_MAX
                  ? static_cast<imfccddTables *>(dbMalloc(sizeof(imfccddTables)))
                  : nullptr;
    if (t == nullptr) {
        fbankTablesFree(fb);
        return nullptr;
    }
    std::memset(t, 0, sizeof(imfccddTables));
    const bool fixedLog = (params->options & (IMFCCDD_LOG_TABLE | IMFCCDD_CUBE_ROOT)) != 0;
    t->framePeriodMs = params->framePeriodMs;
    t->windowLengthMs = params->windowMs;
    t->sampleRate = fb->sampleRate;
    t->carried3 = static_cast<int16_t>(std::min(params->lowEdge, 32767));
    t->carried4 = static_cast<int16_t>(params->sampleRate / 2);
    t->firstBand = static_cast<uint16_t>(params->firstBand);
    t->bandCount = static_cast<uint16_t>(bands);
    t->hop = fb->hop;
    t->window = fb->window;
    t->fftLength = fb->fftLength;
    t->cepstrumCount = static_cast<uint16_t>(params->cepstra);
    t->dctCount = static_cast<uint16_t>(dctCount);
    t->logLength = static_cast<uint16_t>(fixedLog ? mfcc_tables::kLogTableLength : mfcc_tables::kTableLogPoints);
    t->bandStartCount = static_cast<uint16_t>(bands);
    t->bandRangeCount = static_cast<uint16_t>(2 * bands);
    t->weightCount = fb->weightCount;
    t->twiddleCount = fb->cosineTableLength;
    t->historyLength = static_cast<uint16_t>(params->historyLength);
    t->meanCountCap = static_cast<uint16_t>(params->meanCountCap);
    t->exponentCount = mfcc_tables::kExponentCorrections;
    t->options = static_cast<uint16_t>(params->options);
    const bool built = mfcc_tables::allocateArrays(t) && mfcc_tables::takeFilterBank(t, fb);
    if (built) {
        mfcc_tables::buildTransform(t);
        mfcc_tables::buildLogTables(t, fb);
    }
    fbankTablesFree(fb);
    if (!built) {
        imfccddFreeTables(t);
        return nullptr;
    }
    return t;
}

} // extern "C"
