// The app-audio hooks: a host-owned ring of 16-bit samples filled brick by brick and emptied frame by frame, plus the
// power-mode and log hooks a host links against and that have nothing to do here. The ring record is the host's,
// so every index is checked against the buffer before a sample moves.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "kve/kve_zpt.h"

namespace app_audio {

static_assert(offsetof(AppAudioRing, framesTaken) == 0);
static_assert(offsetof(AppAudioRing, buffer) == 24);
static_assert(offsetof(AppAudioRing, capacity) == 32);
static_assert(offsetof(AppAudioRing, writeIndex) == 40);
static_assert(offsetof(AppAudioRing, readIndex) == 48);
static_assert(offsetof(AppAudioRing, storedCount) == 56);
static_assert(sizeof(AppAudioRing) == 64);

constexpr int64_t kFrame = APP_AUDIO_FRAME;

// The samples the buffer holds: the capacity, or the bound brick's length while the capacity is 0 (negative for a
// ring no hook may touch).
int64_t extent(const AppAudioRing &r) { return r.capacity != 0 ? r.capacity : r.storedCount; }

// Both indices within the buffer (an index may stand at its end), so index sums cannot overflow.
bool indicesInside(const AppAudioRing &r)
{
    const int64_t e = extent(r);
    return e >= 0 && r.readIndex >= 0 && r.readIndex <= e && r.writeIndex >= 0 && r.writeIndex <= e;
}

// Samples stored and not taken: write - read, plus the capacity when negative; 0 for indices outside the buffer.
int64_t unread(const AppAudioRing &r)
{
    if (!indicesInside(r))
        return 0;
    const int64_t d = r.writeIndex - r.readIndex;
    return std::max<int64_t>(d < 0 ? d + r.capacity : d, 0);
}

// Position `index + step` in a buffer of `e` samples (e > 0), wrapped; unsigned, so no sum can overflow.
uint64_t wrap(int64_t index, uint64_t step, int64_t e)
{
    return (static_cast<uint64_t>(index) + step) % static_cast<uint64_t>(e);
}

// Copies n samples (n <= e) into the buffer of e samples from position `start` on, wrapping at its end.
void copyIntoRing(const int16_t *src, int16_t *buffer, int64_t e, uint64_t start, uint64_t n)
{
    const uint64_t first = std::min<uint64_t>(n, static_cast<uint64_t>(e) - start);
    std::memcpy(buffer + start, src, first * sizeof(int16_t));
    std::memcpy(buffer, src + first, (n - first) * sizeof(int16_t));
}

// Copies n samples (n <= e) out of the buffer of e samples from position `start` on, wrapping at its end.
void copyOutOfRing(const int16_t *buffer, int64_t e, uint64_t start, int16_t *dst, uint64_t n)
{
    const uint64_t first = std::min<uint64_t>(n, static_cast<uint64_t>(e) - start);
    std::memcpy(dst, buffer + start, first * sizeof(int16_t));
    std::memcpy(dst + first, buffer, (n - first) * sizeof(int16_t));
}

// Binds the ring to the host's brick in place: the brick is the whole buffer, all of it unread.
void bindBrick(AppAudioRing &r, int16_t *samples, int16_t count)
{
    r.buffer = samples;
    r.storedCount = count;
    r.writeIndex = count;
    r.readIndex = 0;
}

// Copies the brick in at the write index; of a brick longer than the ring only its last capacity samples remain.
void storeBrick(AppAudioRing &r, const int16_t *samples, int16_t count)
{
    const int64_t kept = std::min<int64_t>(count, r.capacity);
    const uint64_t dropped = static_cast<uint64_t>(count - kept);
    copyIntoRing(samples + dropped, r.buffer, r.capacity, wrap(r.writeIndex, dropped, r.capacity),
                 static_cast<uint64_t>(kept));
    r.writeIndex = static_cast<int64_t>(wrap(r.writeIndex, static_cast<uint64_t>(count), r.capacity));
    const int64_t stored = std::max<int64_t>(r.storedCount, 0);
    r.storedCount = stored >= r.capacity - count ? r.capacity : stored + count;
}

// The read index one frame on: modulo the capacity, or through the bound brick up to its end, where the ring is
// drained (back to the brick's start it would hand out the first frame for ever).
void nextFrame(AppAudioRing &r)
{
    r.readIndex = r.capacity > 0 ? static_cast<int64_t>(wrap(r.readIndex, kFrame, r.capacity))
                                 : r.readIndex + std::min(kFrame, r.storedCount - r.readIndex);
    ++r.framesTaken;
}

} // namespace app_audio

extern "C" {

void AppAudioStoreBrick(AppAudioRing *ring, int16_t *samples, int16_t count)
{
    if (ring == nullptr || samples == nullptr || count < 0)
        return;
    if (ring->capacity == 0)
        app_audio::bindBrick(*ring, samples, count);
    else if (ring->capacity > 0 && ring->buffer != nullptr && app_audio::indicesInside(*ring))
        app_audio::storeBrick(*ring, samples, count);
}

bool AppAudioFrameReady(const AppAudioRing *ring)
{
    return ring != nullptr && app_audio::unread(*ring) >= app_audio::kFrame;
}

int64_t AppAudioNumUnprocessedSamples(const AppAudioRing *ring)
{
    return ring != nullptr ? app_audio::unread(*ring) : 0;
}

int32_t AppAudioGetFrame(AppAudioRing *ring, int16_t offset, int16_t count, int16_t *out)
{
    if (ring == nullptr || offset < 0 || count < 0 || offset + count > app_audio::kFrame ||
        !app_audio::indicesInside(*ring))
        return 0;
    // Count 0 drops the next frame unread, whether or not it is complete.
    if (count != 0) {
        if (out == nullptr || ring->buffer == nullptr || app_audio::unread(*ring) < app_audio::kFrame)
            return 0;
        const int64_t e = app_audio::extent(*ring);
        app_audio::copyOutOfRing(ring->buffer, e, app_audio::wrap(ring->readIndex, static_cast<uint64_t>(offset), e),
                                 out, static_cast<uint64_t>(count));
    }
    app_audio::nextFrame(*ring);
    return 1;
}

int32_t AppAudioLPSDIncreasePowerMode(void) { return 0; }

int32_t AppAudioLPSDDecreasePowerMode(void) { return 0; }

void QuenbarLogInit(void) {}

void QuenbarLog(void) {}

void QuenbarPrintLog(void) {}

} // extern "C"
