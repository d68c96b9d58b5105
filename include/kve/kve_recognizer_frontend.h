/* The recognizer's acoustic front end: filter-bank and MFCC features behind one extractor record, the speech
 * end-point detector, the signal-to-noise estimator, the Q12 high-pass and the noise mixer. C linkage; exported like
 * the calls of kve_recognizer.h. Everything allocates through dbMalloc; every result a call hands out is the caller's,
 * freed with the matching free call (or dbFree where none is named). Feature frames are signed 16-bit values
 * saturated to +-32767; per-frame energies are natural logarithms in Q10 (1024 per unit). Each area keeps its own
 * section below. */
#ifndef KVE_RECOGNIZER_FRONTEND_H
#define KVE_RECOGNIZER_FRONTEND_H

#include <kve/kve_recognizer_runtime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- filter-bank front end ----

/* The stored table record "fbank/iconstant2" and the older MFCC records; their fields are declared with the other
 * registered records. */
typedef struct fbankTables fbankTables;
typedef struct imfccddTables imfccddTables;
typedef struct mfccdd_iconstant5 mfccdd_iconstant5;

/* What fbankBuildTables computes a table record from. */
typedef struct fbankParams {
    float framePeriodMs;
    float windowMs;
    int32_t sampleRate; /* Hz */
    int32_t lowEdge;    /* Hz of the lowest mel edge */
    int32_t bands;
    int16_t *bandMeans;  /* bands Q10 values, or null for zeros */
    int16_t *bandScales; /* bands Q12 values, or null for 4096 */
} fbankParams;

/* The running state of one filter-bank stream; its fields are declared in the front end's own header. */
typedef struct fbankState fbankState;

/* The flag bit that makes the band exponents follow an automatic gain floor. */
#define FBANK_AGC 1u

/* New parameters: 15 ms frames, 24 ms windows, 16000 Hz, low edge 2 Hz, 40 bands and copies of the default band
 * means and scales. Freed with fbankParamsFree. */
fbankParams *fbankDefaultParams(void);
void fbankParamsFree(fbankParams *params);
/* A new table record computed from the parameters; null for parameters no valid record follows from. */
fbankTables *fbankBuildTables(const fbankParams *params);
/* Frees the record and its arrays; null does nothing. */
void fbankTablesFree(fbankTables *tables);
/* The frames of a whole waveform as a new frame array (freed with fexFreeArray), with its count and band count.
 * State null: a temporary one over the tables. 1 on success, 0 on failure. */
int32_t fbankProcessWaveform(fbankState *state, const fbankTables *tables, int32_t preCheck, const int16_t *samples,
                             uint32_t n, int16_t ***frames, uint32_t *count, uint32_t *bands);

// ---- MFCC front end with deltas and mean normalisation ----

/* The running state of one MFCC stream; its fields are declared in the front end's own header. */
typedef struct imfccddState imfccddState;

/* Option bits of a record (its last field) and of imfccddParams.options. */
enum {
    IMFCCDD_FILTER_BANK_FRONT = 1,      /* scale window and previous sample first, as the filter bank does */
    IMFCCDD_LOG_TABLE = 4,              /* compress by the Q10 log table */
    IMFCCDD_HELD_MEAN_COUNT = 8,        /* the mean's count is kept in the state */
    IMFCCDD_NINE_FRAME_REGRESSION = 16, /* exact regression rows for nine frames */
    IMFCCDD_CENTRE_MEAN = 32,           /* the mean follows the centre frame, not the oldest */
    IMFCCDD_CUBE_ROOT = 64              /* compress by the 0.33th power (before the log table) */
};

/* What imfccddBuildTables computes a table record from. The window, timing, mel bands and weights are those
 * fbankBuildTables gives for the same frame, window, rate, low edge and band count. */
typedef struct imfccddParams {
    float framePeriodMs;
    float windowMs;
    int32_t sampleRate;    /* Hz */
    int32_t lowEdge;       /* Hz of the lowest mel edge */
    int32_t bands;         /* band count B */
    int32_t firstBand;     /* b0: bands b0 .. B - 1 enter the cosine transform */
    int32_t cepstra;       /* nc */
    int32_t historyLength; /* h: 3, 5, 7 or 9 */
    int32_t meanCountCap;  /* K */
    uint32_t options;      /* option bits of the record */
} imfccddParams;

/* A new state with zeroed buffers over the tables (not owned); null for null or inconsistent tables. */
imfccddState *imfccddInit(const imfccddTables *tables);
/* Starts a new utterance; clearMean also clears the cepstral mean (and its count). */
void imfccddReset(imfccddState *state, uint8_t clearMean);
void imfccddFree(imfccddState *state);
void imfccddFreeTables(imfccddTables *tables);
/* A new "mfccdd/iconstant6" record from an "mfccdd/iconstant5" one (option bits 0); the old record is freed. */
imfccddTables *imfccddUpgradeTables(mfccdd_iconstant5 *old);
/* The output vectors a call with n more samples (and flush) would produce. */
uint32_t imfccddNumFrames(const imfccddState *state, uint32_t n, int32_t flush);
/* Writes up to capacity output vectors of 3 x cepstra values to frames[0..] and, when given, one energy each;
 * returns the count written. */
uint32_t imfccddProcess(imfccddState *state, const int16_t *samples, uint32_t n, int16_t **frames, uint32_t capacity,
                        int16_t *energies, int32_t flush);
/* The output vectors of a whole waveform as a new frame array (freed with fexFreeArray), their count, the vector
 * length and (when energies is given) a new energy array (freed with fexFreeBuffer). 1 on success, 0 on failure. */
int32_t imfccddGetFeats(imfccddState *state, const imfccddTables *tables, int16_t prePass, const int16_t *samples,
                        uint32_t n, int16_t ***frames, uint32_t *count, uint32_t *vectorLength, int16_t **energies);
imfccddTables *imfccddTablesClone(const imfccddTables *tables);
imfccddTables *imfccddBuildTables(const imfccddParams *params);

// ---- feature extractor ----

typedef struct featureExtractor featureExtractor;

/* One generic extractor: a kind and eight operations, filled by one of the create calls. The record is always the
 * first argument; error texts hold 256 characters. */
/* Extractor kinds. */
enum { FEX_KIND_NONE = 0, FEX_KIND_MFCC = 1, FEX_KIND_FBANK = 2 };

struct featureExtractor {
    uint32_t kind; /* FEX_KIND_*: none until a create call */
    /* A zeroed energy array of n values (null for 0), freed with fexFreeBuffer. */
    int16_t *(*newEnergies)(featureExtractor *fex, uint32_t n);
    /* A frame array of n entries over one zeroed block (null for 0), freed with fexFreeArray. */
    int16_t **(*newFrames)(featureExtractor *fex, uint32_t n);
    int32_t (*process)(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount,
                       const int16_t *samples, uint32_t capacity, uint32_t *outputCount, int16_t **frames,
                       int16_t *energies);
    int32_t (*copyState)(featureExtractor *fex, qhvSession_t *session, featureExtractor *target);
    void *(*getTables)(featureExtractor *fex);
    int32_t (*countFrames)(featureExtractor *fex, char *errorText, int32_t flush, uint32_t sampleCount,
                           uint32_t *count);
    int32_t (*destroy)(featureExtractor *fex);
    int32_t (*reset)(featureExtractor *fex, char *errorText, int32_t keep);
    void *impl;
    uint32_t featureDim;  /* values in one output vector */
    uint32_t frameDim;    /* values per computed frame */
    float framePeriodMs;  /* from the table record, bit for bit */
    uint32_t sampleRate;  /* Hz */
    uint32_t windowFrames;
    uint32_t contextBefore;
    uint32_t contextAfter;
};

/* Result codes of the extractor. */
enum {
    FEX_OK = 0,
    FEX_REINIT = 1,
    FEX_NULL_INPUT = 2,
    FEX_NULL_OUTPUT = 3,
    FEX_OTHER_KIND = 4,
    FEX_INCOMPATIBLE = 5,
    FEX_RANGE = 6,
    FEX_TOO_SMALL = 7,
    FEX_OUT_OF_SYNC = 8
};

/* A new zeroed extractor of kind 0; null without memory. */
featureExtractor *fexAlloc(void);
/* Makes fex a filter-bank extractor stacking contextBefore + 1 + contextAfter frames. 0 or a code. */
int32_t fexFbankCreate(featureExtractor *fex, char *errorText, fbankTables *tables, int32_t ownsTables,
                       int32_t contextBefore, int32_t contextAfter);
/* Makes fex an MFCC extractor. 0 or a code. */
int32_t fexImfccddCreate(featureExtractor *fex, char *errorText, imfccddTables *tables, int32_t ownsTables);
/* Destroys what fex holds and frees it; null: 0. */
int32_t fexDestroy(featureExtractor *fex);
int32_t fexFbankSetFlag(featureExtractor *fex, uint32_t mask, int32_t on);
int32_t fexFbankGetFlag(const featureExtractor *fex, uint32_t mask);
const char *fexResultText(int32_t code);
/* Writes "feature extractor failed: " and the code's text into errorText (256 characters); returns the code. */
int32_t fexErrorMessage(char *errorText, int32_t code);
void fexFreeBuffer(int16_t *energies);
void fexFreeArray(int16_t **frames);

// ---- speech end-point detector ----

/* The detector's fields are declared in the front end's own header. */
typedef struct efsdet efsdet;

/* Detector states. */
enum {
    EFSDET_WAITING = 0,
    EFSDET_POSSIBLE_START = 1,
    EFSDET_IN_SPEECH = 2,
    EFSDET_TRAILING_QUIET = 3,
    EFSDET_END_FOUND = 4,
    EFSDET_MAX_LENGTH = 5,
    EFSDET_TIMEOUT = 7
};

/* A new detector, reset; null with 2 through error for parameters it cannot run with. Times in ms. */
efsdet *efsdetCreate(uint16_t timeoutMs, uint16_t endHoldMs, uint16_t leadMarginMs, uint16_t maxLengthMs,
                     uint16_t startHoldMs, uint16_t minSpeechMs, uint16_t featureDim, uint16_t fastCapMs,
                     uint16_t slowCapMs, int32_t *error, float framePeriodMs, float startThreshold,
                     float continueThreshold);
/* Writes each given value (65535 or an out-of-range threshold leaves its field) and returns the values in force
 * through the same pointers. 0, or 1 when the history could not be rebuilt. */
int32_t efsdetConfigure(efsdet *detector, uint16_t *timeoutMs, uint16_t *endHoldMs, uint16_t *leadMarginMs,
                        uint16_t *maxLengthMs, uint16_t *startHoldMs, uint16_t *minSpeechMs, float *startThreshold,
                        float *continueThreshold, uint16_t *fastCapMs, uint16_t *slowCapMs);
int32_t efsdetSetParam(efsdet *detector, int32_t index, float value);
int32_t efsdetGetParam(const efsdet *detector, int32_t index, float *value);
void efsdetReset(efsdet *detector, uint8_t keepFrameCount, uint8_t keepLevels);
/* Runs n frame energies through the detector; with frames, ranges and counts given, tells through ranges[0..2] and
 * counts[0..2] which frames to pass on. Returns the state after the frames. */
int32_t efsdetProcessFrame(efsdet *detector, const int16_t *energies, uint16_t n, int16_t **frames,
                           int16_t ***ranges, uint16_t *counts);
void efsdetDestroy(efsdet *detector);

// ---- signal-to-noise estimator, Q12 high-pass and noise mixing ----

/* The estimator's fields are declared in the front end's own header. */
typedef struct snrEstimator snrEstimator;

/* What snrGetResult reads, by index: the last segment's SNR, signal and noise levels (dB), noise power and the
 * deviation. */
enum {
    SNR_RESULT_SNR = 0,          /* dB */
    SNR_RESULT_SIGNAL_DB = 1,    /* the speech level, dB */
    SNR_RESULT_NOISE_DB = 2,     /* the noise level, dB */
    SNR_RESULT_NOISE_POWER = 3,  /* the noise level as power */
    SNR_RESULT_DEVIATION = 4     /* the spread of the noise frames' levels */
};
/* What snrGetParam reads and snrSetParam writes, by index, with the range snrSetParam accepts; SNR_PARAM_COUNT is
 * no parameter (-6). Times are in ms. */
enum {
    SNR_PARAM_HISTORY_MODE = 0,      /* 0 or 1 */
    SNR_PARAM_FEATURE_TYPE = 1,      /* 0 to 2 */
    SNR_PARAM_SPEECH_TIME = 2,       /* 0 to 5000 */
    SNR_PARAM_NOISE_TIME = 3,        /* 0 to 5000 */
    SNR_PARAM_NO_RESULT = 4,         /* what a segment without a result reports, -5000 to 5000 */
    SNR_PARAM_LEAD_TIME = 5,         /* 0 to the history time */
    SNR_PARAM_STEP_TIME = 6,         /* the frame period to 500 */
    SNR_PARAM_HISTORY_TIME = 7,      /* the frame period to 20000 */
    SNR_PARAM_DEVIATION_DEFAULT = 8, /* 0 to 100 */
    SNR_PARAM_COUNT = 9
};

/* A new estimator with the default settings for frames framePeriodMs apart; null when the period is not positive. */
snrEstimator *snrCreate(int16_t featureType, int16_t historyMode, float framePeriodMs);
/* Recomputes the frame counts from the times and clears the levels, results and histories; 0, or -2 when the frame
 * period is not positive. */
int32_t snrUpdateDerived(snrEstimator *estimator);
/* Adds the energy of frame frameIndex to the histories; 0, -1 for no estimator, -5 for a feature type it lacks. */
int32_t snrAddFrameEnergy(snrEstimator *estimator, int32_t frameIndex, float energy);
/* Measures the segment from startFrame to endFrame against the noise before it and keeps the results (SNR in *snr
 * too, when given); 0, or -1 or -7. */
int32_t snrSegmentStats(snrEstimator *estimator, int32_t currentFrame, int32_t startFrame, int32_t endFrame,
                        float *snr);
/* One result by SNR_RESULT_* index into *value; 0, -1 for a missing argument, 1 for another index. */
int32_t snrGetResult(const snrEstimator *estimator, int32_t index, float *value);
/* 1 when the last SNR is not below level (or no estimator, or a level of -1024 or less), else 0. */
int32_t snrIsBelow(const snrEstimator *estimator, float level);
/* One setting by SNR_PARAM_* index into *value; 0, or -6 for SNR_PARAM_COUNT (0 without writing past it). */
int32_t snrGetParam(const snrEstimator *estimator, int32_t index, float *value);
/* Sets one setting by SNR_PARAM_* index; a value outside its range is refused with -3 (below) or -4 (above) and
 * the nearest bound in *bound (may be null); 0, -2 for a time without a frame period, -6 for another index. */
int32_t snrSetParam(snrEstimator *estimator, int32_t index, float *bound, float value);
/* Frees the estimator; 0. */
int32_t snrDestroy(snrEstimator *estimator);
/* A new buffer of count high-passed samples; null for a rate without a coefficient row. */
int16_t *snoiseHighPass(const int16_t *samples, uint32_t count, uint16_t sampleRate);
/* A new buffer of length samples: the speech (convolved with the Q12 impulse response when given) with the noise
 * added at the target SNR over the position pairs; freed with dbFree. */
int16_t *snoiseMix(const int16_t *speech, int64_t length, uint16_t sampleRate, const int16_t *noise,
                   const int64_t *positions, uint16_t positionCount, const int16_t *impulse, uint16_t taps,
                   float targetSnrDb);

#ifdef __cplusplus
}
#endif

#endif
