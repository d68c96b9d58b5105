// LumenspeakV5: the recognizer inside a layout, with its speech detector. Set makes a session, a recognizer and a
// search from the files named in `modelFile` and `searchFile` (found on the search path) and binds them; Process
// pipes each block and reports a spotted phrase's flag, score, start (samples back from the block's end) and length
// on outputs 1 to 4, and holds output 5 up while the phrase's span plays out again.
#include "Recognizer/Api/Modules/RecognizerModule.h"

extern "C" const kve::kit::ClassRecord<16> kve_modLumenspeakV5Class;

namespace mod_lumenspeak_v5 {

using namespace kve::kit;
using kve::recognizer_module::SpanHandle;

struct LumenspeakV5Module {
    ClassModule header;
    int32_t modelFileLen;
    int32_t searchFileLen;
    int32_t bufALen;
    int32_t status;
    float score;
    int32_t detected;
    int32_t clearDetected;
    float latencyMs;
    int32_t blockCount;
    int32_t unused9;
    int32_t *modelFile;
    int32_t *searchFile;
    int16_t *bufA;
    SpanHandle *handle;
    void *unused14;
    int16_t *work;
};

// The 16-bit array takes one word per sample: a word is the smallest element the kit allocates.
constexpr std::array<Variable, 16> kVariables = {
    KVE_VARIABLE(LumenspeakV5Module, modelFileLen, Int),
    KVE_VARIABLE(LumenspeakV5Module, searchFileLen, Int),
    KVE_VARIABLE(LumenspeakV5Module, bufALen, Int),
    KVE_VARIABLE(LumenspeakV5Module, status, Int),
    KVE_VARIABLE(LumenspeakV5Module, score, Float),
    KVE_VARIABLE(LumenspeakV5Module, detected, Int),
    KVE_VARIABLE(LumenspeakV5Module, clearDetected, Int),
    KVE_VARIABLE(LumenspeakV5Module, latencyMs, Float),
    KVE_VARIABLE(LumenspeakV5Module, blockCount, Int),
    KVE_VARIABLE(LumenspeakV5Module, unused9, Int),
    KVE_ARRAY_IN(LumenspeakV5Module, modelFile, IntArray, perArgument(0), KVE_HEAPS_HOST_ARRAYS),
    KVE_ARRAY_IN(LumenspeakV5Module, searchFile, IntArray, perArgument(1), KVE_HEAPS_HOST_ARRAYS),
    KVE_ARRAY_IN(LumenspeakV5Module, bufA, IntArray, perArgument(2), 0x3u),
    KVE_VARIABLE(LumenspeakV5Module, handle, Pointer),
    KVE_VARIABLE(LumenspeakV5Module, unused14, Pointer),
    KVE_VARIABLE(LumenspeakV5Module, work, Pointer),
};

struct Traits {
    static constexpr const char *kName = "LumenspeakV5";
    using Handle = SpanHandle;
    static constexpr uint32_t kModelChanged = changedBit(kVariables, offsetof(LumenspeakV5Module, modelFile));
    static constexpr uint32_t kSearchChanged = changedBit(kVariables, offsetof(LumenspeakV5Module, searchFile));
    static constexpr uint32_t kClearChanged = changedBit(kVariables, offsetof(LumenspeakV5Module, clearDetected));
    static constexpr bool kFindOnPath = true;
    static constexpr int32_t kNotFound = KVE_OK;
    static constexpr bool kRefusalFailsSet = false;
    static constexpr uint8_t kUseDetector = 1;
    static constexpr uint8_t kInitMode = QHV_INIT_MODE_WORD_ALIGN;
    static constexpr bool kStatusAtAllOnes = false;
    static constexpr uint32_t kWorkSamples = kve::recognizer_module::kMaxBlock;
    static constexpr uint32_t kHeaps = 0x3u;
};

using Steps = kve::recognizer_module::Steps<LumenspeakV5Module, Traits>;

ClassModule *lumenspeakV5Constructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                     const uint32_t *args)
{
    return Steps::construct(kve_modLumenspeakV5Class, kVariables, 5, status, wireWord, wires, argc, args);
}

} // namespace mod_lumenspeak_v5

extern "C" constinit const kve::kit::ClassRecord<16> kve_modLumenspeakV5Class = kve::kit::makeClass<16>(
    0xBEEF7D98u,
    {mod_lumenspeak_v5::lumenspeakV5Constructor, mod_lumenspeak_v5::Steps::process, IOMatchUpModule_Bypass,
     mod_lumenspeak_v5::Steps::set},
    mod_lumenspeak_v5::kVariables);
