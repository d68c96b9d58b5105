// Reading a stamp store's links: the two link forms, the free bit and the walk from a stamp to the one before it,
// shared by the store itself and the fast decoder's mark and sweep.
#pragma once

#include <kve/kve_recognizer_search.h>

#include <stdint.h>

namespace stamp_chain {

constexpr uint32_t kNarrowLimit = STAMP_NONE16;
constexpr uint16_t kIndex16 = 0x7FFF;
constexpr uint32_t kIndex32 = 0x0FFFFFFF;

inline bool isNarrow(const stampStore *store)
{
    return store->link16 != nullptr;
}

inline bool isFree(const stampStore *store, uint32_t index)
{
    return isNarrow(store) ? (store->link16[index] & STAMP_FREE16) != 0 : (store->link32[index] & STAMP_FREE32) != 0;
}

inline void markInUse(stampStore *store, uint32_t index)
{
    if (isNarrow(store))
        store->link16[index] &= static_cast<uint16_t>(~STAMP_FREE16);
    else
        store->link32[index] &= ~STAMP_FREE32;
}

// The stamp a link names, or capacity when it names none: a link outside the store ends the chain.
inline uint32_t chainStart(const stampStore *store, uint32_t link)
{
    const uint32_t index = isNarrow(store) ? link & kIndex16 : link & kIndex32;
    const bool none = isNarrow(store) ? index >= kNarrowLimit : index == STAMP_NONE32;
    return none || index >= store->capacity ? store->capacity : index;
}

// The stamp before entry index, or capacity when there is none.
inline uint32_t previousStamp(const stampStore *store, uint32_t index)
{
    return chainStart(store, isNarrow(store) ? store->link16[index] : store->link32[index]);
}

} // namespace stamp_chain
