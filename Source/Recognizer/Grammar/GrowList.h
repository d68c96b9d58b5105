// Small working lists of the grammar passes, in recognizer blocks like the networks they work on.
#pragma once

#include <kve/kve_recognizer.h>

#include <cstddef>
#include <cstdint>

// A list that grows by doubling; its block goes with it. push is false without memory, the list then unchanged.
template <typename T> struct GrowList {
    T *data = nullptr;
    uint32_t count = 0;
    uint32_t capacity = 0;

    GrowList() = default;
    GrowList(const GrowList &) = delete;
    GrowList &operator=(const GrowList &) = delete;
    ~GrowList() { dbFree(data); }

    bool push(const T &value)
    {
        if (count == capacity) {
            const uint32_t grown = capacity == 0 ? 16 : capacity * 2;
            if (grown <= capacity)
                return false;
            T *moved = static_cast<T *>(dbRealloc(data, static_cast<size_t>(grown) * sizeof(T)));
            if (moved == nullptr)
                return false;
            data = moved;
            capacity = grown;
        }
        data[count++] = value;
        return true;
    }
    bool empty() const { return count == 0; }
    T &top() { return data[count - 1]; }
    void pop() { --count; }
};

// Whether value stands among the count entries of an index list.
inline bool listHas(const uint32_t *list, uint32_t count, uint32_t value)
{
    for (uint32_t k = 0; k < count; ++k)
        if (list[k] == value)
            return true;
    return false;
}
