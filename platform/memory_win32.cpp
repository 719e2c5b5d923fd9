// Global memory blocks as kernel32's own movable global blocks: the block a
// reader returns is one a Windows host locks, hands to the clipboard or
// frees with kernel32 directly. The counts kept for the tests cover blocks
// allocated, locked and freed through these functions; a block the host
// frees with kernel32's GlobalFree stays counted as live.
#include <atomic>
#include <cstdint>

#include "platform/failure.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"
#include "platform/windows_headers.h"

namespace grafio {
namespace {

std::atomic<uint32_t> liveBlocks{0};        // allocated here, not yet freed here
std::atomic<uint32_t> outstandingLocks{0};  // locks taken here, not yet undone

// Locks held on a block, or 0 for a handle kernel32 does not know.
uint32_t LockCount(HGLOBAL block) {
    const UINT flags = ::GlobalFlags(block);
    return flags == GMEM_INVALID_HANDLE ? 0 : (flags & GMEM_LOCKCOUNT);
}

}  // namespace

HGLOBAL GlobalAlloc(uint16_t flags, uint32_t bytes) {
    if (detail::RefuseAllocation(bytes)) return 0;
    // Always movable, so that every block is a handle that must be locked;
    // the discard flags mean nothing to kernel32 and are dropped.
    const UINT kernelFlags = win32::kMoveable | ((flags & GMEM_ZEROINIT) ? win32::kZeroInit : 0);
    HGLOBAL block = ::GlobalAlloc(kernelFlags, bytes);
    if (block != nullptr)
        liveBlocks.fetch_add(1, std::memory_order_relaxed);
    else
        NoteAllocationFailure(bytes);
    return block;
}

void* GlobalLock(HGLOBAL block) {
    if (detail::ShouldFail(testing::KernelOp::Lock)) {
        NoteFailure(GRAFIO_ERROR_NO_MEMORY, "cannot lock a block");
        return nullptr;
    }
    if (block == nullptr) return nullptr;
    void* bytes = ::GlobalLock(block);
    if (bytes != nullptr) outstandingLocks.fetch_add(1, std::memory_order_relaxed);
    return bytes;
}

bool GlobalUnlock(HGLOBAL block) {
    if (block == nullptr || LockCount(block) == 0) return false;
    const bool stillLocked = ::GlobalUnlock(block) != 0;
    outstandingLocks.fetch_sub(1, std::memory_order_relaxed);
    return stillLocked;
}

HGLOBAL GlobalFree(HGLOBAL block) {
    if (block == nullptr) return nullptr;
    const uint32_t locks = LockCount(block);
    HGLOBAL left = ::GlobalFree(block);
    if (left != nullptr) return left;  // not a live block: nothing happened
    liveBlocks.fetch_sub(1, std::memory_order_relaxed);
    outstandingLocks.fetch_sub(locks, std::memory_order_relaxed);
    return nullptr;
}

uint32_t GlobalSize(HGLOBAL block) {
    if (block == nullptr) return 0;
    const SIZE_T size = ::GlobalSize(block);
    // Blocks are allocated with 32-bit sizes; kernel32 may round up.
    return size > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(size);
}

namespace detail {

void CountBlocks(uint32_t& live, uint32_t& locks) {
    live = liveBlocks.load(std::memory_order_relaxed);
    locks = outstandingLocks.load(std::memory_order_relaxed);
}

}  // namespace detail
}  // namespace grafio
