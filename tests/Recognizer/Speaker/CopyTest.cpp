// Copies of a speaker object and of its subjects. The speaker is enrolled as a host enrolls one: a word spoken by a
// voice the keyword model never heard, stored for the user and an anti-speaker subject, the user's network adapted,
// anti-speaker data, a feature database and the committed gender model added. A copy must store as the source does,
// own every block, and stay usable (under the sanitizers) whichever of the two is released first.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Api/SpeechRender.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"
#include "support/CaptureOutput.h"
#include "support/SpeakerFixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace copy_test {

constexpr int kRate = 16000;
constexpr uint16_t kUser = 1;
constexpr uint16_t kAnti = 2;
constexpr uint16_t kDim = 39;
constexpr int16_t kEmptySlotScore = 77;

const char *const kSpeakerType = "speaker/speaker6";
const char *const kSubjectType = "speaker/spkrSubject2";

using test_support::stdoutOf;

const containerDescriptor *typeOf(const char *name)
{
    const containerDescriptor *type = nullptr;
    return containerFind(nullptr, name, &type) == 0 ? type : nullptr;
}

// The stored form of a record; empty when it does not encode.
std::vector<uint8_t> encoded(const char *typeName, const void *record)
{
    const containerDescriptor *type = typeOf(typeName);
    uint64_t size = 0;
    if (type == nullptr || containerEncodedSize(nullptr, type, record, &size) != 0)
        return {};
    std::vector<uint8_t> bytes(size);
    int64_t position = 0;
    if (containerEncode(nullptr, type, record, bytes.data(), &position) != 0 || uint64_t(position) != size)
        return {};
    return bytes;
}

struct SpeakerDeleter {
    void operator()(Speaker *s) const
    {
        if (s != nullptr)
            Speaker_destroy(s);
    }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerDeleter>;

struct SubjectDeleter {
    void operator()(spkrSubject *s) const
    {
        if (s == nullptr)
            return;
        containerFree(nullptr, typeOf(kSubjectType), s);
        dbFree(s);
    }
};
using SubjectPtr = std::unique_ptr<spkrSubject, SubjectDeleter>;

uint16_t outputOf(const nnNames *names, const char *phone)
{
    for (uint32_t e = 0; e < names->entryCount; ++e)
        if (std::strcmp(reinterpret_cast<const char *>(names->textA) + names->entries[e].nameOffset, phone) == 0)
            return names->entries[e].value0;
    return 65535;
}

// The keyword model and phrase search, the gender model, a decoder over the phrase search (what the gender decision
// aligns with) and the enrolled speaker, made once for the program.
struct Enrolled : speaker_fixtures::CommittedSpotModels {
    objectListNode *genderList = qhvObjRead(session, (speaker_fixtures::kModels + "gender.obj").c_str());
    fastSearch *decoder = nullptr;
    Speaker *spk = nullptr;
    std::string failure;

    Enrolled()
    {
        if (!complete() || genderList == nullptr) {
            failure = "models missing";
            return;
        }
        nnNames *blocks[1] = {names};
        decoder = initFastSearch(phrases, blocks, 0, 0, SEARCH_DELAY_NONE, 0, 1.0f, 1000.0f, 1000.0f, 0.5f, 0.05f);
        spk = Speaker_create(kUser, 8, 50, 10, int16_t(kDim));
        if (decoder == nullptr || spk == nullptr || Speaker_addSubject(spk, kAnti) != 1) {
            failure = "no decoder or speaker";
            return;
        }
        bool built = false;
        const std::string said = stdoutOf([&] { built = build(); });
        if (!built)
            failure = "enrollment failed: " + said;
    }
    ~Enrolled()
    {
        if (spk != nullptr)
            Speaker_destroy(spk);
        freeFastSearch(decoder);
        while (genderList != nullptr) {
            objectListNode *next = genderList->next;
            objectDestroy(session, genderList->object);
            qhvFree(genderList);
            genderList = next;
        }
    }

    bool build()
    {
        if (!enroll() || !adapt() || !addAntiData() || !addFeatsDB() || !addGender())
            return false;
        // A slot the keep-best rule opened that no frames were stored in, and the current utterance loaded back.
        const uint16_t user = Speaker_findSubjectIdx(spk, kUser);
        return addRecordingSlot(spk->subjects, user, kEmptySlotScore, 0) >= 0 &&
               Speaker_copyTrainingDataToFeatBuf(spk, kUser, 0) == 1;
    }

    // Two renderings of the word by a voice the model never heard, quiet around them, enrolled with its own
    // pronunciation; the anti-speaker subject gets frames from outside the speech and from the built-in table.
    bool enroll()
    {
        std::vector<speech_render::Samples> waves;
        for (const int speed : {160, 145}) {
            const speech_render::Samples &x = speech_render::render("en-us+f2", "banana", kRate, speed, 50);
            const speech_render::Range v = speech_render::voiced(x, kRate);
            speech_render::Samples y(size_t(0.4 * kRate), 0);
            y.insert(y.end(), x.begin() + std::ptrdiff_t(v.begin), x.begin() + std::ptrdiff_t(v.end));
            y.resize(y.size() + size_t(0.4 * kRate), 0);
            waves.push_back(speech_render::mixNoise(y, speech_render::Noise::White, 45.0, uint32_t(speed)));
        }
        std::vector<const int16_t *> pointers;
        std::vector<uint32_t> lengths;
        for (const auto &w : waves) {
            pointers.push_back(w.data());
            lengths.push_back(uint32_t(w.size()));
        }
        const char *prons[1] = {"b a# n a n @"};
        uint32_t summary = 0;
        std::vector<uint32_t> flags(waves.size(), 0);
        char *chosen = Speaker_selectBestPronAndStore(
            spk, kUser, kAnti, 60, uint16_t(waves.size()), pointers.data(), lengths.data(), nullptr, nullptr, 1,
            prons, mfcc, names, net, 0, 0, 1, 1, 2, 30, 50, 0, nullptr, nullptr, 0, 0, 0, 0, 0, &summary,
            flags.data(), 0.5f, 0.05f, 1024.0f);
        dbFree(chosen);
        return chosen != nullptr;
    }

    // The user's network and anti network, feature mask and ignore list.
    bool adapt()
    {
        return Speaker_adaptNet(spk, kUser, names, net, 0, nullptr, 10, 0, 1, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, 0.05f, 0.0f) == 1;
    }

    const spkrSubject &user() const { return spk->subjects[Speaker_findSubjectIdx(spk, kUser)]; }

    // Frame f of the user's first recording (its feature values, after the category).
    const int16_t *recordedFrame(uint32_t f) const { return user().recordings[0].data + size_t(f) * (kDim + 1) + 1; }

    // Entries of three categories in both context types, pause frames listed as ignored, and a tie.
    bool addAntiData()
    {
        const char *ignore[1] = {".pau"};
        const uint16_t pause = outputOf(names, ".pau");
        for (uint32_t k = 0; k < 6; ++k) {
            std::vector<const uint16_t *> vectors;
            for (uint32_t v = 0; v <= k % 3; ++v)
                vectors.push_back(reinterpret_cast<const uint16_t *>(recordedFrame(k * 3 + v)));
            const uint16_t category = uint16_t(10 + k / 2);
            const uint16_t type = k % 2 == 0 ? uint16_t(-1) : uint16_t(1);
            if (Speaker_addToAntiDataModel(spk, names, category, type, uint16_t(k), uint16_t(k + 1), ignore, 1,
                                           vectors.data(), uint16_t(vectors.size()), kDim) != 1)
                return false;
        }
        const uint16_t *one[1] = {reinterpret_cast<const uint16_t *>(recordedFrame(0))};
        const uint16_t from[1] = {13}, to[1] = {10};
        return Speaker_addToAntiDataModel(spk, names, pause, 1, 0, 0, ignore, 1, one, 1, kDim) == 1 &&
               Speaker_addAntiTies(spk, 1, from, to) == 1;
    }

    // The user's first recording as a file of the database, one segment per run of a category, and the
    // database's per-entry arrays filled.
    bool addFeatsDB()
    {
        const speakerVecShort &rec = user().recordings[0];
        const uint32_t frames = rec.count / (kDim + 1);
        std::vector<const int16_t *> rows;
        std::vector<int16_t> cats;
        std::vector<uint32_t> pos;
        for (uint32_t f = 0; f < frames; ++f) {
            rows.push_back(recordedFrame(f));
            const int16_t cat = rec.data[size_t(f) * (kDim + 1)];
            if (cats.empty() || cats.back() != cat) {
                cats.push_back(cat);
                pos.push_back(f);
            }
        }
        spk->featsDB = featsDBCreate(names);
        spk->nFeatsDB = 1;
        if (spk->featsDB == nullptr || frames == 0 ||
            Speaker_addFileToFeatsDB(spk->featsDB, rows.data(), frames, int16_t(kDim), cats.data(), pos.data(),
                                     int16_t(cats.size())) != 1)
            return false;
        speakerFeatsDB &db = *spk->featsDB;
        db.f11 = 2;
        db.f12 = static_cast<int16_t *>(dbMalloc(2 * sizeof(int16_t)));
        db.f13 = static_cast<int16_t *>(dbMalloc(2 * sizeof(int16_t)));
        db.f14 = 1;
        db.f15 = static_cast<int16_t *>(dbMalloc(sizeof(int16_t)));
        db.f12[0] = 3, db.f12[1] = -4, db.f13[0] = 5, db.f13[1] = 6, db.f15[0] = -7;
        return true;
    }

    bool addGender()
    {
        const containerDescriptor *type = typeOf("speaker/sfa1");
        for (objectListNode *n = genderList; n != nullptr; n = n->next)
            if (n->object->type == type)
                spk->sfa = static_cast<sfa *>(containerDeepCopy(session, type, n->object->instance));
        spk->nSfa = spk->sfa != nullptr ? 1 : 0;
        return spk->sfa != nullptr;
    }
};

const Enrolled &enrolled()
{
    static Enrolled e;
    return e;
}

// What a speaker object gives the calls that read it, to compare before and after the other object is released:
// the gender decision over the current utterance, anti-speaker frames, a chunk of the feature database, the user's
// networks on a recorded frame, and a recording made the current utterance again and read back.
struct Readings {
    float gender = -1.0f;
    std::vector<int16_t> anti, chunk, scores, utterance;

    bool operator==(const Readings &) const = default;
};

void appendRows(std::vector<int16_t> &to, int16_t **rows, uint32_t count, uint16_t dim)
{
    if (rows == nullptr)
        return;
    for (uint32_t r = 0; r < count; ++r)
        to.insert(to.end(), rows[r], rows[r] + dim);
    dbFree(rows[0]);
    dbFree(rows);
}

Readings readingsOf(Speaker *spk)
{
    const Enrolled &e = enrolled();
    Readings out;
    const std::string said = stdoutOf([&] {
        Speaker_gender(spk, e.decoder, &out.gender);
        int16_t **rows = nullptr;
        uint32_t count = 0;
        uint16_t dim = 0;
        if (Speaker_findAntiData(spk, 0, 11, 2, 3, 8, &rows, &count, &dim, nullptr) == 1)
            appendRows(out.anti, rows, count, dim);
        if (getFeatsDB(spk->featsDB, 0, 1, &rows, &count, &dim) == 1)
            appendRows(out.chunk, rows, count, dim);
        const spkrSubject &user = spk->subjects[Speaker_findSubjectIdx(spk, kUser)];
        for (const cnnC *net : {user.net, user.antiNet}) {
            cnnScorer *scorer = cnnInit(net);
            if (scorer == nullptr)
                continue;
            std::vector<int16_t> scores(net->sizes[2]);
            cnnScoreFrame(scorer, user.recordings[1].data + 1, scores.data(), nullptr);
            out.scores.insert(out.scores.end(), scores.begin(), scores.end());
            cnnFreeBuffers(scorer);
        }
        if (Speaker_copyTrainingDataToFeatBuf(spk, kUser, 1) == 1 &&
            (rows = Speaker_linearizeData(spk, &count, &dim)) != nullptr)
            appendRows(out.utterance, rows, count, dim);
    });
    EXPECT_FALSE(out.anti.empty() || out.chunk.empty() || out.scores.empty() || out.utterance.empty()) << said;
    return out;
}

using CopyCall = Speaker *(*)(const Speaker *);
struct CopyCase {
    const char *name;
    CopyCall copy;
};
const CopyCase kCopies[] = {{"copySpeaker", copySpeaker}, {"copySpeakerAlt", copySpeakerAlt}};

// The blocks an object owns, to check that a copy shares none of them with its source.
std::set<const void *> blocksOf(const Speaker *spk)
{
    std::set<const void *> b = {spk->featBuf, spk->featRows, spk->modList, spk->subjects, spk->antiData, spk->sfa,
                                spk->featsDB};
    for (uint32_t k = 0; k < spk->nModList; ++k)
        b.insert({spk->modList[k].begin, spk->modList[k].end, spk->modList[k].category, spk->modList[k].score});
    for (uint32_t s = 0; s < spk->nSubjects; ++s) {
        const spkrSubject &j = spk->subjects[s];
        b.insert({j.recordings, j.net, j.antiNet, j.featMask, j.ignoreCats});
        for (uint32_t r = 0; r < j.nRecordings; ++r)
            b.insert(j.recordings[r].data);
        for (const cnnC *n : {j.net, j.antiNet})
            if (n != nullptr)
                b.insert({n->sigmoidTable, n->logSigmoidTable, n->rowScales, n->weights});
    }
    if (spk->antiData != nullptr) {
        const speakerAntiData &a = *spk->antiData;
        b.insert({a.vecs, a.entryCat, a.entryType, a.entryLeft, a.entryRight, a.entryFirst, a.entryLast, a.catList,
                  a.catFirst, a.catLast, a.tieFrom, a.tieTo, a.ignored});
        for (uint32_t v = 0; v < a.nVecs; ++v)
            b.insert(a.vecs[v].values);
    }
    if (spk->sfa != nullptr)
        b.insert({spk->sfa->proj, spk->sfa->mean, spk->sfa->work, spk->sfa->classes});
    if (spk->featsDB != nullptr) {
        const speakerFeatsDB &d = *spk->featsDB;
        b.insert({d.files, d.catIds, d.idx, d.catIdx, d.f12, d.f13, d.f15});
        for (uint32_t f = 0; f < d.nFiles; ++f)
            b.insert({d.files[f].values, d.files[f].rows});
    }
    b.erase(nullptr);
    return b;
}

TEST(SpeakerCopies, EnrolledSpeakerHasEveryPartACopyMustCarry)
{
    const Enrolled &e = enrolled();
    ASSERT_TRUE(e.failure.empty()) << e.failure;
    const Speaker &s = *e.spk;
    ASSERT_EQ(s.nSubjects, 2);
    const spkrSubject &user = e.user();
    EXPECT_TRUE(user.nNet == 1 && user.nAntiNet == 1 && user.adapted == 1);
    EXPECT_GT(user.featMaskLen, 0);
    EXPECT_GT(user.nIgnoreCats, 0);
    ASSERT_EQ(user.nRecordings, 3u);
    EXPECT_TRUE(user.recordings[2].data == nullptr && user.recordings[2].score == kEmptySlotScore);
    EXPECT_GT(s.subjects[Speaker_findSubjectIdx(&s, kAnti)].nRecordings, 0u);
    EXPECT_TRUE(s.nModList == 1 && s.modList->count > 1);
    ASSERT_TRUE(s.nAntiData == 1 && s.antiData != nullptr);
    EXPECT_TRUE(s.antiData->nEntries == 6 && s.antiData->nCats == 3 && s.antiData->nTies == 1 &&
                s.antiData->nIgnored == 1);
    EXPECT_TRUE(s.nSfa == 1 && s.nFeatsDB == 1 && s.featsDB->nFiles == 1 && s.featsDB->nCats > 1);
}

TEST(SpeakerCopies, CopiesStoreAsTheSourceAndShareNoBlock)
{
    const Enrolled &e = enrolled();
    ASSERT_TRUE(e.failure.empty()) << e.failure;
    const std::vector<uint8_t> source = encoded(kSpeakerType, e.spk);
    ASSERT_FALSE(source.empty());
    const std::set<const void *> sourceBlocks = blocksOf(e.spk);
    for (const CopyCase &c : kCopies) {
        SCOPED_TRACE(c.name);
        SpeakerPtr copy(c.copy(e.spk));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(encoded(kSpeakerType, copy.get()) == source);
        for (const void *block : blocksOf(copy.get()))
            EXPECT_EQ(sourceBlocks.count(block), 0u);
        // The row view is the copy's own, over its own buffer.
        for (int32_t r = 0; r < copy->featBufLen; ++r)
            ASSERT_EQ(copy->featRows[r], copy->featBuf + size_t(r) * kDim) << "row " << r;

        // Changing the copy leaves the source as it was.
        copy->featBuf[0] = int16_t(~copy->featBuf[0]);
        copy->antiData->vecs[0].values[0] = int16_t(~copy->antiData->vecs[0].values[0]);
        ASSERT_EQ(Speaker_reset(copy.get(), kUser), 1);
        ASSERT_EQ(Speaker_removeSubject(copy.get(), kAnti), 1);
        EXPECT_TRUE(encoded(kSpeakerType, e.spk) == source);
    }
    for (uint32_t s = 0; s < e.spk->nSubjects; ++s) {
        SCOPED_TRACE("subject " + std::to_string(s));
        const spkrSubject &from = e.spk->subjects[s];
        SubjectPtr copy(copySubject(&from));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(encoded(kSubjectType, copy.get()) == encoded(kSubjectType, &from));
        std::set<const void *> fromBlocks = {from.recordings, from.net, from.antiNet, from.featMask, from.ignoreCats};
        for (uint32_t r = 0; r < from.nRecordings; ++r)
            fromBlocks.insert(from.recordings[r].data);
        fromBlocks.erase(nullptr);
        for (const void *block : {static_cast<const void *>(copy->recordings), static_cast<const void *>(copy->net),
                                  static_cast<const void *>(copy->antiNet), static_cast<const void *>(copy->featMask),
                                  static_cast<const void *>(copy->ignoreCats)})
            EXPECT_EQ(fromBlocks.count(block), 0u);
        for (uint32_t r = 0; r < copy->nRecordings; ++r)
            EXPECT_EQ(fromBlocks.count(copy->recordings[r].data), 0u);
    }
}

TEST(SpeakerCopies, EitherSideStaysUsableWhenTheOtherIsReleased)
{
    const Enrolled &e = enrolled();
    ASSERT_TRUE(e.failure.empty()) << e.failure;
    for (const CopyCase &c : kCopies)
        for (const bool releaseSource : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (releaseSource ? ", source released" : ", copy released"));
            // The source is the enrolled speaker as a stored object reads back, which owns its blocks.
            SpeakerPtr source(static_cast<Speaker *>(containerDeepCopy(nullptr, typeOf(kSpeakerType), e.spk)));
            ASSERT_NE(source, nullptr);
            SpeakerPtr copy(c.copy(source.get()));
            ASSERT_NE(copy, nullptr);
            SpeakerPtr &kept = releaseSource ? copy : source;
            // Reading loads a recording as the current utterance, so the stored form is taken after it.
            const Readings before = readingsOf(kept.get());
            const std::vector<uint8_t> stored = encoded(kSpeakerType, kept.get());
            (releaseSource ? source : copy).reset();
            EXPECT_TRUE(readingsOf(kept.get()) == before);
            EXPECT_TRUE(encoded(kSpeakerType, kept.get()) == stored);
        }
}

TEST(SpeakerCopies, SlotWithoutFramesKeepsItsCountTimeAndScore)
{
    // Slots as the keep-best rule leaves them: one never filled, one that says it holds values it has not got, one
    // whose block holds nothing, and one with frames.
    struct Slot {
        uint32_t count;
        bool block;
        int16_t score;
    };
    const Slot slots[] = {{0, false, 77}, {80, false, -3}, {0, true, 12}, {3, true, 5}};
    spkrSubject from{};
    from.id = 4;
    from.maxRecordings = 8;
    from.nRecordings = uint32_t(std::size(slots));
    from.recordings = static_cast<speakerVecShort *>(dbMalloc(sizeof(slots) / sizeof(Slot) * sizeof(speakerVecShort)));
    for (uint32_t k = 0; k < from.nRecordings; ++k) {
        speakerVecShort &r = from.recordings[k];
        r = speakerVecShort{slots[k].count, nullptr, int32_t(1700000000 + k), slots[k].score};
        if (slots[k].block) {
            r.data = static_cast<int16_t *>(dbMalloc(3 * sizeof(int16_t)));
            r.data[0] = 9, r.data[1] = -9, r.data[2] = 99;
        }
    }
    SubjectPtr copy(copySubject(&from));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->id, 4);
    EXPECT_EQ(copy->maxRecordings, 8);
    ASSERT_EQ(copy->nRecordings, from.nRecordings);
    for (uint32_t k = 0; k < from.nRecordings; ++k) {
        SCOPED_TRACE("slot " + std::to_string(k));
        const speakerVecShort &r = copy->recordings[k];
        EXPECT_EQ(r.count, slots[k].count);
        EXPECT_EQ(r.score, slots[k].score);
        EXPECT_EQ(r.time, int32_t(1700000000 + k));
        if (slots[k].block && slots[k].count > 0) {
            ASSERT_NE(r.data, nullptr);
            EXPECT_NE(r.data, from.recordings[k].data);
            EXPECT_EQ(std::vector<int16_t>(r.data, r.data + 3), (std::vector<int16_t>{9, -9, 99}));
        } else {
            EXPECT_EQ(r.data, nullptr);
        }
    }
    for (uint32_t k = 0; k < from.nRecordings; ++k)
        dbFree(from.recordings[k].data);
    dbFree(from.recordings);
    EXPECT_EQ(copySubject(nullptr), nullptr);
}

TEST(SpeakerCopies, ObjectWithoutSubjectsOrStoresCopiesItsCounts)
{
    SpeakerPtr bare(Speaker_create(5, 3, 20, 10, 13));
    ASSERT_NE(bare, nullptr);
    ASSERT_EQ(Speaker_removeSubject(bare.get(), 5), 1);
    ASSERT_EQ(bare->subjects, nullptr);
    const std::vector<uint8_t> source = encoded(kSpeakerType, bare.get());
    ASSERT_FALSE(source.empty());
    for (const CopyCase &c : kCopies) {
        SCOPED_TRACE(c.name);
        SpeakerPtr copy(c.copy(bare.get()));
        ASSERT_NE(copy, nullptr);
        EXPECT_TRUE(copy->nSubjects == 0 && copy->nAntiData == 0 && copy->nSfa == 0 && copy->nFeatsDB == 0 &&
                    copy->nModList == 0);
        EXPECT_TRUE(copy->subjects == nullptr && copy->antiData == nullptr && copy->sfa == nullptr &&
                    copy->featsDB == nullptr && copy->modList == nullptr);
        EXPECT_EQ(copy->featBufLen, 400);
        EXPECT_EQ(copy->maxRecordings, 3);
        EXPECT_TRUE(encoded(kSpeakerType, copy.get()) == source);
        EXPECT_EQ(c.copy(nullptr), nullptr);
    }
}

// A row view over a ring whose sizes disagree would point outside the copied buffer: such an object is not copied.
TEST(SpeakerCopies, RingWhoseSizesDisagreeIsNotCopied)
{
    struct Damage {
        const char *what;
        void (*apply)(Speaker &);
    };
    const Damage damages[] = {
        {"more frames than values", [](Speaker &s) { s.featBufLen += 1; }},
        {"wider frames than values", [](Speaker &s) { s.featDim = int16_t(s.featDim + 1); }},
        {"fewer values than frames", [](Speaker &s) { s.bufValues -= 1; }},
    };
    for (const Damage &d : damages)
        for (const CopyCase &c : kCopies) {
            SCOPED_TRACE(std::string(c.name) + ": " + d.what);
            SpeakerPtr spk(Speaker_create(5, 3, 20, 10, 13));
            ASSERT_NE(spk, nullptr);
            const Speaker sound = *spk;
            d.apply(*spk);
            Speaker *copy = nullptr;
            const std::string said = stdoutOf([&] { copy = c.copy(spk.get()); });
            EXPECT_EQ(copy, nullptr);
            EXPECT_NE(said.find("feature buffer of speaker object is inconsistent"), std::string::npos) << said;
            if (copy != nullptr)
                Speaker_destroy(copy);
            *spk = sound;
        }
}

} // namespace copy_test
