// The anti-speaker data and the feature database: building them, compressing, restricting, the context rules of
// the anti-speaker lookup, chunks of stored files, segment lookups with their substitutes and checksum, words
// assembled from stored segments, records that lie about their indexes, and every record through an object file.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include "Recognizer/ObjectFileRoundTrip.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/SearchFixtures.h"
#include "Recognizer/Speaker/Speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace anti_data_test {

using object_file_round_trip::throughObjectFile;

// These tests drive the speaker's anti-speaker record and its feature database through their
// public calls. They check the frames each call returns and the exact text it prints to standard
// output. Helpers build a speaker, add entries from tagged vectors of kDim values, and run lookups
// with stdout captured. Each lookup's row block is copied into plain vectors before it is freed,
// so a frame's tag shows which entry or segment served it. TinyNames supplies a three-phone names
// object whose unit numbers follow a fixed rule, and DBSpeaker and DrawSpeaker lay stored files
// over it. The draw tests recompute each random segment choice from the same generator the
// database seeds.
constexpr int16_t kDim = 3;

// Deleter that lets SpeakerPtr release a speaker through Speaker_destroy when the pointer leaves
// scope.
struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};
using SpeakerPtr = std::unique_ptr<Speaker, SpeakerRelease>;

// Each test gets a fresh speaker, so no anti-speaker record, recording or database carries over
// between tests. A new speaker has no anti-speaker record until addEntry builds one, as the bare
// speaker further down shows.
SpeakerPtr newSpeaker()
{
    return SpeakerPtr(Speaker_create(1, 4, 10, 10, kDim));
}

using Frames = std::vector<std::vector<int16_t>>;

// Takes frames handed out as rows into one block, and frees them.
Frames take(int16_t **rows, uint32_t count, uint16_t dim)
{
    Frames out;
    // Each row is copied as dim values, with count and dim coming from the call that filled rows.
    // A dimension of zero therefore gives empty frames, which tags() marks with -999.
    for (uint32_t r = 0; r < count; ++r)
        out.emplace_back(rows[r], rows[r] + dim);
    // rows[0] is the start of the single block holding every frame's values, so it is freed once
    // here rather than row by row. The guard skips it when the lookup handed back no rows at all.
    if (rows != nullptr)
        dbFree(rows[0]);
    dbFree(rows);
    return out;
}

// A frame whose values all carry the tag, so a frame shows where it came from.
std::vector<uint16_t> vec(int16_t tag)
{
    // Values are stored as uint16_t, so a negative tag wraps here and reads back as the same
    // int16_t. The altered vector with -3 and -4096 in the compression test relies on this.
    return std::vector<uint16_t>(kDim, uint16_t(tag));
}

// Adds one entry of category cat and returns the library's status, which is 1 on success and 0 on
// refusal in the tests below. type, left and right pass through uint16_t, so -1 arrives as 65535.
// An empty ignore list goes in as a null pointer with count 0, and names is only needed when
// phones are to be ignored.
int32_t addEntry(Speaker *spk, uint16_t cat, int16_t type, int16_t left, int16_t right,
                 const std::vector<std::vector<uint16_t>> &vectors, const nnNames *names = nullptr,
                 std::vector<const char *> ignore = {})
{
    // ptrs borrows each vector's data, so the vectors must outlive the call. The pointer array is
    // passed with its count and the shared dimension kDim.
    std::vector<const uint16_t *> ptrs;
    for (const auto &v : vectors)
        ptrs.push_back(v.data());
    return Speaker_addToAntiDataModel(spk, names, cat, uint16_t(type), uint16_t(left), uint16_t(right),
                                      ignore.empty() ? nullptr : ignore.data(), uint16_t(ignore.size()), ptrs.data(),
                                      uint16_t(ptrs.size()), uint16_t(kDim));
}

// Result of one lookup. ok is the call's status, frames is a copy of the rows it returned, and
// said is everything it printed meanwhile, so error text can be compared exactly.
struct Lookup {
    int32_t ok;
    Frames frames;
    std::string said;
};

// Runs Speaker_findAntiData for one category and left/right context, where -1 stands for no
// context, then copies and frees the rows. maxEntries caps how many entries may match. entryStart,
// when given, receives the first frame of each matching entry, and the tests pass an array of 8
// for it.
Lookup find(Speaker *spk, int16_t cat, int16_t left, int16_t right, uint32_t maxEntries = 8,
            uint32_t *entryStart = nullptr)
{
    // rows, n and dim start empty, so take() still copes when a refused lookup writes nothing
    // back.
    int16_t **rows = nullptr;
    uint32_t n = 0;
    uint16_t dim = 0;
    testing::internal::CaptureStdout();
    const int32_t ok = Speaker_findAntiData(spk, 0, cat, left, right, maxEntries, &rows, &n, &dim, entryStart);
    Lookup out{ok, take(rows, n, dim), testing::internal::GetCapturedStdout()};
    return out;
}

// Tags of the frames, one per frame (every value of a frame carries it).
std::vector<int> tags(const Frames &frames)
{
    std::vector<int> out;
    for (const auto &f : frames)
        out.push_back(f.empty() ? -999 : f[0]);
    return out;
}

// A small names object: phones ".pau", "a" and "b", each with a left map (one unit per left phone), its own unit and
// a right map (one unit per right phone). Unit of phone p: own 10p, left map 10p + 1 + l, right map 10p + 5 + r.
struct TinyNames {
    // The three names sit at offsets 0, 5 and 7, each followed by its terminating zero. The
    // explicit length 9 keeps the embedded zeros, where a C-string constructor would stop at the
    // first one.
    std::string text = std::string(".pau\0a\0b\0", 9);
    // maps[p][0] is phone p's left map and maps[p][1] its right map. For "a" (p = 1) these are
    // {11, 12, 13} and {15, 16, 17}.
    std::vector<uint16_t> maps[3][2];
    std::vector<nnNamesEntry> entries;
    nnNames names{};
    // names points into entries, and entries point into maps and text, all members of this object.
    // A TinyNames must therefore stay where it was built, because a copy's names would still point
    // at the original's arrays.
    TinyNames()
    {
        const int32_t offsets[3] = {0, 5, 7};
        entries.resize(3);
        for (uint16_t p = 0; p < 3; ++p) {
            for (uint16_t c = 0; c < 3; ++c) {
                maps[p][0].push_back(uint16_t(10 * p + 1 + c));
                maps[p][1].push_back(uint16_t(10 * p + 5 + c));
            }
            nnNamesEntry &e = entries[p];
            e = nnNamesEntry{};
            e.countA = 3;
            e.countB = 3;
            e.value0 = uint16_t(10 * p);
            // nameOffset picks the phone's name out of text using the offsets above.
            e.nameOffset = offsets[p];
            e.arrayA = maps[p][0].data();
            e.arrayB = maps[p][1].data();
        }
        names.entryCount = 3;
        names.entries = entries.data();
        names.textALength = uint32_t(text.size());
        names.textA = reinterpret_cast<uint8_t *>(text.data());
        names.firstAliasId = 40;
    }
};

TEST(AntiData, CompressKeepsTheMiddleVectorOfEachEntryThroughTheQ12Scale)
{
    SpeakerPtr spk = newSpeaker();
    std::vector<std::vector<uint16_t>> first;
    for (int16_t v = 0; v <= 3; ++v)
        first.push_back(vec(int16_t(100 + v)));
    ASSERT_EQ(1, addEntry(spk.get(), 7, -1, 2, 3, first)); // vectors 0..3
    std::vector<std::vector<uint16_t>> second;
    for (int16_t v = 4; v <= 9; ++v)
        second.push_back(vec(int16_t(100 + v)));
    second[2] = {uint16_t(int16_t(-3)), 5, uint16_t(int16_t(-4096))}; // vector 6
    ASSERT_EQ(1, addEntry(spk.get(), 7, 1, 4, 5, second)); // vectors 4..9
    ASSERT_EQ(1, addEntry(spk.get(), 8, 1, 0, 1, {vec(42)}));
    // Adds a tie from category 9 to category 8, which compression must carry over unchanged.
    ASSERT_EQ(1, Speaker_addAntiTies(spk.get(), 1, std::vector<uint16_t>{9}.data(), std::vector<uint16_t>{8}.data()));

    const speakerAntiData *old = spk->antiData;
    testing::internal::CaptureStdout();
    // compressAntiData builds a new record and leaves old in place. The dimension notice it prints
    // does not stop it.
    speakerAntiData *small = compressAntiData(old, nullptr);
    EXPECT_NE(std::string::npos,
              testing::internal::GetCapturedStdout().find("unexpected dimension: 3"));
    ASSERT_NE(nullptr, small);
    // Each entry keeps one vector, the middle one by index. Entry 0 spans vectors 0..3 and keeps 1
    // (tag 101). Entry 1 spans 4..9 and keeps (4 + 9) / 2 = 6, the altered vector. Entry 2 keeps
    // its only vector, 42.
    ASSERT_EQ(3u, small->nEntries);
    ASSERT_EQ(3u, small->nVecs);
    EXPECT_EQ(101, small->vecs[0].values[0]); // (0 + 3) / 2 = 1
    EXPECT_EQ(-2, small->vecs[1].values[0]);  // -3 rounds toward zero after adding one half
    EXPECT_EQ(5, small->vecs[1].values[1]);
    EXPECT_EQ(-4095, small->vecs[1].values[2]);
    EXPECT_EQ(42, small->vecs[2].values[0]);
    // With one vector each, entry e's first and last both become e, while type and contexts are
    // copied as they were.
    for (uint32_t e = 0; e < 3; ++e) {
        EXPECT_EQ(int32_t(e), small->entryFirst[e]);
        EXPECT_EQ(int32_t(e), small->entryLast[e]);
        EXPECT_EQ(old->entryType[e], small->entryType[e]);
        EXPECT_EQ(old->entryLeft[e], small->entryLeft[e]);
    }
    // Category 7 covers entries 0 and 1, so category 8 starts at entry 2.
    ASSERT_EQ(2u, small->nCats);
    EXPECT_EQ(7, small->catList[0]);
    EXPECT_EQ(1, small->catLast[0]);
    EXPECT_EQ(2, small->catFirst[1]);
    ASSERT_EQ(1u, small->nTies);
    EXPECT_EQ(9, small->tieFrom[0]);
    EXPECT_EQ(11u, old->nVecs); // the old record is left as it was

    // Compressed data refuses to be compressed again; lookups without both contexts find nothing in it, while an
    // exact pair still finds its single vector.
    small->compressed = 1;
    // With the flag set, a second compression is refused with the message below and returns null.
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, compressAntiData(small, nullptr));
    EXPECT_EQ("Error: compressAntiData called with compressed antiData object\n",
              testing::internal::GetCapturedStdout());
    // small is lent to a new speaker so the lookup can reach it through the speaker. Both antiData
    // and nAntiData are set for that.
    SpeakerPtr holder = newSpeaker();
    holder->antiData = small;
    holder->nAntiData = 1;
    EXPECT_TRUE(find(holder.get(), 7, 2, -1).frames.empty());
    EXPECT_TRUE(find(holder.get(), 7, -1, 5).frames.empty());
    // (4, 5) is entry 1's pair, and its kept vector begins with -2.
    EXPECT_EQ(std::vector<int>{-2}, tags(find(holder.get(), 7, 4, 5).frames));

    testing::internal::CaptureStdout();
    // A null record and a record with no entries are each refused with their own message.
    EXPECT_EQ(nullptr, compressAntiData(nullptr, nullptr));
    speakerAntiData empty{};
    EXPECT_EQ(nullptr, compressAntiData(&empty, nullptr));
    EXPECT_EQ("Error: compressAntiData called with NULL antiData object\n"
              "Error: compressAntiData called with object with no data\n",
              testing::internal::GetCapturedStdout());
}

TEST(AntiData, LookupsFollowTiesContextsAndTheIgnoredList)
{
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    // Category 11 gets three entries: a left-type entry (-1) on left 3 with two frames, a
    // right-type entry (1) on right 4, and a left-type entry on the pair (3, 9).
    ASSERT_EQ(1, addEntry(spk.get(), 11, -1, 3, 0, {vec(1), vec(2)}));
    ASSERT_EQ(1, addEntry(spk.get(), 11, 1, 0, 4, {vec(3)}));
    ASSERT_EQ(1, addEntry(spk.get(), 11, -1, 3, 9, {vec(4)}));
    ASSERT_EQ(1, addEntry(spk.get(), 12, -1, 5, 6, {vec(5)}));
    // Category 20 is phone "b"'s own unit: named in the ignore list, it is listed as ignored and stores nothing.
    ASSERT_EQ(1, addEntry(spk.get(), 20, -1, 0, 0, {vec(6)}, &tiny.names, {"x", "b"}));
    // Ignoring "b" a second time still leaves one ignored category, so a repeat adds nothing. The
    // unknown name "x" above did not make that call fail.
    ASSERT_EQ(1, addEntry(spk.get(), 20, -1, 0, 0, {vec(6)}, &tiny.names, {"b"}));
    ASSERT_EQ(1u, spk->antiData->nIgnored);
    // Five vectors are stored, tagged 1 to 5. The ignored entry's vector 6 was never stored.
    EXPECT_EQ(5u, spk->antiData->nVecs);
    // Category 13 has no entries of its own and is served through its tie to 12.
    ASSERT_EQ(1, Speaker_addAntiTies(spk.get(), 1, std::vector<uint16_t>{13}.data(),
                                     std::vector<uint16_t>{12}.data()));
    // Receives the first frame of each matched entry, sized for the default cap of 8.
    uint32_t starts[8] = {};

    // Each case gives the expected status, frame tags and printed text. Tags come back in entry
    // order, and an empty list with status 1 is a successful lookup that matched nothing.
    struct Case {
        const char *what;
        int16_t cat, left, right;
        uint32_t maxEntries;
        int32_t ok;
        std::vector<int> tags;
        const char *said;
    } cases[] = {
        {"left context counts for left-type entries", 11, 3, -1, 8, 1, {1, 2, 4}, ""},
        {"right context counts for right-type entries", 11, -1, 4, 8, 1, {3}, ""},
        {"both contexts must match the pair", 11, 3, 9, 8, 1, {4}, ""},
        {"no entry with that pair", 11, 3, 4, 8, 1, {}, ""},
        {"tied category served by its target", 13, 5, 6, 8, 1, {5}, ""},
        {"ignored category: no frames, success", 20, 1, 1, 8, 1, {}, ""},
        {"unknown category", 99, -1, -1, 8, 0, {}, "Error: can't find category 99 in anti-speaker data\n"},
        {"more matches than wanted", 11, 3, -1, 1, 0, {}, "ERROR: bFrIdx = 2, want = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // maxEntries counts matching entries, not frames. In the last case 3 frames come from 2
        // entries, and a cap of 1 fails the whole lookup with no frames.
        const Lookup got = find(spk.get(), c.cat, c.left, c.right, c.maxEntries, starts);
        EXPECT_EQ(c.ok, got.ok);
        EXPECT_EQ(c.tags, tags(got.frames));
        EXPECT_EQ(c.said, got.said);
    }
    // Reruns the first case so that starts reflects it rather than the refused last case.
    find(spk.get(), 11, 3, -1, 8, starts);
    EXPECT_EQ(0u, starts[0]);
    EXPECT_EQ(2u, starts[1]); // the second matching entry begins after the first entry's two frames

    // A category may not reopen after another: its entries would fall inside the other's range.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, addEntry(spk.get(), 11, -1, 3, 0, {vec(7)}));
    // Only the refused status matters, so the printed text is discarded.
    testing::internal::GetCapturedStdout();

    testing::internal::CaptureStdout();
    // Both a null speaker and a speaker with no record are refused. Passing null out-pointers
    // relies on the refusal coming before anything is written back.
    EXPECT_EQ(0, Speaker_findAntiData(nullptr, 0, 11, 3, 0, 8, nullptr, nullptr, nullptr, nullptr));
    SpeakerPtr bare = newSpeaker();
    EXPECT_EQ(0, Speaker_findAntiData(bare.get(), 0, 11, 3, 0, 8, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(0, Speaker_addAntiTies(bare.get(), 0, nullptr, nullptr));
    // Ignoring phones needs names to find them, so with names null the add is refused even though
    // the speaker has no record yet.
    EXPECT_EQ(0, addEntry(bare.get(), 20, -1, 0, 0, {vec(6)}, nullptr, {"b"}));
    EXPECT_EQ("Error: Speaker_findAntiData called with NULL spkr object\n"
              "Error: Speaker_findAntiData called with NULL antiData object\n"
              "Error: Speaker_addAntiTies called with NULL antiData\n"
              "Error: Speaker_addToAntiDataModel() trying to ignore phonemes, but 'names' is NULL\n",
              testing::internal::GetCapturedStdout());
}

TEST(AntiData, RecordsThatPointOutsideThemselvesAreRefused)
{
    // Each case corrupts one field of an otherwise sound two-category record.
    struct Case {
        const char *what;
        void (*spoil)(speakerAntiData &);
    } cases[] = {
        {"entry vectors past the vectors", [](speakerAntiData &ad) { ad.entryLast[0] = int32_t(ad.nVecs); }},
        {"entry vectors backwards", [](speakerAntiData &ad) { ad.entryFirst[1] = ad.entryLast[1] + 1; }},
        {"category entries past the entries", [](speakerAntiData &ad) { ad.catFirst[1] = int32_t(ad.nEntries); }},
        {"a counted array missing", [](speakerAntiData &ad) {
             // The array is freed and nulled so the record's own release does not free it again,
             // while nEntries still counts entries it can no longer describe.
             dbFree(ad.entryType);
             ad.entryType = nullptr;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SpeakerPtr spk = newSpeaker();
        // Each case starts from a fresh record. Category 11 holds entry 0 with vectors 0-1, and
        // category 12 holds entry 1 with vector 2, so nVecs is 3 and nEntries is 2.
        ASSERT_EQ(1, addEntry(spk.get(), 11, -1, 3, 0, {vec(1), vec(2)}));
        ASSERT_EQ(1, addEntry(spk.get(), 12, -1, 3, 0, {vec(3)}));
        c.spoil(*spk->antiData);
        // Category 12 is looked up even when only entry 0 or category 11 was spoiled. The whole
        // record is checked first, so one bad field refuses every category.
        const Lookup got = find(spk.get(), 12, 3, -1);
        EXPECT_EQ(0, got.ok);
        EXPECT_EQ("Error: can't find data\n", got.said);
        testing::internal::CaptureStdout();
        // Compression and restriction apply the same checks, and here the record serves as its own
        // reference for restriction.
        EXPECT_EQ(nullptr, compressAntiData(spk->antiData, nullptr));
        EXPECT_EQ(nullptr, restrictAntiData(spk->antiData, spk->antiData));
        testing::internal::GetCapturedStdout();
    }
}

TEST(AntiData, RestrictionKeepsTheReferencesCategoriesWithTheirVectorsTiesAndIgnoredList)
{
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(1, addEntry(spk.get(), 11, -1, 3, 0, {vec(1), vec(2)}));
    ASSERT_EQ(1, addEntry(spk.get(), 12, -1, 3, 0, {vec(3)}));
    ASSERT_EQ(1, addEntry(spk.get(), 12, 1, 3, 4, {vec(4)}));
    ASSERT_EQ(1, addEntry(spk.get(), 13, -1, 3, 0, {vec(5)}));
    ASSERT_EQ(1, addEntry(spk.get(), 20, -1, 0, 0, {vec(6)}, &tiny.names, {"b"}));
    // Adds ties 12 -> 13 and 14 -> 13, where category 14 has no entries.
    ASSERT_EQ(1, Speaker_addAntiTies(spk.get(), 2, std::vector<uint16_t>{12, 14}.data(),
                                     std::vector<uint16_t>{13, 13}.data()));
    // The reference speaker names categories 13 and 12. Its own vectors play no part in what is
    // kept.
    SpeakerPtr ref = newSpeaker();
    ASSERT_EQ(1, addEntry(ref.get(), 13, -1, 0, 0, {vec(0)}));
    ASSERT_EQ(1, addEntry(ref.get(), 12, -1, 0, 0, {vec(0)}));

    // The result holds only source entries whose category appears in the reference, and ties and
    // ignored categories are filtered the same way.
    speakerAntiData *kept = restrictAntiData(spk->antiData, ref->antiData);
    ASSERT_NE(nullptr, kept);
    SpeakerPtr holder = newSpeaker();
    holder->antiData = kept;
    holder->nAntiData = 1;
    // Kept are the two entries of 12 and the one of 13, with vectors 3, 4 and 5. Category 11's
    // entry and its two vectors are gone.
    EXPECT_EQ(3u, kept->nEntries);
    EXPECT_EQ(3u, kept->nVecs);
    EXPECT_EQ(2u, kept->nCats);
    EXPECT_EQ(1u, kept->nTies); // 14 is not a reference category
    EXPECT_EQ(0u, kept->nIgnored);
    // Category 12 has its own entry on left 3 (tag 3), yet the tie wins and 13's vector 5 is
    // served.
    EXPECT_EQ(std::vector<int>{5}, tags(find(holder.get(), 12, 3, -1).frames)); // tied to 13
    EXPECT_EQ(0, find(holder.get(), 11, 3, -1).ok);
    EXPECT_EQ(std::vector<int>{5}, tags(find(holder.get(), 13, 3, -1).frames));
}

TEST(AntiData, SubjectsReceiveOneAntiRecordingPerWantedEntryWrappingRound)
{
    // Outputs named ".pau", "a" and "b": the pause gets no lookup, "a" has two context-free entries, "b" none.
    TinyNames tiny;
    // The outputs repeat the three names at the same offsets, and phoneValues gives each output's
    // offset into textB.
    const std::string outputs = std::string(".pau\0a\0b\0", 9);
    std::vector<int32_t> offsets = {0, 5, 7};
    tiny.names.textB = reinterpret_cast<uint8_t *>(const_cast<char *>(outputs.data()));
    tiny.names.textBLength = uint32_t(outputs.size());
    tiny.names.phoneValues = offsets.data();
    tiny.names.phoneCount = 3;
    tiny.names.firstAliasId = 3;
    SpeakerPtr spk = newSpeaker();
    // Category 1 gets a left-type entry with no left context, a right-type entry with no right
    // context, and one on left 4. Category numbers follow output positions here: "a" is output 1,
    // and "b" is looked up as category 2.
    ASSERT_EQ(1, addEntry(spk.get(), 1, -1, -1, 0, {vec(1), vec(2)}));
    ASSERT_EQ(1, addEntry(spk.get(), 1, 1, 7, -1, {vec(3)}));
    ASSERT_EQ(1, addEntry(spk.get(), 1, -1, 4, 0, {vec(9)})); // another left context: not context-free

    testing::internal::CaptureStdout();
    // The call targets subject ID 1 and asks for three recordings. "b" has no category 2 entries,
    // which is reported but does not fail the call.
    ASSERT_EQ(1, Speaker_addAntiData(spk.get(), nullptr, &tiny.names, 1, 3, 0));
    EXPECT_EQ("Error: can't find category 2 in anti-speaker data\n"
              "Error in Speaker_addAntiData(): no frames found for triplet NULL ->  b ->  NULL\n",
              testing::internal::GetCapturedStdout());
    const spkrSubject &subject = spk->subjects[0];
    ASSERT_EQ(3u, subject.nRecordings);
    // Each frame is stored as its category followed by its kDim values, so vec(1) of category 1
    // becomes 1,1,1,1. Recordings use the two context-free entries in turn and wrap: entry 0
    // (frames 1, 2), then entry 1 (frame 3), then entry 0 again.
    const std::vector<int16_t> want[3] = {{1, 1, 1, 1, 1, 2, 2, 2}, {1, 3, 3, 3}, {1, 1, 1, 1, 1, 2, 2, 2}};
    for (uint32_t j = 0; j < 3; ++j) {
        const speakerVecShort &rec = subject.recordings[j];
        // Anti recordings are added with score 0.
        EXPECT_EQ(0, rec.score);
        ASSERT_EQ(want[j].size(), rec.count) << "recording " << j;
        EXPECT_EQ(want[j], std::vector<int16_t>(rec.data, rec.data + rec.count)) << "recording " << j;
    }

    testing::internal::CaptureStdout();
    // Each of the following calls is refused and adds no recording, as the count check after them
    // confirms.
    EXPECT_EQ(0, Speaker_addAntiData(spk.get(), nullptr, &tiny.names, 1, 0, 1));
    // Subject 9 does not exist in this speaker.
    EXPECT_EQ(0, Speaker_addAntiData(spk.get(), nullptr, &tiny.names, 9, 2, 1));
    EXPECT_EQ(0, Speaker_addAntiData(spk.get(), nullptr, nullptr, 1, 2, 1));
    nnNames empty{};
    // A names object with no entries is refused as invalid, separately from the null one.
    EXPECT_EQ(0, Speaker_addAntiData(spk.get(), nullptr, &empty, 1, 2, 1));
    EXPECT_EQ("Error: 3 - 3 == 0 >= 0\n"
              "Error in Speaker_addAntiData(): can't find subject ID 9\n"
              "Error: Speaker_addAntiData called with null names obj\n"
              "Error: Speaker_addAntiData called with invalid namesObj\n",
              testing::internal::GetCapturedStdout());
    EXPECT_EQ(3u, subject.nRecordings);
}

TEST(AntiData, NetworkLookupsTakeEachStatesNeighboursFromTheStartSide)
{
    // Start state 3 (output 1) -> 2 (output 2) -> 1 (output 1) -> final state 0 (output 3): the lookups are
    // (-1, 1, 2), (1, 2, 1), (2, 1, 3) and (1, 3, -1), in that order.
    search_fixtures::NetBuilder b;
    for (uint16_t output : {3, 1, 2, 1})
        b.state(output);
    for (uint32_t s = 3; s > 0; --s)
        b.arc(s, s - 1);
    b.start(3, 0);
    b.final(0);
    // The net is released through freeSearchNet when the test ends.
    std::unique_ptr<searchfC, void (*)(searchfC *)> net(b.build(), freeSearchNet);
    ASSERT_NE(nullptr, net);
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    ASSERT_EQ(1, addEntry(spk.get(), 1, 1, 0, 2, {vec(10)}));   // right context 2 serves the start state
    ASSERT_EQ(1, addEntry(spk.get(), 1, -1, 2, 3, {vec(11)}));  // the pair (2, 3)
    // Category 2 has two entries on the same pair (1, 1). Recording 0 takes the first and
    // recording 1 the second, while the other states have one match each that both recordings
    // reuse.
    ASSERT_EQ(1, addEntry(spk.get(), 2, -1, 1, 1, {vec(20), vec(21)}));
    ASSERT_EQ(1, addEntry(spk.get(), 2, -1, 1, 1, {vec(22)}));
    ASSERT_EQ(1, addEntry(spk.get(), 3, -1, 1, 0, {vec(30)}));  // left context 1 serves the final state
    testing::internal::CaptureStdout();
    // The call asks for two recordings for subject 1. Every state finds frames, so nothing is
    // printed.
    ASSERT_EQ(1, Speaker_addAntiData(spk.get(), net.get(), &tiny.names, 1, 2, 0));
    EXPECT_EQ("", testing::internal::GetCapturedStdout());
    const spkrSubject &subject = spk->subjects[0];
    ASSERT_EQ(2u, subject.nRecordings);
    // Builds the expected layout: for each frame, one category value followed by the tag repeated
    // kDim times.
    auto frames = [](std::vector<std::pair<int16_t, int16_t>> list) {
        std::vector<int16_t> out;
        for (const auto &[cat, tag] : list)
            out.insert(out.end(), {cat, tag, tag, tag});
        return out;
    };
    // Recording 0 reads 10 | 20, 21 | 11 | 30, one entry per state along the path. Recording 1
    // differs only in category 2's frames.
    const std::vector<int16_t> want[2] = {frames({{1, 10}, {2, 20}, {2, 21}, {1, 11}, {3, 30}}),
                                          frames({{1, 10}, {2, 22}, {1, 11}, {3, 30}})};
    for (uint32_t j = 0; j < 2; ++j) {
        const speakerVecShort &rec = subject.recordings[j];
        EXPECT_EQ(want[j], std::vector<int16_t>(rec.data, rec.data + rec.count)) << "recording " << j;
    }
}

// ---- the feature database ----

struct DBRelease {
    // Deleter that releases a database through Speaker_destroyFeatDB.
    void operator()(speakerFeatsDB *db) const { Speaker_destroyFeatDB(db); }
};

// Adds a file of frames tagged first, first + 1, ... with the given segments.
int32_t addFile(speakerFeatsDB *db, uint32_t frames, int16_t first, std::vector<int16_t> cats,
                std::vector<uint32_t> pos)
{
    // values holds frames tagged first, first + 1, and so on, and rows borrows them for the call.
    // cats[k] is segment k's unit and pos[k] its first frame. The segment count is cats.size(), so
    // pos must be at least as long.
    std::vector<std::vector<int16_t>> values;
    std::vector<const int16_t *> rows;
    for (uint32_t f = 0; f < frames; ++f)
        values.emplace_back(kDim, int16_t(first + int16_t(f)));
    for (const auto &v : values)
        rows.push_back(v.data());
    // Returns 1 on success and 0 on refusal. A refused file adds nothing, as nFiles shows in the
    // test below.
    return Speaker_addFileToFeatsDB(db, rows.data(), frames, kDim, cats.data(), pos.data(), int16_t(cats.size()));
}

TEST(FeatsDB, ChunksSplitTheFilesInOrder)
{
    std::unique_ptr<speakerFeatsDB, DBRelease> db(featsDBCreate(nullptr));
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(1u, db->nIdx); // the opening sentinel
    for (int16_t k = 0; k < 10; ++k)
        ASSERT_EQ(1, addFile(db.get(), 2, int16_t(100 * k), {1}, {0}));
    // A file with no frames and no segments is accepted but not stored, so nFiles stays 10.
    EXPECT_EQ(1, addFile(db.get(), 0, 0, {}, {}));
    EXPECT_EQ(10u, db->nFiles);
    // Three chunks over ten files, in file order: the first two chunks get three files each and
    // the last gets the remaining four.
    const std::vector<int> want[3] = {{0, 1, 100, 101, 200, 201},
                                      {300, 301, 400, 401, 500, 501},
                                      {600, 601, 700, 701, 800, 801, 900, 901}};
    for (uint32_t c = 0; c < 3; ++c) {
        int16_t **rows = nullptr;
        uint32_t n = 0;
        uint16_t dim = 0;
        // getFeatsDB returns chunk c of 3 as one row block, which take() copies and frees.
        ASSERT_EQ(1, getFeatsDB(db.get(), c, 3, &rows, &n, &dim));
        EXPECT_EQ(kDim, dim);
        EXPECT_EQ(want[c], tags(take(rows, n, dim))) << "chunk " << c;
    }
    struct Case {
        uint32_t chunk, chunks;
        const char *said;
    } refused[] = {
        {3, 3, "Error: chunk index 3 >= number of chunks 3\n"},
        {0, 0, "Error: chunk index 0 >= number of chunks 0\n"},
        {0, 11, "Error: numChunks (11) is too large; DB allows max of 10\n"},
    };
    // The refusals cover a chunk index out of range, zero chunks, and more chunks than files.
    for (const Case &c : refused) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, getFeatsDB(db.get(), c.chunk, c.chunks, nullptr, nullptr, nullptr));
        EXPECT_EQ(c.said, testing::internal::GetCapturedStdout());
    }
    // File 4 lies in chunk 1 (files 3 to 5), so a mismatched dimension there fails that chunk. The
    // value is restored so later checks see a sound file.
    db->files[4].featDim = 2;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, getFeatsDB(db.get(), 1, 3, nullptr, nullptr, nullptr));
    EXPECT_EQ("Error: different dimensions in DB: 3 and 2\n", testing::internal::GetCapturedStdout());
    db->files[4].featDim = kDim;

    testing::internal::CaptureStdout();
    EXPECT_EQ(0, getFeatsDB(nullptr, 0, 1, nullptr, nullptr, nullptr));
    // With a null database the add is refused before its frames are read.
    EXPECT_EQ(0, addFile(nullptr, 2, 0, {1}, {0}));
    EXPECT_EQ(0, addFile(db.get(), 4, 0, {1, 2}, {2, 1})); // segments must rise inside the file
    // A segment must start inside its file, so frame 4 of a four-frame file is refused.
    EXPECT_EQ(0, addFile(db.get(), 4, 0, {1}, {4}));
    EXPECT_EQ(0, Speaker_destroyFeatDB(nullptr));
    EXPECT_EQ("Error: featsDB is NULL in getFeatsDB\n"
              "Error: featsDB is NULL in Speaker_addFileToFeatsDB\n"
              "Error: segment 1 starts at frame 1 of 4\n"
              "Error: segment 0 starts at frame 4 of 4\n"
              "Error: Speaker_destroyFeatDB called with NULL object\n",
              testing::internal::GetCapturedStdout());
    // None of the refused adds stored a file.
    EXPECT_EQ(10u, db->nFiles);
}

// A stored file may claim frames of dimension 0, which no value count contradicts: read as they stand they made
// rows for a billion frames out of a few hundred bytes.
TEST(FeatsDB, FramesWithoutADimensionAreRefused)
{
    std::unique_ptr<speakerFeatsDB, DBRelease> db(featsDBCreate(nullptr));
    ASSERT_NE(nullptr, db);
    ASSERT_EQ(1, addFile(db.get(), 2, 0, {1}, {0}));
    // f refers into the database's own file array, and kept is a plain copy of that entry, values
    // pointer included.
    speakerDBFeats &f = db->files[0];
    const speakerDBFeats kept = f;
    f.nFrames = 1 << 30;
    f.featDim = 0;
    f.nValues = 0;
    int16_t **rows = nullptr;
    // n starts non-zero so the test can show that the refusal resets it.
    uint32_t n = 7;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, getFeatsDB(db.get(), 0, 1, &rows, &n, nullptr));
    EXPECT_EQ("Error in getFeatsDB: 1073741824 frames of dimension 0\n", testing::internal::GetCapturedStdout());
    EXPECT_EQ(nullptr, rows);
    EXPECT_EQ(0u, n);
    // The entry is restored before the database is released, so the release sees the entry the
    // database built.
    f = kept;
}

// A speaker holding a database over the tiny names: file 0 has segments of units 0 (frames 0-2), 1 (3-4), 5 (5),
// file 1 one segment of unit 0 (frames 0-3, tagged 50..).
struct DBSpeaker {
    // tiny is declared before spk, so its names exist when the constructor builds the database
    // over them. Members are destroyed in reverse order, so tiny also outlives spk.
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    DBSpeaker()
    {
        // The database is attached by pointer and count, and both are set so Speaker_findDBData
        // can reach it.
        spk->featsDB = featsDBCreate(&tiny.names);
        spk->nFeatsDB = 1;
        addFile(spk->featsDB, 6, 0, {0, 1, 5}, {0, 3, 5});
        addFile(spk->featsDB, 4, 50, {0}, {0});
    }
    // Looks up unit cat with no left or right context through the speaker's database. It captures
    // stdout and copies the rows like the anti-data find above.
    Lookup find(int16_t cat)
    {
        int16_t **rows = nullptr;
        uint32_t n = 0;
        uint16_t dim = 0;
        testing::internal::CaptureStdout();
        const int32_t ok = Speaker_findDBData(spk.get(), &tiny.names, cat, -1, -1, &rows, &n, &dim);
        return Lookup{ok, take(rows, n, dim), testing::internal::GetCapturedStdout()};
    }
};

TEST(FeatsDB, SegmentLookupsDrawAStoredSegmentOrASubstituteAndCheckTheStamp)
{
    DBSpeaker s;
    const speakerFeatsDB &db = *s.spk->featsDB;
    EXPECT_EQ(2u, db.nFiles);
    EXPECT_EQ(3u, db.nCats);
    EXPECT_EQ(7u, db.nIdx); // sentinel, three segments, sentinel, one segment, sentinel
    // Unit 0 has two segments, one in each file.
    EXPECT_EQ(2u, db.catIdx[0].count);

    std::set<std::vector<int>> seen;
    // Forty draws let both of unit 0's segments appear. The set records which segments came out,
    // not how often.
    for (int k = 0; k < 40; ++k) {
        const int32_t before = s.spk->featsDB->seed;
        const Lookup got = s.find(0);
        ASSERT_EQ(1, got.ok);
        EXPECT_NE(before, s.spk->featsDB->seed); // each draw moves the seed on
        seen.insert(tags(got.frames));
    }
    // A draw serves a whole segment, either frames 0-2 of file 0 or 50-53 of file 1, never a mix
    // of the two.
    EXPECT_EQ((std::set<std::vector<int>>{{0, 1, 2}, {50, 51, 52, 53}}), seen);
    // Unit 5 has one stored segment of one frame.
    EXPECT_EQ(std::vector<int>{5}, tags(s.find(5).frames));

    // Unit 6 (phone ".pau"'s right map) is not stored: a substitute drawn from the same map is served instead.
    const Lookup sub = s.find(6);
    EXPECT_EQ(1, sub.ok) << sub.said;
    EXPECT_EQ(std::vector<int>{5}, tags(sub.frames)); // 5 is the only unit of that map stored
    // 35 is in no phone's own unit or map (the highest is 27, for "b"), so no substitute can be
    // found.
    const Lookup orphan = s.find(35);
    EXPECT_EQ(0, orphan.ok);
    EXPECT_EQ("Error: can't find phoneme corresponding to category 35\n", orphan.said);

    // Flipping one bit of the stored names stamp makes it disagree with the checksum of the names
    // passed in. The lookup is then refused, and the message names both values.
    s.spk->featsDB->namesStamp ^= 1;
    const Lookup stale = s.find(0);
    EXPECT_EQ(0, stale.ok);
    EXPECT_EQ("Error: Speaker_findDBData CRC mismatch: " + std::to_string(uint32_t(s.spk->featsDB->namesStamp)) +
                  " != " + std::to_string(namesCrcEx(&s.tiny.names)) + "\n",
              stale.said);
}

TEST(FeatsDB, LookupsRefuseIndexesThatLeadOutside)
{
    // Index layout: idx[1..3] are file 0's segments of units 0, 1 and 5, idx[4] is the sentinel
    // closing file 0, idx[5] is file 1's segment, and idx[6] is the last sentinel. catIdx[2] is
    // unit 5's list.
    struct Case {
        const char *what;
        void (*spoil)(speakerFeatsDB &);
    } cases[] = {
        {"category list past the index", [](speakerFeatsDB &db) { db.catIdx[2].list[0] = int32_t(db.nIdx); }},
        {"segment in a missing file", [](speakerFeatsDB &db) { db.idx[3].file = 7; }},
        {"segment past its file", [](speakerFeatsDB &db) { db.idx[4].pos = 9; }},
        {"segment ending before it starts", [](speakerFeatsDB &db) { db.idx[4].pos = 4; }},
        {"file values short of its frames", [](speakerFeatsDB &db) { db.files[0].nValues = 3; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DBSpeaker s;
        c.spoil(*s.spk->featsDB);
        // Every case is looked up through unit 5, whose segment idx[3] starts at frame 5. Moving
        // the closing sentinel's position to 9 or to 4 puts the segment's end past the six-frame
        // file or before its start.
        const Lookup got = s.find(5);
        EXPECT_EQ(0, got.ok);
        EXPECT_EQ("Error: can't find data\n", got.said);
    }
    DBSpeaker s;
    s.spk->featsDB->catIdx[2].list[0] = 1; // the list of unit 5 names a segment of unit 0
    const Lookup got = s.find(5);
    EXPECT_EQ(0, got.ok);
    // A list entry that is in range but names another unit's segment fails with a different
    // message from one that leads outside.
    EXPECT_EQ("Error in re-finding cat 5\n", got.said);
}

TEST(FeatsDB, GeneratedWordsAreTheStoredSegmentsInPronunciationOrder)
{
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    spk->featsDB = featsDBCreate(&tiny.names);
    spk->nFeatsDB = 1;
    // "a b": a between .pau and b gives units 11 (left map, .pau), 10, 17 (right map, b); b between a and .pau
    // gives 22, 20, 25. One file, each unit a segment of its own length, tagged by unit.
    const std::vector<int16_t> units = {20, 17, 11, 25, 10, 22};
    std::vector<std::vector<int16_t>> values;
    std::vector<uint32_t> pos;
    // Segment k starts where the previous one ended and lasts 1 + k % 3 frames. So unit 20 has 1
    // frame, 17 has 2, 11 has 3, 25 has 1, 10 has 2 and 22 has 3, twelve frames in all.
    for (size_t k = 0; k < units.size(); ++k) {
        pos.push_back(uint32_t(values.size()));
        for (int f = 0; f < 1 + int(k % 3); ++f)
            values.emplace_back(kDim, units[k]);
    }
    std::vector<const int16_t *> rows;
    for (const auto &v : values)
        rows.push_back(v.data());
    // The file lists units out of pronunciation order, so the generated word shows segments are
    // found by unit, not by place in the file.
    ASSERT_EQ(1, Speaker_addFileToFeatsDB(spk->featsDB, rows.data(), uint32_t(rows.size()), kDim, units.data(),
                                          pos.data(), int16_t(units.size())));
    int16_t **out = nullptr;
    uint32_t n = 0;
    uint16_t dim = 0;
    pathRecord *path = nullptr;
    // The spaces around and between phones are skipped. path receives one record per unit.
    ASSERT_EQ(1, Speaker_generateWord(spk.get(), &tiny.names, " a  b ", &out, &n, &dim, &path));
    // Frames come in unit order 11, 10, 17, 22, 20, 25, each segment at its full length: 3 + 2 + 2
    // + 3 + 1 + 1 = 12.
    EXPECT_EQ((std::vector<int>{11, 11, 11, 10, 10, 17, 17, 22, 22, 22, 20, 25}), tags(take(out, n, dim)));
    ASSERT_NE(nullptr, path);
    ASSERT_EQ(6u, path->count);
    const uint16_t ids[] = {11, 10, 17, 22, 20, 25};
    const uint16_t ends[] = {3, 5, 7, 10, 11, 12};
    // Each unit starts where the previous one ended, so the path tiles frames 0-12 without gaps.
    // For example, unit 17 spans 5 to 7.
    for (uint32_t k = 0; k < 6; ++k) {
        EXPECT_EQ(ids[k], path->id[k]);
        EXPECT_EQ(k > 0 ? ends[k - 1] : 0, path->startFrame[k]);
        EXPECT_EQ(ends[k], path->endFrame[k]);
    }
    freePathRecord(path);

    struct Case {
        Speaker *spk;
        const nnNames *names;
        const char *pronun;
        const char *said;
    } refused[] = {
        {nullptr, &tiny.names, "a", "Error: Speaker_generateWord called with NULL spkr object\n"},
        {spk.get(), nullptr, "a", "Error: Speaker_generateWord called with NULL names object\n"},
        {spk.get(), &tiny.names, nullptr, "Error: Speaker_generateWord called with NULL pronun string\n"},
        {spk.get(), &tiny.names, "", "Error: Speaker_generateWord called with zero-length pronun\n"},
        {spk.get(), &tiny.names, "a q", "Error: can't find phoneme 'q' in names obj\n"},
    };
    for (const Case &c : refused) {
        testing::internal::CaptureStdout();
        // The path out-pointer is null here, so refusals are checked without one.
        EXPECT_EQ(0, Speaker_generateWord(c.spk, c.names, c.pronun, &out, &n, &dim, nullptr));
        EXPECT_EQ(c.said, testing::internal::GetCapturedStdout());
        // out still holds the pointer from the successful call, already freed by take(). Seeing it
        // null shows that each refused call clears its output.
        EXPECT_EQ(nullptr, out);
    }
}

// Each segment lookup draws the first value of a generator seeded with the database's seed, serves the segment the
// value picks and keeps it as the next seed; the generator itself, created, drawn once and destroyed, is the oracle.
uint32_t generatorFirstValue(uint32_t seed)
{
    srandomRecord *generator = srandomCreate(seed);
    // A failed creation yields 0.
    if (generator == nullptr)
        return 0;
    const uint32_t value = srandomNext(generator);
    srandomDestroy(generator);
    return value;
}

// The place a draw picks among count: floor(r / (2^30 - 1) x count), the largest draw kept inside.
uint32_t pickedBy(uint32_t r, uint32_t count)
{
    const auto at = uint32_t(std::floor(double(r) / 1073741823.0 * double(count)));
    // The clamp covers r = 2^30 - 1, which would otherwise give count; with count 9 it picks 8. r
    // = 0 picks 0, and r = 600000000 picks floor(0.5588 x 9) = 5.
    return at < count ? at : count - 1;
}

// The database above with nine one-frame segments of unit 10 (tagged 100 to 108) and one of unit 12 (tagged 200).
struct DrawSpeaker : DBSpeaker {
    // Nine one-frame segments in one file mean a draw picks among nine places, and the frame's tag
    // reveals which one.
    static constexpr uint32_t kSegments = 9;
    DrawSpeaker()
    {
        // Unit 10 is "a"'s own unit. Unit 12 belongs to "a"'s left map and is the only unit of
        // that map stored here.
        addFile(spk->featsDB, kSegments, 100, std::vector<int16_t>(kSegments, 10), {0, 1, 2, 3, 4, 5, 6, 7, 8});
        addFile(spk->featsDB, 1, 200, {12}, {0});
    }
    // The database keeps its seed as int32_t, and these accessors read and write it as uint32_t
    // through casts.
    uint32_t seed() const { return uint32_t(spk->featsDB->seed); }
    void seed(uint32_t value) { spk->featsDB->seed = int32_t(value); }
};

TEST(FeatsDBDraws, EachLookupDrawsTheFirstValueOfAGeneratorSeededWithTheDatabaseSeed)
{
    DrawSpeaker s;
    // The seeds whose bits drive the seeding least and most, those beyond 30 bits, and a spread of others.
    std::vector<uint32_t> seeds = {0u,          1u,          2u,          3u,          1234u,      0x3FFFFFFFu,
                                   0x40000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // A fixed linear congruential sequence adds 2000 reproducible seeds spread over the 32-bit
    // range.
    for (uint32_t k = 0, x = 12345u; k < 2000; ++k) {
        x = x * 1664525u + 1013904223u;
        seeds.push_back(x);
    }
    for (uint32_t seed : seeds) {
        // The seed is set directly and then the draw is predicted. The tag must be 100 plus the
        // place r picks among nine segments, and the stored seed must become r.
        s.seed(seed);
        const uint32_t r = generatorFirstValue(seed);
        const Lookup got = s.find(10);
        // ASSERT stops at the first failing seed, which the message names.
        ASSERT_EQ(std::vector<int>{int(100 + pickedBy(r, DrawSpeaker::kSegments))}, tags(got.frames)) << seed;
        ASSERT_EQ(r, s.seed()) << seed;
    }
}

TEST(FeatsDBDraws, DrawsChainThroughTheSeedAsTheGeneratorGaveThem)
{
    DrawSpeaker s;
    // Only the first lookup's seed is set. Each later draw starts from the value the previous one
    // stored.
    s.seed(1234u);
    // Recorded from the generator: its first values from seed 1234, each seeding the next.
    for (uint32_t r : {1014782724u, 699317338u, 466931186u, 473191240u}) {
        EXPECT_EQ(std::vector<int>{int(100 + pickedBy(r, DrawSpeaker::kSegments))}, tags(s.find(10).frames));
        EXPECT_EQ(r, s.seed());
    }
}

TEST(FeatsDBDraws, SubstitutesAreDrawnBeforeTheSegment)
{
    // Unit 11 is not stored: substitutes are drawn from its map {11, 12, 13} until 12 comes, whose one segment is
    // served after one more draw.
    for (uint32_t seed : {0u, 7u, 1234u, 0xDEADBEEFu}) {
        // A fresh speaker for each seed, so draws made from one seed never carry into the next.
        DrawSpeaker s;
        s.seed(seed);
        uint32_t want = seed;
        // Predicts the substitute draws. Each one picks a place in unit 11's three-unit map, and
        // only place 1, unit 12, is stored.
        do
            want = generatorFirstValue(want);
        while (pickedBy(want, 3) != 1);
        // One more draw picks 12's single segment, and its value is the seed left behind.
        want = generatorFirstValue(want);
        // Only file 3's frame, tagged 200, can be served.
        EXPECT_EQ(std::vector<int>{200}, tags(s.find(11).frames)) << seed;
        EXPECT_EQ(want, s.seed()) << seed;
    }
}

// ---- stored forms ----

TEST(AntiDataRecords, EveryRecordRoundTripsThroughAnObjectFile)
{
    TinyNames tiny;
    SpeakerPtr spk = newSpeaker();
    // Two entries, one ignored category and one tie give every array of the record some content to
    // compare.
    ASSERT_EQ(1, addEntry(spk.get(), 11, -1, 3, 0, {vec(1), vec(2)}));
    ASSERT_EQ(1, addEntry(spk.get(), 12, 1, 3, 4, {vec(3)}));
    ASSERT_EQ(1, addEntry(spk.get(), 20, -1, 0, 0, {vec(6)}, &tiny.names, {"b"}));
    ASSERT_EQ(1, Speaker_addAntiTies(spk.get(), 1, std::vector<uint16_t>{13}.data(),
                                     std::vector<uint16_t>{12}.data()));
    // The database gets DBSpeaker's two files and seed 1234, so the seed's round trip can be seen.
    spk->featsDB = featsDBCreate(&tiny.names);
    spk->nFeatsDB = 1;
    ASSERT_EQ(1, addFile(spk->featsDB, 6, 0, {0, 1, 5}, {0, 3, 5}));
    ASSERT_EQ(1, addFile(spk->featsDB, 4, 50, {0}, {0}));
    spk->featsDB->seed = 1234;

    // One session serves both round trips and is destroyed only after both decoded objects have
    // been checked.
    qhvSession_t *session = qhvSessionCreate();
    {
        // The returned list's object instance is the decoded record, compared field by field
        // below.
        auto list = throughObjectFile(session, "speaker/speakerAntiData2", spk->antiData);
        ASSERT_NE(nullptr, list);
        const auto *back = static_cast<const speakerAntiData *>(list->object->instance);
        const speakerAntiData &ad = *spk->antiData;
        EXPECT_EQ(ad.namesStamp, back->namesStamp);
        ASSERT_EQ(ad.nVecs, back->nVecs);
        // Vectors are compared byte for byte, kDim values each.
        for (uint32_t v = 0; v < ad.nVecs; ++v)
            EXPECT_EQ(0, std::memcmp(ad.vecs[v].values, back->vecs[v].values, kDim * sizeof(int16_t)));
        ASSERT_EQ(ad.nEntries, back->nEntries);
        ASSERT_EQ(ad.nCats, back->nCats);
        for (uint32_t e = 0; e < ad.nEntries; ++e) {
            EXPECT_EQ(ad.entryCat[e], back->entryCat[e]);
            EXPECT_EQ(ad.entryType[e], back->entryType[e]);
            EXPECT_EQ(ad.entryLeft[e], back->entryLeft[e]);
            EXPECT_EQ(ad.entryRight[e], back->entryRight[e]);
            EXPECT_EQ(ad.entryFirst[e], back->entryFirst[e]);
            EXPECT_EQ(ad.entryLast[e], back->entryLast[e]);
        }
        for (uint32_t c = 0; c < ad.nCats; ++c) {
            EXPECT_EQ(ad.catList[c], back->catList[c]);
            EXPECT_EQ(ad.catFirst[c], back->catFirst[c]);
            EXPECT_EQ(ad.catLast[c], back->catLast[c]);
        }
        // The tie and the ignored list are checked against known values, 13 -> 12 and category 20.
        ASSERT_EQ(1u, back->nTies);
        EXPECT_EQ(13, back->tieFrom[0]);
        EXPECT_EQ(12, back->tieTo[0]);
        ASSERT_EQ(1u, back->nIgnored);
        EXPECT_EQ(20, back->ignored[0]);
    }
    {
        auto list = throughObjectFile(session, "speaker/speakerFeatsDB1", spk->featsDB);
        ASSERT_NE(nullptr, list);
        auto *back = static_cast<speakerFeatsDB *>(list->object->instance);
        const speakerFeatsDB &db = *spk->featsDB;
        EXPECT_EQ(db.namesStamp, back->namesStamp);
        EXPECT_EQ(1234, back->seed);
        ASSERT_EQ(db.nFiles, back->nFiles);
        for (uint32_t f = 0; f < db.nFiles; ++f) {
            EXPECT_EQ(db.files[f].nFrames, back->files[f].nFrames);
            EXPECT_EQ(db.files[f].featDim, back->files[f].featDim);
            ASSERT_EQ(db.files[f].nValues, back->files[f].nValues);
            // Values are compared over nValues, a count already checked equal above.
            EXPECT_EQ(0, std::memcmp(db.files[f].values, back->files[f].values,
                                     db.files[f].nValues * sizeof(int16_t)));
        }
        ASSERT_EQ(db.nCats, back->nCats);
        ASSERT_EQ(db.nIdx, back->nIdx);
        // Index records and per-category lists are compared entry by entry, so a reordered index
        // would fail even with equal counts.
        for (uint32_t i = 0; i < db.nIdx; ++i) {
            EXPECT_EQ(db.idx[i].cat, back->idx[i].cat);
            EXPECT_EQ(db.idx[i].file, back->idx[i].file);
            EXPECT_EQ(db.idx[i].pos, back->idx[i].pos);
        }
        for (uint32_t c = 0; c < db.nCats; ++c) {
            EXPECT_EQ(db.catIds[c], back->catIds[c]);
            ASSERT_EQ(db.catIdx[c].count, back->catIdx[c].count);
            for (uint32_t k = 0; k < db.catIdx[c].count; ++k)
                EXPECT_EQ(db.catIdx[c].list[k], back->catIdx[c].list[k]);
        }
        // The decoded database serves lookups as the built one does.
        SpeakerPtr reader = newSpeaker();
        // The decoded database is lent to a fresh speaker and read with the same names, so the
        // stamp check passes. Unit 5's single frame comes back, showing its index still leads to
        // the right segment.
        reader->featsDB = back;
        reader->nFeatsDB = 1;
        int16_t **rows = nullptr;
        uint32_t n = 0;
        uint16_t dim = 0;
        EXPECT_EQ(1, Speaker_findDBData(reader.get(), &tiny.names, 5, -1, -1, &rows, &n, &dim));
        EXPECT_EQ(std::vector<int>{5}, tags(take(rows, n, dim)));
        // The database is detached before reader is released, leaving the decoded database with
        // the list it came from.
        reader->featsDB = nullptr;
        reader->nFeatsDB = 0;
    }
    qhvSessionDestroy(session);
}

} // namespace anti_data_test
