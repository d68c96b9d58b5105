// The feature database: whole files of frames cut into category segments, from which enrollment takes chunks of data or
// assembles a word nobody recorded. Each file's segments are listed in `idx` and closed by a sentinel whose position is
// the file's frame count, so a segment ends where the next entry begins. A database may come from a file: every list
// index, file number and segment bound is checked before frames are copied.
#include "Recognizer/None.h"
#include "Recognizer/Runtime/Random.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer_names.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace SpeakerFeatsDB {

using speaker_records::freeRows;
using speaker_records::grow;
using speaker_records::handOutFrames;
using speaker_records::newRows;
using speaker_records::present;

const char *const kTypeName = "speaker/speakerFeatsDB1";
constexpr double kLargestDraw = 1073741823.0;
constexpr int kTries = 32;

// Whether the file's values are all there for its rows.
// Frames of dimension 0 match any value count of 0, so a stored file could claim millions of frames it holds no
// data for; a file with frames must have a dimension.
bool dimensionHolds(const speakerDBFeats &f) { return f.nFrames == 0 || f.featDim > 0; }

bool fileSound(const speakerDBFeats &f)
{
    return f.nFrames >= 0 && f.featDim >= 0 && dimensionHolds(f) &&
           uint64_t(f.nValues) == uint64_t(f.nFrames) * uint64_t(f.featDim) && present(f.values, f.nValues);
}

// A random index below size from one draw; the largest draw is kept inside the range.
uint32_t pick(uint32_t r, uint32_t size)
{
    const uint32_t idx = uint32_t(std::floor(double(r) / kLargestDraw * double(size)));
    return idx < size ? idx : size - 1;
}

// One draw from a generator seeded with the database's seed; the draw becomes the new seed.
uint32_t draw(speakerFeatsDB &db)
{
    const uint32_t r = srandomFirstValue(uint32_t(db.seed));
    db.seed = int32_t(r);
    return r;
}

int32_t findCat(const speakerFeatsDB &db, int16_t category)
{
    for (uint32_t c = 0; c < db.nCats; ++c)
        if (db.catIds[c] == category)
            return int32_t(c);
    return -1;
}

bool appendIdx(speakerFeatsDB &db, int16_t cat, int32_t file, int32_t pos)
{
    if (!grow(db.idx, uint64_t(db.nIdx) + 1))
        return false;
    db.idx[db.nIdx] = idxInfo{cat, file, pos};
    ++db.nIdx;
    return true;
}

// Closes a file's segments: an entry of no category and no file whose position is the file's frame count.
bool appendSentinel(speakerFeatsDB &db, int32_t frames)
{
    return appendIdx(db, int16_t(kNone16), int32_t(kNone32), frames);
}

// The frames of segment i of the index: from its position to the next entry's, inside its file. False when the entry or
// its bounds do not hold.
bool segmentOf(const speakerFeatsDB &db, uint32_t i, const speakerDBFeats *&file, uint32_t &begin, uint32_t &end)
{
    if (i + 1 >= db.nIdx)
        return false;
    const idxInfo &seg = db.idx[i];
    const idxInfo &next = db.idx[i + 1];
    if (seg.file < 0 || uint32_t(seg.file) >= db.nFiles || (next.file != seg.file && next.file != int32_t(kNone32)))
        return false;
    file = &db.files[seg.file];
    if (!fileSound(*file) || seg.pos < 0 || next.pos < seg.pos || next.pos > file->nFrames)
        return false;
    begin = uint32_t(seg.pos);
    end = uint32_t(next.pos);
    return true;
}

bool listsHold(const uint16_t *units, uint32_t count, int16_t category, uint32_t &at)
{
    for (uint32_t k = 0; units != nullptr && k < count; ++k)
        if (units[k] == uint16_t(category)) {
            at = k;
            return true;
        }
    return false;
}

// A category to look up instead of one the database lacks, drawn among the outputs of the phone that carries it. -1
// (after the reason) when none can be drawn.
int32_t substitute(speakerFeatsDB &db, const nnNames &names, int16_t category)
{
    const uint32_t P = names.entryCount;
    for (uint32_t p = 0; names.entries != nullptr && p < P; ++p) {
        const nnNamesEntry &entry = names.entries[p];
        uint32_t at = 0;
        const bool inTable = listsHold(entry.arrayT, entry.countT, category, at);
        const bool inA = !inTable && listsHold(entry.arrayA, entry.countA, category, at);
        const bool own = !inTable && !inA && entry.value0 == uint16_t(category);
        const bool inB = !inTable && !inA && !own && listsHold(entry.arrayB, entry.countB, category, at);
        if (!inTable && !inA && !own && !inB)
            continue;
        const uint32_t r = draw(db);
        if (inTable) {
            const uint32_t square = P * P;
            const uint32_t idx = (at / square) * square + pick(r, square);
            if (idx >= entry.countT) {
                speakerPrint("Error: randIdx = %u, size = %u\n", unsigned(idx), unsigned(entry.countT));
                return -1;
            }
            return int16_t(entry.arrayT[idx]);
        }
        if (entry.countA != entry.countB) {
            speakerPrint("Error in findDBData: L=%u != R=%u\n", unsigned(entry.countA), unsigned(entry.countB));
            return -1;
        }
        const uint32_t L = entry.countA;
        const uint32_t idx = L > 0 ? pick(r, L) : 0;
        const uint16_t *list = inA || (own && (r & 1u) == 0) ? entry.arrayA : entry.arrayB;
        if (idx >= L || list == nullptr) {
            speakerPrint("Error: randIdx = %u, size = %u\n", unsigned(idx), unsigned(L));
            return -1;
        }
        return int16_t(list[idx]);
    }
    speakerPrint("Error: can't find phoneme corresponding to category %d\n", int(category));
    return -1;
}

const char *poolText(const uint8_t *pool, uint32_t length, int32_t offset)
{
    if (pool == nullptr || offset < 0 || uint32_t(offset) >= length ||
        std::memchr(pool + offset, 0, length - uint32_t(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(pool + offset);
}

// The categories of the states of phone p between phones left and right: one per state block of a table entry, else the
// left map's unit for the left phone, the phone's own unit and the right map's unit for the right phone. Empty (kNone16
// in a place) when the pair has no unit.
std::vector<uint16_t> contextUnit(const nnNames &names, uint32_t p, uint32_t left, uint32_t right)
{
    const nnNamesEntry &entry = names.entries[p];
    const uint32_t P = names.entryCount;
    std::vector<uint16_t> states;
    if (entry.arrayT != nullptr && entry.countT >= P * P && P > 0) {
        for (uint32_t s = 0; (s + 1) * P * P <= entry.countT; ++s)
            states.push_back(entry.arrayT[s * P * P + left * P + right]);
        return states;
    }
    if (entry.arrayA != nullptr && left < entry.countA)
        states.push_back(entry.arrayA[left]);
    states.push_back(entry.value0);
    if (entry.arrayB != nullptr && right < entry.countB)
        states.push_back(entry.arrayB[right]);
    return states;
}


// Empties the frame outputs, then whether the call has an object with a feature database and names to serve from; the
// line of what is missing otherwise.
bool serving(const char *call, const Speaker *spk, const nnNames *names, int16_t ***rows, uint32_t *nFrames,
             uint16_t *featDim)
{
    handOutFrames(nullptr, 0, 0, rows, nFrames, featDim);
    const char *missing = spk == nullptr                                  ? "spkr"
                          : spk->featsDB == nullptr || spk->nFeatsDB == 0 ? "featsDB"
                          : names == nullptr                              ? "names"
                                                                          : nullptr;
    if (missing != nullptr)
        speakerPrint("Error: %s called with NULL %s object\n", call, missing);
    return missing == nullptr;
}

} // namespace SpeakerFeatsDB

extern "C" {

speakerFeatsDB *featsDBCreate(const nnNames *names)
{
    using namespace SpeakerFeatsDB;
    auto *db = static_cast<speakerFeatsDB *>(dbMalloc(sizeof(speakerFeatsDB)));
    if (db == nullptr)
        return nullptr;
    std::memset(db, 0, sizeof(speakerFeatsDB));
    if (!appendSentinel(*db, 0)) {
        dbFree(db);
        return nullptr;
    }
    db->namesStamp = int32_t(names != nullptr ? namesCrcEx(names) : 0u);
    return db;
}

int32_t Speaker_addFileToFeatsDB(speakerFeatsDB *db, const int16_t *const *rows, uint32_t nFrames, int16_t featDim,
                                 const int16_t *segCats, const uint32_t *segPos, int16_t nSegs)
{
    using namespace SpeakerFeatsDB;
    if (db == nullptr) {
        speakerPrint("Error: featsDB is NULL in Speaker_addFileToFeatsDB\n");
        return 0;
    }
    if (nFrames == 0)
        return 1;
    if (featDim <= 0) {
        speakerPrint("Error: dimension of features is zero\n");
        return 0;
    }
    if (rows == nullptr || nFrames > 0x7fffffffu || (nSegs > 0 && (segCats == nullptr || segPos == nullptr)) ||
        nSegs < 0)
        return 0;
    // Segments end where the next begins, so positions must rise inside the file; anything else would serve frames of
    // one category as another's or read past the file.
    for (int16_t k = 0; k < nSegs; ++k)
        if (segPos[k] >= nFrames || (k > 0 && segPos[k] < segPos[k - 1])) {
            speakerPrint("Error: segment %d starts at frame %u of %u\n", int(k), unsigned(segPos[k]),
                         unsigned(nFrames));
            return 0;
        }
    if (!grow(db->files, uint64_t(db->nFiles) + 1))
        return 0;
    speakerDBFeats &f = db->files[db->nFiles];
    std::memset(&f, 0, sizeof f);
    const uint64_t nValues = uint64_t(nFrames) * uint16_t(featDim);
    f.values = static_cast<int16_t *>(dbMalloc(size_t(nValues) * sizeof(int16_t)));
    f.rows = static_cast<int16_t **>(dbMalloc(size_t(nFrames) * sizeof(int16_t *)));
    if (f.values == nullptr || f.rows == nullptr) {
        dbFree(f.values);
        dbFree(f.rows);
        return 0;
    }
    for (uint32_t r = 0; r < nFrames; ++r) {
        f.rows[r] = f.values + size_t(r) * uint16_t(featDim);
        std::memcpy(f.rows[r], rows[r], size_t(uint16_t(featDim)) * sizeof(int16_t));
    }
    f.nFrames = int32_t(nFrames);
    f.featDim = featDim;
    f.nValues = uint32_t(nValues);
    f.dims[0] = nFrames;
    f.dims[1] = uint32_t(featDim);
    const int32_t fileIdx = int32_t(db->nFiles++);
    for (int16_t k = 0; k < nSegs; ++k) {
        int32_t c = findCat(*db, segCats[k]);
        if (c < 0) {
            if (!grow(db->catIds, uint64_t(db->nCats) + 1) || !grow(db->catIdx, uint64_t(db->nCats) + 1))
                return 0;
            c = int32_t(db->nCats++);
            db->catIds[c] = segCats[k];
            db->catIdx[c] = catIdxList{0, nullptr};
        }
        catIdxList &list = db->catIdx[c];
        if (!grow(list.list, uint64_t(list.count) + 1) || !appendIdx(*db, segCats[k], fileIdx, int32_t(segPos[k])))
            return 0;
        list.list[list.count++] = int32_t(db->nIdx - 1);
    }
    return appendSentinel(*db, int32_t(nFrames)) ? 1 : 0;
}

int32_t Speaker_destroyFeatDB(speakerFeatsDB *db)
{
    using namespace SpeakerFeatsDB;
    if (db == nullptr) {
        speakerPrint("Error: Speaker_destroyFeatDB called with NULL object\n");
        return 0;
    }
    speaker_records::releaseRecords(kTypeName, db, 1);
    return 1;
}

int32_t getFeatsDB(const speakerFeatsDB *db, uint32_t chunkIdx, uint32_t numChunks, int16_t ***rows, uint32_t *nFrames,
                   uint16_t *featDim)
{
    using namespace SpeakerFeatsDB;
    handOutFrames(nullptr, 0, 0, rows, nFrames, featDim);
    if (db == nullptr) {
        speakerPrint("Error: featsDB is NULL in getFeatsDB\n");
        return 0;
    }
    if (db->nFiles == 0)
        return 1;
    if (chunkIdx >= numChunks) {
        speakerPrint("Error: chunk index %u >= number of chunks %u\n", unsigned(chunkIdx), unsigned(numChunks));
        return 0;
    }
    if (numChunks == 0) {
        speakerPrint("Error: numChunks == 0\n");
        return 0;
    }
    if (numChunks > db->nFiles) {
        speakerPrint("Error: numChunks (%u) is too large; DB allows max of %u\n", unsigned(numChunks),
                     unsigned(db->nFiles));
        return 0;
    }
    if (db->files == nullptr) {
        speakerPrint("Error: can't find data\n");
        return 0;
    }
    const float n = float(db->nFiles);
    const uint32_t first = uint32_t(std::floor(n * float(chunkIdx) / float(numChunks)));
    const uint32_t last = std::min(db->nFiles, uint32_t(std::floor(n * float(chunkIdx + 1) / float(numChunks))));
    const int16_t dim = db->files[0].featDim;
    uint64_t total = 0;
    for (uint32_t k = first; k < last; ++k) {
        const speakerDBFeats &f = db->files[k];
        if (f.featDim != dim) {
            speakerPrint("Error: different dimensions in DB: %d and %d\n", int(dim), int(f.featDim));
            return 0;
        }
        if (!dimensionHolds(f)) {
            speakerPrint("Error in getFeatsDB: %d frames of dimension %d\n", int(f.nFrames), int(f.featDim));
            return 0;
        }
        if (!fileSound(f)) {
            speakerPrint("Error in getFeatsDB: %u != %u\n", unsigned(f.nValues),
                         unsigned(uint64_t(f.nFrames) * uint16_t(f.featDim)));
            return 0;
        }
        total += uint32_t(f.nFrames);
    }
    if (total > 0x7fffffffu || dim < 0)
        return 0;
    int16_t **out = newRows(uint32_t(total), uint16_t(dim));
    if (out == nullptr)
        return 0;
    uint32_t r = 0;
    for (uint32_t k = first; k < last; ++k) {
        const speakerDBFeats &f = db->files[k];
        if (f.nValues > 0)
            std::memcpy(out[r], f.values, size_t(f.nValues) * sizeof(int16_t));
        r += uint32_t(f.nFrames);
    }
    handOutFrames(out, uint32_t(total), uint16_t(dim), rows, nFrames, featDim);
    return 1;
}

int32_t Speaker_findDBData(Speaker *spk, const nnNames *names, int16_t category, int16_t left, int16_t right,
                           int16_t ***rows, uint32_t *nFrames, uint16_t *featDim)
{
    using namespace SpeakerFeatsDB;
    (void)left;
    (void)right;
    if (!serving("Speaker_findDBData", spk, names, rows, nFrames, featDim))
        return 0;
    speakerFeatsDB &db = *spk->featsDB;
    const uint32_t crc = namesCrcEx(names);
    if (db.namesStamp != 0 && uint32_t(db.namesStamp) != crc) {
        speakerPrint("Error: Speaker_findDBData CRC mismatch: %u != %u\n", unsigned(db.namesStamp), unsigned(crc));
        return 0;
    }
    if (!present(db.files, db.nFiles) || !present(db.catIds, db.nCats) || !present(db.catIdx, db.nCats) ||
        !present(db.idx, db.nIdx)) {
        speakerPrint("Error: can't find data\n");
        return 0;
    }
    int16_t wanted = category;
    int32_t c = findCat(db, wanted);
    int tries = 1;
    while (c < 0) {
        if (tries >= kTries) {
            speakerPrint("Error: can't find cat %d or %d in DB data; numCats=%u, tries=%d\n", int(category),
                         int(wanted), unsigned(db.nCats), tries);
            return 0;
        }
        const int32_t other = substitute(db, *names, wanted);
        if (other < 0)
            return 0;
        wanted = int16_t(other);
        c = findCat(db, wanted);
        ++tries;
    }
    const catIdxList &list = db.catIdx[c];
    if (list.count == 0 || list.list == nullptr) {
        speakerPrint("Error: can't find data\n");
        return 0;
    }
    const uint32_t r = draw(db);
    const uint32_t chosen = pick(r, list.count);
    const int32_t i = list.list[chosen];
    const speakerDBFeats *file = nullptr;
    uint32_t begin = 0;
    uint32_t end = 0;
    if (i >= 0 && uint32_t(i) < db.nIdx && db.idx[i].cat != wanted) {
        speakerPrint("Error in re-finding cat %d\n", int(wanted));
        return 0;
    }
    if (i < 0 || uint32_t(i) >= db.nIdx || !segmentOf(db, uint32_t(i), file, begin, end)) {
        speakerPrint("Error: can't find data\n");
        return 0;
    }
    const uint32_t count = end - begin;
    const uint16_t dim = uint16_t(file->featDim);
    int16_t **out = newRows(count, dim);
    if (out == nullptr)
        return 0;
    if (count > 0)
        std::memcpy(out[0], file->values + size_t(begin) * dim, size_t(count) * dim * sizeof(int16_t));
    handOutFrames(out, count, dim, rows, nFrames, featDim);
    return 1;
}

uint16_t namesPhoneIndex(const nnNames *names, const char *phone)
{
    using namespace SpeakerFeatsDB;
    if (names == nullptr || phone == nullptr)
        return kNone16;
    for (uint32_t p = 0; names->entries != nullptr && p < names->entryCount; ++p) {
        const char *name = poolText(names->textA, names->textALength, names->entries[p].nameOffset);
        if (name != nullptr && std::strcmp(name, phone) == 0)
            return uint16_t(p);
    }
    for (uint32_t u = 0; names->phoneValues != nullptr && u < names->phoneCount; ++u) {
        const char *name = poolText(names->textB, names->textBLength, names->phoneValues[u]);
        if (name != nullptr && std::strcmp(name, phone) == 0)
            return uint16_t(u);
    }
    speakerPrint("Error: can't find phoneme '%s' in names obj\n", phone);
    return kNone16;
}

} // extern "C"

namespace SpeakerFeatsDB {

// The names entries of the pronunciation's phones, in order, with their texts; false after the reason when a phone
// is not in the names object or there is none.
bool pronunciationPhones(const nnNames &names, const char *pronunciation, std::vector<uint32_t> &phones,
                         std::vector<std::string> &texts)
{
    const char *s = pronunciation;
    while (*s != '\0') {
        while (*s == ' ')
            ++s;
        const char *e = s;
        while (*e != '\0' && *e != ' ')
            ++e;
        if (e > s) {
            texts.emplace_back(s, size_t(e - s));
            const uint16_t p = namesPhoneIndex(&names, texts.back().c_str());
            if (p == kNone16 || p >= names.entryCount)
                return false;
            phones.push_back(p);
        }
        s = e;
    }
    if (phones.empty()) {
        speakerPrint("Error: Speaker_generateWord called with zero-length pronun\n");
        return false;
    }
    return true;
}

// The phone a word meets at its ends: the first names entry whose name begins with ".pau", else the first entry.
uint32_t boundaryPhone(const nnNames &names)
{
    for (uint32_t p = 0; p < names.entryCount; ++p) {
        const char *name = poolText(names.textA, names.textALength, names.entries[p].nameOffset);
        if (name != nullptr && std::strncmp(name, ".pau", 4) == 0)
            return p;
    }
    return 0;
}

// The categories of the word's states in order: each phone's context unit between its neighbours (the boundary
// phone at the word's ends); false after the reason when a phone is unknown or a pair of neighbours has no unit.
bool wordStates(const nnNames &names, const char *pronunciation, std::vector<uint16_t> &states)
{
    std::vector<uint32_t> phones;
    std::vector<std::string> texts;
    if (!pronunciationPhones(names, pronunciation, phones, texts))
        return false;
    const uint32_t boundary = boundaryPhone(names);
    for (size_t k = 0; k < phones.size(); ++k) {
        const uint32_t l = k > 0 ? phones[k - 1] : boundary;
        const uint32_t r = k + 1 < phones.size() ? phones[k + 1] : boundary;
        const std::vector<uint16_t> unit = contextUnit(names, phones[k], l, r);
        bool whole = !unit.empty();
        for (uint16_t u : unit)
            whole = whole && u != kNone16;
        if (!whole) {
            speakerPrint("Error: can't find right context for phn '%s': %d %u %u\n", texts[k].c_str(),
                         int(phones[k]), unsigned(l), unsigned(r));
            return false;
        }
        states.insert(states.end(), unit.begin(), unit.end());
    }
    return true;
}

// The frames of a word's states in order, with the number of frames of each state.
struct WordFrames {
    std::vector<int16_t> values;
    std::vector<uint32_t> spans;
    uint16_t dim = 0;
};

// Serves each state's category from the database (its neighbouring states as context) and appends its frames;
// false when a lookup fails or its frames have another dimension.
bool serveStates(Speaker *spk, const nnNames *names, const std::vector<uint16_t> &states, WordFrames &word)
{
    for (size_t k = 0; k < states.size(); ++k) {
        const int16_t left = k > 0 ? int16_t(states[k - 1]) : int16_t(-1);
        const int16_t right = k + 1 < states.size() ? int16_t(states[k + 1]) : int16_t(-1);
        int16_t **seg = nullptr;
        uint32_t count = 0;
        uint16_t segDim = 0;
        if (Speaker_findDBData(spk, names, int16_t(states[k]), left, right, &seg, &count, &segDim) == 0)
            return false;
        if (k > 0 && segDim != word.dim && count > 0) {
            speakerPrint("Error: different dimensions in DB: %d and %d\n", int(word.dim), int(segDim));
            freeRows(seg);
            return false;
        }
        if (count > 0) {
            word.dim = segDim;
            word.values.insert(word.values.end(), seg[0], seg[0] + size_t(count) * segDim);
        }
        freeRows(seg);
        word.spans.push_back(count);
    }
    return true;
}

// The path of the word: one segment per state over its frames, scored 0; null without memory.
pathRecord *statePath(const std::vector<uint16_t> &states, const std::vector<uint32_t> &spans)
{
    pathRecord *rec = newPathRecord(uint32_t(states.size()));
    if (rec == nullptr)
        return nullptr;
    uint32_t frame = 0;
    for (size_t k = 0; k < states.size(); ++k) {
        rec->startFrame[k] = uint16_t(frame);
        frame += spans[k];
        rec->endFrame[k] = uint16_t(frame);
        rec->score[k] = 0;
        rec->id[k] = states[k];
        if (rec->stampId != nullptr)
            rec->stampId[k] = states[k];
        if (rec->name != nullptr)
            rec->name[k] = nullptr;
    }
    rec->count = uint32_t(states.size());
    return rec;
}

} // namespace SpeakerFeatsDB

extern "C" {

int32_t Speaker_generateWord(Speaker *spk, const nnNames *names, const char *pronunciation, int16_t ***rows,
                             uint32_t *nFrames, uint16_t *featDim, pathRecord **path)
{
    using namespace SpeakerFeatsDB;
    if (path != nullptr)
        *path = nullptr;
    if (!serving("Speaker_generateWord", spk, names, rows, nFrames, featDim))
        return 0;
    if (pronunciation == nullptr) {
        speakerPrint("Error: Speaker_generateWord called with NULL pronun string\n");
        return 0;
    }
    if (pronunciation[0] == '\0') {
        speakerPrint("Error: Speaker_generateWord called with zero-length pronun\n");
        return 0;
    }
    if (names->entries == nullptr || names->entryCount == 0)
        return 0;
    std::vector<uint16_t> states;
    if (!wordStates(*names, pronunciation, states))
        return 0;
    WordFrames word;
    if (!serveStates(spk, names, states, word))
        return 0;
    const uint32_t total = word.dim > 0 ? uint32_t(word.values.size() / word.dim) : 0u;
    int16_t **out = newRows(total, word.dim);
    if (out == nullptr)
        return 0;
    if (total > 0)
        std::memcpy(out[0], word.values.data(), word.values.size() * sizeof(int16_t));
    if (path != nullptr) {
        *path = statePath(states, word.spans);
        if (*path == nullptr) {
            freeRows(out);
            return 0;
        }
    }
    handOutFrames(out, total, word.dim, rows, nFrames, featDim);
    return 1;
}

} // extern "C"
