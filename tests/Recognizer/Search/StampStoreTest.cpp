// The back-trace stores: their two link forms, growth and widening with the links a decoder holds, the free-entry
// search, traced path records against a chain written out by hand, the fast decoder's mark and sweep against
// reachability computed here, and the pruning that makes room in a full fixed-size store.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <random>
#include <set>
#include <vector>

namespace stamp_store_test {

using search_fixtures::NetBuilder;

// One entry of a store as the test reads it from the raw arrays: its previous stamp, fields, kind and free bit.
struct StampView {
    uint32_t previous; // STAMP_NONE32 for none
    uint16_t id;
    uint16_t time;
    int16_t score;
    uint32_t kind;
    bool free;
};

StampView viewStamp(const stampStore *store, uint32_t i)
{
    if (store->link16 != nullptr) {
        const uint16_t link = store->link16[i];
        const uint32_t previous = (link & 0x7FFFu) == 0x7FFFu ? STAMP_NONE32 : link & 0x7FFFu;
        return {previous, store->id[i], store->time[i], store->score[i], STAMP_WORD, (link & 0x8000u) != 0};
    }
    const uint32_t link = store->link32[i];
    return {link & 0x0FFFFFFFu, store->id[i], store->time[i], store->score[i], (link >> 28) & 7u,
            (link & 0x80000000u) != 0};
}

// The entries reachable from link, following previous links, in a set.
std::set<uint32_t> reachable(const stampStore *store, uint32_t link)
{
    std::set<uint32_t> seen;
    uint32_t i = link;
    while (i < store->capacity && seen.insert(i).second)
        i = viewStamp(store, i).previous;
    return seen;
}

std::set<uint32_t> inUse(const stampStore *store)
{
    std::set<uint32_t> used;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        if (!viewStamp(store, i).free)
            used.insert(i);
    }
    return used;
}

// Fills a store (free of everything) with one chain 0 <- 1 <- 2 ... through addStamp, each stamp's id its index.
void fillWithChain(stampStore *store, const stampLinks *links)
{
    uint32_t previous = STAMP_NONE32;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        previous = addStamp(store, static_cast<uint16_t>(i), static_cast<uint16_t>(i % 1000), previous,
                            static_cast<int16_t>(-static_cast<int32_t>(i % 300)), STAMP_WORD, links, 0);
        ASSERT_EQ(previous, i);
    }
}

template <typename T> T *dbArray(const std::vector<T> &values)
{
    T *array = static_cast<T *>(dbMalloc(sizeof(T) * std::max<size_t>(values.size(), 1)));
    std::copy(values.begin(), values.end(), array);
    return array;
}

// ---- the two forms ----

struct FormCase {
    uint32_t capacity;
    int32_t allow16;
    bool narrow;
};

TEST(StampStoreForm, SixteenBitLinksOnlyWhenAllowedAndBelow32767)
{
    const FormCase cases[] = {{32766, 1, true}, {32767, 1, false}, {32766, 0, false}, {100, 1, true}, {1, 0, false}};
    for (const FormCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << " allow16 " << c.allow16);
        stampStore *store = newStampStore(100, c.capacity, c.allow16);
        ASSERT_NE(store, nullptr);
        EXPECT_EQ(store->capacity, c.capacity);
        EXPECT_EQ(store->growth, 100u);
        EXPECT_EQ(store->rover, 0u);
        EXPECT_EQ(store->link16 != nullptr, c.narrow);
        EXPECT_EQ(store->link32 != nullptr, !c.narrow);
        // A fresh store has every entry free, with previous 0.
        for (uint32_t i = 0; i < c.capacity; ++i) {
            if (c.narrow)
                ASSERT_EQ(store->link16[i], 0x8000u) << i;
            else
                ASSERT_EQ(store->link32[i], 0x80000000u) << i;
        }
        freeStampStore(store);
    }
}

TEST(StampStoreForm, EmptyStoreHasNoArraysAndReleaseEmptiesIt)
{
    stampStore *store = newStampStore(100, 0, 1);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->capacity, 0u);
    EXPECT_EQ(store->id, nullptr);
    EXPECT_EQ(store->link16, nullptr);
    EXPECT_EQ(store->link32, nullptr);
    // It grows on the first stamp when growing is allowed, and refuses otherwise.
    EXPECT_EQ(addStamp(store, 7, 3, STAMP_NONE32, -5, STAMP_WORD, nullptr, 0), STAMP_FULL);
    EXPECT_EQ(addStamp(store, 7, 3, STAMP_NONE32, -5, STAMP_WORD, nullptr, 1), 0u);
    EXPECT_EQ(store->capacity, 100u);
    EXPECT_EQ(addStamp(store, 8, 4, 0, -6, STAMP_WORD, nullptr, 1), 1u);
    EXPECT_EQ(viewStamp(store, 1).previous, 0u);

    resetStampStore(store, 0);
    EXPECT_EQ(store->capacity, 100u);
    EXPECT_EQ(store->rover, 0u);
    EXPECT_TRUE(inUse(store).empty());

    resetStampStore(store, 1);
    EXPECT_EQ(store->capacity, 0u);
    EXPECT_EQ(store->rover, 0u);
    EXPECT_EQ(store->id, nullptr);
    EXPECT_EQ(addStamp(store, 9, 5, STAMP_NONE32, 0, STAMP_WORD, nullptr, 1), 0u);
    freeStampStore(store);
    freeStampStore(nullptr);
}

// ---- growth and widening ----

TEST(StampStoreGrowth, GrowingBelow32767KeepsSixteenBits)
{
    stampStore *store = newStampStore(100, 100, 1);
    fillWithChain(store, nullptr);
    EXPECT_EQ(addStamp(store, 1, 2, 99, 3, STAMP_WORD, nullptr, 0), STAMP_FULL);
    EXPECT_EQ(addStamp(store, 1, 2, 99, 3, STAMP_WORD, nullptr, 1), 100u);
    EXPECT_EQ(store->capacity, 200u);
    EXPECT_NE(store->link16, nullptr);
    EXPECT_EQ(store->link16[150], 0xFFFFu); // new entries free
    EXPECT_EQ(reachable(store, 100).size(), 101u);
    freeStampStore(store);
}

// A decoder's link arrays in 16 bits, pointing into the store, with "none" spelled both ways a decoder may hold it.
struct HeldLinks {
    uint16_t *state16 = nullptr;
    uint32_t *state32 = nullptr;
    uint16_t *loop16 = nullptr;
    uint32_t *loop32 = nullptr;
    std::vector<uint16_t> stateBefore;
    std::vector<uint16_t> loopBefore;

    HeldLinks(uint32_t capacity, uint32_t states, uint32_t loops)
    {
        std::mt19937 random(11);
        for (uint32_t s = 0; s < states; ++s)
            stateBefore.push_back(s % 7 == 0    ? 32767
                                  : s % 11 == 0 ? 0xFFFF
                                                : static_cast<uint16_t>(random() % capacity));
        for (uint32_t s = 0; s < loops; ++s)
            loopBefore.push_back(s == 0 ? 32767 : static_cast<uint16_t>(random() % capacity));
        state16 = dbArray(stateBefore);
        loop16 = dbArray(loopBefore);
    }
    ~HeldLinks()
    {
        dbFree(state16);
        dbFree(state32);
        dbFree(loop16);
        dbFree(loop32);
    }
    stampLinks links()
    {
        return {&state16, &state32, static_cast<uint32_t>(stateBefore.size()), &loop16, &loop32,
                static_cast<uint32_t>(loopBefore.size())};
    }
    // Every held link names the same stamp as before; none (32767 and above) became 0xFFFFFFF.
    void expectWidened() const
    {
        ASSERT_EQ(state16, nullptr);
        ASSERT_EQ(loop16, nullptr);
        ASSERT_NE(state32, nullptr);
        ASSERT_NE(loop32, nullptr);
        for (size_t s = 0; s < stateBefore.size(); ++s)
            EXPECT_EQ(state32[s], stateBefore[s] >= 32767 ? STAMP_NONE32 : stateBefore[s]) << s;
        for (size_t s = 0; s < loopBefore.size(); ++s)
            EXPECT_EQ(loop32[s], loopBefore[s] >= 32767 ? STAMP_NONE32 : loopBefore[s]) << s;
    }
};

TEST(StampStoreGrowth, GrowingPast32766WidensAndEveryHeldLinkKeepsItsStamp)
{
    stampStore *store = newStampStore(100, 32700, 1);
    ASSERT_NE(store->link16, nullptr);
    HeldLinks held(32700, 40, 5);
    stampLinks links = held.links();
    fillWithChain(store, &links);
    std::vector<StampView> before;
    for (uint32_t i = 0; i < store->capacity; ++i)
        before.push_back(viewStamp(store, i));

    const uint32_t index = addStamp(store, 4321, 77, 32699, -12, STAMP_WORD, &links, 1);
    EXPECT_EQ(index, 32700u);
    EXPECT_EQ(store->capacity, 32800u);
    EXPECT_EQ(store->link16, nullptr);
    ASSERT_NE(store->link32, nullptr);
    for (uint32_t i = 0; i < 32700; ++i) {
        const StampView after = viewStamp(store, i);
        ASSERT_EQ(after.previous, before[i].previous) << i;
        ASSERT_EQ(after.id, before[i].id) << i;
        ASSERT_EQ(after.time, before[i].time) << i;
        ASSERT_EQ(after.score, before[i].score) << i;
        ASSERT_FALSE(after.free) << i;
    }
    EXPECT_EQ(viewStamp(store, 32700).previous, 32699u);
    for (uint32_t i = 32701; i < 32800; ++i)
        ASSERT_TRUE(viewStamp(store, i).free) << i;
    EXPECT_EQ(reachable(store, 32700).size(), 32701u);
    held.expectWidened();
    freeStampStore(store);
}

TEST(StampStoreGrowth, MarkerOrStateStampWidensSixteenBitStoreFirst)
{
    for (const uint32_t kind : {STAMP_MARKER, STAMP_STATE}) {
        SCOPED_TRACE(kind);
        stampStore *store = newStampStore(100, 50, 1);
        HeldLinks held(50, 9, 3);
        stampLinks links = held.links();
        const uint32_t word = addStamp(store, 3, 10, STAMP_NONE32, -1, STAMP_WORD, &links, 0);
        ASSERT_NE(store->link16, nullptr);
        const uint32_t other = addStamp(store, 4, 11, word, -2, kind, &links, 0);
        ASSERT_EQ(store->link16, nullptr);
        held.expectWidened();
        EXPECT_EQ(viewStamp(store, other).kind, kind);
        EXPECT_EQ(viewStamp(store, other).previous, word);
        EXPECT_EQ(viewStamp(store, word).kind, uint32_t{STAMP_WORD});
        EXPECT_EQ(viewStamp(store, word).previous, STAMP_NONE32);
        freeStampStore(store);
    }
}

// ---- the free-entry search ----

struct FreeSearchCase {
    const char *what;
    uint32_t rover;
    std::vector<uint32_t> freeEntries;
    std::vector<uint32_t> handedOut; // then STAMP_FULL
};

TEST(StampStoreFreeEntry, SearchRunsFromTheRoverThenFromZero)
{
    const FreeSearchCase cases[] = {
        {"free after the rover first", 4, {2, 5}, {5, 2}},
        {"the rover's own entry when free", 5, {1, 5, 6}, {5, 6, 1}},
        {"wraps to zero when nothing after the rover is free", 6, {0, 3}, {0, 3}},
        {"nothing free", 3, {}, {}},
    };
    for (const bool narrow : {true, false}) {
        for (const FreeSearchCase &c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << (narrow ? " (16-bit)" : " (32-bit)"));
            stampStore *store = newStampStore(100, 8, narrow ? 1 : 0);
            fillWithChain(store, nullptr);
            for (uint32_t i : c.freeEntries) {
                if (narrow)
                    store->link16[i] |= 0x8000u;
                else
                    store->link32[i] |= 0x80000000u;
            }
            store->rover = c.rover;
            for (uint32_t expected : c.handedOut) {
                EXPECT_EQ(addStamp(store, 1, 1, STAMP_NONE32, 0, STAMP_WORD, nullptr, 0), expected);
                EXPECT_EQ(store->rover, expected);
            }
            EXPECT_EQ(addStamp(store, 1, 1, STAMP_NONE32, 0, STAMP_WORD, nullptr, 0), STAMP_FULL);
            EXPECT_EQ(store->capacity, 8u);
            freeStampStore(store);
        }
    }
}

TEST(StampStoreFreeEntry, StoreThatMayNotGrowRefusesWhenFull)
{
    stampStore *store = newStampStore(0, 3, 0);
    fillWithChain(store, nullptr);
    EXPECT_EQ(addStamp(store, 1, 1, 2, 0, STAMP_WORD, nullptr, 0), STAMP_FULL);
    // A growth of 0 cannot make room either.
    EXPECT_EQ(addStamp(store, 1, 1, 2, 0, STAMP_WORD, nullptr, 1), STAMP_FULL);
    EXPECT_EQ(store->capacity, 3u);
    markStampsFree(store);
    EXPECT_TRUE(inUse(store).empty());
    EXPECT_EQ(viewStamp(store, 2).previous, 1u); // marking free keeps the links
    freeStampStore(store);
}

// ---- path records ----

TEST(PathRecord, ReserveCloneAndFree)
{
    pathRecord *record = newPathRecord(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->capacity, 0u);
    EXPECT_EQ(pathRecordReserve(record, 3), 0);
    EXPECT_EQ(record->capacity, 3u);
    EXPECT_EQ(pathRecordReserve(record, 2), 0);
    EXPECT_EQ(record->capacity, 3u);
    static char first[] = "first";
    static char second[] = "second";
    record->count = 2;
    record->total = -77;
    for (uint32_t i = 0; i < 2; ++i) {
        record->startFrame[i] = static_cast<uint16_t>(10 * i);
        record->endFrame[i] = static_cast<uint16_t>(10 * i + 10);
        record->score[i] = -100 - static_cast<int32_t>(i);
        record->stampId[i] = static_cast<uint16_t>(40 + i);
        record->id[i] = static_cast<uint16_t>(i);
    }
    record->name[0] = first;
    record->name[1] = second;
    record->nameOwnership = 2;

    pathRecord *copy = clonePathRecord(record);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->score, record->score);
    EXPECT_EQ(copy->count, 2u);
    EXPECT_EQ(copy->total, -77);
    for (uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(copy->startFrame[i], record->startFrame[i]);
        EXPECT_EQ(copy->endFrame[i], record->endFrame[i]);
        EXPECT_EQ(copy->score[i], record->score[i]);
        EXPECT_EQ(copy->stampId[i], record->stampId[i]);
        EXPECT_EQ(copy->id[i], record->id[i]);
        EXPECT_EQ(copy->name[i], record->name[i]); // borrowed names are shared as they are
    }
    freePathRecord(copy);

    // A record that owns its names hands the clone copies of its own, so each frees only its own.
    record->name[0] = static_cast<char *>(dbMalloc(6));
    std::memcpy(record->name[0], "owned", 6);
    record->name[1] = nullptr;
    record->nameOwnership = 1;
    copy = clonePathRecord(record);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->name[0], record->name[0]);
    EXPECT_STREQ(copy->name[0], "owned");
    EXPECT_EQ(copy->name[1], nullptr);
    freePathRecord(record);
    EXPECT_STREQ(copy->name[0], "owned");
    freePathRecord(copy);
    freePathRecord(nullptr);
    EXPECT_EQ(clonePathRecord(nullptr), nullptr);
}

// ---- tracing ----

// One stamp of a chain written out by hand, oldest first.
struct ChainStamp {
    uint16_t id;
    uint16_t time;
    int16_t score;
    uint32_t kind;
};

// What one record should hold: per entry id, start and end frame and score difference; and the total.
struct ExpectedEntry {
    uint16_t id;
    uint16_t start;
    uint16_t end;
    int32_t score;
};

void expectRecord(const pathRecord *record, const std::vector<ExpectedEntry> &entries, int32_t total)
{
    ASSERT_EQ(record->count, entries.size());
    EXPECT_GE(record->capacity, entries.size() + 1);
    for (size_t e = 0; e < entries.size(); ++e) {
        SCOPED_TRACE(e);
        EXPECT_EQ(record->id[e], entries[e].id);
        EXPECT_EQ(record->stampId[e], entries[e].id);
        EXPECT_EQ(record->startFrame[e], entries[e].start);
        EXPECT_EQ(record->endFrame[e], entries[e].end);
        EXPECT_EQ(record->score[e], entries[e].score);
    }
    EXPECT_EQ(record->total, total);
}

// Writes the chain into a store (oldest first, each stamp linking to the one before); the newest stamp's link.
uint32_t writeChain(stampStore *store, const std::vector<ChainStamp> &chain)
{
    uint32_t link = STAMP_NONE32;
    for (const ChainStamp &c : chain)
        link = addStamp(store, c.id, c.time, link, c.score, c.kind, nullptr, 1);
    return link;
}

// The records of one trace, freed with it; kinds given as initial capacities, -1 for a kind not wanted.
struct Records {
    pathRecord *kinds[PATH_KINDS] = {};
    explicit Records(std::initializer_list<int> capacities)
    {
        int k = 0;
        for (int capacity : capacities)
            kinds[k++] = capacity < 0 ? nullptr : newPathRecord(static_cast<uint32_t>(capacity));
    }
    ~Records()
    {
        for (pathRecord *r : kinds)
            freePathRecord(r);
    }
};

// A start stamp, two states, a word, a marker, a state, a second word: a path of 2 words as the frame update
// leaves it.
const std::vector<ChainStamp> kChain = {
    {65535, 0, 0, STAMP_WORD},  {12, 4, -40, STAMP_STATE}, {11, 9, -90, STAMP_STATE}, {3, 9, -90, STAMP_WORD},
    {1, 9, -90, STAMP_MARKER},  {10, 15, -150, STAMP_STATE}, {5, 15, -150, STAMP_WORD},
};

TEST(TraceStamps, KindsDifferencesAndTotalWithClockBase)
{
    stampStore *store = newStampStore(100, 20, 0);
    // Fill a few entries first so that the chain does not sit at indices 0, 1, 2, ...
    writeChain(store, {{1, 1, 1, STAMP_WORD}, {2, 2, 2, STAMP_WORD}});
    const uint32_t link = writeChain(store, kChain);
    Records trace({0, 1, 0, -1});
    pathRecord **records = trace.kinds;
    ASSERT_EQ(traceStamps(store, link, 0x7, records, nullptr, 20, 1000), 0);
    // Words: the start stamp, then the two words; each ends where the next word stamp starts, the last at frame 20;
    // scores become differences to the entry before.
    expectRecord(records[PATH_WORDS], {{65535, 0, 9, 0}, {3, 9, 15, -90}, {5, 15, 20, -60}}, -150 + 1000);
    expectRecord(records[PATH_MARKERS], {{1, 9, 20, -90}}, -90 + 1000);
    expectRecord(records[PATH_STATES], {{12, 4, 9, -40}, {11, 9, 15, -50}, {10, 15, 20, -60}}, -150 + 1000);
    freeStampStore(store);
}

TEST(TraceStamps, CumulativeBestIsAddedBackPerStampFrame)
{
    stampStore *store = newStampStore(100, 20, 0);
    const uint32_t link = writeChain(store, kChain);
    // The cumulative best per frame: frame f holds -1000 * f.
    std::vector<int32_t> cumulative(21);
    for (size_t f = 0; f < cumulative.size(); ++f)
        cumulative[f] = -1000 * static_cast<int32_t>(f);
    Records trace({4, -1, -1, -1});
    pathRecord **records = trace.kinds;
    ASSERT_EQ(traceStamps(store, link, 0x1, records, cumulative.data(), 20, 7), 0);
    // Absolute: 0, -90 - 9000, -150 - 15000.
    expectRecord(records[PATH_WORDS], {{65535, 0, 9, 0}, {3, 9, 15, -9090}, {5, 15, 20, -6060}}, -15150 + 7);
    freeStampStore(store);
}

TEST(TraceStamps, SixteenBitStoreReadsEveryStampAsAWord)
{
    stampStore *store = newStampStore(100, 20, 1);
    // Only word stamps go in (any other kind would widen the store); the record still takes every stamp as a word.
    std::vector<ChainStamp> chain = kChain;
    for (ChainStamp &c : chain)
        c.kind = STAMP_WORD;
    const uint32_t link = writeChain(store, chain);
    ASSERT_NE(store->link16, nullptr);
    Records trace({0, 0, 0, -1});
    pathRecord **records = trace.kinds;
    ASSERT_EQ(traceStamps(store, link, 0x7, records, nullptr, 16, 0), 0);
    expectRecord(records[PATH_WORDS],
                 {{65535, 0, 4, 0}, {12, 4, 9, -40}, {11, 9, 9, -50}, {3, 9, 9, 0}, {1, 9, 15, 0},
                  {10, 15, 15, -60}, {5, 15, 16, 0}},
                 -150);
    EXPECT_EQ(records[PATH_MARKERS]->count, 0u);
    EXPECT_EQ(records[PATH_STATES]->count, 0u);
    freeStampStore(store);
}

TEST(TraceStamps, UnwantedKindsAreLeftAloneAndNoLinkGivesEmptyRecords)
{
    stampStore *store = newStampStore(100, 20, 0);
    const uint32_t link = writeChain(store, kChain);
    Records trace({0, 0, 0, -1});
    pathRecord **records = trace.kinds;
    records[PATH_MARKERS]->count = 99;
    ASSERT_EQ(traceStamps(store, link, 0x5, records, nullptr, 20, 0), 0);
    EXPECT_EQ(records[PATH_WORDS]->count, 3u);
    EXPECT_EQ(records[PATH_MARKERS]->count, 99u);
    EXPECT_EQ(records[PATH_STATES]->count, 3u);
    ASSERT_EQ(traceStamps(store, STAMP_NONE32, 0x1, records, nullptr, 20, 5), 0);
    EXPECT_EQ(records[PATH_WORDS]->count, 0u);
    EXPECT_EQ(records[PATH_WORDS]->total, 5);
    freeStampStore(store);
}

// ---- the fast decoder's mark and sweep and pruning ----

// A decoder instance laid out by hand over a network: every table the stamp handling reads, from dbMalloc.
struct Decoder {
    searchfC *net = nullptr;
    fastSearch search{};

    Decoder(const NetBuilder &builder, uint32_t capacity, bool fixed, bool narrow)
    {
        net = builder.build();
        search.net = net;
        const uint32_t S = net->S;
        search.score = dbArray(std::vector<int16_t>(S, SEARCH_DEAD_SCORE));
        search.entryTime = dbArray(std::vector<uint16_t>(S, SEARCH_NOT_VISITED));
        const uint32_t loops = net->nLoopStates;
        search.loopScore = dbArray(std::vector<int16_t>(loops, SEARCH_DEAD_SCORE));
        search.loopEntryTime = dbArray(std::vector<uint16_t>(loops, SEARCH_NOT_VISITED));
        if (narrow) {
            search.link16 = dbArray(std::vector<uint16_t>(S, STAMP_NONE16));
            search.loopLink16 = dbArray(std::vector<uint16_t>(loops, STAMP_NONE16));
        } else {
            search.link32 = dbArray(std::vector<uint32_t>(S, STAMP_NONE32));
            search.loopLink32 = dbArray(std::vector<uint32_t>(loops, STAMP_NONE32));
        }
        search.stamps = newStampStore(100, capacity, narrow ? 1 : 0);
        search.fixedStore = fixed ? 1 : 0;
        search.clock = 50;
        search.beam = 1000;
        search.maxBeam = 1000;
        search.absFloor = -32000;
    }
    ~Decoder()
    {
        for (void *p : {static_cast<void *>(search.score), static_cast<void *>(search.entryTime),
                        static_cast<void *>(search.loopScore), static_cast<void *>(search.loopEntryTime),
                        static_cast<void *>(search.link16), static_cast<void *>(search.link32),
                        static_cast<void *>(search.loopLink16), static_cast<void *>(search.loopLink32)})
            dbFree(p);
        freeStampStore(search.stamps);
        freeSearchNet(net);
    }
    // A token in a state's own slot, or in a loop state's second slot.
    void setToken(uint32_t s, uint16_t time, int16_t score, uint32_t link)
    {
        place(search.entryTime, search.score, search.link16, search.link32, s, time, score, link);
    }
    void setSecondSlot(uint32_t s, uint16_t time, int16_t score, uint32_t link)
    {
        place(search.loopEntryTime, search.loopScore, search.loopLink16, search.loopLink32, s, time, score, link);
    }
    static void place(uint16_t *times, int16_t *scores, uint16_t *links16, uint32_t *links32, uint32_t s,
                      uint16_t time, int16_t score, uint32_t link)
    {
        times[s] = time;
        scores[s] = score;
        if (links16 != nullptr)
            links16[s] = link == STAMP_NONE32 ? STAMP_NONE16 : static_cast<uint16_t>(link);
        else
            links32[s] = link;
    }
    uint32_t link(uint32_t s) const
    {
        if (search.link16 != nullptr)
            return search.link16[s] >= 32767 ? STAMP_NONE32 : search.link16[s];
        return search.link32[s];
    }
    // A chain of n fresh stamps; its newest stamp's index.
    uint32_t chain(uint32_t n, uint16_t id)
    {
        uint32_t link = STAMP_NONE32;
        for (uint32_t i = 0; i < n; ++i)
            link = addStamp(search.stamps, id, search.clock, link, 0, STAMP_WORD, nullptr, 0);
        return link;
    }
};

// A chain of states S-1 -> S-2 -> ... -> 0, the highest a start state: every predecessor of s is s+1.
NetBuilder chainNet(uint32_t states)
{
    NetBuilder b;
    for (uint32_t s = 0; s < states; ++s)
        b.state(static_cast<uint16_t>(s % 5));
    for (uint32_t s = states; s-- > 1;)
        b.arc(s, s - 1);
    b.start(states - 1, 0);
    b.final(0);
    return b;
}

TEST(CollectStamps, MarksExactlyWhatLiveTokensAndTheKeptLinkReach)
{
    // A random network without loop states; tokens of every age around the clock; stamps linked at random, chains
    // sharing their elders and running into each other.
    std::mt19937 random(2024);
    for (int trial = 0; trial < 40; ++trial) {
        SCOPED_TRACE(trial);
        const uint32_t states = 5 + random() % 30;
        NetBuilder b;
        for (uint32_t s = 0; s < states; ++s)
            b.state(static_cast<uint16_t>(s % 5));
        for (uint32_t s = states; s-- > 1;)
            b.arc(s, static_cast<uint32_t>(random() % s));
        b.start(states - 1, 0);
        b.final(0);
        const bool narrow = trial % 2 == 0;
        Decoder d(b, 64, true, narrow);
        stampStore *store = d.search.stamps;
        for (uint32_t i = 0; i < store->capacity; ++i) {
            const uint32_t previous = i == 0 || random() % 4 == 0 ? STAMP_NONE32 : static_cast<uint32_t>(random() % i);
            addStamp(store, static_cast<uint16_t>(i), 1, previous, 0, STAMP_WORD, nullptr, 0);
        }
        const uint16_t clock = d.search.clock;
        const uint16_t times[] = {SEARCH_NOT_VISITED, static_cast<uint16_t>(clock - 7), clock,
                                  static_cast<uint16_t>(clock + 1), static_cast<uint16_t>(clock + 2)};
        for (uint32_t s = 0; s < states; ++s) {
            const uint32_t link = random() % 5 == 0 ? STAMP_NONE32 : static_cast<uint32_t>(random() % 64);
            d.setToken(s, times[random() % 5], -10, link);
        }
        const uint32_t skip = static_cast<uint32_t>(random() % (states + 1));
        const uint32_t keep = random() % 3 == 0 ? STAMP_NONE32 : static_cast<uint32_t>(random() % 64);

        // The rule: a token is live when entered no later than the clock, or the clock + 1 for states the sweep
        // has passed (below the one at work); the state at work holds no token of its own.
        std::set<uint32_t> expected = reachable(store, keep);
        for (uint32_t s = 0; s < states; ++s) {
            const uint32_t limit = s < skip ? clock + 1u : clock;
            const uint16_t time = d.search.entryTime[s];
            if (s == skip || time == SEARCH_NOT_VISITED || time > limit)
                continue;
            const std::set<uint32_t> r = reachable(store, d.link(s));
            expected.insert(r.begin(), r.end());
        }
        collectStamps(&d.search, skip, keep);
        EXPECT_EQ(inUse(store), expected);
    }
}

TEST(CollectStamps, LoopStateKeepsBothTokenSlotsWhilePassed)
{
    // Loop states 0 and 1 (1 enters from 0 and from itself), above them a chain into the loop.
    NetBuilder b;
    for (uint32_t s = 0; s < 4; ++s)
        b.state(static_cast<uint16_t>(s));
    b.arc(0, 0);
    b.arc(0, 1);
    b.arc(1, 1);
    b.arc(3, 2);
    b.arc(2, 0);
    b.nLoopStates = 2;
    b.start(3, 0);
    Decoder d(b, 16, true, false);
    const uint32_t firstOf0 = d.chain(2, 100);
    const uint32_t secondOf0 = d.chain(2, 101);
    const uint32_t firstOf1 = d.chain(2, 102);
    const uint32_t secondOf1 = d.chain(2, 103);
    const uint16_t clock = d.search.clock;
    d.setToken(0, clock, -5, firstOf0);
    d.setSecondSlot(0, clock + 1, -6, secondOf0);
    d.setToken(1, clock, -5, firstOf1);
    d.setSecondSlot(1, clock + 1, -6, secondOf1);

    // The sweep is at state 1: state 0 is passed, so both of its slots hold tokens (the own slot is still entered
    // from by state 1); state 1's own slot is still the previous frame's token; its second slot is not yet written.
    collectStamps(&d.search, 1, STAMP_NONE32);
    std::set<uint32_t> expected;
    for (uint32_t link : {firstOf0, secondOf0, firstOf1}) {
        const std::set<uint32_t> r = reachable(d.search.stamps, link);
        expected.insert(r.begin(), r.end());
    }
    EXPECT_EQ(inUse(d.search.stamps), expected);
}

// Pruning cases on a chain of states 0 .. 11, state 11 the start: tokens on states 0 .. 10 with the given scores.
struct PruneCase {
    const char *what;
    std::vector<int16_t> scores;         // states 0 .. 10
    std::vector<int16_t> stateFloor;      // empty: none
    std::vector<uint32_t> removed;        // states that lose their tokens
    std::vector<uint32_t> dead;           // of those, the ones left with a dead token
};

TEST(AddFastStamp, FullFixedStorePrunesTheLowerHalfOfTheMargins)
{
    // The level is the beam below the previous best (0 - 1000) unless a state floor is higher; the margin is the
    // score above it.
    std::vector<int16_t> spread; // -100 on state 0 up to 0 on state 10
    for (int16_t s = 0; s <= 10; ++s)
        spread.push_back(static_cast<int16_t>(-10 * (10 - s)));
    std::vector<int16_t> floors(12, -2000);
    floors[4] = -150;
    const PruneCase cases[] = {
        // All margins 900: the threshold lies one above, so every token goes; only state 10, entered from the start
        // state (score 0, not below the threshold's level -99), keeps a dead token.
        {"equal margins", std::vector<int16_t>(11, -100), {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {10}},
        // Margins 900 .. 1000: threshold 900 + 1 + 50, so scores -50 and below go; state 5 is entered from state 6,
        // which keeps -40.
        {"spread margins", spread, {}, {0, 1, 2, 3, 4, 5}, {5}},
        // One state's floor lifts its level to -150: margin 50 against 900 elsewhere, threshold 476; its level is
        // then 326, which its predecessor (-100) does not reach.
        {"a state floor", std::vector<int16_t>(11, -100), floors, {4}, {}},
    };
    for (const PruneCase &c : cases) {
        for (const bool narrow : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (narrow ? " (16-bit)" : " (32-bit)"));
            NetBuilder b = chainNet(12);
            b.stateFloor = c.stateFloor;
            Decoder d(b, 24, true, narrow);
            const uint16_t clock = d.search.clock;
            std::vector<uint32_t> links(12);
            // The start state holds the start stamp; states 0 .. 10 hold two stamps each of their own.
            links[11] = d.chain(1, 65535);
            d.setToken(11, clock, 0, links[11]);
            for (uint32_t s = 0; s <= 10; ++s) {
                links[s] = d.chain(2, static_cast<uint16_t>(s));
                d.setToken(s, clock, c.scores[s], links[s]);
            }
            d.chain(1, 999); // a stamp nothing holds any more
            ASSERT_EQ(inUse(d.search.stamps).size(), 24u);

            // A stamp made after the sweep has passed every state; it links to the start stamp.
            const uint32_t index = addFastStamp(&d.search, 77, clock, links[11], 0, STAMP_WORD, 12, 0);
            ASSERT_NE(index, STAMP_FULL);
            EXPECT_EQ(d.search.pruneCount, 1u);
            const std::set<uint32_t> removed(c.removed.begin(), c.removed.end());
            std::set<uint32_t> expectedInUse = reachable(d.search.stamps, links[11]);
            expectedInUse.insert(index);
            for (uint32_t s = 0; s <= 10; ++s) {
                SCOPED_TRACE(s);
                if (removed.count(s) == 0) {
                    EXPECT_EQ(d.search.score[s], c.scores[s]);
                    EXPECT_EQ(d.link(s), links[s]);
                    const std::set<uint32_t> r = reachable(d.search.stamps, links[s]);
                    expectedInUse.insert(r.begin(), r.end());
                    continue;
                }
                EXPECT_EQ(d.link(s), STAMP_NONE32);
                // A dead token of a state the sweep has passed is entered for the next frame.
                if (std::count(c.dead.begin(), c.dead.end(), s) != 0) {
                    EXPECT_EQ(d.search.entryTime[s], clock + 1);
                    EXPECT_EQ(d.search.score[s], SEARCH_DEAD_SCORE);
                } else {
                    EXPECT_EQ(d.search.entryTime[s], SEARCH_NOT_VISITED);
                }
            }
            // The start state is never pruned.
            EXPECT_EQ(d.link(11), links[11]);
            EXPECT_EQ(viewStamp(d.search.stamps, index).previous, links[11]);
            EXPECT_EQ(inUse(d.search.stamps), expectedInUse);
        }
    }
}

TEST(AddFastStamp, StoreTooSmallForOneLivePathDropsTheStampAndEnds)
{
    // Two entries, both on the chain the entering token comes from: pruning the one token holding them cannot
    // free them, and the next round finds nothing to prune.
    Decoder d(chainNet(4), 2, true, false);
    const uint32_t held = d.chain(2, 5);
    d.setToken(2, d.search.clock, -20, held);
    EXPECT_EQ(addFastStamp(&d.search, 9, d.search.clock, held, -20, STAMP_STATE, 1, 0), STAMP_FULL);
    EXPECT_EQ(d.search.pruneCount, 2u);
    EXPECT_EQ(d.search.entryTime[2], SEARCH_NOT_VISITED);
    EXPECT_EQ(inUse(d.search.stamps), reachable(d.search.stamps, held));

    // With no token at all to prune, one round ends it.
    Decoder bare(chainNet(4), 2, true, false);
    const uint32_t kept = bare.chain(2, 5);
    EXPECT_EQ(addFastStamp(&bare.search, 9, bare.search.clock, kept, -20, STAMP_WORD, 1, 0), STAMP_FULL);
    EXPECT_EQ(bare.search.pruneCount, 1u);
}

TEST(AddFastStamp, CollectionAloneMakesRoomWithoutLosingTokens)
{
    // The store is full only of stamps no token holds any more: the round finds nothing to prune, but the
    // collection before it made room, so the stamp goes in.
    Decoder d(chainNet(4), 4, true, false);
    d.chain(4, 1);
    EXPECT_NE(addFastStamp(&d.search, 9, d.search.clock, STAMP_NONE32, 0, STAMP_WORD, 0, 0), STAMP_FULL);
    EXPECT_EQ(d.search.pruneCount, 1u);
}

TEST(AddFastStamp, GrowableStoreGrowsAndWidensTheDecoderLinks)
{
    // A decoder with a loop state, its store in 16 bits just below the limit and full: the next stamp grows it
    // past 32766, and every token link, in both slots, still names its stamp.
    NetBuilder b = chainNet(6);
    b.arc(0, 0);
    b.nLoopStates = 1;
    Decoder d(b, 32700, false, true);
    const uint32_t tail = d.chain(32700, 3);
    const uint16_t clock = d.search.clock;
    const uint32_t held[6] = {5, 1000, 20000, 32698, tail, STAMP_NONE32};
    for (uint32_t s = 0; s < 6; ++s)
        d.setToken(s, clock, -1, held[s]);
    d.setSecondSlot(0, clock + 1, -2, 31000);
    const uint32_t index = addFastStamp(&d.search, 4, clock, tail, -3, STAMP_WORD, 1, 0);
    EXPECT_EQ(index, 32700u);
    EXPECT_EQ(d.search.pruneCount, 0u);
    EXPECT_EQ(d.search.stamps->capacity, 32800u);
    ASSERT_EQ(d.search.link16, nullptr);
    ASSERT_EQ(d.search.loopLink16, nullptr);
    for (uint32_t s = 0; s < 6; ++s)
        EXPECT_EQ(d.search.link32[s], held[s]) << s;
    EXPECT_EQ(d.search.loopLink32[0], 31000u);
    EXPECT_EQ(viewStamp(d.search.stamps, index).previous, tail);
}

} // namespace stamp_store_test
