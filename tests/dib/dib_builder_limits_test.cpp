// The result block's builder refuses, with its reason and before it
// allocates anything, what does not fit in 32 bits and what is beyond the
// calling thread's limits.
#include <gtest/gtest.h>

#include <string>

#include "dib/dib_builder.h"
#include "platform/kernel_testing.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

class DibBuilderLimits : public test::KernelCheckedTest {};

TEST_F(DibBuilderLimits, SizesBeyond32BitsAreTooLarge) {
    const struct {
        uint32_t width, height;
        uint16_t bits;
        uint32_t colours;
    } cases[] = {
        {65536, 65536, 8, 256},       // exactly 4 GiB of pixels
        {65535, 65535, 32, 16},       // 16 GiB
        {0x80000000u, 1, 1, 2},       // wider than the header's signed field
        {1, 0x80000000u, 1, 2},       // taller
        {0xFFFFFFFFu, 0xFFFFFFFFu, 32, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " x " + std::to_string(c.bits));
        testing::ResetAllocationRecord();
        DibBuilder builder;
        EXPECT_FALSE(builder.Begin(c.width, c.height, c.bits, c.colours));
        EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_TOO_LARGE);
        EXPECT_NE(std::string(grafio_last_error_text()).find("does not fit in a 4 GiB block"), std::string::npos)
            << grafio_last_error_text();
        EXPECT_EQ(testing::CurrentAllocationRecord().calls, 0u);
    }
    // The largest that fits: 65535 x 65535 at 8 bits.
    DibBuilder builder;
    EXPECT_TRUE(builder.Begin(65535, 65535, 8, 256));
}

TEST_F(DibBuilderLimits, LimitsCountPixelsAndTheFinalBlock) {
    // 33 x 3 at 8 bits: stride 36, block 40 + 1024 + 108 = 1172 bytes.
    constexpr uint64_t kPixels = 99, kBlock = 1172;
    const struct {
        uint64_t maxPixels, maxBlockBytes;
        bool accepted;
    } cases[] = {
        {0, 0, true},
        {kPixels, 0, true},        {kPixels + 1, 0, true},       {kPixels - 1, 0, false},
        {0, kBlock, true},         {0, kBlock + 1, true},        {0, kBlock - 1, false},
        {kPixels, kBlock, true},   {kPixels - 1, kBlock, false}, {kPixels, kBlock - 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.maxPixels) + " pixels, " + std::to_string(c.maxBlockBytes) + " bytes");
        grafio_set_limits(c.maxPixels, c.maxBlockBytes);
        testing::ResetAllocationRecord();
        DibBuilder builder;
        const bool begun = builder.Begin(33, 3, 8, 256);
        EXPECT_EQ(begun, c.accepted);
        if (begun) {
            ASSERT_NE(builder.Finish(), nullptr);
            EXPECT_EQ(test::TakeBlock(builder.Release()).size(), kBlock);
        } else {
            EXPECT_EQ(grafio_last_error(), GRAFIO_ERROR_LIMIT);
            EXPECT_EQ(testing::CurrentAllocationRecord().calls, 0u) << "refused before any allocation";
        }
        test::ExpectNothingHeld();
    }
    grafio_set_limits(0, 0);
}

}  // namespace
}  // namespace grafio
