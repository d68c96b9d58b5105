// Moving a search onto a grown copy of its acoustic model: every state ends on an output of its own, the new units
// are named after their sources, the names object's other units move behind them, the network carries the new
// checksum, the model gains copies of the shared rows, decoding is unchanged, and every refusal keeps its code and
// message and leaves the inputs as they were.
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_network_tools.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace remap_test
{

using search_fixtures::namesFixture;
using search_fixtures::NetBuilder;
using search_fixtures::spotNet;

// The three special outputs sit at 5, 6 and 7. They name units 6, 7 and 8, because the alias unit
// at 5 has no output of its own.
constexpr uint32_t kRealOutputs = 5; // outputs scored by the acoustic model; three special outputs follow
// Six states repeat an output already taken earlier in the sweep: 3, 5, 7, 8, 9 and 10. Each of
// them gains one new output, so the grown network has 5 + 6 real outputs followed by the three
// special ones.
constexpr uint32_t kAddedOutputs = 6;

// Five real units, an alias of the special unit "any", and the three special units. Phone "a" has left and right
// maps reaching into the special units, phone "b" a context table, the boundary phone's own unit is "gar".
nnNames *sharedNames()
{
    // Units 0 to 4 are the real ones, "a-alias" is unit 5, and "gar", "any" and "nota" are units
    // 6, 7 and 8. The tests expect every reference to a unit at 5 or above to shift by the growth.
    nnNames *n = namesFixture({{"sil", 1, 50}, {"a", 2, 9}, {"b", 2, 9}, {"c", 2, 9}, {".pau", 1, 50}},
                              {"sil-S:0", "lead-S:0", "a-S:0", "b-S:0", "c-S:0", "a-alias", "gar", "any", "nota"}, 3);
    n->firstAliasId = kRealOutputs;
    n->aliasCount = 1;
    // The single alias entry points at unit 7 ("any"). After growing by six units it must read 13.
    n->aliasTable = search_fixtures::dbCopy(std::vector<uint16_t>{7});
    nnNamesEntry &a = n->entries[1];
    a.countA = 3;
    // In phone "a"'s left map, 2 is a real unit that must stay put, and 6 ("gar") must become 12.
    // The top value 65535 is expected unchanged.
    a.arrayA = search_fixtures::dbCopy(std::vector<uint16_t>{2, 6, 65535});
    a.countB = 2;
    // In phone "a"'s right map, 8 ("nota") must become 14.
    a.arrayB = search_fixtures::dbCopy(std::vector<uint16_t>{2, 8});
    nnNamesEntry &b = n->entries[2];
    b.countT = 3;
    // In phone "b"'s context table, 7 becomes 13, and 65534 is expected unchanged like 65535.
    b.arrayT = search_fixtures::dbCopy(std::vector<uint16_t>{3, 7, 65534});
    // The boundary phone's center unit is "gar" (6), which is expected at 12 after growth.
    n->entries[4].value0 = 6;
    return n;
}

// Three words over units that repeat ("ab" = a b, "ba" = b a, "aca" = a c a), every lead state on output 1 and a
// garbage loop on the special output 5. States in sweep order (state: output): 0: 5, 1: 2, 2: 4, 3: 2, 4: 1, 5: 2,
// 6: 3, 7: 1, 8: 3, 9: 2, 10: 1 — so states 3, 5, 7, 8, 9 and 10 repeat an output. Word "ab"'s second unit has a
// verification output in the second bank (9).
NetBuilder sharedBuilder()
{
    NetBuilder b = spotNet({{"ab", {2, 3}}, {"ba", {3, 2}}, {"aca", {2, 4, 2}}}, nullptr, true, 5, 1);
    // Eight outputs in total: five real and three special. The fixture's network must agree with
    // the names object on this count, or the call refuses with -7.
    b.nOutputs = kRealOutputs + 3;
    return b;
}

searchfC *sharedNet(const nnNames *names, bool singleBest = false)
{
    NetBuilder b = sharedBuilder();
    if (singleBest) {
        b.flags = 0;
        b.withStartScores = false;
    }
    // Stamps the network with the names object's checksum so the call accepts the pair. Flipping a
    // bit of it is one of the refusal cases.
    b.blockCrc = {namesCrc(names)};
    searchfC *net = b.build();
    // Gives state 8's model a verification output of 9. That lies past the old eight outputs, in
    // the second bank, so the remapping must shift it by six rather than let it follow the state's
    // output.
    net->models[net->stateModel[8]].svOutput = 9;
    return net;
}

// A three-layer 8-bit net (linear input with a bias slot, sigmoid hidden layer, log-sigmoid outputs: each output a
// function of its own row only) with outputs outputs.
dnnS8Net *randomModel(uint32_t outputs, uint32_t seed = 11)
{
    // The input layer is 6 wide with one bias slot, the hidden layer is 7 wide, and the output
    // layer has one row per output. Only the output layer's size changes between calls, which lets
    // a test build a model with too many rows.
    const uint32_t sizes[3] = {6, 7, outputs}, codes[3] = {DNN_LINEAR, DNN_SIGMOID, DNN_LOG_SIGMOID},
                   bias[3] = {1, 0, 0};
    dnnFloatNet *f = dnnCreateRandomFloat(3, sizes, codes, bias, seed);
    dnnS8Net *net = dnnFloatToS8(f);
    dnnFreeFloat(f);
    return net;
}

std::string captured()
{
    // Flushes first so text printed through the C stream and still buffered ends up in the
    // captured string.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// The inputs of one call and everything it hands back, released at the end of the test.
struct Remap {
    // The members are built in declaration order: the names object first, because the network is
    // stamped with its checksum.
    nnNames *names = sharedNames();
    // The network is built over the sweep shown above, with the verification output on state 8.
    searchfC *net = sharedNet(names);
    dnnS8Net *dnn = randomModel(kRealOutputs);
    // Set only by tests that downgrade the model. When it is set, run() also asks for a compact
    // output model.
    cnnC *cnn = nullptr;
    searchfC *netOut = nullptr;
    nnNames *namesOut = nullptr;
    cnnC *cnnOut = nullptr;
    dnnS8Net *dnnOut = nullptr;
    // The call fills these with the source output of each new output, in order. Both stay null and
    // 0 when nothing is added.
    uint32_t *map = nullptr;
    uint32_t mapLength = 0;
    // Everything the call wrote to stdout during run(), so tests can check its messages or their
    // absence.
    std::string printed;

    Remap() = default;
    ~Remap()
    {
        // Releases the inputs and whatever the call handed back. Tests that swap an input free the
        // old one themselves before replacing it.
        for (searchfC *n : {net, netOut})
            freeSearchNet(n);
        for (nnNames *n : {names, namesOut})
            namesFree(n);
        for (dnnS8Net *n : {dnn, dnnOut})
            dnnFreeType0(n);
        for (cnnC *n : {cnn, cnnOut})
            cnnFree(n);
        dbFree(map);
    }
    // The struct owns raw pointers that the destructor frees, so a copy would free them twice.
    Remap(const Remap &) = delete;
    Remap &operator=(const Remap &) = delete;

    int32_t run(int32_t verbosity = 0)
    {
        testing::internal::CaptureStdout();
        // Each acoustic-model output slot is passed only when the matching input model is present.
        // The refusal test shows that a missing slot for a present model is rejected with -4.
        const int32_t code =
            getNewModel(verbosity, nullptr, net, names, cnn, dnn, &netOut, &namesOut,
                        cnn != nullptr ? &cnnOut : nullptr, dnn != nullptr ? &dnnOut : nullptr, &map, &mapLength);
        printed = captured();
        return code;
    }
    // Reads the output through the state's model entry. Several states can share one entry, which
    // is why the remapped network needs new entries.
    uint32_t outputOf(const searchfC *n, uint32_t s) const { return n->models[n->stateModel[s]].output; }
};

// The name of a network output in a names object: real outputs name their unit, special outputs the unit past the
// aliases.
std::string outputName(const nnNames *names, uint32_t o)
{
    // Skips the alias block for special outputs. Old output 5 reads unit 6 ("gar"), and in the
    // grown names object output 11 reads unit 12, which is also "gar".
    const uint32_t unit = o < names->firstAliasId ? o : o + names->aliasCount;
    if (unit >= names->phoneCount)
        return "?";
    // Names are NUL-terminated strings in one text block, located by each unit's offset.
    return reinterpret_cast<const char *>(names->textB + names->phoneValues[unit]);
}

std::vector<uint16_t> units(const uint16_t *values, uint32_t count)
{
    return std::vector<uint16_t>(values, values + count);
}

// ---- the remapped network ----

TEST(RemapNetwork, EveryStateEndsOnAnOutputOfItsOwn)
{
    Remap r;
    // Printing the captured text on failure shows the call's own error message.
    ASSERT_EQ(r.run(), 0) << r.printed;
    ASSERT_NE(r.netOut, nullptr);
    EXPECT_EQ(r.printed, "");
    // The grown network must pass the library's own structural check, not only the counts below.
    EXPECT_EQ(searchNetValid(r.netOut), 1);

    // Worked by hand from the sweep order above: the first state on an output keeps it, each later one takes the
    // next new output from 5 on.
    const std::vector<uint32_t> wanted = {11, 2, 4, 5, 1, 6, 3, 7, 8, 9, 10};
    ASSERT_EQ(r.netOut->S, wanted.size());
    std::vector<uint32_t> outputs;
    for (uint32_t s = 0; s < r.netOut->S; ++s)
        outputs.push_back(r.outputOf(r.netOut, s));
    // State 0 moves from special output 5 to 11. States 1, 2, 4 and 6 keep the first use of
    // outputs 2, 4, 1 and 3. The six repeats take 5 through 10 in sweep order.
    EXPECT_EQ(outputs, wanted);
    std::vector<uint32_t> seen(r.netOut->nOutputs, 0);
    for (uint32_t s = 0; s < r.netOut->S; ++s)
        EXPECT_EQ(seen[outputs[s]]++, 0u) << "output " << outputs[s] << " of state " << s << " is shared";

    EXPECT_EQ(r.netOut->nOutputs, kRealOutputs + kAddedOutputs + 3);
    // Durations and bias must be carried into each new entry unchanged, as checked below.
    EXPECT_EQ(r.netOut->nModels, r.net->nModels + kAddedOutputs) << "each remapped state has a model entry of its own";
    for (uint32_t s = 0; s < r.netOut->S; ++s) {
        const searchModel &before = r.net->models[r.net->stateModel[s]];
        const searchModel &after = r.netOut->models[r.netOut->stateModel[s]];
        EXPECT_EQ(after.minDur, before.minDur);
        EXPECT_EQ(after.maxDur, before.maxDur);
        EXPECT_EQ(after.bias, before.bias);
        // State 8's verification output 9 shifts to 15. Every other state's verification output is
        // expected to equal its new output.
        const uint32_t wantedSv = s == 8 ? 9 + kAddedOutputs : after.output;
        EXPECT_EQ(after.svOutput, wantedSv) << "state " << s << " (8: second bank, moved; others: follow the output)";
    }
}

TEST(RemapNetwork, ModelMapListsTheSourceOfEachNewOutput)
{
    Remap r;
    ASSERT_EQ(r.run(), 0) << r.printed;
    ASSERT_EQ(r.mapLength, kAddedOutputs);
    ASSERT_NE(r.map, nullptr);
    // Sources in order for new outputs 5 to 10: states 3, 5, 7, 8, 9 and 10 repeated outputs 2, 2,
    // 1, 3, 2 and 1.
    EXPECT_EQ(std::vector<uint32_t>(r.map, r.map + r.mapLength), (std::vector<uint32_t>{2, 2, 1, 3, 2, 1}));
    for (uint32_t s = 0; s < r.net->S; ++s) {
        const uint32_t after = r.outputOf(r.netOut, s);
        // Only new outputs are checked here. Kept outputs are their own source, and the moved
        // special outputs have no entry in the map.
        if (after >= kRealOutputs && after < kRealOutputs + kAddedOutputs) {
            EXPECT_EQ(r.map[after - kRealOutputs], r.outputOf(r.net, s)) << "state " << s;
        }
    }
}

TEST(RemapNetwork, StatesWithOutputsOfTheirOwnGiveEqualCopiesAndAnEmptyMap)
{
    for (bool compact : {false, true}) {
        SCOPED_TRACE(compact ? "compact model" : "general network");
        Remap r;
        freeSearchNet(r.net);
        // A single word, "ab", whose lead, units and garbage loop all use different outputs, so no
        // state repeats one.
        NetBuilder b = spotNet({{"ab", {2, 3}}}, nullptr, true, 5, 1);
        b.nOutputs = kRealOutputs + 3;
        r.net = b.build();
        if (compact) {
            // The compact pass gives only the downgraded model, which checks that a compact model
            // is accepted when nothing has to grow.
            r.cnn = dnnDowngradeToCnn(r.dnn);
            ASSERT_NE(r.cnn, nullptr);
            dnnFreeType0(r.dnn);
            r.dnn = nullptr;
        }
        ASSERT_EQ(r.run(), 0) << r.printed;
        EXPECT_EQ(r.map, nullptr);
        EXPECT_EQ(r.mapLength, 0u);
        ASSERT_NE(r.netOut, nullptr);
        // A distinct copy comes back even when nothing changed, so the caller owns all outputs
        // independently of the inputs.
        EXPECT_NE(r.netOut, r.net);
        EXPECT_EQ(r.netOut->nOutputs, r.net->nOutputs);
        // This network was built without a names checksum.
        EXPECT_EQ(r.netOut->blockCrc[0], NAMES_CRC_UNCHECKED) << "nothing changed, nothing to check against";
        for (uint32_t s = 0; s < r.net->S; ++s)
            EXPECT_EQ(r.outputOf(r.netOut, s), r.outputOf(r.net, s));
        EXPECT_EQ(namesCrc(r.namesOut), namesCrc(r.names));
        if (compact) {
            ASSERT_NE(r.cnnOut, nullptr);
            EXPECT_EQ(r.cnnOut->sizes[2], kRealOutputs);
            // With no new outputs, the compact model's weights are expected byte for byte as
            // before.
            EXPECT_EQ(std::memcmp(r.cnnOut->weights, r.cnn->weights, r.cnn->weightCount), 0);
        } else {
            ASSERT_NE(r.dnnOut, nullptr);
            EXPECT_EQ(r.dnnOut->layerSizes[2], kRealOutputs);
        }
    }
}

// ---- the grown names object ----

TEST(RemapNames, NewUnitsAreNamedAfterTheirSourcesAndTheOthersMoveBehindThem)
{
    Remap r;
    ASSERT_EQ(r.run(), 0) << r.printed;
    const nnNames *n = r.namesOut;
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(namesValid(n), 1);
    // Nine old units plus six new ones, inserted right after the five real units. The alias
    // therefore starts at 11, with one alias and three trailing units as before.
    EXPECT_EQ(n->phoneCount, 9 + kAddedOutputs);
    EXPECT_EQ(n->firstAliasId, kRealOutputs + kAddedOutputs);
    EXPECT_EQ(n->aliasCount, 1);
    EXPECT_EQ(n->trailingIdCount, 3);
    const std::vector<std::string> wanted = {
        "sil-S:0",    "lead-S:0",   "a-S:0",          "b-S:0",   "c-S:0", "a-S:0:NEW5", "a-S:0:NEW6", "lead-S:0:NEW7",
        "b-S:0:NEW8", "a-S:0:NEW9", "lead-S:0:NEW10", "a-alias", "gar",   "any",        "nota"};
    std::vector<std::string> names;
    for (uint32_t u = 0; u < n->phoneCount; ++u)
        names.push_back(reinterpret_cast<const char *>(n->textB + n->phoneValues[u]));
    EXPECT_EQ(names, wanted);

    // Every state's output names the same unit as before (a new output: its source's name and the tag).
    for (uint32_t s = 0; s < r.net->S; ++s) {
        const uint32_t output = r.outputOf(r.netOut, s);
        const bool added = output >= kRealOutputs && output < kRealOutputs + kAddedOutputs;
        const std::string before = outputName(r.names, r.outputOf(r.net, s));
        // Checks the naming per state. For example, state 3 moved from output 2 ("a-S:0") to 5,
        // which must read "a-S:0:NEW5".
        EXPECT_EQ(outputName(n, output), added ? before + ":NEW" + std::to_string(output) : before) << "state " << s;
    }

    // Unit references at or above the old output count move up by the number of new units; "no unit" stays.
    EXPECT_EQ(units(n->entries[1].arrayA, n->entries[1].countA), (std::vector<uint16_t>{2, 12, 65535}));
    EXPECT_EQ(units(n->entries[1].arrayB, n->entries[1].countB), (std::vector<uint16_t>{2, 14}));
    EXPECT_EQ(units(n->entries[2].arrayT, n->entries[2].countT), (std::vector<uint16_t>{3, 13, 65534}));
    const std::vector<uint16_t> centers = {n->entries[0].value0, n->entries[1].value0, n->entries[2].value0,
                                           n->entries[3].value0, n->entries[4].value0};
    // Only the boundary phone pointed at a unit past the real outputs ("gar", 6), so only it
    // moves, to 12. Centers below 5 stay put.
    EXPECT_EQ(centers, (std::vector<uint16_t>{0, 1, 2, 3, 12}));
    EXPECT_EQ(n->aliasTable[0], 13) << "the alias still stands for \"any\"";
    // The boundary phone's index is not shifted, since only unit indices move.
    EXPECT_EQ(n->extraValue, r.names->extraValue) << "the boundary phone is a phone, not a unit";
}

TEST(RemapNames, NetworkCarriesTheChecksumOfTheGrownNames)
{
    Remap r;
    ASSERT_EQ(r.run(), 0) << r.printed;
    EXPECT_EQ(r.netOut->blockCrc[0], namesCrc(r.namesOut));
    // The checksum must differ from the old one, otherwise a decoder could pair the grown network
    // with the old names object.
    EXPECT_NE(r.netOut->blockCrc[0], r.net->blockCrc[0]);
    nnNames *list[1] = {r.namesOut};
    // Building a decoder over the new pair is the end-to-end check that the stored checksum and
    // the names object match.
    fastSearch *f = initFastSearch(r.netOut, list, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(f, nullptr) << "a decoder accepts the new pair";
    freeFastSearch(f);
}

// ---- the grown acoustic model ----

TEST(RemapModel, EachNewOutputRowCopiesItsSourceRow)
{
    Remap r;
    ASSERT_EQ(r.run(), 0) << r.printed;
    // The call grows only the output layer. Input and hidden layers keep their sizes, and the old
    // weights form a prefix of the new ones.
    const dnnS8Net *in = r.dnn, *out = r.dnnOut;
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->layerCount, 3);
    EXPECT_EQ(out->layerSizes[2], kRealOutputs + kAddedOutputs);
    ASSERT_EQ(out->rowScaleCount, in->rowScaleCount + kAddedOutputs);
    // The row length is derived from the growth, not from the layer sizes. The assertion below
    // confirms that the growth splits into six equal rows.
    const uint32_t rowLength = (out->weightCount - in->weightCount) / kAddedOutputs;
    ASSERT_EQ(in->weightCount + rowLength * kAddedOutputs, out->weightCount);
    ASSERT_EQ(std::memcmp(out->weights, in->weights, in->weightCount), 0) << "the old rows are kept";
    // The old output layer's five rows are taken to be the last five rows of the weight block, so
    // the row for output k starts at firstOld + k * rowLength.
    const uint32_t firstOld = in->weightCount - kRealOutputs * rowLength;
    for (uint32_t j = 0; j < kAddedOutputs; ++j) {
        const uint32_t source = r.map[j];
        // Likewise, the last five row scales belong to the output rows, and a new row copies its
        // source's scale exactly.
        EXPECT_EQ(out->rowScales[in->rowScaleCount + j], in->rowScales[in->rowScaleCount - kRealOutputs + source]);
        EXPECT_EQ(std::memcmp(out->weights + in->weightCount + j * rowLength,
                              in->weights + firstOld + source * rowLength, rowLength),
                  0)
            << "new output " << kRealOutputs + j;
    }

    // Scored on random frames, each new output scores as its source.
    dnnEvaluator *before = dnnEvalCreate(r.dnn, nullptr, nullptr);
    dnnEvaluator *after = dnnEvalCreate(r.dnnOut, nullptr, nullptr);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Exact equality is expected, not closeness: a copied row and scale should give identical
    // integer arithmetic, and each output depends only on its own row.
    for (int frame = 0; frame < 20; ++frame) {
        std::vector<float> input(dnnNumInputs(before));
        for (float &x : input)
            x = value(rng);
        std::vector<float> a(kRealOutputs + 1), b(kRealOutputs + kAddedOutputs + 1);
        dnnVector in1{1, input.data()}, in2{1, input.data()}, outA{1, a.data()}, outB{1, b.data()};
        ASSERT_EQ(dnnEvalRun(before, &in1, &outA, nullptr), 0u);
        ASSERT_EQ(dnnEvalRun(after, &in2, &outB, nullptr), 0u);
        for (uint32_t o = 0; o < kRealOutputs; ++o)
            EXPECT_EQ(b[o], a[o]);
        for (uint32_t j = 0; j < kAddedOutputs; ++j)
            EXPECT_EQ(b[kRealOutputs + j], a[r.map[j]]);
    }
    dnnDestroy(before);
    dnnDestroy(after);
}

// ---- decoding ----

// Runs a single-best decoder over frames of scores (one row per frame, indexed by output) and gives its best path.
struct Decoded {
    std::vector<uint32_t> wordIds, wordStarts, stateIds, stateStarts;
    std::vector<int32_t> wordScores, stateScores;
    int32_t total = 0;
    uint32_t count = 0;
};

// The score callback is asked for every output slot of the decoder on each frame, so it must
// answer for slots beyond the network's outputs too.
Decoded decode(const searchfC *net, nnNames *names, const std::function<int16_t(uint32_t, uint32_t)> &score,
               uint32_t frames)
{
    Decoded d;
    nnNames *list[1] = {names};
    fastSearch *f = initFastSearch(net, list, 4, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(f, nullptr);
    // A failed decoder build is recorded as a failure and returns an empty result, so the caller's
    // checks fail instead of crashing.
    if (f == nullptr)
        return d;
    // The reset must come before the first update, so every decode starts from the same state.
    resetFastSearch(f, 0);
    for (uint32_t t = 0; t < frames; ++t) {
        for (uint32_t o = 0; o < f->outputSlots; ++o)
            f->outputScore[o] = score(t, o);
        updateFastSearch(f);
    }
    pathRecord *words = nullptr, *markers = nullptr, *states = nullptr;
    int32_t normalised = 0;
    // The word and state records can come back null, which the loops below guard against. The
    // count and total are kept for comparison across the two networks.
    d.count = getFastSearchResult(f, &words, &markers, &states, &d.total, &normalised, 0);
    for (uint32_t i = 0; words != nullptr && i < words->count; ++i) {
        d.wordIds.push_back(words->id[i]);
        d.wordStarts.push_back(words->startFrame[i]);
        d.wordScores.push_back(words->score[i]);
    }
    for (uint32_t i = 0; states != nullptr && i < states->count; ++i) {
        d.stateIds.push_back(states->id[i]);
        d.stateStarts.push_back(states->startFrame[i]);
        d.stateScores.push_back(states->score[i]);
    }
    freeFastSearch(f);
    return d;
}

TEST(RemapDecoding, DuplicatedOutputsGiveTheOriginalPathAndTotal)
{
    Remap r;
    freeSearchNet(r.net);
    // Switches to the single-best variant without start scores, which is the shape this decoder is
    // driven with here.
    r.net = sharedNet(r.names, true);
    ASSERT_EQ(r.run(), 0) << r.printed;
    // The expected sweep must still give six new outputs; otherwise the comparison would not
    // exercise any remapping.
    ASSERT_EQ(r.mapLength, kAddedOutputs);

    // Each word spoken in turn: its lead output, then its units, score near 0 and everything else random below.
    const std::vector<std::vector<uint32_t>> spoken = {{1, 2, 3}, {1, 3, 2}, {1, 2, 4, 2}, {1, 2, 4, 2}};
    for (uint32_t seed = 0; seed < spoken.size(); ++seed) {
        SCOPED_TRACE(seed);
        // Frames of scores over the old output table (second bank included); the new table reads each new output
        // from its source and each moved output from its old place. The decoder breaks equal scores by output
        // number, which the remapping changes, so the scores are spread wide enough to leave no ties on these paths.
        constexpr uint32_t kFramesPerOutput = 6, kSlots = 16;
        // For example, "aca" has four outputs, giving 24 frames: frames 0 to 5 favour output 1, 6
        // to 11 output 2, 12 to 17 output 4, and 18 to 23 output 2.
        const uint32_t kFrames = kFramesPerOutput * static_cast<uint32_t>(spoken[seed].size());
        std::mt19937 rng(seed + 1);
        // The ranges meet only at -8000, so a spoken output nearly always beats every silent one
        // in its frame.
        std::uniform_int_distribution<int> silent(-32000, -8000), heard(-8000, 0);
        std::vector<std::vector<int16_t>> table(kFrames, std::vector<int16_t>(kSlots));
        for (uint32_t t = 0; t < kFrames; ++t) {
            for (int16_t &x : table[t])
                x = static_cast<int16_t>(silent(rng));
            table[t][spoken[seed][t / kFramesPerOutput]] = static_cast<int16_t>(heard(rng));
        }
        // Slots past the 16-entry table read 0, and so do both networks' unused slots.
        const auto oldScore = [&](uint32_t t, uint32_t o) { return o < kSlots ? table[t][o] : int16_t{0}; };
        const auto newScore = [&](uint32_t t, uint32_t o) {
            if (o < kRealOutputs)
                return oldScore(t, o);
            if (o < kRealOutputs + kAddedOutputs)
                return oldScore(t, r.map[o - kRealOutputs]);
            // Moved outputs read their old place six lower. For example, new 11 reads old 5
            // ("gar"), and new 15 reads old 9 in the second bank.
            return oldScore(t, o - kAddedOutputs);
        };
        const Decoded before = decode(r.net, r.names, oldScore, kFrames);
        const Decoded after = decode(r.netOut, r.namesOut, newScore, kFrames);
        ASSERT_GT(before.stateIds.size(), 0u);
        EXPECT_EQ(after.count, before.count);
        EXPECT_EQ(after.total, before.total);
        EXPECT_EQ(after.wordIds, before.wordIds);
        EXPECT_EQ(after.wordStarts, before.wordStarts);
        EXPECT_EQ(after.wordScores, before.wordScores);
        // State segments carry the output each state was scored by: a new output stands for its source.
        std::vector<uint32_t> sources;
        bool remappedOnPath = false;
        for (uint32_t id : after.stateIds) {
            // At least one state on the best path must use an output 5 to 10, otherwise equal
            // paths would prove nothing about the remapping.
            remappedOnPath |= id >= kRealOutputs && id < kRealOutputs + kAddedOutputs;
            // Maps each new state id back to the old output it stands for, so the two sequences
            // can be compared directly.
            sources.push_back(id < kRealOutputs                   ? id
                              : id < kRealOutputs + kAddedOutputs ? r.map[id - kRealOutputs]
                                                                  : id - kAddedOutputs);
        }
        EXPECT_TRUE(remappedOnPath) << "the path runs through a state that got a new output";
        EXPECT_EQ(sources, before.stateIds);
        EXPECT_EQ(after.stateStarts, before.stateStarts);
        EXPECT_EQ(after.stateScores, before.stateScores);
    }
}

// ---- what the call prints ----

TEST(RemapMessages, VerbosityReportsTheSweepAndTheGrowth)
{
    Remap r;
    // Verbosity 3 turns on the sweep report as well as the naming lines checked below.
    ASSERT_EQ(r.run(3), 0);
    // These lines follow the worked sweep. "Old Names: S = 9, A = 5, T = 3, E = 1" gives the unit
    // count, first alias, trailing units and aliases. The special names "a-alias", "gar", "any"
    // and "nota" take 8 + 4 + 4 + 5 = 21 bytes with terminators.
    for (const char *line : {"ORIGINAL MODEL CENTER STATES:\n",
                             "center[a] = 1\n",
                             "center[.pau] = 6\n",
                             "OLD NUM MODEL: 5\n",
                             "NEW NUM MODEL: 11\n",
                             "state  3 : model  2  newModel  5\n",
                             "state  0 : model  5  newModel 11\n",
                             "Old Names: S = 9, A = 5, T = 3, E = 1\n",
                             "non real states: 4\n",
                             "first non-real state: 'a-alias' at 5\n",
                             "nonrealstatenamesLen : 21\n",
                             "moving phone 1 = a L state from 6 by 6\n",
                             "moving phone 1 = a R state from 8 by 6\n",
                             "moving phone 4 = .pau center state from 6 by 6\n",
                             "creating name 'a-S:0:NEW5' based on state idx 3\n",
                             "New Names: S = 15, A = 11, T = 3, E = 1\n",
                             "New Names:\n",
                             "\t10 : lead-S:0:NEW10\n",
                             "state needs mapping: 10, modelIdx: 16, model: 1 -> 10\n",
                             "duplicating nodes: 2 2 1 3 2 1 \n"})
        EXPECT_NE(r.printed.find(line), std::string::npos) << "missing: " << line;

    // A second, independent call shows the thresholds: verbosity 1 already prints each created
    // name but not the sweep.
    Remap quiet;
    ASSERT_EQ(quiet.run(1), 0);
    EXPECT_EQ(quiet.printed.find("ORIGINAL MODEL"), std::string::npos) << "the sweep needs verbosity above 2";
    EXPECT_NE(quiet.printed.find("creating name 'a-S:0:NEW5'"), std::string::npos);
}

// ---- refusals ----

TEST(RemapRefusals, EachFaultHasItsCodeAndMessageAndHandsNothingBack)
{
    struct Case {
        const char *name;
        // Runs on a fresh Remap before the out slots are filled with markers.
        std::function<void(Remap &)> prepare; // the inputs
        std::function<int32_t(Remap &)> call; // null: the full call
        int32_t code;
        const char *message;
    };
    // Passes every out slot, including both model slots. With both models present, only the input
    // checks can decide the result.
    const auto full = [](Remap &r) {
        return getNewModel(0, nullptr, r.net, r.names, r.cnn, r.dnn, &r.netOut, &r.namesOut, &r.cnnOut, &r.dnnOut,
                           &r.map, &r.mapLength);
    };
    // Keeps both the network model and its downgrade, which gives "two models" (-3).
    const auto compact = [](Remap &r) { r.cnn = dnnDowngradeToCnn(r.dnn); };
    // Leaves only the compact model. Together with the shared network, which needs growth, the
    // full call gives -6.
    const auto compactOnly = [](Remap &r) {
        r.cnn = dnnDowngradeToCnn(r.dnn);
        dnnFreeType0(r.dnn);
        r.dnn = nullptr;
    };
    // Codes group the checks: -1 missing input, -2 missing network or names out slot, -3 two
    // models, -4 no out slot for the given model, -5 only half of the map pair, -6 compact growth,
    // -7 inputs that do not fit or a result too large.
    const std::vector<Case> cases = {
        {"no network", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, nullptr, r.names, nullptr, r.dnn, &r.netOut, &r.namesOut, nullptr,
                                &r.dnnOut, nullptr, nullptr);
         },
         -1, "called getNewModel() with NULL pointer(s) (1)\n"},
        {"no names", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, nullptr, nullptr, r.dnn, &r.netOut, &r.namesOut, nullptr, &r.dnnOut,
                                nullptr, nullptr);
         },
         -1, "called getNewModel() with NULL pointer(s) (1)\n"},
        {"no model", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, nullptr, &r.netOut, &r.namesOut, &r.cnnOut,
                                &r.dnnOut, nullptr, nullptr);
         },
         -1, "called getNewModel() with NULL pointer(s) (1)\n"},
        {"no out network", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, r.dnn, nullptr, &r.namesOut, nullptr, &r.dnnOut,
                                nullptr, nullptr);
         },
         -2, "called getNewModel() with NULL pointer(s) (2)\n"},
        {"no out names", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, r.dnn, &r.netOut, nullptr, nullptr, &r.dnnOut,
                                nullptr, nullptr);
         },
         -2, "called getNewModel() with NULL pointer(s) (2)\n"},
        {"two models", compact, full, -3, "called getNewModel() with two acoustic model inputs\n"},
        {"no out compact model", compactOnly,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, r.cnn, nullptr, &r.netOut, &r.namesOut, nullptr, &r.dnnOut,
                                nullptr, nullptr);
         },
         -4, "called getNewModel() with NULL cnn acoustic model output\n"},
        {"no out network model", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, r.dnn, &r.netOut, &r.namesOut, &r.cnnOut, nullptr,
                                nullptr, nullptr);
         },
         -4, "called getNewModel() with NULL dnn acoustic model output\n"},
        {"map without its length", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, r.dnn, &r.netOut, &r.namesOut, nullptr, &r.dnnOut,
                                &r.map, nullptr);
         },
         -5, "called getNewModel() with conflicting input for modelMap\n"},
        {"length without its map", nullptr,
         [](Remap &r) {
             return getNewModel(0, nullptr, r.net, r.names, nullptr, r.dnn, &r.netOut, &r.namesOut, nullptr, &r.dnnOut,
                                nullptr, &r.mapLength);
         },
         -5, "called getNewModel() with conflicting input for modelMap\n"},
        {"compact model to grow", compactOnly, full, -6, "ERROR: netC code not yet implemented\n"},
        {"output count other than the names object's", [](Remap &r) { ++r.net->nOutputs; }, full, -7,
         "getNewModel(): network, names object and acoustic model do not fit together\n"},
        {"checksum of another names object", [](Remap &r) { r.net->blockCrc[0] ^= 1; }, full, -7,
         "getNewModel(): network, names object and acoustic model do not fit together\n"},
        {"model rows other than the real outputs",
         [](Remap &r) {
             dnnFreeType0(r.dnn);
             // Eight rows instead of the five real outputs, so the model no longer fits the names
             // object.
             r.dnn = randomModel(kRealOutputs + 3);
         },
         full, -7, "getNewModel(): network, names object and acoustic model do not fit together\n"},
        {"malformed names object", [](Remap &r) { r.names->aliasTable[0] = 60000; }, full, -7,
         "getNewModel(): network, names object and acoustic model do not fit together\n"},
        {"model entries beyond 16 bits",
         [](Remap &r) {
             NetBuilder b = sharedBuilder();
             b.blockCrc = {namesCrc(r.names)};
             // Pads the builder with model entries until model(1) returns 65532 or more, so the
             // six extra entries the remapping needs no longer fit in 16 bits.
             while (b.model(1) < 65532) {
             }
             freeSearchNet(r.net);
             r.net = b.build();
         },
         full, -7, "getNewModel(): the grown model passes 16-bit counts\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Remap r;
        if (c.prepare)
            c.prepare(r);
        // Every out slot first holds the Remap's own address as a marker. A refusal must either
        // set a slot to null or leave the marker, never hand back anything else.
        r.netOut = reinterpret_cast<searchfC *>(&r);
        r.namesOut = reinterpret_cast<nnNames *>(&r);
        r.dnnOut = reinterpret_cast<dnnS8Net *>(&r);
        r.cnnOut = reinterpret_cast<cnnC *>(&r);
        r.map = reinterpret_cast<uint32_t *>(&r);
        // A nonzero length that must not be taken as the result of a refused call.
        r.mapLength = 7;
        testing::internal::CaptureStdout();
        const int32_t code = c.call(r);
        const std::string printed = captured();
        EXPECT_EQ(code, c.code);
        EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
        // Out pointers the call was given hold null; the ones it was not given keep the marker (then dropped).
        for (void **out : {reinterpret_cast<void **>(&r.netOut), reinterpret_cast<void **>(&r.namesOut),
                           reinterpret_cast<void **>(&r.dnnOut), reinterpret_cast<void **>(&r.cnnOut),
                           reinterpret_cast<void **>(&r.map)}) {
            // Each slot is cleared after the check, because the destructor would otherwise try to
            // free the marker address.
            EXPECT_TRUE(*out == nullptr || *out == &r);
            *out = nullptr;
        }
    }
}

// ---- the inputs ----

// Every byte the call may read of a network, names object and model, in one list.
struct Bytes {
    std::vector<uint8_t> all;
    template <typename T> void add(const T *p, uint64_t n)
    {
        // Writes a presence byte before the contents, so a null array and an empty one give
        // different snapshots.
        all.push_back(p == nullptr ? 0 : 1);
        if (p != nullptr)
            all.insert(all.end(), reinterpret_cast<const uint8_t *>(p), reinterpret_cast<const uint8_t *>(p + n));
    }
};

std::vector<uint8_t> snapshot(const searchfC *net, const nnNames *names, const dnnS8Net *dnn)
{
    Bytes b;
    b.add(&net->nModels, 1);
    b.add(&net->S, 1);
    b.add(&net->nOutputs, 1);
    b.add(&net->flags, 1);
    // One checksum and one start per block. The network's block count sizes both arrays.
    b.add(net->blockCrc, net->NNN);
    b.add(net->blockStart, net->NNN);
    b.add(net->models, net->nModels);
    b.add(net->stateModel, net->S);
    b.add(net->succCount, net->S);
    b.add(net->predCount, net->S);
    b.add(net->arcStart, net->S);
    b.add(net->arcs, net->nArcs);
    b.add(net->namePool, net->namePoolSize);
    b.add(&names->phoneCount, 1);
    b.add(&names->firstAliasId, 1);
    b.add(names->phoneValues, names->phoneCount);
    b.add(names->textB, names->textBLength);
    b.add(names->aliasTable, names->aliasCount);
    // Each names entry contributes its center and its three arrays, which are the parts the call
    // remaps.
    for (uint32_t e = 0; e < names->entryCount; ++e) {
        const nnNamesEntry &x = names->entries[e];
        b.add(&x.value0, 1);
        b.add(x.arrayA, x.countA);
        b.add(x.arrayB, x.countB);
        b.add(x.arrayT, x.countT);
    }
    b.add(dnn->layerSizes, dnn->layerCount);
    b.add(dnn->rowScales, dnn->rowScaleCount);
    b.add(dnn->weights, dnn->weightCount);
    return b.all;
}

TEST(RemapInputs, NetworkNamesAndModelAreLeftAsTheyWere)
{
    Remap r;
    const std::vector<uint8_t> before = snapshot(r.net, r.names, r.dnn);
    const uint32_t crc = namesCrc(r.names);
    // Verbosity 3 exercises the printing paths as well, so reading for the report must not alter
    // the inputs either.
    ASSERT_EQ(r.run(3), 0);
    EXPECT_EQ(snapshot(r.net, r.names, r.dnn), before);
    EXPECT_EQ(namesCrc(r.names), crc);
    // The outputs must own fresh arrays. Otherwise freeing one side would release the other's
    // data.
    EXPECT_NE(r.namesOut->entries, r.names->entries);
    EXPECT_NE(r.netOut->models, r.net->models);
    EXPECT_NE(r.dnnOut->weights, r.dnn->weights);
}

} // namespace remap_test
