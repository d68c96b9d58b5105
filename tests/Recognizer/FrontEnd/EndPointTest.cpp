// The speech end-point detector on scripted energies: its millisecond conversions and weight ramps at 15 ms frames,
// the utterances it finds, drops, ends, stops and times out, the forced end and the hold-off, the frames it hands on
// against a Python model over random energy scripts, and the settings it refuses.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer_frontend.h>

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace end_point_test {

// Feeder stores each frame's number as number % 32768 and then number / 32768, and rebuilds it as
// first + 32768 * second. Frame 40000 travels as {7232, 1}, so numbers stay exact past the int16_t
// range.
constexpr uint16_t kDim = 2; // a frame carries its own number: low 15 bits, then the rest

// Deleter that lets Detector free the detector through efsdetDestroy when it goes out of scope or
// is reset.
struct Destroy {
    void operator()(efsdet *d) const { efsdetDestroy(d); }
};
using Detector = std::unique_ptr<efsdet, Destroy>;

// The recognizer's detector at the given frame period.
Detector recognizerDetector(float periodMs = 15.0f)
{
    // Starts at -1 so the check below proves efsdetCreate wrote 0 rather than leaving the value
    // alone.
    int32_t error = -1;
    // Arguments in ms, in the order EndPointTimes reads them back: timeout 5000, end hold 750,
    // lead margin 500, max length 10000, start hold 200 and min speech 200. Then come the feature
    // dimension, fast cap 300, slow cap 3000, the error out-parameter, the frame period, and the
    // start and continue thresholds.
    Detector d(efsdetCreate(5000, 750, 500, 10000, 200, 200, kDim, 300, 3000, &error, periodMs, 0.4f, 0.2f));
    EXPECT_EQ(error, 0);
    return d;
}

// What one call hands on: the state, the three counts and the numbers of the frames in order.
struct Handed {
    // Starts at -1, the value efsdetProcessFrame returns for a null detector, so an unfilled
    // Handed is never mistaken for a real state.
    int32_t state = -1;
    std::array<uint16_t, 3> counts{};
    // Frames from the three slots are appended in slot order 0, 1, 2, so comparing against a
    // consecutive run checks both content and order across the slots.
    std::vector<int64_t> numbers;
};

// Feeds energies to a detector as numbered feature frames and reads back which frames it hands on.
class Feeder {
public:
    // fed_ counts every frame this Feeder has passed on, so numbers carry on across calls. They
    // begin at 0 for each Feeder and need not match the detector's own counter after a preset.
    explicit Feeder(efsdet *d) : d_(d) {}

    Handed feed(const std::vector<int16_t> &energies)
    {
        const size_t n = energies.size();
        // Storage for each frame. The frames vector points into it, so both must live until the
        // handed ranges are read at the end of this call.
        std::vector<std::array<int16_t, kDim>> values(n);
        std::vector<int16_t *> frames(n + 1); // one spare entry keeps data() valid for n = 0
        for (size_t j = 0; j < n; ++j) {
            const int64_t number = fed_ + static_cast<int64_t>(j);
            values[j] = {static_cast<int16_t>(number % 32768), static_cast<int16_t>(number / 32768)};
            frames[j] = values[j].data();
        }
        fed_ += static_cast<int64_t>(n);
        Handed h;
        // Zeroed so a slot the detector leaves untouched reads as null. The check below requires a
        // slot to be null exactly when its count is 0.
        int16_t **ranges[3] = {};
        h.state = efsdetProcessFrame(d_, energies.data(), static_cast<uint16_t>(n), frames.data(), ranges,
                                     h.counts.data());
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(ranges[slot] == nullptr, h.counts[slot] == 0) << "range " << slot;
            for (uint16_t k = 0; k < h.counts[slot]; ++k)
                h.numbers.push_back(ranges[slot][k][0] + 32768 * static_cast<int64_t>(ranges[slot][k][1]));
        }
        return h;
    }

    // Shorthand for a run of identical energies, the building block of the scripted tests.
    Handed feed(int16_t level, size_t frames) { return feed(std::vector<int16_t>(frames, level)); }

private:
    efsdet *d_;
    int64_t fed_ = 0;
};

// Inclusive at both ends: numbersFrom(53, 99) holds 47 numbers, and last < first gives an empty
// vector.
std::vector<int64_t> numbersFrom(int64_t first, int64_t last)
{
    std::vector<int64_t> v;
    for (int64_t k = first; k <= last; ++k)
        v.push_back(k);
    return v;
}

TEST(EndPointTimes, FifteenMillisecondFramesConvertAsTheRecognizerExpects)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    // The period is held in microseconds, so 15 ms becomes 15000.
    EXPECT_EQ(d->framePeriodUs, 15000);
    struct Case {
        const char *what;
        uint16_t field;
        uint16_t frames;
    };
    // Millisecond settings become whole frames rounded to nearest: 10000 / 15 = 666.7 gives 667,
    // and 200 / 15 = 13.3 gives 13. The ring is lead margin + start hold + 1 frames.
    const Case cases[] = {
        {"end hold 750 ms", d->endHold, 50},      {"start hold 200 ms", d->startHold, 13},
        {"lead margin 500 ms", d->leadMargin, 33}, {"timeout 5000 ms", d->timeout, 333},
        {"max length 10000 ms", d->maxLength, 667}, {"min speech 200 ms", d->minSpeech, 13},
        {"fast cap 300 ms", d->fastCap, 20},       {"slow cap 3000 ms", d->slowCap, 200},
        {"history 33 + 13 + 1", d->historyLength, 47},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.field, c.frames) << c.what;
    // Thresholds are kept as thousandths, so 0.4 and 0.2 become 400 and 200.
    EXPECT_EQ(d->startThreshold, 400);
    EXPECT_EQ(d->continueThreshold, 200);

    // Times come back as whole frames in ms, truncated: 760 ms is 51 frames, 765 ms.
    uint16_t endHold = 760, timeout = 65535;
    // efsdetConfigure writes the value it ends up with back through each non-null pointer and
    // ignores null ones. 760 ms rounds to 51 frames and reads back as 51 * 15 = 765.
    float start = 0.25f, cont = -3.0f;
    ASSERT_EQ(efsdetConfigure(d.get(), &timeout, &endHold, nullptr, nullptr, nullptr, nullptr, &start, &cont, nullptr,
                              nullptr),
              0);
    EXPECT_EQ(endHold, 765);
    EXPECT_EQ(timeout, 4995) << "65535 leaves the timeout: 333 frames";
    EXPECT_FLOAT_EQ(start, 0.25f);
    EXPECT_FLOAT_EQ(cont, 0.2f) << "a continue threshold below -2 leaves it";

    // What creation refuses, configuration leaves as it was: a fast cap of 0 would restart the levels every frame
    // (and the timeout would never come); a minimum speech above the maximum length could never end an utterance.
    uint16_t fastCap = 0, slowCap = 600, minSpeech = 2000, maxLength = 1000;
    // This call still returns 0: a refused value shows only in what is written back. A fast cap of
    // 0 also keeps the slow cap of 600 from applying, and a min speech of 2000 against a max
    // length of 1000 leaves both unchanged.
    ASSERT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, nullptr, &maxLength, nullptr, &minSpeech, nullptr, nullptr,
                              &fastCap, &slowCap),
              0);
    EXPECT_EQ(fastCap, 300);
    EXPECT_EQ(slowCap, 3000);
    EXPECT_EQ(minSpeech, 195) << "13 frames";
    EXPECT_EQ(maxLength, 10005) << "667 frames";
    // 600 and 450 are each acceptable alone, but the slow cap must exceed the fast cap, so the
    // pair is refused together.
    fastCap = 600;
    slowCap = 450;
    ASSERT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              &fastCap, &slowCap),
              0);
    EXPECT_EQ(slowCap, 3000) << "a slow cap not above the fast cap leaves both";
}

TEST(EndPointTimes, LongTimesSaturateAtTheLargestFrameCount)
{
    int32_t error = -1;
    // With a 0.5 ms period, 65534 ms is 131068 frames, which clamps to 65535. The ring is 20000 /
    // 0.5 + 200 / 0.5 + 1 = 40401 frames.
    Detector d(efsdetCreate(65534, 750, 20000, 65534, 200, 200, kDim, 300, 3000, &error, 0.5f, 0.4f, 0.2f));
    ASSERT_NE(d, nullptr) << error;
    EXPECT_EQ(d->timeout, 65535) << "131068 frames";
    EXPECT_EQ(d->maxLength, 65535);
    EXPECT_EQ(d->historyLength, 40000 + 400 + 1);
    uint16_t timeout = 65534;
    ASSERT_EQ(efsdetConfigure(d.get(), &timeout, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              0);
    // Reading back multiplies the saturated 65535 frames by 0.5 ms and truncates 32767.5 to 32767.
    EXPECT_EQ(timeout, 32767) << "65535 frames of 500 us";
}

TEST(EndPointLevels, WeightsRampFrameByFrameThenJumpToTheirCaps)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    // Weights are recorded before each frame, so the first entries are those of a freshly made
    // detector.
    std::vector<uint16_t> fast, slow;
    for (int k = 0; k < 10; ++k) {
        fast.push_back(d->fastWeight);
        slow.push_back(d->slowWeight);
        const int16_t x = 3000;
        // Null frames, ranges and counts are accepted here. The detector still steps its levels
        // and weights, which is all this test reads.
        efsdetProcessFrame(d.get(), &x, 1, nullptr, nullptr, nullptr);
    }
    // Both weights count up by one per frame, then jump to the caps that 300 ms and 3000 ms give
    // at 15 ms: 20 and 200 frames.
    EXPECT_EQ(fast, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 20, 20}));
    EXPECT_EQ(slow, (std::vector<uint16_t>{0, 1, 2, 3, 4, 5, 6, 200, 200, 200}));
}

TEST(EndPointLevels, HoldOffFreezesBothLevelsUntilItRunsOut)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    // 60 frames at 2000 settle both levels at 2000 before the hold-off starts.
    f.feed(2000, 60);
    // Parameter 0 is the hold-off in ms; 150 ms at 15 ms per frame is 10 frames.
    ASSERT_EQ(efsdetSetParam(d.get(), 0, 150.0f), 0); // 10 frames
    float value = 0;
    ASSERT_EQ(efsdetGetParam(d.get(), 0, &value), 0);
    EXPECT_FLOAT_EQ(value, 150.0f);
    // Nine loud frames inside the hold-off leave the detector waiting and both levels (parameters
    // 1 and 2) at 2000, with one frame, 15 ms, of hold-off left.
    EXPECT_EQ(f.feed(9000, 9).state, EFSDET_WAITING);
    efsdetGetParam(d.get(), 1, &value);
    EXPECT_FLOAT_EQ(value, 2000.0f);
    efsdetGetParam(d.get(), 2, &value);
    EXPECT_FLOAT_EQ(value, 2000.0f);
    efsdetGetParam(d.get(), 0, &value);
    EXPECT_FLOAT_EQ(value, 15.0f);
    f.feed(9000, 1);
    efsdetGetParam(d.get(), 2, &value);
    // The weighted means add half the divisor, truncated, before integer division. The fast level
    // becomes (40000 + 9000 + 10) / 21 = 2333, and the slow level (400000 + 9000 + 100) / 201 =
    // 2035.
    EXPECT_FLOAT_EQ(value, (20 * 2000 + 9000 + 10) / 21) << "the fast level moves on the last frame";
    efsdetGetParam(d.get(), 1, &value);
    EXPECT_FLOAT_EQ(value, (200 * 2000 + 9000 + 100) / 201);
}

TEST(EndPointLevels, RatioModeWithoutAPositiveSlowLevelCallsOnlyARisingFastLevelLoud)
{
    struct Case {
        const char *what;
        float slow, fast;
        int16_t x;
        int32_t state;
    };
    // The last two cases sit either side of the 0.4 start threshold: 1000 / 3000 ≈ 0.33 stays
    // waiting, while 1000 / 2000 = 0.5 is a possible start.
    const Case cases[] = {
        {"negative slow, positive fast", -50, 3000, 3000, EFSDET_POSSIBLE_START},
        {"zero slow, positive fast", 0, 3000, 3000, EFSDET_POSSIBLE_START},
        {"negative slow and fast", -50, -300, -300, EFSDET_WAITING},
        {"zero slow and fast", 0, 0, 0, EFSDET_WAITING},
        {"fast at a third of the slow", 3000, 1000, 1000, EFSDET_WAITING},
        {"fast at half the slow", 2000, 1000, 1000, EFSDET_POSSIBLE_START},
    };
    for (const Case &c : cases) {
        Detector d = recognizerDetector();
        ASSERT_NE(d, nullptr);
        // Setting differenceMode to 0 selects ratio mode. Each case gets a fresh detector, so no
        // level carries over between cases.
        d->differenceMode = 0;
        // Parameters 1 and 2 set the slow and fast levels directly, bypassing the averaging.
        ASSERT_EQ(efsdetSetParam(d.get(), 1, c.slow), 0);
        ASSERT_EQ(efsdetSetParam(d.get(), 2, c.fast), 0);
        EXPECT_EQ(efsdetProcessFrame(d.get(), &c.x, 1, nullptr, nullptr, nullptr), c.state) << c.what;
    }
}

// A scripted utterance over a steady background: the detector's settings, then runs of frames at one level.
struct Utterance {
    const char *what;
    uint16_t startHoldMs, minSpeechMs, maxLengthMs;
    // Each pair is an energy level and how many consecutive frames to feed at it.
    std::vector<std::pair<int16_t, size_t>> runs;
    int32_t state;
    int64_t length; // end - start, or -1 when not checked
};

TEST(EndPointStates, ScriptedUtterancesEndAsTheirTimingsRequire)
{
    // Frame counts at 15 ms: a 1000 ms start hold or min speech is 67 frames, so 20 loud frames
    // are dropped and 80 end. A 1000 ms max length stops 67 frames after the start. The 5000 ms
    // timeout is 333 frames, reached by 334 quiet frames but not by 333.
    const Utterance cases[] = {
        // The fast average stretches a burst by some 30 frames: the start hold here is 67 frames.
        {"a burst shorter than the start hold", 1000, 200, 10000, {{2000, 60}, {9000, 10}, {2000, 60}},
         EFSDET_WAITING, -1},
        {"speech shorter than the minimum is dropped", 200, 1000, 10000, {{2000, 60}, {9000, 20}, {2000, 120}},
         EFSDET_WAITING, -1},
        {"speech longer than the minimum ends", 200, 1000, 10000, {{2000, 60}, {9000, 80}, {2000, 120}},
         EFSDET_END_FOUND, -1},
        {"speech past the maximum length stops", 200, 200, 1000, {{2000, 60}, {20000, 100}}, EFSDET_MAX_LENGTH, 67},
        {"quiet until the timeout", 200, 200, 10000, {{2000, 334}}, EFSDET_TIMEOUT, 0},
        {"quiet just short of the timeout", 200, 200, 10000, {{2000, 333}}, EFSDET_WAITING, -1},
    };
    for (const Utterance &c : cases) {
        Detector d = recognizerDetector();
        ASSERT_NE(d, nullptr);
        // Converted in place from ms; the frame counts above assume the recognizer's 15 ms period.
        uint16_t startHold = c.startHoldMs, minSpeech = c.minSpeechMs, maxLength = c.maxLengthMs;
        ASSERT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, nullptr, &maxLength, &startHold, &minSpeech, nullptr,
                                  nullptr, nullptr, nullptr),
                  0);
        Feeder f(d.get());
        int32_t state = -1;
        // Only the last call's state is kept; the states of earlier calls are not checked.
        for (const auto &[level, frames] : c.runs)
            state = f.feed(level, frames).state;
        EXPECT_EQ(state, c.state) << c.what;
        if (c.state == EFSDET_WAITING) {
            // A speech start of 0 shows no start was kept, so a burst below the start hold or a
            // dropped utterance leaves nothing behind.
            EXPECT_EQ(d->speechStart, 0u) << c.what;
        }
        if (c.length >= 0) {
            EXPECT_EQ(int64_t{d->speechEnd} - d->speechStart, c.length) << c.what;
        }
        if (c.state == EFSDET_END_FOUND) {
            // Loud frames begin at frame 60, and the start may land up to 3 frames either side.
            EXPECT_NEAR(d->speechStart, 61, 3) << c.what;
            EXPECT_GE(d->speechEnd, d->speechStart + d->minSpeech) << c.what;
        }
    }
}

TEST(EndPointFrames, ConfirmedSpeechReplaysTheLeadMarginThenPassesTheUtteranceUpToTheEndHold)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    std::vector<int64_t> handed;
    // Feeding 10 frames at a time puts the state changes inside calls, so the ring replay and the
    // running hand-on must join up across call boundaries.
    for (int k = 0; k < 12; ++k) // 60 quiet frames, 50 loud, 80 quiet, 10 at a time
        for (const int64_t n : f.feed(k < 6 ? 2000 : k < 11 ? 9000 : 2000, 10).numbers)
            handed.push_back(n);
    Handed last;
    for (int k = 0; k < 10; ++k)
        for (const int64_t n : (last = f.feed(2000, 10)).numbers)
            handed.push_back(n);
    ASSERT_EQ(last.state, EFSDET_END_FOUND);
    const int64_t start = d->speechStart, end = d->speechEnd;
    // Handed frames run from start - 33 (the lead margin) to end + 49, the last frame within the
    // 50-frame end hold. That makes end + 50 - (start - 33) numbers, with none repeated or
    // missing.
    ASSERT_EQ(handed.size(), static_cast<size_t>(end + 50 - (start - 33))) << start << " " << end;
    EXPECT_EQ(handed, numbersFrom(start - 33, end + 49));
}

TEST(EndPointFrames, AForcedEndBeforeAnySpeechReplaysOnlyWhatTheRingHolds)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    // The two calls leave 100 frames counted and the 47-slot ring holding frames 53 to 99.
    f.feed(2000, 40);
    f.feed(2000, 60);
    // The recognizer forces the end from waiting: start is 0, so the lead margin reaches back 100 frames.
    d->state = EFSDET_END_FOUND;
    // With 100 frames counted, speechEnd becomes 100 - 50 = 50. End plus end hold is then the
    // current frame, so no newly fed frame is handed on.
    d->speechEnd = d->frameCounter - d->endHold;
    const Handed h = f.feed(2000, 10);
    EXPECT_EQ(h.state, EFSDET_END_FOUND);
    EXPECT_EQ(h.numbers, numbersFrom(53, 99)) << "the 47 frames of the ring, none of the new ones";
    EXPECT_EQ(h.counts[0] + h.counts[1], 47);
    EXPECT_EQ(h.counts[2], 0);
    EXPECT_TRUE(f.feed(2000, 10).numbers.empty()) << "past end + end hold";
}

TEST(EndPointFrames, AForcedEndInSpeechLongerThanTheEndHoldStopsTheFramesAtOnce)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    f.feed(2000, 60);
    const Handed speech = f.feed(9000, 100);
    ASSERT_EQ(speech.state, EFSDET_IN_SPEECH);
    ASSERT_FALSE(speech.numbers.empty());
    d->state = EFSDET_END_FOUND;
    // As above, end plus end hold lands on the current frame count, so nothing further is handed
    // even though the energy stays loud.
    d->speechEnd = d->frameCounter - d->endHold;
    const Handed after = f.feed(9000, 10);
    EXPECT_EQ(after.state, EFSDET_END_FOUND);
    EXPECT_TRUE(after.numbers.empty());
}

TEST(EndPointFrames, AResetThatKeepsTheCountReplaysNoFramesFromBeforeIt)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    f.feed(2000, 200);
    // Keeps the frame count, so the Feeder's numbers and the detector's frames stay aligned at
    // 200.
    efsdetReset(d.get(), 1, 1);
    f.feed(2000, 5); // frames 200 .. 204 are all the ring holds
    const Handed h = f.feed(9000, 20);
    ASSERT_EQ(h.state, EFSDET_IN_SPEECH);
    ASSERT_FALSE(h.numbers.empty());
    EXPECT_EQ(h.numbers.front(), 200);
    // The 33-frame lead margin would reach back before frame 200. Only the five frames fed since
    // the reset are replayed, followed by the 20 loud ones: 25 frames in all.
    EXPECT_EQ(h.numbers, numbersFrom(200, 224));
}

TEST(EndPointSettings, ConfiguringResizesTheRingAndThePresetRestoresIt)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    Feeder f(d.get());
    f.feed(2000, 20);
    // An all-null configure changes no setting but still rebuilds the ring, dropping the 20 frames
    // it held.
    ASSERT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(d->historyLength, 47);
    EXPECT_EQ(d->historyFilled, 0) << "rebuilt empty";
    uint16_t lead = 100, maxLength = 2000;
    // 100 ms rounds to 7 frames and 2000 ms to 133, so the ring shrinks to 7 + 13 + 1 = 21.
    ASSERT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, &lead, &maxLength, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              0);
    EXPECT_EQ(d->historyLength, 7 + 13 + 1);
    // Parameter 3 with 0 restores the preset lead margin and ring size and returns the detector to
    // waiting. The configured max length is kept.
    ASSERT_EQ(efsdetSetParam(d.get(), 3, 0.0f), 0);
    EXPECT_EQ(d->historyLength, 47);
    EXPECT_EQ(d->leadMargin, 33);
    EXPECT_EQ(d->maxLength, 133) << "the preset keeps the max length";
    EXPECT_EQ(d->state, EFSDET_WAITING);
    f.feed(2000, 100); // fills every one of the 47 slots, twice over
    const Handed h = f.feed(9000, 20);
    ASSERT_EQ(h.state, EFSDET_IN_SPEECH);
    // The detector counts from 0 again after the preset while the Feeder's numbers do not, hence
    // the 20-frame offset.
    EXPECT_EQ(h.numbers.front(), int64_t{d->speechStart} - 33 + 20) << "frame 0 after the preset is number 20";
}

TEST(EndPointSettings, RefusedSettingsChangeNothing)
{
    struct Creation {
        const char *what;
        uint16_t leadMs, maxLengthMs, minSpeechMs, fastCapMs, slowCapMs;
        float periodMs, start, cont;
        bool made;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Each refusal returns null and sets error to 2. The period in µs must fit 16 bits (65535 µs
    // is made, 65536 is not), and the fast cap must be at least half a frame. At 1 ms, a ring of
    // 65334 + 200 + 1 = 65535 frames is made, while 65535 + 200 + 1 is refused.
    const Creation creations[] = {
        {"the recognizer's settings", 500, 10000, 200, 300, 3000, 15.0f, 0.4f, 0.2f, true},
        {"a frame period of 0", 500, 10000, 200, 300, 3000, 0.0f, 0.4f, 0.2f, false},
        {"a frame period of 65536 us", 500, 10000, 200, 300, 3000, 65.536f, 0.4f, 0.2f, false},
        {"a frame period of 65535 us", 500, 10000, 200, 300, 3000, 65.535f, 0.4f, 0.2f, true},
        {"a frame period that is not a number", 500, 10000, 200, 300, 3000, nan, 0.4f, 0.2f, false},
        {"a negative frame period", 500, 10000, 200, 300, 3000, -15.0f, 0.4f, 0.2f, false},
        {"min speech above max length", 500, 200, 300, 300, 3000, 15.0f, 0.4f, 0.2f, false},
        {"a negative start threshold", 500, 10000, 200, 300, 3000, 15.0f, -0.01f, 0.2f, false},
        {"a continue threshold below -2", 500, 10000, 200, 300, 3000, 15.0f, 0.4f, -2.5f, false},
        {"a continue threshold of -2", 500, 10000, 200, 300, 3000, 15.0f, 0.4f, -2.0f, true},
        {"a fast cap under half a frame", 500, 10000, 200, 7, 3000, 15.0f, 0.4f, 0.2f, false},
        {"a slow cap equal to the fast cap", 500, 10000, 200, 300, 300, 15.0f, 0.4f, 0.2f, false},
        {"a ring above 65535 frames", 65535, 10000, 200, 300, 3000, 1.0f, 0.4f, 0.2f, false},
        {"a ring of 65535 frames", 65334, 10000, 200, 300, 3000, 1.0f, 0.4f, 0.2f, true},
    };
    for (const Creation &c : creations) {
        int32_t error = -1;
        Detector d(efsdetCreate(5000, 750, c.leadMs, c.maxLengthMs, 200, c.minSpeechMs, kDim, c.fastCapMs,
                                c.slowCapMs, &error, c.periodMs, c.start, c.cont));
        EXPECT_EQ(d != nullptr, c.made) << c.what;
        EXPECT_EQ(error, c.made ? 0 : 2) << c.what;
    }

    int32_t error = -1;
    Detector d(efsdetCreate(5000, 750, 500, 10000, 200, 200, kDim, 300, 3000, &error, 1.0f, 0.4f, 0.2f));
    ASSERT_NE(d, nullptr);
    // At 1 ms, a 65400 ms lead plus the 200 ms start hold needs 65601 frames of ring. Unlike the
    // per-setting refusals above, this one returns 1 and leaves the lead at 500 and the ring at
    // 701.
    uint16_t lead = 65400, startHold = 200;
    EXPECT_EQ(efsdetConfigure(d.get(), nullptr, nullptr, &lead, nullptr, &startHold, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              1)
        << "65601 frames of ring";
    EXPECT_EQ(lead, 500);
    EXPECT_EQ(d->historyLength, 701);

    // Snapshot of levels, weights and settings, so every refused or ignored parameter call below
    // can be shown to change none of them.
    const auto settings = [](const efsdet &e) {
        return std::vector<int64_t>{e.holdOff,   e.slowLevel, e.fastLevel,     e.slowWeight, e.fastWeight,
                                    e.timeout,   e.leadMargin, e.historyLength, e.state,      e.differenceMode};
    };
    const std::vector<int64_t> before = settings(*d);
    struct Param {
        int32_t index;
        float value;
        int32_t result;
    };
    // NaN, a level outside a 16-bit word, and a preset value of 3 return 1. Indexes outside 0 to 3
    // return 0. Neither kind alters the snapshot.
    const Param params[] = {{1, 65536.0f, 1}, {2, 1e9f, 1}, {1, nan, 1}, {0, nan, 1}, {3, 3.0f, 1}, {3, nan, 1},
                            {4, 1.0f, 0},     {-1, 1.0f, 0}};
    for (const Param &p : params)
        EXPECT_EQ(efsdetSetParam(d.get(), p.index, p.value), p.result) << p.index << " " << p.value;
    EXPECT_EQ(settings(*d), before);
    float value = 5.0f;
    // Index 3 reads back -1 and returns 3, while the unknown index 9 returns 0 and leaves value as
    // it was.
    EXPECT_EQ(efsdetGetParam(d.get(), 3, &value), 3);
    EXPECT_FLOAT_EQ(value, -1.0f);
    value = 5.0f;
    EXPECT_EQ(efsdetGetParam(d.get(), 9, &value), 0);
    EXPECT_FLOAT_EQ(value, 5.0f);
    EXPECT_EQ(efsdetProcessFrame(nullptr, nullptr, 0, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(efsdetProcessFrame(d.get(), nullptr, 3, nullptr, nullptr, nullptr), -1);
    // Destroying null must be accepted, as the Destroy deleter may be handed a detector that
    // failed to be made.
    efsdetDestroy(nullptr);
}

TEST(EndPointSettings, HostLevelsAreSignedSixteenBitWords)
{
    Detector d = recognizerDetector();
    ASSERT_NE(d, nullptr);
    // 65535 is taken as an unsigned 16-bit word and stored signed, giving -1, while -1e6 clamps to
    // -32768. Setting either level also jumps its weight to its cap.
    ASSERT_EQ(efsdetSetParam(d.get(), 1, 65535.0f), 0);
    EXPECT_EQ(d->slowLevel, -1);
    EXPECT_EQ(d->slowWeight, d->slowCap);
    ASSERT_EQ(efsdetSetParam(d.get(), 2, -1e6f), 0);
    EXPECT_EQ(d->fastLevel, -32768);
    EXPECT_EQ(d->fastWeight, d->fastCap);
}

// The steps of the model's scripts (see tests/oracles/endpoint_model.py).
enum Step { kEnd = 0, kCreate = 1, kRatio = 2, kReset = 3, kHoldOff = 4, kForce = 5, kFrames = 6 };

TEST(EndPointModel, RandomEnergyScriptsHandOnTheFramesThePythonModelDoes)
{
    // The oracle prints one flat stream of numbers. The second argument is the number of scripts,
    // which is checked against the count at the end.
    const std::vector<double> v = kvetest::runOracle("endpoint_model.py", {"2024", "200"});
    ASSERT_GT(v.size(), 10000u);
    size_t at = 0;
    // Past the end of the stream, next yields -1 instead of reading out of range.
    const auto next = [&]() { return at < v.size() ? v[at++] : -1.0; };
    const auto nextInt = [&]() { return static_cast<int64_t>(next()); };
    Detector d;
    std::unique_ptr<Feeder> feeder;
    int scripts = 0, calls = 0, mismatches = 0;
    while (at < v.size() && mismatches < 5) {
        const int64_t step = nextInt();
        // A create step carries the period, then eight ms settings in efsdetCreate's order, then
        // the two thresholds. Each new detector gets a fresh Feeder, so numbers restart at 0.
        if (step == kCreate) {
            const auto period = static_cast<float>(next());
            uint16_t t[8];
            for (uint16_t &ms : t)
                ms = static_cast<uint16_t>(nextInt());
            const auto start = static_cast<float>(next());
            const auto cont = static_cast<float>(next());
            int32_t error = -1;
            d.reset(efsdetCreate(t[0], t[1], t[2], t[3], t[4], t[5], kDim, t[6], t[7], &error, period, start, cont));
            ASSERT_NE(d, nullptr) << "script " << scripts;
            feeder = std::make_unique<Feeder>(d.get());
            ++scripts;
        } else if (step == kRatio) {
            d->differenceMode = 0;
        } else if (step == kReset) {
            const auto keepCount = static_cast<uint8_t>(nextInt());
            // keepCount is read in its own statement because the evaluation order of arguments
            // within one call is unspecified, and the stream must be read in order.
            efsdetReset(d.get(), keepCount, static_cast<uint8_t>(nextInt()));
        } else if (step == kHoldOff) {
            ASSERT_EQ(efsdetSetParam(d.get(), 0, static_cast<float>(next())), 0);
        } else if (step == kForce) {
            d->state = EFSDET_END_FOUND;
            // The same forced end as the hand-written tests, but held at 0 so a force within the
            // first end hold of frames cannot go below zero.
            d->speechEnd = d->frameCounter >= d->endHold ? d->frameCounter - d->endHold : 0;
        } else if (step == kFrames) {
            // A frames step carries the count and energies, then the model's state, its three
            // counts, and its handed numbers preceded by their count.
            std::vector<int16_t> energies(static_cast<size_t>(nextInt()));
            for (int16_t &e : energies)
                e = static_cast<int16_t>(nextInt());
            const Handed got = feeder->feed(energies);
            Handed want;
            want.state = static_cast<int32_t>(nextInt());
            for (uint16_t &c : want.counts)
                c = static_cast<uint16_t>(nextInt());
            want.numbers.resize(static_cast<size_t>(nextInt()));
            for (int64_t &n : want.numbers)
                n = nextInt();
            ++calls;
            // Mismatches are counted rather than fatal, and the loop stops after five so one
            // divergence cannot flood the log.
            if (got.state != want.state || got.counts != want.counts || got.numbers != want.numbers) {
                ++mismatches;
                ADD_FAILURE() << "script " << scripts << ", call " << calls << ": state " << got.state << " (model "
                              << want.state << "), counts " << got.counts[0] << " " << got.counts[1] << " "
                              << got.counts[2] << " (model " << want.counts[0] << " " << want.counts[1] << " "
                              << want.counts[2] << "), " << got.numbers.size() << " frames (model "
                              << want.numbers.size() << ")";
            }
        } else {
            // Any other step code must be kEnd, which closes a script. Anything else means the
            // stream was read out of step.
            ASSERT_EQ(step, kEnd) << "at value " << at - 1;
        }
    }
    // The oracle was asked for 200 scripts. The call count confirms the scripts actually fed
    // frames rather than only creating detectors.
    EXPECT_EQ(scripts, 200);
    EXPECT_GT(calls, 5000);
}

} // namespace end_point_test
