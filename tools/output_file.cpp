#include "tools/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>

namespace grafio::cli {
namespace {

// Temporary files being written, so that Ctrl-C (or a QUIT, TERM or HUP)
// does not leave them behind. Fixed slots with their own path buffers,
// because the signal handler may only read memory and call unlink. A file
// that finds no free slot (more conversions at once than slots) is simply
// not cleaned up on a signal.
enum SlotState : int { kFree, kFilling, kLive };
struct TemporarySlot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX];
};
constexpr int kSlots = 256;
TemporarySlot slots[kSlots];
constexpr int kCleanedSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// As the kernel's own path resolution allows (ELOOP past this many).
constexpr int kMaximumLinks = 40;

extern "C" void RemoveTemporariesAndDie(int number) {
    for (TemporarySlot& slot : slots) {
        // A slot being filled belongs to a thread that holds these signals
        // off for those few instructions, so it is not this one: wait for it.
        for (long spins = 0; slot.state.load() == kFilling && spins < 100000000; ++spins) {
        }
        if (slot.state.load() == kLive) ::unlink(slot.path);
    }
    // Die of the same signal, so the parent sees how the program ended.
    std::signal(number, SIG_DFL);
    ::raise(number);
}

void InstallHandlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Past the file-size limit (ulimit -f) a write then fails with EFBIG
        // instead of killing the program, and the temporary file goes the
        // way of any failed write's.
        std::signal(SIGXFSZ, SIG_IGN);
        for (int signal : kCleanedSignals) {
            struct sigaction old {};
            // A signal the caller chose to ignore (nohup) stays ignored.
            if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
            struct sigaction action {};
            action.sa_handler = RemoveTemporariesAndDie;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    });
}

// mkstemp on `name` (a template, replaced by the name made), with the file
// known to the signal handler from the moment it exists: the name is made
// in a slot's own buffer. `slot` is -1 when no slot was free.
int MakeTemporaryMasked(std::string& name, int& slot) {
    slot = -1;
    for (int i = 0; i < kSlots && slot < 0 && name.size() < PATH_MAX; ++i) {
        int expected = kFree;
        if (slots[i].state.compare_exchange_strong(expected, kFilling)) slot = i;
    }
    if (slot < 0) {
        std::vector<char> buffer(name.begin(), name.end());
        buffer.push_back('\0');
        const int fd = ::mkstemp(buffer.data());
        name = buffer.data();
        return fd;
    }
    TemporarySlot& entry = slots[slot];
    std::memcpy(entry.path, name.c_str(), name.size() + 1);
    const int fd = ::mkstemp(entry.path);
    if (fd < 0) {
        entry.state.store(kFree);
        slot = -1;
        return fd;
    }
    entry.state.store(kLive);
    name = entry.path;
    return fd;
}

int MakeTemporary(std::string& name, int& slot) {
    InstallHandlers();
    // Between the file's creation and its slot becoming live, a signal must
    // wait: it is delivered when the mask is restored, or to another thread,
    // whose handler waits for the slot.
    sigset_t cleaned, previous;
    sigemptyset(&cleaned);
    for (int signal : kCleanedSignals) sigaddset(&cleaned, signal);
    ::pthread_sigmask(SIG_BLOCK, &cleaned, &previous);
    const int fd = MakeTemporaryMasked(name, slot);
    const int saved = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return fd;
}

void Unregister(int slot) {
    if (slot >= 0) slots[slot].state.store(kFree);
}

// A stream writing into `fd`, which then owns it; null, with the reason and
// the descriptor closed, when there is none (also for a negative `fd`, the
// reason then being the errno of the call that gave it).
std::FILE* StreamFor(int fd, std::string& error) {
    std::FILE* stream = fd < 0 ? nullptr : ::fdopen(fd, "wb");
    if (stream == nullptr) {
        error = std::strerror(errno);
        if (fd >= 0) ::close(fd);
    }
    return stream;
}

}  // namespace

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code failure;  // either missing: not the same
    return std::filesystem::equivalent(a, b, failure);
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    Unregister(slot_);
}

bool OutputFile::Open(std::string& error) {
    // Standard output, whatever it is: written into as it stands.
    if (target_ == "-") {
        stream_ = StreamFor(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0), error);
        return stream_ != nullptr;
    }
    // A device or pipe however reached: /dev/stdout's link leads, through
    // /proc, to a name such as "pipe:[1234]" that is no path.
    struct stat reached;
    if (::stat(target_.c_str(), &reached) == 0 && (S_ISCHR(reached.st_mode) || S_ISFIFO(reached.st_mode)))
        return OpenDirect(target_, error);
    std::string path = target_;
    for (int links = 0;; ++links) {
        struct stat info;
        if (::lstat(path.c_str(), &info) != 0) {
            if (errno == ENOENT) return OpenTemporary(path, error);  // a new name
            error = std::strerror(errno);
            return false;
        }
        if (S_ISREG(info.st_mode)) return OpenTemporary(path, error);
        if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) return OpenDirect(path, error);
        if (S_ISDIR(info.st_mode)) {
            error = std::strerror(EISDIR);
            return false;
        }
        if (!S_ISLNK(info.st_mode)) {
            error = "not a regular file, character device or FIFO";
            return false;
        }
        std::error_code failure;
        const std::filesystem::path next = std::filesystem::read_symlink(path, failure);
        if (failure || links == kMaximumLinks) {
            error = failure ? failure.message() : std::strerror(ELOOP);
            return false;
        }
        path = (std::filesystem::path(path).parent_path() / next).string();
    }
}

bool OutputFile::OpenTemporary(const std::string& replaced, std::string& error) {
    std::string name = replaced + ".tmp-XXXXXX";
    const int fd = MakeTemporary(name, slot_);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    replaced_ = replaced;
    temporary_ = name;
    stream_ = StreamFor(fd, error);
    return stream_ != nullptr;
}

bool OutputFile::OpenDirect(const std::string& path, std::string& error) {
    // Opening a FIFO waits for its reader, as any writer into a pipe does.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // What was looked at may have been swapped for a regular file since;
    // that one is not written over in place.
    struct stat info;
    if (::fstat(fd, &info) != 0 || !(S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode))) {
        ::close(fd);
        error = "changed while it was being opened";
        return false;
    }
    stream_ = StreamFor(fd, error);
    return stream_ != nullptr;
}

bool OutputFile::Write(const void* bytes, size_t count) {
    if (stream_ == nullptr || writeError_ != 0) return false;
    if (count != 0 && std::fwrite(bytes, 1, count, stream_) != count) writeError_ = errno != 0 ? errno : EIO;
    return writeError_ == 0;
}

std::string OutputFile::WriteError() const { return writeError_ != 0 ? std::strerror(writeError_) : ""; }

bool OutputFile::Commit(std::string& error) {
    if (stream_ == nullptr) {
        error = "no output file";
        return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    // The first failure is the one to report: a full device fails the
    // flush, and the close then has nothing left to say.
    int failure = writeError_;
    if (failure == 0 && (std::fflush(stream) != 0 || std::ferror(stream))) failure = errno != 0 ? errno : EIO;
    if (std::fclose(stream) != 0 && failure == 0) failure = errno;
    if (failure != 0) {
        error = std::strerror(failure);
        return false;
    }
    if (temporary_.empty()) return true;  // written in place
    // mkstemp makes the file private; an image is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary_.c_str(), 0666 & ~mask);
    if (std::rename(temporary_.c_str(), replaced_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary_.clear();
    Unregister(slot_);
    slot_ = -1;
    return true;
}

}  // namespace grafio::cli
