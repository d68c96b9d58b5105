// The wake-word network: int8 layers bit for bit against an integer model of their steps and within the fixed-point
// bound of the float network; an accelerator network through a stand-in accelerator that evaluates the same layers;
// the network region's size and the descriptions and accelerators it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Voice/Trigger/Network.h"
#include "support/OracleValues.h"

namespace network_test {

// A network description as tests/oracles/trigger_network.py prints it, with the arrays its record points into,
// and the oracle's input rows and scores.
struct OracleNetwork {
    // These are per-layer parallel arrays: input width, output width and layer kind, one entry per
    // layer.
    std::vector<int32_t> layerIn, layerOut, layerKind;
    std::vector<int8_t> weights, weightExponents, biasExponents;
    std::vector<int32_t> biases;
    std::vector<float> priors;
    // config points into this object's vectors. A copy of the struct still points at the
    // original's arrays, and resizing a vector after loadNetwork would leave config dangling.
    // Changing an element, as the refusal cases do, is seen through config.
    vtlSDnnConfig config{};
    // rowLength is the width of each input row, and outputs is the last layer's width. Each score
    // array holds rows*outputs values.
    int32_t rows = 0, rowLength = 0, outputs = 0;
    std::vector<int16_t> inputs;
    // bounds holds a tolerance per score. A negative first bound marks a network that is checked
    // bit for bit only.
    std::vector<float> fixedScores, floatScores, bounds;
};

// The oracle yields doubles, and takeAs converts the next count of them to T.
template <class T> std::vector<T> takeAs(kvetest::OracleValues &values, size_t count)
{
    const std::vector<double> part = values.take(count);
    return std::vector<T>(part.begin(), part.end());
}

// Reads a count first, then that many values.
template <class T> std::vector<T> takeBlock(kvetest::OracleValues &values)
{
    return takeAs<T>(values, static_cast<size_t>(values.takeOne()));
}

// The stream order is: layer count, then an (in, out, kind) triple per layer, then four
// count-prefixed arrays (weights, weight exponents, biases, bias exponents), then rows, rowLength,
// the inputs, and the fixed, float and bound scores.
void loadNetwork(OracleNetwork &net, const std::string &shape)
{
    kvetest::OracleValues values("trigger_network.py", {"net", "7", shape});
    const auto layers = static_cast<int32_t>(values.takeOne());
    for (int32_t l = 0; l < layers; ++l) {
        net.layerIn.push_back(static_cast<int32_t>(values.takeOne()));
        net.layerOut.push_back(static_cast<int32_t>(values.takeOne()));
        net.layerKind.push_back(static_cast<int32_t>(values.takeOne()));
    }
    net.weights = takeBlock<int8_t>(values);
    net.weightExponents = takeBlock<int8_t>(values);
    net.biases = takeBlock<int32_t>(values);
    net.biasExponents = takeBlock<int8_t>(values);
    net.rows = static_cast<int32_t>(values.takeOne());
    net.rowLength = static_cast<int32_t>(values.takeOne());
    // With no layers, outputs is 0 and every score array comes out empty.
    net.outputs = layers > 0 ? net.layerOut.back() : 0;
    const auto scoreCount = static_cast<size_t>(net.rows * net.outputs);
    net.inputs = takeAs<int16_t>(values, static_cast<size_t>(net.rows * net.rowLength));
    net.fixedScores = takeAs<float>(values, scoreCount);
    net.floatScores = takeAs<float>(values, scoreCount);
    net.bounds = takeAs<float>(values, scoreCount);
    // Zero priors leave the scores equal to the network's own outputs. The priors test overwrites
    // them.
    net.priors.assign(static_cast<size_t>(net.outputs), 0.0f);

    vtlSDnnConfig &c = net.config;
    // An engine description is version 1. attach switches the record to version 2 for an
    // accelerator.
    c.version = 1;
    c.kind = VTL_DNN_KIND_ENGINE;
    c.outputs = net.outputs;
    c.inputLength = net.rowLength;
    c.layerCount = layers;
    c.priors = net.priors.data();
    c.layerIn = net.layerIn.data();
    c.layerOut = net.layerOut.data();
    c.layerKind = net.layerKind.data();
    c.weights = net.weights.data();
    c.weightExponents = net.weightExponents.data();
    c.biases = net.biases.data();
    c.biasExponents = net.biasExponents.data();
}

// Caller memory for a network region: 8-byte aligned, `bytes` long, with nothing behind it (so ASan sees any access
// past the region).
struct Region {
    // The storage is rounded up to whole 8-byte words for alignment: 13 bytes become two words.
    // size keeps the exact byte count that is passed to init.
    explicit Region(uint64_t bytes) : storage((bytes + 7) / 8), size(bytes) {}
    void *data() { return storage.data(); }
    std::vector<uint64_t> storage;
    uint64_t size;
};

struct BuiltNetwork {
    // The size query runs first, and the region is made exactly that large. The lambda uses EXPECT
    // because ASSERT cannot return from a lambda that yields a value.
    explicit BuiltNetwork(const vtlSDnnConfig &config)
        : region([&] {
              uint64_t bytes = 0;
              EXPECT_EQ(vtlDnnGetRequiredMemSize(&config, &bytes), VTL_DNN_OK);
              return bytes;
          }())
    {
        uint64_t bytes = region.size;
        // A copy of region.size is passed, so region.size stays the queried value.
        status = vtlDnnInit(region.data(), &bytes, &config);
    }
    // The network record sits at the start of the region.
    vtlSDnn *network() { return static_cast<vtlSDnn *>(region.data()); }
    Region region;
    int32_t status;
};

// The scores of every input row (or every step-th, the rows between repeating it) of the oracle's network.
std::vector<float> forwardPass(vtlSDnn *network, const OracleNetwork &net, int32_t step)
{
    // Scores are prefilled with -99, so a score the pass never writes stands out in the
    // comparison.
    std::vector<float> scores(static_cast<size_t>(net.rows * net.outputs), -99.0f);
    // Every row is given 10 fraction bits, so an input of 1024 stands for 1.0.
    const std::vector<int8_t> fractionBits(static_cast<size_t>(net.rows), 10);
    const constRnSFixMatrix_t input = {net.inputs.data(), net.rows, net.rowLength, fractionBits.data(), net.rows};
    floatMatrix_t matrix = {scores.data(), net.rows, net.outputs};
    vtlDnnForwardPass(network, &input, &matrix, step);
    return scores;
}

// Each shape must match the integer model bit for bit and, unless marked bit-exact only, stay
// within the per-score bound of the float network.
TEST(WakeWordNetwork, EngineLayersMatchTheIntegerModelAndStayWithinTheFloatNetworksBound)
{
    for (const char *shape : {"mixed", "narrow", "linear", "extreme"}) {
        SCOPED_TRACE(shape);
        OracleNetwork net;
        loadNetwork(net, shape);
        ASSERT_FALSE(net.bounds.empty());
        BuiltNetwork built(net.config);
        ASSERT_EQ(built.status, VTL_DNN_OK);
        const std::vector<float> scores = forwardPass(built.network(), net, 1);
        for (size_t i = 0; i < scores.size(); ++i)
            ASSERT_EQ(scores[i], net.fixedScores[i]) << "row " << i / net.outputs << " output " << i % net.outputs;
        // Full-range weights and shifts beyond 32 bits mean nothing as a float network: bit-exact only.
        if (net.bounds[0] < 0)
            continue;
        // spread records the largest distance between fixed and float scores, used by the check
        // that scores differ.
        double spread = 0.0;
        for (size_t i = 0; i < scores.size(); ++i) {
            EXPECT_NEAR(scores[i], net.floatScores[i], net.bounds[i]) << "row " << i / net.outputs;
            spread = std::max(spread, std::abs(double(scores[i]) - net.floatScores[i]));
        }
        // The network does real work: its scores are not all one value.
        EXPECT_GT(std::abs(net.floatScores[0] - net.floatScores[1]), 4 * spread);
    }
}

// ---- An accelerator network through a stand-in accelerator ----

// Evaluates the oracle's layers with an engine network of its own, logging every call it receives.
struct StandInAccelerator {
    // The engine network's buffers and descriptor are used to compute, so the accelerator's
    // outputs are the engine's raw results.
    vtlSDnn *engine = nullptr;
    int32_t outputScale = 1024; // what getOutput reports; 0 leaves the engine's preset
    // These are the values returned by modelData, load and release, letting a test inject
    // failures.
    int32_t loadResult = 0, modelDataResult = 0, releaseResult = 0;
    const void *blobs[2] = {};
    uint64_t blobSizes[2] = {};
    // calls logs each callback by name in the order received, so tests can check both the sequence
    // and the count.
    std::vector<std::string> calls;
    std::vector<uint32_t> inputCounts, outputCounts;
    std::vector<int32_t> inputScales, presetOutputScales;
    const void *loadedBlobs[2] = {};
    uint64_t loadedSizes[2] = {};

    // context is the pointer attach stores in accelContext.
    static StandInAccelerator &of(void *context) { return *static_cast<StandInAccelerator *>(context); }

    static int32_t modelData(void *context, const void **blobs, uint64_t *sizes)
    {
        StandInAccelerator &a = of(context);
        a.calls.push_back("model data");
        // Hands out the two blobs attach recorded.
        for (int i = 0; i < 2; ++i) {
            blobs[i] = a.blobs[i];
            sizes[i] = a.blobSizes[i];
        }
        return a.modelDataResult;
    }
    static int32_t load(void *context, const void **blobs, const uint64_t *sizes)
    {
        StandInAccelerator &a = of(context);
        a.calls.push_back("load");
        for (int i = 0; i < 2; ++i) {
            a.loadedBlobs[i] = blobs[i];
            a.loadedSizes[i] = sizes[i];
        }
        return a.loadResult;
    }
    static int32_t release(void *context)
    {
        of(context).calls.push_back("release");
        return of(context).releaseResult;
    }
    static int32_t setInput(void *context, const int16_t *inputs, uint32_t count, int32_t *inputScale)
    {
        StandInAccelerator &a = of(context);
        a.calls.push_back("input");
        a.inputCounts.push_back(count);
        a.inputScales.push_back(*inputScale);
        // At most inputCapacity values are copied. count already includes the padding to a
        // multiple of 8.
        std::copy(inputs, inputs + std::min(count, a.engine->inputCapacity), a.engine->input);
        return 3; // ignored by the engine
    }
    static int32_t getOutput(void *context, int32_t *outputs, uint32_t count, int32_t *outputScale)
    {
        StandInAccelerator &a = of(context);
        a.calls.push_back("output");
        a.outputCounts.push_back(count);
        a.presetOutputScales.push_back(*outputScale);
        // Evaluates the engine's layers on the copied input, so each output call recomputes from
        // that call's input.
        dnnForward(a.engine->input, a.engine->accumulator, a.engine->result, a.engine->descriptor);
        std::copy(a.engine->result, a.engine->result + std::min(count, a.engine->resultCapacity), outputs);
        // With outputScale at 0, the preset scale passes back unchanged.
        if (a.outputScale != 0)
            *outputScale = a.outputScale;
        return -1; // ignored by the engine
    }

    void attach(vtlSDnnConfig &config, int32_t inputLength)
    {
        // Only the blobs' addresses and sizes, 12 and 20 bytes, are checked. Their contents are
        // arbitrary.
        static const uint8_t kGna1[12] = {1, 2, 3}, kGna2[20] = {4, 5};
        config.version = 2;
        config.kind = VTL_DNN_KIND_ACCELERATOR;
        config.inputLengthField = inputLength;
        config.blobs[0] = blobs[0] = kGna1;
        config.blobs[1] = blobs[1] = kGna2;
        config.blobSizes[0] = blobSizes[0] = sizeof kGna1;
        config.blobSizes[1] = blobSizes[1] = sizeof kGna2;
        config.accelContext = this;
        config.getDnnAccelModelData = modelData;
        config.loadModelCallback = load;
        config.releaseModelCallback = release;
        config.setInputCallback = setInput;
        config.getOutputCallback = getOutput;
    }
};

// Rounds up to a multiple of 8: for example, 13 becomes 16.
uint32_t roundUp8(int32_t n) { return static_cast<uint32_t>((n + 7) / 8 * 8); }

TEST(WakeWordNetwork, AcceleratorNetworkScoresAsTheEngineNetworkOverTheSameLayers)
{
    OracleNetwork net;
    loadNetwork(net, "mixed");
    ASSERT_FALSE(net.fixedScores.empty());
    BuiltNetwork engine(net.config);
    ASSERT_EQ(engine.status, VTL_DNN_OK);

    for (const int32_t step : {1, 3, 4}) {
        SCOPED_TRACE(step);
        StandInAccelerator accelerator;
        accelerator.engine = engine.network();
        vtlSDnnConfig config = net.config;
        // An accelerator's input may be longer than the rows: the rows are zero-filled up to it.
        accelerator.attach(config, net.rowLength + 3);
        BuiltNetwork built(config);
        ASSERT_EQ(built.status, VTL_DNN_OK);
        EXPECT_EQ(vtlDnnGetInputDim(built.network()), net.rowLength + 3);
        EXPECT_EQ(vtlDnnGetOutputDim(built.network()), net.outputs);
        // An accelerator network holds no layer descriptor, since the layers are evaluated by the
        // accelerator.
        EXPECT_EQ(built.network()->descriptor, nullptr);
        // Init asks for the model data, then loads it, and makes no other calls.
        EXPECT_EQ(accelerator.calls, (std::vector<std::string>{"model data", "load"}));
        EXPECT_EQ(accelerator.loadedBlobs[0], config.blobs[0]);
        EXPECT_EQ(accelerator.loadedBlobs[1], config.blobs[1]);
        EXPECT_EQ(accelerator.loadedSizes[0], 12u);
        EXPECT_EQ(accelerator.loadedSizes[1], 20u);

        // The log is cleared so only the pass's calls are compared.
        accelerator.calls.clear();
        const std::vector<float> expected = forwardPass(engine.network(), net, step);
        const std::vector<float> scores = forwardPass(built.network(), net, step);
        EXPECT_EQ(scores, expected);
        // The count of evaluated rows is the row count divided by step, rounded up: 10 rows at
        // step 3 give (10+2)/3 = 4.
        const size_t evaluated = static_cast<size_t>((net.rows + step - 1) / step);
        std::vector<std::string> order;
        for (size_t i = 0; i < evaluated; ++i) {
            order.push_back("input");
            order.push_back("output");
        }
        EXPECT_EQ(accelerator.calls, order);
        // The input length of rowLength+3 is padded up to a multiple of 8 on every call.
        EXPECT_EQ(accelerator.inputCounts, std::vector<uint32_t>(evaluated, roundUp8(net.rowLength + 3)));
        EXPECT_EQ(accelerator.outputCounts, std::vector<uint32_t>(evaluated, roundUp8(net.outputs)));
        // An input scale of 1024 is 2^10, matching the 10 fraction bits given to each row.
        EXPECT_EQ(accelerator.inputScales, std::vector<int32_t>(evaluated, 1024));
        // The output scale starts at 1 for a pass; within it, the scale the accelerator gave carries on.
        std::vector<int32_t> presets(evaluated, 1024);
        presets[0] = 1;
        EXPECT_EQ(accelerator.presetOutputScales, presets);

        accelerator.calls.clear();
        // Destroy returns release's result unchanged.
        accelerator.releaseResult = 5;
        EXPECT_EQ(vtlDnnDestroy(built.network()), 5);
        EXPECT_EQ(accelerator.calls, std::vector<std::string>{"release"});
    }
    EXPECT_EQ(vtlDnnDestroy(engine.network()), 0);
}

TEST(WakeWordNetwork, AcceleratorOutputsPassUnchangedWhenTheScaleStaysAtOne)
{
    OracleNetwork net;
    loadNetwork(net, "mixed");
    ASSERT_FALSE(net.fixedScores.empty());
    BuiltNetwork engine(net.config);
    StandInAccelerator accelerator;
    accelerator.engine = engine.network();
    // An outputScale of 0 makes getOutput leave the preset scale of 1 in place.
    accelerator.outputScale = 0;
    vtlSDnnConfig config = net.config;
    accelerator.attach(config, net.rowLength);
    BuiltNetwork built(config);
    ASSERT_EQ(built.status, VTL_DNN_OK);
    const std::vector<float> scores = forwardPass(built.network(), net, 1);
    for (size_t i = 0; i < scores.size(); ++i)
        ASSERT_EQ(scores[i], net.fixedScores[i] * 1024.0f) << i;
}

TEST(WakeWordNetwork, PriorsComeThroughTheNetworkAndScaleAfterThem)
{
    OracleNetwork net;
    loadNetwork(net, "narrow");
    ASSERT_FALSE(net.fixedScores.empty());
    for (int32_t j = 0; j < net.outputs; ++j)
        net.priors[static_cast<size_t>(j)] = -0.25f * static_cast<float>(j + 1);
    BuiltNetwork built(net.config);
    ASSERT_EQ(built.status, VTL_DNN_OK);
    // The accessor yields the description's own priors array, not a copy.
    EXPECT_EQ(*vtlDnnGetInverseLogPriors(built.network()), net.priors.data());

    for (const float scale : {1.0f, 0.75f}) {
        SCOPED_TRACE(scale);
        vtlSDnnEvaluator evaluator;
        vtlDnnEvaluatorInit(&evaluator, scale, built.network(), net.rows);
        std::vector<float> scores(net.fixedScores.size());
        const std::vector<int8_t> fractionBits(static_cast<size_t>(net.rows), 10);
        const constRnSFixMatrix_t input = {net.inputs.data(), net.rows, net.rowLength, fractionBits.data(), net.rows};
        floatMatrix_t matrix = {scores.data(), net.rows, net.outputs};
        vtlDnnEvaluatorCompute(&evaluator, &input, &matrix, 1);
        for (size_t i = 0; i < scores.size(); ++i) {
            const float withPrior = net.fixedScores[i] + net.priors[i % static_cast<size_t>(net.outputs)];
            ASSERT_EQ(scores[i], scale == 1.0f ? withPrior : withPrior * scale) << i;
        }
    }
}

// ---- The network region ----

TEST(WakeWordNetworkRegion, RegionOneByteShortIsRefusedAndTheReportedSizeSuffices)
{
    // Both the engine description and the same description with an accelerator attached must
    // report a size that suffices, and must be refused at one byte less.
    OracleNetwork net;
    loadNetwork(net, "narrow");
    ASSERT_FALSE(net.fixedScores.empty());
    StandInAccelerator accelerator;
    vtlSDnnConfig accelerated = net.config;
    accelerator.attach(accelerated, 61);
    for (const vtlSDnnConfig *config : {&net.config, &accelerated}) {
        SCOPED_TRACE(config->kind);
        uint64_t required = 0;
        ASSERT_EQ(vtlDnnGetRequiredMemSize(config, &required), VTL_DNN_OK);
        Region shortRegion(required - 1);
        uint64_t size = required - 1;
        // The size one byte short is refused with VTL_DNN_FAILED.
        EXPECT_EQ(vtlDnnInit(shortRegion.data(), &size, config), VTL_DNN_FAILED);
        // The exact size holds the record, the descriptor and buffers of the capacities the record lists.
        Region exact(required);
        size = required;
        ASSERT_EQ(vtlDnnInit(exact.data(), &size, config), VTL_DNN_OK);
        const vtlSDnn *network = static_cast<const vtlSDnn *>(exact.data());
        // end is the first byte past the region. Each buffer must end at or before it.
        const auto *end = reinterpret_cast<const uint8_t *>(exact.data()) + required;
        EXPECT_LE(reinterpret_cast<const uint8_t *>(network->input + network->inputCapacity), end);
        EXPECT_LE(reinterpret_cast<const uint8_t *>(network->result + network->resultCapacity), end);
        EXPECT_LE(reinterpret_cast<const uint8_t *>(network->accumulator + network->accumulatorCapacity), end);
        // The input and result capacities are whole multiples of 8, matching the padded counts the
        // accelerator receives.
        EXPECT_EQ(network->inputCapacity % 8, 0u);
        EXPECT_EQ(network->resultCapacity % 8, 0u);
    }
    // A region off the 8-byte grid is refused rather than used misaligned.
    uint64_t required = 0;
    ASSERT_EQ(vtlDnnGetRequiredMemSize(&net.config, &required), VTL_DNN_OK);
    // The 8 spare bytes mean a start 4 bytes in still has the full required size behind it, so
    // misalignment alone causes the refusal.
    Region spare(required + 8);
    uint64_t size = required;
    EXPECT_EQ(vtlDnnInit(static_cast<uint8_t *>(spare.data()) + 4, &size, &net.config), VTL_DNN_FAILED);
}

TEST(WakeWordNetworkRegion, AcceleratorWithAnOperationMissingIsRefused)
{
    struct Missing {
        const char *what;
        void (*clear)(vtlSDnnConfig &);
    };
    const Missing cases[] = {
        {"model data", [](vtlSDnnConfig &c) { c.getDnnAccelModelData = nullptr; }},
        {"load", [](vtlSDnnConfig &c) { c.loadModelCallback = nullptr; }},
        {"release", [](vtlSDnnConfig &c) { c.releaseModelCallback = nullptr; }},
        {"input", [](vtlSDnnConfig &c) { c.setInputCallback = nullptr; }},
        {"output", [](vtlSDnnConfig &c) { c.getOutputCallback = nullptr; }},
    };
    const float priors[3] = {};
    for (const Missing &m : cases) {
        SCOPED_TRACE(m.what);
        StandInAccelerator accelerator;
        // An accelerator description needs no layers here, only outputs and priors, for the size
        // query to succeed.
        vtlSDnnConfig config{};
        config.outputs = 3;
        config.priors = priors;
        accelerator.attach(config, 40);
        m.clear(config);
        uint64_t required = 0;
        ASSERT_EQ(vtlDnnGetRequiredMemSize(&config, &required), VTL_DNN_OK);
        Region region(required);
        EXPECT_EQ(vtlDnnInit(region.data(), &required, &config), VTL_DNN_FAILED);
        EXPECT_TRUE(accelerator.calls.empty());
    }
}

TEST(WakeWordNetworkRegion, AcceleratorFailuresComeBackUnchanged)
{
    const float priors[3] = {};
    for (const bool failLoad : {false, true}) {
        SCOPED_TRACE(failLoad ? "load fails" : "model data fails");
        StandInAccelerator accelerator;
        (failLoad ? accelerator.loadResult : accelerator.modelDataResult) = 17;
        vtlSDnnConfig config{};
        config.outputs = 3;
        config.priors = priors;
        accelerator.attach(config, 40);
        uint64_t required = 0;
        ASSERT_EQ(vtlDnnGetRequiredMemSize(&config, &required), VTL_DNN_OK);
        Region region(required);
        EXPECT_EQ(vtlDnnInit(region.data(), &required, &config), 17);
        // A failing load comes after model data, giving 2 calls. A failing model data stops init
        // before load, giving 1 call.
        EXPECT_EQ(accelerator.calls.size(), failLoad ? 2u : 1u);
    }
}

TEST(WakeWordNetworkRegion, DescriptionsNoNetworkCanBeBuiltFromAreRefused)
{
    struct Broken {
        const char *what;
        void (*breakIt)(OracleNetwork &);
    };
    const Broken cases[] = {
        {"network kind 2", [](OracleNetwork &n) { n.config.kind = 2; }},
        {"network kind -1", [](OracleNetwork &n) { n.config.kind = -1; }},
        {"no layers", [](OracleNetwork &n) { n.config.layerCount = 0; }},
        {"ten layers", [](OracleNetwork &n) { n.config.layerCount = 10; }},
        {"a layer without outputs", [](OracleNetwork &n) { n.layerOut[1] = 0; }},
        {"621 layer outputs", [](OracleNetwork &n) { n.layerOut[0] = 621; }},
        {"621 layer inputs", [](OracleNetwork &n) { n.layerIn[1] = 621; }},
        {"negative layer inputs", [](OracleNetwork &n) { n.layerIn[2] = -4; }},
        {"layer kind 3", [](OracleNetwork &n) { n.layerKind[1] = 3; }},
        {"layer kind -1", [](OracleNetwork &n) { n.layerKind[0] = -1; }},
        {"more outputs than the last layer gives", [](OracleNetwork &n) { n.config.outputs = n.layerOut.back() + 1; }},
        {"negative outputs", [](OracleNetwork &n) { n.config.outputs = -1; }},
        {"no weights", [](OracleNetwork &n) { n.config.weights = nullptr; }},
        {"accelerator input length negative",
         [](OracleNetwork &n) {
             n.config.kind = VTL_DNN_KIND_ACCELERATOR;
             n.config.inputLengthField = -8;
         }},
        {"51 accelerator outputs",
         [](OracleNetwork &n) {
             n.config.kind = VTL_DNN_KIND_ACCELERATOR;
             n.config.outputs = 51;
         }},
    };
    for (const Broken &b : cases) {
        SCOPED_TRACE(b.what);
        OracleNetwork net;
        loadNetwork(net, "mixed");
        // Cases index layers 0 to 2, so the network must have exactly three layers.
        ASSERT_EQ(net.layerOut.size(), 3u);
        b.breakIt(net);
        uint64_t size = 0;
        EXPECT_EQ(vtlDnnGetRequiredMemSize(&net.config, &size), VTL_DNN_FAILED);
        // The region is 65536 bytes, large enough that only the broken description can cause the
        // refusal.
        Region region(1 << 16);
        size = region.size;
        EXPECT_EQ(vtlDnnInit(region.data(), &size, &net.config), VTL_DNN_FAILED);
    }
}

TEST(WakeWordNetworkRegion, HiddenLayerWiderThanEveryInputStillFitsItsActivations)
{
    // A sigmoid last layer of 600 outputs behind 8 inputs writes 600 activations into the input buffer.
    const int32_t in[1] = {8}, out[1] = {600}, kind[1] = {VTL_DNN_LAYER_SIGMOID};
    std::vector<int8_t> weights(600 * 8, 1), exponents(600, 0), biasExponents(600, 22);
    std::vector<int32_t> biases(600, 0);
    const float priors[2] = {};
    const int16_t row[8] = {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024};
    vtlSDnnConfig config{};
    config.outputs = 2;
    config.inputLength = 8;
    config.layerCount = 1;
    config.priors = priors;
    config.layerIn = in;
    config.layerOut = out;
    config.layerKind = kind;
    config.weights = weights.data();
    config.weightExponents = exponents.data();
    config.biases = biases.data();
    config.biasExponents = biasExponents.data();
    BuiltNetwork built(config);
    ASSERT_EQ(built.status, VTL_DNN_OK);
    // The input buffer must hold the widest layer's activations, not just the 8 inputs.
    EXPECT_GE(built.network()->inputCapacity, 600u);
    float scores[2] = {};
    const int8_t bits[1] = {10};
    const constRnSFixMatrix_t input = {row, 1, 8, bits, 1};
    floatMatrix_t matrix = {scores, 1, 2};
    // Each of the 8 inputs is 1024 with 10 fraction bits, which is 1.0.
    vtlDnnForwardPass(built.network(), &input, &matrix, 1);
    // Each sum is 8 x 1.0 with weights of 1.0: the last layer's sums, 8.0, are the scores.
    EXPECT_FLOAT_EQ(scores[0], 8.0f);
    EXPECT_FLOAT_EQ(scores[1], 8.0f);
}

} // namespace network_test
