// Copies of the general networks and the growing of an 8-bit net's output layer, which the search uses to give a
// shared output a row of its own.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_tools.h>

#include <cstring>
#include <stdint.h>

namespace net_copies {

// The copy an owning evaluator clone makes of the net a borrowing evaluator shows it; null when the net is refused.
template <typename Net> Net *cloneThrough(dnnEvaluator *borrowing)
{
    if (borrowing == nullptr)
        return nullptr;
    dnnEvaluator *owning = dnnEvalClone(borrowing);
    dnnDestroy(borrowing);
    auto *copy = static_cast<Net *>(dnnGetC(owning, 1));
    dnnDestroy(owning);
    return copy;
}

uint32_t rowsOf(uint16_t size, uint8_t flags)
{
    const uint32_t bias = (flags & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
    return size > bias ? size - bias : 0u;
}

// The array of count values (dbRealloc'd) with room for added more; null on a short memory, the old block untouched.
template <typename T> T *enlarged(T *values, uint64_t count, uint64_t added)
{
    return static_cast<T *>(dbRealloc(values, static_cast<size_t>((count + added) * sizeof(T))));
}

// Opens a gap of added values at index at of an array of count values with room for them: the values from at on
// move up.
template <typename T> void openGap(T *values, uint64_t count, uint64_t at, uint64_t added)
{
    std::memmove(values + at + added, values + at, static_cast<size_t>((count - at) * sizeof(T)));
}

} // namespace net_copies

extern "C" {

dnnS8Net *dnnCloneLayerSizes(const dnnS8Net *net)
{
    // The evaluator only reads the net it borrows.
    return net_copies::cloneThrough<dnnS8Net>(dnnEvalCreate(const_cast<dnnS8Net *>(net), nullptr, nullptr));
}

dnnS16Net *dnnCloneS16(const dnnS16Net *net)
{
    return net_copies::cloneThrough<dnnS16Net>(dnnEvalCreate(nullptr, const_cast<dnnS16Net *>(net), nullptr));
}

dnnFloatNet *dnnCloneFloat(const dnnFloatNet *net)
{
    return net_copies::cloneThrough<dnnFloatNet>(dnnEvalCreate(nullptr, nullptr, const_cast<dnnFloatNet *>(net)));
}

uint32_t dnnAddOutputStates(dnnS8Net *net, const uint32_t *states, uint32_t count)
{
    namespace c = net_copies;
    if (net == nullptr)
        return DNN_ADD_OUTPUTS_REFUSED;
    if (states == nullptr || count == 0)
        return 0;
    if (dnnS8NetValid(net) == 0 || net->layerCount < 2)
        return DNN_ADD_OUTPUTS_REFUSED;
    const uint32_t last = net->layerCount - 1u;
    const uint32_t outputs = c::rowsOf(net->layerSizes[last], net->layerFlags[last]);
    const uint64_t rowLength = net->layerSizes[last - 1];
    uint64_t hiddenRows = 0;
    for (uint32_t l = 1; l < last; ++l)
        hiddenRows += c::rowsOf(net->layerSizes[l], net->layerFlags[l]);
    for (uint32_t k = 0; k < count; ++k)
        if (states[k] >= outputs)
            return DNN_ADD_OUTPUTS_REFUSED;
    const uint64_t added = rowLength * count;
    if (net->layerSizes[last] + static_cast<uint64_t>(count) > UINT16_MAX ||
        net->rowScaleCount + static_cast<uint64_t>(count) > UINT16_MAX || net->weightCount + added > UINT32_MAX)
        return DNN_ADD_OUTPUTS_REFUSED;
    // New rows go right after the old output rows, where evaluation reads them; values stored beyond the rows the
    // sizes call for (none in a net built here) stay behind the new ones.
    const uint64_t scaleAt = hiddenRows + outputs;
    const uint64_t weightAt = dnnCountWeights(net);
    const uint64_t outputRows = weightAt - rowLength * outputs;
    uint16_t *scales = c::enlarged(net->rowScales, net->rowScaleCount, count);
    if (scales == nullptr)
        return DNN_ADD_OUTPUTS_REFUSED;
    net->rowScales = scales; // only the block grew: the counts still say what the net holds
    if (added != 0) {
        int8_t *weights = c::enlarged(net->weights, net->weightCount, added);
        if (weights == nullptr)
            return DNN_ADD_OUTPUTS_REFUSED;
        net->weights = weights;
        c::openGap(weights, net->weightCount, weightAt, added);
    }
    c::openGap(scales, net->rowScaleCount, scaleAt, count);
    for (uint32_t k = 0; k < count; ++k) {
        scales[scaleAt + k] = scales[hiddenRows + states[k]];
        if (rowLength != 0)
            std::memcpy(net->weights + weightAt + k * rowLength, net->weights + outputRows + states[k] * rowLength,
                        rowLength);
    }
    net->layerSizes[last] = static_cast<uint16_t>(net->layerSizes[last] + count);
    net->rowScaleCount = static_cast<uint16_t>(net->rowScaleCount + count);
    net->weightCount = static_cast<uint32_t>(net->weightCount + added);
    return 0;
}
}
