// Windows BMP: check the 14-byte file header and return everything after it,
// unchanged, as the block. Nothing past the file header is examined, except
// the image size in the info header when the caller has set a pixel limit.
#include "bmp/bmp_reader.h"

#include <cerrno>
#include <cstdint>

#include "platform/failure.h"
#include "platform/kernel_guards.h"
#include "platform/little_endian.h"

namespace grafio {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
// The body in one read, straight into the block: on a flat address space
// nothing is gained by the 16 KiB pieces a segmented one needed, and each
// read costs a system call.
constexpr uint8_t kSignature[2] = {'B', 'M'};

// The start of the info header: its size, then the width and height, 16
// bits each in a 12-byte core header and 32 bits (the height signed) in
// every longer one.
constexpr uint32_t kSizeFieldsBytes = 12;
constexpr uint32_t kCoreHeaderSize = 12;
constexpr uint32_t kShortestLongHeader = 16;

uint64_t Magnitude(uint32_t field) {
    const int64_t value = static_cast<int32_t>(field);
    return static_cast<uint64_t>(value < 0 ? -value : value);
}

// False, with the reason noted, when the file does not start with a whole
// BMP file header.
bool ReadFileHeader(HFILE file) {
    uint8_t fileHeader[kFileHeaderSize];
    const int32_t got = _lread(file, fileHeader, kFileHeaderSize);
    if (got < 0) return false;  // the read error is noted
    if (got == 0) {
        NoteFailure(GRAFIO_ERROR_TRUNCATED, "the file is empty");
        return false;
    }
    // A file cut inside "BM" could still have been one.
    const int32_t signatureBytes = got < 2 ? got : 2;
    for (int32_t i = 0; i < signatureBytes; ++i) {
        if (fileHeader[i] != kSignature[i]) {
            NoteFailure(GRAFIO_ERROR_NOT_THIS_FORMAT, "not a BMP file (no \"BM\" at its start)");
            return false;
        }
    }
    if (got != static_cast<int32_t>(kFileHeaderSize)) {
        NoteFailureFormat(GRAFIO_ERROR_TRUNCATED, "BMP file header cut short: %d of its 14 bytes",
                          static_cast<int>(got));
        return false;
    }
    return true;
}

// The pixels the info header at the body's start announces: width times
// the height's magnitude. Empty-handed (true, 0) when the body is too short
// to tell or the header is of no size known; false only for a read error.
// Leaves the file positioned anywhere.
bool AnnouncedPixels(HFILE file, uint64_t& pixels) {
    pixels = 0;
    uint8_t fields[kSizeFieldsBytes];
    const int32_t got = _lread(file, fields, kSizeFieldsBytes);
    if (got < 0) return false;
    if (got != static_cast<int32_t>(kSizeFieldsBytes)) return true;
    const uint32_t headerSize = ReadLe32(fields);
    if (headerSize == kCoreHeaderSize)
        pixels = uint64_t{ReadLe16(fields + 4)} * ReadLe16(fields + 6);
    else if (headerSize >= kShortestLongHeader)
        pixels = Magnitude(ReadLe32(fields + 4)) * Magnitude(ReadLe32(fields + 8));
    return true;
}

// The file's real length, not bfSize, and the file back at byte 14. -1, with
// the reason noted, when the file cannot tell its length: a seek that fails
// (a pipe, or a file beyond 31 bits) must not turn into a huge unfilled
// block.
int32_t MeasureLength(HFILE file) {
    const int32_t length = _llseek(file, 0, FILE_END);
    if (length < 0) {
        // A file too long for a seek still seeks within its first 2 GiB.
        if (_llseek(file, 0, FILE_CURRENT) >= 0)
            NoteFailure(GRAFIO_ERROR_TOO_LARGE, "BMP file of 2 GiB or more");
        else
            NoteReadFailure(ESPIPE);  // only a file that can seek tells its length
        return -1;
    }
    if (_llseek(file, kFileHeaderSize, FILE_BEGIN) != static_cast<int32_t>(kFileHeaderSize)) {
        NoteReadFailure(ESPIPE);
        return -1;
    }
    return length;
}

}  // namespace

HGLOBAL ReadBitmapFile(const char* path) {
    ScopedFile file(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (!file.IsOpen()) return 0;
    if (!ReadFileHeader(file.Handle())) return 0;

    // Only with a pixel limit set does the reader look into the info header,
    // so that without one it makes exactly the calls it always made.
    uint64_t pixels = 0;
    if (CurrentReadLimits().maxPixels != 0 && !AnnouncedPixels(file.Handle(), pixels)) return 0;

    const int32_t length = MeasureLength(file.Handle());
    if (length < 0) return 0;
    if (length <= static_cast<int32_t>(kFileHeaderSize)) {  // an empty body makes no block
        NoteFailure(GRAFIO_ERROR_NO_IMAGE, "BMP file has nothing after its file header");
        return 0;
    }
    const uint32_t bodyLength = static_cast<uint32_t>(length) - kFileHeaderSize;
    if (!WithinReadLimits(pixels, bodyLength)) return 0;

    LockedBlock block;
    if (!block.Allocate(GMEM_MOVEABLE | GMEM_NODISCARD, bodyLength)) return 0;
    const int32_t got = _lread(file.Handle(), block.Bytes(), bodyLength);
    if (got != static_cast<int32_t>(bodyLength)) {
        // The file shrank since it was measured; a read error is noted.
        if (got >= 0)
            NoteFailureFormat(GRAFIO_ERROR_TRUNCATED, "BMP file ends %lu bytes before the length it was measured at",
                              static_cast<unsigned long>(bodyLength - static_cast<uint32_t>(got)));
        return 0;
    }
    return block.Release();
}

}  // namespace grafio
