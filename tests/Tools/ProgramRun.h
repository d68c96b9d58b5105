// Running the built host programs as a user does, and looking at the files they leave.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <kve/kve_recognizer.h>

#include "support/PythonOracle.h"

namespace kvetooltest {

struct ProgramRun {
    int exitCode = -1;
    std::string output; // standard output and standard error together
};

// Runs a shell command line; its exit code and everything it printed.
inline ProgramRun runCommand(const std::string &command)
{
    ProgramRun r;
    FILE *pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return r;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        r.output.append(chunk, got);
    const int status = pclose(pipe);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string fileBytes(const std::filesystem::path &p)
{
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The names in a directory, to see that a run left no file of its own behind.
inline std::set<std::string> namesIn(const std::filesystem::path &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// The runs of a flag output in a WAV file: where each stands at full scale, and for how many samples.
struct FlagRun {
    size_t rise = 0, length = 0;
};
inline std::vector<FlagRun> flagRuns(const std::string &wav)
{
    std::vector<FlagRun> runs;
    qhvSession_t *session = qhvSessionCreate();
    int16_t *samples = nullptr;
    uint64_t count = 0, rate = 0;
    if (qhvWaveFromFile(session, wav.c_str(), &samples, &count, &rate) == 1) {
        for (uint64_t i = 0; i < count; ++i) {
            if (samples[i] <= 16384)
                continue;
            if (i == 0 || samples[i - 1] <= 16384)
                runs.push_back({static_cast<size_t>(i), 0});
            ++runs.back().length;
        }
    } else {
        ADD_FAILURE() << wav << ": " << qhvGetLastError(session);
    }
    qhvFree(samples);
    qhvSessionDestroy(session);
    return runs;
}

// A directory of the test's own holding the stereo example chain as the layout writer writes it, and the WAV
// files the test writes beside it.
class ToolFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = std::filesystem::temp_directory_path() / ("kve-host-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        layout_ = (dir_ / "stereo-chain.kvx").string();
        ASSERT_EQ(runCommand(std::string(KVE_LAYOUT_PROGRAM) + " stereo-chain " + layout_).exitCode, 0);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // The two example tones as a 16-bit stereo WAV file.
    std::string tone(const char *name, int rate, double seconds)
    {
        const std::string path = (dir_ / name).string();
        kvetest::runOracle("example_chain_files.py",
                           {"write", path, std::to_string(rate), kvetest::oracleArg(seconds)});
        return path;
    }
    ProgramRun host(const std::string &arguments)
    {
        return runCommand(std::string(KVE_HOST_PROGRAM) + " " + arguments);
    }
    // The frames of a WAV file and how many of its samples are not finite, as scipy reads them.
    std::vector<double> framesOf(const std::string &path)
    {
        return kvetest::runOracle("example_chain_files.py", {"frames", path});
    }

    std::filesystem::path dir_;
    std::string layout_;
};

} // namespace kvetooltest
