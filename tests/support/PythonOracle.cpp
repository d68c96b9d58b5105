#include "support/PythonOracle.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace kvetest {

namespace {

// What a script printed and its exit status.
struct ScriptRun {
    int status;
    std::string output;
};

// The script run by the oracle server whose socket KVE_ORACLE_SERVER names (support/oracle_server.py, started by
// the test scripts): the interpreter and numpy start once for the whole run instead of once per oracle. Nothing
// when no server is named or it cannot be reached, and the script then runs on its own.
std::optional<ScriptRun> runOnServer(const std::string &script, const std::vector<std::string> &args)
{
    const char *path = std::getenv("KVE_ORACLE_SERVER");
    sockaddr_un address{};
    if (path == nullptr || *path == '\0' || std::strlen(path) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    char cwd[PATH_MAX];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        ::close(fd);
        return std::nullopt;
    }
    std::string request = std::string(cwd) + '\0' + KVE_TESTS_DIR "/oracles/" + script + '\0';
    for (const std::string &a : args)
        request += a + '\0';
    bool sent = true;
    for (size_t at = 0; sent && at < request.size();) {
        const ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
        sent = n > 0;
        at += sent ? static_cast<size_t>(n) : 0;
    }
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char chunk[65536];
    while (sent) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    // "status length\n", the standard output, then the standard error.
    int status = 0;
    size_t length = 0;
    int consumed = 0;
    const size_t eol = reply.find('\n');
    if (!sent || eol == std::string::npos ||
        std::sscanf(reply.c_str(), "%d %zu%n", &status, &length, &consumed) != 2 ||
        static_cast<size_t>(consumed) != eol || eol + 1 + length > reply.size()) {
        std::fprintf(stderr, "oracle %s: the oracle server gave no whole reply\n", script.c_str());
        return ScriptRun{1, {}};
    }
    const std::string errors = reply.substr(eol + 1 + length);
    std::fwrite(errors.data(), 1, errors.size(), stderr);
    return ScriptRun{status, reply.substr(eol + 1, length)};
}

// The script run by an interpreter of its own.
std::optional<ScriptRun> runAlone(const std::string &script, const std::vector<std::string> &args)
{
    // The system interpreter carries Debian's numpy and scipy, whatever python3 comes first on PATH.
    std::string command = "/usr/bin/python3 " KVE_TESTS_DIR "/oracles/" + script;
    for (const std::string &a : args)
        command += " '" + a + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    ScriptRun run{0, {}};
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
    run.status = pclose(pipe);
    return run;
}

} // namespace

std::string oracleArg(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

std::vector<double> runOracle(const std::string &script, const std::vector<std::string> &args)
{
    std::optional<ScriptRun> run = runOnServer(script, args);
    if (!run)
        run = runAlone(script, args);
    if (!run) {
        std::fprintf(stderr, "oracle %s: cannot start\n", script.c_str());
        return {};
    }
    if (run->status != 0) {
        std::fprintf(stderr, "oracle %s failed\n", script.c_str());
        return {};
    }
    std::vector<double> values;
    std::istringstream in(run->output);
    std::string token;
    while (in >> token)
        values.push_back(std::strtod(token.c_str(), nullptr));
    return values;
}

} // namespace kvetest
