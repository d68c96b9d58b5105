// The steps of the enrollment, verification and pruning calls, which only those calls take.
#pragma once

#include <kve/kve_speaker.h>

extern "C" {

/* The release Speaker_reset does; recording, network and mask counts are 0 and the subject not adapted after it. */
int32_t freeSubjectMemory(Speaker *spk, uint16_t id);
/* A new array of frames categories, frame i taking the category of the segment that holds the i-th frame after
 * the first segment's begin; kNone16 past the last segment. Null without an alignment or for 0 frames. */
uint16_t *linearizeClassLabels(const Speaker *spk, uint32_t frames);
/* 1 when the recording holding the current utterance spans at least 22 dB: the loudest 30 ms frame (of frame 0 and
 * those of the utterance's span at the end) over the quietest of the frames before it, energies through a squared
 * Hamming window of 24 ms. 0 otherwise, without an alignment, or when no frame lies outside the speech. */
int32_t checkDynamicRange(const Speaker *spk, const int16_t *samples, uint32_t count, uint16_t sampleRate,
                          float framePeriodMs);
/* Scores nFrames frames (rows of the subject's input width) against subject subjectIdx of subjects: a forced
 * alignment through search (a fast decoder over the subject's outputs) rewrites labels, then the mean likelihoods
 * of the aligned states under the subject's network and its anti network go to spkScore and antiScore (-1000.0
 * where missing). search's maxBeam and absFloor are left opened. 1 when both passes ran. */
int32_t getSpeakerModelScore(uint16_t featDim, spkrSubject *subjects, uint16_t subjectIdx, fastSearch *search,
                             int16_t *const *frames, uint32_t nFrames, uint16_t *labels, float *spkScore,
                             float *antiScore);
/* Counts of a pronunciation (phone names separated by blanks): phones, vowels, distinct vowels, vowel groups and
 * the share of repeated back vowels and diphthongs. 0, or 65535 for a null text (nothing written). */
uint16_t analyzePronun(const char *pronunciation, uint16_t *nPhones, uint16_t *nVowels, uint16_t *nDistinct,
                       uint16_t *nGroups, float *repeatShare);
/* A new copy of the recording (the caller frees it with dbFree) mixed with noise (the table, or generated noise for
 * a null table) to targetSnr dB over its speech part [speechStartMs, speechEndMs) (equal times: all of it); a
 * recording already as noisy comes back unchanged, as does every one for a target of 255 or more. snrBefore and
 * snrAfter (optional) receive the ratios measured. Null for no samples, an empty noise table, or a rate the
 * high-pass refuses. */
int16_t *augmentWaveform(const int16_t *samples, uint32_t numSamples, const int16_t *noise, uint32_t noiseLength,
                         uint16_t sampleRate, float *snrBefore, float *snrAfter, float targetSnr, float speechStartMs,
                         float speechEndMs);
/* checkRecording over the recordings of an enrollment cache: frame counts, energies, speech samples (divided by the
 * extractor's frame step) and clipping figures come from the cache records; the extractor (required) gives the
 * frame period and step. 1 when every check ran, 0 with a line on standard output otherwise. */
int32_t checkCachedRecordings(const enrollCache *cache, const speakerConfig *settings, speakerConfig *results,
                              uint32_t checks, imfccddState *extractor, uint16_t numAlign,
                              pathRecord *const *alignments, int32_t firstUnitOffset, int32_t garbage,
                              uint32_t *summary, uint16_t numResult, uint32_t *flags);
/* A new record keeping each entry's middle vector, rounded through the Q12 scale, stamped with namesCrcEx(names)
 * when names is given. Null for null, already compressed or empty data. The old record is unchanged. */
speakerAntiData *compressAntiData(const speakerAntiData *antiData, const nnNames *names);
/* The frames of chunk chunkIdx of numChunks: files floor(n x chunkIdx / numChunks) up to floor(n x (chunkIdx + 1) /
 * numChunks). 1, or 0 on failure. */
int32_t getFeatsDB(const speakerFeatsDB *db, uint32_t chunkIdx, uint32_t numChunks, int16_t ***rows,
                   uint32_t *nFrames, uint16_t *featDim);
/* The index of the names entry called phone, else the value the second name table pairs with it; 65535 when
 * neither has it. */
uint16_t namesPhoneIndex(const nnNames *names, const char *phone);
/* Sets the default phone durations of durationNames (in units of frameSize) from the shortest and longest phone
 * occurrences among the stored recordings of the listed subjects, scaled by the factors. 0 with a line on standard
 * output for a missing argument, bad factors or a state label of no phone. */
int32_t modifyNamesDurations(const Speaker *spk, const uint16_t *ids, uint16_t numIds, const nnNames *modelNames,
                             nnNames *durationNames, float frameSize, float minFactor, float maxFactor);
/* Cuts the names objects of a model (block k of every network is names[k]) down to the units the networks' models,
 * their cross-block arcs and the further users (entry lists: their second value; may all be null with count 0)
 * refer to, with the phones that use them. An array of numNames new objects (namesFree each, dbFree the array), an
 * entry null when its object cannot be pruned ("ERROR!" on standard error); null when a network's model lies beyond
 * its names objects ("damaged names structure (already pruned?)" on standard error). Inputs are not changed. */
nnNames **pruneNamesAndNet(nnNames *const *names, uint32_t numNames, const uint16_t *const *entryLists,
                           uint32_t numEntryLists, const pruneCodedList *codedLists, uint32_t numCodedLists,
                           searchfC *const *nets, uint32_t numNets, const pruneRangeList *rangeLists,
                           uint32_t numRangeLists, const prunePairList *pairLists, uint32_t numPairLists);
/* The container with its output rows cut to the units of newNames, in its order, each found by name among oldNames'
 * units; the hidden layer is kept. Null for a container whose output count is not oldNames' (silently) or a unit
 * not found ("Category not found" on standard error). 8-bit weights. */
cnnC *pruneFindCategory(const cnnC *container, const nnNames *oldNames, const nnNames *newNames);
/* The first phone entry whose context-independent unit, left map, right map or context table holds the unit;
 * 0xFFFFFFFF when none. */
uint32_t findPhoneOfState(const nnNames *names, uint32_t state);

}
