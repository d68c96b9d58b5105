// LumenspeakV5's Process beside the recognizer's own calls: the module made on its own engine, its files written as
// a host writes them (spot.model and spot.search, found on the search path), fed Q1.31 blocks of 480 samples on a
// 16 kHz wire; beside it a recognizer made and bound as the module binds its own (speech detector on, phrase-spot
// delay 15 ms, search-only mode) and piped the same audio as 16-bit samples, taking the result and starting a new
// utterance on each spot, as the module does. The audio is speech rendered once by espeak-ng in a voice the model
// never heard: the three phrases among other words, in a quiet room. Both sides run the same blocks in the same
// order, so they spot alike; the counter module_over_direct is the module's time over the direct calls' (target:
// at most 1.1), realtime_x_module and realtime_x_direct the multiples of real time of each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "BenchModule.h"
#include "BenchReport.h"
#include "Modules/ModuleKit.h"
#include "Recognizer/Api/SpeechRender.h"
#include "kve/kve_engine.h"
#include "kve/kve_recognizer.h"
#include "support/TestEngine.h"

extern "C" const kve::kit::ClassRecord<16> kve_modLumenspeakV5Class;

namespace bench_recognizer_modules {

constexpr uint32_t kBlock = 480;
constexpr int kRate = 16000;
constexpr uint32_t kClassId = 0xBEEF7D98u;
constexpr uint32_t kOutputs = 5;
constexpr uint32_t kNameWords = 32;
// The module's variables the benchmark writes or reads.
constexpr uint32_t kStatusVariable = 3, kModelVariable = 10, kSearchVariable = 11;
constexpr uint16_t kPipeResult = 3;
// Blocks each side runs in one turn: a quarter second of audio keeps each recognizer's tables in cache as when it
// runs alone, and is short enough that both sides see the machine at the same speed.
constexpr int kBlocksPerTurn = 8;
const ModClassDescriptor *const kTable[] = {&kve_modLumenspeakV5Class.record};
const std::string kModels = KVE_TESTS_DIR "/../tools/models";

// The three phrases among other words of the model's vocabulary, in a voice the training did not use, with pink
// noise 30 dB below the speech: a quiet room, never digital silence. Empty when espeak-ng or sox fails.
speech_render::Samples speech()
{
    speech_render::StreamShape shape;
    shape.rate = kRate;
    shape.seed = 41;
    const speech_render::Stream stream = speech_render::compose(
        {"en-us+f2", 160, 50},
        speech_render::phrasesAmong({"play music", "lights off", "open the door"},
                                    {"what time is it", "kitchen window", "call mother tomorrow"}, 1, 1, 41),
        shape);
    return speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 41);
}

// The module on a mono 16 kHz input wire and its five output wires, the model files on the search path.
class ModuleRun : public BenchModule {
public:
    ModuleRun() : BenchModule(kTable, options())
    {
        ::setenv("KVE_SEARCH_PATH", kModels.c_str(), 1);
        KVEInstance *engine = engine_.get();
        int32_t status = kve_fwcreateLookupTable(engine, 16);
        std::vector<GenericWire *> wires;
        for (uint32_t k = 0; k <= kOutputs && status == KVE_OK; ++k)
            wires.push_back(ClassWire_Constructor(engine, &status, kvetest::bitsOf(static_cast<float>(kRate)),
                                                  (4u << 28) | 1u, kBlock, 0));
        std::vector<uint32_t> args(10, 0);
        args[0] = kNameWords;
        args[1] = kNameWords;
        if (status == KVE_OK)
            module_ = ClassModule_Constructor3(engine, kClassId, &status, 1u | (kOutputs << 8), wires.data(),
                                               static_cast<uint32_t>(args.size()), args.data());
        if (module_ == nullptr || status != KVE_OK) {
            module_ = nullptr;
            return;
        }
        in_ = wires[0];
        flag_ = wires[1];
        if (writeName(kModelVariable, "spot.model") != KVE_OK || writeName(kSearchVariable, "spot.search") != KVE_OK ||
            statusVariable() != 0)
            module_ = nullptr;
    }
    ~ModuleRun() { ::unsetenv("KVE_SEARCH_PATH"); }

    // The block at `at` of the Q1.31 audio into the input wire, then Process; a flag of 1 is a spot, below 0 a
    // failure.
    void block(const std::vector<int32_t> &x, size_t at)
    {
        std::copy_n(x.data() + at, kBlock, static_cast<int32_t *>(in_->buffer));
        run();
        const auto flag = static_cast<int32_t>(static_cast<const uint32_t *>(flag_->buffer)[0]);
        spots += flag == 1;
        failed |= flag < 0;
    }

    uint64_t spots = 0;
    bool failed = false;

private:
    static kvetest::EngineOptions options()
    {
        kvetest::EngineOptions o;
        o.heapWords = 1u << 17;
        return o;
    }
    // Writes the name into a file array with the Set call of its variable, as a host does.
    int32_t writeName(uint32_t variable, const std::string &name)
    {
        std::vector<uint32_t> words(kNameWords, 0);
        name.copy(reinterpret_cast<char *>(words.data()), 4 * kNameWords - 1);
        return kve_fwSetValuesSetCall(engine_.get(), KVE_MEMBER_ADDRESS(module_->objectId, 8 + variable) |
                                                         KVE_MEMBER_DEREF,
                                      0, 1u << (8 + variable), kNameWords, words.data(), 0);
    }
    int32_t statusVariable()
    {
        int32_t s = KVE_OK;
        const uint32_t v = kve_fwFetchValue(engine_.get(), KVE_MEMBER_ADDRESS(module_->objectId, 8 + kStatusVariable),
                                            &s, 0);
        return s == KVE_OK ? static_cast<int32_t>(v) : -1;
    }

    GenericWire *in_ = nullptr;
    GenericWire *flag_ = nullptr;
};

// A recognizer and its search made and bound as the module makes and binds its own.
class DirectRun {
public:
    DirectRun()
    {
        recog_ = qhvRecogCreateFromFile(session_, (kModels + "/spot.model").c_str(), 10080, 65535, 1);
        search_ = recog_ != nullptr ? qhvSearchCreateFromFile(session_, recog_, (kModels + "/spot.search").c_str(), 1)
                                    : nullptr;
        bound_ = search_ != nullptr && qhvPhrasespotConfigSet(session_, recog_, search_, PS_DELAY, 15.0f) != 0 &&
                 qhvRecogInit(session_, recog_, search_, 2) != 0;
    }
    ~DirectRun()
    {
        qhvRecogDestroy(recog_);
        qhvSearchDestroy(search_);
        qhvSessionDestroy(session_);
    }
    DirectRun(const DirectRun &) = delete;
    DirectRun &operator=(const DirectRun &) = delete;

    bool bound() const { return bound_; }
    const char *error() const { return qhvGetLastError(session_); }

    // The block at `at` of the 16-bit audio through the pipe; on a spot its result, then a new utterance.
    void block(const speech_render::Samples &x, size_t at)
    {
        uint16_t status = 0;
        failed |= qhvRecogPipe(session_, recog_, kBlock, x.data() + at, QHV_PIPE_SEARCH_ONLY, &status) == 0;
        if (status != kPipeResult)
            return;
        float score = 0.0f;
        char *text = nullptr;
        char *alignment = nullptr;
        failed |= qhvRecogResult(session_, recog_, &score, &text, &alignment, nullptr, nullptr, nullptr, nullptr,
                                 nullptr) == 0;
        failed |= qhvRecogReset(session_, recog_) == 0;
        ++spots;
    }

    uint64_t spots = 0;
    bool failed = false;

private:
    qhvSession_t *session_ = qhvSessionCreate();
    qhvRecog_t *recog_ = nullptr;
    qhvSearch_t *search_ = nullptr;
    bool bound_ = false;
};

void BM_LumenspeakV5BesideDirectPipe(benchmark::State &state)
{
    const speech_render::Samples samples = speech();
    const size_t blocks = samples.size() / kBlock;
    if (blocks == 0) {
        state.SkipWithError("speech could not be rendered");
        return;
    }
    // The same samples as the module's input wire carries them: each in the upper half of a Q1.31 word.
    std::vector<int32_t> fract(samples.size());
    for (size_t i = 0; i < samples.size(); ++i)
        fract[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(samples[i])) << 16);
    ModuleRun module;
    DirectRun direct;
    if (!module.built() || !direct.bound()) {
        state.SkipWithError(!module.built() ? "the module was not built and bound" : direct.error());
        return;
    }
    // Each side walks the audio on its own, looping at its end: both pipe the same blocks in the same order.
    size_t moduleBlock = 0, directBlock = 0;
    const auto [moduleTime, directTime] = timeInTurns(
        state,
        [&] {
            module.block(fract, moduleBlock * kBlock);
            moduleBlock = (moduleBlock + 1) % blocks;
        },
        [&] {
            direct.block(samples, directBlock * kBlock);
            directBlock = (directBlock + 1) % blocks;
        },
        kBlocksPerTurn);
    if (module.failed || direct.failed || module.spots != direct.spots) {
        state.SkipWithError(module.failed   ? "the module's pipe failed"
                            : direct.failed ? direct.error()
                                            : "the module spotted other than the direct calls");
        return;
    }
    const double piped = static_cast<double>(state.iterations()) * kBlocksPerTurn * kBlock;
    state.counters["module_over_direct"] = directTime > 0.0 ? moduleTime / directTime : 0.0;
    state.counters["realtime_x_module"] = moduleTime > 0.0 ? piped / kRate / moduleTime : 0.0;
    state.counters["realtime_x_direct"] = directTime > 0.0 ? piped / kRate / directTime : 0.0;
    state.counters["spots_per_pass"] = static_cast<double>(direct.spots) * static_cast<double>(blocks) * kBlock /
                                       piped;
}
BENCHMARK(BM_LumenspeakV5BesideDirectPipe)->UseRealTime()->MinTime(2.0);

} // namespace bench_recognizer_modules
