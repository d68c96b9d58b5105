// ScalerNV2: scales each channel of input wire 0 into output wire 1 by its own gain, linear or in dB, times a master
// gain, gliding toward it.
#include "Modules/Standard/Scalers.h"
#include "kve/kve_design.h"
#include "kve/kve_vec.h"

namespace {

using namespace kve::kit;
using namespace kve::scalers;

// The instance of the class. The header comes first so Process and Set can cast to it.
struct ScalerNV2Module {
    ClassModule header;
    float masterGain;
    float smoothingTime;
    // Zero means gain and masterGain are linear factors. Any other value means they are in dB.
    int32_t isDB;
    float smoothingCoeff;
    float *gain;
    float *targetGain;
    float *currentGain;
};

constexpr std::array<Variable, 7> kVariables = {
    KVE_VARIABLE(ScalerNV2Module, masterGain, Float),
    KVE_VARIABLE(ScalerNV2Module, smoothingTime, Float),
    KVE_VARIABLE(ScalerNV2Module, isDB, Int),
    KVE_VARIABLE(ScalerNV2Module, smoothingCoeff, Float),
    KVE_ARRAY(ScalerNV2Module, gain, FloatArray, perChannelOfWire(0)),
    KVE_ARRAY(ScalerNV2Module, targetGain, FloatArray, perChannelOfWire(0)),
    KVE_ARRAY(ScalerNV2Module, currentGain, FloatArray, perChannelOfWire(0)),
};

ClassModule *scalerNV2Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                  const uint32_t *args)
{
    return construct(kve_modScalerNV2Class, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void scalerNV2Process(ClassModule *m)
{
    auto *s = reinterpret_cast<ScalerNV2Module *>(m);
    const GenericWire *in = wire(m, 0);
    const GenericWire *out = wire(m, 1);
    const auto ch = static_cast<int32_t>(channels(in));
    const uint32_t served = servedChannels(channels(in), capacity(m, 1));
    // The frame count that both wires hold.
    const int32_t n = frames(in, out);
    // Complex input never glides. Both parts of each channel are scaled straight by targetGain,
    // and currentGain is left untouched.
    if (isComplex(in)) {
        // A complex channel holds n / 2 (real, imaginary) pairs, interleaved across channels.
        for (uint32_t c = 0; c < served; ++c) {
            // Real parts start at 2c and step by 2ch. For example, with 2 channels, channel 1
            // reads 2, 6, 10, and its imaginary parts read 3, 7, 11.
            kve_vecScale(samples(in) + 2 * c, 2 * ch, samples(out) + 2 * c, 2 * ch, s->targetGain[c], n >> 1);
            kve_vecScale(samples(in) + 2 * c + 1, 2 * ch, samples(out) + 2 * c + 1, 2 * ch, s->targetGain[c], n >> 1);
        }
    } else if (s->smoothingTime == 0.0f) {
        // A zero smoothing time jumps straight to the target. currentGain is not updated here, so
        // a later glide starts from whatever it last held.
        for (uint32_t c = 0; c < served; ++c)
            kve_vecScale(samples(in) + c, ch, samples(out) + c, ch, s->targetGain[c], n);
    } else {
        // Each channel glides per sample from its own currentGain toward its target.
        for (uint32_t c = 0; c < served; ++c)
            kve_vecScaleSmooth(samples(in) + c, ch, samples(out) + c, ch, &s->currentGain[c], s->targetGain[c],
                               s->smoothingCoeff, n);
    }
}

int32_t scalerNV2Set(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<ScalerNV2Module *>(m);
    // Only a change of smoothingTime redesigns the per-sample coefficient.
    if (mask & changedBit(kVariables, offsetof(ScalerNV2Module, smoothingTime)))
        s->smoothingCoeff = design_smoother(1, s->smoothingTime, wire(m, 0)->sampleRate);
    // Targets are rebuilt on every Set, whatever the mask. Linear mode multiplies, so 0.5 times
    // masterGain 2 gives 1.0. dB mode adds before a single conversion, so -6 and +6 give undB(0).
    const uint32_t served = servedChannels(channels(wire(m, 0)), capacity(m, 1));
    for (uint32_t c = 0; c < served; ++c)
        s->targetGain[c] = s->isDB == 0 ? s->gain[c] * s->masterGain : undB(s->gain[c] + s->masterGain);
    return 0;
}

} // namespace

// The fourth slot holds Set, and bypass uses IOMatchUpModule_Bypass.
extern "C" constinit const ClassRecord<7> kve_modScalerNV2Class =
    makeClass<7>(0xBEEF0814u, {scalerNV2Constructor, scalerNV2Process, IOMatchUpModule_Bypass, scalerNV2Set},
                 kVariables);
