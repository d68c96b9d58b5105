// Reading a layout file and handing each packet to the platform's packet hook instead of an engine.
#include <cstdio>

#include "Engine/StreamReader.h"
#include "kve/kve_packet.h"

extern "C" {

int32_t BinaryLoadPrivate(const char *path, uint32_t *errorOffset, const char *key)
{
    uint32_t unusedOffset = 0;
    // errorOffset may be null; the reference then binds a local, so runPackets can always write
    // the failing offset.
    uint32_t &offsetOut = errorOffset != nullptr ? *errorOffset : unusedOffset;
    offsetOut = 0;
    FILE *f = kve::openLayoutFile(path);
    if (f == nullptr)
        return KVE_E_FILE_OPEN;
    kve::LayoutCipher cipher;
    if (key != nullptr)
        cipher.setKey(key);
    kve::FileStreamReader reader(f, key != nullptr ? &cipher : nullptr);
    uint32_t buffer[KVE_LOADER_BUFFER_WORDS];
    // Registers the stack buffer for the platform hook; the caller's buffer comes back when the
    // function returns, after the file is closed.
    kve::PacketBufferScope registration(buffer, KVE_LOADER_BUFFER_WORDS);

    // A limit of UINT64_MAX reads until the stream ends.
    const int32_t status = kve::runPackets(
        reader, buffer, KVE_LOADER_BUFFER_WORDS, UINT64_MAX, [] { return kve_pltPacketProcess(); }, &offsetOut);
    std::fclose(f);
    return status;
}

int32_t BinaryLoad(const char *path, uint32_t *errorOffset) { return BinaryLoadPrivate(path, errorOffset, nullptr); }

} // extern "C"
