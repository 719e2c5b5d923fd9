#include "gif/lzw_decoder.h"

#include <cstring>

#include "gif/gif_byte_source.h"

namespace grafio {

LzwDecoderState LzwDecoder;

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "table words hold pixels lowest byte first");

constexpr uint32_t kRootValueMask = 0xFF;  // a root's pixel is its code's low 8 bits
constexpr uint32_t kLengthMask = kLzwTableSize - 1;
// Fill the bit buffer to more than this many bits when refilling byte by
// byte, so that the next several codes need no refill.
constexpr uint32_t kRefillTarget = 56;

uint64_t Load64(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

void Store64(uint8_t* bytes, uint64_t word) { std::memcpy(bytes, &word, sizeof word); }

// Tops the bit buffer up byte by byte, reading further sub-blocks as they
// are needed, until it holds more than kRefillTarget bits or the data end.
// Works on the record: the decoding loop stores its copies before calling.
__attribute__((noinline)) void LzwRefillSlowly() {
    LzwDecoderState& lzw = LzwDecoder;
    while (lzw.bitCount <= kRefillTarget) {
        if (lzw.blockBytesLeft == 0) {
            if (lzw.dataEnded) return;
            const int16_t count = LzwFillBlock();
            if (count <= 0) {
                // The block terminator, or a file that ends inside a
                // sub-block: that sub-block's bytes are not used.
                lzw.dataEnded = true;
                lzw.blockBytesLeft = 0;
                return;
            }
            lzw.blockPos = 0;
            lzw.blockBytesLeft = static_cast<uint32_t>(count);
        }
        lzw.bitBuffer |= static_cast<uint64_t>(lzw.blockBuffer[lzw.blockPos++]) << lzw.bitCount;
        --lzw.blockBytesLeft;
        lzw.bitCount += 8;
    }
}

// Hands every complete row in lineBuffer[0 .. linePos) to the raster and
// moves what follows them to the start. Returns the new linePos.
__attribute__((noinline)) uint32_t LzwFlushRows(uint32_t linePos, uint32_t lineWidth) {
    uint8_t* const line = LzwDecoder.lineBuffer;
    GifRasterState& raster = GifRaster;
    uint32_t start = 0;
    while (linePos - start >= lineWidth && raster.nextRow < raster.height) {
        RasterPutRow(RasterImageRow(raster.nextRow), 0, lineWidth, line + start);
        ++raster.nextRow;
        start += lineWidth;
    }
    const uint32_t rest = linePos - start;
    std::memmove(line, line + start, rest);
    return rest;
}

}  // namespace

void LzwInit(uint32_t minimumCodeSize) {
    LzwDecoderState& lzw = LzwDecoder;
    lzw.minimumCodeSize = minimumCodeSize;
    lzw.codeSize = minimumCodeSize + 1;
    lzw.codeLimit = 1u << lzw.codeSize;
    lzw.clearCode = 1u << minimumCodeSize;
    lzw.endCode = lzw.clearCode + 1;
    lzw.firstFree = lzw.endCode + 1;
    lzw.nextFree = lzw.firstFree;
    lzw.bitBuffer = 0;
    lzw.bitCount = 0;
    lzw.blockPos = 0;
    lzw.blockBytesLeft = 0;
    lzw.dataEnded = false;
    for (uint32_t root = 0; root < lzw.clearCode; ++root) {
        lzw.suffix[root] = root & kRootValueMask;
        lzw.prefix[root] = 0;
        lzw.lengthLess1[root] = 0;
    }
}

int16_t LzwFillBlock() {
    LzwDecoderState& lzw = LzwDecoder;
    const int16_t count = GifGetByte();
    if (count == kGifEndOfFile) return kGifEndOfFile;
    lzw.blockBytesLeft = static_cast<uint32_t>(count);
    if (GifReadBytes(static_cast<uint16_t>(count), lzw.blockBuffer) == kGifEndOfFile) return kGifEndOfFile;
    return count;
}

int16_t LzwDecodeImage(uint32_t lineWidth) {
    const int16_t sizeByte = GifGetByte();
    if (sizeByte == kGifEndOfFile) return kLzwEndOfFile;
    const uint32_t minimumCodeSize = static_cast<uint32_t>(sizeByte);
    if (minimumCodeSize < kLzwLowestMinimumCodeSize || minimumCodeSize > kLzwHighestMinimumCodeSize)
        return kLzwBadCodeSize;
    LzwInit(minimumCodeSize);
    if (lineWidth == 0 || lineWidth > kGifMaxDimension) return kLzwDataEnded;  // no row can be formed

    // Every table is reached from the one record, so one base register
    // serves them all.
    LzwDecoderState& lzw = LzwDecoder;
    uint64_t(&suffix)[kLzwTableSize] = lzw.suffix;
    uint16_t(&prefix)[kLzwTableSize] = lzw.prefix;
    uint16_t(&lengthLess1)[kLzwTableSize] = lzw.lengthLess1;
    uint8_t(&line)[kLzwLineBufferSize] = lzw.lineBuffer;
    const uint32_t clearCode = lzw.clearCode;
    const uint32_t endCode = lzw.endCode;
    const uint32_t firstFree = lzw.firstFree;

    // Working copies, kept in registers; the record sees them only around a
    // slow refill.
    uint32_t codeSize = lzw.codeSize;
    uint32_t codeLimit = lzw.codeLimit;
    uint32_t nextFree = lzw.nextFree;
    uint64_t bits = 0;
    uint32_t bitCount = 0;
    const uint8_t* blockPos = lzw.blockBuffer;
    uint32_t blockBytesLeft = 0;
    uint32_t linePos = 0;
    // The code whose string was output last, and that string's first pixel.
    uint32_t previousCode = 0;
    uint32_t previousFirst = 0;

    // The next code into `code`; false when the data end before it is whole.
    auto nextCode = [&](uint32_t& code) -> bool {
        if (bitCount < codeSize) {
            if (blockBytesLeft >= kLzwPiece) {
                // Eight bytes of this sub-block at once; only the whole
                // bytes that fit are counted, and the bits above bitCount
                // are the true next bits, so a later refill that reads them
                // again changes nothing.
                bits |= Load64(blockPos) << bitCount;
                const uint32_t taken = (63 - bitCount) >> 3;
                blockPos += taken;
                blockBytesLeft -= taken;
                bitCount += taken * 8;
            } else {
                lzw.bitBuffer = bits;
                lzw.bitCount = bitCount;
                lzw.blockPos = static_cast<uint32_t>(blockPos - lzw.blockBuffer);
                lzw.blockBytesLeft = blockBytesLeft;
                LzwRefillSlowly();
                bits = lzw.bitBuffer;
                bitCount = lzw.bitCount;
                blockPos = lzw.blockBuffer + lzw.blockPos;
                blockBytesLeft = lzw.blockBytesLeft;
                if (bitCount < codeSize) return false;
            }
        }
        code = static_cast<uint32_t>(bits) & (codeLimit - 1);
        bits >>= codeSize;
        bitCount -= codeSize;
        return true;
    };

    // Writes code's string at `out`, back to front in whole words, and
    // returns its length. Lengths and prefixes stay below 4096 by
    // construction; the masks keep every access inside the tables and the
    // line buffer whatever they hold.
    auto writeString = [&](uint32_t code, uint8_t* out, uint32_t& first) -> uint32_t {
        // (clang-tidy 14 loses track of arrays captured by reference.)
        const uint32_t lastIndex = lengthLess1[code] & kLengthMask;  // NOLINT(clang-analyzer-core.NullDereference)
        uint32_t pieces = lastIndex / kLzwPiece;
        uint64_t word = suffix[code];
        if (pieces <= 1) {
            const uint64_t head = suffix[prefix[code] & kLengthMask];
            Store64(out, head);
            Store64(out + size_t{pieces} * kLzwPiece, word);
            first = static_cast<uint8_t>(pieces != 0 ? head : word);
            return lastIndex + 1;
        }
        uint8_t* piece = out + size_t{pieces} * kLzwPiece;
        Store64(piece, word);
        while (pieces != 0) {
            code = prefix[code] & kLengthMask;
            piece -= kLzwPiece;
            word = suffix[code];
            Store64(piece, word);
            --pieces;
        }
        first = static_cast<uint8_t>(word);
        return lastIndex + 1;
    };

    // Entry `code` becomes the string of `base` followed by `pixel`.
    auto addEntry = [&](uint32_t code, uint32_t base, uint32_t pixel) {
        const uint32_t baseLast = lengthLess1[base];  // NOLINT(clang-analyzer-core.NullDereference)
        const uint32_t slot = (baseLast + 1) % kLzwPiece;
        lengthLess1[code] = static_cast<uint16_t>(baseLast + 1);
        const uint64_t kept = slot != 0 ? suffix[base] : 0;
        suffix[code] = kept | (static_cast<uint64_t>(pixel) << (8 * slot));
        prefix[code] = static_cast<uint16_t>(slot != 0 ? prefix[base] : base);
    };

    // After a string is placed: hand over complete rows; false when the
    // image has no row left to fill.
    auto rowsDone = [&]() -> bool {
        if (linePos < lineWidth) return false;
        linePos = LzwFlushRows(linePos, lineWidth);
        return GifRaster.nextRow >= GifRaster.height;
    };

    // The first code of the stream, and the first after a clear code, name
    // a root (anything not yet in the table is taken as 0) and add no
    // entry: there is no string before them to extend. False when decoding
    // ends there. Clear codes in a row count as one.
    auto beginRun = [&]() -> bool {
        uint32_t first;
        do {
            if (!nextCode(first)) return false;
        } while (first == clearCode);
        if (first == endCode) return false;
        if (first >= nextFree) first = 0;
        line[linePos++] = static_cast<uint8_t>(first);
        previousCode = first;
        previousFirst = first & kRootValueMask;
        return !rowsDone();
    };

    if (!beginRun()) return kLzwDataEnded;
    uint32_t code;
    for (;;) {
        if (!nextCode(code) || code == endCode) return kLzwDataEnded;

        if (code == clearCode) {
            codeSize = lzw.minimumCodeSize + 1;
            codeLimit = 1u << codeSize;
            nextFree = firstFree;
            if (!beginRun()) return kLzwDataEnded;
            continue;
        }

        uint8_t* const out = line + linePos;
        if (code < nextFree) {
            uint32_t first;
            linePos += writeString(code, out, first);
            if (nextFree < codeLimit) {
                addEntry(nextFree, previousCode, first);
                ++nextFree;
                previousCode = code;
                previousFirst = first;
            }
        } else {
            // The entry about to be made (or a code beyond it, read the
            // same way): the previous string and its own first pixel. It
            // is then the previous code itself. A 12-bit code is below 4096,
            // so here the table is never full.
            addEntry(nextFree, previousCode, previousFirst);
            uint32_t first;
            linePos += writeString(nextFree, out, first);
            previousCode = nextFree;
            ++nextFree;
        }
        if (nextFree >= codeLimit && codeSize < kLzwMaxCodeSize) {
            ++codeSize;
            codeLimit <<= 1;
        }
        if (rowsDone()) return kLzwDataEnded;
    }
}

}  // namespace grafio
