// Word models of enrollment: how a candidate pronunciation is trimmed and rated, that a one-word search compiled
// from it spots the word in a voice the acoustic model never heard, that compile errors reach the host, and that
// duration limits follow the runs of states in a subject's stored recordings (counted independently by Python).
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Grammar/GrammarNet.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"
#include "support/PythonOracle.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace word_models_test {

using test_support::stdoutOf;

struct Trimmed {
    std::string text;
    uint16_t vowels = 0;
};

Trimmed trim(const char *pronun, uint16_t wrap, uint16_t mode)
{
    Trimmed out;
    char *text = trimPronunciation(pronun, wrap, &out.vowels, mode);
    EXPECT_NE(text, nullptr);
    if (text != nullptr)
        out.text = text;
    dbFree(text);
    return out;
}

TEST(TrimPronunciation, KeepsTheModelledCoreOfACandidate)
{
    struct Case {
        const char *what;
        const char *pronun;
        uint16_t wrap, mode;
        const char *text;
        uint16_t vowels;
    };
    const Case cases[] = {
        {"no text", nullptr, 1, 0, ".pau", 0},
        {"only a pause", ".pau", 1, 0, ".pau", 0},
        {"breath stripped in front, pauses wrapped", "h e l o", 1, 0, ".pau,15,90 e l o .pau,15,90", 2},
        {"unwrapped keeps its blanks", "h e l o", 0, 0, " e l o ", 2},
        {"glottal stop between consonants dropped", "a k ? t a", 0, 2, " a k t a ", 2},
        {"glottal stop between vowels kept", "m a ? e m", 0, 2, " m a ? e m ", 2},
        {"glottal stop after a vowel kept", "m a ? t m", 0, 2, " m a ? t m ", 1},
        {"the longer stretch between pauses", ".pau a b .pau c d e .pau", 0, 2, " c d e ", 1},
        {"the first of equal stretches", ".pau a b .pau d e .pau", 0, 2, " a b ", 1},
        {"mode 2 strips nothing", "h e t", 0, 2, " h e t ", 1},
        {"mode 2 keeps glottal stops at the edges", "? a h e ?", 0, 2, " ? a h e ? ", 2},
        {"mode 3 strips only glottal stops", "? a h e ?", 0, 3, " a h e ", 2},
        {"mode 3 keeps breath in front", "h a ?", 0, 3, " h a ", 1},
        {"default strips released stops at the end", "h e t", 0, 0, " e ", 1},
        {"mode 4 strips closures, not breath", "k_c h e t_c", 0, 4, " h e ", 1},
        {"nothing left is a pause", "h f", 1, 0, ".pau", 0},
    };
    for (const Case &c : cases) {
        const Trimmed t = trim(c.pronun, c.wrap, c.mode);
        EXPECT_EQ(t.text, c.text) << c.what;
        EXPECT_EQ(t.vowels, c.vowels) << c.what;
    }
}

TEST(PronunciationScore, RatesCandidatesByTheirVowelsAndTheSpeechLength)
{
    // "e l o": 3 phones, 2 distinct vowels in 2 groups: 0.125 * 2/10 + 0.375 * 1/3 + 0.5 * 1/4.
    EXPECT_NEAR(pronunciationScore("e l o", 0, nullptr, nullptr, 16000.0f), 0.275f, 1e-6f);
    EXPECT_NEAR(cachedPronunciationScore("e l o", nullptr, 16000.0f), 0.275f, 1e-6f);
    EXPECT_EQ(pronunciationScore("", 0, nullptr, nullptr, 16000.0f), 0.0f);
    EXPECT_EQ(pronunciationScore(nullptr, 0, nullptr, nullptr, 16000.0f), 0.0f);
    EXPECT_EQ(cachedPronunciationScore("   ", nullptr, 16000.0f), 0.0f);
    // Duration limits are no part of a phone, and the figures stay within 0 .. 1 for a long word.
    EXPECT_NEAR(cachedPronunciationScore("e,5,30 l o,5,30", nullptr, 16000.0f), 0.275f, 1e-6f);
    EXPECT_NEAR(cachedPronunciationScore("a t e t i t o t u t a", nullptr, 16000.0f), 1.0f, 1e-6f);

    // Two cached recordings of 1000 ms speech each: the length figure (1000 - 300) / 900 takes a fifth of the weight.
    enrollCacheRecord records[2] = {};
    records[0].startSample = 0;
    records[0].endSample = 16000;
    records[1].startSample = 1600;
    records[1].endSample = 17600;
    enrollCache cache{};
    cache.nRecords = 2;
    cache.records = records;
    const float expected = 0.1f * 0.2f + 0.3f / 3.0f + 0.4f * 0.25f + 0.2f * (700.0f / 900.0f);
    EXPECT_NEAR(cachedPronunciationScore("e l o", &cache, 16000.0f), expected, 1e-6f);

    // The same from waveforms: a loud tone of 750 ms and one of 1200 ms in half a second of quiet either side, whose
    // speech the level analysis finds to within a frame or two: mean 975 ms, length figure 0.75.
    std::vector<std::vector<int16_t>> waves;
    for (const int ms : {750, 1200}) {
        std::vector<int16_t> x(size_t(16 * (ms + 1000)), 0);
        for (size_t i = 0; i < size_t(16 * ms); ++i)
            x[8000 + i] = int16_t(8000.0 * std::sin(0.2 * double(i)));
        waves.push_back(x);
    }
    const int16_t *pointers[2] = {waves[0].data(), waves[1].data()};
    const uint32_t lengths[2] = {uint32_t(waves[0].size()), uint32_t(waves[1].size())};
    const float fromWaves = 0.1f * 0.2f + 0.3f / 3.0f + 0.4f * 0.25f + 0.2f * 0.75f;
    EXPECT_NEAR(pronunciationScore("e l o", 2, pointers, lengths, 16000.0f), fromWaves, 0.005f);
}

struct Models : speaker_fixtures::CommittedSpotModels {};

// Its own copy: the duration tests rewrite the names' durations in place.
const Models &models()
{
    static Models m;
    return m;
}

struct Compiled {
    searchfC *net = nullptr;
    fastSearch *search = nullptr;
    ~Compiled()
    {
        freeFastSearch(search);
        freeSearchNet(net);
    }
};

// The front end's frames of a rendering, through the model's own MFCC tables.
std::vector<std::vector<int16_t>> featuresOf(const speech_render::Samples &x)
{
    const Models &m = models();
    imfccddState *state = imfccddInit(m.mfcc);
    int16_t **rows = nullptr;
    uint32_t count = 0, width = 0;
    std::vector<std::vector<int16_t>> out;
    if (state != nullptr && imfccddGetFeats(state, m.mfcc, 0, x.data(), uint32_t(x.size()), &rows, &count, &width,
                                            nullptr) == 1) {
        for (uint32_t f = 0; f < count; ++f)
            out.emplace_back(rows[f], rows[f] + width);
        fexFreeArray(rows);
    }
    imfccddFree(state);
    return out;
}

// Whether the decoder reports the word anywhere in the frames.
bool spots(const Compiled &c, const std::vector<std::vector<int16_t>> &frames)
{
    const Models &m = models();
    cnnScorer *scorer = cnnInit(m.net);
    const uint32_t outputs = m.net->sizes[2];
    std::vector<int16_t> scores(outputs);
    bool found = false;
    for (size_t t = 0; scorer != nullptr && t < frames.size(); ++t) {
        cnnScoreFrame(scorer, frames[t].data(), scores.data(), nullptr);
        std::copy(scores.begin(), scores.end(), c.search->outputScore);
        for (uint32_t k = 0; k < 3; ++k)
            c.search->outputScore[c.net->nOutputs - 3 + k] = 0;
        updateFastSearch(c.search);
        pathRecord *w = nullptr, *mk = nullptr, *st = nullptr;
        if (checkPhrasespot(c.search, nullptr, t + 1 == frames.size() ? 3u : 2u, &w, &mk, &st) == 1)
            found = true;
    }
    cnnFreeBuffers(scorer);
    return found;
}

TEST(CompileWordSearch, SpotsTheWordInAnUnheardVoiceAndPassesCompileErrorsOn)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    Compiled c;
    ASSERT_EQ(compileWordSearch("word0", ".pau l aI t s .pau", m.names, 0, 0, &c.net, &c.search, 0, 10.0f, 0.5f,
                                0.05f),
              1);
    ASSERT_NE(c.net, nullptr);
    ASSERT_NE(c.search, nullptr);
    EXPECT_EQ(c.net->NNN, 1);
    EXPECT_FLOAT_EQ(c.net->framePeriod, 10.0f);
    speech_render::Samples said(8000, 0);
    const speech_render::Samples &word = speech_render::render("en-us+f5", "lights", 16000);
    said.insert(said.end(), word.begin(), word.end());
    said.insert(said.end(), 8000, 0);
    EXPECT_TRUE(spots(c, featuresOf(said)));
    // Another word of the same voice is not taken for it.
    speech_render::Samples other(8000, 0);
    const speech_render::Samples &kitchen = speech_render::render("en-us+f5", "kitchen", 16000);
    other.insert(other.end(), kitchen.begin(), kitchen.end());
    other.insert(other.end(), 8000, 0);
    EXPECT_FALSE(spots(c, featuresOf(other)));

    // A second compile into the same outputs releases the first network and decoder (the sanitizer build sees a
    // leak otherwise); an unknown phone fails with the compiler's own text and leaves both outputs empty.
    std::string out = stdoutOf([&] {
        EXPECT_EQ(compileWordSearch("word1", "l zzz t", m.names, 0, 0, &c.net, &c.search, 1, 10.0f, 0.5f, 0.05f), 0);
    });
    EXPECT_EQ(c.net, nullptr);
    EXPECT_EQ(c.search, nullptr);
    EXPECT_NE(out.find("Error when compiling word 'word1', pronun 'l zzz t'\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Error message = '"), std::string::npos) << out;
    EXPECT_NE(out.find("zzz"), std::string::npos) << out;
}

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

constexpr int16_t kFeatDim = 3;

// Stores a recording of those frame labels (features all zero) for the subject.
void storeRecording(Speaker *spk, uint16_t id, const std::vector<uint16_t> &labels, int16_t score)
{
    const uint16_t idx = Speaker_findSubjectIdx(spk, id);
    ASSERT_NE(idx, SPEAKER_NO_SUBJECT);
    const int32_t slot = addRecordingSlot(spk->subjects, idx, score, 1);
    ASSERT_GE(slot, 0);
    const uint32_t stride = kFeatDim + 1;
    auto *data = static_cast<int16_t *>(dbMalloc(labels.size() * stride * sizeof(int16_t)));
    std::memset(data, 0, labels.size() * stride * sizeof(int16_t));
    for (size_t f = 0; f < labels.size(); ++f)
        data[f * stride] = int16_t(labels[f]);
    speakerVecShort &rec = spk->subjects[idx].recordings[slot];
    dbFree(rec.data);
    rec.data = data;
    rec.count = uint32_t(labels.size() * stride);
}

std::string joined(const std::vector<uint16_t> &labels)
{
    std::string s;
    for (uint16_t l : labels)
        s += std::to_string(l) + ",";
    return s;
}

const char *unitNameOf(const nnNames *names, uint32_t unit)
{
    return reinterpret_cast<const char *>(names->textB + names->phoneValues[unit]);
}

const char *phoneNameOf(const nnNames *names, uint32_t p)
{
    return reinterpret_cast<const char *>(names->textA + names->entries[p].nameOffset);
}

uint32_t unitNamed(const nnNames *names, const char *name)
{
    for (uint32_t u = 0; u < names->phoneCount; ++u)
        if (std::strcmp(unitNameOf(names, u), name) == 0)
            return u;
    return 65535;
}

TEST(DurationsFromRecordings, FollowTheRunsOfStatesInTheStoredRecordings)
{
    Models m; // its own copies: the durations of these names and networks are changed
    ASSERT_TRUE(m.complete());
    const uint16_t l = uint16_t(unitNamed(m.names, "l")), aI = uint16_t(unitNamed(m.names, "aI"));
    const uint16_t t = uint16_t(unitNamed(m.names, "t")), s = uint16_t(unitNamed(m.names, "s"));
    const uint16_t pau = uint16_t(unitNamed(m.names, ".pau"));
    ASSERT_TRUE(l != 65535 && aI != 65535 && t != 65535 && s != 65535 && pau != 65535);
    // Two subjects; the first holds two recordings, the second one with a vowel held past what 8 bits store once
    // scaled. Subject 9 is not in the object and is skipped.
    std::vector<std::vector<uint16_t>> recordings = {
        {pau, pau, l, l, l, aI, aI, aI, aI, aI, aI, t, t, s, s, s, s, pau},
        {pau, l, l, aI, aI, aI, aI, t, s, s, pau, pau, pau},
    };
    std::vector<uint16_t> long_(200, aI);
    long_.insert(long_.begin(), {pau, l, l, l, l});
    long_.insert(long_.end(), {t, t, t, s, s, pau});
    recordings.push_back(long_);
    SpeakerPtr spk(Speaker_create(1, 4, 3, 10, kFeatDim));
    ASSERT_NE(spk, nullptr);
    ASSERT_EQ(Speaker_addSubject(spk.get(), 2), 1);
    storeRecording(spk.get(), 1, recordings[0], 10);
    storeRecording(spk.get(), 1, recordings[1], 11);
    storeRecording(spk.get(), 2, recordings[2], 12);
    std::vector<std::string> args;
    for (const auto &r : recordings)
        args.push_back(joined(r));
    const std::vector<double> runs = kvetest::runOracle("speaker_label_runs.py", args);
    ASSERT_EQ(runs.size() % 3, 0u);
    ASSERT_FALSE(runs.empty());
    std::map<std::string, std::pair<uint32_t, uint32_t>> byName;
    for (size_t k = 0; k < runs.size(); k += 3)
        byName[unitNameOf(m.names, uint32_t(runs[k]))] = {uint32_t(runs[k + 1]), uint32_t(runs[k + 2])};

    const uint16_t ids[3] = {1, 9, 2};
    Compiled c;
    ASSERT_EQ(compileWordSearch("word0", ".pau l aI t s .pau", m.names, 0, 0, &c.net, &c.search, 0, 10.0f, 0.5f,
                                0.05f),
              1);
    ASSERT_NE(c.net, nullptr);
    const float minFactor = 0.6f, maxFactor = 1.5f;
    ASSERT_EQ(modifySearchDurations(spk.get(), ids, 3, m.names, m.names, c.net, minFactor, maxFactor), 1);
    uint32_t checked = 0;
    for (uint32_t k = 0; k < c.net->nModels; ++k) {
        const searchModel &model = c.net->models[k];
        const char *name = model.output < m.names->firstAliasId ? unitNameOf(m.names, model.output) : "";
        const auto found = byName.find(name);
        if (found == byName.end())
            continue;
        ++checked;
        const double longest = std::floor(found->second.second * double(maxFactor));
        EXPECT_EQ(model.minDur, uint32_t(std::floor(found->second.first * double(minFactor) + 0.5))) << name;
        EXPECT_EQ(model.maxDur, longest > 255.0 ? 255u : uint32_t(longest)) << name;
    }
    EXPECT_GE(checked, 5u);

    // Every phone of the committed names is its own unit, so a phone's occurrences are the runs of its unit.
    const float frameSize = 10.0f;
    ASSERT_EQ(modifyNamesDurations(spk.get(), ids, 3, m.names, m.names, frameSize, minFactor, maxFactor), 1);
    checked = 0;
    for (uint32_t p = 0; p < m.names->entryCount; ++p) {
        const auto found = byName.find(phoneNameOf(m.names, p));
        if (found == byName.end())
            continue;
        ++checked;
        EXPECT_EQ(m.names->entries[p].value2, uint16_t(found->second.first * frameSize * minFactor))
            << phoneNameOf(m.names, p);
        EXPECT_EQ(m.names->entries[p].value3, uint16_t(found->second.second * frameSize * maxFactor))
            << phoneNameOf(m.names, p);
    }
    EXPECT_EQ(checked, 5u);
}

TEST(DurationsFromRecordings, RefuseMissingArgumentsAndBadFactors)
{
    const Models &m = models();
    SpeakerPtr spk(Speaker_create(1, 4, 3, 10, kFeatDim));
    ASSERT_NE(spk, nullptr);
    searchfC *net = m.phrases;
    nnNames *names = m.names;
    const uint16_t ids[1] = {1};
    struct Case {
        const char *what;
        std::function<int32_t()> call;
        const char *message;
    };
    const Case cases[] = {
        {"search: no speaker", [&] { return modifySearchDurations(nullptr, ids, 1, names, names, net, 1, 1); },
         "Error: null spkr object\n"},
        {"search: no ids", [&] { return modifySearchDurations(spk.get(), ids, 0, names, names, net, 1, 1); },
         "Error: ID list is NULL or zero length\n"},
        {"search: no model names", [&] { return modifySearchDurations(spk.get(), ids, 1, nullptr, names, net, 1, 1); },
         "Error: null orig names object\n"},
        {"search: no search names",
         [&] { return modifySearchDurations(spk.get(), ids, 1, names, nullptr, net, 1, 1); },
         "Error: null search names object\n"},
        {"search: no network", [&] { return modifySearchDurations(spk.get(), ids, 1, names, names, nullptr, 1, 1); },
         "Error: null searchfC object\n"},
        {"search: min above max", [&] { return modifySearchDurations(spk.get(), ids, 1, names, names, net, 2, 1); },
         "Error: invalid duration multiplication factor\n"},
        {"search: negative min", [&] { return modifySearchDurations(spk.get(), ids, 1, names, names, net, -1, 1); },
         "Error: invalid duration multiplication factor\n"},
        {"search: zero max", [&] { return modifySearchDurations(spk.get(), ids, 1, names, names, net, 0, 0); },
         "Error: invalid duration multiplication factor\n"},
        {"names: no model names",
         [&] { return modifyNamesDurations(spk.get(), ids, 1, nullptr, names, 10.0f, 1, 1); },
         "Error: null model names object\n"},
        {"names: no duration names",
         [&] { return modifyNamesDurations(spk.get(), ids, 1, names, nullptr, 10.0f, 1, 1); },
         "Error: null duration names object\n"},
        {"names: frame size checked before factors",
         [&] { return modifyNamesDurations(spk.get(), ids, 1, names, names, 0.0f, 2, 1); },
         "Error: frame size must be positive\n"},
        {"names: min above max", [&] { return modifyNamesDurations(spk.get(), ids, 1, names, names, 10.0f, 2, 1); },
         "Error: invalid duration multiplication factor\n"},
    };
    for (const Case &c : cases) {
        int32_t result = -1;
        const std::string out = stdoutOf([&] { result = c.call(); });
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_EQ(out, c.message) << c.what;
    }
}

TEST(DurationsFromRecordings, ALabelOfNoPhoneStopsTheNamesUpdate)
{
    Models m;
    ASSERT_TRUE(m.complete());
    SpeakerPtr spk(Speaker_create(1, 4, 3, 10, kFeatDim));
    ASSERT_NE(spk, nullptr);
    const uint16_t special = uint16_t(m.names->firstAliasId + m.names->aliasCount);
    storeRecording(spk.get(), 1, {special, special}, 10);
    const uint16_t ids[1] = {1};
    int32_t result = -1;
    const std::string out = stdoutOf(
        [&] { result = modifyNamesDurations(spk.get(), ids, 1, m.names, m.names, 10.0f, 1.0f, 1.0f); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, std::string("Error in modifyNamesDurations(): can't find phn for model '") +
                       unitNameOf(m.names, special) + "' or \n''\n");
}

TEST(DurationsFromRecordings, APhoneHeldOverMoreStatesThanItHasCountsAsTwoOccurrences)
{
    const Models &m = models();
    nnNames *names = namesClone(m.names);
    ASSERT_NE(names, nullptr);
    // Phone aI takes the unit of a later phone as its left unit, so one occurrence of aI can pass through four
    // state runs where it expects three (a phone of its own unit, no context table).
    uint32_t phone = 65535;
    for (uint32_t p = 0; p < names->entryCount; ++p)
        if (std::strcmp(phoneNameOf(names, p), "aI") == 0)
            phone = p;
    ASSERT_LT(phone + 1, uint32_t(names->entryCount));
    const uint16_t own = names->entries[phone].value0, borrowed = names->entries[phone + 1].value0;
    ASSERT_LT(borrowed, names->firstAliasId);
    nnNamesEntry &entry = names->entries[phone];
    dbFree(entry.arrayA);
    entry.arrayA = static_cast<uint16_t *>(dbMalloc(sizeof(uint16_t)));
    entry.arrayA[0] = borrowed;
    entry.countA = 1;
    const uint16_t laterMin = names->entries[phone + 1].value2, laterMax = names->entries[phone + 1].value3;

    SpeakerPtr spk(Speaker_create(1, 4, 3, 10, kFeatDim));
    ASSERT_NE(spk, nullptr);
    // Runs 1 1 2 2 2 3 3 4: more than half of the four runs is reached at the sixth frame, so the eight frames count
    // as 5 and 3.
    storeRecording(spk.get(), 1, {own, own, borrowed, borrowed, borrowed, own, own, borrowed}, 10);
    const uint16_t ids[1] = {1};
    ASSERT_EQ(modifyNamesDurations(spk.get(), ids, 1, names, names, 10.0f, 1.0f, 1.0f), 1);
    EXPECT_EQ(names->entries[phone].value2, 30);
    EXPECT_EQ(names->entries[phone].value3, 50);
    // The borrowed unit is the first phone's now: the later phone has no frames and keeps its durations.
    EXPECT_EQ(names->entries[phone + 1].value2, laterMin);
    EXPECT_EQ(names->entries[phone + 1].value3, laterMax);
    namesFree(names);
}

TEST(PrintGrammarNet, ListsNodesAndFlagsLinksWithoutCounterpart)
{
    const Models &m = models();
    grammarNet *net = addGrammarNode(addGrammarNode(nullptr));
    ASSERT_NE(net, nullptr);
    ASSERT_EQ(net->nNodes, 2u);
    ASSERT_EQ(connectNodes(net, 0, 1, 0), 1);
    nnNames *tables[1] = {m.names};
    const std::string rule(57, '+');
    // The dump answers what its last print wrote: the closing rule and its line end.
    int32_t printed = 0;
    std::string out = stdoutOf([&] { printed = printGrammarNet(net, tables, 1); });
    EXPECT_EQ(printed, int32_t(rule.size() + 1));
    EXPECT_EQ(out.rfind(rule + "\n Name=<none> Nodes=2 tSz=", 0), 0u) << out;
    EXPECT_EQ(out.substr(out.size() - rule.size() - 1), rule + "\n") << out;
    EXPECT_NE(out.find("[0000]"), std::string::npos) << out;
    EXPECT_NE(out.find("[0001]"), std::string::npos) << out;
    EXPECT_NE(out.find("W:"), std::string::npos) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;

    // Node 1 forgets that node 0 leads to it: the dump names the one-sided link.
    grammarNode &second = net->nodes[1];
    for (uint32_t k = 0; k < second.nPred; ++k)
        if (second.pred[k] == 0)
            second.pred[k] = GRAMMAR_START_MARKER;
    out = stdoutOf([&] { printGrammarNet(net, tables, 1); });
    EXPECT_NE(out.find("WARNING!!!!!!: At node 0, unmatched next pointer to 1\n"), std::string::npos) << out;

    // A network of a model table the caller did not pass is not dumped.
    net->nodes[0].acousticModel = 3;
    out = stdoutOf([&] { printed = printGrammarNet(net, tables, 1); });
    EXPECT_EQ(out, "ERROR: net (3) >= nn (1)!  Bailing out...\n");
    EXPECT_EQ(printed, int32_t(out.size()));
    freeGrammar(net);
}

} // namespace word_models_test
