// The speaker object: its feature ring and the subjects it knows, their creation, lookup, release and removal.
// A subject keeps its place in insertion order; ids are unique within an object and 65535 names none.
#include "Recognizer/None.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <cmath>
#include <cstring>

namespace speaker_object {

using speaker_records::releaseRecords;

// The values a subject starts with. The training settings are stored with every subject so that stored objects keep
// them; the adaptation takes its settings from its caller and does not read them back.
void initSubject(spkrSubject *subject, uint16_t id, int32_t maxRecordings)
{
    // Zeroing first leaves every array of the subject null with its count 0, the same state
    // releaseSubject leaves, so a new subject holds nothing to release and only the fields set
    // below differ from zero.
    std::memset(subject, 0, sizeof *subject);
    // The id is kept as a signed 16-bit value; ids above 32767 wrap to negative, and every lookup
    // casts back to uint16_t, so the round trip returns the caller's id.
    subject->id = int16_t(id);
    subject->maxRecordings = maxRecordings;
    subject->noiseScale = 0.06f;
    subject->trainFramesPerClass = 512;
    constexpr uint32_t sixthBits = 0x3E2AAAC1u;
    std::memcpy(&subject->trainRate, &sixthBits, sizeof subject->trainRate);
    subject->trainDecay = 0.95f;
    subject->trainPasses = 1;
}

void releaseSubject(spkrSubject *subject)
{
    if (subject->recordings != nullptr)
        for (uint32_t k = 0; k < subject->nRecordings; ++k)
            dbFree(subject->recordings[k].data);
    // The array is freed only after each recording's data block, since the loop reads the data
    // pointers out of it.
    dbFree(subject->recordings);
    subject->recordings = nullptr;
    subject->nRecordings = 0;
    // Each pointer is nulled and its count zeroed right after release, so a later release of the
    // same subject (freeSubjectMemory followed by Speaker_destroy, for example) finds nothing left
    // to free a second time.
    releaseRecords("nn/cnnC", subject->net, subject->nNet);
    subject->net = nullptr;
    subject->nNet = 0;
    dbFree(subject->featMask);
    subject->featMask = nullptr;
    subject->featMaskLen = 0;
    dbFree(subject->ignoreCats);
    subject->ignoreCats = nullptr;
    subject->nIgnoreCats = 0;
    releaseRecords("nn/cnnC", subject->antiNet, subject->nAntiNet);
    subject->antiNet = nullptr;
    subject->nAntiNet = 0;
    // Clearing the flag marks the subject as untrained again now that its networks are gone.
    subject->adapted = 0;
}

// Index of the subject or SPEAKER_NO_SUBJECT; quiet, for the calls that print their own texts.
uint16_t subjectIndex(const Speaker *spk, uint16_t id)
{
    // The array is null once the last subject has been removed; lookups then find nothing.
    if (spk->subjects == nullptr)
        return uint16_t(SPEAKER_NO_SUBJECT);
    // A linear scan returning the first match; addSubject refuses duplicates, so the first match
    // is the only one.
    for (uint32_t k = 0; k < spk->nSubjects; ++k)
        if (uint16_t(spk->subjects[k].id) == id)
            return uint16_t(k);
    return uint16_t(SPEAKER_NO_SUBJECT);
}

void *zeroed(size_t bytes)
{
    // Returns null on a failed allocation and clears the block only when there is one.
    void *block = dbMalloc(bytes);
    if (block != nullptr)
        std::memset(block, 0, bytes);
    return block;
}

} // namespace speaker_object

extern "C" {

Speaker *Speaker_create(uint16_t firstId, uint32_t maxRecordings, uint32_t numStates, int16_t frameSize,
                        int16_t featDim)
{
    if (numStates == 0 || frameSize <= 0) {
        speakerPrint("Error in Speaker_create(): numStates = %u, frameSize = %d\n", numStates, int(frameSize));
        return nullptr;
    }
    if (featDim < 1) {
        speakerPrint("Error in Speaker_create(): featDim = %d\n", int(featDim));
        return nullptr;
    }
    if (firstId == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID of %d is not allowed\n", int(firstId));
        return nullptr;
    }
    // The ring length is numStates x 200 / frameSize, rounded half up; for example, 40 states at
    // frameSize 10 give floor(800 + 0.5) = 800 frames.
    const double frames = std::floor(double(numStates) * 200.0 / double(frameSize) + 0.5);
    // The check is made on the double before any conversion, so an oversized value is refused
    // instead of wrapping; the printed count is clamped to the uint32 range.
    if (frames > double(SPEAKER_MAX_FRAMES)) {
        speakerPrint("Error: circular buffer too long at %u frames (max is %d)\n",
                     frames < 4294967295.0 ? unsigned(frames) : 4294967295u, int(SPEAKER_MAX_FRAMES));
        return nullptr;
    }
    const uint32_t n = uint32_t(frames);
    const uint32_t values = n * uint32_t(featDim);
    // A zeroed object starts with every pointer null and every count 0, which is what
    // Speaker_destroy expects of fields it later releases.
    auto *spk = static_cast<Speaker *>(speaker_object::zeroed(sizeof(Speaker)));
    if (spk == nullptr)
        return nullptr;
    spk->featBuf = static_cast<int16_t *>(speaker_object::zeroed(size_t(values) * sizeof(int16_t)));
    spk->featRows = static_cast<int16_t **>(speaker_object::zeroed(size_t(n) * sizeof(int16_t *)));
    // The subject array is not zeroed here because initSubject clears the entry itself.
    spk->subjects = static_cast<spkrSubject *>(dbMalloc(sizeof(spkrSubject)));
    // Any failed allocation frees all three blocks, some of which may be null, and then the object
    // itself, so nothing of a partial object is returned.
    if (spk->featBuf == nullptr || spk->featRows == nullptr || spk->subjects == nullptr) {
        dbFree(spk->featBuf);
        dbFree(spk->featRows);
        dbFree(spk->subjects);
        dbFree(spk);
        return nullptr;
    }
    // Row r points r x featDim values into the flat buffer; with featDim 39, row 2 starts at value
    // 78.
    for (uint32_t r = 0; r < n; ++r)
        spk->featRows[r] = spk->featBuf + size_t(r) * uint32_t(featDim);
    spk->featDim = featDim;
    spk->featBufLen = int32_t(n);
    spk->bufValues = values;
    spk->bufDims[0] = n;
    spk->bufDims[1] = uint32_t(featDim);
    spk->featStartIdx = int16_t(kNone16);
    spk->featStopIdx = int16_t(uint16_t(n));
    spk->spotting = 1;
    spk->spareFlag = 1;
    spk->maxRecordings = int32_t(maxRecordings);
    // A new object always holds exactly one subject, firstId, at index 0.
    spk->nSubjects = 1;
    speaker_object::initSubject(spk->subjects, firstId, spk->maxRecordings);
    return spk;
}

uint16_t Speaker_findSubjectIdx(const Speaker *spk, uint16_t id)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_findSubjectIdx called with NULL speaker object\n");
        return uint16_t(SPEAKER_NO_SUBJECT);
    }
    return speaker_object::subjectIndex(spk, id);
}

int32_t Speaker_addSubject(Speaker *spk, uint16_t id)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_addSubject called with NULL speaker object\n");
        return 0;
    }
    // 65535 answers "none" in every lookup, so neither the id nor a 65536th subject could be found again.
    if (id == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID of %d is not allowed\n", int(id));
        return 0;
    }
    if (speaker_object::subjectIndex(spk, id) != SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID %d already exists in speaker object\n", int(id));
        return 0;
    }
    // With no array left after the last removal, the count is taken as 0, so the next subject
    // starts a new array of one entry.
    const uint32_t count = spk->subjects != nullptr ? spk->nSubjects : 0;
    // Capping the count at 65535 subjects keeps every index below SPEAKER_NO_SUBJECT.
    if (count >= SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: too many subjects in speaker object (%u)\n", count);
        return 0;
    }
    // The result goes into a separate pointer, so on failure the object keeps its old array and
    // count unchanged.
    auto *grown = static_cast<spkrSubject *>(dbRealloc(spk->subjects, (count + 1) * sizeof(spkrSubject)));
    if (grown == nullptr)
        return 0;
    speaker_object::initSubject(&grown[count], id, spk->maxRecordings);
    spk->subjects = grown;
    spk->nSubjects = uint16_t(count + 1);
    return 1;
}

// Releases the subject's recordings, networks, mask and ignore list but keeps its place in the
// array and its id.
int32_t freeSubjectMemory(Speaker *spk, uint16_t id)
{
    if (spk == nullptr) {
        speakerPrint("Error: freeSubjectMemory called with NULL speaker object\n");
        return 0;
    }
    if (spk->subjects == nullptr) {
        speakerPrint("Error: freeSubjectMemory called with NULL subject object\n");
        return 0;
    }
    const uint16_t idx = speaker_object::subjectIndex(spk, id);
    if (idx == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(id));
        return 0;
    }
    speaker_object::releaseSubject(&spk->subjects[idx]);
    return 1;
}

int32_t Speaker_reset(Speaker *spk, uint16_t id)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_reset called with NULL speaker object\n");
        return 0;
    }
    // This check comes first so that the call prints its own message; freeSubjectMemory repeats
    // the lookup.
    if (speaker_object::subjectIndex(spk, id) == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(id));
        return 0;
    }
    if (freeSubjectMemory(spk, id) == 0) {
        speakerPrint("Error freeing subject memory\n");
        return 0;
    }
    return 1;
}

int32_t Speaker_removeSubject(Speaker *spk, uint16_t id)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_removeSubject called with NULL speaker object\n");
        return 0;
    }
    // Removing from an empty object, like removing an unknown id, succeeds with nothing changed.
    if (spk->subjects == nullptr || spk->nSubjects == 0)
        return 1;
    const uint16_t idx = speaker_object::subjectIndex(spk, id);
    if (idx == SPEAKER_NO_SUBJECT) {
        speakerPrint("Warning: subject ID %d not found in speaker object\n", int(id));
        return 1;
    }
    // The subject's memory is released before the move, because the move overwrites this entry's
    // pointers.
    speaker_object::releaseSubject(&spk->subjects[idx]);
    const uint32_t count = spk->nSubjects - 1u;
    // memmove is needed because the ranges overlap; with 4 subjects and idx 1, count is 3 and
    // entries 2 and 3 move down by one.
    std::memmove(&spk->subjects[idx], &spk->subjects[idx + 1], (count - idx) * sizeof(spkrSubject));
    spk->nSubjects = uint16_t(count);
    // Removing the last subject frees the array and leaves it null, the state addSubject and
    // lookups treat as empty.
    if (count == 0) {
        dbFree(spk->subjects);
        spk->subjects = nullptr;
        return 1;
    }
    // A failed shrink keeps the larger block, which still holds every subject.
    auto *shrunk = static_cast<spkrSubject *>(dbRealloc(spk->subjects, count * sizeof(spkrSubject)));
    if (shrunk != nullptr)
        spk->subjects = shrunk;
    return 1;
}

int32_t Speaker_IDlist(const Speaker *spk, uint16_t id, uint16_t **list, uint16_t *count)
{
    if (spk == nullptr) {
        speakerPrint("Warning: Speaker_IDlist called with NULL speaker object\n");
        return 0;
    }
    const uint32_t n = spk->subjects != nullptr ? spk->nSubjects : 0;
    if (list != nullptr) {
        // The list is a new block the caller owns, or null when there are no subjects; if
        // allocation fails, the call returns 0 before count is written.
        uint16_t *ids = n > 0 ? static_cast<uint16_t *>(dbMalloc(n * sizeof(uint16_t))) : nullptr;
        if (n > 0 && ids == nullptr)
            return 0;
        for (uint32_t k = 0; k < n; ++k)
            ids[k] = uint16_t(spk->subjects[k].id);
        *list = ids;
    }
    if (count != nullptr)
        *count = uint16_t(n);
    // The return value reports only whether id is present, apart from the list and count.
    return speaker_object::subjectIndex(spk, id) != SPEAKER_NO_SUBJECT ? 1 : 0;
}

int32_t Speaker_resetBuffers(Speaker *spk)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_resetBuffers called with NULL speaker object\n");
        return 0;
    }
    // Only the alignment is released; subjects and the feature ring stay as they are.
    speaker_records::releaseAlignment(spk);
    return 1;
}

int32_t Speaker_destroy(Speaker *spk)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_destroy called with NULL speaker object\n");
        return 0;
    }
    // Each subject's own arrays are released before the subject array itself is freed.
    if (spk->subjects != nullptr)
        for (uint32_t k = spk->nSubjects; k-- > 0;)
            speaker_object::releaseSubject(&spk->subjects[k]);
    dbFree(spk->subjects);
    // The remaining records, ring and alignment are released while spk is still valid, since these
    // calls read its fields; spk is freed last.
    speaker_records::releaseRecords("speaker/speakerFeatsDB1", spk->featsDB, spk->nFeatsDB);
    dbFree(spk->featBuf);
    dbFree(spk->featRows);
    speaker_records::releaseAlignment(spk);
    speaker_records::releaseRecords("speaker/speakerAntiData2", spk->antiData, spk->nAntiData);
    speaker_records::releaseRecords("speaker/sfa1", spk->sfa, spk->nSfa);
    dbFree(spk);
    return 1;
}

} // extern "C"
