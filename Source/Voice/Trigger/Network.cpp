/*
 * Builds fixed-point feed-forward networks in a caller-supplied region and runs them over feature
 * rows to produce float score rows. A description is first planned into buffer sizes, which give
 * the region's byte count. Init then lays out the record, a layer descriptor for engine networks,
 * and the input, result and accumulator buffers, each padded to 8 bytes. Engine networks run layer
 * by layer in integer arithmetic, with each activation writing back into the input buffer for the
 * next layer. Accelerator networks hand the input to callbacks and read the result back. The
 * evaluator runs a window of rows, then adds the inverse log priors and applies a scale.
 */
#include "Voice/Trigger/Network.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "Dsp/Fract32.h"
#include "Voice/Trigger/NetworkKernels.h"

namespace vtl_network {

// Cap on the configured outputs, checked for both network kinds.
constexpr int32_t kMaxOutputs = 50;
// Fraction bits: inputs carry 10, output-layer sums 10, hidden sums 22, sigmoid outputs 14 and
// linear outputs 10. A layer's sum bits minus its output bits is the activation shift, 12 for
// linear layers.
constexpr int32_t kNetworkInputFractionBits = 10;
constexpr int32_t kOutputLayerAccumulatorBits = 10;
constexpr int32_t kHiddenAccumulatorBits = 22;
constexpr int32_t kSigmoidOutputBits = 14;
constexpr int32_t kLinearOutputBits = 10;
// Handed to the input callback. It equals 2^10, matching the input fraction bits.
constexpr int32_t kAcceleratorInputScale = 1024;

// Example: roundUp(13, 8) = 16, roundUp(16, 8) = 16, roundUp(0, 8) = 0.
constexpr uint64_t roundUp(uint64_t n, uint64_t multiple) { return (n + multiple - 1) / multiple * multiple; }

// The buffers of a network region, in values.
struct BufferPlan {
    // Input holds int16 values, while result and accumulator hold int32. An accelerator plan
    // leaves the accumulator at 0.
    uint64_t input = 0;
    uint64_t result = 0;
    uint64_t accumulator = 0;
};

bool layerHasActivation(int32_t kind) { return kind == VTL_DNN_LAYER_SIGMOID || kind == VTL_DNN_LAYER_LINEAR; }

// A kind-0 description whose layers fit the descriptor and the buffers; the buffers are planned from it.
bool planEngineNetwork(const vtlSDnnConfig &config, BufferPlan &plan)
{
    if (config.layerCount < 1 || config.layerCount > VTL_DNN_MAX_LAYERS || config.layerIn == nullptr ||
        config.layerOut == nullptr || config.layerKind == nullptr || config.weights == nullptr ||
        config.weightExponents == nullptr || config.biases == nullptr || config.biasExponents == nullptr)
        return false;
    // Example: a 40-to-64 sigmoid layer followed by a 64-to-3 output layer gives a widest input of
    // 64 and a widest output of 64, so input, result and accumulator each get 64 values.
    int32_t widestInput = 0;
    int32_t widestOutput = 0;
    for (int32_t l = 0; l < config.layerCount; ++l) {
        const int32_t in = config.layerIn[l];
        const int32_t out = config.layerOut[l];
        const int32_t kind = config.layerKind[l];
        // A layer may have 0 inputs. Outputs range from 1 to the per-layer limit, which also sizes
        // the bias arrays that initializeNetwork fills.
        if (in < 0 || in > VTL_DNN_MAX_LAYER_INPUTS || out < 1 || out > VTL_DNN_MAX_LAYER_OUTPUTS ||
            kind < VTL_DNN_LAYER_OUTPUT || kind > VTL_DNN_LAYER_LINEAR)
            return false;
        widestInput = std::max(widestInput, in);
        // An activation writes the layer's outputs into the input buffer, whatever the next layer reads.
        if (layerHasActivation(kind))
            widestInput = std::max(widestInput, out);
        widestOutput = std::max(widestOutput, out);
    }
    // The declared outputs must fit in what the last layer produces.
    if (config.outputs > config.layerOut[config.layerCount - 1])
        return false;
    plan.input = roundUp(static_cast<uint64_t>(widestInput), 8);
    plan.result = roundUp(static_cast<uint64_t>(widestOutput), 8);
    // The accumulator holds one sum per output, like the result.
    plan.accumulator = plan.result;
    return true;
}

// The buffers of a usable description; false for one no network can be built from.
bool planBuffers(const vtlSDnnConfig *config, BufferPlan &plan)
{
    // Priors are required whenever there are outputs, because the evaluator adds one prior per
    // output column.
    if (config == nullptr || config->outputs < 0 || config->outputs > kMaxOutputs ||
        (config->outputs > 0 && config->priors == nullptr))
        return false;
    if (config->kind == VTL_DNN_KIND_ENGINE)
        return planEngineNetwork(*config, plan);
    // Any other kind, and an accelerator with a negative declared input length, is refused.
    if (config->kind != VTL_DNN_KIND_ACCELERATOR || config->inputLengthField < 0)
        return false;
    plan.input = roundUp(static_cast<uint64_t>(config->inputLengthField), 8);
    // Accelerator networks get no accumulator, because the callbacks fill the result directly.
    plan.result = roundUp(static_cast<uint64_t>(config->outputs), 8);
    return true;
}

uint64_t headerBytes(int32_t kind)
{
    const uint64_t record = roundUp(sizeof(vtlSDnn), 8);
    // Engine regions also carry the layer descriptor directly after the record.
    return kind == VTL_DNN_KIND_ENGINE ? record + roundUp(sizeof(_DNNDescriptor), 8) : record;
}

uint64_t regionBytes(int32_t kind, const BufferPlan &plan)
{
    // Example: the 64/64/64 engine plan takes the header plus 128 + 256 + 256 bytes.
    return headerBytes(kind) + roundUp(plan.input * sizeof(int16_t), 8) + roundUp(plan.result * sizeof(int32_t), 8) +
           roundUp(plan.accumulator * sizeof(int32_t), 8);
}

// sigmoid layers: the table sigmoid of the 22-bit sums, 14 fraction bits.
void sigmoidActivation(const int32_t *in, int16_t *out, int32_t count, int32_t) { vtlVecSigmoidFix(in, out, count); }

// Linear layers: the sums brought to the output's fraction bits, rounding halves up, saturated to 16 bits.
void linearActivation(const int32_t *in, int16_t *out, int32_t count, int32_t shift)
{
    if (shift == 0)
        vtlVecQDem(in, out, count);
    else
        vtlVecQDemRShrGt(in, out, count, shift);
}

// A bias b with exponent e in the accumulator format: b x 2^(accumulator bits - e), a left shift keeping the low 32
// bits (0 from 32 on), a right shift arithmetic (the sign from 32 on).
int32_t alignBias(int32_t bias, int32_t shift)
{
    // Example: 22 accumulator bits and exponent 10 give shift 12, so bias 3 becomes 12288.
    // Exponent 25 gives shift -3, so bias 40 becomes 5. The 64-bit shift and the cap at 31 keep
    // every shift well defined in C++.
    if (shift >= 32)
        return 0;
    if (shift >= 0)
        return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(bias) << shift)));
    return bias >> std::min(-shift, 31);
}

void setUpLayer(vtlSDnnLayer &layer, int32_t kind, int32_t inputBits)
{
    // A layer's formats depend on its kind alone. inputBits is the previous layer's output format.
    switch (kind) {
    case VTL_DNN_LAYER_SIGMOID:
        layer.accumulatorFractionBits = kHiddenAccumulatorBits;
        layer.outputFractionBits = kSigmoidOutputBits;
        layer.activation = sigmoidActivation;
        break;
    case VTL_DNN_LAYER_LINEAR:
        layer.accumulatorFractionBits = kHiddenAccumulatorBits;
        layer.outputFractionBits = kLinearOutputBits;
        layer.activation = linearActivation;
        break;
    default:
        // Output layers keep 10-bit sums. An outputFractionBits of -1 marks a layer with no
        // activation, and initializeNetwork checks it when choosing the next layer's input format.
        layer.accumulatorFractionBits = kOutputLayerAccumulatorBits;
        layer.outputFractionBits = -1;
        layer.activation = nullptr;
        break;
    }
    layer.inputFractionBits = static_cast<int8_t>(inputBits);
}

// Fills one score row from the result buffer and repeats it over the skipped rows that follow.
void writeScoreRow(const vtlSDnn &network, floatMatrix_t &scores, int32_t row, int32_t rows, int32_t step,
                   float divisor)
{
    float *out = scores.data + static_cast<ptrdiff_t>(row) * scores.columns;
    // Columns beyond the result buffer's capacity are zeroed rather than read.
    const int32_t filled = std::min<int64_t>(scores.columns, network.resultCapacity);
    for (int32_t j = 0; j < filled; ++j)
        out[j] = static_cast<float>(network.result[j]) / divisor;
    std::fill(out + filled, out + scores.columns, 0.0f);
    // Example with step 3 and 8 rows: row 0 is copied into rows 1 and 2, and row 6 only into row
    // 7, because repeatEnd stops at rows.
    const int32_t repeatEnd = std::min<int64_t>(static_cast<int64_t>(row) + step, rows);
    for (int32_t r = row + 1; r < repeatEnd; ++r)
        std::copy(out, out + scores.columns, scores.data + static_cast<ptrdiff_t>(r) * scores.columns);
}

} // namespace vtl_network

extern "C" {

int32_t vtlDnnGetRequiredMemSize(const vtlSDnnConfig *config, uint64_t *size)
{
    vtl_network::BufferPlan plan;
    // size is written only on success.
    if (size == nullptr || !vtl_network::planBuffers(config, plan))
        return VTL_DNN_FAILED;
    *size = vtl_network::regionBytes(config->kind, plan);
    return VTL_DNN_OK;
}

int32_t vtlDnnInit(void *region, uint64_t *size, const vtlSDnnConfig *config)
{
    using namespace vtl_network;
    BufferPlan plan;
    // The region must be 8-byte aligned, because every block in it starts at an 8-byte offset.
    if (region == nullptr || size == nullptr || reinterpret_cast<uintptr_t>(region) % 8 != 0 ||
        !planBuffers(config, plan))
        return VTL_DNN_FAILED;
    const uint64_t required = regionBytes(config->kind, plan);
    // A region that is too small leaves both the region and *size untouched.
    if (*size < required)
        return VTL_DNN_FAILED;

    // The record is value-initialized, so pointers not set below stay null, such as the
    // accumulator of an accelerator network.
    auto *network = new (region) vtlSDnn{};
    network->kind = config->kind;
    network->accelContext = config->accelContext;
    if (config->kind == VTL_DNN_KIND_ENGINE) {
        network->descriptor = new (static_cast<uint8_t *>(region) + roundUp(sizeof(vtlSDnn), 8)) _DNNDescriptor{};
        initializeNetwork(network->descriptor, config);
    } else {
        // All five callbacks must be present before any is called. A nonzero status from the
        // model-data or load callback is returned to the caller unchanged.
        if (config->getDnnAccelModelData == nullptr || config->loadModelCallback == nullptr ||
            config->releaseModelCallback == nullptr || config->setInputCallback == nullptr ||
            config->getOutputCallback == nullptr)
            return VTL_DNN_FAILED;
        network->getDnnAccelModelData = config->getDnnAccelModelData;
        network->loadModelCallback = config->loadModelCallback;
        network->releaseModelCallback = config->releaseModelCallback;
        network->setInputCallback = config->setInputCallback;
        network->getOutputCallback = config->getOutputCallback;
        const void *blobs[2] = {};
        uint64_t blobSizes[2] = {};
        const int32_t found = config->getDnnAccelModelData(config->accelContext, blobs, blobSizes);
        if (found != 0)
            return found;
        const int32_t loaded = config->loadModelCallback(config->accelContext, blobs, blobSizes);
        if (loaded != 0)
            return loaded;
    }
    network->outputs = config->outputs;
    network->priors = config->priors;
    network->declaredInputLength = config->inputLengthField;
    network->declaredOutputs = config->outputs;

    // The buffers follow the header in the order input, result, accumulator, each padded to 8
    // bytes as regionBytes counted them.
    uint8_t *next = static_cast<uint8_t *>(region) + headerBytes(config->kind);
    network->input = reinterpret_cast<int16_t *>(next);
    network->inputCapacity = static_cast<uint32_t>(plan.input);
    next += roundUp(plan.input * sizeof(int16_t), 8);
    network->result = reinterpret_cast<int32_t *>(next);
    network->resultCapacity = static_cast<uint32_t>(plan.result);
    next += roundUp(plan.result * sizeof(int32_t), 8);
    if (plan.accumulator > 0) {
        network->accumulator = reinterpret_cast<int32_t *>(next);
        network->accumulatorCapacity = static_cast<uint32_t>(plan.accumulator);
    }
    // Zeroes all three buffers in one pass, from the start of the input buffer to the end of the
    // planned region.
    std::memset(network->input, 0, required - headerBytes(config->kind));
    *size = required;
    return VTL_DNN_OK;
}

int32_t vtlDnnDestroy(vtlSDnn *network)
{
    // Only accelerator networks hold a model to release. Engine networks and null return 0.
    if (network == nullptr || network->kind != VTL_DNN_KIND_ACCELERATOR || network->releaseModelCallback == nullptr)
        return 0;
    return network->releaseModelCallback(network->accelContext);
}

// Returns the address of the stored pointer, so the evaluator reads the priors at compute time.
const float *const *vtlDnnGetInverseLogPriors(const vtlSDnn *network) { return &network->priors; }

// Reports the declared input length from the config, not the padded capacity.
int32_t vtlDnnGetInputDim(const vtlSDnn *network) { return network->declaredInputLength; }

int32_t vtlDnnGetOutputDim(const vtlSDnn *network) { return network->outputs; }

void initializeNetwork(_DNNDescriptor *descriptor, const vtlSDnnConfig *config)
{
    using namespace vtl_network;
    // Each layer's weights are out rows of in values, with in padded to a multiple of 4. Its
    // weight exponents, biases and bias exponents each take the output count padded to 4. Example:
    // a 13-input, 3-output layer uses 16 x 3 = 48 weights and 4 entries of each other array.
    descriptor->layerCount = config->layerCount;
    const int8_t *weights = config->weights;
    const int8_t *weightExponents = config->weightExponents;
    const int32_t *biases = config->biases;
    const int8_t *biasExponents = config->biasExponents;
    int32_t inputBits = kNetworkInputFractionBits;
    for (int32_t l = 0; l < config->layerCount; ++l) {
        vtlSDnnLayer &layer = descriptor->layers[l];
        const int32_t in = config->layerIn[l];
        const int32_t out = config->layerOut[l];
        const auto paddedIn = static_cast<int32_t>(roundUp(static_cast<uint64_t>(in), 4));
        const auto paddedOut = static_cast<int32_t>(roundUp(static_cast<uint64_t>(out), 4));
        layer.weights = weights;
        layer.weightExponents = weightExponents;
        layer.inputs = static_cast<int16_t>(in);
        layer.outputs = static_cast<int16_t>(out);
        layer.paddedOutputs = static_cast<int16_t>(paddedOut);
        setUpLayer(layer, config->layerKind[l], inputBits);
        for (int32_t r = 0; r < out; ++r)
            layer.biases[r] = alignBias(biases[r], layer.accumulatorFractionBits - biasExponents[r]);
        // Zeroing the biases past out means the addition over paddedOutputs adds nothing to the
        // padding sums.
        std::fill(layer.biases + out, layer.biases + VTL_DNN_MAX_LAYER_OUTPUTS, 0);
        // The next layer reads this one's activations; after an output layer, values of the network's input format.
        inputBits = layer.outputFractionBits >= 0 ? layer.outputFractionBits : kNetworkInputFractionBits;
        weights += static_cast<ptrdiff_t>(paddedIn) * out;
        weightExponents += paddedOut;
        biases += paddedOut;
        biasExponents += paddedOut;
    }
}

void dnnForward(int16_t *input, int32_t *accumulator, int32_t *result, const _DNNDescriptor *descriptor)
{
    for (int32_t l = 0; l < descriptor->layerCount; ++l) {
        const vtlSDnnLayer &layer = descriptor->layers[l];
        // Weight rows are laid out with the padded input count, so the multiply reads paddedIn
        // input values per row.
        const auto paddedIn = static_cast<int32_t>(vtl_network::roundUp(static_cast<uint64_t>(layer.inputs), 4));
        vtlMtxVecMultByteByShort(layer.weights, input, accumulator, layer.outputs, paddedIn);
        // Example: a hidden layer fed the network input gets a format shift of 10 - 22 = -12,
        // passed with the per-row weight exponents.
        const int32_t formatShift = layer.inputFractionBits - layer.accumulatorFractionBits;
        vtl_network_kernels::alignSums(accumulator, layer.weightExponents, formatShift, layer.outputs);
        vtlVecAddFix(accumulator, layer.biases, result, layer.paddedOutputs);
        // An activation writes the layer's outputs back into the input buffer for the next layer.
        // A layer without one leaves its sums in result.
        if (layer.activation != nullptr)
            layer.activation(result, input, layer.outputs, layer.accumulatorFractionBits - layer.outputFractionBits);
    }
}

void vtlDnnForwardPass(vtlSDnn *network, const constRnSFixMatrix_t *input, floatMatrix_t *scores, int32_t step)
{
    using namespace vtl_network;
    if (input->columns < 0 || scores->columns < 0)
        return;
    // Only rows that both matrices hold are computed.
    const int32_t rows = std::min(input->rows, scores->rows);
    const int32_t stride = std::max(step, 1);
    // Extra input columns are dropped, and missing ones become zeros.
    const auto copied = static_cast<int32_t>(std::clamp<int64_t>(input->columns, 0, network->inputCapacity));
    int32_t divisor = 1;
    if (network->kind == VTL_DNN_KIND_ENGINE) {
        const _DNNDescriptor &descriptor = *network->descriptor;
        // Engine results carry the last layer's accumulator bits: 2^10 = 1024 for an output layer,
        // so a result of 2048 becomes 2.0.
        divisor = int32_t{1} << descriptor.layers[descriptor.layerCount - 1].accumulatorFractionBits;
    }
    for (int32_t r = 0; r < rows; r += stride) {
        const int16_t *row = input->data + static_cast<ptrdiff_t>(r) * input->columns;
        std::copy(row, row + copied, network->input);
        std::fill(network->input + copied, network->input + network->inputCapacity, int16_t{0});
        if (network->kind == VTL_DNN_KIND_ENGINE) {
            dnnForward(network->input, network->accumulator, network->result, network->descriptor);
        } else {
            int32_t inputScale = kAcceleratorInputScale;
            // The callbacks receive the addresses of the input scale and the divisor. Because
            // divisor is declared outside the loop, any value written to it also divides later
            // rows.
            network->setInputCallback(network->accelContext, network->input, network->inputCapacity, &inputScale);
            network->getOutputCallback(network->accelContext, network->result, network->resultCapacity, &divisor);
        }
        writeScoreRow(*network, *scores, r, rows, stride, static_cast<float>(divisor));
    }
}

void vtlDnnEvaluatorInit(vtlSDnnEvaluator *evaluator, float scale, vtlSDnn *network, int32_t windowRows)
{
    evaluator->network = network;
    evaluator->scale = scale;
    evaluator->priors = vtlDnnGetInverseLogPriors(network);
    evaluator->windowRows = windowRows;
}

void vtlDnnEvaluatorCompute(vtlSDnnEvaluator *evaluator, const constRnSFixMatrix_t *input, floatMatrix_t *scores,
                            int32_t step)
{
    floatMatrix_t window = *scores;
    // The window limits the computed rows to windowRows. Rows of scores beyond it are left as they
    // were.
    window.rows = std::clamp(window.rows, 0, evaluator->windowRows);
    vtlDnnForwardPass(evaluator->network, input, &window, step);
    const float *priors = *evaluator->priors;
    // Priors go only to columns that are both in the row and among the network's outputs. The
    // scale then applies to every column.
    const int32_t priorCount = std::min(window.columns, evaluator->network->outputs);
    for (int32_t r = 0; r < window.rows; ++r) {
        float *row = window.data + static_cast<ptrdiff_t>(r) * window.columns;
        for (int32_t j = 0; j < priorCount; ++j)
            row[j] += priors[j];
        if (evaluator->scale != 1.0f) {
            for (int32_t j = 0; j < window.columns; ++j)
                row[j] *= evaluator->scale;
        }
    }
}

} // extern "C"
