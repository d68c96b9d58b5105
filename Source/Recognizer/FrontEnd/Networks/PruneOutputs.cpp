// Copies of a network whose output layer holds a chosen list of the source's output rows: pruned to a smaller names
// object, selected by index, halved or doubled. The lower layers and any weights stored after the output rows are
// copied unchanged.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_join.h>

#include <cstring>
#include <stdint.h>
#include <type_traits>
#include <vector>

namespace prune_outputs {

template <typename Net> constexpr bool kHasScales = !std::is_same_v<Net, dnnFloatNet>;

// The rows a layer computes: its size less its bias slot.
uint32_t rowsOf(uint16_t size, uint8_t flags)
{
    const uint32_t bias = (flags & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
    return size > bias ? size - bias : 0;
}

template <typename T> T *copyInto(T *to, const T *from, uint64_t n)
{
    if (n != 0)
        std::memcpy(to, from, n * sizeof(T));
    return to + n;
}

// Where the output layer's rows and row scales start, and how many the source stores after them.
struct OutputLayer {
    uint32_t rows;
    uint32_t width; // weights per row: the full size of the layer below
    uint64_t weightStart;
    uint64_t weightTail;
    uint64_t scaleStart;
    uint64_t scaleTail;
};

template <typename Net> OutputLayer outputLayerOf(const Net *net)
{
    OutputLayer o{};
    const uint32_t last = net->layerCount - 1u;
    for (uint32_t l = 1; l < last; ++l) {
        const uint32_t rows = rowsOf(net->layerSizes[l], net->layerFlags[l]);
        o.weightStart += static_cast<uint64_t>(rows) * net->layerSizes[l - 1];
        o.scaleStart += rows;
    }
    o.rows = rowsOf(net->layerSizes[last], net->layerFlags[last]);
    o.width = net->layerSizes[last - 1];
    o.weightTail = net->weightCount - o.weightStart - static_cast<uint64_t>(o.rows) * o.width;
    if constexpr (kHasScales<Net>)
        o.scaleTail = net->rowScaleCount - o.scaleStart - o.rows;
    return o;
}

// A recognizer block of n values (at least one byte, so that an empty array is still a block).
template <typename T> T *newBlock(uint64_t n)
{
    return static_cast<T *>(dbMalloc(n == 0 ? 1 : n * sizeof(T)));
}

// Gives net (a copy of the source) an output layer holding the source rows listed in rows, in list order, with their
// row scales; false, with net unchanged, when a size or count would not fit its field or without memory.
template <typename Net> bool reshape(Net *net, const uint32_t *rows, uint32_t count)
{
    using Weight = std::remove_pointer_t<decltype(net->weights)>;
    if (net->layerCount < 2)
        return false;
    const OutputLayer o = outputLayerOf(net);
    const uint32_t last = net->layerCount - 1u;
    const uint32_t bias = (net->layerFlags[last] & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
    const uint64_t size = static_cast<uint64_t>(count) + bias;
    const uint64_t weights = o.weightStart + static_cast<uint64_t>(count) * o.width + o.weightTail;
    const uint64_t scales = o.scaleStart + count + o.scaleTail;
    if (size > UINT16_MAX || weights > UINT32_MAX || (kHasScales<Net> && scales > UINT16_MAX))
        return false;
    Weight *w = newBlock<Weight>(weights);
    if (w == nullptr)
        return false;
    Weight *at = copyInto(w, net->weights, o.weightStart);
    for (uint32_t i = 0; i < count; ++i)
        at = copyInto(at, net->weights + o.weightStart + static_cast<uint64_t>(rows[i]) * o.width, o.width);
    copyInto(at, net->weights + o.weightStart + static_cast<uint64_t>(o.rows) * o.width, o.weightTail);
    if constexpr (kHasScales<Net>) {
        uint16_t *s = newBlock<uint16_t>(scales);
        if (s == nullptr) {
            dbFree(w);
            return false;
        }
        uint16_t *sat = copyInto(s, net->rowScales, o.scaleStart);
        for (uint32_t i = 0; i < count; ++i)
            *sat++ = net->rowScales[o.scaleStart + rows[i]];
        copyInto(sat, net->rowScales + o.scaleStart + o.rows, o.scaleTail);
        dbFree(net->rowScales);
        net->rowScales = s;
        net->rowScaleCount = static_cast<uint16_t>(scales);
    }
    dbFree(net->weights);
    net->weights = w;
    net->weightCount = static_cast<uint32_t>(weights);
    net->layerSizes[last] = static_cast<uint16_t>(size);
    return true;
}

// A new owning evaluator whose output layer holds the listed source rows (each below the output row count): a copy
// of the source is reshaped, then copied once more so that the evaluator's scratch fits the new output layer.
dnnEvaluator *copyWithRows(const dnnEvaluator *evaluator, const std::vector<uint32_t> &rows)
{
    if (evaluator == nullptr || rows.size() > UINT16_MAX)
        return nullptr;
    dnnEvaluator *work = dnnEvalClone(evaluator);
    if (work == nullptr)
        return nullptr;
    const auto count = static_cast<uint32_t>(rows.size());
    bool done = false;
    switch (work->kind) {
    case DNN_KIND_S8:
        done = reshape(static_cast<dnnS8Net *>(work->net), rows.data(), count);
        break;
    case DNN_KIND_FLOAT:
        done = reshape(static_cast<dnnFloatNet *>(work->net), rows.data(), count);
        break;
    case DNN_KIND_S16:
        done = reshape(static_cast<dnnS16Net *>(work->net), rows.data(), count);
        break;
    default:
        break;
    }
    dnnEvaluator *out = done ? dnnEvalClone(work) : nullptr;
    dnnDestroy(work);
    return out;
}

// Rows first .. first + count - 1, repeated times times.
std::vector<uint32_t> rowRange(uint32_t first, uint32_t count, uint32_t times)
{
    std::vector<uint32_t> rows;
    rows.reserve(static_cast<size_t>(count) * times);
    for (uint32_t t = 0; t < times; ++t)
        for (uint32_t i = 0; i < count; ++i)
            rows.push_back(first + i);
    return rows;
}

const char *nameOf(const nnNames *names, uint32_t entry)
{
    return reinterpret_cast<const char *>(names->textA + names->entries[entry].nameOffset);
}

} // namespace prune_outputs

extern "C" {

int32_t dnnPruneOutputs(const dnnEvaluator *evaluator, const nnNames *full, const nnNames *kept, dnnEvaluator **out)
{
    namespace p = prune_outputs;
    if (out != nullptr)
        *out = nullptr;
    if (evaluator == nullptr || full == nullptr || kept == nullptr || out == nullptr)
        return 1;
    if (namesValid(full) == 0 || namesValid(kept) == 0 || kept->entryCount > full->entryCount ||
        full->entryCount != dnnNumOutputs(evaluator))
        return 2;
    std::vector<uint32_t> rows(kept->entryCount);
    for (uint32_t i = 0; i < kept->entryCount; ++i) {
        uint32_t j = 0;
        while (j < full->entryCount && std::strcmp(p::nameOf(kept, i), p::nameOf(full, j)) != 0)
            ++j;
        if (j == full->entryCount)
            return 3;
        rows[i] = j;
    }
    *out = p::copyWithRows(evaluator, rows);
    return *out != nullptr ? 0 : 1;
}

int32_t dnnSelectOutputs(const dnnEvaluator *evaluator, const nnNames *names, const uint16_t *indices, uint32_t count,
                         dnnEvaluator **out)
{
    namespace p = prune_outputs;
    if (out != nullptr)
        *out = nullptr;
    if (evaluator == nullptr || names == nullptr || out == nullptr || (indices == nullptr && count != 0))
        return 1;
    const uint32_t outputs = dnnNumOutputs(evaluator);
    if (names->entryCount != outputs)
        return 2;
    for (uint32_t i = 0; i < count; ++i)
        if (indices[i] >= outputs)
            return 3;
    *out = p::copyWithRows(evaluator, std::vector<uint32_t>(indices, indices + count));
    return *out != nullptr ? 0 : 1;
}

dnnEvaluator *dnnKeepFirstOutputs(const dnnEvaluator *evaluator)
{
    namespace p = prune_outputs;
    if (evaluator == nullptr)
        return nullptr;
    const uint32_t rows = dnnNumOutputs(evaluator);
    return p::copyWithRows(evaluator, p::rowRange(0, rows / 2, 1));
}

dnnEvaluator *dnnKeepSecondOutputs(const dnnEvaluator *evaluator)
{
    namespace p = prune_outputs;
    if (evaluator == nullptr)
        return nullptr;
    const uint32_t rows = dnnNumOutputs(evaluator);
    return p::copyWithRows(evaluator, p::rowRange(rows / 2, rows - rows / 2, 1));
}

dnnEvaluator *dnnDuplicateOutputs(const dnnEvaluator *evaluator)
{
    namespace p = prune_outputs;
    if (evaluator == nullptr)
        return nullptr;
    return p::copyWithRows(evaluator, p::rowRange(0, dnnNumOutputs(evaluator), 2));
}
}
