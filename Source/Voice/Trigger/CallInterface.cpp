// The wake-word engine's calls. A decoder lives wholly in the caller's block: set-up runs once without memory to add
// up the sizes and once with the block to lay every object out at 8-byte-aligned offsets from the block's first
// 8-byte boundary (the base), in a fixed order: the configuration copy, the kind state, the copied model records,
// the feature extractor, the network, the HMM token rings and the decoder record. After that the calls reach the
// kind only through the decoder record's slots, and nothing is allocated or freed.
#include <csetjmp>
#include <cmath>
#include <cstring>

#include "Voice/Trigger/Decoder.h"
#include "Voice/Trigger/ModelImage.h"
#include "Voice/Trigger/SearchSpace.h"
#include "Voice/Trigger/Thresholds.h"
#include "kve/kve_wakeword.h"

namespace vtl_call_interface {

constexpr char sEngineVersion[] = "1.0.2";
constexpr char VTL_BLOB_ID_WWMD[4] = {'W', 'W', 'M', 'D'};
constexpr int32_t kMinThreshold = 1;
constexpr int32_t kMaxThreshold = 1000;

// The blob's texts are cut to these bytes, terminator included, so the longest blob (212 bytes) fits its buffer.
constexpr size_t kBuildTextBytes = 16;
constexpr size_t kModelVersionBytes = 64;
constexpr size_t kKeywordBytes = 65;
constexpr size_t kBlobBytes = 256;

// Region 1: the caller's configuration and options, as they were at initialisation, and where the decoder is.
struct vtlSDecoderHeader {
    VeltoLiteDecoderConfig config;
    VeltoLiteDecoderOptions options;
    vtlSDecoder *decoder;
};

uint64_t roundUp8(uint64_t bytes)
{
    return (bytes + 7) & ~uint64_t{7};
}

uint8_t *baseOf(void *memory)
{
    const auto address = reinterpret_cast<uintptr_t>(memory);
    return static_cast<uint8_t *>(memory) + (roundUp8(address) - address);
}

vtlSDecoderHeader *headerOf(void *handle)
{
    return reinterpret_cast<vtlSDecoderHeader *>(baseOf(handle));
}

// Hands out consecutive 8-byte-aligned regions from the base; without memory it only counts their bytes.
struct RegionCursor {
    uint8_t *base;
    uint64_t used;

    void *take(uint64_t bytes)
    {
        void *region = base != nullptr ? base + used : nullptr;
        used += roundUp8(bytes);
        return region;
    }
};

// Gives each search its token ring from `rings` (null in the size pass): the first keyword HMM's two when its
// searches keep rings, the second keyword HMM's two when it exists. Returns the bytes handed out.
uint64_t placeTokenRings(vtlSHmmSvmSpotterConfig &spotter, uint8_t *rings)
{
    uint64_t used = 0;
    for (int32_t k = 0; k < 2; ++k) {
        const bool keepsRings = k == 0 ? spotter.firstSearchFlag != 0 : spotter.hasSecondHmm != 0;
        if (!keepsRings)
            continue;
        for (vtlSSingleHmmConfig &hmm : spotter.keywordHmms[k].models) {
            hmm.tokenRingBytes = velto::SearchSpace::tokenRingBytes(&hmm);
            hmm.tokenRing = rings != nullptr ? rings + used : nullptr;
            used += hmm.tokenRingBytes;
        }
    }
    return used;
}

// The threshold set-up gives the spotter: the caller's 1..1000 mapped through each keyword's own thresholds, or a
// raw spotter threshold taken as it is.
struct ThresholdChoice {
    bool mapped;
    int32_t value; // 1..1000 when mapped
    float raw;
};

// The threshold one keyword target or SVM ends with.
float chosenThreshold(const ThresholdChoice &choice, float low, float defaultThreshold, float high)
{
    return choice.mapped ? vtlMathLinearRegDenormalize(choice.value, low, high, defaultThreshold) : choice.raw;
}

// Every keyword target's thresholds are checked (a raw threshold skips the check), then all take the caller's.
int32_t vtlMultiTargetDnnSpotterCfgThresholdOverride(vtlSMultiTargetDnnSpotterConfig &config,
                                                     const ThresholdChoice &choice)
{
    const int32_t count = config.targetCount < VTL_MULTI_TARGET_MAX_TARGETS ? config.targetCount
                                                                           : VTL_MULTI_TARGET_MAX_TARGETS;
    for (int32_t t = 0; t < count && choice.mapped; ++t) {
        vtlSKeywordTargetConfig &c = config.targets[t];
        if (validateThresholds(c.activeThreshold, c.lowThreshold, c.defaultThreshold, c.highThreshold,
                               &c.firstSecondaryThreshold, &c.secondSecondaryThreshold) != VTL_THRESHOLDS_OK)
            return VTL_THRESHOLDS_REFUSED;
    }
    for (int32_t t = 0; t < count; ++t) {
        vtlSKeywordTargetConfig &c = config.targets[t];
        c.activeThreshold = chosenThreshold(choice, c.lowThreshold, c.defaultThreshold, c.highThreshold);
    }
    return VTL_THRESHOLDS_OK;
}

// Every SVM's thresholds are checked (a raw threshold skips the check); the primary keyword's SVM takes the caller's.
// A primary keyword without an SVM decides on its HMM alone: nothing to override, nothing to refuse.
int32_t vtlHmmSvmSpotterCfgThresholdOverride(vtlSHmmSvmSpotterConfig &config, const ThresholdChoice &choice)
{
    const bool present[2] = {config.hasFirstSvm != 0, config.hasSecondHmm != 0 && config.hasSecondSvm != 0};
    for (int32_t k = 0; k < 2 && choice.mapped; ++k) {
        vtlSSvmConfig &svm = config.svms[k];
        if (present[k] &&
            validateThresholds(svm.activeThreshold, svm.lowThreshold, svm.defaultThreshold, svm.highThreshold,
                               &svm.firstSecondaryThreshold, &svm.secondSecondaryThreshold) != VTL_THRESHOLDS_OK)
            return VTL_THRESHOLDS_REFUSED;
    }
    if (present[0]) {
        vtlSSvmConfig &primary = config.svms[0];
        primary.activeThreshold =
            chosenThreshold(choice, primary.lowThreshold, primary.defaultThreshold, primary.highThreshold);
    }
    return VTL_THRESHOLDS_OK;
}

// The accelerator's model data: the two blobs of the decoder's network description. `context` is the decoder base.
int32_t getDnnAccelModelData(void *context, const void **blobs, uint64_t *sizes)
{
    const vtlSDecoder *decoder = headerOf(context)->decoder;
    if (decoder == nullptr || blobs == nullptr || sizes == nullptr)
        return 1;
    for (int32_t b = 0; b < 2; ++b) {
        blobs[b] = decoder->dnn->blobs[b];
        sizes[b] = decoder->dnn->blobSizes[b];
    }
    return 0;
}

// Copies `text` with its terminator into `out`, cut to `field` bytes (terminator included); returns the bytes written.
size_t putText(uint8_t *out, const char *text, size_t field)
{
    const size_t length = text != nullptr ? strnlen(text, field - 1) : 0;
    if (length > 0)
        std::memcpy(out, text, length);
    out[length] = 0;
    return length + 1;
}

template <typename T> size_t putValue(uint8_t *out, const T &value)
{
    std::memcpy(out, &value, sizeof(T));
    return sizeof(T);
}

// One buffer per pushing thread: decoders pushed on different threads never overwrite each other's blob.
alignas(8) thread_local uint8_t metadataBuffer[kBlobBytes];

// Serialises the metadata into this thread's buffer as a "WWMD" blob, zero-filled to the buffer's end; its length is
// the bytes written rounded up to 8.
VeltoLiteMetadataBlob serializeToMetadataBlob(const VeltoLiteMetadata &metadata)
{
    uint8_t *out = metadataBuffer;
    size_t n = 0;
    std::memcpy(out, VTL_BLOB_ID_WWMD, sizeof(VTL_BLOB_ID_WWMD));
    n += sizeof(VTL_BLOB_ID_WWMD);
    out[n++] = 1;
    out[n++] = 0;
    out[n++] = vtlEndian();
    n += putText(out + n, metadata.engineBuild, kBuildTextBytes);
    n += putText(out + n, metadata.modelVersion, kModelVersionBytes);
    n += putValue(out + n, metadata.beginSampleIndex);
    n += putValue(out + n, metadata.endSampleIndex);
    n += putText(out + n, metadata.keyword, kKeywordBytes);
    for (const float score : metadata.scores)
        n += putValue(out + n, score);
    n += putValue(out + n, metadata.keptValue);
    n += putValue(out + n, metadata.endMilliseconds);
    n += putValue(out + n, metadata.sincePreviousMilliseconds);
    n += putValue(out + n, metadata.trailingValue);
    std::memset(out + n, 0, kBlobBytes - n);
    return VeltoLiteMetadataBlob{static_cast<uint32_t>(roundUp8(n)), out};
}

// What a call running on this thread is doing to a decoder. The host's callbacks run synchronously inside the call
// that delivers them, so a call made from a callback finds here the decoders that calls beneath it are working on.
enum class CallPhase : uint8_t {
    building, // Initialize: the decoder is not complete
    pushing,  // a push: the kind's pipeline is part-way through a frame
    ending,   // Destroy: scoring what is pending, resetting, releasing the network
    ended,    // destroyed from a callback of the push still running: that push leaves at the callback's return
};

// One call in progress. Records live in the calls' own frames, linked innermost first, so the decoder's block holds
// nothing of them and its layout and size stay those of a decoder no callback ever touches.
struct ActiveCall {
    uintptr_t begin; // the bytes the decoder occupies, or while it is built the whole block it was given
    uintptr_t end;
    const uint8_t *base;
    CallPhase phase;
    ActiveCall *outer;
    sigjmp_buf leave; // a push's return point for a decoder destroyed by one of its callbacks
};

thread_local ActiveCall *activeCalls = nullptr;

// The end of `bytes` from `begin`, held at the top of the address space rather than wrapping.
uintptr_t endOf(const void *begin, uint64_t bytes)
{
    const auto first = reinterpret_cast<uintptr_t>(begin);
    return bytes > UINTPTR_MAX - first ? UINTPTR_MAX : first + static_cast<uintptr_t>(bytes);
}

// The call running on this thread on the decoder `handle` names (the handle or its base alike), if there is one.
ActiveCall *activeCallOn(void *handle)
{
    const uint8_t *base = baseOf(handle);
    for (ActiveCall *call = activeCalls; call != nullptr; call = call->outer)
        if (call->base == base)
            return call;
    return nullptr;
}

// Whether a decoder built in `bytes` at `memory` would overwrite a decoder that a running call still works in.
bool overlapsActiveCall(const void *memory, uint64_t bytes)
{
    const auto begin = reinterpret_cast<uintptr_t>(memory);
    const uintptr_t end = endOf(memory, bytes);
    for (const ActiveCall *call = activeCalls; call != nullptr; call = call->outer)
        if (begin < call->end && call->begin < end)
            return true;
    return false;
}

// Registers a call on this thread for as long as the object lives.
class ActiveCallScope {
public:
    explicit ActiveCallScope(ActiveCall &call) : call_(call)
    {
        call_.outer = activeCalls;
        activeCalls = &call_;
    }
    ~ActiveCallScope() { activeCalls = call_.outer; }
    ActiveCallScope(const ActiveCallScope &) = delete;
    ActiveCallScope &operator=(const ActiveCallScope &) = delete;

private:
    ActiveCall &call_;
};

// Called as a host callback returns. When the callback destroyed the decoder whose push delivered it, the kind's
// pipeline stands part-way through a frame, and every step still ahead of it would write into a block the host may
// already have freed or reused: the push resumes at its return point instead. Nothing on the way has a destructor to
// run (the kinds' objects and events are plain records), so all that is skipped is those writes.
void leaveIfEnded(void *context)
{
    ActiveCall *call = activeCallOn(context);
    if (call != nullptr && call->phase == CallPhase::ended)
        siglongjmp(call->leave, 1);
}

// Runs the kind's push registered on this thread; a decoder destroyed by one of the push's callbacks makes it return
// 0 the moment that callback returns.
int32_t pushRegistered(uint8_t *base, const vtlSDecoder *record, const int16_t *samples, int32_t count)
{
    // Left default-initialised: the return point is written by sigsetjmp, not cleared on every push.
    ActiveCall call;
    call.begin = reinterpret_cast<uintptr_t>(base);
    call.end = reinterpret_cast<uintptr_t>(record + 1);
    call.base = base;
    call.phase = CallPhase::pushing;
    call.outer = activeCalls;
    activeCalls = &call;
    if (sigsetjmp(call.leave, 0) != 0) {
        activeCalls = call.outer;
        return VELTOLITE_OK;
    }
    const int32_t code = record->push(record->state, samples, count);
    activeCalls = call.outer;
    return code;
}

// The answer to a call on a decoder a running call is building or tearing down: 3 once it has ended (its handle was
// cleared), 4 while the call beneath is still at work on it.
int32_t busyCode(const ActiveCall &call)
{
    return call.phase == CallPhase::ended ? VELTOLITE_NULL_HANDLE : VELTOLITE_HANDLE_IN_USE;
}

// Delivers a decoder's result to the caller: detections always, other results only with reportAll.
void handleInternalResult(void *context, const _KeywordResult *result, const VeltoLiteMetadata *metadata)
{
    const vtlSDecoderHeader *header = headerOf(context);
    const VeltoLiteDecoderOptions *options = header->config.options;
    if (result == nullptr || (result->detectionFlag == 0 && (options == nullptr || options->reportAll == 0)))
        return;
    if (header->config.detectionCallback == nullptr)
        return;
    const VeltoLiteDetectionScore detection{result->detectionFlag, result->confidence};
    VeltoLiteResult delivered{};
    delivered.beginSampleIndex = result->beginSampleIndex;
    delivered.endSampleIndex = result->endSampleIndex;
    delivered.keyword = result->keyword != nullptr ? result->keyword : "";
    delivered.metadataBlob = metadata != nullptr ? serializeToMetadataBlob(*metadata) : result->metadataBlob;
    delivered.detection = &detection;
    header->config.detectionCallback(context, &delivered);
    leaveIfEnded(context);
}

// Passes a change of the voice gate to the caller's voice-activity callback.
void handleInternalVad(void *context, const VeltoLiteVadEvent *event)
{
    headerOf(context)->config.vadCallback(context, event);
    leaveIfEnded(context);
}

// Passes each network score vector to the caller's score callback, when there is one.
void handleInternalDnnScore(void *context, const constFloatVector_t *scores)
{
    const VeltoLiteDecoderOptions *options = headerOf(context)->config.options;
    if (options == nullptr || options->dnnScoreCallback == nullptr || scores == nullptr)
        return;
    const constFloatVector_t copy{scores->data, scores->count};
    options->dnnScoreCallback(context, &copy);
    leaveIfEnded(context);
}

// The kind's five slots and the bytes of its state.
void fillSlots(vtlSDecoder &decoder)
{
    if (decoder.decoderType == VTL_DECODER_HMM_SVM) {
        decoder.init = vtlDecoderInitHmmSvm;
        decoder.push = vtlDecoderPushAudioSamplesHmmSvm;
        decoder.reset = vtlDecoderResetHmmSvm;
        decoder.registerDebugObservers = vtlDecoderRegisterDebugObserversHmmSvm;
        decoder.updateDetectionThreshold = vtlDecoderUpdateDetectionThresholdHmmSvm;
    } else {
        decoder.init = vtlDecoderInitMtdnn;
        decoder.push = vtlDecoderPushAudioSamplesMtdnn;
        decoder.reset = vtlDecoderResetMtdnn;
        decoder.registerDebugObservers = vtlDecoderRegisterDebugObserversMtdnn;
        decoder.updateDetectionThreshold = vtlDecoderUpdateDetectionThresholdMtdnn;
    }
}

uint64_t kindStateBytes(const vtlSModelConfig &model)
{
    return model.decoderType == VTL_DECODER_HMM_SVM ? vtlDecoderHmmSvmStateBytes(&model)
                                                    : vtlDecoderMtdnnStateBytes(&model);
}

// The regions of one decoder, in their order in memory; null in the size pass.
struct Layout {
    vtlSDecoderHeader *header;
    void *state;
    vtlSModelConfig *records;
    vtlSFeatEx *featEx;
    void *network;
    uint64_t networkBytes;
    uint8_t *tokenRings;
    vtlSDecoder *decoder;
};

// Lays the regions out from `memory` (null: only counts) and returns their bytes from the base; 0 for a model whose
// kind state or token rings cannot be built.
uint64_t layOut(uint8_t *memory, const vtlSModelConfig &model, uint64_t networkBytes, Layout &layout)
{
    RegionCursor cursor{memory != nullptr ? baseOf(memory) : nullptr, 0};
    const uint64_t stateBytes = kindStateBytes(model);
    const uint64_t ringBytes = model.decoderType == VTL_DECODER_HMM_SVM ? vtlDecoderHmmSvmTokenRingBytes(&model) : 0;
    vtlSHmmSvmSpotterConfig counted = model.spotter.hmmSvm;
    if (stateBytes == 0 ||
        (model.decoderType == VTL_DECODER_HMM_SVM && placeTokenRings(counted, nullptr) != ringBytes))
        return 0;
    layout.header = static_cast<vtlSDecoderHeader *>(cursor.take(sizeof(vtlSDecoderHeader)));
    layout.state = cursor.take(stateBytes);
    layout.records = static_cast<vtlSModelConfig *>(cursor.take(sizeof(vtlSModelConfig)));
    layout.featEx = static_cast<vtlSFeatEx *>(cursor.take(sizeof(vtlSFeatEx)));
    layout.network = cursor.take(networkBytes);
    layout.networkBytes = roundUp8(networkBytes);
    layout.tokenRings = static_cast<uint8_t *>(cursor.take(ringBytes));
    layout.decoder = static_cast<vtlSDecoder *>(cursor.take(sizeof(vtlSDecoder)));
    return cursor.used;
}

// Builds the decoder in the laid-out regions from the parsed, threshold-adjusted model.
int32_t buildDecoder(const Layout &layout, const vtlSModelConfig &model)
{
    vtlSDecoderHeader &header = *layout.header;
    *layout.records = model;
    vtlSModelConfig &records = *layout.records;
    if (records.decoderType == VTL_DECODER_HMM_SVM)
        placeTokenRings(records.spotter.hmmSvm, layout.tokenRings);

    vtlSDecoder &decoder = *layout.decoder;
    decoder.modelVersion = records.modelVersion;
    decoder.decoderType = records.decoderType;
    decoder.feat = &records.feat;
    decoder.scorer = &records.scorer;
    decoder.dnn = &records.dnn;
    decoder.spotter = &records.spotter;
    fillSlots(decoder);
    decoder.state = layout.state;
    decoder.featEx = layout.featEx;
    decoder.network = static_cast<vtlSDnn *>(layout.network);
    header.decoder = &decoder;

    uint64_t networkBytes = layout.networkBytes;
    if (vtlFeatExInit(layout.featEx, &records.feat) != 0 ||
        vtlDnnInit(layout.network, &networkBytes, &records.dnn) != VTL_DNN_OK)
        return VELTOLITE_BAD_ARGUMENT;
    const vtlSDecoderParts parts{decoder.featEx, decoder.network, &decoder};
    const VeltoLiteVadCallback vadCallback = header.config.vadCallback != nullptr ? handleInternalVad : nullptr;
    if (decoder.init(decoder.state, &parts, header.config.useVad, handleInternalResult, vadCallback,
                     handleInternalDnnScore, &header) != 0) {
        // The accelerator holds the model it loaded: give it back, since no handle will ever reach it.
        vtlDnnDestroy(decoder.network);
        return VELTOLITE_BAD_ARGUMENT;
    }
    return VELTOLITE_OK;
}

// Sizes (memory null: the required bytes into *size) or builds (in `size` bytes at memory) the decoder for `config`.
int32_t setupDecoder(void *memory, uint64_t *size, const VeltoLiteDecoderConfig &config, bool useMappedThreshold,
                     int32_t userThreshold, float rawThreshold)
{
    auto *block = static_cast<uint8_t *>(memory);
    if (block != nullptr) {
        std::memset(block, 0, *size);
        vtlSDecoderHeader *header = headerOf(block);
        header->config = config;
        if (config.options != nullptr) {
            header->options = *config.options;
            header->config.options = &header->options;
        }
    }
    // The whole parse gives its verdict first: it checks what each chunk holds against its size field, where the
    // kind walker only steps from header to header by those fields and, on a wrong one, lands off the 4-byte grid.
    vtlSModelConfig model{};
    int32_t code = vtlModelWWCfgInit(&model, config.model, config.sizeofModel);
    vtlEDecoderType type = VTL_DECODER_HMM_SVM;
    if (code == 0)
        code = vtlModelGetDecoderType(config.model, config.sizeofModel, &type);
    if (code != 0)
        return code;
    if (block != nullptr) {
        if (model.dnn.kind == VTL_DNN_KIND_ACCELERATOR) {
            if (config.dnnAccel == nullptr)
                return VELTOLITE_UNSUPPORTED_MODEL;
            model.dnn.accelContext = baseOf(block);
            model.dnn.getDnnAccelModelData = getDnnAccelModelData;
            model.dnn.loadModelCallback = config.dnnAccel->loadModelCallback;
            model.dnn.releaseModelCallback = config.dnnAccel->releaseModelCallback;
            model.dnn.setInputCallback = config.dnnAccel->setInputCallback;
            model.dnn.getOutputCallback = config.dnnAccel->getOutputCallback;
        }
        const ThresholdChoice choice{useMappedThreshold, userThreshold, rawThreshold};
        const int32_t refused = model.decoderType == VTL_DECODER_HMM_SVM
                                    ? vtlHmmSvmSpotterCfgThresholdOverride(model.spotter.hmmSvm, choice)
                                    : vtlMultiTargetDnnSpotterCfgThresholdOverride(model.spotter.multiTarget, choice);
        if (refused != VTL_THRESHOLDS_OK)
            return VELTOLITE_BAD_ARGUMENT;
        if (model.decoderType == VTL_DECODER_MULTI_TARGET)
            model.spotter.multiTarget.lookAhead = config.lowLatency != 0 ? 0 : 1;
    }
    uint64_t networkBytes = 0;
    if (vtlDnnGetRequiredMemSize(&model.dnn, &networkBytes) != VTL_DNN_OK)
        return VELTOLITE_INVALID_MODEL;
    Layout layout{};
    const uint64_t used = layOut(block, model, networkBytes, layout);
    if (used == 0)
        return VELTOLITE_INVALID_MODEL;
    if (block == nullptr) {
        *size = used + 8;
        return VELTOLITE_OK;
    }
    const auto end = static_cast<uint64_t>(reinterpret_cast<const uint8_t *>(layout.decoder + 1) - block);
    if (end > *size)
        return VELTOLITE_MEMORY_TOO_SMALL;
    return buildDecoder(layout, model);
}

} // namespace vtl_call_interface

namespace vtl_frame_model {

// Milliseconds as whole microseconds, rounded half away from zero; NaN and negative values give 0, values past the
// int32 range INT32_MAX.
int32_t millisecondsToMicroseconds(float milliseconds)
{
    const double us = std::round(static_cast<double>(milliseconds) * 1000.0);
    if (!(us > 0.0))
        return 0;
    return us >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(us);
}

} // namespace vtl_frame_model

extern "C" {

void vtlFrameModelInit(vtlSFrameModel *model, const vtlSFeatConfig *feat)
{
    if (model == nullptr || feat == nullptr)
        return;
    model->frameShiftUs = vtl_frame_model::millisecondsToMicroseconds(feat->frameShiftMs);
    model->windowLengthUs = vtl_frame_model::millisecondsToMicroseconds(feat->windowLengthMs);
    model->samplesPerMs = feat->sampleRate / 1000;
}

int32_t vtlFrameModelSamplesPerShift(const vtlSFrameModel *model)
{
    if (model == nullptr)
        return 0;
    const int64_t samples = static_cast<int64_t>(model->frameShiftUs) * model->samplesPerMs / 1000;
    return samples < 0 ? 0 : samples > INT32_MAX ? INT32_MAX : static_cast<int32_t>(samples);
}

const VeltoLiteDecoderConfig VeltoLiteDecoderConfig_Default = {
    nullptr, nullptr, 500, 0, 0, nullptr, 0, nullptr, 0, nullptr, nullptr};

uint8_t vtlEndian(void)
{
    const uint16_t probe = 1;
    uint8_t first = 0;
    std::memcpy(&first, &probe, 1);
    return first;
}

int32_t VeltoLite_GetEngineAttributes(VeltoLiteEngineAttributes *attributes)
{
    if (attributes == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    attributes->engineVersion = vtl_call_interface::sEngineVersion;
    return VELTOLITE_OK;
}

int32_t VeltoLite_GetModelAttributes(const void *model, uint64_t sizeofModel, VeltoLiteModelAttributes *attributes)
{
    if (attributes == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    const char *version = nullptr;
    int32_t code = vtlModelGetVersion(model, sizeofModel, &version);
    if (code != 0)
        return code;
    if (version == nullptr)
        return VELTOLITE_INVALID_MODEL;
    VeltoLiteDecoderConfig config{};
    config.model = model;
    config.sizeofModel = sizeofModel;
    uint64_t required = 0;
    code = vtl_call_interface::setupDecoder(nullptr, &required, config, true, 500, 0.0f);
    if (code != 0)
        return code;
    attributes->modelVersion = version;
    attributes->requiredDecoderMem = required;
    attributes->reservedZero = 0;
    return VELTOLITE_OK;
}

int32_t VeltoLiteDecoder_Initialize(const VeltoLiteDecoderConfig *config, VeltoLiteSessionInfo *sessionInfo,
                                    VeltoLiteDecoderHandle *decoder)
{
    using namespace vtl_call_interface;
    if (config == nullptr || decoder == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    if (*decoder != nullptr)
        return VELTOLITE_HANDLE_IN_USE;
    // From a callback: the block of a decoder that a call beneath is still running over is not free yet.
    if (config->decoderMem != nullptr && overlapsActiveCall(config->decoderMem, config->sizeofDecoderMem))
        return VELTOLITE_HANDLE_IN_USE;
    if (config->decoderMem == nullptr || config->detectThreshold < kMinThreshold ||
        config->detectThreshold > kMaxThreshold || config->detectionCallback == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    if ((config->useVad == 0 && config->vadCallback != nullptr) || config->model == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    uint64_t required = 0;
    int32_t code = setupDecoder(nullptr, &required, *config, true, config->detectThreshold, 0.0f);
    if (code != 0)
        return code;
    if (config->sizeofDecoderMem < required)
        return VELTOLITE_MEMORY_TOO_SMALL;
    const bool raw = config->options != nullptr && config->options->useRawThreshold != 0;
    uint64_t size = config->sizeofDecoderMem;
    {
        // The front end reports the voice gate's starting state while the decoder is still being built.
        ActiveCall building{reinterpret_cast<uintptr_t>(config->decoderMem),
                            endOf(config->decoderMem, config->sizeofDecoderMem),
                            baseOf(config->decoderMem),
                            CallPhase::building,
                            nullptr,
                            {}};
        const ActiveCallScope scope(building);
        code = setupDecoder(config->decoderMem, &size, *config, !raw, config->detectThreshold,
                            raw ? config->options->rawThreshold : 0.0f);
    }
    if (code != 0)
        return code;
    *decoder = config->decoderMem;
    if (sessionInfo == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    sessionInfo->samplesPerFrame = VTL_PUSH_SAMPLES;
    sessionInfo->engineVersion = sEngineVersion;
    sessionInfo->modelVersion = headerOf(*decoder)->decoder->modelVersion;
    sessionInfo->requiredDecoderMem = required;
    sessionInfo->reservedZero[0] = 0;
    sessionInfo->reservedZero[1] = 0;
    return VELTOLITE_OK;
}

int32_t VeltoLiteDecoder_PushAudioSamples(VeltoLiteDecoderHandle decoder, const int16_t *samples, int32_t count)
{
    if (decoder == nullptr)
        return VELTOLITE_NULL_HANDLE;
    if (count != VTL_PUSH_SAMPLES)
        return VELTOLITE_BAD_SAMPLE_COUNT;
    if (samples == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    using namespace vtl_call_interface;
    // A push from a callback of a call on the same decoder would enter its pipeline part-way through a frame.
    if (const ActiveCall *busy = activeCallOn(decoder))
        return busyCode(*busy);
    const vtlSDecoder *record = headerOf(decoder)->decoder;
    return pushRegistered(baseOf(decoder), record, samples, count);
}

int32_t VeltoLiteDecoder_SetDetectionThreshold(VeltoLiteDecoderHandle decoder, const char *keyword,
                                               int32_t threshold)
{
    using namespace vtl_call_interface;
    if (decoder == nullptr)
        return VELTOLITE_NULL_HANDLE;
    if (threshold < kMinThreshold || threshold > kMaxThreshold)
        return VELTOLITE_BAD_ARGUMENT;
    // From a callback of its own push the threshold moves as between two pushes; a decoder being built or torn down
    // has no threshold to move.
    if (const ActiveCall *busy = activeCallOn(decoder); busy != nullptr && busy->phase != CallPhase::pushing)
        return busyCode(*busy);
    const vtlSDecoder *record = headerOf(decoder)->decoder;
    return record->updateDetectionThreshold(record->state, keyword, threshold) != 0 ? VELTOLITE_THRESHOLD_REFUSED
                                                                                    : VELTOLITE_OK;
}

int32_t VeltoLiteDecoder_RegisterDebugObservers(VeltoLiteDecoderHandle decoder)
{
    using namespace vtl_call_interface;
    if (decoder == nullptr)
        return VELTOLITE_NULL_HANDLE;
    // The observers join publishers that may be walking their observer lists beneath the callback.
    if (const ActiveCall *busy = activeCallOn(decoder))
        return busyCode(*busy);
    const vtlSDecoder *record = headerOf(decoder)->decoder;
    record->registerDebugObservers(record->state);
    return VELTOLITE_OK;
}

int32_t VeltoLiteDecoder_Destroy(VeltoLiteDecoderHandle *decoder)
{
    using namespace vtl_call_interface;
    if (decoder == nullptr || *decoder == nullptr)
        return VELTOLITE_NULL_HANDLE;
    ActiveCall *busy = activeCallOn(*decoder);
    if (busy != nullptr && busy->phase != CallPhase::pushing)
        return busyCode(*busy);
    const vtlSDecoder *record = headerOf(*decoder)->decoder;
    if (busy != nullptr) {
        // From a callback of its own push: what was pending has just been delivered and the frame is half scored, so
        // nothing more is scored or reported; the push leaves as the callback returns.
        if (vtlDnnDestroy(record->network) != 0)
            return VELTOLITE_RELEASE_FAILED;
        busy->phase = CallPhase::ended;
        *decoder = nullptr;
        return VELTOLITE_OK;
    }
    ActiveCall ending{reinterpret_cast<uintptr_t>(baseOf(*decoder)),
                      reinterpret_cast<uintptr_t>(record + 1),
                      baseOf(*decoder),
                      CallPhase::ending,
                      nullptr,
                      {}};
    const ActiveCallScope scope(ending);
    record->reset(record->state);
    if (vtlDnnDestroy(record->network) != 0)
        return VELTOLITE_RELEASE_FAILED;
    *decoder = nullptr;
    return VELTOLITE_OK;
}

int32_t VeltoLiteDecoder_IsDecoderInitialized(VeltoLiteDecoderHandle decoder)
{
    using namespace vtl_call_interface;
    if (decoder == nullptr)
        return 0;
    // Not yet complete, or already destroyed by a callback of the push still running over its block.
    const ActiveCall *busy = activeCallOn(decoder);
    return busy != nullptr && (busy->phase == CallPhase::building || busy->phase == CallPhase::ended) ? 0 : 1;
}

} // extern "C"
