// Bytes in memory served as a read-only file by the file services. A reader
// handed a MemoryFileName's path opens, reads, seeks and closes those bytes
// through the same handles and calls as a file on disk, and sees exactly
// what it would see in a regular file holding them: so every reader works
// on memory without a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace grafio {

struct MemoryBytes {
    const uint8_t* data;  // null only when size is 0
    uint64_t size;
};

// A path that names `data` for OpenFile on the calling thread while this
// object lives. OpenFile knows it by its address, never by its text, so no
// file on disk can be taken for it nor it for one; on any other thread it
// is the empty path, which opens nothing. The bytes are only read and must
// outlive every handle opened on them (the readers close theirs before they
// return). Names nest: an inner one hides none of the outer ones.
class MemoryFileName {
public:
    MemoryFileName(const void* data, size_t size) noexcept;
    ~MemoryFileName();
    MemoryFileName(const MemoryFileName&) = delete;
    MemoryFileName& operator=(const MemoryFileName&) = delete;

    const char* Path() const { return name_; }

private:
    friend const MemoryBytes* FindMemoryFile(const char* path);

    MemoryBytes bytes_;
    const MemoryFileName* outer_;  // the name that was live on this thread before, or null
    char name_[1] = {'\0'};
};

// The bytes `path` names when it is the path of a MemoryFileName living on
// this thread, else null.
const MemoryBytes* FindMemoryFile(const char* path);

// An open memory file: its bytes and where the next read starts. The
// position may lie past the end (reads there give 0) and beyond 31 bits
// (reached by reading), as in a file.
struct MemoryCursor {
    MemoryBytes bytes;
    uint64_t position;
};

// As _lread on a regular file: the bytes copied (at most INT32_MAX), fewer
// than asked only at the end, 0 there.
int32_t MemoryRead(MemoryCursor& cursor, void* buffer, uint32_t count);

// As _llseek on a regular file: the new position, or -1 (position kept) for
// an unknown origin or a position before the start or beyond 31 bits.
int32_t MemorySeek(MemoryCursor& cursor, int32_t offset, int origin);

}  // namespace grafio
