#include "platform/kernel_testing_hooks.h"

#include <atomic>

#include "platform/failure.h"

namespace grafio {
namespace {

constexpr int kOpCount = 3;

// Countdown per op: 0 is off, 1 means the next call fails.
std::atomic<uint32_t> countdown[kOpCount];
std::atomic<uint32_t> fired{0};
std::atomic<uint32_t> allocationLimit{0};
std::atomic<uint32_t> allocationCalls{0};
std::atomic<uint32_t> largestRequest{0};

int Index(testing::KernelOp op) { return static_cast<int>(op); }

}  // namespace

namespace detail {

bool ShouldFail(testing::KernelOp op) {
    std::atomic<uint32_t>& slot = countdown[Index(op)];
    uint32_t left = slot.load(std::memory_order_relaxed);
    while (left != 0) {
        if (slot.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            if (left == 1) {
                fired.fetch_add(1, std::memory_order_relaxed);
                return true;
            }
            return false;
        }
    }
    return false;
}

bool AboveAllocationLimit(uint32_t bytes) {
    uint32_t limit = allocationLimit.load(std::memory_order_relaxed);
    return limit != 0 && bytes > limit;
}

void RecordAllocation(uint32_t bytes) {
    allocationCalls.fetch_add(1, std::memory_order_relaxed);
    uint32_t largest = largestRequest.load(std::memory_order_relaxed);
    while (bytes > largest && !largestRequest.compare_exchange_weak(largest, bytes, std::memory_order_relaxed)) {
    }
}

bool RefuseAllocation(uint32_t bytes) {
    RecordAllocation(bytes);
    if (!ShouldFail(testing::KernelOp::Alloc) && !AboveAllocationLimit(bytes)) return false;
    NoteAllocationFailure(bytes);
    return true;
}

}  // namespace detail

namespace testing {

AllocationRecord CurrentAllocationRecord() {
    return AllocationRecord{allocationCalls.load(std::memory_order_relaxed),
                            largestRequest.load(std::memory_order_relaxed)};
}

void ResetAllocationRecord() {
    allocationCalls.store(0, std::memory_order_relaxed);
    largestRequest.store(0, std::memory_order_relaxed);
}

void FailNthCall(KernelOp op, uint32_t n) { countdown[Index(op)].store(n, std::memory_order_relaxed); }

uint32_t FaultsFired() { return fired.load(std::memory_order_relaxed); }

void ResetFaults() {
    for (auto& slot : countdown) slot.store(0, std::memory_order_relaxed);
    fired.store(0, std::memory_order_relaxed);
}

void SetAllocationLimit(uint32_t bytes) { allocationLimit.store(bytes, std::memory_order_relaxed); }

}  // namespace testing
}  // namespace grafio

namespace grafio {

testing::KernelCounts testing::CurrentKernelCounts() {
    KernelCounts counts{};
    detail::CountBlocks(counts.liveBlocks, counts.outstandingLocks);
    counts.openFiles = detail::CountOpenFiles();
    return counts;
}

}  // namespace grafio
