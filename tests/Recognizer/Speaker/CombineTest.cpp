// Joining an enrolled word's search with the committed phrase search: one decoder over one joined acoustic model,
// compact or deep, with the word's search cut down to its units or whole, must spot the three phrases and the word
// where the two searches run apart on the same frames spot them. Without a first search the word stands alone under
// a copy of its own names object. The merged names object of two searches is checked on small objects made here.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_join.h>
#include <kve/kve_recognizer_networks.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/FrontEnd/Networks/Networks.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The deep-net forms' last step, which hands out the joined net and frees the decoder when it cannot.
namespace SpeakerCombine {
dnnS8Net *takeJoinedNet(dnnEvaluator *joined, fastSearch *decoder);
}

namespace combine_test {

constexpr int kRate = 16000;
constexpr uint16_t kDelayMs = 300;
// The keyword model's value of its three special outputs, which a recognizer writes behind the model's scores.
constexpr int16_t kGarbage = -544;
constexpr uint32_t kSamplesPerFrame = kRate / 100;
constexpr int32_t kSameSpotFrames = 2;
constexpr uint32_t kPlacedTolerance = 25;
const char *const kWordPronun = ".pau,15,90 b a# n a n @ .pau,15,90";
const char *const kWord = "banana";
const char *const kVoice = "en-us+f2";
const std::vector<std::string> kPhrases = {"play music", "lights off", "open the door"};

using Models = speaker_fixtures::CommittedSpotModels;

const Models &models()
{
    return speaker_fixtures::spotModels();
}

using test_support::stdoutOf;

// The committed phrases as stored in version 12, upgraded as the recognizer upgrades a search it reads. That version
// keeps no hold of a phrase's short last phone: a compiled word search has none either, and two searches are joined
// only when they agree on it.
searchfC *upgradedPhrases()
{
    const Models &m = models();
    objectListNode *list = qhvObjRead(m.session, (speaker_fixtures::kModels + "spot-v12.search").c_str());
    if (list == nullptr)
        return nullptr;
    usearch_searchfC13 *v13 = convertSearch12to13(static_cast<const usearch_searchfC12 *>(list->object->instance));
    usearch_searchfC14 *v14 = v13 != nullptr ? convertSearch13to14(v13) : nullptr;
    searchfC *net = v14 != nullptr ? convertSearch14to15(v14) : nullptr;
    for (const auto &[name, record] : {std::pair<const char *, void *>{"usearch/searchfC13", v13},
                                       std::pair<const char *, void *>{"usearch/searchfC14", v14}}) {
        const containerDescriptor *type = nullptr;
        if (record != nullptr && containerFind(m.session, name, &type) == 0) {
            containerFree(m.session, type, record);
            dbFree(record);
        }
    }
    objectDestroy(m.session, list->object);
    qhvFree(list);
    return net;
}

// The enrolled word's search as a host compiles it, and the phrase search on a decoder with the same settings; each
// held in a search handle as the recognizer's calls hold searches.
struct Searches {
    searchfC *wordNet = nullptr;
    fastSearch *word = nullptr;
    searchfC *phraseNet = upgradedPhrases();
    fastSearch *phrases = nullptr;
    qhvSearch_t wordHandle{};
    qhvSearch_t phraseHandle{};

    Searches()
    {
        const Models &m = models();
        compileWordSearch(kWord, kWordPronun, m.names, 0, 0, &wordNet, &word, 0, 10.0f, 0.5f, 0.05f);
        nnNames *names[1] = {m.names};
        if (phraseNet != nullptr)
            phrases = initFastSearch(phraseNet, names, 7, 0, kDelayMs, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
        if (word != nullptr)
            configureFastSearch(word, 2, 0, kDelayMs);
        wordHandle.net = wordNet;
        wordHandle.fast = word;
        phraseHandle.net = phraseNet;
        phraseHandle.fast = phrases;
    }
    ~Searches()
    {
        freeFastSearch(word);
        freeSearchNet(wordNet);
        freeFastSearch(phrases);
        freeSearchNet(phraseNet);
    }
    Searches(const Searches &) = delete;
    Searches &operator=(const Searches &) = delete;
    bool complete() const { return word != nullptr && phrases != nullptr; }
};

Searches &searches()
{
    static Searches s;
    return s;
}

// The phrases and the word said once each among other words by a voice the model never heard, in room noise, as
// front-end frames.
struct Heldout {
    speech_render::Stream stream;
    std::vector<std::vector<int16_t>> frames;

    Heldout()
    {
        std::vector<std::string> said = kPhrases;
        said.push_back(kWord);
        const std::vector<std::string> others = {"kitchen", "weather", "garden", "tomorrow"};
        stream = speech_render::compose(speech_render::Voice{kVoice, 165, 50},
                                        speech_render::phrasesAmong(said, others, 1, 1, 3),
                                        speech_render::StreamShape{kRate, 0.4, 0.8, 0.5, 0.6, 17});
        if (stream.samples.empty())
            return;
        const speech_render::Samples noisy =
            speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 25.0, 9);
        int16_t **rows = nullptr;
        uint32_t count = 0;
        uint16_t dim = 0;
        waveToFeatures(nullptr, models().mfcc, noisy.data(), uint32_t(noisy.size()), &rows, &count, &dim);
        for (uint32_t t = 0; t < count; ++t)
            frames.emplace_back(rows[t], rows[t] + dim);
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
    }
};

const Heldout &heldout()
{
    static Heldout h;
    return h;
}

using Scores = std::vector<std::vector<int16_t>>;

Scores cnnScores(const cnnC *model)
{
    Scores out;
    cnnScorer *scorer = cnnInit(const_cast<cnnC *>(model));
    if (scorer == nullptr)
        return out;
    for (const std::vector<int16_t> &frame : heldout().frames) {
        out.emplace_back(model->sizes[2]);
        cnnScoreFrame(scorer, frame.data(), out.back().data(), nullptr);
    }
    cnnFreeBuffers(scorer);
    return out;
}

Scores dnnScores(dnnS8Net *net)
{
    Scores out;
    dnnEvaluator *evaluator = dnnEvalCreate(net, nullptr, nullptr);
    if (evaluator == nullptr)
        return out;
    // The evaluator writes into blocks of the recognizer's allocator only, as a decoder's output table is.
    const uint32_t outputs = dnnNumOutputs(evaluator);
    const size_t width = heldout().frames.front().size();
    auto *in = static_cast<int16_t *>(dbMalloc(width * sizeof(int16_t)));
    auto *scored = static_cast<int16_t *>(dbMalloc(outputs * sizeof(int16_t)));
    for (const std::vector<int16_t> &frame : heldout().frames) {
        std::copy(frame.begin(), frame.end(), in);
        const dnnVector input{0, in};
        dnnVector output{0, scored};
        dnnEvalRun(evaluator, &input, &output, nullptr);
        out.emplace_back(scored, scored + outputs);
    }
    dbFree(in);
    dbFree(scored);
    dnnDestroy(evaluator);
    return out;
}

struct Spot {
    std::string word;
    int32_t start;
    int32_t end;
};

// The spots a decoder reports over the scored frames, the special outputs at the model's value, as a recognizer
// spots (options 0, only scores above 0).
std::vector<Spot> spots(fastSearch *decoder, const Scores &scores)
{
    std::vector<Spot> found;
    const uint32_t outputs = decoder->net->nOutputs;
    resetFastSearch(decoder, 0);
    for (const std::vector<int16_t> &frame : scores) {
        std::copy(frame.begin(), frame.end(), decoder->outputScore);
        for (uint32_t k = 0; k < 3; ++k)
            decoder->outputScore[outputs - 3 + k] = kGarbage;
        updateFastSearch(decoder);
        pathRecord *w = nullptr, *mk = nullptr, *st = nullptr;
        if (checkPhrasespot(decoder, nullptr, 0, &w, &mk, &st) == 1 && w != nullptr && w->count > 0) {
            std::string word;
            for (uint32_t i = 0; i < w->count; ++i)
                if (w->name[i] != nullptr && w->name[i][0] != 0)
                    word += (word.empty() ? "" : " ") + std::string(w->name[i]);
            found.push_back({word, w->startFrame[0], w->endFrame[w->count - 1]});
        }
    }
    resetFastSearch(decoder, 0);
    return found;
}

std::vector<Spot> byEnd(std::vector<Spot> s)
{
    std::stable_sort(s.begin(), s.end(), [](const Spot &a, const Spot &b) { return a.end < b.end; });
    return s;
}

std::string listed(const std::vector<Spot> &s)
{
    std::string out;
    for (const Spot &x : s)
        out += "[" + x.word + " " + std::to_string(x.start) + ".." + std::to_string(x.end) + "] ";
    return out;
}

// The same words in the same order, each within kSameSpotFrames of its counterpart at both ends.
void expectSameSpots(const std::vector<Spot> &joined, const std::vector<Spot> &apart, const std::string &what)
{
    const std::vector<Spot> a = byEnd(joined), b = byEnd(apart);
    ASSERT_EQ(a.size(), b.size()) << what << "\njoined: " << listed(a) << "\napart:  " << listed(b);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].word, b[i].word) << what << " spot " << i;
        EXPECT_LE(std::abs(a[i].start - b[i].start), kSameSpotFrames) << what << " spot " << i;
        EXPECT_LE(std::abs(a[i].end - b[i].end), kSameSpotFrames) << what << " spot " << i;
    }
}

// Whether a spot of the text lies on the place where it was said.
bool spottedWhereSaid(const std::vector<Spot> &found, const std::string &text)
{
    for (const speech_render::Placed &p : heldout().stream.phrases()) {
        if (p.text != text)
            continue;
        const int32_t begin = int32_t(p.at.begin / kSamplesPerFrame), end = int32_t(p.at.end / kSamplesPerFrame);
        for (const Spot &s : found)
            if (s.word == text && s.start + int32_t(kPlacedTolerance) >= begin &&
                s.end <= end + int32_t(kPlacedTolerance))
                return true;
    }
    return false;
}

// The four forms: the compact model or the deep net, with the word's search cut down to its units or whole.
struct Form {
    const char *name;
    bool deep;
    bool pruned;
};
const Form kForms[] = {{"compact", false, false},
                       {"compact pruned", false, true},
                       {"deep", true, false},
                       {"deep pruned", true, true}};

// The committed model as a deep net, for the deep forms.
struct DeepModel {
    dnnS8Net *net = dnnFromCnnC(models().net);
    ~DeepModel() { dnnFreeType0(net); }
};

const DeepModel &deepModel()
{
    static DeepModel d;
    return d;
}

// A combined search of one form: the decoder and the joined model's scores of the frames. The shared-layer mask of
// the deep forms is the one their nets allow.
struct Combined {
    int32_t result = 0;
    fastSearch *decoder = nullptr;
    Scores scores;

    Combined(const Form &form, const qhvSearch_t *first, const qhvSearch_t *second)
    {
        const Models &m = models();
        if (!form.deep) {
            cnnC *model = nullptr;
            result = (form.pruned ? combinePrunedCnnSearch : combineCnnSearch)(first, second, m.net, m.net, nullptr,
                                                                                nullptr, &decoder, &model, kDelayMs, 0);
            if (result == 1) {
                scores = cnnScores(model);
                cnnFree(model);
            }
            return;
        }
        dnnS8Net *committed = deepModel().net;
        dnnS8Net *joined = nullptr;
        uint16_t mask = 0;
        dnnEvaluator *a = dnnEvalCreate(committed, nullptr, nullptr);
        dnnSharedLayerMask(a, a, &mask);
        dnnDestroy(a);
        result = (form.pruned ? combinePrunedDnnSearch : combineDnnSearch)(first, second, committed, committed,
                                                                            nullptr, nullptr, &decoder, &joined,
                                                                            kDelayMs, mask);
        if (result == 1) {
            scores = dnnScores(joined);
            dnnFreeType0(joined);
        }
    }
    ~Combined() { fastSearchFreeWithNet(decoder); }
    Combined(const Combined &) = delete;
    Combined &operator=(const Combined &) = delete;
};

// The spots of the phrase search and the word search run apart over the committed model's scores of the frames.
struct Apart {
    std::vector<Spot> phrases;
    std::vector<Spot> word;
    explicit Apart(const Scores &scores)
    {
        phrases = spots(searches().phrases, scores);
        word = spots(searches().word, scores);
    }
};

TEST(CombinedSearches, SpotThePhrasesAndTheWordWhereTheSearchesRunApartSpotThem)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    ASSERT_TRUE(searches().complete());
    ASSERT_FALSE(heldout().frames.empty());
    const Apart compact(cnnScores(m.net));
    const Apart deep(dnnScores(deepModel().net));
    std::vector<Spot> both = compact.phrases;
    both.insert(both.end(), compact.word.begin(), compact.word.end());
    std::printf("apart: %s\n", listed(byEnd(both)).c_str());
    for (const std::string &text : kPhrases)
        EXPECT_TRUE(spottedWhereSaid(compact.phrases, text)) << text;
    EXPECT_TRUE(spottedWhereSaid(compact.word, kWord));

    for (const Form &form : kForms) {
        const Apart &apart = form.deep ? deep : compact;
        Searches &s = searches();
        {
            Combined joined(form, &s.phraseHandle, &s.wordHandle);
            ASSERT_EQ(joined.result, 1) << form.name;
            const std::vector<Spot> found = spots(joined.decoder, joined.scores);
            std::vector<Spot> expected = apart.phrases;
            expected.insert(expected.end(), apart.word.begin(), apart.word.end());
            expectSameSpots(found, expected, form.name);
            // The word's phones are among the committed ones: merged by name, the phones are the committed set.
            const nnNames *names = joined.decoder->names[0];
            ASSERT_NE(names, nullptr);
            EXPECT_EQ(names->entryCount, m.names->entryCount) << form.name;
            EXPECT_EQ(joined.decoder->net->blockCrc[0], namesCrc(names)) << form.name;
            for (const std::string &text : kPhrases)
                EXPECT_TRUE(spottedWhereSaid(found, text)) << form.name << ": " << text;
            EXPECT_TRUE(spottedWhereSaid(found, kWord)) << form.name;
        }
        {
            // Without a first search the word stands alone, under a copy of the (pruned) names object of its search.
            Combined alone(form, nullptr, &s.wordHandle);
            ASSERT_EQ(alone.result, 1) << form.name;
            expectSameSpots(spots(alone.decoder, alone.scores), apart.word, std::string(form.name) + " alone");
            const nnNames *names = alone.decoder->names[0];
            ASSERT_NE(names, nullptr);
            EXPECT_EQ(names, alone.decoder->ownedNames);
            EXPECT_NE(names, m.names);
            if (!form.pruned) {
                EXPECT_EQ(namesCrc(names), namesCrc(m.names)) << form.name;
                continue;
            }
            searchfC *net = cloneSearchNet(s.wordNet);
            nnNames *full = m.names;
            nnNames **pruned = pruneNamesAndNet(&full, 1, nullptr, 0, nullptr, 0, &net, 1, nullptr, 0, nullptr, 0);
            ASSERT_NE(pruned, nullptr);
            ASSERT_NE(pruned[0], nullptr);
            EXPECT_LT(pruned[0]->entryCount, m.names->entryCount);
            EXPECT_EQ(namesCrc(names), namesCrc(pruned[0])) << form.name;
            EXPECT_EQ(names->firstAliasId, pruned[0]->firstAliasId) << form.name;
            EXPECT_EQ(alone.decoder->net->nOutputs, pruned[0]->firstAliasId + pruned[0]->trailingIdCount);
            namesFree(pruned[0]);
            dbFree(pruned);
            freeSearchNet(net);
        }
    }
}

// Each form refuses a search it cannot join with its message, leaving the outputs as they were.
TEST(CombinedSearches, RefuseMissingSearchesNetworksNamesAndModels)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    Searches &s = searches();
    ASSERT_TRUE(s.complete());
    qhvSearch_t noNetwork = s.wordHandle;
    noNetwork.net = nullptr;
    qhvSearch_t noDecoder = s.wordHandle;
    noDecoder.fast = nullptr;
    // The phrases as stored in version 15 hold a phrase back while its last phone is short; the word's search does
    // not, and the two do not join.
    nnNames *names[1] = {m.names};
    qhvSearch_t holding{};
    holding.net = m.phrases;
    holding.fast = initFastSearch(m.phrases, names, 7, 0, kDelayMs, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
    ASSERT_NE(holding.fast, nullptr);
    const struct {
        const char *name;
        const qhvSearch_t *first;
        const qhvSearch_t *second;
        bool secondModel;
        const char *message;   // the compact and the deep forms' message
        const char *pruned;    // the pruned forms', where it differs
    } cases[] = {
        {"a first search without a network", &noNetwork, &s.wordHandle, true,
         "Error: first search ROM object is NULL\n", nullptr},
        {"no second search", &s.phraseHandle, nullptr, true, "Error: second search is NULL\n", nullptr},
        {"a second search without a network", &s.phraseHandle, &noNetwork, true,
         "Error: second search ROM object is NULL\n", nullptr},
        {"a second search without names", &s.phraseHandle, &noDecoder, true,
         "Error: second search names object is NULL\n", nullptr},
        {"no second model", &s.phraseHandle, &s.wordHandle, false, "internal error: concatCnnC failed\n",
         "Error pruning network\n"},
        {"searches that differ in holding a short last phone", &holding, &s.wordHandle, true,
         "Search flags do not match\ninternal error: concatSearch() failed\n", nullptr},
    };
    dnnS8Net *deep = deepModel().net;
    int sentinel = 0;
    auto *const decoderMark = reinterpret_cast<fastSearch *>(&sentinel);
    for (const auto &c : cases) {
        for (const Form &form : kForms) {
            fastSearch *decoder = decoderMark;
            cnnC *model = reinterpret_cast<cnnC *>(&sentinel);
            dnnS8Net *net = reinterpret_cast<dnnS8Net *>(&sentinel);
            int32_t result = -1;
            const std::string said = stdoutOf([&] {
                if (!form.deep)
                    result = (form.pruned ? combinePrunedCnnSearch : combineCnnSearch)(
                        c.first, c.second, m.net, c.secondModel ? m.net : nullptr, nullptr, nullptr, &decoder, &model,
                        kDelayMs, 0);
                else
                    result = (form.pruned ? combinePrunedDnnSearch : combineDnnSearch)(
                        c.first, c.second, deep, c.secondModel ? deep : nullptr, nullptr, nullptr, &decoder, &net,
                        kDelayMs, 0);
            });
            std::string message = form.pruned && c.pruned != nullptr ? c.pruned : c.message;
            if (form.deep && !c.secondModel)
                message = form.pruned ? "internal error: pruning deep net\n" : "internal error: dnnConcat failed\n";
            EXPECT_EQ(result, 0) << c.name << ", " << form.name;
            EXPECT_NE(said.find(message), std::string::npos) << c.name << ", " << form.name << ": " << said;
            EXPECT_EQ(decoder, decoderMark) << c.name << ", " << form.name;
            EXPECT_EQ(static_cast<void *>(model), static_cast<void *>(&sentinel)) << c.name << ", " << form.name;
            EXPECT_EQ(static_cast<void *>(net), static_cast<void *>(&sentinel)) << c.name << ", " << form.name;
        }
    }
    freeFastSearch(holding.fast);
}

// A word search whose names object was already cut down, over a network that was not: its outputs lie beyond the
// object's units, and the pruning forms refuse it.
TEST(CombinedSearches, ThePruningFormsRefuseANetworkBeyondItsNames)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    Searches &s = searches();
    ASSERT_TRUE(s.complete());
    fastSearch *alone = nullptr;
    cnnC *aloneModel = nullptr;
    ASSERT_EQ(combinePrunedCnnSearch(nullptr, &s.wordHandle, nullptr, m.net, nullptr, nullptr, &alone, &aloneModel,
                                     kDelayMs, 0),
              1);
    qhvSearch_t mismatched{};
    mismatched.net = s.wordNet;
    mismatched.fast = alone;
    int sentinel = 0;
    for (const bool deep : {false, true}) {
        fastSearch *decoder = reinterpret_cast<fastSearch *>(&sentinel);
        cnnC *model = nullptr;
        dnnS8Net *net = nullptr;
        int32_t result = -1;
        testing::internal::CaptureStderr();
        const std::string said = stdoutOf([&] {
            result = deep ? combinePrunedDnnSearch(&s.phraseHandle, &mismatched, deepModel().net, deepModel().net,
                                                   nullptr, nullptr, &decoder, &net, kDelayMs, 0)
                          : combinePrunedCnnSearch(&s.phraseHandle, &mismatched, m.net, m.net, nullptr, nullptr,
                                                   &decoder, &model, kDelayMs, 0);
        });
        const std::string warned = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0) << deep;
        EXPECT_NE(said.find("Error creating pruned search\n"), std::string::npos) << said;
        EXPECT_NE(warned.find("damaged names structure"), std::string::npos) << warned;
        EXPECT_EQ(decoder, reinterpret_cast<fastSearch *>(&sentinel));
        EXPECT_EQ(model, nullptr);
        EXPECT_EQ(net, nullptr);
    }
    cnnFree(aloneModel);
    fastSearchFreeWithNet(alone);
}

// A joined deep net that cannot be taken out of its evaluator ends the call without a decoder: the one made for it
// is freed (the sanitizers' leak check holds it to that) and nothing is handed out.
TEST(CombinedSearches, AJoinedNetThatCannotBeTakenFreesTheDecoder)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    Searches &s = searches();
    ASSERT_TRUE(s.complete());
    fastSearch *decoder = nullptr;
    cnnC *model = nullptr;
    ASSERT_EQ(combineCnnSearch(nullptr, &s.wordHandle, nullptr, m.net, nullptr, nullptr, &decoder, &model, kDelayMs, 0),
              1);
    cnnFree(model);
    // An evaluator that does not own its net cannot give it away.
    dnnEvaluator *borrowing = dnnEvalCreate(deepModel().net, nullptr, nullptr);
    ASSERT_NE(borrowing, nullptr);
    dnnS8Net *taken = reinterpret_cast<dnnS8Net *>(&decoder);
    const std::string said = stdoutOf([&] { taken = SpeakerCombine::takeJoinedNet(borrowing, decoder); });
    EXPECT_EQ(taken, nullptr);
    EXPECT_NE(said.find("internal error: dnnGetC()\n"), std::string::npos) << said;
}

// ---- the merged names object ----

struct PhoneDesc {
    std::string name;
    uint16_t minDur, maxDur;
};
struct TemporaryDesc {
    std::string name;
    uint16_t mapped, minDur, maxDur;
};

template <typename T>
T *block(size_t count)
{
    auto *b = static_cast<T *>(dbMalloc(std::max<size_t>(count, 1) * sizeof(T)));
    std::memset(static_cast<void *>(b), 0, std::max<size_t>(count, 1) * sizeof(T));
    return b;
}

// A names object as a model has one: each phone its own unit with left and right maps over all phones, the three
// special units behind them, and the temporary phones.
nnNames *makeNames(const std::vector<PhoneDesc> &phones, const std::vector<TemporaryDesc> &temporary)
{
    auto *names = block<nnNames>(1);
    std::string pool;
    std::vector<int32_t> phoneAt, temporaryAt;
    for (const PhoneDesc &p : phones) {
        phoneAt.push_back(int32_t(pool.size()));
        pool += p.name + '\0';
    }
    for (const TemporaryDesc &t : temporary) {
        temporaryAt.push_back(int32_t(pool.size()));
        pool += t.name + '\0';
    }
    const size_t n = phones.size();
    names->entryCount = uint16_t(n);
    names->entries = block<nnNamesEntry>(n);
    for (size_t i = 0; i < n; ++i) {
        nnNamesEntry &e = names->entries[i];
        e.countA = e.countB = uint16_t(n);
        e.value0 = uint16_t(i);
        e.value2 = phones[i].minDur;
        e.value3 = phones[i].maxDur;
        e.nameOffset = phoneAt[i];
        e.arrayA = block<uint16_t>(n);
        e.arrayB = block<uint16_t>(n);
        for (size_t j = 0; j < n; ++j)
            e.arrayA[j] = e.arrayB[j] = uint16_t(i);
    }
    names->mapCount = uint16_t(temporary.size());
    names->maps = block<nnNamesMap>(temporary.size());
    for (size_t j = 0; j < temporary.size(); ++j)
        names->maps[j] = nnNamesMap{temporaryAt[j], temporary[j].mapped, temporary[j].minDur, temporary[j].maxDur};
    names->textALength = uint32_t(pool.size());
    names->textA = block<uint8_t>(pool.size());
    std::memcpy(names->textA, pool.data(), pool.size());
    // Units: the phones' names, then the specials.
    std::string units;
    std::vector<int32_t> unitAt;
    for (const std::string &u : [&] {
             std::vector<std::string> all;
             for (const PhoneDesc &p : phones)
                 all.push_back(p.name);
             for (const char *special : {".garbage", ".any", ".nota"})
                 all.push_back(special);
             return all;
         }()) {
        unitAt.push_back(int32_t(units.size()));
        units += u + '\0';
    }
    names->phoneCount = uint16_t(unitAt.size());
    names->phoneValues = block<int32_t>(unitAt.size());
    std::copy(unitAt.begin(), unitAt.end(), names->phoneValues);
    names->textBLength = uint32_t(units.size());
    names->textB = block<uint8_t>(units.size());
    std::memcpy(names->textB, units.data(), units.size());
    names->firstAliasId = uint16_t(n);
    names->trailingIdCount = 3;
    return names;
}

struct NamesDeleter {
    void operator()(nnNames *n) const { namesFree(n); }
};
using NamesPtr = std::unique_ptr<nnNames, NamesDeleter>;

std::vector<PhoneDesc> phonesOf(const nnNames &names)
{
    std::vector<PhoneDesc> out;
    for (uint32_t i = 0; i < names.entryCount; ++i)
        out.push_back({reinterpret_cast<const char *>(names.textA) + names.entries[i].nameOffset,
                       names.entries[i].value2, names.entries[i].value3});
    return out;
}

std::vector<TemporaryDesc> temporaryOf(const nnNames &names)
{
    std::vector<TemporaryDesc> out;
    for (uint32_t j = 0; j < names.mapCount; ++j)
        out.push_back({reinterpret_cast<const char *>(names.textA) + names.maps[j].value, names.maps[j].first,
                       names.maps[j].second, names.maps[j].third});
    return out;
}

bool operator==(const PhoneDesc &a, const PhoneDesc &b)
{
    return std::tie(a.name, a.minDur, a.maxDur) == std::tie(b.name, b.minDur, b.maxDur);
}
bool operator==(const TemporaryDesc &a, const TemporaryDesc &b)
{
    return std::tie(a.name, a.mapped, a.minDur, a.maxDur) == std::tie(b.name, b.mapped, b.minDur, b.maxDur);
}

// The first object's phones in order, then the second's new ones; a phone both hold spans both durations, one
// without durations takes the other's; temporary phones in use follow their phones by name, and the second's named
// as a phone are dropped; the pause phone is the boundary; the units are four "#" and no phone keeps a map.
TEST(CombinedNames, MergePhonesByNameAndMapTemporaryPhonesToThem)
{
    const struct {
        const char *name;
        std::vector<PhoneDesc> first, second;
        std::vector<TemporaryDesc> firstTemporary, secondTemporary;
        std::vector<PhoneDesc> phones;
        std::vector<TemporaryDesc> temporary;
        uint16_t boundary;
    } cases[] = {
        {"two models' phones",
         {{"a", 2, 10}, {".pau", 5, 50}, {"b", 4, 8}},
         {{"c", 1, 5}, {"a", 3, 12}, {".pau", 6, 60}},
         {{"x", 2, 1, 3}, {"unused", 0, 0, 0}},
         {{"y", 0, 2, 2}, {"a", 0, 1, 1}, {"w", 1, 4, 0}},
         {{"a", 2, 12}, {".pau", 5, 60}, {"b", 4, 8}, {"c", 1, 5}},
         {{"x", 2, 1, 3}, {"y", 3, 2, 2}},
         1},
        {"a phone without durations takes the other's; the pause phone from the second",
         {{"a", 0, 0}, {"b", 2, 9}},
         {{"b", 0, 0}, {".pau", 3, 30}, {"a", 2, 7}},
         {},
         {{"t", 1, 1, 2}},
         {{"a", 2, 7}, {"b", 2, 9}, {".pau", 3, 30}},
         {{"t", 2, 1, 2}},
         2},
        {"no pause phone", {{"a", 1, 2}}, {{"b", 3, 4}}, {}, {}, {{"a", 1, 2}, {"b", 3, 4}}, {}, 65535},
    };
    for (const auto &c : cases) {
        NamesPtr first(makeNames(c.first, c.firstTemporary)), second(makeNames(c.second, c.secondTemporary));
        ASSERT_EQ(namesValid(first.get()), 1) << c.name;
        NamesPtr combined(combineNames(first.get(), second.get()));
        ASSERT_NE(combined, nullptr) << c.name;
        EXPECT_EQ(namesValid(combined.get()), 1) << c.name;
        EXPECT_TRUE(phonesOf(*combined) == c.phones) << c.name;
        EXPECT_TRUE(temporaryOf(*combined) == c.temporary) << c.name;
        EXPECT_EQ(combined->extraValue, c.boundary) << c.name;
        ASSERT_EQ(combined->phoneCount, 4) << c.name;
        for (uint32_t u = 0; u < 4; ++u)
            EXPECT_STREQ(reinterpret_cast<const char *>(combined->textB) + combined->phoneValues[u], "#");
        EXPECT_EQ(combined->textBLength, 2u);
        EXPECT_EQ(combined->firstAliasId, 1);
        EXPECT_EQ(combined->trailingIdCount, 3);
        EXPECT_EQ(combined->aliasCount, 0);
        for (uint32_t i = 0; i < combined->entryCount; ++i) {
            const nnNamesEntry &e = combined->entries[i];
            EXPECT_EQ(e.countA + e.countB + e.value0 + e.countT, 0u) << c.name << " phone " << i;
            EXPECT_TRUE(e.arrayA == nullptr && e.arrayB == nullptr && e.arrayT == nullptr) << c.name;
        }
    }

    // A null first object gives a copy of the second.
    NamesPtr only(makeNames({{"a", 1, 2}}, {}));
    NamesPtr copy(combineNames(nullptr, only.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), only.get());
    EXPECT_EQ(namesCrc(copy.get()), namesCrc(only.get()));
    EXPECT_EQ(copy->phoneCount, only->phoneCount);
}

TEST(CombinedNames, AMappedPhoneThatIsMissingGivesItsMessageAndNoObject)
{
    const struct {
        const char *name;
        std::vector<TemporaryDesc> firstTemporary, secondTemporary;
        const char *message;
    } cases[] = {
        {"of the first object", {{"x", 7, 1, 2}}, {}, "Error: can't find mapped phone '7' in combinedNames\n"},
        {"of the second object", {}, {{"y", 9, 1, 2}}, "Error: can't find phone 'y' mapped to '9' in combinedNames\n"},
    };
    for (const auto &c : cases) {
        NamesPtr first(makeNames({{"a", 2, 10}, {".pau", 5, 50}}, c.firstTemporary));
        NamesPtr second(makeNames({{"a", 3, 12}}, c.secondTemporary));
        nnNames *combined = reinterpret_cast<nnNames *>(&first);
        const std::string said = stdoutOf([&] { combined = combineNames(first.get(), second.get()); });
        EXPECT_EQ(combined, nullptr) << c.name;
        EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
    }
}

} // namespace combine_test
