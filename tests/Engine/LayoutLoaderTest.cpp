// Layout files and layout arrays, plain and enciphered: where a load stops, what it reports, and the cipher.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

#include "Engine/LayoutCipher.h"
#include "kve/kve_packet.h"
#include "packets/PacketBuilder.h"
#include "support/TestEngine.h"

namespace layout_loader_test {

namespace fs = std::filesystem;
using kvepackets::LayoutStream;

// A class id that the loaders find in g_module_descriptor_table. 0xBEEF0999u, by contrast, fails
// with KVE_E_CLASS_NOT_FOUND.
constexpr uint32_t kCopier = 0xBEEF0860u;
constexpr const char *kKey = "TestKeyString-16";

// Two wire packets (six words each, five stored), then whatever the case appends.
LayoutStream twoWires()
{
    LayoutStream s;
    s.wire(2, 4);
    s.wire(2, 4);
    return s;
}

class Loaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installs the full descriptor table so that module packets can find their classes.
        engine_->classTable = g_module_descriptor_table;
        engine_->classCount = g_module_descriptor_count;
        // Separate per process, like the search-path directory; TearDown removes it.
        dir_ = fs::temp_directory_path() / ("kve-load-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string write(const std::vector<uint32_t> &words, const char *name = "layout.kvx")
    {
        const fs::path p = dir_ / name;
        // Writes the words in host byte order, four bytes each, with nothing before them.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
        return p.string();
    }
    int32_t loadFile(const std::vector<uint32_t> &words, uint32_t *offset, const char *key = nullptr)
    {
        // offset receives the word where the load stopped; a null key means a plain load.
        return BinaryLoadSinglePrivate(engine_.get(), write(words).c_str(), offset, key);
    }

    kvetest::TestEngine engine_;
    fs::path dir_;
};

TEST_F(Loaders, WhereAPlainLoadStopsAndTheOffsetItReports)
{
    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        int32_t status;
        uint32_t offset;
        uint32_t objects; // objects built before the load stopped
    };
    LayoutStream firstFails;
    firstFails.module(0xBEEF0999u, 0, {});
    LayoutStream thirdFails = twoWires();
    thirdFails.module(0xBEEF0999u, 0, {});
    LayoutStream wireFails = twoWires();
    // A wire too large for the heap fails with KVE_E_HEAPS_FULL, and the wire after it is never
    // built.
    wireFails.wire(1023, 0x1FFFF);
    wireFails.wire(1, 1);
    std::vector<uint32_t> endsEarly = twoWires().words();
    // A zero inserted at index 4 shifts the rest of the stream by one word; the case expects
    // success with one object built.
    endsEarly.insert(endsEarly.begin() + 4, 0u);
    std::vector<uint32_t> lengthOne = twoWires().words();
    // A header whose length field is 1 is refused. The offset is 10, the first word after two
    // five-word wires.
    lengthOne.push_back(KVE_PACKET_WORD0(9, 1));
    std::vector<uint32_t> tooLong = twoWires().words();
    // A length of 300 words is more than the loader's buffer holds, so it is refused at the same
    // offset of 10.
    tooLong.push_back(KVE_PACKET_WORD0(111, 300));
    tooLong.resize(tooLong.size() + 298, 0);
    std::vector<uint32_t> cut = twoWires().words();
    // Dropping the last word cuts the second wire; the case expects success with only the first
    // wire built.
    cut.pop_back();
    // The offset names the first word of the failing packet: 0 for the first packet, 10 after the
    // two wires.
    const Case cases[] = {
        {"empty file", {}, KVE_OK, 0, 0},
        {"first packet fails", firstFails.words(), KVE_E_CLASS_NOT_FOUND, 0, 0},
        {"third packet fails after two wires", thirdFails.words(), KVE_E_CLASS_NOT_FOUND, 10, 2},
        {"a zero word ends the stream", endsEarly, KVE_OK, 0, 1},
        {"a failed wire stops the load", wireFails.words(), KVE_E_HEAPS_FULL, 10, 2},
        {"a packet of length one", lengthOne, KVE_E_PACKET_LENGTH, 10, 2},
        {"a packet longer than the loader's buffer", tooLong, KVE_E_PACKET_LENGTH, 10, 2},
        {"a packet cut by the end of the file", cut, KVE_OK, 0, 1},
    };
    for (const Case &c : cases) {
        // Each case starts from an empty engine, so lastObjectId counts only this load.
        kve_fwDestroy(engine_.get());
        uint32_t offset = 77;
        EXPECT_EQ(loadFile(c.words, &offset), c.status) << c.what;
        EXPECT_EQ(offset, c.offset) << c.what;
        EXPECT_EQ(engine_->lastObjectId, c.objects) << c.what;

        kve_fwDestroy(engine_.get());
        offset = 77;
        EXPECT_EQ(
            kve_fwPacketExecuteArray(engine_.get(), c.words.data(), static_cast<uint32_t>(c.words.size()), &offset),
            c.status)
            << c.what << " (array)";
        // On success the array loader leaves the caller's offset alone, while the file loader sets
        // it to 0.
        EXPECT_EQ(offset, c.status == KVE_OK ? 77u : c.offset) << c.what << " (array keeps the offset on success)";
        EXPECT_EQ(engine_->lastObjectId, c.objects) << c.what << " (array)";
    }
}

// The trace ends with what became of the load: a file that cannot be opened (a directory opens, but holds no
// layout) is never read, and only a load that ran to its end leaves with success.
TEST_F(Loaders, TracesSayWhatBecameOfEachLoad)
{
    LayoutStream firstFails;
    firstFails.module(0xBEEF0999u, 0, {});
    const struct {
        const char *what;
        std::string path;
        const char *key;
        int32_t status;
        const char *lastLine;
    } cases[] = {
        {"a missing file", (dir_ / "absent.kvx").string(), nullptr, KVE_E_FILE_OPEN, "no such file"},
        {"a directory", dir_.string(), nullptr, KVE_E_FILE_OPEN, "a directory, not a layout file"},
        {"a directory read with a key", dir_.string(), kKey, KVE_E_FILE_OPEN, "a directory, not a layout file"},
        {"a failing packet", write(firstFails.words(), "fails.kvx"), nullptr, KVE_E_CLASS_NOT_FOUND, "leave failure"},
        {"a plain file read with a key", write(twoWires().words(), "plain.kvx"), kKey, KVE_E_CIPHER_HEADER,
         "leave failure"},
        {"a load that runs to its end", write(twoWires().words(), "wires.kvx"), nullptr, KVE_OK, "leave success"},
    };
    for (const auto &c : cases) {
        kve_fwDestroy(engine_.get());
        uint32_t offset = 5;
        ::testing::internal::CaptureStderr();
        // The loader writes its trace to stderr, so stderr is captured around the call.
        EXPECT_EQ(BinaryLoadSinglePrivate(engine_.get(), c.path.c_str(), &offset, c.key), c.status) << c.what;
        const std::string trace = ::testing::internal::GetCapturedStderr();
        const std::string enter = "BinaryLoadSingle " + c.path + ": enter\n";
        const std::string last = "BinaryLoadSingle " + c.path + ": " + c.lastLine + "\n";
        EXPECT_EQ(trace.substr(0, enter.size()), enter) << c.what;
        // The trace must end with the case's last line. The size check comes first so substr never
        // starts before the trace begins.
        EXPECT_TRUE(trace.size() >= last.size() && trace.substr(trace.size() - last.size()) == last) << c.what << ":\n"
                                                                                                     << trace;
        // The word "success" appears in the trace exactly when the load returned KVE_OK.
        EXPECT_EQ(trace.find("success") != std::string::npos, c.status == KVE_OK) << c.what << ":\n" << trace;
        EXPECT_EQ(offset, 0u) << c.what;
        if (c.status == KVE_E_FILE_OPEN) {
            // A path that cannot be opened traces only its enter line and the reason.
            EXPECT_EQ(trace, enter + last) << c.what << ": the file was read";
            // BinaryLoad, which takes no engine, refuses the same path.
            EXPECT_EQ(BinaryLoad(c.path.c_str(), &offset), KVE_E_FILE_OPEN) << c.what;
        }
    }
}

TEST_F(Loaders, EncipheredStreamsLoadUnderTheirKeyOnly)
{
    LayoutStream s = twoWires();
    // Two wires, one module on them and its layout give four objects in all.
    const uint32_t copier = s.module(kCopier, 0x101, {1, 2});
    const uint32_t layout = s.layout(1);
    s.place(layout, 0, {copier});
    // More than one body block, and a stream mask of its own.
    for (int i = 0; i < 30; ++i)
        s.setValue(KVE_MEMBER_ADDRESS(layout, 4), 1);
    const std::vector<uint32_t> enciphered = kvepackets::encipher(s.words(), kKey, 0x1234u, 0xABCD0000u);
    // Stops the test if the enciphered stream is too short for the cut-block cases below.
    ASSERT_GT(enciphered.size(), 65u + 64u);

    uint32_t offset = 9;
    EXPECT_EQ(loadFile(enciphered, &offset, kKey), KVE_OK);
    EXPECT_EQ(engine_->lastObjectId, 4u);
    kve_fwDestroy(engine_.get());
    // The private array loader takes the same key and builds the same four objects.
    EXPECT_EQ(kve_fwPacketExecuteArrayPrivate(engine_.get(), enciphered.data(),
                                              static_cast<uint32_t>(enciphered.size()), &offset, kKey),
              KVE_OK);
    EXPECT_EQ(engine_->lastObjectId, 4u);

    struct Case {
        const char *what;
        std::vector<uint32_t> words;
        const char *key;
    } refused[] = {
        {"plain stream read with a key", s.words(), kKey},
        {"another key", enciphered, "AnotherKeyString"},
        {"wrong magic", std::vector<uint32_t>(enciphered.size(), 0x7A6B5C4Du ^ 1u), kKey},
        {"header cut short", std::vector<uint32_t>(enciphered.begin(), enciphered.begin() + 30), kKey},
        {"last body block cut short", std::vector<uint32_t>(enciphered.begin(), enciphered.end() - 1), kKey},
    };
    // Every one of these streams is refused with KVE_E_CIPHER_HEADER.
    for (const Case &c : refused) {
        kve_fwDestroy(engine_.get());
        offset = 9;
        EXPECT_EQ(loadFile(c.words, &offset, c.key), KVE_E_CIPHER_HEADER) << c.what;
        // Offset and object count go unchecked only for the cut last block; every other refusal
        // runs nothing and reports offset 0.
        if (std::string(c.what) != "last body block cut short") {
            EXPECT_EQ(offset, 0u) << c.what;
            EXPECT_EQ(engine_->lastObjectId, 0u) << c.what << ": nothing ran";
        }
    }
}

TEST_F(Loaders, EachArrayLoadStartsFromTheBeginningOfItsOwnArray)
{
    LayoutStream a = twoWires();
    a.module(0xBEEF0999u, 0, {}); // stops in the middle of the first block
    LayoutStream b;
    b.wire(1, 8);
    // Reused by the second load below, which must not start from where the first stopped.
    uint32_t offset = 0;
    EXPECT_EQ(
        kve_fwPacketExecuteArray(engine_.get(), a.words().data(), static_cast<uint32_t>(a.words().size()), &offset),
        KVE_E_CLASS_NOT_FOUND);
    kve_fwDestroy(engine_.get());
    EXPECT_EQ(
        kve_fwPacketExecuteArray(engine_.get(), b.words().data(), static_cast<uint32_t>(b.words().size()), &offset),
        KVE_OK);
    // Only b's wire exists: a's partial load was destroyed, and b's load began at b's own first
    // word.
    EXPECT_EQ(engine_->lastObjectId, 1u);
    // firstObject is b's single wire, with 1 channel.
    EXPECT_EQ(KVE_WIRE_CHANNELS(reinterpret_cast<GenericWire *>(engine_->firstObject)->info1), 1u);
}

TEST_F(Loaders, AnEmbeddedArrayInsideALoadLeavesTheOuterLoadWhereItWas)
{
    LayoutStream inner;
    inner.wire(1, 1);
    LayoutStream outer = twoWires();
    // The operands of packet 112: the inner stream's word count, followed by the inner stream
    // itself.
    std::vector<uint32_t> operands{static_cast<uint32_t>(inner.words().size())};
    operands.insert(operands.end(), inner.words().begin(), inner.words().end());
    outer.add(112, operands);
    // A wire after the embedded array shows that the outer load resumes after it.
    outer.wire(3, 2);
    uint32_t offset = 0;
    EXPECT_EQ(kve_fwPacketExecuteArray(engine_.get(), outer.words().data(), static_cast<uint32_t>(outer.words().size()),
                                       &offset),
              KVE_OK);
    // Two wires, the inner one-channel wire and then the three-channel wire: four objects, the
    // last with 3 channels.
    EXPECT_EQ(engine_->lastObjectId, 4u);
    EXPECT_EQ(KVE_WIRE_CHANNELS(reinterpret_cast<GenericWire *>(engine_->lastObject)->info1), 3u);
    // Prefilled, so the call must overwrite both.
    uint32_t *registered = nullptr, capacity = 7;
    kve_fwGetPacketInfo(&registered, &capacity);
    EXPECT_EQ(registered, nullptr) << "the load gave its own buffer's registration back";
}

TEST_F(Loaders, ThePlatformHookLoaderReadsWithoutAnEngine)
{
    LayoutStream s = twoWires();
    uint32_t offset = 3;
    // A successful load through BinaryLoad sets the offset to 0.
    EXPECT_EQ(BinaryLoad(write(s.words()).c_str(), &offset), KVE_OK);
    EXPECT_EQ(offset, 0u);
    std::vector<uint32_t> lengthZero = s.words();
    lengthZero.push_back(0x00000009u); // a word whose length field is 0
    // Refused at offset 10, where the bad word follows the two wires. No engine is passed, so the
    // test engine's object count stays 0.
    EXPECT_EQ(BinaryLoad(write(lengthZero).c_str(), &offset), KVE_E_PACKET_LENGTH);
    EXPECT_EQ(offset, 10u);
    EXPECT_EQ(engine_->lastObjectId, 0u);
}

TEST_F(Loaders, TheExportedStreamCallsReadAndDecipherPacketByPacket)
{
    LayoutStream s = twoWires();
    const std::vector<uint32_t> enciphered = kvepackets::encipher(s.words(), kKey);
    const std::string path = write(enciphered);
    FILE *f = std::fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    // sGetNextCommand deciphers under the process key, so the key is set first.
    init_key(kKey);
    uint32_t packet[KVE_LOADER_BUFFER_WORDS] = {};
    uint32_t consumed = 0;
    // Each call yields one deciphered packet in packet and its stored word count in consumed.
    ASSERT_EQ(sGetNextCommand(packet, &consumed, f, 1), KVE_OK);
    // A wire packet stores five words, and they match the first five plain words.
    EXPECT_EQ(consumed, 5u);
    EXPECT_EQ(std::vector<uint32_t>(packet, packet + 5),
              std::vector<uint32_t>(s.words().begin(), s.words().begin() + 5));
    EXPECT_EQ(kvepackets::checkWord(packet, 6), 0u) << "the check word was appended";
    ASSERT_EQ(sGetNextCommand(packet, &consumed, f, 1), KVE_OK);
    // Two wires make two packets, so the third call reaches the end of the stream.
    EXPECT_EQ(sGetNextCommand(packet, &consumed, f, 1), KVE_E_END_OF_STREAM);
    std::fclose(f);
}

TEST(LayoutCipher, BlocksRoundTripAndTheKeyAdvancesAfterEveryBlock)
{
    kve::LayoutCipher a, b;
    a.setKey("QuillNorthStairs");
    b.setKey("QuillNorthStairs");
    std::vector<uint32_t> plain(64);
    for (uint32_t i = 0; i < 64; ++i)
        plain[i] = i * 0x01010101u;
    std::vector<uint32_t> first = plain, second = plain;
    // The same block is enciphered twice on one cipher, and the key advances in between.
    a.crypt(first.data(), 64);
    a.crypt(second.data(), 64);
    EXPECT_NE(first, plain);
    EXPECT_NE(first, second) << "the same block enciphers differently under the advanced key";
    // A negative count deciphers. b starts from the same key and goes in the same order, so both
    // blocks come back.
    b.crypt(first.data(), -64);
    b.crypt(second.data(), -64);
    EXPECT_EQ(first, plain);
    EXPECT_EQ(second, plain);

    std::vector<uint32_t> one = {42};
    // a has advanced its key, yet one word is still returned unchanged.
    a.crypt(one.data(), 1);
    EXPECT_EQ(one[0], 42u) << "a single word is left alone";

    // A shorter key string is zero-filled; the key is no longer the same.
    kve::LayoutCipher c;
    c.setKey("Quill");
    std::vector<uint32_t> third = plain;
    c.crypt(third.data(), 64);
    kve::LayoutCipher fresh;
    fresh.setKey("QuillNorthStairs");
    std::vector<uint32_t> fourth = plain;
    fresh.crypt(fourth.data(), 64);
    EXPECT_NE(third, fourth);
}

TEST(LayoutCipher, TheProcessKeyIsTheExportedKeyOfTheStreamCalls)
{
    // Setting the key from a string whitens its little-endian words.
    init_key("QuillNorthStairs");
    const uint32_t text[4] = {0x6C697551u, 0x726F4E6Cu, 0x74536874u, 0x73726961u}; // "Quil", "lNor", "thSt", "airs"
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g_key[i], text[i] ^ kve::kKeyWhitening[i]) << "word " << i;

    // A program may set the key itself: the all-zero key enciphers two zero words as published for the cipher.
    for (uint32_t &k : g_key)
        k = 0;
    uint32_t block[2] = {0, 0};
    xxteaex(block, 2);
    EXPECT_EQ(block[0], 0x053704ABu);
    EXPECT_EQ(block[1], 0x575D8C80u);
    // Then the key advanced: word 0 plus one, and the 128 bits rotated left by one.
    EXPECT_EQ(g_key[0], 2u);
    EXPECT_EQ(g_key[1] | g_key[2] | g_key[3], 0u);

    // Bit 31 of each word enters bit 0 of the next, and bit 31 of word 3 enters word 0.
    const uint32_t before[4] = {0x80000000u, 0x80000001u, 0x00000000u, 0x80000000u};
    std::copy(std::begin(before), std::end(before), g_key);
    // Even with a count of 0, the call advances the key.
    xxteaex(block, 0);
    // Worked: word 0 first becomes 0x80000001, and the rotate gives 2 | 1 (the top bit of word 3)
    // = 3. Word 1 gives 2 | 1 (from word 0) = 3, word 2 takes word 1's top bit and becomes 1, and
    // word 3 shifts its only bit out, leaving 0.
    EXPECT_EQ(g_key[0], 0x00000003u);
    EXPECT_EQ(g_key[1], 0x00000003u);
    EXPECT_EQ(g_key[2], 0x00000001u);
    EXPECT_EQ(g_key[3], 0x00000000u);
    // Sets the process key again, from null, so later tests do not run under the rotated key.
    init_key(nullptr);
}

} // namespace layout_loader_test
