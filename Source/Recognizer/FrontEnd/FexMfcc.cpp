// The MFCC kind of the feature extractor: each output vector is one MFCC frame with its deltas, as the MFCC front end
// emits it; the front end's own history supplies the frames around each centre, so no rings are needed.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <algorithm>

// File-local helpers live in a namespace named after the file: the recognizer's sources compile in unity batches.
namespace fex_mfcc {

constexpr uint32_t kWindowFrames = 3; // what a recognizer adds to the frame capacity it sizes for this kind

fexImfccddImpl *implOf(featureExtractor *fex)
{
    return fex != nullptr && fex->kind == FEX_KIND_MFCC ? static_cast<fexImfccddImpl *>(fex->impl) : nullptr;
}

int16_t *newEnergies(featureExtractor *fex, uint32_t n)
{
    return implOf(fex) != nullptr ? fexZeroValues(n) : nullptr;
}

int16_t **newFrames(featureExtractor *fex, uint32_t n)
{
    return implOf(fex) != nullptr ? fexFrameArray(n, n, fex->featureDim) : nullptr;
}

int32_t process(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount, const int16_t *samples,
                uint32_t capacity, uint32_t *outputCount, int16_t **frames, int16_t *energies)
{
    fexImfccddImpl *impl = implOf(fex);
    if (impl == nullptr || (sampleCount != 0 && samples == nullptr))
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    if (outputCount == nullptr || frames == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_OUTPUT);
    *outputCount = imfccddProcess(impl->state, samples, sampleCount, frames, capacity, energies, flush);
    return FEX_OK;
}

int32_t copyState(featureExtractor *fex, qhvSession_t *session, featureExtractor *target)
{
    if (fex == nullptr)
        return FEX_NULL_INPUT;
    if (target == nullptr)
        return FEX_NULL_OUTPUT;
    fexImfccddImpl *to = implOf(target);
    if (to == nullptr)
        return FEX_OTHER_KIND;
    const fexImfccddImpl *from = implOf(fex);
    if (from == nullptr || fex->featureDim != target->featureDim ||
        !fexTablesEncodeAlike(session, "mfccdd/iconstant6", from->tables, to->tables))
        return FEX_INCOMPATIBLE;

    // Everything that carries from one frame to the next: the counters, the samples still waiting for their frame,
    // the cepstral mean and the frames the deltas look back and ahead to.
    const imfccddState *source = from->state;
    imfccddState *state = to->state;
    const imfccddTables *tables = from->tables;
    state->frameCounter = source->frameCounter;
    state->buffered = source->buffered;
    state->previous = source->previous;
    state->meanCount = source->meanCount;
    std::copy_n(source->samples, tables->window, state->samples);
    std::copy_n(source->mean, tables->cepstrumCount, state->mean);
    for (uint32_t k = 0; k < tables->historyLength; ++k)
        std::copy_n(source->history[k], tables->cepstrumCount, state->history[k]);
    return FEX_OK;
}

void *getTables(featureExtractor *fex)
{
    const fexImfccddImpl *impl = implOf(fex);
    return impl != nullptr ? impl->tables : nullptr;
}

int32_t countFrames(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount, uint32_t *count)
{
    const fexImfccddImpl *impl = implOf(fex);
    if (impl == nullptr || count == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    *count = imfccddNumFrames(impl->state, sampleCount, flush);
    return FEX_OK;
}

int32_t destroy(featureExtractor *fex)
{
    if (fexImfccddImpl *impl = implOf(fex)) {
        imfccddFree(impl->state);
        if (impl->ownsTables != 0)
            imfccddFreeTables(impl->tables);
        dbFree(impl);
    }
    if (fex != nullptr) {
        fex->impl = nullptr;
        fex->kind = FEX_KIND_NONE;
    }
    return FEX_OK;
}

// Keeping carries the cepstral mean into the next utterance.
int32_t reset(featureExtractor *fex, char *errorText, int32_t keep)
{
    fexImfccddImpl *impl = implOf(fex);
    if (impl == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    imfccddReset(impl->state, keep != 1 ? 1 : 0);
    return FEX_OK;
}

} // namespace fex_mfcc


int32_t fexImfccddCreate(featureExtractor *fex, char *errorText, imfccddTables *tables, int32_t ownsTables)
{
    if (fex == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    if (fex->kind != FEX_KIND_NONE)
        return fexErrorMessage(errorText, FEX_REINIT);
    // Null or inconsistent tables are refused before anything is made from them.
    if (imfccddTablesValid(tables) == 0)
        return fexErrorMessage(errorText, FEX_RANGE);
    imfccddState *state = imfccddInit(tables);
    if (state == nullptr)
        return fexErrorMessage(errorText, FEX_RANGE);
    auto *impl = static_cast<fexImfccddImpl *>(dbMalloc(sizeof(fexImfccddImpl)));
    if (impl == nullptr) {
        imfccddFree(state);
        return fexErrorMessage(errorText, FEX_RANGE);
    }
    *impl = fexImfccddImpl{state, tables, ownsTables != 0 ? 1u : 0u};

    const uint32_t frameDim = 3u * tables->cepstrumCount;
    *fex = featureExtractor{FEX_KIND_MFCC,         fex_mfcc::newEnergies, fex_mfcc::newFrames,
                            fex_mfcc::process,     fex_mfcc::copyState,   fex_mfcc::getTables,
                            fex_mfcc::countFrames, fex_mfcc::destroy,     fex_mfcc::reset,
                            impl,
                            frameDim,
                            frameDim,
                            tables->framePeriodMs,
                            tables->sampleRate,
                            fex_mfcc::kWindowFrames,
                            0,
                            0};
    return FEX_OK;
}
