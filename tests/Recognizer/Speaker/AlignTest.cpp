// One more recording of an enrolled word: a waveform aligned with the word's search gives the frames of the word
// with its phones and states, and storing it keeps those frames for the subject behind the outputs of the states
// they aligned with. The frames are checked against the front end run over the whole waveform, the place of the
// word against where the voice is in the rendering.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace align_test {

using test_support::stdoutOf;

using Models = speaker_fixtures::CommittedSpotModels;

const Models &models()
{
    return speaker_fixtures::spotModels();
}

constexpr float kFramePeriodMs = 10.0f;
constexpr uint16_t kStandard = SPEAKER_SEARCH_STANDARD;
constexpr uint16_t kSpotting = SPEAKER_SEARCH_PHRASESPOT;

// The one-word search enrollment compiles for "lights", in a search handle as the recognizer's calls hold one.
struct WordSearch {
    searchfC *net = nullptr;
    fastSearch *fast = nullptr;
    qhvSearch_t handle{};
    WordSearch()
    {
        compileWordSearch("word0", ".pau,15,90 l aI t s .pau,15,90", models().names, 0, 0, &net, &fast, 0,
                          kFramePeriodMs, 0.5f, 0.05f);
        handle.fast = fast;
        handle.net = net;
    }
    ~WordSearch()
    {
        freeFastSearch(fast);
        freeSearchNet(net);
    }
    WordSearch(const WordSearch &) = delete;
    WordSearch &operator=(const WordSearch &) = delete;
};

// The word said by a voice the model was validated on, between half seconds of silence.
speech_render::Samples padded(const char *text)
{
    speech_render::Samples x(8000, 0);
    const speech_render::Samples &word = speech_render::render("en-us+f5", text, 16000);
    x.insert(x.end(), word.begin(), word.end());
    x.insert(x.end(), 8000, 0);
    return x;
}

// 30 ms of quiet: fewer frames than the word's phones.
speech_render::Samples tooShort()
{
    return speech_render::Samples(480, 3);
}

// The front end's frames of the whole waveform, through the model's own MFCC tables.
std::vector<std::vector<int16_t>> framesOf(const speech_render::Samples &x)
{
    imfccddState *state = imfccddInit(models().mfcc);
    int16_t **rows = nullptr;
    uint32_t count = 0, width = 0;
    std::vector<std::vector<int16_t>> out;
    if (state != nullptr && imfccddGetFeats(state, models().mfcc, 0, x.data(), uint32_t(x.size()), &rows, &count,
                                            &width, nullptr) == 1) {
        for (uint32_t f = 0; f < count; ++f)
            out.emplace_back(rows[f], rows[f] + width);
        fexFreeArray(rows);
    }
    imfccddFree(state);
    return out;
}

struct PathRelease {
    void operator()(pathRecord *r) const { freePathRecord(r); }
};
using Path = std::unique_ptr<pathRecord, PathRelease>;

// What getFeatsFromWaveform hands out, released with the result.
struct Aligned {
    int32_t result = -100;
    int16_t **rows = nullptr;
    uint32_t frames = 0;
    uint16_t dim = 0;
    uint32_t offsetMs = 0;
    Path words, phones, states;
    std::string printed;

    ~Aligned()
    {
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
    }
};

std::unique_ptr<Aligned> align(qhvSearch_t *search, uint16_t type, const speech_render::Samples &x)
{
    auto a = std::make_unique<Aligned>();
    pathRecord *w = nullptr, *p = nullptr, *s = nullptr;
    a->printed = stdoutOf([&] {
        a->result = getFeatsFromWaveform(models().mfcc, nullptr, models().net, search, type, x.data(),
                                         uint32_t(x.size()), &a->rows, &a->frames, &a->dim, nullptr, &w, &p, &s,
                                         &a->offsetMs);
    });
    a->words.reset(w);
    a->phones.reset(p);
    a->states.reset(s);
    return a;
}

std::vector<std::string> phonesSaid(const pathRecord &phones)
{
    std::vector<std::string> said;
    for (uint32_t k = 0; k < phones.count; ++k)
        if (std::strcmp(phones.name[k], ".pau") != 0)
            said.emplace_back(phones.name[k]);
    return said;
}

TEST(GetFeatsFromWaveform, RefusesWhatItCannotAlignWithItsOwnLine)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    ASSERT_EQ(word.net->flags & SEARCH_SPOTTING, 0) << "a word search is a standard one";
    // Shallow copies that differ in what the checks read: the spotting flag and the count of acoustic models.
    searchfC spottingNet = *word.net;
    spottingNet.flags = uint16_t(spottingNet.flags | SEARCH_SPOTTING);
    searchfC twoModelNet = *word.net;
    twoModelNet.NNN = 2;
    qhvSearch_t spotting = word.handle, twoModels = word.handle, noNet = word.handle, noDecoder = word.handle;
    spotting.net = &spottingNet;
    twoModels.net = &twoModelNet;
    noNet.net = nullptr;
    noDecoder.fast = nullptr;
    const speech_render::Samples x = padded("lights");
    // A front end of 10 cepstra gives frames of 30 values, fewer than the model reads.
    imfccddParams params{kFramePeriodMs, 25.0f, 16000, 64, 24, 0, 10, 5, 100, 1 | 4 | 8 | 32};
    const std::unique_ptr<imfccddTables, void (*)(imfccddTables *)> narrow(imfccddBuildTables(&params),
                                                                          imfccddFreeTables);
    ASSERT_NE(narrow, nullptr);

    struct Case {
        const char *what;
        const imfccddTables *mfcc;
        const cnnC *model;
        qhvSearch_t *search;
        uint16_t type;
        const int16_t *samples;
        uint32_t count;
        int32_t result;
        const char *printed;
    };
    const uint32_t n = uint32_t(x.size());
    const Case cases[] = {
        {"no front end", nullptr, m.net, &word.handle, kStandard, x.data(), n, 0,
         "Error: getFeatsFromWaveform() called with NULL featObC\n"},
        {"no model", m.mfcc, nullptr, &word.handle, kStandard, x.data(), n, 0,
         "Error: getFeatsFromWaveform() called with NULL nnc\n"},
        {"no search", m.mfcc, m.net, nullptr, kStandard, x.data(), n, 0,
         "Error: called getFeatsFromWaveform with NULL search object\n"},
        {"a search without network", m.mfcc, m.net, &noNet, kStandard, x.data(), n, 0,
         "Error: called getFeatsFromWaveform with NULL search ROM obj.\n"},
        {"search type 3", m.mfcc, m.net, &word.handle, 3, x.data(), n, 0,
         "Error: searchType should be 2 (phrasespot) or 1 (standard)\n"},
        {"search type 0", m.mfcc, m.net, &word.handle, 0, x.data(), n, 0,
         "Error: searchType should be 2 (phrasespot) or 1 (standard)\n"},
        {"spotting asked of a standard search", m.mfcc, m.net, &word.handle, kSpotting, x.data(), n, 0,
         "Error: specified 'phrasespot' search, but search flag = 0\n"},
        {"standard asked of a spotting search", m.mfcc, m.net, &spotting, kStandard, x.data(), n, 0,
         "Error: specified 'standard' search, but search flag = 2\n"},
        {"no samples", m.mfcc, m.net, &word.handle, kStandard, nullptr, n, 0,
         "Error: getFeatsFromWaveform() called with NULL wav\n"},
        {"an empty waveform", m.mfcc, m.net, &word.handle, kStandard, x.data(), 0, 3,
         "Warning: getFeatsFromWaveform() called with zero-length wav\n"},
        {"two acoustic models", m.mfcc, m.net, &twoModels, kStandard, x.data(), n, 0,
         "Error: number of acoustic models, 2, not equal to 1\n"},
        {"a search without decoder settings", m.mfcc, m.net, &noDecoder, kStandard, x.data(), n, 0,
         "Error in initFastSearch()\n"},
        {"frames narrower than the model reads", narrow.get(), m.net, &word.handle, kStandard, x.data(), n, 0,
         nullptr},
    };
    int16_t stale = 0;
    int16_t *staleRow = &stale;
    pathRecord staleRecord{};
    for (const Case &c : cases) {
        // Outputs left from an earlier call are cleared, so that a failure never hands out stale frames.
        int16_t **rows = &staleRow;
        uint32_t frames = 7, offsetMs = 7;
        uint16_t dim = 7;
        pathRecord *w = &staleRecord, *p = &staleRecord, *s = &staleRecord;
        int32_t result = -100;
        const std::string printed = stdoutOf([&] {
            result = getFeatsFromWaveform(c.mfcc, nullptr, c.model, c.search, c.type, c.samples, c.count, &rows,
                                          &frames, &dim, nullptr, &w, &p, &s, &offsetMs);
        });
        EXPECT_EQ(result, c.result) << c.what;
        if (c.printed != nullptr)
            EXPECT_EQ(printed, c.printed) << c.what;
        else
            EXPECT_NE(printed.find("does not fit 30 features"), std::string::npos) << c.what << ": " << printed;
        EXPECT_EQ(rows, nullptr) << c.what;
        EXPECT_EQ(frames + dim + offsetMs, 0u) << c.what;
        EXPECT_TRUE(w == nullptr && p == nullptr && s == nullptr) << c.what;
    }
}

TEST(GetFeatsFromWaveform, GivesTheWordsFramesFromItsFirstUnitWithItsPhonesAndStates)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    const speech_render::Samples x = padded("lights");
    ASSERT_GT(x.size(), 16000u);
    const std::vector<std::vector<int16_t>> all = framesOf(x);
    const std::unique_ptr<Aligned> a = align(&word.handle, kStandard, x);
    ASSERT_EQ(a->result, 1) << a->printed;
    EXPECT_EQ(a->printed, "");
    ASSERT_NE(a->rows, nullptr);
    ASSERT_TRUE(a->words && a->phones && a->states);
    EXPECT_EQ(a->dim, 39);
    ASSERT_GT(a->frames, 0u);

    // The offset is a whole number of frames, and the frames handed out are the waveform's from there on.
    ASSERT_EQ(a->offsetMs % 10, 0u);
    const uint32_t first = a->offsetMs / 10;
    ASSERT_LE(first + a->frames, all.size());
    for (uint32_t f = 0; f < a->frames; ++f)
        ASSERT_EQ(std::vector<int16_t>(a->rows[f], a->rows[f] + a->dim), all[first + f]) << "frame " << f;

    // Every segmentation runs from frame 0 of the frames handed out to their end, the phones those of the word.
    for (const pathRecord *r : {a->phones.get(), a->states.get()}) {
        ASSERT_GT(r->count, 0u);
        EXPECT_EQ(r->startFrame[0], 0);
        EXPECT_EQ(r->endFrame[r->count - 1], a->frames);
        for (uint32_t k = 1; k < r->count; ++k)
            EXPECT_EQ(r->startFrame[k], r->endFrame[k - 1]);
    }
    EXPECT_EQ(a->words->endFrame[a->words->count - 1], a->frames);
    EXPECT_EQ(phonesSaid(*a->phones), (std::vector<std::string>{"l", "aI", "t", "s"}));

    // The word lies where the voice is.
    const speech_render::Range voiced = speech_render::voiced(x, 16000);
    EXPECT_LT(a->offsetMs, voiced.end / 16);
    EXPECT_GT(a->offsetMs + a->frames * 10, voiced.begin / 16);

    // Unwanted outputs are released (the sanitizer build sees a leak otherwise); the same frames come out.
    int16_t **rows = nullptr;
    uint32_t frames = 0;
    uint16_t dim = 0;
    stdoutOf([&] {
        EXPECT_EQ(getFeatsFromWaveform(m.mfcc, nullptr, m.net, &word.handle, kStandard, x.data(), uint32_t(x.size()),
                                       &rows, &frames, &dim, nullptr, nullptr, nullptr, nullptr, nullptr),
                  1);
    });
    EXPECT_EQ(frames, a->frames);
    if (rows != nullptr)
        dbFree(rows[0]);
    dbFree(rows);

    // A waveform too short to hold the word aligns nowhere: success without frames or segmentations.
    const std::unique_ptr<Aligned> none = align(&word.handle, kStandard, tooShort());
    EXPECT_EQ(none->result, 1) << none->printed;
    EXPECT_EQ(none->printed, "");
    EXPECT_EQ(none->rows, nullptr);
    EXPECT_EQ(none->frames + none->dim + none->offsetMs, 0u);
    EXPECT_TRUE(!none->words && !none->phones && !none->states);
}

TEST(GetFeatsFromWaveform, LeavesASpottingSearchsStartScoresAsTheyWere)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    // A spotting form of the word search with start scores of its own, which the alignment sets aside.
    searchfC spottingNet = *word.net;
    spottingNet.flags = uint16_t(spottingNet.flags | SEARCH_SPOTTING);
    std::vector<int16_t> starts(word.net->nStart, -40);
    spottingNet.startScores = starts.data();
    qhvSearch_t spotting = word.handle;
    spotting.net = &spottingNet;
    const std::unique_ptr<Aligned> a = align(&spotting, kSpotting, padded("lights"));
    EXPECT_EQ(a->result, 1) << a->printed;
    EXPECT_GT(a->frames, 0u);
    EXPECT_EQ(starts, std::vector<int16_t>(word.net->nStart, -40));
}

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

constexpr uint16_t kSubject = 7;

// What storeFeatsFromWaveform answers and prints, with the path records it hands out.
struct Stored {
    int32_t result = -100;
    std::string printed;
    Path words, phones, states;
};

Stored store(Speaker *spk, uint16_t subject, qhvSearch_t *search, const speech_render::Samples &x, int16_t force,
             float level, uint16_t type = kStandard, uint32_t count = UINT32_MAX)
{
    Stored s;
    pathRecord *w = nullptr, *p = nullptr, *st = nullptr;
    s.printed = stdoutOf([&] {
        s.result = storeFeatsFromWaveform(spk, subject, models().mfcc, nullptr, models().net, search, type, x.data(),
                                          count == UINT32_MAX ? uint32_t(x.size()) : count, force, &w, &p, &st,
                                          level);
    });
    s.words.reset(w);
    s.phones.reset(p);
    s.states.reset(st);
    return s;
}

// The label of every frame of a segmentation, from its first unit's start.
std::vector<int16_t> labelsOf(const pathRecord &states)
{
    std::vector<int16_t> labels;
    for (uint32_t k = 0; k < states.count; ++k)
        labels.insert(labels.end(), states.endFrame[k] - states.startFrame[k], int16_t(states.id[k]));
    return labels;
}

std::vector<int16_t> column(const speakerVecShort &recording, uint32_t stride, uint32_t at)
{
    std::vector<int16_t> values;
    for (uint32_t i = at; i < recording.count; i += stride)
        values.push_back(recording.data[i]);
    return values;
}

TEST(StoreFeatsFromWaveform, KeepsTheAlignedFramesBehindTheOutputsOfTheirStates)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    const speech_render::Samples x = padded("lights");
    const std::unique_ptr<Aligned> a = align(&word.handle, kStandard, x);
    ASSERT_EQ(a->result, 1);
    ASSERT_TRUE(a->rows && a->phones && a->states);
    SpeakerPtr spk(Speaker_create(kSubject, 3, 10, 10, 39));
    ASSERT_NE(spk, nullptr);
    spkrSubject &subject = spk->subjects[0];
    const uint32_t stride = 39 + 1;

    // Without augmentation: the aligned frames themselves, each behind the output of its state.
    const Stored clean = store(spk.get(), kSubject, &word.handle, x, 0, 1024.0f);
    ASSERT_EQ(clean.result, 1) << clean.printed;
    EXPECT_EQ(clean.printed, "");
    ASSERT_EQ(subject.nRecordings, 1u);
    const speakerVecShort &first = subject.recordings[0];
    ASSERT_EQ(first.count, a->frames * stride);
    EXPECT_EQ(column(first, stride, 0), labelsOf(*a->states));
    for (uint32_t f = 0; f < a->frames; ++f)
        ASSERT_EQ(0, std::memcmp(first.data + f * stride + 1, a->rows[f], 39 * sizeof(int16_t))) << "frame " << f;
    // Its score: what the word's phones scored, pauses left out.
    int32_t phoneScore = 0;
    for (uint32_t k = 0; k < a->phones->count; ++k)
        if (std::strcmp(a->phones->name[k], ".pau") != 0)
            phoneScore += a->phones->score[k];
    EXPECT_EQ(first.score, phoneScore);
    // The segmentations handed back are in ms of the waveform.
    ASSERT_TRUE(clean.words && clean.phones && clean.states);
    for (const auto &[ms, frames] : {std::pair{clean.phones.get(), a->phones.get()},
                                     std::pair{clean.states.get(), a->states.get()},
                                     std::pair{clean.words.get(), a->words.get()}}) {
        ASSERT_EQ(ms->count, frames->count);
        for (uint32_t k = 0; k < ms->count; ++k) {
            EXPECT_EQ(ms->startFrame[k], a->offsetMs + frames->startFrame[k] * 10u);
            EXPECT_EQ(ms->endFrame[k], a->offsetMs + frames->endFrame[k] * 10u);
        }
    }

    // A waveform too short to hold the word: -1 and nothing stored.
    const Stored none = store(spk.get(), kSubject, &word.handle, tooShort(), 0, 1024.0f);
    EXPECT_EQ(none.result, -1) << none.printed;
    EXPECT_TRUE(!none.words && !none.phones && !none.states);
    EXPECT_EQ(subject.nRecordings, 1u);
}

TEST(StoreFeatsFromWaveform, KeepsTheFramesOfANoisierCopyUnderTheSameLabels)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    // A burst of the noise table between silences: what aligns with the word is far louder than the rest, so that
    // a target of 0 dB mixes noise in.
    speech_render::Samples x(8000, 0);
    for (uint32_t i = 0; i < 8000; ++i)
        x.push_back(int16_t(speakerNoiseTable[i] * 4));
    x.insert(x.end(), 8000, 0);
    const std::unique_ptr<Aligned> a = align(&word.handle, kStandard, x);
    ASSERT_EQ(a->result, 1);
    ASSERT_TRUE(a->rows && a->phones && a->states);
    SpeakerPtr spk(Speaker_create(kSubject, 3, 10, 10, 39));
    ASSERT_NE(spk, nullptr);
    const Stored noisy = store(spk.get(), kSubject, &word.handle, x, 0, 0.0f);
    ASSERT_EQ(noisy.result, 1) << noisy.printed;
    ASSERT_EQ(spk->subjects[0].nRecordings, 1u);
    const speakerVecShort &kept = spk->subjects[0].recordings[0];
    const uint32_t stride = 39 + 1;
    ASSERT_EQ(kept.count, a->frames * stride);
    EXPECT_EQ(column(kept, stride, 0), labelsOf(*a->states));

    // The copy is mixed against the word's phones (pauses left out), given back in ms, and its frames are taken
    // at the times the waveform itself aligned.
    ASSERT_TRUE(noisy.phones);
    const pathRecord &phones = *noisy.phones;
    uint32_t k0 = 0, k1 = phones.count - 1;
    while (k0 < k1 && std::strcmp(phones.name[k0], ".pau") == 0)
        ++k0;
    while (k1 > k0 && std::strcmp(phones.name[k1], ".pau") == 0)
        --k1;
    int16_t *copy = augmentWaveform(x.data(), uint32_t(x.size()), speakerNoiseTable, SPEAKER_NOISE_LENGTH, 16000,
                                    nullptr, nullptr, 0.0f, float(phones.startFrame[k0]), float(phones.endFrame[k1]));
    ASSERT_NE(copy, nullptr);
    const std::vector<std::vector<int16_t>> mixed = framesOf(speech_render::Samples(copy, copy + x.size()));
    dbFree(copy);
    const uint32_t first = a->offsetMs / 10;
    ASSERT_LE(first + a->frames, mixed.size());
    bool changed = false;
    for (uint32_t f = 0; f < a->frames; ++f) {
        const int16_t *stored = kept.data + f * stride + 1;
        ASSERT_EQ(std::vector<int16_t>(stored, stored + 39), mixed[first + f]) << "frame " << f;
        changed = changed || std::memcmp(stored, a->rows[f], 39 * sizeof(int16_t)) != 0;
    }
    EXPECT_TRUE(changed) << "no noise was mixed in";
}

TEST(StoreFeatsFromWaveform, FollowsTheKeepBestRuleAndRefusesWhatItCannotStore)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    WordSearch word;
    ASSERT_NE(word.fast, nullptr);
    const speech_render::Samples x = padded("lights");
    SpeakerPtr spk(Speaker_create(kSubject, 1, 10, 10, 39));
    ASSERT_NE(spk, nullptr);
    spkrSubject &subject = spk->subjects[0];
    ASSERT_EQ(store(spk.get(), kSubject, &word.handle, x, 0, 1024.0f).result, 1);
    ASSERT_EQ(subject.nRecordings, 1u);

    // A kept recording that scores higher stays, with a warning, and the call still succeeds; force replaces it.
    subject.recordings[0].score = 30000;
    const Stored declined = store(spk.get(), kSubject, &word.handle, x, 0, 1024.0f);
    EXPECT_EQ(declined.result, 1);
    EXPECT_EQ(declined.printed, "Warning: score not high enough; not storing\n");
    EXPECT_EQ(subject.recordings[0].score, 30000);
    const Stored forced = store(spk.get(), kSubject, &word.handle, x, 1, 1024.0f);
    EXPECT_EQ(forced.result, 1);
    EXPECT_EQ(forced.printed, "");
    EXPECT_LT(subject.recordings[0].score, 30000);
    EXPECT_EQ(subject.nRecordings, 1u);

    searchfC twoModelNet = *word.net;
    twoModelNet.NNN = 2;
    qhvSearch_t twoModels = word.handle;
    twoModels.net = &twoModelNet;
    SpeakerPtr narrow(Speaker_create(kSubject, 3, 10, 10, 13));
    ASSERT_NE(narrow, nullptr);
    struct Case {
        const char *what;
        Speaker *spk;
        uint16_t subject;
        qhvSearch_t *search;
        uint16_t type;
        uint32_t count;
        int32_t result;
        const char *printed;
    };
    const uint32_t n = uint32_t(x.size());
    const Case cases[] = {
        {"no speaker", nullptr, kSubject, &word.handle, kStandard, n, 0,
         "Error: storeFeatsFromWaveform() called with NULL spkr\n"},
        {"an unknown subject", spk.get(), 99, &word.handle, kStandard, n, 0,
         "Error: subject ID 99 not found in speaker object\n"},
        {"two acoustic models", spk.get(), kSubject, &twoModels, kStandard, n, 0,
         "Error: number of acoustic models, 2, not equal to 1\n"},
        {"an empty waveform", spk.get(), kSubject, &word.handle, kStandard, 0, 3,
         "Warning: getFeatsFromWaveform() called with zero-length wav\n"},
        {"search type 3", spk.get(), kSubject, &word.handle, 3, n, 0,
         "Error: searchType should be 2 (phrasespot) or 1 (standard)\n"},
        // Recordings are read back at the object's frame width: frames of another width would garble them.
        {"frames wider than the object's", narrow.get(), kSubject, &word.handle, kStandard, n, 0,
         "Error: feature dimension 39 not the same as expected value 13\n"},
    };
    for (const Case &c : cases) {
        const Stored s = store(c.spk, c.subject, c.search, x, 1, 1024.0f, c.type, c.count);
        EXPECT_EQ(s.result, c.result) << c.what;
        EXPECT_EQ(s.printed, c.printed) << c.what;
        EXPECT_TRUE(!s.words && !s.phones && !s.states) << c.what;
    }
    EXPECT_EQ(subject.nRecordings, 1u);
    EXPECT_EQ(narrow->subjects[0].nRecordings, 0u);
}

} // namespace align_test
