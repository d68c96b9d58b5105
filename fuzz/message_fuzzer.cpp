// Each input is a stream of chunks, each a length byte and then up to that many bytes (or a run of one byte),
// written one after another into a connected socket pair whose other end the message reader of the TCP channel
// reads, until the reader calls the connection over. A chunk is written only once the reader has taken in every
// byte of the ones before it, so the chunks reach it as receives of their own and a run repeats exactly. Every
// message the reader queues must be a whole framed message of a length the buffer holds, or a non-empty text no
// longer than a listener takes, without a line feed or a zero byte.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>

#include "kve/kve_tcp.h"

namespace {

// A length byte below 192 gives 1 to 192 bytes; up to 254, multiples of 256 up to 16128, past the reader's buffer.
// 255 starts a run, so that a short input brings texts up to and past the longest a listener takes: the next byte
// repeated 4096 << (r mod 9) times (4 KiB to 1 MiB), r the byte after it.
constexpr uint8_t kRunCode = 255;

// The chunk at `at`, and where the next one starts; an empty chunk at the end of the input.
std::string_view nextChunk(const uint8_t *data, size_t size, size_t &at, std::string &run)
{
    const uint8_t code = data[at++];
    if (code == kRunCode) {
        if (size - at < 2) {
            at = size;
            return {};
        }
        run.assign(size_t{4096} << (data[at + 1] % 9), static_cast<char>(data[at]));
        at += 2;
        return run;
    }
    const size_t length = std::min<size_t>(code < 192 ? code + 1u : (code - 191u) * 256u, size - at);
    const std::string_view chunk(reinterpret_cast<const char *>(data) + at, length);
    at += length;
    return chunk;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkQueued(CTcpIO &channel)
{
    std::string message;
    const char *data = nullptr;
    uint32_t length = 0;
    for (int32_t kind; (kind = channel.GetBinaryMessage(message, data, length)) >= 0;) {
        check(data == message.data());
        if (kind == 1) {
            check(length == message.size());
            check(length >= kTcpHeaderBytes && length <= CTcpIO::kReceiveBytes);
        } else {
            check(!message.empty() && message.size() <= kTcpTextBytes);
            check(message.find('\n') == std::string::npos);
            check(message.find('\0') == std::string::npos);
        }
    }
}

// Waits until the reader has taken in every written byte, or has ended.
void waitDrained(int readerEnd, const std::atomic<bool> &ended)
{
    for (;;) {
        int unread = 0;
        if (ended || ::ioctl(readerEnd, FIONREAD, &unread) != 0 || unread == 0)
            return;
        std::this_thread::yield();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static CTcpIO *channel = new CTcpIO;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        while (channel->OnSocketAccept(nullptr, pair[0])) {
        }
        ended = true;
    });
    std::string run;
    for (size_t at = 0; at < size && !ended;) {
        const std::string_view chunk = nextChunk(data, size, at, run);
        waitDrained(pair[0], ended);
        for (size_t sent = 0; sent < chunk.size() && !ended;) {
            const ssize_t n = ::send(pair[1], chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<size_t>(n);
            else if (errno == EAGAIN || errno == EWOULDBLOCK)
                waitDrained(pair[0], ended);
            else
                break;
        }
    }
    ::shutdown(pair[1], SHUT_WR);
    reader.join();
    ::close(pair[0]);
    ::close(pair[1]);
    checkQueued(*channel);
    return 0;
}
