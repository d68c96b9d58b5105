// The anti-speaker data: per category and phone context, vectors of other speakers that enrollment hands a subject
// as frames to train against. Entries of one category are kept consecutive so a lookup walks one range; the record
// may come from a file, so every count, range and list is checked before a lookup follows it.
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_names.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace SpeakerAntiData {

using speaker_records::grow;
using speaker_records::newRows;
using speaker_records::present;

const char *const kTypeName = "speaker/speakerAntiData2";

// A copy of count values of type T in a new block (null for none or without memory; ok tells them apart).
template <typename T> T *copyBlock(const T *from, uint64_t count, bool &ok)
{
    if (count == 0 || from == nullptr)
        return nullptr;
    T *to = static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
    if (to == nullptr) {
        ok = false;
        return nullptr;
    }
    std::memcpy(to, from, size_t(count) * sizeof(T));
    return to;
}

// Whether the record's counts have their arrays and every range stays inside what it indexes: entry vector ranges
// within the vectors, category entry ranges within the entries, each vector's values present.
bool sound(const speakerAntiData &ad)
{
    const uint64_t e = ad.nEntries;
    if (!present(ad.vecs, ad.nVecs) || !present(ad.entryCat, e) || !present(ad.entryType, e) ||
        !present(ad.entryLeft, e) || !present(ad.entryRight, e) || !present(ad.entryFirst, e) ||
        !present(ad.entryLast, e) || !present(ad.catList, ad.nCats) || !present(ad.catFirst, ad.nCats) ||
        !present(ad.catLast, ad.nCats) || !present(ad.tieFrom, ad.nTies) || !present(ad.tieTo, ad.nTies) ||
        !present(ad.ignored, ad.nIgnored))
        return false;
    for (uint32_t v = 0; v < ad.nVecs; ++v)
        if (!present(ad.vecs[v].values, ad.vecs[v].len))
            return false;
    for (uint64_t k = 0; k < e; ++k)
        if (ad.entryFirst[k] < 0 || ad.entryLast[k] < ad.entryFirst[k] || uint32_t(ad.entryLast[k]) >= ad.nVecs)
            return false;
    for (uint32_t c = 0; c < ad.nCats; ++c)
        if (ad.catFirst[c] < 0 || ad.catLast[c] < ad.catFirst[c] || uint64_t(ad.catLast[c]) >= e)
            return false;
    return true;
}

bool inList(const int16_t *list, uint32_t count, int16_t value)
{
    for (uint32_t k = 0; k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}

// The network output a names unit stands for: itself below the output count, or an alias's target; 65535 with
// the reason for a unit that resolves to nothing.
uint32_t outputOf(const nnNames &names, uint32_t unit)
{
    const uint32_t outputs = names.firstAliasId;
    if (unit < outputs)
        return unit;
    const uint32_t extra = unit - outputs;
    if (extra < names.aliasCount && names.aliasTable != nullptr) {
        const uint32_t target = names.aliasTable[extra];
        if (target != 65535u && target >= outputs) {
            std::printf("ERROR in resolveModel: %d >= %d\n", int(target), int(outputs));
            return 65535u;
        }
        return target;
    }
    if (extra - names.aliasCount < names.trailingIdCount)
        return outputs + (extra - names.aliasCount);
    std::printf("ERROR in resolveModel: %d - %d >= %d\n", int(unit), int(outputs),
                int(names.aliasCount + names.trailingIdCount));
    return 65535u;
}

const char *entryName(const nnNames &names, const nnNamesEntry &entry)
{
    if (names.textA == nullptr || entry.nameOffset < 0 || uint32_t(entry.nameOffset) >= names.textALength ||
        std::memchr(names.textA + entry.nameOffset, 0, names.textALength - uint32_t(entry.nameOffset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(names.textA + entry.nameOffset);
}

bool unitsHold(const nnNames &names, const uint16_t *units, uint32_t count, uint32_t category)
{
    for (uint32_t k = 0; units != nullptr && k < count; ++k)
        if (units[k] != 65535u && outputOf(names, units[k]) == category)
            return true;
    return false;
}

// Whether category is an output of a phone named in the ignore list: its context table, state lists or own unit.
bool ignoredByPhones(const nnNames &names, uint32_t category, const char *const *phones, uint16_t nPhones)
{
    for (uint32_t p = 0; p < names.entryCount && names.entries != nullptr; ++p) {
        const nnNamesEntry &entry = names.entries[p];
        const char *name = entryName(names, entry);
        bool named = false;
        for (uint16_t k = 0; name != nullptr && k < nPhones && !named; ++k)
            named = phones[k] != nullptr && std::strcmp(phones[k], name) == 0;
        if (!named)
            continue;
        if (unitsHold(names, entry.arrayT, entry.countT, category) ||
            unitsHold(names, entry.arrayA, entry.countA, category) ||
            unitsHold(names, &entry.value0, 1, category) || unitsHold(names, entry.arrayB, entry.countB, category))
            return true;
    }
    return false;
}

speakerAntiData *newRecord()
{
    auto *ad = static_cast<speakerAntiData *>(dbMalloc(sizeof(speakerAntiData)));
    if (ad != nullptr)
        std::memset(ad, 0, sizeof(speakerAntiData));
    return ad;
}

void release(speakerAntiData *ad)
{
    speaker_records::releaseRecords(kTypeName, ad, 1);
}

// Grows every per-entry array to hold count entries.
bool growEntries(speakerAntiData &ad, uint32_t count)
{
    return grow(ad.entryCat, count) && grow(ad.entryType, count) && grow(ad.entryLeft, count) &&
           grow(ad.entryRight, count) && grow(ad.entryFirst, count) && grow(ad.entryLast, count);
}

bool growCats(speakerAntiData &ad, uint32_t count)
{
    return grow(ad.catList, count) && grow(ad.catFirst, count) && grow(ad.catLast, count);
}

// Appends entry e of `from` with the vectors first..last (copied) to `to`, keeping its categories consecutive in the
// order of first appearance. The caller adds entries category by category.
bool appendEntry(speakerAntiData &to, const speakerAntiData &from, uint32_t e, uint32_t first, uint32_t last)
{
    const uint32_t nVecs = last - first + 1;
    if (!grow(to.vecs, uint64_t(to.nVecs) + nVecs))
        return false;
    for (uint32_t v = first; v <= last; ++v) {
        speakerAntiVec &vec = to.vecs[to.nVecs];
        bool ok = true;
        vec.len = from.vecs[v].len;
        vec.values = copyBlock(from.vecs[v].values, vec.len, ok);
        if (!ok)
            return false;
        ++to.nVecs;
    }
    const uint32_t n = to.nEntries;
    if (!growEntries(to, n + 1))
        return false;
    to.entryCat[n] = from.entryCat[e];
    to.entryType[n] = from.entryType[e];
    to.entryLeft[n] = from.entryLeft[e];
    to.entryRight[n] = from.entryRight[e];
    to.entryFirst[n] = int32_t(to.nVecs - nVecs);
    to.entryLast[n] = int32_t(to.nVecs - 1);
    to.nEntries = n + 1;
    if (to.nCats == 0 || to.catList[to.nCats - 1] != from.entryCat[e]) {
        if (to.nCats == 65535u || !growCats(to, to.nCats + 1u))
            return false;
        to.catList[to.nCats] = from.entryCat[e];
        to.catFirst[to.nCats] = int32_t(n);
        ++to.nCats;
    }
    to.catLast[to.nCats - 1] = int32_t(n);
    return true;
}


} // namespace SpeakerAntiData

extern "C" {

int32_t Speaker_addToAntiDataModel(Speaker *spk, const nnNames *names, uint16_t category, uint16_t type,
                                   uint16_t left, uint16_t right, const char *const *ignorePhones,
                                   uint16_t nIgnorePhones, const uint16_t *const *vectors, uint16_t nVectors,
                                   uint16_t vecLen)
{
    using namespace SpeakerAntiData;
    if (spk == nullptr) {
        std::printf("Error: Speaker_addToAntiDataModel called with NULL spkr object\n");
        return 0;
    }
    if (spk->antiData == nullptr || spk->nAntiData == 0) {
        speakerAntiData *ad = newRecord();
        if (ad == nullptr)
            return 0;
        ad->namesStamp = int32_t(names != nullptr ? namesCrcEx(names) : 0u);
        release(spk->antiData);
        spk->antiData = ad;
        spk->nAntiData = 1;
    }
    speakerAntiData &ad = *spk->antiData;
    if (!sound(ad)) {
        std::printf("Error: anti-speaker data of speaker object is inconsistent\n");
        return 0;
    }
    if (nIgnorePhones > 0 && ignorePhones != nullptr) {
        if (names == nullptr) {
            std::printf("Error: Speaker_addToAntiDataModel() trying to ignore phonemes, ");
            std::printf("but 'names' is NULL\n");
            return 0;
        }
        if (ignoredByPhones(*names, category, ignorePhones, nIgnorePhones)) {
            if (!inList(ad.ignored, ad.nIgnored, int16_t(category))) {
                if (ad.nIgnored == 65535u || !grow(ad.ignored, uint32_t(ad.nIgnored) + 1))
                    return 0;
                ad.ignored[ad.nIgnored++] = int16_t(category);
            }
            return 1;
        }
    }
    if (nVectors == 0 || vectors == nullptr) {
        std::printf("Error: Speaker_addToAntiDataModel called without vectors\n");
        return 0;
    }
    // The new entry's category must stay consecutive with its earlier entries: a category seen before but not
    // last would split its range, so it is refused rather than silently lost to lookups.
    if (ad.nCats > 0 && ad.catList[ad.nCats - 1] != int16_t(category) &&
        inList(ad.catList, ad.nCats, int16_t(category))) {
        std::printf("Error: category %d of anti-speaker data is not the last one added\n", int(category));
        return 0;
    }
    if (!grow(ad.vecs, uint64_t(ad.nVecs) + nVectors))
        return 0;
    for (uint16_t v = 0; v < nVectors; ++v) {
        speakerAntiVec &vec = ad.vecs[ad.nVecs];
        vec.len = vecLen;
        vec.values = nullptr;
        if (vecLen > 0) {
            if (vectors[v] == nullptr)
                return 0;
            bool ok = true;
            vec.values = copyBlock(reinterpret_cast<const int16_t *>(vectors[v]), vecLen, ok);
            if (!ok)
                return 0;
        }
        ++ad.nVecs;
    }
    const uint32_t n = ad.nEntries;
    if (!growEntries(ad, n + 1))
        return 0;
    ad.entryCat[n] = int16_t(category);
    ad.entryType[n] = int16_t(type);
    ad.entryLeft[n] = int16_t(left);
    ad.entryRight[n] = int16_t(right);
    ad.entryFirst[n] = int32_t(ad.nVecs - nVectors);
    ad.entryLast[n] = int32_t(ad.nVecs - 1);
    ad.nEntries = n + 1;
    if (ad.nCats == 0 || ad.catList[ad.nCats - 1] != int16_t(category)) {
        if (ad.nCats == 65535u || !growCats(ad, ad.nCats + 1u))
            return 0;
        if (ad.nCats > 0)
            ad.catLast[ad.nCats - 1] = int32_t(n) - 1;
        ad.catList[ad.nCats] = int16_t(category);
        ad.catFirst[ad.nCats] = int32_t(n);
        ++ad.nCats;
    }
    ad.catLast[ad.nCats - 1] = int32_t(n);
    return 1;
}

int32_t Speaker_addAntiTies(Speaker *spk, uint16_t nTies, const uint16_t *from, const uint16_t *to)
{
    using namespace SpeakerAntiData;
    if (spk == nullptr) {
        std::printf("Error: Speaker_addAntiTies called with NULL spkr object\n");
        return 0;
    }
    if (spk->antiData == nullptr || spk->nAntiData == 0) {
        std::printf("Error: Speaker_addAntiTies called with NULL antiData\n");
        return 0;
    }
    if (nTies > 0 && (from == nullptr || to == nullptr))
        return 0;
    bool ok = true;
    auto *newFrom = copyBlock(reinterpret_cast<const int16_t *>(from), nTies, ok);
    auto *newTo = copyBlock(reinterpret_cast<const int16_t *>(to), nTies, ok);
    if (!ok) {
        dbFree(newFrom);
        dbFree(newTo);
        return 0;
    }
    speakerAntiData &ad = *spk->antiData;
    dbFree(ad.tieFrom);
    dbFree(ad.tieTo);
    ad.tieFrom = newFrom;
    ad.tieTo = newTo;
    ad.nTies = nTies;
    return 1;
}

speakerAntiData *compressAntiData(const speakerAntiData *antiData, const nnNames *names)
{
    using namespace SpeakerAntiData;
    if (antiData == nullptr) {
        std::printf("Error: compressAntiData called with NULL antiData object\n");
        return nullptr;
    }
    if (antiData->compressed != 0) {
        std::printf("Error: compressAntiData called with compressed antiData object\n");
        return nullptr;
    }
    if (antiData->nVecs == 0 || antiData->vecs == nullptr) {
        std::printf("Error: compressAntiData called with object with no data\n");
        return nullptr;
    }
    if (!sound(*antiData)) {
        std::printf("Error: anti-speaker data is inconsistent\n");
        return nullptr;
    }
    const speakerAntiData &old = *antiData;
    if (old.vecs[0].len != 39)
        std::printf("Warning: compressAntiData called with unexpected dimension: %u\n", unsigned(old.vecs[0].len));
    speakerAntiData *out = newRecord();
    if (out == nullptr)
        return nullptr;
    out->namesStamp = old.namesStamp;
    if (names != nullptr) {
        const uint32_t crc = namesCrcEx(names);
        if (crc != uint32_t(old.namesStamp)) {
            std::printf("\n!!!!!!!!!!!!!!!!!!!! WARNING !!!!!!!!!!!!!!!!\n");
            std::printf("names CRC has changed; old value is %u\n", unsigned(old.namesStamp));
            std::printf("new value is %u\n", unsigned(crc));
            std::printf("\n");
        }
        out->namesStamp = int32_t(crc);
    }
    bool ok = true;
    const uint32_t n = old.nEntries;
    if (n > 0) {
        out->vecs = static_cast<speakerAntiVec *>(dbMalloc(size_t(n) * sizeof(speakerAntiVec)));
        ok = out->vecs != nullptr && growEntries(*out, n);
        if (out->vecs != nullptr)
            std::memset(out->vecs, 0, size_t(n) * sizeof(speakerAntiVec));
    }
    for (uint32_t e = 0; ok && e < n; ++e) {
        const uint32_t middle = uint32_t((int64_t(old.entryFirst[e]) + old.entryLast[e]) / 2);
        const speakerAntiVec &from = old.vecs[middle];
        if (from.values == nullptr || from.len == 0) {
            std::printf("Error compressAntiData(): no data at location %u\n", unsigned(middle));
            release(out);
            return nullptr;
        }
        speakerAntiVec &to = out->vecs[e];
        to.values = static_cast<int16_t *>(dbMalloc(size_t(from.len) * sizeof(int16_t)));
        if (to.values == nullptr) {
            ok = false;
            break;
        }
        to.len = from.len;
        out->nVecs = e + 1;
        // Through the Q12 scale and back, as a compressed table is produced: the integer part (toward zero) of
        // the scaled value plus one half.
        for (uint32_t i = 0; i < from.len; ++i) {
            const float real = float(from.values[i]) * (1.0f / 4096.0f);
            to.values[i] = int16_t(int32_t(real * 4096.0f / 1.0f + 0.5f));
        }
        out->entryCat[e] = old.entryCat[e];
        out->entryType[e] = old.entryType[e];
        out->entryLeft[e] = old.entryLeft[e];
        out->entryRight[e] = old.entryRight[e];
        out->entryFirst[e] = int32_t(e);
        out->entryLast[e] = int32_t(e);
        out->nEntries = e + 1;
        int32_t c = -1;
        for (uint32_t k = 0; k < out->nCats; ++k)
            if (out->catList[k] == old.entryCat[e])
                c = int32_t(k);
        if (c < 0) {
            if (out->nCats == 65535u || !growCats(*out, out->nCats + 1u)) {
                ok = false;
                break;
            }
            c = out->nCats++;
            out->catList[c] = old.entryCat[e];
            out->catFirst[c] = int32_t(e);
        }
        out->catLast[c] = int32_t(e);
    }
    if (ok) {
        out->tieFrom = copyBlock(old.tieFrom, old.nTies, ok);
        out->tieTo = copyBlock(old.tieTo, old.nTies, ok);
        out->nTies = old.nTies;
        out->ignored = copyBlock(old.ignored, old.nIgnored, ok);
        out->nIgnored = old.nIgnored;
    }
    if (!ok) {
        out->nTies = out->tieFrom != nullptr && out->tieTo != nullptr ? out->nTies : 0;
        out->nIgnored = out->ignored != nullptr ? out->nIgnored : 0;
        release(out);
        return nullptr;
    }
    out->compressed = 0;
    return out;
}

speakerAntiData *restrictAntiData(const speakerAntiData *antiData, const speakerAntiData *reference)
{
    using namespace SpeakerAntiData;
    if (antiData == nullptr || reference == nullptr) {
        std::printf("Error: restrictAntiData called with NULL antiData object\n");
        return nullptr;
    }
    if (!sound(*antiData) || !sound(*reference)) {
        std::printf("Error: anti-speaker data is inconsistent\n");
        return nullptr;
    }
    const speakerAntiData &old = *antiData;
    std::vector<uint8_t> kept(65536, 0);
    for (uint32_t e = 0; e < reference->nEntries; ++e)
        kept[uint16_t(reference->entryCat[e])] = 1;
    speakerAntiData *out = newRecord();
    if (out == nullptr)
        return nullptr;
    out->namesStamp = old.namesStamp;
    out->compressed = old.compressed;
    bool ok = true;
    for (uint32_t c = 0; ok && c < old.nCats; ++c)
        for (int32_t e = old.catFirst[c]; ok && e <= old.catLast[c]; ++e)
            if (kept[uint16_t(old.entryCat[e])] && old.entryCat[e] == old.catList[c])
                ok = appendEntry(*out, old, uint32_t(e), uint32_t(old.entryFirst[e]), uint32_t(old.entryLast[e]));
    for (uint32_t t = 0; ok && t < old.nTies; ++t) {
        if (!kept[uint16_t(old.tieFrom[t])])
            continue;
        ok = grow(out->tieFrom, uint32_t(out->nTies) + 1) && grow(out->tieTo, uint32_t(out->nTies) + 1);
        if (ok) {
            out->tieFrom[out->nTies] = old.tieFrom[t];
            out->tieTo[out->nTies] = old.tieTo[t];
            ++out->nTies;
        }
    }
    for (uint32_t k = 0; ok && k < old.nIgnored; ++k) {
        if (!kept[uint16_t(old.ignored[k])])
            continue;
        ok = grow(out->ignored, uint32_t(out->nIgnored) + 1);
        if (ok)
            out->ignored[out->nIgnored++] = old.ignored[k];
    }
    if (!ok) {
        release(out);
        return nullptr;
    }
    return out;
}

int32_t Speaker_findAntiData(Speaker *spk, uint16_t subjectIdx, int16_t category, int16_t left, int16_t right,
                             uint32_t maxEntries, int16_t ***frames, uint32_t *nFrames, uint16_t *featDim,
                             uint32_t *entryStart)
{
    using namespace SpeakerAntiData;
    (void)subjectIdx;
    if (frames != nullptr)
        *frames = nullptr;
    if (nFrames != nullptr)
        *nFrames = 0;
    if (featDim != nullptr)
        *featDim = 0;
    if (spk == nullptr) {
        std::printf("Error: Speaker_findAntiData called with NULL spkr object\n");
        return 0;
    }
    if (spk->antiData == nullptr || spk->nAntiData == 0) {
        std::printf("Error: Speaker_findAntiData called with NULL antiData object\n");
        return 0;
    }
    speakerAntiData &ad = *spk->antiData;
    if (ad.nCats == 0) {
        std::printf("Error: no categories in anti-data\n");
        return 0;
    }
    // Entries added after the last category was opened belong to it.
    if (ad.catLast != nullptr && ad.nEntries > 0)
        ad.catLast[ad.nCats - 1] = int32_t(ad.nEntries - 1);
    if (!sound(ad)) {
        std::printf("Error: can't find data\n");
        return 0;
    }
    for (uint32_t t = 0; t < ad.nTies; ++t)
        if (ad.tieFrom[t] == category) {
            category = ad.tieTo[t];
            break;
        }
    if (inList(ad.ignored, ad.nIgnored, category))
        return 1;
    int32_t c = -1;
    for (uint32_t k = 0; k < ad.nCats && c < 0; ++k)
        if (ad.catList[k] == category)
            c = int32_t(k);
    if (c < 0) {
        std::printf("Error: can't find category %d in anti-speaker data\n", int(category));
        return 0;
    }
    const uint32_t dim = spk->featDim > 0 ? uint32_t(spk->featDim) : 0u;
    std::vector<uint32_t> matches;
    for (int32_t e = ad.catFirst[c]; e <= ad.catLast[c]; ++e) {
        bool match;
        if (left >= 0 && right >= 0)
            match = ad.entryLeft[e] == left && ad.entryRight[e] == right;
        else
            match = ad.compressed == 0 && ((ad.entryType[e] == -1 && ad.entryLeft[e] == left) ||
                                           (ad.entryType[e] == 1 && ad.entryRight[e] == right));
        if (match)
            matches.push_back(uint32_t(e));
    }
    if (matches.size() > maxEntries) {
        std::printf("ERROR: bFrIdx = %u, want = %u\n", unsigned(matches.size()), unsigned(maxEntries));
        return 0;
    }
    uint32_t total = 0;
    for (uint32_t e : matches) {
        for (int32_t v = ad.entryFirst[e]; v <= ad.entryLast[e]; ++v)
            if (ad.vecs[v].len != dim) {
                std::printf("ERROR: feat lengths not same: %d != %d\n", int(ad.vecs[v].len), int(dim));
                return 0;
            }
        total += uint32_t(ad.entryLast[e] - ad.entryFirst[e] + 1);
    }
    int16_t **rows = nullptr;
    if (total > 0) {
        rows = newRows(total, dim);
        if (rows == nullptr)
            return 0;
    }
    uint32_t r = 0;
    for (size_t m = 0; m < matches.size(); ++m) {
        const uint32_t e = matches[m];
        if (entryStart != nullptr)
            entryStart[m] = r;
        for (int32_t v = ad.entryFirst[e]; v <= ad.entryLast[e]; ++v, ++r)
            if (dim > 0)
                std::memcpy(rows[r], ad.vecs[v].values, size_t(dim) * sizeof(int16_t));
    }
    if (frames != nullptr)
        *frames = rows;
    else if (rows != nullptr) {
        dbFree(rows[0]);
        dbFree(rows);
    }
    if (nFrames != nullptr)
        *nFrames = total;
    if (featDim != nullptr)
        *featDim = uint16_t(dim);
    return 1;
}

} // extern "C"

namespace SpeakerAntiData {

// A lookup the anti-speaker recordings are filled from: a category with its left and right neighbours (-1: none).
struct Triplet {
    int32_t left, centre, right;
    bool operator==(const Triplet &o) const { return left == o.left && centre == o.centre && right == o.right; }
};

int32_t stateCategory(const searchfC &net, uint32_t s)
{
    return s < net.S ? int32_t(net.models[net.stateModel[s]].output) : -1;
}

// The phone triplets of the network, walked from the start side (predecessors carry the higher numbers): each
// state's category between those of its first predecessor and first successor, each triplet once.
std::vector<Triplet> networkTriplets(const searchfC &net)
{
    std::vector<uint8_t> start(net.S, 0), final(net.S, 0);
    for (uint32_t k = 0; k < net.nStart; ++k)
        if (net.startStates[k] < net.S)
            start[net.startStates[k]] = 1;
    for (uint32_t k = 0; k < net.nFinal; ++k)
        if (net.finalStates[k] < net.S)
            final[net.finalStates[k]] = 1;
    std::vector<Triplet> out;
    for (uint32_t s = net.S; s-- > 0;) {
        // The predecessor entries lie in [arcs, next), the successor entries from next on.
        const uint32_t arcs = search_arcs::firstArc(&net, s);
        const uint32_t next = search_arcs::firstSuccessor(&net, s);
        int32_t left = -1;
        if (!start[s]) {
            if (net.predCount[s] == SEARCH_CHAIN)
                left = stateCategory(net, s + 1);
            else if (next > arcs && arcs < net.nArcs)
                left = stateCategory(net, net.arcs[arcs]);
        }
        int32_t right = -1;
        if (!final[s]) {
            if (net.succCount[s] == SEARCH_CHAIN)
                right = s > 0 ? stateCategory(net, s - 1) : -1;
            else if (net.succCount[s] > 0 && next < net.nArcs)
                right = stateCategory(net, net.arcs[next]);
        }
        const Triplet t{left, stateCategory(net, s), right};
        bool seen = false;
        for (const Triplet &o : out)
            seen = seen || o == t;
        if (!seen)
            out.push_back(t);
    }
    return out;
}

// The name the names object gives output o, or null.
const char *outputText(const nnNames &names, int32_t o)
{
    if (o < 0 || names.phoneValues == nullptr || uint32_t(o) >= names.phoneCount || names.textB == nullptr)
        return nullptr;
    const int32_t offset = names.phoneValues[o];
    if (offset < 0 || uint32_t(offset) >= names.textBLength ||
        std::memchr(names.textB + offset, 0, names.textBLength - uint32_t(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(names.textB + offset);
}

// Appends frames of featDim values to a recording, each behind its category.
bool appendFrames(speakerVecShort &rec, int16_t category, int16_t *const *rows, uint32_t first, uint32_t last,
                  uint16_t dim)
{
    const uint32_t stride = uint32_t(dim) + 1;
    const uint64_t added = uint64_t(last - first) * stride;
    if (added == 0)
        return true;
    if (!grow(rec.data, uint64_t(rec.count) + added))
        return false;
    int16_t *to = rec.data + rec.count;
    for (uint32_t f = first; f < last; ++f, to += stride) {
        to[0] = category;
        std::memcpy(to + 1, rows[f], size_t(dim) * sizeof(int16_t));
    }
    rec.count += uint32_t(added);
    return true;
}

} // namespace SpeakerAntiData

extern "C" {

int32_t Speaker_addAntiData(Speaker *spk, const searchfC *searchNet, const nnNames *names, uint16_t subjectId,
                            uint32_t maxEntries, uint16_t contextFree)
{
    using namespace SpeakerAntiData;
    if (spk == nullptr) {
        std::printf("Error: Speaker_addAntiData called with NULL spkr object\n");
        return 0;
    }
    if (names == nullptr) {
        std::printf("Error: Speaker_addAntiData called with null names obj\n");
        return 0;
    }
    if (names->entryCount == 0 || names->entries == nullptr) {
        std::printf("Error: Speaker_addAntiData called with invalid namesObj\n");
        return 0;
    }
    const uint16_t idx = Speaker_findSubjectIdx(spk, subjectId);
    if (idx == SPEAKER_NO_SUBJECT) {
        std::printf("Error in Speaker_addAntiData(): can't find subject ID %d\n", int(subjectId));
        return 0;
    }
    spkrSubject &subject = spk->subjects[idx];
    const uint32_t before = subject.recordings != nullptr ? subject.nRecordings : 0u;
    if (maxEntries == 0 || uint64_t(before) + maxEntries > 0x7fffffffu) {
        std::printf("Error: %u - %u == %u >= %u\n", unsigned(before + maxEntries), unsigned(before),
                    unsigned(maxEntries), unsigned(maxEntries));
        return 0;
    }
    if (searchNet != nullptr && contextFree == 0 && searchNetValid(searchNet) == 0)
        return 0;
    std::vector<Triplet> lookups;
    if (searchNet != nullptr && contextFree == 0)
        lookups = networkTriplets(*searchNet);
    else
        for (uint32_t o = 0; o < names->firstAliasId; ++o) {
            const char *name = outputText(*names, int32_t(o));
            if (name == nullptr || std::strncmp(name, ".pau", 4) != 0)
                lookups.push_back(Triplet{-1, int32_t(o), -1});
        }
    if (!grow(subject.recordings, uint64_t(before) + maxEntries))
        return 0;
    const int32_t time = int32_t(std::time(nullptr));
    for (uint32_t j = 0; j < maxEntries; ++j)
        subject.recordings[before + j] = speakerVecShort{0, nullptr, time, 0};
    subject.nRecordings = before + maxEntries;
    const uint32_t entries = spk->antiData != nullptr && spk->nAntiData > 0 ? spk->antiData->nEntries : 0u;
    constexpr uint32_t kNoStart = 0xffffffffu;
    std::vector<uint32_t> starts(entries + 1u, kNoStart);
    for (const Triplet &t : lookups) {
        int16_t **rows = nullptr;
        uint32_t frames = 0;
        uint16_t dim = 0;
        std::fill(starts.begin(), starts.end(), kNoStart);
        const int32_t found = Speaker_findAntiData(spk, idx, int16_t(t.centre), int16_t(t.left), int16_t(t.right),
                                                   entries, &rows, &frames, &dim, starts.data());
        if (found == 0 || rows == nullptr || frames == 0) {
            const char *l = outputText(*names, t.left);
            const char *c = outputText(*names, t.centre);
            const char *r = outputText(*names, t.right);
            std::printf("Error in Speaker_addAntiData(): no frames found for ");
            if (l != nullptr)
                std::printf("triplet %s -> ", l);
            else
                std::printf("triplet NULL -> ");
            if (c != nullptr)
                std::printf(" %s -> ", c);
            else
                std::printf(" NULL -> ");
            if (r != nullptr)
                std::printf(" %s\n", r);
            else
                std::printf(" NULL\n");
            if (rows != nullptr) {
                dbFree(rows[0]);
                dbFree(rows);
            }
            continue;
        }
        // The matching entries begin at the recorded starts; the last one runs to the end of the frames.
        uint32_t matched = 0;
        while (matched < entries && starts[matched] != kNoStart)
            ++matched;
        if (matched == 0)
            matched = 1;
        bool ok = true;
        for (uint32_t j = 0; ok && j < maxEntries; ++j) {
            const uint32_t e = j % matched;
            const uint32_t last = e + 1 < matched ? starts[e + 1] : frames;
            ok = appendFrames(subject.recordings[before + j], int16_t(t.centre), rows, starts[e], last, dim);
        }
        dbFree(rows[0]);
        dbFree(rows);
        if (!ok)
            return 0;
    }
    return 1;
}

} // extern "C"
