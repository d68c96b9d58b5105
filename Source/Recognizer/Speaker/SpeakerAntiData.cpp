// The anti-speaker data: per category and phone context, vectors of other speakers that enrollment hands a subject
// as frames to train against. Entries of one category are kept consecutive so a lookup walks one range; the record
// may come from a file, so every count, range and list is checked before a lookup follows it.
#include "Recognizer/None.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_names.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

namespace SpeakerAntiData {

using speaker_records::freeRows;
using speaker_records::grow;
using speaker_records::handOutFrames;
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
bool consistent(const speakerAntiData &ad)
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

// The place of category in the category list, or -1.
int32_t categoryIndex(const speakerAntiData &ad, int16_t category)
{
    for (uint32_t k = 0; k < ad.nCats; ++k)
        if (ad.catList[k] == category)
            return int32_t(k);
    return -1;
}

// The network output a names unit stands for: itself below the output count, or an alias's target; kNone16 with
// the reason for a unit that resolves to nothing.
uint32_t outputOf(const nnNames &names, uint32_t unit)
{
    const uint32_t outputs = names.firstAliasId;
    if (unit < outputs)
        return unit;
    const uint32_t extra = unit - outputs;
    if (extra < names.aliasCount && names.aliasTable != nullptr) {
        const uint32_t target = names.aliasTable[extra];
        if (target != kNone16 && target >= outputs) {
            speakerPrint("ERROR in resolveModel: %d >= %d\n", int(target), int(outputs));
            return kNone16;
        }
        return target;
    }
    if (extra - names.aliasCount < names.trailingIdCount)
        return outputs + (extra - names.aliasCount);
    speakerPrint("ERROR in resolveModel: %d - %d >= %d\n", int(unit), int(outputs),
                 int(names.aliasCount + names.trailingIdCount));
    return kNone16;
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
        if (units[k] != kNone16 && outputOf(names, units[k]) == category)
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

// Adds a copy of a vector of len values (none for len 0) in the next place of `vecs`, which the caller has grown.
bool appendVector(speakerAntiData &ad, const int16_t *values, uint16_t len)
{
    speakerAntiVec &vec = ad.vecs[ad.nVecs];
    bool ok = true;
    vec.len = len;
    vec.values = copyBlock(values, len, ok);
    if (!ok)
        return false;
    ++ad.nVecs;
    return true;
}

// What an entry is looked up by: its category, which context counts (-1 the left, 1 the right) and both contexts.
struct EntryKey {
    int16_t cat, type, left, right;
};

EntryKey keyOf(const speakerAntiData &ad, uint32_t e)
{
    return EntryKey{ad.entryCat[e], ad.entryType[e], ad.entryLeft[e], ad.entryRight[e]};
}

// Appends an entry over the last count vectors added.
bool appendEntryOver(speakerAntiData &ad, const EntryKey &key, uint32_t count)
{
    const uint32_t n = ad.nEntries;
    if (!growEntries(ad, n + 1))
        return false;
    ad.entryCat[n] = key.cat;
    ad.entryType[n] = key.type;
    ad.entryLeft[n] = key.left;
    ad.entryRight[n] = key.right;
    ad.entryFirst[n] = int32_t(ad.nVecs - count);
    ad.entryLast[n] = int32_t(ad.nVecs - 1);
    ad.nEntries = n + 1;
    return true;
}

// Adds category to the list with entry first as its first; the list's counts are 16-bit.
bool openCategory(speakerAntiData &ad, int16_t category, uint32_t first)
{
    if (ad.nCats == UINT16_MAX || !growCats(ad, ad.nCats + 1u))
        return false;
    ad.catList[ad.nCats] = category;
    ad.catFirst[ad.nCats] = int32_t(first);
    ++ad.nCats;
    return true;
}

// Appends an entry over the last count vectors added and files it under its category: the last category when it is
// the same, else a new one, the last being closed at the entry before, so each category's entries stay one range.
bool appendEntry(speakerAntiData &ad, const EntryKey &key, uint32_t count)
{
    if (!appendEntryOver(ad, key, count))
        return false;
    const uint32_t n = ad.nEntries - 1;
    const uint32_t before = ad.nCats;
    if (before == 0 || ad.catList[before - 1] != key.cat) {
        if (!openCategory(ad, key.cat, n))
            return false;
        if (before > 0)
            ad.catLast[before - 1] = int32_t(n) - 1;
    }
    ad.catLast[ad.nCats - 1] = int32_t(n);
    return true;
}

// Appends entry e of `from` with copies of its vectors to `to`. The caller adds entries category by category.
bool appendCopiedEntry(speakerAntiData &to, const speakerAntiData &from, uint32_t e)
{
    const uint32_t first = uint32_t(from.entryFirst[e]);
    const uint32_t last = uint32_t(from.entryLast[e]);
    if (!grow(to.vecs, uint64_t(to.nVecs) + (last - first + 1)))
        return false;
    for (uint32_t v = first; v <= last; ++v)
        if (!appendVector(to, from.vecs[v].values, from.vecs[v].len))
            return false;
    return appendEntry(to, keyOf(from, e), last - first + 1);
}


// The speaker object's anti-speaker data, created on first use and stamped with the names' checksum; null (after
// the reason when it is inconsistent) when it cannot be added to.
speakerAntiData *antiDataToExtend(Speaker &spk, const nnNames *names)
{
    if (spk.antiData == nullptr || spk.nAntiData == 0) {
        speakerAntiData *ad = newRecord();
        if (ad == nullptr)
            return nullptr;
        ad->namesStamp = int32_t(names != nullptr ? namesCrcEx(names) : 0u);
        release(spk.antiData);
        spk.antiData = ad;
        spk.nAntiData = 1;
    }
    if (!consistent(*spk.antiData)) {
        speakerPrint("Error: anti-speaker data of speaker object is inconsistent\n");
        return nullptr;
    }
    return spk.antiData;
}

enum class Ignoring { No, Done, Failed };

// Puts category on the ignored list (once) when it is an output of one of the phones to ignore: Done then, No when
// it is not, Failed without names or memory.
Ignoring ignoreCategory(speakerAntiData &ad, const nnNames *names, uint16_t category, const char *const *phones,
                        uint16_t nPhones)
{
    if (nPhones == 0 || phones == nullptr)
        return Ignoring::No;
    if (names == nullptr) {
        speakerPrint("Error: Speaker_addToAntiDataModel() trying to ignore phonemes, ");
        speakerPrint("but 'names' is NULL\n");
        return Ignoring::Failed;
    }
    if (!ignoredByPhones(*names, category, phones, nPhones))
        return Ignoring::No;
    if (!inList(ad.ignored, ad.nIgnored, int16_t(category))) {
        if (ad.nIgnored == UINT16_MAX || !grow(ad.ignored, uint32_t(ad.nIgnored) + 1))
            return Ignoring::Failed;
        ad.ignored[ad.nIgnored++] = int16_t(category);
    }
    return Ignoring::Done;
}

// Appends copies of count vectors of len values each.
bool appendVectors(speakerAntiData &ad, const uint16_t *const *vectors, uint16_t count, uint16_t len)
{
    if (!grow(ad.vecs, uint64_t(ad.nVecs) + count))
        return false;
    for (uint16_t v = 0; v < count; ++v)
        if ((len > 0 && vectors[v] == nullptr) ||
            !appendVector(ad, reinterpret_cast<const int16_t *>(vectors[v]), len))
            return false;
    return true;
}

// Whether the record can be compressed; the reason otherwise.
bool compressible(const speakerAntiData *antiData)
{
    if (antiData == nullptr) {
        speakerPrint("Error: compressAntiData called with NULL antiData object\n");
        return false;
    }
    if (antiData->compressed != 0) {
        speakerPrint("Error: compressAntiData called with compressed antiData object\n");
        return false;
    }
    if (antiData->nVecs == 0 || antiData->vecs == nullptr) {
        speakerPrint("Error: compressAntiData called with object with no data\n");
        return false;
    }
    if (!consistent(*antiData)) {
        speakerPrint("Error: anti-speaker data is inconsistent\n");
        return false;
    }
    return true;
}

// The compressed record's stamp: the old one, or the checksum of the names given (with a warning when it changed).
int32_t compressedStamp(const speakerAntiData &old, const nnNames *names)
{
    if (names == nullptr)
        return old.namesStamp;
    const uint32_t crc = namesCrcEx(names);
    if (crc != uint32_t(old.namesStamp)) {
        speakerPrint("\n!!!!!!!!!!!!!!!!!!!! WARNING !!!!!!!!!!!!!!!!\n");
        speakerPrint("names CRC has changed; old value is %u\n", unsigned(old.namesStamp));
        speakerPrint("new value is %u\n", unsigned(crc));
        speakerPrint("\n");
    }
    return int32_t(crc);
}

// A copy of the vector through the Q12 scale and back, as a compressed table is produced: the integer part (toward
// zero) of the scaled value plus one half. False without memory.
bool compressVector(const speakerAntiVec &from, speakerAntiVec &to)
{
    to.values = static_cast<int16_t *>(dbMalloc(size_t(from.len) * sizeof(int16_t)));
    if (to.values == nullptr)
        return false;
    to.len = from.len;
    for (uint32_t i = 0; i < from.len; ++i) {
        const float real = float(from.values[i]) * (1.0f / 4096.0f);
        to.values[i] = int16_t(int32_t(real * 4096.0f / 1.0f + 0.5f));
    }
    return true;
}

// Entry e of the old record becomes entry e of out with one vector, number e: the middle one of its range. The
// categories are rebuilt in order of first appearance, each ending at its largest entry. False after the reason
// when a middle vector holds no data, or without memory.
bool compressEntries(speakerAntiData &out, const speakerAntiData &old)
{
    const uint32_t n = old.nEntries;
    if (n > 0) {
        out.vecs = static_cast<speakerAntiVec *>(dbMalloc(size_t(n) * sizeof(speakerAntiVec)));
        if (out.vecs == nullptr)
            return false;
        std::memset(out.vecs, 0, size_t(n) * sizeof(speakerAntiVec));
    }
    for (uint32_t e = 0; e < n; ++e) {
        const uint32_t middle = uint32_t((int64_t(old.entryFirst[e]) + old.entryLast[e]) / 2);
        const speakerAntiVec &from = old.vecs[middle];
        if (from.values == nullptr || from.len == 0) {
            speakerPrint("Error compressAntiData(): no data at location %u\n", unsigned(middle));
            return false;
        }
        if (!compressVector(from, out.vecs[e]))
            return false;
        out.nVecs = e + 1;
        if (!appendEntryOver(out, keyOf(old, e), 1))
            return false;
        int32_t c = categoryIndex(out, old.entryCat[e]);
        if (c < 0) {
            if (!openCategory(out, old.entryCat[e], e))
                return false;
            c = int32_t(out.nCats) - 1;
        }
        out.catLast[c] = int32_t(e);
    }
    return true;
}

// Copies the ties and the ignored list; false without memory, the counts then covering only what was copied.
bool copyTiesAndIgnored(speakerAntiData &out, const speakerAntiData &old)
{
    bool ok = true;
    out.tieFrom = copyBlock(old.tieFrom, old.nTies, ok);
    out.tieTo = copyBlock(old.tieTo, old.nTies, ok);
    out.nTies = old.nTies;
    out.ignored = copyBlock(old.ignored, old.nIgnored, ok);
    out.nIgnored = old.nIgnored;
    if (!ok) {
        out.nTies = out.tieFrom != nullptr && out.tieTo != nullptr ? out.nTies : 0;
        out.nIgnored = out.ignored != nullptr ? out.nIgnored : 0;
    }
    return ok;
}

// The speaker object's anti-speaker data made ready for a lookup (entries added after the last category was
// opened belong to it); null after the reason when there is none or it cannot be searched.
speakerAntiData *antiDataToSearch(Speaker *spk)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_findAntiData called with NULL spkr object\n");
        return nullptr;
    }
    if (spk->antiData == nullptr || spk->nAntiData == 0) {
        speakerPrint("Error: Speaker_findAntiData called with NULL antiData object\n");
        return nullptr;
    }
    speakerAntiData &ad = *spk->antiData;
    if (ad.nCats == 0) {
        speakerPrint("Error: no categories in anti-data\n");
        return nullptr;
    }
    if (ad.catLast != nullptr && ad.nEntries > 0)
        ad.catLast[ad.nCats - 1] = int32_t(ad.nEntries - 1);
    if (!consistent(ad)) {
        speakerPrint("Error: can't find data\n");
        return nullptr;
    }
    return &ad;
}

// The category a tie serves category by, or category itself.
int16_t tiedCategory(const speakerAntiData &ad, int16_t category)
{
    for (uint32_t t = 0; t < ad.nTies; ++t)
        if (ad.tieFrom[t] == category)
            return ad.tieTo[t];
    return category;
}

// The entries of category c for the contexts: with both given, those with both equal; otherwise, in uncompressed
// data only, those whose counting context (left for type -1, right for type 1) equals the one given.
std::vector<uint32_t> matchingEntries(const speakerAntiData &ad, int32_t c, int16_t left, int16_t right)
{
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
    return matches;
}

// The vectors of the matching entries as rows of dim values (null for none), the first row of each entry noted in
// entryStart when given; false after the reason when a vector has another length, or without memory.
bool collectFrames(const speakerAntiData &ad, const std::vector<uint32_t> &matches, uint32_t dim,
                   uint32_t *entryStart, int16_t **&rows, uint32_t &total)
{
    total = 0;
    for (uint32_t e : matches) {
        for (int32_t v = ad.entryFirst[e]; v <= ad.entryLast[e]; ++v)
            if (ad.vecs[v].len != dim) {
                speakerPrint("ERROR: feat lengths not same: %d != %d\n", int(ad.vecs[v].len), int(dim));
                return false;
            }
        total += uint32_t(ad.entryLast[e] - ad.entryFirst[e] + 1);
    }
    rows = nullptr;
    if (total > 0) {
        rows = newRows(total, dim);
        if (rows == nullptr)
            return false;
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
        speakerPrint("Error: Speaker_addToAntiDataModel called with NULL spkr object\n");
        return 0;
    }
    speakerAntiData *ad = antiDataToExtend(*spk, names);
    if (ad == nullptr)
        return 0;
    const Ignoring ignoring = ignoreCategory(*ad, names, category, ignorePhones, nIgnorePhones);
    if (ignoring != Ignoring::No)
        return ignoring == Ignoring::Done ? 1 : 0;
    if (nVectors == 0 || vectors == nullptr) {
        speakerPrint("Error: Speaker_addToAntiDataModel called without vectors\n");
        return 0;
    }
    // The new entry's category must stay consecutive with its earlier entries: a category seen before but not
    // last would split its range, so it is refused rather than silently lost to lookups.
    if (ad->nCats > 0 && ad->catList[ad->nCats - 1] != int16_t(category) &&
        inList(ad->catList, ad->nCats, int16_t(category))) {
        speakerPrint("Error: category %d of anti-speaker data is not the last one added\n", int(category));
        return 0;
    }
    if (!appendVectors(*ad, vectors, nVectors, vecLen))
        return 0;
    const EntryKey key{int16_t(category), int16_t(type), int16_t(left), int16_t(right)};
    return appendEntry(*ad, key, nVectors) ? 1 : 0;
}

int32_t Speaker_addAntiTies(Speaker *spk, uint16_t nTies, const uint16_t *from, const uint16_t *to)
{
    using namespace SpeakerAntiData;
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_addAntiTies called with NULL spkr object\n");
        return 0;
    }
    if (spk->antiData == nullptr || spk->nAntiData == 0) {
        speakerPrint("Error: Speaker_addAntiTies called with NULL antiData\n");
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
    if (!compressible(antiData))
        return nullptr;
    const speakerAntiData &old = *antiData;
    if (old.vecs[0].len != 39)
        speakerPrint("Warning: compressAntiData called with unexpected dimension: %u\n", unsigned(old.vecs[0].len));
    speakerAntiData *out = newRecord();
    if (out == nullptr)
        return nullptr;
    out->namesStamp = compressedStamp(old, names);
    if (!compressEntries(*out, old) || !copyTiesAndIgnored(*out, old)) {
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
        speakerPrint("Error: restrictAntiData called with NULL antiData object\n");
        return nullptr;
    }
    if (!consistent(*antiData) || !consistent(*reference)) {
        speakerPrint("Error: anti-speaker data is inconsistent\n");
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
                ok = appendCopiedEntry(*out, old, uint32_t(e));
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
    handOutFrames(nullptr, 0, 0, frames, nFrames, featDim);
    speakerAntiData *ad = antiDataToSearch(spk);
    if (ad == nullptr)
        return 0;
    category = tiedCategory(*ad, category);
    if (inList(ad->ignored, ad->nIgnored, category))
        return 1;
    const int32_t c = categoryIndex(*ad, category);
    if (c < 0) {
        speakerPrint("Error: can't find category %d in anti-speaker data\n", int(category));
        return 0;
    }
    const uint32_t dim = spk->featDim > 0 ? uint32_t(spk->featDim) : 0u;
    const std::vector<uint32_t> matches = matchingEntries(*ad, c, left, right);
    if (matches.size() > maxEntries) {
        speakerPrint("ERROR: bFrIdx = %u, want = %u\n", unsigned(matches.size()), unsigned(maxEntries));
        return 0;
    }
    int16_t **rows = nullptr;
    uint32_t total = 0;
    if (!collectFrames(*ad, matches, dim, entryStart, rows, total))
        return 0;
    handOutFrames(rows, total, uint16_t(dim), frames, nFrames, featDim);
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

// The index of the subject to give anti-speaker recordings, or SPEAKER_NO_SUBJECT after the reason.
uint16_t subjectToFill(const Speaker *spk, const nnNames *names, uint16_t subjectId)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_addAntiData called with NULL spkr object\n");
        return SPEAKER_NO_SUBJECT;
    }
    if (names == nullptr) {
        speakerPrint("Error: Speaker_addAntiData called with null names obj\n");
        return SPEAKER_NO_SUBJECT;
    }
    if (names->entryCount == 0 || names->entries == nullptr) {
        speakerPrint("Error: Speaker_addAntiData called with invalid namesObj\n");
        return SPEAKER_NO_SUBJECT;
    }
    const uint16_t idx = Speaker_findSubjectIdx(spk, subjectId);
    if (idx == SPEAKER_NO_SUBJECT)
        speakerPrint("Error in Speaker_addAntiData(): can't find subject ID %d\n", int(subjectId));
    return idx;
}

// The lookups the recordings are filled from: the network's phone triplets, or without a network (or asked to be
// free of context) every output of the names object but the pauses, without neighbours.
std::vector<Triplet> antiLookups(const searchfC *searchNet, const nnNames &names, uint16_t contextFree)
{
    if (searchNet != nullptr && contextFree == 0)
        return networkTriplets(*searchNet);
    std::vector<Triplet> lookups;
    for (uint32_t o = 0; o < names.firstAliasId; ++o) {
        const char *name = outputText(names, int32_t(o));
        if (name == nullptr || std::strncmp(name, ".pau", 4) != 0)
            lookups.push_back(Triplet{-1, int32_t(o), -1});
    }
    return lookups;
}

// The recordings a call adds to a subject: count of them from the first.
struct NewRecordings {
    spkrSubject &subject;
    uint32_t first;
    uint32_t count;
};

// Adds the recordings, each with score 0, the current time and no data; false without memory.
bool addEmptyRecordings(const NewRecordings &added)
{
    if (!grow(added.subject.recordings, uint64_t(added.first) + added.count))
        return false;
    const int32_t time = int32_t(std::time(nullptr));
    for (uint32_t j = 0; j < added.count; ++j)
        added.subject.recordings[added.first + j] = speakerVecShort{0, nullptr, time, 0};
    added.subject.nRecordings = added.first + added.count;
    return true;
}

void reportNoFrames(const nnNames &names, const Triplet &t)
{
    const char *l = outputText(names, t.left);
    const char *c = outputText(names, t.centre);
    const char *r = outputText(names, t.right);
    speakerPrint("Error in Speaker_addAntiData(): no frames found for ");
    if (l != nullptr)
        speakerPrint("triplet %s -> ", l);
    else
        speakerPrint("triplet NULL -> ");
    if (c != nullptr)
        speakerPrint(" %s -> ", c);
    else
        speakerPrint(" NULL -> ");
    if (r != nullptr)
        speakerPrint(" %s\n", r);
    else
        speakerPrint(" NULL\n");
}

// Looks the triplet up and gives new recording j the frames of the j-th matching entry, starting again from the
// first when there are fewer entries than recordings; starts has a place for every entry of the data and one more.
// A lookup without frames is reported and skipped; false without memory.
bool fillFromLookup(Speaker *spk, uint16_t idx, const nnNames &names, const Triplet &t, const NewRecordings &added,
                    std::vector<uint32_t> &starts)
{
    const uint32_t entries = uint32_t(starts.size() - 1);
    int16_t **rows = nullptr;
    uint32_t frames = 0;
    uint16_t dim = 0;
    std::fill(starts.begin(), starts.end(), kNone32);
    const int32_t found = Speaker_findAntiData(spk, idx, int16_t(t.centre), int16_t(t.left), int16_t(t.right),
                                               entries, &rows, &frames, &dim, starts.data());
    if (found == 0 || rows == nullptr || frames == 0) {
        reportNoFrames(names, t);
        freeRows(rows);
        return true;
    }
    // The matching entries begin at the recorded starts; the last one runs to the end of the frames.
    uint32_t matched = 0;
    while (matched < entries && starts[matched] != kNone32)
        ++matched;
    if (matched == 0)
        matched = 1;
    bool ok = true;
    for (uint32_t j = 0; ok && j < added.count; ++j) {
        const uint32_t e = j % matched;
        const uint32_t last = e + 1 < matched ? starts[e + 1] : frames;
        ok = appendFrames(added.subject.recordings[added.first + j], int16_t(t.centre), rows, starts[e], last, dim);
    }
    freeRows(rows);
    return ok;
}

} // namespace SpeakerAntiData

extern "C" {

int32_t Speaker_addAntiData(Speaker *spk, const searchfC *searchNet, const nnNames *names, uint16_t subjectId,
                            uint32_t maxEntries, uint16_t contextFree)
{
    using namespace SpeakerAntiData;
    const uint16_t idx = subjectToFill(spk, names, subjectId);
    if (idx == SPEAKER_NO_SUBJECT)
        return 0;
    spkrSubject &subject = spk->subjects[idx];
    const uint32_t before = subject.recordings != nullptr ? subject.nRecordings : 0u;
    if (maxEntries == 0 || uint64_t(before) + maxEntries > 0x7fffffffu) {
        speakerPrint("Error: %u - %u == %u >= %u\n", unsigned(before + maxEntries), unsigned(before),
                     unsigned(maxEntries), unsigned(maxEntries));
        return 0;
    }
    if (searchNet != nullptr && contextFree == 0 && searchNetValid(searchNet) == 0)
        return 0;
    const std::vector<Triplet> lookups = antiLookups(searchNet, *names, contextFree);
    const NewRecordings added{subject, before, maxEntries};
    if (!addEmptyRecordings(added))
        return 0;
    const uint32_t entries = spk->antiData != nullptr && spk->nAntiData > 0 ? spk->antiData->nEntries : 0u;
    std::vector<uint32_t> starts(entries + 1u, kNone32);
    for (const Triplet &t : lookups)
        if (!fillFromLookup(spk, idx, *names, t, added, starts))
            return 0;
    return 1;
}

} // extern "C"
