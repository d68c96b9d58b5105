// Each input is what a server answers to one request of the request-response channel. Its first byte picks the
// request: a text, a binary request read as framed or text replies, one read raw, or one whose raw reply is
// reassembled from the length it announces; its second byte is the size of the chunks the rest arrives in. The
// server then closes its side, so every request ends, with a reply or a code.
//
// The channel connects, sends, waits and receives with the system's calls on a socket of its own, and this program
// defines connect, send, poll and recv: a connection to the server's address, where nothing listens, is the input.
// The connect succeeds at once, the request is taken whole, the socket is always ready, and a receive returns what
// is left of the current chunk, as much as was asked for, and 0 once the reply is spent: the chunks reach the
// channel as receives of their own, as from a server that waits for each before sending the next, and a run repeats
// exactly. Any other socket goes to the system. So an input costs the channel's socket and its close, and no
// connection, thread or loopback traffic.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "kve/kve_tcp_talk.h"

namespace {

constexpr int32_t kServerPort = 9;

// The server's side of the input's connection: the socket the channel connected, the reply still to come, the
// chunk it goes out in and how much of the current one is left, and the request bytes taken.
struct Server {
    int socket = -1;
    const uint8_t *reply = nullptr;
    size_t left = 0;
    size_t chunk = 1;
    size_t chunkLeft = 0;
    size_t requested = 0;
};

Server server;

void require(bool promise)
{
    if (!promise)
        std::abort();
}

bool inputSocket(int socket)
{
    return socket >= 0 && socket == server.socket;
}

} // namespace

extern "C" int connect(int socket, const sockaddr *address, socklen_t length)
{
    const auto *peer = reinterpret_cast<const sockaddr_in *>(address);
    if (length >= sizeof(sockaddr_in) && peer->sin_family == AF_INET && peer->sin_port == htons(kServerPort) &&
        peer->sin_addr.s_addr == htonl(INADDR_LOOPBACK)) {
        server.socket = socket;
        return 0;
    }
    return static_cast<int>(syscall(SYS_connect, socket, address, length));
}

extern "C" ssize_t send(int socket, const void *buffer, size_t count, int flags)
{
    if (!inputSocket(socket))
        return ::sendto(socket, buffer, count, flags, nullptr, 0);
    server.requested += count;
    return static_cast<ssize_t>(count);
}

extern "C" int poll(pollfd *fds, nfds_t count, int timeoutMs)
{
    if (count == 1 && inputSocket(fds[0].fd)) {
        fds[0].revents = static_cast<short>(fds[0].events & POLLIN);
        return fds[0].revents != 0 ? 1 : 0;
    }
    const timespec wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return ::ppoll(fds, count, timeoutMs < 0 ? nullptr : &wait, nullptr);
}

extern "C" ssize_t recv(int socket, void *buffer, size_t count, int flags)
{
    if (!inputSocket(socket))
        return ::recvfrom(socket, buffer, count, flags, nullptr, nullptr);
    if (server.chunkLeft == 0)
        server.chunkLeft = std::min(server.chunk, server.left);
    const size_t n = std::min(count, server.chunkLeft);
    std::memcpy(buffer, server.reply, n);
    server.reply += n;
    server.left -= n;
    server.chunkLeft -= n;
    return static_cast<ssize_t>(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    static CTcpIOTalk talk;
    const uint8_t kind = data[0] % 4;
    server = Server{};
    server.reply = data + 2;
    server.left = size - 2;
    server.chunk = size_t{data[1]} + 1;
    static const std::string text = "request";
    static const uint8_t binary[8] = {0x03, 0x00, 0xFF, 0x07, 0x08, 0x00, 0x00, 0x00};
    std::string reply;
    char *bytes = nullptr;
    uint32_t length = 0;
    int32_t result;
    if (kind == 0)
        result = talk.SendTcpMessage("127.0.0.1", kServerPort, text.c_str(), reply, bytes, length, 100);
    else
        result = talk.SendBinaryMessage("127.0.0.1",
                                        kind == 3 ? static_cast<int32_t>(0x80000000u | uint32_t(kServerPort))
                                                  : kServerPort,
                                        binary, sizeof binary, reply, bytes, length, 100, kind >= 2);
    // The request goes out whole, a text one with its line feed.
    require(server.requested == (kind == 0 ? text.size() + 1 : sizeof binary));
    // A reply stands in the buffer with a zero byte behind it (a text one has no length), however long it claims to be.
    const size_t end = length > 0 ? length : reply.size();
    require(result != 1 || (bytes != nullptr && end <= CTcpIOTalk::kBufferBytes && bytes[end] == '\0'));
    talk.KillSocket();
    server.socket = -1;
    return 0;
}
