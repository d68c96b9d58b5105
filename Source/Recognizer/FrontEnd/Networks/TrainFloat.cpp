// Float adaptation of acoustic networks to a speaker: the three-layer float evaluator, the class weights of the
// non-target outputs, online gradient descent on the three-layer record ("nn/nnC") and on the output rows of a general
// network. The loss is the cross-entropy of sigmoid outputs; every pass walks the stored frames in order.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_trainers.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace train_float {

// Frames between two progress reports within a pass.
constexpr uint32_t REPORT_EVERY = 2000;
// Keep probabilities below this disable dropout.
constexpr float MIN_KEEP = 0.00001f;
// The floor of a probability before its logarithm.
constexpr float MIN_PROBABILITY = 1e-38f;

uint64_t hiddenWeights(const uint16_t *sizes)
{
    return static_cast<uint64_t>(sizes[1]) * sizes[0];
}

// The record holds sizes of at least 1 and the s1 x s0 + s2 x s1 weights the evaluator reads.
bool recordUsable(const nn_nnC *record)
{
    if (record == nullptr || record->weights == nullptr)
        return false;
    const uint16_t *s = record->sizes;
    return s[0] > 0 && s[1] > 0 && s[2] > 0 &&
           record->weightCount >= hiddenWeights(s) + static_cast<uint64_t>(s[2]) * s[1];
}

// 1 / (1 + exp(-a)) with a clamped to [-100, 100].
float sigmoid(double a)
{
    return static_cast<float>(1.0 / (1.0 + std::exp(-std::clamp(a, -100.0, 100.0))));
}

// The sum of w x x over n values, accumulated in double.
double rowSum(const float *w, const float *x, uint32_t n)
{
    double sum = 0.0;
    for (uint32_t i = 0; i < n; ++i)
        sum += static_cast<double>(w[i]) * x[i];
    return sum;
}

// Hidden activations from the input in io (bias input set to 1.0). With a generator, a unit is dropped (0.5) when
// (1024 - r) / 1024 >= keep for r the next random value mod 1024.
void hiddenLayer(nnEval *e, srandomRecord *generator, float keep)
{
    const uint16_t *s = e->record->sizes;
    e->io[s[0] - 1] = 1.0f;
    for (uint32_t j = 0; j < s[1]; ++j) {
        if (generator != nullptr) {
            const uint32_t r = srandomNext(generator) % 1024u;
            if (static_cast<float>(1024u - r) / 1024.0f >= keep) {
                e->hidden[j] = 0.5f;
                continue;
            }
        }
        e->hidden[j] = sigmoid(rowSum(e->rows[j], e->io, s[0]));
    }
}

// Outputs into io from the hidden activations; an output the mask excludes is 0.5.
void outputLayer(nnEval *e, const uint8_t *mask)
{
    const uint16_t *s = e->record->sizes;
    for (uint32_t k = 0; k < s[2]; ++k)
        e->io[k] = mask != nullptr && mask[k] == 0 ? 0.5f : sigmoid(rowSum(e->rows[s[1] + k], e->hidden, s[1]));
}

// The trainer's output mask: the caller's (or every output) without pair mode; none with it (set per frame).
void initialMask(uint8_t *trained, const uint8_t *mask, uint32_t outputs, uint16_t pairOffset)
{
    if (pairOffset != 0)
        std::memset(trained, 0, outputs);
    else if (mask != nullptr)
        std::memcpy(trained, mask, outputs);
    else
        std::memset(trained, 1, outputs);
}

// The pair partner of target c at offset d: c - d when c >= d, else c + d.
uint32_t partnerOf(uint32_t c, uint16_t d)
{
    return c >= d ? c - d : c + d;
}

// Marks (value 1) or clears (0) the frame's target and its partner in the mask, where they are outputs.
void markPair(uint8_t *trained, uint32_t outputs, uint32_t c, uint16_t d, uint8_t value)
{
    const uint32_t partner = partnerOf(c, d);
    if (c < outputs)
        trained[c] = value;
    if (partner < outputs)
        trained[partner] = value;
}

// What an output-row update reads for one frame.
struct OutputStep {
    float *rows;          // the output rows, rowLength weights each
    uint32_t rowLength;
    const float *hidden;  // rowLength activations feeding the rows
    const float *out;     // the outputs
    const uint8_t *trained;
    uint32_t outputs;
    uint32_t target;
    const float *weights; // class weights of the non-target error, or null
    float rate;
};

// Cross-entropy error of every trained output, added to loss; with g, accumulates the hidden errors
// g_j += delta_k w[k][j] before the rows change; then w[k][j] -= rate x delta_k x h_j.
void updateOutputs(const OutputStep &st, float *g, float &loss)
{
    if (g != nullptr)
        std::fill(g, g + st.rowLength, 0.0f);
    for (uint32_t k = 0; k < st.outputs; ++k) {
        if (st.trained[k] == 0)
            continue;
        const float o = st.out[k];
        float delta;
        if (k == st.target) {
            loss -= std::log(std::max(o, MIN_PROBABILITY));
            delta = o - 1.0f;
        } else {
            loss -= std::log(std::max(1.0f - o, MIN_PROBABILITY));
            delta = st.weights != nullptr ? o * st.weights[k] : o;
        }
        float *w = st.rows + static_cast<uint64_t>(k) * st.rowLength;
        for (uint32_t j = 0; j < st.rowLength; ++j) {
            if (g != nullptr)
                g[j] += delta * w[j];
            w[j] -= st.rate * delta * st.hidden[j];
        }
    }
}

// Hidden-row update from the hidden errors: e_j = g_j h_j (1 - h_j); w[j][i] -= rate e_j x_i with x from the Q12
// inputs, and the bias weight -= rate e_j.
void updateHidden(nnEval *e, const float *g, const int32_t *input, float rate)
{
    const uint16_t *s = e->record->sizes;
    for (uint32_t j = 0; j < s[1]; ++j) {
        const float h = e->hidden[j];
        const float err = g[j] * h * (1.0f - h);
        float *w = e->rows[j];
        for (uint32_t i = 0; i + 1 < s[0]; ++i)
            w[i] -= rate * err * (static_cast<float>(input[i]) / 4096.0f);
        w[s[0] - 1] -= rate * err;
    }
}

// The data holds what a pass reads for its frames.
bool dataUsable(const cgrdTrainData *data)
{
    return data != nullptr && (data->frameCount == 0 || (data->inputs != nullptr && data->targets != nullptr));
}

// Calls the callback when there is one; 1 when there is none.
int32_t report(cgrdTrainState &state, int32_t code)
{
    return state.callback != nullptr ? state.callback(&state, code) : 1;
}

// The pass loop of the float trainers: frame(state, index, rate) trains one frame; code 0 every REPORT_EVERY frames,
// then codes 1 and 3 after each pass, the rate decaying between passes. The passes counted.
template <typename Frame>
uint32_t runPasses(cgrdTrainState &state, uint16_t passes, float rate, float decay, Frame &&frame)
{
    while (state.pass < passes) {
        state.loss = 0.0f;
        for (state.frame = 0; state.frame < state.frameCount; ++state.frame) {
            frame(state.frame, rate);
            if (state.frame % REPORT_EVERY == 0)
                report(state, CGRD_FRAMES);
        }
        report(state, CGRD_PASS_DONE);
        rate *= decay;
        if (static_cast<int16_t>(report(state, CGRD_CONTINUE)) == 0)
            break;
        ++state.pass;
    }
    return state.pass;
}

// Class weights for the trainers: filled unless skipped; null when the trainer runs unweighted.
const float *classWeightsFor(cgrdTrainData *data, const uint16_t *sizes, int32_t skipClassWeights)
{
    if (skipClassWeights != 0 || data->classWeights == nullptr)
        return nullptr;
    cgrdClassWeights(data, sizes);
    return data->classWeights;
}

// A float dnnEvaluator's last layer: its rows, their length and where its activations start.
struct LastLayer {
    float *rows;
    uint32_t rowLength;
    uint32_t outputs;
    const float *hidden;
    const float *out;
    uint32_t inputs;
};

LastLayer lastLayerOf(dnnEvaluator *copy)
{
    auto *net = static_cast<dnnFloatNet *>(copy->net);
    const uint32_t n = net->layerCount;
    const uint16_t *sizes = net->layerSizes;
    const uint8_t *flags = net->layerFlags;
    auto rows = [&](uint32_t l) { return sizes[l] - ((flags[l] & DNN_BIAS_SLOT) != 0 ? 1u : 0u); };
    uint64_t before = 0;
    for (uint32_t l = 0; l + 2 < n; ++l)
        before += sizes[l];
    const auto *scratch = static_cast<const float *>(copy->scratch);
    const uint32_t width = sizes[n - 2];
    const uint32_t outputs = rows(n - 1);
    return {net->weights + (net->weightCount - static_cast<uint64_t>(outputs) * width),
            width,
            outputs,
            scratch + before,
            scratch + before + width,
            rows(0)};
}

// Writes the trained float copy's weights (and row scales, requantised) into the evaluator's own net.
void writeBack(dnnEvaluator *evaluator, dnnEvaluator *copy)
{
    const auto *trained = static_cast<const dnnFloatNet *>(copy->net);
    if (evaluator->kind == DNN_KIND_FLOAT) {
        auto *net = static_cast<dnnFloatNet *>(evaluator->net);
        if (net->weightCount == trained->weightCount)
            std::memcpy(net->weights, trained->weights, sizeof(float) * trained->weightCount);
        return;
    }
    dnnEvaluator *back = dnnConvertKind(copy, evaluator->kind);
    if (back == nullptr)
        return;
    if (evaluator->kind == DNN_KIND_S8) {
        auto *to = static_cast<dnnS8Net *>(evaluator->net);
        const auto *from = static_cast<const dnnS8Net *>(back->net);
        if (to->weightCount == from->weightCount && to->rowScaleCount == from->rowScaleCount) {
            std::memcpy(to->weights, from->weights, from->weightCount);
            std::memcpy(to->rowScales, from->rowScales, sizeof(uint16_t) * from->rowScaleCount);
        }
    } else {
        auto *to = static_cast<dnnS16Net *>(evaluator->net);
        const auto *from = static_cast<const dnnS16Net *>(back->net);
        if (to->weightCount == from->weightCount && to->rowScaleCount == from->rowScaleCount) {
            std::memcpy(to->weights, from->weights, sizeof(int16_t) * from->weightCount);
            std::memcpy(to->rowScales, from->rowScales, sizeof(uint16_t) * from->rowScaleCount);
        }
    }
    dnnDestroy(back);
}

} // namespace train_float

extern "C" {

nnEval *nnEvalCreate(nn_nnC *record)
{
    namespace t = train_float;
    if (!t::recordUsable(record))
        return nullptr;
    const uint16_t *s = record->sizes;
    auto *e = static_cast<nnEval *>(dbMalloc(sizeof(nnEval)));
    auto *rows = static_cast<float **>(dbMalloc(sizeof(float *) * (s[1] + s[2])));
    auto *values = static_cast<float *>(dbMalloc(sizeof(float) * (std::max(s[0], s[2]) + s[1])));
    if (e == nullptr || rows == nullptr || values == nullptr) {
        dbFree(e);
        dbFree(rows);
        dbFree(values);
        return nullptr;
    }
    for (uint32_t j = 0; j < s[1]; ++j)
        rows[j] = record->weights + static_cast<uint64_t>(j) * s[0];
    for (uint32_t k = 0; k < s[2]; ++k)
        rows[s[1] + k] = record->weights + t::hiddenWeights(s) + static_cast<uint64_t>(k) * s[1];
    std::fill(values, values + std::max(s[0], s[2]) + s[1], 0.0f);
    *e = nnEval{record, rows, values, values + std::max(s[0], s[2])};
    return e;
}

const float *nnEvalRun(nnEval *evaluator, const float *input, float *output, const uint8_t *mask)
{
    if (evaluator == nullptr || input == nullptr)
        return nullptr;
    const uint16_t *s = evaluator->record->sizes;
    std::copy(input, input + (s[0] - 1), evaluator->io);
    train_float::hiddenLayer(evaluator, nullptr, 0.0f);
    train_float::outputLayer(evaluator, mask);
    if (output != nullptr)
        std::copy(evaluator->io, evaluator->io + s[2], output);
    return evaluator->io;
}

void nnEvalFree(nnEval *evaluator)
{
    if (evaluator == nullptr)
        return;
    dbFree(evaluator->io);
    dbFree(evaluator->rows);
    dbFree(evaluator);
}

void cgrdClassWeights(cgrdTrainData *data, const uint16_t *sizes)
{
    if (data == nullptr || data->classWeights == nullptr || sizes == nullptr ||
        (data->frameCount > 0 && data->targets == nullptr))
        return;
    const uint32_t outputs = sizes[2];
    float *weights = data->classWeights;
    std::fill(weights, weights + outputs, 0.0f);
    uint32_t total = 0;
    for (uint32_t f = 0; f < data->frameCount; ++f) {
        if (data->targets[f] < outputs) {
            weights[data->targets[f]] += 1.0f;
            ++total;
        }
    }
    // A class holding no frames or every frame has no non-target frames to balance against.
    for (uint32_t c = 0; c < outputs; ++c) {
        const float count = weights[c];
        const float rest = static_cast<float>(total) - count;
        weights[c] = count == 0.0f || rest == 0.0f ? 1.0f : static_cast<float>(outputs - 1) * count / rest;
    }
}

uint32_t cgrdTrainIntStep(nn_nnC *record, uint16_t passes, cgrdTrainData *data, void *context, cgrdCallback callback,
                          const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden, int32_t skipClassWeights,
                          float rate, float decay, float dropout)
{
    namespace t = train_float;
    if (!t::dataUsable(data))
        return 0;
    nnEval *e = nnEvalCreate(record);
    if (e == nullptr)
        return 0;
    const uint16_t *s = record->sizes;
    auto *trained = static_cast<uint8_t *>(dbMalloc(s[2]));
    auto *g = static_cast<float *>(dbMalloc(sizeof(float) * s[1]));
    srandomRecord *generator = dropout > 0.0f ? srandomCreate(42) : nullptr;
    if (trained == nullptr || g == nullptr || (dropout > 0.0f && generator == nullptr)) {
        dbFree(trained);
        dbFree(g);
        srandomDestroy(generator);
        nnEvalFree(e);
        return 0;
    }
    srandomRecord *drawFrom = dropout >= t::MIN_KEEP ? generator : nullptr;
    const float *weights = t::classWeightsFor(data, s, skipClassWeights);
    t::initialMask(trained, mask, s[2], pairOffset);
    cgrdTrainState state{e, 1, context, callback, 0.0f, 0, 0, data->frameCount, data};
    const uint32_t run = t::runPasses(state, passes, rate, decay, [&](uint32_t f, float eta) {
        const int32_t *input = data->inputs[f];
        const uint32_t c = data->targets[f];
        for (uint32_t i = 0; i + 1 < s[0]; ++i)
            e->io[i] = static_cast<float>(input[i]) / 4096.0f;
        if (pairOffset != 0)
            t::markPair(trained, s[2], c, pairOffset, 1);
        t::hiddenLayer(e, drawFrom, dropout);
        t::outputLayer(e, trained);
        const t::OutputStep step{e->rows[s[1]], s[1], e->hidden, e->io, trained, s[2], c, weights, eta};
        t::updateOutputs(step, trainHidden != 0 ? g : nullptr, state.loss);
        if (trainHidden != 0)
            t::updateHidden(e, g, input, eta);
        if (pairOffset != 0)
            t::markPair(trained, s[2], c, pairOffset, 0);
    });
    dbFree(trained);
    dbFree(g);
    srandomDestroy(generator);
    nnEvalFree(e);
    return run;
}

uint32_t dnnTrainOutputs(dnnEvaluator *evaluator, uint16_t passes, cgrdTrainData *data, void *context,
                         cgrdCallback callback, const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden,
                         int32_t skipClassWeights, float rate, float decay, float)
{
    namespace t = train_float;
    if (trainHidden != 0 || skipClassWeights == 0 || evaluator == nullptr || !t::dataUsable(data))
        return 0;
    dnnEvaluator *copy = dnnConvertKind(evaluator, DNN_KIND_FLOAT);
    if (copy == nullptr)
        return 0;
    const auto *net = static_cast<const dnnFloatNet *>(copy->net);
    const uint8_t code = net->layerCount >= 2 ? net->layerFlags[net->layerCount - 1] & DNN_ACTIVATION_MASK : 0xFF;
    const t::LastLayer last = code <= DNN_LOG_SIGMOID ? t::lastLayerOf(copy) : t::LastLayer{};
    auto *trained = static_cast<uint8_t *>(dbMalloc(std::max(last.outputs, 1u)));
    auto *x = static_cast<float *>(dbMalloc(sizeof(float) * std::max(last.inputs, 1u)));
    uint32_t run = 0;
    if (code <= DNN_LOG_SIGMOID && trained != nullptr && x != nullptr) {
        t::initialMask(trained, mask, last.outputs, pairOffset);
        cgrdTrainState state{copy, 1, context, callback, 0.0f, 0, 0, data->frameCount, data};
        const dnnVector in{DNN_VECTOR_FLOAT, x};
        run = t::runPasses(state, passes, rate, decay, [&](uint32_t f, float eta) {
            const uint32_t c = data->targets[f];
            for (uint32_t i = 0; i < last.inputs; ++i)
                x[i] = static_cast<float>(data->inputs[f][i]) / 4096.0f;
            if (pairOffset != 0)
                t::markPair(trained, last.outputs, c, pairOffset, 1);
            dnnEvalRun(copy, &in, nullptr, trained);
            const t::OutputStep step{last.rows, last.rowLength, last.hidden, last.out, trained, last.outputs, c,
                                     nullptr, eta};
            t::updateOutputs(step, nullptr, state.loss);
            if (pairOffset != 0)
                t::markPair(trained, last.outputs, c, pairOffset, 0);
        });
        t::writeBack(evaluator, copy);
    }
    dbFree(trained);
    dbFree(x);
    dnnDestroy(copy);
    return run;
}

} // extern "C"
