// Cutting a model down to an enrolled word's search: the pruned names objects against tests/oracles/speaker_prune.py
// (the committed keyword names cut to a word's units, names objects of every phone shape joined across two blocks,
// further users of every kind, triphone names), pruning to every unit giving the object back, the output rows of
// the 8-bit and 16-bit networks scoring as before, the duration model keeping the kept units' entries, and the
// refusals: a network beyond its names objects, a pause phone without a unit, a network of another output count.
#include <gtest/gtest.h>

#include "Recognizer/FrontEnd/Networks/NetworkHolders.h"
#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"
#include "support/SpeakerFixtures.h"

#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_tools.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace prune_test {

using network_holders::Held;
using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;
using speaker_fixtures::CommittedSpotModels;

// The all-ones 16-bit value. Below it marks the pause entry as having no context-independent unit,
// and it is passed as a unit number that names no unit.
constexpr uint16_t kNone = 65535;
// The word every WordSearch compiles. The pruned object is expected to keep exactly the phone
// names .pau, @, a, a#, b and n (checked sorted in WordSearchKeepsItsPhonesAndThePause).
const char *const kEnrolledText = ".pau,15,90 b a# n a n @ .pau,15,90";

// The committed models are built once, on the first call, and shared by every test in the file.
// Tests that change a names object therefore clone it first (namesClone) rather than touching
// models().names in place.
const CommittedSpotModels &models()
{
    static const CommittedSpotModels m;
    return m;
}

// ---- names objects as numbers, and as the oracle's input ----

std::string unitName(const nnNames *n, uint32_t unit)
{
    // phoneValues[unit] is the offset in textB where the unit's nul-terminated name starts. unit
    // must be below phoneCount, since nothing here checks it.
    return reinterpret_cast<const char *>(n->textB + n->phoneValues[unit]);
}

template <typename T>
void put(std::vector<double> &out, const T *values, uint32_t count)
{
    // Appends count values widened to double; a count of 0 appends nothing.
    for (uint32_t i = 0; i < count; ++i)
        out.push_back(double(values[i]));
}

// The fields a pruned object is compared by, in the oracle's order.
std::vector<double> dump(const nnNames *n)
{
    // The header fields lead so that objects of different sizes differ early. The whole vector is
    // compared element by element with the oracle's output, so the order of every push here must
    // not change.
    std::vector<double> out = {double(n->entryCount), double(n->mapCount), double(n->phoneCount),
                               double(n->firstAliasId), double(n->aliasCount), double(n->trailingIdCount),
                               double(n->extraValue), double(n->textALength)};
    // textBLength sits between the two texts, so a shift of one text's length cannot line up with
    // the other's values.
    put(out, n->textA, n->textALength);
    out.push_back(n->textBLength);
    put(out, n->textB, n->textBLength);
    put(out, n->phoneValues, n->phoneCount);
    put(out, n->aliasTable, n->aliasCount);
    for (uint32_t p = 0; p < n->entryCount; ++p) {
        const nnNamesEntry &e = n->entries[p];
        // entryType is clamped at 0, so any negative type compares equal to 0; namesJson writes it
        // unclamped.
        out.insert(out.end(), {double(e.countA), double(e.countB), double(e.value0), double(e.value1),
                               double(e.value2), double(e.value3), double(e.nameOffset),
                               double(std::max<int16_t>(e.entryType, 0)), double(e.countT)});
        put(out, e.arrayA, e.countA);
        put(out, e.arrayB, e.countB);
        put(out, e.arrayT, e.countT);
    }
    // Each map gives four numbers in a fixed order: value, first, second, third.
    for (uint32_t t = 0; t < n->mapCount; ++t)
        out.insert(out.end(), {double(n->maps[t].value), double(n->maps[t].first), double(n->maps[t].second),
                               double(n->maps[t].third)});
    return out;
}

template <typename T>
std::string list(const T *values, uint32_t count)
{
    // Writes a JSON array of integers. The cast to int64_t makes uint8_t values print as numbers
    // rather than characters: {3, 7} gives "[3,7]", and a count of 0 gives "[]".
    std::ostringstream s;
    s << "[";
    for (uint32_t i = 0; i < count; ++i)
        s << (i ? "," : "") << int64_t(values[i]);
    s << "]";
    return s.str();
}

std::string namesJson(const nnNames *n)
{
    std::ostringstream s;
    // Only phoneCount and aliasCount are written beside their arrays; the other lengths follow
    // from the arrays' own sizes.
    s << "{\"textA\":" << list(n->textA, n->textALength) << ",\"textB\":" << list(n->textB, n->textBLength)
      << ",\"phoneValues\":" << list(n->phoneValues, n->phoneCount) << ",\"phoneCount\":" << n->phoneCount
      << ",\"aliasTable\":" << list(n->aliasTable, n->aliasCount) << ",\"aliasCount\":" << n->aliasCount
      << ",\"firstAliasId\":" << n->firstAliasId << ",\"trailingIdCount\":" << n->trailingIdCount
      << ",\"extraValue\":" << n->extraValue << ",\"entries\":[";
    for (uint32_t p = 0; p < n->entryCount; ++p) {
        const nnNamesEntry &e = n->entries[p];
        s << (p ? "," : "") << "{\"value0\":" << e.value0 << ",\"value1\":" << e.value1 << ",\"value2\":" << e.value2
          << ",\"value3\":" << e.value3 << ",\"nameOffset\":" << e.nameOffset << ",\"entryType\":" << e.entryType
          << ",\"arrayA\":" << list(e.arrayA, e.countA) << ",\"arrayB\":" << list(e.arrayB, e.countB)
          << ",\"arrayT\":" << list(e.arrayT, e.countT) << "}";
    }
    s << "],\"maps\":[";
    for (uint32_t t = 0; t < n->mapCount; ++t)
        s << (t ? "," : "") << "{\"value\":" << n->maps[t].value << ",\"first\":" << n->maps[t].first
          << ",\"second\":" << n->maps[t].second << ",\"third\":" << n->maps[t].third << "}";
    s << "]}";
    return s.str();
}

std::string netJson(const searchfC *net)
{
    // The model outputs are gathered into a plain vector because they sit inside the searchModel
    // structs, and list needs a flat array.
    std::vector<uint32_t> outputs;
    for (uint32_t m = 0; m < net->nModels; ++m)
        outputs.push_back(net->models[m].output);
    std::ostringstream s;
    // blockStart has NNN values; stateModel, succCount, predCount and arcStart each have S values;
    // arcs has nArcs values.
    s << "{\"NNN\":" << net->NNN << ",\"blockStart\":" << list(net->blockStart, net->NNN)
      << ",\"outputs\":" << list(outputs.data(), uint32_t(outputs.size())) << ",\"S\":" << net->S
      << ",\"stateModel\":" << list(net->stateModel, net->S) << ",\"succCount\":" << list(net->succCount, net->S)
      << ",\"predCount\":" << list(net->predCount, net->S) << ",\"arcStart\":" << list(net->arcStart, net->S)
      << ",\"arcs\":" << list(net->arcs, net->nArcs) << "}";
    return s.str();
}

// ---- fixtures ----

using Names = Held<nnNames>;

// The names object of every phone shape that tools/search_writer.py writes.
Names shapesNames()
{
    kvetest::ScratchDir dir;
    const std::string file = dir / "shapes.obj";
    // The writer is expected to report exactly one number back through runOracle.
    EXPECT_EQ(kvetest::runOracle("../../tools/search_writer.py", {"names", "@shapes", file}).size(), 1u);
    qhvSession_t *session = qhvSessionCreate();
    nnNames *read = nullptr;
    {
        // The inner block releases the read list before the session is destroyed. The object is
        // cloned first because its instance belongs to that list, so only the clone outlives the
        // block.
        ReadBack back(qhvObjRead(session, file.c_str()), ListRelease{session});
        // Any other container type leaves read null. Callers assert on the returned holder.
        if (back != nullptr && std::strcmp(containerName(back->object->type), "nn/descript3") == 0)
            read = namesClone(static_cast<nnNames *>(back->object->instance));
    }
    qhvSessionDestroy(session);
    EXPECT_NE(read, nullptr);
    return Names(read);
}

uint32_t unitNamed(const nnNames *n, const std::string &name)
{
    for (uint32_t u = 0; u < n->phoneCount; ++u)
        if (unitName(n, u) == name)
            return u;
    // A missing name records a non-fatal failure and returns unit 0, so the rest of the test still
    // runs and reports further mismatches.
    ADD_FAILURE() << "no unit " << name;
    return 0;
}

// A word search compiled over the committed names, as enrollment compiles the chosen text.
struct WordSearch {
    searchfC *net = nullptr;
    fastSearch *search = nullptr;
    WordSearch()
    {
        // net and search start null, so a failed compile shows as word.net == nullptr, which each
        // test asserts before going on.
        compileWordSearch("word0", kEnrolledText, models().names, 0, 0, &net, &search, 0, 10.0f, 0.5f, 0.05f);
    }
    ~WordSearch()
    {
        freeFastSearch(search);
        freeSearchNet(net);
    }
    // The copy operations are deleted so the two objects are freed once, by this object alone.
    WordSearch(const WordSearch &) = delete;
    WordSearch &operator=(const WordSearch &) = delete;
};

// A small search network over names blocks, its states given by the outputs of their models and successor lists
// (a successor s - 1 alone is written as a chain).
struct SmallNet {
    // The vectors own every array; net only points into them. They are never resized after the
    // constructor, so those pointers stay valid, and copying is deleted because a copy's net would
    // still point into the original's vectors.
    std::vector<uint16_t> blockStart;
    std::vector<uint32_t> blockCrc;
    std::vector<searchModel> models;
    std::vector<uint16_t> stateModel, succCount, predCount;
    std::vector<uint32_t> arcStart, arcs;
    searchfC net{};

    // Every block CRC is set to the same fixed value.
    SmallNet(std::vector<uint16_t> blocks, const std::vector<uint32_t> &outputs,
             const std::vector<std::vector<uint32_t>> &successors)
        : blockStart(std::move(blocks)), blockCrc(blockStart.size(), 0xDEADBEEFu)
    {
        for (uint32_t s = 0; s < outputs.size(); ++s) {
            // One model per state, and state s uses model s. Both output fields of the model hold
            // the state's output.
            models.push_back(searchModel{1, 255, uint16_t(outputs[s]), uint16_t(outputs[s]), 0});
            stateModel.push_back(uint16_t(s));
            predCount.push_back(0);
            arcStart.push_back(uint32_t(arcs.size()));
            // Example: successors {{}, {0}, {1}, {2}, {3, 0}}. States 1 to 3 are chains and write
            // no arcs. State 0 has zero successors. State 4 has two successors, so it is not a
            // chain even though 3 + 1 == 4, and writes the arcs [3, 0]. Every arcStart is then 0
            // and nArcs is 2.
            const bool chain = successors[s].size() == 1 && successors[s][0] + 1 == s;
            succCount.push_back(chain ? uint16_t(SEARCH_CHAIN) : uint16_t(successors[s].size()));
            if (!chain)
                arcs.insert(arcs.end(), successors[s].begin(), successors[s].end());
        }
        // The model and block counts are narrowed to 16 bits, so a SmallNet must stay under 65536
        // models and blocks.
        net.nModels = uint16_t(models.size());
        net.NNN = uint16_t(blockStart.size());
        net.S = uint32_t(stateModel.size());
        net.nArcs = uint32_t(arcs.size());
        net.blockStart = blockStart.data();
        net.blockCrc = blockCrc.data();
        net.models = models.data();
        net.stateModel = stateModel.data();
        net.succCount = succCount.data();
        net.predCount = predCount.data();
        net.arcStart = arcStart.data();
        net.arcs = arcs.data();
    }
    SmallNet(const SmallNet &) = delete;
    SmallNet &operator=(const SmallNet &) = delete;
};

// What pruneNamesAndNet returned, freed with its objects.
struct Pruned {
    // Holds the array that pruning returns: one slot per names object passed in, where a slot may
    // be null. count must equal the number of objects given to the pruning call.
    nnNames **objects = nullptr;
    uint32_t count = 0;
    Pruned(nnNames **o, uint32_t n) : objects(o), count(n) {}
    // Frees each of the count objects, then the array itself.
    ~Pruned()
    {
        for (uint32_t k = 0; objects != nullptr && k < count; ++k)
            namesFree(objects[k]);
        dbFree(objects);
    }
    Pruned(const Pruned &) = delete;
    Pruned &operator=(const Pruned &) = delete;
    nnNames *operator[](uint32_t k) const { return objects[k]; }
};

// The committed names pruned to the enrolled word's search.
struct PrunedWord {
    // names and word are declared before pruned, so both exist when pruned is built from &names
    // and word.net. If the compile failed, pruned holds null and made() is false.
    nnNames *names = models().names;
    WordSearch word;
    Pruned pruned{word.net != nullptr ? pruneNamesAndNet(&names, 1, nullptr, 0, nullptr, 0, &word.net, 1, nullptr, 0,
                                                         nullptr, 0)
                                      : nullptr,
                  1};
    bool made() const { return pruned.objects != nullptr && pruned[0] != nullptr; }
};

// The further users of names object 0 a host may hold beside its networks.
struct Users {
    // Each outer vector holds one list per user. rangeItems[i] with rangeUnits[i] form one range
    // user, and codedItems[i] with codedStreams[i] form one coded user, so each pair of vectors
    // must have the same length.
    std::vector<std::vector<uint16_t>> entries;
    std::vector<std::vector<std::array<uint16_t, 3>>> pairs;
    std::vector<std::vector<pruneRange>> rangeItems;
    std::vector<std::vector<uint16_t>> rangeUnits;
    std::vector<std::vector<uint32_t>> codedItems;
    std::vector<std::vector<uint8_t>> codedStreams;

    // Writes four keys without the outer braces; oracle splices them into its own object after the
    // nets.
    std::string json() const
    {
        std::ostringstream s;
        s << "\"entryLists\":[";
        for (size_t i = 0; i < entries.size(); ++i)
            s << (i ? "," : "") << list(entries[i].data(), uint32_t(entries[i].size()));
        s << "],\"pairLists\":[";
        for (size_t i = 0; i < pairs.size(); ++i) {
            s << (i ? "," : "") << "[";
            for (size_t j = 0; j < pairs[i].size(); ++j)
                s << (j ? "," : "") << list(pairs[i][j].data(), 3);
            s << "]";
        }
        s << "],\"rangeLists\":[";
        for (size_t i = 0; i < rangeItems.size(); ++i) {
            s << (i ? "," : "") << "{\"items\":[";
            for (size_t j = 0; j < rangeItems[i].size(); ++j)
                s << (j ? "," : "") << "[" << rangeItems[i][j].start << "," << rangeItems[i][j].count << "]";
            s << "],\"units\":" << list(rangeUnits[i].data(), uint32_t(rangeUnits[i].size())) << "}";
        }
        s << "],\"codedLists\":[";
        for (size_t i = 0; i < codedItems.size(); ++i)
            s << (i ? "," : "") << "{\"items\":" << list(codedItems[i].data(), uint32_t(codedItems[i].size()))
              << ",\"stream\":" << list(codedStreams[i].data(), uint32_t(codedStreams[i].size())) << "}";
        s << "]";
        return s.str();
    }

    // The C list views point into this object's vectors, so the Users object must outlive the
    // call. Entry lists are passed as bare pointers with no lengths.
    nnNames **prune(nnNames *const *names, uint32_t numNames, searchfC *const *nets, uint32_t numNets) const
    {
        std::vector<const uint16_t *> entryLists;
        for (const auto &e : entries)
            entryLists.push_back(e.data());
        std::vector<prunePairList> pairLists;
        for (const auto &p : pairs)
            pairLists.push_back(prunePairList{uint32_t(p.size()), reinterpret_cast<const uint16_t(*)[3]>(p.data())});
        std::vector<pruneRangeList> rangeLists;
        for (size_t i = 0; i < rangeItems.size(); ++i)
            rangeLists.push_back(pruneRangeList{uint32_t(rangeItems[i].size()), rangeItems[i].data(),
                                                uint32_t(rangeUnits[i].size()), rangeUnits[i].data()});
        std::vector<pruneCodedList> codedLists;
        for (size_t i = 0; i < codedItems.size(); ++i)
            codedLists.push_back(pruneCodedList{uint32_t(codedItems[i].size()), codedItems[i].data(),
                                                codedStreams[i].data(), uint32_t(codedStreams[i].size())});
        return pruneNamesAndNet(names, numNames, entryLists.data(), uint32_t(entryLists.size()), codedLists.data(),
                                uint32_t(codedLists.size()), nets, numNets, rangeLists.data(),
                                uint32_t(rangeLists.size()), pairLists.data(), uint32_t(pairLists.size()));
    }
};

// Every unit of the object as one range-list user.
Users everyUnit(const nnNames *n)
{
    // One range from 0 covering every unit, with every unit id listed, so no unit can be dropped.
    // PruningToEveryUnitGivesTheObjectBack expects an identical dump and CRC from this.
    Users users;
    users.rangeItems.push_back({{0, n->phoneCount}});
    std::vector<uint16_t> all;
    for (uint32_t u = 0; u < n->phoneCount; ++u)
        all.push_back(uint16_t(u));
    users.rangeUnits.push_back(all);
    return users;
}

std::vector<double> oracle(const std::vector<const nnNames *> &names, const std::vector<const searchfC *> &nets,
                           const Users &users)
{
    kvetest::ScratchDir dir;
    const std::string file = dir / "prune.json";
    // The stream is closed before the oracle runs, so the whole file is written out when the
    // script reads it.
    std::ofstream out(file);
    out << "{\"names\":[";
    for (size_t k = 0; k < names.size(); ++k)
        out << (k ? "," : "") << namesJson(names[k]);
    out << "],\"nets\":[";
    for (size_t i = 0; i < nets.size(); ++i)
        out << (i ? "," : "") << netJson(nets[i]);
    out << "]," << users.json() << "}";
    // The caller compares the result with the concatenated dumps of the pruned objects, where -1
    // stands for each refused object.
    out.close();
    return kvetest::runOracle("speaker_prune.py", {file});
}

// ---- the pruned names objects ----

TEST(SpeakerPrune, PruningToEveryUnitGivesTheObjectBack)
{
    ASSERT_TRUE(models().complete());
    Names shapes = shapesNames();
    ASSERT_NE(shapes, nullptr);
    // &n passes the loop variable as a one-element array of names objects, with no networks.
    for (nnNames *n : {models().names, shapes.get()}) {
        Pruned pruned(everyUnit(n).prune(&n, 1, nullptr, 0), 1);
        ASSERT_NE(pruned.objects, nullptr);
        ASSERT_NE(pruned[0], nullptr);
        EXPECT_EQ(dump(pruned[0]), dump(n));
        EXPECT_EQ(namesCrc(pruned[0]), namesCrc(n));
        EXPECT_EQ(namesValid(pruned[0]), 1);
    }
}

// Two names objects side by side: the shapes' units, then the committed ones, joined by arcs across the blocks.
struct TwoBlocks {
    // Members are built in declaration order: shapes first, then names and second, which read it,
    // then net.
    Names shapes = shapesNames();
    nnNames *names[2] = {shapes.get(), models().names};
    uint16_t second = shapes->phoneCount;
    // Block 1 (the committed object) starts at second, so second + 3 and second + 5 are its units
    // 3 and 5. States alternate between blocks: states 1 to 3 chain back to their predecessors,
    // and state 4 links to 3 and 0, so the arcs cross the block boundary.
    SmallNet net{{0, second},
                 {unitNamed(shapes.get(), "a-L:1"), second + 3u, unitNamed(shapes.get(), "e-S:1-b-c"),
                  second + 5u, unitNamed(shapes.get(), "h-x")},
                 {{}, {0}, {1}, {2}, {3, 0}}};
};

TEST(SpeakerPrune, PrunedNamesAreWhatTheModelOfTheRulesGives)
{
    ASSERT_TRUE(models().complete());
    WordSearch word;
    ASSERT_NE(word.net, nullptr);
    TwoBlocks two;
    ASSERT_NE(two.shapes, nullptr);

    // Two entry lists, one pair list of two triples, one range user whose items are (start 1,
    // count 2) and (start 4, count 1) over units 20 to 25, and one coded user.
    Users users;
    users.entries = {{7, 2}, {0, 4}};
    users.pairs = {{{1, 1, 6}, {9, 9, 11}}};
    users.rangeItems = {{{1, 2}, {4, 1}}};
    users.rangeUnits = {{20, 21, 22, 23, 24, 25}};
    // Offsets in the low 24 bits (the high byte is not part of it): a lead-in of two bytes then the two-byte unit
    // 30; the one-byte unit 13; a lead-in then 17; an offset past the stream.
    users.codedItems = {{0x55000000u, 4u, 5u, 100u}};
    users.codedStreams = {{0xC1, 0x8D, 0x40, 0x1E, 0x0D, 0x90, 0x8F, 0x11}};

    Names triphone(namesClone(two.shapes.get()));
    {
        // A left map one longer than the phones: triphone names, whose spare slot is carried over.
        nnNamesEntry &a = triphone->entries[0];
        // Grows entry 0's left map to entryCount + 1 slots. The memcpy assumes arrayA holds no
        // more than entryCount values, and the new last slot copies value 1, so arrayA needs at
        // least two values.
        auto *longer = static_cast<uint16_t *>(dbMalloc((triphone->entryCount + 1u) * sizeof(uint16_t)));
        std::memcpy(longer, a.arrayA, a.countA * sizeof(uint16_t));
        longer[triphone->entryCount] = a.arrayA[1];
        // The old map is released with dbFree once copied, and the longer one takes its place in
        // the clone.
        dbFree(a.arrayA);
        a.arrayA = longer;
        a.countA = uint16_t(triphone->entryCount + 1u);
    }
    // Each table names one unit of the triphone object by name, so these lookups fail the test if
    // the shapes writer stops producing those units.
    Users tables;
    tables.entries = {{0, uint16_t(unitNamed(triphone.get(), "e-S:0-a-a"))},
                      {0, uint16_t(unitNamed(triphone.get(), "g-S:1-k"))},
                      {0, uint16_t(unitNamed(triphone.get(), "a-L:1"))}};

    // Each case is pruned by its own users, and the result is checked against the oracle run on
    // the same inputs.
    struct Case {
        const char *what;
        std::vector<nnNames *> names;
        std::vector<searchfC *> nets;
        Users users;
    };
    const Case cases[] = {
        {"the enrolled word's search", {models().names}, {word.net}, {}},
        {"the word and further users", {models().names}, {word.net}, users},
        {"two blocks joined by arcs", {two.names[0], two.names[1]}, {&two.net.net}, {}},
        {"two blocks and further users", {two.names[0], two.names[1]}, {&two.net.net}, users},
        {"triphone names", {triphone.get()}, {}, tables},
        {"triphone names losing a table phone", {triphone.get()}, {}, users},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto count = uint32_t(c.names.size());
        ::testing::internal::CaptureStderr();
        // Pruned is given the number of names objects, since the result holds one slot per object.
        // Stderr is captured around the call to see whether it reports an error.
        Pruned pruned(c.users.prune(c.names.data(), count, c.nets.data(), uint32_t(c.nets.size())), count);
        const std::string messages = ::testing::internal::GetCapturedStderr();
        ASSERT_NE(pruned.objects, nullptr);
        std::vector<double> got;
        for (uint32_t k = 0; k < count; ++k) {
            // A refused object leaves a null slot; -1 stands in its place so the oracle's output
            // lines up.
            if (pruned[k] == nullptr) {
                got.push_back(-1);
                continue;
            }
            EXPECT_EQ(namesValid(pruned[k]), 1);
            const std::vector<double> d = dump(pruned[k]);
            got.insert(got.end(), d.begin(), d.end());
        }
        std::vector<const nnNames *> names(c.names.begin(), c.names.end());
        std::vector<const searchfC *> nets(c.nets.begin(), c.nets.end());
        EXPECT_EQ(got, oracle(names, nets, c.users));
        // An "ERROR!" line must be printed exactly when at least one object was refused, no more
        // and no less often.
        const bool refused = std::find(got.begin(), got.end(), -1.0) != got.end();
        EXPECT_EQ(messages.find("ERROR!\n") != std::string::npos, refused) << messages;
    }
}

TEST(SpeakerPrune, WordSearchKeepsItsPhonesAndThePause)
{
    ASSERT_TRUE(models().complete());
    WordSearch word;
    ASSERT_NE(word.net, nullptr);
    nnNames *names = models().names;
    // One names object and one network, with no further users.
    Pruned pruned(pruneNamesAndNet(&names, 1, nullptr, 0, nullptr, 0, &word.net, 1, nullptr, 0, nullptr, 0), 1);
    ASSERT_NE(pruned.objects, nullptr);
    ASSERT_NE(pruned[0], nullptr);
    std::vector<std::string> phones;
    for (uint32_t p = 0; p < pruned[0]->entryCount; ++p)
        phones.push_back(reinterpret_cast<const char *>(pruned[0]->textA + pruned[0]->entries[p].nameOffset));
    std::sort(phones.begin(), phones.end());
    EXPECT_EQ(phones, (std::vector<std::string>{".pau", "@", "a", "a#", "b", "n"}));
    EXPECT_EQ(pruned[0]->trailingIdCount, names->trailingIdCount);
    // extraValue is the index of the pause entry, which must still be named .pau after pruning.
    EXPECT_EQ(reinterpret_cast<const char *>(pruned[0]->textA + pruned[0]->entries[pruned[0]->extraValue].nameOffset),
              std::string(".pau"));
    // Every model of the word still names a unit of the pruned object.
    for (uint32_t m = 0; m < word.net->nModels; ++m) {
        const std::string name = unitName(names, word.net->models[m].output);
        bool found = false;
        for (uint32_t u = 0; u < pruned[0]->phoneCount; ++u)
            found = found || unitName(pruned[0], u) == name;
        EXPECT_TRUE(found) << name;
    }
}

TEST(SpeakerPrune, RefusalsAndUnprunableObjects)
{
    ASSERT_TRUE(models().complete());
    nnNames *names = models().names;
    WordSearch word;
    ASSERT_NE(word.net, nullptr);
    // The committed unit count, read before any pruning, so the out-of-range cases below are
    // measured against the whole object.
    const uint16_t units = names->phoneCount;

    // A network pruned once names units of the pruned object; pruning it again against that object finds its
    // outputs past the units.
    Pruned once(pruneNamesAndNet(&names, 1, nullptr, 0, nullptr, 0, &word.net, 1, nullptr, 0, nullptr, 0), 1);
    ASSERT_NE(once.objects, nullptr);
    ASSERT_NE(once[0], nullptr);
    // Pruning rewrote word.net's outputs to the pruned numbering. The highest output therefore
    // lies at or past the pruned object's unit count, which is what makes the first case a
    // refusal.
    uint16_t highest = 0;
    for (uint32_t m = 0; m < word.net->nModels; ++m)
        highest = std::max(highest, word.net->models[m].output);
    ASSERT_GE(highest, once[0]->phoneCount) << "the word's units must lie past the pruned count";

    // The output units - 1 is the last valid unit and is accepted; units is one past the end and
    // is refused.
    SmallNet last({0}, {uint32_t(units - 1)}, {{}});
    SmallNet atCount({0}, {units}, {{}});
    // A second block that starts at units needs a second names object. Only one object is passed,
    // so the net is refused.
    SmallNet secondBlock({0, units}, {units + 2u}, {{}});
    struct Case {
        const char *what;
        nnNames *object;
        searchfC *net;
        bool refused;
    };
    const Case cases[] = {
        {"a network pruned twice", once[0], word.net, true},
        {"the last unit", names, &last.net, false},
        {"a unit at the unit count", names, &atCount.net, true},
        {"a block without its names object", names, &secondBlock.net, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        nnNames *object = c.object;
        searchfC *net = c.net;
        ::testing::internal::CaptureStderr();
        Pruned pruned(pruneNamesAndNet(&object, 1, nullptr, 0, nullptr, 0, &net, 1, nullptr, 0, nullptr, 0), 1);
        const std::string messages = ::testing::internal::GetCapturedStderr();
        // A refusal returns no array at all, and prints exactly this one line; an accepted case
        // prints nothing.
        EXPECT_EQ(pruned.objects == nullptr, c.refused);
        EXPECT_EQ(messages, c.refused ? "damaged names structure (already pruned?)\n" : "");
    }

    // A pause phone without any unit: that object alone cannot be pruned.
    Names silent(namesClone(names));
    nnNamesEntry &pause = silent->entries[silent->extraValue];
    // With value0 set to kNone and all three arrays empty (asserted next), the pause phone has no
    // unit left at all.
    pause.value0 = kNone;
    ASSERT_EQ(pause.countA + pause.countB + pause.countT, 0u);
    nnNames *both[2] = {silent.get(), names};
    ::testing::internal::CaptureStderr();
    // Two objects and no networks or users: the damaged first object fails alone, while the second
    // is still pruned.
    Pruned pruned(pruneNamesAndNet(both, 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "can't find any states with silence category\nERROR!\n");
    ASSERT_NE(pruned.objects, nullptr);
    EXPECT_EQ(pruned[0], nullptr);
    ASSERT_NE(pruned[1], nullptr);
    // With no network or user keeping anything, the committed object keeps one phone entry and 1 +
    // trailingIdCount units.
    EXPECT_EQ(pruned[1]->entryCount, 1u);
    EXPECT_EQ(pruned[1]->phoneCount, 1u + names->trailingIdCount);
}

TEST(SpeakerPrune, PhoneOfAState)
{
    Names shapes = shapesNames();
    ASSERT_NE(shapes, nullptr);
    const nnNames *n = shapes.get();
    const struct {
        const char *unit;
        uint32_t phone;
    } cases[] = {{"a-L:0", 0}, {"b-R:2", 1}, {"c", 2}, {"e-S:2-k-.pau", 4}, {"g-S:1-d", 6}, {"h-x", 7}, {"sp1", 8},
                 {".pau-R:1", 9}};
    // Each unit maps to the index of its phone entry; for example, "e-S:2-k-.pau" belongs to phone
    // 4.
    for (const auto &c : cases)
        EXPECT_EQ(findPhoneOfState(n, unitNamed(n, c.unit)), c.phone) << c.unit;
    // A unit number equal to phoneCount is out of range and returns the all-ones 32-bit value.
    EXPECT_EQ(findPhoneOfState(n, n->phoneCount), 0xFFFFFFFFu);
    // Phones without a context-independent unit hold 65535 there: it names no unit.
    EXPECT_EQ(findPhoneOfState(n, kNone), 0xFFFFFFFFu);
    EXPECT_EQ(findPhoneOfState(nullptr, 0), 0xFFFFFFFFu);
}

// ---- networks and durations ----

// Scores of every output on frames, rows one after another.
std::vector<int16_t> scores(const cnnC *net, const std::vector<std::vector<int16_t>> &frames)
{
    // On a null scorer the loop is skipped and the rows stay 0, so the EXPECT above is what
    // reports the failure.
    cnnScorer *scorer = cnnInit(net);
    EXPECT_NE(scorer, nullptr);
    // Frame f's scores fill row f, which is sizes[2] outputs wide.
    std::vector<int16_t> out(frames.size() * net->sizes[2]);
    for (size_t f = 0; scorer != nullptr && f < frames.size(); ++f)
        EXPECT_EQ(cnnScoreFrame(scorer, frames[f].data(), out.data() + f * net->sizes[2], nullptr), 0u);
    cnnFreeBuffers(scorer);
    return out;
}

TEST(SpeakerPrune, PrunedNetworksScoreTheKeptOutputsAsBefore)
{
    ASSERT_TRUE(models().complete());
    const PrunedWord p;
    ASSERT_TRUE(p.made());
    nnNames *names = p.names;
    const nnNames *cut = p.pruned[0];

    const cnnC *net8 = models().net;
    // The 16-bit network is made from the 8-bit one through float, so both describe the same
    // outputs.
    Held<nn_nnC> asFloat(dnnInt8ToFloat(net8));
    Held<nn_innC> net16(nnQuantizeS16(asFloat.get()));
    ASSERT_NE(net16, nullptr);
    // Both networks are mapped by unit name from the whole object (names) to the pruned one (cut).
    Held<cnnC> prunedNet8(pruneFindCategory(net8, names, cut));
    Held<nn_innC> prunedNet16(pruneFindCategoryWide(net16.get(), names, cut));
    ASSERT_NE(prunedNet8, nullptr);
    ASSERT_NE(prunedNet16, nullptr);
    // The pruned networks have one row per unit below firstAliasId; units from there on are not
    // network rows.
    EXPECT_EQ(prunedNet8->sizes[2], cut->firstAliasId);
    EXPECT_EQ(prunedNet16->sizes[2], cut->firstAliasId);
    // The 16-bit rows are scored through their 8-bit narrowing, the same for the whole and the pruned network.
    Held<cnnC> narrow(innNarrowToCnn(net16.get()));
    Held<cnnC> prunedNarrow(innNarrowToCnn(prunedNet16.get()));

    // The fixed seed makes the 200 random frames the same on every run.
    std::mt19937 rng(9110);
    std::uniform_int_distribution<int> q12(-12000, 12000);
    std::vector<std::vector<int16_t>> frames(200, std::vector<int16_t>(net8->sizes[0] - 1u));
    for (auto &f : frames)
        for (auto &v : f)
            v = int16_t(q12(rng));
    const struct {
        const cnnC *whole;
        const cnnC *cut;
    } pairs[] = {{net8, prunedNet8.get()}, {narrow.get(), prunedNarrow.get()}};
    for (const auto &p : pairs) {
        const std::vector<int16_t> before = scores(p.whole, frames), after = scores(p.cut, frames);
        const uint32_t wide = p.whole->sizes[2], narrowCount = p.cut->sizes[2];
        // Pruned output i is matched to the old unit with the same name, and its score must equal
        // that unit's score exactly on every frame.
        for (uint32_t i = 0; i < narrowCount; ++i) {
            const uint32_t old = unitNamed(names, unitName(cut, i));
            for (size_t f = 0; f < frames.size(); ++f)
                ASSERT_EQ(after[f * narrowCount + i], before[f * wide + old]) << "output " << i << " frame " << f;
        }
    }

    // A network of another output count: null without a word. A new output whose name the old object holds only
    // past the network's rows (a special unit): not found.
    Held<cnnC> half(cnnKeepFirstHalf(net8));
    Names misnamed(namesClone(cut));
    // New unit 0 now carries the name of the pruned object's last unit, which the old object holds
    // only past its network rows.
    misnamed->phoneValues[0] = misnamed->phoneValues[misnamed->phoneCount - 1];
    ::testing::internal::CaptureStderr();
    // Output counts that do not match fail silently; the misnamed unit below prints one "Category
    // not found" line per call.
    EXPECT_EQ(pruneFindCategory(half.get(), names, cut), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(pruneFindCategory(net8, names, misnamed.get()), nullptr);
    EXPECT_EQ(pruneFindCategoryWide(net16.get(), names, misnamed.get()), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Category not found\nCategory not found\n");
}

TEST(SpeakerPrune, DurationModelKeepsTheKeptUnitsEntries)
{
    ASSERT_TRUE(models().complete());
    const PrunedWord p;
    ASSERT_TRUE(p.made());
    nnNames *names = p.names;
    const nnNames *cut = p.pruned[0];

    // Durations of single units and of units in context, in both trees, some through units the word does not use.
    const uint16_t b = uint16_t(unitNamed(names, "b")), n = uint16_t(unitNamed(names, "n"));
    const uint16_t pau = uint16_t(unitNamed(names, ".pau"));
    // A unit the word does not use: its entries go.
    uint16_t other = 0;
    // True when the pruned object holds a unit with the same name as unit u of the whole object.
    auto inCut = [&](uint16_t u) {
        for (uint32_t k = 0; k < cut->phoneCount; ++k)
            if (unitName(cut, k) == unitName(names, u))
                return true;
        return false;
    };
    // other becomes the first unit, counting up from 0, that the word does not keep.
    while (inCut(other))
        ++other;
    struct Entry {
        int32_t tree;
        std::vector<uint16_t> path;
        uint16_t minDur, maxDur;
    };
    // Each entry gives a tree, a path of units and minimum and maximum durations. The paths that
    // pass through other must vanish from the pruned model.
    const std::vector<Entry> entries = {{0, {b}, 3, 12},          {0, {b, n}, 4, 10},     {0, {b, n, pau}, 5, 9},
                                        {1, {n}, 2, 20},          {1, {n, other}, 6, 7},  {0, {other}, 8, 30},
                                        {0, {other, b}, 9, 31},   {1, {pau, b, n}, 1, 2}, {0, {b, other, n}, 4, 4}};
    nnDuration *model = nnDurationBuild(names);
    ASSERT_NE(model, nullptr);
    // Each set is expected to return 1, so every entry is in the model before it is pruned.
    for (const Entry &e : entries)
        ASSERT_EQ(nnDurationSet(e.tree, e.path.data(), uint32_t(e.path.size()), e.minDur, e.maxDur, model), 1);
    // The pruned model is stamped with cut's CRC and unit count, checked next.
    nnDuration *cutModel = pruneDurationModel(model, names, cut);
    ASSERT_NE(cutModel, nullptr);
    EXPECT_EQ(cutModel->namesCrc, namesCrc(cut));
    EXPECT_EQ(cutModel->phoneCount, cut->phoneCount);
    // Translates a path from whole-object units to pruned ones by name, and returns false as soon
    // as one unit has no counterpart.
    auto translated = [&](const std::vector<uint16_t> &path, std::vector<uint16_t> &out) {
        out.clear();
        for (uint16_t u : path) {
            bool found = false;
            for (uint32_t k = 0; k < cut->phoneCount && !found; ++k)
                if (unitName(cut, k) == unitName(names, u)) {
                    out.push_back(uint16_t(k));
                    found = true;
                }
            if (!found)
                return false;
        }
        return true;
    };
    // The count checked after this loop is 2 × phoneCount root entries, plus 4 kept entries past
    // the roots: b→n and b→n→pau in tree 0, and pau→b and pau→b→n in tree 1. The path b→other→n is
    // dropped.
    for (const Entry &e : entries) {
        std::vector<uint16_t> path;
        // A path is kept exactly when it does not contain other.
        const bool kept = translated(e.path, path);
        EXPECT_EQ(kept, std::find(e.path.begin(), e.path.end(), other) == e.path.end());
        if (!kept)
            continue;
        // Kept paths must be found under their new unit numbers with the same durations.
        const uint32_t at = nnDurationFind(e.tree, path.data(), uint32_t(path.size()), cutModel);
        ASSERT_NE(at, NN_DURATION_NOT_FOUND);
        EXPECT_EQ(cutModel->entries[at].minDuration, e.minDur);
        EXPECT_EQ(cutModel->entries[at].maxDuration, e.maxDur);
    }
    // Only those: the entries past the roots are the kept paths' own and the entries they pass through.
    EXPECT_EQ(cutModel->entryCount, 2u * cut->phoneCount + 4u);
    nnDurationFree(cutModel);

    // A model stamped for another names object is refused without a word.
    model->namesCrc ^= 1u;
    ::testing::internal::CaptureStderr();
    // A model stamped for another names object returns null and prints nothing. The stamp is
    // flipped back right after, so the cycle check below starts from a matching model.
    EXPECT_EQ(pruneDurationModel(model, names, cut), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    model->namesCrc ^= 1u;

    // A stored model whose child list leads back to its own entry is refused, not followed for ever.
    const uint16_t bn[2] = {b, n};
    // The b→n entry has the single child b→n→pau. Pointing that child back at the entry itself
    // makes a cycle.
    const uint32_t looped = nnDurationFind(0, bn, 2, model);
    ASSERT_NE(looped, NN_DURATION_NOT_FOUND);
    ASSERT_EQ(model->entries[looped].childCount, 1u);
    model->entries[looped].children[0] = looped;
    // The cyclic model must be refused with null.
    EXPECT_EQ(pruneDurationModel(model, names, cut), nullptr);
    nnDurationFree(model);
}

} // namespace prune_test
