/* The speech recognizer's exported calls: its memory, checked copies, result texts, sessions and object files. Every
 * call has C linkage; sizes are 64-bit. Each area keeps its own section below. */
#ifndef KVE_RECOGNIZER_H
#define KVE_RECOGNIZER_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- allocator and checked copies ----

/* Every recognizer block carries a 16-byte header before the caller's pointer: the size asked for (64 bits) and a
 * state word, live or freed, that the allocator tests to report foreign and released pointers. */
#define DB_BLOCK_LIVE 0xBEDABB1Eu
#define DB_BLOCK_FREED 0xDECEA5EDu

/* A block of `size` bytes, contents not cleared; null (after two reports) when the platform has no memory or
 * size + 16 does not fit in 64 bits. */
void *dbMalloc(size_t size);
/* Resizes a block (contents kept up to the smaller size); null allocates. Null, with the old block kept, when the
 * memory is short or the pointer is not a live block. */
void *dbRealloc(void *ptr, size_t size);
/* Releases a block; null does nothing; a pointer that is not a live block is reported and left alone. */
void dbFree(void *ptr);
/* The size last asked for the block; 0 (after a report) for a pointer that is not a live block. */
size_t dbAllocSize(const void *ptr);
void *qhvMalloc(size_t size);
void qhvFree(void *ptr);

/* Writes "\nDBPanic:\n " with a local-time stamp and the message (256 characters in all) to standard error and
 * returns: the caller goes on. */
void DBPanic(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The same copies into a recognizer block, its room taken from its header; a failure adds one panic report. Each
 * returns the destination. */
void *memcpy_c(void *dest, const void *src, size_t n);
char *strcpy_c(char *dest, const char *src);
char *strcat_c(char *dest, const char *src);
char *strncpy_c(char *dest, const char *src, size_t slen);

// ---- result texts ----

/* A status text: inline up to 199 characters, else a recognizer block, or a text owned by its disposer. */
#define GS_SPFL 256
#define GS_INLINE_SIZE 200

typedef void (*gsDisposer)(char *text);

/* How GS_SetResult takes a text: kept as it is (needs no disposal), owned as a recognizer block, or copied. Any
 * other value is a disposer function that the holder calls on the text when it lets it go. */
#define GS_RESULT_STATIC ((uintptr_t)0)
#define GS_RESULT_DYNAMIC ((uintptr_t)1)
#define GS_RESULT_COPY ((uintptr_t)2)

typedef struct gsResult {
    char *text;         /* the current text, NUL-terminated */
    uint64_t zero;      /* always 0 */
    uintptr_t disposer; /* GS_RESULT_STATIC, GS_RESULT_DYNAMIC or a gsDisposer */
    char inlineText[GS_INLINE_SIZE];
    uint64_t capacity; /* bytes in the text's block, terminator included */
    uint64_t length;   /* the text's length, kept for recognizer blocks */
} gsResult;

gsResult *GS_NewResult(void);
void GS_FreeResult(gsResult *result);
/* Replaces the text, then disposes of the old one; a null text empties the holder. */
void GS_SetResult(gsResult *result, const char *text, uintptr_t mode);
/* Appends every text up to the null that ends the list. */
void GS_AppendResult(gsResult *result, ...);
void GS_SpfResult(gsResult *result, const char *format, ...) __attribute__((format(printf, 2, 3)));
void GS_ApfResult(gsResult *result, const char *format, ...) __attribute__((format(printf, 2, 3)));
void GS_ResetResult(gsResult *result);
/* Formats into a caller's area of GS_SPFL characters and returns it. */
char *GS_Spf(char *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
const char *GS_ErrnoText(void);

// ---- session and object files ----

struct containerDescriptor;

/* The session every recognizer call takes first. */
typedef struct qhvSession_t {
    char errorText[256];                               /* the last failure's message, NUL-terminated */
    void *ownedBlock;                                  /* freed with the session; null at creation */
    const struct containerDescriptor *lengthContainer; /* "oneint", which frames object records */
} qhvSession_t;

/* A record paired with its registered type; the typed object owns the record. */
typedef struct typedObject {
    void *instance;
    const struct containerDescriptor *type;
} typedObject;

/* One node of a list of typed objects; the node owns its object. */
typedef struct objectListNode {
    typedObject *object;
    struct objectListNode *next;
} objectListNode;

/* A new session, or null. Calls write its failure text: one thread uses a session at a time. */
qhvSession_t *qhvSessionCreate(void);
/* Frees the session and the block it owns; null does nothing. */
void qhvSessionDestroy(qhvSession_t *session);
/* The session's last failure text; for a null session, why creating it failed. */
const char *qhvGetLastError(const qhvSession_t *session);
/* Empties the session's failure text; null does nothing. */
void qhvResetLastError(qhvSession_t *session);

/* The typed objects of the object file at path in file order (each node and object the caller's to free: destroy
 * the object, then qhvFree the node), or null: an empty file, or a failure with its reason in the session's text. */
objectListNode *qhvObjRead(qhvSession_t *session, const char *path);
/* Writes the listed objects (null: none) to path as one object file. 0, or -1 with the reason in the session. */
int qhvObjWrite(qhvSession_t *session, const objectListNode *list, const char *path);

// ---- recognizers and searches ----

/* A phrase spotter's calls in order (examples/spot_phrases.c makes them):
 *   qhvSessionCreate;
 *   qhvRecogCreateFromFile: the recognizer, from a model file;
 *   qhvSearchCreateFromFile: a search compiled for that model (kve_phrases writes one for a user's phrases);
 *   qhvPhrasespotConfigSet(..., PS_DELAY, ms): how long a spot waits after its phrase may end;
 *   qhvRecogInit(..., QHV_INIT_MODE_RESULTS): binds the search and resets the recognizer;
 *   qhvRecogPipe block by block in QHV_PIPE_SEARCH_ONLY mode, at the model's rate (qhvRecogSampleConvert brings
 *     other rates to it); on QHV_PIPE_STATUS_RESULT qhvRecogResult gives the spot, and piping goes on, no reset;
 *   qhvRecogPipeFlush at the end of the input (a status as a pipe's), and qhvRecogReset before another stream;
 *   qhvRecogDestroy, then qhvSearchDestroy (a search outlives the recognizers bound to it), then qhvSessionDestroy.
 * A failed call returns 0 or null with "<call> failed: <reason>" in the session (qhvGetLastError), or the text of
 * the file reader or front end whose failure it passes on; the sample converter leaves no text for a rate it cannot
 * convert. A few failures also print lines on standard output: a search made for another model prints the two
 * checksums ("%u != %u") and "CRC mismatch!" before its creation fails. */

/* A recognizer ("recog object"): an acoustic model, its front end, the bound search and one utterance's state. */
typedef struct qhvRecog_t qhvRecog_t;
/* A search ("search object"): one compiled search network with the decoder that runs it. */
typedef struct qhvSearch_t qhvSearch_t;

/* The acoustic model of a recognizer. A non-zero shared flag marks model parts that belong to a static table or to
 * another recognizer: they are never freed with the recognizer. */
typedef struct qhvRecogRom_t {
    uint64_t sampleRate; /* Hz */
    float crossmodel;
    float shortpen; /* short-duration probability of the decoders */
    float longpen;  /* long-duration probability of the N-best decoder */
    uint16_t shared;
    char **lines1; /* two lists of text lines, lineCount entries each (null: none) */
    char **lines2;
    uint16_t lineCount;
    struct cnnC *cnn; /* "nn/cnnC" */
    int16_t garbage;  /* values of the three special outputs */
    int16_t any;
    int16_t nota;
    struct nnNames *names;        /* "nn/descript3" */
    struct nnDuration *durations; /* "nn/durmodel" */
    struct dnnS8Net *dnn;         /* "dnn/cC" */
} qhvRecogRom_t;

/* The model kind of a static entry: a compact network ("nn/cnnC"). */
#define QHV_MODEL_KIND_CNN 40u

/* One model of a static table, used in place: its record (shared flag set), model kind and MFCC tables. */
typedef struct qhvRecogStaticEntry {
    const qhvRecogRom_t *rom;
    uint32_t modelKind;
    struct imfccddTables *tables;
} qhvRecogStaticEntry;

typedef struct qhvRecogStaticTable {
    uint32_t count;
    const qhvRecogStaticEntry *const *entries;
} qhvRecogStaticTable;

/* Compiled search networks (version 15) used in place by qhvSearchCreateFromStatic. */
typedef struct qhvSearchStaticTable {
    uint16_t count;
    struct searchfC *const *nets;
} qhvSearchStaticTable;

/* The delay that reports a phrase as soon as it may end: a recognizer's spot delay until PS_DELAY sets another. */
#define PHRASESPOT_DELAY_ASAP 65534u
/* The most word histories an N-best search keeps. */
#define QHV_MAXBEST 5

/* Reads the object file at path through qhvRecogCreateFromFunc. bufSamples: the largest block, in samples at the
 * model's rate, that one pipe call will be given; the frame buffers are sized for it once, every block of at most
 * bufSamples samples is taken in every mode, and a larger one may fail ("qhvRecogPipe failed: audio buffer exceeds
 * maxbuf size"). useSdet: with a speech detector, whose delay sdetDelay (ms, 65535 for 500) adds frames to the
 * buffers: a block may then carry bufSamples samples plus the delay. Each creator
 * returns null with the reason in the session's text on failure, having freed everything it built. */
qhvRecog_t *qhvRecogCreateFromFile(qhvSession_t *session, const char *path, uint64_t bufSamples, uint16_t sdetDelay,
                                   uint8_t useSdet);
/* The same from object records delivered by readFn from stream (freadStatus over a FILE, or the caller's own). */
qhvRecog_t *qhvRecogCreateFromFunc(qhvSession_t *session,
                                   size_t (*readFn)(void *buffer, size_t size, size_t count, void *stream, int *status),
                                   void *stream, uint64_t bufSamples, uint16_t sdetDelay, uint8_t useSdet);
/* A recognizer around entry index of a static table; the entry's model is used in place, never copied or freed. */
qhvRecog_t *qhvRecogCreateFromStatic(qhvSession_t *session, const qhvRecogStaticTable *table, uint32_t index,
                                     uint64_t bufSamples, uint16_t sdetDelay, uint8_t useSdet);
/* An empty recognizer carrying only a sample rate and the speaker settings: it takes no search and pipes nothing. */
qhvRecog_t *qhvRecogCreateStub(qhvSession_t *session, uint64_t sampleRate);
/* Joins count recognizers (and optionally as many pronunciation objects) into one: the first receives the member
 * list (it owns the others from then on) and is stored through outRecog. values1, values2 and ids, when all given,
 * are stored in each member. 1, or 0 with the reason. */
int qhvRecogCreateHybrid(qhvSession_t *session, qhvRecog_t **recogs, void **pronuns, uint16_t count,
                         const uint64_t *values1, const uint64_t *values2, const uint16_t *ids, qhvRecog_t **outRecog,
                         void **outPronun);
/* Init modes of qhvRecogInit: what the recognizer keeps of each utterance for qhvRecogResult. Modes 1 to 3 keep the
 * utterance's audio (for speaker verification and sequential recognition), 2 and 3 each adding to the one before;
 * 4 and above give the alignments of mode 3 without keeping the audio. A fast search whose network has final values
 * always aligns: it takes 0 as 4, and 1 and 2 as 3. A phrase spotter gives each spot's word alignment in every mode;
 * QHV_INIT_MODE_RESULTS keeps least. */
typedef enum qhvRecogInitMode_t {
    QHV_INIT_MODE_RESULTS = 0,       /* results only */
    QHV_INIT_MODE_KEEP_AUDIO = 1,    /* results and the kept audio */
    QHV_INIT_MODE_WORD_ALIGN = 2,    /* and the word alignment */
    QHV_INIT_MODE_PHONE_ALIGN = 3,   /* and the phone alignment */
    QHV_INIT_MODE_ALIGN_NO_AUDIO = 4 /* the alignments of mode 3, no kept audio */
} qhvRecogInitMode_t;

/* Binds a search made for this recognizer (null: detector-only use, or to let go of a search before destroying it
 * while the recognizer lives on) and resets the recognizer for a new utterance (qhvRecogReset); mode: a
 * qhvRecogInitMode_t. A search serves one live recognizer at a time: while another recognizer holds it the bind is
 * refused ("qhvRecogInit failed: search is bound to another recognizer."), until that one is destroyed or bound to
 * another search or null; binding the holder again is no refusal. 1, or 0 with the reason; a refusal changes
 * nothing. */
int qhvRecogInit(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint8_t mode);
/* Frees everything the recognizer owns (a hybrid's members included), not its bound search; null accepted. Destroy
 * the recognizers bound to a search before the search: one whose search is gone must not be piped until
 * qhvRecogInit binds another (or null). */
void qhvRecogDestroy(qhvRecog_t *recog);
/* Replaces the model's 8-bit network by its compact form. 1, or 0 with the reason. */
int qhvRecogDowngradeToCnn(qhvSession_t *session, qhvRecog_t *recog);
/* The model's sample rate in Hz; 0 with the reason for a null recognizer. */
uint64_t qhvRecogGetSampleRate(qhvSession_t *session, const qhvRecog_t *recog);
const char *qhvVersion(void);
extern const char qhvLibraryVersion[];
/* The vector instructions the networks run with. */
const char *qhvGetAccelerated(void);

/* A recognizer written back as an object list (the caller's to free: destroy each object, then qhvFree each node):
 * the "raw" header, the search's names object, the front end's tables, the given networks and the settings. Null
 * with the reason on failure. */
objectListNode *recogAssemble(qhvSession_t *session, const qhvRecog_t *recog, const struct cnnC *cnnNet,
                              const struct dnnS8Net *dnnNet, const qhvSearch_t *search);
/* A typed object over a deep copy of instance, of the type named containerName. 1, or 0. */
int objectWrapCopy(qhvSession_t *session, typedObject **outObject, const char *containerName, const void *instance);
/* Appends a node holding such a copy behind listTail (null: a new list); the new tail, or null. */
objectListNode *objectListAppendCopy(qhvSession_t *session, objectListNode *listTail, const char *containerName,
                                     const void *instance);
/* A search as two records: a copy of its network ("usearch/searchfC15") and a "raw" record of the two floats. */
objectListNode *searchBuildObjectList(qhvSession_t *session, const qhvSearch_t *search, float value1, float value2);
/* A fast decoder (kve_recognizer_search.h). */
struct fastSearch;
/* Frees a fast decoder and the network it runs. */
void fastSearchFreeWithNet(struct fastSearch *instance);

/* A search read from the object file at path for the recognizer's model; nbest: histories kept (0 for 1, at most
 * QHV_MAXBEST) when the network is an N-best one. Null with the reason on failure; a search made for another model
 * fails ("Initialization 2: Search incompatible with language pack" for a spotting search) after printing
 * "CRC mismatch!" on standard output. A file that holds no search network (an empty file, a model file) gives a
 * search without a decoder: qhvSearchPhrases and the phrase-spotting keys refuse it, and a recognizer bound to it
 * pipes only in QHV_PIPE_SDET_ONLY mode ("qhvRecogPipe failed: no search object, sdet only"). */
qhvSearch_t *qhvSearchCreateFromFile(qhvSession_t *session, qhvRecog_t *recog, const char *path, uint16_t nbest);
qhvSearch_t *qhvSearchCreateFromFunc(qhvSession_t *session, qhvRecog_t *recog,
                                     size_t (*readFn)(void *buffer, size_t size, size_t count, void *stream,
                                                      int *status),
                                     void *stream, uint16_t nbest);
/* A search over network index of a static table, used in place. */
qhvSearch_t *qhvSearchCreateFromStatic(qhvSession_t *session, qhvRecog_t *recog, const qhvSearchStaticTable *table,
                                       uint16_t index, uint16_t nbest);
/* Frees the decoder and, unless it came from a static table, its network; null accepted. Destroy it after the
 * recognizers bound to it (or bind them to another search or null first). */
void qhvSearchDestroy(qhvSearch_t *search);
/* The search's word-marker names: one block (freed with qhvFree) of count + 1 pointers, the last null, followed by
 * the names; phrases may be null to ask only the count. 1, or 0 with the reason. */
int qhvSearchPhrases(qhvSession_t *session, const qhvSearch_t *search, char ***phrases, uint32_t *count);

/* Search keys of qhvSearchConfigure (mask bit 1 << key) and qhvSearchConfigSet / Get. */
typedef enum qhvSearchConfig_t {
    SEARCH_KEY_WEIGHT = 0,  /* share of the states expected active */
    SEARCH_KEY_BEAM = 1,    /* widest beam, natural-log units */
    SEARCH_KEY_GARBAGE = 2, /* sensitivities 0..1: 0.5 keeps the model's value */
    SEARCH_KEY_ANY = 3,
    SEARCH_KEY_NOTA = 4,
    SEARCH_KEY_LONG_PENALTY = 5 /* N-best searches: long-duration probability */
} qhvSearchConfig_t;

/* Phrase-spotting keys of qhvPhrasespotConfigure (mask bit 1 << key, keys 0 to 4) and qhvPhrasespotConfigSet / Get. */
typedef enum qhvPhrasespotConfig_t {
    PS_PARAM_A = 0, /* offset of every start score; 32768 reports spots at the end of speech */
    PS_BEAM = 1,
    PS_ABSBEAM = 2,           /* the floor no start score may fall to */
    PS_DELAY = 3,             /* ms a spot waits after its phrase may end, 0..65533; PHRASESPOT_DELAY_ASAP */
    PS_LONG_PENALTY = 4,      /* long-duration probability */
    PS_SEQ_BUFFER = 5,        /* ms of audio and frames kept for sequential recognition; 0 releases them */
    PS_SEQ_ALLOW_NO_SPOT = 6, /* non-zero: a sequence may start without data of the last spot */
    PS_SEQ_START_AT_SPOT = 7, /* non-zero: a sequence starts at the last spot's start instead of its end */
    PS_SEQ_SAMPLES = 8        /* read-only: samples kept since the sequence's reference frame */
} qhvPhrasespotConfig_t;

/* Each non-null pointer is read back after the write its mask bit selects. 1, or 0 with the reason. */
int qhvSearchConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask, float *weight,
                       float *beam, float *garbage, float *any, float *nota, float *longPenalty);
int qhvSearchConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvSearchConfig_t key,
                       float value);
int qhvSearchConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvSearchConfig_t key,
                       float *value);
/* Phrase-spotting tuning of a search on the fast decoder; a refused key changes nothing from it on. */
int qhvPhrasespotConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask, float *paramA,
                           float *beam, float *absbeam, float *delay, float *longPenalty);
int qhvPhrasespotConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvPhrasespotConfig_t key,
                           float value);
int qhvPhrasespotConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvPhrasespotConfig_t key,
                           float *value);
/* The word marker whose verification output has running index nnsvIndex; -2 when none has, -1 on failure. */
int32_t qhvNnsvIdxToWordID(qhvSession_t *session, const qhvSearch_t *search, const qhvRecog_t *recog,
                           uint32_t nnsvIndex);

/* Recognizer keys of qhvRecogConfigSet and qhvRecogConfigGet; values are floats, integer fields take them truncated. */
typedef enum qhvRecogConfig_t {
    REC_SDET_TIMEOUT = 0,       /* detector: timeout without speech, ms */
    REC_SDET_END_HOLD = 1,      /* detector: end hold, ms */
    REC_SDET_MAX_LENGTH = 2,    /* detector: longest utterance, ms */
    REC_SDET_START_HOLD = 3,    /* detector: start hold, ms */
    REC_SDET_THRESHOLD1 = 4,    /* detector: speech threshold (below 0 keeps) */
    REC_SDET_THRESHOLD2 = 5,    /* detector: in-speech threshold (below -2 keeps) */
    REC_SDET_SHORT_AVERAGE = 6, /* detector: short averaging time, ms */
    REC_SDET_LONG_AVERAGE = 7,  /* detector: long averaging time, ms */
    REC_BACKOFF = 8,            /* detector lead margin, ms; resizes the frame buffers */
    REC_SDET_MIN_SPEECH = 9,    /* detector: minimum speech, ms */
    REC_SDET_ENABLE = 10,
    REC_SDET_PARAM0 = 11,
    REC_SDET_PARAM2 = 12,
    REC_SDET_PARAM1 = 13,
    REC_SDET_MODE = 14,  /* write-only: detector preset, REC_SDET_MODE_* */
    REC_RESET_SDET = 15, /* qhvRecogReset resets the detector's levels */
    REC_RESET_FEX = 16,  /* qhvRecogReset resets the front end's levels */
    REC_SKIP_FEX_RESET = 17,
    REC_EPQ_ENABLE = 18,
    REC_EPQ_MIN = 19,   /* dB */
    REC_EPQ_SCORE = 20, /* read-only: segment SNR of the last spot */
    REC_EPQ_NOISE = 21, /* read-only: noise level of the last spot */
    REC_SV_ADJUST_METHOD = 22,
    REC_SV_ADJUST1 = 23,
    REC_SV_ADJUST2 = 24,
    REC_SV_ADJUST3 = 25,
    REC_SV_ADJUST4 = 26,
    REC_PARAMA_ADJUST_METHOD = 27,
    REC_PARAMA_ADJUST1 = 28,
    REC_PARAMA_ADJUST2 = 29,
    REC_PARAMA_ADJUST3 = 30,
    REC_PARAMA_ADJUST4 = 31,
    REC_PHONEME_RECOG = 32,
    REC_USE_FEAT = 33,      /* read-only */
    REC_SPEAKER_FIRST = 34, /* 34..44: speaker settings, mask 1 << (key - 34) */
    POOR_RECORDINGS = 42,
    REC_SPEAKER_LAST = 44,
    REC_EARLYSTOP_NBEST = 45,
    REC_FBANK_AGC = 46
} qhvRecogConfig_t;
#define REC_SDET_MODE_TRIGGER_COMMAND 0
#define REC_SDET_MODE_COMMAND 1
#define REC_SDET_MODE_ENROLL 2

/* One key written or read; 1, or 0 with the reason (a refused value changes nothing). */
int qhvRecogConfigSet(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float value);
int qhvRecogConfigGet(qhvSession_t *session, qhvRecog_t *recog, uint32_t key, float *value);
/* The detector's timing and thresholds in one call: mask bits 0x2..0x100 select timeout, end hold, maximum length,
 * start hold, threshold 1, threshold 2, short and long averaging; every non-null pointer then receives the
 * detector's effective value. 1, or 0 with the reason. */
int qhvRecogConfigure(qhvSession_t *session, qhvRecog_t *recog, uint16_t mask, float *timeout, float *endHold,
                      float *maxLength, float *startHold, float *threshold1, float *threshold2, float *shortAverage,
                      float *longAverage);

/* Pipe modes. */
#define QHV_PIPE_SDET_ONLY 1
#define QHV_PIPE_SEARCH_ONLY 2
#define QHV_PIPE_SDET_SEARCH 3

/* What a pipe call writes through its status pointer (a uint16_t). */
typedef enum qhvPipeStatus_t {
    QHV_PIPE_STATUS_NO_SPEECH = 0,  /* no speech yet */
    QHV_PIPE_STATUS_TIMEOUT = 1,    /* the detector's timeout passed without speech */
    QHV_PIPE_STATUS_IN_SPEECH = 2,  /* speech going on (search only: no result in this block) */
    QHV_PIPE_STATUS_RESULT = 3,     /* a result is ready for qhvRecogResult */
    QHV_PIPE_STATUS_MAX_LENGTH = 4, /* the longest utterance is reached */
    QHV_PIPE_STATUS_STOPPED = 5,    /* the detector stopped */
    QHV_PIPE_STATUS_NO_AUDIO = 6    /* the call carried no samples */
} qhvPipeStatus_t;

/* Feeds a block of samples at the model's rate; status receives a qhvPipeStatus_t. 1 with the status written, or 0
 * with the reason. In QHV_PIPE_SEARCH_ONLY mode (no detector needed) the status is QHV_PIPE_STATUS_IN_SPEECH, or
 * QHV_PIPE_STATUS_RESULT when a phrase was spotted in the block: read it with qhvRecogResult before the next call and
 * pipe on, no reset needed. */
int qhvRecogPipe(qhvSession_t *session, qhvRecog_t *recog, uint64_t nSamples, const int16_t *samples, uint8_t mode,
                 uint16_t *status);
/* Ends the input: pipes a short tail of low-level noise (four frames, and with a phrase spotter its spot delay, 300
 * ms for PHRASESPOT_DELAY_ASAP) so that the last frames reach the decoder, at any bufSamples: a tail longer than the
 * buffers take goes in pieces of at most bufSamples, and ends at the piece that brings out a spot. The status is the
 * pipe's (QHV_PIPE_STATUS_RESULT for a last spot). Reset before piping another stream. */
int qhvRecogPipeFlush(qhvSession_t *session, qhvRecog_t *recog, uint8_t mode, uint16_t *status);
/* Drains the front end into the decoder (used by the flush). */
int qhvRecogPipeForce(qhvSession_t *session, qhvRecog_t *recog, uint8_t mode, uint16_t *status);
/* Declares the utterance ended. */
int qhvRecogSdetForceDone(qhvSession_t *session, qhvRecog_t *recog);
/* Prepares the recognizer for the next utterance: front end, detector, decoder, results, counters, the sample
 * converter's history. The times of the alignment texts count from the last reset (qhvRecogInit resets too). */
int qhvRecogReset(qhvSession_t *session, qhvRecog_t *recog);
int qhvRecogResetLevel(qhvSession_t *session, qhvRecog_t *recog);
int qhvRecogCalibrateLevel(qhvSession_t *session, qhvRecog_t *recog);
/* Speech start and end of the utterance in ms. */
int qhvRecogGetSpeechRange(qhvSession_t *session, qhvRecog_t *recog, float *start, float *end);
/* Percentage of piped samples beyond +-32000. */
int qhvRecogGetClipping(qhvSession_t *session, qhvRecog_t *recog, float *percent);
/* Primes the front end with up to 160 ms of samples. */
int qhvRecogPrep(qhvSession_t *session, qhvRecog_t *recog, uint64_t nSamples, const int16_t *samples);
/* Starts dst where the last spot of src ended (or started), from src's sequential buffers. */
int qhvRecogPrepSeq(qhvSession_t *session, qhvRecog_t *dst, qhvRecog_t *src);

/* The result after status 3: score and text required, the rest optional (null). text: the words, blank-separated.
 * wordAlign: one line per word, "begin end word score\n", begin and end in whole ms since the last reset, score 0.00
 * for a spot (an N-best search: the word's score, and only from QHV_INIT_MODE_WORD_ALIGN on); phoneAlign: the same
 * per phone, from QHV_INIT_MODE_PHONE_ALIGN on. The texts stay the recognizer's until the next spot or reset; on an
 * N-best search each later call gives the next distinct hypothesis (text null at the end). */
int qhvRecogResult(qhvSession_t *session, qhvRecog_t *recog, float *score, char **text, char **wordAlign,
                   char **phoneAlign, int16_t **audio, uint64_t *audioLength, int16_t **speechAudio,
                   int64_t *speechLength);
/* The speaker-verification score of the last spot; -1000.0 with the reason on failure. */
float qhvRecogSVscore(qhvSession_t *session, qhvRecog_t *recog);

/* Converts samples of any integer rate to the model's rate, the filter's history kept in the recognizer from call to
 * call. *out (qhvFree) and *outCount receive what this call produced (null and 0 while the history fills). count 0
 * flushes: the samples held come out as if silence followed, and the filter starts over. samples must not be null,
 * not even for a flush ("qhvRecogSampleConvert failed: invalid input buffer", and the filter is dropped). 1, or 0;
 * without a text for a rate it cannot convert (one needing a filter of more than 1536 taps, such as 1 Hz). */
int qhvRecogSampleConvert(qhvSession_t *session, qhvRecog_t *recog, uint64_t inputRate, const int16_t *samples,
                          uint64_t count, int16_t **out, uint64_t *outCount);
/* A WAVE file as 16-bit mono samples (qhvFree) with its rate. 1, or 0 with the reason. */
int qhvWaveFromFile(qhvSession_t *session, const char *path, int16_t **samples, uint64_t *count, uint64_t *rate);
/* Writes 16-bit mono PCM. 1, or 0 with the reason. */
int qhvWaveSaveToFile(qhvSession_t *session, const char *path, const int16_t *samples, uint64_t count, uint64_t rate);
/* 1 when the recording is free of clipping, saturation and stuck samples by the recognizer's frame length. */
int qhvCheckAudioQuality(qhvSession_t *session, qhvRecog_t *recog, const int16_t *samples, int32_t count,
                         uint16_t rate);

#ifdef __cplusplus
}
#endif

#endif
