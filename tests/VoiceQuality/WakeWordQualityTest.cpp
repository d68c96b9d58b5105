// The trained "zarni" models on speech they never heard: held-out voices saying the keyword alone, 2 s of noise
// before it and 1.5 s after, in white and in pink noise at 20 dB SNR (speech at -16 dBFS over its voiced part: the
// front end hears little below -40 dBFS, so quieter speech would put its noise, pink above all, below its floor); and
// five minutes of the same voices saying everyday words and sentences with pauses, in each noise. Each model must
// detect at least 9 of the 10 keywords per noise with the reported span on the word (overlapping its voiced part
// within half a second), and give at most one detection over the five minutes of other speech in each noise.
//
// The same audio then reaches the wake-word module as a host drives it: a layout built by command packets through
// the library interface, the model loaded by a Set-call packet, float samples pumped in blocks of 32, 100, 160 and
// 256. The module's three outputs leave through the output pin, interleaved into its three channels; in every block
// they must be what the same audio pushed straight through the wake-word calls gives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Engine/LibraryHost.h"
#include "VoiceQuality/VoiceRig.h"
#include "kve/kve_wakeword.h"

namespace wake_word_quality_test {

namespace fs = std::filesystem;
using namespace voice;

constexpr int kPush = 160;
constexpr double kSpeechLevel = 0.15; // -16 dBFS over the voiced part
constexpr double kSnrDb = 20.0;
constexpr int64_t kSlack = kRate / 2;
constexpr double kOtherSpeechSeconds = 300.0;
const char *const kKeyword = "Zarni"; // the capitalised spelling is read with the voiced "z" the keyword names

// Voices the training never heard: one whole regional voice and three variants in other voices.
const char *const kHeldOutVoices[] = {
    "en-gb-x-gbcwmd", "en-us+m3",          "en+f2",             "en-029+klatt2", "en-gb-x-rp+f2",
    "en-us-nyc+m3",   "en-gb-x-gbcwmd+f4", "en-gb-scotland+f2", "en-us+klatt2",  "en-gb-x-gbclan+m3",
};

// Everyday words and commands, and sentences (no word that rhymes with the keyword or shares its start).
const char *const kOtherTexts[] = {
    "Zone", "Zero", "Honey", "Money", "Funny", "Sunny", "Party", "Darling", "hello", "window", "music", "kitchen",
    "seven", "weather", "yesterday", "computer", "garden", "banana",
    "turn on the lights", "what time is it", "play the next song", "set a timer for ten minutes",
    "how is the weather tomorrow", "call my mother", "open the front door", "stop the music please",
    "The train leaves from platform nine at noon.", "She sells sea shells by the sea shore.",
    "Remember to buy milk and bread on the way home.", "Our neighbours are painting their fence green.",
    "A quick brown fox jumps over the lazy dog.", "Please send the report before Friday afternoon.",
    "The children are playing in the park near the river.", "I think it will rain later this evening.",
    "Can you recommend a good restaurant downtown?", "The museum opens at nine and closes at five.",
    "We watched an old movie and ate popcorn.", "Nobody knew where the cat had gone.",
};
constexpr size_t kVoices = std::size(kHeldOutVoices);
constexpr size_t kTexts = std::size(kOtherTexts);

struct TrainedModel {
    const char *kind;
    const char *file;
};
const TrainedModel kModels[] = {
    {"multi-target", "D.en-US.zarni.bin"},
    {"HMM/SVM", "HS.en-US.zarni.bin"},
};
const fs::path kModelDir = KVE_TESTS_DIR "/models";
// The name the module looks up on the search path.
const char *const kModuleFile = "D.en-US.zarni.bin";

enum class Noise { White, Pink };
const char *name(Noise n) { return n == Noise::White ? "white" : "pink"; }

int16_t toPcm(float v) { return static_cast<int16_t>(std::clamp(std::lround(v * 32768.0f), -32768L, 32767L)); }

// First and last sample (exclusive) of the 10 ms frames within 40 dB of the loudest: the part a listener hears.
std::pair<int64_t, int64_t> voicedSpan(const Signal &x)
{
    const size_t frames = x.size() / kPush;
    std::vector<double> e(frames);
    for (size_t f = 0; f < frames; ++f) {
        const double r = rms(&x[f * kPush], kPush);
        e[f] = r * r;
    }
    const double floor = *std::max_element(e.begin(), e.end()) * 1e-4;
    const auto loud = [floor](double v) { return v > floor; };
    const auto first = std::find_if(e.begin(), e.end(), loud);
    const auto last = std::find_if(e.rbegin(), e.rend(), loud);
    return {(first - e.begin()) * kPush, (e.rend() - last) * kPush};
}

// Audio as a host's 16-bit samples, cut to whole pushes, with noise 20 dB below the speech level.
std::vector<int16_t> inNoise(const Signal &x, Noise noise, uint32_t seed)
{
    const size_t n = x.size() / kPush * kPush;
    const double level = kSpeechLevel * std::pow(10.0, -kSnrDb / 20.0);
    const Signal v = noise == Noise::White ? whiteNoise(n, level, seed) : pinkNoise(n, level, seed);
    std::vector<int16_t> pcm(n);
    for (size_t t = 0; t < n; ++t)
        pcm[t] = toPcm(x[t] + v[t]);
    return pcm;
}

// One held-out voice saying the keyword alone, and where its voiced part lies.
struct KeywordScene {
    std::vector<int16_t> pcm;
    int64_t wordBegin = 0, wordEnd = 0;
};

KeywordScene keywordScene(size_t voice, Noise noise)
{
    const Signal word = speech(kHeldOutVoices[voice], kKeyword, kSpeechLevel);
    EXPECT_FALSE(word.empty());
    const auto lead = static_cast<size_t>(std::lround((2.0 + 0.1 * static_cast<double>(voice)) * kRate));
    Signal x(lead, 0.0f);
    x.insert(x.end(), word.begin(), word.end());
    x.resize(x.size() + static_cast<size_t>(1.5 * kRate), 0.0f);
    KeywordScene s;
    s.pcm = inNoise(x, noise, static_cast<uint32_t>((noise == Noise::White ? 710 : 720) + voice));
    if (!word.empty()) {
        const auto [begin, end] = voicedSpan(word);
        s.wordBegin = static_cast<int64_t>(lead) + begin;
        s.wordEnd = static_cast<int64_t>(lead) + end;
    }
    return s;
}

// The held-out voices in turn through the other texts, each followed by a pause of 0.4 to 0.8 s, after 1 s of
// noise alone; five minutes hold no pair of voice and text twice.
std::vector<int16_t> otherSpeech(double seconds, Noise noise)
{
    Signal x(kRate, 0.0f);
    for (size_t i = 0; static_cast<double>(x.size()) < seconds * kRate; ++i) {
        const Signal s = speech(kHeldOutVoices[i % kVoices], kOtherTexts[i * 7 % kTexts], kSpeechLevel);
        EXPECT_FALSE(s.empty());
        x.insert(x.end(), s.begin(), s.end());
        x.resize(x.size() + static_cast<size_t>((0.4 + 0.1 * static_cast<double>(i % 5)) * kRate), 0.0f);
    }
    return inNoise(x, noise, noise == Noise::White ? 73 : 74);
}

// A detection as the wake-word calls report it, and the push (0-based) that reported it; the pushes' count when
// the decoder's destruction delivered it.
struct Detection {
    int push;
    int64_t begin, end;
};

bool onWord(const Detection &d, int64_t wordBegin, int64_t wordEnd)
{
    return d.begin <= wordEnd + kSlack && d.end >= wordBegin - kSlack;
}

std::vector<Detection> *gSeen = nullptr;
int gPush = 0;

void record(VeltoLiteDecoderHandle, const VeltoLiteResult *r)
{
    if (r->detection->detectionFlag == 1)
        gSeen->push_back({gPush, r->beginSampleIndex, r->endSampleIndex});
}
void ignoreVad(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *) {}

// A model image read whole into 8-byte-aligned memory.
struct Image {
    std::vector<uint64_t> words;
    size_t bytes = 0;
};

Image readImage(const fs::path &path)
{
    Image image;
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return image;
    image.bytes = static_cast<size_t>(fs::file_size(path));
    image.words.resize(image.bytes / 8 + 1);
    if (std::fread(image.words.data(), 1, image.bytes, f) != image.bytes)
        image.bytes = 0;
    std::fclose(f);
    return image;
}

// The detections of the audio pushed straight through the calls, the decoder set up as the module sets up its own
// (energy gate on, the model's own threshold).
std::vector<Detection> decode(const Image &image, const std::vector<int16_t> &pcm)
{
    VeltoLiteModelAttributes attributes{};
    EXPECT_EQ(VeltoLite_GetModelAttributes(image.words.data(), image.bytes, &attributes), 0);
    std::vector<uint64_t> memory(attributes.requiredDecoderMem / 8 + 1);
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    config.detectionCallback = record;
    config.vadCallback = ignoreVad;
    config.useVad = 1;
    config.model = image.words.data();
    config.sizeofModel = image.bytes;
    config.decoderMem = memory.data();
    config.sizeofDecoderMem = memory.size() * 8;
    std::vector<Detection> seen;
    gSeen = &seen;
    VeltoLiteSessionInfo info{};
    VeltoLiteDecoderHandle handle = nullptr;
    EXPECT_EQ(VeltoLiteDecoder_Initialize(&config, &info, &handle), 0);
    if (handle != nullptr) {
        EXPECT_EQ(VeltoLiteDecoder_SetDetectionThreshold(handle, nullptr, 500), 0);
        const int pushes = static_cast<int>(pcm.size() / kPush);
        for (gPush = 0; gPush < pushes; ++gPush)
            EXPECT_EQ(VeltoLiteDecoder_PushAudioSamples(handle, pcm.data() + static_cast<ptrdiff_t>(gPush) * kPush,
                                                        kPush),
                      0);
        EXPECT_EQ(VeltoLiteDecoder_Destroy(&handle), 0);
    }
    gSeen = nullptr;
    return seen;
}

Image trainedImage(const TrainedModel &m)
{
    Image image = readImage(kModelDir / m.file);
    EXPECT_GT(image.bytes, 0u) << "the trained " << m.kind << " model " << (kModelDir / m.file)
                               << " is missing or unreadable";
    return image;
}

TEST(WakeWordQuality, HeldOutVoicesSayingTheKeywordInNoiseAreDetectedOnTheWord)
{
    for (const TrainedModel &m : kModels) {
        SCOPED_TRACE(m.kind);
        const Image image = trainedImage(m);
        if (image.bytes == 0)
            continue;
        for (Noise noise : {Noise::White, Noise::Pink}) {
            SCOPED_TRACE(name(noise));
            int detected = 0;
            std::string missed;
            for (size_t voice = 0; voice < kVoices; ++voice) {
                const KeywordScene s = keywordScene(voice, noise);
                const std::vector<Detection> found = decode(image, s.pcm);
                if (std::any_of(found.begin(), found.end(),
                                [&s](const Detection &d) { return onWord(d, s.wordBegin, s.wordEnd); }))
                    ++detected;
                else
                    missed += std::string(" ") + kHeldOutVoices[voice];
            }
            std::printf("%s model, %s noise at %.0f dB SNR: %d of %zu held-out keywords detected on the word%s%s\n",
                        m.kind, name(noise), kSnrDb, detected, kVoices, missed.empty() ? "" : "; missed:",
                        missed.c_str());
            EXPECT_GE(detected, 9);
        }
    }
}

TEST(WakeWordQuality, FiveMinutesOfOtherSpeechGiveAtMostOneDetectionInEachNoise)
{
    const std::vector<int16_t> white = otherSpeech(kOtherSpeechSeconds, Noise::White);
    const std::vector<int16_t> pink = otherSpeech(kOtherSpeechSeconds, Noise::Pink);
    for (const TrainedModel &m : kModels) {
        SCOPED_TRACE(m.kind);
        const Image image = trainedImage(m);
        if (image.bytes == 0)
            continue;
        const size_t inWhite = decode(image, white).size();
        const size_t inPink = decode(image, pink).size();
        std::printf("%s model: %zu detections in %.0f s of other speech in white noise, %zu in pink noise\n", m.kind,
                    inWhite, static_cast<double>(white.size()) / kRate, inPink);
        EXPECT_LE(inWhite, 1u);
        EXPECT_LE(inPink, 1u);
    }
}

// ---- Through a layout and the pump ----

constexpr uint32_t kFloatToFract32 = 0xBEEF0FDCu;
constexpr uint32_t kWakeWord = 0xBEEF7EFCu;
constexpr uint32_t kInterleave = 0xBEEF0862u;
constexpr uint32_t kSetCallOpcode = 1;
constexpr uint32_t kMaskLoad = 1024;
constexpr uint32_t kStatusMember = 9; // the module's second variable
constexpr uint32_t kWireBufferMember = 3;
constexpr uint32_t kOutputs = 3;

// What the module's three outputs hold after a block: detected flag, samples since the keyword began and ended.
struct Outputs {
    int32_t detected = 0, sinceBegin = 0, sinceEnd = 0;
    bool operator==(const Outputs &) const = default;
};

// The outputs for blocks of `block` samples: a push completes in the block holding its last sample; the block's last
// detection sets outputs 1 and 2, counted back from the block's end; the two hold their values until the next one.
std::vector<Outputs> expectedOutputs(const std::vector<Detection> &detections, int block, int blocks)
{
    std::vector<Outputs> out(static_cast<size_t>(blocks));
    for (const Detection &d : detections) {
        const int b = ((d.push + 1) * kPush - 1) / block;
        if (b >= blocks)
            continue; // delivered by the decoder's destruction, which the pump never reaches
        const int64_t total = static_cast<int64_t>(b + 1) * block;
        out[static_cast<size_t>(b)] = {1, static_cast<int32_t>(total - d.begin), static_cast<int32_t>(total - d.end)};
    }
    for (size_t b = 1; b < out.size(); ++b)
        if (out[b].detected == 0)
            out[b] = {0, out[b - 1].sinceBegin, out[b - 1].sinceEnd};
    return out;
}

// A host's engine for blocks of `block` samples: float audio in on the input pin, converted to the module's Fract32
// wire, the threshold wire holding the model's own 500, the three outputs interleaved onto the output pin.
class WakeWordHost {
public:
    explicit WakeWordHost(uint32_t block) : block_(block)
    {
        kvepackets::LayoutStream s;
        s.lookupTable(16);
        const auto rate = static_cast<float>(kRate);
        const uint32_t in = s.wire(1, block, rate);
        const uint32_t audio = s.wire(1, block, rate);
        const uint32_t threshold = s.wire(1, 1, rate);
        std::vector<uint32_t> outputs;
        for (uint32_t k = 0; k < kOutputs; ++k)
            outputs.push_back(s.wire(1, 1, rate));
        const uint32_t out = s.wire(kOutputs, block, rate);
        const uint32_t convert = s.module(kFloatToFract32, 0x101, {in, audio});
        module_ = s.module(kWakeWord, 2u | (kOutputs << 8), {audio, threshold, outputs[0], outputs[1], outputs[2]},
                           {16, 0});
        const uint32_t interleave =
            s.module(kInterleave, kOutputs | (1u << 8), {outputs[0], outputs[1], outputs[2], out});
        s.place(s.layout(3), 0, {convert, module_, interleave});
        s.setValue(KVE_MEMBER_ADDRESS(threshold, kWireBufferMember) | KVE_MEMBER_DEREF, 500);
        s.bind(in, kvepackets::inputPin(0)).bind(out, kvepackets::outputPin(0));
        s.start();
        created_ = lib_->CreateEx("wake word", 0.0f, 0.0f, false, block, 0, 1, kOutputs);
        if (created_ == 0)
            created_ = kvehost::sendStream(*lib_, s.words());
        lib_->SetLayoutAddresses(in, out, 0);
    }

    int32_t created() const { return created_; }
    void setSearchPath(const fs::path &dir) { lib_->SetSearchPath(dir.c_str()); }
    // The Set-call packet that loads the model file and builds the decoder; the module's reply status.
    int32_t load()
    {
        return kvehost::replyStatus(kSetCallOpcode, kvehost::command(*lib_, kSetCallOpcode, {module_, kMaskLoad}));
    }
    int32_t status()
    {
        int32_t fetched = -1;
        const int32_t v = lib_->FetchValue(KVE_MEMBER_ADDRESS(module_, kStatusMember), &fetched).i;
        return fetched == 0 ? v : fetched;
    }
    // Pumps the audio block by block; the outputs read off the output pin after each block.
    std::vector<Outputs> pump(const std::vector<int16_t> &pcm)
    {
        std::vector<_Sample> in(block_), out(kOutputs * block_);
        std::vector<Outputs> seen;
        for (size_t at = 0; at + block_ <= pcm.size(); at += block_) {
            for (uint32_t i = 0; i < block_; ++i)
                in[i].f = static_cast<float>(pcm[at + i]) / 32768.0f; // exact: the module takes back the top 16 bits
            if (lib_->PumpAudio(in.data(), out.data(), block_, kOutputs * block_) != 0)
                break;
            seen.push_back({out[0].i, out[1].i, out[2].i});
        }
        return seen;
    }

private:
    kvehost::Library lib_ = kvehost::makeLibrary();
    uint32_t block_;
    uint32_t module_ = 0;
    int32_t created_ = -1;
};

TEST(WakeWordLayout, PumpedBlocksFlagEachDetectionAndPlaceItsSpanAsTheWakeWordCallsDo)
{
    // A held-out keyword in white noise, then a stretch of other speech.
    const KeywordScene keyword = keywordScene(0, Noise::White);
    std::vector<int16_t> pcm = keyword.pcm;
    const std::vector<int16_t> other = otherSpeech(20.0, Noise::White);
    pcm.insert(pcm.end(), other.begin(), other.end());

    struct TempDir {
        fs::path path = fs::temp_directory_path() / ("kve_wake_word_quality_" + std::to_string(::getpid()));
        TempDir() { fs::create_directories(path); }
        ~TempDir() { fs::remove_all(path); }
    } temp;
    const fs::path &dir = temp.path;
    for (const TrainedModel &m : kModels) {
        SCOPED_TRACE(m.kind);
        const Image image = trainedImage(m);
        if (image.bytes == 0)
            continue;
        // Whatever its kind, the module finds the model under its own file name.
        fs::copy_file(kModelDir / m.file, dir / kModuleFile, fs::copy_options::overwrite_existing);
        const std::vector<Detection> direct = decode(image, pcm);
        ASSERT_TRUE(std::any_of(direct.begin(), direct.end(), [&keyword](const Detection &d) {
            return onWord(d, keyword.wordBegin, keyword.wordEnd);
        })) << "the keyword is not detected on the word through the calls";

        for (uint32_t block : {32u, 100u, 160u, 256u}) {
            SCOPED_TRACE(block);
            WakeWordHost host(block);
            ASSERT_EQ(host.created(), 0);
            EXPECT_EQ(host.status(), -1) << "silent until a model is loaded";
            host.setSearchPath(dir);
            ASSERT_EQ(host.load(), 0);
            ASSERT_EQ(host.status(), 0);

            const std::vector<Outputs> pumped = host.pump(pcm);
            const int blocks = static_cast<int>(pcm.size() / block);
            ASSERT_EQ(pumped.size(), static_cast<size_t>(blocks));
            const std::vector<Outputs> expected = expectedOutputs(direct, static_cast<int>(block), blocks);
            int wrong = 0, detecting = 0;
            for (size_t b = 0; b < pumped.size(); ++b) {
                detecting += pumped[b].detected;
                if (pumped[b] == expected[b])
                    continue;
                if (wrong++ == 0)
                    ADD_FAILURE() << "block " << b << ": outputs {" << pumped[b].detected << ", "
                                  << pumped[b].sinceBegin << ", " << pumped[b].sinceEnd << "}, expected {"
                                  << expected[b].detected << ", " << expected[b].sinceBegin << ", "
                                  << expected[b].sinceEnd << "}";
            }
            EXPECT_EQ(wrong, 0) << "blocks whose outputs differ from the calls'";
            EXPECT_GT(detecting, 0);
            EXPECT_EQ(host.status(), 0);
        }
    }
}

} // namespace wake_word_quality_test
