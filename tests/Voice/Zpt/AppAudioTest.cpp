// The app-audio ring: random stores and takes against a Python model (tests/oracles/app_audio_ring.py) on rings whose
// capacity is a multiple of the frame, one that is not (copies wrap mid-frame) and a ring bound to each brick; the
// frame-ready edge; and records a host left unusable, which the hooks must not follow outside the buffer.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "kve/kve_zpt.h"
#include "support/OracleValues.h"

namespace app_audio_test {

using kvetest::OracleValues;

constexpr int16_t kSentinel = 0x5A5A;
constexpr size_t kGuard = 64;

// A ring's buffer with sentinel samples on both sides, to show that nothing outside it is written.
struct GuardedBuffer {
    explicit GuardedBuffer(size_t capacity) : words(capacity + 2 * kGuard, kSentinel) {}
    int16_t *data() { return words.data() + kGuard; }
    bool guardsIntact(size_t capacity) const
    {
        for (size_t i = 0; i < kGuard; ++i) {
            if (words[i] != kSentinel || words[kGuard + capacity + i] != kSentinel)
                return false;
        }
        return true;
    }
    std::vector<int16_t> words;
};

std::vector<int64_t> stateOf(const AppAudioRing &r)
{
    return {r.writeIndex,
            r.readIndex,
            r.storedCount,
            r.framesTaken,
            AppAudioNumUnprocessedSamples(&r),
            AppAudioFrameReady(&r) ? 1 : 0};
}

// What the hooks may change in a record: the indices, the stored count and the frames taken.
std::vector<int64_t> countsOf(const AppAudioRing &r)
{
    return {r.writeIndex, r.readIndex, r.storedCount, r.framesTaken};
}

std::vector<int64_t> toIntegers(const std::vector<double> &v) { return std::vector<int64_t>(v.begin(), v.end()); }

TEST(AppAudioRing, MatchesTheModelOnRandomStoresAndTakes)
{
    OracleValues oracle("app_audio_ring.py", {"11"});
    ASSERT_FALSE(oracle.empty());
    const int cases = static_cast<int>(oracle.takeOne());
    for (int c = 0; c < cases; ++c) {
        const auto capacity = static_cast<int64_t>(oracle.takeOne());
        const int ops = static_cast<int>(oracle.takeOne());
        SCOPED_TRACE(testing::Message() << "capacity " << capacity);
        GuardedBuffer storage(static_cast<size_t>(capacity));
        AppAudioRing ring{};
        ring.reserved[0] = 0x1111;
        ring.reserved[1] = -0x2222;
        ring.capacity = capacity;
        ring.buffer = capacity > 0 ? storage.data() : nullptr;
        std::deque<std::vector<int16_t>> bricks; // a bound ring reads the host's brick in place: keep each alive
        for (int op = 0; op < ops; ++op) {
            SCOPED_TRACE(op);
            if (oracle.takeOne() == 0) {
                const auto count = static_cast<int16_t>(oracle.takeOne());
                const std::vector<double> values = oracle.take(count > 0 ? static_cast<size_t>(count) : 0);
                bricks.emplace_back(values.begin(), values.end());
                bricks.back().push_back(kSentinel); // a negative count must not read past the brick either
                AppAudioStoreBrick(&ring, bricks.back().data(), count);
            } else {
                const auto offset = static_cast<int16_t>(oracle.takeOne());
                const auto count = static_cast<int16_t>(oracle.takeOne());
                const auto result = static_cast<int32_t>(oracle.takeOne());
                std::vector<int16_t> out(APP_AUDIO_FRAME + kGuard, kSentinel);
                ASSERT_EQ(AppAudioGetFrame(&ring, offset, count, out.data()), result);
                const size_t copied = result == 1 && count > 0 ? static_cast<size_t>(count) : 0;
                const std::vector<double> want = oracle.take(copied);
                ASSERT_EQ(std::vector<int16_t>(out.begin(), out.begin() + static_cast<ptrdiff_t>(copied)),
                          std::vector<int16_t>(want.begin(), want.end()));
                for (size_t i = copied; i < out.size(); ++i)
                    ASSERT_EQ(out[i], kSentinel) << "written past the frame's part at " << i;
            }
            ASSERT_EQ(stateOf(ring), toIntegers(oracle.take(6))) << "write, read, stored, frames, unread, ready";
        }
        EXPECT_TRUE(storage.guardsIntact(static_cast<size_t>(capacity)));
        EXPECT_EQ(ring.reserved[0], 0x1111);
        EXPECT_EQ(ring.reserved[1], -0x2222);
        EXPECT_EQ(ring.capacity, capacity);
    }
}

TEST(AppAudioRing, AFrameIsReadyAt240UnreadSamplesAndAStoreEndingAtTheCapacityWrapsToTheStart)
{
    GuardedBuffer storage(480);
    AppAudioRing ring{};
    ring.buffer = storage.data();
    ring.capacity = 480;
    std::vector<int16_t> brick(239);
    for (size_t i = 0; i < brick.size(); ++i)
        brick[i] = static_cast<int16_t>(i + 1);
    std::vector<int16_t> out(APP_AUDIO_FRAME, 0);

    AppAudioStoreBrick(&ring, brick.data(), 239);
    EXPECT_FALSE(AppAudioFrameReady(&ring));
    EXPECT_EQ(AppAudioGetFrame(&ring, 0, APP_AUDIO_FRAME, out.data()), 0);
    EXPECT_EQ(ring.readIndex, 0);
    EXPECT_EQ(ring.framesTaken, 0);

    int16_t one = 240;
    AppAudioStoreBrick(&ring, &one, 1);
    EXPECT_TRUE(AppAudioFrameReady(&ring));
    EXPECT_EQ(AppAudioGetFrame(&ring, 0, APP_AUDIO_FRAME, out.data()), 1);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[239], 240);
    EXPECT_EQ(ring.readIndex, 240);
    EXPECT_EQ(ring.framesTaken, 1);

    // 240 more end exactly at the capacity.
    std::vector<int16_t> second(240, 7);
    AppAudioStoreBrick(&ring, second.data(), 240);
    EXPECT_EQ(ring.writeIndex, 0);
    EXPECT_EQ(ring.storedCount, 480);
    EXPECT_EQ(AppAudioNumUnprocessedSamples(&ring), 240);
    EXPECT_TRUE(storage.guardsIntact(480));

    EXPECT_EQ(AppAudioLPSDIncreasePowerMode(), 0);
    EXPECT_EQ(AppAudioLPSDDecreasePowerMode(), 0);
}

// A ring bound to the host's samples hands them out frame by frame and is then drained: a host's ready/get loop ends
// after samples / 240 frames, with the remainder left unread, and the next store binds the next samples.
TEST(AppAudioRing, ARingBoundToTheHostsSamplesDrainsFrameByFrame)
{
    for (const int16_t samples : {480, 300, 240, 239, 0, 4800, 1000}) {
        SCOPED_TRACE(testing::Message() << samples << " samples");
        std::vector<int16_t> brick(static_cast<size_t>(samples) + kGuard, kSentinel);
        for (int16_t i = 0; i < samples; ++i)
            brick[static_cast<size_t>(i)] = i;
        AppAudioRing ring{};
        for (int round = 0; round < 2; ++round) {
            AppAudioStoreBrick(&ring, brick.data(), samples);
            std::vector<int16_t> frame(APP_AUDIO_FRAME);
            int frames = 0;
            // Bounded, so that a ring that never drains fails here instead of hanging.
            while (AppAudioFrameReady(&ring) && frames <= samples / APP_AUDIO_FRAME) {
                ASSERT_EQ(AppAudioGetFrame(&ring, 0, APP_AUDIO_FRAME, frame.data()), 1);
                EXPECT_EQ(frame.front(), frames * APP_AUDIO_FRAME);
                EXPECT_EQ(frame.back(), frames * APP_AUDIO_FRAME + APP_AUDIO_FRAME - 1);
                ++frames;
            }
            EXPECT_EQ(frames, samples / APP_AUDIO_FRAME);
            EXPECT_EQ(ring.framesTaken, (round + 1) * (samples / APP_AUDIO_FRAME));
            EXPECT_EQ(AppAudioNumUnprocessedSamples(&ring), samples % APP_AUDIO_FRAME);
            EXPECT_EQ(AppAudioGetFrame(&ring, 0, APP_AUDIO_FRAME, frame.data()), 0);
        }
        // A skip past the brick's end leaves the ring drained at the end, not outside its samples.
        AppAudioStoreBrick(&ring, brick.data(), samples);
        for (int skip = 0; skip <= samples / APP_AUDIO_FRAME; ++skip)
            EXPECT_EQ(AppAudioGetFrame(&ring, 0, 0, nullptr), 1);
        EXPECT_EQ(ring.readIndex, samples);
        EXPECT_EQ(AppAudioNumUnprocessedSamples(&ring), 0);
        EXPECT_FALSE(AppAudioFrameReady(&ring));
        EXPECT_EQ(ring.capacity, 0);
    }
}

TEST(AppAudioRing, UnusableRecordsAndArgumentsStoreAndTakeNothing)
{
    struct Case {
        const char *what;
        int64_t capacity, write, read;
        bool buffer;
        int16_t offset, count;
        bool out;
    };
    // Each ring holds 480 unread samples by its own account where its indices make sense.
    const Case cases[] = {
        {"negative read index", 960, 480, -1, true, 0, 240, true},
        {"write index past the buffer", 960, 2000, 0, true, 0, 240, true},
        {"read index past the buffer", 960, 480, 961, true, 0, 240, true},
        {"negative capacity", -960, 480, 0, true, 0, 240, true},
        {"no buffer", 960, 480, 0, false, 0, 240, true},
        {"no output", 960, 480, 0, true, 0, 240, false},
        {"negative offset", 960, 480, 0, true, -1, 100, true},
        {"negative count", 960, 480, 0, true, 0, -1, true},
        {"part beyond the frame", 960, 480, 0, true, 200, 41, true},
        {"skip with a negative offset", 960, 480, 0, true, -5, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GuardedBuffer storage(960);
        AppAudioRing ring{};
        ring.buffer = c.buffer ? storage.data() : nullptr;
        ring.capacity = c.capacity;
        ring.writeIndex = c.write;
        ring.readIndex = c.read;
        ring.storedCount = 480;
        const AppAudioRing before = ring;
        std::vector<int16_t> out(APP_AUDIO_FRAME + kGuard, kSentinel);
        EXPECT_EQ(AppAudioGetFrame(&ring, c.offset, c.count, c.out ? out.data() : nullptr), 0);
        EXPECT_EQ(out, std::vector<int16_t>(out.size(), kSentinel));
        const bool indicesInside = c.capacity > 0 && c.read >= 0 && c.read <= c.capacity && c.write <= c.capacity;
        if (!indicesInside || !c.buffer) {
            std::vector<int16_t> brick(300, 1);
            AppAudioStoreBrick(&ring, brick.data(), 300);
        }
        if (!indicesInside) {
            EXPECT_EQ(AppAudioNumUnprocessedSamples(&ring), 0);
            EXPECT_FALSE(AppAudioFrameReady(&ring));
        }
        EXPECT_EQ(countsOf(ring), countsOf(before));
        EXPECT_EQ(ring.buffer, before.buffer);
        EXPECT_TRUE(storage.guardsIntact(960));
        EXPECT_EQ(std::vector<int16_t>(storage.data(), storage.data() + 960), std::vector<int16_t>(960, kSentinel));
    }
    EXPECT_EQ(AppAudioGetFrame(nullptr, 0, 240, nullptr), 0);
    AppAudioStoreBrick(nullptr, nullptr, 10);
    EXPECT_EQ(AppAudioNumUnprocessedSamples(nullptr), 0);
    EXPECT_FALSE(AppAudioFrameReady(nullptr));
}

} // namespace app_audio_test
