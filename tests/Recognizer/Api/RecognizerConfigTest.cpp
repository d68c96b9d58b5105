// Recognizer keys through their public calls on the committed keyword model: every key's value after creation, what
// each accepts and reads back (detector times in whole frames at 10 and 15 ms, from a Python model of the rules),
// each refusal with its exact text and nothing changed by it, the lead margin's frame buffers, the single-call
// detector set-up, and the keys that need what a recognizer may lack.
#include <gtest/gtest.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Search/Nbest.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include "Recognizer/Api/Handles.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace recognizer_config_test {

using recognizer_handles::kModels;
// A quiet NaN used as a set value: most keys here keep their stored value on it, a few refuse it
// (keys 23 and 26), and the speaker block stores it as given.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

// What a Get of one key answered.
struct Reading {
    // The return code of qhvRecogConfigGet; 0 marks a key that could not be read.
    int ok;
    // What Get wrote, or the -12345 sentinel left in place when the read failed.
    float value;
    // Compares the value bitwise, so a NaN reading equals an identical NaN reading; with float ==
    // any snapshot holding a NaN would never equal itself and every refusal check on it would
    // fail.
    bool operator==(const Reading &o) const
    {
        return ok == o.ok && (std::memcmp(&value, &o.value, sizeof value) == 0);
    }
};

// Every key read back, with the frame buffers, the SNR-tracking flag and the speaker block: what a refusal must
// leave as it was.
struct Snapshot {
    // One Reading per key from 0 through REC_FBANK_AGC, failed reads included, so a refusal that
    // makes a readable key unreadable (or the reverse) also shows up.
    std::vector<Reading> keys;
    int16_t maxFrames;
    // Compared by address: a set that reallocates the frame buffers counts as a change even if
    // their contents match.
    int16_t **frames;
    int32_t snrTracking;
    // A copy of the settings block, zero-filled when the recognizer has none.
    speakerConfig speaker;
    bool operator==(const Snapshot &o) const
    {
        return keys == o.keys && maxFrames == o.maxFrames && frames == o.frames && snrTracking == o.snrTracking &&
               std::memcmp(&speaker, &o.speaker, sizeof speaker) == 0;
    }
};

// Reads every key through the public Get and copies the fields no key exposes. The result only
// means anything when compared with another snapshot of the same recognizer.
Snapshot snapshot(qhvSession_t *session, qhvRecog_t *recog)
{
    // Brace order follows the field order; keys start empty and speaker value-initialized.
    Snapshot s{{}, recog->maxFrames, recog->frames, recog->snrTracking, {}};
    for (uint32_t key = 0; key <= REC_FBANK_AGC; ++key) {
        // The sentinel stays in value whenever Get fails, so failing keys compare equal across two
        // snapshots.
        Reading r{0, -12345.0f};
        r.ok = qhvRecogConfigGet(session, recog, key, &r.value);
        s.keys.push_back(r);
    }
    // Without a block the copy stays zero-filled, so two snapshots of a block-less recognizer
    // still compare equal.
    if (recog->speakerSettings != nullptr)
        s.speaker = *recog->speakerSettings;
    return s;
}

// Runs recognizer_config_keys.py with the given arguments and returns the numbers it prints, one
// per value asked about.
std::vector<double> oracle(std::vector<std::string> args)
{
    return kvetest::runOracle("recognizer_config_keys.py", args);
}

// One session serves every recognizer a test makes; recogs owns them all until the fixture goes,
// and, being declared after session, is destroyed before it.
class RecognizerConfig : public ::testing::Test {
protected:
    // Creates a recognizer from a model file and keeps its handle in recogs. On failure it records
    // a non-fatal failure and returns null, so each caller asserts on the result before use.
    qhvRecog_t *make(const std::string &path, uint64_t bufSamples = 16000, uint8_t useSdet = 1)
    {
        recogs.emplace_back(qhvRecogCreateFromFile(session.get(), path.c_str(), bufSamples, 65535, useSdet));
        EXPECT_NE(recogs.back(), nullptr) << qhvGetLastError(session.get());
        return recogs.back().get();
    }
    // The committed keyword model, by default with a one-second-sized buffer of 16000 samples and
    // the speech detector made.
    qhvRecog_t *spotter(uint64_t bufSamples = 16000, uint8_t useSdet = 1)
    {
        return make(kModels + "spot.model", bufSamples, useSdet);
    }
    // Returns the value read, or the -12345 sentinel alongside a non-fatal failure naming the key
    // and the session's error text.
    float get(qhvRecog_t *recog, uint32_t key)
    {
        float value = -12345.0f;
        EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, key, &value), 1)
            << "key " << key << ": " << qhvGetLastError(session.get());
        return value;
    }
    // Non-fatal: a refused set is reported with its key, value and error text and the test goes
    // on.
    void set(qhvRecog_t *recog, uint32_t key, float value)
    {
        EXPECT_EQ(qhvRecogConfigSet(session.get(), recog, key, value), 1)
            << "key " << key << " = " << value << ": " << qhvGetLastError(session.get());
    }
    // The set is refused with the text and leaves every key, the buffers and the settings block as they were.
    void refused(qhvRecog_t *recog, uint32_t key, float value, const char *text)
    {
        const Snapshot before = snapshot(session.get(), recog);
        // Clears the last error first, so the text compared below is the one this call leaves, not
        // one left by an earlier failed call.
        qhvResetLastError(session.get());
        EXPECT_EQ(qhvRecogConfigSet(session.get(), recog, key, value), 0) << "key " << key << " = " << value;
        EXPECT_STREQ(qhvGetLastError(session.get()), text) << "key " << key << " = " << value;
        // EXPECT_TRUE with == since Snapshot has no printer for EXPECT_EQ.
        EXPECT_TRUE(snapshot(session.get(), recog) == before) << "key " << key << " = " << value;
    }
    // The records of the committed model with its MFCC tables replaced by tables of another frame period.
    std::string spotterAtPeriod(float framePeriodMs)
    {
        objectListNode *list = qhvObjRead(session.get(), (kModels + "spot.model").c_str());
        EXPECT_NE(list, nullptr);
        // Only the frame period comes from the argument; every other field is fixed so the rebuilt
        // tables differ from the committed ones in period alone.
        imfccddParams params{framePeriodMs, 25.0f, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32};
        imfccddTables *tables = imfccddBuildTables(&params);
        // Walks the whole record list and rewraps each node whose type is "mfccdd/iconstant6";
        // other records are written back untouched.
        for (objectListNode *n = list; n != nullptr; n = n->next) {
            if (std::strcmp(containerName(n->object->type), "mfccdd/iconstant6") != 0)
                continue;
            // The old object is destroyed before its node slot is overwritten by the new wrap.
            objectDestroy(session.get(), n->object);
            EXPECT_EQ(objectWrapCopy(session.get(), &n->object, "mfccdd/iconstant6", tables), 1);
        }
        // The built tables are freed only after the loop, once every matching node has been
        // rewrapped from them.
        imfccddFreeTables(tables);
        const std::string path = dir / "spot-period.model";
        // qhvObjWrite reports success with 0, unlike the qhv calls that return 1.
        EXPECT_EQ(qhvObjWrite(session.get(), list, path.c_str()), 0);
        // The list read from the model is freed once its rewritten copy is on disk.
        RecognizerRecord::freeObjectList(session.get(), list);
        return path;
    }

    Session session{qhvSessionCreate()};
    kvetest::ScratchDir dir;
    std::vector<Recog> recogs;
};

// A small model on a filter-bank front end whose level control the model switches on.
std::string filterBankModel(qhvSession_t *session, const kvetest::ScratchDir &dir)
{
    // Default filter-bank parameters give the tables; the parameters are freed once the tables are
    // built.
    fbankParams *params = fbankDefaultParams();
    fbankTables *tables = fbankBuildTables(params);
    fbankParamsFree(params);
    // A throwaway extractor built on the tables only to learn the feature width; the network's
    // input count is that width plus one.
    featureExtractor *fex = fexAlloc();
    EXPECT_EQ(fexFbankCreate(fex, session->errorText, tables, 0, 0, 0), FEX_OK);
    const uint16_t inputs = static_cast<uint16_t>(fex->featureDim + 1);
    fexDestroy(fex);

    // Weights are all 1 and scales all 512, so the record has a valid shape without trained
    // values; its size follows the layer sizes, e.g. with a feature width of 40 the inputs are 41
    // and the weights 41*4 + 4*3 = 176.
    constexpr uint16_t hidden = 4, outputs = 3;
    std::vector<int16_t> table(CNN_TABLE_LENGTH, 0), scales(hidden + outputs, 512);
    std::vector<int8_t> weights(inputs * hidden + hidden * outputs, 1);
    cnnC cnn{{inputs, hidden, outputs}, CNN_TABLE_LENGTH, hidden + outputs, static_cast<uint32_t>(weights.size()),
             table.data(), table.data(), scales.data(), weights.data()};
    // Six floats stored as a raw record of 6 * 4 = 24 bytes.
    std::vector<float> header = {1.5f, 0.3f, 0.02f, -100.0f, -200.0f, -300.0f};
    raw headerRecord{reinterpret_cast<int8_t *>(header.data()), static_cast<uint32_t>(header.size() * 4)};

    // Written in this order: the raw header, the keyed filter-bank tables, the three keyed integer
    // settings, then the network.
    std::vector<typedObject *> objects(6, nullptr);
    EXPECT_EQ(objectWrapCopy(session, &objects[0], "raw", &headerRecord), 1);
    const containerDescriptor *keyedType = nullptr;
    // containerFind reports success with 0.
    EXPECT_EQ(containerFind(session, "keyed/object", &keyedType), 0);
    objects[1] = objectCreate(session, keyedType, keyedObjectCreate(session, "fbank", 0, "fbank/iconstant2", tables));
    const char *keys[3] = {"contextbefore", "contextafter", "fbankAGC"};
    // Contexts of 0 and fbankAGC 1 switch the level control on, which the level-control test reads
    // back as 1 after creation.
    int32_t values[3] = {0, 0, 1};
    for (int k = 0; k < 3; ++k) {
        // The key length counts the terminating NUL; the const_cast only fits the record's
        // non-const key field.
        keyed_s32 record{reinterpret_cast<int8_t *>(const_cast<char *>(keys[k])), &values[k], 0,
                         static_cast<uint32_t>(std::strlen(keys[k]) + 1), 1};
        EXPECT_EQ(objectWrapCopy(session, &objects[2 + k], "keyed/s32", &record), 1);
    }
    EXPECT_EQ(objectWrapCopy(session, &objects[5], "nn/cnnC", &cnn), 1);
    fbankTablesFree(tables);

    // Nodes are chained in a local vector, the last one ending the list with null; the vector
    // itself frees them.
    std::vector<objectListNode> nodes(objects.size());
    for (size_t k = 0; k < nodes.size(); ++k)
        nodes[k] = objectListNode{objects[k], k + 1 < nodes.size() ? &nodes[k + 1] : nullptr};
    const std::string path = dir / "fbank.model";
    EXPECT_EQ(qhvObjWrite(session, nodes.data(), path.c_str()), 0);
    // Each wrapped object is destroyed after the write; the tables were freed above, once every
    // wrap had been made from them.
    for (typedObject *object : objects)
        objectDestroy(session, object);
    return path;
}

TEST_F(RecognizerConfig, NewRecognizerReadsItsDefaults)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    struct Default {
        uint32_t key;
        float value;
    };
    // Keys 14, 32 and 33 are not in the list and are not checked here; EXPECT_FLOAT_EQ lets values
    // such as 0.4f and 0.01f match within a few ulps.
    const std::vector<Default> defaults = {
        {0, 5000.0f},     {1, 750.0f},     {2, 10000.0f},   {3, 200.0f},   {4, 0.4f},     {5, 0.2f},
        {6, 300.0f},      {7, 3000.0f},    {8, 500.0f},     {9, 200.0f},   {10, 1.0f},    {11, 0.0f},
        {12, 0.0f},       {13, 0.0f},      {15, 1.0f},      {16, 1.0f},    {17, 0.0f},    {18, 0.0f},
        {19, -5.0f},      {20, 1024.0f},   {21, 1024.0f},   {22, 1.0f},    {23, -256.0f}, {24, 0.0f},
        {25, 255.0f},     {26, 0.0f},      {27, 1.0f},      {28, -4096.0f}, {29, -256.0f}, {30, 0.0f},
        {31, 0.0f},       {34, 30.0f},     {35, 2.5f},      {36, 180.0f},  {37, 180.0f},  {38, 7.0f},
        {39, 50.0f},      {40, 0.01f},     {41, 0.2f},      {42, -150.0f}, {43, 0.0f},    {44, 150.0f},
        {45, 0.0f},       {46, 0.0f}};
    for (const Default &d : defaults)
        EXPECT_FLOAT_EQ(get(recog, d.key), d.value) << "key " << d.key;
    // SNR tracking starts off; the SNR tracking test shows which sets turn it on.
    EXPECT_EQ(recog->snrTracking, 0);
}

TEST_F(RecognizerConfig, DetectorTimesReadBackInWholeFrames)
{
    struct Case {
        uint32_t key;
        float start;
        std::vector<float> values;
    };
    // Each time key from its default: a value between frames, one past the 16-bit field (the longest time), a
    // negative and a NaN one (both keep); keys with a partner take values their partner allows.
    const std::vector<Case> cases = {
        {0, 5000.0f, {5003.0f, 1234.9f, 70000.0f, -5.0f, kNaN, 1e30f}},
        {1, 750.0f, {5003.0f, 1234.9f, 70000.0f, -0.5f, kNaN}},
        {2, 10000.0f, {5003.0f, 70000.0f, -5.0f, kNaN, 201.0f}},
        {3, 200.0f, {5003.0f, 1234.9f, 65534.0f, -5.0f, kNaN}},
        {6, 300.0f, {155.0f, 2900.9f, -5.0f, kNaN, 12.4f}},
        {7, 3000.0f, {5003.0f, 70000.0f, -5.0f, kNaN, 320.0f}},
        {8, 500.0f, {5003.0f, 1234.9f, 65533.0f, -5.0f, kNaN}},
        {9, 200.0f, {155.0f, 5003.0f, -5.0f, kNaN, 0.0f}},
    };
    // The 10 ms case reads the committed model; the 15 ms case writes a rebuilt copy once per
    // period and every case below reads it.
    for (float period : {10.0f, 15.0f}) {
        const std::string model = period == 10.0f ? kModels + "spot.model" : spotterAtPeriod(period);
        for (const Case &c : cases) {
            // A fresh recognizer per case, so each key's sequence starts from its default c.start,
            // which is also handed to the oracle.
            qhvRecog_t *recog = make(model);
            ASSERT_NE(recog, nullptr);
            // NaN is passed to the oracle as the word "nan" since the argument formatter is only
            // used for finite values.
            std::vector<std::string> args = {"times", kvetest::oracleArg(period), kvetest::oracleArg(c.start)};
            for (float v : c.values)
                args.push_back(std::isnan(v) ? "nan" : kvetest::oracleArg(v));
            const std::vector<double> expected = oracle(args);
            ASSERT_EQ(expected.size(), c.values.size());
            // Values are set one after another on the same recognizer, so a kept value (negative
            // or NaN) is judged against whatever the previous set left; the float read is compared
            // exactly with the oracle's double.
            for (size_t k = 0; k < c.values.size(); ++k) {
                set(recog, c.key, c.values[k]);
                EXPECT_EQ(get(recog, c.key), expected[k])
                    << period << " ms frames, key " << c.key << " = " << c.values[k];
            }
        }
    }
    // 5003 ms is 500 frames of 10 ms.
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    set(recog, REC_SDET_TIMEOUT, 5003.0f);
    EXPECT_EQ(get(recog, REC_SDET_TIMEOUT), 5000.0f);
}

TEST_F(RecognizerConfig, ThresholdsKeepBelowTheirFloors)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    // The oracle's stored value for each threshold input, in the order given: 0.5555, -1.5, -2 and
    // 0.
    const std::vector<double> held = oracle({"threshold", "0.5555", "-1.5", "-2", "0"});
    ASSERT_EQ(held.size(), 4u);
    set(recog, REC_SDET_THRESHOLD1, 0.5555f);
    EXPECT_EQ(get(recog, REC_SDET_THRESHOLD1), static_cast<float>(held[0]));
    // Threshold 1's floor is 0: anything below it, and NaN, leaves the stored 0.5555 reading,
    // while 0 itself is taken.
    for (float keep : {-1.0f, -0.001f, kNaN}) {
        set(recog, REC_SDET_THRESHOLD1, keep);
        EXPECT_EQ(get(recog, REC_SDET_THRESHOLD1), static_cast<float>(held[0])) << keep;
    }
    set(recog, REC_SDET_THRESHOLD1, 0.0f);
    EXPECT_EQ(get(recog, REC_SDET_THRESHOLD1), static_cast<float>(held[3]));

    set(recog, REC_SDET_THRESHOLD2, -1.5f);
    EXPECT_EQ(get(recog, REC_SDET_THRESHOLD2), static_cast<float>(held[1]));
    set(recog, REC_SDET_THRESHOLD2, -2.0f);
    EXPECT_EQ(get(recog, REC_SDET_THRESHOLD2), static_cast<float>(held[2]));
    // Threshold 2's floor is -2: -2 is taken and anything below it, or NaN, keeps it.
    for (float keep : {-2.001f, -999.0f, kNaN}) {
        set(recog, REC_SDET_THRESHOLD2, keep);
        EXPECT_EQ(get(recog, REC_SDET_THRESHOLD2), static_cast<float>(held[2])) << keep;
    }
}

TEST_F(RecognizerConfig, DetectorRefusesTimesItCouldNeverRun)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    // Every case shares one text, so the snapshot in refused is what tells the cases apart from a
    // silent change.
    const char *text = "qhvRecogConfigSet failed: value out of range";
    struct Case {
        uint32_t key;
        float value;
    };
    // Minimum speech 200 ms, longest utterance 10000 ms, fast average 300 ms, slow average 3000 ms.
    const std::vector<Case> cases = {{REC_SDET_MAX_LENGTH, 190.0f}, {REC_SDET_MAX_LENGTH, 0.0f},
                                     {REC_SDET_MIN_SPEECH, 10006.0f}, {REC_SDET_MIN_SPEECH, 70000.0f},
                                     {REC_SDET_SHORT_AVERAGE, 0.0f},  {REC_SDET_SHORT_AVERAGE, 4.9f},
                                     {REC_SDET_SHORT_AVERAGE, 3000.0f}, {REC_SDET_LONG_AVERAGE, 300.0f},
                                     {REC_SDET_LONG_AVERAGE, 12.0f}};
    // Each refusal is checked against the defaults, since refused leaves the recognizer unchanged;
    // e.g. a longest utterance of 190 ms falls below the 200 ms minimum speech, and a short
    // average of 3000 ms equals the long one.
    for (const Case &c : cases)
        refused(recog, c.key, c.value, text);
    // The edges themselves are taken.
    set(recog, REC_SDET_MAX_LENGTH, 200.0f);
    set(recog, REC_SDET_MIN_SPEECH, 200.0f);
    set(recog, REC_SDET_LONG_AVERAGE, 310.0f);
    set(recog, REC_SDET_SHORT_AVERAGE, 300.0f);
}

TEST_F(RecognizerConfig, LeadMarginResizesTheFrameBuffers)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    // The extractor's context frames on both sides, part of the capacity the oracle computes.
    const uint32_t context = recog->fex->contextBefore + recog->fex->contextAfter;
    const std::vector<float> values = {0.0f, 1234.9f, 65533.0f, 70000.0f, -1.0f, kNaN, 500.0f};
    // The oracle gets the buffer size, its fixed inputs and the context, then every margin value;
    // it answers the expected frame capacity after each set, in the same sequence.
    std::vector<std::string> args = {"capacity", "16000", "16000", "10", std::to_string(context)};
    for (float v : values)
        args.push_back(std::isnan(v) ? "nan" : kvetest::oracleArg(v));
    const std::vector<double> capacity = oracle(args);
    ASSERT_EQ(capacity.size(), values.size());
    const uint32_t dim = recog->fex->featureDim;
    // Each set resizes the buffers: maxFrames must match the oracle's count for that step,
    // including the keep and saturate cases fed from the step before.
    for (size_t k = 0; k < values.size(); ++k) {
        set(recog, REC_BACKOFF, values[k]);
        ASSERT_EQ(recog->maxFrames, capacity[k]) << values[k];
        // The whole capacity is there to write (the sanitizer build watches the edges).
        recog->energies[recog->maxFrames - 1] = 1;
        recog->frames[recog->maxFrames - 1][dim - 1] = 1;
    }
    // The last value set, 500, is what Get returns.
    EXPECT_EQ(get(recog, REC_BACKOFF), 500.0f);

    // 300 s of audio in one call leaves room for 2767 frames of margin and no more.
    qhvRecog_t *wide = spotter(16000 * 300);
    ASSERT_NE(wide, nullptr);
    const std::vector<double> wideCapacity =
        oracle({"capacity", std::to_string(16000 * 300), "16000", "10", std::to_string(context), "27670", "27680",
                "65534"});
    ASSERT_EQ(wideCapacity.size(), 3u);
    // The oracle answers -1 for a margin that must be refused; 65534 must always be refused on
    // this buffer.
    EXPECT_EQ(wideCapacity[2], -1.0);
    set(wide, REC_BACKOFF, 27670.0f);
    EXPECT_EQ(wide->maxFrames, wideCapacity[0]);
    // 27680 is checked as refused only when the oracle marks it so.
    if (wideCapacity[1] < 0)
        refused(wide, REC_BACKOFF, 27680.0f, "qhvRecogConfigSet failed: value out of range");
    refused(wide, REC_BACKOFF, 65534.0f, "qhvRecogConfigSet failed: value out of range");
    // Neither refusal moved the margin off the 27670 taken before them.
    EXPECT_EQ(get(wide, REC_BACKOFF), 27670.0f);

    // Frames handed over by qhvRecogPrepSeq sit in the buffers: the margin stays until they are used.
    recog->seqPendingFrames = 3;
    refused(recog, REC_BACKOFF, 300.0f,
            "qhvRecogConfigSet failed: cannot change REC_BACKOFF after calling qhvRecogPrepSeq.");
    recog->seqPendingFrames = 0;
    set(recog, REC_BACKOFF, 300.0f);
    EXPECT_EQ(get(recog, REC_BACKOFF), 300.0f);
}

TEST_F(RecognizerConfig, ReadingKeysLeavesTheDetectorsKeptFrames)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    // History index and fill are set to arbitrary values, so any reset or reallocation by a Get is
    // visible.
    efsdet *detector = recog->detector;
    detector->historyIndex = 7;
    detector->historyFilled = 9;
    int16_t **history = detector->history;
    // Keys 0 to 9 are read through the same path that the Configure call uses.
    for (uint32_t key = 0; key < 10; ++key)
        get(recog, key);
    EXPECT_EQ(detector->history, history);
    EXPECT_EQ(detector->historyIndex, 7);
    EXPECT_EQ(detector->historyFilled, 9);
}

TEST_F(RecognizerConfig, DetectorSwitchHoldOffLevelsAndPresets)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    struct Case {
        uint32_t key;
        float value;
        float readBack;
    };
    // Order matters: each row reads back against what the rows before it left, e.g. ENABLE with
    // NaN reads 0 because the row before set 0, and PARAM1 with NaN keeps the 0 that -0.9 left.
    // PARAM2 drops the fraction, 1234.7 reading 1234.
    const std::vector<Case> cases = {
        {REC_SDET_ENABLE, 0.0f, 0.0f},      {REC_SDET_ENABLE, kNaN, 0.0f},       {REC_SDET_ENABLE, -7.0f, 1.0f},
        {REC_SDET_PARAM0, 105.0f, 110.0f},  {REC_SDET_PARAM0, kNaN, 110.0f},     {REC_SDET_PARAM0, -3.0f, 0.0f},
        {REC_SDET_PARAM2, 1234.7f, 1234.0f}, {REC_SDET_PARAM2, -32768.0f, -32768.0f},
        {REC_SDET_PARAM1, 32767.0f, 32767.0f}, {REC_SDET_PARAM1, -0.9f, 0.0f}, {REC_SDET_PARAM1, kNaN, 0.0f}};
    for (const Case &c : cases) {
        set(recog, c.key, c.value);
        EXPECT_EQ(get(recog, c.key), c.readBack) << "key " << c.key << " = " << c.value;
    }
    // Checked on the detector itself after the PARAM sets above.
    EXPECT_EQ(recog->detector->differenceMode, 1);
    const char *levels = "qhvRecogConfigSet failed: value must be -32768..32767";
    // Both levels are 16-bit: values past -32768..32767 are refused, while 32767 and -32768 were
    // taken above.
    for (float v : {32767.5f, 40000.0f, -32769.0f, -1e30f}) {
        refused(recog, REC_SDET_PARAM2, v, levels);
        refused(recog, REC_SDET_PARAM1, v, levels);
    }

    // Any preset brings back the default timing; the mode itself cannot be read.
    const char *modes = "qhvRecogConfigSet failed: REC_SDET_MODE's value must be 0.0, 1.0 or 2.0 "
                        "(REC_SDET_MODE_TRIGGER_COMMAND, REC_SDET_MODE_COMMAND, or REC_SDET_MODE_ENROLL)";
    for (float v : {3.0f, -1.0f, 65538.0f, 1e30f})
        refused(recog, REC_SDET_MODE, v, modes);
    // Timeout and enable are moved off their defaults before each preset, so their return to 5000
    // and 1 can only come from the preset; 2.9 is accepted like 0 and 1.
    for (float v : {2.9f, 0.0f, 1.0f}) {
        set(recog, REC_SDET_TIMEOUT, 1000.0f);
        set(recog, REC_SDET_ENABLE, 0.0f);
        set(recog, REC_SDET_MODE, v);
        EXPECT_EQ(get(recog, REC_SDET_TIMEOUT), 5000.0f) << v;
        EXPECT_EQ(get(recog, REC_SDET_ENABLE), 1.0f) << v;
    }
    // A failed Get leaves the output untouched, hence the -1 sentinel afterwards.
    float out = -1.0f;
    EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, REC_SDET_MODE, &out), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigGet failed: unknown qhvRecogConfig_t key");
    EXPECT_EQ(out, -1.0f);
}

TEST_F(RecognizerConfig, FlagsMethodsAndAdjustmentsStoreWhatTheyAccept)
{
    qhvRecog_t *recog = spotter();
    ASSERT_NE(recog, nullptr);
    struct Case {
        uint32_t key;
        float value;
        float readBack;
    };
    // Flags take any non-zero value as on and NaN as no change; methods saturate into 32 bits; the adjustments keep
    // their value unrounded up to their inclusive bounds.
    const std::vector<Case> accepted = {
        {15, 0.0f, 0.0f},         {15, kNaN, 0.0f},          {15, 0.25f, 1.0f},       {16, -3.0f, 1.0f},
        {16, 0.0f, 0.0f},         {17, 1e-30f, 1.0f},        {17, 0.0f, 0.0f},        {18, 0.5f, 1.0f},
        {18, kNaN, 1.0f},         {18, -2.0f, 0.0f},         {19, -3.5f, -3.5f},      {19, kNaN, -3.5f},
        {22, 2.9f, 2.0f},         {22, -2.9f, -2.0f},        {22, 1e10f, 2147483648.0f},
        {22, -1e10f, -2147483648.0f}, {22, kNaN, -2147483648.0f}, {27, 7.5f, 7.0f},  {27, kNaN, 7.0f},
        {23, -256.0f, -256.0f},   {23, 255.0f, 255.0f},      {23, 12.625f, 12.625f},  {24, 2.0f, 2.0f},
        {24, 0.0f, 0.0f},         {25, -256.0f, -256.0f},    {26, 1.5f, 1.5f},        {28, -4096.0f, -4096.0f},
        {28, 4095.0f, 4095.0f},   {29, 255.0f, 255.0f},      {29, -256.0f, -256.0f},  {30, 511.0f, 511.0f},
        {31, 0.0f, 0.0f},         {31, 0.5f, 0.5f}};
    for (const Case &c : accepted) {
        set(recog, c.key, c.value);
        EXPECT_EQ(get(recog, c.key), c.readBack) << "key " << c.key << " = " << c.value;
    }
    // Two fields are checked directly as well as through Get, after the last flag rows above have
    // run.
    EXPECT_EQ(recog->skipFrontEndReset, 0);
    EXPECT_EQ(recog->epqEnabled, 0);

    struct Refusal {
        uint32_t key;
        float value;
        const char *reason;
    };
    // Each refusal is run through refused, so besides its text the snapshot shows it changed no
    // key, buffer or settings block; NaN is refused by the range checks of keys 23 and 26.
    const std::vector<Refusal> refusals = {
        {23, 255.5f, "value must be -256..255"},   {23, -256.5f, "value must be -256..255"},
        {23, kNaN, "value must be -256..255"},     {24, 2.01f, "value must be 0..2"},
        {24, -0.01f, "value must be 0..2"},        {25, 1e30f, "value must be -256..255"},
        {26, kNaN, "value must be 0..2"},          {28, 4095.5f, "value must be -4096..4095"},
        {28, -4097.0f, "value must be -4096..4095"}, {29, 256.0f, "value must be -256..255"},
        {30, 511.5f, "value must be 0..511"},      {30, -1.0f, "value must be 0..511"},
        {31, 512.0f, "value must be 0..511"},      {20, 1.0f, "REC_EPQ_SCORE is read-only."},
        {21, 1.0f, "REC_EPQ_NOISE is read-only."}, {33, 0.0f, "REC_USE_FEAT is read-only."},
        {32, 1.0f, "recog not a phoneme recognizer or not initialized"},
        {47, 1.0f, "unknown qhvRecogConfig_t key"}, {1000, 1.0f, "unknown qhvRecogConfig_t key"}};
    for (const Refusal &r : refusals)
        refused(recog, r.key, r.value, (std::string("qhvRecogConfigSet failed: ") + r.reason).c_str());

    float out = -1.0f;
    // 47 is the first key past those that have a default, and 0xFFFFFFFF is the largest key value;
    // both reads are refused.
    for (uint32_t key : {47u, 0xFFFFFFFFu}) {
        EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, key, &out), 0);
        EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigGet failed: unknown qhvRecogConfig_t key");
    }
    EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, REC_PHONEME_RECOG, &out), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()),
                 "qhvRecogConfigGet failed: recog not a phoneme recognizer or not initialized");
    // A null output pointer is refused as well, and out still holds the sentinel after all the
    // failed reads.
    EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, 0, nullptr), 0);
    EXPECT_EQ(out, -1.0f);
}

TEST_F(RecognizerConfig, SnrTrackingFollowsTheQualityAndAdjustmentRules)
{
    struct Case {
        const char *what;
        std::vector<std::pair<uint32_t, float>> keys;
        int32_t tracking;
    };
    // "ParamA rule at its low bound" sets key 28 to its default -4096, and the floor without a
    // weight leaves key 24 at its default 0; both leave tracking off.
    const std::vector<Case> cases = {
        {"end-point quality check", {{18, 1.0f}}, 1},
        {"check switched off again", {{18, 1.0f}, {18, 0.0f}}, 0},
        {"score floor raised with a weight", {{23, -100.0f}, {24, 0.5f}}, 1},
        {"score floor raised without a weight", {{23, -100.0f}}, 0},
        {"score ceiling lowered with a weight", {{25, 100.0f}, {26, 2.0f}}, 1},
        {"ParamA rule complete", {{28, -100.0f}, {29, 0.0f}, {31, 3.0f}}, 1},
        {"ParamA rule at its low bound", {{28, -4096.0f}, {29, 0.0f}, {31, 3.0f}}, 0},
        {"ParamA rule without slopes", {{28, -100.0f}, {29, 0.0f}}, 0},
        {"a refused value leaves the flag", {{18, 1.0f}, {23, 300.0f}}, 1},
    };
    for (const Case &c : cases) {
        // A fresh recognizer without the detector per case; the set return codes are ignored so a
        // refused value such as 300 for key 23 still runs, and only the tracking flag is judged.
        qhvRecog_t *recog = spotter(1600, 0);
        ASSERT_NE(recog, nullptr);
        for (const auto &[key, value] : c.keys)
            qhvRecogConfigSet(session.get(), recog, key, value);
        EXPECT_EQ(recog->snrTracking, c.tracking) << c.what;
    }
}

TEST_F(RecognizerConfig, SnrKeysReadTheEstimator)
{
    qhvRecog_t *recog = spotter(1600, 0);
    ASSERT_NE(recog, nullptr);
    // No estimator at creation; both SNR keys then read 1024.
    ASSERT_EQ(recog->snr, nullptr);
    EXPECT_EQ(get(recog, REC_EPQ_SCORE), 1024.0f);
    EXPECT_EQ(get(recog, REC_EPQ_NOISE), 1024.0f);
    // A new quality floor makes the estimator from the front end's frame period; it has measured nothing yet.
    set(recog, REC_EPQ_MIN, -2.0f);
    ASSERT_NE(recog->snr, nullptr);
    EXPECT_EQ(recog->snr->framePeriodMs, 10.0f);
    EXPECT_EQ(get(recog, REC_EPQ_SCORE), 1024.0f);
    // Writing the estimator's fields directly shows that the two keys read them, not a stored
    // copy.
    recog->snr->snr = 12.5f;
    recog->snr->noiseDb = 31.25f;
    EXPECT_EQ(get(recog, REC_EPQ_SCORE), 12.5f);
    EXPECT_EQ(get(recog, REC_EPQ_NOISE), 31.25f);
    snrEstimator *estimator = recog->snr;
    set(recog, REC_EPQ_MIN, -1.0f);
    EXPECT_EQ(recog->snr, estimator);
    EXPECT_EQ(get(recog, REC_EPQ_SCORE), 1024.0f);
    EXPECT_EQ(get(recog, REC_EPQ_MIN), -1.0f);
}

TEST_F(RecognizerConfig, SpeakerKeysReachTheirSettingsSlots)
{
    qhvRecog_t *recog = spotter(1600, 0);
    ASSERT_NE(recog, nullptr);
    // Key 34 + b is mask bit b: slots 3 to 8, then 1 and 2, then 9 to 11.
    const int slotOfKey[11] = {3, 4, 5, 6, 7, 8, 1, 2, 9, 10, 11};
    for (uint32_t key = REC_SPEAKER_FIRST; key <= REC_SPEAKER_LAST; ++key) {
        const float value = -1.0f - static_cast<float>(key);
        set(recog, key, value);
        EXPECT_EQ(recog->speakerSettings->slot[slotOfKey[key - REC_SPEAKER_FIRST]], value) << "key " << key;
        EXPECT_EQ(get(recog, key), value) << "key " << key;
    }
    // Slots 0 and 12 belong to no key and keep their values.
    EXPECT_EQ(recog->speakerSettings->slot[0], 32000.0f);
    EXPECT_EQ(recog->speakerSettings->slot[12], 0.15f);

    // POOR_RECORDINGS takes only negative values: 0, 0.5 and 1e30 are refused, -0.5 is taken.
    for (float v : {0.0f, 0.5f, 1e30f})
        refused(recog, POOR_RECORDINGS, v, "qhvRecogConfigSet failed: POOR_RECORDINGS threshold must be less than 0");
    set(recog, POOR_RECORDINGS, -0.5f);
    EXPECT_EQ(get(recog, POOR_RECORDINGS), -0.5f);
    // The block stores what it is given; a NaN is its cleared value.
    set(recog, 43, kNaN);
    EXPECT_TRUE(std::isnan(get(recog, 43)));

    // A recognizer made around a static entry has no settings block.
    speakerConfig *block = recog->speakerSettings;
    recog->speakerSettings = nullptr;
    for (uint32_t key : {34u, 42u, 44u}) {
        refused(recog, key, -1.0f, "qhvRecogConfigSet failed: no speaker settings");
        float out = 3.0f;
        // A failed read leaves the output at 3.
        EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, key, &out), 0);
        EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigGet failed: no speaker settings");
        EXPECT_EQ(out, 3.0f);
    }
    recog->speakerSettings = block;
}

TEST_F(RecognizerConfig, UseFeatReadsWhetherTheFirstLayerTakesTheLeadingFeatures)
{
    qhvRecog_t *recog = spotter(1600, 0);
    ASSERT_NE(recog, nullptr);
    cnnC *cnn = recog->rom->cnn;
    // The first layer's weights are read row-major, rows = sizes[1] by width = sizes[0], the
    // weight of row r and input i at r * width + i; a copy is kept and written back before the
    // test ends.
    const uint32_t rows = cnn->sizes[1], width = cnn->sizes[0];
    ASSERT_GT(width, 2u);
    std::vector<int8_t> kept(cnn->weights, cnn->weights + uint64_t{rows} * width);
    auto weight = [&](uint32_t r, uint32_t i) -> int8_t & { return cnn->weights[uint64_t{r} * width + i]; };
    bool leading = false;
    // REC_USE_FEAT is expected as 1 when any row has a non-zero weight on input 0 or input 1.
    for (uint32_t r = 0; r < rows; ++r)
        leading = leading || weight(r, 0) != 0 || weight(r, 1) != 0;
    EXPECT_EQ(get(recog, REC_USE_FEAT), leading ? 1.0f : 0.0f);

    for (uint32_t r = 0; r < rows; ++r)
        weight(r, 0) = weight(r, 1) = 0;
    EXPECT_EQ(get(recog, REC_USE_FEAT), 0.0f);
    // A weight on input 2 does not count; a negative one on input 1, or one on input 0 in row 0,
    // does.
    weight(rows - 1, 2) = 5;
    EXPECT_EQ(get(recog, REC_USE_FEAT), 0.0f);
    weight(rows - 1, 1) = -1;
    EXPECT_EQ(get(recog, REC_USE_FEAT), 1.0f);
    weight(rows - 1, 1) = 0;
    weight(0, 0) = 1;
    EXPECT_EQ(get(recog, REC_USE_FEAT), 1.0f);
    std::copy(kept.begin(), kept.end(), cnn->weights);

    // A model without the layer the key inspects refuses the read with its own text.
    qhvRecog_t *dnn = make(kModels + "spot-dnn.model", 1600, 0);
    ASSERT_NE(dnn, nullptr);
    float out = -1.0f;
    EXPECT_EQ(qhvRecogConfigGet(session.get(), dnn, REC_USE_FEAT, &out), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigGet failed: model does not support REC_USE_FEAT.");
}

TEST_F(RecognizerConfig, EarlyStopNeedsOneHistoryAndOneFinalState)
{
    const std::string commands = kModels + "commands.search";
    qhvRecog_t *two = spotter(1600, 0);
    ASSERT_NE(two, nullptr);
    // Before any search is bound, both setting and clearing the flag are refused.
    refused(two, REC_EARLYSTOP_NBEST, 1.0f,
            "qhvRecogConfigSet failed: no N-best search associated with this recognizer (call qhvRecogInit()?)");
    refused(two, REC_EARLYSTOP_NBEST, 0.0f,
            "qhvRecogConfigSet failed: no N-best search associated with this recognizer (call qhvRecogInit()?)");
    Search spotting(qhvSearchCreateFromFile(session.get(), two, (kModels + "spot.search").c_str(), 0));
    ASSERT_NE(spotting, nullptr) << qhvGetLastError(session.get());
    // Binding the spotting search still leaves no N-best search, so the flag stays refused.
    ASSERT_EQ(qhvRecogInit(session.get(), two, spotting.get(), 2), 1) << qhvGetLastError(session.get());
    refused(two, REC_EARLYSTOP_NBEST, 1.0f,
            "qhvRecogConfigSet failed: no N-best search associated with this recognizer (call qhvRecogInit()?)");

    Search nbest2(qhvSearchCreateFromFile(session.get(), two, commands.c_str(), 2));
    ASSERT_NE(nbest2, nullptr) << qhvGetLastError(session.get());
    ASSERT_EQ(qhvRecogInit(session.get(), two, nbest2.get(), 3), 1) << qhvGetLastError(session.get());
    // With an N-best of 2 only setting is refused; clearing is accepted.
    refused(two, REC_EARLYSTOP_NBEST, 1.0f, "qhvRecogConfigSet failed: REC_EARLYSTOP_NBEST requires nbest == 1");
    set(two, REC_EARLYSTOP_NBEST, 0.0f);
    EXPECT_EQ(get(two, REC_EARLYSTOP_NBEST), 0.0f);

    qhvRecog_t *one = spotter(1600, 0);
    ASSERT_NE(one, nullptr);
    Search nbest1(qhvSearchCreateFromFile(session.get(), one, commands.c_str(), 1));
    ASSERT_NE(nbest1, nullptr) << qhvGetLastError(session.get());
    ASSERT_EQ(qhvRecogInit(session.get(), one, nbest1.get(), 3), 1) << qhvGetLastError(session.get());
    // The committed commands end in three final states: the flag is refused, clearing it is not.
    searchfC *net = const_cast<searchfC *>(one->nbest->net);
    const uint16_t finals = net->nFinal;
    ASSERT_GT(finals, 1u);
    refused(one, REC_EARLYSTOP_NBEST, 1.0f,
            "qhvRecogConfigSet failed: REC_EARLYSTOP_NBEST requires a single final state");
    set(one, REC_EARLYSTOP_NBEST, 0.0f);
    // With a single final state the flag is taken; NaN keeps it.
    net->nFinal = 1;
    set(one, REC_EARLYSTOP_NBEST, 1.0f);
    EXPECT_EQ(get(one, REC_EARLYSTOP_NBEST), 1.0f);
    set(one, REC_EARLYSTOP_NBEST, kNaN);
    // NaN leaves the flag as the set before it left it, here 1.
    EXPECT_EQ(one->nbestEarlyStop, 1);
    net->nFinal = finals;
    set(one, REC_EARLYSTOP_NBEST, 0.0f);
    EXPECT_EQ(one->nbestEarlyStop, 0);
    // The flag was checked against the search it was set under: binding another one drops it, binding the same
    // one again keeps it.
    net->nFinal = 1;
    set(one, REC_EARLYSTOP_NBEST, 1.0f);
    // Rebinding the same search keeps the flag; binding a different search made from the same file
    // clears it.
    ASSERT_EQ(qhvRecogInit(session.get(), one, nbest1.get(), 3), 1);
    EXPECT_EQ(one->nbestEarlyStop, 1);
    Search other(qhvSearchCreateFromFile(session.get(), one, commands.c_str(), 2));
    ASSERT_NE(other, nullptr) << qhvGetLastError(session.get());
    ASSERT_EQ(qhvRecogInit(session.get(), one, other.get(), 3), 1);
    EXPECT_EQ(one->nbestEarlyStop, 0);
    net->nFinal = finals;
}

TEST_F(RecognizerConfig, FilterBankLevelControlFollowsItsKey)
{
    qhvRecog_t *fbank = make(filterBankModel(session.get(), dir), 1600, 0);
    ASSERT_NE(fbank, nullptr);
    // Reads 1 after creation since the model's fbankAGC setting is 1.
    EXPECT_EQ(get(fbank, REC_FBANK_AGC), 1.0f);
    // Rows run in order: NaN keeps the 0 the row before left, 2.5 and 1e30 read 1, while -0.5
    // reads 0.
    const std::vector<std::pair<float, float>> cases = {{0.0f, 0.0f}, {kNaN, 0.0f}, {2.5f, 1.0f}, {-0.5f, 0.0f},
                                                        {1e30f, 1.0f}};
    for (const auto &[value, readBack] : cases) {
        set(fbank, REC_FBANK_AGC, value);
        EXPECT_EQ(get(fbank, REC_FBANK_AGC), readBack) << value;
    }
    // An MFCC front end has no level control: the key is taken and changes nothing.
    qhvRecog_t *mfcc = spotter(1600, 0);
    ASSERT_NE(mfcc, nullptr);
    set(mfcc, REC_FBANK_AGC, 1.0f);
    // The set succeeds on an MFCC front end, yet the key still reads 0.
    EXPECT_EQ(get(mfcc, REC_FBANK_AGC), 0.0f);
}

TEST_F(RecognizerConfig, KeysNeedingTheDetectorNameWhatIsMissing)
{
    qhvRecog_t *recog = spotter(1600, 0);
    ASSERT_NE(recog, nullptr);
    ASSERT_EQ(recog->detector, nullptr);
    const char *configure = "qhvRecogConfigure failed: speech detector not found.";
    const char *setText = "qhvRecogConfigSet failed: speech detector not found.";
    const char *getText = "qhvRecogConfigGet failed: speech detector not found.";
    for (uint32_t key = 0; key <= REC_SDET_MODE; ++key) {
        // Keys 0 to 9 fail with the Configure call's text, the enable key with Set's own text, and
        // the other detector keys up to REC_SDET_MODE with Get's text, even when set.
        const char *expected = key < 10 ? configure : key == REC_SDET_ENABLE ? setText : getText;
        refused(recog, key, 1.0f, expected);
        // The mode is never readable, so its Get is not checked here.
        if (key == REC_SDET_MODE)
            continue;
        float out = 9.0f;
        EXPECT_EQ(qhvRecogConfigGet(session.get(), recog, key, &out), 0);
        EXPECT_STREQ(qhvGetLastError(session.get()), key < 10 ? configure : getText) << "key " << key;
        EXPECT_EQ(out, 9.0f);
    }
    float t = 1.0f;
    // Configure with every parameter selected fails the same way as the single-key sets.
    EXPECT_EQ(qhvRecogConfigure(session.get(), recog, 0x1FE, &t, &t, &t, &t, &t, &t, &t, &t), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), configure);

    // Without a recognizer every call says so; without a session they answer 0 and write nothing.
    EXPECT_EQ(qhvRecogConfigSet(session.get(), nullptr, 0, 1.0f), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigSet failed: recog object not found");
    EXPECT_EQ(qhvRecogConfigGet(session.get(), nullptr, 0, &t), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigGet failed: recog object not found");
    EXPECT_EQ(qhvRecogConfigure(session.get(), nullptr, 0, &t, &t, &t, &t, &t, &t, &t, &t), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogConfigure failed: recog object not found.");
    // With a null session the calls return 0; no error text is read since there is no session to
    // hold one.
    EXPECT_EQ(qhvRecogConfigSet(nullptr, recog, 15, 0.0f), 0);
    EXPECT_EQ(qhvRecogConfigGet(nullptr, recog, 15, &t), 0);
    EXPECT_EQ(qhvRecogConfigure(nullptr, recog, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr),
              0);
    // The detector-reset flag still reads 1 after all the refused calls above.
    EXPECT_EQ(recog->resetDetector, 1);
}

TEST_F(RecognizerConfig, ConfigureSetsTheSelectedParametersAndReportsAllInForce)
{
    struct Case {
        const char *what;
        uint16_t mask;
        float in[8];
        float out[8]; // timeout, end hold, longest, start hold, thresholds 1 and 2, short and long averages
    };
    // Mask bit k + 1 selects parameter k, so 0x1FE selects all eight and 0x2 | 0x20 selects the
    // timeout and threshold 1; the in-force values are written back through every pointer,
    // selected or not, e.g. 4001 ms reads back 4000 and a 505 ms end hold 510.
    const std::vector<Case> cases = {
        {"nothing selected reads the defaults", 0,
         {1.0f, 2.0f, 3.0f, 4.0f, 0.9f, 0.9f, 7.0f, 8.0f},
         {5000.0f, 750.0f, 10000.0f, 200.0f, 0.4f, 0.2f, 300.0f, 3000.0f}},
        {"timeout and first threshold", 0x2 | 0x20,
         {5003.0f, 123.0f, 3.0f, 4.0f, 0.55f, 0.9f, 7.0f, 8.0f},
         {5000.0f, 750.0f, 10000.0f, 200.0f, 0.55f, 0.2f, 300.0f, 3000.0f}},
        {"every parameter", 0x1FE,
         {4001.0f, 505.0f, 8000.0f, 95.0f, 0.1f, -1.25f, 150.0f, 1500.0f},
         {4000.0f, 510.0f, 8000.0f, 100.0f, 0.1f, -1.25f, 150.0f, 1500.0f}},
        {"negative times and low thresholds keep", 0x1FE,
         {-1.0f, -2.0f, -3.0f, -4.0f, -0.5f, -3.0f, -7.0f, -8.0f},
         {5000.0f, 750.0f, 10000.0f, 200.0f, 0.4f, 0.2f, 300.0f, 3000.0f}},
        {"NaN keeps, long times saturate", 0x1FE,
         {kNaN, 70000.0f, 70000.0f, kNaN, kNaN, kNaN, kNaN, 70000.0f},
         {5000.0f, 65530.0f, 65530.0f, 200.0f, 0.4f, 0.2f, 300.0f, 65530.0f}},
        {"bits outside the eight change nothing", 0x1 | 0x200 | 0x8000,
         {1.0f, 2.0f, 3.0f, 4.0f, 0.9f, 0.9f, 7.0f, 8.0f},
         {5000.0f, 750.0f, 10000.0f, 200.0f, 0.4f, 0.2f, 300.0f, 3000.0f}},
    };
    for (const Case &c : cases) {
        // A fresh recognizer with the detector per case, so each starts from the defaults.
        qhvRecog_t *recog = spotter(1600, 1);
        ASSERT_NE(recog, nullptr);
        float v[8];
        std::copy(c.in, c.in + 8, v);
        ASSERT_EQ(qhvRecogConfigure(session.get(), recog, c.mask, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6],
                                    &v[7]),
                  1)
            << c.what << ": " << qhvGetLastError(session.get());
        // Keys 0 to 7 hold the same parameters in the same order as the call's pointers.
        const uint32_t keys[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        for (int k = 0; k < 8; ++k) {
            EXPECT_FLOAT_EQ(v[k], c.out[k]) << c.what << ", parameter " << k;
            EXPECT_EQ(get(recog, keys[k]), v[k]) << c.what << ", parameter " << k;
        }
        // The lead margin and the minimum speech are not reachable through this call.
        EXPECT_EQ(get(recog, REC_BACKOFF), 500.0f) << c.what;
        EXPECT_EQ(get(recog, REC_SDET_MIN_SPEECH), 200.0f) << c.what;
    }

    // Null pointers are allowed, selected or not.
    qhvRecog_t *recog = spotter(1600, 1);
    ASSERT_NE(recog, nullptr);
    // Only the end hold has a pointer: its 1001 ms is taken and 1000 written back, and the null
    // timeout leaves 5000 in force.
    float endHold = 1001.0f;
    EXPECT_EQ(qhvRecogConfigure(session.get(), recog, 0x1FE, nullptr, &endHold, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr),
              1);
    EXPECT_EQ(endHold, 1000.0f);
    EXPECT_EQ(get(recog, REC_SDET_TIMEOUT), 5000.0f);
}

} // namespace recognizer_config_test
