#include "pcx/pcx_planes.h"

#include <cstddef>
#include <cstring>

#include "pcx/pcx_simd.h"

namespace grafio {
namespace {

constexpr uint32_t kMaxPlanes = 4;

// bytes[n][v] is what byte v of plane n contributes to its four DIB bytes:
// the plane byte's bits 7 and 6 go to bit n + 4 and bit n of the first
// one, bits 5 and 4 to the second, and so on.
struct PlaneExpansion {
    uint8_t bytes[kMaxPlanes][256][4];
};

constexpr PlaneExpansion MakePlaneExpansion() {
    PlaneExpansion table{};
    for (uint32_t plane = 0; plane < kMaxPlanes; ++plane) {
        for (uint32_t value = 0; value < 256; ++value) {
            for (uint32_t i = 0; i < 4; ++i) {
                uint32_t byte = 0;
                if (value & (0x80u >> (2 * i))) byte |= 0x10u << plane;
                if (value & (0x40u >> (2 * i))) byte |= 0x01u << plane;
                table.bytes[plane][value][i] = static_cast<uint8_t>(byte);
            }
        }
    }
    return table;
}

constexpr PlaneExpansion kPlaneExpansion = MakePlaneExpansion();

inline uint32_t Expanded(uint32_t plane, uint8_t value) {
    uint32_t bits;
    std::memcpy(&bits, kPlaneExpansion.bytes[plane][value], sizeof bits);
    return bits;
}

template <uint32_t kPlanes>
void MergeGroups(const uint8_t* line, uint32_t planeStride, uint32_t groups, uint8_t* row) {
    for (uint32_t b = 0; b < groups; ++b) {
        uint32_t pixels = 0;
        for (uint32_t plane = 0; plane < kPlanes; ++plane)
            pixels |= Expanded(plane, line[size_t{plane} * planeStride + b]);
        std::memcpy(row + 4 * size_t{b}, &pixels, sizeof pixels);
    }
}

}  // namespace

void PcxMergePlanesScalar(const uint8_t* line, uint32_t planeStride, uint32_t planes, uint32_t groups, uint8_t* row) {
    switch (planes) {
        case 2: MergeGroups<2>(line, planeStride, groups, row); break;
        case 3: MergeGroups<3>(line, planeStride, groups, row); break;
        default: MergeGroups<4>(line, planeStride, groups, row); break;
    }
}

PcxPlaneMerger PcxFastestPlaneMerger() { return PcxSsse3Supported() ? PcxMergePlanesSsse3 : PcxMergePlanesScalar; }

}  // namespace grafio
