// Building networks: weight counts, seeded random float nets, deep copies and the conversions between the three
// kinds, integer weights quantised per row with a scale in 1/512 steps.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>

#include <cmath>
#include <cstring>
#include <stdint.h>

namespace builders {

template <typename Net> struct Kind;
template <> struct Kind<dnnS8Net> {
    using Weight = int8_t;
    static constexpr bool integer = true;
    static constexpr double limit = 127.0;
    static constexpr double unit = 127.0; // the weight of 1.0 at a row scale of 512
};
template <> struct Kind<dnnS16Net> {
    using Weight = int16_t;
    static constexpr bool integer = true;
    static constexpr double limit = 32767.0;
    static constexpr double unit = 4096.0;
};
template <> struct Kind<dnnFloatNet> {
    using Weight = float;
    static constexpr bool integer = false;
};

uint32_t biasSlot(uint8_t flags)
{
    // A layer's bias slot counts as one of its values; this gives 1 when the layer's flags carry
    // DNN_BIAS_SLOT, else 0.
    return (flags & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
}

// The rows a layer computes (its size less its bias slot; none for a bias slot alone that has no room).
uint32_t rowsOf(uint16_t size, uint8_t flags)
{
    // For example, a size of 10 with a bias slot gives 9 rows, and a size of 1 with a bias slot
    // gives 0.
    return size > biasSlot(flags) ? size - biasSlot(flags) : 0;
}

// Adds up, for each layer from 1 on, its rows times the full size of the layer before it. The
// previous layer's bias slot is one of those input columns. Layer 0's flags are never read. For
// example, sizes {4,3,2} with no bias slots on layers 1 and 2 give 3x4 + 2x3 = 18.
uint64_t weightsOf(uint32_t count, const uint16_t *sizes, const uint8_t *flags)
{
    uint64_t n = 0;
    for (uint32_t l = 1; l < count; ++l)
        n += static_cast<uint64_t>(rowsOf(sizes[l], flags[l])) * sizes[l - 1];
    return n;
}

// Gives 0 for a null net, for fewer than two layers, or when the sizes or flags are missing.
// Otherwise the 64-bit total is narrowed to 32 bits.
template <typename Net> uint32_t countWeights(const Net *net)
{
    if (net == nullptr || net->layerCount < 2 || net->layerSizes == nullptr || net->layerFlags == nullptr)
        return 0;
    return static_cast<uint32_t>(weightsOf(net->layerCount, net->layerSizes, net->layerFlags));
}

// A recognizer block holding a copy of n values; null for n = 0 (arrays of length 0 stay absent).
template <typename T> T *copyOf(const T *values, uint64_t n)
{
    // A null source also gives null, and so does a failed dbMalloc.
    if (n == 0 || values == nullptr)
        return nullptr;
    auto *out = static_cast<T *>(dbMalloc(n * sizeof(T)));
    if (out != nullptr)
        std::memcpy(out, values, n * sizeof(T));
    return out;
}

// The n values come back zeroed. Null for n = 0 or when dbMalloc fails.
template <typename T> T *newArray(uint64_t n)
{
    if (n == 0)
        return nullptr;
    auto *out = static_cast<T *>(dbMalloc(n * sizeof(T)));
    if (out != nullptr)
        std::memset(out, 0, n * sizeof(T));
    return out;
}

// A zeroed record, so any pointer or count not set afterwards reads as null or 0.
template <typename Net> Net *newRecord()
{
    auto *net = static_cast<Net *>(dbMalloc(sizeof(Net)));
    if (net != nullptr)
        std::memset(net, 0, sizeof(Net));
    return net;
}

void freeNet(dnnS8Net *net)
{
    dnnFreeType0(net);
}

void freeNet(dnnS16Net *net)
{
    dnnFreeS16(net);
}

void freeNet(dnnFloatNet *net)
{
    dnnFreeFloat(net);
}

int32_t isValid(const dnnS8Net *net)
{
    return dnnS8NetValid(net);
}

int32_t isValid(const dnnS16Net *net)
{
    return dnnS16NetValid(net);
}

int32_t isValid(const dnnFloatNet *net)
{
    return dnnFloatNetValid(net);
}

// Only one of the three net slots of dnnEvalCreate is filled, and the slot chosen decides the
// evaluator's kind.
dnnEvaluator *evaluatorOver(dnnS8Net *net)
{
    return dnnEvalCreate(net, nullptr, nullptr);
}

dnnEvaluator *evaluatorOver(dnnS16Net *net)
{
    return dnnEvalCreate(nullptr, net, nullptr);
}

dnnEvaluator *evaluatorOver(dnnFloatNet *net)
{
    return dnnEvalCreate(nullptr, nullptr, net);
}

// A new evaluator that owns net; the net is freed when no evaluator can be made over it.
template <typename Net> dnnEvaluator *owningEvaluator(Net *net)
{
    if (net == nullptr)
        return nullptr;
    dnnEvaluator *e = evaluatorOver(net);
    if (e == nullptr) {
        freeNet(net);
        return nullptr;
    }
    // The evaluator is marked as owning net, so the net is not freed here on success.
    e->owns = 1;
    return e;
}

// net must not be null. The assignment copies every scalar field and every pointer. Each array
// pointer is then replaced by a fresh copy, so the copy shares no array with net. Only the integer
// kinds have row scales to copy.
template <typename Net> Net *deepCopy(const Net *net)
{
    Net *copy = newRecord<Net>();
    if (copy == nullptr)
        return nullptr;
    *copy = *net;
    copy->layerSizes = copyOf(net->layerSizes, net->layerCount);
    copy->layerFlags = copyOf(net->layerFlags, net->layerCount);
    copy->weights = copyOf(net->weights, net->weightCount);
    if constexpr (Kind<Net>::integer)
        copy->rowScales = copyOf(net->rowScales, net->rowScaleCount);
    return copy;
}

// The real value of a stored weight under its row scale: w x scale / 512 / unit for the integer kinds.
template <typename Net> double realWeight(typename Kind<Net>::Weight w, uint16_t scale)
{
    // S8 example: w = 127 at scale 512 gives 127x512/512/127 = 1.0, and w = 64 at scale 1024 gives
    // about 1.008. S16 example: w = 4096 at scale 512 gives 1.0. The float kind ignores the scale.
    if constexpr (Kind<Net>::integer)
        return static_cast<double>(w) * scale / 512.0 / Kind<Net>::unit;
    else
        return static_cast<double>(w);
}

// v limited to +-limit and truncated toward zero; NaN gives 0.
double truncated(double v, double limit)
{
    // v == v is false only for NaN.
    if (!(v == v))
        return 0.0;
    // With limit 127, 200.7 gives 127 and -3.9 gives -3.
    return std::trunc(v < -limit ? -limit : (v > limit ? limit : v));
}

// floor(w x unit / (scale / 512) + 0.5) limited to +-limit; NaN and a zero scale give 0.
template <typename Net> typename Kind<Net>::Weight quantised(double w, uint16_t scale)
{
    if (scale == 0 || !(w == w))
        return 0;
    // S8 at scale 512: 0.5 gives floor(63.5 + 0.5) = 64. At scale 1024: 0.5 gives floor(31.75 +
    // 0.5) = 32. At scale 512, 2.0 gives 254, which is clamped to 127.
    const double q = std::floor(w * Kind<Net>::unit / (scale / 512.0) + 0.5);
    const double limit = Kind<Net>::limit;
    return static_cast<typename Kind<Net>::Weight>(q < -limit ? -limit : (q > limit ? limit : q));
}

// The activation code a last layer takes in the target kind: float sigmoid outputs become integer log-sigmoid
// outputs and back (the float kind takes the logarithm in its output conversion). The bias bit and the unused bits
// are kept.
uint8_t lastLayerFlags(uint8_t flags, bool fromInteger, bool toInteger)
{
    const uint32_t code = flags & DNN_ACTIVATION_MASK;
    // Only the activation bits are rewritten, and only for the direction named. Float to float and
    // integer to integer keep flags as they are.
    if (!fromInteger && toInteger && code == DNN_SIGMOID)
        return static_cast<uint8_t>((flags & ~DNN_ACTIVATION_MASK) | DNN_LOG_SIGMOID);
    if (fromInteger && !toInteger && code == DNN_LOG_SIGMOID)
        return static_cast<uint8_t>((flags & ~DNN_ACTIVATION_MASK) | DNN_SIGMOID);
    return flags;
}

// The net converted to another kind: each computed row is taken to real values and stored in the target's weights
// (integer targets with a new row scale); weights stored beyond the computed rows are truncated.
template <typename Dst, typename Src> Dst *converted(const Src *src)
{
    // The source must pass its kind's validity check before any array is read.
    if (isValid(src) == 0)
        return nullptr;
    const uint32_t count = src->layerCount;
    uint64_t scaleCount = 0;
    uint32_t widest = 0;
    // Two passes over layers 1 and up. scaleCount is the total number of computed rows, one row
    // scale each. widest is the largest input width, so the row buffer can hold any row.
    for (uint32_t l = 1; l < count; ++l) {
        scaleCount += rowsOf(src->layerSizes[l], src->layerFlags[l]);
        if (src->layerSizes[l - 1] > widest)
            widest = src->layerSizes[l - 1];
    }
    // rowScaleCount is 16 bits wide, so integer targets with more rows are refused before anything
    // is allocated.
    if (Kind<Dst>::integer && scaleCount > UINT16_MAX)
        return nullptr;
    Dst *dst = newRecord<Dst>();
    double *row = newArray<double>(widest);
    if (dst == nullptr || (widest != 0 && row == nullptr)) {
        dbFree(dst);
        dbFree(row);
        return nullptr;
    }
    dst->layerCount = src->layerCount;
    dst->weightCount = src->weightCount;
    dst->layerSizes = copyOf(src->layerSizes, count);
    dst->layerFlags = copyOf(src->layerFlags, count);
    dst->weights = newArray<typename Kind<Dst>::Weight>(src->weightCount);
    if constexpr (Kind<Dst>::integer) {
        dst->rowScaleCount = static_cast<uint16_t>(scaleCount);
        dst->rowScales = newArray<uint16_t>(scaleCount);
    }
    // Only the last layer's activation changes with the kind; every other layer keeps the source
    // flags copied above.
    if (count != 0)
        dst->layerFlags[count - 1] = lastLayerFlags(src->layerFlags[count - 1], Kind<Src>::integer, Kind<Dst>::integer);
    // w walks the weights and r the rows in the same row-major order as weightsOf. For sizes
    // {4,3,2}, layer 1's rows take w = 0, 4, 8 and r = 0..2. Layer 2's rows take w = 12, 15 and r
    // = 3, 4.
    uint64_t w = 0;
    uint64_t r = 0;
    for (uint32_t l = 1; l < count; ++l) {
        const uint32_t width = src->layerSizes[l - 1];
        const uint32_t n = rowsOf(src->layerSizes[l], src->layerFlags[l]);
        for (uint32_t k = 0; k < n; ++k, ++r, w += width) {
            uint16_t scale = 0;
            // A float source leaves scale at 0, which realWeight ignores.
            if constexpr (Kind<Src>::integer)
                scale = src->rowScales[r];
            for (uint32_t i = 0; i < width; ++i)
                row[i] = realWeight<Src>(src->weights[w + i], scale);
            if constexpr (Kind<Dst>::integer) {
                // The new scale is chosen from the row's real values, then each weight is
                // quantised against that scale.
                dst->rowScales[r] = networksRowScale(row, width);
                for (uint32_t i = 0; i < width; ++i)
                    dst->weights[w + i] = quantised<Dst>(row[i], dst->rowScales[r]);
            } else {
                for (uint32_t i = 0; i < width; ++i)
                    dst->weights[w + i] = static_cast<float>(row[i]);
            }
        }
    }
    // What is left after the computed rows is copied value by value. It is neither rescaled nor
    // given a row scale. Integer targets clamp and truncate these values to their limit.
    for (; w < src->weightCount; ++w) {
        if constexpr (Kind<Dst>::integer)
            dst->weights[w] = static_cast<typename Kind<Dst>::Weight>(
                truncated(static_cast<double>(src->weights[w]), Kind<Dst>::limit));
        else
            dst->weights[w] = static_cast<float>(src->weights[w]);
    }
    dbFree(row);
    return dst;
}

template <typename Net> dnnEvaluator *convertedEvaluator(const Net *net, uint32_t kind)
{
    // The result is owned by its new evaluator, and an unknown kind gives null. A failed
    // conversion passes null to owningEvaluator, which then also gives null.
    switch (kind) {
    case DNN_KIND_S8:
        return owningEvaluator(converted<dnnS8Net>(net));
    case DNN_KIND_FLOAT:
        return owningEvaluator(converted<dnnFloatNet>(net));
    case DNN_KIND_S16:
        return owningEvaluator(converted<dnnS16Net>(net));
    default:
        return nullptr;
    }
}

} // namespace builders

extern "C" {

uint32_t dnnCountWeights(const dnnS8Net *net)
{
    return builders::countWeights(net);
}

uint32_t dnnCountWeightsS16(const dnnS16Net *net)
{
    return builders::countWeights(net);
}

uint32_t dnnCountWeightsFloat(const dnnFloatNet *net)
{
    return builders::countWeights(net);
}

dnnFloatNet *dnnCreateRandomFloat(uint32_t count, const uint32_t *sizes, const uint32_t *codes,
                                  const uint32_t *biasFlags, uint32_t seed)
{
    namespace b = builders;
    // Refuses any count over 16 bits, and missing arrays when there is any layer.
    if (count > UINT16_MAX || (count != 0 && (sizes == nullptr || codes == nullptr || biasFlags == nullptr)))
        return nullptr;
    // Each layer needs a 16-bit size and an activation code no higher than DNN_LOG_SOFTMAX. A bias
    // slot needs a size of at least 1.
    for (uint32_t l = 0; l < count; ++l)
        if (sizes[l] > UINT16_MAX || codes[l] > DNN_LOG_SOFTMAX || (biasFlags[l] != 0 && sizes[l] == 0))
            return nullptr;
    dnnFloatNet *net = b::newRecord<dnnFloatNet>();
    if (net == nullptr)
        return nullptr;
    net->layerCount = static_cast<uint16_t>(count);
    net->layerSizes = b::newArray<uint16_t>(count);
    net->layerFlags = b::newArray<uint8_t>(count);
    for (uint32_t l = 0; l < count; ++l) {
        net->layerSizes[l] = static_cast<uint16_t>(sizes[l]);
        // The flags byte is the activation code plus the bias bit.
        net->layerFlags[l] = static_cast<uint8_t>(codes[l] + (biasFlags[l] != 0 ? DNN_BIAS_SLOT : 0));
    }
    // A total too large for the 32-bit weightCount frees the partly built net and gives null.
    const uint64_t weights = count < 2 ? 0 : b::weightsOf(count, net->layerSizes, net->layerFlags);
    if (weights > UINT32_MAX) {
        dnnFreeFloat(net);
        return nullptr;
    }
    net->weightCount = static_cast<uint32_t>(weights);
    net->weights = b::newArray<float>(weights);
    srandomRecord *generator = srandomCreate(seed);
    float *w = net->weights;
    for (uint32_t l = 1; l < count; ++l) {
        // Each draw is scaled by 2/1073741824, shifted down by 1 and divided by spread, which is
        // the square root of the fan-in over 3. A fan-in of 9 gives spread 1, and a fan-in of 36
        // gives spread 2, which halves the weights.
        const double spread = std::sqrt(static_cast<double>(sizes[l - 1])) / 3.0;
        const uint64_t n = static_cast<uint64_t>(b::rowsOf(net->layerSizes[l], net->layerFlags[l])) * sizes[l - 1];
        // The rows are filled in weightsOf order, so w ends exactly at the end of the array.
        for (uint64_t i = 0; i < n; ++i)
            *w++ = static_cast<float>((2.0 * srandomNext(generator) / 1073741824.0 - 1.0) / spread);
    }
    srandomDestroy(generator);
    return net;
}

dnnS8Net *dnnFloatToS8(const dnnFloatNet *net)
{
    // Null when the float net fails its validity check or the row count is too large for 16-bit
    // scales.
    return builders::converted<dnnS8Net>(net);
}

dnnEvaluator *dnnEvalClone(const dnnEvaluator *evaluator)
{
    namespace b = builders;
    if (evaluator == nullptr)
        return nullptr;
    // evaluator->net is read as the kind's own net type. The clone owns a deep copy, so freeing
    // either evaluator leaves the other intact. Unknown kinds give null.
    switch (evaluator->kind) {
    case DNN_KIND_S8:
        return b::owningEvaluator(b::deepCopy(static_cast<const dnnS8Net *>(evaluator->net)));
    case DNN_KIND_FLOAT:
        return b::owningEvaluator(b::deepCopy(static_cast<const dnnFloatNet *>(evaluator->net)));
    case DNN_KIND_S16:
        return b::owningEvaluator(b::deepCopy(static_cast<const dnnS16Net *>(evaluator->net)));
    default:
        return nullptr;
    }
}

dnnEvaluator *dnnConvertKind(const dnnEvaluator *evaluator, uint32_t kind)
{
    namespace b = builders;
    // Target kind codes above DNN_KIND_S16 are refused.
    if (evaluator == nullptr || kind > DNN_KIND_S16)
        return nullptr;
    // A request for the same kind is a plain deep copy, with no round trip through real values.
    if (kind == evaluator->kind)
        return dnnEvalClone(evaluator);
    switch (evaluator->kind) {
    case DNN_KIND_S8:
        return b::convertedEvaluator(static_cast<const dnnS8Net *>(evaluator->net), kind);
    case DNN_KIND_FLOAT:
        return b::convertedEvaluator(static_cast<const dnnFloatNet *>(evaluator->net), kind);
    case DNN_KIND_S16:
        return b::convertedEvaluator(static_cast<const dnnS16Net *>(evaluator->net), kind);
    default:
        return nullptr;
    }
}
}
