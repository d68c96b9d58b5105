/*
 * Sizes, builds and drives the HMM/SVM decoder kind inside a state region the caller supplies.
 * That region holds a vtlSDecoderHmmSvm record, constructed in place, followed by the keyword
 * search workspace at the next multiple of 8. Pushed audio passes through the front end, whose
 * feature frames reach VeltoKeywordSpotter; it stacks, windows and scores them, and each score row
 * goes through the machine to the spotters. Detections come back through DetectionEventHandler as
 * keyword results with metadata. If the spotter's init fails, ready_ stays false, so the spotter
 * ignores frames, resets and threshold changes.
 */
#include "Voice/Trigger/DecoderHmmSvm.h"

#include <cstring>
#include <new>

#include "Voice/Trigger/SearchSpace.h"

// The placement new below and the workspace offset both assume a region aligned to 8, so the
// record itself may not need stricter alignment.
static_assert(alignof(vtlSDecoderHmmSvm) <= 8, "the kind's state region starts at a multiple of 8");

namespace {

// Inclusive bounds of the caller's threshold value; anything outside is refused before the spotter
// is asked.
constexpr int32_t kLowestThresholdValue = 1;
constexpr int32_t kHighestThresholdValue = 1000;

// Bytes of the state record before the search workspace: its size rounded up to a multiple of 8.
constexpr uint64_t stateRecordBytes()
{
    // Example: a record of 204 bytes gives (211) & ~7 = 208, and one of 208 stays 208, so the
    // workspace always starts 8-aligned.
    return (sizeof(vtlSDecoderHmmSvm) + 7) & ~uint64_t{7};
}

bool sameName(const char *a, const char *b)
{
    // A null on either side never matches, so a spotter without a keyword name refuses every named
    // keyword.
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// The front end's gate changes, passed to the caller's voice-activity callback as its event record.
void reportVoiceActivity(void *context, int32_t voicePresent)
{
    // The context is the kind record handed to the front end at init, so the caller's callback and
    // context are read from there.
    const auto *state = static_cast<const vtlSDecoderHmmSvm *>(context);
    vtlDecoderReportVad(state->vadCallback, state->context, voicePresent);
}

// The front end's sink: every feature frame goes to the spotter.
void hmmSvmFeatureFrameHandler(void *context, const constSFixVector_t *frame)
{
    // The context is the kind passed with each push; the spotter drops the frame unless it is
    // ready and unstacked.
    static_cast<vtlSDecoderHmmSvm *>(context)->spotter.pushUnstackedFeatureFrame(frame);
}

} // namespace

extern "C" {


} // extern "C"

namespace velto {

// previousBeginSample_ starts at -1 to mark that no detection has been reported yet.
void DetectionEventHandler::init(const Settings &settings)
{
    resultCallback_ = settings.resultCallback;
    resultContext_ = settings.resultContext;
    droppedFrames_ = settings.droppedFrames;
    symbols_ = settings.symbols != nullptr ? settings.symbols->entries : nullptr;
    // The count stays 0 unless both the table and its entries exist, so symbolName never reads
    // through a null table.
    symbolCount_ = settings.symbols != nullptr && symbols_ != nullptr ? settings.symbols->count : 0;
    frameShift_ = settings.frameShift;
    samplesPerMs_ = settings.samplesPerMs;
    previousBeginSample_ = -1;
    modelVersion_ = settings.modelVersion != nullptr ? settings.modelVersion : "";
    hmmThreshold_ = settings.hmmThreshold;
    svmThreshold_ = settings.svmThreshold;
}

const char *DetectionEventHandler::symbolName(int32_t label) const
{
    const char *name = "";
    for (int32_t k = 0; k < symbolCount_; ++k)
        if (symbols_[k].id == label)
            name = symbols_[k].name;
    return name;
}

void DetectionEventHandler::processPayloadImpl(const DetectionEvent *event)
{
    if (event == nullptr || event->span == nullptr)
        return;
    const KeywordSpan &span = *event->span;
    // Frames the gate dropped were never scored, yet their samples were pushed: they count towards the position.
    const int64_t dropped = droppedFrames_ != nullptr ? *droppedFrames_ : 0;
    _KeywordResult result = {};
    // Example: 10 dropped frames, beginFrame 25 and a shift of 160 samples give (10 + 25) * 160 =
    // 5600.
    result.beginSampleIndex = (dropped + span.beginFrame) * frameShift_;
    result.endSampleIndex = (dropped + span.endFrame) * frameShift_;
    result.keyword = symbolName(span.label);
    // Non-detection events still reach the callback, with the flag at 0.
    result.detectionFlag = DetectionEvent::isDetection(event->type) ? 1 : 0;
    result.confidence = event->svmScore;
    // The SVM threshold here is the latest one set through setSvmThreshold, so metadata follows
    // threshold updates.
    const float scores[4] = {event->hmmLikelihoodRatio, event->svmScore, hmmThreshold_, svmThreshold_};
    const VeltoLiteMetadata metadata =
        vtlKeywordMetadata(modelVersion_, result.beginSampleIndex, result.endSampleIndex,
                           span.keyword != nullptr ? span.keyword : "", scores, samplesPerMs_, previousBeginSample_);
    // Updated only after the metadata is built, so each result's metadata sees the previous
    // detection's begin, or -1 for the first.
    previousBeginSample_ = result.beginSampleIndex;
    // The result and metadata are locals: the callback's pointers are valid only for the length of
    // the call.
    if (resultCallback_ != nullptr)
        resultCallback_(resultContext_, &result, &metadata);
}

uint64_t VeltoKeywordSpotter::workspaceBytes(const vtlSHmmSvmSpotterConfig *spotter)
{
    return KeywordSpotterOrchestra::workspaceBytes(spotter);
}

int32_t VeltoKeywordSpotter::init(const Setup &setup, uint8_t stacked)
{
    // Cleared first, so every early return below leaves the spotter not ready.
    ready_ = false;
    debugObserversRegistered_ = false;
    if (setup.feat == nullptr || setup.scorer == nullptr || setup.spotter == nullptr || setup.network == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    const vtlSFeatConfig &feat = *setup.feat;
    const vtlSScorerConfig &scorer = *setup.scorer;
    stacked_ = stacked;
    // The pool must be reset before the orchestra takes it.
    resetClassifierPool(&pool_);
    if (vtlSlidingFeatureWindowInit(&window_, scorer.windowRows, feat.windowRowLength) != VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    vtlDnnEvaluatorInit(&evaluator_, scorer.scale, setup.network, scorer.windowRows);
    if (vtlBatchScorerInit(&batch_, vtlDnnGetOutputDim(setup.network), &evaluator_, &window_, scorer.frameSkip) !=
        VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    vtlFrameModelInit(&frameModel_, &feat);

    // The scorer's first value is the distance between the score vectors the classifiers read.
    const uint32_t stride = scorer.orchestraValue > 0 ? static_cast<uint32_t>(scorer.orchestraValue) : 0;
    // A return of 0 from the orchestra means its spotters or workspace could not be set up.
    if (orchestra_.init(setup.spotter, &spotters_[0], &spotters_[1], &pool_, stride, setup.workspace,
                        setup.workspaceSize) == 0)
        return VELTOLITE_BAD_ARGUMENT;

    // The shift in samples places detections and debug events in the audio.
    frameShift_ = static_cast<uint32_t>(vtlFrameModelSamplesPerShift(&frameModel_));
    const vtlSHmmSvmSpotterConfig &spotter = *setup.spotter;
    const DetectionEventHandler::Settings settings = {
        setup.resultCallback,
        setup.context,
        setup.droppedFrames,
        &spotter.symbols,
        static_cast<int32_t>(frameShift_),
        frameModel_.samplesPerMs,
        setup.modelVersion,
        spotter.keywordHmms[0].thresholdA,
        // A keyword without an SVM has no active threshold: its metadata keeps the default score.
        spotter.hasFirstSvm != 0 ? spotter.svms[0].activeThreshold : VeltoLiteMetadata_Default.scores[3],
    };
    detectionHandler_.init(settings);
    // After the orchestra's own handler: the graph has moved before the caller hears of the detection.
    for (int32_t k = 0; k < orchestra_.spotterCount(); ++k)
        spotters_[k].registerObserver(&detectionHandler_);

    // The machine's score handlers become the window scorer's observers, so every score row
    // reaches the orchestra through the machine.
    machine_.init(&orchestra_, setup.scoreCallback, setup.context);
    vtlSlidingFeatureWindowScorerInit(&scorer_, &window_, &batch_, machine_.scoreHandlers());
    // The stacker is built only for unstacked input; stacked rows go straight to the window
    // scorer.
    if (stacked_ == 0 && vtlFrameStackerInit(&stacker_, &scorer_, feat.featureCount, feat.stackOffsets,
                                             feat.stackOffsetCount, feat.stackLeft, feat.stackRight) !=
                             VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    ready_ = true;
    return VELTOLITE_OK;
}

void VeltoKeywordSpotter::pushUnstackedFeatureFrame(const constSFixVector_t *frame)
{
    // Each push path works only in its own mode; a frame sent down the other path is dropped
    // without notice.
    if (ready_ && stacked_ == 0 && frame != nullptr)
        vtlFrameStackerprocessPayload(&stacker_, frame);
}

void VeltoKeywordSpotter::pushStackedFeatureFrame(const constSFixVector_t *frame)
{
    if (ready_ && stacked_ != 0 && frame != nullptr)
        vtlSlidingFeatureWindowScorerProcessPayload(&scorer_, frame);
}

void VeltoKeywordSpotter::reset()
{
    if (!ready_)
        return;
    // A stacker passes its flush on only from a full ring with context; the window scorer is flushed in any case, so
    // rows still waiting for their batch are scored and the graph returns to its initial state after every reset.
    if (stacked_ == 0)
        vtlFrameStackerFlush(&stacker_);
    vtlSlidingFeatureWindowScorerFlush(&scorer_);
}

void VeltoKeywordSpotter::registerDebugObservers()
{
    if (!ready_ || debugObserversRegistered_)
        return;
    debugObserversRegistered_ = true;
    segmentationHandler_.setFrameShift(frameShift_);
    classificationHandler_.setFrameShift(frameShift_);
    for (int32_t k = 0; k < orchestra_.spotterCount(); ++k) {
        spotters_[k].segmentationPublisher().registerObserver(&segmentationHandler_);
        // Spotters without a classifier get only the segmentation handler.
        if (spotters_[k].classifier() != nullptr)
            spotters_[k].classifier()->registerObserver(&classificationHandler_);
    }
}

int32_t VeltoKeywordSpotter::updateDetectionThreshold(const char *keyword, int32_t value)
{
    if (!ready_ || value < kLowestThresholdValue || value > kHighestThresholdValue)
        return VELTOLITE_THRESHOLD_REFUSED;
    // Only spotter 0's keyword can be changed; a null keyword skips the name check.
    if (keyword != nullptr && !sameName(keyword, spotters_[0].keyword()))
        return VELTOLITE_THRESHOLD_REFUSED;
    float threshold = 0.0f;
    // A nonzero return leaves everything unchanged; on success the spotter's float threshold also
    // goes into later detection metadata.
    if (spotters_[0].updateDetectionThreshold(value, &threshold) != 0)
        return VELTOLITE_THRESHOLD_REFUSED;
    detectionHandler_.setSvmThreshold(threshold);
    return VELTOLITE_OK;
}

} // namespace velto

extern "C" {

uint64_t vtlDecoderHmmSvmStateBytes(const vtlSModelConfig *model)
{
    // A null model or another decoder type reports 0 bytes, meaning the model is not of this kind.
    if (model == nullptr || model->decoderType != VTL_DECODER_HMM_SVM)
        return 0;
    const uint64_t workspace = velto::VeltoKeywordSpotter::workspaceBytes(&model->spotter.hmmSvm);
    // A zero workspace means the keyword HMMs cannot run, so the whole size is 0 rather than just
    // the record.
    return workspace == 0 ? 0 : stateRecordBytes() + workspace;
}

uint64_t vtlDecoderHmmSvmTokenRingBytes(const vtlSModelConfig *model)
{
    if (model == nullptr || model->decoderType != VTL_DECODER_HMM_SVM)
        return 0;
    const vtlSHmmSvmSpotterConfig &spotter = model->spotter.hmmSvm;
    uint64_t bytes = 0;
    // Two HMM slots: the first counts only when firstSearchFlag is set, the second only when
    // hasSecondHmm is set; each placed slot adds the token ring bytes of every single HMM in it.
    for (int32_t k = 0; k < 2; ++k) {
        const bool placed = k == 0 ? spotter.firstSearchFlag != 0 : spotter.hasSecondHmm != 0;
        if (!placed)
            continue;
        for (const vtlSSingleHmmConfig &hmm : spotter.keywordHmms[k].models)
            bytes += velto::SearchSpace::tokenRingBytes(&hmm);
    }
    return bytes;
}

int32_t vtlDecoderInitHmmSvm(void *state, const vtlSDecoderParts *parts, int32_t useVad,
                             vtlKeywordResultFn resultCallback, VeltoLiteVadCallback vadCallback,
                             vtlDecoderScoreFn scoreCallback, void *context)
{
    // All inputs are checked before anything is built in the region.
    if (state == nullptr || parts == nullptr || parts->decoder == nullptr || parts->featEx == nullptr ||
        parts->network == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    const vtlSDecoder &decoder = *parts->decoder;
    if (decoder.decoderType != VTL_DECODER_HMM_SVM || decoder.feat == nullptr || decoder.scorer == nullptr ||
        decoder.spotter == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    auto *spotter = static_cast<vtlSHmmSvmSpotterConfig *>(decoder.spotter);
    const uint64_t workspace = velto::VeltoKeywordSpotter::workspaceBytes(spotter);
    if (workspace == 0)
        return VELTOLITE_BAD_ARGUMENT;

    // From here on the region holds a live record; the VAD callback is kept only when the gate is
    // in use.
    auto *kind = new (state) vtlSDecoderHmmSvm();
    kind->vadCallback = useVad != 0 ? vadCallback : nullptr;
    kind->context = context;
    if (vtlDecoderFrontendInit(&kind->frontEnd, decoder.feat, parts->featEx, useVad, reportVoiceActivity, kind) !=
        VTL_FRONTEND_OK)
        return VELTOLITE_BAD_ARGUMENT;
    // droppedFrames points into the front end's gate, so detection positions also count frames the
    // gate dropped.
    const velto::VeltoKeywordSpotter::Setup setup = {
        decoder.feat,
        decoder.scorer,
        spotter,
        decoder.modelVersion,
        parts->network,
        resultCallback,
        scoreCallback,
        context,
        &kind->frontEnd.gate.droppedFrames,
        static_cast<uint8_t *>(state) + stateRecordBytes(),
        workspace,
    };
    // Stacked set to 0: the front end delivers single frames, which the spotter's stacker joins.
    return kind->spotter.init(setup, 0);
}

int32_t vtlDecoderPushAudioSamplesHmmSvm(void *state, const int16_t *samples, int32_t count)
{
    if (state == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    auto *kind = static_cast<vtlSDecoderHmmSvm *>(state);
    // The front end calls hmmSvmFeatureFrameHandler with this kind as context for each finished
    // frame.
    return vtlDecoderFrontendPushAudioSamples(&kind->frontEnd, samples, count, kind, hmmSvmFeatureFrameHandler);
}

void vtlDecoderResetHmmSvm(void *state)
{
    if (state == nullptr)
        return;
    auto *kind = static_cast<vtlSDecoderHmmSvm *>(state);
    // The spotter is flushed before the front end is reset, so pending rows are scored while this
    // session's front-end state is still in place.
    kind->spotter.reset();
    vtlDecoderFrontendReset(&kind->frontEnd);
}

void vtlDecoderRegisterDebugObserversHmmSvm(void *state)
{
    if (state != nullptr)
        static_cast<vtlSDecoderHmmSvm *>(state)->spotter.registerDebugObservers();
}

int32_t vtlDecoderUpdateDetectionThresholdHmmSvm(void *state, const char *keyword, int32_t threshold)
{
    if (state == nullptr)
        return VELTOLITE_THRESHOLD_REFUSED;
    return static_cast<vtlSDecoderHmmSvm *>(state)->spotter.updateDetectionThreshold(keyword, threshold);
}

} // extern "C"
