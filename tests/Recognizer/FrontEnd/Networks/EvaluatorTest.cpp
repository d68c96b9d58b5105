// The network evaluator: its activation tables against their formulas; the fixed-point activations, exponential and
// logarithm on their edge cases; seeded random nets of the three kinds against a numpy float model; masks and the
// log-softmax; object-file round trips; the checks of broken records; random nets, 8-bit quantisation and the
// conversions between kinds.
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/ObjectFileRoundTrip.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace evaluator_test {

// An evaluator destroyed at the end of the scope.
struct Evaluator {
    dnnEvaluator *e;
    // Takes over the pointer and calls dnnDestroy on it once. Copying is deleted, so no second
    // destroy can happen.
    explicit Evaluator(dnnEvaluator *evaluator) : e(evaluator) {}
    ~Evaluator() { dnnDestroy(e); }
    Evaluator(const Evaluator &) = delete;
    Evaluator &operator=(const Evaluator &) = delete;
};

// Copies the list into a dbMalloc block that the caller owns, the same allocator the nets' arrays
// use.
template <typename T> T *block(std::initializer_list<T> values)
{
    auto *p = static_cast<T *>(dbMalloc(values.size() * sizeof(T)));
    std::copy(values.begin(), values.end(), p);
    return p;
}

// A 16-bit net with the given sizes, flags, unit row scales (512) and weights.
dnnS16Net *s16Net(std::initializer_list<uint16_t> sizes, std::initializer_list<uint8_t> flags,
                  std::initializer_list<int16_t> weights, uint16_t scaleCount)
{
    // Each array comes from dbMalloc. scaleCount is separate from sizes so that tests can choose
    // how many row scales there are.
    auto *net = static_cast<dnnS16Net *>(dbMalloc(sizeof(dnnS16Net)));
    net->layerCount = static_cast<uint16_t>(sizes.size());
    net->rowScaleCount = scaleCount;
    net->weightCount = static_cast<uint32_t>(weights.size());
    net->layerSizes = block(sizes);
    net->layerFlags = block(flags);
    net->rowScales = static_cast<uint16_t *>(dbMalloc(scaleCount * sizeof(uint16_t)));
    std::fill(net->rowScales, net->rowScales + scaleCount, uint16_t{512});
    net->weights = block(weights);
    return net;
}

// Runs one frame; format 0 output of an integer kind goes through a recognizer block, as the call requires.
std::vector<int16_t> runQ10(dnnEvaluator *e, const std::vector<float> &input, const uint8_t *mask = nullptr)
{
    // Input format 1 is float. The output block has room for one value more than there are
    // outputs, and only the first n are returned.
    const uint32_t n = dnnNumOutputs(e);
    dnnVector in{1, const_cast<float *>(input.data())};
    auto *values = static_cast<int16_t *>(dbMalloc((n + 1) * sizeof(int16_t)));
    dnnVector out{0, values};
    EXPECT_EQ(dnnEvalRun(e, &in, &out, mask), 0u);
    std::vector<int16_t> result(values, values + n);
    dbFree(values);
    return result;
}

std::vector<float> runFloat(dnnEvaluator *e, const std::vector<float> &input, uint32_t format,
                            const uint8_t *mask = nullptr)
{
    // One spare value is allocated for the run, and the vector is trimmed back to the output count
    // afterwards.
    std::vector<float> result(dnnNumOutputs(e) + 1);
    dnnVector in{1, const_cast<float *>(input.data())};
    dnnVector out{format, result.data()};
    EXPECT_EQ(dnnEvalRun(e, &in, &out, mask), 0u);
    result.resize(dnnNumOutputs(e));
    return result;
}

// ---- tables and fixed-point functions ----

TEST(NetworkTables, ActivationTablesFollowTheirFormulas)
{
    // Each table has 64 knots. The sigmoid table is sampled at x = 4(i − 32)/29, and the
    // log-sigmoid table at 2(i − 32)/23. The log-sigmoid values are negative, so floor(x + 0.5)
    // rounds halves upward, where lround would round them away from zero.
    for (int i = 0; i < 64; ++i) {
        SCOPED_TRACE(i);
        const double sigmoid = 1.0 / (1.0 + std::exp(-4.0 * (i - 32) / 29.0));
        EXPECT_EQ(slut[i], std::lround(sigmoid * 4096.0 * 4096.0 / 565.0));
        const double logSigmoid = -std::log1p(std::exp(-2.0 * (i - 32) / 23.0));
        EXPECT_EQ(llut[i], std::floor(logSigmoid * 1024.0 * 1024.0 / 356.0 + 0.5));
    }
    // The end values are pinned, so a change that altered both the table and the formula would
    // still be caught.
    EXPECT_EQ(slut[0], 355);
    EXPECT_EQ(slut[63], 29287);
    EXPECT_EQ(llut[0], -8373);
    EXPECT_EQ(llut[63], -192);
}

// At the table's knots the exponential is E[j] = 2048 exp((j - 63.5) / 64) and the logarithm L[b] = 8192 ln(1 +
// (2b + 1) / 128).
TEST(NetworkTables, ExponentialAndLogarithmKnotsFollowTheirFormulas)
{
    for (int j = 0; j < 64; ++j) {
        SCOPED_TRACE(j);
        // At j = 63 the argument is 0 and 2048·exp(−0.5/64) ≈ 2032, which matches "exp of 0"
        // below. At j = 0 the log input is 8192 and 8192·ln(1 + 1/128) ≈ 64, which matches "log of
        // 1".
        EXPECT_EQ(dnnExpQ11(-32 * (63 - j)), std::lround(2048.0 * std::exp((j - 63.5) / 64.0)));
        EXPECT_EQ(dnnLogQ13(8192 + 128 * j), std::lround(8192.0 * std::log(1.0 + (2.0 * j + 1.0) / 128.0)));
    }
}

TEST(NetworkTables, FixedPointFunctionsOnTheirEdges)
{
    // "log of 2" gives 5646 while the value just above it gives 5678 ≈ 8192·ln 2. Zero and
    // negative inputs both give the floor −94314.
    const struct {
        const char *name;
        int32_t got, want;
    } cases[] = {
        {"sigmoid of 0", dnnSigmoidLookup(0, slut), 2047},
        {"sigmoid below the table", dnnSigmoidLookup(-33 * 565 - 600, slut), 0},
        {"sigmoid above the table", dnnSigmoidLookup(31 * 565 + 600, slut), 4096},
        {"log-sigmoid far below", dnnLogSigmoidLookup(-20000, llut, -5000), -5000},
        {"log-sigmoid far above", dnnLogSigmoidLookup(20000, llut, -5000), 0},
        {"log of 1", dnnLogQ13(8192), 64},
        {"log of 2", dnnLogQ13(16384), 5646},
        {"log above 2", dnnLogQ13(16385), 5678},
        {"log of 1/2", dnnLogQ13(4096), 64 - 5678},
        {"log of 0", dnnLogQ13(0), -94314},
        {"log of a negative value", dnnLogQ13(-5), -94314},
        {"exp of 0", dnnExpQ11(0), 2032},
        {"exp of -1", dnnExpQ11(-2048), 759},
        {"exp of the most negative value", dnnExpQ11(INT32_MIN), 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
    // Over its table's octave the exponential stays within 2.3% of exp(x / 2048) (below it each squaring doubles the
    // relative error).
    for (int32_t x = 0; x >= -2048; x -= 7) {
        const double want = 2048.0 * std::exp(x / 2048.0);
        EXPECT_NEAR(dnnExpQ11(x), want, 0.023 * want + 1.0) << x;
    }
}

// One row over two Q12 inputs of 1.0 at a unit scale computes v = w0 + w1; its activation by the layer's code.
TEST(NetworkTables, IntegerActivationsOfOneRow)
{
    const struct {
        const char *name;
        uint8_t code;
        int16_t w0, w1;
        int16_t want;
    } cases[] = {
        {"sigmoid of 0", DNN_SIGMOID, 0, 0, 2047},
        {"sigmoid far below", DNN_SIGMOID, -20000, -20000, 0},
        {"sigmoid far above", DNN_SIGMOID, 20000, 20000, 4096},
        {"log-sigmoid below the table", DNN_LOG_SIGMOID, -20000, -20000, -10000},
        {"log-sigmoid floor", DNN_LOG_SIGMOID, -32767, -32767, DNN_LOG_FLOOR},
        {"log-sigmoid far above", DNN_LOG_SIGMOID, 20000, 20000, 0},
        {"log-sigmoid of 0 is ln 1/2", DNN_LOG_SIGMOID, 0, 0, -710},
        {"rectifier of 40000", DNN_RECTIFIER, 20000, 20000, 32767},
        {"rectifier of a negative value", DNN_RECTIFIER, -3, 1, 0},
        {"linear of -40000", DNN_LINEAR, -20000, -20000, -32767},
        {"linear in range", DNN_LINEAR, -300, 1000, 700},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A 2 → 1 net: layer 0 has flag 0, layer 1 carries the activation code, and there is one
        // row scale of 512.
        Evaluator e(dnnEvalCreate(nullptr, s16Net({2, 1}, {0, c.code}, {c.w0, c.w1}, 1), nullptr));
        ASSERT_NE(e.e, nullptr);
        // The hand-built net is given to the evaluator, so the test frees nothing itself.
        e.e->owns = 1;
        // Input format 0 is 16-bit Q12, where 4096 is 1.0, so the row value is w0 + w1. For
        // example, −40000 gives a log-sigmoid of −10000, that same value read in Q10.
        int16_t input[2] = {4096, 4096};
        dnnVector in{0, input};
        auto *out = static_cast<int16_t *>(dbMalloc(sizeof(int16_t)));
        dnnVector o{0, out};
        EXPECT_EQ(dnnEvalRun(e.e, &in, &o, nullptr), 0u);
        EXPECT_EQ(out[0], c.want);
        dbFree(out);
    }
}

// ---- random nets against the float model ----

struct NetCase {
    const char *name;
    // hiddenCode applies to both hidden layers, and bias adds bias slots to layers 0 to 2.
    uint32_t hiddenCode, outputCode, bias;
};

// 441 inputs, two hidden layers of 256, and 200 outputs.
constexpr uint32_t kSizes[] = {441, 256, 256, 200};

dnnFloatNet *randomNet(const NetCase &c, uint32_t seed)
{
    const uint32_t codes[] = {0, c.hiddenCode, c.hiddenCode, c.outputCode};
    // The output layer never gets a bias slot, so all 200 of its rows are outputs.
    const uint32_t bias[] = {c.bias, c.bias, c.bias, 0};
    return dnnCreateRandomFloat(4, kSizes, codes, bias, seed);
}

std::vector<std::vector<float>> randomFrames(uint32_t n, uint32_t width, uint32_t seed, float amplitude = 1.0f)
{
    // The seeded generator makes the frames the same on every run.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> d(-amplitude, amplitude);
    std::vector<std::vector<float>> frames(n, std::vector<float>(width));
    for (auto &f : frames)
        for (float &v : f)
            v = d(gen);
    return frames;
}

// The model's last-layer values of the net on the frames, computed with the given gain on every row.
std::vector<double> modelOutputs(const dnnFloatNet *net, const std::vector<std::vector<float>> &frames, double gain)
{
    // Writes the layer count, sizes, flags, weight count, weights, then the frame count and the
    // frames, all as one text line for dnn_model.py. The oracle returns frames × 200 values.
    kvetest::ScratchDir dir;
    const std::string path = dir / "net.txt";
    std::ofstream f(path);
    // Nine significant digits are enough for each float to read back to the same value.
    f.precision(9);
    f << net->layerCount;
    for (uint32_t l = 0; l < net->layerCount; ++l)
        f << ' ' << net->layerSizes[l];
    for (uint32_t l = 0; l < net->layerCount; ++l)
        f << ' ' << static_cast<int>(net->layerFlags[l]);
    f << ' ' << net->weightCount;
    for (uint32_t i = 0; i < net->weightCount; ++i)
        f << ' ' << net->weights[i];
    // The net reads the first size[0] values, less the bias slot.
    const size_t inputs = net->layerSizes[0] - ((net->layerFlags[0] & DNN_BIAS_SLOT) != 0 ? 1 : 0);
    f << ' ' << frames.size();
    for (const auto &frame : frames)
        for (size_t i = 0; i < inputs; ++i)
            f << ' ' << frame[i];
    f.close();
    return kvetest::runOracle("dnn_model.py", {path, std::to_string(gain)});
}

const NetCase kNetCases[] = {
    {"sigmoid layers with bias slots", DNN_SIGMOID, DNN_SIGMOID, 1},
    {"sigmoid layers without bias slots", DNN_SIGMOID, DNN_SIGMOID, 0},
    {"rectifiers into a log-sigmoid output", DNN_RECTIFIER, DNN_LOG_SIGMOID, 1},
    {"linear layers into a sigmoid output", DNN_LINEAR, DNN_SIGMOID, 0},
    {"rectifiers into a linear output", DNN_RECTIFIER, DNN_LINEAR, 0},
    {"sigmoids into a rectifier output", DNN_SIGMOID, DNN_RECTIFIER, 1},
};

TEST(NetworkEvaluation, FloatKindMatchesTheFloatModel)
{
    const auto frames = randomFrames(4, 441, 7);
    uint32_t seed = 11;
    for (const NetCase &c : kNetCases) {
        SCOPED_TRACE(c.name);
        Evaluator e(dnnEvalCreate(nullptr, nullptr, randomNet(c, seed++)));
        ASSERT_NE(e.e, nullptr);
        e.e->owns = 1;
        // Index 0 reads the evaluator's net without taking it.
        const auto *net = static_cast<const dnnFloatNet *>(dnnGetC(e.e, 0));
        const std::vector<double> want = modelOutputs(net, frames, 1.0);
        ASSERT_EQ(want.size(), frames.size() * 200);
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<float> got = runFloat(e.e, frames[f], 3);
            for (size_t r = 0; r < 200; ++r) {
                // The model's value is raised to the float kind's output floor of 1e-5 before
                // comparing. The tolerance is relative above 1 and absolute below it.
                const double w = std::max(want[f * 200 + r], 1e-5);
                ASSERT_NEAR(got[r], w, 1e-5 * std::max(1.0, std::fabs(w))) << "frame " << f << " row " << r;
            }
        }
    }
}

// The log-sigmoid score of the model in Q10 and the distance the integer kinds may keep from it: 8 units where the
// table covers the row value, wider outside it, where the integer kinds take the value itself (below) or 0 (above).
struct LogScore {
    double q10;
    double tolerance;
};

LogScore modelLogScore(double sigmoid)
{
    // x is the logit of the model's sigmoid. It chooses the tolerance, 8 inside (−2.75, 2.58) and
    // 72 outside. The 1e-300 keeps the log finite, and the score is floored at −11789/1024 before
    // scaling to Q10. For example, a sigmoid of 0.5 gives x = 0 and q10 ≈ −709.8, within 8 of the
    // −710 expected above.
    const double x = std::log(sigmoid / (1.0 - sigmoid));
    const double q10 = std::max(std::log(std::max(sigmoid, 1e-300)), -11789.0 / 1024.0) * 1024.0;
    return {q10, x > -2.75 && x < 2.58 ? 8.0 : 72.0};
}

TEST(NetworkEvaluation, SixteenBitKindFollowsTheFloatModelOnLogSigmoidScores)
{
    const auto frames = randomFrames(4, 441, 8);
    uint32_t seed = 21;
    for (const NetCase &c : kNetCases) {
        // Only sigmoid and log-sigmoid outputs have log-sigmoid scores to compare.
        if (c.outputCode != DNN_SIGMOID && c.outputCode != DNN_LOG_SIGMOID)
            continue;
        SCOPED_TRACE(c.name);
        Evaluator source(dnnEvalCreate(nullptr, nullptr, randomNet(c, seed++)));
        source.e->owns = 1;
        // The conversion builds a new evaluator. source keeps its own net, which is read again
        // just below.
        Evaluator e(dnnConvertKind(source.e, DNN_KIND_S16));
        ASSERT_NE(e.e, nullptr);
        const std::vector<double> want =
            modelOutputs(static_cast<const dnnFloatNet *>(dnnGetC(source.e, 0)), frames, 1.0);
        ASSERT_EQ(want.size(), frames.size() * 200);
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<int16_t> got = runQ10(e.e, frames[f]);
            for (size_t r = 0; r < 200; ++r) {
                const LogScore s = modelLogScore(want[f * 200 + r]);
                ASSERT_NEAR(got[r], s.q10, s.tolerance) << "frame " << f << " row " << r;
            }
        }
    }
}

// The 8-bit kind scales every row by 127/128; with that gain in the model its linear outputs stay within 2% of the
// output range (inputs small enough that no Q12 value saturates).
TEST(NetworkEvaluation, EightBitKindFollowsTheFloatModelOnceItsGainIsAllowedFor)
{
    // An amplitude of 0.25 keeps the Q12 values of these nets from saturating.
    const auto frames = randomFrames(4, 441, 9, 0.25f);
    const NetCase cases[] = {
        {"sigmoid layers, linear output", DNN_SIGMOID, DNN_LINEAR, 1},
        {"rectifiers, linear output", DNN_RECTIFIER, DNN_LINEAR, 0},
        {"linear layers, linear output", DNN_LINEAR, DNN_LINEAR, 1},
    };
    uint32_t seed = 31;
    for (const NetCase &c : cases) {
        SCOPED_TRACE(c.name);
        dnnFloatNet *source = randomNet(c, seed++);
        // The 8-bit net goes to the evaluator, while source stays the test's, to feed the model
        // and then be freed.
        Evaluator e(dnnEvalCreate(dnnFloatToS8(source), nullptr, nullptr));
        ASSERT_NE(e.e, nullptr);
        e.e->owns = 1;
        const std::vector<double> want = modelOutputs(source, frames, 127.0 / 128.0);
        dnnFreeFloat(source);
        ASSERT_EQ(want.size(), frames.size() * 200);
        // range is the largest model magnitude over all frames and rows, and 2% of it is the
        // tolerance.
        double range = 0.0;
        for (double v : want)
            range = std::max(range, std::fabs(v));
        for (size_t f = 0; f < frames.size(); ++f) {
            const std::vector<int16_t> got = runQ10(e.e, frames[f]);
            for (size_t r = 0; r < 200; ++r)
                ASSERT_NEAR(got[r] / 4096.0, want[f * 200 + r], 0.02 * range) << "frame " << f << " row " << r;
        }
    }
}

// ---- masks and the log-softmax ----

TEST(NetworkEvaluation, MaskedRowsAreSkippedAndWantedRowsUnchanged)
{
    const auto frames = randomFrames(1, 441, 10);
    std::vector<uint8_t> mask(200);
    // Every third row is wanted: 67 of the 200.
    for (size_t r = 0; r < mask.size(); ++r)
        mask[r] = r % 3 == 0 ? 1 : 0;
    // These are one net each with a sigmoid, a log-sigmoid and a linear output.
    for (const NetCase &c : {kNetCases[0], kNetCases[2], kNetCases[4]}) {
        SCOPED_TRACE(c.name);
        Evaluator f(dnnEvalCreate(nullptr, nullptr, randomNet(c, 41)));
        f.e->owns = 1;
        const std::vector<float> all = runFloat(f.e, frames[0], 1);
        const std::vector<float> some = runFloat(f.e, frames[0], 1, mask.data());
        for (uint32_t kind : {DNN_KIND_S8, DNN_KIND_S16}) {
            SCOPED_TRACE(kind);
            Evaluator e(dnnConvertKind(f.e, kind));
            ASSERT_NE(e.e, nullptr);
            const std::vector<int16_t> q = runQ10(e.e, frames[0]);
            const std::vector<int16_t> qm = runQ10(e.e, frames[0], mask.data());
            const uint8_t *flags = nullptr;
            ASSERT_EQ(dnnGetLayerFlags(e.e, &flags), 4u);
            // Flags are read from the converted net, because the 8-bit conversion turns a sigmoid
            // output into a log-sigmoid one. Skipped log-sigmoid rows hold DNN_LOG_FLOOR, and the
            // others hold 0.
            const int16_t skipped = (flags[3] & DNN_ACTIVATION_MASK) == DNN_LOG_SIGMOID ? DNN_LOG_FLOOR : 0;
            for (size_t r = 0; r < 200; ++r)
                EXPECT_EQ(qm[r], mask[r] != 0 ? q[r] : skipped) << r;
        }
        // The float kind's skipped rows are 0, raised to the floor of 1e-5 by the output conversion.
        for (size_t r = 0; r < 200; ++r)
            EXPECT_EQ(some[r], mask[r] != 0 ? all[r] : std::log(1e-5f)) << r;
    }
}

TEST(NetworkEvaluation, LogSoftmaxWithOneWantedRowGivesEightAndTheFloor)
{
    for (uint32_t kind : {DNN_KIND_S8, DNN_KIND_S16}) {
        SCOPED_TRACE(kind);
        const uint32_t sizes[] = {2, 3};
        const uint32_t codes[] = {0, DNN_LOG_SOFTMAX};
        const uint32_t bias[] = {0, 0};
        Evaluator f(dnnEvalCreate(nullptr, nullptr, dnnCreateRandomFloat(2, sizes, codes, bias, 5)));
        f.e->owns = 1;
        Evaluator e(dnnConvertKind(f.e, kind));
        ASSERT_NE(e.e, nullptr);
        const uint8_t mask[3] = {0, 1, 0};
        // Only row 1 is wanted. It comes out at 8 Q10 units rather than 0, and the masked rows
        // take the floor.
        const std::vector<int16_t> got = runQ10(e.e, {0.3f, -0.7f}, mask);
        EXPECT_EQ(got, (std::vector<int16_t>{DNN_LOG_FLOOR, 8, DNN_LOG_FLOOR}));
    }
}

// The integer log-softmax is a softmax of twice the Q12 row values (it reads them as Q11), within the error of its
// exponential (2.3% over an octave, doubled by a squaring) and logarithm; the float kind's code 4 is exp(v - m) with m
// the larger of 0 and the largest value, not normalised.
TEST(NetworkEvaluation, LogSoftmaxOfEachKind)
{
    const uint32_t sizes[] = {8, 5};
    const uint32_t codes[] = {0, DNN_LOG_SOFTMAX};
    const uint32_t bias[] = {0, 0};
    Evaluator f(dnnEvalCreate(nullptr, nullptr, dnnCreateRandomFloat(2, sizes, codes, bias, 6)));
    f.e->owns = 1;
    const auto *net = static_cast<const dnnFloatNet *>(dnnGetC(f.e, 0));
    const std::vector<float> input = {0.18f, -0.08f, 0.04f, 0.14f, -0.16f, 0.02f, 0.1f, -0.12f};
    std::vector<double> v(5);
    for (size_t r = 0; r < 5; ++r) {
        // Row values are computed in double from the net's weights. The net has no bias slots, so
        // each row is a plain dot product of 8 weights.
        v[r] = 0.0;
        for (size_t i = 0; i < 8; ++i)
            v[r] += net->weights[r * 8 + i] * static_cast<double>(input[i]);
    }
    const double m = std::max(0.0, *std::max_element(v.begin(), v.end()));
    const std::vector<float> got = runFloat(f.e, input, 3);
    for (size_t r = 0; r < 5; ++r)
        EXPECT_NEAR(got[r], std::max(std::exp(v[r] - m), 1e-5), 1e-6) << r;

    for (uint32_t kind : {DNN_KIND_S8, DNN_KIND_S16}) {
        SCOPED_TRACE(kind);
        Evaluator e(dnnConvertKind(f.e, kind));
        ASSERT_NE(e.e, nullptr);
        const double gain = kind == DNN_KIND_S8 ? 127.0 / 128.0 : 1.0;
        double s = 0.0;
        for (double x : v)
            s += std::exp(2.0 * gain * x);
        const std::vector<int16_t> q = runQ10(e.e, input);
        for (size_t r = 0; r < 5; ++r)
            EXPECT_NEAR(q[r], 1024.0 * (2.0 * gain * v[r] - std::log(s)), 64.0) << r;
    }
}

// ---- object files ----

template <typename Net> std::vector<int16_t> scoresThroughObjectFile(dnnEvaluator *e, const char *type,
                                                                      const std::vector<float> &input)
{
    // Writes the kind's net to an object file in a fresh session, reads it back, builds an
    // evaluator of the matching kind and scores one frame. The inner scope ends the read-back list
    // before the session is destroyed.
    qhvSession_t *session = qhvSessionCreate();
    std::vector<int16_t> scores;
    {
        const object_file_round_trip::ReadBack list =
            object_file_round_trip::throughObjectFile(session, type, dnnGetC(e, 0));
        EXPECT_NE(list, nullptr) << qhvGetLastError(session);
        if (list != nullptr) {
            auto *net = static_cast<Net *>(list->object->instance);
            dnnEvaluator *back = nullptr;
            // The read-back net goes into the argument slot of its kind.
            if constexpr (std::is_same_v<Net, dnnS8Net>)
                back = dnnEvalCreate(net, nullptr, nullptr);
            else if constexpr (std::is_same_v<Net, dnnS16Net>)
                back = dnnEvalCreate(nullptr, net, nullptr);
            else
                back = dnnEvalCreate(nullptr, nullptr, net);
            scores = runQ10(back, input);
            dnnDestroy(back);
        }
    }
    qhvSessionDestroy(session);
    return scores;
}

TEST(NetworkRecords, RecordsReadBackFromAnObjectFileScoreIdentically)
{
    const auto frames = randomFrames(1, 441, 12);
    Evaluator f(dnnEvalCreate(nullptr, nullptr, randomNet(kNetCases[0], 51)));
    f.e->owns = 1;
    Evaluator s8(dnnConvertKind(f.e, DNN_KIND_S8));
    Evaluator s16(dnnConvertKind(f.e, DNN_KIND_S16));
    // Each kind has its own record type, and the read-back scores must equal the original
    // evaluator's exactly.
    EXPECT_EQ(scoresThroughObjectFile<dnnFloatNet>(f.e, "dnn/fC", frames[0]), runQ10(f.e, frames[0]));
    EXPECT_EQ(scoresThroughObjectFile<dnnS8Net>(s8.e, "dnn/cC", frames[0]), runQ10(s8.e, frames[0]));
    EXPECT_EQ(scoresThroughObjectFile<dnnS16Net>(s16.e, "dnn/sC", frames[0]), runQ10(s16.e, frames[0]));
}

// Records that do not hold what evaluation reads give no evaluator (and no conversion).
TEST(NetworkRecords, BrokenRecordsGiveNoEvaluator)
{
    const struct {
        const char *name;
        void (*breakIt)(dnnS8Net *);
    } cases[] = {
        {"one weight short", [](dnnS8Net *n) { n->weightCount -= 1; }},
        {"one row scale short", [](dnnS8Net *n) { n->rowScaleCount -= 1; }},
        {"a layer larger than its weights", [](dnnS8Net *n) { n->layerSizes[2] += 1; }},
        {"no weights", [](dnnS8Net *n) { n->weights = nullptr; }},
        {"no row scales", [](dnnS8Net *n) { n->rowScales = nullptr; }},
        {"no layer sizes", [](dnnS8Net *n) { n->layerSizes = nullptr; }},
        {"no layer flags", [](dnnS8Net *n) { n->layerFlags = nullptr; }},
        {"a bias slot in an empty layer", [](dnnS8Net *n) {
             // A bias slot in a layer of size 0 leaves that layer no inputs.
             n->layerSizes[0] = 0;
             n->layerFlags[0] = DNN_BIAS_SLOT;
         }},
    };
    // A 5 → 4 → 3 net with bias slots on its first two layers.
    const uint32_t sizes[] = {5, 4, 3};
    const uint32_t codes[] = {0, 0, 0};
    const uint32_t bias[] = {1, 1, 0};
    dnnFloatNet *source = dnnCreateRandomFloat(3, sizes, codes, bias, 3);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        dnnS8Net *net = dnnFloatToS8(source);
        ASSERT_NE(net, nullptr);
        // The struct copy restores every field broken by the case, so the original arrays are
        // freed with their original counts.
        const dnnS8Net kept = *net;
        c.breakIt(net);
        EXPECT_EQ(dnnS8NetValid(net), 0);
        EXPECT_EQ(dnnEvalCreate(net, nullptr, nullptr), nullptr);
        *net = kept;
        dnnFreeType0(net);
    }
    // The other kinds are checked the same way.
    source->weightCount -= 1;
    EXPECT_EQ(dnnEvalCreate(nullptr, nullptr, source), nullptr);
    EXPECT_EQ(dnnFloatToS8(source), nullptr);
    source->weightCount += 1;
    Evaluator f(dnnEvalCreate(nullptr, nullptr, source));
    f.e->owns = 1;
    Evaluator s16(dnnConvertKind(f.e, DNN_KIND_S16));
    auto *net16 = static_cast<dnnS16Net *>(dnnGetC(s16.e, 0));
    net16->rowScaleCount -= 1;
    EXPECT_EQ(dnnEvalCreate(nullptr, net16, nullptr), nullptr);
    net16->rowScaleCount += 1;
    // With no net of any kind there is no evaluator.
    EXPECT_EQ(dnnEvalCreate(nullptr, nullptr, nullptr), nullptr);
}

// ---- the evaluator's hand-over, accessors and conversions ----

TEST(NetworkRecords, NetHandOverAndAccessors)
{
    // Bias slots on all layers: 6 inputs counting the slot, and 3 − 1 = 2 outputs.
    const uint32_t sizes[] = {6, 4, 3};
    const uint32_t codes[] = {0, 0, 0};
    const uint32_t bias[] = {1, 1, 1};
    dnnFloatNet *net = dnnCreateRandomFloat(3, sizes, codes, bias, 4);
    Evaluator e(dnnEvalCreate(nullptr, nullptr, net));
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(dnnGetKind(e.e), static_cast<uint32_t>(DNN_KIND_FLOAT));
    EXPECT_EQ(dnnNumInputs(e.e), 6u);
    EXPECT_EQ(dnnNumOutputs(e.e), 2u);
    // The sizes sum to 6 + 4 + 3 = 13, at 4 bytes per float value plus 8. The 16-bit kind below
    // needs 13·2 + 8.
    EXPECT_EQ(dnnScratchBytes(e.e), 13u * 4u + 8u);
    const uint16_t *layerSizes = nullptr;
    EXPECT_EQ(dnnGetLayerSizes(e.e, &layerSizes), 3u);
    EXPECT_EQ(layerSizes, net->layerSizes);
    // With no place to store the sizes, the call reports 0.
    EXPECT_EQ(dnnGetLayerSizes(e.e, nullptr), 0u);
    // A net the evaluator does not own cannot be taken, and stays in place.
    EXPECT_EQ(dnnGetC(e.e, 1), nullptr);
    EXPECT_EQ(dnnGetC(e.e, 0), net);

    // The clone owns its copy of the net. Taking it gives the caller a pointer different from net,
    // and a second take gets null.
    Evaluator clone(dnnEvalClone(e.e));
    ASSERT_NE(clone.e, nullptr);
    EXPECT_EQ(clone.e->owns, 1u);
    // Five inputs fill layer 0's 6 slots less its bias slot.
    EXPECT_EQ(runFloat(clone.e, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 1), runFloat(e.e, {0.1f, 0.2f, 0.3f, 0.4f, 0.5f}, 1));
    auto *taken = static_cast<dnnFloatNet *>(dnnGetC(clone.e, 1));
    ASSERT_NE(taken, nullptr);
    EXPECT_NE(taken, net);
    EXPECT_EQ(dnnGetC(clone.e, 1), nullptr);
    dnnFreeFloat(taken);

    Evaluator s16(dnnConvertKind(e.e, DNN_KIND_S16));
    EXPECT_EQ(dnnScratchBytes(s16.e), 13u * 2u + 8u);
    // Output format 2 of an integer net turns a score of 0 into 1024; input formats 2 and 3 are refused.
    Evaluator zero(dnnEvalCreate(nullptr, s16Net({2, 1}, {0, DNN_LINEAR}, {0, 0}, 1), nullptr));
    zero.e->owns = 1;
    int16_t probability = 0;
    dnnVector out{2, &probability};
    int16_t input[5] = {};
    dnnVector in{0, input};
    EXPECT_EQ(dnnEvalRun(zero.e, &in, &out, nullptr), 0u);
    EXPECT_EQ(probability, 1024);
    for (uint32_t format : {2u, 3u}) {
        dnnVector refused{format, input};
        // Both kinds return 1 for input formats 2 and 3, without running.
        EXPECT_EQ(dnnEvalRun(s16.e, &refused, nullptr, nullptr), 1u);
        EXPECT_EQ(dnnEvalRun(e.e, &refused, nullptr, nullptr), 1u);
    }
    // Kind 3 names no kind, so there is no conversion.
    EXPECT_EQ(dnnConvertKind(e.e, 3), nullptr);
    dnnDestroy(nullptr);
    // e does not own net, so the test frees it.
    dnnFreeFloat(net);
}

TEST(NetworkBuilders, RandomFloatNets)
{
    const uint32_t sizes[] = {400, 70000};
    // code 5 is refused; the all-zero codes in ok are accepted.
    const uint32_t codes[] = {0, 5};
    const uint32_t ok[] = {0, 0, 0};
    const uint32_t bias[] = {0, 0};
    EXPECT_EQ(dnnCreateRandomFloat(2, sizes, ok, bias, 1), nullptr) << "a size above 65535";
    const uint32_t fine[] = {400, 300};
    EXPECT_EQ(dnnCreateRandomFloat(2, fine, codes, bias, 1), nullptr) << "code 5";

    dnnFloatNet *one = dnnCreateRandomFloat(1, fine, ok, bias, 1);
    ASSERT_NE(one, nullptr);
    // A single layer has no weights, and weights stays null.
    EXPECT_EQ(one->weightCount, 0u);
    EXPECT_EQ(one->weights, nullptr);
    EXPECT_EQ(dnnCountWeightsFloat(one), 0u);
    dnnFreeFloat(one);

    // Layer l's weights are uniform over +-3 / sqrt(size[l-1]); the same seed gives the same net.
    const uint32_t three[] = {400, 101, 30};
    const uint32_t withBias[] = {1, 1, 0};
    dnnFloatNet *a = dnnCreateRandomFloat(3, three, ok, withBias, 9);
    dnnFloatNet *b = dnnCreateRandomFloat(3, three, ok, withBias, 9);
    ASSERT_NE(a, nullptr);
    // The rows of a layer are its size less its bias slot: 100 rows of 400 inputs, then 30 rows of
    // 101.
    EXPECT_EQ(a->weightCount, 100u * 400u + 30u * 101u);
    EXPECT_EQ(dnnCountWeightsFloat(a), a->weightCount);
    EXPECT_EQ(a->layerFlags[0], DNN_BIAS_SLOT);
    EXPECT_EQ(std::memcmp(a->weights, b->weights, a->weightCount * sizeof(float)), 0);
    double first = 0.0;
    double firstSquares = 0.0;
    for (uint32_t i = 0; i < 40000; ++i) {
        // The bound is 3/√400 = 0.15. A uniform spread over ±a has a mean square of a²/3 = 0.0075.
        EXPECT_LE(std::fabs(a->weights[i]), 3.0 / 20.0);
        first += a->weights[i];
        firstSquares += a->weights[i] * a->weights[i];
    }
    EXPECT_NEAR(first / 40000, 0.0, 0.003);
    EXPECT_NEAR(firstSquares / 40000, 0.15 * 0.15 / 3.0, 0.0005);
    for (uint32_t i = 40000; i < a->weightCount; ++i)
        EXPECT_LE(std::fabs(a->weights[i]), 3.0 / std::sqrt(101.0));
    dnnFreeFloat(a);
    dnnFreeFloat(b);
}

TEST(NetworkBuilders, EightBitQuantisationOfRows)
{
    const uint32_t sizes[] = {4, 4};
    const uint32_t codes[] = {0, 0};
    // Only the output layer has a bias slot, so there are 3 rows of 4 weights.
    const uint32_t bias[] = {0, 1};
    dnnFloatNet *net = dnnCreateRandomFloat(2, sizes, codes, bias, 2);
    const float rows[3][4] = {{1.0f, -0.5f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {200.0f, -1.0f, 0.5f, 100.0f}};
    std::memcpy(net->weights, rows, sizeof rows);
    dnnS8Net *q = dnnFloatToS8(net);
    ASSERT_NE(q, nullptr);
    ASSERT_EQ(q->rowScaleCount, 3u);
    // Each row's scale is 512 times its largest magnitude. Row 2 would need 200·512 = 102400, so
    // its scale saturates at 65535.
    EXPECT_EQ(q->rowScales[0], 512u);
    EXPECT_EQ(q->rowScales[1], 0u);
    EXPECT_EQ(q->rowScales[2], 65535u) << "saturated";
    // Row 0 maps to 127, −63 and 32. Against row 2's saturated scale of about 128 per unit, 100
    // maps to 99 and 200 clamps to 127.
    const int8_t want[12] = {127, -63, 32, 0, 0, 0, 0, 0, 127, -1, 0, 99};
    EXPECT_EQ(std::memcmp(q->weights, want, sizeof want), 0);
    // The sigmoid output becomes a log-sigmoid one and keeps its bias slot.
    EXPECT_EQ(q->layerFlags[1], static_cast<int>(DNN_BIAS_SLOT) | DNN_LOG_SIGMOID);
    Evaluator e(dnnEvalCreate(q, nullptr, nullptr));
    e.e->owns = 1;
    Evaluator back(dnnConvertKind(e.e, DNN_KIND_FLOAT));
    const uint8_t *flags = nullptr;
    ASSERT_EQ(dnnGetLayerFlags(back.e, &flags), 2u);
    // Converting back to float restores the sigmoid code and keeps the bias slot.
    EXPECT_EQ(flags[1], static_cast<int>(DNN_BIAS_SLOT) | DNN_SIGMOID);
    const auto *f = static_cast<const dnnFloatNet *>(dnnGetC(back.e, 0));
    // Only rows 0 and 1 are checked, because row 2 lost range to its saturated scale.
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(f->weights[i], net->weights[i], 0.5 / 127.0) << i;
    dnnFreeFloat(net);
}

// Every path between the kinds keeps the log-sigmoid scores of a sigmoid net close to its float scores (Q10 units;
// an integer end adds the log-sigmoid table's edges, where it is up to 67 units off).
TEST(NetworkBuilders, ConversionsBetweenKindsKeepScoresClose)
{
    const auto frames = randomFrames(3, 441, 13);
    Evaluator f(dnnEvalCreate(nullptr, nullptr, randomNet(kNetCases[0], 61)));
    f.e->owns = 1;
    const struct {
        const char *name;
        uint32_t via, to;
        double tolerance;
    } cases[] = {
        {"float, 16-bit, float", DNN_KIND_S16, DNN_KIND_FLOAT, 2.0},
        {"float, 8-bit, float", DNN_KIND_S8, DNN_KIND_FLOAT, 16.0},
        {"float, 16-bit, 8-bit", DNN_KIND_S16, DNN_KIND_S8, 80.0},
        {"float, 8-bit, 16-bit", DNN_KIND_S8, DNN_KIND_S16, 80.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Evaluator via(dnnConvertKind(f.e, c.via));
        ASSERT_NE(via.e, nullptr);
        Evaluator to(dnnConvertKind(via.e, c.to));
        ASSERT_NE(to.e, nullptr);
        double worst = 0.0;
        for (const auto &frame : frames) {
            // The float kind's own Q10 scores are the reference. worst keeps the largest gap over
            // all frames and rows.
            const std::vector<int16_t> want = runQ10(f.e, frame);
            const std::vector<int16_t> got = runQ10(to.e, frame);
            for (size_t r = 0; r < want.size(); ++r)
                worst = std::max(worst, std::fabs(static_cast<double>(got[r]) - want[r]));
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

} // namespace evaluator_test
