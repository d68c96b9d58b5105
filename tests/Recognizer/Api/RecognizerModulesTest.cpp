// The three recognizer module classes in a layout built from command packets: their records, the wirings they
// refuse, the files named in their arrays (found on the search path, or opened as given), the order in which the
// files must come and the codes they latch, and, on speech rendered by espeak-ng in a voice the model never heard,
// the phrases they report beside the same audio piped through the recognizer's calls; and the keyword-spotter
// example layout run by the host program over a WAV file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Modules/ModuleKit.h"
#include "Recognizer/Api/Modules/RecognizerModule.h"
#include "Recognizer/Api/SpeechRender.h"
#include "kve/kve_engine.h"
#include "kve/kve_packet.h"
#include "kve/kve_recognizer.h"
#include "packets/PacketBuilder.h"
#include "support/TestEngine.h"

extern "C" {
extern const kve::kit::ClassRecord<14> kve_modLumenspeakClass;
extern const kve::kit::ClassRecord<16> kve_modLumenspeakV5Class;
extern const kve::kit::ClassRecord<13> kve_modQuenbarQHVOSClass;
}

namespace recognizer_modules_test {

namespace fs = std::filesystem;
using speech_render::Placed;
using speech_render::Samples;

const std::string kModels = fs::weakly_canonical(KVE_TESTS_DIR "/../tools/models").string();
constexpr int kRate = 16000;
constexpr uint32_t kNameWords = 32;
constexpr int32_t kNotRead = INT32_MIN;

// Where a class keeps what the tests read and write; -1 where it has no such variable.
struct ClassCase {
    const char *name;
    const ModClassDescriptor *record;
    uint32_t classId;
    uint32_t countWord;
    uint32_t floatMask;
    uint32_t outputs;
    uint32_t publicCount;
    int modelLen, searchLen, status, score, detected, clearDetected, latencyMs, blockCount;
    int modelFile, searchFile;
    bool onSearchPath;
};

const ClassCase kLumenspeak = {"Lumenspeak", &kve_modLumenspeakClass.record, 0xBEEF7D94u, 0x70007u, 0x2u, 2, 7,
                               3, 4, 0, 1, -1, -1, -1, -1, 7, 8, false};
const ClassCase kV5 = {"LumenspeakV5", &kve_modLumenspeakV5Class.record, 0xBEEF7D98u, 0x6000Au, 0x90u, 5, 10,
                       0, 1, 3, 4, 5, 6, 7, 8, 10, 11, true};
const ClassCase kQhvos = {"QuenbarQHVOS", &kve_modQuenbarQHVOSClass.record, 0xBEEF7D9Bu, 0x40009u, 0x48u, 5, 9,
                          0, 1, 2, 3, 4, 5, 6, 7, 9, 10, true};
const ClassCase *const kAll[] = {&kLumenspeak, &kV5, &kQhvos};

void PrintTo(const ClassCase *c, std::ostream *os) { *os << c->name; }

// A name as its array's words: bytes, a zero, zero words to the end.
std::vector<uint32_t> nameWords(const std::string &name, uint32_t words = kNameWords)
{
    std::vector<uint32_t> out(std::max<size_t>(words, name.size() / 4 + 1), 0);
    std::memcpy(out.data(), name.data(), name.size());
    return out;
}

// A name of whole words as an array it fills to the last byte: no zero ends it.
std::vector<uint32_t> filledWords(const std::string &name)
{
    EXPECT_EQ(name.size() % 4, 0u) << name;
    std::vector<uint32_t> out(name.size() / 4);
    std::memcpy(out.data(), name.data(), 4 * out.size());
    return out;
}

// One module on a mono input wire and its output wires, built from packets on an engine with the library's class
// table, with the model files on the search path.
class RecognizerModules : public ::testing::Test {
protected:
    RecognizerModules() : engine_(options())
    {
        engine_->classTable = g_module_descriptor_table;
        engine_->classCount = g_module_descriptor_count;
        ::setenv("KVE_SEARCH_PATH", kModels.c_str(), 1);
    }
    ~RecognizerModules() override
    {
        kve_fwDestroy(engine_.get()); // every module's teardown: the handles go back
        ::unsetenv("KVE_SEARCH_PATH");
    }
    static kvetest::EngineOptions options()
    {
        kvetest::EngineOptions o;
        o.heapWords = 1u << 17;
        return o;
    }

    // The load status of the layout: input wire 1, output wires 2.., the module, a layout running it.
    int32_t build(const ClassCase &c, uint32_t block, float rate = kRate, uint32_t channels = 1,
                  uint32_t modelWords = kNameWords)
    {
        kve_fwDestroy(engine_.get());
        class_ = &c;
        kvepackets::LayoutStream s;
        s.lookupTable(16);
        std::vector<uint32_t> wires = {s.wire(channels, block, rate)};
        for (uint32_t k = 0; k < c.outputs; ++k)
            wires.push_back(s.wire(1, block, rate));
        std::vector<uint32_t> args(c.publicCount, 0);
        args[static_cast<size_t>(c.modelLen)] = modelWords;
        args[static_cast<size_t>(c.searchLen)] = kNameWords;
        module_ = s.module(c.classId, 1u | (c.outputs << 8), wires, args);
        s.place(s.layout(1), 0, {module_});
        std::vector<uint32_t> buffer(KVE_LOADER_BUFFER_WORDS);
        kve_fwPacketInit(buffer.data(), static_cast<uint32_t>(buffer.size()));
        uint32_t offset = 0;
        return kve_fwPacketExecuteArray(engine_.get(), s.words().data(), static_cast<uint32_t>(s.words().size()),
                                        &offset);
    }
    uint32_t member(int variable) const { return KVE_MEMBER_ADDRESS(module_, 8 + variable); }
    // Set's result for a name written into a file array, with the Set call its variable's bit makes.
    int32_t writeName(int variable, const std::vector<uint32_t> &words)
    {
        return kve_fwSetValuesSetCall(engine_.get(), member(variable) | KVE_MEMBER_DEREF, 0,
                                      1u << (8 + variable), static_cast<uint32_t>(words.size()), words.data(), 0);
    }
    std::string path(const std::string &file) const { return class_->onSearchPath ? file : kModels + "/" + file; }
    int32_t writeModel(const std::string &file = "spot.model")
    {
        return writeName(class_->modelFile, nameWords(path(file)));
    }
    int32_t writeSearch(const std::string &file = "spot.search")
    {
        return writeName(class_->searchFile, nameWords(path(file)));
    }
    int32_t read(int variable)
    {
        int32_t s = KVE_OK;
        const uint32_t v = kve_fwFetchValue(engine_.get(), member(variable), &s, 0);
        return s == KVE_OK ? static_cast<int32_t>(v) : kNotRead;
    }
    float readFloat(int variable) { return kvetest::floatOf(static_cast<uint32_t>(read(variable))); }
    // A value write as a host makes it: Set with the host's mask, or with the mask given.
    int32_t write(int variable, uint32_t value, uint32_t mask = KVE_MASK_HOST)
    {
        return kve_fwSetValueSetCall(engine_.get(), member(variable), value, mask, 0, 0);
    }
    int32_t status() { return read(class_->status); }
    GenericWire *wireOf(uint32_t k)
    {
        KVEObject *o = nullptr;
        uint32_t cls = 0;
        EXPECT_EQ(kve_fwGetObjectByID(engine_.get(), 1 + k, &o, &cls), KVE_OK);
        return reinterpret_cast<GenericWire *>(o);
    }
    uint32_t block() { return kve::kit::blockSize(wireOf(0)); }
    ClassModule *moduleOf()
    {
        KVEObject *o = nullptr;
        uint32_t cls = 0;
        EXPECT_EQ(kve_fwGetObjectByID(engine_.get(), module_, &o, &cls), KVE_OK);
        return reinterpret_cast<ClassModule *>(o);
    }
    // Output k's first word; every word of its block must hold the same.
    uint32_t output(uint32_t k)
    {
        GenericWire *w = wireOf(k);
        const auto *words = static_cast<const uint32_t *>(w->buffer);
        for (uint32_t i = 1; i < kve::kit::wireWords(w); ++i)
            EXPECT_EQ(words[i], words[0]) << "output " << k << " word " << i;
        return words[0];
    }
    int32_t flag() { return static_cast<int32_t>(output(1)); }
    float scoreOut() { return kvetest::floatOf(output(2)); }
    // One block of the samples from `from` on (zeros past their end) through the layout.
    void pump(const Samples &x, size_t from)
    {
        GenericWire *in = wireOf(0);
        auto *words = static_cast<int32_t *>(in->buffer);
        for (uint32_t i = 0; i < block(); ++i) {
            const int16_t v = from + i < x.size() ? x[from + i] : int16_t{0};
            words[i] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(v)) << 16);
        }
        ASSERT_EQ(kve_fwPump(engine_.get(), 0), KVE_OK);
    }

    kvetest::TestEngine engine_;
    const ClassCase *class_ = &kQhvos;
    uint32_t module_ = 0;
};

TEST_F(RecognizerModules, ClassRecordsHaveTheLayoutHostsAddress)
{
    for (const ClassCase *c : kAll) {
        SCOPED_TRACE(c->name);
        EXPECT_EQ(c->record->classId, c->classId);
        EXPECT_EQ(c->record->countWord, c->countWord);
        EXPECT_EQ(c->record->floatMask, c->floatMask);
        EXPECT_EQ(c->record->bypass, &IOMatchUpModule_Bypass);
        EXPECT_EQ(c->record->get, nullptr);
        bool inTable = false;
        for (uint32_t k = 0; k < g_module_descriptor_count; ++k)
            inTable = inTable || g_module_descriptor_table[k] == c->record;
        EXPECT_TRUE(inTable);
    }
}

TEST_F(RecognizerModules, ConstructionRefusesAudioTheWorkBufferCannotHold)
{
    const struct {
        const ClassCase *c;
        uint32_t channels, block;
        int32_t status;
    } cases[] = {
        {&kLumenspeak, 1, 10080, KVE_OK}, {&kLumenspeak, 1, 10081, KVE_E_ARG_COUNT},
        {&kLumenspeak, 2, 160, KVE_E_ARG_COUNT}, {&kV5, 1, 10080, KVE_OK},
        {&kV5, 1, 10081, KVE_E_ARG_COUNT}, {&kV5, 2, 160, KVE_E_ARG_COUNT},
        // One block of work buffer, whatever its length.
        {&kQhvos, 1, 16000, KVE_OK}, {&kQhvos, 2, 160, KVE_E_ARG_COUNT},
        {&kQhvos, 0, 160, KVE_E_ARG_COUNT},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.c->name) + " " + std::to_string(k.channels) + "x" + std::to_string(k.block));
        EXPECT_EQ(build(*k.c, k.block, kRate, k.channels), k.status);
        if (k.status == KVE_OK) {
            EXPECT_EQ(status(), 0);
        }
    }
}

TEST_F(RecognizerModules, SearchWrittenBeforeTheModelLatchesMinusTwelve)
{
    const Samples quiet(3 * 160, 0);
    for (const ClassCase *c : kAll) {
        SCOPED_TRACE(c->name);
        ASSERT_EQ(build(*c, 160), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        EXPECT_EQ(status(), -12);
        // The latch holds through a complete, correct pair of files; Process only reports it.
        EXPECT_EQ(writeModel(), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        EXPECT_EQ(status(), -12);
        for (size_t b = 0; b < 3; ++b) {
            pump(quiet, b * 160);
            EXPECT_EQ(flag(), -12);
        }
    }
}

TEST_F(RecognizerModules, InputRateOtherThanTheModelsLatchesMinusFourteen)
{
    const Samples quiet(3 * 160, 0);
    for (const ClassCase *c : kAll) {
        SCOPED_TRACE(c->name);
        ASSERT_EQ(build(*c, 160, 22050.0f), KVE_OK);
        EXPECT_EQ(writeModel(), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        EXPECT_EQ(status(), -14);
        GenericWire *score = wireOf(2);
        static_cast<float *>(score->buffer)[0] = 7.0f;
        for (size_t b = 0; b < 3; ++b) {
            pump(quiet, b * 160);
            EXPECT_EQ(flag(), -14);
        }
        EXPECT_EQ(static_cast<float *>(score->buffer)[0], 7.0f) << "nothing is piped";
    }
}

TEST_F(RecognizerModules, BoundModulesPipeSilenceWithoutResults)
{
    const Samples quiet(20 * 160, 0);
    for (const ClassCase *c : kAll) {
        SCOPED_TRACE(c->name);
        ASSERT_EQ(build(*c, 160), KVE_OK);
        EXPECT_EQ(writeModel(), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        EXPECT_EQ(status(), 0);
        for (size_t b = 0; b < 20; ++b) {
            pump(quiet, b * 160);
            EXPECT_EQ(flag(), 0);
            EXPECT_EQ(scoreOut(), 0.0f);
            EXPECT_GE(status(), 0);
            EXPECT_LE(status(), 6);
            EXPECT_NE(status(), 3);
        }
        if (c->blockCount >= 0) {
            EXPECT_EQ(read(c->blockCount), 20);
        }
    }
}

TEST_F(RecognizerModules, MissingOrUnterminatedFileNamesLeaveTheModuleFailingEachBlock)
{
    // A copy of the model under a name of two words, in a directory searched before the models': filling its array
    // without a zero it is not found; with room for its zero it is.
    const fs::path dir = fs::temp_directory_path() / ("kve_modules_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(kModels + "/spot.model", dir / "spot.mdl", fs::copy_options::overwrite_existing);
    ::setenv("KVE_SEARCH_PATH", (dir.string() + "|" + kModels).c_str(), 1);
    // An absolute path to it of whole words: the slashes before the name pad it.
    std::string absolute = dir.string() + "/spot.mdl";
    absolute.insert(dir.string().size(), std::string((4 - absolute.size() % 4) % 4, '/'));
    const struct {
        const ClassCase *c;
        std::string name;
        bool filled;
        int32_t result, status;
    } cases[] = {
        {&kV5, "absent.model", false, KVE_OK, 0},
        {&kV5, "spot.mdl", true, KVE_OK, 0},
        {&kQhvos, "absent.model", false, -50, 0},
        {&kQhvos, "spot.mdl", true, -50, 0},
        {&kLumenspeak, kModels + "/absent.model", false, KVE_OK, -11},
        {&kLumenspeak, absolute, true, KVE_OK, -11},
    };
    const Samples quiet(2 * 160, 0);
    for (const auto &k : cases) {
        SCOPED_TRACE(std::string(k.c->name) + " " + k.name);
        const std::vector<uint32_t> words = k.filled ? filledWords(k.name) : nameWords(k.name);
        ASSERT_EQ(build(*k.c, 160, kRate, 1, static_cast<uint32_t>(words.size())), KVE_OK);
        EXPECT_EQ(writeName(k.c->modelFile, words), k.result);
        EXPECT_EQ(status(), k.status);
        if (k.status == 0) {
            for (size_t b = 0; b < 2; ++b) {
                pump(quiet, b * 160);
                EXPECT_EQ(flag(), -1);
                EXPECT_EQ(scoreOut(), -1.0f);
                EXPECT_EQ(status(), -1);
            }
        }
        if (k.filled) {
            // The same name with room for its zero.
            ASSERT_EQ(build(*k.c, 160, kRate, 1, static_cast<uint32_t>(words.size() + 1)), KVE_OK);
            EXPECT_EQ(writeName(k.c->modelFile, nameWords(k.name, 0)), KVE_OK);
            EXPECT_EQ(writeSearch(), KVE_OK);
            EXPECT_EQ(status(), 0);
        }
    }
    fs::remove_all(dir);
}

TEST_F(RecognizerModules, ClearDetectedRunsOnlyOnItsOwnBit)
{
    for (const ClassCase *c : {&kV5, &kQhvos}) {
        SCOPED_TRACE(c->name);
        ASSERT_EQ(build(*c, 160), KVE_OK);
        EXPECT_EQ(write(c->detected, 1), KVE_OK);
        // A host's value write runs only the final step, even for clearDetected.
        EXPECT_EQ(write(c->clearDetected, 1), KVE_OK);
        EXPECT_EQ(read(c->detected), 1);
        EXPECT_EQ(read(c->clearDetected), 1);
        EXPECT_EQ(write(c->clearDetected, 1, 1u << (8 + c->clearDetected)), KVE_OK);
        EXPECT_EQ(read(c->detected), 0);
        EXPECT_EQ(read(c->clearDetected), 0);
        // Zero written with the bit clears nothing.
        EXPECT_EQ(write(c->detected, 1), KVE_OK);
        EXPECT_EQ(write(c->clearDetected, 0, 1u << (8 + c->clearDetected)), KVE_OK);
        EXPECT_EQ(read(c->detected), 1);
    }
}

TEST_F(RecognizerModules, RewritingFilesAndRecomputingReleaseWhatTheyReplace)
{
    // Run under the leak checker: every recognizer, search and session replaced here must be released, and the
    // last ones at teardown.
    const Samples quiet(4 * 160, 0);
    for (const ClassCase *c : kAll) {
        SCOPED_TRACE(c->name);
        ASSERT_EQ(build(*c, 160), KVE_OK);
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(writeModel(), KVE_OK);
            EXPECT_EQ(writeSearch(), KVE_OK);
            EXPECT_EQ(writeSearch(), KVE_OK);
        }
        EXPECT_EQ(writeModel(), KVE_OK); // drops the search made for the old model
        EXPECT_EQ(writeSearch(), KVE_OK);
        EXPECT_EQ(status(), 0);
        pump(quiet, 0);
        EXPECT_EQ(flag(), 0);
        // A search rewritten alone leaves no recognizer on a freed decoder.
        EXPECT_EQ(writeName(c->searchFile, nameWords(path("commands.search"))), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        pump(quiet, 160);
        EXPECT_EQ(flag(), 0);
        // Recomputing everything leaves only a fresh session: Process pipes into no recognizer until the files
        // are written again.
        ASSERT_EQ(moduleOf()->classRecord->set(moduleOf(), KVE_MASK_ALL), KVE_OK);
        pump(quiet, 320);
        EXPECT_EQ(flag(), -1);
        EXPECT_EQ(writeModel(), KVE_OK);
        EXPECT_EQ(writeSearch(), KVE_OK);
        pump(quiet, 480);
        EXPECT_EQ(flag(), 0);
    }
}

TEST(RecognizerModuleAlignment, SpanComesFromTheFirstBeginAndTheLastWordsEnd)
{
    using kve::recognizer_module::alignmentSpan;
    using kve::recognizer_module::samplesOf;
    const struct {
        const char *text;
        bool reads;
        int64_t begin, end;
    } cases[] = {
        {"120 480 play 0.00\n", true, 120, 480},
        {"120 480 play 0.00", true, 120, 480},
        {"40 300 open 0.00\n300 520 the 0.00\n520 910 door 0.00\n", true, 40, 910},
        {"120 480 play\n", false, 0, 0},  // two spaces
        {"x 480 play 0.00\n", false, 0, 0}, // no begin
        {"120 y play 0.00\n", false, 0, 0}, // no end
        {"", false, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        int64_t begin = -1, end = -1;
        ASSERT_EQ(alignmentSpan(c.text, &begin, &end), c.reads);
        if (c.reads) {
            EXPECT_EQ(begin, c.begin);
            EXPECT_EQ(end, c.end);
        }
    }
    EXPECT_FALSE(alignmentSpan(nullptr, nullptr, nullptr));
    // With no latency a word from 120 to 480 ms lasts 5760 samples at 16 kHz; milliseconds follow the input's rate.
    EXPECT_EQ(samplesOf(480 - 120, 16000), 5760);
    EXPECT_EQ(samplesOf(480 - 120, 8000), 2880);
    EXPECT_EQ(samplesOf(480 - 120, 44100), 15876);
}

// Speech in a voice the model never heard: the three phrases among other words of its vocabulary.
const std::vector<std::string> kPhrases = {"play music", "lights off", "open the door"};
const std::vector<std::string> kOthers = {"what time is it", "kitchen window", "call mother tomorrow"};
const speech_render::Voice kVoice = {"en-us+m4", 160, 50};

speech_render::Stream phraseStream()
{
    speech_render::StreamShape shape;
    shape.rate = kRate;
    shape.minGap = 0.6;
    shape.maxGap = 0.9;
    shape.seed = 41;
    speech_render::Stream stream =
        speech_render::compose(kVoice, speech_render::phrasesAmong(kPhrases, kOthers, 1, 1, 41), shape);
    // A quiet room, as the model was trained in: never digital silence.
    stream.samples = speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 30.0, 41);
    return stream;
}

// A spot as its block reports it: samples piped up to the end of that block, score, and the phrase's start and
// length in samples (start counted from the stream's beginning).
struct Spot {
    size_t piped;
    float score;
    int64_t start, length;
    std::string text;
    bool operator==(const Spot &o) const
    {
        return piped == o.piped && score == o.score && start == o.start && length == o.length;
    }
};

void PrintTo(const Spot &s, std::ostream *os)
{
    *os << "{at " << s.piped << ", score " << s.score << ", start " << s.start << ", length " << s.length << " "
        << s.text << "}";
}

struct Handles {
    qhvSession_t *session = qhvSessionCreate();
    qhvRecog_t *recog = nullptr;
    qhvSearch_t *search = nullptr;
    ~Handles()
    {
        qhvRecogDestroy(recog);
        qhvSearchDestroy(search);
        qhvSessionDestroy(session);
    }
};

// How a module class binds its recognizer: with the speech detector, in which mode, and whether it resets the
// recognizer after each result and reports the result's span.
struct Binding {
    uint8_t detector = 1;
    uint8_t mode = 2;
    bool spans = true;
};

// The committed model and search files a spotter reads: the keyword model the module cases use, or the phone model
// the keyword-spotter layout names.
struct ModelFiles {
    const char *model;
    const char *search;
};
constexpr ModelFiles kKeywordModel = {"spot.model", "spot.search"};
constexpr ModelFiles kLayoutModel = {"phones.model", "phones.search"};

// The spots of the audio piped block by block through the recognizer's own calls, bound as a module binds it.
std::vector<Spot> directSpots(const Samples &x, uint32_t block, const Binding &binding = {},
                              const ModelFiles &files = kKeywordModel)
{
    Handles h;
    h.recog = qhvRecogCreateFromFile(h.session, (kModels + "/" + files.model).c_str(), 10080, 65535,
                                     binding.detector);
    h.search = qhvSearchCreateFromFile(h.session, h.recog, (kModels + "/" + files.search).c_str(), 1);
    EXPECT_EQ(qhvPhrasespotConfigSet(h.session, h.recog, h.search, PS_DELAY, 15.0f), 1);
    EXPECT_EQ(qhvRecogInit(h.session, h.recog, h.search, binding.mode), 1) << qhvGetLastError(h.session);
    std::vector<Spot> spots;
    size_t since = 0;
    for (size_t at = 0; at + block <= x.size(); at += block) {
        uint16_t status = 0;
        EXPECT_EQ(qhvRecogPipe(h.session, h.recog, block, x.data() + at, 2, &status), 1);
        if (status != 3)
            continue;
        float score = 0;
        char *text = nullptr, *align = nullptr;
        EXPECT_EQ(qhvRecogResult(h.session, h.recog, &score, &text, &align, nullptr, nullptr, nullptr, nullptr,
                                 nullptr),
                  1);
        spots.push_back({at + block, score, 0, 0, text ? text : ""});
        if (!binding.spans)
            continue;
        int64_t begin = 0, end = 0;
        EXPECT_TRUE(kve::recognizer_module::alignmentSpan(align, &begin, &end)) << (align ? align : "(null)");
        spots.back().start = static_cast<int64_t>(since) + 16 * begin;
        spots.back().length = 16 * (end - begin);
        EXPECT_EQ(qhvRecogReset(h.session, h.recog), 1);
        since = at + block;
    }
    return spots;
}

TEST_F(RecognizerModules, SpottedPhrasesAreReportedAsTheRecognizersCallsReportThem)
{
    const speech_render::Stream stream = phraseStream();
    ASSERT_FALSE(stream.samples.empty());
    constexpr uint32_t kBlock = 160;
    const std::vector<Spot> direct = directSpots(stream.samples, kBlock);
    // Each phrase once, in the order said.
    ASSERT_EQ(direct.size(), kPhrases.size());
    const std::vector<Placed> said = stream.phrases();
    for (size_t k = 0; k < said.size(); ++k)
        EXPECT_EQ(direct[k].text, said[k].text);
    const struct {
        const ClassCase *c;
        float latencyMs;
    } cases[] = {{&kV5, 0.0f}, {&kQhvos, 25.0f}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.c->name);
        ASSERT_EQ(build(*k.c, kBlock), KVE_OK);
        ASSERT_EQ(writeModel(), KVE_OK);
        ASSERT_EQ(writeSearch(), KVE_OK);
        ASSERT_EQ(write(k.c->latencyMs, kvetest::bitsOf(k.latencyMs)), KVE_OK);
        const int64_t latency = static_cast<int64_t>(k.latencyMs * kRate / 1000);
        std::vector<Spot> reported;
        size_t inPhrase = 0, inPhraseFrom = 0;
        for (size_t at = 0; at + kBlock <= stream.samples.size(); at += kBlock) {
            pump(stream.samples, at);
            const size_t piped = at + kBlock;
            if (flag() == 1) {
                const auto start = static_cast<int32_t>(output(3)), length = static_cast<int32_t>(output(4));
                // Start counts back from the end of this block, both carry the latency.
                reported.push_back({piped, scoreOut(), static_cast<int64_t>(piped) - start + latency,
                                    length - latency, ""});
                EXPECT_EQ(read(k.c->detected), 1);
                EXPECT_EQ(readFloat(k.c->score), scoreOut());
                EXPECT_EQ(read(k.c->blockCount), 0);
                inPhrase = static_cast<size_t>(start);
                inPhraseFrom = at;
            }
            // The in-phrase flag stays up, from the spot's block on, for the phrase's start back from the spot.
            if (output(5) == 0 && inPhrase != 0) {
                EXPECT_GE(at - inPhraseFrom, inPhrase);
                EXPECT_LE(at - inPhraseFrom, inPhrase + 2 * kBlock);
                inPhrase = 0;
            }
        }
        EXPECT_EQ(reported, direct);
    }
    // The first form binds without the detector, reports flag and score only and never resets the recognizer.
    const std::vector<Spot> plain = directSpots(stream.samples, kBlock, {0, 0, false});
    EXPECT_EQ(plain.size(), kPhrases.size());
    ASSERT_EQ(build(kLumenspeak, kBlock), KVE_OK);
    ASSERT_EQ(writeModel(), KVE_OK);
    ASSERT_EQ(writeSearch(), KVE_OK);
    std::vector<Spot> reported;
    for (size_t at = 0; at + kBlock <= stream.samples.size(); at += kBlock) {
        pump(stream.samples, at);
        if (flag() == 1) {
            reported.push_back({at + kBlock, scoreOut(), 0, 0, ""});
            EXPECT_EQ(readFloat(kLumenspeak.score), scoreOut());
        }
    }
    EXPECT_EQ(reported, plain);
}

TEST_F(RecognizerModules, ReportedPhrasesLieNearWhereTheyWereSaid)
{
    const speech_render::Stream stream = phraseStream();
    ASSERT_FALSE(stream.samples.empty());
    constexpr uint32_t kBlock = 480;
    ASSERT_EQ(build(kQhvos, kBlock), KVE_OK);
    ASSERT_EQ(writeModel(), KVE_OK);
    ASSERT_EQ(writeSearch(), KVE_OK);
    std::vector<std::pair<int64_t, int64_t>> spans; // start and length in samples
    for (size_t at = 0; at + kBlock <= stream.samples.size(); at += kBlock) {
        pump(stream.samples, at);
        if (flag() == 1)
            spans.emplace_back(static_cast<int64_t>(at + kBlock) - static_cast<int32_t>(output(3)),
                               static_cast<int32_t>(output(4)));
    }
    const std::vector<Placed> said = stream.phrases();
    ASSERT_EQ(spans.size(), said.size());
    // The module spots 15 ms after a phrase may end: the committed model then reports a phrase's start a phone late
    // (up to 200 ms) and cuts its last words short, by up to 650 ms for the three words of "open the door". The
    // start is held to 250 ms and the length to 700 ms, which still catches a wrong rate or block count in the
    // module's arithmetic (each phrase lies seconds into the stream).
    for (size_t k = 0; k < said.size(); ++k) {
        SCOPED_TRACE(said[k].text);
        EXPECT_NEAR(spans[k].first, static_cast<double>(said[k].at.begin), 0.250 * kRate);
        EXPECT_NEAR(spans[k].second, static_cast<double>(said[k].at.end - said[k].at.begin), 0.700 * kRate);
        std::printf("%s: start %+.0f ms, length %+.0f ms from the rendering\n", said[k].text.c_str(),
                    1000.0 * (spans[k].first - static_cast<double>(said[k].at.begin)) / kRate,
                    1000.0 * (spans[k].second - static_cast<double>(said[k].at.end - said[k].at.begin)) / kRate);
    }
}

// Runs a command line of the shell; its exit code.
int run(const std::string &command)
{
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RecognizerModules, HostProgramRaisesTheKeywordSpotterFlagForEachSpottedPhrase)
{
    // The host programs beside this program in the build tree; a build of the unit tests alone (the AArch64 run
    // under qemu) has none, and the full builds run this.
    const fs::path built = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "tools";
    if (!fs::exists(built / "kve_layout") || !fs::exists(built / "kve_host"))
        GTEST_SKIP() << "kve_layout and kve_host are not built here";
    const fs::path dir = fs::temp_directory_path() / ("kve_spotter_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string layout = (dir / "spotter.kvx").string(), in = (dir / "in.wav").string(),
                      out = (dir / "out.wav").string(), log = (dir / "log.txt").string();
    const speech_render::Stream stream = phraseStream();
    ASSERT_FALSE(stream.samples.empty());
    Handles h;
    ASSERT_EQ(qhvWaveSaveToFile(h.session, in.c_str(), stream.samples.data(), stream.samples.size(), kRate), 1);
    ASSERT_EQ(run((built / "kve_layout").string() + " keyword-spotter " + layout), 0);
    // The engine finds the model files on the search path the fixture gives.
    ASSERT_EQ(run((built / "kve_host").string() + " " + layout + " " + in + " " + out + " > " + log + " 2>&1"), 0)
        << speech_render::shellQuoted(log);
    int16_t *flags = nullptr;
    uint64_t count = 0, rate = 0;
    ASSERT_EQ(qhvWaveFromFile(h.session, out.c_str(), &flags, &count, &rate), 1) << qhvGetLastError(h.session);
    EXPECT_EQ(count, stream.samples.size());
    EXPECT_EQ(rate, static_cast<uint64_t>(kRate));
    // The flag's spans: where the output sample stands at full scale.
    std::vector<std::pair<size_t, size_t>> spans; // begin, length
    for (size_t i = 0; i < count; ++i) {
        const bool up = flags[i] > 16384;
        if (up && (spans.empty() || spans.back().first + spans.back().second != i))
            spans.emplace_back(i, 0);
        if (up)
            ++spans.back().second;
    }
    qhvFree(flags);
    // The layout's blocks (32 samples) piped straight through the calls spot the same phrases: each flag rises in
    // the block of its spot and stays up for the samples back to the phrase's start, to within two blocks; that
    // start lies in the phrase as said.
    constexpr uint32_t kLayoutBlock = 32;
    const std::vector<Spot> direct = directSpots(stream.samples, kLayoutBlock, {}, kLayoutModel);
    const std::vector<Placed> said = stream.phrases();
    ASSERT_EQ(direct.size(), said.size());
    ASSERT_EQ(spans.size(), direct.size());
    for (size_t k = 0; k < spans.size(); ++k) {
        SCOPED_TRACE(said[k].text);
        EXPECT_EQ(direct[k].text, said[k].text);
        EXPECT_EQ(spans[k].first, direct[k].piped - kLayoutBlock);
        const auto back = static_cast<size_t>(static_cast<int64_t>(direct[k].piped) - direct[k].start);
        EXPECT_GE(spans[k].second, back);
        EXPECT_LE(spans[k].second, back + 2 * kLayoutBlock);
        EXPECT_GE(direct[k].start, static_cast<int64_t>(said[k].at.begin) - 2400);
        EXPECT_LT(direct[k].start, static_cast<int64_t>(said[k].at.end));
    }
    fs::remove_all(dir);
}

} // namespace recognizer_modules_test
