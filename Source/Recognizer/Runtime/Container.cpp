// The container registry's lookup and the six walkers that run a record type's field codecs in declaration order.
#include "ContainerCodec.h"
#include "Recognizer/Runtime/SafeCopy.h"

#include <kve/kve_recognizer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Capacity of the session's error text in bytes, terminator included; every writer in this file
// bounds its copy by it.
constexpr size_t errorTextSize = 256;

// The walkers treat the session's first errorTextSize bytes as its error text, so writing an error
// means writing through the session pointer itself.
char *errorText(qhvSession_t *session) { return reinterpret_cast<char *>(session); }

// One done word per field, zeroed; a type without fields still gets a block of its own.
uint32_t *allocateDoneFlags(const containerDescriptor *type)
{
    // A null result makes each caller fail before any field is walked.
    const size_t bytes = type->fieldCount > 0 ? sizeof(uint32_t) * static_cast<size_t>(type->fieldCount) : 1;
    void *flags = dbMalloc(bytes);
    if (flags != nullptr)
        std::memset(flags, 0, bytes);
    return static_cast<uint32_t *>(flags);
}

// A miss adds "container \"<name>\" not found" to what the session's text holds. A name longer than the text has
// room for is cut, so that the reason still reads whole; should the text already hold too much for even the
// message's own words, the message replaces it rather than leave the reason out.
void reportMissingContainer(char *text, const char *name)
{
    // Counts the message's fixed characters without the terminator, 22 in all.
    constexpr size_t kWords = sizeof "container \"\" not found" - 1;
    const size_t held = strnlen(text, errorTextSize);
    const bool replace = held + kWords >= errorTextSize;
    // For example, with 200 bytes already held, there is no replacement and room for 255 - 22 -
    // 200 = 33 name characters. The message then ends exactly at byte 255, with the terminator in
    // the last slot. From 234 bytes held, the message replaces the text and the name gets up to
    // 233 characters.
    const size_t nameRoom = errorTextSize - 1 - kWords - (replace ? 0 : held);
    const int nameLength = static_cast<int>(std::min(std::strlen(name), nameRoom));
    char message[errorTextSize];
    std::snprintf(message, sizeof message, "container \"%.*s\" not found", nameLength, name);
    if (replace)
        strcpy_s(text, errorTextSize, message);
    else
        strcat_s(text, errorTextSize, message);
}

bool fieldIsValid(const containerDescriptor *type, int32_t field)
{
    // The type-code bound keeps every index into fieldCodecTable inside the table.
    return type != nullptr && field >= 0 && field < type->fieldCount && type->fields[field].type < FIELD_TYPE_COUNT;
}

void *allocateRecord(const containerDescriptor *type)
{
    // Zero-sized records still get one zeroed byte, so a null return means only a failed
    // allocation.
    const size_t bytes = type->recordSize > 0 ? type->recordSize : 1;
    void *record = dbMalloc(bytes);
    if (record != nullptr)
        std::memset(record, 0, bytes);
    return record;
}

// A record this walker allocated and could not complete: its fields hold either blocks of their own or null, so the
// free walker releases exactly what was built.
void discardRecord(qhvSession_t *session, const containerDescriptor *type, void *record)
{
    // The fields are released while the record is still readable, then the record's own block,
    // which only a walker that allocated it may discard.
    containerFree(session, type, record);
    dbFree(record);
}

} // namespace

extern "C" {

// A null session drops the message. Otherwise it replaces whatever text was held.
void containerReportError(qhvSession_t *session, const char *message)
{
    if (session != nullptr)
        strcpy_s(errorText(session), errorTextSize, message);
}

void containerReportInvalidData(qhvSession_t *session, const char *operation)
{
    char message[errorTextSize];
    // snprintf cuts a long operation name so that the message fits the error text.
    std::snprintf(message, sizeof message, "%s failed: Invalid object data", operation);
    containerReportError(session, message);
}

const containerDescriptor *containerRegistry(uint32_t *count)
{
    if (count != nullptr)
        *count = containerRegistryTableCount;
    return containerRegistryTable;
}

// Binary search, so the table must be sorted by strcmp. The result is 0 with *found set on a hit,
// and 1 on a miss, leaving *found untouched. For example, with names a, c, e and key d: middle 1
// (c < d) gives low 2, and middle 2 (e) gives high 2. Row 2 then fails the equality test, so the
// search misses.
int containerFind(qhvSession_t *session, const char *name, const containerDescriptor **found)
{
    const uint32_t count = containerRegistryTableCount;
    if (name != nullptr && count > 0) {
        // Lowest row whose name is not below the key.
        uint32_t low = 0;
        uint32_t high = count;
        while (low < high) {
            const uint32_t middle = low + (high - low) / 2;
            if (std::strcmp(containerRegistryTable[middle].name, name) < 0)
                low = middle + 1;
            else
                high = middle;
        }
        // low equals count when the key sorts above every name.
        if (low < count && std::strcmp(containerRegistryTable[low].name, name) == 0) {
            if (found != nullptr)
                *found = &containerRegistryTable[low];
            return 0;
        }
    }
    if (session != nullptr)
        reportMissingContainer(errorText(session), name != nullptr ? name : "");
    return 1;
}

const char *containerName(const containerDescriptor *type) { return type != nullptr ? type->name : nullptr; }

int fieldTypeIsFixed(uint32_t type)
{
    return type == FIELD_CHAR || type == FIELD_SHORT || type == FIELD_INT || type == FIELD_FLOAT ||
           type == FIELD_DOUBLE || type == FIELD_STRUCT;
}

int containerInitField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                       void *record, int keep)
{
    if (!fieldIsValid(type, field))
        return 1;
    // Codecs receive done, so a codec that handles another field can set that field's bit, and the
    // walk then skips it. A field that is already done counts as success.
    if (done != nullptr && (done[field] & FIELD_DONE_INIT) != 0)
        return 0;
    const fieldInitOp init = fieldCodecTable[type->fields[field].type].init;
    // A code without an init op counts as initialised, and its bit is still set.
    const int code = init != nullptr ? init(session, type, done, field, record, keep) : 0;
    if (code == 0 && done != nullptr)
        done[field] |= FIELD_DONE_INIT;
    return code;
}

int containerEncodeField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                         const void *record, uint8_t *out, int64_t *position)
{
    if (!fieldIsValid(type, field))
        return 1;
    // Encode and decode share the FIELD_DONE_CODED bit. Each walk allocates fresh flags, so the
    // two never meet.
    if (done != nullptr && (done[field] & FIELD_DONE_CODED) != 0)
        return 0;
    const int code =
        fieldCodecTable[type->fields[field].type].encode(session, type, done, field, record, out, position);
    if (code == 0 && done != nullptr)
        done[field] |= FIELD_DONE_CODED;
    return code;
}

int containerDecodeField(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                         void *record, const uint8_t *in, int64_t end, int64_t *position)
{
    if (!fieldIsValid(type, field))
        return 1;
    if (done != nullptr && (done[field] & FIELD_DONE_CODED) != 0)
        return 0;
    const int code =
        fieldCodecTable[type->fields[field].type].decode(session, type, done, field, record, in, end, position);
    if (code == 0 && done != nullptr)
        done[field] |= FIELD_DONE_CODED;
    return code;
}

int containerFieldSize(qhvSession_t *session, const containerDescriptor *type, uint32_t *done, int32_t field,
                       const void *record, uint64_t *size)
{
    if (!fieldIsValid(type, field))
        return 1;
    if (done != nullptr && (done[field] & FIELD_DONE_SIZED) != 0)
        return 0;
    // The op adds to the running *size rather than overwriting it. The caller starts the sum.
    const int code = fieldCodecTable[type->fields[field].type].size(session, type, done, field, record, size);
    if (code == 0 && done != nullptr)
        done[field] |= FIELD_DONE_SIZED;
    return code;
}

// The session is unused. The get op returns a pointer into the record for the field, or null for
// bad input.
void *containerGetField(qhvSession_t *, const containerDescriptor *type, int32_t field, void *record)
{
    if (!fieldIsValid(type, field) || record == nullptr)
        return nullptr;
    return fieldCodecTable[type->fields[field].type].get(type, field, record);
}

void *containerCreate(qhvSession_t *session, const containerDescriptor *type, void *record, int keep)
{
    if (type == nullptr)
        return nullptr;
    uint32_t *done = allocateDoneFlags(type);
    if (done == nullptr)
        return nullptr;
    // A caller's record is filled in place. Otherwise a zeroed one is allocated, and only that one
    // is discarded on failure.
    void *target = record != nullptr ? record : allocateRecord(type);
    int code = target != nullptr ? 0 : 1;
    for (int32_t field = 0; code == 0 && field < type->fieldCount; ++field)
        code = containerInitField(session, type, done, field, target, keep);
    // The flags live only for this walk. They are freed before either return.
    dbFree(done);
    if (code == 0)
        return target;
    // On failure a caller's record is left as far as initialisation got. It is neither freed nor
    // cleared.
    if (record == nullptr && target != nullptr)
        discardRecord(session, type, target);
    return nullptr;
}

int containerFree(qhvSession_t *session, const containerDescriptor *type, void *record)
{
    if (type == nullptr || record == nullptr)
        return 0;
    // The free walk passes null flags, so nothing is skipped. It stops at the first invalid or
    // failing field and returns that code.
    for (int32_t field = 0; field < type->fieldCount; ++field) {
        if (!fieldIsValid(type, field))
            return 1;
        const fieldFreeOp free = fieldCodecTable[type->fields[field].type].free;
        const int code = free != nullptr ? free(session, type, nullptr, field, record) : 0;
        if (code != 0)
            return code;
    }
    return 0;
}

int containerEncode(qhvSession_t *session, const containerDescriptor *type, const void *record, uint8_t *out,
                    int64_t *position)
{
    // *position is advanced by each field in turn. containerDeepCopy sizes out with
    // containerEncodedSize before calling this.
    if (type == nullptr || record == nullptr || out == nullptr || position == nullptr)
        return 1;
    uint32_t *done = allocateDoneFlags(type);
    if (done == nullptr)
        return 1;
    int code = 0;
    for (int32_t field = 0; code == 0 && field < type->fieldCount; ++field)
        code = containerEncodeField(session, type, done, field, record, out, position);
    dbFree(done);
    return code;
}

void *containerDecode(qhvSession_t *session, const containerDescriptor *type, void *record, const uint8_t *in,
                      int64_t end, int64_t *position)
{
    if (type == nullptr || position == nullptr)
        return nullptr;
    // *position must lie within [0, end], and in may be null only for an empty input.
    if (*position < 0 || *position > end || (in == nullptr && end > 0)) {
        containerReportInvalidData(session, "containerDecode");
        return nullptr;
    }
    uint32_t *done = allocateDoneFlags(type);
    if (done == nullptr)
        return nullptr;
    void *target = record != nullptr ? record : allocateRecord(type);
    int code = target != nullptr ? 0 : 1;
    // Each decode op is bounded by end and advances *position past what it read.
    for (int32_t field = 0; code == 0 && field < type->fieldCount; ++field)
        code = containerDecodeField(session, type, done, field, target, in, end, position);
    dbFree(done);
    if (code == 0)
        return target;
    if (record == nullptr && target != nullptr)
        discardRecord(session, type, target);
    return nullptr;
}

int containerEncodedSize(qhvSession_t *session, const containerDescriptor *type, const void *record, uint64_t *size)
{
    if (type == nullptr || record == nullptr || size == nullptr)
        return 1;
    uint32_t *done = allocateDoneFlags(type);
    if (done == nullptr)
        return 1;
    // *size is written only when every field sized successfully.
    uint64_t total = 0;
    int code = 0;
    for (int32_t field = 0; code == 0 && field < type->fieldCount; ++field)
        code = containerFieldSize(session, type, done, field, record, &total);
    dbFree(done);
    if (code == 0)
        *size = total;
    return code;
}

void *containerDeepCopy(qhvSession_t *session, const containerDescriptor *type, const void *record)
{
    uint64_t size = 0;
    // Keeps the size within int64_t, so the cast to the decode's end below cannot overflow.
    if (containerEncodedSize(session, type, record, &size) != 0 || size > INT64_MAX - 1)
        return nullptr;
    // An empty encoding still gets one byte, so the zero-size case has a real buffer.
    uint8_t *bytes = static_cast<uint8_t *>(dbMalloc(size > 0 ? size : 1));
    if (bytes == nullptr)
        return nullptr;
    std::memset(bytes, 0, size > 0 ? size : 1);
    void *copy = nullptr;
    int64_t position = 0;
    if (containerEncode(session, type, record, bytes, &position) == 0) {
        // The decode must read from the start of what was just encoded.
        position = 0;
        // A null record makes the decode allocate the copy, and it discards a partly built one
        // itself on failure.
        copy = containerDecode(session, type, nullptr, bytes, static_cast<int64_t>(size), &position);
    }
    // The scratch bytes are freed on every path. The copy, if any, belongs to the caller and is
    // released with containerFree and dbFree.
    dbFree(bytes);
    return copy;
}

} // extern "C"
