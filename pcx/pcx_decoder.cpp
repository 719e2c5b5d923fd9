#include "pcx/pcx_decoder.h"

#include <algorithm>
#include <cstring>

#include "pcx/pcx_planes.h"
#include "pcx/pcx_simd.h"
#include "pcx/pcx_widen.h"
#include "platform/failure.h"
#include "platform/kernel_guards.h"

namespace grafio {
namespace {

constexpr int32_t kImageDataOffset = static_cast<int32_t>(kPcxHeaderSize);

// The ways a run of one value, lying within one plane of one scan line,
// goes into its DIB row. Each bounds every store by the stride; bytes
// placed at or beyond it are the fill of a scan line past the image width
// and are dropped. kUsesRowDecoder says whether the store takes whole rows
// from a row decoder between packets; FinishScanLine runs once the last
// byte of a scan line is placed.

struct ByteForByteStore {
    static constexpr bool kUsesRowDecoder = true;
    uint32_t stride;
    PcxRowDecoder rowDecoder;

    // Lets the row decoder decode what it can straight from the read buffer,
    // within the stored part of the row and short of the scan line's last
    // byte: the packet that ends a scan line is left to the packet loop,
    // which moves on to the next one. Returns how many bytes were decoded.
    uint32_t DecodeWithinRow(PcxPacketSource& source, uint8_t* row, uint32_t column, uint32_t bytesPerLine) const {
        const uint32_t limit = std::min(bytesPerLine - 1, stride);
        const PcxRowProgress progress =
            rowDecoder(source.buffer + source.next, source.buffer + source.held, row, column, limit);
        source.next = static_cast<uint32_t>(progress.in - source.buffer);
        return progress.column - column;
    }

    void Place(uint8_t* row, uint32_t /*plane*/, uint32_t column, uint32_t span, uint8_t value) const {
        if (column >= stride) return;
        const uint32_t end = std::min(column + span, stride);
        if (end - column == 1)
            row[column] = value;
        else
            std::memset(row + column, value, end - column);
    }

    void FinishScanLine(uint8_t* /*row*/) const {}
};

// 2 bits in one plane: the scan line's bytes that hold pixels are decoded
// byte for byte, by the row decoder too, into a line of their own, and
// widened into the DIB row once the scan line is complete.
struct TwoBitWidenedStore {
    static constexpr bool kUsesRowDecoder = true;
    ByteForByteStore line;  // its stride: the packed line's size, planeBytes
    uint8_t* packed;
    uint32_t widened;  // packed bytes that the DIB row holds when widened

    uint32_t DecodeWithinRow(PcxPacketSource& source, uint8_t* /*row*/, uint32_t column, uint32_t bytesPerLine) const {
        return line.DecodeWithinRow(source, packed, column, bytesPerLine);
    }

    void Place(uint8_t* /*row*/, uint32_t plane, uint32_t column, uint32_t span, uint8_t value) const {
        line.Place(packed, plane, column, span, value);
    }

    void FinishScanLine(uint8_t* row) const { PcxWidenTwoBitPixels(packed, widened, row); }
};

// A store that takes the whole scan line, every plane of it, byte for byte
// (by the row decoder too) into a line of its own; the stores built on it
// turn the complete line into the DIB row.
struct WholeLineStore {
    static constexpr bool kUsesRowDecoder = true;
    ByteForByteStore line;  // its stride: the whole scan line
    uint8_t* decoded;

    uint32_t DecodeWithinRow(PcxPacketSource& source, uint8_t* /*row*/, uint32_t column, uint32_t lineBytes) const {
        return line.DecodeWithinRow(source, decoded, column, lineBytes);
    }

    void Place(uint8_t* /*row*/, uint32_t plane, uint32_t column, uint32_t span, uint8_t value) const {
        line.Place(decoded, plane, column, span, value);
    }
};

// 1 bit in 2, 3 or 4 planes: the planes are merged into 4-bit pixels.
struct PlanarStore : WholeLineStore {
    uint32_t planeStride;  // bytesPerLine
    uint32_t planes;
    uint32_t groups;  // plane bytes that hold pixels: the DIB row is 4 bytes for each
    PcxPlaneMerger mergePlanes;

    void FinishScanLine(uint8_t* row) const { mergePlanes(decoded, planeStride, planes, groups, row); }
};

// 8 bits in 3 or 4 planes: the planes (red, green, blue, fourth) are
// interleaved into the DIB's blue, green, red(, fourth) pixels; plane bytes
// past the width are fill.
struct TrueColourStore : WholeLineStore {
    uint32_t planeStride;  // bytesPerLine, at least the width
    uint32_t planes;
    uint32_t width;

    void FinishScanLine(uint8_t* row) const {
        const uint8_t* const red = decoded;
        const uint8_t* const green = decoded + planeStride;
        const uint8_t* const blue = decoded + 2 * size_t{planeStride};
        if (planes == 3) {
            for (uint32_t x = 0; x < width; ++x, row += 3) {
                row[0] = blue[x];
                row[1] = green[x];
                row[2] = red[x];
            }
            return;
        }
        const uint8_t* const fourth = decoded + 3 * size_t{planeStride};
        for (uint32_t x = 0; x < width; ++x, row += 4) {
            row[0] = blue[x];
            row[1] = green[x];
            row[2] = red[x];
            row[3] = fourth[x];
        }
    }
};

// Where the next decoded byte lands; advanced run by run, so that no byte
// needs a division to find its row and column.
struct ScanCursor {
    // Scan line r, counted from the top: 0 to height; height means the
    // image is complete. rowStart is DIB row height - 1 - r (while r < height).
    uint32_t row;
    uint8_t* rowStart;
    // Within the scan line: plane n (0 to planes - 1), byte b within it
    // (0 to bytesPerLine - 1).
    uint32_t plane;
    uint32_t column;
};

// Why the data ended before the image did: a failed read, or the file's end
// after `row` complete scan lines.
bool NoteEarlyEnd(const PcxPacketSource& source, uint32_t row, uint32_t height) {
    if (source.readFailed)
        NoteFailureUnlessNoted(GRAFIO_ERROR_READ);
    else
        NoteFailureFormat(GRAFIO_ERROR_TRUNCATED, "PCX image data ends after %u of %u scan lines", row, height);
    return false;
}

bool NoteRunPastImage() {
    NoteFailure(GRAFIO_ERROR_CORRUPT, "PCX run-length data reach past the end of the image");
    return false;
}

// How the decoded bytes of a scan line are counted: planes of bytesPerLine
// each, or (where a store takes the whole line at once) one plane of all
// of them.
struct LineShape {
    uint32_t bytesPerLine;
    uint32_t planes;
};

template <typename Store>
bool DecodeRuns(PcxPacketSource& source, const LineShape& shape, const PcxPixelArea& area, const Store& store) {
    // Decoded bytes of the whole image, and those placed so far. Wide: the
    // total overflows 32 bits for large true-colour images.
    const uint64_t lineLength = uint64_t{shape.bytesPerLine} * shape.planes;
    const uint64_t total = lineLength * area.height;
    uint64_t position = 0;
    ScanCursor cursor{0, area.pixels + size_t{area.height - 1} * area.stride, 0, 0};

    while (position < total) {
        if constexpr (Store::kUsesRowDecoder) {
            const uint32_t decoded = store.DecodeWithinRow(source, cursor.rowStart, cursor.column, shape.bytesPerLine);
            position += decoded;
            cursor.column += decoded;
        }
        uint8_t value;
        uint32_t count;
        if (PcxReadPacket(value, count, source) != kPcxPacketRead) return NoteEarlyEnd(source, cursor.row, area.height);
        position += count;
        // A run may go on into the next plane and the next scan line.
        while (count > 0) {
            if (cursor.row == area.height) return NoteRunPastImage();
            const uint32_t span = std::min(count, shape.bytesPerLine - cursor.column);
            store.Place(cursor.rowStart, cursor.plane, cursor.column, span, value);
            count -= span;
            cursor.column += span;
            if (cursor.column < shape.bytesPerLine) continue;
            cursor.column = 0;
            if (++cursor.plane < shape.planes) continue;
            cursor.plane = 0;
            store.FinishScanLine(cursor.rowStart);
            if (++cursor.row < area.height) cursor.rowStart -= area.stride;
        }
    }
    return true;
}

}  // namespace

bool PcxRefill(PcxPacketSource& source) {
    // One read a refill: a short one at the end needs no second to find it.
    const int32_t got = FileReadSome(source.file, source.buffer, kPcxReadBufferSize);
    source.next = 0;
    source.held = got > 0 ? static_cast<uint32_t>(got) : 0;
    source.readFailed = got < 0;
    return source.held != 0;
}

// Room the plain row decoder keeps before its limit: a run of up to 63 bytes,
// and the 8 bytes every run stores at once.
constexpr uint32_t kScalarDecoderMargin = 64;

PcxRowProgress PcxDecodeRowScalar(const uint8_t* in, const uint8_t* end, uint8_t* row, uint32_t column,
                                  uint32_t limit) {
    if (limit < kScalarDecoderMargin) return {in, column};
    const uint32_t lastFastColumn = limit - kScalarDecoderMargin;
    // column + 63 < limit: every store below stays in the row. A run
    // stores 8 copies of its value at once (those past its count are
    // written again by the packets after it) and only a longer run needs
    // more.
    while (column <= lastFastColumn && end - in >= 2) {  // both bytes of a run buffered
        const uint32_t first = *in++;
        if (first < kPcxRunFlags) {
            row[column++] = static_cast<uint8_t>(first);
            continue;
        }
        const uint32_t count = first & kPcxRunLength;
        const uint32_t value = *in++;
        const uint64_t copies = value * 0x0101010101010101ull;
        std::memcpy(row + column, &copies, sizeof copies);
        if (count > sizeof copies)
            std::memset(row + column + sizeof copies, static_cast<int>(value), count - sizeof copies);
        column += count;
    }
    return {in, column};
}

PcxRowDecoder PcxFastestRowDecoder() {
    if (PcxAvx512Supported()) return PcxDecodeRowAvx512;
    return PcxSsse3Supported() ? PcxDecodeRowSsse3 : PcxDecodeRowScalar;
}

PcxKernels PcxPlainKernels() { return {PcxDecodeRowScalar, PcxMergePlanesScalar}; }

PcxKernels PcxFastestKernels() { return {PcxFastestRowDecoder(), PcxFastestPlaneMerger()}; }

bool PcxWritesWholeRows(const PcxImage& image, uint32_t stride) {
    // The bytes of a row each store places: see the stores above.
    uint64_t written = 0;
    switch (image.placement) {
        case PcxPlacement::ByteForByte: written = std::min(image.bytesPerLine, stride); break;
        case PcxPlacement::TwoBitWidened: written = uint64_t{2} * std::min(image.planeBytes, stride / 2); break;
        case PcxPlacement::PlanarToNibbles: written = stride; break;
        case PcxPlacement::TrueColour: written = uint64_t{image.width} * (image.bitCount / 8u); break;
    }
    return written == stride;
}

bool PcxDecodeImage(HFILE file, const PcxImage& image, const PcxPixelArea& area, const PcxKernels& kernels) {
    if (_llseek(file, kImageDataOffset, FILE_BEGIN) != kImageDataOffset) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_READ, "cannot position the PCX file at its image data");
        return false;
    }
    LockedBlock buffer;
    if (!buffer.Allocate(GMEM_MOVEABLE, kPcxReadBufferSize)) {
        NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY);
        return false;
    }
    PcxPacketSource source{file, buffer.Bytes(), 0, 0, false};

    const LineShape planes{image.bytesPerLine, image.planes};
    const PcxRowDecoder rowDecoder = kernels.rowDecoder;
    switch (image.placement) {
        case PcxPlacement::ByteForByte:
            return DecodeRuns(source, planes, area, ByteForByteStore{area.stride, rowDecoder});
        case PcxPlacement::TwoBitWidened: {
            LockedBlock packed;
            if (!packed.Allocate(GMEM_MOVEABLE | GMEM_ZEROINIT, image.planeBytes)) {
                NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY);
                return false;
            }
            // Each packed byte widens to two; a 4-bit row always has room
            // for all of them, and never more than its stride is written.
            const uint32_t widened = std::min(image.planeBytes, area.stride / 2);
            const TwoBitWidenedStore store{{image.planeBytes, rowDecoder}, packed.Bytes(), widened};
            return DecodeRuns(source, planes, area, store);
        }
        case PcxPlacement::PlanarToNibbles:
        case PcxPlacement::TrueColour: {
            // At most 4 x 32767 bytes; every one of them is decoded before
            // the line goes into its row.
            const uint32_t lineBytes = image.bytesPerLine * image.planes;
            LockedBlock decoded;
            if (!decoded.Allocate(GMEM_MOVEABLE | GMEM_ZEROINIT, lineBytes)) {
                NoteFailureUnlessNoted(GRAFIO_ERROR_NO_MEMORY);
                return false;
            }
            const WholeLineStore line{{lineBytes, rowDecoder}, decoded.Bytes()};
            const LineShape wholeLine{lineBytes, 1};
            if (image.placement == PcxPlacement::TrueColour)
                return DecodeRuns(source, wholeLine, area,
                                  TrueColourStore{line, image.bytesPerLine, image.planes, image.width});
            // The 4-bit row holds 4 bytes for each plane byte that holds
            // pixels, exactly.
            return DecodeRuns(
                source, wholeLine, area,
                PlanarStore{line, image.bytesPerLine, image.planes, area.stride / 4u, kernels.mergePlanes});
        }
    }
    return false;
}

}  // namespace grafio
