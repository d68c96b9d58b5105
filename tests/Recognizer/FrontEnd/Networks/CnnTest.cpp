// The compact network: its scorer against an integer numpy model, masks and the zero-sum score, the record checker,
// the conversions to and from the general networks (a compact model scored both ways agrees), joining two models,
// and a model that went through an object file.
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"
#include "Recognizer/ObjectFileRoundTrip.h"

namespace cnn_test {

using Model = network_holders::Held<cnnC>;
using Scorer = network_holders::Held<cnnScorer>;
using Evaluator = network_holders::Held<dnnEvaluator>;

// Copies a vector into a new dbMalloc block that the caller then owns; makeModel hands four such
// blocks to a record that cnnFree releases.
template <typename T>
T *dbArray(const std::vector<T> &values)
{
    // The size is at least one element, so the request to dbMalloc is never zero; an empty vector
    // gets a one-element block that is left unwritten.
    auto *p = static_cast<T *>(dbMalloc(std::max<size_t>(values.size(), 1) * sizeof(T)));
    // The copy is skipped on an empty vector, because data() may then be null and there is nothing
    // to copy.
    if (!values.empty())
        std::memcpy(p, values.data(), values.size() * sizeof(T));
    return p;
}

// A model on recognizer blocks from plain vectors (cnnFree releases it).
Model makeModel(uint16_t s0, uint16_t s1, uint16_t s2, const std::vector<int16_t> &sigmoid,
                const std::vector<int16_t> &logSigmoid, const std::vector<int16_t> &scales,
                const std::vector<int8_t> &weights)
{
    // The record is filled in field order: the three sizes, the table length, the scale count, the
    // weight count, then the four arrays. The table length is taken from the sigmoid vector alone,
    // so the log-sigmoid vector is expected to be just as long.
    auto *m = static_cast<cnnC *>(dbMalloc(sizeof(cnnC)));
    *m = cnnC{{s0, s1, s2},
              static_cast<uint16_t>(sigmoid.size()),
              static_cast<uint16_t>(scales.size()),
              static_cast<uint32_t>(weights.size()),
              dbArray(sigmoid),
              dbArray(logSigmoid),
              dbArray(scales),
              dbArray(weights)};
    // From here the holder owns the record and every block filled in above.
    return Model(m);
}

// Reads exactly 64 entries, so t must point at a table at least that long, such as slut or llut.
std::vector<int16_t> table(const int16_t *t)
{
    return std::vector<int16_t>(t, t + 64);
}

// Seeded weights, scales between scaleLo and scaleHi and, when asked, tables of the model's own (so the scorer is
// seen to read the model's tables, not the evaluator's).
Model randomModel(uint16_t s0, uint16_t s1, uint16_t s2, unsigned seed, int scaleLo, int scaleHi,
                  bool ownTables = false)
{
    // A fixed seed gives the same model on every run, so a failing case can be reproduced from its
    // seed.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> w(-128, 127), sc(scaleLo, scaleHi), jitter(-300, 300);
    // The weights are s1 hidden rows of s0 values, then s2 output rows of s1 values. For sizes 6,
    // 4, 9 that is 24 + 36 = 60 weights.
    std::vector<int8_t> weights(static_cast<size_t>(s1) * s0 + static_cast<size_t>(s2) * s1);
    for (auto &x : weights)
        x = static_cast<int8_t>(w(gen));
    // There is one scale per computed row: s1 hidden rows, then s2 output rows.
    std::vector<int16_t> scales(static_cast<size_t>(s1) + s2);
    for (auto &x : scales)
        x = static_cast<int16_t>(sc(gen));
    // Both tables start as copies of slut and llut. With ownTables, each entry is moved by up to
    // 300 either way, so a scorer that used the standard tables would give different scores.
    std::vector<int16_t> sig = table(slut), lsig = table(llut);
    if (ownTables) {
        for (auto &x : sig)
            x = static_cast<int16_t>(x + jitter(gen));
        for (auto &x : lsig)
            x = static_cast<int16_t>(x + jitter(gen));
    }
    return makeModel(s0, s1, s2, sig, lsig, scales, weights);
}

struct Frame {
    // Holds the caller's input values only; the model's first size also counts a bias slot that is
    // not given here.
    std::vector<int16_t> input;
    // When present, it holds one byte per output; 0 switches that output off.
    std::vector<uint8_t> mask; // empty: no mask
};

std::vector<Frame> randomFrames(const cnnC *m, unsigned seed, size_t count, bool masks)
{
    // Frames use their own generator and seed, separate from the model's.
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> x(-12000, 12000), bit(0, 3);
    std::vector<Frame> frames(count);
    for (size_t f = 0; f < count; f++) {
        // The frame has one value fewer than sizes[0], which counts the bias slot. With sizes[0] =
        // 1 (the bias slot alone), the input is empty.
        frames[f].input.resize(m->sizes[0] - 1u);
        for (auto &v : frames[f].input)
            v = static_cast<int16_t>(x(gen));
        // Only odd frames get a mask, so every batch mixes masked and unmasked frames. Each bit is
        // 1 when the draw from 0 to 3 is nonzero, which is three times in four.
        if (masks && f % 2 == 1) {
            frames[f].mask.resize(m->sizes[2]);
            for (auto &b : frames[f].mask)
                b = bit(gen) != 0 ? 1 : 0;
        }
    }
    return frames;
}

std::vector<int16_t> score(cnnScorer *scorer, const Frame &frame, uint16_t outputs)
{
    // Every output starts at 12345, so any output the scorer fails to write shows up as a mismatch
    // rather than passing by chance.
    std::vector<int16_t> out(outputs, 12345);
    EXPECT_EQ(cnnScoreFrame(scorer, frame.input.data(), out.data(), frame.mask.empty() ? nullptr : frame.mask.data()),
              0u);
    return out;
}

// The numpy model's scores of the frames, one vector per frame.
std::vector<std::vector<int16_t>> oracleScores(const cnnC *m, const std::vector<Frame> &frames)
{
    // Writes the model and the frames as one whitespace-separated text file for cnn_model.py. The
    // order is: the sizes, 64 sigmoid entries, 64 log-sigmoid entries, the s1 + s2 scales, every
    // weight, the frame count, then each frame's inputs and s2 mask bits.
    kvetest::ScratchDir dir;
    const std::string path = dir / "model.txt";
    std::ofstream out(path);
    const uint32_t s0 = m->sizes[0], s1 = m->sizes[1], s2 = m->sizes[2];
    out << s0 << ' ' << s1 << ' ' << s2 << '\n';
    for (uint32_t i = 0; i < 64; i++)
        out << m->sigmoidTable[i] << ' ';
    for (uint32_t i = 0; i < 64; i++)
        out << m->logSigmoidTable[i] << ' ';
    for (uint32_t i = 0; i < s1 + s2; i++)
        out << m->rowScales[i] << ' ';
    // Weights are printed through int so that the int8 values come out as numbers and not as
    // characters.
    for (uint32_t i = 0; i < s1 * s0 + s2 * s1; i++)
        out << static_cast<int>(m->weights[i]) << ' ';
    out << frames.size() << '\n';
    for (const Frame &f : frames) {
        for (int16_t v : f.input)
            out << v << ' ';
        for (uint32_t o = 0; o < s2; o++)
            out << (f.mask.empty() ? 1 : static_cast<int>(f.mask[o])) << ' ';
        out << '\n';
    }
    // The stream is closed so that the file is complete on disk before the oracle reads it.
    out.close();
    const std::vector<double> values = kvetest::runOracle("cnn_model.py", {path});
    std::vector<std::vector<int16_t>> scores;
    // The oracle answers with one flat list of frames × s2 values. Any other count is reported as
    // a failure, and the empty result then trips the caller's size assertion.
    if (values.size() != frames.size() * s2) {
        ADD_FAILURE() << "oracle gave " << values.size() << " values";
        return scores;
    }
    // Cuts the flat list into s2-wide rows. Each double becomes an int16 through the vector's
    // range constructor.
    for (size_t f = 0; f < frames.size(); f++)
        scores.emplace_back(values.begin() + static_cast<long>(f * s2),
                            values.begin() + static_cast<long>((f + 1) * s2));
    return scores;
}

// The model's scores through the general 8-bit evaluator over a wrapper of it (output read as raw Q10 values).
std::vector<int16_t> evaluatorScores(dnnEvaluator *evaluator, const Frame &frame, uint16_t outputs)
{
    auto *raw = static_cast<int16_t *>(dbMalloc(outputs * sizeof(int16_t)));
    // The const_cast is needed only because dnnVector holds a non-const pointer.
    dnnVector in{0, const_cast<int16_t *>(frame.input.data())};
    // The 0 goes with the int16 buffers here, where the float tests in this document pass 1 with
    // float buffers.
    dnnVector out{0, raw};
    EXPECT_EQ(dnnEvalRun(evaluator, &in, &out, frame.mask.empty() ? nullptr : frame.mask.data()), 0u);
    std::vector<int16_t> scores(raw, raw + outputs);
    dbFree(raw);
    return scores;
}

// A seeded three-layer float net in the compact shape: a biased input, a sigmoid hidden layer, a sigmoid output.
dnnFloatNet *compactShapedFloatNet(uint32_t s0, uint32_t s1, uint32_t s2, uint32_t seed)
{
    // Only the input layer carries a bias slot. That matches the compact record, whose input size
    // counts a bias slot while its hidden and output layers have none.
    const uint32_t sizes[3] = {s0, s1, s2}, codes[3] = {DNN_LINEAR, DNN_SIGMOID, DNN_SIGMOID}, bias[3] = {1, 0, 0};
    return dnnCreateRandomFloat(3, sizes, codes, bias, seed);
}

std::string capturedStderr(const std::function<void()> &run)
{
    // Everything the callback writes to stderr is returned as one string, which the warning tests
    // compare exactly.
    testing::internal::CaptureStderr();
    run();
    return testing::internal::GetCapturedStderr();
}

TEST(CompactNetwork, ScoresEqualTheIntegerModelOnSeededModels)
{
    struct Case {
        uint16_t s0, s1, s2;
        unsigned seed;
        int scaleLo, scaleHi;
        bool ownTables;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0, 4000, false},        // the bias slot alone
        {6, 4, 9, 2, -3000, 3000, false},    // more outputs than inputs, negative scales
        {24, 16, 12, 3, 0, 1500, false},     // within the tables' range
        {40, 33, 20, 4, -32768, 32767, false}, // products past 32 bits, saturated tables
        {12, 8, 30, 5, -2000, 2000, true},   // the model's own tables
    };
    for (const Case &c : cases) {
        // Every case has its own seed, so the seed alone names the failing case.
        SCOPED_TRACE(c.seed);
        Model m = randomModel(c.s0, c.s1, c.s2, c.seed, c.scaleLo, c.scaleHi, c.ownTables);
        Scorer scorer(cnnInit(m.get()));
        ASSERT_NE(scorer, nullptr);
        // Frame seeds are offset by 100, so the frames do not replay the random stream that built
        // the weights.
        const std::vector<Frame> frames = randomFrames(m.get(), c.seed + 100, 12, true);
        // All 12 frames, masked or not, go to the oracle in one run, and every score must match it
        // exactly.
        const auto expected = oracleScores(m.get(), frames);
        ASSERT_EQ(expected.size(), frames.size());
        for (size_t f = 0; f < frames.size(); f++)
            EXPECT_EQ(score(scorer.get(), frames[f], c.s2), expected[f]) << "frame " << f;
    }
}

TEST(CompactNetwork, MaskedOutOutputsScoreTheFloor)
{
    Model m = randomModel(10, 6, 8, 7, -1000, 1000);
    Scorer scorer(cnnInit(m.get()));
    Frame frame = randomFrames(m.get(), 8, 1, false)[0];
    // An all-zero mask switches every output off, so the result does not depend on the random
    // input.
    frame.mask.assign(8, 0);
    EXPECT_EQ(score(scorer.get(), frame, 8), std::vector<int16_t>(8, DNN_LOG_FLOOR));
}

// With every output weight 0 the output sum is 0: the middle of the log-sigmoid table, 356 x L[32] >> 10.
TEST(CompactNetwork, OutputRowWithZeroSumScoresMinus710)
{
    // Only the first 15 weights (5 hidden rows × 3 inputs) get values from -50 to 48; the 10
    // output weights stay 0. The hidden layer therefore varies, but each output sum is still 0.
    std::vector<int8_t> weights(5 * 3 + 2 * 5, 0);
    for (size_t i = 0; i < 15; i++)
        weights[i] = static_cast<int8_t>(i * 7 - 50);
    // Five hidden scales and two output scales; the output scale of 900 has no effect on a zero
    // sum.
    Model m = makeModel(3, 5, 2, table(slut), table(llut), {300, 300, 300, 300, 300, 900, 900}, weights);
    Scorer scorer(cnnInit(m.get()));
    // Two input values, because sizes[0] = 3 includes the bias slot.
    EXPECT_EQ(score(scorer.get(), Frame{{1000, -2000}, {}}, 2), (std::vector<int16_t>{-710, -710}));
}

TEST(CompactNetwork, ScoringWithoutOutputOrInput)
{
    Model m = randomModel(4, 3, 2, 9, 0, 1000);
    Scorer scorer(cnnInit(m.get()));
    const int16_t input[3] = {1, 2, 3};
    // A null output with a real input is accepted and returns 0. Only a missing input or a missing
    // scorer gives CNN_SCORE_NO_INPUT.
    EXPECT_EQ(cnnScoreFrame(scorer.get(), input, nullptr, nullptr), 0u);
    EXPECT_EQ(cnnScoreFrame(scorer.get(), nullptr, nullptr, nullptr), CNN_SCORE_NO_INPUT);
    EXPECT_EQ(cnnScoreFrame(nullptr, input, nullptr, nullptr), CNN_SCORE_NO_INPUT);
}

// Records that do not hold what scoring reads are refused by the checker, the scorer and every converter.
TEST(CompactNetwork, BrokenRecordsAreRefused)
{
    struct Case {
        const char *name;
        void (*breakIt)(cnnC *);
    };
    // Each case breaks one field of an otherwise valid record. Sizes grown by one leave the stored
    // weight count short of what the new shape needs. Only a table length of 64 passes.
    const Case cases[] = {
        {"no input size", [](cnnC *m) { m->sizes[0] = 0; }},
        {"no hidden layer", [](cnnC *m) { m->sizes[1] = 0; }},
        {"no outputs", [](cnnC *m) { m->sizes[2] = 0; }},
        {"table of 32", [](cnnC *m) { m->tableLength = 32; }},
        {"table of 65", [](cnnC *m) { m->tableLength = 65; }},
        {"no sigmoid table", [](cnnC *m) { dbFree(m->sigmoidTable), m->sigmoidTable = nullptr; }},
        {"no log-sigmoid table", [](cnnC *m) { dbFree(m->logSigmoidTable), m->logSigmoidTable = nullptr; }},
        {"one scale short", [](cnnC *m) { m->scaleCount--; }},
        {"one scale too many", [](cnnC *m) { m->scaleCount++; }},
        {"no scales", [](cnnC *m) { dbFree(m->rowScales), m->rowScales = nullptr; }},
        {"one weight short", [](cnnC *m) { m->weightCount--; }},
        {"no weights", [](cnnC *m) { dbFree(m->weights), m->weights = nullptr; }},
        {"an input layer too wide", [](cnnC *m) { m->sizes[0]++; }},
        {"an output layer too wide", [](cnnC *m) { m->sizes[2]++; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh model per case keeps earlier breaks from piling up. The validity check before
        // the break shows that the refusal comes from the break alone.
        Model m = randomModel(5, 4, 3, 11, -100, 100);
        EXPECT_EQ(cnnCValid(m.get()), 1);
        c.breakIt(m.get());
        EXPECT_EQ(cnnCValid(m.get()), 0);
        EXPECT_EQ(cnnInit(m.get()), nullptr);
        EXPECT_EQ(dnnWrapCnnC(m.get()), nullptr);
        EXPECT_EQ(dnnEvalCreateFromCnnC(m.get()), nullptr);
        EXPECT_EQ(dnnFromCnnC(m.get()), nullptr);
        EXPECT_EQ(concatCnnC(m.get(), nullptr, 0), nullptr);
    }
    // The free functions are called with null only to show that they return without faulting.
    EXPECT_EQ(cnnCValid(nullptr), 0);
    cnnFreeBuffers(nullptr);
    cnnFree(nullptr);
}

// A compact model from an evaluator scores, frame for frame, what the general 8-bit evaluator scores over it.
TEST(CompactNetwork, ModelFromEvaluatorScoresAsTheEvaluatorOverIt)
{
    // Sizes 30, 24, 18 give 24 hidden rows plus 18 output rows, which is the 42 scales checked
    // below.
    dnnFloatNet *floatNet = compactShapedFloatNet(30, 24, 18, 21);
    ASSERT_NE(floatNet, nullptr);
    Evaluator floatEvaluator(dnnEvalCreate(nullptr, nullptr, floatNet));
    dnnS8Net *s8 = dnnFloatToS8(floatNet);
    ASSERT_NE(s8, nullptr);
    // The 8-bit copy's output layer is set to log-sigmoid before its evaluator is built; the float
    // source keeps its sigmoid output.
    s8->layerFlags[2] = DNN_LOG_SIGMOID;
    Evaluator s8Evaluator(dnnEvalCreate(s8, nullptr, nullptr));
    // Both a float evaluator and an 8-bit evaluator are converted, and each must give a record
    // that passes the same checks.
    for (dnnEvaluator *source : {floatEvaluator.get(), s8Evaluator.get()}) {
        SCOPED_TRACE(source->kind);
        Model m(cnnFromEvaluator(source));
        ASSERT_NE(m, nullptr);
        ASSERT_EQ(m->scaleCount, 42);
        // Every scale a conversion produces must be non-negative. The wrapper test further down
        // shows that negative scales draw warnings.
        for (uint32_t i = 0; i < m->scaleCount; i++)
            ASSERT_GE(m->rowScales[i], 0) << "scale " << i;
        Scorer scorer(cnnInit(m.get()));
        // The same compact record is scored two ways, by its own scorer and by the general
        // evaluator over a wrapper of it, and the two must agree bit for bit.
        Evaluator wrapped(dnnEvalCreateFromCnnC(m.get()));
        ASSERT_NE(wrapped, nullptr);
        for (const Frame &frame : randomFrames(m.get(), 22, 10, true))
            EXPECT_EQ(score(scorer.get(), frame, 18), evaluatorScores(wrapped.get(), frame, 18));
    }
    // The evaluators are released before the nets they were created over.
    s8Evaluator.reset();
    dnnFreeType0(s8);
    floatEvaluator.reset();
    dnnFreeFloat(floatNet);
}

TEST(CompactNetwork, OnlyThreeLayerNetsOfTheCompactShapeDowngrade)
{
    dnnFloatNet *floatNet = compactShapedFloatNet(8, 5, 4, 31);
    dnnS8Net *net = dnnFloatToS8(floatNet);
    ASSERT_NE(net, nullptr);
    struct Case {
        const char *name;
        uint8_t flags[3];
        int32_t rowScaleDelta, weightDelta;
        bool converts;
    };
    // In 131, 0, 1 the 128 bit on the input layer marks its bias slot (3 without it is refused).
    // Hidden code 0 is sigmoid (2, a rectifier, is refused), and the output code must be 1.
    const Case cases[] = {
        {"flags 131, 0, 1", {131, 0, 1}, 0, 0, true},
        {"flags 131, 0, 0", {131, 0, 0}, 0, 0, false},
        {"no bias slot", {3, 0, 1}, 0, 0, false},
        {"rectifier hidden layer", {131, 2, 1}, 0, 0, false},
        {"a scale short", {131, 0, 1}, -1, 0, false},
        {"a weight short", {131, 0, 1}, 0, -1, false},
    };
    // The original counts are kept so that each case applies its change to them rather than to the
    // last case's values.
    const uint16_t scales = net->rowScaleCount;
    const uint32_t weights = net->weightCount;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memcpy(net->layerFlags, c.flags, 3);
        net->rowScaleCount = static_cast<uint16_t>(scales + c.rowScaleDelta);
        // The arithmetic is done in int64, so a delta of -1 is applied as a signed value before
        // the result is cast back.
        net->weightCount = static_cast<uint32_t>(static_cast<int64_t>(weights) + c.weightDelta);
        Model m(dnnDowngradeToCnn(net));
        ASSERT_EQ(m != nullptr, c.converts);
        if (!m)
            continue;
        // A converted model always gets the standard tables and byte-for-byte copies of the net's
        // scales (2 bytes each) and weights.
        EXPECT_EQ(m->tableLength, 64);
        EXPECT_EQ(table(m->sigmoidTable), table(slut));
        EXPECT_EQ(table(m->logSigmoidTable), table(llut));
        EXPECT_EQ(std::memcmp(m->rowScales, net->rowScales, scales * 2u), 0);
        ASSERT_EQ(m->weightCount, weights);
        EXPECT_EQ(std::memcmp(m->weights, net->weights, weights), 0);
    }
    // The true counts are restored before the probe and the final free.
    net->rowScaleCount = scales;
    net->weightCount = weights;
    // An evaluator marked DNN_KIND_S16 but holding an 8-bit net is refused by both converters, so
    // the kind field decides, not what the net holds.
    dnnEvaluator probe{};
    probe.kind = DNN_KIND_S16;
    probe.net = net;
    EXPECT_EQ(cnnFromEvaluator(&probe), nullptr);
    EXPECT_EQ(dnnToNnC(&probe), nullptr);
    net->layerCount = 2;
    EXPECT_EQ(dnnDowngradeToCnn(net), nullptr);
    // The layer count is restored before the net is freed.
    net->layerCount = 3;
    dnnFreeType0(net);
    dnnFreeFloat(floatNet);
}

TEST(CompactNetwork, WrapperWarnsOfNegativeScalesAndRefusesAWrongScaleCount)
{
    struct Case {
        std::vector<int16_t> scales;
        uint16_t scaleCount;
        bool wraps;
        const char *warnings;
    };
    // Each negative scale prints a line with its index and value, in index order. A scale count of
    // 2 or 4 is refused with no warning, because the shape 2, 1, 2 needs 1 + 2 = 3 scales.
    const Case cases[] = {
        {{5, 7, 9}, 3, true, ""},
        {{5, -3, 7}, 3, true, "Oops: 1:-3\n"},
        {{-1, 0, -32768}, 3, true, "Oops: 0:-1\nOops: 2:-32768\n"},
        {{-1, -2, -3}, 2, false, ""},
        {{-1, -2, -3}, 4, false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warnings);
        Model m = makeModel(2, 1, 2, table(slut), table(llut), c.scales, std::vector<int8_t>(4, 1));
        // Only the count is changed; the scale array still holds three values.
        m->scaleCount = c.scaleCount;
        dnnS8Net *wrapper = nullptr;
        EXPECT_EQ(capturedStderr([&] { wrapper = dnnWrapCnnC(m.get()); }), c.warnings);
        ASSERT_EQ(wrapper != nullptr, c.wraps);
        if (!wrapper)
            continue;
        EXPECT_EQ(wrapper->layerCount, 3);
        EXPECT_EQ(wrapper->layerSizes, m->sizes);
        // The wrapper points at the model's own sizes, scales and weights instead of copying them.
        EXPECT_EQ(static_cast<void *>(wrapper->rowScales), static_cast<void *>(m->rowScales));
        EXPECT_EQ(wrapper->weights, m->weights);
        EXPECT_EQ(std::vector<uint8_t>(wrapper->layerFlags, wrapper->layerFlags + 3),
                  (std::vector<uint8_t>{131, 0, 1}));
        // Only the flags block and the wrapper struct are freed; the arrays still belong to m.
        dbFree(wrapper->layerFlags);
        dbFree(wrapper);
    }
}

TEST(CompactNetwork, CopyToAnEightBitNetNeedsExactWeightsAndWarnsOfHighScales)
{
    // The shape 3, 2, 2 needs 2 × 3 + 2 × 2 = 10 weights and 4 scales.
    Model m = makeModel(3, 2, 2, table(slut), table(llut), {100, -2, 300, -32768}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    dnnS8Net *net = nullptr;
    // Negative int16 scales are read as uint16, so -2 becomes 65534 and -32768 becomes 32768. The
    // warnings print those uint16 values.
    EXPECT_EQ(capturedStderr([&] { net = dnnFromCnnC(m.get()); }), "Oops: 1:65534\nOops: 3:32768\n");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(net->layerSizes, net->layerSizes + 3), (std::vector<uint16_t>{3, 2, 2}));
    EXPECT_EQ(std::vector<uint8_t>(net->layerFlags, net->layerFlags + 3), (std::vector<uint8_t>{131, 0, 1}));
    EXPECT_EQ(std::vector<uint16_t>(net->rowScales, net->rowScales + 4),
              (std::vector<uint16_t>{100, 65534, 300, 32768}));
    EXPECT_EQ(std::vector<int8_t>(net->weights, net->weights + 10),
              (std::vector<int8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Unlike the wrapper, this is a separate copy with its own size array.
    EXPECT_NE(net->layerSizes, m->sizes);
    dnnFreeType0(net);

    // Eleven weights for a shape that needs 10 are refused here without any message, although the
    // join tests below accept extra weights.
    Model longer = makeModel(3, 2, 2, table(slut), table(llut), {1, 1, 1, 1}, std::vector<int8_t>(11, 1));
    EXPECT_EQ(capturedStderr([&] { EXPECT_EQ(dnnFromCnnC(longer.get()), nullptr); }), "");
}

// The three-layer float record: an evaluator over it scores as the float net it came from; from an 8-bit net each
// weight becomes w8 x scale / 4.
TEST(CompactNetwork, FloatRecordConversions)
{
    // Sizes 9, 6, 5 give 9 × 6 + 6 × 5 = 84 weights.
    dnnFloatNet *floatNet = compactShapedFloatNet(9, 6, 5, 41);
    Evaluator source(dnnEvalCreate(nullptr, nullptr, floatNet));
    nn_nnC *record = dnnToNnC(source.get());
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::vector<uint16_t>(record->sizes, record->sizes + 3), (std::vector<uint16_t>{9, 6, 5}));
    ASSERT_EQ(record->weightCount, 9u * 6 + 6 * 5);
    // The record's weights must be bitwise copies of the float net's weights.
    EXPECT_EQ(std::memcmp(record->weights, floatNet->weights, record->weightCount * sizeof(float)), 0);

    Evaluator over(dnnEvalCreateFromNnC(record));
    ASSERT_NE(over, nullptr);
    dnnFloatNet *copy = dnnFloatFromNnC(record);
    ASSERT_NE(copy, nullptr);
    // A net rebuilt from the record gets output code 0, even though the source was built with
    // sigmoid codes.
    EXPECT_EQ(std::vector<uint8_t>(copy->layerFlags, copy->layerFlags + 3), (std::vector<uint8_t>{131, 0, 0}));
    Evaluator overCopy(dnnEvalCreate(nullptr, nullptr, copy));
    // Eight inputs, because the 9 counts the bias slot. The values run from -1.0 to 1.1 in steps
    // of 0.3.
    std::vector<float> input(8);
    for (size_t i = 0; i < input.size(); i++)
        input[i] = 0.3f * static_cast<float>(i) - 1.0f;
    dnnVector in{1, input.data()};
    std::vector<float> a(5), b(5), c(5);
    dnnVector outA{1, a.data()}, outB{1, b.data()}, outC{1, c.data()};
    ASSERT_EQ(dnnEvalRun(source.get(), &in, &outA, nullptr), 0u);
    ASSERT_EQ(dnnEvalRun(over.get(), &in, &outB, nullptr), 0u);
    ASSERT_EQ(dnnEvalRun(overCopy.get(), &in, &outC, nullptr), 0u);
    // The evaluator over the record and the rebuilt net must both give exactly the source's float
    // outputs.
    EXPECT_EQ(b, a);
    EXPECT_EQ(c, a);

    // One weight too many and one too few are both refused. The final increment brings back the
    // true count, which the check at 455 compares against.
    record->weightCount++;
    EXPECT_EQ(dnnEvalCreateFromNnC(record), nullptr);
    record->weightCount -= 2;
    EXPECT_EQ(dnnEvalCreateFromNnC(record), nullptr);
    EXPECT_EQ(dnnFloatFromNnC(record), nullptr);
    record->weightCount++;

    dnnS8Net *s8 = dnnFloatToS8(floatNet);
    s8->layerFlags[2] = DNN_LOG_SIGMOID;
    Evaluator s8Evaluator(dnnEvalCreate(s8, nullptr, nullptr));
    nn_nnC *fromS8 = dnnToNnC(s8Evaluator.get());
    ASSERT_NE(fromS8, nullptr);
    ASSERT_EQ(fromS8->weightCount, record->weightCount);
    for (uint32_t i = 0; i < fromS8->weightCount; i++) {
        // The first 54 weights are the 6 hidden rows of 9, and the rest are output rows of 6. For
        // example, i = 60 falls in row 6 + (60 - 54) / 6 = 7, which is the second output row.
        const uint32_t row = i < 54 ? i / 9 : 6 + (i - 54) / 6;
        EXPECT_EQ(fromS8->weights[i],
                  static_cast<float>(s8->weights[i]) * static_cast<float>(s8->rowScales[row]) / 4.0f)
            << "weight " << i;
    }
    // The record from the 8-bit net is freed by hand, weights first, because nothing holds it.
    dbFree(fromS8->weights);
    dbFree(fromS8);
    s8Evaluator.reset();
    dnnFreeType0(s8);
    overCopy.reset();
    dnnFreeFloat(copy);
    over.reset();
    source.reset();
    dbFree(record->weights);
    dbFree(record);
    dnnFreeFloat(floatNet);
}

// Each part's scores, frame by frame.
std::vector<std::vector<int16_t>> scoresOf(const cnnC *m, const std::vector<Frame> &frames)
{
    // A new scorer is built over m for each call, so scores from different models never share one.
    Scorer scorer(cnnInit(m));
    std::vector<std::vector<int16_t>> out;
    for (const Frame &f : frames)
        out.push_back(score(scorer.get(), f, m->sizes[2]));
    return out;
}

// A second model over the first one's hidden layer, with outputs of its own.
Model sharingHiddenLayer(const cnnC *a, uint16_t s2, unsigned seed)
{
    // The random second model gets a's hidden rows and hidden scales, so both compute the same
    // hidden layer while their outputs differ.
    Model b = randomModel(a->sizes[0], a->sizes[1], s2, seed, -2000, 2000);
    // The byte count needs no sizeof, because the weights are int8.
    std::memcpy(b->weights, a->weights, static_cast<size_t>(a->sizes[1]) * a->sizes[0]);
    std::memcpy(b->rowScales, a->rowScales, a->sizes[1] * sizeof(int16_t));
    return b;
}

TEST(CompactNetwork, JoinedModelsScoreAsTheirParts)
{
    // All three models take 14 inputs, so the same frames fit each of them. c has 7 hidden units
    // where a has 9.
    Model a = randomModel(14, 9, 6, 51, -2000, 2000);
    Model b = sharingHiddenLayer(a.get(), 5, 52);
    Model c = randomModel(14, 7, 4, 53, -2000, 2000);
    std::vector<Frame> frames = randomFrames(a.get(), 54, 6, false);
    const auto sa = scoresOf(a.get(), frames), sb = scoresOf(b.get(), frames), sc = scoresOf(c.get(), frames);
    struct Case {
        const cnnC *first;
        const cnnC *second;
        uint32_t mode;
        const std::vector<std::vector<int16_t>> *partA, *partB;
    };
    // Modes 0 and 1 join models that share a hidden layer; mode 2 joins a and c, whose hidden
    // layers differ, in both orders.
    const Case cases[] = {
        {a.get(), b.get(), 0, &sa, &sb},
        {a.get(), b.get(), 1, &sa, &sb},
        {a.get(), c.get(), 2, &sa, &sc},
        {c.get(), a.get(), 2, &sc, &sa},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.mode);
        Model joined(concatCnnC(k.first, k.second, k.mode));
        ASSERT_NE(joined, nullptr);
        EXPECT_EQ(joined->sizes[2], k.first->sizes[2] + k.second->sizes[2]);
        // The joined record must keep exactly one scale per hidden row and per output row.
        EXPECT_EQ(joined->scaleCount, joined->sizes[1] + joined->sizes[2]);
        const auto scores = scoresOf(joined.get(), frames);
        for (size_t f = 0; f < frames.size(); f++) {
            // The expected row is the first part's scores followed by the second part's.
            std::vector<int16_t> expected = (*k.partA)[f];
            expected.insert(expected.end(), (*k.partB)[f].begin(), (*k.partB)[f].end());
            EXPECT_EQ(scores[f], expected) << "frame " << f;
        }
    }
}

TEST(CompactNetwork, JoiningRefusesModelsThatDoNotFit)
{
    Model a = randomModel(14, 9, 6, 61, -2000, 2000);
    Model b = sharingHiddenLayer(a.get(), 5, 62);
    Model otherInputs = randomModel(10, 9, 3, 63, -2000, 2000);
    Model otherHidden = randomModel(14, 8, 3, 64, -2000, 2000);
    // This model equals b in every way (same seed, same shared hidden layer) until one log-sigmoid
    // entry is changed below, so the tables are the only difference.
    Model otherTables = sharingHiddenLayer(a.get(), 5, 65);
    otherTables->logSigmoidTable[40]++;
    struct Case {
        const char *name;
        const cnnC *first;
        const cnnC *second;
        uint32_t mode;
    };
    // Mode 2 refuses a single model, while the next test shows that modes 0 and 1 copy one. Mode 0
    // refuses a different hidden size, and modes 1 and 2 refuse a different input size.
    const Case cases[] = {
        {"mode 3", a.get(), b.get(), 3},
        {"both missing", nullptr, nullptr, 0},
        {"both missing, mode 2", nullptr, nullptr, 2},
        {"one missing, mode 2", a.get(), nullptr, 2},
        {"other tables, mode 0", a.get(), otherTables.get(), 0},
        {"other tables, mode 2", a.get(), otherTables.get(), 2},
        {"other input size, mode 2", a.get(), otherInputs.get(), 2},
        {"other input size, mode 1", a.get(), otherInputs.get(), 1},
        {"other hidden size, mode 0", a.get(), otherHidden.get(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(concatCnnC(c.first, c.second, c.mode), nullptr);
    }
}

// With one model missing, modes 0 and 1 copy the other; weights stored past the rows travel with a join.
TEST(CompactNetwork, JoinCopiesALoneModelAndKeepsTrailingWeights)
{
    Model a = randomModel(6, 4, 3, 71, -2000, 2000);
    for (const cnnC *first : std::vector<const cnnC *>{a.get(), nullptr}) {
        // When first is a, the call is mode 0 with no second model; when first is null, it is mode
        // 1 with a as the second.
        Model copy(concatCnnC(first, first == nullptr ? a.get() : nullptr, first == nullptr ? 1 : 0));
        ASSERT_NE(copy, nullptr);
        // The copy must have its own weight block but the same contents. Seven scales means 4
        // hidden plus 3 output.
        EXPECT_NE(copy->weights, a->weights);
        EXPECT_EQ(std::vector<int8_t>(copy->weights, copy->weights + copy->weightCount),
                  std::vector<int8_t>(a->weights, a->weights + a->weightCount));
        EXPECT_EQ(std::vector<int16_t>(copy->rowScales, copy->rowScales + 7),
                  std::vector<int16_t>(a->rowScales, a->rowScales + 7));
    }
    std::vector<int8_t> weights(a->weights, a->weights + a->weightCount);
    // Three weights are stored past the 4 × 6 + 3 × 4 = 36 that the rows use; makeModel records
    // all 39.
    weights.insert(weights.end(), {11, 22, 33});
    Model trailing = makeModel(6, 4, 3, table(slut), table(llut), std::vector<int16_t>(a->rowScales, a->rowScales + 7),
                               weights);
    Model c = randomModel(6, 2, 2, 72, -2000, 2000);
    for (uint32_t mode : {0u, 2u}) {
        const cnnC *second = mode == 0 ? a.get() : c.get();
        for (bool trailingFirst : {true, false}) {
            Model joined(trailingFirst ? concatCnnC(trailing.get(), second, mode)
                                       : concatCnnC(second, trailing.get(), mode));
            ASSERT_NE(joined, nullptr);
            // This counts the weights the joined shape's rows use; everything past that must be
            // the three trailing values.
            const uint32_t rows = joined->sizes[1] * joined->sizes[0] + joined->sizes[2] * joined->sizes[1];
            ASSERT_EQ(joined->weightCount, rows + 3);
            EXPECT_EQ(std::vector<int8_t>(joined->weights + rows, joined->weights + rows + 3),
                      (std::vector<int8_t>{11, 22, 33}));
        }
    }
}

TEST(CompactNetwork, ModelReadBackFromAnObjectFileScoresIdentically)
{
    qhvSession_t *session = qhvSessionCreate();
    ASSERT_NE(session, nullptr);
    // The model's own tables are used, so the read-back scores would differ if the tables were
    // lost on the way.
    Model m = randomModel(17, 11, 9, 81, -3000, 3000, true);
    {
        const object_file_round_trip::ReadBack list =
            object_file_round_trip::throughObjectFile(session, "nn/cnnC", m.get());
        ASSERT_NE(list, nullptr) << qhvGetLastError(session);
        ASSERT_STREQ(containerName(list->object->type), "nn/cnnC");
        const auto *readBack = static_cast<const cnnC *>(list->object->instance);
        ASSERT_EQ(cnnCValid(readBack), 1);
        Scorer original(cnnInit(m.get())), loaded(cnnInit(readBack));
        for (const Frame &f : randomFrames(m.get(), 82, 8, true))
            EXPECT_EQ(score(loaded.get(), f, 9), score(original.get(), f, 9));
    }
    qhvSessionDestroy(session);
}

} // namespace cnn_test
