// The command-packet interpreter: checks one packet in the registered buffer, runs its opcode and writes the reply
// over it.
//
// Packets come from hosts and stored layouts and are not trusted: before anything runs, every operand the opcode
// names must lie inside the packet, and the whole reply must fit the registered buffer.
#include <array>
#include <cstring>
#include <iterator>

#include "Engine/EngineInternal.h"
#include "kve/kve_packet.h"

namespace {

uint32_t *g_PacketBuffer = nullptr;
uint32_t g_nPacketBufferLen = 0;

// Opcode-112 arrays may not nest: the scratch of the outer one is still in use.
bool s_runningEmbeddedArray = false;

constexpr uint32_t kRejectedLength = 3;

uint32_t xorWords(const uint32_t *w, uint32_t count)
{
    uint32_t x = 0;
    for (uint32_t i = 0; i < count; ++i)
        x ^= w[i];
    return x;
}

// Writes word 0 and the check word of a reply of `length` words whose other words are already in place.
void seal(uint32_t *b, uint32_t length)
{
    b[0] = length << 16;
    b[length - 1] = xorWords(b, length - 1);
}

int32_t reject(uint32_t *b, uint32_t capacity, int32_t code)
{
    if (capacity >= kRejectedLength) {
        b[1] = static_cast<uint32_t>(code);
        seal(b, kRejectedLength);
    }
    return code;
}

uint32_t u(int32_t status) { return static_cast<uint32_t>(status); }

// The request as the sizing of an opcode sees it: the packet and the number of operand words it holds.
struct Request {
    const uint32_t *p;
    uint64_t available;
    // Operand k (1-based) when it lies inside the packet, else 0: sizes read from it are checked against the packet
    // only after the plan is made.
    uint64_t word(uint32_t k) const { return k <= available ? p[k] : 0; }
};

// What an opcode needs before it may run: operand words it reads and the length of its reply.
struct Plan {
    uint64_t operands;    // words after word 0 that the request must hold
    uint64_t replyLength;
};

using Sizer = Plan (*)(const Request &);
// Runs a checked packet whose operands and reply fit, writing the reply's words between word 0 and the check word;
// the reply is as long as the plan says. `operands` is the plan's count.
using Handler = void (*)(KVEInstance *in, uint32_t *b, uint32_t operands);

// ---- Sizes of the requests and replies ----

template <uint64_t Operands, uint64_t ReplyLength>
Plan fixed(const Request &)
{
    return {Operands, ReplyLength};
}

Plan sizeCreateModule(const Request &r)
{
    const uint64_t wireWord = r.word(2);
    const uint64_t wires = (wireWord & 0xFF) + ((wireWord >> 8) & 0xFF) + ((wireWord >> 16) & 0xFF);
    return {3 + wires + r.word(3), 4};
}

Plan sizeFetchValues(const Request &r) { return {3, r.word(3) + 3}; }
Plan sizeSetValues(const Request &r) { return {3 + r.word(3), 3}; }
Plan sizeReadFile(const Request &r) { return {2, r.word(2) + 4}; }
Plan sizeAddModulesToLayout(const Request &r) { return {r.available, 3}; }

Plan sizePumpBlock(const Request &r)
{
    return {7 + r.word(6), static_cast<int32_t>(r.word(1)) < 0 ? 7 : r.word(7) + 5};
}

Plan sizeSetValuesSetCall(const Request &r) { return {4 + r.word(4), 3}; }
Plan sizeGetCallFetchValues(const Request &r) { return {4, r.word(4) + 3}; }
Plan sizeEcho(const Request &r) { return {2 + r.word(2), r.word(2) + 4}; }
Plan sizeExecuteArray(const Request &r)
{
    return {1 + (r.word(1) <= KVE_EMBEDDED_ARRAY_WORDS ? r.word(1) : 0), 4};
}

// ---- Helpers of the handlers ----

int32_t lookup(KVEInstance *in, uint32_t id, KVEObject **o, uint32_t *cls)
{
    *cls = 0;
    return kve_fwGetObjectByID(in, id, o, cls);
}

// The object an id names, as the module calls take it: they refuse an object that is no module themselves.
int32_t lookupModule(KVEInstance *in, uint32_t id, ClassModule **m)
{
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    const int32_t s = lookup(in, id, &o, &cls);
    *m = reinterpret_cast<ClassModule *>(o);
    return s;
}

// Fills the pin description words of replies 25 and 26 from word 2 on.
void describePin(uint32_t *b, const IOPin *pin, uint32_t classId, uint32_t bound, uint32_t rate, uint32_t i1,
                 uint32_t i2, uint32_t i3, uint32_t n1, uint32_t n2)
{
    const uint32_t words[] = {pin->pinId, classId, bound, rate, i1, i2, i3, n1, n2};
    std::memcpy(b + 2, words, sizeof words);
}

// The rest of replies 25 and 26 once a found pin is described: the status, and id and class id 0 past the last pin.
void replyPin(uint32_t *b, int32_t s)
{
    if (s == KVE_E_NO_MORE_PINS) {
        b[2] = 0;
        b[3] = 0;
    }
    b[1] = u(s);
}

// Runs a layout once with its timing outputs; -17 when the object is not a layout.
int32_t runLayout(KVEInstance *in, KVEObject *o, uint32_t *time, uint32_t *period)
{
    if (!kve::isLayout(o))
        return KVE_E_NOT_A_LAYOUT;
    ClassLayout_Process(in, kve::asLayout(o), time, period);
    return KVE_OK;
}

// A reply of a status and one value word.
void replyValue(uint32_t *b, int32_t s, uint32_t value)
{
    b[1] = u(s);
    b[2] = value;
}

// A reply of a status only.
void replyStatus(uint32_t *b, int32_t s)
{
    b[1] = u(s);
}

// ---- Objects, classes and heaps ----

void cmdSetCall(KVEInstance *in, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwSetCall2(in, b[1], b[2])); }
void cmdGetCall(KVEInstance *in, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwGetCall2(in, b[1], b[2])); }

void cmdGetClassType(KVEInstance *in, uint32_t *b, uint32_t)
{
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    const int32_t s = lookup(in, b[1], &o, &cls);
    return replyValue(b, s, s == KVE_OK ? cls : 0);
}

void cmdGetHeapCount(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = kve_fwGetHeapCount();
}

void cmdGetHeapSize(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t sizes[6];
    b[1] = u(kve_fwGetHeapSize(in, sizes));
    std::memcpy(b + 2, sizes, sizeof sizes);
}

void cmdGetClassCount(KVEInstance *in, uint32_t *b, uint32_t)
{
    b[1] = kve_fwGetCIModuleCount(in);
}

void cmdGetClassInfo(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t id = 0, count = 0;
    const int32_t s = kve_fwGetCIModuleInfo(in, b[1], &id, &count);
    b[1] = u(s);
    b[2] = id;
    b[3] = count;
}

void cmdGetFirstObject(KVEInstance *in, uint32_t *b, uint32_t)
{
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    const int32_t s = kve_fwGetFirstObject2(in, &o, &cls);
    b[1] = u(s);
    b[2] = s == KVE_OK ? o->objectId : 0;
    b[3] = s == KVE_OK ? cls : 0;
}

void cmdGetNextObject(KVEInstance *in, uint32_t *b, uint32_t)
{
    KVEObject *o = nullptr;
    uint32_t cls = 0;
    int32_t s = lookup(in, b[1], &o, &cls);
    KVEObject *next = nullptr;
    if (s == KVE_OK)
        s = kve_fwGetNextObject(o, &next, &cls);
    b[1] = u(s);
    b[2] = s == KVE_OK ? next->objectId : 0;
    b[3] = s == KVE_OK ? cls : 0;
}

void cmdSetInstanceID(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetInstanceID(in, b[1], b[2]));
}

void cmdCreateLookupTable(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwcreateLookupTable(in, b[1]));
}

void cmdUpdateLookupTable(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwUpdateLookupTable(in));
}

// ---- Wires, pins, modules and layouts ----

void cmdGetPinType(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t w[10];
    const int32_t s = kve_fwGetPinType(in, b[1], &w[0], &w[1], &w[2], &w[3], &w[4], &w[5], &w[6], &w[7]);
    if (s == KVE_OK)
        std::memcpy(b + 2, w, 8 * sizeof(uint32_t));
    b[1] = u(s);
}

void cmdCreateWire(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    GenericWire *w = ClassWire_Constructor(in, &s, b[1], b[2], b[3], b[4]);
    b[1] = w != nullptr ? w->objectId : 0;
    b[2] = u(s);
}

void cmdBindIOToWire(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, BindIOToWire(in, b[1], b[2]));
}

void cmdCreateModule(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    const uint32_t wireWord = b[2], argc = b[3];
    const uint32_t wires = KVE_PACKED_INPUTS(wireWord) + KVE_PACKED_OUTPUTS(wireWord) + KVE_PACKED_SCRATCH(wireWord);
    ClassModule *m = ClassModule_Constructor2(in, b[1], &s, wireWord, b + 4, argc, b + 4 + wires);
    b[1] = s == KVE_OK && m != nullptr ? m->objectId : u(s);
    b[2] = u(s);
}

void cmdCreateLayout(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    ClassLayout *l = ClassLayout_Constructor(in, &s, b[1], b[2]);
    b[1] = l != nullptr ? l->objectId : 0;
    b[2] = u(s);
}

void cmdSetModuleState(KVEInstance *in, uint32_t *b, uint32_t)
{
    ClassModule *m = nullptr;
    int32_t s = lookupModule(in, b[1], &m);
    if (s == KVE_OK)
        s = kve_fwSetModuleState(m, b[2]);
    return replyStatus(b, s);
}

void cmdGetModuleState(KVEInstance *in, uint32_t *b, uint32_t)
{
    ClassModule *m = nullptr;
    const int32_t s = lookupModule(in, b[1], &m);
    return replyStatus(b, s == KVE_OK ? kve_fwGetModuleState(m) : s);
}

void cmdPumpModule(KVEInstance *in, uint32_t *b, uint32_t)
{
    ClassModule *m = nullptr;
    const int32_t s = lookupModule(in, b[1], &m);
    return replyStatus(b, s == KVE_OK ? kve_fwPumpModule(in, m) : s);
}

// One layout under its clock divider.
void cmdPumpLayout(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t time = 0, period = 0;
    int32_t status = KVE_E_NO_LAYOUT;
    const uint32_t id = b[1];
    if (id != 0) {
        KVEObject *o = nullptr;
        uint32_t cls = 0;
        status = lookup(in, id, &o, &cls);
        if (status == KVE_OK && !kve::isLayout(o))
            status = KVE_E_NOT_A_LAYOUT;
        if (status == KVE_OK) {
            ClassLayout *l = kve::asLayout(o);
            if (l->countdown != 0) {
                l->countdown--;
            } else {
                l->countdown = kve::effectiveDivider(l) - 1;
                ClassLayout_Process(in, l, &time, &period);
            }
        }
    }
    b[1] = u(status);
    b[2] = time;
    b[3] = period;
}

void cmdGetFirstIO(KVEInstance *in, uint32_t *b, uint32_t)
{
    IOPin *pin = nullptr;
    uint32_t cls = 0, rate, i1, i2, i3, n1, n2;
    const int32_t s = kve_fwGetFirstIO(in, &pin, &cls, &rate, &i1, &i2, &i3, &n1, &n2);
    if (s == KVE_OK)
        describePin(b, pin, cls, pin->bufferA != nullptr, rate, i1, i2, i3, n1, n2);
    return replyPin(b, s);
}

void cmdGetNextIO(KVEInstance *in, uint32_t *b, uint32_t)
{
    IOPin *pin = nullptr;
    uint32_t cls = 0, rate, i1, i2, i3, n1, n2;
    const int32_t s = kve_fwGetNextIO(in, b[1], &pin, &cls, &rate, &i1, &i2, &i3, &n1, &n2);
    if (s == KVE_OK)
        describePin(b, pin, cls, pin->bindingCount != 0, rate, i1, i2, i3, n1, n2);
    return replyPin(b, s);
}

void cmdGetProfileValues(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t time = 0, period = 0;
    b[1] = u(kve_fwGetProfileValues(in, 0, &time, &period));
    b[2] = time;
    b[3] = period;
}

void cmdAddModulesToLayout(KVEInstance *in, uint32_t *b, uint32_t operands)
{
    return replyStatus(b, kve_fwAddModuleToLayout(in, operands, b + 1));
}

void cmdGetWireType(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t w[5];
    const int32_t s = kve_fwGetWireType(in, b[1], &w[0], &w[1], &w[2], &w[3], &w[4]);
    if (s == KVE_OK)
        std::memcpy(b + 2, w, sizeof w);
    b[1] = u(s);
}

void cmdTick(KVEInstance *in, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwTick(in)); }

void cmdPrePump(KVEInstance *in, uint32_t *b, uint32_t)
{
    kve_fwPrePump(in);
    b[1] = 0;
}

// Write a block, run a layout, read a block.
void cmdPumpBlock(KVEInstance *in, uint32_t *b, uint32_t)
{
    const auto selector = static_cast<int32_t>(b[1]);
    const uint32_t inAddr = b[2], inOffset = b[3], outAddr = b[4], outOffset = b[5], inCount = b[6],
                   outCount = b[7];
    if (selector < 0) {
        uint32_t a = 0, c = 0;
        if (in->firstLayout != nullptr) {
            const IOPin *ip = in->inputPins;
            const IOPin *op = in->outputPins;
            a = ip != nullptr && ip->bindingCount > 0 ? ip->bindings[0].wire->info1 : 0;
            c = op != nullptr && op->bindingCount > 0 ? op->bindings[0].wire->info1 : 0;
        }
        const uint32_t words[] = {0, 0, 0, a, c};
        std::memcpy(b + 1, words, sizeof words);
        return;
    }
    uint32_t time = 0, period = 0;
    auto reply = [&](int32_t status) {
        b[1] = u(status);
        b[2] = time;
        b[3] = period;
    };
    const int32_t written = kve_fwSetValues(in, inAddr, inOffset, inCount, b + 8, 0);
    if (written != KVE_OK)
        return reply(written);
    KVEObject *target = reinterpret_cast<KVEObject *>(in->firstLayout);
    int32_t found = KVE_OK;
    if (selector > 0) {
        KVEObject *o = nullptr;
        uint32_t cls = 0;
        found = lookup(in, static_cast<uint32_t>(selector), &o, &cls);
        if (found == KVE_OK)
            target = o;
    }
    if (target == nullptr)
        return reply(KVE_E_NO_LAYOUT);
    const int32_t ran = runLayout(in, target, &time, &period);
    if (found != KVE_OK || ran != KVE_OK)
        return reply(found != KVE_OK ? found : ran);
    return reply(kve_fwFetchValues(in, outAddr, outOffset, outCount, b + 4));
}

// ---- Members ----

void cmdFetchValue(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    const uint32_t v = kve_fwFetchValue(in, b[1], &s, b[2]);
    return replyValue(b, s, v);
}

void cmdSetValue(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetValue(in, b[1], b[2], b[3], 0));
}

void cmdFetchValues(KVEInstance *in, uint32_t *b, uint32_t)
{
    const uint32_t n = b[3];
    b[1] = u(kve_fwFetchValues(in, b[1], b[2], n, b + 2));
}

void cmdSetValues(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetValues(in, b[1], b[2], b[3], b + 4, 0));
}

void cmdSetValueSetCall(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetValueSetCall(in, b[1], b[2], b[3], b[4], 0));
}

void cmdSetValuesSetCall(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetValuesSetCall(in, b[1], b[2], b[3], b[4], b + 5, 0));
}

void cmdGetCallFetchValue(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    const uint32_t v = kve_fwGetCallFetchValue(in, b[1], b[2], &s, b[3]);
    return replyValue(b, s, v);
}

void cmdGetCallFetchValues(KVEInstance *in, uint32_t *b, uint32_t)
{
    const uint32_t n = b[4];
    b[1] = u(kve_fwGetCallFetchValues(in, b[1], b[2], b[3], n, b + 2, 0));
}

void cmdSetPointer(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, kve_fwSetPointer(in, b[1], b[2], b[3]));
}

void cmdDerefPointer(KVEInstance *in, uint32_t *b, uint32_t)
{
    int32_t s = KVE_OK;
    const uint32_t id = kve_fwDerefPointer(in, b[1], &s);
    return replyValue(b, s, id);
}

// ---- Start, stop and destroy ----

void cmdDestroy(KVEInstance *in, uint32_t *, uint32_t)
{
    if (in->stopHook != nullptr)
        in->stopHook();
    kve_fwDestroy(in);
}

void cmdStart(KVEInstance *in, uint32_t *b, uint32_t)
{
    kve_fwAudioInitIO(in);
    return replyStatus(b, in->startHook != nullptr ? in->startHook() : KVE_E_NO_HOOK);
}

void cmdStop(KVEInstance *in, uint32_t *b, uint32_t)
{
    return replyStatus(b, in->stopHook != nullptr ? in->stopHook() : KVE_E_NO_HOOK);
}

void cmdStopDestroy(KVEInstance *in, uint32_t *b, uint32_t)
{
    b[1] = u(in->stopHook != nullptr ? in->stopHook() : KVE_OK);
    kve_fwDestroy(in);
}

void cmdDestroyLayout(KVEInstance *in, uint32_t *, uint32_t)
{
    kve_fwDestroy(in);
}

// ---- File system: the calls give fixed answers ----

void cmdGetFirstFile(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = u(kve_fwGetFirstFile(b + 2));
}

void cmdGetNextFile(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = u(kve_fwGetNextFile(b + 2));
}

void cmdOpenFile(KVEInstance *, uint32_t *b, uint32_t)
{
    uint32_t handle = 0;
    b[1] = u(kve_fwOpenFile(b + 2, b[1] & 0xFFu, &handle));
    b[2] = handle;
}

void cmdReadFile(KVEInstance *, uint32_t *b, uint32_t)
{
    uint32_t count = b[2];
    b[1] = u(kve_fwReadFile(b[1], b + 3, &count));
    b[2] = count;
}

void cmdWriteFile(KVEInstance *, uint32_t *b, uint32_t operands)
{
    return replyStatus(b, kve_fwWriteFile(b[1], b + 2, operands > 1 ? operands - 1 : 0));
}

void cmdCloseFile(KVEInstance *, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwCloseFile()); }
void cmdDeleteFile(KVEInstance *, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwDeleteFile(b + 2)); }
void cmdExecuteFile(KVEInstance *, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwExecuteFile(b + 2)); }
void cmdEraseFlash(KVEInstance *, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwEraseFlash()); }

void cmdGetFileSystemInfo(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = u(GetFileSystemInfo(b + 2));
}

void cmdResetFileSystem(KVEInstance *, uint32_t *b, uint32_t) { return replyStatus(b, kve_fwResetFileSystem()); }

// ---- Target, echo and embedded arrays ----

void cmdGetSizeofInt(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = kve_fwGetSizeofInt();
}

void cmdGetTargetInfo(KVEInstance *in, uint32_t *b, uint32_t)
{
    uint32_t words[12];
    b[1] = u(kve_fwGetTargetInfo(in, words));
    std::memcpy(b + 2, words, sizeof words);
}

void cmdNop(KVEInstance *, uint32_t *b, uint32_t)
{
    b[1] = 0;
}

void cmdEcho(KVEInstance *, uint32_t *b, uint32_t)
{
    const uint32_t n = b[2];
    for (uint32_t i = 3; i < n + 3; ++i)
        b[i] = ~b[i];
    b[1] = 0;
}

// A small plain packet array carried inside the packet, run through the array loader in this buffer.
void cmdExecuteArray(KVEInstance *in, uint32_t *b, uint32_t)
{
    const uint32_t n = b[1];
    uint32_t offset = 0;
    int32_t status = KVE_E_BAD_ARGUMENT;
    if (n <= KVE_EMBEDDED_ARRAY_WORDS && !s_runningEmbeddedArray) {
        uint32_t scratch[KVE_EMBEDDED_ARRAY_WORDS];
        std::memcpy(scratch, b + 2, static_cast<size_t>(n) * 4u);
        s_runningEmbeddedArray = true;
        status = kve_fwPacketExecuteArray(in, scratch, n, &offset);
        s_runningEmbeddedArray = false;
    }
    b[1] = u(status);
    b[2] = offset;
}

// ---- The opcode table ----

// One recognised opcode: the sizes it needs and its handler. Opcodes that share a row of the protocol's table
// share a handler.
struct Row {
    uint32_t opcode;
    Sizer size;
    Handler run;
};

constexpr Row kRows[] = {
    {KVE_OP_SET_CALL, fixed<2, 3>, cmdSetCall},
    {KVE_OP_GET_CALL, fixed<2, 3>, cmdGetCall},
    {KVE_OP_GET_CLASS_TYPE, fixed<1, 4>, cmdGetClassType},
    {KVE_OP_GET_CLASS_TYPE_46, fixed<1, 4>, cmdGetClassType},
    {KVE_OP_GET_PIN_TYPE, fixed<1, 11>, cmdGetPinType},
    {KVE_OP_CREATE_WIRE, fixed<4, 4>, cmdCreateWire},
    {KVE_OP_BIND_IO_TO_WIRE, fixed<2, 3>, cmdBindIOToWire},
    {KVE_OP_FETCH_VALUE, fixed<2, 4>, cmdFetchValue},
    {KVE_OP_FETCH_VALUE_102, fixed<2, 4>, cmdFetchValue},
    {KVE_OP_SET_VALUE, fixed<3, 3>, cmdSetValue},
    {KVE_OP_SET_VALUE_48, fixed<3, 3>, cmdSetValue},
    {KVE_OP_SET_VALUE_104, fixed<3, 3>, cmdSetValue},
    {KVE_OP_GET_HEAP_COUNT, fixed<0, 3>, cmdGetHeapCount},
    {KVE_OP_GET_HEAP_SIZE, fixed<0, 9>, cmdGetHeapSize},
    {KVE_OP_DESTROY, fixed<0, 2>, cmdDestroy},
    {KVE_OP_GET_CLASS_COUNT, fixed<0, 3>, cmdGetClassCount},
    {KVE_OP_GET_CLASS_INFO, fixed<1, 5>, cmdGetClassInfo},
    {KVE_OP_CREATE_MODULE, sizeCreateModule, cmdCreateModule},
    {KVE_OP_CREATE_LAYOUT, fixed<2, 4>, cmdCreateLayout},
    {KVE_OP_SET_MODULE_STATE, fixed<2, 3>, cmdSetModuleState},
    {KVE_OP_GET_MODULE_STATE, fixed<1, 3>, cmdGetModuleState},
    {KVE_OP_PUMP_MODULE, fixed<1, 3>, cmdPumpModule},
    {KVE_OP_PUMP_LAYOUT, fixed<1, 5>, cmdPumpLayout},
    {KVE_OP_GET_FIRST_OBJECT, fixed<0, 5>, cmdGetFirstObject},
    {KVE_OP_GET_NEXT_OBJECT, fixed<1, 5>, cmdGetNextObject},
    {KVE_OP_GET_FIRST_IO, fixed<0, 12>, cmdGetFirstIO},
    {KVE_OP_GET_NEXT_IO, fixed<1, 12>, cmdGetNextIO},
    {KVE_OP_START, fixed<0, 3>, cmdStart},
    {KVE_OP_STOP, fixed<0, 3>, cmdStop},
    {KVE_OP_FETCH_VALUES, sizeFetchValues, cmdFetchValues},
    {KVE_OP_FETCH_VALUES_98, sizeFetchValues, cmdFetchValues},
    {KVE_OP_SET_VALUES, sizeSetValues, cmdSetValues},
    {KVE_OP_SET_VALUES_100, sizeSetValues, cmdSetValues},
    {KVE_OP_GET_SIZEOF_INT, fixed<0, 3>, cmdGetSizeofInt},
    {KVE_OP_GET_FIRST_FILE, fixed<0, 11>, cmdGetFirstFile},
    {KVE_OP_GET_NEXT_FILE, fixed<0, 11>, cmdGetNextFile},
    {KVE_OP_OPEN_FILE, fixed<1, 4>, cmdOpenFile},
    {KVE_OP_READ_FILE, sizeReadFile, cmdReadFile},
    {KVE_OP_WRITE_FILE, fixed<1, 3>, cmdWriteFile},
    {KVE_OP_CLOSE_FILE, fixed<0, 3>, cmdCloseFile},
    {KVE_OP_DELETE_FILE, fixed<0, 3>, cmdDeleteFile},
    {KVE_OP_EXECUTE_FILE, fixed<0, 3>, cmdExecuteFile},
    {KVE_OP_ERASE_FLASH, fixed<0, 3>, cmdEraseFlash},
    {KVE_OP_GET_TARGET_INFO, fixed<0, 14>, cmdGetTargetInfo},
    {KVE_OP_GET_TARGET_INFO_94, fixed<0, 14>, cmdGetTargetInfo},
    {KVE_OP_GET_FILE_SYSTEM_INFO, fixed<0, 11>, cmdGetFileSystemInfo},
    {KVE_OP_GET_PROFILE_VALUES, fixed<0, 5>, cmdGetProfileValues},
    {KVE_OP_RESET_FILE_SYSTEM, fixed<0, 3>, cmdResetFileSystem},
    {KVE_OP_ADD_MODULES_TO_LAYOUT, sizeAddModulesToLayout, cmdAddModulesToLayout},
    {KVE_OP_TICK, fixed<0, 3>, cmdTick},
    {KVE_OP_PUMP_BLOCK, sizePumpBlock, cmdPumpBlock},
    {KVE_OP_SET_VALUE_SET_CALL, fixed<4, 3>, cmdSetValueSetCall},
    {KVE_OP_SET_VALUE_SET_CALL_105, fixed<4, 3>, cmdSetValueSetCall},
    {KVE_OP_SET_VALUES_SET_CALL, sizeSetValuesSetCall, cmdSetValuesSetCall},
    {KVE_OP_SET_VALUES_SET_CALL_101, sizeSetValuesSetCall, cmdSetValuesSetCall},
    {KVE_OP_GET_CALL_FETCH_VALUE, fixed<3, 4>, cmdGetCallFetchValue},
    {KVE_OP_GET_CALL_FETCH_VALUE_103, fixed<3, 4>, cmdGetCallFetchValue},
    {KVE_OP_GET_CALL_FETCH_VALUES, sizeGetCallFetchValues, cmdGetCallFetchValues},
    {KVE_OP_GET_CALL_FETCH_VALUES_99, sizeGetCallFetchValues, cmdGetCallFetchValues},
    {KVE_OP_SET_POINTER, fixed<3, 3>, cmdSetPointer},
    {KVE_OP_CREATE_LOOKUP_TABLE, fixed<1, 3>, cmdCreateLookupTable},
    {KVE_OP_UPDATE_LOOKUP_TABLE, fixed<0, 3>, cmdUpdateLookupTable},
    {KVE_OP_DEREF_POINTER, fixed<1, 4>, cmdDerefPointer},
    {KVE_OP_GET_WIRE_TYPE, fixed<1, 8>, cmdGetWireType},
    {KVE_OP_SET_INSTANCE_ID, fixed<2, 3>, cmdSetInstanceID},
    {KVE_OP_NOP, fixed<0, 3>, cmdNop},
    {KVE_OP_NOP_90, fixed<0, 3>, cmdNop},
    {KVE_OP_NOP_92, fixed<0, 3>, cmdNop},
    {KVE_OP_STOP_DESTROY, fixed<0, 3>, cmdStopDestroy},
    {KVE_OP_PRE_PUMP, fixed<0, 3>, cmdPrePump},
    {KVE_OP_DESTROY_LAYOUT, fixed<0, 2>, cmdDestroyLayout},
    {KVE_OP_ECHO, sizeEcho, cmdEcho},
    {KVE_OP_EXECUTE_ARRAY, sizeExecuteArray, cmdExecuteArray},
};

// The table indexed by opcode (bits 0-7 of word 0); an entry without a handler is an opcode not recognised.
struct Opcode {
    Sizer size = nullptr;
    Handler run = nullptr;
};

constexpr std::array<Opcode, 256> indexByOpcode()
{
    std::array<Opcode, 256> table{};
    for (const Row &r : kRows)
        table[r.opcode] = {r.size, r.run};
    return table;
}

constexpr std::array<Opcode, 256> kOpcodes = indexByOpcode();

constexpr size_t recognisedOpcodes()
{
    size_t n = 0;
    for (const Opcode &o : kOpcodes)
        n += o.run != nullptr ? 1 : 0;
    return n;
}

// Every row names an opcode of its own: 73 are recognised, the others answer -39.
static_assert(recognisedOpcodes() == std::size(kRows) && std::size(kRows) == 73);

} // namespace

extern "C" {

void kve_fwPacketInit(uint32_t *buffer, uint32_t capacity)
{
    g_PacketBuffer = buffer;
    g_nPacketBufferLen = buffer != nullptr ? capacity : 0;
}

void kve_fwGetPacketInfo(uint32_t **buffer, uint32_t *capacity)
{
    *buffer = g_PacketBuffer;
    *capacity = g_nPacketBufferLen;
}

int32_t kve_fwPacketProcess(KVEInstance *instance)
{
    uint32_t *b = g_PacketBuffer;
    const uint32_t capacity = g_nPacketBufferLen;
    if (b == nullptr || capacity == 0)
        return KVE_E_PACKET_LENGTH;
    const uint32_t n = KVE_PACKET_LENGTH(b[0]);
    if (n > capacity)
        return reject(b, capacity, KVE_E_PACKET_LENGTH);
    if (n != 0 && xorWords(b, n) != 0)
        return reject(b, capacity, KVE_E_PACKET_CHECK);
    const Opcode &opcode = kOpcodes[KVE_PACKET_OPCODE(b[0])];
    if (opcode.run == nullptr)
        return reject(b, capacity, KVE_E_BAD_OPCODE);
    // Operands lie between word 0 and the check word; a length of 0 lets them fill the registered buffer.
    const uint64_t available = n != 0 ? (n >= 2 ? n - 2 : 0) : capacity - 1;
    const Plan plan = opcode.size(Request{b, available});
    if (plan.operands > available)
        return reject(b, capacity, KVE_E_BAD_ARGUMENT);
    if (plan.replyLength > capacity)
        return reject(b, capacity, KVE_E_PACKET_LENGTH);
    g_pKVE_instance = instance;
    opcode.run(instance, b, static_cast<uint32_t>(plan.operands));
    seal(b, static_cast<uint32_t>(plan.replyLength));
    return KVE_OK;
}

// The engine has no file system: the file calls answer as a target without one does.
int32_t kve_fwResetFileSystem(void) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwGetFirstFile(uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwGetNextFile(uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwOpenFile(const uint32_t *, uint32_t, uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwWriteFile(uint32_t, const uint32_t *, uint32_t) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwReadFile(uint32_t, uint32_t *, uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwCloseFile(void) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwDeleteFile(const uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwExecuteFile(const uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t GetFileSystemInfo(uint32_t *) { return KVE_E_FILE_COMMAND; }
int32_t GetNextCommand(void) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwEraseFlash(void) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwReadFileMem(uint32_t, uint32_t *, uint32_t) { return KVE_E_FILE_COMMAND; }
int32_t kve_fwGetFileMemStartingAddress(uint32_t *) { return KVE_E_FILE_COMMAND; }
void *kve_fwFindFile(const uint32_t *) { return nullptr; }
uint32_t kve_fwGetFileAttribute(const uint32_t *) { return 0; }
int32_t kve_pltInitFileSystem(void) { return 0; }
uint32_t kve_pltGetFlashEraseTime(void) { return 0; }

int32_t kve_pltPacketProcess(void) { return 0; }
// A platform program's own lookup takes this one's place at load. Weak, so that no compiler binds a call in the
// library to this answer: a call compiled in the same unit would otherwise be inlined to null.
[[gnu::weak]] void *kve_pltGetCore(void *, uint32_t) { return nullptr; }

} // extern "C"
