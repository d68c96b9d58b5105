// The wake-word decoder per 10 ms push, timed in turns beside its bare parts on the same audio: the front end's push
// and the int8 matrix product over each of the model's layers, as many network rows per push as the decoder scores
// (ceil(W / (k + 1)) rows every W pushes). Whatever the decoder spends beyond them (stacking, the window, priors
// and scale, the spotter, the call layer) shows in the counter decoder_over_parts.
//
// The decoder runs as a host runs it, with the voice-activity gate on, on white noise at speech level: the gate's
// noise floor stops at 50 dB, far below the noise, so the gate stays open and every push after the first two
// windows yields a feature frame; a gate that closes fails the benchmark rather than timing dropped frames. The bare
// front end runs with its gate on too, so both sides pay for the energy detector alike.
//
// Models: the trained ones (skipped while they are missing), the committed test images of both kinds, and the
// largest networks the engine evaluates (nine layers of 620, written by gen_bench_images.py at build time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "BenchReport.h"
#include "Voice/Trigger/FrontEnd.h"
#include "Voice/Trigger/ModelImage.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Network.h"
#include "Voice/Trigger/NetworkKernels.h"
#include "kve/kve_wakeword.h"

namespace bench_trigger_decoder {

struct ModelFile {
    const char *name;
    const char *path;
};

const ModelFile kModels[] = {
    {"trained_multi_target", KVE_TESTS_DIR "/models/D.en-US.zarni.bin"},
    {"trained_hmm_svm", KVE_TESTS_DIR "/models/HS.en-US.zarni.bin"},
    {"test_multi_target", KVE_TESTS_DIR "/Voice/Trigger/images/multi_target.bin"},
    {"test_hmm_svm_scripted", KVE_TESTS_DIR "/Voice/Trigger/images/hmm_svm_scripted.bin"},
    {"largest_multi_target", KVE_BENCH_IMAGES_DIR "/largest_multi_target.bin"},
    {"largest_hmm_svm", KVE_BENCH_IMAGES_DIR "/largest_hmm_svm.bin"},
};

constexpr int kAudioPushes = 1000; // 10 s of audio, pushed round and round
constexpr int kWarmUpPushes = 300; // past the gate's 150-frame minimum and the pipeline's fill

// A whole image, 8-byte aligned as a host keeps it; empty when the file cannot be read.
std::vector<uint64_t> readImage(const char *path, uint64_t &bytes)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<uint64_t> words((raw.size() + 7) / 8);
    std::memcpy(words.data(), raw.data(), raw.size());
    bytes = raw.size();
    return words;
}

// White noise at speech level (about -16 dBFS RMS).
std::vector<int16_t> speechLevelNoise(size_t count)
{
    const std::vector<float> noise = whiteNoise(count, 5);
    std::vector<int16_t> samples(count);
    for (size_t n = 0; n < count; ++n)
        samples[n] = static_cast<int16_t>(std::clamp(noise[n] * 9000.0f, -32768.0f, 32767.0f));
    return samples;
}

// What the callbacks saw; callbacks receive only the decoder, so one record serves the one decoder timed at a time.
struct Observed {
    int64_t detections = 0;
    int64_t gateClosings = 0;
    int64_t frames = 0;
};
Observed observed;

void countDetection(VeltoLiteDecoderHandle, const VeltoLiteResult *result)
{
    observed.detections += result->detection->detectionFlag;
}

void countDecoderGate(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *event)
{
    observed.gateClosings += event->voicePresent == 0;
}

void countFrontEndGate(void *, int32_t voicePresent)
{
    observed.gateClosings += voicePresent == 0;
}

void countFrame(void *, const constSFixVector_t *frame)
{
    observed.frames += frame->length > 0;
}

// One layer's product as the network runs it: out rows of the input length padded to 4.
struct LayerProduct {
    const int8_t *weights;
    int32_t rows;
    int32_t columns;
};

std::vector<LayerProduct> layerProducts(const vtlSDnnConfig &dnn)
{
    std::vector<LayerProduct> layers;
    const int8_t *weights = dnn.weights;
    for (int32_t l = 0; l < dnn.layerCount; ++l) {
        const int32_t columns = (dnn.layerIn[l] + 3) & ~3;
        layers.push_back({weights, dnn.layerOut[l], columns});
        weights += static_cast<size_t>(columns) * static_cast<size_t>(dnn.layerOut[l]);
    }
    return layers;
}

void BM_TriggerDecoderPushBesideParts(benchmark::State &state, const ModelFile &file)
{
    uint64_t bytes = 0;
    const std::vector<uint64_t> image = readImage(file.path, bytes);
    if (bytes == 0) {
        state.SkipWithError((std::string("model image missing: ") + file.path).c_str());
        return;
    }
    vtlSModelConfig model{};
    VeltoLiteModelAttributes attributes{};
    if (vtlModelWWCfgInit(&model, image.data(), bytes) != 0 || model.dnn.kind != VTL_DNN_KIND_ENGINE ||
        VeltoLite_GetModelAttributes(image.data(), bytes, &attributes) != VELTOLITE_OK) {
        state.SkipWithError("model image refused, or its network is not the engine's own");
        return;
    }

    std::vector<uint64_t> decoderMemory((attributes.requiredDecoderMem + 7) / 8);
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    config.detectionCallback = countDetection;
    config.vadCallback = countDecoderGate;
    config.useVad = 1;
    config.model = image.data();
    config.sizeofModel = bytes;
    config.decoderMem = decoderMemory.data();
    config.sizeofDecoderMem = decoderMemory.size() * 8;
    VeltoLiteSessionInfo session{};
    VeltoLiteDecoderHandle decoder = nullptr;
    if (VeltoLiteDecoder_Initialize(&config, &session, &decoder) != VELTOLITE_OK) {
        state.SkipWithError("decoder not built");
        return;
    }

    auto featEx = std::make_unique<vtlSFeatEx>();
    auto frontEnd = std::make_unique<vtlSDecoderFrontend>();
    if (vtlFeatExInit(featEx.get(), &model.feat) != VTL_FRONTEND_OK ||
        vtlDecoderFrontendInit(frontEnd.get(), &model.feat, featEx.get(), 1, countFrontEndGate, nullptr) !=
            VTL_FRONTEND_OK) {
        state.SkipWithError("front end not set up");
        return;
    }
    const std::vector<LayerProduct> layers = layerProducts(model.dnn);
    const int32_t windowRows = model.scorer.windowRows;
    const int32_t rowsPerBatch = (windowRows + model.scorer.frameSkip) / (model.scorer.frameSkip + 1);
    std::vector<int16_t> activations(VTL_DNN_MAX_LAYER_INPUTS + 8);
    for (size_t i = 0; i < activations.size(); ++i)
        activations[i] = static_cast<int16_t>(static_cast<int>(i * 7919 % 4096) - 2048);
    std::vector<int32_t> sums(VTL_DNN_MAX_LAYER_OUTPUTS + 8);

    const std::vector<int16_t> audio = speechLevelNoise(size_t{kAudioPushes} * VTL_PUSH_SAMPLES);
    int decoderAt = 0, partsAt = 0, batchAt = 0;
    const auto pushDecoder = [&] {
        VeltoLiteDecoder_PushAudioSamples(decoder, audio.data() + decoderAt * VTL_PUSH_SAMPLES, VTL_PUSH_SAMPLES);
        decoderAt = (decoderAt + 1) % kAudioPushes;
    };
    // The front end every push; the network's rows of a batch every W pushes.
    const auto pushParts = [&] {
        vtlDecoderFrontendPushAudioSamples(frontEnd.get(), audio.data() + partsAt * VTL_PUSH_SAMPLES,
                                           VTL_PUSH_SAMPLES, nullptr, countFrame);
        if (batchAt == 0)
            for (int32_t row = 0; row < rowsPerBatch; ++row)
                for (const LayerProduct &layer : layers)
                    vtlMtxVecMultByteByShort(layer.weights, activations.data(), sums.data(), layer.rows,
                                             layer.columns);
        benchmark::DoNotOptimize(sums.data());
        partsAt = (partsAt + 1) % kAudioPushes;
        batchAt = (batchAt + 1) % windowRows;
    };

    observed = Observed{};
    for (int n = 0; n < kWarmUpPushes; ++n) {
        pushDecoder();
        pushParts();
    }
    const int64_t framesBefore = observed.frames;
    // W pushes a turn: each side runs exactly one batch in every turn.
    const auto [decoderTime, partsTime] = timeInTurns(state, pushDecoder, pushParts, windowRows);
    VeltoLiteDecoder_Destroy(&decoder);

    const double pushes = static_cast<double>(state.iterations()) * windowRows;
    if (observed.gateClosings != 0 || observed.frames - framesBefore != static_cast<int64_t>(pushes)) {
        state.SkipWithError("the voice-activity gate closed: frames were dropped");
        return;
    }
    state.counters["decoder_ns_per_push"] = decoderTime * 1e9 / pushes;
    state.counters["parts_ns_per_push"] = partsTime * 1e9 / pushes;
    state.counters["decoder_over_parts"] = decoderTime / partsTime;
    state.counters["rows_per_push"] = static_cast<double>(rowsPerBatch) / windowRows;
    state.counters["realtime_x"] = pushes * 0.01 / decoderTime;
    state.counters["detections"] = static_cast<double>(observed.detections);
}

const bool kRegistered = [] {
    for (const ModelFile &file : kModels)
        benchmark::RegisterBenchmark((std::string("BM_TriggerDecoderPushBesideParts/") + file.name).c_str(),
                                     BM_TriggerDecoderPushBesideParts, file);
    return true;
}();

} // namespace bench_trigger_decoder
