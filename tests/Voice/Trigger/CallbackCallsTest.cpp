// Wake-word calls a host makes from inside its own callbacks: each call, from the detection and the voice-activity
// callback, delivered by a push, by Destroy (its flush's last detection, its reset's gate report) and by Initialize
// (the gate's starting state), on both decoder kinds. Each gets its stated answer; none recurses, crashes or reaches
// outside the host's block. Destroy from a callback of the push ends the decoder there: the push returns without
// writing to the block again, nothing is delivered twice, and the block takes a new decoder once the push is back.
// The images are the shipped ones; they hear "Zarni" in a voice their training never used, levelled and dithered as
// a host gives it to them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/Api/SpeechRender.h"
#include "kve/kve_wakeword.h"
#include "support/WakeWordImage.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CALLBACK_CALLS_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define CALLBACK_CALLS_TEST_SANITIZED 1
#endif
#ifdef CALLBACK_CALLS_TEST_SANITIZED
#include <sanitizer/asan_interface.h>
#endif

namespace callback_calls_test {

constexpr int32_t kPush = 160;
constexpr int kRate = 16000;
constexpr uint8_t kFreed = 0xA5; // what the host writes over a block it has taken back

// An image with the decoder memory it asks for.
struct Image : test_support::WakeWordImage {
    uint64_t required = 0;
};

Image readImage(const std::string &path)
{
    Image image{test_support::readWakeWordImage(path)};
    VeltoLiteModelAttributes attributes{};
    if (VeltoLite_GetModelAttributes(image.data(), image.bytes, &attributes) == 0)
        image.required = attributes.requiredDecoderMem;
    return image;
}

// Triangular dither as the shipped images need it: the sum of two independent uniform integers in -256..255.
int16_t dithered(double value, std::mt19937 &rng)
{
    std::uniform_int_distribution<int> uniform(-256, 255);
    const double v = std::lround(value) + uniform(rng) + uniform(rng);
    return static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
}

// The wake phrase in a voice the training never used, its peaks at -6 dBFS, after 0.5 s and before 1.5 s of quiet,
// dithered throughout; whole pushes. Empty when espeak-ng or sox cannot render it.
std::vector<int16_t> wakePhrase()
{
    const speech_render::Samples &speech =
        speech_render::render("en+f2", "Zarni, turn on the lights in the kitchen.", kRate);
    if (speech.empty())
        return {};
    int peak = 1;
    for (int16_t v : speech)
        peak = std::max(peak, std::abs(static_cast<int>(v)));
    const double gain = 16384.0 / peak;
    std::mt19937 rng(7);
    std::vector<int16_t> x;
    for (int i = 0; i < kRate / 2; ++i)
        x.push_back(dithered(0.0, rng));
    for (int16_t v : speech)
        x.push_back(dithered(v * gain, rng));
    for (int i = 0; i < 3 * kRate / 2 || x.size() % kPush != 0; ++i)
        x.push_back(dithered(0.0, rng));
    return x;
}

// Digital silence: the energy gate closes in it 2 s after initialisation and reports the change inside a push.
const std::vector<int16_t> kSilence(3 * kRate, 0);

enum class Where { detectionInPush, vadInPush, detectionInDestroy, vadInDestroy, vadInInitialize };
enum class Call {
    destroyHandle, // Destroy(&the host's handle variable)
    destroyCopy,   // Destroy(&a copy of the callback's decoder argument)
    push,
    setThreshold,
    isInitialized,
    modelAttributes,
    initializeSameBlock,
    initializeOtherBlock, // then one push into the new decoder and its Destroy
    registerDebug,
};
enum class Phase { idle, initializing, pushing, destroying };

// One host with one decoder. The callbacks carry no context of the host's: they reach it through this variable and
// tell their decoder apart from others by the base they receive.
struct Scene {
    const Image *image = nullptr;
    std::unique_ptr<uint8_t[]> memory;
    uint8_t *block = nullptr; // 3 bytes into the allocation: the base the callbacks receive is not the handle
    uint8_t *base = nullptr;
    VeltoLiteDecoderConfig config = VeltoLiteDecoderConfig_Default;
    VeltoLiteDecoderHandle handle = nullptr;
    Phase phase = Phase::idle;

    bool armed = false;
    Where where = Where::detectionInPush;
    Call call = Call::push;
    int32_t answer = -1;
    bool answered = false;
    bool endedDecoder = false; // the call ended the decoder: the host took its block back

    int detections = 0; // delivered for this decoder
    std::vector<int64_t> ends;
    int vadReports = 0;
    int deepest = 0, depth = 0; // callbacks of this decoder running inside one another
};
Scene *scene = nullptr;

int32_t makeCall(Scene &s, VeltoLiteDecoderHandle decoder)
{
    switch (s.call) {
    case Call::destroyHandle:
        return VeltoLiteDecoder_Destroy(&s.handle);
    case Call::destroyCopy: {
        VeltoLiteDecoderHandle copy = decoder;
        const int32_t code = VeltoLiteDecoder_Destroy(&copy);
        if (code == VELTOLITE_OK && copy != nullptr)
            return -2; // ended without clearing the handle
        return code;
    }
    case Call::push: {
        std::vector<int16_t> frame(kPush, 100);
        return VeltoLiteDecoder_PushAudioSamples(decoder, frame.data(), kPush);
    }
    case Call::setThreshold:
        return VeltoLiteDecoder_SetDetectionThreshold(decoder, "ZARNI", 500);
    case Call::isInitialized:
        return VeltoLiteDecoder_IsDecoderInitialized(decoder);
    case Call::modelAttributes: {
        VeltoLiteModelAttributes attributes{};
        const int32_t code = VeltoLite_GetModelAttributes(s.image->words.data(), s.image->bytes, &attributes);
        return code == 0 && attributes.requiredDecoderMem != s.image->required ? -3 : code;
    }
    case Call::initializeSameBlock: {
        VeltoLiteDecoderHandle second = nullptr;
        VeltoLiteSessionInfo info{};
        const int32_t code = VeltoLiteDecoder_Initialize(&s.config, &info, &second);
        return code == 0 || second != nullptr ? -4 : code; // a second decoder over a live one
    }
    case Call::initializeOtherBlock: {
        std::vector<uint64_t> other(s.image->required / 8 + 1);
        VeltoLiteDecoderConfig config = s.config;
        config.decoderMem = other.data();
        VeltoLiteDecoderHandle second = nullptr;
        VeltoLiteSessionInfo info{};
        int32_t code = VeltoLiteDecoder_Initialize(&config, &info, &second);
        std::vector<int16_t> frame(kPush, 100);
        if (code == 0)
            code = VeltoLiteDecoder_PushAudioSamples(second, frame.data(), kPush);
        if (second != nullptr && VeltoLiteDecoder_Destroy(&second) != 0)
            code = -5;
        return code;
    }
    case Call::registerDebug:
        return VeltoLiteDecoder_RegisterDebugObservers(decoder);
    }
    return -1;
}

bool inPlace(const Scene &s, Where where, bool detection)
{
    switch (where) {
    case Where::detectionInPush:
        return detection && s.phase == Phase::pushing;
    case Where::vadInPush:
        return !detection && s.phase == Phase::pushing;
    case Where::detectionInDestroy:
        return detection && s.phase == Phase::destroying;
    case Where::vadInDestroy:
        return !detection && s.phase == Phase::destroying;
    case Where::vadInInitialize:
        return !detection && s.phase == Phase::initializing;
    }
    return false;
}

void onCallback(VeltoLiteDecoderHandle decoder, bool detection, int64_t end)
{
    Scene &s = *scene;
    if (decoder != s.base)
        return; // a decoder the call under test made
    if (detection) {
        ++s.detections;
        s.ends.push_back(end);
    } else {
        ++s.vadReports;
    }
    s.deepest = std::max(s.deepest, ++s.depth);
    if (s.armed && inPlace(s, s.where, detection)) {
        s.armed = false;
        s.answer = makeCall(s, decoder);
        s.answered = true;
        if ((s.call == Call::destroyHandle || s.call == Call::destroyCopy) && s.answer == VELTOLITE_OK) {
            // Stop listening, and reuse the memory at once: the call beneath must not touch it again.
            s.endedDecoder = true;
            std::memset(s.block, kFreed, s.image->required);
#ifdef CALLBACK_CALLS_TEST_SANITIZED
            ASAN_POISON_MEMORY_REGION(s.block, s.image->required);
#endif
        }
    }
    --s.depth;
}

void onDetection(VeltoLiteDecoderHandle decoder, const VeltoLiteResult *result)
{
    onCallback(decoder, true, result->endSampleIndex);
}
void onVad(VeltoLiteDecoderHandle decoder, const VeltoLiteVadEvent *) { onCallback(decoder, false, 0); }

// Takes the block back from the address sanitizer and checks that nothing wrote into it since the host did.
bool blockUntouched(Scene &s)
{
#ifdef CALLBACK_CALLS_TEST_SANITIZED
    ASAN_UNPOISON_MEMORY_REGION(s.block, s.image->required);
#endif
    return std::all_of(s.block, s.block + s.image->required, [](uint8_t b) { return b == kFreed; });
}

void prepare(Scene &s, const Image &image)
{
    s.image = &image;
    // Exactly the bytes the decoder needs behind 3 of padding; the address sanitizer fences the allocation.
    s.memory.reset(new uint8_t[image.required + 3]);
    s.block = s.memory.get() + 3;
    const auto address = reinterpret_cast<uintptr_t>(s.block);
    s.base = s.block + (8 - address % 8) % 8;
    s.config.detectionCallback = onDetection;
    s.config.vadCallback = onVad;
    s.config.useVad = 1;
    s.config.model = image.words.data();
    s.config.sizeofModel = image.bytes;
    s.config.decoderMem = s.block;
    s.config.sizeofDecoderMem = image.required;
}

int32_t initialize(Scene &s)
{
    VeltoLiteSessionInfo info{};
    s.phase = Phase::initializing;
    const int32_t code = VeltoLiteDecoder_Initialize(&s.config, &info, &s.handle);
    s.phase = Phase::idle;
    return code;
}

// Pushes `x` from `from` to `to` (samples) while the decoder lives; false at a push that fails.
bool pushRange(Scene &s, const std::vector<int16_t> &x, size_t from, size_t to)
{
    for (size_t at = from; at + kPush <= to && s.handle != nullptr && !s.endedDecoder; at += kPush) {
        s.phase = Phase::pushing;
        const int32_t code = VeltoLiteDecoder_PushAudioSamples(s.handle, x.data() + at, kPush);
        s.phase = Phase::idle;
        if (code != 0)
            return false;
    }
    return true;
}

int32_t destroy(Scene &s)
{
    s.phase = Phase::destroying;
    const int32_t code = VeltoLiteDecoder_Destroy(&s.handle);
    s.phase = Phase::idle;
    return code;
}

// A whole session without calls from the callbacks: the push after which the first detection came, the detections,
// and whether Destroy itself delivered one.
struct Reference {
    size_t firstDetectionEnd = 0; // samples pushed when it came
    std::vector<int64_t> ends;
    bool destroyDelivered = false;
};

Reference referenceRun(const Image &image, const std::vector<int16_t> &x, size_t length)
{
    Scene s;
    scene = &s;
    prepare(s, image);
    Reference r;
    EXPECT_EQ(initialize(s), 0);
    for (size_t at = 0; at + kPush <= length; at += kPush) {
        EXPECT_TRUE(pushRange(s, x, at, at + kPush));
        if (s.detections > 0 && r.firstDetectionEnd == 0)
            r.firstDetectionEnd = at + kPush;
    }
    const int before = s.detections;
    EXPECT_EQ(destroy(s), 0);
    r.destroyDelivered = s.detections > before;
    r.ends = s.ends;
    scene = nullptr;
    return r;
}

// Where the phrase must be cut for Destroy's flush to deliver its detection: the shortest prefix, in whole pushes, at
// whose Destroy a detection comes, searched back from the push that delivers it; 0 when none does.
size_t destroyDeliveringCut(const Image &image, const std::vector<int16_t> &x, size_t firstDetectionEnd)
{
    for (size_t cut = firstDetectionEnd - kPush; cut + 60 * kPush > firstDetectionEnd && cut > 0; cut -= kPush)
        if (referenceRun(image, x, cut).destroyDelivered)
            return cut;
    return 0;
}

struct Kind {
    const char *image;
};
const Kind kKinds[] = {{"D.en-US.zarni.bin"}, {"HS.en-US.zarni.bin"}};

// The answer of each call from each callback; the same on both kinds.
struct AnswerCase {
    Call call;
    const char *name;
    int32_t inPush;    // from the detection or the voice-activity callback of a push
    int32_t inDestroy; // from the callbacks Destroy delivers
    int32_t inInitialize;
};
const AnswerCase kAnswers[] = {
    {Call::destroyHandle, "Destroy(&handle)", 0, 4, 3}, // Initialize has not set the handle yet
    {Call::destroyCopy, "Destroy(&copy of the callback's decoder)", 0, 4, 4},
    {Call::push, "PushAudioSamples", 4, 4, 4},
    {Call::setThreshold, "SetDetectionThreshold", 0, 4, 4},
    {Call::isInitialized, "IsDecoderInitialized", 1, 1, 0},
    {Call::modelAttributes, "GetModelAttributes", 0, 0, 0},
    {Call::initializeSameBlock, "Initialize on the same block", 4, 4, 4},
    {Call::initializeOtherBlock, "Initialize, push and Destroy in another block", 0, 0, 0},
    {Call::registerDebug, "RegisterDebugObservers", 4, 4, 4},
};

struct WhereCase {
    Where where;
    const char *name;
};
const WhereCase kWheres[] = {
    {Where::detectionInPush, "detection callback of a push"},
    {Where::vadInPush, "voice-activity callback of a push"},
    {Where::detectionInDestroy, "detection callback Destroy's flush delivers"},
    {Where::vadInDestroy, "voice-activity callback of Destroy's reset"},
    {Where::vadInInitialize, "voice-activity callback of Initialize"},
};

int32_t expectedAnswer(const AnswerCase &a, Where where)
{
    switch (where) {
    case Where::detectionInPush:
    case Where::vadInPush:
        return a.inPush;
    case Where::detectionInDestroy:
    case Where::vadInDestroy:
        return a.inDestroy;
    case Where::vadInInitialize:
        return a.inInitialize;
    }
    return -1;
}

TEST(WakeWordCallsFromCallbacks, EachCallFromEachCallbackGetsItsAnswerAndLeavesTheSessionSound)
{
    const std::vector<int16_t> phrase = wakePhrase();
    ASSERT_FALSE(phrase.empty()) << "espeak-ng and sox must render the speech";
    for (const Kind &kind : kKinds) {
        SCOPED_TRACE(kind.image);
        const Image image = readImage(KVE_TESTS_DIR "/models/" + std::string(kind.image));
        ASSERT_GT(image.required, 0u);
        const Reference whole = referenceRun(image, phrase, phrase.size());
        ASSERT_GT(whole.firstDetectionEnd, 0u) << "the decoder must hear the keyword";
        const size_t cut = destroyDeliveringCut(image, phrase, whole.firstDetectionEnd);
        ASSERT_GT(cut, 0u) << "no cut of the phrase leaves its detection to Destroy";
        const Reference cutReference = referenceRun(image, phrase, cut);

        for (const WhereCase &w : kWheres) {
            for (const AnswerCase &a : kAnswers) {
                SCOPED_TRACE(std::string(a.name) + " from the " + w.name);
                Scene s;
                scene = &s;
                prepare(s, image);
                s.where = w.where;
                s.call = a.call;
                const bool inPush = w.where == Where::detectionInPush || w.where == Where::vadInPush;
                const bool ending = inPush && (a.call == Call::destroyHandle || a.call == Call::destroyCopy);
                const std::vector<int16_t> &x = w.where == Where::vadInPush ? kSilence : phrase;
                const size_t length = w.where == Where::detectionInDestroy ? cut : x.size();

                s.armed = w.where == Where::vadInInitialize;
                ASSERT_EQ(initialize(s), 0);
                s.armed = s.armed || inPush;
                ASSERT_TRUE(pushRange(s, x, 0, length));
                s.armed = s.armed || w.where == Where::detectionInDestroy || w.where == Where::vadInDestroy;
                const int32_t destroyed = s.endedDecoder ? VELTOLITE_OK : destroy(s);

                ASSERT_TRUE(s.answered) << "the callback was never delivered there";
                EXPECT_EQ(s.answer, expectedAnswer(a, w.where));
                EXPECT_EQ(destroyed, 0);
                EXPECT_EQ(s.deepest, 1) << "a callback ran inside another of the same decoder";
                if (ending) {
                    // The push returned at once: nothing written since, the pending detection delivered once.
                    EXPECT_TRUE(blockUntouched(s));
                    if (a.call == Call::destroyHandle) {
                        EXPECT_EQ(s.handle, nullptr);
                    }
                    EXPECT_EQ(s.detections, w.where == Where::detectionInPush ? 1 : 0);
                    EXPECT_EQ(s.vadReports, w.where == Where::vadInPush ? 2 : 1) << "no reset report after the end";
                    // The block takes a new decoder that hears the phrase as a fresh one does.
                    Scene again;
                    scene = &again;
                    prepare(again, image);
                    again.memory = std::move(s.memory);
                    again.block = s.block;
                    again.base = s.base;
                    again.config.decoderMem = s.block;
                    ASSERT_EQ(initialize(again), 0);
                    ASSERT_TRUE(pushRange(again, phrase, 0, phrase.size()));
                    EXPECT_EQ(destroy(again), 0);
                    EXPECT_EQ(again.ends, whole.ends);
                } else {
                    // The decoder went on as if nothing had been called.
                    EXPECT_EQ(s.handle, nullptr);
                    if (x.data() == phrase.data()) {
                        EXPECT_EQ(s.ends, w.where == Where::detectionInDestroy ? cutReference.ends : whole.ends);
                    }
                }
                scene = nullptr;
            }
        }
    }
}

// ---- An accelerator network: its model is released exactly once, whoever destroys the decoder ----

struct Accelerator {
    int loads = 0, releases = 0;
    int32_t releaseResult = 0;
};
Accelerator accelerator;

int32_t acceleratorLoad(void *, const void **, const uint64_t *)
{
    ++accelerator.loads;
    return 0;
}
int32_t acceleratorRelease(void *)
{
    ++accelerator.releases;
    return accelerator.releaseResult;
}
int32_t acceleratorInput(void *, const int16_t *, uint32_t, int32_t *) { return 0; }
int32_t acceleratorOutput(void *, int32_t *outputs, uint32_t count, int32_t *)
{
    std::fill(outputs, outputs + count, 0);
    return 0;
}
VeltoLiteDnnAccelConfig acceleratorCalls{acceleratorLoad, acceleratorRelease, acceleratorInput, acceleratorOutput};

struct AcceleratorCase {
    const char *name;
    int32_t releaseResult; // what the accelerator answers the Destroy made from the first detection's callback
    int32_t answer;
    int detections; // delivered during the pushes
};
const AcceleratorCase kAcceleratorCases[] = {
    {"released", 0, VELTOLITE_OK, 1},
    // The decoder stays whole and keeps listening; the host destroys it later.
    {"release refused", 1, VELTOLITE_RELEASE_FAILED, 2},
};

TEST(WakeWordCallsFromCallbacks, DestroyFromADetectionReleasesAnAcceleratorNetworkOnce)
{
    const Image image = readImage(KVE_TESTS_DIR "/Voice/Trigger/images/accelerator.bin");
    ASSERT_GT(image.required, 0u);
    // Any score clears a raw threshold this low: the keyword fires whenever its gap allows.
    VeltoLiteDecoderOptions options{};
    options.rawThreshold = -1000.0f;
    options.useRawThreshold = 1;
    std::mt19937 rng(3);
    std::vector<int16_t> x(6 * kRate);
    for (int16_t &v : x)
        v = dithered(0.0, rng);
    for (const AcceleratorCase &c : kAcceleratorCases) {
        SCOPED_TRACE(c.name);
        accelerator = Accelerator{};
        accelerator.releaseResult = c.releaseResult;
        Scene s;
        scene = &s;
        prepare(s, image);
        s.config.dnnAccel = &acceleratorCalls;
        s.config.options = &options;
        s.where = Where::detectionInPush;
        s.call = Call::destroyHandle;
        ASSERT_EQ(initialize(s), 0);
        s.armed = true;
        // Up to the second detection when the first one's Destroy is refused.
        for (size_t at = 0; at + kPush <= x.size() && !s.endedDecoder && s.detections < 2; at += kPush)
            ASSERT_TRUE(pushRange(s, x, at, at + kPush));
        ASSERT_TRUE(s.answered);
        EXPECT_EQ(s.answer, c.answer);
        EXPECT_EQ(s.detections, c.detections);
        EXPECT_EQ(accelerator.releases, 1);
        if (s.endedDecoder) {
            EXPECT_TRUE(blockUntouched(s));
            EXPECT_EQ(s.handle, nullptr);
        } else {
            accelerator.releaseResult = 0;
            EXPECT_NE(s.handle, nullptr);
            EXPECT_EQ(destroy(s), 0);
            EXPECT_EQ(accelerator.releases, 2);
        }
        EXPECT_EQ(accelerator.loads, 1);
        scene = nullptr;
    }
}

} // namespace callback_calls_test
