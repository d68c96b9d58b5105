// The containers of the network rebuilds against the standard library's under long random runs of inserts and
// removals: id lists keep their ids and room as they grow and shrink, id sets hold what std::unordered_set holds
// while their buckets double and halve, and group tables gather nodes by key and find groups by member set.
#include "Recognizer/Grammar/GrammarSets.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

namespace grammar_sets_test {

// A run: the container grows towards peak and shrinks back to near empty, rounds times; drawn ids are below range,
// times spread (ids that are equal modulo a power of two share a bucket up to that many buckets).
struct SetRun {
    const char *what;
    uint32_t seed;
    uint32_t peak;
    uint32_t rounds;
    uint32_t range;
    uint32_t spread;
};

const SetRun kRuns[] = {
    {"a single id in and out", 1, 1, 4, 1, 1},
    {"few ids, many repeats", 2, 12, 6, 16, 1},
    {"up to a hundred ids", 3, 100, 3, 400, 1},
    {"up to three thousand ids", 4, 3000, 2, 20000, 1},
    {"ids in one bucket", 5, 300, 2, 600, 4096},
    {"ids at the top of the range", 6, 200, 2, 400, 0x00800000u},
};

void PrintTo(const SetRun &run, std::ostream *out)
{
    *out << run.what;
}

// Whether the next step of a run inserts: mostly inserts while growing, mostly removals while shrinking.
struct Phase {
    bool growing = true;
    uint32_t round = 0;
    bool insert(std::mt19937 &random, size_t size, const SetRun &run)
    {
        if (growing && size >= run.peak) {
            growing = false;
        } else if (!growing && size <= run.peak / 8) {
            growing = true;
            ++round;
        }
        return random() % 100 < (growing ? 75u : 25u);
    }
};

uint32_t drawId(std::mt19937 &random, const SetRun &run)
{
    return (random() % run.range) * run.spread;
}

class GrammarSetRuns : public testing::TestWithParam<SetRun> {};

// An id list is a growable array: append doubles a full room, removal moves the last id into the freed place and
// halves a room used under a quarter, and find gives the first place of an id.
TEST_P(GrammarSetRuns, IdListsKeepTheirIdsAndRoom)
{
    const SetRun &run = GetParam();
    std::mt19937 random(run.seed);
    idList list;
    ASSERT_TRUE(idListInit(&list));
    std::vector<uint32_t> model;
    uint32_t capacity = 1;
    Phase phase;
    for (uint32_t step = 0; phase.round < run.rounds; ++step) {
        if (phase.insert(random, model.size(), run) || model.empty()) {
            const uint32_t id = drawId(random, run);
            ASSERT_TRUE(idListAppend(&list, id));
            if (model.size() == capacity)
                capacity *= 2;
            model.push_back(id);
        } else {
            const auto k = static_cast<uint32_t>(random() % model.size());
            idListRemoveAt(&list, k);
            model[k] = model.back();
            model.pop_back();
            if (!model.empty() && model.size() * 4 < capacity)
                capacity /= 2;
        }
        ASSERT_EQ(list.count, model.size()) << run.what << ", step " << step;
        ASSERT_EQ(list.capacity, capacity) << run.what << ", step " << step;
        ASSERT_TRUE(std::equal(model.begin(), model.end(), list.ids)) << run.what << ", step " << step;
        const uint32_t probe = drawId(random, run);
        const auto at = std::find(model.begin(), model.end(), probe);
        EXPECT_EQ(idListFind(&list, probe), at == model.end() ? kIdNotFound : uint32_t(at - model.begin()))
            << run.what << ", step " << step;
    }
    idListFree(&list);
}

// The set's buckets as the rules give them: doubled before an insertion that finds the count at the bucket count,
// halved after a removal that leaves the count non-zero and under a quarter.
TEST_P(GrammarSetRuns, IdSetsHoldWhatAnUnorderedSetHolds)
{
    const SetRun &run = GetParam();
    std::mt19937 random(run.seed);
    idSet set;
    ASSERT_TRUE(idSetInit(&set));
    std::unordered_set<uint32_t> model;
    uint32_t sum = 0;
    uint32_t buckets = 1;
    Phase phase;
    for (uint32_t step = 0; phase.round < run.rounds; ++step) {
        const uint32_t id = drawId(random, run);
        const std::string where = std::string(run.what) + ", step " + std::to_string(step);
        if (phase.insert(random, model.size(), run)) {
            const bool added = model.insert(id).second;
            if (added && model.size() - 1 >= buckets)
                buckets *= 2;
            ASSERT_EQ(idSetInsert(&set, id), added ? 1 : 0) << where;
            sum += added ? id : 0;
        } else {
            // Mostly members, so that the set shrinks even when its ids are few among the range.
            const uint32_t gone = model.empty() || random() % 4 == 0
                                      ? id
                                      : *std::next(model.begin(), long(random() % model.size()));
            const bool removed = model.erase(gone) == 1;
            if (removed && !model.empty() && model.size() * 4 < buckets)
                buckets /= 2;
            ASSERT_EQ(idSetRemove(&set, gone), removed ? 1 : 0) << where;
            sum -= removed ? gone : 0;
        }
        ASSERT_EQ(set.count, model.size()) << where;
        ASSERT_EQ(set.sum, sum) << where;
        ASSERT_EQ(set.bucketCount, buckets) << where;
        const uint32_t probe = drawId(random, run);
        EXPECT_EQ(idSetContains(&set, probe), model.count(probe) == 1) << where;
    }
    // Every member once, in the bucket its hash names; empty buckets hold no array.
    std::unordered_set<uint32_t> members;
    for (uint32_t b = 0; b < set.bucketCount; ++b) {
        const idList &bucket = set.buckets[b];
        EXPECT_EQ(bucket.ids == nullptr, bucket.count == 0) << run.what << ", bucket " << b;
        for (uint32_t k = 0; k < bucket.count; ++k) {
            EXPECT_TRUE(members.insert(bucket.ids[k]).second) << run.what << ": " << bucket.ids[k] << " twice";
            EXPECT_EQ((bucket.ids[k] * 179u) & (set.bucketCount - 1), b) << run.what << ": " << bucket.ids[k];
        }
    }
    EXPECT_EQ(members, model) << run.what;
    // A set of the same members built afresh has its own bucket count, and is equal; one id off, it is not.
    idSet fresh;
    ASSERT_TRUE(idSetInit(&fresh));
    for (uint32_t id : model)
        ASSERT_EQ(idSetInsert(&fresh, id), 1);
    EXPECT_TRUE(idSetEqual(&set, &fresh)) << run.what;
    EXPECT_TRUE(idSetEqual(&fresh, &set)) << run.what;
    if (!model.empty()) {
        const uint32_t member = *model.begin();
        uint32_t stranger = member + 1;
        while (model.count(stranger) == 1)
            ++stranger;
        ASSERT_EQ(idSetRemove(&fresh, member), 1);
        ASSERT_EQ(idSetInsert(&fresh, stranger), 1);
        EXPECT_FALSE(idSetEqual(&set, &fresh)) << run.what;
        EXPECT_FALSE(idSetEqual(&fresh, &set)) << run.what;
    }
    idSetFree(&fresh);
    idSetFree(&set);
}

INSTANTIATE_TEST_SUITE_P(Runs, GrammarSetRuns, testing::ValuesIn(kRuns),
                         [](const testing::TestParamInfo<SetRun> &info) { return "Run" + std::to_string(info.index); });

// The fields a key is compared on; the real values are summed, not compared.
using KeyFields = std::tuple<uint32_t, uint16_t, uint16_t, int16_t, int16_t, int16_t, uint32_t, uint32_t>;

nodeKey keyOf(const KeyFields &f, double real)
{
    nodeKey key{};
    key.label = std::get<0>(f);
    key.acousticModel = std::get<1>(f);
    key.flags = std::get<2>(f);
    key.minDur = std::get<3>(f);
    key.prior = std::get<4>(f);
    key.wordScore = std::get<5>(f);
    key.wordLabel = std::get<6>(f);
    key.otherLabel = std::get<7>(f);
    key.real[0] = real;
    key.real[2] = -real;
    return key;
}

// Nodes added by key gather in one group per distinct key, numbered in the order the keys first came; a node added
// twice counts once; every group sums its members' indices and real values; collecting lists each group once, at
// its number.
TEST(GrammarGroupTables, NodesGatherByKey)
{
    std::mt19937 random(38);
    groupTable table;
    ASSERT_TRUE(groupTableInit(&table, GROUPS_BY_KEY));
    struct Expected {
        uint32_t number;
        std::set<uint32_t> members;
        double real = 0.0;
    };
    std::map<KeyFields, Expected> model;
    uint32_t buckets = 1;
    for (uint32_t step = 0; step < 5000; ++step) {
        // Keys differ in one field at a time, and share their label often, so equal labels meet unequal keys.
        KeyFields f{random() % 40, 0, 0, 0, 0, 0, kNone32, kNone32};
        switch (random() % 6) {
        case 0: std::get<1>(f) = 1; break;
        case 1: std::get<2>(f) = GRAMMAR_TEXT; break;
        case 2: std::get<3>(f) = 3; break;
        case 3: std::get<4>(f) = -1; break;
        case 4: std::get<6>(f) = 7; break;
        default: std::get<7>(f) = 0; break;
        }
        const uint32_t node = random() % 3000;
        const double real = double(random() % 100) / 4.0;
        auto it = model.find(f);
        if (it == model.end()) {
            if (model.size() >= buckets)
                buckets *= 2;
            it = model.emplace(f, Expected{uint32_t(model.size()), {}, 0.0}).first;
        }
        if (it->second.members.insert(node).second)
            it->second.real += real;
        const nodeKey key = keyOf(f, real);
        ASSERT_EQ(groupTableAddByKey(&table, &key, node), 1) << "step " << step;
        ASSERT_EQ(table.count, model.size()) << "step " << step;
        ASSERT_EQ(table.bucketCount, buckets) << "step " << step;
    }
    ptrList list;
    ASSERT_TRUE(ptrListInit(&list));
    ASSERT_TRUE(groupTableCollect(&list, &table));
    ASSERT_EQ(list.count, model.size());
    std::set<uint32_t> numbers;
    for (uint32_t k = 0; k < list.count; ++k) {
        const nodeGroup *g = list.items[k];
        EXPECT_EQ(g->number, k);
        const KeyFields f{g->key.label, g->key.acousticModel, g->key.flags,     g->key.minDur,
                          g->key.prior, g->key.wordScore,     g->key.wordLabel, g->key.otherLabel};
        const auto it = model.find(f);
        ASSERT_NE(it, model.end()) << "group " << k << " has a key never added";
        EXPECT_TRUE(numbers.insert(it->second.number).second) << "two groups for one key";
        uint32_t sum = 0;
        for (uint32_t m : it->second.members) {
            EXPECT_TRUE(idSetContains(&g->members, m)) << "group " << k << " misses " << m;
            sum += m;
        }
        EXPECT_EQ(g->members.count, it->second.members.size()) << "group " << k;
        EXPECT_EQ(g->memberSum, sum) << "group " << k;
        EXPECT_DOUBLE_EQ(g->key.real[0], it->second.real) << "group " << k;
        EXPECT_DOUBLE_EQ(g->key.real[2], -it->second.real) << "group " << k;
    }
    ptrListFree(&list, false);
    groupTableFree(&table, true);
}

// Grouping by key belongs to tables by key: a table by set refuses it, says so on standard error, and stays empty.
TEST(GrammarGroupTables, TableBySetRefusesNodesByKey)
{
    groupTable table;
    ASSERT_TRUE(groupTableInit(&table, GROUPS_BY_SET));
    const nodeKey key = keyOf(KeyFields{1, 0, 0, 0, 0, 0, kNone32, kNone32}, 0.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(groupTableAddByKey(&table, &key, 5), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot add by token; states organized by set!\n");
    EXPECT_EQ(table.count, 0u);
    groupTableFree(&table, true);
}

// A group of the members; roomy, its set first grows past them and shrinks back, keeping more buckets.
nodeGroup *groupOf(const std::vector<uint32_t> &members, bool roomy = false)
{
    const nodeKey key = keyOf(KeyFields{0, 0, 0, 0, 0, 0, kNone32, kNone32}, 0.0);
    nodeGroup *g = nodeGroupCreate(&key);
    const double none[3] = {0.0, 0.0, 0.0};
    for (uint32_t m : members)
        EXPECT_GE(nodeGroupAdd(g, m, none), 0);
    for (uint32_t k = 0; roomy && k < 40; ++k)
        EXPECT_EQ(nodeGroupAdd(g, 100 + k, none), 1);
    for (uint32_t k = 0; roomy && k < 40; ++k)
        EXPECT_EQ(nodeGroupRemove(g, 100 + k), 1);
    return g;
}

// A table by set finds a group by its members whatever order they came in and whatever room their set has, even
// among groups of equal member sums; an equal group takes the number of the one present. Removed groups are found no
// more, while the count keeps numbers unique. Merging inserts every group of another table.
TEST(GrammarGroupTables, GroupsAreFoundByMemberSet)
{
    std::mt19937 random(179);
    groupTable table;
    ASSERT_TRUE(groupTableInit(&table, GROUPS_BY_SET));
    std::map<std::set<uint32_t>, uint32_t> model;
    std::vector<nodeGroup *> owned;
    uint32_t buckets = 1;
    const auto insert = [&](const std::vector<uint32_t> &members, bool roomy, const std::string &where) {
        nodeGroup *g = groupOf(members, roomy);
        const std::set<uint32_t> key(members.begin(), members.end());
        const auto it = model.find(key);
        const bool isNew = it == model.end();
        if (table.count >= buckets)
            buckets *= 2;
        ASSERT_EQ(groupTableInsert(&table, g), isNew ? 1 : 0) << where;
        ASSERT_EQ(table.bucketCount, buckets) << where;
        if (isNew) {
            EXPECT_EQ(g->number, table.count - 1) << where;
            model.emplace(key, g->number);
            owned.push_back(g);
        } else {
            EXPECT_EQ(g->number, it->second) << where;
            nodeGroupFree(g);
        }
    };
    for (uint32_t step = 0; step < 3000; ++step) {
        // Small members, so that distinct sets often share their sum, and sets grown past their room and shrunk.
        std::vector<uint32_t> members;
        for (uint32_t k = random() % 6; k > 0; --k)
            members.push_back(random() % 12);
        std::shuffle(members.begin(), members.end(), random);
        insert(members, random() % 4 == 0, "step " + std::to_string(step));
        if (HasFatalFailure())
            return;
    }
    // Remove a third of the groups: each is gone, the others stay, and an equal group comes back under a new number.
    std::vector<nodeGroup *> removed;
    for (uint32_t k = 0; k < owned.size(); k += 3)
        removed.push_back(owned[k]);
    const uint32_t count = table.count;
    for (nodeGroup *g : removed) {
        EXPECT_EQ(groupTableRemove(&table, g), 1);
        EXPECT_EQ(groupTableRemove(&table, g), 0);
    }
    EXPECT_EQ(table.count, count);
    ptrList list;
    ASSERT_TRUE(ptrListInit(&list));
    ASSERT_TRUE(groupTableCollect(&list, &table));
    EXPECT_EQ(list.count, owned.size() - removed.size());
    for (uint32_t k = 0; k < list.count; ++k)
        EXPECT_EQ(std::count(removed.begin(), removed.end(), list.items[k]), 0) << "a removed group is listed";
    ptrListFree(&list, false);
    for (nodeGroup *g : removed) {
        std::set<uint32_t> members;
        for (uint32_t b = 0; b < g->members.bucketCount; ++b)
            for (uint32_t e = 0; e < g->members.buckets[b].count; ++e)
                members.insert(g->members.buckets[b].ids[e]);
        model.erase(members);
    }
    const uint32_t next = table.count;
    for (uint32_t k = 0; k < 3 && k < removed.size(); ++k) {
        std::vector<uint32_t> members;
        for (uint32_t b = 0; b < removed[k]->members.bucketCount; ++b)
            for (uint32_t e = 0; e < removed[k]->members.buckets[b].count; ++e)
                members.push_back(removed[k]->members.buckets[b].ids[e]);
        insert(members, false, "a removed group's members");
    }
    EXPECT_EQ(table.count, next + std::min<uint32_t>(3, uint32_t(removed.size())));
    insert({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, false, "twelve members");
    insert({11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, true, "twelve members again");
    // Merging: groups equal to present ones take their numbers, the others are numbered on.
    groupTable other;
    ASSERT_TRUE(groupTableInit(&other, GROUPS_BY_SET));
    nodeGroup *present = groupOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    nodeGroup *absent = groupOf({500, 501});
    ASSERT_EQ(groupTableInsert(&other, present), 1);
    ASSERT_EQ(groupTableInsert(&other, absent), 1);
    const uint32_t before = table.count;
    ASSERT_TRUE(groupTableMerge(&table, &other));
    EXPECT_EQ(present->number, model.at({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(absent->number, before);
    EXPECT_EQ(table.count, before + 1);
    groupTableFree(&other, false);
    nodeGroupFree(present);
    nodeGroupFree(absent);
    groupTableFree(&table, false);
    for (nodeGroup *g : owned)
        nodeGroupFree(g);
}

} // namespace grammar_sets_test
