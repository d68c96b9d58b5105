// Compiled search networks against object files written by tools/search_writer.py, a writer made from the stored
// record formats: every stored version read back field for field, the upgrades with their defaults, the downgrades
// and their refusals, a round trip that writes the original bytes again, the network check (one network broken per
// rule), the stamp bounds of a path, the output table size and the names bookkeeping (rebinding, CRCs).
#include <gtest/gtest.h>

#include "Recognizer/Runtime/ContainerCodec.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "Recognizer/ObjectFileRoundTrip.h"
#include "support/PythonOracle.h"
#include "Utils/FileTestDir.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>

#include <cstring>
#include <string>
#include <vector>

namespace search_net_test {

using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;
using Values = std::vector<uint64_t>;

// Runs the writer with the arguments; the numbers it printed.
std::vector<double> runWriter(const std::vector<std::string> &arguments)
{
    return kvetest::runOracle("../../tools/search_writer.py", arguments);
}

// Bytes of one element of the search records' field codes: bytes, 16-bit and 32-bit values (floats as their bits).
uint32_t widthOf(uint32_t code)
{
    return code <= FIELD_CHAR_ARRAY ? 1 : code <= FIELD_SHORT_ARRAY ? 2 : 4;
}

// One element in memory, as an unsigned value.
uint64_t element(const uint8_t *at, uint32_t width)
{
    uint32_t value = 0;
    if (width == 1)
        return *at;
    if (width == 2) {
        uint16_t half;
        std::memcpy(&half, at, sizeof half);
        return half;
    }
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Every field of a decoded record, read through its registered type: inline values, array elements, and the fields of
// each struct element in turn, as unsigned bit patterns.
std::vector<Values> recordFields(const containerDescriptor *type, const void *record)
{
    const uint8_t *base = static_cast<const uint8_t *>(record);
    std::vector<Values> fields;
    for (int32_t k = 0; k < type->fieldCount; ++k) {
        const fieldDescriptor &f = type->fields[k];
        Values values;
        if (fieldTypeIsFixed(f.type)) {
            for (int32_t i = 0; i < f.aux1; ++i)
                values.push_back(element(base + f.offset + i * widthOf(f.type), widthOf(f.type)));
        } else {
            const fieldDescriptor &c = type->fields[f.aux1];
            const uint64_t count = element(base + c.offset, widthOf(c.type));
            const uint8_t *block;
            std::memcpy(&block, base + f.offset, sizeof block);
            for (uint64_t i = 0; i < count; ++i) {
                if (f.type == FIELD_STRUCT_ARRAY) {
                    const containerDescriptor *nested = nullptr;
                    containerFind(nullptr, f.nested, &nested);
                    for (const Values &v : recordFields(nested, block + i * f.aux2))
                        values.insert(values.end(), v.begin(), v.end());
                } else {
                    values.push_back(element(block + i * widthOf(f.type), widthOf(f.type)));
                }
            }
        }
        fields.push_back(values);
    }
    return fields;
}

struct SearchNetTest : ::testing::Test {
    qhvSession_t *session = qhvSessionCreate();
    kvetest::ScratchDir dir;
    ~SearchNetTest() override { qhvSessionDestroy(session); }

    ReadBack read(const std::string &path)
    {
        ReadBack list(qhvObjRead(session, path.c_str()), ListRelease{session});
        EXPECT_NE(list.get(), nullptr) << qhvGetLastError(session);
        return list;
    }
    // The single record of a writer file, which must be of the named type; the list keeps owning it.
    template <typename T> T *only(const ReadBack &list, const char *typeName)
    {
        if (list == nullptr || list->next != nullptr || std::strcmp(containerName(list->object->type), typeName) != 0) {
            ADD_FAILURE() << "expected one " << typeName;
            return nullptr;
        }
        return static_cast<T *>(list->object->instance);
    }
    // Writes the example network in that version; the values of its fields as written, field after field.
    std::vector<double> network(const char *example, int version, const std::string &file)
    {
        return runWriter({"network", std::string("@") + example, std::to_string(version), dir / file});
    }
    // The example written in that version and read back; the list owns the record.
    ReadBack stored(const char *example, int version)
    {
        const std::string file = "net" + std::to_string(version) + ".obj";
        network(example, version, file);
        return read(dir / file);
    }
    // A version 15 network from the writer; the caller frees it with freeSearchNet.
    searchfC *network15(const char *example)
    {
        ReadBack list = stored(example, 15);
        searchfC *net = only<searchfC>(list, "usearch/searchfC15");
        if (net != nullptr)
            list->object->instance = nullptr;
        return net;
    }
    // A names object from the writer and the CRC the writer computed for it.
    nnNames *names(const std::string &description, uint32_t *crc, const std::string &file)
    {
        const std::vector<double> printed = runWriter({"names", description, dir / file});
        *crc = printed.size() == 1 ? static_cast<uint32_t>(printed[0]) : 0;
        ReadBack list = read(dir / file);
        nnNames *n = only<nnNames>(list, "nn/descript3");
        if (n != nullptr)
            list->object->instance = nullptr;
        return n;
    }
};

// ---- stored versions ----

TEST_F(SearchNetTest, EveryStoredVersionReadsBackFieldForField)
{
    for (int version = 10; version <= 15; ++version) {
        SCOPED_TRACE(version);
        const std::string typeName = "usearch/searchfC" + std::to_string(version);
        const std::vector<double> written = network("spot", version, "net.obj");
        ReadBack list = read(dir / "net.obj");
        ASSERT_NE(only<void>(list, typeName.c_str()), nullptr);
        Values got;
        for (const Values &field : recordFields(list->object->type, list->object->instance))
            got.insert(got.end(), field.begin(), field.end());
        EXPECT_EQ(got, Values(written.begin(), written.end()));
    }
}

TEST_F(SearchNetTest, VersionFifteenFieldsHoldTheirSignedAndUnsignedValues)
{
    searchfC *net = network15("spot");
    ASSERT_NE(net, nullptr);
    EXPECT_EQ(net->S, 9u);
    EXPECT_EQ(net->nLoopStates, 2u);
    EXPECT_EQ(net->models[1].bias, -3);
    EXPECT_EQ(net->models[4].svOutput, 9);
    EXPECT_EQ(net->models[0].maxDur, 255);
    EXPECT_EQ(net->predCount[2], SEARCH_CHAIN);
    EXPECT_EQ(net->startScores[2], -5);
    EXPECT_EQ(net->stateFloor[3], -900);
    EXPECT_EQ(net->svThreshold, 200);
    EXPECT_FLOAT_EQ(net->framePeriod, 10.0f);
    freeSearchNet(net);
}

// The fields that every upgrade and downgrade carries unchanged, compared between two records of any versions.
template <typename T> std::vector<T> items(const T *array, uint64_t count)
{
    return array == nullptr ? std::vector<T>() : std::vector<T>(array, array + count);
}

template <typename A, typename B> void expectSameCarriedFields(const A *a, const B *b)
{
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->S, b->S);
    EXPECT_EQ(a->nLoopStates, b->nLoopStates);
    EXPECT_EQ(a->nOutputs, b->nOutputs);
    EXPECT_EQ(a->nMarkers, b->nMarkers);
    EXPECT_EQ(a->nWordMarkers, b->nWordMarkers);
    EXPECT_EQ(a->framePeriod, b->framePeriod);
    EXPECT_EQ(items(a->arcs, a->nArcs), items(b->arcs, b->nArcs));
    EXPECT_EQ(items(a->stateModel, a->S), items(b->stateModel, b->S));
    EXPECT_EQ(items(a->arcStart, a->S), items(b->arcStart, b->S));
    EXPECT_EQ(items(a->startScores, a->nStartScores), items(b->startScores, b->nStartScores));
    EXPECT_EQ(items(a->extra, a->nExtra), items(b->extra, b->nExtra));
    EXPECT_EQ(items(a->namePool, a->namePoolSize), items(b->namePool, b->namePoolSize));
}

// Frees a record of versions 10 to 14 through its registered type, as a typed object would.
void freeStored(const char *typeName, void *record)
{
    const containerDescriptor *type = nullptr;
    ASSERT_EQ(containerFind(nullptr, typeName, &type), 0);
    containerFree(nullptr, type, record);
    dbFree(record);
}

TEST_F(SearchNetTest, VersionTenUpgradeDropsTheOldTablesAndStartsWithoutFlagsOrFloors)
{
    ReadBack list = stored("spot", 10);
    const auto *v10 = only<usearch_searchfC10>(list, "usearch/searchfC10");
    ASSERT_NE(v10, nullptr);
    usearch_searchfC11 *v11 = convertSearch10to11(v10);
    expectSameCarriedFields(v10, v11);
    EXPECT_EQ(v11->flags, 0);
    EXPECT_EQ(v11->nFloors, 0u);
    EXPECT_EQ(v11->stateFloor, nullptr);
    usearch_searchfC12 *v12 = convertSearch11to12(v11);
    expectSameCarriedFields(v11, v12);
    EXPECT_EQ(v12->nFinalValues, 0);
    EXPECT_EQ(v12->finalValues, nullptr);
    EXPECT_EQ(v12->nFinal, 2);
    freeStored("usearch/searchfC11", v11);
    freeStored("usearch/searchfC12", v12);
}

TEST_F(SearchNetTest, VersionTwelveUpgradeGetsIdentityWordMapSharedOutputsAndAccumulatingThreshold)
{
    ReadBack list = stored("spot", 12);
    const auto *v12 = only<usearch_searchfC12>(list, "usearch/searchfC12");
    ASSERT_NE(v12, nullptr);
    usearch_searchfC13 *v13 = convertSearch12to13(v12);
    ASSERT_NE(v13, nullptr);
    EXPECT_EQ(v13->nAltMap, 0);
    EXPECT_EQ(v13->altMap, nullptr);
    usearch_searchfC14 *v14 = convertSearch13to14(v13);
    searchfC *v15 = convertSearch14to15(v14);
    expectSameCarriedFields(v12, v15);
    ASSERT_EQ(v15->nWordMap, v12->nWordMarkers);
    for (uint32_t w = 0; w < v15->nWordMap; ++w)
        EXPECT_EQ(v15->wordMap[w], w);
    ASSERT_EQ(v15->nModels, v12->nModels);
    for (uint32_t m = 0; m < v15->nModels; ++m) {
        EXPECT_EQ(v15->models[m].output, v12->models[m].output);
        EXPECT_EQ(v15->models[m].svOutput, v12->models[m].output);
        EXPECT_EQ(v15->models[m].bias, v12->models[m].bias);
        EXPECT_EQ(v15->models[m].minDur, v12->models[m].minDur);
        EXPECT_EQ(v15->models[m].maxDur, v12->models[m].maxDur);
    }
    EXPECT_EQ(v15->svThreshold, -1024);
    EXPECT_EQ(items(v15->finalValues, v15->nFinalValues), (std::vector<uint16_t>{300, 17}));
    EXPECT_EQ(v15->nFloors, 9u);
    freeStored("usearch/searchfC13", v13);
    freeStored("usearch/searchfC14", v14);
    freeSearchNet(v15);
}

TEST_F(SearchNetTest, AlternativeMapOfVersionThirteenIsCopiedToFourteenAndLostOnTheWayToFifteen)
{
    ReadBack list = stored("spot", 13);
    const auto *v13 = only<usearch_searchfC13>(list, "usearch/searchfC13");
    ASSERT_NE(v13, nullptr);
    ASSERT_EQ(v13->nAltMap, 2);
    usearch_searchfC14 *v14 = convertSearch13to14(v13);
    ASSERT_NE(v14, nullptr);
    ASSERT_EQ(v14->nAltMap, 2);
    EXPECT_NE(v14->altMap, v13->altMap);
    EXPECT_EQ(v14->altMap[1], -4);
    searchfC *v15 = convertSearch14to15(v14);
    ASSERT_NE(v15, nullptr);
    EXPECT_EQ(items(v15->wordMap, v15->nWordMap), (std::vector<uint16_t>{0, 1, 0}));
    usearch_searchfC14 *back = convertSearch15to14(v15);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->nAltMap, 0);
    EXPECT_EQ(back->altMap, nullptr);
    EXPECT_EQ(back->models[4].output, 4);
    freeStored("usearch/searchfC14", v14);
    freeStored("usearch/searchfC14", back);
    freeSearchNet(v15);
}

TEST_F(SearchNetTest, DowngradesRefuseTheShortDurationFlagAndAWordMapThatIsNotTheIdentity)
{
    ReadBack list = stored("spot", 14);
    auto *v14 = only<usearch_searchfC14>(list, "usearch/searchfC14");
    ASSERT_NE(v14, nullptr);

    // The example's word map sends "nota#yes" to "yes": version 12 cannot say that.
    usearch_searchfC13 *v13 = convertSearch14to13(v14);
    ASSERT_NE(v13, nullptr);
    EXPECT_EQ(convertSearch13to12(v13), nullptr);
    v13->wordMap[2] = 2;
    usearch_searchfC12 *v12 = convertSearch13to12(v13);
    EXPECT_NE(v12, nullptr);
    expectSameCarriedFields(v13, v12);

    v14->flags |= SEARCH_SHORT_AT_SPOT;
    EXPECT_EQ(convertSearch14to13(v14), nullptr);
    v14->flags &= static_cast<uint16_t>(~SEARCH_SHORT_AT_SPOT);

    EXPECT_EQ(convertSearch10to11(nullptr), nullptr);
    EXPECT_EQ(convertSearch14to15(nullptr), nullptr);
    EXPECT_EQ(copySearchNet14(nullptr), nullptr);
    freeSearchNet(nullptr);
    freeStored("usearch/searchfC13", v13);
    freeStored("usearch/searchfC12", v12);
}

TEST_F(SearchNetTest, VersionTwelveThroughFifteenAndBackWritesTheOriginalBytes)
{
    ReadBack list = stored("spot", 12);
    const auto *v12 = only<usearch_searchfC12>(list, "usearch/searchfC12");
    ASSERT_NE(v12, nullptr);
    usearch_searchfC13 *up13 = convertSearch12to13(v12);
    usearch_searchfC14 *up14 = convertSearch13to14(up13);
    searchfC *v15 = convertSearch14to15(up14);
    usearch_searchfC14 *down14 = convertSearch15to14(v15);
    usearch_searchfC13 *down13 = convertSearch14to13(down14);
    usearch_searchfC12 *down12 = convertSearch13to12(down13);
    ASSERT_NE(down12, nullptr);

    const containerDescriptor *type = nullptr;
    ASSERT_EQ(containerFind(session, "usearch/searchfC12", &type), 0);
    objectListNode node{objectCreate(session, type, down12), nullptr};
    ASSERT_NE(node.object, nullptr);
    ASSERT_EQ(qhvObjWrite(session, &node, (dir / "back12.obj").c_str()), 0);
    objectDestroy(session, node.object);
    EXPECT_EQ(dir.read("back12.obj"), dir.read("net12.obj"));

    freeStored("usearch/searchfC13", up13);
    freeStored("usearch/searchfC14", up14);
    freeSearchNet(v15);
    freeStored("usearch/searchfC14", down14);
    freeStored("usearch/searchfC13", down13);
}

// Frames of acoustic scores for the decoders' tests: one row of Q10 outputs per frame.
TEST_F(SearchNetTest, ScoreFramesReadBackAsRowsOfQ10Outputs)
{
    runWriter({"frames", "[[1, -2, 3], [4, 32767, -32768]]", dir / "frames.obj"});
    ReadBack list = read(dir / "frames.obj");
    const auto *frames = only<arrayS2D>(list, "arrayS2D");
    ASSERT_NE(frames, nullptr);
    EXPECT_EQ(frames->dims[0], 2u);
    EXPECT_EQ(frames->dims[1], 3u);
    EXPECT_EQ(items(frames->data, frames->dataCount), (std::vector<int16_t>{1, -2, 3, 4, 32767, -32768}));
    ASSERT_NE(frames->rows, nullptr);
    EXPECT_EQ(frames->rows[1][2], -32768);
    EXPECT_EQ(frames->rows[0][1], -2);
}

// ---- the network check ----

TEST_F(SearchNetTest, WellFormedNetworksPassTheCheck)
{
    for (const char *example : {"spot", "chain"}) {
        searchfC *net = network15(example);
        EXPECT_EQ(searchNetValid(net), 1) << example;
        freeSearchNet(net);
    }
}

// Each rule a sweep relies on, broken alone by the writer in the example network (9 states, 2 of them loop states,
// 5 models, 10 outputs, 4 markers of which 3 are words, a 20-byte name pool): the check refuses the network with the
// one line that names that rule.
TEST_F(SearchNetTest, NetworkBrokenInOneRuleIsRefusedWithTheLineNamingIt)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"start_scores_count", "startScores has 4 entries for 3 start states."},
        {"final_values_count", "finalValues has 3 entries for 2 final states."},
        {"floors_count", "stateFloor has 8 entries for 9 states."},
        {"word_map_count", "wordMap has 4 entries for 3 word markers."},
        {"too_few_outputs", "2 outputs, fewer than the 3 special ones."},
        {"block_start_not_zero", "names block 0 starts at output 1, not 0."},
        {"block_start_descending", "names block 2 starts at output 1, below the block before it."},
        {"block_start_beyond_outputs", "names block 1 starts at output 10 of 10."},
        {"state_model_beyond", "state 0 names model 5 of 5."},
        {"model_output_beyond", "model 0 uses output 10 of 10."},
        {"arcs_beyond", "arcs of state 0 end at 19, beyond 15 arcs."},
        {"predecessor_beyond", "state 3 has predecessor 9 of 9 states."},
        {"successor_beyond", "state 0 has successor 13 beyond 9 states and 4 markers."},
        {"chain_predecessor_at_top", "state 8 has a chain predecessor but no state above it."},
        {"chain_successor_at_bottom", "state 0 has a chain successor but no state below it."},
        {"start_beyond", "start state 9 of 9 states."},
        {"starts_not_decreasing", "start state 8 follows 8; starts must decrease."},
        {"final_beyond", "final state 9 of 9 states."},
        {"nonloop_predecessor_not_higher", "state 3 is no loop state but has predecessor 3 at or below it."},
        {"loop_states_beyond", "10 loop states of 9 states."},
        {"marker_name_outside_pool", "marker 0 name at 20 is not terminated in a pool of 20 bytes."},
        {"marker_name_unterminated", "marker 3 name at 16 is not terminated in a pool of 20 bytes."},
        {"word_markers_beyond_markers", "5 word markers of 4 markers."},
        {"word_map_beyond", "word map entry 0 is 3 of 3 word markers."},
        {"frame_period_zero", "frame period 0 is not positive and finite."},
        {"frame_period_nan", "frame period nan is not positive and finite."},
        {"frame_period_infinite", "frame period inf is not positive and finite."},
    };
    EXPECT_EQ(runWriter({"rule-count"}), std::vector<double>{double(cases.size())})
        << "every rule the writer can break is tested here";
    for (const auto &[rule, line] : cases) {
        SCOPED_TRACE(rule);
        runWriter({"broken", "@spot", rule, dir / "broken.obj"});
        ReadBack list = read(dir / "broken.obj");
        const auto *net = only<searchfC>(list, "usearch/searchfC15");
        ASSERT_NE(net, nullptr);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(searchNetValid(net), 0);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Search network: " + line + "\n");
        EXPECT_EQ(maxPathStamps(net, STAMP_STATE), -1);
    }
}

// A count with no array cannot come from a file: the decoder makes the array. Built records can have one.
TEST_F(SearchNetTest, CountWithoutItsArrayIsRefused)
{
    searchfC *net = network15("spot");
    ASSERT_NE(net, nullptr);
    uint32_t *arcs = net->arcs;
    net->arcs = nullptr;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(searchNetValid(net), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Search network: arcs has 15 entries but no array.\n");
    net->arcs = arcs;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(searchNetValid(nullptr), 0);
    ::testing::internal::GetCapturedStdout();
    freeSearchNet(net);
}

TEST_F(SearchNetTest, OutputTableCoversVerificationOutputsAndTheSecondBank)
{
    searchfC *net = network15("spot");
    ASSERT_NE(net, nullptr);
    // 10 outputs; a verification output 9 needs 11 slots; flag 0x20 adds 10 - 3 + the largest output 4 + 1 = 12.
    EXPECT_EQ(searchOutputSlots(net), 12u);
    net->flags &= static_cast<uint16_t>(~SEARCH_SECOND_OUTPUTS);
    EXPECT_EQ(searchOutputSlots(net), 11u);
    net->models[4].svOutput = 4;
    EXPECT_EQ(searchOutputSlots(net), 10u);
    EXPECT_EQ(searchOutputSlots(nullptr), 0u);
    freeSearchNet(net);
}

// ---- stamps along a path ----

TEST_F(SearchNetTest, PathStampBoundsCountTheLongestPathOfEachKind)
{
    // lead -"go"-> u1 -> u2 -"mid"-> u3: one word marker, one other marker, four states.
    searchfC *chain = network15("chain");
    EXPECT_EQ(maxPathStamps(chain, STAMP_WORD), 1);
    EXPECT_EQ(maxPathStamps(chain, STAMP_MARKER), 1);
    EXPECT_EQ(maxPathStamps(chain, STAMP_STATE), 4);
    EXPECT_EQ(maxPathStamps(chain, 3), -1);
    freeSearchNet(chain);

    // Two words of three and two units behind their lead states: the longer one bounds the states.
    searchfC *words = search_fixtures::spotNet({{"yes", {2, 3, 4}}, {"no", {5, 6}}}).build();
    EXPECT_EQ(maxPathStamps(words, STAMP_WORD), 1);
    EXPECT_EQ(maxPathStamps(words, STAMP_MARKER), 0);
    EXPECT_EQ(maxPathStamps(words, STAMP_STATE), 4);
    freeSearchNet(words);

    // A garbage loop leaves the path length unbounded.
    searchfC *looping = network15("spot");
    for (uint32_t kind : {STAMP_WORD, STAMP_MARKER, STAMP_STATE})
        EXPECT_EQ(maxPathStamps(looping, kind), -1);
    freeSearchNet(looping);
}

// ---- names ----

// Outputs 0..3 are units u0..u3 and 4..6 the special outputs; the new names order the units differently and put two
// units before them.
const char *oldNamesText =
    R"({"phones": [["p", 1, 5]], "units": ["u0", "u1", "u2", "u3", "ref", "s1", "s2"], "specials": 3})";
const char *newNamesText =
    R"({"phones": [["p", 1, 5]], "units": ["x", "u3", "u1", "u0", "y", "u2", "ref", "s1", "s2"], "specials": 3})";

TEST_F(SearchNetTest, RebindingFollowsUnitNamesIntoTheNewNames)
{
    uint32_t oldCrc = 0, newCrc = 0;
    nnNames *oldNames = names(oldNamesText, &oldCrc, "old.obj");
    nnNames *newNames = names(newNamesText, &newCrc, "new.obj");
    ASSERT_NE(oldNames, nullptr);
    ASSERT_NE(newNames, nullptr);
    EXPECT_EQ(namesCrc(oldNames), oldCrc);
    EXPECT_EQ(namesCrc(newNames), newCrc);

    searchfC *net = network15("chain");
    ASSERT_NE(net, nullptr);
    net->models[0].svOutput = 8; // a second-bank output behind the 7 outputs
    net->models[2].svOutput = 3; // verification on another unit
    net->models[3].output = 5;   // special output s1
    net->models[3].svOutput = 5;
    ASSERT_EQ(rebindSearchNames(net, oldNames, newNames), 0);

    struct Expected {
        uint16_t output, svOutput;
    };
    const Expected expected[] = {{3, 10}, {2, 2}, {5, 1}, {7, 7}};
    for (uint32_t m = 0; m < 4; ++m) {
        EXPECT_EQ(net->models[m].output, expected[m].output) << m;
        EXPECT_EQ(net->models[m].svOutput, expected[m].svOutput) << m;
    }
    EXPECT_EQ(net->nOutputs, 9);
    EXPECT_EQ(net->blockCrc[0], newCrc);
    freeSearchNet(net);
    namesFree(oldNames);
    namesFree(newNames);
}

TEST_F(SearchNetTest, RebindingKeepsAnOutputWhoseNameTheNewNamesLack)
{
    uint32_t crc = 0;
    nnNames *oldNames = names(oldNamesText, &crc, "old.obj");
    nnNames *newNames =
        names(R"({"phones": [["p", 1, 5]], "units": ["u1", "u0", "ref", "s1", "s2"], "specials": 3})", &crc, "new.obj");
    searchfC *net = network15("chain");
    ASSERT_NE(net, nullptr);
    rebindSearchNames(net, oldNames, newNames);
    EXPECT_EQ(net->models[0].output, 1);
    EXPECT_EQ(net->models[1].output, 0);
    EXPECT_EQ(net->models[2].output, 2); // u2 is gone: kept
    EXPECT_EQ(net->models[3].output, 3);
    EXPECT_EQ(net->nOutputs, 5);
    freeSearchNet(net);
    namesFree(oldNames);
    namesFree(newNames);
}

TEST_F(SearchNetTest, StoredCrcsComeFromTheGivenNamesAndSkipUncheckedEntries)
{
    uint32_t crc0 = 0, crc1 = 0;
    nnNames *first = names(oldNamesText, &crc0, "first.obj");
    nnNames *second = names(newNamesText, &crc1, "second.obj");
    searchfC *net = network15("spot"); // blockCrc 0x12345678, 0xDEADBEEF
    ASSERT_NE(net, nullptr);

    nnNames *both[] = {first, second};
    nnNames *oneMissing[] = {nullptr, second};
    EXPECT_EQ(storeNamesCrcs(net, both, 1), 0);
    EXPECT_EQ(storeNamesCrcs(net, nullptr, 2), 0);
    EXPECT_EQ(net->blockCrc[0], 0x12345678u);
    EXPECT_EQ(storeNamesCrcs(net, oneMissing, 2), 1);
    EXPECT_EQ(net->blockCrc[0], 0x12345678u);
    uint8_t *textB = second->textB;
    second->textB = nullptr; // a malformed object: no checksum of it can be trusted
    EXPECT_EQ(storeNamesCrcs(net, both, 2), 0);
    EXPECT_EQ(net->blockCrc[0], 0x12345678u);
    second->textB = textB;
    EXPECT_EQ(storeNamesCrcs(net, both, 2), 1);
    EXPECT_EQ(net->blockCrc[0], crc0);
    EXPECT_EQ(net->blockCrc[1], NAMES_CRC_UNCHECKED);
    freeSearchNet(net);
    namesFree(first);
    namesFree(second);
}

} // namespace search_net_test
