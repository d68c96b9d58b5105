// What the speaker calls share about their records: releasing a block of registered records through the registry
// (decoded objects and objects built here hold their blocks alike), the test that a feature ring's sizes and
// positions agree before the ring is read, since a decoded object carries them as untrusted numbers, and the owned
// word, phone and state paths that enrollment, verification and alignment keep of a decoder's spot.
#pragma once

#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Speaker/SpeakerPrint.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <cstdint>

namespace speaker_records {

// The unit fields of a names object hold kNone16 for no unit and this value for a unit the phone refuses: a value
// from here on stands for no output and no phone.
inline constexpr uint32_t kRefusedUnit = 65534u;

// Frees what each of count records of the named type owns, then the block.
inline void releaseRecords(const char *typeName, void *block, uint32_t count)
{
    if (block == nullptr)
        return;
    const containerDescriptor *type = nullptr;
    if (containerFind(nullptr, typeName, &type) == 0)
        for (uint32_t k = 0; k < count; ++k)
            containerFree(nullptr, type, static_cast<uint8_t *>(block) + uint64_t(k) * type->recordSize);
    dbFree(block);
}

inline void releaseAlignment(Speaker *spk)
{
    releaseRecords("speaker/modlist1", spk->modList, spk->nModList);
    spk->modList = nullptr;
    spk->nModList = 0;
}

// Whether value stands among the count entries of a unit list; a missing list holds none.
inline bool listHolds(const uint16_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t k = 0; list != nullptr && k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}

// Grows the block to count values of type T; false without memory (the block is then unchanged).
template <typename T> bool grow(T *&block, uint64_t count)
{
    void *bigger = dbRealloc(block, size_t(count) * sizeof(T));
    if (bigger == nullptr)
        return false;
    block = static_cast<T *>(bigger);
    return true;
}

// Whether a decoded record's array is there for its count.
inline bool present(const void *block, uint64_t count)
{
    return count == 0 || block != nullptr;
}

// Frames handed out: row pointers into one block of count x dim values.
inline int16_t **newRows(uint32_t count, uint32_t dim)
{
    // At least one row pointer, so rows[0] always names the block (also for no frames).
    auto **rows = static_cast<int16_t **>(dbMalloc(size_t(count > 0 ? count : 1) * sizeof(int16_t *)));
    auto *block = static_cast<int16_t *>(dbMalloc(size_t(count) * dim * sizeof(int16_t) + 1));
    if (rows == nullptr || block == nullptr) {
        dbFree(rows);
        dbFree(block);
        return nullptr;
    }
    rows[0] = block;
    for (uint32_t r = 0; r < count; ++r)
        rows[r] = block + size_t(r) * dim;
    return rows;
}

inline void freeRows(int16_t **rows)
{
    if (rows != nullptr)
        dbFree(rows[0]);
    dbFree(rows);
}

// The spot check's options for a frame of a forced alignment: any score counts, and the last frame reports what the
// decoder holds.
inline uint32_t spotOptions(bool lastFrame)
{
    return lastFrame ? PHRASESPOT_ANY_SCORE | PHRASESPOT_REPORT_NOW : PHRASESPOT_ANY_SCORE;
}

// Hands frames out through the optional outputs: the rows (freed when the caller takes none), their count and their
// width. No rows and a count of 0 empty the outputs.
inline void handOutFrames(int16_t **rows, uint32_t count, uint16_t dim, int16_t ***outRows, uint32_t *outCount,
                          uint16_t *outDim)
{
    if (outRows != nullptr)
        *outRows = rows;
    else
        freeRows(rows);
    if (outCount != nullptr)
        *outCount = count;
    if (outDim != nullptr)
        *outDim = dim;
}

// The index of subject id, or SPEAKER_NO_SUBJECT after the line of the failure: nullMessage for a null object, the
// missing subject's otherwise.
inline uint16_t findSubjectOrSay(const Speaker *spk, uint16_t id, const char *nullMessage)
{
    if (spk == nullptr) {
        speakerPrint("%s", nullMessage);
        return SPEAKER_NO_SUBJECT;
    }
    const uint16_t idx = Speaker_findSubjectIdx(spk, id);
    if (idx == SPEAKER_NO_SUBJECT)
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(id));
    return idx;
}

// A new alignment of count segments with their arrays (contents unset); null without memory.
inline modlist *newAlignment(uint32_t count)
{
    auto *list = static_cast<modlist *>(dbMalloc(sizeof(modlist)));
    auto *begin = static_cast<int16_t *>(dbMalloc(size_t(count) * sizeof(int16_t) + 1));
    auto *end = static_cast<int16_t *>(dbMalloc(size_t(count) * sizeof(int16_t) + 1));
    auto *category = static_cast<int16_t *>(dbMalloc(size_t(count) * sizeof(int16_t) + 1));
    auto *score = static_cast<float *>(dbMalloc(size_t(count) * sizeof(float) + 1));
    if (list == nullptr || begin == nullptr || end == nullptr || category == nullptr || score == nullptr) {
        dbFree(list);
        dbFree(begin);
        dbFree(end);
        dbFree(category);
        dbFree(score);
        return nullptr;
    }
    *list = modlist{count, begin, end, category, score};
    return list;
}

// Keeps frames (rows of dim values, each after its label) as a recording of subjects[subjectIdx] in the slot that
// addRecordingSlot gives for score and force: that slot, SPEAKER_SLOT_NOT_BETTER (nothing kept) or
// SPEAKER_SLOT_FAILED (nothing changed). Defined with the enrollment's frame calls.
int32_t keepFrames(spkrSubject *subjects, uint16_t subjectIdx, const int16_t *const *rows, const uint16_t *labels,
                   uint32_t frames, uint16_t dim, int16_t score, int32_t force);

// The alignment of the current utterance, or null when the object holds none.
inline const modlist *alignmentOf(const Speaker *spk)
{
    return spk->nModList != 0 && spk->modList != nullptr ? spk->modList : nullptr;
}

// Frames in the ring, or 0 (with a line on standard output) when its sizes disagree: N and featDim at least 1, N at
// most 65534, bufValues = N x featDim, bufDims = {N, featDim} and a value block present.
inline uint32_t ringFrames(const Speaker *spk)
{
    const int64_t frames = spk->featBufLen;
    const int64_t dim = spk->featDim;
    if (frames < 1 || frames > int64_t(SPEAKER_MAX_FRAMES) || dim < 1 || spk->featBuf == nullptr ||
        uint64_t(spk->bufValues) != uint64_t(frames * dim) || spk->bufDims[0] != uint64_t(frames) ||
        spk->bufDims[1] != uint64_t(dim)) {
        speakerPrint("Error: feature buffer of speaker object is inconsistent (%d frames of %d values in %u)\n",
                     int(frames), int(dim), unsigned(spk->bufValues));
        return 0;
    }
    return uint32_t(frames);
}

// The first and one-past-last frame of the alignment as the unsigned frame numbers they are.
inline uint32_t alignmentBegin(const modlist *list)
{
    return uint16_t(list->begin[0]);
}
inline uint32_t alignmentEnd(const modlist *list)
{
    return uint16_t(list->end[list->count - 1]);
}

// A copy of a decoder's path record with every time moved on by shift frames; null without memory, or when a time
// that moves would pass 65534.
inline pathRecord *copyPath(const pathRecord *from, uint32_t shift)
{
    if (from == nullptr)
        return nullptr;
    for (uint32_t k = 0; shift != 0 && k < from->count; ++k)
        if (uint32_t(from->startFrame[k]) + shift > 65534u || uint32_t(from->endFrame[k]) + shift > 65534u)
            return nullptr;
    pathRecord *copy = clonePathRecord(from);
    for (uint32_t k = 0; copy != nullptr && k < copy->count; ++k) {
        copy->startFrame[k] = uint16_t(copy->startFrame[k] + shift);
        copy->endFrame[k] = uint16_t(copy->endFrame[k] + shift);
    }
    return copy;
}

// The words, phones (the decoder's markers) and states of one spot or alignment, copied out of the decoder, which
// reuses its own records on its next frame; with the spot score they were kept at. Its holder releases it.
struct SpotPaths {
    pathRecord *words = nullptr;
    pathRecord *phones = nullptr;
    pathRecord *states = nullptr;
    int32_t score = 0;

    void release()
    {
        freePathRecord(words);
        freePathRecord(phones);
        freePathRecord(states);
        words = phones = states = nullptr;
    }
    // Keeps copies of the decoder's records, their times moved on by shift frames; false when a copy fails (nothing
    // kept then).
    bool keep(const pathRecord *w, const pathRecord *p, const pathRecord *s, uint32_t shift = 0)
    {
        release();
        words = copyPath(w, shift);
        phones = copyPath(p, shift);
        states = copyPath(s, shift);
        if (words == nullptr || (p != nullptr && phones == nullptr) || (s != nullptr && states == nullptr)) {
            release();
            return false;
        }
        return true;
    }
    // Keeps a reported spot as keep does when none is kept or it scores above the kept one; false when not kept.
    bool offer(const pathRecord *w, const pathRecord *p, const pathRecord *s, int32_t spotScore, uint32_t shift = 0)
    {
        if (w == nullptr || (words != nullptr && spotScore <= score) || !keep(w, p, s, shift))
            return false;
        score = spotScore;
        return true;
    }
    // Whether the words and states hold a unit each at least.
    bool complete() const { return words != nullptr && words->count > 0 && states != nullptr && states->count > 0; }
    // Hands each record to its output when one is given and frees the others.
    void handOut(pathRecord **w, pathRecord **p, pathRecord **s)
    {
        pathRecord **outs[] = {w, p, s};
        pathRecord **mine[] = {&words, &phones, &states};
        for (int k = 0; k < 3; ++k) {
            if (outs[k] != nullptr)
                *outs[k] = *mine[k];
            else
                freePathRecord(*mine[k]);
            *mine[k] = nullptr;
        }
    }
};

} // namespace speaker_records
