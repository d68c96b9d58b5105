// The recognizer and search records behind the public handles, and what the recognizer calls share among their
// sources: the error-text convention, the object-list walk helpers and the checks that tie a search to a model.
#pragma once

#include "Recognizer/None.h"
#include "Recognizer/Runtime/ContainerTypes.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

// The per-frame work behind the pipe calls: only they and the flush run it.
extern "C" {

/* The per-frame work over nFrames feature vectors; 1 when a result appeared. */
int32_t recogPipeWork(qhvRecog_t *recog, int16_t **frames, uint16_t nFrames);

}

// One member of a hybrid: the values and id the caller attached to it.
struct qhvRecogMember {
    uint64_t value1;
    uint64_t value2;
    uint16_t id;
};

// The pipe-state word: how the search last ran, for the result call. After a pipe that ran the search, the result
// call drains the front end's last frames into the decoder the way that pipe fed it, once.
enum RecogPipeState : uint16_t {
    PIPE_STATE_IDLE = 0,         // the search has not run since the reset
    PIPE_STATE_DETECTOR_RAN = 1, // a detector-driven pipe ran the search
    PIPE_STATE_DRAINED = 2,      // the result call drained the front end into the decoder
    PIPE_STATE_SEARCH_RAN = 3,   // a search-only pipe ran the search
};

struct qhvRecog_t {
    // Hybrid members: entry 0 is the recognizer itself, the others belong to it.
    qhvRecog_t **members;
    uint16_t memberCount;
    qhvRecogMember member;

    qhvRecogRom_t *rom;
    uint8_t romBorrowed; // a static entry's model: nothing of it is freed with the recognizer
    // The checksum of rom->names once a search has asked for it (crcNames: the object it was taken of): every search
    // made for the recognizer compares it with the network's, and the names never change under a recognizer.
    const nnNames *crcNames;
    uint32_t namesCrc;
    featureExtractor *fex;

    cnnScorer *cnn;
    dnnEvaluator *dnn;

    // The bound search: at most one decoder instance, the search's own (its binder is this recognizer).
    nbestSearch *nbest;
    fastSearch *fast;
    qhvSearch_t *search;

    // One pipe call's frames and energies; maxFrames (16-bit signed) is the most frames a call hands on, and the
    // buffers are made for extractorCapacity(fex, maxFrames), the extractor's window besides them.
    int16_t **frames;
    int16_t *energies;
    int16_t maxFrames;
    int16_t *frameScratchA;
    int16_t *frameScratchB;

    efsdet *detector;

    float lastScore;
    char **results;
    uint16_t resultCount;
    uint16_t pipeState; // a RecogPipeState
    char *wordAlignment;
    char *secondAlignment;
    uint32_t wordAlignmentCapacity;
    uint32_t secondAlignmentCapacity;

    uint64_t clippedSamples;
    uint64_t totalSamples;
    int16_t lastSample;

    void *sampleConverter;

    uint16_t spotDelayMs;

    // Sequential recognition rings: audio samples, frame energies, feature vectors.
    buffer *seqAudio;
    buffer *seqEnergies;
    buffer *seqFrames;
    uint32_t seqPendingFrames;
    uint8_t seqKeptPending;
    uint8_t seqAllowWithoutSpot;
    uint8_t seqFromSpotStart;

    uint64_t bufSamples;
    uint8_t resetDetector;
    uint8_t resetFrontEnd;
    uint8_t skipFrontEndReset;

    uint16_t spotDelayFrames;
    uint16_t spotFrameInPipe;
    uint16_t spotLengthFrames;
    pathRecord *spotPath;
    Speaker *speaker;
    cnnScorer *speakerCnn;
    cnnC *speakerNet;

    float spotNormalisedScore;

    speakerConfig *speakerSettings;
    speakerConfig *speakerSettingsSecond;

    float svThresh;

    void *phonemeRecognizer;
    void *frameWorker;
    void *resultHook;
    void *resetHook;

    int32_t lastSpotEnd;
    int32_t lastSpotStart;
    uint8_t spotFinality;   // the checkPhrasespot options (PHRASESPOT_*) the pipe spots with
    uint8_t nbestEarlyStop; // an N-best utterance ends as soon as its single final state is active

    snrEstimator *snr;
    float epqMin;
    int32_t epqEnabled;
    int32_t snrTracking;
    int32_t svAdjustMethod;
    float svAdjust[4];
    int32_t paramAAdjustMethod;
    float paramAAdjust[4];

    uint8_t initMode; // a qhvRecogInitMode_t
    uint64_t keptCount;
    int16_t *keptAudio;
    uint32_t keptLimit;
    uint32_t svSamplePosition;

    uint32_t numNNSV1;
    dnnS8Net **nnsvNets;
    dnnEvaluator **nnsvEvaluators;
    uint16_t *nnsvMap;

    // Room of keptAudio in samples; the kept audio grows into it without a reallocation per block.
    uint64_t keptCapacity;
    // The N-best walk through distinct hypotheses: the first result's normalised score x its score, and the total
    // of the hypothesis handed out last (the next one lies below it).
    float resultReference;
    int32_t resultTotal;
    // Frames of the detector segment that held the last spot (pipe mode 3 with a speaker object).
    uint16_t spotSegmentFrames;
    // The active subject's network that speakerCnn was built on (the speaker object's, not the recognizer's).
    const cnnC *speakerCnnSource;
};

struct qhvSearch_t {
    int16_t garbage;
    int16_t any;
    int16_t nota;
    nbestSearch *nbest;
    fastSearch *fast;
    uint16_t shared;
    // The network either decoder runs (the decoders borrow it) and the names list they were given.
    searchfC *net;
    // The search's own copies of the names objects of the models it was made for (nameCount slots, null where none
    // was copied), which the decoder borrows: the recognizers that made the search may be destroyed before it.
    nnNames **names;
    uint32_t nameCount;
    // The one live recognizer whose pipe runs this search's decoder: the decoder holds one utterance's state, so a
    // second recognizer is refused until this one is destroyed or bound elsewhere, and a search destroyed first
    // takes its decoder away from this recognizer. Null while no recognizer binds the decoder.
    qhvRecog_t *binder;
};

extern "C" {
// Scores one frame into outputs with the compact network when there is one, else with the 8-bit network (its
// output in the dnnVector format `format`); mask: one byte per output, null for all. Never called without a model.
uint32_t recogScoreFrame(cnnScorer *cnn, dnnEvaluator *dnn, const int16_t *frame, int16_t *outputs, uint32_t format,
                         const uint8_t *mask);
}

namespace RecognizerRecord {

// Writes "<call> failed: <reason>" into the session's text; returns 0 so that failures read `return fail(...)`.
int fail(qhvSession_t *session, const char *call, const char *reason);

// The session's text with the call's prefix and a printf-formatted reason.
int failFormat(qhvSession_t *session, const char *call, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The file a creation call reads, opened when it is a regular file; null with the reason in the session's text
// ("Could not open file", or what the file is when it is a FIFO or a device).
FILE *openFile(qhvSession_t *session, const char *call, const char *path);

// The model outputs each frame of a member writes: the CNN's output count, else the DNN's; 0 without a model.
uint32_t modelOutputs(const qhvRecog_t *recog);

// Whether a decoder's output table holds what the recognizer writes into it every frame: each member's outputs
// from its block start, the three special outputs and two per present NNSV network behind the network's outputs.
bool outputsFit(const qhvRecog_t *recog, const searchfC *net, uint32_t outputSlots);

// Prepares the next utterance: front end, SNR estimator, sequential rings, decoder, detector, results, kept audio,
// audio statistics and the sample converter's history. 0 when the front end refuses its reset (its text is then the
// session's), else 1.
int resetRecognizer(qhvSession_t *session, qhvRecog_t *recog);

// Builds the texts of an accepted spot: the result list's entry 0 from the word path, the word alignment from it and
// the second alignment from the marker path (null: emptied). false without memory.
bool storeSpotResult(qhvRecog_t *recog, const pathRecord *words, const pathRecord *markers);

// Whether the recognizer's init mode keeps the audio of the utterance (modes 1 to 3).
inline bool keepsAudio(const qhvRecog_t *recog)
{
    return recog->initMode >= QHV_INIT_MODE_KEEP_AUDIO && recog->initMode <= QHV_INIT_MODE_PHONE_ALIGN;
}

// Tracking the SNR is on when the end-point quality check or either adjustment (verification score, ParamA) can
// act on it.
void updateSnrTracking(qhvRecog_t *recog);

// The sample converter behind recog->sampleConverter: freed with the recognizer, and at each reset its history's
// first tap-count samples zeroed with the fill at half the tap count. Both accept null.
void freeSampleConverter(void *converter);
void resetSampleConverter(void *converter);

// A delay in ms as its 16-bit setting holds it: truncated and saturated, NaN and values not above 0 giving 0.
inline uint16_t delaySetting(float ms)
{
    if (std::isnan(ms) || ms <= 0.0f)
        return 0;
    return ms >= UINT16_MAX ? UINT16_MAX : static_cast<uint16_t>(ms);
}

// Frees every node of the list and its object.
void freeObjectList(qhvSession_t *session, objectListNode *list);

// The frames the buffers of one pipe call hold: those of bufSamples samples, of a delay of delayMs and the
// extractor's context frames. False when the extractor has no frame period or sample rate.
bool pipeFrames(const qhvRecog_t *recog, uint32_t delayMs, double *frames);

// The capacity the feature extractor is handed, and the buffers are made for, to take `frames` vectors: the
// extractor's window besides them. The filter bank counts the frames it carries from one call to the next (the
// context of the vectors still to come) against the capacity and wants room beyond them, and a flush hands out the
// frames the window still holds; buffers of `frames` alone overflow after a few calls of a block that fits them.
inline uint32_t extractorCapacity(const featureExtractor *fex, uint32_t frames)
{
    return frames + fex->windowFrames;
}

// The capacity the extractor is handed for one pipe call's frames: extractorCapacity of maxFrames, 0 without buffers.
inline uint32_t frameRoom(const qhvRecog_t *recog)
{
    return recog->maxFrames > 0 ? extractorCapacity(recog->fex, static_cast<uint32_t>(recog->maxFrames)) : 0;
}

// New energy and frame buffers for `frames` vectors and the extractor's window; both null for 0 frames. False, with
// both null, when memory runs out.
bool makeFrameBuffers(featureExtractor *fex, uint32_t frames, int16_t **energies, int16_t ***vectors);

} // namespace RecognizerRecord
