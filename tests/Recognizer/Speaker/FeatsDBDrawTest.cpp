// The feature database's draws: each lookup draws the first value of a generator seeded with the database's seed,
// serves the segment that value picks and keeps the value as the next seed. The generator itself, created, drawn
// once and destroyed, is the oracle; a few draws are also pinned as the generator gave them.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/Speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace feats_db_draw_test {

constexpr int16_t kDim = 2;
constexpr uint32_t kSegments = 9;

uint32_t generatorFirstValue(uint32_t seed)
{
    srandomRecord *generator = srandomCreate(seed);
    if (generator == nullptr)
        return 0;
    const uint32_t value = srandomNext(generator);
    srandomDestroy(generator);
    return value;
}

// The segment a draw picks among count: floor(r / (2^30 - 1) x count), the largest draw kept inside.
uint32_t pickedBy(uint32_t r, uint32_t count)
{
    const auto at = uint32_t(std::floor(double(r) / 1073741823.0 * double(count)));
    return at < count ? at : count - 1;
}

struct SpeakerRelease {
    void operator()(Speaker *spk) const { Speaker_destroy(spk); }
};

// Phones ".pau" and "a"; "a" has the own unit 10, the left map {11, 12} and the right map {13, 14}. The database
// holds one file of kSegments one-frame segments of unit 10 (frame k tagged k) and a frame of unit 12 (tagged 100).
struct DrawFixture {
    std::string text = std::string(".pau\0a\0", 7);
    uint16_t maps[2][2][2] = {{{1, 2}, {3, 4}}, {{11, 12}, {13, 14}}};
    nnNamesEntry entries[2] = {};
    nnNames names{};
    std::unique_ptr<Speaker, SpeakerRelease> spk{Speaker_create(1, 4, 10, 10, kDim)};

    DrawFixture()
    {
        const int32_t offsets[2] = {0, 5};
        for (int p = 0; p < 2; ++p) {
            entries[p].countA = 2;
            entries[p].countB = 2;
            entries[p].value0 = uint16_t(10 * p);
            entries[p].nameOffset = offsets[p];
            entries[p].arrayA = maps[p][0];
            entries[p].arrayB = maps[p][1];
        }
        names.entryCount = 2;
        names.entries = entries;
        names.textALength = uint32_t(text.size());
        names.textA = reinterpret_cast<uint8_t *>(text.data());
        names.firstAliasId = 20;
        spk->featsDB = featsDBCreate(&names);
        spk->nFeatsDB = 1;
        std::vector<std::vector<int16_t>> values;
        for (uint32_t f = 0; f < kSegments; ++f)
            values.emplace_back(kDim, int16_t(f));
        values.emplace_back(kDim, int16_t(100));
        std::vector<const int16_t *> rows;
        for (const auto &v : values)
            rows.push_back(v.data());
        std::vector<int16_t> cats(kSegments, 10);
        cats.push_back(12);
        std::vector<uint32_t> pos;
        for (uint32_t f = 0; f <= kSegments; ++f)
            pos.push_back(f);
        EXPECT_EQ(1, Speaker_addFileToFeatsDB(spk->featsDB, rows.data(), uint32_t(rows.size()), kDim, cats.data(),
                                              pos.data(), int16_t(cats.size())));
    }

    // The tag of the one frame a lookup of the category serves, or -1 when it serves none.
    int find(int16_t category)
    {
        int16_t **rows = nullptr;
        uint32_t n = 0;
        uint16_t dim = 0;
        testing::internal::CaptureStdout();
        const int32_t ok = Speaker_findDBData(spk.get(), &names, category, -1, -1, &rows, &n, &dim);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ("", said);
        const int tag = ok == 1 && n == 1 && rows != nullptr ? rows[0][0] : -1;
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
        return tag;
    }
    uint32_t seed() const { return uint32_t(spk->featsDB->seed); }
    void seed(uint32_t value) { spk->featsDB->seed = int32_t(value); }
};

TEST(FeatsDBDraws, EachLookupDrawsTheFirstValueOfAGeneratorSeededWithTheDatabaseSeed)
{
    DrawFixture db;
    // The seeds whose bits drive the seeding least and most, the ones beyond 30 bits, and a spread of others.
    std::vector<uint32_t> seeds = {0u,          1u,          2u,          3u,          1234u,      0x3FFFFFFFu,
                                   0x40000000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    for (uint32_t k = 0, s = 12345u; k < 2000; ++k) {
        s = s * 1664525u + 1013904223u;
        seeds.push_back(s);
    }
    for (uint32_t seed : seeds) {
        db.seed(seed);
        const uint32_t r = generatorFirstValue(seed);
        ASSERT_EQ(int(pickedBy(r, kSegments)), db.find(10)) << "seed " << seed;
        ASSERT_EQ(r, db.seed()) << "seed " << seed;
    }
}

TEST(FeatsDBDraws, DrawsChainThroughTheSeedAsTheGeneratorGaveThem)
{
    DrawFixture db;
    db.seed(1234u);
    // Recorded from the generator: the values its first draws give from seed 1234, each seeding the next.
    const uint32_t recorded[] = {1014782724u, 699317338u, 466931186u, 473191240u};
    for (uint32_t r : recorded) {
        EXPECT_EQ(int(pickedBy(r, kSegments)), db.find(10));
        EXPECT_EQ(r, db.seed());
    }
}

TEST(FeatsDBDraws, SubstitutesAreDrawnBeforeTheSegment)
{
    // Unit 11 is not stored: substitutes are drawn from its left map {11, 12} until 12 comes, whose one segment
    // is served after one more draw.
    for (uint32_t seed : {0u, 7u, 1234u, 0xDEADBEEFu}) {
        DrawFixture db;
        db.seed(seed);
        uint32_t want = seed;
        do
            want = generatorFirstValue(want);
        while (pickedBy(want, 2) == 0);
        want = generatorFirstValue(want);
        EXPECT_EQ(100, db.find(11)) << "seed " << seed;
        EXPECT_EQ(want, db.seed()) << "seed " << seed;
    }
}

} // namespace feats_db_draw_test
