// Listeners beside host threads: senders and takers on several threads at once, answers while peers come and go,
// and stopping listeners that are blocked on a peer. Run under ThreadSanitizer too.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "TcpPeer.h"
#include "kve/kve_tcp.h"

namespace tcp_io_threads_test {

int connectLoopback(int32_t port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // `sin_addr` and `sin_port` are in network byte order, through htonl and htons; the port is
    // narrowed to 16 bits.
    if (::connect(s, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// Reads lines until one starts with `prefix`; "" when the connection ends first.
std::string readLineStarting(int s, const std::string &prefix)
{
    std::string line;
    char c;
    // Reading one byte per call never takes bytes beyond the newline of the returned line, so the
    // next call starts exactly at the next line.
    while (::recv(s, &c, 1, 0) == 1) {
        if (c != '\n') {
            line += c;
            continue;
        }
        // A prefix test: rfind from position 0 matches only at the start, so with prefix "answer"
        // a "noise" line is cleared and skipped.
        if (line.rfind(prefix, 0) == 0)
            return line;
        line.clear();
    }
    // A last line with no newline before the connection ends is dropped, not returned.
    return {};
}

TEST(TcpListenerThreads, MessagesFromSeveralSendersReachATakerOnAnotherThread)
{
    auto listener = std::make_unique<CTcpIO>();
    const int32_t port = tcptest::freePort();
    ASSERT_EQ(listener->CreateListenerSocket(port), 0);

    // Three senders of four messages each give twelve distinct texts to expect.
    constexpr int kSenders = 3, kEach = 4;
    std::atomic<bool> stop{false};
    std::atomic<size_t> takenCount{0};
    // Only the taker thread touches `taken` until it is joined. The main thread watches the atomic
    // `takenCount` instead and reads `taken` only after the join.
    std::vector<std::string> taken;
    std::thread taker([&] {
        // Takes through both get calls while the listener queues.
        while (!stop) {
            std::string message;
            const char *data = nullptr;
            uint32_t length = 0;
            // The call alternates with the parity of what has been taken so far: GetMessage when
            // even, where an empty string means nothing was queued, and GetBinaryMessage when odd,
            // where 0 means it took one. Both calls must therefore drain the one queue.
            const bool took = taken.size() % 2 == 0 ? !(message = listener->GetMessage()).empty()
                                                    : listener->GetBinaryMessage(message, data, length) == 0;
            if (took) {
                taken.push_back(message);
                ++takenCount;
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> senders;
    std::set<std::string> expected;
    for (int t = 0; t < kSenders; ++t) {
        for (int i = 0; i < kEach; ++i)
            expected.insert("sender " + std::to_string(t) + " message " + std::to_string(i));
        senders.emplace_back([t, port] {
            CTcpIO sender;
            for (int i = 0; i < kEach; ++i) {
                const std::string text = "sender " + std::to_string(t) + " message " + std::to_string(i);
                EXPECT_EQ(sender.SendTcpMessage(t % 2 == 0 ? "127.0.0.1" : "localhost", port, text.c_str()), 0);
            }
        });
    }
    for (std::thread &s : senders)
        s.join();
    // All senders have returned, but their messages may still be on the way to the queue, so the
    // test polls until all twelve are taken.
    EXPECT_TRUE(tcptest::waitUntil([&] { return takenCount == expected.size(); }));
    // The taker is stopped and joined before KillListener, so no get call runs while the listener
    // is torn down.
    stop = true;
    taker.join();
    listener->KillListener();
    // Set equality shows that every message arrived. The size check that follows adds that none
    // arrived twice, which a set alone would hide.
    EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), expected);
    EXPECT_EQ(taken.size(), expected.size());
}

TEST(TcpListenerThreads, AnswersGoToThePeerOfTheirOwnWhilePeersComeAndGo)
{
    auto server = std::make_unique<CTcpIO2>();
    const int32_t port = tcptest::freePort();
    ASSERT_EQ(server->CreateListenerSocket(port), 0);
    // Forty peers connect one after another on fresh connections, so the kept connection changes
    // forty times while both threads keep sending.
    constexpr int kPeers = 40;
    std::atomic<bool> done{false};
    std::thread answerer([&] {
        while (!done) {
            // "question " is 9 characters, so "question 7" is answered with "answer 7". A null
            // host and port 0 send on the connection the listener keeps.
            const std::string question = server->GetMessage();
            if (question.rfind("question ", 0) == 0)
                server->SendTcpMessage(nullptr, 0, ("answer " + question.substr(9)).c_str());
            std::this_thread::yield();
        }
    });
    // Chatter on the kept connection from one more thread: it often reaches a peer that has just gone.
    std::thread chatter([&] {
        // A framed message of 8 header bytes plus the body, sent on the binary path. Send results
        // are ignored, because the peer is often already closed.
        const std::string frame = tcptest::frame("noise\n");
        while (!done) {
            server->SendTcpMessage(nullptr, 0, "noise");
            server->SendBinaryMessage(nullptr, 0, frame.data(), static_cast<int32_t>(frame.size()));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    for (int i = 0; i < kPeers; ++i) {
        const int peer = connectLoopback(port);
        ASSERT_GE(peer, 0);
        const std::string question = "question " + std::to_string(i) + "\n";
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE.
        ASSERT_EQ(::send(peer, question.data(), question.size(), MSG_NOSIGNAL), static_cast<ssize_t>(question.size()));
        // Noise lines are skipped. The answer must carry this peer's own number, so an answer
        // meant for an earlier peer fails the check.
        EXPECT_EQ(readLineStarting(peer, "answer"), "answer " + std::to_string(i));
        ::close(peer);
    }
    // The loop threads are stopped and joined before KillListener, so neither calls into a stopped
    // listener.
    done = true;
    answerer.join();
    chatter.join();
    server->KillListener();
}

TEST(TcpListenerThreads, AnswersFailingTogetherDropTheClientSocketWhileAHostThreadUsesIt)
{
    // The listener stays in its message callback until the answers have failed: the kept connection stays open on
    // this side after its peer has reset it, so every answer fails on it and drops the client socket.
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<int> disconnects{0};
    } held;
    auto server = std::make_unique<CTcpIO2>();
    server->MessageContext = &held;
    server->DisconnectContext = &held;
    // The callback blocks the listener thread by polling `release`. waitUntil gives up after its
    // five seconds, so a round that never releases still ends.
    server->MessageCallback = [](void *context, uint64_t) -> int32_t {
        auto *h = static_cast<Held *>(context);
        tcptest::waitUntil([h] { return h->release.load(); });
        return 0;
    };
    // Counts one disconnect per reset peer; each round waits for exactly `round + 1`.
    server->DisconnectCallback = [](void *context) -> int32_t {
        ++static_cast<Held *>(context)->disconnects;
        return 0;
    };
    const int32_t port = tcptest::freePort();
    ASSERT_EQ(server->CreateListenerSocket(port), 0);

    // A host thread selects, opens and connects the client socket all along, to a port nobody listens on.
    const int32_t closedPort = tcptest::freePort();
    std::atomic<bool> done{false};
    // The host thread keeps rebuilding the client socket: names alternate with `i`, and
    // ConnectSocket takes 0 for i % 4 of 0 or 1 and the numeric loopback address for 2 or 3.
    std::thread host([&] {
        for (int i = 0; !done; ++i) {
            server->SetHostEnt(i % 2 == 0 ? "localhost" : "127.0.0.1", closedPort);
            EXPECT_EQ(server->MakeSocket(), 0);
            EXPECT_EQ(server->ConnectSocket(i % 4 < 2 ? 0 : inet_addr("127.0.0.1")), -1);
        }
    });
    // One peer: it asks, is held in the callback and resets; two host threads answer it at once.
    const auto resetPeerAnsweredTwice = [&](int round) {
        // Cleared first, so this round's question stays held in the callback while the answerers
        // run.
        held.release = false;
        const int peer = connectLoopback(port);
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::send(peer, "question\n", 9, MSG_NOSIGNAL), 9);
        // The question is counted in the queue while the listener is still held inside the
        // callback.
        ASSERT_TRUE(tcptest::waitUntil([&] { return server->GetMessageCount() == 1; }));
        EXPECT_EQ(server->GetMessage(), "question");
        // A linger of on with zero seconds makes close send a reset instead of an orderly end.
        const linger reset{1, 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(peer);

        // Both answerers spin on `go`, so their sends start together and fail on the same reset
        // connection.
        std::atomic<bool> go{false};
        std::vector<std::thread> answerers;
        for (int t = 0; t < 2; ++t) {
            answerers.emplace_back([&] {
                while (!go)
                    std::this_thread::yield();
                // Early sends may still succeed before the reset reaches this side, so each
                // answerer retries until one gives -1.
                EXPECT_TRUE(tcptest::waitUntil([&] { return server->SendTcpMessage(nullptr, 0, "answer") == -1; }));
            });
        }
        go = true;
        for (std::thread &a : answerers)
            a.join();
        // Only after the release can the listener leave the callback, see the reset and report the
        // disconnect.
        held.release = true;
        ASSERT_TRUE(tcptest::waitUntil([&] { return held.disconnects == round + 1; }));
        // Once the disconnect has been reported, no client socket is left to answer on.
        EXPECT_EQ(server->SendTcpMessage(nullptr, 0, "after"), -1);
    };
    // An ASSERT inside the lambda returns only from the lambda, so the loop checks HasFatalFailure
    // to stop further rounds.
    for (int round = 0; round < 10 && !::testing::Test::HasFatalFailure(); ++round)
        resetPeerAnsweredTwice(round);
    // Releases any callback still held before the host thread is stopped and the listener killed.
    held.release = true;
    done = true;
    host.join();
    server->KillListener();
}

TEST(TcpListenerThreads, StoppingWakesListenersBlockedOnPeers)
{
    // Round 0 stops the listeners with KillListener; round 1 only destroys the objects.
    for (int destroyOnly = 0; destroyOnly < 2; ++destroyOnly) {
        SCOPED_TRACE(destroyOnly != 0 ? "destruction" : "KillListener");
        auto oneShot = std::make_unique<CTcpIO>();
        auto server = std::make_unique<CTcpIO2>();
        tcptest::CallbackLog log;
        log.attach(*server);
        // Ports 0 and 1 go to the one-shot object's text and binary listeners, and ports 2 and 3
        // to the server's.
        const int32_t ports[4] = {tcptest::freePort(), tcptest::freePort(), tcptest::freePort(),
                                  tcptest::freePort()};
        ASSERT_EQ(oneShot->CreateListenerSocket(ports[0]), 0);
        ASSERT_EQ(oneShot->CreateBinaryListenerSocket(ports[1]), 0);
        ASSERT_EQ(server->CreateListenerSocket(ports[2]), 0);
        ASSERT_EQ(server->CreateBinaryListenerSocket(ports[3]), 0);
        // Idle peers, one with half a frame sent: every listener waits in a receive.
        std::vector<int> peers;
        for (int32_t port : ports)
            peers.push_back(connectLoopback(port));
        // The first 12 bytes of the frame: its 8-byte header and 4 of the 20 body bytes. The
        // listener on ports[2] is left waiting for the rest.
        const std::string half = tcptest::frame("twenty bytes of body").substr(0, 12);
        ::send(peers[2], half.data(), half.size(), MSG_NOSIGNAL);
        ::send(peers[3], "raw", 3, MSG_NOSIGNAL);
        // Waits until the server's binary listener has queued something from its peer before
        // stopping.
        ASSERT_TRUE(tcptest::waitUntil([&] { return server->GetBinaryMessageCount() == 1; }));

        const auto start = std::chrono::steady_clock::now();
        if (destroyOnly != 0) {
            oneShot.reset();
            server.reset();
        } else {
            oneShot->KillListener();
            server->KillListener();
            // After KillListener nothing is queued and there is no connection left to send on.
            EXPECT_EQ(server->GetMessageCount(), 0u);
            EXPECT_EQ(server->SendTcpMessage(nullptr, 0, "after"), -1);
        }
        // Stopping must not wait on peers that never send more; two seconds is the bound.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        for (int peer : peers)
            ::close(peer);
    }
}

TEST(TcpListenerThreads, StoppingWakesAnAnswerBlockedOnAPeerThatDoesNotRead)
{
    auto server = std::make_unique<CTcpIO2>();
    const int32_t port = tcptest::freePort();
    ASSERT_EQ(server->CreateListenerSocket(port), 0);
    const int peer = connectLoopback(port);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(::send(peer, "question\n", 9, MSG_NOSIGNAL), 9);
    ASSERT_TRUE(tcptest::waitUntil([&] { return server->GetMessageCount() == 1; }));

    // More than the socket buffers hold, to a peer that never reads: the answer blocks until the listener stops.
    const std::string answer(64 << 20, 'a');
    // Starts at 1, a value the send is not expected to give, so the check below sees what the send
    // returned.
    std::atomic<int32_t> result{1};
    std::thread answerer(
        [&] { result = server->SendBinaryMessage(nullptr, 0, answer.data(), static_cast<int32_t>(answer.size())); });
    // Gives the send time to fill the socket buffers and block before the listener is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = std::chrono::steady_clock::now();
    server->KillListener();
    answerer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    // The blocked send must end in failure once the listener stops.
    EXPECT_EQ(result, -1);
    ::close(peer);
}

} // namespace tcp_io_threads_test
