// Fields stored least significant byte first, as GIF, PCX and BMP headers
// store them, read in place whatever the machine's own byte order.
#pragma once

#include <cstdint>

namespace grafio {

inline uint16_t ReadLe16(const uint8_t* bytes) { return static_cast<uint16_t>(bytes[0] | bytes[1] << 8); }

inline uint32_t ReadLe32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

}  // namespace grafio
