// Joining two networks into one that scores both output sets in one pass, the mask of the leading layers two
// networks share, and cutting chosen inputs out of a network's first layer.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_join.h>

#include <cstdio>
#include <cstring>
#include <stdint.h>
#include <type_traits>
#include <vector>

namespace concat {

template <typename Net> constexpr bool kHasScales = !std::is_same_v<Net, dnnFloatNet>;

uint32_t biasOf(uint8_t flags)
{
    return (flags & DNN_BIAS_SLOT) != 0 ? 1u : 0u;
}

// The units a layer computes (or, for the input layer, takes in): its size less its bias slot.
uint32_t unitsOf(uint16_t size, uint8_t flags)
{
    return size > biasOf(flags) ? size - biasOf(flags) : 0;
}

bool shares(uint32_t mask, uint32_t layer)
{
    return layer < 16 && (mask & (1u << layer)) != 0;
}

// The mask with every bit below its highest set bit set too, so the shared layers form a prefix.
uint32_t closedDownward(uint16_t mask)
{
    uint32_t closed = mask;
    for (uint32_t bit = 15; bit > 0; --bit)
        if ((closed & (1u << bit)) != 0)
            closed |= 1u << (bit - 1);
    return closed;
}

// The number of layers the mask shares.
uint32_t sharedLayers(uint32_t closedMask)
{
    uint32_t n = 0;
    while (shares(closedMask, n))
        ++n;
    return n;
}

// Whether the evaluator's net holds everything its layer sizes call for; false for a kind not handled.
bool holdsValidNet(const dnnEvaluator *evaluator)
{
    switch (evaluator->kind) {
    case DNN_KIND_S8:
        return dnnS8NetValid(static_cast<const dnnS8Net *>(evaluator->net)) != 0;
    case DNN_KIND_FLOAT:
        return dnnFloatNetValid(static_cast<const dnnFloatNet *>(evaluator->net)) != 0;
    case DNN_KIND_S16:
        return dnnS16NetValid(static_cast<const dnnS16Net *>(evaluator->net)) != 0;
    default:
        return false;
    }
}

// Appends values to a block of fixed capacity, counting what would not fit so that a miscount is reported instead
// of written past the end.
template <typename T> struct Writer {
    T *at;
    uint64_t capacity;
    uint64_t written = 0;

    void put(T v)
    {
        if (written < capacity)
            at[written] = v;
        ++written;
    }
    void put(const T *values, uint64_t n)
    {
        for (uint64_t i = 0; i < n; ++i)
            put(values[i]);
    }
    void zeros(uint64_t n)
    {
        for (uint64_t i = 0; i < n; ++i)
            put(T{});
    }
};

// One layer of the combined network: its size and flags, and how its units came from a and b.
struct Layer {
    bool shared;
    uint32_t unitsA, unitsB; // units of a and of b in the combined layer (unitsB is 0 when shared)
    uint32_t biasA, biasB;   // bias slots of a's and b's layer
    uint32_t bias;           // bias slot of the combined layer
    uint8_t flags;
};

template <typename Net> using WeightOf = std::remove_pointer_t<decltype(Net::weights)>;

// The combined layer plan; false when a layer cannot be combined (shared layers of different sizes or flags,
// differing activation codes outside the shared layers, a size past 16 bits).
template <typename Net> bool planLayers(const Net *a, const Net *b, uint32_t mask, std::vector<Layer> &layers)
{
    for (uint32_t l = 0; l < a->layerCount; ++l) {
        const uint8_t fa = a->layerFlags[l];
        const uint8_t fb = b->layerFlags[l];
        Layer y{};
        y.shared = shares(mask, l);
        y.unitsA = unitsOf(a->layerSizes[l], fa);
        y.biasA = biasOf(fa);
        y.biasB = biasOf(fb);
        if (y.shared) {
            if (b->layerSizes[l] != a->layerSizes[l] || fb != fa)
                return false;
            y.bias = y.biasA;
            y.flags = fa;
        } else {
            if ((fa & DNN_ACTIVATION_MASK) != (fb & DNN_ACTIVATION_MASK))
                return false;
            y.unitsB = unitsOf(b->layerSizes[l], fb);
            y.bias = y.biasA | y.biasB;
            // a's flag byte, its bias bit set when either side has a bias slot, so that the bit agrees with the
            // combined size and the bias weights written below.
            y.flags = static_cast<uint8_t>((fa & ~DNN_BIAS_SLOT) | (y.bias != 0 ? DNN_BIAS_SLOT : 0));
        }
        if (static_cast<uint64_t>(y.unitsA) + y.unitsB + y.bias > UINT16_MAX)
            return false;
        layers.push_back(y);
    }
    return true;
}

uint32_t sizeOf(const Layer &y)
{
    return y.unitsA + y.unitsB + y.bias;
}

// One source row laid into the combined row: zeros before, the source's units, zeros after, then the bias weight
// (0 when the source's layer below has no bias slot but the combined one has).
template <typename T>
void putRow(Writer<T> &w, const T *row, uint32_t zerosBefore, uint32_t units, uint32_t zerosAfter, uint32_t sourceBias,
            uint32_t bias)
{
    w.zeros(zerosBefore);
    w.put(row, units);
    w.zeros(zerosAfter);
    if (bias != 0)
        w.put(sourceBias != 0 ? row[units] : T{});
}

// The row scales of the integer kinds; none for the float kind.
template <typename Net> uint16_t *scalesOf(Net *net)
{
    if constexpr (kHasScales<Net>)
        return net->rowScales;
    else
        return nullptr;
}

// Where a's and b's weights and row scales stand while the layers are written.
struct Cursor {
    uint64_t weightA = 0, weightB = 0, scaleA = 0, scaleB = 0;
};

// Writes the combined rows of a layer y over the layer below it: a's rows, then (unless y is shared) b's rows, each
// with its row scale; rowsB is b's own computed row count, which b's positions move past even when y is shared.
template <typename Net>
void writeLayer(const Net *a, const Net *b, const Layer &below, const Layer &y, uint32_t rowsB, Cursor &at,
                Writer<WeightOf<Net>> &w, Writer<uint16_t> &s)
{
    const uint32_t unitsBelowB = below.shared ? below.unitsA : below.unitsB;
    const uint32_t widthA = below.unitsA + below.biasA;
    const uint32_t widthB = unitsBelowB + below.biasB;
    for (uint32_t r = 0; r < y.unitsA; ++r) {
        putRow(w, a->weights + at.weightA + static_cast<uint64_t>(r) * widthA, 0, below.unitsA, below.unitsB,
               below.biasA, below.bias);
        if constexpr (kHasScales<Net>)
            s.put(a->rowScales[at.scaleA + r]);
    }
    for (uint32_t r = 0; r < y.unitsB; ++r) {
        putRow(w, b->weights + at.weightB + static_cast<uint64_t>(r) * widthB, below.shared ? 0 : below.unitsA,
               unitsBelowB, 0, below.biasB, below.bias);
        if constexpr (kHasScales<Net>)
            s.put(b->rowScales[at.scaleB + r]);
    }
    at.weightA += static_cast<uint64_t>(y.unitsA) * widthA;
    at.scaleA += y.unitsA;
    at.weightB += static_cast<uint64_t>(rowsB) * widthB;
    at.scaleB += rowsB;
}

// A recognizer block of n values (at least one, so that an empty array is still a block).
template <typename T> T *newBlock(uint64_t n)
{
    return static_cast<T *>(dbMalloc(n == 0 ? sizeof(T) : n * sizeof(T)));
}

// Replaces the arrays of net (a copy of a) by those of the combined net of a and b under a closed mask; false (with
// the message where there is one) when they cannot be combined or without memory, net then holding whatever was
// installed, for its owner to free.
template <typename Net> bool combineInto(Net *net, const Net *a, const Net *b, uint32_t mask)
{
    std::vector<Layer> layers;
    if (!planLayers(a, b, mask, layers))
        return false;
    uint64_t weights = 0;
    uint64_t rows = 0;
    for (uint32_t l = 1; l < layers.size(); ++l) {
        const uint32_t computed = layers[l].unitsA + layers[l].unitsB;
        weights += static_cast<uint64_t>(computed) * sizeOf(layers[l - 1]);
        rows += computed;
    }
    if (weights > UINT32_MAX || (kHasScales<Net> && rows > UINT16_MAX))
        return false;
    dbFree(net->weights);
    net->weightCount = static_cast<uint32_t>(weights);
    net->weights = newBlock<WeightOf<Net>>(weights);
    if constexpr (kHasScales<Net>) {
        dbFree(net->rowScales);
        net->rowScaleCount = static_cast<uint16_t>(rows);
        net->rowScales = newBlock<uint16_t>(rows);
        if (net->rowScales == nullptr)
            return false;
    }
    if (net->weights == nullptr)
        return false;
    Writer<WeightOf<Net>> w{net->weights, weights};
    Writer<uint16_t> s{scalesOf(net), kHasScales<Net> ? rows : 0};
    Cursor at;
    for (uint32_t l = 0; l < layers.size(); ++l) {
        net->layerSizes[l] = static_cast<uint16_t>(sizeOf(layers[l]));
        net->layerFlags[l] = layers[l].flags;
        if (l > 0)
            writeLayer(a, b, layers[l - 1], layers[l], unitsOf(b->layerSizes[l], b->layerFlags[l]), at, w, s);
    }
    if (kHasScales<Net> && s.written != rows) {
        std::fputs("Internal error concatenating scales\n", stdout);
        return false;
    }
    if (w.written != weights) {
        std::printf("Internal error concatenating weights : %d != %d\n", static_cast<int>(w.written),
                    static_cast<int>(weights));
        return false;
    }
    return true;
}

// The joined network of two valid nets of one kind: a copy of a takes the combined arrays, then is copied once more
// so that the evaluator's scratch fits the combined sizes.
template <typename Net> dnnEvaluator *concatOf(const dnnEvaluator *ea, const dnnEvaluator *eb, uint16_t sharedMask)
{
    if (!holdsValidNet(ea) || !holdsValidNet(eb))
        return nullptr;
    const auto *a = static_cast<const Net *>(ea->net);
    const auto *b = static_cast<const Net *>(eb->net);
    if (a->layerCount != b->layerCount)
        return nullptr;
    const uint32_t mask = closedDownward(sharedMask);
    if (a->layerCount <= sharedLayers(mask)) {
        std::fputs("Error: sharing too many layers\n", stdout);
        return nullptr;
    }
    dnnEvaluator *work = dnnEvalClone(ea);
    if (work == nullptr)
        return nullptr;
    dnnEvaluator *out = combineInto(static_cast<Net *>(work->net), a, b, mask) ? dnnEvalClone(work) : nullptr;
    dnnDestroy(work);
    return out;
}

// Whether layer l (l >= 1) of a and b holds the same weights and, for the integer kinds, row scales; the layers
// below are known identical, so both nets' positions are equal.
template <typename Net> bool sameLayer(const Net *a, const Net *b, uint32_t l, uint64_t weightAt, uint64_t scaleAt)
{
    const uint32_t rows = unitsOf(a->layerSizes[l], a->layerFlags[l]);
    const uint64_t n = static_cast<uint64_t>(rows) * a->layerSizes[l - 1];
    if (n != 0 && std::memcmp(a->weights + weightAt, b->weights + weightAt, n * sizeof(WeightOf<Net>)) != 0)
        return false;
    if constexpr (kHasScales<Net>)
        return rows == 0 || std::memcmp(a->rowScales + scaleAt, b->rowScales + scaleAt, rows * sizeof(uint16_t)) == 0;
    return true;
}

// The shared-layer mask of two nets of one kind; -1 when they cannot be compared.
template <typename Net> int32_t sharedMaskOf(const dnnEvaluator *ea, const dnnEvaluator *eb, uint16_t *mask)
{
    const auto *a = static_cast<const Net *>(ea->net);
    const auto *b = static_cast<const Net *>(eb->net);
    if (!holdsValidNet(ea) || !holdsValidNet(eb) || a->layerCount != b->layerCount || a->layerCount < 2 ||
        a->layerSizes[0] != b->layerSizes[0] || a->layerFlags[0] != b->layerFlags[0])
        return -1;
    const uint32_t n = a->layerCount;
    uint32_t same = 1;
    uint64_t weightAt = 0;
    uint64_t scaleAt = 0;
    for (uint32_t l = 1; l < n; ++l) {
        if ((a->layerFlags[l] & DNN_ACTIVATION_MASK) != (b->layerFlags[l] & DNN_ACTIVATION_MASK))
            return -1;
        if (a->layerSizes[l] != b->layerSizes[l] || a->layerFlags[l] != b->layerFlags[l] ||
            !sameLayer(a, b, l, weightAt, scaleAt))
            break;
        ++same;
        const uint32_t rows = unitsOf(a->layerSizes[l], a->layerFlags[l]);
        weightAt += static_cast<uint64_t>(rows) * a->layerSizes[l - 1];
        scaleAt += rows;
    }
    const uint32_t bit = same == n ? n - 2 : same - 1;
    *mask = static_cast<uint16_t>(1u << (bit < 15 ? bit : 15));
    return 0;
}

// Zeros the first-layer weights of the inputs whose byte is 0.
template <typename Net> int32_t zeroInputs(dnnEvaluator *evaluator, const uint8_t *inputs)
{
    if (!holdsValidNet(evaluator))
        return -1;
    auto *net = static_cast<Net *>(evaluator->net);
    if (net->layerCount < 2)
        return 0;
    const uint32_t width = net->layerSizes[0];
    const uint32_t units = unitsOf(net->layerSizes[0], net->layerFlags[0]);
    const uint32_t rows = unitsOf(net->layerSizes[1], net->layerFlags[1]);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t i = 0; i < units; ++i)
            if (inputs[i] == 0)
                net->weights[static_cast<uint64_t>(r) * width + i] = WeightOf<Net>{};
    return 0;
}

} // namespace concat

extern "C" {

dnnEvaluator *dnnConcat(const dnnEvaluator *a, const dnnEvaluator *b, uint16_t sharedMask)
{
    namespace c = concat;
    if (a == nullptr)
        return dnnEvalClone(b);
    if (b == nullptr)
        return dnnEvalClone(a);
    if (a->kind != b->kind) {
        std::fputs("Error: The dnn's being concatenated do not have the same type.\n", stdout);
        return nullptr;
    }
    switch (a->kind) {
    case DNN_KIND_S8:
        return c::concatOf<dnnS8Net>(a, b, sharedMask);
    case DNN_KIND_FLOAT:
        return c::concatOf<dnnFloatNet>(a, b, sharedMask);
    case DNN_KIND_S16:
        return c::concatOf<dnnS16Net>(a, b, sharedMask);
    default:
        std::fputs("Error: The type of the dnn's being concatendated is not handled.\n", stdout);
        return nullptr;
    }
}

int32_t dnnSharedLayerMask(const dnnEvaluator *a, const dnnEvaluator *b, uint16_t *mask)
{
    namespace c = concat;
    if (mask == nullptr || (a == nullptr && b == nullptr))
        return -1;
    if (a == nullptr || b == nullptr) {
        *mask = 0;
        return 0;
    }
    if (a->kind != b->kind)
        return -1;
    switch (a->kind) {
    case DNN_KIND_S8:
        return c::sharedMaskOf<dnnS8Net>(a, b, mask);
    case DNN_KIND_FLOAT:
        return c::sharedMaskOf<dnnFloatNet>(a, b, mask);
    case DNN_KIND_S16:
        return c::sharedMaskOf<dnnS16Net>(a, b, mask);
    default:
        return -1;
    }
}

int32_t dnnZeroMaskedInputs(dnnEvaluator *evaluator, const uint8_t *inputs)
{
    namespace c = concat;
    if (evaluator == nullptr || inputs == nullptr || evaluator->owns == 0)
        return -1;
    switch (evaluator->kind) {
    case DNN_KIND_S8:
        return c::zeroInputs<dnnS8Net>(evaluator, inputs);
    case DNN_KIND_FLOAT:
        return c::zeroInputs<dnnFloatNet>(evaluator, inputs);
    case DNN_KIND_S16:
        return c::zeroInputs<dnnS16Net>(evaluator, inputs);
    default:
        return -1;
    }
}
}
