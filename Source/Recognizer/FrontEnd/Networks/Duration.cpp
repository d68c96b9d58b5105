// The phone duration model: minimum and maximum durations per phone and per phone-context sequence, kept in two
// trees whose roots are the first 2P entries. A model read from a file is checked before a walk follows its child
// indices, and the walks bound their depth by the entry count, so a broken file cannot send them out of the entry
// array or round a loop for ever.
#include "Recognizer/Runtime/ContainerTypes.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>

#include <cstring>

namespace duration_model {

// 1 when every child index lies inside the entry array and the roots of both trees are there.
bool holdsTrees(const nnDuration *m)
{
    if (m == nullptr || m->entryCount < 2u * m->phoneCount || (m->entryCount > 0 && m->entries == nullptr))
        return false;
    for (uint32_t e = 0; e < m->entryCount; e++) {
        const nnDurationEntry &entry = m->entries[e];
        if (entry.childCount > 0 && entry.children == nullptr)
            return false;
        for (uint32_t c = 0; c < entry.childCount; c++)
            if (entry.children[c] >= m->entryCount)
                return false;
    }
    return true;
}

bool phonesInside(const uint16_t *phones, uint32_t count, const nnDuration *m)
{
    for (uint32_t i = 0; i < count; i++)
        if (phones[i] >= m->phoneCount)
            return false;
    return true;
}

// Where the entry's children (ordered by phone id) hold phone: *found set and the child's position, else the place it
// would be inserted at. False when the entry's child list is broken on the way (a missing list, an index outside the
// entry array).
bool childPlace(const nnDuration *m, const nnDurationEntry &entry, uint16_t phone, uint32_t *place, bool *found)
{
    if (entry.childCount > 0 && entry.children == nullptr)
        return false;
    uint32_t lo = 0, hi = entry.childCount;
    *found = false;
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (entry.children[mid] >= m->entryCount)
            return false;
        const uint16_t id = m->entries[entry.children[mid]].phoneId;
        if (id == phone) {
            *found = true;
            lo = mid;
            break;
        }
        if (id < phone)
            lo = mid + 1;
        else
            hi = mid;
    }
    *place = lo;
    return true;
}

// The roots of both trees are there and the phones name roots.
bool pathStarts(const uint16_t *phones, uint32_t count, const nnDuration *m)
{
    if (phones == nullptr || count == 0 || m == nullptr || m->entries == nullptr || m->entryCount < 2u * m->phoneCount)
        return false;
    return phonesInside(phones, count, m);
}

// Adds an entry for phone under parent at its sorted place; false (nothing changed) on a short memory or a full
// child list.
bool addChild(nnDuration *m, uint32_t parent, uint32_t place, uint16_t phone)
{
    if (m->entries[parent].childCount == UINT16_MAX || m->entryCount == UINT32_MAX)
        return false;
    auto *children = static_cast<uint32_t *>(
        dbMalloc((static_cast<size_t>(m->entries[parent].childCount) + 1) * sizeof(uint32_t)));
    auto *entries = static_cast<nnDurationEntry *>(
        dbRealloc(m->entries, (static_cast<size_t>(m->entryCount) + 1) * sizeof(nnDurationEntry)));
    if (children == nullptr || entries == nullptr) {
        dbFree(children);
        if (entries != nullptr)
            m->entries = entries;
        return false;
    }
    m->entries = entries;
    const uint32_t index = m->entryCount++;
    entries[index] = nnDurationEntry{phone, NN_DURATION_NONE, NN_DURATION_NONE, 0, nullptr};
    nnDurationEntry &p = entries[parent];
    if (p.childCount > 0)
        std::memcpy(children, p.children, place * sizeof(uint32_t));
    children[place] = index;
    if (p.childCount > place)
        std::memcpy(children + place + 1, p.children + place, (p.childCount - place) * sizeof(uint32_t));
    dbFree(p.children);
    p.children = children;
    p.childCount++;
    return true;
}

// The averages of one entry's children's durations, sums in 32 bits and divisions truncating.
void averageChildren(nnDuration *m, nnDurationEntry &entry)
{
    uint32_t minSum = 0, maxSum = 0;
    for (uint32_t c = 0; c < entry.childCount; c++) {
        minSum += m->entries[entry.children[c]].minDuration;
        maxSum += m->entries[entry.children[c]].maxDuration;
    }
    entry.minDuration = static_cast<uint16_t>(minSum / entry.childCount);
    entry.maxDuration = static_cast<uint16_t>(maxSum / entry.childCount);
}

bool wantsAverage(const nnDurationEntry &entry)
{
    return entry.minDuration == NN_DURATION_NONE && entry.maxDuration == NN_DURATION_NONE && entry.childCount > 0;
}

// One tree walked depth first, children before their parent, on an explicit stack of at most entryCount levels.
struct Level {
    uint32_t entry;
    uint32_t next; // the next child to visit
};

void fillTree(nnDuration *m, uint32_t root, Level *stack)
{
    uint32_t depth = 0;
    stack[depth++] = Level{root, 0};
    while (depth > 0) {
        Level &top = stack[depth - 1];
        nnDurationEntry &entry = m->entries[top.entry];
        if (top.next < entry.childCount && depth < m->entryCount) {
            stack[depth] = Level{entry.children[top.next++], 0};
            depth++;
            continue;
        }
        if (wantsAverage(entry))
            averageChildren(m, entry);
        depth--;
    }
}

} // namespace duration_model

extern "C" {

nnDuration *nnDurationBuild(const nnNames *names)
{
    if (names == nullptr)
        return nullptr;
    const uint32_t phones = names->phoneCount;
    auto *model = static_cast<nnDuration *>(dbMalloc(sizeof(nnDuration)));
    auto *entries = static_cast<nnDurationEntry *>(dbMalloc((2 * phones + 1) * sizeof(nnDurationEntry)));
    if (model == nullptr || entries == nullptr) {
        dbFree(model);
        dbFree(entries);
        return nullptr;
    }
    for (uint32_t i = 0; i < 2 * phones; i++)
        entries[i] = nnDurationEntry{static_cast<uint16_t>(i % phones), NN_DURATION_NONE, NN_DURATION_NONE, 0,
                                     nullptr};
    model->namesCrc = namesCrc(names);
    model->entryCount = 2 * phones;
    model->phoneCount = static_cast<uint16_t>(phones);
    model->entries = entries;
    return model;
}

int32_t nnDurationSet(int32_t secondTree, const uint16_t *phones, uint32_t count, uint16_t minDur, uint16_t maxDur,
                      nnDuration *model)
{
    if (!duration_model::pathStarts(phones, count, model))
        return 0;
    uint32_t at = phones[0] + (secondTree != 0 ? model->phoneCount : 0u);
    for (uint32_t i = 1; i < count; i++) {
        bool found = false;
        uint32_t place = 0;
        if (!duration_model::childPlace(model, model->entries[at], phones[i], &place, &found))
            return 0;
        if (!found && !duration_model::addChild(model, at, place, phones[i]))
            return 0;
        at = model->entries[at].children[place];
    }
    model->entries[at].minDuration = minDur;
    model->entries[at].maxDuration = maxDur;
    return 1;
}

uint32_t nnDurationFind(int32_t secondTree, const uint16_t *phones, uint32_t count, const nnDuration *model)
{
    if (!duration_model::pathStarts(phones, count, model))
        return NN_DURATION_NOT_FOUND;
    uint32_t at = phones[0] + (secondTree != 0 ? model->phoneCount : 0u);
    for (uint32_t i = 1; i < count; i++) {
        bool found = false;
        uint32_t place = 0;
        if (!duration_model::childPlace(model, model->entries[at], phones[i], &place, &found) || !found)
            return NN_DURATION_NOT_FOUND;
        at = model->entries[at].children[place];
    }
    return at;
}

void nnDurationFillAverages(nnDuration *model)
{
    if (!duration_model::holdsTrees(model) || model->phoneCount == 0)
        return;
    auto *stack = static_cast<duration_model::Level *>(dbMalloc(model->entryCount * sizeof(duration_model::Level)));
    if (stack == nullptr)
        return;
    for (uint32_t root = 0; root < 2u * model->phoneCount; root++)
        duration_model::fillTree(model, root, stack);
    dbFree(stack);
}

void nnDurationFree(nnDuration *model)
{
    if (model == nullptr)
        return;
    for (uint32_t e = 0; e < model->entryCount && model->entries != nullptr; e++)
        dbFree(model->entries[e].children);
    dbFree(model->entries);
    dbFree(model);
}

} // extern "C"
