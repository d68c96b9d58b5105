// Copies of a speaker object and of its subjects. Every block the source owns gets a block of its own in the copy,
// so a host can keep a snapshot of a speaker (before an enrollment, say) and change or release either side freely.
// The stores the object holds (anti-speaker data, gender model, feature database) are copied through the registry's
// encoder, which knows every nested record they carry; copySpeakerAlt copies the anti-speaker data by hand instead.
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <cstring>

namespace SpeakerCopy {

using speaker_records::releaseRecords;

// A copy of count values in a new block through to; to is null when there is nothing to copy (no block or no
// values). False only without memory.
template <typename T> bool duplicate(const T *from, uint64_t count, T *&to)
{
    to = nullptr;
    if (from == nullptr || count == 0)
        return true;
    to = static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
    if (to == nullptr)
        return false;
    std::memcpy(to, from, size_t(count) * sizeof(T));
    return true;
}

// A zeroed block of count records of type T, so that releasing it after a partial copy frees only what was made.
template <typename T> T *zeroedRecords(uint64_t count)
{
    auto *block = static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
    if (block != nullptr)
        std::memset(block, 0, size_t(count) * sizeof(T));
    return block;
}

// Decodes the encoded form of from into the zeroed record to: the copy holds blocks of its own at every level.
bool encodeInto(const containerDescriptor *type, const void *from, void *to)
{
    uint64_t size = 0;
    if (containerEncodedSize(nullptr, type, from, &size) != 0 || size > uint64_t(INT64_MAX) - 1)
        return false;
    auto *bytes = static_cast<uint8_t *>(dbMalloc(size > 0 ? size : 1));
    if (bytes == nullptr)
        return false;
    int64_t position = 0;
    bool ok = containerEncode(nullptr, type, from, bytes, &position) == 0;
    if (ok) {
        position = 0;
        ok = containerDecode(nullptr, type, to, bytes, int64_t(size), &position) != nullptr;
    }
    dbFree(bytes);
    return ok;
}

// A new zeroed block of count records of the named type, each filled from its record at from by fill(from, to); to
// is null when there is nothing to copy. False when a record fails or memory is short (nothing is then kept).
template <typename T, typename Fill>
bool copyEach(const char *typeName, const T *from, uint64_t count, T *&to, Fill fill)
{
    to = nullptr;
    if (from == nullptr || count == 0)
        return true;
    T *block = zeroedRecords<T>(count);
    if (block == nullptr)
        return false;
    for (uint64_t k = 0; k < count; ++k)
        if (!fill(from[k], block[k])) {
            releaseRecords(typeName, block, uint32_t(count));
            return false;
        }
    to = block;
    return true;
}

// A new block of count deep copies of the records of the named type at from; to is null when there is nothing to
// copy. False when a record does not encode or memory is short (nothing is then kept).
template <typename T> bool copyRecords(const char *typeName, const T *from, uint64_t count, T *&to)
{
    to = nullptr;
    if (from == nullptr || count == 0)
        return true;
    const containerDescriptor *type = nullptr;
    if (containerFind(nullptr, typeName, &type) != 0 || type->recordSize != sizeof(T))
        return false;
    return copyEach(typeName, from, count, to, [type](const T &record, T &copy) {
        return encodeInto(type, &record, &copy);
    });
}

// The anti-speaker data field by field: the stamp and counts as they are, each vector with its length, and every
// array whose pointer and count are both non-zero. False without memory (the fields made so far stay in to for the
// caller's release).
bool antiDataByFields(const speakerAntiData &from, speakerAntiData &to)
{
    to = from;
    to.vecs = nullptr;
    to.entryCat = to.entryType = to.entryLeft = to.entryRight = nullptr;
    to.entryFirst = to.entryLast = nullptr;
    to.catList = nullptr;
    to.catFirst = to.catLast = nullptr;
    to.tieFrom = to.tieTo = to.ignored = nullptr;
    if (from.vecs != nullptr && from.nVecs != 0) {
        to.vecs = zeroedRecords<speakerAntiVec>(from.nVecs);
        if (to.vecs == nullptr)
            return false;
        for (uint32_t v = 0; v < from.nVecs; ++v) {
            to.vecs[v].len = from.vecs[v].len;
            if (!duplicate(from.vecs[v].values, from.vecs[v].len, to.vecs[v].values))
                return false;
        }
    }
    const uint32_t e = from.nEntries;
    return duplicate(from.entryCat, e, to.entryCat) && duplicate(from.entryType, e, to.entryType) &&
           duplicate(from.entryLeft, e, to.entryLeft) && duplicate(from.entryRight, e, to.entryRight) &&
           duplicate(from.entryFirst, e, to.entryFirst) && duplicate(from.entryLast, e, to.entryLast) &&
           duplicate(from.catList, from.nCats, to.catList) && duplicate(from.catFirst, from.nCats, to.catFirst) &&
           duplicate(from.catLast, from.nCats, to.catLast) && duplicate(from.tieFrom, from.nTies, to.tieFrom) &&
           duplicate(from.tieTo, from.nTies, to.tieTo) && duplicate(from.ignored, from.nIgnored, to.ignored);
}

bool antiDataByFields(const speakerAntiData *from, uint32_t count, speakerAntiData *&to)
{
    const auto fill = [](const speakerAntiData &record, speakerAntiData &copy) {
        return antiDataByFields(record, copy);
    };
    return copyEach("speaker/speakerAntiData2", from, count, to, fill);
}

// Fills the zeroed subject to with a copy of from. A recording slot keeps its count, time and score; its frames are
// copied when it has some. False without memory or for a network that does not encode; what was made stays in to
// for the caller's release.
bool copySubjectInto(const spkrSubject &from, spkrSubject &to)
{
    to = from;
    to.recordings = nullptr;
    to.net = to.antiNet = nullptr;
    to.featMask = nullptr;
    to.ignoreCats = nullptr;
    if (from.recordings != nullptr && from.nRecordings != 0) {
        to.recordings = zeroedRecords<speakerVecShort>(from.nRecordings);
        if (to.recordings == nullptr)
            return false;
        for (uint32_t k = 0; k < from.nRecordings; ++k) {
            const speakerVecShort &slot = from.recordings[k];
            to.recordings[k] = slot;
            if (!duplicate(slot.data, slot.count, to.recordings[k].data))
                return false;
        }
    }
    return copyRecords("nn/cnnC", from.net, from.nNet, to.net) &&
           duplicate(from.featMask, from.featMaskLen, to.featMask) &&
           duplicate(from.ignoreCats, from.nIgnoreCats, to.ignoreCats) &&
           copyRecords("nn/cnnC", from.antiNet, from.nAntiNet, to.antiNet);
}

// The ring, its row view and the alignment of the current utterance. A row view is rebuilt only over a ring whose
// sizes agree: over any other it would point outside the copied buffer.
bool copyRing(const Speaker &from, Speaker &to)
{
    if (from.featRows != nullptr && speaker_records::ringFrames(&from) == 0)
        return false;
    if (!duplicate(from.featBuf, from.bufValues, to.featBuf))
        return false;
    if (from.featRows != nullptr && to.featBuf != nullptr) {
        const uint32_t rows = uint32_t(from.featBufLen);
        to.featRows = static_cast<int16_t **>(dbMalloc(size_t(rows) * sizeof(int16_t *)));
        if (to.featRows == nullptr)
            return false;
        for (uint32_t r = 0; r < rows; ++r)
            to.featRows[r] = to.featBuf + size_t(r) * uint32_t(from.featDim);
    }
    if (from.modList == nullptr || from.nModList == 0)
        return true;
    to.modList = zeroedRecords<modlist>(from.nModList);
    if (to.modList == nullptr)
        return false;
    for (uint32_t k = 0; k < from.nModList; ++k) {
        const modlist &list = from.modList[k];
        modlist &copy = to.modList[k];
        copy.count = list.count;
        if (!duplicate(list.begin, list.count, copy.begin) || !duplicate(list.end, list.count, copy.end) ||
            !duplicate(list.category, list.count, copy.category) || !duplicate(list.score, list.count, copy.score))
            return false;
    }
    return true;
}

Speaker *copy(const Speaker *spk, bool antiDataFieldByField)
{
    if (spk == nullptr)
        return nullptr;
    auto *to = zeroedRecords<Speaker>(1);
    if (to == nullptr)
        return nullptr;
    // Counts and settings as they are; every owned block is made below, so none of the source's is shared.
    *to = *spk;
    to->featBuf = nullptr;
    to->featRows = nullptr;
    to->modList = nullptr;
    to->subjects = nullptr;
    to->antiData = nullptr;
    to->sfa = nullptr;
    to->featsDB = nullptr;
    bool ok = copyRing(*spk, *to);
    if (ok && spk->subjects != nullptr && spk->nSubjects != 0) {
        to->subjects = zeroedRecords<spkrSubject>(spk->nSubjects);
        ok = to->subjects != nullptr;
        for (uint32_t k = 0; ok && k < spk->nSubjects; ++k)
            ok = copySubjectInto(spk->subjects[k], to->subjects[k]);
    }
    if (ok && antiDataFieldByField)
        ok = antiDataByFields(spk->antiData, spk->nAntiData, to->antiData);
    else if (ok)
        ok = copyRecords("speaker/speakerAntiData2", spk->antiData, spk->nAntiData, to->antiData);
    ok = ok && copyRecords("speaker/sfa1", spk->sfa, spk->nSfa, to->sfa) &&
         copyRecords("speaker/speakerFeatsDB1", spk->featsDB, spk->nFeatsDB, to->featsDB);
    if (!ok) {
        // Each store's block is kept only when complete, so its count may not describe the copy's block.
        if (to->antiData == nullptr)
            to->nAntiData = 0;
        if (to->sfa == nullptr)
            to->nSfa = 0;
        if (to->featsDB == nullptr)
            to->nFeatsDB = 0;
        if (to->modList == nullptr)
            to->nModList = 0;
        if (to->subjects == nullptr)
            to->nSubjects = 0;
        Speaker_destroy(to);
        return nullptr;
    }
    return to;
}

} // namespace SpeakerCopy

extern "C" {

Speaker *copySpeaker(const Speaker *spk)
{
    return SpeakerCopy::copy(spk, false);
}

Speaker *copySpeakerAlt(const Speaker *spk)
{
    return SpeakerCopy::copy(spk, true);
}

spkrSubject *copySubject(const spkrSubject *subject)
{
    if (subject == nullptr)
        return nullptr;
    auto *to = SpeakerCopy::zeroedRecords<spkrSubject>(1);
    if (to == nullptr)
        return nullptr;
    if (!SpeakerCopy::copySubjectInto(*subject, *to)) {
        SpeakerCopy::releaseRecords("speaker/spkrSubject2", to, 1);
        return nullptr;
    }
    return to;
}

} // extern "C"
