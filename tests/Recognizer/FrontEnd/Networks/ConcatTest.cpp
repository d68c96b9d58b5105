// Joining and cutting networks, checked by what the results score: a joined network scores the first network's
// outputs then the second's, pruned, selected, halved and doubled copies score as the source's rows, and cut inputs
// stop mattering. The networks given are compared by their stored encodings before and after each call.
#include "Recognizer/FrontEnd/Networks/Networks.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_network_join.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"

namespace concat_test {

using Evaluator = network_holders::Held<dnnEvaluator>;

using Names = network_holders::Held<nnNames>;

// encoding() looks up container names by indexing with the kind, so these kinds must be the values
// 0 to 2.
const uint32_t kKinds[] = {DNN_KIND_S8, DNN_KIND_FLOAT, DNN_KIND_S16};

struct Shape {
    // One entry per layer. When biases[0] is 1, the caller's input is sizes[0] - 1 values long.
    std::vector<uint32_t> sizes, codes, biases;
};

// A seeded random float net, converted to the kind asked for.
Evaluator randomNet(uint32_t kind, const Shape &shape, uint32_t seed)
{
    dnnFloatNet *net = dnnCreateRandomFloat(static_cast<uint32_t>(shape.sizes.size()), shape.sizes.data(),
                                            shape.codes.data(), shape.biases.data(), seed);
    Evaluator source(dnnEvalCreate(nullptr, nullptr, net));
    // The source is marked as owning its float net, so releasing it at the end of this function
    // releases the net too; only the converted evaluator is returned.
    source->owns = 1;
    return Evaluator(dnnConvertKind(source.get(), kind));
}

template <typename Net> Net *netOf(const Evaluator &e)
{
    // The caller names the net type, and it must match the evaluator's kind.
    return static_cast<Net *>(dnnGetC(e.get(), 0));
}

// The net's stored encoding under its container.
std::vector<uint8_t> encoding(const dnnEvaluator *e)
{
    // The indices are kinds: 0 is the 8-bit container, 1 the float container, 2 the 16-bit
    // container.
    static const char *const containers[] = {"dnn/cC", "dnn/fC", "dnn/sC"};
    const containerDescriptor *type = nullptr;
    EXPECT_EQ(containerFind(nullptr, containers[e->kind], &type), 0);
    uint64_t size = 0;
    // Encoding is done in two steps, the size first and then the bytes into a buffer of that size.
    // Comparing these bytes before and after a call shows that the call left the net unchanged.
    EXPECT_EQ(containerEncodedSize(nullptr, type, e->net, &size), 0);
    std::vector<uint8_t> out(size);
    int64_t position = 0;
    EXPECT_EQ(containerEncode(nullptr, type, e->net, out.data(), &position), 0);
    return out;
}

std::vector<float> randomInput(uint32_t n, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float &v : x)
        v = value(generator);
    return x;
}

// The natural-log scores of one frame.
std::vector<float> scores(const dnnEvaluator *e, const std::vector<float> &input)
{
    // The buffer is one float longer than the output count and is trimmed back after the run.
    std::vector<float> out(dnnNumOutputs(e) + 1);
    dnnVector in{1, const_cast<float *>(input.data())};
    dnnVector result{1, out.data()};
    EXPECT_EQ(dnnEvalRun(const_cast<dnnEvaluator *>(e), &in, &result, nullptr), 0u);
    out.resize(dnnNumOutputs(e));
    return out;
}

std::vector<float> joined(const std::vector<float> &a, const std::vector<float> &b)
{
    std::vector<float> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Integer kinds add the same products in 32 bits whatever zeros sit between them, so their scores are exact; the
// float kind sums in another order.
void expectScores(uint32_t kind, const std::vector<float> &got, const std::vector<float> &want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Float results may differ by up to 1e-5; the integer kinds must match exactly.
        if (kind == DNN_KIND_FLOAT)
            EXPECT_NEAR(got[i], want[i], 1e-5f) << "output " << i;
        else
            EXPECT_EQ(got[i], want[i]) << "output " << i;
    }
}

std::vector<uint16_t> layerSizes(const dnnEvaluator *e)
{
    const uint16_t *sizes = nullptr;
    // Returns the layer count, with sizes pointing at the net's own array.
    const uint32_t n = dnnGetLayerSizes(e, &sizes);
    return std::vector<uint16_t>(sizes, sizes + n);
}

// A names object whose entries carry the given names (in text A, in order) and nothing else.
Names namesOf(const std::vector<std::string> &entryNames)
{
    // The nnNames is zeroed first, so an empty list leaves entries and text A unset.
    auto *names = static_cast<nnNames *>(dbMalloc(sizeof(nnNames)));
    *names = nnNames{};
    std::string text;
    names->entryCount = static_cast<uint16_t>(entryNames.size());
    if (!entryNames.empty()) {
        names->entries = static_cast<nnNamesEntry *>(dbMalloc(entryNames.size() * sizeof(nnNamesEntry)));
        for (size_t i = 0; i < entryNames.size(); ++i) {
            names->entries[i] = nnNamesEntry{};
            // Each offset is the start of that name in text A, and every name ends with a NUL. For
            // {"aa", "bb"} the offsets are 0 and 3 and the text length is 6.
            names->entries[i].nameOffset = static_cast<int32_t>(text.size());
            text += entryNames[i];
            text.push_back('\0');
        }
        names->textALength = static_cast<uint32_t>(text.size());
        names->textA = static_cast<uint8_t *>(dbMalloc(text.size()));
        std::memcpy(names->textA, text.data(), text.size());
    }
    return Names(names);
}

// ---- joining ----

// Sigmoid hidden layers and a log-sigmoid output layer, biases in various places (one side only included).
TEST(NetworkJoin, JoinedNetworkScoresFirstOutputsThenSecond)
{
    const struct {
        const char *name;
        Shape a, b;
        // Bit 0 of the mask shares the input layer. With 0, nothing is shared, and the joined net
        // takes a's input followed by b's.
        uint16_t mask;
    } cases[] = {
        {"input shared", {{12, 10, 6}, {0, 0, 1}, {1, 1, 0}}, {{12, 7, 4}, {0, 0, 1}, {1, 1, 0}}, 1},
        {"input shared, one side's hidden bias",
         {{9, 8, 6, 5}, {0, 0, 0, 1}, {1, 1, 0, 0}},
         {{9, 5, 7, 3}, {0, 0, 0, 1}, {1, 0, 1, 0}},
         1},
        {"nothing shared", {{6, 5, 3}, {0, 0, 0}, {1, 1, 0}}, {{4, 6, 2}, {0, 0, 0}, {0, 1, 0}}, 0},
    };
    for (uint32_t kind : kKinds) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
            Evaluator a = randomNet(kind, c.a, 11);
            Evaluator b = randomNet(kind, c.b, 12);
            const std::vector<uint8_t> beforeA = encoding(a.get());
            const std::vector<uint8_t> beforeB = encoding(b.get());
            Evaluator j(dnnConcat(a.get(), b.get(), c.mask));
            ASSERT_NE(j, nullptr);
            EXPECT_EQ(encoding(a.get()), beforeA);
            EXPECT_EQ(encoding(b.get()), beforeB);
            for (uint32_t frame = 0; frame < 3; ++frame) {
                // The input length is the first size minus its bias slot.
                const std::vector<float> xa = randomInput(c.a.sizes[0] - c.a.biases[0], 100 + frame);
                const std::vector<float> xb =
                    c.mask & 1 ? xa : randomInput(c.b.sizes[0] - c.b.biases[0], 200 + frame);
                const std::vector<float> x = c.mask & 1 ? xa : joined(xa, xb);
                expectScores(kind, scores(j.get(), x), joined(scores(a.get(), xa), scores(b.get(), xb)));
            }
        }
    }
}

// A five-layer net and one that agrees with it on layers 0 to 2: the mask of their common prefix is 0x04, which the
// join closes to 0x07 (the same network as 0x07 itself), keeping the shared layers once.
TEST(NetworkJoin, SharedPrefixIsKeptOnce)
{
    const Shape shape{{10, 8, 8, 6, 4}, {0, 0, 0, 0, 1}, {1, 1, 1, 0, 0}};
    for (uint32_t kind : kKinds) {
        SCOPED_TRACE(kind);
        Evaluator floatA = randomNet(DNN_KIND_FLOAT, shape, 21);
        Evaluator floatB(dnnEvalClone(floatA.get()));
        const Evaluator other = randomNet(DNN_KIND_FLOAT, shape, 22);
        // Layers 1 and 2 come first in the weights; from layer 3 on b takes another net's weights.
        auto *fb = netOf<dnnFloatNet>(floatB);
        const auto *fo = netOf<dnnFloatNet>(other);
        // 126 = 7 × 10 + 7 × 8.
        const uint32_t shared = 7 * 10 + 7 * 8; // rows of layers 1 and 2 (bias slots not computed) x their widths
        std::memcpy(fb->weights + shared, fo->weights + shared, (fb->weightCount - shared) * sizeof(float));
        Evaluator a(dnnConvertKind(floatA.get(), kind));
        Evaluator b(dnnConvertKind(floatB.get(), kind));

        uint16_t mask = 0;
        ASSERT_EQ(dnnSharedLayerMask(a.get(), b.get(), &mask), 0);
        EXPECT_EQ(mask, 0x04);
        Evaluator j(dnnConcat(a.get(), b.get(), mask));
        ASSERT_NE(j, nullptr);
        // Layers 3 and 4 sit side by side: 6 + 6 (no bias slot on layer 3) and 4 + 4 outputs.
        EXPECT_EQ(layerSizes(j.get()), (std::vector<uint16_t>{10, 8, 8, 12, 8}));
        Evaluator closed(dnnConcat(a.get(), b.get(), 0x07));
        ASSERT_NE(closed, nullptr);
        EXPECT_EQ(encoding(j.get()), encoding(closed.get()));
        const std::vector<float> x = randomInput(9, 5);
        expectScores(kind, scores(j.get(), x), joined(scores(a.get(), x), scores(b.get(), x)));

        // Identical nets share every layer but the output layer.
        Evaluator twin(dnnEvalClone(a.get()));
        ASSERT_EQ(dnnSharedLayerMask(a.get(), twin.get(), &mask), 0);
        EXPECT_EQ(mask, 0x08);
        Evaluator doubled(dnnConcat(a.get(), twin.get(), mask));
        ASSERT_NE(doubled, nullptr);
        // Sharing up to layer 3 leaves only the output layer doubled, 4 + 4.
        EXPECT_EQ(layerSizes(doubled.get()), (std::vector<uint16_t>{10, 8, 8, 6, 8}));
        expectScores(kind, scores(doubled.get(), x), joined(scores(a.get(), x), scores(a.get(), x)));
    }
}

TEST(NetworkJoin, SharedLayerMaskCases)
{
    const Shape base{{10, 8, 4}, {0, 0, 1}, {1, 1, 0}};
    Evaluator a = randomNet(DNN_KIND_S8, base, 31);
    Evaluator sameInput = randomNet(DNN_KIND_S8, base, 32);
    // The same seed is used with other shapes, so these nets differ from a only in the way each
    // case names.
    Evaluator wider = randomNet(DNN_KIND_S8, {{11, 8, 4}, {0, 0, 1}, {1, 1, 0}}, 31);
    Evaluator deeper = randomNet(DNN_KIND_S8, {{10, 8, 8, 4}, {0, 0, 0, 1}, {1, 1, 1, 0}}, 31);
    Evaluator otherCode = randomNet(DNN_KIND_S8, {{10, 8, 4}, {0, 2, 1}, {1, 1, 0}}, 31);
    Evaluator floatNet = randomNet(DNN_KIND_FLOAT, base, 31);
    Evaluator floatOther = randomNet(DNN_KIND_FLOAT, base, 33);
    const struct {
        const char *name;
        const dnnEvaluator *a, *b;
        int32_t code;
        uint16_t mask;
    } cases[] = {
        {"only the input layer alike", a.get(), sameInput.get(), 0, 0x01},
        {"float weights differ", floatNet.get(), floatOther.get(), 0, 0x01},
        {"first missing", nullptr, a.get(), 0, 0},
        {"second missing", a.get(), nullptr, 0, 0},
        {"both missing", nullptr, nullptr, -1, 0xFFFF},
        {"input sizes differ", a.get(), wider.get(), -1, 0xFFFF},
        {"layer counts differ", a.get(), deeper.get(), -1, 0xFFFF},
        {"activation codes differ", a.get(), otherCode.get(), -1, 0xFFFF},
        {"kinds differ", a.get(), floatNet.get(), -1, 0xFFFF},
    };
    for (const auto &c : cases) {
        // The mask is preset to 0xFFFF, so the cases expecting 0xFFFF show that a refused call
        // never writes it. A single missing net returns 0 with mask 0.
        uint16_t mask = 0xFFFF;
        EXPECT_EQ(dnnSharedLayerMask(c.a, c.b, &mask), c.code) << c.name;
        EXPECT_EQ(mask, c.mask) << c.name;
    }
    // A null mask pointer is refused even for a net compared with itself.
    EXPECT_EQ(dnnSharedLayerMask(a.get(), a.get(), nullptr), -1);
}

// Only the input layer shared: the hidden layer holds both hidden layers side by side and one bias slot (a has one,
// b none), and the output rows see only their own hidden units.
TEST(NetworkJoin, ThreeLayerNetsJoinWithBlockDiagonalOutputWeights)
{
    // a has 4 computed hidden units plus a bias slot; b has 3 computed hidden units and no hidden
    // bias, so the joined hidden layer is 4 + 3 + 1 = 8.
    Evaluator a = randomNet(DNN_KIND_FLOAT, {{6, 5, 3}, {0, 0, 0}, {1, 1, 0}}, 41);
    Evaluator b = randomNet(DNN_KIND_FLOAT, {{6, 3, 2}, {0, 0, 0}, {1, 0, 0}}, 42);
    Evaluator j(dnnConcat(a.get(), b.get(), 1));
    ASSERT_NE(j, nullptr);
    const auto *na = netOf<dnnFloatNet>(a);
    const auto *nb = netOf<dnnFloatNet>(b);
    const auto *nj = netOf<dnnFloatNet>(j);
    EXPECT_EQ(layerSizes(j.get()), (std::vector<uint16_t>{6, 4 + 3 + 1, 5}));
    EXPECT_EQ(nj->layerFlags[1], uint8_t{DNN_BIAS_SLOT}); // a's sigmoid code (0) with the bias bit
    EXPECT_EQ(nj->weightCount, dnnCountWeightsFloat(nj));
    // Input to hidden: a's 4 rows then b's 3, each over the whole shared input.
    for (uint32_t i = 0; i < 4 * 6; ++i)
        EXPECT_EQ(nj->weights[i], na->weights[i]) << i;
    for (uint32_t i = 0; i < 3 * 6; ++i)
        EXPECT_EQ(nj->weights[4 * 6 + i], nb->weights[i]) << i;
    // Hidden to output: row over [a's 4 units, b's 3 units, bias].
    const float *out = nj->weights + 7 * 6;
    const float *outA = na->weights + 4 * 6;
    const float *outB = nb->weights + 3 * 6;
    for (uint32_t r = 0; r < 3; ++r) {
        // Each of a's output rows is spread over the 8 hidden units: its 4 unit weights, zeros
        // under b's 3 units, and its bias weight last.
        const float want[8] = {outA[r * 5],     outA[r * 5 + 1], outA[r * 5 + 2], outA[r * 5 + 3], 0, 0, 0,
                               outA[r * 5 + 4]};
        for (uint32_t u = 0; u < 8; ++u)
            EXPECT_EQ(out[r * 8 + u], want[u]) << "a row " << r << " unit " << u;
    }
    for (uint32_t r = 0; r < 2; ++r) {
        // b's rows are zero under a's units and under the bias slot, because b had no hidden bias.
        const float want[8] = {0, 0, 0, 0, outB[r * 3], outB[r * 3 + 1], outB[r * 3 + 2], 0};
        for (uint32_t u = 0; u < 8; ++u)
            EXPECT_EQ(out[(3 + r) * 8 + u], want[u]) << "b row " << r << " unit " << u;
    }
}

TEST(NetworkJoin, RefusalsAndTheirMessages)
{
    const Shape shape{{6, 5, 3}, {0, 0, 1}, {1, 1, 0}};
    Evaluator a = randomNet(DNN_KIND_S16, shape, 51);
    Evaluator b = randomNet(DNN_KIND_S16, shape, 52);
    Evaluator floatB = randomNet(DNN_KIND_FLOAT, shape, 52);
    Evaluator deeper = randomNet(DNN_KIND_S16, {{6, 5, 5, 3}, {0, 0, 0, 1}, {1, 1, 1, 0}}, 53);
    Evaluator rectifier = randomNet(DNN_KIND_S16, {{6, 5, 3}, {0, 2, 1}, {1, 1, 0}}, 54);
    // A plain copy of a's fields with an unhandled kind. It is not held, so it is never released
    // itself.
    dnnEvaluator unknown = *a;
    unknown.kind = 7;
    const struct {
        const char *name;
        const dnnEvaluator *a, *b;
        uint16_t mask;
        const char *message;
    } cases[] = {
        {"kinds differ", a.get(), floatB.get(), 1, "Error: The dnn's being concatenated do not have the same type.\n"},
        {"kind not handled", &unknown, &unknown, 1,
         "Error: The type of the dnn's being concatendated is not handled.\n"},
        {"layer counts differ", a.get(), deeper.get(), 1, ""},
        {"output layer shared", a.get(), b.get(), 0x04, "Error: sharing too many layers\n"},
        {"hidden codes differ", a.get(), rectifier.get(), 1, ""},
        {"both missing", nullptr, nullptr, 1, ""},
    };
    for (const auto &c : cases) {
        // The messages go to stdout, and each one is compared exactly, down to its spelling. Some
        // refusals print nothing.
        testing::internal::CaptureStdout();
        Evaluator j(dnnConcat(c.a, c.b, c.mask));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message) << c.name;
        EXPECT_EQ(j, nullptr) << c.name;
    }
    // With one net missing and mask 1, the join gives a copy of the other net.
    Evaluator copy(dnnConcat(nullptr, b.get(), 1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(encoding(copy.get()), encoding(b.get()));
    Evaluator copyA(dnnConcat(a.get(), nullptr, 1));
    ASSERT_NE(copyA, nullptr);
    EXPECT_EQ(encoding(copyA.get()), encoding(a.get()));
}

// ---- output copies ----

const Shape kFiveOutputs{{8, 6, 5}, {0, 0, 1}, {1, 1, 0}};

// A five-output source net of one kind, one frame's input and its scores, and the net's encoding before any call.
struct Source {
    Evaluator net;
    // Taken at construction, before any call, so each test can show that the source net was not
    // changed.
    std::vector<uint8_t> before;
    std::vector<float> x, all;

    // Seven inputs, because kFiveOutputs' 8 counts the bias slot.
    Source(uint32_t kind, uint32_t seed)
        : net(randomNet(kind, kFiveOutputs, seed)), before(encoding(net.get())), x(randomInput(7, seed)),
          all(scores(net.get(), x))
    {
    }
    // Picks the source's scores by row index, in list order and with repeats.
    std::vector<float> rows(const std::vector<size_t> &list) const
    {
        std::vector<float> out;
        for (size_t r : list)
            out.push_back(all[r]);
        return out;
    }
};

TEST(NetworkOutputs, PrunedNetworkScoresTheKeptNamesInTheirOrder)
{
    // "aa" appears at rows 0 and 3; the cases expect a kept "aa" to take row 0, even when it is
    // listed twice.
    Names full = namesOf({"aa", "bb", "cc", "aa", "dd"});
    const struct {
        const char *name;
        std::vector<std::string> kept;
        std::vector<size_t> rows;
    } cases[] = {
        {"reordered", {"dd", "bb", "aa"}, {4, 1, 0}},
        {"same list", {"aa", "bb", "cc", "aa", "dd"}, {0, 1, 2, 0, 4}},
        {"none kept", {}, {}},
    };
    for (uint32_t kind : kKinds) {
        const Source source(kind, 61);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", kind " + std::to_string(kind));
            Names kept = namesOf(c.kept);
            dnnEvaluator *out = nullptr;
            ASSERT_EQ(dnnPruneOutputs(source.net.get(), full.get(), kept.get(), &out), 0);
            Evaluator pruned(out);
            EXPECT_EQ(scores(pruned.get(), source.x), source.rows(c.rows));
            EXPECT_EQ(encoding(source.net.get()), source.before);
        }
    }
    // A kept list equal to the full list without repeats gives a copy.
    Names distinct = namesOf({"aa", "bb", "cc", "dd", "ee"});
    Evaluator net = randomNet(DNN_KIND_S8, kFiveOutputs, 62);
    dnnEvaluator *out = nullptr;
    ASSERT_EQ(dnnPruneOutputs(net.get(), distinct.get(), distinct.get(), &out), 0);
    Evaluator copy(out);
    EXPECT_EQ(encoding(copy.get()), encoding(net.get()));
}

TEST(NetworkOutputs, PruningRefusals)
{
    Evaluator net = randomNet(DNN_KIND_S8, kFiveOutputs, 63);
    Names full = namesOf({"aa", "bb", "cc", "dd", "ee"});
    Names four = namesOf({"aa", "bb", "cc", "dd"});
    Names six = namesOf({"aa", "bb", "cc", "dd", "ee", "ff"});
    Names stranger = namesOf({"bb", "zz"});
    Names broken = namesOf({"aa", "bb"});
    // Text A here is only 6 bytes ("aa", "bb" and their terminators).
    broken->entries[1].nameOffset = 40; // past text A
    Names brokenFull = namesOf({"aa", "bb", "cc", "dd", "ee"});
    brokenFull->textA[brokenFull->textALength - 1] = 'x'; // the last name loses its terminator
    const struct {
        const char *name;
        const dnnEvaluator *net;
        const nnNames *full, *kept;
        bool place;
        // Code 1 is a missing argument, 2 names that do not fit the net or are malformed, and 3 a
        // kept name not found in the full list.
        int32_t code;
    } cases[] = {
        {"no network", nullptr, full.get(), four.get(), true, 1},
        {"no full names", net.get(), nullptr, four.get(), true, 1},
        {"no kept names", net.get(), full.get(), nullptr, true, 1},
        {"no place", net.get(), full.get(), four.get(), false, 1},
        {"more kept than full", net.get(), four.get(), six.get(), true, 2},
        {"full count differs from outputs", net.get(), four.get(), four.get(), true, 2},
        {"kept name offset outside text", net.get(), full.get(), broken.get(), true, 2},
        {"full name unterminated", net.get(), brokenFull.get(), four.get(), true, 2},
        {"kept name missing", net.get(), full.get(), stranger.get(), true, 3},
    };
    for (const auto &c : cases) {
        // out is preset to a non-null value (its own address), so the check below shows that a
        // refusal writes null.
        dnnEvaluator *out = reinterpret_cast<dnnEvaluator *>(&out);
        EXPECT_EQ(dnnPruneOutputs(c.net, c.full, c.kept, c.place ? &out : nullptr), c.code) << c.name;
        if (c.place) {
            EXPECT_EQ(out, nullptr) << c.name;
        }
    }
}

TEST(NetworkOutputs, SelectedRowsScoreInListOrder)
{
    Names names = namesOf({"a", "b", "c", "d", "e"});
    Names three = namesOf({"a", "b", "c"});
    // Rows may repeat and come in any order; the output follows the list.
    const uint16_t rows[] = {3, 1, 1, 4};
    for (uint32_t kind : kKinds) {
        SCOPED_TRACE(kind);
        const Source source(kind, 71);
        dnnEvaluator *out = nullptr;
        ASSERT_EQ(dnnSelectOutputs(source.net.get(), names.get(), rows, 4, &out), 0);
        Evaluator selected(out);
        EXPECT_EQ(scores(selected.get(), source.x), source.rows({3, 1, 1, 4}));
        EXPECT_EQ(encoding(source.net.get()), source.before);
    }
    Evaluator net = randomNet(DNN_KIND_S16, kFiveOutputs, 72);
    // Row 5 is past the five outputs, so this is refused with code 3 even though row 0 is valid.
    const uint16_t outside[] = {0, 5};
    const struct {
        const char *name;
        const dnnEvaluator *net;
        const nnNames *names;
        const uint16_t *rows;
        uint32_t count;
        bool place;
        int32_t code;
    } cases[] = {
        {"no network", nullptr, names.get(), rows, 4, true, 1},
        {"no names", net.get(), nullptr, rows, 4, true, 1},
        {"no list", net.get(), names.get(), nullptr, 4, true, 1},
        {"no place", net.get(), names.get(), rows, 4, false, 1},
        {"names count differs", net.get(), three.get(), rows, 4, true, 2},
        {"index past the outputs", net.get(), names.get(), outside, 2, true, 3},
    };
    for (const auto &c : cases) {
        dnnEvaluator *out = reinterpret_cast<dnnEvaluator *>(&out);
        EXPECT_EQ(dnnSelectOutputs(c.net, c.names, c.rows, c.count, c.place ? &out : nullptr), c.code) << c.name;
        if (c.place) {
            EXPECT_EQ(out, nullptr) << c.name;
        }
    }
}

TEST(NetworkOutputs, HalvesAndDuplicatesScoreAsTheSourceRows)
{
    for (uint32_t kind : kKinds) {
        SCOPED_TRACE(kind);
        const Source source(kind, 81);
        Evaluator first(dnnKeepFirstOutputs(source.net.get()));
        Evaluator second(dnnKeepSecondOutputs(source.net.get()));
        Evaluator twice(dnnDuplicateOutputs(source.net.get()));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(second, nullptr);
        ASSERT_NE(twice, nullptr);
        // Of five outputs, the first half keeps 2 and the second half keeps 3.
        EXPECT_EQ(scores(first.get(), source.x), source.rows({0, 1}));
        EXPECT_EQ(scores(second.get(), source.x), source.rows({2, 3, 4}));
        EXPECT_EQ(scores(twice.get(), source.x), joined(source.all, source.all));
        EXPECT_EQ(encoding(source.net.get()), source.before);
    }
    EXPECT_EQ(dnnKeepFirstOutputs(nullptr), nullptr);
    EXPECT_EQ(dnnDuplicateOutputs(nullptr), nullptr);
}

TEST(NetworkOutputs, ZeroedInputsNoLongerChangeTheScores)
{
    // Inputs 1 and 4 are cut; the rest are kept.
    const uint8_t keep[7] = {1, 0, 1, 1, 0, 1, 1};
    for (uint32_t kind : kKinds) {
        SCOPED_TRACE(kind);
        Evaluator net = randomNet(kind, kFiveOutputs, 91);
        ASSERT_EQ(dnnZeroMaskedInputs(net.get(), keep), 0);
        std::vector<float> x = randomInput(7, 10);
        const std::vector<float> base = scores(net.get(), x);
        std::vector<float> masked = x;
        // Changing only the cut inputs must leave every score unchanged, while changing kept input
        // 2 below must move at least one score.
        masked[1] = 0.9f;
        masked[4] = -0.7f;
        EXPECT_EQ(scores(net.get(), masked), base);
        x[2] += 0.5f;
        EXPECT_NE(scores(net.get(), x), base);
    }
    Evaluator owner = randomNet(DNN_KIND_FLOAT, kFiveOutputs, 92);
    // This evaluator uses the owner's float net without owning it, so zeroing through it is
    // refused with -1 and the owner's encoding stays the same.
    Evaluator borrower(dnnEvalCreate(nullptr, nullptr, netOf<dnnFloatNet>(owner)));
    const std::vector<uint8_t> before = encoding(owner.get());
    EXPECT_EQ(dnnZeroMaskedInputs(borrower.get(), keep), -1);
    EXPECT_EQ(encoding(owner.get()), before);
    EXPECT_EQ(dnnZeroMaskedInputs(nullptr, keep), -1);
    EXPECT_EQ(dnnZeroMaskedInputs(owner.get(), nullptr), -1);
}

} // namespace concat_test
