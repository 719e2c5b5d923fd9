#include "tools/output_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace grafio::cli {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first, second;
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

OutputFile::OutputFile(std::string target) : target_(std::move(target)) {}

OutputFile::~OutputFile() {
    if (stream_ != nullptr) std::fclose(stream_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

bool OutputFile::Open(std::string& error) {
    std::string pattern = target_ + ".tmp-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary_ = name.data();
    stream_ = ::fdopen(fd, "wb");
    if (stream_ == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return false;
    }
    return true;
}

bool OutputFile::Write(const void* bytes, size_t count) {
    if (stream_ == nullptr || failed_) return false;
    if (count != 0 && std::fwrite(bytes, 1, count, stream_) != count) failed_ = true;
    return !failed_;
}

bool OutputFile::Commit(std::string& error) {
    if (stream_ == nullptr) {
        error = "no output file";
        return false;
    }
    std::FILE* stream = stream_;
    stream_ = nullptr;
    const bool written = !failed_ && std::fflush(stream) == 0 && !std::ferror(stream);
    const int saved = errno;
    if (std::fclose(stream) != 0 || !written) {
        error = std::strerror(written ? errno : saved);
        return false;
    }
    // mkstemp makes the file private; an image is an ordinary file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(temporary_.c_str(), 0666 & ~mask);
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        error = std::strerror(errno);
        return false;
    }
    temporary_.clear();
    return true;
}

}  // namespace grafio::cli
