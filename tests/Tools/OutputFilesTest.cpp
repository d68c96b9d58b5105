// What the host programs leave of the file they write: the new file whole in the old one's place, or the old one as
// it was when the run fails or is ended by a signal; through a symbolic link, the file the link names; and a WAV
// container whose sizes hold the output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ProgramRun.h"
#include "hostfiles/WavSize.h"
#include "support/WaitUntil.h"

namespace output_files_test {

namespace fs = std::filesystem;
using kvetooltest::fileBytes;
using kvetooltest::namesIn;
using kvetooltest::ProgramRun;
using kvetooltest::runCommand;

// How long the host may take to start, load its layout and open its files, under the sanitizers too.
constexpr std::chrono::seconds kPatience{10};

constexpr fs::perms kOwnerReadWriteGroupRead = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

class OutputFiles : public kvetooltest::ToolFiles {
protected:
    // An earlier output, kept only by the owner and the group, and a relative symbolic link to it.
    void SetUp() override
    {
        kvetooltest::ToolFiles::SetUp();
        out_ = dir_ / "out.wav";
        link_ = dir_ / "latest.wav";
        in_ = tone("in.wav", 48000, 1.0);
        std::ofstream(out_, std::ios::binary) << "the output of an earlier run";
        fs::permissions(out_, kOwnerReadWriteGroupRead);
        fs::create_symlink("out.wav", link_);
        before_ = fileBytes(out_);
    }

    // The host program and the layout writer, each writing to `target`.
    std::vector<std::string> writers(const fs::path &target) const
    {
        return {std::string(KVE_HOST_PROGRAM) + " " + layout_ + " " + in_ + " " + target.string(),
                std::string(KVE_LAYOUT_PROGRAM) + " stereo-copy " + target.string()};
    }

    std::string in_;
    fs::path out_, link_;
    std::string before_;
};

TEST_F(OutputFiles, AFailedWriteLeavesTheOutputAsItWas)
{
    const std::set<std::string> names = namesIn(dir_);
    for (const fs::path &target : {out_, link_}) {
        const std::vector<std::string> commands = writers(target);
        // File-size limits (in 512-byte blocks): the host's output outgrows 8 KiB in the middle of the run, the
        // layout writer's any limit at all.
        for (const auto &[writer, limit] : {std::pair{commands[0], "16"}, std::pair{commands[1], "0"}}) {
            const ProgramRun r = runCommand(std::string("ulimit -f ") + limit + "; " + writer);
            EXPECT_EQ(r.exitCode, 1) << writer << "\n" << r.output;
            EXPECT_NE(r.output.find(target.string() + ": "), std::string::npos) << writer << "\n" << r.output;
            EXPECT_TRUE(fileBytes(out_) == before_) << writer << ": the earlier output was changed";
            EXPECT_TRUE(fs::is_symlink(link_)) << writer;
            EXPECT_EQ(namesIn(dir_), names) << writer << ": a file was left or removed";
        }
    }
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    for (const std::string &writer : writers(folder)) {
        const ProgramRun r = runCommand(writer);
        EXPECT_EQ(r.exitCode, 1) << writer << "\n" << r.output;
        EXPECT_NE(r.output.find("directory"), std::string::npos) << writer << "\n" << r.output;
        EXPECT_TRUE(fs::is_empty(folder)) << writer;
    }
}

TEST_F(OutputFiles, AWriteThroughASymbolicLinkReplacesTheFileItNames)
{
    const std::set<std::string> names = namesIn(dir_);
    const fs::path direct = dir_ / "direct.kvx";
    ASSERT_EQ(runCommand(std::string(KVE_LAYOUT_PROGRAM) + " stereo-copy " + direct.string()).exitCode, 0);
    const std::string copyLayout = fileBytes(direct);
    fs::remove(direct);

    const std::vector<std::string> commands = writers(link_);
    ProgramRun r = runCommand(commands[0]);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(link_));
    EXPECT_EQ(fs::read_symlink(link_), "out.wav");
    const std::vector<double> v = framesOf(out_.string());
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0], 48000.0) << "the file the link names holds the new output";
    EXPECT_EQ(fs::status(out_).permissions(), kOwnerReadWriteGroupRead) << "the replaced file keeps its permissions";
    EXPECT_EQ(namesIn(dir_), names) << "a temporary file was left";

    r = runCommand(commands[1]);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_symlink(link_));
    EXPECT_TRUE(fileBytes(out_) == copyLayout) << "the layout writer's file replaced the one the link names";
    EXPECT_EQ(namesIn(dir_), names) << "a temporary file was left";
}

// Starts a program with the ending signals at their defaults, whatever the test runner set them to.
pid_t spawnWithDefaultSignals(const std::vector<std::string> &arguments)
{
    std::vector<char *> argv;
    for (const std::string &a : arguments)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, s);
    posix_spawnattr_setsigdefault(&attributes, &ending);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// The input comes through a pipe that the test fills with the first part of a file only, so the run is in the
// middle of writing its output when the signal comes.
TEST_F(OutputFiles, ARunEndedBySignalLeavesTheOutputAsItWas)
{
    const std::string pipe = (dir_ / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::set<std::string> names = namesIn(dir_);
    const std::string firstPart = fileBytes(in_).substr(0, 44 + 4 * 3200);
    // A run that fails before the test has written would end the test with SIGPIPE.
    const auto previousPipeHandler = ::signal(SIGPIPE, SIG_IGN);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        const pid_t pid = spawnWithDefaultSignals({KVE_HOST_PROGRAM, layout_, pipe, out_.string()});
        ASSERT_GT(pid, 0);
        int fd = -1;
        const auto opened = [&] { return (fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; };
        ASSERT_TRUE(kvetest::waitUntil(opened, kPatience)) << "the host never opened its input";
        ::fcntl(fd, F_SETFL, 0);
        EXPECT_EQ(::write(fd, firstPart.data(), firstPart.size()), static_cast<ssize_t>(firstPart.size()));
        EXPECT_TRUE(kvetest::waitUntil([&] { return namesIn(dir_).size() > names.size(); }, kPatience))
            << "the host never began its output";
        ::kill(pid, signal);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ::close(fd);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal << ", status " << status;
        EXPECT_TRUE(fileBytes(out_) == before_) << "signal " << signal << ": the earlier output was changed";
        EXPECT_EQ(namesIn(dir_), names) << "signal " << signal << ": a temporary file was left";
    }
    ::signal(SIGPIPE, previousPipeHandler);
}

// A plain WAV file counts its bytes in 32 bits: the host writes RF64 for an output that would pass 4 GiB.
TEST(WavOutputSize, PlainWavHoldsAnOutputOnlyWithinFourGibibytes)
{
    constexpr uint64_t kGiB = uint64_t{1} << 30;
    const struct {
        const char *what;
        uint64_t frames;
        uint32_t channels, bytesPerSample;
        uint64_t fileLimit;
        bool plain;
    } cases[] = {
        {"3 h of stereo float at 48 kHz (3.86 GiB)", 3ull * 3600 * 48000, 2, 4, kvehost::kPlainWavFileLimit, true},
        {"3 h of stereo float at 96 kHz (7.7 GiB)", 3ull * 3600 * 96000, 2, 4, kvehost::kPlainWavFileLimit, false},
        {"exactly 4 GiB of stereo float samples", 4 * kGiB / 8, 2, 4, kvehost::kPlainWavFileLimit, false},
        {"4 GiB of samples less 128 KiB", (4 * kGiB - 128 * 1024) / 8, 2, 4, kvehost::kPlainWavFileLimit, true},
        {"1 min of 255 channels of 24 bits (2.05 GiB)", 60ull * 48000, 255, 3, kvehost::kPlainWavFileLimit, true},
        {"2 min of 255 channels of 24 bits (4.1 GiB)", 120ull * 48000, 255, 3, kvehost::kPlainWavFileLimit, false},
        {"1 s of stereo 16 bits in a 1 MiB file", 48000, 2, 2, 1024 * 1024, true},
        {"6 s of stereo 16 bits in a 1 MiB file", 6 * 48000, 2, 2, 1024 * 1024, false},
        {"a file limit below a WAV header", 1, 1, 1, 1024, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.frames <= kvehost::plainWavFrameLimit(c.channels, c.bytesPerSample, c.fileLimit), c.plain)
            << c.what;
}

} // namespace output_files_test
