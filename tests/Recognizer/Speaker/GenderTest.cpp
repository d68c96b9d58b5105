// Deciding a speaker's gender with the committed gender model (tools/models/gender.obj, written by
// tools/gen_recognizer_model.py): male and female voices the model was never trained on, spoken through the model's
// front end; which frames count (skipped phones, leading silence); stored records whose sizes disagree with what the
// decision reads; and the calls it refuses.
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "support/CaptureOutput.h"
#include "support/SlowBuilds.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace gender_test {

using object_file_round_trip::ListRelease;
using object_file_round_trip::ReadBack;

// Adjacent string literals join the tests-directory macro to the relative path, so the models are
// found from the source tree whatever the working directory.
const std::string kModels = KVE_TESTS_DIR "/../tools/models/";
// Width of every front-end frame: framesOf asserts it and Utterance sizes the speaker's rows with
// it.
constexpr uint16_t kFeatDim = 39;
// Compared with the whole captured stdout, so a refused record must print exactly this, with no
// trailing newline, unlike the call refusals below.
constexpr const char *kMismatch = "multiply:  Matrix dimensions don't agree!";

// Under sanitizer builds, the rendering test keeps only 4 voices and 1 text to stay affordable.
constexpr bool kUnderSanitizers = kvetest::kSanitized;

using test_support::stdoutOf;

// Walks the object list in order and returns the first instance whose container type name matches,
// or nullptr when none does; the cast to T rests on that name alone.
template <typename T> T *firstRecord(const ReadBack &list, const char *type)
{
    for (objectListNode *n = list.get(); n != nullptr; n = n->next)
        if (std::strcmp(containerName(n->object->type), type) == 0)
            return static_cast<T *>(n->object->instance);
    return nullptr;
}

// The keyword model, its spotting search (whose names object and frame period the decision reads) and the gender
// model, as the library reads them.
struct Models {
    // Members are initialised in declaration order, so the session must stay declared before the
    // three lists whose initialisers read it.
    qhvSession_t *session = qhvSessionCreate();
    ReadBack model, search, gender;
    // The pointers below point into the lists above and stay null when a record is absent; ready()
    // reports whether all were found.
    nnNames *names = nullptr;
    const cnnC *cnn = nullptr;
    const imfccddTables *tables = nullptr;
    sfa *stored = nullptr;
    fastSearch *decoder = nullptr;

    Models()
        : model(qhvObjRead(session, (kModels + "spot.model").c_str()), ListRelease{session}),
          search(qhvObjRead(session, (kModels + "spot.search").c_str()), ListRelease{session}),
          gender(qhvObjRead(session, (kModels + "gender.obj").c_str()), ListRelease{session})
    {
        names = firstRecord<nnNames>(model, "nn/descript3");
        cnn = firstRecord<cnnC>(model, "nn/cnnC");
        tables = firstRecord<imfccddTables>(model, "mfccdd/iconstant6");
        stored = firstRecord<sfa>(gender, "speaker/sfa1");
        const auto *net = firstRecord<searchfC>(search, "usearch/searchfC15");
        // initFastSearch takes an array of names blocks; here it is a block of one.
        nnNames *blocks[1] = {names};
        // The decoder is built only when both the network and the names were found; otherwise it
        // stays null and ready() fails.
        if (net != nullptr && names != nullptr)
            decoder = initFastSearch(net, blocks, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    }
    ~Models()
    {
        // Order matters: the decoder was built from records in the lists, so it goes first. The
        // lists are reset explicitly because members are otherwise destroyed after this body, and
        // their release uses the session destroyed last.
        freeFastSearch(decoder);
        model.reset();
        search.reset();
        gender.reset();
        qhvSessionDestroy(session);
    }
    bool ready() const
    {
        return names != nullptr && cnn != nullptr && tables != nullptr && stored != nullptr && decoder != nullptr;
    }
    // The output of the names entry with that name (65535 when there is none).
    uint16_t output(const char *phone) const
    {
        // Linear scan comparing each NUL-terminated name at its offset in textA; the first match
        // wins.
        for (uint32_t e = 0; e < names->entryCount; ++e)
            if (std::strcmp(reinterpret_cast<const char *>(names->textA) + names->entries[e].nameOffset, phone) == 0)
                return names->entries[e].value0;
        return NAMES_NO_ID;
    }
};

// A function-local static, so the files are read once, on first use, and every test shares the
// same records and decoder.
Models &models()
{
    static Models m;
    return m;
}

// A speaker object whose current utterance is the given frames, aligned to the given category of each frame (runs
// of one category become one segment), with the model as its gender model; the model stays the caller's.
struct Utterance {
    Speaker *spk = nullptr;

    Utterance(const std::vector<std::vector<int16_t>> &frames, const std::vector<uint16_t> &labels, sfa *model)
    {
        // Returning early for an empty utterance leaves a speaker with no alignment attached.
        const uint32_t n = uint32_t(frames.size());
        spk = Speaker_create(1, 1, n + 8, 200, int16_t(kFeatDim));
        if (spk == nullptr || n == 0)
            return;
        // Each frame must hold no more values than a feature row, since std::copy writes its full
        // length.
        for (uint32_t f = 0; f < n; ++f)
            std::copy(frames[f].begin(), frames[f].end(), spk->featRows[f]);
        spk->featStopIdx = int16_t(n - 1);
        spk->delay = 0;
        // Run-length grouping with exclusive ends: labels {5, 5, 7, 5} give runs {0, 2, 5}, {2, 3,
        // 7} and {3, 4, 5}.
        std::vector<std::array<uint32_t, 3>> runs;
        for (uint32_t f = 0; f < n; ++f)
            if (runs.empty() || runs.back()[2] != labels[f])
                runs.push_back({f, f + 1, labels[f]});
            else
                runs.back()[1] = f + 1;
        // One alignment list of runs.size() entries, held as parallel begin, end, category and
        // score arrays.
        auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
        list->count = uint32_t(runs.size());
        list->begin = static_cast<int16_t *>(dbMalloc(runs.size() * sizeof(int16_t)));
        list->end = static_cast<int16_t *>(dbMalloc(runs.size() * sizeof(int16_t)));
        list->category = static_cast<int16_t *>(dbMalloc(runs.size() * sizeof(int16_t)));
        list->score = static_cast<float *>(dbMalloc(runs.size() * sizeof(float)));
        for (size_t k = 0; k < runs.size(); ++k) {
            list->begin[k] = int16_t(runs[k][0]);
            list->end[k] = int16_t(runs[k][1]);
            // Going through uint16_t wraps labels above 32767 to negative categories, e.g. 65535
            // becomes -1.
            list->category[k] = int16_t(uint16_t(runs[k][2]));
            list->score[k] = 0.0f;
        }
        spk->modList = list;
        spk->nModList = 1;
        spk->sfa = model;
        // Without a model the count is 0, which the decision refuses with its no-gender-model
        // message.
        spk->nSfa = model != nullptr ? 1 : 0;
    }
    ~Utterance()
    {
        if (spk == nullptr)
            return;
        // Detaching the model before destruction keeps the caller's record out of Speaker_destroy.
        spk->sfa = nullptr;
        spk->nSfa = 0;
        Speaker_destroy(spk);
    }
    // 1.0 or 0.0, or -1 when the call refused.
    float gender() const
    {
        float result = -1.0f;
        // The preset -1 is discarded unless the call returns 1, so a refusal always reads as -1.
        return Speaker_gender(spk, models().decoder, &result) == 1 ? result : -1.0f;
    }
};

constexpr float kMale = 1.0f, kFemale = 0.0f;

TEST(Gender, StoredModelHasTheStatedShape)
{
    Models &m = models();
    ASSERT_TRUE(m.ready()) << qhvGetLastError(m.session);
    const sfa &g = *m.stored;
    // 13 static cepstra, no products, 4 principal components, a male and a female Gaussian.
    EXPECT_EQ(g.nRaw, 13);
    EXPECT_EQ(g.nExt, 13);
    EXPECT_EQ(g.nPairs, 0u);
    EXPECT_EQ(g.nProj, 4);
    // 52 is nProj times nExt: 4 components of 13 values each.
    EXPECT_EQ(g.nProjValues, 52u);
    ASSERT_EQ(g.nClasses, 2);
    for (uint32_t c = 0; c < 2; ++c) {
        const sfaTrain &cls = g.classes[c];
        ASSERT_EQ(cls.count, 1u);
        EXPECT_EQ(cls.classMean->nValues, 4u);
        ASSERT_EQ(cls.precision->rows, 4);
        ASSERT_EQ(cls.precision->cols, 4);
        // The precision is the inverse of the covariance stored beside it.
        for (uint32_t i = 0; i < 4; ++i)
            for (uint32_t j = 0; j < 4; ++j) {
                double sum = 0.0;
                for (uint32_t k = 0; k < 4; ++k)
                    sum += double(cls.precision->values[i * 4 + k]) * cls.f2->values[k * 4 + j];
                EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, 1e-3) << "class " << c;
            }
    }
}

// The frames of the front end over the samples, and each frame's best-scoring output of the keyword network as its
// category.
void framesOf(const speech_render::Samples &samples, std::vector<std::vector<int16_t>> *frames,
              std::vector<uint16_t> *labels)
{
    Models &m = models();
    int16_t **rows = nullptr;
    uint32_t count = 0, width = 0;
    ASSERT_EQ(imfccddGetFeats(nullptr, m.tables, 0, samples.data(), uint32_t(samples.size()), &rows, &count, &width,
                              nullptr),
              1);
    ASSERT_EQ(width, kFeatDim);
    // The scorer is per-call state over the shared network, freed before the function returns.
    cnnScorer *scorer = cnnInit(m.cnn);
    ASSERT_NE(scorer, nullptr);
    // sizes[2] is taken as the number of network outputs, so scores has one slot per output.
    const uint32_t outputs = m.cnn->sizes[2];
    std::vector<int16_t> scores(outputs);
    for (uint32_t f = 0; f < count; ++f) {
        frames->emplace_back(rows[f], rows[f] + width);
        cnnScoreFrame(scorer, rows[f], scores.data(), nullptr);
        // The label is the index of the highest score; on ties max_element returns the first.
        labels->push_back(uint16_t(std::max_element(scores.begin(), scores.end()) - scores.begin()));
    }
    cnnFreeBuffers(scorer);
    // If an ASSERT fails earlier, the function returns with frames and labels only partly filled.
    fexFreeArray(rows);
}

TEST(Gender, UnheardVoicesAreDecidedRight)
{
    Models &m = models();
    ASSERT_TRUE(m.ready()) << qhvGetLastError(m.session);
    struct Said {
        const char *voice;
        float gender;
    };
    // Dialect and variant pairs the model's training never heard (plain "en-gb" is left out: espeak-ng speaks it in
    // one male voice whatever the variant).
    std::vector<Said> voices = {{"en-us+m4", kMale},         {"en-us+f2", kFemale},  {"en-gb-x-rp+m3", kMale},
                                {"en-gb-x-rp+f5", kFemale},  {"en-us+m7", kMale},    {"en-us+f5", kFemale},
                                {"en-gb-scotland+m4", kMale}, {"en-029+f4", kFemale}, {"en-029+m1", kMale},
                                {"en-gb-scotland+f1", kFemale}};
    std::vector<std::string> texts = {"open the door", "lights off", "good morning"};
    if (kUnderSanitizers) {
        voices.resize(4);
        texts.resize(1);
    }
    // Each text at a speed and pitch drawn from a fixed seed, padded with quiet and mixed with pink noise.
    std::mt19937 draw(42);
    std::vector<speech_render::RenderKey> keys;
    for (const Said &v : voices)
        for (const std::string &t : texts)
            keys.emplace_back(v.voice, t, 16000, 140 + int(draw() % 51), 35 + int(draw() % 31));
    // Every key is requested up front; the loop then reads each rendering back by the same
    // parameters.
    speech_render::prefetch(keys);
    size_t right = 0;
    for (size_t k = 0; k < keys.size(); ++k) {
        // 4800 zero samples are 0.3 s at 16000 Hz, added before and after the speech.
        speech_render::Samples x(4800, 0);
        const speech_render::Samples &said = speech_render::render(std::get<0>(keys[k]), std::get<1>(keys[k]),
                                                                   16000, std::get<3>(keys[k]), std::get<4>(keys[k]));
        ASSERT_FALSE(said.empty());
        x.insert(x.end(), said.begin(), said.end());
        x.resize(x.size() + 4800, 0);
        std::vector<std::vector<int16_t>> frames;
        std::vector<uint16_t> labels;
        // k + 1 gives each key its own noise seed.
        framesOf(speech_render::mixNoise(x, speech_render::Noise::Pink, 30.0, uint32_t(k + 1)), &frames, &labels);
        // Keys were built voice by voice, so with 3 texts key 7 belongs to voice 7 / 3 = 2.
        const float expected = voices[k / texts.size()].gender;
        const float decided = Utterance(frames, labels, m.stored).gender();
        // A refusal (-1) fails outright instead of counting as a wrong decision.
        ASSERT_GE(decided, 0.0f) << std::get<0>(keys[k]);
        right += decided == expected;
        if (decided != expected)
            std::printf("%s \"%s\" (speed %d, pitch %d) taken for %s\n", std::get<0>(keys[k]).c_str(),
                        std::get<1>(keys[k]).c_str(), std::get<3>(keys[k]), std::get<4>(keys[k]),
                        decided == kMale ? "male" : "female");
    }
    // With all 30 keys at least 27 must be right; the sanitizer subset of 4 needs all 4.
    EXPECT_GE(double(right), 0.9 * double(keys.size())) << right << " of " << keys.size();
}

// A frame whose cepstra lie at class c's mean: the model's mean plus the projection's rows weighted by the class
// mean (the rows are orthonormal), the deltas 0.
std::vector<int16_t> frameAtClass(const sfa &g, uint32_t c)
{
    std::vector<int16_t> frame(kFeatDim, 0);
    // The projection is row-major, nProj rows of nExt: cepstrum k sums column k of each row,
    // weighted by the class mean's component.
    for (uint32_t k = 0; k < uint32_t(g.nRaw); ++k) {
        double v = g.mean[k];
        for (uint32_t i = 0; i < uint32_t(g.nProj); ++i)
            v += double(g.proj[i * g.nExt + k]) * g.classes[c].classMean->values[i];
        // Only the first nRaw values are set; the rest of the 39 stay 0.
        frame[k] = int16_t(std::lround(v));
    }
    return frame;
}

TEST(Gender, SkippedPhonesAndLeadingSilenceDoNotCount)
{
    Models &m = models();
    ASSERT_TRUE(m.ready()) << qhvGetLastError(m.session);
    const uint16_t pause = m.output(".pau"), fricative = m.output("s"), vowel = m.output("@"),
                   other = m.output("i:");
    ASSERT_TRUE(pause != NAMES_NO_ID && fricative != NAMES_NO_ID && vowel != NAMES_NO_ID && other != NAMES_NO_ID);
    // Class 0 is taken as male and class 1 as female, matching kMale and kFemale.
    const std::vector<int16_t> male = frameAtClass(*m.stored, 0), female = frameAtClass(*m.stored, 1);
    struct Run {
        uint32_t frames;
        uint16_t category;
        bool male;
    };
    struct Case {
        const char *name;
        std::vector<Run> runs;
        float expected;
    };
    const Case cases[] = {
        {"AllVowelsCount", {{20, other, false}, {60, vowel, true}, {20, other, false}}, kMale},
        {"PausesAndFricativesAreSkipped",
         {{20, other, false}, {30, pause, true}, {30, fricative, true}, {20, vowel, false}, {30, pause, true}},
         kFemale},
        // 10 ms frames: a first run of 100 frames keeps its last 9.
        {"LongLeadingRunIsCut", {{100, vowel, true}, {50, other, false}}, kFemale},
        {"ShortLeadingRunIsKept", {{9, other, false}, {100, vowel, true}, {50, other, false}}, kMale},
        {"OneRunIsKeptWhole", {{100, vowel, true}}, kMale},
    };
    for (const Case &c : cases) {
        std::vector<std::vector<int16_t>> frames;
        std::vector<uint16_t> labels;
        for (const Run &r : c.runs)
            for (uint32_t k = 0; k < r.frames; ++k) {
                frames.push_back(r.male ? male : female);
                labels.push_back(r.category);
            }
        // The temporary Utterance lives only for this statement; the speaker is destroyed before
        // the next case.
        EXPECT_EQ(Utterance(frames, labels, m.stored).gender(), c.expected) << c.name;
    }
}

// A shallow copy of the stored model whose sizes a case may break without touching the stored record.
struct Broken {
    sfa record;
    std::vector<sfaTrain> classes;
    std::vector<sfaMatrix> means, precisions;
    std::vector<int32_t> pairA{0}, pairB{0};

    // Copies the record and its class array, so size fields can change while value arrays such as
    // proj and mean are still shared with the stored model.
    explicit Broken(const sfa &stored) : record(stored), classes(stored.classes, stored.classes + stored.nClasses)
    {
        for (const sfaTrain &c : classes) {
            means.push_back(*c.classMean);
            precisions.push_back(*c.precision);
        }
        // Pointers are set only after both vectors are full, because push_back may reallocate and
        // move earlier elements.
        for (size_t c = 0; c < classes.size(); ++c) {
            classes[c].classMean = &means[c];
            classes[c].precision = &precisions[c];
        }
        record.classes = classes.data();
    }
    // One product value of the first cepstrum squared: the extended vector one longer than the stored mean, which
    // is why only a refused record may carry it.
    void addPair(int32_t a, int32_t b)
    {
        pairA[0] = a;
        pairB[0] = b;
        record.pairA = pairA.data();
        record.pairB = pairB.data();
        record.nPairs = 1;
        // The mean is not lengthened with nExt, so the record no longer matches its own mean.
        record.nExt = uint16_t(record.nRaw + 1);
    }
};

TEST(Gender, RecordsWhoseSizesDisagreeAreRefused)
{
    Models &m = models();
    ASSERT_TRUE(m.ready()) << qhvGetLastError(m.session);
    // 40 frames at the male mean, all labelled "@": the intact copy decides male, so each refusal
    // below comes from the broken size alone.
    std::vector<std::vector<int16_t>> frames(40, frameAtClass(*m.stored, 0));
    const std::vector<uint16_t> labels(40, m.output("@"));
    struct Case {
        const char *name;
        std::function<void(Broken &)> breakIt;
    };
    const Case cases[] = {
        {"MoreRawValuesThanTheFrameHolds", [](Broken &b) { b.record.nRaw = int16_t(kFeatDim + 1); }},
        {"FewerRawValuesThanExtended", [](Broken &b) { b.record.nRaw = int16_t(b.record.nExt + 1); }},
        {"ProductsWithoutPairs", [](Broken &b) { b.record.nExt = uint16_t(b.record.nExt + 1); }},
        {"PairPastTheExtendedVector", [](Broken &b) { b.addPair(0, b.record.nRaw + 1); }},
        {"ShortProjection", [](Broken &b) { b.record.nProjValues -= 1; }},
        {"MissingProjection", [](Broken &b) { b.record.proj = nullptr; }},
        {"MoreComponentsThanTheClassesHold", [](Broken &b) { b.record.nProj = int16_t(b.record.nProj + 1); }},
        {"OneClass", [](Broken &b) { b.record.nClasses = 1; }},
        {"ClassWithoutGaussian", [](Broken &b) { b.classes[1].count = 0; }},
        {"ShortClassMean", [](Broken &b) { b.means[0].nValues -= 1; }},
        {"PrecisionOfThreeRows", [](Broken &b) { b.precisions[1].rows = 3; }},
        {"PrecisionOfFiveColumns", [](Broken &b) { b.precisions[0].cols = 5; }},
        {"ShortPrecision", [](Broken &b) { b.precisions[1].nValues -= 1; }},
    };
    {
        // Checks that the copy itself, before any change, still decides like the stored model.
        Broken intact(*m.stored);
        EXPECT_EQ(Utterance(frames, labels, &intact.record).gender(), kMale);
    }
    for (const Case &c : cases) {
        Broken b(*m.stored);
        c.breakIt(b);
        Utterance u(frames, labels, &b.record);
        // Preset result and answer prove that a refused call returns 0 and leaves the result
        // untouched.
        float result = 0.5f;
        int32_t answer = 1;
        EXPECT_EQ(stdoutOf([&] { answer = Speaker_gender(u.spk, m.decoder, &result); }), kMismatch) << c.name;
        EXPECT_EQ(answer, 0) << c.name;
        EXPECT_EQ(result, 0.5f) << c.name;
    }
}

TEST(Gender, CallsWithoutWhatTheDecisionNeedsAreRefused)
{
    Models &m = models();
    ASSERT_TRUE(m.ready()) << qhvGetLastError(m.session);
    const std::vector<std::vector<int16_t>> frames(20, frameAtClass(*m.stored, 0));
    const std::vector<uint16_t> labels(20, m.output("@"));
    struct Case {
        const char *name;
        std::function<void(Speaker *)> prepare;
        bool nullSpeaker;
        const char *message;
    };
    const Case cases[] = {
        {"NoSpeaker", nullptr, true, "Error: called Speaker_gender with NULL spkr\n"},
        {"NoAlignment", [](Speaker *spk) { Speaker_resetBuffers(spk); }, false,
         "Error: called Speaker_gender with no results to evaluate\n"},
        {"EmptyAlignment", [](Speaker *spk) { spk->modList->end[0] = spk->modList->begin[0]; }, false,
         "Speaker_assignCategories return NULL\n"},
        {"NoGenderModel", [](Speaker *spk) { spk->nSfa = 0; }, false,
         "Error: called Speaker_gender with no gender model\n"},
    };
    for (const Case &c : cases) {
        // Every case gets a fresh speaker, so one case's changes never reach the next.
        Utterance u(frames, std::vector<uint16_t>(labels.size(), labels[0]), m.stored);
        if (c.prepare)
            c.prepare(u.spk);
        float result = 0.5f;
        int32_t answer = 1;
        // In the null-speaker case the Utterance is still built, so its destructor frees a speaker
        // as usual.
        EXPECT_EQ(stdoutOf([&] { answer = Speaker_gender(c.nullSpeaker ? nullptr : u.spk, m.decoder, &result); }),
                  c.message)
            << c.name;
        EXPECT_EQ(answer, 0) << c.name;
        EXPECT_EQ(result, 0.5f) << c.name;
    }
}

} // namespace gender_test
