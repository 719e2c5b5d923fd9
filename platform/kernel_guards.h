// Owners for a file handle and a locked block, so that every way out of a
// reader closes its file and releases its blocks (unlocking before freeing).
#pragma once

#include <cstdint>

#include "platform/kernel.h"

namespace grafio {

class ScopedFile {
public:
    ScopedFile(const char* path, uint16_t style) {
        OFSTRUCT openInfo;
        file_ = OpenFile(path, &openInfo, style);
    }
    ~ScopedFile() {
        if (file_ != HFILE_ERROR) _lclose(file_);
    }
    ScopedFile(const ScopedFile&) = delete;
    ScopedFile& operator=(const ScopedFile&) = delete;

    bool IsOpen() const { return file_ != HFILE_ERROR; }
    HFILE Handle() const { return file_; }

private:
    HFILE file_;
};

// A block that is allocated and locked together, and freed on destruction
// unless handed over with Release.
class LockedBlock {
public:
    LockedBlock() = default;
    ~LockedBlock() { Reset(); }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;

    // Allocates and locks; on any failure holds nothing and returns false.
    bool Allocate(uint16_t flags, uint32_t bytes) {
        Reset();
        handle_ = GlobalAlloc(flags, bytes);
        if (handle_ == 0) return false;
        bytes_ = static_cast<uint8_t*>(GlobalLock(handle_));
        if (bytes_ == nullptr) {
            GlobalFree(handle_);
            handle_ = 0;
            return false;
        }
        size_ = bytes;
        return true;
    }

    uint8_t* Bytes() const { return bytes_; }
    uint32_t Size() const { return size_; }

    // Unlocks and hands the block to the caller, who then owns it.
    HGLOBAL Release() {
        HGLOBAL handle = handle_;
        if (handle != 0) GlobalUnlock(handle);
        handle_ = 0;
        bytes_ = nullptr;
        size_ = 0;
        return handle;
    }

    void Reset() {
        if (handle_ != 0) {
            GlobalUnlock(handle_);
            GlobalFree(handle_);
        }
        handle_ = 0;
        bytes_ = nullptr;
        size_ = 0;
    }

private:
    HGLOBAL handle_ = 0;
    uint8_t* bytes_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace grafio
