// Each input is the bytes of a model file and, read again from the start, of a search file, as a host's read
// callback hands them over. A recognizer made from it is bound without a search and destroyed; a search made from it
// for the committed keyword model is bound, asked for its phrases, unbound and destroyed, and the keyword model's
// names and output layer are cut down to the units the search uses, as enrollment does before joining searches.
// Besides the sanitizers' checks, a failed creation must leave its reason in the session's text and hand nothing
// out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Recognizer/Speaker/Speaker.h"
#include "kve/kve_recognizer.h"
#include "kve/kve_recognizer_cnn.h"
#include "kve/kve_recognizer_names.h"
#include "kve/kve_speaker.h"
#include "Recognizer/Api/RecognizerRecord.h"

namespace {

void require(bool promise)
{
    if (!promise)
        std::abort();
}

struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t at;
};

// The read callback: whole elements while they last; status 1 once the bytes run short.
size_t readBytes(void *buffer, size_t size, size_t count, void *stream, int *status)
{
    Bytes *in = static_cast<Bytes *>(stream);
    const size_t whole = size != 0 ? std::min(count, (in->size - in->at) / size) : 0;
    if (whole != 0)
        std::memcpy(buffer, in->data + in->at, whole * size);
    in->at += whole * size;
    if (status != nullptr)
        *status = whole == count ? 0 : 1;
    return whole;
}

// Pruning the model to a search the recognizer accepted keeps its units or refuses; a pruned names object holds no
// more outputs than the model and its output layer as many rows as the object has outputs.
void prune(const qhvRecog_t *model, const qhvSearch_t *search)
{
    if (model->rom == nullptr || model->rom->names == nullptr || search->net == nullptr)
        return;
    nnNames *names = model->rom->names;
    searchfC *net = search->net;
    nnNames **pruned = pruneNamesAndNet(&names, 1, nullptr, 0, nullptr, 0, &net, 1, nullptr, 0, nullptr, 0);
    if (pruned == nullptr)
        return;
    if (pruned[0] != nullptr) {
        require(pruned[0]->firstAliasId <= names->firstAliasId);
        if (model->rom->cnn != nullptr) {
            cnnC *cut = pruneFindCategory(model->rom->cnn, names, pruned[0]);
            require(cut == nullptr || cut->sizes[2] == pruned[0]->firstAliasId);
            cnnFree(cut);
        }
    }
    namesFree(pruned[0]);
    dbFree(pruned);
}

struct Fixture {
    qhvSession_t *session = qhvSessionCreate();
    qhvRecog_t *model = qhvRecogCreateFromFile(session, KVE_MODELS_DIR "/spot.model", 16000, 65535, 1);
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fixture;
    require(fixture.session != nullptr && fixture.model != nullptr);
    qhvSession_t *session = fixture.session;

    Bytes asModel{data, size, 0};
    qhvResetLastError(session);
    qhvRecog_t *recog = qhvRecogCreateFromFunc(session, readBytes, &asModel, 16000, 65535, 1);
    require(recog != nullptr || qhvGetLastError(session)[0] != 0);
    if (recog != nullptr) {
        qhvRecogInit(session, recog, nullptr, 0);
        qhvRecogDestroy(recog);
    }

    Bytes asSearch{data, size, 0};
    qhvResetLastError(session);
    qhvSearch_t *search = qhvSearchCreateFromFunc(session, fixture.model, readBytes, &asSearch, 2);
    require(search != nullptr || qhvGetLastError(session)[0] != 0);
    if (search != nullptr) {
        if (qhvRecogInit(session, fixture.model, search, 0) == 1) {
            char **phrases = nullptr;
            uint32_t count = 0;
            if (qhvSearchPhrases(session, search, &phrases, &count) == 1)
                qhvFree(phrases);
        }
        qhvRecogInit(session, fixture.model, nullptr, 0);
        prune(fixture.model, search);
        qhvSearchDestroy(search);
    }
    return 0;
}
