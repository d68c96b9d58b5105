// The orchestra and the keyword graph: "ZARNI" and "STOP" spotters on scripted keyword HMMs
// (tests/Voice/Trigger/KeywordSpotterScript.h) fed score rows as the window scorer feeds them. Which keywords are
// listened for after each detection, the 175-frame timeout, what a detection restarts, a model with one keyword HMM,
// and the flush back to the initial state.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Voice/Trigger/KeywordSpotterMachine.h"
#include "Voice/Trigger/KeywordSpotterScript.h"

namespace keyword_spotter_machine_test {

using keyword_spotter_script::ScriptedKeywordHmm;
using keyword_spotter_script::ScriptedSvm;
using keyword_spotter_script::SvmModel;
using keyword_spotter_script::Timing;
using velto::DetectionEvent;
using velto::KeywordSpotter;
using velto::KeywordSpotterMachine;
using velto::KeywordSpotterOrchestra;
using velto::ProcessorObserver;
using velto::ScoreBuffer;
using velto::TimeoutEvent;

// With hold 3 a peak on row n is judged on row n + 2, so the "ZARNI" peak on row 5 gives the
// detection stamped 7 that the tests expect. A candidate timeout of 10 puts type-2 and type-1
// decisions 10 rows after the judging row, for example 17 for a peak on row 5.
constexpr Timing kTiming = {3, 10, 25, 1000}; // hold 3, candidate timeout 10, escalation time 25, cleanup 1000
// Each scripted HMM writes its own column and the two after it, so "ZARNI" fills columns 0 to 2
// and "STOP" fills columns 10 to 12 of the same score row without overlap.
constexpr int32_t kZarniColumn = 0;
constexpr int32_t kStopColumn = 10;

// Writes detections as "<orchestra frame>: <keyword> type <type>".
class DetectionLog final : public ProcessorObserver<DetectionEvent> {
public:
    // The orchestra stamps each line, not the spotter, so the spotter log and the orchestra log
    // share one frame count and can be compared line for line.
    explicit DetectionLog(const KeywordSpotterOrchestra *orchestra) : orchestra_(orchestra) {}
    void processPayloadImpl(const DetectionEvent *event) override
    {
        lines.push_back(std::to_string(orchestra_->frameCounter()) + ": " + event->span->keyword + " type " +
                        std::to_string(event->type));
    }
    std::vector<std::string> lines;

private:
    const KeywordSpotterOrchestra *orchestra_;
};

class TimeoutLog final : public ProcessorObserver<TimeoutEvent> {
public:
    // Events are copied, so their state and next state can still be checked after the row that
    // published them.
    void processPayloadImpl(const TimeoutEvent *event) override { events.push_back(*event); }
    std::vector<TimeoutEvent> events;
};

// Serves as the machine's score callback and only counts the rows it is handed, through the
// int32_t its context points at (Rig's scoredRows). This lets the first test check that every fed
// row reached it.
void countRow(void *context, const constFloatVector_t *) { ++*static_cast<int32_t *>(context); }

// A likelihood-ratio peak of one keyword on one row (every other row has ratio 0) and the SVM's score of its segment.
struct Peak {
    int32_t row;
    const char *keyword;
    float ratio;
    float svm;
};

// The decoder's spotter objects on a "ZARNI" keyword HMM with a scripted SVM and, when `two`, a "STOP" keyword HMM
// (with a scripted SVM too when `stopSvm`).
struct Rig {
    // `two` and `stopSvm` choose how much of the model is used: both HMM configs and both SVM
    // configs are always copied in, and only the has-flags decide what the orchestra takes.
    // Classifiers, machine and observers are set up only when orchestra.init succeeds; otherwise
    // `built` stays 0 for the tests' ASSERT.
    Rig(bool two, bool stopSvm)
        : zarni("ZARNI", kZarniColumn, kTiming), stop("STOP", kStopColumn, kTiming), orchestraLog(&orchestra),
          spotterLog(&orchestra)
    {
        config.firstSearchFlag = 1;
        config.hasFirstSvm = 1;
        config.hasSecondHmm = two ? 1 : 0;
        config.hasSecondSvm = stopSvm ? 1 : 0;
        config.referenceOutputA = 3;
        config.referenceOutputB = 4;
        config.keywordHmms[0] = zarni.config;
        config.keywordHmms[1] = stop.config;
        config.svms[0] = zarniSvm.config;
        config.svms[1] = stopSvmModel.config;
        // workspaceBytes counts bytes, but the buffer holds 8-byte words. Dividing by 8 and adding
        // one word rounds up, so the byte size handed on (size * 8) is never below what the
        // orchestra asks for.
        workspace.assign(KeywordSpotterOrchestra::workspaceBytes(&config) / 8 + 1, 0);
        velto::resetClassifierPool(&pool);
        // init returns 1 on success and 0 on a model it cannot run (see the last test). Each
        // spotter reads score rows of kSlotValues floats.
        built = orchestra.init(&config, &spotters[0], &spotters[1], &pool, ScoreBuffer::kSlotValues, workspace.data(),
                               workspace.size() * 8);
        if (built == 0)
            return;
        // The scripted SVM serves as both segment mapper and classifier. "STOP" gets one only when
        // stopSvm is set.
        spotters[0].classifier()->init(&zarniScript, &zarniScript);
        if (stopSvm)
            spotters[1].classifier()->init(&stopScript, &stopScript);
        // Ties the machine to the orchestra, with countRow as its score callback and scoredRows as
        // that callback's context.
        machine.init(&orchestra, countRow, &scoredRows);
        machine.registerObserver(&timeouts);
        // The orchestra log sees what the orchestra passes on, and the spotter log sees what
        // either spotter publishes. A test can therefore tell which detections reached the
        // machine's side.
        orchestra.registerObserver(&orchestraLog);
        for (KeywordSpotter &spotter : spotters)
            spotter.registerObserver(&spotterLog);
    }

    // Feeds rows up to `last` as the window scorer does: the score callback, then the machine.
    void run(const std::vector<Peak> &peaks, int32_t last)
    {
        // SVM scores are keyed by the peak's row because ScriptedSvm looks them up by the
        // hypothesis's end frame. For the one-frame keyword path that end frame is the peak's row.
        // Writing them again on a later call with the same peaks changes nothing.
        for (const Peak &peak : peaks)
            (std::string(peak.keyword) == "ZARNI" ? zarniScript : stopScript).scoreAtPeak[peak.row] = peak.svm;
        const vtlSScoreObserver &handlers = *machine.scoreHandlers();
        // `row` survives between calls, so run resumes after the last row fed and does nothing
        // when `last` is not beyond it. Tests rely on this to call it repeatedly with a growing
        // `last`.
        while (row < last) {
            ++row;
            // Every row first sets both keywords' ratio to 0, so a ratio is non-zero only on a
            // scripted peak's row.
            std::vector<float> scores(ScoreBuffer::kSlotValues, 0.0f);
            zarni.score(scores, 0.0f);
            stop.score(scores, 0.0f);
            for (const Peak &peak : peaks)
                if (peak.row == row)
                    (std::string(peak.keyword) == "ZARNI" ? zarni : stop).score(scores, peak.ratio);
            const constFloatVector_t vector = {scores.data(), static_cast<uint32_t>(scores.size())};
            // The score callback sees each row before the machine processes it, the same order the
            // window scorer uses.
            handlers.scoreCallback(handlers.scoreCallbackContext, &vector);
            handlers.process(handlers.processContext, &vector);
            // A timeout published while this row was processed grows the event list past the
            // recorded rows, and the row is then recorded.
            if (timeouts.events.size() > timeoutRows.size())
                timeoutRows.push_back(row);
        }
    }

    ScriptedKeywordHmm zarni, stop;
    SvmModel zarniSvm, stopSvmModel;
    vtlSHmmSvmSpotterConfig config{};
    std::vector<uint64_t> workspace;
    vtlSKeywordClassifierPool pool;
    KeywordSpotter spotters[2];
    KeywordSpotterOrchestra orchestra;
    KeywordSpotterMachine machine;
    ScriptedSvm zarniScript, stopScript;
    DetectionLog orchestraLog; // what the orchestra passes on, after the machine has seen it
    DetectionLog spotterLog;   // what the spotters publish
    TimeoutLog timeouts;
    // Rows on which a timeout event appeared, in order.
    std::vector<int32_t> timeoutRows;
    int32_t scoredRows = 0;
    // Result of orchestra.init. When it is 0, nothing after init was set up.
    int32_t built = 0;
    // Last row fed; rows are numbered from 1.
    int32_t row = 0;
};

TEST(KeywordSpotterMachine, ZarniAddsStopAndStopReturnsToZarniAlone)
{
    // Two keyword HMMs, with an SVM for "ZARNI" only. At the start only "ZARNI" is listened for.
    auto rig = std::make_unique<Rig>(true, false);
    ASSERT_EQ(rig->built, 1);
    EXPECT_EQ(rig->orchestra.spotterCount(), 2);
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    EXPECT_TRUE(rig->orchestra.isActive("ZARNI"));
    EXPECT_FALSE(rig->orchestra.isActive("STOP"));

    // A "STOP" peak before "ZARNI" is not listened for.
    const std::vector<Peak> peaks = {{3, "STOP", 12, 12}, {5, "ZARNI", 12, 12}, {20, "STOP", 12, 12}};
    // The peak on row 5 is judged on row 7. The type-3 "ZARNI" detection there moves the machine
    // to kWakeWordHeard, switches "STOP" on and sets the countdown to 175.
    rig->run(peaks, 7);
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kWakeWordHeard);
    EXPECT_TRUE(rig->orchestra.isActive("STOP"));
    EXPECT_EQ(rig->machine.countdown(), 175);
    // The "STOP" peak on row 20 is judged on row 22, well before the countdown runs out. That
    // detection takes the machine back to the initial state, switches "STOP" off and clears the
    // countdown.
    rig->run(peaks, 30);
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    EXPECT_TRUE(rig->orchestra.isActive("ZARNI"));
    EXPECT_FALSE(rig->orchestra.isActive("STOP"));
    EXPECT_EQ(rig->machine.countdown(), 0);
    // Both detections are type 3 and appear in both logs, so here the orchestra passes on
    // everything its spotters publish.
    const std::vector<std::string> detections = {"7: ZARNI type 3", "22: STOP type 3"};
    EXPECT_EQ(rig->spotterLog.lines, detections);
    EXPECT_EQ(rig->orchestraLog.lines, detections);
    EXPECT_TRUE(rig->timeouts.events.empty());
    // One score callback per row fed: 30 rows give 30 counts.
    EXPECT_EQ(rig->scoredRows, 30);
}

// The 175-row countdown starts at the detection row. A detection on row 7 keeps "STOP" active
// through row 181, and the timeout is published on row 182. A second "ZARNI" detection on row 52
// (peak on row 50) restarts the count, so the timeout comes on 52 + 175 = 227.
TEST(KeywordSpotterMachine, TheWakeWordStateTimesOutAfter175FramesUnlessZarniComesAgain)
{
    struct Case {
        const char *what;
        std::vector<Peak> peaks;
        int32_t timeoutRow;
    };
    const Case cases[] = {
        {"one ZARNI on row 7: STOP listened for on rows 7 to 181", {{5, "ZARNI", 12, 12}}, 182},
        {"ZARNI again on row 52 restarts the count", {{5, "ZARNI", 12, 12}, {50, "ZARNI", 12, 12}}, 227},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = std::make_unique<Rig>(true, false);
        ASSERT_EQ(rig->built, 1);
        // Feeding one row at a time lets the test check after every row which keywords are
        // listened for. run resumes from the rig's own row.
        for (int32_t row = 1; row <= 400; ++row) {
            rig->run(c.peaks, row);
            EXPECT_TRUE(rig->orchestra.isActive("ZARNI")) << "row " << row;
            // Before the first detection on row 7, "STOP" is off in both cases, so only later rows
            // are compared with the timeout row.
            if (row >= 7) {
                EXPECT_EQ(rig->orchestra.isActive("STOP"), row < c.timeoutRow) << "row " << row;
            }
        }
        // Exactly one timeout occurs, taking kWakeWordHeard back to kInitialState. "ZARNI" stays
        // active throughout.
        EXPECT_EQ(rig->timeoutRows, std::vector<int32_t>{c.timeoutRow});
        ASSERT_EQ(rig->timeouts.events.size(), 1u);
        EXPECT_EQ(rig->timeouts.events[0].state, KeywordSpotterMachine::kWakeWordHeard);
        EXPECT_EQ(rig->timeouts.events[0].nextState, KeywordSpotterMachine::kInitialState);
        EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    }
}

TEST(KeywordSpotterMachine, OnlyImmediateDetectionsRestartTheSpottersAndMoveTheMachine)
{
    // "STOP" is switched on by hand and holds a candidate from row 17 (its SVM at the second secondary threshold),
    // which expires as type 1 on row 27 unless a restart drops it. "ZARNI" escalates on row 17 and detects again on
    // row 22.
    struct Case {
        const char *what;
        float zarniRatio, zarniSvm; // of the second "ZARNI" peak
        std::vector<std::string> detections;
        // Lines the orchestra log receives.
        std::vector<std::string> passedOn;
        // Machine state after row 40.
        int32_t state;
    };
    // The "ZARNI" peak on row 5 with SVM 7 is a strong candidate: type 2 comes on 17 = 7 + 10 and
    // starts an escalation. The second peak, on row 20, is judged on row 22. Ratio 6 with SVM 7
    // sits at the middle thresholds and gives type 4, while 12 with 12 gives type 3. Only type 3
    // reaches the orchestra log and moves the machine. Its restart also drops the candidate "STOP"
    // held from row 17, so no type 1 appears on 27.
    const Case cases[] = {
        {"type 4 during the escalation: nothing restarted, passed on or moved",
         6,
         7,
         {"17: ZARNI type 2", "22: ZARNI type 4", "27: STOP type 1"},
         {},
         KeywordSpotterMachine::kInitialState},
        {"type 3: both spotters restarted, the held candidate dropped, the machine moved",
         12,
         12,
         {"17: ZARNI type 2", "22: ZARNI type 3"},
         {"22: ZARNI type 3"},
         KeywordSpotterMachine::kWakeWordHeard},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto rig = std::make_unique<Rig>(true, true);
        ASSERT_EQ(rig->built, 1);
        // activate returns 1 when it switches a spotter on and 0 when that spotter is already
        // active.
        EXPECT_EQ(rig->orchestra.activate("STOP"), 1);
        EXPECT_EQ(rig->orchestra.activate("STOP"), 0);
        rig->run({{5, "ZARNI", 12, 7}, {15, "STOP", 12, 3}, {20, "ZARNI", c.zarniRatio, c.zarniSvm}}, 40);
        EXPECT_EQ(rig->spotterLog.lines, c.detections);
        EXPECT_EQ(rig->orchestraLog.lines, c.passedOn);
        EXPECT_EQ(rig->machine.currentState(), c.state);
    }
}

// "STOP" is switched on after 40 rows and takes the orchestra's frame 40 as its own. Its frames
// therefore keep matching the row numbers.
TEST(KeywordSpotterMachine, ASpotterSwitchedOnCountsFramesFromTheOrchestrasFrame)
{
    auto rig = std::make_unique<Rig>(true, false);
    ASSERT_EQ(rig->built, 1);
    // Forty rows with no peaks; "STOP" is still off.
    rig->run({}, 40);
    EXPECT_EQ(rig->orchestra.activate("STOP"), 1);
    EXPECT_EQ(rig->spotters[1].frameCounter(), 40);
    // Its peak on row 50 spans rows 49 to 50; "STOP" has no rule in the initial state, which therefore stays.
    struct SpanLog final : ProcessorObserver<DetectionEvent> {
        // Records the begin and end frames of each span "STOP" publishes.
        void processPayloadImpl(const DetectionEvent *event) override
        {
            spans.push_back(std::to_string(event->span->beginFrame) + "-" + std::to_string(event->span->endFrame));
        }
        std::vector<std::string> spans;
    } spans;
    // Registered beside spotterLog, which stays on the spotter as well.
    rig->spotters[1].registerObserver(&spans);
    rig->run({{50, "STOP", 12, 12}}, 60);
    EXPECT_EQ(spans.spans, std::vector<std::string>{"49-50"});
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    // The type-3 "STOP" detection on row 52 is passed on, yet the machine stays in kInitialState.
    EXPECT_EQ(rig->orchestraLog.lines, std::vector<std::string>{"52: STOP type 3"});
}

TEST(KeywordSpotterMachine, AModelWithOneKeywordHmmRunsTheGraphAlone)
{
    // hasSecondHmm stays 0, so only the "ZARNI" spotter is built.
    auto rig = std::make_unique<Rig>(false, false);
    ASSERT_EQ(rig->built, 1);
    EXPECT_EQ(rig->orchestra.spotterCount(), 1);
    // With one keyword HMM, the orchestra needs exactly the workspace of the "ZARNI" HMM and
    // nothing more.
    EXPECT_EQ(KeywordSpotterOrchestra::workspaceBytes(&rig->config),
              velto::KeywordHmm::workspaceBytes(&rig->zarni.config));
    // There is no "STOP" spotter to switch on, so activate returns 0 and "STOP" remains off even
    // after the detection.
    EXPECT_EQ(rig->orchestra.activate("STOP"), 0);
    rig->run({{5, "ZARNI", 12, 12}}, 200);
    EXPECT_EQ(rig->spotterLog.lines, std::vector<std::string>{"7: ZARNI type 3"});
    EXPECT_FALSE(rig->orchestra.isActive("STOP"));
    // The countdown still runs from the row-7 detection and times out on row 182, 175 rows later.
    EXPECT_EQ(rig->timeoutRows, std::vector<int32_t>{182});
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    EXPECT_TRUE(rig->orchestra.isActive("ZARNI"));
}

TEST(KeywordSpotterMachine, AFlushReturnsToTheInitialStateAtFrameZero)
{
    auto rig = std::make_unique<Rig>(true, false);
    ASSERT_EQ(rig->built, 1);
    rig->run({{5, "ZARNI", 12, 12}}, 10);
    ASSERT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kWakeWordHeard);
    const vtlSScoreObserver &handlers = *rig->machine.scoreHandlers();
    // The flush goes through the score handlers with the process context, the same entry the
    // window scorer uses.
    handlers.flush(handlers.processContext);
    EXPECT_EQ(rig->machine.currentState(), KeywordSpotterMachine::kInitialState);
    EXPECT_EQ(rig->machine.countdown(), 0);
    // The frame counters of the orchestra and its spotters go back to 0, together with the state,
    // the countdown and the set of active keywords.
    EXPECT_EQ(rig->orchestra.frameCounter(), 0);
    EXPECT_EQ(rig->spotters[0].frameCounter(), 0);
    EXPECT_TRUE(rig->orchestra.isActive("ZARNI"));
    EXPECT_FALSE(rig->orchestra.isActive("STOP"));
}

TEST(KeywordSpotterMachine, ModelsTheOrchestraCannotRunAreRefused)
{
    auto rig = std::make_unique<Rig>(true, false);
    ASSERT_EQ(rig->built, 1);
    KeywordSpotterOrchestra orchestra;
    // The config asks for a second keyword HMM but no second spotter is given, so init refuses.
    EXPECT_EQ(orchestra.init(&rig->config, &rig->spotters[0], nullptr, &rig->pool, ScoreBuffer::kSlotValues,
                             rig->workspace.data(), rig->workspace.size() * 8),
              0);
    // A workspace 8 bytes short of workspaceBytes is refused as well.
    EXPECT_EQ(orchestra.init(&rig->config, &rig->spotters[0], &rig->spotters[1], &rig->pool, ScoreBuffer::kSlotValues,
                             rig->workspace.data(), KeywordSpotterOrchestra::workspaceBytes(&rig->config) - 8),
              0);
    // A refused init leaves the orchestra with no spotters, so activate finds nothing to switch
    // on.
    EXPECT_EQ(orchestra.spotterCount(), 0);
    EXPECT_EQ(orchestra.activate("ZARNI"), 0);
}

} // namespace keyword_spotter_machine_test
