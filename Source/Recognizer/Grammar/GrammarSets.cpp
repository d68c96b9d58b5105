// The containers of the whole-network passes (see GrammarSets.h).
#include "Recognizer/Grammar/GrammarSets.h"

#include <kve/kve_recognizer.h>

#include <cstdio>
#include <cstring>

namespace grammar_sets {
namespace {

// Implements the header's containers on dbMalloc arrays. Id lists and group lists share one append
// that doubles the room and one removal that moves the last item into the gap and halves the room
// once under a quarter is used. Id sets hash each id into buckets of id lists, and group tables
// hash each group into buckets of group lists by its key label or its member sum, as the table's
// mode says. Both rebuild their buckets at twice or half the size through the same bucketOf.
// Tables number groups by insertion order, or groupTableCollect numbers them by position in a
// list.
constexpr uint32_t kHashFactor = 179;
// Bucket counts stay powers of two that a u32 holds.
constexpr uint32_t kMostBuckets = 0x80000000u;

// Multiplies by kHashFactor, wrapping modulo 2^32, and keeps the low bits, which relies on
// bucketCount being a power of two: for value 3 and 8 buckets, 3 * 179 = 537 and 537 & 7 = 1. Init
// starts at one bucket and halving never goes below that.
uint32_t bucketOf(uint32_t value, uint32_t bucketCount)
{
    return (value * kHashFactor) & (bucketCount - 1);
}

// Whether count is non-zero and below a quarter of capacity: the point where a container gives half its room back.
bool underQuarter(uint32_t count, uint32_t capacity)
{
    // Counting in 64 bits keeps count * 4 from wrapping. For capacity 16, a count of 3 (12 < 16)
    // triggers the halving and a count of 4 does not. A count of 0 never does, so an emptied list
    // keeps its room.
    return count != 0 && uint64_t(count) * 4 < capacity;
}

// Widens count to size_t before multiplying and zeroes the bytes, so each idList or ptrList made
// here starts with a null array and zero count and capacity.
template <typename T> T *zeroedArray(uint32_t count)
{
    T *array = static_cast<T *>(dbMalloc(size_t(count) * sizeof(T)));
    if (array != nullptr)
        std::memset(static_cast<void *>(array), 0, size_t(count) * sizeof(T));
    return array;
}

// Growth and shrinking shared by the id list and the group list: items is the array of either.
template <typename T> bool appendItem(T **items, uint32_t *count, uint32_t *capacity, T item)
{
    // A list with no array, freshly zeroed or freed, gets room for one item here, so a bucket can
    // be appended to without an init call. count and capacity are written only once the allocation
    // has succeeded.
    if (*items == nullptr) {
        *items = static_cast<T *>(dbMalloc(sizeof(T)));
        if (*items == nullptr)
            return false;
        *count = 0;
        *capacity = 1;
    }
    if (*count == *capacity) {
        // Past this point doubling would overflow the capacity, so the append fails and the list
        // stays unchanged.
        if (*capacity > UINT32_MAX / 2)
            return false;
        // The realloc result goes to a temporary, so on failure the list still owns its old array
        // and the item is not added.
        T *grown = static_cast<T *>(dbRealloc(*items, size_t(*capacity) * 2 * sizeof(T)));
        if (grown == nullptr)
            return false;
        *items = grown;
        *capacity *= 2;
    }
    (*items)[(*count)++] = item;
    return true;
}

// Fills slot k with the last item and lowers count, so order is not kept: removing position 1 from
// [a, b, c] leaves [a, c]. The array may move when its room is halved, so the current array comes
// back through moved, which callers preset to the old one. An out-of-range k or a missing array
// changes nothing.
template <typename T> void removeItemAt(T *items, uint32_t *count, uint32_t *capacity, uint32_t k, T **moved)
{
    if (items == nullptr || k >= *count)
        return;
    items[k] = items[*count - 1];
    --*count;
    *moved = items;
    if (underQuarter(*count, *capacity)) {
        // A failed shrink keeps the larger array, which still holds everything.
        T *shrunk = static_cast<T *>(dbRealloc(items, size_t(*capacity / 2) * sizeof(T)));
        if (shrunk != nullptr) {
            *moved = shrunk;
            *capacity /= 2;
        }
    }
}

// Rebuilds the set's buckets at newCount, members re-inserted bucket by bucket in list order.
bool resizeSet(idSet *set, uint32_t newCount)
{
    // The new buckets are filled before the old ones are touched. A failed append frees only the
    // new lists and returns false with the set as it was. count and sum stay, since the members
    // are the same.
    idList *buckets = zeroedArray<idList>(newCount);
    if (buckets == nullptr)
        return false;
    for (uint32_t b = 0; b < set->bucketCount; ++b)
        for (uint32_t k = 0; k < set->buckets[b].count; ++k) {
            const uint32_t id = set->buckets[b].ids[k];
            if (!idListAppend(&buckets[bucketOf(id, newCount)], id)) {
                for (uint32_t n = 0; n < newCount; ++n)
                    idListFree(&buckets[n]);
                dbFree(buckets);
                return false;
            }
        }
    for (uint32_t b = 0; b < set->bucketCount; ++b)
        idListFree(&set->buckets[b]);
    dbFree(set->buckets);
    set->buckets = buckets;
    set->bucketCount = newCount;
    return true;
}

// A group whose label or memberSum changes while it is in a table is then looked for in a bucket
// other than the one holding it.
uint32_t groupHash(const groupTable *table, const nodeGroup *group)
{
    return table->mode == GROUPS_BY_KEY ? group->key.label : group->memberSum;
}

bool sameGroup(const groupTable *table, const nodeGroup *a, const nodeGroup *b)
{
    // Key tables ignore real values through nodeKeyEqual. Set tables compare only members, so
    // groups with equal members but different keys count as the same.
    return table->mode == GROUPS_BY_KEY ? nodeKeyEqual(&a->key, &b->key) : idSetEqual(&a->members, &b->members);
}

bool resizeTable(groupTable *table, uint32_t newCount)
{
    // Works as resizeSet, but the groups are only pointed to. ptrListFree gets false, so neither
    // the failure path nor the release of the old buckets frees a group.
    ptrList *buckets = zeroedArray<ptrList>(newCount);
    if (buckets == nullptr)
        return false;
    for (uint32_t b = 0; b < table->bucketCount; ++b)
        for (uint32_t k = 0; k < table->buckets[b].count; ++k) {
            nodeGroup *group = table->buckets[b].items[k];
            if (!ptrListAppend(&buckets[bucketOf(groupHash(table, group), newCount)], group)) {
                for (uint32_t n = 0; n < newCount; ++n)
                    ptrListFree(&buckets[n], false);
                dbFree(buckets);
                return false;
            }
        }
    for (uint32_t b = 0; b < table->bucketCount; ++b)
        ptrListFree(&table->buckets[b], false);
    dbFree(table->buckets);
    table->buckets = buckets;
    table->bucketCount = newCount;
    return true;
}

// The group of the table equal to group, or null.
nodeGroup *findSame(const groupTable *table, const nodeGroup *group)
{
    // Only the bucket that the group's hash selects is searched, which works because equal keys
    // share a label and equal member sets share a sum.
    const ptrList &bucket = table->buckets[bucketOf(groupHash(table, group), table->bucketCount)];
    for (uint32_t k = 0; k < bucket.count; ++k)
        if (sameGroup(table, bucket.items[k], group))
            return bucket.items[k];
    return nullptr;
}

// Makes room for one more group: the buckets double once the count has reached them.
bool roomForGroup(groupTable *table)
{
    // A table with 4 buckets and 4 groups grows to 8 before the fifth insert. At kMostBuckets it
    // stops growing and its buckets simply lengthen.
    if (table->count < table->bucketCount || table->bucketCount >= kMostBuckets)
        return true;
    return resizeTable(table, table->bucketCount * 2);
}

} // namespace
} // namespace grammar_sets

// capacity is set to 0 before the allocation, so a failure leaves a valid empty list with a null
// array that a later append can still fill.
bool idListInit(idList *list)
{
    list->count = 0;
    list->capacity = 0;
    list->ids = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t)));
    if (list->ids == nullptr)
        return false;
    list->capacity = 1;
    return true;
}

// Leaves the list empty with a null array, which appendItem refills on the next append.
void idListFree(idList *list)
{
    dbFree(list->ids);
    list->ids = nullptr;
    list->count = 0;
    list->capacity = 0;
}

bool idListAppend(idList *list, uint32_t id)
{
    using grammar_sets::appendItem;
    return appendItem(&list->ids, &list->count, &list->capacity, id);
}

void idListRemoveAt(idList *list, uint32_t k)
{
    using grammar_sets::removeItemAt;
    uint32_t *ids = list->ids;
    // ids starts as the current array, so it stays right when removeItemAt returns early or does
    // not shrink.
    removeItemAt(list->ids, &list->count, &list->capacity, k, &ids);
    list->ids = ids;
}

uint32_t idListFind(const idList *list, uint32_t id)
{
    for (uint32_t k = 0; k < list->count; ++k)
        if (list->ids[k] == id)
            return k;
    return kIdNotFound;
}

bool ptrListInit(ptrList *list)
{
    list->count = 0;
    list->capacity = 0;
    list->items = static_cast<nodeGroup **>(dbMalloc(sizeof(nodeGroup *)));
    if (list->items == nullptr)
        return false;
    list->capacity = 1;
    return true;
}

void ptrListFree(ptrList *list, bool freeGroups)
{
    // Groups are freed only when freeGroups is set. The tables pass false when they move groups
    // between bucket arrays.
    for (uint32_t k = 0; freeGroups && k < list->count; ++k)
        nodeGroupFree(list->items[k]);
    dbFree(list->items);
    list->items = nullptr;
    list->count = 0;
    list->capacity = 0;
}

bool ptrListAppend(ptrList *list, nodeGroup *group)
{
    using grammar_sets::appendItem;
    return appendItem(&list->items, &list->count, &list->capacity, group);
}

void ptrListRemoveAt(ptrList *list, uint32_t k)
{
    using grammar_sets::removeItemAt;
    nodeGroup **items = list->items;
    removeItemAt(list->items, &list->count, &list->capacity, k, &items);
    list->items = items;
}

// Compares pointers, not contents, so an equal but distinct group is not found.
uint32_t ptrListFind(const ptrList *list, const nodeGroup *group)
{
    for (uint32_t k = 0; k < list->count; ++k)
        if (list->items[k] == group)
            return k;
    return kIdNotFound;
}

bool idSetInit(idSet *set)
{
    using grammar_sets::zeroedArray;
    set->count = 0;
    set->sum = 0;
    set->bucketCount = 1;
    // The single zeroed bucket holds no array until the first insert, which appendItem allocates.
    set->buckets = zeroedArray<idList>(1);
    return set->buckets != nullptr;
}

void idSetFree(idSet *set)
{
    // The loop skips a set without a bucket array, such as one whose init failed.
    for (uint32_t b = 0; set->buckets != nullptr && b < set->bucketCount; ++b)
        idListFree(&set->buckets[b]);
    dbFree(set->buckets);
    set->buckets = nullptr;
    set->count = 0;
    set->sum = 0;
}

int32_t idSetInsert(idSet *set, uint32_t id)
{
    using grammar_sets::bucketOf;
    using grammar_sets::kMostBuckets;
    using grammar_sets::resizeSet;
    // This check comes first, so a duplicate never counts twice in count or sum and never triggers
    // growth.
    if (idSetContains(set, id))
        return 0;
    // Two members in two buckets become four buckets before the third is stored. A failed rebuild
    // returns -1 with the set unchanged.
    if (set->count >= set->bucketCount && set->bucketCount < kMostBuckets &&
        !resizeSet(set, set->bucketCount * 2))
        return -1;
    if (!idListAppend(&set->buckets[bucketOf(id, set->bucketCount)], id))
        return -1;
    ++set->count;
    // sum wraps modulo 2^32, as does the matching subtraction on removal, so it stays the member
    // total in that arithmetic.
    set->sum += id;
    return 1;
}

int32_t idSetRemove(idSet *set, uint32_t id)
{
    using grammar_sets::bucketOf;
    using grammar_sets::resizeSet;
    using grammar_sets::underQuarter;
    idList *bucket = &set->buckets[bucketOf(id, set->bucketCount)];
    const uint32_t at = idListFind(bucket, id);
    if (at == kIdNotFound)
        return 0;
    idListRemoveAt(bucket, at);
    // An emptied bucket gives back its array, keeping the rule that an empty bucket holds no
    // array.
    if (bucket->count == 0)
        idListFree(bucket);
    // count drops before the shrink test, so the test sees the new count: 16 buckets fall to 8
    // when the count reaches 3.
    --set->count;
    set->sum -= id;
    // A failed shrink keeps the larger bucket array, which still holds every member.
    if (underQuarter(set->count, set->bucketCount))
        resizeSet(set, set->bucketCount / 2);
    return 1;
}

bool idSetContains(const idSet *set, uint32_t id)
{
    using grammar_sets::bucketOf;
    // An empty bucket has count 0, so its null array is never read.
    return idListFind(&set->buckets[bucketOf(id, set->bucketCount)], id) != kIdNotFound;
}

bool idSetEqual(const idSet *a, const idSet *b)
{
    if (a->count != b->count)
        return false;
    // With equal counts, finding every member of one set in the other proves both hold the same
    // ids. Walking the set with fewer buckets visits fewer empty buckets.
    const idSet *fewer = a->bucketCount <= b->bucketCount ? a : b;
    const idSet *other = fewer == a ? b : a;
    for (uint32_t k = 0; k < fewer->bucketCount; ++k)
        for (uint32_t e = 0; e < fewer->buckets[k].count; ++e)
            if (!idSetContains(other, fewer->buckets[k].ids[e]))
                return false;
    return true;
}

// Copies the node's own fields, keeping only its phone and text flags, then scans its successors
// for nodes with a kind in mask. A text one sets wordLabel and any other sets otherLabel, and a
// later match overwrites an earlier one. Entries at or past nNodes are skipped. A node without
// such successors keeps kNone32 in both labels.
nodeKey nodeKeyFromNode(const grammarNet *net, uint32_t node, uint32_t mask)
{
    const grammarNode &n = net->nodes[node];
    nodeKey key;
    key.label = n.label;
    key.acousticModel = n.acousticModel;
    key.flags = static_cast<uint16_t>(n.flags & (GRAMMAR_PHONE | GRAMMAR_TEXT));
    key.minDur = n.minDur;
    key.maxDur = n.maxDur;
    key.wordScore = n.wordScore;
    key.garbage = n.garbage;
    key.prior = n.prior;
    key.durWeight = n.durWeight;
    for (int r = 0; r < 3; ++r)
        key.real[r] = n.real[r];
    key.wordLabel = kNone32;
    key.otherLabel = kNone32;
    for (uint32_t e = 0; e < n.nSucc; ++e) {
        const uint32_t s = n.succ[e];
        if (s >= net->nNodes || (net->nodes[s].flags & mask) == 0)
            continue;
        if (net->nodes[s].flags & GRAMMAR_TEXT)
            key.wordLabel = net->nodes[s].label;
        else
            key.otherLabel = net->nodes[s].label;
    }
    return key;
}

// real is left out, so nodes that differ only in their real values share a key and therefore a
// group.
bool nodeKeyEqual(const nodeKey *a, const nodeKey *b)
{
    return a->label == b->label && a->acousticModel == b->acousticModel && a->flags == b->flags &&
           a->minDur == b->minDur && a->maxDur == b->maxDur && a->wordScore == b->wordScore &&
           a->garbage == b->garbage && a->prior == b->prior && a->durWeight == b->durWeight &&
           a->wordLabel == b->wordLabel && a->otherLabel == b->otherLabel;
}

// flags is written whole from the key, so any flag outside the key's phone and text bits is
// cleared. wordLabel and otherLabel are not written back.
void nodeFromKey(grammarNode *node, const nodeKey *key)
{
    node->label = key->label;
    node->acousticModel = key->acousticModel;
    node->flags = key->flags;
    node->minDur = key->minDur;
    node->maxDur = key->maxDur;
    node->wordScore = key->wordScore;
    node->garbage = key->garbage;
    node->prior = key->prior;
    node->durWeight = key->durWeight;
    for (int r = 0; r < 3; ++r)
        node->real[r] = key->real[r];
}

// The key's real values start at zero because nodeGroupAdd adds each member's values in. links
// starts with no array until the first link. If the member set cannot be set up, the block is
// released and null is returned.
nodeGroup *nodeGroupCreate(const nodeKey *key)
{
    nodeGroup *group = static_cast<nodeGroup *>(dbMalloc(sizeof(nodeGroup)));
    if (group == nullptr)
        return nullptr;
    if (!idSetInit(&group->members)) {
        dbFree(group);
        return nullptr;
    }
    group->memberSum = 0;
    group->key = *key;
    for (int r = 0; r < 3; ++r)
        group->key.real[r] = 0.0;
    group->number = 0;
    group->links = idList{nullptr, 0, 0};
    return group;
}

void nodeGroupFree(nodeGroup *group)
{
    if (group == nullptr)
        return;
    idSetFree(&group->members);
    idListFree(&group->links);
    dbFree(group);
}

// Only a newly added node changes memberSum and the real values, so adding a member again changes
// nothing. real must point at three values. A -1 from the set passes through with the group
// unchanged.
int32_t nodeGroupAdd(nodeGroup *group, uint32_t node, const double *real)
{
    const int32_t added = idSetInsert(&group->members, node);
    if (added == 1) {
        group->memberSum += node;
        for (int r = 0; r < 3; ++r)
            group->key.real[r] += real[r];
    }
    return added;
}

int32_t nodeGroupRemove(nodeGroup *group, uint32_t node)
{
    const int32_t removed = idSetRemove(&group->members, node);
    if (removed == 1)
        group->memberSum -= node;
    return removed;
}

// Appends even a number that is already there; nodeGroupHasLink is a linear search of the list.
bool nodeGroupLink(nodeGroup *group, uint32_t number)
{
    return idListAppend(&group->links, number);
}

bool nodeGroupHasLink(const nodeGroup *group, uint32_t number)
{
    return idListFind(&group->links, number) != kIdNotFound;
}

bool groupTableInit(groupTable *table, uint32_t mode)
{
    using grammar_sets::zeroedArray;
    table->count = 0;
    table->bucketCount = 1;
    table->mode = mode;
    table->buckets = zeroedArray<ptrList>(1);
    return table->buckets != nullptr;
}

// With freeGroups false, the groups outlive the table.
void groupTableFree(groupTable *table, bool freeGroups)
{
    for (uint32_t b = 0; table->buckets != nullptr && b < table->bucketCount; ++b)
        ptrListFree(&table->buckets[b], freeGroups);
    dbFree(table->buckets);
    table->buckets = nullptr;
    table->count = 0;
}

int32_t groupTableInsert(groupTable *table, nodeGroup *group)
{
    using grammar_sets::bucketOf;
    using grammar_sets::findSame;
    using grammar_sets::groupHash;
    using grammar_sets::roomForGroup;
    if (!roomForGroup(table))
        return -1;
    // A duplicate is not stored. It takes the existing group's number and stays owned by the
    // caller.
    if (const nodeGroup *same = findSame(table, group)) {
        group->number = same->number;
        return 0;
    }
    if (!ptrListAppend(&table->buckets[bucketOf(groupHash(table, group), table->bucketCount)], group))
        return -1;
    // Numbers come from count, which removal never lowers: after three inserts and one removal,
    // the next group still gets 3.
    group->number = table->count++;
    return 1;
}

// Searches the bucket of key->label, which is where tables by key hash. An equal key puts node in
// that group, and the result is 1 even if the node was already a member. Otherwise a new group
// built from key, holding node, is inserted. Any failure frees that group and returns 0, so the
// table holds only groups that were stored.
int32_t groupTableAddByKey(groupTable *table, const nodeKey *key, uint32_t node)
{
    using grammar_sets::bucketOf;
    if (table->mode != GROUPS_BY_KEY) {
        std::fputs("Cannot add by token; states organized by set!\n", stderr);
        return 0;
    }
    const ptrList &bucket = table->buckets[bucketOf(key->label, table->bucketCount)];
    for (uint32_t k = 0; k < bucket.count; ++k)
        if (nodeKeyEqual(&bucket.items[k]->key, key))
            return nodeGroupAdd(bucket.items[k], node, key->real) >= 0 ? 1 : 0;
    nodeGroup *group = nodeGroupCreate(key);
    if (group == nullptr)
        return 0;
    if (nodeGroupAdd(group, node, key->real) != 1 || groupTableInsert(table, group) != 1) {
        nodeGroupFree(group);
        return 0;
    }
    return 1;
}

// Finds the exact group object by its current hash and pointer, and gives back an emptied bucket's
// array. count is not lowered, so the shrink test sees the groups ever inserted.
int32_t groupTableRemove(groupTable *table, nodeGroup *group)
{
    using grammar_sets::bucketOf;
    using grammar_sets::groupHash;
    using grammar_sets::resizeTable;
    using grammar_sets::underQuarter;
    ptrList *bucket = &table->buckets[bucketOf(groupHash(table, group), table->bucketCount)];
    const uint32_t at = ptrListFind(bucket, group);
    if (at == kIdNotFound)
        return 0;
    ptrListRemoveAt(bucket, at);
    if (bucket->count == 0)
        ptrListFree(bucket, false);
    // A failed shrink keeps the larger bucket array, which still holds every group.
    if (underQuarter(table->count, table->bucketCount))
        resizeTable(table, table->bucketCount / 2);
    return 1;
}

// Groups are shared by pointer, not copied. One that matches a group already in to takes that
// group's number instead of being added. On a failure, the groups inserted so far stay in to.
bool groupTableMerge(groupTable *to, const groupTable *from)
{
    for (uint32_t b = 0; b < from->bucketCount; ++b)
        for (uint32_t k = 0; k < from->buckets[b].count; ++k)
            if (groupTableInsert(to, from->buckets[b].items[k]) < 0)
                return false;
    return true;
}

// Overwrites the numbers the table gave and continues from whatever list already held: with 2
// items in list, the first collected group gets number 2. On a failure, the groups appended so far
// keep their new numbers.
bool groupTableCollect(ptrList *list, const groupTable *table)
{
    for (uint32_t b = 0; b < table->bucketCount; ++b)
        for (uint32_t k = 0; k < table->buckets[b].count; ++k) {
            nodeGroup *group = table->buckets[b].items[k];
            if (!ptrListAppend(list, group))
                return false;
            group->number = list->count - 1;
        }
    return true;
}
