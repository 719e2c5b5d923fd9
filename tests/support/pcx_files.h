// The tests' PCX encoder: the header fields by name, and image data either
// written packet by packet or run-length encoded from the decoded scan
// lines. Free of any test framework (the fixture writer uses it too).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "tests/support/bytes.h"

namespace grafio::test::pcx {

// The 128-byte header, field by field, with values a plain 8-bit file has.
struct PcxFields {
    uint8_t manufacturer = 10;
    uint8_t version = 5;
    uint8_t encoding = 1;
    uint8_t bitsPerPixel = 8;
    int16_t xMin = 0, yMin = 0;
    int16_t xMax = 0, yMax = 0;  // inclusive
    std::array<uint8_t, 48> colourMap{};
    uint8_t planes = 1;
    int16_t bytesPerLine = 2;
};

// A header for a width x height image of the given layout.
inline PcxFields Shape(uint8_t bitsPerPixel, uint8_t planes, int width, int height, int bytesPerLine) {
    PcxFields fields;
    fields.bitsPerPixel = bitsPerPixel;
    fields.planes = planes;
    fields.xMax = static_cast<int16_t>(width - 1);
    fields.yMax = static_cast<int16_t>(height - 1);
    fields.bytesPerLine = static_cast<int16_t>(bytesPerLine);
    return fields;
}

inline Bytes HeaderBytes(const PcxFields& f) {
    ByteWriter out;
    out.u8(f.manufacturer).u8(f.version).u8(f.encoding).u8(f.bitsPerPixel);
    out.u16(static_cast<uint16_t>(f.xMin)).u16(static_cast<uint16_t>(f.yMin));
    out.u16(static_cast<uint16_t>(f.xMax)).u16(static_cast<uint16_t>(f.yMax));
    out.u16(72).u16(72);  // resolution, never read
    out.raw(Bytes(f.colourMap.begin(), f.colourMap.end()));
    out.u8(0).u8(f.planes).u16(static_cast<uint16_t>(f.bytesPerLine));
    out.u16(1);  // palette type, never read
    out.fill(128 - out.size(), 0);
    return out.bytes();
}

// Choices an encoder may legally make in its packets; each may be left
// out, and is then not taken.
struct PacketVariation {
    std::function<int()> emptyRun;           // a value for an empty run before the next packet, or -1
    std::function<size_t(size_t)> splitRun;  // how much of a run of 2 or more to write in this packet
    std::function<bool()> literalAsRun;      // whether a byte below 0xC0 is written as a run of one
    size_t lineLength = 0;  // when set, no run crosses a scan line of this many bytes, as most encoders write them
};

// Packets for `decoded`: runs of up to 63 equal bytes become a count byte
// and the value; single bytes below 0xC0 stand for themselves, others are
// written as a run of one; `vary` may change that as encoders do.
inline Bytes RunLengthEncode(const Bytes& decoded, const PacketVariation& vary = {}) {
    Bytes out;
    for (size_t i = 0; i < decoded.size();) {
        if (vary.emptyRun) {
            const int value = vary.emptyRun();
            if (value >= 0) out.insert(out.end(), {0xC0, static_cast<uint8_t>(value)});
        }
        const size_t end = vary.lineLength != 0 ? std::min(decoded.size(), (i / vary.lineLength + 1) * vary.lineLength)
                                                : decoded.size();
        size_t run = 1;
        while (i + run < end && decoded[i + run] == decoded[i] && run < 63) ++run;
        if (run > 1 && vary.splitRun) run = vary.splitRun(run);
        if (run == 1 && decoded[i] < 0xC0 && !(vary.literalAsRun && vary.literalAsRun())) {
            out.push_back(decoded[i]);
        } else {
            out.push_back(static_cast<uint8_t>(0xC0 | run));
            out.push_back(decoded[i]);
        }
        i += run;
    }
    return out;
}

// The header, the packets, then whatever follows the image data.
inline Bytes PcxFile(const PcxFields& fields, const Bytes& packets, const Bytes& trailer = {}) {
    return ByteWriter().raw(HeaderBytes(fields)).raw(packets).raw(trailer).bytes();
}

// A trailing 256-colour block: the marker 12 and 256 triples.
inline Bytes TrailingBlock(const std::array<uint8_t, 768>& triples) {
    return ByteWriter().u8(12).raw(Bytes(triples.begin(), triples.end())).bytes();
}

}  // namespace grafio::test::pcx
