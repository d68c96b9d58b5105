// Enrollment of a word the keyword model was never trained on: four recordings by one voice the model never heard
// and the phone strings three voices give for the word. The candidate chosen must spot every recording, and a
// search compiled from it must find the word again in that voice's later renderings without answering to other
// speech. The recordings are stored labelled by the chosen search, the anti-speaker subject gets frames from outside
// the speech and from the built-in table, and the same enrollment through a cache gives the same choice and frames.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/RecognizerRecord.h"
#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"
#include "support/SpeakerFixtures.h"
#include "support/SlowBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace enroll_test {

constexpr bool kShortRun = kvetest::kSlowBuild;

constexpr int kRate = 16000;
constexpr uint16_t kUser = 1;
constexpr uint16_t kAnti = 2;
constexpr uint16_t kDim = 39;
constexpr float kNoAugment = 1024.0f;
constexpr float kAugment = 20.0f;

// The word and the phone strings espeak-ng speaks for it in American, British and Caribbean English.
const char *const kWord = "banana";
const std::vector<std::string> kCandidates = {"b a# n a n @", "b a# n A: n @", "b a# n A: n a#"};
const char *const kVoiceName = "en-us+f2";

std::string wrapped(const std::string &pronun)
{
    return ".pau,15,90 " + pronun + " .pau,15,90";
}

using Models = speaker_fixtures::CommittedSpotModels;

const Models &models()
{
    return speaker_fixtures::spotModels();
}

using test_support::stdoutOf;

// A rendering's voiced part with quiet before and after it, and very low noise so that no frame is digital silence.
speech_render::Samples padded(int speed, int pitch, double leadSeconds, double tailSeconds)
{
    const speech_render::Samples &x = speech_render::render(kVoiceName, kWord, kRate, speed, pitch);
    const speech_render::Range v = speech_render::voiced(x, kRate);
    speech_render::Samples y(size_t(leadSeconds * kRate), 0);
    y.insert(y.end(), x.begin() + std::ptrdiff_t(v.begin), x.begin() + std::ptrdiff_t(v.end));
    y.resize(y.size() + size_t(tailSeconds * kRate), 0);
    return speech_render::mixNoise(y, speech_render::Noise::White, 45.0, uint32_t(speed * 100 + pitch));
}

// Four recordings: three with 400 ms of quiet before the word, the third with only 100 ms.
struct Recordings {
    std::vector<speech_render::Samples> waves;
    std::vector<const int16_t *> pointers;
    std::vector<uint32_t> lengths;

    Recordings()
    {
        const int settings[4][3] = {{160, 50, 400}, {145, 40, 400}, {175, 60, 100}, {155, 55, 400}};
        for (const auto &s : settings)
            waves.push_back(padded(s[0], s[1], s[2] / 1000.0, 0.4));
        for (const auto &w : waves) {
            pointers.push_back(w.data());
            lengths.push_back(uint32_t(w.size()));
        }
    }
    uint16_t count() const { return uint16_t(waves.size()); }
};

const Recordings &recordings()
{
    static Recordings r;
    return r;
}

struct SpeakerDeleter {
    void operator()(Speaker *s) const { Speaker_destroy(s); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerDeleter>;

SpeakerPtr newSpeaker()
{
    SpeakerPtr spk(Speaker_create(kUser, 8, 50, 10, kDim));
    if (spk != nullptr)
        Speaker_addSubject(spk.get(), kAnti);
    return spk;
}

const spkrSubject &subject(const Speaker *spk, uint16_t id)
{
    return spk->subjects[Speaker_findSubjectIdx(spk, id)];
}

struct Text {
    char *text = nullptr;
    ~Text() { dbFree(text); }
    std::string str() const { return text != nullptr ? text : ""; }
};

struct Enrolled {
    Text chosen;
    std::vector<uint32_t> flags = std::vector<uint32_t>(4, 0);
    uint32_t summary = 0;
};

// Enrolls the recordings from waveforms, each candidate wrapped in pauses and otherwise kept whole (trimMode 0:
// candidates used as given).
void enroll(Speaker *spk, const std::vector<std::string> &candidates, const imfccddTables *mfcc, Enrolled &out,
            uint32_t antiFrames = 100, uint16_t trimMode = 2, const uint32_t *endSamples = nullptr)
{
    const Models &m = models();
    const Recordings &r = recordings();
    std::vector<const char *> prons;
    for (const std::string &c : candidates)
        prons.push_back(c.c_str());
    out.chosen.text = Speaker_selectBestPronAndStore(
        spk, kUser, kAnti, antiFrames, r.count(), r.pointers.data(), r.lengths.data(), nullptr, endSamples,
        uint16_t(prons.size()), prons.data(), mfcc, m.names, m.net, 0, 0, 1, 1, trimMode, 30, 50, 0, nullptr, nullptr,
        0, 0, 0, 0, 0, &out.summary, out.flags.data(), 0.5f, 0.05f, kAugment);
}

// A one-word search compiled from a pronunciation, as a host builds one from the enrolled text.
struct Compiled {
    searchfC *net = nullptr;
    fastSearch *search = nullptr;
    explicit Compiled(const std::string &pronun)
    {
        compileWordSearch("word0", pronun.c_str(), models().names, 0, 0, &net, &search, 0, 10.0f, 0.5f, 0.05f);
    }
    ~Compiled()
    {
        freeFastSearch(search);
        freeSearchNet(net);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;
};

struct Frames {
    int16_t **rows = nullptr;
    uint32_t count = 0;
    uint16_t dim = 0;
    Frames() = default;
    Frames(const int16_t *x, size_t n) { waveToFeatures(nullptr, models().mfcc, x, uint32_t(n), &rows, &count, &dim); }
    ~Frames()
    {
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
    }
    Frames(const Frames &) = delete;
    Frames &operator=(const Frames &) = delete;
};

// The spans [start, end) in frames at which the decoder reports the word, with the given delay.
// As enrollment decodes (special outputs 0, any score accepted, the last frame reports) or, given the model's
// special value, as a recognizer spots (only scores above 0 reported).
std::vector<std::pair<uint32_t, uint32_t>> spots(Compiled &c, const Frames &f, uint16_t delayMs, int16_t special = 0)
{
    const auto options = [special](bool last) { return special != 0 ? 0u : last ? 3u : 2u; };
    std::vector<std::pair<uint32_t, uint32_t>> found;
    cnnScorer *scorer = cnnInit(models().net);
    if (scorer == nullptr || c.search == nullptr)
        return found;
    configureFastSearch(c.search, 2, 0, delayMs);
    resetFastSearch(c.search, 0);
    for (uint32_t t = 0; t < f.count; ++t) {
        cnnScoreFrame(scorer, f.rows[t], c.search->outputScore, nullptr);
        for (uint32_t k = 0; k < 3; ++k)
            c.search->outputScore[c.net->nOutputs - 3 + k] = special;
        updateFastSearch(c.search);
        pathRecord *w = nullptr, *mk = nullptr, *st = nullptr;
        if (checkPhrasespot(c.search, nullptr, options(t + 1 == f.count), &w, &mk, &st) == 1 && w != nullptr &&
            w->count > 0)
            found.emplace_back(w->startFrame[0], w->endFrame[w->count - 1]);
    }
    resetFastSearch(c.search, 0);
    cnnFreeBuffers(scorer);
    return found;
}

// The outputs the states of a network's models give: the labels a recording aligned with it can carry.
std::set<uint16_t> stateOutputs(const searchfC &net)
{
    std::set<uint16_t> out;
    for (uint32_t s = 0; s < net.S; ++s)
        if (net.stateModel[s] < net.nModels)
            out.insert(net.models[net.stateModel[s]].output);
    return out;
}

TEST(Enrollment, ChoosesASpottingCandidateStoresLabelledRecordingsAndFillsTheAntiSubject)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const Recordings &r = recordings();
    for (const auto &w : r.waves)
        ASSERT_FALSE(w.empty());
    SpeakerPtr spk = newSpeaker();
    ASSERT_NE(spk, nullptr);
    Enrolled e;
    // The speaker holds no anti-speaker data: the lookups for the rest find nothing, and say so.
    const std::string said = stdoutOf([&] { enroll(spk.get(), kCandidates, m.mfcc, e); });
    EXPECT_NE(said.find("no frames found for triplet"), std::string::npos) << said;
    ASSERT_NE(e.chosen.text, nullptr);
    std::printf("chosen \"%s\"; flags %x %x %x %x\n", e.chosen.text, e.flags[0], e.flags[1], e.flags[2], e.flags[3]);
    // The American voice's own string.
    EXPECT_EQ(e.chosen.str(), wrapped(kCandidates[0]));

    // The chosen text spots every recording.
    Compiled chosen(e.chosen.str());
    ASSERT_NE(chosen.search, nullptr);
    for (uint16_t i = 0; i < r.count(); ++i) {
        const Frames f(r.pointers[i], r.lengths[i]);
        EXPECT_FALSE(spots(chosen, f, 65534).empty()) << "recording " << i;
    }
    // Only the recording with 100 ms before the word has too little quiet before it.
    for (uint16_t i = 0; i < r.count(); ++i)
        EXPECT_EQ(e.flags[i] & 0x4u, i == 2 ? 0x4u : 0u) << "recording " << i;

    // Four recordings of (39 + 1) values a frame, each frame labelled with an output of the chosen search's states,
    // beginning and ending in different states.
    const spkrSubject &user = subject(spk.get(), kUser);
    ASSERT_EQ(user.nRecordings, 4u);
    const std::set<uint16_t> outputs = stateOutputs(*chosen.net);
    for (uint32_t k = 0; k < user.nRecordings; ++k) {
        const speakerVecShort &rec = user.recordings[k];
        ASSERT_NE(rec.data, nullptr);
        ASSERT_EQ(rec.count % (kDim + 1), 0u);
        const uint32_t frames = rec.count / (kDim + 1);
        EXPECT_GT(frames, 20u);
        std::set<uint16_t> seen;
        for (uint32_t f = 0; f < frames; ++f) {
            const uint16_t label = uint16_t(rec.data[size_t(f) * (kDim + 1)]);
            EXPECT_EQ(outputs.count(label), 1u) << "frame " << f << " label " << label;
            seen.insert(label);
        }
        EXPECT_GE(seen.size(), 4u);
    }

    // The anti-speaker subject: 30 frames from outside the speech, then the table's first 20, stored under each
    // state's output (the slots hold the last eight), then 50 recordings from the anti-speaker data.
    const spkrSubject &anti = subject(spk.get(), kAnti);
    ASSERT_EQ(anti.nRecordings, 8u + 50u);
    for (uint32_t k = 0; k < 8; ++k) {
        const speakerVecShort &rec = anti.recordings[k];
        ASSERT_EQ(rec.count, 50u * (kDim + 1));
        for (uint32_t f = 0; f < 50; ++f) {
            const int16_t *row = rec.data + size_t(f) * (kDim + 1) + 1;
            const bool fromTable =
                std::memcmp(row, speakerAntiFrames + size_t(f >= 30 ? f - 30 : 0) * kDim, kDim * 2) == 0;
            EXPECT_EQ(fromTable, f >= 30) << "anti frame " << f;
        }
        EXPECT_EQ(outputs.count(uint16_t(rec.data[0])), 1u);
    }

    // One more recording stored against the chosen text's search makes a fifth.
    qhvSearch_t handle{};
    handle.fast = chosen.search;
    handle.net = chosen.net;
    const speech_render::Samples fifth = padded(165, 45, 0.4, 0.4);
    stdoutOf([&] {
        EXPECT_EQ(storeFeatsFromWaveform(spk.get(), kUser, m.mfcc, nullptr, m.net, &handle, SPEAKER_SEARCH_STANDARD,
                                         fifth.data(), uint32_t(fifth.size()), 1, nullptr, nullptr, nullptr, kAugment),
                  1);
    });
    EXPECT_EQ(user.nRecordings, 5u);
}

// Everyday words, none of them the enrolled one: what is said around it and as other speech.
const std::vector<std::string> kOtherWords = {
    "kitchen", "window", "weather", "today", "mother", "timer", "seven", "hello", "cancel", "coffee", "garden",
    "radio", "alarm", "tomorrow", "green", "morning", "bedroom", "volume", "yellow", "river", "mountain", "paper",
    "pencil", "table", "letter", "water", "bread", "summer", "winter", "city", "market", "station", "travel",
    "happy", "simple", "number", "hundred", "family", "teacher", "doctor", "picture", "orange", "purple", "ocean",
    "forest", "island", "bridge", "street", "dinner", "animal", "camera", "piano", "salad", "pyjamas", "nanny",
    "manner", "another", "bandana", "nana", "savannah",
};

// `count` texts of `words` words each, drawn from the other words.
std::vector<std::string> otherSentences(size_t count, size_t words, uint32_t seed)
{
    return speech_render::sentencesOf(kOtherWords, count, words, seed);
}

constexpr uint16_t kSpotDelayMs = 300;
// The keyword model's value of its three special outputs, which a recognizer writes behind the model's scores.
constexpr int16_t kGarbage = -544;
constexpr uint32_t kSamplesPerFrame = kRate / 100;
constexpr uint32_t kToleranceFrames = 25;

TEST(Enrollment, TheChosenTextFindsTheWordInLaterRenderingsAndNotInOtherSpeech)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    Enrolled e;
    enroll(nullptr, kCandidates, m.mfcc, e, 0);
    ASSERT_NE(e.chosen.text, nullptr);
    Compiled c(e.chosen.str());
    ASSERT_NE(c.search, nullptr);

    // The word among other words at speeds and pitches the enrollment did not hear, in noise as a room has it.
    const int later[][2] = {{130, 45}, {185, 50}, {150, 65}, {170, 35}, {200, 60}};
    const size_t settings = kShortRun ? 2 : std::size(later);
    size_t said = 0, found = 0, falseInContext = 0;
    for (size_t k = 0; k < settings; ++k) {
        const speech_render::Voice voice{kVoiceName, later[k][0], later[k][1]};
        const speech_render::Stream s = speech_render::compose(
            voice, speech_render::phrasesAmong({kWord}, otherSentences(4, 3, uint32_t(7 + k)), 2, 2, uint32_t(k)),
            speech_render::StreamShape{kRate, 0.3, 0.8, 0.5, 0.5, uint32_t(11 + k)});
        ASSERT_FALSE(s.samples.empty());
        const speech_render::Samples noisy = speech_render::mixNoise(s.samples, speech_render::Noise::Pink, 25.0, 5);
        const Frames f(noisy.data(), noisy.size());
        const auto spotted = spots(c, f, kSpotDelayMs, kGarbage);
        std::vector<bool> used(spotted.size(), false);
        for (const speech_render::Placed &p : s.phrases()) {
            ++said;
            const uint32_t begin = uint32_t(p.at.begin / kSamplesPerFrame);
            const uint32_t end = uint32_t(p.at.end / kSamplesPerFrame);
            for (size_t j = 0; j < spotted.size(); ++j)
                if (!used[j] && spotted[j].first + kToleranceFrames >= begin &&
                    spotted[j].second <= end + kToleranceFrames) {
                    used[j] = true;
                    ++found;
                    break;
                }
        }
        falseInContext += size_t(std::count(used.begin(), used.end(), false));
    }
    std::printf("%zu of %zu later renderings found, %zu false spots among them\n", found, said, falseInContext);
    EXPECT_GE(found * 10, said * 9);
    EXPECT_LE(falseInContext, 1u);

    // Other speech only, in three voices, about ten minutes (one in the short run).
    const speech_render::Voice voices[] = {{kVoiceName, 160, 50}, {"en-gb+m3", 150, 40}, {"en-029+f4", 165, 60}};
    const double minutes = kShortRun ? 1.0 : 10.0;
    const size_t perVoice = size_t(minutes * 60.0 / 3.8 / std::size(voices) + 0.5);
    double seconds = 0.0;
    size_t falseSpots = 0;
    for (size_t v = 0; v < std::size(voices); ++v) {
        std::vector<speech_render::Said> texts;
        for (const std::string &t : otherSentences(perVoice, 8, uint32_t(31 + v)))
            texts.push_back({t, false});
        const speech_render::Stream s =
            speech_render::compose(voices[v], texts, speech_render::StreamShape{kRate, 0.3, 0.8, 0.5, 0.5, 3});
        ASSERT_FALSE(s.samples.empty());
        seconds += s.seconds();
        const speech_render::Samples noisy = speech_render::mixNoise(s.samples, speech_render::Noise::Pink, 25.0, 6);
        const Frames f(noisy.data(), noisy.size());
        falseSpots += spots(c, f, kSpotDelayMs, kGarbage).size();
    }
    std::printf("%zu false spots in %.1f minutes of other speech\n", falseSpots, seconds / 60.0);
    EXPECT_GE(seconds / 60.0, minutes * 0.9);
    EXPECT_LE(falseSpots, 2u);
}

// An enrollment cache of the recordings as a host keeps one: per recording its candidate (the three in turn, the
// fourth repeating the first) and that candidate's trimmed form, its frames as received with their energies and of
// its augmented copy, and the span decoded.
struct Cache {
    enrollCache cache{};
    std::vector<enrollCacheRecord> records;

    static void fill(featCache &to, int16_t **rows, uint32_t count, uint16_t dim, int16_t *energies)
    {
        to.nFrames = int32_t(count);
        to.featDim = int16_t(dim);
        to.nValues = count * dim;
        to.dims[0] = count;
        to.dims[1] = dim;
        to.values = rows[0];
        to.rows = rows;
        to.energies = energies;
        to.nEnergies = energies != nullptr ? count : 0;
    }
    static int8_t *text(const std::string &s)
    {
        auto *t = static_cast<int8_t *>(dbMalloc(s.size() + 1));
        std::memcpy(t, s.c_str(), s.size() + 1);
        return t;
    }

    explicit Cache(imfccddState *extractor)
    {
        const Recordings &r = recordings();
        records.assign(r.count(), enrollCacheRecord{});
        for (uint16_t i = 0; i < r.count(); ++i) {
            enrollCacheRecord &rec = records[i];
            const std::string pronun = kCandidates[i % kCandidates.size()];
            char *trimmed = trimPronunciation(pronun.c_str(), 1, nullptr, 2);
            rec.pronun = text(pronun);
            rec.pronunLen = uint16_t(pronun.size() + 1);
            rec.trimmed = text(trimmed);
            rec.trimmedLen = uint16_t(std::strlen(trimmed) + 1);
            rec.hasTrimmed = 1;
            dbFree(trimmed);
            int16_t **rows = nullptr, *energies = nullptr;
            uint32_t count = 0;
            uint16_t dim = 0;
            waveToFeaturesWithEnergy(extractor, r.pointers[i], r.lengths[i], &rows, &count, &dim, &energies);
            fill(rec.feats, rows, count, dim, energies);
            const uint32_t end = std::min(r.lengths[i] / kSamplesPerFrame, count);
            int16_t *augmented = augmentWaveform(r.pointers[i], r.lengths[i], speakerNoiseTable, SPEAKER_NOISE_LENGTH,
                                                 kRate, nullptr, nullptr, kAugment, 0.0f, float(end) * 10.0f);
            waveToFeatures(extractor, nullptr, augmented, r.lengths[i], &rows, &count, &dim);
            dbFree(augmented);
            fill(rec.augFeats, rows, count, dim, nullptr);
            rec.startFrame = 0;
            rec.endFrame = int32_t(end);
            rec.nFrames = int32_t(end);
            rec.startSample = 0;
            rec.endSample = int32_t(r.lengths[i]);
        }
        cache.nRecords = uint16_t(records.size());
        cache.records = records.data();
        cache.chosen = -1;
    }
    ~Cache()
    {
        const containerDescriptor *type = nullptr;
        containerFind(nullptr, "usearch/searchfC14", &type);
        for (enrollCacheRecord &rec : records) {
            dbFree(rec.pronun);
            dbFree(rec.trimmed);
            for (featCache *f : {&rec.feats, &rec.augFeats}) {
                dbFree(f->values);
                dbFree(f->rows);
                dbFree(f->energies);
            }
            dbFree(rec.alignment.startFrame);
            dbFree(rec.alignment.endFrame);
            dbFree(rec.alignment.id);
            if (rec.search != nullptr && type != nullptr) {
                containerFree(nullptr, type, rec.search);
                dbFree(rec.search);
            }
        }
    }
    Cache(const Cache &) = delete;
    Cache &operator=(const Cache &) = delete;
};

bool sameRecordings(const spkrSubject &a, const spkrSubject &b)
{
    if (a.nRecordings != b.nRecordings)
        return false;
    for (uint32_t k = 0; k < a.nRecordings; ++k) {
        const speakerVecShort &x = a.recordings[k], &y = b.recordings[k];
        if (x.count != y.count || x.score != y.score ||
            (x.count > 0 && std::memcmp(x.data, y.data, x.count * sizeof(int16_t)) != 0))
            return false;
    }
    return true;
}

// The same enrollment from a cache chooses the same text and stores the same frames; the records take the chosen
// alignment, their scores and their own candidate's search.
TEST(Enrollment, ThroughACacheChoosesAndStoresAsFromWaveforms)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    SpeakerPtr fromWaves = newSpeaker(), fromCache = newSpeaker();
    ASSERT_NE(fromWaves, nullptr);
    ASSERT_NE(fromCache, nullptr);
    Enrolled e;
    stdoutOf([&] { enroll(fromWaves.get(), kCandidates, m.mfcc, e); });
    ASSERT_NE(e.chosen.text, nullptr);

    imfccddState *extractor = imfccddInit(m.mfcc);
    ASSERT_NE(extractor, nullptr);
    Cache c(extractor);
    uint32_t summary = 0;
    std::vector<uint32_t> flags(4, 0);
    ASSERT_EQ(selectBestCachedPronAndStore(fromCache.get(), &c.cache, extractor, kUser, 0, 0, m.names, m.net, 0, 0, 0,
                                           0, 1, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, &summary, flags.data(),
                                           0.5f, 0.05f),
              1);
    ASSERT_EQ(c.cache.chosen, 0);
    // The recordings are cleaner than 20 dB: their augmented copies carry noise, and so differ.
    for (const enrollCacheRecord &rec : c.records)
        EXPECT_NE(std::memcmp(rec.feats.values, rec.augFeats.values,
                              size_t(std::min(rec.feats.nValues, rec.augFeats.nValues)) * sizeof(int16_t)),
                  0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(c.records[0].trimmed)), e.chosen.str());
    for (size_t i = 0; i < c.records.size(); ++i) {
        const enrollCacheRecord &rec = c.records[i];
        EXPECT_EQ(rec.marked, 1);
        EXPECT_GT(rec.alignment.count, 2u);
        EXPECT_NE(rec.search, nullptr);
        EXPECT_EQ(rec.score, int32_t(fromWaves->subjects[0].recordings[i].score)) << "record " << i;
    }
    EXPECT_EQ(flags[2] & 0x4u, 0x4u);

    stdoutOf([&] {
        EXPECT_EQ(storeCachedEnrollment(fromCache.get(), &c.cache, kUser, kAnti, 100, m.names, 0, 0, 0, 1, 0, 0, 30,
                                        50),
                  1);
    });
    EXPECT_TRUE(sameRecordings(subject(fromWaves.get(), kUser), subject(fromCache.get(), kUser)));
    EXPECT_TRUE(sameRecordings(subject(fromWaves.get(), kAnti), subject(fromCache.get(), kAnti)));

    // Without a speaker, or before a choice, nothing is stored.
    const std::string refused = stdoutOf([&] {
        EXPECT_EQ(storeCachedEnrollment(nullptr, &c.cache, kUser, kAnti, 0, m.names, 0, 0, 0, 1, 0, 0, 0, 0), 0);
        c.cache.chosen = -1;
        EXPECT_EQ(storeCachedEnrollment(fromCache.get(), &c.cache, kUser, kAnti, 0, m.names, 0, 0, 0, 1, 0, 0, 0, 0),
                  0);
    });
    EXPECT_NE(refused.find("Error: no speaker object\n"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Error accessing search\n"), std::string::npos) << refused;
    imfccddFree(extractor);
}

// A cache is stored data: records whose counts disagree with their arrays, or alignments beyond their frames, are
// refused or cut, never read past. A record whose span holds no frame gives no candidate a spot in it.
TEST(Enrollment, ADamagedCacheIsRefusedOrCutAndNeverReadPast)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    imfccddState *extractor = imfccddInit(m.mfcc);
    ASSERT_NE(extractor, nullptr);
    const struct {
        const char *name;
        void (*damage)(enrollCacheRecord &);
        bool selects;
    } cases[] = {
        {"more frames than values", [](enrollCacheRecord &r) { r.feats.nFrames += 5; }, false},
        {"rows missing", [](enrollCacheRecord &r) { r.feats.dims[0] = 0; }, false},
        {"a span beyond the frames", [](enrollCacheRecord &r) { r.endFrame += 1000; }, true},
        {"a span that ends before it begins", [](enrollCacheRecord &r) { r.startFrame = r.endFrame + 3; }, false},
    };
    for (const auto &c : cases) {
        Cache cache(extractor);
        c.damage(cache.records[1]);
        int32_t selected = -1;
        stdoutOf([&] {
            selected = selectBestCachedPronAndStore(nullptr, &cache.cache, extractor, kUser, 0, 0, m.names, m.net, 0,
                                                    0, 0, 0, 1, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr,
                                                    nullptr, 0.5f, 0.05f);
        });
        EXPECT_EQ(selected, c.selects ? 1 : 0) << c.name;
    }
    // Alignments reaching past a record's frames, and a chosen index past the records.
    Cache cache(extractor);
    stdoutOf([&] {
        ASSERT_EQ(selectBestCachedPronAndStore(nullptr, &cache.cache, extractor, kUser, 0, 0, m.names, m.net, 0, 0, 0,
                                               0, 1, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, 0.5f,
                                               0.05f),
                  1);
    });
    SpeakerPtr spk = newSpeaker();
    for (enrollCacheRecord &rec : cache.records)
        for (uint32_t k = 0; k < rec.alignment.count; ++k)
            rec.alignment.endFrame[k] = int16_t(rec.alignment.endFrame[k] + 2000);
    stdoutOf([&] {
        EXPECT_EQ(storeCachedEnrollment(spk.get(), &cache.cache, kUser, kAnti, 0, m.names, 0, 0, 0, 1, 0, 0, 0, 0), 1);
    });
    const spkrSubject &user = subject(spk.get(), kUser);
    ASSERT_EQ(user.nRecordings, 4u);
    for (uint32_t k = 0; k < user.nRecordings; ++k)
        EXPECT_LE(user.recordings[k].count, uint32_t(cache.records[k].augFeats.nFrames) * (kDim + 1));
    cache.cache.chosen = int16_t(cache.records.size());
    const std::string said = stdoutOf([&] {
        EXPECT_EQ(storeCachedEnrollment(spk.get(), &cache.cache, kUser, kAnti, 10, m.names, 0, 0, 0, 1, 0, 0, 0, 0),
                  0);
    });
    EXPECT_NE(said.find("Error accessing search\n"), std::string::npos) << said;
    imfccddFree(extractor);
}

// Frames loaded into the feature ring become the current utterance with the given alignment, as linearizing reads
// it back; a width or a length the ring cannot hold is refused with its message and leaves the ring as it was.
TEST(Enrollment, LoadedFramesBecomeTheCurrentUtterance)
{
    SpeakerPtr spk(Speaker_create(kUser, 4, 3, 10, 4)); // a ring of 60 frames of 4 values
    ASSERT_NE(spk, nullptr);
    std::vector<int16_t> values(12 * 4);
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = int16_t(k * 7 - 100);
    std::vector<const int16_t *> rows;
    for (size_t r = 0; r < 12; ++r)
        rows.push_back(values.data() + 4 * r);
    int16_t begin[2] = {0, 5}, end[2] = {5, 12}, category[2] = {3, 9};
    float score[2] = {0.0f, 0.0f};
    const modlist alignment{2, begin, end, category, score};
    ASSERT_EQ(loadFeatureBuffer(spk.get(), &alignment, rows.data(), 12, 4), 1);
    uint32_t frames = 0;
    uint16_t dim = 0;
    int16_t **back = Speaker_linearizeData(spk.get(), &frames, &dim);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(frames, 12u);
    ASSERT_EQ(dim, 4);
    EXPECT_EQ(std::memcmp(back[0], values.data(), values.size() * sizeof(int16_t)), 0);
    dbFree(back[0]);
    dbFree(back);

    const std::string said = stdoutOf([&] {
        EXPECT_EQ(loadFeatureBuffer(spk.get(), &alignment, rows.data(), 12, 5), 0);
        EXPECT_EQ(loadFeatureBuffer(spk.get(), &alignment, rows.data(), 61, 4), 0);
    });
    EXPECT_NE(said.find("Error: feature dimension 5 not the same as expected value 4\n"), std::string::npos) << said;
    EXPECT_NE(said.find("Error: number of frames 61 > buffer length 60\n"), std::string::npos) << said;
    EXPECT_EQ(spk->modList->count, 2u);
}

// Equal totals keep the first candidate; a candidate that spots none of the recordings is never chosen; and the
// call refuses what it cannot enroll from, with its message.
TEST(Enrollment, KeepsTheFirstOfEqualCandidatesAndRefusesWhatItCannotUse)
{
    const Models &m = models();
    ASSERT_TRUE(m.complete());
    const Recordings &r = recordings();
    {
        // Another word loses to the word said. Two texts that differ only in their blanks compile alike and score
        // alike: the first is kept.
        Enrolled e;
        enroll(nullptr, {".pau k I tS @ n .pau", ".pau b a# n a n @ .pau", ".pau  b a# n a n @ .pau"}, m.mfcc, e, 0,
               0);
        ASSERT_NE(e.chosen.text, nullptr);
        EXPECT_EQ(e.chosen.str(), ".pau b a# n a n @ .pau");
    }
    {
        // A recording whose speech ends where it begins gives no candidate a spot: none is chosen.
        std::vector<uint32_t> ends = r.lengths;
        ends[3] = 0;
        Enrolled e;
        enroll(nullptr, kCandidates, m.mfcc, e, 0, 2, ends.data());
        EXPECT_EQ(e.chosen.text, nullptr);
    }
    // 8000 Hz recordings are refused.
    imfccddParams params{};
    params.framePeriodMs = 10.0f;
    params.windowMs = 25.0f;
    params.sampleRate = 8000;
    params.lowEdge = 100;
    params.bands = 23;
    params.firstBand = 0;
    params.cepstra = 13;
    params.historyLength = 5;
    params.meanCountCap = 100;
    imfccddTables *narrow = imfccddBuildTables(&params);
    ASSERT_NE(narrow, nullptr);
    Enrolled e;
    const std::string out = stdoutOf([&] { enroll(nullptr, kCandidates, narrow, e, 0); });
    EXPECT_EQ(e.chosen.text, nullptr);
    EXPECT_NE(out.find("Error: Speaker_selectBestPronAndStore UDT requires 16K smp.frq"), std::string::npos) << out;
    imfccddFreeTables(narrow);

    const struct {
        const char *name;
        uint16_t numWav;
        bool nullWave;
        const char *message;
    } cases[] = {
        {"no recordings", 0, false, "Error: numWav=0 and numPron=3, neither can be <= 0\n"},
        {"a null recording", 4, true, "Error: in list, wav[1] from 0...3 is NULL\n"},
    };
    for (const auto &c : cases) {
        std::vector<const int16_t *> waves = r.pointers;
        if (c.nullWave)
            waves[1] = nullptr;
        std::vector<const char *> prons = {kCandidates[0].c_str(), kCandidates[1].c_str(), kCandidates[2].c_str()};
        char *text = nullptr;
        const std::string said = stdoutOf([&] {
            text = Speaker_selectBestPronAndStore(nullptr, kUser, kAnti, 0, c.numWav, waves.data(), r.lengths.data(),
                                                  nullptr, nullptr, 3, prons.data(), m.mfcc, m.names, m.net, 0, 0, 1,
                                                  0, 0, 0, 0, 0, nullptr, nullptr, 0, 0, 0, 0, 0, nullptr, nullptr,
                                                  0.5f, 0.05f, kNoAugment);
        });
        EXPECT_EQ(text, nullptr) << c.name;
        dbFree(text);
        EXPECT_NE(said.find(c.message), std::string::npos) << c.name << ": " << said;
    }
}

} // namespace enroll_test
