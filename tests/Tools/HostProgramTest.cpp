// The host program as a user runs it: the example layout written by the layout writer, a WAV file through it, and
// the output file against the chain computed independently; the runs it refuses, what it says of inputs that are
// not what their headers promise, and what it leaves of the files; the wake-word layout on speech, loud and quiet;
// the keyword spotter's model and search files and the wake word's model image damaged, missing or replaced by what
// never ends, each refused with a line that names the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <kve/kve_recognizer.h>

#include "Engine/LayoutCipher.h"
#include "ProgramRun.h"
#include "Recognizer/Api/SpeechRender.h"
#include "packets/PacketBuilder.h"
#include "support/PythonOracle.h"

namespace host_program_test {

namespace fs = std::filesystem;
using kvetooltest::fileBytes;
using kvetooltest::FlagRun;
using kvetooltest::flagRuns;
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

// The wake-word layout as a user runs it: short streams of a voice the model's training never used, in pink noise
// 20 dB below the speech or clean (digital silence between the phrases), written as WAV files at the peak level of
// the case and run through the host in blocks of 160 and of 480 with the committed image on the search path. The flag
// rises once where "Zarni" is said, loud or 40 dB down (the front end alone floors speech that quiet: the level stage
// in front of the module brings it up, its dither keeps the pauses off the floor), in the first sample of a block; its
// run leads back to where the keyword began, the same sample whatever the block. Other speech raises nothing.
TEST_F(HostProgram, WakeWordLayoutFlagsTheKeywordLoudOrQuietAndNothingElse)
{
    using speech_render::Said;
    constexpr int kRate = 16000;
    const std::string models = std::string(KVE_TESTS_DIR) + "/models";
    const std::vector<Said> keyword = {{"turn on the lights", false}, {"Zarni", true}, {"what time is it", false}};
    const std::vector<Said> others = {{"turn on the lights", false}, {"play the next song", false},
                                      {"call my mother", false}, {"Nobody knew where the cat had gone.", false}};
    const struct {
        const char *what;
        const char *voice;
        const std::vector<Said> &texts;
        double peakDb; // of the whole stream
        bool clean;    // no noise: digital silence between the phrases
    } cases[] = {
        {"the keyword loud", "en-us+m3", keyword, -6.0, false},
        {"the keyword at -40 dBFS peak", "en-us+m3", keyword, -40.0, false},
        {"the keyword at -40 dBFS peak in another voice", "en-gb+f2", keyword, -40.0, false},
        {"the keyword clean", "en-us+m3", keyword, -6.0, true},
        {"the keyword clean at -40 dBFS peak in another voice", "en-gb+f2", keyword, -40.0, true},
        {"other speech, loud", "en-us+m3", others, -6.0, false},
        {"other speech at -40 dBFS peak", "en-gb+f2", others, -40.0, false},
        {"other speech clean", "en-us+m3", others, -6.0, true},
    };
    const uint32_t blocks[] = {160, 480};
    for (uint32_t block : blocks) {
        const std::string layout = (dir_ / ("wake-word-" + std::to_string(block) + ".kvx")).string();
        const ProgramRun r = runCommand(std::string(KVE_LAYOUT_PROGRAM) + " wake-word " + layout + " --block " +
                                        std::to_string(block));
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const speech_render::Stream stream = speech_render::compose({c.voice}, c.texts, speech_render::StreamShape{});
        ASSERT_FALSE(stream.samples.empty());
        const speech_render::Samples noisy =
            c.clean ? stream.samples : speech_render::mixNoise(stream.samples, speech_render::Noise::Pink, 20.0, 5);
        int peak = 1;
        for (int16_t v : noisy)
            peak = std::max(peak, std::abs(static_cast<int>(v)));
        const double gain = 32767.0 * std::pow(10.0, c.peakDb / 20.0) / peak;
        std::vector<int16_t> samples(noisy.size());
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(std::lround(gain * noisy[i]));
        const std::string in = (dir_ / "speech.wav").string(), out = (dir_ / "flag.wav").string();
        qhvSession_t *session = qhvSessionCreate();
        ASSERT_EQ(qhvWaveSaveToFile(session, in.c_str(), samples.data(), samples.size(), kRate), 1);
        qhvSessionDestroy(session);

        const std::vector<speech_render::Placed> said = stream.phrases();
        std::vector<size_t> began; // where each block's runs lead back to
        for (uint32_t block : blocks) {
            SCOPED_TRACE(block);
            const ProgramRun r = runCommand("KVE_SEARCH_PATH=" + models + " " + KVE_HOST_PROGRAM +
                                            " --channels-in 1 --channels-out 1 --block " + std::to_string(block) +
                                            " " + (dir_ / ("wake-word-" + std::to_string(block) + ".kvx")).string() +
                                            " " + in + " " + out);
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const std::vector<FlagRun> runs = flagRuns(out);
            ASSERT_EQ(runs.size(), said.size()) << "one run of the flag for each keyword said";
            for (size_t k = 0; k < runs.size(); ++k) {
                // Detected once the word has been heard, within a second of its end, in a block's first sample; the
                // run, as long as the samples from the keyword's start to the rise, leads back into the word or to
                // just before its voiced part.
                const speech_render::Range at = said[k].at;
                EXPECT_GE(runs[k].rise, at.begin);
                EXPECT_LE(runs[k].rise, at.end + static_cast<size_t>(kRate));
                EXPECT_EQ(runs[k].rise % block, 0u);
                ASSERT_LE(runs[k].length, runs[k].rise);
                began.push_back(runs[k].rise - runs[k].length);
                EXPECT_GE(began.back() + static_cast<size_t>(kRate / 4), at.begin);
                EXPECT_LT(began.back(), at.end);
            }
        }
        if (began.size() == 2 * said.size()) {
            for (size_t k = 0; k < said.size(); ++k)
                EXPECT_EQ(began[k], began[said.size() + k]) << "the keyword's start depends on the block";
        }
    }
}

// A file an example layout's module reads from the engine's search path: the layout, the module that names the file
// in its lines, what it calls the file, its name, and the folder of the committed copy.
struct ModelFile {
    const char *layout;
    const char *module;
    const char *role;
    const char *name;
    const char *committed;
};
const ModelFile kSpotterModel = {"keyword-spotter", "QuenbarQHVOS", "model file", "phones.model", "tools/models"};
const ModelFile kSpotterSearch = {"keyword-spotter", "QuenbarQHVOS", "search file", "phones.search", "tools/models"};
const ModelFile kWakeWordImage = {"wake-word", "TiskarVetloLite", "model image", "D.en-US.zarni.bin", "tests/models"};
const ModelFile *const kModelFiles[] = {&kSpotterModel, &kSpotterSearch, &kWakeWordImage};

// The example layouts that read files, run over copies of the committed files in a folder of the test's own, which
// the engine's search path names, as a user points it at files of their own. The working directory is the test's
// folder, which holds none of them.
class SpotterFiles : public kvetooltest::ToolFiles {
protected:
    void SetUp() override
    {
        ToolFiles::SetUp();
        models_ = dir_ / "models";
        fs::create_directories(models_);
        for (const ModelFile *f : kModelFiles)
            ASSERT_EQ(runCommand(std::string(KVE_LAYOUT_PROGRAM) + " " + f->layout + " " + layoutFile(*f)).exitCode,
                      0);
        in_ = tone("in.wav", 16000, 0.1);
    }
    std::string layoutFile(const ModelFile &f) const { return (dir_ / (std::string(f.layout) + ".kvx")).string(); }
    // Fresh copies of the committed files, in place of whatever stands under their names.
    void restore()
    {
        for (const ModelFile *f : kModelFiles) {
            fs::remove_all(models_ / f->name);
            fs::copy_file(fs::path(KVE_TESTS_DIR) / ".." / f->committed / f->name, models_ / f->name);
        }
    }
    // The host over the layout that reads `file`, with `writer` (a shell command) running beside it until it ends.
    // A host that waited for ever would be stopped after two minutes, which fails the run's exit code.
    ProgramRun spot(const ModelFile &file = kSpotterModel, const std::string &writer = "")
    {
        const std::string host = "KVE_SEARCH_PATH=" + models_.string() + " timeout 120 " + KVE_HOST_PROGRAM +
                                 " --channels-in 1 --channels-out 1 " + layoutFile(file) + " " + in_ + " " +
                                 (dir_ / "out.wav").string();
        const std::string run = writer.empty() ? host
                                               : writer + " & writer=$!; " + host +
                                                     "; status=$?; kill $writer 2>/dev/null; wait; exit $status";
        return runCommand("cd " + dir_.string() + " && { " + run + "; }");
    }
    // The lines the module wrote of its files.
    static int moduleLines(const std::string &output, const ModelFile &file = kSpotterModel)
    {
        const std::string prefix = std::string(file.module) + ": ";
        int lines = 0;
        for (size_t at = output.find(prefix); at != std::string::npos; at = output.find(prefix, at + 1))
            ++lines;
        return lines;
    }

    static constexpr const char *kModel = "phones.model";
    static constexpr const char *kSearch = "phones.search";
    fs::path models_;
    std::string in_;
};

// Bytes of a seeded Mersenne twister, the same on every machine.
std::string randomBytes(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::string bytes(n, '\0');
    for (char &b : bytes)
        b = static_cast<char>(rng() & 0xFFu);
    return bytes;
}

void writeBytes(const fs::path &path, const std::string &bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(SpotterFiles, UnusableModelAndSearchFilesAreRefusedNamingTheFile)
{
    using Make = std::function<void(const fs::path &)>;
    const Make empty = [](const fs::path &p) { writeBytes(p, ""); };
    const Make half = [](const fs::path &p) { writeBytes(p, fileBytes(p).substr(0, fs::file_size(p) / 2)); };
    const Make random = [](const fs::path &p) { writeBytes(p, randomBytes(fs::file_size(p), 7)); };
    const Make missing = [](const fs::path &p) { fs::remove(p); };
    const Make fifo = [](const fs::path &p) {
        fs::remove(p);
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    };
    const Make endlessDevice = [](const fs::path &p) {
        fs::remove(p);
        fs::create_symlink("/dev/urandom", p);
    };
    const struct {
        const char *what;
        const ModelFile &file;
        Make make;
        bool endlessWriter; // a writer feeds the FIFO random bytes for as long as it is open
        std::string says;   // what the line says after the file's path; the whole line for a missing file
    } cases[] = {
        {"an empty model", kSpotterModel, empty, false,
         "cannot be used: qhvRecogCreateFromFunc failed: No acoustic model found"},
        {"a model cut in half", kSpotterModel, half, false,
         "cannot be used: objReadFunc failed: Error reading object data: truncated"},
        {"random bytes as the model", kSpotterModel, random, false, "cannot be used: "},
        {"a missing model", kSpotterModel, missing, false,
         "QuenbarQHVOS: the model file phones.model is neither in the working directory nor in a folder of "
         "KVE_SEARCH_PATH"},
        {"a FIFO without a writer as the model", kSpotterModel, fifo, false, "is a FIFO, not a regular file"},
        {"a FIFO fed without end as the model", kSpotterModel, fifo, true, "is a FIFO, not a regular file"},
        {"/dev/urandom as the model", kSpotterModel, endlessDevice, false,
         "is a character device, not a regular file"},
        {"an empty search", kSpotterSearch, empty, false, "cannot be used: it holds no search network"},
        {"a search cut in half", kSpotterSearch, half, false,
         "cannot be used: objReadFunc failed: Error reading object data: truncated"},
        {"random bytes as the search", kSpotterSearch, random, false, "cannot be used: "},
        {"a missing search", kSpotterSearch, missing, false,
         "QuenbarQHVOS: the search file phones.search is neither in the working directory nor in a folder of "
         "KVE_SEARCH_PATH"},
        {"a FIFO without a writer as the search", kSpotterSearch, fifo, false, "is a FIFO, not a regular file"},
        {"/dev/urandom as the search", kSpotterSearch, endlessDevice, false,
         "is a character device, not a regular file"},
        {"an empty wake-word image", kWakeWordImage, empty, false, "cannot be used: the file is empty"},
        {"a wake-word image cut in half", kWakeWordImage, half, false,
         "cannot be used: not a wake-word model image: its chunks do not hold together"},
        {"random bytes as the wake-word image", kWakeWordImage, random, false, "cannot be used: "},
        {"a missing wake-word image", kWakeWordImage, missing, false,
         "TiskarVetloLite: the model image D.en-US.zarni.bin is neither at /home/root/tiskar_files/D.en-US.zarni.bin "
         "nor in the working directory or a folder of KVE_SEARCH_PATH"},
        {"a FIFO without a writer as the wake-word image", kWakeWordImage, fifo, false,
         "cannot be used: a FIFO, not a regular file"},
        {"/dev/urandom as the wake-word image", kWakeWordImage, endlessDevice, false,
         "cannot be used: a character device, not a regular file"},
    };
    restore();
    for (const ModelFile *f : {&kSpotterModel, &kWakeWordImage}) {
        const ProgramRun intact = spot(*f);
        ASSERT_EQ(intact.exitCode, 0) << f->layout << "\n" << intact.output;
        EXPECT_EQ(moduleLines(intact.output, *f), 0) << intact.output;
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        restore();
        const fs::path path = models_ / c.file.name;
        c.make(path);
        const ProgramRun r = spot(c.file, c.endlessWriter ? "cat /dev/urandom > " + path.string() : "");
        EXPECT_EQ(r.exitCode, 1) << r.output;
        const bool found = fs::exists(path) || fs::is_symlink(path);
        const std::string line =
            found ? std::string(c.file.module) + ": the " + c.file.role + " " + path.string() + " " : c.says;
        EXPECT_NE(r.output.find(line), std::string::npos) << "no \"" << line << "\" in\n" << r.output;
        if (found) {
            EXPECT_NE(r.output.find(c.says, r.output.find(line)), std::string::npos)
                << "no \"" << c.says << "\" in\n" << r.output;
        }
        EXPECT_EQ(moduleLines(r.output, c.file), 1) << "the file is named once, in one line\n" << r.output;
        EXPECT_EQ(r.output.find("leave success"), std::string::npos) << r.output;
    }
}

// A bit flipped in a file may land where its readers check (record framing, the search network's structure, the
// names checksums) or in a weight, which leaves a usable file. Whatever the readers catch is refused with the file
// named; what they do not catch runs.
TEST_F(SpotterFiles, BitFlipsTheReadersCatchAreRefusedNamingTheFile)
{
    constexpr int kFlips = 12;
    for (const char *file : {kModel, kSearch}) {
        int refused = 0;
        for (int k = 0; k < kFlips; ++k) {
            restore();
            const fs::path path = models_ / file;
            std::string bytes = fileBytes(path);
            std::mt19937 rng(1000 + static_cast<uint32_t>(k));
            const size_t bit = rng() % (bytes.size() * 8);
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
            writeBytes(path, bytes);
            SCOPED_TRACE(std::string(file) + " bit " + std::to_string(bit));
            const ProgramRun r = spot();
            ASSERT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
            if (r.exitCode == 0) {
                EXPECT_EQ(moduleLines(r.output), 0) << r.output;
                continue;
            }
            ++refused;
            EXPECT_EQ(moduleLines(r.output), 1) << r.output;
            EXPECT_NE(r.output.find(" file " + path.string() + " cannot be used: "), std::string::npos) << r.output;
        }
        std::printf("%s: %d of %d bit flips refused\n", file, refused, kFlips);
        if (std::string(file) == kSearch) {
            EXPECT_GT(refused, 0) << "most of a search is structure its check reads";
        }
    }
}

} // namespace host_program_test
