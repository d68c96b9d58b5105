// What the two decoders share: their tables' allocation, the conversions of settings into score units, the beam
// adaptation, the history tables and their growth, the outputs a visited state needs and the names of acoustic
// outputs, and the hand-out of a result's path records.
#pragma once

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_search.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <stdint.h>

namespace decoder_common {

// The narrowest beam a frame adapts to.
inline constexpr int32_t kMinBeam = 80;

// A table of count entries, left unset; null and true for a zero count, false without memory.
template <typename T> bool allocate(T **array, size_t count)
{
    *array = nullptr;
    if (count == 0)
        return true;
    *array = static_cast<T *>(dbMalloc(count * sizeof(T)));
    return *array != nullptr;
}

// Frees each array and forgets it.
template <typename... T> void release(T **...arrays)
{
    ((dbFree(*arrays), *arrays = nullptr), ...);
}

template <typename T> void fill(T *array, size_t count, T value)
{
    for (size_t i = 0; i < count; ++i)
        array[i] = value;
}

// floor(scale * value + 0.5), negated when asked, saturated into 16 bits; false for NaN.
inline bool scaledInt16(double value, double scale, bool negate, int16_t *out)
{
    const double v = std::floor(scale * value + 0.5);
    if (std::isnan(v))
        return false;
    const double w = negate ? -v : v;
    *out = static_cast<int16_t>(w < -32768.0 ? -32768.0 : (w > 32767.0 ? 32767.0 : w));
    return true;
}

// A duration penalty: floor(32 ln p + 0.5) saturated into 16 bits; p = 0 gives -32768; false for NaN or p < 0.
inline bool penaltyFromProbability(float p, int16_t *out)
{
    if (p == 0.0f) {
        *out = -32768;
        return true;
    }
    return scaledInt16(std::log(static_cast<double>(p)), 32.0, false, out);
}

// The new beam for q, the visited states per frame against the weighted state count (in steps of 1/16): narrower
// when many states are visited, wider when few; 64-bit, so that no beam overflows.
inline int64_t adaptedBeam(int64_t b, int64_t q)
{
    if (q > 80)
        return b >> 1;
    if (q >= 33)
        return (b * 3277) >> 12;
    if (q >= 21)
        return (b * 3686) >> 12;
    if (q >= 17)
        return ((b * 131072) / (q + 16)) >> 12;
    if (q <= 2)
        return 2 * b;
    if (q <= 7)
        return (5 * b) >> 2;
    if (q <= 12)
        return (b * 4506) >> 12;
    if (q <= 15)
        return (b >> 1) + (((b * 32768) / q) >> 12);
    return b;
}

// The beam for the next frame from the frame's visited states over S states of weight (Q12): at least 80, at most
// maxBeam.
inline int16_t nextBeam(int16_t beam, int16_t maxBeam, int16_t weight, uint32_t S, uint32_t visited)
{
    const int64_t weighted = (static_cast<int64_t>(S) * weight) >> 12;
    const int64_t q = ((static_cast<int64_t>(visited) * 4096) / std::max<int64_t>(1, weighted)) >> 8;
    const int64_t next = adaptedBeam(beam, q);
    return next > kMinBeam - 1 ? static_cast<int16_t>(std::min<int64_t>(next, maxBeam))
                               : static_cast<int16_t>(kMinBeam);
}

// Gives a decoder its two history tables, historyStep entries of 0, unless it holds both; false without memory.
template <typename Decoder> bool ensureHistory(Decoder *d)
{
    if (d->refHistory != nullptr && d->bestHistory != nullptr)
        return true;
    release(&d->refHistory, &d->bestHistory);
    d->historySize = 0;
    if (!allocate(&d->refHistory, d->historyStep) || !allocate(&d->bestHistory, d->historyStep))
        return false;
    fill<int16_t>(d->refHistory, d->historyStep, 0);
    fill<int32_t>(d->bestHistory, d->historyStep, 0);
    d->historySize = d->historyStep;
    return true;
}

// Grows a decoder's two history tables by historyStep entries so that its clock indexes them; false without memory.
template <typename Decoder> bool reserveHistory(Decoder *d)
{
    if (d->clock < d->historySize && d->refHistory != nullptr && d->bestHistory != nullptr)
        return true;
    const uint32_t size = std::max<uint32_t>(d->historySize + d->historyStep, d->clock + 1u);
    auto *ref = static_cast<int16_t *>(dbRealloc(d->refHistory, size * sizeof(int16_t)));
    if (ref != nullptr)
        d->refHistory = ref;
    auto *best = static_cast<int32_t *>(dbRealloc(d->bestHistory, size * sizeof(int32_t)));
    if (best != nullptr)
        d->bestHistory = best;
    if (ref == nullptr || best == nullptr)
        return false;
    d->historySize = size;
    return true;
}

// Marks the outputs a visited state s scores with: its model's output, and that output's second (verification)
// output when the network has them.
template <typename Decoder> void markOutputs(Decoder *d, uint32_t s)
{
    const searchfC *net = d->net;
    const uint16_t output = net->models[net->stateModel[s]].output;
    d->outputNeeded[output] = 1;
    if ((net->flags & SEARCH_SECOND_OUTPUTS) != 0)
        d->outputNeeded[net->nOutputs - 3u + output] = 1;
}

// The name of a global output: its unit in the names object of its block (special outputs after the aliases),
// "nope!" without that names object or beyond its units.
inline const char *outputName(const searchfC *net, nnNames *const *names, uint32_t output)
{
    const uint32_t k = findNamesBlock(net, output);
    const nnNames *block = k < net->NNN && names != nullptr ? names[k] : nullptr;
    if (block == nullptr)
        return "nope!";
    uint32_t unit = output - net->blockStart[k];
    if (unit >= block->firstAliasId)
        unit += block->aliasCount;
    if (unit >= block->phoneCount)
        return "nope!";
    const int32_t offset = block->phoneValues[unit];
    if (offset < 0 || static_cast<uint32_t>(offset) >= block->textBLength ||
        std::memchr(block->textB + offset, 0, block->textBLength - static_cast<uint32_t>(offset)) == nullptr)
        return "nope!";
    return reinterpret_cast<const char *>(block->textB + offset);
}

// Hands a result's records (indexed by PATH_*) out through the places given: the words always, the markers and the
// states when the decoder traced them (null otherwise). The records stay the decoder's.
inline void handOutPaths(pathRecord *const *records, bool markersTraced, bool statesTraced, pathRecord **words,
                         pathRecord **markers, pathRecord **states)
{
    if (words != nullptr)
        *words = records[PATH_WORDS];
    if (markers != nullptr)
        *markers = markersTraced ? records[PATH_MARKERS] : nullptr;
    if (states != nullptr)
        *states = statesTraced ? records[PATH_STATES] : nullptr;
}

} // namespace decoder_common
