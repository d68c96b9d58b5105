// What the recognizer calls share: the session's failure text, the fit of a search to a model and the reset that
// starts a new utterance.
#include "Recognizer/Api/RecognizerRecord.h"

#include "Engine/RegularFile.h"
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>

namespace RecognizerRecord {

// A null session only skips the text; the result is 0 either way, and snprintf cuts off whatever
// does not fit in errorText.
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
    // The reason is formatted into a buffer the size of the whole session text. When fail then
    // adds the call prefix, a long reason is cut off a second time.
    char reason[sizeof session->errorText];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    return fail(session, call, reason);
}

FILE *openFile(qhvSession_t *session, const char *call, const char *path)
{
    const char *refusal = nullptr;
    // When openRegularFile refuses a path, it sets refusal to say what the path is, and that
    // wording goes into the text. A plain failure to open is reported instead, with a null path
    // printed as an empty string.
    FILE *file = kve::openRegularFile(path, &refusal);
    if (file == nullptr && refusal != nullptr)
        failFormat(session, call, "\"%s\" is %s", path, refusal);
    else if (file == nullptr)
        failFormat(session, call, "Could not open file \"%s\"", path != nullptr ? path : "");
    return file;
}

uint32_t modelOutputs(const qhvRecog_t *recog)
{
    const qhvRecogRom_t *rom = recog->rom;
    if (rom == nullptr)
        return 0;
    // A CNN takes precedence over a DNN. The DNN's count is its last layer's size, so layerSizes
    // {40, 128, 52} with layerCount 3 gives 52.
    if (rom->cnn != nullptr)
        return rom->cnn->sizes[2];
    if (rom->dnn != nullptr && rom->dnn->layerCount > 0 && rom->dnn->layerSizes != nullptr)
        return rom->dnn->layerSizes[rom->dnn->layerCount - 1];
    return 0;
}

bool outputsFit(const qhvRecog_t *recog, const searchfC *net, uint32_t outputSlots)
{
    // A network with fewer than 3 outputs, or more than the table holds, never fits.
    if (net->nOutputs < 3 || net->nOutputs > outputSlots)
        return false;
    for (uint32_t k = 0; k < recog->memberCount; ++k) {
        // Without a members array, each k checks the recognizer itself. A block start missing for
        // k (k not below NNN, or no table) counts as 0.
        const qhvRecog_t *member = recog->members != nullptr ? recog->members[k] : recog;
        uint32_t start = k < net->NNN && net->blockStart != nullptr ? net->blockStart[k] : 0;
        // The sum is taken in 64 bits so it cannot wrap below outputSlots: start 100 with 60
        // outputs against 150 slots fails.
        if (member != nullptr && static_cast<uint64_t>(start) + modelOutputs(member) > outputSlots)
            return false;
    }
    uint64_t verification = 0;
    // Each present NNSV evaluator needs 2 slots after the network's outputs: 20 outputs with two
    // evaluators need 24 slots.
    for (uint32_t m = 0; m < recog->numNNSV1; ++m)
        verification += recog->nnsvEvaluators[m] != nullptr ? 2 : 0;
    return net->nOutputs + verification <= outputSlots;
}

void updateSnrTracking(qhvRecog_t *recog)
{
    const float *sv = recog->svAdjust;
    const float *pa = recog->paramAAdjust;
    // Each adjustment counts only when its bound lies past the listed limit and one of its
    // coefficients is non-zero. For example, svAdjust {-300, 1, 300, 1} leaves tracking off unless
    // another term turns it on.
    recog->snrTracking = recog->epqEnabled != 0 || (sv[0] > -256.0f && sv[1] != 0.0f) ||
                         (sv[2] < 255.0f && sv[3] != 0.0f) ||
                         (pa[0] > -4096.0f && pa[1] > -256.0f && (pa[2] != 0.0f || pa[3] != 0.0f));
}

int resetRecognizer(qhvSession_t *session, qhvRecog_t *recog)
{
    featureExtractor *fex = recog->fex;
    if (recog->skipFrontEndReset == 0 && fex != nullptr && fex->reset != nullptr) {
        char text[sizeof session->errorText] = {};
        // The front end writes its message into a zeroed local buffer. On refusal, that message
        // replaces the session text without the call prefix, and nothing after this point is
        // reset.
        if (fex->reset(fex, text, recog->resetFrontEnd != 0 ? 1 : 0) != 0) {
            if (session != nullptr)
                std::snprintf(session->errorText, sizeof session->errorText, "%s", text);
            return 0;
        }
    }
    // A missing SNR estimator is created here with the extractor's frame period; an existing one
    // only gets snrUpdateDerived.
    if (recog->snr == nullptr && fex != nullptr)
        recog->snr = snrCreate(0, 0, fex->framePeriodMs);
    else if (recog->snr != nullptr)
        snrUpdateDerived(recog->snr);
    for (buffer *ring : {recog->seqAudio, recog->seqEnergies, recog->seqFrames})
        if (ring != nullptr)
            bufferReset(ring);
    if (recog->fast != nullptr)
        resetFastSearch(recog->fast, 0);
    if (recog->nbest != nullptr)
        resetNbestSearch(recog->nbest, 0);
    recog->lastSpotEnd = -1;
    recog->lastSpotStart = -1;
    if (recog->detector != nullptr)
        efsdetReset(recog->detector, 0, recog->resetDetector);
    recog->pipeState = PIPE_STATE_IDLE;
    // Each result string is freed before the array. The count is then cleared, so a later reset
    // frees nothing twice.
    for (uint32_t k = 0; k < recog->resultCount; ++k)
        dbFree(recog->results[k]);
    dbFree(recog->results);
    recog->results = nullptr;
    recog->resultCount = 0;
    recog->lastScore = 0.0f;
    // In results mode the kept audio and the trace flags survive the reset. Every other mode drops
    // the kept audio and zeroes its capacity, so the next block allocates afresh.
    if (recog->initMode != QHV_INIT_MODE_RESULTS) {
        dbFree(recog->keptAudio);
        recog->keptAudio = nullptr;
        recog->keptCount = 0;
        recog->keptCapacity = 0;
        recog->seqKeptPending = 0;
        if (recog->nbest != nullptr)
            recog->nbest->trace = recog->initMode >= QHV_INIT_MODE_PHONE_ALIGN ? 1 : 0;
        // The as-soon-as-possible delay traces states of its own (its spots are read from them): those bits stay.
        if (recog->fast != nullptr) {
            const uint16_t asap = (recog->fast->trace & TRACE_ASAP) != 0
                                      ? uint16_t{TRACE_STATES | TRACE_STATE_RESULTS | TRACE_ASAP}
                                      : uint16_t{0};
            // Phone-align mode and above adds markers, states and state results; any other trace
            // bit of the fast decoder is cleared.
            const uint16_t traced = recog->initMode >= QHV_INIT_MODE_PHONE_ALIGN
                                        ? uint16_t{TRACE_MARKERS | TRACE_STATES | TRACE_STATE_RESULTS}
                                        : uint16_t{0};
            recog->fast->trace = static_cast<uint16_t>(traced | asap);
        }
    }
    recog->clippedSamples = 0;
    recog->totalSamples = 0;
    if (recog->sampleConverter != nullptr)
        resetSampleConverter(recog->sampleConverter);
    return 1;
}

void freeObjectList(qhvSession_t *session, objectListNode *list)
{
    while (list != nullptr) {
        // The next pointer is read before the node is freed, because it cannot be read afterwards.
        objectListNode *next = list->next;
        objectDestroy(session, list->object);
        qhvFree(list);
        list = next;
    }
}

bool makeFrameBuffers(featureExtractor *fex, uint32_t frames, int16_t **energies, int16_t ***vectors)
{
    *energies = nullptr;
    *vectors = nullptr;
    // Zero frames counts as success, with both buffers null.
    if (frames == 0)
        return true;
    const uint32_t room = extractorCapacity(fex, frames);
    *energies = fex->newEnergies(fex, room);
    *vectors = fex->newFrames(fex, room);
    if (*energies != nullptr && *vectors != nullptr)
        return true;
    // Whichever allocation failed is null, so one of these calls is handed a null pointer.
    fexFreeBuffer(*energies);
    fexFreeArray(*vectors);
    *energies = nullptr;
    *vectors = nullptr;
    return false;
}

bool pipeFrames(const qhvRecog_t *recog, uint32_t delayMs, double *frames)
{
    const featureExtractor *fex = recog->fex;
    const float period = fex->framePeriodMs;
    // The negated comparison also rejects a NaN period.
    if (!(period > 0.0f) || fex->sampleRate == 0)
        return false;
    *frames = std::ceil(static_cast<double>(recog->bufSamples) * 1000.0 / fex->sampleRate / period);
    // The delay is divided by the period truncated to an integer and capped at 65535. So delayMs
    // 25 with a 10.5 ms period adds 2 frames, and then both context counts are added.
    const uint32_t p = period >= UINT16_MAX ? UINT16_MAX : static_cast<uint32_t>(period);
    *frames += (p == 0 ? 0 : delayMs / p) + static_cast<double>(fex->contextBefore) + fex->contextAfter;
    return true;
}

} // namespace RecognizerRecord
