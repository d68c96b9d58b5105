// Recognizers and searches through their public calls: models as object files (built record by record here, search
// networks and names objects from tools/search_writer.py), each refusal with its exact text and nothing leaked, the
// ways of making a recognizer agreeing with each other, a model written back byte for byte, searches of every stored
// version on their decoders, and binding, rebinding and destruction in any order.
#include <gtest/gtest.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Search/Nbest.h"
#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include "Recognizer/Api/Handles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace recognizer_api_test {

using recognizer_handles::Recog;
using recognizer_handles::Search;
using recognizer_handles::Session;

// A compact network of s0 inputs (the bias slot included), s1 hidden and s2 output units with fixed pseudo-random
// weights, from the recognizer allocator as a decoded record is.
cnnC *makeCnn(uint16_t s0, uint16_t s1, uint16_t s2)
{
    // The memset leaves every field not set below at zero, so any pointer this helper does not
    // fill stays null.
    auto *model = static_cast<cnnC *>(dbMalloc(sizeof(cnnC)));
    std::memset(model, 0, sizeof *model);
    model->sizes[0] = s0;
    model->sizes[1] = s1;
    model->sizes[2] = s2;
    model->tableLength = CNN_TABLE_LENGTH;
    // There is one row scale for each hidden and each output unit: for makeCnn(40, 8, 6) that is 8
    // + 6 = 14.
    model->scaleCount = static_cast<uint16_t>(s1 + s2);
    // The count covers both weight layers: for makeCnn(40, 8, 6) it is 8 × 40 + 6 × 8 = 320 + 48 =
    // 368 bytes.
    model->weightCount = static_cast<uint32_t>(s1) * s0 + static_cast<uint32_t>(s2) * s1;
    // Each network gets its own copies of the slut and llut tables, so cnnFree on one network does
    // not reach the tables of another.
    model->sigmoidTable = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * CNN_TABLE_LENGTH));
    model->logSigmoidTable = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * CNN_TABLE_LENGTH));
    std::memcpy(model->sigmoidTable, slut, sizeof(int16_t) * CNN_TABLE_LENGTH);
    std::memcpy(model->logSigmoidTable, llut, sizeof(int16_t) * CNN_TABLE_LENGTH);
    model->rowScales = static_cast<int16_t *>(dbMalloc(sizeof(int16_t) * model->scaleCount));
    // The scales rise by 13 from 700, so the fourteen scales of the 40-8-6 network run 700, 713, …
    // 869.
    for (uint32_t k = 0; k < model->scaleCount; ++k)
        model->rowScales[k] = static_cast<int16_t>(700 + 13 * k);
    model->weights = static_cast<int8_t *>(dbMalloc(model->weightCount));
    // A fixed seed makes the weights the same on every run, so assembled files can be compared
    // byte for byte. cnn and cnn4 share their first 320 weights because their hidden layers have
    // the same size.
    uint32_t state = 12345;
    for (uint32_t k = 0; k < model->weightCount; ++k) {
        state = state * 1103515245u + 12345u;
        // (state >> 16) % 255 lies in 0..254, so each weight lies in -127..127, and -128 never
        // occurs.
        model->weights[k] = static_cast<int8_t>(static_cast<int32_t>((state >> 16) % 255) - 127);
    }
    return model;
}

// Only the frame period varies between the two front ends built here; every other parameter is the
// same fixed set.
imfccddTables *makeMfccTables(float framePeriodMs)
{
    imfccddParams params{framePeriodMs, 25.0f, 16000, 64, 24, 0, 13, 5, 100, 1 | 4 | 8 | 32};
    return imfccddBuildTables(&params);
}

// The parts every model here is made of, built once.
struct ModelPieces {
    cnnC *cnn = nullptr;          // 40 inputs (39 features and the bias), 6 outputs
    cnnC *cnn4 = nullptr;         // 4 outputs
    cnnC *cnnWide = nullptr;      // 41 inputs: one too many for the front end
    dnnS8Net *dnn = nullptr;      // the 8-bit form of cnn
    dnnS8Net *dnnWide = nullptr;  // the 8-bit form of cnnWide
    // The 10 ms front end is the one every standard model uses. The 15 ms one backs the recognizer
    // that a 15 ms search is made for.
    imfccddTables *mfcc10 = nullptr;
    imfccddTables *mfcc15 = nullptr;
    fbankTables *fbank = nullptr;
    // This is left null until the first test's SetUp, because reading it needs a session and a
    // scratch directory, and those exist only per test.
    nnNames *names = nullptr;     // from the writer
    // nbestWords writes this value into each N-best network's block list.
    uint32_t namesCrc = 0;        // as the writer computed it
};

// The model pieces are shared by the whole suite, while each test gets a fresh session and an
// empty scratch directory.
class RecognizerApi : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        parts.cnn = makeCnn(40, 8, 6);
        parts.cnn4 = makeCnn(40, 8, 4);
        // This network has one input more than the 39 features and the bias, so the front end
        // cannot feed it.
        parts.cnnWide = makeCnn(41, 8, 6);
        // The 8-bit networks are converted from the compact ones, so a downgrade can be checked
        // against parts.cnn weight for weight.
        parts.dnn = dnnFromCnnC(parts.cnn);
        parts.dnnWide = dnnFromCnnC(parts.cnnWide);
        parts.mfcc10 = makeMfccTables(10.0f);
        parts.mfcc15 = makeMfccTables(15.0f);
        // The parameters are needed only to build the filter-bank tables, so they are freed as
        // soon as the tables exist.
        fbankParams *params = fbankDefaultParams();
        parts.fbank = fbankBuildTables(params);
        fbankParamsFree(params);
    }
    static void TearDownTestSuite()
    {
        // Each piece is released by the free call that matches how it was made.
        cnnFree(parts.cnn);
        cnnFree(parts.cnn4);
        cnnFree(parts.cnnWide);
        dnnFreeType0(parts.dnn);
        dnnFreeType0(parts.dnnWide);
        imfccddFreeTables(parts.mfcc10);
        imfccddFreeTables(parts.mfcc15);
        fbankTablesFree(parts.fbank);
        namesFree(parts.names);
        // Resetting to nulls means a repeated run of the suite reloads the names object in SetUp
        // instead of reusing the freed one.
        parts = ModelPieces{};
    }

    void SetUp() override
    {
        // A failed assertion here skips the test body, so the tests below never touch a piece that
        // failed to build.
        ASSERT_NE(parts.cnn, nullptr);
        ASSERT_NE(parts.dnn, nullptr);
        ASSERT_NE(parts.mfcc10, nullptr);
        ASSERT_NE(parts.fbank, nullptr);
        // The names object is read only once; later tests find it set and reuse it with its CRC.
        if (parts.names == nullptr) {
            // A names object of the writer's, read back through the object-file reader.
            const std::string path = dir / "names.obj";
            // The writer script prints the CRC of the names object it wrote as its one result
            // value.
            const std::vector<double> crc =
                kvetest::runOracle("../../tools/search_writer.py", {"names", "@shapes", path});
            ASSERT_EQ(crc.size(), 1u);
            // A CRC fits exactly in a double, so the conversion back to uint32_t loses nothing.
            parts.namesCrc = static_cast<uint32_t>(crc[0]);
            objectListNode *list = qhvObjRead(session.get(), path.c_str());
            ASSERT_NE(list, nullptr) << qhvGetLastError(session.get());
            // The instance is taken out of the node and its slot set to null, so freeing the list
            // leaves the names object alive for the whole suite, until namesFree in
            // TearDownTestSuite.
            parts.names = static_cast<nnNames *>(list->object->instance);
            list->object->instance = nullptr;
            RecognizerRecord::freeObjectList(session.get(), list);
        }
    }

    // This is static so that the pieces built in SetUpTestSuite are visible to each test instance.
    static ModelPieces parts;
    Session session{qhvSessionCreate()};
    kvetest::ScratchDir dir;
};

ModelPieces RecognizerApi::parts;

// A model file under construction: typed objects in file order, each holding its own copy of a record.
class ModelRecords {
public:
    // The session is borrowed; it must outlive this builder, since the destructor calls
    // objectDestroy with it.
    explicit ModelRecords(qhvSession_t *session) : session_(session) {}
    ~ModelRecords()
    {
        // Only the wrapped copies are destroyed; the sources they were copied from, such as the
        // suite's pieces, are not touched.
        for (typedObject *object : objects_)
            objectDestroy(session_, object);
    }
    // Copying is deleted because two builders would destroy the same objects twice.
    ModelRecords(const ModelRecords &) = delete;
    ModelRecords &operator=(const ModelRecords &) = delete;

    // An ASSERT in a helper returns only from the helper. On failure nothing is pushed, and the
    // test goes on with the fatal failure recorded.
    void add(const char *type, const void *instance)
    {
        typedObject *object = nullptr;
        ASSERT_EQ(objectWrapCopy(session_, &object, type, instance), 1) << type;
        objects_.push_back(object);
    }
    // The vector is taken by value so its storage lasts until add has made its copy. The byte
    // length is four per word: kHeader's six words give 24 bytes.
    void raw(std::vector<float> words)
    {
        ::raw record{reinterpret_cast<int8_t *>(words.data()), static_cast<uint32_t>(words.size() * sizeof(float))};
        add("raw", &record);
    }
    // This is like raw but with byte granularity, so a record can end partway through a float or
    // lack a string terminator.
    void rawBytes(std::vector<uint8_t> bytes)
    {
        ::raw record{reinterpret_cast<int8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size())};
        add("raw", &record);
    }
    // The key length counts the terminating zero ("epqMin" gives 7), the value points at the
    // by-value parameter, and the trailing 1 is the count of values.
    void keyedFloat(const char *key, int32_t kind, float value)
    {
        keyed_float record{reinterpret_cast<int8_t *>(const_cast<char *>(key)), &value, kind,
                           static_cast<uint32_t>(std::strlen(key) + 1), 1};
        add("keyed/float", &record);
    }
    void keyedS32(const char *key, int32_t kind, int32_t value)
    {
        keyed_s32 record{reinterpret_cast<int8_t *>(const_cast<char *>(key)), &value, kind,
                         static_cast<uint32_t>(std::strlen(key) + 1), 1};
        add("keyed/s32", &record);
    }
    // Unlike add, the record comes from keyedObjectCreate and is placed in a typed object of the
    // keyed/object container.
    void keyedObject(const char *key, uint32_t kind, const char *type, const void *instance)
    {
        const containerDescriptor *keyedType = nullptr;
        // containerFind signals success with 0, whereas objectWrapCopy signals it with 1.
        ASSERT_EQ(containerFind(session_, "keyed/object", &keyedType), 0);
        keyedRecord *record = keyedObjectCreate(session_, key, kind, type, instance);
        ASSERT_NE(record, nullptr);
        objects_.push_back(objectCreate(session_, keyedType, record));
    }
    // The settings records in the order a recognizer writes them back, with the values of a new recognizer.
    void defaultSettings(int32_t nnsvCount = 0)
    {
        keyedFloat("epqMin", 1, -5.0f);
        keyedS32("epqEnabled", 1, 0);
        keyedS32("SVadjustMethod", 1, 1);
        // These values and their order must match what recogAssemble writes, because
        // ModelWrittenBackReadsAndWritesByteForByte compares whole files.
        const float sv[4] = {-256.0f, 0.0f, 255.0f, 0.0f};
        const float pa[4] = {-4096.0f, -256.0f, 0.0f, 0.0f};
        const char *svKeys[4] = {"SVadjust1", "SVadjust2", "SVadjust3", "SVadjust4"};
        const char *paKeys[4] = {"paramAadjust1", "paramAadjust2", "paramAadjust3", "paramAadjust4"};
        for (int k = 0; k < 4; ++k)
            keyedFloat(svKeys[k], 1, sv[k]);
        keyedS32("paramAadjustMethod", 1, 1);
        for (int k = 0; k < 4; ++k)
            keyedFloat(paKeys[k], 1, pa[k]);
        keyedS32("numNNSV1", 1, nnsvCount);
    }
    std::string write(const kvetest::ScratchDir &dir, const std::string &name)
    {
        // The nodes live in a local vector and link each to the next, with the last holding null.
        // The list is valid only for this call.
        std::vector<objectListNode> nodes(objects_.size());
        for (size_t k = 0; k < nodes.size(); ++k)
            nodes[k] = objectListNode{objects_[k], k + 1 < nodes.size() ? &nodes[k + 1] : nullptr};
        const std::string path = dir / name;
        // With no objects the writer gets a null list; this is how the "no records" case writes
        // its file.
        EXPECT_EQ(qhvObjWrite(session_, nodes.empty() ? nullptr : nodes.data(), path.c_str()), 0);
        return path;
    }

private:
    qhvSession_t *session_;
    std::vector<typedObject *> objects_;
};

// The header of a model: crossmodel, shortpen, longpen, then the garbage, any and nota output values.
const std::vector<float> kHeader = {1.5f, 0.3f, 0.02f, -100.0f, -200.0f, -300.0f};

// A whole model in the order a recognizer writes it back: header, MFCC tables, network, settings.
void standardModel(ModelRecords &m, const ModelPieces &parts, const imfccddTables *tables = nullptr)
{
    m.raw(kHeader);
    // Passing mfcc15 here builds the same model for 15 ms frames.
    m.add("mfccdd/iconstant6", tables != nullptr ? tables : parts.mfcc10);
    m.add("nn/cnnC", parts.cnn);
    m.defaultSettings();
    m.keyedFloat("SVthresh", 1, 0.0f);
}

// The bytes of a file.
std::string fileBytes(const std::string &path)
{
    // A path that cannot be opened yields an empty string, because the stream iterator starts at
    // end of stream.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What recogAssemble writes for the recognizer, as object-file bytes.
std::string assembled(qhvSession_t *session, const kvetest::ScratchDir &dir, const std::string &name,
                      const qhvRecog_t *recog, const cnnC *cnn, const qhvSearch_t *search = nullptr)
{
    // The list is built from the recognizer, the given compact network and an optional search,
    // with the second argument left null.
    objectListNode *list = recogAssemble(session, recog, cnn, nullptr, search);
    EXPECT_NE(list, nullptr) << qhvGetLastError(session);
    const std::string path = dir / name;
    EXPECT_EQ(qhvObjWrite(session, list, path.c_str()), 0);
    RecognizerRecord::freeObjectList(session, list);
    // Only the bytes are returned, so calls that use different file names can still be compared.
    return fileBytes(path);
}

struct CreationCase {
    const char *what;
    std::function<void(ModelRecords &, const ModelPieces &)> build;
    const char *text;
    // 16000 samples is one second at the 16000 Hz rate used throughout. One case sets this to 400
    // times that, 6,400,000 samples.
    uint64_t bufSamples = 16000;
};

TEST_F(RecognizerApi, CreationRefusesEachMalformedModelWithItsText)
{
    // Every case writes to the same model.obj path, and each loop pass overwrites the file before
    // reading it.
    const std::vector<CreationCase> cases = {
        {"no records", [](ModelRecords &, const ModelPieces &) {},
         "qhvRecogCreateFromFunc failed: No acoustic model found"},
        {"a compact network and a keyed 8-bit one",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("mfccdd/iconstant6", p.mfcc10);
             m.add("nn/cnnC", p.cnn);
             // A compact network already counts as the acoustic model, so the keyed "nnet" record
             // is refused as a second one.
             m.keyedObject("nnet", 0, "dnn/cC", p.dnn);
         },
         "qhvRecogCreateFromFunc failed: duplicate dnn acoustic model"},
        {"a compact network one input too wide",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("mfccdd/iconstant6", p.mfcc10);
             // The front end supplies 39 features and the bias, 40 inputs in all, so cnnWide's 41
             // are one too many.
             m.add("nn/cnnC", p.cnnWide);
         },
         "qhvRecogCreateFromFunc failed: Incompatible acoustic model 2"},
        {"an 8-bit network one input too wide",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("mfccdd/iconstant6", p.mfcc10);
             m.keyedObject("nnet", 0, "dnn/cC", p.dnnWide);
         },
         "qhvRecogCreateFromFunc failed: Incompatible acoustic model 3"},
        {"a compact network without a front end",
         [](ModelRecords &m, const ModelPieces &p) { m.add("nn/cnnC", p.cnn); },
         "qhvRecogCreateFromFunc failed: No feature object found"},
        {"an 8-bit network without a front end",
         [](ModelRecords &m, const ModelPieces &p) { m.keyedObject("nnet", 0, "dnn/cC", p.dnn); },
         "qhvRecogCreateFromFunc failed: No feature object found"},
        {"a compact network whose tables are short",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("mfccdd/iconstant6", p.mfcc10);
             // This is a shallow copy: its pointers are those of parts.cnn, and only the count
             // changes, from 368 to 10, so the suite's network is left as it was.
             cnnC broken = *p.cnn;
             broken.weightCount = 10;
             m.add("nn/cnnC", &broken);
         },
         "qhvRecogCreateFromFunc failed: Error initializing acoustic model"},
        {"a verification network before its count",
         [](ModelRecords &m, const ModelPieces &p) {
             standardModel(m, p);
             // standardModel wrote numNNSV1 as 0, so there is no slot yet for this network.
             m.keyedObject("NNSV1adapted", 0, "dnn/cC", p.dnn);
         },
         "qhvRecogCreateFromFunc failed: unallocated NNSV1 objects"},
        {"a verification network past its count",
         [](ModelRecords &m, const ModelPieces &p) {
             m.keyedS32("numNNSV1", 1, 2);
             // A count of 2 allows the indices 0 and 1, so index 2 is just past the end.
             m.keyedObject("NNSV1adapted", 2, "dnn/cC", p.dnn);
         },
         "qhvRecogCreateFromFunc failed: invalid size of NNSV1 objects"},
        {"a verification count beyond the 16-bit map",
         [](ModelRecords &m, const ModelPieces &) { m.keyedS32("numNNSV1", 1, 65536); },
         "qhvRecogCreateFromFunc failed: invalid size of NNSV1 objects"},
        {"two names objects",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("nn/descript3", p.names);
             m.add("nn/descript3", p.names);
         },
         "qhvRecogCreateFromFunc failed: names object already exists"},
        {"a keyed names object after a names object",
         [](ModelRecords &m, const ModelPieces &p) {
             m.add("nn/descript3", p.names);
             // The names object added first is then met again through its keyed form.
             m.keyedObject("names", 0, "nn/descript3", p.names);
         },
         "qhvRecogCreateFromFunc failed: duplicate names"},
        {"two filter banks",
         [](ModelRecords &m, const ModelPieces &p) {
             m.keyedObject("fbank", 0, "fbank/iconstant2", p.fbank);
             m.keyedObject("fbank", 0, "fbank/iconstant2", p.fbank);
         },
         "qhvRecogCreateFromFunc failed: duplicate fbank"},
        {"a header of five words",
         [](ModelRecords &m, const ModelPieces &p) {
             // This short header is the first raw record, ahead of the full header that
             // standardModel adds.
             m.raw({1.0f, 2.0f, 3.0f, 4.0f, 5.0f});
             standardModel(m, p);
         },
         "qhvRecogCreateFromFunc failed: raw header too short"},
        {"a line text without its terminator",
         [](ModelRecords &m, const ModelPieces &p) {
             standardModel(m, p);
             // As LineRecordsFillBothListsUpToTheirCount shows, {2, 0} sets the line count to 2,
             // and the next two raw records are the two texts. The second text, 'c', has no zero
             // byte.
             m.rawBytes({2, 0});
             m.rawBytes({'a', '\n', 'b', 0});
             m.rawBytes({'c'});
         },
         "qhvRecogCreateFromFunc failed: line text not terminated in its record"},
        {"a buffer whose frames pass 16 bits", [](ModelRecords &m, const ModelPieces &p) { standardModel(m, p); },
         "qhvRecogCreateFromFunc failed: audio buffer too large", 16000ull * 400},
    };
    // SCOPED_TRACE tags each failure with the case text, and a fresh builder per case keeps
    // records from leaking across cases.
    for (const CreationCase &c : cases) {
        SCOPED_TRACE(c.what);
        ModelRecords m(session.get());
        c.build(m, parts);
        const std::string path = m.write(dir, "model.obj");
        Recog recog(qhvRecogCreateFromFile(session.get(), path.c_str(), c.bufSamples, 0, 0));
        EXPECT_EQ(recog, nullptr);
        // Refusals from reading a file report the function-reader entry's name; only an open
        // failure below names the file entry.
        EXPECT_STREQ(qhvGetLastError(session.get()), c.text);
    }

    // The file is never written, so opening it fails, and the path appears in the text inside
    // double quotes.
    const std::string missing = dir / "absent.model";
    EXPECT_EQ(qhvRecogCreateFromFile(session.get(), missing.c_str(), 16000, 0, 0), nullptr);
    EXPECT_EQ(std::string(qhvGetLastError(session.get())),
              "qhvRecogCreateFromFile failed: Could not open file \"" + missing + "\"");

    // A file cut inside a record fails with the reader's own text.
    ModelRecords m(session.get());
    standardModel(m, parts);
    const std::string whole = fileBytes(m.write(dir, "whole.obj"));
    // Dropping the last three bytes ends the file partway through the final SVthresh record.
    const std::string cut = dir.write("cut.obj", whole.substr(0, whole.size() - 3));
    EXPECT_EQ(qhvRecogCreateFromFile(session.get(), cut.c_str(), 16000, 0, 0), nullptr);
    // Only a non-empty text is required, since the wording comes from the object reader rather
    // than the recognizer.
    EXPECT_STRNE(qhvGetLastError(session.get()), "");
}

// Reads a model from a block of memory, as a caller's own reader would.
struct MemoryStream {
    std::string bytes;
    size_t at = 0;
};

// This follows fread's contract and returns whole items only. With 10 bytes left, size 4 and count
// 3: whole = min(3, 10 / 4) = 2, so 8 bytes are copied, at moves by 8, and status is 1 for the
// short read.
size_t readMemory(void *buffer, size_t size, size_t count, void *stream, int *status)
{
    auto *memory = static_cast<MemoryStream *>(stream);
    // A size of zero reads nothing and avoids a division by zero.
    size_t whole = size == 0 ? 0 : std::min(count, (memory->bytes.size() - memory->at) / size);
    std::memcpy(buffer, memory->bytes.data() + memory->at, whole * size);
    memory->at += whole * size;
    if (status != nullptr)
        *status = whole == count ? 0 : 1;
    return whole;
}

TEST_F(RecognizerApi, FileCallbackAndStaticEntryMakeTheSameRecognizer)
{
    ModelRecords m(session.get());
    standardModel(m, parts);
    const std::string path = m.write(dir, "model.obj");
    Recog fromFile(qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 0, 0));
    ASSERT_NE(fromFile, nullptr) << qhvGetLastError(session.get());
    MemoryStream stream{fileBytes(path)};
    // The same bytes as the file, delivered through readMemory.
    Recog fromFunc(qhvRecogCreateFromFunc(session.get(), readMemory, &stream, 16000, 0, 0));
    ASSERT_NE(fromFunc, nullptr) << qhvGetLastError(session.get());

    qhvRecogRom_t rom{};
    rom.sampleRate = 16000;
    // The header's first float is copied byte for byte into crossmodel rather than assigned.
    std::memcpy(&rom.crossmodel, &kHeader[0], sizeof(float));
    rom.shortpen = kHeader[1];
    rom.longpen = kHeader[2];
    rom.shared = 1;
    // The static entry points at the suite's network and does not copy it into the table.
    rom.cnn = parts.cnn;
    // These equal the header's last three words, -100, -200 and -300, so all three routes start
    // from the same values.
    rom.garbage = -100;
    rom.any = -200;
    rom.nota = -300;
    const qhvRecogStaticEntry entry{&rom, QHV_MODEL_KIND_CNN, parts.mfcc10};
    const qhvRecogStaticEntry *entries[] = {&entry};
    const qhvRecogStaticTable table{1, entries};
    Recog fromStatic(qhvRecogCreateFromStatic(session.get(), &table, 0, 16000, 0, 0));
    ASSERT_NE(fromStatic, nullptr) << qhvGetLastError(session.get());

    // Equal assembled bytes show that the three routes built the same recognizer, as far as the
    // writer can see.
    const std::string file = assembled(session.get(), dir, "a.obj", fromFile.get(), parts.cnn);
    EXPECT_EQ(assembled(session.get(), dir, "b.obj", fromFunc.get(), parts.cnn), file);
    EXPECT_EQ(assembled(session.get(), dir, "c.obj", fromStatic.get(), parts.cnn), file);
    for (const qhvRecog_t *recog : {fromFile.get(), fromFunc.get(), fromStatic.get()}) {
        EXPECT_EQ(qhvRecogGetSampleRate(session.get(), recog), 16000u);
        // maxFrames also agrees, though the written bytes do not include it.
        EXPECT_EQ(recog->maxFrames, fromFile->maxFrames);
    }

    // The table has one entry, so index 1 is out of range.
    EXPECT_EQ(qhvRecogCreateFromStatic(session.get(), &table, 1, 16000, 0, 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogCreateFromStatic failed: recognizer index is out of range");
    // A kind other than QHV_MODEL_KIND_CNN is refused as an incompatible acoustic model.
    const qhvRecogStaticEntry otherKind{&rom, 41, parts.mfcc10};
    const qhvRecogStaticEntry *otherEntries[] = {&otherKind};
    const qhvRecogStaticTable otherTable{1, otherEntries};
    EXPECT_EQ(qhvRecogCreateFromStatic(session.get(), &otherTable, 0, 16000, 0, 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogCreateFromStatic failed: Incompatible acoustic model");
}

TEST_F(RecognizerApi, ModelWrittenBackReadsAndWritesByteForByte)
{
    // Every part the writer covers: header, tables, network, settings and one of two verification networks.
    ModelRecords m(session.get());
    m.raw(kHeader);
    m.add("mfccdd/iconstant6", parts.mfcc10);
    m.add("nn/cnnC", parts.cnn);
    m.defaultSettings(2);
    // Of the two slots that numNNSV1 = 2 opens, only slot 1 gets a network.
    m.keyedObject("NNSV1adapted", 1, "dnn/cC", parts.dnn);
    m.keyedFloat("SVthresh", 1, 0.25f);
    const std::string path = m.write(dir, "model.obj");
    Recog first(qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 0, 0));
    ASSERT_NE(first, nullptr) << qhvGetLastError(session.get());
    // The empty slot maps to 65535, and slot 1 maps to 0, the first stored network.
    EXPECT_EQ(first->nnsvMap[0], 65535u);
    EXPECT_EQ(first->nnsvMap[1], 0u);

    // Assembling with the recognizer's own network, not parts.cnn, tests the copy the recognizer
    // holds.
    const std::string again = assembled(session.get(), dir, "again.obj", first.get(), first->rom->cnn);
    // Byte equality holds only because the records above were built in the writer's own order with
    // the writer's own defaults.
    EXPECT_EQ(again, fileBytes(path));
    const std::string againPath = dir / "again.obj";
    Recog second(qhvRecogCreateFromFile(session.get(), againPath.c_str(), 16000, 0, 0));
    ASSERT_NE(second, nullptr) << qhvGetLastError(session.get());
    // A second generation must reproduce the first, so reading back loses nothing the writer
    // stores.
    EXPECT_EQ(assembled(session.get(), dir, "third.obj", second.get(), second->rom->cnn), again);

    // A filter-bank front end comes back as its keyed tables and both context sizes.
    ModelRecords f(session.get());
    f.raw(kHeader);
    f.keyedObject("fbank", 0, "fbank/iconstant2", parts.fbank);
    f.keyedS32("contextbefore", 0, 0);
    f.keyedS32("contextafter", 0, 0);
    const std::string fbankPath = f.write(dir, "fbank-records.obj");
    // Without a compact or 8-bit network, creation is refused even though a filter-bank front end
    // is present.
    Recog noModel(qhvRecogCreateFromFile(session.get(), fbankPath.c_str(), 16000, 0, 0));
    EXPECT_EQ(noModel, nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogCreateFromFunc failed: No acoustic model found");
}

TEST_F(RecognizerApi, LineRecordsFillBothListsUpToTheirCount)
{
    ModelRecords m(session.get());
    standardModel(m, parts);
    // This count record sets how many entries each list of lines holds, here 2.
    m.rawBytes({2, 0});
    // The leading and doubled newlines give no entries, so "one" and "two" fill the two slots of
    // the first list.
    m.rawBytes({'\n', 'o', 'n', 'e', '\n', '\n', 't', 'w', 'o', '\n', 'x', 0});
    m.rawBytes({'s', 'o', 'l', 'o', 0});
    Recog recog(qhvRecogCreateFromFile(session.get(), m.write(dir, "lines.obj").c_str(), 16000, 0, 0));
    ASSERT_NE(recog, nullptr) << qhvGetLastError(session.get());
    const qhvRecogRom_t *rom = recog->rom;
    // This is an ASSERT so the indexing below never reads past the count.
    ASSERT_EQ(rom->lineCount, 2u);
    EXPECT_STREQ(rom->lines1[0], "one");
    EXPECT_STREQ(rom->lines1[1], "two");
    EXPECT_STREQ(rom->lines2[0], "solo");
    // The second text has a single line, so the rest of its list stays null.
    EXPECT_EQ(rom->lines2[1], nullptr);
}

TEST_F(RecognizerApi, DetectorDelayAddsFramesOnlyWithTheDetector)
{
    ModelRecords m(session.get());
    standardModel(m, parts);
    const std::string path = m.write(dir, "model.obj");
    // Only the last argument differs between the two, and a 1 there turns the detector on.
    Recog plain(qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 65535, 0));
    Recog detecting(qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 65535, 1));
    ASSERT_NE(plain, nullptr) << qhvGetLastError(session.get());
    ASSERT_NE(detecting, nullptr) << qhvGetLastError(session.get());
    // One second of 10 ms frames, and 500 ms more behind the detector.
    EXPECT_EQ(plain->maxFrames, 100 + static_cast<int>(plain->fex->contextBefore + plain->fex->contextAfter));
    EXPECT_EQ(detecting->maxFrames - plain->maxFrames, 50);
    EXPECT_EQ(plain->detector, nullptr);
    EXPECT_NE(detecting->detector, nullptr);
    EXPECT_EQ(plain->spotDelayMs, PHRASESPOT_DELAY_ASAP);
    // These slots hold the speaker-setting defaults of a recognizer read from a file.
    EXPECT_FLOAT_EQ(plain->speakerSettings->slot[0], 32000.0f);
    EXPECT_FLOAT_EQ(plain->speakerSettings->slot[12], 0.15f);
}

TEST_F(RecognizerApi, DowngradeOfAnEightBitModelGivesTheCompactNetwork)
{
    ModelRecords m(session.get());
    m.raw(kHeader);
    m.add("mfccdd/iconstant6", parts.mfcc10);
    // The only network in this model is the keyed 8-bit one.
    m.keyedObject("nnet", 0, "dnn/cC", parts.dnn);
    const std::string path = m.write(dir, "model.obj");
    Recog recog(qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 0, 0));
    ASSERT_NE(recog, nullptr) << qhvGetLastError(session.get());
    ASSERT_EQ(qhvRecogDowngradeToCnn(session.get(), recog.get()), 1) << qhvGetLastError(session.get());
    // The downgraded network must equal parts.cnn in sizes, weights and scales, because the 8-bit
    // form was converted from it.
    const cnnC *cnn = recog->rom->cnn;
    ASSERT_NE(cnn, nullptr);
    // The 8-bit network is dropped once the compact one replaces it.
    EXPECT_EQ(recog->rom->dnn, nullptr);
    EXPECT_EQ(std::memcmp(cnn->sizes, parts.cnn->sizes, sizeof cnn->sizes), 0);
    ASSERT_EQ(cnn->weightCount, parts.cnn->weightCount);
    EXPECT_EQ(std::memcmp(cnn->weights, parts.cnn->weights, cnn->weightCount), 0);
    EXPECT_EQ(std::memcmp(cnn->rowScales, parts.cnn->rowScales, sizeof(int16_t) * cnn->scaleCount), 0);

    // A second downgrade finds no 8-bit network left and returns 0.
    EXPECT_EQ(qhvRecogDowngradeToCnn(session.get(), recog.get()), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogDowngradeToCnn failed: no DNN available to downgrade");
    EXPECT_EQ(qhvRecogDowngradeToCnn(session.get(), nullptr), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogDowngradeToCnn failed: recog object not found");
    // Both version strings are compared exactly.
    EXPECT_STREQ(qhvVersion(), "4.4.23");
    EXPECT_STREQ(qhvLibraryVersion, "Lumenspeak SDK v4.4.23");
}

TEST_F(RecognizerApi, StubCarriesItsRateAndRefusesSearchesAndBinding)
{
    // A stub carries only a sample rate; any rate given comes back, here 8000.
    Recog stub(qhvRecogCreateStub(session.get(), 8000));
    ASSERT_NE(stub, nullptr);
    EXPECT_EQ(qhvRecogGetSampleRate(session.get(), stub.get()), 8000u);
    EXPECT_FLOAT_EQ(stub->speakerSettings->slot[9], -150.0f);
    const std::string net = dir / "chain.obj";
    // The chain network is written in version 15 and is complete; it is refused only because the
    // recognizer is a stub.
    kvetest::runOracle("../../tools/search_writer.py", {"network", "@chain", "15", net});
    EXPECT_EQ(qhvSearchCreateFromFile(session.get(), stub.get(), net.c_str(), 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchCreateFromFile failed: recog object not initialized.");
    EXPECT_EQ(qhvRecogInit(session.get(), stub.get(), nullptr, 0), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogInit failed: recog object not initialized.");
    // A null recognizer returns a rate of 0 and sets the error text.
    EXPECT_EQ(qhvRecogGetSampleRate(session.get(), nullptr), 0u);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogGetSampleRate failed: recog object not found.");
}

TEST_F(RecognizerApi, HybridHoldsItsMembersInListOrderAndFreesThem)
{
    ModelRecords m(session.get());
    standardModel(m, parts);
    const std::string path = m.write(dir, "model.obj");
    // Raw pointers are needed because the hybrid call takes an array of recognizers.
    qhvRecog_t *members[3];
    for (qhvRecog_t *&member : members) {
        member = qhvRecogCreateFromFile(session.get(), path.c_str(), 16000, 0, 0);
        ASSERT_NE(member, nullptr);
    }
    // The wrappers cover the members if an assertion fails before the hybrid takes them over.
    Recog first(members[0]);
    Recog second(members[1]);
    Recog third(members[2]);

    struct Refusal {
        qhvRecog_t **list;
        uint16_t count;
        const char *text;
    };
    // Only the first slot is null, so this tests the check on a null member alone.
    qhvRecog_t *nullFirst[3] = {nullptr, members[1], members[2]};
    const Refusal refusals[] = {
        {members, 1, "qhvRecogCreateHybrid failed: Hybrid count must be greater than one"},
        {nullptr, 3, "qhvRecogCreateHybrid failed: Recog object list not specified"},
        {nullFirst, 3, "qhvRecogCreateHybrid failed: Recognition object is NULL"},
    };
    for (const Refusal &r : refusals) {
        qhvRecog_t *out = nullptr;
        // Refusals leave out untouched at null.
        EXPECT_EQ(qhvRecogCreateHybrid(session.get(), r.list, nullptr, r.count, nullptr, nullptr, nullptr, &out,
                                       nullptr),
                  0);
        EXPECT_STREQ(qhvGetLastError(session.get()), r.text);
        EXPECT_EQ(out, nullptr);
    }
    int pronunciation = 0;
    // A null first pronunciation is refused even though the others are set.
    void *pronunciations[3] = {nullptr, &pronunciation, &pronunciation};
    EXPECT_EQ(qhvRecogCreateHybrid(session.get(), members, pronunciations, 3, nullptr, nullptr, nullptr, nullptr,
                                   nullptr),
              0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogCreateHybrid failed: Pronunciation object is NULL");

    const uint64_t values1[3] = {1, 2, 3};
    const uint64_t values2[3] = {10, 20, 30};
    const uint16_t ids[3] = {7, 8, 9};
    qhvRecog_t *hybrid = nullptr;
    // Each member gets its own value1, value2 and id, taken from the same index of the three
    // arrays.
    ASSERT_EQ(qhvRecogCreateHybrid(session.get(), members, nullptr, 3, values1, values2, ids, &hybrid, nullptr), 1);
    // The hybrid, still held by first, now holds the other two members, so their wrappers let go
    // of them.
    second.release();
    third.release();
    // No new object is made: the hybrid is the first member itself.
    ASSERT_EQ(hybrid, members[0]);
    ASSERT_EQ(hybrid->memberCount, 3u);
    // The members stay in the order of the list passed in.
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(hybrid->members[k], members[k]);
        EXPECT_EQ(members[k]->member.value1, values1[k]);
        EXPECT_EQ(members[k]->member.value2, values2[k]);
        EXPECT_EQ(members[k]->member.id, ids[k]);
    }
}

// Search networks from the writer, described as the writer reads them.
std::string network(const kvetest::ScratchDir &dir, const std::string &name, const std::string &description,
                    int version = 15)
{
    // The description goes to name.json and the network to name.obj. Reusing a name overwrites
    // both files.
    const std::string descriptionPath = dir.write(name + ".json", description);
    const std::string path = dir / (name + ".obj");
    kvetest::runOracle("../../tools/search_writer.py", {"network", descriptionPath, std::to_string(version), path});
    return path;
}

// Three words in a chain, each behind its word marker; outputs, start scores and the rest as the caller says.
std::string threeWords(const std::string &rest)
{
    // Models 0, 1 and 2 give the outputs of states a, b and c. The chain runs a to b to c,
    // starting at a and ending at c, both with score 0.
    return R"({"models": [{"min": 1, "max": 255, "output": 0, "bias": 0}, {"min": 1, "max": 255, "output": 1,
        "bias": 0}, {"min": 1, "max": 255, "output": 2, "bias": 0}],
        "states": [{"name": "a", "model": 0, "next": ["b"], "markers": ["play music"]},
                   {"name": "b", "model": 1, "next": ["c"], "markers": ["lights off"]},
                   {"name": "c", "model": 2, "markers": ["open the door"]}],
        "markers": ["play music", "lights off", "open the door"], "start": [["a", 0]], "final": [["c", 0]])" +
           rest + "}";
}

// Two flags entries appear in this file: 2 for the networks that load, 130 for the one refused as
// a later version.
const std::string kSpotting = threeWords(R"(, "outputs": 9, "flags": 2)");

// The N-best decoder checks every block against its names object: the network carries the model's names CRC.
std::string nbestWords(uint32_t namesCrc, int outputs = 9)
{
    // One block, index 0, carries the CRC in decimal. The N-best decoder checks it against the
    // model's names object, so the model must hold that object.
    return threeWords(", \"outputs\": " + std::to_string(outputs) + R"(, "start_scores": false, "blocks": [[0, )" +
                      std::to_string(namesCrc) + "]]");
}

// The object-file bytes of a search written back through searchBuildObjectList.
std::string searchBytes(qhvSession_t *session, const kvetest::ScratchDir &dir, const std::string &name,
                        const qhvSearch_t *search)
{
    // Both decoders' searches are written back through this one call with the same two fixed
    // values, so results of different stored versions can be compared as bytes.
    objectListNode *list = searchBuildObjectList(session, search, 0.5f, 2.0f);
    EXPECT_NE(list, nullptr) << qhvGetLastError(session);
    const std::string path = dir / name;
    EXPECT_EQ(qhvObjWrite(session, list, path.c_str()), 0);
    RecognizerRecord::freeObjectList(session, list);
    return fileBytes(path);
}

class SearchApi : public RecognizerApi {
protected:
    void SetUp() override
    {
        // The base SetUp runs first so that the names object and its CRC exist before the model
        // and description use them.
        RecognizerApi::SetUp();
        ModelRecords m(session.get());
        standardModel(m, parts);
        // The names object is what the N-best network's block CRC is checked against.
        m.add("nn/descript3", parts.names);
        recog.reset(qhvRecogCreateFromFile(session.get(), m.write(dir, "model.obj").c_str(), 16000, 0, 0));
        ASSERT_NE(recog, nullptr) << qhvGetLastError(session.get());
        nbestDescription = nbestWords(parts.namesCrc);
    }
    Recog recog;
    std::string nbestDescription;
};

TEST_F(SearchApi, CreationRefusesEachMismatchWithItsText)
{
    struct Case {
        const char *what;
        std::string path;
        uint16_t nbest;
        const char *text;
    };
    const std::string spotting = network(dir, "spot", kSpotting);
    // This is a names object alone, to be appended after a network.
    const std::string names = dir / "names.obj";
    kvetest::runOracle("../../tools/search_writer.py", {"names", "@shapes", names});
    const std::string rawOf6 = [&] {
        ModelRecords r(session.get());
        // Six bytes hold one float and two bytes of a second one.
        r.rawBytes({0, 0, 0, 0, 1, 2});
        return r.write(dir, "raw6.obj");
    }();
    const Case cases[] = {
        {"six histories", spotting, 6, "qhvSearchCreateFromFunc failed: Param nbest(6) exceeds MAXBEST(5)"},
        {"15 ms frames", network(dir, "rate", threeWords(R"(, "outputs": 9, "flags": 2, "frame_period": 15.0)")), 0,
         "qhvSearchCreateFromFile failed: Acoustic model and search have different frame rates."},
        {"flags of a later version", network(dir, "future", threeWords(R"(, "outputs": 9, "flags": 130)")), 0,
         "qhvSearchCreateFromFile failed: File contains an unsupported (future) version of the search object."},
        {"an output table without room for the model's six outputs",
         network(dir, "short", threeWords(R"(, "outputs": 5, "flags": 2)")), 0,
         "qhvSearchCreateFromFile failed: Initialization 2: Search incompatible with language pack"},
        {"an N-best network as short", network(dir, "shortN", nbestWords(parts.namesCrc, 5)), 0,
         "qhvSearchCreateFromFile failed: Initialization 2: Search incompatible with language pack"},
        {"a names object after the network",
         dir.write("withNames.obj", fileBytes(spotting) + fileBytes(names)), 0,
         "qhvSearchCreateFromFile failed: Unsupported search type"},
        {"a raw record ending inside its second float", dir.write("withRaw.obj", fileBytes(spotting) +
                                                                                    fileBytes(rawOf6)),
         0, "qhvSearchCreateFromFile failed: invalid size of raw search record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qhvSearchCreateFromFile(session.get(), recog.get(), c.path.c_str(), c.nbest), nullptr);
        EXPECT_STREQ(qhvGetLastError(session.get()), c.text);
    }
    // A null recognizer is refused before the file is read.
    EXPECT_EQ(qhvSearchCreateFromFile(session.get(), nullptr, spotting.c_str(), 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchCreateFromFile failed: Recog object not found.");
}

TEST_F(SearchApi, VersionTwelveLoadsAsVersionFifteen)
{
    for (const bool spotting : {true, false}) {
        // The same description is written in versions 15 and 12, so only the stored version
        // differs.
        const std::string &description = spotting ? kSpotting : nbestDescription;
        Search v15(qhvSearchCreateFromFile(session.get(), recog.get(),
                                           network(dir, "v15", description, 15).c_str(), 0));
        Search v12(qhvSearchCreateFromFile(session.get(), recog.get(),
                                           network(dir, "v12", description, 12).c_str(), 0));
        ASSERT_NE(v15, nullptr) << qhvGetLastError(session.get());
        ASSERT_NE(v12, nullptr) << qhvGetLastError(session.get());
        // Both searches write back identically, so version 12 loses nothing that version 15 keeps.
        EXPECT_EQ(searchBytes(session.get(), dir, "a.obj", v12.get()),
                  searchBytes(session.get(), dir, "b.obj", v15.get()));
        // Spotting networks run on the fast decoder, the others on the N-best one.
        EXPECT_EQ(v15->fast != nullptr, spotting);
        EXPECT_EQ(v15->nbest != nullptr, !spotting);
        // garbage and nota equal the model header's -100 and -300, since the network sets neither.
        EXPECT_EQ(v15->garbage, -100);
        EXPECT_EQ(v15->nota, -300);
    }
}

TEST_F(SearchApi, PhrasesListsTheWordMarkersAndEndsWithNull)
{
    Search search(qhvSearchCreateFromFile(session.get(), recog.get(), network(dir, "spot", kSpotting).c_str(), 0));
    ASSERT_NE(search, nullptr) << qhvGetLastError(session.get());
    char **phrases = nullptr;
    uint32_t count = 0;
    // The marker texts come in the network's marker order.
    ASSERT_EQ(qhvSearchPhrases(session.get(), search.get(), &phrases, &count), 1);
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(phrases[0], "play music");
    EXPECT_STREQ(phrases[1], "lights off");
    EXPECT_STREQ(phrases[2], "open the door");
    // The array ends with a null pointer after the count, and a single qhvFree releases it.
    EXPECT_EQ(phrases[3], nullptr);
    qhvFree(phrases);

    EXPECT_EQ(qhvSearchPhrases(session.get(), nullptr, &phrases, &count), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchPhrases failed: search object not found");
    // A file of no network gives a search without a decoder.
    const std::string empty = dir.write("empty.obj", "");
    // An empty file is accepted and gives a search with neither decoder.
    Search none(qhvSearchCreateFromFile(session.get(), recog.get(), empty.c_str(), 0));
    ASSERT_NE(none, nullptr) << qhvGetLastError(session.get());
    EXPECT_EQ(qhvSearchPhrases(session.get(), none.get(), &phrases, &count), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchPhrases failed: search not a grammar or spotting variety");
}

TEST_F(SearchApi, BindingRebindsAndOutlivesEitherSideDestroyedFirst)
{
    Search spot(qhvSearchCreateFromFile(session.get(), recog.get(), network(dir, "spot", kSpotting).c_str(), 0));
    const std::string nbestPath = network(dir, "nbest", nbestDescription);
    // This search keeps 3 histories, within the limit of 5.
    Search nbest(qhvSearchCreateFromFile(session.get(), recog.get(), nbestPath.c_str(), 3));
    ASSERT_NE(spot, nullptr) << qhvGetLastError(session.get());
    ASSERT_NE(nbest, nullptr) << qhvGetLastError(session.get());
    // Every mode is bound to each search in turn, so each pass also rebinds away from the other
    // search.
    for (uint8_t mode : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(static_cast<int>(mode));
        ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), spot.get(), mode), 1) << qhvGetLastError(session.get());
        // Binding one decoder clears the recognizer's pointer to the other.
        EXPECT_EQ(recog->fast, spot->fast);
        EXPECT_EQ(recog->nbest, nullptr);
        // Spotting as soon as possible traces states: its links stay 32-bit, in the store and the tokens alike.
        EXPECT_EQ(spot->fast->link16, nullptr);
        EXPECT_EQ(spot->fast->stamps->link16, nullptr);
        ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), nbest.get(), mode), 1) << qhvGetLastError(session.get());
        EXPECT_EQ(recog->nbest, nbest->nbest);
        EXPECT_EQ(recog->fast, nullptr);
        // The N-best store and its layers keep one link width whatever the mode asked.
        const nbestStampStore *stamps = nbest->nbest->stamps;
        // The check runs only when the store has links of either width.
        if (stamps->link16 != nullptr || stamps->link32 != nullptr)
            EXPECT_EQ(nbest->nbest->link16[0] != nullptr, stamps->link16 != nullptr);
    }
    // Without a delay a spotting search traces words alone: alignments widen its links and word results narrow
    // them again, store and tokens together.
    ModelRecords tail(session.get());
    // The second word of this raw record shows up below as the recognizer's spot delay, 65535.
    tail.raw({0.05f, 65535.0f});
    const std::string undelayed = dir.write(
        "undelayed.obj", fileBytes(network(dir, "spot", kSpotting)) + fileBytes(tail.write(dir, "tail.obj")));
    // The recognizer is unbound first, so the new search is made while no search is bound.
    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), nullptr, 0), 1);
    Search plain(qhvSearchCreateFromFile(session.get(), recog.get(), undelayed.c_str(), 0));
    ASSERT_NE(plain, nullptr) << qhvGetLastError(session.get());
    EXPECT_EQ(recog->spotDelayMs, 65535u);
    // Each bind's reset leaves the trace its mode asks for (markers and states from mode 3 up, none below), and a
    // later word-only bind narrows only what traces no markers: once alignments were asked for, the links stay wide.
    struct Bind {
        uint8_t mode;
        bool narrow;
        uint16_t trace;
    };
    // Row by row: mode 0 narrows; mode 3 widens and traces 7; the first mode-1 bind keeps the
    // links wide, the second narrows; mode 4 widens and traces 7; mode 0 then keeps them wide.
    for (const Bind bind : {Bind{0, true, 0}, Bind{3, false, 7}, Bind{1, false, 0}, Bind{1, true, 0},
                            Bind{4, false, 7}, Bind{0, false, 7}}) {
        SCOPED_TRACE(static_cast<int>(bind.mode));
        ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), plain.get(), bind.mode), 1);
        // The narrow and wide link arrays change together: a narrow token link goes with no wide
        // store link.
        EXPECT_EQ(plain->fast->link16 != nullptr, bind.narrow);
        EXPECT_EQ(plain->fast->stamps->link32 == nullptr, bind.narrow);
        EXPECT_EQ(plain->fast->trace, bind.trace);
    }
    // The search is destroyed while still bound, before the next part.
    plain.reset();

    // A search made while the recognizer asks for alignments traces markers: a later word-only bind leaves its
    // 32-bit links and store together.
    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), nullptr, 3), 1);
    // The N-best network file from above is reused with a single history.
    Search tracing(qhvSearchCreateFromFile(session.get(), recog.get(), nbestPath.c_str(), 1));
    ASSERT_NE(tracing, nullptr) << qhvGetLastError(session.get());
    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), tracing.get(), 0), 1);
    EXPECT_EQ(tracing->nbest->link16[0], nullptr);
    EXPECT_EQ(tracing->nbest->stamps->link16, nullptr);
    tracing.reset();

    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), nullptr, 0), 1);
    // Binding null clears the recognizer's search pointer, and keptLimit takes the value it has
    // without a search.
    EXPECT_EQ(recog->search, nullptr);
    EXPECT_EQ(recog->keptLimit, 160000u);

    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), spot.get(), 0), 1);
    // The expected limit is computed in double and truncated by the cast.
    EXPECT_EQ(recog->keptLimit, static_cast<uint32_t>(3 * 0.3 * 16000));
    // Both searches, then the recognizer, are destroyed while spot is still bound, in the order
    // the test's name allows.
    spot.reset();
    nbest.reset();
    recog.reset();
    EXPECT_EQ(qhvRecogInit(session.get(), nullptr, nullptr, 0), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogInit failed: recog object not found.");
    // A null session is refused too; no error text is checked, as there is no session to read it
    // from.
    EXPECT_EQ(qhvRecogInit(nullptr, nullptr, nullptr, 0), 0);
}

TEST_F(SearchApi, RefusedBindKeepsTheModelForAGoodOne)
{
    // A search of 15 ms frames, made for a recognizer of that period.
    ModelRecords m(session.get());
    // This recognizer's front end uses 15 ms frames, so the 15 ms network is accepted for it.
    standardModel(m, parts, parts.mfcc15);
    Recog slow(qhvRecogCreateFromFile(session.get(), m.write(dir, "model15.obj").c_str(), 16000, 0, 0));
    ASSERT_NE(slow, nullptr) << qhvGetLastError(session.get());
    const std::string slowPath =
        network(dir, "rate", threeWords(R"(, "outputs": 9, "flags": 2, "frame_period": 15.0)"));
    Search slowSearch(qhvSearchCreateFromFile(session.get(), slow.get(), slowPath.c_str(), 0));
    ASSERT_NE(slowSearch, nullptr) << qhvGetLastError(session.get());
    Search good(qhvSearchCreateFromFile(session.get(), recog.get(), network(dir, "spot", kSpotting).c_str(), 0));
    ASSERT_NE(good, nullptr) << qhvGetLastError(session.get());

    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), good.get(), 0), 1);
    // The search was made for a 15 ms recognizer, so binding it to the 10 ms one is refused.
    EXPECT_EQ(qhvRecogInit(session.get(), recog.get(), slowSearch.get(), 0), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogInit failed: search and net have different frame sizes.");
    // After the refusal the network is still there and the earlier binding is unchanged.
    EXPECT_NE(recog->cnn, nullptr);
    EXPECT_EQ(recog->search, good.get());
    // The good search can still be bound again, in another mode.
    ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), good.get(), 1), 1);

    // A network made for a model of four outputs has no room for this model's six.
    ModelRecords narrow(session.get());
    narrow.raw(kHeader);
    narrow.add("mfccdd/iconstant6", parts.mfcc10);
    // A network of four outputs, so an output table of 5 is enough for it.
    narrow.add("nn/cnnC", parts.cnn4);
    Recog four(qhvRecogCreateFromFile(session.get(), narrow.write(dir, "model4.obj").c_str(), 16000, 0, 0));
    ASSERT_NE(four, nullptr) << qhvGetLastError(session.get());
    Search shortSearch(qhvSearchCreateFromFile(
        session.get(), four.get(), network(dir, "short", threeWords(R"(, "outputs": 5, "flags": 2)")).c_str(), 0));
    ASSERT_NE(shortSearch, nullptr) << qhvGetLastError(session.get());
    // The search fits the four-output model but not the bound recognizer's six outputs.
    EXPECT_EQ(qhvRecogInit(session.get(), recog.get(), shortSearch.get(), 0), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvRecogInit failed: search incompatible with language pack.");
    // This refusal also leaves the earlier binding in place.
    EXPECT_EQ(recog->search, good.get());
}

TEST_F(SearchApi, SensitivitiesFollowTheirMappingBothWays)
{
    Search search(qhvSearchCreateFromFile(session.get(), recog.get(), network(dir, "spot", kSpotting).c_str(), 0));
    ASSERT_NE(search, nullptr) << qhvGetLastError(session.get());
    // The list runs past both ends of 0..1 and includes points on either side of 0.5.
    const std::vector<float> sensitivities = {-0.5f, 0.0f, 0.1f, 0.25f, 0.4999f, 0.5f, 0.6f, 0.75f, 0.9f, 1.0f, 1.5f};
    const struct {
        qhvSearchConfig_t key;
        int16_t model;
        const int16_t *stored;
    } specials[] = {{SEARCH_KEY_GARBAGE, -100, &search->garbage},
                    {SEARCH_KEY_ANY, -200, &search->any},
                    {SEARCH_KEY_NOTA, -300, &search->nota}};
    // Each special starts from the model header value the search took over.
    for (const auto &special : specials) {
        std::vector<std::string> args = {std::to_string(special.model)};
        for (float x : sensitivities)
            args.push_back(kvetest::oracleArg(x));
        // The oracle returns a pair for each sensitivity: the stored integer, then the value read
        // back, 22 numbers for these 11.
        const std::vector<double> expected = kvetest::runOracle("recognizer_keys.py", args);
        ASSERT_EQ(expected.size(), 2 * sensitivities.size());
        for (size_t k = 0; k < sensitivities.size(); ++k) {
            SCOPED_TRACE(sensitivities[k]);
            ASSERT_EQ(qhvSearchConfigSet(session.get(), recog.get(), search.get(), special.key, sensitivities[k]), 1);
            EXPECT_EQ(*special.stored, static_cast<int16_t>(expected[2 * k]));
            float back = -1.0f;
            ASSERT_EQ(qhvSearchConfigGet(session.get(), recog.get(), search.get(), special.key, &back), 1);
            EXPECT_NEAR(back, expected[2 * k + 1], 1e-6);
        }
    }
    // Read back through the full call, a set value comes back clamped.
    float garbage = 7.0f;
    // The key is chosen by its bit, 1 << SEARCH_KEY_GARBAGE, and the value pointer serves both to
    // set and to read back.
    ASSERT_EQ(qhvSearchConfigure(session.get(), recog.get(), search.get(), 1u << SEARCH_KEY_GARBAGE, nullptr, nullptr,
                                 &garbage, nullptr, nullptr, nullptr),
              1);
    // 7 is clamped to 1.0 on the way back, and the stored value is 0.
    EXPECT_EQ(garbage, 1.0f);
    EXPECT_EQ(search->garbage, 0);

    float weight = 0.0f;
    ASSERT_EQ(qhvSearchConfigSet(session.get(), recog.get(), search.get(), SEARCH_KEY_WEIGHT, 0.3f), 1);
    ASSERT_EQ(qhvSearchConfigGet(session.get(), recog.get(), search.get(), SEARCH_KEY_WEIGHT, &weight), 1);
    // Weights are stored in steps of 1/4096: 0.3 × 4096 = 1228.8 is rounded to 1229.
    EXPECT_EQ(weight, 1229.0f / 4096.0f);
    // Key 6 is not a known qhvSearchConfig_t value, so it is refused.
    EXPECT_EQ(qhvSearchConfigSet(session.get(), recog.get(), search.get(), static_cast<qhvSearchConfig_t>(6), 1.0f), 0);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchConfigSet failed: unknown qhvSearchConfig_t key");
    EXPECT_EQ(qhvSearchConfigSet(session.get(), recog.get(), nullptr, SEARCH_KEY_WEIGHT, 1.0f), 0);
    // The error text names qhvSearchConfigure, so a null search is found there, below
    // qhvSearchConfigSet.
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchConfigure failed: search object not found");
}

TEST_F(SearchApi, PhrasespotKeysMoveStartScoresFloorAndDelay)
{
    Search spot(qhvSearchCreateFromFile(session.get(), recog.get(), network(dir, "spot", kSpotting).c_str(), 0));
    const std::string nbestPath = network(dir, "nbest", nbestDescription);
    Search nbest(qhvSearchCreateFromFile(session.get(), recog.get(), nbestPath.c_str(), 0));
    ASSERT_NE(spot, nullptr) << qhvGetLastError(session.get());
    ASSERT_NE(nbest, nullptr) << qhvGetLastError(session.get());
    qhvSession_t *s = session.get();
    float value = 0.0f;

    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_PARAM_A, 40.7f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_PARAM_A, &value), 1);
    // Setting 40.7 reads back as 40.
    EXPECT_EQ(value, 40.0f);
    // The final-spot value moves no start score and makes the delay read 65520.
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_PARAM_A, 32768.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_PARAM_A, &value), 1);
    EXPECT_EQ(value, 40.0f);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_DELAY, &value), 1);
    // The delay now reads 65520 even though only PS_PARAM_A was set.
    EXPECT_EQ(value, 65520.0f);
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_PARAM_A, -40.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_DELAY, 200.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_DELAY, &value), 1);
    EXPECT_EQ(value, 200.0f);

    // A floor at or above a start score is refused, and so is an offset that would take one down to the floor.
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_ABSBEAM, 10.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_ABSBEAM, &value), 1);
    EXPECT_EQ(value, 10.0f);
    // A floor of 10 with an offset of -400 is refused.
    EXPECT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_PARAM_A, -400.0f), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigure failed: Absbeam too small for ParamA");
    // A floor of -1 is refused with the same text.
    EXPECT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_ABSBEAM, -1.0f), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigure failed: Absbeam too small for ParamA");
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_PARAM_A, &value), 1);
    // After the two refusals, PS_PARAM_A reads back as 0.
    EXPECT_EQ(value, 0.0f);

    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_LONG_PENALTY, 0.5f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_LONG_PENALTY, &value), 1);
    // The value read back is not the 0.5 that was set but exp(-22/32), about 0.503.
    EXPECT_FLOAT_EQ(value, std::exp(-22.0f / 32.0f));
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_BEAM, &value), 1);
    EXPECT_EQ(value, 0.0f);

    // Phrasespot keys apply only to a spotting search; the N-best search is refused.
    EXPECT_EQ(qhvPhrasespotConfigSet(s, recog.get(), nbest.get(), PS_BEAM, 10.0f), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigure failed: search object not configured for phrasespotting");
    EXPECT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_SEQ_SAMPLES, 1.0f), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigSet failed: PS_SEQ_SAMPLES is read-only");
    EXPECT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), static_cast<qhvPhrasespotConfig_t>(9), 1.0f), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigSet failed: unknown qhvPhrasespotConfig_t key");

    // Sequential buffers: 1 s of 10 ms frames, then released.
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_SEQ_BUFFER, 995.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_SEQ_BUFFER, &value), 1);
    EXPECT_EQ(value, 1000.0f);
    // No spot has happened yet, so no samples can be reported.
    EXPECT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_SEQ_SAMPLES, &value), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigGet failed: data for the last spot in src are not available "
                                     "in the buffer (increase PS_SEQ_BUFFER size?)");
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_SEQ_ALLOW_NO_SPOT, 1.0f), 1);
    ASSERT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_SEQ_SAMPLES, &value), 1);
    EXPECT_EQ(value, 0.0f);
    // A buffer of 0 turns sequential mode off, and the sample query is refused again.
    ASSERT_EQ(qhvPhrasespotConfigSet(s, recog.get(), spot.get(), PS_SEQ_BUFFER, 0.0f), 1);
    EXPECT_EQ(qhvPhrasespotConfigGet(s, recog.get(), spot.get(), PS_SEQ_SAMPLES, &value), 0);
    EXPECT_STREQ(qhvGetLastError(s), "qhvPhrasespotConfigGet failed: recognizer is not configured for sequential "
                                     "recognition (set PS_SEQ_BUFFER > 0)");
}

TEST_F(SearchApi, StaticTableSearchRunsItsNetworkInPlace)
{
    // The list keeps owning the network until it is freed at the end of the test.
    objectListNode *list = qhvObjRead(session.get(), network(dir, "spot", kSpotting).c_str());
    ASSERT_NE(list, nullptr) << qhvGetLastError(session.get());
    searchfC *net = static_cast<searchfC *>(list->object->instance);
    searchfC *nets[] = {net};
    const qhvSearchStaticTable table{1, nets};
    {
        Search search(qhvSearchCreateFromStatic(session.get(), recog.get(), &table, 0, 0));
        ASSERT_NE(search, nullptr) << qhvGetLastError(session.get());
        // The search uses the table's network in place: its pointer equals the table entry.
        EXPECT_EQ(search->net, net);
        ASSERT_EQ(qhvRecogInit(session.get(), recog.get(), search.get(), 0), 1);
        // The marker on the final state is the first with a verification output; there is no second.
        EXPECT_EQ(qhvNnsvIdxToWordID(session.get(), search.get(), recog.get(), 0), 2);
        // There is no second verification marker, so index 1 gives -2, while a missing recognizer
        // gives -1.
        EXPECT_EQ(qhvNnsvIdxToWordID(session.get(), search.get(), recog.get(), 1), -2);
        EXPECT_EQ(qhvNnsvIdxToWordID(session.get(), search.get(), nullptr, 0), -1);
        EXPECT_STREQ(qhvGetLastError(session.get()), "qhvNnsvIdxToWordID failed: recognizer object not found");
    }
    // The table has one network, so index 1 is out of range.
    EXPECT_EQ(qhvSearchCreateFromStatic(session.get(), recog.get(), &table, 1, 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchCreateFromStatic failed: Search index is out of range");
    // The limit of 5 histories applies to static tables as well.
    EXPECT_EQ(qhvSearchCreateFromStatic(session.get(), recog.get(), &table, 0, 6), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchCreateFromStatic failed: Param nbest(6) exceeds MAXBEST(5)");
    EXPECT_EQ(qhvSearchCreateFromStatic(session.get(), nullptr, &table, 0, 0), nullptr);
    EXPECT_STREQ(qhvGetLastError(session.get()), "qhvSearchCreateFromStatic failed: Recog object not found");
    // The table's network outlived its search.
    EXPECT_EQ(searchNetValid(net), 1);
    // Freeing the list releases the network last, after every search that used it is gone.
    RecognizerRecord::freeObjectList(session.get(), list);
}

} // namespace recognizer_api_test
