// A subject's kept recordings: the keep-best rule that picks the slot of a new one, storing the current utterance
// as a recording (each frame its category, then its features) and making a recording the current utterance again.
// Everything a store needs is built before a slot is taken, so a failure never leaves a slot with a new score over
// old frames or an empty slot behind.
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <cstring>
#include <ctime>

namespace speaker_recordings {

int32_t now()
{
    return int32_t(std::time(nullptr));
}

// A new alignment with one segment per run of equal categories in the first column of frames rows of the given
// stride; null without memory.
modlist *alignmentFromCategories(const int16_t *data, uint32_t frames, uint32_t stride)
{
    uint32_t segments = 1;
    for (uint32_t f = 1; f < frames; ++f)
        segments += data[size_t(f) * stride] != data[size_t(f - 1) * stride] ? 1 : 0;
    modlist *list = speaker_records::newAlignment(segments);
    if (list == nullptr)
        return nullptr;
    int16_t *begin = list->begin, *end = list->end, *category = list->category;
    uint32_t s = 0;
    begin[0] = 0;
    category[0] = data[0];
    for (uint32_t f = 1; f < frames; ++f) {
        if (data[size_t(f) * stride] == data[size_t(f - 1) * stride])
            continue;
        end[s] = int16_t(uint16_t(f));
        ++s;
        begin[s] = int16_t(uint16_t(f));
        category[s] = data[size_t(f) * stride];
    }
    end[s] = int16_t(uint16_t(frames));
    for (uint32_t k = 0; k < segments; ++k)
        list->score[k] = 0.0f;
    return list;
}

} // namespace speaker_recordings

extern "C" {

int32_t addRecordingSlot(spkrSubject *subjects, uint16_t subjectIdx, int16_t score, int32_t force)
{
    if (subjects == nullptr)
        return SPEAKER_SLOT_FAILED;
    spkrSubject &subject = subjects[subjectIdx];
    const int32_t time = speaker_recordings::now();
    const int64_t kept = subject.recordings != nullptr ? int64_t(subject.nRecordings) : 0;
    if (kept < int64_t(subject.maxRecordings)) {
        auto *grown = static_cast<speakerVecShort *>(
            dbRealloc(subject.recordings, size_t(kept + 1) * sizeof(speakerVecShort)));
        if (grown == nullptr)
            return SPEAKER_SLOT_FAILED;
        grown[kept] = speakerVecShort{0, nullptr, time, score};
        subject.recordings = grown;
        subject.nRecordings = uint32_t(kept + 1);
        return int32_t(kept);
    }
    // The worst slot: the lowest score, the oldest among equal scores; a slot must beat 32767 and the present.
    int64_t worst = -1;
    int16_t worstScore = 32767;
    int32_t worstTime = time;
    for (int64_t k = 0; k < kept; ++k) {
        const speakerVecShort &slot = subject.recordings[k];
        if (slot.score < worstScore || (slot.score == worstScore && slot.time < worstTime)) {
            worst = k;
            worstScore = slot.score;
            worstTime = slot.time;
        }
    }
    if (worst < 0) {
        speakerPrint("Error: worst score index not found, but numFiles = %d\n", int(kept));
        return SPEAKER_SLOT_FAILED;
    }
    if (!force && worstScore >= score)
        return SPEAKER_SLOT_NOT_BETTER;
    subject.recordings[worst].score = score;
    subject.recordings[worst].time = time;
    return int32_t(worst);
}

int32_t Speaker_storeLastRecording(Speaker *spk, uint16_t id, int16_t score, int32_t force)
{
    if (spk == nullptr) {
        speakerPrint("Error: Speaker_storeLastRecording called with NULL spkr object\n");
        return 0;
    }
    const uint16_t idx = Speaker_findSubjectIdx(spk, id);
    if (idx == SPEAKER_NO_SUBJECT) {
        speakerPrint("Error: subject ID %d not found in speaker object\n", int(id));
        return 0;
    }
    if (speaker_records::alignmentOf(spk) == nullptr) {
        speakerPrint("Error: no recognition result found\n");
        return 0;
    }
    uint32_t frames = 0;
    uint16_t dim = 0;
    int16_t **rows = Speaker_linearizeData(spk, &frames, &dim);
    if (rows == nullptr)
        return 0;
    uint16_t *labels = linearizeClassLabels(spk, frames);
    const uint32_t stride = uint32_t(dim) + 1;
    auto *data = static_cast<int16_t *>(dbMalloc(size_t(frames) * stride * sizeof(int16_t)));
    if (labels != nullptr && data != nullptr) {
        for (uint32_t f = 0; f < frames; ++f) {
            data[size_t(f) * stride] = int16_t(labels[f]);
            std::memcpy(data + size_t(f) * stride + 1, rows[f], size_t(dim) * sizeof(int16_t));
        }
    }
    speaker_records::freeRows(rows);
    dbFree(labels);
    if (labels == nullptr || data == nullptr) {
        dbFree(data);
        return 0;
    }
    const int32_t slot = addRecordingSlot(spk->subjects, idx, score, force);
    if (slot < 0) {
        dbFree(data);
        return slot == SPEAKER_SLOT_NOT_BETTER ? 1 : 0;
    }
    speakerVecShort &recording = spk->subjects[idx].recordings[slot];
    dbFree(recording.data);
    recording.data = data;
    recording.count = frames * stride;
    return 1;
}

int32_t Speaker_copyTrainingDataToFeatBuf(Speaker *spk, uint16_t id, int16_t recordingIdx)
{
    const uint16_t idx = speaker_records::findSubjectOrSay(
        spk, id, "Error: called Speaker_copyTrainingDataToFeatBuf with NULL spkr\n");
    if (idx == SPEAKER_NO_SUBJECT)
        return 0;
    const spkrSubject &subject = spk->subjects[idx];
    if (recordingIdx < 0 || subject.recordings == nullptr || uint32_t(recordingIdx) >= subject.nRecordings) {
        speakerPrint("Error: recording %d of subject ID %d not found\n", int(recordingIdx), int(id));
        return 0;
    }
    const uint32_t n = speaker_records::ringFrames(spk);
    if (n == 0)
        return 0;
    const speakerVecShort &recording = subject.recordings[recordingIdx];
    const uint32_t stride = uint32_t(spk->featDim) + 1;
    const uint32_t frames = recording.data != nullptr ? recording.count / stride : 0;
    // The ring holds the whole utterance or none of it: a cut recording would lose frames its alignment describes.
    if (frames == 0 || frames > n) {
        speakerPrint("Error: recording of %u frames does not fit the feature buffer of %u frames\n", frames, n);
        return 0;
    }
    modlist *list = speaker_recordings::alignmentFromCategories(recording.data, frames, stride);
    if (list == nullptr)
        return 0;
    speaker_records::releaseAlignment(spk);
    spk->modList = list;
    spk->nModList = 1;
    for (uint32_t f = 0; f < frames; ++f)
        std::memcpy(spk->featBuf + size_t(f) * (stride - 1), recording.data + size_t(f) * stride + 1,
                    size_t(stride - 1) * sizeof(int16_t));
    spk->featStartIdx = 0;
    spk->delay = 0;
    spk->featStopIdx = int16_t(uint16_t(frames - 1));
    return 1;
}

} // extern "C"
