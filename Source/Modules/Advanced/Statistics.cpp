// The statistic codes of the statistics modules and the reductions behind them.
#include "Modules/Advanced/Statistics.h"

#include <algorithm>
#include <array>

#include "kve/kve_vec.h"

namespace kve::statistics {

namespace {

using S = Statistic;

// Any negative code, or one at or past the table's length, selects None, so an out-of-range code
// from a host measures nothing; for example blockStatistic(10) gives None.
template <size_t N> Statistic fromTable(const std::array<Statistic, N> &table, int32_t code)
{
    return code >= 0 && static_cast<size_t>(code) < N ? table[static_cast<size_t>(code)] : S::None;
}

} // namespace

Statistic blockStatistic(int32_t code)
{
    // The index is the code: block code 3 is Mean and code 9 is SumSquared.
    constexpr std::array<Statistic, 10> kCodes = {S::Max, S::Min, S::MaxAbs, S::Mean, S::Rms,
                                                  S::Sd,  S::Variance, S::Energy, S::Sum, S::SumSquared};
    return fromTable(kCodes, code);
}

Statistic runningStatistic(int32_t code)
{
    // The running codes differ from the block codes: 3 is Sum, Mean moves to 4, and there is no
    // SumSquared, so codes 9 and above give None.
    constexpr std::array<Statistic, 9> kCodes = {S::Max, S::Min, S::MaxAbs, S::Sum, S::Mean,
                                                 S::Rms, S::Sd,  S::Variance, S::Energy};
    return fromTable(kCodes, code);
}

Statistic runningStatisticFract32(int32_t code)
{
    // This table has no Sum, so codes 0 to 7 match the block codes and 8 and above give None.
    constexpr std::array<Statistic, 8> kCodes = {S::Max, S::Min, S::MaxAbs, S::Mean,
                                                 S::Rms, S::Sd,  S::Variance, S::Energy};
    return fromTable(kCodes, code);
}

namespace {

// The float reductions from the mean on, in the order of `Statistic`: the packed form and the strided one.
struct Reduction {
    float (*packed)(const float *, int32_t);
    float (*strided)(const float *, int32_t, int32_t);
};
// Indexed by the statistic minus Mean, so the entries must follow the enum's order from Mean to
// SumSquared: Mean maps to 0, Sum to 5 and SumSquared to 6.
constexpr std::array<Reduction, 7> kReductions = {{
    {kve_vecMean, kve_vecMeanStride},
    {kve_vecRMS, kve_vecRMSStride},
    {kve_vecSD, kve_vecSDStride},
    {kve_vecVariance, kve_vecVarianceStride},
    {kve_vecAvgEnergy, kve_vecAvgEnergyStride},
    {kve_vecSum, kve_vecSumStride},
    {kve_vecSumSquared, kve_vecSumSquaredStride},
}};

} // namespace

// A stride of 1 takes the packed kernels and any other stride takes the strided ones. MaxAbs has a
// single kernel that takes the stride itself.
float statisticOf(Statistic s, const float *x, int32_t inc, int32_t n, uint32_t *position)
{
    const bool packed = inc == 1;
    if (s == S::Max)
        return packed ? kve_vecMax(x, n, position) : kve_vecMaxIndexStride(x, inc, n, position);
    if (s == S::Min)
        return packed ? kve_vecMin(x, n, position) : kve_vecMinIndexStride(x, inc, n, position);
    if (s == S::MaxAbs)
        return kve_vecMaxAbsIndex(x, inc, n, position);
    // None is one past SumSquared, so its k (10 - 3 = 7) equals the table size and the result is
    // 0.0f.
    const auto k = static_cast<size_t>(s) - static_cast<size_t>(S::Mean);
    if (k >= kReductions.size())
        return 0.0f;
    return packed ? kReductions[k].packed(x, n) : kReductions[k].strided(x, inc, n);
}

// Packed samples only. Mean, Energy and SumSquared pass through saturate, which holds their
// results within INT32_MIN..INT32_MAX. None and any value outside the enum end at 0.
Fract32 statisticOf(Statistic s, const Fract32 *x, int32_t n, uint32_t *position)
{
    switch (s) {
    case S::Max:
        return kve_vecMaxFract32(x, n, position);
    case S::Min:
        return kve_vecMinFract32(x, n, position);
    case S::MaxAbs:
        return kve_vecMaxAbsFract32(x, 1, n, position);
    case S::Mean:
        return saturate(kve_vecMeanFract32(x, n));
    case S::Rms:
        return kve_vecRMSFract32(x, n);
    case S::Sd:
        return kve_vecSDFract32(x, n);
    case S::Variance:
        return kve_vecVarianceFract32(x, n);
    case S::Energy:
        return saturate(kve_vecAvgEnergyFract32(x, n));
    case S::Sum:
        return kve_vecSumFract32(x, n);
    case S::SumSquared:
        return saturate(kve_vecSumSquaredFract32(x, n));
    case S::None:
        break;
    }
    return 0;
}

namespace {

template <class T> using RunKernel = void (*)(const T *, T *, int32_t, int32_t);

// The subblock kernels in the order of `Statistic`.
constexpr std::array<RunKernel<float>, 10> kRuns = {
    kve_vecMaxSubblock, kve_vecMinSubblock,       kve_vecMaxAbsSubblock, kve_vecMeanSubblock,
    kve_vecRMSSubblock, kve_vecSDSubblock,        kve_vecVarianceSubblock, kve_vecAvgEnergySubblock,
    kve_vecSumSubblock, kve_vecSumSquaredSubblock,
};
constexpr std::array<RunKernel<Fract32>, 10> kRunsFract32 = {
    kve_vecMaxSubblockFract32,        kve_vecMinSubblockFract32,      kve_vecMaxAbsSubblockFract32,
    kve_vecMeanSubblockFract32,       kve_vecRMSSubblockFract32,      kve_vecSDSubblockFract32,
    kve_vecVarianceSubblockFract32,   kve_vecAvgEnergySubblockFract32, kve_vecSumSubblockFract32,
    kve_vecSumSquaredSubblockFract32,
};

// The statistic's enum value indexes the kernel table directly, so both tables must keep
// Statistic's order. None (10) equals the size, calls no kernel and leaves dst as it was.
template <class T> void runsOf(const std::array<RunKernel<T>, 10> &kernels, Statistic s, const T *x, T *dst,
                               int32_t n, int32_t runs)
{
    const auto k = static_cast<size_t>(s);
    if (k < kernels.size())
        kernels[k](x, dst, n, runs);
}

} // namespace

void subblockStatistics(Statistic s, const float *x, float *dst, int32_t n, int32_t runs)
{
    runsOf(kRuns, s, x, dst, n, runs);
}

void subblockStatistics(Statistic s, const Fract32 *x, Fract32 *dst, int32_t n, int32_t runs)
{
    runsOf(kRunsFract32, s, x, dst, n, runs);
}

int32_t blockWords(const ClassModule *m) { return static_cast<int32_t>(kit::wireWords(kit::wire(m, 0))); }

int32_t cumulativeSamples(float sampleRate, float timeMs)
{
    // Adding 0.5 before truncating rounds a positive count to the nearest: 48000 Hz over 10 ms
    // gives 480.5, which truncates to 480.
    const float samples = std::trunc(sampleRate * timeMs * 0.001f + 0.5f);
    if (std::isnan(samples))
        return 0;
    // The largest float below 2^31, so the conversion stays defined.
    constexpr float kLargest = 2147483520.0f;
    // The clamp keeps an infinite or oversized product, such as a very long time, within int32
    // range instead of converting it undefined.
    return static_cast<int32_t>(std::clamp(samples, -kLargest, kLargest));
}

// Copies the fewer of the two wires' words, so neither buffer is overrun. The data wire moves to
// input 1 when a reset control occupies input 0.
void averagerBypass(ClassModule *m)
{
    const uint32_t inputs = inputCount(m);
    const GenericWire *in = kit::wire(m, averagerDataWire(inputs));
    const GenericWire *out = kit::wire(m, inputs);
    kve_vecCopy32(in->buffer, 1, out->buffer, 1,
                  static_cast<int32_t>(std::min(kit::wireWords(in), kit::wireWords(out))));
}

int32_t runningStatisticsSet(ClassModule *m, uint32_t mask)
{
    // A new statistic starts over; both twins' variables lie at the same offsets.
    using R = RunningStatisticsModule<float>;
    if (mask & kit::changedBit(runningStatisticsVariables<float>(), offsetof(R, statisticType)))
        reinterpret_cast<R *>(m)->reset = 1;
    return 0;
}

// Takes one statistic per channel of the interleaved input, reading channel c from word c at a
// stride of `channels`. For example, 2 channels in 64 words give 32 frames each.
void blockStatisticsNProcess(ClassModule *m)
{
    const auto *s = reinterpret_cast<BlockStatisticsNModule *>(m);
    const Statistic kind = blockStatistic(s->statisticType);
    if (kind == Statistic::None)
        return;
    const GenericWire *in = kit::wire(m, 0);
    const GenericWire *values = kit::wire(m, inputCount(m));
    const GenericWire *positions = outputCount(m) >= 2 ? kit::wire(m, inputCount(m) + 1) : nullptr;
    const uint32_t channels = KVE_WIRE_CHANNELS(in->info1);
    // Without this return, the frame count below would divide by zero.
    if (channels == 0)
        return;
    const auto frames = static_cast<int32_t>(kit::wireWords(in) / channels);
    // Only as many channels are measured as the values output holds. Positions are written only
    // for channels that the positions wire also holds.
    const uint32_t served = std::min(channels, kit::wireWords(values));
    const uint32_t located = positions != nullptr ? std::min(served, kit::wireWords(positions)) : 0;
    for (uint32_t c = 0; c < served; ++c) {
        // Non-extremes write UINT32_MAX, which becomes -1 when stored as int32_t.
        uint32_t position = UINT32_MAX;
        wordsOf<float>(values)[c] =
            statisticOf(kind, wordsOf<float>(in) + c, static_cast<int32_t>(channels), frames, &position);
        if (c < located)
            wordsOf<int32_t>(positions)[c] = static_cast<int32_t>(isExtreme(kind) ? position : UINT32_MAX);
    }
}

} // namespace kve::statistics
