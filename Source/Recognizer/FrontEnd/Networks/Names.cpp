// Names objects in their two stored forms: the checks a record read from a file must pass, the checksum that binds
// searches, duration models and speaker records to one object, and the copies, conversions, table simplification,
// joining and freeing of the records.
#include <kve/kve_recognizer_names.h>

#include "Recognizer/Runtime/ContainerTypes.h"

#include <cstdio>
#include <cstring>
#include <type_traits>

namespace names {

constexpr uint32_t kPolynomial = 0xDEADBEEFu;

// The CRC bit by bit takes each data bit in at the top: shift left, adding the polynomial when the bit shifted out
// differs from the data bit. Eight such steps depend only on the top byte of the CRC crossed with the data byte, so a
// table of the 256 outcomes takes a byte at a time with the same result. Table k holds the outcome of a byte followed
// by k zero bytes, so that the bytes of one 32-bit word go in side by side rather than one after another.
struct CrcTables {
    uint32_t entry[4][256];
    constexpr CrcTables() : entry()
    {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t crc = i << 24;
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ kPolynomial : crc << 1;
            entry[0][i] = crc;
        }
        for (uint32_t k = 1; k < 4; ++k)
            for (uint32_t i = 0; i < 256; ++i)
                entry[k][i] = (entry[k - 1][i] << 8) ^ entry[0][entry[k - 1][i] >> 24];
    }
};
constexpr CrcTables kCrc;

// One 16-bit unit into the CRC, bit 15 first.
uint32_t crcUnit(uint32_t crc, uint16_t unit)
{
    const uint32_t x = crc ^ (static_cast<uint32_t>(unit) << 16);
    return (crc << 16) ^ kCrc.entry[1][x >> 24] ^ kCrc.entry[0][(x >> 16) & 0xFFu];
}

// Units two at a time, the first in the top half of the word.
uint32_t crcUnits(uint32_t crc, const uint16_t *units, size_t count)
{
    size_t i = 0;
    for (; i + 1 < count; i += 2) {
        const uint32_t x = crc ^ (static_cast<uint32_t>(units[i]) << 16 | units[i + 1]);
        crc = kCrc.entry[3][x >> 24] ^ kCrc.entry[2][(x >> 16) & 0xFFu] ^ kCrc.entry[1][(x >> 8) & 0xFFu] ^
              kCrc.entry[0][x & 0xFFu];
    }
    return i < count ? crcUnit(crc, units[i]) : crc;
}

bool mapCountsForEx(const nnNamesMap &map)
{
    return map.second != 0 && map.third != 0;
}

// The checksum with all maps (onlyFullMaps false) or only those with non-zero second and third values.
uint32_t checksum(const nnNames *names, bool onlyFullMaps)
{
    if (names == nullptr)
        return 0;
    uint16_t mapUnits = names->mapCount;
    if (onlyFullMaps) {
        mapUnits = 0;
        for (uint32_t i = 0; i < names->mapCount; ++i)
            mapUnits = static_cast<uint16_t>(mapUnits + (mapCountsForEx(names->maps[i]) ? 1 : 0));
    }
    uint32_t crc = crcUnit(0, names->entryCount);
    crc = crcUnit(crc, mapUnits);
    crc = crcUnit(crc, names->phoneCount);
    for (uint32_t i = 0; i < names->textBLength; ++i)
        crc = crcUnit(crc, names->textB[i]);
    for (uint32_t i = 0; i < names->entryCount; ++i) {
        const nnNamesEntry &entry = names->entries[i];
        crc = crcUnit(crc, entry.value0);
        crc = crcUnit(crc, entry.value2);
        crc = crcUnit(crc, entry.value3);
        crc = crcUnits(crc, entry.arrayA, entry.countA);
        crc = crcUnits(crc, entry.arrayB, entry.countB);
        crc = crcUnits(crc, entry.arrayT, entry.countT);
    }
    for (uint32_t i = 0; i < names->mapCount; ++i) {
        const nnNamesMap &map = names->maps[i];
        if (onlyFullMaps && !mapCountsForEx(map))
            continue;
        crc = crcUnit(crc, map.first);
        crc = crcUnit(crc, map.second);
        crc = crcUnit(crc, map.third);
    }
    return crc;
}

// True when count items may be read from items: none are wanted, or the block is there.
template <typename T>
bool holds(const T *items, size_t count)
{
    return count == 0 || items != nullptr;
}

// True when offset starts a NUL-terminated name inside the text.
bool isName(const uint8_t *text, uint32_t length, int64_t offset)
{
    return text != nullptr && offset >= 0 && offset < length &&
           std::memchr(text + offset, 0, length - static_cast<size_t>(offset)) != nullptr;
}

// A dbMalloc copy of count items (null for none); false, with nothing held, when the source is missing or memory
// runs out.
template <typename T>
bool copyItems(T *&out, const T *source, size_t count)
{
    out = nullptr;
    if (count == 0)
        return true;
    if (source == nullptr)
        return false;
    out = static_cast<T *>(dbMalloc(count * sizeof(T)));
    if (out == nullptr)
        return false;
    std::memcpy(out, source, count * sizeof(T));
    return true;
}

// A zero-filled dbMalloc block of count records; null for none or without memory.
template <typename T>
T *zeroedRecords(size_t count)
{
    if (count == 0)
        return nullptr;
    T *records = static_cast<T *>(dbMalloc(count * sizeof(T)));
    if (records != nullptr) {
        for (size_t i = 0; i < count; ++i)
            records[i] = T{};
    }
    return records;
}

// The fields both entry forms share: counts, four values, name offset and arrays A and B.
template <typename To, typename From>
bool copyEntryCore(To &to, const From &from)
{
    to.countA = from.countA;
    to.countB = from.countB;
    to.value0 = from.value0;
    to.value1 = from.value1;
    to.value2 = from.value2;
    to.value3 = from.value3;
    to.nameOffset = from.nameOffset;
    return copyItems(to.arrayA, from.arrayA, from.countA) && copyItems(to.arrayB, from.arrayB, from.countB);
}

bool copyEntryWhole(nnNamesEntry &to, const nnNamesEntry &from)
{
    to.entryType = from.entryType;
    to.countT = from.countT;
    return copyEntryCore(to, from) && copyItems(to.arrayT, from.arrayT, from.countT);
}

void freeEntry(nn_phone &entry)
{
    dbFree(entry.arrayA);
    dbFree(entry.arrayB);
}

void freeEntry(nnNamesEntry &entry)
{
    dbFree(entry.arrayA);
    dbFree(entry.arrayB);
    dbFree(entry.arrayT);
}

// Frees a record of either form and all it holds; entries past the first failed copy are still zero.
template <typename Record>
void freeRecord(Record *record)
{
    if (record == nullptr)
        return;
    if (record->entries != nullptr) {
        for (uint32_t i = 0; i < record->entryCount; ++i)
            freeEntry(record->entries[i]);
    }
    dbFree(record->entries);
    dbFree(record->maps);
    dbFree(record->textA);
    dbFree(record->phoneValues);
    dbFree(record->textB);
    dbFree(record->aliasTable);
    dbFree(record);
}

// Everything of a record but its entries and maps: text A, the extra value, phones, text B and the id ranges.
template <typename To, typename From>
bool copyRecordTail(To &to, const From &from)
{
    to.textALength = from.textALength;
    to.extraValue = from.extraValue;
    to.phoneCount = from.phoneCount;
    to.textBLength = from.textBLength;
    to.aliasCount = from.aliasCount;
    to.firstAliasId = from.firstAliasId;
    to.trailingIdCount = from.trailingIdCount;
    return copyItems(to.textA, from.textA, from.textALength) &&
           copyItems(to.phoneValues, from.phoneValues, from.phoneCount) &&
           copyItems(to.textB, from.textB, from.textBLength) &&
           copyItems(to.aliasTable, from.aliasTable, from.aliasCount);
}

// A new record of form To from one of form From, each entry carried over by copyEntry; null for null, for counts
// without their arrays or without memory.
template <typename To, typename From, typename CopyEntry>
To *convert(const From *from, CopyEntry copyEntry)
{
    if (from == nullptr || !holds(from->entries, from->entryCount))
        return nullptr;
    To *to = zeroedRecords<To>(1);
    if (to == nullptr)
        return nullptr;
    to->mapCount = from->mapCount;
    bool ok = copyRecordTail(*to, *from) && copyItems(to->maps, from->maps, from->mapCount);
    if (ok && from->entryCount != 0) {
        to->entries = zeroedRecords<std::remove_pointer_t<decltype(To::entries)>>(from->entryCount);
        ok = to->entries != nullptr;
    }
    if (ok) {
        to->entryCount = from->entryCount;
        for (uint32_t i = 0; ok && i < from->entryCount; ++i)
            ok = copyEntry(to->entries[i], from->entries[i]);
    }
    if (!ok) {
        freeRecord(to);
        return nullptr;
    }
    return to;
}

// True when every value of the rows x cols table, read with the given strides, equals the first of its line
// (lineStride apart, itemStride within a line).
bool linesUniform(const uint16_t *table, uint32_t lines, uint32_t items, size_t lineStride, size_t itemStride)
{
    for (uint32_t line = 0; line < lines; ++line) {
        const uint16_t *first = table + line * lineStride;
        for (uint32_t item = 1; item < items; ++item) {
            if (first[item * itemStride] != first[0])
                return false;
        }
    }
    return true;
}

// One table entry made plain when its tables allow it; false when they do not or memory runs out.
bool simplifyEntry(nnNamesEntry &entry, uint32_t n)
{
    const size_t square = static_cast<size_t>(n) * n;
    if (entry.entryType != NAMES_ENTRY_TABLES || n == 0 || entry.arrayT == nullptr || entry.countT != 3 * square)
        return false;
    const uint16_t *p = entry.arrayT;
    const uint16_t *q = p + square;
    const uint16_t *r = q + square;
    if (!linesUniform(p, n, n, n, 1) || !linesUniform(q, 1, static_cast<uint32_t>(square), 0, 1) ||
        !linesUniform(r, n, n, 1, n))
        return false;
    uint16_t *a = static_cast<uint16_t *>(dbMalloc(n * sizeof(uint16_t)));
    uint16_t *b = static_cast<uint16_t *>(dbMalloc(n * sizeof(uint16_t)));
    if (a == nullptr || b == nullptr) {
        dbFree(a);
        dbFree(b);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        a[i] = p[static_cast<size_t>(i) * n];
        b[i] = r[i];
    }
    entry.value0 = q[0];
    dbFree(entry.arrayA);
    dbFree(entry.arrayB);
    dbFree(entry.arrayT);
    entry.arrayA = a;
    entry.arrayB = b;
    entry.countA = static_cast<uint16_t>(n);
    entry.countB = static_cast<uint16_t>(n);
    entry.arrayT = nullptr;
    entry.countT = 0;
    entry.entryType = NAMES_ENTRY_PLAIN;
    return true;
}

// The combined object's index of the first entry named name, or -1.
int32_t findEntry(const nnNames &combined, const char *name)
{
    for (uint32_t i = 0; i < combined.entryCount; ++i) {
        if (std::strcmp(reinterpret_cast<const char *>(combined.textA) + combined.entries[i].nameOffset, name) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

// Carries one map of source over into the combined object, its name and entry found again by name; false, with the
// reason printed when a phone is missing.
bool joinMap(nnNamesMap &to, const nnNamesMap &from, const nnNames &source, const nnNames &combined)
{
    if (!isName(source.textA, source.textALength, from.value))
        return false;
    const char *mapped = reinterpret_cast<const char *>(source.textA) + from.value;
    const int32_t named = findEntry(combined, mapped);
    if (named < 0) {
        std::printf("Error: can't find mapped phone '%s' in combinedNames\n", mapped);
        return false;
    }
    int32_t target = -1;
    if (from.first < source.entryCount)
        target = findEntry(combined, reinterpret_cast<const char *>(source.textA) +
                                         source.entries[from.first].nameOffset);
    if (target < 0) {
        char phone[8];
        std::snprintf(phone, sizeof phone, "%u", static_cast<unsigned>(from.first));
        std::printf("Error: can't find phone '%s' mapped to '%s' in combinedNames\n", phone, mapped);
        return false;
    }
    to = from;
    to.value = combined.entries[named].nameOffset;
    to.first = static_cast<uint16_t>(target);
    return true;
}

// The entries of a then b, each with its name appended to the new text A.
bool joinEntries(nnNames &combined, const nnNames &a, const nnNames &b)
{
    const nnNames *sources[2] = {&a, &b};
    uint64_t textBytes = 0;
    for (const nnNames *source : sources) {
        for (uint32_t i = 0; i < source->entryCount; ++i)
            textBytes += std::strlen(reinterpret_cast<const char *>(source->textA) + source->entries[i].nameOffset) + 1;
    }
    if (textBytes > INT32_MAX)
        return false;
    combined.entries = zeroedRecords<nnNamesEntry>(combined.entryCount);
    combined.textA = static_cast<uint8_t *>(textBytes != 0 ? dbMalloc(textBytes) : nullptr);
    if ((combined.entryCount != 0 && combined.entries == nullptr) || (textBytes != 0 && combined.textA == nullptr))
        return false;
    combined.textALength = static_cast<uint32_t>(textBytes);
    uint32_t index = 0;
    uint32_t offset = 0;
    for (const nnNames *source : sources) {
        for (uint32_t i = 0; i < source->entryCount; ++i, ++index) {
            nnNamesEntry &entry = combined.entries[index];
            if (!copyEntryWhole(entry, source->entries[i]))
                return false;
            const char *name = reinterpret_cast<const char *>(source->textA) + source->entries[i].nameOffset;
            const size_t bytes = std::strlen(name) + 1;
            std::memcpy(combined.textA + offset, name, bytes);
            entry.nameOffset = static_cast<int32_t>(offset);
            offset += static_cast<uint32_t>(bytes);
        }
    }
    return true;
}

} // namespace names

extern "C" {

int32_t namesValid(const nnNames *names)
{
    if (names == nullptr || !names::holds(names->entries, names->entryCount) ||
        !names::holds(names->maps, names->mapCount) || !names::holds(names->textA, names->textALength) ||
        !names::holds(names->phoneValues, names->phoneCount) || !names::holds(names->textB, names->textBLength) ||
        !names::holds(names->aliasTable, names->aliasCount))
        return 0;
    for (uint32_t i = 0; i < names->entryCount; ++i) {
        const nnNamesEntry &entry = names->entries[i];
        if (!names::holds(entry.arrayA, entry.countA) || !names::holds(entry.arrayB, entry.countB) ||
            !names::holds(entry.arrayT, entry.countT) ||
            !names::isName(names->textA, names->textALength, entry.nameOffset))
            return 0;
    }
    const uint32_t rangeEnd =
        static_cast<uint32_t>(names->firstAliasId) + names->aliasCount + names->trailingIdCount;
    if (names->aliasCount + names->trailingIdCount != 0 && rangeEnd > names->phoneCount)
        return 0;
    for (uint32_t i = 0; i < names->aliasCount; ++i) {
        if (names->aliasTable[i] >= names->phoneCount)
            return 0;
    }
    return 1;
}

uint32_t namesCrc(const nnNames *names)
{
    return names::checksum(names, false);
}

uint32_t namesCrcEx(const nnNames *names)
{
    return names::checksum(names, true);
}

nnNames *namesCopy(const nn_descript2 *old)
{
    return names::convert<nnNames>(old, [](nnNamesEntry &to, const nn_phone &from) {
        return names::copyEntryCore(to, from);
    });
}

nnNames *namesClone(const nnNames *names)
{
    return names::convert<nnNames>(names, names::copyEntryWhole);
}

nn_descript2 *namesCloneShared(const nn_descript2 *old)
{
    return names::convert<nn_descript2>(old, [](nn_phone &to, const nn_phone &from) {
        return names::copyEntryCore(to, from);
    });
}

nn_descript2 *namesDowngrade(const nnNames *names)
{
    if (names == nullptr || !names::holds(names->entries, names->entryCount))
        return nullptr;
    for (uint32_t i = 0; i < names->entryCount; ++i) {
        if (names->entries[i].entryType != NAMES_ENTRY_PLAIN) {
            std::fputs("Error: conversion from new states to old states is not yet implemented.", stdout);
            return nullptr;
        }
    }
    return names::convert<nn_descript2>(names, [](nn_phone &to, const nnNamesEntry &from) {
        return names::copyEntryCore(to, from);
    });
}

uint32_t namesSimplifyTables(nnNames *names)
{
    if (names == nullptr || names->entries == nullptr)
        return 0;
    uint32_t simplified = 0;
    for (uint32_t i = 0; i < names->entryCount; ++i) {
        if (names::simplifyEntry(names->entries[i], names->entryCount))
            ++simplified;
    }
    return simplified;
}

// The joined object serves a network whose outputs are a's followed by b's, so every entry of both is kept in
// order, a second ".pau" (or any repeated name) included. The new text A holds only the entries' names. Maps of a,
// then of b, are found again by name: a map's name must be the name of an entry of the result (its value becomes
// that name's offset there) and its first value, an entry of its own object, becomes the first entry of the result
// with that entry's name, so b's maps onto a name both objects hold (".pau") land on a's entry. A map whose first
// value is not an entry of its object reports that value as the missing phone. The extra value, phones, text B,
// aliases and trailing ids are a's; arrays A, B and T are copied as they stand (ids in them are not renumbered,
// and a list that defined a group against one object's entry count is not rewritten for the joined count).
nnNames *namesCombine(const nnNames *a, const nnNames *b)
{
    if (a == nullptr)
        return namesClone(b);
    if (b == nullptr)
        return namesClone(a);
    if (namesValid(a) == 0 || namesValid(b) == 0)
        return nullptr;
    const uint32_t entryCount = static_cast<uint32_t>(a->entryCount) + b->entryCount;
    const uint32_t mapCount = static_cast<uint32_t>(a->mapCount) + b->mapCount;
    if (entryCount > UINT16_MAX || mapCount > UINT16_MAX)
        return nullptr;
    nnNames *combined = names::zeroedRecords<nnNames>(1);
    if (combined == nullptr)
        return nullptr;
    combined->entryCount = static_cast<uint16_t>(entryCount);
    combined->extraValue = a->extraValue;
    combined->phoneCount = a->phoneCount;
    combined->textBLength = a->textBLength;
    combined->aliasCount = a->aliasCount;
    combined->firstAliasId = a->firstAliasId;
    combined->trailingIdCount = a->trailingIdCount;
    bool ok = names::copyItems(combined->phoneValues, a->phoneValues, a->phoneCount) &&
              names::copyItems(combined->textB, a->textB, a->textBLength) &&
              names::copyItems(combined->aliasTable, a->aliasTable, a->aliasCount) &&
              names::joinEntries(*combined, *a, *b);
    if (ok && mapCount != 0) {
        combined->maps = names::zeroedRecords<nnNamesMap>(mapCount);
        ok = combined->maps != nullptr;
    }
    for (uint32_t i = 0; ok && i < mapCount; ++i) {
        const bool fromA = i < a->mapCount;
        const nnNames &source = fromA ? *a : *b;
        ok = names::joinMap(combined->maps[i], source.maps[fromA ? i : i - a->mapCount], source, *combined);
    }
    if (!ok) {
        names::freeRecord(combined);
        return nullptr;
    }
    combined->mapCount = static_cast<uint16_t>(mapCount);
    return combined;
}

void namesFree(nnNames *names)
{
    names::freeRecord(names);
}

void namesFreeShared(nn_descript2 *old)
{
    names::freeRecord(old);
}

} // extern "C"
