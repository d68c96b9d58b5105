// TiskarVetloLite: the wake-word decoder inside a layout. Audio (Fract32, 16 kHz) is cut to 16-bit samples and pushed
// 160 at a time; a detection raises output 0 for the block and places the keyword on outputs 1 and 2 in samples back
// from the block's end. The model image and the decoder's memory come from the engine heaps, which never free: a
// reload reuses both blocks when the new sizes fit.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Engine/RegularFile.h"
#include "Modules/ModuleKit.h"
#include "Modules/Standard/Control.h"
#include "kve/kve_wakeword.h"

extern "C" const kve::kit::ClassRecord<6> kve_modTiskarVetloLiteClass;

namespace mod_tiskar_vetlo_lite {

using namespace kve::kit;
using kve::control::firstWord;
using kve::control::setFirstWord;

constexpr const char *kModelPath = "/home/root/tiskar_files/D.en-US.zarni.bin";
constexpr const char *kModelName = "D.en-US.zarni.bin";
constexpr uint32_t kModelLoaded = 0x400;
constexpr int32_t kNoModel = -1;
constexpr int32_t kShortRead = -45;
constexpr int32_t kBuildFailed = -74;
constexpr int32_t kThresholdLow = 1;
constexpr int32_t kThresholdHigh = 1000;
constexpr int32_t kModelThreshold = 500;

// The running decoder and the blocks it lives in; the last three fields keep the blocks' sizes for a reload.
struct Engine {
    VeltoLiteDecoderHandle handle;
    uint8_t *image;
    uint32_t imageBytes;
    uint32_t samplesPerPush;
    uint32_t fill;
    uint64_t totalSamples;
    uint32_t built;
    uint32_t loadFlags;
    void *decoderMem;
    uint64_t decoderCapacity;
    uint32_t imageCapacity;
    uint32_t frameCapacity;
};
static_assert(offsetof(Engine, totalSamples) == 32 && offsetof(Engine, loadFlags) == 44 && sizeof(Engine) == 72);

struct WakeWordModule {
    ClassModule header;
    int32_t bufferLen;
    int32_t status;
    int32_t *buffer;
    Engine *engine;
    void *extra;
    int16_t *frame;
};

constexpr std::array<Variable, 6> kVariables = {
    KVE_VARIABLE(WakeWordModule, bufferLen, Int),
    KVE_VARIABLE(WakeWordModule, status, Int),
    KVE_ARRAY_IN(WakeWordModule, buffer, IntArray, perArgument(0), 0x2u),
    KVE_VARIABLE(WakeWordModule, engine, Pointer),
    KVE_VARIABLE(WakeWordModule, extra, Pointer),
    KVE_VARIABLE(WakeWordModule, frame, Pointer),
};

// A Set naming only the model buffer loads the model written into it.
constexpr uint32_t kMaskLoad = changedBit(kVariables, offsetof(WakeWordModule, buffer));

// The module whose push is running on this thread: the detection callback writes its outputs.
thread_local WakeWordModule *tPushing = nullptr;

void latch(WakeWordModule *s, int32_t code)
{
    if (s->status == 0)
        s->status = code;
}

void onDetection(VeltoLiteDecoderHandle, const VeltoLiteResult *result)
{
    WakeWordModule *s = tPushing;
    if (s == nullptr || result == nullptr)
        return;
    const uint64_t total = s->engine->totalSamples;
    ClassModule *m = &s->header;
    setFirstWord(wire(m, 2), 1);
    // Samples back from the block's end, kept to 32 bits (modulo 2^32).
    setFirstWord(wire(m, 3), static_cast<uint32_t>(total - static_cast<uint64_t>(result->beginSampleIndex)));
    setFirstWord(wire(m, 4), static_cast<uint32_t>(total - static_cast<uint64_t>(result->endSampleIndex)));
}

void onVoiceActivity(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *) {}

void destroyDecoder(Engine *e)
{
    if (e->handle != nullptr)
        VeltoLiteDecoder_Destroy(&e->handle);
    e->handle = nullptr;
}

// A heap block of `bytes`, reusing `*block` when its `*capacity` holds them; null when the heaps are full.
template <class Capacity>
void *reuseOrAllocate(void *block, Capacity *capacity, uint64_t bytes, uint32_t align, uint32_t heaps)
{
    if (block != nullptr && bytes <= *capacity)
        return block;
    if (bytes > UINT32_MAX)
        return nullptr;
    int32_t status = KVE_OK;
    void *fresh = kve_fwMallocAligned(static_cast<uint32_t>(bytes), align, heaps, &status);
    if (fresh != nullptr)
        *capacity = static_cast<Capacity>(bytes);
    return fresh;
}

// Says on standard error which model image the module cannot use and why. Set runs while a layout loads, never on
// the audio path.
void sayUnusable(const char *path, const char *reason)
{
    std::fprintf(stderr, "TiskarVetloLite: the model image %s cannot be used: %s\n", path, reason);
}

// Reads the model file into the image block. The decoder goes first: its image is about to be overwritten.
int32_t loadModel(Engine *e, char (&path)[512])
{
    if (kve_fwFindFileInPath(path, sizeof path, kModelPath) == 0 &&
        kve_fwFindFileInPath(path, sizeof path, kModelName) == 0) {
        std::fprintf(stderr,
                     "TiskarVetloLite: the model image %s is neither at %s nor in the working directory or a folder "
                     "of KVE_SEARCH_PATH\n",
                     kModelName, kModelPath);
        return KVE_E_FILE_OPEN;
    }
    const char *refusal = nullptr;
    std::FILE *f = kve::openRegularFile(path, &refusal);
    if (f == nullptr) {
        sayUnusable(path, refusal != nullptr ? refusal : std::strerror(errno));
        return KVE_E_FILE_OPEN;
    }
    std::printf("\n File = %s\n\n", path);
    destroyDecoder(e);
    e->built = 0;
    e->loadFlags = 0;
    const long size = std::fseek(f, 0, SEEK_END) == 0 ? std::ftell(f) : -1L;
    uint8_t *image = nullptr;
    if (size > 0 && static_cast<uint64_t>(size) <= UINT32_MAX && std::fseek(f, 0, SEEK_SET) == 0)
        image = static_cast<uint8_t *>(reuseOrAllocate(e->image, &e->imageCapacity, static_cast<uint64_t>(size), 16,
                                                       0x1u));
    const bool read =
        image != nullptr && std::fread(image, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
    std::fclose(f);
    if (!read) {
        if (size == 0)
            sayUnusable(path, "the file is empty");
        else if (size < 0 || static_cast<uint64_t>(size) > UINT32_MAX)
            sayUnusable(path, "its size cannot be taken or passes 4 GiB");
        else if (image == nullptr)
            sayUnusable(path, "the engine heaps cannot hold it");
        else
            sayUnusable(path, "the file ends before its size");
        return kShortRead;
    }
    e->image = image;
    e->imageBytes = static_cast<uint32_t>(size);
    e->loadFlags = kModelLoaded;
    return KVE_OK;
}

// What the decoder found wrong with an image, from the code its build latched.
const char *decoderRefusal(int32_t code)
{
    switch (code) {
    case VELTOLITE_UNSUPPORTED_MODEL:
        return "the decoder does not take it: a chunk version out of range, a table value outside 16 bits or a "
               "missing record";
    case VELTOLITE_INVALID_MODEL:
        return "not a wake-word model image: its chunks do not hold together";
    case VELTOLITE_MISALIGNED_MODEL:
        return "a chunk header off the 4-byte grid";
    case VELTOLITE_MEMORY_TOO_SMALL:
        return "the engine heaps cannot hold its decoder";
    default:
        return "the decoder refused it";
    }
}

// Builds the decoder on the loaded image; the first failure's code is latched in `status`.
int32_t buildDecoder(WakeWordModule *s)
{
    Engine *e = s->engine;
    s->status = 0;
    e->totalSamples = 0;
    e->fill = 0;
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    VeltoLiteModelAttributes attributes{};
    int32_t r = VeltoLite_GetModelAttributes(e->image, e->imageBytes, &attributes);
    if (r != VELTOLITE_OK) {
        latch(s, r);
        return kBuildFailed;
    }
    void *memory = reuseOrAllocate(e->decoderMem, &e->decoderCapacity, attributes.requiredDecoderMem, 8,
                                   KVE_HEAPS_DEFAULT);
    if (memory == nullptr) {
        latch(s, VELTOLITE_MEMORY_TOO_SMALL);
        return kBuildFailed;
    }
    e->decoderMem = memory;
    config.detectionCallback = onDetection;
    config.vadCallback = onVoiceActivity;
    config.detectThreshold = kModelThreshold;
    config.useVad = 1;
    config.model = e->image;
    config.sizeofModel = e->imageBytes;
    config.decoderMem = memory;
    config.sizeofDecoderMem = e->decoderCapacity;
    VeltoLiteSessionInfo info{};
    r = VeltoLiteDecoder_Initialize(&config, &info, &e->handle);
    if (r != VELTOLITE_OK) {
        latch(s, r);
        return kBuildFailed;
    }
    void *frame = reuseOrAllocate(s->frame, &e->frameCapacity, 2ull * info.samplesPerFrame, 8, 0x1u);
    if (frame == nullptr || info.samplesPerFrame == 0) {
        latch(s, VELTOLITE_MEMORY_TOO_SMALL);
        return kBuildFailed;
    }
    s->frame = static_cast<int16_t *>(frame);
    e->samplesPerPush = info.samplesPerFrame;
    e->built = 1;
    return KVE_OK;
}

void wakeWordProcess(ClassModule *m)
{
    auto *s = reinterpret_cast<WakeWordModule *>(m);
    Engine *e = s->engine;
    if (s->status != 0 || e->built == 0)
        return;
    const int32_t threshold =
        std::clamp(static_cast<int32_t>(firstWord(wire(m, 1), kModelThreshold)), kThresholdLow, kThresholdHigh);
    // With no keyword named, only a model whose keyword has no SVM refuses (1); it detects on its HMM all the same.
    const int32_t r = VeltoLiteDecoder_SetDetectionThreshold(e->handle, nullptr, threshold);
    if (r != VELTOLITE_OK && r != VELTOLITE_THRESHOLD_REFUSED)
        latch(s, r);
    setFirstWord(wire(m, 2), 0);
    const GenericWire *in = wire(m, 0);
    const uint32_t samples = blockSize(in);
    const uint32_t stride = std::max(KVE_WIRE_CHANNELS(in->info1), 1u);
    e->totalSamples += samples;
    const auto *audio = static_cast<const int32_t *>(in->buffer);
    for (uint32_t n = 0; n < samples; ++n) {
        // The upper 16 bits of the Q1.31 sample (arithmetic shift: truncates toward minus infinity).
        s->frame[e->fill++] = static_cast<int16_t>(audio[n * stride] >> 16);
        if (e->fill < e->samplesPerPush)
            continue;
        e->fill = 0;
        tPushing = s;
        const int32_t pushed =
            VeltoLiteDecoder_PushAudioSamples(e->handle, s->frame, static_cast<int32_t>(e->samplesPerPush));
        tPushing = nullptr;
        if (pushed != VELTOLITE_OK) {
            latch(s, pushed);
            return;
        }
    }
}

int32_t wakeWordSet(ClassModule *m, uint32_t mask)
{
    auto *s = reinterpret_cast<WakeWordModule *>(m);
    Engine *e = s->engine;
    char path[512] = "";
    if (mask == kMaskLoad) {
        const int32_t r = loadModel(e, path);
        if (r != KVE_OK) {
            if (e->loadFlags == 0)
                s->status = kNoModel;
            return r;
        }
    } else if (mask == KVE_MASK_ALL) {
        destroyDecoder(e);
        s->status = kNoModel;
        e->fill = 0;
        e->built = 0;
        e->loadFlags = 0;
    } else if (mask == KVE_MASK_TEARDOWN) {
        destroyDecoder(e);
        e->built = 0;
        e->loadFlags = 0;
    }
    if (e->loadFlags == kModelLoaded && e->built == 0) {
        const int32_t r = buildDecoder(s);
        if (r != KVE_OK)
            sayUnusable(path[0] != '\0' ? path : kModelName, decoderRefusal(s->status));
        return r;
    }
    return KVE_OK;
}

ClassModule *wakeWordConstructor(int32_t *status, uint32_t wireWord, GenericWire **wires, uint32_t argc,
                                 const uint32_t *args)
{
    ClassModule *m = construct(kve_modTiskarVetloLiteClass, kVariables, 2, 3, status, wireWord, wires, argc, args);
    if (m == nullptr)
        return nullptr;
    auto *s = reinterpret_cast<WakeWordModule *>(m);
    s->engine = static_cast<Engine *>(kve_fwMalloc(sizeof(Engine), 0x3u, status));
    return s->engine != nullptr ? m : nullptr;
}

} // namespace mod_tiskar_vetlo_lite

extern "C" constinit const kve::kit::ClassRecord<6> kve_modTiskarVetloLiteClass = kve::kit::makeClass<6>(
    0xBEEF7EFCu,
    {mod_tiskar_vetlo_lite::wakeWordConstructor, mod_tiskar_vetlo_lite::wakeWordProcess, IOMatchUpModule_Bypass,
     mod_tiskar_vetlo_lite::wakeWordSet},
    mod_tiskar_vetlo_lite::kVariables);
