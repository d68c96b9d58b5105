/*
 * Turns a stream of 32-bit words into the two forms a host takes it in: a byte file written
 * through the host's whole-file writer, and the text of a header declaring the words as a static
 * array. Neither function checks what the words mean.
 */
#include "layouts/LayoutOutput.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "hostfiles/ReplacingFile.h"

namespace kvelayouts {

bool writeLayoutFile(const std::string &path, std::span<const uint32_t> words, std::string *error)
{
    // The stored stream is little-endian whatever machine writes it.
    std::vector<char> bytes;
    bytes.reserve(words.size() * 4);
    // Each word goes out low byte first, so 0x11223344 becomes the bytes 44 33 22 11 and the file
    // is exactly four times the word count.
    for (uint32_t w : words)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<char>((w >> shift) & 0xFFu));
    const std::string failure = kvehost::writeWholeFile(path, bytes);
    if (error != nullptr)
        *error = failure;
    // An empty failure text from the writer means success; the text is copied out even then, so a
    // given `error` is cleared on success.
    return failure.empty();
}

std::string layoutArrayHeader(std::string_view name, std::span<const uint32_t> words, std::string_view origin)
{
    constexpr size_t kWordsPerLine = 8;
    std::string text;
    text += "// ";
    text += origin;
    text += "\n#pragma once\n\n#include <stdint.h>\n\nstatic const uint32_t ";
    text += name;
    text += "[] = {";
    for (size_t i = 0; i < words.size(); ++i) {
        char word[16];
        // Each word prints as eight uppercase hex digits with a `u` suffix and a trailing comma,
        // for example 0x0000002Au, for 42.
        std::snprintf(word, sizeof word, "0x%08" PRIX32 "u,", words[i]);
        // Words 0, 8, 16 and so on start a new indented line, and the rest follow a single space,
        // so nine words give one line of eight and a line of one. An empty span yields just the
        // opening and closing braces.
        text += i % kWordsPerLine == 0 ? "\n    " : " ";
        text += word;
    }
    text += "\n};\n";
    return text;
}

} // namespace kvelayouts
