// The engine instance: target information, the instance at work and layout teardown.
#include <algorithm>
#include <cstring>

#include "Engine/EngineInternal.h"
#include "kve/kve_ipc.h"

extern "C" {

KVEInstance *g_pKVE_instance = nullptr;

// Packs up to eight bytes of text into two words, little-endian within each word; shorter text
// leaves zero bytes and longer text is cut at eight. For example, "AB" gives dest[0] = 0x4241 and
// dest[1] = 0.
void kve_SetPackedName(uint32_t *dest, const char *text)
{
    // Both words are cleared first because the loop only ORs bytes in; null text leaves the name
    // all zero.
    dest[0] = 0;
    dest[1] = 0;
    if (text == nullptr)
        return;
    for (uint32_t i = 0; i < 8 && text[i] != '\0'; ++i)
        dest[i / 4] |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * (i % 4));
}

static uint32_t wordOfFloat(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

void kve_fwInitTargetInfo(KVEInstance *instance, uint32_t coreId, const char *name, uint32_t number7,
                          uint32_t flag20, uint32_t flag10, uint32_t inputPins, uint32_t outputPins,
                          uint32_t option1, uint32_t number4, uint32_t inputChannels, uint32_t outputChannels,
                          uint32_t byte2, uint32_t byte1, uint32_t byte0, uint32_t blockSize, uint32_t number13,
                          float f1, float f2, float sampleRate)
{
    uint32_t *t = instance->targetInfo;
    t[0] = wordOfFloat(sampleRate);
    t[1] = wordOfFloat(f2);
    t[2] = (blockSize & 0xFFFu) | ((number4 & 0xFu) << 12);
    t[3] = 0x44u | ((flag10 & 1u) << 4) | ((flag20 & 1u) << 5) | ((inputChannels & 0xFFu) << 8) |
           ((outputChannels & 0xFFu) << 16) | ((number7 & 0x7Fu) << 24);
    t[4] = (byte0 & 0xFFu) | ((byte1 & 0xFFu) << 8) | ((byte2 & 0xFFu) << 16) | (6u << 24);
    // number13, inputPins and outputPins are stored minus one, so two input pins put 1 in bits
    // 20-25; a value of 0 wraps to the field's all-ones value.
    t[5] = ((number13 - 1) & 0x1FFFu) | ((option1 & 1u) << 19) | (((inputPins - 1) & 0x3Fu) << 20) |
           (((outputPins - 1) & 0x3Fu) << 26);
    kve_SetPackedName(&t[6], name);
    t[8] = wordOfFloat(f1);
    t[9] = coreId;
    t[10] = KVE_TARGET_MAGIC;
    t[11] = 0;
    instance->self = instance;
    instance->reserved = 0;
}

int32_t kve_fwGetTargetInfo(KVEInstance *instance, uint32_t *words)
{
    if (words == nullptr)
        return KVE_E_NOT_A_LAYOUT;
    // Copies the whole targetInfo array, so the caller's buffer must hold that many words.
    std::memcpy(words, instance->targetInfo, sizeof instance->targetInfo);
    return KVE_OK;
}

void kve_fwSetBlockSize(KVEInstance *instance, uint32_t size)
{
    // Keeps number4 in bits 12-15 and replaces bits 0-11; a size above 4095 is cut to its low 12
    // bits.
    instance->targetInfo[2] = (instance->targetInfo[2] & 0xF000u) | (size & 0xFFFu);
}

// Bindings are removed one at a time, later ones shifting down, so an attached inter-instance pin hears of each.
static void removeOwnedBindings(KVEInstance *instance, IOPin *pin)
{
    // i advances only past bindings this instance does not own; after a removal the next binding
    // has shifted into slot i, so slot i is tested again.
    uint32_t i = 0;
    while (i < pin->bindingCount && i < KVE_MAX_PIN_BINDINGS) {
        if (pin->bindings[i].owner != instance->instanceTag) {
            ++i;
            continue;
        }
        // The clamp keeps the copy inside the bindings array, and the vacated last slot is reset
        // to an empty binding.
        const uint32_t count = std::min<uint32_t>(pin->bindingCount, KVE_MAX_PIN_BINDINGS);
        std::copy(pin->bindings + i + 1, pin->bindings + count, pin->bindings + i);
        pin->bindings[count - 1] = IOPinBinding{};
        pin->bindingCount = count - 1;
        if (pin->ipcContext != nullptr)
            IpcPinNotify(static_cast<IpcPin *>(pin->ipcContext), pin, IPC_PIN_UNBOUND);
    }
}

void kve_fwDestroy(KVEInstance *instance)
{
    g_pKVE_instance = instance;
    instance->lookupSize = 0;
    instance->lookupTable = nullptr;

    // Modules receive the teardown Set while the object list and heaps are still intact, so this
    // runs before the heaps are wiped.
    for (KVEObject *o = instance->firstObject; o != nullptr; o = o->next) {
        if (kve::isModule(o))
            ClassModule_Set(kve::asModule(o), KVE_MASK_TEARDOWN);
    }

    struct Heap {
        uint32_t *base;
        uint32_t size;
        uint32_t *used;
    } heaps[] = {{instance->heap1Base, instance->heap1Size, &instance->heap1Used},
                 {instance->heap2Base, instance->heap2Size, &instance->heap2Used},
                 {instance->heap3Base, instance->heap3Size, &instance->heap3Used}};
    for (Heap &h : heaps) {
        if (h.base == nullptr)
            continue;
        // Sizes are in 32-bit words; each heap is zeroed, word 0 holds the guard, and a used count
        // of 1 covers that guard so allocation starts after it.
        std::memset(h.base, 0, static_cast<size_t>(h.size) * 4u);
        h.base[0] = KVE_GUARD_WORD;
        *h.used = 1;
    }

    // Once the heaps are cleared, every object link is reset so nothing points into wiped memory.
    instance->lastObjectId = 0;
    instance->firstObject = nullptr;
    instance->lastObject = nullptr;
    instance->firstLayout = nullptr;
    instance->lastLayout = nullptr;
    instance->tickCursor = nullptr;
    instance->ioWireList = nullptr;
    instance->pendingSets = 0;

    // Pins outlive teardown; only bindings tagged with this instance are dropped, and bindings of
    // other owners stay.
    for (uint32_t k = 0; instance->inputPins != nullptr && k < kve::inputPinCount(instance); ++k)
        removeOwnedBindings(instance, &instance->inputPins[k]);
    for (uint32_t k = 0; instance->outputPins != nullptr && k < kve::outputPinCount(instance); ++k)
        removeOwnedBindings(instance, &instance->outputPins[k]);
}

} // extern "C"
