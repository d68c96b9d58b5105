// Finding a file by name in the working directory and the directories of KVE_SEARCH_PATH, and opening a found file
// for reading only when it is one that reads to an end.
#include "Engine/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Engine/EngineInternal.h"

namespace {

constexpr size_t kMaxPathText = 1023;

bool isAbsolute(const char *name)
{
    const size_t len = std::strlen(name);
    if (len >= 2 && (name[0] == '/' || name[0] == '\\'))
        return true;
    return len >= 4 && name[1] == ':' && (name[2] == '/' || name[2] == '\\');
}

// Copies a candidate that opens for reading into out; a candidate longer than out can hold is skipped, never cut.
// The open does not wait: a FIFO's would, for a writer that may never come. What the file is, is its reader's to
// judge.
bool tryCandidate(const std::string &candidate, char *out, uint32_t outLength)
{
    if (candidate.size() + 1 > outLength)
        return false;
    const int fd = ::open(candidate.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    std::memcpy(out, candidate.c_str(), candidate.size() + 1);
    out[outLength - 1] = '\0';
    return true;
}

} // namespace

namespace kve {

FILE *openRegularFile(const char *path, const char **refusal)
{
    *refusal = nullptr;
    if (path == nullptr)
        return nullptr;
    const int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        return nullptr;
    }
    if (S_ISFIFO(status.st_mode))
        *refusal = "a FIFO, not a regular file";
    else if (S_ISCHR(status.st_mode))
        *refusal = "a character device, not a regular file";
    else if (S_ISBLK(status.st_mode))
        *refusal = "a block device, not a regular file";
    else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        *refusal = "not a regular file";
    // A regular file's reads never wait; the flag goes all the same, as a plain open would have it.
    const int flags = *refusal == nullptr ? ::fcntl(fd, F_GETFL) : -1;
    FILE *file = flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0 ? ::fdopen(fd, "rb") : nullptr;
    if (file == nullptr)
        ::close(fd);
    return file;
}

} // namespace kve

extern "C" {

int32_t kve_fwFindFileInPath(char *out, uint32_t outLength, const char *name)
{
    if (out == nullptr || outLength == 0 || name == nullptr)
        return 0;
    if (isAbsolute(name))
        return tryCandidate(name, out, outLength) ? 1 : 0;
    if (tryCandidate(name, out, outLength))
        return 1;

    const char *env = std::getenv("KVE_SEARCH_PATH");
    if (env == nullptr)
        return 0;
    const std::string path(env, std::min(std::strlen(env), kMaxPathText));
    size_t start = 0;
    while (start < path.size()) {
        const size_t bar = path.find('|', start);
        const size_t end = bar == std::string::npos ? path.size() : bar;
        if (end > start) {
            std::string candidate = path.substr(start, end - start);
            if (candidate.back() != '/' && candidate.back() != '\\')
                candidate += '/';
            candidate += name;
            if (candidate.size() > kMaxPathText)
                candidate.resize(kMaxPathText);
            if (tryCandidate(candidate, out, outLength))
                return 1;
        }
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    return 0;
}

} // extern "C"
