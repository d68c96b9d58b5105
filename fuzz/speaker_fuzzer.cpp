// Each input is a speaker object ("speaker/speaker6") as stored, decoded from the bytes after a short prefix whose
// words choose the lookups. Whatever the decoder accepts (its anti-speaker data and feature database untrusted)
// is searched: anti-speaker lookups with and without context, compression and restriction of the anti-speaker
// data, segment lookups with their substitutes, chunks of the stored files and a word assembled from segments,
// over a small names object whose phones carry the categories the prefix asks for. Besides the sanitizers' checks,
// every call must either refuse or hand out exactly the frames it counts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Recognizer/Speaker/Speaker.h"
#include "kve/kve_recognizer.h"
#include "kve/kve_recognizer_names.h"
#include "kve/kve_recognizer_runtime.h"
#include "kve/kve_recognizer_search.h"
#include "kve/kve_speaker.h"
#include "Recognizer/Runtime/ContainerTypes.h"

namespace {

constexpr size_t kPrefix = 16;

void require(bool promise)
{
    if (!promise)
        std::abort();
}

// Phones ".pau", "a" and "b", each with a left map, its own unit and a right map of three units.
struct SmallNames {
    std::string text = std::string(".pau\0a\0b\0", 9);
    uint16_t maps[3][2][3] = {};
    nnNamesEntry entries[3] = {};
    nnNames names{};
    explicit SmallNames(const uint8_t *units)
    {
        const int32_t offsets[3] = {0, 5, 7};
        for (int p = 0; p < 3; ++p) {
            for (int c = 0; c < 3; ++c) {
                maps[p][0][c] = units[(p * 6 + c) % kPrefix] % 24;
                maps[p][1][c] = units[(p * 6 + 3 + c) % kPrefix] % 24;
            }
            entries[p].countA = 3;
            entries[p].countB = 3;
            entries[p].value0 = uint16_t(p * 8);
            entries[p].nameOffset = offsets[p];
            entries[p].arrayA = maps[p][0];
            entries[p].arrayB = maps[p][1];
        }
        names.entryCount = 3;
        names.entries = entries;
        names.textALength = uint32_t(text.size());
        names.textA = reinterpret_cast<uint8_t *>(text.data());
        names.firstAliasId = 24;
    }
};

// Frames handed out must be there for every row they count; reads each row's ends and frees them.
void consume(int16_t **rows, uint32_t frames, uint16_t dim)
{
    if (rows == nullptr) {
        require(frames == 0);
        return;
    }
    volatile int16_t sink = 0;
    for (uint32_t r = 0; r < frames && dim > 0; ++r)
        sink = int16_t(sink + rows[r][0] + rows[r][dim - 1]);
    dbFree(rows[0]);
    dbFree(rows);
}

void releaseAnti(speakerAntiData *ad)
{
    const containerDescriptor *type = nullptr;
    if (ad != nullptr && containerFind(nullptr, "speaker/speakerAntiData2", &type) == 0)
        containerFree(nullptr, type, ad);
    dbFree(ad);
}

void searchAntiData(Speaker *spk, const uint8_t *prefix)
{
    if (spk->antiData == nullptr || spk->nAntiData == 0)
        return;
    std::vector<uint32_t> starts(8);
    for (int k = 0; k < 4; ++k) {
        int16_t **rows = nullptr;
        uint32_t frames = 0;
        uint16_t dim = 0;
        const int16_t cat = int16_t(prefix[k] % 32);
        const int16_t left = int16_t(int8_t(prefix[4 + k]) % 8);
        const int16_t right = int16_t(int8_t(prefix[8 + k]) % 8);
        if (Speaker_findAntiData(spk, 0, cat, left, right, 8, &rows, &frames, &dim, starts.data()) != 0)
            consume(rows, frames, dim);
        else
            require(rows == nullptr);
    }
    speakerAntiData *small = compressAntiData(spk->antiData, nullptr);
    speakerAntiData *kept = restrictAntiData(spk->antiData, small != nullptr ? small : spk->antiData);
    releaseAnti(small);
    releaseAnti(kept);
}

void searchFeatsDB(Speaker *spk, const uint8_t *prefix)
{
    if (spk->featsDB == nullptr || spk->nFeatsDB == 0)
        return;
    SmallNames small(prefix);
    spk->featsDB->namesStamp = 0;
    for (int k = 0; k < 3; ++k) {
        int16_t **rows = nullptr;
        uint32_t frames = 0;
        uint16_t dim = 0;
        if (Speaker_findDBData(spk, &small.names, int16_t(prefix[12 + k] % 24), -1, -1, &rows, &frames, &dim) != 0)
            consume(rows, frames, dim);
        else
            require(rows == nullptr);
    }
    const uint32_t chunks = 1u + prefix[15] % 4u;
    for (uint32_t c = 0; c < chunks; ++c) {
        int16_t **rows = nullptr;
        uint32_t frames = 0;
        uint16_t dim = 0;
        if (getFeatsDB(spk->featsDB, c, chunks, &rows, &frames, &dim) != 0)
            consume(rows, frames, dim);
    }
    int16_t **rows = nullptr;
    uint32_t frames = 0;
    uint16_t dim = 0;
    pathRecord *path = nullptr;
    if (Speaker_generateWord(spk, &small.names, "a b a", &rows, &frames, &dim, &path) != 0) {
        consume(rows, frames, dim);
        require(path != nullptr);
        require(path->count == 0 || path->endFrame[path->count - 1] == uint16_t(frames));
    }
    freePathRecord(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < kPrefix)
        return 0;
    static const containerDescriptor *type = [] {
        const containerDescriptor *found = nullptr;
        require(containerFind(nullptr, "speaker/speaker6", &found) == 0);
        return found;
    }();
    int64_t position = int64_t(kPrefix);
    auto *spk = static_cast<Speaker *>(containerDecode(nullptr, type, nullptr, data, int64_t(size), &position));
    if (spk == nullptr)
        return 0;
    searchAntiData(spk, data);
    searchFeatsDB(spk, data);
    containerFree(nullptr, type, spk);
    dbFree(spk);
    return 0;
}
