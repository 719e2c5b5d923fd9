#include "fuzz/fuzz_harness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/kernel_testing.h"

namespace grafio::fuzz {

namespace {

test::MemoryFile& Input() {
    static test::MemoryFile* file = new test::MemoryFile;  // lives as long as the process
    return *file;
}

[[noreturn]] void Fail(test::ImageFormat format, size_t size, const std::string& problem) {
    std::fprintf(stderr, "\n*** %s reader, %zu-byte input: %s\n\n", test::FormatName(format), size, problem.c_str());
    std::abort();
}

uint32_t HashBytes(const uint8_t* data, size_t size) {
    uint32_t hash = 2166136261u;  // FNV-1a
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    return hash;
}

// The same input again with one kernel call failing, chosen from the
// input's bytes: the failure paths meet hostile files too. A failed
// allocation or lock gives 0; a failed read may leave a GIF's completed
// rows or a PCX without its trailing palette, never a BMP block.
// Half of them read the bytes from memory, half from the file.
void ReadWithAFault(test::ImageFormat format, const uint8_t* data, size_t size, uint32_t hash) {
    const auto op = static_cast<testing::KernelOp>(hash % 3);
    const uint32_t n = 1 + (hash >> 2) % 4;
    const bool fromMemory = (hash >> 4) % 2 == 0;
    testing::ResetFaults();
    testing::FailNthCall(op, n);
    const GRAFIO_HGLOBAL block =
        fromMemory ? test::ReadImageFromMemory(format, data, size) : test::ReadImage(format, Input().Path());
    const bool fired = testing::FaultsFired() != 0;
    testing::ResetFaults();

    test::CheckOptions options;
    options.refusalIsAFault = false;
    options.readsMayFail = op == testing::KernelOp::Read;
    std::string problem = test::CheckOnlyResultHeld(block);
    const std::string contents = test::CheckAndFreeBlock(format, block, data, size, options, nullptr);
    if (problem.empty()) problem = contents;
    if (problem.empty()) problem = test::CheckNothingHeld();
    if (problem.empty() && fired && block != 0 && (op != testing::KernelOp::Read || format == test::ImageFormat::Bmp))
        problem = "a block although kernel call " + std::to_string(n) + " of kind " +
                  std::to_string(static_cast<int>(op)) + " failed";
    if (!problem.empty()) Fail(format, size, "with a failing kernel call: " + problem);
}

constexpr uint32_t kOneInputIn = 4;  // how many inputs share one read with a fault
constexpr size_t kComparedBytes = 4u << 20;

}  // namespace

void SetUp() {
    testing::SetAllocationLimit(kAllocationCap);
    if (!Input().IsOpen()) std::abort();
}

int ReadOneInput(test::ImageFormat format, const uint8_t* data, size_t size) {
    // A huge block is compared by its size and start: reading it all would
    // page in gigabytes of zeros.
    test::CheckOptions keep;
    keep.keepBlock = true;
    keep.keepAtMost = kComparedBytes;
    const test::ReadOutcome fromFile = test::CheckedRead(format, Input(), data, size, keep);
    if (!fromFile.problem.empty()) Fail(format, size, fromFile.problem);
    const test::ReadOutcome fromMemory = test::CheckedMemoryRead(format, data, size, keep);
    if (!fromMemory.problem.empty()) Fail(format, size, "from memory: " + fromMemory.problem);
    const std::string differs = test::CheckSameOutcome(fromFile, fromMemory);
    if (!differs.empty()) Fail(format, size, differs);
    const uint32_t hash = HashBytes(data, size);
    if (hash % kOneInputIn == 0) ReadWithAFault(format, data, size, hash / kOneInputIn);
    return 0;
}

}  // namespace grafio::fuzz
