// Test-only view of the kernel services: what is still held, and a switch
// that makes one chosen call fail. Not part of the public interface, but
// compiled into every build on purpose: the tests and fuzzers then run the
// very objects that ship, and the price is a relaxed atomic load per lock
// and read and two or three atomic operations per allocation (a reader
// makes two or three), which no benchmark can see beside the call itself.
// Nothing outside tests and fuzzers sets a switch.
#pragma once

#include <cstdint>

namespace grafio::testing {

struct KernelCounts {
    uint32_t liveBlocks;        // blocks allocated and not yet freed
    uint32_t outstandingLocks;  // locks not yet matched by an unlock
    uint32_t openFiles;         // handles opened and not yet closed
};

KernelCounts CurrentKernelCounts();

enum class KernelOp { Alloc, Lock, Read };

// Makes the nth call of `op` from now on (1 = the next one) fail the way a
// real failure does; 0 turns it off. One switch per op.
void FailNthCall(KernelOp op, uint32_t n);

// How many injected failures have fired since the last ResetFaults.
uint32_t FaultsFired();

// Turns every switch off and clears FaultsFired.
void ResetFaults();

// Every GlobalAlloc call since the last ResetAllocationRecord, granted or
// not: how many, and the largest size asked for. Shows that a reader
// refused an image before it asked for its block.
struct AllocationRecord {
    uint32_t calls;
    uint32_t largestRequest;
};
AllocationRecord CurrentAllocationRecord();
void ResetAllocationRecord();

// Allocations larger than `bytes` fail as a real failed allocation does; 0
// removes the cap. Lets fuzzers keep their memory limit for real faults.
void SetAllocationLimit(uint32_t bytes);

}  // namespace grafio::testing
