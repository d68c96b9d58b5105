// The phone duration model: its two trees of phone-context sequences, lookups, insertion in phone order, averages
// filled from the children up, and models whose child lists are broken.
#include "Recognizer/Runtime/ContainerTypes.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"

namespace duration_test {

// Six phones give twelve roots: entries 0 to 5 head the first tree and entries 6 to 11 the second,
// so root e always has phone e % 6.
constexpr uint16_t PHONES = 6;
constexpr uint16_t NONE = NN_DURATION_NONE;

using Durations = network_holders::Held<nnDuration>;

class DurationModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every field but phoneCount stays zero, and the CRC that the model stores is later
        // checked against exactly these names.
        std::memset(&names, 0, sizeof names);
        names.phoneCount = PHONES;
        model.reset(nnDurationBuild(&names));
        ASSERT_NE(model, nullptr);
    }

    // The result of nnDurationSet is returned as is: the tests expect 1 when the sequence is
    // stored and 0 when it is refused. second picks the tree, 0 or 1.
    int32_t set(std::vector<uint16_t> phones, uint16_t minDur, uint16_t maxDur, int32_t second = 0)
    {
        return nnDurationSet(second, phones.data(), static_cast<uint32_t>(phones.size()), minDur, maxDur, model.get());
    }
    // Returns the entry index of the sequence in the chosen tree, or NN_DURATION_NOT_FOUND. It
    // only looks and never adds entries.
    uint32_t find(std::vector<uint16_t> phones, int32_t second = 0)
    {
        return nnDurationFind(second, phones.data(), static_cast<uint32_t>(phones.size()), model.get());
    }
    // A missing sequence fails the calling test and gives {0, 0}, so the comparison that follows
    // also fails.
    std::pair<uint16_t, uint16_t> durations(std::vector<uint16_t> phones)
    {
        const uint32_t e = find(std::move(phones));
        EXPECT_NE(e, NN_DURATION_NOT_FOUND);
        if (e == NN_DURATION_NOT_FOUND)
            return {0, 0};
        return {model->entries[e].minDuration, model->entries[e].maxDuration};
    }
    // children holds entry indices. Mapping them to phone ids in stored order shows the order in
    // which contexts are kept.
    std::vector<uint16_t> childPhones(uint32_t entry)
    {
        std::vector<uint16_t> ids;
        for (uint32_t c = 0; c < model->entries[entry].childCount; c++)
            ids.push_back(model->entries[model->entries[entry].children[c]].phoneId);
        return ids;
    }

    nnNames names;
    Durations model;
};

TEST_F(DurationModel, BuildsOneEmptyRootPerPhoneInEachTree)
{
    EXPECT_EQ(model->namesCrc, namesCrc(&names));
    EXPECT_EQ(model->phoneCount, PHONES);
    ASSERT_EQ(model->entryCount, 2u * PHONES);
    for (uint32_t e = 0; e < model->entryCount; e++) {
        SCOPED_TRACE(e);
        EXPECT_EQ(model->entries[e].phoneId, e % PHONES);
        EXPECT_EQ(model->entries[e].minDuration, NONE);
        EXPECT_EQ(model->entries[e].maxDuration, NONE);
        EXPECT_EQ(model->entries[e].childCount, 0);
    }
}

TEST_F(DurationModel, FindsRootsAndRefusesPhonesOutsideTheModel)
{
    struct Case {
        std::vector<uint16_t> phones;
        int32_t second;
        uint32_t entry;
    };
    // Entry 3 + 6 = 9 is phone 3's root in the second tree. {2, 4} is absent because find never
    // creates contexts. An empty sequence matches nothing.
    const Case cases[] = {
        {{3}, 0, 3},
        {{3}, 1, 3 + PHONES},
        {{0}, 1, PHONES},
        {{PHONES}, 0, NN_DURATION_NOT_FOUND},
        {{PHONES}, 1, NN_DURATION_NOT_FOUND},
        {{2, PHONES}, 0, NN_DURATION_NOT_FOUND},
        {{2, 4}, 0, NN_DURATION_NOT_FOUND}, // no such context yet
        {{}, 0, NN_DURATION_NOT_FOUND},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(find(c.phones, c.second), c.entry);
    }
    EXPECT_EQ(set({PHONES}, 1, 2), 0);
    EXPECT_EQ(set({1, PHONES}, 1, 2), 0);
    EXPECT_EQ(set({}, 1, 2), 0);
    // The count of 12 shows that none of the refused calls left a partial entry behind.
    EXPECT_EQ(model->entryCount, 2u * PHONES);
}

TEST_F(DurationModel, ContextsAreKeptInPhoneOrder)
{
    // The contexts are inserted as 5, 2, 4; the check below expects them stored as 2, 4, 5.
    ASSERT_EQ(set({3, 5}, 4, 10), 1);
    ASSERT_EQ(set({3, 2}, 6, 20), 1);
    ASSERT_EQ(set({3, 4}, 7, 9), 1);
    EXPECT_EQ(childPhones(3), (std::vector<uint16_t>{2, 4, 5}));
    EXPECT_EQ(durations({3, 5}), std::make_pair(uint16_t{4}, uint16_t{10}));
    EXPECT_EQ(durations({3, 2}), std::make_pair(uint16_t{6}, uint16_t{20}));
    EXPECT_EQ(durations({3, 4}), std::make_pair(uint16_t{7}, uint16_t{9}));
    EXPECT_EQ(durations({3}), std::make_pair(NONE, NONE));
    // The second tree keeps its own contexts.
    EXPECT_EQ(find({3, 5}, 1), NN_DURATION_NOT_FOUND);
    ASSERT_EQ(set({3, 5}, 1, 2, 1), 1);
    EXPECT_EQ(durations({3, 5}), std::make_pair(uint16_t{4}, uint16_t{10}));
    EXPECT_EQ(childPhones(3 + PHONES), (std::vector<uint16_t>{5}));
    // A longer sequence adds the entries on its way; setting again overwrites.
    ASSERT_EQ(set({1, 0, 2}, 3, 8), 1);
    EXPECT_NE(find({1, 0}), NN_DURATION_NOT_FOUND);
    EXPECT_EQ(durations({1, 0}), std::make_pair(NONE, NONE));
    ASSERT_EQ(set({1, 0, 2}, 5, 6), 1);
    EXPECT_EQ(durations({1, 0, 2}), std::make_pair(uint16_t{5}, uint16_t{6}));
    // Six entries are added: three contexts under phone 3, one in the second tree, and {1, 0} and
    // {1, 0, 2}. Setting {1, 0, 2} a second time adds nothing.
    EXPECT_EQ(model->entryCount, 2u * PHONES + 6);
    ASSERT_EQ(set({2}, 11, 12), 1);
    EXPECT_EQ(durations({2}), std::make_pair(uint16_t{11}, uint16_t{12}));
}

TEST_F(DurationModel, AveragesFillFromTheChildrenUp)
{
    ASSERT_EQ(set({3, 5}, 4, 10), 1);
    ASSERT_EQ(set({3, 2}, 6, 20), 1);
    // Sums above 16 bits: 40000 + 50000 and 60000 + 65534.
    ASSERT_EQ(set({1, 0}, 40000, 60000), 1);
    ASSERT_EQ(set({1, 4}, 50000, 65534), 1);
    // Grandchildren fill their parent first, which then counts for the root.
    ASSERT_EQ(set({2, 0, 1}, 10, 20), 1);
    ASSERT_EQ(set({2, 0, 5}, 21, 41), 1);
    ASSERT_EQ(set({2, 3}, 5, 10), 1);
    // An entry with durations of its own keeps them.
    ASSERT_EQ(set({4, 1}, 100, 200), 1);
    ASSERT_EQ(set({4}, 7, 8), 1);
    ASSERT_EQ(set({0, 1}, 9, 9, 1), 1);
    // Each empty entry gets the integer mean of its children. {3}: (4 + 6) / 2 = 5 and (10 + 20) /
    // 2 = 15. {1}: 90000 / 2 = 45000 and 125534 / 2 = 62767. {2, 0}: 31 / 2 = 15 and 61 / 2 = 30,
    // both truncated. {2} then averages (15, 30) with (5, 10) to get (10, 20).
    nnDurationFillAverages(model.get());
    struct Case {
        std::vector<uint16_t> phones;
        uint16_t minDur, maxDur;
    };
    const Case cases[] = {
        {{3}, 5, 15},
        {{1}, 45000, 62767},
        {{2, 0}, 15, 30},
        {{2}, 10, 20},
        {{4}, 7, 8},
        {{0}, NONE, NONE},
        {{5}, NONE, NONE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.phones[0]);
        EXPECT_EQ(durations(c.phones), std::make_pair(c.minDur, c.maxDur));
    }
    // Only the second tree holds {0, 1}, so only its root of phone 0 is filled. The first tree's
    // root of 0 stays NONE.
    const uint32_t secondRoot = find({0}, 1);
    EXPECT_EQ(model->entries[secondRoot].minDuration, 9);
    // Freeing a null model is expected to return without effect.
    nnDurationFree(nullptr);
}

// Child lists read from a file may point outside the entries or round a loop: lookups and averages stay inside.
TEST_F(DurationModel, BrokenChildListsAreNotFollowedOutOfTheModel)
{
    ASSERT_EQ(set({3, 5}, 4, 10), 1);
    ASSERT_EQ(set({3, 2}, 6, 20), 1);
    const uint32_t child = find({3, 5});
    // The children of root 3 are in phone order {2, 5}, so index 1 is the entry of {3, 5}.
    uint32_t *children = model->entries[3].children;
    const uint32_t saved = children[1];
    // entryCount is one past the last valid entry.
    children[1] = model->entryCount;
    EXPECT_EQ(find({3, 5}), NN_DURATION_NOT_FOUND);
    EXPECT_EQ(set({3, 5, 1}, 1, 1), 0);
    nnDurationFillAverages(model.get());
    // With one child index out of range, root 3 stays NONE, even though its child {3, 2} holds
    // durations.
    EXPECT_EQ(model->entries[3].minDuration, NONE);
    children[1] = saved;

    // The child of 3 lists 3 itself as its own child: the walk ends.
    model->entries[child].minDuration = NONE;
    model->entries[child].maxDuration = NONE;
    model->entries[child].children = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    model->entries[child].children[0] = child;
    model->entries[child].childCount = 1;
    nnDurationFillAverages(model.get());
    // Each step of the self-loop returns the same entry, so any number of repeated 5s resolves to
    // child.
    EXPECT_EQ(find({3, 5, 5, 5}), child);
    // Root 3 still averages {3, 2}'s minimum of 6 with whatever the looping child ended with,
    // using integer division.
    EXPECT_EQ(model->entries[3].minDuration, (6 + model->entries[child].minDuration) / 2);
}

} // namespace duration_test
