// What the three recognizer module classes share: their handle records, the file names read from their arrays, the
// Set steps that make and bind session, recognizer and search, and the per-block pipe. Each class gives its instance
// struct and a traits record; the steps below differ between them only where the traits say so.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Modules/ModuleKit.h"
#include "Recognizer/None.h"
#include "kve/kve_recognizer.h"

namespace kve::recognizer_module {

// Status codes a module latches in its status variable; the pipe status (0..6) and -1 pass through unlatched.
constexpr int32_t kPipeFailed = -1;
constexpr int32_t kResultFailed = -2;
constexpr int32_t kNoSession = -10;
constexpr int32_t kNoRecognizer = -11;
constexpr int32_t kNoSearch = -12;
constexpr int32_t kNoDelay = -13;
constexpr int32_t kRateMismatch = -14;
constexpr int32_t kNoBind = -15;
// Below this the module is not running: Process only reports the status.
constexpr int32_t kStopped = -9;

// The recognizer takes at most this many samples a pipe call; it is also the size of the classes' fixed work buffer.
constexpr uint32_t kMaxBlock = 10080;
// No detector delay given: the recognizer takes its default.
constexpr uint16_t kDefaultDetectorDelay = kNone16;
// The phrase-spot delay the modules bind with, in milliseconds.
constexpr float kSpotDelayMs = 15.0f;
constexpr uint32_t kPathLength = 512;

// The handle of the first class: session, recognizer, search, a word that stays 0 and the made-mask. Both handles
// end with the samples the work buffer holds, which bounds every pipe call whatever a host writes into the wires.
struct PlainHandle {
    qhvSession_t *session;
    qhvRecog_t *recog;
    qhvSearch_t *search;
    uint32_t zero;
    uint32_t made;
    uint32_t workCapacity;
};

// The handle of the classes that report spans: also the session's error text and the in-phrase countdown.
struct SpanHandle {
    qhvSession_t *session;
    qhvRecog_t *recog;
    qhvSearch_t *search;
    const char *errorText;
    int32_t countdown;
    uint32_t zero;
    uint32_t made;
    uint32_t workCapacity;
};
static_assert(offsetof(PlainHandle, made) == 28 && offsetof(PlainHandle, workCapacity) == 32);
static_assert(offsetof(SpanHandle, made) == 40 && offsetof(SpanHandle, workCapacity) == 44);

// The made-mask bit of the session; the bits of the recognizer and the search are the Set-mask bits of the variables
// whose files make them.
constexpr uint32_t kSessionMade = 1;

inline void fill(GenericWire *w, uint32_t value)
{
    std::fill_n(static_cast<uint32_t *>(w->buffer), kit::wireWords(w), value);
}
inline void fill(GenericWire *w, int32_t value) { fill(w, static_cast<uint32_t>(value)); }
inline void fill(GenericWire *w, float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    fill(w, bits);
}

// A float truncated into [lo, hi], NaN as 0.
inline int64_t truncated(double v, int64_t lo, int64_t hi)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int64_t>(std::clamp(std::trunc(v), static_cast<double>(lo), static_cast<double>(hi)));
}

inline int32_t saturated32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// The input wire's sample rate as a whole number of hertz, kept to 2^30 so that sample counts of 32-bit millisecond
// spans fit in 64 bits.
inline int64_t wireRate(const GenericWire *w) { return truncated(w->sampleRate, 0, int64_t{1} << 30); }

// The file name held in a name array of `words` words: null when no zero ends it inside the array.
inline const char *nameIn(const int32_t *array, uint32_t words)
{
    const auto *bytes = reinterpret_cast<const char *>(array);
    return std::memchr(bytes, 0, 4ull * words) != nullptr ? bytes : nullptr;
}

// The begin of the first word and the end of the last word of an alignment text ("begin end label score" lines),
// in milliseconds: begin is the text's first number, end the number between its third-last and second-last
// spaces. False when the text has fewer than three spaces or either number does not read.
inline bool alignmentSpan(const char *text, int64_t *begin, int64_t *end)
{
    if (text == nullptr)
        return false;
    const char *spaces[3] = {nullptr, nullptr, nullptr}; // last, second-last, third-last
    int found = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != ' ')
            continue;
        spaces[2] = spaces[1];
        spaces[1] = spaces[0];
        spaces[0] = p;
        ++found;
    }
    if (found < 3)
        return false;
    auto number = [](const char *from, int64_t *out) {
        char *stop = nullptr;
        const long long v = std::strtoll(from, &stop, 10);
        *out = std::clamp<long long>(v, INT32_MIN, INT32_MAX);
        return stop != from;
    };
    return number(text, begin) && number(spaces[2] + 1, end);
}

// Samples of `ms` milliseconds at `rate` hertz.
inline int64_t samplesOf(int64_t ms, int64_t rate) { return ms * rate / 1000; }

// The words a module's Set gives, on standard error, of a file it cannot use: the file, and what was found wrong
// with it. Set runs while a layout loads, never on the audio path.
inline void sayUnusable(const char *module, const char *role, const char *path, const char *reason)
{
    if (path[0] == '\0')
        std::fprintf(stderr, "%s: the %s file has no name: its array holds none ended by a zero\n", module, role);
    else
        std::fprintf(stderr, "%s: the %s file %s cannot be used: %s\n", module, role, path,
                     reason != nullptr && reason[0] != '\0' ? reason : "its reader refused it");
}

// The instance of a module class M (its variables named alike in all three) and its traits T:
//   kName             the class's name, which its messages begin with
//   Handle            PlainHandle or SpanHandle
//   kModelChanged, kSearchChanged, kClearChanged (0: none)   Set-mask bits of the model file, the search file and
//                     the clear request (kit::changedBit)
//   kFindOnPath       file names looked up on the search path
//   kNotFound         Set's result when a name is not found there
//   kRefusalFailsSet  Set's result is the code it latched when a file is there but cannot be used (else 0)
//   kUseDetector      the recognizer is made with its speech detector
//   kInitMode         the bind mode
//   kStatusAtAllOnes  all ones also clears the status
//   kWorkSamples      samples of the work buffer, and the largest input block (0: one input block, any size)
//   kHeaps            the heap list of the work buffer and the handle
template <class M, class T> struct Steps {
    using Handle = typename T::Handle;
    static constexpr bool kSpans = std::is_same_v<Handle, SpanHandle>;
    static constexpr uint32_t kRecogMade = T::kModelChanged;
    static constexpr uint32_t kSearchMade = T::kSearchChanged;
    static constexpr uint32_t kComplete = kSessionMade | kRecogMade | kSearchMade;

    // Builds the module on one mono input wire; refused (-4) are other channel counts and blocks longer than the
    // work buffer. Work buffer and handle come after the class's arrays.
    template <size_t N>
    static ClassModule *construct(const kit::ClassRecord<N> &record, const std::array<kit::Variable, N> &variables,
                                  uint32_t outputs, int32_t *status, uint32_t wireWord, GenericWire **wires,
                                  uint32_t argc, const uint32_t *args)
    {
        if (!kit::requireWires(status, wireWord, 1, outputs))
            return nullptr;
        const uint32_t block = kit::blockSize(wires[0]);
        if (KVE_WIRE_CHANNELS(wires[0]->info1) != 1 || (T::kWorkSamples != 0 && block > T::kWorkSamples)) {
            *status = KVE_E_ARG_COUNT;
            return nullptr;
        }
        ClassModule *m = kit::construct(record, variables, 1, outputs, status, wireWord, wires, argc, args);
        if (m == nullptr)
            return nullptr;
        auto *s = reinterpret_cast<M *>(m);
        const uint32_t samples = T::kWorkSamples != 0 ? T::kWorkSamples : block;
        s->work = static_cast<int16_t *>(kve_fwMallocAligned(2 * samples, 8, T::kHeaps, status));
        s->handle = s->work != nullptr ? static_cast<Handle *>(kve_fwMalloc(sizeof(Handle), T::kHeaps, status))
                                       : nullptr;
        if (s->handle == nullptr) {
            if (*status == KVE_OK)
                *status = KVE_E_HEAPS_FULL;
            return nullptr;
        }
        s->handle->workCapacity = samples;
        s->status = 0;
        return m;
    }

    static void latch(M *s, int32_t code)
    {
        if (s->status == 0)
            s->status = code;
    }

    static void keepErrorText(Handle *h)
    {
        if constexpr (kSpans)
            h->errorText = qhvGetLastError(h->session);
    }

    static void destroyRecognizer(Handle *h)
    {
        qhvRecogDestroy(h->recog);
        h->recog = nullptr;
        h->made &= ~kRecogMade;
    }

    // The recognizer lets go of the search first: it would otherwise pipe into a freed decoder.
    static void destroySearch(Handle *h)
    {
        if (h->search != nullptr && h->recog != nullptr)
            qhvRecogInit(h->session, h->recog, nullptr, T::kInitMode);
        qhvSearchDestroy(h->search);
        h->search = nullptr;
        h->made &= ~kSearchMade;
    }

    static void destroyAll(Handle *h)
    {
        destroyRecognizer(h);
        destroySearch(h);
        qhvSessionDestroy(h->session);
        h->session = nullptr;
        h->made = 0;
    }

    // The path of the name in file array `array`; null, with Set's result in *result, when it is not to be had.
    static const char *pathOf(M *s, uint32_t array, const int32_t *names, char (&path)[kPathLength], int32_t *result)
    {
        const char *name = nameIn(names, kit::capacity(&s->header, array));
        if constexpr (!T::kFindOnPath) {
            return name != nullptr ? name : "";
        } else {
            if (name != nullptr && kve_fwFindFileInPath(path, kPathLength, name) != 0)
                return path;
            const char *role = array == 0 ? "model" : "search";
            if (name == nullptr)
                sayUnusable(T::kName, role, "", nullptr);
            else
                std::fprintf(stderr,
                             "%s: the %s file %s is neither in the working directory nor in a folder of "
                             "KVE_SEARCH_PATH\n",
                             T::kName, role, name);
            *result = T::kNotFound;
            return nullptr;
        }
    }

    // Latches `code` for a file that cannot be used and says why (the reader's words in the session's text unless
    // given); Set's result for it.
    static int32_t refuse(M *s, Handle *h, int32_t code, const char *role, const char *file,
                          const char *reason = nullptr)
    {
        latch(s, code);
        sayUnusable(T::kName, role, file, reason != nullptr ? reason : qhvGetLastError(h->session));
        return T::kRefusalFailsSet ? code : KVE_OK;
    }

    // A file of no network makes a search without a decoder, which would never report anything.
    static bool hasDecoder(Handle *h)
    {
        uint32_t phrases = 0;
        return qhvSearchPhrases(h->session, h->search, nullptr, &phrases) != 0;
    }

    // Binds recognizer and search once all three handles exist; each failure is latched and the steps go on.
    static void bind(M *s, Handle *h)
    {
        if (h->made != kComplete || h->zero != 0)
            return;
        if (qhvPhrasespotConfigSet(h->session, h->recog, h->search, PS_DELAY, kSpotDelayMs) == 0)
            latch(s, kNoDelay);
        if (static_cast<int64_t>(qhvRecogGetSampleRate(h->session, h->recog)) != wireRate(kit::wire(&s->header, 0)))
            latch(s, kRateMismatch);
        if (qhvRecogInit(h->session, h->recog, h->search, T::kInitMode) == 0)
            latch(s, kNoBind);
        if constexpr (kSpans)
            s->blockCount = 0;
    }

    static int32_t set(ClassModule *m, uint32_t mask)
    {
        auto *s = reinterpret_cast<M *>(m);
        Handle *h = s->handle;
        char path[kPathLength];
        int32_t result = KVE_OK;
        if (mask == KVE_MASK_ALL) {
            destroyAll(h);
            if (T::kStatusAtAllOnes)
                s->status = 0;
            h->session = qhvSessionCreate();
            if (h->session != nullptr) {
                h->made = kSessionMade;
            } else {
                s->status = kNoSession;
                if constexpr (kSpans)
                    h->errorText = qhvGetLastError(nullptr);
            }
        } else if (mask == KVE_MASK_TEARDOWN) {
            s->status = kNoSession;
            destroyAll(h);
            return KVE_OK;
        } else if (mask == T::kModelChanged) {
            // A new model invalidates the search made for the old one.
            destroyRecognizer(h);
            destroySearch(h);
            if (h->session == nullptr)
                return KVE_OK;
            const char *file = pathOf(s, 0, s->modelFile, path, &result);
            if (file == nullptr)
                return result;
            h->recog = qhvRecogCreateFromFile(h->session, file, kMaxBlock, kDefaultDetectorDelay, T::kUseDetector);
            if (h->recog != nullptr)
                h->made |= kRecogMade;
            else
                result = refuse(s, h, kNoRecognizer, "model", file);
        } else if (mask == T::kSearchChanged) {
            destroySearch(h);
            if (h->session == nullptr)
                return KVE_OK;
            const char *file = pathOf(s, 1, s->searchFile, path, &result);
            if (file == nullptr)
                return result;
            h->search = qhvSearchCreateFromFile(h->session, h->recog, file, 1);
            if (h->search != nullptr && !hasDecoder(h)) {
                qhvSearchDestroy(h->search);
                h->search = nullptr;
                result = refuse(s, h, kNoSearch, "search", file, "it holds no search network");
            } else if (h->search != nullptr) {
                h->made |= kSearchMade;
            } else if (h->recog == nullptr) {
                // Nothing was read: a search is made for a recognizer, which a model file written first makes.
                latch(s, kNoSearch);
                std::fprintf(stderr, "%s: the search file %s is not read: no recognizer, since no model file was "
                                     "written first or the model file could not be used\n",
                             T::kName, file);
            } else {
                result = refuse(s, h, kNoSearch, "search", file);
            }
        } else if constexpr (T::kClearChanged != 0) {
            if (mask == T::kClearChanged && s->clearDetected != 0) {
                s->detected = 0;
                s->clearDetected = 0;
            }
        }
        bind(s, h);
        return result;
    }

    // After a result: the recognizer starts a new utterance and the block count with it.
    static void restart(M *s, Handle *h)
    {
        qhvRecogReset(h->session, h->recog);
        if constexpr (kSpans)
            s->blockCount = 0;
    }

    // Places the spot of a result on outputs 3 to 5; false when the alignment text gives no span.
    static bool report(M *s, Handle *h, const char *alignment, float score, int64_t n)
    {
        int64_t begin = 0, end = 0;
        if (!alignmentSpan(alignment, &begin, &end))
            return false;
        ClassModule *m = &s->header;
        const int64_t rate = wireRate(kit::wire(m, 0));
        const int64_t latency = truncated(static_cast<double>(s->latencyMs) * static_cast<double>(rate) * 0.001,
                                          INT16_MIN, INT16_MAX);
        const int32_t start = saturated32(latency + n * s->blockCount - samplesOf(begin, rate));
        fill(kit::wire(m, 3), start);
        fill(kit::wire(m, 4), saturated32(latency + samplesOf(end - begin, rate)));
        h->countdown = start;
        fill(kit::wire(m, 5), 1);
        fill(kit::wire(m, 1), 1);
        s->detected = 1;
        s->score = score;
        return true;
    }

    static void process(ClassModule *m)
    {
        auto *s = reinterpret_cast<M *>(m);
        Handle *h = s->handle;
        GenericWire *flag = kit::wire(m, 1);
        GenericWire *scoreWire = kit::wire(m, 2);
        if (s->status < kStopped) {
            fill(flag, s->status);
            return;
        }
        const GenericWire *in = kit::wire(m, 0);
        const uint32_t n = std::min({kit::blockSize(in), kit::wireWords(in), h->workCapacity});
        const auto *x = static_cast<const int32_t *>(in->buffer);
        // The upper 16 bits of the Q1.31 sample (arithmetic shift: truncates toward minus infinity).
        for (uint32_t i = 0; i < n; ++i)
            s->work[i] = static_cast<int16_t>(x[i] >> 16);
        if constexpr (kSpans) {
            if (h->countdown < 1) {
                h->countdown = 0;
                fill(kit::wire(m, 5), 0);
            } else {
                h->countdown -= static_cast<int32_t>(std::min<uint32_t>(n, INT32_MAX));
            }
        }
        uint16_t pipeStatus = QHV_PIPE_STATUS_NO_SPEECH;
        if (qhvRecogPipe(h->session, h->recog, n, s->work, QHV_PIPE_SEARCH_ONLY, &pipeStatus) == 0) {
            fill(flag, kPipeFailed);
            fill(scoreWire, -1.0f);
            s->status = kPipeFailed;
            keepErrorText(h);
            return;
        }
        // The count wraps rather than overflows: a host may write any value into it.
        if constexpr (kSpans)
            s->blockCount = static_cast<int32_t>(static_cast<uint32_t>(s->blockCount) + 1u);
        s->status = pipeStatus;
        if (pipeStatus != QHV_PIPE_STATUS_RESULT) {
            fill(flag, 0);
            fill(scoreWire, 0.0f);
            return;
        }
        float score = 0.0f;
        char *text = nullptr;
        char *alignment = nullptr;
        if (qhvRecogResult(h->session, h->recog, &score, &text, kSpans ? &alignment : nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr) == 0) {
            fill(flag, kResultFailed);
            fill(scoreWire, -2.0f);
            if constexpr (kSpans)
                restart(s, h);
            return;
        }
        fill(scoreWire, score);
        if constexpr (kSpans) {
            report(s, h, alignment, score, n);
            restart(s, h);
        } else {
            fill(flag, 1);
            s->score = score;
        }
    }
};

} // namespace kve::recognizer_module
