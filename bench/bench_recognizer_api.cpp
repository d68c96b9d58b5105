// Making a recognizer and a search from their files beside reading the same files' object records alone: decoding
// the records is the floor, and what creation adds on top (front end, scorer, buffers, decoder) is the ratio. Files
// of a model the size of the trained one are written for the run; the committed model is measured the same way.
#include "BenchReport.h"
#include "SearchNetworks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace bench_recognizer_api {

// The model's size: 39 features and the bias in, 256 hidden units, one output per phone.
constexpr uint16_t kInputs = 40;
constexpr uint16_t kHidden = 256;
constexpr uint16_t kPhones = 48;
constexpr uint32_t kSearchStates = 701;
constexpr int kReps = 4;

void freeList(qhvSession_t *session, objectListNode *list)
{
    while (list != nullptr) {
        objectListNode *next = list->next;
        objectDestroy(session, list->object);
        qhvFree(list);
        list = next;
    }
}

cnnC *makeCnn()
{
    auto *model = static_cast<cnnC *>(dbMalloc(sizeof(cnnC)));
    std::memset(model, 0, sizeof *model);
    model->sizes[0] = kInputs;
    model->sizes[1] = kHidden;
    model->sizes[2] = kPhones;
    model->tableLength = CNN_TABLE_LENGTH;
    model->scaleCount = kHidden + kPhones;
    model->weightCount = static_cast<uint32_t>(kHidden) * kInputs + static_cast<uint32_t>(kPhones) * kHidden;
    model->sigmoidTable = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * CNN_TABLE_LENGTH));
    model->logSigmoidTable = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * CNN_TABLE_LENGTH));
    std::memcpy(model->sigmoidTable, slut, sizeof(int16_t) * CNN_TABLE_LENGTH);
    std::memcpy(model->logSigmoidTable, llut, sizeof(int16_t) * CNN_TABLE_LENGTH);
    model->rowScales = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * model->scaleCount));
    for (uint32_t k = 0; k < model->scaleCount; ++k)
        model->rowScales[k] = static_cast<int16_t>(900 + k);
    model->weights = static_cast<int8_t *>(dbMalloc(model->weightCount));
    for (uint32_t k = 0; k < model->weightCount; ++k)
        model->weights[k] = static_cast<int8_t>(static_cast<int32_t>((k * 2654435761u) >> 24) - 128);
    return model;
}

// Writes the records (each a copy) as one object file.
bool writeFile(qhvSession_t *session, const std::vector<std::pair<const char *, const void *>> &records,
               const std::string &path)
{
    objectListNode *head = nullptr;
    objectListNode *tail = nullptr;
    for (const auto &[type, instance] : records) {
        tail = objectListAppendCopy(session, tail, type, instance);
        if (tail == nullptr)
            break;
        if (head == nullptr)
            head = tail;
    }
    const bool ok = tail != nullptr && qhvObjWrite(session, head, path.c_str()) == 0;
    freeList(session, head);
    return ok;
}

// A model file and a spotting search file for it, in a directory of their own for the run.
struct Files {
    std::string directory;
    std::string model;
    std::string search;
    std::string searchNoDelay;
    bool ok = false;

    Files()
    {
        char pattern[] = "/tmp/kve_bench_recognizer_api_XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            return;
        directory = pattern;
        model = directory + "/model.obj";
        search = directory + "/search.obj";
        searchNoDelay = directory + "/search-no-delay.obj";
        qhvSession_t *session = qhvSessionCreate();
        imfccddParams params{10.0f, 25.0f, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32};
        imfccddTables *tables = imfccddBuildTables(&params);
        cnnC *cnn = makeCnn();
        float header[6] = {1.0f, 0.3f, 0.02f, -100.0f, -200.0f, -300.0f};
        raw headerRecord{reinterpret_cast<int8_t *>(header), sizeof header};
        searchfC *net = bench_search_networks::wordNetwork(kSearchStates, true);
        // The long-duration probability and a delay of none, instead of the recognizer's as-soon-as-possible.
        float tail[2] = {0.05f, 65535.0f};
        raw tailRecord{reinterpret_cast<int8_t *>(tail), sizeof tail};
        ok = session != nullptr && tables != nullptr && net != nullptr &&
             writeFile(session, {{"raw", &headerRecord}, {"mfccdd/iconstant6", tables}, {"nn/cnnC", cnn}}, model) &&
             writeFile(session, {{"usearch/searchfC15", net}}, search) &&
             writeFile(session, {{"usearch/searchfC15", net}, {"raw", &tailRecord}}, searchNoDelay);
        freeSearchNet(net);
        cnnFree(cnn);
        imfccddFreeTables(tables);
        qhvSessionDestroy(session);
    }
    ~Files()
    {
        std::remove(model.c_str());
        std::remove(search.c_str());
        std::remove(searchNoDelay.c_str());
        rmdir(directory.c_str());
    }
};

void BM_RecognizerFromFileBesideObjectRead(benchmark::State &state)
{
    Files files;
    qhvSession_t *session = qhvSessionCreate();
    bool failed = !files.ok;
    const auto [createTime, readTime] = timeInTurns(
        state,
        [&] {
            qhvRecog_t *recog = qhvRecogCreateFromFile(session, files.model.c_str(), 16000, 65535, 1);
            failed = failed || recog == nullptr;
            qhvRecogDestroy(recog);
        },
        [&] { freeList(session, qhvObjRead(session, files.model.c_str())); }, kReps);
    if (failed)
        state.SkipWithError(qhvGetLastError(session));
    state.counters["create_over_read"] = createTime / readTime;
    qhvSessionDestroy(session);
}
BENCHMARK(BM_RecognizerFromFileBesideObjectRead)->UseRealTime();

// Argument 0: the recognizer's delay, as soon as possible (the decoder then prepares its end estimates); 1: a file
// that sets no delay.
void BM_SearchFromFileBesideObjectRead(benchmark::State &state)
{
    Files files;
    const std::string &path = state.range(0) == 0 ? files.search : files.searchNoDelay;
    qhvSession_t *session = qhvSessionCreate();
    qhvRecog_t *recog = qhvRecogCreateFromFile(session, files.model.c_str(), 16000, 65535, 1);
    bool failed = recog == nullptr;
    const auto [createTime, readTime] = timeInTurns(
        state,
        [&] {
            qhvSearch_t *search = qhvSearchCreateFromFile(session, recog, path.c_str(), 0);
            failed = failed || search == nullptr;
            qhvSearchDestroy(search);
        },
        [&] { freeList(session, qhvObjRead(session, path.c_str())); }, kReps);
    if (failed)
        state.SkipWithError(qhvGetLastError(session));
    state.counters["create_over_read"] = createTime / readTime;
    qhvRecogDestroy(recog);
    qhvSessionDestroy(session);
}
BENCHMARK(BM_SearchFromFileBesideObjectRead)->Arg(0)->Arg(1)->UseRealTime();

// The committed keyword model and its spotting search (tools/models): argument 0 the recognizer, 1 the search.
void BM_CommittedModelBesideObjectRead(benchmark::State &state)
{
    const std::string model = KVE_TESTS_DIR "/../tools/models/spot.model";
    const std::string searchFile = KVE_TESTS_DIR "/../tools/models/spot.search";
    const bool searchRun = state.range(0) == 1;
    const std::string &path = searchRun ? searchFile : model;
    qhvSession_t *session = qhvSessionCreate();
    qhvRecog_t *recog = qhvRecogCreateFromFile(session, model.c_str(), 16000, 65535, 1);
    bool failed = recog == nullptr;
    const auto [createTime, readTime] = timeInTurns(
        state,
        [&] {
            if (searchRun) {
                qhvSearch_t *search = qhvSearchCreateFromFile(session, recog, path.c_str(), 0);
                failed = failed || search == nullptr;
                qhvSearchDestroy(search);
            } else {
                qhvRecog_t *made = qhvRecogCreateFromFile(session, path.c_str(), 16000, 65535, 1);
                failed = failed || made == nullptr;
                qhvRecogDestroy(made);
            }
        },
        [&] { freeList(session, qhvObjRead(session, path.c_str())); }, kReps);
    if (failed)
        state.SkipWithError(qhvGetLastError(session));
    state.counters["create_over_read"] = createTime / readTime;
    qhvRecogDestroy(recog);
    qhvSessionDestroy(session);
}
BENCHMARK(BM_CommittedModelBesideObjectRead)->Arg(0)->Arg(1)->UseRealTime();

} // namespace bench_recognizer_api
