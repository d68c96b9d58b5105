// How both server channels read texts and framed messages from a peer over a loopback connection: message
// boundaries whatever the receives, texts longer than the receive buffer, messages cut by the peer, lengths that
// cannot be held, and the queue reads.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "TcpPeer.h"
#include "kve/kve_tcp.h"

namespace tcp_io_framing_test {

using tcptest::frame;
using tcptest::framed;

// One peer connection per case: the peer sends `bytes`, split into separate sends at each offset
// in `cuts`, then closes, and `messages` is what the queue must hold afterwards, in order; an
// empty list means nothing may be queued.
struct ReadCase {
    const char *name;
    std::string bytes;
    std::vector<size_t> cuts;
    std::vector<std::string> messages;
};

// The cases for a channel whose receive buffer holds `capacity` bytes. Each ends with the peer closing, so each
// ends with exactly one disconnect.
std::vector<ReadCase> readCases(size_t capacity)
{
    // Exactly 20 bytes, so `frame(body20)` is an 8-byte header plus 20 bytes of body.
    const std::string body20 = "twenty bytes of body";
    // A header alone is 8 bytes, as the header-only frame below shows, so 8 + 2 = 10 total bytes,
    // and 10 is the line-feed byte; sending it as 6 + 4 puts that byte at the end of the first
    // receive.
    const std::string header10 = frame("\xAA\xBB"); // its length byte is a line feed
    // Sized so header plus body fills the receive buffer exactly: with a capacity of 8192 and an
    // 8-byte header, the body would be 8184 bytes.
    const std::string fullFrame = frame(std::string(capacity - kTcpHeaderBytes, 'f'));
    // Totals of 0 and 4 are below the header's own size, and `capacity + 1` and 0x7FFFFFFF are
    // above the buffer; each of these four must queue nothing.
    return {
        {"one text", "hello\n", {}, {"hello"}},
        {"two texts in one receive", "ab\ncdefghij\n", {}, {"ab", "cdefghij"}},
        {"texts shorter than a header, then a close", "a\nb\n", {}, {"a", "b"}},
        {"carriage return kept", "ab\r\n", {}, {"ab\r"}},
        {"frame in three chunks", frame(body20), {3, 10}, {frame(body20)}},
        {"header holding a line feed, in 6 + 4", header10, {6}, {header10}},
        {"header alone", frame(""), {}, {frame("")}},
        {"text, frame and text in one receive", "ab\n" + frame(body20) + "cd\n", {}, {"ab", frame(body20), "cd"}},
        {"frame then text across receives", frame(body20) + "after\n", {5, 30}, {frame(body20), "after"}},
        {"empty line ends the connection", "\nlate\n", {1}, {}},
        {"text cut by the close", "hello", {}, {"hello"}},
        {"frame cut by the close", frame(body20).substr(0, 12), {}, {}},
        {"header prefix cut by the close", frame(body20).substr(0, 3), {}, {}},
        {"total length 0", framed(0, "abcd"), {}, {}},
        {"total length 4", framed(4, "abcd"), {}, {}},
        {"total length of the whole buffer", fullFrame + "next\n", {}, {fullFrame, "next"}},
        {"total length one above the buffer",
         framed(static_cast<uint32_t>(capacity + 1), std::string(64, 'b')),
         {},
         {}},
        {"total length 0x7FFFFFFF", framed(0x7FFFFFFF, std::string(64, 'b')), {}, {}},
        {"zero byte ends a text, later ones kept", std::string("ab\0cd\nef\n", 9), {}, {"ab", "ef"}},
    };
}

// The same tests run once per channel type; each test gets a fresh channel listening on its own
// free port.
template <class Channel> class TcpFraming : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log is attached before the listener starts, so no callback can fire unrecorded.
        log.attach(*channel);
        port = tcptest::freePort();
        ASSERT_EQ(channel->CreateListenerSocket(port), 0);
    }
    void TearDown() override { channel->KillListener(); }

    // Reads until the count reaches zero, so the messages come back in the order they were queued.
    std::vector<std::string> drain()
    {
        std::vector<std::string> messages;
        while (channel->GetMessageCount() > 0)
            messages.push_back(channel->GetMessage());
        return messages;
    }

    std::unique_ptr<Channel> channel = std::make_unique<Channel>();
    tcptest::CallbackLog log;
    int32_t port = 0;
};

using Channels = ::testing::Types<CTcpIO, CTcpIO2>;
// Each TYPED_TEST below is instantiated for both CTcpIO and CTcpIO2.
TYPED_TEST_SUITE(TcpFraming, Channels);

TYPED_TEST(TcpFraming, DeliversEachMessageWholeAndDropsWhatCannotBeHeld)
{
    // One listener serves every case in turn: after a cut or refused message the next peer is served.
    size_t disconnects = 0;
    // The cases are built from the channel's own receive size, so the whole-buffer and one-above
    // cases sit on that channel's limit.
    for (const ReadCase &c : readCases(TypeParam::kReceiveBytes)) {
        SCOPED_TRACE(c.name);
        tcptest::sendFromPeer(this->port, c.bytes, c.cuts);
        ++disconnects;
        // The disconnect count grows by exactly one per case; draining only after it rises keeps
        // one case's messages from mixing with the next one's.
        ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == disconnects; }));
        EXPECT_EQ(this->drain(), c.messages);
    }
}

TYPED_TEST(TcpFraming, GathersTextsUpToTheLongestAcrossReceivesAndDisconnectsOnlyPastIt)
{
    // Lengths about the one-shot channel's 8 KiB receive buffer, and about the longest text either listener takes;
    // the message behind each on the same connection must arrive too.
    struct Case {
        size_t length;
        std::vector<size_t> cuts;
    } cases[] = {
        {8191, {}},
        {8192, {}},
        {8193, {}},
        {100000, {}},
        {kTcpTextBytes, {}},
        {100000, {1, 7, 8, 9, 4000, 8191, 8192, 8193, 8194, 16383, 16384, 16385, 50000, 99999, 100000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.length) + " bytes in " + std::to_string(c.cuts.size() + 1) + " sends");
        std::string text(c.length, 'x');
        // Puts a letter every 4099 bytes, at 0, 4099, 8198 and so on; if slices were dropped,
        // repeated or reordered, the text would no longer be all 'x' between these marks.
        for (size_t i = 0; i < text.size(); i += 4099)
            text[i] = static_cast<char>('a' + i % 26);
        // The listener is shared across cases, so each case waits for one more disconnect than it
        // has already seen.
        const size_t disconnects = this->log.count("d") + 1;
        tcptest::sendFromPeer(this->port, text + "\nnext\n", c.cuts);
        ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == disconnects; }));
        const std::vector<std::string> got = this->drain();
        // Exactly two messages, the long text and "next"; this shows the text ended at its own
        // line feed.
        ASSERT_EQ(got.size(), 2u);
        EXPECT_TRUE(got[0] == text) << got[0].size() << " bytes delivered";
        EXPECT_EQ(got[1], "next");
    }

    // One byte past the longest: the peer is disconnected before its line feed, nothing of the text is kept, and
    // the listener goes on to serve the next peer.
    const std::string past(kTcpTextBytes + 1, 'y');
    // Once with further lines after the text and once with the text alone, so that both a
    // connection still sending and one that simply closes are refused.
    for (const std::string &bytes : {past + "\nlost\n", past}) {
        SCOPED_TRACE(bytes.size());
        const size_t disconnects = this->log.count("d") + 1;
        tcptest::sendFromPeer(this->port, bytes);
        ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == disconnects; }));
        EXPECT_EQ(this->channel->GetMessageCount(), 0u);
        // A second peer proves the listener still serves connections after dropping the first.
        tcptest::sendFromPeer(this->port, "next\n");
        ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == disconnects + 1; }));
        EXPECT_EQ(this->drain(), std::vector<std::string>{"next"});
    }
}

TYPED_TEST(TcpFraming, TakesALongTextFromTheLibrarysSenderAndFromNetcat)
{
    const std::string text(300000, 't');
    // A separate CTcpIO acts as the client. The 300000-byte text must arrive whole, while
    // kTcpTextBytes + 1 bytes were refused above, so kTcpTextBytes must be at least 300000.
    CTcpIO sender;
    ASSERT_EQ(sender.SendTcpMessage("127.0.0.1", this->port, text.c_str()), 0);
    ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == 1; }));

    const std::string path = tcptest::bytesFile(std::string(kTcpTextBytes, 'n') + "\nnext\n");
    // With `-N`, netcat shuts down its sending side at the end of input, so the listener sees the
    // close; `-w 20` bounds how long it waits.
    const std::string command = "nc -N -w 20 127.0.0.1 " + std::to_string(this->port) + " < " + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::remove(path.c_str());
    ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == 2; }));

    const std::vector<std::string> got = this->drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0] == text) << got[0].size() << " bytes delivered";
    EXPECT_TRUE(got[1] == std::string(kTcpTextBytes, 'n')) << got[1].size() << " bytes delivered";
    EXPECT_EQ(got[2], "next");
}

TYPED_TEST(TcpFraming, CallsBackWithTheQueueSizeThenTheDisconnect)
{
    // All three texts go in one send, and each callback carries the queue size right after its
    // push, so nothing may be taken from the queue in between.
    tcptest::sendFromPeer(this->port, "first message\nsecond message\nthird message\n");
    ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == 1; }));
    EXPECT_EQ(this->log.snapshot(), (std::vector<std::string>{"m1", "m2", "m3", "d"}));
    EXPECT_EQ(this->drain(), (std::vector<std::string>{"first message", "second message", "third message"}));
}

TYPED_TEST(TcpFraming, GetBinaryMessageTellsFramesFromTexts)
{
    // Sentinel values show whether a call wrote to its outputs.
    std::string message = "untouched";
    const char *data = nullptr;
    uint32_t length = 77;
    // On an empty queue the call returns -1 and leaves all three outputs as they were; the plain
    // reads give an empty string and an empty record.
    EXPECT_EQ(this->channel->GetBinaryMessage(message, data, length), -1);
    EXPECT_EQ(message, "untouched");
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(this->channel->GetMessage(), "");
    EXPECT_TRUE(this->channel->BinaryGetMessage().bytes.empty());

    // A short text has no header words to read; a text of header size is still a text.
    const std::string header = frame("");
    tcptest::sendFromPeer(this->port, "abc\n" + header + "eight by\n" + frame("body"));
    ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == 1; }));

    // A text returns 0, points `data` at the message's own bytes and leaves `length` alone, so it
    // stays 77.
    EXPECT_EQ(this->channel->GetBinaryMessage(message, data, length), 0);
    EXPECT_EQ(message, "abc");
    EXPECT_EQ(data, message.data());
    EXPECT_EQ(length, 77u);

    // A frame returns 1 and sets `length` to its total size, here 8 for a header with no body.
    EXPECT_EQ(this->channel->GetBinaryMessage(message, data, length), 1);
    EXPECT_EQ(message, header);
    EXPECT_EQ(data, message.data());
    EXPECT_EQ(length, 8u);

    EXPECT_EQ(this->channel->GetBinaryMessage(message, data, length), 0);
    EXPECT_EQ(message, "eight by");
    // Texts leave `length` alone, so this 8 is the value left by the frame before.
    EXPECT_EQ(length, 8u);

    EXPECT_EQ(this->channel->GetBinaryMessage(message, data, length), 1);
    EXPECT_EQ(message, frame("body"));
    // 8 header bytes plus the 4 bytes of "body".
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(this->channel->GetMessageCount(), 0u);
}

TYPED_TEST(TcpFraming, ReadMessageGathersATextUpToItsLineFeedOrTheClose)
{
    // ReadMessage needs no listener: a fresh channel reads straight from one end of a socket pair.
    auto reader = std::make_unique<TypeParam>();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string bytes = "first\nsecond\ncut short";
    ASSERT_EQ(::send(pair[1], bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::shutdown(pair[1], SHUT_WR);
    // The peer's write side is shut down, so the third read ends at end-of-stream and returns "cut
    // short"; after that, only "" is left.
    EXPECT_EQ(reader->ReadMessage(pair[0]), "first");
    EXPECT_EQ(reader->ReadMessage(pair[0]), "second");
    EXPECT_EQ(reader->ReadMessage(pair[0]), "cut short");
    EXPECT_EQ(reader->ReadMessage(pair[0]), "");
    ::close(pair[0]);
    ::close(pair[1]);
}

TYPED_TEST(TcpFraming, ListenerCreationRefusesABusyPortAndASecondStart)
{
    // A second start on a channel that is already listening is refused, and so is any other
    // channel on the busy port, for both listener kinds.
    EXPECT_EQ(this->channel->CreateListenerSocket(this->port), -1);
    auto other = std::make_unique<TypeParam>();
    EXPECT_EQ(other->CreateListenerSocket(this->port), -1);
    EXPECT_EQ(other->CreateBinaryListenerSocket(this->port), -1);
}

TYPED_TEST(TcpFraming, ARestartedListenerReads)
{
    // After KillListener, the same port can be listened on again, and the log shows a single,
    // fresh disconnect.
    this->channel->KillListener();
    ASSERT_EQ(this->channel->CreateListenerSocket(this->port), 0);
    tcptest::sendFromPeer(this->port, "again\n");
    ASSERT_TRUE(tcptest::waitUntil([&] { return this->log.count("d") == 1; }));
    EXPECT_EQ(this->drain(), std::vector<std::string>{"again"});
}

} // namespace tcp_io_framing_test
