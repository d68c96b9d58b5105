// Network tools: copies of the general networks, growing an 8-bit net's outputs, the three-layer conversions against
// their quantisation formulas, float to 8 or 16 bits and back within half a step, output halves and duplicates, the
// comparison of two compact models (cases and a numpy correlation model) and the averaging of models (its messages
// and a numpy model).
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_tools.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"

namespace network_tools_test {

using Model = network_holders::Held<cnnC>;
using Record = network_holders::Held<nn_nnC>;
using Inn = network_holders::Held<nn_innC>;
using S8 = network_holders::Held<dnnS8Net>;
using Evaluator = network_holders::Held<dnnEvaluator>;

// Copies the values into a fresh dbMalloc block of at least one element, so an empty vector still
// gives a non-null pointer that the model's release can free like any other array; the caller owns
// the block.
template <typename T> T *dbArray(const std::vector<T> &values)
{
    auto *p = static_cast<T *>(dbMalloc(std::max<size_t>(values.size(), 1) * sizeof(T)));
    if (!values.empty())
        std::memcpy(p, values.data(), values.size() * sizeof(T));
    return p;
}

// Takes the first 64 entries, the table length every model in this file is built with, so two
// tables compare as plain vectors.
std::vector<int16_t> evaluatorTable(const int16_t *t)
{
    return std::vector<int16_t>(t, t + 64);
}

// An integer three-layer model (compact or 16-bit) on recognizer blocks, with the evaluator's tables.
template <typename M, typename W>
M *integerModel(uint16_t s0, uint16_t s1, uint16_t s2, const std::vector<int16_t> &scales,
                const std::vector<W> &weights)
{
    // The aggregate fills, in order, the three layer sizes, a table length of 64, the scale and
    // weight counts, then copies of the sigmoid and log-sigmoid tables, the row scales and the
    // weights. Each is a block of its own, so the model never points at the shared slut and llut
    // arrays.
    auto *m = static_cast<M *>(dbMalloc(sizeof(M)));
    *m = M{{s0, s1, s2},
           64,
           static_cast<uint16_t>(scales.size()),
           static_cast<uint32_t>(weights.size()),
           dbArray(evaluatorTable(slut)),
           dbArray(evaluatorTable(llut)),
           dbArray(scales),
           dbArray(weights)};
    return m;
}

// The counts come from the vectors, not from the sizes, so a test can build a model whose arrays
// do not match its layer sizes.
Model makeModel(uint16_t s0, uint16_t s1, uint16_t s2, const std::vector<int16_t> &scales,
                const std::vector<int8_t> &weights)
{
    return Model(integerModel<cnnC>(s0, s1, s2, scales, weights));
}

Inn makeInn(uint16_t s0, uint16_t s1, uint16_t s2, const std::vector<int16_t> &scales,
            const std::vector<int16_t> &weights)
{
    return Inn(integerModel<nn_innC>(s0, s1, s2, scales, weights));
}

// The second field is set to 0, the value the widening test later expects in the result's reserved
// field.
Record makeRecord(uint16_t s0, uint16_t s1, uint16_t s2, const std::vector<float> &weights)
{
    auto *r = static_cast<nn_nnC *>(dbMalloc(sizeof(nn_nnC)));
    *r = nn_nnC{{s0, s1, s2}, 0, static_cast<uint32_t>(weights.size()), dbArray(weights)};
    return Record(r);
}

// Seeded 8-bit weights in -127..127 and row scales between scaleLo and scaleHi.
Model randomModel(uint16_t s0, uint16_t s1, uint16_t s2, unsigned seed, int scaleLo = 100, int scaleHi = 2000)
{
    // A fixed seed gives the same model on every run, which the numpy cases depend on. Weights
    // take s1 x s0 hidden entries followed by s2 x s1 output entries, and there is one scale per
    // hidden row and per output row.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> w(-127, 127), sc(scaleLo, scaleHi);
    std::vector<int8_t> weights(static_cast<size_t>(s1) * s0 + static_cast<size_t>(s2) * s1);
    for (auto &x : weights)
        x = static_cast<int8_t>(w(gen));
    std::vector<int16_t> scales(static_cast<size_t>(s1) + s2);
    for (auto &x : scales)
        x = static_cast<int16_t>(sc(gen));
    return makeModel(s0, s1, s2, scales, weights);
}

std::vector<int8_t> weightsOf(const cnnC *m)
{
    return std::vector<int8_t>(m->weights, m->weights + m->weightCount);
}

std::vector<int16_t> scalesOf(const cnnC *m)
{
    return std::vector<int16_t>(m->rowScales, m->rowScales + m->scaleCount);
}

// Writes one line of scales and then weights for the numpy oracle. Weights go through int because
// an int8_t would otherwise print as a character.
void writeModel(std::ostream &out, const cnnC *m)
{
    for (uint32_t i = 0; i < m->scaleCount; i++)
        out << m->rowScales[i] << ' ';
    for (uint32_t i = 0; i < m->weightCount; i++)
        out << static_cast<int>(m->weights[i]) << ' ';
    out << '\n';
}

TEST(NetworkToolsTables, NewThreeLayerModelsCarryTheEvaluatorTables)
{
    // A 2-1-1 record with 2 x 1 + 1 x 1 = 3 weights; the test checks only that both quantisers
    // copy in the evaluator tables.
    Record record = makeRecord(2, 1, 1, {0.5f, -0.25f, 1.0f});
    Model m8(nnQuantizeS8(record.get()));
    Inn m16(nnQuantizeS16(record.get()));
    ASSERT_NE(m8, nullptr);
    ASSERT_NE(m16, nullptr);
    EXPECT_EQ(m8->tableLength, 64);
    EXPECT_EQ(m16->tableLength, 64);
    EXPECT_EQ(evaluatorTable(m8->sigmoidTable), evaluatorTable(slut));
    EXPECT_EQ(evaluatorTable(m8->logSigmoidTable), evaluatorTable(llut));
    EXPECT_EQ(evaluatorTable(m16->sigmoidTable), evaluatorTable(slut));
    EXPECT_EQ(evaluatorTable(m16->logSigmoidTable), evaluatorTable(llut));
}

// Three hidden rows of three weights and one output row: scale ceil(max |w| x 512) saturating at 65535 (stored as
// the signed field's bits), w8 = floor(w x 127 / (scale / 512) + 0.5) within +-127, w16 with 4096 for 127.
TEST(NetworkToolsQuantise, RowsTakeTheirScaleAndRoundedWeights)
{
    // Each hidden row holds s0 = 3 weights. Tracing row three: scale 52 gives a step of 52 / 512 =
    // 0.1015625, and 0.1 x 127 / 0.1015625 = 125.04, which rounds to 125. In the fourth row, 200 x
    // 127 / (65535 / 512) = 198.4 clips to 127 at 8 bits, but the 16-bit value 200 x 4096 /
    // 127.998 = 6400 still fits.
    Record record = makeRecord(3, 3, 1,
                               {0.5f, -1.0f, 0.25f,   // largest magnitude 1.0: scale 512
                                0.0f, 0.0f, 0.0f,     // all zeros: scale 0
                                0.1f, -0.05f, 0.0f,   // scale ceil(51.2) = 52
                                200.0f, -3.0f, 1.0f}); // scale saturates at 65535
    Model m8(nnQuantizeS8(record.get()));
    Inn m16(nnQuantizeS16(record.get()));
    ASSERT_NE(m8, nullptr);
    ASSERT_NE(m16, nullptr);
    // 65535 in the signed 16-bit field reads as -1.
    const std::vector<int16_t> scales = {512, 0, 52, -1};
    EXPECT_EQ(scalesOf(m8.get()), scales);
    EXPECT_EQ(std::vector<int16_t>(m16->rowScales, m16->rowScales + 4), scales);
    EXPECT_EQ(weightsOf(m8.get()), (std::vector<int8_t>{64, -127, 32, 0, 0, 0, 125, -63, 0, 127, -3, 1}));
    EXPECT_EQ(std::vector<int16_t>(m16->weights, m16->weights + 12),
              (std::vector<int16_t>{2048, -4096, 1024, 0, 0, 0, 4033, -2016, 0, 6400, -96, 32}));
    EXPECT_EQ(m8->weightCount, 12u);
    EXPECT_EQ(m8->scaleCount, 4u);
}

TEST(NetworkToolsQuantise, RefusesRecordsWithoutTheirWeights)
{
    // A 3-3-1 record needs 3 x 3 + 1 x 3 = 12 weights, so 11 must be refused. The next record has
    // no output layer.
    Record shortRecord = makeRecord(3, 3, 1, std::vector<float>(11, 0.5f));
    EXPECT_EQ(nnQuantizeS8(shortRecord.get()), nullptr);
    EXPECT_EQ(nnQuantizeS16(shortRecord.get()), nullptr);
    Record noOutputs = makeRecord(3, 3, 0, std::vector<float>(9, 0.5f));
    EXPECT_EQ(nnQuantizeS8(noOutputs.get()), nullptr);
    EXPECT_EQ(nnQuantizeS8(nullptr), nullptr);
    EXPECT_EQ(dnnInt8ToFloat(nullptr), nullptr);
    EXPECT_EQ(innWidenToFloat(nullptr), nullptr);
    EXPECT_EQ(innNarrowToCnn(nullptr), nullptr);
}

// A float record quantised and taken back is within half a quantisation step of every weight: scale / 65024 for
// 8 bits, scale / 2097152 for 16 bits.
TEST(NetworkToolsQuantise, FloatWeightsComeBackWithinHalfAStep)
{
    const uint16_t s0 = 21, s1 = 17, s2 = 9;
    std::mt19937 gen(35);
    std::uniform_real_distribution<float> w(-3.0f, 3.0f);
    // 17 x 21 hidden weights followed by 9 x 17 output weights.
    std::vector<float> weights(s1 * s0 + s2 * s1);
    for (size_t i = 0; i < weights.size(); i++)
        weights[i] = w(gen) * (i < s0 ? 0.001f : 1.0f); // the first row is tiny: a small scale
    Record record = makeRecord(s0, s1, s2, weights);
    Model m8(nnQuantizeS8(record.get()));
    Inn m16(nnQuantizeS16(record.get()));
    ASSERT_NE(m8, nullptr);
    ASSERT_NE(m16, nullptr);
    Record back8(dnnInt8ToFloat(m8.get()));
    Record back16(innWidenToFloat(m16.get()));
    ASSERT_NE(back8, nullptr);
    ASSERT_NE(back16, nullptr);
    ASSERT_EQ(back8->weightCount, weights.size());
    ASSERT_EQ(back16->weightCount, weights.size());
    for (size_t i = 0; i < weights.size(); i++) {
        // Hidden rows are s0 wide and output rows s1 wide, and output row scales follow the s1
        // hidden ones. For example, i = 357 is the first output weight and maps to row 17.
        const size_t row = i < s1 * s0 ? i / s0 : s1 + (i - s1 * s0) / s1;
        // The scale is read as unsigned so that a saturated 65535, stored as -1, gives a positive
        // step. 65024 is 512 x 127 and 2097152 is 512 x 4096.
        const double step8 = static_cast<uint16_t>(m8->rowScales[row]) / 65024.0;
        const double step16 = static_cast<uint16_t>(m16->rowScales[row]) / 2097152.0;
        // The small relative margin absorbs float rounding in the step itself.
        EXPECT_LE(std::fabs(back8->weights[i] - weights[i]), 0.5 * step8 * (1 + 1e-5)) << "weight " << i;
        EXPECT_LE(std::fabs(back16->weights[i] - weights[i]), 0.5 * step16 * (1 + 1e-4)) << "weight " << i;
    }
}

TEST(NetworkToolsConvert, NarrowingRoundsSixteenBitWeightsToEight)
{
    // 2-2-2 layout: hidden rows {32767, -32768} and {15, 16}, output rows {-16, -17} and {4096,
    // -4096}.
    Inn m = makeInn(2, 2, 2, {512, -512, 1024, 100}, {32767, -32768, 15, 16, -16, -17, 4096, -4096});
    Model narrow(innNarrowToCnn(m.get()));
    ASSERT_NE(narrow, nullptr);
    // (w16 + 16) >> 5 limited to -128..127.
    EXPECT_EQ(weightsOf(narrow.get()), (std::vector<int8_t>{127, -128, 0, 1, 0, -1, 127, -128}));
    EXPECT_EQ(scalesOf(narrow.get()), (std::vector<int16_t>{512, -512, 1024, 100}));
    EXPECT_EQ(evaluatorTable(narrow->sigmoidTable), evaluatorTable(slut));
}

TEST(NetworkToolsConvert, WideningScalesSixteenBitWeightsBySignedRowScales)
{
    Inn m = makeInn(2, 2, 2, {512, -512, 1024, 100}, {32767, -32768, 15, 16, -16, -17, 4096, -4096});
    Record wide(innWidenToFloat(m.get()));
    ASSERT_NE(wide, nullptr);
    // w16 x scale x 2^-21.
    const std::vector<float> expected = {32767.0f / 4096, -8.0f, -15.0f / 4096, -16.0f / 4096,
                                         -1.0f / 128,     -17.0f / 2048, 0.1953125f, -0.1953125f};
    ASSERT_EQ(wide->weightCount, expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        EXPECT_EQ(wide->weights[i], expected[i]) << "weight " << i;
    EXPECT_EQ(wide->reserved, 0);
}

TEST(NetworkToolsConvert, EightBitToFloatDividesTheSignedScaleBy65024)
{
    // One hidden row {127, -64} with scale 512, then two one-weight output rows with scales -512
    // and 32767. Hence 127 x 512 / 65024 = 1.0 and 127 x -512 / 65024 = -1.0.
    Model m = makeModel(2, 1, 2, {512, -512, 32767}, {127, -64, 127, 1});
    Record f(dnnInt8ToFloat(m.get()));
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->weightCount, 4u);
    EXPECT_EQ(f->sizes[0], 2);
    EXPECT_EQ(f->sizes[2], 2);
    EXPECT_FLOAT_EQ(f->weights[0], 1.0f);
    EXPECT_FLOAT_EQ(f->weights[1], -64.0f * 512 / 65024);
    EXPECT_FLOAT_EQ(f->weights[2], -1.0f);
    EXPECT_FLOAT_EQ(f->weights[3], 32767.0f / 65024);
}

// One halving or duplicating operation with the output count, scales and weights it should leave.
struct OutputCase {
    const char *name;
    cnnC *(*operation)(const cnnC *);
    uint16_t outputs;
    std::vector<int16_t> scales;
    std::vector<int8_t> weights;
};

// Hidden rows {1, 2} and {3, 4} (scales 100, 101); output rows {10, 11} .. {40, 41} (scales 200 .. 203).
TEST(NetworkToolsOutputs, HalvesAndDuplicatesKeepTheirRowsAndScales)
{
    Model m = makeModel(2, 2, 4, {100, 101, 200, 201, 202, 203}, {1, 2, 3, 4, 10, 11, 20, 21, 30, 31, 40, 41});
    const std::vector<OutputCase> cases = {
        {"first half", cnnKeepFirstHalf, 2, {100, 101, 200, 201}, {1, 2, 3, 4, 10, 11, 20, 21}},
        {"second half", cnnKeepSecondHalf, 2, {100, 101, 202, 203}, {1, 2, 3, 4, 30, 31, 40, 41}},
        {"duplicate",
         cnnDuplicateOutputs,
         8,
         {100, 101, 200, 201, 202, 203, 200, 201, 202, 203},
         {1, 2, 3, 4, 10, 11, 20, 21, 30, 31, 40, 41, 10, 11, 20, 21, 30, 31, 40, 41}},
    };
    for (const OutputCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The hidden rows and their scales always come through unchanged; only the output rows are
        // selected or repeated.
        Model out(c.operation(m.get()));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->sizes[0], 2);
        EXPECT_EQ(out->sizes[1], 2);
        EXPECT_EQ(out->sizes[2], c.outputs);
        EXPECT_EQ(scalesOf(out.get()), c.scales);
        EXPECT_EQ(weightsOf(out.get()), c.weights);
        EXPECT_EQ(evaluatorTable(out->logSigmoidTable), evaluatorTable(llut));
        EXPECT_EQ(cnnCValid(out.get()), 1);
    }
    // A single output cannot be split, so both halves are refused.
    Model single = makeModel(2, 2, 1, {100, 101, 200}, {1, 2, 3, 4, 10, 11});
    EXPECT_EQ(cnnKeepFirstHalf(single.get()), nullptr);
    EXPECT_EQ(cnnKeepSecondHalf(single.get()), nullptr);
    EXPECT_EQ(cnnDuplicateOutputs(nullptr), nullptr);
}

TEST(NetworkToolsCopies, QuantCloneEqualsTheModelFieldByField)
{
    Model m = randomModel(7, 5, 3, 1);
    // A value that slut never holds, so matching tables prove the clone copied the model's own
    // table.
    m->sigmoidTable[3] = 1234; // a table of the model's own, not rebuilt
    Model copy(dnnQuantClone(m.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(std::equal(m->sizes, m->sizes + 3, copy->sizes));
    EXPECT_EQ(copy->tableLength, m->tableLength);
    EXPECT_EQ(copy->scaleCount, m->scaleCount);
    EXPECT_EQ(copy->weightCount, m->weightCount);
    EXPECT_EQ(evaluatorTable(copy->sigmoidTable), evaluatorTable(m->sigmoidTable));
    EXPECT_EQ(evaluatorTable(copy->logSigmoidTable), evaluatorTable(m->logSigmoidTable));
    EXPECT_EQ(scalesOf(copy.get()), scalesOf(m.get()));
    EXPECT_EQ(weightsOf(copy.get()), weightsOf(m.get()));
    // Different weight pointers show a deep copy.
    EXPECT_NE(copy->weights, m->weights);
    // A table length other than 64 makes the clone refuse.
    m->tableLength = 63;
    EXPECT_EQ(dnnQuantClone(m.get()), nullptr);
    EXPECT_EQ(dnnQuantClone(nullptr), nullptr);
}

// A random 6-5-3 net with bias slots on the input and hidden layers, quantised to 8 bits.
S8 randomS8Net()
{
    // The codes are passed as given. The fixed seed 77 makes every call build the same net, which
    // lets RefusalsChangeNothing compare against a clone.
    const uint32_t sizes[3] = {6, 5, 3}, codes[3] = {3, 0, 0}, bias[3] = {1, 1, 0};
    dnnFloatNet *f = dnnCreateRandomFloat(3, sizes, codes, bias, 77);
    S8 net(dnnFloatToS8(f));
    // The float net is needed only for the conversion and is released here; the 8-bit net is
    // independent of it.
    dnnFreeFloat(f);
    return net;
}

template <typename T> std::vector<T> arrayOf(const T *values, size_t n)
{
    // A null array compares equal to an empty vector, so nets without flags or sizes still match.
    return values == nullptr ? std::vector<T>() : std::vector<T>(values, values + n);
}

void expectSameNet(const dnnS8Net *a, const dnnS8Net *b)
{
    // ASSERT leaves only this helper, so the calling test goes on after a layer-count mismatch.
    ASSERT_EQ(a->layerCount, b->layerCount);
    EXPECT_EQ(a->rowScaleCount, b->rowScaleCount);
    EXPECT_EQ(a->weightCount, b->weightCount);
    EXPECT_EQ(arrayOf(a->layerSizes, a->layerCount), arrayOf(b->layerSizes, b->layerCount));
    EXPECT_EQ(arrayOf(a->layerFlags, a->layerCount), arrayOf(b->layerFlags, b->layerCount));
    EXPECT_EQ(arrayOf(a->rowScales, a->rowScaleCount), arrayOf(b->rowScales, b->rowScaleCount));
    EXPECT_EQ(arrayOf(a->weights, a->weightCount), arrayOf(b->weights, b->weightCount));
}

TEST(NetworkToolsCopies, GeneralNetsCopyDeeplyInEveryKind)
{
    S8 net = randomS8Net();
    ASSERT_NE(net, nullptr);
    S8 copy(dnnCloneLayerSizes(net.get()));
    ASSERT_NE(copy, nullptr);
    expectSameNet(net.get(), copy.get());
    EXPECT_NE(copy->weights, net->weights);
    EXPECT_NE(copy->rowScales, net->rowScales);

    Evaluator e8(dnnEvalCreate(net.get(), nullptr, nullptr));
    Evaluator e16(dnnConvertKind(e8.get(), DNN_KIND_S16));
    Evaluator ef(dnnConvertKind(e8.get(), DNN_KIND_FLOAT));
    // dnnGetC returns an untyped net that is cast to the kind the evaluator was converted to.
    const auto *s16 = static_cast<const dnnS16Net *>(dnnGetC(e16.get(), 0));
    const auto *fl = static_cast<const dnnFloatNet *>(dnnGetC(ef.get(), 0));
    // These clones have no holder type, so they are released by hand below.
    dnnS16Net *c16 = dnnCloneS16(s16);
    dnnFloatNet *cf = dnnCloneFloat(fl);
    ASSERT_NE(c16, nullptr);
    ASSERT_NE(cf, nullptr);
    EXPECT_EQ(arrayOf(c16->weights, c16->weightCount), arrayOf(s16->weights, s16->weightCount));
    EXPECT_EQ(arrayOf(c16->rowScales, c16->rowScaleCount), arrayOf(s16->rowScales, s16->rowScaleCount));
    EXPECT_EQ(arrayOf(c16->layerFlags, c16->layerCount), arrayOf(s16->layerFlags, s16->layerCount));
    EXPECT_EQ(arrayOf(cf->weights, cf->weightCount), arrayOf(fl->weights, fl->weightCount));
    EXPECT_EQ(arrayOf(cf->layerSizes, cf->layerCount), arrayOf(fl->layerSizes, fl->layerCount));
    EXPECT_NE(cf->weights, fl->weights);
    dnnFreeS16(c16);
    dnnFreeFloat(cf);

    EXPECT_EQ(dnnCloneLayerSizes(nullptr), nullptr);
    EXPECT_EQ(dnnCloneS16(nullptr), nullptr);
    EXPECT_EQ(dnnCloneFloat(nullptr), nullptr);
    // One weight short of what the layer sizes imply must be refused; the count is restored so the
    // held net is whole again when released.
    net->weightCount -= 1; // fewer weights than the sizes call for
    EXPECT_EQ(dnnCloneLayerSizes(net.get()), nullptr);
    net->weightCount += 1;
}

// The scores of the net's outputs for one seeded input, as Q10 log scores.
std::vector<float> scores(dnnS8Net *net)
{
    // A fresh evaluator on each call, so the scores reflect the net as it is at that moment.
    // EXPECT is used instead of ASSERT because this function returns a value.
    Evaluator e(dnnEvalCreate(net, nullptr, nullptr));
    EXPECT_NE(e, nullptr);
    if (e == nullptr)
        return {};
    std::vector<float> input = {0.5f, -0.25f, 1.0f, 0.75f, -1.0f};
    std::vector<float> out(dnnNumOutputs(e.get()));
    dnnVector in{1, input.data()}, result{1, out.data()};
    EXPECT_EQ(dnnEvalRun(e.get(), &in, &result, nullptr), 0u);
    return out;
}

TEST(NetworkToolsOutputStates, AddedStatesCopyTheirSourceRows)
{
    S8 net = randomS8Net();
    ASSERT_NE(net, nullptr);
    const std::vector<float> before = scores(net.get());
    const uint16_t scaleCount = net->rowScaleCount;
    const uint32_t weightCount = net->weightCount;
    // Three new outputs copy output rows 0, 0 and 2, growing the output layer from 3 to 6.
    const uint32_t states[3] = {0, 0, 2};
    EXPECT_EQ(dnnAddOutputStates(net.get(), states, 3), 0u);
    EXPECT_EQ(net->layerSizes[2], 6);
    EXPECT_EQ(net->rowScaleCount, scaleCount + 3);
    EXPECT_EQ(net->weightCount, weightCount + 3 * 5);
    EXPECT_EQ(dnnCountWeights(net.get()), net->weightCount);
    // Output rows begin after the hidden layer's 4 computed rows of 6 weights, and output row
    // scales begin at index 4. Each output row is 5 wide, one weight per hidden unit.
    const int8_t *outputRows = net->weights + 4 * 6;
    for (uint32_t k = 0; k < 3; k++) {
        EXPECT_TRUE(std::equal(outputRows + (3 + k) * 5, outputRows + (4 + k) * 5, outputRows + states[k] * 5));
        EXPECT_EQ(net->rowScales[4 + 3 + k], net->rowScales[4 + states[k]]);
    }
    const std::vector<float> after = scores(net.get());
    ASSERT_EQ(after.size(), 6u);
    // The original outputs keep their exact scores, and each added output scores exactly like its
    // source row.
    EXPECT_EQ(std::vector<float>(after.begin(), after.begin() + 3), before);
    EXPECT_EQ(after[3], before[0]);
    EXPECT_EQ(after[4], before[0]);
    EXPECT_EQ(after[5], before[2]);
}

TEST(NetworkToolsOutputStates, RefusalsChangeNothing)
{
    S8 net = randomS8Net();
    ASSERT_NE(net, nullptr);
    S8 original(dnnCloneLayerSizes(net.get()));
    // Index 3 equals the old output count and is refused. In laterBad, the good 0 followed by the
    // bad 7 shows that the whole list is checked before any row is added.
    const uint32_t atOldCount[1] = {3};
    const uint32_t laterBad[2] = {0, 7};
    EXPECT_EQ(dnnAddOutputStates(net.get(), atOldCount, 1), DNN_ADD_OUTPUTS_REFUSED);
    EXPECT_EQ(dnnAddOutputStates(net.get(), laterBad, 2), DNN_ADD_OUTPUTS_REFUSED);
    // A null list or a zero count returns 0 and adds nothing, which expectSameNet confirms.
    EXPECT_EQ(dnnAddOutputStates(net.get(), nullptr, 2), 0u);
    EXPECT_EQ(dnnAddOutputStates(net.get(), laterBad, 0), 0u);
    expectSameNet(net.get(), original.get());
    EXPECT_EQ(dnnAddOutputStates(nullptr, laterBad, 1), DNN_ADD_OUTPUTS_REFUSED);
}

// One comparison against model a: the returned result, the code, and the two measures it should
// write.
struct CompareCase {
    const char *name;
    Model b;
    uint32_t result;
    uint32_t code;
    float measure1;
    float measure2;
};

TEST(NetworkToolsCompare, ModelsAreAlikeDifferentOrOfSpreadScales)
{
    Model a = randomModel(9, 4, 5, 3);
    Model outputsOnly(dnnQuantClone(a.get()));
    ASSERT_NE(outputsOnly, nullptr);
    // Only the output rows (from 4 x 9 on) and an output scale (index 6, after the 4 hidden
    // scales) change. The case still compares as alike, so the comparison reads only the hidden
    // layer.
    for (uint32_t i = 4 * 9; i < outputsOnly->weightCount; i++)
        outputsOnly->weights[i] = static_cast<int8_t>(-outputsOnly->weights[i]);
    outputsOnly->rowScales[6] = 7;
    Model hiddenRow(dnnQuantClone(a.get()));
    std::mt19937 gen(4);
    std::uniform_int_distribution<int> w(-127, 127);
    // Replaces hidden row 1 (weights 9 to 17), which drops the first measure below 0.99 and gives
    // result 1.
    for (uint32_t i = 9; i < 18; i++)
        hiddenRow->weights[i] = static_cast<int8_t>(w(gen));
    Model otherTable(dnnQuantClone(a.get()));
    otherTable->logSigmoidTable[10] += 1;
    Model otherHidden = randomModel(9, 5, 5, 3);
    Model otherInput = randomModel(8, 4, 5, 3);

    std::vector<CompareCase> cases;
    cases.push_back({"itself", Model(dnnQuantClone(a.get())), 2, 0, 1.0f, 1.0f});
    cases.push_back({"outputs differ", std::move(outputsOnly), 2, 0, 1.0f, 1.0f});
    cases.push_back({"fewer outputs", Model(cnnKeepFirstHalf(a.get())), 2, 0, 1.0f, 1.0f});
    cases.push_back({"tables differ", std::move(otherTable), 0, 2, 0.0f, 0.0f});
    cases.push_back({"input sizes differ", std::move(otherInput), 0, 2, 0.0f, 0.0f});
    cases.push_back({"hidden sizes differ", std::move(otherHidden), 1, 2, 0.0f, 0.0f});
    for (CompareCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Sentinels show that the comparison writes the code and both measures in every case,
        // including zeros on a mismatch.
        uint32_t code = 99;
        float m1 = -5.0f, m2 = -5.0f;
        EXPECT_EQ(cnnCompare(a.get(), c.b.get(), &code, &m1, &m2), c.result);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(m1, c.measure1);
        EXPECT_EQ(m2, c.measure2);
        // Null outputs must not change the result.
        EXPECT_EQ(cnnCompare(a.get(), c.b.get(), nullptr, nullptr, nullptr), c.result);
    }

    uint32_t code = 99;
    float m1 = 5.0f;
    EXPECT_EQ(cnnCompare(a.get(), hiddenRow.get(), &code, &m1, nullptr), 1u);
    EXPECT_EQ(code, 2u);
    EXPECT_LE(m1, 0.99f);
}

// Two hidden rows of alike weights: b's hidden scales 512 and 520 span 512 / 8 = 64, a's 512 and 512 span 1.
TEST(NetworkToolsCompare, WiderScaleSpanOfTheSecondModelSetsCodeOne)
{
    // Two hidden rows of four weights and one output row of two; the models differ only in the
    // second hidden scale.
    const std::vector<int8_t> weights = {100, -100, 50, 20, 90, -90, -40, 10, 5, 6};
    Model a = makeModel(4, 2, 1, {512, 512, 300}, weights);
    Model b = makeModel(4, 2, 1, {512, 520, 300}, weights);
    uint32_t code = 99;
    float m1 = 0.0f, m2 = 0.0f;
    EXPECT_EQ(cnnCompare(a.get(), b.get(), &code, &m1, &m2), 2u);
    EXPECT_EQ(code, 1u);
    EXPECT_GT(m1, 0.99f);
    EXPECT_GT(m2, 0.99f);
    // Swapping the arguments turns code 1 into code 0, so the code depends on which model has the
    // wider scale span.
    EXPECT_EQ(cnnCompare(b.get(), a.get(), &code, &m1, &m2), 2u);
    EXPECT_EQ(code, 0u);
}

TEST(NetworkToolsCompare, CorrelationsMatchNumpy)
{
    const uint16_t s0 = 12, s1 = 6, s2 = 4;
    Model a = randomModel(s0, s1, s2, 11);
    Model b(dnnQuantClone(a.get()));
    std::mt19937 gen(12);
    std::uniform_int_distribution<int> noise(-30, 30);
    for (uint32_t i = 0; i < b->weightCount; i++)
        b->weights[i] = static_cast<int8_t>(std::clamp(b->weights[i] + noise(gen), -127, 127));
    // Index 1 is a hidden row scale.
    b->rowScales[1] = static_cast<int16_t>(b->rowScales[1] + 50);

    kvetest::ScratchDir dir;
    const std::string path = dir / "models.txt";
    std::ofstream out(path);
    out << s0 << ' ' << s1 << ' ' << s2 << '\n';
    writeModel(out, a.get());
    writeModel(out, b.get());
    out.close();
    const std::vector<double> expected = kvetest::runOracle("network_tools.py", {"compare", path});
    ASSERT_EQ(expected.size(), 3u);

    float whole = 0.0f, tail = 0.0f, leading = 0.0f;
    // With no second measure requested, the first measure is the oracle's first value. When the
    // second is requested, the first measure becomes the oracle's second value, which is why the
    // two calls use different variables.
    cnnCompare(a.get(), b.get(), nullptr, &whole, nullptr);
    cnnCompare(a.get(), b.get(), nullptr, &tail, &leading);
    EXPECT_NEAR(whole, expected[0], 1e-6);
    EXPECT_NEAR(tail, expected[1], 1e-6);
    EXPECT_NEAR(leading, expected[2], 1e-6);
    EXPECT_LT(whole, 0.99f);
}

struct AverageMessageCase {
    const char *name;
    std::vector<const cnnC *> models;
    bool nullList;
    const char *message;
};

TEST(NetworkToolsAverage, RefusalsPrintTheirMessage)
{
    Model a = randomModel(5, 3, 2, 21);
    Model wideInput = randomModel(6, 3, 2, 22);
    Model wideHidden = randomModel(5, 4, 2, 23);
    Model wideOutput = randomModel(5, 3, 4, 24);
    Model longer = randomModel(5, 3, 2, 25);
    // Grows the weight array by one zero entry so the count becomes 22 against the 21 = 3 x 5 + 2
    // x 3 that the other models have.
    int8_t *grown = static_cast<int8_t *>(dbRealloc(longer->weights, longer->weightCount + 1));
    ASSERT_NE(grown, nullptr);
    grown[longer->weightCount] = 0;
    longer->weights = grown;
    longer->weightCount += 1;
    const std::vector<AverageMessageCase> cases = {
        {"null list", {a.get()}, true, "Error: cnnList is NULL or of zero length\n"},
        {"empty list", {}, false, "Error: cnnList is NULL or of zero length\n"},
        {"first missing", {nullptr, a.get()}, false, "Error: first cnnC in list is NULL\n"},
        {"third missing", {a.get(), a.get(), nullptr}, false, "Error: cnnList[2] is NULL\n"},
        {"input size", {a.get(), wideInput.get()}, false, "Error: cnnList[0]->lsize[0] = 5, != cnnList[1] = 6\n"},
        {"hidden size", {a.get(), a.get(), wideHidden.get()}, false,
         "Error: cnnList[0]->lsize[1] = 3, != cnnList[2] = 4\n"},
        {"output size", {a.get(), wideOutput.get()}, false, "Error: cnnList[0]->lsize[2] = 2, != cnnList[1] = 4\n"},
        {"weight count", {a.get(), longer.get()}, false, "Error: cnnList[0]->wsz = 21, != cnnList[1] = 22\n"},
    };
    for (const AverageMessageCase &c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        // The null-list case passes a null pointer with a count of 1, so the count alone does not
        // hide it.
        cnnC *result = cnnAverage(c.nullList ? nullptr : c.models.data(), static_cast<uint32_t>(c.models.size()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
        EXPECT_EQ(result, nullptr);
        // cnnFree is called even on the null result, as it would be on any result.
        cnnFree(result);
    }
}

TEST(NetworkToolsAverage, AverageOfModelsMatchesNumpy)
{
    const uint16_t s0 = 10, s1 = 7, s2 = 5;
    std::vector<Model> models;
    for (unsigned seed = 31; seed < 34; seed++)
        models.push_back(randomModel(s0, s1, s2, seed));
    const std::vector<const cnnC *> list = {models[0].get(), models[1].get(), models[2].get()};
    Model mean(cnnAverage(list.data(), 3));
    ASSERT_NE(mean, nullptr);

    kvetest::ScratchDir dir;
    const std::string path = dir / "models.txt";
    std::ofstream out(path);
    out << 3 << ' ' << s0 << ' ' << s1 << ' ' << s2 << '\n';
    for (const Model &m : models)
        writeModel(out, m.get());
    out.close();
    const std::vector<double> expected = kvetest::runOracle("network_tools.py", {"average", path});
    // The oracle returns the s1 + s2 averaged scales followed by every averaged weight. The
    // doubles are converted back to the integer types before comparing.
    ASSERT_EQ(expected.size(), static_cast<size_t>(s1 + s2) + mean->weightCount);
    EXPECT_EQ(scalesOf(mean.get()), std::vector<int16_t>(expected.begin(), expected.begin() + s1 + s2));
    EXPECT_EQ(weightsOf(mean.get()), std::vector<int8_t>(expected.begin() + s1 + s2, expected.end()));
    EXPECT_EQ(evaluatorTable(mean->sigmoidTable), evaluatorTable(slut));
}

} // namespace network_tools_test
