// MultiplexorFadeFract32: MultiplexorFade on Fract32 samples; the fade ends at a tenth of full gain.
#include "Modules/Standard/Routers.h"
#include "kve/kve_design.h"

namespace {

using namespace kve::kit;
using namespace kve::routers;

// The header must stay the first member, because the process and set functions reinterpret the
// ClassModule pointer they receive as this struct.
struct MultiplexorFadeFract32Module {
    ClassModule header;
    int32_t index;
    float smoothingTime;
    Fract32 smoothingCoeff;
    // currentIndex and fadeGain carry a switch in progress from one block to the next.
    // multiplexFade reads and updates them, and index, through pointers.
    int32_t currentIndex;
    Fract32 fadeGain;
};

// These five entries must agree with the 5 given to ClassRecord and makeClass below.
constexpr std::array<Variable, 5> kVariables = {
    KVE_VARIABLE(MultiplexorFadeFract32Module, index, Int),
    KVE_VARIABLE(MultiplexorFadeFract32Module, smoothingTime, Float),
    KVE_VARIABLE(MultiplexorFadeFract32Module, smoothingCoeff, Fract32),
    KVE_VARIABLE(MultiplexorFadeFract32Module, currentIndex, Int),
    KVE_VARIABLE(MultiplexorFadeFract32Module, fadeGain, Fract32),
};

ClassModule *multiplexorFadeFract32Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                               const uint32_t *args)
{
    return construct(kve_modMultiplexorFadeFract32Class, kVariables, 1, 1, status, wireWord, wires, argc, args);
}

void multiplexorFadeFract32Process(ClassModule *m)
{
    auto *x = reinterpret_cast<MultiplexorFadeFract32Module *>(m);
    // smoothingCoeff is passed by value and only the set function writes it, so process uses
    // whatever set last computed.
    multiplexFade<Fract32Glide>(m, &x->index, &x->currentIndex, &x->fadeGain, x->smoothingCoeff, 0x0CCCCCCD);
}

int32_t multiplexorFadeFract32Set(ClassModule *m, uint32_t)
{
    auto *x = reinterpret_cast<MultiplexorFadeFract32Module *>(m);
    // Every set call redesigns the coefficient from smoothingTime and the sample rate of wire 0,
    // whatever the mask holds, then rounds it to Fract32.
    x->smoothingCoeff = kve_rounded(design_smoother(1, x->smoothingTime, wire(m, 0)->sampleRate));
    return 0;
}

} // namespace

// The record ties the constructor, process and set above to the shared IOMatchUpModule_Bypass and
// to kVariables.
extern "C" constinit const ClassRecord<5> kve_modMultiplexorFadeFract32Class =
    makeClass<5>(0xBEEF0FECu,
                 {multiplexorFadeFract32Constructor, multiplexorFadeFract32Process, IOMatchUpModule_Bypass,
                  multiplexorFadeFract32Set},
                 kVariables);
