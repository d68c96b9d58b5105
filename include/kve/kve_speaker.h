/* Speaker verification's settings block and speaker object: the thresholds enrollment judges recordings against,
 * and the record of the people a recognizer knows (subjects with their best recordings) together with the ring of
 * feature frames and the alignment of the last recognised utterance. C linkage; exported like the calls of
 * kve_recognizer.h. Every block comes from dbMalloc and goes back with dbFree. The speaker calls print their
 * failures on standard output and answer 1 for success, 0 (or null) for failure unless a call says otherwise. */
#ifndef KVE_SPEAKER_H
#define KVE_SPEAKER_H

#include <kve/kve_recognizer_frontend.h>
#include <kve/kve_recognizer_runtime.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_recognizer_trainers.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- verification settings block ----

/* The thirteen thresholds, in stored order; the measurements of one recording use the same slots. */
enum {
    SPEAKER_CLIP_LEVEL = 0,       /* sample magnitude counted as clipped (no mask bit) */
    SPEAKER_CLIP_FRACTION = 1,    /* mask 0x40: clipped and flattened samples, fraction of all (above fails) */
    SPEAKER_CLIP_MS = 2,          /* mask 0x80: the same as a duration in ms (above fails) */
    SPEAKER_PEAK_ENERGY = 3,      /* mask 0x1: loudest frame inside the speech (below fails) */
    SPEAKER_ENERGY_SPREAD = 4,    /* mask 0x2: deviation of the frame energy inside the speech (below fails) */
    SPEAKER_LEAD_SILENCE_MS = 5,  /* mask 0x4: silence before the speech (below fails) */
    SPEAKER_TRAIL_SILENCE_MS = 6, /* mask 0x8: silence after the speech (below fails) */
    SPEAKER_CONTRAST = 7,         /* mask 0x10: mean energy inside minus outside the speech (below fails) */
    SPEAKER_SCORE_SPREAD = 8,     /* mask 0x20: best minus worst score of the recordings (above fails) */
    SPEAKER_POOR_SCORE = 9,       /* mask 0x100: mean alignment score (below fails) */
    SPEAKER_UNCHECKED = 10,       /* mask 0x200: kept and read back, compared with nothing */
    SPEAKER_VOWEL_MS = 11,        /* mask 0x400: vowel duration of the pronunciation (below fails) */
    SPEAKER_REPEATED_VOWELS = 12, /* mask 0x800: share of repeated vowels (above fails) */
    SPEAKER_CONFIG_SLOTS = 13
};

typedef struct speakerConfig {
    float slot[SPEAKER_CONFIG_SLOTS];
} speakerConfig;

/* Writes the defaults: 32000, 0.01, 0.2, 30, 2.5, 180, 180, 7, 50, -150, 0, 150, 0.15. Returns 1. */
int32_t speakerConfigDefaults(speakerConfig *config);
/* Writes the quiet NaN (0x7FC00000) into every slot. Returns 1. */
int32_t speakerConfigClear(speakerConfig *config);
/* Writes value into the slot of every mask bit set (0x1-0x20 slots 3-8, 0x40 slot 1, 0x80 slot 2, 0x100-0x800 slots
 * 9-12); other bits are ignored. Returns 1. */
int32_t speakerConfigSet(speakerConfig *config, uint16_t mask, float value);
/* Copies the slot of the lowest-numbered slot whose bit is set into *out (slot 1 first, slot 12 last); *out is left
 * as it was when no bit of the twelve is set. Returns 1. */
int32_t speakerConfigGet(const speakerConfig *config, uint16_t mask, float *out);

// ---- speaker object ----

/* The stored records "speaker/speaker6" (also "speaker/speaker4"), "speaker/spkrSubject2" (and 3),
 * "speaker/speakerVecShort1" and "speaker/modlist1"; their fields are declared with the other registered records.
 * Index fields of 16 bits (featStartIdx, featStopIdx, delay, segment frames, subject ids) hold unsigned values. */
typedef struct Speaker Speaker;
typedef struct spkrSubject spkrSubject;
typedef struct speakerVecShort speakerVecShort;
typedef struct modlist modlist;

/* Subject ids are 16-bit; this one is never a subject's and means none. */
#define SPEAKER_NO_SUBJECT 65535u
/* The longest feature ring, in frames. */
#define SPEAKER_MAX_FRAMES 65534u
/* What addRecordingSlot answers when the new score does not beat the worst kept one, and on failure. */
#define SPEAKER_SLOT_NOT_BETTER (-2)
#define SPEAKER_SLOT_FAILED (-3)

/* A new object with a zeroed ring of N = floor(numStates x 200 / frameSize + 0.5) frames of featDim values and one
 * subject, firstId. Null for numStates 0, frameSize or featDim under 1, firstId 65535 or N above 65534. */
Speaker *Speaker_create(uint16_t firstId, uint32_t maxRecordings, uint32_t numStates, int16_t frameSize,
                        int16_t featDim);
/* The index of the subject with that id, or 65535. */
uint16_t Speaker_findSubjectIdx(const Speaker *spk, uint16_t id);
/* Appends a subject with the creation values; 0 when the id is present, is 65535 or the list is full. */
int32_t Speaker_addSubject(Speaker *spk, uint16_t id);
/* Releases the subject's recordings, networks, feature mask and ignore list and keeps the subject. */
int32_t Speaker_reset(Speaker *spk, uint16_t id);
/* Releases the subject and closes the gap; an unknown id only warns and, like an empty object, answers 1. */
int32_t Speaker_removeSubject(Speaker *spk, uint16_t id);
/* Through list (when given) a new array of every subject id in order (null for none; the caller frees it), through
 * count (when given) their number. 1 when id is one of them, else 0. */
int32_t Speaker_IDlist(const Speaker *spk, uint16_t id, uint16_t **list, uint16_t *count);
/* Drops the alignment of the current utterance. */
int32_t Speaker_resetBuffers(Speaker *spk);
/* Releases the object and everything it holds. */
int32_t Speaker_destroy(Speaker *spk);
/* The slot subject subjectIdx of subjects keeps a recording of that score in, by the keep-best rule: a new slot
 * while fewer than maxRecordings are kept, else the lowest score (the oldest among equals), which takes the score
 * and the current time when force is set or the new score is higher. SPEAKER_SLOT_NOT_BETTER leaves everything as it
 * was; SPEAKER_SLOT_FAILED when no slot qualifies or memory is short. */
int32_t addRecordingSlot(spkrSubject *subjects, uint16_t subjectIdx, int16_t score, int32_t force);
/* The frames of the current utterance in time order: a new array of *frames row pointers into one new block of
 * *frames x *featDim values (free the block, rows[0], then the array). Null without an alignment, for an empty one,
 * for a ring whose sizes and positions disagree, or when the alignment is longer than the ring. */
int16_t **Speaker_linearizeData(const Speaker *spk, uint32_t *frames, uint16_t *featDim);
/* Keeps the current utterance as a recording of subject id (frames of its category then its featDim values) when
 * the keep-best rule gives it a slot. 1 also when the score is not good enough and nothing is stored. */
int32_t Speaker_storeLastRecording(Speaker *spk, uint16_t id, int16_t score, int32_t force);
/* Makes kept recording recordingIdx of subject id the current utterance: its frames into ring rows 0.., its category
 * column into the alignment. A recording longer than the ring is refused. */
int32_t Speaker_copyTrainingDataToFeatBuf(Speaker *spk, uint16_t id, int16_t recordingIdx);

// ---- network adaptation ----

/* Mode bits of Speaker_adaptNet. */
enum {
    SPEAKER_ADAPT_PLAIN = 0x02,       /* the subject's own frames only, no anti network (also 0x10) */
    SPEAKER_ADAPT_FLOAT_PLAIN = 0x10, /* plain, trained in floating point */
    SPEAKER_ADAPT_FLOAT = 0x20,       /* trained in floating point and quantised back to 8 bits */
    SPEAKER_ADAPT_GPU = 0x40,         /* refused: no GPU training in this library */
    SPEAKER_ADAPT_ANY_IS_ANTI = 0x80  /* the ".any" category is the anti category */
};

/* Trains subject id's network from its kept recordings, starting from baseNet (whose names object is names): with
 * the other subjects' frames as anti-speaker outputs, split afterwards into the subject's network and its anti
 * network, or (plain mode) from its own frames alone. Frames are drawn per category with the generator seeded with 2
 * on every call, so the same recordings give the same network. ignoreList names the phones left out (null: pauses
 * and the special outputs). The optional outputs receive the class count and new arrays of the class frame counts
 * and categories (the caller frees them). trainPasses, trainContext, trainCallback, trainRate and dropout go to the
 * trainer. 1 on success, 0 on failure with a line on standard output. */
int32_t Speaker_adaptNet(Speaker *spk, uint16_t id, const nnNames *names, const cnnC *baseNet, uint16_t mode,
                         const char *ignoreList, uint32_t framesPerClass, uint32_t minFrames, uint16_t trainPasses,
                         uint16_t *nClassesOut, uint32_t **classCountsOut, uint16_t **classListOut,
                         void *trainContext, cgrdCallback trainCallback, const uint8_t *featMaskIn, float trainRate,
                         float dropout);

// ---- verification scores and gender ----

/* Verifies the current utterance against subject id: diff = spkScore - antiScore in -1 .. 1, both scores in
 * 0 .. 1. unused is not read. With evalFlag, Speaker_evalRecording runs first and the flag decides: 0 no scoring
 * (outputs 0.0), 1 scoring, other values no scoring with the outputs as they were. */
int32_t Speaker_verify(Speaker *spk, uint16_t id, fastSearch *search, void *unused, float *diff, float *spkScore,
                       float *antiScore, int16_t *evalFlag);
/* The evaluation hook of Speaker_verify: 1, nothing changed. */
int32_t Speaker_evalRecording(Speaker *spk, uint16_t subjectIdx, int16_t *const *frames, uint32_t nFrames,
                              const uint16_t *labels, int16_t *evalFlag);
/* One score (spk - anti, 0 .. 1) per listed subject id into scores, all subjects in order for a null list. */
int32_t Speaker_getScores(Speaker *spk, const uint16_t *ids, uint16_t count, fastSearch *search, float *scores);
/* 1.0 (the first class) or 0.0 into result from the speaker's stored gender model over the current utterance. */
int32_t Speaker_gender(Speaker *spk, fastSearch *search, float *result);

// ---- pronunciation statistics ----

// ---- waveform augmentation ----

/* The library's noise table: SPEAKER_NOISE_LENGTH samples, one second at 16 kHz. */
#define SPEAKER_NOISE_LENGTH 16000u
extern const int16_t speakerNoiseTable[SPEAKER_NOISE_LENGTH];

// ---- enrollment recording checks ----

/* Judges numWav recordings against settings: the problem bits asked in checks go to flags (numResult words, cleared
 * first) and summary, the measurements to results (one record of SPEAKER_CONFIG_SLOTS floats each). extractor (or
 * a temporary one over extractorTables) gives frames and energies; alignments (numAlign unit-level path records, or
 * null) give the speech bounds and scores. 1 when every check ran, 0 with a line on standard output otherwise. */
int32_t checkRecording(const speakerConfig *settings, speakerConfig *results, uint32_t checks,
                       imfccddState *extractor, const imfccddTables *extractorTables, uint16_t numWav,
                       const int16_t *const *wavs, const uint32_t *wavLengths, uint16_t numAlign,
                       pathRecord *const *alignments, int32_t firstUnitOffset, int32_t garbage, uint32_t *summary,
                       uint16_t numResult, uint32_t *flags, float framePeriodMs, float sampleRate);

/* The enrollment cache, the stored record "speaker/userCache1": its recordings ("speaker/enrollCache1") with the
 * speech bounds, frame count, frame energies and clipping figures measured when each was cached. Its fields are
 * declared with the other registered records. */
typedef struct enrollCache enrollCache;

// ---- anti-speaker data and feature database ----

/* The speaker object's anti-speaker data, the stored record "speaker/speakerAntiData2", and its feature database,
 * "speaker/speakerFeatsDB1" (files "speaker/speakerDBFeats1", segment index "speaker/idxInfo1", per-category lists
 * "speaker/catIdxList1"); their fields are declared with the other registered records. Both are stamped with the
 * namesCrcEx of the names object they were built against. Decoded records are untrusted: every index is checked
 * before it is followed, and a lookup that meets a bad one fails with its message. Frames handed out are a new array
 * of row pointers into one new block of values (free the block, rows[0], then the array); null when there are none.
 * Every call prints its failures on standard output. */
typedef struct speakerAntiData speakerAntiData;
typedef struct speakerFeatsDB speakerFeatsDB;

/* Adds one entry (category, context type -1 left / 1 right, left and right context) with copies of nVectors
 * vectors of vecLen values, creating the anti-speaker data on first use; a category that is an output of a phone
 * named in ignorePhones is only listed as ignored. 1, or 0 on failure. */
int32_t Speaker_addToAntiDataModel(Speaker *spk, const nnNames *names, uint16_t category, uint16_t type,
                                   uint16_t left, uint16_t right, const char *const *ignorePhones,
                                   uint16_t nIgnorePhones, const uint16_t *const *vectors, uint16_t nVectors,
                                   uint16_t vecLen);
/* Replaces the tie arrays (a lookup of from[k] is served by to[k]) with copies. */
int32_t Speaker_addAntiTies(Speaker *spk, uint16_t nTies, const uint16_t *from, const uint16_t *to);
/* A new record holding the entries, with their vectors, whose category is among reference's entry categories; ties
 * and the ignored list are filtered alike. Null for null arguments, unsound records or without memory. */
speakerAntiData *restrictAntiData(const speakerAntiData *antiData, const speakerAntiData *reference);
/* The frames of the entries of category (after ties) that match the context: both contexts 0 or more match an
 * entry's left and right; otherwise, on uncompressed data only, a left-type entry's left or a right-type entry's
 * right. entryStart (optional, maxEntries slots) receives each matching entry's first frame. An ignored category
 * gives no frames and 1. 0 for more than maxEntries matches and on failure. */
int32_t Speaker_findAntiData(Speaker *spk, uint16_t subjectIdx, int16_t category, int16_t left, int16_t right,
                             uint32_t maxEntries, int16_t ***frames, uint32_t *nFrames, uint16_t *featDim,
                             uint32_t *entryStart);

/* Appends maxEntries anti-speaker recordings (score 0, the current time) to subject subjectId and fills them: per
 * phone triplet of searchNet (each state's category between those of its first predecessor and first successor,
 * -1 at a start or final state), or, with contextFree set or without a network, per output of names not named
 * ".pau..." without context, new recording j takes the frames of the j-th matching entry (wrapping round), each
 * frame behind the looked-up category. Lookups without frames are reported and skipped. 0 for maxEntries 0, an
 * unknown subject, null or empty names, a network searchNetValid refuses, or without memory. */
int32_t Speaker_addAntiData(Speaker *spk, const searchfC *searchNet, const nnNames *names, uint16_t subjectId,
                            uint32_t maxEntries, uint16_t contextFree);

/* A new empty database stamped with namesCrcEx(names) (0 for null names). */
speakerFeatsDB *featsDBCreate(const nnNames *names);
/* Appends a file of nFrames rows of featDim values whose nSegs segments start at segPos (rising, below nFrames) with
 * categories segCats. nFrames 0 adds nothing and answers 1. */
int32_t Speaker_addFileToFeatsDB(speakerFeatsDB *db, const int16_t *const *rows, uint32_t nFrames, int16_t featDim,
                                 const int16_t *segCats, const uint32_t *segPos, int16_t nSegs);
/* Releases the database and everything it holds. */
int32_t Speaker_destroyFeatDB(speakerFeatsDB *db);
/* The frames of one stored segment of category, drawn with the database's seed (which moves on); an absent
 * category is replaced by one drawn from the outputs of its phone, up to 32 tries. 1, or 0 on failure. */
int32_t Speaker_findDBData(Speaker *spk, const nnNames *names, int16_t category, int16_t left, int16_t right,
                           int16_t ***rows, uint32_t *nFrames, uint16_t *featDim);
/* The frames of a word nobody recorded, assembled from the feature database: per phone of the pronunciation (names
 * separated by blanks) the states of its unit between its neighbours (the ".pau" phone at the ends), per state one
 * stored segment (Speaker_findDBData, given the categories of the states before and after it, -1 at the ends), in
 * pronunciation order. path (optional) receives a new record (freePathRecord) of one entry per state: its category
 * and frame span. 1, or 0 on failure. */
int32_t Speaker_generateWord(Speaker *spk, const nnNames *names, const char *pronunciation, int16_t ***rows,
                             uint32_t *nFrames, uint16_t *featDim, pathRecord **path);

// ---- pronunciation analysis and word models ----

/* The part of a candidate pronunciation that enrollment models, as a new text (dbFree; never null): the longest
 * stretch between pause phones, glottal stops between consonants dropped, weak sounds at its edges stripped by mode
 * (2 none, 3 glottal stops, 4 closures, 5 both, else closures, breath and fricatives, and released stops at the
 * end), wrapped in ".pau,15,90" when wrapPauses is set. ".pau" when nothing is left. vowelCount (optional) receives
 * the number of vowel phones kept. */
char *trimPronunciation(const char *pronun, uint16_t wrapPauses, uint16_t *vowelCount, uint16_t mode);
/* How distinctive a candidate is, 0 .. 1, from its phones, distinct vowels and vowel groups and, given recordings
 * (numWav of them at sampleRate Hz), the mean length of their speech. 0 for a null or empty text. */
float pronunciationScore(const char *pronun, uint16_t numWav, const int16_t *const *wavs, const uint32_t *wavLengths,
                         float sampleRate);
/* pronunciationScore with the speech bounds stored in the records of an enrollment cache. */
float cachedPronunciationScore(const char *pronun, const enrollCache *cache, float sampleRate);
/* Compiles the one-word spotting grammar of word with pronun over names into *netOut (freeSearchNet) and a decoder
 * into *searchOut (freeFastSearch), freeing what both held first. 1 when compiled, a null decoder when only its
 * creation failed; 0 with the compiler's message on standard output. */
int32_t compileWordSearch(const char *word, const char *pronun, nnNames *names, int32_t garbage, int32_t durW,
                          searchfC **netOut, fastSearch **searchOut, uint16_t middleSkips, float framePeriod,
                          float initArgA, float initArgB);
/* Sets each model's minDur and maxDur of net from the shortest and longest runs of its state among the stored
 * recordings of the listed subjects (ids the speaker lacks are skipped), scaled by the factors; past 255 stores 255.
 * 0 with a line on standard output for a missing argument or bad factors. */
int32_t modifySearchDurations(const Speaker *spk, const uint16_t *ids, uint16_t numIds, const nnNames *modelNames,
                              const nnNames *searchNames, searchfC *net, float minFactor, float maxFactor);
/* Writes a grammar network's nodes, labels, values and links to standard output for debugging, flagging links
 * whose counterpart is missing. The result of the last print. */
int32_t printGrammarNet(const grammarNet *net, nnNames *const *modelTables, uint16_t numModelTables);

// ---- best pronunciation selection and storing ----

/* The front end's frames of a waveform: through extractor (reset first, mean included) or, when it is null, a
 * temporary one over mfccConfig. *framesOut receives an array of *countOut row pointers into one block of
 * *countOut x *dimOut values (dimOut = 3 x cepstra); free the block (rows[0]) and then the array with dbFree. */
int32_t waveToFeatures(imfccddState *extractor, const imfccddTables *mfccConfig, const int16_t *samples,
                       uint32_t numSamples, int16_t ***framesOut, uint32_t *countOut, uint16_t *dimOut);
/* waveToFeatures through an extractor that has its tables (required), also giving a new array of one energy per
 * frame (dbFree). */
int32_t waveToFeaturesWithEnergy(imfccddState *extractor, const int16_t *samples, uint32_t numSamples,
                                 int16_t ***framesOut, uint32_t *countOut, uint16_t *dimOut, int16_t **energiesOut);
/* Keeps numFrames frames (rows of dim values, each with its label) as a recording of the subject, in the slot the
 * keep-best rule gives for score and force; 1 also when the rule declines the recording. */
int32_t Speaker_saveLastRecording(Speaker *spk, uint16_t subjectId, uint32_t numFrames, uint16_t dim,
                                  const int16_t *const *frames, const uint16_t *labels, int16_t score, int32_t force);
/* Puts numFrames frames (rows of dim values) into a new feature ring of the speaker, from row 0, with a copy of the
 * alignment as its only one. */
int32_t loadFeatureBuffer(Speaker *spk, const modlist *alignment, const int16_t *const *frames, uint32_t numFrames,
                          uint16_t dim);

/* The kinds of word search the alignment calls take (searchType): a standard network, or a spotting one. */
#define SPEAKER_SEARCH_STANDARD 1u
#define SPEAKER_SEARCH_PHRASESPOT 2u

/* Aligns one waveform (at the sample rate of mfccConfig) with a one-word search made by compileWordSearch
 * (searchType SPEAKER_SEARCH_PHRASESPOT: a spotting network; SPEAKER_SEARCH_STANDARD: a standard one);
 * specialScores: the three special outputs (null: 0).
 * With an alignment, *featuresOut receives the frames from its first unit's start on (rows as waveToFeatures gives
 * them; framesOut and dimOut their count and length), the path records (freePathRecord; null outputs: not wanted)
 * their times relative to that start, and *offsetMsOut the start in ms; without one the outputs are null and 0.
 * 1 success (aligned or not), 3 an empty waveform, 0 an error, each with a line on standard output. */
typedef struct qhvSearch_t qhvSearch_t; /* a search of the recognizer's calls (kve_recognizer.h) */
int32_t getFeatsFromWaveform(const imfccddTables *mfccConfig, const int16_t *specialScores,
                             const cnnC *modelDescription, qhvSearch_t *search, uint16_t searchType,
                             const int16_t *samples, uint32_t numSamples,
                             int16_t ***featuresOut, uint32_t *framesOut, uint16_t *dimOut, void *reserved,
                             pathRecord **wordsOut, pathRecord **phonesOut, pathRecord **statesOut,
                             uint32_t *offsetMsOut);
/* Stores one more recording of the subject, aligned with the word search (its augmented copy's frames unless
 * augmentLevel is 1024 or more), labelled per frame with the outputs of its aligned states and scored by the sum of
 * its phone scores. The path records asked for receive the alignment in ms. 1 stored or declined by the keep-best rule,
 * -1 no alignment, 0 an error (getFeatsFromWaveform's 3 passed on). */
int32_t storeFeatsFromWaveform(Speaker *spk, uint16_t subjectId, const imfccddTables *mfccConfig,
                               const int16_t *specialScores, const cnnC *modelDescription, qhvSearch_t *search,
                               uint16_t searchType, const int16_t *samples, uint32_t numSamples, int16_t storeForce,
                               pathRecord **wordsOut, pathRecord **phonesOut, pathRecord **statesOut,
                               float augmentLevel);

/* The built-in anti-speaker frames enrollment adds when its recordings give too few frames outside their speech:
 * front-end frames of 39 values of speech by voices that no test uses, spread over the keyword model's phones. */
#define SPEAKER_ANTI_FRAMES 256
#define SPEAKER_ANTI_DIM 39
extern const int16_t speakerAntiFrames[SPEAKER_ANTI_FRAMES * SPEAKER_ANTI_DIM];

/* Enrolls a user-defined word: compiles every candidate pronunciation (trimmed by trimPronunciation with trimWrap
 * and trimMode unless trimMode is 0) into a one-word search, decodes the recordings (16 kHz, speech between
 * startSamples and endSamples when given) with each, and chooses the candidate with the highest total of
 * per-recording scores, the first among equals; a candidate missing any recording is never chosen. With summary or
 * flags the recordings are checked (checkRecording). With spk, the augmented frames of each recording, labelled by
 * the chosen search's states, are stored for subjectId (a recording the keep-best rule declines is skipped with a
 * warning), and with antiFrames, frames outside the speech (nonSpeechPercent of antiFrames), frames of the built-in
 * table (up to tablePercent) and then Speaker_addAntiData fill antiSubjectId's anti-speaker data. The unused
 * arguments keep the call's shape. The chosen text (dbFree) or null with a line on standard output. */
char *Speaker_selectBestPronAndStore(Speaker *spk, uint16_t subjectId, uint16_t antiSubjectId, uint32_t antiFrames,
                                     uint16_t numWav, const int16_t *const *wavs, const uint32_t *wavLengths,
                                     const uint32_t *startSamples, const uint32_t *endSamples, uint16_t numPron,
                                     const char *const *prons, const imfccddTables *mfccConfig, nnNames *names,
                                     const cnnC *modelDescription, int32_t garbage, int32_t durW, int16_t storeForce,
                                     uint16_t trimWrap, uint16_t trimMode, uint16_t nonSpeechPercent,
                                     uint16_t tablePercent, uint16_t middleSkips, const speakerConfig *settings,
                                     speakerConfig *results, int64_t unused1, int64_t unused2, int64_t unused3,
                                     int64_t unused4, int64_t unused5, uint32_t *summary, uint32_t *flags,
                                     float initArgA, float initArgB, float augmentLevel);
/* The selection of Speaker_selectBestPronAndStore over an enrollment cache: each record's pronunciation (its
 * trimmed form with useTrimmed) is a candidate, decoded over every record's frames with the record's own compiled
 * search when it has one. The records take the chosen alignment, their scores and their candidate's search; the
 * cache the chosen index; checkCachedRecordings checks them. 1 or 0. */
int32_t selectBestCachedPronAndStore(Speaker *spk, enrollCache *cache, imfccddState *extractor, uint16_t subjectId,
                                     int64_t unused1, int64_t unused2, nnNames *names, const cnnC *modelDescription,
                                     int32_t garbage, int32_t durW, int64_t unused3, int64_t unused4,
                                     uint16_t useTrimmed, int64_t unused5, int64_t unused6, uint16_t middleSkips,
                                     const speakerConfig *settings, speakerConfig *results, int64_t unused7,
                                     int64_t unused8, int64_t unused9, int64_t unused10, int64_t unused11,
                                     uint32_t *summary, uint32_t *flags, float initArgA, float initArgB);
/* Stores the frames of a cache that selectBestCachedPronAndStore has chosen in (the augmented ones where a record
 * has them), labelled by each record's alignment, for subjectId, and, with antiFrames, fills antiSubjectId as
 * Speaker_selectBestPronAndStore does. 1 or 0. */
int32_t storeCachedEnrollment(Speaker *spk, enrollCache *cache, uint16_t subjectId, uint16_t antiSubjectId,
                              uint32_t antiFrames, nnNames *names, int64_t unused1, int64_t unused2, int64_t unused3,
                              int16_t storeForce, int64_t unused4, int64_t unused5, uint16_t nonSpeechPercent,
                              uint16_t tablePercent);

// ---- network and names pruning ----

/* Further users whose units must survive pruning, all in the first names object. A coded list: per item, the low
 * 24 bits are an offset into the byte stream; there a run of bytes with bit 7 set is skipped, then units follow, one
 * byte each (6-bit unit) or two when bit 6 is set (14-bit unit, the first byte's low 6 bits high), while bit 7 of a
 * unit's first byte is set. Reading stops at the stream's end. */
typedef struct pruneCodedList {
    uint32_t numItems;
    const uint32_t *items;
    const uint8_t *stream;
    uint32_t streamLength;
} pruneCodedList;
/* A range list: each item keeps units[start] .. units[start + count - 1] (limited to numUnits). */
typedef struct pruneRange {
    uint32_t start;
    uint32_t count;
} pruneRange;
typedef struct pruneRangeList {
    uint32_t numItems;
    const pruneRange *items;
    uint32_t numUnits;
    const uint16_t *units;
} pruneRangeList;
/* A pair list: entries of three 16-bit values, the third a unit. */
typedef struct prunePairList {
    uint32_t numEntries;
    const uint16_t (*entries)[3];
} prunePairList;
typedef struct nn_innC nn_innC; /* the 16-bit-weight compact model (kve_recognizer_network_tools.h) */

/* The container with its output rows cut to the units of newNames, in its order, each found by name among oldNames'
 * units; the hidden layer is kept. Null for a container whose output count is not oldNames' (silently) or a unit
 * not found ("Category not found" on standard error). 16-bit weights. */
nn_innC *pruneFindCategoryWide(const nn_innC *container, const nnNames *oldNames, const nnNames *newNames);
/* The duration model of oldNames (its stamp must be namesCrc(oldNames)) carried over to newNames by unit name:
 * entries of units newNames lacks are dropped. Null on a stamp mismatch or a failure (nnDurationFree). */
nnDuration *pruneDurationModel(const nnDuration *durations, const nnNames *oldNames, const nnNames *newNames);

// ---- speaker object copies ----

/* A deep copy of the speaker object: its ring with a row view of its own, the alignment, every subject
 * (copySubject), the anti-speaker data, the gender model and the feature database, each block the copy's own, so
 * that either object can be changed or released (Speaker_destroy) without the other. Null for a null object, for a
 * ring with a row view whose sizes disagree, for a stored record that does not encode, or without memory. */
Speaker *copySpeaker(const Speaker *spk);
/* copySpeaker with the anti-speaker data copied field by field: counts as they are, each array copied only when
 * both its pointer and its count are non-zero. */
Speaker *copySpeakerAlt(const Speaker *spk);
/* A deep copy of one subject: recordings (a slot without frames keeps its count, time and score), networks,
 * feature mask and ignore list. Release it with containerFree on "speaker/spkrSubject2" and dbFree. Null for a
 * null subject, a network that does not encode, or without memory. */
spkrSubject *copySubject(const spkrSubject *subject);

// ---- combined searches ----

/* One names object for a search joined from two: the phones of firstNames in order (name and default durations),
 * then those of secondNames not yet named; a phone both hold takes the smaller minimum and the larger maximum when
 * both give durations, the second's when the first gives none. The temporary phones in use of both follow, mapped to
 * the combined phones by name (a second one named as a combined phone is dropped). The boundary phone is ".pau"
 * (65535 without one); units are four "#" (one output, three special outputs), phones carry no maps. A null
 * firstNames gives namesClone(secondNames), a null secondNames the first alone. Null for a malformed object, a
 * mapped phone that is missing (the reason on standard output) or without memory. */
nnNames *combineNames(const nnNames *firstNames, const nnNames *secondNames);
/* Joins the second search (an enrolled word's) with the first (the one already running; null: the second alone)
 * into one spotting decoder over one acoustic model: the models' outputs are the first's then the second's, the
 * word markers those of both (prefixed by wordsArg and markupArg, either may be null). *decoderOut receives a fast
 * decoder that owns the combined names object and runs the joined network (fastSearchFreeWithNet), with the second
 * decoder's trace flags, parity mode and search settings and a spot delay of delayMs; *modelOut the joined model
 * (cnnFree), *netOut the joined deep net (dnnFreeType0). concatParam is concatCnnC's mode or dnnConcat's shared-layer
 * mask. The pruned forms first cut the second search, its names object and its model down to the units the search
 * uses. 1, or 0 with the reason on standard output and the outputs untouched; the inputs are never changed. */
int32_t combineCnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const cnnC *firstModel,
                         const cnnC *secondModel, const char *wordsArg, const char *markupArg, fastSearch **decoderOut,
                         cnnC **modelOut, uint16_t delayMs, uint32_t concatParam);
int32_t combinePrunedCnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const cnnC *firstModel,
                               const cnnC *secondModel, const char *wordsArg, const char *markupArg,
                               fastSearch **decoderOut, cnnC **modelOut, uint16_t delayMs, uint32_t concatParam);
int32_t combineDnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const dnnS8Net *firstNet,
                         const dnnS8Net *secondNet, const char *wordsArg, const char *markupArg,
                         fastSearch **decoderOut, dnnS8Net **netOut, uint16_t delayMs, uint16_t concatParam);
int32_t combinePrunedDnnSearch(const qhvSearch_t *first, const qhvSearch_t *second, const dnnS8Net *firstNet,
                               const dnnS8Net *secondNet, const char *wordsArg, const char *markupArg,
                               fastSearch **decoderOut, dnnS8Net **netOut, uint16_t delayMs, uint16_t concatParam);

#ifdef __cplusplus
}
#endif

#endif
