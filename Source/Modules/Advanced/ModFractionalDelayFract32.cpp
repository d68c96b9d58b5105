// FractionalDelayFract32: a delay of 20 to 320 samples in fractions of a sample, as a whole-sample Delay of n - 20
// into the scratch wire followed by a 42-tap Fract32 FIR whose taps delay by 20 + the fraction. Set holds the
// delay to that range, so the inner delay never runs below zero.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Modules/Advanced/DelayLines.h"
#include "kve/kve_design.h"

namespace {

using namespace kve::kit;
using namespace kve::shapes;

// delayModule and fir are inner modules that the constructor builds and Process runs, joined by
// the scratch wire.
struct FractionalDelayModule {
    ClassModule header;
    float delay;
    ClassModule *delayModule;
    ClassModule *fir;
};

constexpr std::array<Variable, 3> kVariables = {
    KVE_VARIABLE(FractionalDelayModule, delay, Float),
    KVE_VARIABLE(FractionalDelayModule, delayModule, Pointer),
    KVE_VARIABLE(FractionalDelayModule, fir, Pointer),
};

constexpr uint32_t kWithScratch = 0x10101;
constexpr uint32_t kOneInOneOut = 0x101;
constexpr uint32_t kDelayId = 0xBEEF0800u;
constexpr uint32_t kFirFract32Id = 0xBEEF088Eu;
// 42 taps with a 20-sample base delay, plus an inner delay of 0 to 300 samples, give the 20 to 320
// range.
constexpr uint32_t kTaps = 42;
constexpr uint32_t kFirDelay = 20;
constexpr uint32_t kLongestInner = 300;
// The inner FIR's float taps: the variable this module designs into and names in the FIR's Set.
constexpr uint32_t kFirCoefficients = 3;

ClassModule *fractionalDelayConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                        const uint32_t *args)
{
    if (*status != KVE_OK)
        return nullptr;
    // Only the wire word with the scratch wire is accepted, because both inner modules are wired
    // through it.
    if (wireWord != kWithScratch) {
        *status = KVE_E_ARG_COUNT;
        return nullptr;
    }
    ClassModule *m = BaseClassModule_ConstructorHidden(&kve_modFractionalDelayFract32Class.record, status, wireWord,
                                                       wires, argc, args, 0);
    if (m == nullptr)
        return nullptr;
    auto *s = reinterpret_cast<FractionalDelayModule *>(m);
    // The delay reads the input into the scratch wire and the FIR reads the scratch wire into the
    // output, so the order in Process is required: the FIR must see this block's delayed samples.
    GenericWire *toScratch[2] = {m->wires[0], m->wires[2]};
    GenericWire *fromScratch[2] = {m->wires[2], m->wires[1]};
    const uint32_t delayArgs[4] = {kLongestInner, 0, 0, 2};
    const uint32_t firArgs[3] = {kTaps, 0, 0};
    s->delayModule = ClassModule_Constructor(kDelayId, status, kOneInOneOut, toScratch, 4, delayArgs);
    if (s->delayModule == nullptr || *status != KVE_OK)
        return nullptr;
    s->fir = ClassModule_Constructor(kFirFract32Id, status, kOneInOneOut, fromScratch, 3, firArgs);
    return s->fir == nullptr || *status != KVE_OK ? nullptr : m;
}

void fractionalDelayProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<FractionalDelayModule *>(m);
    runInner(s->delayModule);
    runInner(s->fir);
}

template <class T> T *member(ClassModule *inner, uint32_t variable)
{
    // An inner variable is found through its class's offset table, so this module writes inner
    // state without knowing the inner struct.
    char *at = reinterpret_cast<char *>(inner) + kve_ClassVariableOffsets(inner->classRecord)[variable];
    return reinterpret_cast<T *>(at);
}

int32_t fractionalDelaySet(ClassModule *m, uint32_t)
{
    auto *s = reinterpret_cast<FractionalDelayModule *>(m);
    const float lowest = kFirDelay;
    // A NaN delay fails d == d and becomes 20. A delay of 45.3 gives whole 45, inner 25 and
    // fraction 0.3, so the FIR delays 20.3; a delay of 500 clamps to 320, which gives inner 300.
    const float d = s->delay == s->delay ? std::clamp(s->delay, lowest, lowest + kLongestInner) : lowest;
    const float whole = std::floor(d);
    // d is at least 20, so this unsigned subtraction never wraps.
    const uint32_t inner = static_cast<uint32_t>(whole) - kFirDelay;
    std::memcpy(member<uint32_t>(s->delayModule, 1), &inner, sizeof inner);
    float *taps = nullptr;
    std::memcpy(&taps, member<float *>(s->fir, kFirCoefficients), sizeof taps);
    // When the FIR's first array holds fewer than 42 words, Set returns before designing and the
    // taps stay as they were, but the inner delay has already been written.
    if (capacity(s->fir, 0) < kTaps)
        return KVE_OK;
    design_fractionaldelay(taps, d - whole);
    // The FIR's own Set is told that its taps variable changed, and its status is returned.
    return ClassModule_Set(s->fir, variableChangedBit(kFirCoefficients));
}

} // namespace

extern "C" constinit const ClassRecord<3> kve_modFractionalDelayFract32Class = makeClass<3>(
    0xBEEF0D03u, {fractionalDelayConstructor, fractionalDelayProcess, IOMatchUpModule_Bypass, fractionalDelaySet},
    kVariables);
