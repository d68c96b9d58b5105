// Binding a search to a recognizer: the fit of the network to the model, the decoder's back-trace width for the
// results the mode asks for, and the limit of audio kept for a later look back.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace RecognizerBind {

using RecognizerRecord::fail;

constexpr const char *kInit = "qhvRecogInit";

// Rebuilds the fast decoder's stamp store and token links in the 16-bit (narrow) or 32-bit form, then resets it.
// A fixed store keeps its width: its capacity was sized for the form it has.
void setFastWidth(fastSearch *instance, bool narrow)
{
    stampStore *old = instance->stamps;
    if (old == nullptr || instance->fixedStore != 0 || (instance->link16 != nullptr) == narrow)
        return;
    const searchfC *net = instance->net;
    stampStore *store = newStampStore(old->growth, old->capacity, narrow ? 1 : 0);
    if (store == nullptr)
        return;
    const bool storeNarrow = store->link16 != nullptr || (narrow && store->link32 == nullptr);
    void *links = dbMalloc((storeNarrow ? sizeof(uint16_t) : sizeof(uint32_t)) * std::max<uint32_t>(net->S, 1));
    void *loopLinks = dbMalloc((storeNarrow ? sizeof(uint16_t) : sizeof(uint32_t)) *
                               std::max<uint32_t>(net->nLoopStates, 1));
    if (links == nullptr || loopLinks == nullptr) {
        dbFree(links);
        dbFree(loopLinks);
        freeStampStore(store);
        return;
    }
    freeStampStore(old);
    instance->stamps = store;
    dbFree(instance->link16);
    dbFree(instance->link32);
    dbFree(instance->loopLink16);
    dbFree(instance->loopLink32);
    instance->link16 = storeNarrow ? static_cast<uint16_t *>(links) : nullptr;
    instance->link32 = storeNarrow ? nullptr : static_cast<uint32_t *>(links);
    instance->loopLink16 = storeNarrow ? static_cast<uint16_t *>(loopLinks) : nullptr;
    instance->loopLink32 = storeNarrow ? nullptr : static_cast<uint32_t *>(loopLinks);
    resetFastSearch(instance, 0);
}

// Replaces the N-best decoder's stamp store by an empty one of the same capacity and growth.
void rebuildNbestStore(nbestSearch *instance, bool narrow)
{
    nbestStampStore *old = instance->stamps;
    nbestStampStore *store = newNbestStampStore(old->growth, old->capacity, narrow ? 1 : 0);
    if (store == nullptr)
        return;
    freeNbestStampStore(old);
    instance->stamps = store;
}

void freeAlignments(qhvRecog_t *recog)
{
    dbFree(recog->wordAlignment);
    dbFree(recog->secondAlignment);
    recog->wordAlignment = nullptr;
    recog->secondAlignment = nullptr;
    recog->wordAlignmentCapacity = 0;
    recog->secondAlignmentCapacity = 0;
}

// Whether the decoder's token links are 16-bit.
bool nbestNarrow(const nbestSearch *instance)
{
    return instance->link16[0] != nullptr;
}

void bindNbest(qhvRecog_t *recog, nbestSearch *instance, uint8_t mode)
{
    const bool wasNarrow = nbestNarrow(instance);
    if (mode <= QHV_INIT_MODE_KEEP_AUDIO) {
        freeAlignments(recog);
        // Word results alone fit 16-bit links; the store is rebuilt only when the layers did switch, so that the
        // links and the store always share one width.
        if (recog->speaker == nullptr && (instance->trace & (TRACE_MARKERS | TRACE_STATE_RESULTS)) == 0 &&
            setNbestTrace16(instance) != 0 && !wasNarrow)
            rebuildNbestStore(instance, true);
    } else if (mode >= QHV_INIT_MODE_PHONE_ALIGN && (instance->trace & TRACE_MARKERS) == 0) {
        if (setNbestTrace32(instance) != 0 && wasNarrow)
            rebuildNbestStore(instance, false);
    }
}

void bindFast(qhvRecog_t *recog, fastSearch *instance, uint8_t *mode)
{
    const bool finalValues = instance->net->finalValues != nullptr;
    if (!finalValues && *mode <= QHV_INIT_MODE_KEEP_AUDIO) {
        freeAlignments(recog);
        if (recog->speaker == nullptr && (instance->trace & (TRACE_MARKERS | TRACE_STATE_RESULTS)) == 0)
            setFastWidth(instance, true);
        return;
    }
    // A network with final values always aligns: a mode short of the phone alignment gets it, audio kept as asked.
    if (finalValues && *mode == QHV_INIT_MODE_RESULTS)
        *mode = QHV_INIT_MODE_ALIGN_NO_AUDIO;
    else if (finalValues && *mode <= QHV_INIT_MODE_WORD_ALIGN)
        *mode = QHV_INIT_MODE_PHONE_ALIGN;
    if ((finalValues || *mode >= QHV_INIT_MODE_PHONE_ALIGN) && (instance->trace & TRACE_MARKERS) == 0)
        setFastWidth(instance, false);
}

} // namespace RecognizerBind

extern "C" int qhvRecogInit(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint8_t mode)
{
    using namespace RecognizerBind;
    if (session == nullptr)
        return 0;
    if (recog == nullptr)
        return fail(session, kInit, "recog object not found.");
    if (recog->fex == nullptr || recog->fex->kind == FEX_KIND_NONE)
        return fail(session, kInit, "recog object not initialized.");
    // Every check runs before anything changes: a refused bind leaves the recognizer as it was.
    const searchfC *net = nullptr;
    if (search != nullptr && (search->fast != nullptr || search->nbest != nullptr)) {
        // Two recognizers piping into one decoder would interleave their frames in one utterance's state and lose
        // every spot of both.
        if (search->binder != nullptr && search->binder != recog)
            return fail(session, kInit, "search is bound to another recognizer.");
        net = search->fast != nullptr ? search->fast->net : search->nbest->net;
        if (!(net->framePeriod == recog->fex->framePeriodMs))
            return fail(session, kInit, "search and net have different frame sizes.");
        uint32_t slots = search->fast != nullptr ? search->fast->outputSlots : search->nbest->outputSlots;
        if (!RecognizerRecord::outputsFit(recog, net, slots))
            return fail(session, kInit, "search incompatible with language pack.");
    }
    // Early stopping was checked against the search bound when it was asked for (one history, one final state).
    if (search != recog->search)
        recog->nbestEarlyStop = 0;
    if (recog->search != nullptr)
        recog->search->binder = nullptr;
    recog->nbest = nullptr;
    recog->fast = nullptr;
    recog->search = nullptr;
    recog->phonemeRecognizer = nullptr;
    recog->frameWorker = nullptr;
    recog->resultHook = nullptr;
    recog->resetHook = nullptr;
    recog->lastSpotEnd = -1;
    recog->lastSpotStart = -1;
    recog->initMode = mode;
    if (search != nullptr && search->nbest != nullptr) {
        recog->nbest = search->nbest;
        recog->search = search;
        search->binder = recog;
        bindNbest(recog, search->nbest, mode);
    } else if (search != nullptr && search->fast != nullptr) {
        recog->fast = search->fast;
        recog->search = search;
        search->binder = recog;
        bindFast(recog, search->fast, &recog->initMode);
    }
    const double rate = static_cast<double>(recog->rom->sampleRate);
    double limit = 10.0 * rate;
    if (net != nullptr)
        limit = std::min(limit, std::trunc(static_cast<double>(net->S) * 0.3 * rate));
    recog->keptLimit = limit >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(limit);
    return RecognizerRecord::resetRecognizer(session, recog);
}
