// How much audio a plain WAV file can hold: its RIFF size and its data chunk size are 32-bit counts. A larger file
// wraps them, and every reader then takes it for a short or an empty file, so larger outputs are written as RF64.
#pragma once

#include <cstdint>

namespace kvehost {

// The largest file a plain WAV header describes: the RIFF size counts the bytes after the first eight in 32 bits.
inline constexpr uint64_t kPlainWavFileLimit = 0xFFFFFFFFull + 8;

// Room kept for the chunks written before the samples (format, fact, and peak values of up to 255 channels).
inline constexpr uint64_t kWavHeaderRoom = 64 * 1024;

// The most frames of `channels` samples of `bytesPerSample` bytes each that a WAV file of at most `fileLimit`
// bytes holds.
constexpr uint64_t plainWavFrameLimit(uint32_t channels, uint32_t bytesPerSample,
                                      uint64_t fileLimit = kPlainWavFileLimit)
{
    const uint64_t frameBytes = uint64_t{channels} * bytesPerSample;
    if (frameBytes == 0 || fileLimit <= kWavHeaderRoom)
        return 0;
    return (fileLimit - kWavHeaderRoom) / frameBytes;
}

} // namespace kvehost
