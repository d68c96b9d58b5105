// Each input is a stream of chunks, each a length byte and then up to that many bytes (or a run of one byte), that
// reaches the message reader of the TCP channel as the bytes of one connection, until the reader calls the
// connection over; the end of the input is the peer closing it. A chunk reaches the reader only once it has taken in
// every byte of the ones before it, so the chunks reach it as receives of their own (a chunk longer than a receive
// asks for spans several) and a run repeats exactly. Every message the reader queues must be a whole framed message
// of a length the buffer holds, or a non-empty text no longer than a listener takes, without a line feed or a zero
// byte.
//
// The reader takes its bytes with recv on the descriptor it is given, and this program defines recv: on a
// descriptor no process has open it returns the input's next bytes, as a connection whose peer waits for each
// receive before writing the next chunk would; any other descriptor goes to the system's recvfrom. So an input
// costs no socket, no thread and no system call, only the reader's own work.
#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kve/kve_tcp.h"

namespace {

// A length byte below 192 gives 1 to 192 bytes; up to 254, multiples of 256 up to 16128, past the reader's buffer.
// 255 starts a run, so that a short input brings texts past the buffer and up to and past the longest a listener
// takes: the next byte repeated 4096 << (r mod 9) times (4 KiB to 1 MiB), r the byte after it. The runs of an input
// bring at most 32 KiB in all (a run is cut short there), and 1 MiB more for one input in 64, chosen by a hash of its
// bytes (the seeds of the longest texts are among them). A text the reader gathers past 64 KiB takes fresh memory for
// each doubling of its copy, which costs far more than its logic: open to every input, the longest texts took most
// of a run's time. The choice is not by the input's size, which the fuzzer's mutations mostly keep: the mutants of
// one chosen input would all be chosen too.
constexpr uint8_t kRunCode = 255;
constexpr size_t kRunBytes = 32 * 1024;
constexpr uint32_t kLongShare = 64;

// FNV-1a over the input's bytes.
uint32_t inputHash(const uint8_t *data, size_t size)
{
    uint32_t hash = 2166136261u;
    for (size_t k = 0; k < size; ++k)
        hash = (hash ^ data[k]) * 16777619u;
    return hash;
}

// The descriptor the reader is given; no open one has this number.
constexpr int kInputSocket = INT_MAX;

// The input as the reader's connection delivers it: where the next chunk's length byte is, the rest of the current
// chunk (its bytes, or a run of one byte), what the runs may still bring, and whether the reader has asked for any.
struct Connection {
    const uint8_t *data = nullptr;
    size_t size = 0;
    size_t at = 0;
    const uint8_t *bytes = nullptr;
    uint8_t runByte = 0;
    size_t left = 0;
    size_t runBudget = 0;
    bool received = false;
};

Connection input;

// Moves on to the next chunk that brings a byte once the current one is taken in: false at the end of the input.
bool nextChunk(Connection &c)
{
    while (c.left == 0 && c.at < c.size) {
        const uint8_t code = c.data[c.at++];
        if (code == kRunCode) {
            if (c.size - c.at < 2) {
                c.at = c.size;
                return false;
            }
            c.bytes = nullptr;
            c.runByte = c.data[c.at];
            c.left = std::min(size_t{4096} << (c.data[c.at + 1] % 9), c.runBudget);
            c.runBudget -= c.left;
            c.at += 2;
        } else {
            c.bytes = c.data + c.at;
            c.left = std::min<size_t>(code < 192 ? code + 1u : (code - 191u) * 256u, c.size - c.at);
            c.at += c.left;
        }
    }
    return c.left > 0;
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

} // namespace

// A receive on the input's connection returns what is left of the current chunk, as much as was asked for, and 0
// once the input is spent: the peer has closed.
extern "C" ssize_t recv(int socket, void *buffer, size_t count, int flags)
{
    if (socket != kInputSocket)
        return ::recvfrom(socket, buffer, count, flags, nullptr, nullptr);
    input.received = true;
    if (count == 0 || !nextChunk(input))
        return 0;
    const size_t n = std::min(count, input.left);
    if (input.bytes != nullptr) {
        std::memcpy(buffer, input.bytes, n);
        input.bytes += n;
    } else {
        std::memset(buffer, input.runByte, n);
    }
    input.left -= n;
    return static_cast<ssize_t>(n);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The reader drops what it held of a connection when the connection ends, and the queue is emptied after each
    // input, so no input sees what an earlier one left.
    static CTcpIO *channel = new CTcpIO;
    input = Connection{data, size};
    input.runBudget = kRunBytes + (inputHash(data, size) % kLongShare == 0 ? kTcpTextBytes : 0);
    while (channel->OnSocketAccept(nullptr, kInputSocket)) {
    }
    // A reader that never came to this recv read something else, and nothing of the input was checked.
    check(input.received);
    checkQueued(*channel);
    return 0;
}
