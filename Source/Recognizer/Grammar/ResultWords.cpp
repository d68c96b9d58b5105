// Result word mapping: a grammar names the ids the application wants reported in its word order ("widorder") and
// gives each word its id after a "%"; the result parser records, per grammar word, the position of that id, so a
// recognised word sequence can be reported as word-order positions and ids.
//
// Word ids reaching mapWordIds come from decoder path records, not from the parser, so every id is bounded by the
// parser's word count before it indexes the position array.
#include <kve/kve_recognizer.h>
#include <kve/kve_recognizer_grammar.h>

#include <cstdint>
#include <cstring>

#include "Recognizer/Grammar/GrammarNet.h"

namespace result_words {
namespace {

constexpr char kNoStructure[] = "No parser data structure given";

// The NUL-terminated text at offset of a buffer of length bytes, or null when it does not end inside the buffer.
const char *textAt(const uint8_t *buffer, uint32_t length, uint32_t offset)
{
    if (buffer == nullptr || offset >= length)
        return nullptr;
    return std::memchr(buffer + offset, 0, length - offset) != nullptr ? reinterpret_cast<const char *>(buffer + offset)
                                                                       : nullptr;
}

// Word k's name, or null when the table points outside itself.
const char *wordName(const resultWordTable *words, uint32_t k)
{
    if (words->nameIndex == nullptr || words->textOffset == nullptr)
        return nullptr;
    const uint16_t name = words->nameIndex[k];
    if (name >= words->nameCount)
        return nullptr;
    return textAt(words->text, words->textLength, words->textOffset[name]);
}

bool tableValid(const resultWordTable *words)
{
    if (words == nullptr || words->count == 0)
        return false;
    for (uint32_t k = 0; k + 1 < words->count; ++k)
        if (wordName(words, k) == nullptr)
            return false;
    return true;
}

bool orderValid(const widorder *order)
{
    if (order == nullptr)
        return false;
    if (order->count != 0 && order->offsets == nullptr)
        return false;
    for (uint32_t j = 0; j < order->count; ++j)
        if (textAt(order->text, order->chars, order->offsets[j]) == nullptr)
            return false;
    return true;
}

// The id a word name reports: the text after its first "%" (one more "%" skipped), else the whole name.
const char *idOfName(const char *name)
{
    const char *percent = std::strchr(name, '%');
    if (percent == nullptr)
        return name;
    const char *id = percent + 1;
    return *id == '%' ? id + 1 : id;
}

const char *idText(const resultParserRecord *parser, uint32_t position)
{
    return reinterpret_cast<const char *>(parser->idText + parser->idOffsets[position]);
}

uint32_t findId(const resultParserRecord *parser, const char *id)
{
    for (uint32_t j = 0; j < parser->idCount; ++j)
        if (std::strcmp(idText(parser, j), id) == 0)
            return j;
    return RESULT_WORD_UNKNOWN;
}

char *copyText(const char *text)
{
    const size_t length = std::strlen(text);
    char *copy = static_cast<char *>(dbMalloc(length + 1));
    if (copy != nullptr)
        std::memcpy(copy, text, length + 1);
    return copy;
}

// The first word-order position no word reports, or RESULT_WORD_UNKNOWN when all are used (or without memory, as
// *failed tells).
uint32_t firstUnusedId(const resultParserRecord *parser, bool *failed)
{
    *failed = false;
    auto *used = static_cast<uint8_t *>(dbMalloc(parser->idCount));
    if (used == nullptr) {
        *failed = true;
        return RESULT_WORD_UNKNOWN;
    }
    std::memset(used, 0, parser->idCount);
    for (uint32_t k = 0; k < parser->wordCount; ++k)
        used[parser->position[k]] = 1;
    uint32_t unused = RESULT_WORD_UNKNOWN;
    for (uint32_t j = 0; j < parser->idCount && unused == RESULT_WORD_UNKNOWN; ++j)
        if (used[j] == 0)
            unused = j;
    dbFree(used);
    return unused;
}

} // namespace
} // namespace result_words

extern "C" {

resultParserRecord *resultParser(const resultWordTable *words, widorder *order, grError *error)
{
    using namespace result_words;
    clearGrError(error);
    // A table without its count word, or one whose names lie outside it, is no table to map by.
    if (!tableValid(words) || !orderValid(order)) {
        setGrError(error, GR_ERROR_RESULT_WORDS, "%s", kNoStructure);
        widorderFree(order);
        return nullptr;
    }
    auto *parser = static_cast<resultParserRecord *>(dbMalloc(sizeof(resultParserRecord)));
    if (parser == nullptr) {
        setGrError(error, GR_ERROR_RESULT_WORDS, "%s", kNoStructure);
        widorderFree(order);
        return nullptr;
    }
    parser->wordCount = static_cast<uint16_t>(words->count - 1);
    parser->idCount = order->count;
    parser->idChars = order->chars;
    parser->idOffsets = order->offsets;
    parser->idText = order->text;
    order->offsets = nullptr;
    order->text = nullptr;
    widorderFree(order);
    parser->position = static_cast<uint16_t *>(dbMalloc(parser->wordCount * sizeof(uint16_t)));
    if (parser->position == nullptr) {
        resultParserFree(parser);
        setGrError(error, GR_ERROR_RESULT_WORDS, "%s", kNoStructure);
        return nullptr;
    }
    std::memset(parser->position, 0, parser->wordCount * sizeof(uint16_t));

    for (uint32_t k = 0; k < parser->wordCount; ++k) {
        const char *id = idOfName(wordName(words, k));
        const uint32_t position = findId(parser, id);
        if (position == RESULT_WORD_UNKNOWN) {
            setGrError(error, GR_ERROR_RESULT_WORDS, "Right side word id '%s' is not specified in widorder", id);
            resultParserFree(parser);
            return nullptr;
        }
        parser->position[k] = static_cast<uint16_t>(position);
    }

    if (parser->idCount != 0) {
        bool failed = false;
        const uint32_t unused = firstUnusedId(parser, &failed);
        if (failed || unused != RESULT_WORD_UNKNOWN) {
            if (failed)
                setGrError(error, GR_ERROR_RESULT_WORDS, "%s", kNoStructure);
            else
                setGrError(error, GR_ERROR_RESULT_WORDS, "Right side word id '%s' is not used in grammar",
                           idText(parser, unused));
            resultParserFree(parser);
            return nullptr;
        }
    }
    return parser;
}

void resultParserFree(resultParserRecord *parser)
{
    if (parser == nullptr)
        return;
    dbFree(parser->position);
    dbFree(parser->idOffsets);
    dbFree(parser->idText);
    dbFree(parser);
}

int32_t mapWordIds(const resultParserRecord *parser, const uint16_t *ids, uint32_t count, uint16_t **out,
                   pathRecord *record)
{
    if (out == nullptr)
        return -1;
    *out = nullptr;
    if (parser == nullptr || (ids == nullptr && count != 0))
        return -1;
    uint16_t *positions = nullptr;
    if (count != 0) {
        positions = static_cast<uint16_t *>(dbMalloc(static_cast<size_t>(count) * sizeof(uint16_t)));
        if (positions == nullptr)
            return -1;
        for (uint32_t k = 0; k < count; ++k)
            positions[k] = ids[k] < parser->wordCount ? parser->position[ids[k]] : RESULT_WORD_UNKNOWN;
    }
    *out = positions;
    if (record != nullptr)
        record->count = count;
    return 0;
}

pathRecord *resultWordsCreate(const resultParserRecord *parser, const pathRecord *path)
{
    using namespace result_words;
    if (parser == nullptr || path == nullptr)
        return nullptr;
    // A record is only trusted up to the entries it has room for.
    const uint32_t count = path->count < path->capacity ? path->count : path->capacity;
    pathRecord *words = newPathRecord(count);
    if (words == nullptr)
        return nullptr;
    words->nameOwnership = 1;
    uint16_t *positions = nullptr;
    if (mapWordIds(parser, path->id, count, &positions, words) != 0) {
        freePathRecord(words);
        return nullptr;
    }
    dbFree(words->id);
    words->id = positions;
    words->total = path->total;
    if (count != 0) {
        std::memcpy(words->startFrame, path->startFrame, count * sizeof(uint16_t));
        std::memcpy(words->endFrame, path->endFrame, count * sizeof(uint16_t));
        std::memcpy(words->score, path->score, count * sizeof(int32_t));
        std::memcpy(words->stampId, path->stampId, count * sizeof(uint16_t));
    }
    for (uint32_t k = 0; k < count; ++k) {
        const uint16_t position = words->id[k];
        words->name[k] = copyText(position == RESULT_WORD_UNKNOWN ? "" : idText(parser, position));
        if (words->name[k] == nullptr) {
            freePathRecord(words);
            return nullptr;
        }
    }
    return words;
}

} // extern "C"
