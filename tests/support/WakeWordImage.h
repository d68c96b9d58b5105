// A wake-word model image read whole into memory at a multiple of 8, as a host keeps it (the decoder needs a
// multiple of 4), with a zero word past its end.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace test_support {

struct WakeWordImage {
    std::vector<uint64_t> words;
    uint64_t bytes = 0;
    const void *data() const { return words.data(); }
    uint8_t *raw() { return reinterpret_cast<uint8_t *>(words.data()); }
};

// The image in the file at `path`; an unreadable file gives an image of no bytes, which the calls refuse.
inline WakeWordImage readWakeWordImage(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    WakeWordImage image;
    image.words.assign((raw.size() + 7) / 8 + 1, 0);
    std::memcpy(image.words.data(), raw.data(), raw.size());
    image.bytes = raw.size();
    return image;
}

} // namespace test_support
