// Each input is an object file held in memory, read against the whole registry through a stream that delivers it in
// chunks (their size follows from the input's, so short reads are exercised too). Besides the sanitizers' checks, the
// reader must keep the promises a caller builds on: it returns whole lists or nothing (with a reason unless the stream
// held no whole length field), and what it returns writes back to bytes that read back to the same bytes. Every
// filter-bank or MFCC table record it returns drives a feature extractor through a stretch of audio sized from the
// input, in a few chunks and a flush: the extractor refuses the record (6) or runs it, its counts as countFrames
// foretold. Every network scores a frame through an evaluator (or the compact scorer) that accepts it, and every names
// object it finds valid gives its checksums. Every search network is brought up to the current version, and a decoder
// that accepts it runs frames of scores taken from the input and is asked for spots and its best path. Every stored
// gender model decides a speaker from frames taken from the input, reading only what its sizes allow, or refuses.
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
#include "kve/kve_recognizer_search.h"
#include "kve/kve_speaker.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"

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
            x[i] = static_cast<int16_t>(triangle * ((i / 1000) % 2 == 0 ? 12 : 2));
        }
        return x;
    }();
    return audio;
}

// Streams the start of the audio through the extractor in three chunks cut where the input's size says, then
// flushes. The stretch is a window and one or two hops more, which already reach every step of a frame, the context
// the filter bank primes and pads and the flush; for one input size in eight it is ten hops more, so that the rings of
// the longest delta history (nine frames) and of the filter bank's context (five either side) wrap and the level
// steps. Each frame costs a transform, the bulk of a run: a record with a huge one gets fewer hops (at most 2^14
// transform points beyond the first frame), so that it stays within the time limit.
void runExtractor(featureExtractor *fex, uint32_t window, uint32_t hop, uint32_t fftLength, size_t size)
{
    const std::vector<int16_t> &audio = secondOfAudio();
    const uint64_t wanted = size % 8 == 0 ? 10 : 1 + size % 2;
    const uint64_t hops = std::min<uint64_t>(wanted, (1u << 14) / std::max(fftLength, 1u));
    const uint32_t total = static_cast<uint32_t>(std::min<uint64_t>(audio.size(), window + hops * hop));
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

// An older stored network brought to the current version along the upgrade chain, each step freed; null when it
// is no older search network.
searchfC *upgradedSearch(const typedObject *object)
{
    const char *name = containerName(object->type);
    const void *record = object->instance;
    if (std::strncmp(name, "usearch/searchfC1", 17) != 0 || name[17] < '0' || name[17] > '4' || name[18] != '\0')
        return nullptr;
    const char version = name[17];
    usearch_searchfC11 *v11 = version == '0' ? convertSearch10to11(static_cast<const usearch_searchfC10 *>(record))
                                             : nullptr;
    const usearch_searchfC11 *from11 = version == '1' ? static_cast<const usearch_searchfC11 *>(record) : v11;
    usearch_searchfC12 *v12 = from11 != nullptr ? convertSearch11to12(from11) : nullptr;
    const usearch_searchfC12 *from12 = version == '2' ? static_cast<const usearch_searchfC12 *>(record) : v12;
    usearch_searchfC13 *v13 = from12 != nullptr ? convertSearch12to13(from12) : nullptr;
    const usearch_searchfC13 *from13 = version >= '3' ? static_cast<const usearch_searchfC13 *>(record) : v13;
    usearch_searchfC14 *v14 = from13 != nullptr ? convertSearch13to14(from13) : nullptr;
    searchfC *current = v14 != nullptr ? convertSearch14to15(v14) : nullptr;
    const containerDescriptor *type = nullptr;
    const char *names[] = {"usearch/searchfC11", "usearch/searchfC12", "usearch/searchfC13", "usearch/searchfC14"};
    void *steps[] = {v11, v12, v13, v14};
    for (size_t k = 0; k < 4; ++k)
        if (steps[k] != nullptr && containerFind(nullptr, names[k], &type) == 0) {
            containerFree(nullptr, type, steps[k]);
            dbFree(steps[k]);
        }
    return current;
}

// Frames of scores from the input's bytes through a decoder over the network, when one accepts it; each frame ends
// with a spot decision, the run with the best path.
void runSearch(const typedObject *object, const uint8_t *data, size_t size)
{
    const bool current = std::strcmp(containerName(object->type), "usearch/searchfC15") == 0;
    searchfC *net = current ? static_cast<searchfC *>(object->instance) : upgradedSearch(object);
    if (net == nullptr)
        return;
    std::vector<nnNames *> names(net->NNN, nullptr);
    const uint16_t delay = size % 3 == 0 ? SEARCH_DELAY_NONE : size % 3 == 1 ? SEARCH_DELAY_ASAP : 30;
    fastSearch *search = initFastSearch(net, names.data(), static_cast<uint32_t>(size % 8), 0, delay,
                                        static_cast<uint32_t>(size % 5 == 0 ? 0 : size % 200), 1.0f, 1000.0f, 1000.0f,
                                        0.5f, 0.05f);
    if (search != nullptr) {
        for (size_t frame = 0; frame < 40; ++frame) {
            for (uint32_t o = 0; o < search->outputSlots; ++o)
                search->outputScore[o] = static_cast<int16_t>(-64 * data[(frame * 31 + o) % size]);
            updateFastSearch(search);
            int32_t limit = 32767;
            pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
            checkPhrasespot(search, &limit, frame % 7 == 6 ? 1u : 0u, &words, &markers, &states);
        }
        pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
        int32_t total = 0, normalised = 0;
        getFastSearchResult(search, &words, &markers, &states, &total, &normalised, static_cast<uint32_t>(size % 3));
        freeFastSearch(search);
    }
    if (!current)
        freeSearchNet(net);
}

// A speaker object holding 30 frames from the input's bytes in three segments, with the record as its gender model
// (borrowed: taken back before the object is released), asked for the speaker's gender.
void runGender(const typedObject *object, const uint8_t *data, size_t size)
{
    if (std::strcmp(containerName(object->type), "speaker/sfa1") != 0)
        return;
    constexpr int16_t kDim = 39;
    constexpr uint32_t kFrames = 30;
    constexpr uint32_t kSegments = 3;
    // A ring of 32 frames (8 x 200 / 50): the 30 of the utterance and two more.
    Speaker *spk = Speaker_create(1, 1, 8, 50, kDim);
    require(spk != nullptr);
    for (uint32_t f = 0; f < kFrames; ++f)
        for (int16_t d = 0; d < kDim; ++d)
            spk->featRows[f][d] = static_cast<int16_t>(97 * data[(f * kDim + d) % size] - 12000);
    spk->featStopIdx = kFrames - 1;
    spk->delay = 0;
    auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
    list->count = kSegments;
    list->begin = static_cast<int16_t *>(dbMalloc(kSegments * sizeof(int16_t)));
    list->end = static_cast<int16_t *>(dbMalloc(kSegments * sizeof(int16_t)));
    list->category = static_cast<int16_t *>(dbMalloc(kSegments * sizeof(int16_t)));
    list->score = static_cast<float *>(dbMalloc(kSegments * sizeof(float)));
    for (uint32_t k = 0; k < kSegments; ++k) {
        list->begin[k] = static_cast<int16_t>(k * kFrames / kSegments);
        list->end[k] = static_cast<int16_t>((k + 1) * kFrames / kSegments);
        list->category[k] = static_cast<int16_t>(data[k % size] % 60);
        list->score[k] = 0.0f;
    }
    spk->modList = list;
    spk->nModList = 1;
    spk->sfa = static_cast<sfa *>(object->instance);
    spk->nSfa = 1;
    // A decoder of a network without names: no frame is excluded by its phone, the leading cut uses 10 ms frames.
    searchfC net{};
    net.framePeriod = 10.0f;
    fastSearch search{};
    search.net = &net;
    float result = -1.0f;
    if (Speaker_gender(spk, &search, &result) == 1)
        require(result == 0.0f || result == 1.0f);
    spk->sfa = nullptr;
    spk->nSfa = 0;
    Speaker_destroy(spk);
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
        runSearch(node->object, data, size);
        runGender(node->object, data, size);
    }
    const std::vector<uint8_t> once = encodeAndRelease(session, list);
    objectListNode *again = readAll(session, once.data(), once.size(), once.size() + 1);
    require(again != nullptr);
    require(encodeAndRelease(session, again) == once);
    return 0;
}
