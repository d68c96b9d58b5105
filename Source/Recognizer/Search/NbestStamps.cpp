// The N-best decoder's stamp store: the back-trace store with a path hash per stamp. The hash-free part of the record
// is run by the back-trace store's own calls through a view of it; this file keeps the hashes beside it and widens
// every token layer of the decoder when the store turns 32-bit.
#include "Recognizer/Search/Nbest.h"
#include "Recognizer/Search/Search.h"
#include "Recognizer/Search/StampChain.h"

#include <kve/kve_recognizer.h>

namespace nbest_stamps {
namespace {

// The store as a plain back-trace store over the same arrays.
stampStore viewOf(const nbestStampStore *store)
{
    return {store->capacity, store->growth, store->rover, store->id, store->score, store->time, store->link16,
            store->link32};
}

// Takes back what a call on the view changed (arrays may have moved, grown or been freed).
void takeBack(nbestStampStore *store, const stampStore &view)
{
    store->capacity = view.capacity;
    store->rover = view.rover;
    store->id = view.id;
    store->score = view.score;
    store->time = view.time;
    store->link16 = view.link16;
    store->link32 = view.link32;
}

// The next path hash: a word marker m folds into h as (7919 h + m + 1) mod 2^16.
inline uint16_t foldWord(uint16_t h, uint16_t m)
{
    return static_cast<uint16_t>(7919u * h + m + 1u);
}

// The hash of the stamp a link names, 0 when it names none.
uint16_t hashAt(const nbestStampStore *store, const stampStore &view, uint32_t link)
{
    const uint32_t i = stamp_chain::chainStart(&view, link);
    return i < view.capacity ? store->hash[i] : uint16_t{0};
}

// Grows the hash array to entries, the new ones 0; false without memory.
bool growHashes(nbestStampStore *store, uint32_t entries)
{
    auto *grown = static_cast<uint16_t *>(dbRealloc(store->hash, sizeof(uint16_t) * entries));
    if (grown == nullptr)
        return false;
    for (uint32_t i = store->capacity; i < entries; ++i)
        grown[i] = 0;
    store->hash = grown;
    return true;
}

// The token links of layers 1 and up in the 32-bit form, once the store and layer 0 have turned: an empty view
// widens nothing but the links it is given.
void widenOtherLayers(const stampLinks *layers, uint32_t layerCount)
{
    stampStore none{};
    for (uint32_t k = 1; k < layerCount; ++k)
        widenStampStore(&none, &layers[k]);
}

} // namespace

extern "C" nbestStampStore *newNbestStampStore(uint32_t growth, uint32_t capacity, int32_t allow16)
{
    stampStore *plain = newStampStore(growth, capacity, allow16);
    if (plain == nullptr)
        return nullptr;
    auto *store = static_cast<nbestStampStore *>(dbMalloc(sizeof(nbestStampStore)));
    if (store == nullptr) {
        freeStampStore(plain);
        return nullptr;
    }
    *store = nbestStampStore{};
    store->growth = growth;
    takeBack(store, *plain);
    dbFree(plain);
    store->capacity = 0;
    if (capacity != 0 && !growHashes(store, capacity)) {
        freeNbestStampStore(store);
        return nullptr;
    }
    store->capacity = capacity;
    return store;
}

extern "C" void freeNbestStampStore(nbestStampStore *store)
{
    if (store == nullptr)
        return;
    dbFree(store->id);
    dbFree(store->hash);
    dbFree(store->score);
    dbFree(store->time);
    dbFree(store->link16);
    dbFree(store->link32);
    dbFree(store);
}

extern "C" void markNbestStampsFree(nbestStampStore *store)
{
    if (store == nullptr)
        return;
    stampStore view = viewOf(store);
    markStampsFree(&view);
}

extern "C" void resetNbestStampStore(nbestStampStore *store, int32_t release)
{
    if (store == nullptr)
        return;
    stampStore view = viewOf(store);
    resetStampStore(&view, release);
    takeBack(store, view);
    if (release != 0) {
        dbFree(store->hash);
        store->hash = nullptr;
    }
}

extern "C" uint32_t addNbestStamp(nbestStampStore *store, uint16_t id, uint16_t time, uint32_t link, int16_t score,
                                  uint32_t kind, const stampLinks *layers, uint32_t layerCount)
{
    if (store == nullptr)
        return STAMP_FULL;
    stampStore view = viewOf(store);
    const uint16_t previous = hashAt(store, view, link);
    const stampLinks *first = layers != nullptr && layerCount != 0 ? &layers[0] : nullptr;
    const bool narrowLinks = first != nullptr && first->state16 != nullptr && *first->state16 != nullptr;
    const bool wasNarrow = view.link16 != nullptr || (view.capacity == 0 && narrowLinks);
    uint32_t index = addStamp(&view, id, time, link, score, kind, first, 0);
    takeBack(store, view);
    if (index == STAMP_FULL && !(kind != STAMP_WORD && view.link16 != nullptr)) {
        // Full: the hashes grow first, so that a grown store never has fewer hashes than entries.
        const uint32_t room = view.capacity + view.growth;
        if (room > view.capacity && growHashes(store, room)) {
            index = addStamp(&view, id, time, link, score, kind, first, 1);
            takeBack(store, view);
        }
    }
    if (wasNarrow && store->link32 != nullptr)
        widenOtherLayers(layers, layerCount);
    if (index == STAMP_FULL)
        return STAMP_FULL;
    store->hash[index] = kind == STAMP_WORD ? foldWord(previous, id) : previous;
    return index;
}

extern "C" int32_t traceNbestStamps(const nbestStampStore *store, uint32_t link, uint32_t wantedKinds,
                                    pathRecord *const *records, const int32_t *cumulative, uint16_t finalFrame,
                                    uint32_t clockBase)
{
    if (store == nullptr)
        return 0;
    const stampStore view = viewOf(store);
    return traceStamps(&view, link, wantedKinds, records, cumulative, finalFrame, clockBase);
}

} // namespace nbest_stamps
