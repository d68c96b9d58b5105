// The id space of a names object beyond the network's outputs: aliases standing for other ids, trailing ids scored
// by the caller, and group ids whose members the entries' lists name. Callers size their score, flag and mark arrays
// by the phone count, so every id at or above it is passed over rather than read or written.
#include <kve/kve_recognizer_names.h>

#include "Recognizer/Runtime/ContainerTypes.h"

namespace expand_scores {

// The target of an alias id, or NAMES_NO_ID when id is not an alias.
uint32_t aliasTarget(const nnNames &names, uint32_t id)
{
    if (names.aliasTable == nullptr || id < names.firstAliasId || id - names.firstAliasId >= names.aliasCount)
        return NAMES_NO_ID;
    return names.aliasTable[id - names.firstAliasId];
}

// Calls visit(list, group id) for every entry list that defines a group, in entry order, array A before array B:
// a list longer than the entry count holds its group id at that index.
template <typename Visit>
void forEachGroupList(const nnNames &names, Visit visit)
{
    const uint32_t n = names.entryCount;
    for (uint32_t e = 0; names.entries != nullptr && e < n; ++e) {
        const nnNamesEntry &entry = names.entries[e];
        if (entry.arrayA != nullptr && entry.countA > n)
            visit(entry.arrayA, static_cast<uint32_t>(entry.arrayA[n]));
        if (entry.arrayB != nullptr && entry.countB > n)
            visit(entry.arrayB, static_cast<uint32_t>(entry.arrayB[n]));
    }
}

// Marks id and, for an alias, its target; ids outside the marks are passed over.
void markWithTarget(const nnNames &names, uint8_t *marks, uint32_t id)
{
    if (id >= names.phoneCount)
        return;
    marks[id] = 1;
    const uint32_t target = aliasTarget(names, id);
    if (target < names.phoneCount)
        marks[target] = 1;
}

// Marks the members of every list that defines group id.
void markMembers(const nnNames &names, uint8_t *marks, uint32_t id)
{
    forEachGroupList(names, [&](const uint16_t *list, uint32_t group) {
        for (uint32_t k = 0; group == id && k < names.entryCount; ++k)
            markWithTarget(names, marks, list[k]);
    });
}

// Raises the group's score to each listed member's score that is strictly greater (a NaN never is).
void raiseGroup(float *scores, const uint16_t *list, uint32_t group, uint32_t entryCount, uint32_t phoneCount)
{
    for (uint32_t k = 0; k < entryCount; ++k) {
        const uint32_t member = list[k];
        if (member < phoneCount && scores[member] > scores[group])
            scores[group] = scores[member];
    }
}

} // namespace expand_scores

extern "C" {

uint16_t namesMarkRelated(uint16_t id, const nnNames *names, uint8_t *marks)
{
    if (marks == nullptr || names == nullptr || id >= names->phoneCount || marks[id] != 0)
        return id;
    marks[id] = 1;
    if (id < names->firstAliasId)
        return id;
    const uint32_t target = expand_scores::aliasTarget(*names, id);
    if (target != NAMES_NO_ID) {
        if (target < names->phoneCount)
            marks[target] = 1;
        return static_cast<uint16_t>(target);
    }
    if (id < static_cast<uint32_t>(names->firstAliasId) + names->aliasCount + names->trailingIdCount)
        return id;
    expand_scores::markMembers(*names, marks, id);
    return id;
}

float *nnExpandScores(float *scores, const nnNames *names, const uint8_t *wanted, const float *trailing,
                      float defaultScore)
{
    if (scores == nullptr || names == nullptr)
        return scores;
    const uint32_t phones = names->phoneCount;
    const uint32_t firstTrailing = static_cast<uint32_t>(names->firstAliasId) + names->aliasCount;
    const uint32_t firstGroup = firstTrailing + names->trailingIdCount;
    for (uint32_t id = names->firstAliasId; id < firstTrailing && id < phones; ++id) {
        const uint32_t target = expand_scores::aliasTarget(*names, id);
        if (target < phones && (wanted == nullptr || wanted[id] != 0))
            scores[id] = scores[target];
    }
    for (uint32_t id = firstTrailing; id < firstGroup && id < phones; ++id)
        scores[id] = trailing != nullptr ? trailing[id - firstTrailing] : defaultScore;
    if (phones <= firstGroup)
        return scores;
    for (uint32_t id = firstGroup; id < phones; ++id)
        scores[id] = defaultScore;
    expand_scores::forEachGroupList(*names, [&](const uint16_t *list, uint32_t group) {
        if (group < phones && (wanted == nullptr || wanted[group] != 0))
            expand_scores::raiseGroup(scores, list, group, names->entryCount, phones);
    });
    return scores;
}

} // extern "C"
