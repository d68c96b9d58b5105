// MeterFract32: per channel, a Fract32 peak envelope with standard or host-given attack and release, per sample or
// per block.
#include "Modules/Standard/Dynamics.h"

namespace {

using namespace kve::kit;
using namespace kve::dynamics;

// value holds one envelope per channel of wire 0 and persists across blocks. attackCoeff and
// releaseCoeff are the rounded Fract32 coefficients Set derives from the times and meterType.
struct MeterFract32Module {
    ClassModule header;
    int32_t meterType;
    float attackTime;
    float releaseTime;
    int32_t attackCoeff;
    int32_t releaseCoeff;
    Fract32 *value;
};

using M = MeterFract32Module;
constexpr std::array<Variable, 6> kVariables = {
    KVE_VARIABLE(M, meterType, Int),     KVE_VARIABLE(M, attackTime, Float),
    KVE_VARIABLE(M, releaseTime, Float), KVE_VARIABLE(M, attackCoeff, Int),
    KVE_VARIABLE(M, releaseCoeff, Int),  KVE_ARRAY(M, value, Fract32Array, perChannelOfWire(0)),
};

ClassModule *meterFract32Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                     const uint32_t *args)
{
    return meterConstruct<&kve_modMeterFract32Class>(kVariables, status, wireWord, wires, argc, args);
}

void meterFract32Process(ClassModule *m)
{
    auto *s = reinterpret_cast<M *>(m);
    // Bit 16 of meterType is the flag meterProcess receives. The lambda runs the attack/release
    // kernel on one channel read at the given stride, writes a contiguous work buffer and updates
    // that channel's envelope in place.
    meterProcess<Fract32>(m, s->value, (s->meterType & 16) != 0, s->attackCoeff, s->releaseCoeff,
                          [s](const Fract32 *x, int32_t stride, Fract32 *work, int32_t n, Fract32 *value) {
                              kve_vecAttackReleaseFract32(x, stride, work, 1, s->attackCoeff, s->releaseCoeff, value,
                                                          n);
                          });
}

int32_t meterFract32Set(ClassModule *m, uint32_t)
{
    auto *s = reinterpret_cast<M *>(m);
    // meterBallistics chooses the attack and release times and whether the coefficients are per
    // block, from meterType and the host's times.
    const Ballistics b = meterBallistics(s->meterType, s->attackTime, s->releaseTime, 0.5f);
    // Both coefficients are recomputed on every Set, whatever the mask, so a change to meterType
    // alone still reaches them.
    s->attackCoeff = kve_rounded(meterCoeff(m, b.attackMs, b.perBlock));
    s->releaseCoeff = kve_rounded(meterCoeff(m, b.releaseMs, b.perBlock));
    return 0;
}

} // namespace

extern "C" constinit const ClassRecord<6> kve_modMeterFract32Class = makeClass<6>(
    0xBEEF089Du, {meterFract32Constructor, meterFract32Process, IOMatchUpModule_Bypass, meterFract32Set}, kVariables);
