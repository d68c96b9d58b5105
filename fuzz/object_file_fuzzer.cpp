// Each input is an object file held in memory, read against the whole registry through a stream that delivers it
// in chunks (their size follows from the input's, so short reads are exercised too). Besides the sanitizers' checks,
// the reader must keep the promises a caller builds on: it returns whole lists or nothing (with a reason unless the
// stream held no whole length field), and what it returns writes back to bytes that read back to the same bytes.
// Every filter-bank or MFCC table record it returns drives a feature extractor through a second of audio in a few
// chunks and a flush: the extractor refuses the record (6) or runs it, its counts as countFrames foretold. Every
// network scores a frame through an evaluator (or the compact scorer) that accepts it, and every names object it
// finds valid gives its checksums.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kve/kve_recognizer.h"
#include "kve/kve_recognizer_cnn.h"
#include "kve/kve_recognizer_frontend.h"
#include "kve/kve_recognizer_names.h"
#include "kve/kve_recognizer_networks.h"
#include "kve/kve_recognizer_runtime.h"
#include "Recognizer/Runtime/ContainerTypes.h"

namespace {

void require(bool promise)
{
    if (!promise)
        std::abort();
}

struct Stream {
    const uint8_t *data;
    size_t size;
    size_t at;
    size_t chunk;
};

size_t readChunks(void *buffer, size_t size, size_t count, void *stream, int *status)
{
    auto *s = static_cast<Stream *>(stream);
    const size_t got = std::min({size * count, s->chunk, s->size - s->at});
    std::memcpy(buffer, s->data + s->at, got);
    s->at += got;
    *status = got == size * count ? 0 : s->at == s->size ? 1 : 0;
    return got / size;
}

objectListNode *readAll(qhvSession_t *session, const uint8_t *data, size_t size, size_t chunk)
{
    Stream stream = {data, size, 0, chunk};
    return objReadFunc(session, readChunks, &stream);
}

// The list's records back to back, as a file of them holds them; each node and object freed once written.
std::vector<uint8_t> encodeAndRelease(qhvSession_t *session, objectListNode *list)
{
    std::vector<uint8_t> bytes;
    while (list) {
        uint64_t size = 0;
        require(objectEncodedSize(session, list->object, &size) == 0);
        const size_t start = bytes.size();
        bytes.resize(start + size);
        int64_t position = static_cast<int64_t>(start);
        require(objectEncode(session, list->object, bytes.data(), &position) == 0);
        require(static_cast<size_t>(position) == bytes.size());
        objectListNode *next = list->next;
        objectDestroy(session, list->object);
        qhvFree(list);
        list = next;
    }
    return bytes;
}

// A second at 16 kHz of a tone sweeping over a slow square wave: every band gets energy, the level steps.
const std::vector<int16_t> &secondOfAudio()
{
    static const std::vector<int16_t> audio = [] {
        std::vector<int16_t> x(16000);
        uint32_t phase = 0;
        for (size_t i = 0; i < x.size(); ++i) {
            phase += 400 + static_cast<uint32_t>(i) * 3;
            const int32_t triangle = static_cast<int32_t>((phase >> 4) & 0xFFF) - 2048;
            x[i] = static_cast<int16_t>(triangle * ((i / 2000) % 2 == 0 ? 12 : 2));
        }
        return x;
    }();
    return audio;
}

// Streams the audio through the extractor in three chunks cut where the input's size says, then flushes. The
// stretch is capped at 2^21 transform points (a second of the usual 512-point frames, 64 frames of the largest
// transform), so that a record with a tiny hop or a huge transform stays within the time limit.
void runExtractor(featureExtractor *fex, uint32_t window, uint32_t hop, uint32_t fftLength, size_t size)
{
    const std::vector<int16_t> &audio = secondOfAudio();
    const uint64_t frames = (1u << 21) / std::max(fftLength, 1u);
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(audio.size(), window + frames * hop));
    const uint32_t half = total / 2;
    const uint32_t cuts[] = {0, static_cast<uint32_t>(size % (half + 1)),
                             std::min(total, half + static_cast<uint32_t>(size % 97)), total};
    char text[256] = "";
    for (int k = 0; k < 4; ++k) {
        const int32_t flush = k == 3 ? 1 : 0;
        const uint32_t n = flush ? 0 : cuts[k + 1] - cuts[k];
        const int16_t *samples = flush ? nullptr : audio.data() + cuts[k];
        uint32_t expected = 0;
        require(fex->countFrames(fex, text, flush, n, &expected) == 0);
        // Room for every new vector and the context frames the filter bank keeps around them.
        const uint32_t capacity = expected + 2 * fex->windowFrames + 1;
        int16_t **frames = fex->newFrames(fex, capacity);
        int16_t *energies = fex->newEnergies(fex, capacity);
        uint32_t produced = 0;
        require(fex->process(fex, text, flush, n, samples, capacity, &produced, frames, energies) == 0);
        require(produced == expected);
        fexFreeArray(frames);
        fexFreeBuffer(energies);
    }
}

void runTables(const typedObject *object, size_t size)
{
    const char *name = containerName(object->type);
    featureExtractor *fex = fexAlloc();
    char text[256] = "";
    if (std::strcmp(name, "fbank/iconstant2") == 0) {
        auto *tables = static_cast<fbankTables *>(object->instance);
        const int32_t code = fexFbankCreate(fex, text, tables, 0, 5, 5);
        require(code == 0 || code == FEX_RANGE);
        if (code == 0)
            runExtractor(fex, tables->window, tables->hop, tables->fftLength, size);
    } else if (std::strcmp(name, "mfccdd/iconstant6") == 0) {
        auto *tables = static_cast<imfccddTables *>(object->instance);
        const int32_t code = fexImfccddCreate(fex, text, tables, 0);
        require(code == 0 || code == FEX_RANGE);
        if (code == 0)
            runExtractor(fex, tables->window, tables->hop, tables->fftLength, size);
    }
    fexDestroy(fex);
}

// One frame of a ramp through the evaluator, when it accepts the net: a refused net gives no evaluator at all.
void runNetwork(dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return;
    const uint16_t *sizes = nullptr;
    const uint32_t layers = dnnGetLayerSizes(evaluator, &sizes);
    std::vector<float> input(dnnNumInputs(evaluator)), output(layers > 0 ? sizes[layers - 1] : 0);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = static_cast<float>(i % 17) / 8.0f - 1.0f;
    dnnVector in = {1, input.data()}, out = {1, output.data()};
    require(dnnEvalRun(evaluator, &in, output.empty() ? nullptr : &out, nullptr) == 0);
    dnnDestroy(evaluator);
}

void runModel(const typedObject *object)
{
    const char *name = containerName(object->type);
    if (std::strcmp(name, "dnn/cC") == 0) {
        runNetwork(dnnEvalCreate(static_cast<dnnS8Net *>(object->instance), nullptr, nullptr));
    } else if (std::strcmp(name, "dnn/sC") == 0) {
        runNetwork(dnnEvalCreate(nullptr, static_cast<dnnS16Net *>(object->instance), nullptr));
    } else if (std::strcmp(name, "dnn/fC") == 0) {
        runNetwork(dnnEvalCreate(nullptr, nullptr, static_cast<dnnFloatNet *>(object->instance)));
    } else if (std::strcmp(name, "nn/cnnC") == 0) {
        const auto *model = static_cast<const cnnC *>(object->instance);
        cnnScorer *scorer = cnnInit(model);
        if (scorer == nullptr)
            return;
        std::vector<int16_t> input(model->sizes[0], 1024), output(model->sizes[2]);
        cnnScoreFrame(scorer, input.data(), output.data(), nullptr);
        cnnFreeBuffers(scorer);
    } else if (std::strcmp(name, "nn/descript3") == 0) {
        const auto *names = static_cast<const nnNames *>(object->instance);
        if (namesValid(names) != 0) {
            namesCrc(names);
            namesCrcEx(names);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static qhvSession_t *session = qhvSessionCreate();
    require(session != nullptr);
    const size_t chunk = 1 + size % 61;
    qhvResetLastError(session);
    objectListNode *list = readAll(session, data, size, chunk);
    // Nothing read is an empty stream, or one that ends inside its first length field; any other null is a failure
    // and says why.
    const bool saysWhy = qhvGetLastError(session)[0] != '\0';
    if (!list) {
        require(size < 4 || saysWhy);
        return 0;
    }
    require(!saysWhy);
    for (const objectListNode *node = list; node; node = node->next) {
        runTables(node->object, size);
        runModel(node->object);
    }
    const std::vector<uint8_t> once = encodeAndRelease(session, list);
    objectListNode *again = readAll(session, once.data(), once.size(), once.size() + 1);
    require(again != nullptr);
    require(encodeAndRelease(session, again) == once);
    return 0;
}
