// The oracle server the test scripts start for a run: an oracle run in a fork of it gives what the script gives run
// by an interpreter of its own (its numbers, a path relative to the caller's working directory read from there), a
// missing or failing script gives nothing either way, and a server that is gone leaves the script to run alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Utils/FileTestDir.h"
#include "support/PythonOracle.h"

namespace oracle_server_test {

// Sets or clears an environment variable for the test's time and puts back what it was.
class EnvironmentValue {
public:
    explicit EnvironmentValue(const char *name) : name_(name)
    {
        if (const char *old = std::getenv(name))
            old_ = old;
    }
    ~EnvironmentValue()
    {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }
    EnvironmentValue(const EnvironmentValue &) = delete;
    EnvironmentValue &operator=(const EnvironmentValue &) = delete;
    void set(const std::string &value) const { ::setenv(name_, value.c_str(), 1); }
    void clear() const { ::unsetenv(name_); }

private:
    const char *name_;
    std::optional<std::string> old_;
};

// Leaves the working directory for the test's time.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string &path)
    {
        char here[4096];
        old_ = ::getcwd(here, sizeof here) != nullptr ? here : "/";
        entered_ = ::chdir(path.c_str()) == 0;
    }
    ~WorkingDirectory() { (void)!::chdir(old_.c_str()); }
    WorkingDirectory(const WorkingDirectory &) = delete;
    WorkingDirectory &operator=(const WorkingDirectory &) = delete;
    bool entered() const { return entered_; }

private:
    std::string old_;
    bool entered_ = false;
};

// The server a test started, stopped when the test ends however it ends.
struct ServerProcess {
    pid_t pid = 0;
    ~ServerProcess()
    {
        if (pid > 0)
            ::kill(pid, SIGTERM);
    }
};

bool socketAppears(const std::string &path)
{
    struct stat s {};
    for (int tries = 0; tries < 300; ++tries) {
        if (::stat(path.c_str(), &s) == 0 && S_ISSOCK(s.st_mode))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

TEST(OracleServer, GivesWhatTheScriptGivesRunAlone)
{
    kvetest::ScratchDir dir;
    dir.write("bytes.bin", std::string("oracle server\0bytes", 19));
    const std::string socket = dir / "oracles.sock";
    const std::string pidFile = dir / "server.pid";
    ASSERT_EQ(std::system(("/usr/bin/python3 " KVE_TESTS_DIR "/support/oracle_server.py '" + socket +
                           "' 2>/dev/null & echo $! > '" + pidFile + "'")
                              .c_str()),
              0);
    ServerProcess server{static_cast<pid_t>(std::stol(dir.read("server.pid")))};
    ASSERT_TRUE(socketAppears(socket));

    EnvironmentValue variable("KVE_ORACLE_SERVER");
    WorkingDirectory inside(dir.path());
    ASSERT_TRUE(inside.entered());
    const struct {
        const char *what;
        const char *script;
        std::vector<std::string> args;
        size_t values; // how many numbers the script prints
    } cases[] = {
        {"a file named relative to the working directory", "crc32.py", {"bytes.bin", "0", "6", "7", "6"}, 3},
        {"a script that fails (no such file)", "crc32.py", {"absent.bin", "0", "4"}, 0},
        {"a script that is not there", "no_such_oracle.py", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        variable.clear();
        const std::vector<double> alone = kvetest::runOracle(c.script, c.args);
        EXPECT_EQ(alone.size(), c.values);
        variable.set(socket);
        EXPECT_EQ(kvetest::runOracle(c.script, c.args), alone);
    }

    // With the server gone, the named socket refuses and the script runs alone.
    ASSERT_EQ(::kill(server.pid, SIGTERM), 0);
    for (int tries = 0; tries < 100 && ::kill(server.pid, 0) == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    server.pid = 0;
    variable.set(socket);
    EXPECT_EQ(kvetest::runOracle(cases[0].script, cases[0].args).size(), cases[0].values);
}

} // namespace oracle_server_test
