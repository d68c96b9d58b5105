// MixerSmoothed: a matrix mixer of wire 0 into wire 1 whose every gain glides, sample by sample, from its current
// value toward its target; entries at rest at zero cost nothing.
#include "Modules/Standard/Mixers.h"
#include "kve/kve_design.h"
#include "kve/kve_vec.h"

namespace {

using namespace kve::kit;
using namespace kve::mixers;
using namespace kve::scalers;

// Both matrices are output-major: entry k = o × inputs + i. currentGain holds each entry's glide
// between blocks.
struct MixerSmoothedModule {
    ClassModule header;
    float smoothingTime;
    float smoothingCoeff;
    float *targetGain;
    float *currentGain;
};

constexpr std::array<Variable, 4> kVariables = {
    KVE_VARIABLE(MixerSmoothedModule, smoothingTime, Float),
    KVE_VARIABLE(MixerSmoothedModule, smoothingCoeff, Float),
    KVE_ARRAY(MixerSmoothedModule, targetGain, FloatArray, perChannelOfWire(0)),
    KVE_ARRAY(MixerSmoothedModule, currentGain, FloatArray, perChannelOfWire(0)),
};

ClassModule *mixerSmoothedConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                      const uint32_t *args)
{
    if (!requireWires(status, wireWord, 1, 1))
        return nullptr;
    // The matrix arrays get their length from the wires before the module is built.
    const auto variables = withMatrixLength(kVariables, wires);
    return construct(kve_modMixerSmoothedClass, variables, 1, 1, status, wireWord, wires, argc, args);
}

void mixerSmoothedProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<MixerSmoothedModule *>(m);
    const GenericWire *in = wire(m, 0);
    const GenericWire *out = wire(m, 1);
    const uint32_t inputs = channels(in);
    const uint32_t outputs = channels(out);
    // The whole output is cleared first, because each entry only adds into it. Output channels
    // beyond the served ones stay silent.
    kve_vecFill(samples(out), 1, 0.0f, static_cast<int32_t>(wireWords(out)));
    // Only outputs whose full row fits in the smaller of the two matrices are served, so no entry
    // past either array is read.
    const uint32_t served = servedOutputs(outputs, inputs, std::min(capacity(m, 0), capacity(m, 1)));
    for (uint32_t o = 0; o < served; ++o)
        for (uint32_t i = 0; i < inputs; ++i) {
            // With 2 inputs, output 1 and input 0 give k = 2.
            const uint32_t k = o * inputs + i;
            // An entry is skipped only when target and current are both zero. A gain gliding down
            // to zero keeps running until currentGain reaches exactly zero.
            if (s->targetGain[k] == 0.0f && s->currentGain[k] == 0.0f)
                continue;
            // Input and output are read with strides of their channel counts. currentGain[k]
            // advances sample by sample toward targetGain[k] and keeps its last value.
            kve_vecScaleAddSmooth(samples(in) + i, static_cast<int32_t>(inputs), samples(out) + o,
                                  static_cast<int32_t>(outputs), &s->currentGain[k], s->targetGain[k],
                                  s->smoothingCoeff, blockFrames(in, out));
        }
}

int32_t mixerSmoothedSet(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<MixerSmoothedModule *>(m);
    // Only the coefficient needs Set. New target gains are read directly by Process, which glides
    // toward them from the next block.
    if (mask & changedBit(kVariables, offsetof(MixerSmoothedModule, smoothingTime)))
        s->smoothingCoeff = design_smoother(1, s->smoothingTime, wire(m, 0)->sampleRate);
    return 0;
}

} // namespace

extern "C" constinit const ClassRecord<4> kve_modMixerSmoothedClass = makeClass<4>(
    0xBEEF0FE7u, {mixerSmoothedConstructor, mixerSmoothedProcess, IOAcrossModule_Bypass, mixerSmoothedSet},
    kVariables);
