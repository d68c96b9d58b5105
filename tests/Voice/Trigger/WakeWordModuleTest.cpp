// The wake-word module in an engine: it loads its model file from the search path, cuts the audio wire into
// 160-sample pushes across block boundaries and reports each detection on its three output wires. The stored image
// hmm_svm_scripted fires "ZARNI" every ten frames on any audio; the expected outputs come from the same audio pushed
// straight through the wake-word calls, placed in the block where each push completes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "kve/kve_wakeword.h"
#include "support/ModuleFixture.h"

extern "C" const kve::kit::ClassRecord<6> kve_modTiskarVetloLiteClass;

namespace wake_word_module_test {

namespace fs = std::filesystem;
using kvetest::ModuleFixture;

constexpr uint32_t kClassId = 0xBEEF7EFCu;
constexpr uint32_t kWiring = 2u | (3u << 8);
constexpr uint32_t kMaskLoad = 1024;
constexpr int kPush = 160;
const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";
const std::string kModelFile = "D.en-US.zarni.bin";

const ModClassDescriptor *const kTable[] = {&kve_modTiskarVetloLiteClass.record};

// Loud noise: the voice-activity gate stays open.
std::vector<int16_t> noise(size_t samples, uint32_t seed = 3)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, 3000.0);
    std::vector<int16_t> x(samples);
    for (int16_t &v : x)
        v = static_cast<int16_t>(std::clamp(std::lround(n(rng)), -32768L, 32767L));
    return x;
}

// For the tone model: a second of a quiet noise floor, its word "ZARNI" (a 1 kHz tone then a 2 kHz tone, 250 ms
// each, from sample 16000 to 24000), another second of floor, the same tones the other way round (from 40000), and
// a last second of floor.
std::vector<int16_t> toneWords()
{
    std::vector<int16_t> x = noise(64000, 5);
    for (int16_t &v : x)
        v = static_cast<int16_t>(v / 3);
    const struct {
        size_t start;
        double hz;
    } tones[] = {{16000, 1000.0}, {20000, 2000.0}, {40000, 2000.0}, {44000, 1000.0}};
    for (const auto &t : tones)
        for (size_t n = 0; n < 4000; ++n) {
            const double tone = 8000.0 * std::sin(2.0 * std::numbers::pi * t.hz * static_cast<double>(n) / 16000.0);
            x[t.start + n] = static_cast<int16_t>(x[t.start + n] + std::lround(tone));
        }
    return x;
}

// A detection's span as the wake-word calls report it, and the push (0-based) that reported it.
struct Detection {
    int push;
    int64_t begin, end;
    bool operator==(const Detection &) const = default;
};

std::vector<Detection> *gSeen = nullptr;
int gPush = 0;

void record(VeltoLiteDecoderHandle, const VeltoLiteResult *r)
{
    gSeen->push_back({gPush, r->beginSampleIndex, r->endSampleIndex});
}
void ignoreVad(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *) {}

std::vector<uint8_t> readFile(const fs::path &path)
{
    std::vector<uint8_t> bytes(fs::file_size(path));
    std::FILE *f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    return bytes;
}

// The detections of the audio pushed straight through the calls as the module configures its decoder.
std::vector<Detection> directDetections(const fs::path &model, const std::vector<int16_t> &audio, int32_t threshold)
{
    const std::vector<uint8_t> bytes = readFile(model);
    std::vector<uint64_t> image(bytes.size() / 8 + 1);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    VeltoLiteModelAttributes attributes{};
    EXPECT_EQ(VeltoLite_GetModelAttributes(image.data(), bytes.size(), &attributes), 0);
    std::vector<uint64_t> memory(attributes.requiredDecoderMem / 8 + 1);
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    config.detectionCallback = record;
    config.vadCallback = ignoreVad;
    config.useVad = 1;
    config.model = image.data();
    config.sizeofModel = bytes.size();
    config.decoderMem = memory.data();
    config.sizeofDecoderMem = memory.size() * 8;
    std::vector<Detection> seen;
    gSeen = &seen;
    VeltoLiteSessionInfo info{};
    VeltoLiteDecoderHandle handle = nullptr;
    EXPECT_EQ(VeltoLiteDecoder_Initialize(&config, &info, &handle), 0);
    VeltoLiteDecoder_SetDetectionThreshold(handle, nullptr, threshold);
    seen.clear();
    for (gPush = 0; (gPush + 1) * kPush <= static_cast<int>(audio.size()); ++gPush)
        EXPECT_EQ(VeltoLiteDecoder_PushAudioSamples(handle, audio.data() + gPush * kPush, kPush), 0);
    gSeen = nullptr;
    VeltoLiteDecoder_Destroy(&handle);
    return seen;
}

// What the three output wires hold after each block.
struct Outputs {
    int32_t detected, sinceBegin, sinceEnd;
    bool operator==(const Outputs &) const = default;
};

void PrintTo(const Outputs &o, std::ostream *os)
{
    *os << "{" << o.detected << ", " << o.sinceBegin << ", " << o.sinceEnd << "}";
}

// The outputs the module must give for blocks of `block` samples: a push completes in the block holding its last
// sample; the block's last detection sets outputs 1 and 2, counted back from the block's end; the values hold over.
std::vector<Outputs> expectedOutputs(const std::vector<Detection> &detections, int block, int blocks)
{
    std::vector<Outputs> out(static_cast<size_t>(blocks), Outputs{0, 0, 0});
    for (const Detection &d : detections) {
        const int b = ((d.push + 1) * kPush - 1) / block;
        const int64_t total = static_cast<int64_t>(b + 1) * block;
        out[static_cast<size_t>(b)] = {1, static_cast<int32_t>(total - d.begin), static_cast<int32_t>(total - d.end)};
    }
    for (size_t b = 1; b < out.size(); ++b)
        if (out[b].detected == 0)
            out[b] = {0, out[b - 1].sinceBegin, out[b - 1].sinceEnd};
    return out;
}

class WakeWordModule : public ModuleFixture {
protected:
    void SetUp() override
    {
        useTable(kTable);
        dir_ = fs::temp_directory_path() / ("kve_wake_word_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        ::setenv("KVE_SEARCH_PATH", dir_.c_str(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("KVE_SEARCH_PATH");
        fs::remove_all(dir_);
    }
    fs::path install(const fs::path &image)
    {
        fs::copy_file(image, dir_ / kModelFile, fs::copy_options::overwrite_existing);
        return dir_ / kModelFile;
    }
    // The module on a one-channel audio wire of `block` samples, constructed and set as a layout builds it.
    void build(uint32_t block)
    {
        audio_ = engine_.wire(1, block);
        threshold_ = engine_.wire(1, 1);
        for (GenericWire *&w : outputs_)
            w = engine_.wire(1, 1);
        module_ = ModuleFixture::build(kClassId, kWiring, {audio_, threshold_, outputs_[0], outputs_[1], outputs_[2]},
                                       {16, 0});
        ASSERT_NE(module_, nullptr);
        set(module_);
        setThreshold(500);
    }
    void setThreshold(int32_t value) { data<int32_t>(threshold_)[0] = value; }
    int32_t status() const
    {
        int32_t v;
        std::memcpy(&v, reinterpret_cast<const uint8_t *>(module_) + kve_modTiskarVetloLiteClass.offsets[1], sizeof v);
        return v;
    }
    int32_t load() { return module_->classRecord->set(module_, kMaskLoad); }
    // Runs the audio through from sample `from`, one block at a time; the outputs after each block.
    std::vector<Outputs> run(const std::vector<int16_t> &x, size_t from, int blocks)
    {
        const uint32_t n = kve::kit::blockSize(audio_);
        std::vector<Outputs> out;
        for (int b = 0; b < blocks; ++b) {
            for (uint32_t i = 0; i < n; ++i)
                data<int32_t>(audio_)[i] = static_cast<int32_t>(
                    static_cast<uint32_t>(static_cast<uint16_t>(x[from + static_cast<size_t>(b) * n + i])) << 16);
            pump(module_);
            out.push_back(
                {data<int32_t>(outputs_[0])[0], data<int32_t>(outputs_[1])[0], data<int32_t>(outputs_[2])[0]});
        }
        return out;
    }
    // The outputs with the span of blocks that detected nothing cleared: what a block itself reports.
    static std::vector<Outputs> ownSpans(std::vector<Outputs> outputs)
    {
        for (Outputs &o : outputs)
            if (o.detected == 0)
                o = {0, 0, 0};
        return outputs;
    }
    static int detecting(const std::vector<Outputs> &outputs)
    {
        return static_cast<int>(
            std::count_if(outputs.begin(), outputs.end(), [](const Outputs &o) { return o.detected == 1; }));
    }

    fs::path dir_;
    GenericWire *audio_ = nullptr;
    GenericWire *threshold_ = nullptr;
    GenericWire *outputs_[3] = {};
    ClassModule *module_ = nullptr;
};

TEST_F(WakeWordModule, DetectionsLandInTheBlockWherePushCompletesWithTheSpanCountedFromTheBlocksEnd)
{
    const fs::path model = install(kImages + "hmm_svm_scripted.bin");
    for (int block : {32, 100, 160, 256}) {
        SCOPED_TRACE(block);
        const int blocks = 60 * kPush / block;
        const std::vector<int16_t> x = noise(static_cast<size_t>(blocks) * block);
        const std::vector<Detection> direct = directDetections(model, x, 500);
        ASSERT_GE(direct.size(), 4u);
        build(static_cast<uint32_t>(block));
        EXPECT_EQ(status(), -1);
        ASSERT_EQ(load(), 0);
        EXPECT_EQ(status(), 0);
        EXPECT_EQ(run(x, 0, blocks), expectedOutputs(direct, block, blocks));
        EXPECT_EQ(status(), 0);
    }
}

TEST_F(WakeWordModule, ThresholdInputIsClampedToOneThroughAThousand)
{
    // The decoder refuses a threshold outside 1..1000; the module uses the nearest end instead and keeps running.
    const fs::path model = install(kImages + "hmm_svm_scripted.bin");
    const std::vector<int16_t> x = noise(60 * kPush);
    // The high end detects later than the model's own threshold (through the escalation); a refused update would
    // latch the decoder's code and silence the module.
    ASSERT_NE(directDetections(model, x, 1000), directDetections(model, x, 500));
    build(kPush);
    for (int32_t input : {-7, 0, 1, 1000, 5000, 1 << 30}) {
        SCOPED_TRACE(input);
        const std::vector<Detection> direct = directDetections(model, x, std::clamp(input, 1, 1000));
        ASSERT_EQ(load(), 0); // a fresh decoder for each case
        setThreshold(input);
        EXPECT_EQ(ownSpans(run(x, 0, 60)), ownSpans(expectedOutputs(direct, kPush, 60)));
        EXPECT_EQ(status(), 0);
    }
}

TEST_F(WakeWordModule, ReloadMidStreamRebuildsTheDecoderInTheSameHeapBlocks)
{
    install(kImages + "hmm_svm_scripted.bin");
    const std::vector<int16_t> x = noise(80 * kPush);
    build(100);
    ASSERT_EQ(load(), 0);
    const std::vector<Outputs> before = run(x, 0, 40);
    EXPECT_GT(detecting(before), 0);
    const uint32_t used[3] = {engine_->heap1Used, engine_->heap2Used, engine_->heap3Used};
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(engine_->heap1Used, used[0]);
    EXPECT_EQ(engine_->heap2Used, used[1]);
    EXPECT_EQ(engine_->heap3Used, used[2]);
    // After the reload the module behaves as a fresh one fed the rest of the audio.
    const std::vector<Outputs> after = run(x, 4000, 40);
    build(100);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(ownSpans(after), ownSpans(run(x, 4000, 40)));
    EXPECT_GT(detecting(after), 0);
    EXPECT_EQ(status(), 0);
}

TEST_F(WakeWordModule, MissingModelFileLeavesTheModuleSilent)
{
    build(160);
    data<int32_t>(outputs_[0])[0] = 7;
    EXPECT_EQ(load(), -43);
    EXPECT_EQ(status(), -1);
    const std::vector<Outputs> out = run(noise(30 * kPush), 0, 30);
    for (const Outputs &o : out)
        EXPECT_EQ(o, (Outputs{7, 0, 0}));
    // A model placed later loads on the next request.
    install(kImages + "hmm_svm_scripted.bin");
    EXPECT_EQ(load(), 0);
    EXPECT_GT(detecting(run(noise(30 * kPush), 0, 30)), 0);
}

TEST_F(WakeWordModule, ModelWhoseKeywordHasNoSvmKeepsDetectingAfterTheFirstBlock)
{
    // The scripted model with its SVMs and second keyword dropped, written by the image generator.
    const fs::path written = dir_ / "without_svm.bin";
    const std::string command = "/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" KVE_TESTS_DIR "/../tools'); "
                                "import gen_wakeword_image as g; m = g.scripted_hmm_svm_model(); "
                                "m['HSSP'].update(has_first_svm=0, has_second_hmm=0, has_second_svm=0); "
                                "g.write(sys.argv[1], g.encode(m))\" " +
                                written.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    install(written);
    const std::vector<int16_t> x = noise(60 * kPush);
    const std::vector<Detection> direct = directDetections(written, x, 500);
    ASSERT_GE(direct.size(), 3u);
    build(kPush);
    ASSERT_EQ(load(), 0);
    EXPECT_EQ(run(x, 0, 60), expectedOutputs(direct, kPush, 60));
    EXPECT_EQ(status(), 0);
}

TEST_F(WakeWordModule, ToneModelWithoutSvmDetectsItsWordWhereItIsAndNothingElse)
{
    // The scripted model fires on any audio; the tone model's word lies at a known place. Without an SVM the
    // threshold update the module sends every block is refused, and the module must go on listening past the
    // first block to hear the word, once, with outputs 1 and 2 counting back to its tones; the reversed tones
    // later in the stream are not the word.
    const fs::path model = install(kImages + "tone_no_svm.bin");
    const std::vector<int16_t> x = toneWords();
    constexpr int kBlock = 100;
    const int blocks = static_cast<int>(x.size()) / kBlock;
    build(kBlock);
    ASSERT_EQ(load(), 0);
    const std::vector<Outputs> out = run(x, 0, blocks);
    EXPECT_EQ(status(), 0);
    ASSERT_EQ(detecting(out), 1);
    EXPECT_EQ(out, expectedOutputs(directDetections(model, x, 500), kBlock, blocks));
    const auto at = std::find_if(out.begin(), out.end(), [](const Outputs &o) { return o.detected == 1; });
    const int64_t total = (at - out.begin() + 1) * int64_t{kBlock};
    const int64_t begin = total - at->sinceBegin, end = total - at->sinceEnd;
    // The first window of the span reaches into the first tone; the last starts within a window of the second's end.
    EXPECT_GT(begin, 16000 - 400);
    EXPECT_LE(begin, 16000 + kPush);
    EXPECT_LE(end, 24000);
    EXPECT_GT(end, 24000 - 400);
}

// A model image that cannot be used is refused by Set's code with one line on standard error that names the file and
// says what was wrong with it; the module then stays silent, as without an image. A FIFO or a device is refused
// unread: its open would wait for a writer, or its reads never end.
TEST_F(WakeWordModule, UnusableModelImagesAreRefusedNamingTheFile)
{
    const std::vector<uint8_t> good = readFile(kImages + "hmm_svm_scripted.bin");
    const fs::path path = dir_ / kModelFile;
    auto write = [&](std::vector<uint8_t> bytes) {
        return [&path, bytes] {
            std::FILE *f = std::fopen(path.c_str(), "wb");
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
            std::fclose(f);
        };
    };
    std::vector<uint8_t> noiseBytes(good.size());
    std::mt19937 rng(7);
    for (uint8_t &b : noiseBytes)
        b = static_cast<uint8_t>(rng() & 0xFFu);
    const struct {
        const char *what;
        std::function<void()> make;
        int32_t result;
        std::string says; // after the file's path; the whole line for a missing image
    } cases[] = {
        {"a missing image", [] {}, -43,
         "TiskarVetloLite: the model image D.en-US.zarni.bin is neither at /home/root/tiskar_files/D.en-US.zarni.bin "
         "nor in the working directory or a folder of KVE_SEARCH_PATH"},
        {"an empty image", write({}), -45, "cannot be used: the file is empty"},
        {"an image cut in half", write(std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)), -74,
         "cannot be used: "},
        {"random bytes as the image", write(noiseBytes), -74, "cannot be used: "},
        {"a FIFO as the image", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, -43,
         "cannot be used: a FIFO, not a regular file"},
        {"/dev/urandom as the image", [&] { fs::create_symlink("/dev/urandom", path); }, -43,
         "cannot be used: a character device, not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        c.make();
        build(160);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(load(), c.result);
        const std::string said = ::testing::internal::GetCapturedStderr();
        const std::string line = c.result == -43 && !fs::exists(path) && !fs::is_symlink(path)
                                     ? c.says
                                     : "TiskarVetloLite: the model image " + path.string() + " " + c.says;
        EXPECT_NE(said.find(line), std::string::npos) << "no \"" << line << "\" in\n" << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(status(), 0);
        data<int32_t>(outputs_[0])[0] = 7;
        for (const Outputs &o : run(noise(10 * kPush), 0, 10))
            EXPECT_EQ(o, (Outputs{7, 0, 0}));
    }
}

// A bit flipped in an image may land where the image's check reads (chunk headers, sizes, versions) or in a weight,
// which leaves a usable image: a flip the check catches is refused with the file named, the others load.
TEST_F(WakeWordModule, BitFlipsTheImageCheckCatchesAreRefusedNamingTheFile)
{
    const std::vector<uint8_t> good = readFile(kImages + "hmm_svm_scripted.bin");
    constexpr int kFlips = 12;
    int refused = 0;
    // One module, reloaded for each image: a reload reuses its heap blocks.
    build(160);
    for (int k = 0; k < kFlips; ++k) {
        std::vector<uint8_t> bytes = good;
        std::mt19937 rng(1000 + static_cast<uint32_t>(k));
        const size_t bit = rng() % (bytes.size() * 8);
        bytes[bit / 8] = static_cast<uint8_t>(bytes[bit / 8] ^ (1u << (bit % 8)));
        const fs::path path = dir_ / kModelFile;
        std::FILE *f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        SCOPED_TRACE("bit " + std::to_string(bit));
        ::testing::internal::CaptureStderr();
        const int32_t result = load();
        const std::string said = ::testing::internal::GetCapturedStderr();
        if (result == 0) {
            EXPECT_EQ(said, "");
            continue;
        }
        ++refused;
        EXPECT_EQ(result, -74);
        EXPECT_EQ(said.rfind("TiskarVetloLite: the model image " + path.string() + " cannot be used: ", 0), 0u) << said;
    }
    std::printf("%d of %d bit flips refused\n", refused, kFlips);
}

} // namespace wake_word_module_test
