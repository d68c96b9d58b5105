// AGCCompressorCore: a gain signal from a level signal: the block's peak envelope above threshold is reduced by the
// slope 1 - 1/ratio, below it the gain offset holds; the gain glides there sample by sample.
#include "Modules/Advanced/DynamicsCores.h"

using namespace kve::kit;
using namespace kve::dyncores;

namespace {

// Set derives slope from ratio and the four smoothing coefficients from the attack and release
// times. Process reads those and carries envelope and currentGain from one block to the next: the
// kernel updates envelope through its pointer and returns the gain that currentGain keeps.
struct AGCCompressorCoreModule {
    ClassModule header;
    float threshold;
    float gainOffset;
    float ratio;
    float attackTime;
    float attackSampleTime;
    float releaseTime;
    float releaseSampleTime;
    float currentGain;
    float slope;
    float reserved;
    float attackBlockCoeff;
    float attackSampleCoeff;
    float releaseBlockCoeff;
    float releaseSampleCoeff;
    float envelope;
};

using M = AGCCompressorCoreModule;
// The order of these entries is the variable order the class record publishes, and changedBit
// finds a member's bit in Set's mask by its offset in this array.
constexpr std::array<Variable, 15> kVariables = {
    KVE_VARIABLE(M, threshold, Float),         KVE_VARIABLE(M, gainOffset, Float),
    KVE_VARIABLE(M, ratio, Float),             KVE_VARIABLE(M, attackTime, Float),
    KVE_VARIABLE(M, attackSampleTime, Float),  KVE_VARIABLE(M, releaseTime, Float),
    KVE_VARIABLE(M, releaseSampleTime, Float), KVE_VARIABLE(M, currentGain, Float),
    KVE_VARIABLE(M, slope, Float),             KVE_VARIABLE(M, reserved, Float),
    KVE_VARIABLE(M, attackBlockCoeff, Float),  KVE_VARIABLE(M, attackSampleCoeff, Float),
    KVE_VARIABLE(M, releaseBlockCoeff, Float), KVE_VARIABLE(M, releaseSampleCoeff, Float),
    KVE_VARIABLE(M, envelope, Float),
};

ClassModule *agcCompressorCoreConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                          const uint32_t *args)
{
    return construct(kve_modAGCCompressorCoreClass, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void agcCompressorCoreProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<M *>(m);
    // The gain the kernel returns is the last one it wrote, so the next block's glide starts where
    // this one ended.
    s->currentGain = kve_vecAGCCompressorCore(
        static_cast<const float *>(wire(m, 0)->buffer), static_cast<float *>(wire(m, 1)->buffer), monoSamples(m),
        &s->envelope, s->attackBlockCoeff, s->releaseBlockCoeff, s->attackSampleCoeff, s->releaseSampleCoeff,
        s->currentGain, s->threshold, s->slope, s->gainOffset);
}

// A coefficient 1 - exp(-n/s) for a span s of samples; a span of 0 leaves the coefficient as it was.
void spanCoeff(float &coeff, float n, float span)
{
    // A block of 64 samples over a span of 480 gives 1 - exp(-64/480), about 0.125.
    if (span != 0.0f)
        coeff = 1.0f - std::exp(-n / span);
}

void splitTime(const ClassModule *m, float time, float sampleTime, float &blockCoeff, float &sampleCoeff)
{
    const CompressorTimes t = compressorTimes(m, time, sampleTime);
    const GenericWire *in = wire(m, 0);
    // The times are taken in milliseconds: at 48000 Hz a 10 ms block time is a span of 480
    // samples, and a 1 ms sample time gives 1 - exp(-1/48), about 0.021.
    const float samplesPerMs = in->sampleRate * 0.001f;
    spanCoeff(blockCoeff, static_cast<float>(blockSize(in)), t.blockTime * samplesPerMs);
    spanCoeff(sampleCoeff, 1.0f, t.sampleTime * samplesPerMs);
}

int32_t agcCompressorCoreSet(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<M *>(m);
    // A ratio of 4 gives a slope of 0.75, so a level 8 dB above threshold is cut by 6 dB; a ratio
    // of 1 gives 0 and no cut.
    if ((mask & changedBit(kVariables, offsetof(M, ratio))) != 0)
        s->slope = 1.0f - 1.0f / s->ratio;
    if ((mask & changedBit(kVariables, offsetof(M, attackTime))) != 0)
        splitTime(m, s->attackTime, s->attackSampleTime, s->attackBlockCoeff, s->attackSampleCoeff);
    if ((mask & changedBit(kVariables, offsetof(M, releaseTime))) != 0)
        splitTime(m, s->releaseTime, s->releaseSampleTime, s->releaseBlockCoeff, s->releaseSampleCoeff);
    return 0;
}

} // namespace

extern "C" constinit const ClassRecord<15> kve_modAGCCompressorCoreClass = makeClass<15>(
    0xBEEF0CB3u,
    {agcCompressorCoreConstructor, agcCompressorCoreProcess, kve::dynamics::unityGain<float, 1>,
     agcCompressorCoreSet},
    kVariables);
