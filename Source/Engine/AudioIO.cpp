// Wires and the engine I/O pins: construction, binding with ping-pong buffers, per-frame transfer and queries.
#include <cstring>
#include <utility>

#include "Engine/EngineInternal.h"
#include "kve/kve_ipc.h"

extern "C" {

// Pin descriptors carry only a class id and no constructor; initPin points each pin's classRecord
// here, and describePin reports the class id it finds there.
const ModClassDescriptor ClassInputPin = {nullptr, KVE_CLASS_INPUT_PIN, nullptr, nullptr, nullptr,
                                          nullptr, nullptr,             0,       0,       0};
const ModClassDescriptor ClassOutputPin = {nullptr, KVE_CLASS_OUTPUT_PIN, nullptr, nullptr, nullptr,
                                           nullptr, nullptr,              0,       0,       0};
// The wire constructor is cast through a plain function pointer to the shared constructor type;
// ClassWire_Constructor in turn hands this descriptor to every wire it builds as its classRecord.
const ModClassDescriptor WireClass_Descriptor = {
    reinterpret_cast<KVEModuleConstructorFn>(reinterpret_cast<void (*)()>(ClassWire_Constructor)),
    KVE_CLASS_WIRE, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 0};

} // extern "C"

namespace kve {

// Pin ids interleave inputs and outputs, matching the 2k+1 and 2k+2 that kve_fwInit_io_pins
// assigns: id 1 is input 0, id 2 is output 0, id 5 is input 2, id 6 is output 2. Id 0 and any
// index past the pin count give null.
IOPin *pinById(KVEInstance *instance, uint32_t pinId)
{
    if (pinId == 0)
        return nullptr;
    const uint32_t index = (pinId - 1) / 2;
    if (pinId % 2 == 1)
        return instance->inputPins != nullptr && index < inputPinCount(instance) ? &instance->inputPins[index]
                                                                                 : nullptr;
    return instance->outputPins != nullptr && index < outputPinCount(instance) ? &instance->outputPins[index]
                                                                               : nullptr;
}

} // namespace kve

namespace {

IOPin *inputPin(KVEInstance *in, uint32_t k)
{
    return in->inputPins != nullptr && k < kve::inputPinCount(in) ? &in->inputPins[k] : nullptr;
}

IOPin *outputPin(KVEInstance *in, uint32_t k)
{
    return in->outputPins != nullptr && k < kve::outputPinCount(in) ? &in->outputPins[k] : nullptr;
}

// A null pin or one with no bindings gives null, which every caller takes to mean "unbound".
GenericWire *firstBoundWire(const IOPin *pin)
{
    return pin != nullptr && pin->bindingCount > 0 ? pin->bindings[0].wire : nullptr;
}

// Sample rates are reported as raw float bits; ClassWire_Constructor does the reverse.
uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
}

// Only the fields every pin shares are reset here; info1, info3, sampleRate and ipcContext are
// left to the caller.
void initPin(IOPin *pin, IOPin *next, const ModClassDescriptor *cls, uint32_t id, uint32_t blockSize)
{
    pin->next = next;
    pin->classRecord = cls;
    pin->pinId = id;
    pin->bufferA = nullptr;
    pin->bufferB = nullptr;
    pin->samplesDone = 0;
    pin->bindingCount = 0;
    std::memset(pin->bindings, 0, sizeof pin->bindings);
    pin->info2 = blockSize;
}

void describePin(const IOPin *pin, uint32_t *classId, uint32_t *rateBits, uint32_t *info1, uint32_t *info2,
                 uint32_t *info3, uint32_t *name1, uint32_t *name2)
{
    *classId = pin->classRecord != nullptr ? pin->classRecord->classId : 0;
    *rateBits = floatBits(pin->sampleRate);
    *info1 = pin->info1;
    *info2 = pin->info2;
    *info3 = pin->info3;
    *name1 = pin->name[0];
    *name2 = pin->name[1];
}

// Frames are interleaved in bufferB, so a channel's sample at frame samplesDone is word channels x
// samplesDone + channel, and the stride is the channel count. Example: 2 channels, frame 64,
// channel 1 gives word 129. When there is no wire, null is returned and *stride is not written.
void *channelPointer(const IOPin *pin, uint32_t samplesDone, uint32_t channel, uint32_t *stride)
{
    const GenericWire *w = firstBoundWire(pin);
    if (w == nullptr)
        return nullptr;
    const uint32_t ch = kve::wireChannels(w);
    *stride = ch;
    return static_cast<uint32_t *>(pin->bufferB) + (static_cast<size_t>(ch) * samplesDone + channel);
}

// A pin's first binding gives it its ping-pong buffers; an input pin takes one wire, an output pin up to 16.
int32_t addBinding(KVEInstance *instance, IOPin *pin, GenericWire *wire)
{
    // The first binding allocates bufferB at the wire's size and takes the wire's own buffer as
    // bufferA; these two form the ping-pong pair. If the allocation fails, the allocator's status
    // is returned and the pin stays unbound.
    if (pin->bindingCount == 0) {
        int32_t status = KVE_OK;
        const uint64_t bytes = static_cast<uint64_t>(kve::wireWords(wire)) * 4u;
        void *b = kve_fwMalloc2(instance, static_cast<uint32_t>(bytes), 4, KVE_HEAPS_DEFAULT, &status);
        if (b == nullptr)
            return status;
        pin->bufferB = b;
        pin->bindings[0] = {instance->instanceTag, wire};
        pin->bindingCount = 1;
        pin->bufferA = wire->buffer;
        pin->samplesDone = 0;
        // The low 17 bits of info2 take the wire's block size, and the upper bits are kept.
        pin->info2 = (pin->info2 & ~0x1FFFFu) | kve::wireBlockSize(wire);
        pin->sampleRate = wire->sampleRate;
        return KVE_OK;
    }
    // An odd id is an input pin, which already has its one wire.
    if (pin->pinId % 2 == 1)
        return KVE_E_PIN_BOUND;
    if (pin->bindingCount >= KVE_MAX_PIN_BINDINGS)
        return KVE_E_TOO_MANY_BINDINGS;
    // Later output bindings only record the wire; the buffers stay those of the first binding.
    pin->bindings[pin->bindingCount++] = {instance->instanceTag, wire};
    return KVE_OK;
}

// The wire an id names, and its class id; KVE_E_ID_NOT_FOUND or KVE_E_NOT_A_WIRE when the id names none.
int32_t findWire(KVEInstance *instance, uint32_t wireId, GenericWire **wire, uint32_t *cls)
{
    KVEObject *o = nullptr;
    *cls = 0;
    // Any lookup failure becomes KVE_E_ID_NOT_FOUND, and the lookup's own code is dropped.
    if (kve_fwGetObjectByID(instance, wireId, &o, cls) != KVE_OK)
        return KVE_E_ID_NOT_FOUND;
    if (!kve::isWireClass(*cls))
        return KVE_E_NOT_A_WIRE;
    *wire = kve::asWire(o);
    return KVE_OK;
}

} // namespace

extern "C" {

GenericWire *GenericWire_Constructor(KVEInstance *instance, int32_t *status, uint32_t info1, uint32_t info2,
                                     uint32_t info3, const ModClassDescriptor *classRecord, float sampleRate)
{
    // An earlier failure in *status makes this a no-op, so a run of constructors can be checked
    // once at the end.
    if (*status != KVE_OK)
        return nullptr;
    // Room for 32-bit words whatever bytes per sample the info word names: every module moves words.
    const uint32_t bps = KVE_WIRE_BYTES_PER_SAMPLE(info1) > 4 ? KVE_WIRE_BYTES_PER_SAMPLE(info1) : 4;
    // The size is computed in 64 bits: 4 bytes x 2 channels x 64 frames is 512 bytes. A total past
    // UINT32_MAX allocates nothing.
    const uint64_t bufferBytes =
        static_cast<uint64_t>(bps) * KVE_WIRE_CHANNELS(info1) * KVE_WIRE_BLOCK_SIZE(info2);
    const uint64_t bytes = KVE_WIRE_HEADER_SIZE + bufferBytes;
    void *p = bytes <= UINT32_MAX ? kve_fwMalloc2(instance, static_cast<uint32_t>(bytes), 16, KVE_HEAPS_DEFAULT, status)
                                  : nullptr;
    // Every failure here is reported as KVE_E_HEAPS_FULL, overwriting whatever the allocator
    // wrote.
    if (p == nullptr) {
        *status = KVE_E_HEAPS_FULL;
        return nullptr;
    }
    auto *w = static_cast<GenericWire *>(p);
    w->classRecord = classRecord;
    kve::issueId(instance, kve::asObject(w));
    // The sample buffer sits directly after the header, in the same allocation.
    w->buffer = reinterpret_cast<char *>(w) + KVE_WIRE_HEADER_SIZE;
    w->sampleRate = sampleRate;
    w->info1 = info1;
    w->info2 = info2;
    w->info3 = info3;
    w->guard = KVE_GUARD_WORD;
    // The capacity is counted in words, so 512 bytes gives 128.
    w->capacityWords = static_cast<uint32_t>(bufferBytes / 4);
    kve::appendObject(instance, kve::asObject(w));
    return w;
}

// The sample rate arrives as float bits in an integer argument and is copied back into a float.
GenericWire *ClassWire_Constructor(KVEInstance *instance, int32_t *status, uint32_t sampleRateBits, uint32_t info1,
                                   uint32_t info2, uint32_t info3)
{
    float rate;
    std::memcpy(&rate, &sampleRateBits, sizeof rate);
    return GenericWire_Constructor(instance, status, info1, info2, info3, &WireClass_Descriptor, rate);
}

// Sizes come from targetInfo: the block size from the low 12 bits of word 2, input channels from
// bits 8 to 15 of word 3, and output channels from bits 16 to 23. A nonzero option is stored in
// bits 16 to 19 of word 2.
void kve_fwInit_io_pins(KVEInstance *instance, uint32_t option)
{
    const uint32_t nIn = kve::inputPinCount(instance);
    const uint32_t nOut = kve::outputPinCount(instance);
    const uint32_t blockSize = instance->targetInfo[2] & 0xFFFu;
    const uint32_t inChannels = (instance->targetInfo[3] >> 8) & 0xFFu;
    const uint32_t outChannels = (instance->targetInfo[3] >> 16) & 0xFFu;
    if (option != 0)
        instance->targetInfo[2] = (instance->targetInfo[2] & ~0xF0000u) | ((option & 0xFu) << 16);

    // The last input pin's next is the first output pin, so a walk from firstIOPin passes every
    // input and then every output.
    for (uint32_t k = 0; instance->inputPins != nullptr && k < nIn; ++k) {
        IOPin *pin = &instance->inputPins[k];
        IOPin *next = k + 1 < nIn ? &instance->inputPins[k + 1] : instance->outputPins;
        initPin(pin, next, &ClassInputPin, 2 * k + 1, blockSize);
        pin->ipcContext = nullptr;
        // Only the first pin ORs its channel count into the low bits of info1; every other pin
        // takes the same fixed word.
        pin->info1 = k == 0 ? 0x40040000u | inChannels : 0x40040002u;
        pin->info3 = option != 0 ? 0x200000u : (k == 0 ? 0x400000u : 0x100000u);
        // Without an option, an input pin's sampleRate is not written here; addBinding later
        // copies the wire's rate into it.
        if (option != 0)
            pin->sampleRate = 48000.0f;
    }
    for (uint32_t k = 0; instance->outputPins != nullptr && k < nOut; ++k) {
        IOPin *pin = &instance->outputPins[k];
        initPin(pin, k + 1 < nOut ? &instance->outputPins[k + 1] : nullptr, &ClassOutputPin, 2 * k + 2, blockSize);
        pin->info1 = k == 0 ? 0x40040000u | outChannels : 0x40040002u;
        pin->info3 = option != 0 ? 0x200000u : (k == 0 ? 0u : 0x100000u);
        pin->sampleRate = 48000.0f;
    }
    instance->firstIOPin = instance->inputPins;
}

int32_t BindIOToWire(KVEInstance *instance, uint32_t wireId, uint32_t pinId)
{
    GenericWire *wire = nullptr;
    uint32_t cls = 0;
    const int32_t found = findWire(instance, wireId, &wire, &cls);
    if (found != KVE_OK)
        return found;
    // A wire serves at most one pin.
    if (wire->pin != nullptr)
        return KVE_E_WIRE_BOUND;
    IOPin *pin = kve::pinById(instance, pinId);
    if (pin == nullptr)
        return KVE_E_BAD_BINDING_PIN;
    // The pin and the wire must name the same bytes per sample.
    if (KVE_WIRE_BYTES_PER_SAMPLE(pin->info1) != KVE_WIRE_BYTES_PER_SAMPLE(wire->info1))
        return KVE_E_SAMPLE_SIZE;

    const int32_t status = addBinding(instance, pin, wire);
    if (status == KVE_OK) {
        // Only a successful binding pushes the wire onto the front of ioWireList, so kve_fwPrePump
        // touches bound wires only.
        wire->nextIOWire = instance->ioWireList;
        instance->ioWireList = wire;
        wire->pin = pin;
    }
    // An attached inter-instance pin hears of every attempt that reached the pin, refused or not.
    if (pin->ipcContext != nullptr)
        IpcPinNotify(static_cast<IpcPin *>(pin->ipcContext), pin, IPC_PIN_BOUND);
    return status;
}

// Before streaming begins, each pin's first wire is aimed at the pin's bufferB.
void kve_fwAudioInitIO(KVEInstance *instance)
{
    for (IOPin *pin = instance->firstIOPin; pin != nullptr; pin = pin->next) {
        if (GenericWire *w = firstBoundWire(pin); w != nullptr)
            w->buffer = pin->bufferB;
    }
}

// Before each pump, every bound wire is aimed at its pin's bufferA.
void kve_fwPrePump(KVEInstance *instance)
{
    for (GenericWire *w = instance->ioWireList; w != nullptr; w = w->nextIOWire) {
        if (w->pin != nullptr)
            w->buffer = w->pin->bufferA;
    }
}

// Frames accumulate in samplesDone until they make up exactly one block. With a block of 64 and 16
// frames per call, the first three calls reach 16, 32 and 48 and return 0; the fourth reaches 64
// and swaps the buffers. The sum is taken in 64 bits so it cannot wrap.
uint32_t kve_fwAudioDMAComplete(KVEInstance *instance, uint32_t pinIndex, uint32_t frames)
{
    IOPin *in = inputPin(instance, pinIndex);
    GenericWire *wire = firstBoundWire(in);
    if (wire == nullptr)
        return 0;
    if (static_cast<uint64_t>(in->samplesDone) + frames != kve::wireBlockSize(wire)) {
        in->samplesDone += frames;
        return 0;
    }
    in->samplesDone = 0;
    // The wire is aimed at the buffer just filled, before the swap. After the swap, that buffer is
    // bufferA, which kve_fwPrePump aims the wire at, while channelPointer writes into the other
    // buffer.
    wire->buffer = in->bufferB;
    std::swap(in->bufferA, in->bufferB);
    // The output pin with the same index swaps in step with the input, on the input's block count.
    IOPin *out = outputPin(instance, pinIndex);
    if (GenericWire *ow = firstBoundWire(out); ow != nullptr) {
        ow->buffer = out->bufferB;
        std::swap(out->bufferA, out->bufferB);
    }
    // An incomplete block returns 0 above; a complete one returns the layout mask evaluation.
    return kve_fwEvalLayoutMask(instance, nullptr);
}

// Both counts come from pin 0 and are 0 when it is unbound; the output count is also the return
// value.
uint32_t kve_fwGetChannelCount(KVEInstance *instance, uint32_t *inputChannels, uint32_t *outputChannels)
{
    const GenericWire *in = firstBoundWire(inputPin(instance, 0));
    const GenericWire *out = firstBoundWire(outputPin(instance, 0));
    *inputChannels = in != nullptr ? kve::wireChannels(in) : 0;
    *outputChannels = out != nullptr ? kve::wireChannels(out) : 0;
    return *outputChannels;
}

void *kve_fwGetInputChannelPtr(KVEInstance *instance, uint32_t pinIndex, uint32_t channel, uint32_t *stride)
{
    const IOPin *pin = inputPin(instance, pinIndex);
    return pin != nullptr ? channelPointer(pin, pin->samplesDone, channel, stride) : nullptr;
}

void *kve_fwGetOutputChannelPtr(KVEInstance *instance, uint32_t pinIndex, uint32_t channel, uint32_t *stride)
{
    const IOPin *pin = outputPin(instance, pinIndex);
    const IOPin *in = inputPin(instance, pinIndex);
    // Output frames follow the input pin's position at the same index, or frame 0 when there is no
    // such input pin.
    return pin != nullptr ? channelPointer(pin, in != nullptr ? in->samplesDone : 0, channel, stride) : nullptr;
}

uint32_t kve_fwGetInputBlockSize(KVEInstance *instance, uint32_t pinIndex)
{
    const GenericWire *w = firstBoundWire(inputPin(instance, pinIndex));
    // Returns 0 when the pin is unbound.
    return w != nullptr ? kve::wireBlockSize(w) : 0;
}

float kve_fwGetInputSampleRate(KVEInstance *instance, uint32_t pinIndex)
{
    const GenericWire *w = firstBoundWire(inputPin(instance, pinIndex));
    return w != nullptr ? w->sampleRate : 0.0f;
}

int32_t kve_fwGetFirstIO(KVEInstance *instance, IOPin **pin, uint32_t *classId, uint32_t *rateBits,
                         uint32_t *info1, uint32_t *info2, uint32_t *info3, uint32_t *name1, uint32_t *name2)
{
    // The walk starts at firstIOPin, which kve_fwInit_io_pins sets to the first input pin.
    IOPin *p = instance->firstIOPin;
    *pin = p;
    if (p == nullptr)
        return KVE_E_NO_MORE_PINS;
    describePin(p, classId, rateBits, info1, info2, info3, name1, name2);
    return KVE_OK;
}

int32_t kve_fwGetNextIO(KVEInstance *instance, uint32_t pinId, IOPin **pin, uint32_t *classId, uint32_t *rateBits,
                        uint32_t *info1, uint32_t *info2, uint32_t *info3, uint32_t *name1, uint32_t *name2)
{
    const IOPin *current = kve::pinById(instance, pinId);
    // The current pin must exist and have a class id whose upper 16 bits are 0xBEEF;
    // kve_fwGetFirstIO applies no such check.
    if (current == nullptr || current->classRecord == nullptr ||
        (current->classRecord->classId & 0xFFFF0000u) != 0xBEEF0000u)
        return KVE_E_NOT_AN_OBJECT;
    IOPin *p = current->next;
    *pin = p;
    if (p == nullptr)
        return KVE_E_NO_MORE_PINS;
    describePin(p, classId, rateBits, info1, info2, info3, name1, name2);
    return KVE_OK;
}

int32_t kve_fwGetPinType(KVEInstance *instance, uint32_t pinId, uint32_t *classId, uint32_t *wireId,
                         uint32_t *rateBits, uint32_t *info1, uint32_t *info2, uint32_t *info3, uint32_t *name1,
                         uint32_t *name2)
{
    const IOPin *pin = kve::pinById(instance, pinId);
    if (pin == nullptr)
        return KVE_E_NOT_AN_OBJECT;
    const GenericWire *w = firstBoundWire(pin);
    *wireId = w != nullptr ? w->objectId : 0;
    describePin(pin, classId, rateBits, info1, info2, info3, name1, name2);
    return KVE_OK;
}

int32_t kve_fwGetWireType(KVEInstance *instance, uint32_t wireId, uint32_t *classId, uint32_t *rateBits,
                          uint32_t *info1, uint32_t *info2, uint32_t *info3)
{
    GenericWire *w = nullptr;
    uint32_t cls = 0;
    // Only ids naming a wire class succeed, and the class id the lookup returns is the one
    // reported.
    const int32_t found = findWire(instance, wireId, &w, &cls);
    if (found != KVE_OK)
        return found;
    *classId = cls;
    *rateBits = floatBits(w->sampleRate);
    *info1 = w->info1;
    *info2 = w->info2;
    *info3 = w->info3;
    return KVE_OK;
}

} // extern "C"
