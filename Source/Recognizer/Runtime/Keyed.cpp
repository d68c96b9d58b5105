// Keyed objects: a whole object record kept as the value bytes of a "keyed/object" record under a text key, so
// that records of any type travel inside other records.
#include "Recognizer/Runtime/ContainerTypes.h"
#include "Recognizer/Runtime/ObjectRecord.h"
#include "Recognizer/Runtime/SafeCopy.h"
#include "Recognizer/Runtime/SessionText.h"

#include <cstring>

using kve::recognizer::quoted;
using kve::recognizer::sessionFail;

namespace {

// Frees the key and value buffers before the record that holds their pointers.
void freeKeyed(keyedRecord *keyed)
{
    dbFree(keyed->key);
    dbFree(keyed->value);
    dbFree(keyed);
}

} // namespace

extern "C" {

// Builds the value by encoding record as a full object record (length field, type name, fields)
// under the container named containerName, so keyedObjectDecode can read it back; type is stored
// only as valueType. On any failure it returns null with the reason in the session's text and
// leaves nothing allocated.
keyedRecord *keyedObjectCreate(qhvSession_t *session, const char *key, uint32_t type, const char *containerName,
                               const void *record)
{
    const containerDescriptor *container = nullptr;
    if (containerFind(session, containerName, &container) != 0)
        return nullptr;
    const typedObject object = {const_cast<void *>(record), container};
    uint64_t size = 0;
    if (objectEncodedSize(session, &object, &size) != 0)
        return nullptr;
    // The value byte count is read back as an unsigned 32-bit count.
    if (size > UINT32_MAX) {
        sessionFail(session, "keyedObjectCreate", "Object too large");
        return nullptr;
    }
    // Counts the terminator, so key "abc" takes 4 bytes; a null key gives 0 and is refused like an
    // oversized one.
    const size_t keyRoom = key ? std::strlen(key) + 1 : 0;
    if (keyRoom == 0 || keyRoom > INT32_MAX) {
        sessionFail(session, "keyedObjectCreate", "Invalid key");
        return nullptr;
    }

    auto *keyed = static_cast<keyedRecord *>(dbMalloc(sizeof(keyedRecord)));
    if (!keyed) {
        sessionFail(session, "keyedObjectCreate", "Out of memory");
        return nullptr;
    }
    // Zeroing keeps key and value null until their allocations are stored.
    std::memset(keyed, 0, sizeof(keyedRecord));
    keyed->key = static_cast<int8_t *>(dbMalloc(keyRoom));
    keyed->value = static_cast<int8_t *>(dbMalloc(size));
    if (!keyed->key || !keyed->value) {
        sessionFail(session, "keyedObjectCreate", "Out of memory");
        freeKeyed(keyed);
        return nullptr;
    }
    strcpy_s(reinterpret_cast<char *>(keyed->key), keyRoom, key);
    keyed->keyLength = static_cast<int32_t>(keyRoom);
    keyed->valueCount = static_cast<int32_t>(static_cast<uint32_t>(size));
    keyed->valueType = static_cast<int32_t>(type);
    std::memset(keyed->value, 0, size);
    int64_t position = 0;
    if (objectEncode(session, &object, reinterpret_cast<uint8_t *>(keyed->value), &position) != 0) {
        freeKeyed(keyed);
        return nullptr;
    }
    return keyed;
}

// Reverses keyedObjectCreate: the value's bytes must hold one object record whose type name equals
// expected.
void *keyedObjectDecode(qhvSession_t *session, const keyedRecord *keyed, const char *expected)
{
    if (!keyed || !keyed->value) {
        sessionFail(session, "keyedObjectDecode", "Invalid object data");
        return nullptr;
    }
    typedObject object = {nullptr, nullptr};
    // Starts past the record's 4-byte length field; the name and fields are bounded by valueCount
    // instead.
    int64_t name = 4;
    if (!kve::recognizer::objectDecodeNamed(session, &object, reinterpret_cast<const uint8_t *>(keyed->value),
                                            static_cast<uint32_t>(keyed->valueCount), &name, "keyedObjectDecode"))
        return nullptr;
    const char *found = containerName(object.type);
    // A null expected counts as a mismatch; the decoded fields and record are then released before
    // returning null, so only a matching instance reaches the caller, who then owns it.
    if (!expected || std::strcmp(found, expected) != 0) {
        kve::recognizer::sessionSetText(session, "data file error: keyed/object contains unexpected type " +
                                                     quoted(found) + " instead of " + quoted(expected));
        containerFree(session, object.type, object.instance);
        dbFree(object.instance);
        return nullptr;
    }
    return object.instance;
}

} // extern "C"
