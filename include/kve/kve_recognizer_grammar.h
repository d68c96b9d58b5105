/* The recognizer's grammar compiler: grammar networks and their compile errors, the grammar language's parser, the
 * expansion of words into pronunciations and of phones into the acoustic units of their context, the rebuilds and
 * merges that share the network's paths, and the emission of a compiled search network, which the decoders of
 * kve_recognizer_search.h run. Also the result word mapping and the tools over whole grammar networks. C linkage;
 * exported like the calls of kve_recognizer.h. Every block comes from dbMalloc and goes back with dbFree. */
#ifndef KVE_RECOGNIZER_GRAMMAR_H
#define KVE_RECOGNIZER_GRAMMAR_H

#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_search.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- compile errors ----

/* The codes a grammar compile step leaves in grError.code (0: no error); the join of kve_recognizer_search.h adds
 * GR_ERROR_JOIN. Code 6 is not used. */
typedef enum grErrorCode {
    GR_ERROR_NULL_ARGUMENT = 1,         /* a null text, or another argument a step cannot go without; empty text */
    GR_ERROR_MALFORMED_UTF8 = 2,        /* text: the rest of the input from the first byte that is not UTF-8 */
    GR_ERROR_SYNTAX = 3,                /* a statement, expansion or pronunciation the language refuses, or a text
                                           too large to compile ("Failed to compile grammar") */
    GR_ERROR_UNDEFINED_RULE = 4,        /* text: a reference that names no earlier rule */
    GR_ERROR_NO_PRONUNCIATION = 5,      /* text: a word without pronunciation, or a phone or duration that matches
                                           nothing */
    GR_ERROR_MODEL_TABLE_FULL = 7,      /* text: the model count the table would reach */
    GR_ERROR_UNUSABLE_PHONE = 8,        /* a phone the phone models cannot turn into units */
    GR_ERROR_STRAY_BRACKET = 9,         /* text: a "}" or ">" that would close a group with the extended brackets
                                           off */
    GR_ERROR_RESULT_WORDS = 10,         /* a refused result parser */
    GR_ERROR_EMPTY_NETWORK = 11,        /* nothing to emit: no node, or no entry node; empty text */
    GR_ERROR_INTERNAL = 12,             /* a step's input breaks what its caller guarantees: a group closed by the
                                           wrong bracket, a bracket search not at an opening one, an attribute type
                                           past the table */
    GR_ERROR_SUBSTITUTION = 13,         /* a sub-expression could not take the place of its node; empty text */
    GR_ERROR_NETWORK_LINKS = 14,        /* an arc the phone models could not add, or a marker node of no kind the
                                           emission can name */
    GR_ERROR_ACOUSTIC_UNIT = 15,        /* a phone's context that selects no unit of its names object, units that
                                           cannot be ordered or detached, or a unit naming no output of the model
                                           table */
    GR_ERROR_TOO_LARGE = 16,            /* a count of the compiled network past its field, or no memory; empty text */
    GR_ERROR_NAMES_OBJECT = 17,         /* text: the position of a names object missing, malformed or with other
                                           special outputs than the first */
    GR_ERROR_UNKNOWN_NOTA_WORD = 31,    /* text: a "nota#" word marker whose rest names no word marker */
    GR_ERROR_MIXED_GARBAGE = 34         /* unit nodes with different garbage values where one is required; empty
                                           text */
} grErrorCode;

// ---- grammar networks ----

/* List entries with a meaning of their own: the start marker in a predecessor list (an entry node), and the second
 * reserved value (a temporary index of the passes), which sorts with it. A successor entry equal to the node count is
 * the end marker (an exit node). */
#define GRAMMAR_START_MARKER 0xFFFFFFFFu
#define GRAMMAR_RESERVED 0xFFFFFFFEu
/* The network has no name. */
#define GRAMMAR_NO_NAME 0xFFFFFFFFu
/* Node kinds and working marks. A node with none of these bits is a unit node. */
enum {
    GRAMMAR_PHONE = 0x0004,
    GRAMMAR_TEXT = 0x0008,
    GRAMMAR_VISITED = 0x0400,
    GRAMMAR_EMPTY = 0x0800,
    GRAMMAR_AWAITING_PRONUNCIATION = 0xC000
};

typedef struct grammarNode {
    uint32_t label;        /* pool offset (text node), phone index (phone node) or unit index (unit node) */
    int16_t minDur;        /* in the time unit of the acoustic model's frame period */
    int16_t maxDur;
    int16_t wordScore;     /* natural-log units */
    int16_t garbage;
    int16_t prior;
    uint16_t durWeight;
    double real[3];
    uint16_t acousticModel; /* the names object the node belongs to */
    uint16_t flags;
    uint32_t phone;        /* scratch of the passes */
    uint32_t nSucc;
    uint32_t nPred;
    uint32_t *succ;        /* null when nSucc is 0 */
    uint32_t *pred;        /* null when nPred is 0 */
} grammarNode;

typedef struct grammarNet {
    uint32_t nNodes;       /* also the end marker */
    uint32_t nameOffset;   /* GRAMMAR_NO_NAME: none */
    grammarNode *nodes;
    uint32_t poolLength;   /* terminating NULs included */
    uint8_t *pool;         /* NUL-terminated UTF-8 texts */
} grammarNet;

/* Frees the nodes' lists, the nodes, the pool and the record; null does nothing. */
void freeGrammar(grammarNet *net);
/* The phone of model b named as phone of model a: the phone itself when a equals b or b has no names object; b's
 * boundary phone when no name matches (a's names object or the phone missing included). */
uint32_t samePhoneName(nnNames *const *names, uint32_t a, uint32_t phone, uint32_t b);

// ---- grammar parser ----

/* Attribute statement types; GRAMMAR_NO_ATTRIBUTE for a name that is none. Per-node specificity tables of
 * applyAttribute hold GRAMMAR_ATTRIBUTE_TYPES entries per node. */
enum {
    GRAMMAR_ATTR_ACOUSTIC_MODEL = 0,
    GRAMMAR_ATTR_WIDORDER = 1,
    GRAMMAR_ATTR_GARBAGE = 2,
    GRAMMAR_ATTR_PRIOR = 3,
    GRAMMAR_ATTR_DUR_WEIGHT = 4,
    GRAMMAR_ATTR_PHONOLOGY = 5,
    GRAMMAR_NO_ATTRIBUTE = 65535
};
#define GRAMMAR_ATTRIBUTE_TYPES 6
/* A specificity entry no statement has set. */
#define GRAMMAR_NO_SPECIFICITY 0xFFFFFFFFu

/* A grammar's word order: count words, each NUL-terminated in text at its offset; chars bytes in all. */
typedef struct widorder {
    uint16_t count;
    uint16_t chars;
    uint16_t *offsets;
    uint8_t *text;
} widorder;

/* Phonology kinds: "ignore", "rewrite", "optional" (no kind 2). */
enum { GRAMMAR_PHONOLOGY_IGNORE = 0, GRAMMAR_PHONOLOGY_REWRITE = 1, GRAMMAR_PHONOLOGY_OPTIONAL = 3 };

/* The phonology statements of a grammar: count rule texts (the instance items joined with "/") and their kinds. */
typedef struct grPhonology {
    uint32_t count;
    char **rules;
    uint16_t *kinds;
} grPhonology;

/* One attribute statement: its type, its instance pattern items and the value of its type. */
typedef struct grAttribute {
    uint16_t type;
    uint16_t itemCount;
    char **items;
    uint16_t acousticModel;
    widorder order;
    int16_t garbage;
    int16_t prior;
    uint16_t durWeight;
    uint16_t phonologyKind;
} grAttribute;

/* The grammar network of the text's last rule, references replaced by copies of the rules they name and attributes
 * applied; labels keep their rule paths ("spoken[%alias],rule,...") when keepLabelPaths is set, else only the spoken
 * part. The word order and the phonology rules go to *order and *phonology (either may be null: the statements are
 * then parsed and dropped); the caller frees them with widorderFree and grPhonologyFree. Null on failure, the code and
 * message in error (cleared first). */
grammarNet *parseGrammar(const char *text, int32_t keepLabelPaths, widorder **order, grPhonology **phonology,
                         grError *error);
/* Decodes one UTF-8 sequence of 1 to 6 bytes: the bytes used, 0 when malformed (code 2, the rest of the input). */
uint32_t utf8DecodeChar(const char *text, uint32_t *codePoint, grError *error);
/* Puts sub's nodes in place of node (sub is consumed): their count, or 0xFFFFFFFF for a node out of range or a null
 * sub. */
uint32_t substituteNode(grammarNet *net, uint32_t node, grammarNet *sub);
/* A deep copy whose text labels take the alias and the rule name as a reference to the rule writes them; null
 * without memory. */
grammarNet *copyGrammarNet(const grammarNet *net, const char *ruleName, const char *alias);
/* Frees a word order and its arrays; null does nothing. */
void widorderFree(widorder *order);
/* Frees phonology rules and their arrays; null does nothing. */
void grPhonologyFree(grPhonology *phonology);

// ---- grammar network utilities ----

/* Puts the word nodes last under kind mask 8; under 12 the word nodes before the phone nodes, which go last. */
void sortNodesByKind(grammarNet *net);
/* Rebuilds the network by subset construction from its entry nodes: no node keeps two successors with the same node
 * key, and the label sequences from entry to exit nodes stay the same. A network without entry nodes becomes empty.
 * The network is left as it was without memory or when the result would pass 2^22 nodes. */
void determinizeNet(grammarNet *net);
/* Rebuilds the network with one node per block of nodes with the same key, the same exit status and successors in
 * the same blocks (the coarsest such partition); the label sequences stay the same. Unchanged without memory. */
void minimizeNet(grammarNet *net);

// ---- grammar network optimisation ----

/* Merges node b into node a, with the pairs of their predecessors that must merge first: 1 when merged, else 0. */
int32_t mergePrefixNodes(grammarNet *net, uint32_t a, uint32_t b);
/* Merges node b into node a, with the pairs of their successors that must merge first: 1 when merged, else 0. */
int32_t mergeSuffixNodes(grammarNet *net, uint32_t a, uint32_t b);
/* Merges node drop into node keep: keep takes drop's successors and predecessors and adds drop's phone field, every
 * list names keep for drop (once), drop leaves the array and the indices above it move down one. 1, or 0 (nothing
 * changed) for equal or missing nodes or without memory. */
int32_t mergeNodePair(grammarNet *net, uint32_t keep, uint32_t drop);
/* Takes the first node off a sorted worklist of *count nodes and prefix-merges the pairs of its successors; the
 * list follows the merges (removed nodes out, indices moved, each surviving node listed). The list, which may have
 * moved or become null. */
uint32_t *mergeFromWorklist(grammarNet *net, uint32_t *list, uint32_t *count);

// ---- pronunciations and grammar expansion ----

/* The pronunciation network of word: phone nodes (phones of names, then its temporary phones, each with its
 * durations and acousticModel) in order, the word marker last with empty lists. The pronunciation is an expansion of
 * phone names ("name" or "name,min,max") with "|", "(" ")" and "[" "]". Null on failure, the code and message in
 * error (cleared first): 5 for a phone or duration that matches nothing, 3 for a pronunciation that can be empty. */
grammarNet *parseWordPronunciation(const char *pronunciation, const char *word, const nnNames *names,
                                   uint16_t acousticModel, grError *error);
/* A new network in which every word of grammar is replaced by the phones of the first of the count pronunciations of
 * its acoustic model and spoken text, with one word marker node per marker text (the text after "%" when
 * useIdentifiers, else the whole label) after the word's last phones, or before its first when markerAtWordStart;
 * the markers end the array. The grammar is not changed. Null on failure (code 5: a word without pronunciation). */
grammarNet *expandGrammar(const grammarNet *grammar, grammarNet *const *pronunciations, uint32_t count,
                          int32_t useIdentifiers, int32_t markerAtWordStart, grError *error);
/* Moves node order[k] to position k for k below count (a permutation of the first count nodes), every list naming
 * the moved nodes anew, and sorts the lists. 1, or 0 (nothing changed) for an order that is no permutation or
 * without memory. */
int32_t permuteNodes(grammarNet *net, const uint32_t *order, uint32_t count);

// ---- phone models and context units ----

/* A phone entry's full context table has no entry for these contexts. */
#define PHONE_NO_TABLE_INDEX 0xFFFFFFFFu

/* Replaces every phone node of an expanded network (phones of names[acousticModel], temporary phones resolved to the
 * phones they map to) by the acoustic units its names object gives the phone between its neighbours, the first unit
 * depending on the phone before, the last on the phone after, the boundary phone standing in at the network's edges
 * (where the unit that would depend on the missing neighbour is left out, unless it is the only one). Units take a
 * share of the phone's durations (splitDuration) and its word values; units that two contexts select alike are one
 * node. Each phone node becomes a phone marker (one per phone and names object), named by the first unit of each
 * context when phoneMarkerAtStart, else by the last, which also names the word marker that followed the phone. A
 * phone that follows itself keeps its loop: the units that ended one pass through it lead to the units that begin
 * the next.
 * Leaves unit nodes (flags 0, label = unit index) first, then word markers, then phone markers, ordered (mode 2)
 * and sorted. 1 on success; 0 with the error set (codes 8, 14, 15; the network is then only good for freeGrammar). */
int32_t applyPhoneModels(grammarNet *net, nnNames *const *names, int32_t phoneMarkerAtStart, grError *error);
/* Lets a token skip the middle unit of a phone: every unit node that is its phone's middle unit (inside the middle
 * part of its phone's context table, or the context-independent unit of a phone with both maps) and has only nodes
 * as neighbours passes its predecessors on to its unit successors. The network is determinized and minimized before
 * and after, and ordered (mode 0). names holds count objects, indexed by acoustic model. 1. */
int32_t addMiddleStateSkips(grammarNet *net, nnNames *const *names, uint32_t count);

/* Takes node out of the array; later nodes and every entry above it (the end marker included) move down one. 0, or
 * 0xFFFFFFFF (nothing changed) when a list still names the node or it lies outside the network. */
uint32_t deleteNode(grammarNet *net, uint32_t node);
/* Exchanges nodes a and b and every list entry naming them, so the network stays the same graph. */
void swapNodesRelinked(grammarNet *net, uint32_t a, uint32_t b);
/* The position of a unit within the first phone of names that uses it: with a context table the table index over
 * N^2 (the last position beyond it); without, 0 for a left-map unit, for the context-independent unit 1 after a left
 * map else 0, for a right-map unit the number of other parts present. 0 for a unit of no phone. */
uint32_t stateOfUnit(uint32_t unit, const nnNames *names);

// ---- search network emission ----

/* The start score offset that emits a network without start scores, word map or final values: the N-best form. */
#define SEARCH_NO_START_SCORES 32767

/* The compiled search network of a phone-model network (unit nodes, word markers, phone markers), built against
 * names (NNN objects, indexed by the nodes' acoustic model). Loop units become states 0, 1, ..., the other units
 * S-1, S-2, ... in node order; word markers then phone markers become markers in node order. Start states come in
 * decreasing state order with their start scores: each start unit's prior plus startScoreOffset, saturated to
 * +-32767 (none, nor word map or final values, for SEARCH_NO_START_SCORES). stateFloors (S values) and
 * verificationPhones (blank-separated phone names of names[0]) may be null. flags are stored, bits 0x10 and 0x40
 * change the filling; durations are in units of framePeriod; wordEndBonus (natural-log units) is added to the model
 * of every unit that leads to a word marker; verificationThreshold becomes svThreshold (steps of 1/1024). A new
 * record for freeSearchNet, or null with the error set (cleared first): 7 model table full, 11 empty network, no
 * entry node or a list entry naming no node, 14 a marker without a name ("markup2") or a node of no kind
 * ("markup3"), 15 a unit naming no output of its names object ("internal error in buildModelTable()") or a second
 * verification bank past 16 bits, 16 a count past its field (markers, word markers, starts, finals, outputs, a
 * state's arc list, 2^29 arcs) or no memory, 17 (text: the position) a names object missing, malformed or with
 * other special outputs than the first, 31 (text: the name) a "nota#" word marker naming no word marker, 34 units
 * with different garbage values under flag 0x10. */
searchfC *emitSearchNet(const grammarNet *net, nnNames *const *names, uint16_t NNN, int16_t startScoreOffset,
                        const int16_t *stateFloors, const char *verificationPhones, uint16_t flags, grError *error,
                        float framePeriod, float wordEndBonus, float verificationThreshold);
/* Names every word marker that a final state leads to text and drops the word-marker entries of the other states;
 * markers no final state leads to keep their names. 1; 0 (nothing changed) for a null argument, a record whose lists
 * lie outside its arcs or without memory. */
int32_t renameFinalWordMarkers(searchfC *record, const char *text);

// ---- result word mapping ----

/* The word-order position of a word id that names no grammar word; resultWordsCreate names it with an empty text. */
#define RESULT_WORD_UNKNOWN 65535u

/* The words of a compiled grammar as the host keeps them. count is the number of words plus one (0 is no table);
 * word k is named by the NUL-terminated text at textOffset[nameIndex[k]] in text. nameCount and textLength bound the
 * table: a name outside them is refused, never read. */
typedef struct resultWordTable {
    uint16_t count;
    uint16_t *nameIndex;  /* count - 1 entries */
    uint16_t nameCount;
    uint16_t *textOffset; /* nameCount entries */
    uint32_t textLength;
    uint8_t *text;
} resultWordTable;

/* Each grammar word's position in the grammar's word order, with the word order's ids (taken over from it). */
typedef struct resultParserRecord {
    uint16_t wordCount;
    uint16_t idCount;
    uint16_t idChars;
    uint16_t *position;  /* wordCount entries */
    uint16_t *idOffsets; /* idCount entries into idText */
    uint8_t *idText;     /* idChars bytes, each id NUL-terminated */
} resultParserRecord;

/* Ties the grammar's words to its word order: a word named "spoken%id" reports id (after "%%", the text after both),
 * a word without "%" its whole name. order is consumed in every case (its arrays move into the parser). Null with
 * code 10 in error (cleared first) when the table or order is missing or malformed, a word's id is not in the order,
 * or an id of the order names no word. */
resultParserRecord *resultParser(const resultWordTable *words, widorder *order, grError *error);
/* Frees the parser and its arrays; null does nothing. */
void resultParserFree(resultParserRecord *parser);
/* A dbMalloc array (*out, null for count 0) holding the word-order position of each of the count word ids,
 * RESULT_WORD_UNKNOWN for an id at or past the parser's word count; record (may be null) takes count. 0, or -1 for
 * a null parser, out or ids, or without memory (*out null, record unchanged). */
int32_t mapWordIds(const resultParserRecord *parser, const uint16_t *ids, uint32_t count, uint16_t **out,
                   pathRecord *record);
/* A new word record of path's entries with their ids mapped to word-order positions and named by their ids (own
 * copies, empty for RESULT_WORD_UNKNOWN); frames, scores and total copied. Null for a null argument or without
 * memory. */
pathRecord *resultWordsCreate(const resultParserRecord *parser, const pathRecord *path);

// ---- grammar network maintenance ----

/* A network's spare nodes: indices of free nodes (label GRAMMAR_FREE_LABEL, no flags, no lists) handed out last
 * pushed first, and the number of spare nodes the next growth appends before it doubles. */
typedef struct grNodePool {
    uint32_t *free;
    uint32_t count;
    uint32_t capacity;
    uint32_t step;
} grNodePool;
/* The label of a free node. */
#define GRAMMAR_FREE_LABEL 0xFFFFFFFFu
/* What takeFreeNode gives when the network cannot grow. */
#define GRAMMAR_NO_NODE 0xFFFFFFFFu

/* Determinizes, minimizes and orders the network (order mode 0 under kind mask 12, else 1), keeping the result only
 * when it has no more nodes than the network had; unchanged without memory. */
void optimizeNet(grammarNet *net);
/* ORs 1 into the phone field of node and of every node its successor lists reach (markBackward: 2, through the
 * predecessor lists); a node already holding the value is not entered again. */
void markForward(grammarNet *net, uint32_t node);
void markBackward(grammarNet *net, uint32_t node);
/* Exchanges x and y in node's lists and, once per stamp (the neighbour's phone field set to stamp), in its
 * neighbours' lists. */
void swapNodeRefs(grammarNet *net, uint32_t node, uint32_t x, uint32_t y, uint32_t stamp);
/* Appends ten free nodes and hands them out from the highest down; null without memory (net then unchanged). */
grNodePool *createNodePool(grammarNet *net);
/* A free node of the pool; an empty pool first doubles its step and appends that many free nodes (the node array
 * may move; exit nodes follow the end marker). GRAMMAR_NO_NODE without memory. */
uint32_t takeFreeNode(grammarNet *net, grNodePool *pool);
/* Frees the pool (the network keeps its nodes); null does nothing. */
void freeNodePool(grNodePool *pool);
/* Frees every node that lies on no path from an entry node to an exit node (word nodes named by a live node with
 * ALIGN_HAS_WORD or ALIGN_SECOND_WORD stay), removing it from every list and its word label from the pool (unless
 * a kept label or the name shares its bytes), and pushes it into the pool (null: not kept). Free nodes stay free. */
void removeDeadNodes(grammarNet *net, grNodePool *pool);
/* Lists every node as predecessor of its kind successors, closes the holes of free nodes by moving the last nodes
 * into them and moves the end marker; the pool (may be null) is emptied, as its indices no longer hold. */
void compactNet(grammarNet *net, grNodePool *pool);
/* Puts the word nodes after all others, exchanging the first word node with the last other node, then frees the
 * word nodes' predecessor lists. Phone fields are cleared. */
void moveWordNodesLast(grammarNet *net);
/* Renumbers the nodes below the first word node: those marked GRAMMAR_VISITED first (from the last backwards), then
 * each node once every predecessor of it below that index is placed; the marks stay on the nodes they were on. 1
 * when ordered; 0, the network unchanged, when a sweep places nothing (unplaced nodes on a cycle) or without
 * memory. */
int32_t orderNodes(grammarNet *net);
/* Cuts the network at its first flag-0x0004 node, keeps only the word labels in the pool (the name becomes empty, or
 * none without words), turns the non-node successor entries of the other kept nodes into the start marker value and
 * drops entries to removed nodes. */
void keepWordLabels(grammarNet *net);
/* Cuts the network at its first node with any flag, dropping list entries to the removed nodes. */
void truncateAtFlagged(grammarNet *net);
/* Clears every flag but GRAMMAR_PHONE and GRAMMAR_TEXT. */
void keepKindFlags(grammarNet *net);
/* The number of nodes with neither GRAMMAR_PHONE nor GRAMMAR_TEXT; 0 for null. */
uint32_t countPlainNodes(const grammarNet *net);
/* Takes node k out: references to it become the start or end marker, later nodes move down one, the end marker
 * follows the count. */
void removeNode(grammarNet *net, uint32_t k);
uint32_t netIdentity(uint32_t x);

// ---- network union and comparison tools ----

/* Flags the alignment sets on the nodes it makes and meets. */
enum {
    ALIGN_FIRST_NET = 0x0010,         /* a node of the first network taking part in a union */
    ALIGN_MADE = 0x0020,              /* made by the alignment (always with ALIGN_FIRST_NET) */
    ALIGN_HAS_WORD = 0x0040,          /* has a word successor */
    ALIGN_SECOND_WORD = 0x0080,       /* a word successor was met in the second network */
    ALIGN_HAS_EXIT = 0x0100,          /* has a successor that is not a node index */
    ALIGN_SECOND_EXIT = 0x0200        /* the second network's node has such a successor */
};

/* For each node of the second network (index minus a base): the first-network nodes already paired with it and the
 * union node made for each pair. */
typedef struct alignMemoEntry {
    uint32_t count;
    uint32_t capacity;
    uint32_t *first;
    uint32_t *result;
} alignMemoEntry;
typedef struct alignMemo {
    uint32_t size;
    alignMemoEntry *entries;
} alignMemo;
/* A memo for size nodes of the second network; null without memory. */
alignMemo *createAlignMemo(uint32_t size);
void freeAlignMemo(alignMemo *memo);

/* The candidates of one node of a network among the nodes of another. */
typedef struct nodeCandidates {
    uint32_t count;
    uint32_t *nodes;
} nodeCandidates;

/* The union node of node x of the first network and node y of the second (both in net; y - base indexes the memo),
 * made from the pool: x's successors joined with y's, successors of the same label and exit status aligned in turn,
 * word successors joined into one word of alternatives "(w|t)". The node, or GRAMMAR_NO_NODE without memory or for
 * a node outside the network or the memo. */
uint32_t align(grammarNet *net, uint32_t x, uint32_t y, alignMemo *memo, uint32_t base, grNodePool *pool);
/* A new network for the union of the word sequences of a and b (the larger one taken as the first), built by
 * aligning their entry nodes; the smaller input is freed. Null without memory or for a null input (nothing freed). */
grammarNet *alignNets(grammarNet *a, grammarNet *b);
/* Joins a copy of other into net (word attributes carried over from other's words of the same text), then
 * determinizes, minimizes, compacts and orders the network. Unchanged without memory. */
void mergeNetInto(grammarNet *net, const grammarNet *other);
/* Carries garbage, prior and duration weight from word node b of netB to the unflagged node a of netA whose phone
 * field holds the offset of the same text (the field then becomes 0xFFFFFFFF), and on along the successors. */
void copyWordAttributes(grammarNet *netA, uint32_t a, const grammarNet *netB, uint32_t b);
/* 1 when nodes x and y have equal position, word index, garbage, prior and duration weight, and their first word
 * successors below count have the same label text (or neither has one); else 0. */
int32_t sameNodeAndWord(uint32_t count, const grammarNet *net, uint32_t x, uint32_t y);
/* 1 when node a of netA and node b of netB agree (list counts, flags, label, acoustic model, garbage, prior) and,
 * above depth 0, their successors and predecessors pair up through the candidates (one per node of netA) checked
 * one depth less; else 0. */
int32_t sameNodeMapped(const grammarNet *netA, uint32_t a, const grammarNet *netB, uint32_t b,
                       const nodeCandidates *candidates, uint32_t depth);
/* 0 when the two networks are the same up to the numbering of their nodes, 1 otherwise (null included). */
int32_t netsDiffer(const grammarNet *netA, const grammarNet *netB);
/* (ca + cb - cu) / min(ca, cb) over the unit nodes before the first flagged node of each network (ca, cb) and of
 * their minimized union (cu); -1.0 when either has none or without memory. */
float netSimilarity(const grammarNet *netA, const grammarNet *netB);
/* 1 when the phone or state the node's label names in the names object of its acoustic model (names is indexed by
 * acoustic model), less one final digit, is a vowel; else 0. */
int32_t isVowelNode(const grammarNet *net, nnNames *const *names, uint32_t node);
/* 1 when value - 5 is a multiple of 20. */
int32_t isFrameTick(int32_t value);
/* Takes out the pause nodes addEdgePauses put at the network's edges, and unit pauses standing at an edge. */
void removeEdgePauses(grammarNet *net, nnNames *const *names, uint32_t count);
/* Adds a pause phone node before the entry nodes and one after the exit nodes, at the index of the first word node. */
void addEdgePauses(grammarNet *net, nnNames *const *names, uint32_t count);
/* One names object holding every phone of the given objects in order, a ".pau" phone and a "." state when none is
 * there, and every token of the texts that names no phone yet. Null for a missing or malformed object, a result
 * beyond 16-bit counts, or without memory. */
nnNames *buildCombinedNames(nnNames *const *namesObjects, uint32_t count, const char *const *texts,
                            uint32_t textCount);
/* Drops the unflagged nodes whose third real value is 0.0 when some unflagged node's is positive, then compacts the
 * network and puts the word nodes last; non-node successor entries of unflagged nodes become 0xFFFFFFFF first. */
void pruneScoredNodes(grammarNet *net);

#ifdef __cplusplus
}
#endif

#endif
