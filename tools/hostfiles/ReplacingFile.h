// How the host programs write a user's file: whole or not at all. The output goes to a temporary file beside the
// target and takes the target's place by a rename only once it is complete and on disk, so a failed write, a full
// disk or an interrupted run leaves the target as it was.
#pragma once

#include <span>
#include <string>

namespace kvehost {

// The path with the symbolic links of its last component followed (a link to a link included), so that a write
// through a link replaces the file it names and the link stays a link. A link that leads nowhere gives the path it
// leads to; a chain of more than 40 links gives an empty path.
std::string linkTarget(const std::string &path);

// True when both paths name one file: the same device and inode when both exist (through symbolic and hard
// links), else the same path once links are followed and "." and ".." are resolved.
bool sameFile(const std::string &a, const std::string &b);

// A file being written in place of `target`. The temporary file is removed, and the target left untouched, unless
// commit() succeeds: when the object is destroyed first, and when SIGINT, SIGTERM or SIGHUP ends the process.
// A target that exists as a device or a pipe is written directly: it is not a file a rename could replace.
// One object at a time per process (the signal handlers know one temporary file).
class ReplacingFile {
public:
    explicit ReplacingFile(const std::string &target);
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile &) = delete;
    ReplacingFile &operator=(const ReplacingFile &) = delete;

    // False when no file could be opened; error() says why.
    bool isOpen() const { return fd_ >= 0; }
    // The descriptor to write to, open for reading and writing.
    int fd() const { return fd_; }
    // Why the last step failed, as the system words it.
    const std::string &error() const { return error_; }

    // Flushes the written file to disk and renames it over the target, which takes the target's permissions (or
    // the ones a new file gets). False, with error() set and the target untouched, when any step fails.
    bool commit();

private:
    void removeTemporary();

    std::string target_;
    std::string temporary_; // empty when writing straight into the target
    int fd_ = -1;
    unsigned mode_ = 0;
    std::string error_;
};

// Writes the bytes as the whole content of `path` through a ReplacingFile; an empty text on success, else why not.
std::string writeWholeFile(const std::string &path, std::span<const char> bytes);

} // namespace kvehost
