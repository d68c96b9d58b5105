// The filter-bank kind of the feature extractor: each output vector stacks contextBefore frames, a centre frame and
// contextAfter frames of the filter bank. Two rings carry across calls the frames (and their energies) that later
// vectors still need; the next call reads them back to the front of the caller's frame block, so that every vector
// is one contiguous run of that block.
#include "Recognizer/FrontEnd/FrontEnd.h"

#include <algorithm>
#include <cstring>

// File-local helpers live in a namespace named after the file: the recognizer's sources compile in unity batches.
namespace fex_fbank {


fexFbankImpl *implOf(featureExtractor *fex)
{
    return fex != nullptr && fex->kind == FEX_KIND_FBANK ? static_cast<fexFbankImpl *>(fex->impl) : nullptr;
}

// Empties both rings and primes them with contextBefore zero frames and zero energies: the vectors of the first
// frames see silence before the utterance.
void primeRings(fexFbankImpl *impl)
{
    bufferReset(impl->frameRing);
    bufferReset(impl->energyRing);
    for (uint32_t k = 0; k < impl->contextBefore; ++k)
        bufferWrite(impl->frameRing, impl->zeroFrame, 1);
    bufferWrite(impl->energyRing, impl->zeroFrame, impl->contextBefore);
}

// Room for the energies of n vectors, and for the energies of the frames after the last centre that a flushing call
// hands back to the energy ring.
int16_t *newEnergies(featureExtractor *fex, uint32_t n)
{
    if (implOf(fex) == nullptr || n == 0)
        return nullptr;
    return fexZeroValues(static_cast<uint64_t>(n) + fex->contextBefore + fex->contextAfter);
}

// Entry t is the start of vector t: frames t .. t + windowFrames - 1 of a block that also holds the context frames
// around the n centres.
int16_t **newFrames(featureExtractor *fex, uint32_t n)
{
    if (implOf(fex) == nullptr)
        return nullptr;
    return fexFrameArray(n, static_cast<uint64_t>(n) + fex->contextBefore + fex->contextAfter, fex->frameDim);
}

int32_t process(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount, const int16_t *samples,
                uint32_t capacity, uint32_t *outputCount, int16_t **frames, int16_t *energies)
{
    fexFbankImpl *impl = implOf(fex);
    if (impl == nullptr || (sampleCount != 0 && samples == nullptr))
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    if (outputCount == nullptr || frames == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_OUTPUT);
    const uint64_t buffered = bufferAvailable(impl->frameRing);
    if (buffered != bufferAvailable(impl->energyRing))
        return fexErrorMessage(errorText, FEX_OUT_OF_SYNC);
    if (buffered + fbankNumFrames(impl->state, sampleCount) >= capacity)
        return fexErrorMessage(errorText, FEX_TOO_SMALL);

    int16_t *block = frames[0];
    const uint32_t dim = fex->frameDim;
    bufferRead(impl->frameRing, block, buffered);
    if (energies != nullptr)
        bufferRead(impl->energyRing, energies, buffered);
    else
        bufferDiscard(impl->energyRing);
    // The frame computed at block position j is the centre of vector j - contextBefore, whose energy it gives.
    int16_t *centreEnergies = energies != nullptr ? energies + (buffered - impl->contextBefore) : nullptr;
    uint64_t total = buffered + fbankProcess(impl->state, samples, sampleCount, frames + buffered,
                                             capacity - static_cast<uint32_t>(buffered), centreEnergies);
    if (flush == 1) {
        std::memset(block + total * dim, 0, static_cast<size_t>(impl->contextAfter) * dim * sizeof(int16_t));
        total += impl->contextAfter;
    }
    // Every frame from the first centre without a whole window on to the end stays for the next call.
    const uint64_t context = impl->contextBefore + impl->contextAfter;
    const uint64_t complete = total >= fex->windowFrames ? total - context : 0;
    bufferWrite(impl->frameRing, block + complete * dim, total - complete);
    bufferWrite(impl->energyRing, energies != nullptr ? energies + complete : impl->zeroFrame, total - complete);
    *outputCount = static_cast<uint32_t>(complete);
    return FEX_OK;
}

int32_t copyState(featureExtractor *fex, qhvSession_t *session, featureExtractor *target)
{
    if (fex == nullptr)
        return FEX_NULL_INPUT;
    if (target == nullptr)
        return FEX_NULL_OUTPUT;
    fexFbankImpl *to = implOf(target);
    if (to == nullptr)
        return FEX_OTHER_KIND;
    const fexFbankImpl *from = implOf(fex);
    // Rings primed for another split of the same window would misplace the centres and their energies.
    if (from == nullptr || fex->featureDim != target->featureDim || fex->framePeriodMs != target->framePeriodMs ||
        fex->sampleRate != target->sampleRate || from->contextBefore != to->contextBefore ||
        from->contextAfter != to->contextAfter ||
        !fexTablesEncodeAlike(session, "fbank/iconstant2", from->tables, to->tables))
        return FEX_INCOMPATIBLE;

    const fbankState *source = from->state;
    fbankState *state = to->state;
    const fbankTables *tables = from->tables;
    state->frameCounter = source->frameCounter;
    state->buffered = source->buffered;
    state->previous = source->previous;
    state->agcFloor = source->agcFloor;
    std::copy_n(source->samples, tables->window, state->samples);
    std::copy_n(source->fft, tables->fftLength, state->fft);
    std::copy_n(source->bandValues, tables->bands, state->bandValues);

    bufferReset(to->frameRing);
    bufferReset(to->energyRing);
    const uint64_t frames = bufferAvailable(from->frameRing);
    const uint64_t energies = bufferAvailable(from->energyRing);
    if (bufferCopyFrom(to->frameRing, from->frameRing, 0, frames) != frames ||
        bufferCopyFrom(to->energyRing, from->energyRing, 0, energies) != energies)
        return FEX_OUT_OF_SYNC;
    return FEX_OK;
}

void *getTables(featureExtractor *fex)
{
    const fexFbankImpl *impl = implOf(fex);
    return impl != nullptr ? impl->tables : nullptr;
}

int32_t countFrames(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount, uint32_t *count)
{
    const fexFbankImpl *impl = implOf(fex);
    if (impl == nullptr || count == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    int64_t c = static_cast<int64_t>(fbankNumFrames(impl->state, sampleCount)) - impl->contextBefore +
                static_cast<int64_t>(bufferAvailable(impl->frameRing));
    if (flush != 1)
        c -= impl->contextAfter;
    *count = static_cast<uint32_t>(std::max<int64_t>(c, 0));
    return FEX_OK;
}

// Frees one kind's parts; each may be missing when a create call gave up half way.
void freeImpl(fexFbankImpl *impl)
{
    fbankStateFree(impl->state);
    if (impl->ownsTables != 0)
        fbankTablesFree(impl->tables);
    rcRelease(impl->frameRing);
    rcRelease(impl->energyRing);
    dbFree(impl->zeroFrame);
    dbFree(impl);
}

int32_t destroy(featureExtractor *fex)
{
    if (fexFbankImpl *impl = implOf(fex))
        freeImpl(impl);
    if (fex != nullptr) {
        fex->impl = nullptr;
        fex->kind = FEX_KIND_NONE;
    }
    return FEX_OK;
}

int32_t reset(featureExtractor *fex, char *errorText, int32_t)
{
    fexFbankImpl *impl = implOf(fex);
    if (impl == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    fbankStateReset(impl->state);
    primeRings(impl);
    return FEX_OK;
}

} // namespace fex_fbank


int32_t fexFbankCreate(featureExtractor *fex, char *errorText, fbankTables *tables, int32_t ownsTables,
                       int32_t contextBefore, int32_t contextAfter)
{
    if (fex == nullptr)
        return fexErrorMessage(errorText, FEX_NULL_INPUT);
    if (fex->kind != FEX_KIND_NONE)
        return fexErrorMessage(errorText, FEX_REINIT);
    if (contextBefore < 0 || contextAfter < 0)
        return fexErrorMessage(errorText, FEX_RANGE);
    // Null or inconsistent tables are refused before anything is made from them.
    if (fbankTablesValid(tables) == 0)
        return fexErrorMessage(errorText, FEX_RANGE);
    fbankState *state = fbankStateCreate(tables, 0);
    if (state == nullptr)
        return fexErrorMessage(errorText, FEX_RANGE);
    const uint32_t frameDim = tables->bands;
    const uint64_t windowFrames = static_cast<uint64_t>(contextBefore) + 1 + static_cast<uint64_t>(contextAfter);
    // The network that reads the vectors takes featureDim + 1 inputs, counted in 32 bits.
    if (windowFrames * frameDim >= UINT32_MAX) {
        fbankStateFree(state);
        return fexErrorMessage(errorText, FEX_RANGE);
    }
    auto *impl = static_cast<fexFbankImpl *>(dbMalloc(sizeof(fexFbankImpl)));
    if (impl == nullptr) {
        fbankStateFree(state);
        return fexErrorMessage(errorText, FEX_RANGE);
    }
    *impl = fexFbankImpl{state,
                         tables,
                         fexZeroValues(std::max<uint64_t>(frameDim, windowFrames)),
                         bufferCreate(windowFrames, frameDim * sizeof(int16_t), 1, 0),
                         bufferCreate(windowFrames, sizeof(int16_t), 1, 0),
                         static_cast<uint32_t>(contextBefore),
                         static_cast<uint32_t>(contextAfter),
                         0};
    if (impl->zeroFrame == nullptr || impl->frameRing == nullptr || impl->energyRing == nullptr) {
        fex_fbank::freeImpl(impl);
        return fexErrorMessage(errorText, FEX_RANGE);
    }
    impl->ownsTables = ownsTables != 0 ? 1 : 0;
    fex_fbank::primeRings(impl);

    *fex = featureExtractor{FEX_KIND_FBANK,         fex_fbank::newEnergies, fex_fbank::newFrames,
                            fex_fbank::process,     fex_fbank::copyState,   fex_fbank::getTables,
                            fex_fbank::countFrames, fex_fbank::destroy,     fex_fbank::reset,
                            impl, static_cast<uint32_t>(windowFrames * frameDim), frameDim, tables->framePeriod,
                            tables->sampleRate, static_cast<uint32_t>(windowFrames), impl->contextBefore,
                            impl->contextAfter};
    return FEX_OK;
}
