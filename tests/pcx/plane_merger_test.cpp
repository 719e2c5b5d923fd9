// The plane mergers (the plain one and the SSSE3 one, where the processor
// has it) against the bit-by-bit definition, one line at a time: every
// plane count, line lengths about a 16-byte step, planes further apart
// than the bytes merged, and nothing written past the row.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pcx/pcx_planes.h"
#include "pcx/pcx_simd.h"
#include "tests/support/test_support.h"

namespace grafio {
namespace {

using test::Bytes;

struct NamedMerger {
    const char* name;
    PcxPlaneMerger merge;
};

std::vector<NamedMerger> MergersHere() {
    std::vector<NamedMerger> mergers = {{"plain", PcxMergePlanesScalar}};
    if (PcxSsse3Supported()) mergers.push_back({"ssse3", PcxMergePlanesSsse3});
    return mergers;
}

TEST(PcxPlaneMerger, EachPixelGathersItsBitFromEveryPlane) {
    test::SeededRandom random(41);
    constexpr uint8_t kUntouched = 0xA5;
    for (const NamedMerger& merger : MergersHere()) {
        for (uint32_t planes = 2; planes <= 4; ++planes) {
            for (uint32_t groups = 0; groups <= 70; ++groups) {
                const uint32_t planeStride = groups + random.Below(3) * random.Below(9);
                Bytes line(size_t{planes} * planeStride + 1);
                for (uint8_t& byte : line) byte = random.Byte();
                Bytes row(4 * size_t{groups} + 16, kUntouched);
                merger.merge(line.data(), planeStride, planes, groups, row.data());

                const std::string what = std::string(merger.name) + ", " + std::to_string(planes) + " planes, " +
                                         std::to_string(groups) + " bytes each";
                uint32_t wrong = 0;
                for (uint32_t x = 0; x < 8 * groups; ++x) {
                    uint32_t index = 0;
                    for (uint32_t n = 0; n < planes; ++n)
                        index |= ((line[n * planeStride + x / 8] >> (7 - x % 8)) & 1u) << n;
                    const uint32_t byte = row[x / 2];
                    wrong += (x % 2 ? byte & 15 : byte >> 4) != index;
                }
                EXPECT_EQ(wrong, 0u) << what << ": pixels with another index";
                for (size_t i = 4 * size_t{groups}; i < row.size(); ++i)
                    ASSERT_EQ(row[i], kUntouched) << what << ": byte " << i << " written, past the row";
            }
        }
    }
}

}  // namespace
}  // namespace grafio
