// What the maintenance passes share with the union and comparison tools: a plain deep copy of a network, moving one
// network's contents into another record, handing a node back to a free-node pool, and appending a text to a pool.
#pragma once

#include <kve/kve_recognizer_grammar.h>

#include <kve/kve_recognizer.h>

#include <cstddef>
#include <cstdint>

namespace net_maintenance {

// A working array of the passes in a recognizer block, freed with it; ok() is false when it could not be made.
template <typename T> struct WorkArray {
    T *data = nullptr;
    uint32_t size = 0;

    WorkArray(uint32_t count, const T &fill)
    {
        data = static_cast<T *>(dbMalloc((count == 0 ? 1 : static_cast<size_t>(count)) * sizeof(T)));
        if (data == nullptr)
            return;
        size = count;
        for (uint32_t k = 0; k < count; ++k)
            data[k] = fill;
    }
    WorkArray(const WorkArray &) = delete;
    WorkArray &operator=(const WorkArray &) = delete;
    ~WorkArray() { dbFree(data); }
    bool ok() const { return data != nullptr; }
    T &operator[](uint32_t k) { return data[k]; }
    const T &operator[](uint32_t k) const { return data[k]; }
};

// A deep copy keeping every label and pool byte as it is; null without memory.
grammarNet *cloneNet(const grammarNet *net);
// Frees what net holds and gives it from's contents; from's record is freed.
void replaceNet(grammarNet *net, grammarNet *from);
// Frees the node's lists and makes it a free node (label GRAMMAR_FREE_LABEL, everything else zero).
void resetToFreeNode(grammarNode *node);
// A free node: free label, no flags, no lists.
bool isFreeNode(const grammarNode &node);
// Pushes a free node's index; false without memory (the pool unchanged).
bool pushFreeNode(grNodePool *pool, uint32_t node);
// Removes the entries equal to value (order kept), freeing an emptied list.
void dropEntries(uint32_t *&list, uint32_t &count, uint32_t value);
// Appends text (length bytes and a NUL) to the pool: its offset, or GRAMMAR_NO_NAME without memory or room.
uint32_t poolAppend(grammarNet *net, const char *text, size_t length);

} // namespace net_maintenance
