// ScalerNSmoothedFract32: scales each channel of input wire 0 into output wire 1 by its own Q1.31 gain, gliding
// toward `gain`[c] x `gainScale`, applied with the common `postShift`.
#include "Modules/Standard/ScalersFract32.h"
#include "kve/kve_design.h"

namespace {

using namespace kve::kit;
using namespace kve::scalers;

// The instance of the class. The header comes first so Process and Set can cast to it.
struct ScalerNSmoothedFract32Module {
    ClassModule header;
    float smoothingTime;
    // The Q1.31 rounding of the float coefficient that design_smoother returns.
    Fract32 smoothingCoeff;
    // One shift, passed to the kernel for every channel.
    int32_t postShift;
    float gainScale;
    // The float gains the host writes. The Q1.31 targets are derived from them and are never used
    // directly.
    float *gain;
    Fract32 *targetGain;
    Fract32 *currentGain;
};

constexpr std::array<Variable, 7> kVariables = {
    KVE_VARIABLE(ScalerNSmoothedFract32Module, smoothingTime, Float),
    KVE_VARIABLE(ScalerNSmoothedFract32Module, smoothingCoeff, Fract32),
    KVE_VARIABLE(ScalerNSmoothedFract32Module, postShift, Int),
    KVE_VARIABLE(ScalerNSmoothedFract32Module, gainScale, Float),
    KVE_ARRAY(ScalerNSmoothedFract32Module, gain, FloatArray, perChannelOfWire(0)),
    KVE_ARRAY(ScalerNSmoothedFract32Module, targetGain, Fract32Array, perChannelOfWire(0)),
    KVE_ARRAY(ScalerNSmoothedFract32Module, currentGain, Fract32Array, perChannelOfWire(0)),
};

// Variable 0, smoothingTime.
constexpr uint32_t kSmoothingTimeChanged =
    changedBit(kVariables, offsetof(ScalerNSmoothedFract32Module, smoothingTime));

ClassModule *scalerNSmoothedFract32Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires,
                                               uint32_t argc, const uint32_t *args)
{
    // One input wire and one output wire.
    return construct(kve_modScalerNSmoothedFract32Class, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void scalerNSmoothedFract32Process(ClassModule *m)
{
    auto *s = reinterpret_cast<ScalerNSmoothedFract32Module *>(m);
    const GenericWire *in = wire(m, 0);
    const GenericWire *out = wire(m, 1);
    const auto ch = static_cast<int32_t>(channels(in));
    // The three arrays share one length, the channel count of wire 0 at construction.
    const uint32_t served = servedChannels(channels(in), capacity(m, 0));
    for (uint32_t c = 0; c < served; ++c)
        kve_vecScaleSmoothFract32(words(in) + c, ch, words(out) + c, ch, &s->currentGain[c], s->targetGain[c],
                                  s->postShift, s->smoothingCoeff, frames(in, out));
}

int32_t scalerNSmoothedFract32Set(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<ScalerNSmoothedFract32Module *>(m);
    // The float coefficient is designed per sample (step count 1) and then rounded to Q1.31, so
    // the glide uses the same time constant as the float twin.
    if (mask & kSmoothingTimeChanged)
        s->smoothingCoeff = kve_rounded(design_smoother(1, s->smoothingTime, wire(m, 0)->sampleRate));
    // Targets are rebuilt on every Set, whatever the mask, so a change to any gain or to gainScale
    // takes effect. For example, gain 0.5 with gainScale 0.5 gives a target of 0.25, stored in
    // Q1.31.
    const uint32_t served = servedChannels(channels(wire(m, 0)), capacity(m, 0));
    for (uint32_t c = 0; c < served; ++c)
        s->targetGain[c] = kve_rounded(s->gain[c] * s->gainScale);
    return 0;
}

} // namespace

extern "C" constinit const ClassRecord<7> kve_modScalerNSmoothedFract32Class =
    makeClass<7>(0xBEEF08BFu,
                 {scalerNSmoothedFract32Constructor, scalerNSmoothedFract32Process, IOMatchUpModule_Bypass,
                  scalerNSmoothedFract32Set},
                 kVariables);
