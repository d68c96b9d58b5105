// Cutting an acoustic model down to what an enrolled word's search uses: the names objects keep the units the
// networks (and any further users) refer to and the phones that use them, renumbered in their old order; the
// compact networks keep their hidden layer and the output rows of the kept units; the duration model keeps the
// entries of the kept units. The inputs are only read: the caller rebinds its networks' outputs by unit name and
// stamps them with the pruned objects' checksums.
#include "Recognizer/None.h"
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Search/SearchArcs.h"
#include "Recognizer/Speaker/Speaker.h"
#include "Recognizer/Speaker/SpeakerRecords.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_cnn.h>
#include <kve/kve_recognizer_names.h>
#include <kve/kve_recognizer_network_tools.h>
#include <kve/kve_recognizer_search.h>
#include <kve/kve_speaker.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <vector>

namespace SpeakerPrune {

using speaker_records::listHolds;

// The NUL-terminated text at offset inside a pool, or null when it does not end inside the pool.
const char *poolText(const uint8_t *pool, uint32_t length, int64_t offset)
{
    if (pool == nullptr || offset < 0 || offset >= int64_t(length))
        return nullptr;
    if (std::memchr(pool + offset, 0, length - size_t(offset)) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(pool + offset);
}

const char *unitName(const nnNames &n, uint32_t unit)
{
    if (unit >= n.phoneCount || n.phoneValues == nullptr)
        return nullptr;
    return poolText(n.textB, n.textBLength, n.phoneValues[unit]);
}

// The first unit of n named name, or n's unit count when none is. Names are compared in the pool, stopping at
// the first difference, so a search over many units reads little more than their first bytes.
uint32_t findUnit(const nnNames &n, const char *name)
{
    const size_t bytes = std::strlen(name) + 1;
    for (uint32_t u = 0; n.phoneValues != nullptr && n.textB != nullptr && u < n.phoneCount; ++u) {
        const int64_t offset = n.phoneValues[u];
        if (offset < 0 || offset >= int64_t(n.textBLength) || n.textBLength - uint64_t(offset) < bytes)
            continue;
        if (n.textB[offset] == uint8_t(name[0]) && std::memcmp(n.textB + offset, name, bytes) == 0)
            return u;
    }
    return n.phoneCount;
}

// One flag per item, in a block shared by every names object of a call.
struct Flags {
    uint8_t *flag = nullptr;
    uint32_t count = 0;
    uint32_t size() const { return count; }
    uint8_t *data() const { return flag; }
    uint8_t &operator[](uint32_t i) const { return flag[i]; }
};

// What is kept of one names object: a flag per unit and per phone entry.
struct Keep {
    Flags unit;
    Flags phone;
};

void keepUnit(Keep &keep, uint32_t unit)
{
    if (unit < keep.unit.size())
        keep.unit[unit] = 1;
}

// The state's output inside its names object: block and local unit, false when the network has no such model.
bool stateUnit(const searchfC &net, uint32_t state, uint32_t *block, uint32_t *unit)
{
    if (net.stateModel == nullptr || net.models == nullptr || state >= net.S || net.stateModel[state] >= net.nModels)
        return false;
    const uint32_t output = net.models[net.stateModel[state]].output;
    *block = findNamesBlock(&net, output);
    const uint32_t start = net.blockStart != nullptr && *block < net.NNN ? net.blockStart[*block] : 0u;
    *unit = output - start;
    return output >= start;
}

// Marks the units of every model of the network; false when one lies beyond its names objects (units are numbered
// from 0, so the unit count itself is beyond).
bool markModels(const searchfC &net, nnNames *const *names, uint32_t numNames, Keep *keep)
{
    for (uint32_t m = 0; net.models != nullptr && m < net.nModels; ++m) {
        const uint32_t output = net.models[m].output;
        const uint32_t k = findNamesBlock(&net, output);
        const uint32_t start = net.blockStart != nullptr && k < net.NNN ? net.blockStart[k] : 0u;
        if (k >= numNames || names[k] == nullptr || output < start || output - start >= names[k]->phoneCount)
            return false;
        keepUnit(keep[k], output - start);
    }
    return true;
}

void markPhone(nnNames *const *names, uint32_t from, uint32_t phone, uint32_t to, Keep *keep)
{
    const uint32_t same = samePhoneName(names, from, phone, to);
    if (same < keep[to].phone.size())
        keep[to].phone[same] = 1;
}

// An arc between models of two names objects joins a phone of each: the phone of the same name is kept on the other
// side, so that the context the arc crosses still exists there.
void markCrossing(const searchfC &net, nnNames *const *names, uint32_t numNames, uint32_t from, uint32_t to,
                  Keep *keep)
{
    uint32_t blockA = 0, unitA = 0, blockB = 0, unitB = 0;
    if (!stateUnit(net, from, &blockA, &unitA) || !stateUnit(net, to, &blockB, &unitB) || blockA == blockB ||
        blockA >= numNames || blockB >= numNames || names[blockA] == nullptr || names[blockB] == nullptr)
        return;
    const uint32_t phoneA = findPhoneOfState(names[blockA], unitA);
    const uint32_t phoneB = findPhoneOfState(names[blockB], unitB);
    if (phoneA == kNone32 || phoneB == kNone32)
        return;
    markPhone(names, blockA, phoneA, blockB, keep);
    markPhone(names, blockB, phoneB, blockA, keep);
}

void markArcs(const searchfC &net, nnNames *const *names, uint32_t numNames, Keep *keep)
{
    if (net.succCount == nullptr || net.predCount == nullptr || net.arcStart == nullptr)
        return;
    for (uint32_t s = 0; s < net.S; ++s) {
        if (net.succCount[s] == SEARCH_CHAIN) {
            if (s > 0)
                markCrossing(net, names, numNames, s, s - 1, keep);
            continue;
        }
        const uint64_t first = search_arcs::firstSuccessor(&net, s);
        for (uint32_t i = 0; net.arcs != nullptr && i < net.succCount[s] && first + i < net.nArcs; ++i)
            if (net.arcs[first + i] < net.S)
                markCrossing(net, names, numNames, s, net.arcs[first + i], keep);
    }
}

// The units coded from offset on: a lead-in of bytes with bit 7 set, then one- or two-byte units while bit 7 of a
// unit's first byte says another follows.
void markCoded(const uint8_t *stream, uint32_t length, uint32_t offset, Keep &keep)
{
    uint32_t at = offset;
    while (at < length && (stream[at] & 0x80u) != 0)
        ++at;
    while (at < length) {
        const uint8_t lead = stream[at];
        uint32_t unit = lead & 0x3Fu;
        if ((lead & 0x40u) != 0) {
            if (at + 1 >= length)
                return;
            unit = (unit << 8) | stream[at + 1];
            at += 2;
        } else {
            at += 1;
        }
        keepUnit(keep, unit);
        if ((lead & 0x80u) == 0)
            return;
    }
}

void markUsers(const uint16_t *const *entryLists, uint32_t numEntryLists, const pruneCodedList *codedLists,
               uint32_t numCodedLists, const pruneRangeList *rangeLists, uint32_t numRangeLists,
               const prunePairList *pairLists, uint32_t numPairLists, Keep &keep)
{
    for (uint32_t l = 0; rangeLists != nullptr && l < numRangeLists; ++l) {
        const pruneRangeList &list = rangeLists[l];
        for (uint32_t i = 0; list.items != nullptr && list.units != nullptr && i < list.numItems; ++i)
            for (uint64_t u = list.items[i].start;
                 u < uint64_t(list.items[i].start) + list.items[i].count && u < list.numUnits; ++u)
                keepUnit(keep, list.units[u]);
    }
    for (uint32_t l = 0; pairLists != nullptr && l < numPairLists; ++l)
        for (uint32_t i = 0; pairLists[l].entries != nullptr && i < pairLists[l].numEntries; ++i)
            keepUnit(keep, pairLists[l].entries[i][2]);
    for (uint32_t l = 0; entryLists != nullptr && l < numEntryLists; ++l)
        if (entryLists[l] != nullptr)
            keepUnit(keep, entryLists[l][1]);
    for (uint32_t l = 0; codedLists != nullptr && l < numCodedLists; ++l) {
        const pruneCodedList &list = codedLists[l];
        for (uint32_t i = 0; list.items != nullptr && list.stream != nullptr && i < list.numItems; ++i)
            markCoded(list.stream, list.streamLength, list.items[i] & 0xFFFFFFu, keep);
    }
}

// The unit the pause phone must keep so that a pruned search can still start and end in silence: the first unit of
// its context table, else its context-independent unit, else the first unit of its left (or right) map that differs
// from the context-independent one. kNone32 when it has none.
uint32_t pauseUnit(const nnNames &n)
{
    if (n.extraValue >= n.entryCount)
        return kNone32;
    const nnNamesEntry &e = n.entries[n.extraValue];
    for (uint32_t i = 0; e.arrayT != nullptr && i < e.countT; ++i)
        if (e.arrayT[i] != kNone16 && e.arrayT[i] < n.phoneCount)
            return e.arrayT[i];
    if (e.value0 < n.phoneCount)
        return e.value0;
    const bool left = e.countA > 0 && e.arrayA != nullptr;
    const uint16_t *map = left ? e.arrayA : e.arrayB;
    const uint32_t count = left ? e.countA : (e.arrayB != nullptr ? e.countB : 0u);
    for (uint32_t i = 0; i < count; ++i)
        if (map[i] != e.value0 && map[i] < n.phoneCount)
            return map[i];
    return kNone32;
}

inline bool anyKept(const uint16_t *list, uint32_t count, const Flags &unitKept)
{
    if (list == nullptr)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (list[i] < unitKept.size() && unitKept[list[i]] != 0)
            return true;
    return false;
}

// Old index to new index for the kept ones, kNone16 for the others; the count of kept ones.
uint32_t renumber(const uint8_t *kept, uint32_t count, uint16_t *index)
{
    uint32_t next = 0;
    for (uint32_t i = 0; i < count; ++i)
        index[i] = kept[i] != 0 ? uint16_t(next++) : kNone16;
    return next;
}

// An index map of old to new positions.
struct Renumbered {
    const uint16_t *index;
    uint32_t count;
    uint16_t operator[](uint32_t old) const { return old < count ? index[old] : kNone16; }
};

uint16_t *newArray(uint32_t count)
{
    if (count == 0)
        return nullptr;
    auto *a = static_cast<uint16_t *>(dbMalloc(count * sizeof(uint16_t)));
    for (uint32_t i = 0; a != nullptr && i < count; ++i)
        a[i] = kNone16;
    return a;
}

uint32_t nameBytes(const char *name)
{
    return uint32_t(name != nullptr ? std::strlen(name) : 0u) + 1u;
}

// Appends a name to a pool sized for it and returns its offset.
int32_t appendName(uint8_t *pool, uint32_t *used, const char *name)
{
    const auto offset = int32_t(*used);
    const uint32_t bytes = nameBytes(name);
    if (bytes > 1)
        std::memcpy(pool + *used, name, bytes - 1);
    pool[*used + bytes - 1] = 0;
    *used += bytes;
    return offset;
}

// A map rebuilt over the kept phones: one slot per new phone (plus the spare slot that triphone names carry past
// the phones), the old units translated at the new positions of their phones.
bool rebuildMap(const uint16_t *old, uint32_t oldCount, uint32_t phones, const Renumbered &phoneIndex,
                const Renumbered &unitIndex, uint32_t newPhones, bool spare, uint16_t **out,
                uint16_t *outCount)
{
    *out = nullptr;
    *outCount = 0;
    if (oldCount == 0 || old == nullptr)
        return true;
    const uint32_t count = newPhones + (spare ? 1u : 0u);
    *out = newArray(count);
    if (*out == nullptr && count > 0)
        return false;
    *outCount = uint16_t(count);
    for (uint32_t j = 0; j < oldCount && j < phones; ++j)
        if (phoneIndex[j] != kNone16)
            (*out)[phoneIndex[j]] = unitIndex[old[j]];
    if (spare)
        (*out)[newPhones] = unitIndex[old[phones]];
    return true;
}

// Rebuilds one phone entry over the kept phones and units.
bool rebuildEntry(const nnNames &n, const nnNamesEntry &e, bool triphone, const Renumbered &phoneIndex,
                  const Renumbered &unitIndex, uint32_t newPhones, int32_t nameOffset, nnNamesEntry &out,
                  uint32_t *spareMaps)
{
    const uint32_t N = n.entryCount;
    out = e;
    out.arrayA = out.arrayB = out.arrayT = nullptr;
    out.countT = 0;
    out.nameOffset = nameOffset;
    out.value0 = unitIndex[e.value0];
    const bool spareA = triphone && e.countA > N, spareB = triphone && e.countB > N;
    *spareMaps += (spareA && e.arrayA != nullptr ? 1u : 0u) + (spareB && e.arrayB != nullptr ? 1u : 0u);
    if (!rebuildMap(e.arrayA, e.countA, N, phoneIndex, unitIndex, newPhones, spareA, &out.arrayA, &out.countA) ||
        !rebuildMap(e.arrayB, e.countB, N, phoneIndex, unitIndex, newPhones, spareB, &out.arrayB, &out.countB))
        return false;
    const uint32_t states = e.entryType > 0 ? uint32_t(e.entryType) : 0u;
    if (states == 0)
        return true;
    const uint64_t size = uint64_t(states) * newPhones * newPhones;
    if (size > UINT32_MAX / sizeof(uint16_t))
        return false;
    out.countT = uint32_t(size);
    out.arrayT = newArray(out.countT);
    if (out.arrayT == nullptr && out.countT > 0)
        return false;
    const uint64_t square = uint64_t(N) * N;
    for (uint32_t s = 0; s < states; ++s)
        for (uint32_t l = 0; l < N; ++l)
            for (uint32_t r = 0; r < N && phoneIndex[l] != kNone16; ++r) {
                const uint64_t at = s * square + uint64_t(l) * N + r;
                if (phoneIndex[r] == kNone16 || e.arrayT == nullptr || at >= e.countT)
                    continue;
                out.arrayT[s * newPhones * newPhones + phoneIndex[l] * newPhones + phoneIndex[r]] =
                    unitIndex[e.arrayT[at]];
            }
    return true;
}

void freeEntries(nnNamesEntry *entries, uint32_t count)
{
    for (uint32_t i = 0; entries != nullptr && i < count; ++i) {
        dbFree(entries[i].arrayA);
        dbFree(entries[i].arrayB);
        dbFree(entries[i].arrayT);
    }
    dbFree(entries);
}

nnNames *unprunable()
{
    std::fprintf(stderr, "ERROR!\n");
    return nullptr;
}

// The units a pruned object keeps whatever its users ask: the pause phone's unit, the trailing units, and the unit
// each kept alias stands for. The pause unit, kNone32 when the pause phone has none.
uint32_t keepRequiredUnits(const nnNames &n, Keep &keep)
{
    const uint32_t R = n.firstAliasId, M = n.aliasCount, X = n.trailingIdCount;
    const uint32_t pause = pauseUnit(n);
    keepUnit(keep, pause);
    for (uint32_t u = R + M; u < R + M + X; ++u)
        keepUnit(keep, u);
    for (uint32_t i = 0; i < M; ++i)
        if (R + i < keep.unit.size() && keep.unit[R + i] != 0)
            keepUnit(keep, n.aliasTable[i]);
    return pause;
}

// Keeps every phone that uses a kept unit. False (said) when the object cannot lose the phones it would: triphone
// names (maps longer than the phone count) that drop a phone with a context table, which cannot be rebuilt, or a
// pause phone with no unit to start and end in.
bool keepPhones(const nnNames &n, Keep &keep, uint32_t pause, bool &triphone)
{
    const uint32_t N = n.entryCount;
    bool droppedTable = false;
    triphone = false;
    for (uint32_t p = 0; p < N; ++p) {
        const nnNamesEntry &e = n.entries[p];
        triphone = triphone || e.countA > N || e.countB > N;
        if (keep.phone[p] == 0 && ((e.value0 < n.phoneCount && keep.unit[e.value0] != 0) ||
                                   anyKept(e.arrayA, e.countA, keep.unit) || anyKept(e.arrayB, e.countB, keep.unit) ||
                                   anyKept(e.arrayT, e.countT, keep.unit)))
            keep.phone[p] = 1;
        droppedTable = droppedTable || (keep.phone[p] == 0 && e.countT > 0 && e.arrayT != nullptr);
    }
    if (triphone && droppedTable) {
        std::fprintf(stderr, "maxmodels not implemented with triphone names!\n");
        return false;
    }
    if (pause == kNone32 || keep.phone[n.extraValue] == 0) {
        std::fprintf(stderr, "can't find any states with silence category\n");
        return false;
    }
    return true;
}

// How the kept items of one names object are numbered and counted in its pruned copy.
struct Plan {
    uint32_t pause = kNone32;
    bool triphone = false;
    const uint16_t *tempIndex = nullptr; // new number of each temporary phone, kNone16 when dropped
    Renumbered phoneIndex{nullptr, 0};
    Renumbered unitIndex{nullptr, 0};
    uint32_t newPhones = 0, newTemps = 0, newUnits = 0;
    uint32_t keptOutputs = 0, newExtra = 0, newSpecial = 0;
    uint32_t lengthA = 0, lengthB = 0; // bytes of the two name pools
};

// Numbers the kept phones, temporary phones and units in their old order, in one block, and sizes the name pools.
// False when nothing would be left.
bool planPruned(const nnNames &n, const Keep &keep, uint16_t *numbers, Plan &plan)
{
    const uint32_t N = n.entryCount, T = n.mapCount, U = n.phoneCount;
    const uint32_t R = n.firstAliasId, M = n.aliasCount, X = n.trailingIdCount;
    for (uint32_t t = 0; t < T; ++t)
        numbers[N + t] = n.maps[t].first < N && keep.phone[n.maps[t].first] != 0 ? 0u : kNone16;
    plan.newPhones = renumber(keep.phone.data(), N, numbers);
    for (uint32_t t = 0; t < T; ++t)
        numbers[N + t] = numbers[N + t] == kNone16 ? kNone16 : uint16_t(plan.newTemps++);
    plan.newUnits = renumber(keep.unit.data(), U, numbers + N + T);
    plan.tempIndex = numbers + N;
    plan.phoneIndex = Renumbered{numbers, N};
    plan.unitIndex = Renumbered{numbers + N + T, U};
    if (plan.newPhones == 0 || plan.newUnits == 0)
        return false;
    for (uint32_t u = 0; u < R + M + X && u < U; ++u)
        (u < R ? plan.keptOutputs : u < R + M ? plan.newExtra : plan.newSpecial) += keep.unit[u];
    for (uint32_t p = 0; p < N; ++p)
        if (plan.phoneIndex[p] != kNone16)
            plan.lengthA += nameBytes(poolText(n.textA, n.textALength, n.entries[p].nameOffset));
    for (uint32_t t = 0; t < T; ++t)
        if (plan.tempIndex[t] != kNone16)
            plan.lengthA += nameBytes(poolText(n.textA, n.textALength, n.maps[t].value));
    for (uint32_t u = 0; u < U; ++u)
        if (plan.unitIndex[u] != kNone16)
            plan.lengthB += nameBytes(unitName(n, u));
    return true;
}

// The pruned object's record and arrays, sized by the plan, with its counts set; null when one cannot be had.
nnNames *allocatePruned(const nnNames &n, const Plan &plan)
{
    auto *out = static_cast<nnNames *>(dbMalloc(sizeof(nnNames)));
    if (out == nullptr)
        return nullptr;
    std::memset(out, 0, sizeof(nnNames));
    out->entries = static_cast<nnNamesEntry *>(dbMalloc(plan.newPhones * sizeof(nnNamesEntry)));
    if (out->entries != nullptr) {
        std::memset(out->entries, 0, plan.newPhones * sizeof(nnNamesEntry));
        out->entryCount = uint16_t(plan.newPhones);
    }
    out->maps =
        static_cast<nnNamesMap *>(plan.newTemps > 0 ? dbMalloc(plan.newTemps * sizeof(nnNamesMap)) : nullptr);
    out->mapCount = out->maps != nullptr ? uint16_t(plan.newTemps) : 0u;
    out->textA = static_cast<uint8_t *>(dbMalloc(plan.lengthA));
    out->textB = static_cast<uint8_t *>(dbMalloc(plan.lengthB));
    out->phoneValues = static_cast<int32_t *>(dbMalloc(plan.newUnits * sizeof(int32_t)));
    out->aliasTable = newArray(plan.newExtra);
    if (out->entries == nullptr || (out->maps == nullptr && plan.newTemps != 0) || out->textA == nullptr ||
        out->textB == nullptr || out->phoneValues == nullptr || (out->aliasTable == nullptr && plan.newExtra != 0)) {
        namesFree(out);
        return nullptr;
    }
    out->textALength = plan.lengthA;
    out->textBLength = plan.lengthB;
    out->phoneCount = uint16_t(plan.newUnits);
    out->aliasCount = uint16_t(plan.newExtra);
    out->trailingIdCount = uint16_t(plan.newSpecial);
    out->extraValue = plan.phoneIndex[n.extraValue];
    return out;
}

// The kept phone entries over the kept phones and units, their names appended to the first pool; counts the spare
// map slots of triphone names. False when an entry cannot be rebuilt.
bool fillEntries(const nnNames &n, const Plan &plan, nnNames &out, uint32_t *usedA, uint32_t *spareMaps)
{
    bool ok = true;
    for (uint32_t p = 0; p < n.entryCount && ok; ++p) {
        if (plan.phoneIndex[p] == kNone16)
            continue;
        const nnNamesEntry &e = n.entries[p];
        const int32_t offset = appendName(out.textA, usedA, poolText(n.textA, n.textALength, e.nameOffset));
        ok = rebuildEntry(n, e, plan.triphone, plan.phoneIndex, plan.unitIndex, plan.newPhones, offset,
                          out.entries[plan.phoneIndex[p]], spareMaps);
    }
    // A pause phone whose table lost every unit still needs one to start and end in.
    nnNamesEntry &pauseEntry = out.entries[plan.phoneIndex[n.extraValue]];
    if (ok && pauseEntry.countT > 0) {
        bool empty = true;
        for (uint32_t i = 0; i < pauseEntry.countT; ++i)
            empty = empty && pauseEntry.arrayT[i] == kNone16;
        if (empty)
            pauseEntry.arrayT[0] = plan.unitIndex[plan.pause];
    }
    return ok;
}

// The kept temporary phones, their names after the phones' in the first pool, and the kept units' names in the
// second pool.
void fillMapsAndUnits(const nnNames &n, const Plan &plan, nnNames &out, uint32_t *usedA)
{
    for (uint32_t t = 0; t < n.mapCount; ++t) {
        if (plan.tempIndex[t] == kNone16)
            continue;
        nnNamesMap &to = out.maps[plan.tempIndex[t]];
        to = n.maps[t];
        to.value = appendName(out.textA, usedA, poolText(n.textA, n.textALength, n.maps[t].value));
        to.first = plan.phoneIndex[n.maps[t].first];
    }
    uint32_t usedB = 0;
    for (uint32_t u = 0; u < n.phoneCount; ++u)
        if (plan.unitIndex[u] != kNone16)
            out.phoneValues[plan.unitIndex[u]] = appendName(out.textB, &usedB, unitName(n, u));
}

// The kept aliases, each standing for its unit's new number; false when one stands for a unit not kept.
bool fillAliases(const nnNames &n, const Plan &plan, nnNames &out)
{
    bool ok = true;
    for (uint32_t i = 0; i < n.aliasCount; ++i) {
        const uint16_t at = plan.unitIndex[n.firstAliasId + i];
        if (at == kNone16)
            continue;
        out.aliasTable[at - plan.keptOutputs] = plan.unitIndex[n.aliasTable[i]];
        ok = ok && out.aliasTable[at - plan.keptOutputs] != kNone16;
    }
    return ok;
}

// The pruned copy of one names object, or null (with its messages) when it cannot be pruned.
nnNames *buildPruned(const nnNames &n, Keep &keep, uint16_t *numbers)
{
    if (namesValid(&n) == 0)
        return unprunable();
    Plan plan;
    plan.pause = keepRequiredUnits(n, keep);
    if (!keepPhones(n, keep, plan.pause, plan.triphone) || !planPruned(n, keep, numbers, plan))
        return unprunable();
    nnNames *out = allocatePruned(n, plan);
    if (out == nullptr)
        return unprunable();
    uint32_t usedA = 0, spareMaps = 0;
    bool ok = fillEntries(n, plan, *out, &usedA, &spareMaps);
    fillMapsAndUnits(n, plan, *out, &usedA);
    ok = fillAliases(n, plan, *out) && ok;
    // Triphone names give up an output for each spare slot; more spare slots than outputs leave no valid count.
    const uint32_t outputs = plan.newUnits - plan.newExtra - plan.newSpecial;
    ok = ok && spareMaps <= outputs;
    out->firstAliasId = ok ? uint16_t(outputs - spareMaps) : 0u;
    if (!ok) {
        namesFree(out);
        return unprunable();
    }
    return out;
}

// ---- compact networks ----

// The container's rows are there for its sizes: tables, one scale per row, the hidden and output weights.
template <typename Net>
bool holdsRows(const Net &net)
{
    const uint64_t s0 = net.sizes[0], s1 = net.sizes[1], s2 = net.sizes[2];
    return (net.tableLength == 0 || (net.sigmoidTable != nullptr && net.logSigmoidTable != nullptr)) &&
           net.scaleCount == s1 + s2 && net.rowScales != nullptr && net.weights != nullptr &&
           net.weightCount >= s1 * s0 + s2 * s1;
}

template <typename T>
T *copyOf(const T *from, size_t count)
{
    if (count == 0)
        return nullptr;
    auto *to = static_cast<T *>(dbMalloc(count * sizeof(T)));
    if (to != nullptr)
        std::memcpy(to, from, count * sizeof(T));
    return to;
}

template <typename Net>
void freeNet(Net *net)
{
    if (net == nullptr)
        return;
    dbFree(net->sigmoidTable);
    dbFree(net->logSigmoidTable);
    dbFree(net->rowScales);
    dbFree(net->weights);
    dbFree(net);
}

// The output rows of the container in the order of newNames' outputs, each found by its unit name among oldNames'
// units; the hidden layer as it was.
template <typename Net>
Net *pruneRows(const Net *net, const nnNames *oldNames, const nnNames *newNames)
{
    if (net == nullptr || oldNames == nullptr || newNames == nullptr || net->sizes[2] != oldNames->firstAliasId ||
        !holdsRows(*net))
        return nullptr;
    using Weight = typename std::remove_pointer<decltype(net->weights)>::type;
    const uint32_t s0 = net->sizes[0], s1 = net->sizes[1], s2 = net->sizes[2];
    const uint32_t outputs = newNames->firstAliasId;
    if (uint64_t(s1) * s0 + uint64_t(outputs) * s1 > UINT32_MAX || s1 + outputs > UINT16_MAX)
        return nullptr;
    auto *out = static_cast<Net *>(dbMalloc(sizeof(Net)));
    if (out == nullptr)
        return nullptr;
    *out = *net;
    out->sizes[2] = uint16_t(outputs);
    out->scaleCount = uint16_t(s1 + outputs);
    out->weightCount = s1 * s0 + outputs * s1;
    out->sigmoidTable = copyOf(net->sigmoidTable, net->tableLength);
    out->logSigmoidTable = copyOf(net->logSigmoidTable, net->tableLength);
    out->rowScales = static_cast<int16_t *>(dbMalloc((s1 + outputs) * sizeof(int16_t)));
    out->weights = static_cast<Weight *>(dbMalloc(size_t(out->weightCount) * sizeof(Weight)));
    if ((net->tableLength > 0 && (out->sigmoidTable == nullptr || out->logSigmoidTable == nullptr)) ||
        out->rowScales == nullptr || out->weights == nullptr) {
        freeNet(out);
        return nullptr;
    }
    std::memcpy(out->rowScales, net->rowScales, s1 * sizeof(int16_t));
    std::memcpy(out->weights, net->weights, size_t(s1) * s0 * sizeof(Weight));
    for (uint32_t i = 0; i < outputs; ++i) {
        const char *name = unitName(*newNames, i);
        const uint32_t row = name != nullptr ? findUnit(*oldNames, name) : oldNames->phoneCount;
        // Only a row the container has can be carried over: a name matched among the extra or special units is
        // as missing as one not found at all.
        if (row >= s2) {
            std::fprintf(stderr, "Category not found\n");
            freeNet(out);
            return nullptr;
        }
        out->rowScales[s1 + i] = net->rowScales[s1 + row];
        std::memcpy(out->weights + size_t(s1) * s0 + size_t(i) * s1, net->weights + size_t(s1) * s0 + size_t(row) * s1,
                    s1 * sizeof(Weight));
    }
    return out;
}

// ---- duration model ----

// Carries the entries below one old entry over to the new model, along the path whose last unit is already set;
// children of dropped units are skipped. False on a failed set or a broken model (an entry met twice).
bool copyTree(const nnDuration &old, uint32_t root, int32_t tree, const std::vector<uint16_t> &oldToNew,
              uint16_t newRoot, std::vector<uint8_t> &seen, nnDuration *model)
{
    struct Step {
        uint32_t entry;
        uint32_t next;
    };
    std::vector<Step> stack{{root, 0}};
    std::vector<uint16_t> path{newRoot};
    while (!stack.empty()) {
        Step &top = stack.back();
        const nnDurationEntry &e = old.entries[top.entry];
        if (top.next == 0 && nnDurationSet(tree, path.data(), uint32_t(path.size()), e.minDuration, e.maxDuration,
                                           model) == 0)
            return false;
        if (top.next >= e.childCount || e.children == nullptr) {
            stack.pop_back();
            path.pop_back();
            continue;
        }
        const uint32_t child = e.children[top.next++];
        if (child >= old.entryCount || seen[child] != 0)
            return false;
        seen[child] = 1;
        const uint32_t id = old.entries[child].phoneId;
        const uint16_t to = id < oldToNew.size() ? oldToNew[id] : kNone16;
        if (to == kNone16)
            continue;
        stack.push_back(Step{child, 0});
        path.push_back(to);
    }
    return true;
}

} // namespace SpeakerPrune

extern "C" {

uint32_t findPhoneOfState(const nnNames *names, uint32_t state)
{
    using namespace SpeakerPrune;
    // A refused or missing unit in every map: no phone holds it as a state.
    if (state >= speaker_records::kRefusedUnit)
        return kNone32;
    for (uint32_t p = 0; names != nullptr && names->entries != nullptr && p < names->entryCount; ++p) {
        const nnNamesEntry &e = names->entries[p];
        if (e.value0 == state || listHolds(e.arrayA, e.countA, state) || listHolds(e.arrayB, e.countB, state) ||
            listHolds(e.arrayT, e.countT, state))
            return p;
    }
    return kNone32;
}

nnNames **pruneNamesAndNet(nnNames *const *names, uint32_t numNames, const uint16_t *const *entryLists,
                           uint32_t numEntryLists, const pruneCodedList *codedLists, uint32_t numCodedLists,
                           searchfC *const *nets, uint32_t numNets, const pruneRangeList *rangeLists,
                           uint32_t numRangeLists, const prunePairList *pairLists, uint32_t numPairLists)
{
    using namespace SpeakerPrune;
    if (names == nullptr && numNames > 0)
        return nullptr;
    // The flags of every object in one block, and room for the new numbers of the largest one's items; most calls
    // prune one or two objects, whose records stay on the stack.
    Keep few[2];
    std::vector<Keep> many(numNames > 2 ? numNames : 0u);
    Keep *keep = numNames > 2 ? many.data() : few;
    size_t flags = 0, largest = 0;
    for (uint32_t k = 0; k < numNames; ++k)
        if (names[k] != nullptr) {
            keep[k].unit.count = names[k]->phoneCount;
            keep[k].phone.count = names[k]->entries != nullptr ? names[k]->entryCount : 0u;
            flags += keep[k].unit.count + keep[k].phone.count;
            largest = std::max<size_t>(largest, size_t(keep[k].unit.count) + keep[k].phone.count +
                                                    (names[k]->maps != nullptr ? names[k]->mapCount : 0u));
        }
    std::vector<uint8_t> flagBlock(flags, 0);
    std::vector<uint16_t> numbers(largest);
    flags = 0;
    for (uint32_t k = 0; k < numNames; ++k) {
        keep[k].unit.flag = flagBlock.data() + flags;
        keep[k].phone.flag = flagBlock.data() + flags + keep[k].unit.count;
        flags += keep[k].unit.count + keep[k].phone.count;
    }
    for (uint32_t i = 0; nets != nullptr && i < numNets; ++i) {
        if (nets[i] == nullptr)
            continue;
        if (!markModels(*nets[i], names, numNames, keep)) {
            std::fprintf(stderr, "damaged names structure (already pruned?)\n");
            return nullptr;
        }
        markArcs(*nets[i], names, numNames, keep);
    }
    if (numNames > 0 && names[0] != nullptr)
        markUsers(entryLists, numEntryLists, codedLists, numCodedLists, rangeLists, numRangeLists, pairLists,
                  numPairLists, keep[0]);
    for (uint32_t k = 0; k < numNames; ++k) {
        const nnNames *n = names[k];
        for (uint32_t i = 0; n != nullptr && n->aliasTable != nullptr && i < n->aliasCount; ++i) {
            const uint32_t extra = uint32_t(n->firstAliasId) + i;
            if (n->aliasTable[i] < keep[k].unit.size() && keep[k].unit[n->aliasTable[i]] != 0)
                keepUnit(keep[k], extra);
        }
    }
    auto *pruned = static_cast<nnNames **>(dbMalloc((numNames > 0 ? numNames : 1u) * sizeof(nnNames *)));
    if (pruned == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < numNames; ++k)
        pruned[k] = names[k] != nullptr ? buildPruned(*names[k], keep[k], numbers.data()) : unprunable();
    return pruned;
}

cnnC *pruneFindCategory(const cnnC *container, const nnNames *oldNames, const nnNames *newNames)
{
    return SpeakerPrune::pruneRows(container, oldNames, newNames);
}

nn_innC *pruneFindCategoryWide(const nn_innC *container, const nnNames *oldNames, const nnNames *newNames)
{
    return SpeakerPrune::pruneRows(container, oldNames, newNames);
}

nnDuration *pruneDurationModel(const nnDuration *durations, const nnNames *oldNames, const nnNames *newNames)
{
    using namespace SpeakerPrune;
    if (durations == nullptr || oldNames == nullptr || newNames == nullptr)
        return nullptr;
    nnDuration *model = nnDurationBuild(newNames);
    if (model == nullptr)
        return nullptr;
    const uint32_t oldUnits = durations->phoneCount;
    if (durations->namesCrc != namesCrc(oldNames) || durations->entries == nullptr ||
        durations->entryCount < 2u * oldUnits) {
        nnDurationFree(model);
        return nullptr;
    }
    // Units are matched by name: the new object's units are renumbered, their names are not.
    std::vector<uint16_t> oldToNew(oldNames->phoneCount, kNone16), newToOld(newNames->phoneCount, kNone16);
    for (uint32_t k = 0; k < newNames->phoneCount; ++k) {
        const char *name = unitName(*newNames, k);
        const uint32_t o = name != nullptr ? findUnit(*oldNames, name) : oldNames->phoneCount;
        if (o < oldNames->phoneCount) {
            newToOld[k] = uint16_t(o);
            if (oldToNew[o] == kNone16)
                oldToNew[o] = uint16_t(k);
        }
    }
    std::vector<uint8_t> seen(durations->entryCount, 0);
    for (uint32_t k = 0; k < newNames->phoneCount; ++k) {
        // A unit without an old counterpart has nothing to carry over; one whose name repeats takes the entries of
        // the first unit of that name only once.
        const uint32_t o = newToOld[k];
        if (o == kNone16 || o >= oldUnits || oldToNew[o] != k)
            continue;
        for (int32_t tree = 0; tree < 2; ++tree)
            if (!copyTree(*durations, o + (tree != 0 ? oldUnits : 0u), tree, oldToNew, uint16_t(k), seen, model)) {
                nnDurationFree(model);
                return nullptr;
            }
    }
    nnDurationFillAverages(model);
    return model;
}

} // extern "C"
