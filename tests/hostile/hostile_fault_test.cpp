// Kernel failures at every point a reader reaches: for one small file of
// each layout, the 1st, 2nd, ... allocation, lock and read fail in turn
// until the call no longer gets that far. A failed allocation or lock gives
// 0; a failed read gives 0 or, where the reader keeps what it has (a GIF's
// completed rows, a PCX without its trailing palette), a block that keeps
// the rules. Nothing is left held either way.
#include <gtest/gtest.h>

#include <map>

#include "tests/support/block_invariants.h"
#include "tests/support/hostile_inputs.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;
using test::ImageFormat;
using testing::KernelOp;

constexpr size_t kSmallFile = 4096;
constexpr uint32_t kMostCallsOfOneOp = 10000;  // far above what a small file needs

const char* OpName(KernelOp op) {
    switch (op) {
        case KernelOp::Alloc: return "allocation";
        case KernelOp::Lock: return "lock";
        case KernelOp::Read: return "read";
    }
    return "?";
}

// What sets a file's path through its reader apart: bit depth and colour
// count of the result, plus planes and palette version for PCX, and the
// info-header kind for BMP. Generated files stand for their own layout.
std::string LayoutKey(ImageFormat format, const test::HostileInput& file, const Bytes& block) {
    if (file.name.rfind("generated/", 0) == 0) return file.name;
    if (format == ImageFormat::Bmp) return "bmp header " + std::to_string(block[0]);
    const auto le16 = [&](size_t at) { return block[at] | block[at + 1] << 8; };
    std::string key = "bits " + std::to_string(le16(14)) + " colours " + std::to_string(le16(32));
    if (format == ImageFormat::Pcx)
        key += " planes " + std::to_string(file.bytes[65]) + " version " + std::to_string(file.bytes[1]);
    return key;
}

class HostileFaults : public test::KernelCheckedTest, public ::testing::WithParamInterface<ImageFormat> {};

TEST_P(HostileFaults, EveryFailingKernelCallGivesZeroOrAKeptBlockAndLeavesNothing) {
    const ImageFormat format = GetParam();
    test::MemoryFile input;
    const test::CheckOptions keep{/*keepBlock=*/true};

    // One small readable file per layout.
    std::map<std::string, std::pair<test::HostileInput, Bytes>> representatives;
    for (test::HostileInput& file : test::HostileInputs(format)) {
        if (file.bytes.size() > kSmallFile) continue;
        test::ReadOutcome whole = test::CheckedRead(format, input, file.bytes.data(), file.bytes.size(), keep);
        ASSERT_EQ(whole.problem, "") << file.name;
        if (!whole.gotBlock) continue;
        const std::string key = LayoutKey(format, file, whole.block);
        if (representatives.count(key) == 0) representatives.emplace(key, std::make_pair(file, whole.block));
    }
    ASSERT_FALSE(representatives.empty()) << "no small file of this format gives a block";

    test::CheckOptions underFault = keep;
    underFault.refusalIsAFault = false;
    for (const auto& [key, entry] : representatives) {
        const test::HostileInput& file = entry.first;
        const Bytes& whole = entry.second;
        std::string property = key;
        for (char& c : property) c = c == ' ' || c == '/' ? '_' : c;
        RecordProperty(property, file.name);
        for (KernelOp op : {KernelOp::Alloc, KernelOp::Lock, KernelOp::Read}) {
            for (uint32_t n = 1; n <= kMostCallsOfOneOp; ++n) {
                const std::string what = file.name + ", " + OpName(op) + " " + std::to_string(n) + " failing";
                underFault.readsMayFail = op == KernelOp::Read;
                testing::ResetFaults();
                testing::FailNthCall(op, n);
                ASSERT_TRUE(input.Assign(file.bytes.data(), file.bytes.size()));
                const GRAFIO_HGLOBAL block = test::ReadImage(format, input.Path());
                const bool fired = testing::FaultsFired() != 0;
                testing::ResetFaults();

                std::string problem = test::CheckOnlyResultHeld(block);
                Bytes got;
                const std::string contents =
                    test::CheckAndFreeBlock(format, block, file.bytes.data(), file.bytes.size(), underFault, &got);
                if (problem.empty()) problem = contents;
                if (problem.empty()) problem = test::CheckNothingHeld();
                ASSERT_EQ(problem, "") << what;

                if (!fired) {
                    // The call no longer reaches an n-th call of this kind.
                    EXPECT_TRUE(got == whole) << what << ": without a fault the block differs";
                    break;
                }
                if (op != KernelOp::Read) {
                    EXPECT_EQ(block, 0) << what;
                } else if (block != 0) {
                    EXPECT_NE(format, ImageFormat::Bmp) << what << ": a BMP block from a failed read";
                    EXPECT_EQ(test::CheckDamagedAgainstWhole(format, got, whole), "") << what;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllReaders, HostileFaults, ::testing::ValuesIn(test::kImageFormats), test::FormatTestName);

}  // namespace
}  // namespace grafio
