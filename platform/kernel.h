// The kernel file and memory services the readers are written against: the
// Windows 3.x names and meanings. On Linux files are POSIX descriptors and
// blocks heap allocations, both behind 16-bit handle tables; on Windows
// blocks are kernel32's own global blocks. Nothing here is exported.
#pragma once

#include <cstdint>

#include "grafio/grafio.h"

namespace grafio {

// ---- Files ---------------------------------------------------------------

using HFILE = int16_t;  // 1..32767 while open
constexpr HFILE HFILE_ERROR = -1;

// Open styles. Sharing is not emulated: a file is always opened read-only.
constexpr uint16_t OF_READ = 0x0000;
constexpr uint16_t OF_SHARE_DENY_WRITE = 0x0020;

// Scratch record filled by OpenFile. The path is never copied into it, so a
// path of any length is accepted.
struct OFSTRUCT {
    uint8_t cBytes;      // size of this record
    uint8_t fFixedDisk;  // always 1
    uint16_t nErrCode;   // errno of a failed open, else 0
};

// Seek origins.
constexpr int FILE_BEGIN = 0;
constexpr int FILE_CURRENT = 1;
constexpr int FILE_END = 2;

// A handle positioned at the first byte, or HFILE_ERROR (nothing to close)
// with the reason noted (platform/failure.h). The path of a live
// MemoryFileName opens its bytes instead (platform/memory_file.h).
HFILE OpenFile(const char* path, OFSTRUCT* openInfo, uint16_t style);

// Bytes read (fewer than asked only at end of file, 0 at its end), or
// HFILE_ERROR on an error (noted as GRAFIO_ERROR_READ) or a bad handle.
int32_t _lread(HFILE file, void* buffer, uint32_t count);

// The library's own, beside _lread: what one read of the system delivers,
// 1 to `count` bytes (fewer need not mean the end), 0 at the end of the
// file, HFILE_ERROR as _lread. For a reader that asks again when it needs
// more: a short file costs it no second read to find its end.
int32_t FileReadSome(HFILE file, void* buffer, uint32_t count);

// The new position from the start of the file, or -1 when the seek fails or
// the position does not fit in 31 bits (never a truncated value).
int32_t _llseek(HFILE file, int32_t offset, int origin);

// 0, or HFILE_ERROR for a handle that is not open.
HFILE _lclose(HFILE file);

// ---- Global memory blocks ------------------------------------------------

using HGLOBAL = GRAFIO_HGLOBAL;  // 0 is no block

constexpr uint16_t GMEM_MOVEABLE = 0x0002;
constexpr uint16_t GMEM_NODISCARD = 0x0020;
constexpr uint16_t GMEM_ZEROINIT = 0x0040;

// A new block of `bytes` bytes (zeroed with GMEM_ZEROINIT), or 0 with
// GRAFIO_ERROR_NO_MEMORY noted. A zero-byte block has a handle but never
// locks.
HGLOBAL GlobalAlloc(uint16_t flags, uint32_t bytes);

// The block's first byte, valid until the matching GlobalUnlock; null for 0,
// an unknown handle or a zero-byte block. The block never moves.
void* GlobalLock(HGLOBAL block);

// Ends one lock. Returns true while other locks remain. Harmless for 0 or an
// unknown handle.
bool GlobalUnlock(HGLOBAL block);

// Releases the block: 0 on success, the handle back when it was not a live
// block (and nothing happened).
HGLOBAL GlobalFree(HGLOBAL block);

// The block's size in bytes; 0 for 0 or an unknown handle.
uint32_t GlobalSize(HGLOBAL block);

}  // namespace grafio
