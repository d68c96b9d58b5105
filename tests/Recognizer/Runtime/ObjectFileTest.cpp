// Object files written and read back, cut short, malformed, or delivered by a stream that stalls, fails or never
// ends; records that claim more than their file or stream may hold; files that are not regular files.
#include "Recognizer/Runtime/ObjectFixture.h"
#include "Recognizer/Runtime/ObjectRecord.h"
#include "Utils/FileTestDir.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace kvetest {
namespace object_file_test {

// "oneint" 5, "wave" {1, -2; 16000.0} and "oneint" 7, framed by hand from the record layout: the length of what
// follows it, the type name, 0x00 0x0A, the fields big-endian.
const Bytes kThreeRecords = {
    0x00, 0x00, 0x00, 0x0C, 'o', 'n', 'e', 'i', 'n', 't', 0x00, 0x0A, 0x00, 0x00, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x16, 'w', 'a', 'v', 'e', 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0xFF, 0xFE,
    0x00, 0x00, 0x00, 0x01, 0x46, 0x7A, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x0C, 'o', 'n', 'e', 'i', 'n', 't', 0x00, 0x0A, 0x00, 0x00, 0x00, 0x07,
};
const size_t kRecordStarts[] = {0, 16, 42};
const size_t kRecordEnds[] = {16, 42, 58};

class ObjectFileTest : public ObjectTest {
protected:
    objectListNode *threeObjects() { return listOf({oneInt(5), wave({1, -2}, {16000.0f}), oneInt(7)}); }

    // The list read from bytes written to a file of the test's own.
    objectListNode *readBytes(const Bytes &bytes)
    {
        const std::string path = dir.write("objects.bin", std::string(bytes.begin(), bytes.end()));
        return qhvObjRead(session, path.c_str());
    }

    void expectThreeObjects(const objectListNode *list)
    {
        const auto objects = objectsOf(list);
        ASSERT_EQ(objects.size(), 3u);
        EXPECT_STREQ(containerName(objects[0]->type), "oneint");
        EXPECT_EQ(static_cast<OneIntRecord *>(objects[0]->instance)->value, 5);
        ASSERT_STREQ(containerName(objects[1]->type), "wave");
        const auto *w = static_cast<WaveRecord *>(objects[1]->instance);
        ASSERT_EQ(w->sampleCount, 2);
        EXPECT_EQ(w->samples[0], 1);
        EXPECT_EQ(w->samples[1], -2);
        ASSERT_EQ(w->paramCount, 1);
        EXPECT_EQ(w->params[0], 16000.0f);
        EXPECT_EQ(static_cast<OneIntRecord *>(objects[2]->instance)->value, 7);
    }

    ScratchDir dir;
};

TEST_F(ObjectFileTest, WritesRecordsBackToBackAndReadsThemBackInOrder)
{
    objectListNode *list = threeObjects();
    const std::string path = dir / "objects.bin";
    ASSERT_EQ(qhvObjWrite(session, list, path.c_str()), 0) << lastError();
    freeList(list);
    EXPECT_EQ(bytesOf(dir.read("objects.bin")), kThreeRecords);

    objectListNode *back = qhvObjRead(session, path.c_str());
    EXPECT_EQ(lastError(), "");
    expectThreeObjects(back);
    freeList(back);
}

TEST_F(ObjectFileTest, EmptyListAndEmptyFile)
{
    const std::string path = dir / "empty.bin";
    ASSERT_EQ(qhvObjWrite(session, nullptr, path.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
    EXPECT_EQ(qhvObjRead(session, path.c_str()), nullptr);
    EXPECT_EQ(lastError(), "");
}

// A file cut inside a length field reads as the records before it; cut anywhere else inside a record it reads as
// nothing at all, never as the records before it.
TEST_F(ObjectFileTest, FileCutAtEveryByte)
{
    for (size_t cut = 0; cut <= kThreeRecords.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        bool inLength = cut == kThreeRecords.size();
        size_t whole = 0;
        for (size_t k = 0; k < 3; ++k) {
            inLength = inLength || (cut >= kRecordStarts[k] && cut < kRecordStarts[k] + 4);
            whole += cut >= kRecordEnds[k] ? 1 : 0;
        }
        qhvResetLastError(session);
        objectListNode *list = readBytes(Bytes(kThreeRecords.begin(), kThreeRecords.begin() + cut));
        if (inLength) {
            EXPECT_EQ(objectsOf(list).size(), whole);
            EXPECT_EQ(lastError(), "");
        } else {
            EXPECT_EQ(list, nullptr);
            EXPECT_EQ(lastError(), "objReadFunc failed: Error reading object data: truncated");
        }
        freeList(list);
    }
}

TEST_F(ObjectFileTest, PathsThatCannotBeOpenedOrWritten)
{
    const std::string missing = dir / "no/such/dir/objects.bin";
    EXPECT_EQ(qhvObjRead(session, missing.c_str()), nullptr);
    EXPECT_EQ(lastError(), "qhvObjRead failed: Could not open raw file \"" + missing + "\"");

    // A directory opens but does not read: a read error, not the end of an empty file.
    EXPECT_EQ(qhvObjRead(session, dir.path().c_str()), nullptr);
    EXPECT_EQ(lastError(), "objReadFunc failed: Error reading object header");

    objectListNode *list = listOf({oneInt(5)});
    EXPECT_EQ(qhvObjWrite(session, list, missing.c_str()), -1);
    EXPECT_EQ(lastError(), "qhvObjWrite failed: Could not open file \"" + missing + "\"");

    // A device that takes no bytes: the loss shows only when the buffered bytes are flushed at close.
    if (std::filesystem::exists("/dev/full")) {
        EXPECT_EQ(qhvObjWrite(session, list, "/dev/full"), -1);
        EXPECT_EQ(lastError(), "qhvObjWrite failed: Error writing output file \"/dev/full\"");
    }
    freeList(list);

    // A path too long for the text shortens the message instead of losing it.
    const std::string longPath = dir / std::string(300, 'x');
    EXPECT_EQ(qhvObjRead(session, longPath.c_str()), nullptr);
    EXPECT_EQ(lastError().size(), 255u);
    EXPECT_EQ(lastError().rfind("qhvObjRead failed: Could not open raw file \"", 0), 0u);
}

struct MalformedCase {
    const char *what;
    Bytes bytes;
    const char *text;
};

// Records whose length or contents do not hold together: each fails with its text and returns nothing, whatever
// came before it.
TEST_F(ObjectFileTest, MalformedRecordsFailWholly)
{
    const Bytes good(kThreeRecords.begin(), kThreeRecords.begin() + 16);
    auto after = [&](Bytes tail) {
        Bytes all = good;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    const std::string name(300, 'n');
    Bytes longName = {0x00, 0x00, 0x01, 0x2E};
    longName.insert(longName.end(), name.begin(), name.end());
    longName.insert(longName.end(), {0x00, 0x0A});
    // The name is cut to what the 256-byte text holds beside the message's own words; the message stays whole.
    const std::string longNameText = "container \"" + name.substr(0, 255 - 22) + "\" not found";
    const MalformedCase cases[] = {
        {"length 0", after({0, 0, 0, 0}), "objReadFunc failed: Invalid object data"},
        {"name without its terminator", after({0, 0, 0, 3, 'o', 'n', 'e'}), "objReadFunc failed: Invalid object data"},
        {"no room for the line feed", after({0, 0, 0, 7, 'o', 'n', 'e', 'i', 'n', 't', 0}),
         "objReadFunc failed: Invalid object data"},
        {"fields beyond the length", after({0, 0, 0, 10, 'o', 'n', 'e', 'i', 'n', 't', 0, 10, 0, 0}),
         "objReadFunc failed: Invalid object data"},
        {"wave whose count runs past the length",
         after({0, 0, 0, 12, 'w', 'a', 'v', 'e', 0, 10, 0x7F, 0xFF, 0xFF, 0xFF, 0, 1}),
         "objReadFunc failed: Invalid object data"},
        {"unregistered type",
         after({0, 0, 0, 15, 'k', 'e', 'y', 'e', 'd', '/', 'o', 'b', 'j', 'e', 'c', 't', 's', 0, 10}),
         "container \"keyed/objects\" not found"},
        {"table of 2^30 empty rows",
         after({0, 0, 0, 22, 'a', 'r', 'r', 'a', 'y', 'S', '2', 'D', 0, 10, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "objReadFunc failed: Invalid object data"},
        {"unregistered name too long for the text", after(longName), longNameText.c_str()},
        {"length beyond the stream", after({0xFF, 0xFF, 0xFF, 0xF0, 'o', 'n', 'e', 'i', 'n', 't', 0, 10}),
         "objReadFunc failed: Error reading object data: truncated"},
    };
    for (const MalformedCase &c : cases) {
        SCOPED_TRACE(c.what);
        qhvResetLastError(session);
        MemoryStream stream;
        stream.data = c.bytes;
        EXPECT_EQ(objReadFunc(session, MemoryStream::read, &stream), nullptr);
        EXPECT_EQ(lastError(), c.text);
        // A hostile length costs no more memory than the bytes that arrived.
        EXPECT_LE(stream.largestRequest, 1u << 20);
    }
}

TEST_F(ObjectFileTest, StreamsThatComeShortStallOrFail)
{
    MemoryStream trickle;
    trickle.data = kThreeRecords;
    trickle.chunk = 1;
    objectListNode *list = objReadFunc(session, MemoryStream::read, &trickle);
    expectThreeObjects(list);
    freeList(list);

    struct Failing {
        const char *what;
        size_t failAt;
        bool stall;
        const char *text;
    };
    const Failing cases[] = {
        {"error inside a length field", 18, false, "objReadFunc failed: Error reading object header"},
        {"error at a record's start", 16, false, "objReadFunc failed: Error reading object header"},
        {"error inside a record", 30, false, "objReadFunc failed: Error reading object data: truncated"},
        {"reader that never moves", SIZE_MAX, true, "objReadFunc failed: Error reading object header"},
    };
    for (const Failing &c : cases) {
        SCOPED_TRACE(c.what);
        qhvResetLastError(session);
        MemoryStream stream;
        stream.data = kThreeRecords;
        stream.failAt = c.failAt;
        stream.stall = c.stall;
        EXPECT_EQ(objReadFunc(session, MemoryStream::read, &stream), nullptr);
        EXPECT_EQ(lastError(), c.text);
    }
}

// The length field of a record claiming 4 GiB less 16 bytes.
const Bytes kHugeLength = {0xFF, 0xFF, 0xFF, 0xF0};
const std::string kTooLongText = "objReadFunc failed: Error reading object data: a record of 4294967280 bytes, longer "
                                 "than the 64 MiB read from a stream of unknown size";

// A regular file read through freadStatus holds what its size says: a record that claims more is refused as cut
// short before a byte of it is read, whatever the length claims, so a hostile length costs nothing.
TEST_F(ObjectFileTest, RecordClaimingMoreThanItsFileHoldsIsRefusedUnread)
{
    Bytes claimsAll = kThreeRecords;
    std::copy(kHugeLength.begin(), kHugeLength.end(), claimsAll.begin() + 16);
    const struct {
        const char *what;
        Bytes bytes;
    } cases[] = {
        {"the wave record one byte short", Bytes(kThreeRecords.begin(), kThreeRecords.begin() + 41)},
        {"the wave record's length claiming 4 GiB", claimsAll},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qhvResetLastError(session);
        const std::string path = dir.write("objects.bin", std::string(c.bytes.begin(), c.bytes.end()));
        FILE *file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(objReadFunc(session, freadStatus, file), nullptr);
        EXPECT_EQ(lastError(), "objReadFunc failed: Error reading object data: truncated");
        // The reader stopped at the end of the record's length field.
        EXPECT_EQ(std::ftell(file), 20);
        std::fclose(file);
    }
}

// Bytes for ever after a record's length field: the length, then the byte 'x' (a type name that never ends).
struct EndlessStream {
    Bytes length;
    uint64_t delivered = 0;

    static size_t read(void *buffer, size_t size, size_t count, void *stream, int *status)
    {
        auto *self = static_cast<EndlessStream *>(stream);
        auto *out = static_cast<uint8_t *>(buffer);
        const size_t want = size * count;
        std::memset(out, 'x', want);
        for (size_t i = 0; i < want && self->delivered + i < self->length.size(); ++i)
            out[i] = self->length[self->delivered + i];
        self->delivered += want;
        *status = 0;
        return count;
    }
};

// A stream whose size the reader cannot know may deliver at most the limit of one record: a record claiming more is
// refused once the limit's bytes have arrived, and one of exactly the limit is read whole (and then judged by its
// contents, here a type name without its end).
TEST_F(ObjectFileTest, StreamOfUnknownSizeGivesARecordNoMoreThanTheLimit)
{
    auto lengthField = [](uint64_t length) {
        return Bytes{static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                     static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
    };
    const uint64_t limit = kve::recognizer::kStreamRecordLimit;
    const struct {
        const char *what;
        uint64_t length;
        std::string text;
    } cases[] = {
        {"a record of 4 GiB", 0xFFFFFFF0u, kTooLongText},
        {"a record one byte past the limit", limit + 1,
         "objReadFunc failed: Error reading object data: a record of " + std::to_string(limit + 1) +
             " bytes, longer than the 64 MiB read from a stream of unknown size"},
        {"a record of the limit", limit, "objReadFunc failed: Invalid object data"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        qhvResetLastError(session);
        EndlessStream stream{lengthField(c.length)};
        EXPECT_EQ(objReadFunc(session, EndlessStream::read, &stream), nullptr);
        EXPECT_EQ(lastError(), c.text);
        EXPECT_EQ(stream.delivered, 4 + std::min(c.length, limit)) << "bytes taken from the stream";
    }
}

// An endless writer on the other end of a socket, read through freadStatus as a FILE: the reader gives up at the
// limit, and the writer stops once the reader has closed its end.
TEST_F(ObjectFileTest, EndlessWriterBehindAFileStreamIsCutOffAtTheLimit)
{
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    std::atomic<uint64_t> written{0};
    std::thread writer([&] {
        Bytes chunk(64 * 1024, 'x');
        std::copy(kHugeLength.begin(), kHugeLength.end(), chunk.begin());
        for (;;) {
            const ssize_t sent = ::send(ends[1], chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            written += static_cast<uint64_t>(sent);
            std::fill_n(chunk.begin(), kHugeLength.size(), 'x');
        }
        ::close(ends[1]);
    });
    FILE *file = ::fdopen(ends[0], "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(objReadFunc(session, freadStatus, file), nullptr);
    EXPECT_EQ(lastError(), kTooLongText);
    std::fclose(file);
    writer.join();
    EXPECT_GE(written.load(), 4 + kve::recognizer::kStreamRecordLimit);
}

// Files whose reads may block or never end are refused by what they are, at once, before any read: a FIFO with no
// writer (whose plain open would wait for one), a FIFO holding a record's start, and devices that never end.
TEST_F(ObjectFileTest, FifosAndDevicesAreRefusedUnread)
{
    const std::string idle = dir / "idle.fifo";
    const std::string fed = dir / "fed.fifo";
    ASSERT_EQ(::mkfifo(idle.c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(fed.c_str(), 0600), 0);
    // The test holds the FIFO open for writing (read-write, so that the open does not wait) with bytes in it.
    const int feeder = ::open(fed.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(feeder, 0);
    Bytes waiting = kHugeLength;
    waiting.resize(4096, 'x');
    ASSERT_EQ(::write(feeder, waiting.data(), waiting.size()), static_cast<ssize_t>(waiting.size()));
    struct Case {
        std::string path;
        const char *is;
    };
    std::vector<Case> cases = {{idle, "a FIFO, not a regular file"}, {fed, "a FIFO, not a regular file"}};
    for (const char *device : {"/dev/urandom", "/dev/zero"})
        if (std::filesystem::exists(device))
            cases.push_back({device, "a character device, not a regular file"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        qhvResetLastError(session);
        EXPECT_EQ(qhvObjRead(session, c.path.c_str()), nullptr);
        EXPECT_EQ(lastError(), "qhvObjRead failed: \"" + c.path + "\" is " + c.is);
    }
    // The bytes the FIFO held are all still there: nothing read them.
    Bytes back(2 * waiting.size());
    EXPECT_EQ(::read(feeder, back.data(), back.size()), static_cast<ssize_t>(waiting.size()));
    ::close(feeder);
}

} // namespace object_file_test
} // namespace kvetest
