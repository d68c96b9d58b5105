// Frames for enrollment: a waveform's front-end frames in one block, a labelled set of frames kept as a subject's
// recording, and frames put into the speaker's feature ring as its current utterance.
#include "Recognizer/FrontEnd/FrontEnd.h"
#include "Recognizer/Speaker/SpeakerPrint.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <cstring>

namespace SpeakerFeatures {

// The frames of a whole waveform through state, which is left reset with its mean cleared.
bool frames(imfccddState *state, const int16_t *samples, uint32_t numSamples, int16_t ***framesOut,
            uint32_t *countOut, uint16_t *dimOut, int16_t **energiesOut)
{
    // Each frame row holds three values per cepstrum, so 13 cepstra give rows of 39 values; the
    // same figure is reported through dimOut.
    const uint32_t dim = 3u * state->tables->cepstrumCount;
    // Resetting before counting means the frame count and the processing depend only on this
    // waveform, not on whatever the state held before.
    imfccddReset(state, 1);
    // Null samples yield zero frames, and an empty block of rows is still asked for; the public
    // callers have already refused null samples paired with a nonzero count.
    const uint32_t n = samples != nullptr ? imfccddNumFrames(state, numSamples, 1) : 0;
    int16_t **rows = speaker_records::newRows(n, dim);
    // The extra byte keeps the request nonzero when the waveform gives no frames.
    int16_t *energies = energiesOut != nullptr ? static_cast<int16_t *>(dbMalloc(size_t(n) * sizeof(int16_t) + 1))
                                               : nullptr;
    // On failure nothing is written to the outputs, so they keep the null and zero values the
    // callers set with clear.
    if (rows == nullptr || (energiesOut != nullptr && energies == nullptr)) {
        speaker_records::freeRows(rows);
        dbFree(energies);
        speakerPrint("Error: no memory for %u frames\n", n);
        return false;
    }
    // The extractor may produce fewer frames than n; countOut reports that number while the block
    // still has n rows.
    const uint32_t made = n > 0 ? imfccddProcess(state, samples, numSamples, rows, n, energies, 1) : 0;
    // A second reset leaves a caller's shared extractor ready for the next waveform.
    imfccddReset(state, 1);
    *framesOut = rows;
    *countOut = made;
    *dimOut = uint16_t(dim);
    if (energiesOut != nullptr)
        *energiesOut = energies;
    return true;
}

// Each output that is given is set to null or zero, so every early failure return leaves defined
// values.
void clear(int16_t ***framesOut, uint32_t *countOut, uint16_t *dimOut)
{
    if (framesOut != nullptr)
        *framesOut = nullptr;
    if (countOut != nullptr)
        *countOut = 0;
    if (dimOut != nullptr)
        *dimOut = 0;
}

// A new list with as many entries as from, with its four parallel arrays copied across; an empty
// alignment gives an empty list, and null means no memory.
modlist *copyAlignment(const modlist &from)
{
    const uint32_t n = from.count;
    modlist *list = speaker_records::newAlignment(n);
    if (list != nullptr && n > 0) {
        std::memcpy(list->begin, from.begin, n * sizeof(int16_t));
        std::memcpy(list->end, from.end, n * sizeof(int16_t));
        std::memcpy(list->category, from.category, n * sizeof(int16_t));
        std::memcpy(list->score, from.score, n * sizeof(float));
    }
    return list;
}

} // namespace SpeakerFeatures

namespace speaker_records {

// Each kept row is dim + 1 values with the frame's label first: 100 frames of 39 values give a
// stride of 40 and 4000 values in one block.
int32_t keepFrames(spkrSubject *subjects, uint16_t subjectIdx, const int16_t *const *rows, const uint16_t *labels,
                   uint32_t frames, uint16_t dim, int16_t score, int32_t force)
{
    const uint64_t stride = uint64_t(dim) + 1;
    const uint64_t values = stride * frames;
    // The recording's count is stored in 32 bits, so a longer block could not be described.
    if (values > 0xFFFFFFFFull) {
        speakerPrint("Error: recording of %u frames of %u values is too long to keep\n", frames, unsigned(dim));
        return SPEAKER_SLOT_FAILED;
    }
    // Built before a slot is taken: a failure must not leave a slot with a new score over old frames.
    auto *data = static_cast<int16_t *>(dbMalloc(size_t(values) * sizeof(int16_t) + 1));
    if (data == nullptr)
        return SPEAKER_SLOT_FAILED;
    for (uint32_t f = 0; f < frames; ++f) {
        int16_t *row = data + size_t(f) * stride;
        row[0] = int16_t(labels[f]);
        std::memcpy(row + 1, rows[f], size_t(dim) * sizeof(int16_t));
    }
    // A negative slot means the recording was not taken; the new block is freed and the old
    // recording is left untouched.
    const int32_t slot = addRecordingSlot(subjects, subjectIdx, score, force);
    if (slot < 0) {
        dbFree(data);
        return slot;
    }
    speakerVecShort &recording = subjects[subjectIdx].recordings[slot];
    // The slot's previous frames are released and the slot now owns the new block.
    dbFree(recording.data);
    recording.data = data;
    recording.count = uint32_t(values);
    return slot;
}

} // namespace speaker_records

extern "C" {

// Uses the caller's extractor when it has tables; otherwise it builds one from mfccConfig and
// frees it afterwards, leaving own null in the first case.
int32_t waveToFeatures(imfccddState *extractor, const imfccddTables *mfccConfig, const int16_t *samples,
                       uint32_t numSamples, int16_t ***framesOut, uint32_t *countOut, uint16_t *dimOut)
{
    // The outputs are cleared first so every failure below returns with null and zero.
    SpeakerFeatures::clear(framesOut, countOut, dimOut);
    if (framesOut == nullptr || countOut == nullptr || dimOut == nullptr || (samples == nullptr && numSamples > 0)) {
        speakerPrint("Error: waveToFeatures called with NULL arguments\n");
        return 0;
    }
    imfccddState *own = nullptr;
    if (extractor == nullptr || extractor->tables == nullptr) {
        own = extractor = imfccddInit(mfccConfig);
        if (extractor == nullptr) {
            speakerPrint("Error in imfccddInit(%p)\n", static_cast<const void *>(mfccConfig));
            return 0;
        }
    }
    const bool made = SpeakerFeatures::frames(extractor, samples, numSamples, framesOut, countOut, dimOut, nullptr);
    imfccddFree(own);
    return made ? 1 : 0;
}

// Unlike waveToFeatures, this needs a ready extractor and an energies pointer, and it never builds
// an extractor from a configuration.
int32_t waveToFeaturesWithEnergy(imfccddState *extractor, const int16_t *samples, uint32_t numSamples,
                                 int16_t ***framesOut, uint32_t *countOut, uint16_t *dimOut, int16_t **energiesOut)
{
    SpeakerFeatures::clear(framesOut, countOut, dimOut);
    if (energiesOut != nullptr)
        *energiesOut = nullptr;
    if (extractor == nullptr || extractor->tables == nullptr) {
        speakerPrint("Error: no feature object\n");
        return 0;
    }
    if (framesOut == nullptr || countOut == nullptr || dimOut == nullptr || energiesOut == nullptr ||
        (samples == nullptr && numSamples > 0)) {
        speakerPrint("Error: waveToFeaturesWithEnergy called with NULL arguments\n");
        return 0;
    }
    return SpeakerFeatures::frames(extractor, samples, numSamples, framesOut, countOut, dimOut, energiesOut) ? 1 : 0;
}

// Returns 1 also when the subject's slots refuse the recording as not better, so a recording that
// is not kept is not treated as an error.
int32_t Speaker_saveLastRecording(Speaker *spk, uint16_t subjectId, uint32_t numFrames, uint16_t dim,
                                  const int16_t *const *frames, const uint16_t *labels, int16_t score, int32_t force)
{
    const uint16_t idx = speaker_records::findSubjectOrSay(
        spk, subjectId, "Error: Speaker_saveLastRecording called with NULL spkr object\n");
    if (idx == SPEAKER_NO_SUBJECT)
        return 0;
    if (numFrames > 0 && (frames == nullptr || labels == nullptr)) {
        speakerPrint("Error: Speaker_saveLastRecording called with NULL frames\n");
        return 0;
    }
    const int32_t slot = speaker_records::keepFrames(spk->subjects, idx, frames, labels, numFrames, dim, score, force);
    return slot >= 0 || slot == SPEAKER_SLOT_NOT_BETTER ? 1 : 0;
}

int32_t loadFeatureBuffer(Speaker *spk, const modlist *alignment, const int16_t *const *frames, uint32_t numFrames,
                          uint16_t dim)
{
    // A nonzero alignment count requires all four of its arrays, since copyAlignment copies each
    // of them.
    if (spk == nullptr || alignment == nullptr || (numFrames > 0 && frames == nullptr) ||
        (alignment->count > 0 && (alignment->begin == nullptr || alignment->end == nullptr ||
                                  alignment->category == nullptr || alignment->score == nullptr))) {
        speakerPrint("Error: loadFeatureBuffer called with NULL arguments\n");
        return 0;
    }
    // Incoming frames must match the speaker's frame width exactly, because the ring rows are laid
    // out with that width.
    if (int32_t(dim) != int32_t(spk->featDim)) {
        speakerPrint("Error: feature dimension %d not the same as expected value %d\n", int(dim), int(spk->featDim));
        return 0;
    }
    const uint32_t length = spk->featBufLen;
    // The whole utterance must fit the ring with no wrap, so the frames are written from row 0.
    if (numFrames > length) {
        speakerPrint("Error: number of frames %u > buffer length %u\n", numFrames, length);
        return 0;
    }
    // A decoded object's ring length is untrusted: the ring indexes are 16-bit.
    if (length < 1 || length > SPEAKER_MAX_FRAMES || dim < 1) {
        speakerPrint("Error: feature buffer of speaker object is inconsistent (%u frames of %d values)\n", length,
                     int(dim));
        return 0;
    }
    // Every allocation is made before the speaker is touched, so a failure leaves the old
    // alignment and ring in place.
    modlist *list = SpeakerFeatures::copyAlignment(*alignment);
    auto *buffer = static_cast<int16_t *>(dbMalloc(size_t(length) * dim * sizeof(int16_t)));
    auto *rows = static_cast<int16_t **>(dbMalloc(size_t(length) * sizeof(int16_t *)));
    if (list == nullptr || buffer == nullptr || rows == nullptr) {
        if (list != nullptr)
            speaker_records::releaseRecords("speaker/modlist1", list, 1);
        dbFree(buffer);
        dbFree(rows);
        speakerPrint("Error: no memory for the feature buffer\n");
        return 0;
    }
    speaker_records::releaseAlignment(spk);
    spk->modList = list;
    spk->nModList = 1;
    dbFree(spk->featBuf);
    dbFree(spk->featRows);
    spk->featBuf = buffer;
    spk->featRows = rows;
    spk->bufValues = length * dim;
    spk->bufDims[0] = length;
    spk->bufDims[1] = dim;
    // Rows past numFrames are zeroed rather than left holding stale values.
    std::memset(buffer, 0, size_t(length) * dim * sizeof(int16_t));
    for (uint32_t r = 0; r < length; ++r)
        rows[r] = buffer + size_t(r) * dim;
    for (uint32_t f = 0; f < numFrames; ++f)
        std::memcpy(rows[f], frames[f], size_t(dim) * sizeof(int16_t));
    spk->featStartIdx = 0;
    // The stop index is the last frame written: 50 frames give 49, and no frames give 0. With
    // delay 0, Speaker_linearizeData places the utterance's end at this frame.
    spk->featStopIdx = int16_t(uint16_t(numFrames > 0 ? numFrames - 1 : 0));
    spk->delay = 0;
    return 1;
}

} // extern "C"
