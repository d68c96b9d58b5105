// The grammar network's list, node and pass steps that the parser, the expansion, the phone models, the emission
// and the speaker code share, and the compile errors' record keeping.
#pragma once

#include <kve/kve_recognizer_grammar.h>

extern "C" {

/* Appends a node (flags 0x0808, a fresh empty label, the start marker as predecessor, the end marker as successor)
 * and moves every exit node's end marker to the new count; a null net is first created empty. The network, or null
 * without memory (net then unchanged). */
grammarNet *addGrammarNode(grammarNet *net);
/* The list grown by one with value before the first entry that is neither the start marker nor below it (the start
 * marker itself goes first); the caller counts it. Null without memory (list then unchanged). */
uint32_t *insertSortedIndex(uint32_t *list, uint32_t count, uint32_t value);
/* The list grown by one with value last; null without memory. */
uint32_t *appendIndex(uint32_t *list, uint32_t count, uint32_t value);
/* As insertSortedIndex, counting it in *count, unless the value is listed already. */
uint32_t *addUniqueIndex(uint32_t *list, uint32_t *count, uint32_t value);
/* The list without the entry at position (order kept); a list of fewer than two entries is freed and null returned.
 * A position at or past count changes nothing. */
uint32_t *removeIndexAt(uint32_t *list, uint32_t count, uint32_t position);
/* Sorts ascending; with reservedFirst the start marker and the reserved value come before every node index. */
void sortIndexList(uint32_t *list, uint32_t count, int32_t reservedFirst);
/* Sorts every node's predecessors (reserved values first) and successors. */
void sortArcLists(grammarNet *net);
void clearGrError(grError *error);
/* Formats the message (printf conventions; at most 1023 characters kept) and stores the code; 0 always, which
 * callers pass on as their failed result. A null record is left alone. */
int32_t setGrError(grError *error, uint32_t code, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* The node kinds that hang off other nodes as labels: 12 (word and phone nodes) when some node has no flags at all,
 * else 8 (word nodes) when some node is a phone node, else 0; 0 for an empty or null network. */
uint32_t netKindMask(const grammarNet *net);
/* Makes every node with (flags AND mask) non-zero a leaf (its successors become the end marker alone) and lists
 * every other node as a predecessor of the such nodes it leads to; mask 0 does nothing. */
void makeKindLeaves(grammarNet *net, uint32_t mask);
/* Moves the nodes of the kinds in mask (a word node is of kind 8 only) into positions start .. start+count-1 by
 * exchanging them with other nodes, renumbers every list entry, then frees the lists of every node of those kinds. */
void moveKindNodes(grammarNet *net, uint32_t mask, uint32_t start, uint32_t count);
/* Orders the leading nodes (up to the last phone node with mode bit 0, else up to the last unit node) so that every
 * arc goes forward except the arcs into cycle breakers, which come first; with mode bit 1 breakers are sought only up
 * to the last node entered from itself or from behind. Lists are sorted; trailing nodes keep their places. */
void topologicalOrder(grammarNet *net, uint32_t mode);
/* Clears the GRAMMAR_VISITED mark of the first count nodes that no marked node precedes or no marked node follows,
 * until none is left to clear: what keeps the mark lies on or between cycles. The number still marked. */
uint32_t trimAcyclicMarks(grammarNet *net, uint32_t count);
/* Unmarks the marked nodes below count connected to node through marked nodes and lists them in members (room for
 * count entries): their number, 0 when node is not marked. */
uint32_t collectMarkedComponent(grammarNet *net, uint32_t count, uint32_t node, uint32_t *members);
/* The breaker of the largest component of marked nodes below count (the first of equal ones): its first node below
 * candidates that lies on a cycle of the component; kNone32 when none. Marks are left as they were; work holds
 * 3 × count entries. */
uint32_t findLargestMarkedComponent(grammarNet *net, uint32_t count, uint32_t candidates, uint32_t *work);
/* Rewrites from to to in the lists of node's neighbours (and in its own, for a loop): the node's name changes. */
void renumberNodeReferences(grammarNet *net, uint32_t node, uint32_t from, uint32_t to);
/* Node operations of the phone passes. Indices at or above GRAMMAR_RESERVED never get lists of their own. */
/* side 1: to joins from's successors only; 2: from joins to's predecessors only; else both. No entry is listed
 * twice. 1, or 0 for a node outside the network or without memory. */
int32_t connectNodes(grammarNet *net, uint32_t from, uint32_t to, uint32_t side);
/* Takes node out of its neighbours' lists and empties its own; markers (word markers, and phone nodes left without
 * durations and values) list nothing back and are left alone. 0, or 0xFFFFFFFF when a neighbour did not list it. */
uint32_t removeAllConnections(grammarNet *net, uint32_t node);
/* Replaces the arc from -> to by newFrom -> newTo, listed on the sides the old one was (a marker link or an edge
 * stays listed by its node only). 1, or 0 when from -> to is listed on neither side, an index lies outside the
 * network or without memory. */
int32_t moveArc(grammarNet *net, uint32_t from, uint32_t to, uint32_t newFrom, uint32_t newTo);
/* The first unit node from firstIndex on with that label and acoustic model, else a new zeroed unit node with them
 * (index nNodes); GRAMMAR_NO_NODE without memory. Appending leaves every list as it was: the phone passes hold the
 * end marker as GRAMMAR_RESERVED while they add nodes. */
uint32_t findOrAddNode(grammarNet *net, uint32_t unit, uint16_t acousticModel, uint32_t firstIndex);
/* A new node (index nNodes, appended as findOrAddNode does) with the fields of node and empty lists; GRAMMAR_NO_NODE
 * for a node outside the network or without memory. */
uint32_t cloneNodeWithoutArcs(grammarNet *net, uint32_t node);
/* Exchanges the records of nodes a and b; the lists that name them are left as they are. */
void swapNodes(grammarNet *net, uint32_t a, uint32_t b);
/* The table index state * N^2 + left * N + right of a phone entry's full context table (N phones), or
 * PHONE_NO_TABLE_INDEX when the phone has no table, a context is no phone, or the index lies at or beyond the table's
 * size. */
uint32_t contextUnitIndex(const nnNamesEntry *phone, uint32_t phoneCount, uint32_t state, uint32_t left,
                          uint32_t right);
/* The durations of unit position k of K of a phone with minimum m and maximum x: a phone whose name begins with "."
 * held longer than 300 over more than two positions keeps 100 in its first and last unit and x / (K - 2) - 200 in
 * the others, minimum ceil(m / 3); any other gets ceil(m / K) and ceil(x / K) (K 0 taken as 1). A minimum below 5
 * becomes 5. Values saturate to the 16-bit range. */
void splitDuration(const char *phoneName, int16_t minDur, int16_t maxDur, uint32_t position, uint32_t positions,
                   int16_t *minOut, int16_t *maxOut);
/* Puts unit nodes first (in their order), then word markers, then phone markers, renumbering every list. 1, or 0
 * (nothing changed) without memory. */
int32_t partitionNodes(grammarNet *net);
/* Orders the nodes from firstNode on, the units of one phone: without context tables units named with "-L:" first
 * and "-R:" last, with one by their "-S:<position>" tag; the order within a rank is kept. 0, or 0xFFFFFFFF (nothing
 * moved) when they do not all realise one phone (phone field) or without memory. */
uint32_t reorderToRemoveRecursion(grammarNet *net, nnNames *const *names, uint32_t firstNode);
/* Appends a model for every unit node of net to record's models (blockStart, nOutputs, flags and svThreshold set;
 * equal models, existing ones included, shared): durations in frames (rounded half up, 1 to 255, the maximum at
 * least the minimum; NaN 1 frame), the output of the unit in its names block, and the offset (with startScores: the
 * prior under flag 0x10, else the garbage value; without: the word score x 32), plus the word-end bonus for units
 * leading to a word marker, saturated to +-32767. Then changeStatusTwoSVNets. A dbMalloc array of the model of each
 * node (kNone16 for nodes that are no unit), or null with the error set (cleared first): 7 with the count when the
 * table would reach 65535 models, 15 otherwise; the record's model count is then as it was. */
uint16_t *buildModelTable(searchfC *record, const grammarNet *net, nnNames *const *names, uint16_t NNN,
                          int32_t startScores, grError *error, float wordEndBonus, float framePeriod);
/* Sets or clears flag 0x40 as flags say; without it every model's svOutput is its output, with it output + nOutputs
 * (threshold negative) or nOutputs. 1; 0 (nothing changed) for a null record or a second bank past 16 bits. */
int32_t changeStatusTwoSVNets(searchfC *record, uint16_t flags, int16_t threshold);
/* Sets flag 0x02 and gives every state whose model's output no listed phone of names can use (context table, maps,
 * context-independent unit, extra units through their outputs) the verification bit of arcStart, clearing it on
 * the others. phones holds names separated by blanks. 1; 0 for a null or malformed record or without memory. */
int32_t markSpeakerVerificationStates(searchfC *record, const nnNames *names, const char *phones);
/* Makes the first word-marker entry of each explicit successor list its first entry (exchanging the two). A record
 * whose lists lie outside its arcs is left alone. */
void putWordMarkerFirst(searchfC *record);

}
