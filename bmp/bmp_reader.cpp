// Windows BMP: check the 14-byte file header and return everything after it,
// unchanged, as the block. Nothing past the file header is examined.
#include "bmp/bmp_reader.h"

#include <cstdint>

#include "platform/kernel_guards.h"

namespace grafio {
namespace {

constexpr uint32_t kFileHeaderSize = 14;
// Large reads: on a flat address space nothing is gained by the 16 KiB pieces
// a segmented one needed, and each read costs a system call. A multiple of
// 16 KiB, so every chunk still starts at a multiple of 16 KiB in the block.
constexpr uint32_t kChunkSize = 1024 * 1024;
constexpr uint8_t kSignature[2] = {'B', 'M'};

}  // namespace

HGLOBAL ReadBitmapFile(const char* path) {
    ScopedFile file(path, OF_READ | OF_SHARE_DENY_WRITE);
    if (!file.IsOpen()) return 0;

    uint8_t fileHeader[kFileHeaderSize];
    if (_lread(file.Handle(), fileHeader, kFileHeaderSize) != static_cast<int32_t>(kFileHeaderSize)) return 0;
    if (fileHeader[0] != kSignature[0] || fileHeader[1] != kSignature[1]) return 0;

    // The real length, not bfSize. A seek that fails (a pipe) must not turn
    // into a huge unfilled block. The body starts right after the header
    // just read, at offset 14.
    const int32_t length = _llseek(file.Handle(), 0, FILE_END);
    if (length < 0 || _llseek(file.Handle(), kFileHeaderSize, FILE_BEGIN) != kFileHeaderSize) return 0;
    if (length <= static_cast<int32_t>(kFileHeaderSize)) return 0;  // an empty body makes no block
    const uint32_t bodyLength = static_cast<uint32_t>(length) - kFileHeaderSize;

    LockedBlock block;
    if (!block.Allocate(GMEM_MOVEABLE | GMEM_NODISCARD, bodyLength)) return 0;
    for (uint32_t offset = 0; offset < bodyLength;) {
        const uint32_t left = bodyLength - offset;
        const uint32_t chunk = left < kChunkSize ? left : kChunkSize;
        if (_lread(file.Handle(), block.Bytes() + offset, chunk) != static_cast<int32_t>(chunk)) return 0;
        offset += chunk;
    }
    return block.Release();
}

}  // namespace grafio
