// Typed objects decoded within their bytes, copied into blocks of their own, and carried inside keyed objects.
#include "Recognizer/Runtime/ObjectFixture.h"

namespace kvetest {
namespace object_keyed_test {

const Bytes kOneIntFive = {0x00, 0x00, 0x00, 0x0C, 'o', 'n', 'e', 'i', 'n', 't', 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05};

class ObjectKeyedTest : public ObjectTest {};

TEST_F(ObjectKeyedTest, OneIntFiveIsSixteenBytes)
{
    typedObject *five = oneInt(5);
    EXPECT_EQ(encode(five), kOneIntFive);
    EXPECT_EQ(objectDestroy(session, five), 0);
}

TEST_F(ObjectKeyedTest, DecodeStaysWithinItsBytes)
{
    // Two bytes that are not part of the object sit in front of it. Decoding starts at position 2,
    // so the decoder must read from the offset it is given and not from the start of the buffer.
    Bytes padded = {0xAA, 0xBB};
    padded.insert(padded.end(), kOneIntFive.begin(), kOneIntFive.end());
    int64_t position = 2;
    auto *object = static_cast<typedObject *>(
        objectDecode(session, nullptr, padded.data(), static_cast<int64_t>(padded.size()), &position));
    ASSERT_NE(object, nullptr) << lastError();
    // The position advances past the object and no further: 2 padding bytes plus 16 encoded bytes
    // gives 18.
    EXPECT_EQ(position, 18);
    EXPECT_EQ(static_cast<OneIntRecord *>(object->instance)->value, 5);
    objectDestroy(session, object);

    // Filling a typed object of the caller's returns the record.
    typedObject given = {nullptr, nullptr};
    position = 0;
    void *record = objectDecode(session, &given, kOneIntFive.data(), 16, &position);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(given.instance, record);
    EXPECT_STREQ(containerName(given.type), "oneint");
    containerFree(session, given.type, record);
    dbFree(record);

    // Every shorter end fails, and leaves the position where it was.
    for (int64_t end = 0; end < 16; ++end) {
        SCOPED_TRACE("end " + std::to_string(end));
        qhvResetLastError(session);
        position = 0;
        EXPECT_EQ(objectDecode(session, nullptr, kOneIntFive.data(), end, &position), nullptr);
        // A failed decode leaves the position at 0 rather than partway through the object.
        EXPECT_EQ(position, 0);
        EXPECT_EQ(lastError(), "objectDecode failed: Invalid object data");
    }
}

TEST_F(ObjectKeyedTest, CopyHasBlocksOfItsOwn)
{
    // A wave with three samples and two params, so both pointer members have blocks of their own
    // to compare.
    typedObject *original = wave({3, -4, 5}, {8000.0f, 0.5f});
    typedObject *copy = objectCopy(session, original);
    ASSERT_NE(copy, nullptr);
    const auto *a = static_cast<WaveRecord *>(original->instance);
    const auto *b = static_cast<WaveRecord *>(copy->instance);
    // The copy is deep: the record, its samples and its params each live at a different address
    // from the original's.
    EXPECT_NE(a, b);
    EXPECT_NE(a->samples, b->samples);
    EXPECT_NE(a->params, b->params);
    EXPECT_EQ(encode(copy), encode(original));
    // The original is destroyed first, so reading the copy's third sample afterwards shows the
    // copy's blocks outlive it.
    EXPECT_EQ(objectDestroy(session, original), 0);
    EXPECT_EQ(b->samples[2], 5);
    EXPECT_EQ(objectDestroy(session, copy), 0);
    // Destroying null is accepted and returns 0.
    EXPECT_EQ(objectDestroy(session, nullptr), 0);
}

// A keyed object encodes as key length + 1, the key, the value byte count, the value bytes (one whole object
// record) and the caller's type value, in that order.
TEST_F(ObjectKeyedTest, KeyedObjectGoldenOrder)
{
    const OneIntRecord five = {5};
    // Key "k1" and the caller's type value 7. keyLength 3 counts the key's terminating zero along
    // with its two characters, and valueCount 16 equals the length of kOneIntFive.
    keyedRecord *keyed = keyedObjectCreate(session, "k1", 7, "oneint", &five);
    ASSERT_NE(keyed, nullptr) << lastError();
    EXPECT_STREQ(reinterpret_cast<const char *>(keyed->key), "k1");
    EXPECT_EQ(keyed->keyLength, 3);
    EXPECT_EQ(keyed->valueCount, 16);
    EXPECT_EQ(keyed->valueType, 7);

    typedObject *object = objectCreate(session, type("keyed/object"), keyed);
    // After the wrapper's own header come key length 3 and the key with its terminator, then the
    // value byte count. The embedded oneint encoding and the type value 7 are appended below.
    Bytes expected = {0x00, 0x00, 0x00, 0x2D, 'k', 'e', 'y', 'e', 'd', '/', 'o', 'b', 'j', 'e', 'c', 't', 0x00, 0x0A,
                      0x00, 0x00, 0x00, 0x03, 'k', '1', 0x00, 0x00, 0x00, 0x00, 0x10};
    expected.insert(expected.end(), kOneIntFive.begin(), kOneIntFive.end());
    expected.insert(expected.end(), {0x00, 0x00, 0x00, 0x07});
    EXPECT_EQ(encode(object), expected);
    EXPECT_EQ(objectDestroy(session, object), 0);
}

TEST_F(ObjectKeyedTest, KeyedObjectDecodesOnlyAsItsOwnType)
{
    const OneIntRecord five = {5};
    keyedRecord *keyed = keyedObjectCreate(session, "level", 1, "oneint", &five);
    ASSERT_NE(keyed, nullptr);
    const containerDescriptor *keyedType = type("keyed/object");

    // The stored type name is checked against the requested one. On a match, a new record is
    // returned that the caller releases with dbFree.
    auto *back = static_cast<OneIntRecord *>(keyedObjectDecode(session, keyed, "oneint"));
    ASSERT_NE(back, nullptr) << lastError();
    EXPECT_EQ(back->value, 5);
    dbFree(back);

    // Requesting a different type fails, with a message that names both the stored type and the
    // requested one.
    EXPECT_EQ(keyedObjectDecode(session, keyed, "wave"), nullptr);
    EXPECT_EQ(lastError(), "data file error: keyed/object contains unexpected type \"oneint\" instead of \"wave\"");

    // Value bytes that claim less than the record they hold.
    qhvResetLastError(session);
    // A valueCount below the 16 bytes the embedded object needs makes decoding fail. It is put
    // back to 16 before containerFree sees the record.
    keyed->valueCount = 14;
    EXPECT_EQ(keyedObjectDecode(session, keyed, "oneint"), nullptr);
    EXPECT_EQ(lastError(), "keyedObjectDecode failed: Invalid object data");
    keyed->valueCount = 16;

    containerFree(session, keyedType, keyed);
    dbFree(keyed);

    qhvResetLastError(session);
    // "keyed/objects" differs from the registered "keyed/object" by one letter, so creation fails
    // with not found.
    EXPECT_EQ(keyedObjectCreate(session, "k", 0, "keyed/objects", &five), nullptr);
    EXPECT_EQ(lastError(), "container \"keyed/objects\" not found");
}

} // namespace object_keyed_test
} // namespace kvetest
