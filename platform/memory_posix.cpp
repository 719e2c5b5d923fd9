// Global memory blocks as heap allocations behind 16-bit handles. Blocks
// never move, so a lock is just the block's address; the lock count is kept
// so that tests can see an unmatched lock.
//
// Large blocks (big images) are mapped directly instead, aligned for and
// hinted towards transparent huge pages: a 48 MiB bitmap then costs a couple
// of dozen page faults rather than twelve thousand, and the kernel's pages
// come zeroed, so GMEM_ZEROINIT is free. The last large mapping freed is
// kept for the next block that is filled without zeroing (a BMP file read
// whole), so that a host reading image after image faults its pages in
// once. Under AddressSanitizer every block stays on the heap, where the
// sanitizer guards its bounds, and a block not asked zeroed starts out
// filled with one byte, the same in every run; under emscripten blocks stay
// on the heap too (see kMapLargeBlocks).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/failure.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/kernel_testing_hooks.h"

namespace grafio {
namespace {

struct Block {
    uint8_t* data;  // null for a zero-byte block
    void* heap;     // what to free when the block came from the heap
    uint32_t size;
    uint32_t locks;
    bool mapped;         // from MapLarge, not the heap
    uintptr_t capacity;  // the mapping's length, when mapped
};

// Under AddressSanitizer every block is exactly its own heap allocation, so
// that the sanitizer guards its bounds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Large blocks are mapped unless sanitized, and never under emscripten,
// whose mmap cannot give back part of a mapping as MapLarge does.
#if defined(__EMSCRIPTEN__)
constexpr bool kMapLargeBlocks = false;
#else
constexpr bool kMapLargeBlocks = !kSanitized;
#endif

// glibc maps requests above 32 MiB anew every time, with small pages, and
// from a few MiB up it often does the same (its threshold for that moves
// with what was freed before). From 8 MiB the blocks are ours to map.
constexpr uint32_t kLargeBlock = 8u << 20;

// Heap blocks start on a cache line, and blocks of 64 KiB or more on a
// page. Where a read lands matters: the kernel copies into a buffer
// markedly slower when the buffer sits from a few to a few hundred bytes
// past the file position modulo 4 KiB (loads alias the stores just made:
// 64 bytes past is 10-30% slower, a few bytes up to twenty times), and
// plain malloc, or a cache-line boundary, often puts a BMP body read from
// offset 14 there. On a page, the body lands 14 bytes before its file
// position modulo 4 KiB, where copies run at full speed. Small blocks are
// not worth a page of padding.
constexpr uintptr_t kBlockAlignment = 64;
constexpr uintptr_t kLargeBlockAlignment = 4096;
constexpr uint32_t kPageAlignedBlock = 64u << 10;
// What malloc and calloc guarantee: 16 with glibc on x86-64, but only 8
// under emscripten, where assuming 16 would put the block's end past the
// slack.
constexpr uintptr_t kMallocAlignment = alignof(std::max_align_t);

// What a block not asked zeroed holds under the sanitizers.
constexpr uint8_t kUnwrittenByte = 0xCD;

// A heap block of `bytes` on a cache line or a page: from malloc, or calloc
// for a zeroed block, over-allocated to reach the boundary. Not from
// posix_memalign: in a process that allocates other sizes in between,
// glibc kept mapping fresh pages for its large chunks (and faulting every
// one of them in on each call) where it reuses those malloc gives back.
// calloc leaves fresh pages untouched, so a tiny file announcing a huge
// image costs no memory until rows arrive. Under the sanitizers a block is
// exactly its own allocation, so that they guard its bounds.
bool AllocateOnHeap(uint16_t flags, uint32_t bytes, Block& block) {
    const uintptr_t alignment = bytes >= kPageAlignedBlock ? kLargeBlockAlignment : kBlockAlignment;
    if (kSanitized) {
        if (::posix_memalign(&block.heap, alignment, bytes) != 0) return false;
        block.data = static_cast<uint8_t*>(block.heap);
        // Filled when not zeroed, so that tests see any byte a reader leaves unwritten.
        std::memset(block.data, (flags & GMEM_ZEROINIT) ? 0 : kUnwrittenByte, bytes);
        return true;
    }
    const size_t slack = alignment - kMallocAlignment;
    if (size_t{bytes} + slack < slack) return false;  // wraps only in a 32-bit size_t
    block.heap = (flags & GMEM_ZEROINIT) ? std::calloc(size_t{bytes} + slack, 1) : std::malloc(size_t{bytes} + slack);
    if (block.heap == nullptr) return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(block.heap);
    block.data = static_cast<uint8_t*>(block.heap) + (alignment - address % alignment) % alignment;
    return true;
}
constexpr uintptr_t kHugePage = 2u << 20;

uintptr_t PageRound(uintptr_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

// A zeroed mapping of `bytes` starting on a huge-page boundary, or null.
// Over-map by one huge page, then give back the unaligned head and the tail.
uint8_t* MapLarge(uint32_t bytes) {
    const uintptr_t length = PageRound(bytes);
    void* raw = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) return nullptr;
    auto* base = static_cast<uint8_t*>(raw);
    const uintptr_t head = (kHugePage - reinterpret_cast<uintptr_t>(raw) % kHugePage) % kHugePage;
    uint8_t* start = base + head;
    if (head != 0) ::munmap(base, head);
    if (head != kHugePage) ::munmap(start + length, kHugePage - head);
#ifdef MADV_HUGEPAGE
    ::madvise(start, length, MADV_HUGEPAGE);  // only a hint
#endif
    return start;
}

// The last large mapping freed, while no block holds it. Its pages are
// given back to the kernel lazily (MADV_FREE): they stay the process's
// until memory runs short, and a write takes them back at no cost.
struct Spare {
    std::mutex lock;
    uint8_t* data = nullptr;
    uintptr_t length = 0;
};

// Constant-initialised, so that it is there for a block freed at any time.
Spare theSpare;

Spare& TheSpare() { return theSpare; }

// The spare mapping for `bytes` not to be zeroed, when it is large enough
// and not more than twice that.
uint8_t* TakeSpare(uint32_t bytes, uintptr_t& capacity) {
    Spare& spare = TheSpare();
    const std::lock_guard<std::mutex> hold(spare.lock);
    const uintptr_t length = PageRound(bytes);
    if (spare.data == nullptr || spare.length < length || spare.length / 2 > length) return nullptr;
    uint8_t* data = spare.data;
    capacity = spare.length;
    spare.data = nullptr;
    spare.length = 0;
    return data;
}

// Keeps a freed mapping as the spare, or unmaps it (or the spare it
// replaces, the smaller of the two).
void GiveSpare(uint8_t* data, uintptr_t length) {
    Spare& spare = TheSpare();
    {
        const std::lock_guard<std::mutex> hold(spare.lock);
        if (spare.length < length) {
            std::swap(spare.data, data);
            std::swap(spare.length, length);
#ifdef MADV_FREE
            ::madvise(spare.data, spare.length, MADV_FREE);
#endif
        }
    }
    if (data != nullptr) ::munmap(data, length);
}

void Release(const Block& block) {
    if (block.mapped)
        GiveSpare(block.data, block.capacity);
    else
        std::free(block.heap);
}

constexpr uint32_t kMaxBlocks = 65535;

detail::SharedHandleTable<Block>& Table() {
    static detail::SharedHandleTable<Block> table(kMaxBlocks);
    return table;
}

}  // namespace

HGLOBAL GlobalAlloc(uint16_t flags, uint32_t bytes) {
    if (detail::RefuseAllocation(bytes)) return 0;
    Block block{nullptr, nullptr, bytes, 0, false, 0};
    if (kMapLargeBlocks && bytes >= kLargeBlock) {
        if (!(flags & GMEM_ZEROINIT)) block.data = TakeSpare(bytes, block.capacity);
        if (block.data == nullptr) {
            block.data = MapLarge(bytes);
            block.capacity = PageRound(bytes);
        }
        block.mapped = block.data != nullptr;
    }
    if (bytes != 0 && block.data == nullptr && !AllocateOnHeap(flags, bytes, block)) {
        NoteAllocationFailure(bytes);
        return 0;
    }
    const uint32_t handle = Table().Insert(block);
    if (handle == 0) {
        Release(block);
        NoteFailure(GRAFIO_ERROR_NO_MEMORY, "no block handle is free");
    }
    return static_cast<HGLOBAL>(handle);
}

void* GlobalLock(HGLOBAL block) {
    if (detail::ShouldFail(testing::KernelOp::Lock)) {
        NoteFailure(GRAFIO_ERROR_NO_MEMORY, "cannot lock a block");
        return nullptr;
    }
    return Table().Visit(block, [](Block* entry) -> void* {
        if (entry == nullptr || entry->data == nullptr) return nullptr;
        ++entry->locks;
        return entry->data;
    });
}

bool GlobalUnlock(HGLOBAL block) {
    return Table().Visit(block, [](Block* entry) {
        if (entry == nullptr || entry->locks == 0) return false;
        --entry->locks;
        return entry->locks != 0;
    });
}

HGLOBAL GlobalFree(HGLOBAL block) {
    const std::optional<Block> taken = Table().Remove(block);
    if (!taken) return block;
    Release(*taken);
    return 0;
}

uint32_t GlobalSize(HGLOBAL block) {
    return Table().Visit(block, [](const Block* entry) { return entry == nullptr ? 0u : entry->size; });
}

namespace detail {

void CountBlocks(uint32_t& live, uint32_t& locks) {
    uint32_t count = 0, held = 0;
    Table().ForEachLive([&](const Block& entry) {
        ++count;
        held += entry.locks;
    });
    live = count;
    locks = held;
}

}  // namespace detail
}  // namespace grafio
