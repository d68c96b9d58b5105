#include "hostfiles/ReplacingFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kvehost {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows before it gives up (SYMLOOP_MAX on Linux).
constexpr int kMaxLinksFollowed = 40;

// The one temporary file a signal handler removes: a fixed buffer, since the handler may not allocate.
char g_replacingTemporary[PATH_MAX];
volatile sig_atomic_t g_replacingArmed = 0;

extern "C" void removeReplacingTemporaryAndEnd(int signal)
{
    if (g_replacingArmed != 0)
        ::unlink(g_replacingTemporary);
    // The handler was reset to the default on entry: the signal, pending until the handler returns, ends the
    // process as it would have without us.
    ::raise(signal);
}

// Handlers for the signals that end a run from outside, where the run has not chosen its own handling: a signal
// that is ignored (as under nohup) stays ignored.
void installReplacingSignalHandlers()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous{};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action{};
        action.sa_handler = removeReplacingTemporaryAndEnd;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
    // A file-size limit fails the write with EFBIG, which the writer reports and cleans up after, rather than
    // ending the process with the temporary file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

// Keeps the ending signals away while the temporary file's name and the handler's record of it change together.
class EndingSignalsHeld {
public:
    EndingSignalsHeld()
    {
        sigset_t ending;
        sigemptyset(&ending);
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&ending, signal);
        ::pthread_sigmask(SIG_BLOCK, &ending, &previous_);
    }
    ~EndingSignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsHeld(const EndingSignalsHeld &) = delete;
    EndingSignalsHeld &operator=(const EndingSignalsHeld &) = delete;

private:
    sigset_t previous_;
};

std::string systemError(int error) { return std::strerror(error); }

// The rename is on disk once the directory that records it is. A failure here leaves the new content in place,
// only perhaps not yet on disk, so it is not reported as a failed write.
void syncDirectoryOf(const std::string &path)
{
    const fs::path dir = fs::path(path).parent_path();
    const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string linkTarget(const std::string &path)
{
    fs::path p = path;
    for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(p, ec)))
            return p.string();
        const fs::path to = fs::read_symlink(p, ec);
        if (ec)
            return p.string();
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return {};
}

bool sameFile(const std::string &a, const std::string &b)
{
    if (a == b)
        return true;
    struct stat sa{}, sb{};
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    std::error_code ea, eb;
    const fs::path ca = fs::weakly_canonical(linkTarget(a), ea);
    const fs::path cb = fs::weakly_canonical(linkTarget(b), eb);
    return !ea && !eb && !ca.empty() && ca == cb;
}

ReplacingFile::ReplacingFile(const std::string &target)
{
    if (target.empty()) {
        error_ = "empty path";
        return;
    }
    struct stat st{};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        error_ = systemError(EISDIR);
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        fd_ = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0)
            error_ = systemError(errno);
        return;
    }
    target_ = linkTarget(target);
    if (target_.empty()) {
        error_ = systemError(ELOOP);
        return;
    }
    if (exists) {
        // A file the user may not write stays as it is, although the directory would let a rename replace it.
        if (::access(target_.c_str(), W_OK) != 0) {
            error_ = systemError(errno);
            return;
        }
        mode_ = st.st_mode & 0777u;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode_ = 0666u & ~static_cast<unsigned>(mask);
    }

    // Hidden, beside the target (a rename does not cross file systems), and named after it.
    const fs::path where = fs::path(target_);
    std::string leaf = where.filename().string();
    leaf.insert(0, 1, '.');
    leaf.append(".kve-XXXXXX");
    const std::string name = (where.parent_path() / leaf).string();
    if (name.size() >= sizeof g_replacingTemporary) {
        error_ = systemError(ENAMETOOLONG);
        return;
    }
    installReplacingSignalHandlers();
    EndingSignalsHeld held;
    if (g_replacingArmed != 0) {
        error_ = "another file of this process is being written";
        return;
    }
    std::memcpy(g_replacingTemporary, name.c_str(), name.size() + 1);
    fd_ = ::mkostemp(g_replacingTemporary, O_CLOEXEC);
    if (fd_ < 0) {
        error_ = systemError(errno);
        return;
    }
    temporary_ = g_replacingTemporary;
    g_replacingArmed = 1;
}

ReplacingFile::~ReplacingFile()
{
    if (fd_ >= 0)
        ::close(fd_);
    removeTemporary();
}

void ReplacingFile::removeTemporary()
{
    if (temporary_.empty())
        return;
    EndingSignalsHeld held;
    ::unlink(temporary_.c_str());
    g_replacingArmed = 0;
    temporary_.clear();
}

bool ReplacingFile::commit()
{
    if (fd_ < 0) {
        if (error_.empty())
            error_ = systemError(EBADF);
        return false;
    }
    const bool direct = temporary_.empty();
    bool written = direct || (::fchmod(fd_, mode_) == 0 && ::fsync(fd_) == 0);
    int error = errno;
    // A file system may report a failed write only when the file is closed.
    if (::close(fd_) != 0 && written) {
        written = false;
        error = errno;
    }
    fd_ = -1;
    if (!written) {
        error_ = systemError(error);
        removeTemporary();
        return false;
    }
    if (direct)
        return true;
    bool renamed = false;
    {
        EndingSignalsHeld held;
        renamed = ::rename(temporary_.c_str(), target_.c_str()) == 0;
        if (!renamed) {
            error_ = systemError(errno);
            ::unlink(temporary_.c_str());
        }
        g_replacingArmed = 0;
        temporary_.clear();
    }
    if (renamed)
        syncDirectoryOf(target_);
    return renamed;
}

std::string writeWholeFile(const std::string &path, std::span<const char> bytes)
{
    ReplacingFile file(path);
    if (!file.isOpen())
        return file.error();
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return systemError(errno);
        done += static_cast<size_t>(n);
    }
    if (!file.commit())
        return file.error();
    return {};
}

} // namespace kvehost
