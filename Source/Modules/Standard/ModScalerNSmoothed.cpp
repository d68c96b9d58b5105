// ScalerNSmoothed: scales each channel of input wire 0 into output wire 1 by its own gain, gliding toward its
// target.
#include "Modules/Standard/Scalers.h"
#include "kve/kve_design.h"
#include "kve/kve_vec.h"

namespace {

using namespace kve::kit;
using namespace kve::scalers;

// The instance of the class. The header comes first, so Process and Set can cast the ClassModule
// pointer they receive straight to this struct.
struct ScalerNSmoothedModule {
    ClassModule header;
    float smoothingTime;
    float smoothingCoeff;
    // The per-channel gain each glide heads for. The host writes it directly, because nothing in
    // Set derives it.
    float *targetGain;
    // The running gain of each channel. Process updates it in place through a pointer, so each
    // block's glide resumes where the last one ended.
    float *currentGain;
};

constexpr std::array<Variable, 4> kVariables = {
    KVE_VARIABLE(ScalerNSmoothedModule, smoothingTime, Float),
    KVE_VARIABLE(ScalerNSmoothedModule, smoothingCoeff, Float),
    KVE_ARRAY(ScalerNSmoothedModule, targetGain, FloatArray, perChannelOfWire(0)),
    KVE_ARRAY(ScalerNSmoothedModule, currentGain, FloatArray, perChannelOfWire(0)),
};

ClassModule *scalerNSmoothedConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                        const uint32_t *args)
{
    // One input wire and one output wire.
    return construct(kve_modScalerNSmoothedClass, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void scalerNSmoothedProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<ScalerNSmoothedModule *>(m);
    const GenericWire *in = wire(m, 0);
    const GenericWire *out = wire(m, 1);
    const auto ch = static_cast<int32_t>(channels(in));
    const uint32_t served = servedChannels(channels(in), capacity(m, 0));
    // Channel c is a strided column that starts at sample c and steps by ch, because channels
    // interleave frame by frame. For example, with 2 channels, channel 1 reads samples 1, 3, 5 and
    // so on.
    for (uint32_t c = 0; c < served; ++c)
        kve_vecScaleSmooth(samples(in) + c, ch, samples(out) + c, ch, &s->currentGain[c], s->targetGain[c],
                           s->smoothingCoeff, frames(in, out));
}

int32_t scalerNSmoothedSet(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<ScalerNSmoothedModule *>(m);
    // Only a change of smoothingTime redesigns the coefficient. The first argument of 1 gives a
    // per-sample step, matching the per-sample glide in Process.
    if (mask & changedBit(kVariables, offsetof(ScalerNSmoothedModule, smoothingTime)))
        s->smoothingCoeff = design_smoother(1, s->smoothingTime, wire(m, 0)->sampleRate);
    return 0;
}

} // namespace

// The fourth slot holds Set, and bypass uses IOMatchUpModule_Bypass.
extern "C" constinit const ClassRecord<4> kve_modScalerNSmoothedClass = makeClass<4>(
    0xBEEF0FFAu, {scalerNSmoothedConstructor, scalerNSmoothedProcess, IOMatchUpModule_Bypass, scalerNSmoothedSet},
    kVariables);
