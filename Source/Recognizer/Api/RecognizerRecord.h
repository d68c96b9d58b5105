// The recognizer and search records behind the public handles, and what the recognizer calls share among their
// sources: the error-text convention, the object-list walk helpers and the checks that tie a search to a model.
#pragma once

#include "Recognizer/Runtime/ContainerTypes.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <cstdint>

// One member of a hybrid: the values and id the caller attached to it.
struct qhvRecogMember {
    uint64_t value1;
    uint64_t value2;
    uint16_t id;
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

    // The bound search: at most one decoder instance.
    nbestSearch *nbest;
    fastSearch *fast;
    qhvSearch_t *search;

    // One pipe call's frames and energies; maxFrames is the 16-bit signed capacity.
    int16_t **frames;
    int16_t *energies;
    int16_t maxFrames;
    int16_t *frameScratchA;
    int16_t *frameScratchB;

    efsdet *detector;

    float lastScore;
    char **results;
    uint16_t resultCount;
    uint16_t pipeState;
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
    uint8_t spotFinality;

    snrEstimator *snr;
    float epqMin;
    int32_t epqEnabled;
    int32_t snrTracking;
    int32_t svAdjustMethod;
    float svAdjust[4];
    int32_t paramAAdjustMethod;
    float paramAAdjust[4];

    uint8_t initMode;
    uint64_t keptCount;
    int16_t *keptAudio;
    uint32_t keptLimit;
    uint32_t svSamplePosition;

    uint32_t numNNSV1;
    dnnS8Net **nnsvNets;
    dnnEvaluator **nnsvEvaluators;
    uint16_t *nnsvMap;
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
};

namespace RecognizerRecord {

// Writes "<call> failed: <reason>" into the session's text; returns 0 so that failures read `return fail(...)`.
int fail(qhvSession_t *session, const char *call, const char *reason);

// The session's text with the call's prefix and a printf-formatted reason.
int failFormat(qhvSession_t *session, const char *call, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The model outputs each frame of a member writes: the CNN's output count, else the DNN's; 0 without a model.
uint32_t modelOutputs(const qhvRecog_t *recog);

// Whether a decoder's output table holds what the recognizer writes into it every frame: each member's outputs
// from its block start, the three special outputs and two per present NNSV network behind the network's outputs.
bool outputsFit(const qhvRecog_t *recog, const searchfC *net, uint32_t outputSlots);

// Drops the decoder bindings and resets what one utterance leaves behind (results, counters, decoder, extractor).
void resetRecognizer(qhvRecog_t *recog);

// Frees every node of the list and its object.
void freeObjectList(qhvSession_t *session, objectListNode *list);

} // namespace RecognizerRecord
