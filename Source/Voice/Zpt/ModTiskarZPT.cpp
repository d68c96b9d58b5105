// TiskarZPT: gathers the input into 16-bit frames of 256 samples across blocks, runs the ZPT feature on each full
// frame and publishes the last frame's voiced energy, ambient energy and voice flag on its three outputs every block.
#include <algorithm>

#include "Modules/ModuleKit.h"
#include "kve/kve_zpt.h"

extern "C" {
extern const kve::kit::ClassRecord<5> kve_modTiskarZPTClass;
}

namespace mod_tiskar_zpt {

using namespace kve::kit;

// The feature object (null until Set builds it, or when the process heap could not) and the samples gathered so far.
struct ZptState {
    void *feature;
    uint32_t gathered;
};

struct TiskarZptModule {
    ClassModule header;
    uint32_t voicedEnergy;
    uint32_t ambientEnergy;
    uint32_t vadFlag;
    int16_t *frameBuffer;
    ZptState *zptState;
};

constexpr std::array<Variable, 5> kVariables = {
    KVE_VARIABLE(TiskarZptModule, voicedEnergy, UInt),
    KVE_VARIABLE(TiskarZptModule, ambientEnergy, UInt),
    KVE_VARIABLE(TiskarZptModule, vadFlag, UInt),
    KVE_VARIABLE(TiskarZptModule, frameBuffer, Pointer),
    KVE_VARIABLE(TiskarZptModule, zptState, Pointer),
};

// The frame and the state live in the third heap only.
constexpr uint32_t kHeaps = 0x3u;

// The top 16 bits of each Fract32 sample (arithmetic shift: truncates toward minus infinity).
void takeTopHalves(const int32_t *src, int16_t *dst, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i)
        dst[i] = static_cast<int16_t>(src[i] >> 16);
}

// Each output publishes one word: refused are wirings whose input has no channel or an output no word.
bool shapesFit(GenericWire **wires)
{
    return KVE_WIRE_CHANNELS(wires[0]->info1) != 0 && wireWords(wires[1]) != 0 && wireWords(wires[2]) != 0 &&
           wireWords(wires[3]) != 0;
}

ClassModule *tiskarZptConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                  const uint32_t *args)
{
    if (!requireWires(status, wireWord, 1, 3))
        return nullptr;
    if (!shapesFit(wires)) {
        *status = KVE_E_BAD_ARGUMENT;
        return nullptr;
    }
    ClassModule *m = construct(kve_modTiskarZPTClass, kVariables, 1, 3, status, wireWord, wires, argc, args);
    if (m == nullptr)
        return nullptr;
    auto *z = reinterpret_cast<TiskarZptModule *>(m);
    z->frameBuffer = static_cast<int16_t *>(
        kve_fwMallocAligned(TISKAR_ZPT_FRAME * sizeof(int16_t), 8, kHeaps, status));
    z->zptState = z->frameBuffer != nullptr ? static_cast<ZptState *>(kve_fwMalloc(sizeof(ZptState), kHeaps, status))
                                            : nullptr;
    if (z->zptState == nullptr) {
        if (*status == KVE_OK)
            *status = KVE_E_HEAPS_FULL;
        return nullptr;
    }
    return m;
}

void tiskarZptProcess(ClassModule *m)
{
    auto *z = reinterpret_cast<TiskarZptModule *>(m);
    ZptState *s = z->zptState;
    const GenericWire *in = wire(m, 0);
    const auto *x = static_cast<const int32_t *>(in->buffer);
    // The block size, never more than the wire holds; a gathered count written from outside restarts the frame.
    const uint32_t n = std::min(blockSize(in), wireWords(in));
    uint32_t gathered = s->gathered < TISKAR_ZPT_FRAME ? s->gathered : 0;
    for (uint32_t i = 0; i < n;) {
        const uint32_t take = std::min(TISKAR_ZPT_FRAME - gathered, n - i);
        takeTopHalves(x + i, z->frameBuffer + gathered, take);
        gathered += take;
        i += take;
        if (gathered == TISKAR_ZPT_FRAME) {
            gathered = 0;
            // Without a feature object (the process heap refused one) the call writes nothing: the outputs hold.
            tiskar_zpt_process(s->feature, z->frameBuffer, &z->voicedEnergy, &z->ambientEnergy, &z->vadFlag);
        }
    }
    s->gathered = gathered;
    static_cast<uint32_t *>(wire(m, 1)->buffer)[0] = z->voicedEnergy;
    static_cast<uint32_t *>(wire(m, 2)->buffer)[0] = z->ambientEnergy;
    static_cast<uint32_t *>(wire(m, 3)->buffer)[0] = z->vadFlag;
}

// All ones builds a fresh feature object and restarts the frame, releasing the one it replaces; teardown releases it.
int32_t tiskarZptSet(ClassModule *m, uint32_t mask)
{
    ZptState *s = reinterpret_cast<TiskarZptModule *>(m)->zptState;
    if (mask != KVE_MASK_ALL && mask != KVE_MASK_TEARDOWN)
        return KVE_OK;
    tiskar_zpt_destroy(s->feature);
    s->feature = nullptr;
    if (mask == KVE_MASK_ALL) {
        s->gathered = 0;
        s->feature = tiskar_zpt_create();
    }
    return KVE_OK;
}

} // namespace mod_tiskar_zpt

extern "C" constinit const kve::kit::ClassRecord<5> kve_modTiskarZPTClass = kve::kit::makeClass<5>(
    0xBEEF7EF2u, {mod_tiskar_zpt::tiskarZptConstructor, mod_tiskar_zpt::tiskarZptProcess, IOMatchUpModule_Bypass,
                  mod_tiskar_zpt::tiskarZptSet},
    mod_tiskar_zpt::kVariables);
