// The small containers of the whole-network passes: growable id lists and group lists, hashed id sets, node keys
// (what a node stands for, as two nodes are merged only when they agree on it), node groups and tables of groups
// found by key or by member set. Every array comes from dbMalloc; a failed allocation is reported by the allocator
// and turns the operation's result into a failure (false or -1), leaving the container as it was.
//
// Hashes are the multiplication by 179 masked to a power-of-two bucket count; sets and tables double their buckets
// when their count reaches the bucket count and halve them below a quarter, so lookups stay near constant time.
#pragma once

#include "Recognizer/None.h"

#include <kve/kve_recognizer_grammar.h>

#include <cstdint>

// Result of a find that found nothing.
constexpr uint32_t kIdNotFound = 0xFFFFFFFFu;

// An id list: created with room for one id; removal moves the last id into the freed place (order not kept).
struct idList {
    uint32_t *ids;
    uint32_t count;
    uint32_t capacity;
};

struct nodeGroup;

// A list of node groups, under the rules of the id list.
struct ptrList {
    nodeGroup **items;
    uint32_t count;
    uint32_t capacity;
};

// A set of ids: buckets of id lists (an empty bucket holds no array), the member count and the sum of the members.
struct idSet {
    idList *buckets;
    uint32_t count;
    uint32_t bucketCount;
    uint32_t sum;
};

// What a node stands for. minDur and maxDur together are the node's 32-bit position, wordScore its word index.
// wordLabel and otherLabel carry the labels of the kind nodes hanging off the node (kNone32: none).
struct nodeKey {
    uint32_t label;
    uint16_t acousticModel;
    uint16_t flags; // the node's flags AND 12
    int16_t minDur;
    int16_t maxDur;
    int16_t wordScore;
    int16_t garbage;
    int16_t prior;
    uint16_t durWeight;
    double real[3];
    uint32_t wordLabel;
    uint32_t otherLabel;
};

// Nodes that one node of a rebuilt network stands for. memberSum is the sum of the members' indices (the hash of
// tables by set); minimizeNet reuses it as the block's entry (1) and exit (2) bits. key.real sums the members'
// real values. links holds the numbers of the groups this one is linked to.
struct nodeGroup {
    idSet members;
    uint32_t memberSum;
    nodeKey key;
    uint32_t number;
    idList links;
};

// Tables find a group by its key (GROUPS_BY_KEY) or by its member set (GROUPS_BY_SET).
enum { GROUPS_BY_KEY = 0, GROUPS_BY_SET = 1 };

struct groupTable {
    ptrList *buckets;
    uint32_t count; // groups ever inserted: also the next group number
    uint32_t bucketCount;
    uint32_t mode;
};

bool idListInit(idList *list);
void idListFree(idList *list);
bool idListAppend(idList *list, uint32_t id);
// Removes position k (the last id takes its place) and halves the room when under a quarter is used.
void idListRemoveAt(idList *list, uint32_t k);
// The first position of id, or kIdNotFound.
uint32_t idListFind(const idList *list, uint32_t id);

bool ptrListInit(ptrList *list);
// Frees the list; with freeGroups also every group in it.
void ptrListFree(ptrList *list, bool freeGroups);
bool ptrListAppend(ptrList *list, nodeGroup *group);
// As idListRemoveAt.
void ptrListRemoveAt(ptrList *list, uint32_t k);
uint32_t ptrListFind(const ptrList *list, const nodeGroup *group);

bool idSetInit(idSet *set);
void idSetFree(idSet *set);
// 1 when id was added, 0 when it was a member already, -1 without memory.
int32_t idSetInsert(idSet *set, uint32_t id);
// 1 when id was removed, 0 when it was no member.
int32_t idSetRemove(idSet *set, uint32_t id);
bool idSetContains(const idSet *set, uint32_t id);
// Same members (the set with fewer buckets is looked up in the other).
bool idSetEqual(const idSet *a, const idSet *b);

// The key of node under the kind mask of the network (netKindMask).
nodeKey nodeKeyFromNode(const grammarNet *net, uint32_t node, uint32_t mask);
// Keys are equal when all but their real values are.
bool nodeKeyEqual(const nodeKey *a, const nodeKey *b);
// Writes the key's fields into a node (its lists and phone field untouched).
void nodeFromKey(grammarNode *node, const nodeKey *key);

// A group of no members for key (its real values starting at 0); null without memory.
nodeGroup *nodeGroupCreate(const nodeKey *key);
void nodeGroupFree(nodeGroup *group);
// As idSetInsert; a new member adds its index to memberSum and its real values to the key's.
int32_t nodeGroupAdd(nodeGroup *group, uint32_t node, const double *real);
// As idSetRemove; a removed member takes its index off memberSum.
int32_t nodeGroupRemove(nodeGroup *group, uint32_t node);
bool nodeGroupLink(nodeGroup *group, uint32_t number);
bool nodeGroupHasLink(const nodeGroup *group, uint32_t number);

bool groupTableInit(groupTable *table, uint32_t mode);
// Frees the buckets; with freeGroups also the groups.
void groupTableFree(groupTable *table, bool freeGroups);
// 1 when group was added and numbered with the count; 0 when a same group is there (group takes its number); -1
// without memory.
int32_t groupTableInsert(groupTable *table, nodeGroup *group);
// Adds node to the group of an equal key, or to a new group numbered with the count (tables by key only): 1, or 0
// on a table by set or without memory.
int32_t groupTableAddByKey(groupTable *table, const nodeKey *key, uint32_t node);
// Takes group out of its bucket; the count stays, so numbers stay unique. 1 when it was there, else 0.
int32_t groupTableRemove(groupTable *table, nodeGroup *group);
// Inserts every group of from, bucket by bucket: false without memory.
bool groupTableMerge(groupTable *to, const groupTable *from);
// Appends every group, bucket by bucket, to list and numbers it with its position there: false without memory.
bool groupTableCollect(ptrList *list, const groupTable *table);
