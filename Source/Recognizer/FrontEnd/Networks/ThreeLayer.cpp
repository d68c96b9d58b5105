// The three-layer records (float "nn/nnC", 16-bit "nn/innC" and the compact model "nn/cnnC"): conversions between
// them, quantisation with per-row scales in 1/512 steps, copies, output halves and duplicates, averaging and the
// comparison of two compact models' hidden layers. A record is checked for the sizes and counts a conversion reads
// before it is read; a refused conversion returns null.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_tools.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdint.h>

namespace three_layer {

// The weight type and quantisation of the two integer three-layer records: a weight is w x scale / 512 / unit.
template <typename Model> struct Kind;
template <> struct Kind<cnnC> {
    using Weight = int8_t;
    static constexpr double unit = 127.0;
    static constexpr double limit = 127.0;
};
template <> struct Kind<nn_innC> {
    using Weight = int16_t;
    static constexpr double unit = 4096.0;
    static constexpr double limit = 32767.0;
};

// The weights the rows of three sizes hold: s1 hidden rows of s0, then s2 output rows of s1.
uint64_t rowWeights(const uint16_t *sizes)
{
    return static_cast<uint64_t>(sizes[1]) * sizes[0] + static_cast<uint64_t>(sizes[2]) * sizes[1];
}

bool sizesPresent(const uint16_t *sizes)
{
    return sizes[0] > 0 && sizes[1] > 0 && sizes[2] > 0 && static_cast<uint32_t>(sizes[1]) + sizes[2] <= UINT16_MAX;
}

bool holds(const nn_nnC *record)
{
    return record != nullptr && sizesPresent(record->sizes) && record->weights != nullptr &&
           record->weightCount >= rowWeights(record->sizes);
}

bool holds(const cnnC *model)
{
    return cnnCValid(model) != 0;
}

// The compact model's checks, for its 16-bit twin.
bool holds(const nn_innC *model)
{
    return model != nullptr && sizesPresent(model->sizes) && model->tableLength == CNN_TABLE_LENGTH &&
           model->sigmoidTable != nullptr && model->logSigmoidTable != nullptr &&
           model->scaleCount == model->sizes[1] + model->sizes[2] && model->rowScales != nullptr &&
           model->weights != nullptr && model->weightCount >= rowWeights(model->sizes);
}

// Row r of three sizes: s1 hidden rows of s0 weights, then s2 output rows of s1 weights.
struct Row {
    uint64_t offset;
    uint32_t length;
};

Row rowOf(const uint16_t *sizes, uint32_t r)
{
    if (r < sizes[1])
        return {static_cast<uint64_t>(r) * sizes[0], sizes[0]};
    return {static_cast<uint64_t>(sizes[1]) * sizes[0] + static_cast<uint64_t>(r - sizes[1]) * sizes[1], sizes[1]};
}

// A zeroed recognizer block of n values (at least one, so a count of 0 still gives a block to free).
template <typename T> T *newArray(uint64_t n)
{
    const size_t bytes = static_cast<size_t>((n == 0 ? 1 : n) * sizeof(T));
    auto *out = static_cast<T *>(dbMalloc(bytes));
    if (out != nullptr)
        std::memset(out, 0, bytes);
    return out;
}

// floor(sigmoid(0.13793103 i) x 4096/565 x 4096 + 0.5) for i = -32..31, limited to 32767.
void buildSigmoidTable(int16_t *table)
{
    for (int32_t i = -32; i < 32; ++i) {
        const double v = std::floor(1.0 / (1.0 + std::exp(-0.13793103 * i)) * 4096.0 / 565.0 * 4096.0 + 0.5);
        table[i + 32] = static_cast<int16_t>(v >= 32767.0 ? 32767.0 : v);
    }
}

// floor(ln sigmoid(0.08695652 i) x 1024/356 x 1024 + 0.5) for i = -32..31, limited to -11789..32767.
void buildLogSigmoidTable(int16_t *table)
{
    for (int32_t i = -32; i < 32; ++i) {
        const double v =
            std::floor(std::log(1.0 / (1.0 + std::exp(-0.08695652 * i))) * 1024.0 / 356.0 * 1024.0 + 0.5);
        table[i + 32] = static_cast<int16_t>(v >= 32767.0 ? 32767.0 : (v < DNN_LOG_FLOOR ? DNN_LOG_FLOOR : v));
    }
}

void freeModel(cnnC *model)
{
    cnnFree(model);
}

void freeModel(nn_innC *model)
{
    if (model == nullptr)
        return;
    dbFree(model->weights);
    dbFree(model->rowScales);
    dbFree(model->logSigmoidTable);
    dbFree(model->sigmoidTable);
    dbFree(model);
}

// An integer three-layer model of these sizes with freshly built tables and zeroed scales and weights; null (nothing
// left allocated) on a short memory.
template <typename Model> Model *newModel(const uint16_t *sizes, uint64_t weightCount)
{
    auto *m = newArray<Model>(1);
    if (m == nullptr)
        return nullptr;
    std::memcpy(m->sizes, sizes, sizeof(m->sizes));
    m->tableLength = CNN_TABLE_LENGTH;
    m->scaleCount = static_cast<uint16_t>(sizes[1] + sizes[2]);
    m->weightCount = static_cast<uint32_t>(weightCount);
    m->sigmoidTable = newArray<int16_t>(CNN_TABLE_LENGTH);
    m->logSigmoidTable = newArray<int16_t>(CNN_TABLE_LENGTH);
    m->rowScales = newArray<int16_t>(m->scaleCount);
    m->weights = newArray<typename Kind<Model>::Weight>(weightCount);
    if (m->sigmoidTable == nullptr || m->logSigmoidTable == nullptr || m->rowScales == nullptr ||
        m->weights == nullptr) {
        freeModel(m);
        return nullptr;
    }
    buildSigmoidTable(m->sigmoidTable);
    buildLogSigmoidTable(m->logSigmoidTable);
    return m;
}

nn_nnC *newFloatRecord(const uint16_t *sizes, uint32_t weightCount)
{
    auto *record = newArray<nn_nnC>(1);
    float *weights = newArray<float>(weightCount);
    if (record == nullptr || weights == nullptr) {
        dbFree(record);
        dbFree(weights);
        return nullptr;
    }
    std::memcpy(record->sizes, sizes, sizeof(record->sizes));
    record->weightCount = weightCount;
    record->weights = weights;
    return record;
}

// floor(w x unit / (scale / 512) + 0.5) limited to +-limit; NaN and a zero scale give 0.
template <typename Model> typename Kind<Model>::Weight quantised(float w, uint16_t scale)
{
    if (scale == 0 || !(w == w))
        return 0;
    const double q = std::floor(static_cast<double>(w) * Kind<Model>::unit / (scale / 512.0) + 0.5);
    const double limit = Kind<Model>::limit;
    return static_cast<typename Kind<Model>::Weight>(q < -limit ? -limit : (q > limit ? limit : q));
}

// The float record's rows quantised with a new scale each (stored as the signed 16-bit field's bits).
template <typename Model> Model *quantisedRecord(const nn_nnC *record)
{
    if (!holds(record))
        return nullptr;
    Model *m = newModel<Model>(record->sizes, record->weightCount);
    if (m == nullptr)
        return nullptr;
    for (uint32_t r = 0; r < m->scaleCount; ++r) {
        const Row row = rowOf(record->sizes, r);
        const float *w = record->weights + row.offset;
        const uint16_t scale = networksRowScale(w, row.length);
        m->rowScales[r] = static_cast<int16_t>(scale);
        for (uint32_t i = 0; i < row.length; ++i)
            m->weights[row.offset + i] = quantised<Model>(w[i], scale);
    }
    return m;
}

// (w16 + 16) >> 5 limited to -128..127.
int8_t narrowed(int16_t w16)
{
    const int32_t w = (static_cast<int32_t>(w16) + 16) >> 5;
    return static_cast<int8_t>(w < -128 ? -128 : (w > 127 ? 127 : w));
}

// The integer model's rows in float: w x (scale / divisor), the scale read as signed.
template <typename Model> nn_nnC *widened(const Model *model, float divisor)
{
    if (!holds(model))
        return nullptr;
    nn_nnC *record = newFloatRecord(model->sizes, model->weightCount);
    if (record == nullptr)
        return nullptr;
    for (uint32_t r = 0; r < model->scaleCount; ++r) {
        const Row row = rowOf(model->sizes, r);
        const float step = static_cast<float>(model->rowScales[r]) / divisor;
        for (uint32_t i = 0; i < row.length; ++i)
            record->weights[row.offset + i] = static_cast<float>(model->weights[row.offset + i]) * step;
    }
    return record;
}

// A compact model with the source's hidden rows and `outputs` output rows, output o being the source's output row
// first + o % period, with its scale.
cnnC *withOutputs(const cnnC *model, uint32_t outputs, uint32_t first, uint32_t period)
{
    if (!holds(model) || outputs == 0 || static_cast<uint32_t>(model->sizes[1]) + outputs > UINT16_MAX)
        return nullptr;
    const uint16_t sizes[3] = {model->sizes[0], model->sizes[1], static_cast<uint16_t>(outputs)};
    cnnC *m = newModel<cnnC>(sizes, rowWeights(sizes));
    if (m == nullptr)
        return nullptr;
    const uint32_t s1 = sizes[1];
    std::memcpy(m->weights, model->weights, static_cast<size_t>(s1) * sizes[0]);
    std::memcpy(m->rowScales, model->rowScales, s1 * sizeof(int16_t));
    for (uint32_t o = 0; o < outputs; ++o) {
        const uint32_t source = first + o % period;
        m->rowScales[s1 + o] = model->rowScales[s1 + source];
        std::memcpy(m->weights + rowOf(sizes, s1 + o).offset, model->weights + rowOf(model->sizes, s1 + source).offset,
                    s1);
    }
    return m;
}

// Whether every model is there and of the first one's sizes and weight count; the first difference is reported.
bool averageable(const cnnC *const *models, uint32_t count)
{
    if (models == nullptr || count == 0) {
        std::printf("Error: cnnList is NULL or of zero length\n");
        return false;
    }
    const cnnC *first = models[0];
    if (first == nullptr) {
        std::printf("Error: first cnnC in list is NULL\n");
        return false;
    }
    for (uint32_t i = 1; i < count; ++i) {
        const cnnC *m = models[i];
        if (m == nullptr) {
            std::printf("Error: cnnList[%d] is NULL\n", static_cast<int>(i));
            return false;
        }
        for (uint32_t l = 0; l < 3; ++l)
            if (m->sizes[l] != first->sizes[l]) {
                std::printf("Error: cnnList[0]->lsize[%d] = %d, != cnnList[%d] = %d\n", static_cast<int>(l),
                            static_cast<int>(first->sizes[l]), static_cast<int>(i), static_cast<int>(m->sizes[l]));
                return false;
            }
        if (m->weightCount != first->weightCount) {
            std::printf("Error: cnnList[0]->wsz = %d, != cnnList[%d] = %d\n", static_cast<int>(first->weightCount),
                        static_cast<int>(i), static_cast<int>(m->weightCount));
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        if (!holds(models[i]))
            return false;
    return true;
}

// The correlation of two runs of n floats with double sums: 1.0 when they are bitwise equal, else
// (n Sab - Sa Sb) / sqrt(n Saa - Sa^2) / sqrt(n Sbb - Sb^2), 0.0 when n is 0 or a sum of squares is 0.
double correlation(const float *a, const float *b, uint64_t n)
{
    if (n == 0 || std::memcmp(a, b, static_cast<size_t>(n * sizeof(float))) == 0)
        return 1.0;
    double sa = 0.0, sb = 0.0, sab = 0.0, saa = 0.0, sbb = 0.0;
    for (uint64_t i = 0; i < n; ++i) {
        const double x = a[i], y = b[i];
        sa += x;
        sb += y;
        sab += x * y;
        saa += x * x;
        sbb += y * y;
    }
    if (saa == 0.0 || sbb == 0.0)
        return 0.0;
    const double count = static_cast<double>(n);
    return (count * sab - sa * sb) / std::sqrt(count * saa - sa * sa) / std::sqrt(count * sbb - sb * sb);
}

// The smallest correlation of the hidden rows from weight k on, starting from 1.0; a quotient that is not a number
// never lowers it.
double smallestRowCorrelation(const nn_nnC *a, const nn_nnC *b, uint32_t k)
{
    const uint32_t s0 = a->sizes[0];
    double smallest = 1.0;
    for (uint32_t r = 0; r < a->sizes[1]; ++r) {
        const uint64_t at = static_cast<uint64_t>(r) * s0 + k;
        const double c = correlation(a->weights + at, b->weights + at, s0 - k);
        if (c < smallest)
            smallest = c;
    }
    return smallest;
}

// The correlation of every hidden row's first two weights (the first alone in rows of one weight), gathered row
// after row into the two work arrays.
double leadingWeightsCorrelation(const nn_nnC *a, const nn_nnC *b, float *workA, float *workB)
{
    const uint32_t s0 = a->sizes[0];
    const uint32_t taken = s0 < 2 ? s0 : 2;
    uint64_t n = 0;
    for (uint32_t r = 0; r < a->sizes[1]; ++r)
        for (uint32_t j = 0; j < taken; ++j, ++n) {
            workA[n] = a->weights[static_cast<uint64_t>(r) * s0 + j];
            workB[n] = b->weights[static_cast<uint64_t>(r) * s0 + j];
        }
    return correlation(workA, workB, n);
}

// H / Lo over the scales, each a signed 16-bit value widened to 32 bits and read as unsigned: H the largest of their
// highest set bits, Lo the smallest of their lowest set bits; 0 when Lo is 0 (a scale of 0) or there is no scale.
uint32_t scaleSpan(const int16_t *scales, uint32_t n)
{
    uint32_t highest = 0;
    uint32_t lowest = UINT32_MAX;
    for (uint32_t i = 0; i < n; ++i) {
        const auto s = static_cast<uint32_t>(static_cast<int32_t>(scales[i]));
        highest = std::max(highest, std::bit_floor(s));
        lowest = std::min(lowest, s & (~s + 1u));
    }
    return n == 0 || lowest == 0 ? 0 : highest / lowest;
}

bool sameTables(const cnnC *a, const cnnC *b)
{
    const size_t bytes = a->tableLength * sizeof(int16_t);
    return a->tableLength == b->tableLength && std::memcmp(a->sigmoidTable, b->sigmoidTable, bytes) == 0 &&
           std::memcmp(a->logSigmoidTable, b->logSigmoidTable, bytes) == 0;
}

// The comparison of two checked models with the same tables and layer-0 and hidden sizes.
uint32_t compareHidden(const cnnC *a, const cnnC *b, uint32_t *code, float *measure1, float *measure2)
{
    nn_nnC *fa = dnnInt8ToFloat(a);
    nn_nnC *fb = dnnInt8ToFloat(b);
    const uint64_t leading = 2ull * a->sizes[1];
    float *workA = newArray<float>(leading);
    float *workB = newArray<float>(leading);
    if (fa == nullptr || fb == nullptr || workA == nullptr || workB == nullptr) {
        nnFree(fa);
        nnFree(fb);
        dbFree(workA);
        dbFree(workB);
        return 1;
    }
    const uint32_t k = measure2 != nullptr && a->sizes[0] > 2 ? 2 : 0;
    const double first = smallestRowCorrelation(fa, fb, k);
    const double second = leadingWeightsCorrelation(fa, fb, workA, workB);
    if (measure1 != nullptr)
        *measure1 = static_cast<float>(first);
    if (measure2 != nullptr)
        *measure2 = static_cast<float>(second);
    uint32_t result = 1;
    if (first > 0.99 && second > 0.99) {
        result = 2;
        if (code != nullptr)
            *code = scaleSpan(b->rowScales, b->sizes[1]) > scaleSpan(a->rowScales, a->sizes[1]) ? 1 : 0;
    }
    nnFree(fa);
    nnFree(fb);
    dbFree(workA);
    dbFree(workB);
    return result;
}

} // namespace three_layer

extern "C" {

cnnC *dnnQuantClone(const cnnC *model)
{
    namespace t = three_layer;
    if (!t::holds(model))
        return nullptr;
    cnnC *copy = t::newModel<cnnC>(model->sizes, model->weightCount);
    if (copy == nullptr)
        return nullptr;
    std::memcpy(copy->sigmoidTable, model->sigmoidTable, CNN_TABLE_LENGTH * sizeof(int16_t));
    std::memcpy(copy->logSigmoidTable, model->logSigmoidTable, CNN_TABLE_LENGTH * sizeof(int16_t));
    std::memcpy(copy->rowScales, model->rowScales, model->scaleCount * sizeof(int16_t));
    std::memcpy(copy->weights, model->weights, model->weightCount);
    return copy;
}

nn_nnC *dnnInt8ToFloat(const cnnC *model)
{
    return three_layer::widened(model, 65024.0f);
}

nn_innC *nnQuantizeS16(const nn_nnC *record)
{
    return three_layer::quantisedRecord<nn_innC>(record);
}

cnnC *nnQuantizeS8(const nn_nnC *record)
{
    return three_layer::quantisedRecord<cnnC>(record);
}

cnnC *innNarrowToCnn(const nn_innC *model)
{
    namespace t = three_layer;
    if (!t::holds(model))
        return nullptr;
    cnnC *m = t::newModel<cnnC>(model->sizes, model->weightCount);
    if (m == nullptr)
        return nullptr;
    std::memcpy(m->rowScales, model->rowScales, model->scaleCount * sizeof(int16_t));
    for (uint32_t i = 0; i < model->weightCount; ++i)
        m->weights[i] = t::narrowed(model->weights[i]);
    return m;
}

nn_nnC *innWidenToFloat(const nn_innC *model)
{
    return three_layer::widened(model, 2097152.0f);
}

cnnC *cnnKeepFirstHalf(const cnnC *model)
{
    if (model == nullptr)
        return nullptr;
    const uint32_t half = model->sizes[2] >> 1;
    return three_layer::withOutputs(model, half, 0, half == 0 ? 1 : half);
}

cnnC *cnnKeepSecondHalf(const cnnC *model)
{
    if (model == nullptr)
        return nullptr;
    const uint32_t half = model->sizes[2] >> 1;
    return three_layer::withOutputs(model, half, half, half == 0 ? 1 : half);
}

cnnC *cnnDuplicateOutputs(const cnnC *model)
{
    if (model == nullptr)
        return nullptr;
    return three_layer::withOutputs(model, 2u * model->sizes[2], 0, model->sizes[2] == 0 ? 1 : model->sizes[2]);
}

cnnC *cnnAverage(const cnnC *const *models, uint32_t count)
{
    namespace t = three_layer;
    if (!t::averageable(models, count))
        return nullptr;
    nn_nnC *mean = dnnInt8ToFloat(models[0]);
    double *sums = t::newArray<double>(models[0]->weightCount);
    bool complete = mean != nullptr && sums != nullptr;
    for (uint32_t m = 0; m < count && complete; ++m) {
        nn_nnC *weights = dnnInt8ToFloat(models[m]);
        complete = weights != nullptr;
        for (uint32_t i = 0; complete && i < weights->weightCount; ++i)
            sums[i] += weights->weights[i];
        nnFree(weights);
    }
    cnnC *result = nullptr;
    if (complete) {
        for (uint32_t i = 0; i < mean->weightCount; ++i)
            mean->weights[i] = static_cast<float>(sums[i] / count);
        result = nnQuantizeS8(mean);
    }
    nnFree(mean);
    dbFree(sums);
    return result;
}

uint32_t cnnCompare(const cnnC *a, const cnnC *b, uint32_t *code, float *measure1, float *measure2)
{
    namespace t = three_layer;
    if (measure1 != nullptr)
        *measure1 = 0.0f;
    if (measure2 != nullptr)
        *measure2 = 0.0f;
    if (code != nullptr)
        *code = 2;
    if (!t::holds(a) || !t::holds(b) || !t::sameTables(a, b) || a->sizes[0] != b->sizes[0])
        return 0;
    if (a->sizes[1] != b->sizes[1])
        return 1;
    return t::compareHidden(a, b, code, measure1, measure2);
}

void nnFree(nn_nnC *record)
{
    if (record == nullptr)
        return;
    dbFree(record->weights);
    dbFree(record);
}
}
