// Lumenspeak: the recognizer inside a layout, in its first form. Set makes a session, a recognizer from the model
// file named in `modelFile` (opened as given) and a search from `searchFile`, and binds them; Process pipes each
// block and reports a result's flag on output 1 and its score on output 2, without resetting the recognizer.
#include "Recognizer/Api/Modules/RecognizerModule.h"

extern "C" const kve::kit::ClassRecord<14> kve_modLumenspeakClass;

namespace mod_lumenspeak {

using namespace kve::kit;
using kve::recognizer_module::PlainHandle;

struct LumenspeakModule {
    ClassModule header;
    int32_t status;
    float score;
    int32_t unused2;
    int32_t modelFileLen;
    int32_t searchFileLen;
    int32_t bufALen;
    int32_t bufBLen;
    int32_t *modelFile;
    int32_t *searchFile;
    int16_t *bufA;
    int16_t *bufB;
    PlainHandle *handle;
    void *unused12;
    int16_t *work;
};

// The 16-bit arrays take one word per sample: a word is the smallest element the kit allocates.
constexpr std::array<Variable, 14> kVariables = {
    KVE_VARIABLE(LumenspeakModule, status, Int),
    KVE_VARIABLE(LumenspeakModule, score, Float),
    KVE_VARIABLE(LumenspeakModule, unused2, Int),
    KVE_VARIABLE(LumenspeakModule, modelFileLen, Int),
    KVE_VARIABLE(LumenspeakModule, searchFileLen, Int),
    KVE_VARIABLE(LumenspeakModule, bufALen, Int),
    KVE_VARIABLE(LumenspeakModule, bufBLen, Int),
    KVE_ARRAY(LumenspeakModule, modelFile, IntArray, perArgument(3)),
    KVE_ARRAY(LumenspeakModule, searchFile, IntArray, perArgument(4)),
    KVE_ARRAY(LumenspeakModule, bufA, IntArray, perArgument(5)),
    KVE_ARRAY(LumenspeakModule, bufB, IntArray, perArgument(6)),
    KVE_VARIABLE(LumenspeakModule, handle, Pointer),
    KVE_VARIABLE(LumenspeakModule, unused12, Pointer),
    KVE_VARIABLE(LumenspeakModule, work, Pointer),
};

struct Traits {
    static constexpr const char *kName = "Lumenspeak";
    using Handle = PlainHandle;
    static constexpr uint32_t kModelChanged = changedBit(kVariables, offsetof(LumenspeakModule, modelFile));
    static constexpr uint32_t kSearchChanged = changedBit(kVariables, offsetof(LumenspeakModule, searchFile));
    static constexpr uint32_t kClearChanged = 0;
    static constexpr bool kFindOnPath = false;
    static constexpr int32_t kNotFound = KVE_OK;
    static constexpr bool kRefusalFailsSet = false;
    static constexpr uint8_t kUseDetector = 0;
    static constexpr uint8_t kInitMode = QHV_INIT_MODE_RESULTS;
    static constexpr bool kStatusAtAllOnes = false;
    static constexpr uint32_t kWorkSamples = kve::recognizer_module::kMaxBlock;
    static constexpr uint32_t kHeaps = KVE_HEAPS_DEFAULT;
};

using Steps = kve::recognizer_module::Steps<LumenspeakModule, Traits>;

ClassModule *lumenspeakConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                   const uint32_t *args)
{
    return Steps::construct(kve_modLumenspeakClass, kVariables, 2, status, wireWord, wires, argc, args);
}

} // namespace mod_lumenspeak

extern "C" constinit const kve::kit::ClassRecord<14> kve_modLumenspeakClass = kve::kit::makeClass<14>(
    0xBEEF7D94u,
    {mod_lumenspeak::lumenspeakConstructor, mod_lumenspeak::Steps::process, IOMatchUpModule_Bypass,
     mod_lumenspeak::Steps::set},
    mod_lumenspeak::kVariables);
