// Segment lookups in the feature database, as enrollment makes them when it assembles a word nobody recorded: each
// Speaker_findDBData call draws one stored segment of a category and hands out its frames as new rows. The peer
// copies the very same segments into new rows of its own (one block of values and its row pointers, as the lookup
// hands them out), so the ratio is what the lookup adds to the copy: the checks of the stamp and the indexes, the
// category search and the draw. The database is built over the committed keyword model's names: 40 files of 3
// seconds of frames, cut into segments of 3 to 12 frames (a phone's usual length) of the model's outputs in turn.
#include "BenchReport.h"

#include <kve/kve_speaker.h>

#include "Recognizer/Runtime/ContainerTypes.h"
#include "support/SpeakerFixtures.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace bench_speaker_featsdb {

constexpr int16_t kDim = 39;
constexpr uint32_t kFiles = 40;
constexpr uint32_t kFileFrames = 300;
constexpr int32_t kSeed = 4321;

// Where a served segment lies among the values the database was built from.
struct Served {
    const int16_t *first;
    uint32_t frames;
};

// The database's files as built: values row after row, with their segments.
struct SourceFiles {
    std::vector<std::vector<int16_t>> values;
    std::vector<std::vector<int16_t>> cats;
    std::vector<std::vector<uint32_t>> pos;
};

SourceFiles makeFiles(const std::vector<int16_t> &outputs)
{
    SourceFiles files;
    std::minstd_rand gen(7);
    std::uniform_int_distribution<int> value(-8000, 8000), length(3, 12);
    size_t turn = 0;
    for (uint32_t f = 0; f < kFiles; ++f) {
        std::vector<int16_t> v(size_t(kFileFrames) * kDim);
        for (int16_t &x : v)
            x = int16_t(value(gen));
        std::vector<int16_t> cats;
        std::vector<uint32_t> pos;
        for (uint32_t at = 0; at < kFileFrames; at += uint32_t(length(gen))) {
            cats.push_back(outputs[turn++ % outputs.size()]);
            pos.push_back(at);
        }
        files.values.push_back(std::move(v));
        files.cats.push_back(std::move(cats));
        files.pos.push_back(std::move(pos));
    }
    return files;
}

// The place among the source files of frames a lookup handed out, found by their values.
const int16_t *locate(const SourceFiles &files, const int16_t *frames, uint32_t count)
{
    for (const auto &v : files.values)
        for (size_t at = 0; at + size_t(count) * kDim <= v.size(); at += kDim)
            if (std::memcmp(v.data() + at, frames, size_t(count) * kDim * sizeof(int16_t)) == 0)
                return v.data() + at;
    return nullptr;
}

// The peer: the same frames copied into a new block and its row pointers, then released.
uint32_t copyRows(const Served &s)
{
    auto **rows = static_cast<int16_t **>(std::malloc(size_t(s.frames) * sizeof(int16_t *)));
    auto *block = static_cast<int16_t *>(std::malloc(size_t(s.frames) * kDim * sizeof(int16_t)));
    for (uint32_t r = 0; r < s.frames; ++r)
        rows[r] = block + size_t(r) * kDim;
    std::memcpy(block, s.first, size_t(s.frames) * kDim * sizeof(int16_t));
    benchmark::DoNotOptimize(rows[s.frames - 1][kDim - 1]);
    std::free(block);
    std::free(rows);
    return s.frames;
}

void BM_FeatsDBLookupBesideCopyingItsFrames(benchmark::State &state)
{
    const speaker_fixtures::CommittedSpotModels m;
    if (m.names == nullptr) {
        state.SkipWithError("the committed keyword model could not be read");
        return;
    }
    std::vector<int16_t> outputs;
    for (uint32_t p = 0; p < m.names->entryCount; ++p)
        outputs.push_back(int16_t(m.names->entries[p].value0));
    const SourceFiles files = makeFiles(outputs);

    Speaker *spk = Speaker_create(1, 4, 10, 10, kDim);
    if (spk == nullptr) {
        state.SkipWithError("no speaker object");
        return;
    }
    spk->featsDB = featsDBCreate(m.names);
    spk->nFeatsDB = 1;
    bool built = spk->featsDB != nullptr;
    for (uint32_t f = 0; built && f < kFiles; ++f) {
        std::vector<const int16_t *> rows;
        for (uint32_t r = 0; r < kFileFrames; ++r)
            rows.push_back(files.values[f].data() + size_t(r) * kDim);
        built = Speaker_addFileToFeatsDB(spk->featsDB, rows.data(), kFileFrames, kDim, files.cats[f].data(),
                                         files.pos[f].data(), int16_t(files.cats[f].size())) == 1;
    }

    // One round: every output looked up four times, from the same seed each round, so both sides copy the same
    // segments; the peer's list is taken from a first round.
    std::vector<int16_t> lookups;
    for (int k = 0; k < 4; ++k)
        lookups.insert(lookups.end(), outputs.begin(), outputs.end());
    std::vector<Served> served;
    if (built)
        spk->featsDB->seed = kSeed;
    for (size_t k = 0; built && k < lookups.size(); ++k) {
        int16_t **rows = nullptr;
        uint32_t n = 0;
        uint16_t dim = 0;
        built = Speaker_findDBData(spk, m.names, lookups[k], -1, -1, &rows, &n, &dim) == 1 && n > 0;
        const int16_t *first = built ? locate(files, rows[0], n) : nullptr;
        built = built && first != nullptr;
        served.push_back(Served{first, n});
        if (rows != nullptr)
            dbFree(rows[0]);
        dbFree(rows);
    }
    if (!built) {
        state.SkipWithError("the database could not be built or served");
        Speaker_destroy(spk);
        return;
    }

    uint64_t lookedUp = 0, copied = 0;
    const auto [findTime, copyTime] = timeInTurns(
        state,
        [&] {
            spk->featsDB->seed = kSeed;
            for (int16_t cat : lookups) {
                int16_t **rows = nullptr;
                uint32_t n = 0;
                uint16_t dim = 0;
                Speaker_findDBData(spk, m.names, cat, -1, -1, &rows, &n, &dim);
                lookedUp += n;
                if (rows != nullptr)
                    dbFree(rows[0]);
                dbFree(rows);
            }
        },
        [&] {
            for (const Served &s : served)
                copied += copyRows(s);
        });
    if (lookedUp != copied)
        state.SkipWithError("the lookups served other frames than the peer copied");
    state.counters["frames_per_lookup"] = double(copied) / double(state.iterations()) / double(lookups.size());
    state.counters["ns_per_lookup"] = findTime * 1e9 / double(state.iterations()) / double(lookups.size());
    state.counters["find_over_copy"] = findTime / copyTime;
    Speaker_destroy(spk);
}
BENCHMARK(BM_FeatsDBLookupBesideCopyingItsFrames)->UseRealTime();

} // namespace bench_speaker_featsdb
