// Speaker adaptation trainers: on separable Gaussian clusters the float, integer and output-layer trainers lower the
// loss every pass and learn the classes; class weights, dropout, pair mode, progress reports and stopping; the float
// three-layer evaluator against a numpy model.
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_trainers.h>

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

namespace trainers_test {

constexpr uint32_t kClasses = 4;
constexpr uint32_t kDims = 16;
constexpr uint32_t kHidden = 12;

// Frames of Gaussian clusters around seeded centres, as Q12 values; classes take turns frame by frame.
struct Clusters {
    // Each frame holds dims Q12 values; for example, 0.25 is stored as 1024.
    std::vector<std::vector<int32_t>> frames;
    // rows and data point into this object's own vectors, so a Clusters is never copied or moved,
    // and its frames never change size after finish.
    std::vector<const int32_t *> rows;
    std::vector<uint16_t> targets;
    // One class weight per output, set to -1 by finish, so a trainer that skips class weights
    // leaves -1 visible.
    std::vector<float> weights;
    cgrdTrainData data{};

    Clusters(uint32_t classes, uint32_t dims, uint32_t perClass, unsigned seed, float spread = 0.2f)
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> centre(-1.0f, 1.0f);
        std::normal_distribution<float> noise(0.0f, spread);
        std::vector<std::vector<float>> centres(classes, std::vector<float>(dims));
        for (auto &c : centres)
            for (auto &v : c)
                v = centre(gen);
        for (uint32_t f = 0; f < classes * perClass; ++f) {
            std::vector<int32_t> frame(dims);
            for (uint32_t i = 0; i < dims; ++i)
                frame[i] = static_cast<int32_t>(std::lround((centres[f % classes][i] + noise(gen)) * 4096.0f));
            frames.push_back(frame);
            targets.push_back(static_cast<uint16_t>(f % classes));
        }
        finish(classes);
    }

    // Explicit targets over all-zero frames (for the class-weight and pair cases).
    Clusters(const std::vector<uint16_t> &t, uint32_t dims, uint32_t outputs)
        : frames(t.size(), std::vector<int32_t>(dims, 1024)), targets(t)
    {
        finish(outputs);
    }

    void finish(uint32_t outputs)
    {
        for (const auto &f : frames)
            rows.push_back(f.data());
        weights.assign(outputs, -1.0f);
        // The four fields are the frame count, the row pointers, the targets and the class
        // weights.
        data = cgrdTrainData{static_cast<uint32_t>(frames.size()), rows.data(), targets.data(), weights.data()};
    }
};

// ---- the float three-layer record ----

struct Record {
    nn_nnC *r;
    explicit Record(uint16_t s0, uint16_t s1, uint16_t s2, unsigned seed)
    {
        r = static_cast<nn_nnC *>(dbMalloc(sizeof(nn_nnC)));
        // s1 rows of s0 hidden weights and s2 rows of s1 output weights, seeded, in -0.5..0.5.
        const uint32_t n = s1 * s0 + s2 * s1;
        *r = nn_nnC{{s0, s1, s2}, 0, n, static_cast<float *>(dbMalloc(sizeof(float) * n))};
        std::mt19937 gen(seed);
        std::uniform_real_distribution<float> w(-0.5f, 0.5f);
        for (uint32_t i = 0; i < n; ++i)
            r->weights[i] = w(gen);
    }
    // Frees both blocks, so a Record is never copied.
    ~Record()
    {
        dbFree(r->weights);
        dbFree(r);
    }
    std::vector<float> weights() const { return {r->weights, r->weights + r->weightCount}; }
};

using Eval = network_holders::Held<nnEval>;

template <typename Score>
double accuracy(const Clusters &c, Score &&score)
{
    // Counts frames whose top-scoring output equals the target. argmax takes the first of equal
    // maxima.
    uint32_t right = 0;
    for (size_t f = 0; f < c.frames.size(); ++f)
        right += score(c.frames[f]) == c.targets[f] ? 1u : 0u;
    return static_cast<double>(right) / static_cast<double>(c.frames.size());
}

template <typename T>
uint32_t argmax(const std::vector<T> &v)
{
    return static_cast<uint32_t>(std::max_element(v.begin(), v.end()) - v.begin());
}

double recordAccuracy(nn_nnC *record, const Clusters &c)
{
    Eval e(nnEvalCreate(record));
    return accuracy(c, [&](const std::vector<int32_t> &frame) {
        // Frames are turned from Q12 back to floats by dividing by 4096.
        std::vector<float> x(frame.size()), out(record->sizes[2]);
        for (size_t i = 0; i < frame.size(); ++i)
            x[i] = static_cast<float>(frame[i]) / 4096.0f;
        nnEvalRun(e.get(), x.data(), out.data(), nullptr);
        return argmax(out);
    });
}

// Records the callback's codes and the loss at the end of each pass; answers stopValue to code 3 from stopAtPass on.
struct Progress {
    std::vector<int32_t> codes;
    std::vector<float> losses;
    // The default pass count is never reached, so by default the callback always answers 1.
    uint32_t stopAtPass = 0xFFFFFFFFu;
    int32_t stopValue = 0;
    uint32_t oneField = 0;

    static int32_t callback(cgrdTrainState *state, int32_t code)
    {
        auto *p = static_cast<Progress *>(state->context);
        p->codes.push_back(code);
        // Records the last value seen, checked in the first float test.
        p->oneField = state->one;
        if (code == CGRD_PASS_DONE)
            p->losses.push_back(state->loss);
        // Only the code the trainer asks about mid-pass can stop it; every other code gets 1.
        return code == CGRD_CONTINUE && state->pass >= p->stopAtPass ? p->stopValue : 1;
    }
};

void expectFallingLoss(const Progress &p, size_t passes)
{
    ASSERT_EQ(p.losses.size(), passes);
    for (size_t i = 1; i < p.losses.size(); ++i)
        EXPECT_LT(p.losses[i], p.losses[i - 1]) << "pass " << i;
}

TEST(FloatTrainer, LossFallsEveryPassAndClustersAreLearned)
{
    Clusters c(kClasses, kDims, 60, 11);
    Record rec(kDims + 1, kHidden, kClasses, 3);
    Progress p;
    // Arguments after the callback, in order: mask, pair offset, hidden flag, skip flag for class
    // weights, rate, a second factor and dropout. With hidden 1 and skip 0, both layers train and
    // class weights are filled.
    const uint32_t passes = cgrdTrainIntStep(rec.r, 8, &c.data, &p, Progress::callback, nullptr, 0, 1, 0, 0.1f, 0.95f,
                                             0.0f);
    EXPECT_EQ(passes, 8u);
    expectFallingLoss(p, 8);
    EXPECT_GE(recordAccuracy(rec.r, c), 0.95);
    EXPECT_EQ(p.oneField, 1u);
    // Balanced classes weigh 1.0 each: (4 - 1) x 60 / 180.
    for (float w : c.weights)
        EXPECT_FLOAT_EQ(w, 1.0f);
}

// Writes the record's sizes and weights for the numpy model.
void writeRecord(std::ofstream &out, const Record &rec)
{
    // Nine significant digits let every float be read back exactly by the oracle.
    out.precision(9);
    out << rec.r->sizes[0] << ' ' << rec.r->sizes[1] << ' ' << rec.r->sizes[2] << '\n';
    for (float w : rec.weights())
        out << w << ' ';
    out << '\n';
}

TEST(FloatTrainer, OnePassFollowsTheGradientOfTheNumpyModel)
{
    // Unequal classes make class weights other than 1; the mask leaves output 3 alone.
    Clusters c(std::vector<uint16_t>{0, 1, 1, 2, 1, 0, 1}, 5, 4);
    std::mt19937 gen(51);
    std::uniform_int_distribution<int32_t> q12(-6000, 6000);
    for (auto &f : c.frames)
        for (auto &v : f)
            v = q12(gen);
    // Record(6, 4, 4): six inputs for five-value frames, as elsewhere in this file, where the
    // record's input width is one more than the frame.
    Record rec(6, 4, 4, 52);
    const uint8_t mask[4] = {1, 1, 1, 0};
    kvetest::ScratchDir dir;
    const std::string path = dir / "nn3_step.txt";
    std::ofstream out(path);
    writeRecord(out, rec);
    const uint16_t sizes[3] = {6, 4, 4};
    // Computes the weights that go into the file; the trainer fills the same values again, because
    // skip is 0.
    cgrdClassWeights(&c.data, sizes);
    // The rate, which must match the 0.3 passed to the trainer below.
    out << 0.3 << '\n';
    for (float w : c.weights)
        out << w << ' ';
    for (uint8_t m : mask)
        out << int{m} << ' ';
    out << '\n' << c.frames.size() << '\n';
    for (size_t f = 0; f < c.frames.size(); ++f) {
        out << c.targets[f];
        for (int32_t v : c.frames[f])
            out << ' ' << v;
        out << '\n';
    }
    out.close();
    const std::vector<double> expected = kvetest::runOracle("nn3_model.py", {"--step", path});
    // The oracle returns the pass loss followed by every weight after one step.
    ASSERT_EQ(expected.size(), 1 + rec.r->weightCount);
    Progress p;
    cgrdTrainIntStep(rec.r, 1, &c.data, &p, Progress::callback, mask, 0, 1, 0, 0.3f, 0.5f, 0.0f);
    ASSERT_EQ(p.losses.size(), 1u);
    EXPECT_NEAR(p.losses[0], expected[0], 1e-4);
    for (uint32_t i = 0; i < rec.r->weightCount; ++i)
        EXPECT_NEAR(rec.r->weights[i], expected[1 + i], 1e-5) << "weight " << i;
}

TEST(FloatTrainer, HiddenRowsChangeOnlyWhenAsked)
{
    Clusters c(kClasses, kDims, 10, 12);
    for (uint16_t hidden : {0, 1}) {
        Record rec(kDims + 1, kHidden, kClasses, 4);
        const std::vector<float> before = rec.weights();
        // Hidden flag 0 leaves the first (17 x 12) hidden weights untouched; both settings change
        // output rows.
        cgrdTrainIntStep(rec.r, 1, &c.data, nullptr, nullptr, nullptr, 0, hidden, 1, 0.1f, 0.95f, 0.0f);
        const std::vector<float> after = rec.weights();
        const size_t hiddenCount = (kDims + 1) * kHidden;
        EXPECT_EQ(std::equal(before.begin(), before.begin() + hiddenCount, after.begin()), hidden == 0);
        EXPECT_FALSE(std::equal(before.begin() + hiddenCount, before.end(), after.begin() + hiddenCount));
    }
}

TEST(FloatTrainer, DropoutZeroDrawsNothingAndAKeepProbabilityDoes)
{
    Clusters c(kClasses, kDims, 10, 13);
    auto train = [&](float dropout) {
        // A fresh record from seed 5 on each call, so runs differ only in dropout.
        Record rec(kDims + 1, kHidden, kClasses, 5);
        cgrdTrainIntStep(rec.r, 2, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 0.1f, 0.95f, dropout);
        return rec.weights();
    };
    // Below 0.00001 no unit is ever dropped, so training equals training without dropout.
    EXPECT_EQ(train(0.0f), train(0.000001f));
    EXPECT_NE(train(0.0f), train(0.5f));
    // The generator is seeded 42 on every run: the same dropout gives the same weights.
    EXPECT_EQ(train(0.5f), train(0.5f));
}

// Which of the rows (width weights each, from start) differ between the two weight sets.
std::vector<uint32_t> changedRows(const std::vector<float> &before, const std::vector<float> &after, size_t start,
                                  uint32_t rows, uint32_t width)
{
    std::vector<uint32_t> changed;
    for (uint32_t k = 0; k < rows; ++k)
        if (!std::equal(before.begin() + start + k * width, before.begin() + start + (k + 1) * width,
                        after.begin() + start + k * width))
            changed.push_back(k);
    return changed;
}

struct PairCase {
    uint16_t target;
    uint16_t offset;
    std::vector<uint32_t> trained;
};

const PairCase kPairCases[] = {
    {7, 5, {2, 7}},
    {2, 5, {2, 7}},
    {7, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    {7, 9, {7}}, // the partner 16 is not an output
};

TEST(FloatTrainer, PairModeTrainsTheTargetAndItsPartnerOnly)
{
    for (const PairCase &pc : kPairCases) {
        // Record(4, 3, 10): output rows start after 3 x 4 = 12 hidden weights and hold 3 each. The
        // partner is target + offset or target - offset: 7 and 5 give 2, while 2 and 5 give 7.
        Clusters c(std::vector<uint16_t>{pc.target}, 3, 10);
        Record rec(4, 3, 10, 6);
        const std::vector<float> before = rec.weights();
        cgrdTrainIntStep(rec.r, 1, &c.data, nullptr, nullptr, nullptr, pc.offset, 0, 1, 0.5f, 1.0f, 0.0f);
        EXPECT_EQ(changedRows(before, rec.weights(), 12, 10, 3), pc.trained) << pc.target << " " << pc.offset;
    }
}

TEST(FloatTrainer, OutputMaskLimitsTheTrainedRows)
{
    // Targets 1, 2 and 3, but the mask allows only rows 1 and 3, so target 2's row stays as it
    // was.
    Clusters c(std::vector<uint16_t>{1, 2, 3}, 3, 4);
    Record rec(4, 3, 4, 7);
    const std::vector<float> before = rec.weights();
    const uint8_t mask[4] = {0, 1, 0, 1};
    cgrdTrainIntStep(rec.r, 1, &c.data, nullptr, nullptr, mask, 0, 0, 1, 0.5f, 1.0f, 0.0f);
    EXPECT_EQ(changedRows(before, rec.weights(), 12, 4, 3), (std::vector<uint32_t>{1, 3}));
}

TEST(FloatTrainer, ReportsProgressAndStopsWhenTheCallbackSaysSo)
{
    // 4001 frames of class 0, enough for several progress reports within a pass.
    Clusters c(std::vector<uint16_t>(4001, 0), 2, 2);
    {
        Record rec(3, 2, 2, 8);
        Progress p;
        EXPECT_EQ(cgrdTrainIntStep(rec.r, 2, &c.data, &p, Progress::callback, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 2u);
        // Per pass: three progress codes, the pass-done code, and the code the callback may answer
        // with a stop.
        EXPECT_EQ(p.codes, (std::vector<int32_t>{0, 0, 0, 1, 3, 0, 0, 0, 1, 3}));
    }
    // A stop after the second pass does not count that pass; the answer is read as 16 bits.
    for (int32_t stop : {0, 0x10000}) {
        Record rec(3, 2, 2, 8);
        Progress p;
        p.stopAtPass = 1;
        p.stopValue = stop;
        EXPECT_EQ(cgrdTrainIntStep(rec.r, 5, &c.data, &p, Progress::callback, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 1u);
        // Both passes reported a loss, but the returned count holds only the first.
        EXPECT_EQ(p.losses.size(), 2u);
    }
    Record rec(3, 2, 2, 8);
    // Without a callback, nothing can stop training, so all 3 passes run.
    EXPECT_EQ(cgrdTrainIntStep(rec.r, 3, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 3u);
}

TEST(FloatTrainer, RefusesWhatItCannotRead)
{
    Clusters c(std::vector<uint16_t>{0}, 3, 2);
    Record rec(4, 3, 2, 9);
    EXPECT_EQ(cgrdTrainIntStep(nullptr, 2, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 0u);
    EXPECT_EQ(cgrdTrainIntStep(rec.r, 2, nullptr, nullptr, nullptr, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 0u);
    // One weight short of 3 x 4 + 2 x 3: the trainer does no passes and the evaluator refuses too.
    // The count is restored afterwards.
    rec.r->weightCount -= 1;
    EXPECT_EQ(cgrdTrainIntStep(rec.r, 2, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 0u);
    EXPECT_EQ(nnEvalCreate(rec.r), nullptr);
    rec.r->weightCount += 1;
}

// ---- class weights ----

struct WeightCase {
    // Targets, an output count, and the class weights cgrdClassWeights should produce.
    const char *name;
    std::vector<uint16_t> targets;
    uint16_t outputs;
    std::vector<float> expected;
};

TEST(ClassWeights, BalanceTheNonTargetErrorByClassFrequency)
{
    std::vector<uint16_t> thirtyTen(40, 0);
    std::fill(thirtyTen.begin() + 30, thirtyTen.end(), 1);
    // Weight k = (outputs - 1) x count_k / (counted - count_k). 30 and 10 frames give 1 x 30 / 10
    // = 3 and 10 / 30. A class with no frames, or one holding every counted frame, gets 1. With 2
    // outputs, targets 5 and 9 are not counted: 1 x 1 / (2 - 1) = 1.
    const WeightCase cases[] = {
        {"30 and 10 frames", thirtyTen, 2, {3.0f, 1.0f / 3.0f}},
        {"a class without frames", {0, 0, 1}, 3, {2.0f * 2.0f / 1.0f, 2.0f * 1.0f / 2.0f, 1.0f}},
        {"one class holds every frame", {1, 1, 1}, 3, {1.0f, 1.0f, 1.0f}},
        {"targets beyond the outputs are not counted", {0, 1, 5, 9}, 2, {1.0f, 1.0f}},
    };
    for (const WeightCase &wc : cases) {
        Clusters c(wc.targets, 1, wc.outputs);
        // Only the output count in sizes[2] matters here; the other sizes are placeholders.
        const uint16_t sizes[3] = {2, 1, wc.outputs};
        cgrdClassWeights(&c.data, sizes);
        for (size_t k = 0; k < wc.expected.size(); ++k)
            EXPECT_NEAR(c.weights[k], wc.expected[k], 1e-6) << wc.name << " class " << k;
    }
}

// ---- the integer trainer ----

using Model = network_holders::Held<cnnC>;

template <typename T>
T *dbCopy(const T *values, size_t n)
{
    // At least one element is allocated, so even an empty array gets a block of its own.
    auto *p = static_cast<T *>(dbMalloc(std::max<size_t>(n, 1) * sizeof(T)));
    std::memcpy(p, values, n * sizeof(T));
    return p;
}

// A compact model with seeded weights in -60..60 and every row scale 512 (a weight is w8 / 128).
Model compactModel(uint16_t s0, uint16_t s1, uint16_t s2, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> w(-60, 60);
    std::vector<int8_t> weights(static_cast<size_t>(s1) * s0 + static_cast<size_t>(s2) * s1);
    for (auto &x : weights)
        x = static_cast<int8_t>(w(gen));
    // Every hidden and output row gets scale 512.
    const std::vector<int16_t> scales(static_cast<size_t>(s1) + s2, 512);
    auto *m = static_cast<cnnC *>(dbMalloc(sizeof(cnnC)));
    *m = cnnC{{s0, s1, s2},
              64,
              static_cast<uint16_t>(scales.size()),
              static_cast<uint32_t>(weights.size()),
              dbCopy(slut, 64),
              dbCopy(llut, 64),
              dbCopy(scales.data(), scales.size()),
              dbCopy(weights.data(), weights.size())};
    return Model(m);
}

double modelAccuracy(cnnC *model, const Clusters &c)
{
    // The scorer is not held, so it is released by hand after scoring; frames are passed as 16-bit
    // Q12 values.
    cnnScorer *scorer = cnnInit(model);
    const double a = accuracy(c, [&](const std::vector<int32_t> &frame) {
        std::vector<int16_t> x(frame.begin(), frame.end()), out(model->sizes[2]);
        cnnScoreFrame(scorer, x.data(), out.data(), nullptr);
        return argmax(out);
    });
    cnnFreeBuffers(scorer);
    return a;
}

std::vector<int8_t> modelWeights(const cnnC *m)
{
    return {m->weights, m->weights + m->weightCount};
}

TEST(ClassWeights, TrainersFillThemUnlessTheyAreSkipped)
{
    std::vector<uint16_t> thirtyTen(40, 0);
    std::fill(thirtyTen.begin() + 30, thirtyTen.end(), 1);
    for (int32_t skip : {0, 1}) {
        Clusters a(thirtyTen, 3, 2);
        Record rec(4, 3, 2, 61);
        // The same call is made for both trainers. With skip 1, the weights keep finish's -1; with
        // skip 0, they become 3 and 1/3.
        cgrdTrainIntStep(rec.r, 1, &a.data, nullptr, nullptr, nullptr, 0, 0, skip, 0.1f, 1.0f, 0.0f);
        Clusters b(thirtyTen, 3, 2);
        Model m = compactModel(4, 3, 2, 62);
        cgrdTrainInt(m.get(), 1, &b.data, nullptr, nullptr, nullptr, 0, 0, skip, 0.1f, 1.0f, 0.0f);
        for (const Clusters *c : {&a, &b}) {
            const std::vector<float> expected = skip != 0 ? std::vector<float>{-1.0f, -1.0f}
                                                          : std::vector<float>{3.0f, 1.0f / 3.0f};
            EXPECT_NEAR(c->weights[0], expected[0], 1e-6) << "skip " << skip;
            EXPECT_NEAR(c->weights[1], expected[1], 1e-6) << "skip " << skip;
        }
    }
}

TEST(IntegerTrainer, LossFallsEveryPassAndClustersAreLearned)
{
    Clusters c(kClasses, kDims, 60, 21);
    Model m = compactModel(kDims + 1, kHidden, kClasses, 22);
    Progress p;
    EXPECT_EQ(cgrdTrainInt(m.get(), 8, &c.data, &p, Progress::callback, nullptr, 0, 1, 0, 0.1f, 0.95f, 0.0f), 8u);
    expectFallingLoss(p, 8);
    EXPECT_GE(modelAccuracy(m.get(), c), 0.95);
}

TEST(IntegerTrainer, WritesRowsBackUnderFreshScales)
{
    // Weights grown past 1.0 get a row scale of 512 x their whole part; small rows keep 512.
    Clusters c(kClasses, kDims, 60, 23);
    Model m = compactModel(kDims + 1, kHidden, kClasses, 24);
    // Rate 2.0 and hidden flag 1 push weights past 1.0, so at least one row must get a scale above
    // 512.
    cgrdTrainInt(m.get(), 6, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 2.0f, 1.0f, 0.0f);
    bool grown = false;
    for (uint32_t r = 0; r < m->scaleCount; ++r) {
        // Every scale is a whole multiple of 512 and never below it.
        EXPECT_EQ(m->rowScales[r] % 512, 0) << r;
        EXPECT_GE(m->rowScales[r], 512) << r;
        grown = grown || m->rowScales[r] > 512;
    }
    EXPECT_TRUE(grown);
    EXPECT_GE(modelAccuracy(m.get(), c), 0.95);
}

TEST(IntegerTrainer, PairModeTrainsTheTargetAndItsPartnerOnly)
{
    for (const PairCase &pc : kPairCases) {
        Clusters c(std::vector<uint16_t>{pc.target}, 3, 10);
        Model m = compactModel(4, 3, 10, 25);
        const std::vector<int8_t> before = modelWeights(m.get());
        cgrdTrainInt(m.get(), 1, &c.data, nullptr, nullptr, nullptr, pc.offset, 0, 1, 4.0f, 1.0f, 0.0f);
        const std::vector<int8_t> after = modelWeights(m.get());
        std::vector<uint32_t> changed;
        for (uint32_t k = 0; k < 10; ++k)
            if (!std::equal(before.begin() + 12 + k * 3, before.begin() + 15 + k * 3, after.begin() + 12 + k * 3))
                changed.push_back(k);
        EXPECT_EQ(changed, pc.trained) << pc.target << " " << pc.offset;
        // The first 12 weights, 3 hidden rows of 4, never change in pair mode with the hidden flag
        // 0.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + 12, after.begin()));
    }
}

TEST(IntegerTrainer, ReportsEveryThousandFramesAndNeverStops)
{
    Clusters c(std::vector<uint16_t>(2001, 1), 2, 2);
    Model m = compactModel(3, 2, 2, 26);
    Progress p;
    // The callback asks to stop from pass 0 on, yet both passes run. The expected codes also lack
    // the float trainer's final code for each pass.
    p.stopAtPass = 0;
    EXPECT_EQ(cgrdTrainInt(m.get(), 2, &c.data, &p, Progress::callback, nullptr, 0, 1, 1, 0.1f, 0.9f, 0.0f), 2u);
    EXPECT_EQ(p.codes, (std::vector<int32_t>{0, 0, 0, 1, 0, 0, 0, 1}));
}

TEST(IntegerTrainer, DropoutZeroDrawsNothingAndADropProbabilityDoes)
{
    Clusters c(kClasses, kDims, 10, 27);
    auto train = [&](float dropout) {
        Model m = compactModel(kDims + 1, kHidden, kClasses, 28);
        cgrdTrainInt(m.get(), 2, &c.data, nullptr, nullptr, nullptr, 0, 1, 1, 0.5f, 0.95f, dropout);
        return modelWeights(m.get());
    };
    // A drop probability below 2^-24 drops nothing.
    EXPECT_EQ(train(0.0f), train(1e-8f));
    EXPECT_NE(train(0.0f), train(0.5f));
    EXPECT_EQ(train(0.5f), train(0.5f));
}

// ---- training the output rows of a general network ----

using Evaluator = network_holders::Held<dnnEvaluator>;

// A 17-33-4 net (input and hidden with bias slots) of the kind, last layer of the code.
Evaluator generalNet(uint32_t kind, uint32_t outputCode, unsigned seed)
{
    // Hidden width 33 with a bias slot leaves 32 computed rows of 17 inputs, the hiddenBytes
    // counted later.
    const uint32_t sizes[] = {kDims + 1, 33, kClasses};
    const uint32_t codes[] = {DNN_LINEAR, DNN_SIGMOID, outputCode};
    const uint32_t bias[] = {1, 1, 0};
    dnnFloatNet *f = dnnCreateRandomFloat(3, sizes, codes, bias, seed);
    if (kind == DNN_KIND_FLOAT) {
        Evaluator e(dnnEvalCreate(nullptr, nullptr, f));
        // The float net f is not freed here; owns is set on the evaluator that holds it, as q is
        // in the 8-bit branch.
        e->owns = 1;
        return e;
    }
    dnnS8Net *q = dnnFloatToS8(f);
    dnnFreeFloat(f);
    Evaluator e(dnnEvalCreate(q, nullptr, nullptr));
    e->owns = 1;
    return e;
}

double netAccuracy(dnnEvaluator *e, const Clusters &c)
{
    return accuracy(c, [&](const std::vector<int32_t> &frame) {
        std::vector<float> x(frame.size()), out(kClasses);
        for (size_t i = 0; i < frame.size(); ++i)
            x[i] = static_cast<float>(frame[i]) / 4096.0f;
        const dnnVector in{1, x.data()};
        dnnVector o{1, out.data()};
        dnnEvalRun(e, &in, &o, nullptr);
        return argmax(out);
    });
}

std::vector<uint8_t> netBytes(dnnEvaluator *e)
{
    // Float nets give their raw weight bytes. 8-bit nets give weights followed by row scales, so
    // hidden weights always lead the bytes.
    if (e->kind == DNN_KIND_FLOAT) {
        const auto *n = static_cast<const dnnFloatNet *>(e->net);
        const auto *b = reinterpret_cast<const uint8_t *>(n->weights);
        return {b, b + n->weightCount * sizeof(float)};
    }
    const auto *n = static_cast<const dnnS8Net *>(e->net);
    std::vector<uint8_t> bytes(reinterpret_cast<const uint8_t *>(n->weights),
                               reinterpret_cast<const uint8_t *>(n->weights) + n->weightCount);
    const auto *s = reinterpret_cast<const uint8_t *>(n->rowScales);
    bytes.insert(bytes.end(), s, s + n->rowScaleCount * sizeof(uint16_t));
    return bytes;
}

TEST(OutputTrainer, LossFallsEveryPassAndClustersAreLearned)
{
    Clusters c(kClasses, kDims, 60, 31);
    const struct {
        uint32_t kind;
        uint32_t code;
    } cases[] = {{DNN_KIND_FLOAT, DNN_SIGMOID}, {DNN_KIND_S8, DNN_LOG_SIGMOID}};
    for (const auto &k : cases) {
        Evaluator e = generalNet(k.kind, k.code, 32);
        // 32 hidden rows of 17 weights, as bytes of each kind.
        const size_t hiddenBytes = k.kind == DNN_KIND_FLOAT ? 32 * 17 * sizeof(float) : 32 * 17;
        const std::vector<uint8_t> before = netBytes(e.get());
        Progress p;
        EXPECT_EQ(dnnTrainOutputs(e.get(), 8, &c.data, &p, Progress::callback, nullptr, 0, 0, 1, 0.2f, 0.95f, 0.0f),
                  8u);
        expectFallingLoss(p, 8);
        EXPECT_GE(netAccuracy(e.get(), c), 0.95) << "kind " << k.kind;
        const std::vector<uint8_t> after = netBytes(e.get());
        // Training the outputs never touches the hidden layer's bytes.
        EXPECT_TRUE(std::equal(before.begin(), before.begin() + static_cast<long>(hiddenBytes), after.begin()));
    }
}

TEST(OutputTrainer, RefusesHiddenTrainingClassWeightsAndOtherOutputCodes)
{
    Clusters c(kClasses, kDims, 5, 33);
    struct Refusal {
        const char *name;
        uint32_t code;
        uint16_t hidden;
        int32_t skip;
    };
    // Hidden training, class weights, and output codes other than sigmoid or log-sigmoid are
    // refused before any work: no passes, no changed bytes and no callback.
    const Refusal cases[] = {
        {"hidden layer asked", DNN_SIGMOID, 1, 1},
        {"class weights asked", DNN_SIGMOID, 0, 0},
        {"rectifier outputs", DNN_RECTIFIER, 0, 1},
        {"linear outputs", DNN_LINEAR, 0, 1},
        {"log-softmax outputs", DNN_LOG_SOFTMAX, 0, 1},
    };
    for (const Refusal &r : cases) {
        Evaluator e = generalNet(DNN_KIND_FLOAT, r.code, 34);
        const std::vector<uint8_t> before = netBytes(e.get());
        Progress p;
        EXPECT_EQ(dnnTrainOutputs(e.get(), 3, &c.data, &p, Progress::callback, nullptr, 0, r.hidden, r.skip, 0.2f,
                                  0.95f, 0.0f),
                  0u)
            << r.name;
        EXPECT_EQ(netBytes(e.get()), before) << r.name;
        EXPECT_TRUE(p.codes.empty()) << r.name;
    }
}

TEST(OutputTrainer, PairModeTrainsTheTargetAndItsPartnerOnly)
{
    // No bias slot on the hidden layer, so output rows start after 3 x 4 = 12 weights and are 3
    // wide, as in the Record cases.
    const uint32_t sizes[] = {4, 3, 10};
    const uint32_t codes[] = {DNN_LINEAR, DNN_SIGMOID, DNN_SIGMOID};
    const uint32_t bias[] = {1, 0, 0};
    for (const PairCase &pc : kPairCases) {
        Evaluator e(dnnEvalCreate(nullptr, nullptr, dnnCreateRandomFloat(3, sizes, codes, bias, 35)));
        e->owns = 1;
        Clusters c(std::vector<uint16_t>{pc.target}, 3, 10);
        const auto *net = static_cast<const dnnFloatNet *>(e->net);
        const std::vector<float> before(net->weights, net->weights + net->weightCount);
        dnnTrainOutputs(e.get(), 1, &c.data, nullptr, nullptr, nullptr, pc.offset, 0, 1, 0.5f, 1.0f, 0.0f);
        const std::vector<float> after(net->weights, net->weights + net->weightCount);
        EXPECT_EQ(changedRows(before, after, 12, 10, 3), pc.trained) << pc.target << " " << pc.offset;
    }
}

// ---- the float three-layer evaluator ----

TEST(ThreeLayerEvaluator, MatchesTheNumpyModel)
{
    const uint16_t s0 = 9, s1 = 7, s2 = 5;
    Record rec(s0, s1, s2, 41);
    // Large weights reach the clamp of the sums.
    rec.r->weights[0] = 400.0f;
    std::mt19937 gen(42);
    std::uniform_real_distribution<float> in(-2.0f, 2.0f);
    // Frames have s0 - 1 = 8 values for the 9-wide input.
    std::vector<std::vector<float>> frames(6, std::vector<float>(s0 - 1));
    for (auto &f : frames)
        for (auto &v : f)
            v = in(gen);
    const std::vector<std::vector<uint8_t>> masks = {{1, 1, 1, 1, 1}, {0, 1, 0, 1, 0}};
    kvetest::ScratchDir dir;
    const std::string path = dir / "nn3_frames.txt";
    std::ofstream out(path);
    writeRecord(out, rec);
    out << frames.size() << '\n';
    for (size_t f = 0; f < frames.size(); ++f) {
        for (float v : frames[f])
            out << v << ' ';
        // Even frames run without a mask and get the all-ones line in the file; odd frames use {0,
        // 1, 0, 1, 0} in both places.
        for (uint8_t m : masks[f % 2])
            out << int{m} << ' ';
        out << '\n';
    }
    out.close();
    const std::vector<double> expected = kvetest::runOracle("nn3_model.py", {path});
    ASSERT_EQ(expected.size(), frames.size() * s2);
    Eval e(nnEvalCreate(rec.r));
    ASSERT_NE(e, nullptr);
    for (size_t f = 0; f < frames.size(); ++f) {
        std::vector<float> got(s2, -1.0f);
        // The returned pointer is the evaluator's own output buffer, which holds the same values
        // as those copied into got.
        const float *own = nnEvalRun(e.get(), frames[f].data(), got.data(), f % 2 == 0 ? nullptr : masks[1].data());
        for (uint32_t k = 0; k < s2; ++k) {
            EXPECT_NEAR(got[k], expected[f * s2 + k], 1e-6) << "frame " << f << " output " << k;
            EXPECT_EQ(own[k], got[k]);
        }
    }
    // A null evaluator or a null frame returns null.
    EXPECT_EQ(nnEvalRun(nullptr, frames[0].data(), nullptr, nullptr), nullptr);
    EXPECT_EQ(nnEvalRun(e.get(), nullptr, nullptr, nullptr), nullptr);
}

} // namespace trainers_test
