/* The recognizer's search: compiled search networks in their stored versions, the back-trace stores and the two
 * decoders that run a network over frames of acoustic scores: the fast decoder, which spots phrases and gives the
 * best path as word, marker and state segments, and the N-best decoder. The grammar compiler that builds the networks
 * is declared in kve_recognizer_grammar.h. C linkage; exported like the calls of kve_recognizer.h. Every block comes
 * from dbMalloc and goes back with dbFree. Scores are signed 16-bit values at 32 units per natural-log unit; acoustic
 * outputs arrive at 1024 units per natural-log unit. */
#ifndef KVE_RECOGNIZER_SEARCH_H
#define KVE_RECOGNIZER_SEARCH_H

#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_runtime.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The stored records: "usearch/searchfC15" is the record the decoders run (searchfC, entries "usearch/amodel2" =
 * searchModel); "usearch/searchfC10" to "usearch/searchfC14" are the older stored versions (13 and 14 share one
 * record), with "usearch/amodel" entries. Their fields are declared with the other registered records. */
typedef struct searchfC searchfC;
typedef struct searchModel searchModel;
typedef struct usearch_amodel usearch_amodel;
typedef struct usearch_searchfC10 usearch_searchfC10;
typedef struct usearch_searchfC11 usearch_searchfC11;
typedef struct usearch_searchfC12 usearch_searchfC12;
typedef struct usearch_searchfC13 usearch_searchfC13;
typedef struct usearch_searchfC13 usearch_searchfC14;

/* Network flags. */
enum {
    SEARCH_START_IN_SWEEP = 0x01,
    SEARCH_SPOTTING = 0x02,
    SEARCH_SHORT_AT_SPOT = 0x08,
    SEARCH_REFERENCE_NORMALISED = 0x10,
    SEARCH_SECOND_OUTPUTS = 0x20,
    SEARCH_SV_BANK = 0x40
};
/* arcStart bits above the arc index. */
#define SEARCH_ARC_INDEX_MASK 0x1FFFFFFFu
#define SEARCH_ARC_ENTRY_BIAS 0x20000000u
#define SEARCH_ARC_SV_STATE 0x40000000u
#define SEARCH_ARC_PARITY 0x80000000u
/* succCount / predCount: one chain successor s-1 / predecessor s+1 with no entry in arcs. */
#define SEARCH_CHAIN 65535u
/* A dead token's score. */
#define SEARCH_DEAD_SCORE (-30000)
/* An entry time of a state that is not visited. */
#define SEARCH_NOT_VISITED 65535u
/* Delays: none, and as soon as possible. */
#define SEARCH_DELAY_NONE 65535u
#define SEARCH_DELAY_ASAP 65534u

// ---- compiled search networks ----

/* Upgrades and downgrades between stored versions. Each leaves its input untouched and gives a new record whose
 * arrays are fresh copies (absent for a zero count); null for a null input, when refused (14 to 13: flag 0x08; 13 to
 * 12: a word map that is not the identity) or without memory. Records of versions 10 to 14 are freed by their
 * container (containerFree, then dbFree of the record); version 15 by freeSearchNet. */
usearch_searchfC11 *convertSearch10to11(const usearch_searchfC10 *net);
usearch_searchfC12 *convertSearch11to12(const usearch_searchfC11 *net);
usearch_searchfC13 *convertSearch12to13(const usearch_searchfC12 *net);
usearch_searchfC14 *convertSearch13to14(const usearch_searchfC13 *net);
searchfC *convertSearch14to15(const usearch_searchfC14 *net);
usearch_searchfC14 *convertSearch15to14(const searchfC *net);
usearch_searchfC13 *convertSearch14to13(const usearch_searchfC14 *net);
usearch_searchfC12 *convertSearch13to12(const usearch_searchfC13 *net);
usearch_searchfC13 *copySearchNet13(const usearch_searchfC13 *net);
usearch_searchfC14 *copySearchNet14(const usearch_searchfC14 *net);
/* Frees every array and the record; null does nothing. */
void freeSearchNet(searchfC *net);
/* 1 when a decoder may run the network: every rule a sweep relies on holds (see the definition). Otherwise 0, and
 * one line on standard output names the broken rule. Null gives 0. */
int32_t searchNetValid(const searchfC *net);
/* The most stamps of the kind (0 word markers, 1 other markers, 2 states) on a path from a start state to a final
 * state, counting what leaving each state of the path makes (one state stamp, or its marker entries of the kind),
 * its final state included; -1 for a network with loop states, an unknown kind or a network searchNetValid refuses. */
int32_t maxPathStamps(const searchfC *net, uint32_t kind);
/* Rebinds a network built on oldNames to newNames (outputs matched by unit name, kept where the new names lack the
 * name; verification outputs of a second bank move with the output count); 0. Nothing changes for a null or
 * malformed argument or when the new outputs would not fit 16 bits. */
int32_t rebindSearchNames(searchfC *net, const nnNames *oldNames, const nnNames *newNames);
/* Writes namesCrc of each given names object into blockCrc (entries holding 0xDEADBEEF and missing objects left
 * alone); 1, or 0 with nothing written when count differs from NNN, names is null or a given object is malformed
 * (namesValid). */
int32_t storeNamesCrcs(searchfC *net, nnNames *const *names, uint32_t count);

// ---- back-trace stores ----

/* Stamp kinds. */
enum { STAMP_WORD = 0, STAMP_MARKER = 1, STAMP_STATE = 2 };
#define STAMP_FREE16 0x8000u
#define STAMP_NONE16 32767u
#define STAMP_FREE32 0x80000000u
#define STAMP_NONE32 0x0FFFFFFFu
#define STAMP_FULL 0xFFFFFFFFu

/* A pool of stamps; exactly one of link16 and link32 exists (both absent at capacity 0). */
typedef struct stampStore {
    uint32_t capacity;
    uint32_t growth;
    uint32_t rover;
    uint16_t *id;
    int16_t *score;
    uint16_t *time;
    uint16_t *link16; /* bit 15 free; bits 0-14 previous stamp, 32767 none */
    uint32_t *link32; /* bit 31 free; bits 28-30 kind; bits 0-27 previous stamp, 0xFFFFFFF none */
} stampStore;

/* One segmentation of a path. Arrays hold capacity entries, of which count are in use. */
typedef struct pathRecord {
    uint32_t count;
    int32_t total;
    uint16_t *startFrame;
    uint16_t *endFrame;
    int32_t *score;   /* difference to the previous entry's cumulative score */
    uint16_t *stampId; /* state records: the stamp's id */
    uint16_t *id;
    uint32_t nameOwnership; /* 1: names are the record's own copies; 2: they point into the network or names */
    char **name;
    uint32_t capacity;
} pathRecord;

/* The links a decoder holds into its store, which widening and growth rewrite: one array per state and one per loop
 * state, in the store's width (the other pointer of each pair null). */
typedef struct stampLinks {
    uint16_t **state16;
    uint32_t **state32;
    uint32_t stateCount;
    uint16_t **loop16;
    uint32_t **loop32;
    uint32_t loopCount;
} stampLinks;

/* A store of capacity entries, 16-bit links when allow16 and capacity < 32767; capacity 0: no arrays. */
stampStore *newStampStore(uint32_t growth, uint32_t capacity, int32_t allow16);
void freeStampStore(stampStore *store);

/* A record with room for capacity entries (0 allowed); null without memory. */
pathRecord *newPathRecord(uint32_t capacity);
/* A deep copy (names pointers copied as they are); null for null. */
pathRecord *clonePathRecord(const pathRecord *record);
/* Frees the arrays, the names the record owns (ownership 1) and the record; null does nothing. */
void freePathRecord(pathRecord *record);

// ---- the fast decoder ----

typedef struct fastSearch fastSearch;

/* A decoder over net (borrowed, checked with searchNetValid; its state models are copied, so that a later change
 * to them, rebindSearchNames included, needs a new decoder) and its names objects (borrowed; checked against
 * blockCrc); null on any failure. traceFlags bit 0 marker segments, bit 2 state segments; delayMs 65535 none, 65534
 * ASAP; stampCapacity 0 growable; weight, maxBeam and floor in natural-log units; the two probabilities give the
 * duration penalties. */
fastSearch *initFastSearch(const searchfC *net, nnNames *const *names, uint32_t traceFlags, uint8_t parityMode,
                           uint16_t delayMs, uint32_t stampCapacity, float weight, float maxBeam, float floor,
                           float shortProbability, float longProbability);
void resetFastSearch(fastSearch *search, int32_t release);
/* What configureFastSearch sets: spotting (on or off), the delay (in ms). */
enum { FAST_SEARCH_SET_SPOTTING = 0x1, FAST_SEARCH_SET_DELAY = 0x2 };
/* Sets what mask names. 1 done, 0 refused. */
int32_t configureFastSearch(fastSearch *search, uint32_t mask, uint32_t on, uint16_t delay);
/* Advances the decoder by one frame over the scores written into its output table. */
void updateFastSearch(fastSearch *search);
/* checkPhrasespot options: take the decision now (the utterance ends), and accept scores down to -32767 as long as
 * they beat the last reported one. */
enum { PHRASESPOT_REPORT_NOW = 0x1, PHRASESPOT_ANY_SCORE = 0x2 };
/* 1 when a phrase is reported (the records handed out stay the decoder's), else 0. */
int32_t checkPhrasespot(fastSearch *search, int32_t *limit, uint32_t options, pathRecord **words,
                        pathRecord **markers, pathRecord **states);
/* What getFastSearchResult makes of the reference path: nothing; a "*garbage" word (".garbage" state) wherever it
 * beats the segment; every segment's score as the ratio of the reference's to its own (Q12). */
enum { GARBAGE_NONE = 0, GARBAGE_RENAME = 1, GARBAGE_RATIO = 2 };
/* The best path's segments (the decoder's records), total and normalised score; the number of words. */
uint32_t getFastSearchResult(fastSearch *search, pathRecord **words, pathRecord **markers, pathRecord **states,
                             int32_t *total, int32_t *normalised, uint32_t garbage);
void freeFastSearch(fastSearch *search);
float bestPathRefRatio(fastSearch *search);
int32_t isFastFinalActive(const fastSearch *search);
/* The names block holding the global output: the last k with blockStart[k] not above it. */
uint32_t findNamesBlock(const searchfC *net, uint32_t output);

// ---- compile errors ----

/* A compile error's text holds at most this many characters and its terminating NUL. */
#define GR_ERROR_TEXT 1024

/* The record the grammar compiler and the join report a refusal in. */
typedef struct grError {
    uint32_t code;         /* 0: no error */
    char text[GR_ERROR_TEXT];
} grError;

// ---- search clone and concatenation ----

/* Compile error code of a refused join. */
#define GR_ERROR_JOIN 32
/* A deep copy whose nWordMap is nWordMarkers (map entries past the source's own, or all without one, the identity);
 * null for null or without memory. */
searchfC *cloneSearchNet(const searchfC *net);
/* One network spotting the phrases of a and b (word markers prefixed by prefixA / prefixB, either may be null) over
 * a's outputs followed by b's, the last three (special) outputs shared; error is cleared first. Both null: null, no
 * error; one null: a clone of the other. Refused (null, code 32): flags 0x19 differ, more than one names object,
 * loop states, frame periods differ, language models, start scores on one side only, and as "Joined search is too
 * large" a count or index beyond its field (16-bit counts and outputs, arc indices of 29 bits) or an input without
 * its three special outputs or with more word markers than markers. a's special outputs become the shared ones at
 * the end; verification outputs beyond the output range follow the last one a uses. Null without memory. The inputs
 * are never changed. */
searchfC *concatSearch(const searchfC *a, const searchfC *b, const char *prefixA, const char *prefixB,
                       grError *error);

// ---- network remapping onto a new acoustic model ----

typedef struct cnnC cnnC;
typedef struct dnnS8Net dnnS8Net;
/* Result codes of getNewModel. */
enum {
    REMAP_OK = 0,
    REMAP_NO_INPUT = -1,          /* net, names or both models missing */
    REMAP_NO_OUTPUT = -2,         /* netOut or namesOut missing */
    REMAP_TWO_MODELS = -3,        /* both models given */
    REMAP_NO_MODEL_OUTPUT = -4,   /* the given model's out record missing */
    REMAP_MAP_CONFLICT = -5,      /* exactly one of modelMap and mapLength given */
    REMAP_CNN_UNSUPPORTED = -6,   /* outputs to add to a cnnC model */
    /* Inputs that do not fit together (a network searchNetValid refuses, more than one names object, a CRC or output
     * count other than the names object's, a DNN without one output row per real output, a malformed names object or
     * model), a result beyond 16-bit counts, or no memory. */
    REMAP_REFUSED = -7
};
/* Copies net, names and the acoustic model (exactly one of cnnModel and dnnModel) and gives every state of the copy an
 * acoustic output of its own: a state whose output an earlier state already uses gets the next new output from the
 * names object's output count n on; the special outputs and verification outputs at or above n move behind the new
 * ones. The copied names object gains a unit per new output, named "<source name>:NEW<output>", the copied network
 * its CRC, and the copied model one output row per new output, a copy of its source's row. modelMap (with
 * mapLength; both or neither) receives the source output of each new output (dbMalloc, null when there are none).
 * verbosity above 0 prints the growth, above 2 the sweep; reserved is not read. The inputs are never changed; on
 * any failure every given out pointer holds null. Returns REMAP_OK, or a REMAP_* code with a message on standard
 * output. */
int32_t getNewModel(int32_t verbosity, const void *reserved, const searchfC *net, const nnNames *names,
                    const cnnC *cnnModel, const dnnS8Net *dnnModel, searchfC **netOut, nnNames **namesOut,
                    cnnC **cnnOut, dnnS8Net **dnnOut, uint32_t **modelMap, uint32_t *mapLength);

// ---- the N-best decoder ----

/* The most word histories the N-best decoder keeps per state. */
#define NBEST_MAX 5

/* The N-best decoder's stamp store: a stampStore with a path hash per stamp, (7919 h + m + 1) mod 2^16 over the
 * word markers m of the path (a stamp of another kind copies its predecessor's), so that equal word sequences have
 * equal hashes. Exactly one of link16 and link32 exists (both absent at capacity 0). */
typedef struct nbestStampStore {
    uint32_t capacity;
    uint32_t growth;
    uint32_t rover;
    uint16_t *id;
    uint16_t *hash;
    int16_t *score;
    uint16_t *time;
    uint16_t *link16; /* bit 15 free; bits 0-14 previous stamp, 32767 none */
    uint32_t *link32; /* bit 31 free; bits 28-30 kind; bits 0-27 previous stamp, 0xFFFFFFF none */
} nbestStampStore;

/* A store of capacity entries (zero-filled, every link free), 16-bit links when allow16 and capacity < 32767. */
nbestStampStore *newNbestStampStore(uint32_t growth, uint32_t capacity, int32_t allow16);
void freeNbestStampStore(nbestStampStore *store);

typedef struct nbestSearch nbestSearch;

/* A decoder keeping up to nbest (1 to NBEST_MAX) word histories per state over a network without start scores
 * (borrowed, checked with searchNetValid; its state models copied, as initFastSearch does) and its NNN names objects
 * (borrowed; each must match its blockCrc); null on any failure, NaN settings included. traceFlags bit 0 marker
 * segments, bit 1 state stamps, bit 2 state segments; maxBeam in natural-log units, weight the share of states
 * expected active. */
nbestSearch *initNbestSearch(const searchfC *net, nnNames *const *names, uint32_t traceFlags, uint32_t nbest,
                             uint8_t parityMode, float weight, float maxBeam, float shortProbability,
                             float longProbability);
void resetNbestSearch(nbestSearch *search, int32_t release);
/* Advances the decoder by one frame over the scores written into its output table; nothing once the clock reaches
 * 65535. */
void updateNbestSearch(nbestSearch *search);
/* 1 when a final state's first token entered before the current frame and holds the frame's best score. */
int32_t isNbestFinalActive(const nbestSearch *search);
/* The next word sequence best first (the decoder's records, handed out); total in: 0 for the first call (the
 * chosen token is then marked used), a negative total for the best below it, else any; total out: the sequence's
 * total, 0 when there is no more. Returns the number of words. */
uint32_t getNbestSearchResult(nbestSearch *search, pathRecord **words, pathRecord **markers, pathRecord **states,
                              int32_t *total);
/* Switch the token links (and the emptied store) to 16 or 32 bits, every link none; 1 done, 0 refused (16 bits
 * while anything but words is traced). */
int32_t setNbestTrace16(nbestSearch *search);
int32_t setNbestTrace32(nbestSearch *search);
void freeNbestSearch(nbestSearch *search);

#ifdef __cplusplus
}
#endif

/* The grammar compiler has its own header; hosts written against this one still find its calls here. */
#include <kve/kve_recognizer_grammar.h>

#endif
