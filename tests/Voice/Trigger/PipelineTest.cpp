// The pipeline from feature frames to score rows: stacking with left and right context, the sliding window, batch
// scoring with a frame skip and the flushes, against tests/oracles/trigger_pipeline.py; the sizes its records refuse.
// The network is an accelerator stand-in whose output j is the first value of the row's j-th stacked frame, so each
// score row tells which frames were stacked, which window row was scored and which repeated.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Voice/Trigger/Pipeline.h"
#include "support/OracleValues.h"

namespace pipeline_test {

// One row of the table: the frame size and context, the stacked offsets, the window and batch
// shape, the network's outputs, priors and scales, and the events to feed; the test passes the
// same fields to the oracle in this order.
struct PipelineCase {
    const char *what;
    int32_t features, left, right;
    std::vector<int32_t> offsets;
    int32_t rows, skip, outputs, outputScale;
    std::vector<float> priors;
    float scale;
    std::string events; // "n" frames or "f" for a flush, comma-separated
};

// Comma-separated text of the values as one oracle argument, with no separator before the first;
// an empty list gives an empty string.
std::string joined(const std::vector<int32_t> &values)
{
    std::string text;
    for (int32_t v : values)
        text += (text.empty() ? "" : ",") + std::to_string(v);
    return text;
}

// Floats go through oracleArg so the oracle reads the same value the pipeline was given.
std::string joined(const std::vector<float> &values)
{
    std::string text;
    for (float v : values)
        text += (text.empty() ? "" : ",") + kvetest::oracleArg(v);
    return text;
}

// The stand-in accelerator: output j is the input at j x F, over the output scale it reports.
struct StandIn {
    // features is the stride used to find each stacked frame in the input row; evaluations counts
    // getOutput calls, which the test compares with the oracle's count of network evaluations.
    int32_t features = 1, outputScale = 1, evaluations = 0;
    std::vector<int16_t> input;

    // The context every callback receives is the accelContext pointer, set to this object in the
    // Pipeline constructor.
    static StandIn &of(void *context) { return *static_cast<StandIn *>(context); }
    // The model callbacks do no work and return 0.
    static int32_t modelData(void *, const void **, uint64_t *) { return 0; }
    static int32_t load(void *, const void **, const uint64_t *) { return 0; }
    static int32_t release(void *) { return 0; }
    // Keeps a copy of the stacked row so getOutput can read it back.
    static int32_t setInput(void *context, const int16_t *inputs, uint32_t count, int32_t *)
    {
        of(context).input.assign(inputs, inputs + count);
        return 0;
    }
    // Output j reads input[j * features], the first value of the j-th stacked frame, and a
    // position past the row gives 0. With 4 features and a row of frames 3, 4 and 5, the outputs
    // are 300, 400 and 500.
    static int32_t getOutput(void *context, int32_t *outputs, uint32_t count, int32_t *scale)
    {
        StandIn &s = of(context);
        ++s.evaluations;
        for (uint32_t j = 0; j < count; ++j) {
            const size_t at = j * static_cast<size_t>(s.features);
            outputs[j] = at < s.input.size() ? s.input[at] : 0;
        }
        *scale = s.outputScale;
        return 0;
    }
};

// What the observer saw: the score rows in the order they came, which receiver got each, and the flushes.
struct Observed {
    std::vector<float> callbackValues, spotterValues;
    std::vector<std::string> order;
    int32_t flushes = 0;

    static void record(std::vector<float> &into, const constFloatVector_t *row)
    {
        into.insert(into.end(), row->data, row->data + row->count);
    }
    static void callback(void *context, const constFloatVector_t *row)
    {
        static_cast<Observed *>(context)->order.push_back("callback");
        record(static_cast<Observed *>(context)->callbackValues, row);
    }
    static void spotter(void *context, const constFloatVector_t *row)
    {
        static_cast<Observed *>(context)->order.push_back("spotter");
        record(static_cast<Observed *>(context)->spotterValues, row);
    }
    static void flush(void *context) { ++static_cast<Observed *>(context)->flushes; }
};

// The whole pipeline of one case in caller memory: network region, evaluator, window, batch scorer, window scorer
// and stacker.
struct Pipeline {
    // Parts are set up in data order, so each init receives the addresses of parts already set up.
    // built ends up true only if every checked init succeeds, and the && skips later inits once
    // one fails.
    explicit Pipeline(const PipelineCase &c)
    {
        standIn.features = c.features;
        standIn.outputScale = c.outputScale;
        vtlSDnnConfig config{};
        config.version = 2;
        config.kind = VTL_DNN_KIND_ACCELERATOR;
        config.outputs = c.outputs;
        config.priors = c.priors.data();
        // Without context one frame makes a row, whatever the offsets; otherwise each offset adds
        // one frame. With 4 features and offsets {-2, -1, 0, 1}, a row holds 16 values.
        const int32_t rowLength = (c.left + c.right == 0 ? 1 : static_cast<int32_t>(c.offsets.size())) * c.features;
        config.inputLengthField = rowLength;
        config.accelContext = &standIn;
        config.getDnnAccelModelData = StandIn::modelData;
        config.loadModelCallback = StandIn::load;
        config.releaseModelCallback = StandIn::release;
        config.setInputCallback = StandIn::setInput;
        config.getOutputCallback = StandIn::getOutput;
        uint64_t size = 0;
        EXPECT_EQ(vtlDnnGetRequiredMemSize(&config, &size), VTL_DNN_OK);
        // The byte size is rounded up to whole 64-bit words, so the region is 8-byte aligned and
        // never short; 100 bytes give 13 words.
        region.resize((size + 7) / 8);
        built = vtlDnnInit(region.data(), &size, &config) == VTL_DNN_OK;
        // The network object sits at the start of the region that vtlDnnInit filled.
        auto *network = reinterpret_cast<vtlSDnn *>(region.data());
        vtlDnnEvaluatorInit(&evaluator, c.scale, network, c.rows);
        built = built && vtlSlidingFeatureWindowInit(&window, c.rows, rowLength) == VTL_PIPELINE_OK;
        // The scorer takes its row width from the network's output dimension rather than from the
        // case, and the skip is narrowed to the int16_t the call takes.
        built = built && vtlBatchScorerInit(&batch, vtlDnnGetOutputDim(network), &evaluator, &window,
                                            static_cast<int16_t>(c.skip)) == VTL_PIPELINE_OK;
        // The spotter and the network-score callback share one Observed, so their calls interleave
        // in a single order log.
        const vtlSScoreObserver observer = {Observed::spotter, &observed, Observed::callback, &observed,
                                            Observed::flush};
        vtlSlidingFeatureWindowScorerInit(&scorer, &window, &batch, &observer);
        // The stacker is the entry point: run pushes frames and flushes into it, and it feeds the
        // window scorer.
        built = built && vtlFrameStackerInit(&stacker, &scorer, c.features, c.offsets.data(),
                                             static_cast<int32_t>(c.offsets.size()), c.left, c.right) ==
                             VTL_PIPELINE_OK;
    }

    // Frame t holds 100 t + i, with the front end's 10 fraction bits.
    void run(const PipelineCase &c)
    {
        // t runs on across flushes, so frames after a flush keep rising values and stay distinct
        // in the score rows.
        int32_t t = 0;
        size_t start = 0;
        // Loops while start <= size so the item after the last comma is read; find returns npos
        // there, and min clamps it to the string's end. For "4,f,3,f" the items are 4, f, 3 and f,
        // and the loop then ends with start one past the end.
        while (start <= c.events.size()) {
            const size_t end = std::min(c.events.find(',', start), c.events.size());
            const std::string item = c.events.substr(start, end - start);
            start = end + 1;
            if (item == "f") {
                vtlFrameStackerFlush(&stacker);
                continue;
            }
            for (int32_t n = std::stoi(item); n > 0; --n, ++t) {
                std::vector<int16_t> frame(static_cast<size_t>(c.features));
                for (int32_t i = 0; i < c.features; ++i)
                    frame[static_cast<size_t>(i)] = static_cast<int16_t>(100 * t + i);
                const constSFixVector_t vector = {frame.data(), c.features, 10};
                vtlFrameStackerprocessPayload(&stacker, &vector);
            }
        }
    }

    // The inits were handed the addresses of standIn, observed and the parts below, so these
    // members must stay where the constructor built them.
    StandIn standIn;
    std::vector<uint64_t> region;
    bool built = false;
    vtlSDnnEvaluator evaluator{};
    vtlSSlidingFeatureWindow window{};
    vtlSBatchScorer batch{};
    vtlSSlidingFeatureWindowScorer scorer{};
    vtlSFrameStacker stacker{};
    Observed observed;
};

TEST(WakeWordPipeline, ScoreRowsFollowTheModelOfStackingWindowBatchAndFlush)
{
    // Each events string is a comma-separated list of frame counts and f for a flush, e.g.
    // "2,f,5".
    const PipelineCase cases[] = {
        {"without context every frame passes unchanged", 4, 0, 0, {0}, 1, 0, 1, 1, {0.0f}, 1.0f, "6"},
        {"the first stacked row follows R + 1 frames, its left context the first frame", 4, 2, 1, {-2, -1, 0, 1},
         1, 0, 4, 1, {0, 0, 0, 0}, 1.0f, "7"},
        {"offsets in any order, repeated", 3, 1, 2, {2, -1, 0, 2}, 1, 0, 4, 1, {0, 0, 0, 0}, 1.0f, "6"},
        {"no score row until the window is full, then one per frame", 4, 0, 0, {0}, 3, 0, 1, 1, {0.0f}, 1.0f, "8"},
        {"a batch of five with frame skip two scores rows 0 and 3", 4, 0, 0, {0}, 5, 2, 1, 1, {0.0f}, 1.0f, "17"},
        {"priors, then the scale, over the accelerator's output scale", 2, 1, 0, {-1, 0}, 2, 0, 2, 4,
         {0.5f, -1.25f}, 0.75f, "7"},
        {"flushes score the frames still pending and start afresh", 4, 2, 1, {-2, 0, 1}, 5, 2, 3, 1,
         {0.25f, 0.5f, -1.0f}, 1.0f, "13,f,8,f"},
        {"a flush of a window not yet full", 4, 1, 1, {-1, 0, 1}, 5, 0, 3, 1, {0, 0, 0}, 1.0f, "4,f,3,f"},
        {"a flush before the ring is full only empties it", 4, 1, 2, {-1, 2}, 2, 0, 2, 1, {0, 0}, 1.0f, "2,f,5"},
        {"a flush without context leaves the window alone", 4, 0, 0, {0}, 3, 0, 1, 1, {0.0f}, 1.0f, "5,f,2"},
        {"flushing twice in a row", 4, 1, 1, {-1, 0, 1}, 3, 1, 2, 1, {0, 0}, 1.0f, "6,f,f,4,f"},
    };
    for (const PipelineCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case builds a fresh pipeline, so no window, ring or count carries over from the
        // case before.
        Pipeline pipeline(c);
        ASSERT_TRUE(pipeline.built);
        pipeline.run(c);

        // The oracle prints the expected score values, then the number of rows, of network
        // evaluations and of flushes, and the takes below read them in that order.
        kvetest::OracleValues values(
            "trigger_pipeline.py",
            {std::to_string(c.features), std::to_string(c.left), std::to_string(c.right), joined(c.offsets),
             std::to_string(c.rows), std::to_string(c.skip), std::to_string(c.outputs),
             std::to_string(c.outputScale), joined(c.priors), kvetest::oracleArg(c.scale), c.events});
        ASSERT_FALSE(values.empty());
        const Observed &seen = pipeline.observed;
        // Expected values are taken for as many rows as arrived; the oracle's row count, read
        // next, checks that number.
        const size_t rowsSeen = seen.spotterValues.size() / static_cast<size_t>(c.outputs);
        const std::vector<float> expected = values.takeFloats(rowsSeen * static_cast<size_t>(c.outputs));
        EXPECT_EQ(seen.spotterValues, expected);
        EXPECT_EQ(rowsSeen, static_cast<size_t>(values.takeOne())) << "score rows handed out";
        EXPECT_EQ(pipeline.standIn.evaluations, static_cast<int32_t>(values.takeOne())) << "network evaluations";
        EXPECT_EQ(seen.flushes, static_cast<int32_t>(values.takeOne())) << "flushes that reached the spotter";
        // Each row reaches the network-score callback first, then the spotter, with the same values.
        EXPECT_EQ(seen.callbackValues, seen.spotterValues);
        // Alternation from the first entry means every callback call is followed by its spotter
        // call before the next row.
        for (size_t i = 0; i < seen.order.size(); ++i)
            ASSERT_EQ(seen.order[i], i % 2 == 0 ? "callback" : "spotter") << i;
    }
}

TEST(WakeWordPipeline, SetUpRefusesSizesItsRecordsCannotHold)
{
    vtlSSlidingFeatureWindow window{};
    vtlSBatchScorer batch{};
    vtlSDnnEvaluator evaluator{};
    vtlSFrameStacker stacker{};
    const int32_t offsets[3] = {-1, 0, 1};
    const int32_t far[2] = {0, 2};

    struct SetUp {
        const char *what;
        int32_t status;
        int32_t expected;
    };
    // The statuses are computed in the order the list is written, with one window, batch and
    // stacker reused. The batch-scorer cases therefore see the window as last set up, 30 rows from
    // the 30 x 62 case. The window cases bound the total at 1860 values: 31 x 60 and 30 x 62 both
    // make 1860 and pass, while 1861 and 31 x 61 = 1891 are refused.
    const SetUp cases[] = {
        {"a window of no rows", vtlSlidingFeatureWindowInit(&window, 0, 20), VTL_PIPELINE_REFUSED},
        {"rows of no values", vtlSlidingFeatureWindowInit(&window, 5, 0), VTL_PIPELINE_REFUSED},
        {"a window of 1861 values", vtlSlidingFeatureWindowInit(&window, 1, 1861), VTL_PIPELINE_REFUSED},
        {"a window of 31 x 61 values", vtlSlidingFeatureWindowInit(&window, 31, 61), VTL_PIPELINE_REFUSED},
        {"a window of 31 x 60 values", vtlSlidingFeatureWindowInit(&window, 31, 60), VTL_PIPELINE_OK},
        {"a window of 30 x 62 values", vtlSlidingFeatureWindowInit(&window, 30, 62), VTL_PIPELINE_OK},
        {"a negative frame skip", vtlBatchScorerInit(&batch, 5, &evaluator, &window, -1), VTL_PIPELINE_REFUSED},
        {"30 rows of 6 scores", vtlBatchScorerInit(&batch, 6, &evaluator, &window, 0), VTL_PIPELINE_REFUSED},
        {"30 rows of 5 scores", vtlBatchScorerInit(&batch, 5, &evaluator, &window, 2), VTL_PIPELINE_OK},
        {"negative outputs", vtlBatchScorerInit(&batch, -1, &evaluator, &window, 0), VTL_PIPELINE_REFUSED},
        {"a ring of 65 frames", vtlFrameStackerInit(&stacker, nullptr, 20, offsets, 3, 32, 32), VTL_PIPELINE_REFUSED},
        {"a ring of 64 frames", vtlFrameStackerInit(&stacker, nullptr, 20, offsets, 3, 32, 31), VTL_PIPELINE_OK},
        {"negative left context", vtlFrameStackerInit(&stacker, nullptr, 20, offsets, 3, -1, 1), VTL_PIPELINE_REFUSED},
        {"an offset past the right context", vtlFrameStackerInit(&stacker, nullptr, 20, far, 2, 1, 1),
         VTL_PIPELINE_REFUSED},
        {"an offset before the left context", vtlFrameStackerInit(&stacker, nullptr, 20, offsets, 3, 0, 1),
         VTL_PIPELINE_REFUSED},
        {"21 features", vtlFrameStackerInit(&stacker, nullptr, 21, offsets, 3, 1, 1), VTL_PIPELINE_REFUSED},
        {"94 stacked frames of 20", vtlFrameStackerInit(&stacker, nullptr, 20, offsets, 94, 1, 1),
         VTL_PIPELINE_REFUSED},
    };
    // Each status is compared with its expectation, and a failure is reported under the case's
    // name.
    for (const SetUp &s : cases)
        EXPECT_EQ(s.status, s.expected) << s.what;
}

} // namespace pipeline_test
