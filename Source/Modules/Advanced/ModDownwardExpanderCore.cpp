// DownwardExpanderCore: a gain signal from a level signal that leaves levels at or above threshold + knee alone and
// lowers those below threshold - knee by (ratio - 1) dB per dB, with a quadratic knee joining the two.
#include "Modules/Advanced/DynamicsCores.h"
#include "Modules/Standard/Math.h"

using namespace kve::kit;
using namespace kve::dyncores;

namespace {

// detector carries the level detector's state between blocks, lastGain is the final gain of the
// last nonempty block, and knee holds the three coefficients Set derives for the quadratic knee.
struct DownwardExpanderCoreModule {
    ClassModule header;
    float threshold;
    float ratio;
    float kneeWidth;
    float attackTime;
    float releaseTime;
    float lastGain;
    float attackCoeff;
    float releaseCoeff;
    float detector;
    float *knee;
};

using M = DownwardExpanderCoreModule;
constexpr std::array<Variable, 10> kVariables = {
    KVE_VARIABLE(M, threshold, Float),   KVE_VARIABLE(M, ratio, Float),
    KVE_VARIABLE(M, kneeWidth, Float),   KVE_VARIABLE(M, attackTime, Float),
    KVE_VARIABLE(M, releaseTime, Float), KVE_VARIABLE(M, lastGain, Float),
    KVE_VARIABLE(M, attackCoeff, Float), KVE_VARIABLE(M, releaseCoeff, Float),
    KVE_VARIABLE(M, detector, Float),    KVE_ARRAY(M, knee, FloatArray, fixedLength(3)),
};

// These are 20 log10 2 and its reciprocal, so a log2 times kLog2ToDb is dB, and dB times kDbToLog2
// is the exponent pow2Approx takes.
constexpr float kLog2ToDb = 6.0206f;
constexpr float kDbToLog2 = 0.1660964f;

// 6.0206 log2 |x| from the cubic approximation; below the smallest normal float, the floor.
float levelDb(float x)
{
    const float a = std::fabs(x);
    // The floor is -126 x 6.0206, the level of the smallest normal float, which keeps zero and
    // denormal input finite.
    return a < 1.1754944e-38f ? -758.5956f : kve::math::log2Approx(a) * kLog2ToDb;
}

ClassModule *downwardExpanderCoreConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                             const uint32_t *args)
{
    return construct(kve_modDownwardExpanderCoreClass, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

// With threshold -40, ratio 2 and knee 5, level -50 gets -(2 - 1) x 10 = -10 dB, about 0.316.
// Level -45 on the knee gets -1.25 - 2.5 - 1.25 = -5 dB, the same as the line there, and level -35
// gets 0 dB. With knee 0 the middle branch is never reached, so there is no division by zero.
float gainOf(const M *s, float level)
{
    const float t = s->threshold;
    const float k = s->kneeWidth;
    if (level >= t + k)
        return 1.0f;
    if (level < t - k)
        return kve::math::pow2Approx(-(s->ratio - 1.0f) * (t - level) * kDbToLog2);
    const float x = (level - t) / k;
    return kve::math::pow2Approx(((s->knee[0] * x + s->knee[1]) * x + s->knee[2]) * kDbToLog2);
}

// After an empty block the last gain stays what it was.
void downwardExpanderCoreProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<M *>(m);
    auto *y = static_cast<float *>(wire(m, 1)->buffer);
    const int32_t n = monoSamples(m);
    // The detected levels are written into the output buffer first, and then each is replaced in
    // place by its gain.
    detectLevels(static_cast<const float *>(wire(m, 0)->buffer), y, n, s->detector, s->attackCoeff, s->releaseCoeff);
    for (int32_t i = 0; i < n; ++i)
        y[i] = gainOf(s, levelDb(y[i]));
    if (n > 0)
        s->lastGain = y[n - 1];
}

int32_t downwardExpanderCoreSet(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<M *>(m);
    if ((mask & changedBit(kVariables, offsetof(M, attackTime))) != 0)
        s->attackCoeff = perSample(m, s->attackTime);
    if ((mask & changedBit(kVariables, offsetof(M, releaseTime))) != 0)
        s->releaseCoeff = perSample(m, s->releaseTime);
    // The knee polynomial scales with (1 - ratio) x knee, so only ratio and kneeWidth need it
    // rebuilt; gainOf reads threshold directly.
    if ((mask & (changedBit(kVariables, offsetof(M, ratio)) | changedBit(kVariables, offsetof(M, kneeWidth)))) != 0) {
        const float c = (1.0f - s->ratio) * s->kneeWidth;
        const bool soft = s->kneeWidth != 0.0f;
        s->knee[0] = soft ? c / 4.0f : 0.0f;
        s->knee[1] = soft ? -c / 2.0f : 1.0f - s->ratio;
        s->knee[2] = soft ? c / 4.0f : 0.0f;
    }
    return 0;
}

} // namespace

extern "C" constinit const ClassRecord<10> kve_modDownwardExpanderCoreClass = makeClass<10>(
    0xBEEF0CEFu,
    {downwardExpanderCoreConstructor, downwardExpanderCoreProcess, kve::dynamics::unityGain<float, 1>,
     downwardExpanderCoreSet},
    kVariables);
