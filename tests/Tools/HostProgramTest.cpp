// The host program as a user runs it: the example layout written by the layout writer, a WAV file through it, and
// the output file against the chain computed independently; the runs it refuses, what it says of inputs that are
// not what their headers promise, and what it leaves of the files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Engine/LayoutCipher.h"
#include "ProgramRun.h"
#include "packets/PacketBuilder.h"
#include "support/PythonOracle.h"

namespace host_program_test {

namespace fs = std::filesystem;
using kvetooltest::fileBytes;
using kvetooltest::namesIn;
using kvetooltest::ProgramRun;
using kvetooltest::runCommand;

using HostProgram = kvetooltest::ToolFiles;

TEST_F(HostProgram, WritesTheStereoChainItsLayoutNames)
{
    const std::string in = tone("in.wav", 48000, 0.6);
    const std::string out = (dir_ / "out.wav").string();
    const ProgramRun r = host(layout_ + " " + in + " " + out);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("layout time per block: "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("% of real time"), std::string::npos) << r.output;

    // -6 dB, the 4th-order 5 kHz lowpass and the 0.8/0.2 mix, after the gain's 20 ms glide has settled.
    const std::vector<double> v =
        kvetest::runOracle("example_chain_files.py", {"snr", in, out, "0.25", "-6", "4", "5000", "0.8", "0.2"});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], v[2]) << "every input frame has its output frame";
    EXPECT_GE(v[0], 60.0) << "signal-to-noise ratio in dB against the chain";
}

TEST_F(HostProgram, RefusesRunsThatWouldLoseOrCorruptAudio)
{
    const std::string in = tone("in.wav", 48000, 0.1);
    const std::string in96 = tone("in96.wav", 96000, 0.1);
    const std::string link = (dir_ / "link.wav").string();
    fs::create_hard_link(in, link);
    const std::string symlink = (dir_ / "symlink.wav").string();
    fs::create_symlink(in, symlink);
    const std::string folder = (dir_ / "folder").string();
    fs::create_directory(folder);
    const std::string missing = (dir_ / "missing.wav").string();
    const std::string before = fileBytes(in);
    const std::string layoutBefore = fileBytes(layout_);

    // A layout whose output pin has no wire: the pump would read an object the layout never meant as output.
    kvepackets::LayoutStream s;
    s.lookupTable(8);
    const uint32_t a = s.wire(2, 32, 48000.0f);
    const uint32_t b = s.wire(2, 32, 48000.0f);
    const uint32_t copier = s.module(0xBEEF0860u, 0x101, {a, b});
    const uint32_t layout = s.layout(1);
    s.place(layout, 0, {copier});
    s.bind(a, kvepackets::inputPin(0));
    s.start();
    const std::vector<uint32_t> words = kvepackets::encipher(s.words(), kve::kLibraryLayoutKey);
    const std::string unbound = (dir_ / "unbound.kvx").string();
    std::ofstream(unbound, std::ios::binary)
        .write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(words.size() * 4));
    const std::string plain = (dir_ / "plain.kvx").string();
    ASSERT_EQ(runCommand(std::string(KVE_LAYOUT_PROGRAM) + " stereo-chain " + plain + " --plain").exitCode, 0);

    const std::string out = (dir_ / "out.wav").string();
    const std::set<std::string> names = namesIn(dir_);
    const struct {
        const char *what;
        std::string arguments;
        std::vector<std::string> mentions;
        std::vector<std::string> misleading; // what a right message does not say
    } cases[] = {
        {"the input as output", layout_ + " " + in + " " + in, {"overwrite the input"}, {}},
        {"a second name of the input as output", layout_ + " " + in + " " + link, {"overwrite the input"}, {}},
        {"a symbolic link to the input as output", layout_ + " " + in + " " + symlink, {"overwrite the input"}, {}},
        {"the input by another path as output", layout_ + " " + in + " " + folder + "/../in.wav",
         {"overwrite the input"}, {}},
        {"a missing input named again, by another path, as output",
         layout_ + " " + missing + " " + dir_.string() + "/nowhere/../missing.wav", {"overwrite the input"}, {}},
        {"the layout file as output", layout_ + " " + in + " " + layout_, {"overwrite the layout file"}, {}},
        {"a directory as output", layout_ + " " + in + " " + folder, {"a directory"}, {}},
        {"a directory as layout file", folder + " " + in + " " + out, {"a directory, not the layout file"},
         {"packet", "enciphered", "leave success"}},
        {"an empty layout path", "'' " + in + " " + out, {"path is empty"}, {"packet", "enciphered"}},
        {"a block past what an engine takes", "--block 4096 " + layout_ + " " + in + " " + out, {"1 to 4095"}, {}},
        {"another block than the layout's", "--block 16 " + layout_ + " " + in + " " + out, {"32", "16"}, {}},
        {"another sample rate than the layout's", layout_ + " " + in96 + " " + out, {"96000", "48000"}, {}},
        {"an output pin without a wire", unbound + " " + in + " " + out, {"output pin"}, {}},
        {"a plain layout file", plain + " " + in + " " + out, {"enciphered"}, {"leave success"}},
    };
    for (const auto &c : cases) {
        const ProgramRun r = host(c.arguments);
        EXPECT_EQ(r.exitCode, 1) << c.what << "\n" << r.output;
        for (const std::string &m : c.mentions)
            EXPECT_NE(r.output.find(m), std::string::npos) << c.what << ": no \"" << m << "\" in\n" << r.output;
        for (const std::string &m : c.misleading)
            EXPECT_EQ(r.output.find(m), std::string::npos) << c.what << ": \"" << m << "\" in\n" << r.output;
        EXPECT_TRUE(fileBytes(in) == before) << c.what << ": the input was touched";
        EXPECT_TRUE(fileBytes(layout_) == layoutBefore) << c.what << ": the layout file was touched";
        EXPECT_EQ(namesIn(dir_), names) << c.what << ": a file was left or removed";
    }
}

TEST_F(HostProgram, SaysWhereAnInputIsNotWhatItsHeaderPromises)
{
    const std::string whole = tone("whole.wav", 48000, 0.1);
    const std::string cut = (dir_ / "cut.wav").string();
    kvetest::runOracle("example_chain_files.py", {"cut", whole, cut, "1000"});
    // A NaN on the left early on, an infinity on the right later: the chain's filters carry them on.
    const std::string spoilt = (dir_ / "spoilt.wav").string();
    kvetest::runOracle("example_chain_files.py",
                       {"float", spoilt, "48000", "0.1", "100", "0", "nan", "2000", "1", "inf"});
    const std::string out = (dir_ / "out.wav").string();
    const struct {
        const char *what;
        std::string input;
        std::string says; // empty: says nothing of the input
        double framesOut;
        bool nonFiniteOut;
    } cases[] = {
        {"a whole file", whole, "", 4800, false},
        {"a file cut short of its header's frames", cut, "read 1000 frames of the 4800 its header promises", 1000,
         false},
        {"float samples that are not finite", spoilt,
         "2 samples are not finite (NaN or infinite); the layout got them as they are", 4800, true},
    };
    for (const auto &c : cases) {
        const ProgramRun r = host(layout_ + " " + c.input + " " + out);
        EXPECT_EQ(r.exitCode, 0) << c.what << "\n" << r.output;
        if (c.says.empty()) {
            EXPECT_EQ(r.output.find(c.input), std::string::npos) << c.what << "\n" << r.output;
        } else {
            EXPECT_NE(r.output.find(c.input + ": " + c.says), std::string::npos) << c.what << "\n" << r.output;
        }
        const std::vector<double> v = framesOf(out);
        ASSERT_EQ(v.size(), 2u) << c.what;
        EXPECT_EQ(v[0], c.framesOut) << c.what;
        EXPECT_EQ(v[1] > 0, c.nonFiniteOut) << c.what << ": " << v[1] << " samples of the output are not finite";
    }
}

// The layout writer builds layouts for blocks as large as an engine the library creates takes, and no larger: the
// host runs the largest, and both refuse the next.
TEST_F(HostProgram, LayoutWriterAndHostTakeTheBlocksAnEngineTakes)
{
    const std::string in = tone("in.wav", 48000, 0.1);
    const std::string largest = (dir_ / "largest.kvx").string();
    const std::string out = (dir_ / "out.wav").string();
    ProgramRun r = runCommand(std::string(KVE_LAYOUT_PROGRAM) + " stereo-chain " + largest + " --block 4095");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = host("--block 4095 " + largest + " " + in + " " + out);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("blocks: 2 of 4095 frames"), std::string::npos) << r.output;
    const std::vector<double> v = framesOf(out);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], 4800.0);

    const std::string tooLarge = (dir_ / "too-large.kvx").string();
    r = runCommand(std::string(KVE_LAYOUT_PROGRAM) + " stereo-chain " + tooLarge + " --block 4096");
    EXPECT_EQ(r.exitCode, 2) << r.output;
    EXPECT_NE(r.output.find("1 to 4095"), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(tooLarge));
}

// A streaming writer leaves the sizes of its header at their largest: read from a pipe, the input's length is not
// known until it ends, and the output, prepared for more than a WAV file holds, still comes out as one.
TEST_F(HostProgram, WritesAStreamedInputOfUnknownLengthWhole)
{
    const std::string in = tone("in.wav", 48000, 0.6);
    const std::string streamed = (dir_ / "streamed.wav").string();
    kvetest::runOracle("example_chain_files.py", {"streamed", in, streamed});
    const std::string pipe = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string out = (dir_ / "out.wav").string();
    const ProgramRun r = runCommand("(cat " + streamed + " > " + pipe + " & " + KVE_HOST_PROGRAM + " " + layout_ +
                                    " " + pipe + " " + out + "; status=$?; wait; exit $status)");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(fileBytes(out).substr(0, 4), "RIFF") << "an output this small is a plain WAV file";
    const std::vector<double> v =
        kvetest::runOracle("example_chain_files.py", {"snr", in, out, "0.25", "-6", "4", "5000", "0.8", "0.2"});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[1], v[2]) << "every input frame has its output frame";
    EXPECT_GE(v[0], 60.0) << "signal-to-noise ratio in dB against the chain";
}

} // namespace host_program_test
