// Conversions between the compact network, the three-layer float record "nn/nnC" and the general networks, and the
// joining of two compact networks. Every record is checked for the sizes and counts the copy reads before it is
// read; a refused conversion returns null and leaves its arguments as they were.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>

#include <cstdio>
#include <cstring>

namespace cnn_convert {

// Layer flags of the two three-layer shapes: an input with a bias slot (linear), a sigmoid hidden layer, and a
// log-sigmoid (integer) or sigmoid (float) output layer.
constexpr uint8_t INPUT_FLAGS = static_cast<uint8_t>(DNN_BIAS_SLOT) | static_cast<uint8_t>(DNN_LINEAR);
constexpr uint8_t S8_SHAPE[3] = {INPUT_FLAGS, DNN_SIGMOID, DNN_LOG_SIGMOID};
constexpr uint8_t FLOAT_SHAPE[3] = {INPUT_FLAGS, DNN_SIGMOID, DNN_SIGMOID};

// Weights of the hidden rows (s1 x s0) and of the output rows (s2 x s1).
uint64_t hiddenWeights(const uint16_t *sizes)
{
    return static_cast<uint64_t>(sizes[1]) * sizes[0];
}

uint64_t outputWeights(const uint16_t *sizes)
{
    return static_cast<uint64_t>(sizes[2]) * sizes[1];
}

bool sizesPresent(const uint16_t *sizes)
{
    return sizes != nullptr && sizes[0] > 0 && sizes[1] > 0 && sizes[2] > 0;
}

// Three layers of at least one value each, with these flags (any flags for a null shape).
bool threeLayers(uint16_t count, const uint16_t *sizes, const uint8_t *flags, const uint8_t *shape)
{
    return count == 3 && sizesPresent(sizes) && (shape == nullptr || std::memcmp(flags, shape, 3) == 0);
}

// A net that holds what evaluation reads, in the three-layer shape.
bool s8Holds(const dnnS8Net *net, const uint8_t *shape)
{
    return dnnS8NetValid(net) != 0 && threeLayers(net->layerCount, net->layerSizes, net->layerFlags, shape);
}

bool floatHolds(const dnnFloatNet *net, const uint8_t *shape)
{
    return dnnFloatNetValid(net) != 0 && threeLayers(net->layerCount, net->layerSizes, net->layerFlags, shape);
}

bool nnCHolds(const nn_nnC *record)
{
    return record != nullptr && sizesPresent(record->sizes) && record->weights != nullptr &&
           record->weightCount >= hiddenWeights(record->sizes) + outputWeights(record->sizes);
}

template <typename T>
T *newArray(uint64_t count)
{
    return static_cast<T *>(dbMalloc(static_cast<size_t>(count == 0 ? 1 : count) * sizeof(T)));
}

// A compact model of these sizes with copies of the two tables and room for its scales and weightCount weights;
// null (nothing left allocated) on a short memory.
cnnC *newModel(uint16_t s0, uint16_t s1, uint16_t s2, uint32_t weightCount, const int16_t *sigmoid,
               const int16_t *logSigmoid)
{
    auto *m = newArray<cnnC>(1);
    if (m == nullptr)
        return nullptr;
    *m = cnnC{{s0, s1, s2},
              static_cast<uint16_t>(CNN_TABLE_LENGTH),
              static_cast<uint16_t>(s1 + s2),
              weightCount,
              newArray<int16_t>(CNN_TABLE_LENGTH),
              newArray<int16_t>(CNN_TABLE_LENGTH),
              newArray<int16_t>(static_cast<uint64_t>(s1) + s2),
              newArray<int8_t>(weightCount)};
    if (m->sigmoidTable == nullptr || m->logSigmoidTable == nullptr || m->rowScales == nullptr ||
        m->weights == nullptr) {
        cnnFree(m);
        return nullptr;
    }
    std::memcpy(m->sigmoidTable, sigmoid, CNN_TABLE_LENGTH * sizeof(int16_t));
    std::memcpy(m->logSigmoidTable, logSigmoid, CNN_TABLE_LENGTH * sizeof(int16_t));
    return m;
}

// The compact model of a three-layer 8-bit net already checked: its scales (the same bits, read as signed) and all
// its stored weights, with the evaluator's tables.
cnnC *modelFromS8(const dnnS8Net *net)
{
    const uint16_t *s = net->layerSizes;
    cnnC *m = newModel(s[0], s[1], s[2], net->weightCount, slut, llut);
    if (m == nullptr)
        return nullptr;
    std::memcpy(m->rowScales, net->rowScales, m->scaleCount * sizeof(int16_t));
    std::memcpy(m->weights, net->weights, net->weightCount);
    return m;
}

// True when any of the blocks is missing (a short memory), after freeing those that were allocated.
template <typename... T>
bool freedOnShortage(T *...blocks)
{
    if (((blocks != nullptr) && ...))
        return false;
    (dbFree(blocks), ...);
    return true;
}

uint8_t *newFlags(const uint8_t *shape)
{
    auto *flags = newArray<uint8_t>(3);
    if (flags != nullptr)
        std::memcpy(flags, shape, 3);
    return flags;
}

// The free slot of an evaluator over a wrapper: the wrapper's own flags, the wrapper, the scratch area and the record;
// what the wrapper shares stays with the caller.
template <typename Net>
void freeWrapperEvaluator(dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return;
    auto *wrapper = static_cast<Net *>(evaluator->net);
    if (wrapper != nullptr)
        dbFree(wrapper->layerFlags);
    dbFree(wrapper);
    dbFree(evaluator->scratch);
    dbFree(evaluator);
}

// The evaluator made over a wrapper, given the wrapper's free slot; without an evaluator the wrapper is freed.
template <typename Net>
dnnEvaluator *withWrapperSlot(dnnEvaluator *evaluator, Net *wrapper, void (*slot)(dnnEvaluator *))
{
    if (evaluator == nullptr) {
        dbFree(wrapper->layerFlags);
        dbFree(wrapper);
        return nullptr;
    }
    evaluator->free = slot;
    return evaluator;
}

bool sameTables(const cnnC *a, const cnnC *b)
{
    return a->tableLength == b->tableLength &&
           std::memcmp(a->sigmoidTable, b->sigmoidTable, a->tableLength * sizeof(int16_t)) == 0 &&
           std::memcmp(a->logSigmoidTable, b->logSigmoidTable, a->tableLength * sizeof(int16_t)) == 0;
}

// The weights stored past the two layers' rows.
uint64_t trailingWeights(const cnnC *m)
{
    return m->weightCount - hiddenWeights(m->sizes) - outputWeights(m->sizes);
}

cnnC *copyModel(const cnnC *m)
{
    cnnC *copy = newModel(m->sizes[0], m->sizes[1], m->sizes[2], m->weightCount, m->sigmoidTable, m->logSigmoidTable);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy->rowScales, m->rowScales, m->scaleCount * sizeof(int16_t));
    std::memcpy(copy->weights, m->weights, m->weightCount);
    return copy;
}

// Appends n values at *at and moves *at past them.
template <typename T>
void append(T **at, const T *values, uint64_t n)
{
    std::memcpy(*at, values, static_cast<size_t>(n) * sizeof(T));
    *at += n;
}

void appendZeros(int8_t **at, uint64_t n)
{
    std::memset(*at, 0, static_cast<size_t>(n));
    *at += n;
}

// The join on one side's hidden layer (a's when mode is 0, b's when 1): outputs of a, then of b, over that layer.
cnnC *joinShared(const cnnC *a, const cnnC *b, uint32_t mode)
{
    const cnnC *hidden = mode == 0 ? a : b;
    // b's output rows read a's hidden layer, and b's hidden rows a's inputs.
    if (a->sizes[1] != b->sizes[1] || hidden->sizes[0] != a->sizes[0] || !sameTables(a, b))
        return nullptr;
    const uint64_t outputs = static_cast<uint64_t>(a->sizes[2]) + b->sizes[2];
    const uint64_t trailing = trailingWeights(a) > 0 ? trailingWeights(a) : trailingWeights(b);
    const uint64_t weights = hiddenWeights(a->sizes) + outputWeights(a->sizes) + outputWeights(b->sizes) + trailing;
    if (outputs + a->sizes[1] > UINT16_MAX || weights > UINT32_MAX)
        return nullptr;
    cnnC *m = newModel(a->sizes[0], a->sizes[1], static_cast<uint16_t>(outputs), static_cast<uint32_t>(weights),
                       a->sigmoidTable, a->logSigmoidTable);
    if (m == nullptr)
        return nullptr;
    int8_t *w = m->weights;
    append(&w, hidden->weights, hiddenWeights(a->sizes));
    append(&w, a->weights + hiddenWeights(a->sizes), outputWeights(a->sizes));
    append(&w, b->weights + hiddenWeights(b->sizes), outputWeights(b->sizes));
    const cnnC *tail = trailingWeights(a) > 0 ? a : b;
    append(&w, tail->weights + hiddenWeights(tail->sizes) + outputWeights(tail->sizes), trailing);
    int16_t *s = m->rowScales;
    append(&s, hidden->rowScales, a->sizes[1]);
    append(&s, a->rowScales + a->sizes[1], a->sizes[2]);
    append(&s, b->rowScales + b->sizes[1], b->sizes[2]);
    return m;
}

// The join side by side: both hidden layers over the shared inputs, each output row reading only its own model's
// hidden values (zeros against the other's).
cnnC *joinSeparate(const cnnC *a, const cnnC *b)
{
    if (a->sizes[0] != b->sizes[0] || !sameTables(a, b))
        return nullptr;
    const uint64_t hidden = static_cast<uint64_t>(a->sizes[1]) + b->sizes[1];
    const uint64_t outputs = static_cast<uint64_t>(a->sizes[2]) + b->sizes[2];
    const uint64_t trailing = trailingWeights(a) > 0 ? trailingWeights(a) : trailingWeights(b);
    const uint64_t weights = hidden * a->sizes[0] + outputs * hidden + trailing;
    if (hidden + outputs > UINT16_MAX || weights > UINT32_MAX)
        return nullptr;
    cnnC *m = newModel(a->sizes[0], static_cast<uint16_t>(hidden), static_cast<uint16_t>(outputs),
                       static_cast<uint32_t>(weights), a->sigmoidTable, a->logSigmoidTable);
    if (m == nullptr)
        return nullptr;
    int8_t *w = m->weights;
    append(&w, a->weights, hiddenWeights(a->sizes));
    append(&w, b->weights, hiddenWeights(b->sizes));
    for (uint32_t o = 0; o < a->sizes[2]; o++) {
        append(&w, a->weights + hiddenWeights(a->sizes) + static_cast<uint64_t>(o) * a->sizes[1], a->sizes[1]);
        appendZeros(&w, b->sizes[1]);
    }
    for (uint32_t o = 0; o < b->sizes[2]; o++) {
        appendZeros(&w, a->sizes[1]);
        append(&w, b->weights + hiddenWeights(b->sizes) + static_cast<uint64_t>(o) * b->sizes[1], b->sizes[1]);
    }
    const cnnC *tail = trailingWeights(a) > 0 ? a : b;
    append(&w, tail->weights + hiddenWeights(tail->sizes) + outputWeights(tail->sizes), trailing);
    int16_t *s = m->rowScales;
    append(&s, a->rowScales, a->sizes[1]);
    append(&s, b->rowScales, b->sizes[1]);
    append(&s, a->rowScales + a->sizes[1], a->sizes[2]);
    append(&s, b->rowScales + b->sizes[1], b->sizes[2]);
    return m;
}

} // namespace cnn_convert

extern "C" {

cnnC *dnnDowngradeToCnn(const dnnS8Net *net)
{
    return cnn_convert::s8Holds(net, cnn_convert::S8_SHAPE) ? cnn_convert::modelFromS8(net) : nullptr;
}

cnnC *cnnFromEvaluator(const dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return nullptr;
    if (evaluator->kind == DNN_KIND_S8)
        return dnnDowngradeToCnn(static_cast<const dnnS8Net *>(evaluator->net));
    if (evaluator->kind != DNN_KIND_FLOAT ||
        !cnn_convert::floatHolds(static_cast<const dnnFloatNet *>(evaluator->net), cnn_convert::FLOAT_SHAPE))
        return nullptr;
    dnnS8Net *quantised = dnnFloatToS8(static_cast<const dnnFloatNet *>(evaluator->net));
    cnnC *m = cnn_convert::s8Holds(quantised, nullptr) ? cnn_convert::modelFromS8(quantised) : nullptr;
    dnnFreeType0(quantised);
    return m;
}

dnnS8Net *dnnWrapCnnC(cnnC *model)
{
    if (cnnCValid(model) == 0)
        return nullptr;
    auto *net = cnn_convert::newArray<dnnS8Net>(1);
    uint8_t *flags = cnn_convert::newFlags(cnn_convert::S8_SHAPE);
    if (cnn_convert::freedOnShortage(net, flags))
        return nullptr;
    // The evaluators read the shared scales as unsigned: a negative one turns into a large positive gain.
    for (uint32_t i = 0; i < model->scaleCount; i++)
        if (model->rowScales[i] < 0)
            std::fprintf(stderr, "Oops: %i:%i\n", static_cast<int>(i), static_cast<int>(model->rowScales[i]));
    *net = dnnS8Net{3,
                    model->scaleCount,
                    model->weightCount,
                    model->sizes,
                    flags,
                    reinterpret_cast<uint16_t *>(model->rowScales),
                    model->weights};
    return net;
}

dnnEvaluator *dnnEvalCreateFromCnnC(cnnC *model)
{
    dnnS8Net *wrapper = dnnWrapCnnC(model);
    if (wrapper == nullptr)
        return nullptr;
    return cnn_convert::withWrapperSlot(dnnEvalCreate(wrapper, nullptr, nullptr), wrapper, dnnEvalFreeCnnWrap);
}

void dnnEvalFreeCnnWrap(dnnEvaluator *evaluator)
{
    cnn_convert::freeWrapperEvaluator<dnnS8Net>(evaluator);
}

dnnS8Net *dnnFromCnnC(const cnnC *model)
{
    if (cnnCValid(model) == 0 ||
        model->weightCount != cnn_convert::hiddenWeights(model->sizes) + cnn_convert::outputWeights(model->sizes))
        return nullptr;
    auto *net = cnn_convert::newArray<dnnS8Net>(1);
    auto *sizes = cnn_convert::newArray<uint16_t>(3);
    uint8_t *flags = cnn_convert::newFlags(cnn_convert::S8_SHAPE);
    auto *scales = cnn_convert::newArray<uint16_t>(model->scaleCount);
    auto *weights = cnn_convert::newArray<int8_t>(model->weightCount);
    if (cnn_convert::freedOnShortage(net, sizes, flags, scales, weights))
        return nullptr;
    std::memcpy(sizes, model->sizes, 3 * sizeof(uint16_t));
    std::memcpy(scales, model->rowScales, model->scaleCount * sizeof(uint16_t));
    std::memcpy(weights, model->weights, model->weightCount);
    // The 8-bit net reads its scales as unsigned: a scale the compact model meant as negative changes sign.
    for (uint32_t i = 0; i < model->scaleCount; i++)
        if (scales[i] >= 32768)
            std::fprintf(stderr, "Oops: %i:%i\n", static_cast<int>(i), static_cast<int>(scales[i]));
    *net = dnnS8Net{3, model->scaleCount, model->weightCount, sizes, flags, scales, weights};
    return net;
}

dnnFloatNet *dnnFloatFromNnC(const nn_nnC *record)
{
    if (!cnn_convert::nnCHolds(record))
        return nullptr;
    auto *net = cnn_convert::newArray<dnnFloatNet>(1);
    auto *sizes = cnn_convert::newArray<uint16_t>(3);
    uint8_t *flags = cnn_convert::newFlags(cnn_convert::FLOAT_SHAPE);
    auto *weights = cnn_convert::newArray<float>(record->weightCount);
    if (cnn_convert::freedOnShortage(net, sizes, flags, weights))
        return nullptr;
    std::memcpy(sizes, record->sizes, 3 * sizeof(uint16_t));
    std::memcpy(weights, record->weights, record->weightCount * sizeof(float));
    *net = dnnFloatNet{3, record->weightCount, sizes, flags, weights};
    return net;
}

dnnEvaluator *dnnEvalCreateFromNnC(nn_nnC *record)
{
    if (!cnn_convert::nnCHolds(record) ||
        record->weightCount != cnn_convert::hiddenWeights(record->sizes) + cnn_convert::outputWeights(record->sizes))
        return nullptr;
    auto *wrapper = cnn_convert::newArray<dnnFloatNet>(1);
    uint8_t *flags = cnn_convert::newFlags(cnn_convert::FLOAT_SHAPE);
    if (cnn_convert::freedOnShortage(wrapper, flags))
        return nullptr;
    *wrapper = dnnFloatNet{3, record->weightCount, record->sizes, flags, record->weights};
    return cnn_convert::withWrapperSlot(dnnEvalCreate(nullptr, nullptr, wrapper), wrapper, dnnEvalFreeNnWrap);
}

void dnnEvalFreeNnWrap(dnnEvaluator *evaluator)
{
    cnn_convert::freeWrapperEvaluator<dnnFloatNet>(evaluator);
}

nn_nnC *dnnToNnC(const dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return nullptr;
    const auto *s8 = static_cast<const dnnS8Net *>(evaluator->net);
    const auto *fl = static_cast<const dnnFloatNet *>(evaluator->net);
    const bool fromS8 = evaluator->kind == DNN_KIND_S8 && cnn_convert::s8Holds(s8, cnn_convert::S8_SHAPE);
    const bool fromFloat = evaluator->kind == DNN_KIND_FLOAT && cnn_convert::floatHolds(fl, cnn_convert::FLOAT_SHAPE);
    if (!fromS8 && !fromFloat)
        return nullptr;
    const uint16_t *sizes = fromS8 ? s8->layerSizes : fl->layerSizes;
    const uint32_t count = fromS8 ? static_cast<uint32_t>(cnn_convert::hiddenWeights(sizes) +
                                                          cnn_convert::outputWeights(sizes))
                                  : fl->weightCount;
    auto *record = cnn_convert::newArray<nn_nnC>(1);
    auto *weights = cnn_convert::newArray<float>(count);
    if (cnn_convert::freedOnShortage(record, weights))
        return nullptr;
    if (fromFloat) {
        std::memcpy(weights, fl->weights, count * sizeof(float));
    } else {
        // Row by row: the hidden rows read s0 inputs, the output rows s1 hidden values.
        uint32_t at = 0;
        for (uint32_t row = 0; row < static_cast<uint32_t>(sizes[1]) + sizes[2]; row++) {
            const uint32_t width = row < sizes[1] ? sizes[0] : sizes[1];
            for (uint32_t j = 0; j < width; j++, at++)
                weights[at] = static_cast<float>(s8->weights[at]) * static_cast<float>(s8->rowScales[row]) / 4.0f;
        }
    }
    *record = nn_nnC{{sizes[0], sizes[1], sizes[2]}, 0, count, weights};
    return record;
}

cnnC *concatCnnC(const cnnC *a, const cnnC *b, uint32_t mode)
{
    if (mode > 2)
        return nullptr;
    if ((a != nullptr && cnnCValid(a) == 0) || (b != nullptr && cnnCValid(b) == 0))
        return nullptr;
    if (mode == 2)
        return a != nullptr && b != nullptr ? cnn_convert::joinSeparate(a, b) : nullptr;
    if (a == nullptr || b == nullptr) {
        const cnnC *only = a != nullptr ? a : b;
        return only != nullptr ? cnn_convert::copyModel(only) : nullptr;
    }
    return cnn_convert::joinShared(a, b, mode);
}

} // extern "C"
