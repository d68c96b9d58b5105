// A names object whose phones have context units, for compiling grammars end to end in tests and benchmarks.
//
// Every phone but the pause has three parts: a first unit chosen by its left neighbour, a context-independent middle
// unit and a last unit chosen by its right neighbour. Neighbours fall into `classes` context classes (phone index
// modulo classes), so phone p owns 2 x classes + 1 units, named "P-L:c", "P" and "P-R:c". The pause (last phone,
// also the boundary phone used at the network's edges) has its middle unit only. All these units are outputs;
// `specials` special units (".special0", ...) follow them, the first of which a spotting decoder reads as its
// reference.
#pragma once

#include "Recognizer/Search/SearchFixtures.h"

#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_names.h>

#include <cstring>
#include <string>
#include <vector>

namespace context_names {

struct ContextPhone {
    std::string name;
    uint16_t minDur;
    uint16_t maxDur;
};

// Unit indices of phone p's parts in contextNames' layout.
inline uint16_t leftUnit(uint32_t p, uint32_t classes, uint32_t left)
{
    return static_cast<uint16_t>(p * (2 * classes + 1) + left % classes);
}
inline uint16_t middleUnit(uint32_t p, uint32_t classes)
{
    return static_cast<uint16_t>(p * (2 * classes + 1) + classes);
}
inline uint16_t rightUnit(uint32_t p, uint32_t classes, uint32_t right)
{
    return static_cast<uint16_t>(p * (2 * classes + 1) + classes + 1 + right % classes);
}

// The phones' last entry is the pause.
inline nnNames *contextNames(const std::vector<ContextPhone> &phones, uint32_t classes, uint16_t specials = 0)
{
    using search_fixtures::dbCopy;
    const uint32_t n = static_cast<uint32_t>(phones.size());
    nnNames *names = static_cast<nnNames *>(dbMalloc(sizeof(nnNames)));
    std::memset(names, 0, sizeof(*names));
    std::vector<uint8_t> textA, textB;
    std::vector<int32_t> unitOffsets;
    std::vector<nnNamesEntry> entries(n);
    const auto addUnit = [&](const std::string &name) {
        unitOffsets.push_back(static_cast<int32_t>(textB.size()));
        textB.insert(textB.end(), name.begin(), name.end());
        textB.push_back(0);
    };
    for (uint32_t p = 0; p < n; ++p) {
        nnNamesEntry &e = entries[p];
        std::memset(&e, 0, sizeof(e));
        const bool pause = p + 1 == n;
        e.value1 = static_cast<uint16_t>(p);
        e.value2 = phones[p].minDur;
        e.value3 = phones[p].maxDur;
        e.nameOffset = static_cast<int32_t>(textA.size());
        textA.insert(textA.end(), phones[p].name.begin(), phones[p].name.end());
        textA.push_back(0);
        const uint32_t base = static_cast<uint32_t>(unitOffsets.size());
        if (pause) {
            e.value0 = static_cast<uint16_t>(base);
            addUnit(phones[p].name);
            continue;
        }
        for (uint32_t c = 0; c < classes; ++c)
            addUnit(phones[p].name + "-L:" + std::to_string(c));
        e.value0 = static_cast<uint16_t>(base + classes);
        addUnit(phones[p].name);
        for (uint32_t c = 0; c < classes; ++c)
            addUnit(phones[p].name + "-R:" + std::to_string(c));
        std::vector<uint16_t> left(n), right(n);
        for (uint32_t c = 0; c < n; ++c) {
            left[c] = static_cast<uint16_t>(base + c % classes);
            right[c] = static_cast<uint16_t>(base + classes + 1 + c % classes);
        }
        e.countA = e.countB = static_cast<uint16_t>(n);
        e.arrayA = dbCopy(left);
        e.arrayB = dbCopy(right);
    }
    const uint32_t outputs = static_cast<uint32_t>(unitOffsets.size());
    for (uint32_t k = 0; k < specials; ++k)
        addUnit(".special" + std::to_string(k));
    names->entryCount = static_cast<uint16_t>(n);
    names->entries = dbCopy(entries);
    names->textALength = static_cast<uint32_t>(textA.size());
    names->textA = dbCopy(textA);
    names->extraValue = static_cast<uint16_t>(n - 1);
    names->phoneCount = static_cast<uint16_t>(unitOffsets.size());
    names->phoneValues = dbCopy(unitOffsets);
    names->textBLength = static_cast<uint32_t>(textB.size());
    names->textB = dbCopy(textB);
    names->firstAliasId = static_cast<uint16_t>(outputs);
    names->trailingIdCount = specials;
    return names;
}

} // namespace context_names
