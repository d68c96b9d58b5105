// The compact network's scorer: one frame through the sigmoid hidden layer and the log-sigmoid output layer in Q12,
// with the model's own lookup tables and signed row scales. Scoring allocates nothing.
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/SafeCopy.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>

#include <algorithm>
#include <cstring>

namespace cnn_scorer {

constexpr int16_t BIAS_VALUE = 4096;

// The weights the two layers read.
uint64_t rowWeights(const cnnC *m)
{
    return static_cast<uint64_t>(m->sizes[1]) * m->sizes[0] + static_cast<uint64_t>(m->sizes[2]) * m->sizes[1];
}

// Sum of activation x weight over n values, products and sum wrapping in 32 bits.
int32_t wrappedDot(const int16_t *activations, const int8_t *weights, uint32_t n)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++)
        sum += static_cast<uint32_t>(static_cast<int32_t>(activations[i]) * weights[i]);
    return static_cast<int32_t>(sum);
}

// (sum >> 7) x scale with the signed scale, the product wrapping in 32 bits.
int32_t scaledSum(int32_t sum, int16_t scale)
{
    return static_cast<int32_t>(static_cast<uint32_t>(sum >> 7) * static_cast<uint32_t>(static_cast<int32_t>(scale)));
}

} // namespace cnn_scorer

extern "C" {

int32_t cnnCValid(const cnnC *model)
{
    if (model == nullptr || model->sizes[0] == 0 || model->sizes[1] == 0 || model->sizes[2] == 0)
        return 0;
    if (model->tableLength != CNN_TABLE_LENGTH || model->sigmoidTable == nullptr ||
        model->logSigmoidTable == nullptr)
        return 0;
    if (model->scaleCount != model->sizes[1] + model->sizes[2] || model->rowScales == nullptr)
        return 0;
    return model->weightCount >= cnn_scorer::rowWeights(model) && model->weights != nullptr ? 1 : 0;
}

cnnScorer *cnnInit(const cnnC *model)
{
    if (cnnCValid(model) == 0)
        return nullptr;
    const uint32_t s0 = model->sizes[0], s1 = model->sizes[1], s2 = model->sizes[2];
    auto *scorer = static_cast<cnnScorer *>(dbMalloc(sizeof(cnnScorer)));
    auto *rows = static_cast<const int8_t **>(dbMalloc((s1 + s2) * sizeof(const int8_t *)));
    const uint32_t lengthA = std::max(s0, s2);
    auto *work = static_cast<int16_t *>(dbMalloc((lengthA + s1) * sizeof(int16_t)));
    if (scorer == nullptr || rows == nullptr || work == nullptr) {
        dbFree(scorer);
        dbFree(rows);
        dbFree(work);
        return nullptr;
    }
    for (uint32_t r = 0; r < s1; r++)
        rows[r] = model->weights + static_cast<uint64_t>(r) * s0;
    const int8_t *outputRows = model->weights + static_cast<uint64_t>(s1) * s0;
    for (uint32_t o = 0; o < s2; o++)
        rows[s1 + o] = outputRows + static_cast<uint64_t>(o) * s1;
    scorer->model = model;
    scorer->rows = rows;
    scorer->bufferA = work;
    scorer->bufferB = work + lengthA;
    scorer->hiddenScales = model->rowScales;
    scorer->outputScales = model->rowScales + s1;
    return scorer;
}

uint32_t cnnScoreFrame(cnnScorer *scorer, const int16_t *input, int16_t *output, const uint8_t *mask)
{
    if (scorer == nullptr)
        return CNN_SCORE_NO_INPUT;
    const cnnC *m = scorer->model;
    const uint32_t s0 = m->sizes[0], s1 = m->sizes[1], s2 = m->sizes[2];
    if (input == nullptr && s0 > 1)
        return CNN_SCORE_NO_INPUT;
    int16_t *a = scorer->bufferA;
    int16_t *b = scorer->bufferB;
    if (s0 > 1)
        std::memcpy(a, input, (s0 - 1) * sizeof(int16_t));
    a[s0 - 1] = cnn_scorer::BIAS_VALUE;
    for (uint32_t r = 0; r < s1; r++) {
        const int32_t sum = cnn_scorer::wrappedDot(a, scorer->rows[r], s0);
        b[r] = dnnSigmoidLookup(cnn_scorer::scaledSum(sum, scorer->hiddenScales[r]) >> 9, m->sigmoidTable);
    }
    for (uint32_t o = 0; o < s2; o++) {
        if (mask != nullptr && mask[o] == 0) {
            a[o] = DNN_LOG_FLOOR;
            continue;
        }
        const int32_t sum = cnn_scorer::wrappedDot(b, scorer->rows[s1 + o], s1);
        const int32_t p = cnn_scorer::scaledSum(sum, scorer->outputScales[o]);
        // Below the table the score follows the scaled sum itself (p in steps of 1/2^21), floored at ln 1e-5.
        a[o] = dnnLogSigmoidLookup(p >> 9, m->logSigmoidTable, std::max(p >> 11, static_cast<int32_t>(DNN_LOG_FLOOR)));
    }
    if (output == nullptr)
        return 0;
    return memcpy_s(output, s2 * sizeof(int16_t), a, s2 * sizeof(int16_t));
}

void cnnFreeBuffers(cnnScorer *scorer)
{
    if (scorer == nullptr)
        return;
    dbFree(scorer->rows);
    dbFree(scorer->bufferA);
    dbFree(scorer);
}

void cnnFree(cnnC *model)
{
    if (model == nullptr)
        return;
    dbFree(model->weights);
    dbFree(model->rowScales);
    dbFree(model->sigmoidTable);
    dbFree(model->logSigmoidTable);
    dbFree(model);
}

} // extern "C"
