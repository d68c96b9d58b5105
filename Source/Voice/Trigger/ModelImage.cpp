// The model image parser. A model arrives from outside the library, so every count is bounded before anything is
// placed by it, every field is read only after the bytes left in its chunk have been counted, and every value a later
// stage indexes with is checked here against the record it indexes, so that no model can make a decoder read or
// write outside the image or its own records.
#include "Voice/Trigger/ModelImage.h"

#include <cstddef>
#include <cstring>

#include "kve/kve_wakeword.h"

// File-local names stay in a namespace of their own: the library compiles its sources in unity batches.
namespace vtl_model_image {

// Rows of the chunk table, in the order of the seen mask.
enum : int32_t {
    kVtlm, kVdnn, kFeat, kScrr, kHssp, kSymt, kKhmm, kShmm, kVsvm, kMtsp, kGna1, kGna2, kChunkKinds
};

struct ChunkRow {
    char id[4];
    int32_t lowestVersion;
    int32_t highestVersion;
};

const ChunkRow gVtlChunkList[kChunkKinds] = {
    {{'V', 'T', 'L', 'M'}, 0, 0}, {{'V', 'D', 'N', 'N'}, 0, 2}, {{'F', 'E', 'A', 'T'}, 0, 0},
    {{'S', 'C', 'R', 'R'}, 0, 0}, {{'H', 'S', 'S', 'P'}, 0, 0}, {{'S', 'Y', 'M', 'T'}, 0, 0},
    {{'K', 'H', 'M', 'M'}, 0, 0}, {{'S', 'H', 'M', 'M'}, 0, 0}, {{'V', 'S', 'V', 'M'}, 0, 0},
    {{'M', 'T', 'S', 'P'}, 0, 2}, {{'G', 'N', 'A', '1'}, 0, 0}, {{'G', 'N', 'A', '2'}, 0, 0},
};

constexpr int64_t kVersionTextBytes = 48;
constexpr int32_t kNameBytes = 16;
constexpr int32_t kMaxOutputs = 50;
constexpr int32_t kMaxEngineInput = 620;
constexpr int32_t kMaxEngineLayers = 9;
constexpr int32_t kMaxLayerOutputs = 620;   // the bias room of a layer record
constexpr int32_t kSampleRate = 16000;
constexpr float kFrameShiftMs = 10.0f;
constexpr float kWindowLengthMs = 25.0f;
constexpr int32_t kFeatureCount = 20;       // the mel bands of the front end
constexpr int32_t kStackerRingFrames = 64;
constexpr int32_t kMaxWindowValues = 1860;  // W x D of the sliding feature window
constexpr int32_t kMaxScoreValues = 150;    // W x O of the batch scorer's score matrix
constexpr int32_t kScoreSlotValues = 50;    // one frame's slot of the HMM/SVM score history
constexpr int32_t kMaxSvmDimension = 67;    // normalisation entries of the SVM classifier
constexpr int32_t kMaxSvmFeatures = 94;     // the segment feature vector
constexpr int32_t kMaxTargetOutputs = 4;    // the multi-target spotter's softmax buffer
constexpr int32_t kMaxAverageLength = 70;   // a multi-target keyword's probability ring

uint64_t bytesLeft(const uint8_t *position, const uint8_t *end)
{
    return position < end ? static_cast<uint64_t>(end - position) : 0;
}

uint64_t roundUp(uint64_t value, uint64_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}

bool onGrid(const void *address)
{
    return reinterpret_cast<uintptr_t>(address) % 4 == 0;
}

// The readers take the position of a field and return the position after it, or null when the field does not lie
// wholly before `end`; a null position passes through, so a run of reads is checked once at its end. Scalars are
// little-endian, as the hosts the engine runs on.

// An array of `count` records read in place.
template <typename T>
const uint8_t *readBufferRecords(const uint8_t *position, const uint8_t *end, int64_t count, const T **records)
{
    if (position == nullptr || count < 0 || static_cast<uint64_t>(count) > bytesLeft(position, end) / sizeof(T))
        return nullptr;
    *records = reinterpret_cast<const T *>(position);
    return position + static_cast<uint64_t>(count) * sizeof(T);
}

const uint8_t *readBufferArrayInt(const uint8_t *position, const uint8_t *end, int64_t count, const int32_t **array)
{
    return readBufferRecords(position, end, count, array);
}

const uint8_t *readBufferArrayFloat(const uint8_t *position, const uint8_t *end, int64_t count, const float **array)
{
    return readBufferRecords(position, end, count, array);
}

// `count` bytes copied out of the image.
const uint8_t *readBytes(const uint8_t *position, const uint8_t *end, void *out, uint64_t count)
{
    if (position == nullptr || bytesLeft(position, end) < count)
        return nullptr;
    std::memcpy(out, position, count);
    return position + count;
}

const uint8_t *readChunkID(const uint8_t *position, const uint8_t *end, char id[4])
{
    return readBytes(position, end, id, 4);
}

const uint8_t *readBufferInt(const uint8_t *position, const uint8_t *end, int32_t *value)
{
    return readBytes(position, end, value, sizeof *value);
}

// A 16-bit value in the low half of a 4-byte slot, read as signed; the upper half is ignored.
const uint8_t *readBufferShort(const uint8_t *position, const uint8_t *end, int16_t *value)
{
    int32_t slot = 0;
    position = readBufferInt(position, end, &slot);
    *value = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(slot) & 0xFFFFu));
    return position;
}

const uint8_t *readBufferFloat(const uint8_t *position, const uint8_t *end, float *value)
{
    return readBytes(position, end, value, sizeof *value);
}

// A text field of `length` bytes, which must hold its terminating zero.
const uint8_t *readBufferString(const uint8_t *position, const uint8_t *end, int32_t length, const char **text)
{
    if (position == nullptr || length < 1 || static_cast<uint64_t>(length) > bytesLeft(position, end) ||
        std::memchr(position, 0, static_cast<size_t>(length)) == nullptr)
        return nullptr;
    *text = reinterpret_cast<const char *>(position);
    return position + length;
}

// A run of scalar fields, each read by its type: int16_t from a 16-bit slot, int32_t and float from 4 bytes.
const uint8_t *readField(const uint8_t *position, const uint8_t *end, int16_t *value)
{
    return readBufferShort(position, end, value);
}

const uint8_t *readField(const uint8_t *position, const uint8_t *end, int32_t *value)
{
    return readBufferInt(position, end, value);
}

const uint8_t *readField(const uint8_t *position, const uint8_t *end, float *value)
{
    return readBufferFloat(position, end, value);
}

template <typename... Fields>
const uint8_t *readFields(const uint8_t *position, const uint8_t *end, Fields *...fields)
{
    ((position = readField(position, end, fields)), ...);
    return position;
}

// Reads the chunk header at *position and finds where its payload ends: VTLM always holds 48 bytes, any other
// chunk its declared size, which may be neither negative nor reach past `end` (the image's or the parent chunk's).
int32_t enterChunk(vtlSModelChunkHeader *header, const uint8_t **position, const uint8_t *end, int32_t *index,
                   const uint8_t **payloadEnd)
{
    const int32_t status = vtlLoadModelChunkHeader(header, position, end, index);
    if (status != VELTOLITE_OK)
        return status;
    const int64_t size = *index == kVtlm ? kVersionTextBytes : header->size;
    if (size < 0 || static_cast<uint64_t>(size) > bytesLeft(*position, end))
        return VELTOLITE_INVALID_MODEL;
    *payloadEnd = *position + size;
    return VELTOLITE_OK;
}

// Runs a chunk parser over a payload, which it must take exactly as declared.
template <typename Parse>
int32_t parsePayload(const uint8_t *payload, const uint8_t *payloadEnd, Parse parse)
{
    int32_t consumed = 0;
    const int32_t status = parse(payload, payloadEnd, &consumed);
    if (status != VELTOLITE_OK)
        return status;
    return payload + consumed == payloadEnd ? VELTOLITE_OK : VELTOLITE_INVALID_MODEL;
}

// Parses the chunk nested at *position, which must be the expected one, and moves past it.
template <typename Parse>
int32_t parseNestedChunk(const uint8_t **position, const uint8_t *end, int32_t expected, Parse parse)
{
    vtlSModelChunkHeader header;
    int32_t index = -1;
    const uint8_t *payloadEnd = nullptr;
    int32_t status = enterChunk(&header, position, end, &index, &payloadEnd);
    if (status != VELTOLITE_OK)
        return status;
    if (index != expected)
        return VELTOLITE_INVALID_MODEL;
    status = parsePayload(*position, payloadEnd, parse);
    *position = payloadEnd;
    return status;
}

// The end of a chunk parse: the bytes it took, or 9 when a field did not fit.
int32_t finishPayload(const uint8_t *payload, const uint8_t *position, int32_t *consumed)
{
    if (position == nullptr)
        return VELTOLITE_INVALID_MODEL;
    *consumed = static_cast<int32_t>(position - payload);
    return VELTOLITE_OK;
}

// Every arc range lies within the arcs and no range ends before it starts.
bool rangesWithinArcs(const int32_t *ranges, int32_t length, int32_t arcCount)
{
    for (int32_t s = 0; s < length; ++s)
        if (ranges[s] < 0 || ranges[s] > arcCount || (s > 0 && ranges[s] < ranges[s - 1]))
            return false;
    return true;
}

bool statesWithinModel(const vtlSSingleHmmConfig &hmm)
{
    for (int32_t f = 0; f < hmm.finalCount; ++f)
        if (hmm.finals[f].state < 0 || hmm.finals[f].state >= hmm.stateCount)
            return false;
    for (int32_t a = 0; a < hmm.arcCount; ++a)
        if (hmm.arcs[a].destination < 0 || hmm.arcs[a].destination >= hmm.stateCount)
            return false;
    return true;
}

bool fitsSixteenBits(const int32_t *values, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        if (values[i] < -32768 || values[i] > 32767)
            return false;
    return true;
}

// Every score column an emitting arc reads lies within the network's outputs.
bool scoreIndicesBelow(const vtlSSingleHmmConfig &hmm, int32_t outputs)
{
    for (int32_t a = hmm.emittingRanges[0]; a < hmm.emittingRanges[hmm.stateCount]; ++a)
        if (hmm.arcs[a].scoreIndex < 0 || hmm.arcs[a].scoreIndex >= outputs)
            return false;
    return true;
}

bool keywordHmmScoresBelow(const vtlSKeywordHmmConfig &khmm, int32_t outputs)
{
    return scoreIndicesBelow(khmm.models[0], outputs) && scoreIndicesBelow(khmm.models[1], outputs);
}

// The values of one network input row the network's input buffer holds.
int64_t networkInputCapacity(const vtlSDnnConfig &dnn)
{
    if (dnn.kind == VTL_DNN_KIND_ACCELERATOR)
        return static_cast<int64_t>(roundUp(static_cast<uint64_t>(dnn.inputLengthField), 8));
    int32_t largest = 0;
    for (int32_t l = 0; l < dnn.layerCount; ++l)
        largest = dnn.layerIn[l] > largest ? dnn.layerIn[l] : largest;
    return static_cast<int64_t>(roundUp(static_cast<uint64_t>(largest), 8));
}

// The limits that join chunks: the front end's rows, the window and the score matrix against the network, and the
// spotter's score columns against the network's outputs.
bool chunksAgree(const vtlSModelConfig &config)
{
    const int64_t rowLength = config.feat.windowRowLength;
    const int64_t rows = config.scorer.windowRows;
    const int32_t outputs = config.dnn.outputs;
    if (rowLength > networkInputCapacity(config.dnn) || rows * rowLength > kMaxWindowValues ||
        rows * outputs > kMaxScoreValues)
        return false;
    if (config.decoderType == VTL_DECODER_MULTI_TARGET) {
        const vtlSMultiTargetDnnSpotterConfig &mt = config.spotter.multiTarget;
        if (outputs > kMaxTargetOutputs)
            return false;
        for (int32_t t = 0; t < mt.targetCount; ++t)
            if (mt.targets[t].outputIndex >= outputs)
                return false;
        return true;
    }
    const vtlSHmmSvmSpotterConfig &hs = config.spotter.hmmSvm;
    return config.scorer.orchestraValue == kScoreSlotValues && hs.referenceOutputA < outputs &&
           hs.referenceOutputB < outputs && keywordHmmScoresBelow(hs.keywordHmms[0], outputs) &&
           (hs.hasSecondHmm == 0 || keywordHmmScoresBelow(hs.keywordHmms[1], outputs));
}

// The layers of an engine network chain: each takes what the one before gives (the first the network's input), each
// gives 1..620 values, and the last gives the network's outputs.
bool layersChain(const vtlSDnnConfig &dnn)
{
    int32_t width = dnn.inputLength;
    for (int32_t l = 0; l < dnn.layerCount; ++l) {
        if (dnn.layerIn[l] != width || dnn.layerOut[l] < 1 || dnn.layerOut[l] > kMaxLayerOutputs ||
            dnn.layerKind[l] < 0 || dnn.layerKind[l] > 2)
            return false;
        // An output layer leaves its sums in the result buffer and writes no activations: a layer after it would
        // read values no layer wrote.
        if (dnn.layerKind[l] == 0 && l + 1 < dnn.layerCount)
            return false;
        width = dnn.layerOut[l];
    }
    return width == dnn.outputs;
}

const uint8_t *readEngineLayers(vtlSDnnConfig *config, const uint8_t *p, const uint8_t *end)
{
    const int32_t layers = config->layerCount;
    p = readBufferArrayInt(p, end, layers, &config->layerIn);
    p = readBufferArrayInt(p, end, layers, &config->layerOut);
    p = readBufferArrayInt(p, end, layers, &config->layerKind);
    if (p == nullptr || !layersChain(*config))
        return nullptr;
    int64_t weightBytes = 0;
    int64_t rowValues = 0;
    for (int32_t l = 0; l < layers; ++l) {
        weightBytes += static_cast<int64_t>(roundUp(static_cast<uint64_t>(config->layerIn[l]), 4)) *
                       config->layerOut[l];
        rowValues += static_cast<int64_t>(roundUp(static_cast<uint64_t>(config->layerOut[l]), 4));
    }
    p = readBufferRecords(p, end, weightBytes, &config->weights);
    p = readBufferRecords(p, end, rowValues, &config->weightExponents);
    p = readBufferArrayInt(p, end, rowValues, &config->biases);
    return readBufferRecords(p, end, rowValues, &config->biasExponents);
}

const uint8_t *readKeywordTarget(vtlSKeywordTargetConfig *target, const uint8_t *p, const uint8_t *end,
                                 int32_t version)
{
    p = readBufferString(p, end, kNameBytes, &target->keyword);
    p = readFields(p, end, &target->outputIndex, &target->averageLength, &target->hold, &target->minimumGap,
                   &target->defaultThreshold, &target->lowThreshold, &target->highThreshold);
    if (version == 1) {
        int32_t skipped = 0;
        p = readBufferInt(p, end, &skipped);
    }
    if (p == nullptr || target->outputIndex < 0 || target->averageLength < 1 ||
        target->averageLength > kMaxAverageLength)
        return nullptr;
    target->activeThreshold = target->defaultThreshold;
    target->firstSecondaryThreshold = 1e37f;
    target->secondSecondaryThreshold = 1e37f;
    target->margin = 0.005f;
    return p;
}

// Whether the chunks seen (bit k for row k) make one model: the four every model has, exactly one spotter, the two
// blobs of an accelerator network, and records that agree with each other.
bool isWholeModel(const vtlSModelConfig &config, uint32_t seen)
{
    const bool hssp = (seen & (1u << kHssp)) != 0;
    const bool mtsp = (seen & (1u << kMtsp)) != 0;
    uint32_t required = (1u << kVtlm) | (1u << kVdnn) | (1u << kFeat) | (1u << kScrr);
    required |= hssp ? 1u << kHssp : 1u << kMtsp;
    const bool accelerator = config.dnn.kind == VTL_DNN_KIND_ACCELERATOR;
    if (accelerator)
        required |= (1u << kGna1) | (1u << kGna2);
    // Blobs placed before the (last) network description were dropped by it.
    return seen == required && hssp != mtsp &&
           (!accelerator || (config.dnn.blobs[0] != nullptr && config.dnn.blobs[1] != nullptr)) &&
           chunksAgree(config);
}

extern "C" {

int32_t vtlLoadModelChunkHeader(vtlSModelChunkHeader *header, const uint8_t **position, const uint8_t *end,
                                int32_t *index)
{
    if (header == nullptr || position == nullptr || index == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    if (!onGrid(*position))
        return VELTOLITE_MISALIGNED_MODEL;
    const uint8_t *p = readChunkID(*position, end, header->id);
    p = readBufferInt(p, end, &header->version);
    p = readBufferInt(p, end, &header->size);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    for (int32_t row = 0; row < kChunkKinds; ++row) {
        if (std::memcmp(gVtlChunkList[row].id, header->id, 4) != 0)
            continue;
        if (header->version < gVtlChunkList[row].lowestVersion || header->version > gVtlChunkList[row].highestVersion)
            return VELTOLITE_UNSUPPORTED_MODEL;
        *position = p;
        *index = row;
        return VELTOLITE_OK;
    }
    return VELTOLITE_INVALID_MODEL;
}

int32_t vtlModelGetVersion(const void *image, uint64_t size, const char **version)
{
    if (version == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    if (image == nullptr)
        return VELTOLITE_INVALID_MODEL;
    if (!onGrid(image))
        return VELTOLITE_MISALIGNED_MODEL;
    const uint8_t *p = static_cast<const uint8_t *>(image);
    const uint8_t *end = p + size;
    vtlSModelChunkHeader header;
    int32_t index = -1;
    const uint8_t *payloadEnd = nullptr;
    const int32_t status = enterChunk(&header, &p, end, &index, &payloadEnd);
    if (status != VELTOLITE_OK)
        return status;
    if (index != kVtlm || readBufferString(p, payloadEnd, kVersionTextBytes, version) == nullptr)
        return VELTOLITE_INVALID_MODEL;
    return VELTOLITE_OK;
}

int32_t vtlModelGetDecoderType(const void *image, uint64_t size, vtlEDecoderType *type)
{
    if (type == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    if (image == nullptr)
        return VELTOLITE_INVALID_MODEL;
    if (!onGrid(image))
        return VELTOLITE_MISALIGNED_MODEL;
    const uint8_t *p = static_cast<const uint8_t *>(image);
    const uint8_t *end = p + size;
    while (p < end) {
        vtlSModelChunkHeader header;
        int32_t index = -1;
        const uint8_t *payloadEnd = nullptr;
        const int32_t status = enterChunk(&header, &p, end, &index, &payloadEnd);
        if (status != VELTOLITE_OK)
            return status;
        if (index == kHssp || index == kMtsp) {
            *type = index == kHssp ? VTL_DECODER_HMM_SVM : VTL_DECODER_MULTI_TARGET;
            return VELTOLITE_OK;
        }
        // Every chunk but the accelerator blobs is made of 4-byte fields, so a size field off the grid cannot be what
        // the chunk holds: a malformed chunk, not a misplaced one, though the next header would lie off the grid.
        if (index != kVtlm && index != kGna1 && index != kGna2 && header.size % 4 != 0)
            return VELTOLITE_INVALID_MODEL;
        p = payloadEnd;
    }
    return VELTOLITE_INVALID_MODEL;
}

int32_t vtlDnnCfgInit(vtlSDnnConfig *config, const uint8_t *payload, const uint8_t *end, int32_t version,
                      int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    // A new network description drops the accelerator blobs of any earlier one.
    *config = vtlSDnnConfig{};
    config->version = version;
    const uint8_t *p = payload;
    if (version == 2)
        p = readBufferInt(p, end, &config->kind);
    p = readFields(p, end, &config->inputLengthField, &config->outputs, &config->inputLength, &config->layerCount);
    if (p == nullptr || (config->kind != VTL_DNN_KIND_ENGINE && config->kind != VTL_DNN_KIND_ACCELERATOR) ||
        config->inputLengthField < 0 || config->outputs < 1 || config->outputs > kMaxOutputs)
        return VELTOLITE_INVALID_MODEL;
    p = readBufferArrayFloat(p, end, config->outputs, &config->priors);
    if (config->kind == VTL_DNN_KIND_ENGINE) {
        if (config->inputLength < 1 || config->inputLength > kMaxEngineInput || config->layerCount < 1 ||
            config->layerCount > kMaxEngineLayers)
            return VELTOLITE_INVALID_MODEL;
        p = readEngineLayers(config, p, end);
    }
    return finishPayload(payload, p, consumed);
}

int32_t vtlFeatConfigInit(vtlSFeatConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    const uint8_t *p = readFields(payload, end, &config->sampleRate, &config->reservedFrontEnd1,
                                  &config->reservedFrontEnd2, &config->frameShiftMs, &config->windowLengthMs,
                                  &config->preEmphasis, &config->meanSmoothing, &config->reservedCoefficient1,
                                  &config->reservedCoefficient2, &config->reservedValue, &config->stackLeft,
                                  &config->stackRight, &config->windowRowLength, &config->featureCount,
                                  &config->stackOffsetCount);
    int32_t skipped = 0;
    p = readBufferInt(p, end, &skipped);
    p = readBufferArrayInt(p, end, config->stackOffsetCount, &config->stackOffsets);
    p = readBufferArrayInt(p, end, config->featureCount, &config->normOffsets);
    p = readBufferArrayInt(p, end, config->featureCount, &config->normScales);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    const int32_t left = config->stackLeft;
    const int32_t right = config->stackRight;
    if (config->sampleRate != kSampleRate || config->frameShiftMs != kFrameShiftMs ||
        config->windowLengthMs != kWindowLengthMs || config->featureCount != kFeatureCount || left < 0 ||
        right < 0 || left + right + 1 > kStackerRingFrames)
        return VELTOLITE_INVALID_MODEL;
    for (int32_t s = 0; s < config->stackOffsetCount; ++s)
        if (config->stackOffsets[s] < -left || config->stackOffsets[s] > right)
            return VELTOLITE_INVALID_MODEL;
    // Without context the stacker passes each frame on as it is; with it, a row joins S frames.
    const int32_t rowLength = left + right == 0 ? kFeatureCount : config->stackOffsetCount * kFeatureCount;
    if (rowLength < 1 || config->windowRowLength != rowLength)
        return VELTOLITE_INVALID_MODEL;
    return finishPayload(payload, p, consumed);
}

int32_t vtlScorerConfigInit(vtlSScorerConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    const uint8_t *p = readFields(payload, end, &config->orchestraValue, &config->scale, &config->windowRows,
                                  &config->frameSkip);
    if (p == nullptr || config->windowRows < 1 || config->frameSkip < 0)
        return VELTOLITE_INVALID_MODEL;
    return finishPayload(payload, p, consumed);
}

int32_t vtlLoadSymbolTableConfig(vtlSSymbolTableConfig *config, const uint8_t *payload, const uint8_t *end,
                                 int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    const uint8_t *p = readBufferInt(payload, end, &config->count);
    p = readBufferRecords(p, end, config->count, &config->entries);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    for (int32_t i = 0; i < config->count; ++i)
        if (std::memchr(config->entries[i].name, 0, kNameBytes) == nullptr)
            return VELTOLITE_INVALID_MODEL;
    return finishPayload(payload, p, consumed);
}

int32_t vtlSingleHmmCfgInit(vtlSSingleHmmConfig *config, const uint8_t *payload, const uint8_t *end,
                            int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    *config = vtlSSingleHmmConfig{};
    int16_t *values[7] = {&config->finalCount,      &config->stateCount,     &config->arcCount,
                          &config->rangeLength,     &config->maxActiveStates, &config->tokensPerFrame,
                          &config->ringFrames};
    const uint8_t *p = payload;
    for (int16_t *value : values)
        p = readBufferShort(p, end, value);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    for (const int16_t *value : values)
        if (*value < 1)
            return VELTOLITE_INVALID_MODEL;
    if (config->rangeLength != config->stateCount + 1)
        return VELTOLITE_INVALID_MODEL;
    p = readBufferArrayInt(p, end, config->rangeLength, &config->nonEmittingRanges);
    p = readBufferArrayInt(p, end, config->rangeLength, &config->emittingRanges);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    if (!fitsSixteenBits(config->nonEmittingRanges, config->rangeLength) ||
        !fitsSixteenBits(config->emittingRanges, config->rangeLength))
        return VELTOLITE_UNSUPPORTED_MODEL;
    p = readBufferRecords(p, end, config->finalCount, &config->finals);
    p = readBufferRecords(p, end, config->arcCount, &config->arcs);
    if (p == nullptr || !rangesWithinArcs(config->nonEmittingRanges, config->rangeLength, config->arcCount) ||
        !rangesWithinArcs(config->emittingRanges, config->rangeLength, config->arcCount) ||
        !statesWithinModel(*config))
        return VELTOLITE_INVALID_MODEL;
    return finishPayload(payload, p, consumed);
}

int32_t vtlKeywordHmmCfgInit(vtlSKeywordHmmConfig *config, const uint8_t *payload, const uint8_t *end,
                             int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    const uint8_t *p = readBufferString(payload, end, kNameBytes, &config->keyword);
    p = readFields(p, end, &config->hold, &config->candidateTimeout, &config->escalationTime, &config->cleanupInterval,
                   &config->thresholdA, &config->thresholdC, &config->thresholdB);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    for (vtlSSingleHmmConfig &model : config->models) {
        const int32_t status = parseNestedChunk(&p, end, kShmm, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
            return vtlSingleHmmCfgInit(&model, b, e, c);
        });
        if (status != VELTOLITE_OK)
            return status;
    }
    config->lrt = vtlSLRTConfig{0, 0, 3, 1};
    return finishPayload(payload, p, consumed);
}

int32_t vtlSvmCfgInit(vtlSSvmConfig *config, const uint8_t *payload, const uint8_t *end, int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    const uint8_t *p = readFields(payload, end, &config->classifierKind, &config->bias, &config->reservedValue,
                                  &config->dimension, &config->selectionFlag, &config->signFlag,
                                  &config->defaultThreshold, &config->lowThreshold, &config->highThreshold,
                                  &config->secondSecondaryThreshold, &config->firstSecondaryThreshold);
    if (p == nullptr || config->dimension > kMaxSvmDimension)
        return VELTOLITE_INVALID_MODEL;
    p = readBufferArrayInt(p, end, config->dimension, &config->selection);
    p = readBufferArrayFloat(p, end, config->dimension, &config->weights);
    p = readBufferRecords(p, end, config->dimension, &config->normalization);
    if (p == nullptr)
        return VELTOLITE_INVALID_MODEL;
    for (int32_t i = 0; i < config->dimension; ++i)
        if (config->selection[i] < 0 || config->selection[i] >= kMaxSvmFeatures)
            return VELTOLITE_INVALID_MODEL;
    config->activeThreshold = config->defaultThreshold;
    return finishPayload(payload, p, consumed);
}

int32_t vtlHmmSvmSpotterCfgInit(vtlSHmmSvmSpotterConfig *config, const uint8_t *payload, const uint8_t *end,
                                int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    *config = vtlSHmmSvmSpotterConfig{};
    const uint8_t *p = readBufferString(payload, end, kNameBytes, &config->name);
    p = readFields(p, end, &config->firstSearchFlag, &config->hasFirstSvm, &config->hasSecondHmm, &config->hasSecondSvm,
                   &config->referenceOutputA, &config->referenceOutputB);
    // Without the flag at 16 the first keyword HMM's searches would get no token rings.
    if (p == nullptr || config->firstSearchFlag == 0 || config->referenceOutputA < 0 || config->referenceOutputB < 0)
        return VELTOLITE_INVALID_MODEL;
    int32_t status = parseNestedChunk(&p, end, kSymt, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
        return vtlLoadSymbolTableConfig(&config->symbols, b, e, c);
    });
    // The nested chunks follow in a fixed order: keyword HMM, its SVM, second keyword HMM, its SVM.
    const int32_t present[4] = {1, config->hasFirstSvm, config->hasSecondHmm, config->hasSecondSvm};
    for (int32_t slot = 0; slot < 4 && status == VELTOLITE_OK; ++slot) {
        if (present[slot] == 0)
            continue;
        if (slot % 2 == 0)
            status = parseNestedChunk(&p, end, kKhmm, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlKeywordHmmCfgInit(&config->keywordHmms[slot / 2], b, e, c);
            });
        else
            status = parseNestedChunk(&p, end, kVsvm, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlSvmCfgInit(&config->svms[slot / 2], b, e, c);
            });
    }
    if (status != VELTOLITE_OK)
        return status;
    return finishPayload(payload, p, consumed);
}

int32_t vtlMultiTargetDnnSpotterCfgInit(vtlSMultiTargetDnnSpotterConfig *config, const uint8_t *payload,
                                        const uint8_t *end, int32_t version, int32_t *consumed)
{
    if (config == nullptr || consumed == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    *config = vtlSMultiTargetDnnSpotterConfig{};
    config->kindMarker = 1;
    config->version = version;
    config->lookAhead = 1;
    const uint8_t *p = readBufferInt(payload, end, &config->targetCount);
    if (p == nullptr || config->targetCount < 0 || config->targetCount > VTL_MULTI_TARGET_MAX_TARGETS)
        return VELTOLITE_INVALID_MODEL;
    for (int32_t t = 0; t < config->targetCount; ++t)
        p = readKeywordTarget(&config->targets[t], p, end, version);
    return finishPayload(payload, p, consumed);
}

int32_t vtlModelWWCfgInit(vtlSModelConfig *config, const void *image, uint64_t size)
{
    if (config == nullptr)
        return VELTOLITE_UNSUPPORTED_MODEL;
    if (image == nullptr)
        return VELTOLITE_INVALID_MODEL;
    if (!onGrid(image))
        return VELTOLITE_MISALIGNED_MODEL;
    *config = vtlSModelConfig{};
    const uint8_t *p = static_cast<const uint8_t *>(image);
    const uint8_t *end = p + size;
    uint32_t seen = 0;
    while (p < end) {
        vtlSModelChunkHeader header;
        int32_t index = -1;
        const uint8_t *payloadEnd = nullptr;
        int32_t status = enterChunk(&header, &p, end, &index, &payloadEnd);
        if (status != VELTOLITE_OK)
            return status;
        const int32_t version = header.version;
        switch (index) {
        case kVtlm: {
            const bool read = readBufferString(p, payloadEnd, kVersionTextBytes, &config->modelVersion);
            status = read ? VELTOLITE_OK : VELTOLITE_INVALID_MODEL;
            break;
        }
        case kVdnn:
            status = parsePayload(p, payloadEnd, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlDnnCfgInit(&config->dnn, b, e, version, c);
            });
            break;
        case kFeat:
            status = parsePayload(p, payloadEnd, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlFeatConfigInit(&config->feat, b, e, c);
            });
            break;
        case kScrr:
            status = parsePayload(p, payloadEnd, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlScorerConfigInit(&config->scorer, b, e, c);
            });
            break;
        case kHssp:
            config->decoderType = VTL_DECODER_HMM_SVM;
            status = parsePayload(p, payloadEnd, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlHmmSvmSpotterCfgInit(&config->spotter.hmmSvm, b, e, c);
            });
            break;
        case kMtsp:
            config->decoderType = VTL_DECODER_MULTI_TARGET;
            status = parsePayload(p, payloadEnd, [&](const uint8_t *b, const uint8_t *e, int32_t *c) {
                return vtlMultiTargetDnnSpotterCfgInit(&config->spotter.multiTarget, b, e, version, c);
            });
            break;
        case kGna1:
        case kGna2:
            config->dnn.blobs[index - kGna1] = p;
            config->dnn.blobSizes[index - kGna1] = static_cast<uint64_t>(payloadEnd - p);
            break;
        default: // a chunk that belongs inside another
            status = VELTOLITE_INVALID_MODEL;
            break;
        }
        if (status != VELTOLITE_OK)
            return status;
        seen |= 1u << index;
        p = payloadEnd;
    }
    return isWholeModel(*config, seen) ? VELTOLITE_OK : VELTOLITE_INVALID_MODEL;
}

} // extern "C"

} // namespace vtl_model_image
