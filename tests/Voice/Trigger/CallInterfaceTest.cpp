// The wake-word call interface as a host uses it: size a decoder for a stored image, build it in a block of its own
// memory at any alignment, push 160-sample frames and receive detections, voice-activity changes and score vectors.
// The block is the decoder's whole world: the bytes around it stay untouched, its alignment and earlier contents
// change nothing, two decoders never meet, and nothing is allocated from sizing to destruction. Then the calls'
// refusals, the mapping of the caller's threshold onto the model's scale, and the metadata blob as a reader outside
// the library unpacks it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Voice/Trigger/Decoder.h"
#include "Voice/Trigger/ModelImage.h"
#include "kve/kve_wakeword.h"
#include "support/PythonOracle.h"
#include "support/WakeWordImage.h"

namespace call_interface_test {

const std::string kImages = KVE_TESTS_DIR "/Voice/Trigger/images/";
// Each push carries 160 samples, the frame length that session info reports.
constexpr int32_t kPush = 160;

// ---- Allocations counted while `counting` is set: every path into the allocator (operator new ends in malloc) ----

std::atomic<bool> counting{false};
// Counted only while `counting` is set, so allocations by the test framework between the measured
// calls do not count.
std::atomic<int> allocations{0};

void count()
{
    if (counting.load())
        ++allocations;
}

} // namespace call_interface_test

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Set under address sanitizing, whether the compiler reports it through __has_feature or
// __SANITIZE_ADDRESS__; both define the same value.
#define CALL_INTERFACE_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CALL_INTERFACE_TEST_SANITIZED 1
#endif

#ifdef CALL_INTERFACE_TEST_SANITIZED
#include <sanitizer/allocator_interface.h>

namespace call_interface_test {
// The sanitizer owns the allocator and tells its hooks of every allocation.
void countHook(const volatile void *, std::size_t) { count(); }
// Frees are not counted; only allocations matter to the test.
void freeHook(const volatile void *) {}
// Runs during static initialisation, so the hooks are in place before any test. The stored result
// only lets the call run at namespace scope.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countHook, freeHook);
} // namespace call_interface_test
#else
// Elsewhere the C library's allocator is reached under its own names.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void *__libc_memalign(std::size_t, std::size_t);
// Replaces the C library's malloc. It counts and then forwards to the library's own entry point,
// so operator new, which ends in malloc, is counted as well.
void *malloc(std::size_t bytes)
{
    call_interface_test::count();
    return __libc_malloc(bytes);
}
void *calloc(std::size_t n, std::size_t bytes)
{
    call_interface_test::count();
    return __libc_calloc(n, bytes);
}
void *realloc(void *p, std::size_t bytes)
{
    call_interface_test::count();
    return __libc_realloc(p, bytes);
}
// Forwards to __libc_memalign, which takes alignment and size in the same order as aligned_alloc.
void *aligned_alloc(std::size_t alignment, std::size_t bytes)
{
    call_interface_test::count();
    return __libc_memalign(alignment, bytes);
}
}
#endif

namespace call_interface_test {

// ---- Images ----

using Image = test_support::WakeWordImage;

Image readImage(const std::string &name) { return test_support::readWakeWordImage(kImages + name + ".bin"); }

// The writer's own record of what it stored: "name value..." lines.
std::map<std::string, std::vector<std::string>> readFields(const std::string &name)
{
    // Each line's first word is the key and the rest are its values. A repeated key appends, and a
    // missing file gives an empty map.
    std::map<std::string, std::vector<std::string>> fields;
    std::ifstream in(kImages + name + ".fields");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        words >> key;
        while (words >> word)
            fields[key].push_back(word);
    }
    return fields;
}

float fieldFloat(const std::map<std::string, std::vector<std::string>> &fields, const std::string &key, size_t i = 0)
{
    // at() throws when the key or the index is absent, so a field missing from the record fails
    // the test.
    return std::strtof(fields.at(key).at(i).c_str(), nullptr);
}

// Rewrites the float32 values `from`, stored side by side once in the image, as `to`.
void patchFloats(Image &image, const std::vector<float> &from, const std::vector<float> &to)
{
    // For the three priors, n is 12 bytes. Only offsets that are multiples of 4 are tried.
    const size_t n = from.size() * sizeof(float);
    int found = 0;
    for (size_t at = 0; at + n <= image.bytes; at += 4)
        if (std::memcmp(image.raw() + at, from.data(), n) == 0) {
            std::memcpy(image.raw() + at, to.data(), n);
            ++found;
        }
    // Every match is counted before this check, so values stored twice fail as well as values not
    // found.
    ASSERT_EQ(found, 1) << "the values to rewrite must be stored exactly once";
}

// The multi-target image with its network pushed to "hey_kve" on every frame (its output's prior far above the
// others) and that keyword's low, default and high thresholds set to 0.2, 0.5 and 0.9.
Image alwaysHeyImage(float low = 0.2f, float defaultThreshold = 0.5f, float high = 0.9f)
{
    Image image = readImage("multi_target");
    const auto fields = readFields("multi_target");
    // Priors of -1e7, 1e7 and -1e7 put the second output far above the others on every frame.
    patchFloats(
        image,
        {fieldFloat(fields, "dnn.priors", 0), fieldFloat(fields, "dnn.priors", 1), fieldFloat(fields, "dnn.priors", 2)},
        {-1.0e7f, 1.0e7f, -1.0e7f});
    // The image stores the thresholds in the order default, low, high, so the replacements follow
    // that order.
    patchFloats(
        image,
        {fieldFloat(fields, "mtsp.t0.default"), fieldFloat(fields, "mtsp.t0.low"), fieldFloat(fields, "mtsp.t0.high")},
        {defaultThreshold, low, high});
    return image;
}

// ---- A stand-in accelerator: output j is the sum of the inputs at positions j, j + 4, ..., over a scale of 1024 ----

struct StandIn {
    // The code each load and each release call returns; edge cases set them nonzero and restore 0
    // afterwards.
    int32_t loadResult = 0;
    int32_t releaseResult = 0;
    int loads = 0, releases = 0;
    uint64_t loadedSizes[2] = {};
};
// Shared by every test; the accelerator test resets it to count its own loads and releases.
StandIn standIn;
// thread_local, so decoders pushed on two threads never share inputs. Entries past what a load
// copies keep their earlier values, which start at zero.
thread_local int16_t acceleratorInput[64]; // the image's 60 inputs, rounded up to 8

int32_t standInLoad(void *, const void **, const uint64_t *sizes)
{
    ++standIn.loads;
    // Records the sizes of the two blobs the load receives; the accelerator test expects 64 and
    // 36.
    standIn.loadedSizes[0] = sizes[0];
    standIn.loadedSizes[1] = sizes[1];
    return standIn.loadResult;
}
int32_t standInRelease(void *)
{
    ++standIn.releases;
    return standIn.releaseResult;
}
int32_t standInInput(void *, const int16_t *inputs, uint32_t count, int32_t *)
{
    // Copies at most 64 inputs, whatever count is passed.
    std::copy(inputs, inputs + std::min<size_t>(count, std::size(acceleratorInput)), acceleratorInput);
    return 0;
}
int32_t standInOutput(void *, int32_t *outputs, uint32_t count, int32_t *outputScale)
{
    // Output j, for j below 4, sums inputs j, j + 4, ..., j + 60. Output 1 is input[1] + input[5]
    // + ... + input[61]; outputs from 4 on are 0.
    for (uint32_t j = 0; j < count; ++j) {
        int32_t sum = 0;
        for (size_t i = j % 4; i < std::size(acceleratorInput); i += 4)
            sum += acceleratorInput[i];
        outputs[j] = j < 4 ? sum : 0;
    }
    *outputScale = 1024;
    return 0;
}
// The callbacks in the order load, release, input, output.
VeltoLiteDnnAccelConfig standInAccel{standInLoad, standInRelease, standInInput, standInOutput};

// ---- What a host receives ----

struct Detection {
    int64_t begin, end;
    std::string keyword;
    uint32_t flag;
    float confidence;
    std::vector<uint8_t> blob;
    // Compares every field, the float confidence and the blob bytes included, so runs must match
    // exactly.
    bool operator==(const Detection &) const = default;
};

struct Received {
    std::vector<Detection> detections;
    std::vector<uint32_t> vad;
    std::vector<float> scores;
    bool operator==(const Received &o) const
    {
        // Scores are compared as floats without tolerance, so two runs must produce identical
        // values.
        return detections == o.detections && vad == o.vad && scores == o.scores;
    }
};

// Decoders by their base: callbacks receive the base, never the host's own pointer.
std::map<const void *, Received *> receivers;

// Gives null for a base no Host registered, and the callbacks then ignore the event. Decoders
// built outside Host report nothing here.
Received *receiverOf(void *base)
{
    const auto found = receivers.find(base);
    return found != receivers.end() ? found->second : nullptr;
}

void onDetection(VeltoLiteDecoderHandle base, const VeltoLiteResult *r)
{
    Received *received = receiverOf(base);
    if (received == nullptr)
        return;
    // The blob bytes are copied, so Received keeps them after the decoder is destroyed.
    received->detections.push_back(
        {r->beginSampleIndex, r->endSampleIndex, r->keyword, r->detection->detectionFlag, r->detection->confidence,
         std::vector<uint8_t>(r->metadataBlob.data, r->metadataBlob.data + r->metadataBlob.length)});
}
void onVad(VeltoLiteDecoderHandle base, const VeltoLiteVadEvent *event)
{
    if (Received *received = receiverOf(base))
        received->vad.push_back(event->voicePresent);
}
void onScores(VeltoLiteDecoderHandle base, const constFloatVector_t *scores)
{
    if (Received *received = receiverOf(base))
        received->scores.insert(received->scores.end(), scores->data, scores->data + scores->count);
}

// Rounds up to the next multiple of 8: 0x1003 gains 5 to 0x1008, and an aligned address stays as
// it is. Callbacks are looked up by this address, so the tests rely on the handle being the block
// rounded up this way.
uint8_t *baseOf(void *memory)
{
    const auto address = reinterpret_cast<uintptr_t>(memory);
    return static_cast<uint8_t *>(memory) + ((8 - address % 8) % 8);
}

// Half-second stretches of quiet and of loud noise with a sweeping tone, so the gate opens and closes.
std::vector<int16_t> testSignal(int pushes, uint32_t seed = 5)
{
    // A fixed seed makes every call with the same arguments give the same samples, which the
    // comparisons between runs depend on.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> x(static_cast<size_t>(pushes) * kPush);
    for (size_t i = 0; i < x.size(); ++i) {
        // Samples 8000 to 15999, 24000 to 31999 and so on are loud. At the 16 samples a
        // millisecond used in the blob checks, 8000 samples are half a second.
        const bool loud = (i / 8000) % 2 == 1;
        const double tone =
            loud ? 6000.0 * std::sin(0.0002 * static_cast<double>(i) * static_cast<double>(i % 4000)) : 0.0;
        const double v = tone + (loud ? 2000.0 : 20.0) * noise(rng);
        // The value is clamped to the int16 range before rounding, so loud peaks saturate instead
        // of wrapping.
        x[i] = static_cast<int16_t>(std::lround(std::max(-32768.0, std::min(32767.0, v))));
    }
    return x;
}

struct Settings {
    // 500 is the caller's value that maps onto a keyword's default threshold.
    int32_t detectThreshold = 500;
    bool raw = false;
    float rawThreshold = 0.0f;
    bool reportAll = true;
    bool useVad = true;
    bool lowLatency = false;
};

// A decoder of one image in a block the host chose, with what it received.
struct Host {
    // A pointer, so the image must outlive the Host.
    const Image *image;
    Settings settings;
    VeltoLiteDecoderOptions options{};
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    VeltoLiteDecoderHandle handle = nullptr;
    Received received;

    Host(const Image &img, uint8_t *memory, uint64_t size, const Settings &s = {}) : image(&img), settings(s)
    {
        options.rawThreshold = s.rawThreshold;
        options.useRawThreshold = s.raw ? 1 : 0;
        options.reportAll = s.reportAll ? 1 : 0;
        options.dnnScoreCallback = onScores;
        config.detectionCallback = onDetection;
        // The VAD callback is set only with VAD on; the "vad callback without vad" case shows that
        // a callback with useVad 0 is refused.
        config.vadCallback = s.useVad ? onVad : nullptr;
        config.detectThreshold = s.detectThreshold;
        config.useVad = s.useVad ? 1 : 0;
        config.lowLatency = s.lowLatency ? 1 : 0;
        config.model = img.data();
        config.sizeofModel = img.bytes;
        config.decoderMem = memory;
        config.sizeofDecoderMem = size;
        config.dnnAccel = &standInAccel;
        config.options = &options;
        // Registers the block's rounded-up base so callbacks find this Host's Received; a null
        // block registers nothing.
        if (memory != nullptr)
            receivers[baseOf(memory)] = &received;
    }
    // Only unregisters: the decoder must be destroyed through VeltoLiteDecoder_Destroy before this
    // runs.
    ~Host()
    {
        if (config.decoderMem != nullptr)
            receivers.erase(baseOf(config.decoderMem));
    }
    int32_t init(VeltoLiteSessionInfo *info) { return VeltoLiteDecoder_Initialize(&config, info, &handle); }
    // For callers that need no session info, a zeroed one is passed and thrown away.
    int32_t init()
    {
        VeltoLiteSessionInfo info{};
        return init(&info);
    }
    int32_t push(const int16_t *samples, int32_t count = kPush)
    {
        return VeltoLiteDecoder_PushAudioSamples(handle, samples, count);
    }
};

// A failed sizing is reported, but the zero-initialised size is still returned, so callers check
// the value too.
uint64_t requiredBytes(const Image &image)
{
    VeltoLiteModelAttributes attributes{};
    EXPECT_EQ(VeltoLite_GetModelAttributes(image.data(), image.bytes, &attributes), 0);
    return attributes.requiredDecoderMem;
}

// Everything one decoder receives from `signal`, built at `memory`, destroyed at the end.
Received runDecoder(const Image &image, uint8_t *memory, uint64_t size, const std::vector<int16_t> &signal,
                    const Settings &settings)
{
    Host host(image, memory, size, settings);
    EXPECT_EQ(host.init(), 0);
    // Only whole 160-sample pushes are made, so a tail shorter than a push is dropped; 400 pushes
    // cover 64000 samples exactly.
    for (size_t at = 0; at + kPush <= signal.size(); at += kPush)
        EXPECT_EQ(host.push(signal.data() + at), 0);
    EXPECT_EQ(VeltoLiteDecoder_Destroy(&host.handle), 0);
    // Returns a copy, because the Host and its registration end with this call.
    return host.received;
}

// ---- The memory plan ----

struct PlanCase {
    const char *image;
    Settings settings;
};

// A raw threshold far below any score: the multi-target keywords fire whenever their gap allows.
const PlanCase kPlanCases[] = {
    {"multi_target", {500, true, -1000.0f, true, true, false}},
    {"multi_target_v1", {500, true, -1000.0f, true, true, true}},
    {"accelerator", {500, true, -1000.0f, true, true, false}},
    {"hmm_svm", {700, false, 0.0f, true, true, false}},
    {"hmm_svm_scripted", {500, false, 0.0f, true, false, false}},
    {"tone_stop", {500, false, 0.0f, true, true, false}},
    // The models trained on speech, from the directory the module finds them in.
    {"../../../models/D.en-US.zarni", {500, true, -1000.0f, true, true, false}},
    {"../../../models/HS.en-US.zarni", {500, false, 0.0f, true, true, false}},
};

// 64 guard bytes lie on each side of the block, and every guard byte is set to kGuardByte.
constexpr uint64_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

TEST(WakeWordMemoryPlan, EveryAlignmentOfTheBlockGivesTheSameCallbacksAndTouchesNothingOutsideIt)
{
    const std::vector<int16_t> signal = testSignal(400);
    for (const PlanCase &c : kPlanCases) {
        SCOPED_TRACE(c.image);
        const Image image = readImage(c.image);
        const uint64_t required = requiredBytes(image);
        ASSERT_GT(required, 0u);
        Received reference;
        for (uint64_t misalignment = 0; misalignment < 8; ++misalignment) {
            SCOPED_TRACE("misalignment " + std::to_string(misalignment));
            // Guarded: the block exactly `required` bytes, fenced by guard bytes on both sides.
            std::vector<uint64_t> storage((2 * kGuard + 8 + required) / 8 + 1);
            auto *bytes = reinterpret_cast<uint8_t *>(storage.data());
            std::memset(bytes, kGuardByte, storage.size() * 8);
            uint8_t *block = bytes + kGuard + misalignment;
            const Received guarded = runDecoder(image, block, required, signal, c.settings);
            // Every byte before the block, including the misalignment gap, must still hold the
            // guard value.
            for (uint64_t i = 0; i < kGuard + misalignment; ++i)
                ASSERT_EQ(bytes[i], kGuardByte) << "byte " << i << " before the block";
            for (uint64_t i = kGuard + misalignment + required; i < storage.size() * 8; ++i)
                ASSERT_EQ(bytes[i], kGuardByte) << "byte " << i << " after the block";
            // At misalignment 0 the block starts 64 bytes into uint64 storage, so it is 8-aligned;
            // its results become the reference for the other seven alignments.
            if (misalignment == 0) {
                reference = guarded;
                // Every case must produce scores, and the raw-threshold cases, with their
                // threshold far below any score, must also detect.
                EXPECT_FALSE(reference.scores.empty());
                if (c.settings.raw) {
                    EXPECT_FALSE(reference.detections.empty());
                }
            }
            EXPECT_TRUE(guarded == reference);

            // Exact: a heap block of just those bytes (the address sanitizer fences it), first filled with garbage.
            std::unique_ptr<uint8_t[]> exact(new uint8_t[misalignment + required]);
            std::mt19937 rng(static_cast<uint32_t>(misalignment));
            for (uint64_t i = 0; i < misalignment + required; ++i)
                exact[i] = static_cast<uint8_t>(rng());
            EXPECT_TRUE(runDecoder(image, exact.get() + misalignment, required, signal, c.settings) == reference);
        }
    }
}

TEST(WakeWordMemoryPlan, TwoDecodersPushedAlternatelyEachReceiveWhatTheyReceiveAlone)
{
    const std::vector<int16_t> signalA = testSignal(300, 1), signalB = testSignal(300, 2);
    // Indices into kPlanCases: multi_target beside hmm_svm_scripted, multi_target beside itself,
    // accelerator beside hmm_svm, and the two models from the models directory.
    for (const auto &pair : {std::pair<int, int>{0, 4}, {0, 0}, {2, 3}, {6, 7}}) {
        const PlanCase &a = kPlanCases[pair.first], &b = kPlanCases[pair.second];
        SCOPED_TRACE(std::string(a.image) + " beside " + b.image);
        const Image imageA = readImage(a.image), imageB = readImage(b.image);
        const uint64_t sizeA = requiredBytes(imageA), sizeB = requiredBytes(imageB);
        std::vector<uint64_t> memA(sizeA / 8 + 1), memB(sizeB / 8 + 1);
        auto *blockA = reinterpret_cast<uint8_t *>(memA.data()), *blockB = reinterpret_cast<uint8_t *>(memB.data());
        // The solo runs use the same blocks that the paired hosts use next, so a decoder is
        // rebuilt over a block an earlier one used.
        const Received aloneA = runDecoder(imageA, blockA, sizeA, signalA, a.settings);
        const Received aloneB = runDecoder(imageB, blockB, sizeB, signalB, b.settings);

        Host hostA(imageA, blockA, sizeA, a.settings), hostB(imageB, blockB, sizeB, b.settings);
        ASSERT_EQ(hostA.init(), 0);
        ASSERT_EQ(hostB.init(), 0);
        // Both signals are 300 pushes long, and each frame goes to A and then to B.
        for (size_t at = 0; at + kPush <= signalA.size(); at += kPush) {
            ASSERT_EQ(hostA.push(signalA.data() + at), 0);
            ASSERT_EQ(hostB.push(signalB.data() + at), 0);
        }
        ASSERT_EQ(VeltoLiteDecoder_Destroy(&hostA.handle), 0);
        ASSERT_EQ(VeltoLiteDecoder_Destroy(&hostB.handle), 0);
        EXPECT_TRUE(hostA.received == aloneA);
        EXPECT_TRUE(hostB.received == aloneB);
    }
}

// Callbacks that only count: a host that allocates nothing itself.
std::atomic<int> quietDetections{0};
// These callbacks only count or do nothing, so any allocation seen belongs to the library.
void countDetection(VeltoLiteDecoderHandle, const VeltoLiteResult *) { ++quietDetections; }
void countVad(VeltoLiteDecoderHandle, const VeltoLiteVadEvent *) {}
void countScores(VeltoLiteDecoderHandle, const constFloatVector_t *) {}

TEST(WakeWordMemoryPlan, NothingIsAllocatedFromSizingToDestruction)
{
    // Proves that the counter is wired to the allocator: one malloc inside the window must be
    // counted once. The volatile pointer keeps the compiler from removing the malloc and free
    // pair.
    allocations = 0;
    counting = true;
    void *volatile probe = std::malloc(16);
    counting = false;
    std::free(probe);
    ASSERT_EQ(allocations.load(), 1) << "the counter must see the allocator";
    for (const PlanCase &c : kPlanCases) {
        SCOPED_TRACE(c.image);
        const Image image = readImage(c.image);
        // The signal and the block are made before counting starts, so their allocations do not
        // count.
        const std::vector<int16_t> signal = testSignal(300);
        std::vector<uint64_t> memory(1 << 16);
        VeltoLiteDecoderOptions options{c.settings.rawThreshold, 1, static_cast<uint8_t>(c.settings.raw ? 1 : 0),
                                        countScores};
        quietDetections = 0;
        allocations = 0;
        // The window covers sizing, initialisation, every push and destruction.
        counting = true;
        VeltoLiteModelAttributes attributes{};
        const int32_t sized = VeltoLite_GetModelAttributes(image.data(), image.bytes, &attributes);
        VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
        config.detectionCallback = countDetection;
        config.vadCallback = countVad;
        config.useVad = 1;
        config.detectThreshold = c.settings.detectThreshold;
        config.model = image.data();
        config.sizeofModel = image.bytes;
        config.decoderMem = memory.data();
        config.sizeofDecoderMem = attributes.requiredDecoderMem;
        config.dnnAccel = &standInAccel;
        config.options = &options;
        VeltoLiteSessionInfo info{};
        VeltoLiteDecoderHandle handle = nullptr;
        const int32_t built = VeltoLiteDecoder_Initialize(&config, &info, &handle);
        int32_t pushed = 0;
        // No pushes run when initialisation failed. The codes are ORed together, so any nonzero
        // push shows in `pushed`.
        for (size_t at = 0; built == 0 && at + kPush <= signal.size(); at += kPush)
            pushed |= VeltoLiteDecoder_PushAudioSamples(handle, signal.data() + at, kPush);
        const int32_t destroyed = VeltoLiteDecoder_Destroy(&handle);
        counting = false;
        // The block is 65536 words, 524288 bytes; this check confirms the size each image asked
        // for fits in it.
        ASSERT_LE(attributes.requiredDecoderMem, memory.size() * 8);
        EXPECT_EQ(std::vector<int32_t>({sized, built, pushed, destroyed}), std::vector<int32_t>(4, 0));
        EXPECT_EQ(allocations.load(), 0);
        if (c.settings.raw) {
            EXPECT_GT(quietDetections.load(), 0);
        }
    }
}

// ---- The calls' edge cases ----

// A host of the multi-target image, its block and what it sizes, for one case.
struct Fixture {
    // Members initialise in order: the image, then its size, then a block of that size plus up to
    // 15 spare bytes.
    Image image = readImage("multi_target");
    uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memory = std::vector<uint64_t>(required / 8 + 2);
    uint8_t *block() { return reinterpret_cast<uint8_t *>(memory.data()); }
};

struct EdgeCase {
    const char *name;
    // The lambda may replace the fixture's image and block; each case gets a fresh Fixture.
    std::function<std::vector<int32_t>(Fixture &)> run; // the codes the calls gave, in order
    std::vector<int32_t> expected;
};

std::vector<int32_t> initWith(Fixture &f, const std::function<void(Host &)> &change)
{
    Host host(f.image, f.block(), f.required);
    change(host);
    const int32_t code = host.init();
    std::vector<int32_t> codes{code};
    // Destroys only when a decoder was built, so a refused initialisation yields one code and a
    // successful one yields two.
    if (code == 0 || host.handle != nullptr)
        codes.push_back(VeltoLiteDecoder_Destroy(&host.handle));
    return codes;
}

const std::vector<EdgeCase> kEdgeCases = {
    {"threshold 0", [](Fixture &f) { return initWith(f, [](Host &h) { h.config.detectThreshold = 0; }); }, {2}},
    {"threshold 1001", [](Fixture &f) { return initWith(f, [](Host &h) { h.config.detectThreshold = 1001; }); }, {2}},
    {"thresholds 1 and 1000",
     [](Fixture &f) {
         // Thresholds 0 and 1001 give 2 while 1 and 1000 give 0 on both calls: the accepted range
         // is 1 to 1000 inclusive.
         auto one = initWith(f, [](Host &h) { h.config.detectThreshold = 1; });
         auto top = initWith(f, [](Host &h) { h.config.detectThreshold = 1000; });
         one.insert(one.end(), top.begin(), top.end());
         return one;
     },
     {0, 0, 0, 0}},
    {"no detection callback",
     [](Fixture &f) { return initWith(f, [](Host &h) { h.config.detectionCallback = nullptr; }); },
     {2}},
    {"no decoder memory", [](Fixture &f) { return initWith(f, [](Host &h) { h.config.decoderMem = nullptr; }); }, {2}},
    {"no model", [](Fixture &f) { return initWith(f, [](Host &h) { h.config.model = nullptr; }); }, {2}},
    {"vad callback without vad", [](Fixture &f) { return initWith(f, [](Host &h) { h.config.useVad = 0; }); }, {2}},
    {"block one byte short",
     [](Fixture &f) { return initWith(f, [&](Host &h) { h.config.sizeofDecoderMem = f.required - 1; }); },
     {6}},
    {"model off the 4-byte grid",
     [](Fixture &f) {
         // One word more than the image needs, so a copy starting 2 bytes into 8-aligned storage
         // fits. The resulting model address is not a multiple of 4.
         std::vector<uint64_t> moved(f.image.words.size() + 1);
         auto *at = reinterpret_cast<uint8_t *>(moved.data()) + 2;
         std::memcpy(at, f.image.data(), f.image.bytes);
         return initWith(f, [&](Host &h) { h.config.model = at; });
     },
     {10}},
    {"accelerator network without accelerator",
     [](Fixture &f) {
         // The fixture is switched to the accelerator image, and the block is resized for it
         // before initialising.
         f.image = readImage("accelerator");
         f.required = requiredBytes(f.image);
         f.memory.assign(f.required / 8 + 2, 0);
         return initWith(f, [](Host &h) { h.config.dnnAccel = nullptr; });
     },
     {8}},
    {"accelerator refuses the model",
     [](Fixture &f) {
         f.image = readImage("accelerator");
         f.required = requiredBytes(f.image);
         f.memory.assign(f.required / 8 + 2, 0);
         // A load result of 3 makes initialisation give 2. It is put back to 0 so later cases load
         // normally.
         standIn.loadResult = 3;
         auto codes = initWith(f, [](Host &) {});
         standIn.loadResult = 0;
         return codes;
     },
     {2}},
    {"accelerator fails to release",
     [](Fixture &f) {
         f.image = readImage("accelerator");
         f.required = requiredBytes(f.image);
         f.memory.assign(f.required / 8 + 2, 0);
         Host host(f.image, f.block(), f.required);
         std::vector<int32_t> codes{host.init()};
         // With a failing release, Destroy gives 7 and the decoder still reports initialised (1).
         // A second Destroy, with the release succeeding, gives 0 and the decoder is gone (0).
         standIn.releaseResult = 1;
         codes.push_back(VeltoLiteDecoder_Destroy(&host.handle));
         codes.push_back(VeltoLiteDecoder_IsDecoderInitialized(host.handle));
         standIn.releaseResult = 0;
         codes.push_back(VeltoLiteDecoder_Destroy(&host.handle));
         codes.push_back(VeltoLiteDecoder_IsDecoderInitialized(host.handle));
         return codes;
     },
     {0, 7, 1, 0, 0}},
    {"second initialisation on a set handle",
     [](Fixture &f) {
         Host host(f.image, f.block(), f.required);
         // A braced list evaluates left to right, so the second init meets a handle already set
         // and gives 4. The first decoder is then destroyed normally.
         std::vector<int32_t> codes{host.init(), host.init(), VeltoLiteDecoder_Destroy(&host.handle)};
         return codes;
     },
     {0, 4, 0}},
    {"no session info",
     [](Fixture &f) {
         const Image always = alwaysHeyImage();
         Host host(always, f.block(), f.required, Settings{500, false, 0.0f, false, false, true});
         // Without session info, init gives 2, yet the decoder is built: it reports initialised,
         // detects on the always-firing image and is destroyed with 0.
         std::vector<int32_t> codes{host.init(nullptr), VeltoLiteDecoder_IsDecoderInitialized(host.handle)};
         const std::vector<int16_t> signal = testSignal(150);
         for (size_t at = 0; at + kPush <= signal.size(); at += kPush)
             codes.push_back(host.push(signal.data() + at) == 0 ? 0 : 1);
         // The push codes only drive the loop; resize(2) drops them before the detection and
         // destruction codes are added.
         codes.resize(2);
         codes.push_back(host.received.detections.empty() ? 0 : 1);
         codes.push_back(VeltoLiteDecoder_Destroy(&host.handle));
         return codes;
     },
     {2, 1, 1, 0}},
    {"null handles",
     [](Fixture &) {
         const int16_t samples[kPush] = {};
         VeltoLiteDecoderHandle none = nullptr;
         // Every call on a null handle gives 3, as does Destroy on a pointer to a null handle or
         // on a null pointer; IsDecoderInitialized gives 0.
         return std::vector<int32_t>{VeltoLiteDecoder_PushAudioSamples(nullptr, samples, kPush),
                                     VeltoLiteDecoder_SetDetectionThreshold(nullptr, nullptr, 500),
                                     VeltoLiteDecoder_RegisterDebugObservers(nullptr),
                                     VeltoLiteDecoder_Destroy(&none),
                                     VeltoLiteDecoder_Destroy(nullptr),
                                     VeltoLiteDecoder_IsDecoderInitialized(nullptr)};
     },
     {3, 3, 3, 3, 3, 0}},
    {"threshold updates",
     [](Fixture &f) {
         Host host(f.image, f.block(), f.required);
         // Out-of-range values give 2 and an unknown keyword gives 1. A known keyword and a null
         // keyword are both accepted.
         return std::vector<int32_t>{host.init(),
                                     VeltoLiteDecoder_SetDetectionThreshold(host.handle, "hey_kve", 0),
                                     VeltoLiteDecoder_SetDetectionThreshold(host.handle, "hey_kve", 1001),
                                     VeltoLiteDecoder_SetDetectionThreshold(host.handle, "no_such_word", 500),
                                     VeltoLiteDecoder_SetDetectionThreshold(host.handle, "ok_kve", 300),
                                     VeltoLiteDecoder_SetDetectionThreshold(host.handle, nullptr, 700),
                                     VeltoLiteDecoder_RegisterDebugObservers(host.handle),
                                     VeltoLiteDecoder_Destroy(&host.handle)};
     },
     {0, 2, 2, 1, 0, 0, 0, 0}},
    {"model thresholds out of order",
     [](Fixture &f) {
         // The low threshold, 0.6, lies above the default, 0.5. Mapping the caller's value is then
         // refused with 2 and leaves no decoder, while a raw threshold, which is not mapped,
         // initialises.
         const Image bent = alwaysHeyImage(0.6f, 0.5f, 0.9f);
         Host mapped(bent, f.block(), f.required);
         std::vector<int32_t> codes{mapped.init(), VeltoLiteDecoder_IsDecoderInitialized(mapped.handle)};
         Host raw(bent, f.block(), f.required, Settings{500, true, 0.7f, false, true, false});
         codes.push_back(raw.init());
         codes.push_back(VeltoLiteDecoder_Destroy(&raw.handle));
         return codes;
     },
     {2, 0, 0, 0}},
};

TEST(WakeWordCalls, EdgeCasesGiveTheirCodes)
{
    for (const EdgeCase &c : kEdgeCases) {
        SCOPED_TRACE(c.name);
        // A fresh Fixture per case, so an image or block replaced by one case does not carry into
        // the next.
        Fixture fixture;
        EXPECT_EQ(c.run(fixture), c.expected);
    }
}

TEST(WakeWordCalls, PushesOfAnotherLengthAreRefusedAndChangeNothing)
{
    const Image image = alwaysHeyImage();
    const uint64_t required = requiredBytes(image);
    const std::vector<int16_t> signal = testSignal(200);
    std::vector<uint64_t> clean(required / 8 + 1), refused(required / 8 + 1);
    const Settings settings{500, false, 0.0f, true, true, true};
    const Received expected = runDecoder(image, reinterpret_cast<uint8_t *>(clean.data()), required, signal, settings);
    ASSERT_FALSE(expected.detections.empty());

    Host host(image, reinterpret_cast<uint8_t *>(refused.data()), required, settings);
    ASSERT_EQ(host.init(), 0);
    for (size_t at = 0; at + kPush <= signal.size(); at += kPush) {
        // Lengths of 159, 161 and 0 each give 5. The proper push that follows must see the decoder
        // exactly as if they had never been made.
        ASSERT_EQ(host.push(signal.data() + at, kPush - 1), 5);
        ASSERT_EQ(host.push(signal.data() + at, kPush + 1), 5);
        ASSERT_EQ(host.push(signal.data() + at, 0), 5);
        ASSERT_EQ(host.push(signal.data() + at), 0);
    }
    ASSERT_EQ(VeltoLiteDecoder_Destroy(&host.handle), 0);
    // Equal to the run without refused pushes, so the refusals changed no state.
    EXPECT_TRUE(host.received == expected);
}

TEST(WakeWordCalls, SessionInfoAndAttributesDescribeTheEngineAndTheModel)
{
    Fixture f;
    const auto fields = readFields("multi_target");
    VeltoLiteEngineAttributes engine{};
    ASSERT_EQ(VeltoLite_GetEngineAttributes(&engine), 0);
    EXPECT_STREQ(engine.engineVersion, "1.0.2");
    // Prefilled, so the later checks see values the call wrote rather than zero-initialisation.
    VeltoLiteModelAttributes model{nullptr, 0, 99};
    ASSERT_EQ(VeltoLite_GetModelAttributes(f.image.data(), f.image.bytes, &model), 0);
    EXPECT_EQ(std::string(model.modelVersion), fields.at("version").at(0));
    EXPECT_EQ(model.reservedZero, 0u);
    // A size of 11 bytes gives 9.
    EXPECT_EQ(VeltoLite_GetModelAttributes(f.image.data(), 11, &model), 9);
    EXPECT_NE(VeltoLite_GetModelAttributes(nullptr, f.image.bytes, &model), 0);
    EXPECT_EQ(VeltoLite_GetModelAttributes(f.image.data(), f.image.bytes, nullptr), 2);
    EXPECT_EQ(VeltoLite_GetEngineAttributes(nullptr), 2);

    Host host(f.image, f.block(), f.required);
    int sentinel = 0;
    // The reserved pointer must come back unchanged as the sentinel, while the {7, 7} in
    // reservedZero must be cleared.
    VeltoLiteSessionInfo info{0, nullptr, &sentinel, nullptr, 0, {7, 7}};
    ASSERT_EQ(host.init(&info), 0);
    EXPECT_EQ(info.samplesPerFrame, 160u);
    EXPECT_STREQ(info.engineVersion, "1.0.2");
    EXPECT_EQ(info.reserved, &sentinel);
    EXPECT_EQ(std::string(info.modelVersion), fields.at("version").at(0));
    EXPECT_EQ(info.requiredDecoderMem, f.required);
    EXPECT_EQ(info.reservedZero[0], 0u);
    EXPECT_EQ(info.reservedZero[1], 0u);
    // Initialisation ends with the gate's initial state; destruction reports it again.
    EXPECT_EQ(host.received.vad, std::vector<uint32_t>{1});
    ASSERT_EQ(VeltoLiteDecoder_Destroy(&host.handle), 0);
    EXPECT_EQ(host.received.vad, (std::vector<uint32_t>{1, 1}));
}

TEST(WakeWordCalls, AnAcceleratorNetworkIsLoadedOnceWithTheModelsBlobsAndReleasedAtDestruction)
{
    const Image image = readImage("accelerator");
    const auto fields = readFields("accelerator");
    const uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memory(required / 8 + 1);
    // Counts and recorded sizes start from zero for this run.
    standIn = StandIn{};
    const Received received = runDecoder(image, reinterpret_cast<uint8_t *>(memory.data()), required, testSignal(100),
                                         Settings{500, true, -1000.0f, true, true, false});
    EXPECT_EQ(standIn.loads, 1);
    EXPECT_EQ(standIn.releases, 1);
    // The load receives two blobs of 64 and 36 bytes.
    EXPECT_EQ(standIn.loadedSizes[0], 64u);
    EXPECT_EQ(standIn.loadedSizes[1], 36u);
    EXPECT_FALSE(received.scores.empty());
    EXPECT_EQ(received.scores.size() % 4, 0u);
}

TEST(WakeWordCalls, ResultsWithoutADetectionReachTheHostOnlyWhenItAsksForAll)
{
    // The scripted keyword's SVM score (12) lies between its secondary thresholds and a raw threshold of 13: its
    // candidates time out as results without a detection.
    const std::vector<int16_t> signal = testSignal(600);
    const Image image = readImage("hmm_svm_scripted");
    const uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memory(required / 8 + 1);
    auto *block = reinterpret_cast<uint8_t *>(memory.data());
    // The two runs differ only in reportAll, and both reuse the one block.
    const Received all = runDecoder(image, block, required, signal, Settings{500, true, 13.0f, true, false, false});
    const Received detections =
        runDecoder(image, block, required, signal, Settings{500, true, 13.0f, false, false, false});
    std::vector<Detection> flagged;
    for (const Detection &d : all.detections)
        if (d.flag == 1)
            flagged.push_back(d);
    EXPECT_FALSE(flagged.empty());
    // Results flagged 1 are detections. The run reporting all must also carry results with another
    // flag, and the other run must report exactly the flagged ones in the same order.
    EXPECT_GT(all.detections.size(), flagged.size());
    EXPECT_EQ(detections.detections, flagged);
}

// ---- Thresholds ----

// The threshold a multi-target detection carries in its metadata (its third score).
float thresholdInBlob(const Detection &d)
{
    // Skips the 7 leading bytes, two NUL-terminated texts, 16 bytes of begin and end indices and
    // the NUL-terminated keyword. It then steps over two 4-byte score copies and reads the first
    // threshold copy.
    float threshold = 0.0f;
    const size_t texts = 7 + std::strlen(reinterpret_cast<const char *>(d.blob.data() + 7)) + 1;
    const size_t model = texts + std::strlen(reinterpret_cast<const char *>(d.blob.data() + texts)) + 1;
    const size_t keyword = model + 16;
    const size_t scores = keyword + std::strlen(reinterpret_cast<const char *>(d.blob.data() + keyword)) + 1;
    std::memcpy(&threshold, d.blob.data() + scores + 8, sizeof threshold);
    return threshold;
}

TEST(WakeWordThresholds, TheCallersValueIsMappedOntoTheKeywordsLowDefaultAndHighThresholds)
{
    const Image image = alwaysHeyImage(0.2f, 0.5f, 0.9f);
    const uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memory(required / 8 + 1);
    const std::vector<int16_t> signal = testSignal(120);
    // The linear map through (1, low), (500, default), (1000, high), in double precision.
    const struct {
        int32_t value;
        double expected;
        double tolerance;
    } cases[] = {{500, 0.5, 0.0},
                 {1, 0.2, 0.0},
                 {1000, 0.9, 1e-7},
                 {250, 0.2 + 249.0 * 0.3 / 499.0, 1e-6},
                 {750, 0.5 + 250.0 * 0.4 / 500.0, 1e-6}};
    // A caller's value below 500 maps between low and default: 250 gives 0.2 + 249 × 0.3 / 499 =
    // 0.34970. Above 500 it maps between default and high: 750 gives 0.5 + 250 × 0.4 / 500 = 0.7.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        const Received r = runDecoder(image, reinterpret_cast<uint8_t *>(memory.data()), required, signal,
                                      Settings{c.value, false, 0.0f, false, false, true});
        ASSERT_FALSE(r.detections.empty());
        if (c.tolerance == 0.0) {
            EXPECT_EQ(thresholdInBlob(r.detections[0]), static_cast<float>(c.expected));
        } else {
            EXPECT_NEAR(thresholdInBlob(r.detections[0]), c.expected, c.tolerance);
        }
        if (c.value == 250) {
            EXPECT_NEAR(thresholdInBlob(r.detections[0]), 0.34970, 5e-6);
        }
    }

    // An update between pushes takes effect from the next detection on; a refused one leaves the threshold.
    Host host(image, reinterpret_cast<uint8_t *>(memory.data()), required,
              Settings{500, false, 0.0f, false, false, true});
    ASSERT_EQ(host.init(), 0);
    ASSERT_EQ(VeltoLiteDecoder_SetDetectionThreshold(host.handle, "hey_kve", 250), 0);
    ASSERT_EQ(VeltoLiteDecoder_SetDetectionThreshold(host.handle, "no_such_word", 1000), 1);
    for (size_t at = 0; at + kPush <= signal.size(); at += kPush)
        ASSERT_EQ(host.push(signal.data() + at), 0);
    ASSERT_FALSE(host.received.detections.empty());
    EXPECT_NEAR(thresholdInBlob(host.received.detections[0]), 0.34970, 5e-6);
    ASSERT_EQ(VeltoLiteDecoder_Destroy(&host.handle), 0);

    // A raw threshold is taken as it is.
    const Received raw = runDecoder(image, reinterpret_cast<uint8_t *>(memory.data()), required, signal,
                                    Settings{500, true, 0.123f, false, false, true});
    ASSERT_FALSE(raw.detections.empty());
    // A raw threshold is used unmapped, so the exact float 0.123 must appear in the blob.
    EXPECT_EQ(thresholdInBlob(raw.detections[0]), 0.123f);
}

// ---- The metadata blob ----

std::string hexOf(const std::vector<uint8_t> &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const uint8_t b : bytes) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    return hex;
}

// The oracle gives a text as its length followed by one value per byte. "hey_kve" takes 8 values,
// and `at` advances past them.
void expectText(const std::vector<double> &values, size_t &at, const std::string &text)
{
    ASSERT_LT(at, values.size());
    ASSERT_EQ(values[at], static_cast<double>(text.size()));
    for (size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(values[at + 1 + i], static_cast<double>(static_cast<uint8_t>(text[i])));
    at += 1 + text.size();
}

TEST(WakeWordMetadata, TheBlobUnpacksWithPythonStructIntoTheDetectionsMetadata)
{
    const Image image = alwaysHeyImage();
    const auto fields = readFields("multi_target");
    const uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memory(required / 8 + 1);
    const Received r = runDecoder(image, reinterpret_cast<uint8_t *>(memory.data()), required, testSignal(300),
                                  Settings{500, false, 0.0f, false, false, true});
    // At least two detections are needed, so the time since the previous detection can be checked
    // on the second.
    ASSERT_GE(r.detections.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const Detection &d = r.detections[k];
        EXPECT_EQ(d.blob.size() % 8, 0u);
        const std::vector<double> v = kvetest::runOracle("wwmd_blob.py", {hexOf(d.blob)});
        ASSERT_FALSE(v.empty());
        // The first four values the oracle gives for every blob.
        EXPECT_EQ(std::vector<double>(v.begin(), v.begin() + 4), (std::vector<double>{1, 1, 0, 1}));
        size_t at = 4;
        expectText(v, at, "1.0.2-3c0bc57");
        expectText(v, at, fields.at("version").at(0));
        EXPECT_EQ(v[at++], static_cast<double>(d.begin));
        EXPECT_EQ(v[at++], static_cast<double>(d.end));
        expectText(v, at, d.keyword);
        EXPECT_EQ(d.keyword, "hey_kve");
        EXPECT_EQ(d.flag, 1u);
        EXPECT_EQ(v[at++], static_cast<double>(d.confidence)); // the score, twice
        EXPECT_EQ(v[at++], static_cast<double>(d.confidence));
        EXPECT_EQ(v[at++], static_cast<double>(0.5f)); // the active threshold, twice
        EXPECT_EQ(v[at++], static_cast<double>(0.5f));
        EXPECT_EQ(v[at++], -1.0);
        // The end sample index, in whole milliseconds through integer division by 16.
        EXPECT_EQ(v[at++], static_cast<double>(d.end / 16)); // milliseconds at 16 samples a millisecond
        // For the second detection, the gap between the two begin indices in milliseconds; the
        // first detection carries -1.
        const double since = k == 0 ? -1.0 : static_cast<double>((d.begin - r.detections[0].begin) / 16);
        EXPECT_EQ(v[at++], since);
        EXPECT_EQ(v[at++], 0.0);
        const double written = v[at++];
        // The blob is the written byte count rounded up to a multiple of 8: 83 written bytes give
        // an 88-byte blob.
        EXPECT_EQ(static_cast<double>(d.blob.size()), std::ceil(written / 8.0) * 8.0);
        EXPECT_EQ(v[at++], 1.0) << "the bytes after the fields are zero";
    }
}

TEST(WakeWordMetadata, DecodersPushedOnTwoThreadsEachReadTheirOwnBlob)
{
    const Image image = alwaysHeyImage();
    const uint64_t required = requiredBytes(image);
    std::vector<uint64_t> memoryA(required / 8 + 1), memoryB(required / 8 + 1);
    const std::vector<int16_t> signal = testSignal(300);
    // Each detection callback sees the blob while the other thread may be writing its own.
    struct Seen {
        const uint8_t *blob = nullptr;
        int detections = 0;
        bool intact = true;
    };
    // One record per thread, so each decoder's callback writes only its own thread's counters.
    static thread_local Seen seen;
    // A lambda without captures that reaches `seen` as a static, so the callback below can also
    // capture nothing and convert to a function pointer.
    static auto check = [](VeltoLiteDecoderHandle, const VeltoLiteResult *r) {
        seen.blob = r->metadataBlob.data;
        ++seen.detections;
        // Copies the blob, yields so the other thread can run, then compares: the blob must not
        // change while its callback holds it.
        const std::vector<uint8_t> before(r->metadataBlob.data, r->metadataBlob.data + r->metadataBlob.length);
        std::this_thread::yield();
        seen.intact = seen.intact && std::memcmp(before.data(), r->metadataBlob.data, before.size()) == 0;
    };
    Seen results[2];
    auto run = [&](std::vector<uint64_t> &memory, Seen &out) {
        VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
        config.detectionCallback = [](VeltoLiteDecoderHandle h, const VeltoLiteResult *r) { check(h, r); };
        config.model = image.data();
        config.sizeofModel = image.bytes;
        config.decoderMem = memory.data();
        config.sizeofDecoderMem = required;
        config.lowLatency = 1;
        VeltoLiteSessionInfo info{};
        VeltoLiteDecoderHandle handle = nullptr;
        if (VeltoLiteDecoder_Initialize(&config, &info, &handle) != 0)
            return;
        // Three passes over the signal give each decoder several detections during which the other
        // thread is busy.
        for (int repeat = 0; repeat < 3; ++repeat)
            for (size_t at = 0; at + kPush <= signal.size(); at += kPush)
                VeltoLiteDecoder_PushAudioSamples(handle, signal.data() + at, kPush);
        VeltoLiteDecoder_Destroy(&handle);
        // Copies this thread's record out before the thread ends.
        out = seen;
    };
    std::thread a(run, std::ref(memoryA), std::ref(results[0]));
    std::thread b(run, std::ref(memoryB), std::ref(results[1]));
    a.join();
    b.join();
    for (const Seen &s : results) {
        EXPECT_GT(s.detections, 1);
        EXPECT_TRUE(s.intact);
    }
    // The two decoders hand out blobs at different addresses.
    EXPECT_NE(results[0].blob, results[1].blob);
}

// ---- The multi-target kind's reset ----

// One multi-target kind built by hand from a parsed image, counting the score vectors it produces.
struct Kind {
    vtlSModelConfig model{};
    vtlSFeatEx featEx{};
    std::vector<uint64_t> network, state;
    vtlSDecoder decoder{};
    int scoreVectors = 0;

    static void countScores(void *context, const constFloatVector_t *) { ++static_cast<Kind *>(context)->scoreVectors; }
    static void ignoreResult(void *, const _KeywordResult *, const VeltoLiteMetadata *) {}

    // Parses the image and then sizes and builds the network, the feature extractor and the state.
    // The codes are ORed, so any nonzero step fails the check.
    int32_t build(const Image &image)
    {
        int32_t code = vtlModelWWCfgInit(&model, image.data(), image.bytes);
        uint64_t size = 0;
        code |= vtlDnnGetRequiredMemSize(&model.dnn, &size);
        network.assign(size / 8 + 1, 0);
        code |= vtlDnnInit(network.data(), &size, &model.dnn);
        code |= vtlFeatExInit(&featEx, &model.feat);
        state.assign(vtlDecoderMtdnnStateBytes(&model) / 8 + 1, 0);
        decoder.modelVersion = model.modelVersion;
        decoder.feat = &model.feat;
        decoder.scorer = &model.scorer;
        decoder.dnn = &model.dnn;
        decoder.spotter = &model.spotter.multiTarget;
        // The state keeps pointers to featEx, decoder and, through decoder, to model, and its
        // score context is `this`: a Kind must not move after build.
        const vtlSDecoderParts parts{&featEx, reinterpret_cast<vtlSDnn *>(network.data()), &decoder};
        code |= vtlDecoderInitMtdnn(state.data(), &parts, 0, ignoreResult, nullptr, countScores, this);
        return code;
    }
    void push(const std::vector<int16_t> &signal, int pushes)
    {
        for (int p = 0; p < pushes; ++p)
            vtlDecoderPushAudioSamplesMtdnn(state.data(), signal.data() + p * kPush, kPush);
    }
};

TEST(WakeWordMultiTargetKind, AResetLeavesNoRowsBehindForTheNextFrames)
{
    const std::vector<int16_t> signal = testSignal(60);
    // Rows pending in the window at the reset: with context, where the full stacker ring flushes them, and without
    // context, where the stacker has nothing to flush.
    const struct {
        const char *image;
        int pushesBefore;
    } cases[] = {{"multi_target", 12}, {"variants/row_without_context", 5}, {"variants/row_without_context", 13}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.image) + " after " + std::to_string(c.pushesBefore) + " pushes");
        const Image image = readImage(c.image);
        Kind fresh, reset;
        ASSERT_EQ(fresh.build(image), 0);
        ASSERT_EQ(reset.build(image), 0);
        reset.push(signal, c.pushesBefore);
        vtlDecoderResetMtdnn(reset.state.data());
        // Zeroed after the reset, so only score vectors from the next 40 pushes are compared.
        reset.scoreVectors = 0;
        fresh.push(signal, 40);
        reset.push(signal, 40);
        // Rows pending at the reset must not add score vectors: the reset decoder must produce
        // exactly as many as a fresh one.
        EXPECT_EQ(reset.scoreVectors, fresh.scoreVectors);
        EXPECT_GT(fresh.scoreVectors, 0);
    }
}

} // namespace call_interface_test
