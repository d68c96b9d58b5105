// What the recognizer calls share: the session's failure text, the fit of a search to a model and the reset that
// starts a new utterance.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <cstdarg>
#include <cstdio>

namespace RecognizerRecord {

int fail(qhvSession_t *session, const char *call, const char *reason)
{
    if (session != nullptr)
        std::snprintf(session->errorText, sizeof session->errorText, "%s failed: %s", call, reason);
    return 0;
}

int failFormat(qhvSession_t *session, const char *call, const char *format, ...)
{
    if (session == nullptr)
        return 0;
    char reason[sizeof session->errorText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return fail(session, call, reason);
}

uint32_t modelOutputs(const qhvRecog_t *recog)
{
    const qhvRecogRom_t *rom = recog->rom;
    if (rom == nullptr)
        return 0;
    if (rom->cnn != nullptr)
        return rom->cnn->sizes[2];
    if (rom->dnn != nullptr && rom->dnn->layerCount > 0 && rom->dnn->layerSizes != nullptr)
        return rom->dnn->layerSizes[rom->dnn->layerCount - 1];
    return 0;
}

bool outputsFit(const qhvRecog_t *recog, const searchfC *net, uint32_t outputSlots)
{
    if (net->nOutputs < 3 || net->nOutputs > outputSlots)
        return false;
    for (uint32_t k = 0; k < recog->memberCount; ++k) {
        const qhvRecog_t *member = recog->members != nullptr ? recog->members[k] : recog;
        uint32_t start = k < net->NNN && net->blockStart != nullptr ? net->blockStart[k] : 0;
        if (member != nullptr && static_cast<uint64_t>(start) + modelOutputs(member) > outputSlots)
            return false;
    }
    uint64_t verification = 0;
    for (uint32_t m = 0; m < recog->numNNSV1; ++m)
        verification += recog->nnsvEvaluators[m] != nullptr ? 2 : 0;
    return net->nOutputs + verification <= outputSlots;
}

void resetRecognizer(qhvRecog_t *recog)
{
    for (uint32_t k = 0; k < recog->resultCount; ++k)
        dbFree(recog->results[k]);
    dbFree(recog->results);
    recog->results = nullptr;
    recog->resultCount = 0;
    recog->pipeState = 0;
    recog->lastScore = 0.0f;
    recog->keptCount = 0;
    if (recog->fast != nullptr)
        resetFastSearch(recog->fast, 0);
    if (recog->nbest != nullptr)
        resetNbestSearch(recog->nbest, 0);
    if (recog->detector != nullptr)
        efsdetReset(recog->detector, 0, 0);
    recog->resetDetector = 1;
    recog->resetFrontEnd = 1;
}

void freeObjectList(qhvSession_t *session, objectListNode *list)
{
    while (list != nullptr) {
        objectListNode *next = list->next;
        objectDestroy(session, list->object);
        qhvFree(list);
        list = next;
    }
}

} // namespace RecognizerRecord
