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

/* Checked copies: 0 on success, else 7000 a required pointer is null, 7001 a size is 0, 7003 a size is above the
 * largest signed 64-bit value or the source is larger than the destination, 7004 source and destination overlap,
 * 7006 not enough room in the destination, 7007 the destination string is not terminated within its size. */
/* Each failure writes one "ERROR: (code) text" line to standard error and returns its code. */
unsigned int memcpy_s(void *dest, size_t dmax, const void *src, size_t smax);
unsigned int strcpy_s(char *dest, size_t dmax, const char *src);
unsigned int strcat_s(char *dest, size_t dmax, const char *src);
unsigned int strncpy_s(char *dest, size_t dmax, const char *src, size_t slen);
unsigned int boundsCheckHandler(const char *message, unsigned int code);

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
    char *text;                        /* the current text, NUL-terminated */
    uint64_t zero;                     /* always 0 */
    uintptr_t disposer;                /* GS_RESULT_STATIC, GS_RESULT_DYNAMIC or a gsDisposer */
    char inlineText[GS_INLINE_SIZE];
    uint64_t capacity;                 /* bytes in the text's block, terminator included */
    uint64_t length;                   /* the text's length, kept for recognizer blocks */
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
    char errorText[256];                                /* the last failure's message, NUL-terminated */
    void* ownedBlock;                                   /* freed with the session; null at creation */
    const struct containerDescriptor* lengthContainer;  /* "oneint", which frames object records */
} qhvSession_t;

/* A record paired with its registered type; the typed object owns the record. */
typedef struct typedObject {
    void* instance;
    const struct containerDescriptor* type;
} typedObject;

/* One node of a list of typed objects; the node owns its object. */
typedef struct objectListNode {
    typedObject* object;
    struct objectListNode* next;
} objectListNode;

/* A new session, or null. */
qhvSession_t* qhvSessionCreate(void);
/* Frees the session and the block it owns; null does nothing. */
void qhvSessionDestroy(qhvSession_t* session);
/* The session's last failure text; for a null session, why creating it failed. */
const char* qhvGetLastError(const qhvSession_t* session);
/* Empties the session's failure text; null does nothing. */
void qhvResetLastError(qhvSession_t* session);

/* The typed objects of the object file at path in file order (each node and object the caller's to free: destroy
 * the object, then qhvFree the node), or null: an empty file, or a failure with its reason in the session's text. */
objectListNode* qhvObjRead(qhvSession_t* session, const char* path);
/* Writes the listed objects (null: none) to path as one object file. 0, or -1 with the reason in the session. */
int qhvObjWrite(qhvSession_t* session, const objectListNode* list, const char* path);


// ---- recognizers and searches ----

/* A recognizer ("recog object"): an acoustic model, its front end, the bound search and one utterance's state. */
typedef struct qhvRecog_t qhvRecog_t;
/* A search ("search object"): one compiled search network with the decoder that runs it. */
typedef struct qhvSearch_t qhvSearch_t;

/* The acoustic model of a recognizer. A non-zero shared flag marks model parts that belong to a static table or to
 * another recognizer: they are never freed with the recognizer. */
typedef struct qhvRecogRom_t {
    uint64_t sampleRate;        /* Hz */
    float crossmodel;
    float shortpen;             /* short-duration probability of the decoders */
    float longpen;              /* long-duration probability of the N-best decoder */
    uint16_t shared;
    char **lines1;              /* two lists of text lines, lineCount entries each (null: none) */
    char **lines2;
    uint16_t lineCount;
    struct cnnC *cnn;           /* "nn/cnnC" */
    int16_t garbage;            /* values of the three special outputs */
    int16_t any;
    int16_t nota;
    struct nnNames *names;      /* "nn/descript3" */
    struct nnDuration *durations; /* "nn/durmodel" */
    struct dnnS8Net *dnn;       /* "dnn/cC" */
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

/* The delay that reports a phrase as soon as it may end. */
#define PHRASESPOT_DELAY_ASAP 65534u
/* The most word histories an N-best search keeps. */
#define QHV_MAXBEST 5

/* Reads the object file at path through qhvRecogCreateFromFunc. bufSamples: the most samples one pipe call takes;
 * useSdet: with a speech detector, whose delay sdetDelay (ms, 65535 for 500) adds frames to the buffers. Each creator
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
/* Binds a search (null: detector-only use) and prepares the recognizer for a new utterance. mode 0, 1: results only;
 * 2: search-only piping; 3 and above: results with alignments. 1, or 0 with the reason; a refusal changes nothing. */
int qhvRecogInit(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint8_t mode);
/* Frees everything the recognizer owns (a hybrid's members included), not its bound search; null accepted. */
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
/* Frees a fast decoder and the network it runs. */
void fastSearchFreeWithNet(struct fastSearch *instance);

/* A search read from the object file at path for the recognizer's model; nbest: histories kept (0 for 1, at most
 * QHV_MAXBEST) when the network is an N-best one. Null with the reason on failure. */
qhvSearch_t *qhvSearchCreateFromFile(qhvSession_t *session, qhvRecog_t *recog, const char *path, uint16_t nbest);
qhvSearch_t *qhvSearchCreateFromFunc(qhvSession_t *session, qhvRecog_t *recog,
                                     size_t (*readFn)(void *buffer, size_t size, size_t count, void *stream,
                                                      int *status),
                                     void *stream, uint16_t nbest);
/* A search over network index of a static table, used in place. */
qhvSearch_t *qhvSearchCreateFromStatic(qhvSession_t *session, qhvRecog_t *recog, const qhvSearchStaticTable *table,
                                       uint16_t index, uint16_t nbest);
/* Frees the decoder and, unless it came from a static table, its network; null accepted. */
void qhvSearchDestroy(qhvSearch_t *search);
/* The search's word-marker names: one block (freed with qhvFree) of count + 1 pointers, the last null, followed by
 * the names; phrases may be null to ask only the count. 1, or 0 with the reason. */
int qhvSearchPhrases(qhvSession_t *session, const qhvSearch_t *search, char ***phrases, uint32_t *count);

/* Search keys of qhvSearchConfigure (mask bit 1 << key) and qhvSearchConfigSet / Get. */
typedef enum qhvSearchConfig_t {
    SEARCH_KEY_WEIGHT = 0,       /* share of the states expected active */
    SEARCH_KEY_BEAM = 1,         /* widest beam, natural-log units */
    SEARCH_KEY_GARBAGE = 2,      /* sensitivities 0..1: 0.5 keeps the model's value */
    SEARCH_KEY_ANY = 3,
    SEARCH_KEY_NOTA = 4,
    SEARCH_KEY_LONG_PENALTY = 5  /* N-best searches: long-duration probability */
} qhvSearchConfig_t;

/* Phrase-spotting keys of qhvPhrasespotConfigure (mask bit 1 << key, keys 0 to 4) and qhvPhrasespotConfigSet / Get. */
typedef enum qhvPhrasespotConfig_t {
    PS_PARAM_A = 0,            /* offset of every start score; 32768 reports spots at the end of speech */
    PS_BEAM = 1,
    PS_ABSBEAM = 2,            /* the floor no start score may fall to */
    PS_DELAY = 3,              /* ms, PHRASESPOT_DELAY_ASAP as soon as possible */
    PS_LONG_PENALTY = 4,       /* long-duration probability */
    PS_SEQ_BUFFER = 5,         /* ms of audio and frames kept for sequential recognition; 0 releases them */
    PS_SEQ_ALLOW_NO_SPOT = 6,  /* non-zero: a sequence may start without data of the last spot */
    PS_SEQ_START_AT_SPOT = 7,  /* non-zero: a sequence starts at the last spot's start instead of its end */
    PS_SEQ_SAMPLES = 8         /* read-only: samples kept since the sequence's reference frame */
} qhvPhrasespotConfig_t;

/* Each non-null pointer is read back after the write its mask bit selects. 1, or 0 with the reason. */
int qhvSearchConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask, float *weight,
                       float *beam, float *garbage, float *any, float *nota, float *longPenalty);
int qhvSearchConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvSearchConfig_t key,
                       float value);
int qhvSearchConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvSearchConfig_t key,
                       float *value);
/* Phrase-spotting tuning of a search on the fast decoder; a refused key changes nothing from it on. */
int qhvPhrasespotConfigure(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, uint16_t mask,
                           float *paramA, float *beam, float *absbeam, float *delay, float *longPenalty);
int qhvPhrasespotConfigSet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvPhrasespotConfig_t key,
                           float value);
int qhvPhrasespotConfigGet(qhvSession_t *session, qhvRecog_t *recog, qhvSearch_t *search, qhvPhrasespotConfig_t key,
                           float *value);
/* The word marker whose verification output has running index nnsvIndex; -2 when none has, -1 on failure. */
int32_t qhvNnsvIdxToWordID(qhvSession_t *session, const qhvSearch_t *search, const qhvRecog_t *recog,
                           uint32_t nnsvIndex);

#ifdef __cplusplus
}
#endif

#endif
