// Fixed-point adaptation of the compact network to a speaker. Training works on 32-bit Q24 copies of the weights
// (w8 x row scale x 256), Q12 activations and Q24 output errors, with the rate in steps of 1/128; at the end every
// row is requantised to 8-bit weights under a fresh row scale. Products that could leave 32 bits are formed in 64
// bits and saturated.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_trainers.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace train_int {

// Frames between two progress reports within a pass.
constexpr uint32_t REPORT_EVERY = 1000;
constexpr int32_t ONE_Q12 = 4096;
constexpr int32_t ONE_Q24 = 1 << 24;
// The largest row-scale multiple written back: 512 x 63 keeps the scale positive as the scorer reads it (signed).
constexpr int32_t MAX_SCALE_STEPS = 63;
// The floor of a probability before its logarithm.
constexpr double MIN_PROBABILITY = 1e-38;

// v saturated to the 32-bit range.
int32_t saturate32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// floor(v) clamped to [lo, hi]; NaN gives 0.
int32_t floorClamped(double v, int32_t lo, int32_t hi)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int32_t>(std::clamp(std::floor(v), static_cast<double>(lo), static_cast<double>(hi)));
}

// The Q24 sigmoid of a Q12 value by linear interpolation in slut: i = (a x 116) >> 16; below the table 0, above it
// 2^24, else f = a - 565 i and f x slut[i + 33] + (565 - f) x slut[i + 32].
int32_t sigmoidQ24(int32_t a)
{
    const int64_t i = (static_cast<int64_t>(a) * 116) >> 16;
    if (i + 32 < 0)
        return 0;
    if (i + 32 > 62)
        return ONE_Q24;
    const int64_t f = a - 565 * i;
    return saturate32(f * slut[i + 33] + (565 - f) * slut[i + 32]);
}

// (sum of (w >> 12) x x over n values) >> 12, saturated: a Q12 sum from Q24 weights and Q12 values.
int32_t rowSumQ12(const int32_t *w, const int32_t *x, uint32_t n)
{
    int64_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += static_cast<int64_t>(w[i] >> 12) * x[i];
    return saturate32(sum >> 12);
}

// w -= ((error x value) >> 12) x rate >> 7, saturated: one step of a Q24 weight for a Q24 error, a Q12 value and a
// rate in steps of 1/128.
void stepWeight(int32_t &w, int32_t error, int32_t value, int32_t rate)
{
    const int64_t product = saturate32((static_cast<int64_t>(error) * value) >> 12);
    w = saturate32(static_cast<int64_t>(w) - ((product * rate) >> 7));
}

// Row r's first weight: hidden rows (s0 weights each) first, then output rows (s1 weights each).
uint64_t rowStart(const uint16_t *s, uint32_t r)
{
    return r < s[1] ? static_cast<uint64_t>(r) * s[0]
                    : static_cast<uint64_t>(s[1]) * s[0] + static_cast<uint64_t>(r - s[1]) * s[1];
}

uint32_t rowLength(const uint16_t *s, uint32_t r)
{
    return r < s[1] ? s[0] : s[1];
}

// The 8-bit weight of a Q24 weight under a row scale of 512 q: (w >> 12) x 128 / q / 4096 to the nearest integer,
// halves away from zero, saturated to -128..127.
int8_t requantise(int32_t w, int32_t q)
{
    const int64_t num = static_cast<int64_t>(w >> 12) * 128;
    const int64_t den = static_cast<int64_t>(q) * ONE_Q12;
    const int64_t magnitude = (std::llabs(num) + den / 2) / den;
    return static_cast<int8_t>(std::clamp<int64_t>(num < 0 ? -magnitude : magnitude, -128, 127));
}

// Writes one row of Q24 weights back as 8-bit weights and its row scale 512 q, q the largest |w >> 24| (at least 1).
void writeRow(const int32_t *w, uint32_t n, int8_t *w8, int16_t &scale)
{
    int32_t q = 1;
    for (uint32_t i = 0; i < n; ++i)
        q = std::max(q, std::abs(w[i] >> 24));
    q = std::min(q, MAX_SCALE_STEPS);
    scale = static_cast<int16_t>(512 * q);
    for (uint32_t i = 0; i < n; ++i)
        w8[i] = requantise(w[i], q);
}

// The working buffers of one training run, in one block.
struct Work {
    int32_t *weights; // Q24: s1 hidden rows of s0, then s2 output rows of s1
    int32_t *input;   // s0 Q12 values, the bias 4096 last
    int32_t *hidden;  // s1 Q12 activations
    int32_t *out;     // s2 Q24 outputs
    int32_t *error;   // s2 Q24 errors
    int32_t *g;       // s1 Q24 hidden errors
    uint8_t *trained; // s2 flags
};

Work carve(void *block, const uint16_t *s, uint64_t weightCount)
{
    auto *p = static_cast<int32_t *>(block);
    Work w{};
    w.weights = p;
    w.input = w.weights + weightCount;
    w.hidden = w.input + s[0];
    w.out = w.hidden + s[1];
    w.error = w.out + s[2];
    w.g = w.error + s[2];
    w.trained = reinterpret_cast<uint8_t *>(w.g + s[1]);
    return w;
}

// The frame's output errors in Q24 for the trained outputs (0 for the others): o - 2^24 for the target, o or
// floor(weight x 4096) x (o / 4096) for the rest. The cross-entropy of the trained outputs is added to loss.
void outputErrors(const Work &w, uint32_t outputs, uint32_t target, const float *weights, float &loss)
{
    for (uint32_t k = 0; k < outputs; ++k) {
        w.error[k] = 0;
        if (w.trained[k] == 0)
            continue;
        const int32_t o = w.out[k];
        const double p = static_cast<double>(o) / ONE_Q24;
        if (k == target) {
            loss -= static_cast<float>(std::log(std::max(p, MIN_PROBABILITY)));
            w.error[k] = o - ONE_Q24;
        } else {
            loss -= static_cast<float>(std::log(std::max(1.0 - p, MIN_PROBABILITY)));
            const int64_t scale = weights != nullptr ? floorClamped(weights[k] * 4096.0, 0, ONE_Q24) : ONE_Q12;
            w.error[k] = saturate32(scale * (o / ONE_Q12));
        }
    }
}

// Marks (1) or clears (0) the frame's target and its pair partner (c - d when c >= d, else c + d) where they are
// outputs.
void markPair(uint8_t *trained, uint32_t outputs, uint32_t c, uint16_t d, uint8_t value)
{
    const uint32_t partner = c >= d ? c - d : c + d;
    if (c < outputs)
        trained[c] = value;
    if (partner < outputs)
        trained[partner] = value;
}

// Everything one frame's training step reads besides the working buffers.
struct Setup {
    const uint16_t *s;
    const float *weights; // class weights or null
    srandomRecord *generator;
    uint32_t dropBelow;   // a unit drops when the low 24 bits of a draw are below this
    bool trainHidden;
};

// Forward pass: hidden activations (dropped units 2048) and the Q24 outputs of the trained outputs (0 for others).
void forward(const Work &w, const Setup &st)
{
    const uint16_t *s = st.s;
    for (uint32_t j = 0; j < s[1]; ++j) {
        if (st.dropBelow > 0 && (srandomNext(st.generator) & 0xFFFFFFu) < st.dropBelow)
            w.hidden[j] = ONE_Q12 / 2;
        else
            w.hidden[j] = sigmoidQ24(rowSumQ12(w.weights + static_cast<uint64_t>(j) * s[0], w.input, s[0])) >> 12;
    }
    const int32_t *outputRows = w.weights + static_cast<uint64_t>(s[1]) * s[0];
    for (uint32_t k = 0; k < s[2]; ++k)
        w.out[k] = w.trained[k] == 0
                       ? 0
                       : sigmoidQ24(rowSumQ12(outputRows + static_cast<uint64_t>(k) * s[1], w.hidden, s[1]));
}

// Back-propagation: hidden errors from the output rows before they change, the output rows, then (when asked) the
// hidden rows with e_j = g_j h_j (1 - h_j).
void backward(const Work &w, const Setup &st, int32_t rate)
{
    const uint16_t *s = st.s;
    int32_t *outputRows = w.weights + static_cast<uint64_t>(s[1]) * s[0];
    if (st.trainHidden) {
        for (uint32_t j = 0; j < s[1]; ++j) {
            int64_t sum = 0;
            for (uint32_t k = 0; k < s[2]; ++k)
                sum += static_cast<int64_t>(w.error[k] >> 12) * (outputRows[static_cast<uint64_t>(k) * s[1] + j] >> 12);
            w.g[j] = saturate32(sum);
        }
    }
    for (uint32_t k = 0; k < s[2]; ++k) {
        if (w.error[k] == 0)
            continue;
        int32_t *row = outputRows + static_cast<uint64_t>(k) * s[1];
        for (uint32_t j = 0; j < s[1]; ++j)
            stepWeight(row[j], w.error[k], w.hidden[j], rate);
    }
    if (!st.trainHidden)
        return;
    for (uint32_t j = 0; j < s[1]; ++j) {
        const int64_t h = w.hidden[j];
        const int32_t e = saturate32((static_cast<int64_t>(w.g[j]) * h * (ONE_Q12 - h)) >> 24);
        int32_t *row = w.weights + static_cast<uint64_t>(j) * s[0];
        for (uint32_t i = 0; i < s[0]; ++i)
            stepWeight(row[i], e, w.input[i], rate);
    }
}

} // namespace train_int

extern "C" {

uint32_t cgrdTrainInt(cnnC *model, uint16_t passes, cgrdTrainData *data, void *context, cgrdCallback callback,
                      const uint8_t *mask, uint16_t pairOffset, uint16_t trainHidden, int32_t skipClassWeights,
                      float rate, float decay, float dropout)
{
    namespace t = train_int;
    if (cnnCValid(model) == 0 || data == nullptr ||
        (data->frameCount > 0 && (data->inputs == nullptr || data->targets == nullptr)))
        return 0;
    const uint16_t *s = model->sizes;
    const uint64_t weightCount = static_cast<uint64_t>(s[1]) * s[0] + static_cast<uint64_t>(s[2]) * s[1];
    const uint64_t words = weightCount + s[0] + 2ull * s[1] + 2ull * s[2];
    void *block = dbMalloc(sizeof(int32_t) * words + s[2]);
    srandomRecord *generator = dropout > 0.0f ? srandomCreate(42) : nullptr;
    if (block == nullptr || (dropout > 0.0f && generator == nullptr)) {
        dbFree(block);
        srandomDestroy(generator);
        return 0;
    }
    const t::Work w = t::carve(block, s, weightCount);
    for (uint32_t r = 0; r < static_cast<uint32_t>(s[1]) + s[2]; ++r) {
        const uint64_t start = t::rowStart(s, r);
        const int32_t scale = static_cast<uint16_t>(model->rowScales[r]);
        for (uint32_t i = 0; i < t::rowLength(s, r); ++i)
            w.weights[start + i] = model->weights[start + i] * scale * 256;
    }
    int32_t eta = t::floorClamped(static_cast<double>(rate) * 128.0, 0, std::numeric_limits<int32_t>::max());
    const int32_t etaDecay = t::floorClamped(static_cast<double>(decay) * 128.0, 0, 1 << 16);
    const t::Setup st{s,
                      skipClassWeights == 0 && data->classWeights != nullptr ? data->classWeights : nullptr,
                      generator,
                      static_cast<uint32_t>(t::floorClamped(static_cast<double>(dropout) * t::ONE_Q24, 0, t::ONE_Q24)),
                      trainHidden != 0};
    if (st.weights != nullptr)
        cgrdClassWeights(data, s);
    if (pairOffset != 0)
        std::memset(w.trained, 0, s[2]);
    else if (mask != nullptr)
        std::memcpy(w.trained, mask, s[2]);
    else
        std::memset(w.trained, 1, s[2]);
    w.input[s[0] - 1] = t::ONE_Q12;
    cgrdTrainState state{model, 1, context, callback, 0.0f, 0, 0, data->frameCount, data};
    for (; state.pass < passes; ++state.pass) {
        state.loss = 0.0f;
        for (state.frame = 0; state.frame < state.frameCount; ++state.frame) {
            const uint32_t c = data->targets[state.frame];
            std::copy(data->inputs[state.frame], data->inputs[state.frame] + (s[0] - 1), w.input);
            if (pairOffset != 0)
                t::markPair(w.trained, s[2], c, pairOffset, 1);
            t::forward(w, st);
            t::outputErrors(w, s[2], c, st.weights, state.loss);
            t::backward(w, st, eta);
            if (state.frame % t::REPORT_EVERY == 0 && callback != nullptr)
                callback(&state, CGRD_FRAMES);
            if (pairOffset != 0)
                t::markPair(w.trained, s[2], c, pairOffset, 0);
        }
        if (callback != nullptr)
            callback(&state, CGRD_PASS_DONE);
        eta = t::saturate32((static_cast<int64_t>(eta) * etaDecay) >> 7);
    }
    for (uint32_t r = 0; r < static_cast<uint32_t>(s[1]) + s[2]; ++r)
        t::writeRow(w.weights + t::rowStart(s, r), t::rowLength(s, r), model->weights + t::rowStart(s, r),
                    model->rowScales[r]);
    dbFree(block);
    srandomDestroy(generator);
    return state.pass;
}

} // extern "C"
