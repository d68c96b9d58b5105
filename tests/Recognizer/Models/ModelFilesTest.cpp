// The committed keyword model and its searches (tools/models/, written by tools/gen_recognizer_model.py): the files
// read back as the recognizer loads them, every search is bound to the model's names object, the compact scorer
// scores held-out frames exactly as an integer model of it does and about as well as the float network it came
// from, and the spotting search finds "lights off" in a voice the training never heard.
#include <gtest/gtest.h>

#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace model_files_test {

using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;

// Directory of the committed model files, found relative to the test tree; every File and HeldOut
// below reads from here.
const std::string kModels = KVE_TESTS_DIR "/../tools/models/";

// Owns one recognizer session per test. Each test declares it before anything read through it, so
// C++ destroys it last, after the File lists and decoders that use it.
struct Session {
    qhvSession_t *session = qhvSessionCreate();
    ~Session() { qhvSessionDestroy(session); }
};

// The records of one committed file, in file order.
struct File {
    // Owns the read-back object list and frees it through the session; objects holds non-owning
    // pointers into that list, valid only while list lives.
    ReadBack list;
    std::vector<typedObject *> objects;
    File(qhvSession_t *session, const std::string &name)
        : list(qhvObjRead(session, (kModels + name).c_str()), ListRelease{session})
    {
        // A null head leaves objects empty, so the types() checks fail and print the session's
        // last error rather than crashing.
        for (objectListNode *n = list.get(); n != nullptr; n = n->next)
            objects.push_back(n->object);
    }
    // Container type names in file order; tests compare the whole vector, which checks both the
    // order and the count of records.
    std::vector<std::string> types() const
    {
        std::vector<std::string> out;
        for (typedObject *o : objects)
            out.push_back(containerName(o->type));
        return out;
    }
    // Returns the first record whose type name matches, cast to T without any check; returns null
    // when none matches, so callers assert before dereferencing.
    template <typename T> T *record(const char *type) const
    {
        for (typedObject *o : objects)
            if (std::strcmp(containerName(o->type), type) == 0)
                return static_cast<T *>(o->instance);
        return nullptr;
    }
};

// The held-out frames the generator committed: labelled frames, the networks' accuracy on them, whole utterances.
struct HeldOut {
    // Read from the "accuracy" line: the float network's figure first, then the compact network's.
    double floatAccuracy = 0.0;
    double compactAccuracy = 0.0;
    std::vector<std::vector<int16_t>> frames;
    std::vector<int> labels;
    std::map<std::string, std::vector<std::vector<int16_t>>> utterances;

    // Parses the file line by line. The first word picks the action: "#" skips the line, a header
    // picks where the following data lines go, and any other line is data for the current target.
    // Data lines must come after a header.
    HeldOut()
    {
        std::ifstream in(kModels + "heldout.txt");
        std::string line;
        std::vector<std::vector<int16_t>> *into = nullptr;
        size_t width = 0;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string head;
            words >> head;
            if (head == "#")
                continue;
            if (head == "accuracy") {
                words >> floatAccuracy >> compactAccuracy;
            } else if (head == "frames") {
                words >> width >> width;
                // After "frames", each data line is a label followed by one frame's feature
                // values.
                into = &frames;
            } else if (head == "utterance") {
                words >> head;
                // After "utterance NAME", data lines append frames to that name's entry, which
                // operator[] creates on first use.
                into = &utterances[head];
            } else {
                // Re-reads the whole line from a fresh stream, because words has already consumed
                // its first value.
                std::istringstream all(line);
                // Only frame rows carry a leading label; utterance rows hold feature values alone.
                if (into == &frames) {
                    int label = 0;
                    all >> label;
                    labels.push_back(label);
                }
                std::vector<int16_t> row;
                int v = 0;
                while (all >> v)
                    row.push_back(static_cast<int16_t>(v));
                into->push_back(row);
            }
        }
    }
};

// Scores one frame into a vector of outputs values; a nonzero status from cnnScoreFrame fails the
// test but still returns the vector.
std::vector<int16_t> scoreFrame(cnnScorer *scorer, const std::vector<int16_t> &frame, uint32_t outputs)
{
    std::vector<int16_t> out(outputs);
    EXPECT_EQ(cnnScoreFrame(scorer, frame.data(), out.data(), nullptr), 0u);
    return out;
}

TEST(ModelFiles, ReadBackAsTheRecognizerLoadsThemAndShareOneNamesObject)
{
    Session s;
    File model(s.session, "spot.model");
    File dnnModel(s.session, "spot-dnn.model");
    // The spotting model holds four records in this order; the DNN variant holds a keyed record in
    // place of the compact network.
    ASSERT_EQ(model.types(), (std::vector<std::string>{"raw", "mfccdd/iconstant6", "nn/descript3", "nn/cnnC"}))
        << qhvGetLastError(s.session);
    ASSERT_EQ(dnnModel.types(),
              (std::vector<std::string>{"raw", "mfccdd/iconstant6", "nn/descript3", "keyed/object"}));

    const raw *header = model.record<raw>("raw");
    // The 24-byte header is also where the spotting test reads its garbage score, from bytes 12 to
    // 15.
    ASSERT_EQ(header->byteCount, 24u);
    const nnNames *names = model.record<nnNames>("nn/descript3");
    const cnnC *cnn = model.record<cnnC>("nn/cnnC");
    ASSERT_EQ(cnnCValid(cnn), 1);
    // 13 cepstra with their deltas and accelerations, and the bias input.
    EXPECT_EQ(cnn->sizes[0], 40);
    EXPECT_EQ(cnn->sizes[1], 256);
    // The compact network has one output per names id below firstAliasId; searches add the three
    // trailing ids on top, so their nOutputs is this value plus 3.
    EXPECT_EQ(cnn->sizes[2], names->firstAliasId);
    EXPECT_EQ(names->trailingIdCount, 3);

    // The network under "nnet" holds the compact network's weights and scales.
    auto *keyed = dnnModel.record<keyedRecord>("keyed/object");
    ASSERT_STREQ(reinterpret_cast<const char *>(keyed->key), "nnet");
    auto *dnn = static_cast<dnnS8Net *>(keyedObjectDecode(s.session, keyed, "dnn/cC"));
    ASSERT_NE(dnn, nullptr) << qhvGetLastError(s.session);
    // Converting the decoded DNN must reproduce the committed compact network byte for byte:
    // weightCount weight bytes and scaleCount 16-bit row scales.
    cnnC *downgraded = dnnDowngradeToCnn(dnn);
    ASSERT_NE(downgraded, nullptr);
    EXPECT_EQ(0, std::memcmp(downgraded->weights, cnn->weights, cnn->weightCount));
    EXPECT_EQ(0, std::memcmp(downgraded->rowScales, cnn->rowScales, cnn->scaleCount * sizeof(int16_t)));
    cnnFree(downgraded);
    // Frees the decoded object through the descriptor found by its type name, then frees its block
    // with dbFree.
    const containerDescriptor *dnnType = nullptr;
    ASSERT_EQ(containerFind(s.session, "dnn/cC", &dnnType), 0);
    containerFree(s.session, dnnType, dnn);
    dbFree(dnn);

    struct SearchCase {
        const char *file;
        const char *type;
        bool startScores;
    };
    const SearchCase searches[] = {{"spot.search", "usearch/searchfC15", true},
                                   {"spot-v12.search", "usearch/searchfC12", true},
                                   {"commands.search", "usearch/searchfC15", false}};
    // Each search must name this names object by its CRC in blockCrc[0], with exactly one block.
    const uint32_t crc = namesCrc(names);
    for (const SearchCase &c : searches) {
        File search(s.session, c.file);
        ASSERT_EQ(search.types(), std::vector<std::string>{c.type}) << c.file;
        // Only the count and the CRC are checked for the older layout; the searchfC checks below
        // do not apply to it.
        if (std::strcmp(c.type, "usearch/searchfC12") == 0) {
            const auto *v12 = search.record<usearch_searchfC12>(c.type);
            ASSERT_EQ(v12->NNN, 1);
            EXPECT_EQ(v12->blockCrc[0], crc) << c.file;
            continue;
        }
        const auto *net = search.record<searchfC>(c.type);
        EXPECT_EQ(searchNetValid(net), 1) << c.file;
        ASSERT_EQ(net->NNN, 1);
        EXPECT_EQ(net->blockCrc[0], crc) << c.file;
        EXPECT_EQ(net->nOutputs, names->firstAliasId + 3) << c.file;
        // Only the two spotting searches carry start scores; commands.search has none.
        EXPECT_EQ(net->nStartScores != 0, c.startScores) << c.file;
    }
}

TEST(ModelFiles, CompactScoresOfHeldOutFramesMatchTheIntegerModel)
{
    Session s;
    File model(s.session, "spot.model");
    const cnnC *cnn = model.record<cnnC>("nn/cnnC");
    ASSERT_NE(cnn, nullptr);
    HeldOut held;
    ASSERT_EQ(held.frames.size(), 500u);
    // Input, hidden and output widths of the compact network, in sizes order.
    const uint32_t s0 = cnn->sizes[0], s1 = cnn->sizes[1], s2 = cnn->sizes[2];

    // Writes the network and frames as text for the oracle: the widths, two 64-entry tables, s1+s2
    // row scales, s1*s0+s2*s1 weights, then a frame count and one line per frame of features
    // followed by s2 ones.
    kvetest::ScratchDir dir;
    const std::string path = dir / "cnn.txt";
    {
        std::ofstream out(path);
        out << s0 << " " << s1 << " " << s2 << "\n";
        for (uint32_t i = 0; i < 64; ++i)
            out << cnn->sigmoidTable[i] << " ";
        for (uint32_t i = 0; i < 64; ++i)
            out << cnn->logSigmoidTable[i] << " ";
        for (uint32_t i = 0; i < s1 + s2; ++i)
            out << cnn->rowScales[i] << " ";
        // With widths 40 and 256 the first term alone is 10240 weights; int() prints each 8-bit
        // weight as a number rather than as a character.
        for (uint32_t i = 0; i < s1 * s0 + s2 * s1; ++i)
            out << int(cnn->weights[i]) << " ";
        out << "\n" << held.frames.size() << "\n";
        for (const auto &frame : held.frames) {
            for (int16_t v : frame)
                out << v << " ";
            for (uint32_t o = 0; o < s2; ++o)
                out << "1 ";
            out << "\n";
        }
    }
    // One value per output per frame, frame-major, so frame f's output o is at f*s2+o.
    const std::vector<double> expected = kvetest::runOracle("cnn_model.py", {path});
    ASSERT_EQ(expected.size(), held.frames.size() * s2);

    cnnScorer *scorer = cnnInit(cnn);
    ASSERT_NE(scorer, nullptr);
    size_t differing = 0, right = 0;
    for (size_t f = 0; f < held.frames.size(); ++f) {
        const std::vector<int16_t> scores = scoreFrame(scorer, held.frames[f], s2);
        size_t best = 0;
        for (uint32_t o = 0; o < s2; ++o) {
            // Every score must equal the oracle's after truncation to int16; a single difference
            // fails the test.
            differing += scores[o] != static_cast<int16_t>(expected[f * s2 + o]);
            // Strict > keeps the first of equal top scores, so ties go to the lower output index.
            if (scores[o] > scores[best])
                best = o;
        }
        right += static_cast<int>(best) == held.labels[f];
    }
    cnnFreeBuffers(scorer);
    EXPECT_EQ(differing, 0u);
    // The 8-bit network classifies the held-out frames within three points of the float network it was quantised
    // from, and the library's scorer agrees with that figure on the committed sample of them (500 frames: a
    // sampling spread of about two points).
    EXPECT_GE(held.compactAccuracy, held.floatAccuracy - 0.03) << "float " << held.floatAccuracy;
    // For example, 400 correct labels out of 500 frames gives 0.8.
    const double accuracy = static_cast<double>(right) / static_cast<double>(held.frames.size());
    EXPECT_NEAR(accuracy, held.compactAccuracy, 0.04);
    EXPECT_GT(accuracy, 0.5);
}

// The word markers a spotting pass over the utterance reports last; empty when it reports none.
std::vector<std::string> spotted(const searchfC *net, nnNames *names, const cnnC *cnn, int16_t garbage,
                                 const std::vector<std::vector<int16_t>> &frames)
{
    nnNames *models[1] = {names};
    // A null decoder yields a sentinel word list, so the caller's equality check fails with a
    // readable value.
    fastSearch *f = initFastSearch(net, models, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return {"<no decoder>"};
    cnnScorer *scorer = cnnInit(cnn);
    std::vector<std::string> words;
    const uint32_t outputs = cnn->sizes[2];
    for (const auto &frame : frames) {
        const std::vector<int16_t> scores = scoreFrame(scorer, frame, outputs);
        // The network's scores fill the first outputs slots. The last three slots get the garbage
        // score, which relies on nOutputs being the network's width plus 3, as the first test
        // checks.
        std::copy(scores.begin(), scores.end(), f->outputScore);
        for (uint32_t k = 0; k < 3; ++k)
            f->outputScore[net->nOutputs - 3 + k] = garbage;
        updateFastSearch(f);
        // Reset for each frame, because checkPhrasespot receives its address.
        int32_t limit = 32767;
        pathRecord *w = nullptr, *m = nullptr, *st = nullptr;
        // Each report replaces the words collected so far, so the result is the last report's. Ids
        // at or above nWordMarkers are skipped, and each marker's name is read from namePool at
        // its markerName offset.
        if (checkPhrasespot(f, &limit, 0, &w, &m, &st) == 1) {
            words.clear();
            for (uint32_t k = 0; k < w->count; ++k)
                if (w->id[k] < net->nWordMarkers)
                    words.push_back(reinterpret_cast<const char *>(net->namePool + net->markerName[w->id[k]]));
        }
    }
    cnnFreeBuffers(scorer);
    freeFastSearch(f);
    return words;
}

TEST(ModelFiles, SpottingSearchFindsTheCommandInAnUnheardVoice)
{
    Session s;
    File model(s.session, "spot.model");
    File search(s.session, "spot.search");
    const cnnC *cnn = model.record<cnnC>("nn/cnnC");
    auto *names = model.record<nnNames>("nn/descript3");
    const auto *net = search.record<searchfC>("usearch/searchfC15");
    const raw *header = model.record<raw>("raw");
    ASSERT_TRUE(cnn != nullptr && names != nullptr && net != nullptr && header != nullptr);
    float garbageValue = 0.0f;
    // The garbage score is stored as a float at byte 12 of the header. memcpy reads it without
    // alignment concerns, and the cast truncates it to a 16-bit score.
    std::memcpy(&garbageValue, header->bytes + 12, sizeof(float));
    const auto garbage = static_cast<int16_t>(garbageValue);
    HeldOut held;
    // The unheard voice must yield "lights" then "off", and the "kitchen" utterance must yield no
    // report at all.
    EXPECT_EQ(spotted(net, names, cnn, garbage, held.utterances["lights_off"]),
              (std::vector<std::string>{"lights", "off"}));
    EXPECT_EQ(spotted(net, names, cnn, garbage, held.utterances["kitchen"]), std::vector<std::string>{});
}

} // namespace model_files_test
