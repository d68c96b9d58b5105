// Each input is a wake-word model image. The three walkers run on it in a block of exactly its size on the 4-byte
// grid, and once 2 bytes off the grid. Besides the sanitizers' checks they must keep what a decoder builds on: a known
// code, agreement between the full parse and the decoder-kind walk, and, for an accepted image, records whose every
// text, array and index stays inside the image and inside what the decoders hold; each is read here in full, so
// that a record reaching past the image shows as a read outside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Voice/Trigger/ModelImage.h"

namespace {

// Aborting turns any broken promise into a crash the fuzzer records, alongside the sanitizers' own
// reports.
void require(bool promise)
{
    if (!promise)
        std::abort();
}

// The walkers may return only these four codes; any other value from any of the three counts as a
// failure.
bool knownCode(int32_t code)
{
    return code == 0 || code == 8 || code == 9 || code == 10;
}

uint64_t roundUp4(int32_t value)
{
    // Rounds a count up to the next multiple of 4, e.g. 5 gives 8, 8 stays 8 and 0 stays 0.
    return (static_cast<uint64_t>(value) + 3) / 4 * 4;
}

// Reads every byte of `count` values; the sum keeps the compiler from dropping the reads.
template <typename T>
void touch(const T *values, uint64_t count)
{
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(values);
    uint8_t sum = 0;
    for (uint64_t i = 0; i < count * sizeof(T); ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    volatile uint8_t sink = sum;
    (void)sink;
}

void touchText(const char *text)
{
    // The terminator is read as well, so a text whose zero byte lies past the image reads outside
    // the block.
    touch(text, std::strlen(text) + 1);
}

void checkNetwork(const vtlSDnnConfig &dnn)
{
    // The output count is bounded before it sizes the priors read.
    require(dnn.outputs >= 1 && dnn.outputs <= 50);
    touch(dnn.priors, static_cast<uint64_t>(dnn.outputs));
    // An accelerator network carries two sized blobs and no layers, so it returns before the layer
    // checks.
    if (dnn.kind == VTL_DNN_KIND_ACCELERATOR) {
        for (int b = 0; b < 2; ++b)
            touch(static_cast<const uint8_t *>(dnn.blobs[b]), dnn.blobSizes[b]);
        return;
    }
    require(dnn.kind == VTL_DNN_KIND_ENGINE && dnn.layerCount >= 1 && dnn.layerCount <= 9);
    uint64_t weights = 0, rows = 0;
    for (int32_t l = 0; l < dnn.layerCount; ++l) {
        require(dnn.layerOut[l] >= 1 && dnn.layerOut[l] <= 620 && dnn.layerKind[l] >= 0 && dnn.layerKind[l] <= 2);
        // For example, a layer with 10 inputs and 3 outputs adds 12 * 3 = 36 weights and 4 rows.
        weights += roundUp4(dnn.layerIn[l]) * static_cast<uint64_t>(dnn.layerOut[l]);
        rows += roundUp4(dnn.layerOut[l]);
    }
    // The exponent and bias arrays are each read over the same row total as the weights' rows.
    touch(dnn.weights, weights);
    touch(dnn.weightExponents, rows);
    touch(dnn.biases, rows);
    touch(dnn.biasExponents, rows);
}

void checkFrontEnd(const vtlSModelConfig &config)
{
    const vtlSFeatConfig &feat = config.feat;
    // Exactly 20 features are required, matching the 20 normalisation offsets and scales read
    // below.
    require(feat.featureCount == 20 && feat.stackLeft >= 0 && feat.stackRight >= 0 &&
            feat.stackLeft + feat.stackRight < 64);
    // Each stacking offset must lie within the left and right context.
    for (int16_t s = 0; s < feat.stackOffsetCount; ++s)
        require(feat.stackOffsets[s] >= -feat.stackLeft && feat.stackOffsets[s] <= feat.stackRight);
    touch(feat.normOffsets, 20);
    touch(feat.normScales, 20);
    const int64_t rows = config.scorer.windowRows;
    // Rows are widened to 64 bits before multiplying, so neither product can overflow.
    require(rows >= 1 && config.scorer.frameSkip >= 0 && rows * feat.windowRowLength <= 1860 &&
            rows * config.dnn.outputs <= 150);
}

void checkHmm(const vtlSSingleHmmConfig &hmm, int32_t outputs)
{
    // Both range arrays hold stateCount + 1 bounds, each within the arc count, so entry stateCount
    // read below exists.
    require(hmm.rangeLength == hmm.stateCount + 1);
    for (int32_t s = 0; s < hmm.rangeLength; ++s)
        require(hmm.nonEmittingRanges[s] >= 0 && hmm.nonEmittingRanges[s] <= hmm.arcCount &&
                hmm.emittingRanges[s] >= 0 && hmm.emittingRanges[s] <= hmm.arcCount);
    for (int16_t f = 0; f < hmm.finalCount; ++f)
        require(hmm.finals[f].state >= 0 && hmm.finals[f].state < hmm.stateCount);
    for (int16_t a = 0; a < hmm.arcCount; ++a)
        require(hmm.arcs[a].destination >= 0 && hmm.arcs[a].destination < hmm.stateCount);
    // Only arcs inside the emitting span are checked for a score index below the network's output
    // count.
    for (int32_t a = hmm.emittingRanges[0]; a < hmm.emittingRanges[hmm.stateCount]; ++a)
        require(hmm.arcs[a].scoreIndex >= 0 && hmm.arcs[a].scoreIndex < outputs);
}

void checkHmmSvm(const vtlSHmmSvmSpotterConfig &spotter, int32_t outputs)
{
    touchText(spotter.name);
    for (int32_t i = 0; i < spotter.symbols.count; ++i)
        touchText(spotter.symbols.entries[i].name);
    // The second keyword HMM is walked only when its flag is set.
    const int32_t hmms = spotter.hasSecondHmm != 0 ? 2 : 1;
    for (int32_t k = 0; k < hmms; ++k) {
        touchText(spotter.keywordHmms[k].keyword);
        for (const vtlSSingleHmmConfig &model : spotter.keywordHmms[k].models)
            checkHmm(model, outputs);
    }
    // Either SVM may be present without the other, so each is checked on its own flag.
    const int32_t present[2] = {spotter.hasFirstSvm, spotter.hasSecondSvm};
    for (int32_t k = 0; k < 2; ++k) {
        if (present[k] == 0)
            continue;
        const vtlSSvmConfig &svm = spotter.svms[k];
        require(svm.dimension >= 0 && svm.dimension <= 67);
        for (int32_t i = 0; i < svm.dimension; ++i)
            require(svm.selection[i] >= 0 && svm.selection[i] < 94);
        touch(svm.weights, static_cast<uint64_t>(svm.dimension));
        touch(svm.normalization, static_cast<uint64_t>(svm.dimension));
    }
}

void checkAccepted(const vtlSModelConfig &config)
{
    touchText(config.modelVersion);
    checkNetwork(config.dnn);
    checkFrontEnd(config);
    // The decoder type selects which spotter the config holds, and only that one is read.
    if (config.decoderType == VTL_DECODER_HMM_SVM) {
        checkHmmSvm(config.spotter.hmmSvm, config.dnn.outputs);
        return;
    }
    const vtlSMultiTargetDnnSpotterConfig &spotter = config.spotter.multiTarget;
    // A multi-target spotter requires at most 4 network outputs, besides a bounded target count.
    require(spotter.targetCount >= 0 && spotter.targetCount <= VTL_MULTI_TARGET_MAX_TARGETS &&
            config.dnn.outputs <= 4);
    for (int32_t t = 0; t < spotter.targetCount; ++t) {
        touchText(spotter.targets[t].keyword);
        require(spotter.targets[t].outputIndex >= 0 && spotter.targets[t].outputIndex < config.dnn.outputs &&
                spotter.targets[t].averageLength >= 1 && spotter.targets[t].averageLength <= 70);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Offset 0 places the image at the start of a fresh allocation, on the 4-byte grid; offset 2
    // places it 2 bytes off that grid.
    for (size_t offset : {0, 2}) {
        // The block ends exactly where the image ends, so any read past the image lands outside
        // the allocation.
        std::unique_ptr<uint8_t[]> block(new uint8_t[size + offset]);
        uint8_t *image = block.get() + offset;
        // An empty input copies nothing, so data is never passed to memcpy then.
        if (size > 0)
            std::memcpy(image, data, size);
        const char *version = nullptr;
        vtlEDecoderType type = VTL_DECODER_HMM_SVM;
        vtlSModelConfig config;
        // All three walkers run on every image, whatever the others return, so their codes can be
        // compared.
        const int32_t versionCode = vtlModelGetVersion(image, size, &version);
        const int32_t typeCode = vtlModelGetDecoderType(image, size, &type);
        const int32_t configCode = vtlModelWWCfgInit(&config, image, size);
        require(knownCode(versionCode) && knownCode(typeCode) && knownCode(configCode));
        if (offset != 0) {
            // Off the grid, all three walkers must refuse the image with the same code.
            require(versionCode == 10 && typeCode == 10 && configCode == 10);
            continue;
        }
        if (versionCode == 0)
            touchText(version);
        if (configCode == 0) {
            // An accepted full parse requires the decoder-kind walk to accept too and to report
            // the same decoder type.
            require(typeCode == 0 && type == config.decoderType);
            checkAccepted(config);
        }
    }
    return 0;
}
