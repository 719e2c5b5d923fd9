#include "pcx/pcx_widen.h"

#include <cstring>

namespace grafio {
namespace {

// bytes[v] is what packed byte v widens to.
struct WideningTable {
    uint8_t bytes[256][2];
};

constexpr WideningTable MakeWideningTable() {
    WideningTable table{};
    for (uint32_t value = 0; value < 256; ++value) {
        for (uint32_t half = 0; half < 2; ++half) {
            const uint32_t pixels = (value >> (4 - 4 * half)) & 0x0F;  // two 2-bit pixels
            table.bytes[value][half] = static_cast<uint8_t>(((pixels >> 2) << 4) | (pixels & 3));
        }
    }
    return table;
}

constexpr WideningTable kWidening = MakeWideningTable();

}  // namespace

void PcxWidenTwoBitPixels(const uint8_t* packed, uint32_t count, uint8_t* nibbles) {
    for (uint32_t i = 0; i < count; ++i) std::memcpy(nibbles + 2 * size_t{i}, kWidening.bytes[packed[i]], 2);
}

}  // namespace grafio
