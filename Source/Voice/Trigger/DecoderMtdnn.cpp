// The multi-target decoder kind: the shared front end feeds the frame stacker, whose rows fill the sliding feature
// window; the batch scorer runs the network over it and the window scorer hands each score vector first to the
// caller's score callback, then to the multi-target spotter, whose detections the event handler turns into keyword
// results. The whole chain lives in the kind's state region of the decoder's memory.
#include "Voice/Trigger/Decoder.h"
#include "Voice/Trigger/MultiTargetSpotter.h"
#include "Voice/Trigger/Pipeline.h"

namespace vtl_decoder_mtdnn {

struct vtlSDecoderMtdnn {
    vtlSDecoderFrontend frontEnd;
    vtlSSlidingFeatureWindow window;
    vtlSDnnEvaluator evaluator;
    vtlSBatchScorer batch;
    vtlSSlidingFeatureWindowScorer scorer;
    vtlSFrameModel frameModel;
    vtlSMultiTargetDnnDetectionEventHandler handler;
    vtlSMultiTargetDnnKeywordSpotter spotter;
    vtlSFrameStacker stacker;
    VeltoLiteVadCallback vadCallback;
    void *context;
};

vtlSDecoderMtdnn *kindState(void *state)
{
    return static_cast<vtlSDecoderMtdnn *>(state);
}

void reportGate(void *context, int32_t voicePresent)
{
    const vtlSDecoderMtdnn *kind = kindState(context);
    vtlDecoderReportVad(kind->vadCallback, kind->context, voicePresent);
}

void stackFrame(void *context, const constSFixVector_t *frame)
{
    vtlFrameStackerprocessPayload(&kindState(context)->stacker, frame);
}

// The spotter keeps one softmax of at most four outputs, and every target must find its output in each vector.
bool spotterReadsNetwork(const vtlSMultiTargetDnnSpotterConfig &config, int32_t outputs)
{
    if (outputs < 1 || outputs > VTL_MTDNN_MAX_OUTPUTS)
        return false;
    for (int32_t t = 0; t < config.targetCount && t < VTL_MULTI_TARGET_MAX_TARGETS; ++t)
        if (config.targets[t].outputIndex >= outputs)
            return false;
    return true;
}

} // namespace vtl_decoder_mtdnn

extern "C" {

uint64_t vtlDecoderMtdnnStateBytes(const vtlSModelConfig *model)
{
    if (model == nullptr || model->decoderType != VTL_DECODER_MULTI_TARGET)
        return 0;
    return (sizeof(vtl_decoder_mtdnn::vtlSDecoderMtdnn) + 7) & ~uint64_t{7};
}

int32_t vtlDecoderInitMtdnn(void *state, const vtlSDecoderParts *parts, int32_t useVad,
                            vtlKeywordResultFn resultCallback, VeltoLiteVadCallback vadCallback,
                            vtlDecoderScoreFn scoreCallback, void *context)
{
    using namespace vtl_decoder_mtdnn;
    if (state == nullptr || parts == nullptr || parts->decoder == nullptr || parts->network == nullptr ||
        parts->decoder->spotter == nullptr)
        return VELTOLITE_BAD_ARGUMENT;
    vtlSDecoderMtdnn *kind = kindState(state);
    const vtlSDecoder &decoder = *parts->decoder;
    const vtlSFeatConfig &feat = *decoder.feat;
    const vtlSScorerConfig &scorer = *decoder.scorer;
    const auto &config = *static_cast<const vtlSMultiTargetDnnSpotterConfig *>(decoder.spotter);
    const int32_t outputs = vtlDnnGetOutputDim(parts->network);
    if (!spotterReadsNetwork(config, outputs))
        return VELTOLITE_BAD_ARGUMENT;

    kind->vadCallback = vadCallback;
    kind->context = context;
    if (vtlDecoderFrontendInit(&kind->frontEnd, &feat, parts->featEx, useVad, reportGate, kind) != VTL_FRONTEND_OK ||
        vtlSlidingFeatureWindowInit(&kind->window, scorer.windowRows, feat.windowRowLength) != VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    vtlDnnEvaluatorInit(&kind->evaluator, scorer.scale, parts->network, scorer.windowRows);
    if (vtlBatchScorerInit(&kind->batch, outputs, &kind->evaluator, &kind->window, scorer.frameSkip) !=
        VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    vtlFrameModelInit(&kind->frameModel, &feat);
    vtlMultiTargetDnnDetectionEventHandlerInit(&kind->handler, resultCallback, context,
                                               &kind->frontEnd.gate.droppedFrames,
                                               vtlFrameModelSamplesPerShift(&kind->frameModel),
                                               kind->frameModel.samplesPerMs, decoder.modelVersion);
    if (vtlMultiTargetDnnKeywordSpotterInit(&kind->spotter, &config, &kind->handler) != VTL_MTDNN_OK)
        return VELTOLITE_BAD_ARGUMENT;
    const vtlSScoreObserver observer{kind->spotter.process, kind->spotter.self, scoreCallback, context,
                                     kind->spotter.flush};
    vtlSlidingFeatureWindowScorerInit(&kind->scorer, &kind->window, &kind->batch, &observer);
    if (vtlFrameStackerInit(&kind->stacker, &kind->scorer, feat.featureCount, feat.stackOffsets,
                            feat.stackOffsetCount, feat.stackLeft, feat.stackRight) != VTL_PIPELINE_OK)
        return VELTOLITE_BAD_ARGUMENT;
    return VELTOLITE_OK;
}

int32_t vtlDecoderPushAudioSamplesMtdnn(void *state, const int16_t *samples, int32_t count)
{
    vtl_decoder_mtdnn::vtlSDecoderMtdnn *kind = vtl_decoder_mtdnn::kindState(state);
    return vtlDecoderFrontendPushAudioSamples(&kind->frontEnd, samples, count, kind, vtl_decoder_mtdnn::stackFrame);
}

void vtlDecoderResetMtdnn(void *state)
{
    vtl_decoder_mtdnn::vtlSDecoderMtdnn *kind = vtl_decoder_mtdnn::kindState(state);
    vtlFrameStackerFlush(&kind->stacker);
    // The flush scores pending rows only from a full stacker ring with context; otherwise rows entered since the
    // last batch would stay in the window and be scored beside the next session's first frames.
    vtlSlidingFeatureWindowClear(&kind->window);
    vtlBatchScorerReset(&kind->batch);
    vtlDecoderFrontendReset(&kind->frontEnd);
}

void vtlDecoderRegisterDebugObserversMtdnn(void *) {}

int32_t vtlDecoderUpdateDetectionThresholdMtdnn(void *state, const char *keyword, int32_t threshold)
{
    return vtlMultiTargetDnnKeywordSpotterUpdateDetectionThreshold(&vtl_decoder_mtdnn::kindState(state)->spotter,
                                                                   keyword, threshold);
}

} // extern "C"
