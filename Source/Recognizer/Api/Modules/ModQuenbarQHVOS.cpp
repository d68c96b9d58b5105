// QuenbarQHVOS: the recognizer inside a layout, on blocks of any length. Set makes a session, a recognizer and a
// search from the files named in `modelFile` and `searchFile` (found on the search path; a missing one is reported
// as -50, one its reader refuses as the code latched for it, -11 or -12, each with a line on standard error that
// names the file and says why) and binds them; Process pipes each block and reports a spotted phrase's flag,
// score, start (samples back from the block's end) and length on outputs 1 to 4, and holds output 5 up while the
// phrase's span plays out again.
#include "Recognizer/Api/Modules/RecognizerModule.h"

extern "C" const kve::kit::ClassRecord<13> kve_modQuenbarQHVOSClass;

namespace mod_quenbar_qhvos {

using namespace kve::kit;
using kve::recognizer_module::SpanHandle;

constexpr int32_t kFileNotFound = -50;

struct QuenbarQhvosModule {
    ClassModule header;
    int32_t modelFileLen;
    int32_t searchFileLen;
    int32_t status;
    float score;
    int32_t detected;
    int32_t clearDetected;
    float latencyMs;
    int32_t blockCount;
    int32_t unused8;
    int32_t *modelFile;
    int32_t *searchFile;
    SpanHandle *handle;
    int16_t *work;
};

constexpr std::array<Variable, 13> kVariables = {
    KVE_VARIABLE(QuenbarQhvosModule, modelFileLen, Int),
    KVE_VARIABLE(QuenbarQhvosModule, searchFileLen, Int),
    KVE_VARIABLE(QuenbarQhvosModule, status, Int),
    KVE_VARIABLE(QuenbarQhvosModule, score, Float),
    KVE_VARIABLE(QuenbarQhvosModule, detected, Int),
    KVE_VARIABLE(QuenbarQhvosModule, clearDetected, Int),
    KVE_VARIABLE(QuenbarQhvosModule, latencyMs, Float),
    KVE_VARIABLE(QuenbarQhvosModule, blockCount, Int),
    KVE_VARIABLE(QuenbarQhvosModule, unused8, Int),
    KVE_ARRAY_IN(QuenbarQhvosModule, modelFile, IntArray, perArgument(0), KVE_HEAPS_HOST_ARRAYS),
    KVE_ARRAY_IN(QuenbarQhvosModule, searchFile, IntArray, perArgument(1), KVE_HEAPS_HOST_ARRAYS),
    KVE_VARIABLE(QuenbarQhvosModule, handle, Pointer),
    KVE_VARIABLE(QuenbarQhvosModule, work, Pointer),
};

struct Traits {
    static constexpr const char *kName = "QuenbarQHVOS";
    using Handle = SpanHandle;
    static constexpr uint32_t kModelChanged = changedBit(kVariables, offsetof(QuenbarQhvosModule, modelFile));
    static constexpr uint32_t kSearchChanged = changedBit(kVariables, offsetof(QuenbarQhvosModule, searchFile));
    static constexpr uint32_t kClearChanged = changedBit(kVariables, offsetof(QuenbarQhvosModule, clearDetected));
    static constexpr bool kFindOnPath = true;
    static constexpr int32_t kNotFound = kFileNotFound;
    static constexpr bool kRefusalFailsSet = true;
    static constexpr uint8_t kUseDetector = 1;
    static constexpr uint8_t kInitMode = QHV_INIT_MODE_WORD_ALIGN;
    static constexpr bool kStatusAtAllOnes = true;
    static constexpr uint32_t kWorkSamples = 0;
    static constexpr uint32_t kHeaps = 0x3u;
};

using Steps = kve::recognizer_module::Steps<QuenbarQhvosModule, Traits>;

ClassModule *quenbarQhvosConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                     const uint32_t *args)
{
    return Steps::construct(kve_modQuenbarQHVOSClass, kVariables, 5, status, wireWord, wires, argc, args);
}

} // namespace mod_quenbar_qhvos

extern "C" constinit const kve::kit::ClassRecord<13> kve_modQuenbarQHVOSClass = kve::kit::makeClass<13>(
    0xBEEF7D9Bu,
    {mod_quenbar_qhvos::quenbarQhvosConstructor, mod_quenbar_qhvos::Steps::process, IOMatchUpModule_Bypass,
     mod_quenbar_qhvos::Steps::set},
    mod_quenbar_qhvos::kVariables);
