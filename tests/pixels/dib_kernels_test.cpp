// The renderer's row loops, plain and vector, against pixels worked out
// here one at a time: every width up to past two vector steps, both channel
// orders, every byte arrangement of 32-bit pixels, and guard bytes after
// the row that no loop may touch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "pixels/dib_kernels.h"
#include "tests/support/bytes.h"

namespace grafio {
namespace {

using test::SeededRandom;

constexpr uint32_t kMaxWidth = 70;
constexpr size_t kGuard = 64;
constexpr uint8_t kFill = 0xA7;

// Runs `body` with the plain loops, then with the vector ones when this
// processor has them.
template <class Body>
void ForEachKernelSet(Body body) {
    DibUsePlainKernels(true);
    EXPECT_FALSE(DibVectorKernels());
    body("plain");
    DibUsePlainKernels(false);
    if (DibVectorKernels()) body("vector");
}

std::vector<uint8_t> RandomBytes(SeededRandom& random, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) byte = random.Byte();
    return bytes;
}

// An output row with guard bytes after it; the check that they are intact.
struct OutputRow {
    explicit OutputRow(uint32_t width) : bytes(4 * size_t{width} + kGuard, kFill), width(width) {}
    uint8_t* data() { return bytes.data(); }
    void ExpectGuardIntact() const {
        for (size_t i = 4 * size_t{width}; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], kFill) << "written past the row";
    }
    std::vector<uint8_t> Pixels() const { return {bytes.begin(), bytes.begin() + 4 * static_cast<long>(width)}; }
    std::vector<uint8_t> bytes;
    uint32_t width;
};

TEST(DibKernels, BgrRowsBecomeOpaquePixelsInEitherOrder) {
    ForEachKernelSet([](const char* set) {
        SeededRandom random(24);
        for (uint32_t width = 0; width <= kMaxWidth; ++width) {
            for (bool bgra : {false, true}) {
                SCOPED_TRACE(std::string(set) + " width " + std::to_string(width) + (bgra ? " BGRA" : " RGBA"));
                // The input ends exactly at the last pixel: no loop may read on.
                const std::vector<uint8_t> in = RandomBytes(random, 3 * size_t{width});
                OutputRow out(width);
                DibRowBgr(in.data(), out.data(), width, bgra);
                std::vector<uint8_t> expected;
                for (uint32_t x = 0; x < width; ++x) {
                    const uint8_t b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
                    for (uint8_t byte : {bgra ? b : r, g, bgra ? r : b, uint8_t{255}}) expected.push_back(byte);
                }
                ASSERT_EQ(out.Pixels(), expected);
                out.ExpectGuardIntact();
            }
        }
    });
}

TEST(DibKernels, IndicesGoThroughTheTable) {
    ForEachKernelSet([](const char* set) {
        SeededRandom random(8);
        uint32_t palette[256];
        for (uint32_t& entry : palette) entry = random.Next() * 2654435761u;
        for (uint32_t width = 0; width <= kMaxWidth; ++width) {
            SCOPED_TRACE(std::string(set) + " width " + std::to_string(width));
            const std::vector<uint8_t> in = RandomBytes(random, width);
            OutputRow out(width);
            DibRowIndices(in.data(), out.data(), width, palette);
            std::vector<uint8_t> expected(4 * size_t{width});
            for (uint32_t x = 0; x < width; ++x) std::memcpy(&expected[4 * x], &palette[in[x]], 4);
            ASSERT_EQ(out.Pixels(), expected);
            out.ExpectGuardIntact();
        }
    });
}

TEST(DibKernels, WholeByteChannelsMoveToTheirPlacesAndReportAlpha) {
    struct Case {
        const char* name;
        ByteShuffle shuffle;
    };
    // Output bytes from input bytes; -1 is none. The fill is an output
    // pixel as stored (0xFF000000: alpha, on this little-endian machine).
    const Case cases[] = {
        {"BGRX to RGBA", {{2, 1, 0, -1}, 0xFF000000u, -1}},
        {"BGRX to BGRA", {{0, 1, 2, -1}, 0xFF000000u, -1}},
        {"BGRA with alpha", {{2, 1, 0, 3}, 0, 3}},
        {"XRGB, alpha in byte 0", {{1, 2, 3, 0}, 0, 0}},
        {"a missing green", {{3, -1, 1, -1}, 0xFF000000u, -1}},
    };
    ForEachKernelSet([&](const char* set) {
        SeededRandom random(32);
        for (const Case& c : cases) {
            for (uint32_t width = 0; width <= kMaxWidth; ++width) {
                SCOPED_TRACE(std::string(set) + " " + c.name + " width " + std::to_string(width));
                std::vector<uint8_t> in = RandomBytes(random, 4 * size_t{width});
                // Now and then all alpha bytes 0, to see a zero OR.
                if (c.shuffle.alphaByte >= 0 && width % 5 == 0)
                    for (uint32_t x = 0; x < width; ++x) in[4 * x + c.shuffle.alphaByte] = 0;
                OutputRow out(width);
                const uint32_t alphas = DibRowBytes32(in.data(), out.data(), width, c.shuffle);
                std::vector<uint8_t> expected;
                uint32_t expectedAlphas = 0;
                uint8_t fill[4];
                std::memcpy(fill, &c.shuffle.fill, 4);
                for (uint32_t x = 0; x < width; ++x) {
                    for (int i = 0; i < 4; ++i) {
                        const int from = c.shuffle.from[i];
                        expected.push_back(static_cast<uint8_t>((from >= 0 ? in[4 * x + from] : 0) | fill[i]));
                    }
                    if (c.shuffle.alphaByte >= 0) expectedAlphas |= in[4 * x + c.shuffle.alphaByte];
                }
                ASSERT_EQ(out.Pixels(), expected);
                ASSERT_EQ(alphas, expectedAlphas);
                out.ExpectGuardIntact();
            }
        }
    });
}

TEST(DibKernels, FillsStoreExactlyTheirCount) {
    ForEachKernelSet([](const char* set) {
        for (uint32_t count = 0; count <= kMaxWidth; ++count) {
            SCOPED_TRACE(std::string(set) + " count " + std::to_string(count));
            OutputRow out(count);
            DibRowFill(out.data(), count, 0x11223344u);
            for (uint32_t x = 0; x < count; ++x) {
                uint32_t pixel;
                std::memcpy(&pixel, out.data() + 4 * x, 4);
                ASSERT_EQ(pixel, 0x11223344u);
            }
            out.ExpectGuardIntact();
        }
    });
}

}  // namespace
}  // namespace grafio
