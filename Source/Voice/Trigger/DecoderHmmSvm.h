// The HMM/SVM decoder kind: the front end's feature frames are stacked, windowed and scored by the network; each score
// row goes to the caller's score callback and then to the keyword graph, whose orchestra runs the active keyword
// spotters; their detections reach the orchestra first (a detection restarts the spotters and moves the graph) and
// then the detection handler, which turns them into keyword results for the call layer. Every object is built in
// place in the kind's state region; nothing allocates, and everything runs on the pushing thread.
#pragma once

#include <cstdint>

#include "Voice/Trigger/Decoder.h"
#include "Voice/Trigger/FrontEnd.h"
#include "Voice/Trigger/KeywordClassifier.h"
#include "Voice/Trigger/KeywordResult.h"
#include "Voice/Trigger/KeywordSpotter.h"
#include "Voice/Trigger/KeywordSpotterMachine.h"
#include "Voice/Trigger/ModelRecords.h"
#include "Voice/Trigger/Network.h"
#include "Voice/Trigger/Pipeline.h"
#include "Voice/Trigger/Processor.h"

namespace velto {

// A debugging hook on one kind of spotter event: it knows the frame shift, so a debugging build can place the event
// in samples, and otherwise leaves the event alone.
template <class Event> class DebugEventHandler final : public ProcessorObserver<Event> {
public:
    void setFrameShift(uint32_t samples) { frameShift_ = samples; }
    uint32_t frameShift() const { return frameShift_; }
    void processPayloadImpl(const Event *) override {}

private:
    uint32_t frameShift_ = 0;
};

using SegmentationEventHandler = DebugEventHandler<SegmentationEvent>;
using ClassificationEventHandler = DebugEventHandler<ClassificationEvent>;

// Turns a spotter's detection events into keyword results with their metadata and hands them to the call layer.
class DetectionEventHandler final : public ProcessorObserver<DetectionEvent> {
public:
    struct Settings {
        vtlKeywordResultFn resultCallback;
        void *resultContext;
        const int64_t *droppedFrames; // the voice-activity gate's count; null counts none
        const vtlSSymbolTableConfig *symbols;
        int32_t frameShift;   // samples
        int32_t samplesPerMs;
        const char *modelVersion;
        float hmmThreshold;   // threshold a of the primary keyword
        float svmThreshold;   // the active threshold of the primary keyword's SVM
    };

    void init(const Settings &settings);
    void setSvmThreshold(float threshold) { svmThreshold_ = threshold; }
    float svmThreshold() const { return svmThreshold_; }
    void processPayloadImpl(const DetectionEvent *event) override;

private:
    // The symbol table's name for a path label: the last entry with that id, or the empty text.
    const char *symbolName(int32_t label) const;

    vtlKeywordResultFn resultCallback_ = nullptr;
    void *resultContext_ = nullptr;
    const int64_t *droppedFrames_ = nullptr;
    const vtlSSymbolEntry *symbols_ = nullptr;
    int32_t symbolCount_ = 0;
    int32_t frameShift_ = 0;
    int32_t samplesPerMs_ = 0;
    int64_t previousBeginSample_ = -1;
    const char *modelVersion_ = "";
    float hmmThreshold_ = -1.0f;
    float svmThreshold_ = -1.0f;
};

// The spotter side of the kind: from feature frames to keyword results.
class VeltoKeywordSpotter {
public:
    // The model's records as the decoder keeps them, and what the spotter reports through.
    struct Setup {
        const vtlSFeatConfig *feat;
        const vtlSScorerConfig *scorer;
        vtlSHmmSvmSpotterConfig *spotter;
        const char *modelVersion;
        vtlSDnn *network;
        vtlKeywordResultFn resultCallback;
        vtlScoreRowFn scoreCallback;
        void *context;              // of both callbacks
        const int64_t *droppedFrames;
        void *workspace;            // the keyword HMMs' search tables
        uint64_t workspaceSize;
    };

    // Workspace bytes the spotters' searches need, or 0 when the model's keyword HMMs cannot be run.
    static uint64_t workspaceBytes(const vtlSHmmSvmSpotterConfig *spotter);

    // Builds the pipeline, the orchestra with its spotters and classifiers, the keyword graph and the detection
    // handler. `stacked` set: rows arrive already stacked. Returns 0, or VELTOLITE_BAD_ARGUMENT for records the
    // pipeline or the spotters cannot hold (the spotter then ignores every frame).
    int32_t init(const Setup &setup, uint8_t stacked);
    void pushUnstackedFeatureFrame(const constSFixVector_t *frame);
    void pushStackedFeatureFrame(const constSFixVector_t *frame);
    // Scores the frames still pending, then returns the spotters and the graph to frame 0 and the initial state.
    void reset();
    // Hooks the segmentation and classification handlers into the spotters; later calls change nothing.
    void registerDebugObservers();
    // Moves the primary keyword's SVM threshold to the caller's value (1..1000). Returns 0, or 1 with nothing changed
    // for another keyword, a value out of range or a primary keyword without an SVM. A null keyword is the primary.
    int32_t updateDetectionThreshold(const char *keyword, int32_t value);

    const KeywordSpotterOrchestra &orchestra() const { return orchestra_; }
    const KeywordSpotterMachine &machine() const { return machine_; }
    KeywordSpotter &spotter(int32_t k) { return spotters_[k]; }
    const SegmentationEventHandler &segmentationHandler() const { return segmentationHandler_; }
    const ClassificationEventHandler &classificationHandler() const { return classificationHandler_; }
    const DetectionEventHandler &detectionHandler() const { return detectionHandler_; }
    bool isReady() const { return ready_; }

private:
    uint8_t stacked_ = 0;
    vtlSSlidingFeatureWindow window_ = {};
    vtlSFrameModel frameModel_ = {};
    vtlSDnnEvaluator evaluator_ = {};
    vtlSBatchScorer batch_ = {};
    vtlSFrameStacker stacker_ = {};
    KeywordSpotterOrchestra orchestra_;
    KeywordSpotterMachine machine_;
    vtlSSlidingFeatureWindowScorer scorer_ = {};
    SegmentationEventHandler segmentationHandler_;
    ClassificationEventHandler classificationHandler_;
    DetectionEventHandler detectionHandler_;
    uint32_t frameShift_ = 0;
    KeywordSpotter spotters_[KeywordSpotterOrchestra::kMaxSpotters];
    vtlSKeywordClassifierPool pool_;
    bool ready_ = false;
    bool debugObserversRegistered_ = false;
};

} // namespace velto

// The kind's state region: the front end, the spotter and the caller's voice-activity callback, followed by the
// search workspace at the next multiple of 8.
struct vtlSDecoderHmmSvm {
    vtlSDecoderFrontend frontEnd;
    velto::VeltoKeywordSpotter spotter;
    VeltoLiteVadCallback vadCallback;
    void *context;
};
