// Layouts: placing modules, the timed run and its statistics, clock dividers, the pump and the deferred-Set tick.
#include <gtest/gtest.h>

#include <vector>

#include "support/TestEngine.h"
#include "support/TestModules.h"

namespace layout_run_test {

using kvetest::bitsOf;
using kvetest::EngineOptions;
using kvetest::FakeClock;
using kvetest::TestEngine;

TEST(Layouts, PlacingModulesChecksEveryWord)
{
    // Each case's word list is the layout id, the first slot, then module ids for consecutive
    // slots; the good case is last, so the slot checks after the loop see what it placed.
    TestEngine engine;
    GenericWire *a = engine.wire(1, 4);
    GenericWire *b = engine.wire(1, 4);
    // Two gain modules with their wires swapped, giving two distinct module ids to place.
    ClassModule *m1 = engine.module(kvetest::kGainClassId, 0x101, {a, b}, {bitsOf(1.0f), 1});
    ClassModule *m2 = engine.module(kvetest::kGainClassId, 0x101, {b, a}, {bitsOf(1.0f), 1});
    // Three slots and clock divider 1.
    ClassLayout *l = engine.layout(3, 1);
    const uint32_t L = l->objectId, M1 = m1->objectId, M2 = m2->objectId;
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        // Both out-of-range starts report the not-a-layout code rather than a separate range code.
        // Starting at slot 2 of three puts the second id at slot 3. A first slot of 0xFFFFFFFF
        // would wrap to 0 when the next slot is counted.
        int32_t expected;
    } cases[] = {
        {"too few words", {L, 0}, KVE_E_ARG_COUNT},
        {"unknown layout", {99, 0, M1}, KVE_E_ID_NOT_FOUND},
        {"not a layout", {M1, 0, M2}, KVE_E_NOT_A_LAYOUT},
        {"past the capacity", {L, 2, M1, M2}, KVE_E_NOT_A_LAYOUT},
        {"first slot wraps around", {L, 0xFFFFFFFFu, M1}, KVE_E_NOT_A_LAYOUT},
        {"a wire is not a module", {L, 0, a->objectId}, KVE_E_NOT_A_MODULE},
        {"an unknown module", {L, 0, 77}, KVE_E_ID_NOT_FOUND},
        {"good", {L, 0, M1, M2}, KVE_OK},
    };
    // Every case runs on the same engine, and the streamed text names the case whose status
    // differed.
    for (const Case &c : cases)
        EXPECT_EQ(kve_fwAddModuleToLayout(engine.get(), static_cast<uint32_t>(c.words.size()), c.words.data()),
                  c.expected)
            << c.what;
    // The good case filled slots 0 and 1 in the order of its words.
    EXPECT_EQ(l->modules[0], m1);
    EXPECT_EQ(l->modules[1], m2);

    // A nonzero owner marks m2 as already held by a layout, so placing it is refused.
    m2->layoutOwner = 1;
    const uint32_t partly[] = {L, 1, M1, M2};
    EXPECT_EQ(kve_fwAddModuleToLayout(engine.get(), 4, partly), KVE_E_MODULE_IN_LAYOUT);
    // m1 was written into slot 1, over m2, before the check on m2 failed. A failed call can
    // therefore leave a partial placement behind.
    EXPECT_EQ(l->modules[1], m1) << "modules placed before the failing id stay placed";
}

TEST(Layouts, RunsModulesInSlotOrderUntilAnEmptySlot)
{
    TestEngine engine;
    GenericWire *a = engine.wire(1, 4);
    GenericWire *b = engine.wire(1, 4);
    GenericWire *c = engine.wire(1, 4);
    // The gains chain a into b into c: 1.5 × 2 = 3 in b, then 3 × 3 = 9 in c.
    ClassModule *twice = engine.module(kvetest::kGainClassId, 0x101, {a, b}, {bitsOf(2.0f), 1});
    ClassModule *thrice = engine.module(kvetest::kGainClassId, 0x101, {b, c}, {bitsOf(3.0f), 1});
    // With gain 0 this module would set a to 0 if it ran, which the check on a rules out.
    ClassModule *never = engine.module(kvetest::kGainClassId, 0x101, {c, a}, {bitsOf(0.0f), 1});
    ClassLayout *l = engine.layout(4, 1);
    ASSERT_EQ(engine.place(l, 0, {twice, thrice}), KVE_OK);
    // Slot 2 stays empty between the first two modules and this one.
    ASSERT_EQ(engine.place(l, 3, {never}), KVE_OK);
    static_cast<float *>(a->buffer)[0] = 1.5f;
    // The second argument picks a layout by creation order, 0 being the first.
    EXPECT_EQ(kve_fwPump(engine.get(), 0), KVE_OK);
    EXPECT_EQ(static_cast<float *>(c->buffer)[0], 9.0f);
    EXPECT_EQ(static_cast<float *>(a->buffer)[0], 1.5f) << "slot 2 is empty: slot 3 never runs";
    EXPECT_EQ(l->runCount, 1u);

    ClassLayout *empty = engine.layout(0, 1);
    // The layout made second answers to index 1; index 2 names no layout.
    EXPECT_EQ(kve_fwPump(engine.get(), 1), KVE_OK);
    EXPECT_EQ(empty->runCount, 1u) << "a layout without modules still counts its run";
    EXPECT_EQ(kve_fwPump(engine.get(), 2), KVE_E_NO_LAYOUT);
}

TEST(Layouts, ClockDividersChooseTheDueLayoutsEachBlock)
{
    TestEngine engine;
    // By creation order these are bits 0, 1 and 2 of the mask, with dividers 1, 3 and 0.
    engine.layout(0, 1);
    engine.layout(0, 3);
    engine.layout(0, 0); // runs like a divider of 1
    std::vector<uint32_t> masks;
    uint32_t dividers[4] = {};
    for (int block = 0; block < 7; ++block)
        masks.push_back(kve_fwEvalLayoutMask(engine.get(), block == 0 ? dividers : nullptr));
    // Blocks 0, 3 and 6 (counting from 0) give 7, all three bits. The others give 5, bits 0 and 2,
    // since divider 0 runs on every block like divider 1.
    const std::vector<uint32_t> expected = {7, 5, 5, 7, 5, 5, 7}; // the divider-3 layout runs on blocks 1, 4, 7
    EXPECT_EQ(masks, expected);
    // The array receives each layout's divider by position, with 0 kept as given rather than
    // stored as 1.
    EXPECT_EQ(dividers[1], 3u);
    EXPECT_EQ(dividers[2], 0u);

    TestEngine none;
    // An engine without layouts still returns mask 1.
    EXPECT_EQ(kve_fwEvalLayoutMask(none.get(), nullptr), 1u);
}

TEST(Layouts, TimingStatisticsWarmUpForTwentyRunsThenSmooth)
{
    EngineOptions o;
    TestEngine engine(o);
    // With module profiling off, only the layout's own clock reads advance the fake clock.
    engine->flags |= KVE_FLAG_NO_MODULE_PROFILING;
    ClassLayout *l = engine.layout(0, 1);
    const uint32_t step = 40; // 100-ns ticks between clock reads
    // Each read returns 40 ticks more than the one before, starting at 5000.
    FakeClock clock(5000, step);

    uint32_t expectedPeriod = 0;
    for (uint32_t run = 0; run < 20; ++run) {
        // 0xAAAA shows whether the call wrote the time at all.
        uint32_t time = 0xAAAA, period = 0;
        ClassLayout_Process(engine.get(), l, &time, &period);
        EXPECT_EQ(time, 0xAAAAu) << "no time is reported while warming up, run " << run;
        if (run > 0)
            expectedPeriod = expectedPeriod - expectedPeriod / 128 + 2 * step; // one read per warm-up run
        EXPECT_EQ(period, expectedPeriod) << run;
        EXPECT_EQ(l->loadPercent, 0.0f);
    }
    uint32_t time = 0, period = 0;
    ClassLayout_Process(engine.get(), l, &time, &period);
    expectedPeriod = expectedPeriod - expectedPeriod / 128 + 2 * step;
    // The 21st run is the first one timed: one step between its two reads, scaled by 256, is 256 ×
    // 40 = 10240. Peak and last both take it, and the average starts at 2 × 40 = 80.
    EXPECT_EQ(time, 256 * step);
    EXPECT_EQ(l->lastTime, 256 * step);
    EXPECT_EQ(l->peakTime, 256 * step);
    EXPECT_EQ(l->averageTime, 2 * step);
    EXPECT_EQ(period, expectedPeriod);
    // Load is the average time × 100 over the smoothed period.
    EXPECT_FLOAT_EQ(l->loadPercent, 2.0f * step * 100.0f / static_cast<float>(expectedPeriod));
    EXPECT_EQ(l->runCount, 21u);

    ClassLayout_Process(engine.get(), l, &time, &period);
    // Now each run reads the clock twice, so run starts are two steps apart and the period gains 2
    // × 80.
    expectedPeriod = expectedPeriod - expectedPeriod / 128 + 2 * (2 * step); // two reads per warm run
    EXPECT_EQ(period, expectedPeriod);
    // The average time follows the same 1/128 rule: 80 - 0 + 80 = 160.
    EXPECT_EQ(l->averageTime, 2 * step - (2 * step) / 128 + 2 * step);
}

TEST(Layouts, ModuleTimesAreSmoothedOnlyAfterWarmUpAndOnlyWhenProfiled)
{
    TestEngine engine;
    GenericWire *a = engine.wire(1, 4);
    ClassModule *m = engine.module(kvetest::kGainClassId, 0x101, {a, engine.wire(1, 4)}, {bitsOf(1.0f), 1});
    ClassLayout *l = engine.layout(1, 1);
    ASSERT_EQ(engine.place(l, 0, {m}), KVE_OK);
    // Reads start at 100 and are 10 ticks apart.
    FakeClock clock(100, 10);
    for (int run = 0; run < 20; ++run)
        ClassLayout_Process(engine.get(), l, nullptr, nullptr);
    // No module cycles are stored during the 20 warm-up runs.
    EXPECT_EQ(m->cycles, 0u);
    ClassLayout_Process(engine.get(), l, nullptr, nullptr);
    EXPECT_EQ(m->cycles, 20u) << "2 x the 10 ticks between the reads around the module";

    // With layout profiling off, a run leaves module cycles and the layout's period untouched but
    // still counts.
    engine->flags |= KVE_FLAG_NO_LAYOUT_PROFILING;
    const ClassLayout before = *l;
    ClassLayout_Process(engine.get(), l, nullptr, nullptr);
    EXPECT_EQ(m->cycles, 20u);
    EXPECT_EQ(l->averagePeriod, before.averagePeriod);
    EXPECT_EQ(l->runCount, before.runCount + 1);
    // Executing the module directly smooths its cycles regardless: 20 - 20 / 128 + 20 = 20 - 0 +
    // 20 = 40.
    EXPECT_EQ(ClassModule_Execute(engine.get(), m), 20u - 20u / 128 + 2 * 10);
}

TEST(Layouts, ProfileReportCombinesTwoLayoutsAndClearsOnRequest)
{
    TestEngine engine;
    uint32_t time = 9, period = 9;
    // 9 in both outputs shows that they are zeroed even when there is no layout.
    EXPECT_EQ(kve_fwGetProfileValues(engine.get(), 0, &time, &period), KVE_E_NO_LAYOUT);
    EXPECT_EQ(time, 0u);
    EXPECT_EQ(period, 0u);

    ClassLayout *first = engine.layout(0, 1);
    first->averageTime = 300;
    first->averagePeriod = 1000;
    // With one layout, its averages are reported unchanged.
    EXPECT_EQ(kve_fwGetProfileValues(engine.get(), 0, &time, &period), KVE_OK);
    EXPECT_EQ(time, 300u);
    EXPECT_EQ(period, 1000u);

    ClassLayout *second = engine.layout(0, 4);
    second->averageTime = 2500;
    second->averagePeriod = 4000;
    EXPECT_EQ(kve_fwGetProfileValues(engine.get(), 0, &time, &period), KVE_OK);
    // With integer division, 2500 / 1000 = 2, so time = 2500 + (4 - 2) × 300 = 3100. The period is
    // the second layout's alone.
    EXPECT_EQ(time, 2500u + (4u - 2500u / 1000u) * 300u);
    EXPECT_EQ(period, 4000u);

    // Argument 2 clears only the second layout and argument 0 the first; with two layouts, 3 names
    // none.
    EXPECT_EQ(kve_fwClearProfileValues(engine.get(), 2), KVE_OK);
    EXPECT_EQ(second->averageTime, 0u);
    EXPECT_EQ(second->averagePeriod, 0u);
    EXPECT_EQ(first->averageTime, 300u);
    EXPECT_EQ(kve_fwClearProfileValues(engine.get(), 0), KVE_OK);
    EXPECT_EQ(first->averageTime, 0u);
    EXPECT_EQ(kve_fwClearProfileValues(engine.get(), 3), KVE_E_NO_LAYOUT);
}

class DeferredSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        wire_ = engine_.wire(1, 4);
        // Two deferred-class modules without wires share one two-slot layout.
        a_ = engine_.module(kvetest::kDeferredClassId, 0, {}, {0, 0});
        b_ = engine_.module(kvetest::kDeferredClassId, 0, {}, {0, 0});
        layout_ = engine_.layout(2, 1);
        ASSERT_EQ(engine_.place(layout_, 0, {a_, b_}), KVE_OK);
        // The Set log starts empty for each test, so whatever the fixture's setup logged is not
        // counted.
        kvetest::setLog().clear();
    }
    // Valid only for modules of the deferred class, whose record the cast reads; the next Process
    // turns the request into a deferred Set.
    void request(ClassModule *m) { reinterpret_cast<kvetest::DeferredModule *>(m)->requests = 1; }
    // Counts the Sets the module has received in full.
    uint32_t fullSets(ClassModule *m) { return reinterpret_cast<kvetest::DeferredModule *>(m)->fullSets; }

    TestEngine engine_;
    GenericWire *wire_ = nullptr;
    ClassModule *a_ = nullptr;
    ClassModule *b_ = nullptr;
    ClassLayout *layout_ = nullptr;
};

TEST_F(DeferredSets, TwoRequestsAreServedOnePerTickInListOrder)
{
    request(a_);
    request(b_);
    // The pump raises both deferred Sets but serves neither: TICKED stays clear until a tick.
    kve_fwPump(engine_.get(), 0);
    EXPECT_EQ(engine_->flags & KVE_FLAG_TICKED, 0u);
    const uint32_t before = fullSets(a_);
    // One tick serves only the first waiting module in object-list order and clears its packed
    // deferred bit.
    kve_fwTick(engine_.get());
    EXPECT_NE(engine_->flags & KVE_FLAG_TICKED, 0u);
    EXPECT_EQ(fullSets(a_), before + 1);
    EXPECT_EQ(fullSets(b_), before);
    EXPECT_EQ(a_->packed & KVE_PACKED_DEFERRED_SET, 0u);
    kve_fwTick(engine_.get());
    EXPECT_EQ(fullSets(b_), before + 1);
    EXPECT_EQ(b_->packed & KVE_PACKED_DEFERRED_SET, 0u);
}

TEST_F(DeferredSets, ATickThatReachesTheEndServesNothingAndTheNextStartsOver)
{
    request(a_);
    kve_fwPump(engine_.get(), 0);
    kve_fwTick(engine_.get());
    // The cursor stays on the module it served.
    EXPECT_EQ(engine_->tickCursor, reinterpret_cast<KVEObject *>(a_));
    request(a_);
    kve_fwPump(engine_.get(), 0);
    const uint32_t served = fullSets(a_);
    // Starting after a, the walk meets no other waiting object before the list ends. It serves
    // nothing and resets the cursor, and the next tick starts from the head and finds a.
    kve_fwTick(engine_.get());
    EXPECT_EQ(fullSets(a_), served) << "the walk went on past a to the end";
    EXPECT_EQ(engine_->tickCursor, nullptr);
    kve_fwTick(engine_.get());
    EXPECT_EQ(fullSets(a_), served + 1);
}

TEST_F(DeferredSets, AnIdleTickLeavesTheObjectListAlone)
{
    // A wire is used as the cursor while nothing waits.
    KVEObject *cursor = reinterpret_cast<KVEObject *>(wire_);
    engine_->tickCursor = cursor;
    kve_fwTick(engine_.get());
    EXPECT_EQ(engine_->tickCursor, cursor) << "nothing waits: no walk, the cursor stays";
    EXPECT_TRUE(kvetest::setLog().empty());
}

TEST_F(DeferredSets, RequestsRaisedThroughThePackedWordAreCountedToo)
{
    // Writing member 6, the packed word, with the deferred bit set raises a request without a
    // pump; the tick below serves it.
    int32_t status = kve_fwSetValue(engine_.get(), KVE_MEMBER_ADDRESS(b_->objectId, 6),
                                    b_->packed | KVE_PACKED_DEFERRED_SET, 0, 0);
    ASSERT_EQ(status, KVE_OK);
    const uint32_t before = fullSets(b_);
    kve_fwTick(engine_.get());
    EXPECT_EQ(fullSets(b_), before + 1);
    // Destroying the engine brings the count of waiting Sets back to 0.
    kve_fwDestroy(engine_.get());
    EXPECT_EQ(engine_->pendingSets, 0u);
}

} // namespace layout_run_test
