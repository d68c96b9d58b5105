// Names objects: the checksums against a bit-serial model written from their description, what each of them covers,
// the copies between the two stored forms, table simplification, joining two objects, the check applied to objects
// read from files, and the completion of scores and marks over the id space.
#include <kve/kve_recognizer_names.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "support/PythonOracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"
#include "Recognizer/ObjectFileRoundTrip.h"

namespace names_test {

// One entry as the tests describe it. build() copies the name's offset, the four values and the A
// and B lists into either record form, and copies t and type only into the current form.
struct EntryPlan {
    std::string name;
    std::array<uint16_t, 4> values{};
    // Each list becomes a block of its own with its length as the count. An empty list becomes a
    // null pointer with a count of 0.
    std::vector<uint16_t> a, b, t;
    int16_t type = NAMES_ENTRY_PLAIN;
};

// One map. Its three numbers are copied as they are. In the combine tests, first behaves as an
// entry index.
struct MapPlan {
    std::string name; // stored as the offset of this name in text A
    uint16_t first, second, third;
};

// A whole object to be built by current() or earlier(). Fields the test leaves alone stay zero or
// empty.
struct NamesPlan {
    std::vector<EntryPlan> entries;
    std::vector<MapPlan> maps;
    std::vector<std::string> extraNames; // names in text A that no entry carries
    uint16_t extraValue = 0;
    // This is both the phone count and the number of generated phone values. The id space is laid
    // out as network ids, then aliases from firstAlias, then trailing ids, then group ids, all
    // below this count.
    uint16_t phones = 0;
    std::string textB;
    // These become aliasTable with aliasCount. Alias id firstAlias + i stands for aliasTable[i].
    std::vector<uint16_t> aliases;
    uint16_t firstAlias = 0;
    uint16_t trailing = 0;
};

using Names = network_holders::Held<nnNames>;
using OldNames = network_holders::Held<nn_descript2>;

// A recognizer block holding the values; null for none.
template <typename T>
T *block(const std::vector<T> &values)
{
    // An empty vector gives null rather than a zero-byte block. That way every count of 0 is
    // paired with an absent pointer, as the copy test expects.
    if (values.empty())
        return nullptr;
    // The block comes from dbMalloc, like every other block of the record, so the holders can
    // release the record whole.
    T *out = static_cast<T *>(dbMalloc(values.size() * sizeof(T)));
    std::memcpy(out, values.data(), values.size() * sizeof(T));
    return out;
}

// Text A: the entries' names, then the extra names, each NUL-terminated.
std::vector<uint8_t> textA(const NamesPlan &plan)
{
    // For smallPlan this gives ".pau\0ah\0unused\0", 15 bytes, with names at offsets 0, 5 and 8.
    std::vector<uint8_t> text;
    auto add = [&](const std::string &name) {
        text.insert(text.end(), name.begin(), name.end());
        text.push_back(0);
    };
    for (const EntryPlan &e : plan.entries)
        add(e.name);
    for (const std::string &name : plan.extraNames)
        add(name);
    return text;
}

// Returns the offset of the first name equal to name, or -1 if none matches or the text is empty.
// The text must end in a NUL, because each step measures a name with strlen.
int32_t offsetOf(const std::vector<uint8_t> &text, const std::string &name)
{
    // Each step moves past the name and its terminator. From offset 0 in smallPlan's text, the
    // walk visits 5 and then 8.
    for (size_t at = 0; at < text.size(); at += std::strlen(reinterpret_cast<const char *>(text.data()) + at) + 1) {
        if (name == reinterpret_cast<const char *>(text.data()) + at)
            return static_cast<int32_t>(at);
    }
    return -1;
}

// A record of either form built in recognizer blocks, as a reader would hand it over.
template <typename Record>
Record *build(const NamesPlan &plan)
{
    using Entry = std::remove_pointer_t<decltype(Record::entries)>;
    // The record is zeroed by assigning Record{}, so every field the plan does not set starts as
    // zero or null.
    Record *r = static_cast<Record *>(dbMalloc(sizeof(Record)));
    *r = Record{};
    const std::vector<uint8_t> text = textA(plan);
    r->entryCount = static_cast<uint16_t>(plan.entries.size());
    // Entries are assembled in a local vector and then copied into one recognizer block, so the
    // record owns a single entries block.
    std::vector<Entry> entries(plan.entries.size());
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const EntryPlan &s = plan.entries[i];
        Entry &e = entries[i];
        e.countA = static_cast<uint16_t>(s.a.size());
        e.countB = static_cast<uint16_t>(s.b.size());
        e.value0 = s.values[0];
        e.value1 = s.values[1];
        e.value2 = s.values[2];
        e.value3 = s.values[3];
        e.nameOffset = offsetOf(text, s.name);
        e.arrayA = block(s.a);
        e.arrayB = block(s.b);
        // Only the current form has an entry type and a T list. if constexpr keeps the earlier
        // form compiling without those fields.
        if constexpr (std::is_same_v<Entry, nnNamesEntry>) {
            e.entryType = s.type;
            e.countT = static_cast<uint32_t>(s.t.size());
            e.arrayT = block(s.t);
        }
    }
    r->entries = block(entries);
    std::vector<nnNamesMap> maps;
    for (const MapPlan &m : plan.maps)
        maps.push_back({offsetOf(text, m.name), m.first, m.second, m.third});
    r->mapCount = static_cast<uint16_t>(maps.size());
    r->maps = block(maps);
    r->textALength = static_cast<uint32_t>(text.size());
    r->textA = block(text);
    r->extraValue = plan.extraValue;
    r->phoneCount = plan.phones;
    // Phone value i is i*7-3, so 4 phones give -3, 4, 11 and 18. The copy test checks 18. For i of
    // 0, the unsigned product wraps, and the cast back to int32_t gives -3.
    std::vector<int32_t> phoneValues(plan.phones);
    for (size_t i = 0; i < phoneValues.size(); ++i)
        phoneValues[i] = static_cast<int32_t>(i * 7 - 3);
    r->phoneValues = block(phoneValues);
    r->textBLength = static_cast<uint32_t>(plan.textB.size());
    // The bytes of text B are copied as uint8_t. An empty text B gives a null pointer and length
    // 0.
    r->textB = block(std::vector<uint8_t>(plan.textB.begin(), plan.textB.end()));
    r->aliasCount = static_cast<uint16_t>(plan.aliases.size());
    r->aliasTable = block(plan.aliases);
    r->firstAliasId = plan.firstAlias;
    r->trailingIdCount = plan.trailing;
    return r;
}

// Builds the current form and hands it to a holder that owns it for the rest of the scope.
Names current(const NamesPlan &plan)
{
    return Names(build<nnNames>(plan));
}

// Builds the earlier form, whose entries have no type and no T list.
OldNames earlier(const NamesPlan &plan)
{
    return OldNames(build<nn_descript2>(plan));
}

// For example, {5, 6} gives "[5,6]" and an empty list gives "[]".
std::string jsonList(const std::vector<uint16_t> &values)
{
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i)
        out += (i != 0 ? "," : "") + std::to_string(values[i]);
    return out + "]";
}

// The object as the checksum model reads it.
std::string json(const NamesPlan &plan)
{
    // The JSON holds the phone count, the bytes of text B, each entry as its four values followed
    // by the A, B and T lists, and each map as [0,first,second,third]. Names, aliases, extraValue
    // and the entry types are not written.
    std::string out = "{\"phones\":" + std::to_string(plan.phones) + ",\"textB\":[";
    for (size_t i = 0; i < plan.textB.size(); ++i)
        out += (i != 0 ? "," : "") + std::to_string(static_cast<uint8_t>(plan.textB[i]));
    out += "],\"entries\":[";
    for (size_t i = 0; i < plan.entries.size(); ++i) {
        const EntryPlan &e = plan.entries[i];
        out += (i != 0 ? ",[" : "[");
        for (uint16_t v : e.values)
            out += std::to_string(v) + ",";
        out += jsonList(e.a) + "," + jsonList(e.b) + "," + jsonList(e.t) + "]";
    }
    out += "],\"maps\":[";
    for (size_t i = 0; i < plan.maps.size(); ++i) {
        const MapPlan &m = plan.maps[i];
        // A map's name offset is always written as 0, whatever it is in the record.
        out += (i != 0 ? ",[0," : "[0,") + std::to_string(m.first) + "," + std::to_string(m.second) + "," +
               std::to_string(m.third) + "]";
    }
    return out + "]}";
}

// The model's plain and speaker-record checksums of each object, in order.
std::vector<uint32_t> modelChecksums(const std::vector<NamesPlan> &plans)
{
    // All objects go to the oracle in a single run, one JSON argument each. The reply is read as
    // two numbers per object, plain first.
    std::vector<std::string> args;
    for (const NamesPlan &s : plans)
        args.push_back(json(s));
    std::vector<uint32_t> out;
    for (double v : kvetest::runOracle("names_crc.py", args))
        out.push_back(static_cast<uint32_t>(v));
    return out;
}

std::vector<uint16_t> randomUnits(std::mt19937 &rng, size_t most)
{
    // The length falls between 0 and most inclusive, so empty lists, and the null blocks that come
    // with them, occur often.
    std::vector<uint16_t> units(rng() % (most + 1));
    for (uint16_t &u : units)
        u = static_cast<uint16_t>(rng());
    return units;
}

NamesPlan randomPlan(std::mt19937 &rng)
{
    NamesPlan plan;
    // Between 0 and 6 entries. Each name is "s" plus its index plus 0 to 3 'x's, so no two names
    // are equal.
    const size_t entries = rng() % 7;
    for (size_t i = 0; i < entries; ++i) {
        EntryPlan e;
        e.name = "s" + std::to_string(i) + std::string(rng() % 4, 'x');
        for (uint16_t &v : e.values)
            v = static_cast<uint16_t>(rng());
        e.a = randomUnits(rng, 5);
        e.b = randomUnits(rng, 5);
        e.t = randomUnits(rng, 6);
        // Only entries that have T values are marked as table entries. This keeps type and list in
        // step.
        e.type = e.t.empty() ? NAMES_ENTRY_PLAIN : NAMES_ENTRY_TABLES;
        plan.entries.push_back(e);
    }
    // Every map names "m". Only the extra names hold "m", so each map's offset resolves to the
    // same place, after the entries' names.
    plan.extraNames = {"m"};
    const size_t maps = rng() % 5;
    for (size_t i = 0; i < maps; ++i) {
        // One value in three is zero, so the speaker checksum leaves some maps out.
        auto value = [&] { return static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng()); };
        plan.maps.push_back({"m", static_cast<uint16_t>(rng()), value(), value()});
    }
    // The phone count is random up to 65535. It sets how many phone values are built. No aliases
    // or trailing ids are added.
    plan.phones = static_cast<uint16_t>(rng());
    plan.textB.resize(rng() % 9);
    for (char &c : plan.textB)
        c = static_cast<char>(rng());
    plan.extraValue = static_cast<uint16_t>(rng());
    return plan;
}

// Two entries with lists, one alias, a text B and maps: a small object of every part.
NamesPlan smallPlan()
{
    // Its id space fills the phone count exactly. Ids 0 and 1 are network ids, 2 is the alias of 1
    // (firstAlias 2, one alias) and 3 is the trailing id: 2 + 1 + 1 = 4.
    NamesPlan plan;
    plan.entries = {{".pau", {1, 2, 3, 4}, {5, 6}, {7}, {}, NAMES_ENTRY_PLAIN},
                    {"ah", {9, 10, 11, 12}, {}, {13, 14, 15}, {}, NAMES_ENTRY_PLAIN}};
    plan.maps = {{"ah", 1, 2, 3}, {".pau", 0, 0, 4}};
    plan.extraNames = {"unused"};
    plan.extraValue = 77;
    plan.phones = 4;
    plan.textB = "model";
    plan.aliases = {1};
    plan.firstAlias = 2;
    plan.trailing = 1;
    return plan;
}

// A null pointer gives an empty vector whatever the count, which matches how block() stores empty
// lists.
std::vector<uint16_t> units(const uint16_t *values, size_t count)
{
    return values == nullptr ? std::vector<uint16_t>{} : std::vector<uint16_t>(values, values + count);
}

std::string nameAt(const nnNames &names, int32_t offset)
{
    // Nothing is bounds-checked here. The offset must point at a NUL-terminated name inside text
    // A.
    return reinterpret_cast<const char *>(names.textA) + offset;
}

TEST(NamesChecksum, EmptyObjectGivesZeroAndTextBAbcGivesItsKnownValue)
{
    NamesPlan plan;
    Names empty = current(plan);
    // With no entries, no maps and no text B, both checksums are zero.
    EXPECT_EQ(namesCrc(empty.get()), 0u);
    EXPECT_EQ(namesCrcEx(empty.get()), 0u);
    plan.textB = "abc";
    Names abc = current(plan);
    // A text B alone moves the checksum. The plain and speaker checksums agree because there are
    // no maps.
    EXPECT_EQ(namesCrc(abc.get()), 0xE0A343F8u);
    EXPECT_EQ(namesCrcEx(abc.get()), 0xE0A343F8u);
}

TEST(NamesChecksum, RandomObjectsFollowTheBitSerialModel)
{
    // The fixed seed makes the 60 objects the same on every run, so the oracle's answers can be
    // compared one by one.
    std::mt19937 rng(35);
    std::vector<NamesPlan> plans;
    for (int i = 0; i < 60; ++i)
        plans.push_back(randomPlan(rng));
    const std::vector<uint32_t> expected = modelChecksums(plans);
    ASSERT_EQ(expected.size(), 2 * plans.size());
    int differing = 0;
    for (size_t i = 0; i < plans.size(); ++i) {
        SCOPED_TRACE(json(plans[i]));
        Names names = current(plans[i]);
        EXPECT_EQ(namesCrc(names.get()), expected[2 * i]);
        EXPECT_EQ(namesCrcEx(names.get()), expected[2 * i + 1]);
        // The two checksums differ only when a map is handled differently by the speaker checksum.
        // randomPlan zeroes some map values to bring that about.
        differing += expected[2 * i] != expected[2 * i + 1];
    }
    EXPECT_GT(differing, 10); // the speaker checksum's own path was exercised
}

TEST(NamesChecksum, SpeakerChecksumEqualsThePlainOneWhenEveryMapIsFull)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 20; ++i) {
        NamesPlan plan = randomPlan(rng);
        for (MapPlan &m : plan.maps) {
            // Bit 0 of second and bit 8 of third are forced on, so both values are nonzero for
            // every map. None of the zeros randomPlan can produce remain.
            m.second = static_cast<uint16_t>(m.second | 1);
            m.third = static_cast<uint16_t>(m.third | 0x100);
        }
        Names names = current(plan);
        EXPECT_EQ(namesCrcEx(names.get()), namesCrc(names.get()));
    }
}

TEST(NamesChecksum, TextAAndEachEntrysSecondValueAreNotCovered)
{
    const NamesPlan plan = smallPlan();
    Names names = current(plan);
    const uint32_t crc = namesCrc(names.get());
    const uint32_t crcEx = namesCrcEx(names.get());
    // The blocks are edited in place through the holder. This changes text A's first name and both
    // entries' second value without rebuilding.
    names->textA[0] = 'X';
    names->entries[0].value1 = 999;
    names->entries[1].value1 = 0;
    EXPECT_EQ(namesCrc(names.get()), crc);
    EXPECT_EQ(namesCrcEx(names.get()), crcEx);
    // Each covered value does move it.
    names->entries[1].value2 = static_cast<uint16_t>(names->entries[1].value2 + 1);
    EXPECT_NE(namesCrc(names.get()), crc);
}

TEST(NamesChecksum, ObjectReadBackFromAnObjectFileKeepsItsChecksum)
{
    std::mt19937 rng(11);
    qhvSession_t *session = qhvSessionCreate();
    ASSERT_NE(session, nullptr);
    for (int i = 0; i < 5; ++i) {
        NamesPlan plan = randomPlan(rng);
        // The first round uses smallPlan, so aliases, trailing ids and table-free lists of every
        // kind go through the file. The random plans have no aliases.
        if (i == 0)
            plan = smallPlan();
        const network_holders::Held<nnNames> record(build<nnNames>(plan));
        // The record is written under the type name "nn/descript3" and read back. The read object
        // is found at list->object->instance.
        const object_file_round_trip::ReadBack list =
            object_file_round_trip::throughObjectFile(session, "nn/descript3", record.get());
        ASSERT_NE(list, nullptr) << qhvGetLastError(session);
        const nnNames *read = static_cast<const nnNames *>(list->object->instance);
        EXPECT_EQ(namesValid(read), 1);
        EXPECT_EQ(namesCrc(read), namesCrc(record.get()));
        EXPECT_EQ(namesCrcEx(read), namesCrcEx(record.get()));
    }
    qhvSessionDestroy(session);
}

TEST(NamesCopy, EarlierFormBecomesPlainEntriesOverTheSameChecksumUnits)
{
    NamesPlan plan = smallPlan();
    // A third entry with every list empty checks that zero-count arrays stay null after the copy.
    plan.entries.push_back({"ih", {20, 21, 22, 23}, {}, {}, {}, NAMES_ENTRY_PLAIN});
    OldNames old = earlier(plan);
    Names copy(namesCopy(old.get()));
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(copy->entryCount, 3);
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const nnNamesEntry &e = copy->entries[i];
        EXPECT_EQ(e.entryType, NAMES_ENTRY_PLAIN);
        EXPECT_EQ(e.countT, 0u);
        EXPECT_EQ(e.arrayT, nullptr);
        EXPECT_EQ(units(e.arrayA, e.countA), plan.entries[i].a);
        EXPECT_EQ(units(e.arrayB, e.countB), plan.entries[i].b);
        EXPECT_EQ(e.value1, plan.entries[i].values[1]);
        EXPECT_EQ(nameAt(*copy, e.nameOffset), plan.entries[i].name);
    }
    EXPECT_EQ(copy->entries[2].arrayA, nullptr); // arrays of count 0 stay absent
    EXPECT_EQ(copy->extraValue, 77);
    EXPECT_EQ(copy->firstAliasId, 2);
    EXPECT_EQ(copy->trailingIdCount, 1);
    // Phone value 3 is 3*7-3 = 18, so the phone values come through the copy in order.
    EXPECT_EQ(copy->phoneValues[3], 18);
    EXPECT_EQ(namesValid(copy.get()), 1);
    // The plan's T lists are all empty, so the model's checksums for the plan must equal those of
    // the copied current-form record.
    const std::vector<uint32_t> expected = modelChecksums({plan});
    ASSERT_EQ(expected.size(), 2u);
    EXPECT_EQ(namesCrc(copy.get()), expected[0]);
    EXPECT_EQ(namesCrcEx(copy.get()), expected[1]);
    EXPECT_EQ(namesCopy(nullptr), nullptr);
}

TEST(NamesCopy, ClonesOwnEveryBlockAndNullGivesNull)
{
    NamesPlan plan = smallPlan();
    // Entry 1 gets a T list, so the clone must give it a block of its own as well.
    plan.entries[1].t = {1, 2, 3};
    plan.entries[1].type = NAMES_ENTRY_TABLES;
    Names names = current(plan);
    Names clone(namesClone(names.get()));
    ASSERT_NE(clone, nullptr);
    const uint32_t crc = namesCrc(names.get());
    EXPECT_EQ(namesCrc(clone.get()), crc);
    EXPECT_NE(clone->entries[1].arrayT, names->entries[1].arrayT);
    EXPECT_EQ(units(clone->entries[1].arrayT, clone->entries[1].countT), plan.entries[1].t);
    // After the clone is taken, the original's T list, text B and a map are changed. The clone's
    // checksum staying the same shows none of these blocks is shared.
    names->entries[1].arrayT[0] = 50;
    names->textB[0] = 'M';
    names->maps[0].third = 9;
    EXPECT_EQ(namesCrc(clone.get()), crc);

    OldNames old = earlier(plan);
    OldNames oldClone(namesCloneShared(old.get()));
    ASSERT_NE(oldClone, nullptr);
    // The earlier-form clone has its own A block for entry 0, and text A holds the same names at
    // the same offsets.
    EXPECT_NE(oldClone->entries[0].arrayA, old->entries[0].arrayA);
    EXPECT_EQ(units(oldClone->entries[0].arrayA, oldClone->entries[0].countA), plan.entries[0].a);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(oldClone->textA) + oldClone->entries[1].nameOffset), "ah");

    EXPECT_EQ(namesClone(nullptr), nullptr);
    EXPECT_EQ(namesCloneShared(nullptr), nullptr);
    // Freeing null must be accepted quietly by both free functions.
    namesFree(nullptr);
    namesFreeShared(nullptr);
}

TEST(NamesCopy, DowngradeKeepsPlainObjectsAndRefusesTableEntriesWithItsMessage)
{
    const NamesPlan plan = smallPlan();
    Names names = current(plan);
    testing::internal::CaptureStdout();
    OldNames old(namesDowngrade(names.get()));
    // A plain object converts to the earlier form without printing anything.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(old->entryCount, 2);
    EXPECT_EQ(units(old->entries[1].arrayB, old->entries[1].countB), plan.entries[1].b);
    // Converting back to the current form gives the starting checksum, so no covered value is lost
    // across the two copies.
    Names back(namesCopy(old.get()));
    EXPECT_EQ(namesCrc(back.get()), namesCrc(names.get()));

    NamesPlan tables = plan;
    tables.entries[1].type = NAMES_ENTRY_TABLES;
    tables.entries[1].t = {1};
    Names withTables = current(tables);
    testing::internal::CaptureStdout();
    EXPECT_EQ(namesDowngrade(withTables.get()), nullptr);
    // A table entry makes the conversion refuse. The message is printed with no trailing newline.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Error: conversion from new states to old states is not yet implemented.");
}

TEST(NamesTables, SimplificationTakesUniformTablesApart)
{
    // Two entries, so each table is 2 x 2: P rows, then Q, then R.
    const std::vector<uint16_t> p = {1, 1, 2, 2}, q = {7, 7, 7, 7}, r = {3, 4, 3, 4};
    // Concatenates the three squares into one T list of 12 values.
    auto join = [](std::vector<uint16_t> x, const std::vector<uint16_t> &y, const std::vector<uint16_t> &z) {
        x.insert(x.end(), y.begin(), y.end());
        x.insert(x.end(), z.begin(), z.end());
        return x;
    };
    struct Case {
        const char *name;
        std::vector<uint16_t> t;
        int16_t type;
        bool simplified;
    };
    // For the uniform case, P's rows 1,1 and 2,2 give A = {1, 2}. Q is all 7s, which gives value0
    // = 7. R's rows both read 3,4, so each column is uniform, which gives B = {3, 4}. Each other
    // case breaks one of these rules or the length of 12.
    const Case cases[] = {
        {"uniform tables", join(p, q, r), NAMES_ENTRY_TABLES, true},
        {"a row of P with two values", join({1, 2, 2, 2}, q, r), NAMES_ENTRY_TABLES, false},
        {"Q with two values", join(p, {7, 7, 7, 8}, r), NAMES_ENTRY_TABLES, false},
        {"a column of R with two values", join(p, q, {3, 4, 3, 5}), NAMES_ENTRY_TABLES, false},
        {"R transposed: rows uniform, columns not", join(p, q, {3, 3, 4, 4}), NAMES_ENTRY_TABLES, false},
        {"tables shorter than three squares", {1, 1, 2, 2, 7, 7, 7, 7, 3, 4, 3}, NAMES_ENTRY_TABLES, false},
        {"plain entry", join(p, q, r), NAMES_ENTRY_PLAIN, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        NamesPlan plan = smallPlan();
        plan.entries[0].t = c.t;
        plan.entries[0].type = c.type;
        Names names = current(plan);
        EXPECT_EQ(namesSimplifyTables(names.get()), c.simplified ? 1u : 0u);
        const nnNamesEntry &e = names->entries[0];
        if (c.simplified) {
            EXPECT_EQ(units(e.arrayA, e.countA), (std::vector<uint16_t>{1, 2}));
            EXPECT_EQ(units(e.arrayB, e.countB), (std::vector<uint16_t>{3, 4}));
            EXPECT_EQ(e.value0, 7);
            EXPECT_EQ(e.entryType, NAMES_ENTRY_PLAIN);
            EXPECT_EQ(e.countT, 0u);
            EXPECT_EQ(e.arrayT, nullptr);
        } else {
            EXPECT_EQ(units(e.arrayA, e.countA), plan.entries[0].a);
            EXPECT_EQ(units(e.arrayT, e.countT), c.t);
            // Refused entries keep smallPlan's value0 of 1, their A list and their whole T list.
            EXPECT_EQ(e.value0, 1);
        }
        // Entry 1 is never touched, whether or not entry 0 is simplified.
        EXPECT_EQ(units(names->entries[1].arrayB, names->entries[1].countB), plan.entries[1].b);
    }
    NamesPlan both = smallPlan();
    for (EntryPlan &e : both.entries) {
        e.t = join(p, q, r);
        e.type = NAMES_ENTRY_TABLES;
    }
    Names names = current(both);
    // Both entries are simplified, so the count is 2. A second pass finds no table entries left
    // and returns 0.
    EXPECT_EQ(namesSimplifyTables(names.get()), 2u);
    EXPECT_EQ(namesSimplifyTables(names.get()), 0u);
    EXPECT_EQ(namesSimplifyTables(nullptr), 0u);
}

// a holds ".pau" and "aa"; b holds "bb" and its own ".pau".
struct CombinePair {
    NamesPlan a, b;
    CombinePair()
    {
        // a's text A is ".pau\0aa\0", 8 bytes. b's is "bb\0.pau\0spare\0", with ".pau" at offset 3
        // and "spare" carried by no entry.
        a.entries = {{".pau", {1, 0, 2, 3}, {4}, {}, {}, NAMES_ENTRY_PLAIN},
                     {"aa", {5, 0, 6, 7}, {}, {8}, {9, 9, 9}, NAMES_ENTRY_TABLES}};
        a.maps = {{"aa", 1, 1, 1}};
        a.phones = 3;
        a.aliases = {0};
        a.firstAlias = 2;
        a.textB = "A";
        a.extraValue = 5;
        b.entries = {{"bb", {10, 0, 11, 12}, {13, 14}, {}, {}, NAMES_ENTRY_PLAIN},
                     {".pau", {15, 0, 16, 17}, {}, {}, {}, NAMES_ENTRY_PLAIN}};
        b.maps = {{".pau", 1, 2, 3}, {"bb", 0, 0, 5}};
        b.extraNames = {"spare"};
        b.phones = 9;
        b.textB = "B";
    }
};

TEST(NamesCombine, HoldsEntriesOfAThenBWithMapsFoundAgainByName)
{
    CombinePair pair;
    Names a = current(pair.a), b = current(pair.b);
    testing::internal::CaptureStdout();
    Names combined(namesCombine(a.get(), b.get()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_NE(combined, nullptr);
    EXPECT_EQ(namesValid(combined.get()), 1);
    ASSERT_EQ(combined->entryCount, 4);
    const std::vector<uint8_t> text(combined->textA, combined->textA + combined->textALength);
    // Only the entries' names are kept, in a's order then b's, 16 bytes in all. b's extra name
    // "spare" is dropped.
    const std::string expectedText(".pau\0aa\0bb\0.pau\0", 16);
    EXPECT_EQ(std::string(text.begin(), text.end()), expectedText);
    const char *names[] = {".pau", "aa", "bb", ".pau"};
    const EntryPlan *sources[] = {&pair.a.entries[0], &pair.a.entries[1], &pair.b.entries[0], &pair.b.entries[1]};
    for (uint32_t i = 0; i < 4; ++i) {
        const nnNamesEntry &e = combined->entries[i];
        EXPECT_EQ(nameAt(*combined, e.nameOffset), names[i]);
        EXPECT_EQ(e.value0, sources[i]->values[0]);
        EXPECT_EQ(units(e.arrayA, e.countA), sources[i]->a);
        EXPECT_EQ(units(e.arrayB, e.countB), sources[i]->b);
        EXPECT_EQ(units(e.arrayT, e.countT), sources[i]->t);
        EXPECT_EQ(e.entryType, sources[i]->type);
    }
    // a's map; b's ".pau" map lands on a's ".pau"; b's "bb" map on the third entry.
    ASSERT_EQ(combined->mapCount, 3);
    const struct {
        const char *name;
        uint16_t first, second, third;
    } maps[] = {{"aa", 1, 1, 1}, {".pau", 0, 2, 3}, {"bb", 2, 0, 5}};
    for (uint32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(nameAt(*combined, combined->maps[i].value), maps[i].name);
        EXPECT_EQ(combined->maps[i].first, maps[i].first);
        EXPECT_EQ(combined->maps[i].second, maps[i].second);
        EXPECT_EQ(combined->maps[i].third, maps[i].third);
    }
    // The id space is a's.
    EXPECT_EQ(combined->phoneCount, 3);
    EXPECT_EQ(combined->firstAliasId, 2);
    EXPECT_EQ(units(combined->aliasTable, combined->aliasCount), pair.a.aliases);
    EXPECT_EQ(std::string(combined->textB, combined->textB + combined->textBLength), "A");
    EXPECT_EQ(combined->extraValue, 5);
}

TEST(NamesCombine, MissingObjectsGiveCopiesOfTheOther)
{
    CombinePair pair;
    Names a = current(pair.a), b = current(pair.b);
    Names onlyB(namesCombine(nullptr, b.get()));
    Names onlyA(namesCombine(a.get(), nullptr));
    ASSERT_NE(onlyB, nullptr);
    ASSERT_NE(onlyA, nullptr);
    // A copy is made even when only one object is given. The result is a new record, not b itself.
    EXPECT_NE(onlyB.get(), b.get());
    EXPECT_EQ(namesCrc(onlyB.get()), namesCrc(b.get()));
    EXPECT_EQ(namesCrc(onlyA.get()), namesCrc(a.get()));
    EXPECT_EQ(namesCombine(nullptr, nullptr), nullptr);
}

TEST(NamesCombine, RefusalsAndTheirMessages)
{
    struct Case {
        const char *name;
        std::function<void(NamesPlan &a, NamesPlan &b)> change;
        std::function<void(nnNames &a, nnNames &b)> breakRecord;
        const char *message;
    };
    const Case cases[] = {
        {"mapped phone that no entry carries", [](NamesPlan &, NamesPlan &b) { b.maps[1].name = "spare"; }, nullptr,
         "Error: can't find mapped phone 'spare' in combinedNames\n"},
        {"map onto an entry its object lacks", [](NamesPlan &a, NamesPlan &) { a.maps[0].first = 9; }, nullptr,
         "Error: can't find phone '9' mapped to 'aa' in combinedNames\n"},
        {"a's name offset past text A", nullptr, [](nnNames &a, nnNames &) { a.entries[1].nameOffset = 100; }, ""},
        {"b's last name without its terminator", nullptr, [](nnNames &, nnNames &b) { b.textALength = 6; }, ""},
        {"b's negative name offset", nullptr, [](nnNames &, nnNames &b) { b.entries[0].nameOffset = -1; }, ""},
        {"a map's name offset past text A", nullptr, [](nnNames &a, nnNames &) { a.maps[0].value = 40; }, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CombinePair pair;
        // change edits the plan before the records are built, and breakRecord edits the built
        // records.
        if (c.change)
            c.change(pair.a, pair.b);
        Names a = current(pair.a), b = current(pair.b);
        if (c.breakRecord)
            c.breakRecord(*a, *b);
        testing::internal::CaptureStdout();
        EXPECT_EQ(namesCombine(a.get(), b.get()), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.message);
    }
}

TEST(NamesValid, BrokenObjectsAreRefused)
{
    struct Case {
        const char *name;
        std::function<void(nnNames &)> breakRecord;
    };
    // smallPlan has phones 4, firstAlias 2, one alias and one trailing id. Trailing 2 needs 2 + 1
    // + 2 = 5 ids and firstAlias 3 needs 3 + 1 + 1 = 5, one more than the phone count. Offset 15
    // equals textALength. A length of 7 leaves "ah" at 5 and 6 without its NUL.
    const Case cases[] = {
        {"entries counted but absent", [](nnNames &n) { n.entries = nullptr; }},
        {"maps counted but absent", [](nnNames &n) { n.maps = nullptr; }},
        {"text A counted but absent", [](nnNames &n) { n.textA = nullptr; }},
        {"phone values counted but absent", [](nnNames &n) { n.phoneValues = nullptr; }},
        {"text B counted but absent", [](nnNames &n) { n.textB = nullptr; }},
        {"alias table counted but absent", [](nnNames &n) { n.aliasTable = nullptr; }},
        {"array A counted but absent", [](nnNames &n) { n.entries[0].arrayA = nullptr; }},
        {"array B counted but absent", [](nnNames &n) { n.entries[1].arrayB = nullptr; }},
        {"array T counted but absent", [](nnNames &n) { n.entries[1].countT = 2; }},
        {"negative name offset", [](nnNames &n) { n.entries[1].nameOffset = -3; }},
        {"name offset at the end of text A", [](nnNames &n) { n.entries[0].nameOffset = 15; }},
        {"name running off text A", [](nnNames &n) { n.textALength = 7; n.entries[1].nameOffset = 5; }},
        {"alias target at the phone count", [](nnNames &n) { n.aliasTable[0] = 4; }},
        {"trailing ids past the phone count", [](nnNames &n) { n.trailingIdCount = 2; }},
        {"aliases past the phone count", [](nnNames &n) { n.firstAliasId = 3; }},
    };
    Names good = current(smallPlan());
    EXPECT_EQ(namesValid(good.get()), 1);
    EXPECT_EQ(namesValid(nullptr), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Names names = current(smallPlan());
        // The header and the entries are copied shallowly, so the original block pointers can be
        // put back after a case sets some of them to null.
        nnNames saved = *names;
        std::vector<nnNamesEntry> savedEntries(names->entries, names->entries + names->entryCount);
        c.breakRecord(*names);
        EXPECT_EQ(namesValid(names.get()), 0);
        // Put the blocks back so the record frees cleanly.
        *names = saved;
        std::copy(savedEntries.begin(), savedEntries.end(), names->entries);
    }
}

// Ids 0-3 are scored by the network, 4 and 5 are aliases of 1 and 4, 6 and 7 trailing, 8 and 9 groups. With two
// entries a list of three values defines a group: entry 0 lists group 8 (members 0, 1) and group 9 (an empty place
// and 2); entry 1 lists group 8 again (the alias 5 and group 9, already complete) and a plain list.
NamesPlan groupPlan()
{
    NamesPlan plan;
    // Entry x's A list ends in group 8 and its B list in group 9. Entry y's A list ends in group
    // 8. y's B list, {5, 5}, has only two values and defines no group.
    plan.entries = {{"x", {}, {0, 1, 8}, {NAMES_NO_ID, 2, 9}, {}, NAMES_ENTRY_PLAIN},
                    {"y", {}, {5, 9, 8}, {5, 5}, {}, NAMES_ENTRY_PLAIN}};
    plan.phones = 10;
    plan.aliases = {1, 4};
    plan.firstAlias = 4;
    plan.trailing = 2;
    return plan;
}

TEST(NamesExpandScores, AliasesTrailingIdsAndGroupsFollowTheirRules)
{
    Names names = current(groupPlan());
    ASSERT_EQ(namesValid(names.get()), 1);
    // The 100s mark ids the call should overwrite. Any 100 left in a result shows an id the call
    // did not write.
    const std::vector<float> start = {-1, -2, 2, -0.5f, 100, 100, 100, 100, 100, 100};
    struct Case {
        const char *name;
        std::vector<uint8_t> wanted;
        std::vector<float> trailing;
        std::vector<float> expected;
    };
    // Everything wanted: 4 and 5 read 1's score, -2, and the trailing ids take the default -5.
    // Group 9 is max(2) = 2. Group 8 reads -1 from x's list, then 2 from y's member 9. In the
    // second case, alias 4 keeps 100 and alias 5 copies it. Trailing 6 and 7 take 7 and 8 despite
    // their flags, and unwanted group 8 gets the default.
    const Case cases[] = {
        {"everything wanted, default trailing", {}, {}, {-1, -2, 2, -0.5f, -2, -2, -5, -5, 2, 2}},
        {"alias 4 and group 8 not wanted", {1, 1, 1, 1, 0, 1, 0, 0, 0, 1}, {7, 8},
         {-1, -2, 2, -0.5f, 100, 100, 7, 8, -5, 2}},
        {"group 9 not wanted: group 8 reads its default", {1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, {},
         {-1, -2, 2, -0.5f, -2, -2, -5, -5, -1, -5}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores = start;
        const float *out = nnExpandScores(scores.data(), names.get(), c.wanted.empty() ? nullptr : c.wanted.data(),
                                          c.trailing.empty() ? nullptr : c.trailing.data(), -5);
        // The scores are filled in place, and the same pointer is returned.
        EXPECT_EQ(out, scores.data());
        EXPECT_EQ(scores, c.expected);
    }
}

TEST(NamesExpandScores, GroupsKeepTheDefaultUnlessAMemberIsStrictlyGreater)
{
    // One group (id 2) of members 0 and 1.
    NamesPlan plan;
    // Phone count 3 with firstAlias 2 and no aliases or trailing ids makes id 2 the only group id.
    // x's A list has members 0 and 1.
    plan.entries = {{"x", {}, {0, 1, 2}, {}, {}, NAMES_ENTRY_PLAIN}, {"y", {}, {}, {}, {}, NAMES_ENTRY_PLAIN}};
    plan.phones = 3;
    plan.firstAlias = 2;
    Names names = current(plan);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char *name;
        float m0, m1, d, expected;
    };
    // A group starts at the default and takes a member only when the member is strictly greater.
    // Any comparison with NaN is false, so a NaN never replaces, but a larger member after it
    // still does.
    const Case cases[] = {
        {"members below the default", -7, -6, -5, -5},
        {"a member equal to the default", -5, -9, -5, -5},
        {"a member that is not a number", nan, -9, -5, -5},
        {"a larger member after a NaN", nan, 3, -5, 3},
        {"the larger of two members", 1, 4, -5, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> scores = {c.m0, c.m1, 99};
        nnExpandScores(scores.data(), names.get(), nullptr, nullptr, c.d);
        EXPECT_EQ(scores[2], c.expected);
    }
    // Equal never replaces: -0 equals a default of +0 and leaves its sign.
    std::vector<float> scores = {-0.0f, -1, 99};
    nnExpandScores(scores.data(), names.get(), nullptr, nullptr, 0.0f);
    EXPECT_FALSE(std::signbit(scores[2]));
}

TEST(NamesExpandScores, ObjectsWithoutGroupIdsLeaveTheScoresAsTheyAre)
{
    // No aliases or trailing ids and a phone count equal to the first alias id; then aliases and trailing ids that
    // fill the id space, so that the lists' group ids (base ids here) are not computed.
    NamesPlan none;
    // With the phone count at firstAlias 4, no ids remain for groups. In full, ids 3 and 4 alias 0
    // and 1 and id 5 is trailing, 3 + 2 + 1 = 6. The lists' last values, 2 and 1, then name base
    // ids and are left alone.
    none.entries = {{"x", {}, {0, 1, 2}, {3, 0, 1}, {}, NAMES_ENTRY_PLAIN}, {"y", {}, {}, {}, {}, NAMES_ENTRY_PLAIN}};
    none.phones = 4;
    none.firstAlias = 4;
    NamesPlan full = none;
    full.phones = 6;
    full.firstAlias = 3;
    full.aliases = {0, 1};
    full.trailing = 1;
    const std::vector<float> start = {1, 2, -3, -4, 5, 6};
    Names a = current(none);
    // Only the 4 scores that the phone count covers are passed, so a write past them would change
    // nothing this check can see.
    std::vector<float> scores(start.begin(), start.begin() + 4);
    nnExpandScores(scores.data(), a.get(), nullptr, nullptr, -100);
    EXPECT_EQ(scores, std::vector<float>(start.begin(), start.begin() + 4));
    Names b = current(full);
    scores = start;
    nnExpandScores(scores.data(), b.get(), nullptr, nullptr, -100);
    // Id 3 reads 0's score, 1. Id 4 reads 1's score, 2. Trailing id 5 takes the default -100.
    EXPECT_EQ(scores, (std::vector<float>{1, 2, -3, 1, 2, -100}));
}

TEST(NamesExpandScores, IdsAtOrAboveThePhoneCountArePassedOver)
{
    // Scores hold exactly the phone count (10), so any read or write past them is caught. First: alias 7 points
    // outside, lists name the group ids 65535 and 12 and members 12 and 40000. Second: aliases 10 and 11 lie
    // outside.
    NamesPlan inside;
    inside.entries = {{"x", {}, {0, 12, 9}, {1, 2, NAMES_NO_ID}, {}, NAMES_ENTRY_PLAIN},
                      {"y", {}, {40000, 1, 12}, {40000, 5, 9}, {}, NAMES_ENTRY_PLAIN}};
    inside.phones = 10;
    inside.firstAlias = 6;
    inside.aliases = {3, 20, 1};
    NamesPlan past = inside;
    past.firstAlias = 8;
    past.aliases = {3, 20, 1, 2};
    const struct {
        const char *name;
        NamesPlan plan;
        std::vector<float> expected;
    } cases[] = {
        {"targets, groups and members outside", inside, {0, 1, 2, 3, 4, 5, 3, 7, 1, 5}},
        {"aliases running past the phone count", past, {0, 1, 2, 3, 4, 5, 6, 7, 3, 9}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Names names = current(c.plan);
        // The buffer is allocated at exactly 10 floats, so a memory checker can catch an access
        // past the phone count.
        auto scores = std::make_unique<float[]>(10);
        for (int i = 0; i < 10; ++i)
            scores[i] = static_cast<float>(i);
        nnExpandScores(scores.get(), names.get(), nullptr, nullptr, -1);
        EXPECT_EQ(std::vector<float>(scores.get(), scores.get() + 10), c.expected);
    }
    Names names = current(inside);
    // Null scores return null.
    EXPECT_EQ(nnExpandScores(nullptr, names.get(), nullptr, nullptr, 0), nullptr);
}

TEST(NamesMarkRelated, MarksAnIdWithTheIdsItStandsFor)
{
    Names names = current(groupPlan());
    struct Case {
        const char *name;
        uint16_t id;
        std::vector<uint8_t> before;
        uint16_t returned;
        std::vector<uint16_t> marked;
    };
    // In groupPlan, alias 5 points at 4, which is itself an alias of 1, yet only 4 and 5 are
    // marked. Group 8 marks x's members 0 and 1 and y's members 5 and 9, plus 5's target 4, but
    // not 9's member 2.
    const Case cases[] = {
        {"network id", 1, {}, 1, {1}},
        {"alias marks and gives its target", 5, {}, 4, {4, 5}},
        {"trailing id", 6, {}, 6, {6}},
        {"group marks its members in every list and their targets", 8, {}, 8, {0, 1, 4, 5, 8, 9}},
        {"an empty place is passed over", 9, {}, 9, {2, 9}},
        {"an id already marked returns at once", 8, {0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, 8, {8}},
        {"an id at the phone count is passed over", 10, {}, 10, {}},
        {"the empty-place id is passed over", NAMES_NO_ID, {}, NAMES_NO_ID, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto marks = std::make_unique<uint8_t[]>(10);
        for (size_t i = 0; i < 10; ++i)
            marks[i] = c.before.empty() ? 0 : c.before[i];
        EXPECT_EQ(namesMarkRelated(c.id, names.get(), marks.get()), c.returned);
        std::vector<uint16_t> marked;
        for (uint16_t i = 0; i < 10; ++i) {
            if (marks[i] != 0)
                marked.push_back(i);
        }
        EXPECT_EQ(marked, c.marked);
    }
    // With no marks array the id itself comes back, even for alias 5, not its target 4.
    EXPECT_EQ(namesMarkRelated(5, names.get(), nullptr), 5);
}

} // namespace names_test
