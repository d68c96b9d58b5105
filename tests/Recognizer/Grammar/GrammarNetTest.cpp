// The grammar network record: nodes appended with their end markers renumbered, the index lists the compiler passes
// keep (sorted inserts, unique adds, removal, sorting with the start marker first), the compile error texts and the
// phone matching between two acoustic models.
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace grammar_net_test {

using search_fixtures::namesFixture;

// Both markers sit above every real node index; the sorting cases below show kReserved ordering
// before kStart when they are compared as plain numbers.
constexpr uint32_t kStart = GRAMMAR_START_MARKER;
constexpr uint32_t kReserved = GRAMMAR_RESERVED;

// A null list reads as empty whatever the count says, because the functions under test return null
// for a list they freed.
std::vector<uint32_t> listOf(const uint32_t *list, uint32_t count)
{
    return list == nullptr ? std::vector<uint32_t>{} : std::vector<uint32_t>(list, list + count);
}

// Copies the values into a block from the library's allocator, so functions that grow, shrink or
// free a list can take that block over.
uint32_t *dbList(const std::vector<uint32_t> &v)
{
    return search_fixtures::dbCopy(v);
}

// The end marker is the node count, so each append renumbers it in every successor list: for n =
// 2, node 0's list goes from {1} to {2} when node 1 is added.
TEST(GrammarNetwork, AppendedNodesMoveTheEndMarkerWithTheCount)
{
    for (uint32_t n : {1u, 2u, 5u}) {
        grammarNet *net = nullptr;
        for (uint32_t k = 0; k < n; ++k)
            net = addGrammarNode(net);
        ASSERT_NE(net, nullptr);
        EXPECT_EQ(net->nNodes, n);
        // Each node's label is an offset into the pool, where it holds a single zero byte.
        EXPECT_EQ(net->poolLength, n) << "one empty label per node";
        for (uint32_t k = 0; k < n; ++k) {
            const grammarNode &node = net->nodes[k];
            EXPECT_EQ(node.flags, GRAMMAR_EMPTY | GRAMMAR_TEXT);
            EXPECT_EQ(node.label, k);
            EXPECT_EQ(net->pool[node.label], 0);
            // A fresh node is both an entry node and an exit node.
            EXPECT_EQ(listOf(node.pred, node.nPred), std::vector<uint32_t>{kStart});
            EXPECT_EQ(listOf(node.succ, node.nSucc), std::vector<uint32_t>{n}) << "exit node " << k << " of " << n;
            EXPECT_EQ(node.minDur | node.maxDur | node.wordScore | node.garbage | node.prior, 0);
            EXPECT_EQ(node.real[0] + node.real[1] + node.real[2], 0.0);
        }
        freeGrammar(net);
    }
}

TEST(GrammarNetwork, AppendingKeepsLinksToRealNodes)
{
    grammarNet *net = addGrammarNode(addGrammarNode(nullptr));
    // node 0 -> node 1 -> end; node 0 also ends the network.
    net->nodes[0].succ = appendIndex(net->nodes[0].succ, net->nodes[0].nSucc, 1);
    ++net->nodes[0].nSucc;
    // Sorting turns node 0's list {2, 1} into {1, 2}, with the end marker 2 last.
    sortArcLists(net);
    ASSERT_EQ(listOf(net->nodes[0].succ, 2), (std::vector<uint32_t>{1, 2}));
    // Only the end marker moves, from 2 to 3; the link to real node 1 keeps its value.
    addGrammarNode(net);
    EXPECT_EQ(listOf(net->nodes[0].succ, 2), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(listOf(net->nodes[1].succ, 1), std::vector<uint32_t>{3});
    EXPECT_EQ(listOf(net->nodes[2].succ, 1), std::vector<uint32_t>{3});
    freeGrammar(net);
    // Freeing a null network is accepted.
    freeGrammar(nullptr);
}

TEST(GrammarNetwork, IndexListPrimitives)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> list;
        uint32_t value;
        std::vector<uint32_t> inserted; // insertSortedIndex
        std::vector<uint32_t> unique;   // addUniqueIndex
    };
    // The start marker sorts before every real index, and only addUniqueIndex drops a value that
    // is already present.
    const Case cases[] = {
        {"empty list", {}, 4, {4}, {4}},
        {"middle", {1, 3, 5}, 4, {1, 3, 4, 5}, {1, 3, 4, 5}},
        {"before all", {1, 3}, 0, {0, 1, 3}, {0, 1, 3}},
        {"after all", {1, 3}, 9, {1, 3, 9}, {1, 3, 9}},
        {"behind the start marker", {kStart, 2}, 1, {kStart, 1, 2}, {kStart, 1, 2}},
        {"start marker goes first", {1, 2}, kStart, {kStart, 1, 2}, {kStart, 1, 2}},
        {"present already", {1, 3, 5}, 3, {1, 3, 3, 5}, {1, 3, 5}},
    };
    for (const Case &c : cases) {
        const uint32_t count = uint32_t(c.list.size());
        // insertSortedIndex takes the count before the insert and does not report the new one, so
        // the result is read with count + 1.
        uint32_t *inserted = insertSortedIndex(dbList(c.list), count, c.value);
        EXPECT_EQ(listOf(inserted, count + 1), c.inserted) << c.what;
        dbFree(inserted);
        // addUniqueIndex updates this count through the pointer: it stays 3 for the "present
        // already" case.
        uint32_t unique = count;
        uint32_t *added = addUniqueIndex(dbList(c.list), &unique, c.value);
        EXPECT_EQ(listOf(added, unique), c.unique) << c.what;
        dbFree(added);
        uint32_t *appended = appendIndex(dbList(c.list), count, c.value);
        std::vector<uint32_t> expected = c.list;
        expected.push_back(c.value);
        EXPECT_EQ(listOf(appended, count + 1), expected) << c.what;
        dbFree(appended);
    }
}

TEST(GrammarNetwork, RemovingAnEntryKeepsTheOrderAndTheLastOneFreesTheList)
{
    // The third argument is the position to remove: removing position 1 of {7, 8, 9} leaves {7,
    // 9}.
    uint32_t *list = removeIndexAt(dbList({7, 8, 9}), 3, 1);
    EXPECT_EQ(listOf(list, 2), (std::vector<uint32_t>{7, 9}));
    list = removeIndexAt(list, 2, 1);
    EXPECT_EQ(listOf(list, 1), std::vector<uint32_t>{7});
    // Removing the only entry frees the block and returns null rather than an empty block.
    list = removeIndexAt(list, 1, 0);
    EXPECT_EQ(list, nullptr) << "a one-entry list is freed";
    uint32_t *kept = removeIndexAt(dbList({1, 2}), 2, 5);
    EXPECT_EQ(listOf(kept, 2), (std::vector<uint32_t>{1, 2})) << "a position past the list changes nothing";
    dbFree(kept);
}

TEST(GrammarNetwork, SortingPutsReservedValuesFirstInPredecessorLists)
{
    struct Case {
        std::vector<uint32_t> list;
        bool reservedFirst;
        std::vector<uint32_t> sorted;
    };
    // With reservedFirst, values at or above kReserved come first in ascending order, then real
    // indices. Without it, the whole list is sorted in plain ascending order.
    const Case cases[] = {
        {{3, 0, kStart, kReserved, 1}, true, {kReserved, kStart, 0, 1, 3}},
        {{3, 0, kStart, kReserved, 1}, false, {0, 1, 3, kReserved, kStart}},
        {{0, kStart}, true, {kStart, 0}},
        {{5}, true, {5}},
        {{2, 2, 1}, false, {1, 2, 2}},
    };
    for (const Case &c : cases) {
        std::vector<uint32_t> v = c.list;
        sortIndexList(v.data(), uint32_t(v.size()), c.reservedFirst);
        EXPECT_EQ(v, c.sorted) << "reservedFirst " << c.reservedFirst;
    }
    grammarNet *net = addGrammarNode(addGrammarNode(nullptr));
    grammarNode &n = net->nodes[1];
    // The post-increment passes the old count to appendIndex and raises nPred after the call.
    n.pred = appendIndex(n.pred, n.nPred++, 0);
    n.pred = appendIndex(n.pred, n.nPred++, kReserved);
    n.succ = appendIndex(n.succ, n.nSucc++, 0);
    // sortArcLists puts reserved values first in predecessor lists, but sorts successor lists
    // plainly: pred {kStart, 0, kReserved} becomes {kReserved, kStart, 0}, and succ {2, 0} becomes
    // {0, 2}.
    sortArcLists(net);
    EXPECT_EQ(listOf(n.pred, n.nPred), (std::vector<uint32_t>{kReserved, kStart, 0}));
    EXPECT_EQ(listOf(n.succ, n.nSucc), (std::vector<uint32_t>{0, 2}));
    freeGrammar(net);
}

TEST(CompileErrors, MessagesAreKeptUpTo1023Characters)
{
    struct Case {
        std::string message;
        std::string kept;
    };
    const std::string exact(1023, 'x');
    const std::string longer = std::string(1023, 'y') + "tail";
    // A 1027-character message keeps its first 1023 characters, and an empty one stays empty.
    const Case cases[] = {{exact, exact}, {longer, longer.substr(0, 1023)}, {"", ""}};
    for (const Case &c : cases) {
        grError e;
        clearGrError(&e);
        EXPECT_EQ(setGrError(&e, 32, "%s", c.message.c_str()), 0);
        EXPECT_EQ(e.code, 32u);
        EXPECT_EQ(std::string(e.text), c.kept) << c.message.size() << " characters";
    }
    grError e;
    // Called through a pointer: the compiler's check of format strings would refuse the empty one.
    int32_t (*const set)(grError *, uint32_t, const char *, ...) = setGrError;
    EXPECT_EQ(set(&e, 11, ""), 0);
    EXPECT_EQ(e.code, 11u);
    EXPECT_STREQ(e.text, "");
    // Each call replaces both the code and the text left by the previous one.
    setGrError(&e, 17, "%d", 3);
    EXPECT_STREQ(e.text, "3");
    clearGrError(&e);
    EXPECT_EQ(e.code, 0u);
    EXPECT_STREQ(e.text, "");
    // A null error record is accepted, and the call still returns 0.
    EXPECT_EQ(setGrError(nullptr, 5, "%s", "ignored"), 0);
}

TEST(CompileErrors, PhonesMatchByNameAcrossAcousticModels)
{
    nnNames *first = namesFixture({{"a", 1, 9}, {"b", 1, 9}, {"zz", 1, 9}, {".pau", 1, 9}}, {"u0", "u1", "u2", "u3"});
    // The phones are listed in a different order from the first model, so a phone found by name
    // usually has another index here: "a" is 0 in the first model and 2 in this one.
    nnNames *second = namesFixture({{"b", 1, 9}, {".pau", 1, 9}, {"a", 1, 9}}, {"v0", "v1", "v2"}, 0, 1);
    nnNames *models[2] = {first, second};
    struct Case {
        uint32_t a, phone, b, expected;
    };
    const Case cases[] = {
        {0, 0, 1, 2},  // "a"
        {0, 1, 1, 0},  // "b"
        {0, 2, 1, 1},  // "zz" has no match: the second model's boundary phone
        {0, 3, 1, 1},  // ".pau"
        {1, 2, 0, 0},  // back again
        {0, 2, 0, 2},  // the same model: unchanged
        {0, 99, 1, 1}, // a phone the first model lacks
    };
    for (const Case &c : cases)
        EXPECT_EQ(samePhoneName(models, c.a, c.phone, c.b), c.expected) << c.a << ":" << c.phone << " -> " << c.b;
    // Each fixture is freed separately, after every case that reads it.
    namesFree(first);
    namesFree(second);
}

} // namespace grammar_net_test
