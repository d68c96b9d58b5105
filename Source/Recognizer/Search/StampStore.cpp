// The back-trace store: a pool of stamps, each naming a word, marker or state reached at a frame with its score and
// linking to the stamp before it on the same path. Stamps are never freed singly; the decoders sweep the pool from
// the links their tokens hold. A store whose capacity stays below 32767 may keep 16-bit links; it turns into the
// 32-bit form (rewriting the links the decoder holds) when it grows past them or must record a stamp's kind.
// Also the path records that a traced chain is written into.
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/StampChain.h"

#include <kve/kve_recognizer.h>

#include <cstring>

namespace stamp_store {

using namespace stamp_chain;

// The most entries a store can index: bits 0-27 of a 32-bit link, 0xFFFFFFF meaning none.
constexpr uint32_t kMaxCapacity = STAMP_NONE32;
constexpr uint32_t kKindShift = 28;
constexpr uint32_t kKindMask = 7;

// Grows a dbMalloc'd array from oldCount to newCount entries, the new ones set to fill; false (array untouched)
// without memory.
template <typename T>
bool growArray(T **array, uint32_t oldCount, uint32_t newCount, T fill)
{
    T *grown = static_cast<T *>(dbRealloc(*array, sizeof(T) * newCount));
    if (grown == nullptr)
        return false;
    for (uint32_t i = oldCount; i < newCount; ++i)
        grown[i] = fill;
    *array = grown;
    return true;
}

// A fresh dbMalloc'd array of count entries set to fill; null without memory.
template <typename T>
T *filledArray(uint32_t count, T fill)
{
    T *array = nullptr;
    return growArray(&array, 0, count, fill) ? array : nullptr;
}

// A 16-bit link as a 32-bit one: the free bit carried, the index kept, 32767 (none) becoming 0xFFFFFFF.
uint32_t widenStoreLink(uint16_t link)
{
    const uint32_t index = link & kIndex16;
    return (link & STAMP_FREE16 ? STAMP_FREE32 : 0u) | (index >= kNarrowLimit ? STAMP_NONE32 : index);
}

// A token's 16-bit link as a 32-bit one: 32767 and above are none.
uint32_t widenTokenLink(uint16_t link)
{
    return link >= kNarrowLimit ? STAMP_NONE32 : link;
}

// The 32-bit copy of one of the decoder's 16-bit link arrays, or null without memory.
uint32_t *widenedTokenLinks(const uint16_t *narrow, uint32_t count)
{
    uint32_t *wide = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t) * count));
    if (wide != nullptr) {
        for (uint32_t i = 0; i < count; ++i)
            wide[i] = widenTokenLink(narrow[i]);
    }
    return wide;
}

// Turns the store and the decoder's 16-bit link arrays into the 32-bit form together: every new array is made
// before any old one is dropped, so without memory nothing changes and false is returned.
bool widen(stampStore *store, const stampLinks *links)
{
    uint32_t *storeLinks = nullptr;
    uint32_t *stateLinks = nullptr;
    uint32_t *loopLinks = nullptr;
    bool ok = true;
    if (store->link16 != nullptr) {
        storeLinks = static_cast<uint32_t *>(dbMalloc(sizeof(uint32_t) * store->capacity));
        ok = storeLinks != nullptr;
    }
    if (ok && links != nullptr && links->state16 != nullptr && *links->state16 != nullptr) {
        stateLinks = widenedTokenLinks(*links->state16, links->stateCount);
        ok = stateLinks != nullptr;
    }
    if (ok && links != nullptr && links->loop16 != nullptr && *links->loop16 != nullptr) {
        loopLinks = widenedTokenLinks(*links->loop16, links->loopCount);
        ok = loopLinks != nullptr;
    }
    if (!ok) {
        dbFree(storeLinks);
        dbFree(stateLinks);
        dbFree(loopLinks);
        return false;
    }
    if (storeLinks != nullptr) {
        for (uint32_t i = 0; i < store->capacity; ++i)
            storeLinks[i] = widenStoreLink(store->link16[i]);
        dbFree(store->link16);
        store->link16 = nullptr;
        store->link32 = storeLinks;
    }
    if (stateLinks != nullptr) {
        dbFree(*links->state16);
        *links->state16 = nullptr;
        *links->state32 = stateLinks;
    }
    if (loopLinks != nullptr) {
        dbFree(*links->loop16);
        *links->loop16 = nullptr;
        *links->loop32 = loopLinks;
    }
    return true;
}

// The first free entry from the rover to the end, else from 0 up to the rover; capacity when there is none.
uint32_t findFreeEntry(const stampStore *store)
{
    const uint32_t start = store->rover < store->capacity ? store->rover : 0;
    for (uint32_t i = start; i < store->capacity; ++i) {
        if (isFree(store, i))
            return i;
    }
    for (uint32_t i = 0; i < start; ++i) {
        if (isFree(store, i))
            return i;
    }
    return store->capacity;
}

// Whether an empty store (no arrays) should come back in the 16-bit form: only when the decoder still holds 16-bit
// links, so that its links and the store keep one width.
bool growsNarrow(const stampLinks *links, uint32_t newCapacity)
{
    const bool narrowLinks = links != nullptr && ((links->state16 != nullptr && *links->state16 != nullptr) ||
                                                  (links->loop16 != nullptr && *links->loop16 != nullptr));
    return narrowLinks && newCapacity < kNarrowLimit;
}

// Adds growth entries (new links free); a 16-bit store that would reach 32767 entries is widened first. False, with
// the store as it was, when it may not grow further or there is no memory.
bool grow(stampStore *store, const stampLinks *links)
{
    if (store->growth == 0 || store->capacity >= kMaxCapacity)
        return false;
    const uint32_t oldCapacity = store->capacity;
    const uint32_t newCapacity =
        store->growth > kMaxCapacity - oldCapacity ? kMaxCapacity : oldCapacity + store->growth;
    if (isNarrow(store) && newCapacity >= kNarrowLimit && !widen(store, links))
        return false;
    if (!growArray(&store->id, oldCapacity, newCapacity, uint16_t{0}) ||
        !growArray(&store->score, oldCapacity, newCapacity, int16_t{0}) ||
        !growArray(&store->time, oldCapacity, newCapacity, uint16_t{0}))
        return false;
    const bool narrow = oldCapacity == 0 ? growsNarrow(links, newCapacity) : isNarrow(store);
    // New entries are free and link nowhere: every bit of their links set.
    if (narrow ? !growArray(&store->link16, oldCapacity, newCapacity, uint16_t{UINT16_MAX})
               : !growArray(&store->link32, oldCapacity, newCapacity, uint32_t{UINT32_MAX}))
        return false;
    store->capacity = newCapacity;
    return true;
}

void releaseArrays(stampStore *store)
{
    dbFree(store->id);
    dbFree(store->score);
    dbFree(store->time);
    dbFree(store->link16);
    dbFree(store->link32);
    store->id = nullptr;
    store->score = nullptr;
    store->time = nullptr;
    store->link16 = nullptr;
    store->link32 = nullptr;
}

// Frees a path record's per-entry arrays.
void releaseRecordArrays(pathRecord *record)
{
    dbFree(record->startFrame);
    dbFree(record->endFrame);
    dbFree(record->score);
    dbFree(record->stampId);
    dbFree(record->id);
    dbFree(record->name);
}

// The duplicate of a name the record owns, or null without memory.
char *copyName(const char *name)
{
    const size_t size = std::strlen(name) + 1;
    char *copy = static_cast<char *>(dbMalloc(size));
    if (copy != nullptr)
        std::memcpy(copy, name, size);
    return copy;
}

// A 16-bit store records no kind: every stamp reads as a word stamp.
uint32_t stampKind(const stampStore *store, uint32_t index)
{
    return isNarrow(store) ? uint32_t{STAMP_WORD} : (store->link32[index] >> kKindShift) & kKindMask;
}

// A 64-bit score sum saturated into 32 bits.
int32_t saturate32(int64_t value)
{
    return value > INT32_MAX ? INT32_MAX : value < INT32_MIN ? INT32_MIN : static_cast<int32_t>(value);
}

} // namespace stamp_store

extern "C" stampStore *newStampStore(uint32_t growth, uint32_t capacity, int32_t allow16)
{
    using namespace stamp_store;
    if (capacity > kMaxCapacity)
        return nullptr;
    auto *store = static_cast<stampStore *>(dbMalloc(sizeof(stampStore)));
    if (store == nullptr)
        return nullptr;
    *store = stampStore{};
    store->growth = growth;
    if (capacity == 0)
        return store;
    store->id = filledArray(capacity, uint16_t{0});
    store->score = filledArray(capacity, int16_t{0});
    store->time = filledArray(capacity, uint16_t{0});
    if (allow16 != 0 && capacity < kNarrowLimit)
        store->link16 = filledArray(capacity, uint16_t{STAMP_FREE16});
    else
        store->link32 = filledArray(capacity, uint32_t{STAMP_FREE32});
    if (store->id == nullptr || store->score == nullptr || store->time == nullptr ||
        (store->link16 == nullptr && store->link32 == nullptr)) {
        freeStampStore(store);
        return nullptr;
    }
    store->capacity = capacity;
    return store;
}

extern "C" void freeStampStore(stampStore *store)
{
    using namespace stamp_store;
    if (store == nullptr)
        return;
    releaseArrays(store);
    dbFree(store);
}

extern "C" void markStampsFree(stampStore *store)
{
    using namespace stamp_store;
    if (store == nullptr)
        return;
    for (uint32_t i = 0; i < store->capacity; ++i) {
        if (isNarrow(store))
            store->link16[i] |= STAMP_FREE16;
        else
            store->link32[i] |= STAMP_FREE32;
    }
}

extern "C" void resetStampStore(stampStore *store, int32_t release)
{
    using namespace stamp_store;
    if (store == nullptr)
        return;
    if (release != 0) {
        releaseArrays(store);
        store->capacity = 0;
    } else {
        markStampsFree(store);
    }
    store->rover = 0;
}

extern "C" void widenStampStore(stampStore *store, const stampLinks *links)
{
    using namespace stamp_store;
    if (store != nullptr)
        widen(store, links);
}

extern "C" uint32_t addStamp(stampStore *store, uint16_t id, uint16_t time, uint32_t link, int16_t score,
                             uint32_t kind, const stampLinks *links, int32_t mayGrow)
{
    using namespace stamp_store;
    if (store == nullptr)
        return STAMP_FULL;
    // Only the 32-bit form keeps a kind: a marker or state stamp must not read back as a word.
    if (kind != STAMP_WORD && store->link32 == nullptr && !widen(store, links))
        return STAMP_FULL;
    uint32_t index = findFreeEntry(store);
    if (index == store->capacity) {
        if (mayGrow == 0 || !grow(store, links))
            return STAMP_FULL;
    }
    store->id[index] = id;
    store->time[index] = time;
    store->score[index] = score;
    if (isNarrow(store))
        store->link16[index] = static_cast<uint16_t>(link & kIndex16);
    else
        store->link32[index] = (kind & kKindMask) << kKindShift | (link & kIndex32);
    store->rover = index;
    return index;
}

extern "C" pathRecord *newPathRecord(uint32_t capacity)
{
    using namespace stamp_store;
    auto *record = static_cast<pathRecord *>(dbMalloc(sizeof(pathRecord)));
    if (record == nullptr)
        return nullptr;
    *record = pathRecord{};
    record->nameOwnership = 2;
    if (pathRecordReserve(record, capacity) != 0) {
        freePathRecord(record);
        return nullptr;
    }
    return record;
}

extern "C" int32_t pathRecordReserve(pathRecord *record, uint32_t entries)
{
    using namespace stamp_store;
    if (record == nullptr)
        return -1;
    if (entries <= record->capacity)
        return 0;
    const uint32_t old = record->capacity;
    if (!growArray(&record->startFrame, old, entries, uint16_t{0}) ||
        !growArray(&record->endFrame, old, entries, uint16_t{0}) ||
        !growArray(&record->score, old, entries, int32_t{0}) ||
        !growArray(&record->stampId, old, entries, uint16_t{0}) || !growArray(&record->id, old, entries, uint16_t{0}) ||
        !growArray(&record->name, old, entries, static_cast<char *>(nullptr)))
        return -1;
    record->capacity = entries;
    return 0;
}

extern "C" pathRecord *clonePathRecord(const pathRecord *record)
{
    using namespace stamp_store;
    if (record == nullptr)
        return nullptr;
    pathRecord *copy = newPathRecord(record->capacity);
    if (copy == nullptr)
        return nullptr;
    const uint32_t count = record->count < record->capacity ? record->count : record->capacity;
    copy->count = count;
    copy->total = record->total;
    copy->nameOwnership = record->nameOwnership;
    if (count != 0) {
        std::memcpy(copy->startFrame, record->startFrame, sizeof(uint16_t) * count);
        std::memcpy(copy->endFrame, record->endFrame, sizeof(uint16_t) * count);
        std::memcpy(copy->score, record->score, sizeof(int32_t) * count);
        std::memcpy(copy->stampId, record->stampId, sizeof(uint16_t) * count);
        std::memcpy(copy->id, record->id, sizeof(uint16_t) * count);
    }
    // Names the record owns are copied too: two records freeing one name would free it twice.
    for (uint32_t i = 0; i < count; ++i) {
        const char *name = record->name[i];
        copy->name[i] = record->nameOwnership == 1 && name != nullptr ? copyName(name) : record->name[i];
        if (name != nullptr && copy->name[i] == nullptr) {
            copy->count = i;
            freePathRecord(copy);
            return nullptr;
        }
    }
    return copy;
}

extern "C" void freePathRecord(pathRecord *record)
{
    using namespace stamp_store;
    if (record == nullptr)
        return;
    if (record->nameOwnership == 1 && record->name != nullptr) {
        const uint32_t count = record->count < record->capacity ? record->count : record->capacity;
        for (uint32_t i = 0; i < count; ++i)
            dbFree(record->name[i]);
    }
    releaseRecordArrays(record);
    dbFree(record);
}

extern "C" int32_t traceStamps(const stampStore *store, uint32_t link, uint32_t wantedKinds,
                               pathRecord *const *records, const int32_t *cumulative, uint16_t finalFrame,
                               uint32_t clockBase)
{
    using namespace stamp_store;
    if (store == nullptr || records == nullptr)
        return 0;
    // Counting bounds every walk by the capacity, so a chain that loops back on itself ends.
    uint32_t counts[PATH_KINDS] = {};
    uint32_t length = 0;
    for (uint32_t i = chainStart(store, link); i < store->capacity && length < store->capacity;
         i = previousStamp(store, i), ++length) {
        const uint32_t kind = stampKind(store, i);
        if (kind < PATH_KINDS)
            ++counts[kind];
    }
    for (uint32_t k = 0; k < PATH_KINDS; ++k) {
        pathRecord *record = (wantedKinds >> k & 1u) != 0 ? records[k] : nullptr;
        if (record != nullptr && pathRecordReserve(record, counts[k] + 1) != 0)
            return -1;
    }
    // Newest first: each kind's record fills from its end; an entry ends where the next newer one of its kind starts.
    uint32_t next[PATH_KINDS];
    uint16_t endFrame[PATH_KINDS];
    for (uint32_t k = 0; k < PATH_KINDS; ++k) {
        next[k] = counts[k];
        endFrame[k] = finalFrame;
    }
    uint32_t i = chainStart(store, link);
    for (uint32_t step = 0; step < length; ++step, i = previousStamp(store, i)) {
        const uint32_t kind = stampKind(store, i);
        pathRecord *record = kind < PATH_KINDS && (wantedKinds >> kind & 1u) != 0 ? records[kind] : nullptr;
        if (record == nullptr)
            continue;
        const uint32_t entry = --next[kind];
        const int64_t score = store->score[i] + (cumulative != nullptr ? int64_t{cumulative[store->time[i]]} : 0);
        record->id[entry] = store->id[i];
        record->stampId[entry] = store->id[i];
        record->startFrame[entry] = store->time[i];
        record->endFrame[entry] = endFrame[kind];
        record->score[entry] = saturate32(score);
        endFrame[kind] = store->time[i];
    }
    for (uint32_t k = 0; k < PATH_KINDS; ++k) {
        pathRecord *record = (wantedKinds >> k & 1u) != 0 ? records[k] : nullptr;
        if (record == nullptr)
            continue;
        record->count = counts[k];
        const int64_t last = counts[k] != 0 ? record->score[counts[k] - 1] : 0;
        record->total = saturate32(last + clockBase);
        for (uint32_t e = counts[k]; e-- > 1;)
            record->score[e] = saturate32(int64_t{record->score[e]} - record->score[e - 1]);
    }
    return 0;
}

extern "C" stampLinks fastSearchLinks(fastSearch *search)
{
    using namespace stamp_store;
    stampLinks links{};
    if (search == nullptr)
        return links;
    links.state16 = &search->link16;
    links.state32 = &search->link32;
    links.loop16 = &search->loopLink16;
    links.loop32 = &search->loopLink32;
    if (search->net != nullptr) {
        links.stateCount = search->net->S;
        links.loopCount = search->net->nLoopStates;
    }
    return links;
}
