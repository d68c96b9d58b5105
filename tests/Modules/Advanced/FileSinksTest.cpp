// The file sinks: the text log read back by numpy, hostile value formats, failed opens; the WAVE capture through a
// layout and the tick, read back by libsndfile and sox, with its numbering, refusals and failures; the snapshots a
// host reads; the one-shot players on a table provider of the test's own; the memory load and streaming stubs.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Modules/Advanced/FileSinks.h"
#include "support/ModuleFixture.h"
#include "support/ModuleVariables.h"
#include "support/PythonOracle.h"

#ifdef KVE_TEST_SNDFILE
#include <sndfile.h>
#endif

namespace file_sinks_test {

using namespace kvetest;
using kve::filesinks::kTableProviderTag;
using kve::filesinks::TableProvider;

// Class ids for the classes in kTable below; the tests build each module by one of these ids, and
// the players find their table through a provider module's objectId.
constexpr uint32_t kFileSink = 0xBEEF0CF6u;
constexpr uint32_t kTriggeredFileSink = 0xBEEF0D5Fu;
constexpr uint32_t kTriggeredSink = 0xBEEF0D43u;
constexpr uint32_t kInterleavedSink = 0xBEEF0D54u;
constexpr uint32_t kFloatPlayer = 0xBEEF0D64u;
constexpr uint32_t kFract32Player = 0xBEEF0D49u;
constexpr uint32_t kMemoryLoading = 0xBEEF0D62u;
constexpr uint32_t kPeriodicStreaming = 0xBEEF0D55u;
constexpr uint32_t kProvider = 0xBEEFF0A1u;

// A table provider as another pack would offer one: ready, count and capacity from its arguments, the samples
// pointer aimed by the test.
constexpr std::array<kve::kit::Variable, 4> kProviderVariables = {
    KVE_VARIABLE(TableProvider, ready, Int), KVE_VARIABLE(TableProvider, count, Int),
    KVE_VARIABLE(TableProvider, capacity, UInt), KVE_VARIABLE(TableProvider, samples, Pointer)};
// Builds the provider's record with kTableProviderTag in its reserved field, which sets it apart
// from the other classes in kTable; the players are given only an object id.
constexpr kve::kit::ClassRecord<4> providerRecord()
{
    auto c = kve::kit::makeClass<4>(kProvider, {}, kProviderVariables);
    c.record.reserved = kTableProviderTag;
    return c;
}
// Being constexpr, the record exists before any test runs, so kTable can hold its address.
constexpr kve::kit::ClassRecord<4> kProviderClass = providerRecord();

// The classes the fixture registers in SetUp; each id passed to build in these tests belongs to
// one of them.
const ModClassDescriptor *const kTable[] = {
    &kve_modFileSinkClass.record,         &kve_modTriggeredFileSinkClass.record,
    &kve_modTriggeredSinkClass.record,    &kve_modInterleavedSinkClass.record,
    &kve_modWAVInterpOneShotSourceClass.record, &kve_modWAVInterp16OneShotSourceFract32Class.record,
    &kve_modMemoryLoadingClass.record,    &kve_modPeriodicStreamingClass.record,
    &kProviderClass.record,
};

// Reads the file in binary, so WAVE headers come back byte for byte; a file that cannot be opened
// gives an empty string.
std::string readFile(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// A fresh directory of the test's own, removed with everything in it.
class FileSinks : public ModuleFixture {
protected:
    void SetUp() override
    {
        useTable(kTable);
        // mkdtemp replaces the six X's in place, so pattern holds the created path afterwards; the
        // ASSERT stops the test if no directory was made.
        char pattern[] = "/tmp/kve_file_sinks_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // remove_all takes the whole tree, so files left by a failed case do not stay in /tmp.
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Writes a string into a module's text buffer (private variable k), NUL-terminated.
    static void writeText(ClassModule *m, uint32_t k, const std::string &text)
    {
        // Copies size() + 1 bytes so the terminator goes too; nothing here checks the text against
        // the buffer's size, so callers keep it short enough.
        std::memcpy(privateArray<char>(m, k), text.c_str(), text.size() + 1);
    }
    GenericWire *complexWire(uint32_t channels, uint32_t blockSize)
    {
        int32_t status = KVE_OK;
        // A 48000 Hz wire whose flags word adds bits above the channel count; the sinks treat it
        // as complex, as the Is Complex = 1 header and the re/im frame order of the snapshot test
        // show.
        return ClassWire_Constructor(engine_.get(), &status, bitsOf(48000.0f), (4u << 28) | (1u << 27) | channels,
                                     blockSize, 0);
    }
    ClassModule *textSink(GenericWire *in, const std::string &path, const std::string &format,
                          const std::string &type)
    {
        // Private variables 2, 3 and 4 hold the path, the printf format and the data type name;
        // variable 1 is the open request, which reads 0 once served and which a host sets to 1 to
        // ask again.
        ClassModule *m = build(kFileSink, 0x1, {in}, {64, 1});
        writeText(m, 2, path);
        writeText(m, 3, format);
        writeText(m, 4, type);
        return m;
    }

    // The trigger wire and the wire beside it that the capture and the players take.
    void triggerAnd(GenericWire *&other, uint32_t channels, uint32_t blockSize)
    {
        // Kept in trigger_ so runCapture and block can write the trigger word straight into the
        // wire's data.
        trigger_ = engine_.wire(1, blockSize);
        other = engine_.wire(channels, blockSize);
    }

    std::string dir_;
    GenericWire *trigger_ = nullptr;
};

// ---- Text sink ----

std::vector<float> ramp(size_t n, float scale)
{
    // For n = 24 and scale 0.123, x[0] = 0.123 * -8.88 = -1.09224 and the values pass zero between
    // i = 8 and 9, so the log holds both signs.
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = scale * (static_cast<float>(i) - 0.37f * static_cast<float>(n));
    return x;
}

// The value as the format printed it and a reader parses it back.
double printed(const char *format, float v)
{
    // Parsing the formatted text back with strtod gives the expected values the same rounding the
    // file has, not the exact float.
    char text[64];
    std::snprintf(text, sizeof text, format, static_cast<double>(v));
    return std::strtod(text, nullptr);
}

TEST_F(FileSinks, TextLogHasItsHeaderAndNumpyReadsBackTheFedSamples)
{
    struct Case {
        const char *what;
        bool complex;
        const char *header;
    };
    const Case cases[] = {
        {"real", false, "Block size = 4; Number of Channels = 3; Data Type = float; Sample Rate = 48000; "
                        "Is Complex = 0\n"},
        {"complex", true, "Block size = 2; Number of Channels = 3; Data Type = float; Sample Rate = 48000; "
                          "Is Complex = 1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // With 3 channels and 4 words per channel, the complex wire's header says Block size = 2,
        // so its two blocks give 4 frames against the real wire's 8.
        GenericWire *in = c.complex ? complexWire(3, 4) : engine_.wire(3, 4);
        const std::string path = dir_ + "/" + c.what + ".txt";
        ClassModule *m = textSink(in, path, "%.5e  ", "float");
        const std::vector<float> x = ramp(24, 0.123f);
        for (size_t block = 0; block < 2; ++block) {
            // Each block takes the next 12 values of x, 3 channels of 4 words.
            fill(in, x, block * 12);
            pump(m);
        }
        EXPECT_EQ(variable<int32_t>(m, 1), 0) << "the open request is served";
        // Teardown closes the log, so everything is on disk before it is read.
        ASSERT_EQ(m->classRecord->set(m, KVE_MASK_TEARDOWN), KVE_OK);

        const std::string text = readFile(path);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.header);
        // Real: a line per frame. Complex: per frame a line of real parts, then one of imaginary parts.
        std::vector<double> expected;
        // Example: complex frame 1, imaginary part, channel 2 reads x[(1 * 3 + 2) * 2 + 1] =
        // x[11]; a real frame 1, channel 2 reads x[5].
        for (size_t frame = 0; frame < (c.complex ? 4u : 8u); ++frame)
            for (size_t part = 0; part < (c.complex ? 2u : 1u); ++part)
                for (size_t ch = 0; ch < 3; ++ch)
                    expected.push_back(printed("%.5e", x[c.complex ? (frame * 3 + ch) * 2 + part : frame * 3 + ch]));
        // The oracle script reads the file with numpy and returns its values in file order, so
        // order and count are checked as well as the values.
        EXPECT_EQ(runOracle("logged_text_values.py", {path}), expected);
    }
}

TEST_F(FileSinks, TextLogFallsBackFromFormatsPrintfCouldMisuse)
{
    struct Case {
        std::string format;
        const char *type;
        const char *firstLine; // the first data line for the frame {-1.5, 2} (int: the words 7 and -3)
    };
    const Case cases[] = {
        {"%n", "float", "-1.5 2 \n"},
        {"%s", "float", "-1.5 2 \n"},
        {"%d%d", "int", "7 -3 \n"},
        {"%*d", "int", "7 -3 \n"},
        {"%lld", "int", "7 -3 \n"},
        {"%f", "int", "7 -3 \n"},        // a float conversion for integer words
        {"no value", "float", "-1.5 2 \n"},
        {std::string(60, 'x'), "float", "-1.5 2 \n"}, // no terminator inside the buffer
        {"<%+06.1f|%%>", "float", "<-001.5|%><+002.0|%>\n"},
        {"%#x,", "int", "0x7,0xfffffffd,\n"},
    };
    // Numbers each case's file, so no case reads another's log.
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        GenericWire *in = engine_.wire(2, 1);
        const std::string path = dir_ + "/" + std::to_string(n++) + ".txt";
        ClassModule *m = build(kFileSink, 0x1, {in}, {64, 1});
        writeText(m, 2, path);
        // Copies at most 60 bytes, so the 60-character format arrives with no terminator in the
        // copy; the shorter ones bring theirs.
        std::memcpy(privateArray<char>(m, 3), c.format.data(), std::min<size_t>(c.format.size() + 1, 60));
        writeText(m, 4, c.type);
        if (std::strcmp(c.type, "float") == 0)
            fill(in, std::vector<float>{-1.5f, 2.0f});
        else
            fill(in, std::vector<int32_t>{7, -3});
        pump(m);
        ASSERT_EQ(m->classRecord->set(m, KVE_MASK_TEARDOWN), KVE_OK);
        const std::string text = readFile(path);
        // Skips the header and compares the first data line only: rejected formats fall back to a
        // plain value and a space per channel, while accepted ones print as given, e.g. %+06.1f
        // gives -001.5, and %#x shows -3 as its 32-bit pattern 0xfffffffd.
        EXPECT_EQ(text.substr(text.find('\n') + 1), c.firstLine);
    }
}

TEST_F(FileSinks, TextLogThatCannotOpenSaysSoOnceAndWaitsForTheHost)
{
    GenericWire *in = engine_.wire(1, 2);
    // The directory does not exist, so the open request fails.
    ClassModule *m = textSink(in, dir_ + "/missing/log.txt", "%g ", "float");
    for (int block = 0; block < 3; ++block) {
        pump(m);
        // The error stays in variable 1 from block to block and the open is not tried again, so
        // only the host's new request gets the module to open.
        EXPECT_EQ(variable<int32_t>(m, 1), KVE_E_FILE_OPEN) << "block " << block << ": not retried every block";
    }
    // The host mends the path and asks again; a second request later starts the file anew.
    writeText(m, 2, dir_ + "/log.txt");
    // Writing 1 into variable 1 is the host's request; the first pump opens the mended path and
    // logs 1 and 2.
    variable<int32_t>(m, 1) = 1;
    fill(in, std::vector<float>{1.0f, 2.0f});
    pump(m);
    pump(m);
    // The expected text has only the header and 3, 4: the second request starts the file over and
    // drops what the first one logged.
    variable<int32_t>(m, 1) = 1;
    fill(in, std::vector<float>{3.0f, 4.0f});
    pump(m);
    ASSERT_EQ(m->classRecord->set(m, KVE_MASK_TEARDOWN), KVE_OK);
    EXPECT_EQ(readFile(dir_ + "/log.txt"),
              "Block size = 2; Number of Channels = 1; Data Type = float; Sample Rate = 48000; Is Complex = 0\n"
              "3 \n4 \n");
}

TEST_F(FileSinks, TextLogIsCompleteAfterEngineTeardown)
{
    GenericWire *in = engine_.wire(2, 32);
    // 200 blocks of 2 channels by 32 words make 12800 values, more than a single buffered write,
    // so the check covers everything written before teardown.
    ClassModule *m = textSink(in, dir_ + "/long.txt", "%d ", "int");
    std::vector<int32_t> x(64);
    for (int block = 0; block < 200; ++block) {
        // Each block's value is its block number, so the last value read back must be 199.
        std::fill(x.begin(), x.end(), block);
        fill(in, x);
        pump(m);
    }
    // The engine is destroyed without a module teardown, so only destroying the engine can have
    // closed the file.
    kve_fwDestroy(engine_.get());
    const std::vector<double> values = runOracle("logged_text_values.py", {dir_ + "/long.txt"});
    ASSERT_EQ(values.size(), 200u * 64u) << "every buffered line reached the file";
    EXPECT_EQ(values.back(), 199.0);
}

// ---- WAVE capture ----

// 2^-10 s: 46.875 frames at 48000 Hz, held exactly, so a capture of 47.
constexpr float kShort = 0.0009765625f;

class WaveCapture : public FileSinks {
protected:
    // A capture module of `duration` seconds on a trigger wire and an audio wire, placed in a layout the pump runs.
    void SetUp() override
    {
        FileSinks::SetUp();
        triggerAnd(audio_, 2, 32);
    }
    ClassModule *capture(float duration, const std::string &base, int32_t fileNumber = 0, uint32_t lengthWords = 0)
    {
        // The init words put the starting file number first and the duration's float bits fifth;
        // the tests read the file number back as variable 0, the duration as variable 4 and the
        // length in frames as variable 5.
        ClassModule *m = build(kTriggeredFileSink, 0x2, {trigger_, audio_},
                               {static_cast<uint32_t>(fileNumber), 0, 0, 0, bitsOf(duration), lengthWords, 64, 2});
        if (m == nullptr)
            return nullptr;
        writeText(m, 8, base);
        set(m);
        // Placed in a layout, the module runs under kve_fwPump, and kve_fwTick serves its deferred
        // write.
        ClassLayout *l = engine_.layout(1, 1);
        EXPECT_EQ(engine_.place(l, 0, {m}), KVE_OK);
        return m;
    }
    // Runs blocks until the capture asks the tick to write it, then ticks; the first block carries the trigger.
    void runCapture(ClassModule *m, const std::vector<float> &x = {})
    {
        data<int32_t>(trigger_)[0] = 1;
        // Runs until the module raises KVE_PACKED_DEFERRED_SET, the mark of a finished capture
        // waiting for the tick; the bound of 100000 blocks fails the test instead of looping
        // forever.
        for (size_t block = 0; (m->packed & KVE_PACKED_DEFERRED_SET) == 0; ++block) {
            ASSERT_LT(block, 100000u);
            if (!x.empty())
                fill(audio_, x, block * 64);
            ASSERT_EQ(kve_fwPump(engine_.get(), 0), KVE_OK);
            // Cleared after the first block so that only one capture starts.
            data<int32_t>(trigger_)[0] = 0;
        }
        // At most two ticks, stopping as soon as the flag is cleared.
        for (int tick = 0; tick < 2 && (m->packed & KVE_PACKED_DEFERRED_SET) != 0; ++tick)
            ASSERT_EQ(kve_fwTick(engine_.get()), KVE_OK);
    }
    std::string file(int n) const
    {
        char name[32];
        // %04d pads to four digits and takes more when needed, so 12345 gives base_12345.wav.
        std::snprintf(name, sizeof name, "_%04d.wav", n);
        return dir_ + "/base" + name;
    }

    GenericWire *audio_ = nullptr;
};

TEST_F(WaveCapture, HalfASecondOfStereoReadsBackBitExactWithLibsndfileAndSox)
{
    ClassModule *m = capture(0.5f, dir_ + "/base");
    // 0.5 s at 48000 Hz is 24000 frames.
    ASSERT_EQ(variable<int32_t>(m, 5), 24000);
    // Multiples of 2^-15 have an exact Fract32 value, k << 16; -1 and values at 1 or above saturate.
    std::vector<float> x(24000 * 2 + 64);
    std::vector<int32_t> expected(24000 * 2);
    for (size_t i = 0; i < x.size(); ++i) {
        // 7919 is odd, so i * 7919 mod 65536 repeats only after 65536 steps and the 48064 samples
        // get distinct k; e.g. i = 1 gives k = -24849 and x = -24849 / 32768.
        const int32_t k = static_cast<int32_t>((i * 7919) % 65536) - 32768;
        x[i] = static_cast<float>(k) / 32768.0f;
        if (i < expected.size())
            expected[i] = k * 65536;
    }
    // +1.0 has no Fract32 value, so this sample must saturate to INT32_MAX.
    x[1] = 1.0f;
    expected[1] = INT32_MAX;

    data<int32_t>(trigger_)[0] = 1;
    // 750 blocks of 64 words are 48000 words, the 24000 stereo frames of the capture.
    for (size_t block = 0; block < 750; ++block) {
        fill(audio_, x, block * 64);
        ASSERT_EQ(kve_fwPump(engine_.get(), 0), KVE_OK);
        data<int32_t>(trigger_)[0] = block == 0 ? 5 : 0; // a trigger during the capture changes nothing
        if (block == 1) {
            // Two blocks of 32 frames make 64; had the trigger word of 5 restarted the capture,
            // the count would be 32.
            EXPECT_EQ(variable<int32_t>(m, 1), 64) << "the second trigger restarted the capture";
        }
    }
    EXPECT_EQ(variable<int32_t>(m, 1), 24000);
    EXPECT_NE(m->packed & KVE_PACKED_DEFERRED_SET, 0u);
    EXPECT_FALSE(exists(file(0))) << "Process touches no file";
    for (int tick = 0; tick < 2 && (m->packed & KVE_PACKED_DEFERRED_SET) != 0; ++tick)
        ASSERT_EQ(kve_fwTick(engine_.get()), KVE_OK);
    // After the write the status in variable 3 is 0, the file number in variable 0 has moved on to
    // 1, and variable 2 is cleared.
    EXPECT_EQ(variable<int32_t>(m, 3), 0);
    EXPECT_EQ(variable<int32_t>(m, 0), 1);
    EXPECT_EQ(variable<int32_t>(m, 2), 0);
    ASSERT_TRUE(exists(file(0)));
    // 24000 frames of 2 channels at 4 bytes each are 192000 bytes after the 44-byte header.
    EXPECT_EQ(std::filesystem::file_size(file(0)), 44u + 192000u);

    const std::string header = readFile(file(0)).substr(0, 44);
    const uint8_t fmt[] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xDC, 5, 0, 8, 0, 32, 0}; // PCM, 2, 48000, 384000, 8, 32
    EXPECT_EQ(header.substr(20, 16), std::string(reinterpret_cast<const char *>(fmt), sizeof fmt));

#ifdef KVE_TEST_SNDFILE
    SF_INFO info{};
    SNDFILE *f = sf_open(file(0).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    EXPECT_EQ(info.frames, 24000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_32);
    std::vector<int32_t> read(expected.size());
    const auto wanted = static_cast<sf_count_t>(read.size());
    // For PCM_32 files sf_read_int returns the stored 32-bit words, so the comparison is bit for
    // bit.
    EXPECT_EQ(sf_read_int(f, read.data(), wanted), wanted);
    sf_close(f);
    EXPECT_EQ(read, expected);
#endif

    struct Query {
        const char *option;
        const char *answer;
    };
    // soxi prints the duration, channels, rate and bits per sample; 0.500000 s confirms the 24000
    // frames at 48000 Hz.
    const Query queries[] = {{"-D", "0.500000\n"}, {"-c", "2\n"}, {"-r", "48000\n"}, {"-b", "32\n"}};
    for (const Query &q : queries) {
        // stderr is dropped, so if soxi cannot run the output is empty and the comparison fails.
        const std::string command = std::string("soxi ") + q.option + " '" + file(0) + "' 2>/dev/null";
        std::FILE *p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char out[64] = {};
        const size_t got = std::fread(out, 1, sizeof out - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(out, got), q.answer) << "soxi " << q.option;
    }
}

TEST_F(WaveCapture, CapturesAreNumberedAndNeverReplaceAFile)
{
    // 47 frames at 32 per block take two blocks.
    ClassModule *m = capture(kShort, dir_ + "/base"); // 47 frames: two blocks
    runCapture(m);
    EXPECT_TRUE(exists(file(0)));
    EXPECT_EQ(variable<int32_t>(m, 3), 0);

    {
        // The stream is closed at the end of the scope, so "keep" is on disk before the capture
        // tries the same name.
        std::ofstream(file(1)) << "keep";
    }
    runCapture(m);
    EXPECT_EQ(variable<int32_t>(m, 3), KVE_E_FILE_OPEN) << "an existing file is a failed capture";
    EXPECT_EQ(readFile(file(1)), "keep");
    EXPECT_EQ(variable<int32_t>(m, 0), 2) << "the failed capture's number is used up";

    // Capture 2 writes normally after the refusal: 47 frames at 8 bytes per stereo frame are 376
    // data bytes.
    runCapture(m);
    EXPECT_EQ(variable<int32_t>(m, 3), 0);
    EXPECT_EQ(std::filesystem::file_size(file(2)), 44u + 47u * 8u);

    // Writing variable 0 chooses the next file's number.
    variable<int32_t>(m, 0) = 12345;
    runCapture(m);
    EXPECT_TRUE(exists(dir_ + "/base_12345.wav")) << "the number widens its field";
}

TEST_F(WaveCapture, FailedCapturesLeaveNoFileAndMoveOn)
{
    struct Case {
        const char *what;
        std::string base;
    };
    const Case cases[] = {
        {"missing directory", dir_ + "/missing/base"},
        {"name longer than a path can be", dir_ + "/" + std::string(250, 'n') + "/" + std::string(4000, 'n')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClassModule *m = build(kTriggeredFileSink, 0x2, {trigger_, audio_},
                               {7, 0, 0, 0, bitsOf(kShort), 0, 1100, 2});
        std::memcpy(privateArray<char>(m, 8), c.base.c_str(), c.base.size() + 1);
        set(m);
        data<int32_t>(trigger_)[0] = 1;
        pump(m);
        data<int32_t>(trigger_)[0] = 0;
        pump(m);
        set(m);
        EXPECT_EQ(variable<int32_t>(m, 3), KVE_E_FILE_OPEN);
        EXPECT_EQ(variable<int32_t>(m, 0), 8);
        EXPECT_EQ(variable<int32_t>(m, 2), 0) << "the capture is dropped";
    }
    // Neither case left a file or a directory behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(WaveCapture, CaptureLengthNeverPassesTheBuffer)
{
    // Built for 47 frames (the larger of ceil(46.875) and 10), then asked for a second: the length stays at 47.
    ClassModule *m = capture(kShort, dir_ + "/base", 0, 10);
    // A second at 48000 Hz would want 48000 frames, far past the 47 the buffer was built for.
    variable<float>(m, 4) = 1.0f;
    set(m);
    EXPECT_EQ(variable<int32_t>(m, 5), 47);
    runCapture(m);
    // The file size confirms that 47 frames were written, not more.
    EXPECT_EQ(std::filesystem::file_size(file(0)), 44u + 47u * 8u);
}

// ---- Snapshots for the host ----

TEST_F(FileSinks, TriggeredSnapshotKeepsTheFirstTriggeredBlockChannelByChannel)
{
    struct Case {
        const char *what;
        bool complex;
        int32_t triggerWord; // -1: none
        int32_t withoutTrigger;
        int32_t position;
        bool captured;
    };
    const Case cases[] = {
        {"trigger at word 5", false, 5, 0, 6, true},
        {"trigger at word 0", false, 0, 0, 1, true},
        {"no trigger", false, -1, 0, 0, false},
        {"no trigger, capture anyway", false, -1, 1, 0, true},
        {"complex wire", true, 7, 0, 8, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        GenericWire *trigger = engine_.wire(2, 4);
        GenericWire *audio = c.complex ? complexWire(2, 4) : engine_.wire(2, 4);
        // The first init word arms the sink and the third, withoutTrigger, lets it keep a block
        // with no trigger; variable 0 drops from 1 to 0 once a block is kept.
        ClassModule *m = build(kTriggeredSink, 0x2, {trigger, audio}, {1, 0, static_cast<uint32_t>(c.withoutTrigger)});
        std::vector<int32_t> t(8, 0);
        if (c.triggerWord >= 0)
            t[static_cast<size_t>(c.triggerWord)] = 3;
        fill(trigger, t);
        fill(audio, std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7});
        pump(m);
        EXPECT_EQ(variable<int32_t>(m, 1), c.position);
        EXPECT_EQ(variable<int32_t>(m, 0), c.captured ? 0 : 1);
        const int32_t *buffer = privateArray<int32_t>(m, 3);
        // Real frames (c0 c1): channel 0 is words 0 2 4 6. Complex frames (re0 im0 re1 im1): channel 0 is 0 1 4 5.
        const std::vector<int32_t> expected =
            c.complex ? std::vector<int32_t>{0, 1, 4, 5, 2, 3, 6, 7} : std::vector<int32_t>{0, 2, 4, 6, 1, 3, 5, 7};
        if (c.captured) {
            EXPECT_EQ(std::vector<int32_t>(buffer, buffer + 8), expected);
            // Disarmed: the next block is not kept until the host re-arms.
            fill(audio, std::vector<int32_t>(8, 99));
            // Variable 0 is now 0, so the block of 99s is ignored and the buffer keeps its first
            // word.
            pump(m);
            EXPECT_EQ(buffer[0], expected[0]);
        }
    }
}

TEST_F(FileSinks, InterleavedSnapshotAndStreamingStubForTheHost)
{
    GenericWire *in = engine_.wire(3, 4);
    ClassModule *snapshot = build(kInterleavedSink, 0x1, {in}, {});
    const std::vector<float> x = ramp(12, 0.5f);
    fill(in, x);
    pump(snapshot);
    // The interleaved sink keeps the block in wire order, unlike the channel-by-channel layout of
    // the triggered sink.
    EXPECT_EQ(std::vector<float>(privateArray<float>(snapshot, 0), privateArray<float>(snapshot, 0) + 12), x);

    GenericWire *out = engine_.wire(1, 1);
    ClassModule *stream = build(kPeriodicStreaming, 0x100, {out}, {5, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(kve_fwModuleHiddenWords(stream)[0], 8u);
    ASSERT_EQ(kve_fwModuleHiddenWords(stream)[1], 3u);
    pump(stream);
    // The stub writes the module's own objectId to its output, and variable 4 reads 3, the same as
    // the second init word.
    EXPECT_EQ(data<uint32_t>(out)[0], stream->objectId);
    EXPECT_EQ(variable<int32_t>(stream, 4), 3);
}

TEST_F(FileSinks, MemoryLoadFillsItsBufferWithTheBlockCount)
{
    ClassModule *m = build(kMemoryLoading, 0, {}, {3, 16, KVE_HEAPS_HOST_ARRAYS, 0});
    // Each pump fills the buffer with the block count before adding one: the first writes 0, the
    // second 1, leaving the count at 2.
    pump(m);
    pump(m);
    const int32_t *buffer = privateArray<int32_t>(m, 4);
    EXPECT_EQ(std::vector<int32_t>(buffer, buffer + 16), std::vector<int32_t>(16, 1));
    EXPECT_EQ(variable<int32_t>(m, 3), 2);
    variable<int32_t>(m, 1) = 1 << 20; // more words than it holds: filled within the buffer
    pump(m);
    // The third pump writes 2, and the last word holding it shows the fill stopped at the buffer's
    // 16th word.
    EXPECT_EQ(buffer[15], 2);
}

// ---- One-shot players ----

class OneShotPlayers : public FileSinks {
protected:
    void SetUp() override
    {
        FileSinks::SetUp();
        triggerAnd(rate_, 1, 4);
    }
    ClassModule *provider(uint32_t capacity, void *samples, int32_t count = 100)
    {
        // The init words are ready, count and capacity; ready 0 is the state in which a table
        // plays, since ready 1 is the "not ready" case below.
        ClassModule *p = build(kProvider, 0, {}, {0, static_cast<uint32_t>(count), capacity});
        // The cast relies on the module's storage having the TableProvider layout, whose samples
        // pointer the player reads.
        auto *t = reinterpret_cast<TableProvider *>(p);
        t->samples = samples;
        return p;
    }
    // A player of `length` samples on the table id, following its rate input at once.
    ClassModule *player(uint32_t classId, GenericWire *out, int32_t length, uint32_t tableId)
    {
        ClassModule *m = build(classId, 0x102, {trigger_, rate_, out}, {0, static_cast<uint32_t>(length), 0, 0, 0,
                                                                          0, tableId});
        EXPECT_EQ(m->classRecord->set(m, 1u << 14), KVE_OK);
        variable<float>(m, 4) = 1.0f;
        return m;
    }
    void block(ClassModule *m, int32_t trigger, float rate)
    {
        data<int32_t>(trigger_)[0] = trigger;
        data<float>(rate_)[0] = rate;
        pump(m);
    }

    GenericWire *rate_ = nullptr;
};

TEST_F(OneShotPlayers, FloatPlayerInterpolatesPlaysOnceAndWaitsForTheNextTrigger)
{
    std::vector<float> table = {0.0f, 8.0f, -4.0f, 2.0f, 6.0f};
    ClassModule *p = provider(5, table.data());
    GenericWire *out = engine_.wire(1, 4);
    // The player's length passes the table's 5 samples: reads past the table stay on its last sample.
    ClassModule *m = player(kFloatPlayer, out, 7, p->objectId);

    block(m, 0, 1.0f);
    EXPECT_EQ(words<float>(out), std::vector<float>(4, 0.0f)) << "idle before the first trigger";
    block(m, 1, 1.25f);
    // At rate 1.25 the positions are 0, 1.25, 2.5 and 3.75: 8 + 0.25 * (-4 - 8) = 5, -4 + 0.5 * 6
    // = -1 and 2 + 0.75 * 4 = 5.
    EXPECT_EQ(words<float>(out), (std::vector<float>{0.0f, 5.0f, -1.0f, 5.0f}));
    block(m, 0, 1.25f); // positions 5 ... 8.75, then 10 ends playback
    // Every position from 5 to 8.75 lies past index 4, so each reads the last sample 6; variable
    // 5, the position, is back at 0.
    EXPECT_EQ(words<float>(out), (std::vector<float>{6.0f, 6.0f, 6.0f, 6.0f}));
    EXPECT_EQ(variable<float>(m, 5), 0.0f);
    block(m, 0, 1.25f);
    EXPECT_EQ(words<float>(out), std::vector<float>(4, 0.0f)) << "waits for the next trigger";
    // Any nonzero trigger starts playback again from position 0, here at rate 1.0.
    block(m, 7, 1.0f);
    EXPECT_EQ(words<float>(out), (std::vector<float>{0.0f, 8.0f, -4.0f, 2.0f}));
}

TEST_F(OneShotPlayers, Fract32PlayerWeightsSixteenBitNeighbours)
{
    std::vector<int16_t> table = {1000, -2000, 32767, -32768};
    ClassModule *p = provider(4, table.data());
    GenericWire *out = engine_.wire(1, 4);
    ClassModule *m = player(kFract32Player, out, 4, p->objectId);
    block(m, 1, 0.75f); // a step of 12288: positions 0, 0.75, 1.5, 2.25
    // The neighbours' weights are (1 - frac) * 65536 and frac * 65536, so a weight sum of 65536
    // turns a 16-bit sample k into k << 16.
    EXPECT_EQ(words<int32_t>(out), (std::vector<int32_t>{1000 * 65536, 1000 * 16384 - 2000 * 49152,
                                                         -2000 * 32768 + 32767 * 32768,
                                                         32767 * 49152 - 32768 * 16384}));
    block(m, 0, 0.75f); // 3 (the last sample, its neighbour itself), then past the end
    // Position 3 reads -32768 with its own neighbour, giving -32768 * 65536; the next position,
    // 3.75, passes the length and ends playback.
    EXPECT_EQ(words<int32_t>(out)[0], -32768 * 65536);
    EXPECT_EQ(variable<uint32_t>(m, 5), 0u) << "ended at length << 14";
}

TEST_F(OneShotPlayers, PlayersAreSilentWithoutAReadyTable)
{
    std::vector<float> table(8, 0.5f);
    struct Case {
        const char *what;
        int32_t ready;
        int32_t count;
        bool useProvider;
    };
    // Count 100 plays in the other tests, so these cases show counts 4 and 5 are refused, as are a
    // ready value of 1 and a module without the provider tag.
    const Case cases[] = {
        {"not ready", 1, 100, true},
        {"count 4", 0, 4, true},
        {"count 5", 0, 5, true},
        {"id of a module that is no provider", 0, 100, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ClassModule *p = provider(8, table.data(), c.count);
        variable<int32_t>(p, 0) = c.ready;
        GenericWire *out = engine_.wire(1, 4);
        GenericWire *other = engine_.wire(1, 1);
        // A real module with a valid id, but of a class that carries no provider tag.
        ClassModule *notProvider = build(kInterleavedSink, 0x1, {other}, {});
        ClassModule *m = player(kFloatPlayer, out, 8, c.useProvider ? p->objectId : notProvider->objectId);
        // The output is filled with 9 first, so zeros show that the player wrote silence and did
        // not just leave the wire as it was.
        fill(out, std::vector<float>(4, 9.0f));
        block(m, 1, 1.0f);
        EXPECT_EQ(words<float>(out), std::vector<float>(4, 0.0f));
    }
}

} // namespace file_sinks_test
