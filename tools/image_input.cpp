#include "tools/image_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "tools/file_names.h"
#include "tools/little_endian.h"

namespace grafio::cli {
namespace {

constexpr size_t kBitsOffsetField = 10;  // bfOffBits in the file header
constexpr size_t kReadChunk = 1 << 20;

std::atomic<uint64_t> maxPixels{kDefaultMaxPixels};

// Closes a descriptor on every way out.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ > STDERR_FILENO) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Appends what `fd` delivers until `bytes` holds `want` bytes or the input
// ends. False, with errno set, on a read error.
bool ReadUpTo(int fd, std::vector<uint8_t>& bytes, uint64_t want) {
    std::vector<uint8_t> chunk(kReadChunk);
    while (bytes.size() < want) {
        const uint64_t left = want - bytes.size();
        const ssize_t got = ::read(fd, chunk.data(), left < chunk.size() ? static_cast<size_t>(left) : chunk.size());
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + got);
    }
    return true;
}

// Why the library refused: the reason it gives.
std::string ReaderRefusal(const std::string& name) {
    const int code = grafio_last_error();
    if (code == GRAFIO_ERROR_OPEN && grafio_last_system_error() != 0)
        return "cannot open " + name + ": " + std::strerror(grafio_last_system_error());
    std::string why = "cannot read " + name + ": " + grafio_last_error_text();
    if (code == GRAFIO_ERROR_LIMIT) why += " (--max-pixels sets the limit, 0 lifts it)";
    return why;
}

// Takes over the block the library returned, or says why there is none.
bool Adopt(GRAFIO_HGLOBAL handle, Format format, const std::string& name, LoadedImage& image, std::string& why) {
    if (handle == 0) {
        why = ReaderRefusal(name);
        return false;
    }
    image = LoadedImage{};
    image.format = format;
    image.block.Adopt(handle);
    if (image.block.empty()) {
        why = "cannot read " + name + ": the block the library returned does not lock";
        return false;
    }
    return true;
}

std::string CannotTell(const std::string& name) {
    return "cannot tell the format of " + name + " (not GIF, PCX or BMP)";
}

// A regular file: detected from its first bytes through the program's
// descriptor, then read by the library's reader from its path.
bool ReadRegularFile(const std::string& path, int fd, LoadedImage& image, std::string& why) {
    uint8_t head[kBmpFileHeaderSize];
    const ssize_t got = ::pread(fd, head, sizeof head, 0);
    const size_t size = got > 0 ? static_cast<size_t>(got) : 0;
    const std::string name = InputName(path);
    const Format format = DetectFormat(head, size, path);
    if (format == Format::Unknown) {
        why = CannotTell(name);
        return false;
    }
    grafio_set_limits(maxPixels.load(), 0);
    GRAFIO_HGLOBAL handle = 0;
    switch (format) {
        case Format::Gif: handle = READGIFFILE(path.c_str()); break;
        case Format::Pcx: handle = READPCXFILE(path.c_str()); break;
        default: handle = READBITMAPFILE(path.c_str()); break;
    }
    if (!Adopt(handle, format, name, image, why)) return false;
    if (format == Format::Bmp && size == kBmpFileHeaderSize) image.fileBitsOffset = ReadLe32(head + kBitsOffsetField);
    if (format == Format::Gif) image.path = path;
    return true;
}

// Anything else: its bytes into memory (the first few decide whether the
// rest is wanted at all), then memory input.
bool ReadStream(const std::string& path, int fd, LoadedImage& image, std::string& why) {
    const std::string name = InputName(path);
    std::vector<uint8_t> bytes;
    if (!ReadUpTo(fd, bytes, kSignatureBytes)) {
        why = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    const Format format = DetectFormat(bytes.data(), bytes.size(), path == "-" ? "" : path);
    if (format == Format::Unknown) {
        why = CannotTell(name);
        return false;
    }
    if (!ReadUpTo(fd, bytes, kMaxMemoryInput + 1)) {
        why = "cannot read " + name + ": " + std::strerror(errno);
        return false;
    }
    if (bytes.size() > kMaxMemoryInput) {
        why = "cannot read " + name + ": more than 2 GiB, the most read into memory from a pipe or device";
        return false;
    }
    grafio_set_limits(maxPixels.load(), 0);
    const GRAFIO_HGLOBAL handle = grafio_read_memory(FormatCode(format), bytes.data(), bytes.size());
    if (!Adopt(handle, format, name, image, why)) return false;
    if (format == Format::Bmp && bytes.size() >= kBmpFileHeaderSize)
        image.fileBitsOffset = ReadLe32(bytes.data() + kBitsOffsetField);
    if (format == Format::Gif) image.bytes = std::move(bytes);
    return true;
}

bool Read(const std::string& path, LoadedImage& image, std::string& why) {
    const std::string name = InputName(path);
    // Opening a FIFO waits for its writer, as cat's open does.
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    const Descriptor input(fd);
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        why = "cannot open " + name + ": " + std::strerror(errno);
        return false;
    }
    // A folder opens for reading on Linux; only the readers would find it no
    // image.
    if (S_ISDIR(info.st_mode)) {
        why = "cannot open " + name + ": " + std::strerror(EISDIR);
        return false;
    }
    if (S_ISREG(info.st_mode) && path != "-") return ReadRegularFile(path, fd, image, why);
    return ReadStream(path, fd, image, why);
}

}  // namespace

void SetMaxPixels(uint64_t pixels) { maxPixels.store(pixels); }

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : Quoted(path); }

bool ReadInput(const std::string& path, LoadedImage& image, std::string& why) {
    try {
        return Read(path, image, why);
    } catch (const std::bad_alloc&) {
        why = "not enough memory to read " + InputName(path);
        return false;
    }
}

}  // namespace grafio::cli
