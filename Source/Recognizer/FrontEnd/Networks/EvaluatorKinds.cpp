// The network evaluator over the three stored kinds: record checks, creation, the per-kind layer walks and the
// conversions of the input and output vectors, the net's hand-over and release, and the accessors.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <stdint.h>

namespace evaluator_kinds {

// The layer description every kind shares.
struct Shape {
    // Number of layers, layer 0 being the input. Each layer's values sit one after another in the
    // evaluator's scratch, so the offset of layer l is the sum of sizes[0..l-1].
    uint32_t count;
    const uint16_t *sizes;
    const uint8_t *flags;
};

// The dot-product kernels, chosen on first use; concurrent first uses store the same kernel.
std::atomic<dotS16S8Kernel> vipc{nullptr};
std::atomic<dotFloatKernel> floatDotKernel{nullptr};

// The kernel held in slot, chosen with vector units allowed on first use.
template <typename Kernel> inline Kernel chosen(std::atomic<Kernel> &slot, Kernel (*select)(int32_t))
{
    // Racing first calls each call select(1) and store whatever it returns. In the shown
    // selectors, select(1) gives the vector kernel only when detectSimd() also reports support,
    // and the generic kernel otherwise.
    Kernel k = slot.load(std::memory_order_relaxed);
    if (k == nullptr) {
        k = select(1);
        slot.store(k, std::memory_order_relaxed);
    }
    return k;
}

// 1 when the layer's last stored value is a bias input rather than a computed row. The layer walks
// write a constant 1 into it (4096 in Q12) before the next layer reads it.
inline uint32_t biasSlot(uint8_t flags)
{
    return (flags & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
}

// The rows layer l computes: its size less its bias slot.
uint32_t rows(const Shape &s, uint32_t l)
{
    // For example, a size of 257 with the bias flag gives 256 rows. shapeNeeds rejects any size
    // smaller than its bias slot, so this subtraction cannot wrap for a validated net.
    return s.sizes[l] - biasSlot(s.flags[l]);
}

template <typename Net> Shape shapeOf(const Net *net)
{
    return {net->layerCount, net->layerSizes, net->layerFlags};
}

// An unknown kind yields an empty shape, so the accessors and conversions see zero layers and read
// or write no values.
Shape shapeOf(const dnnEvaluator *e)
{
    switch (e->kind) {
    case DNN_KIND_S8:
        return shapeOf(static_cast<const dnnS8Net *>(e->net));
    case DNN_KIND_FLOAT:
        return shapeOf(static_cast<const dnnFloatNet *>(e->net));
    case DNN_KIND_S16:
        return shapeOf(static_cast<const dnnS16Net *>(e->net));
    default:
        return {0, nullptr, nullptr};
    }
}

// 64-bit, so the sum of up to 2^32 sixteen-bit sizes cannot overflow.
uint64_t sumOfSizes(const Shape &s)
{
    uint64_t n = 0;
    for (uint32_t l = 0; l < s.count; ++l)
        n += s.sizes[l];
    return n;
}

// The largest row count of a log-softmax layer: the 32-bit temporary the integer kinds keep after the activations.
uint64_t softmaxRows(const Shape &s)
{
    uint64_t n = 0;
    // Starts at 1 because layer 0 is the input and carries no activation.
    for (uint32_t l = 1; l < s.count; ++l)
        if ((s.flags[l] & DNN_ACTIVATION_MASK) == DNN_LOG_SOFTMAX && rows(s, l) > n)
            n = rows(s, l);
    return n;
}

// The weights and row scales a shape reads, and whether every bias slot has room in its layer; false on a
// malformed layer description.
bool shapeNeeds(const Shape &s, uint64_t *weights, uint64_t *scales)
{
    *weights = 0;
    *scales = 0;
    // A net without layers is accepted and reads nothing.
    if (s.count == 0)
        return true;
    if (s.sizes == nullptr || s.flags == nullptr)
        return false;
    // Checked before the weight loop so that rows() never wraps below zero.
    for (uint32_t l = 0; l < s.count; ++l)
        if (s.sizes[l] < biasSlot(s.flags[l]))
            return false;
    // Each row of layer l reads every stored value of layer l-1, its bias slot included. Example:
    // sizes {40, 257, 10} with bias slots on layers 0 and 1 gives 256*40 + 10*257 = 12810 weights
    // and 256 + 10 = 266 scales.
    for (uint32_t l = 1; l < s.count; ++l) {
        *weights += static_cast<uint64_t>(rows(s, l)) * s.sizes[l - 1];
        *scales += rows(s, l);
    }
    return true;
}

template <typename Net> bool integerNetValid(const Net *net)
{
    if (net == nullptr)
        return false;
    uint64_t weights = 0;
    uint64_t scales = 0;
    if (!shapeNeeds(shapeOf(net), &weights, &scales))
        return false;
    // The stored arrays may be longer than the shape needs. A null array is allowed only when
    // nothing is read from it.
    return weights <= net->weightCount && scales <= net->rowScaleCount && (weights == 0 || net->weights != nullptr) &&
           (scales == 0 || net->rowScales != nullptr);
}

// floor(v) limited to lo..32767; NaN gives 0.
int16_t floorLimited(double v, double lo)
{
    const double f = std::floor(v);
    // Only NaN compares unequal to itself.
    if (!(f == f))
        return 0;
    // Clamped while still a double, because converting an out-of-range double to int16_t is
    // undefined.
    return static_cast<int16_t>(f < lo ? lo : (f > 32767.0 ? 32767.0 : f));
}

// Q12 of a float input: floor(x x 4096 + 0.5), the product in single precision, saturated to +-32767.
int16_t q12(float x)
{
    // Example: 0.5f gives 2048.5, which floors to 2048; -1e9f saturates to -32767.
    return floorLimited(static_cast<double>(x * 4096.0f) + 0.5, -32767.0);
}

// A 16-bit activation of a row value v by the layer's code (the log-softmax is applied over the layer afterwards:
// here it only saturates v). Codes 5 to 7 are not defined and give 0.
inline int16_t integerActivation(int32_t v, uint32_t code)
{
    switch (code) {
    case DNN_SIGMOID:
        return dnnSigmoidLookup(v, slut);
    case DNN_LOG_SIGMOID: {
        // The lookup gets the larger of v/4 (arithmetic shift) and DNN_LOG_FLOOR.
        const int32_t below = (v >> 2) > DNN_LOG_FLOOR ? (v >> 2) : DNN_LOG_FLOOR;
        return dnnLogSigmoidLookup(v, llut, below);
    }
    case DNN_RECTIFIER:
        // Negative values become 0, and large values saturate at 32767.
        return static_cast<int16_t>(v < 0 ? 0 : (v > 32767 ? 32767 : v));
    case DNN_LINEAR:
        // Unlike the log-softmax case, the lower limit here is -32767.
        return static_cast<int16_t>(v < -32767 ? -32767 : (v > 32767 ? 32767 : v));
    case DNN_LOG_SOFTMAX:
        return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    default:
        return 0;
    }
}

// The Q10 log-softmax of a layer's stored values over its wanted rows; e is the 32-bit temporary (one per row).
void integerLogSoftmax(int16_t *out, uint32_t n, const uint8_t *mask, int32_t *e)
{
    // m starts at 0, so the shift subtracts at least 0. Rows with a zero mask take no part in the
    // maximum.
    int32_t m = 0;
    for (uint32_t r = 0; r < n; ++r)
        if ((mask == nullptr || mask[r] != 0) && out[r] > m)
            m = out[r];
    int32_t sum = 0;
    for (uint32_t r = 0; r < n; ++r) {
        // Masked rows get 0, add nothing to the sum and therefore end at DNN_LOG_FLOOR.
        e[r] = (mask == nullptr || mask[r] != 0) ? dnnExpQ11(out[r] - m) : 0;
        sum += e[r];
    }
    for (uint32_t r = 0; r < n; ++r)
        out[r] = static_cast<int16_t>(sum > 0 && e[r] > 0 ? dnnLogQ13((e[r] * 8192) / sum) >> 3 : DNN_LOG_FLOOR);
}

// A row value of the 8-bit kind through the chosen kernel, of the 16-bit kind in line with the generic kernel.
inline int32_t rowValue(const int16_t *in, const int8_t *w, uint32_t n, uint16_t scale)
{
    // The kernels shown reduce the sum as ((sum >> 7) * scale) >> 9 for 8-bit weights. For 16-bit
    // weights the shift is 12 instead of 7.
    return chosen(vipc, selectDotS16S8)(in, w, n, scale);
}

inline int32_t rowValue(const int16_t *in, const int16_t *w, uint32_t n, uint16_t scale)
{
    return dotS16S16Generic(in, w, n, scale);
}

// The layer walk of the integer kinds over Q12 activations.
template <typename Net> void integerEvaluate(dnnEvaluator *e, const uint8_t *mask)
{
    const auto *net = static_cast<const Net *>(e->net);
    const Shape s = shapeOf(net);
    auto *in = static_cast<int16_t *>(e->scratch);
    // The offset is the activation bytes rounded up to 4, for example 307 values giving 614 bytes
    // and an offset of 616. It must match the layout dnnEvalCreate allocates.
    auto *softmaxTemp = reinterpret_cast<int32_t *>(static_cast<uint8_t *>(e->scratch) +
                                                    ((sumOfSizes(s) * sizeof(int16_t) + 3) & ~uint64_t{3}));
    // Weights and scales are consumed layer after layer and row after row, so neither pointer is
    // reset between layers.
    const auto *w = net->weights;
    const uint16_t *scale = net->rowScales;
    for (uint32_t l = 1; l < s.count; ++l) {
        const uint32_t width = s.sizes[l - 1];
        // in points at layer l-1's first value, so layer l starts width values later.
        int16_t *out = in + width;
        // Written on every run and just before the layer reads it. The input conversion writes
        // only rows(s, 0) values, and the previous layer writes only its rows, so the bias slot is
        // never filled otherwise.
        if (biasSlot(s.flags[l - 1]) != 0)
            in[width - 1] = 4096;
        const uint32_t n = rows(s, l);
        const uint32_t code = s.flags[l] & DNN_ACTIVATION_MASK;
        // The mask applies only to the output layer; hidden rows are always computed.
        const uint8_t *wanted = l + 1 == s.count ? mask : nullptr;
        // For log-sigmoid, skipped rows get the log floor; for other codes they get 0. For
        // log-softmax a skipped row ends at the floor anyway, since integerLogSoftmax gives it no
        // share.
        const int16_t skipped = code == DNN_LOG_SIGMOID ? DNN_LOG_FLOOR : 0;
        // w and scale advance for skipped rows too, so later rows stay aligned with their weights.
        for (uint32_t r = 0; r < n; ++r, w += width, ++scale)
            out[r] = wanted != nullptr && wanted[r] == 0 ? skipped
                                                         : integerActivation(rowValue(in, w, width, *scale), code);
        if (code == DNN_LOG_SOFTMAX)
            integerLogSoftmax(out, n, wanted, softmaxTemp);
        in = out;
    }
}

// A float activation; codes 5 to 7 are not defined and give 0.
float floatActivation(float x, uint32_t code)
{
    switch (code) {
    case DNN_SIGMOID:
    case DNN_LOG_SIGMOID: {
        // The clamp to ±100 keeps the double exp finite. Log-sigmoid also yields the plain sigmoid
        // here; the log is taken by dnnFloatOutput for the log formats.
        const float c = x < -100.0f ? -100.0f : (x > 100.0f ? 100.0f : x);
        return static_cast<float>(1.0 / (std::exp(-static_cast<double>(c)) + 1.0));
    }
    case DNN_RECTIFIER:
        return x > 0.0f ? x : 0.0f;
    case DNN_LINEAR:
    case DNN_LOG_SOFTMAX:
        return x;
    default:
        return 0.0f;
    }
}

// exp(x - m) over the layer, m the larger of 0 and its largest value; not divided by the sum.
void floatSoftmax(float *out, uint32_t n)
{
    // Example: {1, 3} gives m = 3 and the values {e^-2, 1}.
    float m = 0.0f;
    for (uint32_t r = 0; r < n; ++r)
        if (out[r] > m)
            m = out[r];
    for (uint32_t r = 0; r < n; ++r)
        out[r] = std::exp(out[r] - m);
}

// Frees only the scratch and the record; dnnDestroy frees the net itself when it is owned.
void freeScratchAndRecord(dnnEvaluator *e)
{
    dbFree(e->scratch);
    dbFree(e);
}

template <typename Net> void freeIntegerNet(Net *net)
{
    if (net == nullptr)
        return;
    dbFree(net->layerSizes);
    dbFree(net->layerFlags);
    dbFree(net->rowScales);
    dbFree(net->weights);
    dbFree(net);
}

// The first layer's input values, the bias slot left out; 0 for a net without layers.
uint32_t inputCount(const Shape &s)
{
    // The bias slot is left out because the walk writes it.
    return s.count == 0 ? 0 : rows(s, 0);
}

// The full size of the last layer, including any bias slot.
uint32_t lastSize(const Shape &s)
{
    return s.count == 0 ? 0 : s.sizes[s.count - 1];
}

// Where the last layer's activations start in scratch, in values.
uint64_t lastLayerStart(const Shape &s)
{
    // Example: sizes {40, 257, 10} give a sum of 307 and a start of 297.
    return s.count == 0 ? 0 : sumOfSizes(s) - s.sizes[s.count - 1];
}

} // namespace evaluator_kinds

extern "C" {

int32_t dnnS8NetValid(const dnnS8Net *net)
{
    return evaluator_kinds::integerNetValid(net) ? 1 : 0;
}

int32_t dnnS16NetValid(const dnnS16Net *net)
{
    return evaluator_kinds::integerNetValid(net) ? 1 : 0;
}

// A float net has no row scales, so only the weights are checked against the shape.
int32_t dnnFloatNetValid(const dnnFloatNet *net)
{
    if (net == nullptr)
        return 0;
    uint64_t weights = 0;
    uint64_t scales = 0;
    if (!evaluator_kinds::shapeNeeds(evaluator_kinds::shapeOf(net), &weights, &scales))
        return 0;
    return weights <= net->weightCount && (weights == 0 || net->weights != nullptr) ? 1 : 0;
}

// Only the first non-null net is used, in the order 8-bit, 16-bit, float; the others are ignored.
dnnEvaluator *dnnEvalCreate(dnnS8Net *s8Net, dnnS16Net *s16Net, dnnFloatNet *floatNet)
{
    namespace k = evaluator_kinds;
    // The record is filled locally and copied into allocated memory only after both allocations
    // succeed.
    dnnEvaluator e{};
    k::Shape s{};
    if (s8Net != nullptr) {
        // An invalid net yields nullptr and is left to the caller.
        if (dnnS8NetValid(s8Net) == 0)
            return nullptr;
        e = {DNN_KIND_S8, 0, s8Net, nullptr, dnnS8Evaluate, dnnFixedInput, dnnFixedOutput, dnnEvalFreeS8};
        s = k::shapeOf(s8Net);
    } else if (s16Net != nullptr) {
        if (dnnS16NetValid(s16Net) == 0)
            return nullptr;
        e = {DNN_KIND_S16, 0, s16Net, nullptr, dnnS16Evaluate, dnnFixedInput, dnnFixedOutput, dnnEvalFreeS16};
        s = k::shapeOf(s16Net);
    } else if (floatNet != nullptr) {
        if (dnnFloatNetValid(floatNet) == 0)
            return nullptr;
        e = {DNN_KIND_FLOAT, 0, floatNet, nullptr, dnnFloatEvaluate, dnnFloatInput, dnnFloatOutput, dnnEvalFreeFloat};
        s = k::shapeOf(floatNet);
    } else {
        return nullptr;
    }
    // Integer kinds keep the log-softmax's 32-bit temporary after the activations, 4-byte aligned.
    const uint64_t bytes = e.kind == DNN_KIND_FLOAT
                               ? k::sumOfSizes(s) * sizeof(float)
                               : ((k::sumOfSizes(s) * sizeof(int16_t) + 3) & ~uint64_t{3}) +
                                     k::softmaxRows(s) * sizeof(int32_t);
    auto *evaluator = static_cast<dnnEvaluator *>(dbMalloc(sizeof(dnnEvaluator)));
    // One byte is allocated for a net without layers, so that a null result always means failure.
    e.scratch = dbMalloc(bytes == 0 ? 1 : bytes);
    if (evaluator == nullptr || e.scratch == nullptr) {
        dbFree(evaluator);
        dbFree(e.scratch);
        return nullptr;
    }
    // Zero-filled, so values that no conversion writes start at 0.
    std::memset(e.scratch, 0, bytes == 0 ? 1 : bytes);
    *evaluator = e;
    return evaluator;
}

uint32_t dnnEvalRun(dnnEvaluator *evaluator, const dnnVector *input, dnnVector *output, const uint8_t *mask)
{
    if (evaluator == nullptr || input == nullptr)
        return 1;
    // The input conversion fills layer 0, evaluate fills each later layer from it, and the output
    // conversion reads the last layer. A nonzero input code stops the run before evaluating.
    const uint32_t code = evaluator->convertInput(evaluator, input);
    if (code != 0)
        return code;
    evaluator->evaluate(evaluator, mask);
    // With no output vector, the net is still evaluated and 0 is returned.
    return output != nullptr ? evaluator->convertOutput(evaluator, output) : 0;
}

void dnnS8Evaluate(dnnEvaluator *evaluator, const uint8_t *mask)
{
    evaluator_kinds::integerEvaluate<dnnS8Net>(evaluator, mask);
}

void dnnS16Evaluate(dnnEvaluator *evaluator, const uint8_t *mask)
{
    evaluator_kinds::integerEvaluate<dnnS16Net>(evaluator, mask);
}

void dnnFloatEvaluate(dnnEvaluator *evaluator, const uint8_t *mask)
{
    namespace k = evaluator_kinds;
    const auto *net = static_cast<const dnnFloatNet *>(evaluator->net);
    const k::Shape s = k::shapeOf(net);
    // This follows the same walk as integerEvaluate, but with a constant 1.0 in the bias slot, no
    // row scales, and 0 for masked rows.
    const dotFloatKernel dot = k::chosen(k::floatDotKernel, selectDotFloat);
    auto *in = static_cast<float *>(evaluator->scratch);
    const float *w = net->weights;
    for (uint32_t l = 1; l < s.count; ++l) {
        const uint32_t width = s.sizes[l - 1];
        float *out = in + width;
        if (k::biasSlot(s.flags[l - 1]) != 0)
            in[width - 1] = 1.0f;
        const uint32_t n = k::rows(s, l);
        const uint32_t code = s.flags[l] & DNN_ACTIVATION_MASK;
        const uint8_t *wanted = l + 1 == s.count ? mask : nullptr;
        for (uint32_t r = 0; r < n; ++r, w += width)
            out[r] = wanted != nullptr && wanted[r] == 0 ? 0.0f : k::floatActivation(dot(w, in, width), code);
        if (code == DNN_LOG_SOFTMAX)
            k::floatSoftmax(out, n);
        in = out;
    }
}

uint32_t dnnFixedInput(dnnEvaluator *evaluator, const dnnVector *input)
{
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    const uint32_t n = evaluator_kinds::inputCount(s);
    auto *out = static_cast<int16_t *>(evaluator->scratch);
    // S16 input is taken as already Q12, while float input is converted through q12. Probability
    // formats are rejected with 1. Other formats return 0 and leave the scratch as it was.
    switch (input->format) {
    case DNN_VECTOR_S16:
        if (n != 0)
            std::memcpy(out, input->values, n * sizeof(int16_t));
        return 0;
    case DNN_VECTOR_FLOAT:
        for (uint32_t i = 0; i < n; ++i)
            out[i] = evaluator_kinds::q12(static_cast<const float *>(input->values)[i]);
        return 0;
    case DNN_VECTOR_S16_PROBABILITIES:
    case DNN_VECTOR_FLOAT_PROBABILITIES:
        return 1;
    default:
        return 0;
    }
}

uint32_t dnnFloatInput(dnnEvaluator *evaluator, const dnnVector *input)
{
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    const uint32_t n = evaluator_kinds::inputCount(s);
    auto *out = static_cast<float *>(evaluator->scratch);
    switch (input->format) {
    case DNN_VECTOR_S16:
        for (uint32_t i = 0; i < n; ++i)
            out[i] = static_cast<const int16_t *>(input->values)[i] / 4096.0f;
        return 0;
    case DNN_VECTOR_FLOAT:
        if (n != 0)
            std::memcpy(out, input->values, n * sizeof(float));
        return 0;
    case DNN_VECTOR_S16_PROBABILITIES:
    case DNN_VECTOR_FLOAT_PROBABILITIES:
        return 1;
    default:
        return 0;
    }
}

uint32_t dnnFixedOutput(dnnEvaluator *evaluator, dnnVector *output)
{
    namespace k = evaluator_kinds;
    const k::Shape s = k::shapeOf(evaluator);
    const uint32_t n = k::lastSize(s);
    const int16_t *v = static_cast<const int16_t *>(evaluator->scratch) + k::lastLayerStart(s);
    // The last layer holds Q10 values. Example: -1024 gives -1.0f as a float, and 377 as an S16
    // probability (exp(-1) * 1024 + 0.5 = 377.2, floored). Unknown formats write nothing.
    switch (output->format) {
    case DNN_VECTOR_S16:
        if (n != 0)
            memcpy_c(output->values, v, n * sizeof(int16_t));
        break;
    case DNN_VECTOR_FLOAT:
        for (uint32_t i = 0; i < n; ++i)
            static_cast<float *>(output->values)[i] = v[i] / 1024.0f;
        break;
    case DNN_VECTOR_S16_PROBABILITIES:
        for (uint32_t i = 0; i < n; ++i)
            static_cast<int16_t *>(output->values)[i] = k::floorLimited(std::exp(v[i] / 1024.0) * 1024.0 + 0.5, 0.0);
        break;
    case DNN_VECTOR_FLOAT_PROBABILITIES:
        for (uint32_t i = 0; i < n; ++i)
            static_cast<float *>(output->values)[i] = static_cast<float>(std::exp(v[i] / 1024.0));
        break;
    default:
        break;
    }
    return 0;
}

uint32_t dnnFloatOutput(dnnEvaluator *evaluator, dnnVector *output)
{
    namespace k = evaluator_kinds;
    const k::Shape s = k::shapeOf(evaluator);
    const uint32_t n = k::lastSize(s);
    // Formats above DNN_VECTOR_FLOAT_PROBABILITIES write nothing.
    if (output->format > DNN_VECTOR_FLOAT_PROBABILITIES)
        return 0;
    float *v = static_cast<float *>(evaluator->scratch) + k::lastLayerStart(s);
    // S16 and FLOAT take the natural log; the probability formats keep the values. Example: 0.5
    // gives floor(-0.693 * 1024) = -710 as S16, and 512 as an S16 probability.
    const bool logs = output->format == DNN_VECTOR_S16 || output->format == DNN_VECTOR_FLOAT;
    for (uint32_t i = 0; i < n; ++i) {
        // NaN is raised with the values below the floor.
        if (!(v[i] >= 1e-5f))
            v[i] = 1e-5f;
        if (logs)
            v[i] = std::log(v[i]);
        if (output->format == DNN_VECTOR_S16 || output->format == DNN_VECTOR_S16_PROBABILITIES)
            static_cast<int16_t *>(output->values)[i] = k::floorLimited(static_cast<double>(v[i]) * 1024.0, -32768.0);
        else
            static_cast<float *>(output->values)[i] = v[i];
    }
    return 0;
}

void dnnEvalFreeS8(dnnEvaluator *evaluator)
{
    // Stored as the record's free hook; all three kinds share the same release of scratch and
    // record.
    evaluator_kinds::freeScratchAndRecord(evaluator);
}

void dnnEvalFreeFloat(dnnEvaluator *evaluator)
{
    evaluator_kinds::freeScratchAndRecord(evaluator);
}

void dnnEvalFreeS16(dnnEvaluator *evaluator)
{
    evaluator_kinds::freeScratchAndRecord(evaluator);
}

void *dnnGetC(dnnEvaluator *evaluator, int32_t take)
{
    // take == 0 only lends the net. A nonzero take hands it over once: ownership is cleared so
    // that dnnDestroy no longer frees the net, and a second take returns nullptr.
    if (evaluator == nullptr || evaluator->kind > DNN_KIND_S16)
        return nullptr;
    if (take == 0)
        return evaluator->net;
    if (evaluator->owns == 0)
        return nullptr;
    evaluator->owns = 0;
    return evaluator->net;
}

void dnnFreeType0(dnnS8Net *net)
{
    evaluator_kinds::freeIntegerNet(net);
}

void dnnFreeS16(dnnS16Net *net)
{
    evaluator_kinds::freeIntegerNet(net);
}

void dnnFreeFloat(dnnFloatNet *net)
{
    if (net == nullptr)
        return;
    dbFree(net->layerSizes);
    dbFree(net->layerFlags);
    dbFree(net->weights);
    dbFree(net);
}

void dnnDestroy(dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return;
    // The net is freed only while the evaluator still owns it.
    if (evaluator->owns != 0) {
        switch (evaluator->kind) {
        case DNN_KIND_S8:
            dnnFreeType0(static_cast<dnnS8Net *>(evaluator->net));
            break;
        case DNN_KIND_FLOAT:
            dnnFreeFloat(static_cast<dnnFloatNet *>(evaluator->net));
            break;
        case DNN_KIND_S16:
            dnnFreeS16(static_cast<dnnS16Net *>(evaluator->net));
            break;
        default:
            break;
        }
    }
    // The hook frees the scratch as well as the record; without a hook, only the record is freed.
    if (evaluator->free != nullptr)
        evaluator->free(evaluator);
    else
        dbFree(evaluator);
}

uint32_t dnnGetKind(const dnnEvaluator *evaluator)
{
    // A null evaluator or a kind above DNN_KIND_S16 gives 0.
    return evaluator != nullptr && evaluator->kind <= DNN_KIND_S16 ? evaluator->kind : 0;
}

uint32_t dnnNumOutputs(const dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return 0;
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    // The bias slot is excluded here, unlike the count lastSize gives.
    return s.count == 0 ? 0 : evaluator_kinds::rows(s, s.count - 1);
}

uint32_t dnnNumInputs(const dnnEvaluator *evaluator)
{
    if (evaluator == nullptr)
        return 0;
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    // Unlike inputCount, this includes layer 0's bias slot.
    return s.count == 0 ? 0 : s.sizes[0];
}

uint32_t dnnGetLayerSizes(const dnnEvaluator *evaluator, const uint16_t **sizes)
{
    if (evaluator == nullptr || sizes == nullptr)
        return 0;
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    *sizes = s.sizes;
    return s.count;
}

uint32_t dnnGetLayerFlags(const dnnEvaluator *evaluator, const uint8_t **flags)
{
    if (evaluator == nullptr || flags == nullptr)
        return 0;
    const evaluator_kinds::Shape s = evaluator_kinds::shapeOf(evaluator);
    *flags = s.flags;
    return s.count;
}

uint32_t dnnScratchBytes(const dnnEvaluator *evaluator)
{
    if (evaluator == nullptr || evaluator->kind > DNN_KIND_S16)
        return 8;
    const uint64_t unit = evaluator->kind == DNN_KIND_FLOAT ? sizeof(float) : sizeof(int16_t);
    // Counts the activations plus 8 bytes; the log-softmax temporary and the alignment added by
    // dnnEvalCreate are not included.
    return static_cast<uint32_t>(evaluator_kinds::sumOfSizes(evaluator_kinds::shapeOf(evaluator)) * unit + 8);
}
}
