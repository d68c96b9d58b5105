// PresetArrayHandler: combines several presets, value by value, into an array of another module when the layout
// writes its preset data or triggers it.
#include "Modules/Advanced/StateControl.h"

using namespace kve::kit;
using namespace kve::statecontrol;

namespace {

using Module = PresetArrayHandlerModule;

// The five counts live in a nested struct so that the whole group can be handed to the shared
// preset helpers in one piece.
constexpr std::array<Variable, 8> kVariables = {
    KVE_VARIABLE(Module, counts.numPresets, Int), KVE_VARIABLE(Module, counts.numRows, Int),
    KVE_VARIABLE(Module, counts.numCols, Int),    KVE_VARIABLE(Module, counts.combineMode, Int),
    KVE_VARIABLE(Module, counts.trigger, Int),    KVE_VARIABLE(Module, presetData, FloatArray),
    KVE_VARIABLE(Module, targetModule, Pointer),  KVE_VARIABLE(Module, targetArray, Pointer),
};

ClassModule *construct(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc, const uint32_t *args)
{
    // Construction is shared with the other preset handlers; this class passes its own record and
    // asks for arrays on the KVE_HEAPS_HOST_ARRAYS heap.
    return presetConstruct(kve_modPresetArrayHandlerClass.record, KVE_HEAPS_HOST_ARRAYS, status, wireWord, wires,
                           argc, args);
}

void process(ClassModule *m)
{
    auto *s = reinterpret_cast<Module *>(m);
    // The per-block work, trigger included, is done by presetProcess on the counts and the target
    // this module holds.
    presetProcess(m, s->counts, s->targetModule, s->targetArray);
}

int32_t set(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<Module *>(m);
    // Only a change to presetData is reported as a preset change; every other change reaches
    // presetSet with false.
    const bool presetsChanged = (mask & changedBit(kVariables, offsetof(Module, presetData))) != 0;
    return presetSet(s->targetModule, s->targetArray, s->counts, s->presetData, presetsChanged);
}

} // namespace

extern "C" constinit const ClassRecord<8> kve_modPresetArrayHandlerClass =
    makeClass<8>(0xBEEF0D5Du, {construct, process, IOMatchUpModule_Bypass, set}, kVariables);
